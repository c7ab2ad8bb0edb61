// The hold of the very entry a caller looked at: kept only when the entry at the name is still that one (device, inode
// and type), and each change by its descriptor reaches that entry alone, never what stands at the name since nor what
// a link there names; an old kernel's way through /proc changes the same entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/files/EntryHold.h"
#include "platform/files/FileCallHooks.h"
#include "tests/common/TestSupport.h"

namespace {

struct stat lookAt(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

class EntryHold : public ::testing::TestWithParam<bool> {
protected:
    EntryHold() { wzfiles::setOpenat2Disabled(oldKernel()); }
    ~EntryHold() override { wzfiles::setOpenat2Disabled(false); }
    bool oldKernel() const { return GetParam(); }

    fcltest::ScratchDir scratch_{"entry-hold"};
    const std::string name_ = scratch_ / "name";
    const std::string outside_ = scratch_ / "outside";
};

// What stands at the name at the hold, after the look at a file of one name.
struct Swap {
    const char* label;
    std::function<void(const std::string& name, const std::string& outside)> swap;
};

TEST_P(EntryHold, AnEntrySwappedInSinceTheLookIsNeverHeld) {
    const Swap swaps[] = {
        {"hard link to a file elsewhere",
         [](const std::string& name, const std::string& outside) {
             ASSERT_EQ(unlink(name.c_str()), 0);
             ASSERT_EQ(link(outside.c_str(), name.c_str()), 0);
         }},
        {"FIFO",
         [](const std::string& name, const std::string&) {
             ASSERT_EQ(unlink(name.c_str()), 0);
             ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
         }},
        {"link to a file elsewhere",
         [](const std::string& name, const std::string& outside) {
             ASSERT_EQ(unlink(name.c_str()), 0);
             ASSERT_EQ(symlink(outside.c_str(), name.c_str()), 0);
         }},
        {"nothing", [](const std::string& name, const std::string&) { ASSERT_EQ(unlink(name.c_str()), 0); }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.label);
        unlink(name_.c_str());
        unlink(outside_.c_str());
        fcltest::writeFile(outside_, "outside");
        ASSERT_EQ(chmod(outside_.c_str(), 0640), 0);
        fcltest::writeFile(name_, "looked at");
        const struct stat look = lookAt(name_);
        swap.swap(name_, outside_);
        const struct stat before = lookAt(outside_);

        wzfiles::EntryHold hold;
        EXPECT_EQ(hold.hold(name_.c_str(), look), -1);
        EXPECT_TRUE(errno == ESTALE || errno == ENOENT) << strerror(errno);
        EXPECT_FALSE(hold.held());
        EXPECT_EQ(hold.changeMode(04755), -1);
        EXPECT_EQ(lookAt(outside_).st_mode, before.st_mode);
    }
}

TEST_P(EntryHold, ChangesReachTheHeldEntryWhateverStandsAtItsNameSince) {
    fcltest::writeFile(name_, "looked at");
    fcltest::writeFile(outside_, "outside");
    ASSERT_EQ(chmod(outside_.c_str(), 0640), 0);
    const struct stat look = lookAt(name_);
    wzfiles::EntryHold hold;
    ASSERT_EQ(hold.hold(name_.c_str(), look), 0) << strerror(errno);
    EXPECT_EQ(hold.entry().st_ino, look.st_ino);
    // The name now names another file: the held one still takes the changes, the other none.
    const std::string moved = scratch_ / "moved";
    ASSERT_EQ(rename(name_.c_str(), moved.c_str()), 0);
    ASSERT_EQ(link(outside_.c_str(), name_.c_str()), 0);
    const struct stat outsideBefore = lookAt(outside_);

    EXPECT_EQ(hold.changeMode(0604), 0) << strerror(errno);
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    EXPECT_EQ(hold.setTimes(times), 0) << strerror(errno);
    EXPECT_EQ(hold.changeOwner(getuid(), getgid()), 0) << strerror(errno);

    const struct stat held = lookAt(moved);
    EXPECT_EQ(held.st_mode & 07777, 0604u);
    EXPECT_EQ(held.st_atime, 1000000000);
    EXPECT_EQ(held.st_mtime, 1100000000);
    const struct stat outsideAfter = lookAt(outside_);
    EXPECT_EQ(outsideAfter.st_mode, outsideBefore.st_mode);
    EXPECT_EQ(outsideAfter.st_mtime, outsideBefore.st_mtime);

    // Reopened for attributes, it is the held file, read only.
    const int fd = hold.openForAttributes();
    ASSERT_GE(fd, 0) << strerror(errno);
    struct stat opened;
    ASSERT_EQ(fstat(fd, &opened), 0);
    EXPECT_EQ(opened.st_ino, held.st_ino);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    close(fd);
}

TEST_P(EntryHold, ALinkIsHeldItselfAndWhatItNamesNeverChanges) {
    fcltest::writeFile(outside_, "outside");
    ASSERT_EQ(chmod(outside_.c_str(), 0640), 0);
    ASSERT_EQ(symlink(outside_.c_str(), name_.c_str()), 0);
    const struct stat look = lookAt(name_);
    const struct stat before = lookAt(outside_);
    wzfiles::EntryHold hold;
    ASSERT_EQ(hold.hold(name_.c_str(), look), 0) << strerror(errno);

    EXPECT_EQ(hold.changeMode(04755), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    EXPECT_EQ(hold.setTimes(times), 0) << strerror(errno);
    EXPECT_EQ(hold.changeOwner(getuid(), getgid()), 0) << strerror(errno);
    EXPECT_EQ(hold.openForAttributes(), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);

    EXPECT_EQ(lookAt(name_).st_mtime, 1100000000) << "the link's own times";
    const struct stat after = lookAt(outside_);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
}

TEST_P(EntryHold, AFifoIsChangedWithoutEverBeingOpened) {
    ASSERT_EQ(mkfifo(name_.c_str(), 0600), 0);
    const struct stat look = lookAt(name_);
    wzfiles::EntryHold hold;
    // No reader: an open for reading or writing would wait or fail; the hold does neither.
    ASSERT_EQ(hold.hold(name_.c_str(), look), 0) << strerror(errno);
    EXPECT_EQ(hold.changeMode(0640), 0) << strerror(errno);
    EXPECT_EQ(lookAt(name_).st_mode & 07777, 0640u);
    EXPECT_EQ(hold.openForAttributes(), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
}

TEST_P(EntryHold, AnEntryOfAnotherTypeAtTheSameInodeNumberIsRefused) {
    ASSERT_EQ(mkdir(name_.c_str(), 0755), 0);
    struct stat look = lookAt(name_);
    look.st_mode = S_IFREG | 0644;
    wzfiles::EntryHold hold;
    EXPECT_EQ(hold.hold(name_.c_str(), look), -1);
    EXPECT_EQ(errno, ESTALE);
}

// The entry a caller has just made is held only while it is still of its kind and, but a directory, of one name:
// whatever was swapped in since the make is neither held nor changed.
TEST_P(EntryHold, WhatWasMadeIsHeldOnlyWhileItIsStillOfItsKindAndOfOneName) {
    const struct {
        const char* what;
        mode_t made;                                   // the kind the caller made
        std::function<void(const std::string&)> make;  // makes that kind at a name
        bool swapped;                                  // a hard link to a file elsewhere stands at the name instead
        int refused;                                   // errno of the refusal, 0 when held
    } cases[] = {
        {"link", S_IFLNK, [](const std::string& at) { ASSERT_EQ(symlink("target", at.c_str()), 0); }, false, 0},
        {"FIFO", S_IFIFO, [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, false, 0},
        {"directory", S_IFDIR, [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }, false, 0},
        {"FIFO swapped for a file", S_IFIFO, nullptr, true, ESTALE},
        {"file made, another name added", S_IFREG, nullptr, true, EMLINK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(name_.c_str());
        rmdir(name_.c_str());
        unlink(outside_.c_str());
        fcltest::writeFile(outside_, "outside");
        ASSERT_EQ(chmod(outside_.c_str(), 0640), 0);
        if (c.swapped) {
            ASSERT_EQ(link(outside_.c_str(), name_.c_str()), 0);
        } else {
            c.make(name_);
        }
        const struct stat before = lookAt(outside_);
        wzfiles::EntryHold hold;
        if (c.refused != 0) {
            EXPECT_EQ(hold.holdMade(name_.c_str(), c.made), -1);
            EXPECT_EQ(errno, c.refused) << strerror(errno);
            EXPECT_FALSE(hold.held());
            EXPECT_EQ(hold.entry().st_ino, before.st_ino) << "what stood there is told";
            EXPECT_EQ(hold.changeOwner(getuid(), getgid()), -1);
            const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
            EXPECT_EQ(hold.setTimes(times), -1);
            EXPECT_EQ(lookAt(outside_).st_mtime, before.st_mtime);
            continue;
        }
        ASSERT_EQ(hold.holdMade(name_.c_str(), c.made), 0) << strerror(errno);
        EXPECT_EQ(hold.entry().st_mode & S_IFMT, c.made);
        const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
        EXPECT_EQ(hold.setTimes(times), 0) << strerror(errno);
        EXPECT_EQ(lookAt(name_).st_mtime, 1100000000);
    }
}

// The changes of a held entry answer the file calls' failure hooks under the name it was held by.
TEST_P(EntryHold, TheChangesOfAHeldEntryTakeTheFailuresArmedForItsName) {
    ASSERT_EQ(mkfifo(name_.c_str(), 0600), 0);
    wzfiles::EntryHold hold;
    ASSERT_EQ(hold.holdMade(name_.c_str(), S_IFIFO), 0) << strerror(errno);
    wzfiles::failNextCalls(wzfiles::FileCall::kLchmod, EPERM, 1, "/name");
    wzfiles::failNextCalls(wzfiles::FileCall::kUtime, EIO, 1, "/name");
    wzfiles::failNextCalls(wzfiles::FileCall::kLchown, EINVAL, 1, "/name");
    EXPECT_EQ(hold.changeMode(0640), -1);
    EXPECT_EQ(errno, EPERM);
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    EXPECT_EQ(hold.setTimes(times), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(hold.changeOwner(getuid(), getgid()), -1);
    EXPECT_EQ(errno, EINVAL);
    wzfiles::clearInjectedFailures();
    EXPECT_EQ(lookAt(name_).st_mode & 07777, 0600u);
    EXPECT_EQ(hold.changeMode(0640), 0) << strerror(errno);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EntryHold, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("WithoutEmptyPathCalls") : std::string("AsItIs");
});

}  // namespace
