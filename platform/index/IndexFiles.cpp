/*
 * Stands in for index fetches: each GetIndexFiles call is recorded in a process-wide list, then
 * the files of a source directory whose names match any given pattern are copied into the
 * requested directory. The source is the one set by setIndexFetchSource, or else the "source"
 * value of the "IndexFetch" settings. One mutex in index() guards both the source and the recorded
 * fetches. A FaultCounter whose take() is true makes a fetch or a subclient lookup fail.
 * GetSubclientDirAndFiles looks a subclient's directory up in the client applications table, and
 * DemangleHostName splits a "client*host" text.
 */
#include "platform/index/IndexFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/apps/ClientApplications.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ItemFileOpen.h"
#include "platform/files/UniqueFd.h"
#include "platform/settings/WZPlatformInfo.h"

namespace wzindex {
namespace {

struct Index {
    std::mutex lock;
    std::string source;
    std::vector<IndexFetch> fetches;
};

Index& index() {
    static Index i;
    return i;
}

// The lock is released before the settings are read, and a source set in code wins over the
// configured one; an empty one falls back to the setting.
std::string fetchSource() {
    {
        Index& i = index();
        std::lock_guard<std::mutex> guard(i.lock);
        if (!i.source.empty()) {
            return i.source;
        }
    }
    std::string configured;
    WZPlatformInfo().getString("IndexFetch", "source", &configured);
    return configured;
}

// Patterns are tried in order and the first match ends the search; an empty list matches nothing.
bool matchesAny(const char* name, const std::list<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        if (fnmatch(pattern.c_str(), name, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Copies the regular file `from` over `to`: what stands at `to` (a FIFO, a file with other names, a link) is replaced
// as an item's file is, never waited on nor written through.
bool copyFile(const std::string& from, const std::string& to) {
    wzfiles::UniqueFd in(open_utf(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    wzfiles::UniqueFd out(wzfiles::openItemFile(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return false;
    }
    // A short write goes on from where it stopped; a write returning zero or failing ends with
    // false, leaving `to` partly written.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(in.get(), buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

void setIndexFetchSource(const std::string& directory) {
    Index& i = index();
    std::lock_guard<std::mutex> guard(i.lock);
    i.source = directory;
}

std::vector<IndexFetch> indexFetches() {
    Index& i = index();
    std::lock_guard<std::mutex> guard(i.lock);
    return i.fetches;
}

void clearIndexFetches() {
    Index& i = index();
    std::lock_guard<std::mutex> guard(i.lock);
    i.fetches.clear();
}

wzfault::FaultCounter& indexFetchFaults() {
    static wzfault::FaultCounter faults;
    return faults;
}

wzfault::FaultCounter& subclientDirFaults() {
    static wzfault::FaultCounter faults;
    return faults;
}

}  // namespace wzindex

int GetIndexFiles(std::string host, unsigned int zendrelId, unsigned int applicationNumber, unsigned int toTime,
                  long long, unsigned int browseMode, unsigned int, const char* directory,
                  std::list<std::string>* patterns, unsigned int* count) {
    // The fetch is recorded before any check, so even a call that fails (an injected fault, no
    // source, a null directory or pattern list) shows in indexFetches.
    wzindex::IndexFetch fetch;
    fetch.host = host;
    fetch.zendrelId = zendrelId;
    fetch.applicationNumber = applicationNumber;
    fetch.toTime = toTime;
    fetch.browseMode = browseMode;
    fetch.directory = directory != nullptr ? directory : "";
    if (patterns != nullptr) {
        fetch.patterns.assign(patterns->begin(), patterns->end());
    }
    {
        wzindex::Index& i = wzindex::index();
        std::lock_guard<std::mutex> guard(i.lock);
        i.fetches.push_back(fetch);
    }
    const std::string source = wzindex::fetchSource();
    if (wzindex::indexFetchFaults().take() || source.empty() || directory == nullptr || patterns == nullptr) {
        return -1;
    }
    DIR* dir = opendir(source.c_str());
    if (dir == nullptr) {
        return -1;
    }
    unsigned int copied = 0;
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        // Every name beginning with "." is skipped, "." and ".." among them.
        if (entry->d_name[0] == '.' || !wzindex::matchesAny(entry->d_name, *patterns)) {
            continue;
        }
        // The first copy that fails stops the listing; `count` still gets the number copied before
        // it.
        if (!wzindex::copyFile(source + "/" + entry->d_name, std::string(directory) + "/" + entry->d_name)) {
            ok = false;
            break;
        }
        ++copied;
    }
    closedir(dir);
    if (count != nullptr) {
        *count = copied;
    }
    return ok ? 0 : -1;
}

int GetSubclientDirAndFiles(unsigned int, unsigned int subclientId, subclientFiles* record, int, const char*) {
    if (record == nullptr || wzindex::subclientDirFaults().take()) {
        return -1;
    }
    for (const wzapps::SubclientLine& line : wzapps::subclientTable()) {
        if (line.subclientId != subclientId) {
            continue;
        }
        // The directory must fit together with its terminating NUL: with a 256-byte buffer at most
        // 255 characters are taken, and a longer one is refused rather than cut.
        if (line.directory.size() >= sizeof record->subclientDir) {
            return -1;
        }
        memcpy(record->subclientDir, line.directory.c_str(), line.directory.size() + 1);
        return 0;
    }
    // No line of the table for this subclient: -1, and `record` is left as it was.
    return -1;
}

// Only the first "*" splits: "c1*h1" gives client "c1" and host "h1"; "h1" with no star gives an
// empty client and host "h1"; null gives both empty. `first` and `second` are always 0.
void DemangleHostName(const char* mangled, std::string& client, std::string& host, int& first, int& second) {
    first = 0;
    second = 0;
    const std::string text = mangled != nullptr ? mangled : "";
    const size_t star = text.find('*');
    client = star == std::string::npos ? std::string() : text.substr(0, star);
    host = star == std::string::npos ? text : text.substr(star + 1);
}
