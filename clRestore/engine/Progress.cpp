// What the FIR hears of the job's progress: the item being restored (FSR_MSG_RESTORE_ITEM) and the counters right
// after it (FSR_MSG_PROGRESS_REPORT_5_9). The larger report 11_14 exists for hosts; the engine does not send it.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/NamedItem.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/session/wzsDatabuf.h"

namespace {

// Size of the item name buffer, NUL included. The local buffer in updateRestoreProgress has the
// same size, so a name with a consumer prefix is cut by snprintf at 1023 characters.
constexpr size_t kItemNameSize = 1024;
// A name longer than the buffer keeps its start and its end around "...".
constexpr size_t kNameHalf = 508;
// The amount each non-final report of a block-level live restore adds to the job's progress
// through addJobProgress.
constexpr int kBlockLevelProgressStep = 20;

// `name` of length `length` into the item buffer of kItemNameSize bytes, NUL-terminated.
void copyItemName(char* buffer, const char* name, size_t length) {
    // For example, a name of 1023 bytes fits with its NUL at index 1023, while one of 1024 bytes
    // takes the shortened form below.
    if (length < kItemNameSize) {
        memcpy(buffer, name, length);
        buffer[length] = '\0';
        return;
    }
    // The shortened form is 508 leading bytes, then "...", then 508 trailing bytes: 1019
    // characters with the NUL at index 1019. A 2000-byte name keeps bytes 0–507 and 1492–1999.
    memcpy(buffer, name, kNameHalf);
    memcpy(buffer + kNameHalf, "...", 3);
    memcpy(buffer + kNameHalf + 3, name + length - kNameHalf, kNameHalf);
    buffer[2 * kNameHalf + 3] = '\0';
}

// The payload points at the caller's record and copies nothing, so the record must live until the
// send returns.
wzsDatabuf payloadOf(void* record, size_t length) {
    wzsDatabuf payload;
    payload.buf = static_cast<char*>(record);
    payload.len = length;
    return payload;
}

}  // namespace

// Fills the shared item from a stream header, and does nothing without an item or a header. The
// error code is the factory's at the moment the header is taken.
void FclRestore::sendRestoreItem(CXFileHeader* header) {
    if (_restoreItem == nullptr || header == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(_restoreItemLock);
    // The masked mode bit is stored as it is, so dirFlag is either zero or that bit's value, not 0
    // or 1.
    _restoreItem->dirFlag = header->h_mode & 0x4000;
    // The header's name need not end inside its field: it is read no further than the field.
    copyItemName(_restoreItem->name, header->h_filename, strnlen(header->h_filename, sizeof header->h_filename));
    _restoreItem->mtime = header->h_mtime;
    _restoreItem->size = header->h_size;
    _restoreItem->reserved4 = 1;
    _restoreItem->errCode = _factory != nullptr ? _factory->getErrCode() : 0;
    _restoreItem->reserved6 = 0;
    // A header now names the item, so the placeholder name goes. This is done under
    // `_restoreItemLock`, as NamedItem.h requires.
    fclprogress::clearNamedItem(*this);
}

// The masked options equal FSR_OPT_REPORT_PROGRESS only when progress reporting is on and item
// reporting is not switched off. Otherwise no placeholder is kept.
void FclRestore::noteNamedItem(const std::string& name) {
    if (_restoreItem == nullptr || _factory == nullptr ||
        (_factory->getOptions() & (FSR_OPT_REPORT_PROGRESS | FSR_OPT_NO_RESTORE_ITEM)) != FSR_OPT_REPORT_PROGRESS) {
        return;
    }
    std::lock_guard<std::mutex> lock(_restoreItemLock);
    fclprogress::setNamedItem(*this, name);
}

void FclRestore::updateRestoreProgress(int final) {
    if (_restoreItem != nullptr) {
        // A copy taken under the lock: the reader may fill the next item while this one is sent.
        FSRRestoreItem item;
        char name[kItemNameSize];
        {
            std::lock_guard<std::mutex> lock(_restoreItemLock);
            // The struct copy still points at the shared name, so `item.name` is moved onto the
            // local buffer below before sending.
            item = *_restoreItem;
            const char* current = _restoreItem->name != nullptr ? _restoreItem->name : "";
            // A distributed restore prefixes the name with the consumer id and '|'. Consumer 42
            // with "/a/b" gives "42|/a/b".
            if (isDistributedRestore()) {
                const unsigned long long consumer = _archive != nullptr ? _archive->GetResourceConsumerId() : 0;
                snprintf(name, sizeof name, "%llu|%s", consumer, current);
            } else {
                snprintf(name, sizeof name, "%s", current);
            }
        }
        item.name = name;
        wzsDatabuf payload = payloadOf(&item, sizeof item);
        // The payload holds `item`, whose name points at the local `name`. Both stay valid until
        // this method returns.
        sendMsgToFIR(FSR_MSG_RESTORE_ITEM, &payload);
    }
    // The counters go out whether or not an item was sent. A failure is only logged, and the
    // percentage below is still updated.
    CQiError error = SendRestoreProgress(final);
    if (error.IsError()) {
        FCL_ERROR("SendRestoreProgress failed with error [%s]", error.AsString().c_str());
    }
    if (_factory != nullptr && (_factory->getOptions() & FSR_OPT_NO_RESTORE_ITEM) == 0 && _statistics != nullptr) {
        _statistics->updatePercentDone();
    }
}

// Hosts get only the 5_9 report from here. The 11_14 sender is reached only by a direct call.
CQiError FclRestore::SendRestoreProgress(int final) {
    return SendRestoreProgress_5_9(final);
}

namespace {

// Fills a zeroed report with `populate` and sends it; the send's own result is not the report's.
template <class Report>
CQiError sendReport(FclRestore& job, int final, unsigned long code, CQiError (FclRestore::*populate)(int, Report&),
                    const FXCodeLocation& where) {
    Report report;
    // The report is filled through the member pointer. When filling fails, nothing is sent and the
    // error carries the caller's location.
    CQiError error = (job.*populate)(final, report);
    if (error.IsError()) {
        return error.Push(where);
    }
    wzsDatabuf payload = payloadOf(&report, sizeof report);
    // The send has no result to check, so a report handed over counts as success.
    job.sendMsgToFIR(code, &payload);
    return CQiError::Success();
}

}  // namespace

CQiError FclRestore::SendRestoreProgress_5_9(int final) {
    return sendReport(*this, final, FSR_MSG_PROGRESS_REPORT_5_9, &FclRestore::PopulateRestoreProgress_5_9, FX_HERE);
}

CQiError FclRestore::SendRestoreProgress_11_14(int final) {
    return sendReport(*this, final, FSR_MSG_PROGRESS_REPORT_11_14, &FclRestore::PopulateRestoreProgress_11_14, FX_HERE);
}

CQiError FclRestore::PopulateRestoreProgress_5_9(int final, FSRProgressReport_5_9& report) {
    if (_initData != nullptr) {
        // The job token is the archive's consumer id for a distributed restore, and the archive
        // sequence otherwise.
        if (isDistributedRestore()) {
            report.jobToken = _archive != nullptr ? _archive->GetResourceConsumerId() : 0;
        } else {
            report.jobToken = static_cast<uint64_t>(_initData->archiveSequence);
        }
        report.jobId = static_cast<uint64_t>(_initData->jobId);
        report.subclientName = _initData->subclientName;
    }
    // Only the job's first report carries the total.
    uint64_t total = 0;
    // `_throttleProgress` flips to 1 on the first call, so later reports carry a total of 0. A
    // virtual-server job using the vsrst factory takes the count from statistics; any other job
    // takes it from the init data.
    if (_throttleProgress == 0) {
        const bool vsrstCount = getAppType() == fclapps::kVirtualServerAppType && _fclRestoreUnix->_useVsrstFactory &&
                                _statistics != nullptr;
        total = vsrstCount ? _statistics->getNumFilesToRestore() : (_initData != nullptr ? _initData->numFiles : 0);
        _throttleProgress = 1;
    }
    const uint64_t succeeded = _statistics != nullptr ? _statistics->getNumFilesSucceeded() : 0;
    const uint64_t skipped = _statistics != nullptr ? _statistics->getNumFilesSkipped() : 0;
    const uint64_t failed = _statistics != nullptr ? _statistics->getNumFilesFailed() : 0;
    // A block-level live restore overrides the total. A non-final report adds 20 to the job's
    // progress and sends 0. The final report sends the sum of the counts, for example 90+5+5=100,
    // and sets the progress to 100.
    if (_fclRestoreUnix->IsFsBlockLevelLiveRestore()) {
        if (final == 0) {
            // An answer of 0, or having no job client, is taken as a failure and is only logged.
            const int taken = _rstJobClient != nullptr ? _rstJobClient->addJobProgress(kBlockLevelProgressStep) : 0;
            if (taken == 0) {
                FCL_ERROR("Block Level Live Restore: approximating job progress failed");
            } else {
                FCL_LOG(2, "Block Level Live Restore: approximated JM progress more by [%d]", kBlockLevelProgressStep);
            }
            total = 0;
        } else {
            total = succeeded + skipped + failed;
            if (_rstJobClient != nullptr) {
                _rstJobClient->updateJobProgress(100);
            }
        }
    }
    report.totalFiles = total;
    report.filesSucceeded = succeeded;
    report.filesSkipped = skipped;
    report.filesFailed = failed;
    if (_statistics != nullptr) {
        // The current file's bytes are added, so the byte counts move during a long item.
        report.compBytesSucceeded = _statistics->getNumCompBytesSucceeded() + _statistics->getCurrFileCompSize();
        report.bytesSucceeded = _statistics->getNumBytesSucceeded() + _statistics->getCurrFileSize();
    }
    report.final = final;
    return CQiError::Success();
}

CQiError FclRestore::PopulateRestoreProgress_11_14(int final, FSRProgressReport_11_14& report) {
    // This goes through the 5_9 filler, so it too uses up the one report that carries the total.
    CQiError error = PopulateRestoreProgress_5_9(final, report.progress);
    if (error.IsError()) {
        return error.Push(FX_HERE);
    }
    report.objectsProcessed = _statistics != nullptr ? _statistics->getObjectsProcessed() : 0;
    report.filesToRestore = _statistics != nullptr ? _statistics->getNumFilesToRestore() : 0;
    report.reserved12 = 0;
    report.reserved13 = 0;
    report.reserved14 = 0;
    return CQiError::Success();
}
