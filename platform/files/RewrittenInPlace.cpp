#include "platform/files/RewrittenInPlace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "platform/archive/ArchiveIndex.h"
#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/PathWalk.h"
#include "platform/files/TemporaryNames.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"

namespace wzfiles {

const char kRewriteMark[] = "user.fcl-restore.rewriting";

const char* const kRewrittenInPlaceFile = "rewritten-in-place";

const char kKeptPartlyWritten[] =
    "may have been left partly written by an earlier job that rewrote it at its name, and this job's rules keep the "
    "existing file";

const char kRewrittenByAnotherJob[] =
    "is being rewritten at its name by another job, which holds it open: this job leaves it to that one";

const char kLockedByAnotherProcess[] =
    "is not rewritten at its name: another process holds a lock on it, and this job leaves it as it is";

const char kMarkRefused[] =
    "is not rewritten at its name: it cannot carry the mark that tells a later run it may be partly written, and it "
    "stays as it was";

namespace {

const char kOlderInPlace[] = "in-place";
const char kRewritten[] = "rewritten";
const char kWhole[] = "whole";

using FileId = std::pair<dev_t, ino_t>;

// The files this process opened to rewrite and never made whole, by job and file: the order of their first open, and
// the path the job's end names.
std::mutex g_lock;
uint64_t g_opens = 0;
std::map<std::pair<int64_t, FileId>, std::pair<uint64_t, std::string>> g_opened;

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

std::string markOf(int64_t jobId) {
    return "job " + std::to_string(jobId);
}

// Sets the mark naming `value` on the open file `fd`. A test may have it refused with a given errno.
int setMark(int fd, const std::string& value) {
#ifdef FCL_TEST_SWITCHES
    if (const char* refused = std::getenv("FCL_TEST_MARK_REFUSED")) {
        errno = std::atoi(refused);
        return -1;
    }
#endif
    return fsetxattr(fd, kRewriteMark, value.data(), value.size(), 0);
}

bool noMarkThere(int err) {
    return err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP;
}

}  // namespace

int takeRewriteMarkOff(int fd) {
    if (fremovexattr(fd, kRewriteMark) == 0 || noMarkThere(errno)) {
        return 0;
    }
    struct stat st;
    if (errno != EACCES || fstat(fd, &st) != 0 || (st.st_mode & S_IWUSR) != 0 || st.st_uid != geteuid()) {
        return -1;
    }
    const mode_t mode = st.st_mode & 07777;
    if (fchmod(fd, mode | S_IWUSR) != 0) {
        return -1;
    }
    const int removed = fremovexattr(fd, kRewriteMark) == 0 || noMarkThere(errno) ? 0 : errno;
    if (fchmod(fd, mode) != 0) {
        return -1;
    }
    errno = removed;
    return removed == 0 ? 0 : -1;
}

namespace {

// Whether the lock that refused ours on `fd` is a restore job's: the whole file locked for writing by an open file
// description (as openToRewriteInPlace locks), on a file that carries the mark.
bool heldByRestoreJob(int fd) {
    struct flock held = {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &held) == 0 && held.l_type == F_WRLCK && held.l_pid == -1 && held.l_start == 0 &&
           held.l_len == 0 && fgetxattr(fd, kRewriteMark, nullptr, 0) >= 0;
}

void forgetOpened(int64_t jobId, const RewrittenFile& file) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_opened.erase({jobId, FileId(file.dev, file.ino)});
}

}  // namespace

int openToRewriteInPlace(int64_t jobId, const std::string& path, const ItemCheck& check, RewrittenFile* file) {
    // Opened without truncating it: a file the user may not write is refused here, before anything is marked.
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
            FCL_ERROR("[%s] %s; it is recorded as failed", path.c_str(),
                      heldByRestoreJob(fd.get()) ? kRewrittenByAnotherJob : kLockedByAnotherProcess);
        }
        fd.reset();
        errno = err == EACCES ? EAGAIN : err;
        return -1;
    }
    struct stat st;
    const std::string absolute = absolutePath(path);
    UniqueFd held(absolute.empty() || fstat(fd.get(), &st) != 0 ? -1 : fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!held.valid()) {
        return -1;
    }
    // Marked before anything of it goes: from here until its close makes it whole, a cut leaves it marked. The mark an
    // earlier job left (or may have: one this process may not read) stays should the truncation fail: the file is
    // still what that job left.
    char earlier[64];
    const ssize_t earlierLength = fgetxattr(fd.get(), kRewriteMark, earlier, sizeof earlier);
    const bool markedBefore = earlierLength >= 0 || errno != ENODATA;
    if (setMark(fd.get(), markOf(jobId)) != 0) {
        const int err = errno;
        FCL_ERROR("[%s] %s (%s); it is recorded as failed", path.c_str(), kMarkRefused, std::strerror(err));
        errno = err;
        return -1;
    }
    if (ftruncate(fd.get(), 0) != 0) {
        const int err = errno;
        if (!markedBefore) {
            takeRewriteMarkOff(fd.get());
        } else if (earlierLength >= 0) {
            fsetxattr(fd.get(), kRewriteMark, earlier, static_cast<size_t>(earlierLength), 0);
        }
        errno = err;
        return -1;
    }
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    file->path = absolute;
    file->held = std::move(held);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_opened.emplace(std::make_pair(jobId, FileId(st.st_dev, st.st_ino)), std::make_pair(++g_opens, absolute));
    }
    return fd.release();
}

int finishRewrittenFile(int64_t jobId, RewrittenFile* file) {
    const int removed = file->held.valid() ? takeRewriteMarkOff(file->held.get()) : 0;
    const int err = errno;
    file->held.reset();
    if (removed != 0) {
        errno = err;
        return -1;
    }
    forgetOpened(jobId, *file);
    return 0;
}

void leaveRewrittenFile(RewrittenFile* file) {
    file->held.reset();
}

std::vector<std::string> filesLeftPartlyRewritten(int64_t jobId) {
    std::vector<std::pair<uint64_t, std::string>> opened;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        const auto from = g_opened.lower_bound({jobId, FileId(0, 0)});
        for (auto it = from; it != g_opened.end() && it->first.first == jobId; ++it) {
            opened.push_back(it->second);
        }
    }
    std::sort(opened.begin(), opened.end());
    std::vector<std::string> left;
    std::set<std::string> named;
    for (auto& one : opened) {
        if (named.insert(one.second).second) {
            left.push_back(std::move(one.second));
        }
    }
    return left;
}

void forgetFilesRewrittenInPlace() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_opened.clear();
}

bool markedPartlyWritten(const char* path, const struct stat& st) {
    return leftPartlyWritten(st.st_dev, st.st_ino) || lgetxattr_utf(path, kRewriteMark, nullptr, 0) >= 0;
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

bool writtenByUsOrRoot(const struct stat& st) {
    return st.st_uid == geteuid() || st.st_uid == 0;
}

bool parseRewrittenLine(const std::string& line, RewrittenLine* out) {
    using Kind = RewrittenLine::Kind;
    *out = RewrittenLine();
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

namespace {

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

// A record of an earlier version, held open and locked while it is taken over.
struct OlderRecord {
    std::string path;
    bool userRecord = false;  // the user's goes once read; a results directory's keeps its other lines
    UniqueFd dir;
    const char* name = nullptr;
    UniqueFd fd;
    std::string text;
    std::vector<std::pair<size_t, size_t>> lines;  // where each whole line of `text` begins, and its length
    std::vector<bool> ofFile;                      // which of them name a file rewritten in place
};

// Opens and reads the record `name` in `dirPath`: false when there is none, or it is not acted on (`done` says why).
bool readOlderRecord(const std::string& dirPath, const char* name, bool userRecord, OlderRecord* record,
                     OlderMarksTakeover* done) {
    record->path = dirPath + "/" + name;
    record->name = name;
    record->userRecord = userRecord;
    record->dir.reset(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!record->dir.valid() || fstat(record->dir.get(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR && done->trouble.empty()) {
            done->trouble = errorText(dirPath, errno);
        }
        return false;
    }
    if (userRecord && (!writtenByUsOrRoot(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        // Anyone who may write there could have put a record in the user's place.
        if (fstatat(record->dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            done->notActedOn.push_back(record->path + " (its directory another user may write to)");
        }
        return false;
    }
    // Never waited on, never through a link: a FIFO or anything but a regular file at its name is named and left.
    record->fd.reset(openBeneath(record->dir.get(), name, O_RDONLY));
    if (!record->fd.valid() || fstat(record->fd.get(), &st) != 0) {
        if (errno == ENXIO || errno == ELOOP || errno == EISDIR) {
            done->notActedOn.push_back(record->path + " (not a regular file)");
        } else if (errno != ENOENT && done->trouble.empty()) {
            done->trouble = errorText(record->path, errno);
        }
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        done->notActedOn.push_back(record->path + " (not a regular file)");
        return false;
    }
    if (!writtenByUsOrRoot(st)) {
        done->notActedOn.push_back(record->path + " (written by user " + std::to_string(st.st_uid) + ")");
        return false;
    }
    // A run of an earlier version may still append to it: taken over between its appends, or left for a later run.
    if (flock(record->fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (done->trouble.empty()) {
            done->trouble = errorText(record->path, errno);
        }
        return false;
    }
    std::string& text = record->text;
    text.assign(static_cast<size_t>(st.st_size), '\0');
    const ssize_t got = readFully(record->fd.get(), &text[0], text.size());
    if (got < 0) {
        if (done->trouble.empty()) {
            done->trouble = errorText(record->path, errno);
        }
        return false;
    }
    text.resize(static_cast<size_t>(got));
    // A line a cut left unfinished names nothing.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        record->lines.emplace_back(at, end - at);
    }
    record->ofFile.assign(record->lines.size(), false);
    return true;
}

// What became of a file an earlier version's line names.
enum class Carried { kSettled, kMarked, kRefused };

// Puts the mark on the file `line` names when it is still the recorded file and not whole by the line's own account.
Carried carryMark(const RewrittenLine& line, std::string* why) {
    struct statx stx;
    if (statxOf(line.path, &stx) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Carried::kSettled;
        }
        *why = std::strerror(errno);
        return Carried::kRefused;
    }
    const bool bornKnown = (stx.stx_mask & STATX_BTIME) != 0;
    if (!S_ISREG(stx.stx_mode) || makedev(stx.stx_dev_major, stx.stx_dev_minor) != line.dev ||
        stx.stx_ino != line.ino ||
        (line.kind == RewrittenLine::Kind::kOlderInPlace && stx.stx_size == line.wholeSize &&
         stx.stx_mtime.tv_sec == line.wholeMtime) ||
        (line.born.known && bornKnown &&
         (stx.stx_btime.tv_sec != line.born.seconds || stx.stx_btime.tv_nsec != line.born.nanoseconds))) {
        return Carried::kSettled;
    }
    // Through the file calls: never blocking, never through a link or the file's other names.
    UniqueFd fd(open_utf(line.path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.valid() && fstat(fd.get(), &st) == 0 && (st.st_dev != line.dev || st.st_ino != line.ino)) {
        return Carried::kSettled;
    }
    if (!fd.valid() || setMark(fd.get(), markOf(line.jobId)) != 0) {
        // This run's rules still take it for marked; later runs are not told again.
        *why = std::strerror(errno);
        markPartlyWritten(line.dev, line.ino);
        return Carried::kRefused;
    }
    return Carried::kMarked;
}

// Writes the record's other lines as the record, whole or not at all (a new file renamed over it), or removes it when
// none are left.
int rewriteOlderRecord(const OlderRecord& record) {
    std::string text;
    for (size_t i = 0; i < record.lines.size() && !record.userRecord; ++i) {
        if (!record.ofFile[i]) {
            text.append(record.text, record.lines[i].first, record.lines[i].second).push_back('\n');
        }
    }
    if (text.empty()) {
        return removeBeneath(record.dir.get(), record.name);
    }
    const std::string fresh = std::string(record.name) + ".new-" + std::to_string(getpid());
    UniqueFd fd(openBeneath(record.dir.get(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!fd.valid()) {
        return -1;
    }
    int err = writeFully(fd.get(), text.data(), text.size()) == text.size() ? 0 : errno;
    if (err == 0 && fsync(fd.get()) != 0) {
        err = errno;
    }
    if (err == 0 && renameBeneath(record.dir.get(), fresh.c_str(), record.name) != 0) {
        err = errno;
    }
    if (err != 0) {
        removeBeneath(record.dir.get(), fresh.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace

OlderMarksTakeover takeOverOlderMarks(const std::string& userRecordDir, const std::vector<std::string>& resultsDirs) {
    OlderMarksTakeover done;
    std::vector<OlderRecord> records;
    std::set<std::string> seen;
    auto read = [&](const std::string& dir, const char* name, bool userRecord) {
        OlderRecord record;
        if (seen.insert(dir + "/" + name).second && readOlderRecord(dir, name, userRecord, &record, &done)) {
            records.push_back(std::move(record));
        }
    };
    // Oldest first: the records of results directories were written where the user had none, or before the user's.
    for (const std::string& dir : resultsDirs) {
        read(dir, kTemporaryNamesFile, false);
    }
    if (!userRecordDir.empty()) {
        read(userRecordDir, kRewrittenInPlaceFile, true);
    }
    // The newest line of a file decides: a whole line settles every line before it for the same device and inode.
    std::set<FileId> settled;
    std::set<FileId> looked;
    std::set<std::string> unmarked;
    RewrittenLine line;
    for (size_t r = records.size(); r-- > 0;) {
        OlderRecord& record = records[r];
        for (size_t i = record.lines.size(); i-- > 0;) {
            if (!parseRewrittenLine(record.text.substr(record.lines[i].first, record.lines[i].second), &line)) {
                continue;
            }
            record.ofFile[i] = true;
            const FileId id(line.dev, line.ino);
            if (line.kind == RewrittenLine::Kind::kWhole) {
                settled.insert(id);
                continue;
            }
            if (settled.count(id) != 0 || !looked.insert(id).second) {
                continue;
            }
            std::string why;
            switch (carryMark(line, &why)) {
                case Carried::kSettled:
                    break;
                case Carried::kMarked:
                    ++done.marked;
                    break;
                case Carried::kRefused:
                    if (unmarked.insert(line.path).second) {
                        done.unmarked.push_back(line.path + ": " + why);
                    }
                    break;
            }
        }
    }
    for (const OlderRecord& record : records) {
        const bool taken = std::find(record.ofFile.begin(), record.ofFile.end(), true) != record.ofFile.end();
        if ((record.userRecord || taken) && rewriteOlderRecord(record) != 0 && done.trouble.empty()) {
            done.trouble = errorText(record.path, errno);
        }
    }
    return done;
}

}  // namespace wzfiles
