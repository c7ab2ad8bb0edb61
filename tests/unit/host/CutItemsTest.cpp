// What a resumed job restores again whole: the files its cut run made and never finished, and nothing of the user's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mounts/FXFolder.h"
#include "tests/common/TestSupport.h"
#include "tools/fcl-restore/CutItems.h"
#include "tools/fcl-restore/HostPaths.h"

namespace {

using fclarchive::IndexEntry;

// As the engine joins them: a strip level that reaches a file's depth, or goes beyond it, leaves its last name.
TEST(CutItemDestination, LandsUnderTheDestinationWithItsLeadingNamesStripped) {
    struct Case {
        std::string dest;
        std::string source;
        uint64_t strip;
        std::string expected;
    };
    const Case cases[] = {
        {"/d", "/a/b/c", 0, "/d/a/b/c"}, {"/d", "/a/b/c", 1, "/d/b/c"}, {"/d", "/a/b/c", 2, "/d/c"},
        {"/d", "/a/b/c", 3, "/d/c"},     {"/d", "/a/b/c", 9, "/d/c"},   {"/", "/a/b", 0, "/a/b"},
        {"/d/", "/a", 0, "/d/a"},        {"/d", "/a", 5, "/d/a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fclhost::destinationOf(c.dest, c.source, c.strip), c.expected) << c.source << " strip " << c.strip;
    }
}

TEST(CutItemStart, IsTheNanosecondAfterTheJobWasPrepared) {
    const struct {
        timespec since;
        timespec start;
    } cases[] = {{{5, 0}, {5, 1}}, {{5, 999999998}, {5, 999999999}}, {{5, 999999999}, {6, 0}}};
    for (const auto& c : cases) {
        const timespec start = fclhost::jobStartAfter(c.since);
        EXPECT_EQ(start.tv_sec, c.start.tv_sec) << c.since.tv_nsec;
        EXPECT_EQ(start.tv_nsec, c.start.tv_nsec) << c.since.tv_nsec;
    }
}

// Items restored beneath a mount are stamped by that file system's clock: a mount beneath the destination is told.
TEST(CutItemStart, AMountBeneathTheDestinationIsTold) {
    fcltest::ScratchDir scratch("cutmounts");
    const std::string table = scratch / "mounts";
    fcltest::writeFile(table,
                       "/dev/vda / ext4 rw 0 0\n"
                       "tmpfs /d tmpfs rw 0 0\n"
                       "tmpfs /dx/y tmpfs rw 0 0\n"
                       "tmpfs /e/my\\040disk tmpfs rw 0 0\n");
    wzmounts::setMountTablePath(table);
    const struct {
        const char* dir;
        bool beneath;
    } cases[] = {{"/", true}, {"/d", false}, {"/dx", true}, {"/d/x", false}, {"/e", true}, {"/e/my disk", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(fclhost::mountedBeneath(c.dir), c.beneath) << c.dir;
    }
    wzmounts::setMountTablePath("");
}

// Once the wait returns, a file made in the destination carries the start or later, whether the start has passed by
// the time the wait is asked for or lies ahead.
TEST(CutItemStart, AFileMadeAfterTheWaitCarriesTheStartOrLater) {
    fcltest::ScratchDir scratch("cutclock");
    const std::string dest = fclhost::resolvedPath(scratch.path());
    for (long ahead : {0L, 20L * 1000 * 1000}) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        timespec start = fclhost::jobStartAfter(now);
        start.tv_sec += (start.tv_nsec + ahead) / 1000000000L;
        start.tv_nsec = (start.tv_nsec + ahead) % 1000000000L;
        fclhost::waitForFileClock(start, dest);
        const std::string file = dest + "/made" + std::to_string(ahead);
        fcltest::writeFile(file, "x");
        struct statx st;
        ASSERT_EQ(statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME | STATX_BTIME, &st), 0);
        const auto atLeast = [&start](const statx_timestamp& t) {
            return t.tv_sec > start.tv_sec || (t.tv_sec == start.tv_sec && t.tv_nsec >= start.tv_nsec);
        };
        EXPECT_TRUE(atLeast(st.stx_mtime)) << ahead;
        if ((st.stx_mask & STATX_BTIME) != 0) {
            EXPECT_TRUE(atLeast(st.stx_btime)) << ahead;
        }
    }
}

// Where no file can be made to tell the file system's time, the wait is for the coarse clock.
TEST(CutItemStart, WithoutAFileToTellTheTimeTheCoarseClockIsWaitedFor) {
    const fcltest::ScratchDir scratch("cutnofile");
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec start = fclhost::jobStartAfter(now);
    fclhost::waitForFileClock(start, scratch / "missing/dest");
    timespec coarse;
    clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    EXPECT_TRUE(coarse.tv_sec > start.tv_sec || (coarse.tv_sec == start.tv_sec && coarse.tv_nsec >= start.tv_nsec));
}

class CutItems : public ::testing::Test {
protected:
    void SetUp() override {
        dest_ = fclhost::resolvedPath(scratch_ / "dest");
        ASSERT_EQ(mkdir(dest_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dest_ + "/src").c_str(), 0755), 0);
        // The user's file, there before the job and changed while it ran.
        fcltest::writeFile(dest_ + "/src/users", "mine");
        job_.destDir = dest_;
        // Started as the host starts a job: the file clock reaches the start before the job writes anything.
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        job_.started = fclhost::jobStartAfter(now);
        fclhost::waitForFileClock(job_.started, dest_);
        fcltest::writeFile(dest_ + "/src/users", "mine, changed");
        // Made by the job: one finished (its times set to those of the backup), one cut.
        fcltest::writeFile(dest_ + "/src/finished", "whole");
        const timespec old[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dest_ + "/src/finished").c_str(), old, 0), 0);
        fcltest::writeFile(dest_ + "/src/cut", "half");
        fcltest::writeFile(dest_ + "/src/linked", "half");
        ASSERT_EQ(link((dest_ + "/src/linked").c_str(), (dest_ + "/src/second-name").c_str()), 0);
        ASSERT_EQ(symlink("cut", (dest_ + "/src/link").c_str()), 0);
        ASSERT_EQ(mkdir((dest_ + "/src/dir").c_str(), 0755), 0);
        fcltest::writeFile(dest_ + "/src/unselected", "half");
    }

    fcltest::ScratchDir scratch_{"cutitems"};
    std::string dest_;
    fclhost::JobRecord job_;
};

TEST_F(CutItems, OnlyFilesTheJobMadeAndNeverFinishedAreFound) {
    const std::vector<IndexEntry> items = {
        {0, "dir", "/src"},
        {1, "file", "/src/users"},
        {2, "file", "/src/finished"},
        {3, "file", "/src/cut"},
        {4, "file", "/src/linked"},
        {4, "hardlink", "/src/second-name"},
        {5, "symlink", "/src/link"},
        {6, "dir", "/src/dir"},
        {7, "file", "/src/missing"},
        {8, "file", "/src/dir"},
        {9, "file", "/elsewhere/unselected"},
    };
    job_.paths = {"/src"};
    std::vector<std::string> undecided;
    std::vector<std::string> cut = fclhost::findCutItems(items, job_, &undecided);
    if (!undecided.empty()) {
        GTEST_SKIP() << "this file system keeps no birth times";
    }
    EXPECT_EQ(cut, (std::vector<std::string>{dest_ + "/src/cut"}));
}

TEST_F(CutItems, AnUnfinishedFileIsRemovedAndNothingOutsideIsTouched) {
    std::string why;
    ASSERT_TRUE(fclhost::removeUnfinished(dest_ + "/src/cut", dest_, &why)) << why;
    EXPECT_NE(access((dest_ + "/src/cut").c_str(), F_OK), 0);

    // Through a link in the destination to a file outside it, and through a link at the name itself.
    fcltest::writeFile(scratch_ / "outside", "keep");
    ASSERT_EQ(symlink(scratch_.path().c_str(), (dest_ + "/out").c_str()), 0);
    ASSERT_EQ(symlink((scratch_ / "outside").c_str(), (dest_ + "/src/to-outside").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat((scratch_ / "outside").c_str(), &before), 0);
    EXPECT_FALSE(fclhost::removeUnfinished(dest_ + "/out/outside", dest_, &why));
    EXPECT_NE(why.find("does not lie under"), std::string::npos) << why;
    ASSERT_TRUE(fclhost::removeUnfinished(dest_ + "/src/to-outside", dest_, &why)) << why;
    EXPECT_NE(access((dest_ + "/src/to-outside").c_str(), F_OK), 0) << "the link goes, not what it names";
    struct stat after;
    ASSERT_EQ(stat((scratch_ / "outside").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
