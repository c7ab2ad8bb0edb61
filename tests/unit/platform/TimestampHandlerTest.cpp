// The folder-time handler on real trees: exact times applied after the folders were filled, folders replaced by
// links or files left alone, long and relative names, the store's bound, and the handler's end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "platform/events/Journal.h"
#include "platform/files/DestinationGate.h"
#include "platform/files/FileCallHooks.h"
#include "platform/files/FileCalls.h"
#include "platform/files/LongPathHandler.h"
#include "platform/support/FXErrorUtil.h"
#include "platform/timestamps/CRestoreTimestampHandler.h"
#include "tests/unit/platform/FileTestSupport.h"
#include "tests/unit/platform/GateFixture.h"
#include "tests/unit/platform/PlatformFixture.h"

namespace {

const long long kJobId = 4711;

// Whole seconds read back from an item, so a test can compare both times at once.
struct Times {
    long long access;
    long long modified;
};

// Builds the queued record for one folder, with creation and modification both taken from
// `modified`. The access time is set only when `access` is nonzero, so `folder(dir, 0, 123456789)`
// queues no access time and the folder's own access time (777777 in that test) must survive Apply.
boost::shared_ptr<CTimestampData> folder(const std::string& path, long long access, long long modified) {
    auto data = boost::make_shared<CTimestampData>();
    data->SetFileName(path);
    data->SetCreationTime(CTimeStamp::FromUnixTime(modified));
    data->SetModifiedTime(CTimeStamp::FromUnixTime(modified));
    if (access != 0) {
        data->SetAccessTime(CTimeStamp::FromUnixTime(access));
    }
    return data;
}

// Uses lstat so a link is read itself, not its target. Every time a test sets here is whole
// seconds, so nonzero nanoseconds mean the handler set something other than the exact queued time.
Times timesOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat_utf(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    EXPECT_EQ(st.st_atim.tv_nsec, 0) << path;
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << path;
    return Times{static_cast<long long>(st.st_atim.tv_sec), static_cast<long long>(st.st_mtim.tv_sec)};
}

// The times a test gives an item before the handler may touch it.
void setTimes(const std::string& path, long long access, long long modified) {
    // AT_SYMLINK_NOFOLLOW sets the item's own times even when it is a link, so later checks show
    // whether the handler touched that very item.
    const struct timespec times[2] = {{static_cast<time_t>(access), 0}, {static_cast<time_t>(modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void expectTimes(const std::string& path, long long access, long long modified) {
    Times got = timesOf(path);
    EXPECT_EQ(got.access, access) << path;
    EXPECT_EQ(got.modified, modified) << path;
}

// The default 0755 is the mode the first test expects back on folders queued with no held-back
// mode.
void makeDirectory(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

class TimestampHandler : public fcltest::PlatformFixture {
protected:
    // Each test that needs no other settings queues into this handler; tests that need a bounded
    // store, links or a destructor's log build their own with the same first four arguments.
    CRestoreTimestampHandler handler_{2, kJobId, nullptr, nullptr};
    fcltest::ScratchDir tree_{"fcl-times"};
};

// A mode or default ACL held back with the times (a folder its owner could not write into, one whose items must not
// inherit its default ACL) comes with them, deepest folders first.
TEST_F(TimestampHandler, AppliesExactTimesToFoldersFilledAfterTheyWereQueued) {
    struct Case {
        const char* name;
        Times times;
        int heldBackMode;        // -1: none
        const char* defaultAcl;  // "": none
    };
    // Parents are listed before their children. The modes 0555, 0500 and 0 would stop the later
    // writes into these folders if they were applied at Add, so they only count if Apply brings
    // them.
    const Case folders[] = {
        {"a", {1000001, 2000001}, 0555, ""},
        {"a/b", {1000002, 2000002}, 0500, ""},
        {"a/b/c", {1000003, 2000003}, 0, ""},
        {"a/d", {1000004, 2000004}, -1, "u::rwx,u:1001:r-x,g::r-x,m::r-x,o::---"},
        {"e", {1500000000, 1600000000}, -1, ""},
    };
    // Each folder is still empty and 0755 when it is queued.
    for (const Case& c : folders) {
        makeDirectory(tree_ / c.name);
        auto data = folder(tree_ / c.name, c.times.access, c.times.modified);
        data->SetHeldBackMode(c.heldBackMode);
        data->SetHeldBackDefaultAcl(c.defaultAcl);
        ASSERT_FALSE(handler_.Add(data).IsError()) << c.name;
    }
    // What the rest of the restore does inside the folders after each was closed.
    for (const Case& c : folders) {
        // A file and a subfolder made after queuing change each folder's modification time, so
        // only times set at Apply can match afterwards.
        fcltest::writeFile(tree_ / (std::string(c.name) + "/file"), "data");
        makeDirectory(tree_ / (std::string(c.name) + "/late"));
    }

    CQiError applied = handler_.Apply();
    // On failure, the detailed text shows which folder failed and why.
    ASSERT_FALSE(applied.IsError()) << applied.AsString(eErrorOutputDetailed);
    for (const Case& c : folders) {
        expectTimes(tree_ / c.name, c.times.access, c.times.modified);
        struct stat st;
        ASSERT_EQ(lstat_utf((tree_ / c.name).c_str(), &st), 0) << c.name;
        // With no held-back mode (-1), the folder keeps the 0755 it was made with; otherwise it
        // must carry exactly the held-back bits.
        EXPECT_EQ(st.st_mode & 07777, c.heldBackMode < 0 ? 0755u : static_cast<mode_t>(c.heldBackMode)) << c.name;
        char acl[256];
        // A default ACL is expected only where one was held back, which here is just a/d.
        EXPECT_EQ(getxattr((tree_ / c.name).c_str(), "system.posix_acl_default", acl, sizeof acl) > 0,
                  *c.defaultAcl != '\0')
            << c.name;
        // What was made in it meanwhile inherited nothing.
        EXPECT_EQ(
            getxattr((tree_ / (std::string(c.name) + "/file")).c_str(), "system.posix_acl_access", acl, sizeof acl), -1)
            << c.name;
    }
    // Apply empties the queue, so a second Apply would not set these times again.
    EXPECT_EQ(handler_.queuedFolders(), 0u);
    // The scratch tree is removed as a user too.
    for (const char* name : {"a/b/c", "a/b", "a"}) {
        ::chmod((tree_ / name).c_str(), 0755);
    }
}

// A queued access time of 0 means none, and the access time set just before the handler runs must
// be left as it was.
TEST_F(TimestampHandler, AClearAccessTimeLeavesTheFoldersAccessTime) {
    const std::string dir = tree_ / "only-mtime";
    makeDirectory(dir);
    setTimes(dir, 777777, 888888);
    ASSERT_FALSE(handler_.Add(folder(dir, 0, 123456789)).IsError());
    ASSERT_FALSE(handler_.Apply().IsError());
    expectTimes(dir, 777777, 123456789);
}

// The folder is queued while open and then closed to everyone, so Apply has to set the times
// without being able to enter it.
TEST_F(TimestampHandler, AFolderWithoutAnyPermissionStillGetsItsTimes) {
    const std::string dir = tree_ / "closed";
    makeDirectory(dir, 0755);
    ASSERT_FALSE(handler_.Add(folder(dir, 5000, 6000)).IsError());
    ASSERT_EQ(::chmod(dir.c_str(), 0), 0);
    CQiError applied = handler_.Apply();
    ::chmod(dir.c_str(), 0755);
    // The mode is given back before the assertion, so a failing ASSERT, which returns at once,
    // still leaves a folder the scratch tree can be removed from.
    ASSERT_FALSE(applied.IsError()) << applied.AsString(eErrorOutputDetailed);
    expectTimes(dir, 5000, 6000);
}

// After queuing, one folder is swapped for a regular file of the same name. Apply reports ENOTDIR
// and logs that folder, but leaves the file's times alone and still applies the other folder's
// times.
TEST_F(TimestampHandler, AFolderReplacedByAFileIsLeftAloneAndTheOthersStillApply) {
    const std::string replaced = tree_ / "was-a-folder";
    const std::string kept = tree_ / "kept";
    makeDirectory(replaced);
    makeDirectory(kept);
    ASSERT_FALSE(handler_.Add(folder(replaced, 10, 20)).IsError());
    ASSERT_FALSE(handler_.Add(folder(kept, 30, 40)).IsError());
    ASSERT_EQ(::rmdir(replaced.c_str()), 0);
    fcltest::writeFile(replaced, "a file now");
    // The file gets times of its own, so any change made by Apply would show.
    setTimes(replaced, 111, 222);

    wzlog::ScopedCapture log;
    CQiError applied = handler_.Apply();
    ASSERT_TRUE(applied.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(applied, ENOTDIR)) << applied.AsString();
    EXPECT_TRUE(log->contains("Cannot restore the times of folder [" + replaced + "]"));
    expectTimes(replaced, 111, 222);
    expectTimes(kept, 30, 40);
}

// A relative name is queued while the current directory is `here`, and the directory is reset
// before Apply runs on another thread. The folder can then only be found through what Add
// recorded, not through the directory Apply's thread is in.
TEST_F(TimestampHandler, RelativeNamesAreTakenFromTheQueuingThreadsDirectory) {
    makeDirectory(tree_ / "here");
    makeDirectory(tree_ / "here/rel");
    ASSERT_EQ(WzLongPathHandler::GetHandler()->chdir_long((tree_ / "here").c_str()), 0);
    CQiError added = handler_.Add(folder("rel", 3333, 4444));
    WzLongPathHandler::resetCurrentDirectory();
    ASSERT_FALSE(added.IsError());

    CQiError applied;
    std::thread other([&] { applied = handler_.Apply(); });
    other.join();
    ASSERT_FALSE(applied.IsError()) << applied.AsString(eErrorOutputDetailed);
    expectTimes(tree_ / "here/rel", 3333, 4444);
}

TEST_F(TimestampHandler, LongNamesBeyondPathMaxApply) {
    std::string deep = filetest::deepPath(tree_.path(), PATH_MAX + 600);
    std::vector<char> text(deep.begin(), deep.end());
    text.push_back('\0');
    // A name 600 bytes longer than PATH_MAX is made one level at a time; a return of 1 means the
    // whole chain exists.
    ASSERT_EQ(WzLongPathHandler::GetHandler()->CreateDirsIteratively_Long(text.data(), nullptr), 1);
    ASSERT_FALSE(handler_.Add(folder(deep, 1234567, 7654321)).IsError());
    ASSERT_FALSE(handler_.Apply().IsError());
    expectTimes(deep, 1234567, 7654321);
}

TEST_F(TimestampHandler, AFullStoreRefusesTheFolderWhichKeepsItsTimes) {
    // The fifth argument, 160, bounds the store. The first folder fits, and the second is refused
    // with ENOMEM and a message naming it.
    CRestoreTimestampHandler small(2, kJobId, nullptr, nullptr, 160);
    const std::string first = tree_ / "first";
    const std::string refused = tree_ / "refused-because-the-store-is-full";
    makeDirectory(first);
    makeDirectory(refused);
    setTimes(refused, 1111, 2222);
    ASSERT_FALSE(small.Add(folder(first, 1, 2)).IsError());
    CQiError added = small.Add(folder(refused, 3, 4));
    ASSERT_TRUE(added.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(added, ENOMEM));
    EXPECT_NE(FXErrorUtil::GetMessage(added).find(refused), std::string::npos);
    // The refusal does not spoil the queue: the accepted folder still gets its times, and the
    // refused one keeps those set before.
    ASSERT_FALSE(small.Apply().IsError());
    expectTimes(first, 1, 2);
    expectTimes(refused, 1111, 2222);
}

TEST_F(TimestampHandler, RefusesFoldersWithoutANameAndKeepsQueuedTimesAcrossClose) {
    // A null record and an empty name are both refused, and neither leaves anything queued.
    EXPECT_TRUE(handler_.Add(boost::shared_ptr<CTimestampData>()).IsError());
    EXPECT_TRUE(handler_.Add(folder("", 1, 2)).IsError());
    EXPECT_EQ(handler_.queuedFolders(), 0u);

    // An archive's close comes before the restore end applies the times of all archives' folders.
    const std::string dir = tree_ / "late";
    makeDirectory(dir);
    setTimes(dir, 1111, 2222);
    ASSERT_FALSE(handler_.Add(folder(dir, 5, 6)).IsError());
    // Close ends one archive without applying or dropping what it queued. After two Closes, one
    // Apply sets the times of both archives' folders.
    ASSERT_FALSE(handler_.Close().IsError());
    const std::string second = tree_ / "second archive";
    makeDirectory(second);
    ASSERT_FALSE(handler_.Add(folder(second, 7, 8)).IsError());
    ASSERT_FALSE(handler_.Close().IsError());
    ASSERT_FALSE(handler_.Apply().IsError());
    expectTimes(dir, 5, 6);
    expectTimes(second, 7, 8);
}

// The handler is destroyed after Close but without Apply. Its end logs how many folders were left
// and changes none of their times.
TEST_F(TimestampHandler, ADestroyedHandlerNamesTheTimesItNeverApplied) {
    const std::string dir = tree_ / "never";
    makeDirectory(dir);
    setTimes(dir, 1111, 2222);
    wzlog::ScopedCapture log;
    {
        CRestoreTimestampHandler handler{2, kJobId, nullptr, nullptr};
        ASSERT_FALSE(handler.Add(folder(dir, 5, 6)).IsError());
        ASSERT_FALSE(handler.Close().IsError());
    }
    EXPECT_TRUE(log->contains("The times of 1 folders were queued but never applied"));
    expectTimes(dir, 1111, 2222);
}

TEST_F(TimestampHandler, FoldersOfDistributedTasksAreLeftToTheTimestampPhase) {
    const std::string dir = tree_ / "task-folder";
    makeDirectory(dir);
    setTimes(dir, 1111, 2222);
    // Queued with a second argument of 3, a folder is not applied here, by either Add or
    // AddLongpath.
    ASSERT_FALSE(handler_.Add(folder(dir, 5, 6), 3).IsError());
    ASSERT_FALSE(handler_.AddLongpath(folder(dir, 5, 6), 3).IsError());
    ASSERT_FALSE(handler_.Close().IsError());
    // Close writes one journal line that counts both records queued for the task folder.
    EXPECT_EQ(wzplatform::journalLines("timestamps"),
              (std::vector<std::string>{"job 4711: 2 folder times left to the timestamp phase, not applied here"}));
    expectTimes(dir, 1111, 2222);
}

// Each Close journals only the task folders queued since the one before. The Apply in between
// neither applies nor recounts the first, so both lines say 1.
TEST_F(TimestampHandler, TaskFoldersQueuedAfterAnApplyAreHandedOverToo) {
    const std::string dir = tree_ / "task-folder";
    makeDirectory(dir);
    ASSERT_FALSE(handler_.Add(folder(dir, 5, 6), 3).IsError());
    ASSERT_FALSE(handler_.Close().IsError());
    ASSERT_FALSE(handler_.Apply().IsError());
    ASSERT_FALSE(handler_.Add(folder(dir, 7, 8), 3).IsError());
    ASSERT_FALSE(handler_.Close().IsError());
    EXPECT_EQ(wzplatform::journalLines("timestamps"),
              (std::vector<std::string>{"job 4711: 1 folder times left to the timestamp phase, not applied here",
                                        "job 4711: 1 folder times left to the timestamp phase, not applied here"}));
}

// Folders replaced by links after they were queued: the times go nowhere outside the destination.
class TimestampHandlerLinks : public gatetest::GateFixture, public ::testing::TestWithParam<int> {
protected:
    // The values are 0, 1 and 2, in the order INSTANTIATE_TEST_SUITE_P passes them and
    // resolutionName names them.
    enum { kNoGate, kGateWithOpenat2, kGateWithoutOpenat2 };
    // With no gate, the fixture lays out the tree plainly; otherwise it lays it out behind a gate,
    // with openat2 or without it.
    void SetUp() override {
        if (GetParam() == kNoGate) {
            build();
        } else {
            buildGated(GetParam() == kGateWithOpenat2);
        }
    }
    void TearDown() override { tearDown(); }
};

TEST_P(TimestampHandlerLinks, AFolderReplacedByALinkChangesNothingOutside) {
    const std::string& dest = layout_.dest;
    // The links were folders when they were closed; a hostile item or user swapped them afterwards.
    std::vector<std::string> queued = {dest + "/abslink", dest + "/rellink", dest + "/innerlink",
                                       dest + "/inside/climb", dest + "/inside"};
    // These two names go through a link before their last part. Only the gated settings are
    // expected to keep them inside.
    if (GetParam() != kNoGate) {
        // Only the gate keeps a link in the middle of a name from leading outside.
        queued.push_back(dest + "/abslink/sub");
        queued.push_back(dest + "/inside/climb/sub");
    }
    CRestoreTimestampHandler handler(2, kJobId, nullptr, nullptr);
    for (const std::string& path : queued) {
        ASSERT_FALSE(handler.Add(folder(path, 123, 456)).IsError()) << path;
    }
    // The snapshot holds modification times, and 456 is no time any item outside has.
    const std::string before = outsideSnapshot();

    // Some of the queued names can't be applied, so Apply reports an error. Still, nothing outside
    // changes, and the real folder `inside`, queued too, gets its times.
    CQiError applied = handler.Apply();
    EXPECT_TRUE(applied.IsError());
    EXPECT_EQ(outsideSnapshot(), before);
    expectTimes(dest + "/inside", 123, 456);
}

// Folders restored into the directory the user's link at their name reaches get their times there: in place
// wherever the link leads, out of place only where the gate lets the link through.
TEST_P(TimestampHandlerLinks, AFolderKeptAsALinkGetsItsTimesThroughIt) {
    const std::string& dest = layout_.dest;
    CRestoreTimestampHandler handler(2, kJobId, nullptr, nullptr);
    for (const std::string& path :
         {dest + "/innerlink", dest + "/abslink", dest + "/rellink", dest + "/inside/climb"}) {
        auto data = folder(path, 123, 456);
        // This marks the folder as restored into whatever its link reaches, so times are meant to
        // pass through the link instead of being refused.
        data->SetThroughLink(true);
        ASSERT_FALSE(handler.Add(data).IsError()) << path;
    }
    const std::string before = outsideSnapshot();
    // Only the gated settings refuse some of the links, so only they report an error.
    EXPECT_EQ(handler.Apply().IsError(), GetParam() != kNoGate);
    switch (GetParam()) {
        case kNoGate:
            expectTimes(dest + "/inside", 123, 456);
            // With no gate, the absolute and relative links reach the outside folder, and it takes
            // the queued times.
            expectTimes(layout_.outside, 123, 456);
            break;
        case kGateWithOpenat2:
            expectTimes(dest + "/inside", 123, 456);
            EXPECT_EQ(outsideSnapshot(), before);
            break;
        default:
            // Without openat2 the gate refuses every link.
            EXPECT_EQ(outsideSnapshot(), before);
            break;
    }
}

// Indexes the names by the parameter, so the parameter must be 0, 1 or 2.
std::string resolutionName(const ::testing::TestParamInfo<int>& info) {
    static const char* const kNames[] = {"NoGate", "GateWithOpenat2", "GateWithoutOpenat2"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Resolutions, TimestampHandlerLinks, ::testing::Values(0, 1, 2), resolutionName);

}  // namespace
