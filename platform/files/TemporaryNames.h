#pragma once
// The temporary names under which files are written where the file system has no unnamed files (StagedFile.h), and
// the record through which a later run removes what a cut job left under them, and nothing else.
//
// A temporary name is `.fcl-part-<job id>-<n>`, in the directory of the file it stands for. Before a job makes the
// first one in a directory, it appends a line for that directory to `temporary-names` in its results directory:
// the job id, the directory's device and inode numbers and its path. A cut leaves that line behind with the names;
// removeRecordedTemporaryNames removes, in each directory recorded that is still the very directory recorded and lies
// where the job's items land, the regular files named as that job's temporary names that are provably its own.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A file the job rewrites at its name instead (its directory refuses the user a new name there, while the file is the
// user's to write): entered before its first write, with the device and inode it has and the size and modification
// time it will have once whole, so that a run after a cut can tell a partly written file from a whole one. 0, or -1
// with errno, and then the file may not be rewritten.
int recordFileRewrittenInPlace(int64_t jobId, const std::string& path, dev_t dev, ino_t ino, uint64_t wholeSize,
                               int64_t wholeMtime);

// Whether removeRecordedTemporaryNames found the file (device and inode) still partly written where a cut job rewrote
// it in place: the next job restores it again whatever its rules keep. The set lives until the process ends or
// forgetPartlyWrittenFiles.
bool leftPartlyWritten(dev_t dev, ino_t ino);
void forgetPartlyWrittenFiles();

// What removeRecordedTemporaryNames did.
struct TemporaryNamesCleanup {
    size_t removed = 0;    // files removed: the job's own
    size_t leftAlone = 0;  // files named as the job's temporary names that are not provably its own, left as they are
    size_t partlyWritten = 0;  // files rewritten in place and still partial, left for the job to restore again
    std::string trouble;       // the first thing that kept a recorded name from being removed; "" when none did
};

// Removes, for each directory the record in `resultsDir` holds that lies at or under one of `places` (absolute,
// resolved: where the job's items land, its destination and its mapping's destinations), the job's temporary names
// found there: regular files named as that job's temporary names, in the directory at the recorded path when it is
// still the recorded one (the same device and inode), reached as the kernel resolves the path. Such a file is the job's
// own when it has one name and either this process's user owns it (no other user can make a file that user's) or no
// one but that user and root may write to the directory; another, which someone who may write there could have put,
// is left (and counted). A file rewritten in place that is still the recorded file and not whole is noted for
// leftPartlyWritten. A line naming a directory elsewhere is passed over: no job of this host makes temporary names
// there. The record goes once each of its lines is settled (passed over, the directory gone or another, its names
// removed or left, the file whole or another); otherwise it stays whole for a later run.
TemporaryNamesCleanup removeRecordedTemporaryNames(const std::string& resultsDir,
                                                   const std::vector<std::string>& places);

}  // namespace wzfiles
