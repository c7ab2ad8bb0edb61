#pragma once
// What the host reads of a backup's indexes before a job: whether the job can restore it, whether each --path and each
// source of the mapping file selects anything, and the data the items a job asks for announce. One reading gives all
// of it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/archive/ArchiveIndex.h"
#include "platform/archive/MediaRecord.h"

namespace fclhost {

// What one reading of every index of a media directory tells, archive by archive in ascending order.
struct BackupSurvey {
    bool read = false;        // every index was read; else `why` says what was not
    bool restorable = false;  // read, and the first index names an item (the packed root); else `why` says why not
    std::string why;
    // The members of the paths surveyed that select no item, in order: of the usable archives, or of those the job
    // cannot read whose index is the one the record names (such a path selects items that are not restored).
    std::vector<std::string> selectingNothing;
    // The same of the mapping's sources surveyed: their positions among them.
    std::vector<size_t> mapSourcesSelectingNothing;
    bool sized = true;            // every item the paths select gives its data bytes
    uint64_t announcedBytes = 0;  // the data bytes of the items the paths select
    // The media against its record (MediaRecord.h): its faults, those of the indexes as read included.
    fclarchive::MediaCheck media;
};

// Reads every index of `mediaDir` once, for a job restoring the source paths `paths` (none: the whole backup) through
// a mapping of the sources `mapSources` (as the restore looks them up).
BackupSurvey surveyBackup(const std::string& mediaDir, const std::vector<std::string>& paths,
                          const std::vector<std::string>& mapSources = {});

// Counts in `count` the items of the lost archive `number` of `mediaDir` (MediaCheck::lost) that `asks` takes, by its
// index; false with `why` when the index cannot count them (it cannot be read, or it is not the one `media` records).
bool countLostItems(const std::string& mediaDir, const fclarchive::MediaCheck& media, uint64_t number,
                    const std::function<bool(const fclarchive::IndexEntry&)>& asks, uint64_t* count, std::string* why);

// Whether a job restoring the source paths `paths` (none: the whole backup) asks for the item at `path`: the item
// lies at or under one of them.
bool selects(const std::vector<std::string>& paths, const std::string& path);

}  // namespace fclhost
