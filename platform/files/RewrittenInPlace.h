#pragma once
// The users' files a job rewrites at their names (their directory takes no new name from the user, while the file is
// the user's to write), and the one record through which every later run of the user finds those a job left partly
// written.
//
// The record is the user's own, `rewritten-in-place` in the directory the host names (beside the default results
// directories), whatever results directory, media path or selection a run names. A file's line is appended before the
// file is truncated and settled by a whole line once a job made it whole; a run's look drops each settled line (a
// whole line after it for the same device and inode, or the file no longer the recorded one) and marks the others for
// that run's rules. Appends and the look hold the record's lock, so two runs at once lose none of each other's lines.
// Where the user has no such directory the line goes to the record of temporary names of the job's results directory
// (TemporaryNames.h), which only a run naming that results directory reads; the log says so.
//
// A file is told from another by device, inode and birth time. Where the file system keeps no birth time, another
// file that took the recorded inode number cannot be told from the recorded one: the account of such a file says that
// it "may have been" left partly written.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/ItemFileOpen.h"

namespace wzfiles {

// The file of the user's record, in the directory setUserRecordDirectory names.
extern const char* const kRewrittenInPlaceFile;

// Where the user's record lives (made, 0700, when the first line needs it); "" (the default): nowhere, and the lines go
// to the record of temporary names of the platform's results directory.
void setUserRecordDirectory(const std::string& dir);
std::string userRecordDirectory();

// A file's birth time, where its file system keeps one.
struct BirthTime {
    bool known = false;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// A user's file a job rewrites at its name, as the record holds it.
struct RewrittenFile {
    dev_t dev = 0;
    ino_t ino = 0;
    BirthTime born;
    std::string record;  // the record its line went to
};

// Opens for writing the regular file at `path` that `check` found there (the very file, of one name, never through a
// final link), takes the exclusive lock of that open file (F_OFD_SETLK) for as long as the descriptor lives, enters it
// in the record for job `jobId`, and only then truncates it: its descriptor, and in `file` what the record holds of
// it. -1 with errno when it cannot be opened (a file the user may not write: nothing is recorded), locked (another job
// rewrites it: EAGAIN, and the log names it with kRewrittenByAnotherJob), recorded or truncated: nothing is truncated
// then.
//
// The line is "<job>\trewritten\t<dev>\t<ino>\t<birth>\t<path>", <birth> being "<seconds>.<nanoseconds>", or "-"
// where the file system keeps none. A cut leaves it unsettled.
int openToRewriteInPlace(int64_t jobId, const std::string& path, const ItemCheck& check, RewrittenFile* file);
// Settles that line once the job made the file whole, with "<job>\twhole\t<dev>\t<ino>\t<birth>\t<path>" in the same
// record: a whole line settles every line before it for the same device and inode. 0, or -1 with errno.
int recordFileRewrittenWhole(int64_t jobId, const std::string& path, const RewrittenFile& file);

// The files (absolute paths) this process opened to rewrite in place for job `jobId` and never made whole: what the
// job's end, whatever it was, left partly written.
std::vector<std::string> filesLeftPartlyRewritten(int64_t jobId);
void forgetFilesRewrittenInPlace();

// Whether a run's look found the file (device and inode) possibly left partly written by an earlier job that
// rewrote it in place. It decides nothing by itself: a run's own rules replace such a file or keep it, and one they
// keep fails its item (kKeptPartlyWritten). The set lives until the process ends or forgetPartlyWrittenFiles.
bool leftPartlyWritten(dev_t dev, ino_t ino);
void markPartlyWritten(dev_t dev, ino_t ino);
void forgetPartlyWrittenFiles();

// The engine's account of an item whose file leftPartlyWritten marks and whose job's rules keep it: its log line is
// "[<path>] " and this text.
extern const char kKeptPartlyWritten[];
// The engine's account of an item whose file another job holds open to rewrite it in place: "[<path>] " and this.
extern const char kRewrittenByAnotherJob[];

// Whether no one but this process's user and root wrote the record `st` describes: only such a record is acted on.
bool writtenByUsOrRoot(const struct stat& st);

// One line of a record naming a file rewritten in place, or its settling.
struct RewrittenLine {
    // kOlderInPlace is an older form of kRewritten: the size and modification time the file has once whole, and no
    // birth time.
    enum class Kind { kOlderInPlace, kRewritten, kWhole };
    int64_t jobId = 0;
    Kind kind = Kind::kRewritten;
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned long long wholeSize = 0;  // kOlderInPlace
    long long wholeMtime = 0;          // kOlderInPlace
    BirthTime born;                    // kRewritten, kWhole
    std::string path;
};
// False for a line of no such form (a directory's line of temporary names among them).
bool parseRewrittenLine(const std::string& line, RewrittenLine* out);
// Which of `lines` a whole line after them settles (the same device and inode); whole lines settle themselves.
std::vector<bool> settledByWholeLines(const std::vector<RewrittenLine>& lines);
// Whether the file a line names is settled: gone, no longer the recorded file (device, inode, birth time where both
// give one) or, by a line of the older form, of the size and time it has once whole. A file still the recorded one
// is marked (markPartlyWritten). `trouble` gets why it could not be looked at (then it is not settled).
bool settleRecordedFile(const RewrittenLine& line, std::string* trouble);

// What a run's look through the user's record did.
struct RewrittenFilesLook {
    std::string record;                   // the user's record, when it was read
    size_t partlyWritten = 0;             // files it marks as possibly left partly written
    size_t handedOver = 0;                // lines taken over from results directories' records of temporary names
    std::vector<std::string> notActedOn;  // records another user wrote, each with whose it is
    std::string trouble;                  // what kept a line from being looked at or the record from being written
};
// Reads the user's record once: drops the settled lines and marks the files of the others. The lines of files
// rewritten in place that the records of temporary names in `resultsDirs` hold (written where the user had no record,
// or by an older version) are taken over first, as older than the user's own, and leave those records. Nothing is done
// where no user's record is named.
RewrittenFilesLook lookThroughRewrittenFiles(const std::vector<std::string>& resultsDirs);

}  // namespace wzfiles
