#pragma once
// Opening a path relative to a directory descriptor in pieces shorter than PATH_MAX, either as the kernel resolves
// it or confined beneath that directory. Internal to the file-call layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace wzfiles {
namespace detail {

enum class Walk { kOrdinary, kBeneath };

// What a directory on the way is opened with.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens s[0, len) relative to `dirfd` (ignored for an absolute path when ordinary) with `flags` and `mode`: the
// descriptor, or -1 with errno. Beneath, every piece is resolved with openat2 beneath the directory the previous piece
// reached; on a kernel without openat2, component by component refusing every link. Ordinary, links are followed as
// the kernel follows them, but for one of isForeignLink: such a link, on the way, at the end (when followed) or met
// in another link's target, is refused with ELOOP and logged, whatever fs.protected_symlinks says. s[len] must be
// readable.
int openPath(int dirfd, const char* s, size_t len, int flags, mode_t mode, Walk walk);

// Whether `link` (an lstat) is a symbolic link that another user may have planted: neither root nor this process's
// user owns it, and its group or others may write to the directory `dirfd` it stands in, sticky or not, or could
// before this process closed it (noteModeChange). A directory that cannot be looked at counts as such. Links of
// root and of this process's user, and links in a directory that only its owner may write to, are followed.
bool isForeignLink(int dirfd, const struct stat& link);

// isForeignLink, and when it holds, the log line naming the call's item (or `walked`, the link's path as met) and
// the link `walked`.
bool refusedForeignLink(int dirfd, const struct stat& link, const char* walked);

// The whole target of the link `name` in `dirfd` (its size `sizeHint` as an lstat gave it); false with errno.
bool linkTarget(int dirfd, const char* name, off_t sizeHint, std::string& out);

// Whether paths beneath the root are walked one component at a time, every link refused (no openat2, or the test
// hook).
bool walkingWithoutOpenat2();

// The path of the file call in progress on this thread, which the log line of a refused link names; null when none.
void noteCallPath(const char* path);

// True while the test hook plays a kernel older than openat2 (FileCallHooks.h).
bool playingOldKernel();

// Splits s[0, len) at its last '/' that has a name after it: returns the name (trailing '/' kept) and sets
// *parentLen to the length of the parent text ("/" counts 1; 0 when there is no '/').
const char* splitLast(const char* s, size_t len, size_t* parentLen);

}  // namespace detail
}  // namespace wzfiles
