#pragma once
// The media directory a job reads its backup from, which nothing the job restores may land at or in. The guard holds
// the directory's identity (device and inode), so that another name of it (a link, a bind mount, a "/" that is a
// chroot's) is found as surely as its own, and whether an item lands in it is asked of the directory the item is made
// in: that directory, or one above it up to the root (".." taken as the kernel takes it, across mounts), is the media.
//
// The file calls keep the guard themselves (the door, Door.h): while one is set, every call that writes (an open
// that writes or creates, a staged file's make and name, unlink, rename, link, symlink, mkdir, mknod, and the changes
// of owner, mode and times by path) refuses a target at or in the media with EPERM, and one log line names the entry
// and the media. Looks and reads are never refused. The directory held for looks and the root keep their answers, and
// directories found outside are remembered, so that the items of one directory ask no more calls.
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
// False while none is guarded.
bool landsInMediaDirectory(const char* path, const struct stat* entry, bool followLink);

// For a change a caller makes itself through `fd`, a descriptor it opened by `path` through the file calls (an
// O_PATH open, which the door does not refuse): what `fd` holds (a directory itself, anything else the directory
// its name stands in) lies at or in the guarded directory. Then -1 with EPERM and the door's log line naming `path`;
// else 0, and always while none is guarded.
int keepChangeOutOfMedia(int fd, const char* path);
// The same, for a caller that holds the stat of `fd` already.
int keepChangeOutOfMedia(int fd, const struct stat& st, const char* path);

}  // namespace wzfiles
