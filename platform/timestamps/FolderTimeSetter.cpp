/*
 * Opens a restored folder by its path once, then sets its held-back mode, default ACL and times
 * through that one descriptor, so each setter acts on the directory openFolder checked and not on
 * whatever the name reaches afterwards. openFolder checks that the name reaches a directory, that
 * it matches the recorded device and inode, and that it lies outside the guarded media before it
 * hands the descriptor out. The setters reach an O_PATH descriptor through its /proc/self/fd name.
 * folderErrorText turns their errors into report text.
 */
#include "platform/timestamps/FolderTimeSetter.h"

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <string>

#include "platform/files/FileCalls.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/PlantedLinks.h"
#include "platform/threads/ErrorText.h"
#include "protocol/TimeValues.h"

namespace wztimestamps {

namespace {

// A CTimeStamp tick is 100 ns.
const long long kTicksPerSecond = 10000000LL;

struct timespec timeOf(long long ticks) {
    struct timespec time;
    if (ticks == 0) {
        time.tv_sec = 0;
        time.tv_nsec = UTIME_OMIT;
        return time;
    }
    long long sinceEpoch = ticks - CTimeStamp::kUnixEpochTicks;
    long long seconds = sinceEpoch / kTicksPerSecond;
    long long rest = sinceEpoch % kTicksPerSecond;
    // Integer division truncates toward zero, so a time before the Unix epoch leaves a negative
    // rest; borrowing a second keeps tv_nsec in 0..999,999,999. Example: sinceEpoch -15,000,000
    // gives seconds -1 and rest -5,000,000, then -2 and 5,000,000, so tv_nsec is 500,000,000,
    // which is -1.5 s.
    if (rest < 0) {
        seconds -= 1;
        rest += kTicksPerSecond;
    }
    time.tv_sec = static_cast<time_t>(seconds);
    // 100 ns per tick.
    time.tv_nsec = static_cast<long>(rest * 100);
    return time;
}

// What the kernel calls the opened folder: a descriptor opened for its path alone takes no fchmod.
std::string procName(const wzfiles::UniqueFd& folder) {
    return "/proc/self/fd/" + std::to_string(folder.get());
}

}  // namespace

int openFolder(const char* path, bool throughLink, const FolderIdentity& identity, wzfiles::UniqueFd* folder) {
    // O_PATH: a folder restored without read or search permission for its owner is still reached. O_DIRECTORY
    // refuses anything else, a link not followed included.
    folder->reset(open_utf(path, O_PATH | O_DIRECTORY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW)));
    if (!folder->valid()) {
        return errno;
    }
    struct stat st;
    if (::fstat(folder->get(), &st) != 0) {
        const int error = errno;
        // errno is saved before reset. On every non-zero return the descriptor is reset, so the
        // caller never holds a folder that failed a check.
        folder->reset();
        return error;
    }
    // A clear identity (inode 0) skips this comparison and accepts any directory.
    if (identity.known() &&
        (static_cast<uint64_t>(st.st_dev) != identity.device || static_cast<uint64_t>(st.st_ino) != identity.inode)) {
        folder->reset();
        return kNotTheFolderMade;
    }
    // Every setter changes the folder: none at or in the media the job reads.
    if (wzfiles::keepChangeOutOfMedia(folder->get(), st, path) != 0) {
        const int error = errno;
        folder->reset();
        return error;
    }
    return 0;
}

// The stat taken before is used only for noteModeChange; a failed fstat skips that note but not
// the chmod.
int setFolderModeAt(const wzfiles::UniqueFd& folder, int mode) {
    struct stat before;
    const bool looked = ::fstat(folder.get(), &before) == 0;
    if (::chmod(procName(folder).c_str(), static_cast<mode_t>(mode)) != 0) {
        return errno;
    }
    if (looked) {
        wzfiles::noteModeChange(before, static_cast<mode_t>(mode));
    }
    return 0;
}

int setFolderDefaultAclAt(const wzfiles::UniqueFd& folder, const std::string& text) {
    acl_t acl = acl_from_text(text.c_str());
    if (acl == nullptr) {
        return errno;
    }
    // errno is read before acl_free, which runs whether the set worked or not.
    const int error = acl_set_file(procName(folder).c_str(), ACL_TYPE_DEFAULT, acl) == 0 ? 0 : errno;
    acl_free(acl);
    return error;
}

int setFolderTimesAt(const wzfiles::UniqueFd& folder, long long accessTicks, long long modifiedTicks) {
    const struct timespec times[2] = {timeOf(accessTicks), timeOf(modifiedTicks)};
    // When both times are clear, no call is made and 0 is returned.
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) {
        return 0;
    }
    if (::utimensat(folder.get(), "", times, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    // Only EINVAL or ENOSYS falls back to the /proc name; any other error is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // Kernels without the AT_EMPTY_PATH form reach the opened folder through /proc.
    return ::utimensat(AT_FDCWD, procName(folder).c_str(), times, 0) == 0 ? 0 : errno;
}

int setFolderDefaultAcl(const char* path, const std::string& text, bool throughLink) {
    wzfiles::UniqueFd folder;
    // A clear identity: any directory at the path is accepted.
    const int error = openFolder(path, throughLink, FolderIdentity(), &folder);
    return error != 0 ? error : setFolderDefaultAclAt(folder, text);
}

std::string folderErrorText(const char* operation, int error) {
    // kNotTheFolderMade is ESTALE reused, so it gets its own sentence in place of that errno's
    // text.
    if (error == kNotTheFolderMade) {
        return std::string(operation) + ": another directory stands at its name now, not the one the job made";
    }
    return wzthreads::errorText(operation, error);
}

}  // namespace wztimestamps
