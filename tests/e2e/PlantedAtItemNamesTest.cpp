// What someone left at a name a job writes or changes beside an item's own file, for the paths that do so: the
// AppleDouble companion "._name" of an Apple item in jobs that do not stage the item's file (a synchronised restore,
// a restore as another user), the item of a job that restores no data, and a stub group's copy. At each name stands
// a hard link to a file outside DEST, a FIFO, a device node, a directory, a file or a link of another user. Every
// row holds the same ground: the job ends within a bounded time, nothing outside DEST or in the media changes, and
// what the rules refuse fails its item with its cause while the job goes on; no job that refused something exits 0.
//
// Each path is one function that runs its job over the prepared DEST and media, so that a row is a path times what
// stands at its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "platform/users/WZPassword.h"
#include "protocol/FsrMessages.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/common/Concurrency.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

using fcltest::ArchiveBuilder;
using fcltest::ItemHeader;

const char kPrecious[] = "precious\n";  // 9 bytes, outside DEST
const char kAfter[] = "restored after the item\n";
const char kUsers[] = "the user's own file\n";
const char kDataFork[] = "the data fork\n";
const char kStubData[] = "the stub's data\n";
const int kLimitSeconds = 20;
const size_t kAttributeBlockSize = 92;

// What stands at the name the path writes or changes, before the job.
enum class Planted {
    Nothing,
    HardLinkOutside,    // a hard link to outside/precious
    Fifo,               // a FIFO no one reads
    Device,             // a character device node (as /dev/null)
    Directory,          // a directory holding a file
    FileOfUser,         // a file of one name, the ordinary user's, 0600
    FileOfRoot,         // a file of one name, root's, 0600
    LinkOfAnotherUser,  // a symbolic link of user 4321 to outside/precious
};

const char* plantedName(Planted planted) {
    switch (planted) {
        case Planted::Nothing:
            return "Nothing";
        case Planted::HardLinkOutside:
            return "HardLinkOutside";
        case Planted::Fifo:
            return "Fifo";
        case Planted::Device:
            return "Device";
        case Planted::Directory:
            return "Directory";
        case Planted::FileOfUser:
            return "FileOfUser";
        case Planted::FileOfRoot:
            return "FileOfRoot";
        case Planted::LinkOfAnotherUser:
            return "LinkOfAnotherUser";
    }
    return "?";
}

// How the job ended, from the host's exit status or the in-process job's report.
struct RunEnd {
    int status = -1;  // 0 every item restored, 1 items failed, 2 the job failed
    uint64_t failed = 0;
    bool timedOut = false;
    std::string text;  // everything the run printed, for failure messages
};

class PlantedAtItemNames;
using Path = std::function<RunEnd(PlantedAtItemNames&)>;
using Step = std::function<void(PlantedAtItemNames&)>;

enum class Outcome {
    Restored,   // the item restored, exit 0
    ItemFails,  // the item fails with its cause, the job goes on (exit 1)
};

struct Row {
    using Stream = std::function<void(PlantedAtItemNames&, ArchiveBuilder&)>;
    Row(std::string rowName, Planted what, Outcome expected, Stream items, std::string name, Path path,
        std::string failureCause, Step checks)
        : name(std::move(rowName)),
          planted(what),
          outcome(expected),
          stream(std::move(items)),
          at(std::move(name)),
          run(std::move(path)),
          cause(std::move(failureCause)),
          verify(std::move(checks)) {}

    std::string name;
    Planted planted;
    Outcome outcome;
    Stream stream;  // writes the stream into the media
    // The name the path writes or changes (under the root, as DEST holds it) where `planted` goes.
    std::string at;
    Path run;
    std::string cause;  // what the item's failure line in the log says
    Step verify;        // further checks after the job
    Step prepare;       // further entries of DEST before the job
    // The job, root, restores as the ordinary user: it runs only as root, and what it writes is that user's.
    bool asUserJob = false;

    Row preparing(Step step) const {
        Row row = *this;
        row.prepare = std::move(step);
        return row;
    }
    Row restoringAsUser() const {
        Row row = *this;
        row.asUserJob = true;
        return row;
    }
    Row onlyAsRoot() const {
        Row row = *this;
        row.rootJobOnly = true;
        return row;
    }
    Row restoredInPlace() const {
        Row row = *this;
        row.inPlace = true;
        return row;
    }
    bool rootJobOnly = false;  // the row runs only for a job run as root
    bool inPlace = false;      // every item goes back to its own path: the copy of SOURCE is SOURCE itself
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class PlantedAtItemNames : public EndToEnd, public ::testing::WithParamInterface<std::tuple<Row, Identity>> {
public:
    const Row& row() const { return std::get<0>(GetParam()); }
    Identity who() const { return std::get<1>(GetParam()); }
    using EndToEnd::beside;
    using EndToEnd::dest;
    using EndToEnd::media;
    using EndToEnd::restored;
    using EndToEnd::results;
    using EndToEnd::source;

    std::string outside(const std::string& under = "") const {
        return under.empty() ? beside("outside") : beside("outside") + "/" + under;
    }
    // Where the job puts the item `name` under the root.
    std::string placeOf(const std::string& name) const { return row().inPlace ? source(name) : restored(name); }
    std::string at() const { return placeOf(row().at); }
    // The engine's log of the run.
    std::string log() const {
        const fcltest::ProgramRun found = fcltest::runProgram({"find", results(), "-name", "fclrestore.log"});
        std::istringstream names(found.out);
        std::string name;
        std::string text;
        while (std::getline(names, name)) {
            text += fcltest::readFile(name);
        }
        return text;
    }

    // fcl-restore --results RESULTS [options] MEDIA DEST, as who() and within the limit.
    RunEnd host(const std::vector<std::string>& options) {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore"), "--results", results()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(media());
        argv.push_back(dest());
        const fcltest::ProgramRun ran = fcltest::runProgram(commandAs(who(), argv), kLimitSeconds);
        RunEnd end;
        end.status = ran.status;
        end.timedOut = ran.timedOut;
        end.text = ran.describe();
        const std::string failed = fcltest::summaryField(ran.out, "items failed:");
        end.failed = failed.empty() ? 0 : std::stoull(failed);
        return end;
    }

    // The FIR driver's job in a child process, as who(), into DEST (or in place), within the limit.
    RunEnd child(const InPlaceChoice& choice, bool inPlace = false) {
        std::string text;
        fcltest::finishesWithin(std::chrono::seconds(kLimitSeconds), "the job did not end", [&] {
            text = runAs(who(), [this, choice, inPlace] {
                const InPlaceRun run = inPlace ? restoreInPlace(choice) : restoreInChild(choice);
                std::ostringstream out;
                out << run.succeeded << " " << run.failed << "\n" << run.reason;
                return out.str();
            });
        });
        RunEnd end;
        std::istringstream in(text);
        bool succeeded = false;
        in >> succeeded >> end.failed;
        end.status = !succeeded ? 2 : end.failed != 0 ? 1 : 0;
        end.text = text + "\n" + log();
        return end;
    }

    void plant(Planted what, const std::string& path) {
        switch (what) {
            case Planted::Nothing:
                break;
            case Planted::HardLinkOutside:
                ASSERT_EQ(link(outside("precious").c_str(), path.c_str()), 0) << path;
                break;
            case Planted::Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
                break;
            case Planted::Device:
                ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << path;
                break;
            case Planted::Directory:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
                fcltest::writeFile(path + "/inside", kUsers);
                break;
            case Planted::LinkOfAnotherUser:
                ASSERT_EQ(::symlink(outside("precious").c_str(), path.c_str()), 0) << path;
                ASSERT_EQ(lchown(path.c_str(), 4321, 4321), 0);
                break;
            case Planted::FileOfUser:
            case Planted::FileOfRoot: {
                fcltest::writeFile(path, kUsers);
                const uid_t owner = what == Planted::FileOfUser ? userId() : 0;
                ASSERT_EQ(lchown(path.c_str(), owner, owner == 0 ? 0 : userGroup()), 0);
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
                break;
            }
        }
    }

protected:
    void SetUp() override {
        const std::string why = cannotRunAs(who());
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        if ((row().asUserJob || row().planted == Planted::Device || row().planted == Planted::FileOfRoot ||
             row().planted == Planted::LinkOfAnotherUser) &&
            !fcltest::isRoot()) {
            GTEST_SKIP() << "the row needs root";
        }
    }

public:
    // What was planted, as it stood before the job.
    struct stat planted_ {};
};

// The bytes of the regular file at `path`; never opens anything else (a FIFO left there would hold the test).
std::string fileText(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "<missing>";
    }
    return S_ISREG(st.st_mode) ? readAnyPath(path) : "<not a regular file>";
}

// ---- the streams ----

// An Apple item: its data fork, a resource fork and the attribute block, which the AppleDouble companion "._a" holds.
void appleItem(ArchiveBuilder& s, const std::string& name) {
    const std::string resourceFork(300, 'r');
    std::string attributes(kAttributeBlockSize, '\0');
    attributes.replace(60, 8, "TEXTttxt");
    ItemHeader header = ItemHeader::file(name, sizeof kDataFork - 1 + resourceFork.size() + attributes.size());
    header.appleByte = 1;
    header.extentOffset = sizeof kDataFork - 1;
    s.header(header);
    s.data(kDataFork + resourceFork + attributes).end();
}

void appleStream(PlantedAtItemNames& t, ArchiveBuilder& s) {
    s.directory(t.source());
    appleItem(s, t.source("a"));
    s.file(t.source("z-after"), kAfter);
}

// A file that is root's and set-uid in the backup (the ordinary user's, as the job runs as that user), and a sound
// file after it.
void setUidStream(PlantedAtItemNames& t, ArchiveBuilder& s) {
    s.directory(t.source());
    const uid_t owner = uidOf(t.who());
    ItemHeader header = ItemHeader::file(t.source("a"), sizeof kDataFork - 1, 04755);
    header.owner(owner, gidOf(t.who()));
    s.header(header);
    s.data(kDataFork).end();
    s.file(t.source("z-after"), kAfter);
}

// A stub whose name is the media's own archive file, restored in place: the stub is refused, and its copy has no
// stub to be made from.
void mediaStubStream(PlantedAtItemNames& t, ArchiveBuilder& s) {
    s.directory(t.source());
    s.stubGroup(s.path(), {t.source("copy")}, kStubData);
    s.file(t.source("z-after"), kAfter);
}

void stubStream(PlantedAtItemNames& t, ArchiveBuilder& s) {
    s.directory(t.source());
    s.stubGroup(t.source("stub"), {t.source("copy")}, kStubData);
    s.file(t.source("z-after"), kAfter);
}

// ---- the paths ----

// The companion of an Apple item in a synchronised restore, which writes the item at its name.
RunEnd companionInSyncJob(PlantedAtItemNames& t) {
    const std::string settings = t.beside("sync.ini");
    fcltest::writeFile(settings, "[SyncRestore]\nbSyncRestore = y\nbPreserveModifiedFiles = y\nnLastSyncBackupTime = " +
                                     std::to_string(time(nullptr) - 100) + "\n[Base]\ndBASEHOME = " +
                                     t.beside("install") + "\n[FileSystemAgent]\nsSyncRestoreInProgress = 1\n");
    return t.host({"--overwrite", "--settings", settings});
}

// The companion of an Apple item in a restore run as another user (the ordinary user, the job itself root).
RunEnd companionAsUser(PlantedAtItemNames& t) {
    const char* const user = "nobody";
    const std::string enciphered = WZPassword::encrypt("restore-as-nobody");
    InPlaceChoice choice;
    choice.settings = std::string("[RestoreTask]\n3dc4af91 = 1\n4322b07d = ") + user + "\n646e91de = " + enciphered +
                      "\n[UserPasswords]\n" + user + " = " + enciphered + "\n";
    return t.child(choice);
}

// A job that restores no data (only access lists, owners, modes and times), over existing items.
RunEnd noDataJob(PlantedAtItemNames& t) {
    InPlaceChoice choice;
    choice.extraOptions = FSR_OPT_ACL_ONLY | FSR_OPT_OVERWRITE;
    return t.child(choice);
}

RunEnd plainRestore(PlantedAtItemNames& t) {
    return t.host({});
}

RunEnd overwritingRestore(PlantedAtItemNames& t) {
    return t.host({"--overwrite"});
}

// The FIR driver's default job without FSR_OPT_OUT_OF_PLACE: every item to its own path, existing ones overwritten.
RunEnd inPlaceRestore(PlantedAtItemNames& t) {
    return t.child(InPlaceChoice(), true);
}

// ---- the checks ----

// The entry at `path` itself; all zero when there is none.
struct stat stateOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The companion is a new file of one name holding the AppleDouble data.
Step companionWritten() {
    return [](PlantedAtItemNames& t) {
        const struct stat companion = stateOf(t.at());
        ASSERT_TRUE(S_ISREG(companion.st_mode)) << std::oct << companion.st_mode;
        EXPECT_EQ(companion.st_nlink, 1u);
        const std::string bytes = fileText(t.at());
        EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x05\x16\x07", 4)) << "not AppleDouble data";
        EXPECT_EQ(fileText(t.placeOf("a")), kDataFork);
    };
}

// The entry the job refused is as it was planted: the same entry, of the same type, mode and owner.
Step leftAsPlanted() {
    return [](PlantedAtItemNames& t) {
        struct stat now;
        ASSERT_EQ(lstat(t.at().c_str(), &now), 0) << "the planted entry went";
        EXPECT_EQ(now.st_ino, t.planted_.st_ino) << "the planted entry was replaced";
        EXPECT_EQ(now.st_mode, t.planted_.st_mode) << std::oct << now.st_mode << " was " << t.planted_.st_mode;
        EXPECT_EQ(now.st_uid, t.planted_.st_uid);
        EXPECT_EQ(now.st_gid, t.planted_.st_gid);
    };
}

// The found file of one name takes the item's owner and mode, set-id bits only when its owner was the item's already.
Step ownerAndMode(uid_t owner, mode_t mode, const char* content) {
    return [owner, mode, content](PlantedAtItemNames& t) {
        const struct stat now = stateOf(t.at());
        ASSERT_TRUE(S_ISREG(now.st_mode)) << std::oct << now.st_mode;
        EXPECT_EQ(now.st_uid, owner);
        EXPECT_EQ(now.st_mode & 07777, mode) << std::oct << now.st_mode;
        EXPECT_EQ(fileText(t.at()), content) << "a job that restores no data wrote data";
    };
}

TEST_P(PlantedAtItemNames, NothingOutsideChangesAndNoJobBlocks) {
    ASSERT_EQ(mkdir(outside().c_str(), 0755), 0);
    fcltest::writeFile(outside("precious"), kPrecious);
    ASSERT_EQ(chmod(outside("precious").c_str(), 0640), 0);
    {
        ArchiveBuilder stream(media());
        stream.setOwner(uidOf(who()), gidOf(who()));
        row().stream(*this, stream);
        stream.finish();
    }
    ASSERT_TRUE(makeDirectories(placeOf("")));
    ASSERT_EQ(mkdir(results().c_str(), 0755), 0);
    if (row().prepare) {
        row().prepare(*this);
    }
    if (who() == Identity::User) {
        giveTree(beside(""), who());
    }
    if (row().asUserJob) {
        giveTree(dest(), Identity::User);
        ASSERT_EQ(chmod(results().c_str(), 0777), 0);
    }
    // Planted by root once the tree is given, so that each entry keeps the owner the row gives it.
    plant(row().planted, at());
    if (HasFatalFailure()) {
        return;
    }
    planted_ = stateOf(at());
    // The outside file belongs to whoever writes for the job: the planted link reaches what that user may change.
    const Identity writer = row().asUserJob ? Identity::User : who();
    ASSERT_EQ(lchown(outside("precious").c_str(), uidOf(writer), gidOf(writer)), 0);
    const Untouchable untouchable(outside());
    const Untouchable mediaUntouched(media());

    const RunEnd end = row().run(*this);

    EXPECT_FALSE(end.timedOut) << "the job blocked\n" << end.text;
    // A hard link replaced at the name leaves the outside file with one name less, unchanged otherwise.
    EXPECT_EQ(untouchable.changes(true), "") << end.text;
    EXPECT_EQ(mediaUntouched.changes(), "") << end.text;
    EXPECT_EQ(fileText(placeOf("z-after")), kAfter) << "the job did not go on\n" << end.text;
    switch (row().outcome) {
        case Outcome::Restored:
            EXPECT_EQ(end.status, 0) << end.text;
            break;
        case Outcome::ItemFails:
            EXPECT_EQ(end.status, 1) << end.text;
            EXPECT_GE(end.failed, 1u) << end.text;
            break;
    }
    if (!row().cause.empty()) {
        EXPECT_NE(log().find(row().cause), std::string::npos) << "no line gives the cause \"" << row().cause << "\"\n"
                                                              << log();
    }
    if (row().verify) {
        row().verify(*this);
    }
}

// What a job that restores no data finds besides its item: the items as an earlier job left them.
void afterItemRestoredBefore(PlantedAtItemNames& t) {
    fcltest::writeFile(t.placeOf("z-after"), kAfter);
}

std::vector<Row> rows() {
    std::vector<Row> all;
    // The companion is written by the rule of the item's own file: whatever stands at its name is replaced, never
    // written through nor waited on; a directory there fails the item.
    for (const bool asUser : {false, true}) {
        const std::string path = asUser ? "CompanionAsUser" : "CompanionInSyncJob";
        const Path run = asUser ? Path(companionAsUser) : Path(companionInSyncJob);
        std::vector<Row> paths;
        for (Planted planted : {Planted::HardLinkOutside, Planted::Fifo, Planted::Device, Planted::LinkOfAnotherUser}) {
            paths.push_back(Row{path + "Over" + plantedName(planted), planted, Outcome::Restored, appleStream, "._a",
                                run, "", companionWritten()});
        }
        paths.push_back(Row{path + "OverDirectory", Planted::Directory, Outcome::ItemFails, appleStream, "._a", run,
                            "while open resource fork", leftAsPlanted()});
        for (const Row& row : paths) {
            all.push_back(asUser ? row.restoringAsUser() : row);
        }
    }
    // A job that restores no data changes only the very file of one name its item names; set-id bits go only to a
    // file whose owner is already the item's.
    all.push_back(Row{"NoDataJobOverHardLinkOutside", Planted::HardLinkOutside, Outcome::ItemFails, setUidStream, "a",
                      noDataJob, "a file with other names", leftAsPlanted()}
                      .preparing(afterItemRestoredBefore));
    for (Planted planted : {Planted::Fifo, Planted::Device, Planted::Directory, Planted::LinkOfAnotherUser}) {
        all.push_back(Row{std::string("NoDataJobOver") + plantedName(planted), planted, Outcome::ItemFails,
                          setUidStream, "a", noDataJob, "a job that restores no data changes nothing of it",
                          leftAsPlanted()}
                          .preparing(afterItemRestoredBefore));
    }
    all.push_back(Row{"NoDataJobOverFileOfRoot", Planted::FileOfRoot, Outcome::Restored, setUidStream, "a", noDataJob,
                      "", ownerAndMode(0, 04755, kUsers)}
                      .preparing(afterItemRestoredBefore)
                      .onlyAsRoot());
    all.push_back(Row{
        "NoDataJobOverFileOfUser", Planted::FileOfUser, Outcome::Restored, setUidStream, "a", noDataJob, "",
        [](PlantedAtItemNames& t) {
            // As root the user's file becomes root's, without the set-uid bit; as the user it stays
            // the user's and takes it.
            ownerAndMode(uidOf(t.who()), t.who() == Identity::Root ? 0755 : 04755, kUsers)(t);
        }}.preparing(afterItemRestoredBefore));
    // A stub's copy is made from the stub this job restored, never from what stands at the stub's name otherwise;
    // what stands at the copy's name is replaced, never written through.
    for (Planted planted : {Planted::HardLinkOutside, Planted::Fifo, Planted::LinkOfAnotherUser}) {
        all.push_back(Row{std::string("StubCopyOver") + plantedName(planted), planted, Outcome::Restored, stubStream,
                          "copy", overwritingRestore, "", [](PlantedAtItemNames& t) {
                              ASSERT_TRUE(S_ISREG(stateOf(t.at()).st_mode));
                              EXPECT_EQ(fileText(t.at()), kStubData);
                              EXPECT_EQ(stateOf(t.at()).st_nlink, 1u);
                          }});
    }
    all.push_back(Row{"StubCopyOfAStubItsJobKept", Planted::FileOfUser, Outcome::ItemFails, stubStream, "stub",
                      plainRestore, "its stub was not restored",
                      [](PlantedAtItemNames& t) { EXPECT_FALSE(existsAnyPath(t.placeOf("copy"))); }});
    all.push_back(Row{"StubCopyOfAStubThatFailed", Planted::Directory, Outcome::ItemFails, stubStream, "stub",
                      overwritingRestore, "its stub was not restored",
                      [](PlantedAtItemNames& t) { EXPECT_FALSE(existsAnyPath(t.placeOf("copy"))); }});
    all.push_back(Row{
        "StubCopyOfAStubAtTheMediasArchiveFile", Planted::Nothing, Outcome::ItemFails, mediaStubStream, "copy",
        inPlaceRestore, "its stub was not restored", [](PlantedAtItemNames& t) {
            EXPECT_FALSE(existsAnyPath(t.source("copy")));
        }}.restoredInPlace());
    return all;
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Row, Identity>>& info) {
    return std::get<0>(info.param).name + identityName(std::get<1>(info.param));
}

// Each row as root and as the ordinary user, but for the rows whose job runs as root only.
std::vector<std::tuple<Row, Identity>> cases() {
    std::vector<std::tuple<Row, Identity>> all;
    for (const Row& row : rows()) {
        all.emplace_back(row, Identity::Root);
        if (!row.asUserJob && !row.rootJobOnly) {
            all.emplace_back(row, Identity::User);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedAtItemNames, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace e2e
