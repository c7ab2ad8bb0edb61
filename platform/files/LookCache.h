#pragma once
// The directory last looked into beneath the destination root, held open so that the next looks there (an item's
// lstat, the look at its parent before the item is created) take one call each instead of an open, a stat and a
// close. Internal to the file-call layer. Each root holds one (GateRoot::looks), under its own lock, for every thread
// that looks beneath it; it is closed with the root when the job lets go of it.
//
// Looks go through it, and so do the make and the naming of a staged file whose directory it is (StagedFile.h), the
// calls that make a name in it (mkdir, mknod, symlink; while a media directory is guarded, an open that writes), and
// the changes of owner, mode and times of the held directory itself (PathPlace::object); every other call that writes
// resolves its path beneath the root afresh. Safe because the directory was placed beneath the root without following
// a link (openat2 beneath it, its own last name not followed) and is reached later only through this descriptor: a
// directory another process moves takes what is written next with it, as it takes the file in flight; a link planted
// in its place is never followed; one removed is found so by its link count (before a change of the directory itself,
// after a make that failed), let go of and placed again, once. A look may likewise describe the held directory where
// someone moved it. It is let go when this process renames anything or removes a directory (the files it links and
// unlinks move no directory), when the openat2 setting changes, when a look or a staged file finds it removed, and
// when a call fails to resolve a path beneath the root (a missing or swapped directory on the way).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files/UniqueFd.h"

namespace wzfiles {
namespace detail {

struct HeldDirectory {
    std::string rest;   // its text after the root
    std::string named;  // the absolute path it was held by, "" when none
    UniqueFd fd;
    // Whether it lies in the guarded media directory, as MediaGuard.cpp found it: its guard's generation times two,
    // plus one when it does; 0 until asked.
    mutable std::atomic<uint64_t> inMedia{0};
};

// Counts every change of what any root holds for looks, and of the root (heldLookToken).
extern std::atomic<uint64_t> g_lookChanges;

class LookCache {
public:
    // The held directory whose text after the root is rest[0, len), or null. The answer keeps it open while it is
    // held, whatever happens to the cache meanwhile.
    std::shared_ptr<const HeldDirectory> find(const char* rest, size_t len) const;
    // Whether the absolute `path` is the name the held directory was held by: the same text beneath the same root is
    // the same place, so the path need not be placed again.
    bool holdsNamed(const char* path) const;
    // Opens rest[0, len) beneath `rootFd` as a directory, its last name not followed, and holds it in place of the
    // one held before: the directory, or null with errno (ENOTDIR or ELOOP when the last name is a link). `named`,
    // when not null, is the absolute path that was placed at rest[0, len). A directory opened while the cache was let
    // go of serves the caller but is not held.
    std::shared_ptr<const HeldDirectory> hold(int rootFd, const char* rest, size_t len, const char* named);
    // Lets go of the held directory.
    void forget();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const HeldDirectory> held_;
    unsigned long forgets_ = 0;  // counts the calls of forget
};

}  // namespace detail
}  // namespace wzfiles
