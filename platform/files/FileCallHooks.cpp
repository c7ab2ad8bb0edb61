/*
 * Injects failures into the file calls for tests: a mutex guards a list of armed injections, and
 * an atomic count of them lets injectedFailure return false without locking while the list is
 * empty. failNextCalls appends an injection, and clearInjectedFailures empties the list. Matching
 * walks the list oldest first, and the first injection whose call and path part fit decides the
 * outcome.
 */
#include "platform/files/FileCallHooks.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files/InjectedFailures.h"

namespace wzfiles {
namespace {

struct Injection {
    FileCall call;
    int err;
    // Failures still to inject; the entry is erased when this reaches zero.
    int left;
    std::string pathPart;
    int passing;  // matching calls still let through before the first fails
};

// The count spares every call the lock while nothing is armed.
std::atomic<size_t> g_armed{0};
std::mutex g_mutex;
std::vector<Injection> g_injections;

// A plain substring test; a null path never matches.
bool names(const char* path, const std::string& part) {
    return path != nullptr && std::strstr(path, part.c_str());
}

}  // namespace

void failNextCalls(FileCall call, int err, int count, const std::string& pathPart, int passing) {
    // A count of zero or less arms nothing, so every stored entry starts with at least one failure
    // left.
    if (count <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_injections.push_back(Injection{call, err, count, pathPart, passing});
    g_armed.store(g_injections.size());
}

void clearInjectedFailures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_injections.clear();
    g_armed.store(0);
}

namespace detail {

bool failuresArmed() {
    return g_armed.load(std::memory_order_relaxed) != 0;
}

bool injectedFailure(FileCall call, const char* path, const char* otherPath) {
    if (!failuresArmed()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_injections.begin(); it != g_injections.end(); ++it) {
        if (it->call != call ||
            !(it->pathPart.empty() || names(path, it->pathPart) || names(otherPath, it->pathPart))) {
            continue;
        }
        // The matching entry decides even while it is still passing calls through: for example,
        // with passing 2 and count 1, two calls go through and the third fails and removes the
        // entry.
        if (it->passing > 0) {
            --it->passing;
            return false;
        }
        const int err = it->err;
        if (--it->left == 0) {
            g_injections.erase(it);
            g_armed.store(g_injections.size());
        }
        errno = err;
        return true;
    }
    return false;
}

}  // namespace detail
}  // namespace wzfiles
