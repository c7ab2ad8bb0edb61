// What a restore does to a file that stands at an item's name, where writing the item under no name and naming it at
// the end could differ from rewriting the file: a running program is never replaced under it, and a user's own file in
// a directory that takes no new name from the user is rewritten in place, also by the run that follows a cut.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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
// it. Its item rewrites it in place, and a run after a cut in the middle of it restores it again.
class UserFileInClosedDirectory : public EndToEnd {
protected:
    void SetUp() override {
        const std::string why = cannotRunAs(Identity::User);
        if (!why.empty() || !fcltest::isRoot()) {
            GTEST_SKIP() << (why.empty() ? "the closed directory is root's: the test needs root" : why);
        }
        build({dir("closed"), file("closed/mine", 4 * 1024 * 1024)});
        pack({"--buffer", "64"});
        ASSERT_TRUE(makeDirectories(restored("closed")));
        fcltest::writeFile(restored("closed/mine"), "the user's own text");
        giveTree(beside(""), Identity::User);
        ASSERT_EQ(chown(restored("closed").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(restored("closed").c_str(), 0555), 0);
        inode_ = inodeOf(restored("closed/mine"));
    }

    void TearDown() override {
        if (!restored().empty()) {
            chmod(restored("closed").c_str(), 0755);
        }
    }

    fcltest::ProgramRun host(std::vector<std::string> options, const std::string& killAt = "") const {
        std::vector<std::string> argv{fcltest::toolPath("fcl-restore"), "--results", results(), "--path",
                                      source("closed/mine")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(media());
        argv.push_back(dest());
        std::vector<std::string> env{"XDG_STATE_HOME=" + beside("state")};
        if (!killAt.empty()) {
            env.push_back("FCL_TEST_KILL_AT=" + killAt);
        }
        return fcltest::runProgram(commandAs(Identity::User, argv), 300, env);
    }

    ino_t inode_ = 0;
};

TEST_F(UserFileInClosedDirectory, IsRewrittenInPlace) {
    const fcltest::ProgramRun run = host({"--overwrite"});
    EXPECT_EQ(run.status, 0) << run.describe();
    EXPECT_EQ(inodeOf(restored("closed/mine")), inode_);
    EXPECT_TRUE(fcltest::readFile(restored("closed/mine")) == fcltest::readFile(source("closed/mine")));
}

TEST_F(UserFileInClosedDirectory, IsRestoredAgainAfterACutInTheMiddleOfIt) {
    if (!fcltest::withoutTestSwitches().empty()) {
        GTEST_SKIP() << fcltest::withoutTestSwitches();
    }
    const fcltest::ProgramRun cut = host({"--overwrite"}, "write:20");
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.describe();
    ASSERT_FALSE(fcltest::readFile(restored("closed/mine")) == fcltest::readFile(source("closed/mine")));

    // A plain run keeps existing files: this one was the cut job's, partly written, and is restored again.
    const fcltest::ProgramRun again = host({});
    EXPECT_EQ(again.status, 0) << again.describe();
    EXPECT_EQ(inodeOf(restored("closed/mine")), inode_);
    EXPECT_TRUE(fcltest::readFile(restored("closed/mine")) == fcltest::readFile(source("closed/mine")));

    // Whole now, it is kept as any existing file.
    const fcltest::ProgramRun third = host({});
    EXPECT_EQ(third.status, 0) << third.describe();
    EXPECT_NE(third.out.find("skipped:"), std::string::npos) << third.out;
}

}  // namespace
}  // namespace e2e
