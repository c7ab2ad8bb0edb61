// Directories that a restore has to create above each source's top-level destination get the mode and owner of the
// first item restored directly beneath them, instead of the defaults they were created with. Which directories
// existed is recorded when the factory is built; only the others are ever changed, each reached without following a
// link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/PathText.h"
#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/support/FXPath.h"
#include "platform/support/FXString.h"
#include "protocol/ApplicationTypes.h"
#include "protocol/FsrMessages.h"

namespace {

// A cache-database item is forced to match a source that is its ancestor only while that source's
// strip level is below this.
const uint64_t kCacheForcedMatchStripLimit = 4;
// A source path equal to this is appended whole to the destination instead of being stripped.
const char kPhotoSource[] = "/%Photo%/";

// An item named with a trailing '/' is a file and any other name is a directory; the kind is also
// what the "set processed" log lines print.
enum ItemKind { kFileItem = 1, kDirectoryItem = 2 };

// `tail` (which begins with '/') after `dest` without doubling the separator of the root.
std::string joined(const std::string& dest, const std::string& tail) {
    // For "/" and "/a/b" the result is "/a/b"; for "/r" it is "/r/a/b".
    return dest == "/" ? tail : dest + tail;
}

// Where the part of `src` (ending in '/') below its first `level` components begins: the last '/' found walking
// `level` separators after position 0. `whole` when the path has fewer components.
size_t stripPosition(const std::string& src, uint64_t level, bool& whole) {
    size_t pos = 0;
    whole = false;
    // For "/a/b/c/" at level 2 the walk finds '/' at 2, then at 4, and returns 4, so the part
    // below is "/c/"; level 0 returns 0, the whole path. At level 4 the third step reaches 6, the
    // fourth finds none, and whole is set with 6.
    for (uint64_t i = 0; i < level; ++i) {
        const size_t next = src.find('/', pos + 1);
        if (next == std::string::npos) {
            whole = true;
            return pos;
        }
        pos = next;
    }
    return pos;
}

// Leading directories of `top` ('/'-terminated) that exist.
int existingLevels(const std::string& top) {
    int level = 0;
    // Starting at 1 leaves the root uncounted. For "/a/b/c/" the prefixes tested are "/a", "/a/b"
    // and "/a/b/c", and the count stops at the first missing one, so with only "/a/b" present the
    // result is 2.
    for (size_t j = 1; j < top.size(); ++j) {
        if (top[j] != '/') {
            continue;
        }
        if (access_utf(top.substr(0, j).c_str(), F_OK) != 0) {
            break;
        }
        ++level;
    }
    return level;
}

// Opens the directory `key` for a change of mode and owner: its part that existed before the job as a path, every
// later component through the door beneath the one before, never following a link, so no link planted on the way is
// followed.
int openCreatedDirectory(const std::string& key, const std::set<std::string>& absent) {
    std::vector<std::string> names;
    FXString::Split(key, "/", names, 0);
    const bool absolute = !key.empty() && key[0] == '/';
    size_t existing = 0;
    std::string prefix = absolute ? "/" : "";
    // The prefix grows one name at a time while it was not recorded absent, so it ends at the
    // deepest directory that existed before the job; only that part is opened by path.
    while (existing < names.size()) {
        std::string next = prefix;
        if (!next.empty() && next.back() != '/') {
            next += '/';
        }
        next += names[existing];
        if (absent.count(next) != 0) {
            break;
        }
        prefix = next;
        ++existing;
    }
    // A relative key with no existing part starts from the working directory; when this open fails
    // the loop never runs and -1 is returned.
    wzfiles::UniqueFd fd(open_utf(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = existing; fd.valid() && i < names.size(); ++i) {
        // A '.' or '..' would not name a directory made beneath the one before, so the walk
        // refuses it.
        if (names[i] == "." || names[i] == "..") {
            errno = EINVAL;
            return -1;
        }
        // Each step replaces the descriptor with the child's, so only the innermost stays open,
        // and a failed step ends the loop.
        fd.reset(wzfiles::openBeneath(fd.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY));
    }
    // Ownership of the descriptor passes to the caller.
    return fd.valid() ? fd.release() : -1;
}

}  // namespace

void FsRestoreUnixObjectsFactory::calculateMkdirLevel() {
    // NDMP restores return before any level, top-level path or missing directory is recorded.
    if ((_options & FSR_OPT_NDMP) != 0) {
        FCL_LOG(0, "Skipping calculateMkdirLevel for NDMP restores");
        return;
    }
    const std::string dest(fclpath::withoutTrailingSlashes(_destDir));
    // With no source array there is nothing to size or walk.
    const size_t count = _srcPaths != nullptr && _numSrcPaths > 0 ? static_cast<size_t>(_numSrcPaths) : 0;
    _mkdirLevels.assign(count, 0);
    FclRestore* job = _fclRestore;
    for (size_t i = 0; i < count; ++i) {
        // Each source starts from a fresh record, so isDirectChildDir works out its stripped path
        // and processed flag anew.
        _pathPermissions[static_cast<int>(i)] = PathPermissions_info();
        const FSRSrcPath& record = _srcPaths[i];
        if (record.path == nullptr) {
            // An index that never got its path: nothing lands under it.
            _topLevelDestPaths.push_back(std::string());
            continue;
        }
        std::string src;
        convertWindowsPathToUnixPath(record.path, src);
        // The trailing '/' lets stripPosition reach the last name: "/a/b" becomes "/a/b/".
        if (src.empty() || src.back() != '/') {
            src += '/';
        }
        bool whole = false;
        size_t pos = stripPosition(src, record.stripLevel, whole);
        // When the path has fewer names than the strip level, an absolute source keeps only "/" in
        // place and a relative one keeps itself whole.
        if (whole) {
            pos = src[0] == '/' ? 1 : src.size();
        }

        std::string top;
        // In place the top is the source up to the strip point: "/a/b/c/" at level 2 gives "/a/b".
        // Out of place under "/r" the part below is appended, giving "/r/c/", and a source
        // stripped whole gives "/r/".
        if (dest.empty()) {
            top = src.substr(0, pos);
        } else if (!whole && pos < src.size()) {
            if (src == kPhotoSource) {
                top = dest;
                FXPath::Append(top, src, 0);
            } else {
                top = joined(dest, src.substr(pos));
            }
        } else {
            top = joined(dest, "/");
        }
        // Leaves exactly one trailing '/', which existingLevels needs to test the last name; ""
        // and "/" stay as they are.
        if (top.size() > 1) {
            fclpath::trimTrailingSlashes(top);
            if (top != "/") {
                top += '/';
            }
        }

        // The number of leading names of the top that exist now; resetMkdirPermOwnerGroup passes
        // over that many before changing anything.
        const int level = existingLevels(top);
        _mkdirLevels[i] = level;
        FCL_LOG(2, "dest path :%s: srcPath :%s: topLevelDestPath :%s: mkdirLevel=%d, srcPathIdx =%d", dest.c_str(),
                record.path, top.c_str(), level, static_cast<int>(i));
        _topLevelDestPaths.push_back(top);

        // Recorded before anything is restored: only directories found missing here are ever
        // changed later.
        noteDirectoriesAbsent(top);
        if (dest.empty()) {
            // In place the item paths are matched against the whole source path.
            std::string matched;
            // isDirectChildDir takes the source path itself as the top in place, so its missing
            // directories are recorded too.
            if (matchingSourcePath(static_cast<int>(i), matched)) {
                noteDirectoriesAbsent(matched);
            }
        }

        if (job != nullptr && job->isRunningOnPersonalWorstationClient() && (_options & FSR_OPT_OUT_OF_PLACE) == 0 &&
            job->isCrossMachineRestore()) {
            unsigned long long uid = 0;
            unsigned long long gid = 0;
            job->GetUIDGIDForDestDir(top, uid, gid);
        }
    }
}

void FsRestoreUnixObjectsFactory::noteDirectoriesAbsent(const std::string& path) {
    // One spelling makes these prefixes comparable with the keys looked up in
    // resetMkdirPermOwnerGroup and openCreatedDirectory.
    const std::string key = fclpath::oneSpelling(path);
    bool absent = false;
    // Every '/' after the first ends a prefix and j equal to the size adds the whole key: for
    // "/r/c/x" the prefixes are "/r", "/r/c" and "/r/c/x".
    for (size_t j = 1; j <= key.size(); ++j) {
        if (j < key.size() && key[j] != '/') {
            continue;
        }
        const std::string dir = key.substr(0, j);
        struct stat st;
        // Once one prefix is missing (ENOENT or ENOTDIR), it and each deeper prefix are recorded
        // without another lstat. lstat counts a link as existing, and any other error also leaves
        // the prefix treated as existing, so such a directory is never changed.
        if (!absent && lstat_utf(dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            absent = true;
        }
        if (absent) {
            _dirsAbsentAtStart.insert(dir);
        }
    }
}

bool FsRestoreUnixObjectsFactory::matchingSourcePath(int index, std::string& src) {
    // The index must be below _numSrcPaths; it is not checked here.
    const char* path = _srcPaths[index].path;
    if (path == nullptr) {
        return false;
    }
    // A path that fails to convert is reported as no match instead of reaching the caller as an
    // exception.
    try {
        convertWindowsPathToUnixPath(path, src);
    } catch (const ClExceptError&) {
        return false;
    }
    // Virtual-server sources drop their first name: "/vm/a/b" becomes "/a/b"; a path with a single
    // name is kept.
    if (_fclRestore != nullptr && _fclRestore->getAppType() == fclapps::kVirtualServerAppType) {
        const size_t slash = src.find('/', 1);
        if (slash != std::string::npos) {
            src.erase(0, slash);
        }
    }
    return true;
}

bool FsRestoreUnixObjectsFactory::isDirectChildDir(const char* toPath, std::string& topLevelDestPath, int& srcIdx) {
    // The item's path serves as its physical path too.
    return isDirectChildDir(toPath, topLevelDestPath, srcIdx, toPath);
}

bool FsRestoreUnixObjectsFactory::isDirectChildDir(const char* toPath, std::string& topLevelDestPath, int& srcIdx,
                                                   const char* toPathPhys) {
    // A file (named with a trailing '/') is passed over by every source path whose missing directories are settled,
    // which soon is all of them: then nothing is looked at, and nothing need be copied for every file of the job.
    const size_t length = toPath != nullptr ? std::strlen(toPath) : 0;
    // A name of two or more characters ending in '/' that does not begin with "//" marks a plain
    // file.
    const bool plainFile = length >= 2 && toPath[length - 1] == '/' && !(toPath[0] == '/' && toPath[1] == '/');
    // The shortcut is off when level-5 logging is wanted, so the log below still appears, and for
    // photo-library restores, which always answer true below.
    if (plainFile && !wzlog::wants(5) && (_fclRestore == nullptr || !_fclRestore->IsIphotoFileRestore())) {
        bool settled = true;
        // find, unlike operator[], adds no records for sources not yet seen.
        for (int index = 0; settled && index < _numSrcPaths && _srcPaths != nullptr; ++index) {
            const auto record = _pathPermissions.find(index);
            settled = record != _pathPermissions.end() && record->second.processed;
        }
        if (settled) {
            // srcIdx is left where the loop below leaves it after passing over every source.
            srcIdx = _srcPaths != nullptr ? std::max(_numSrcPaths, 0) : 0;
            return false;
        }
    }
    const std::string dest(fclpath::withoutTrailingSlashes(_destDir));
    std::string p = toPath != nullptr ? toPath : "";
    std::string q = toPathPhys != nullptr ? toPathPhys : "";
    FCL_LOG(5, "isDirectChildDir called with csToPath [%s] csToPathPhys [%s] topLevelDestPath [%s]", p.c_str(),
            q.c_str(), topLevelDestPath.c_str());
    // Not fclpath's cuts, on purpose: only a leading run of '/' is made one, and only the one '/' that marks a file
    // (itemNamedAsFile) comes off the end; the other '/' of the name stay as the item's name has them.
    while (p.compare(0, 2, "//") == 0) {
        p.erase(0, 1);
    }
    int kind = kDirectoryItem;
    // A lone "/" stays a directory.
    if (p.size() >= 2 && p.back() == '/') {
        p.pop_back();
        kind = kFileItem;
    }
    if (q.size() >= 2 && q.back() == '/') {
        q.pop_back();
    }

    FclRestore* job = _fclRestore;
    // Each photo-library item counts as the direct child of its own parent, under source 0, and no
    // record is marked processed.
    if (job != nullptr && job->IsIphotoFileRestore()) {
        std::string parent;
        std::string name;
        FXPath::SplitParentPath(p, parent, name);
        FCL_LOG(7, "strParentOfToPath %s, strNameofToPath %s", parent.c_str(), name.c_str());
        topLevelDestPath = parent;
        srcIdx = 0;
        return true;
    }

    const bool virtualServer = job != nullptr && job->getAppType() == fclapps::kVirtualServerAppType;
    const bool cacheDb = job != nullptr && job->IsCacheDBRestore();
    std::string top;
    // On true, srcIdx is the source that matched; on false it is the count of sources, or the
    // index where a deeper descendant stopped the search.
    for (srcIdx = 0; srcIdx < _numSrcPaths && _srcPaths != nullptr; ++srcIdx) {
        // operator[] creates the record on first use.
        PathPermissions_info& record = _pathPermissions[srcIdx];
        std::string src;
        // A file is not offered to a source already settled; a directory always is.
        if ((kind == kFileItem && record.processed) || !matchingSourcePath(srcIdx, src)) {
            continue;
        }
        // Worked out once per source and kept: "/a/b/c/" at level 2 gives "/c/", and a source
        // stripped whole gives "/".
        if (record.strippedPath.empty()) {
            if (src.empty() || src.back() != '/') {
                src += '/';
            }
            bool whole = false;
            const size_t pos = stripPosition(src, _srcPaths[srcIdx].stripLevel, whole);
            record.strippedPath = whole ? std::string("/") : src.substr(pos);
        }
        const std::string& stripped = record.strippedPath;
        // In place the top is the source path; out of place it is the stripped part under the
        // destination, "/r" and "/c/" giving "/r/c/".
        if (dest.empty()) {
            top = src;
        } else if (dest == "/") {
            top = stripped[0] == '/' ? stripped : "/" + stripped;
        } else {
            top = dest + (stripped[0] == '/' ? "" : "/") + stripped;
        }
        if (stripped != "/" && top != "/") {
            fclpath::trimTrailingSlashes(top);
        }
        // Trimmed and cut to its parent, "/r/c/" becomes "/r", the directory where the source's
        // own item lands; "/c" has no '/' after the first and stays as it is.
        if (top.find('/', 1) != std::string::npos) {
            fclpath::toParent(top);
        }
        topLevelDestPath = top;
        FCL_LOG(30, "dest path :%s:%d srcPath :%s: strippedPath:%s: topLevelDestPath:%s: toPath:%s: toPathPhys:%s:",
                dest.c_str(), kind, src.c_str(), stripped.c_str(), top.c_str(), p.c_str(), q.c_str());

        // A source of "/" qualifies every item; otherwise the base names of the source and the
        // item must agree.
        bool qualified = src == "/";
        if (!qualified) {
            std::string srcParent, srcName, toParent, toName;
            if (!FXPath::SplitParentPath(src, srcParent, srcName).IsError() &&
                !FXPath::SplitParentPath(p, toParent, toName).IsError()) {
                if (srcName == toName) {
                    qualified = true;
                } else if (cacheDb && _srcPaths[srcIdx].stripLevel < kCacheForcedMatchStripLimit &&
                           FXPath::IsAncestorOf(src, p, false)) {
                    qualified = true;
                    FCL_LOG(4, "Cache FORCING FAKE MATCH source [%s] ToPath [%s] striplevel %d", src.c_str(), p.c_str(),
                            static_cast<int>(_srcPaths[srcIdx].stripLevel));
                }
                FCL_LOG(4, "strNameOfSrc = %s, strNameofToPath = %s", srcName.c_str(), toName.c_str());
            }
        }
        FCL_LOG(4, "checkSourceQualified = %d", qualified ? 1 : 0);
        // Collapsed after this source's comparison, so only later sources compare against the
        // collapsed path.
        if (virtualServer) {
            p = fclpath::collapseSlashes(p);
        }

        // With top "/r", "/r/c" is a direct child: the source is marked settled and true returned.
        // "/r/c/d" lies deeper and ends the search with false.
        if (q.size() > top.size() && q.compare(0, top.size(), top) == 0 && qualified) {
            if (q.find('/', top.size() + 1) != std::string::npos) {
                break;
            }
            FCL_LOG(2, "target path :%s: belongs to :%s: and it is direct child, set processed=%d", q.c_str(),
                    top.c_str(), kind);
            record.processed = true;
            return true;
        }
        if (q == top && kind == kFileItem) {
            // The file's directory, unless that is "/" (or "//"): the root is never a top-level destination, so
            // this is not fclpath::toParent.
            const size_t slash = topLevelDestPath.rfind('/');
            // "/r/f" gives "/r"; "/f" stays whole, its only '/' being at 0.
            if (slash != std::string::npos && slash > 1) {
                topLevelDestPath.erase(slash);
            }
            FCL_LOG(30, "target path :%s: is file and belongs to :%s: and as direct child, set processed=%d", q.c_str(),
                    top.c_str(), kind);
            record.processed = true;
            return true;
        }
    }
    FCL_LOG(30, "target path :%s: belongs to :%s: but not a direct child", q.c_str(), top.c_str());
    return false;
}

void FsRestoreUnixObjectsFactory::resetMkdirPermOwnerGroup(const std::string& path, int srcIdx, mode_t mode, uid_t uid,
                                                           gid_t gid) {
    // An index with no recorded level changes nothing.
    if (srcIdx < 0 || static_cast<size_t>(srcIdx) >= _mkdirLevels.size()) {
        return;
    }
    int level = _mkdirLevels[srcIdx];
    unsigned long long ownerUid = uid;
    unsigned long long ownerGid = gid;
    // The owner starts as the item's; an IsRuvoRestore job takes the restore destination's
    // instead.
    if (IsRuvoRestore()) {
        GetRestoreDestinationUIDGID(ownerUid, ownerGid);
    }
    // When ownership is reset it starts at 0:0; in place it comes from the destination directory
    // for a cross-machine restore or a mapped item, and out of place from the restore destination.
    if (ShouldResetOwnershipForLaptop()) {
        ownerUid = 0;
        ownerGid = 0;
        if ((_options & FSR_OPT_OUT_OF_PLACE) == 0) {
            if (_fclRestore->isCrossMachineRestore()) {
                _fclRestore->GetUIDGIDForDestDir(path, ownerUid, ownerGid);
            } else if (_currentItemMapped != 0) {
                _fclRestore->PickUIDGIDFromDestDir(path, ownerUid, ownerGid);
            }
        } else {
            GetRestoreDestinationUIDGID(ownerUid, ownerGid);
        }
    }
    // Only the low 32 bits of each id are kept.
    const uid_t newUid = static_cast<uid_t>(static_cast<uint32_t>(ownerUid));
    const gid_t newGid = static_cast<gid_t>(static_cast<uint32_t>(ownerGid));
    FCL_LOG(4, "getMkdirLevel=%d reset path :%s:, srcPathIdx = %d", level, path.c_str(), srcIdx);
    // An empty path or the root has no created directory to change.
    if (path.empty() || path == "/") {
        return;
    }
    std::string walked = path;
    // The trailing '/' lets the loop reach the last name.
    if (walked.back() != '/') {
        walked += '/';
    }
    // For "/r/c/x" with a level of 1, the '/' after "r" is passed over as existing, and "/r/c/"
    // and "/r/c/x/" become candidates.
    for (size_t j = 1; j < walked.size(); ++j) {
        if (walked[j] != '/') {
            continue;
        }
        if (level > 0) {
            --level;
            continue;
        }
        // A second '/' right at the start, as in "//", ends no directory to change.
        if (j == 1) {
            continue;
        }
        const std::string dir = walked.substr(0, j + 1);
        const std::string key = fclpath::oneSpelling(dir);
        // The level alone does not decide: only directories recorded missing when the factory was
        // built are changed.
        if (_dirsAbsentAtStart.count(key) == 0) {
            FCL_LOG(4, "%s existed before the job: left as it was", dir.c_str());
            continue;
        }
        // Reached through the chain of created directories without following a link.
        wzfiles::UniqueFd fd(openCreatedDirectory(key, _dirsAbsentAtStart));
        if (!fd.valid()) {
            FCL_LOG(2, "%s cannot be opened without following a link: left as it is (%s)", dir.c_str(),
                    strerror(errno));
            continue;
        }
        // The permission, set-id and sticky bits are applied and the file type dropped; the owner
        // is changed only after the mode succeeded.
        if (fchmod(fd.get(), mode & 07777) != 0 || fchown(fd.get(), newUid, newGid) != 0) {
            FCL_LOG(2, "%s: mode or owner not changed (%s)", dir.c_str(), strerror(errno));
            continue;
        }
        FCL_LOG(0, "changed %s to mode 0%o owner %d group %d", dir.c_str(), static_cast<unsigned int>(mode),
                static_cast<int>(newUid), static_cast<int>(newGid));
    }
    FCL_LOG(4, "complete for reset path :%s:", path.c_str());
}
