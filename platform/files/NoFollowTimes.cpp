/*
 * Sets an entry's own times through its parent directory, once the media guard allows the entry.
 */
#include "platform/files/NoFollowTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files/MediaCheck.h"
#include "platform/files/PathPlace.h"

namespace wzfiles {

int setTimesNoFollow(std::string path, const timespec stamps[2]) {
    // Stops at one character, so "/" stays "/", and "a/b//" becomes "a/b".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    detail::PathPlace where;
    if (where.parent(path.c_str()) != 0 || detail::keepEntryOutOfMedia(where, path.c_str()) != 0) {
        return -1;
    }
    return utimensat(where.dirfd(), where.name(), stamps, AT_SYMLINK_NOFOLLOW);
}

}  // namespace wzfiles
