#pragma once
// Reads and writes that go on after short counts and interrupted calls, so that no caller writes that loop again.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace wzfiles {

// Writes all `length` bytes: the count written, `length` or less when a write failed (errno says why, EIO when the
// file took nothing).
size_t writeFully(int fd, const void* data, size_t length);
// The same at an offset, leaving the file position alone.
size_t pwriteFully(int fd, const void* data, size_t length, uint64_t offset);

// Appends all `length` bytes to the file `fd` opened with O_APPEND, or nothing: an append cut short (a full disk, a
// size limit) is undone, the bytes it wrote cut off again, so that no fragment of a line swallows the next one. The
// appends of this kind take the file's lock (flock) where it is free, so that theirs do not interleave; it is never
// waited for, as anyone who may read the file may hold it. 0, or the errno of the failure.
int appendWhole(int fd, const void* data, size_t length);

// Reads until `length` bytes came or the file ended: the count read, or -1 with errno.
ssize_t readFully(int fd, void* into, size_t length);

// The same at an offset, leaving the file position alone.
ssize_t preadFully(int fd, void* into, size_t length, uint64_t offset);

}  // namespace wzfiles
