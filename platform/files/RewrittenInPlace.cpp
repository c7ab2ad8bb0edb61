#include "platform/files/RewrittenInPlace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
#include <new>
#include <set>
#include <sstream>
#include <utility>

#include "platform/archive/ArchiveIndex.h"
#include "platform/files/Door.h"
#include "platform/files/EntryHold.h"
#include "platform/files/FileCalls.h"
#include "platform/files/PathWalk.h"
#include "platform/files/TemporaryNames.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "platform/support/KillPoint.h"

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

const char kOtherNames[] = "has other names (";
const char kOtherNamesEnd[] = "), which a rewrite at its name would change too: it is left as it was";

void logOtherNames(const std::string& path, nlink_t nlink) {
    FCL_ERROR("[%s] %s%lu%s; it is recorded as failed", path.c_str(), kOtherNames, static_cast<unsigned long>(nlink),
              kOtherNamesEnd);
}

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

// Reads the mark back from `fd`. A test may have it unreadable with a given errno.
ssize_t readBackMark(int fd, char* value, size_t size) {
#ifdef FCL_TEST_SWITCHES
    if (const char* unreadable = std::getenv("FCL_TEST_MARK_UNREADABLE")) {
        errno = std::atoi(unreadable);
        return -1;
    }
#endif
    return fgetxattr(fd, kRewriteMark, value, size);
}

bool noMarkThere(int err) {
    return err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP;
}

// Whether a look for the mark that returned `rc` (errno set) may have found it: any answer but "none" and "not kept
// here" may, a look the user may not make included.
bool mayBeMarked(ssize_t rc) {
    return rc >= 0 || !noMarkThere(errno);
}

int removeMark(int fd) {
    return fremovexattr(fd, kRewriteMark) == 0 || noMarkThere(errno) ? 0 : -1;
}

// Takes the mark off `fd` and then puts `mode` on it, in a process of its own where one can be made: a kill of the
// job between the two would leave the file unmarked and as open as it had to be for the first (vfork: the job waits,
// and a kill of the job does not end it). 0, or -1 with errno.
int removeMarkThenSetMode(int fd, mode_t mode) {
    volatile int failure = ECHILD;
    const pid_t pid = vfork();
    if (pid == 0) {
        int err = 0;
        if (removeMark(fd) != 0 || fchmod(fd, mode) != 0) {
            err = errno;
        }
        failure = err;
        _exit(0);
    }
    if (pid < 0) {
        failure = removeMark(fd) != 0 || fchmod(fd, mode) != 0 ? errno : 0;
    } else {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return 0;
}

// Puts `mode` on the whole file `fd` and takes its mark off, in the order that never leaves it unmarked with a mode
// wider than `mode`: where the owner may write under `mode` (or root runs), the mode first; otherwise the owner is let
// write while the file is still marked, and the mark goes with the mode put back (removeMarkThenSetMode). A file of
// another user keeps the mode it has: only its owner may change it.
int settleMarkAndMode(int fd, mode_t mode) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    const mode_t now = st.st_mode & 07777;
    const bool owner = st.st_uid == geteuid();
    if (geteuid() == 0 || !owner || (mode & S_IWUSR) != 0) {
        if (owner && now != mode && fchmod(fd, mode) != 0) {
            return -1;
        }
        wzfault::killPoint(wzfault::KillSite::kClose);
        return removeMark(fd);
    }
    if ((now & S_IWUSR) == 0 && fchmod(fd, now | S_IWUSR) != 0) {
        return -1;
    }
    wzfault::killPoint(wzfault::KillSite::kClose);
    return removeMarkThenSetMode(fd, mode);
}

}  // namespace

int takeRewriteMarkOff(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    if (fgetxattr(fd, kRewriteMark, nullptr, 0) < 0 && noMarkThere(errno)) {
        return 0;
    }
    return settleMarkAndMode(fd, st.st_mode & 07777);
}

void keepOwnerWriting(int fd) {
    struct stat st;
    const mode_t both = S_IRUSR | S_IWUSR;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & both) != both) {
        fchmod(fd, (st.st_mode & 07777) | both);
    }
}

namespace {

// Whether the lock that refused ours on `fd` is a restore job's: the whole file locked for writing by an open file
// description (as openToRewriteInPlace locks), on a file that may carry the mark.
bool heldByRestoreJob(int fd) {
    struct flock held = {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &held) == 0 && held.l_type == F_WRLCK && held.l_pid == -1 && held.l_start == 0 &&
           held.l_len == 0 && mayBeMarked(fgetxattr(fd, kRewriteMark, nullptr, 0));
}

// Whether another job rewrites the regular file at `path` that a look found (`st`) now: it holds the lock
// openToRewriteInPlace takes. The file is opened to look (never through a link, never blocking, nothing written), for
// reading or, where the user may not read it, for writing.
bool beingRewritten(const char* path, const struct stat& st) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(open_utf(path, O_RDONLY | flags));
    if (!fd.valid() && errno == EACCES) {
        fd.reset(open_utf(path, O_WRONLY | flags));
    }
    struct stat now;
    return fd.valid() && fstat(fd.get(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
           heldByRestoreJob(fd.get());
}

// Where the user's own file that `check` found at `path` may be marked and its mode denies its owner reading or
// writing: lifts the owner's read and write (through `hold`, the very file), and gives the mode it had. False when
// it is not such a file, or the lift failed.
bool liftOwnersAccess(const std::string& path, const ItemCheck& check, EntryHold* hold, mode_t* had) {
    if (!check.existed || geteuid() == 0) {
        return false;
    }
    struct stat look = {};
    look.st_dev = check.dev;
    look.st_ino = check.ino;
    look.st_mode = S_IFREG;
    if (hold->hold(path.c_str(), look) != 0) {
        return false;
    }
    const struct stat& st = hold->entry();
    const mode_t both = S_IRUSR | S_IWUSR;
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", hold->descriptor());
    if (st.st_uid != geteuid() || st.st_nlink != 1 || (st.st_mode & both) == both ||
        !mayBeMarked(getxattr(proc, kRewriteMark, nullptr, 0))) {
        return false;
    }
    *had = st.st_mode & 07777;
    return hold->changeMode(*had | both) == 0;
}

void forgetOpened(int64_t jobId, const RewrittenFile& file) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_opened.erase({jobId, FileId(file.dev, file.ino)});
}

}  // namespace

int openToRewriteInPlace(int64_t jobId, const std::string& path, const ItemCheck& check, RewrittenFile* file) {
    // Opened without truncating it: a file the user may not write is refused here, before anything is marked. The
    // user's own that may be marked is opened with its owner's access lifted, and its mode is put back if it is not
    // rewritten after all.
    UniqueFd fd(openItemFile(path.c_str(), O_WRONLY | O_NOCTTY | O_LARGEFILE, 0600, &check));
    EntryHold lifted;
    mode_t had = 0;             // the mode a lift at the open changed
    bool liftedAtOpen = false;  // only then is `had` the file's own mode, to be put back
    if (!fd.valid() && errno == EACCES) {
        liftedAtOpen = liftOwnersAccess(path, check, &lifted, &had);
        if (liftedAtOpen) {
            fd.reset(openItemFile(path.c_str(), O_WRONLY | O_NOCTTY | O_LARGEFILE, 0600, &check));
        } else {
            // The refusal stands, with its own cause, whatever the look for a mark met.
            errno = EACCES;
        }
    }
    const auto refuse = [&](int err) {
        if (liftedAtOpen) {
            lifted.changeMode(had);
        }
        errno = err;
        return -1;
    };
    if (!fd.valid()) {
        const int err = errno;
        struct stat st;
        if (err == EEXIST && lstat_utf(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            logOtherNames(path, st.st_nlink);
        }
        return refuse(err);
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
        return refuse(err == EACCES ? EAGAIN : err);
    }
    struct stat st;
    const std::string absolute = absolutePath(path);
    UniqueFd held(absolute.empty() || fstat(fd.get(), &st) != 0 ? -1 : fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!held.valid()) {
        return refuse(errno);
    }
    // The mark an earlier job left; the user's own file whose attributes its owner may not read is let read.
    char earlier[64];
    ssize_t earlierLength = fgetxattr(fd.get(), kRewriteMark, earlier, sizeof earlier);
    int earlierError = earlierLength < 0 ? errno : 0;
    bool liftedHere = false;
    if (earlierError == EACCES && !liftedAtOpen && st.st_uid == geteuid() &&
        fchmod(fd.get(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0) {
        liftedHere = true;
        earlierLength = fgetxattr(fd.get(), kRewriteMark, earlier, sizeof earlier);
        earlierError = earlierLength < 0 ? errno : 0;
    }
    const auto refuseMark = [&](int err, const char* when) {
        FCL_ERROR("[%s] %s (%s%s); it is recorded as failed", path.c_str(), kMarkRefused, std::strerror(err), when);
        if (liftedHere) {
            fchmod(fd.get(), st.st_mode & 07777);
        }
        return refuse(err);
    };
    // A mark this job could not read back would tell no later run of this user anything: the file is not truncated.
    if (earlierLength < 0 && !noMarkThere(earlierError)) {
        return refuseMark(earlierError, ": the mark could not be read");
    }
    // Marked before anything of it goes: from here until its close makes it whole, a cut leaves it marked. The mark an
    // earlier job left stays should the file not be truncated: the file is still what that job left.
    const auto putEarlierBack = [&] {
        if (earlierLength < 0) {
            removeMark(fd.get());
        } else {
            fsetxattr(fd.get(), kRewriteMark, earlier, static_cast<size_t>(earlierLength), 0);
        }
    };
    const std::string value = markOf(jobId);
    if (setMark(fd.get(), value) != 0) {
        return refuseMark(errno, "");
    }
    char back[64];
    const ssize_t backLength = readBackMark(fd.get(), back, sizeof back);
    if (backLength != static_cast<ssize_t>(value.size()) || value.compare(0, value.size(), back, value.size()) != 0) {
        const int err = backLength < 0 ? errno : EIO;
        putEarlierBack();
        return refuseMark(err, ": the mark could not be read back");
    }
    if (ftruncate(fd.get(), 0) != 0) {
        const int err = errno;
        putEarlierBack();
        return refuse(err);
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

int finishRewrittenFile(int64_t jobId, RewrittenFile* file, mode_t mode) {
    const int removed = file->held.valid() ? settleMarkAndMode(file->held.get(), mode) : 0;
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

MarkFound lookForMark(const char* path, const struct stat& st, int* error) {
    if (leftPartlyWritten(st.st_dev, st.st_ino)) {
        return MarkFound::kMarked;
    }
    const ssize_t rc = lgetxattr_utf(path, kRewriteMark, nullptr, 0);
    const int err = rc >= 0 ? 0 : errno;
    if (!mayBeMarked(rc)) {
        return MarkFound::kNone;
    }
    // Another job may be rewriting it now: that is what it is told, not that an earlier job left it so.
    if (beingRewritten(path, st)) {
        return MarkFound::kBeingRewritten;
    }
    if (error != nullptr) {
        *error = err;
    }
    return err == 0 ? MarkFound::kMarked : MarkFound::kMaybe;
}

bool markedPartlyWritten(const char* path, const struct stat& st) {
    return lookForMark(path, st) != MarkFound::kNone;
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
    uid_t writer = 0;                              // who wrote it: only that user's files take its marks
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
    // No record of files rewritten in place grows so: whatever it is, it is not read into memory.
    if (static_cast<unsigned long long>(st.st_size) > kOlderRecordLimit) {
        done->notActedOn.push_back(record->path + " (" + std::to_string(st.st_size) + " bytes, past the " +
                                   std::to_string(kOlderRecordLimit >> 20) +
                                   " MiB a record of files rewritten in place is read to)");
        return false;
    }
    record->writer = st.st_uid;
    // A run of an earlier version may still append to it: taken over between its appends, or left for a later run.
    if (flock(record->fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (done->trouble.empty()) {
            done->trouble = errorText(record->path, errno);
        }
        return false;
    }
    std::string& text = record->text;
    try {
        // One byte more than it held: one that grew since is not taken whole.
        text.assign(static_cast<size_t>(st.st_size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        if (done->trouble.empty()) {
            done->trouble = errorText(record->path, ENOMEM);
        }
        return false;
    }
    const ssize_t got = readFully(record->fd.get(), &text[0], text.size());
    if (got < 0) {
        if (done->trouble.empty()) {
            done->trouble = errorText(record->path, errno);
        }
        return false;
    }
    if (static_cast<size_t>(got) > static_cast<size_t>(st.st_size)) {
        if (done->trouble.empty()) {
            done->trouble = record->path + ": it grows while it is read";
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
enum class Carried { kSettled, kMarked, kRefused, kOthers };

// What stands at a line's path now, looked at once per path.
struct FileNow {
    int error = 0;  // the look's errno; 0 when it found something
    struct statx stx = {};
};

// Whether the line's path still names the file the line recorded (the same device and inode, and birth time where
// both give one), or cannot be looked at: a line whose file is gone, or whose path names another file now, tells
// nothing of the file that may have its inode number since.
bool namesItsFile(const RewrittenLine& line, const FileNow& now) {
    if (now.error != 0) {
        return now.error != ENOENT && now.error != ENOTDIR;
    }
    const struct statx& stx = now.stx;
    const bool bornKnown = (stx.stx_mask & STATX_BTIME) != 0;
    return S_ISREG(stx.stx_mode) && makedev(stx.stx_dev_major, stx.stx_dev_minor) == line.dev &&
           stx.stx_ino == line.ino &&
           !(line.born.known && bornKnown &&
             (stx.stx_btime.tv_sec != line.born.seconds || stx.stx_btime.tv_nsec != line.born.nanoseconds));
}

// Puts the mark on the file `line` names (namesItsFile) when it is not whole by the line's own account and `writer`,
// who wrote the record, owns it.
Carried carryMark(const RewrittenLine& line, const FileNow& now, uid_t writer, std::string* why) {
    if (now.error != 0) {
        *why = std::strerror(now.error);
        return Carried::kRefused;
    }
    if (line.kind == RewrittenLine::Kind::kOlderInPlace && now.stx.stx_size == line.wholeSize &&
        now.stx.stx_mtime.tv_sec == line.wholeMtime) {
        return Carried::kSettled;
    }
    // A record says what its writer's jobs did: never anything of another user's file.
    if (now.stx.stx_uid != writer) {
        return Carried::kOthers;
    }
    // Through the file calls: never blocking, never through a link or the file's other names.
    UniqueFd fd(open_utf(line.path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.valid() && fstat(fd.get(), &st) == 0 &&
        (st.st_dev != line.dev || st.st_ino != line.ino || st.st_uid != writer)) {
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
    // The newest line of a file decides: a whole line settles every line before it for the same file. Each line is
    // judged by its own file first: one whose file is gone or replaced decides nothing for the file that may carry
    // its numbers now.
    std::set<FileId> settled;
    std::set<FileId> looked;
    std::set<std::string> named;
    std::map<std::string, FileNow> looks;
    RewrittenLine line;
    for (size_t r = records.size(); r-- > 0;) {
        OlderRecord& record = records[r];
        for (size_t i = record.lines.size(); i-- > 0;) {
            if (!parseRewrittenLine(record.text.substr(record.lines[i].first, record.lines[i].second), &line)) {
                continue;
            }
            record.ofFile[i] = true;
            auto found = looks.find(line.path);
            if (found == looks.end()) {
                FileNow now;
                now.error = statxOf(line.path, &now.stx) == 0 ? 0 : errno;
                found = looks.emplace(line.path, now).first;
            }
            if (!namesItsFile(line, found->second)) {
                continue;
            }
            const FileId id(line.dev, line.ino);
            if (line.kind == RewrittenLine::Kind::kWhole) {
                settled.insert(id);
                continue;
            }
            if (settled.count(id) != 0 || !looked.insert(id).second) {
                continue;
            }
            std::string why;
            switch (carryMark(line, found->second, record.writer, &why)) {
                case Carried::kSettled:
                    break;
                case Carried::kMarked:
                    ++done.marked;
                    break;
                case Carried::kRefused:
                    if (named.insert(line.path).second) {
                        done.unmarked.push_back({line.path, why});
                    }
                    break;
                case Carried::kOthers:
                    if (named.insert(line.path).second) {
                        done.othersFiles.push_back(line.path);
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
