#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/RestoreUserGlobals.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/ItemErrorIds.h"
#include "clRestore/support/PathText.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/events/EvEvent.h"
#include "platform/files/DestinationGate.h"
#include "platform/files/FileCalls.h"
#include "platform/files/MediaGuard.h"
#include "platform/files/PlantedLinks.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformInfo.h"
#include "platform/sync/CSyncRestorePathMapper.h"
#include "platform/tasks/SchedularInterfaceNet.h"
#include "protocol/FsrMessages.h"

int MinSrcPathSize = 0;

namespace {

const char kAgentSection[] = "FileSystemAgent";
const wzTaskOptions kGuiTaskOptions = wzTaskOptions(5);
const int kOptEnforceLabelCheck = 76;
const long long kNotSyncBackupTime = 65535;
const mode_t kCreatedDirMode = 0700;

// The directory that items of the job land beneath, "" when the job writes anywhere else: in place, into the one
// file the destination names, at the source paths (synthetic full), or under "/".
std::string destinationDirectory(const char* destDir, unsigned long options) {
    if ((options & FSR_OPT_OUT_OF_PLACE) == 0 || (options & (FSR_OPT_DEST_IS_FILE | FSR_OPT_SYNTHETIC_FULL)) != 0 ||
        destDir == nullptr || destDir[0] == '\0' || strspn(destDir, "/") == strlen(destDir)) {
        return std::string();
    }
    return destDir;
}

// Creates `path` and its missing ancestors as missing ancestors of items are made: 0, or -1 with errno.
int createDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir_utf(part.c_str(), kCreatedDirMode) != 0 && errno != EEXIST) {
            return -1;
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

}  // namespace

FsRestoreUnixObjectsFactory::FsRestoreUnixObjectsFactory(char* /*jobResultsDir*/, FSRSrcPath* paths, int count,
                                                         char* destDir, unsigned long options, FclRestore* job)
    : FsRestoreObjectsFactory(paths, count, destDir, options),
      _fclRestore(job),
      _mountListLoaded(false),
      _lustreOutOfPlaceAnswer(false),
      _lustreOutOfPlaceDecided(false),
      _lustreInPlaceDecided(false),
      _lustreListBuilt(false),
      _lustreScope(0),
      _currentItemMapped(0),
      _nfsAutoMountRule(-1),
      _nfsOutOfPlaceAnswer(false),
      _nfsOutOfPlaceDecided(false),
      _nfsInPlaceDecided(false),
      _nfsListBuilt(false),
      _nfsScope(0),
      _factoryEvent(new EvEvent),
      mappingFile{},
      _restoreUnmappedData(0),
      _longestMappedSource(0),
      _reboot(0),
      _caseSensitivePaths(true),
      _mmClientLib(nullptr),
      _labelCheckOff(false),
      _createRawDevice(false) {
    calculateMkdirLevel();

    if (_fclRestore != nullptr && _fclRestore->GetSiloJobFlag()) {
        _siloMountPaths.reset(new (std::nothrow) std::map<unsigned long, CpMMSMountpathInfo>);
        if (!_siloMountPaths) {
            throw ClExceptError(static_cast<int>(fclitem::kNoMemory));
        }
    }

    SetGUIFlagForTsolLLabelCheck();

    unsigned long createRawDevice = 0;
    if (WZPlatformInfo().getNumber(kAgentSection, "nCreateRawDeviceOnRestore", &createRawDevice) &&
        createRawDevice != 0) {
        FCL_LOG(0, "Registry key 'nCreateRawDeviceOnRestore' is set in %s section of registry with value %lu",
                kAgentSection, createRawDevice);
        _createRawDevice = true;
    }
    FCL_LOG(0, "Raw devices will %sbe restored if required as per restore options", _createRawDevice ? " " : "not ");

    // Only a job that restores as another user can keep the backup's owners on request; the setting is never read
    // otherwise, and nothing here clears a value an earlier job left (the job start resets process state).
    if (g_impersonated) {
        unsigned long preserveOwnership = 0;
        if (WZPlatformInfo().getNumber(kAgentSection, "nPreserveOwnership", &preserveOwnership) &&
            preserveOwnership != 0) {
            g_preserveOwnership = true;
        }
        FCL_LOG(0, "nPreserveOwnership is %s", g_preserveOwnership ? "enabled" : "disabled");
    }

    if (_fclRestore != nullptr) {
        // The directories an earlier job closed are no longer this job's to answer for.
        wzfiles::forgetClosedDirectories();
        // Nothing is restored at or in the backup this job reads, whatever the items or their destinations.
        const std::string media = FsRestoreArchive::mediaDirectory();
        if (!media.empty() && wzfiles::guardMediaDirectory(media) == 0) {
            _guardedMedia = wzfiles::guardedMediaDirectory();
        }
        // Last, so that nothing after it can throw and leave the root held without a factory to release it.
        holdDestinationRoot();
    }
}

FsRestoreUnixObjectsFactory::~FsRestoreUnixObjectsFactory() {
    if (_mmClientLib != nullptr) {
        dlclose(_mmClientLib);
    }
    // A later factory of the process may hold a root of its own by now.
    if (!_gateRoot.empty() && wzfiles::destinationRoot() == _gateRoot) {
        wzfiles::clearDestinationRoot();
    }
    if (!_guardedMedia.empty() && wzfiles::guardedMediaDirectory() == _guardedMedia) {
        wzfiles::clearMediaGuard();
    }
}

void FsRestoreUnixObjectsFactory::holdDestinationRoot() {
    const std::string dest = destinationDirectory(_destDir, _options);
    if (dest.empty()) {
        return;
    }
    // The job cannot go on without its destination: the cause goes with the exception, so that the host and the FIR
    // read it, not only the log.
    struct stat st;
    if (lstat_utf(dest.c_str(), &st) != 0 && errno == ENOENT) {
        if (createDirectories(dest) != 0) {
            const int error = errno;
            FCL_ERROR("Cannot create the destination [%s]: %s", dest.c_str(), strerror(error));
            const std::string media = wzfiles::guardedMediaDirectory();
            throw ClExceptError(static_cast<int>(fclitem::kCreateFailed),
                                error == EPERM && wzfiles::landsInMediaDirectory(dest.c_str(), nullptr, false)
                                    ? "the destination " + dest + " lies at or in " + media +
                                          ", the media directory the job reads: nothing is restored there"
                                    : "the destination " + dest + " cannot be made: " + strerror(error));
        }
        FCL_LOG(1, "Created the destination [%s]", dest.c_str());
    }
    if (wzfiles::setDestinationRoot(dest) != 0) {
        const int error = errno;
        FCL_ERROR("Cannot hold the destination [%s] as the root of the job's paths: %s", dest.c_str(), strerror(error));
        throw ClExceptError(static_cast<int>(fclitem::kCreateFailed),
                            "the destination " + dest + " cannot be opened: " + strerror(error));
    }
    _gateRoot = wzfiles::destinationRoot();
}

bool FsRestoreUnixObjectsFactory::isDestinationRoot(const std::string& path) const {
    return fclpath::namesRoot(path, _gateRoot);
}

const std::string& FsRestoreUnixObjectsFactory::itemParent(const std::string& path) {
    // An item's open asks up to three times, and the items of one directory follow each other: most calls find the
    // text there already. A name with "//" before its last part leaves one '/' at the parent's end, which is dropped:
    // "dir/" would reach through a link at "dir".
    std::string_view parent = fclpath::parentOf(path);
    if (parent.size() > 1 && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    if (parent != _itemParent) {
        _itemParent.assign(parent);
    }
    return _itemParent;
}

bool FsRestoreUnixObjectsFactory::parentStands(const std::string& parent) const {
    return _parentLook != 0 && parent == _parentWalked && wzfiles::heldLookStands(_parentLook);
}

void FsRestoreUnixObjectsFactory::parentWalked(const std::string& parent) {
    _parentLook = wzfiles::heldLookToken(parent.c_str());
    if (_parentLook != 0) {
        _parentWalked.assign(parent);
    }
}

const std::string& FsRestoreUnixObjectsFactory::itemNamedAsFile(const std::string& path) {
    _itemNamedAsFile.assign(path).push_back('/');
    return _itemNamedAsFile;
}

long long FsRestoreUnixObjectsFactory::jobId() const {
    // FclRestore::getJobID gives the same answer from the same record.
    if (_fclRestore == nullptr || _fclRestore->getInitData() == nullptr) {
        return -1;
    }
    return _fclRestore->getInitData()->jobId;
}

void FsRestoreUnixObjectsFactory::SetGUIFlagForTsolLLabelCheck() {
    _labelCheckOff = false;
    const long long id = jobId();
    if (id == -1) {
        return;
    }
    bool enforce = false;
    if (SchedularInterfaceNet().GetTaskOptionBoolean(id, kGuiTaskOptions, enforce, kOptEnforceLabelCheck)) {
        _labelCheckOff = !enforce;
    } else {
        FCL_LOG(0,
                "Could not get GUI option value indicating whether Trusted solaris label check is to be enforced or "
                "not.Would be enforced by default");
    }
}

bool FsRestoreUnixObjectsFactory::IsSyncRestore() {
    return _fclRestore != nullptr && _fclRestore->IsSyncRestore();
}

bool FsRestoreUnixObjectsFactory::IsRuvoSyncRestore() {
    return _fclRestore != nullptr && _fclRestore->IsRuvoSyncRestore();
}

bool FsRestoreUnixObjectsFactory::IsRuvoRestore() {
    return _fclRestore != nullptr && _fclRestore->IsRuvoRestore();
}

bool FsRestoreUnixObjectsFactory::IsHadoopRestore() {
    return _fclRestore != nullptr && _fclRestore->IsHadoopRestore();
}

void FsRestoreUnixObjectsFactory::GetRestoreDestinationUIDGID(unsigned long long& uid, unsigned long long& gid) {
    if (_fclRestore != nullptr) {
        _fclRestore->GetRestoreDestinationUIDGID(uid, gid);
    }
}

CSyncRestorePathMapper* FsRestoreUnixObjectsFactory::syncPathMapper() {
    return IsSyncRestore() ? _fclRestore->GetSyncPathMapper() : nullptr;
}

bool FsRestoreUnixObjectsFactory::ShouldPreserveModifiedFilesForSync() {
    CSyncRestorePathMapper* mapper = syncPathMapper();
    return mapper != nullptr && mapper->ShouldPreserveModifiedFiles();
}

long long FsRestoreUnixObjectsFactory::GetLastSyncBackupTime() {
    CSyncRestorePathMapper* mapper = syncPathMapper();
    return mapper != nullptr ? mapper->GetLastSyncBackupTime() : kNotSyncBackupTime;
}

void FsRestoreUnixObjectsFactory::GetCurrentUserAndGroup(UserGroupID* ids) {
    UserGroupID found;
    if (CSyncRestorePathMapper* mapper = syncPathMapper()) {
        mapper->GetUserAndGroupIDForPath(currentMappedPath, &found);
    }
    if (ids != nullptr) {
        *ids = found;
    }
    FCL_LOG(30, "Using uid=[%d] gid=[%d] for currentMappedPath=[%s]", static_cast<int>(found.uid),
            static_cast<int>(found.gid), currentMappedPath.c_str());
}

int FsRestoreUnixObjectsFactory::InitializeForMappedRestores(long long jobId) {
    return InitializeForMappedRestores(jobId, std::map<unsigned long, std::string>());
}

int insertIntoString(char* buffer, char* text, int position) {
    if (buffer == nullptr || text == nullptr || position < 0 || static_cast<size_t>(position) > strlen(buffer)) {
        return 0;
    }
    const size_t added = strlen(text);
    char* at = buffer + position;
    memmove(at + added, at, strlen(at) + 1);
    memcpy(at, text, added);
    return 1;
}
