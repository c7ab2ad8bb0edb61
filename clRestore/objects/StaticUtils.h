#pragma once
// Static operations that create what a restore writes: a file opened for restore with its missing parents, a
// directory path, an extent staging file opened without truncation, and the test whether a destination can be
// written. 1 on success, 0 on failure with errno from the failing call.
//
// Every path goes through the file-call layer, so the destination gate holds for each component. A file is never
// written through a symbolic link in its final component. A directory reached through a link is a directory, as
// the user laid it out: a link on the way to an item, or one where a directory goes, that names a directory (beneath
// the root, while a destination root is set) is used as that directory.
//
// Exported interface: a host built against this header uses the names, argument and result types and order
// of what it declares, virtual operations by slot; they stay as they are (docs/architecture.md, "The exported
// interface").
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/files/ItemFileOpen.h"
#include "platform/files/StagedFile.h"

class StaticUtils {
public:
    // Opens `path` write-only for a restored file, created with mode 0600 and truncated. When the file-system agent's
    // remove-before-open setting is on, the path is unlinked first. The caller has applied the overwrite rules before
    // it calls, so an existing regular file is truncated and an existing symbolic link is removed and replaced by a
    // new file, never written through. Missing parents are created once (createDirsIteratively) after ENOENT.
    // 1 with `*fd` the descriptor, 0 with `*fd` negative.
    static int openRestoreFile(const char* path, int* fd);
    // The same; with `check` (what the overwrite rules found at the name), only that very file is rewritten in place.
    static int openRestoreFile(const char* path, int* fd, const wzfiles::ItemCheck* check);
    // Creates `path` and its missing ancestors with mode 0700; each directory made is entered in g_dirMap when
    // owners are preserved and given to the restore user when the job restores as one. 1 when the whole path is a
    // directory afterwards, a link to one included; a link to anything else, a dangling one or one the gate refuses
    // gives 0.
    static int createDirsIteratively(const char* path);
    // The same as createDirsIteratively.
    static int openRestoreDirectory(const char* path);
    // Opens an extent staging file write-only without truncation (extents are written at their offsets), created
    // with mode 0600, with O_DSYNC when `sync`; missing parents as openRestoreFile. An existing link is replaced as
    // there. 1 or 0 as openRestoreFile.
    static int openImageRestoreFile(const char* path, int* fd, bool sync);
    // The same with `check` (wzfiles::ItemCheck): only that very file is written into. A check of nothing found
    // makes the file new, whatever stands at the name now (replaced, never written through), when `fresh` truncates.
    static int openImageRestoreFile(const char* path, int* fd, bool sync, const wzfiles::ItemCheck* check, bool fresh);
    // The entry points of hosts built against the forms that take a writable path; `path` is left as it is.
    static int createDirsIteratively(char* path);
    static int openRestoreDirectory(char* path);
    static int openImageRestoreFile(char* path, int* fd, bool sync);
    // True when the process (real ids) may not create or write at `path`: tested on the path when it exists, else on
    // its nearest existing ancestor. A null or empty path is denied.
    static bool isAccessDenied(char* path);
};

namespace fclobjects {

// What a directory made for the job is given, as createDirsIteratively gives it: this mode, and the restore user as
// its owner when the job restores as one (true, with the ids; false: the process's ids stay).
constexpr mode_t kMadeDirectoryMode = 0700;
bool madeDirectoryOwner(uid_t& uid, gid_t& gid);
// Remembers a directory made for the job while owners are preserved (g_dirMap).
void rememberMadeDirectory(const std::string& path);
// Gives the directories a call made (`made`, as CreateDirsIteratively_Long enters them) what createDirsIteratively
// gives the ones it makes; errno stays as the call left it.
void registerMadeDirectories(const std::map<std::string, bool>& made);
// Opens `file` to be named `path` once whole (wzfiles::StagedFile::open, what a taken name holds into `found`, made
// with the permission bits `mode`), the directories it made given what openRestoreFile gives them: the descriptor, or
// -1 with errno.
int openStagedFile(wzfiles::StagedFile& file, const char* path, int64_t jobId, const wzfiles::ItemCheck* check,
                   struct stat* found = nullptr, mode_t mode = 0600);
// Whether the regular file `seen` (device and inode), at `path` still, is a program running now, under any of its
// names: an open of it for writing fails with ETXTBSY. Nothing else that stands at `path` is opened. The open
// truncates nothing and is closed at once. Where /proc is missing, no file is taken as running.
bool isRunningProgram(const std::string& path, const struct stat& seen);

}  // namespace fclobjects

// The remove-before-open setting as last read: 0 not read yet, 1 files are unlinked before they are opened for
// restore, -1 they are not. Read once per process.
extern int unlinkFlag;

// A Lustre file identifier.
struct lu_fid {
    uint64_t f_seq;
    uint32_t f_oid;
    uint32_t f_ver;
};

// The Lustre open-by-identifier path of `fid` below `mount` into `buf` (at most `size` bytes, always terminated when
// `size` is not 0): the length the whole path needs, or -1 without a mount or identifier.
int path_lustre(char* buf, int size, const char* mount, const lu_fid* fid);
