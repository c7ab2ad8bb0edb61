// Sends to the FIR and to the restore head, the keep-alive of the restore-head session and the seek marker.
#include "clRestore/engine/FclRestore.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/log/LogWriter.h"
#include "platform/session/CWzNetwork.h"

namespace {

struct SendCounters {
    const char* label;
    int time;
    int bytes;
};
const SendCounters kFirCounters = {"FclRestore::sendMsgToFIR", 3, 14};
const SendCounters kHeadCounters = {"FclRestore::sendMsgToRestoreHead", 1, 16};

// Sends `code` (with `payload` when given) on the session `*session` under `lock`, timing the payload sends: 1 when
// sent, 0 when not, -1 when there is no session. The session is read under the lock, as its writer sets it so.
int sendUnderLock(PerfCounter& perf, WzMutex& lock, CWzNetwork* const* session, unsigned long code, wzsDatabuf* payload,
                  const SendCounters& counters) {
    // A lock failure returns 0, the same value as a failed send, so callers cannot tell the two
    // apart. Nothing is unlocked here because the lock was not taken.
    int rc = lock.lock();
    if (rc != 0) {
        FCL_ERROR("WzMutex::lock failed with code %d", rc);
        return 0;
    }
    // The session is passed as a pointer to the member rather than its value, so the pointer read
    // here is the one current while the lock is held.
    CWzNetwork* target = *session;
    if (target == nullptr) {
        lock.unlock();
        return -1;
    }
    // With no payload, `data` stays empty and only `code` goes out. The perf-counter pair is
    // started only when there is a payload, so the cancel and stop calls below test the same
    // condition to keep each start matched.
    wzsDatabuf_v2 data;
    if (payload != nullptr) {
        data.setExternalBuffer(payload->buf, payload->len);
        perf.StartPerfCounterPair(counters.label, counters.time, counters.bytes);
    }
    bool timedOut = false;
    CQiError error = target->SendXDRMessage(code, &data, 0, -1, timedOut);
    if (error.IsError()) {
        if (payload != nullptr) {
            perf.CancelPerfCounterPair(counters.label, counters.time, counters.bytes);
        }
        FCL_ERROR("CWzNetwork::SendXDRMessage() returned error [%s]", error.AsString().c_str());
        // The lock is released on the error path too. The result stays 0 whatever the unlock
        // returns.
        rc = lock.unlock();
        if (rc != 0) {
            FCL_ERROR("WzMutex::unlock1 failed with code %d", rc);
        }
        return 0;
    }
    if (payload != nullptr) {
        // The byte count recorded is the payload's `len`.
        perf.StopPerfCounterPair(counters.label, counters.time, 0, counters.bytes, payload->len);
    }
    // If unlocking fails after a good send, 0 is returned even though the message went out.
    rc = lock.unlock();
    if (rc != 0) {
        FCL_ERROR("WzMutex::unlock2 failed with code %d", rc);
        return 0;
    }
    return 1;
}

}  // namespace

int FclRestore::sendMsgToFIR(unsigned long code) {
    // In a distributed restore, progress is updated with 0 before the FIR is told to wait for the
    // archive to close.
    if (code == FSR_MSG_WAIT_ARCHIVE_CLOSED && isDistributedRestore()) {
        updateRestoreProgress(0);
    }
    return sendMsgToFIR(code, nullptr);
}

int FclRestore::sendMsgToFIR(unsigned long code, wzsDatabuf* payload) {
    // The -1 for "no session" is logged and folded into 0, so callers of this overload only ever
    // see 1 or 0.
    const int sent = sendUnderLock(_perfCounter, _firSendLock, &_network, code, payload, kFirCounters);
    if (sent < 0) {
        FCL_ERROR("Could not send %s to the FIR: no session", WZS_PRIM_STRING(code));
        return 0;
    }
    return sent;
}

int FclRestore::sendMsgToRestoreHead(unsigned long code) {
    return sendMsgToRestoreHead(code, nullptr);
}

int FclRestore::sendMsgToRestoreHead(unsigned long code, wzsDatabuf* payload) {
    // An archive that is not a WZ archive answers restore-head messages itself and no network send
    // is made; if it fails, the job is terminated. While `_archive` is still null, as during
    // start-up before the archive is made, messages take the network path.
    if (_archive != nullptr && !_archive->isWZArchive()) {
        if (_archive->handleRestoreHeadMessage(code, payload)) {
            return 1;
        }
        terminateOnFatalError();
        return 0;
    }
    const int sent = sendUnderLock(_perfCounter, _headSendLock, &_headSession, code, payload, kHeadCounters);
    if (sent < 0) {
        FCL_ERROR("Could not send %s to Restore Head - not connected!",
                  WZS_FileSystemRestore_PM_STRING(static_cast<unsigned int>(code)));
        return 0;
    }
    // The last-use time moves only after a real send, so the keep-alive timer counts from the last
    // message that left.
    if (sent > 0) {
        UpdateRestoreHeadSessionUsage();
    }
    return sent;
}

void FclRestore::UpdateRestoreHeadSessionUsage() {
    _headSessionLastUse = _clock();
}

void FclRestore::KeepAliveRestoreHeadSession() {
    const long long lastUse = _headSessionLastUse;
    // Nothing is sent before the first send (last use 0), when the interval is 0, or while the
    // interval has not fully passed. With an interval of 1800 and a last use of 1000, a clock of
    // 2800 sends nothing and 2801 sends. A keep-alive that succeeds resets the last-use time
    // through `sendMsgToRestoreHead`.
    if (lastUse == 0 || _keepAliveInterval == 0 || _clock() - lastUse <= _keepAliveInterval) {
        return;
    }
    if (sendMsgToRestoreHead(FSR_MSG_KEEPALIVE) == 0) {
        FCL_ERROR("Failed to Send Keep Alive Message to FSRestoreHead");
    } else {
        FCL_LOG(0, "Sent Keep Alive Message to FSRestoreHead");
    }
}

bool FclRestore::SendSeekMarker(int count) {
    // The probe lives on the stack and the payload points at it. This is sound only because the
    // send is synchronous and finishes before the function returns.
    FSRProbeRstHead probe;
    probe.numSeekMsgs = count;
    probe.reserved1 = 1;
    wzsDatabuf payload;
    payload.len = sizeof probe;
    payload.buf = reinterpret_cast<char*>(&probe);
    FCL_LOG(0, "Sending seek marker, num-msgs=%d", count);
    if (sendMsgToRestoreHead(FSR_MSG_PROBE_RESTORE_HEAD, &payload) == 0) {
        FCL_ERROR("Failed to send seek marker, num-msgs=%d", count);
        return false;
    }
    return true;
}
