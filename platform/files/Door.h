#pragma once
// The door: the rules every open of the file-call layer keeps, whoever opens (the engine's items and its own files,
// the tools' archives, indexes, records and results), so that a name swapped or planted at a file's place can neither
// hold a job nor carry its writes elsewhere.
//
// - Never blocking: an existing entry is opened with O_NONBLOCK and its type is checked on the descriptor; a FIFO, a
//   socket or a device node where a file is wanted is closed again at once and refused (ENXIO), never read nor
//   written. O_NONBLOCK is cleared afterwards unless the caller asked for it.
// - Never through a file's other names: a regular file with more than one name is never opened for writing (EMLINK);
//   the caller replaces it where its rules replace an existing file (ItemFileOpen.h).
// - Never truncating what it did not check: O_TRUNC is applied only once the descriptor holds a regular file of one
//   name.
// - Never at or in the media: while a media directory is guarded (MediaGuard.h), an open that writes or creates is
//   placed in its directory, which must not lie at or in the media (EPERM), before anything is made or opened.
// A file made by the open itself (O_CREAT|O_EXCL, O_TMPFILE) is new, of one name and regular: it costs no call more.
// Each refusal is logged (level 1) with its reason, naming the entry: the caller may still replace the entry, and
// logs its own failure when it does not.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace wzfiles {

// Opens `path` as open_utf does, but a FIFO, socket or device node at the name is opened (without blocking, and
// O_NONBLOCK cleared afterwards unless asked): for the callers that write a device's contents. A regular file keeps
// the door's rules.
int openNodeOrFile(const char* path, int flags);

// Opens `name`, one name without '/', in the directory `dirfd` the caller holds, under the door's rules and never
// through a final link (O_NOFOLLOW and O_CLOEXEC are added): for the files a tool or the host makes beneath a
// directory it checked once and holds (the media guard is the caller's to keep there). A descriptor, or -1 with
// errno.
int openBeneath(int dirfd, const char* name, int flags, mode_t mode = 0600);

// The other calls a tool, the host or a service makes beneath a directory it holds, each on one name without '/'
// (never "." nor ".."), never following it: a directory made, a name removed (`flags` as unlinkat's), a name given
// to another entry of the same directory (`from` replaces whatever stands at `to`). 0, or -1 with errno (EINVAL for a
// name of more than one component).
int makeDirectoryBeneath(int dirfd, const char* name, mode_t mode);
int removeBeneath(int dirfd, const char* name, int flags = 0);
int renameBeneath(int dirfd, const char* from, const char* to);

// Binds the Unix socket `socketFd` to `name` in the directory `dirfd` (AT_FDCWD: the working directory): its file is
// made in that very directory, whatever path led there, never over an entry standing at the name (EADDRINUSE), and
// with no bits for group or others (the process's file-creation mask is 077 for the call's moment, so no thread may
// make files meanwhile). 0, or -1 with errno (ENAMETOOLONG for a name a socket address cannot hold).
int bindBeneath(int dirfd, const char* name, int socketFd);

// Adds `bits` to the mode of `name` in the directory `dirfd`, never following it: how a process opens its own files
// and directories to other users. Only a regular file or a directory of this process's user is changed (another kind:
// EOPNOTSUPP; another user's: EPERM), and a regular file only while it has no other name (EMLINK), so that a name
// another user put there (a hard link to a file of ours elsewhere) never carries the bits to that file. A directory
// opened to writes of its group or of others gets the sticky bit too: none of them may then remove or replace what
// another made in it. The change goes to the very entry looked at, through its own descriptor, and never at or in
// the media. 0 (also when it has the bits already), or -1 with errno. When given, `found` receives the entry as it
// was found (its mode before the change: a walk enters only the directory it judged), and `set` the mode set (0 when
// nothing was changed).
int addModeBeneath(int dirfd, const char* name, mode_t bits, struct stat* found = nullptr, mode_t* set = nullptr);

namespace detail {

// What an open through the door accepts at the name besides a regular file (and, when only read, a directory).
enum class Nodes { kRefused, kAccepted };

// The door's open: `open` is called with the flags the door gives it (O_NONBLOCK added and O_TRUNC withheld for an
// entry that may exist already) and returns a descriptor or -1 with errno; `shown` names the entry in a refusal's log
// line. Applies the rules above to what it opened.
template <typename Open>
int openThroughDoor(Open open, const char* shown, int flags, Nodes nodes);

// The rules applied to `fd`, just opened with `opened` flags for a caller that asked `flags`: `fd` itself, or -1 with
// errno once `fd` is closed.
int settleOpened(int fd, const char* shown, int flags, int opened, Nodes nodes);

// Sets the mode of the entry `fd` holds (an O_PATH descriptor), through the descriptor: 0, or -1 with errno.
int changeModeHeld(int fd, mode_t mode);

// bindBeneath without its checks of the name, for a caller that placed it (bind_utf).
int bindIn(int dirfd, const char* name, int socketFd);

// Whether the door must look at what an open with `flags` found: false for O_PATH and for an open that makes a new
// file itself.
bool opensExistingEntry(int flags);

template <typename Open>
int openThroughDoor(Open open, const char* shown, int flags, Nodes nodes) {
    if (!opensExistingEntry(flags)) {
        return open(flags);
    }
    const int opened = (flags | O_NONBLOCK | O_NOCTTY) & ~O_TRUNC;
    const int fd = open(opened);
    return fd < 0 ? fd : settleOpened(fd, shown, flags, opened, nodes);
}

}  // namespace detail
}  // namespace wzfiles
