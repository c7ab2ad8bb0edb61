// Whether an item is restored at all: the job's overwrite options, storage-management stubs, the never-restored
// marker name, restore-only-if-exists, do-not-overwrite and the time comparison with the copy on disk. The same rules
// judge what stands at any other name an item writes (an Apple item's AppleDouble companion), and an extent that is
// not written into a container file this job opened.
#include <sys/stat.h>

#include <cstring>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/ProcessRestoreState.h"
#include "clRestore/support/ItemErrorIds.h"
#include "clRestore/support/PathText.h"
#include "platform/apps/ApplicationTypes.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/hsm/CXHSMLowLevelCtx.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"

namespace {

const char* const kNeverRestoredMarker = "{20d03aa2-7726-42d8-8381-fdda7a8a1c47}";

// Whether the rules keep a file that may not be whole: an earlier job may have left it partly written (its mark, or a
// look at the mark the user may not make), or another job rewrites it now. Its item fails rather than counting as
// kept whole, and the log says why. Asked only of an existing regular file the rules keep.
bool keepsPartlyWrittenFile(const FsRestoreUnixObject& item) {
    int error = 0;
    switch (wzfiles::lookForMark(item._filename.c_str(), item._statBuf, &error)) {
        case wzfiles::MarkFound::kNone:
            return false;
        case wzfiles::MarkFound::kBeingRewritten:
            FCL_ERROR("[%s] %s; it is recorded as failed", item._filename.c_str(), wzfiles::kRewrittenByAnotherJob);
            return true;
        case wzfiles::MarkFound::kMaybe:
            FCL_ERROR("[%s] %s (its mark could not be read: %s); it is recorded as failed", item._filename.c_str(),
                      wzfiles::kKeptPartlyWritten, strerror(error));
            return true;
        case wzfiles::MarkFound::kMarked:
            break;
    }
    FCL_ERROR("[%s] %s; it is recorded as failed", item._filename.c_str(), wzfiles::kKeptPartlyWritten);
    return true;
}

// Whether the item's times are not later than those of `found`, the copy on disk: then the copy is not older.
bool notNewerThan(const FsRestoreUnixObject& item, const struct stat& found) {
    return static_cast<uint64_t>(item._mtime) <= static_cast<uint64_t>(found.st_mtime) &&
           static_cast<uint64_t>(item._ctime) <= static_cast<uint64_t>(found.st_ctime);
}

// The overwrite flag of the rules for what exists at `path`: the options' unconditional overwrite, or with "overwrite
// stubs only" whether the storage layer takes `path` for a stub (its object for `path` in `hsm`, null when it has
// none), and every silo job.
bool overwritesAt(FsRestoreUnixObject& item, const std::string& path, CXHSMLowLevel*& hsm) {
    FsRestoreUnixObjectsFactory& factory = *item._ownerFactory;
    bool overwrite = (factory.getOptions() & FSR_OPT_OVERWRITE) != 0;
    if (item._hsmEnabled && factory.getOverwriteStubsOnlyOption() && item._hsmCtx != nullptr) {
        hsm = item._hsmCtx->getByFileName(path.c_str());
        if (hsm == nullptr) {
            FCL_ERROR("Error creating DMR object for %s, probably we are not supporting it as DMR now.", path.c_str());
        } else {
            overwrite = hsm->isStub(path.c_str()) == 1;
        }
    }
    FclRestore* job = factory.getJob();
    return overwrite || (job != nullptr && job->GetSiloJobFlag());
}

}  // namespace

bool FsRestoreUnixObject::isArchiveOlder() {
    if (_lookMayWait && _statReturn == kStatNotDone) {
        _statReturn = -1;
        return false;
    }
    _statReturn = StatFile(_filename);
    return _statReturn == 0 && notNewerThan(*this, _statBuf);
}

bool FsRestoreUnixObject::keepsWhatStandsAt(const std::string& path, const struct stat& found) {
    FsRestoreUnixObjectsFactory& factory = *_ownerFactory;
    const bool stubsOnly = factory.getOverwriteStubsOnlyOption();
    if (!stubsOnly && factory.getDoNotOverwriteOption()) {
        return true;
    }
    CXHSMLowLevel* hsm = nullptr;
    return !overwritesAt(*this, path, hsm) && (stubsOnly || notNewerThan(*this, found));
}

bool FsRestoreUnixObject::ShouldRestoreFile() {
    const bool isDirectory = (_mode & S_IFMT) == S_IFDIR;
    const unsigned long options = _ownerFactory->getOptions();
    FclRestore* job = _ownerFactory->getJob();

    if (_filename.size() >= kLongPathLength) {
        SetLongPathRestore();
    } else {
        _longPathHandler = nullptr;
    }

    // An extent is written into its container file as that stands, never truncated: into one this job opened it goes
    // as the container's part. Any other file at its name (a user's, an earlier job's) is judged as any file is.
    if (IsItemExtent() && StatFile(_filename) == 0 && fclobjects::isContainerFile(_statBuf)) {
        return true;
    }

    const bool overwrite = overwritesAt(*this, _filename, _hsm);
    if (_hsmEnabled) {
        if (_isStub && _hsmCtx != nullptr && _hsmCtx->getuseDriver() == 2 && !_dontRestoreStubWithGUID &&
            job != nullptr && isUnixFileSystemAppType(job->getAppType())) {
            if ((options & FSR_OPT_OUT_OF_PLACE) == 0) {
                const std::string directory = std::string(fclpath::beforeLastSlash(_filename)) + "/";
                CXHSMLowLevel* hsm = _hsmCtx->getByFileName(_filename.c_str());
                CXHSMLowLevelDriverless* driverless = dynamic_cast<CXHSMLowLevelDriverless*>(hsm);
                if (driverless != nullptr && !driverless->isDMRFSforInPlaceRestore(directory)) {
                    _dontRestore = 1;
                    _ownerFactory->setErrCode(fclitem::kStubNotRestorable);
                    FCL_ERROR("Stub %s cannot be restored. Skipping", _filename.c_str());
                    return false;
                }
            } else {
                const std::string destination = job->getDestPath();
                if (!destination.empty() && !job->isStubRestoreSupported(destination)) {
                    _dontRestore = 1;
                    _ownerFactory->setErrCode(fclitem::kStubNotRestorable);
                    FCL_ERROR("Stub %s cannot be restored to %s. Skipping", _filename.c_str(), destination.c_str());
                    return false;
                }
            }
        }
    }

    // The destination directory is where items go, never an item: one whose name strips to it is skipped, as tar
    // skips a member whose name strips to nothing, and the directory keeps its own owner, mode and times.
    if (_ownerFactory->isDestinationRoot(_filename)) {
        _dontRestore = 1;
        _ownerFactory->setErrCode(fclitem::kSkippedByOptions);
        _resultText = "The item is the destination directory itself, which keeps its own owner, mode and times.";
        return false;
    }

    const bool older = isArchiveOlder();
    const bool exists = _statReturn == 0;
    // A file an earlier job may have left partly written where it rewrote it in place carries the mark: the rules below
    // replace it or keep it as any file, but one they keep fails its item. Asked only of a file they keep.
    const auto leftPartial = [&] {
        return exists && !isDirectory && S_ISREG(_statBuf.st_mode) && keepsPartlyWrittenFile(*this);
    };
    // A directory merges into the one already there, or reached through a link there, so the rules that keep
    // existing items leave it alone; whatever else stands there fails its open instead.

    if (_filename.find(kNeverRestoredMarker) != std::string::npos) {
        _dontRestore = 1;
        _ownerFactory->setErrCode(fclitem::kSkippedSilently);
        return false;
    }

    const bool stubsOnly = _ownerFactory->getOverwriteStubsOnlyOption();
    if (!stubsOnly && _ownerFactory->getRestoreOnlyIfExistsOption() && !exists &&
        (options & FSR_OPT_INDEX_CACHE) == 0) {
        _dontRestore = 1;
        _ownerFactory->setErrCode(_dontRestoreStubWithGUID ? fclitem::kSkippedSilently2 : fclitem::kSkippedMissing);
        return false;
    }

    if (!stubsOnly && _ownerFactory->getDoNotOverwriteOption() && !isDirectory && exists) {
        _dontRestore = 1;
        _ownerFactory->setErrCode(leftPartial()              ? fclitem::kItemFailed
                                  : _dontRestoreStubWithGUID ? fclitem::kSkippedSilently
                                                             : fclitem::kSkippedNotOverwritten);
        return false;
    }

    if (!isDirectory && !overwrite && (stubsOnly || older)) {
        _dontRestore = 1;
        if (leftPartial()) {
            _ownerFactory->setErrCode(fclitem::kItemFailed);
        } else if (_dontRestoreStubWithGUID) {
            _ownerFactory->setErrCode(exists ? fclitem::kSkippedSilently : fclitem::kSkippedSilently2);
        } else {
            _ownerFactory->setErrCode(fclitem::kSkippedExisting);
        }
        return false;
    }

    if (job != nullptr && job->IsDontRestoreData() && !exists) {
        _dontRestore = 1;
        _ownerFactory->setErrCode(fclitem::kSkippedMissing);
        FCL_LOG(3, "Skipping the file as it does not exists");
        return true;
    }
    return true;
}
