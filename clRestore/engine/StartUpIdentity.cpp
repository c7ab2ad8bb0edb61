// As whom the job restores, and the agent locations opened to that user at start-up.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/RestoreIdentity.h"
#include "clRestore/engine/StartUpSteps.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/PathText.h"
#include "platform/events/EvEvent.h"
#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformInfo.h"
#include "platform/tasks/EvTask.h"

// Decides the user a restore job runs as and opens the agent's shared locations to that user
// before the job starts. checkImpersonation runs the job's own impersonation check and fails the
// job fatally when that check fails. takeRunAsUser reads the run-as user of a database job into
// uName and uPwd. fixPermissionsForRestoreUser adds bits for others to the log, temporary,
// job-result and certificate locations, then clears the file-creation mask into orig_mask. Every
// permission change goes through addBitsAt, either for one path (SetPermissionForOthers) or for
// each entry of a tree walked by descriptor (addPermissionsBeneath, walk).
std::string uName;
struct passwd uPwd;
uid_t uid_orig = 0;
gid_t gid_orig = 0;
// Not set in this file; checkImpersonation reads it to decide whether the ACL passthrough setting
// is consulted.
bool g_impersonated = false;
// Holds the mask that was in force before fixPermissionsForRestoreUser set it to zero.
mode_t orig_mask = 0;

namespace {

// Property id asked of the restore task for the run-as user; only the first value of its list is
// used.
constexpr unsigned long kRunAsUserProperty = 0x4322b07d;
// Deeper trees are left as they are: a hostile tree must not exhaust descriptors or the stack.
constexpr int kMaxWalkDepth = 128;

// Adds `bits` to `name` of `dirfd` through the door (wzfiles::addModeBeneath): only a regular file or directory of
// this process's user, a file only while it has no other name, never through a link, and a directory opened to
// others' writes with its sticky bit. True when the entry is one of ours that may be walked (`found`: as it was).
bool addBitsAt(int dirfd, const char* name, mode_t bits, const char* shown, struct stat* found) {
    FCL_LOG(4, "setting permission [%o] for [%s]", static_cast<unsigned>(bits), shown);
    mode_t set = 0;
    const int rc = wzfiles::addModeBeneath(dirfd, name, bits, found, &set);
    // The second line is logged only when the call failed or reported bits it added, so an
    // untouched entry logs once.
    if (rc != 0 || set != 0) {
        FCL_LOG(4, "setting permission [%o] for [%s] ret [%d]", static_cast<unsigned>(set), shown, rc);
    }
    // A nonzero rc means the door refused or failed the entry; walk then neither uses `found` nor
    // descends.
    return rc == 0;
}

// Whether `fd`, just opened by a name, is the very directory `judged` there.
bool isJudged(int fd, const struct stat& judged) {
    struct stat now;
    // Device and inode together name the object, so a directory swapped in between the judgement
    // and the open fails the match.
    return fstat(fd, &now) == 0 && now.st_dev == judged.st_dev && now.st_ino == judged.st_ino;
}

// Takes ownership of dirfd: closedir closes it at the end, or it is closed directly when fdopendir
// fails. `depth` is 1 for the root's entries; an entry at depth 128 still gets its bits but is not
// walked further.
void walk(int dirfd, const std::string& shown, mode_t dirBits, mode_t fileBits, int depth) {
    DIR* dir = fdopendir(dirfd);
    if (dir == nullptr) {
        close(dirfd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        bool directory = entry->d_type == DT_DIR;
        struct stat found;
        // Some file systems leave d_type unknown; the entry is then looked at itself without
        // following a link, so a link to a directory counts as a file.
        if (entry->d_type == DT_UNKNOWN) {
            directory = fstatat(dirfd, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(found.st_mode);
        }
        std::string path = shown + "/" + name;
        // Descending is decided from `found`, the entry as addBitsAt saw it, not from d_type, so
        // only a directory the door accepted is entered.
        if (!addBitsAt(dirfd, name, directory ? dirBits : fileBits, path.c_str(), &found) || !S_ISDIR(found.st_mode)) {
            continue;
        }
        if (depth >= kMaxWalkDepth) {
            FCL_LOG(1, "Not walking below [%s]: deeper than %d levels", path.c_str(), kMaxWalkDepth);
            continue;
        }
        const int child = wzfiles::openBeneath(dirfd, name, O_RDONLY | O_DIRECTORY);
        if (child >= 0 && !isJudged(child, found)) {
            close(child);
        } else if (child >= 0) {
            walk(child, path, dirBits, fileBits, depth + 1);
        }
    }
    closedir(dir);
}

std::string joined(const std::string& dir, const char* name) {
    return dir + "/" + name;
}

}  // namespace

// Adds `bits` to the last name of `path` within its parent directory; a path that is empty once
// trailing slashes are gone changes nothing.
void FclRestore::SetPermissionForOthers(const std::string& path, mode_t bits) {
    const std::string_view whole = fclpath::withoutTrailingSlashes(path);
    if (whole.empty()) {
        return;
    }
    // The directory the entry stands in, reached as the file calls reach a path: never through another user's link.
    const size_t slash = whole.rfind('/');
    // For "/a/b/" the trailing slash goes and slash is 2: parent "/a", name "b". For "f" rfind
    // gives npos: parent ".", and npos + 1 wraps to 0 so name is "f". For "/f" the parent is "/".
    const std::string parent = slash == std::string_view::npos ? "."
                               : slash == 0                    ? "/"
                                                               : std::string(whole.substr(0, slash));
    // "/" itself becomes "." beneath "/", so the root directory is the entry changed.
    const std::string name = whole == "/" ? "." : std::string(whole.substr(slash + 1));
    // O_PATH only locates the directory; when it cannot be opened nothing changes and nothing is
    // reported.
    const wzfiles::UniqueFd dir(open_utf(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        addBitsAt(dir.get(), name.c_str(), bits, path.c_str(), nullptr);
    }
}

// `modes`, when given, points to two values: the bits for directories, then for files. The result
// is always a default CQiError, whatever the change did.
CQiError FclRestore::FolderWalkerCallBack(const char* dir, const char* name, bool isDirectory, void* modes) {
    uint32_t dirMode = 0111;
    uint32_t fileMode = 0444;
    if (modes != nullptr) {
        const uint32_t* pair = static_cast<const uint32_t*>(modes);
        dirMode = pair[0];
        fileMode = pair[1];
    }
    std::string path = std::string(dir != nullptr ? dir : "") + "/" + (name != nullptr ? name : "");
    SetPermissionForOthers(path, isDirectory ? dirMode : fileMode);
    return CQiError();
}

namespace fclstartup {

void addPermissionsBeneath(const std::string& root, mode_t dirBits, mode_t fileBits) {
    // O_NOFOLLOW refuses a root that is itself a symbolic link; from here walk owns fd and closes
    // it.
    const int fd = open_utf(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    // Another user's tree is theirs to open: it may hold names of our files that they put there.
    if (st.st_uid != geteuid()) {
        FCL_LOG(1, "Not walking below [%s]: it belongs to user %u", root.c_str(), static_cast<unsigned>(st.st_uid));
        close(fd);
        return;
    }
    walk(fd, root, dirBits, fileBits, 1);
}

// On failure the failure reason is set before terminateOnFatalError so that it is logged there,
// and the user name goes to the major event and, when the job client is ready, to its pending
// cause.
bool checkImpersonation(FclRestore& job) {
    std::string user;
    if (job.CheckImpersonateUser(user) == 0) {
        if (g_impersonated) {
            unsigned long disable = 0;
            WZPlatformInfo().getNumber("FileSystemAgent", "bDisableACLPassthrough", &disable);
            // Only a read value of exactly 1 disables ACL passthrough, and only for an
            // impersonated job.
            if (disable == 1) {
                FCL_LOG(0, "Registry key %s is set in %s section of registry with value 1", "bDisableACLPassthrough",
                        "FileSystemAgent");
                job._fclRestoreUnix->DisableACLPassthrough();
            }
        }
        return true;
    }
    *job._event << user.c_str();
    job._event->MajorEvent(0x17000073, 0, 0);
    FCL_ERROR("Error impersonating as user %s", user.c_str());
    job.setFailureReason("Restore: Error impersonating as user. ");
    if (job._rstJobClientReady == 1) {
        *job._rstJobClient << user.c_str();
        job._rstJobClient->setPendingCause(0x17000073);
    }
    job.terminateOnFatalError();
    job._fatalError = 1;
    return false;
}

// Each location is changed only when its setting is not empty. Directories mostly get search only
// (0111), so the restore user reaches the files below without listing them; the log files get read
// and write for all (0666).
void fixPermissionsForRestoreUser(FclRestore& job) {
    WZPlatformInfo settings;
    std::string logDir;
    settings.getString("EventManager", "dEVLOGDIR", &logDir);
    if (!logDir.empty()) {
        static const char* const kLogFiles[] = {"fclrestore.log", "PerformanceMetrics.log", "wzcl.log"};
        FclRestore::SetPermissionForOthers(logDir, 0111);
        for (const char* file : kLogFiles) {
            FclRestore::SetPermissionForOthers(joined(logDir, file), 0666);
        }
        std::string locks = joined(logDir, "locks");
        FclRestore::SetPermissionForOthers(locks, 0111);
        for (const char* file : kLogFiles) {
            FclRestore::SetPermissionForOthers(joined(locks, file), 0666);
        }
    }

    std::string tempDir;
    settings.getString("Base", "dNEBRINTEMPDIR", &tempDir);
    if (!tempDir.empty()) {
        FclRestore::SetPermissionForOthers(tempDir, 0777);
        std::string group = joined(tempDir, "use_nebrin_group");
        rename_utf(group.c_str(), (group + ".bak").c_str());
        // Only the group tree named above is opened up, never the whole temporary directory: anyone may write there.
        addPermissionsBeneath(group, 0777, 0666);
    }

    // The results directory, its two ancestors as fclpath::beforeLastSlash gives them, and its
    // WZ_JobResults entry get search bits.
    if (job._jobResultsDir != nullptr) {
        std::string dir = job._jobResultsDir;
        FclRestore::SetPermissionForOthers(dir, 0111);
        const std::string_view parent = fclpath::beforeLastSlash(dir);
        FclRestore::SetPermissionForOthers(std::string(parent), 0111);
        FclRestore::SetPermissionForOthers(std::string(fclpath::beforeLastSlash(parent)), 0111);
        FclRestore::SetPermissionForOthers(joined(dir, "WZ_JobResults"), 0111);
    }

    std::string home;
    settings.getString("Base", "dBASEHOME", &home);
    if (!home.empty()) {
        FclRestore::SetPermissionForOthers(home, 0111);
        std::string certificates = joined(home, "certificates");
        FclRestore::SetPermissionForOthers(certificates, 0111);
        // Below the certificates, directories get only search bits and files only read bits.
        addPermissionsBeneath(certificates, 0111, 0444);
    }

    // With a zero mask, files created later keep every mode bit asked for; the previous mask is
    // kept in orig_mask.
    orig_mask = umask(0);
}

// Sets restoreDataInRawDev before anything can fail. Returns false only when the restore task
// cannot be had; a missing or empty run-as option returns true with uName as it was.
bool takeRunAsUser(FclRestore& job) {
    FCL_LOG(0, "setting restoreDataInRawDev = 1 for DB restores");
    job.restoreDataInRawDev = 1;
    boost::shared_ptr<EvRstTask> task;
    CQiError error = job._fclRestoreUnix->getRestoreTaskObject(job.getJobID(), task, false);
    if (error.IsError() || !task) {
        FCL_ERROR("%s", error.AsString().c_str());
        return false;
    }
    std::list<std::string> values;
    if (task->getOptionString(kRunAsUserProperty, values) != 0 || values.empty() || values.front().empty()) {
        return true;
    }
    uName = values.front();
    uPwd.pw_uid = 0;
    uPwd.pw_gid = 0;
    // With a fixed 4144-byte buffer, an entry that does not fit makes getpwnam_r fail with ERANGE,
    // and that is handled like an unknown user.
    std::vector<char> buffer(4144, 0);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwnam_r(uName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        // An unknown user leaves uName empty and the ids of uPwd at 0, and the start-up still goes
        // on.
        uName.clear();
        return true;
    }
    FCL_LOG(2, "user=%s, gid=%d, uid=%d", uName.c_str(), static_cast<int>(found->pw_gid),
            static_cast<int>(found->pw_uid));
    // Only the ids of uPwd are filled; its other fields are not set here.
    uPwd.pw_uid = found->pw_uid;
    uPwd.pw_gid = found->pw_gid;
    FCL_LOG(0, "Impersonate User=%s", uName.c_str());
    return true;
}

}  // namespace fclstartup
