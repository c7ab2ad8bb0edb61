#pragma once
// The media guard (MediaGuard.h) as the file calls keep it: each call that writes asks here of the place it acts in,
// before it acts. Internal to the file-call layer.
#include <sys/stat.h>

namespace wzfiles {
namespace detail {

class PathPlace;

// Whether a media directory is guarded: the one look the calls make while none is.
bool mediaGuarded();

// Each answers 0 when the call may go on, else -1 with EPERM after the log line naming `shown` and the media.
// The directory `where` placed for a call on a name in it (a create, a removal, a link, a name given).
int keepPlaceOutOfMedia(const PathPlace& where, const char* shown);
// As keepPlaceOutOfMedia, and the entry `where.name()` itself may not be the media directory (a rename, a change by
// name of owner, mode or times).
int keepEntryOutOfMedia(const PathPlace& where, const char* shown);
// An object placed for a change of owner, mode or times, by its own descriptor or by directory and name, reached
// by `path`; `known`, when not null, its stat as the caller looked at it on the place.
int keepObjectOutOfMedia(const PathPlace& where, const char* path, const struct stat* known = nullptr);

}  // namespace detail
}  // namespace wzfiles
