#include "clRestore/objects/ProcessRestoreState.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/AccessLists.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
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

}  // namespace

void forgetRestoredLinks() {
    std::lock_guard<std::mutex> lock(g_linksLock);
    g_restoredLinks.clear();
    g_anyRestoredLink.store(false, std::memory_order_release);
}

void noteRestoredLink(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_linksLock);
    g_restoredLinks.insert(fclpath::oneSpelling(path));
    g_anyRestoredLink.store(true, std::memory_order_release);
}

bool beneathRestoredLink(const std::string& path) {
    if (!g_anyRestoredLink.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_linksLock);
    if (g_restoredLinks.empty()) {
        return false;
    }
    const std::string name = fclpath::oneSpelling(path);
    for (size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (g_restoredLinks.count(name.substr(0, slash)) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace fclobjects
