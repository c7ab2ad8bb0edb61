/*
 * Keeps one directory open for looks for each destination root. find and holdsNamed answer from it
 * under the cache's lock, hold opens a new one and installs it, and forget drops it. Every change
 * bumps g_lookChanges. A token that heldLookToken takes while the named directory is held
 * therefore stands through heldLookStands only until the next hold, failed hold or forget on any
 * root.
 */
#include "platform/files/LookCache.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files/DestinationGate.h"
#include "platform/files/GateRoot.h"
#include "platform/files/InjectedFailures.h"
#include "platform/files/PathWalk.h"

namespace wzfiles {
namespace detail {

// Starts at 1 so that a token read from it is never 0, which heldLookToken returns for none.
std::atomic<uint64_t> g_lookChanges{1};

std::shared_ptr<const HeldDirectory> LookCache::find(const char* rest, size_t len) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ && held_->rest.size() == len && std::memcmp(held_->rest.data(), rest, len) == 0) {
        return held_;
    }
    return nullptr;
}

bool LookCache::holdsNamed(const char* path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_ && !held_->named.empty() && std::strcmp(held_->named.c_str(), path) == 0;
}

std::shared_ptr<const HeldDirectory> LookCache::hold(int rootFd, const char* rest, size_t len, const char* named) {
    // Read before the unlocked open: if forget runs meanwhile, the count moves on and the fresh
    // directory serves only this caller.
    unsigned long forgets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        forgets = forgets_;
    }
    auto held = std::make_shared<HeldDirectory>();
    // The last name is not followed, so that a look at it describes the name itself, as lstat does.
    held->fd.reset(openPath(rootFd, rest, len, kDirFlags | O_NOFOLLOW, 0, Walk::kBeneath));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held->fd.valid()) {
        // Saved because dropping the held directory may close a descriptor, which can overwrite
        // errno.
        const int error = errno;
        held_.reset();
        g_lookChanges.fetch_add(1);
        errno = error;
        return nullptr;
    }
    held->rest.assign(rest, len);
    held->named.assign(named != nullptr ? named : "");
    if (forgets == forgets_) {
        held_ = held;
        g_lookChanges.fetch_add(1);
    }
    return held;
}

void LookCache::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.reset();
    ++forgets_;
    g_lookChanges.fetch_add(1);
}

}  // namespace detail

uint64_t heldLookToken(const char* path) {
    const uint64_t token = detail::g_lookChanges.load();
    const std::shared_ptr<const detail::GateRoot> root = detail::currentRoot();
    return root && path != nullptr && root->looks.holdsNamed(path) && detail::g_lookChanges.load() == token ? token : 0;
}

bool heldLookStands(uint64_t token) {
    // An armed failure is met by the walk the token spares.
    return token != 0 && detail::g_lookChanges.load() == token && !detail::failuresArmed();
}

void forgetHeldDirectory() {
    if (const std::shared_ptr<const detail::GateRoot> root = detail::currentRoot()) {
        root->looks.forget();
    }
}

}  // namespace wzfiles
