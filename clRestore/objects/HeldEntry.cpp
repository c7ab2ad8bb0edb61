#include "clRestore/objects/HeldEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/ItemStaging.h"
#include "clRestore/objects/SpecialNodeOpen.h"
#include "platform/log/LogWriter.h"

namespace fclobjects {
namespace {

// Whether what the item changes by its name is the entry its look found: it stood there, and the item does not make
// its own entry after the look (a link item is made at its close, over whatever stood there). An extent has no
// owner or mode of its own; a file the storage layer opened is the layer's.
bool changesLookedEntry(const FsRestoreUnixObject& item) {
    return item._statReturn == 0 && (item._mode & S_IFMT) != S_IFLNK && !item.IsItemExtent() && !item._hsmOpened;
}

}  // namespace

bool holdLookedEntry(FsRestoreUnixObject& item) {
    if (!changesLookedEntry(item)) {
        return true;
    }
    ItemStaging& staging = stagingOf(item);
    if (staging.entry.held()) {
        return true;
    }
    if (staging.entry.hold(item._filename.c_str(), item._statBuf) == 0) {
        return true;
    }
    const int err = errno;
    if (err == ENOENT && item._dontRestoreStubWithGUID) {
        // A stub left as it is may be gone: nothing to change.
        return true;
    }
    if (err == ESTALE) {
        FCL_ERROR("[%s] is no longer the entry the overwrite rules looked at: nothing of it is changed",
                  item._filename.c_str());
    } else {
        FCL_ERROR("[%s] cannot be held to set its owner, mode and times: %s", item._filename.c_str(), strerror(err));
    }
    errno = err;
    return false;
}

wzfiles::EntryHold* heldEntry(const FsRestoreUnixObject& item) {
    ItemStaging* staging = findStaging(item);
    return staging != nullptr && staging->entry.held() ? &staging->entry : nullptr;
}

void releaseHeldEntry(const FsRestoreUnixObject& item) {
    ItemStaging* staging = findStaging(item);
    if (staging != nullptr) {
        staging->entry.release();
    }
}

int changeEntryMode(FsRestoreUnixObject& item, int mode) {
    if (item.keptDirectoryLink()) {
        return item.ChmodFile(item._filename, mode);
    }
    wzfiles::EntryHold* held = heldEntry(item);
    return held != nullptr ? held->changeMode(static_cast<mode_t>(mode)) : item.lChmodFile(item._filename, mode);
}

bool openHeldDeviceNode(FsRestoreUnixObject& item, const char* name, int& fd) {
    const wzfiles::EntryHold* held = heldEntry(item);
    int opened = -1;
    if (!openDeviceNode(name, opened)) {
        return false;
    }
    struct stat st;
    if (held != nullptr && (fstat(opened, &st) != 0 || st.st_dev != held->entry().st_dev ||
                            st.st_ino != held->entry().st_ino || st.st_rdev != held->entry().st_rdev)) {
        close(opened);
        FCL_ERROR("[%s] is no longer the node the overwrite rules looked at: its contents are not written", name);
        errno = ESTALE;
        return false;
    }
    releaseHeldEntry(item);
    fd = opened;
    return true;
}

}  // namespace fclobjects
