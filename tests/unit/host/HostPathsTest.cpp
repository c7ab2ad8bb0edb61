// Where the host's paths really lie: the results directory must never land inside the destination, whatever links
// and ".." say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/HostPaths.h"

namespace {

using fclhost::isWithin;
using fclhost::resolvedPath;

// Builds dest/sub and other/ beside it, with four links in other/: an absolute one into dest/sub,
// a relative ../dest, one to a missing dest/not-yet, and one named loop that points at itself.
class HostPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // root_ is resolved first, so the expected values take the same form resolvedPath returns
        // even when the scratch path itself passes through a link.
        root_ = resolvedPath(scratch_.path());
        ASSERT_EQ(mkdir((root_ + "/dest").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/dest/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/other").c_str(), 0755), 0);
        ASSERT_EQ(symlink((root_ + "/dest/sub").c_str(), (root_ + "/other/into-dest").c_str()), 0);
        // A relative link target is read from the link's own directory, so this one reaches
        // root_/dest.
        ASSERT_EQ(symlink("../dest", (root_ + "/other/relative-into-dest").c_str()), 0);
        ASSERT_EQ(symlink((root_ + "/dest/not-yet").c_str(), (root_ + "/other/dangling").c_str()), 0);
        ASSERT_EQ(symlink("loop", (root_ + "/other/loop").c_str()), 0);
    }

    fcltest::ScratchDir scratch_{"hostpaths"};
    std::string root_;
};

// Per the cases below: a missing tail is kept as written after the resolved part that exists; a
// dangling link is still followed to its target; a self-loop is returned unchanged; ".." at the
// root stays at the root; and the empty path stays empty.
TEST_F(HostPaths, ResolvesLinksDotsAndTheMissingRest) {
    EXPECT_EQ(resolvedPath(root_ + "/other/into-dest/new/deeper"), root_ + "/dest/sub/new/deeper");
    EXPECT_EQ(resolvedPath(root_ + "/other/relative-into-dest/./x"), root_ + "/dest/x");
    EXPECT_EQ(resolvedPath(root_ + "//other/../dest/sub/"), root_ + "/dest/sub");
    // The ".." cancels "missing" even though no such directory exists, so the result is plain
    // root_/dest.
    EXPECT_EQ(resolvedPath(root_ + "/missing/../dest"), root_ + "/dest");
    EXPECT_EQ(resolvedPath(root_ + "/other/dangling/x"), root_ + "/dest/not-yet/x");
    EXPECT_EQ(resolvedPath(root_ + "/other/loop/x"), root_ + "/other/loop/x")
        << "a loop ends; the path is refused later";
    EXPECT_EQ(resolvedPath("/"), "/");
    EXPECT_EQ(resolvedPath("/.."), "/");
    EXPECT_EQ(resolvedPath(""), "");
}

// The working directory is restored before the check, because it is shared by the whole process
// and later tests would otherwise run from root_/other.
TEST_F(HostPaths, ARelativePathStartsAtTheWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((root_ + "/other").c_str()), 0);
    std::string resolved = resolvedPath("into-dest/r");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(resolved, root_ + "/dest/sub/r");
}

struct Within {
    const char* inner;
    const char* outer;
    bool within;
};

// Paths are compared component by component after resolving: "/dest-results" is not within
// "/dest", though it starts with the same text, while links, dangling ones included, are judged by
// where they lead.
TEST_F(HostPaths, WithinComparesWholeComponentsOfResolvedPaths) {
    const Within cases[] = {
        {"/dest", "/dest", true},
        {"/dest/sub/x", "/dest", true},
        {"/dest-results", "/dest", false},
        {"/other/into-dest/results", "/dest", true},
        {"/other/relative-into-dest", "/dest", true},
        {"/other/results", "/dest", false},
        {"/dest/../other/results", "/dest", false},
        {"/dest/sub/../../dest/r", "/dest", true},
        {"/dest", "/dest/sub", false},
        {"/other/into-dest", "/dest/sub", true},
        {"/other/dangling/results", "/dest", true},
    };
    for (const Within& c : cases) {
        EXPECT_EQ(isWithin(root_ + c.inner, root_ + c.outer), c.within) << c.inner << " in " << c.outer;
    }
    // Every absolute path is within the root.
    EXPECT_TRUE(isWithin(root_ + "/anything", "/"));
}

// keep copies the saved value, because the pointer getenv returned may no longer hold it after
// setenv. The variable is put back as it was, since the environment is shared by the process.
TEST(HostStateDirectory, FollowsXdgStateHomeOnlyWhenAbsolute) {
    const char* saved = getenv("XDG_STATE_HOME");
    std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_STATE_HOME", "/var/tmp/state-here", 1);
    EXPECT_EQ(fclhost::stateDirectory(), "/var/tmp/state-here");
    setenv("XDG_STATE_HOME", "relative/state", 1);
    std::string fallback = fclhost::stateDirectory();
    // 13 is the length of "/.local/state": a relative XDG_STATE_HOME is ignored, and the fallback
    // is an absolute path ending there.
    EXPECT_EQ(fallback.substr(fallback.size() - 13), "/.local/state");
    EXPECT_EQ(fallback[0], '/');
    if (saved != nullptr) {
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

// Where none can be made, the reason says how to name one.
TEST(HostStateDirectory, EachJobGetsANewResultsDirectory) {
    fcltest::ScratchDir state("hoststate");
    const char* saved = getenv("XDG_STATE_HOME");
    std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    std::string first, second, why;
    ASSERT_TRUE(fclhost::makeDefaultResultsDirectory(&first, &why)) << why;
    // Two calls in a row must give two different directories, checked below once the environment
    // is restored.
    ASSERT_TRUE(fclhost::makeDefaultResultsDirectory(&second, &why)) << why;
    fcltest::writeFile(state / "a file", "");
    setenv("XDG_STATE_HOME", (state / "a file").c_str(), 1);
    std::string none;
    EXPECT_FALSE(fclhost::makeDefaultResultsDirectory(&none, &why));
    EXPECT_NE(why.find("cannot create " + (state / "a file") +
                       "/fcl-restore: Not a directory (name a results "
                       "directory with --results DIR, or set XDG_STATE_HOME)"),
              std::string::npos)
        << why;
    // Restored before the remaining checks, so a failed expectation below cannot leave the
    // variable pointing into this scratch directory.
    if (saved != nullptr) {
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
    EXPECT_NE(first, second);
    const std::string prefix = state.path() + "/fcl-restore/job-";
    EXPECT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
    struct stat st;
    ASSERT_EQ(stat(second.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// findResultsFile looks for restore.results inside a folder named after the job id below the
// results directory, and returns "" when there is none.
TEST(HostResultsFile, IsFoundByTheJobsFolderOnly) {
    fcltest::ScratchDir results("hostresults");
    EXPECT_EQ(fclhost::findResultsFile(results.path(), 77), "");
    ASSERT_EQ(mkdir((results / "2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((results / "2/76").c_str(), 0755), 0);
    fcltest::writeFile(results / "2/76/restore.results", "another job\n");
    // A results file in the folder of job 76 is not job 77's.
    EXPECT_EQ(fclhost::findResultsFile(results.path(), 77), "");
    ASSERT_EQ(mkdir((results / "2/77").c_str(), 0755), 0);
    EXPECT_EQ(fclhost::findResultsFile(results.path(), 77), "") << "a folder without the file is no results file";
    fcltest::writeFile(results / "2/77/restore.results", "BeginIndexedRestore pid:1\n");
    EXPECT_EQ(fclhost::findResultsFile(results.path(), 77), results / "2/77/restore.results");
    // Each directory is asked for the job's folder before its subdirectories are walked: what lies in the folders of
    // earlier jobs is never reached first.
    for (const char* dir : {"2/76/copy", "2/76/copy/77"}) {
        ASSERT_EQ(mkdir((results / dir).c_str(), 0755), 0);
    }
    fcltest::writeFile(results / "2/76/copy/77/restore.results", "a copy\n");
    // A second 77/restore.results now sits deeper, under job 76's folder, yet the answer stays
    // 2/77.
    EXPECT_EQ(fclhost::findResultsFile(results.path(), 77), results / "2/77/restore.results");
}

}  // namespace
