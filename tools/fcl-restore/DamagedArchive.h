#pragma once
// What can still be restored of a backup after a damaged buffer ended a job: the items the job asked for that lie
// beyond the damage, which a job asking for them by --path reaches by a seek, without reading the damage again.
#include <cstdint>
#include <string>
#include <vector>

namespace fclhost {

struct ItemsAfterDamage {
    uint64_t items = 0;
    // The fewest source paths (each a --path) that select those items and none before the damage, in the backup's
    // order.
    std::vector<std::string> paths;
};

// The items of `mediaDir` that a job selecting `jobPaths` (none: all) asked for and that begin after the damage the
// archive reader's `reason` names ("... in <archive file> at offset <n>"), in the same archive file (and within it)
// or in a later one that is there. False when the reason names no damage in an archive file of `mediaDir`, or the
// indexes cannot be read.
bool findItemsAfterDamage(const std::string& mediaDir, const std::vector<std::string>& jobPaths,
                          const std::string& reason, ItemsAfterDamage* found);

// The item that the damage the archive reader's `reason` names falls in: by the index of the damaged archive file, the
// last item there that begins at or before the damage (of names sharing that start, the one that is not a further
// hard-link name). False when the reason names no damage in an archive file of `mediaDir`, the index cannot be read,
// or a job selecting `jobPaths` (none: all) did not ask for that item.
bool findDamagedItem(const std::string& mediaDir, const std::vector<std::string>& jobPaths, const std::string& reason,
                     std::string* item);

}  // namespace fclhost
