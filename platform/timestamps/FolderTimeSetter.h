#pragma once
// Sets the times, and a mode and default ACL held back until them, of one restored folder.
#include <cerrno>
#include <string>

#include "platform/files/UniqueFd.h"
#include "platform/timestamps/TimestampStore.h"

namespace wztimestamps {

// What opening a folder answers when the name reaches a directory other than the one the job made (its identity):
// a name swapped for a link, or a folder moved away and another put in its place.
constexpr int kNotTheFolderMade = ESTALE;

// Opens the directory at `path` for the setters below. The path is opened through the file-call layer, so the
// destination gate and long paths hold, without following its final component unless `throughLink` (a folder
// restored through the user's link at its name; the gate still refuses a link leaving the destination); what was
// opened must be the folder `identity` names, when it names one, and must not lie at or in the guarded media
// directory (platform/files/MediaGuard.h). 0, or the errno: ENOTDIR or ELOOP when the path no longer names a
// directory, kNotTheFolderMade when it names another, EPERM in the media.
int openFolder(const char* path, bool throughLink, const FolderIdentity& identity, wzfiles::UniqueFd* folder);

// Each sets what it names on a folder openFolder opened: 0, or the errno. Times are CTimeStamp ticks; 0 leaves that
// time as it is.
int setFolderTimesAt(const wzfiles::UniqueFd& folder, long long accessTicks, long long modifiedTicks);
int setFolderModeAt(const wzfiles::UniqueFd& folder, int mode);
int setFolderDefaultAclAt(const wzfiles::UniqueFd& folder, const std::string& text);

// The default ACL of the directory at `path`, reached as openFolder reaches it with no identity.
int setFolderDefaultAcl(const char* path, const std::string& text, bool throughLink = false);

// "<operation>: <why>" for an error of the setters.
std::string folderErrorText(const char* operation, int error);

}  // namespace wztimestamps
