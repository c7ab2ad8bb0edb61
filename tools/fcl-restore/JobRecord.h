#pragma once
// What the host keeps beside a job's results so that --restart can resume the job when it was cut: the job's
// identity, where it restores from and to, its options and how far it came. One "key=value" line each, written whole
// (a new file renamed over the old) so that a cut never leaves half a record.
#include <cstdint>
#include <string>
#include <vector>

namespace fclhost {

enum class JobState {
    Running,    // started and not ended: cut, when no host runs it any more
    Failed,     // ended without restoring everything it asked for
    Stopped,    // stopped by an interrupt before its end
    Succeeded,  // ended with every item it asked for restored
};

// What tells a directory from another made at the same path: a destination removed and made again is another, though
// its file system may give it the inode number the old one had (then the time it was made differs).
struct DirectoryIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;  // 0: not known
    uint64_t bornSeconds = 0;
    uint64_t bornNanoseconds = 0;  // the birth time, where the file system keeps one; else 0 with the seconds
    bool known() const { return inode != 0; }
    bool operator==(const DirectoryIdentity& other) const {
        return device == other.device && inode == other.inode && bornSeconds == other.bornSeconds &&
               bornNanoseconds == other.bornNanoseconds;
    }
};
// The identity of the directory at `path` (its links followed); not known when it cannot be looked at.
DirectoryIdentity directoryIdentity(const std::string& path);

struct JobRecord {
    int64_t jobId = 0;  // from the clock when the job first started: a later job has a larger one
    uint64_t zendrelNumber = 0;
    std::string mediaDir;
    std::string destDir;
    DirectoryIdentity destIdentity;  // the destination directory the job restored into; not known in older records
    std::vector<std::string> paths;
    uint64_t stripLevel = 0;
    bool overwrite = false;
    bool noSparse = false;
    std::string mapFile;
    // What the mapping file held when the job started (mappingDigest); "" without one, and in older records.
    std::string mapDigest;
    JobState state = JobState::Running;
};

// `<resultsDir>/job.record`.
std::string jobRecordPath(const std::string& resultsDir);
bool writeJobRecord(const std::string& resultsDir, const JobRecord& record, std::string* why);
// False with a reason when the file is missing or is not a whole record.
bool readJobRecord(const std::string& resultsDir, JobRecord* record, std::string* why);

// The results directory under `base` (the default results directories' parent) of the job restoring `mediaDir`
// into `destDir` that started last, whatever its state; "" when there is none.
std::string findLastJob(const std::string& base, const std::string& mediaDir, const std::string& destDir);
// A results directory of a job that was cut or stopped before its end, with its record.
struct UnfinishedJob {
    std::string resultsDir;
    JobRecord record;
    // Cut: its record says it runs (and no host holds it); else it was stopped.
    bool cut() const { return record.state == JobState::Running; }
};
// The results directories under `base` of the jobs restoring `mediaDir` into `destDir` that were cut or stopped before
// their end: their record says they were stopped, or that they run and no host holds them. Each record is read once.
std::vector<UnfinishedJob> findUnfinishedJobs(const std::string& base, const std::string& mediaDir,
                                              const std::string& destDir);
// The results directories under `base` of the jobs restoring `mediaDir` into `destDir` that ended without restoring
// everything they asked for: a file such a job rewrote in place may be left partly written, as its record says.
std::vector<std::string> findFailedJobs(const std::string& base, const std::string& mediaDir,
                                        const std::string& destDir);
// Whether a job recorded under `base` that started after `earlier` and restored everything it asked for restored all
// that `earlier` asked for: `earlier` was finished since, by a run whose results lie elsewhere.
bool finishedSince(const std::string& base, const JobRecord& earlier);
// Whether `job`, once it restored everything it asked for, restored all that `earlier` asked for: the same backup,
// destination (the same directory, not only its path), strip level and mapping file, and paths that select all of
// the earlier job's (or none).
bool finishes(const JobRecord& job, const JobRecord& earlier);

}  // namespace fclhost
