#pragma once
// The paths the host decides: where a path really lies, the results directory and the job's results file.
#include <string>

#include "tools/cli/OwnDirectory.h"

namespace fclhost {

// `path` made absolute, its links resolved (tools/cli/OwnDirectory.h).
using fcltool::resolvedPath;
// True when `inner` is `outer` or lies beneath it; both as resolvedPath gives them.
bool isWithin(const std::string& inner, const std::string& outer);

// The user's state directory: $XDG_STATE_HOME when it is absolute, else ~/.local/state.
std::string stateDirectory();
// A new directory for one job under `<stateDirectory>/fcl-restore/`, locked by this host as it is made
// (makeLockedResultsDirectory); false with a reason when it cannot be made.
bool makeDefaultResultsDirectory(std::string* path, std::string* why);

// The results file of job `jobId` under `resultsDir`: the store writes `<zendrel>/<job id>/restore.results` beneath
// the results directory or its job-results folder. "" when the job wrote none.
std::string findResultsFile(const std::string& resultsDir, long long jobId);

}  // namespace fclhost
