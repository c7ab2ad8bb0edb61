#pragma once
// The entries an image-level job writes: where each name lands (beneath the destination the job holds, never at or
// in the media it reads), and which entry the job made or found there for each file, so that the steps after the
// copy-out (owner, mode, times, label, ACL, the final result) act on that very entry, held by a descriptor, and never
// on whatever another process put at its name since.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/files/EntryHold.h"

class FclRestore;

namespace image {

// The path at which the item named `name` (as CheckAndProcessNotInPlaceFiles gave it) is restored. In place, the
// name taken from "/". Out of place, the name as translated: beneath the job's destination, a relative one is taken
// against the destination the job holds (the destination gate's root), never against "/" nor against a working
// directory changed since.
std::string itemPath(FclRestore& job, const char* name);

// Guards the media directory the job reads (platform/files/MediaGuard.h) where no restore-object factory of the job
// guards it (a job without source paths, or with a host's factory): the image-level steps refuse it too.
void guardMedia(FclRestore& job);
// Lets go of a guard guardMedia set, at the image restore's end.
void releaseMedia(FclRestore& job);

// The item of kind `mode` (its type bits) is a directory, a symbolic link or a file.
inline bool isDirectoryMode(uint32_t mode) {
    return (mode & S_IFMT) == S_IFDIR;
}
inline bool isLinkMode(uint32_t mode) {
    return (mode & S_IFMT) == S_IFLNK;
}

// What tells an entry from every other: device, inode, type, and what tells it from another entry that took the
// same inode number since it was noted.
struct EntryIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;
    std::string incarnation;
    // Reads the identity of the entry `fd` holds: false (errno) when it cannot be read.
    bool read(int fd);
    // The same, `st` being what fstat gave for `fd`.
    bool read(int fd, const struct stat& st);
    bool operator==(const EntryIdentity& other) const {
        return dev == other.dev && ino == other.ino && type == other.type && incarnation == other.incarnation;
    }
};

// An entry held by a descriptor that reaches it only (O_PATH), with its identity: its owner, mode, times, label and ACL
// are changed through it, never by its name.
class HeldEntry {
public:
    // Opens the entry at `path` as the steps reach an item: a `directory` through a final link to one (a directory
    // kept as the user's link is used as that directory), anything else never through one. 0 or -1 with errno.
    int open(const std::string& path, bool directory);
    // Opens the entry of type `type` (S_IFLNK, S_IFDIR) the job has just made at `path`, never through a final link
    // (but, with `throughLink`, a directory kept as the user's link to one): refused (logged, errno EEXIST, nothing
    // held) when what stands there now is of another type, or, not a directory, has another name: it was put there
    // since the make, and nothing of the item may reach it.
    int openMade(const std::string& path, mode_t type, bool throughLink = false);
    const struct stat& status() const { return hold_.entry(); }
    const EntryIdentity& identity() const { return identity_; }
    // The name through which path calls reach the held entry itself ("/proc/self/fd/N").
    std::string procName() const;
    // 0, or -1 with errno.
    int setOwner(uid_t uid, gid_t gid) const { return hold_.changeOwner(uid, gid); }
    int setMode(mode_t mode) const { return hold_.changeMode(mode); }
    int setTimes(time_t atime, time_t mtime) const;
    int replaceLabel(const std::string& label) const;

private:
    wzfiles::EntryHold hold_;
    EntryIdentity identity_;
};

// The ranges of a regular file its pieces covered, a hole's piece included. The file is whole when they cover its size
// once: none overlaps another, none runs past the size, and none is missing.
class Coverage {
public:
    // Adds [offset, offset + length) of a file of `size` bytes. False, the cause in `why`, when it overlaps a range
    // added before, runs past the size, or the size is not the one an earlier piece gave.
    bool add(uint64_t offset, uint64_t length, uint64_t size, std::string& why);
    // Whether the ranges cover the file's size whole; false, the cause in `why`, when they do not. The file's size
    // is given to `size`.
    bool whole(uint64_t& size, std::string& why) const;

private:
    std::map<uint64_t, uint64_t> ranges_;  // start -> end, adjacent ranges joined
    uint64_t covered_ = 0;
    uint64_t size_ = 0;
    bool sized_ = false;
};

// Adds a piece of file `frn` to what its pieces covered (Coverage::add).
bool coverPiece(const FclRestore& job, uint64_t frn, uint64_t offset, uint64_t length, uint64_t size, std::string& why);
// Whether the pieces of file `frn` covered its size once and `st`, the file the job made for it, has that size:
// false, the cause in `why`, when not. Its size is given to `size`.
bool restoredWhole(const FclRestore& job, uint64_t frn, const struct stat& st, uint64_t& size, std::string& why);
// A regular file the job made for file `frn` and left failed at its name (`path`) is dated 1970-01-01 00:00:00
// UTC, so that no later run keeps it as not older than the backup's. Another entry at the name is left alone.
void dateFailedFile(const FclRestore& job, uint64_t frn, const std::string& path);

// Notes `identity`, made at `path`, as the entry the job restored for file `frn`.
void noteRestored(const FclRestore& job, uint64_t frn, const EntryIdentity& identity, const std::string& path);
// File `frn` is settled: whole with the backup's attributes, or recorded as restored or failed.
void noteSettled(const FclRestore& job, uint64_t frn);
// Every regular file the job made and did not settle (the job was stopped or failed, or the peer sent no more of it)
// is dated 1970 at its name as a failed one is, and settled.
void dateUnsettledFiles(const FclRestore& job);
// The entry noted for file `frn`; false when none was.
bool restoredEntry(const FclRestore& job, uint64_t frn, EntryIdentity& out);
// Forgets every entry noted for the job, and lets go of its staging directory: at the image restore's start and end.
void forgetRestored(const FclRestore& job);

// The restore's start as the file system's clock gave it (to the nanosecond where the file system keeps them), noted
// beside the job at the image restore's start: what stands at a file's name and was written after it is not the job's
// to replace. The start in seconds (`_restoreStartTime`) where none was noted.
void noteStart(const FclRestore& job, const struct timespec& start);
struct timespec startOf(const FclRestore& job);

// The job's staging directory (`path`), held (never through a link) once it stands, so that each staging file is read
// and removed beneath it: its descriptor, or -1 while it does not stand. Held beside the job, whose layout a host
// compiled against keeps.
int stagingDirectory(const FclRestore& job, const std::string& path);
// Lets go of it: at each batch's start, which may find it made anew.
void releaseStagingDirectory(const FclRestore& job);

// What holdRestored found.
enum class Held {
    kHeld,         // the entry the job restored stands at the name, held
    kNotRestored,  // the job restored nothing for the file (nothing was noted)
    kRefused,      // the entry at the name is another, or lies at or in the media: its cause logged
};

// Holds, in `held`, the entry the job restored for file `frn` at `path` when that very entry (its identity) stands
// there still and lies neither at nor in the media directory the job reads (the hold itself refuses that). A refusal
// is logged at level 0 with its cause, naming the path, errno set.
Held holdRestored(FclRestore& job, uint64_t frn, const std::string& path, HeldEntry& held);
// Logs, at level 0, that another entry than the one the job restored stands at `path`; errno EEXIST.
void refuseAnotherEntry(const std::string& path);

}  // namespace image
