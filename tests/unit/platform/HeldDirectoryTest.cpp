// Items of one directory restored one after another, with the directory moved, swapped for a link or removed between
// them by someone else. The looks of the second item may go through the directory the first one held (and so may
// describe it where it went). A file opened at its name is made where the name leads now, or not at all, and never in
// the directory that was moved away nor outside the root. A staged file is made in the held directory itself: it goes
// with the directory wherever it was moved, never through a link in its place, and a directory removed is placed
// again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files/DestinationGate.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ItemFileOpen.h"
#include "platform/files/StagedFile.h"
#include "tests/unit/platform/FileTestSupport.h"
#include "tests/unit/platform/GateFixture.h"

namespace {

using gatetest::Layout;

// What happens to the directories between the two items. `away` lies beside the destination, outside the root.
struct Tamper {
    const char* name;
    std::function<void(const Layout&, const std::string& away)> between;
    bool restored;  // whether the second item is made at its name
    // Where a staged second item is named, below the scratch directory; null: at its name or refused, as the file
    // system tells that the directory was removed (some at the make, where the open makes it again, others only at
    // the naming, which makes none).
    const char* staged;
};

void PrintTo(const Tamper& t, std::ostream* out) {
    *out << t.name;
}

void move(const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << ": " << std::strerror(errno);
}

void linkAt(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at << ": " << std::strerror(errno);
}

const Tamper kTampers[] = {
    {"ParentMovedOutsideTheRoot",
     [](const Layout& l, const std::string& away) { move(l.dest + "/inside/deep", away + "/deep"); }, true,
     "away/deep"},
    {"ParentReplacedByALinkToOutside",
     [](const Layout& l, const std::string& away) {
         move(l.dest + "/inside/deep", away + "/deep");
         linkAt(away + "/deep", l.dest + "/inside/deep");
     },
     false, "away/deep"},
    {"ParentRenamedAndReplacedByALinkClimbingOut",
     [](const Layout& l, const std::string&) {
         move(l.dest + "/inside/deep", l.dest + "/inside/old");
         linkAt("../../outside", l.dest + "/inside/deep");
     },
     false, "dest/inside/old"},
    {"ParentRenamedWithinTheRootAndMadeAgain",
     [](const Layout& l, const std::string&) {
         move(l.dest + "/inside/deep", l.dest + "/inside/old");
         ASSERT_EQ(::mkdir((l.dest + "/inside/deep").c_str(), 0755), 0);
     },
     true, "dest/inside/old"},
    {"ParentRemovedAndMadeAgain",
     [](const Layout& l, const std::string&) {
         fcltest::removeTree(l.dest + "/inside/deep");
         ASSERT_EQ(::mkdir((l.dest + "/inside/deep").c_str(), 0755), 0);
     },
     true, "dest/inside/deep"},
    {"ParentRemoved", [](const Layout& l, const std::string&) { fcltest::removeTree(l.dest + "/inside/deep"); }, true,
     nullptr},
    {"GrandparentMovedOutAndReplacedByALink",
     [](const Layout& l, const std::string& away) {
         move(l.dest + "/inside", away + "/inside");
         linkAt(away + "/inside", l.dest + "/inside");
     },
     false, "away/inside/deep"},
};

// The tamper, whether openat2 is used, and whether the restore looks at each item's name before making it (a new file
// is made without a look, its name taken for free; the look comes only if the name is found taken).
using HeldCase = std::tuple<Tamper, bool, bool>;

class HeldDirectory : public gatetest::GateFixture, public ::testing::TestWithParam<HeldCase> {
protected:
    void SetUp() override {
        buildGated(std::get<1>(GetParam()));
        away_ = layout_.scratch + "/away";
        ASSERT_EQ(::mkdir(away_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((layout_.dest + "/inside/deep").c_str(), 0755), 0);
    }
    void TearDown() override { tearDown(); }

    wzfiles::ItemCheck lookAt(const std::string& path) {
        wzfiles::ItemCheck check;
        check.looked = std::get<2>(GetParam());
        struct stat st;
        if (check.looked && lstat_utf(path.c_str(), &st) == 0) {
            check.existed = true;
            check.dev = st.st_dev;
            check.ino = st.st_ino;
            check.nlink = st.st_nlink;
        }
        return check;
    }
    static void makeParent(const std::string& path) {
        handler().CreateDirsIteratively_Long(path.substr(0, path.rfind('/')).c_str(), nullptr);
    }
    // One item as the restore makes it: the look at its name (or none), the one look at its parent (which makes what
    // is missing), the file made without following a link, its data. True when the file was made.
    bool restoreItem(const std::string& path, const std::string& data) {
        const wzfiles::ItemCheck check = lookAt(path);
        makeParent(path);
        const int fd = handler().openRestoreFile_long(path.c_str(), nullptr, true, &check);
        if (fd < 0) {
            return false;
        }
        const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        ::close(fd);
        return written;
    }
    // The same item written under no name and named once whole. True when it was named.
    bool restoreStaged(const std::string& path, const std::string& data) {
        const wzfiles::ItemCheck check = lookAt(path);
        makeParent(path);
        wzfiles::StagedFile file;
        const int fd = file.open(path.c_str(), 1, &check, nullptr);
        if (fd < 0) {
            return false;
        }
        const bool named = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                           file.name(fd, check.existed) == 0;
        ::close(fd);
        return named;
    }
    static WzLongPathHandler& handler() { return *WzLongPathHandler::GetHandler(); }

    std::string away_;
};

TEST_P(HeldDirectory, TheSecondItemGoesWhereItsNameLeadsNow) {
    const Tamper& tamper = std::get<0>(GetParam());
    const std::string parent = layout_.dest + "/inside/deep";
    ASSERT_TRUE(restoreItem(parent + "/first", "first"));
    const std::string outsideBefore = outsideSnapshot();
    tamper.between(layout_, away_);
    if (HasFatalFailure()) {
        return;
    }
    const std::string awayBefore = filetest::snapshot(away_);

    EXPECT_EQ(restoreItem(parent + "/second", "second"), tamper.restored);
    // Lists the trees too, so that a failure shows where the item went.
    EXPECT_EQ(outsideSnapshot(), outsideBefore);
    EXPECT_EQ(filetest::snapshot(away_), awayBefore);
    if (tamper.restored) {
        struct stat st;
        ASSERT_EQ(::lstat(parent.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(fcltest::readFile(parent + "/second"), "second");
    }
}

TEST_P(HeldDirectory, AStagedSecondItemGoesWithTheHeldDirectory) {
    const Tamper& tamper = std::get<0>(GetParam());
    const std::string parent = layout_.dest + "/inside/deep";
    ASSERT_TRUE(restoreStaged(parent + "/first", "first"));
    const std::string outsideBefore = outsideSnapshot();
    tamper.between(layout_, away_);
    if (HasFatalFailure()) {
        return;
    }
    const bool named = restoreStaged(parent + "/second", "second");
    EXPECT_EQ(outsideSnapshot(), outsideBefore);
    if (tamper.staged != nullptr || named) {
        EXPECT_TRUE(named) << std::strerror(errno);
        const std::string in = tamper.staged != nullptr ? layout_.scratch + "/" + tamper.staged : parent;
        EXPECT_EQ(fcltest::readFile(in + "/second"), "second") << filetest::snapshot(layout_.scratch);
    }
}

INSTANTIATE_TEST_SUITE_P(Tampers, HeldDirectory,
                         ::testing::Combine(::testing::ValuesIn(kTampers), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "" : "WithoutOpenat2") +
                                    (std::get<2>(info.param) ? "" : "WithoutALook");
                         });

class HeldDirectoryLooks : public gatetest::GateFixture, public ::testing::Test {
protected:
    void SetUp() override { buildGated(true); }
    void TearDown() override { tearDown(); }
};

// A look at the held directory's own name describes what stands there now: the directory, or the link the name is.
TEST_F(HeldDirectoryLooks, ALookAtAHeldNameDescribesTheNameItself) {
    const std::string dir = layout_.dest + "/inside";
    struct stat st;
    ASSERT_EQ(lstat_utf((dir + "/file").c_str(), &st), 0);
    ASSERT_EQ(lstat_utf(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // innerlink -> inside: reached through the link, the directory is not held under the link's name.
    ASSERT_EQ(lstat_utf((layout_.dest + "/innerlink/file").c_str(), &st), 0);
    ASSERT_EQ(lstat_utf((layout_.dest + "/innerlink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The job's own rename lets go of the held directory at once.
    ASSERT_EQ(lstat_utf((dir + "/file").c_str(), &st), 0);
    ASSERT_EQ(rename_utf(dir.c_str(), (layout_.dest + "/renamed").c_str()), 0);
    ASSERT_EQ(symlink_utf("renamed", dir.c_str()), 0);
    ASSERT_EQ(lstat_utf(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(lstat_utf((dir + "/file").c_str(), &st), 0) << std::strerror(errno);
}

// Looks made on a thread of their own, one at a time when asked, apart from the thread that changes the tree.
class LookingThread {
public:
    LookingThread() : thread_([this] { serve(); }) {}
    // An empty path ends the thread.
    ~LookingThread() {
        ask(std::string());
        thread_.join();
    }
    // isDirectoryEntry of `path` on the thread.
    bool isDirectory(const std::string& path) { return ask(path); }

private:
    bool ask(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex_);
        path_ = path;
        asked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !asked_; });
        return answer_;
    }
    void serve() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return asked_; });
            const bool last = path_.empty();
            answer_ = !last && isDirectoryEntry(path_.c_str());
            asked_ = false;
            changed_.notify_all();
            if (last) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string path_;
    bool asked_ = false;
    bool answer_ = false;
    std::thread thread_;
};

// A directory looked at by its name is held, and the next look by the same name is answered from it, but only while
// nothing let go of it: after a rename by the job, or beneath another root, the name is placed afresh, whichever
// thread made the change.
TEST_F(HeldDirectoryLooks, ADirectoryHeldByItsNameAnswersForItUntilLetGo) {
    LookingThread reader;
    const std::string dir = layout_.dest + "/inside";
    ASSERT_TRUE(reader.isDirectory(dir));
    EXPECT_TRUE(reader.isDirectory(dir));
    ASSERT_EQ(rename_utf(dir.c_str(), (layout_.dest + "/renamed").c_str()), 0);
    ASSERT_EQ(symlink_utf("renamed", dir.c_str()), 0);
    EXPECT_FALSE(reader.isDirectory(dir));

    // dest/renamed/up -> ../other: beneath dest the path below reaches dest/other/sub, beneath dest/renamed it climbs
    // out.
    ASSERT_EQ(::mkdir((layout_.dest + "/other").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((layout_.dest + "/other/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../other", (layout_.dest + "/renamed/up").c_str()), 0);
    const std::string through = layout_.dest + "/renamed/up/sub";
    ASSERT_TRUE(reader.isDirectory(through));
    ASSERT_EQ(wzfiles::setDestinationRoot(layout_.dest + "/renamed"), 0);
    EXPECT_FALSE(reader.isDirectory(through));
}

// The directory held for looks is the root's, whichever thread looked: letting go of it closes it at once, and so does
// letting go of the root, with the root's own descriptor, while the thread that looked waits for its next look.
TEST_F(HeldDirectoryLooks, LettingGoClosesWhatTheRootHeldWhicheverThreadLooked) {
    LookingThread reader;
    const std::string dir = layout_.dest + "/inside";
    const int before = filetest::openDescriptorCount();
    ASSERT_TRUE(reader.isDirectory(dir));
    EXPECT_EQ(filetest::openDescriptorCount(), before + 1);
    wzfiles::forgetHeldDirectory();
    EXPECT_EQ(filetest::openDescriptorCount(), before);
    ASSERT_TRUE(reader.isDirectory(dir));
    wzfiles::clearDestinationRoot();
    EXPECT_EQ(filetest::openDescriptorCount(), before - 1);
}

}  // namespace
