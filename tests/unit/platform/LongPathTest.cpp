// Paths beyond PATH_MAX, through the `_utf` calls and the long-path handler, never moving the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/DestinationGate.h"
#include "platform/files/FileCallHooks.h"
#include "platform/files/FileCalls.h"
#include "platform/files/LongPathHandler.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/platform/FileTestSupport.h"

namespace {

// kPlain runs with no destination root; kGate sets the root to the scratch directory;
// kGateWithoutOpenat2 also switches openat2 off, so every test below runs three ways.
enum class Resolution { kPlain, kGate, kGateWithoutOpenat2 };

// Passed to filetest::deepPath. SetUp asserts that the resulting path is longer than PATH_MAX, so
// on a platform with a larger PATH_MAX every test stops in SetUp.
constexpr size_t kDeepLength = 6000;

// Closes the descriptor so that TearDown's descriptor count still matches. It returns the text so
// a caller can compare it, or "" when the open failed. A short write shows as a failed
// expectation, not a retry.
std::string writeAndClose(int fd, const std::string& text) {
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd < 0) {
        return "";
    }
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return text;
}

// Opens through open_utf so that paths beyond PATH_MAX can be read.
std::string readBack(const std::string& path) {
    int fd = open_utf(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return filetest::readAll(fd);
}

// Uses lstat_utf, so a link reports its own mode. The 07777 mask keeps the permission, set-id and
// sticky bits and drops the file type bits.
mode_t modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat_utf(path.c_str(), &st), 0) << std::strerror(errno);
    return st.st_mode & 07777;
}

class LongPaths : public ::testing::TestWithParam<Resolution> {
protected:
    // The working directory and descriptor count are captured before anything is opened or
    // entered, so TearDown can prove the process was never moved and no descriptor leaked. The
    // root and the openat2 switch are set before the tree is made, so the gated modes create it
    // through the gate too.
    void SetUp() override {
        base_ = scratch_.path();
        deep_ = filetest::deepPath(base_, kDeepLength);
        ASSERT_GT(deep_.size(), static_cast<size_t>(PATH_MAX));
        cwdBefore_ = filetest::workingDirectory();
        descriptorsBefore_ = filetest::openDescriptorCount();
        if (GetParam() != Resolution::kPlain) {
            ASSERT_EQ(wzfiles::setDestinationRoot(base_), 0);
        }
        wzfiles::setOpenat2Disabled(GetParam() == Resolution::kGateWithoutOpenat2);
        // CreateDirsIteratively_Long takes a writable, NUL-terminated buffer, so deep_ is copied.
        // It returns 1 on success, and created_ receives each level it made.
        std::vector<char> text(deep_.begin(), deep_.end());
        text.push_back('\0');
        ASSERT_EQ(handler().CreateDirsIteratively_Long(text.data(), &created_), 1) << std::strerror(errno);
    }
    void TearDown() override {
        // Runs first because a test may leave a per-thread directory open; without this reset the
        // working-directory and descriptor checks would fail.
        WzLongPathHandler::resetCurrentDirectory();
        wzfiles::clearDestinationRoot();
        wzfiles::setOpenat2Disabled(false);
        EXPECT_EQ(filetest::workingDirectory(), cwdBefore_);
        EXPECT_EQ(filetest::openDescriptorCount(), descriptorsBefore_);
        fcltest::removeTree(base_);
    }
    static WzLongPathHandler& handler() { return *WzLongPathHandler::GetHandler(); }

    fcltest::ScratchDir scratch_{"fcl-long"};
    std::string base_;
    std::string deep_;
    std::string cwdBefore_;
    int descriptorsBefore_ = 0;
    std::map<std::string, bool> created_;
};

TEST_P(LongPaths, CreateDirsMakesEveryLevelWithMode0700AndEntersIt) {
    size_t levels = 0;
    // Walks each '/' after base_. For base "/s" and deep "/s/a/b": at=3 gives prefix "/s/a"; at=5
    // finds no '/', so substr takes all of deep_. The break is required there, because npos+1
    // would wrap at back to 0.
    for (size_t at = base_.size() + 1; at <= deep_.size(); at = deep_.find('/', at) + 1) {
        std::string prefix = deep_.substr(0, deep_.find('/', at));
        EXPECT_EQ(created_.count(prefix), 1u) << prefix.size();
        EXPECT_EQ(modeOf(prefix), 0700u);
        ++levels;
        if (prefix.size() == deep_.size()) {
            break;
        }
    }
    // Equal counts mean created_ holds the deep levels and nothing else, such as base_ or its
    // ancestors.
    EXPECT_EQ(created_.size(), levels);
    std::vector<char> again(deep_.begin(), deep_.end());
    again.push_back('\0');
    std::map<std::string, bool> none;
    // A second run over the existing tree still returns 1 and must record no levels.
    EXPECT_EQ(handler().CreateDirsIteratively_Long(again.data(), &none), 1);
    EXPECT_TRUE(none.empty());
}

TEST_P(LongPaths, PathCallsWorkAtDepth) {
    const std::string file = deep_ + "/file";
    writeAndClose(open_utf(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), "hello");
    EXPECT_EQ(readBack(file), "hello");

    struct stat st;
    ASSERT_EQ(stat_utf(file.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(chmod_utf(file.c_str(), 0640), 0);
    EXPECT_EQ(modeOf(file), 0640u);
    ASSERT_EQ(lchmod_utf(file.c_str(), 0604), 0) << std::strerror(errno);
    EXPECT_EQ(modeOf(file), 0604u);
    EXPECT_EQ(access_utf(file.c_str(), F_OK), 0);
    // utimbuf is {actime, modtime}, so the access time is 1000 and the modification time is 2000.
    struct utimbuf times = {1000, 2000};
    ASSERT_EQ(utime_utf(file.c_str(), &times), 0);
    ASSERT_EQ(stat_utf(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 2000);
    EXPECT_EQ(st.st_atime, 1000);

    const std::string link = deep_ + "/link";
    ASSERT_EQ(symlink_utf("file", link.c_str()), 0);
    char target[64];
    // readlink writes no NUL, so only the returned 4 bytes are compared.
    ASSERT_EQ(readlink_utf(link.c_str(), target, sizeof target), 4);
    EXPECT_EQ(std::string(target, 4), "file");
    ASSERT_EQ(lstat_utf(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    errno = 0;
    // On a link, lchmod_utf must fail with EOPNOTSUPP and not change the target's mode.
    EXPECT_EQ(lchmod_utf(link.c_str(), 0600), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);

    const std::string hard = deep_ + "/hard";
    const std::string moved = deep_ + "/moved";
    ASSERT_EQ(link_utf(file.c_str(), hard.c_str()), 0);
    // After the rename, moved is still a second name for the file's inode, hence the link count of
    // 2.
    ASSERT_EQ(rename_utf(hard.c_str(), moved.c_str()), 0);
    ASSERT_EQ(stat_utf(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    // Changing the owner needs root, so these checks run only then.
    if (fcltest::isRoot()) {
        ASSERT_EQ(chown_utf(file.c_str(), 1234, 1235), 0);
        ASSERT_EQ(lchown_utf(link.c_str(), 4321, 4322), 0);
        ASSERT_EQ(stat_utf(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        ASSERT_EQ(lstat_utf(link.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
    }

    FILE* stream = fopen_utf((deep_ + "/stream").c_str(), "w");
    ASSERT_NE(stream, nullptr) << std::strerror(errno);
    std::fputs("streamed", stream);
    std::fclose(stream);
    EXPECT_EQ(readBack(deep_ + "/stream"), "streamed");

    // moved is the hard link. Each name is removed and must then be gone with ENOENT.
    for (const std::string& name : {file, link, moved, deep_ + "/stream"}) {
        ASSERT_EQ(unlink_utf(name.c_str()), 0) << std::strerror(errno);
        errno = 0;
        EXPECT_EQ(lstat_utf(name.c_str(), &st), -1);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST_P(LongPaths, HandlerCallsWorkAtDepth) {
    const std::string file = deep_ + "/file";
    writeAndClose(handler().open_long(file.c_str(), O_WRONLY | O_CREAT, 0600), "x");
    ASSERT_EQ(handler().chmod_long(file.c_str(), 0651), 0);
    struct stat st;
    ASSERT_EQ(handler().lstat_long(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0651u);
    struct utimbuf times = {3000, 4000};
    ASSERT_EQ(handler().utime_long(file.c_str(), &times), 0);
    ASSERT_EQ(handler().lstat_long(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 4000);
    if (fcltest::isRoot()) {
        ASSERT_EQ(handler().chown_long(file.c_str(), 77, 78), 0);
        // On a regular file, lchown acts like chown, so the later 79/80 owner is what lstat sees.
        ASSERT_EQ(handler().lchown_long(file.c_str(), 79, 80), 0);
        ASSERT_EQ(handler().lstat_long(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 79u);
        EXPECT_EQ(st.st_gid, 80u);
    }
    // Reopens the existing file without O_CREAT. The missing name below must fail with ENOENT and
    // not be created.
    int fd = handler().open_long(file.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    ::close(fd);
    errno = 0;
    EXPECT_EQ(handler().open_long((deep_ + "/missing").c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_P(LongPaths, OpenRestoreFileCreatesMissingAncestorsAndHonoursTruncate) {
    const std::string file = deep_ + "/n1/n2/file";
    std::map<std::string, bool> created;
    // Only the two missing ancestors are recorded, each mode 0700. The file itself is made 0600,
    // though the call takes no mode.
    writeAndClose(handler().openRestoreFile_long(file.c_str(), &created, true), "first");
    EXPECT_EQ(created, (std::map<std::string, bool>{{deep_ + "/n1", true}, {deep_ + "/n1/n2", true}}));
    EXPECT_EQ(modeOf(deep_ + "/n1"), 0700u);
    EXPECT_EQ(modeOf(deep_ + "/n1/n2"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // Extent items reopen without truncation: the bytes already there stay.
    int fd = handler().openRestoreFile_long(file.c_str(), nullptr, false);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(readBack(file), "first");
    // Passing truncate=true empties what the earlier write left.
    fd = handler().openRestoreFile_long(file.c_str(), nullptr, true);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(readBack(file), "");
}

// The item takes the name of a link standing there, as at any other length; what the link reaches stays as it was.
// Extent items, which reopen without truncating, replace it too.
TEST_P(LongPaths, OpenRestoreFileReplacesAFinalLinkNeverWritingThroughIt) {
    fcltest::ScratchDir outside("fcl-long-outside");
    const std::string sentinel = outside / "sentinel";
    fcltest::writeFile(sentinel, "precious");
    const std::string file = deep_ + "/item";
    for (const bool truncate : {true, false}) {
        // The three targets are an existing file outside the tree, a dangling absolute path, and a
        // relative path that would resolve beside deep_. The outer loop repeats all three with and
        // without truncation.
        for (const std::string& target : {sentinel, outside / "nothing", std::string("../item-elsewhere")}) {
            SCOPED_TRACE(target + (truncate ? " truncating" : ""));
            ASSERT_EQ(symlink_utf(target.c_str(), file.c_str()), 0) << std::strerror(errno);
            EXPECT_EQ(writeAndClose(handler().openRestoreFile_long(file.c_str(), nullptr, truncate), "restored"),
                      "restored");
            struct stat st;
            ASSERT_EQ(lstat_utf(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(readBack(file), "restored");
            EXPECT_EQ(fcltest::readFile(sentinel), "precious");
            EXPECT_NE(::access((outside / "nothing").c_str(), F_OK), 0);
            // The parent of deep_ is where "../item-elsewhere" would land from a link inside
            // deep_. Nothing may appear there.
            EXPECT_NE(lstat_utf((deep_.substr(0, deep_.rfind('/')) + "/item-elsewhere").c_str(), &st), 0);
            // Removes the regular file so that the next iteration's symlink_utf can take the name.
            ASSERT_EQ(unlink_utf(file.c_str()), 0);
        }
    }
}

TEST_P(LongPaths, CreateDirsGivesTheTextBackOnEveryReturn) {
    writeAndClose(open_utf((deep_ + "/file").c_str(), O_WRONLY | O_CREAT, 0600), "");
    struct Case {
        std::string path;
        int result;
        int err;
    };
    // A trailing slash is accepted. A regular file used as a directory gives 0 with ENOTDIR. A
    // file already at the final name gives 0 with EEXIST. Failure returns 0 and sets errno.
    const Case cases[] = {
        {deep_ + "/x/y/z", 1, 0},
        {deep_ + "/x/y/z/", 1, 0},
        {deep_ + "/file/z", 0, ENOTDIR},
        {deep_ + "/file", 0, EEXIST},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.path.begin(), c.path.end());
        text.push_back('\0');
        errno = 0;
        EXPECT_EQ(handler().CreateDirsIteratively_Long(text.data(), nullptr), c.result) << c.path.substr(deep_.size());
        if (c.result == 0) {
            EXPECT_EQ(errno, c.err) << c.path.substr(deep_.size()) << ": " << std::strerror(errno);
        }
        // The buffer is writable, yet its text must be unchanged after every return, success or
        // failure.
        EXPECT_EQ(std::string(text.data()), c.path);
    }
    struct stat st;
    ASSERT_EQ(stat_utf((deep_ + "/x/y/z").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_P(LongPaths, ChdirLongGivesOnlyTheCallingThreadADirectory) {
    // chdir_long must leave the process working directory alone and give only this thread a
    // descriptor and path.
    ASSERT_EQ(handler().chdir_long(deep_.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(filetest::workingDirectory(), cwdBefore_);
    EXPECT_NE(WzLongPathHandler::currentDirectory(), AT_FDCWD);
    EXPECT_EQ(WzLongPathHandler::currentDirectoryPath(), deep_);

    const char* name = "fcl-relative-to-thread-directory";
    // A relative name passed to open_utf resolves against the thread's directory, not the
    // process's.
    writeAndClose(open_utf(name, O_WRONLY | O_CREAT | O_EXCL, 0600), "rel");
    EXPECT_EQ(readBack(deep_ + "/" + name), "rel");
    struct stat st;
    EXPECT_EQ(::fstatat(WzLongPathHandler::currentDirectory(), name, &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(handler().lstat_long(name, &st), 0);

    int otherThread = 0;
    // A new thread starts at AT_FDCWD, so the same relative name is looked up in the process
    // directory and fails with ENOENT.
    std::thread([&] {
        struct stat other;
        otherThread = lstat_utf(name, &other) == 0 ? 0 : errno;
        EXPECT_EQ(WzLongPathHandler::currentDirectory(), AT_FDCWD);
    }).join();
    EXPECT_EQ(otherThread, ENOENT);

    // A relative chdir_long moves on from the thread's directory.
    ASSERT_EQ(mkdir_utf("sub", 0700), 0);
    ASSERT_EQ(handler().chdir_long("sub"), 0);
    EXPECT_EQ(WzLongPathHandler::currentDirectoryPath(), deep_ + "/sub");
    // Relative paths with ".." resolve from the thread's current directory, here back to the file
    // one level up.
    ASSERT_EQ(lstat_utf("../fcl-relative-to-thread-directory", &st), 0) << std::strerror(errno);

    errno = 0;
    // Entering a file fails with ENOTDIR and keeps the thread's previous directory.
    EXPECT_EQ(handler().chdir_long((deep_ + "/" + name).c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(WzLongPathHandler::currentDirectoryPath(), deep_ + "/sub");

    // After the reset, relative names fall back to the process directory, where the file does not
    // exist.
    WzLongPathHandler::resetCurrentDirectory();
    EXPECT_EQ(WzLongPathHandler::currentDirectory(), AT_FDCWD);
    errno = 0;
    EXPECT_EQ(lstat_utf(name, &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_P(LongPaths, ANameLongerThanNameMaxIsRefused) {
    errno = 0;
    // A single component of NAME_MAX+1 bytes is refused with ENAMETOOLONG, even though the path as
    // a whole is handled at any length.
    EXPECT_EQ(mkdir_utf((deep_ + "/" + std::string(NAME_MAX + 1, 'q')).c_str(), 0700), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, LongPaths,
                         ::testing::Values(Resolution::kPlain, Resolution::kGate, Resolution::kGateWithoutOpenat2),
                         [](const ::testing::TestParamInfo<Resolution>& info) {
                             // Gives each instantiation a readable suffix in the test names.
                             return std::string(info.param == Resolution::kPlain  ? "Plain"
                                                : info.param == Resolution::kGate ? "Gate"
                                                                                  : "GateWithoutOpenat2");
                         });

}  // namespace
