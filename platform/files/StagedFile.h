#pragma once
// A regular file written under no name and given its name only once whole, so that a process cut while it writes
// (killed, whatever killed it) leaves nothing under the name: the file is made unnamed (O_TMPFILE) in the directory
// it belongs in and linked into its name at the end. Where the file system has no unnamed files it is made under a
// temporary name there instead (TemporaryNames.h: recorded before the first such name in a directory, so that a run
// after a cut removes what a cut left) and renamed. A file never named vanishes, or loses its temporary name.
//
// The directory is the one the destination root holds for looks when that is the file's directory (LookCache.h: the
// look at the parent before the create holds it, so the files of one directory cost no open of it), else resolved as
// the file calls resolve every path (beneath the destination root while one is set); either way it is held from the
// open to the naming, one descriptor for both: whatever is renamed or planted as a link on the path meanwhile, the
// file is named in the very directory it was made in, which lay beneath the root when it was placed. Only a directory
// that the file's make or link, failing, finds removed (its link count 0) is let go of and the path placed afresh,
// once (missing parents made for the make, as for any file, none for the link): the file goes into whatever directory
// stands at its path now, or fails with the reason.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/files/ItemFileOpen.h"
#include "platform/files/UniqueFd.h"

namespace wzfiles {

namespace detail {
struct GateRoot;
struct HeldDirectory;
class PathPlace;
}  // namespace detail

class StagedFile {
public:
    StagedFile() = default;
    // Lets a file never named go.
    ~StagedFile() { abandon(); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Makes a new regular file, write-only, of the permission bits `mode` (0600 unless given; the umask and a default
    // ACL take theirs away), to be named `path`: its descriptor, or -1 with errno (nothing made). `jobId` names
    // temporary names. When `check` says the caller took the name for free without looking at it (existed and looked
    // false), a name found taken is refused with EEXIST, what stands there given in `found` (when not null), for the
    // caller to decide; in a directory this process made (madeDirectory) the name is not looked at: the naming tells.
    // Missing parent directories are made as openItemFileMakingParents makes them, each entered in `created` (when
    // given). The directory this holds stays open until the file is named or abandoned.
    int open(const char* path, int64_t jobId, const ItemCheck* check, std::map<std::string, bool>* created,
             struct stat* found = nullptr, mode_t mode = 0600);
    // A file is made and not yet named or abandoned.
    bool pending() const { return pending_; }
    // Naming an unnamed file takes its descriptor: name it before the descriptor is closed. A file under a temporary
    // name is named after (its close may report the last write's failure).
    bool namesByDescriptor() const { return unnamed_; }
    // Gives the file, open at `fd` (used only for an unnamed file), its name. Without `replace` a taken name is
    // refused (EEXIST) and the file stays pending; with it, whatever stands at the name (a file, a link, a node: never
    // a directory) is replaced in one step, never followed. 0, or -1 with errno (the file stays pending).
    int name(int fd, bool replace);
    // Lets the file go unnamed: an unnamed file vanishes with its last descriptor; a temporary name is removed.
    void abandon();

private:
    void holdPlace(detail::PathPlace& where);
    int placeDirectory(const char* path, std::map<std::string, bool>* created);
    // After a call in the directory failed: whether the directory was removed meanwhile (errno kept).
    bool directoryRemoved() const;
    // The directory a removed one leaves (the held look directory forgotten by the root too), and what holds it.
    void letGoOfDirectory();
    void dropDirectory();
    int makeFile();
    int nameOnce(int fd, bool replace);
    int makeUnderTemporaryName();
    int linkUnderTemporaryName(int fd);
    int linkInto(int fd, const char* name);
    int renameOnto(const char* name, bool replace);
    int recordDirectory();
    const char* itsName() const { return path_.c_str() + nameAt_; }
    void release();

    std::shared_ptr<const detail::GateRoot> root_;  // keeps the root's descriptor open when the directory is the root
    std::shared_ptr<const detail::HeldDirectory> look_;  // keeps the held look directory open when it is the directory
    UniqueFd held_;
    int dirfd_ = -1;  // held_, look_'s, the root's or the base of a relative name: not always one the object owns
    mode_t mode_ = 0600;
    bool pending_ = false;
    bool unnamed_ = false;
    std::string path_;   // as given, for the record of temporary names
    size_t nameAt_ = 0;  // where the last name starts in path_
    int64_t jobId_ = 0;
    std::string temporary_;  // the temporary name the file has, "" when none
};

// Gives the entry held at `fd` (an unnamed file, or any entry held by O_PATH) the name `name` in the directory held at
// `dirfd`, never following anything: 0, or -1 with errno (EEXIST: the name is taken).
int linkDescriptorInto(int fd, int dirfd, const char* name);

// The directories made by CreateDirsIteratively_Long since forgetMadeDirectories, by the path text it was given
// (trailing '/' dropped): nothing stood in them then, so a name there is free unless the job (or someone since) took
// it.
void noteMadeDirectory(const std::string& path);
bool madeDirectory(const char* path, size_t length);
void forgetMadeDirectories();

// Test hook: while true, unnamed files are refused (EOPNOTSUPP) as on a file system without them. In a library built
// with FCL_TEST_SWITCHES, a process whose environment holds FCL_TEST_NO_UNNAMED_FILES=1 starts with it true.
void setUnnamedFilesRefused(bool refused);

}  // namespace wzfiles
