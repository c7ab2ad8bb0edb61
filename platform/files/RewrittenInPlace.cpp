#include "platform/files/RewrittenInPlace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "platform/archive/ArchiveIndex.h"
#include "platform/files/PathWalk.h"
#include "platform/files/TemporaryNames.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"

namespace wzfiles {

const char* const kRewrittenInPlaceFile = "rewritten-in-place";

const char kKeptPartlyWritten[] =
    "may have been left partly written by an earlier job that rewrote it at its name, and this job's rules keep the "
    "existing file";

const char kRewrittenByAnotherJob[] =
    "is being rewritten at its name by another job, which holds it open: this job leaves it to that one";

namespace {

const char kOlderInPlace[] = "in-place";
const char kRewritten[] = "rewritten";
const char kWhole[] = "whole";

using FileId = std::pair<dev_t, ino_t>;

std::mutex g_lock;  // the settings, the files this process rewrites, the record's appends
std::string g_userDirectory;
bool g_toldWhereMarked = false;

struct OpenedInPlace {
    int64_t jobId;
    FileId id;
    std::string path;
};
std::vector<OpenedInPlace> g_opened;

std::mutex g_partialLock;
std::atomic<bool> g_anyPartial{false};
std::set<FileId> g_partial;

size_t digitsAt(const char* text) {
    size_t n = 0;
    while (text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    return n;
}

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

std::string lineText(int64_t jobId, const char* mark, const std::string& absolute, const RewrittenFile& file) {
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

// statx of the file at `path` (its final link not followed); a path past PATH_MAX is reached in pieces.
int statxOf(const std::string& path, struct statx* stx) {
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (path.size() < PATH_MAX) {
        return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, stx);
    }
    size_t parentLength = 0;
    const char* name = detail::splitLast(path.c_str(), path.size(), &parentLength);
    UniqueFd parent(
        detail::openPath(AT_FDCWD, path.c_str(), parentLength, detail::kDirFlags, 0, detail::Walk::kOrdinary));
    if (!parent.valid()) {
        return -1;
    }
    return statx(parent.get(), name, AT_SYMLINK_NOFOLLOW, mask, stx);
}

std::string errorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The user's record directory, held: made when `make` asks for it and it is missing; refused (-1, `why` set) when
// someone but the user and root may write to it, where anyone could put a record of theirs in the user's place.
int openRecordDirectory(const std::string& dir, bool make, std::string* why) {
    if (make) {
        wzplatform::NewDirectories how;
        how.mode = 0700;
        wzplatform::makeDirectories(dir, how);
    }
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        *why = errno == ENOENT && !make ? "" : errorText(dir, errno);
        return -1;
    }
    if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = dir + ": another user may write to it";
        return -1;
    }
    return fd.release();
}

// The record `name` in `dirfd`, opened with `flags` and locked: still the file at its name once the lock is held (a
// look that rewrote it renamed another over it meanwhile). -1 with errno.
int lockedRecord(int dirfd, const char* name, int flags) {
    for (int tries = 0; tries < 100; ++tries) {
        UniqueFd fd(openat(dirfd, name, flags | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return -1;
        }
        while (flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return -1;
            }
        }
        struct stat held;
        struct stat named;
        if (fstat(fd.get(), &held) == 0 && fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd.release();
        }
    }
    errno = EAGAIN;
    return -1;
}

bool readAll(int fd, std::string* text) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The whole lines of `text` (one a cut left unfinished names nothing).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// Writes `text` as the record `name` in `dirfd`, whole or not at all: a new file renamed over it.
int replaceRecord(int dirfd, const char* name, const std::string& text) {
    const std::string fresh = std::string(name) + ".new-" + std::to_string(getpid());
    UniqueFd fd(openat(dirfd, fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return -1;
    }
    int err = wzlog::writeAll(fd.get(), text);
    if (err == 0 && fsync(fd.get()) != 0) {
        err = errno;
    }
    if (err == 0 && renameat(dirfd, fresh.c_str(), dirfd, name) != 0) {
        err = errno;
    }
    if (err != 0) {
        unlinkat(dirfd, fresh.c_str(), 0);
        errno = err;
        return -1;
    }
    return 0;
}

// Appends `line` to the user's record; false (`why` set) when there is none or it cannot be written.
bool appendToUserRecord(const std::string& dir, const std::string& line, std::string* record, std::string* why) {
    UniqueFd dirfd(openRecordDirectory(dir, true, why));
    if (!dirfd.valid()) {
        return false;
    }
    UniqueFd fd(lockedRecord(dirfd.get(), kRewrittenInPlaceFile, O_WRONLY | O_CREAT | O_APPEND));
    struct stat st;
    const std::string path = dir + "/" + kRewrittenInPlaceFile;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        *why = errorText(path, errno);
        return false;
    }
    if (!writtenByUsOrRoot(st)) {
        *why = path + ": another user's";
        return false;
    }
    const int err = wzlog::writeAll(fd.get(), line);
    if (err != 0) {
        *why = errorText(path, err);
        return false;
    }
    *record = path;
    return true;
}

// Appends `line` to `file`'s record: the user's (`file.record` empty, or naming it), else the results directory's
// record of temporary names. 0, or -1 with errno; `what` says what fails with it.
int appendLine(const std::string& line, RewrittenFile* file, const std::string& what) {
    std::lock_guard<std::mutex> hold(g_lock);
    const std::string fallback = wzplatform::resultsDirectory() + "/" + kTemporaryNamesFile;
    std::string why;
    if (!g_userDirectory.empty() && file->record != fallback) {
        if (appendToUserRecord(g_userDirectory, line, &file->record, &why)) {
            return 0;
        }
        if (!file->record.empty()) {
            FCL_ERROR("Error while writing [%s]: %s", why.c_str(), what.c_str());
            errno = EIO;
            return -1;
        }
    }
    UniqueFd record(wzplatform::openFile(fallback, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const int err = !record.valid() ? errno : wzlog::writeAll(record.get(), line);
    if (err != 0) {
        FCL_ERROR("Error [%d] while writing [%s]: %s", err, fallback.c_str(), what.c_str());
        errno = err;
        return -1;
    }
    if (file->record.empty() && !g_toldWhereMarked) {
        g_toldWhereMarked = true;
        // Said at every level: a later run that names another results directory will not know of these files.
        FCL_ERROR(
            "The files rewritten at their names are marked in %s (the user has no record of them: %s): only a run "
            "naming that results directory will see the marks",
            fallback.c_str(), g_userDirectory.empty() ? "no state directory" : why.c_str());
    }
    file->record = fallback;
    return 0;
}

}  // namespace

void setUserRecordDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_userDirectory = dir;
    g_toldWhereMarked = false;
}

std::string userRecordDirectory() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_userDirectory;
}

bool writtenByUsOrRoot(const struct stat& st) {
    return st.st_uid == geteuid() || st.st_uid == 0;
}

int openToRewriteInPlace(int64_t jobId, const std::string& path, const ItemCheck& check, RewrittenFile* file) {
    // Opened without truncating it: a file the user may not write is refused here, before anything is recorded.
    UniqueFd fd(openItemFile(path.c_str(), O_WRONLY | O_NOCTTY | O_LARGEFILE, 0600, &check));
    if (!fd.valid()) {
        return -1;
    }
    // One job at a time: two writing the same file at once would leave it matching neither backup.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_OFD_SETLK, &whole) != 0) {
        const int err = errno;
        if (err == EAGAIN || err == EACCES) {
            FCL_ERROR("[%s] %s; it is recorded as failed", path.c_str(), kRewrittenByAnotherJob);
        }
        fd.reset();
        errno = err == EACCES ? EAGAIN : err;
        return -1;
    }
    struct statx stx;
    const std::string absolute = absolutePath(path);
    if (absolute.empty() || statx(fd.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) {
        return -1;
    }
    file->dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    file->ino = stx.stx_ino;
    file->born = BirthTime();
    file->record.clear();
    if ((stx.stx_mask & STATX_BTIME) != 0) {
        file->born.known = true;
        file->born.seconds = stx.stx_btime.tv_sec;
        file->born.nanoseconds = stx.stx_btime.tv_nsec;
    }
    if (appendLine(lineText(jobId, kRewritten, absolute, *file), file, "[" + path + "] is not rewritten") != 0 ||
        ftruncate(fd.get(), 0) != 0) {
        const int err = errno;
        fd.reset();
        errno = err;
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_opened.push_back({jobId, FileId(file->dev, file->ino), absolute});
    }
    return fd.release();
}

int recordFileRewrittenWhole(int64_t jobId, const std::string& path, const RewrittenFile& file) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_opened.erase(std::remove_if(g_opened.begin(), g_opened.end(),
                                      [&](const OpenedInPlace& opened) {
                                          return opened.jobId == jobId && opened.id == FileId(file.dev, file.ino);
                                      }),
                       g_opened.end());
    }
    const std::string absolute = absolutePath(path);
    if (absolute.empty()) {
        return -1;
    }
    RewrittenFile same = file;
    return appendLine(lineText(jobId, kWhole, absolute, file), &same, "[" + path + "] is whole, but not recorded so");
}

std::vector<std::string> filesLeftPartlyRewritten(int64_t jobId) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::string> left;
    for (const OpenedInPlace& opened : g_opened) {
        if (opened.jobId == jobId && std::find(left.begin(), left.end(), opened.path) == left.end()) {
            left.push_back(opened.path);
        }
    }
    return left;
}

void forgetFilesRewrittenInPlace() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_opened.clear();
}

bool leftPartlyWritten(dev_t dev, ino_t ino) {
    if (!g_anyPartial.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> hold(g_partialLock);
    return g_partial.count(FileId(dev, ino)) != 0;
}

void markPartlyWritten(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> hold(g_partialLock);
    g_partial.emplace(dev, ino);
    g_anyPartial.store(true);
}

void forgetPartlyWrittenFiles() {
    std::lock_guard<std::mutex> hold(g_partialLock);
    g_partial.clear();
    g_anyPartial.store(false);
}

bool parseRewrittenLine(const std::string& line, RewrittenLine* out) {
    using Kind = RewrittenLine::Kind;
    std::istringstream in(line);
    std::string mark;
    std::string birth;
    std::string escaped;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (!(in >> out->jobId >> mark)) {
        return false;
    }
    if (mark == kOlderInPlace) {
        out->kind = Kind::kOlderInPlace;
    } else if (mark == kRewritten) {
        out->kind = Kind::kRewritten;
    } else if (mark == kWhole) {
        out->kind = Kind::kWhole;
    } else {
        return false;
    }
    if (!(in >> dev >> ino) || (out->kind == Kind::kOlderInPlace && !(in >> out->wholeSize >> out->wholeMtime)) ||
        (out->kind != Kind::kOlderInPlace && !(in >> birth && parseBirth(birth, &out->born))) || in.get() != '\t' ||
        !std::getline(in, escaped) || !fclarchive::unescapeIndexPath(escaped, out->path) || out->path.empty() ||
        out->path[0] != '/') {
        return false;
    }
    out->dev = static_cast<dev_t>(dev);
    out->ino = static_cast<ino_t>(ino);
    return true;
}

std::vector<bool> settledByWholeLines(const std::vector<RewrittenLine>& lines) {
    std::vector<bool> settled(lines.size(), false);
    std::set<FileId> whole;
    for (size_t i = lines.size(); i-- > 0;) {
        const RewrittenLine& line = lines[i];
        if (line.kind == RewrittenLine::Kind::kWhole) {
            whole.emplace(line.dev, line.ino);
            settled[i] = true;
        } else {
            settled[i] = whole.count(FileId(line.dev, line.ino)) != 0;
        }
    }
    return settled;
}

bool settleRecordedFile(const RewrittenLine& line, std::string* trouble) {
    struct statx stx;
    if (statxOf(line.path, &stx) != 0) {
        const bool gone = errno == ENOENT || errno == ENOTDIR;
        if (!gone && trouble->empty()) {
            *trouble = errorText(line.path, errno);
        }
        return gone;
    }
    const bool bornKnown = (stx.stx_mask & STATX_BTIME) != 0;
    if (!S_ISREG(stx.stx_mode) || makedev(stx.stx_dev_major, stx.stx_dev_minor) != line.dev ||
        stx.stx_ino != line.ino ||
        (line.kind == RewrittenLine::Kind::kOlderInPlace && stx.stx_size == line.wholeSize &&
         stx.stx_mtime.tv_sec == line.wholeMtime) ||
        (line.born.known && bornKnown &&
         (stx.stx_btime.tv_sec != line.born.seconds || stx.stx_btime.tv_nsec != line.born.nanoseconds))) {
        return true;
    }
    markPartlyWritten(line.dev, line.ino);
    return false;
}

namespace {

// A record of temporary names in `resultsDir` whose lines of files rewritten in place go to the user's record.
struct HandedOver {
    std::string resultsDir;
    std::string rest;  // its other lines, which stay
};

// Takes the unsettled lines of files rewritten in place out of the record of temporary names in `resultsDir` (into
// `taken`); `rest` gets what stays of the record. False when the record has none to take (or is not acted on).
bool takeLinesOf(const std::string& resultsDir, std::vector<std::string>* taken, HandedOver* record,
                 RewrittenFilesLook* look) {
    const std::string path = resultsDir + "/" + kTemporaryNamesFile;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    std::string text;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !writtenByUsOrRoot(st) || !readAll(fd.get(), &text)) {
        return false;  // the look of temporary names says why
    }
    std::vector<RewrittenLine> files;
    std::vector<std::string> fileTexts;
    record->resultsDir = resultsDir;
    for (const std::string& line : linesOf(text)) {
        RewrittenLine parsed;
        if (parseRewrittenLine(line, &parsed)) {
            files.push_back(std::move(parsed));
            fileTexts.push_back(line);
        } else {
            record->rest += line + "\n";
        }
    }
    if (files.empty()) {
        return false;
    }
    const std::vector<bool> settled = settledByWholeLines(files);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!settled[i]) {
            taken->push_back(fileTexts[i]);
            ++look->handedOver;
        }
    }
    return true;
}

}  // namespace

RewrittenFilesLook lookThroughRewrittenFiles(const std::vector<std::string>& resultsDirs) {
    RewrittenFilesLook look;
    const std::string dir = userRecordDirectory();
    if (dir.empty()) {
        return look;
    }
    std::vector<std::string> texts;
    std::vector<HandedOver> handed;
    for (const std::string& resultsDir : resultsDirs) {
        HandedOver record;
        if (std::none_of(handed.begin(), handed.end(),
                         [&](const HandedOver& other) { return other.resultsDir == resultsDir; }) &&
            takeLinesOf(resultsDir, &texts, &record, &look)) {
            handed.push_back(std::move(record));
        }
    }
    UniqueFd dirfd(openRecordDirectory(dir, !handed.empty(), &look.trouble));
    if (!dirfd.valid()) {
        return look;
    }
    const std::string path = dir + "/" + kRewrittenInPlaceFile;
    UniqueFd fd(lockedRecord(dirfd.get(), kRewrittenInPlaceFile, handed.empty() ? O_RDONLY : O_RDWR | O_CREAT));
    struct stat st;
    std::string text;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !readAll(fd.get(), &text)) {
        if (errno != ENOENT) {
            look.trouble = errorText(path, errno);
        }
        return look;
    }
    if (!writtenByUsOrRoot(st)) {
        look.notActedOn.push_back(path + " (written by user " + std::to_string(st.st_uid) + ")");
        return look;
    }
    look.record = path;
    const size_t takenOver = texts.size();
    for (std::string& line : linesOf(text)) {
        texts.push_back(std::move(line));
    }
    // Each line once (one taken over again after a cut between the two writes below), in their order; a line of no
    // known form is kept as it is: a later version may read it.
    std::string keptText;
    std::vector<std::string> known;
    std::vector<RewrittenLine> lines;
    for (const std::string& line : texts) {
        RewrittenLine parsed;
        if (!parseRewrittenLine(line, &parsed)) {
            keptText += line + "\n";
        } else if (std::find(known.begin(), known.end(), line) == known.end()) {
            known.push_back(line);
            lines.push_back(std::move(parsed));
        }
    }
    const std::vector<bool> settled = settledByWholeLines(lines);
    std::set<FileId> partial;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!settled[i] && !settleRecordedFile(lines[i], &look.trouble)) {
            partial.emplace(lines[i].dev, lines[i].ino);
            keptText += known[i] + "\n";
        }
    }
    look.partlyWritten = partial.size();
    if (takenOver == 0 && keptText == text) {
        return look;
    }
    if (replaceRecord(dirfd.get(), kRewrittenInPlaceFile, keptText) != 0) {
        look.trouble = errorText(path, errno);
        return look;
    }
    // Only now that the user's record holds them do the lines leave the records they came from.
    for (const HandedOver& record : handed) {
        UniqueFd results(::open(record.resultsDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int done = !results.valid()      ? -1
                         : record.rest.empty() ? unlinkat(results.get(), kTemporaryNamesFile, 0)
                                               : replaceRecord(results.get(), kTemporaryNamesFile, record.rest);
        if (done != 0 && look.trouble.empty()) {
            look.trouble = errorText(record.resultsDir + "/" + kTemporaryNamesFile, errno);
        }
    }
    return look;
}

}  // namespace wzfiles
