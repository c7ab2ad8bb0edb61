#include "platform/files/TemporaryNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/archive/ArchiveIndex.h"
#include "platform/files/PathWalk.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"

namespace wzfiles {

const char* const kTemporaryNamesFile = "temporary-names";

namespace {

const char kPrefix[] = ".fcl-part-";

std::mutex g_recordLock;
int64_t g_recordedJob = 0;
std::set<std::string> g_recordedDirectories;

using FileId = std::pair<dev_t, ino_t>;

// The digits of `text` from its start: their count, 0 when there are none.
size_t digitsAt(const char* text) {
    size_t n = 0;
    while (text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    return n;
}

// One line of the record: a directory temporary names were made in, or a file rewritten in place, or its settling.
struct RecordLine {
    int64_t jobId = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;  // the directory's
    bool ofFile = false;
    RewrittenLine file;
};

bool parseLine(const std::string& line, RecordLine* out) {
    if (parseRewrittenLine(line, &out->file)) {
        out->ofFile = true;
        return true;
    }
    std::istringstream in(line);
    std::string escaped;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (!(in >> out->jobId >> dev >> ino) || in.get() != '\t' || !std::getline(in, escaped) ||
        !fclarchive::unescapeIndexPath(escaped, out->path) || out->path.empty() || out->path[0] != '/') {
        return false;
    }
    out->dev = static_cast<dev_t>(dev);
    out->ino = static_cast<ino_t>(ino);
    return true;
}

// The lines of the record `text`, in their order.
std::vector<RecordLine> parseRecord(const std::string& text) {
    std::vector<RecordLine> lines;
    // A line the job did not finish writing (no newline ends it) names nothing.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        RecordLine parsed;
        if (parseLine(text.substr(at, end - at), &parsed)) {
            lines.push_back(std::move(parsed));
        }
    }
    return lines;
}

// `dir` is `place` or lies beneath it, by the names alone (a "." or ".." on the way could lead anywhere).
bool atOrBeneath(const std::string& dir, const std::string& place) {
    for (const char* climb : {"/../", "/./"}) {
        if (dir.find(climb) != std::string::npos) {
            return false;
        }
    }
    if (dir.size() >= 3 && (dir.compare(dir.size() - 3, 3, "/..") == 0 || dir.compare(dir.size() - 2, 2, "/.") == 0)) {
        return false;
    }
    return place == "/" ||
           (dir.compare(0, place.size(), place) == 0 && (dir.size() == place.size() || dir[place.size()] == '/'));
}

// Whether no one but this process's user and root may make a name in the directory `st` describes.
bool writableByUsAlone(const struct stat& st) {
    return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int appendRecordLine(const std::string& line, const std::string& what) {
    const std::string path = wzplatform::resultsDirectory() + "/" + kTemporaryNamesFile;
    UniqueFd record(wzplatform::openFile(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!record.valid()) {
        FCL_ERROR("Error [%d] while opening [%s]: %s", errno, path.c_str(), what.c_str());
        return -1;
    }
    const int err = appendWhole(record.get(), line.data(), line.size());
    if (err != 0) {
        FCL_ERROR("Error [%d] while writing [%s]: %s", err, path.c_str(), what.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// What one look through the records of a run found, each file once.
struct Look {
    std::map<FileId, std::string> leftAlone;
    // The directories of each job looked at already: a line repeated (in one record or several) costs no second look.
    // Each with whether its line was settled.
    std::map<std::tuple<int64_t, dev_t, ino_t, std::string>, bool> cleaned;
};

// Removes the job's temporary names in the recorded directory: true when the line is settled.
bool cleanDirectory(const RecordLine& line, Look* look, TemporaryNamesCleanup* done) {
    // A path past PATH_MAX is opened in pieces, each as the kernel resolves it.
    const int fd = detail::openPath(AT_FDCWD, line.path.c_str(), line.path.size(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                                    0, detail::Walk::kOrdinary);
    struct stat st;
    if (fd < 0) {
        // Gone, or no directory any more: nothing of the job's can be told there.
        const bool gone = errno == ENOENT || errno == ENOTDIR;
        if (!gone && done->trouble.empty()) {
            done->trouble = line.path + ": " + std::strerror(errno);
        }
        return gone;
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        UniqueFd drop(fd);
        done->trouble = done->trouble.empty() ? line.path + ": " + std::strerror(errno) : done->trouble;
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> holder(listing, closedir);
    if (fstat(fd, &st) != 0 || st.st_dev != line.dev || st.st_ino != line.ino) {
        // Another directory stands at the path now: what it holds is not provably the job's.
        return true;
    }
    // Where anyone else may make names, a file under one of the job's names proves nothing: whoever may write there
    // could have made it, or moved another's file in (it keeps its owner, the job's user's too).
    const bool ourDirectory = writableByUsAlone(st);
    bool settled = true;
    while (const dirent* entry = readdir(listing)) {
        struct stat found;
        if (!isTemporaryNameOf(entry->d_name, line.jobId) ||
            fstatat(fd, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) {
            continue;
        }
        // The job made its files under one name: a second one could be anyone's.
        if (!ourDirectory || found.st_nlink != 1) {
            look->leftAlone.emplace(FileId(found.st_dev, found.st_ino), line.path + "/" + entry->d_name);
            continue;
        }
        if (unlinkat(fd, entry->d_name, 0) == 0) {
            ++done->removed;
        } else if (errno != ENOENT) {
            settled = false;
            if (done->trouble.empty()) {
                done->trouble = line.path + "/" + entry->d_name + ": " + std::strerror(errno);
            }
        }
    }
    return settled;
}

// The whole text of the record in `resultsDir`; false when there is none, or when it is not acted on (`done` says
// why).
bool readRecord(const std::string& resultsDir, std::string* text, TemporaryNamesCleanup* done) {
    const std::string path = resultsDir + "/" + kTemporaryNamesFile;
    // Never waited on: a FIFO put at its name is named, not opened for good.
    UniqueFd record(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!record.valid() || fstat(record.get(), &st) != 0) {
        if (errno != ENOENT && done->trouble.empty()) {
            done->trouble = path + ": " + std::strerror(errno);
        }
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        done->notActedOn.push_back(path + " (not a regular file)");
        return false;
    }
    if (!writtenByUsOrRoot(st)) {
        // Its word would have this process remove files: only its own user's or root's is taken.
        done->notActedOn.push_back(path + " (written by user " + std::to_string(st.st_uid) + ")");
        return false;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(record.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (done->trouble.empty()) {
                done->trouble = path + ": " + std::strerror(errno);
            }
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Looks through the record in `resultsDir`, and removes it once every line is settled.
void lookThroughRecord(const std::string& resultsDir, const std::vector<std::string>& places, Look* look,
                       TemporaryNamesCleanup* done) {
    std::string text;
    if (!readRecord(resultsDir, &text, done)) {
        return;
    }
    done->records.push_back(resultsDir);
    bool settled = true;
    for (const RecordLine& line : parseRecord(text)) {
        if (line.ofFile) {
            // An earlier version's line of a file rewritten in place: takeOverOlderMarks takes it, or it stays.
            settled = false;
            continue;
        }
        if (std::none_of(places.begin(), places.end(),
                         [&](const std::string& place) { return atOrBeneath(line.path, place); })) {
            // Where this job puts nothing, a later job that does settles it: the record keeps it.
            settled = false;
            continue;
        }
        const auto key = std::make_tuple(line.jobId, line.dev, line.ino, line.path);
        auto seen = look->cleaned.find(key);
        if (seen == look->cleaned.end()) {
            seen = look->cleaned.emplace(key, cleanDirectory(line, look, done)).first;
        }
        settled = settled && seen->second;
    }
    const std::string path = resultsDir + "/" + kTemporaryNamesFile;
    if (settled && unlink(path.c_str()) != 0 && errno != ENOENT && done->trouble.empty()) {
        done->trouble = path + ": " + std::strerror(errno);
    }
}

}  // namespace

std::string temporaryName(int64_t jobId, uint64_t n) {
    return kPrefix + std::to_string(jobId) + "-" + std::to_string(n);
}

bool isTemporaryNameOf(const char* name, int64_t jobId) {
    const size_t prefix = sizeof kPrefix - 1;
    if (std::strncmp(name, kPrefix, prefix) != 0) {
        return false;
    }
    const std::string job = std::to_string(jobId);
    const char* rest = name + prefix;
    if (std::strncmp(rest, job.c_str(), job.size()) != 0 || rest[job.size()] != '-') {
        return false;
    }
    rest += job.size() + 1;
    const size_t digits = digitsAt(rest);
    return digits != 0 && rest[digits] == '\0';
}

int recordTemporaryNameDirectory(int64_t jobId, int dirfd, const std::string& dir) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    if (jobId != g_recordedJob) {
        g_recordedDirectories.clear();
        g_recordedJob = jobId;
    }
    if (g_recordedDirectories.count(dir) != 0) {
        return 0;
    }
    struct stat st;
    if (fstat(dirfd, &st) != 0) {
        return -1;
    }
    const std::string line = std::to_string(jobId) + "\t" + std::to_string(static_cast<unsigned long long>(st.st_dev)) +
                             "\t" + std::to_string(static_cast<unsigned long long>(st.st_ino)) + "\t" +
                             fclarchive::escapeIndexPath(dir) + "\n";
    if (appendRecordLine(line, "no temporary name is made in [" + dir + "]") != 0) {
        return -1;
    }
    g_recordedDirectories.insert(dir);
    return 0;
}

void forgetRecordedDirectories() {
    std::lock_guard<std::mutex> hold(g_recordLock);
    g_recordedDirectories.clear();
    g_recordedJob = 0;
}

TemporaryNamesCleanup removeRecordedTemporaryNames(const std::vector<std::string>& resultsDirs,
                                                   const std::vector<std::string>& places) {
    TemporaryNamesCleanup done;
    Look look;
    for (const std::string& dir : resultsDirs) {
        if (std::find(done.records.begin(), done.records.end(), dir) == done.records.end()) {
            lookThroughRecord(dir, places, &look, &done);
        }
    }
    done.leftAlone = look.leftAlone.size();
    for (const auto& left : look.leftAlone) {
        done.leftAlonePaths.push_back(left.second);
    }
    return done;
}

}  // namespace wzfiles
