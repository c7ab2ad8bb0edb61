/*
 * Finds the files an interrupted restore job left half-written under its destination and removes
 * them so the next job restores them whole. jobStartAfter turns the recorded start into a bound
 * one nanosecond later. waitForFileClock runs before the job's first write, so that file times
 * taken after it are at least that bound. findCutItems later compares each selected regular file's
 * times with the job's start: born and modified since the start means unfinished, and no birth
 * time means undecided. removeUnfinished then unlinks each one, refusing any path outside the
 * destination.
 */
#include "tools/fcl-restore/CutItems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>

#include "platform/archive/ArchiveFormat.h"
#include "platform/files/UniqueFd.h"
#include "platform/mounts/FXFolder.h"
#include "tools/fcl-restore/BackupIndex.h"
#include "tools/fcl-restore/FailedItems.h"
#include "tools/fcl-restore/HostPaths.h"

namespace fclhost {
namespace {

template <typename Time>
bool notBefore(const Time& time, const timespec& start) {
    // Compares seconds first, then nanoseconds: a time of {5, 0} against a start of {5, 1} gives
    // false.
    return time.tv_sec > start.tv_sec || (time.tv_sec == start.tv_sec && time.tv_nsec >= start.tv_nsec);
}

}  // namespace

timespec jobStartAfter(const timespec& since) {
    timespec start = since;
    // Carries into seconds, so since {10, 999999999} gives {11, 0}; this expects tv_nsec below one
    // billion.
    if (++start.tv_nsec == 1000000000L) {
        start.tv_nsec = 0;
        ++start.tv_sec;
    }
    return start;
}

namespace {

// Whether a file made in `dir` now carries a time at least `start` (see waitForFileClock); false when it cannot be
// told.
bool stampsReach(const std::string& dir, const timespec& start) {
    // O_TMPFILE makes a file with no name that vanishes when the descriptor closes; where the file
    // system refuses it, the probe fails and the caller waits on the coarse clock.
    wzfiles::UniqueFd probe(open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    struct statx st;
    // The first statx looks at the change time, so the futimens change that follows must stamp a
    // fresh one; the second statx reads that stamp.
    return probe.valid() && statx(probe.get(), "", AT_EMPTY_PATH, STATX_CTIME, &st) == 0 &&
           futimens(probe.get(), nullptr) == 0 && statx(probe.get(), "", AT_EMPTY_PATH, STATX_CTIME, &st) == 0 &&
           (st.stx_mask & STATX_CTIME) != 0 && notBefore(st.stx_ctime, start);
}

}  // namespace

bool mountedBeneath(const std::string& dir) {
    std::list<WzMntTab::Entry> mounts;
    if (FXFolder::getLogicalVolumeList(mounts, nullptr).IsError()) {
        // An unreadable mount table counts as a mount beneath, which forces the coarse-clock wait.
        return true;
    }
    // The trailing '/' keeps "/data" from matching a mount at "/database", and the longer-size
    // test leaves out a mount at dir itself.
    const std::string beneath = dir == "/" ? dir : dir + "/";
    return std::any_of(mounts.begin(), mounts.end(), [&](const WzMntTab::Entry& mount) {
        return mount.mountDir.size() > beneath.size() && mount.mountDir.compare(0, beneath.size(), beneath) == 0;
    });
}

void waitForFileClock(const timespec& start, const std::string& destDir) {
    if (!mountedBeneath(destDir) && stampsReach(destDir, start)) {
        return;
    }
    // Polls the coarse clock, napping 50 microseconds between looks, until it reaches start.
    for (;;) {
        timespec coarse;
        clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
        if (notBefore(coarse, start)) {
            return;
        }
        // Short naps: the tick is not told, and a job waiting here has nothing else to do.
        const timespec step = {0, 50 * 1000};
        nanosleep(&step, nullptr);
    }
}

std::string destinationOf(const std::string& destDir, const std::string& sourcePath, uint64_t stripLevel) {
    // A file-kind entry adds no trailing '/' to the destination; the offset is unused here.
    return ItemDestinations(destDir, stripLevel).of(fclarchive::IndexEntry{0, fclarchive::kKindFile, sourcePath});
}

std::vector<std::string> findCutItems(const std::vector<fclarchive::IndexEntry>& items, const JobRecord& job,
                                      std::vector<std::string>* undecided) {
    std::vector<std::string> cut;
    for (const fclarchive::IndexEntry& item : items) {
        if (item.kind != fclarchive::kKindFile || !selects(job.paths, item.path)) {
            continue;
        }
        const std::string path = destinationOf(job.destDir, item.path, job.stripLevel);
        struct statx st;
        // Skips a missing destination, a non-regular file (links are not followed), one with
        // several hard links, and one last modified before the start.
        if (path.empty() ||
            statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_NLINK | STATX_MTIME | STATX_BTIME,
                  &st) != 0 ||
            !S_ISREG(st.stx_mode) || st.stx_nlink != 1 || !notBefore(st.stx_mtime, job.started)) {
            continue;
        }
        if ((st.stx_mask & STATX_BTIME) == 0) {
            undecided->push_back(path);
        } else if (notBefore(st.stx_btime, job.started)) {
            cut.push_back(path);
        }
    }
    return cut;
}

bool removeUnfinished(const std::string& path, const std::string& destDir, std::string* why) {
    const size_t slash = path.find_last_of('/');
    // For "/a" the slash is at 0 and the parent is "/"; a path with no slash is refused below.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (slash == std::string::npos || !isWithin(parent, destDir)) {
        *why = path + " does not lie under " + destDir;
        return false;
    }
    // A file that is already gone counts as removed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        *why = "cannot remove " + path + " for a new restore: " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace fclhost
