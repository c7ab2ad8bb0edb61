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

}  // namespace fclhost
