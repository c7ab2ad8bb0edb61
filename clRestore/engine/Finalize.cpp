// The job's end on the host's thread: the reader and the pipeline, the outcome, and the job's registrations.
#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/JobIdentity.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/options/ServiceObjects.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/events/EvEvent.h"
#include "platform/files/DestinationGate.h"
#include "platform/hsm/CXHSMLowLevelCtx.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformAgents.h"
#include "platform/settings/WZPlatformInfo.h"
#include "platform/support/FXMisc.h"
#include "platform/threads/WzThread.h"

namespace {

// The number of waitForPLThreadToDie calls made before the reader is terminated; the log reports
// the count as seconds.
constexpr int kReaderEndWaits = 300;

// Waits for the reader, then closes the pipeline unless a worker still runs on it.
void closePipeline(FclRestore& job) {
    // The reader is waited for only when one was started, but the workers below are joined either
    // way.
    if (job._plThread != nullptr) {
        FCL_LOG(0, "Waiting (%d sec.) for PL thread to end", kReaderEndWaits);
        bool ended = false;
        // The loop stops at the first call that reports the reader gone; after 300 calls that do
        // not, the thread is terminated.
        for (int i = 0; i < kReaderEndWaits && !ended; ++i) {
            ended = job.waitForPLThreadToDie();
        }
        if (!ended) {
            FCL_ERROR("PL thread not finished. Will terminate.");
            // A failed termination is only logged, and the close below is still attempted once the
            // workers have been joined.
            if (job._plThread->terminateThread() != 0) {
                const char* why = job._plThread->getLastError();
                FCL_ERROR("PL thread Will terminate failed:%s. Close PL can fail.", why != nullptr ? why : "");
            }
        }
    }
    // joinWorkerThreads raises both stop flags and wakes the processing thread; if either thread
    // outlives the bound, closing the pipeline under it is skipped.
    if (!job.joinWorkerThreads(job._threadJoinBoundMs)) {
        FCL_ERROR("A worker thread still uses the pipeline: it is left open");
        return;
    }
    FCL_LOG(0, "Closing pipeline...");
    job._archive->closePipeline(nullptr, nullptr);
}

// Out of place, the destination itself is reported; in place, only a driverless storage-management
// object gives mount points, so any other kind leaves the list empty and nothing is reported.
void warnOfStubsNotRestored(FclRestore& job) {
    std::string mountPoints;
    const char* destination =
        job._setParams != nullptr && job._setParams->destDir != nullptr ? job._setParams->destDir : "";
    if (job._setParams != nullptr && (job._setParams->options & FSR_OPT_OUT_OF_PLACE) != 0) {
        mountPoints = destination;
    } else {
        // The object may already have been made by isStubRestoreSupported; it is kept on the job
        // for later use.
        if (job._destHsm == nullptr) {
            job._destHsm = job._hsmCtx->getByFileName(destination);
            if (job._destHsm == nullptr) {
                FCL_ERROR("Error creating DMR object for %s", destination);
            }
        }
        if (auto* driverless = dynamic_cast<CXHSMLowLevelDriverless*>(job._destHsm)) {
            mountPoints = driverless->getNonXATTRmountPoints();
        }
    }
    // Without mount points or a job client there is nothing to report.
    if (mountPoints.empty() || job._rstJobClient == nullptr) {
        return;
    }
    std::string message = " Stubs were not restored to mount point(s) " + mountPoints + ". ";
    *job._event << mountPoints.c_str();
    // The event carries the mount points streamed in above, and the same code becomes the job
    // client's pending cause.
    job._event->MajorEvent(0x17000072, 0, 0);
    FCL_LOG(0, "%s", message.c_str());
    job._rstJobClient->setPendingCause(0x17000072);
    job._stubsNotRestored = false;
}

// Database restores only log, distributed restores send nothing, and for other restores a nonzero
// nSkipJMPartialSuccess setting suppresses the completion message.
void completePartialSuccess(FclRestore& job) {
    if (fclapps::isDatabaseAppType(job.getAppType())) {
        FCL_LOG(0, "PARTIAL SUCCESS encountered for DB restores.");
    } else if (job._fclRestoreUnix->_distributedRestore) {
        FCL_LOG(2, "Skip PARTIAL SUCCESS message to JM for Distributed Restore");
    } else {
        // Starts at 0, so the partial-success completion is sent unless the read sets it to
        // nonzero.
        unsigned long skip = 0;
        WZPlatformInfo().getNumber("Vornak", "nSkipJMPartialSuccess", &skip);
        if (skip == 0) {
            if (job._rstJobClient != nullptr) {
                job._rstJobClient->complete(3, 1, 0);
            }
        } else {
            FCL_LOG(2, "Skip PARTIAL SUCCESS message to JM");
        }
    }
}

// The client marks a synchronised restore as running in its settings; the mark goes when the job has ended well.
void clearSyncRestoreInProgress() {
    const char field[] = "sSyncRestoreInProgress";
    const char section[] = "FileSystemAgent";
    // The key is built as "Nebrin/<focus>/FileSystemAgent".
    const std::string fullKey = "Nebrin/" + WZPI_Focus::getFocus() + "/" + section;
    // A zero result counts as a failure; it is logged, and the job still ends.
    if (WZPlatformInfo().delRegField(fullKey.c_str(), field) == 0) {
        FCL_LOG(0, "Failed to removed regKey=%s from section=%s, FULLKEY=%s", field, section, fullKey.c_str());
    }
}

}  // namespace

bool FclRestore::finalize() {
    return finalize2();
}

bool FclRestore::finalize2() {
    _perfCounter.StopPerfCounters("FclRestore::finalize", PerfCounter::kAllFiles, true, true, -1);
    // The pending item-failure cause is sent only once the job client is ready, and the flag is
    // cleared once it has been sent.
    if (_rstJobClientReady == 1 && _itemFailureCausePending) {
        _rstJobClient->setPendingCause(0x1700005f);
        _itemFailureCausePending = false;
    }
    // Without an archive there is no pipeline to close, but the workers are still joined so that
    // nothing below runs alongside them.
    if (_archive != nullptr) {
        closePipeline(*this);
    } else {
        joinWorkerThreads(_threadJoinBoundMs);
    }
    // The stub warning applies only to Unix file-system restores in driver mode 2 that flagged a
    // stub as not restored.
    if (isUnixFileSystemAppType(getAppType()) && _hsmCtx != nullptr && _hsmCtx->getuseDriver() == 2 &&
        _stubsNotRestored) {
        warnOfStubsNotRestored(*this);
    }

    if (!isDistributedRestore()) {
        fclservices::applyFolderTimesLeftQueued(*_fclRestoreUnix, _statistics);
    }
    // The items are done: the directory held for their looks is closed, so that nothing beneath the destination
    // stays open (shares are unmounted below) until the factory lets go of the root.
    wzfiles::forgetHeldDirectory();
    FCL_LOG(0, "[%d] [%d] [%d]", _fatalError.load(), _stopReceived.load(), _suppressFailure);
    // A suppressed failure takes the success path: for example, _fatalError 1, _stopReceived 0 and
    // _suppressFailure 1 still send FSR_MSG_RESTORE_END.
    if ((_fatalError != 0 || _stopReceived != 0) && _suppressFailure == 0) {
        FCL_LOG(0, "Restore failed");
    } else {
        // Partial success is reported only when a factory exists and its options do not include
        // FSR_OPT_INDEX_CACHE.
        if (_partialSuccess != 0 && _factory != nullptr && (_factory->getOptions() & FSR_OPT_INDEX_CACHE) == 0) {
            completePartialSuccess(*this);
        }
        FCL_LOG(0, "Restore successful - sending FSR_MSG_RESTORE_END");
        sendMsgToFIR(FSR_MSG_RESTORE_END);
        if (_fclRestoreUnix->IsSyncRestore() && _results != nullptr) {
            clearSyncRestoreInProgress();
        }
    }

    // The steps from here on run whatever the outcome.
    FXMisc::WaitForHookFile("sync_restore.hook", static_cast<unsigned int>(getJobID()), 0);
    if (_fclRestoreUnix->IsSyncRestore()) {
        CQiError error = _fclRestoreUnix->unLockSyncScan();
        if (error.IsError()) {
            FCL_ERROR("%s (job %lld)", error.AsString().c_str(), getJobID());
        }
    }
    if (_fclRestoreUnix->ShouldUnmountShares()) {
        // Without parameters the count is 0.
        const int count = _setParams != nullptr ? static_cast<int>(_setParams->numSrcPaths) : 0;
        CQiError error = _fclRestoreUnix->UnmountShares(_srcPaths, count);
        if (error.IsError()) {
            FCL_ERROR("Failed to unmount some Source Shares or the Destination Share, Error [%s]",
                      error.AsString().c_str());
        }
    }
    // The readers have ended and given back the process's user: its groups and mask go back too.
    fclstartup::giveBackJobIdentity();
    _fclRestoreUnix->DisconnectRuvoProxyApiConnection();
    // Unregistration is bounded at 120000 ms, and a failure is only logged.
    if (_jobCtrlClient != nullptr && _jobCtrlClient->finishedWorkWithoutExit(120000) != 0) {
        FCL_ERROR("Error in unregistering job control for the job %lld", getJobID());
    }
    wzlog::flushLog();
    // The result is always true, whether the restore failed or succeeded.
    return true;
}
