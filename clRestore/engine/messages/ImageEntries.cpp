#include "clRestore/engine/messages/ImageEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/MediaRefusal.h"
#include "clRestore/support/PathSafety.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/files/DestinationGate.h"
#include "platform/files/FileCalls.h"
#include "platform/files/MediaGuard.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"

namespace image {
namespace {

// A process runs one job at a time, or a few: the entries of each, by its address.
std::mutex g_entriesLock;
std::map<const FclRestore*, std::map<uint64_t, EntryIdentity>> g_entries;

// The media directory guardMedia guarded, "" when none.
std::mutex g_guardLock;
std::string g_guardedHere;

// What tells the entry `fd` holds from another that took its inode number since (a file system gives a freed number
// to the next file made, at once): the file system's handle of it, which holds the inode's generation, or, where the
// file system gives none, its birth time; "" when neither is known.
std::string incarnationOf(int fd) {
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) == 0) {
        return std::to_string(handle->handle_type) + ":" +
               std::string(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
    }
    struct statx birth {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME) != 0) {
        return "born:" + std::to_string(birth.stx_btime.tv_sec) + "." + std::to_string(birth.stx_btime.tv_nsec);
    }
    return std::string();
}

bool noted(const FclRestore& job, uint64_t frn, EntryIdentity& out) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    const auto entries = g_entries.find(&job);
    if (entries == g_entries.end()) {
        return false;
    }
    const auto entry = entries->second.find(frn);
    if (entry == entries->second.end()) {
        return false;
    }
    out = entry->second;
    return true;
}

}  // namespace

bool EntryIdentity::read(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    dev = st.st_dev;
    ino = st.st_ino;
    type = st.st_mode & S_IFMT;
    incarnation = incarnationOf(fd);
    return true;
}

std::string itemPath(FclRestore& job, const char* name) {
    const std::string text = name != nullptr ? name : "";
    FsRestoreObjectsFactory* factory = job._factory;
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
    if (root.empty() || dest.empty() || dest[0] == '/' || !normaliseItemPath(dest)) {
        return text;
    }
    while (!dest.empty() && dest.back() == '/') {
        dest.pop_back();
    }
    if (dest.empty()) {
        return root + "/" + text;
    }
    if (text.compare(0, dest.size(), dest) != 0 || (text.size() > dest.size() && text[dest.size()] != '/')) {
        return text;
    }
    return root + text.substr(dest.size());
}

void guardMedia(FclRestore&) {
    const std::string media = FsRestoreArchive::mediaDirectory();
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
    const int flags = O_PATH | O_CLOEXEC | (directory ? O_DIRECTORY : O_NOFOLLOW);
    fd_.reset(open_utf(path.c_str(), flags));
    if (!fd_.valid() || fstat(fd_.get(), &st_) != 0 || !identity_.read(fd_.get())) {
        fd_.reset();
        return -1;
    }
    return 0;
}

std::string HeldEntry::procName() const {
    return "/proc/self/fd/" + std::to_string(fd_.get());
}

int HeldEntry::setOwner(uid_t uid, gid_t gid) const {
    return fchownat(fd_.get(), "", uid, gid, AT_EMPTY_PATH);
}

int HeldEntry::setMode(mode_t mode) const {
    // A descriptor that only reaches the entry takes no fchmod; its name in /proc is that very entry.
    return chmod(procName().c_str(), mode);
}

int HeldEntry::setTimes(time_t atime, time_t mtime) const {
    const timespec times[2] = {{atime, 0}, {mtime, 0}};
    if (utimensat(fd_.get(), "", times, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // Kernels without the AT_EMPTY_PATH form reach the entry through /proc.
    return utimensat(AT_FDCWD, procName().c_str(), times, 0);
}

int HeldEntry::replaceLabel(const std::string& label) const {
    return setxattr(procName().c_str(), "security.selinux", label.data(), label.size(), XATTR_REPLACE);
}

void noteRestored(const FclRestore& job, uint64_t frn, const EntryIdentity& identity) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    g_entries[&job][frn] = identity;
}

bool restoredEntry(const FclRestore& job, uint64_t frn, EntryIdentity& out) {
    return noted(job, frn, out);
}

void forgetRestored(const FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_entriesLock);
    g_entries.erase(&job);
}

Held holdRestored(FclRestore& job, uint64_t frn, const std::string& path, HeldEntry& held) {
    EntryIdentity restored;
    if (!noted(job, frn, restored)) {
        return Held::kNotRestored;
    }
    const bool directory = restored.type == S_IFDIR;
    struct stat entry {};
    const bool stands = lstat_utf(path.c_str(), &entry) == 0;
    if (fclobjects::refusedForMedia(path, stands ? &entry : nullptr, directory)) {
        return Held::kRefused;
    }
    if (held.open(path, directory) != 0) {
        const int err = errno;
        FCL_ERROR("[%s] the entry the job restored cannot be reached: error %d (%s)", path.c_str(), err, strerror(err));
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
    errno = EEXIST;
}

}  // namespace image
