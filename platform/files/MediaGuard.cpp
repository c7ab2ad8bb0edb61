#include "platform/files/MediaGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/files/FileCalls.h"
#include "platform/files/PathPlace.h"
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

// Whether the directory `fd` is the media or lies in it.
bool directoryInMedia(int fd, const Identity& media) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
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
bool madeInMedia(const std::string& path, const Identity& media, uint64_t generation) {
    for (std::string dir = parentText(path); !dir.empty(); dir = dir == "/" ? "" : parentText(dir)) {
        detail::PathPlace place;
        if (const std::shared_ptr<const detail::HeldDirectory> held = place.heldDirectory(dir.c_str())) {
            const uint64_t known = held->inMedia.load(std::memory_order_relaxed);
            if (known >> 1 == generation) {
                return (known & 1) != 0;
            }
            const bool in = directoryInMedia(held->fd.get(), media);
            held->inMedia.store(generation << 1 | (in ? 1 : 0), std::memory_order_relaxed);
            return in;
        }
        if (errno == EINVAL) {
            UniqueFd opened(open_utf(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (opened.valid()) {
                return directoryInMedia(opened.get(), media);
            }
        }
        if (errno != ENOENT) {
            // No directory can be made there either.
            return false;
        }
    }
    return false;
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
    if (!g_guarded.load(std::memory_order_acquire) || path == nullptr) {
        return false;
    }
    Identity media;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_path.empty()) {
            return false;
        }
        media = g_media;
        generation = g_generation;
    }
    if (entry != nullptr && S_ISDIR(entry->st_mode) && identityOf(*entry) == media) {
        return true;
    }
    if (entry != nullptr && S_ISLNK(entry->st_mode) && followLink) {
        UniqueFd reached(open_utf(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (reached.valid() && directoryInMedia(reached.get(), media)) {
            return true;
        }
    }
    return madeInMedia(path, media, generation);
}

}  // namespace wzfiles
