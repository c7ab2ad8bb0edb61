// What a later run removes of a cut job's temporary names: only in directories where the job's items land, and only
// files provably the job's own; the rest stays, counted apart, so that the count of files removed is the job's alone.
// A line appended to the record is whole or not there at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/FileCallHooks.h"
#include "platform/files/TemporaryNames.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/platform/FileTestSupport.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace {

constexpr int64_t kJob = 55;
constexpr uid_t kOther = 65534;

class RecordedTemporaryNames : public fcltest::PlatformFixture {
protected:
    // A directory at `dir` with `mode`, recorded for the job, holding the job's temporary name `n`.
    std::string recordedDirectory(const std::string& dir, mode_t mode, uint64_t n) {
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        EXPECT_EQ(chmod(dir.c_str(), mode), 0);
        const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(wzfiles::recordTemporaryNameDirectory(kJob, fd, dir), 0);
        close(fd);
        const std::string name = dir + "/" + wzfiles::temporaryName(kJob, n);
        fcltest::writeFile(name, "partly written");
        return name;
    }
    bool exists(const std::string& path) const {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    std::string results() const { return scratch_ / "results"; }
    std::string record() const { return results() + "/" + wzfiles::kTemporaryNamesFile; }
    void appendLine(const std::string& line) const { std::ofstream(record(), std::ios::app) << line << "\n"; }
};

// A record names a directory outside where the job's items land: no job of the host made a name there, so nothing
// there is removed, and the line is settled.
TEST_F(RecordedTemporaryNames, OnlyDirectoriesWhereTheJobsItemsLandAreCleaned) {
    ASSERT_EQ(mkdir((scratch_ / "dest").c_str(), 0755), 0);
    const std::string inside = recordedDirectory(scratch_ / "dest/sub", 0755, 1);
    const std::string mapped = recordedDirectory(scratch_ / "mapped", 0755, 2);
    const std::string outside = recordedDirectory(scratch_ / "elsewhere", 0700, 3);
    const std::string beside = recordedDirectory(scratch_ / "dest-beside", 0700, 4);
    // A path that climbs out by its names.
    std::ofstream(results() + "/" + wzfiles::kTemporaryNamesFile, std::ios::app)
        << kJob << "\t0\t0\t" << scratch_ / "dest/../elsewhere"
        << "\n";

    const wzfiles::TemporaryNamesCleanup done =
        wzfiles::removeRecordedTemporaryNames({results()}, {scratch_ / "dest", scratch_ / "mapped"});
    EXPECT_EQ(done.removed, 2u);
    EXPECT_EQ(done.leftAlone, 0u);
    EXPECT_EQ(done.trouble, "");
    EXPECT_FALSE(exists(inside));
    EXPECT_FALSE(exists(mapped));
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(exists(beside));
    EXPECT_TRUE(exists(results() + "/" + wzfiles::kTemporaryNamesFile))
        << "what lies where this job puts nothing stays recorded for a job that does";

    // A later job whose items land there (another mapping) settles it.
    const wzfiles::TemporaryNamesCleanup later =
        wzfiles::removeRecordedTemporaryNames({results()}, {scratch_ / "elsewhere", scratch_ / "dest-beside"});
    EXPECT_EQ(later.removed, 2u);
    EXPECT_FALSE(exists(outside));
    EXPECT_FALSE(exists(beside));
}

// In a directory another user may write to, a file named as the job's temporary name is never provably the job's:
// anyone who may write there could have made it, or moved in a file of this user's (a file keeps its owner when it is
// moved). Only with one name, in a directory only this user and root may write to, is it the job's. What stays is
// counted once per file, whatever number of names or lines lead to it.
TEST_F(RecordedTemporaryNames, WhatOthersCouldHavePutThereStaysAndIsNotCounted) {
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    const std::string own = recordedDirectory(dest + "/shared", 01777, 1);
    const std::string linked = dest + "/shared/" + wzfiles::temporaryName(kJob, 2);
    ASSERT_EQ(link(own.c_str(), linked.c_str()), 0);
    // This user's file, moved in under one of the job's names by whoever may write there.
    const std::string movedIn = dest + "/shared/" + wzfiles::temporaryName(kJob, 5);
    fcltest::writeFile(movedIn, "this user's, moved in");
    const std::string privateName = recordedDirectory(dest + "/private", 0700, 3);
    std::string planted;
    if (fcltest::isRoot()) {
        planted = dest + "/shared/" + wzfiles::temporaryName(kJob, 4);
        fcltest::writeFile(planted, "another user's");
        ASSERT_EQ(chown(planted.c_str(), kOther, kOther), 0);
        // In a directory only this user may write to, the owner the job gave its file tells nothing against it.
        ASSERT_EQ(chown(privateName.c_str(), kOther, kOther), 0);
    }

    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results()}, {dest});
    EXPECT_EQ(done.removed, 1u) << "the file of the private directory";
    EXPECT_EQ(done.leftAlone, fcltest::isRoot() ? 3u : 2u)
        << "the file of two names once, the one moved in and the planted one";
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(linked));
    EXPECT_TRUE(exists(movedIn));
    EXPECT_FALSE(exists(privateName));
    if (!planted.empty()) {
        EXPECT_TRUE(exists(planted));
    }
    // Each named once, so that the user can remove what is the user's.
    EXPECT_EQ(done.leftAlonePaths.size(), done.leftAlone);
    EXPECT_NE(std::find(done.leftAlonePaths.begin(), done.leftAlonePaths.end(), movedIn), done.leftAlonePaths.end());
}

// A directory whose path passes PATH_MAX is reached in pieces: the job's temporary name there goes, and the record
// with it, instead of a record kept for ever for a path too long to open.
TEST_F(RecordedTemporaryNames, ADirectoryPastPathMaxIsReachedInPieces) {
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    std::string dir = dest;
    int fd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string component(200, 'd');
    while (dir.size() <= PATH_MAX) {
        ASSERT_EQ(mkdirat(fd, component.c_str(), 0700), 0);
        const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        dir += "/" + component;
    }
    ASSERT_EQ(wzfiles::recordTemporaryNameDirectory(kJob, fd, dir), 0);
    const std::string name = wzfiles::temporaryName(kJob, 1);
    const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);

    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results()}, {dest});
    EXPECT_EQ(done.removed, 1u);
    EXPECT_EQ(done.trouble, "");
    struct stat st;
    EXPECT_NE(fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    close(fd);
    EXPECT_FALSE(exists(record())) << "the record is settled";
}

// An append cut short (here by a limit on the size of the files the process writes, as a full disk would cut it) is
// undone: the record holds its bytes as before it, and the next line appended is read whole.
TEST_F(RecordedTemporaryNames, AnAppendCutShortIsUndone) {
    ASSERT_EQ(mkdir((scratch_ / "dest").c_str(), 0755), 0);
    const std::string first = recordedDirectory(scratch_ / "dest/first", 0755, 1);
    const std::string before = fcltest::readFile(record());
    const std::string cut = scratch_ / "dest/cut";
    ASSERT_EQ(mkdir(cut.c_str(), 0755), 0);
    const pid_t child = fork();
    if (child == 0) {
        // A few bytes more than the record holds: the line's write is cut after them.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {static_cast<rlim_t>(before.size() + 5), static_cast<rlim_t>(before.size() + 5)};
        const int fd = open(cut.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && wzfiles::recordTemporaryNameDirectory(kJob, fd, cut) == -1 &&
                      errno == EFBIG
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the append was cut and said so";
    EXPECT_EQ(fcltest::readFile(record()), before);

    const std::string second = recordedDirectory(scratch_ / "dest/second", 0755, 2);
    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results()}, {scratch_ / "dest"});
    EXPECT_EQ(done.removed, 2u);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second)) << "the line after the cut one is whole";
    EXPECT_FALSE(exists(record()));
}

// A record that is no regular file is never waited on nor read: it is named, and left.
TEST_F(RecordedTemporaryNames, ARecordThatIsNoFileIsNamedAndLeft) {
    ASSERT_TRUE(mkdir(results().c_str(), 0700) == 0 || errno == EEXIST);
    ASSERT_EQ(mkfifo(record().c_str(), 0600), 0);
    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames({results()}, {scratch_.path()});
    EXPECT_EQ(done.notActedOn, std::vector<std::string>{record() + " (not a regular file)"});
    struct stat st;
    EXPECT_EQ(lstat(record().c_str(), &st), 0);
}

}  // namespace
