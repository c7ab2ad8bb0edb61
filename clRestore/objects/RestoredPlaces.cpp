#include "clRestore/objects/RestoredPlaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clRestore/support/PathText.h"
#include "platform/files/FileCalls.h"
#include "platform/log/LogWriter.h"

namespace fclobjects {
namespace {

struct Identity {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const Identity& other) const { return dev == other.dev && ino == other.ino; }
    bool operator!=(const Identity& other) const { return !(*this == other); }
};

struct IdentityHash {
    size_t operator()(const Identity& id) const { return std::hash<uint64_t>()(id.ino * 31 + id.dev); }
};

Identity identityOf(const struct stat& st) {
    return Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::mutex g_lock;
// The job's start, as the file systems' own clock takes it: an entry the job made or changed has a change time no
// earlier.
struct timespec g_jobStart = {0, 0};
// Each spelling of a directory the job restored into, and the directory it reached.
std::unordered_map<std::string, Identity> g_directoryOf;
// Each such directory, and the spelling it was first reached by.
std::unordered_map<Identity, std::string, IdentityHash> g_firstSpelling;
// The items restored in a directory under a spelling other than its first, by entry, with their names.
std::unordered_map<Identity, std::string, IdentityHash> g_restoredElsewhere;
// The spelling of the directory last noted, as given: the items of one directory come one after the other.
std::string g_lastParent;
Identity g_lastDirectory;

bool changedSinceJobStart(const struct stat& st) {
    return st.st_ctim.tv_sec > g_jobStart.tv_sec ||
           (st.st_ctim.tv_sec == g_jobStart.tv_sec && st.st_ctim.tv_nsec >= g_jobStart.tv_nsec);
}

// The directory `spelling` reaches: as noted, else looked at (and noted when `note`). False when it cannot be.
bool directoryOf(const std::string& spelling, Identity& out, bool note) {
    auto known = g_directoryOf.find(spelling);
    if (known != g_directoryOf.end()) {
        out = known->second;
        return true;
    }
    struct stat st;
    if (stat_utf(spelling.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    out = identityOf(st);
    if (note) {
        g_directoryOf.emplace(spelling, out);
    }
    return true;
}

// `name` with the case of each ASCII letter turned; `name` itself when it has none.
std::string otherCase(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return out;
}

// Whether the directory `parent` holds `found` under the name `name` itself, or only under another that its case
// folding takes `name` for (given in `other`). Only asked where a name of another case reaches the same entry.
bool heldUnderItsOwnName(const std::string& parent, const std::string& name, const struct stat& found,
                         std::string* other) {
    const int fd = open_utf(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        // Unread, the entry is taken for its own: the rule of the last one winning stands.
        return true;
    }
    bool own = false;
    while (const struct dirent* entry = readdir(dir)) {
        if (entry->d_ino != found.st_ino) {
            continue;
        }
        if (name == entry->d_name) {
            own = true;
            break;
        }
        *other = parent + "/" + entry->d_name;
    }
    closedir(dir);
    return own;
}

}  // namespace

void forgetRestoredPlaces() {
    std::lock_guard<std::mutex> lock(g_lock);
    clock_gettime(CLOCK_REALTIME_COARSE, &g_jobStart);
    g_directoryOf.clear();
    g_firstSpelling.clear();
    g_restoredElsewhere.clear();
    g_lastParent.clear();
    g_lastDirectory = Identity();
}

void noteRestoredAt(const std::string& path, const struct stat* entry) {
    const std::string_view parent = fclpath::parentOf(path);
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_lastParent.empty() && parent == g_lastParent) {
        return;
    }
    const std::string spelling = fclpath::oneSpelling(parent);
    Identity directory;
    if (!directoryOf(spelling, directory, true)) {
        return;
    }
    const std::string& first = g_firstSpelling.emplace(directory, spelling).first->second;
    if (first == spelling) {
        // Its next items, under this spelling too, need no look.
        g_lastParent.assign(parent.data(), parent.size());
        g_lastDirectory = directory;
        return;
    }
    g_lastParent.clear();
    struct stat looked;
    if (entry == nullptr && lstat_utf(path.c_str(), &looked) != 0) {
        return;
    }
    g_restoredElsewhere[identityOf(entry != nullptr ? *entry : looked)] = fclpath::oneSpelling(path);
}

bool restoredUnderAnotherName(const std::string& path, const struct stat& found, std::string* other) {
    other->clear();
    std::lock_guard<std::mutex> lock(g_lock);
    if (S_ISDIR(found.st_mode) || !changedSinceJobStart(found)) {
        return false;
    }
    const std::string name = fclpath::oneSpelling(path);
    auto elsewhere = g_restoredElsewhere.find(identityOf(found));
    if (elsewhere != g_restoredElsewhere.end()) {
        *other = elsewhere->second;
        return elsewhere->second != name;
    }
    const std::string parent(fclpath::parentOf(name));
    Identity directory;
    if (!directoryOf(parent, directory, false)) {
        return false;
    }
    auto first = g_firstSpelling.find(directory);
    if (first == g_firstSpelling.end()) {
        // The job restored nothing in that directory.
        return false;
    }
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (first->second != parent) {
        *other = (first->second == "/" ? std::string() : first->second) + "/" + base;
        return true;
    }
    // The directory's own spelling: the name is the entry's unless the directory takes names whatever their case
    // and holds it under another case.
    const std::string turned = otherCase(base);
    struct stat st;
    if (turned == base || lstat_utf((parent + "/" + turned).c_str(), &st) != 0 || identityOf(st) != identityOf(found)) {
        return false;
    }
    return !heldUnderItsOwnName(parent, base, found, other);
}

bool refusedAsAnotherItemsEntry(const std::string& path, const struct stat& found) {
    std::string other;
    if (!restoredUnderAnotherName(path, found, &other)) {
        return false;
    }
    FCL_ERROR(
        "[%s] reaches %s%s%s, which this job restored under that name: it stays as restored, and this item is not "
        "restored there",
        path.c_str(), other.empty() ? "an entry" : "[", other.c_str(), other.empty() ? "" : "]");
    errno = EEXIST;
    return true;
}

}  // namespace fclobjects
