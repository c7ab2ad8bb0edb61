#include "platform/files/PathWalk.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/DestinationGate.h"
#include "platform/files/FileCallHooks.h"
#include "platform/files/PlantedLinks.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"

namespace wzfiles {
namespace detail {
namespace {

std::atomic<bool> g_openat2DisabledByHook{false};
std::atomic<bool> g_kernelLacksOpenat2{false};

// A ".." beneath the root may be refused with EAGAIN when a rename races it; the kernel asks for a retry.
constexpr int kEagainRetries = 16;

int openat2Beneath(int dirfd, const char* name, int flags, mode_t mode) {
    if (g_openat2DisabledByHook.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint32_t>(flags);
    // openat2 refuses a mode without a create flag and mode bits beyond 07777.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        how.mode = mode & 07777;
    }
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN || attempt == kEagainRetries) {
            return static_cast<int>(fd);
        }
    }
}

bool useComponentWalk() {
    return g_openat2DisabledByHook.load(std::memory_order_relaxed) ||
           g_kernelLacksOpenat2.load(std::memory_order_relaxed);
}

void noteMissingOpenat2() {
    if (g_openat2DisabledByHook.load(std::memory_order_relaxed)) {
        return;
    }
    if (!g_kernelLacksOpenat2.exchange(true)) {
        FCL_LOG(1, "openat2 is not available; destination paths are walked one component at a time, refusing links");
    }
}

bool isLink(int dirfd, const char* name) {
    struct stat st;
    return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The length of the next piece of s[0, len) that a path call takes: all of it when short, else up to the last '/'
// before PATH_MAX; 0 when there is no such '/'.
size_t pieceLength(const char* s, size_t len) {
    if (len < PATH_MAX) {
        return len;
    }
    for (size_t i = PATH_MAX - 1; i > 0; --i) {
        if (s[i] == '/') {
            return i;
        }
    }
    return 0;
}

// Beneath `dirfd` without openat2. No link is followed, so ".." is taken lexically: it is the physical parent.
int openWithoutLinks(int dirfd, const char* s, size_t len, int flags, mode_t mode) {
    std::vector<std::pair<const char*, size_t>> parts;
    for (size_t i = 0; i < len;) {
        size_t j = i;
        while (j < len && s[j] != '/') {
            ++j;
        }
        size_t n = j - i;
        if (n == 2 && s[i] == '.' && s[i + 1] == '.') {
            if (parts.empty()) {
                errno = EXDEV;
                return -1;
            }
            parts.pop_back();
        } else if (n > NAME_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        } else if (n > 0 && !(n == 1 && s[i] == '.')) {
            parts.emplace_back(s + i, n);
        }
        i = j + 1;
    }
    const bool mustBeDirectory = len > 0 && s[len - 1] == '/';
    if (mustBeDirectory && (flags & O_CREAT)) {
        errno = EISDIR;
        return -1;
    }

    char name[NAME_MAX + 1];
    auto nameOf = [&name](const std::pair<const char*, size_t>& part) {
        std::memcpy(name, part.first, part.second);
        name[part.second] = '\0';
        return name;
    };
    UniqueFd held;
    int current = dirfd;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        int fd = ::openat(current, nameOf(parts[k]), kDirFlags | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOTDIR && isLink(current, name)) {
                errno = ELOOP;
            }
            return -1;
        }
        held.reset(fd);
        current = fd;
    }
    const char* last = parts.empty() ? "." : nameOf(parts.back());
    int fd = ::openat(current, last, flags | O_NOFOLLOW | (mustBeDirectory ? O_DIRECTORY : 0), mode);
    if (fd < 0) {
        if (errno == ENOTDIR && isLink(current, last)) {
            errno = ELOOP;
        }
        return -1;
    }
    // O_PATH with O_NOFOLLOW opens a link itself; a caller that asked to follow it is refused instead.
    if ((flags & O_PATH) && !(flags & O_NOFOLLOW)) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
            UniqueFd drop(fd);
            errno = ELOOP;
            return -1;
        }
    }
    return fd;
}

// The directories open to their group or others that this process closed (noteModeChange), by identity.
std::mutex g_closedMutex;
std::set<std::pair<dev_t, ino_t>> g_closed;  // under g_closedMutex
std::atomic<bool> g_anyClosed{false};

bool closedByThisProcess(const struct stat& dir) {
    if (!g_anyClosed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_closedMutex);
    return g_closed.count(std::make_pair(dir.st_dev, dir.st_ino)) != 0;
}

thread_local const char* t_callPath = nullptr;
thread_local std::string t_itemPath;
// The item (or call path) the last refused link was logged for: each call of one item's open that meets the link
// refuses it again, and one line tells the item's cause.
thread_local std::string t_refusedFor;

// Puts the components of s[0, len) ahead of `parts`, in order ("" and "." dropped).
void pushComponents(const char* s, size_t len, std::deque<std::string>& parts) {
    std::vector<std::string> found;
    for (size_t i = 0; i < len;) {
        size_t j = i;
        while (j < len && s[j] != '/') {
            ++j;
        }
        if (j > i && !(j - i == 1 && s[i] == '.')) {
            found.emplace_back(s + i, j - i);
        }
        i = j + 1;
    }
    parts.insert(parts.begin(), found.begin(), found.end());
}

// As the kernel resolves s[0, len) from `dirfd`, one component at a time, following each link by hand so that one of
// isForeignLink is refused (ELOOP), wherever it stands: on the way, at the end, or met in another link's target.
int openFollowingOwnLinks(int dirfd, const char* s, size_t len, int flags, mode_t mode) {
    constexpr int kMostLinks = 40;
    std::deque<std::string> parts;
    pushComponents(s, len, parts);
    const bool mustBeDirectory = len > 0 && s[len - 1] == '/';
    const bool followLast = (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    UniqueFd held;
    int current = dirfd;
    std::string walked;  // the text met so far, for the log
    bool fromRoot = false;
    auto restartAtRoot = [&]() {
        held.reset(::open("/", kDirFlags));
        current = held.get();
        walked.clear();
        fromRoot = true;
        return held.valid();
    };
    if (len > 0 && s[0] == '/' && !restartAtRoot()) {
        return -1;
    }
    int links = 0;
    bool lastIsDirectory = mustBeDirectory;
    for (;;) {
        if (parts.empty()) {
            // "/" itself, or a path of "." and '/' only, or a link to one.
            return ::openat(current, ".", flags | (lastIsDirectory ? O_DIRECTORY : 0), mode);
        }
        const std::string name = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        const std::string here = walked;
        walked += (walked.empty() && !fromRoot ? "" : "/") + name;
        int fd;
        if (last) {
            fd = ::openat(current, name.c_str(), flags | O_NOFOLLOW | (lastIsDirectory ? O_DIRECTORY : 0), mode);
            if (fd >= 0 && (flags & O_PATH) && followLast) {
                struct stat st;
                if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
                    ::close(fd);
                    fd = -1;
                    errno = ELOOP;
                }
            }
            if (fd >= 0 || !followLast || (errno != ELOOP && errno != ENOTDIR)) {
                return fd;
            }
        } else {
            fd = ::openat(current, name.c_str(), kDirFlags | O_NOFOLLOW);
            if (fd >= 0) {
                held.reset(fd);
                current = fd;
                continue;
            }
            if (errno != ELOOP && errno != ENOTDIR) {
                return -1;
            }
        }
        const int error = errno;
        struct stat link;
        if (::fstatat(current, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
            errno = error;
            return -1;
        }
        if (refusedForeignLink(current, link, walked.c_str())) {
            errno = ELOOP;
            return -1;
        }
        std::string target;
        if (++links > kMostLinks || !linkTarget(current, name.c_str(), link.st_size, target)) {
            if (links > kMostLinks) {
                errno = ELOOP;
            }
            return -1;
        }
        if (last) {
            lastIsDirectory = mustBeDirectory || (!target.empty() && target.back() == '/');
        }
        pushComponents(target.data(), target.size(), parts);
        if (!target.empty() && target[0] == '/') {
            if (!restartAtRoot()) {
                return -1;
            }
        } else {
            walked = here;
        }
        if (parts.empty()) {
            return ::openat(current, ".", flags | (lastIsDirectory ? O_DIRECTORY : 0), mode);
        }
    }
}

// Outside the root: one call when no link stands on the way, else the walk above.
int openOrdinary(int dirfd, const char* s, size_t len, int flags, mode_t mode) {
    if (len == 0) {
        s = ".";
        len = 1;
    }
    if (len < PATH_MAX && !useComponentWalk()) {
        char text[PATH_MAX];
        const char* name = s;
        if (s[len] != '\0') {
            std::memcpy(text, s, len);
            text[len] = '\0';
            name = text;
        }
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<uint32_t>(flags);
        if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
            how.mode = mode & 07777;
        }
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
        if (fd >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EAGAIN)) {
            return static_cast<int>(fd);
        }
    }
    return openFollowingOwnLinks(dirfd, s, len, flags, mode);
}

}  // namespace

bool linkTarget(int dirfd, const char* name, off_t sizeHint, std::string& out) {
    std::vector<char> buffer(static_cast<size_t>(sizeHint > 0 ? sizeHint : 0) + 64);
    for (;;) {
        const ssize_t n = ::readlinkat(dirfd, name, buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            out.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool isForeignLink(int dirfd, const struct stat& link) {
    if (!S_ISLNK(link.st_mode) || link.st_uid == 0 || link.st_uid == ::geteuid()) {
        return false;
    }
    // The sticky bit keeps others from removing the entries they do not own, not from adding their own. A directory
    // this process closed (a restore in place closes each directory on the way until its close) was open when the
    // link may have been placed.
    struct stat dir;
    return ::fstatat(dirfd, ".", &dir, 0) != 0 || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || closedByThisProcess(dir);
}

bool refusedForeignLink(int dirfd, const struct stat& link, const char* walked) {
    if (!isForeignLink(dirfd, link)) {
        return false;
    }
    const char* const item = !t_itemPath.empty() ? t_itemPath.c_str() : t_callPath != nullptr ? t_callPath : walked;
    if (t_refusedFor == item) {
        return true;
    }
    FCL_ERROR(
        "[%s] is reached through %s, a symbolic link of user %u in a directory that others or its group may write "
        "to: it is not followed",
        item, walked, static_cast<unsigned>(link.st_uid));
    t_refusedFor = item;
    return true;
}

bool walkingWithoutOpenat2() {
    return useComponentWalk();
}

void noteCallPath(const char* path) {
    t_callPath = path;
}

int openPath(int dirfd, const char* s, size_t len, int flags, mode_t mode, Walk walk) {
    if (walk == Walk::kOrdinary) {
        return openOrdinary(dirfd, s, len, flags, mode);
    }
    if (useComponentWalk()) {
        return openWithoutLinks(dirfd, s, len, flags, mode);
    }
    const char* const start = s;
    const size_t startLen = len;
    char piece[PATH_MAX];
    UniqueFd held;
    int current = dirfd;
    for (;;) {
        if (len == 0) {
            s = ".";
            len = 1;
        }
        size_t take = pieceLength(s, len);
        if (take == 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const bool last = take == len;
        const char* text = s;
        if (!last || s[len] != '\0') {
            std::memcpy(piece, s, take);
            piece[take] = '\0';
            text = piece;
        }
        const int pieceFlags = last ? flags : kDirFlags;
        int fd = openat2Beneath(current, text, pieceFlags, mode);
        if (fd < 0) {
            if (errno == ENOSYS && current == dirfd) {
                noteMissingOpenat2();
                return openWithoutLinks(dirfd, start, startLen, flags, mode);
            }
            return -1;
        }
        if (last) {
            return fd;
        }
        held.reset(fd);
        current = fd;
        s += take;
        len -= take;
        while (len > 0 && *s == '/') {
            ++s;
            --len;
        }
    }
}

bool playingOldKernel() {
    return g_openat2DisabledByHook.load(std::memory_order_relaxed);
}

const char* splitLast(const char* s, size_t len, size_t* parentLen) {
    size_t end = len;
    while (end > 1 && s[end - 1] == '/') {
        --end;
    }
    const void* lastSlash = memrchr(s, '/', end);
    const size_t slash = lastSlash == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(lastSlash) - s) + 1;
    if (slash == 0) {
        *parentLen = 0;
        return s;
    }
    const char* name = s + slash;
    size_t parent = slash - 1;
    while (parent > 0 && s[parent - 1] == '/') {
        --parent;
    }
    *parentLen = parent == 0 ? 1 : parent;
    return name;
}

}  // namespace detail

void noteModeChange(const struct stat& before, mode_t mode) {
    if (!S_ISDIR(before.st_mode) || (before.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (mode & (S_IWGRP | S_IWOTH)) != 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(detail::g_closedMutex);
    detail::g_closed.emplace(before.st_dev, before.st_ino);
    detail::g_anyClosed.store(true, std::memory_order_release);
}

void forgetClosedDirectories() {
    std::lock_guard<std::mutex> lock(detail::g_closedMutex);
    detail::g_closed.clear();
    detail::g_anyClosed.store(false, std::memory_order_release);
}

void noteItemPath(const std::string& path) {
    detail::t_itemPath.assign(path);
}

bool linkRefusedFor(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    return !detail::t_refusedFor.empty() &&
           detail::t_refusedFor.compare(0, std::string::npos, path, 0,
                                        end == std::string::npos ? path.size() : end + 1) == 0;
}

void setOpenat2Disabled(bool disabled) {
    detail::g_openat2DisabledByHook.store(disabled);
    // A directory held while links were followed beneath the root would answer for a walk that refuses them.
    forgetHeldDirectory();
}

}  // namespace wzfiles
