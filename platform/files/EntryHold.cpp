/*
 * Holds one entry by an O_PATH descriptor that never follows a final link, and sends owner, mode
 * and time changes and attribute opens to that descriptor rather than to the name. Each hold
 * records the path first, for the failure hooks, then opens, fills entry_ by fstat, checks the
 * result and keeps the change out of the media. Any failed step resets the descriptor, so nothing
 * stays held. Every change first requires held() and consults the injected failures. When a kernel
 * lacks a call's AT_EMPTY_PATH form, or the entry must be reopened, it is reached through
 * /proc/self/fd/N.
 */
#include "platform/files/EntryHold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/InjectedFailures.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/PathWalk.h"
#include "platform/files/PlantedLinks.h"

namespace wzfiles {
namespace {

// /proc/self/fd/N: how a kernel without the call's AT_EMPTY_PATH form still reaches the held entry (the magic link
// leads to the entry itself, a link included, never further).
const char* procPath(int fd, char (&buffer)[32]) {
    std::snprintf(buffer, sizeof buffer, "/proc/self/fd/%d", fd);
    return buffer;
}

// Only these two errors are taken to mean the kernel lacks the AT_EMPTY_PATH form; any other error
// is the call's real answer and is returned as it is.
bool lacksEmptyPathForm(int err) {
    return err == EINVAL || err == ENOSYS;
}

}  // namespace

void EntryHold::heldBy(const char* path) {
    path_.assign(path);
}

int EntryHold::hold(const char* path, const struct stat& look) {
    heldBy(path);
    fd_.reset(open_utf(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.valid()) {
        return -1;
    }
    if (fstat(fd_.get(), &entry_) != 0) {
        fd_.reset();
        return -1;
    }
    // Device, inode and type must all match the caller's lstat: for example, if the look saw a
    // regular file and a directory now stands at the name, the hold fails with ESTALE.
    if (entry_.st_dev != look.st_dev || entry_.st_ino != look.st_ino ||
        (entry_.st_mode & S_IFMT) != (look.st_mode & S_IFMT)) {
        fd_.reset();
        errno = ESTALE;
        return -1;
    }
    // Every change here writes: never at or in the media.
    if (keepChangeOutOfMedia(fd_.get(), entry_, path) != 0) {
        fd_.reset();
        return -1;
    }
    return 0;
}

int EntryHold::holdWhatStands(const char* path, bool directoryThroughLink) {
    heldBy(path);
    fd_.reset(open_utf(path, O_PATH | O_CLOEXEC | (directoryThroughLink ? O_DIRECTORY : O_NOFOLLOW)));
    if (!fd_.valid()) {
        return -1;
    }
    if (fstat(fd_.get(), &entry_) != 0 || keepChangeOutOfMedia(fd_.get(), entry_, path) != 0) {
        fd_.reset();
        return -1;
    }
    return 0;
}

int EntryHold::holdMade(const char* path, mode_t type) {
    heldBy(path);
    fd_.reset(open_utf(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.valid()) {
        return -1;
    }
    // The first refusal wins, in this order: fstat's own error, then ESTALE for another type,
    // EMLINK for another name, then the media check's error; entry_ keeps whatever fstat filled
    // in.
    int refused = 0;
    if (fstat(fd_.get(), &entry_) != 0) {
        refused = errno;
    } else if ((entry_.st_mode & S_IFMT) != type) {
        refused = ESTALE;
    } else if (!S_ISDIR(entry_.st_mode) && entry_.st_nlink != 1) {
        refused = EMLINK;
    } else if (keepChangeOutOfMedia(fd_.get(), entry_, path) != 0) {
        refused = errno;
    }
    // The refusal is kept in `refused` and set again after the reset, because closing the
    // descriptor may change errno.
    if (refused != 0) {
        fd_.reset();
        errno = refused;
        return -1;
    }
    return 0;
}

int EntryHold::changeOwner(uid_t uid, gid_t gid) const {
    if (!held()) {
        errno = EBADF;
        return -1;
    }
    if (detail::injectedFailure(FileCall::kLchown, path_.c_str())) {
        return -1;
    }
    // The empty name with AT_EMPTY_PATH changes the entry the descriptor holds, whatever stands at
    // its name now.
    return fchownat(fd_.get(), "", uid, gid, AT_EMPTY_PATH);
}

int EntryHold::changeMode(mode_t mode) const {
    if (!held()) {
        errno = EBADF;
        return -1;
    }
    if (S_ISLNK(entry_.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (detail::injectedFailure(FileCall::kLchmod, path_.c_str())) {
        return -1;
    }
    const int changed = detail::changeModeHeld(fd_.get(), mode);
    if (changed == 0) {
        // A directory its group or others could write to, closed here, keeps its links judged as when it was open.
        noteModeChange(entry_, mode);
    }
    return changed;
}

int EntryHold::setTimes(const struct timespec times[2]) const {
    if (!held()) {
        errno = EBADF;
        return -1;
    }
    if (detail::injectedFailure(FileCall::kUtime, path_.c_str())) {
        return -1;
    }
    if (!detail::playingOldKernel()) {
        const int r = utimensat(fd_.get(), "", times, AT_EMPTY_PATH);
        // Only the missing-form errors fall through to the /proc path; a success or a real error
        // returns here.
        if (r == 0 || !lacksEmptyPathForm(errno)) {
            return r;
        }
    }
    char buffer[32];
    return utimensat(AT_FDCWD, procPath(fd_.get(), buffer), times, 0);
}

int EntryHold::openForAttributes() const {
    if (!held()) {
        errno = EBADF;
        return -1;
    }
    const bool directory = S_ISDIR(entry_.st_mode);
    if (!directory && !S_ISREG(entry_.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // Read only and without blocking: the held inode itself, reopened, whatever stands at its name now.
    char buffer[32];
    const int fd =
        open(procPath(fd_.get(), buffer), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    // The inode reached through /proc is compared with the held one again; if it differs, the
    // descriptor is closed and ESTALE is returned.
    const int err = fstat(fd, &st) != 0 ? errno : st.st_dev != entry_.st_dev || st.st_ino != entry_.st_ino ? ESTALE : 0;
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace wzfiles
