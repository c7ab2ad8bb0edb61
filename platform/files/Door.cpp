#include "platform/files/Door.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/FileCalls.h"
#include "platform/files/InjectedFailures.h"
#include "platform/files/PathPlace.h"
#include "platform/log/LogWriter.h"

namespace wzfiles {
namespace detail {
namespace {

// The status flags F_SETFL sets and an open keeps (O_ASYNC is never opened with, so it stays off).
constexpr int kStatusFlags = O_APPEND | O_DIRECT | O_NOATIME;

bool writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    return "not a regular file";
}

int refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

bool opensExistingEntry(int flags) {
    if ((flags & O_PATH) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return false;
    }
    return (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
}

int settleOpened(int fd, const char* shown, int flags, int opened, Nodes nodes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return refuse(fd, errno);
    }
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && !(S_ISDIR(st.st_mode) && !writes(flags)) && nodes == Nodes::kRefused) {
        FCL_LOG(1, "[%s] is %s where a file is wanted: it is not opened", shown, kindOf(st.st_mode));
        return refuse(fd, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    }
    if (regular && writes(flags) && st.st_nlink > 1) {
        FCL_LOG(1, "[%s] is a file with %lu names: it is not written through another of them", shown,
                static_cast<unsigned long>(st.st_nlink));
        return refuse(fd, EMLINK);
    }
    if ((opened & O_NONBLOCK) != (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & kStatusFlags) != 0) {
        return refuse(fd, errno);
    }
    if ((flags & O_TRUNC) != 0 && regular && ::ftruncate(fd, 0) != 0) {
        return refuse(fd, errno);
    }
    return fd;
}

}  // namespace detail

int openNodeOrFile(const char* path, int flags) {
    if (detail::injectedFailure(FileCall::kOpen, path)) {
        return -1;
    }
    return detail::openThroughDoor([path](int given) { return detail::PathPlace::open(path, given, 0); }, path, flags,
                                   detail::Nodes::kAccepted);
}

namespace {

// One name in the directory the caller holds: no '/', and not ".." (nor ".", unless `dotTaken`).
bool oneName(const char* name, bool dotTaken) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0 ||
        (!dotTaken && std::strcmp(name, ".") == 0)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

int makeDirectoryBeneath(int dirfd, const char* name, mode_t mode) {
    if (!oneName(name, false) || detail::injectedFailure(FileCall::kMkdir, name)) {
        return -1;
    }
    return ::mkdirat(dirfd, name, mode);
}

int removeBeneath(int dirfd, const char* name, int flags) {
    if (!oneName(name, false) || detail::injectedFailure(FileCall::kUnlink, name)) {
        return -1;
    }
    return ::unlinkat(dirfd, name, flags);
}

int renameBeneath(int dirfd, const char* from, const char* to) {
    if (!oneName(from, false) || !oneName(to, false) || detail::injectedFailure(FileCall::kRename, from, to)) {
        return -1;
    }
    return ::renameat(dirfd, from, dirfd, to);
}

int openBeneath(int dirfd, const char* name, int flags, mode_t mode) {
    if (!oneName(name, true)) {
        return -1;
    }
    if (detail::injectedFailure(FileCall::kOpen, name)) {
        return -1;
    }
    return detail::openThroughDoor(
        [dirfd, name, mode](int given) { return ::openat(dirfd, name, given | O_NOFOLLOW | O_CLOEXEC, mode); }, name,
        flags, detail::Nodes::kRefused);
}

}  // namespace wzfiles
