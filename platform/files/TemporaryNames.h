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
// Earlier versions also kept there the lines of users' files a job rewrote at their names: takeOverOlderMarks
// (RewrittenInPlace.h) takes them over, and until it did, the record stays for them.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/RewrittenInPlace.h"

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

// What removeRecordedTemporaryNames did, counted in files: one that several lines or records name counts once.
struct TemporaryNamesCleanup {
    size_t removed = 0;    // files removed: the job's own
    size_t leftAlone = 0;  // files named as the job's temporary names that are not provably its own, left as they are
    std::vector<std::string> records;         // the results directories whose record was read
    std::vector<std::string> leftAlonePaths;  // the files left alone, each once
    std::vector<std::string> notActedOn;      // records another user wrote (each with whose it is), or not files
    std::string trouble;  // the first thing that kept a recorded name from being removed; "" when none did
};

// Removes, for each directory the records in `resultsDirs` hold that lies at or under one of `places` (absolute,
// resolved: where the job's items land, its destination and its mapping's destinations), the job's temporary names
// found there: regular files named as that job's temporary names, in the directory at the recorded path when it is
// still the recorded one (the same device and inode), reached as the kernel resolves the path. Such a file is the job's
// own when no one but this process's user and root may make a name in the directory and it has one name; in a
// directory someone else may write to, anyone could have put a file there or moved one in (whoever owns it), so each
// is left, and counted. A record that neither this process's user nor root wrote is not acted on. Directories whose
// path passes PATH_MAX are reached in pieces.
//
// A line naming a path elsewhere is passed over: no job of this host made anything there. A record goes once each of
// its lines is settled (passed over, the directory gone or another, its names removed or left); otherwise it stays
// whole for a later run. A record is opened without blocking; one that is not a regular file is named and left.
TemporaryNamesCleanup removeRecordedTemporaryNames(const std::vector<std::string>& resultsDirs,
                                                   const std::vector<std::string>& places);

}  // namespace wzfiles
