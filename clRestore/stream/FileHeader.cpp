// The file-header handler: the start of each item of the stream (its state starts afresh in ItemInProgress.cpp, which
// also closes an item whose end never came), and the small operations around it (the pre-header hook, dependant paths
// sent to the FIR).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/NamedItem.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/FsRestoreWindowsFile.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/stream/ConvertCXFileHeader.h"
#include "clRestore/stream/FileHeaderRules.h"
#include "clRestore/stream/HardLinks.h"
#include "clRestore/stream/HeaderName.h"
#include "clRestore/stream/ItemInProgress.h"
#include "clRestore/stream/ReferenceCopyNames.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/archive/CXFileHeaderVersionFix.h"
#include "platform/events/EvEvent.h"
#include "platform/files/FileCalls.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/session/wzsDatabuf.h"
#include "platform/support/ByteOrder.h"
#include "protocol/FsrMessages.h"
#include "protocol/PipelineBuffer.h"

namespace {

constexpr unsigned long kCloudConnectionError = 0x1700008a;
using fclitem::kItemFailed;
constexpr uint64_t kRemoveExempt = 0x6000;

unsigned long setParamsOptions(const FclRestore& job) {
    return job._setParams != nullptr ? job._setParams->options : 0;
}

// The payload of a PL_FS_HDR buffer, or null when the buffer is too short to hold a whole header.
CXFileHeader* headerPayload(void* buf) {
    const auto* bufferHeader = static_cast<const PipelineBufHeader_t*>(buf);
    if (ntohl(bufferHeader->payloadLength) < CXHDR_SIZE) {
        return nullptr;
    }
    return reinterpret_cast<CXFileHeader*>(PipelineBufPayload(buf));
}

// False when the item fails (its code set).
bool applyReferenceCopyPath(FclRestore& job, CXFileHeader* hdr) {
    // Only a reference-copy restore renames its items: no other copies the item's name for the question.
    if (hdr->h_namelen < 2 || !job._fclRestoreUnix->IsRefCopyRestore()) {
        return true;
    }
    std::string path;
    return !fclstream::referenceCopyName(job, hdr->h_filename, path) ||
           fclstream::renameItem(job, hdr, path, true, "reference-copy path");
}

// A Ruvo sync item is restored only over an older copy; false when it is skipped or fails (its code set).
bool ruvoSyncItemWanted(FclRestore& job, CXFileHeader* hdr) {
    const std::string& path = job._fclRestoreUnix->_ruvoPath;
    if (access_utf(path.c_str(), F_OK) == 0) {
        struct stat st;
        if (lstat_utf(path.c_str(), &st) != 0) {
            FCL_ERROR("Failed to stat [%s], errno=%d, file is skipped from restore", path.c_str(), errno);
            job._factory->setErrCode(fclitem::kCreateFailed);
            return false;
        }
        if (hdr->h_mtime <= static_cast<uint64_t>(st.st_mtime)) {
            FCL_LOG(3, "File [%s] is newer on disk (%ld<=%ld), file is skipped from restore", path.c_str(),
                    static_cast<long>(hdr->h_mtime), static_cast<long>(st.st_mtime));
            job._factory->setErrCode(fclitem::kSkippedExisting);
            return false;
        }
    }
    return fclstream::renameItem(job, hdr, job._fclRestoreUnix->GenerateRuvoRestoreStagingPath(hdr->h_filename), false,
                                 "staging path");
}

// The object's creation and preparation; an item the factory cannot make is left without an object and with its
// code.
void createObject(FclRestore& job, CXFileHeader* hdr, unsigned long version) {
    try {
        fclstream::holdItemObject(job, job._factory->createRestoreObject(hdr, version));
        if (job._ro == nullptr) {
            if (job._factory->getErrCode() == 0) {
                fclstream::noteNoMemory(job);
            }
            return;
        }
        if (!job._factory->getValidateOnlyOption()) {
            job._ro->setArchFileAppType(job._archFileAppType);
            job._ro->setDocRestore(job.m_docRestore);
            if (FsRestoreUnixObject* unixObject = asUnixObject(job._ro)) {
                unixObject->setStubWithNoData(g_bStubWithNoData);
            } else {
                FCL_ERROR("dynamic_cast failed cannot set StubWithNoData=%d with RestoreObject", g_bStubWithNoData);
            }
            FCL_LOG(5, "HDR_NAME=%s, StubWithNoData=%d", hdr->h_filename, g_bStubWithNoData);
        }
    } catch (const ClExceptError& e) {
        if (!job.previousName.empty()) {
            FCL_LOG(0, "Mapping for hard-link file '%s' is not provided. The hard-link group can't be recovered.",
                    hdr->h_filename);
        } else {
            FCL_LOG(2, "++++++HLDEBUG exception creating restore obj for %s", hdr->h_filename);
        }
        job._factory->setErrCode(static_cast<unsigned long>(e.getErrCode()));
        fclstream::dropObject(job);
    } catch (const std::bad_alloc&) {
        fclstream::dropObject(job);
        fclstream::noteNoMemory(job);
    } catch (const std::exception& e) {
        // Not the factory's way to refuse an item, but still only this item's failure.
        FCL_ERROR("Creating the restore object for %s failed: %s", hdr->h_filename, e.what());
        job._factory->setErrCode(kItemFailed);
        fclstream::dropObject(job);
    }
}

// The path is the object's own copy: the disk-full stop may drop the object.
void reportOpenFailure(FclRestore& job, const std::string path) {
    FCL_LOG(1, "openObject() failed for '%s'", path.c_str());
    const unsigned long code = job._factory->getErrCode();
    if (code == fclitem::kDiskFull) {
        job.processDiskFullError();
    } else if (code == kCloudConnectionError) {
        FCL_LOG(0, "openObject() failed for '%s', with cloud connection error", path.c_str());
        if (job._rstJobClient != nullptr) {
            job._rstJobClient->setPendingCause(static_cast<int>(kCloudConnectionError));
        }
        if (job._event != nullptr) {
            job._event->CriticalEvent(static_cast<int>(kCloudConnectionError));
        }
        job.sendMsgToFIR(FSR_MSG_FAILURE);
    }
    // The disk-full stop may have closed and dropped the object already.
    fclstream::dropObject(job);
}

// Opens the new object, or leaves its open to a later buffer of the item.
void openOrDelay(FclRestore& job, CXFileHeader* hdr, unsigned long version) {
    FsRestoreObject* object = job._ro;
    object->ResetLongPathRestore();
    const bool cacheDbOutOfPlace = job.IsCacheDBRestore() && (setParamsOptions(job) & FSR_OPT_OUT_OF_PLACE) != 0;
    if ((hdr->h_flags2 & CXHDR_F2_LONG_PATH) != 0 || cacheDbOutOfPlace || job.IsContentIndexingRestore()) {
        FCL_LOG(4,
                "'%s' from CXFileHeader seems to be a long path name OR Cache DB Or it is a CI restore job. Will delay "
                "open.",
                hdr->h_filename);
        fclstream::delayOpenToRealPath(job);
        job._savedFileHeader = *hdr;
        job._delayOpenVersion = static_cast<int>(version);
        return;
    }
    if (job._fclRestoreUnix->IsDisableACLPassthroughFeatureConfigured()) {
        FCL_LOG(4, "ACL Passthrough is configured. Will delay open based on ACLs set on the file : %s",
                hdr->h_filename);
        fclstream::delayOpenToOptionalHeader(job);
    } else if (object->openObject() == 0) {
        reportOpenFailure(job, object->getTranslatedPathname());
    }
    job.SetIphotoFileRestore(false);
}

// What the item's data and holes are held to, in the terms its object reads them. A raw item's bytes make its size:
// a plain file's or a link's, an extent's range, an Apple item's forks and attribute block. A container's own data and
// a stub without data may stop short of the size (the extents bring the rest; the size is the file's the stub stands
// for), never pass it. A Windows client's file is written as it came, the whole backup stream its client read, while
// its size counts only the main data: it may pass the size, never stop short of it. An object that parses such a
// stream holds its main data to the size itself.
void holdToItsSize(FclRestore& job, const CXFileHeader& hdr) {
    const uint64_t type = hdr.h_mode & S_IFMT;
    if ((type != S_IFREG && type != S_IFLNK) || readsBackupStream(job._ro)) {
        return;
    }
    job._itemSizeExpected = hdr.h_size;
    job._itemMayEndShort = (hdr.h_flags2 & CXHDR_F2_CONTAINER) != 0 || g_bStubWithNoData;
    job._itemMayRunPast = type == S_IFREG && (hdr.h_flags2 & CXHDR_F2_EXTENT) == 0 &&
                          FsRestoreUnixObjectsFactory::isWindowsPlatform(hdr.h_platform);
}

// An Apple file's data is its data fork (whose size the header gives in place of an extent offset), its resource
// fork and the attribute block, which make its size together: a data fork and block that do not fit in it are a lie
// about a fork.
bool appleForksFit(const CXFileHeader& hdr) {
    if ((hdr.h_mode & S_IFMT) != S_IFREG || appleMarker(hdr) == 0) {
        return true;
    }
    return hdr.h_extentOffset <= hdr.h_size &&
           hdr.h_size - hdr.h_extentOffset >= static_cast<uint64_t>(FsRestoreUnixObject::kHfsAttrBlockSize);
}

void noteExtentItem(FclRestore& job, CXFileHeader* hdr) {
    if ((hdr->h_flags2 & (CXHDR_F2_CONTAINER | CXHDR_F2_EXTENT)) == 0) {
        return;
    }
    FclRestoreUNIX& unix = *job._fclRestoreUnix;
    unix.setEBLongRealPath(hdr->h_filename);
    auto* factory = dynamic_cast<FsRestoreUnixObjectsFactory*>(job._factory);
    if (factory != nullptr && factory->isWindowsCrossRestore(hdr->h_platform)) {
        try {
            std::string converted;
            factory->convertWindowsPathToUnixPath(hdr->h_filename, converted);
            unix.setEBLongRealPath(converted);
        } catch (const ClExceptError& e) {
            FCL_ERROR("The real path of extent item %s cannot be converted", hdr->h_filename);
            job._factory->setErrCode(static_cast<unsigned long>(e.getErrCode()));
            fclstream::dropObject(job);
        }
    }
    job._savedFileHeader = *hdr;
}

}  // namespace

bool fclstream::renameItem(FclRestore& job, CXFileHeader* hdr, const std::string& name, bool updateLength,
                           const char* what) {
    if (setHeaderName(hdr, name, updateLength)) {
        return true;
    }
    FCL_ERROR("The %s of [%s] does not fit the header (%zu bytes); the item is not restored", what, hdr->h_filename,
              name.size());
    job._factory->setErrCode(fclitem::kPathTooLong);
    return false;
}

void FclRestore::OnBufferPlFsHdr(void* buf, CXFileHeader* hdr, FSRPreHeader* prehdr) {
    SetSkipAddtoRestoreStatus(false);
    fclstream::beginItem(*this);

    if (_factory == nullptr) {
        FCL_ERROR("A file header arrived before the job's restore objects factory exists; the item is not restored");
        return;
    }
    if ((IsRuvoSyncRestore() || IsRuvoRestore()) && _fclRestoreUnix->EmptyRuvoSyncRestoreObjects()) {
        FCL_ERROR("Ruvo %s Restore did not recieve valid preHdr with all required fields",
                  IsRuvoSyncRestore() ? "sync" : "");
        _factory->setErrCode(kItemFailed);
        return;
    }
    CXFileHeader* payload = headerPayload(buf);
    if (payload == nullptr) {
        FCL_ERROR("A PL_FS_HDR buffer is shorter than a file header; the item is not restored");
        std::memset(static_cast<void*>(hdr), 0, sizeof *hdr);
        _factory->setErrCode(kItemFailed);
        return;
    }
    const bool nameEnds = std::memchr(payload->h_filename, '\0', CXHDR_NAME_SIZE) != nullptr;
    ConvertCXFileHeaderFromNetOrder(payload, hdr);
    if (!nameEnds) {
        // The name fills its field without an end: whatever it was meant to be, cutting it would name another item.
        FCL_ERROR("A file header's name fills all %zu bytes of its field without an end; the item [%s...] is refused",
                  CXHDR_NAME_SIZE, hdr->h_filename);
        _factory->setErrCode(fclitem::kPathTooLong);
        return;
    }
    if (hdr->h_filename[0] == '\0') {
        // No name names nothing: taken as the destination itself, it would act on the destination's root.
        FCL_ERROR("A file header without a name; the item is refused");
        _factory->setErrCode(fclitem::kNameRefused);
        return;
    }
    // By the name the backup gave it, before any rule renames it: the host finds it in the backup's index by that.
    fclprogress::noteItemTaken(*this, hdr->h_filename);

    const unsigned long ruleCode = fclstream::applyFileHeaderRules(*this, hdr);
    if (ruleCode != 0) {
        _factory->setErrCode(ruleCode);
        return;
    }
    if ((hdr->h_flags & CXHDR_F_EXCHANGE_MASK) == CXHDR_F_EXCHANGE_MASK) {
        fclstream::markExchangeItem(*this, true);
        FCL_LOG(2, "+++1111111+++HLDEBUG RBJ Exchange flag has been set for %s", hdr->h_filename);
    }
    CXFileHeaderVersionFix(hdr);

    _removeFileOnError = (hdr->h_mode & kRemoveExempt) == 0 && !_factory->getValidateOnlyOption();
    _factory->setErrCode(0);
    const unsigned long version = (prehdr->flags & FSR_PREHDR_HAS_VERSION) != 0 ? prehdr->version : 0;
    if (_CXHeaderCount > 1) {
        fclstream::closeOutLinkGroup(*this, true);
        _CXHeaderCount = 1;
    }
    if (!applyReferenceCopyPath(*this, hdr)) {
        return;
    }
    fclstream::ignoreOptionalNames(*this, false);
    if (!fclstream::applyHardLinkNames(*this, hdr, prehdr)) {
        if (bDelayOpenObject) {
            // Its object comes with its first PL_FS_OPT_HDR2 name; its data is held to its size all the same.
            holdToItsSize(*this, *hdr);
        }
        return;
    }

    const unsigned long options = _factory->getOptions();
    if ((options & FSR_OPT_REPORT_PROGRESS) != 0 && (options & FSR_OPT_NO_RESTORE_ITEM) == 0 &&
        _restoreItem != nullptr) {
        sendRestoreItem(hdr);
        if (_statistics != nullptr &&
            ((_statistics->getNumFiles() == 0 && _throttleProgress == 0) || _statistics->timeToUpdateByTime())) {
            updateRestoreProgress(false);
        }
    }
    if (IsRuvoSyncRestore() && !ruvoSyncItemWanted(*this, hdr)) {
        return;
    }
    if (IsRuvoRestore() && !fclstream::renameItem(*this, hdr, _fclRestoreUnix->_ruvoPath, false, "Ruvo path")) {
        return;
    }

    if (!appleForksFit(*hdr)) {
        FCL_ERROR(
            "The Apple item [%s] gives a data fork of %llu bytes that does not fit with its attribute block in "
            "its %llu bytes; the item is not restored",
            hdr->h_filename, static_cast<unsigned long long>(hdr->h_extentOffset),
            static_cast<unsigned long long>(hdr->h_size));
        _factory->setErrCode(kItemFailed);
        return;
    }
    createObject(*this, hdr, version);
    fclstream::noteFirstHardLinkName(*this, hdr, prehdr);
    if (_ro != nullptr) {
        openOrDelay(*this, hdr, version);
    }
    noteExtentItem(*this, hdr);
    holdToItsSize(*this, *hdr);
}

void FclRestore::ProcessPlFsPreHdr(FSRPreHeader*, CXFileHeader*) {}

bool FclRestore::sendSrcPathToFIR(char* path) {
    FSRSrcPath record;
    record.index = 0;
    record.stripLevel = 0;
    record.path = path;
    wzsDatabuf payload;
    payload.len = sizeof record;
    payload.buf = reinterpret_cast<char*>(&record);
    return sendMsgToFIR(FSR_MSG_SRC_PATH, &payload) == 1;
}

bool FclRestore::DependantPathAlreadySentToFIR(const char* path) {
    for (const std::string& sent : _dependantPathsSent) {
        if (strcasecmp(sent.c_str(), path) == 0) {
            return true;
        }
    }
    return false;
}
