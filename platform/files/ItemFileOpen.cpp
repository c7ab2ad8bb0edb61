#include "platform/files/ItemFileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/LongPathHandler.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/StagedFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"

namespace wzfiles {
namespace {

bool ownsItsFile(int fd, const ItemCheck* check) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        return false;
    }
    return check == nullptr ||
           (check->existed && check->nlink == 1 && check->dev == st.st_dev && check->ino == st.st_ino);
}

int replaceWithNewFile(const char* path, int flags, mode_t mode) {
    if (unlink_utf(path) != 0) {
        return -1;
    }
    return open_utf(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

// A FIFO, socket or device stands at the name: opening it for writing could hand the item's data to a reader or a
// driver, or wait for ever.
bool isNodeNeverOpened(const char* path) {
    struct stat st;
    if (lstat_utf(path, &st) != 0) {
        return false;
    }
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

// openItemFile, and a final link replaced by the file.
int openReplacingFinalLink(const char* path, int flags, mode_t mode, const ItemCheck* check) {
    const int fd = openItemFile(path, flags, mode, check);
    if (fd >= 0 || errno != ELOOP) {
        return fd;
    }
    // ELOOP also comes from a link the gate refuses on the way; only a final link is replaced.
    struct stat st;
    if (lstat_utf(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return replaceWithNewFile(path, flags & ~O_TRUNC, mode);
}

bool replacesWhatStands(const LinkPolicy& policy, const std::string& name) {
    switch (policy.taken) {
        case LinkPolicy::Taken::kKeep:
            return false;
        case LinkPolicy::Taken::kReplace:
            return true;
        case LinkPolicy::Taken::kAsk:
            return policy.replaces != nullptr && policy.replaces(name, policy.context);
    }
    return false;
}

// Whether `found` (an lstat) is the entry at `target` itself.
bool reachesEntryOf(const struct stat& found, const std::string& target) {
    struct stat entry;
    return lstat_utf(target.c_str(), &entry) == 0 && entry.st_dev == found.st_dev && entry.st_ino == found.st_ino;
}

// Numbers the temporary names of the links of the process.
std::atomic<uint64_t> g_nextLinkName{0};
// A temporary name taken meanwhile is passed over; so many taken in a row mean something else is wrong.
constexpr int kLinkNameTries = 64;

// Replaces what stands at `name` by a new name of `target`'s entry, without a moment where neither stands there: the
// entry and the directory of `name` are held, the entry linked under a temporary name in that directory, and the
// temporary name renamed over what stands at `name` (a directory there refuses it). A failure leaves what stood
// there, and no temporary name. 0, or -1 with errno.
int replaceByLink(const std::string& target, const std::string& name) {
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const UniqueFd directory(open_utf(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() || keepChangeOutOfMedia(directory.get(), name.c_str()) != 0) {
        return -1;
    }
    const UniqueFd entry(open_utf(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) {
        return -1;
    }
    std::string temporary;
    for (int tries = 0;; ++tries) {
        temporary = ".fcl-link-" + std::to_string(getpid()) + "-" + std::to_string(g_nextLinkName.fetch_add(1));
        if (linkDescriptorInto(entry.get(), directory.get(), temporary.c_str()) == 0) {
            break;
        }
        if (errno != EEXIST || tries + 1 == kLinkNameTries) {
            return -1;
        }
    }
    if (renameBeneath(directory.get(), temporary.c_str(), base.c_str()) != 0) {
        const int err = errno;
        removeBeneath(directory.get(), temporary.c_str());
        errno = err;
        return -1;
    }
    // A rename onto another name of the same entry (put there since the look) changes nothing and leaves the
    // temporary name.
    removeBeneath(directory.get(), temporary.c_str());
    return 0;
}

}  // namespace

int openItemFile(const char* path, int flags, mode_t mode, const ItemCheck* check) {
    const bool truncate = (flags & O_TRUNC) != 0;
    flags &= ~O_TRUNC;
    if (check != nullptr && !check->existed) {
        // Nothing stood there at the check: the file is made now, and anything that appeared since is replaced.
        const int made = open_utf(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (made >= 0 || errno != EEXIST) {
            return made;
        }
        if (!truncate || !check->looked) {
            return -1;
        }
        return replaceWithNewFile(path, flags, mode);
    }
    if (isNodeNeverOpened(path)) {
        if (!truncate) {
            errno = EEXIST;
            return -1;
        }
        return replaceWithNewFile(path, flags, mode);
    }
    // The door opens without blocking and refuses a node put there after the look (ENXIO) and a file with other
    // names (EMLINK); EACCES: a read-only file, which a user who is not root replaces.
    int fd = open_utf(path, flags | O_NOFOLLOW, mode);
    if (fd < 0 && (errno == ENXIO || errno == EACCES || errno == EMLINK)) {
        if (!truncate) {
            if (errno == EMLINK) {
                errno = EEXIST;
            }
            return -1;
        }
        fd = replaceWithNewFile(path, flags, mode);
    } else if (fd >= 0 && !ownsItsFile(fd, check)) {
        close(fd);
        if (!truncate) {
            errno = EEXIST;
            return -1;
        }
        fd = replaceWithNewFile(path, flags, mode);
    }
    if (fd >= 0 && truncate && ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int openItemFileMakingParents(const char* path, int flags, mode_t mode, const ItemCheck* check,
                              std::map<std::string, bool>* created) {
    const int fd = openReplacingFinalLink(path, flags, mode, check);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return -1;
    }
    // Its result is not looked at, but for a refusal of the media guard: the second open tells.
    std::string parent(path, static_cast<size_t>(slash - path));
    if (WzLongPathHandler::GetHandler()->CreateDirsIteratively_Long(parent.c_str(), created) == 0 && errno == EPERM) {
        return -1;
    }
    return openReplacingFinalLink(path, flags, mode, check);
}

LinkAnswer linkMakingParents(const std::string& target, const std::string& name, const LinkPolicy& policy,
                             std::map<std::string, bool>* created) {
    using Outcome = LinkAnswer::Outcome;
    for (int attempt = 1;; ++attempt) {
        if (link_utf(target.c_str(), name.c_str()) == 0) {
            return {Outcome::kLinked, 0};
        }
        const int error = errno;
        if (attempt == 2) {
            FCL_ERROR("Error [%d] after creating ancestors of link [%s] to [%s]", error, name.c_str(), target.c_str());
            return {Outcome::kFailedAgain, error};
        }
        if (error == ENOENT) {
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos) {
                FCL_ERROR("Bad link path [%s] to [%s]", name.c_str(), target.c_str());
                return {Outcome::kNoParent, error};
            }
            // The directory the name is made in; a name right under '/' has '/' itself.
            const std::string parent = slash == 0 ? std::string("/") : name.substr(0, slash);
            if (WzLongPathHandler::GetHandler()->CreateDirsIteratively_Long(parent.c_str(), created) == 0) {
                const int made = errno;
                FCL_ERROR("Error [%d] while creating ancestors of link [%s] to [%s]", made, name.c_str(),
                          target.c_str());
                return {Outcome::kParentsFailed, made};
            }
        } else if (error == EEXIST) {
            if (name == target) {
                FCL_ERROR("Failed to create hard link %s pointing to %s:%s %d ", name.c_str(), target.c_str(),
                          strerror(error), error);
                return {Outcome::kTargetsName, error};
            }
            struct stat found;
            const bool looked = lstat_utf(name.c_str(), &found) == 0;
            if (looked && reachesEntryOf(found, target)) {
                FCL_LOG(2, "[%s] reaches the very entry of [%s]: it is a name of it already, and nothing is removed",
                        name.c_str(), target.c_str());
                return {Outcome::kTargetsName, error};
            }
            if (looked && policy.othersEntry != nullptr && policy.othersEntry(name, found)) {
                return {Outcome::kOthersEntry, error};
            }
            if (!replacesWhatStands(policy, name)) {
                return {Outcome::kKept, error};
            }
            if (replaceByLink(target, name) != 0) {
                const int replaced = errno;
                FCL_ERROR("Error [%d] while cleaning [%s] to create link to [%s]", replaced, name.c_str(),
                          target.c_str());
                return {Outcome::kClearFailed, replaced};
            }
            return {Outcome::kLinked, 0};
        } else {
            FCL_ERROR("link(%s, %s) failed with errno %d.", target.c_str(), name.c_str(), error);
            return {Outcome::kRefused, error};
        }
    }
}

}  // namespace wzfiles
