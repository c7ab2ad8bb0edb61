// What a restore does to a file that stands at an item's name, where writing the item under no name and naming it at
// the end could differ from rewriting the file: a running program is never replaced under it, and a user's own file in
// a directory that takes no new name from the user is rewritten in place, and what a cut or a stop leaves of it is
// told apart from the user's own file by the runs that follow.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files/RewrittenInPlace.h"
#include "platform/files/TemporaryNames.h"
#include "tests/common/LockedByChild.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether the inotify descriptor `watch` reports a close of its node after writing.
bool openedForWriting(int watch) {
    alignas(struct inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
        if ((event->mask & IN_CLOSE_WRITE) != 0) {
            return true;
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
    return false;
}

class ReplacedFiles : public EndToEnd, public ::testing::WithParamInterface<Identity> {
protected:
    Identity who() const { return GetParam(); }

    fcltest::ProgramRun host(std::vector<std::string> options, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore"), "--results", results()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(media());
        argv.push_back(dest());
        return fcltest::runProgram(commandAs(who(), argv), 300, env);
    }
};

// A program running from the file at an item's name, or from another name of the same file: the item fails as a busy
// text file, and the program's file stays the very file it was.
TEST_P(ReplacedFiles, ARunningProgramAtTheNameIsKeptAndItsItemFails) {
    const std::string why = cannotRunAs(who());
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    build({file("bin/prog", 3000), file("bin/other", 10)});
    pack();
    giveTree(beside(""), who());
    fcltest::ProgramRun first = host({});
    ASSERT_EQ(first.status, 0) << first.describe();

    const std::string prog = restored("bin/prog");
    for (const char* runFrom : {"bin/prog", "bin/another name of prog"}) {
        SCOPED_TRACE(runFrom);
        if (restored(runFrom) != prog) {
            ASSERT_EQ(link(prog.c_str(), restored(runFrom).c_str()), 0);
        }
        const fcltest::RunningProgram running(restored(runFrom));
        if (!running.running()) {
            GTEST_SKIP() << "no program runs from the scratch directory " << beside("");
        }
        giveTree(prog, who());
        const std::string program = fcltest::readFile(prog);
        const ino_t before = inodeOf(prog);

        const fcltest::ProgramRun again = host({"--overwrite"});

        EXPECT_EQ(again.status, 1) << again.describe();
        EXPECT_EQ(inodeOf(prog), before);
        EXPECT_EQ(fcltest::readFile(prog), program);
        EXPECT_EQ(fcltest::readFile(restored("bin/other")), fcltest::readFile(source("bin/other")));
        bool lineFound = false;
        // A failed open leaves no object: the line names the item by its source path.
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.path() == prog || line.path() == source("bin/prog")) {
                lineFound = true;
                EXPECT_TRUE(line.failed()) << line.text;
            }
        }
        EXPECT_TRUE(lineFound) << fcltest::readFile(findResults(results()));
        EXPECT_NE(fcltest::readFile(results() + "/fclrestore.log").find("while opening [" + prog + "] Text File Busy"),
                  std::string::npos);
    }
}

// Something another process swaps in at an item's name after the rules looked and saw a file there, before the job
// looks whether a program runs from that file: it is never opened. A FIFO's waiting reader is not woken, a device's
// driver is not called; the restored file takes the name, as it takes any name the rules let it replace.
TEST_P(ReplacedFiles, ANodeSwappedInAfterTheRulesLookedIsNeverOpened) {
    const std::string why = cannotRunAs(who()) + fcltest::withoutTestSwitches();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    build({file("bin/f", 100)});
    pack();
    giveTree(beside(""), who());
    const fcltest::ProgramRun first = host({});
    ASSERT_EQ(first.status, 0) << first.describe();

    const struct {
        const char* name;
        mode_t type;
        dev_t device;
    } nodes[] = {
        {"FIFO with a waiting reader", S_IFIFO, 0},
        {"null device", S_IFCHR, makedev(1, 3)},
    };
    const std::string name = restored("bin/f");
    for (const auto& node : nodes) {
        SCOPED_TRACE(node.name);
        if (node.type != S_IFIFO && !fcltest::isRoot()) {
            continue;  // only root makes a device node
        }
        JobHold hold(beside("hold"), "probe:1");
        std::vector<std::string> argv{
            fcltest::toolPath("fcl-restore"), "--results", results(), "--overwrite", media(), dest()};
        fcltest::StartedProgram started = fcltest::startProgram(commandAs(who(), argv), hold.environment({}));
        const bool held = hold.reached(started);
        int reader = -1;
        int watch = -1;
        // Open to all, so that the job could open it whoever it runs as.
        if (held && unlink(name.c_str()) == 0 && mknod(name.c_str(), node.type | 0666, node.device) == 0 &&
            chmod(name.c_str(), 0666) == 0) {
            if (node.type == S_IFIFO) {
                reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                EXPECT_GE(reader, 0) << strerror(errno);
            }
            // Whatever opens it for writing leaves an event.
            watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            EXPECT_GE(inotify_add_watch(watch, name.c_str(), IN_CLOSE_WRITE), 0) << strerror(errno);
        }
        hold.release();
        const fcltest::ProgramRun run = fcltest::finishProgram(started);
        ASSERT_TRUE(held) << "the job was never held: " << run.describe();
        ASSERT_GE(watch, 0) << "no " << node.name << " made: " << strerror(errno);
        EXPECT_EQ(run.status, 0) << run.describe();
        EXPECT_EQ(fcltest::readFile(name), fcltest::readFile(source("bin/f")));
        EXPECT_FALSE(openedForWriting(watch)) << "the node was opened for writing";
        close(watch);
        if (reader >= 0) {
            // A writer that came and went leaves the reader a hang-up.
            struct pollfd woken = {reader, POLLIN, 0};
            EXPECT_EQ(poll(&woken, 1, 0), 0) << "the reader was woken: " << woken.revents;
            close(reader);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Who, ReplacedFiles, ::testing::Values(Identity::Root, Identity::User),
                         [](const ::testing::TestParamInfo<Identity>& info) { return identityName(info.param); });

// The user's own file in a directory root keeps closed (0555): the user may rewrite the file, not make a name beside
// it. Its item rewrites it in place. A job cut or stopped in the middle of it leaves it partly written, and a later run
// replaces it only where its own rules replace existing files (--overwrite); a run that keeps existing files keeps it
// and fails its item, saying how to restore it. A file its job made whole, or never truncated, is the user's again.
class UserFileInClosedDirectory : public EndToEnd {
protected:
    static constexpr size_t kPiece = 64 * 1024;

    void SetUp() override {
        const std::string why = cannotRunAs(Identity::User);
        if (!why.empty() || !fcltest::isRoot()) {
            GTEST_SKIP() << (why.empty() ? "the closed directory is root's: the test needs root" : why);
        }
    }

    void TearDown() override {
        if (!restored().empty()) {
            chmod(restored("closed").c_str(), 0755);
        }
    }

    // A backup of closed/mine, `size` bytes in pieces of 64 KiB (of `mode` when given); at the destination the user's
    // own file of that name, in the closed directory. With `first`, the backup holds closed/first before it, and the
    // user's own file of that name stands there too.
    void prepare(size_t size = 4 * 1024 * 1024, mode_t mode = 0, bool first = false) {
        // An item after it, so that a damage in its data is met part way through it.
        TreeLayout tree{dir("closed"), file("closed/mine", size), file("zz-after", 10)};
        if (mode != 0) {
            tree[1].mode(mode);
        }
        if (attributes_) {
            tree[1].xattr("user.colour", "blue");
        }
        if (other_) {
            // Another file of the backup, in a directory the user may write to.
            tree.insert(tree.end() - 1, {dir("open"), file("open/g", 100)});
        }
        if (first) {
            // Small enough for one write.
            tree.insert(tree.begin() + 1, file("closed/first", 1000));
        }
        build(tree);
        pack({"--buffer", std::to_string(kPiece / 1024)});
        ASSERT_TRUE(makeDirectories(restored("closed")));
        fcltest::writeFile(mine(), kUsersText);
        if (first) {
            fcltest::writeFile(restored("closed/first"), kUsersText);
        }
        giveTree(beside(""), Identity::User);
        ASSERT_EQ(chown(restored("closed").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(restored("closed").c_str(), 0555), 0);
        inode_ = inodeOf(mine());
    }

    std::string mine() const { return restored("closed/mine"); }
    // The advice that restores the file alone, never the other files of DEST: "run: fcl-restore --overwrite --path
    // SOURCE MEDIA DEST".
    std::string restoreAlone() const {
        return "run: fcl-restore --overwrite --path " + source("closed/mine") + " " + media() + " " + dest();
    }
    // Whether the file at `path` carries the mark of a file left partly rewritten.
    static bool carriesMark(const std::string& path) {
        return lgetxattr(path.c_str(), wzfiles::kRewriteMark, nullptr, 0) >= 0;
    }

    std::vector<std::string> command(const std::vector<std::string>& options) const {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore"), "--path", source("closed/mine")};
        if (!defaultResults_) {
            argv.insert(argv.begin() + 1, {"--results", results()});
        }
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(media());
        argv.push_back(dest());
        return commandAs(Identity::User, argv);
    }

    std::vector<std::string> environment(const std::string& killAt = "") const {
        std::vector<std::string> env{"XDG_STATE_HOME=" + beside("state")};
        if (!killAt.empty()) {
            env.push_back("FCL_TEST_KILL_AT=" + killAt);
        }
        return env;
    }

    fcltest::ProgramRun host(const std::vector<std::string>& options, const std::string& killAt = "") const {
        return fcltest::runProgram(command(options), 300, environment(killAt));
    }

    // The host, stopped by `signo` in the middle of the file.
    fcltest::ProgramRun stoppedPartWay(const std::vector<std::string>& options, int signo) const {
        struct stat whole;
        EXPECT_EQ(lstat(source("closed/mine").c_str(), &whole), 0);
        const std::string path = mine();
        fcltest::StartedProgram started = fcltest::startProgram(command(options), environment());
        const bool sent = signalPartWay(
            started.pid, signo,
            [&path] {
                struct stat st;
                return lstat(path.c_str(), &st) == 0 ? st.st_size : off_t(-1);
            },
            static_cast<off_t>(kPiece), whole.st_size / 2, std::chrono::seconds(120));
        fcltest::ProgramRun run = fcltest::finishProgram(started, 120);
        EXPECT_TRUE(sent) << "the file was never seen part-way\n" << run.describe();
        return run;
    }

    // What the log holds from `from` on.
    std::string logSince(size_t from) const {
        const std::string log = fcltest::readFile(results() + "/fclrestore.log");
        return log.size() > from ? log.substr(from) : std::string();
    }

    // The runs keep their results in the default place (under XDG_STATE_HOME), not in --results.
    bool defaultResults_ = false;
    // The backup's closed/mine carries a user attribute; the backup holds open/g too.
    bool attributes_ = false;
    bool other_ = false;
    static constexpr const char* kUsersText = "the user's own text";
    static constexpr const char* kEdit = "the user's edit since";
    ino_t inode_ = 0;
};

TEST_F(UserFileInClosedDirectory, IsRewrittenInPlace) {
    prepare();
    const fcltest::ProgramRun run = host({"--overwrite"});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(inodeOf(mine()), inode_);
    EXPECT_TRUE(fcltest::readFile(mine()) == fcltest::readFile(source("closed/mine")));
}

TEST_F(UserFileInClosedDirectory, IsRestoredAgainAfterACutInTheMiddleOfIt) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    prepare();
    const fcltest::ProgramRun cut = host({"--overwrite"}, "write:20");
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    const std::string partial = fcltest::readFile(mine());
    ASSERT_FALSE(partial == fcltest::readFile(source("closed/mine")));

    // A plain run keeps existing files: this one, which the cut job may have left partly written, is kept, and its
    // item fails with how to restore it.
    const fcltest::ProgramRun plain = host({});
    EXPECT_EQ(plain.status, 1) << plain.describe();
    EXPECT_TRUE(fcltest::readFile(mine()) == partial);
    EXPECT_NE(plain.err.find("may have been left partly written by an earlier job"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find(restoreAlone()), std::string::npos) << plain.err;

    // The same command as the cut job's restores it.
    const fcltest::ProgramRun again = host({"--overwrite"});
    EXPECT_EQ(again.status, 0) << again.describe();
    EXPECT_EQ(inodeOf(mine()), inode_);
    EXPECT_TRUE(fcltest::readFile(mine()) == fcltest::readFile(source("closed/mine")));

    // Whole now, it is kept as any existing file.
    const fcltest::ProgramRun third = host({});
    EXPECT_EQ(third.status, 0) << third.describe();
    EXPECT_NE(third.out.find("skipped:"), std::string::npos) << third.out;
}

// A job that fails part way through the file (its archive damaged there) leaves it partly written as a cut does: the
// next run that keeps existing files finds the failed job's record in the default place and fails the item with the
// advice, and the same command restores it.
TEST_F(UserFileInClosedDirectory, AJobThatFailedInTheMiddleOfItLeavesItMarkedForTheNextRuns) {
    defaultResults_ = true;
    prepare();
    const std::string whole = fcltest::readFile(source("closed/mine"));
    ASSERT_NO_FATAL_FAILURE(damageDataOf(source("closed/mine")));
    const fcltest::ProgramRun failed = host({"--overwrite"});
    ASSERT_EQ(failed.status, 2) << failed.describe();
    ASSERT_EQ(inodeOf(mine()), inode_);
    const std::string partial = fcltest::readFile(mine());
    ASSERT_LT(partial.size(), whole.size()) << "the job failed in the middle of the file";
    // The byte flipped back: the backup is sound again.
    ASSERT_NO_FATAL_FAILURE(damageDataOf(source("closed/mine")));

    const fcltest::ProgramRun plain = host({});
    EXPECT_EQ(plain.status, 1) << plain.describe();
    EXPECT_TRUE(fcltest::readFile(mine()) == partial) << "kept as it was";
    EXPECT_NE(plain.err.find(restoreAlone()), std::string::npos) << plain.err;
    const fcltest::ProgramRun again = host({"--overwrite"});
    EXPECT_EQ(again.status, 0) << again.describe();
    EXPECT_TRUE(fcltest::readFile(mine()) == whole);
}

// How a first job ends with the user's file, what happens to the file before the next run, and what that run makes of
// it: the edit of a file left whole or never truncated is the user's; a file left partly written is replaced only by a
// run that replaces existing files, and any other run fails its item with the advice; a stop names the file it left.
// The file carries the mark after the rerun exactly when the rerun kept it and failed its item.
struct InPlaceCase {
    const char* name;
    // kWholeReadOnly: whole, of a mode that denies its owner writing.
    enum class First { kWhole, kWholeReadOnly, kOpenRefused, kCut, kInterrupted, kTerminated } first;
    enum class Between { kNothing, kEdit, kCutAgain } between;
    std::vector<std::string> rerunOptions;
    int rerunStatus;
    enum class After { kSource, kEdit, kPartial } after;
};

using First = InPlaceCase::First;
using Between = InPlaceCase::Between;
using After = InPlaceCase::After;

const InPlaceCase kInPlaceCases[] = {
    {"WholeThenEdited", First::kWhole, Between::kEdit, {}, 0, After::kEdit},
    {"WholeReadOnlyThenPlain", First::kWholeReadOnly, Between::kNothing, {}, 0, After::kSource},
    {"OpenRefusedThenEdited", First::kOpenRefused, Between::kEdit, {}, 0, After::kEdit},
    {"CutThenEdited", First::kCut, Between::kEdit, {}, 1, After::kEdit},
    {"CutThenEditedThenOverwrite", First::kCut, Between::kEdit, {"--overwrite"}, 0, After::kSource},
    {"CutUntouchedThenTheSameCommand", First::kCut, Between::kNothing, {"--overwrite"}, 0, After::kSource},
    {"CutTwiceThenPlain", First::kCut, Between::kCutAgain, {}, 1, After::kPartial},
    {"InterruptedThenTheSameCommand", First::kInterrupted, Between::kNothing, {"--overwrite"}, 0, After::kSource},
    {"TerminatedThenPlain", First::kTerminated, Between::kNothing, {}, 1, After::kPartial},
};

class InPlaceRuns : public UserFileInClosedDirectory, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceRuns, AFileLeftPartlyWrittenIsReplacedOnlyByARunThatReplacesExistingFiles) {
    const InPlaceCase& c = GetParam();
    const bool cuts = c.first == First::kCut || c.between == Between::kCutAgain;
    if (cuts && !fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    const bool stops = c.first == First::kInterrupted || c.first == First::kTerminated;
    prepare(stops ? 64 * 1024 * 1024 : 4 * 1024 * 1024, c.first == First::kWholeReadOnly ? 0444 : 0);
    const std::string whole = fcltest::readFile(source("closed/mine"));

    // The first job, as the cut or stopped one in the issue: with --overwrite, the user's file being in the backup.
    const std::vector<std::string> overwrite{"--overwrite"};
    if (c.first == First::kOpenRefused) {
        ASSERT_EQ(chmod(mine().c_str(), 0444), 0);
    }
    const int signo = c.first == First::kInterrupted ? SIGINT : SIGTERM;
    const fcltest::ProgramRun first = c.first == First::kCut ? host(overwrite, "write:20")
                                      : stops                ? stoppedPartWay(overwrite, signo)
                                                             : host(overwrite);
    switch (c.first) {
        case First::kWhole:
        case First::kWholeReadOnly:
            ASSERT_EQ(first.status, 0) << first.describe();
            ASSERT_TRUE(fcltest::readFile(mine()) == whole);
            EXPECT_FALSE(carriesMark(mine())) << "the whole close takes the mark off";
            break;
        case First::kOpenRefused:
            ASSERT_EQ(first.status, 1) << first.describe();
            ASSERT_EQ(fcltest::readFile(mine()), kUsersText);
            {
                // Left as it was, its mode too, and refused for its own cause.
                struct stat st {};
                ASSERT_EQ(stat(mine().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0444u);
                EXPECT_NE(first.err.find(mine() + ": The item could not be restored. (Permission denied)"),
                          std::string::npos)
                    << first.err;
            }
            ASSERT_EQ(chmod(mine().c_str(), 0644), 0);
            break;
        case First::kCut:
            ASSERT_EQ(first.status, 128 + SIGKILL) << first.describe();
            break;
        case First::kInterrupted:
        case First::kTerminated:
            ASSERT_EQ(first.status, 128 + signo) << first.describe();
            // The stop names the file it left partly written, and the way to restore it; the file was reached.
            EXPECT_NE(first.err.find(mine() + ": left partly rewritten at its name by the stop: " + restoreAlone()),
                      std::string::npos)
                << first.err;
            EXPECT_NE(first.out.find("partly written: 1"), std::string::npos) << first.out;
            EXPECT_EQ(first.out.find("not reached"), std::string::npos) << first.out;
            // The user's file is never the engine's to remove.
            EXPECT_EQ(fcltest::readFile(results() + "/fclrestore.log").find("Removing file " + mine()),
                      std::string::npos);
            break;
    }
    if (c.first != First::kWhole && c.first != First::kWholeReadOnly && c.first != First::kOpenRefused) {
        ASSERT_EQ(inodeOf(mine()), inode_);
        ASSERT_LT(fcltest::readFile(mine()).size(), whole.size()) << "the first job was cut in the middle of the file";
        EXPECT_TRUE(carriesMark(mine()));
    }
    if (c.between == Between::kEdit) {
        fcltest::writeFile(mine(), kEdit);
    } else if (c.between == Between::kCutAgain) {
        const fcltest::ProgramRun again = host(overwrite, "write:20");
        ASSERT_EQ(again.status, 128 + SIGKILL) << again.describe();
    }
    const std::string before = fcltest::readFile(mine());
    const size_t logAt = fcltest::readFile(results() + "/fclrestore.log").size();

    const fcltest::ProgramRun rerun = host(c.rerunOptions);

    EXPECT_EQ(rerun.status, c.rerunStatus) << rerun.describe();
    EXPECT_EQ(inodeOf(mine()), inode_);
    const std::string after = fcltest::readFile(mine());
    switch (c.after) {
        case After::kSource:
            EXPECT_TRUE(after == whole) << after.size() << " bytes";
            break;
        case After::kEdit:
            EXPECT_TRUE(after == kEdit) << after.size() << " bytes";
            break;
        case After::kPartial:
            EXPECT_TRUE(after == before) << "kept as it was";
            break;
    }
    const std::string log = logSince(logAt);
    EXPECT_EQ(carriesMark(mine()), c.rerunStatus != 0);
    EXPECT_EQ(log.find("are restored again"), std::string::npos) << log;
    if (c.rerunStatus != 0) {
        // Kept, it fails: its line carries the standard failure text, stderr and the log the cause and the advice.
        bool lineFound = false;
        for (const ResultLine& line : readResults(findResults(results()))) {
            if (line.path() == mine()) {
                lineFound = true;
                EXPECT_TRUE(line.failed()) << line.text;
                EXPECT_NE(line.text.find("The item could not be restored."), std::string::npos) << line.text;
            }
        }
        EXPECT_TRUE(lineFound) << fcltest::readFile(findResults(results()));
        EXPECT_NE(rerun.err.find(mine() +
                                 ": The item could not be restored. (it may have been left partly written by "
                                 "an earlier job that rewrote it at its name, and this job's rules keep the "
                                 "existing file: " +
                                 restoreAlone() +
                                 "; or, where you know it is whole (your own edit or copy), take its mark off: "
                                 "setfattr -x user.fcl-restore.rewriting " +
                                 mine() + ")"),
                  std::string::npos)
            << rerun.err;
        EXPECT_NE(log.find("[" + mine() + "] may have been left partly written by an earlier job"), std::string::npos)
            << log;
        EXPECT_EQ(rerun.out.find("Restore succeeded"), std::string::npos) << rerun.out;
        EXPECT_EQ(rerun.out.find("now finished by this run"), std::string::npos) << rerun.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InPlaceRuns, ::testing::ValuesIn(kInPlaceCases),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) { return info.param.name; });

// Where the mark of a file left partly rewritten lives: on the file, which every later run finds whoever runs it and
// whatever results directory, media path, state directory or selection it names, and which the run that makes the file
// whole takes off. Each row: a first job leaves the file partly written (cut, with or without a state directory, after
// a whole run or in the second file it rewrites; failed; or an external FIR's job stopped or its FIR killed), maybe a
// run makes it whole and the user edits it since, or something is put in the way, then a later run.
struct MarkCase {
    const char* name;
    enum class First {
        kCutNamedResults,
        kCutDefaultResults,
        kCutWholeTree,
        kCutWithoutState,           // a user without a state directory (a service), under --results
        kWholeThenCutWithoutState,  // a whole run of the user first, with the state directory
        kCutInTheSecondFile,        // the whole tree, closed/first rewritten whole before closed/mine
        kFailed,
        kFirStopped,
        kFirKilled,
        kCutWriteOnly,      // the backup's file is write-only (0200): the cut leaves a mark its user cannot read
        kWholeRestrictive,  // the backup's file is 0444 with a user attribute, rewritten whole
        kKilledInTheClose,  // the same, the job killed at a step of the file's close (closeStep)
    } first;
    enum class Since {
        kNothing,
        kWholeByPath,
        kWholeByTheSameCommand,
        kFifoAtOldRecord,     // a FIFO where earlier versions kept the user's record
        kOldRecordOfAnother,  // another user's record there, saying the file is whole
        kLockHeld,            // another process holds a read lock on the file through the rerun
        kOtherFileEdited,     // the user edits another file of DEST, open/g
        kMarkedFileEdited,    // the user edits the marked file
        kMarkedFileCopied,    // the user copies the marked file (cp -a, its mark with it) over open/g
        kMarkedFileClosed,    // the user takes every permission off the marked file (0000)
    } since;
    enum class Rerun {
        kDefaultResults,
        kOtherResults,
        kNamedResults,
        kCopiedMedia,
        kThroughFir,
        kAnotherHome,  // the user's run with another user's home, as a sudo-like run has it
        kAsRoot,       // root's run, its results in root's own directory
        kOverwrite,    // in the default place, with --overwrite
        // The user's plain run, root's, then what the plain run advises: each command it gives, or the mark's
        // removal (kEditKeptOnceUnmarked).
        kPlainRootThenAdvised,
    } rerun;
    int rerunStatus;
    enum class Outcome {
        kKeptWithAdvice,  // the partly written file is kept and its item fails with the advice
        kEditKept,        // the user's edit of the whole file is kept, and nothing is said of it
        kRestored,        // the backup's copy, whole and unmarked
        kKeptLocked,      // kept as it was, its item failing as another process holds a lock on it
        // kPlainRootThenAdvised: the advised command restores the file whole (the backup's bytes, mode, times and
        // attributes, no mark), and changes no other file of DEST; no run before it exits 0 while it is not whole.
        kFinishedByTheAdvice,
        // The same, the user taking the mark off as advised: the edit is kept by the plain run that follows.
        kEditKeptOnceUnmarked,
    } outcome;
    int closeStep = 0;  // kKilledInTheClose: the pass of the "close" site the job is killed at
};

using MarkFirst = MarkCase::First;
using Since = MarkCase::Since;
using Rerun = MarkCase::Rerun;
using Outcome = MarkCase::Outcome;

const MarkCase kMarkCases[] = {
    {"CutWithResultsThenDefaultResults", MarkFirst::kCutNamedResults, Since::kNothing, Rerun::kDefaultResults, 1,
     Outcome::kKeptWithAdvice},
    {"CutWithResultsThenOtherResults", MarkFirst::kCutNamedResults, Since::kNothing, Rerun::kOtherResults, 1,
     Outcome::kKeptWithAdvice},
    {"CutThenACopyOfTheMedia", MarkFirst::kCutDefaultResults, Since::kNothing, Rerun::kCopiedMedia, 1,
     Outcome::kKeptWithAdvice},
    {"FailedThenMadeWholeThenEdited", MarkFirst::kFailed, Since::kWholeByTheSameCommand, Rerun::kDefaultResults, 0,
     Outcome::kEditKept},
    {"CutThenMadeWholeByPathThenEdited", MarkFirst::kCutNamedResults, Since::kWholeByPath, Rerun::kNamedResults, 0,
     Outcome::kEditKept},
    {"CutThenMadeWholeBesideAFailedItemThenEdited", MarkFirst::kCutWholeTree, Since::kWholeByTheSameCommand,
     Rerun::kDefaultResults, 0, Outcome::kEditKept},
    {"FirStoppedThenPlain", MarkFirst::kFirStopped, Since::kNothing, Rerun::kDefaultResults, 1,
     Outcome::kKeptWithAdvice},
    {"FirStoppedThenThroughFir", MarkFirst::kFirStopped, Since::kNothing, Rerun::kThroughFir, 1,
     Outcome::kKeptWithAdvice},
    {"FirKilledThenPlain", MarkFirst::kFirKilled, Since::kNothing, Rerun::kDefaultResults, 1, Outcome::kKeptWithAdvice},
    {"WholeThenCutWithoutStateThenPlainWithTheSameResults", MarkFirst::kWholeThenCutWithoutState, Since::kNothing,
     Rerun::kNamedResults, 1, Outcome::kKeptWithAdvice},
    {"CutWithoutStateThenOtherResults", MarkFirst::kCutWithoutState, Since::kNothing, Rerun::kOtherResults, 1,
     Outcome::kKeptWithAdvice},
    {"CutThenAnotherHome", MarkFirst::kCutDefaultResults, Since::kNothing, Rerun::kAnotherHome, 1,
     Outcome::kKeptWithAdvice},
    {"CutThenRootsRun", MarkFirst::kCutDefaultResults, Since::kNothing, Rerun::kAsRoot, 1, Outcome::kKeptWithAdvice},
    {"CutThenAnotherUsersOldRecord", MarkFirst::kCutDefaultResults, Since::kOldRecordOfAnother, Rerun::kDefaultResults,
     1, Outcome::kKeptWithAdvice},
    {"CutInTheSecondFileThenPlain", MarkFirst::kCutInTheSecondFile, Since::kNothing, Rerun::kDefaultResults, 1,
     Outcome::kKeptWithAdvice},
    {"CutThenAFifoAtTheOldRecord", MarkFirst::kCutDefaultResults, Since::kFifoAtOldRecord, Rerun::kDefaultResults, 1,
     Outcome::kKeptWithAdvice},
    {"CutThenAFifoAtTheOldRecordThenOverwrite", MarkFirst::kCutDefaultResults, Since::kFifoAtOldRecord,
     Rerun::kOverwrite, 0, Outcome::kRestored},
    {"CutThenLockedByAnotherProcessThenOverwrite", MarkFirst::kCutDefaultResults, Since::kLockHeld, Rerun::kOverwrite,
     1, Outcome::kKeptLocked},
    // A mark its own user cannot read.
    {"WriteOnlyCutThenAdvised", MarkFirst::kCutWriteOnly, Since::kNothing, Rerun::kPlainRootThenAdvised, 1,
     Outcome::kFinishedByTheAdvice},
    // A whole file of a restrictive mode with attributes never keeps its mark.
    {"ReadOnlyWithAttributesWhole", MarkFirst::kWholeRestrictive, Since::kNothing, Rerun::kPlainRootThenAdvised, 0,
     Outcome::kFinishedByTheAdvice},
    // A kill at each step of the close: after the attributes, after the times, before the mode and the mark's removal
    // (the owner let write), after them.
    {"KilledAfterTheAttributes", MarkFirst::kKilledInTheClose, Since::kNothing, Rerun::kPlainRootThenAdvised, 1,
     Outcome::kFinishedByTheAdvice, 1},
    {"KilledAfterTheTimes", MarkFirst::kKilledInTheClose, Since::kNothing, Rerun::kPlainRootThenAdvised, 1,
     Outcome::kFinishedByTheAdvice, 2},
    {"KilledBeforeTheModeAndTheMark", MarkFirst::kKilledInTheClose, Since::kNothing, Rerun::kPlainRootThenAdvised, 1,
     Outcome::kFinishedByTheAdvice, 3},
    {"KilledAfterTheModeAndTheMark", MarkFirst::kKilledInTheClose, Since::kNothing, Rerun::kPlainRootThenAdvised, 0,
     Outcome::kFinishedByTheAdvice, 4},
    // The advice touches the marked file alone: the user's edit of another file stays.
    {"CutThenAnotherFileEditedThenAdvised", MarkFirst::kCutWholeTree, Since::kOtherFileEdited,
     Rerun::kPlainRootThenAdvised, 1, Outcome::kFinishedByTheAdvice},
    // The user's own edit, or copy, of a marked file: restored by the advice, or kept once the user takes the mark off.
    {"CutThenEditedThenAdvised", MarkFirst::kCutDefaultResults, Since::kMarkedFileEdited, Rerun::kPlainRootThenAdvised,
     1, Outcome::kFinishedByTheAdvice},
    {"CutThenEditedThenMarkTakenOff", MarkFirst::kCutDefaultResults, Since::kMarkedFileEdited,
     Rerun::kPlainRootThenAdvised, 1, Outcome::kEditKeptOnceUnmarked},
    // Its owner may neither read nor write it: the mark cannot be read, and the advice restores it all the same.
    {"CutThenClosedToItsOwnerThenAdvised", MarkFirst::kCutDefaultResults, Since::kMarkedFileClosed,
     Rerun::kPlainRootThenAdvised, 1, Outcome::kFinishedByTheAdvice},
    {"CutThenCopiedThenAdvised", MarkFirst::kCutWholeTree, Since::kMarkedFileCopied, Rerun::kPlainRootThenAdvised, 1,
     Outcome::kFinishedByTheAdvice},
};

class InPlaceMarks : public UserFileInClosedDirectory, public ::testing::WithParamInterface<MarkCase> {
protected:
    // A few pieces: the hold and the kill points make the cut land in the middle of the file whatever its size.
    static constexpr size_t kSize = 4 * kPiece;
    static constexpr const char* kCutAt = "write:3";

    // The user's run of fcl-restore (or `who`'s): `results` "" for the default place; the whole tree or the file.
    std::vector<std::string> hostCommand(const std::vector<std::string>& options, const std::string& results,
                                         const std::string& media, bool wholeTree,
                                         Identity who = Identity::User) const {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore")};
        if (!results.empty()) {
            argv.insert(argv.end(), {"--results", results});
        }
        if (!wholeTree) {
            argv.insert(argv.end(), {"--path", source("closed/mine")});
        }
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {media, dest()});
        return commandAs(who, argv);
    }
    fcltest::ProgramRun run(const std::vector<std::string>& options, const std::string& results,
                            const std::string& killAt = "", bool wholeTree = false) const {
        return fcltest::runProgram(hostCommand(options, results, media(), wholeTree), 300, environment(killAt));
    }

    // A job of fcl-restore --listen driven by fir, both as the user: `stop` (SIGTERM to the host, or SIGKILL to the
    // FIR) is sent while the job is held in the middle of the file, when given.
    fcltest::ProgramRun throughFir(const std::vector<std::string>& firOptions, int stopHost, int killFir,
                                   std::string* firErr = nullptr) {
        const std::string socket = beside("fir.sock");
        unlink(socket.c_str());
        JobHold hold(beside("hold"), kCutAt);
        std::vector<std::string> env = environment();
        if (stopHost != 0 || killFir != 0) {
            // At level 0 the log says when the job took the end of its session.
            env = hold.environment(env);
            env.push_back("FCL_LOG_LEVEL=0");
        }
        // Its results in the default place, a new directory each time.
        const std::string base = beside("state") + "/fcl-restore";
        const std::vector<std::string> before = fcltest::entryNames(base);
        fcltest::StartedProgram host = fcltest::startProgram(
            commandAs(Identity::User, {fcltest::toolPath("fcl-restore"), "--listen", socket, media(), dest()}), env);
        struct stat st;
        for (int i = 0; i < 30000 && lstat(socket.c_str(), &st) != 0; ++i) {
            usleep(1000);
        }
        std::vector<std::string> fir{fcltest::toolPath("fir"), "--path", source("closed/mine")};
        fir.insert(fir.end(), firOptions.begin(), firOptions.end());
        fir.insert(fir.end(), {socket, media(), dest()});
        fcltest::StartedProgram peer = fcltest::startProgram(commandAs(Identity::User, fir), environment());
        if (stopHost != 0 || killFir != 0) {
            EXPECT_TRUE(hold.reached(host)) << "the job was never held";
            if (stopHost != 0) {
                kill(host.pid, stopHost);
            } else {
                kill(peer.pid, killFir);
            }
            // Let go once the job took the end of its session (it tells its restore head to stop once it told its
            // reader to): the reader stops after the write it is held in.
            std::string log;
            for (const std::string& name : fcltest::entryNames(base)) {
                if (name.compare(0, 4, "job-") == 0 && std::find(before.begin(), before.end(), name) == before.end()) {
                    log = base + "/" + name + "/fclrestore.log";
                }
            }
            for (int i = 0; i < 60000 && fcltest::readFile(log).find("Sending FSR_MSG_STOP") == std::string::npos;
                 ++i) {
                usleep(1000);
            }
            hold.release();
        }
        const fcltest::ProgramRun peerRun = fcltest::finishProgram(peer, 120);
        if (firErr != nullptr) {
            *firErr = peerRun.out + peerRun.err;
        }
        return fcltest::finishProgram(host, 120);
    }

    // The regular files under DEST other than `except`, each with its bytes, mode and modification time.
    std::map<std::string, std::string> otherFiles(const std::set<std::string>& except) const {
        std::map<std::string, std::string> files;
        std::vector<std::string> dirs{dest()};
        while (!dirs.empty()) {
            const std::string dir = dirs.back();
            dirs.pop_back();
            for (const std::string& name : fcltest::entryNames(dir)) {
                const std::string path = dir + "/" + name;
                struct stat st;
                if (lstat(path.c_str(), &st) != 0) {
                    continue;
                }
                if (S_ISDIR(st.st_mode)) {
                    dirs.push_back(path);
                } else if (S_ISREG(st.st_mode) && except.count(path) == 0) {
                    files[path] = fcltest::readFile(path) + "|" + std::to_string(st.st_mode) + "|" +
                                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
                }
            }
        }
        return files;
    }

    // Each piece of `err` that follows `from` up to the first of `ends`.
    static std::vector<std::string> piecesAfter(const std::string& err, const std::string& from, const char* ends) {
        std::vector<std::string> pieces;
        for (size_t at = err.find(from); at != std::string::npos; at = err.find(from, at + 1)) {
            const size_t begin = at + from.size();
            pieces.push_back(err.substr(begin, err.find_first_of(ends, begin) - begin));
        }
        return pieces;
    }

    // The user's plain run, root's run, then what the plain run advises (each command to run, or the mark's removal),
    // as the user pastes it. No run exits 0 while the file is not whole; what the advice runs changes no other file of
    // DEST; the file ends whole, as the backup has it, without a mark (or as the user's edit, once the user took the
    // mark off). `last` takes the last run.
    void plainRootThenAdvised(const MarkCase& c, const std::string& whole, fcltest::ProgramRun* last) {
        const bool tree = c.first == MarkFirst::kCutWholeTree;
        const std::string before = fcltest::readFile(mine());
        const bool notWhole = before != whole || carriesMark(mine());

        const fcltest::ProgramRun plain = run({}, "", "", tree);
        EXPECT_EQ(plain.status, c.rerunStatus) << plain.describe();
        const fcltest::ScratchDir roots("roots-results");
        const fcltest::ProgramRun root =
            fcltest::runProgram(hostCommand({}, roots / "results", media(), tree, Identity::Root), 300);
        EXPECT_EQ(root.status, c.rerunStatus) << root.describe();
        for (const fcltest::ProgramRun* ran : {&plain, &root}) {
            if (notWhole) {
                EXPECT_NE(ran->status, 0) << "a run says all is well of a file that is not whole\n" << ran->describe();
                EXPECT_NE(ran->err.find(mine() + ": The item could not be restored. (it may have been left partly "
                                                 "written by an earlier job"),
                          std::string::npos)
                    << ran->err;
            }
        }
        EXPECT_TRUE(fcltest::readFile(mine()) == before) << "kept as it was by both";
        const std::vector<std::string> commands = piecesAfter(plain.err, "run: ", ";\n");
        const std::vector<std::string> markOff = piecesAfter(plain.err, "take its mark off: ", ")\n");
        EXPECT_EQ(commands.empty(), !notWhole) << plain.err;
        for (const std::string& command : commands) {
            EXPECT_EQ(command.find("--overwrite --path "), 12u) << "never a bare --overwrite: " << command;
        }
        std::set<std::string> advised{mine()};
        if (c.since == Since::kMarkedFileCopied) {
            advised.insert(restored("open/g"));
        }
        const std::map<std::string, std::string> othersBefore = otherFiles(advised);
        const std::vector<std::string> env{
            "PATH=" + fcltest::toolPath("fcl-restore").substr(0, fcltest::toolPath("fcl-restore").rfind('/')) +
            ":/usr/bin:/bin"};
        const bool takeOff = c.outcome == Outcome::kEditKeptOnceUnmarked;
        for (const std::string& command : takeOff ? markOff : commands) {
            std::vector<std::string> environment = this->environment();
            environment.insert(environment.end(), env.begin(), env.end());
            *last = fcltest::runProgram(commandAs(Identity::User, {"bash", "-c", command}), 300, environment);
            EXPECT_EQ(last->status, 0) << command << "\n" << last->describe();
        }
        if (takeOff) {
            *last = run({}, "", "", tree);
            EXPECT_EQ(last->status, 0) << last->describe();
            EXPECT_EQ(fcltest::readFile(mine()), kEdit);
            EXPECT_FALSE(carriesMark(mine()));
            return;
        }
        EXPECT_EQ(otherFiles(advised), othersBefore) << "the advice changed another file of DEST";
        EXPECT_TRUE(fcltest::readFile(mine()) == whole) << fcltest::readFile(mine()).size() << " bytes";
        EXPECT_FALSE(carriesMark(mine()));
        struct stat backup;
        struct stat now;
        ASSERT_EQ(lstat(source("closed/mine").c_str(), &backup), 0);
        ASSERT_EQ(lstat(mine().c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, backup.st_mode & 07777);
        EXPECT_EQ(now.st_mtim.tv_sec, backup.st_mtim.tv_sec);
        char value[16];
        const ssize_t length = lgetxattr(mine().c_str(), "user.colour", value, sizeof value);
        EXPECT_EQ(length < 0 ? std::string() : std::string(value, static_cast<size_t>(length)),
                  attributes_ ? "blue" : "");
        if (c.since == Since::kMarkedFileCopied) {
            EXPECT_FALSE(carriesMark(restored("open/g")));
            EXPECT_EQ(fcltest::readFile(restored("open/g")), fcltest::readFile(source("open/g")));
        }
    }

    void expectKeptWithAdvice(const fcltest::ProgramRun& rerun) const {
        EXPECT_NE(rerun.err.find(mine() + ": The item could not be restored. (it may have been left partly written by "
                                          "an earlier job that rewrote it at its name"),
                  std::string::npos)
            << rerun.err;
        // Of the media the run read.
        EXPECT_NE(rerun.err.find("run: fcl-restore --overwrite --path " + source("closed/mine") + " "),
                  std::string::npos)
            << rerun.err;
        EXPECT_EQ(rerun.out.find("Restore succeeded"), std::string::npos) << rerun.out;
    }
};

TEST_P(InPlaceMarks, EveryLaterRunFindsTheMarkAndAWholeFileIsTheUsers) {
    const MarkCase& c = GetParam();
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    const bool second = c.first == MarkFirst::kCutInTheSecondFile;
    const bool restrictive = c.first == MarkFirst::kWholeRestrictive || c.first == MarkFirst::kKilledInTheClose;
    attributes_ = restrictive;
    other_ = c.since == Since::kOtherFileEdited || c.since == Since::kMarkedFileCopied;
    prepare(kSize, c.first == MarkFirst::kCutWriteOnly ? 0200 : restrictive ? 0444 : 0, second);
    const std::string whole = fcltest::readFile(source("closed/mine"));
    const std::string otherResults = beside("results-other");
    const std::vector<std::string> overwrite{"--overwrite"};
    // A user without a state directory, as a service runs.
    const std::vector<std::string> withoutState{"HOME=/nonexistent", "XDG_STATE_HOME="};

    // The first job leaves the file partly written.
    switch (c.first) {
        case MarkFirst::kWholeRestrictive: {
            const fcltest::ProgramRun wholeRun = run(overwrite, "");
            ASSERT_EQ(wholeRun.status, 0) << wholeRun.describe();
            break;
        }
        case MarkFirst::kKilledInTheClose: {
            const fcltest::ProgramRun killed = run(overwrite, "", "close:" + std::to_string(c.closeStep));
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.describe();
            break;
        }
        case MarkFirst::kCutWriteOnly:
        case MarkFirst::kCutNamedResults:
        case MarkFirst::kCutDefaultResults:
        case MarkFirst::kCutWholeTree: {
            const fcltest::ProgramRun cut = run(overwrite, c.first == MarkFirst::kCutNamedResults ? results() : "",
                                                kCutAt, c.first == MarkFirst::kCutWholeTree);
            ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
            break;
        }
        case MarkFirst::kWholeThenCutWithoutState:
        case MarkFirst::kCutWithoutState: {
            if (c.first == MarkFirst::kWholeThenCutWithoutState) {
                const fcltest::ProgramRun wholeRun = run(overwrite, "");
                ASSERT_EQ(wholeRun.status, 0) << wholeRun.describe();
            }
            std::vector<std::string> env = withoutState;
            env.push_back("FCL_TEST_KILL_AT=" + std::string(kCutAt));
            const fcltest::ProgramRun cut =
                fcltest::runProgram(hostCommand(overwrite, results(), media(), false), 300, env);
            ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
            break;
        }
        case MarkFirst::kCutInTheSecondFile: {
            // closed/first takes one write: the cut falls in the middle of closed/mine.
            const fcltest::ProgramRun cut = run(overwrite, "", "write:4", true);
            ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
            EXPECT_TRUE(fcltest::readFile(restored("closed/first")) == fcltest::readFile(source("closed/first")));
            EXPECT_FALSE(carriesMark(restored("closed/first"))) << "rewritten whole before the cut";
            break;
        }
        case MarkFirst::kFailed: {
            ASSERT_NO_FATAL_FAILURE(damageDataOf(source("closed/mine")));
            const fcltest::ProgramRun failed = run(overwrite, "");
            ASSERT_EQ(failed.status, 2) << failed.describe();
            EXPECT_NE(
                failed.err.find(mine() + ": left partly rewritten at its name by the job's failure: " + restoreAlone()),
                std::string::npos)
                << failed.err;
            // Mended: the backup is sound again.
            ASSERT_NO_FATAL_FAILURE(damageDataOf(source("closed/mine")));
            break;
        }
        case MarkFirst::kFirStopped: {
            const fcltest::ProgramRun stopped = throughFir(overwrite, SIGTERM, 0);
            ASSERT_EQ(stopped.status, 128 + SIGTERM) << stopped.describe();
            EXPECT_NE(stopped.err.find(mine() + ": left partly rewritten at its name by the stop"), std::string::npos)
                << stopped.err;
            break;
        }
        case MarkFirst::kFirKilled: {
            const fcltest::ProgramRun ended = throughFir(overwrite, 0, SIGKILL);
            EXPECT_NE(ended.status, 0) << ended.describe();
            // Whatever ended the job, its end names the file it left partly written, and how to restore it.
            EXPECT_NE(
                ended.err.find(mine() + ": left partly rewritten at its name by the job's failure: " + restoreAlone()),
                std::string::npos)
                << ended.err;
            EXPECT_NE(ended.out.find("partly written: 1"), std::string::npos) << ended.out;
            EXPECT_EQ(ended.out.find("not reached"), std::string::npos) << ended.out;
            break;
        }
    }
    ASSERT_EQ(inodeOf(mine()), inode_);
    if (restrictive) {
        // Its data all came: it is marked until its close took the mark off.
        ASSERT_TRUE(fcltest::readFile(mine()) == whole);
        ASSERT_EQ(carriesMark(mine()), c.first == MarkFirst::kKilledInTheClose && c.closeStep < 4);
    } else {
        ASSERT_LT(fcltest::readFile(mine()).size(), whole.size()) << "the first job ended in the middle of the file";
        ASSERT_TRUE(carriesMark(mine()));
    }

    // A later run makes the file whole, and the user edits it; or something is put in the way of the next run.
    const std::string oldRecord = beside("state/fcl-restore/") + wzfiles::kRewrittenInPlaceFile;
    std::unique_ptr<fcltest::LockedByChild> lockHolder;
    switch (c.since) {
        case Since::kNothing:
            break;
        case Since::kWholeByPath: {
            const fcltest::ProgramRun byPath = run(overwrite, "");
            ASSERT_EQ(byPath.status, 0) << byPath.describe();
            break;
        }
        case Since::kWholeByTheSameCommand: {
            const bool tree = c.first == MarkFirst::kCutWholeTree;
            const fcltest::ProgramRun same = run(overwrite, "", "", tree);
            // The user's whole-tree run fails the closed directory itself, root's.
            ASSERT_EQ(same.status, tree ? 1 : 0) << same.describe();
            break;
        }
        case Since::kFifoAtOldRecord:
            ASSERT_TRUE(makeDirectories(beside("state/fcl-restore")));
            ASSERT_TRUE(unlink(oldRecord.c_str()) == 0 || errno == ENOENT);
            ASSERT_EQ(mkfifo(oldRecord.c_str(), 0600), 0);
            giveTree(beside("state"), Identity::User);
            break;
        case Since::kOldRecordOfAnother: {
            // Its word that the file is whole would take the mark off: it is not taken.
            ASSERT_TRUE(makeDirectories(beside("state/fcl-restore")));
            ASSERT_TRUE(unlink(oldRecord.c_str()) == 0 || errno == ENOENT);
            giveTree(beside("state"), Identity::User);
            struct stat st;
            ASSERT_EQ(lstat(mine().c_str(), &st), 0);
            fcltest::writeFile(oldRecord, "1\twhole\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) +
                                              "\t-\t" + mine() + "\n");
            ASSERT_EQ(chown(oldRecord.c_str(), 4242, 4242), 0);
            break;
        }
        case Since::kLockHeld:
            // Another process: a lock of this one would go with the first descriptor of the file it closes.
            lockHolder.reset(new fcltest::LockedByChild(mine(), fcltest::LockedByChild::Kind::kReadRecord));
            break;
        case Since::kOtherFileEdited:
            ASSERT_TRUE(makeDirectories(restored("open")));
            fcltest::writeFile(restored("open/g"), kEdit);
            giveTree(restored("open"), Identity::User);
            break;
        case Since::kMarkedFileEdited:
            fcltest::writeFile(mine(), kEdit);
            break;
        case Since::kMarkedFileClosed:
            ASSERT_EQ(chmod(mine().c_str(), 0), 0);
            break;
        case Since::kMarkedFileCopied: {
            ASSERT_TRUE(makeDirectories(restored("open")));
            giveTree(restored("open"), Identity::User);
            const fcltest::ProgramRun copied =
                fcltest::runProgram(commandAs(Identity::User, {"cp", "-a", mine(), restored("open/g")}));
            ASSERT_EQ(copied.status, 0) << copied.describe();
            ASSERT_TRUE(carriesMark(restored("open/g"))) << "the mark travels with the copy";
            break;
        }
    }
    if (c.outcome == Outcome::kEditKept) {
        ASSERT_TRUE(fcltest::readFile(mine()) == whole);
        ASSERT_FALSE(carriesMark(mine()));
        fcltest::writeFile(mine(), kEdit);
    }
    const std::string before = fcltest::readFile(mine());

    fcltest::ProgramRun rerun;
    const auto started = std::chrono::steady_clock::now();
    switch (c.rerun) {
        case Rerun::kDefaultResults:
            rerun = run({}, "");
            break;
        case Rerun::kOverwrite:
            rerun = run(overwrite, "");
            break;
        case Rerun::kOtherResults:
            rerun = run({}, otherResults);
            break;
        case Rerun::kNamedResults:
            rerun = run({}, results());
            break;
        case Rerun::kCopiedMedia: {
            const std::string copy = beside("media-copy");
            ASSERT_EQ(fcltest::runProgram({"cp", "-a", media(), copy}).status, 0);
            rerun = fcltest::runProgram(hostCommand({}, "", copy, false), 300, environment());
            break;
        }
        case Rerun::kThroughFir:
            rerun = throughFir({}, 0, 0);
            break;
        case Rerun::kAnotherHome: {
            // Root's home, where the user may write nothing.
            const std::string home = beside("roots-home");
            ASSERT_TRUE(makeDirectories(home + "/.local/state/fcl-restore"));
            rerun = fcltest::runProgram(hostCommand({}, otherResults, media(), false), 300,
                                        {"HOME=" + home, "XDG_STATE_HOME="});
            break;
        }
        case Rerun::kAsRoot: {
            // Root makes names in the closed directory: its rules look at the user's file as at any.
            const fcltest::ScratchDir roots("roots-results");
            rerun = fcltest::runProgram(hostCommand({}, roots / "results", media(), false, Identity::Root), 300);
            break;
        }
        case Rerun::kPlainRootThenAdvised:
            ASSERT_NO_FATAL_FAILURE(plainRootThenAdvised(c, whole, &rerun));
            break;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    lockHolder.reset();

    // The runs of kPlainRootThenAdvised are judged as they run.
    if (c.rerun != Rerun::kPlainRootThenAdvised) {
        EXPECT_EQ(rerun.status, c.rerunStatus) << rerun.describe();
    }
    EXPECT_LT(took, std::chrono::seconds(60)) << "no run waits on what stands in its way";
    EXPECT_EQ(inodeOf(mine()), inode_);
    switch (c.outcome) {
        case Outcome::kKeptWithAdvice:
            EXPECT_TRUE(fcltest::readFile(mine()) == before) << "kept as it was";
            EXPECT_TRUE(carriesMark(mine()));
            expectKeptWithAdvice(rerun);
            break;
        case Outcome::kEditKept:
            EXPECT_EQ(fcltest::readFile(mine()), kEdit);
            EXPECT_EQ(rerun.err.find("partly"), std::string::npos) << rerun.err;
            break;
        case Outcome::kRestored:
            EXPECT_TRUE(fcltest::readFile(mine()) == whole);
            EXPECT_FALSE(carriesMark(mine()));
            break;
        case Outcome::kFinishedByTheAdvice:
        case Outcome::kEditKeptOnceUnmarked:
            break;
        case Outcome::kKeptLocked:
            EXPECT_TRUE(fcltest::readFile(mine()) == before) << "kept as it was";
            EXPECT_TRUE(carriesMark(mine()));
            EXPECT_NE(
                rerun.err.find(mine() + ": The item could not be restored. (it " + wzfiles::kLockedByAnotherProcess),
                std::string::npos)
                << rerun.err;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InPlaceMarks, ::testing::ValuesIn(kMarkCases),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.name; });

// Two jobs of the user rewrite the same file at once, from two backups of it: the one that opened it first keeps it
// to its close, and the other's item fails, naming the file and the other job. The file ends as one backup holds it.
TEST_F(UserFileInClosedDirectory, TwoJobsNeverRewriteTheFileAtOnce) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    prepare(4 * kPiece);
    const std::string first = fcltest::readFile(source("closed/mine"));
    // The second backup holds other bytes of the same size.
    const std::string secondMedia = beside("media-second");
    fcltest::writeFile(source("closed/mine"), std::string(first.size(), 'b'));
    // Packed where only root may write (fcl-pack refuses a media directory beneath the user's), then copied.
    const fcltest::ScratchDir packedBy("media-second");
    const fcltest::ProgramRun packed =
        fcltest::runTool("fcl-pack", {"--buffer", std::to_string(kPiece / 1024), source(), packedBy / "media"});
    ASSERT_EQ(packed.status, 0) << packed.describe();
    ASSERT_EQ(fcltest::runProgram({"cp", "-a", packedBy / "media", secondMedia}).status, 0);
    giveTree(secondMedia, Identity::User);

    JobHold hold(beside("hold"), "write:2");
    fcltest::StartedProgram held = fcltest::startProgram(command({"--overwrite"}), hold.environment(environment()));
    ASSERT_TRUE(hold.reached(held)) << fcltest::finishProgram(held).describe();
    std::vector<std::string> other{fcltest::toolPath("fcl-restore"),
                                   "--results",
                                   beside("results-second"),
                                   "--path",
                                   source("closed/mine"),
                                   "--overwrite",
                                   secondMedia,
                                   dest()};
    const fcltest::ProgramRun refused = fcltest::runProgram(commandAs(Identity::User, other), 300, environment());
    // A job that keeps existing files is told the same: the file is another job's now, not one an earlier job left.
    other.erase(std::find(other.begin(), other.end(), "--overwrite"));
    other[2] = beside("results-third");
    const fcltest::ProgramRun kept = fcltest::runProgram(commandAs(Identity::User, other), 300, environment());
    hold.release();
    const fcltest::ProgramRun finished = fcltest::finishProgram(held, 300);

    EXPECT_EQ(refused.status, 1) << refused.describe();
    EXPECT_NE(refused.err.find(mine() + ": The item could not be restored. (it is being rewritten at its name by "
                                        "another job"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(kept.status, 1) << kept.describe();
    EXPECT_NE(kept.err.find(mine() + ": The item could not be restored. (it " + wzfiles::kRewrittenByAnotherJob),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(kept.err.find("earlier job"), std::string::npos) << kept.err;
    EXPECT_EQ(finished.status, 0) << finished.describe();
    EXPECT_EQ(inodeOf(mine()), inode_);
    EXPECT_TRUE(fcltest::readFile(mine()) == first) << "the file is the first backup's, whole";
}

// The user's file with another name, in the closed directory: a rewrite at its name would change the other name's
// file too, so it is left as it was, and its item says why.
TEST_F(UserFileInClosedDirectory, AFileWithOtherNamesIsLeftAsItWas) {
    prepare(4 * kPiece);
    ASSERT_TRUE(makeDirectories(restored("open")));
    ASSERT_EQ(link(mine().c_str(), restored("open/second").c_str()), 0);
    giveTree(restored("open"), Identity::User);

    const fcltest::ProgramRun run = host({"--overwrite"});

    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_NE(run.err.find(mine() + ": The item could not be restored. (it " + wzfiles::kOtherNames + "2" +
                           wzfiles::kOtherNamesEnd + ")"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(fcltest::readFile(mine()), kUsersText);
    EXPECT_EQ(inodeOf(mine()), inode_);
    EXPECT_FALSE(carriesMark(mine()));
}

// Where the file cannot carry the mark (a file system without such attributes, a full one), the job never truncates
// it: the item fails with the reason, and the file is byte for byte as it was, unmarked.
class UnmarkableFile : public UserFileInClosedDirectory, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        UserFileInClosedDirectory::TearDown();
        if (mounted_) {
            umount2(restored("closed").c_str(), MNT_DETACH);
        }
    }
    bool mounted_ = false;
};

TEST_P(UnmarkableFile, IsLeftAsItWasAndItsItemFailsWithTheReason) {
    const std::string how = GetParam();
    std::vector<std::string> env = environment();
    std::string reason;
    if (how == "ramfs") {
        // A file system that keeps no extended attributes at all.
        ASSERT_TRUE(makeDirectories(restored("closed")));
        if (mount("fcl-ramfs", restored("closed").c_str(), "ramfs", 0, nullptr) != 0) {
            GTEST_SKIP() << "this machine cannot mount a ramfs: " << std::strerror(errno);
        }
        mounted_ = true;
        reason = std::strerror(EOPNOTSUPP);
    } else {
        if (!fcltest::withoutTestSwitches().empty()) {
            GTEST_SKIP() << fcltest::withoutTestSwitches();
        }
        env.push_back("FCL_TEST_MARK_REFUSED=" + std::to_string(ENOSPC));
        reason = std::strerror(ENOSPC);
    }
    prepare(4 * kPiece);
    if (mounted_ && lsetxattr(mine().c_str(), "user.probe", "1", 1, 0) == 0) {
        GTEST_SKIP() << "ramfs keeps attributes here";
    }
    struct stat before;
    ASSERT_EQ(lstat(mine().c_str(), &before), 0);

    const fcltest::ProgramRun run = fcltest::runProgram(command({"--overwrite"}), 300, env);

    EXPECT_EQ(run.status, 1) << run.describe();
    EXPECT_NE(run.err.find(mine() + ": The item could not be restored. (it " + wzfiles::kMarkRefused + " (" + reason),
              std::string::npos)
        << run.err;
    struct stat after;
    ASSERT_EQ(lstat(mine().c_str(), &after), 0);
    EXPECT_TRUE(fcltest::readFile(mine()) == kUsersText) << "byte for byte as it was";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(carriesMark(mine()));
    EXPECT_EQ(run.err.find("left partly rewritten"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Where, UnmarkableFile, ::testing::Values("ramfs", "full"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A backup's own attribute of the mark's name is never taken for the mark: fcl-pack leaves it out, and the restored
// file carries none, whatever the later runs do.
class MarkOfABackup : public EndToEnd {};

TEST_F(MarkOfABackup, IsNeverPackedNorRestored) {
    build({file("marked", 10).xattr(wzfiles::kRewriteMark, "job 1").xattr("user.own", "kept")});
    if (lgetxattr(source("marked").c_str(), wzfiles::kRewriteMark, nullptr, 0) < 0) {
        GTEST_SKIP() << "the scratch file system keeps no user attributes";
    }
    pack();
    for (const std::string& name : fcltest::entryNames(media())) {
        EXPECT_EQ(fcltest::readFile(media() + "/" + name).find(wzfiles::kRewriteMark), std::string::npos) << name;
    }
    const fcltest::ProgramRun run = restore();
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_LT(lgetxattr(restored("marked").c_str(), wzfiles::kRewriteMark, nullptr, 0), 0);
    char value[8];
    EXPECT_EQ(lgetxattr(restored("marked").c_str(), "user.own", value, sizeof value), 4);
}

// A record of temporary names that another user put in root's own results directory is not root's word: nothing it
// names is removed, and the log says why.
TEST_F(UserFileInClosedDirectory, ARecordAnotherUserWroteIsNotActedOn) {
    build({dir("d"), file("d/f", 10)});
    pack();
    ASSERT_TRUE(makeDirectories(restored("d")));
    const std::string roots = restored("d/" + wzfiles::temporaryName(7, 1));
    fcltest::writeFile(roots, "root's own");
    ASSERT_TRUE(makeDirectories(results()));
    const std::string record = results() + "/" + wzfiles::kTemporaryNamesFile;
    struct stat st;
    ASSERT_EQ(stat(restored("d").c_str(), &st), 0);
    fcltest::writeFile(
        record, "7\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) + "\t" + restored("d") + "\n");
    ASSERT_EQ(chown(record.c_str(), uidOf(Identity::User), gidOf(Identity::User)), 0);

    const fcltest::ProgramRun run = fcltest::runProgram(
        {fcltest::toolPath("fcl-restore"), "--results", results(), media(), dest()}, 300, environment());

    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(fcltest::readFile(roots), "root's own");
    EXPECT_NE(fcltest::readFile(results() + "/fclrestore.log")
                  .find("Not acted on: " + record + " (written by user " + std::to_string(uidOf(Identity::User))),
              std::string::npos);
}

}  // namespace
}  // namespace e2e
