// The end of a restore: the job's bookkeeping in a fixed order, then the stop of the receive and processing loops.
// It runs the same steps for a job that succeeded, failed items or was stopped; no step keeps the others from
// running.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <boost/shared_ptr.hpp>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/options/ServiceObjects.h"
#include "clRestore/support/FXLockableResource.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/events/EvDebug.h"
#include "platform/files/FileCalls.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/results/StoreResults.h"
#include "platform/seek/SeekDecision.h"
#include "platform/settings/SubclientDir.h"
#include "platform/settings/WZPlatformAgents.h"
#include "platform/timestamps/CRestoreTimestampHandler.h"

namespace {

const int kNothingRestoredCause = 0x17000074;
const char kLabel[] = "FclRestore::OnMsgRestoreEnd";

const char* textOf(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

// Every path through here returns true; the receive and processing loops are stopped only after
// all messages and result lines have gone out.
bool FclRestore::OnMsgRestoreEnd() {
    FclRestoreUNIX* unix = _fclRestoreUnix;
    const unsigned long appType = getAppType();
    // A local statistics object built with 0 is bound when _statistics is null, so stats is never
    // a null dereference and lives for the whole call.
    FsRestoreStatistics none(0);
    const FsRestoreStatistics& stats = _statistics != nullptr ? *_statistics : none;

    // Jobs whose file count is only known at the end.
    if (unix != nullptr && (unix->IsFsBlockLevelLiveRestore() || unix->_distributedRestore)) {
        if (_initData != nullptr) {
            // Total is derived here, before the statistics are logged below; for example 10
            // succeeded, 2 skipped and 1 failed give 13.
            _initData->numFiles = stats.getNumFilesSucceeded() + stats.getNumFilesSkipped() + stats.getNumFilesFailed();
        }
        // A MySQL job also runs its job-end handling here, with no message.
        if (appType == fclapps::kMySqlAppType) {
            FCL_LOG(0, " MySql Snap stop operation ");
            OnMsgJobEnd(nullptr);
        }
    }

    // Folder times were held back until every item was restored.
    if (unix != nullptr && unix->IsTimestampRestoreEnabled()) {
        // A distributed restore skips applying folder times, but its handler is still closed
        // below.
        if (!isDistributedRestore()) {
            EvDebug::Debug(_event, kLabel, "Applying timestamps to the restored folders");
            // The handler is set up on demand; if that fails, the failure is logged and no folder
            // times are applied.
            if (!InitializeRestoreTimestampHandler()) {
                FCL_ERROR("Cannot initialize RestoreTimestampHandler");
            } else {
                CQiError error = fclservices::applyFolderTimes(**GetRestoreTimestampHandler(), _statistics);
                if (!error.IsError()) {
                    EvDebug::Debug(_event, kLabel, "Successfully applied folder timestamps");
                } else {
                    // The text is taken before Push so the pushed message carries the original
                    // error.
                    const std::string text = error.AsString();
                    error.Push(FX_HERE, "Error applying timestamp: [%s]", text.c_str());
                    FCL_ERROR("%s: %s", error.AsString(eErrorOutputDetailed).c_str(),
                              error.AsString(eErrorOutputPlain).c_str());
                }
            }
        }
        // This is the Unix side's handler, closed whether or not times were applied, and only when
        // one exists; a close error is only logged.
        boost::shared_ptr<CRestoreTimestampHandler>& handler = *unix->GetRestoreTsHandler();
        if (handler) {
            CQiError error = handler->Close();
            if (error.IsError()) {
                FCL_ERROR("Cannot close RestoreTimestampHandler : [%s]", error.AsString().c_str());
            }
        }
    }

    // Null names are logged as empty text through textOf.
    FCL_LOG(0, "Restore on client [%s] subclient [%s] completed...", textOf(_clientName),
            _initData != nullptr ? textOf(_initData->subclientName) : "");
    FCL_LOG(0, "File Statistics: Total [%ld], Succeeded [%ld], Skipped [%ld] Failed [%ld]",
            _initData != nullptr ? static_cast<long>(_initData->numFiles) : 0L,
            static_cast<long>(stats.getNumFilesSucceeded()), static_cast<long>(stats.getNumFilesSkipped()),
            static_cast<long>(stats.getNumFilesFailed()));
    FCL_LOG(0, "Byte Statistics: Total [%lld], Succeeded [%lld], Failed [%lld]",
            static_cast<long long>(stats.getNumBytes()), static_cast<long long>(stats.getNumBytesSucceeded()),
            static_cast<long long>(stats.getNumBytesFailed()));
    FCL_LOG(0, "sending FSR_MSG_RESTORE_END to FSRestoreHead");

    // The seek decision learns of the end before the end message goes to the restore head.
    if (_seekDecision != nullptr) {
        _seekDecision->OnRestoreEnd();
    }
    // One app type gets no end message.
    if (appType != fclapps::kNoRestoreHeadEndAppType) {
        sendMsgToRestoreHead(FSR_MSG_RESTORE_END);
    }

    // A file-system job in which nothing succeeded and something failed.
    if (isUnixFileSystemAppType(appType) && stats.getNumFilesSucceeded() == 0 && stats.getNumFilesFailed() > 0) {
        FCL_LOG(4, "setting JPR for failure");
        // The pending cause is set only with a ready job client (flag 1) and the Greenplum option
        // at 0.
        if (_rstJobClientReady == 1 && _rstJobClient != nullptr && getGreenplumRestoreOption() == 0) {
            _rstJobClient->setPendingCause(kNothingRestoredCause);
        }
    }

    // The partial-restore summary of database jobs.
    if (fclapps::isDatabaseAppType(appType) && _initData != nullptr) {
        // A client name from the host wins over the focus client's name.
        const std::string client =
            !_clientNameFromHost.empty() ? _clientNameFromHost : WZPI_Focus::getFocusClientName(true);
        const std::string results = WZPI_CommClient(_event).getJobResultsDirectory(client.c_str());
        // Both buffers hold 1024 characters plus the terminator and start zeroed.
        char directory[1025] = {};
        char file[1025] = {};
        // A path that does not fit is not made at all, rather than made cut short.
        const int dirLength = snprintf(directory, sizeof directory, "%s%sWZ_JobResults%s%ld%s0%s%lld%s",
                                       results.c_str(), "/", "/", static_cast<long>(_initData->zendrelNumber), "/", "/",
                                       static_cast<long long>(_initData->jobId), "/");
        // The file name is the directory path, which already ends in a slash, with
        // PartialRestore.txt appended.
        const int fileLength = snprintf(file, sizeof file, "%sPartialRestore.txt", directory);
        // snprintf returns the length it would have written, so a 1030-character directory path
        // gives 1030, which is at least 1025, and nothing is created; the directory must also be
        // made successfully.
        if (dirLength > 0 && static_cast<size_t>(dirLength) < sizeof directory && fileLength > 0 &&
            static_cast<size_t>(fileLength) < sizeof file && CreateSubclientDir(directory) == 0) {
            // "w+" truncates, so the file holds only this run's line: bytes succeeded, compressed
            // bytes succeeded, files succeeded.
            FILE* summary = fopen_utf(file, "w+");
            if (summary != nullptr) {
                fprintf(summary, "%llu %llu %ld\n", stats.getNumBytesSucceeded(), stats.getNumCompBytesSucceeded(),
                        static_cast<long>(stats.getNumFilesSucceeded()));
                fclose(summary);
                FCL_LOG(4, "Created the file <%s>", file);
            }
        }
    }

    // The results end, the reboot notice and the final report, for jobs that report progress.
    if (_factory != nullptr && (_factory->getOptions() & FSR_OPT_REPORT_PROGRESS) != 0) {
        const bool reboot = _factory->isReboot() != 0;
        if (reboot) {
            FCL_LOG(0, "Reboot [%s] to complete restoration of locked files", textOf(_clientName));
        }
        char line[128];
        // Mode 0 writes the end line through the results object; any other mode writes to the raw
        // results file.
        if (_rawResultsMode == 0) {
            if (_results != nullptr) {
                snprintf(line, sizeof line, "EndIndexedRestore pid:%d", static_cast<int>(getpid()));
                // Failures to write or close the results are only logged; the job still ends.
                if (_results->putLine(line, false) != 0) {
                    FCL_LOG(0, "Failed to save the restore result");
                }
                if (_results->closeFile() != 0) {
                    FCL_LOG(0, "Failed to save the restore result");
                }
            }
        } else {
            // The reader thread records results under this lock; the file must not close under a write.
            auto_lock lock(unix != nullptr ? &unix->_resultsLock : nullptr, true);
            // The pointer is cleared after fclose, so a later pass finds no file to write to or
            // close.
            if (_rawResultsFile != nullptr) {
                // Both formats take the single pid argument; the by-job line ends with the literal
                // MediaGrpId.
                snprintf(line, sizeof line,
                         isDistributedRestore() ? "EndDistributedRestore pid:%d" : "EndRestoreByJob pid:%d MediaGrpId",
                         static_cast<int>(getpid()));
                fprintf(_rawResultsFile, "%s\n", line);
                fclose(_rawResultsFile);
                _rawResultsFile = nullptr;
            }
        }
        // The reboot notice follows the closing of the results.
        if (reboot) {
            sendMsgToFIR(FSR_MSG_REBOOT_REQUIRED);
        }
        updateRestoreProgress(1);
    }

    terminateReceiveMsgsThread();
    terminateProcessMsgsThread();
    return true;
}
