#pragma once
// A directory of the user's own that the tools write their files in (fcl-pack's media directory, the host's results
// directory): one no other user owns or may write to, beneath directories whose entries no other user may replace, as
// ssh asks of a home. Such a directory is held open once checked and its files are made beneath that descriptor, so
// that a name swapped on the way afterwards carries nothing elsewhere.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace fcltool {

// `path` made absolute, with ".", ".." and symbolic links resolved as the kernel would, a dangling link by its target;
// the part that does not exist yet is taken as written. "" for an empty path. With `planted`, a link on the way that
// another user (neither root nor this process's user) owns in a directory others may write to, sticky or not, is not
// followed: `planted` names it (and its owner) and the answer is "", since only that user chose where it leads.
std::string resolvedPath(const std::string& path, std::string* planted = nullptr);

// Why what `st` describes is open to other users ("" when it is not): it belongs to one, or they may write to it (to
// a directory above the one checked, the `last` false, only without the sticky bit, which keeps them from replacing
// entries). `named` names it in the reason.
std::string openToOthers(const struct stat& st, bool last, const std::string& named);

// Where holdOwnDirectory stopped.
struct DirectoryStop {
    std::string at;       // the path of the directory it stopped at
    std::string open;     // openToOthers' reason, when that directory is open to other users
    int error = 0;        // else the errno of its make or open (ENOTDIR: not a directory, a link included)
    struct stat seen {};  // what it is, when it is open to other users
};

// Opens the directory `dir` (absolute, resolved) one name at a time from "/", never through a link, making what is
// missing (mode 0755, the user's) when `make` says so and listing it in `made`, parents first; each directory is
// checked on the descriptor that holds it (openToOthers, `dir` itself as the last), so that one another user made
// meanwhile where this tool was to make one is refused, never taken as made. `dir` itself is opened with `flags`
// (O_PATH, or O_RDONLY to list it and fsync it). False with `stop` filled when it stops short.
bool holdOwnDirectory(const std::string& dir, bool make, int flags, wzfiles::UniqueFd* held,
                      std::vector<std::string>* made, DirectoryStop* stop);

}  // namespace fcltool
