#pragma once
// Where one path of one file call lands: a directory descriptor and a name for the *at call, or the object's own
// descriptor with AT_EMPTY_PATH. Internal to the file-call layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/files/GateRoot.h"
#include "platform/files/LookCache.h"
#include "platform/files/UniqueFd.h"

namespace wzfiles {
namespace detail {

class PathPlace {
public:
    PathPlace() = default;
    PathPlace(const PathPlace&) = delete;
    PathPlace& operator=(const PathPlace&) = delete;
    ~PathPlace();
    // For a call on the object the path names, its final link followed or not: 0, or -1 with errno. The directory
    // held for looks is the object's own place when the path names it (and it was not removed).
    int object(const char* path, bool follow);
    // For a look at the entry itself, its final link not followed (lstat): taken through the directory the root
    // holds for looks (LookCache.h) when the entry or its parent is that directory.
    int entry(const char* path);
    // Whether the path names a directory, its final link not followed, holding it for the looks that follow (those of
    // the items made in it): 1 a directory, 0 none there (errno tells), -1 when this cannot tell and the caller looks
    // as lstat does.
    int directory(const char* path);
    // For a call on the final name within its parent directory (create, remove, rename, link).
    int parent(const char* path);
    // As parent, but the place is always the parent directory's own descriptor, also where no root is set (it is
    // opened then): a file is made in it and named there later (StagedFile.h). With `throughLooks`, the directory the
    // root holds for looks (LookCache.h) is the place when it is that directory.
    int directoryOf(const char* path, bool throughLooks);
    // The directory `path` names, held for looks beneath the root (as directory() holds it), or null: with errno
    // ENOENT (or ENOTDIR, ELOOP) when none stands there, EINVAL when it is not held (not beneath the root, the root
    // itself, or not a plain name) and the caller opens it itself.
    std::shared_ptr<const HeldDirectory> heldDirectory(const char* path);
    // After a call in the place failed: when the place is the directory held for looks and that was removed
    // meanwhile, lets go of it (the root's too) and answers true, errno kept; the caller places the path afresh.
    bool letGoOfRemovedLook() const;
    // What keeps the place's descriptor open: its own (taken, invalid afterwards), the held look directory's or the
    // root's.
    UniqueFd takeHeld() { return std::move(held_); }
    const std::shared_ptr<const HeldDirectory>& look() const { return look_; }
    const std::shared_ptr<const GateRoot>& root() const { return root_; }
    // Opens the path as open(2) does. While a media directory is guarded (MediaGuard.h), an open that writes or
    // creates is placed in its directory first, which must not lie at or in the media (EPERM), and its name opened
    // there; a final link it follows is placed and checked as a path of its own.
    static int open(const char* path, int flags, mode_t mode);

    int dirfd() const { return dirfd_; }
    const char* name() const { return name_; }
    // AT_EMPTY_PATH when the place is the object itself, else 0.
    int atFlags() const { return atFlags_; }
    // True when the place is the directory held for looks itself.
    bool heldItself() const { return heldItself_; }
    // The stat of the object placed, when the placing looked at it already (the directory held for looks), else null.
    const struct stat* knownStat() const { return statKnown_ ? &stat_ : nullptr; }
    // True when the path lies beneath the root (not the root itself).
    bool underRoot() const { return root_ && rest_ != nullptr && *rest_ != '\0'; }

private:
    // `root` is the root in force (currentRoot).
    int locate(const char* path, std::shared_ptr<const GateRoot> root);
    bool beneath() const { return root_ != nullptr; }
    // Not beneath the root: the parent directory placed and the final name left to the call, or (ordinaryObject) the
    // object itself placed, its final link followed.
    int ordinary(int base, const char* text);
    int ordinaryObject(int base, const char* text);
    int heldObject(bool follow);
    // Beneath the root: the directory held for looks as the object, when rest_ names it: 0, else -1.
    int heldLookItself();
    // `result`, after letting go of the root's held directory when it is a failure to resolve a path beneath it.
    int dropHeldOnFailure(int result) const;
    // The directory rest_[0, len) as held for looks, held now when it was not: its descriptor, or -1 with errno.
    int holdLook(size_t len, const char* named);
    // open, without the media guard's placing.
    static int openWhole(const char* path, int flags, mode_t mode);
    // open of a call that writes, with a media directory guarded.
    static int openToWrite(const char* path, int flags, mode_t mode);

    std::shared_ptr<const GateRoot> root_;  // beneath the root when set; keeps its descriptor open
    std::string joined_;                    // a relative path joined to its base, only while a root is set
    const char* text_ = nullptr;            // the path as given
    const char* abs_ = nullptr;             // beneath: the absolute text
    const char* rest_ = nullptr;            // beneath: the text after the root
    int base_ = AT_FDCWD;                   // where a relative path starts
    UniqueFd held_;
    std::shared_ptr<const HeldDirectory> look_;  // keeps the held directory in use open
    int dirfd_ = AT_FDCWD;
    const char* name_ = "";
    int atFlags_ = 0;
    bool heldItself_ = false;
    bool statKnown_ = false;
    struct stat stat_;
};

}  // namespace detail
}  // namespace wzfiles
