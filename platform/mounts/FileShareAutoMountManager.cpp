/*
 * Maps paths to file shares and counts the shares a job mounts; nothing is mounted here, only
 * recorded. Shares come from a process-wide table filled by addShare and from the AutoMount share
 * lines of the current settings, an entry in memory hiding a settings line for the same share.
 * Each path goes to the share with the longest prefix once backslashes become slashes. A manager
 * counts its own mounts per share, and only the first mount and the last unmount are recorded, to
 * the table's call list, the log and the optional AutoMount record file. Manager calls take lock_
 * before the table's lock, never the reverse.
 */
#include "platform/mounts/FileShareAutoMountManager.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>

#include <cstring>

#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/IniDocument.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/settings/SettingsFile.h"
#include "platform/support/FXErrorUtil.h"

namespace wzmounts {
namespace {

// One per process, behind table(): byShare is keyed by a share's scan form, so adding a share
// again replaces it; calls lists each recorded mount and unmount in order.
struct Table {
    std::mutex lock;
    std::map<std::string, ShareEntry> byShare;
    std::vector<std::string> calls;
};

Table& table() {
    static Table t;
    return t;
}

// Only backslashes change: "\\srv\share\a" becomes "//srv/share/a"; case and repeated slashes stay
// as they are.
std::string scanForm(const std::string& path) {
    std::string scan = path;
    std::replace(scan.begin(), scan.end(), '\\', '/');
    return scan;
}

// `path` is `prefix` or lies beneath it; `rest` is what follows the prefix ("" or starting with '/').
bool under(const std::string& prefix, const std::string& path, std::string* rest) {
    // Trailing slashes of the prefix go, but a lone "/" stays, so "//srv/data/" matches as
    // "//srv/data" does.
    std::string base = prefix;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base.empty() || path.compare(0, base.size(), base) != 0) {
        return false;
    }
    // A match must end at a component boundary: "//srv/data" takes "//srv/data/x" with rest "/x"
    // and "//srv/data" itself with rest "", but not "//srv/database".
    if (path.size() != base.size() && path[base.size()] != '/' && base.back() != '/') {
        return false;
    }
    *rest = path.substr(base.size());
    return true;
}

// Flags are joined by '+'; an empty text gives no flags, while an empty or unknown flag, as in
// "mounted++busy", refuses the whole line.
bool readFlags(const std::string& text, ShareEntry& entry) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t plus = text.find('+', start);
        const std::string flag = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (flag == "mounted") {
            entry.mountedByHost = true;
        } else if (flag == "unreachable") {
            entry.unreachable = true;
        } else if (flag == "busy") {
            entry.busy = true;
        } else {
            return false;
        }
        start = plus == std::string::npos ? text.size() : plus + 1;
    }
    return true;
}

// One share line of the settings file: prefix, directory, flags.
bool readEntry(const std::string& line, ShareEntry& entry) {
    // A line needs exactly two commas: "//srv/data,/mnt/data,mounted" gives share "//srv/data",
    // directory "/mnt/data" and the mounted flag, while a third comma anywhere refuses the line.
    const size_t first = line.find(',');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(',', first + 1);
    if (second == std::string::npos || line.find(',', second + 1) != std::string::npos) {
        return false;
    }
    // Only the share is put in scan form; the directory is kept as written, and unTranslatePath
    // matches against it as it stands.
    entry.share = scanForm(line.substr(0, first));
    entry.location = line.substr(first + 1, second - first - 1);
    return !entry.share.empty() && !entry.location.empty() && readFlags(line.substr(second + 1), entry);
}

// Every share known now: those in memory, then those of the settings file not named in memory.
std::vector<ShareEntry> knownShares() {
    // The entries are copied out under the table's lock, which is let go before the settings are
    // read; a settings line that readEntry refuses, or that names a share already listed, is
    // dropped.
    std::vector<ShareEntry> shares;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& kv : t.byShare) {
            shares.push_back(kv.second);
        }
    }
    wzplatform::SettingsSnapshot settings = wzplatform::currentSettings();
    for (const std::string& line : settings.document->findAll("AutoMount", "share")) {
        ShareEntry entry;
        if (readEntry(line, entry) && std::none_of(shares.begin(), shares.end(), [&](const ShareEntry& known) {
                return known.share == entry.share;
            })) {
            shares.push_back(entry);
        }
    }
    return shares;
}

}  // namespace

// Stores a copy under the share's scan form, so a later entry for the same share, in either slash
// form, replaces it.
void addShare(const ShareEntry& entry) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    ShareEntry stored = entry;
    stored.share = scanForm(entry.share);
    t.byShare[stored.share] = stored;
}

// Empties the shares and the recorded calls; the mount counts managers hold are not touched.
void clearShares() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.byShare.clear();
    t.calls.clear();
}

std::vector<std::string> shareCalls() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.calls;
}

namespace {

// The call is listed before it is logged or written to the record file, and a failure to write the
// file is only logged at level 0, so the mount or unmount still counts as done.
void record(const std::string& call) {
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        t.calls.push_back(call);
    }
    FCL_LOG(1, "Share auto-mount: %s", call.c_str());
    const wzplatform::SettingsSnapshot settings = wzplatform::currentSettings();
    const std::string* file = settings.document->find("AutoMount", "record");
    if (file != nullptr && !file->empty()) {
        // Through the door: a FIFO, a link or a file of other names at the record's name is refused.
        const wzfiles::UniqueFd out(open_utf(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        const std::string line = call + "\n";
        if (!out.valid() || wzfiles::writeFully(out.get(), line.data(), line.size()) != line.size()) {
            FCL_LOG(0, "Share auto-mount: the record [%s] was not written: %s", file->c_str(), strerror(errno));
        }
    }
}

// The share `path` names (the longest prefix); false when none does.
bool shareOf(const std::string& path, ShareEntry* found, std::string* rest) {
    const std::string scan = scanForm(path);
    bool any = false;
    for (const ShareEntry& entry : knownShares()) {
        std::string tail;
        // A longer share wins: with "//srv" and "//srv/data" known, "//srv/data/x" goes to
        // "//srv/data" with rest "/x"; of two matches of the same length the first in knownShares
        // order is kept.
        if (under(entry.share, scan, &tail) && (!any || entry.share.size() > found->share.size())) {
            *found = entry;
            *rest = tail;
            any = true;
        }
    }
    return any;
}

}  // namespace
}  // namespace wzmounts

std::string FileShareAutoMount::getMountFolder() {
    return wzplatform::resultsDirectory() + "/automount";
}

// Only checks that some share covers the destination; the result is the whole destination in scan
// form, not the share or the rest.
CQiError FileShareAutoMount::convertMountToScanFormat(const std::string& destination, std::string& scanFormat) {
    wzmounts::ShareEntry entry;
    std::string rest;
    if (!wzmounts::shareOf(destination, &entry, &rest)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOTSUP, "[%s] names no share that can be mounted here",
                                       destination.c_str());
    }
    scanFormat = wzmounts::scanForm(destination);
    return CQiError::Success();
}

// Only the options are kept; the other arguments are ignored.
FileShareAutoMountManager::FileShareAutoMountManager(unsigned long, unsigned long, long long, const std::string&,
                                                     const std::string& options)
    : mountOptions_(options) {}

void FileShareAutoMountManager::SetAutoMountOptions(const std::string& options) {
    std::lock_guard<std::mutex> guard(lock_);
    mountOptions_ = options;
}

std::string FileShareAutoMountManager::GetAutoMountOptions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return mountOptions_;
}

// Uses find so that a lookup adds no zero count; every caller holds lock_.
bool FileShareAutoMountManager::mountedHere(const wzmounts::ShareEntry& entry) const {
    auto held = mountsHeld_.find(entry.share);
    return held != mountsHeld_.end() && held->second > 0;
}

CQiError FileShareAutoMountManager::mountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE, const std::string& path) {
    wzmounts::ShareEntry entry;
    std::string rest;
    if (!wzmounts::shareOf(path, &entry, &rest)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "[%s] names no known share", path.c_str());
    }
    // The checks run in this order, so a share both unreachable and mounted by the host fails with
    // EHOSTUNREACH; the entry is read before lock_ is taken.
    if (entry.unreachable) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EHOSTUNREACH, "share [%s] cannot be reached", entry.share.c_str());
    }
    if (entry.mountedByHost) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EBUSY, "share [%s] is mounted already", entry.share.c_str());
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Only a share's first mount by this manager is recorded; later ones only raise its count,
    // which unmountPath brings down.
    if (mountsHeld_[entry.share]++ == 0) {
        wzmounts::record("mount " + entry.share);
    }
    return CQiError::Success();
}

CQiError FileShareAutoMountManager::unmountPath(FileShareAutoMount::AUTO_MOUNT_VOL_TYPE, const std::string& path) {
    wzmounts::ShareEntry entry;
    std::string rest;
    if (!wzmounts::shareOf(path, &entry, &rest)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "[%s] names no known share", path.c_str());
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A share the host mounted but this manager holds no count for is refused, so a job never
    // unmounts what it did not mount.
    if (!mountedHere(entry)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EPERM, "share [%s] was not mounted by this job; it is left alone",
                                       entry.share.c_str());
    }
    // After two mounts, the first unmount only takes the count from 2 to 1; the second records the
    // unmount and drops the share. A busy share fails at count 1 and stays counted, so its unmount
    // can be tried again.
    if (mountsHeld_[entry.share] == 1) {
        if (entry.busy) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, EBUSY, "share [%s] is busy", entry.share.c_str());
        }
        wzmounts::record("unmount " + entry.share);
        mountsHeld_.erase(entry.share);
    } else {
        --mountsHeld_[entry.share];
    }
    return CQiError::Success();
}

CQiError FileShareAutoMountManager::getMountedShareFromPath(std::string& share, std::string& location,
                                                            const std::string& path) {
    wzmounts::ShareEntry entry;
    std::string rest;
    if (!wzmounts::shareOf(path, &entry, &rest)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "[%s] names no known share", path.c_str());
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A share counts as mounted when the host mounted it or this manager holds a count for it.
    if (!entry.mountedByHost && !mountedHere(entry)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "share [%s] is not mounted", entry.share.c_str());
    }
    share = entry.share;
    location = entry.location;
    return CQiError::Success();
}

CQiError FileShareAutoMountManager::translatePath(std::string& out, const std::string& in) {
    std::string share;
    std::string location;
    CQiError error = getMountedShareFromPath(share, location, in);
    if (error.IsError()) {
        return error;
    }
    std::string rest;
    // The share found above is a prefix of this same scan form, so the match holds and only gives
    // the rest: share "//srv/data" at "/mnt/data" turns "\\srv\data\x" into "/mnt/data/x".
    wzmounts::under(share, wzmounts::scanForm(in), &rest);
    out = location + rest;
    return CQiError::Success();
}

CQiError FileShareAutoMountManager::unTranslatePath(std::string& source, const std::string& mounted) {
    // lock_ is held across the whole search because mountedHere reads the counts; best points into
    // the local vector shares, which outlives it.
    std::lock_guard<std::mutex> guard(lock_);
    const wzmounts::ShareEntry* best = nullptr;
    std::string bestRest;
    const std::vector<wzmounts::ShareEntry> shares = wzmounts::knownShares();
    for (const wzmounts::ShareEntry& entry : shares) {
        std::string rest;
        if ((entry.mountedByHost || mountedHere(entry)) && wzmounts::under(entry.location, mounted, &rest) &&
            (best == nullptr || entry.location.size() > best->location.size())) {
            best = &entry;
            bestRest = rest;
        }
    }
    if (best == nullptr) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOENT, "[%s] lies under no mounted share", mounted.c_str());
    }
    // The reverse of translatePath: when "/mnt/data" is the longest mounted directory holding
    // "/mnt/data/x", the result is "//srv/data/x"; mounted is matched as given, with no change of
    // slashes.
    source = best->share + bestRest;
    return CQiError::Success();
}
