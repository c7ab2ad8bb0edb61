/*
 * Does two jobs on a directory path. resolvedPath makes the path absolute, resolving ".", ".." and
 * links as the kernel would; it can also stop at a link that another user planted where others may
 * write. holdOwnDirectory then walks the resolved path from "/" by descriptor with O_NOFOLLOW, so
 * a link left on the way fails to open instead of being followed. It checks each directory with
 * openToOthers on the descriptor that holds it, and makes missing ones with makeDirectoryBeneath
 * under the held parent.
 */
#include "tools/cli/OwnDirectory.h"
#include "platform/files/Door.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>

namespace fcltool {
namespace {

std::string workingDirectory() {
    char cwd[PATH_MAX];
    // When getcwd fails (a path longer than PATH_MAX, a directory removed), a relative path is
    // resolved from "/".
    return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
}

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // For example "/a/b" gives "/a", while "/a" and "/" both give "/", so ".." at the root stays
    // at the root.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
    // Keeps "/" from becoming "//name".
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Non-empty components of `path`.
std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Empty pieces are dropped: "a//b/" gives "a" and "b".
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The kernel's own bound on links followed in one path.
constexpr int kMaxLinks = 40;

bool linkTarget(const std::string& path, std::string* target) {
    char buffer[PATH_MAX];
    ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
    // A length that fills the buffer may be cut short, so it counts as not a link, like a readlink
    // failure (not a link, or missing).
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
        return false;
    }
    target->assign(buffer, static_cast<size_t>(length));
    return true;
}

bool isOthers(uid_t owner) {
    // Root and this process's effective user both count as its own.
    return owner != geteuid() && owner != 0;
}

// "link /tmp/m of user 1001, in /tmp, which others may write to", when the link at `path` in `directory` is one
// another user planted where others may write; "" otherwise.
std::string plantedLink(const std::string& path, const std::string& directory) {
    struct stat link;
    struct stat above;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || !isOthers(link.st_uid) ||
        (stat(directory.c_str(), &above) == 0 && (above.st_mode & (S_IWGRP | S_IWOTH)) == 0)) {
        return "";
    }
    return "the link " + path + " belongs to user " + std::to_string(link.st_uid) + ", in " + directory +
           ", which others may write to";
}

std::string octal(mode_t mode) {
    char text[16];
    // 07777 keeps the setuid, setgid and sticky bits with the permissions; for example 01777
    // prints "1777" and 0775 prints "0775".
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::string resolvedPath(const std::string& path, std::string* planted) {
    if (path.empty()) {
        return "";
    }
    // Component by component as the kernel walks: `current` never holds a link, so ".." is its parent; a link,
    // dangling or not, is replaced by its target.
    std::string current = path[0] == '/' ? "/" : workingDirectory();
    std::deque<std::string> parts = componentsOf(path);
    int links = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            current = parentOf(current);
            continue;
        }
        std::string next = joined(current, part);
        std::string target;
        // After 40 links, a further link is no longer followed and its name is kept as written.
        if (links < kMaxLinks && linkTarget(next, &target)) {
            if (planted != nullptr && !(*planted = plantedLink(next, current)).empty()) {
                return "";
            }
            ++links;
            std::deque<std::string> more = componentsOf(target);
            // The target's components go ahead of those still to walk. `current` stays the link's
            // directory, so a relative target resolves from there.
            parts.insert(parts.begin(), more.begin(), more.end());
            // target is never empty here, since linkTarget accepts only a length above 0.
            if (target[0] == '/') {
                current = "/";
            }
            continue;
        }
        current = next;
    }
    return current;
}

std::string openToOthers(const struct stat& st, bool last, const std::string& named) {
    if (isOthers(st.st_uid)) {
        return named + " belongs to user " + std::to_string(st.st_uid);
    }
    // The sticky bit excuses group or other write only above the last directory: /tmp (1777)
    // passes as an ancestor but is refused as `dir`; a 0775 directory of the user's own is refused
    // anywhere.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (last || (st.st_mode & S_ISVTX) == 0)) {
        return "they may write to " + named + " (mode " + octal(st.st_mode) + ")";
    }
    return "";
}

bool holdOwnDirectory(const std::string& dir, bool make, int flags, wzfiles::UniqueFd* held,
                      std::vector<std::string>* made, DirectoryStop* stop) {
    // Directories on the way are opened with O_PATH, only to check them and to openat beneath
    // them.
    constexpr int kOnTheWay = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int atLast = flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    wzfiles::UniqueFd at(open("/", dir == "/" ? atLast : kOnTheWay));
    std::string path = "/";
    for (size_t start = 1;;) {
        struct stat st;
        // The checks use fstat on the held descriptor, so they describe what was actually opened.
        // ELOOP, which O_NOFOLLOW gives for a link, is reported as ENOTDIR.
        if (!at.valid() || fstat(at.get(), &st) != 0) {
            stop->at = path;
            stop->error = errno == ELOOP ? ENOTDIR : errno;
            return false;
        }
        // A trailing slash ends the walk too: for "/a/", once "a" is taken `start` is 3, equal to
        // the size, so "a" is opened with `flags` as the last.
        const bool last = start >= dir.size();
        stop->open = openToOthers(st, last, last ? std::string("it") : path);
        if (!stop->open.empty()) {
            stop->at = path;
            stop->seen = st;
            return false;
        }
        if (last) {
            break;
        }
        const size_t end = std::min(dir.find('/', start), dir.size());
        const std::string name = dir.substr(start, end - start);
        start = end + 1;
        // An empty name, from "//", is skipped.
        if (name.empty()) {
            continue;
        }
        path = joined(path, name);
        const int opening = start >= dir.size() ? atLast : kOnTheWay;
        wzfiles::UniqueFd next(openat(at.get(), name.c_str(), opening));
        if (!next.valid() && errno == ENOENT && make) {
            // Made here beneath the directory held, or found made by someone else meanwhile: either way what is
            // held next is checked above.
            if (wzfiles::makeDirectoryBeneath(at.get(), name.c_str(), 0755) == 0) {
                // Only a directory this call made is listed; on EEXIST it was made by someone
                // else, is not listed, and is still checked above.
                made->push_back(path);
            } else if (errno != EEXIST) {
                stop->at = path;
                stop->error = errno;
                return false;
            }
            // When this second open also fails, `at` becomes invalid and the next round reports
            // the stop at `path`.
            next.reset(openat(at.get(), name.c_str(), opening));
        }
        at = std::move(next);
    }
    *held = std::move(at);
    return true;
}

}  // namespace fcltool
