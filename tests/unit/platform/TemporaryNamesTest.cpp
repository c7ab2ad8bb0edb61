// What a later run removes of a cut job's temporary names: only in directories where the job's items land, and only
// files provably the job's own; the rest stays, counted apart, so that the count of files removed is the job's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/TemporaryNames.h"
#include "tests/common/TestSupport.h"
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
        wzfiles::removeRecordedTemporaryNames(results(), {scratch_ / "dest", scratch_ / "mapped"});
    EXPECT_EQ(done.removed, 2u);
    EXPECT_EQ(done.leftAlone, 0u);
    EXPECT_EQ(done.trouble, "");
    EXPECT_FALSE(exists(inside));
    EXPECT_FALSE(exists(mapped));
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(exists(beside));
    EXPECT_FALSE(exists(results() + "/" + wzfiles::kTemporaryNamesFile)) << "the record is settled";
}

// In a directory another user may write to, a file named as the job's temporary name is the job's only when this
// user owns it (the job makes its files so), and only with one name: another could be anyone's, and stays.
TEST_F(RecordedTemporaryNames, WhatOthersCouldHavePutThereStaysAndIsNotCounted) {
    const std::string dest = scratch_ / "dest";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    const std::string own = recordedDirectory(dest + "/shared", 01777, 1);
    const std::string linked = dest + "/shared/" + wzfiles::temporaryName(kJob, 2);
    ASSERT_EQ(link(own.c_str(), linked.c_str()), 0);
    const std::string privateName = recordedDirectory(dest + "/private", 0700, 3);
    std::string planted;
    if (fcltest::isRoot()) {
        planted = dest + "/shared/" + wzfiles::temporaryName(kJob, 4);
        fcltest::writeFile(planted, "another user's");
        ASSERT_EQ(chown(planted.c_str(), kOther, kOther), 0);
        // In a directory only this user may write to, the owner the job gave its file tells nothing against it.
        ASSERT_EQ(chown(privateName.c_str(), kOther, kOther), 0);
    }

    const wzfiles::TemporaryNamesCleanup done = wzfiles::removeRecordedTemporaryNames(results(), {dest});
    EXPECT_EQ(done.removed, 1u) << "the file of the private directory";
    EXPECT_EQ(done.leftAlone, fcltest::isRoot() ? 3u : 2u) << "the file of two names, twice, and the planted one";
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(linked));
    EXPECT_FALSE(exists(privateName));
    if (!planted.empty()) {
        EXPECT_TRUE(exists(planted));
    }
}

}  // namespace
