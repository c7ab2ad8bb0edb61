#include "clRestore/objects/HeldEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/ItemStaging.h"
#include "clRestore/objects/SpecialNodeOpen.h"
#include "clRestore/support/PathText.h"
#include "platform/log/LogWriter.h"
#include "platform/support/KillPoint.h"

namespace fclobjects {
namespace {

// Whether what the item changes by its name is the entry its look found: it stood there, and the item does not make
// its own entry after the look (a link item is made at its close, over whatever stood there; the storage layer writes
// the stub it found at the name in place). An extent has no owner or mode of its own.
bool changesLookedEntry(const FsRestoreUnixObject& item) {
    return item._statReturn == 0 && (item._mode & S_IFMT) != S_IFLNK && !item.IsItemExtent();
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

const char* entryKind(mode_t type) {
    switch (type & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFDIR:
            return "a directory";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
    }
    return "an entry of an unknown type";
}

bool holdMadeEntry(FsRestoreUnixObject& item) {
    wzfault::killPoint(wzfault::KillSite::kMade);
    const mode_t type = item._mode & S_IFMT;
    // A directory's name may end in '/', which would follow a link standing there.
    const std::string name(fclpath::withoutTrailingSlashes(item._filename));
    wzfiles::EntryHold& held = stagingOf(item).entry;
    if (held.holdMade(name.c_str(), type) == 0) {
        return true;
    }
    const int err = errno;
    if (err == ESTALE) {
        FCL_ERROR("[%s] is no longer what this job made there (%s): %s stands there now, and nothing of it is changed",
                  name.c_str(), entryKind(type), entryKind(held.entry().st_mode));
    } else if (err == EMLINK) {
        FCL_ERROR(
            "[%s] is no longer what this job made there (%s): what stands there now has %lu names, and nothing of "
            "it is changed",
            name.c_str(), entryKind(type), static_cast<unsigned long>(held.entry().st_nlink));
    } else {
        FCL_ERROR("[%s] cannot be held once made, to set its owner, mode and times: %s", name.c_str(), strerror(err));
    }
    errno = err;
    return false;
}

bool madeEntryIdentity(const FsRestoreUnixObject& item, uint64_t& device, uint64_t& inode) {
    const ItemStaging* staging = findStaging(item);
    struct stat st;
    if (staging != nullptr && staging->madeInode != 0) {
        device = staging->madeDevice;
        inode = staging->madeInode;
    } else if (staging != nullptr && staging->entry.held()) {
        device = static_cast<uint64_t>(staging->entry.entry().st_dev);
        inode = static_cast<uint64_t>(staging->entry.entry().st_ino);
    } else if (item._handle >= 0 && fstat(item._handle, &st) == 0) {
        // A file opened at its name: the one its descriptor holds.
        device = static_cast<uint64_t>(st.st_dev);
        inode = static_cast<uint64_t>(st.st_ino);
    } else {
        return false;
    }
    return true;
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
        wzfiles::EntryHold directory;
        if (directory.holdWhatStands(item._filename.c_str(), true) != 0) {
            return -1;
        }
        return directory.changeMode(static_cast<mode_t>(mode));
    }
    wzfiles::EntryHold* held = heldEntry(item);
    if (held == nullptr) {
        // Neither looked at nor made by the item: whatever stands at the name is not changed.
        errno = EBADF;
        return -1;
    }
    return held->changeMode(static_cast<mode_t>(mode));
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
