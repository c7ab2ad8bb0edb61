#pragma once
// The users' files a job rewrites at their names (their directory takes no new name from the user, while the file is
// the user's to write), and the mark by which every later run finds one a job left partly written.
//
// The mark lives on the file itself: an extended attribute of the engine's own in the namespace whoever may write the
// file may set (kRewriteMark), naming the job. It is set on the open file before the file is truncated and taken off
// by the close that made the file whole, once the item's own attributes are set; whatever ended the job otherwise (a
// cut, a stop, a failure, a kill) leaves it. A later run, whoever runs it and whatever it names, finds it where its
// rules look at the existing file. Where the mark cannot be set (a file system without such attributes, a full one, a
// refusal), the file is not truncated: the item fails with the reason and the file stays as it was.
//
// Earlier versions kept the marks in records instead (the user's `rewritten-in-place`, and lines in results
// directories' `temporary-names`): takeOverOlderMarks turns each line still naming its file into the mark on the file,
// once, and names the files that cannot take it.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/ItemFileOpen.h"
#include "platform/files/UniqueFd.h"

namespace wzfiles {

// The mark's name; its value names the job ("job <id>"). A backup's own attribute of this name is neither packed nor
// restored.
extern const char kRewriteMark[];

// A user's file a job rewrites at its name.
struct RewrittenFile {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;  // absolute, as the job's end names it
    // A second descriptor of the same open file: it keeps the file's lock until the item is done with it, and takes
    // the mark off once the file is whole, after the item's descriptor is closed.
    UniqueFd held;
};

// Opens for writing the regular file at `path` that `check` found there (the very file, of one name, never through a
// final link), takes the exclusive lock of that open file (F_OFD_SETLK), sets the mark for job `jobId` on it, reads it
// back, and only then truncates it: its descriptor, and `file`. A file of the user's own that may carry a mark (one an
// earlier job left, or one the user may not read) is opened whatever its mode: its owner's read and write are lifted
// for the rewrite, and its close puts the backup's mode back. -1 with errno when it cannot be opened (a file the user
// may not write), locked (EAGAIN: the log names the file and who holds it), marked or its mark not read back (the log
// says why: nothing is truncated then, and a lifted mode is put back), or truncated.
int openToRewriteInPlace(int64_t jobId, const std::string& path, const ItemCheck& check, RewrittenFile* file);
// Makes an item's file, open at `fd` and rewritten at its name, writable and readable to its owner until its close
// (the item's first mode may deny them): its attributes and the mark's removal need them. Nothing for a file of
// another owner.
void keepOwnerWriting(int fd);
// The file is whole, with the item's own attributes and times: puts `mode` on it and takes the mark off, so that no
// kill leaves it unmarked with a mode wider than `mode` (where the owner must be let write to take the mark off, a
// process of its own takes it off and puts `mode` back, which a kill of the job does not stop). Then lets the lock go.
// 0, or -1 with errno (the mark stays).
int finishRewrittenFile(int64_t jobId, RewrittenFile* file, mode_t mode);
// The item ends without making the file whole: the mark stays, the lock goes.
void leaveRewrittenFile(RewrittenFile* file);
// Takes a mark off the open file `fd`, as a whole close does, its mode kept: for a file a kind that is not staged
// rewrote at its name, whole now. 0 when the file carries no mark any more (or cannot carry one), else -1 with errno.
int takeRewriteMarkOff(int fd);

// The files (absolute paths) this process opened to rewrite in place for job `jobId` and never made whole: what the
// job's end, whatever it was, left partly written.
std::vector<std::string> filesLeftPartlyRewritten(int64_t jobId);
void forgetFilesRewrittenInPlace();

// What a look for the mark finds on a file.
enum class MarkFound {
    kNone,            // no mark: the file system answered that it has none, or keeps no such attributes
    kMarked,          // the mark, or an earlier version's record named the file and it could not take the mark
    kMaybe,           // the look got another answer (the user may not read the file's attributes): it may be marked
    kBeingRewritten,  // another job holds the file open to rewrite it at its name now
};
// Looks for the mark on the regular file at `path` that a look found (`st`): one look, through the file calls, its
// final link not followed; where it finds a mark or cannot tell, whether another job rewrites the file now (its
// lock). `error`, when given, takes the errno of a look that could not tell (kMaybe). Asked only of a file the rules
// keep.
MarkFound lookForMark(const char* path, const struct stat& st, int* error = nullptr);
// Whether the look finds anything but kNone.
bool markedPartlyWritten(const char* path, const struct stat& st);

// The files an earlier version's record named that could not take the mark: this process's rules treat them as
// marked. The set lives until the process ends or forgetPartlyWrittenFiles.
bool leftPartlyWritten(dev_t dev, ino_t ino);
void markPartlyWritten(dev_t dev, ino_t ino);
void forgetPartlyWrittenFiles();

// The engine's account of an item whose file is marked and whose job's rules keep it: its log line is "[<path>] " and
// this text.
extern const char kKeptPartlyWritten[];
// The engine's account of an item whose file another restore job holds open to rewrite it in place.
extern const char kRewrittenByAnotherJob[];
// The same where the holder of the file's lock is not known to be a restore job.
extern const char kLockedByAnotherProcess[];
// The engine's account of an item whose file could not take the mark: "[<path>] " this text, then the cause.
extern const char kMarkRefused[];
// The engine's account of an item whose file has other names, in a directory that takes no new name from the user:
// "[<path>] " this text with the count of its names, e.g. kOtherNames "2" kOtherNamesEnd.
extern const char kOtherNames[];
extern const char kOtherNamesEnd[];
// Logs that account of the file at `path`, with `nlink` names.
void logOtherNames(const std::string& path, nlink_t nlink);

// The file of the user's record of earlier versions, in the directory takeOverOlderMarks is given.
extern const char* const kRewrittenInPlaceFile;

// A file's birth time, where its file system keeps one.
struct BirthTime {
    bool known = false;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// One line of an earlier version's record naming a file rewritten in place, or its settling.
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

// Whether no one but this process's user and root wrote the record `st` describes: only such a record is acted on.
bool writtenByUsOrRoot(const struct stat& st);

// The largest record takeOverOlderMarks reads: a record past it (no record of files rewritten in place grows so) is
// named in notActedOn and left as it is.
constexpr size_t kOlderRecordLimit = 64u << 20;

// A file an earlier version's record names that could not take the mark.
struct UnmarkedFile {
    std::string path;
    std::string why;  // strerror
};

// What takeOverOlderMarks did, counted in files.
struct OlderMarksTakeover {
    size_t marked = 0;                     // files that now carry the mark
    std::vector<UnmarkedFile> unmarked;    // files still named that could not take it, each once
    std::vector<std::string> notActedOn;   // records another user wrote, not regular files, too large: each with why
    std::vector<std::string> othersFiles;  // files a record names that its writer does not own: left as they are
    std::string trouble;                   // what kept a record from being read or rewritten; "" when nothing did
};
// Takes over, once, the lines of files rewritten in place that earlier versions left: in the user's record in
// `userRecordDir` ("" for none) and in the records of temporary names in `resultsDirs`. A line no whole line after it
// settles, whose file is still the recorded one (device, inode, and birth time where both give one; by a line of the
// older form, not yet of the size and time it has once whole), becomes the mark on that file; a file that cannot take
// it is named in `unmarked` and marked for this process (markPartlyWritten). Each line is judged by its own file: a
// line whose file is gone or is another file now settles nothing but itself. Only the files the record's writer owns
// are marked; another's is named in `othersFiles` and left. Then the lines leave their records (the user's record
// goes); a record that cannot be rewritten keeps them for a later run. Each record is opened without blocking, and only
// a regular file of at most kOlderRecordLimit bytes that this process's user or root wrote is acted on.
OlderMarksTakeover takeOverOlderMarks(const std::string& userRecordDir, const std::vector<std::string>& resultsDirs);

}  // namespace wzfiles
