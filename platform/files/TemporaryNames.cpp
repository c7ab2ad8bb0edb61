#include "platform/files/TemporaryNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "platform/archive/ArchiveIndex.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"

namespace wzfiles {

const char* const kTemporaryNamesFile = "temporary-names";

namespace {

const char kPrefix[] = ".fcl-part-";
// Marks a line for a file rewritten in place; a line for a directory has the device number there.
const char kInPlace[] = "in-place";

std::mutex g_recordLock;
int64_t g_recordedJob = 0;
std::set<std::string> g_recordedDirectories;

std::mutex g_partialLock;
std::atomic<bool> g_anyPartial{false};
std::set<std::pair<dev_t, ino_t>> g_partial;

// The digits of `text` from its start: their count, 0 when there are none.
size_t digitsAt(const char* text) {
    size_t n = 0;
    while (text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    return n;
}

// One line of the record: a directory temporary names were made in, or a file rewritten in place (`inPlace`, with
// the size and modification time it has once whole).
struct RecordLine {
    int64_t jobId = 0;
    bool inPlace = false;
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned long long wholeSize = 0;
    long long wholeMtime = 0;
    std::string dir;  // the path, a file's for a file's line
};

bool parseLine(const std::string& line, RecordLine* out) {
    std::istringstream in(line);
    std::string escaped;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (!(in >> out->jobId)) {
        return false;
    }
    in >> std::ws;
    out->inPlace = in.peek() == kInPlace[0];
    if (out->inPlace) {
        std::string mark;
        if (!(in >> mark) || mark != kInPlace) {
            return false;
        }
    }
    if (!(in >> dev >> ino) || (out->inPlace && !(in >> out->wholeSize >> out->wholeMtime)) || in.get() != '\t' ||
        !std::getline(in, escaped) || !fclarchive::unescapeIndexPath(escaped, out->dir) || out->dir.empty() ||
        out->dir[0] != '/') {
        return false;
    }
    out->dev = static_cast<dev_t>(dev);
    out->ino = static_cast<ino_t>(ino);
    return true;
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
    const int err = wzlog::writeAll(record.get(), line);
    if (err != 0) {
        FCL_ERROR("Error [%d] while writing [%s]: %s", err, path.c_str(), what.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// A file rewritten in place is settled once it is whole or no longer the recorded file; until then a job restores it
// again. True when the line is settled.
bool settleFileRewrittenInPlace(const RecordLine& line, TemporaryNamesCleanup* done) {
    struct stat st;
    if (lstat(line.dir.c_str(), &st) != 0) {
        const bool gone = errno == ENOENT || errno == ENOTDIR;
        if (!gone && done->trouble.empty()) {
            done->trouble = line.dir + ": " + std::strerror(errno);
        }
        return gone;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != line.dev || st.st_ino != line.ino ||
        (static_cast<unsigned long long>(st.st_size) == line.wholeSize && st.st_mtime == line.wholeMtime)) {
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(g_partialLock);
        g_partial.emplace(st.st_dev, st.st_ino);
        g_anyPartial.store(true);
    }
    ++done->partlyWritten;
    return false;
}

// Removes the job's temporary names in the recorded directory: true when the line is settled.
bool cleanDirectory(const RecordLine& line, TemporaryNamesCleanup* done) {
    const int fd = ::open(line.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // Gone, or no directory any more: nothing of the job's can be told there.
        const bool gone = errno == ENOENT || errno == ENOTDIR;
        if (!gone && done->trouble.empty()) {
            done->trouble = line.dir + ": " + std::strerror(errno);
        }
        return gone;
    }
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        UniqueFd drop(fd);
        done->trouble = done->trouble.empty() ? line.dir + ": " + std::strerror(errno) : done->trouble;
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> holder(listing, closedir);
    if (fstat(fd, &st) != 0 || st.st_dev != line.dev || st.st_ino != line.ino) {
        // Another directory stands at the path now: what it holds is not provably the job's.
        return true;
    }
    const bool ourDirectory = writableByUsAlone(st);
    bool settled = true;
    while (const dirent* entry = readdir(listing)) {
        struct stat found;
        if (!isTemporaryNameOf(entry->d_name, line.jobId) ||
            fstatat(fd, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) {
            continue;
        }
        // The job made its files under one name, and as this user (root gives them their owners after): a second
        // name, or another owner where others may make names, could be anyone's.
        if (found.st_nlink != 1 || (!ourDirectory && found.st_uid != geteuid())) {
            ++done->leftAlone;
            continue;
        }
        if (unlinkat(fd, entry->d_name, 0) == 0) {
            ++done->removed;
        } else if (errno != ENOENT) {
            settled = false;
            if (done->trouble.empty()) {
                done->trouble = line.dir + "/" + entry->d_name + ": " + std::strerror(errno);
            }
        }
    }
    return settled;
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

int recordFileRewrittenInPlace(int64_t jobId, const std::string& path, dev_t dev, ino_t ino, uint64_t wholeSize,
                               int64_t wholeMtime) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            return -1;
        }
        absolute = std::string(cwd) + "/" + absolute;
        free(cwd);
    }
    const std::string line = std::to_string(jobId) + "\t" + kInPlace + "\t" +
                             std::to_string(static_cast<unsigned long long>(dev)) + "\t" +
                             std::to_string(static_cast<unsigned long long>(ino)) + "\t" + std::to_string(wholeSize) +
                             "\t" + std::to_string(wholeMtime) + "\t" + fclarchive::escapeIndexPath(absolute) + "\n";
    std::lock_guard<std::mutex> hold(g_recordLock);
    return appendRecordLine(line, "[" + path + "] is not rewritten");
}

bool leftPartlyWritten(dev_t dev, ino_t ino) {
    if (!g_anyPartial.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> hold(g_partialLock);
    return g_partial.count(std::make_pair(dev, ino)) != 0;
}

void forgetPartlyWrittenFiles() {
    std::lock_guard<std::mutex> hold(g_partialLock);
    g_partial.clear();
    g_anyPartial.store(false);
}

void forgetRecordedDirectories() {
    std::lock_guard<std::mutex> hold(g_recordLock);
    g_recordedDirectories.clear();
    g_recordedJob = 0;
}

TemporaryNamesCleanup removeRecordedTemporaryNames(const std::string& resultsDir,
                                                   const std::vector<std::string>& places) {
    TemporaryNamesCleanup done;
    const std::string path = resultsDir + "/" + kTemporaryNamesFile;
    UniqueFd record(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.valid()) {
        if (errno != ENOENT) {
            done.trouble = path + ": " + std::strerror(errno);
        }
        return done;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(record.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            done.trouble = path + ": " + std::strerror(errno);
            return done;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    bool settled = true;
    // A line the job did not finish writing (no newline ends it) names no directory a name was made in.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        RecordLine parsed;
        if (!parseLine(text.substr(at, end - at), &parsed) ||
            std::none_of(places.begin(), places.end(),
                         [&](const std::string& place) { return atOrBeneath(parsed.dir, place); })) {
            continue;
        }
        if (!(parsed.inPlace ? settleFileRewrittenInPlace(parsed, &done) : cleanDirectory(parsed, &done))) {
            settled = false;
        }
    }
    if (settled && unlink(path.c_str()) != 0 && errno != ENOENT && done.trouble.empty()) {
        done.trouble = path + ": " + std::strerror(errno);
    }
    return done;
}

}  // namespace wzfiles
