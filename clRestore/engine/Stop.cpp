// The fatal stop, the failure reason and the disk-full stop.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/stream/ItemInProgress.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/events/EvEvent.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/session/CWzNetwork.h"

namespace {

// Ends a restore job fatally and keeps its failure texts. setFailureReason and noteReaderFailure
// store texts under _failureReasonLock, which the getters also take. terminateOnFatalError logs
// the failure reason, raises the stop flags of the receive, processing and read loops, and sends
// the stop message to the restore head once. processDiskFullError reports a full disk and then
// stops the same way.
constexpr int FCL_ERR_DISK_FULL = 0x17000046;

}  // namespace

void FclRestore::setFailureReason(const char* reason) {
    std::lock_guard<std::mutex> lock(_failureReasonLock);
    // A reason longer than the buffer is cut to fit; null stores an empty text.
    snprintf(_failureReason, sizeof _failureReason, "%s", reason != nullptr ? reason : "");
}

std::string FclRestore::getFailureReason() const {
    std::lock_guard<std::mutex> lock(_failureReasonLock);
    return _failureReason;
}

std::string FclRestore::getReaderFailure() const {
    std::lock_guard<std::mutex> lock(_failureReasonLock);
    return _readerFailure;
}

void FclRestore::noteReaderFailure() {
    // No archive, or an empty error text, keeps the previous reader failure.
    if (_archive == nullptr) {
        return;
    }
    const std::string text = _archive->lastErrorText();
    if (text.empty()) {
        return;
    }
    FCL_ERROR("The archive reader failed: %s", text.c_str());
    std::lock_guard<std::mutex> lock(_failureReasonLock);
    _readerFailure = text;
}

bool FclRestore::markStopMsgSent() {
    return _fclRestoreUnix->MarkStopMsgSent();
}

void FclRestore::terminateReceiveMsgsThread() {
    _terminateReceiveMsgs = 1;
    // The receiver is woken so that a wait already in progress sees the flag.
    if (_network != nullptr) {
        _network->wakeReceiver();
    }
}

void FclRestore::terminateOnFatalError() {
    std::string reason = getFailureReason();
    if (!reason.empty()) {
        FCL_ERROR("Restore: Job Failure reason is %s.", reason.c_str());
    }
    _fatalError = 1;
    terminateReceiveMsgsThread();
    _terminateProcessMsgs = 1;
    _terminateReadPipeline = 1;
    // Marked before the send: a send that itself stops the job fatally must not send again.
    if (markStopMsgSent()) {
        FCL_LOG(0, "Sending FSR_MSG_STOP");
        sendMsgToRestoreHead(FSR_MSG_STOP);
    }
}

void FclRestore::processDiskFullError() {
    char host[256] = "";
    if (!_fclRestoreUnix->_diskFullHostName.empty()) {
        snprintf(host, sizeof host, "%s", _fclRestoreUnix->_diskFullHostName.c_str());
    } else if (gethostname(host, sizeof host - 1) != 0) {
        snprintf(host, sizeof host, "%s", "UNKNOWN");
    }
    const char* firstPath = _srcPaths != nullptr && _srcPaths[0].path != nullptr ? _srcPaths[0].path : "";
    // The pending cause is set before the fatal stop and the critical event after it; both carry
    // the first source path (empty without one) and the host.
    if (_rstJobClientReady == 1) {
        *_rstJobClient << firstPath << host;
        FCL_LOG(0, "Sending Pending Cause : FCL_ERR_DISK_FULL");
        _rstJobClient->setPendingCause(FCL_ERR_DISK_FULL);
    }
    terminateOnFatalError();
    FCL_LOG(0, "Send critical event : FCL_ERR_DISK_FULL");
    if (_event != nullptr) {
        *_event << firstPath << host;
        _event->CriticalEvent(FCL_ERR_DISK_FULL, 0, 0);
    }
    fclstream::releaseItemOnDiskFull(*this);
    // The job ends as every fatal job does: the loops stop, finalize reports the failure and unregisters the job.
}
