#pragma once
// Links another user planted outside the destination (where a mapping file sends items, and every item of a job in
// place): the file calls never follow one (PathWalk.h), and an item whose own name holds one is not restored there.
#include <sys/stat.h>

#include <string>

namespace wzfiles {

// Whether `entry`, the lstat of `path`, is a symbolic link that another user (neither root nor this process's user)
// owns in a directory that its group or others may write to, sticky or not, or could before this process closed it,
// and `path` lies outside the destination root. Its owner is then in `entry`.
bool isPlantedLink(const char* path, const struct stat& entry);

// A mode change this process makes on the entry `before` (its lstat) gives it `mode`: a directory its group or others
// could write to, closed now, keeps counting as open for the links in it (the file calls note their own changes;
// a caller that changes a mode by descriptor notes it here). Forgotten at each job's start.
void noteModeChange(const struct stat& before, mode_t mode);
void forgetClosedDirectories();

// The item whose open the calls on this thread serve (its parents made, its name looked at), which the log line of a
// link refused on the way names before the call's own path, so that the line gives the item its cause; "" when none.
void noteItemPath(const std::string& path);

// Whether the last link refused on this thread was refused, and logged, for the item at `path` (a trailing '/'
// aside): the item then fails with that cause, its calls meeting the link again logging nothing more.
bool linkRefusedFor(const std::string& path);

}  // namespace wzfiles
