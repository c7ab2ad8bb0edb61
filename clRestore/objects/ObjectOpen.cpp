// The common first half of every item's open: the overwrite, skip and conflict rules, the relink of later names of a
// hard-linked inode, what stands at the destination that the item replaces, and the missing parent directories.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/AppleDouble.h"
#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/HeldEntry.h"
#include "clRestore/objects/InodeTable.h"
#include "clRestore/objects/ItemStaging.h"
#include "clRestore/objects/MediaRefusal.h"
#include "clRestore/objects/ProcessRestoreState.h"
#include "clRestore/objects/RestoredPlaces.h"
#include "clRestore/objects/StaticUtils.h"
#include "clRestore/objects/SubclassSteps.h"
#include "clRestore/objects/SyncConflictRules.h"
#include "clRestore/support/ItemErrorIds.h"
#include "clRestore/support/PathText.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ItemFileOpen.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/PlantedLinks.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/hsm/CXHSMLowLevelCtx.h"
#include "platform/hsm/CXHSMMigratedDirTrees.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformAgents.h"
#include "protocol/FsrMessages.h"

namespace {

const char* const kConflictTag = "wzconflict";

bool hasConflictTag(const std::string& path) {
    return path.find(kConflictTag) != std::string::npos;
}

bool isSymbolicLink(const std::string& path) {
    struct stat st;
    return lstat_utf(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether the item's later names are linked to its first through the inode table: a hard-linked file, link or node
// of a Unix source, in a job that restores items at names of their own.
bool usesInodeTable(FsRestoreUnixObject& item) {
    const unsigned long options = item._ownerFactory->getOptions();
    return item._linkCount >= 2 && (item._mode & S_IFMT) != S_IFDIR && (options & FSR_OPT_DEST_IS_FILE) == 0 &&
           !item._ownerFactory->isWindowsCrossRestore(item._sourcePlatform) &&
           !item._ownerFactory->isNovellCrossRestore(item._sourcePlatform) && (options & FSR_OPT_INDEX_CACHE) == 0;
}

int linkToFirstName(FsRestoreUnixObject& item, const std::string& first) {
    // The overwrite rules let this name be restored; whatever holds it (a planted link included) is replaced, and is
    // never written through, unless it is the group's own entry or one this job restored for another item.
    // Directories made on the way are entered as CreateDirsIteratively enters them.
    std::map<std::string, bool> made;
    std::map<std::string, bool>* created = item._longPathHandler == nullptr ? &made
                                           : g_preserveOwnership            ? &g_dirMap
                                                                            : nullptr;
    wzfiles::LinkPolicy policy = wzfiles::LinkPolicy::replace();
    policy.othersEntry = fclobjects::refusedAsAnotherItemsEntry;
    const wzfiles::LinkAnswer answer = wzfiles::linkMakingParents(first, item._filename, policy, created);
    fclobjects::registerMadeDirectories(made);
    switch (answer.outcome) {
        case wzfiles::LinkAnswer::Outcome::kLinked:
            FCL_LOG(5, "Hard-linked [ %s ] to [ %s ]", item._filename.c_str(), first.c_str());
            item._hardLink = 1;
            fclobjects::noteRestoredAt(item._filename, nullptr);
            return 1;
        case wzfiles::LinkAnswer::Outcome::kTargetsName:
            FCL_LOG(0, "Not Deleting Same Path %s pointing to %s", first.c_str(), item._filename.c_str());
            item._hardLink = 1;
            return 1;
        case wzfiles::LinkAnswer::Outcome::kRefused:
        case wzfiles::LinkAnswer::Outcome::kOthersEntry:
            // Logged by the link rule. The kind's own open gives the id, by this errno.
            errno = answer.error;
            return 0;
        default:
            item._ownerFactory->setErrCode(fclitem::kCreateFailed);
            return 0;
    }
}

bool isDevice(mode_t type) {
    return S_ISCHR(type) || S_ISBLK(type);
}

// A directory entry: the directory that holds it (as its spelling reaches it) and its name there.
struct DirectoryEntry {
    uint64_t dev;
    uint64_t ino;
    std::string name;
    bool operator<(const DirectoryEntry& other) const {
        return std::tie(dev, ino, name) < std::tie(other.dev, other.ino, other.name);
    }
};

// How many of the names of the entry `found` at the item's name are names the job restores the item's group under:
// the item's own, and each further name of the group that this job's item took (the names of an item named only by
// its hard-link names, which all come before its open in a job that restores no data) and that reaches the same
// entry, each directory entry once.
size_t namesOfTheJob(FsRestoreUnixObject& item, const struct stat& found) {
    std::set<DirectoryEntry> names;
    auto add = [&names](const std::string& path) {
        const std::string name = fclpath::oneSpelling(path);
        struct stat directory;
        if (stat_utf(std::string(fclpath::parentOf(name)).c_str(), &directory) == 0) {
            const size_t slash = name.rfind('/');
            names.insert({static_cast<uint64_t>(directory.st_dev), static_cast<uint64_t>(directory.st_ino),
                          slash == std::string::npos ? name : name.substr(slash + 1)});
        }
    };
    add(item._filename);
    FclRestore* job = item._ownerFactory->getJob();
    if (job != nullptr && job->HLRO == &item) {
        for (const std::string& further : job->_hlroLinkedNames) {
            struct stat st;
            if (lstat_utf(further.c_str(), &st) == 0 && st.st_dev == found.st_dev && st.st_ino == found.st_ino) {
                add(further);
            }
        }
    }
    return names.size();
}

// A job that restores no data changes the owner, mode, times and access lists of the entry its item names, and of
// that entry only: never one of another type than the item's, which it would take for the item (a directory, a FIFO
// or a device where a file is), nor a file with a name that is not one of the job's own (more names than the names
// of its group the job restores there), which may lie outside the destination. Such an entry fails the item with its
// cause and stays as it is. The user's link at a directory's name leads to the directory, as in any job.
bool noDataJobMayChange(FsRestoreUnixObject& item, bool isDirectory) {
    FclRestore* job = item._ownerFactory->getJob();
    if (job == nullptr || !job->IsDontRestoreData() || item._dontRestore != 0 || item._statReturn != 0) {
        return true;
    }
    const mode_t found = item._statBuf.st_mode & S_IFMT;
    // A file object may carry a device's contents into a regular file.
    const mode_t type = dynamic_cast<const FsRestoreFile*>(&item) != nullptr ? S_IFREG : item._mode & S_IFMT;
    const bool sameKind = found == type || (isDevice(found) && isDevice(type)) || (isDirectory && S_ISLNK(found));
    const std::string name(fclpath::withoutTrailingSlashes(item._filename));
    if (!sameKind) {
        FCL_ERROR("[%s] is %s where the item is %s: a job that restores no data changes nothing of it", name.c_str(),
                  fclobjects::entryKind(found), fclobjects::entryKind(type));
        errno = S_ISDIR(found) ? EISDIR : found == S_IFREG ? EEXIST : ENXIO;
    } else if (!S_ISDIR(found) && item._statBuf.st_nlink > 1 &&
               namesOfTheJob(item, item._statBuf) < static_cast<size_t>(item._statBuf.st_nlink)) {
        FCL_ERROR(
            "[%s] is a file with other names than the ones this job restores, which may lie outside the destination: "
            "a job that restores no data changes nothing of it",
            name.c_str());
        errno = EMLINK;
    } else {
        return true;
    }
    item._ownerFactory->setErrCode(fclitem::kCreateFailed);
    return false;
}

bool clearWayForItem(FsRestoreUnixObject& item, bool isDirectory) {
    FclRestore* job = item._ownerFactory->getJob();
    if (item._dontRestore != 0 || item.IsItemExtent() || item._statReturn != 0 ||
        (job != nullptr && job->IsDontRestoreData())) {
        return true;
    }
    // A link standing where a file, link or node goes is replaced, never written through; a file with other names is
    // replaced, never rewritten in place, so a name outside the restore keeps its contents. A directory keeps the
    // link: the directory open takes what it reaches as the directory, or fails the item when that is none.
    const bool link = S_ISLNK(item._statBuf.st_mode);
    const bool sharedFile = !isDirectory && !S_ISDIR(item._statBuf.st_mode) && item._statBuf.st_nlink > 1;
    if ((!link || isDirectory) && !sharedFile) {
        return true;
    }
    // A program running from the file, under any of its names, keeps it: the item's open fails as a busy text file.
    if (sharedFile && (item._mode & S_IFMT) == S_IFREG && S_ISREG(item._statBuf.st_mode) &&
        fclobjects::isRunningProgram(item._filename, item._statBuf)) {
        return true;
    }
    FCL_LOG(3, "Replacing [%s]: it is %s", item._filename.c_str(),
            link ? "a symbolic link" : "a file with other names");
    if (item.Unlink(item._filename) != 0) {
        const int err = errno;
        // Its directory takes no change from the user, so the file could only be rewritten at its name: through
        // every name it has.
        if (sharedFile && S_ISREG(item._statBuf.st_mode) && (err == EACCES || err == EPERM)) {
            wzfiles::logOtherNames(std::string(fclpath::withoutTrailingSlashes(item._filename)),
                                   item._statBuf.st_nlink);
            item._ownerFactory->setErrCode(fclitem::kCreateFailed);
            errno = EMLINK;
            return false;
        }
        FCL_ERROR("Error [%d] while removing [%s] before restoring it", err, item._filename.c_str());
        item._ownerFactory->setErrCode(fclitem::kCreateFailed);
        return false;
    }
    // The name is free now: whatever stands there at the open appeared since, and is replaced in turn.
    item._statReturn = -1;
    return true;
}

int createAncestors(FsRestoreUnixObject& item) {
    const mode_t type = item._mode & S_IFMT;
    if (type == S_IFCHR || type == S_IFBLK || !item._hsmEnabled) {
        return 1;
    }
    const std::string& parent = item._ownerFactory->itemParent(item._filename);
    if (item._archAppType == fclapps::kMySqlAppType && isSymbolicLink(parent)) {
        FCL_ERROR(" Symlink Path exists [%s] ", parent.c_str());
        if (item.Unlink(parent) != 0) {
            FCL_ERROR(" Failed to remove mysql directory  [%d]", errno);
            item._ownerFactory->setErrCode(fclitem::kCreateFailed);
            return 0;
        }
    }
    if (!item._ownerFactory->parentStands(parent)) {
        if (!item.CreateDirsIteratively(parent)) {
            FCL_ERROR("Failed to create directory %s", parent.c_str());
            item._ownerFactory->setErrCode(fclitem::kCreateFailed);
            return 0;
        }
        item._ownerFactory->parentWalked(parent);
    }
    if (!item._isStub || item._dontRestoreStubWithGUID) {
        return 1;
    }

    item._stubData.clear();
    item._hsm = item._hsmCtx != nullptr ? item._hsmCtx->getByFileName(parent.c_str()) : nullptr;
    if (item._hsm == nullptr) {
        FCL_ERROR("Error creating DMR object for %s, probably we are not supporting it as DMR now.", parent.c_str());
        return 1;
    }
    if (item._hsm->isDirWatched(parent.c_str()) > 0) {
        return 1;
    }
    CXHSMMigratedDirTrees trees(true, WZPI_Focus::getFocusClientName(true));
    std::string top = parent;
    const bool recorded = trees.wasDirMigrated(parent, &top);
    if (item._hsm->startWatching(top.c_str()) < 0) {
        FCL_ERROR("Failed to start watching on %s: %s", top.c_str(), item._hsm->getLastError().c_str());
        item._ownerFactory->setErrCode(fclitem::kCreateFailed);
        return 0;
    }
    if (!recorded) {
        trees.addTree(top);
    }
    return 1;
}

}  // namespace

void fclobjects::enterFirstName(FsRestoreUnixObject& item) {
    if (item._hardLink != 0 || item._dontRestore != 0 || item._dontRestoreStubWithGUID ||
        fclobjects::stagedFilePending(item)) {
        return;
    }
    // No later item's companion or conflict copy takes its name from it, nor a later item its entry by another name.
    fclobjects::noteRestoredName(item._filename);
    if ((item._mode & S_IFMT) != S_IFDIR) {
        fclobjects::noteRestoredAt(item._filename, nullptr);
    }
    if (!usesInodeTable(item)) {
        return;
    }
    std::string recorded = item._filename;
    if (item._ownerFactory->IsSyncRestore() && !hasConflictTag(item._filename)) {
        item.ConvertPathFromStagingPath(item._filename, recorded);
    }
    FCL_LOG(5, "Adding filepath[%s], inode[%d], device[%d]", recorded.c_str(),
            static_cast<int>(item._inode & 0xffffffffu), static_cast<int>(item._device));
    if (add_inode(item._inode, recorded.c_str(), item._device, item._mtime, item._filesize) < 0) {
        // The item itself is whole: only its later names miss the first, and the lookup finds none for them.
        FCL_ERROR("add_inode %lld failed for [%s].", static_cast<long long>(item._inode), recorded.c_str());
    }
}

bool FsRestoreUnixObject::keptDirectoryLink() const {
    return (_mode & S_IFMT) == S_IFDIR && _statReturn == 0 && S_ISLNK(_statBuf.st_mode);
}

namespace {

// A link refused on the way while the item opens gives the item its cause.
struct ItemPathNoted {
    explicit ItemPathNoted(const std::string& path) {
        wzfiles::noteItemPath(std::string(fclpath::withoutTrailingSlashes(path)));
    }
    ~ItemPathNoted() { wzfiles::noteItemPath(std::string()); }
    ItemPathNoted(const ItemPathNoted&) = delete;
    ItemPathNoted& operator=(const ItemPathNoted&) = delete;
};

}  // namespace

int FsRestoreUnixObject::openObject() {
    const bool isDirectory = (_mode & S_IFMT) == S_IFDIR;
    const ItemPathNoted noted(_filename);
    bool conflictDone = false;
    // Only a synchronised restore renames the item in the rules below; the others need no copy of its name.
    const bool sync = _ownerFactory->IsSyncRestore();
    // A conflict name restarts the open once. An extent item takes its extent path at the first pass only: the
    // restart keeps the conflict name, not the user's file it was given to spare.
    for (int pass = 0;; ++pass) {
        if (pass == 0 && IsItemExtent() && !_extentPath.empty()) {
            _filename = _extentPath;
        }
        // A new file that waits with its look has no entry yet; a name it finds taken brings it back here.
        bool looked = false;
        if (pass == 0) {
            // At or in the media a new file looks at its name all the same: the rules keep what stands there, as
            // anywhere; only what they would write there fails.
            if (_lookMayWait && wzfiles::landsInMediaDirectory(_filename.c_str(), nullptr, isDirectory)) {
                _lookMayWait = false;
            }
            looked = !_lookMayWait && StatFile(_filename) == 0;
            // Another user's link on the way, refused by the look (and logged with this item): the item's cause.
            if (!looked && !_lookMayWait && errno == ELOOP && wzfiles::linkRefusedFor(_filename)) {
                _ownerFactory->setErrCode(fclitem::kCreateFailed);
                errno = EPERM;
                return 0;
            }
            // Outside the destination, where a mapping file sends items, another user's link at the item's name is
            // neither followed (a directory item would take what it leads to) nor taken as the user's own to keep
            // or replace.
            if (looked && wzfiles::isPlantedLink(_filename.c_str(), _statBuf)) {
                FCL_ERROR(
                    "[%s] is a symbolic link of user %u in a directory that others or its group may write to: it "
                    "is not followed, and nothing is restored there",
                    std::string(fclpath::withoutTrailingSlashes(_filename)).c_str(),
                    static_cast<unsigned>(_statBuf.st_uid));
                _ownerFactory->setErrCode(fclitem::kCreateFailed);
                errno = EPERM;
                return 0;
            }
        }
        const std::string before = sync ? _filename : std::string();
        if (!ShouldRestoreFile()) {
            return 1;
        }
        // After the rules: an existing item they keep or skip at or in the media is left as it is, as anywhere; one
        // they would make or change there fails. (A skip that leaves _dontRestore set writes nothing either.)
        if (pass == 0 && _dontRestore == 0 &&
            fclobjects::refusedForMedia(_filename, looked ? &_statBuf : nullptr, isDirectory)) {
            _ownerFactory->setErrCode(fclitem::kCreateFailed);
            return 0;
        }
        conflictDone = hasConflictTag(_filename);
        if (conflictDone) {
            _ownerFactory->setErrCode(fclitem::kConflictName);
            FCL_LOG(3, "Skipping Sync-Conflict Test for %s, already done!", sync ? before.c_str() : _filename.c_str());
        }
        if (!sync || conflictDone) {
            break;
        }
        const int syncDecision = ShouldRestoreSyncItem(isDirectory);
        if (syncDecision == fclsync::kConflictCopyRefused) {
            _ownerFactory->setErrCode(fclitem::kCreateFailed);
            errno = EEXIST;
            return 0;
        }
        if (syncDecision == 0) {
            _ownerFactory->setErrCode(fclitem::kSkippedExisting);
            _dontRestore = 1;
            _filename = before;
            return 1;
        }
        if (isDirectory || !hasConflictTag(_filename) || pass == 1) {
            break;
        }
    }

    if (!conflictDone) {
        // In place: the staging name is the name itself on Unix, and costs no copy.
        ConvertPathToStagingPath(_filename, _filename);
    }

    if (fclobjects::beneathRestoredLink(_filename)) {
        FCL_ERROR("[%s] lies beneath a link this job restored; the link is never followed", _filename.c_str());
        _ownerFactory->setErrCode(fclitem::kCreateFailed);
        // Refused as the media and another user's link are: no call failed, whatever errno an earlier one left.
        errno = EPERM;
        return 0;
    }

    if (!noDataJobMayChange(*this, isDirectory)) {
        return 0;
    }

    _hardLink = 0;
    if (usesInodeTable(*this)) {
        const char* first = find_inode_file(_inode, _device, _mtime, _filesize);
        if (first != nullptr) {
            FCL_LOG(7, "Link found for %s :  [ %s ]", _filename.c_str(), first);
            return linkToFirstName(*this, first);
        }
        // Entered once its name holds it whole (enterFirstName, from the close): a name that fails before keeps what
        // stood there.
    }

    // What stands at the name is an earlier item's entry, which this job restored under another name (a link on the
    // way, another case): the earlier item keeps it.
    if (_dontRestore == 0 && _statReturn == 0 && !isDirectory && !IsItemExtent() &&
        fclobjects::refusedAsAnotherItemsEntry(_filename, _statBuf)) {
        _ownerFactory->setErrCode(fclitem::kCreateFailed);
        return 0;
    }
    // What refuses the item for what it is comes once the rules let it be restored (an item they keep is skipped as
    // they say), and before anything in its way is removed or made: an Apple item's companion and its fork.
    if (!fclobjects::judgeCompanion(*this)) {
        return 0;
    }
    if (!clearWayForItem(*this, isDirectory)) {
        return 0;
    }
    return createAncestors(*this);
}
