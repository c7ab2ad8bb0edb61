/*
 * Forks a child that takes the lock and reports 'y' or 'n' over one pipe, then blocks reading a
 * second pipe. The destructor closes that pipe's write end, so the child sees end of file, exits,
 * and its exit drops the lock.
 */
#include "tests/common/LockedByChild.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fcltest {

namespace {

// Takes the lock of kind `kind` on `path` in the child: only async-signal-safe calls.
bool lockIn(const char* path, LockedByChild::Kind kind) {
    using Kind = LockedByChild::Kind;
    // Write locks need a descriptor open for writing, while flock's does not, so kFlock opens the
    // file read-only.
    const bool writes = kind == Kind::kRecord || kind == Kind::kOpenFile;
    const int fd = open(path, (writes ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // With SEEK_SET and a zeroed start and length, the lock covers the whole file however far it
    // grows.
    struct flock whole = {};
    whole.l_whence = SEEK_SET;
    switch (kind) {
        case Kind::kRecord:
            // Length 0 locks from the current offset, which is 0 just after open, to the end of
            // the file.
            return lockf(fd, F_LOCK, 0) == 0;
        case Kind::kReadRecord:
            whole.l_type = F_RDLCK;
            return fcntl(fd, F_SETLK, &whole) == 0;
        case Kind::kOpenFile:
            whole.l_type = F_WRLCK;
            return fcntl(fd, F_OFD_SETLK, &whole) == 0;
        case Kind::kFlock:
            return flock(fd, LOCK_EX) == 0;
    }
    return false;
}

}  // namespace

LockedByChild::LockedByChild(const std::string& path, Kind kind) {
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    if (pipe2(release, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls here: the test process may have threads.
        close(ready[0]);
        // The child must close its copy of the release write end, or its read would never see end
        // of file.
        close(release[1]);
        char ok = lockIn(path.c_str(), kind) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char none;
        while (read(release[0], &none, 1) > 0) {
        }
        // _exit skips the atexit handlers and stdio flushes that the child copied from the test
        // process.
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 'n';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y') << "the child could not lock " << path;
    close(ready[0]);
}

LockedByChild::~LockedByChild() {
    if (release_ >= 0) {
        close(release_);
    }
    if (pid_ > 0) {
        int status = 0;
        // Waiting for the child makes sure the lock is gone before the destructor returns.
        waitpid(pid_, &status, 0);
    }
}

}  // namespace fcltest
