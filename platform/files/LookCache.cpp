#include "platform/files/LookCache.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/files/PathWalk.h"
#include "platform/files/UniqueFd.h"

namespace wzfiles {
namespace detail {
namespace {

// Bumped by every change that may leave a held directory elsewhere than its text says; a root set later may reuse the
// address of an earlier one, so the root is told apart by this count too.
std::atomic<unsigned long> g_generation{0};

struct HeldDirectory {
    const GateRoot* root = nullptr;
    unsigned long generation = 0;
    std::string rest;
    std::string named;  // the absolute path it was held by, "" when none
    UniqueFd fd;
};

HeldDirectory& held() {
    thread_local HeldDirectory directory;
    return directory;
}

// The held directory when it was taken beneath `root` and nothing let go of it since, or null.
HeldDirectory* current(const GateRoot* root) {
    HeldDirectory& h = held();
    if (!h.fd.valid()) {
        return nullptr;
    }
    if (h.root != root || h.generation != g_generation.load(std::memory_order_acquire)) {
        h.fd.reset();
        return nullptr;
    }
    return &h;
}

}  // namespace

int heldDirectory(const GateRoot& root, const char* rest, size_t len) {
    const HeldDirectory* h = current(&root);
    return h != nullptr && h->rest.size() == len && std::memcmp(h->rest.data(), rest, len) == 0 ? h->fd.get() : -1;
}

int heldDirectoryNamed(const char* path) {
    // A path is placed by its text and the root alone: the same text beneath the same root is the same place.
    const HeldDirectory* h = current(currentRootAddress());
    return h != nullptr && !h->named.empty() && std::strcmp(h->named.c_str(), path) == 0 ? h->fd.get() : -1;
}

int holdDirectory(const GateRoot& root, const char* rest, size_t len, const char* named) {
    HeldDirectory& h = held();
    const unsigned long generation = g_generation.load(std::memory_order_acquire);
    // The last name is not followed, so that a look at it describes the name itself, as lstat does.
    const int fd = openPath(root.fd.get(), rest, len, kDirFlags | O_NOFOLLOW, 0, Walk::kBeneath);
    if (fd < 0) {
        h.fd.reset();
        return -1;
    }
    h.fd.reset(fd);
    h.root = &root;
    h.generation = generation;
    h.rest.assign(rest, len);
    h.named.assign(named != nullptr ? named : "");
    return fd;
}

void dropHeldDirectory() {
    held().fd.reset();
}

void forgetHeldDirectories() {
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    dropHeldDirectory();
}

}  // namespace detail
}  // namespace wzfiles
