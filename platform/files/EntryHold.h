#pragma once
// The one entry a caller looked at, held while its owner, mode and times change. The entry is opened without being
// followed (O_PATH|O_NOFOLLOW, through the file calls' rules on the way) and kept only when it is the very entry of
// the look: the same device, inode and type. Each change then goes to that entry by its descriptor, so that nothing
// put at the name since the look (a hard link to a file elsewhere, a FIFO, a device node, another user's link) takes
// what was meant for it, and no open of it can block.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>

#include "platform/files/UniqueFd.h"

namespace wzfiles {

class EntryHold {
public:
    EntryHold() = default;
    EntryHold(const EntryHold&) = delete;
    EntryHold& operator=(const EntryHold&) = delete;

    // Holds the entry at `path` itself when it is the one `look` (an lstat of the name) describes. 0; or -1 with
    // errno, holding nothing: ESTALE when another entry stands at the name now, else the open's.
    int hold(const char* path, const struct stat& look);
    // Holds what stands at `path` now, for a caller that looked at nothing before: never through a final link, or,
    // with `directoryThroughLink`, only through one that leads to a directory (a directory kept as the user's link).
    // 0; or -1 with errno, holding nothing.
    int holdWhatStands(const char* path, bool directoryThroughLink);
    // Holds the entry the caller has just made at `path` (a link, node or directory of `type`; a file the storage layer
    // made), at once and never through a final link, and only when it is still such an entry: of `type` and, but for
    // a directory, of one name. Anything else standing there now (swapped in since the make: a hard link to a file
    // elsewhere, another kind of entry) is not held: -1 with ESTALE for another type, EMLINK for an entry with other
    // names, and entry() describes what stood there. 0 when held; -1 with the open's errno otherwise.
    int holdMade(const char* path, mode_t type);
    bool held() const { return fd_.valid(); }
    void release() { fd_.reset(); }
    // The entry as it was held (its owner and mode before any change here); after a refused holdMade, what stood at
    // the name.
    const struct stat& entry() const { return entry_; }
    // The descriptor (O_PATH) that reaches the held entry, -1 when none is held: for the calls made on it here.
    int descriptor() const { return fd_.get(); }

    // Each: 0, or -1 with errno.
    int changeOwner(uid_t uid, gid_t gid) const;
    // A symbolic link has no mode of its own: -1 with EOPNOTSUPP, nothing changed.
    int changeMode(mode_t mode) const;
    int setTimes(const struct timespec times[2]) const;
    // A descriptor open for reading on the held regular file or directory, for the calls that need one (access
    // lists, extended attributes): never opened for writing, never a node. The caller closes it. -1 with errno
    // (EOPNOTSUPP for an entry of another type).
    int openForAttributes() const;

private:
    // Keeps `path`, the name the entry was held by: the failure hooks of the file calls (FileCallHooks.h) take the
    // changes made here by it (kLchown, kLchmod, kUtime).
    void heldBy(const char* path);

    UniqueFd fd_;
    struct stat entry_ {};
    std::string path_;
};

}  // namespace wzfiles
