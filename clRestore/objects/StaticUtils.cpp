#include "clRestore/objects/StaticUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/RestoreUserGlobals.h"
#include "clRestore/support/PathText.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ItemFileOpen.h"
#include "platform/files/LongPathHandler.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformAgents.h"
#include "platform/support/KillPoint.h"

int unlinkFlag = 0;

namespace {

// The wrapper drops what Linux does not know (O_ASYNC and the bit 0x1000000) at open time.
constexpr int kRestoreFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_LARGEFILE | O_ASYNC | 0x1000000;
constexpr int kImageFileFlags = O_WRONLY | O_CREAT | O_LARGEFILE;
constexpr mode_t kNewFileMode = 0600;

// False, with errno set, for arguments no open can use; `*fd` is negative until an open succeeds.
bool acceptOpen(const char* path, int* fd) {
    if (fd == nullptr) {
        errno = EINVAL;
        return false;
    }
    *fd = -1;
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return false;
    }
    return true;
}

void registerCreatedDirectory(const std::string& path) {
    fclobjects::rememberMadeDirectory(path);
    uid_t uid;
    gid_t gid;
    if (!fclobjects::madeDirectoryOwner(uid, gid)) {
        return;
    }
    // Given only to a directory of the process's own, held by a descriptor, never through a link: anything swapped in
    // at the name since it was made (another user's directory, a link, a hard link to a file) keeps its owner.
    const wzfiles::UniqueFd held(open_utf(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (held.valid() && fstat(held.get(), &st) == 0 && st.st_uid == geteuid()) {
        fchownat(held.get(), "", uid, gid, AT_EMPTY_PATH);
    }
}

// Registers the directories a call made, keeping the call's errno.
void registerCreatedDirectories(const std::map<std::string, bool>& created) {
    if (created.empty()) {
        return;
    }
    const int err = errno;
    for (const auto& entry : created) {
        registerCreatedDirectory(entry.first);
    }
    errno = err;
}

// The item-file open's one rule (a final link replaced, missing parents made), the directories it made registered.
int openWithParents(const char* path, int* fd, int flags, const wzfiles::ItemCheck* check) {
    std::map<std::string, bool> created;
    *fd = wzfiles::openItemFileMakingParents(path, flags, kNewFileMode, check, &created);
    registerCreatedDirectories(created);
    return *fd >= 0 ? 1 : 0;
}

}  // namespace

bool fclobjects::madeDirectoryOwner(uid_t& uid, gid_t& gid) {
    if (uName.empty()) {
        return false;
    }
    uid = uPwd.pw_uid;
    gid = uPwd.pw_gid;
    return true;
}

void fclobjects::rememberMadeDirectory(const std::string& path) {
    if (g_preserveOwnership) {
        g_dirMap.emplace(path, true);
    }
}

void fclobjects::registerMadeDirectories(const std::map<std::string, bool>& made) {
    registerCreatedDirectories(made);
}

int fclobjects::openStagedFile(wzfiles::StagedFile& file, const char* path, int64_t jobId,
                               const wzfiles::ItemCheck* check, struct stat* found, mode_t mode) {
    std::map<std::string, bool> created;
    const int fd = file.open(path, jobId, check, &created, found, mode);
    registerCreatedDirectories(created);
    return fd;
}

bool fclobjects::isRunningProgram(const std::string& path, const struct stat& seen) {
    wzfault::killPoint(wzfault::KillSite::kProbe);
    // The name is only held, never opened, until it is known to be the very file the rules saw: whatever was swapped
    // in since (a FIFO, whose waiting reader an open would wake; a device node, whose driver an open would run) is
    // left alone, and is no program of theirs.
    const wzfiles::UniqueFd held(open_utf(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!held.valid() || fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
        st.st_ino != seen.st_ino) {
        return false;
    }
    // That inode opened for writing, through the descriptor: nothing truncated, and, without blocking, a lease
    // another process holds answers EWOULDBLOCK rather than holding the restore. A program running from any name of
    // it makes the open fail.
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", held.get());
    const wzfiles::UniqueFd writable(::open(proc, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (writable.valid()) {
        return false;
    }
    if (errno == ENOENT) {
        // No /proc: nothing tells, without an open by name that could meet something else. The file is replaced as
        // any other: a program running from it keeps the file it runs, which only a rewrite in place would change.
        FCL_LOG(1, "[%s]: whether a program runs from it cannot be told without /proc", path.c_str());
        return false;
    }
    return errno == ETXTBSY;
}

int StaticUtils::openRestoreFile(const char* path, int* fd) {
    return openRestoreFile(path, fd, nullptr);
}

int StaticUtils::openRestoreFile(const char* path, int* fd, const wzfiles::ItemCheck* check) {
    if (!acceptOpen(path, fd)) {
        return 0;
    }
    if (unlinkFlag == 0) {
        unlinkFlag = WZPI_FileSystemAgent().getRemoveBeforeOpen() != 0 ? 1 : -1;
    }
    if (unlinkFlag == 1) {
        unlink_utf(path);
    }
    return openWithParents(path, fd, kRestoreFileFlags, check);
}

int StaticUtils::openImageRestoreFile(const char* path, int* fd, bool sync) {
    return openImageRestoreFile(path, fd, sync, nullptr, false);
}

int StaticUtils::openImageRestoreFile(const char* path, int* fd, bool sync, const wzfiles::ItemCheck* check,
                                      bool fresh) {
    if (!acceptOpen(path, fd)) {
        return 0;
    }
    return openWithParents(path, fd, kImageFileFlags | (sync ? O_DSYNC : 0) | (fresh ? O_TRUNC : 0), check);
}

int StaticUtils::createDirsIteratively(const char* path) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return 0;
    }
    // The walk back to the deepest existing ancestor and forward again is the long-path handler's, which makes every
    // call through the file-call layer.
    std::map<std::string, bool> created;
    const int made = WzLongPathHandler::GetHandler()->CreateDirsIteratively_Long(path, &created);
    registerCreatedDirectories(created);
    return made != 0 ? 1 : 0;
}

int StaticUtils::openRestoreDirectory(const char* path) {
    return createDirsIteratively(path);
}

int StaticUtils::createDirsIteratively(char* path) {
    return createDirsIteratively(static_cast<const char*>(path));
}

int StaticUtils::openRestoreDirectory(char* path) {
    return createDirsIteratively(static_cast<const char*>(path));
}

int StaticUtils::openImageRestoreFile(char* path, int* fd, bool sync) {
    return openImageRestoreFile(static_cast<const char*>(path), fd, sync);
}

bool StaticUtils::isAccessDenied(char* path) {
    if (path == nullptr || *path == '\0') {
        return true;
    }
    // The nearest entry at or above the path that exists; the walk stops at "/" and at a name without a '/'.
    std::string probe(fclpath::withoutTrailingSlashes(path));
    while (probe != "/" && probe.find('/') != std::string::npos && access_utf(probe.c_str(), F_OK) != 0) {
        fclpath::toParent(probe);
    }
    struct stat st;
    if (stat_utf(probe.c_str(), &st) != 0) {
        return true;
    }
    const int wanted = S_ISDIR(st.st_mode) ? (W_OK | X_OK) : W_OK;
    return access_utf(probe.c_str(), wanted) != 0;
}

int path_lustre(char* buf, int size, const char* mount, const lu_fid* fid) {
    if (mount == nullptr || fid == nullptr || size < 0 || (buf == nullptr && size != 0)) {
        return -1;
    }
    return snprintf(buf, static_cast<size_t>(size), "%s/%s/fid/%#llx:0x%x:0x%x", mount, ".lustre",
                    static_cast<unsigned long long>(fid->f_seq), static_cast<unsigned int>(fid->f_oid),
                    static_cast<unsigned int>(fid->f_ver));
}
