/*
 * Holds the process-wide restore state that lasts for one job and puts it back when the next job
 * starts. resetProcessRestoreState sets the static switches of FsRestoreUnixObject and the file's
 * globals to their defaults, then calls each forget function, including the three below. Those
 * three sets are restored links, restorable names and container files. Items fill them as they
 * restore, and later items of the same job ask them. Each set has its own mutex. Paths are stored
 * in their fclpath::oneSpelling form, so a path is found again only when it is asked for in that
 * same form.
 */
#include "clRestore/objects/ProcessRestoreState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/AccessLists.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/RestoredPlaces.h"
#include "clRestore/objects/SyncConflictRules.h"
#include "clRestore/support/PathText.h"
#include "platform/files/StagedFile.h"
#include "platform/files/TemporaryNames.h"

void resetProcessRestoreState() {
    FsRestoreUnixObject::_minHoleSize = FsRestoreUnixObject::kDefaultMinHoleSize;
    FsRestoreUnixObject::_createHoles = 0;
    // The next object reads the sticky-bit setting again: it may have changed between jobs.
    FsRestoreUnixObject::_preventStickyBeforeWrite = false;
    FsRestoreUnixObject::_firstTime = 1;
    giBlockSize = kDefaultBlockSize;
    g_holeSettingsRead = false;
    lastOffset = 0;

    fileRange = fileRange_t();
    fileRangeMap.clear();
    g_dirMap.clear();
    g_preserveOwnership = false;
    g_setACL = false;
    MinSrcPathSize = 0;

    clearHardLinkInodeTable();
    resetPostOpenSettings();
    fclobjects::forgetRestoredLinks();
    fclobjects::forgetRestoredNames();
    fclobjects::forgetContainerFiles();
    fclobjects::forgetRestoredPlaces();
    fclobjects::resetAclOnceFlags();
    // Each job records the directories of its temporary names in its own results directory, and knows the
    // directories it made itself.
    wzfiles::forgetRecordedDirectories();
    wzfiles::forgetMadeDirectories();
}

namespace fclobjects {
namespace {

std::mutex g_linksLock;
std::unordered_set<std::string> g_restoredLinks;
// Whether g_restoredLinks holds any, set under the lock: most jobs restore no link, and their items skip the lock.
std::atomic<bool> g_anyRestoredLink{false};

std::mutex g_namesLock;
std::unordered_set<std::string> g_restoredNames;

struct FileIdentity {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileIdentity& other) const { return dev == other.dev && ino == other.ino; }
};
struct FileIdentityHash {
    size_t operator()(const FileIdentity& file) const {
        // Combines both fields, so two FileIdentity values that compare equal always hash alike.
        return std::hash<uint64_t>()(static_cast<uint64_t>(file.ino) * 0x9e3779b97f4a7c15ull ^
                                     static_cast<uint64_t>(file.dev));
    }
};
std::mutex g_containersLock;
std::unordered_set<FileIdentity, FileIdentityHash> g_containerFiles;

// Whether a later item's companion or conflict copy could be given `path`.
bool mayBeTakenLater(const std::string& path) {
    // Trailing slashes are skipped before the last slash is searched for: "/a/._b/" gives the name
    // start at "._b", and a path with no slash starts at 0.
    const size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    // Only a base name beginning with "._", or a path that fclsync::hasConflictTag accepts, is
    // kept by noteRestoredName.
    return path.compare(name, 2, "._") == 0 || fclsync::hasConflictTag(path);
}

}  // namespace

void forgetRestoredLinks() {
    std::lock_guard<std::mutex> lock(g_linksLock);
    g_restoredLinks.clear();
    // The flag is cleared together with the set, under the lock, so the next job's lookups go back
    // to skipping the lock.
    g_anyRestoredLink.store(false, std::memory_order_release);
}

void noteRestoredLink(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_linksLock);
    g_restoredLinks.insert(fclpath::oneSpelling(path));
    g_anyRestoredLink.store(true, std::memory_order_release);
}

bool beneathRestoredLink(const std::string& path) {
    // This acquire load pairs with the release stores. A false here means no link was noted since
    // the last forget, so the path is answered without locking.
    if (!g_anyRestoredLink.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_linksLock);
    if (g_restoredLinks.empty()) {
        return false;
    }
    const std::string name = fclpath::oneSpelling(path);
    // Only proper ancestors are tried, never the path itself or "/": for "/a/b/c" the prefixes
    // "/a" and "/a/b" are checked, so a noted link is not beneath itself.
    for (size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (g_restoredLinks.count(name.substr(0, slash)) != 0) {
            return true;
        }
    }
    return false;
}

void noteRestoredName(const std::string& path) {
    if (!mayBeTakenLater(path)) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_namesLock);
    g_restoredNames.insert(fclpath::oneSpelling(path));
}

bool restoredByThisJob(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_namesLock);
    return !g_restoredNames.empty() && g_restoredNames.count(fclpath::oneSpelling(path)) != 0;
}

void forgetRestoredNames() {
    std::lock_guard<std::mutex> lock(g_namesLock);
    g_restoredNames.clear();
}

void noteContainerFile(const struct stat& file) {
    std::lock_guard<std::mutex> lock(g_containersLock);
    g_containerFiles.insert({file.st_dev, file.st_ino});
}

bool isContainerFile(const struct stat& file) {
    std::lock_guard<std::mutex> lock(g_containersLock);
    // The inode must also be a regular file now: a directory or other entry with a matching device
    // and inode is not taken for a container.
    return S_ISREG(file.st_mode) && g_containerFiles.count({file.st_dev, file.st_ino}) != 0;
}

void forgetContainerFiles() {
    std::lock_guard<std::mutex> lock(g_containersLock);
    g_containerFiles.clear();
}

}  // namespace fclobjects
