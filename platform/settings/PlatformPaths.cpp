/*
 * Resolves the platform's directories from settings or the results directory, creates them on
 * request, and makes or opens paths below the results directory through a descriptor held open.
 * One process-wide mutex guards the results path setting and its held descriptor:
 * setResultsDirectory replaces both, and resultsDirectory fills in a default on first use.
 * makeDirectories and openFile first ask componentsBelowResults whether a path lies below the held
 * directory. If it does, they walk it with enterBeneath one component at a time without following
 * links; otherwise they fall back to plain path calls. Each named directory passes through
 * directory(), which logs a creation failure but still returns the path.
 */
#include "platform/settings/PlatformPaths.h"
#include "platform/files/FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/Door.h"
#include "platform/files/UniqueFd.h"

#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformInfo.h"

namespace wzplatform {

namespace {

// Function-local statics are built on first call, so other static initialisers can use them
// whatever their order.
std::mutex& pathsMutex() {
    static std::mutex m;
    return m;
}

std::string& resultsSetting() {
    static std::string path;
    return path;
}

// The results directory held open, as the setting names it; shared so that one in use outlives a change.
using HeldDirectory = std::shared_ptr<const wzfiles::UniqueFd>;
// It is shared so that a caller copies it out under the lock; a later reset by setResultsDirectory
// then cannot close a descriptor that another walk below it is still using.
HeldDirectory& heldResults() {
    static HeldDirectory held;
    return held;
}

// Called with the paths lock held: opens the named results directory when it is not held yet.
HeldDirectory holdResultsLocked() {
    HeldDirectory& held = heldResults();
    // The open is tried only while nothing is held and a path is set. A failed open leaves nothing
    // held, so the next call tries again.
    if (!held && !resultsSetting().empty()) {
        // An O_PATH descriptor is enough for the openat and fstat calls below it, without read
        // permission on the directory.
        wzfiles::UniqueFd fd(::open(resultsSetting().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid()) {
            held = std::make_shared<const wzfiles::UniqueFd>(std::move(fd));
        }
    }
    return held;
}

// The components of `path` below the held results directory, with that directory (and its path in `rootPath`); none
// held when `path` lies elsewhere (or no results directory is held).
HeldDirectory componentsBelowResults(const std::string& path, std::vector<std::string>& components,
                                     std::string* rootPath = nullptr) {
    HeldDirectory held;
    std::string root;
    {
        std::lock_guard<std::mutex> lock(pathsMutex());
        held = holdResultsLocked();
        root = resultsSetting();
    }
    // Trailing slashes are trimmed so that a setting of "/r/" matches "/r/x"; a root of "/" keeps
    // its one character.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // A shared prefix alone is not enough. With root "/r", the path "/rx/y" has 'x' where '/' must
    // follow, so it is handled as any other path. A path equal to root yields no components.
    if (!held || path.compare(0, root.size(), root) != 0 || (path.size() > root.size() && path[root.size()] != '/')) {
        return nullptr;
    }
    components.clear();
    // Splitting skips empty pieces: with root "/r", "/r//a/b" gives "a" and "b".
    for (size_t at = root.size(); at < path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at) {
            components.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    for (const std::string& component : components) {
        if (component == "..") {
            return nullptr;  // leaves the results directory: taken as any other path
        }
    }
    if (rootPath != nullptr) {
        *rootPath = root;
    }
    return held;
}

// The directory `count` components down from `top` (at `topPath`), entered one at a time and never through a link
// (ELOOP), made where missing as `make` says when it is given: a descriptor, or -1 with errno.
int enterBeneath(int top, const std::vector<std::string>& components, size_t count, const NewDirectories* make,
                 const std::string& topPath = std::string()) {
    // Working on a duplicate lets the loop replace and close `at` without closing the caller's
    // `top`. If the duplication fails, the loop is skipped and -1 is returned with fcntl's errno.
    wzfiles::UniqueFd at(fcntl(top, F_DUPFD_CLOEXEC, 0));
    std::string atPath = topPath;
    for (size_t i = 0; i < count && at.valid(); ++i) {
        const char* name = components[i].c_str();
        atPath += '/';
        atPath += components[i];
        // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the fstat below sees
        // the link and the walk reports ELOOP.
        wzfiles::UniqueFd next(openat(at.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        bool made = false;
        if (!next.valid() && errno == ENOENT && make != nullptr) {
            made = wzfiles::makeDirectoryBeneath(at.get(), name, make->mode) == 0;
            // EEXIST means another process made the directory between the open and the mkdir; it
            // is then opened as if it had been found.
            if (made || errno == EEXIST) {
                next.reset(openat(at.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
            }
        }
        struct stat st;
        if (!next.valid() || fstat(next.get(), &st) != 0) {
            return -1;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return -1;
        }
        if (made) {
            // The directory just entered, whatever its name leads to by now; its result is not looked at.
            if (make->uid != static_cast<uid_t>(-1) || make->gid != static_cast<gid_t>(-1)) {
                fchownat(next.get(), "", make->uid, make->gid, AT_EMPTY_PATH);
            }
            if (make->made != nullptr) {
                make->made->push_back(atPath);
            }
        }
        at = std::move(next);
    }
    // Ownership passes to the caller; with `count` 0 the result is just a duplicate of `top`.
    return at.release();
}

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    // If getcwd fails, for example because the directory is longer than 4096 bytes, the path stays
    // relative.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return path;
    }
    return std::string(cwd) + "/" + path;
}

std::string makeDefaultResultsDirectory() {
    const char* base = getenv("TMPDIR");
    // mkdtemp fills in the XXXXXX in place, so `templ` names the directory made; on failure the
    // unfilled template is logged and returned.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/fclresults.XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
        FCL_ERROR("Cannot create a results directory [%s]: %s", templ.c_str(), strerror(errno));
        return templ;
    }
    // mkdtemp creates the directory with mode 0700; this widens it to 0755.
    chmod_utf(templ.c_str(), 0755);
    return absolute(templ);
}

std::string directory(const std::string& path) {
    if (!makeDirectories(path)) {
        FCL_ERROR("Cannot create directory [%s]: %s", path.c_str(), strerror(errno));
    }
    return path;
}

std::string fromSettingOr(const char* section, const char* key, const char* folder) {
    std::string named;
    if (WZPlatformInfo().getString(section, key, &named) && !named.empty()) {
        return directory(absolute(named));
    }
    return directory(resultsDirectory() + "/" + folder);
}

}  // namespace

bool makeDirectories(const std::string& path) {
    return makeDirectories(path, NewDirectories());
}

bool makeDirectories(const std::string& path, const NewDirectories& how) {
    std::vector<std::string> components;
    std::string root;
    // Only the components below the root are walked; each missing one is made with `how`'s mode
    // and owner and listed in `how.made`.
    if (HeldDirectory held = componentsBelowResults(path, components, &root)) {
        wzfiles::UniqueFd made(enterBeneath(held->get(), components, components.size(), &how, root));
        return made.valid();
    }
    struct stat st;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return true;
        }
        errno = ENOTDIR;
        return false;
    }
    // Parents are made first by recursion on the text before the last slash: for "/a/b" with "/a"
    // missing, "/a" is made and listed before "/a/b". The condition slash > 0 stops at "/a".
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), how)) {
        return false;
    }
    // EEXIST from a concurrent creator is accepted; the final stat checks that a directory stands
    // there.
    if (mkdir_utf(path.c_str(), how.mode) == 0) {
        if (how.uid != static_cast<uid_t>(-1) || how.gid != static_cast<gid_t>(-1)) {
            lchown_utf(path.c_str(), how.uid, how.gid);
        }
        if (how.made != nullptr) {
            how.made->push_back(path);
        }
    } else if (errno != EEXIST) {
        return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int openFile(const std::string& path, int flags, mode_t mode) {
    std::vector<std::string> components;
    HeldDirectory held = componentsBelowResults(path, components);
    if (!held) {
        return open_utf(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    if (components.empty()) {
        errno = EISDIR;
        return -1;
    }
    // Every component but the last is entered without making anything, so a missing directory on
    // the way fails with ENOENT.
    wzfiles::UniqueFd directory(enterBeneath(held->get(), components, components.size() - 1, nullptr));
    if (!directory.valid()) {
        return -1;
    }
    return wzfiles::openBeneath(directory.get(), components.back().c_str(), flags, mode);
}

void setResultsDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathsMutex());
    resultsSetting() = absolute(path);
    // The reset comes before holdResultsLocked so that the new path is opened at once. If that
    // open fails, nothing is held until a later call succeeds.
    heldResults().reset();
    holdResultsLocked();
}

std::string resultsDirectory() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(pathsMutex());
        // The default is made under the lock, so concurrent first callers share one temporary
        // directory.
        if (resultsSetting().empty()) {
            resultsSetting() = makeDefaultResultsDirectory();
        }
        path = resultsSetting();
    }
    // directory() is called after the lock is released because makeDirectories takes the same
    // non-recursive mutex again in componentsBelowResults.
    return directory(path);
}

std::string agentDirectory() {
    return directory(resultsDirectory() + "/agent");
}

std::string installationDirectory() {
    return fromSettingOr("Base", "dBASEHOME", "install");
}

std::string runDirectory() {
    return directory(installationDirectory() + "/run");
}

std::string jobResultsDirectory() {
    return directory(resultsDirectory() + "/jobresults");
}

std::string temporaryDirectory() {
    return fromSettingOr("Base", "dNEBRINTEMPDIR", "tmp");
}

std::string logDirectory() {
    std::string named;
    if (WZPlatformInfo().getString("EventManager", "dEVLOGDIR", &named) && !named.empty()) {
        return directory(absolute(named));
    }
    return resultsDirectory();
}

}  // namespace wzplatform
