#pragma once
// The one refusal of a name that lands at or in the media directory the job reads (platform/files/MediaGuard.h): an
// item that would make or change something there fails, and the log names the media. (What the overwrite rules keep
// or skip there is left as it is, as anywhere: the common open asks once they decided.)
#include <sys/stat.h>

#include <string>

namespace fclobjects {

// True (logged, errno EPERM) when a name made or changed at `path` would land at or in the media directory; `entry`
// and `followLink` as landsInMediaDirectory takes them.
bool refusedForMedia(const std::string& path, const struct stat* entry, bool followLink);

}  // namespace fclobjects
