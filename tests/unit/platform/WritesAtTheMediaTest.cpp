// While a media directory is guarded, every call of the file layer that writes refuses a target at or in it, by
// whatever name it is reached (its own, a link to it or into it, a link on the way), with EPERM and one line naming
// the entry and the media; the media stays as it was. Looks and reads are never refused, and the same calls outside
// the media go on as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/CQiDirectory.h"
#include "platform/files/DestinationGate.h"
#include "platform/files/Door.h"
#include "platform/files/FileCallHooks.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ItemFileOpen.h"
#include "platform/files/LongPathHandler.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/NoFollowTimes.h"
#include "platform/files/StagedFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/timestamps/FolderTimeSetter.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/platform/FileTestSupport.h"

namespace {

// The text of the one log line each refused write must produce.
const char kRefusal[] = "the media directory the job reads: nothing is restored there";

// Where the calls run: with no destination root (a job in place), or with one that holds the media too, its looks
// kept by the directory held for them, with openat2 or walking without it.
struct Setting {
    const char* name;
    bool rooted;
    bool withOpenat2;
};

// scratch/
//   media/ (guarded): 1.afile, sub/
//   out/: f
//   alias -> media         tofile -> media/1.afile        outalias -> out
class WritesAtTheMedia : public ::testing::TestWithParam<Setting> {
public:
    // Joins a name below the scratch directory, which every case uses to reach media, out and the
    // links.
    std::string at(const std::string& name) const { return base_ + "/" + name; }

protected:
    // The media's contents are made before the guard is set, because once it is set, those writes
    // would be refused.
    void SetUp() override {
        base_ = scratch_.path();
        ASSERT_EQ(mkdir(at("media").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(at("media/sub").c_str(), 0755), 0);
        fcltest::writeFile(at("media/1.afile"), "the backup");
        ASSERT_EQ(mkdir(at("out").c_str(), 0755), 0);
        fcltest::writeFile(at("out/f"), "the user's");
        // Relative, so that they stay beneath a root set on the scratch directory.
        ASSERT_EQ(symlink("media", at("alias").c_str()), 0);
        ASSERT_EQ(symlink("media/1.afile", at("tofile").c_str()), 0);
        // openat2 is switched before the root is set, so the root's resolution runs under the
        // setting being tested.
        wzfiles::setOpenat2Disabled(!GetParam().withOpenat2);
        if (GetParam().rooted) {
            ASSERT_EQ(wzfiles::setDestinationRoot(base_), 0);
        }
        ASSERT_EQ(wzfiles::guardMediaDirectory(at("media")), 0);
    }
    // The guard, the root and the openat2 switch are set through free functions. They are undone
    // here so the next test starts with none of them.
    void TearDown() override {
        wzfiles::clearMediaGuard();
        wzfiles::clearDestinationRoot();
        wzfiles::setOpenat2Disabled(false);
    }

    fcltest::ScratchDir scratch_{"fcl-media"};
    std::string base_;
};

struct Write {
    const char* name;
    std::function<int(const WritesAtTheMedia&)> call;  // 0 (or a descriptor, closed) on success, else -1
    // Reaches the media through a link, which beneath the root a walk without openat2 refuses before (ELOOP).
    bool throughLink = false;
};

// The UniqueFd takes the descriptor, so a write that did open something doesn't leave it open. A
// valid descriptor counts as 0.
int opened(int fd) {
    wzfiles::UniqueFd held(fd);
    return held.valid() ? 0 : -1;
}

// Times for the calls that take timespecs; the `utimbuf` below carries the same seconds for the
// path-based utime.
const struct timespec kTimes[2] = {{1000, 0}, {2000, 0}};
const struct utimbuf kTimesByPath = {1000, 2000};

// The table is built once and shared by every parameter. Each entry tries one write that lands at
// or in the media, by its own name, through `alias` or through `tofile`.
const std::vector<Write>& writesIntoTheMedia() {
    static const std::vector<Write> writes = {
        {"a file made in it",
         [](const WritesAtTheMedia& t) {
             // O_EXCL makes the call fail if `new` already exists, so it only succeeds by creating
             // a file there.
             return opened(open_utf(t.at("media/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
         }},
        {"its archive file opened to write",
         [](const WritesAtTheMedia& t) {
             // Had it opened, O_TRUNC would have emptied the archive file, and the snapshot
             // comparison would catch that.
             return opened(open_utf(t.at("media/1.afile").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
         }},
        {"its archive file through a link to the media on the way",
         [](const WritesAtTheMedia& t) { return opened(open_utf(t.at("alias/1.afile").c_str(), O_RDWR | O_CLOEXEC)); },
         true},
        {"its archive file through a final link followed",
         [](const WritesAtTheMedia& t) {
             // `tofile` is itself the link, so the guard has to judge where the followed link
             // ends, not the name it is given.
             return opened(open_utf(t.at("tofile").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
         },
         true},
        {"an unnamed file made in it",
         [](const WritesAtTheMedia& t) {
             // O_TMPFILE names the directory itself and makes a file there with no name.
             return opened(open_utf(t.at("media").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
         }},
        {"a stream opened to write",
         [](const WritesAtTheMedia& t) {
             // In "we", "e" asks for close-on-exec; fclose's 0 stands for a success.
             FILE* stream = fopen_utf(t.at("media/new").c_str(), "we");
             return stream != nullptr ? fclose(stream) : -1;
         }},
        {"a device's contents opened to write",
         [](const WritesAtTheMedia& t) {
             return opened(wzfiles::openNodeOrFile(t.at("media/1.afile").c_str(), O_WRONLY | O_CLOEXEC));
         }},
        {"an item's file opened at its name",
         [](const WritesAtTheMedia& t) {
             return opened(wzfiles::openItemFile(t.at("media/1.afile").c_str(), O_WRONLY | O_TRUNC, 0600));
         }},
        {"an item's file with its parents made",
         [](const WritesAtTheMedia& t) {
             // Neither `a` nor `b` exists, so the refusal has to come before any parent is made in
             // the media.
             return opened(wzfiles::openItemFileMakingParents(t.at("media/a/b/f").c_str(), O_WRONLY | O_CREAT, 0600,
                                                              nullptr, nullptr));
         }},
        {"a staged file",
         [](const WritesAtTheMedia& t) {
             wzfiles::StagedFile staged;
             return opened(staged.open(t.at("media/new").c_str(), 1, nullptr, nullptr));
         }},
        {"a file removed", [](const WritesAtTheMedia& t) { return unlink_utf(t.at("media/1.afile").c_str()); }},
        {"a file renamed out",
         [](const WritesAtTheMedia& t) { return rename_utf(t.at("media/1.afile").c_str(), t.at("out/x").c_str()); }},
        {"a file renamed in",
         [](const WritesAtTheMedia& t) { return rename_utf(t.at("out/f").c_str(), t.at("alias/x").c_str()); }, true},
        {"the media itself renamed",
         [](const WritesAtTheMedia& t) { return rename_utf(t.at("media").c_str(), t.at("out/m").c_str()); }},
        {"a link made in it",
         [](const WritesAtTheMedia& t) { return link_utf(t.at("out/f").c_str(), t.at("media/x").c_str()); }},
        {"a link made to its archive file",
         [](const WritesAtTheMedia& t) { return link_utf(t.at("media/1.afile").c_str(), t.at("out/x").c_str()); }},
        {"a symbolic link made in it",
         [](const WritesAtTheMedia& t) { return symlink_utf("x", t.at("media/l").c_str()); }},
        {"a directory made in it", [](const WritesAtTheMedia& t) { return mkdir_utf(t.at("media/d").c_str(), 0700); }},
        {"directories made in it",
         [](const WritesAtTheMedia& t) {
             // The long-path creator returns 1 on success, which is mapped to the table's 0 or -1.
             return WzLongPathHandler::GetHandler()->CreateDirsIteratively_Long(t.at("media/a/b").c_str(), nullptr) == 1
                        ? 0
                        : -1;
         }},
        {"a FIFO made in it",
         [](const WritesAtTheMedia& t) { return mknod_utf(t.at("media/p").c_str(), S_IFIFO | 0600, 0); }},
        {"its archive file's mode",
         [](const WritesAtTheMedia& t) { return chmod_utf(t.at("media/1.afile").c_str(), 0666); }},
        {"its archive file's mode through a final link",
         [](const WritesAtTheMedia& t) { return chmod_utf(t.at("tofile").c_str(), 0666); }, true},
        {"the media's own mode", [](const WritesAtTheMedia& t) { return chmod_utf(t.at("media").c_str(), 0777); }},
        {"the media's mode through a link to it",
         [](const WritesAtTheMedia& t) { return chmod_utf(t.at("alias").c_str(), 0777); }, true},
        {"a directory's mode in it",
         [](const WritesAtTheMedia& t) { return lchmod_utf(t.at("media/sub").c_str(), 0777); }},
        {"its archive file's owner",
         [](const WritesAtTheMedia& t) { return chown_utf(t.at("media/1.afile").c_str(), getuid(), getgid()); }},
        {"the media's own owner",
         [](const WritesAtTheMedia& t) { return lchown_utf(t.at("media").c_str(), getuid(), getgid()); }},
        {"its archive file's times",
         [](const WritesAtTheMedia& t) { return utime_utf(t.at("media/1.afile").c_str(), &kTimesByPath); }},
        {"the media's own times",
         [](const WritesAtTheMedia& t) { return utime_utf(t.at("alias").c_str(), &kTimesByPath); }, true},
        {"its archive file's times, no link followed",
         [](const WritesAtTheMedia& t) { return wzfiles::setTimesNoFollow(t.at("media/1.afile"), kTimes); }},
        {"a folder's times set at the end",
         [](const WritesAtTheMedia& t) {
             wzfiles::UniqueFd folder;
             const int error =
                 wztimestamps::openFolder(t.at("media/sub").c_str(), false, wztimestamps::FolderIdentity(), &folder);
             // openFolder returns an error number rather than setting errno, so on failure errno
             // is set from it before -1 is returned.
             return error == 0 ? wztimestamps::setFolderTimesAt(folder, 1, 1) : (errno = error, -1);
         }},
        {"a directory removed",
         [](const WritesAtTheMedia& t) {
             // Remove returns a CQiError, not errno. On Linux, errno 1 is EPERM, so the text is
             // searched for it, and any other failure becomes EIO.
             const CQiError removed = CQiDirectory::Remove(t.at("media/sub").c_str(), true, false);
             // The error tells its cause in the system's words.
             errno = removed.AsString().find("errno 1 ") != std::string::npos ? EPERM : EIO;
             return removed.IsError() ? -1 : 0;
         }},
    };
    return writes;
}

// For every write, the media and `out` are snapshotted, errno is cleared, and the log is captured.
// Then the write must fail without changing either tree.
TEST_P(WritesAtTheMedia, EveryWriteAtOrInItIsRefusedByWhateverName) {
    for (const Write& write : writesIntoTheMedia()) {
        SCOPED_TRACE(write.name);
        const std::string before = filetest::snapshot(at("media"));
        const std::string outBefore = filetest::snapshot(at("out"));
        wzlog::ScopedCapture log;
        errno = 0;
        EXPECT_EQ(write.call(*this), -1);
        EXPECT_EQ(filetest::snapshot(at("media")), before);
        EXPECT_EQ(filetest::snapshot(at("out")), outBefore);
        // Beneath the root without openat2, the walk refuses any link before the guard sees the
        // name. That gives ELOOP and no refusal line, so the remaining checks are skipped.
        if (write.throughLink && GetParam().rooted && !GetParam().withOpenat2) {
            EXPECT_EQ(errno, ELOOP) << std::strerror(errno);
            continue;
        }
        EXPECT_EQ(errno, EPERM) << std::strerror(errno);
        // Exactly one refusal line per write: the same refusal isn't logged twice.
        EXPECT_EQ(log->count(kRefusal), 1u);
        EXPECT_TRUE(log->contains(" lies at or in " + at("media") + ", ")) << "the media is named";
    }
}

// Stats, access checks, reading a link and reading by descriptor go through the same layer while
// it is guarded, and none of them is refused.
TEST_P(WritesAtTheMedia, LooksAndReadsAreNotRefused) {
    wzlog::ScopedCapture log;
    struct stat st;
    EXPECT_EQ(stat_utf(at("media/1.afile").c_str(), &st), 0);
    EXPECT_EQ(lstat_utf(at("alias").c_str(), &st), 0);
    EXPECT_EQ(access_utf(at("media/sub").c_str(), R_OK), 0);
    char target[64];
    EXPECT_GT(readlink_utf(at("tofile").c_str(), target, sizeof target), 0);
    EXPECT_EQ(filetest::readAll(open_utf(at("media/1.afile").c_str(), O_RDONLY | O_CLOEXEC)), "the backup");
    // A directory opened read-only is expected to read as empty.
    EXPECT_EQ(filetest::readAll(open_utf(at("media/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "");
    EXPECT_EQ(log->count(kRefusal), 0u);
}

// The same calls outside the media, beside it and next to names of it, go on as before.
TEST_P(WritesAtTheMedia, WritesBesideItGoOn) {
    wzlog::ScopedCapture log;
    EXPECT_EQ(opened(open_utf(at("out/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), 0);
    EXPECT_EQ(opened(open_utf(at("out/f").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)), 0);
    wzfiles::StagedFile staged;
    const int fd = staged.open(at("out/staged").c_str(), 1, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    // Naming the staged file with a second argument of false succeeds. Since nothing was written,
    // the file is left empty.
    EXPECT_EQ(staged.name(fd, false), 0);
    close(fd);
    EXPECT_EQ(mkdir_utf(at("out/d").c_str(), 0700), 0);
    EXPECT_EQ(chmod_utf(at("out/d").c_str(), 0755), 0);
    EXPECT_EQ(utime_utf(at("out/d").c_str(), &kTimesByPath), 0);
    EXPECT_EQ(lchown_utf(at("out/d").c_str(), getuid(), getgid()), 0);
    EXPECT_EQ(symlink_utf("f", at("out/l").c_str()), 0);
    EXPECT_EQ(rename_utf(at("out/l").c_str(), at("out/l2").c_str()), 0);
    EXPECT_EQ(link_utf(at("out/f").c_str(), at("out/f2").c_str()), 0);
    EXPECT_EQ(unlink_utf(at("out/f2").c_str()), 0);
    // A name that only begins as the media's does.
    EXPECT_EQ(mkdir_utf(at("media-copy").c_str(), 0700), 0);
    // The `media-copy` directory shares its name's start with the guarded media, but it lies
    // outside it, so writes inside it are not refused.
    EXPECT_EQ(opened(open_utf(at("media-copy/f").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), 0);
    EXPECT_EQ(log->count(kRefusal), 0u);
    EXPECT_EQ(fcltest::readFile(at("out/staged")), "");
}

// Once the guard is cleared (the job's end), nothing is refused there.
TEST_P(WritesAtTheMedia, NothingIsRefusedWithoutAGuard) {
    // Once the guard is cleared, a new file and a directory can both be made in the media.
    // TearDown clears the guard again, and that is harmless.
    wzfiles::clearMediaGuard();
    EXPECT_EQ(opened(open_utf(at("media/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), 0);
    EXPECT_EQ(mkdir_utf(at("media/d").c_str(), 0700), 0);
}

// Three settings: in place, beneath a root with openat2, and beneath a root without it. The
// in-place setting has no root, so only its openat2 case is run.
INSTANTIATE_TEST_SUITE_P(Settings, WritesAtTheMedia,
                         ::testing::Values(Setting{"InPlace", false, true}, Setting{"BeneathTheRoot", true, true},
                                           Setting{"BeneathTheRootWithoutOpenat2", true, false}),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
