// The list file of a PostgreSQL log restore, written from the names the job collected: whole or not at all, and
// never through what stands at its name.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/settings/PlatformPaths.h"
#include "tests/common/Concurrency.h"
#include "tests/common/ToolRunner.h"
#include "tests/unit/options/ServiceFixture.h"

namespace {

class PostgresLogList : public fcltest::ServiceFixture {
protected:
    // The path is fixed to job 90 under the job results directory, and the list file is named
    // postgresLog_ followed by the same number.
    std::string listDir() const { return wzplatform::jobResultsDirectory() + "/WZ_JobResults/2/0/90"; }
    std::string list() const { return listDir() + "/postgresLog_90"; }
};

TEST_F(PostgresLogList, EachNameIsOneLineAndANameWithALineBreakIsLeftOut) {
    ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", listDir()}).status, 0);
    fcltest::writeFile(list(), "left over from before\n");
    unix_._restoredLogFiles = {"/pg/wal/1", "/pg/wal/two\nlines", "/pg/wal/3\r", "/pg/wal/4"};
    wzlog::ScopedCapture log;
    // Returns 0. Each kept name is written with a trailing newline, and the earlier contents are
    // replaced rather than appended to.
    EXPECT_EQ(unix_.copyLogFilesList(90), 0);
    EXPECT_EQ(fcltest::readFile(list()), "/pg/wal/1\n/pg/wal/4\n");
    // A name holding \n or \r is logged with the break escaped and left out, so the list has one
    // line per kept name.
    EXPECT_TRUE(log->contains("Restored log file [/pg/wal/two\\nlines] has a line break in its name"));
    EXPECT_TRUE(log->contains("Restored log file [/pg/wal/3\\r] has a line break in its name"));
    EXPECT_TRUE(log->contains("Opening [" + list() + "] to write name of files restored"));
    // The job's list is kept.
    EXPECT_EQ(unix_._restoredLogFiles.size(), 4u);
}

// Job 91's directory is never created, so the open fails with errno 2 and the call returns -1.
TEST_F(PostgresLogList, AListThatCannotBeOpenedIsAFailure) {
    unix_._restoredLogFiles = {"/pg/wal/1"};
    wzlog::ScopedCapture log;
    EXPECT_EQ(unix_.copyLogFilesList(91), -1);
    EXPECT_TRUE(log->contains("Failed to open file [" + wzplatform::jobResultsDirectory() +
                              "/WZ_JobResults/2/0/91/postgresLog_91] for write. Error:2"));
}

TEST_F(PostgresLogList, AListCutShortByAFullDiskIsAFailure) {
    ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", listDir()}).status, 0);
    fcltest::writeFile(list(), "the list of an earlier run\n");
    unix_._restoredLogFiles = {"/pg/wal/000000010000000000000001", "/pg/wal/000000010000000000000002"};
    // stdio buffers are flushed before the fork so that output still buffered is not written again
    // by the child.
    fflush(nullptr);
    // A file-size limit plays the full disk in a child of its own: the write takes only the first bytes.
    const pid_t child = fork();
    if (child == 0) {
        // With SIGXFSZ ignored, passing the limit makes the write fail with errno 27 instead of
        // killing the child.
        signal(SIGXFSZ, SIG_IGN);
        // An 8-byte limit is shorter than the first name alone, so the write stops part way
        // through.
        const struct rlimit limit = {8, 8};
        wzlog::ScopedCapture log;
        const bool failed = setrlimit(RLIMIT_FSIZE, &limit) == 0 && unix_.copyLogFilesList(90) == -1 &&
                            log->contains("Failed to write file [" + list() + "]. Error:27");
        // _exit hands the result back as the exit status without running the test framework's
        // teardown in the child.
        _exit(failed ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The list of before stays whole, and no part of the new one is left beside it.
    EXPECT_EQ(fcltest::readFile(list()), "the list of an earlier run\n");
    // Only the list's own name is left, so no partly written file remains in the directory.
    EXPECT_EQ(fcltest::entryNames(listDir()), std::vector<std::string>{"postgresLog_90"});
}

// What stands at the list's name before the job writes it.
enum class AtListName { kLinkToOutsideFile, kDanglingLink, kFifo, kHardLinkToOutsideFile, kSocket, kDirectory };

struct ListCase {
    const char* name;
    AtListName planted;
};

class PostgresLogListName : public PostgresLogList, public ::testing::WithParamInterface<ListCase> {};

TEST_P(PostgresLogListName, IsReplacedNeverWrittenThroughNorWaitedOn) {
    ASSERT_EQ(fcltest::runProgram({"mkdir", "-p", listDir()}).status, 0);
    const std::string outside = scratch_ / "outside.txt";
    const std::string missing = scratch_ / "made-by-the-job";
    fcltest::writeFile(outside, "the user's own file");
    switch (GetParam().planted) {
        case AtListName::kLinkToOutsideFile:
            ASSERT_EQ(symlink(outside.c_str(), list().c_str()), 0);
            // Another user's link, where that user may write.
            ASSERT_EQ(lchown(list().c_str(), 4321, 4321), fcltest::isRoot() ? 0 : -1);
            break;
        case AtListName::kDanglingLink:
            ASSERT_EQ(symlink(missing.c_str(), list().c_str()), 0);
            break;
        case AtListName::kFifo:
            // Opening a fifo for writing blocks until a reader appears, which the time limit below
            // would catch.
            ASSERT_EQ(mkfifo(list().c_str(), 0644), 0);
            break;
        case AtListName::kHardLinkToOutsideFile:
            ASSERT_EQ(link(outside.c_str(), list().c_str()), 0);
            break;
        case AtListName::kSocket:
            ASSERT_EQ(mknod(list().c_str(), S_IFSOCK | 0644, 0), 0);
            break;
        case AtListName::kDirectory:
            ASSERT_EQ(mkdir(list().c_str(), 0755), 0);
            break;
    }
    unix_._restoredLogFiles = {"/pg/wal/1", "/pg/wal/2"};
    wzlog::ScopedCapture log;
    int written = 1;
    // The call has 10 seconds; if it takes longer, the check fails with the given message.
    fcltest::finishesWithin(std::chrono::seconds(10), "the list waited at its name",
                            [&] { written = unix_.copyLogFilesList(90); });
    struct stat st;
    // lstat looks at the name itself, so a link left in place would show up here and would not be
    // followed.
    ASSERT_EQ(lstat(list().c_str(), &st), 0);
    if (GetParam().planted == AtListName::kDirectory) {
        // A directory is never removed for the list: the list fails, with its reason.
        EXPECT_EQ(written, -1);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Errno 21 is EISDIR: the write fails on the directory.
        EXPECT_TRUE(log->contains("Failed to write file [" + list() + "]. Error:21"));
    } else {
        EXPECT_EQ(written, 0);
        // A single link shows that a new regular file took the name, rather than the planted hard
        // link being written through.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << std::oct << st.st_mode << " " << st.st_nlink;
        EXPECT_EQ(fcltest::readFile(list()), "/pg/wal/1\n/pg/wal/2\n");
    }
    EXPECT_EQ(fcltest::readFile(outside), "the user's own file");
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "made through the dangling link";
    EXPECT_EQ(fcltest::entryNames(listDir()), std::vector<std::string>{"postgresLog_90"});
}

// The lambda turns each case's name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Planted, PostgresLogListName,
                         ::testing::Values(ListCase{"AnotherUsersLinkToAFileOutside", AtListName::kLinkToOutsideFile},
                                           ListCase{"DanglingLink", AtListName::kDanglingLink},
                                           ListCase{"Fifo", AtListName::kFifo},
                                           ListCase{"HardLinkToAFileOutside", AtListName::kHardLinkToOutsideFile},
                                           ListCase{"Socket", AtListName::kSocket},
                                           ListCase{"Directory", AtListName::kDirectory}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

}  // namespace
