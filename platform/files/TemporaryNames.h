#pragma once
// The temporary names under which files are written where the file system has no unnamed files (StagedFile.h), and
// the record through which a later run removes what a cut job left under them, and nothing else.
//
// A temporary name is `.fcl-part-<job id>-<n>`, in the directory of the file it stands for. Before a job makes the
// first one in a directory, it appends a line for that directory to `temporary-names` in its results directory:
// the job id, the directory's device and inode numbers and its path. A cut leaves that line behind with the names;
// removeRecordedTemporaryNames removes, in each directory recorded that is still the very directory recorded and lies
// where the job's items land, the regular files named as that job's temporary names that are provably its own.
//
// The same record holds the users' files a job rewrites at their names instead (openToRewriteInPlace), each settled
// once the job made it whole.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/ItemFileOpen.h"

namespace wzfiles {

// The file of the record, in a results directory.
extern const char* const kTemporaryNamesFile;

// The temporary name `n` of job `jobId`.
std::string temporaryName(int64_t jobId, uint64_t n);
// Whether `name` is one of job `jobId`'s temporary names.
bool isTemporaryNameOf(const char* name, int64_t jobId);

// Enters the directory held at `dirfd`, whose absolute path is `dir`, in the record of the platform's results
// directory for job `jobId`, unless it was entered for that job already: 0, or -1 with errno, and then no temporary
// name may be made there.
int recordTemporaryNameDirectory(int64_t jobId, int dirfd, const std::string& dir);
// The directories entered are known per job: a new job (or the same job run again) enters them again.
void forgetRecordedDirectories();

// A file's birth time, where its file system keeps one.
struct BirthTime {
    bool known = false;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// A user's file a job rewrites at its name (its directory refuses the user a new name there, while the file is the
// user's to write), as the record holds it.
struct RewrittenFile {
    dev_t dev = 0;
    ino_t ino = 0;
    BirthTime born;
};

// Opens for writing the regular file at `path` that `check` found there (the very file, of one name, never through a
// final link), enters it in the record of the platform's results directory for job `jobId`, and only then truncates
// it: its descriptor, and in `file` what the record holds of it. -1 with errno when it cannot be opened (a file the
// user may not write: nothing is recorded), recorded or truncated: nothing is truncated then.
//
// The line is "<job>\trewritten\t<dev>\t<ino>\t<birth>\t<path>", <birth> being "<seconds>.<nanoseconds>", or "-"
// where the file system keeps none. A cut leaves it unsettled.
int openToRewriteInPlace(int64_t jobId, const std::string& path, const ItemCheck& check, RewrittenFile* file);
// Settles that line once the job made the file whole, with "<job>\twhole\t<dev>\t<ino>\t<birth>\t<path>": a whole line
// settles every line before it for the same device and inode. 0, or -1 with errno.
int recordFileRewrittenWhole(int64_t jobId, const std::string& path, const RewrittenFile& file);

// Whether removeRecordedTemporaryNames found the file (device and inode) possibly left partly written by an earlier
// job that rewrote it in place. It decides nothing by itself: a run's own rules replace such a file or keep it, and
// one they keep fails its item (kKeptPartlyWritten). The set lives until the process ends or forgetPartlyWrittenFiles.
bool leftPartlyWritten(dev_t dev, ino_t ino);
void forgetPartlyWrittenFiles();

// The engine's account of an item whose file leftPartlyWritten marks and whose job's rules keep it: its log line is
// "[<path>] " and this text.
extern const char kKeptPartlyWritten[];

// The paths that job `jobId` entered in the record in `resultsDir` as rewritten in place and never settled: the files
// its stop or failure left partly written. None when the record cannot be read.
std::vector<std::string> filesLeftPartlyRewritten(const std::string& resultsDir, int64_t jobId);

// What removeRecordedTemporaryNames did, counted in files: one that several lines or records name counts once.
struct TemporaryNamesCleanup {
    size_t removed = 0;    // files removed: the job's own
    size_t leftAlone = 0;  // files named as the job's temporary names that are not provably its own, left as they are
    size_t partlyWritten = 0;          // files rewritten in place that an earlier job may have left partly written
    std::vector<std::string> records;  // the results directories whose record was read
    std::string trouble;               // the first thing that kept a recorded name from being removed; "" when none did
};

// Removes, for each directory the records in `resultsDirs` hold that lies at or under one of `places` (absolute,
// resolved: where the job's items land, its destination and its mapping's destinations), the job's temporary names
// found there: regular files named as that job's temporary names, in the directory at the recorded path when it is
// still the recorded one (the same device and inode), reached as the kernel resolves the path. Such a file is the job's
// own when no one but this process's user and root may make a name in the directory and it has one name; in a
// directory someone else may write to, anyone could have put a file there or moved one in (whoever owns it), so each
// is left, and counted.
//
// A file rewritten in place whose line no whole line settles, and that is still the recorded file (the same device and
// inode, and the same birth time where both the line and the file give one), is marked for leftPartlyWritten; a line
// of an older form, which gives the size and modification time the file has once whole and no birth time, proves no
// more than the numbers, and is settled once the file has that size and time. A line naming a path elsewhere is passed
// over: no job of this host made anything there. A record goes once each of its lines is settled (passed over, the
// directory gone or another, its names removed or left, the file whole, gone or another); otherwise it stays whole for
// a later run.
TemporaryNamesCleanup removeRecordedTemporaryNames(const std::vector<std::string>& resultsDirs,
                                                   const std::vector<std::string>& places);

}  // namespace wzfiles
