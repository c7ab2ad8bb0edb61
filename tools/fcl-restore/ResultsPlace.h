#pragma once
// Where a job's results directory may lie: somewhere no other user can reach into, and where no item the job restores
// lands. The results directory may lie inside the destination (a restore in place into / needs that), as long as the
// job restores nothing at it, above it or into it.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "tools/cli/OwnDirectory.h"
#include "tools/fcl-restore/MappingFile.h"

namespace fclhost {

// Why what `st` describes is open to other users (tools/cli/OwnDirectory.h).
using fcltool::openToOthers;

// Why the file `path` is open to other users ("" when it is not): the link that names it (`named`, its lstat) belongs
// to another user, or the file (`st`, its stat) or a directory above it belongs to one or lets them write. A file that
// decides what a job does (its settings, its mapping) must be one only its user, or root, may change.
std::string fileOpenToOthers(const std::string& path, const struct stat& named, const struct stat& st);

// Refuses, with a reason, a results directory (absolute, resolved) that another user owns or may write to, or that
// lies beneath a directory whose entries another user may replace, as ssh refuses such a home: that user could swap
// the job's files there for links. Root's directories and the user's own are taken; a directory others may write to
// only when its sticky bit keeps them from replacing the entries of others. What does not exist yet is made by the
// host, its own, and checked again when it is (makeOwnResultsDirectory).
bool checkResultsOwner(const std::string& dir, std::string* why);

// Makes the results directory `dir` (absolute, resolved) and the directories above it that are missing, one name at a
// time from "/" and never through a link, each checked as checkResultsOwner checks it on the descriptor that holds
// it: a directory another user made meanwhile, where this host was to make one, is refused, never taken as made.
// `made` gets the paths of the directories made, parents first; `held`, when given, the descriptor (O_PATH) that holds
// it. False with a reason.
bool makeOwnResultsDirectory(const std::string& dir, std::vector<std::string>* made, std::string* why,
                             wzfiles::UniqueFd* held = nullptr);

// Refuses, with a reason, a destination `destDir` or a results directory `resultsDir` (both resolved; "" to leave one
// unchecked) at or inside the media directory `mediaDir`, which the job reads: what the job writes there would replace
// the backup it reads. Told by identity (device and inode, from the nearest directory that stands up to the root, ".."
// as the kernel takes it), so that another spelling of the media, a link to it or a bind mount of it is found too.
// `namedResults`: --results named the results directory.
bool checkAwayFromMedia(const std::string& mediaDir, const std::string& destDir, const std::string& resultsDir,
                        bool namedResults, std::string* why);

// What a job restores, as far as where its items land.
struct PlacedJob {
    std::string mediaDir;            // resolved
    std::string destDir;             // resolved
    std::vector<std::string> paths;  // none: the whole backup
    uint64_t stripLevel = 0;
    std::string mapFile;               // "" without a mapping file
    std::vector<MappingLine> mapping;  // its entries
    bool listen = false;               // an external FIR chooses the items: any may land anywhere under destDir
};

// Refuses, with a reason, a results directory (resolved; `named` when --results named it) where an item of `job`
// would land: inside it, at it, or at a directory above it (whose owner and mode the item sets). The destination and
// each destination of the mapping are first looked at whole; the backup's index is read only when the results
// directory lies beneath one of them. An item whose destination is DEST_DIR itself changes nothing there.
bool checkItemsAwayFromResults(const PlacedJob& job, const std::string& results, bool named, std::string* why);

}  // namespace fclhost
