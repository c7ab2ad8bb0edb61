// A job changes an entry only while it is the one the job made or judged, known by its device and inode, never by a
// name that has come to mean another. One small fixture per row:
// - a link, FIFO, socket, device node or directory the job made, swapped (the job held between its make and its
//   owner's change) for a hard link to a file outside DEST: nothing outside changes, the item fails with its cause;
// - a hard-link group whose later name reaches the group's file through the user's own link in DEST: the name is the
//   group's, nothing is removed, and every byte of the group stays;
// - another item whose name reaches, through that link, an entry the job restored: it fails, the earlier one stays;
// - a job that restores no data over a group whole in DEST (restored) and over one with a name outside it (refused);
// - a stub's copy whose stub was swapped for a hard link to a file outside DEST before the copy: no copy of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/FsrMessages.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

const char kNodesAllowed[] = "[FileSystemAgent]\nnCreateRawDeviceOnRestore = 1\nnRestoreSockets = 1\n";
const char kPrecious[] = "precious\n";
const char kStubData[] = "the stub's data\n";
const time_t kLongAgo = 1000;

// What a restore could change of the entry at `path`, not following a link: type, mode, owner, size, bytes and
// modification time (its link count aside: a row links it into DEST itself).
std::string facts(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    return "type 0" + std::to_string(st.st_mode & S_IFMT) + " mode 0" + std::to_string(st.st_mode & 07777) + " owner " +
           std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " size " + std::to_string(st.st_size) +
           " mtime " + std::to_string(st.st_mtime) + " bytes " +
           (S_ISREG(st.st_mode) ? fcltest::readFile(path) : std::string());
}

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class JobsOwnEntries : public EndToEnd {
public:
    using EndToEnd::beside;
    using EndToEnd::build;
    using EndToEnd::media;
    using EndToEnd::pack;
    using EndToEnd::packAndRestore;
    using EndToEnd::restore;
    using EndToEnd::restored;
    using EndToEnd::restoreInChild;
    using EndToEnd::results;
    using EndToEnd::source;

    // outside/precious: a file outside DEST that anyone may write, dated long ago; its facts as made.
    std::string makePrecious() {
        const std::string outside = beside("outside");
        EXPECT_EQ(mkdir(outside.c_str(), 0755), 0);
        fcltest::writeFile(precious(), kPrecious);
        EXPECT_EQ(chmod(precious().c_str(), 0666), 0);
        const utimbuf times{kLongAgo, kLongAgo};
        EXPECT_EQ(utime(precious().c_str(), &times), 0);
        return facts(precious());
    }
    std::string precious() { return beside("outside/precious"); }

    // fcl-restore with `options`, held at the hold's site until `step` did its work there; false in `held` when the
    // job never came to wait there.
    fcltest::ProgramRun restoreHeld(const std::string& site, const std::vector<std::string>& options,
                                    const std::function<void()>& step, bool& held) {
        JobHold hold(beside("hold"), site);
        std::vector<std::string> command{fcltest::toolPath("fcl-restore"), "--results", results()};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {media(), dest()});
        fcltest::StartedProgram host = fcltest::startProgram(command, hold.environment({}));
        held = hold.reached(host);
        if (held) {
            step();
        }
        hold.release();
        return fcltest::finishProgram(host);
    }

    // The status of each result line of the item `name` (named at its destination, or, when it failed before it
    // had one, by its source path).
    std::vector<int> statusesOf(const std::string& name) {
        std::vector<int> statuses;
        for (const ResultLine& line : readResults(findResults(results()))) {
            for (const std::string& path : {restored(name), source(name)}) {
                const char after = line.text.size() > path.size() ? line.text[path.size()] : '\0';
                if (line.status >= 0 && line.text.compare(0, path.size(), path) == 0 &&
                    (after == ' ' || after == '\t')) {
                    statuses.push_back(line.status);
                }
            }
        }
        return statuses;
    }
    bool restoredOnce(const std::string& name) {
        const std::vector<int> statuses = statusesOf(name);
        return statuses.size() == 1 && ResultLine{"", statuses[0]}.restored();
    }
    bool failedOnce(const std::string& name) {
        const std::vector<int> statuses = statusesOf(name);
        return statuses.size() == 1 && ResultLine{"", statuses[0]}.failed();
    }
    std::string log() { return fcltest::readFile(results() + "/fclrestore.log"); }

    // DEST already holds SOURCE's folder, and in it the user's own link `e` to its folder `d`.
    void userLinkInDest() {
        ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", restored()}).status, 0);
        ASSERT_EQ(::symlink("d", restored("e").c_str()), 0);
    }
};

// ---- the rows ----

// The item is made (the tree's root is the job's first make), then swapped for a hard link to outside/precious.
void swappedAfterItsMake(JobsOwnEntries& t, Item item, mode_t type) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    if (fcltest::isRoot()) {
        // Owned by another user than the file outside, so that an owner given to it shows.
        item.owner(1234, 5678);
    }
    t.build({item.mode(S_ISLNK(type) ? 0777 : 0750)});
    if (t.HasFatalFailure() || t.IsSkipped()) {
        return;
    }
    t.pack();
    ASSERT_FALSE(t.HasFatalFailure());
    const std::string before = t.makePrecious();
    const std::string settings = t.beside("nodes.ini");
    fcltest::writeFile(settings, kNodesAllowed);
    const std::string name = t.restored("item");
    struct stat made = {};
    bool held = false;
    const fcltest::ProgramRun run = t.restoreHeld(
        "made:2", {"--settings", settings},
        [&] {
            if (lstat(name.c_str(), &made) != 0) {
                return;
            }
            // What another user who may write the directory does: the new entry goes, a name of the file outside comes.
            EXPECT_EQ((S_ISDIR(made.st_mode) ? rmdir(name.c_str()) : unlink(name.c_str())), 0);
            EXPECT_EQ(link(t.precious().c_str(), name.c_str()), 0);
        },
        held);
    ASSERT_TRUE(held) << "the job was never held: " << run.describe();
    EXPECT_EQ(made.st_mode & S_IFMT, type) << "the hold came at another make than the item's";
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "1") << run.out;
    EXPECT_TRUE(t.failedOnce("item"));
    EXPECT_NE(t.log().find("[" + name + "] is no longer what this job made there"), std::string::npos);
    EXPECT_EQ(facts(t.precious()), before);
    EXPECT_EQ(inodeOf(name), inodeOf(t.precious())) << "what stood at the name was changed";
}

// d/x and e/x are one file; DEST holds the user's link e -> d, so that e/x reaches d/x.
void groupNameThroughUsersLink(JobsOwnEntries& t) {
    t.build({dir("d"), file("d/x", 3000), dir("e"), hardlink("e/x", "d/x")});
    t.pack();
    t.userLinkInDest();
    ASSERT_FALSE(t.HasFatalFailure());
    const fcltest::ProgramRun run = t.restore({"--overwrite"});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::readFile(t.restored("d/x")), fcltest::readFile(t.source("d/x")));
    EXPECT_EQ(fcltest::readFile(t.restored("e/x")), fcltest::readFile(t.source("d/x")));
    EXPECT_TRUE(t.restoredOnce("d/x"));
    EXPECT_TRUE(t.restoredOnce("e/x"));
    struct stat link;
    ASSERT_EQ(lstat(t.restored("e").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the user's link was replaced";
}

// d/x and e/x are two files; e/x reaches d/x through the user's link e -> d: whichever comes second fails, and the file
// holds the bytes of the one restored.
void anotherItemThroughUsersLink(JobsOwnEntries& t) {
    t.build({dir("d"), file("d/x", 3000), dir("e"), file("e/x", 2000)});
    t.pack();
    t.userLinkInDest();
    ASSERT_FALSE(t.HasFatalFailure());
    const fcltest::ProgramRun run = t.restore({"--overwrite"});
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "1") << run.out;
    const bool dFirst = t.restoredOnce("d/x");
    const std::string kept = dFirst ? "d/x" : "e/x";
    EXPECT_TRUE(t.restoredOnce(kept));
    EXPECT_TRUE(t.failedOnce(dFirst ? "e/x" : "d/x"));
    EXPECT_EQ(fcltest::readFile(t.restored("d/x")), fcltest::readFile(t.source(kept)));
    EXPECT_NE(t.log().find("which this job restored under that name"), std::string::npos);
}

// A whole tree restored, then its modes and times changed in DEST; a job that restores no data puts them back. With
// `nameOutside`, the group's file has a third name outside DEST: it is refused and nothing of it changes.
void noDataJobOverAGroup(JobsOwnEntries& t, bool nameOutside) {
    t.build({file("a", 100).mode(0640), hardlink("b", "a"), file("plain", 10).mode(0640)});
    t.packAndRestore();
    ASSERT_FALSE(t.HasFatalFailure());
    std::string outsideBefore;
    if (nameOutside) {
        ASSERT_EQ(mkdir(t.beside("outside").c_str(), 0755), 0);
        ASSERT_EQ(link(t.restored("a").c_str(), t.beside("outside/third").c_str()), 0);
    }
    const utimbuf times{kLongAgo, kLongAgo};
    for (const char* name : {"a", "plain"}) {
        ASSERT_EQ(chmod(t.restored(name).c_str(), 0600), 0);
        ASSERT_EQ(utime(t.restored(name).c_str(), &times), 0);
    }
    if (nameOutside) {
        outsideBefore = facts(t.beside("outside/third"));
    }
    InPlaceChoice choice;
    choice.extraOptions = FSR_OPT_ACL_ONLY | FSR_OPT_OVERWRITE;
    const InPlaceRun run = t.restoreInChild(choice);
    EXPECT_EQ(facts(t.restored("plain")), facts(t.source("plain")));
    if (!nameOutside) {
        EXPECT_EQ(run.failed, 0u) << run.reason;
        EXPECT_EQ(facts(t.restored("a")), facts(t.source("a")));
        EXPECT_EQ(inodeOf(t.restored("b")), inodeOf(t.restored("a")));
        return;
    }
    EXPECT_GE(run.failed, 1u) << run.reason;
    EXPECT_EQ(facts(t.beside("outside/third")), outsideBefore);
    EXPECT_NE(t.log().find("is a file with other names than the ones this job restores"), std::string::npos);
}

// A stub restored, then swapped for a hard link to outside/precious before its copy is made from it.
void stubSwappedBeforeItsCopy(JobsOwnEntries& t) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    {
        fcltest::ArchiveBuilder stream(t.media());
        stream.directory(t.source());
        stream.stubGroup(t.source("stub"), {t.source("copy")}, kStubData);
        stream.file(t.source("z-after"), "after\n");
        stream.finish();
    }
    const std::string before = t.makePrecious();
    const std::string stub = t.restored("stub");
    bool held = false;
    const fcltest::ProgramRun run = t.restoreHeld(
        "copy:1", {"--overwrite"},
        [&] {
            EXPECT_EQ(fcltest::readFile(stub), kStubData);
            EXPECT_EQ(unlink(stub.c_str()), 0);
            EXPECT_EQ(link(t.precious().c_str(), stub.c_str()), 0);
        },
        held);
    ASSERT_TRUE(held) << "the job was never held: " << run.describe();
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_TRUE(t.failedOnce("copy"));
    EXPECT_EQ(facts(t.restored("copy")), "missing");
    EXPECT_EQ(facts(t.precious()), before);
    EXPECT_NE(t.log().find("[" + stub + "] is no longer the entry this job restored there"), std::string::npos);
}

struct Row {
    const char* name;
    std::function<void(JobsOwnEntries&)> run;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const Row kRows[] = {
    {"SymlinkSwappedAfterItsMake",
     [](JobsOwnEntries& t) { swappedAfterItsMake(t, symlink("item", "target"), S_IFLNK); }},
    {"FifoSwappedAfterItsMake", [](JobsOwnEntries& t) { swappedAfterItsMake(t, fifo("item"), S_IFIFO); }},
    {"SocketSwappedAfterItsMake", [](JobsOwnEntries& t) { swappedAfterItsMake(t, socketNode("item"), S_IFSOCK); }},
    {"DeviceSwappedAfterItsMake", [](JobsOwnEntries& t) { swappedAfterItsMake(t, charDevice("item", 1, 3), S_IFCHR); }},
    {"DirectorySwappedAfterItsMake", [](JobsOwnEntries& t) { swappedAfterItsMake(t, dir("item"), S_IFDIR); }},
    {"GroupNameThroughTheUsersLink", groupNameThroughUsersLink},
    {"AnotherItemThroughTheUsersLink", anotherItemThroughUsersLink},
    {"NoDataJobOverAWholeGroup", [](JobsOwnEntries& t) { noDataJobOverAGroup(t, false); }},
    {"NoDataJobOverAGroupWithANameOutside", [](JobsOwnEntries& t) { noDataJobOverAGroup(t, true); }},
    {"StubSwappedBeforeItsCopy", stubSwappedBeforeItsCopy},
};

class JobsOwnEntriesTable : public JobsOwnEntries, public ::testing::WithParamInterface<Row> {};

TEST_P(JobsOwnEntriesTable, NothingButTheJobsOwnEntryChanges) {
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(Rows, JobsOwnEntriesTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
