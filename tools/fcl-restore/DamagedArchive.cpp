#include "tools/fcl-restore/DamagedArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/archive/ArchiveFormat.h"
#include "tools/fcl-restore/BackupIndex.h"
#include "tools/fir/ArchiveIndexFile.h"
#include "tools/fir/FirJob.h"

namespace fclhost {
namespace {

// `path` less its last name; "" at "/".
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || path == "/" ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

// The archive file `reason` names as damaged and the offset of the damage in it.
bool damageIn(const std::string& mediaDir, const std::vector<uint64_t>& ids, const std::string& reason,
              uint64_t* archive, uint64_t* offset) {
    for (uint64_t id : ids) {
        const std::string at = fclarchive::archiveFilePath(mediaDir, id) + " at offset ";
        const size_t found = reason.find(at);
        if (found != std::string::npos) {
            char* end = nullptr;
            *offset = std::strtoull(reason.c_str() + found + at.size(), &end, 10);
            *archive = id;
            return end != reason.c_str() + found + at.size();
        }
    }
    return false;
}

// The archive files of a backup and where the damage a reason names lies in them.
struct Damage {
    std::vector<uint64_t> ids;     // every archive file and index of the media
    std::vector<uint64_t> usable;  // those of the backup whose files a job reads (MediaRecord.h)
    uint64_t archive = 0;
    uint64_t offset = 0;
};

bool findDamage(const std::string& mediaDir, const std::string& reason, Damage* damage) {
    std::string why;
    fclarchive::MediaCheck check;
    if (!fir::listArchiveIds(mediaDir, &damage->ids, &why) ||
        !fir::listMedia(mediaDir, &damage->usable, &why, &check)) {
        return false;
    }
    // An archive whose index names its items though its file cannot be opened restores none of them either.
    for (const fclarchive::LostArchive& lost : check.lost) {
        damage->usable.erase(std::remove(damage->usable.begin(), damage->usable.end(), lost.number),
                             damage->usable.end());
    }
    return damageIn(mediaDir, damage->usable, reason, &damage->archive, &damage->offset);
}

}  // namespace

bool findItemsAfterDamage(const std::string& mediaDir, const std::vector<std::string>& jobPaths,
                          const std::string& reason, ItemsAfterDamage* found) {
    Damage damage;
    if (!findDamage(mediaDir, reason, &damage)) {
        return false;
    }
    const uint64_t damaged = damage.archive;
    const uint64_t damageOffset = damage.offset;
    std::string why;
    // Each item asked for is before the damage (its buffers hold it, or come before it) or after it: an item a seek
    // reaches, its archive file there and long enough to hold its start.
    std::set<std::string> aboveBefore;  // the items before the damage and every directory above them
    std::vector<std::string> after;
    for (uint64_t id : damage.ids) {
        // An archive the job cannot read (another backup's, one whose mark cannot be read) restores nothing after the
        // damage either: what its index names is kept out of the paths, as what lies before the damage is.
        const bool usable = std::binary_search(damage.usable.begin(), damage.usable.end(), id);
        struct stat st;
        const bool there = stat(fclarchive::archiveFilePath(mediaDir, id).c_str(), &st) == 0;
        const bool read = fir::forEachIndexEntry(mediaDir, id, &why, [&](const fclarchive::IndexEntry& item) {
            if (!selects(jobPaths, item.path)) {
                return;
            }
            if (!usable || id < damaged || (id == damaged && item.offset <= damageOffset)) {
                for (std::string path = item.path; !path.empty() && aboveBefore.insert(path).second;
                     path = parentOf(path)) {
                }
            } else if (there && item.offset < static_cast<uint64_t>(st.st_size)) {
                after.push_back(item.path);
            }
        });
        if (!read && usable) {
            return false;
        }
    }
    // Each item after the damage is asked for by the highest directory above it that holds nothing before the damage
    // and lies within what the job asked for.
    std::set<std::string> chosen;
    *found = ItemsAfterDamage();
    for (const std::string& item : after) {
        if (aboveBefore.count(item) != 0) {
            continue;
        }
        std::string path = item;
        for (std::string parent = parentOf(path);
             !parent.empty() && aboveBefore.count(parent) == 0 && selects(jobPaths, parent);
             parent = parentOf(parent)) {
            path = parent;
        }
        ++found->items;
        if (chosen.insert(path).second) {
            found->paths.push_back(path);
        }
    }
    return found->items != 0;
}

bool findDamagedItem(const std::string& mediaDir, const std::vector<std::string>& jobPaths, const std::string& reason,
                     std::string* item) {
    Damage damage;
    if (!findDamage(mediaDir, reason, &damage)) {
        return false;
    }
    const uint64_t damaged = damage.archive;
    const uint64_t damageOffset = damage.offset;
    std::string why;
    bool found = false;
    fclarchive::IndexEntry last;
    const bool read = fir::forEachIndexEntry(mediaDir, damaged, &why, [&](const fclarchive::IndexEntry& entry) {
        if (entry.offset > damageOffset) {
            return;
        }
        // A further hard-link name shares its item's start and is no item of the stream's own.
        if (!found || entry.offset > last.offset ||
            (entry.offset == last.offset && last.kind == fclarchive::kKindHardLink &&
             entry.kind != fclarchive::kKindHardLink)) {
            last = entry;
            found = true;
        }
    });
    if (!read || !found || !selects(jobPaths, last.path)) {
        return false;
    }
    *item = last.path;
    return true;
}

}  // namespace fclhost
