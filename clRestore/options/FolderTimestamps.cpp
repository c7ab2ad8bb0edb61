// Folder times: whether the job restores them at all, and the handler that collects them until the restore end.
#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/ReaderIdentity.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/options/MakeSharedNothrow.h"
#include "clRestore/options/ServiceObjects.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/apps/ApplicationTypes.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformInfo.h"
#include "platform/timestamps/CRestoreTimestampHandler.h"
#include "protocol/FsrMessages.h"

namespace {

// Section and key of the platform setting that folderTimestampsWanted reads first.
const char kSection[] = "FileSystemAgent";
const char kPreserveFolderTimestampKey[] = "nPreserveFolderTimestamp";

// Every outcome is written, so an earlier choice of the reserved option string never survives.
bool folderTimestampsWanted(FclRestoreUNIX& unix, unsigned long appType, unsigned long long options) {
    // Starts at 1, so folder times stay on unless getNumber answers nonzero and leaves the value
    // at 0.
    unsigned long preserve = 1;
    if (WZPlatformInfo().getNumber(kSection, kPreserveFolderTimestampKey, &preserve) != 0 && preserve == 0) {
        FCL_LOG(0, "Folder timestamp restore is disabled as 'nPreserveFolderTimestamp' set to 0");
        return false;
    }
    // The checks run in this order, and the first that fails logs its reason and returns false.
    if (!isUnixFileSystemAppType(appType)) {
        FCL_LOG(0, "Disabling folder timestamp restore as it is not a unix fs apptype %ld", static_cast<long>(appType));
        return false;
    }
    if ((options & FSR_OPT_INDEX_CACHE) != 0) {
        FCL_LOG(0, "Disabling folder timestamp restore as it is an index cache restore");
        return false;
    }
    if (unix.IsSyncRestore()) {
        FCL_LOG(0, "Disabling folder timestamp restore for Sync restores");
        return false;
    }
    if ((options & FSR_OPT_SYNTHETIC_FULL) != 0) {
        FCL_LOG(0, "Disabling folder timestamp restore for Synthfull restores");
        return false;
    }
    return true;
}

}  // namespace

namespace fclservices {

// True when a handler already exists or is made now. False only when makeSharedNothrow gives an
// empty pointer, which leaves the member empty so a later call tries again.
bool initializeRestoreTimestampHandler(FclRestoreUNIX& unix, const TimestampHandlerArgs& args) {
    // Readers of several archives and the restore end may ask at once: one handler is made.
    std::lock_guard<std::mutex> guard(unix._serviceCacheLock);
    // A reference to the companion's own member, so the assignment below stores the handler there
    // for every later caller.
    boost::shared_ptr<CRestoreTimestampHandler>& handler = *unix.GetRestoreTsHandler();
    if (handler) {
        return true;
    }
    handler = makeSharedNothrow<CRestoreTimestampHandler>(args.zendrelId, args.jobId, args.jobControl, args.results);
    return static_cast<bool>(handler);
}

void initializeShouldRestoreFolderTimestamp(FclRestoreUNIX& unix, unsigned long appType, unsigned long long options) {
    // Writes the flag on each call, so a second call replaces the first outcome.
    unix.SetTimestampRestoreEnabled(folderTimestampsWanted(unix, appType, options));
}

void applyFolderTimesLeftQueued(FclRestoreUNIX& unix, FsRestoreStatistics* statistics) {
    boost::shared_ptr<CRestoreTimestampHandler>& handler = *unix.GetRestoreTsHandler();
    // Nothing is queued when restore is disabled, no handler was made, or the restore end already
    // emptied the queue.
    if (!unix.IsTimestampRestoreEnabled() || !handler || handler->queuedFolders() == 0) {
        return;
    }
    FCL_LOG(0, "The job ends without its restore end: applying the times of the %zu folders it restored",
            handler->queuedFolders());
    CQiError error = applyFolderTimes(*handler, statistics);
    if (error.IsError()) {
        FCL_ERROR("%s", error.AsString().c_str());
    }
}

// Only folders that fail during this Apply count: with 2 failed before and 5 after, the statistics
// get three succeededFileFailedLater calls.
CQiError applyFolderTimes(CRestoreTimestampHandler& handler, FsRestoreStatistics* statistics) {
    const size_t failedBefore = handler.failedFolders();
    CQiError error = CQiError::Success();
    {
        // The restore user's file rights last only for this block, which ends before the
        // statistics are touched.
        fclreader::RestoreUserFileRights asUser;
        error = handler.Apply();
    }
    if (statistics != nullptr) {
        // Assumes failedFolders never shrinks during Apply; the unsigned difference is the number
        // of folders that newly failed.
        for (size_t n = handler.failedFolders() - failedBefore; n > 0; --n) {
            statistics->succeededFileFailedLater();
        }
    }
    return error;
}

}  // namespace fclservices

bool FclRestore::InitializeRestoreTimestampHandler() {
    if (_fclRestoreUnix == nullptr) {
        return false;
    }
    fclservices::TimestampHandlerArgs args;
    // Without init data the handler gets zero for both ids.
    args.zendrelId = _initData != nullptr ? static_cast<unsigned long>(_initData->zendrelNumber) : 0;
    args.jobId = _initData != nullptr ? _initData->jobId : 0;
    args.jobControl = _jobCtrlClient;
    args.results = _results;
    return fclservices::initializeRestoreTimestampHandler(*_fclRestoreUnix, args);
}

void FclRestore::InitializeShouldRestoreFolderTimestamp() {
    if (_fclRestoreUnix == nullptr) {
        return;
    }
    const unsigned long appType = _initData != nullptr ? static_cast<unsigned long>(_initData->appType) : 0;
    // Without set params the options are 0, so neither the index-cache check nor the
    // synthetic-full check disables folder times.
    const unsigned long long options = _setParams != nullptr ? _setParams->options : 0;
    fclservices::initializeShouldRestoreFolderTimestamp(*_fclRestoreUnix, appType, options);
}
