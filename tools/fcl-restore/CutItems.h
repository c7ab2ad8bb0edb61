#pragma once
// The files a cut job was writing when it died. The job sets a file's times when it closes it, so a file the cut
// job created (born after the job started) that still carries a modification time from after that start was never
// finished. Removed, it is restored again whole by the next job, which keeps every item that exists.
#include <ctime>
#include <string>
#include <vector>

#include "platform/archive/ArchiveIndex.h"
#include "tools/fcl-restore/JobRecord.h"

namespace fclhost {

// The start of a job that began at `since` (a precise CLOCK_REALTIME time), just after it: a file changed before
// `since` carries an earlier time.
timespec jobStartAfter(const timespec& since);
// Waits until files made under `destDir` carry a time at least `start`. A job waits so before it writes its first
// file, so that what wait remains passes while the job is being prepared. File times come from the coarse clock,
// which lags the precise one by a tick or more, unless the file system keeps finer times: then a file whose time was
// looked at gets a fresh one when it changes, and every later time on the file system is at least that. So an
// unnamed file is made in `destDir` (nothing appears there) and changed that way; when its time has reached `start`
// there is nothing to wait for, unless another file system is mounted beneath `destDir`. Otherwise the wait is
// for the coarse clock.
void waitForFileClock(const timespec& start, const std::string& destDir);
// Whether a file system is mounted beneath `dir` (not at `dir` itself), by the host's mount table.
bool mountedBeneath(const std::string& dir);

// Where an out-of-place job puts the file at `sourcePath`: under `destDir`, `stripLevel` leading names dropped as the
// engine drops them; "" when the level leaves nothing of it (the job refuses such a file).
std::string destinationOf(const std::string& destDir, const std::string& sourcePath, uint64_t stripLevel);

// The destinations of the regular files `job` asked for (of `items`) that it created and never finished. Where the
// file system keeps no birth time, a file changed since the start cannot be told from a user's own file the job kept:
// such files go to `undecided`.
std::vector<std::string> findCutItems(const std::vector<fclarchive::IndexEntry>& items, const JobRecord& job,
                                      std::vector<std::string>* undecided);

// Removes the file at `path` (the name itself, never what a link there names), only when it lies under `destDir`;
// false with a reason.
bool removeUnfinished(const std::string& path, const std::string& destDir, std::string* why);

}  // namespace fclhost
