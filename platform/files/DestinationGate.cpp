/*
 * Holds the process's one destination root as an immutable GateRoot behind a shared pointer,
 * replaced whole under a mutex, and supplies the text-only helpers that decide whether a path lies
 * at or under that root. Readers copy the pointer through currentRoot, so a root in use stays
 * alive and unchanged while a new one is installed; the old root is destroyed wherever its last
 * holder lets go.
 */
#include "platform/files/DestinationGate.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/files/GateRoot.h"
#include "platform/files/PathWalk.h"
#include "platform/log/LogWriter.h"

namespace wzfiles {
namespace detail {
namespace {

// The flag spares calls the lock while no root is set, which is the usual case.
std::atomic<bool> g_rootSet{false};
// Guards g_root; g_rootSet is stored under it too, so a set and a clear never interleave.
std::mutex g_rootMutex;
std::shared_ptr<const GateRoot> g_root;  // under g_rootMutex

bool isDotComponent(const char* p) {
    return p[0] == '.' && (p[1] == '/' || p[1] == '\0');
}

// Skips any run of '/' and lone "." components: "//././/a" leaves "a", while ".." and ".a" are not
// skipped.
const char* skipSeparators(const char* p) {
    for (;;) {
        while (*p == '/') {
            ++p;
        }
        if (!isDotComponent(p)) {
            return p;
        }
        ++p;
    }
}

// `root` as cleanPath leaves it.
const char* matchPrefix(const char* abs, const std::string& root) {
    // Answers where abs goes on after the root, separators skipped, or nullptr when abs is
    // relative, the root is empty or abs lies outside it; a root of "/" skips the fast path and
    // matches every absolute path.
    if (root.empty() || abs[0] != '/') {
        return nullptr;
    }
    // Nearly every path starts with the root word for word: the walk below would end at the same place.
    const size_t length = root.size();
    if (length > 1 && std::strncmp(abs, root.c_str(), length) == 0 && (abs[length] == '/' || abs[length] == '\0')) {
        return skipSeparators(abs + length);
    }
    // Component by component: root "/a/b" against "/a//./b/c" matches "a", then "b" after the
    // skipped "//./", and answers "c"; "/a/bc" fails, since "b" there is followed by neither '/'
    // nor the end.
    const char* p = abs;
    const char* r = root.c_str();
    for (;;) {
        p = skipSeparators(p);
        while (*r == '/') {
            ++r;
        }
        if (*r == '\0') {
            return p;
        }
        size_t n = std::strcspn(r, "/");
        if (std::strncmp(p, r, n) != 0 || (p[n] != '/' && p[n] != '\0')) {
            return nullptr;
        }
        p += n;
        r += n;
    }
}

bool hasDotDotComponent(const char* p) {
    for (const char* at = std::strstr(p, "/.."); at != nullptr; at = std::strstr(at + 1, "/..")) {
        if (at[3] == '/' || at[3] == '\0') {
            return true;
        }
    }
    return false;
}

// ".." taken as text: it drops the component before it, and stays at "/".
std::string withoutDotDot(const char* abs) {
    std::string out;
    const char* p = abs;
    for (;;) {
        p = skipSeparators(p);
        if (*p == '\0') {
            break;
        }
        size_t n = std::strcspn(p, "/");
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            // "/a/b/../c" gives "/a/c", and "/.." gives "/", as there is nothing to drop.
            out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
        } else {
            out += '/';
            out.append(p, n);
        }
        p += n;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

// An empty `resolved` never matches, so then only `given` counts.
const char* GateRoot::match(const char* abs) const {
    const char* rest = matchPrefix(abs, given);
    return rest != nullptr ? rest : matchPrefix(abs, resolved);
}

bool GateRoot::entersThroughDotDot(const char* abs) const {
    return hasDotDotComponent(abs) && match(withoutDotDot(abs).c_str()) != nullptr;
}

std::shared_ptr<const GateRoot> currentRoot() {
    if (!g_rootSet.load(std::memory_order_acquire)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_root;
}

// Drops repeated '/', "." components and a trailing '/', but keeps "..": "a//./b/" gives "a/b",
// "./" gives "." and "//" gives "/".
std::string cleanPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    const char* p = path.c_str();
    const bool absolute = *p == '/';
    for (;;) {
        p = skipSeparators(p);
        if (*p == '\0') {
            break;
        }
        size_t n = std::strcspn(p, "/");
        if (absolute || !out.empty()) {
            out += '/';
        }
        out.append(p, n);
        p += n;
    }
    if (out.empty()) {
        out = absolute ? "/" : ".";
    }
    return out;
}

int workingDirectory(std::string& out) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        return -1;
    }
    out.assign(buffer);
    return 0;
}

}  // namespace detail

// Nothing is swapped before the last failure point, so every -1 leaves the previous root in place.
int setDestinationRoot(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::string absolute = path;
    if (path[0] != '/') {
        if (detail::workingDirectory(absolute) != 0) {
            return -1;
        }
        absolute += '/';
        absolute += path;
    }
    auto root = std::make_shared<detail::GateRoot>();
    root->fd.reset(
        detail::openPath(AT_FDCWD, absolute.c_str(), absolute.size(), detail::kDirFlags, 0, detail::Walk::kOrdinary));
    if (!root->fd.valid()) {
        return -1;
    }
    root->given = detail::cleanPath(absolute);
    // The host may name the root through a link while paths reach the engine through the link's target.
    if (char* real = ::realpath(absolute.c_str(), nullptr)) {
        std::string resolved = detail::cleanPath(real);
        std::free(real);
        // `resolved` stays empty when realpath fails or finds the same path as `given`.
        if (resolved != root->given) {
            root->resolved = resolved;
        }
    }
    FCL_LOG(2, "Destination root set to [%s]", root->given.c_str());
    // The previous root, with the directory it held for looks, is closed once no call in flight holds it: here,
    // outside the lock, as a rule.
    std::shared_ptr<const detail::GateRoot> previous;
    {
        std::lock_guard<std::mutex> lock(detail::g_rootMutex);
        previous = std::exchange(detail::g_root, std::move(root));
        detail::g_rootSet.store(true, std::memory_order_release);
    }
    detail::g_lookChanges.fetch_add(1);
    return 0;
}

void clearDestinationRoot() {
    std::shared_ptr<const detail::GateRoot> previous;
    {
        std::lock_guard<std::mutex> lock(detail::g_rootMutex);
        // The flag goes false before the root is dropped, so currentRoot stops taking the lock
        // from here on.
        detail::g_rootSet.store(false, std::memory_order_release);
        previous = std::exchange(detail::g_root, nullptr);
    }
    detail::g_lookChanges.fetch_add(1);
    FCL_LOG(2, "Destination root cleared");
}

std::string destinationRoot() {
    std::shared_ptr<const detail::GateRoot> root = detail::currentRoot();
    return root ? root->given : std::string();
}

}  // namespace wzfiles
