// The job's start-up: clients, records, the first message, registration, the queue and the processing thread.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <queue>

#include <boost/shared_ptr.hpp>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/StartUpSteps.h"
#include "clRestore/objects/ProcessRestoreState.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "clRestore/support/WzSemaphore.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/archive/RestoreArbiter.h"
#include "platform/events/EvEvent.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/session/CWzNetwork.h"
#include "platform/settings/WZGlobalParam.h"
#include "platform/settings/WZPlatformAgents.h"
#include "platform/settings/WZPlatformInfo.h"
#include "platform/support/FXErrorUtil.h"
#include "platform/tasks/EvTask.h"
#include "platform/tasks/SchedularInterfaceNet.h"

namespace {

// The perf-counter label for receiving the first message in `receiveInitData`.
const char kLabel[] = "FclRestore::initialize";
const char kNoMemory[] = "Restore: Insufficient memory for process execution.";
// Option keys read from the restore task in `readRestoreTaskOptions`.
constexpr unsigned long kDocViewRestoreProperty = 0x63484843;
constexpr unsigned long kDeleteFilesBeforeRestoreProperty = 0x1438f83a;

// Returns null if allocation fails, and the caller then gets no string. The copy includes the
// terminator, and its owner frees it with `delete[]`.
char* copyOf(const std::string& text) {
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy != nullptr) {
        memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

}  // namespace

namespace fclstartup {

// Empty text gives -1, which means holes are restored flat. Text that does not parse gives 0,
// which becomes 1024. Negative values are returned as they are, clamped at `INT_MIN`, so they also
// mean flat. From 0 to 1023 the result is 1024. Larger values round up to a multiple of 1024, so
// "1500" gives 2048.
int holeThresholdFrom(const std::string& text) {
    if (text.empty()) {
        return -1;
    }
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (value < 0) {
        return value < INT_MIN ? INT_MIN : static_cast<int>(value);
    }
    if (value < 1024) {
        return 1024;
    }
    const long long largest = INT_MAX & ~1023LL;
    // The cap is `INT_MAX` rounded down to a multiple of 1024, which is 2147482624. Anything above
    // it, such as "9999999999", is held at the cap so rounding up cannot pass `INT_MAX`.
    long long rounded = value > largest ? largest : (value + 1023) / 1024 * 1024;
    return static_cast<int>(rounded);
}

}  // namespace fclstartup

bool FclRestore::initialize(CWzNetwork* session, char* name, char*) {
    // The third argument is ignored, and `initialize2` gets a null job-control argument.
    const bool ok = initialize2(session, name, nullptr) != 0;
    if (!ok && _prThread != nullptr) {
        // Nothing will be queued for it: the host does not run the receive loop after a failed start-up.
        joinWorkerThreads(_threadJoinBoundMs);
    }
    // The FIR gets a success or failure message whichever way start-up ends.
    sendInitResult(ok ? 1 : 0);
    return ok;
}

void FclRestore::sendInitResult(int ok) {
    if (ok != 0) {
        sendMsgToFIR(FSR_MSG_SUCCESS);
        return;
    }
    // Only the failure is also logged; on success the send's result is not checked.
    sendMsgToFIR(FSR_MSG_FAILURE);
    FCL_LOG(2, "Sent message %s", WZS_FileSystemRestore_PM_STRING(FSR_MSG_FAILURE));
}

void FclRestore::initPerfCounters(EvEvent* event) {
    _perfCounter.initPerfCounters(event);
    // Each counter is registered under its position in this list as its index.
    const std::vector<_rstrPerfCounterInfo>* list = _fclRestoreUnix->GetRestrePerfCounterInfo();
    for (size_t i = 0; i < list->size(); ++i) {
        const _rstrPerfCounterInfo& info = (*list)[i];
        _perfCounter.AddPerfCounter(static_cast<int>(i), info.name, info.baseType, info.addFlag);
    }
    // Registered, they measure from the first receive on; the finalize reports what they measured.
    _perfCounter.setEnabled(true);
}

namespace {

// A start-up failure with a critical event, the reason and, once the restore job client registered, the same cause.
int failStartUp(FclRestore& job, int eventId, const char* reason, bool withPendingCause) {
    job._event->CriticalEvent(eventId, 0, 0);
    job.setFailureReason(reason);
    // The cause is set only once `registerJob` has marked the job client ready. Returning 0 lets
    // `initialize2` return this call's result directly.
    if (withPendingCause && job._rstJobClientReady == 1) {
        job._rstJobClient->setPendingCause(eventId);
    }
    return 0;
}

// The client name and the job results directory; false fails the start-up.
bool findClientAndResultsDirectory(FclRestore& job) {
    std::string client;
    // In single-stream mode, or when no name was given, the focus client's name replaces
    // `_clientName`. If the copy fails, the client name is empty.
    if (job._multiStreamMode == 0 || job._clientName == nullptr || job._clientName[0] == '\0') {
        delete[] job._clientName;
        job._clientName = copyOf(WZPI_Focus::getFocusClientName(true));
        client = job._clientName != nullptr ? job._clientName : "";
    } else {
        FCL_LOG(2, "Client Host name is set to [%s]", job._clientName);
        WZPlatformInfo wzpi;
        if (!wzpi.setFocus(WZPI_Focus::getFocus())) {
            FCL_ERROR("Failed wzpi.setFocus for vmname [%s].", job._clientName);
            return false;
        }
        // In multi-stream mode, `_clientName` holds a host name, and it is mapped to a client name
        // that must not be empty.
        job._clientNameFromHost = wzpi.getClientNameFromHostName(job._clientName);
        if (job._clientNameFromHost.empty()) {
            FCL_ERROR("Cannot get client name using Host Name %s", job._clientName);
            return false;
        }
        FCL_LOG(2, "Client name got using host name is [%s].", job._clientNameFromHost.c_str());
        client = job._clientNameFromHost;
    }
    WZPI_FileSystemAgent agent(client.c_str());
    // A nonzero result here ends the search successfully and leaves `_jobResultsDir` unchanged.
    if (agent.invalidApplicationAgentType() != 0) {
        return true;
    }
    std::string directory;
    if (!agent.getJobResultsDirectory(&directory)) {
        FCL_ERROR("Error [%lx] when obtaining filesystem agent directory", agent.getLastError());
        // `false` because this runs before `registerJob`, so the job client cannot be ready yet.
        failStartUp(job, 0x17000036,
                    "Restore: Error obtaining filesystem agent directory. Possible corrupted install. Check TCP/IP "
                    "network settings.",
                    false);
        return false;
    }
    delete[] job._jobResultsDir;
    job._jobResultsDir = copyOf(directory);
    return true;
}

// Receives the first message; true when it was the init data and OnMsgInitData kept it.
bool receiveInitData(FclRestore& job) {
    FSRInitData local;
    wzsDatabuf_v2 buffer;
    // The message is received into a local record on the stack.
    buffer.setExternalBuffer(reinterpret_cast<char*>(&local), sizeof local);
    unsigned long code = 0;
    bool timedOut = false;
    job._perfCounter.StartPerfCounterPair(kLabel, 0, 13);
    // With no session, an `ENOTCONN` error is made up, so the failure is reported below in the
    // same way as a failed receive.
    CQiError error = job._network != nullptr ? job._network->ReceiveXDRMessage(&code, &buffer, nullptr, 0, -1, timedOut)
                                             : FXErrorUtil::ErrorErrNo(FX_HERE, ENOTCONN, "no session to the FIR");
    if (error.IsError()) {
        job._perfCounter.CancelPerfCounterPair(kLabel, 0, 13);
    } else {
        job._perfCounter.StopPerfCounterPair(kLabel, 0, 0, 13, buffer.getValidLen());
    }
    FSRInitData* record = reinterpret_cast<FSRInitData*>(buffer.getDataBuffer());
    if (!error.IsError() && code == FSR_MSG_INIT_DATA && record != nullptr) {
        FCL_LOG(2, "Received message %s", WZS_PRIM_STRING(code));
        // `OnMsgInitData` runs before `FreeReceivedMessage` releases the message.
        bool kept = job.OnMsgInitData(record);
        job._network->FreeReceivedMessage(code, &buffer);
        return kept;
    }
    // A stop during start-up ends it without an event or a failure reason.
    if (!error.IsError() && code == FSR_MSG_STOP) {
        FCL_LOG(0, "Restore stops during initializations");
        return false;
    }
    *job._event << code << static_cast<int>(FSR_MSG_INIT_DATA);
    if (error.IsError()) {
        FCL_ERROR("Receive for FSR_MSG_INIT_DATA message failed (ret [%s])", error.AsString().c_str());
    } else if (code == FSR_MSG_INIT_DATA) {
        FCL_ERROR("Received message [%lu] = [%s] without its record", code, WZS_PRIM_STRING(code));
    } else {
        FCL_ERROR("Received message [%lu] = [%s] instead of FSR_MSG_INIT_DATA", code, WZS_PRIM_STRING(code));
    }
    // Only a message that was actually received is freed.
    if (job._network != nullptr && !error.IsError()) {
        job._network->FreeReceivedMessage(code, &buffer);
    }
    failStartUp(job, 0x17000029,
                "Restore: Wrong parameters for the job. Possible mismatched version of Hallmoor or corrupted install.",
                false);
    return false;
}

void registerJob(FclRestore& job, int platformType, char* jobControlArg) {
    const long long jobId = job._initData->jobId;
    // A failed `Init2` is only logged and start-up goes on.
    const int controlFlags = job._multiStreamMode != 0 ? 7 : 4;
    if (!job._jobCtrlClient->Init2(jobId, job._registrationName, controlFlags, platformType, jobControlArg, nullptr)) {
        if (job._multiStreamMode != 0) {
            FCL_ERROR(
                "Cannot initialize job control object in non control monitor mode for multi stram synth full job");
        } else {
            FCL_ERROR("Could not initialize job control object");
        }
    }
    // `_rstJobClientReady` is what gates every later `setPendingCause`. A failed `init` records a
    // reason, but start-up still continues.
    if (job._rstJobClient->init(job._registrationName, jobId, 4, false, nullptr)) {
        job._rstJobClientReady = 1;
    } else {
        FCL_ERROR("Could not initialize job object.");
        job.setFailureReason(
            "Restore: Job Client initialization failure. Possible causes: Service down on Client and/or Hallmoor, "
            "lost network connectivity to Hallmoor, out of process memory or handles or corrupted install.");
    }
}

void readSeekFailureOption(FclRestore& job) {
    bool value = false;
    SchedularInterfaceNet scheduler;
    // If the option cannot be read, `_failOnSeekFailure` keeps its value. The option's sense is
    // inverted: false means failing on seek failures.
    if (scheduler.GetTaskOptionBoolean(job._initData->jobId, wzTaskOptions(7), value, 27)) {
        if (!value) {
            job._failOnSeekFailure = 1;
            FCL_LOG(0, "Fail for Seek Failure selected (job option), restore would fail if seek failures happen.");
        } else {
            job._failOnSeekFailure = 0;
            FCL_LOG(0, "Restore would not fail if seek failures happen.");
        }
    }
    // A sync restore always clears it, whatever the option says.
    if (job._fclRestoreUnix->IsRuvoSyncRestore()) {
        job._failOnSeekFailure = 0;
        FCL_LOG(0, "Ruvo Sync restore will not fail on seek errors");
        FCL_LOG(0, "Restore Job will replicate deletes");
    }
}

// The archive reader, the statistics and the current-item record; false fails the start-up.
bool makeJobObjects(FclRestore& job) {
    // `missing` keeps the first failure, and each later object is made only if the earlier ones
    // were made.
    const char* missing = nullptr;
    job._archive =
        new (std::nothrow) FsRestoreArchive(job._jobCtrlClient, job._proxyRestore, job._clientNameFromHost.c_str());
    if (job._archive == nullptr) {
        missing = "Could not alloc memory for WZArchive object";
    } else {
        job._archive->setSequenceNumber(job._initData->archiveSequence);
        job._archive->setPerfCounterInfo(&job._perfCounter, job._fclRestoreUnix->GetRestrePerfCounterInfo());
        job._statistics = new (std::nothrow) FsRestoreStatistics(job._initData->numFiles);
        if (job._statistics == nullptr) {
            missing = "Could not alloc memory for FsRestoreStatistics object";
        } else {
            // Results come from the message thread (error-report answers, settled seeks) as well as the reader:
            // the counters are shared from the start, not only once the seek optimiser is on.
            job._statistics->switchMultiThreadModeOn();
            job._restoreItem = new (std::nothrow) FSRRestoreItem();
            if (job._restoreItem != nullptr) {
                // A zero-filled 1024-character name buffer.
                job._restoreItem->name = new (std::nothrow) char[1024]();
            }
            if (job._restoreItem == nullptr || job._restoreItem->name == nullptr) {
                missing = "Could not alloc memory for FSRRestoreItem object";
            }
        }
    }
    if (missing == nullptr) {
        return true;
    }
    FCL_ERROR("%s", missing);
    // `true` because `registerJob` has already run.
    failStartUp(job, 0x1c000082, kNoMemory, true);
    return false;
}

// The restore task's options read at the end of start-up; false when the task object cannot be had.
bool readRestoreTaskOptions(FclRestore& job, bool documentum) {
    boost::shared_ptr<EvRstTask> task;
    CQiError error = job._fclRestoreUnix->getRestoreTaskObject(job._initData->jobId, task, false);
    if (error.IsError() || !task) {
        FCL_ERROR("%s", error.AsString().c_str());
        return false;
    }
    bool value = false;
    // The Documentum call reads only the document-view option and returns. A failed read is
    // logged, not fatal.
    if (documentum) {
        if (task->getOptionBool(kDocViewRestoreProperty, value) == 0) {
            job.m_docRestore = value;
            FCL_LOG(2, "Documentum m_docRestore=%d", job.m_docRestore ? 1 : 0);
        } else {
            FCL_ERROR("Failed to retrieve RESTOREDOCUMENTUMOPTION_DOC_VIEW_RESTORE option for Restore");
        }
        return true;
    }
    if (task->getOptionBool(kDeleteFilesBeforeRestoreProperty, value) == 0) {
        FCL_LOG(1, "RESTORECOMMONOPTIONS_DELETE_FILES_BEFORE_RESTORE was %s.", value ? "set" : "not set");
        job._fclRestoreUnix->SetDeleteFileBeforeRestore(value);
    } else {
        FCL_LOG(1, "Failed to read RESTORECOMMONOPTIONS_DELETE_FILES_BEFORE_RESTORE.");
    }
    return true;
}

void readIntervals(FclRestore& job) {
    const unsigned long appType = job._initData->appType;
    // The image-extent app type reads its update interval under another app type.
    const unsigned long recoveryApp =
        appType == fclapps::kImageExtentJobAppType ? fclapps::kImageExtentIntervalAppType : appType;
    std::string seconds;
    if (WZGlobalParam::getUpdateRecoverySec(recoveryApp, seconds)) {
        FCL_LOG(0, "GUI progress updates will be sent every [%s] secs for app x%lx", seconds.c_str(), appType);
        // A value that `atoi` cannot parse sets an interval of 0.
        job._statistics->SetTimeIntervalToUpdate(atoi(seconds.c_str()));
    } else {
        FCL_LOG(0, "Failed to get recovery update time for app x%lx. Setting it to 5 mins default", appType);
        job._statistics->SetTimeIntervalToUpdate(300);
    }
    unsigned long minutes = 0;
    WZPlatformInfo().getNumber("Wzd", "nKEEPALIVEINTERVAL", &minutes);
    // A failed read leaves `minutes` at 0, so the default of 30 applies. It is stored as 1800, in
    // the same unit that `KeepAliveRestoreHeadSession` compares against `_clock`.
    if (minutes == 0) {
        minutes = 30;
    }
    job._keepAliveInterval = static_cast<long long>(minutes) * 60;
    FCL_LOG(0, "Keep Alive Messages will be sent every %lu minutes", minutes);
}

}  // namespace

int FclRestore::initialize2(CWzNetwork* session, char* name, char* jobControlArg) {
    // State the restore objects keep per process (hole switches, byte ranges, created directories, the hard-link
    // table) belongs to one job: an earlier job of this process must not leak into this one.
    resetProcessRestoreState();
    setFailureReason("");
    _network = session;
    snprintf(_registrationName, sizeof _registrationName, "%s", name != nullptr ? name : "");

    // All three objects are allocated before any is checked. A missing `_event` returns 0 with no
    // event or reason, because `failStartUp` and `initPerfCounters` both use `_event`.
    _event = new (std::nothrow) EvEvent();
    _jobCtrlClient = new (std::nothrow) WZJobCtrlClient(0);
    _arbiter = new (std::nothrow) RestoreArbiter(&_fatalError, &_stopReceived, &_terminateProcessMsgs);
    if (_event == nullptr) {
        return 0;
    }
    initPerfCounters(_event);
    if (_jobCtrlClient == nullptr || _arbiter == nullptr) {
        FCL_ERROR("Could not alloc memory");
        return failStartUp(*this, 0x1700000b, kNoMemory, false);
    }

    std::string runLengths;
    WZPlatformInfo().getString("Vornak", "OptimizeRunLengths", &runLengths);
    // A negative threshold means holes are restored flat.
    _holeThreshold = fclstartup::holeThresholdFrom(runLengths);
    if (_holeThreshold < 0) {
        FCL_LOG(0, "Restoring PL_HOLE buffers flat");
    } else {
        FCL_LOG(0, "Restoring PL_HOLE buffers as holes if they larger than or equal to %d bytes", _holeThreshold);
    }

    _rstJobClient = new (std::nothrow) WZRstJobClient();
    if (_rstJobClient == nullptr) {
        FCL_ERROR("Can't initialize job object.");
        setFailureReason(
            "Restore: Job Client initializtion failure. Possible causes: Service down on Client and/or Hallmoor, lost "
            "network connectivity to Hallmoor, out of process memory or handles or corrupted install.");
        return 0;
    }

    try {
        // A thrown `const char*` is turned into `ENOMEM` so the check below reports it. The
        // semaphores start with counts of 256 and 0.
        _freeSlots = new (std::nothrow) WzSemaphore(256);
        _msgsAvailable = new (std::nothrow) WzSemaphore(0);
    } catch (const char*) {
        errno = ENOMEM;
    }
    if (_freeSlots == nullptr || _msgsAvailable == nullptr) {
        int error = errno;
        *_event << error;
        FCL_ERROR("Error [%d] while creating semaphore", error);
        return failStartUp(*this, 0x17000028,
                           "Restore: Initialization failed to create a semaphore. Possible causes: insufficient "
                           "system resources.",
                           false);
    }

    int platformType = 4;
    // Type 2 is used only when the comm client is invalid and the media agent is valid; otherwise
    // it is 4. It is passed on to `Init2`.
    if (WZPI_CommClient().invalidWZPlatform() != 0 && WZPI_MediaAgent().invalidWZPlatform() == 0) {
        platformType = 2;
    }
    if (!findClientAndResultsDirectory(*this)) {
        return 0;
    }

    // Both records exist before the first message is received.
    _initData = new (std::nothrow) FSRInitData();
    if (_initData == nullptr) {
        FCL_ERROR("Could not alloc memory for FSRInitData struct");
        return failStartUp(*this, 0x1700000b, kNoMemory, false);
    }
    _setParams = new (std::nothrow) FSRSetParams();
    if (_setParams == nullptr) {
        FCL_ERROR("Could not alloc memory for FSRSetParams struct");
        return failStartUp(*this, 0x1700000b, kNoMemory, false);
    }

    if (!receiveInitData(*this)) {
        return 0;
    }
    // From here on, everything uses the received init data, starting with the job id.
    _event->setJobId(_initData->jobId);
    registerJob(*this, platformType, jobControlArg);
    readSeekFailureOption(*this);
    // The suffix is only logged.
    if (_initData->suffixTag != nullptr && strcmp(_initData->suffixTag, "for clrestore file extension") == 0) {
        FCL_LOG(0, "Restore file name extension provided [%s]",
                _initData->restoreSuffix != nullptr ? _initData->restoreSuffix : "");
    }

    const unsigned long appType = _initData->appType;
    // The impersonation check runs only for Unix file-system app types.
    if (isUnixFileSystemAppType(appType) && !fclstartup::checkImpersonation(*this)) {
        return 0;
    }
    if (_impersonating != 0) {
        fclstartup::fixPermissionsForRestoreUser(*this);
    }
    // A sync restore must take the sync-scan lock. Failing to get it raises a minor event and sets
    // the pending cause if the job client is ready.
    if (_fclRestoreUnix->IsSyncRestore()) {
        CQiError error = _fclRestoreUnix->lockSyncScan();
        if (error.IsError()) {
            FCL_ERROR("%s (job %lld)", error.AsString().c_str(), static_cast<long long>(_initData->jobId));
            const int eventId = FXErrorUtil::GetEventMessage(error);
            _event->MinorEvent(eventId, 0, 0);
            if (_rstJobClientReady == 1) {
                _rstJobClient->setPendingCause(eventId);
            }
            return 0;
        }
    }

    if (!makeJobObjects(*this)) {
        return 0;
    }
    if (fclapps::isStartUpDatabaseAppType(appType, _fclRestoreUnix->_greenplumRestoreOption) &&
        !fclstartup::takeRunAsUser(*this)) {
        return 0;
    }
    if (appType == fclapps::kDocumentumAppType && !readRestoreTaskOptions(*this, true)) {
        return 0;
    }
    readIntervals(*this);

    // The queue is made after the job objects and before the processing thread is launched.
    _msgQueue = new (std::nothrow) std::queue<FclRestoreMsg*>();
    if (_msgQueue == nullptr) {
        FCL_ERROR("Could not alloc memory for MsgQueue object");
        return failStartUp(*this, 0x1c000082, kNoMemory, true);
    }
    // `errno` from the failed launch goes into the event and, if the job client is ready, into the
    // job client as well.
    if (!launchProcessRestoreMsgsThread(processRestoreMsgsStatic)) {
        int error = errno;
        *_event << error;
        FCL_ERROR("Error [%d] while spawning a thread", error);
        if (_rstJobClientReady == 1) {
            *_rstJobClient << error;
        }
        return failStartUp(*this, 0x1700002a,
                           "Restore: Initialization failed to create a thread. Possible cause: Insufficient system "
                           "resources.",
                           true);
    }

    std::string imageLog;
    WZPlatformInfo().getString("UnixImageVORNAK", "dEnableIRestoreLog", &imageLog);
    // Any non-empty value turns on image-stream logging.
    if (!imageLog.empty()) {
        _logImageStreams = true;
        FCL_LOG(2, "log Image Streams ON");
    }
    // These task options are read last, after the thread has started. If the task object cannot be
    // had, start-up fails, and `initialize` then joins that thread.
    return readRestoreTaskOptions(*this, false) ? 1 : 0;
}
