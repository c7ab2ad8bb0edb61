#include "platform/files/StagedFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/files/FileCalls.h"
#include "platform/files/GateRoot.h"
#include "platform/files/InjectedFailures.h"
#include "platform/files/LongPathHandler.h"
#include "platform/files/MediaCheck.h"
#include "platform/files/PathPlace.h"
#include "platform/files/PathWalk.h"
#include "platform/files/TemporaryNames.h"
#include "platform/log/LogWriter.h"
#include "platform/support/KillPoint.h"

namespace wzfiles {
namespace {

bool refusedByEnvironment() {
#ifdef FCL_TEST_SWITCHES
    const char* set = std::getenv("FCL_TEST_NO_UNNAMED_FILES");
    return set != nullptr && std::strcmp(set, "1") == 0;
#else
    return false;
#endif
}

std::atomic<bool> g_unnamedRefusedByHook{refusedByEnvironment()};
// Set once a link by descriptor was refused for want of the capability it asks: later links go through /proc.
std::atomic<bool> g_emptyPathRefused{false};
// Numbers the temporary names of the process.
std::atomic<uint64_t> g_nextTemporary{0};
// A temporary name taken meanwhile is passed over; so many taken in a row mean something else is wrong.
constexpr int kTemporaryNameTries = 64;

constexpr int kFileFlags = O_WRONLY | O_CLOEXEC | O_LARGEFILE;

// What a kernel or file system without unnamed files answers: EISDIR from a kernel that takes O_TMPFILE for
// O_DIRECTORY, EOPNOTSUPP from a file system without it, EINVAL from one that refuses the flags.
bool noUnnamedFiles(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

std::mutex g_madeLock;
std::unordered_set<std::string> g_made;

size_t withoutTrailingSlashes(const char* path, size_t length) {
    while (length > 1 && path[length - 1] == '/') {
        --length;
    }
    return length;
}

}  // namespace

void noteMadeDirectory(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_madeLock);
    g_made.emplace(path, 0, withoutTrailingSlashes(path.c_str(), path.size()));
}

bool madeDirectory(const char* path, size_t length) {
    // The key's room is kept from file to file: no allocation per look-up.
    thread_local std::string key;
    key.assign(path, withoutTrailingSlashes(path, length));
    std::lock_guard<std::mutex> hold(g_madeLock);
    return !g_made.empty() && g_made.count(key) != 0;
}

void forgetMadeDirectories() {
    std::lock_guard<std::mutex> hold(g_madeLock);
    g_made.clear();
}

void setUnnamedFilesRefused(bool refused) {
    g_unnamedRefusedByHook.store(refused);
}

void StagedFile::holdPlace(detail::PathPlace& where) {
    root_ = where.root();
    look_ = where.look();
    held_ = where.takeHeld();
    dirfd_ = where.dirfd();
}

int StagedFile::placeDirectory(const char* path, std::map<std::string, bool>* created) {
    for (int attempt = 0;; ++attempt) {
        detail::PathPlace where;
        if (where.directoryOf(path, true) == 0) {
            if (detail::keepPlaceOutOfMedia(where, path) != 0) {
                return -1;
            }
            holdPlace(where);
            return 0;
        }
        const char* slash = std::strrchr(path, '/');
        if (errno != ENOENT || attempt == 1 || slash == nullptr || slash == path) {
            return -1;
        }
        // Its result is not looked at, but for a refusal of the media guard: the second placing tells.
        const std::string parent(path, static_cast<size_t>(slash - path));
        if (WzLongPathHandler::GetHandler()->CreateDirsIteratively_Long(parent.c_str(), created) == 0 &&
            errno == EPERM) {
            return -1;
        }
    }
}

bool StagedFile::directoryRemoved() const {
    const int err = errno;
    struct stat st;
    // A directory removed keeps its descriptor but takes no name, and some file systems still make an unnamed file in
    // it: only its link count tells.
    const bool removed = dirfd_ >= 0 && (::fstat(dirfd_, &st) == 0 ? st.st_nlink == 0 : errno == ESTALE);
    if (removed) {
        FCL_LOG(1, "The directory of [%s] was removed: its path is placed again", path_.c_str());
    }
    errno = err;
    return removed;
}

void StagedFile::letGoOfDirectory() {
    if (look_) {
        root_->looks.forget();
    }
    dropDirectory();
}

void StagedFile::dropDirectory() {
    held_.reset();
    look_.reset();
    root_.reset();
    dirfd_ = -1;
}

int StagedFile::makeFile() {
    const int fd = g_unnamedRefusedByHook.load(std::memory_order_relaxed)
                       ? (errno = EOPNOTSUPP, -1)
                       : ::openat(dirfd_, ".", O_TMPFILE | kFileFlags, mode_);
    unnamed_ = fd >= 0;
    if (fd >= 0 || !noUnnamedFiles(errno)) {
        return fd;
    }
    return makeUnderTemporaryName();
}

int StagedFile::open(const char* path, int64_t jobId, const ItemCheck* check, std::map<std::string, bool>* created,
                     struct stat* found, mode_t mode) {
    abandon();
    if (path == nullptr || *path == '\0') {
        errno = path == nullptr ? EFAULT : ENOENT;
        return -1;
    }
    const size_t length = std::strlen(path);
    size_t parentLength = 0;
    const size_t nameAt = static_cast<size_t>(detail::splitLast(path, length, &parentLength) - path);
    struct stat st;
    if (check != nullptr && check->existed && S_ISDIR(check->mode)) {
        // Nothing could take a directory's place at the end: refused now, before any data.
        errno = EISDIR;
        return -1;
    }
    // The look goes through the directory the thread holds for looks, before anything is held for the file.
    if (check != nullptr && !check->existed && !check->looked && !madeDirectory(path, nameAt) &&
        lstat_utf(path, found != nullptr ? found : &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (detail::injectedFailure(FileCall::kOpen, path) || placeDirectory(path, created) != 0) {
        release();
        return -1;
    }
    path_.assign(path, length);
    nameAt_ = nameAt;
    jobId_ = jobId;
    // Only the permission bits: set-id bits wait for the owner.
    mode_ = mode & 0777;
    pending_ = true;
    int fd = makeFile();
    if (fd < 0 && directoryRemoved()) {
        letGoOfDirectory();
        fd = placeDirectory(path, created) == 0 ? makeFile() : -1;
    }
    if (fd < 0) {
        release();
    }
    return fd;
}

int StagedFile::recordDirectory() {
    std::string dir(path_, 0, nameAt_);
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    if (dir.empty() || dir[0] != '/') {
        // A relative name lies in the thread's directory, else the process's.
        std::string base = WzLongPathHandler::currentDirectoryPath();
        if (base.empty() && detail::workingDirectory(base) != 0) {
            return -1;
        }
        dir = dir.empty() ? base : base + "/" + dir;
    }
    return recordTemporaryNameDirectory(jobId_, dirfd_, dir);
}

int StagedFile::makeUnderTemporaryName() {
    if (recordDirectory() != 0) {
        return -1;
    }
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
        temporary_ = temporaryName(jobId_, g_nextTemporary.fetch_add(1));
        const int fd = ::openat(dirfd_, temporary_.c_str(), kFileFlags | O_CREAT | O_EXCL | O_NOFOLLOW, mode_);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    temporary_.clear();
    return -1;
}

int StagedFile::linkInto(int fd, const char* name) {
    return linkDescriptorInto(fd, dirfd_, name);
}

int linkDescriptorInto(int fd, int dirfd, const char* name) {
    if (!detail::playingOldKernel() && !g_emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) {
            return 0;
        }
        // ENOENT is also what a kernel answers a caller without CAP_DAC_READ_SEARCH.
        if (errno != ENOENT) {
            return -1;
        }
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const int linked = ::linkat(AT_FDCWD, proc, dirfd, name, AT_SYMLINK_FOLLOW);
    if (linked == 0 && !detail::playingOldKernel()) {
        g_emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    return linked;
}

// An unnamed file that replaces what stands at its name: linked under a temporary name first, then renamed.
int StagedFile::linkUnderTemporaryName(int fd) {
    if (recordDirectory() != 0) {
        return -1;
    }
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
        temporary_ = temporaryName(jobId_, g_nextTemporary.fetch_add(1));
        if (linkInto(fd, temporary_.c_str()) == 0) {
            return 0;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    temporary_.clear();
    return -1;
}

int StagedFile::renameOnto(const char* name, bool replace) {
    if (replace) {
        return ::renameat(dirfd_, temporary_.c_str(), dirfd_, name);
    }
    const int renamed = ::renameat2(dirfd_, temporary_.c_str(), dirfd_, name, RENAME_NOREPLACE);
    if (renamed == 0 || (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) {
        return renamed;
    }
    // A file system without the flag: a link fails on a taken name as the rename would.
    if (::linkat(dirfd_, temporary_.c_str(), dirfd_, name, 0) == 0) {
        ::unlinkat(dirfd_, temporary_.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) {
        return -1;
    }
    // Nor links: the look and the rename are two steps.
    struct stat st;
    if (fstatat(dirfd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(dirfd_, temporary_.c_str(), dirfd_, name);
}

int StagedFile::name(int fd, bool replace) {
    if (!pending_) {
        errno = EBADF;
        return -1;
    }
    wzfault::killPoint(wzfault::KillSite::kName);
    if (nameOnce(fd, replace) == 0) {
        return 0;
    }
    // An unnamed file may be linked into whatever directory stands at its path now (none is made for it); a file under
    // a temporary name went with its directory.
    if (!unnamed_ || !directoryRemoved()) {
        return -1;
    }
    letGoOfDirectory();
    detail::PathPlace where;
    if (where.directoryOf(path_.c_str(), false) != 0 || detail::keepPlaceOutOfMedia(where, path_.c_str()) != 0) {
        return -1;
    }
    holdPlace(where);
    return nameOnce(fd, replace);
}

int StagedFile::nameOnce(int fd, bool replace) {
    const char* name = itsName();
    if (unnamed_) {
        if (detail::injectedFailure(FileCall::kLink, path_.c_str())) {
            return -1;
        }
        if (!replace) {
            if (linkInto(fd, name) != 0) {
                return -1;
            }
            release();
            return 0;
        }
        if (linkUnderTemporaryName(fd) != 0) {
            return -1;
        }
    } else if (detail::injectedFailure(FileCall::kRename, path_.c_str())) {
        return -1;
    }
    if (renameOnto(name, replace) != 0) {
        const int err = errno;
        if (namesByDescriptor()) {
            // The unnamed file keeps no temporary name while it waits.
            ::unlinkat(dirfd_, temporary_.c_str(), 0);
            temporary_.clear();
        }
        errno = err;
        return -1;
    }
    temporary_.clear();
    release();
    return 0;
}

void StagedFile::abandon() {
    if (pending_ && !temporary_.empty()) {
        const int err = errno;
        if (::unlinkat(dirfd_, temporary_.c_str(), 0) != 0 && errno != ENOENT) {
            FCL_ERROR("Error [%d] while removing the temporary name [%s] of [%s]", errno, temporary_.c_str(),
                      path_.c_str());
        }
        errno = err;
    }
    release();
}

void StagedFile::release() {
    dropDirectory();
    pending_ = false;
    unnamed_ = false;
    temporary_.clear();
}

}  // namespace wzfiles
