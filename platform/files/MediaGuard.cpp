#include "platform/files/MediaGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/files/FileCalls.h"
#include "platform/files/GateRoot.h"
#include "platform/files/MediaCheck.h"
#include "platform/files/PathPlace.h"
#include "platform/files/PathWalk.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"

namespace wzfiles {
namespace {

using Identity = std::pair<dev_t, ino_t>;

// The flag spares the lock while nothing is guarded.
std::atomic<bool> g_guarded{false};
std::mutex g_mutex;
std::string g_path;            // under g_mutex
Identity g_media;              // under g_mutex
uint64_t g_generation = 0;     // under g_mutex: each guard its own, so answers kept for another never serve
std::set<Identity> g_outside;  // under g_mutex: directories found outside the media
constexpr size_t kMostRemembered = 4096;
// Deeper than any tree a path can name; a walk that goes on is a file system answering ".." strangely.
constexpr int kMostLevels = 4096;

Identity identityOf(const struct stat& st) {
    return Identity(st.st_dev, st.st_ino);
}

// The guard in force: false when none.
struct Guard {
    Identity media;
    uint64_t generation = 0;
};

bool currentGuard(Guard& guard) {
    if (!g_guarded.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_path.empty()) {
        return false;
    }
    guard.media = g_media;
    guard.generation = g_generation;
    return true;
}

// Whether the directory `fd` (AT_FDCWD: the working directory), whose stat is `st`, is the media or lies in it.
bool directoryInMedia(int fd, struct stat st, const Identity& media) {
    std::vector<Identity> seen;
    UniqueFd up;
    int at = fd;
    for (int level = 0; level < kMostLevels; ++level) {
        const Identity here = identityOf(st);
        if (here == media) {
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_outside.count(here) != 0) {
                break;
            }
        }
        seen.push_back(here);
        UniqueFd above(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat aboveSt;
        if (!above.valid() || ::fstat(above.get(), &aboveSt) != 0) {
            // Nothing tells further up (no search permission there): the writes would meet the same.
            return false;
        }
        if (identityOf(aboveSt) == here) {
            break;  // the root, or a chroot's
        }
        up = std::move(above);
        at = up.get();
        st = aboveSt;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_outside.size() + seen.size() > kMostRemembered) {
        g_outside.clear();
    }
    g_outside.insert(seen.begin(), seen.end());
    return false;
}

bool directoryInMedia(int fd, const Identity& media) {
    struct stat st;
    // AT_EMPTY_PATH: AT_FDCWD stands for the working directory, as in the *at calls.
    return ::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0 && directoryInMedia(fd, st, media);
}

// The answer for the directory `fd`, kept in `slot` (the held look directory's or the root's) when there is one.
bool keptDirectoryInMedia(int fd, std::atomic<uint64_t>* slot, const Guard& guard) {
    if (slot != nullptr) {
        const uint64_t known = slot->load(std::memory_order_relaxed);
        if (known >> 1 == guard.generation) {
            return (known & 1) != 0;
        }
    }
    const bool in = directoryInMedia(fd, guard.media);
    if (slot != nullptr) {
        slot->store(guard.generation << 1 | (in ? 1 : 0), std::memory_order_relaxed);
    }
    return in;
}

// Where the answer for the directory `where` placed is kept: the held look directory's or the root's, else null.
std::atomic<uint64_t>* answerSlot(const detail::PathPlace& where) {
    if (where.look() && where.look()->fd.get() == where.dirfd()) {
        return &where.look()->inMedia;
    }
    if (where.root() && where.root()->fd.get() == where.dirfd()) {
        return &where.root()->inMedia;
    }
    return nullptr;
}

// `path` without its last name and the '/' before it; "" when nothing is left above it.
std::string parentText(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || end <= 1) {
        return "";
    }
    size_t parent = slash;
    while (parent > 1 && path[parent - 1] == '/') {
        --parent;
    }
    return path.substr(0, parent == 0 ? 1 : parent);
}

// Whether the directory an item at `path` is made in lies in the media: its parent, or the nearest one above that
// stands. The directory held for looks answers once.
bool madeInMedia(const std::string& path, const Guard& guard) {
    for (std::string dir = parentText(path); !dir.empty(); dir = dir == "/" ? "" : parentText(dir)) {
        detail::PathPlace place;
        if (const std::shared_ptr<const detail::HeldDirectory> held = place.heldDirectory(dir.c_str())) {
            return keptDirectoryInMedia(held->fd.get(), &held->inMedia, guard);
        }
        if (errno == EINVAL) {
            UniqueFd opened(open_utf(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (opened.valid()) {
                return directoryInMedia(opened.get(), guard.media);
            }
        }
        if (errno != ENOENT) {
            // No directory can be made there either.
            return false;
        }
    }
    return false;
}

// The door's refusal: one line naming the entry (a directory without its final '/', as the results file gives it)
// and the media.
int refuse(const char* shown) {
    std::string name(shown != nullptr ? shown : "");
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    FCL_ERROR("[%s] lies at or in %s, the media directory the job reads: nothing is restored there", name.c_str(),
              guardedMediaDirectory().c_str());
    errno = EPERM;
    return -1;
}

// Where the kernel keeps the object `fd` now, its name reached by no path the caller gave (a link followed, a name
// swapped): whether its directory lies in the media. False when that cannot tell (no /proc, an object removed).
bool objectFoundInMedia(int fd, const Guard& guard) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    static const char kRemoved[] = " (deleted)";
    std::string text;
    if (!detail::linkTarget(AT_FDCWD, proc, PATH_MAX, text) || text.empty() || text[0] != '/' ||
        (text.size() > sizeof kRemoved &&
         text.compare(text.size() - (sizeof kRemoved - 1), std::string::npos, kRemoved) == 0)) {
        return false;
    }
    const std::string dir = parentText(text);
    UniqueFd opened(detail::openPath(AT_FDCWD, dir.c_str(), dir.size(), detail::kDirFlags, 0, detail::Walk::kOrdinary));
    return opened.valid() && directoryInMedia(opened.get(), guard.media);
}

// keepChangeOutOfMedia with a guard in force, `st` the stat of `fd`.
int keepOutOfMedia(int fd, const struct stat& st, const char* path, const Guard& guard) {
    if (S_ISDIR(st.st_mode)) {
        return directoryInMedia(fd, st, guard.media) ? refuse(path) : 0;
    }
    // Anything else lies in the directory its name stands in.
    detail::PathPlace parent;
    if (parent.directoryOf(path, true) != 0) {
        return -1;
    }
    if (keptDirectoryInMedia(parent.dirfd(), answerSlot(parent), guard)) {
        return refuse(path);
    }
    struct stat entry;
    if (::fstatat(parent.dirfd(), parent.name(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        identityOf(entry) == identityOf(st)) {
        return 0;
    }
    // Reached through a final link, or the name was swapped since: where the object is now tells.
    return objectFoundInMedia(fd, guard) ? refuse(path) : 0;
}

}  // namespace

int guardMediaDirectory(const std::string& path) {
    UniqueFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = path;
    g_media = identityOf(st);
    ++g_generation;
    g_outside.clear();
    g_guarded.store(true, std::memory_order_release);
    FCL_LOG(2, "Nothing is restored at or in the media directory [%s] (device %llu, inode %llu)", path.c_str(),
            static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return 0;
}

void clearMediaGuard() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_guarded.store(false, std::memory_order_release);
    g_path.clear();
    g_outside.clear();
    ++g_generation;
}

std::string guardedMediaDirectory() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_path;
}

bool landsInMediaDirectory(const char* path, const struct stat* entry, bool followLink) {
    Guard guard;
    if (path == nullptr || !currentGuard(guard)) {
        return false;
    }
    if (entry != nullptr && S_ISDIR(entry->st_mode) && identityOf(*entry) == guard.media) {
        return true;
    }
    if (entry != nullptr && S_ISLNK(entry->st_mode) && followLink) {
        UniqueFd reached(open_utf(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (reached.valid() && directoryInMedia(reached.get(), guard.media)) {
            return true;
        }
    }
    return madeInMedia(path, guard);
}

int keepChangeOutOfMedia(int fd, const char* path) {
    Guard guard;
    struct stat st;
    // A descriptor that cannot be looked at: the change would meet the same.
    if (!currentGuard(guard) || ::fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) {
        return 0;
    }
    return keepOutOfMedia(fd, st, path, guard);
}

int keepChangeOutOfMedia(int fd, const struct stat& st, const char* path) {
    Guard guard;
    return currentGuard(guard) ? keepOutOfMedia(fd, st, path, guard) : 0;
}

namespace detail {

bool mediaGuarded() {
    return g_guarded.load(std::memory_order_acquire);
}

int keepPlaceOutOfMedia(const PathPlace& where, const char* shown) {
    Guard guard;
    if (!currentGuard(guard)) {
        return 0;
    }
    return keptDirectoryInMedia(where.dirfd(), answerSlot(where), guard) ? refuse(shown) : 0;
}

int keepEntryOutOfMedia(const PathPlace& where, const char* shown) {
    Guard guard;
    if (!currentGuard(guard)) {
        return 0;
    }
    if (keptDirectoryInMedia(where.dirfd(), answerSlot(where), guard)) {
        return refuse(shown);
    }
    struct stat st;
    const bool isMedia = ::fstatat(where.dirfd(), where.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                         identityOf(st) == guard.media;
    return isMedia ? refuse(shown) : 0;
}

int keepObjectOutOfMedia(const PathPlace& where, const char* path, const struct stat* known) {
    if ((where.atFlags() & AT_EMPTY_PATH) == 0) {
        return keepEntryOutOfMedia(where, path);
    }
    Guard guard;
    if (!currentGuard(guard)) {
        return 0;
    }
    // The directory held for looks, or the root, is the object itself: its answer is kept.
    if (std::atomic<uint64_t>* slot = answerSlot(where)) {
        return keptDirectoryInMedia(where.dirfd(), slot, guard) ? refuse(path) : 0;
    }
    struct stat st;
    if (known == nullptr && ::fstatat(where.dirfd(), "", &st, AT_EMPTY_PATH) != 0) {
        return 0;
    }
    return keepOutOfMedia(where.dirfd(), known != nullptr ? *known : st, path, guard);
}

}  // namespace detail
}  // namespace wzfiles
