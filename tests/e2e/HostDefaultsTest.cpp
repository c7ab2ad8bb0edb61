// fcl-restore with no options does what `tar -x` and `rsync -a` users expect: every kind of item back exactly, a
// settings file that adds to the defaults instead of replacing them, a clean job's log without errors, and, for a
// user who is not root, the items of other owners restored as the user's with the summary saying so.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <vector>

#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

constexpr uint64_t kMiB = 1 << 20;

// The access ACL of `path` as the file system keeps it; "" for none.
std::string accessAcl(const std::string& path) {
    char value[256];
    const ssize_t length = getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    return length > 0 ? std::string(value, static_cast<size_t>(length)) : "";
}

// Every kind fcl-pack packs that a restore makes: FIFOs and device nodes (as root), hard links, holes, ACLs and
// extended attributes, owners (as root).
TreeLayout everyKind() {
    TreeLayout plan = {
        file("plain", 1000).mode(0640),
        file("with attributes", 20).xattr("user.note", "kept").acl("u::rw-,u:1000:r--,g::r--,m::r--,o::---"),
        dir("shared").acl("u::rwx,g::r-x,o::r-x").defaultAclOf("u::rwx,u:1001:r-x,g::r-x,m::r-x,o::---"),
        sparse("shared/sparse", 100 * kMiB, {{0, 40 * kMiB}, {41 * kMiB, 59 * kMiB}}),
        hardlink("shared/second name", "plain"),
        symlink("link", "plain"),
        fifo("pipe").mode(0600),
    };
    if (fcltest::isRoot()) {
        plan.push_back(fifo("owned pipe").owner(1234, 5678));
        plan.push_back(charDevice("null", 1, 3).mode(0666).owner(12, 34));
        plan.push_back(blockDevice("disk", 7, 200).mode(0660).owner(0, 6));
        plan.push_back(file("theirs", 10).owner(1234, 5678));
    }
    return plan;
}

// The lines of `log` at the error level: "<date> <time> <pid> <tid> -1 <function>:<line> <text>".
std::string errorLines(const std::string& log) {
    std::istringstream in(log);
    std::string line;
    std::string errors;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string date, time, pid, tid, level;
        fields >> date >> time >> pid >> tid >> level;
        if (level == "-1") {
            errors += line + "\n";
        }
    }
    return errors;
}

class HostDefaults : public EndToEnd {
protected:
    static constexpr uid_t kNobody = 65534;

    // fcl-restore [options] MEDIA MINE/dest as nobody, MINE a directory of nobody's beside the source; the copy of
    // the source lies at MINE/dest/SOURCE.
    fcltest::ProgramRun restoreAsNobody(const std::vector<std::string>& options = {}) {
        EXPECT_EQ(chmod(beside("").c_str(), 0755), 0);
        const std::string mine = beside("mine");
        EXPECT_TRUE(mkdir(mine.c_str(), 0755) == 0 || errno == EEXIST);
        EXPECT_EQ(chown(mine.c_str(), kNobody, kNobody), 0);
        std::vector<std::string> command{
            "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", fcltest::toolPath("fcl-restore")};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(media());
        command.push_back(mine + "/dest");
        return fcltest::runProgram(command, 300, {"XDG_STATE_HOME=" + mine + "/state"});
    }
    std::string restoredAsNobody(const std::string& name = "") const { return beside("mine") + "/dest" + source(name); }
};

TEST_F(HostDefaults, APlainRestoreBringsBackEveryKindExactlyAndLogsNoError) {
    build(everyKind());
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    pack();
    // A settings file that names only the log level keeps every other default (sparse files, nodes).
    fcltest::writeFile(beside("level.ini"), "[FclRestore]\nnLogLevel = 0\n");
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    for (const Case& c : {Case{"no options", {}}, Case{"a settings file", {"--settings", beside("level.ini")}}}) {
        SCOPED_TRACE(c.name);
        fcltest::removeTree(dest());
        fcltest::removeTree(results());
        const fcltest::ProgramRun run = restore(c.options);
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), std::to_string(sourceItems())) << run.out;
        EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(differences(), "");
        const std::string log = fcltest::readFile(results() + "/fclrestore.log");
        EXPECT_EQ(errorLines(log), "") << "a clean job logs no error";
        EXPECT_EQ(contains(log, "Registry key isRestoreAsSparseFile set to 'y'"), c.options.empty() ? false : true)
            << "level 0 lines only where the settings ask for them";
    }
}

// Items whose paths no file header holds come after stand-ins, each with its optional header, empty where the item
// has no ACLs or extended attributes: restored, as root and as a user who is not root, they leave no error line.
TEST_F(HostDefaults, ItemsWithLongPathsLogNoError) {
    std::string deep;
    for (char c = 'a'; c < 'i'; ++c) {
        deep += (deep.empty() ? "" : "/") + std::string(150, c);
    }
    build({file(deep + "/plain", 100), file(deep + "/with attributes", 10).xattr("user.note", "kept"),
           symlink(deep + "/link", "plain"), dir(deep + "/empty").mode(0750), fifo(deep + "/pipe")});
    pack();
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), std::to_string(sourceItems())) << run.out;
    EXPECT_EQ(errorLines(fcltest::readFile(results() + "/fclrestore.log")), "") << "a clean job logs no error";
    EXPECT_EQ(differences(), "");
    if (fcltest::isRoot()) {
        const fcltest::ProgramRun mine = restoreAsNobody();
        EXPECT_EQ(mine.status, 0) << mine.describe();
        EXPECT_EQ(fcltest::summaryField(mine.out, "items failed:"), "0") << mine.out;
        EXPECT_EQ(errorLines(fcltest::readFile(fcltest::summaryField(mine.out, "log:"))), "");
        EXPECT_EQ(contentDifferences(source(), restoredAsNobody(), Holes::Kept), "");
    }
}

// What each log level adds, as the help and the README say: 0 the engine's account of the job's start and end and a
// line for each item's status, 2 a second line for every item, 3 many.
TEST_F(HostDefaults, TheLogLevelsAddWhatTheHelpSays) {
    TreeLayout plan;
    for (int i = 0; i < 300; ++i) {
        plan.push_back(file("d/f" + std::to_string(i), 10));
    }
    build(plan);
    pack();
    auto lines = [this](const char* level) {
        fcltest::removeTree(dest());
        fcltest::removeTree(results());
        const fcltest::ProgramRun run = restore({"--log-level", level});
        EXPECT_EQ(run.status, 0) << run.describe();
        const std::string log = fcltest::readFile(results() + "/fclrestore.log");
        return static_cast<uint64_t>(std::count(log.begin(), log.end(), '\n'));
    };
    EXPECT_LT(lines("-1"), 10u);
    const uint64_t zero = lines("0");
    EXPECT_GE(zero, sourceItems());
    EXPECT_LT(zero, sourceItems() + 150);
    EXPECT_GE(lines("2"), 2 * sourceItems());
    EXPECT_GE(lines("3"), 8 * sourceItems());
}

// A socket is made by the program that listens on it: none is made, and its result line says why.
TEST_F(HostDefaults, ASocketIsLeftOutWithItsReason) {
    build({socketNode("socket"), file("plain", 10)});
    pack();
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items skipped:"), "1") << run.out;
    struct stat st;
    EXPECT_NE(lstat(restored("socket").c_str(), &st), 0);
    const std::string results = fcltest::readFile(fcltest::summaryField(run.out, "results file:"));
    EXPECT_TRUE(contains(results, "The item is a socket: the program that listens on a socket makes it")) << results;
    EXPECT_TRUE(contains(results, "nRestoreSockets = 1")) << results;
}

// As tar -x does for a user who is not root: every item's data comes back, owned by the user, and the summary says
// how many owners could not be kept and why; the exit status is 0. Directories their owner may not write into or
// enter (read-only ones, one without search permission) get what they hold all the same, and their modes; restored
// again with --overwrite, read-only files and what those directories hold are replaced.
TEST_F(HostDefaults, AnOrdinaryUserGetsTheItemsOfOtherOwnersAsItsOwn) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "a tree owned by others is built as root";
    }
    build({file("a", 3000).owner(1234, 5678), dir("d").owner(1234, 5678).mode(0750),
           file("d/b", 10).owner(4321, 5678).mode(0640), symlink("d/link", "b").owner(1234, 5678),
           fifo("d/pipe").owner(1234, 5678), dir("read-only").mode(0555).acl("u::rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x"),
           file("read-only/c", 20).mode(0444), dir("read-only/sub").mode(0500), file("read-only/sub/e", 30),
           dir("no search").mode(0600), file("no search/f", 40), file("set-id", 10).mode(06755).owner(1234, 5678)});
    pack();
    const fcltest::ProgramRun run = restoreAsNobody();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), std::to_string(sourceItems())) << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
    // Every item, the packed root (root's) included, belongs to someone else.
    const std::string all = std::to_string(sourceItems());
    const std::string notKept = fcltest::summaryField(run.out, "owners not kept:");
    EXPECT_EQ(notKept.rfind(all + " item(s) (Operation not permitted: only root can give an item to another user", 0),
              0u)
        << run.out;
    // Nor would their set-id bits be theirs: they go with the owner, and the summary says so.
    EXPECT_TRUE(contains(notKept, "keep no set-user-ID or set-group-ID bit")) << run.out;
    EXPECT_TRUE(contains(run.err, "the owners of " + all + " item(s) were not kept")) << run.err;
    const std::string copy = restoredAsNobody();
    EXPECT_EQ(contentDifferences(source(), copy, Holes::Kept), "");
    for (const char* name : {"a", "d", "d/b", "d/link", "d/pipe", "read-only/sub/e", "no search/f"}) {
        struct stat st;
        ASSERT_EQ(lstat((copy + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, kNobody) << name;
    }
    for (const auto& folder : {std::make_pair("read-only", 0555), std::make_pair("read-only/sub", 0500),
                               std::make_pair("no search", 0600), std::make_pair("set-id", 0755)}) {
        struct stat st;
        ASSERT_EQ(lstat((copy + "/" + folder.first).c_str(), &st), 0) << folder.first;
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(folder.second)) << folder.first;
    }
    EXPECT_EQ(accessAcl(copy + "/read-only"), accessAcl(source("read-only")));

    const fcltest::ProgramRun again = restoreAsNobody({"--overwrite"});
    EXPECT_EQ(again.status, 0) << again.describe();
    EXPECT_EQ(fcltest::summaryField(again.out, "items restored:"), std::to_string(sourceItems())) << again.out;
    EXPECT_EQ(contentDifferences(source(), copy, Holes::Kept), "");
}

// Extended attributes only root may set (trusted.*, security.*) are lost to a user as owners are: the file comes back
// with its data and the attributes the user may set, counted and listed as restored without the others, and the
// exit status says that something was lost.
TEST_F(HostDefaults, AnOrdinaryUserGetsFilesWithoutTheAttributesOnlyRootMaySet) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "trusted attributes are set as root";
    }
    build({file("noted", 3000).xattr("trusted.note", "root's").xattr("user.note", "anyone's"), file("plain", 10)});
    pack();
    const fcltest::ProgramRun run = restoreAsNobody();
    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_EQ(fcltest::summaryField(run.out, "items restored:"), std::to_string(sourceItems())) << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), "0") << run.out;
    EXPECT_EQ(fcltest::summaryField(run.out, "ACLs/xattrs lost:").rfind("1 item(s) (Operation not permitted", 0), 0u)
        << run.out;
    EXPECT_EQ(contentDifferences(source(), restoredAsNobody(), Holes::Kept), "");
    char value[64] = {};
    EXPECT_EQ(getxattr(restoredAsNobody("noted").c_str(), "user.note", value, sizeof value), 8);
    EXPECT_STREQ(value, "anyone's");
    const std::string results = fcltest::readFile(fcltest::summaryField(run.out, "results file:"));
    EXPECT_TRUE(contains(results, restoredAsNobody("noted") + "  DATA  [ Restore of the item did not complete:  The "
                                                              "item was restored without its access-control lists or "
                                                              "extended attributes (Operation not permitted).  ] \t15"))
        << results;
}

}  // namespace
}  // namespace e2e
