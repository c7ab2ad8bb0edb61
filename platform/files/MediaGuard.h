#pragma once
// The media directory a job reads its backup from, which nothing the job restores may land at or in. The guard holds
// the directory's identity (device and inode), so that another name of it (a link, a bind mount, a "/" that is a
// chroot's) is found as surely as its own, and whether an item lands in it is asked of the directory the item is made
// in: that directory, or one above it up to the root (".." taken as the kernel takes it, across mounts), is the media.
#include <sys/stat.h>

#include <string>

namespace wzfiles {

// Guards the directory `path`: 0, or -1 with errno and no guard.
int guardMediaDirectory(const std::string& path);
void clearMediaGuard();
// The guarded directory as given, "" when none.
std::string guardedMediaDirectory();

// Whether an item at `path` (absolute) lands at or in the guarded directory: the directory it is made in (its parent,
// or the nearest one above it that stands, where the missing ones are made) is that directory or lies in it; or what
// stands at `path` (`entry`, its lstat; null when nothing or not looked at) is that directory, or, with `followLink`
// (a directory item keeps a link at its name and takes what it leads to), a link there leads to it or into it.
// False while none is guarded. Directories found outside it are remembered by identity, and the directory held for
// looks keeps its answer, so that the items of one directory ask no more calls.
bool landsInMediaDirectory(const char* path, const struct stat* entry, bool followLink);

}  // namespace wzfiles
