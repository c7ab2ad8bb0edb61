/*
 * Keeps, reads and searches the record that sits beside each restore job's results. formatRecord
 * writes a JobRecord as "key=value" lines. writeJobRecord puts that text in job.record.new beneath
 * the results directory, syncs it and renames it over job.record. readJobRecord reads a bounded
 * number of bytes, and parseRecord rebuilds the record, rejecting anything malformed or lacking a
 * required field. forEachJobOf walks a base directory's subdirectories and passes each readable
 * record for one media and destination pair to the finders. finishes decides whether one
 * successful job covers an earlier one.
 */
#include "tools/fcl-restore/JobRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "platform/archive/ArchiveIndex.h"
#include "platform/files/Door.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "tools/fcl-restore/BackupIndex.h"
#include "tools/fcl-restore/ResultsKeeper.h"

namespace fclhost {
namespace {

// These names are the text of the "state=" line, and readState maps them back.
const char* stateName(JobState state) {
    switch (state) {
        case JobState::Running:
            return "running";
        case JobState::Failed:
            return "failed";
        case JobState::Stopped:
            return "stopped";
        case JobState::Succeeded:
            return "succeeded";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "running";
}

bool readState(const std::string& text, JobState* state) {
    // Any other text fails, including the empty string that a missing "state" key yields from the
    // map.
    for (JobState candidate : {JobState::Running, JobState::Failed, JobState::Stopped, JobState::Succeeded}) {
        if (text == stateName(candidate)) {
            *state = candidate;
            return true;
        }
    }
    return false;
}

// Decimal digits, at most 19 of them.
bool readNumber(const std::string& text, uint64_t* value) {
    // Capping at 19 digits keeps std::stoull in range: 9999999999999999999 is below 2^64-1, so it
    // cannot throw. A 20-digit value is rejected even where it would fit. Checking the digits
    // first also rules out signs and spaces, which stoull would accept.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::stoull(text);
    return true;
}

// "<device>:<inode>:<born seconds>:<born nanoseconds>"; a record without one (an older one's) leaves it not known.
bool readIdentity(const std::string& text, DirectoryIdentity* id) {
    // An absent "dest id" key reads as "" through the map and gives an unknown identity; this
    // counts as success.
    if (text.empty()) {
        *id = DirectoryIdentity();
        return true;
    }
    // The pointers are filled in order, so "1:2:3:4" sets device 1, inode 2, seconds 3 and
    // nanoseconds 4.
    uint64_t* const fields[] = {&id->device, &id->inode, &id->bornSeconds, &id->bornNanoseconds};
    size_t at = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The fourth field runs to the end, so a fifth part such as "1:2:3:4:5" leaves "4:5" and
        // fails readNumber.
        const size_t end = i == 3 ? text.size() : text.find(':', at);
        if (end == std::string::npos || !readNumber(text.substr(at, end - at), fields[i])) {
            return false;
        }
        at = end + 1;
    }
    // An identity that is present must be known: "0:0:0:0" has inode 0 and is rejected.
    return id->known();
}

bool readFlag(const std::string& text, bool* flag) {
    // Only the exact texts "0" and "1" are accepted; "true" or " 1" fails.
    if (text != "0" && text != "1") {
        return false;
    }
    *flag = text == "1";
    return true;
}

std::string formatRecord(const JobRecord& record) {
    std::string text = "job id=" + std::to_string(record.jobId) + "\n";
    text += "zendrel=" + std::to_string(record.zendrelNumber) + "\n";
    text += "media=" + fclarchive::escapeIndexPath(record.mediaDir) + "\n";
    text += "dest=" + fclarchive::escapeIndexPath(record.destDir) + "\n";
    // The "dest id" and "map digest" lines are left out when there is nothing to say, and
    // parseRecord reads their absence back as unknown and "".
    if (record.destIdentity.known()) {
        const DirectoryIdentity& id = record.destIdentity;
        text += "dest id=" + std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" +
                std::to_string(id.bornSeconds) + ":" + std::to_string(id.bornNanoseconds) + "\n";
    }
    for (const std::string& path : record.paths) {
        text += "path=" + fclarchive::escapeIndexPath(path) + "\n";
    }
    text += "strip=" + std::to_string(record.stripLevel) + "\n";
    text += std::string("overwrite=") + (record.overwrite ? "1" : "0") + "\n";
    text += std::string("no sparse=") + (record.noSparse ? "1" : "0") + "\n";
    text += "map=" + fclarchive::escapeIndexPath(record.mapFile) + "\n";
    if (!record.mapDigest.empty()) {
        text += "map digest=" + record.mapDigest + "\n";
    }
    text += std::string("state=") + stateName(record.state) + "\n";
    return text;
}

// The key is the text before the first '=', so a key never holds '='. Every value is unescaped,
// not only the paths. A repeated key keeps its last value, except "path", which collects every
// line in order. Unknown keys are ignored, and an empty line fails because it has no '='.
bool parseRecord(std::istream& in, JobRecord* record) {
    std::map<std::string, std::string> values;
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        std::string key = line.substr(0, equals);
        std::string value;
        if (!fclarchive::unescapeIndexPath(line.substr(equals + 1), value)) {
            return false;
        }
        if (key == "path") {
            paths.push_back(value);
        } else {
            values[key] = value;
        }
    }
    uint64_t jobId = 0;
    JobRecord parsed;
    // Required: job id, zendrel, strip, both flags, state, and non-empty media and dest. The map
    // and map digest may be absent.
    if (!readNumber(values["job id"], &jobId) || !readNumber(values["zendrel"], &parsed.zendrelNumber) ||
        !readNumber(values["strip"], &parsed.stripLevel) || !readFlag(values["overwrite"], &parsed.overwrite) ||
        !readFlag(values["no sparse"], &parsed.noSparse) || !readState(values["state"], &parsed.state) ||
        !readIdentity(values["dest id"], &parsed.destIdentity) || values["media"].empty() || values["dest"].empty()) {
        return false;
    }
    parsed.jobId = static_cast<int64_t>(jobId);
    parsed.mediaDir = values["media"];
    parsed.destDir = values["dest"];
    parsed.mapFile = values["map"];
    parsed.mapDigest = values["map digest"];
    parsed.paths = paths;
    *record = parsed;
    return true;
}

}  // namespace

std::string jobRecordPath(const std::string& resultsDir) {
    return resultsDir + "/job.record";
}

// The steps run in order: write, fsync, close, then rename. fsync comes before the rename so the
// name never points at unsynced text. Only the first error is kept. On any failure the new copy is
// removed and the old job.record stays as it was.
bool writeJobRecord(const std::string& resultsDir, const JobRecord& record, std::string* why) {
    const std::string path = jobRecordPath(resultsDir);
    const std::string fresh = path + ".new";
    const char* const kFresh = "job.record.new";
    // Beneath the results directory held: the record and its new copy never go through a link, nor into a FIFO.
    const wzfiles::UniqueFd dir(resultsDirectoryDescriptor(resultsDir));
    // A relative name is needed because openBeneath resolves it against the directory descriptor.
    // O_TRUNC empties any .new copy left by an earlier cut write.
    const int fd = dir.valid() ? wzfiles::openBeneath(dir.get(), kFresh, O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
    if (fd < 0) {
        *why = "cannot write " + fresh + ": " + openFailure(errno);
        return false;
    }
    int error = wzlog::writeAll(fd, formatRecord(record));
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && wzfiles::renameBeneath(dir.get(), kFresh, "job.record") != 0) {
        error = errno;
    }
    if (error != 0) {
        wzfiles::removeBeneath(dir.get(), kFresh);
        *why = "cannot write " + path + ": " + strerror(error);
        return false;
    }
    return true;
}

bool readJobRecord(const std::string& resultsDir, JobRecord* record, std::string* why) {
    const std::string path = jobRecordPath(resultsDir);
    // A record is a few hundred bytes; one far larger is no record. Opened under the door's rules: a FIFO put at its
    // name holds no host.
    constexpr size_t kMostBytes = 1 << 20;
    // In the branch that fails, errno holds whatever the failing open, fstat or read left.
    const wzfiles::UniqueFd fd(openResultsFile(path, O_RDONLY));
    struct stat st;
    std::string text;
    ssize_t got = -1;
    if (fd.valid() && fstat(fd.get(), &st) == 0) {
        // The buffer is one byte larger than min(size, 1 MiB), so an oversized or growing file
        // reads more than kMostBytes and is rejected below. A 2 MiB file fills 1 MiB+1 bytes. An
        // empty file reads 0 bytes and fails parsing for lack of fields.
        text.resize(std::min<size_t>(static_cast<size_t>(st.st_size), kMostBytes) + 1);
        got = wzfiles::readFully(fd.get(), &text[0], text.size());
    }
    if (got < 0) {
        // What stands there instead of a record is named; a missing record needs no more words.
        const int error = errno;
        *why = "no job to resume in " + resultsDir + ": " + path + " cannot be read" +
               (error == ENOENT ? std::string() : ": " + openFailure(error));
        return false;
    }
    text.resize(static_cast<size_t>(got));
    std::istringstream in(text);
    if (text.size() > kMostBytes || !parseRecord(in, record)) {
        *why = "no job to resume in " + resultsDir + ": " + path + " is not a whole job record";
        return false;
    }
    return true;
}

namespace {

// Calls `each` with every results directory under `base` whose record names a job restoring `mediaDir` into
// `destDir`, and the record.
template <typename Each>
void forEachJobOf(const std::string& base, const std::string& mediaDir, const std::string& destDir, Each each) {
    // A base directory that is missing or cannot be opened simply yields no jobs.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(base.c_str()), closedir);
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        std::string candidate = base + "/" + name;
        struct stat st;
        JobRecord record;
        std::string ignored;
        // lstat keeps a symbolic link under base from leading to a directory elsewhere. A record
        // that cannot be read is skipped, and its reason is dropped. readdir gives no order, so
        // callers compare jobId.
        if (name != "." && name != ".." && lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            readJobRecord(candidate, &record, &ignored) && record.mediaDir == mediaDir && record.destDir == destDir) {
            each(candidate, record);
        }
    }
}

}  // namespace

std::string findLastJob(const std::string& base, const std::string& mediaDir, const std::string& destDir) {
    std::string found;
    int64_t latest = 0;
    forEachJobOf(base, mediaDir, destDir, [&](const std::string& dir, const JobRecord& record) {
        // The first match is taken whatever its id, and a larger id replaces it afterwards; ties
        // keep the one seen first. For ids 5, 9 and 7 the result is the directory of 9.
        if (found.empty() || record.jobId > latest) {
            found = dir;
            latest = record.jobId;
        }
    });
    return found;
}

std::vector<UnfinishedJob> findUnfinishedJobs(const std::string& base, const std::string& mediaDir,
                                              const std::string& destDir) {
    std::vector<UnfinishedJob> found;
    forEachJobOf(base, mediaDir, destDir, [&](const std::string& dir, const JobRecord& record) {
        // A Running record counts only when no host holds its directory. Failed and Succeeded
        // records are never listed.
        if (record.state == JobState::Stopped || (record.state == JobState::Running && !resultsDirectoryHeld(dir))) {
            found.push_back({dir, record});
        }
    });
    return found;
}

std::vector<std::string> findFailedJobs(const std::string& base, const std::string& mediaDir,
                                        const std::string& destDir) {
    std::vector<std::string> found;
    forEachJobOf(base, mediaDir, destDir, [&](const std::string& dir, const JobRecord& record) {
        if (record.state == JobState::Failed) {
            found.push_back(dir);
        }
    });
    return found;
}

bool finishedSince(const std::string& base, const JobRecord& earlier) {
    bool found = false;
    forEachJobOf(base, earlier.mediaDir, earlier.destDir, [&](const std::string&, const JobRecord& record) {
        // Once found is true, the || skips the rest. The earlier job's own record has an equal
        // jobId, so it never counts as finishing itself.
        found =
            found || (record.state == JobState::Succeeded && record.jobId > earlier.jobId && finishes(record, earlier));
    });
    return found;
}

DirectoryIdentity directoryIdentity(const std::string& path) {
    DirectoryIdentity id;
    struct statx st;
    // Flags 0 make statx follow symbolic links. Without an inode the identity stays unknown.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0 || (st.stx_mask & STATX_INO) == 0) {
        return id;
    }
    id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.inode = st.stx_ino;
    // Where the file system reports no birth time, both birth fields stay 0, and the identity
    // rests on the device and inode alone.
    if ((st.stx_mask & STATX_BTIME) != 0) {
        id.bornSeconds = static_cast<uint64_t>(st.stx_btime.tv_sec);
        id.bornNanoseconds = st.stx_btime.tv_nsec;
    }
    return id;
}

// A job with an unknown destination identity finishes nothing, so records without "dest id" never
// count. An earlier job without a digest accepts any digest. A job without paths covers any
// earlier job. A job with paths covers only an earlier one that has paths, each of which selects
// judges as chosen. overwrite, noSparse and zendrelNumber are not compared.
bool finishes(const JobRecord& job, const JobRecord& earlier) {
    return job.mediaDir == earlier.mediaDir && job.destDir == earlier.destDir && job.stripLevel == earlier.stripLevel &&
           job.destIdentity.known() && job.destIdentity == earlier.destIdentity && job.mapFile == earlier.mapFile &&
           // A mapping file edited since places the items elsewhere: the earlier job's are not this job's.
           (earlier.mapDigest.empty() || job.mapDigest == earlier.mapDigest) &&
           (job.paths.empty() ||
            (!earlier.paths.empty() && std::all_of(earlier.paths.begin(), earlier.paths.end(),
                                                   [&](const std::string& p) { return selects(job.paths, p); })));
}

}  // namespace fclhost
