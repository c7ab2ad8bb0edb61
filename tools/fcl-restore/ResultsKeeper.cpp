#include "tools/fcl-restore/ResultsKeeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files/Door.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/files/TemporaryNames.h"
#include "tools/fcl-restore/JobRecord.h"
#include "tools/fcl-restore/MappingFile.h"
#include "tools/fcl-restore/TestHold.h"

namespace fclhost {
namespace {

const char kLockName[] = "host.lock";

// The lock of this process's own results directory, and that directory held; they live as long as the process.
int g_heldLock = -1;
int g_heldDirectory = -1;
std::string g_heldPath;
// The process that took the lock: a child forked since shares the lock's descriptor, not the lock's holding.
pid_t g_heldBy = 0;

int removeEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    // Depth first: a directory comes after what it holds. Errors are left: what cannot go stays for the next prune.
    if (kind == FTW_DP) {
        rmdir(path);
    } else {
        unlink(path);
    }
    return 0;
}

// The directory's lock taken for the removal, so that no host starts in it meanwhile: an open descriptor, -2 when the
// directory has no lock file, -1 when another process holds it.
int lockForRemoval(const std::string& dir) {
    const std::string lock = dir + "/" + kLockName;
    int fd = open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -2;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Not a lock a host made (a FIFO, a device): nothing to take, and the directory is not pruned on its word.
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool isJobDirectoryName(const std::string& name) {
    return name.compare(0, 4, "job-") == 0 && name.find('/') == std::string::npos;
}

// Whether the directory `dir` holds the lock this process took.
bool holdsOwnLock(int dir) {
    struct stat lock;
    struct stat found;
    return g_heldLock >= 0 && g_heldBy == getpid() && fstat(g_heldLock, &lock) == 0 &&
           fstatat(dir, kLockName, &found, AT_SYMLINK_NOFOLLOW) == 0 && lock.st_dev == found.st_dev &&
           lock.st_ino == found.st_ino;
}

void keepHeld(int lock, int dir, const std::string& path) {
    if (g_heldLock >= 0 && g_heldLock != lock) {
        close(g_heldLock);
    }
    if (g_heldDirectory >= 0) {
        close(g_heldDirectory);
    }
    g_heldLock = lock;
    g_heldDirectory = dir;
    g_heldPath = path;
    g_heldBy = getpid();
}

}  // namespace

bool makeLockedResultsDirectory(const std::string& base, const std::string& stamp, std::string* path) {
    std::string starting = base + "/.starting-job-" + stamp + "-XXXXXX";
    if (mkdtemp(&starting[0]) == nullptr) {
        return false;
    }
    const std::string made = starting.substr(starting.rfind('/') + 1);
    const std::string named = "job-" + stamp + made.substr(made.size() - 7);
    wzfiles::UniqueFd dir(open(starting.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    holdForTest("FCL_TEST_HOLD_STARTING");
    wzfiles::UniqueFd lock(dir.valid() ? wzfiles::openBeneath(dir.get(), kLockName, O_RDWR | O_CREAT, 0600) : -1);
    const wzfiles::UniqueFd parent(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A directory of that very name (the same second and letters) that holds anything is never replaced.
    if (!lock.valid() || flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || !parent.valid() ||
        wzfiles::renameBeneath(parent.get(), made.c_str(), named.c_str()) != 0) {
        const int error = errno;
        if (dir.valid()) {
            wzfiles::removeBeneath(dir.get(), kLockName);
        }
        if (parent.valid()) {
            wzfiles::removeBeneath(parent.get(), made.c_str(), AT_REMOVEDIR);
        }
        errno = error;
        return false;
    }
    *path = base + "/" + named;
    keepHeld(lock.release(), dir.release(), *path);
    return true;
}

std::string openFailure(int error) {
    switch (error) {
        case EMLINK:
            return "it is a file with other names, which is never written through them";
        case ENXIO:
            return "it is a FIFO, socket or device, where a file is wanted";
        case ELOOP:
            return "it is a symbolic link, which is never followed";
        default:
            return strerror(error);
    }
}

bool holdResultsDirectory(const std::string& dir, std::string* why, wzfiles::UniqueFd held) {
    if (!held.valid()) {
        held.reset(open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (held.valid() && dir == g_heldPath && holdsOwnLock(held.get())) {
        keepHeld(g_heldLock, held.release(), dir);
        return true;
    }
    const int fd = held.valid() ? wzfiles::openBeneath(held.get(), kLockName, O_RDWR | O_CREAT, 0600) : -1;
    if (fd < 0) {
        *why = "cannot lock the results directory " + dir + ": " + dir + "/" + kLockName + ": " + openFailure(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        *why = error == EWOULDBLOCK ? "another fcl-restore is using the results directory " + dir
                                    : "cannot lock the results directory " + dir + ": " + strerror(error);
        return false;
    }
    keepHeld(fd, held.release(), dir);
    return true;
}

int resultsDirectoryDescriptor(const std::string& dir) {
    if (g_heldDirectory >= 0 && dir == g_heldPath) {
        return fcntl(g_heldDirectory, F_DUPFD_CLOEXEC, 0);
    }
    return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int openResultsFile(const std::string& path, int flags, mode_t mode) {
    const size_t slash = path.rfind('/');
    const wzfiles::UniqueFd dir(resultsDirectoryDescriptor(slash == std::string::npos ? "."
                                                           : slash == 0               ? "/"
                                                                                      : path.substr(0, slash)));
    return dir.valid() ? wzfiles::openBeneath(dir.get(), path.c_str() + slash + 1, flags, mode) : -1;
}

bool resultsDirectoryHeld(const std::string& dir) {
    const int lock = lockForRemoval(dir);
    if (lock >= 0) {
        close(lock);
    }
    return lock == -1;
}

std::vector<std::string> pruneResultsDirectories(const std::string& base, unsigned long keep) {
    // Newest first by when each was last written to: a resumed job counts as recent.
    std::vector<std::pair<timespec, std::string>> found;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(base.c_str()), closedir);
        if (!dir) {
            return {};
        }
        while (const dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            struct stat st;
            if (isJobDirectoryName(name) && lstat((base + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                found.emplace_back(st.st_mtim, name);
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.tv_sec != b.first.tv_sec) {
            return a.first.tv_sec > b.first.tv_sec;
        }
        return a.first.tv_nsec != b.first.tv_nsec ? a.first.tv_nsec > b.first.tv_nsec : a.second > b.second;
    });
    std::vector<std::string> removed;
    for (size_t i = std::min<size_t>(keep, found.size()); i < found.size(); ++i) {
        const std::string path = base + "/" + found[i].second;
        const int lock = lockForRemoval(path);
        if (lock == -1) {
            continue;
        }
        // What a cut job left under temporary names goes first: without the record, nothing could prove it the job's.
        // Where its items land the job's own record says; without one, no directory is known to be the job's.
        JobRecord record;
        std::string why;
        // The lines of files rewritten in place it holds (an earlier version's) become the marks on the files first.
        wzfiles::takeOverOlderMarks("", {path});
        if (readJobRecord(path, &record, &why)) {
            wzfiles::removeRecordedTemporaryNames({path}, itemPlaces(record.destDir, record.mapFile));
        }
        nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
        if (lock >= 0) {
            close(lock);
        }
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            removed.push_back(path);
        }
    }
    return removed;
}

}  // namespace fclhost
