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
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/archive/ArchiveIndex.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"

namespace wzfiles {

const char* const kTemporaryNamesFile = "temporary-names";

namespace {

const char kPrefix[] = ".fcl-part-";
// The marks of a file's lines; a line for a directory has the device number there. "in-place" is the older form of a
// "rewritten" line: the size and modification time the file has once whole, and no birth time.
const char kOlderInPlace[] = "in-place";
const char kRewritten[] = "rewritten";
const char kWhole[] = "whole";

std::mutex g_recordLock;
int64_t g_recordedJob = 0;
std::set<std::string> g_recordedDirectories;

using FileId = std::pair<dev_t, ino_t>;

std::mutex g_partialLock;
std::atomic<bool> g_anyPartial{false};
std::set<FileId> g_partial;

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
    enum class Kind { kDirectory, kOlderInPlace, kRewritten, kWhole };
    int64_t jobId = 0;
    Kind kind = Kind::kDirectory;
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned long long wholeSize = 0;  // kOlderInPlace
    long long wholeMtime = 0;          // kOlderInPlace
    BirthTime born;                    // kRewritten, kWhole
    std::string path;                  // the directory's, or the file's
    bool ofFile() const { return kind != Kind::kDirectory; }
};

std::string birthText(const BirthTime& born) {
    if (!born.known) {
        return "-";
    }
    char text[48];
    snprintf(text, sizeof text, "%lld.%09u", static_cast<long long>(born.seconds), born.nanoseconds);
    return text;
}

bool parseBirth(const std::string& text, BirthTime* born) {
    if (text == "-") {
        *born = BirthTime();
        return true;
    }
    const size_t dot = text.find('.');
    const size_t seconds = digitsAt(text.c_str());
    if (dot == std::string::npos || seconds != dot || seconds == 0 || seconds > 18 ||
        digitsAt(text.c_str() + dot + 1) != text.size() - dot - 1 || text.size() - dot - 1 != 9) {
        return false;
    }
    born->known = true;
    born->seconds = std::strtoll(text.c_str(), nullptr, 10);
    born->nanoseconds = static_cast<uint32_t>(std::strtoul(text.c_str() + dot + 1, nullptr, 10));
    return true;
}

bool parseLine(const std::string& line, RecordLine* out) {
    using Kind = RecordLine::Kind;
    std::istringstream in(line);
    std::string escaped;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (!(in >> out->jobId)) {
        return false;
    }
    in >> std::ws;
    if (in.peek() < '0' || in.peek() > '9') {
        std::string mark;
        in >> mark;
        out->kind = mark == kOlderInPlace ? Kind::kOlderInPlace
                    : mark == kRewritten  ? Kind::kRewritten
                    : mark == kWhole      ? Kind::kWhole
                                          : Kind::kDirectory;
        if (out->kind == Kind::kDirectory) {
            return false;
        }
    }
    std::string birth;
    if (!(in >> dev >> ino) || (out->kind == Kind::kOlderInPlace && !(in >> out->wholeSize >> out->wholeMtime)) ||
        ((out->kind == Kind::kRewritten || out->kind == Kind::kWhole) &&
         !(in >> birth && parseBirth(birth, &out->born))) ||
        in.get() != '\t' || !std::getline(in, escaped) || !fclarchive::unescapeIndexPath(escaped, out->path) ||
        out->path.empty() || out->path[0] != '/') {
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
    const int err = wzlog::writeAll(record.get(), line);
    if (err != 0) {
        FCL_ERROR("Error [%d] while writing [%s]: %s", err, path.c_str(), what.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// What one look through the records of a run found, each file once.
struct Look {
    std::set<FileId> leftAlone;
    std::set<FileId> partial;
};

// A file rewritten in place is settled once no longer the recorded file, or, by a line of the older form, once it has
// the size and time it has whole; until then an earlier job may have left it partly written. True when settled.
bool settleFileRewrittenInPlace(const RecordLine& line, Look* look, TemporaryNamesCleanup* done) {
    struct statx stx;
    if (statx(AT_FDCWD, line.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        const bool gone = errno == ENOENT || errno == ENOTDIR;
        if (!gone && done->trouble.empty()) {
            done->trouble = line.path + ": " + std::strerror(errno);
        }
        return gone;
    }
    const bool bornKnown = (stx.stx_mask & STATX_BTIME) != 0;
    if (!S_ISREG(stx.stx_mode) || makedev(stx.stx_dev_major, stx.stx_dev_minor) != line.dev ||
        stx.stx_ino != line.ino ||
        (line.kind == RecordLine::Kind::kOlderInPlace && stx.stx_size == line.wholeSize &&
         stx.stx_mtime.tv_sec == line.wholeMtime) ||
        (line.born.known && bornKnown &&
         (stx.stx_btime.tv_sec != line.born.seconds || stx.stx_btime.tv_nsec != line.born.nanoseconds))) {
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(g_partialLock);
        g_partial.emplace(line.dev, line.ino);
        g_anyPartial.store(true);
    }
    look->partial.emplace(line.dev, line.ino);
    return false;
}

// Removes the job's temporary names in the recorded directory: true when the line is settled.
bool cleanDirectory(const RecordLine& line, Look* look, TemporaryNamesCleanup* done) {
    const int fd = ::open(line.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
            look->leftAlone.emplace(found.st_dev, found.st_ino);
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

// The whole text of the record in `resultsDir`; false when there is none (`trouble` set when it cannot be read).
bool readRecord(const std::string& resultsDir, std::string* text, std::string* trouble) {
    const std::string path = resultsDir + "/" + kTemporaryNamesFile;
    UniqueFd record(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.valid()) {
        if (errno != ENOENT && trouble->empty()) {
            *trouble = path + ": " + std::strerror(errno);
        }
        return false;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(record.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (trouble->empty()) {
                *trouble = path + ": " + std::strerror(errno);
            }
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Which file lines of `lines` a whole line after them settles (the same device and inode).
std::vector<bool> settledByWholeLines(const std::vector<RecordLine>& lines) {
    std::vector<bool> settled(lines.size(), false);
    std::set<FileId> whole;
    for (size_t i = lines.size(); i-- > 0;) {
        const RecordLine& line = lines[i];
        if (line.kind == RecordLine::Kind::kWhole) {
            whole.emplace(line.dev, line.ino);
            settled[i] = true;
        } else if (line.ofFile()) {
            settled[i] = whole.count(FileId(line.dev, line.ino)) != 0;
        }
    }
    return settled;
}

// Looks through the record in `resultsDir`, and removes it once every line is settled.
void lookThroughRecord(const std::string& resultsDir, const std::vector<std::string>& places, Look* look,
                       TemporaryNamesCleanup* done) {
    std::string text;
    if (!readRecord(resultsDir, &text, &done->trouble)) {
        return;
    }
    done->records.push_back(resultsDir);
    const std::vector<RecordLine> lines = parseRecord(text);
    const std::vector<bool> settledByWhole = settledByWholeLines(lines);
    bool settled = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const RecordLine& line = lines[i];
        if (settledByWhole[i] || std::none_of(places.begin(), places.end(), [&](const std::string& place) {
                return atOrBeneath(line.path, place);
            })) {
            continue;
        }
        if (!(line.ofFile() ? settleFileRewrittenInPlace(line, look, done) : cleanDirectory(line, look, done))) {
            settled = false;
        }
    }
    const std::string path = resultsDir + "/" + kTemporaryNamesFile;
    if (settled && unlink(path.c_str()) != 0 && errno != ENOENT && done->trouble.empty()) {
        done->trouble = path + ": " + std::strerror(errno);
    }
}

std::string fileLine(int64_t jobId, const char* mark, const std::string& absolute, const RewrittenFile& file) {
    return std::to_string(jobId) + "\t" + mark + "\t" + std::to_string(static_cast<unsigned long long>(file.dev)) +
           "\t" + std::to_string(static_cast<unsigned long long>(file.ino)) + "\t" + birthText(file.born) + "\t" +
           fclarchive::escapeIndexPath(absolute) + "\n";
}

// `path` made absolute against the working directory; "" (errno set) when that cannot be told.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        return "";
    }
    std::string absolute = std::string(cwd) + "/" + path;
    free(cwd);
    return absolute;
}

int appendFileLine(int64_t jobId, const char* mark, const std::string& path, const RewrittenFile& file,
                   const std::string& what) {
    const std::string absolute = absolutePath(path);
    if (absolute.empty()) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(g_recordLock);
    return appendRecordLine(fileLine(jobId, mark, absolute, file), what);
}

}  // namespace

const char kKeptPartlyWritten[] =
    "may have been left partly written by an earlier job that rewrote it at its name, and this job's rules keep the "
    "existing file";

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

int openToRewriteInPlace(int64_t jobId, const std::string& path, const ItemCheck& check, RewrittenFile* file) {
    // Opened without truncating it: a file the user may not write is refused here, before anything is recorded.
    UniqueFd fd(openItemFile(path.c_str(), O_WRONLY | O_NOCTTY | O_LARGEFILE, 0600, &check));
    if (!fd.valid()) {
        return -1;
    }
    struct statx stx;
    if (statx(fd.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) {
        return -1;
    }
    file->dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    file->ino = stx.stx_ino;
    file->born = BirthTime();
    if ((stx.stx_mask & STATX_BTIME) != 0) {
        file->born.known = true;
        file->born.seconds = stx.stx_btime.tv_sec;
        file->born.nanoseconds = stx.stx_btime.tv_nsec;
    }
    if (appendFileLine(jobId, kRewritten, path, *file, "[" + path + "] is not rewritten") != 0 ||
        ftruncate(fd.get(), 0) != 0) {
        const int err = errno;
        fd.reset();
        errno = err;
        return -1;
    }
    return fd.release();
}

int recordFileRewrittenWhole(int64_t jobId, const std::string& path, const RewrittenFile& file) {
    return appendFileLine(jobId, kWhole, path, file, "[" + path + "] is whole, but not recorded so");
}

bool leftPartlyWritten(dev_t dev, ino_t ino) {
    if (!g_anyPartial.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> hold(g_partialLock);
    return g_partial.count(FileId(dev, ino)) != 0;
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

std::vector<std::string> filesLeftPartlyRewritten(const std::string& resultsDir, int64_t jobId) {
    std::string text;
    std::string trouble;
    std::vector<std::string> left;
    if (!readRecord(resultsDir, &text, &trouble)) {
        return left;
    }
    const std::vector<RecordLine> lines = parseRecord(text);
    const std::vector<bool> settled = settledByWholeLines(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!settled[i] && lines[i].jobId == jobId && lines[i].kind == RecordLine::Kind::kRewritten &&
            std::find(left.begin(), left.end(), lines[i].path) == left.end()) {
            left.push_back(lines[i].path);
        }
    }
    return left;
}

TemporaryNamesCleanup removeRecordedTemporaryNames(const std::vector<std::string>& resultsDirs,
                                                   const std::vector<std::string>& places) {
    TemporaryNamesCleanup done;
    Look look;
    for (const std::string& dir : resultsDirs) {
        lookThroughRecord(dir, places, &look, &done);
    }
    done.leftAlone = look.leftAlone.size();
    done.partlyWritten = look.partial.size();
    return done;
}

}  // namespace wzfiles
