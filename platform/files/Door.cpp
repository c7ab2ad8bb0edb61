/*
 * Opens and changes entries so that a call acts on the entry it names: the single-name calls work
 * in a directory descriptor the caller holds, refuse '/' and ".." in the name, and open with
 * O_NOFOLLOW. Each public call first passes its test failure hook. Opens hand openThroughDoor an
 * opening function and whether non-regular nodes are accepted; settleOpened vets a descriptor
 * afterwards and closes it on refusal. Mode changes go through an O_PATH descriptor, so the entry
 * checked is the entry changed.
 */
#include "platform/files/Door.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/FileCalls.h"
#include "platform/files/InjectedFailures.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/PathPlace.h"
#include "platform/files/PathWalk.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace wzfiles {
namespace detail {
namespace {

// The status flags F_SETFL sets and an open keeps (O_ASYNC is never opened with, so it stays off).
constexpr int kStatusFlags = O_APPEND | O_DIRECT | O_NOATIME;

// Truncation counts as writing even with O_RDONLY.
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

// errno is set after close so that close cannot overwrite the reason.
int refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

// O_TMPFILE includes O_DIRECTORY's bit, hence the full comparison: a plain O_DIRECTORY open still
// counts as opening an existing entry.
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
    // With kRefused only regular files pass, and directories opened without writing; a directory
    // otherwise answers EISDIR, any other kind ENXIO.
    if (!regular && !(S_ISDIR(st.st_mode) && !writes(flags)) && nodes == Nodes::kRefused) {
        FCL_LOG(1, "[%s] is %s where a file is wanted: it is not opened", shown, kindOf(st.st_mode));
        return refuse(fd, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    }
    // Checked whatever `nodes` says: a regular file with more than one name is refused for
    // writing.
    if (regular && writes(flags) && st.st_nlink > 1) {
        FCL_LOG(1, "[%s] is a file with %lu names: it is not written through another of them", shown,
                static_cast<unsigned long>(st.st_nlink));
        return refuse(fd, EMLINK);
    }
    // When O_NONBLOCK differs from what was asked, the status flags are replaced by those of
    // `flags` within kStatusFlags, which leaves O_NONBLOCK off.
    if ((opened & O_NONBLOCK) != (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & kStatusFlags) != 0) {
        return refuse(fd, errno);
    }
    // Truncation waits until every check has passed and applies to regular files only.
    if ((flags & O_TRUNC) != 0 && regular && ::ftruncate(fd, 0) != 0) {
        return refuse(fd, errno);
    }
    return fd;
}

// fchmodat2 with an empty path changes the held entry itself; only ENOSYS or EINVAL fall back to
// the descriptor's /proc link, and any other failure is returned as is.
int changeModeHeld(int fd, mode_t mode) {
    if (!playingOldKernel()) {
        const long changed = ::syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH);
        if (changed == 0 || (errno != ENOSYS && errno != EINVAL)) {
            return static_cast<int>(changed);
        }
    }
    // A kernel without fchmodat2: the magic link of the descriptor leads to the held entry itself, never further.
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::chmod(proc, mode);
}

int bindIn(int dirfd, const char* name, int socketFd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The directory's own magic link: the name is made in that very directory, however it was reached.
    const int length = dirfd == AT_FDCWD ? std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name)
                                         : std::snprintf(address.sun_path, sizeof address.sun_path,
                                                         "/proc/self/fd/%d/%s", dirfd, name);
    // sun_path is short: a name that would be cut off answers ENAMETOOLONG rather than binding a
    // shortened path.
    if (length < 0 || static_cast<size_t>(length) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Under umask 077 the socket file is open to its owner only; the previous umask is restored
    // whatever bind answered, with bind's errno kept.
    const mode_t previous = ::umask(077);
    const int bound = ::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(previous);
    errno = error;
    return bound;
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
    // "." is allowed only where the call may mean the held directory itself, as in addModeBeneath
    // and openBeneath.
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

int bindBeneath(int dirfd, const char* name, int socketFd) {
    if (!oneName(name, false) || detail::injectedFailure(FileCall::kMknod, name)) {
        return -1;
    }
    return detail::bindIn(dirfd, name, socketFd);
}

int addModeBeneath(int dirfd, const char* name, mode_t bits, struct stat* found, mode_t* set) {
    if (set != nullptr) {
        *set = 0;
    }
    if (!oneName(name, true) || detail::injectedFailure(FileCall::kChmod, name)) {
        return -1;
    }
    // O_NOFOLLOW holds a link at the name as the link itself, which then fails the kind check with
    // EOPNOTSUPP.
    const UniqueFd entry(::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!entry.valid() || ::fstat(entry.get(), &st) != 0) {
        return -1;
    }
    if (found != nullptr) {
        *found = st;
    }
    const bool directory = S_ISDIR(st.st_mode);
    if (!directory && !S_ISREG(st.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        FCL_LOG(1, "[%s] belongs to user %u: its mode is not changed", name, static_cast<unsigned>(st.st_uid));
        errno = EPERM;
        return -1;
    }
    if (!directory && st.st_nlink > 1) {
        FCL_LOG(1, "[%s] is a file with %lu names: its mode is not changed through this one", name,
                static_cast<unsigned long>(st.st_nlink));
        errno = EMLINK;
        return -1;
    }
    // A directory gaining group or other write also gets the sticky bit: 0775 asked becomes 01775.
    mode_t wanted = bits & 07777;
    if (directory && (wanted & (S_IWGRP | S_IWOTH)) != 0) {
        wanted |= S_ISVTX;
    }
    // Bits are only ever added: when all wanted bits are already set, nothing changes and *set
    // stays 0.
    if ((st.st_mode & wanted) == wanted) {
        return 0;
    }
    // A directory is judged itself; anything else by the directory it stands in.
    if ((directory ? keepChangeOutOfMedia(entry.get(), st, name) : keepChangeOutOfMedia(dirfd, name)) != 0) {
        return -1;
    }
    // A file at 0644 asked for 0020 becomes 0664.
    const mode_t mode = (st.st_mode | wanted) & 07777;
    if (detail::changeModeHeld(entry.get(), mode) != 0) {
        return -1;
    }
    if (set != nullptr) {
        *set = mode;
    }
    return 0;
}

int openBeneath(int dirfd, const char* name, int flags, mode_t mode) {
    if (!oneName(name, true)) {
        return -1;
    }
    if (detail::injectedFailure(FileCall::kOpen, name)) {
        return -1;
    }
    // Every open here gets O_NOFOLLOW, so a link at the name is not followed, and kRefused is
    // passed for non-regular nodes.
    return detail::openThroughDoor(
        [dirfd, name, mode](int given) { return ::openat(dirfd, name, given | O_NOFOLLOW | O_CLOEXEC, mode); }, name,
        flags, detail::Nodes::kRefused);
}

}  // namespace wzfiles
