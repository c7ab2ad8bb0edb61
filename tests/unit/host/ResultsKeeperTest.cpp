// The default results directories: only the latest are kept, never one another host holds, and nothing outside
// them is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/ResultsKeeper.h"

namespace {

// lstat counts a symlink as existing without following it.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Each job holds a log file, so removing a job means removing its contents as well.
void makeJob(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    fcltest::writeFile(path + "/fclrestore.log", "log\n");
}

// Makes `path` look last written `age` seconds ago.
void age(const std::string& path, int age) {
    // Sets both access and modification times; AT_SYMLINK_NOFOLLOW ages a link itself rather than
    // its target.
    const timespec when[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
}

// Ages run 400, 300, 200, 100 and 0 seconds, oldest first. Keeping 2 leaves the two newest; of the
// rest the locked one is passed over, so only the other two go, newest first.
TEST(ResultsKeeper, KeepsTheLatestAndWhatAnotherHostHoldsAndFollowsNoLink) {
    fcltest::ScratchDir scratch("keeper");
    const std::string base = scratch / "fcl-restore";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    fcltest::writeFile(scratch / "outside", "keep me");
    const char* const jobs[] = {"job-20260101-000000-aaaaaa", "job-20260101-000001-bbbbbb",
                                "job-20260101-000002-cccccc", "job-20260101-000003-dddddd",
                                "job-20260101-000004-eeeeee"};
    for (const char* job : jobs) {
        makeJob(base + "/" + job);
    }
    ASSERT_EQ(mkdir((base + "/not-a-job").c_str(), 0700), 0);
    // A link in an old job's directory is removed, not followed.
    ASSERT_EQ(symlink((scratch / "outside").c_str(), (base + "/job-20260101-000000-aaaaaa/link").c_str()), 0);
    // Another process holds the second oldest.
    fcltest::writeFile(base + "/job-20260101-000001-bbbbbb/host.lock", "");
    for (int i = 0; i < 5; ++i) {
        age(base + "/" + jobs[i], 400 - 100 * i);
    }
    // The child takes an exclusive flock on the lock file and pauses until it is killed.
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open((base + "/job-20260101-000001-bbbbbb/host.lock").c_str(), O_RDONLY);
        flock(fd, LOCK_EX);
        pause();
        _exit(0);
    }
    // Wait until the lock is held.
    for (int i = 0; i < 500; ++i) {
        int fd = open((base + "/job-20260101-000001-bbbbbb/host.lock").c_str(), O_RDONLY);
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        if (held) {
            break;
        }
        usleep(10000);
    }

    std::vector<std::string> removed = fclhost::pruneResultsDirectories(base, 2);
    // Killing the holder releases its lock, and waitpid reaps it.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    EXPECT_EQ(removed,
              (std::vector<std::string>{base + "/job-20260101-000002-cccccc", base + "/job-20260101-000000-aaaaaa"}));
    EXPECT_TRUE(exists(base + "/job-20260101-000004-eeeeee"));
    EXPECT_TRUE(exists(base + "/job-20260101-000003-dddddd"));
    EXPECT_TRUE(exists(base + "/job-20260101-000001-bbbbbb")) << "held by another host";
    EXPECT_TRUE(exists(base + "/not-a-job"));
    // The outside file is unchanged, so the link inside the removed job was deleted, not followed.
    EXPECT_EQ(fcltest::readFile(scratch / "outside"), "keep me");
}

TEST(ResultsKeeper, TwoHostsCannotHoldOneResultsDirectory) {
    fcltest::ScratchDir scratch("keeper");
    std::string why;
    EXPECT_FALSE(fclhost::resultsDirectoryHeld(scratch.path())) << "no host has held it yet";
    // This process holds the directory; the forked child must see it held, fail to hold it and get
    // a reason naming the other fcl-restore.
    ASSERT_TRUE(fclhost::holdResultsDirectory(scratch.path(), &why)) << why;
    pid_t other = fork();
    if (other == 0) {
        std::string reason;
        _exit(fclhost::resultsDirectoryHeld(scratch.path()) &&
                      !fclhost::holdResultsDirectory(scratch.path(), &reason) &&
                      reason.find("another fcl-restore is using") != std::string::npos
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A default results directory bears its job name only once its host holds it: a prune in another process, with room
// for none, passes it over; its host then holds it as its own, and a second host cannot.
TEST(ResultsKeeper, ADirectoryMadeForAJobIsHeldBeforeItBearsItsName) {
    fcltest::ScratchDir scratch("keeper");
    const std::string base = scratch / "fcl-restore";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    std::string made;
    // The directory is created as job-<stamp>-<suffix>, and it is the only entry in base
    // afterward, so no other name is left behind.
    ASSERT_TRUE(fclhost::makeLockedResultsDirectory(base, "20260101-000000", &made));
    EXPECT_EQ(made.rfind(base + "/job-20260101-000000-", 0), 0u) << made;
    EXPECT_EQ(fcltest::entryNames(base), std::vector<std::string>{made.substr(base.size() + 1)});
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    // The job directory has exactly mode 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    pid_t other = fork();
    if (other == 0) {
        std::string reason;
        // In another process the new directory already counts as held, a prune with room for none
        // removes nothing, and holding it there fails.
        _exit(fclhost::resultsDirectoryHeld(made) && fclhost::pruneResultsDirectories(base, 0).empty() &&
                      !fclhost::holdResultsDirectory(made, &reason)
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(exists(made));
    std::string why;
    // The process that made the directory can hold it as its own.
    EXPECT_TRUE(fclhost::holdResultsDirectory(made, &why)) << why;
}

}  // namespace
