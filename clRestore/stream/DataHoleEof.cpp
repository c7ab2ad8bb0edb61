// The body and the end of each item: data and hole buffers go to the object the item in progress names
// (ItemInProgress.h), the end of file (or the bad-file marker) ends the item there, and a status report goes to the
// FIR at each end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/objects/FsRestoreObject.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/stream/ItemInProgress.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "clRestore/support/ItemErrorIds.h"
#include "clRestore/support/PerfCounterTable.h"
#include "platform/log/LogWriter.h"
#include "platform/session/wzsDatabuf.h"
#include "platform/support/ByteOrder.h"
#include "protocol/FsrMessages.h"
#include "protocol/FsrReportRecords.h"
#include "protocol/PipelineBuffer.h"

namespace {

using fclitem::kItemFailed;
using fclstream::factoryCode;
constexpr int32_t kStatusRestored = 0x1700003f;
constexpr int32_t kStatusNoName = 0x17000008;
constexpr uint32_t kZeroChunk = 65536;
const char kHoleCounter[] = "FclRestore::OnBufferPlHole";

// Holes written out as data come from here: never written, shared by every job of the process.
const unsigned char kZeroPage[kZeroChunk] = {};

unsigned long jobOptions(const FclRestore& job) {
    return job._factory != nullptr ? job._factory->getOptions() : 0;
}

// An object operation failed when it answered 0, or when it left a full disk behind whatever it answered.
bool operationFailed(const FclRestore& job, int rc) {
    return rc == 0 || factoryCode(job) == fclitem::kDiskFull;
}

// A sparse hole, fitted first to the byte range of a mapped partial restore.
void makeSparseHole(FclRestore& job, uint32_t holeLength) {
    long length = static_cast<long>(holeLength);
    if (fileRange.seen <= fileRange.start) {
        const long beforeStart = std::min(length, fileRange.start - fileRange.seen);
        fileRange.seen += beforeStart;
        length -= beforeStart;
    }
    if (length > 0 && fileRange.end > 0 && fileRange.end - fileRange.seen < length) {
        length = std::max(fileRange.end - fileRange.seen, 0L);
    }
    if (length <= 0) {
        return;
    }
    job._perfCounter.StartPerfCounter(kHoleCounter, kPerfRecvHole);
    // The interface's int carries the 32-bit count, which the objects read back unsigned.
    const int rc = job._ro->makeHole(static_cast<int>(static_cast<unsigned int>(length)));
    job._perfCounter.StopPerfCounter(kHoleCounter, kPerfRecvHole, static_cast<unsigned long long>(length));
    if (operationFailed(job, rc)) {
        fclstream::failItemData(job, 0);
        return;
    }
    fileRange.seen += length;
}

// A hole written out as zeros, in chunks of the zero page. The loop also ends when a chunk changes the item's code:
// the object has given up on the item even when it answered 1.
void writeZeros(FclRestore& job, uint32_t length) {
    const unsigned long codeBefore = factoryCode(job);
    job._perfCounter.StartPerfCounter(kHoleCounter, kPerfDiskWrite);
    uint64_t written = 0;
    bool failed = false;
    while (written < length) {
        const uint32_t chunk = std::min<uint64_t>(kZeroChunk, length - written);
        const int rc = job._ro->writeData(const_cast<unsigned char*>(kZeroPage), static_cast<int>(chunk));
        written += chunk;
        if (operationFailed(job, rc)) {
            failed = true;
            break;
        }
        if (factoryCode(job) != codeBefore) {
            break;
        }
    }
    job._perfCounter.StopPerfCounter(kHoleCounter, kPerfDiskWrite, written);
    if (failed) {
        fclstream::failItemData(job, 0);
    }
}

}  // namespace

void FclRestore::OnBufferPlData(void* buf, int len) {
    if (_fclRestoreUnix->IsDistributedTimestampRestore()) {
        return;
    }
    if (!fclstream::takesData(*this)) {
        return;
    }
    if (len < 0) {
        FCL_ERROR("A PL_DATA buffer claims %d bytes; the item fails", len);
        if (_ro != nullptr && _itemDataError == 0) {
            fclstream::failItemData(*this, kItemFailed);
        }
        return;
    }
    const auto* bufferHeader = static_cast<const PipelineBufHeader_t*>(buf);
    _currFileSize += static_cast<unsigned long>(len);
    _currFileCompSize += ntohl(bufferHeader->compressedLength);
    if (_statistics != nullptr) {
        _statistics->setCurrFileSizes(_currFileSize, _currFileCompSize);
    }
    FsRestoreObject* object = fclstream::dataWriter(*this);
    if (object == nullptr) {
        return;
    }
    if (operationFailed(*this, object->writeData(PipelineBufPayload(buf), len))) {
        fclstream::failItemData(*this, 0);
        return;
    }
    if (_statistics != nullptr && (jobOptions(*this) & FSR_OPT_REPORT_PROGRESS) != 0 &&
        _statistics->timeToUpdateByTime()) {
        updateRestoreProgress(0);
    }
}

void FclRestore::OnBufferPlHole(void* buf) {
    const auto* bufferHeader = static_cast<const PipelineBufHeader_t*>(buf);
    const uint32_t payloadLength = ntohl(bufferHeader->payloadLength);
    if (payloadLength < sizeof(uint32_t)) {
        FCL_ERROR("A PL_HOLE buffer carries %u bytes, too few for a hole length; the item fails", payloadLength);
        if (_ro != nullptr && _itemDataError == 0) {
            fclstream::failItemData(*this, kItemFailed);
        }
        return;
    }
    const uint32_t length = wzbytes::loadBE32(PipelineBufPayload(buf));
    _currFileSize += length;
    if (!fclstream::takesHole(*this)) {
        return;
    }
    FsRestoreObject* object = fclstream::dataWriter(*this);
    if (object == nullptr) {
        return;
    }
    FCL_LOG(2, "File:[%s] HoleSize=[%u]", object->getTranslatedPathname().c_str(), length);
    const bool sparse = (jobOptions(*this) & FSR_OPT_SPARSE_RESTORE) != 0 ||
                        (_holeThreshold >= 0 && length >= static_cast<uint32_t>(_holeThreshold));
    if (sparse) {
        makeSparseHole(*this, length);
    } else {
        writeZeros(*this, length);
    }
}

void FclRestore::OnBufferPlFsEof(void* buf, CXFileHeader* hdr) {
    fclstream::endItem(*this, buf, hdr);
}

// The data mover could not deliver the item whole. It ends here as a failed item: left open, it would be closed by
// the next header with the archive's times and no result, as if it had been restored.
void FclRestore::OnBufferPlFsBadEof(void* buf, CXFileHeader* hdr) {
    if (_ro != nullptr && _itemDataError == 0) {
        FCL_ERROR("[%s] ended with a bad-file marker; it is recorded as failed", _ro->getTranslatedPathname().c_str());
        fclstream::failItem(*this, kItemFailed);
    }
    fclstream::endItem(*this, buf, hdr);
}

void FclRestore::SendExtentFileStatus(void*, CXFileHeader* hdr) {
    FSRImgExtentRestoreStatus report;
    unsigned long code = fclstream::itemCode(*this);
    // Restored without ACLs or extended attributes so far: reported under the id its result line records.
    const FsRestoreUnixObject* unixObject = asUnixObject(_ro);
    if (code == 0 && unixObject != nullptr && unixObject->lost(FsRestoreStatistics::Loss::AclsOrXattrs)) {
        code = fclitem::kRestoredWithWarnings;
    }
    report.status = code != 0 ? static_cast<int32_t>(code) : kStatusRestored;
    std::string copy;
    const char* name = nullptr;
    if (_ro != nullptr) {
        name = translatedPathnameOf(*_ro, copy).c_str();
    } else if (hdr != nullptr) {
        name = hdr->h_filename;
    }
    if (name != nullptr) {
        // The record's encoder only reads the name.
        report.name = const_cast<char*>(name);
        FCL_LOG(0, "Sending status [%d] for [%s] ", report.status, report.name);
    } else {
        report.status = kStatusNoName;
        FCL_LOG(0, "Sending status [%d], media read err where the file name is not supplied.", report.status);
    }
    wzsDatabuf payload;
    payload.len = sizeof report;
    payload.buf = reinterpret_cast<char*>(&report);
    sendMsgToFIR(FSR_MSG_IMG_EXTENT_RESTORE_STATUS, &payload);
}
