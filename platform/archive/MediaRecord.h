#pragma once
// What makes a media directory checkable as one whole backup. fcl-pack draws a backup id and an id for each archive
// file; each archive file begins with a mark (a PL_AFILE_OPENED buffer, which a restore passes over) naming the backup,
// its number and its id; and once every archive file and index is written and flushed, the record `backup.record`
// names the backup, how many archives it has, and for each its number, its id and the length and CRC-32 of its index.
// So a media that lacks an archive, holds an archive file or an index of another backup, or comes from a pack that did
// not finish (marks without a record) tells, before anything is restored. An archive file whose mark is there but
// cannot be read (damaged), or that ends before its mark is whole (cut there), is one whose backup cannot be told: it
// is never read, as one of another backup is not. A media written before records were (archive files, but no record
// and no marks) still restores; it cannot be checked.
//
// The record, text, one field a line:
//   fcl-pack backup record 1
//   backup <16 hex digits>
//   archives <count>
//   archive <number> <id, 16 hex digits> <index bytes> <index CRC-32, 8 hex digits>   (one line per archive)
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fclarchive {

constexpr const char* kMediaRecordName = "backup.record";
// The mark's payload: "fclmark1", then the backup id, the archive's number and its id, each 64-bit big-endian.
constexpr size_t kArchiveMarkSize = 32;

struct ArchiveMark {
    uint64_t backupId = 0;
    uint64_t number = 0;
    uint64_t archiveId = 0;
};

void encodeArchiveMark(const ArchiveMark& mark, unsigned char* payload);
// The mark the archive file open at `fd` begins with: false when its first buffer is no sound mark (a file written
// before marks were, or one damaged there). Reads the first buffer only.
bool readArchiveMark(int fd, ArchiveMark* mark);

struct RecordedArchive {
    uint64_t number = 0;
    uint64_t archiveId = 0;
    uint64_t indexBytes = 0;
    uint32_t indexCrc = 0;
};

struct MediaRecord {
    uint64_t backupId = 0;
    std::vector<RecordedArchive> archives;  // by number, 1 to N
};

std::string formatMediaRecord(const MediaRecord& record);
// False when `text` is not a whole record (a line missing or of another form, numbers not 1 to N in order).
bool parseMediaRecord(const std::string& text, MediaRecord* record);

// An archive of the backup whose items a job cannot read: its file is missing, cannot be read, is of another backup
// or of none that can be told, or its index is missing, cannot be read or is not the recorded one.
struct LostArchive {
    uint64_t number = 0;
    std::string file;  // the archive file's path
    std::string how;   // what keeps its items from the job, a clause on `file` ("is missing", ...)
    // Why nothing can count the items lost ("only that index names its items"); "" when its index can: it is there
    // and of the length the record names (its CRC-32 is checked as it is read, indexFault). Where it can, the items it
    // names are each a failed item of the job.
    std::string notCounted;
    // Its index names its items to the job all the same (the archive file is missing or cannot be opened): they are
    // asked for and fail, each with its line. Else the job never asks for them, and its host names them.
    bool asked = false;
    // What brings the items back, a clause ("put the archive file back"); the file or the index at fault named, or the
    // permission that is missing.
    std::string advice;
};

// What a media directory holds against its record; read from the record and the first buffer of each archive file,
// never from the items.
struct MediaCheck {
    enum class State {
        kNothing,    // no archive file, no index and no record (no media, an empty one, another's files): no backup
        kUnchecked,  // written before records were: archive files, but no record and no marks
        kWhole,      // every archive of the record is there and of this backup
        kNotWhole,   // archives missing, or files of another backup, or a pack that did not finish
    };
    State state = State::kUnchecked;
    // One line each: what the media lacks or holds of another backup ("MEDIA/2.afile is missing: ...").
    std::vector<std::string> faults;
    // The archives of the backup whose items a job cannot read (not those beyond the backup's count), by number.
    std::vector<LostArchive> lost;
    // The archive numbers whose indexes a job reads: those whose files are of this backup, and those whose index names
    // their items though the file cannot be opened (LostArchive::asked). Without a record and marks, every one.
    std::vector<uint64_t> usable;
    // The recorded indexes, by archive number, for the check of an index as it is read (indexFault).
    std::map<uint64_t, RecordedArchive> recorded;
};

// Checks the media directory `mediaDir` (its archive files and indexes listed as ArchiveFormat.h lists them).
MediaCheck checkMediaDirectory(const std::string& mediaDir);
// Why the index of archive `number`, read whole as `bytes` bytes of CRC-32 `crc`, is not the one the record names;
// "" when it is (or nothing is recorded of it).
std::string indexFault(const MediaCheck& check, const std::string& mediaDir, uint64_t number, uint64_t bytes,
                       uint32_t crc);
// Notes in `check` the fault of indexFault found as the index of a usable archive was read: the media is not whole, and
// the archive's items, which that index cannot be trusted to name, are lost and cannot be counted.
void noteIndexFault(MediaCheck* check, const std::string& mediaDir, uint64_t number, const std::string& fault);
// Why the archive file open at `fd`, number `number` of `mediaDir`, is not one a job of that media may read: it is not
// of the backup the media's record (or, without one, the marks of its other archive files) names; "" when it may be.
std::string foreignArchiveFault(const std::string& mediaDir, uint64_t number, int fd);

// The line that says a media cannot be checked, for a media written before records were (MediaCheck::kUnchecked).
std::string uncheckedMediaWarning(const std::string& mediaDir);

}  // namespace fclarchive
