// Shares mounted for the job: the source shares of an in-place job that asks for them, or the destination share of
// an out-of-place job. The job mounts them through the host's auto-mount manager, restores through their local
// locations and, at its end, unmounts exactly the shares it mounted itself: a share that was mounted before the job
// (or whose mount failed) is left as the job found it.
#include <algorithm>
#include <cerrno>
#include <new>

#include "clRestore/options/FclRestoreUNIX.h"
#include "platform/events/EvEvent.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/mounts/FileShareAutoMountManager.h"
#include "platform/support/FXErrorUtil.h"

namespace {

// The same Win32 code is returned both when the manager is missing and when no source path could
// be located after mounting.
const int kErrorNoManager = 1627;
const int kSourceShareNotMounted = 0x170000b6;
// The bit in the set-parameters options that marks an out-of-place job, the only kind whose
// destination share is considered.
const unsigned long kOutOfPlace = 0x8;
const FileShareAutoMount::AUTO_MOUNT_VOL_TYPE kShareVolume = FileShareAutoMount::AUTO_MOUNT_VOL_TYPE_SHARE;

// Builds the missing-manager error at the caller's location, so the log points at the method that
// found no manager.
CQiError noManager(const FXCodeLocation& where) {
    return FXErrorUtil::ErrorWin32(where, kErrorNoManager, "AutoMount Manager has not been instantiated");
}

// A drive letter and a colon, alone or followed by a backslash and any text.
bool isWindowsDrivePath(const std::string& destination) {
    // Only ASCII letters count. For example "C:" and "c:\data" match, while "C:/data" and
    // "//host/share" do not.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return destination.size() >= 2 && letter(destination[0]) && destination[1] == ':' &&
           (destination.size() == 2 || destination[2] == '\\');
}

// Adds `text` to the error, writes the error line and hands the error back.
CQiError destinationFailure(CQiError error, const FXCodeLocation& where, const std::string& text) {
    // The text is pushed onto the error before both forms are logged, so the logged detail already
    // includes it.
    error.Push(where, "%s", text.c_str());
    FCL_ERROR("%s: %s", error.AsString(eErrorOutputDetailed).c_str(), error.AsString().c_str());
    return error;
}

std::string withError(const char* format, const std::string& a, const std::string& b, const CQiError& error) {
    // The message is cut at 4095 characters. A longer path only shortens the log text and never
    // overruns the buffer.
    char text[4096];
    snprintf(text, sizeof text, format, a.c_str(), b.c_str(), error.AsString().c_str());
    return text;
}

std::string withError(const char* format, const std::string& a, const CQiError& error) {
    char text[4096];
    snprintf(text, sizeof text, format, a.c_str(), error.AsString().c_str());
    return text;
}

// The destination's share and local location; a failure is written with `failureFormat` (destination, scan form,
// error).
CQiError mountedShare(FileShareAutoMountManager& manager, const std::string& destination, const std::string& scanFormat,
                      const char* failureFormat, std::string& share, std::string& location) {
    // The lookup is keyed by the scan form, the same key that mountPath and unmountPath use for
    // the destination.
    CQiError error = manager.getMountedShareFromPath(share, location, scanFormat);
    if (error.IsError()) {
        return destinationFailure(error, FX_HERE, withError(failureFormat, destination, scanFormat, error));
    }
    return error;
}

}  // namespace

// The flag is cleared first, so each call decides afresh. It becomes true only for an out-of-place
// job whose destDir is not a Windows drive path and converts to scan format. The scan form is
// discarded here and computed again when mounting and unmounting.
void FclRestoreUNIX::SetAutoMountDestShare(FSRSetParams* params) {
    _autoMountDestShare = false;
    if (params == nullptr || (params->options & kOutOfPlace) == 0 || params->destDir == nullptr) {
        return;
    }
    const std::string destination = params->destDir;
    if (isWindowsDrivePath(destination)) {
        return;
    }
    std::string scanFormat;
    if (!FileShareAutoMount::convertMountToScanFormat(destination, scanFormat).IsError()) {
        _autoMountDestShare = true;
    }
}

// Any earlier manager is deleted first, so a second call replaces it. _mountOptions is read at
// construction and must already be set. On allocation failure _autoMountMgr is left null, and
// later mount calls report the missing manager.
CQiError FclRestoreUNIX::CreateAutoMountMgr(unsigned long zendrelId, unsigned long applicationNumber, long long jobId,
                                            const std::string& mountFolder) {
    delete _autoMountMgr;
    _autoMountMgr =
        new (std::nothrow) FileShareAutoMountManager(zendrelId, applicationNumber, jobId, mountFolder, _mountOptions);
    if (_autoMountMgr == nullptr) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, ENOMEM,
                                       "Failed to instantiate FileShareAutoMountManager, Memory Error!!!");
    }
    FCL_LOG(0,
            "FileShareAutoMountManager Instantiated ulZendrelId %ld ulApplicationNumber %ld llJobId %lld "
            "sAutoMountDir [%s] sAutoMountOptions [%s]",
            static_cast<long>(zendrelId), static_cast<long>(applicationNumber), jobId, mountFolder.c_str(),
            _mountOptions.c_str());
    return CQiError::Success();
}

// Source shares take precedence: when _autoMountShare is set, the destination share is not mounted
// even if _autoMountDestShare is also set. With neither flag this succeeds without needing a
// manager.
CQiError FclRestoreUNIX::MountShares(const FSRSrcPath* srcPaths, int count, const char* destDir,
                                     WZRstJobClient* jobClient) {
    if (!_autoMountShare && !_autoMountDestShare) {
        return CQiError::Success();
    }
    if (_autoMountMgr == nullptr) {
        return noManager(FX_HERE);
    }
    CQiError error = _autoMountShare ? MountSrcPaths(srcPaths, count, jobClient) : MountDestPath(destDir);
    if (error.IsError()) {
        error.Push(FX_HERE);
    }
    return error;
}

// Each non-null path is mounted in turn, and a failure is logged, raised as a major event when a
// job client is given, and passed over. Only paths whose mount succeeded enter _sharePathsMounted,
// the list UnmountSrcPaths works from. With no paths, or count 0, this succeeds.
CQiError FclRestoreUNIX::MountSrcPaths(const FSRSrcPath* srcPaths, int count, WZRstJobClient* jobClient) {
    if (srcPaths == nullptr || count <= 0 || !_autoMountShare) {
        return CQiError::Success();
    }
    if (_autoMountMgr == nullptr) {
        return noManager(FX_HERE);
    }
    bool anyMounted = false;
    for (int i = 0; i < count; ++i) {
        if (srcPaths[i].path == nullptr) {
            continue;
        }
        const std::string path = srcPaths[i].path;
        CQiError error = _autoMountMgr->mountPath(kShareVolume, path);
        if (error.IsError()) {
            FCL_ERROR("Error in mounting the srcPath [%s]. Error=[%s].", path.c_str(), error.AsString().c_str());
            if (jobClient != nullptr) {
                EvEvent event;
                event.setJobId(jobClient->jobId());
                event << path.c_str() << error.AsString().c_str();
                event.MajorEvent(kSourceShareNotMounted, 0, 0);
            }
        } else {
            _sharePathsMounted.push_back(path);
        }
        std::string share;
        std::string location;
        // The location is looked up even after a failed mount. A share mounted before the job can
        // still be found, which counts it as mounted here although it was never recorded for
        // unmounting.
        error = _autoMountMgr->getMountedShareFromPath(share, location, path);
        if (error.IsError()) {
            FCL_ERROR("Successfully Mounted srcPath [%s] but failed to retrieve mounted location. Error=[%s].",
                      path.c_str(), error.AsString().c_str());
            continue;
        }
        FCL_LOG(0, "Successfully Mounted srcPath [%s] using share [%s] to [%s].", path.c_str(), share.c_str(),
                location.c_str());
        anyMounted = true;
    }
    // The result fails only when no path's location was found. For example, with two paths where
    // one mount fails but both lookups succeed, the call succeeds.
    return anyMounted ? CQiError::Success()
                      : FXErrorUtil::ErrorWin32(FX_HERE, kErrorNoManager,
                                                "AutoMount Manager failed to mount all source paths");
}

// The destination is converted to scan form again, and both the mount and the lookup use that
// form.
CQiError FclRestoreUNIX::MountDestPath(const char* destDir) {
    if (!_autoMountDestShare || destDir == nullptr) {
        return CQiError::Success();
    }
    if (_autoMountMgr == nullptr) {
        return noManager(FX_HERE);
    }
    const std::string destination = destDir;
    std::string scanFormat;
    CQiError error = FileShareAutoMount::convertMountToScanFormat(destination, scanFormat);
    if (error.IsError()) {
        return destinationFailure(
            error, FX_HERE,
            withError("Error in converting the destDir to scan format [%s]. Error=[%s].", destination, error));
    }
    error = _autoMountMgr->mountPath(kShareVolume, scanFormat);
    if (error.IsError()) {
        return destinationFailure(error, FX_HERE,
                                  withError("Error in mounting the destDir [%s]. Error=[%s].", scanFormat, error));
    }
    // Set as soon as the mount succeeds, before the location lookup, so a failed lookup still
    // leaves the share marked for UnmountDestPath to release.
    _destShareMounted = true;
    std::string share;
    std::string location;
    error = mountedShare(*_autoMountMgr, destination, scanFormat,
                         "Successfully Mounted destDir [%s][%s] but failed to retrieve mounted location. Error=[%s].",
                         share, location);
    if (error.IsError()) {
        return error;
    }
    FCL_LOG(0, "Successfully Mounted destDir [%s] using share [%s] to location [%s].", destination.c_str(),
            share.c_str(), location.c_str());
    return CQiError::Success();
}

// Chooses the same branch as MountShares, so a job that mounted its sources never unmounts a
// destination share.
CQiError FclRestoreUNIX::UnmountShares(const FSRSrcPath* srcPaths, int count) {
    if (!_autoMountShare && !_autoMountDestShare) {
        return CQiError::Success();
    }
    if (_autoMountMgr == nullptr) {
        return noManager(FX_HERE);
    }
    CQiError error = _autoMountShare ? UnmountSrcPaths(srcPaths, count) : UnmountDestPath();
    if (error.IsError()) {
        error.Push(FX_HERE);
    }
    return error;
}

// Only paths recorded in _sharePathsMounted are unmounted. The loop goes on past failures and
// returns the first error, or success when srcPaths is null.
CQiError FclRestoreUNIX::UnmountSrcPaths(const FSRSrcPath* srcPaths, int count) {
    if (!_autoMountShare) {
        return CQiError::Success();
    }
    if (_autoMountMgr == nullptr) {
        return noManager(FX_HERE);
    }
    CQiError first = CQiError::Success();
    for (int i = 0; srcPaths != nullptr && i < count; ++i) {
        if (srcPaths[i].path == nullptr) {
            continue;
        }
        const std::string path = srcPaths[i].path;
        // A path whose mount failed, or that was mounted before the job, is not the job's to unmount.
        auto mounted = std::find(_sharePathsMounted.begin(), _sharePathsMounted.end(), path);
        if (mounted == _sharePathsMounted.end()) {
            FCL_LOG(0, "Not unmounting [%s]: this job did not mount it", path.c_str());
            continue;
        }
        // The entry is removed before the unmount, so a path repeated in srcPaths is unmounted
        // once per recorded mount. A failed unmount is not retried by a later call.
        _sharePathsMounted.erase(mounted);
        FCL_LOG(0, "Unmounting [%s]", path.c_str());
        CQiError error = _autoMountMgr->unmountPath(kShareVolume, path);
        if (error.IsError()) {
            FCL_ERROR("Could not unmount the srcPath [%s], may already be unmounted. Error=[%s].", path.c_str(),
                      error.AsString().c_str());
            if (!first.IsError()) {
                first = error;
            }
        }
    }
    return first;
}

// Works from _destDirOrig rather than a passed destination, so that field must hold the destDir
// that MountDestPath mounted.
CQiError FclRestoreUNIX::UnmountDestPath() {
    if (!_autoMountDestShare) {
        return CQiError::Success();
    }
    if (_autoMountMgr == nullptr) {
        return noManager(FX_HERE);
    }
    const std::string destination = _destDirOrig;
    if (!_destShareMounted) {
        FCL_LOG(0, "Not unmounting destDir [%s]: this job did not mount it", destination.c_str());
        return CQiError::Success();
    }
    std::string scanFormat;
    CQiError error = FileShareAutoMount::convertMountToScanFormat(destination, scanFormat);
    if (error.IsError()) {
        return destinationFailure(
            error, FX_HERE,
            withError("Error in converting the destDir to scan format [%s]. Error=[%s].", destination, error));
    }
    std::string share;
    std::string location;
    // The share and location are looked up only for the log line. If the lookup fails, no unmount
    // is tried and _destShareMounted stays true.
    error = mountedShare(*_autoMountMgr, destination, scanFormat,
                         "Trying to Unmount destDir [%s][%s] but failed to retrieve mounted location. Error=[%s].",
                         share, location);
    if (error.IsError()) {
        return error;
    }
    error = _autoMountMgr->unmountPath(kShareVolume, scanFormat);
    if (error.IsError()) {
        return destinationFailure(error, FX_HERE,
                                  withError("Error in unmounting the destDir [%s]. Error=[%s].", scanFormat, error));
    }
    // Cleared only after a successful unmount, so a repeated call logs that the job did not mount
    // it and returns success.
    _destShareMounted = false;
    FCL_LOG(0, "Successfully Unmounted destDir [%s] using share [%s] from location [%s].", destination.c_str(),
            share.c_str(), location.c_str());
    return CQiError::Success();
}
