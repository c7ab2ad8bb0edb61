// The conflict rules of synchronised restores: which destination items are kept, and the names the restored copies
// then take.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "clRestore/objects/FsRestoreDirectory.h"
#include "clRestore/objects/SyncConflictRules.h"
#include "platform/files/FileCallHooks.h"
#include "platform/sync/SyncRestoreSetup.h"
#include "protocol/FsrMessages.h"
#include "tests/common/LockedByChild.h"
#include "tests/unit/objects/ItemFixture.h"

namespace {

using objtest::ItemLayout;
using objtest::PathState;
using objtest::stateOf;

// restore returns 0 for an item restored at its own name; the table compares against this value.
const unsigned long kRestored = 0;
// Every test of this process gives the same machine name: the first conflict of the process fixes it.
const char kMachine[] = "ws/../07";
// The sync backup time compared with a destination item's mtime: the cases count an mtime equal to
// it or later as modified, and one second earlier as unchanged.
const long long kLastSyncBackup = 1650000000;

using fcltest::LockedByChild;

class SyncConflict : public objtest::ItemFixture {
protected:
    // The job's init data gets the job id and a copy of the machine name; sizeof kMachine includes
    // the terminating NUL, so the copy is terminated too.
    SyncConflict() {
        job_._initData = new FSRInitData();
        job_._initData->jobId = kJobId;
        job_._initData->sourceMachine = new char[sizeof kMachine];
        memcpy(job_._initData->sourceMachine, kMachine, sizeof kMachine);
    }
    // The sync setup is a global; clearing it keeps later tests from seeing a sync restore.
    ~SyncConflict() override { wzsync::clearSyncRestoreSetup(); }

    // The setup is installed before CreateSyncPathMapper, after which the job must report a sync
    // restore; items then go through a factory with FSR_OPT_OVERWRITE, so only the conflict rules
    // can keep a destination item.
    void makeSyncJob(bool preserveModified) {
        wzsync::SyncRestoreSetup setup;
        setup.initResult = 0;
        setup.preserveModifiedFiles = preserveModified;
        setup.lastSyncBackupTime = kLastSyncBackup;
        wzsync::setSyncRestoreSetup(setup);
        ASSERT_FALSE(job_.getUnixCompanion()->CreateSyncPathMapper(kJobId).IsError());
        ASSERT_TRUE(job_.IsSyncRestore());
        useFactory(FSR_OPT_OVERWRITE);
    }

    // Builds the expected conflict name from the same machine name, cleaned by safeMachineName; a
    // path that gets no name fails the test and yields "".
    static std::string conflictOf(const std::string& path) {
        std::string name;
        EXPECT_TRUE(fclsync::conflictName(path, fclsync::safeMachineName(kMachine), &name));
        return name;
    }
};

// The tag goes before the last dot of the final component only, so "lib.old/Makefile" gets it at
// the end and ".profile" gets it before its leading dot.
TEST(SyncConflictNames, DotOfTheLastComponentOnly) {
    const std::string m = "host";
    // "/" plus 199 characters is a 200-character path, the longest that still gets a name; one
    // more character makes conflictName return false and leave its output as it was.
    const std::string longest = "/" + std::string(199, 'a');
    struct Case {
        std::string path;
        std::string expected;  // "" when the path gets no conflict name
    } cases[] = {
        {"/data/report.txt", "/data/report.[host].wzconflict.txt"},
        {"/data/Makefile", "/data/Makefile.[host].wzconflict"},
        {"/data/lib.old/Makefile", "/data/lib.old/Makefile.[host].wzconflict"},
        {"/data/archive.tar.gz", "/data/archive.tar.[host].wzconflict.gz"},
        {"/data/.profile", "/data/.[host].wzconflict.profile"},
        {"relative", "relative.[host].wzconflict"},
        {longest, longest + ".[host].wzconflict"},
        {longest + "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        std::string out = "untouched";
        EXPECT_EQ(fclsync::conflictName(c.path, m, &out), !c.expected.empty());
        EXPECT_EQ(out, c.expected.empty() ? "untouched" : c.expected);
    }
}

// Each '/' and newline becomes '_', and the second dot of ".." does too, so "../../etc" becomes
// ".__.__etc"; null and empty both give "", and the result is cut to 64 characters.
TEST(SyncConflictNames, MachineNameCannotClimbOrSplitThePath) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"host1", "host1"},
        {"web-01.example.com", "web-01.example.com"},
        {"../../etc", ".__.__etc"},
        {"a/b", "a_b"},
        {"..", "._"},
        {"bad\nname", "bad_name"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        const std::string safe = fclsync::safeMachineName(c.name);
        EXPECT_EQ(safe, c.expected);
        EXPECT_EQ(safe.find('/'), std::string::npos);
        EXPECT_EQ(safe.find(".."), std::string::npos);
    }
    EXPECT_EQ(fclsync::safeMachineName(std::string(100, 'x').c_str()).size(), 64u);
}

// The shapes of destination item the rules are tried against, each built before the restore in the
// switch below.
enum class Dest {
    Absent,
    Unchanged,
    Modified,
    ModifiedAtBackup,
    Locked,
    LinkToLocked,
    LinkToUnlocked,
    Directory,
    DirectoryAndConflict
};

struct RuleCase {
    const char* what;
    Dest dest;
    bool directoryItem;
    bool preserveModified;
    // The value restore is expected to return for the case.
    unsigned long expected;
    bool conflictCopy;  // the archive copy went to the conflict name, the destination item stayed
};

// Without preserved changes a modified file is overwritten, but a lock, even one reached through a
// symlink, still sends the copy to the conflict name; a directory item meets a modified file by
// being skipped.
const RuleCase kRuleCases[] = {
    {"missing destination", Dest::Absent, false, true, kRestored, false},
    {"unchanged since the backup", Dest::Unchanged, false, true, kRestored, false},
    {"modified after the backup", Dest::Modified, false, true, fclitem::kConflictName, true},
    {"modified at the backup time", Dest::ModifiedAtBackup, false, true, fclitem::kConflictName, true},
    {"modified, changes not kept", Dest::Modified, false, false, kRestored, false},
    {"locked by another process", Dest::Locked, false, false, fclitem::kConflictName, true},
    {"link to a locked file", Dest::LinkToLocked, false, false, fclitem::kConflictName, true},
    {"link to a file nobody locks", Dest::LinkToUnlocked, false, false, kRestored, false},
    {"file over a directory", Dest::Directory, false, true, fclitem::kConflictName, true},
    {"file over a directory and its conflict name", Dest::DirectoryAndConflict, false, true, fclitem::kSkippedExisting,
     false},
    {"directory over a directory", Dest::Directory, true, true, kRestored, false},
    {"directory over a modified file", Dest::Modified, true, true, fclitem::kSkippedExisting, false},
};

TEST_F(SyncConflict, DestinationStatesAndTheirOutcome) {
    // Both link targets lie outside the destination; the child holds the lock on one for the whole
    // loop.
    const std::string lockedOutside = outside_ + "/locked";
    fcltest::writeFile(lockedOutside, "outside, locked");
    LockedByChild outsideLock(lockedOutside);
    const std::string unlockedOutside = outside_ + "/unlocked";
    fcltest::writeFile(unlockedOutside, "outside");
    int index = 0;
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.what);
        makeSyncJob(c.preserveModified);
        // Each case gets its own name, so nothing left by one case is seen by the next.
        const std::string path = dest_ + "/item" + std::to_string(index++) + ".txt";
        const std::string conflict = conflictOf(path);
        std::unique_ptr<LockedByChild> lock;
        switch (c.dest) {
            case Dest::Absent:
                break;
            case Dest::Unchanged:
            case Dest::Modified:
            case Dest::ModifiedAtBackup:
            case Dest::Locked: {
                fcltest::writeFile(path, "the user's copy");
                // Locked uses an mtime far before the backup, so only the lock can cause the
                // conflict; Modified is 100 seconds after it.
                const time_t mtime = c.dest == Dest::Unchanged          ? kLastSyncBackup - 1
                                     : c.dest == Dest::ModifiedAtBackup ? kLastSyncBackup
                                     : c.dest == Dest::Locked           ? 1000
                                                                        : kLastSyncBackup + 100;
                objtest::setTimes(path, 1000, mtime);
                if (c.dest == Dest::Locked) {
                    lock.reset(new LockedByChild(path));
                }
                break;
            }
            case Dest::LinkToLocked:
                ASSERT_EQ(symlink(lockedOutside.c_str(), path.c_str()), 0);
                break;
            case Dest::LinkToUnlocked:
                ASSERT_EQ(symlink(unlockedOutside.c_str(), path.c_str()), 0);
                break;
            case Dest::DirectoryAndConflict:
                // The conflict name is taken by a directory too, so neither name is free and the
                // file item is skipped.
                ASSERT_EQ(mkdir(conflict.c_str(), 0755), 0);
                // fall through
            case Dest::Directory:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                break;
        }
        // Snapshots compared after the restore to show that the user's item and the locked target
        // stay exactly as they were.
        const PathState before = stateOf(path);
        const PathState outside = stateOf(lockedOutside);

        ItemLayout plan;
        plan.mode = c.directoryItem ? S_IFDIR | 0755 : S_IFREG | 0644;
        // Directory items are restored through FsRestoreDirectory, file items through the
        // fixture's default item.
        EXPECT_EQ(c.directoryItem ? restore<FsRestoreDirectory>(path, plan) : restore(path, plan), c.expected);

        EXPECT_EQ(stateOf(lockedOutside), outside) << "a link's target changed";
        // For the unlocked link the content at path becomes the archive data while this target
        // keeps "outside", so the link itself was replaced rather than written through.
        EXPECT_EQ(stateOf(unlockedOutside).content, "outside") << "a link's target changed";
        if (c.conflictCopy) {
            EXPECT_EQ(stateOf(path), before) << "the user's item was not kept";
            EXPECT_EQ(stateOf(conflict).content, plan.data);
        } else if (c.expected == fclitem::kSkippedExisting) {
            EXPECT_EQ(stateOf(path), before);
        } else {
            if (!c.directoryItem) {
                EXPECT_EQ(stateOf(path).content, plan.data);
            }
            EXPECT_FALSE(stateOf(conflict).exists) << "a conflict copy was made";
        }
    }
}

// The conflict tag goes into the file's own name, never into the dot-named directory above it.
TEST_F(SyncConflict, ConflictNameKeepsItsDirectory) {
    makeSyncJob(true);
    const std::string dir = dest_ + "/lib.old";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/Makefile";
    fcltest::writeFile(path, "the user's copy");
    objtest::setTimes(path, 1000, kLastSyncBackup + 100);

    EXPECT_EQ(restore(path), fclitem::kConflictName);
    EXPECT_EQ(stateOf(path).content, "the user's copy");
    EXPECT_EQ(stateOf(path + ".[" + fclsync::safeMachineName(kMachine) + "].wzconflict").content, "archive data");
    EXPECT_FALSE(stateOf(dest_ + "/lib.[" + fclsync::safeMachineName(kMachine) + "].wzconflict.old").exists);
}

TEST_F(SyncConflict, LockedPathAtTheLengthLimit) {
    makeSyncJob(false);
    // At 200 characters the locked path gets a conflict name; at 201 it cannot, so the item is
    // skipped with the user's file left as it was.
    for (size_t length : {size_t(200), size_t(201)}) {
        SCOPED_TRACE(length);
        const std::string prefix = dest_ + "/n";
        // The lengths are built from the fixture's destination directory, so its path must be
        // shorter than 200 for the padding to work.
        ASSERT_LT(prefix.size(), length);
        const std::string path = prefix + std::string(length - prefix.size(), 'x');
        fcltest::writeFile(path, "the user's copy");
        LockedByChild lock(path);
        const PathState before = stateOf(path);

        EXPECT_EQ(restore(path), length == 200 ? fclitem::kConflictName : fclitem::kSkippedExisting);
        EXPECT_EQ(stateOf(path), before);
        // A path too long for a conflict name is skipped with its reason at error level, never as a newer user's copy.
        bool said = false;
        // Level -1 is the error level this test looks for; the line must name the path and the
        // reason together.
        for (const wzlog::CaptureLogWriter::Line& line : log_->lines()) {
            said = said || (line.level == -1 && line.text.find(path) != std::string::npos &&
                            line.text.find("get no conflict name") != std::string::npos);
        }
        EXPECT_EQ(said, length == 201);
    }
}

// A conflict name the file system cannot hold (its names are shorter than the name the rules give): the user's item
// stays, the item fails, and the log says why at error level.
TEST_F(SyncConflict, AConflictNameTooLongForTheFileSystemFailsTheItem) {
    makeSyncJob(true);
    const std::string path = dest_ + "/long-named.txt";
    fcltest::writeFile(path, "the user's copy");
    objtest::setTimes(path, 1000, kLastSyncBackup + 100);
    const PathState before = stateOf(path);
    // Up to 100 lstat and open calls fail with ENAMETOOLONG, the error a name too long for the
    // file system gives; fclsync::kConflictTag is also passed with each injection.
    for (wzfiles::FileCall call : {wzfiles::FileCall::kLstat, wzfiles::FileCall::kOpen}) {
        wzfiles::failNextCalls(call, ENAMETOOLONG, 100, fclsync::kConflictTag);
    }

    EXPECT_EQ(restore(path), fclitem::kCreateFailed);
    // Cleared before the checks so that stateOf's own file calls are not failed by the injection.
    wzfiles::clearInjectedFailures();
    EXPECT_EQ(stateOf(path), before);
    EXPECT_FALSE(stateOf(conflictOf(path)).exists);
    bool said = false;
    for (const wzlog::CaptureLogWriter::Line& line : log_->lines()) {
        said = said || (line.level == -1 && line.text.find(conflictOf(path)) != std::string::npos &&
                        line.text.find("longer than the file system allows") != std::string::npos);
    }
    EXPECT_TRUE(said) << "no error line says why the item failed";
}

TEST_F(SyncConflict, ExtentItemKeepsItsConflictNameOnTheRestart) {
    makeSyncJob(true);
    const std::string path = dest_ + "/extent.bin";
    fcltest::writeFile(path, "the user's copy");
    objtest::setTimes(path, 1000, kLastSyncBackup + 100);

    // Reset so that the code read after openObject can only come from this open.
    factory_->setErrCode(0);
    auto item = makeItem(dest_ + "/not-the-extent-path");
    item->_flags2 |= CXHDR_F2_EXTENT;
    // The item's own name differs from the extent path, so the conflict rules must be applied to
    // the translated path.
    item->setTranslatedPathForExtentRestore(path);
    ASSERT_EQ(item->openObject(), 1);
    // The open moves the item to the conflict name and records kConflictName, yet _dontRestore
    // stays 0, so the data is still restored there and the user's copy is left intact.
    EXPECT_EQ(item->_filename, conflictOf(path));
    EXPECT_EQ(factory_->getErrCode(), fclitem::kConflictName);
    EXPECT_EQ(item->_dontRestore, 0);
    item->closeObject();
    EXPECT_EQ(stateOf(path).content, "the user's copy");
}

}  // namespace
