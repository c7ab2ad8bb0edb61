#include "platform/files/WholeIo.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace wzfiles {
namespace {

template <typename Read>
ssize_t readUntilEnd(char* into, size_t length, Read read) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(into + done, length - done, done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

template <typename Write>
size_t writeUntilDone(const char* bytes, size_t length, Write write) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(bytes + done, length - done, done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    return done;
}

}  // namespace

size_t writeFully(int fd, const void* data, size_t length) {
    return writeUntilDone(static_cast<const char*>(data), length,
                          [fd](const char* at, size_t want, size_t) { return ::write(fd, at, want); });
}

size_t pwriteFully(int fd, const void* data, size_t length, uint64_t offset) {
    return writeUntilDone(static_cast<const char*>(data), length,
                          [fd, offset](const char* at, size_t want, size_t done) {
                              return ::pwrite(fd, at, want, static_cast<off_t>(offset + done));
                          });
}

int appendWhole(int fd, const void* data, size_t length) {
    // Never waited for: whoever may read the file may hold its lock. Without the lock, the appends of this kind at
    // once could interleave, and the undo below still takes back only this append's bytes.
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    int err = 0;
    const size_t done = writeFully(fd, data, length);
    if (done != length) {
        err = errno != 0 ? errno : EIO;
        // O_APPEND leaves the position after the last byte written: the bytes end there, and are cut off when nothing
        // came after them. Should even that fail, the fragment has no line end: readers take whole lines only.
        const off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (done != 0 && end >= static_cast<off_t>(done) && fstat(fd, &st) == 0 && st.st_size == end) {
            const int undone = ftruncate(fd, end - static_cast<off_t>(done));
            static_cast<void>(undone);
        }
    }
    if (locked == 0) {
        flock(fd, LOCK_UN);
    }
    return err;
}

ssize_t readFully(int fd, void* into, size_t length) {
    return readUntilEnd(static_cast<char*>(into), length,
                        [fd](char* at, size_t want, size_t) { return ::read(fd, at, want); });
}

ssize_t preadFully(int fd, void* into, size_t length, uint64_t offset) {
    return readUntilEnd(static_cast<char*>(into), length, [fd, offset](char* at, size_t want, size_t done) {
        return ::pread(fd, at, want, static_cast<off_t>(offset + done));
    });
}

}  // namespace wzfiles
