#pragma once
// The default results directories under the user's state directory: each host holds its own while it runs, and only
// the newest few are kept, so that a state directory does not grow with every run.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace fclhost {

// How many default results directories are kept when the settings name no other count.
constexpr unsigned long kDefaultKeptJobs = 20;

// Takes `<dir>/host.lock` for the rest of the process, so that no other host prunes the directory or runs a job in
// it meanwhile, and holds the directory: `held` when given (the descriptor its check held), else opened now, never
// through a link. A lock this host took as it made `dir` (makeLockedResultsDirectory) is kept when `held` is still the
// directory that holds it. False with a reason when another host holds it or the lock cannot be taken.
bool holdResultsDirectory(const std::string& dir, std::string* why, wzfiles::UniqueFd held = wzfiles::UniqueFd());

// Makes a default results directory under `base`, `job-<stamp>-XXXXXX`, with its lock taken before it bears that
// name: the prune of another host, which takes only directories so named and never one locked, cannot remove it while
// this host starts in it. It is made under a name of its own first (".starting-job-<stamp>-XXXXXX", mode 0700), locked,
// then renamed. The lock and the directory are this host's from then on, as holdResultsDirectory holds them. False
// with errno; nothing is left of a directory that cannot be made so.
bool makeLockedResultsDirectory(const std::string& base, const std::string& stamp, std::string* path);

// The results directory `dir` as a descriptor (O_PATH) to make its files beneath (platform/files/Door.h's
// openBeneath): a duplicate of the one this host holds when it is that one, else opened now; -1 with errno.
int resultsDirectoryDescriptor(const std::string& dir);

// The file `path` of a results directory (its directory and name) opened beneath that directory's descriptor
// (resultsDirectoryDescriptor) under the door's rules: never through a link, never blocking, never a file of other
// names written; -1 with errno.
int openResultsFile(const std::string& path, int flags, mode_t mode = 0600);
// Why openResultsFile failed with `error`, in words: a refusal of the door says what stands at the name.
std::string openFailure(int error);

// Whether a running host holds `dir` (a job runs in it now).
bool resultsDirectoryHeld(const std::string& dir);

// Removes the job directories ("job-<stamp>-<id>") under `base` beyond the `keep` written to last, each after what
// its job recorded it left under temporary names (platform/files/TemporaryNames.h) where its record says its items
// land; a directory another host holds is kept. Nothing outside `base` is followed but the directories so recorded.
// Answers those removed.
std::vector<std::string> pruneResultsDirectories(const std::string& base, unsigned long keep);

}  // namespace fclhost
