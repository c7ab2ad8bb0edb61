// The static file utilities: opening a restored file with its missing parents, creating directory paths, opening an
// extent staging file, and the access test of a destination.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/RestoreUserGlobals.h"
#include "tests/unit/objects/StaticUtilsFixture.h"

namespace statictest {
namespace {

// Reads only the directory bit of the mode that the fixture's modeOf returns, so a plain file at
// the path gives false.
bool isDirectory(const std::string& path) {
    return S_ISDIR(modeOf(path));
}

// One write call must take the whole text; a short write fails the test rather than being retried,
// and the ASSERT returns only from this helper, not from the calling test.
void writeAll(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

class StaticUtilsTest : public StaticUtilsFixture {
protected:
    StaticUtilsTest() : StaticUtilsFixture("fclstatic") {}

    // Joins a relative name such as "d/a/b/f" onto the scratch directory with its `/` operator.
    std::string at(const std::string& name) const { return scratch_ / name; }

    // 1 or 0 from openRestoreFile; a descriptor it gives is written with `text` and closed.
    int openAndWrite(const std::string& path, const std::string& text) {
        // Starts non-negative, so the failure branch shows that the call stores a negative
        // descriptor and does not just leave the variable alone.
        int fd = 12345;
        const int ok = StaticUtils::openRestoreFile(path.c_str(), &fd);
        if (ok == 1) {
            EXPECT_GE(fd, 0);
            // New, rewritten or replaced, the file is handed over for blocking writes.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            writeAll(fd, text);
            ::close(fd);
        } else {
            EXPECT_LT(fd, 0);
        }
        return ok;
    }

    int createDirs(const std::string& path) {
        // The directory walk takes writable text, so the path is copied into a buffer the call may
        // change while it works through the components.
        std::vector<char> text = mutableText(path);
        const int ok = StaticUtils::createDirsIteratively(text.data());
        EXPECT_EQ(std::string(text.data()), path) << "the caller's text must be whole again";
        return ok;
    }
};

// Ownership preservation is off here: the new parents get 0700 and the file 0600 whatever the mode
// of the existing ancestor "d", and nothing is recorded in g_dirMap.
TEST_F(StaticUtilsTest, OpenCreatesMissingParentsWithMode0700) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(openAndWrite(at("d/a/b/f"), "data"), 1);
    EXPECT_EQ(fcltest::readFile(at("d/a/b/f")), "data");
    EXPECT_EQ(modeOf(at("d/a")) & 07777, 0700u);
    EXPECT_EQ(modeOf(at("d/a/b")) & 07777, 0700u);
    EXPECT_EQ(modeOf(at("d/a/b/f")) & 07777, 0600u);
    EXPECT_TRUE(g_dirMap.empty()) << "directories are remembered only while owners are preserved";
}

// Only directories the call made are added, each as true: d/a and d/a/b join the seeded d, giving
// three entries.
TEST_F(StaticUtilsTest, DirectoriesMadeAreRememberedWhenOwnersArePreserved) {
    g_preserveOwnership = true;
    g_dirMap[at("d")] = false;  // an entry already there keeps its value
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(openAndWrite(at("d/a/b/f"), "x"), 1);
    EXPECT_EQ(g_dirMap.size(), 3u);
    EXPECT_TRUE(g_dirMap.at(at("d/a")));
    EXPECT_TRUE(g_dirMap.at(at("d/a/b")));
    EXPECT_FALSE(g_dirMap.at(at("d")));
}

TEST_F(StaticUtilsTest, NewDirectoriesBelongToTheRestoreUser) {
    if (!fcltest::isRoot()) {
        GTEST_SKIP() << "giving a directory to another user needs root";
    }
    // The restore user's name and passwd entry are globals; they are swapped for made-up ids and
    // put back before the stat checks, so later tests see the original user.
    const std::string savedName = uName;
    const struct passwd savedPwd = uPwd;
    uName = "restoreuser";
    uPwd.pw_uid = 4321;
    uPwd.pw_gid = 4322;
    ASSERT_EQ(createDirs(at("u/v")), 1);
    uName = savedName;
    uPwd = savedPwd;
    struct stat st;
    ASSERT_EQ(::stat(at("u/v").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    // The scratch directory existed before the call, so only directories made by it are handed to
    // the restore user.
    ASSERT_EQ(::stat(scratch_.path().c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 4321u) << "an existing ancestor keeps its owner";
}

TEST_F(StaticUtilsTest, OpenFailsWhenTheParentCannotBeMade) {
    // A regular file sits where a parent directory must go, so no parent can be made, the open
    // reports 0 and the file keeps its bytes.
    fcltest::writeFile(at("plain"), "a file in the way");
    errno = 0;
    EXPECT_EQ(openAndWrite(at("plain/sub/f"), "x"), 0);
    EXPECT_EQ(fcltest::readFile(at("plain")), "a file in the way");

    // Here the next mkdir calls fail with EACCES, so the open fails and leaves no directory
    // behind.
    wzfiles::failNextCalls(wzfiles::FileCall::kMkdir, EACCES, 10);
    EXPECT_EQ(openAndWrite(at("nodir/f"), "x"), 0);
    EXPECT_FALSE(exists(at("nodir")));
}

// The old content is longer than the new one, so any leftover byte would show that the file was
// not truncated.
TEST_F(StaticUtilsTest, OpenTruncatesAnExistingFile) {
    fcltest::writeFile(at("f"), "a longer old content");
    ASSERT_EQ(openAndWrite(at("f"), "new"), 1);
    EXPECT_EQ(fcltest::readFile(at("f")), "new");
}

// A file with a further name is never written through, whatever the remove-before-open setting: the other name
// (which may lie outside the destination) keeps its contents, and the item gets a file of its own.
TEST_F(StaticUtilsTest, AHardLinkElsewhereKeepsItsContents) {
    struct Case {
        const char* settings;
        int unlinkFlag;
    };
    // The expected unlinkFlag is 1 only when the setting is 1; a setting of 0 and an empty file
    // both give -1, yet in all three cases the other name keeps "old".
    const Case cases[] = {
        {"[FileSystemAgent]\nnRemoveBeforeOpen = 1\n", 1},
        {"[FileSystemAgent]\nnRemoveBeforeOpen = 0\n", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Zero makes the next open read settings.ini again; TheSettingIsReadOncePerProcess shows
        // that a value once set is otherwise kept.
        unlinkFlag = 0;
        fcltest::writeFile(at("settings.ini"), c.settings);
        ::unlink(at("other").c_str());
        fcltest::writeFile(at("f"), "old");
        // The "other" name from the previous case was removed just before, so link() can create it
        // again.
        ASSERT_EQ(::link(at("f").c_str(), at("other").c_str()), 0);
        ASSERT_EQ(openAndWrite(at("f"), "new"), 1);
        EXPECT_EQ(fcltest::readFile(at("f")), "new");
        EXPECT_EQ(fcltest::readFile(at("other")), "old");
        EXPECT_EQ(unlinkFlag, c.unlinkFlag);
    }
}

// An existing file of the item's own is opened in place and truncated only once it is known to be that file.
TEST_F(StaticUtilsTest, ASingleFileIsTruncatedInPlace) {
    fcltest::writeFile(at("settings.ini"), "");
    unlinkFlag = 0;
    fcltest::writeFile(at("f"), "older and longer");
    struct stat before;
    ASSERT_EQ(::stat(at("f").c_str(), &before), 0);
    ASSERT_EQ(openAndWrite(at("f"), "new"), 1);
    struct stat after;
    ASSERT_EQ(::stat(at("f").c_str(), &after), 0);
    // The same inode before and after shows the file was opened and truncated in place, not
    // removed and made anew.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fcltest::readFile(at("f")), "new");
}

// The first open reads nRemoveBeforeOpen = 1; emptying settings.ini afterwards leaves unlinkFlag
// at 1 for the second open.
TEST_F(StaticUtilsTest, TheSettingIsReadOncePerProcess) {
    fcltest::writeFile(at("settings.ini"), "[FileSystemAgent]\nnRemoveBeforeOpen = 1\n");
    ASSERT_EQ(openAndWrite(at("f"), "1"), 1);
    EXPECT_EQ(unlinkFlag, 1);
    fcltest::writeFile(at("settings.ini"), "");
    ASSERT_EQ(openAndWrite(at("g"), "2"), 1);
    EXPECT_EQ(unlinkFlag, 1);
}

TEST_F(StaticUtilsTest, CreateDirsIterativelyAnswersForEachShapeOfPath) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    fcltest::writeFile(at("d/file"), "x");
    struct Case {
        std::string path;
        int result;
        const char* made;  // a directory that exists afterwards, or ""
    };
    // A trailing slash and doubled slashes still give the plain directory; a regular file as the
    // path or as a component, and the empty text, give 0.
    const Case cases[] = {
        {at("d"), 1, ""},
        {at("d/"), 1, ""},
        {at("d/new/deeper"), 1, "d/new/deeper"},
        {at("d/trailing/"), 1, "d/trailing"},
        {at("d//double//slash"), 1, "d/double/slash"},
        {at("d/file"), 0, ""},
        {at("d/file/below"), 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Preservation is on, so a case that makes nothing must leave the freshly cleared map
        // empty; for "d" this shows an existing directory is not registered.
        g_preserveOwnership = true;
        g_dirMap.clear();
        EXPECT_EQ(createDirs(c.path), c.result);
        if (*c.made != '\0') {
            EXPECT_TRUE(isDirectory(at(c.made)));
        } else {
            EXPECT_TRUE(g_dirMap.empty()) << "nothing was made, nothing is registered";
        }
    }
    // The casts pick each overload in turn; both reject a null path with 0.
    EXPECT_EQ(StaticUtils::createDirsIteratively(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(StaticUtils::createDirsIteratively(static_cast<char*>(nullptr)), 0);
    std::vector<char> text = mutableText(at("d/via"));
    EXPECT_EQ(StaticUtils::openRestoreDirectory(text.data()), 1);
    EXPECT_TRUE(isDirectory(at("d/via")));
}

TEST_F(StaticUtilsTest, ImageFileKeepsItsContentAndGetsItsParents) {
    fcltest::writeFile(at("extent"), "0123456789");
    std::vector<char> path = mutableText(at("extent"));
    int fd = -1;
    // With false the existing extent is not truncated, so writing "ab" at offset 4 changes only
    // "45" and gives "0123ab6789".
    ASSERT_EQ(StaticUtils::openImageRestoreFile(path.data(), &fd, false), 1);
    ASSERT_EQ(::pwrite(fd, "ab", 2, 4), 2);
    ::close(fd);
    EXPECT_EQ(fcltest::readFile(at("extent")), "0123ab6789");

    std::vector<char> deep = mutableText(at("stage/1/Extent7"));
    // With true the descriptor carries O_DSYNC; the missing parents are made 0700 and the new file
    // 0600, as with openRestoreFile.
    ASSERT_EQ(StaticUtils::openImageRestoreFile(deep.data(), &fd, true), 1);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_DSYNC, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(at("stage/1")) & 07777, 0700u);
    EXPECT_EQ(modeOf(at("stage/1/Extent7")) & 07777, 0600u);
}

// A host calls the forms that take a writable path, and the open without a check: each is the same call, and the
// path is left as it was.
TEST_F(StaticUtilsTest, TheFormsAHostCallsDoTheSame) {
    // The pointers pin the exact signatures, so each call below goes to that overload and the test
    // stops compiling if one is missing.
    int (*const createDirsIteratively)(char*) = &StaticUtils::createDirsIteratively;
    int (*const openRestoreDirectory)(char*) = &StaticUtils::openRestoreDirectory;
    int (*const openImageRestoreFile)(char*, int*, bool) = &StaticUtils::openImageRestoreFile;
    int (*const openRestoreFile)(const char*, int*) = &StaticUtils::openRestoreFile;

    std::vector<char> dirs = mutableText(at("host/a/b"));
    EXPECT_EQ(createDirsIteratively(dirs.data()), 1);
    EXPECT_EQ(std::string(dirs.data()), at("host/a/b"));
    EXPECT_EQ(modeOf(at("host/a/b")) & 07777, 0700u);
    std::vector<char> dir = mutableText(at("host/c"));
    EXPECT_EQ(openRestoreDirectory(dir.data()), 1);
    EXPECT_TRUE(isDirectory(at("host/c")));

    fcltest::writeFile(at("host/extent"), "0123");
    std::vector<char> extent = mutableText(at("host/extent"));
    int fd = -1;
    ASSERT_EQ(openImageRestoreFile(extent.data(), &fd, false), 1);
    ::close(fd);
    EXPECT_EQ(fcltest::readFile(at("host/extent")), "0123") << "not truncated";

    ASSERT_EQ(openRestoreFile(at("host/new/f").c_str(), &fd), 1);
    writeAll(fd, "data");
    ::close(fd);
    EXPECT_EQ(fcltest::readFile(at("host/new/f")), "data");
    // "host/extent" is a regular file, so the parent of "below" cannot be made; the call gives 0
    // and a negative descriptor.
    EXPECT_EQ(openRestoreFile(at("host/extent/below").c_str(), &fd), 0);
    EXPECT_LT(fd, 0);
}

// isAccessDenied in a child that, when the process is root, gives up root first: access answers for the real ids.
bool deniedAsOrdinaryUser(const std::string& path) {
    // Exit codes: 3 means dropping root failed, 1 means access denied, 0 means allowed; _exit
    // skips the parent's atexit handlers and stdio buffers that the child copied.
    pid_t pid = fork();
    if (pid == 0) {
        // The group id is changed first, since once the user id is no longer root setgid would be
        // refused.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        std::vector<char> text = mutableText(path);
        _exit(StaticUtils::isAccessDenied(text.data()) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(StaticUtilsTest, AccessIsTestedOnTheNearestExistingAncestor) {
    // chmod follows mkdir because the umask may clear bits of the mode given to mkdir; scratch
    // becomes 0755 so any user can reach both directories.
    ASSERT_EQ(::mkdir(at("open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(at("open").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(at("closed").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
    // For the missing "new/deeper/" the nearest existing ancestor is "open", which anyone may
    // write, or "closed", mode 0555, which an ordinary user may not.
    EXPECT_FALSE(deniedAsOrdinaryUser(at("open/new/deeper/")));
    EXPECT_TRUE(deniedAsOrdinaryUser(at("closed/new/deeper/")));
    EXPECT_TRUE(deniedAsOrdinaryUser(at("closed")));

    std::vector<char> missing = mutableText("no-such-name");
    // A relative name with no existing part, and the empty text, are both reported denied whatever
    // ids the process has.
    EXPECT_TRUE(StaticUtils::isAccessDenied(missing.data()));
    std::vector<char> empty = mutableText("");
    EXPECT_TRUE(StaticUtils::isAccessDenied(empty.data()));
}

TEST(PathLustre, FormatsTheOpenByIdentifierPath) {
    // The expected text shows each field printed in hex with a 0x prefix, separated by colons,
    // after "<mount>/.lustre/fid/".
    const lu_fid fid = {0x200000400ULL, 1, 0};
    char buf[128];
    const std::string expected = "/mnt/lustre/.lustre/fid/0x200000400:0x1:0x0";
    EXPECT_EQ(path_lustre(buf, sizeof buf, "/mnt/lustre", &fid), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buf), expected);
    char small[10];
    // The return is the full length even when the buffer is too small, as with snprintf; the
    // buffer keeps the first 9 characters and a terminator.
    EXPECT_EQ(path_lustre(small, sizeof small, "/mnt/lustre", &fid), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(small), expected.substr(0, sizeof small - 1));
    EXPECT_EQ(path_lustre(buf, sizeof buf, nullptr, &fid), -1);
}

}  // namespace
}  // namespace statictest
