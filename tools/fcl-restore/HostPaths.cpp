#include "tools/fcl-restore/HostPaths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/settings/PlatformPaths.h"
#include "tools/fcl-restore/ResultsKeeper.h"

namespace fclhost {
namespace {

std::string joined(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeDirectory() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

// The job's results file in its folder `jobFolder` straight beneath `directory`, or beneath its subdirectories down to
// `depth` levels, in the store's layout. Each directory is first asked for the job's folder by name, so that the
// folders of the earlier jobs kept beside it are never walked: a job's end costs the same after a thousand jobs.
std::string findJobFolder(const std::string& directory, const std::string& jobFolder, int depth) {
    if (depth == 0) {
        return "";
    }
    const std::string folder = joined(directory, jobFolder);
    const std::string results = folder + "/restore.results";
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(results.c_str(), F_OK) == 0) {
        return results;
    }
    if (depth == 1) {
        return "";
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) {
        return "";
    }
    while (const dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == jobFolder) {
            continue;
        }
        std::string path = joined(directory, name);
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        std::string found = findJobFolder(path, jobFolder, depth - 1);
        if (!found.empty()) {
            return found;
        }
    }
    return "";
}

}  // namespace

bool isWithin(const std::string& inner, const std::string& outer) {
    std::string in = resolvedPath(inner);
    std::string out = resolvedPath(outer);
    if (in.empty() || out.empty()) {
        return false;
    }
    return in == out || out == "/" || (in.compare(0, out.size(), out) == 0 && in[out.size()] == '/');
}

std::string stateDirectory() {
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return state;
    }
    return joined(homeDirectory(), ".local/state");
}

bool makeDefaultResultsDirectory(std::string* path, std::string* why) {
    std::string base = joined(stateDirectory(), "fcl-restore");
    // A user without a home of its own (a service account's /nonexistent) learns how to go on.
    const std::string instead = " (name a results directory with --results DIR, or set XDG_STATE_HOME)";
    if (!wzplatform::makeDirectories(base)) {
        *why = "cannot create " + base + ": " + strerror(errno) + instead;
        return false;
    }
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime_r(&now, &local));
    if (!makeLockedResultsDirectory(base, stamp, path)) {
        *why = "cannot create a results directory in " + base + ": " + strerror(errno) + instead;
        return false;
    }
    return true;
}

std::string findResultsFile(const std::string& resultsDir, long long jobId) {
    if (!isDirectory(resultsDir)) {
        return "";
    }
    // <results>/<zendrel>/<job id>/ or <results>/jobresults/.../<zendrel>/<job id>/
    return findJobFolder(resultsDir, std::to_string(jobId), 4);
}

}  // namespace fclhost
