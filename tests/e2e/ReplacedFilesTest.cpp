// What a restore does to a file that stands at an item's name, where writing the item under no name and naming it at
// the end could differ from rewriting the file: a running program is never replaced under it, and a user's own file in
// a directory that takes no new name from the user is rewritten in place, also by the run that follows a cut.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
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

// A program running from the file at an item's name: the item fails as a busy text file, and the program's file stays
// the very file it was.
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
    const fcltest::RunningProgram running(prog);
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
