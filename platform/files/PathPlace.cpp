#include "platform/files/PathPlace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/files/LookCache.h"
#include "platform/files/MediaCheck.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/PathWalk.h"
#include "platform/files/ThreadDirectory.h"

namespace wzfiles {
namespace detail {

int PathPlace::locate(const char* path, std::shared_ptr<const GateRoot> root) {
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (*path == '\0') {
        errno = ENOENT;
        return -1;
    }
    text_ = path;
    noteCallPath(path);
    const bool relative = path[0] != '/';
    ThreadDirectory* current = relative ? &threadDirectory() : nullptr;
    if (current != nullptr && current->fd.valid()) {
        base_ = current->fd.get();
    }
    root_ = std::move(root);
    if (!root_) {
        return 0;
    }
    abs_ = path;
    if (relative) {
        if (current->fd.valid()) {
            joined_ = current->path;
        } else if (workingDirectory(joined_) != 0) {
            root_.reset();
            return -1;
        }
        joined_ += '/';
        joined_ += path;
        abs_ = joined_.c_str();
    }
    rest_ = root_->match(abs_);
    if (rest_ == nullptr) {
        // Walking into the root from outside could meet a link planted there; only the root's own text is let in.
        const bool entersRoot = root_->entersThroughDotDot(abs_);
        root_.reset();
        if (entersRoot) {
            errno = EXDEV;
            return -1;
        }
    }
    return 0;
}

PathPlace::~PathPlace() {
    if (text_ != nullptr) {
        noteCallPath(nullptr);
    }
}

int PathPlace::ordinary(int base, const char* text) {
    // The parent is placed here rather than by the kernel with the call, so that the walk to it can refuse a link
    // another user planted on the way (openPath).
    size_t parentLen = 0;
    name_ = splitLast(text, std::strlen(text), &parentLen);
    if (parentLen == 0 || *name_ == '\0') {
        // A name in `base`, or "/" itself: nothing on the way.
        dirfd_ = base;
        name_ = text;
        return 0;
    }
    held_.reset(openPath(base, text, parentLen, kDirFlags, 0, Walk::kOrdinary));
    dirfd_ = held_.get();
    return held_.valid() ? 0 : -1;
}

int PathPlace::ordinaryObject(int base, const char* text) {
    held_.reset(openPath(base, text, std::strlen(text), O_PATH | O_CLOEXEC, 0, Walk::kOrdinary));
    dirfd_ = held_.get();
    name_ = "";
    atFlags_ = AT_EMPTY_PATH;
    return held_.valid() ? 0 : -1;
}

namespace {

// A name that a look within its directory reaches without following anything: not ".", "..", nor ending in '/'.
bool isPlainName(const char* name) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
        return false;
    }
    return std::strchr(name, '/') == nullptr;
}

}  // namespace

int PathPlace::dropHeldOnFailure(int result) const {
    // A failed resolution means the tree is not what the held directory was taken from.
    if (result < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV)) {
        const int error = errno;
        root_->looks.forget();
        errno = error;
    }
    return result;
}

int PathPlace::holdLook(size_t len, const char* named) {
    look_ = root_->looks.find(rest_, len);
    if (!look_) {
        // A failed hold lets go of what the root held.
        look_ = root_->looks.hold(root_->fd.get(), rest_, len, named);
    }
    return look_ ? look_->fd.get() : -1;
}

int PathPlace::object(const char* path, bool follow) {
    if (locate(path, currentRoot()) != 0) {
        return -1;
    }
    if (!beneath()) {
        // A final link followed is followed by the same walk as the links on the way.
        return follow ? ordinaryObject(base_, text_) : ordinary(base_, text_);
    }
    return heldLookItself() == 0 ? 0 : heldObject(follow);
}

bool PathPlace::letGoOfRemovedLook() const {
    const int error = errno;
    struct stat st;
    const bool removed = look_ && look_->fd.get() == dirfd_ && ::fstat(dirfd_, &st) == 0 && st.st_nlink == 0;
    if (removed) {
        root_->looks.forget();
    }
    errno = error;
    return removed;
}

int PathPlace::heldLookItself() {
    size_t len = std::strlen(rest_);
    // A final '/' asks for a directory, which the held one is.
    while (len > 0 && rest_[len - 1] == '/') {
        --len;
    }
    if (len == 0 || len >= PATH_MAX) {
        return -1;
    }
    std::shared_ptr<const HeldDirectory> held = root_->looks.find(rest_, len);
    if (!held) {
        return -1;
    }
    if (::fstat(held->fd.get(), &stat_) != 0 || stat_.st_nlink == 0) {
        // Removed: the name may stand for something else by now.
        root_->looks.forget();
        return -1;
    }
    statKnown_ = true;
    look_ = std::move(held);
    dirfd_ = look_->fd.get();
    name_ = "";
    atFlags_ = AT_EMPTY_PATH;
    heldItself_ = true;
    return 0;
}

int PathPlace::entry(const char* path) {
    if (locate(path, currentRoot()) != 0) {
        return -1;
    }
    if (!beneath()) {
        return ordinary(base_, text_);
    }
    const size_t len = std::strlen(rest_);
    if (len == 0 || len >= PATH_MAX) {
        return heldObject(false);
    }
    look_ = root_->looks.find(rest_, len);
    if (look_) {
        dirfd_ = look_->fd.get();
        name_ = "";
        atFlags_ = AT_EMPTY_PATH;
        heldItself_ = true;
        return 0;
    }
    size_t parentLen = 0;
    const char* name = splitLast(rest_, len, &parentLen);
    if (!isPlainName(name)) {
        return heldObject(false);
    }
    if (parentLen == 0) {
        dirfd_ = root_->fd.get();
        name_ = name;
        return 0;
    }
    const int parentFd = holdLook(parentLen, nullptr);
    if (parentFd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        // The parent's name is a link (or no directory): the look resolves the whole path, as it always did.
        return heldObject(false);
    }
    if (parentFd < 0) {
        return -1;
    }
    dirfd_ = parentFd;
    name_ = name;
    return 0;
}

int PathPlace::directory(const char* path) {
    std::shared_ptr<const GateRoot> root = currentRoot();
    // The directory held for looks, asked by the name it was held by, is not placed again.
    if (root && path != nullptr && root->looks.holdsNamed(path)) {
        return 1;
    }
    if (locate(path, std::move(root)) != 0 || !beneath()) {
        return -1;
    }
    const size_t len = std::strlen(rest_);
    size_t parentLen = 0;
    if (len == 0 || len >= PATH_MAX || !isPlainName(splitLast(rest_, len, &parentLen))) {
        return -1;
    }
    if (holdLook(len, text_[0] == '/' ? text_ : nullptr) >= 0) {
        return 1;
    }
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : -1;
}

std::shared_ptr<const HeldDirectory> PathPlace::heldDirectory(const char* path) {
    if (locate(path, currentRoot()) != 0) {
        return nullptr;
    }
    size_t parentLen = 0;
    const size_t len = beneath() ? std::strlen(rest_) : 0;
    if (len == 0 || len >= PATH_MAX || !isPlainName(splitLast(rest_, len, &parentLen))) {
        errno = EINVAL;
        return nullptr;
    }
    return holdLook(len, text_[0] == '/' ? text_ : nullptr) >= 0 ? look_ : nullptr;
}

int PathPlace::heldObject(bool follow) {
    atFlags_ = AT_EMPTY_PATH;
    name_ = "";
    if (*rest_ == '\0') {
        dirfd_ = root_->fd.get();
        return 0;
    }
    held_.reset(dropHeldOnFailure(openPath(root_->fd.get(), rest_, std::strlen(rest_),
                                           O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0, Walk::kBeneath)));
    dirfd_ = held_.get();
    return held_.valid() ? 0 : -1;
}

int PathPlace::parent(const char* path) {
    if (locate(path, currentRoot()) != 0) {
        return -1;
    }
    if (!beneath()) {
        return ordinary(base_, text_);
    }
    // The root itself: its name lives in the directory above, which is not beneath it.
    if (*rest_ == '\0') {
        return ordinary(AT_FDCWD, abs_);
    }
    size_t parentLen = 0;
    name_ = splitLast(rest_, std::strlen(rest_), &parentLen);
    if (parentLen == 0) {
        dirfd_ = root_->fd.get();
        return 0;
    }
    held_.reset(dropHeldOnFailure(openPath(root_->fd.get(), rest_, parentLen, kDirFlags, 0, Walk::kBeneath)));
    dirfd_ = held_.get();
    return held_.valid() ? 0 : -1;
}

int PathPlace::directoryOf(const char* path, bool throughLooks) {
    if (locate(path, currentRoot()) != 0) {
        return -1;
    }
    const bool underRoot = beneath() && *rest_ != '\0';
    // Not beneath the root (or the root itself, whose name lives above it): the directory as the kernel resolves it.
    const char* text = underRoot ? rest_ : beneath() ? abs_ : text_;
    const int base = underRoot ? root_->fd.get() : beneath() ? AT_FDCWD : base_;
    size_t parentLen = 0;
    name_ = splitLast(text, std::strlen(text), &parentLen);
    // The root's descriptor lives as long as the place holds the root; a thread's own directory may change, so it is
    // held itself.
    if (parentLen == 0 && (underRoot || base == AT_FDCWD)) {
        dirfd_ = base;
        return 0;
    }
    if (underRoot && throughLooks) {
        look_ = root_->looks.find(text, parentLen);
        if (look_) {
            dirfd_ = look_->fd.get();
            return 0;
        }
    }
    if (parentLen == 0) {
        text = ".";
        parentLen = 1;
    }
    held_.reset(underRoot ? dropHeldOnFailure(openPath(base, text, parentLen, kDirFlags, 0, Walk::kBeneath))
                          : openPath(base, text, parentLen, kDirFlags, 0, Walk::kOrdinary));
    dirfd_ = held_.get();
    return held_.valid() ? 0 : -1;
}

int PathPlace::openWhole(const char* path, int flags, mode_t mode) {
    PathPlace place;
    if (place.locate(path, currentRoot()) != 0) {
        return -1;
    }
    if (place.beneath()) {
        const char* rest = *place.rest_ != '\0' ? place.rest_ : ".";
        return place.dropHeldOnFailure(
            openPath(place.root_->fd.get(), rest, std::strlen(rest), flags, mode, Walk::kBeneath));
    }
    return openPath(place.base_, place.text_, std::strlen(place.text_), flags, mode, Walk::kOrdinary);
}

namespace {

bool opensToWrite(int flags) {
    if ((flags & O_PATH) != 0) {
        return false;
    }
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// As the kernel counts the links of one path.
constexpr int kMostFinalLinks = 40;

}  // namespace

int PathPlace::open(const char* path, int flags, mode_t mode) {
    if (opensToWrite(flags) && mediaGuarded()) {
        return openToWrite(path, flags, mode);
    }
    return openWhole(path, flags, mode);
}

int PathPlace::openToWrite(const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        // The path names the directory the file is made in.
        UniqueFd dir(openWhole(path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        if (!dir.valid() || keepChangeOutOfMedia(dir.get(), path) != 0) {
            return -1;
        }
        return ::openat(dir.get(), ".", flags, mode);
    }
    const bool follow = (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    const char* const shown = path;  // the entry a refusal names, wherever its final links lead
    std::string text;                // where a final link led
    bool throughLooks = true;
    for (int links = 0;;) {
        PathPlace where;
        if (where.directoryOf(path, throughLooks) != 0) {
            return -1;
        }
        const char* name = where.name();
        if (!isPlainName(name)) {
            // ".", ".." or a name ending in '/' names a directory, which no open writes: it fails as it would.
            return openWhole(path, flags, mode);
        }
        if (keepPlaceOutOfMedia(where, shown) != 0) {
            return -1;
        }
        // One name in a directory placed already: nothing is resolved, no link followed.
        const int fd = ::openat(where.dirfd(), name, flags | O_NOFOLLOW, mode);
        if (fd < 0 && errno == ENOENT && throughLooks && where.letGoOfRemovedLook()) {
            // The directory held for looks went: the path is placed afresh, once.
            throughLooks = false;
            continue;
        }
        if (fd >= 0 || !follow || errno != ELOOP) {
            return fd;
        }
        // A final link the caller follows: where it leads is placed and checked as a path of its own, under the
        // rules of the links on the way.
        struct stat link;
        if (::fstatat(where.dirfd(), name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        const bool beneath = where.underRoot();
        if (beneath ? walkingWithoutOpenat2() : refusedForeignLink(where.dirfd(), link, path)) {
            errno = ELOOP;
            return -1;
        }
        std::string target;
        if (++links > kMostFinalLinks) {
            errno = ELOOP;
            return -1;
        }
        if (!linkTarget(where.dirfd(), name, link.st_size, target)) {
            return -1;
        }
        if (target.empty()) {
            errno = ENOENT;
            return -1;
        }
        if (target[0] == '/' && beneath) {
            // Beneath the root no absolute link is followed, as openat2 answers.
            errno = EXDEV;
            return -1;
        }
        if (target[0] != '/') {
            size_t parentLen = 0;
            const size_t length = std::strlen(path);
            const char* last = splitLast(path, length, &parentLen);
            target.insert(0, path, static_cast<size_t>(last - path));
        }
        text = std::move(target);
        path = text.c_str();
        throughLooks = true;
    }
}

}  // namespace detail
}  // namespace wzfiles
