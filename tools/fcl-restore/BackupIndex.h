#pragma once
// What the host reads of a backup's indexes before a job: whether the job can restore it, whether each --path selects
// anything, and the data the items a job asks for announce. One reading gives all of it.
#include <cstdint>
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
    std::vector<std::string> selectingNothing;  // the members of the paths surveyed that select no item, in order
    bool sized = true;                          // every item the paths select gives its data bytes
    uint64_t announcedBytes = 0;                // the data bytes of the items the paths select
    // The media against its record (MediaRecord.h): its faults, those of the indexes as read included.
    fclarchive::MediaCheck media;
};

// Reads every index of `mediaDir` once, for a job restoring the source paths `paths` (none: the whole backup).
BackupSurvey surveyBackup(const std::string& mediaDir, const std::vector<std::string>& paths);

// The archive files of `mediaDir` whose index is there and the file itself is not, as paths, ascending.
std::vector<std::string> missingArchiveFiles(const std::string& mediaDir);

// Whether a job restoring the source paths `paths` (none: the whole backup) asks for the item at `path`: the item
// lies at or under one of them.
bool selects(const std::vector<std::string>& paths, const std::string& path);

}  // namespace fclhost
