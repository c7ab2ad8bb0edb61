// The directories the platform names live under the results directory unless the settings name them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/unit/platform/PlatformFixture.h"

namespace {

class SettingsPaths : public fcltest::PlatformFixture {
protected:
    // Fixing the umask at 022 for each test makes the 0755 modes expected below independent of the
    // runner's mask; the old mask is kept so the destructor can put it back.
    SettingsPaths() : oldMask_(umask(022)) {}
    ~SettingsPaths() override { umask(oldMask_); }

    static mode_t modeOf(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? (st.st_mode & 07777) : 0;
    }

    mode_t oldMask_;
};

TEST_F(SettingsPaths, NamedDirectoriesAreCreatedUnderTheResultsDirectoryOnFirstUse) {
    // The expectations assume the results directory is scratch_/results; the log directory is that
    // directory itself, not a child of it.
    std::string results = scratch_ / "results";
    struct Named {
        std::string path;
        std::string expected;
    } named[] = {
        {wzplatform::agentDirectory(), results + "/agent"},
        {wzplatform::installationDirectory(), results + "/install"},
        {wzplatform::jobResultsDirectory(), results + "/jobresults"},
        {wzplatform::temporaryDirectory(), results + "/tmp"},
        {wzplatform::logDirectory(), results},
    };
    for (const Named& n : named) {
        EXPECT_EQ(n.path, n.expected);
        // Each call must have made its directory with mode 0755 and also returned its path.
        EXPECT_EQ(modeOf(n.path), 0755u) << n.path;
    }
}

TEST_F(SettingsPaths, SettingsNameInstallationTemporaryAndLogDirectories) {
    writeSettings("[Base]\ndBASEHOME = " + (scratch_ / "home/agent") + "\ndNEBRINTEMPDIR = " + (scratch_ / "t") +
                  "\n[EventManager]\ndEVLOGDIR = " + (scratch_ / "logs") + "\n");
    EXPECT_EQ(wzplatform::installationDirectory(), scratch_ / "home/agent");
    EXPECT_EQ(wzplatform::temporaryDirectory(), scratch_ / "t");
    EXPECT_EQ(wzplatform::logDirectory(), scratch_ / "logs");
    EXPECT_EQ(modeOf(scratch_ / "home/agent"), 0755u);
}

TEST_F(SettingsPaths, RemovedDirectoryIsMadeAgainAndAFileInTheWayIsReported) {
    std::string agent = wzplatform::agentDirectory();
    // Removing the directory after the first call shows that each call checks the directory again
    // rather than trusting an earlier creation.
    fcltest::removeTree(agent);
    EXPECT_EQ(modeOf(wzplatform::agentDirectory()), 0755u);
    fcltest::removeTree(agent);
    // A regular file now stands at the path, so creation fails; the call still returns the path
    // and only logs the failure.
    fcltest::writeFile(agent, "not a directory");
    wzlog::ScopedCapture capture;
    EXPECT_EQ(wzplatform::agentDirectory(), agent);
    EXPECT_TRUE(capture->contains("Cannot create directory"));
}

// Below the results directory nothing is made, entered or opened through a link planted there: the call fails with
// ELOOP, the journal says it cannot append, and what the links point at stays as it was.
TEST_F(SettingsPaths, NothingBelowTheResultsDirectoryGoesThroughALink) {
    const std::string results = wzplatform::resultsDirectory();
    const std::string outside = scratch_ / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    fcltest::writeFile(outside + "/victim", "kept\n");
    // Links are planted at two depths: agent directly below the results directory, and 77 inside
    // the real directory 2.
    ASSERT_EQ(symlink(outside.c_str(), (results + "/agent").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (results + "/journal.log").c_str()), 0);
    ASSERT_EQ(mkdir((results + "/2").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (results + "/2/77").c_str()), 0);

    for (const std::string& below : {results + "/agent/RestoreRestart/2", results + "/2/77/made"}) {
        // errno is cleared so that a stale ELOOP from an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_FALSE(wzplatform::makeDirectories(below)) << below;
        EXPECT_EQ(errno, ELOOP) << below;
    }
    for (const std::string& file : {results + "/agent/victim", results + "/journal.log", results + "/2/77/victim"}) {
        errno = 0;
        EXPECT_EQ(wzplatform::openFile(file, O_WRONLY | O_APPEND | O_CREAT), -1) << file;
        EXPECT_EQ(errno, ELOOP) << file;
    }
    wzlog::ScopedCapture capture;
    wzplatform::journal("test", "a line");
    EXPECT_TRUE(capture->contains("Cannot append to the job journal"));
    EXPECT_EQ(fcltest::readFile(outside + "/victim"), "kept\n");
    // A result of 0 shows that no directory was made at the link's target outside.
    EXPECT_EQ(modeOf(outside + "/RestoreRestart"), 0u);
    EXPECT_EQ(modeOf(outside + "/made"), 0u);

    // A real directory on the way is entered and a file opened in it as ever.
    const int fd = wzplatform::openFile(results + "/2/file", O_WRONLY | O_CREAT);
    EXPECT_GE(fd, 0) << strerror(errno);
    close(fd);
}

// Directories made on demand take the mode and owner asked for and are listed, parents first, below the results
// directory and elsewhere alike; those already there are neither changed nor listed.
TEST_F(SettingsPaths, MadeDirectoriesTakeTheModeAndOwnerAskedFor) {
    // Only root can give new directories other owners; otherwise they are expected to carry the
    // effective user and group.
    const bool root = fcltest::isRoot();
    for (const std::string& top : {wzplatform::resultsDirectory() + "/agent", scratch_ / "elsewhere"}) {
        SCOPED_TRACE(top);
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        std::vector<std::string> made;
        wzplatform::NewDirectories how;
        how.mode = 0700;
        if (root) {
            how.uid = 4321;
            how.gid = 4322;
        }
        how.made = &made;
        ASSERT_TRUE(wzplatform::makeDirectories(top + "/a/b", how));
        // Only directories this call created are listed, parents before children; top existed
        // already and is absent.
        EXPECT_EQ(made, (std::vector<std::string>{top + "/a", top + "/a/b"}));
        for (const std::string& path : made) {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
            EXPECT_EQ(st.st_uid, root ? 4321u : geteuid()) << path;
            EXPECT_EQ(st.st_gid, root ? 4322u : getegid()) << path;
        }
        // The existing top keeps 0755 rather than taking the requested 0700.
        EXPECT_EQ(modeOf(top), 0755u);
        made.clear();
        ASSERT_TRUE(wzplatform::makeDirectories(top + "/a/b", how));
        // Both levels exist now, so the repeat call succeeds but lists nothing.
        EXPECT_TRUE(made.empty());
    }
}

TEST(SettingsPathsDefault, UnsetResultsDirectoryIsANewDirectoryUnderTmpdir) {
    fcltest::ScratchDir tmp("fcltmpdir");
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // Clearing the setting makes the next resultsDirectory call pick a default under TMPDIR.
    wzplatform::setResultsDirectory("");
    std::string results = wzplatform::resultsDirectory();
    // TMPDIR is restored before any check, so later tests see the value they started with.
    if (old) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    // rfind with position 0 tests for a prefix; for example, tmp/fclresults.abc passes.
    EXPECT_EQ(results.rfind(tmp.path() + "/fclresults.", 0), 0u) << results;
    struct stat st;
    EXPECT_EQ(stat(results.c_str(), &st), 0);
    // A second call returns the same path, so the default is chosen once, not made again on each
    // call.
    EXPECT_EQ(wzplatform::resultsDirectory(), results);
    // Clearing the setting again keeps this directory from leaking into later tests.
    wzplatform::setResultsDirectory("");
}

}  // namespace
