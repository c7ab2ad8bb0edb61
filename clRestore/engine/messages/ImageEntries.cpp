/*
 * Keeps, for each job (keyed by its FclRestore's address), a record of each file the image restore
 * made: the entry's identity and path, the byte ranges its pieces covered, and whether it is
 * settled; it also keeps the job's staging directory descriptor and start time. Pieces go through
 * coverPiece, restoredWhole compares that coverage with the made file's size, and noteRestored and
 * noteSettled mark progress. dateFailedFile and dateUnsettledFiles reopen a name, compare what
 * stands there with the noted identity, and set its times to zero. HeldEntry opens an entry and
 * reads its identity so that later attribute changes go through the descriptor. Records live until
 * forgetRestored erases the job's address, and all of this state is guarded by g_entriesLock; the
 * media guard uses g_guardLock.
 */
#include "clRestore/engine/messages/ImageEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/support/PathSafety.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/files/DestinationGate.h"
#include "platform/files/FileCalls.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"

namespace image {
namespace {

// What the job restored for one file: the entry its first piece made and where, the ranges its pieces covered, and
// whether it is settled (whole with its attributes, or recorded).
struct FileRecord {
    // Set only by noteRestored; a record made by coverPiece or noteSettled alone holds coverage
    // but no entry, and noted() reports nothing for it.
    bool made = false;
    // Set by noteSettled, dateFailedFile and dateUnsettledFiles; it keeps dateUnsettledFiles from
    // dating a file a second time.
    bool settled = false;
    EntryIdentity entry;
    std::string path;
    Coverage coverage;
};

// A process runs one job at a time, or a few: the files of each, by its address.
std::mutex g_entriesLock;
// Inner maps and records are made on demand by operator[] in coverPiece, noteRestored and
// noteSettled, and are only erased by forgetRestored.
std::map<const FclRestore*, std::map<uint64_t, FileRecord>> g_entries;

// The staging directory each job holds, and its start, by its address.
std::map<const FclRestore*, wzfiles::UniqueFd> g_staging;
// Guarded by g_entriesLock, like g_staging.
std::map<const FclRestore*, struct timespec> g_starts;

// The media directory guardMedia guarded, "" when none.
std::mutex g_guardLock;
// Holds only a guard guardMedia itself set, so releaseMedia does not clear a guard that another
// holder set.
std::string g_guardedHere;

// What tells the entry `fd` holds from another that took its inode number since (a file system gives a freed number
// to the next file made, at once): the file system's handle of it, which holds the inode's generation, or, where the
// file system gives none, its birth time; "" when neither is known.
std::string incarnationOf(int fd) {
    // The buffer is sized for the header plus the largest handle and aligned for file_handle;
    // handle_bytes tells the call how much room there is, and the call writes back the real
    // length.
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    // An empty path with AT_EMPTY_PATH names fd itself. The key is the handle type, then the raw
    // handle bytes.
    if (name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) == 0) {
        return std::to_string(handle->handle_type) + ":" +
               std::string(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
    }
    // Taken when no handle is given. stx_mask is checked because statx can succeed without filling
    // in the birth time.
    struct statx birth {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME) != 0) {
        return "born:" + std::to_string(birth.stx_btime.tv_sec) + "." + std::to_string(birth.stx_btime.tv_nsec);
    }
    // With no incarnation, two identities differ only by device, inode and type.
    return std::string();
}

// Copies the noted entry out under the lock. Returns false when the job has no records, the file
// has none, or its record was never made.
bool noted(const FclRestore& job, uint64_t frn, EntryIdentity& out) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    const auto entries = g_entries.find(&job);
    if (entries == g_entries.end()) {
        return false;
    }
    const auto entry = entries->second.find(frn);
    if (entry == entries->second.end() || !entry->second.made) {
        return false;
    }
    out = entry->second.entry;
    return true;
}

// For example, bytes(1) gives "1 byte" and bytes(4096) gives "4096 bytes".
std::string bytes(uint64_t n) {
    return std::to_string(static_cast<unsigned long long>(n)) + (n == 1 ? " byte" : " bytes");
}

}  // namespace

bool EntryIdentity::read(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && read(fd, st);
}

bool EntryIdentity::read(int fd, const struct stat& st) {
    dev = st.st_dev;
    ino = st.st_ino;
    type = st.st_mode & S_IFMT;
    incarnation = incarnationOf(fd);
    // Always true; incarnationOf failing only leaves the incarnation empty.
    return true;
}

// Examples: in place, "etc/hosts" gives "/etc/hosts". Out of place, with root "/srv/r" and
// destination "out/", the name "out/etc/hosts" gives "/srv/r/etc/hosts", while "outer/x" is
// returned unchanged.
std::string itemPath(FclRestore& job, const char* name) {
    const std::string text = name != nullptr ? name : "";
    FsRestoreObjectsFactory* factory = job._factory;
    // A job with no factory is treated as in place.
    if (factory == nullptr || (factory->getOptions() & FSR_OPT_OUT_OF_PLACE) == 0) {
        // Image names carry no leading '/'.
        return "/" + text;
    }
    if (!text.empty() && text[0] == '/') {
        return text;
    }
    // A relative destination: the translated name begins with it, as the job was given it.
    const std::string root = wzfiles::destinationRoot();
    std::string dest = factory->getDestDir() != nullptr ? factory->getDestDir() : "";
    // Falls back to the name as given when there is no gate root or no destination, when the
    // destination is absolute, or when it cannot be normalised.
    if (root.empty() || dest.empty() || dest[0] == '/' || !normaliseItemPath(dest)) {
        return text;
    }
    while (!dest.empty() && dest.back() == '/') {
        dest.pop_back();
    }
    // Empty only when normalisation left nothing but slashes, so the name goes directly beneath
    // the root.
    if (dest.empty()) {
        return root + "/" + text;
    }
    // The destination must match as whole components: "out" matches "out" or "out/…", never
    // "outer".
    if (text.compare(0, dest.size(), dest) != 0 || (text.size() > dest.size() && text[dest.size()] != '/')) {
        return text;
    }
    return root + text.substr(dest.size());
}

void guardMedia(FclRestore&) {
    const std::string media = FsRestoreArchive::mediaDirectory();
    // Checked outside the lock. This returns when the directory is already guarded, by the factory
    // or by an earlier call, and leaves g_guardedHere as it was.
    if (media.empty() || wzfiles::guardedMediaDirectory() == media) {
        return;
    }
    std::lock_guard<std::mutex> hold(g_guardLock);
    if (wzfiles::guardMediaDirectory(media) == 0) {
        g_guardedHere = media;
    } else {
        FCL_ERROR("The media directory [%s] cannot be guarded: error %d", media.c_str(), errno);
    }
}

void releaseMedia(FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_guardLock);
    // A job's restore-object factory guards the same directory, and lets go of it itself.
    if (!g_guardedHere.empty() && dynamic_cast<FsRestoreUnixObjectsFactory*>(job._factory) == nullptr &&
        wzfiles::guardedMediaDirectory() == g_guardedHere) {
        wzfiles::clearMediaGuard();
    }
    g_guardedHere.clear();
}

int HeldEntry::open(const std::string& path, bool directory) {
    if (hold_.holdWhatStands(path.c_str(), directory) != 0) {
        return -1;
    }
    if (!identity_.read(hold_.descriptor(), hold_.entry())) {
        const int err = errno;
        hold_.release();
        errno = err;
        return -1;
    }
    return 0;
}

int HeldEntry::openMade(const std::string& path, mode_t type, bool throughLink) {
    // A final link is followed only for a directory that is kept as the user's link.
    const bool follow = type == S_IFDIR && throughLink;
    // A directory's name as translated ends in '/', which would follow a final link.
    std::string name = path;
    // For example, "a/b/" becomes "a/b", so a link named "b" is held as itself. A lone "/" is
    // kept.
    while (!follow && name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    if (open(name, follow) != 0) {
        return -1;
    }
    const struct stat& st = status();
    // A fresh non-directory has one name, so a count above one means something else stands at the
    // name now. A directory's link count says nothing about this, so it is not checked.
    if ((st.st_mode & S_IFMT) == type && (type == S_IFDIR || st.st_nlink == 1)) {
        return 0;
    }
    hold_.release();
    FCL_ERROR(
        "[%s] another entry stands at its name now (mode %o, %lu names), not the one the job made: it is left as "
        "it is",
        path.c_str(), static_cast<unsigned>(st.st_mode), static_cast<unsigned long>(st.st_nlink));
    // Set after the log call so that logging cannot change it.
    errno = EEXIST;
    return -1;
}

std::string HeldEntry::procName() const {
    // Path calls made through this name act on the held entry itself and never look up its name
    // again.
    return "/proc/self/fd/" + std::to_string(hold_.descriptor());
}

int HeldEntry::setTimes(time_t atime, time_t mtime) const {
    // Whole seconds only; the nanoseconds are zero.
    const timespec times[2] = {{atime, 0}, {mtime, 0}};
    return hold_.setTimes(times);
}

int HeldEntry::replaceLabel(const std::string& label) const {
    // XATTR_REPLACE fails where the entry has no label yet, rather than making one.
    return setxattr(procName().c_str(), "security.selinux", label.data(), label.size(), XATTR_REPLACE);
}

// Worked example for size 10: add(0,4) gives {0:4}, and add(6,4) gives {0:4, 6:10}. Then add(4,2)
// finds 6 as the next start, and the range before it ends at 4, not past 4, so there is no
// overlap. The new range 4:6 is joined to 0:4 and then to 6:10, giving {0:10} with 10 bytes
// covered.
bool Coverage::add(uint64_t offset, uint64_t length, uint64_t size, std::string& why) {
    if (sized_ && size != size_) {
        why = "a piece gives it " + bytes(size) + ", an earlier one " + bytes(size_);
        return false;
    }
    // length > size - offset cannot overflow, where offset + length could.
    if (offset > size || length > size - offset) {
        why = "a piece of " + bytes(length) + " at " + std::to_string(offset) + " runs past its " + bytes(size);
        return false;
    }
    // A zero-length piece still fixes the size, so an empty file is whole after one such piece (0
    // of 0 covered).
    sized_ = true;
    size_ = size;
    if (length == 0) {
        return true;
    }
    const uint64_t end = offset + length;
    auto next = ranges_.upper_bound(offset);
    // Steps back when the range before offset runs past it, so that range is the one tested.
    if (next != ranges_.begin() && std::prev(next)->second > offset) {
        next = std::prev(next);
    }
    if (next != ranges_.end() && next->first < end) {
        why = "a piece of " + bytes(length) + " at " + std::to_string(offset) + " overlaps the bytes " +
              std::to_string(next->first) + " to " + std::to_string(next->second) + " an earlier piece covered";
        return false;
    }
    auto added = ranges_.emplace(offset, end).first;
    if (added != ranges_.begin() && std::prev(added)->second == offset) {
        added = std::prev(added);
        added->second = end;
        ranges_.erase(offset);
    }
    const auto after = std::next(added);
    if (after != ranges_.end() && after->first == added->second) {
        added->second = after->second;
        ranges_.erase(after);
    }
    // Overlaps and overruns are refused, so covered_ can reach size_ only when there are no gaps.
    covered_ += length;
    return true;
}

bool Coverage::whole(uint64_t& size, std::string& why) const {
    size = size_;
    if (!sized_) {
        why = "no piece of it came";
        return false;
    }
    if (covered_ != size_) {
        why = "its pieces cover " + bytes(covered_) + " of its " + bytes(size_);
        return false;
    }
    return true;
}

bool coverPiece(const FclRestore& job, uint64_t frn, uint64_t offset, uint64_t length, uint64_t size,
                std::string& why) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    return g_entries[&job][frn].coverage.add(offset, length, size, why);
}

bool restoredWhole(const FclRestore& job, uint64_t frn, const struct stat& st, uint64_t& size, std::string& why) {
    // A file with no record leaves a default Coverage, whose whole() reports that no piece came.
    Coverage coverage;
    {
        std::lock_guard<std::mutex> hold(g_entriesLock);
        const auto entries = g_entries.find(&job);
        if (entries != g_entries.end() && entries->second.count(frn) != 0) {
            coverage = entries->second.at(frn).coverage;
        }
    }
    if (!coverage.whole(size, why)) {
        return false;
    }
    // Coverage alone is not enough: the file on disk must also hold exactly that many bytes.
    if (static_cast<uint64_t>(st.st_size) != size) {
        why = "it holds " + bytes(static_cast<uint64_t>(st.st_size)) + " where its pieces give " + bytes(size);
        return false;
    }
    return true;
}

namespace {

// Dates the regular file `restored` at `path` 1970-01-01, when that very file stands there still; `state` says why
// ("failed", "was left unfinished").
void dateLeftFile(const EntryIdentity& restored, const std::string& path, const char* state) {
    if (restored.type != S_IFREG) {
        return;
    }
    HeldEntry held;
    // Opened without following a final link; it returns quietly when the identity no longer
    // matches.
    if (held.open(path, false) != 0 || !(held.identity() == restored)) {
        return;
    }
    if (held.setTimes(0, 0) != 0) {
        const int err = errno;
        FCL_ERROR("[%s] %s, and its times cannot be set to 1970-01-01: error %d (%s)", path.c_str(), state, err,
                  strerror(err));
        return;
    }
    FCL_LOG(1, "[%s] %s: dated 1970-01-01, so that no later run keeps it as newer than the backup's", path.c_str(),
            state);
}

}  // namespace

void dateFailedFile(const FclRestore& job, uint64_t frn, const std::string& path) {
    EntryIdentity restored;
    if (!noted(job, frn, restored)) {
        return;
    }
    // Settled before dating, so dateUnsettledFiles will not date this file again.
    noteSettled(job, frn);
    dateLeftFile(restored, path, "failed");
}

void noteRestored(const FclRestore& job, uint64_t frn, const EntryIdentity& identity, const std::string& path) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    FileRecord& record = g_entries[&job][frn];
    record.made = true;
    record.entry = identity;
    record.path = path;
}

void noteSettled(const FclRestore& job, uint64_t frn) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    g_entries[&job][frn].settled = true;
}

void dateUnsettledFiles(const FclRestore& job) {
    std::vector<std::pair<EntryIdentity, std::string>> left;
    {
        std::lock_guard<std::mutex> hold(g_entriesLock);
        const auto entries = g_entries.find(&job);
        if (entries == g_entries.end()) {
            return;
        }
        for (auto& file : entries->second) {
            FileRecord& record = file.second;
            // Files are picked and marked settled under the lock, then dated after it is released,
            // so opening and logging run unlocked.
            if (record.made && !record.settled && record.entry.type == S_IFREG) {
                record.settled = true;
                left.emplace_back(record.entry, record.path);
            }
        }
    }
    for (const auto& file : left) {
        dateLeftFile(file.first, file.second, "was left unfinished");
    }
}

bool restoredEntry(const FclRestore& job, uint64_t frn, EntryIdentity& out) {
    return noted(job, frn, out);
}

void forgetRestored(const FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    // Drops the job's files, staging descriptor and start together.
    g_entries.erase(&job);
    g_staging.erase(&job);
    g_starts.erase(&job);
}

void noteStart(const FclRestore& job, const struct timespec& start) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    g_starts[&job] = start;
}

struct timespec startOf(const FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    const auto noted = g_starts.find(&job);
    if (noted != g_starts.end()) {
        return noted->second;
    }
    // With no noted start, falls back to whole seconds.
    return timespec{static_cast<time_t>(job._restoreStartTime), 0};
}

int stagingDirectory(const FclRestore& job, const std::string& path) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    // Made on first use. The open is retried on each call until it succeeds, and O_NOFOLLOW with
    // O_DIRECTORY refuses a link at the path.
    wzfiles::UniqueFd& held = g_staging[&job];
    if (!held.valid()) {
        held.reset(open_utf(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return held.get();
}

void releaseStagingDirectory(const FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    g_staging.erase(&job);
}

Held holdRestored(FclRestore& job, uint64_t frn, const std::string& path, HeldEntry& held) {
    EntryIdentity restored;
    if (!noted(job, frn, restored)) {
        return Held::kNotRestored;
    }
    if (held.open(path, restored.type == S_IFDIR) != 0) {
        const int err = errno;
        // The hold refuses an entry at or in the media itself, with its line.
        if (err != EPERM || wzfiles::guardedMediaDirectory().empty()) {
            FCL_ERROR("[%s] the entry the job restored cannot be reached: error %d (%s)", path.c_str(), err,
                      strerror(err));
        }
        // Restored after logging, for the caller.
        errno = err;
        return Held::kRefused;
    }
    if (!(held.identity() == restored)) {
        refuseAnotherEntry(path);
        return Held::kRefused;
    }
    return Held::kHeld;
}

void refuseAnotherEntry(const std::string& path) {
    FCL_ERROR("[%s] another entry stands at its name now, not the one the job restored: it is left as it is",
              path.c_str());
    // Set after the log call so that the caller sees EEXIST.
    errno = EEXIST;
}

}  // namespace image
