// The item in progress: its start at its header, the marks its headers set, the object that takes its data and holes,
// its failure, its end and its cut. The one writer of the item state (ItemInProgress.h) and the one place that
// releases the item's objects.
#include "clRestore/stream/ItemInProgress.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/objects/FsRestoreObject.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/HeldEntry.h"
#include "clRestore/objects/ItemStaging.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/options/PostgresLogList.h"
#include "clRestore/stream/HardLinks.h"
#include "clRestore/stream/HeaderName.h"
#include "clRestore/stream/OptionalHeaders.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/events/EvDebug.h"
#include "platform/events/EvEvent.h"
#include "platform/files/FileCalls.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/support/KillPoint.h"
#include "platform/vm/VSAgentlessRestoreToVM.h"
#include "protocol/FsrMessages.h"

namespace {

using fclitem::kItemFailed;
using fclstream::factoryCode;
constexpr int kNoMemoryCause = 0x1c000082;
constexpr uint64_t kDeviceModes = 0x6000;

// The one release of the item's objects: `object` (the current object or the link object) is deleted, and every
// name of it cleared, both when the current object is the link object.
void release(FclRestore& job, FsRestoreObject* object) {
    if (job._ro == object) {
        job._ro = nullptr;
    }
    if (job.HLRO == object) {
        job.HLRO = nullptr;
    }
    delete object;
}

// The first restored name of such an item was restored only as the source of its links: it goes now.
void removeHardLinkBaseFile(FclRestore& job, const std::string& path) {
    if (!job._hlroBaseFile) {
        return;
    }
    job._hlroBaseFile = false;
    if (!path.empty()) {
        FCL_LOG(4, "Unlinking %s", path.c_str());
        unlink_utf(path.c_str());
    }
}

void sendDependantPath(FclRestore& job, FsRestoreObject* object) {
    char* dependant = object->getDependantPath();
    if (dependant == nullptr) {
        return;
    }
    if (job.sendSrcPathToFIR(dependant)) {
        FCL_LOG(0, "Sending Path,%s, to FIR", dependant);
    } else {
        FCL_LOG(0, "Failed Sending Path,%s, to FIR", dependant);
    }
}

// Hands one closed file, restored at `name`, to the job's restore-to-VM plug-in with the item's byte counts and
// header, which takes it from the destination into the machine. True when the plug-in took it; false with `code` set:
// skipped, only its access-control list failed, or a write failure otherwise.
bool restoreClosedFileToVM(FclRestore& job, const std::string& name, CXFileHeader* hdr, unsigned long& code) {
    std::string message;
    bool skipped = false;
    bool aclFailed = false;
    if (job._fclRestoreUnix->_restoreToVM->RestoreFile(name, job._currFileSize, job._currFileCompSize, hdr, message,
                                                       skipped, aclFailed)) {
        code = 0;
        return true;
    }
    code = skipped ? fclitem::kSkippedExisting : aclFailed ? fclitem::kAclFailed : fclitem::kWriteFailed;
    return false;
}

void recordItem(FclRestore& job, const std::string& name, unsigned long code, FsRestoreObject* object,
                CXFileHeader* hdr) {
    FclRestoreUNIX& unix = *job._fclRestoreUnix;
    if (!unix._restoreToVMActive || unix._restoreToVM == nullptr || code != 0 || hdr == nullptr) {
        job.HandleRestoreFileUpdate(name.c_str(), static_cast<int>(code), object, "");
        return;
    }
    unsigned long vmCode = 0;
    if (!restoreClosedFileToVM(job, name, hdr, vmCode)) {
        FCL_ERROR("Can't restore file [%s] to VM. Error code [%d]", hdr->h_filename, static_cast<int>(vmCode));
    }
    job.UpdateStatistics(hdr->h_filename, static_cast<int>(vmCode), job._currFileSize, job._currFileCompSize, nullptr);
}

// Whether the item's object writes nothing of the item's data: the overwrite rules kept what stands at its name. Such
// an item is skipped as they say, whatever its data would have failed it for.
bool writesNoData(const FclRestore& job) {
    return job._ro != nullptr && !job._ro->isFileProcessed();
}

// True when the item's data and holes have run past the size its header gives: the item fails there.
bool pastItsSize(FclRestore& job) {
    if (job._itemSizeExpected == FclRestore::kSizeUnchecked || job._itemMayRunPast ||
        job._currFileSize <= job._itemSizeExpected || writesNoData(job)) {
        return false;
    }
    if (job._ro != nullptr && job._itemDataError == 0) {
        FCL_ERROR("[%s] runs past the %llu bytes its header gives; it is recorded as failed",
                  job._ro->getTranslatedPathname().c_str(), static_cast<unsigned long long>(job._itemSizeExpected));
        fclstream::failItemData(job, kItemFailed);
    }
    return true;
}

// The name an item without an object is recorded under: its source path, the real one for a long path whose index
// header brought it (its file header holds only a stand-in).
const char* sourceNameOf(FclRestore& job, const CXFileHeader& hdr) {
    const std::string& real = job._fclRestoreUnix->getEBLongRealPath();
    return (hdr.h_flags2 & CXHDR_F2_LONG_PATH) != 0 && !real.empty() ? real.c_str() : hdr.h_filename;
}

// An item's partial file at its name goes, the job removing what an error left partly written.
void removeOnError(const std::string& path) {
    FCL_LOG(0, "Removing file %s on error", path.c_str());
    unlink_utf(path.c_str());
}

// An object closed without its end: it must not get the archive's times and mode as if it were whole.
void closeAsCut(FsRestoreObject& object) {
    if (FsRestoreUnixObject* unixObject = asUnixObject(&object)) {
        unixObject->markDataIncomplete();
    }
    object.closeObject();
}

}  // namespace

// ---- the start ----

void fclstream::beginItem(FclRestore& job) {
    // Closed before anything can end the header's handler early: a skipped item must not leave the previous item's
    // object open for its own data, nor its hard-link or delayed-open state for this item's buffers.
    endLinkItemCutShort(job);
    job.ProcessMissingEOF();
    job._delayOpen = false;
    // A long path's real path is this item's only: one whose index header never comes has none.
    job._fclRestoreUnix->setEBLongRealPath(std::string());
    job._delayedObjectOpened = false;
    job._openAwaitsOptHdr = false;
    free(job._savedOptHdr);
    job._savedOptHdr = nullptr;
    job._savedOptHdrLen = 0;
    // Set for a group's primary by its own header, and held until that item's end.
    job._fclRestoreUnix->_hlinkBaseFile = false;
    job._currFileSize = 0;
    job._currFileCompSize = 0;
    job._itemSizeExpected = FclRestore::kSizeUnchecked;
    job._itemMayEndShort = false;
    job._itemMayRunPast = false;
    ++job._CXHeaderCount;
    job._itemDataError = 0;
    job._itemRecordedAtHeader = false;
}

void fclstream::holdItemObject(FclRestore& job, FsRestoreObject* object) {
    job._ro = object;
}

void fclstream::noteNoMemory(FclRestore& job) {
    job._factory->setErrCode(fclitem::kNoMemory);
    if (job._event != nullptr) {
        job._event->MajorEvent(fclitem::kNoMemory);
    }
    FCL_ERROR("Operator new could not alloc memory for FsRestoreObject object");
    job.setFailureReason("Restore: Insufficient memory for process execution.");
    if (job._rstJobClientReady != 0 && job._rstJobClient != nullptr) {
        job._rstJobClient->setPendingCause(kNoMemoryCause);
    }
}

void FclRestore::ProcessMissingEOF() {
    if (getAppType() == fclapps::kVirtualServerAppType &&
        ((_setParams != nullptr ? _setParams->options : 0) & FSR_OPT_SYNTHETIC_FULL) == 0) {
        return;
    }
    if (_factory == nullptr || _ro == nullptr) {
        return;
    }
    EvDebug::Debug(_event, __PRETTY_FUNCTION__, "Missing EOF for %s. Closing...", _ro->getTranslatedPathname().c_str());
    // Without its end and short of its size, what was written is only part of the item.
    fclstream::failIfShortOfItsSize(*this);
    if (_itemDataError != 0) {
        // Its data had failed: closed as failed and recorded, so that the failure does not vanish with the end.
        fclstream::closeCurrentObject(*this, nullptr, true);
        _itemDataError = 0;
        return;
    }
    _ro->closeObject();
    release(*this, _ro);
}

// ---- the marks of its headers ----

void fclstream::markExchangeItem(FclRestore& job, bool on) {
    job._exchangeFlag = on;
}

void fclstream::markNamedByOptionalHeaders(FclRestore& job) {
    job.bDelayOpenObject = true;
}

void fclstream::ignoreOptionalNames(FclRestore& job, bool ignore) {
    job.bIgnoreOptHeaders = ignore;
}

void fclstream::delayOpenToRealPath(FclRestore& job) {
    job._delayOpen = true;
}

void fclstream::delayOpenToOptionalHeader(FclRestore& job) {
    job._openAwaitsOptHdr = true;
}

void fclstream::noteOptionalHeaderCame(FclRestore& job) {
    job._openAwaitsOptHdr = false;
}

void fclstream::noteOpenedAtRealPath(FclRestore& job) {
    job._delayedObjectOpened = true;
}

// ---- the link object and the open pre-header group ----

void fclstream::holdLinkObject(FclRestore& job, FsRestoreObject* object) {
    job.HLRO = object;
}

void fclstream::releaseLinkObject(FclRestore& job) {
    release(job, job.HLRO);
}

void fclstream::queueLinkedName(FclRestore& job, const std::string& name) {
    job._hlroLinkedNames.push_back(name);
}

void fclstream::optionalHeaderGoesToLinkObject(FclRestore& job) {
    if (job.bDelayOpenObject && job.HLRO != nullptr && job._ro == nullptr) {
        job._ro = job.HLRO;
    }
}

void fclstream::setGroupFirstName(FclRestore& job, const std::string& name, const _HLElementByIndex& first) {
    std::vector<_HLElementByIndex>& fresh = job.realLinkPathsMap[name];
    fresh.clear();
    fresh.push_back(first);
}

void fclstream::openGroupNamed(FclRestore& job, const std::string& name) {
    job.previousName = name;
}

void fclstream::addGroupName(FclRestore& job, const _HLElementByIndex& name) {
    job.realLinkPathsMap[job.previousName].push_back(name);
}

void fclstream::forgetOpenGroup(FclRestore& job) {
    job.realLinkPathsMap.erase(job.previousName);
    job.previousName.clear();
}

// ---- its data and holes ----

bool fclstream::takesData(FclRestore& job) {
    if (waitsForRealPath(job)) {
        FCL_ERROR("This is long path restore, but seems we did not get the actual path, skipping data.");
        failItemWithoutRealPath(job);
        return false;
    }
    openAwaitedObject(job);
    openLinkObjectAfterNames(job);
    if (job._exchangeFlag) {
        FCL_LOG(2, "++++++HLDEBUG RBJ Ignoring Data ");
        return false;
    }
    if (job.bDelayOpenObject) {
        job._ro = job.HLRO;
        FCL_LOG(2, "++++++HLDEBUG RBJ Setting Restore Object ");
    }
    return true;
}

bool fclstream::takesHole(FclRestore& job) {
    if (waitsForRealPath(job)) {
        failItemWithoutRealPath(job);
        return false;
    }
    openAwaitedObject(job);
    openLinkObjectAfterNames(job);
    if (job.bDelayOpenObject) {
        // As its data: a hole before the first data would otherwise be lost, and the data land where it was.
        job._ro = job.HLRO;
    }
    return true;
}

FsRestoreObject* fclstream::dataWriter(FclRestore& job) {
    if (job._ro == nullptr || job._itemDataError != 0 || pastItsSize(job)) {
        return nullptr;
    }
    return job._ro;
}

void fclstream::openLinkObjectAfterNames(FclRestore& job) {
    if (!job._hlroOpensAfterNames) {
        return;
    }
    job._hlroOpensAfterNames = false;
    if (job.HLRO == nullptr || job.HLRO->openObject() != 0) {
        return;
    }
    const std::string path = job.HLRO->getTranslatedPathname();
    FCL_LOG(1, "openObject() failed for '%s'", path.c_str());
    const unsigned long code = factoryCode(job) != 0 ? factoryCode(job) : fclitem::kCreateFailed;
    job.HandleRestoreFileUpdate(path.c_str(), static_cast<int>(code), nullptr, "");
    settleLinkedNames(job, code, std::string());
    releaseLinkObject(job);
    job._hlroBaseFile = false;
}

void fclstream::openAwaitedObject(FclRestore& job) {
    if (!job._openAwaitsOptHdr) {
        return;
    }
    job._openAwaitsOptHdr = false;
    if (job._ro == nullptr || job._factory == nullptr) {
        return;
    }
    FCL_LOG(4, "'%s' carries no ACL data; it is opened at its first data or end",
            job._ro->getTranslatedPathname().c_str());
    if (job._ro->openObject() != 0) {
        return;
    }
    FCL_LOG(1, "openObject() failed for '%s'", job._ro->getTranslatedPathname().c_str());
    if (factoryCode(job) == fclitem::kDiskFull) {
        job.processDiskFullError();
    }
    dropObject(job);
}

// ---- its failure ----

void fclstream::failItem(FclRestore& job, unsigned long code) {
    if (job._itemDataError == 0) {
        job._itemDataError = code;
    }
}

void fclstream::failItemData(FclRestore& job, unsigned long code) {
    if (code == 0) {
        code = factoryCode(job) != 0 ? factoryCode(job) : fclitem::kWriteFailed;
    }
    job._itemDataError = code;
    FCL_ERROR("The data of [%s] could not be restored (0x%lx); the rest of the item's data is dropped",
              job._ro != nullptr ? job._ro->getTranslatedPathname().c_str() : "", code);
    if (code == fclitem::kDiskFull) {
        job.processDiskFullError();
    }
}

void fclstream::failIfShortOfItsSize(FclRestore& job) {
    if (job._ro == nullptr || job._itemDataError != 0 || job._itemSizeExpected == FclRestore::kSizeUnchecked ||
        job._itemMayEndShort || job._currFileSize >= job._itemSizeExpected || writesNoData(job)) {
        return;
    }
    FCL_ERROR("[%s] ended after %lu of the %llu bytes its header gives; it is recorded as failed",
              job._ro->getTranslatedPathname().c_str(), job._currFileSize,
              static_cast<unsigned long long>(job._itemSizeExpected));
    failItem(job, kItemFailed);
}

unsigned long fclstream::factoryCode(const FclRestore& job) {
    return job._factory != nullptr ? job._factory->getErrCode() : 0;
}

unsigned long fclstream::itemCode(const FclRestore& job) {
    return job._itemDataError != 0 ? job._itemDataError : factoryCode(job);
}

// ---- its end ----

void fclstream::endItem(FclRestore& job, void* buf, CXFileHeader* hdr) {
    job.SendExtentFileStatus(buf, hdr);
    const bool hardLinkMember = job.bDelayOpenObject;
    const bool exchangeItem = job._exchangeFlag;
    job._exchangeFlag = false;
    if (hardLinkMember && job.HLRO != nullptr && job._ro != nullptr && job._ro != job.HLRO) {
        // Another object took the item's data: the link object cannot end as the item's.
        endLinkItemCutShort(job);
    }
    if (hardLinkMember) {
        openLinkObjectAfterNames(job);
    }
    const std::string linkObjectPath = job.HLRO != nullptr ? job.HLRO->getTranslatedPathname() : std::string();
    if (hardLinkMember && job.HLRO != nullptr && job._ro == nullptr) {
        // The object of a placeholder item's first name took no data: its end is the item's all the same, under that
        // name in the header too.
        if (hdr != nullptr && !setHeaderName(hdr, linkObjectPath, false)) {
            FCL_LOG(2, "[%s] does not fit the header; the header keeps its name", linkObjectPath.c_str());
        }
        job._ro = job.HLRO;
    }
    const bool linkObjectIsCurrent = hardLinkMember && job.HLRO != nullptr && job.HLRO == job._ro;
    job.bDelayOpenObject = false;
    job._hlroKeptFirstName.clear();
    // From here on the link object is the current object (or none): its name as the link object goes.
    job.HLRO = nullptr;
    job.bIgnoreOptHeaders = false;
    if (job._statistics != nullptr) {
        job._statistics->setCurrFileSizes(job._currFileSize, job._currFileCompSize);
    }
    openAwaitedObject(job);
    const bool record = (!hardLinkMember || linkObjectIsCurrent) && !exchangeItem && !job._itemRecordedAtHeader;
    failIfShortOfItsSize(job);
    const bool hadObject = job._ro != nullptr;
    // Kept past the object's end only for a group's primary: other items need no copy of their name.
    const bool mayBePrimary = !hardLinkMember && inLinkGroup(job);
    std::string destination = hadObject && mayBePrimary ? job._ro->getTranslatedPathname() : std::string();
    // The entry a primary made, by its descriptor: a stub's copies are made from that very entry only.
    fclstream::EntryIdentity made;
    const FsRestoreUnixObject* primaryObject = mayBePrimary ? asUnixObject(job._ro) : nullptr;
    if (primaryObject != nullptr && !fclobjects::madeEntryIdentity(*primaryObject, made.device, made.inode)) {
        made = fclstream::EntryIdentity();
    }
    if (job._ro == nullptr) {
        if (record && hdr != nullptr) {
            job.HandleRestoreFileUpdate(sourceNameOf(job, *hdr), static_cast<int>(itemCode(job)), nullptr, "");
        }
    } else if (waitsForRealPath(job)) {
        FCL_ERROR("This is long path restore, but seems we did not get the actual path, skipping close.");
        failItemWithoutRealPath(job);
        job.HandleRestoreFileUpdate(job._ro->getTranslatedPathname().c_str(), static_cast<int>(itemCode(job)), job._ro,
                                    "");
        release(job, job._ro);
    } else {
        const unsigned long code = closeCurrentObject(job, hdr, record);
        if (linkObjectIsCurrent) {
            settleLinkedNames(job, code, linkObjectPath);
        }
    }
    if (hardLinkMember) {
        removeHardLinkBaseFile(job, linkObjectPath);
    } else {
        notePrimaryEnd(job, destination, itemCode(job), hadObject, made);
    }
    job._itemDataError = 0;
    // Set per item from its pre-header; an item that got no object must not hand it on to the next one.
    g_bStubWithNoData = false;
}

// An item whose data failed is closed as failed: the object's close reads the factory's code, so it does not give
// the file the archive's times and mode.
unsigned long fclstream::closeCurrentObject(FclRestore& job, CXFileHeader* hdr, bool record) {
    FsRestoreObject* object = job._ro;
    const unsigned long dataError = job._itemDataError;
    if (dataError != 0 && job._factory != nullptr) {
        job._factory->setErrCode(dataError);
    }
    // Only a file written at its name leaves part of itself there; one written under no name is gone with its close.
    const bool heldItsName = holdsItsName(*object);
    object->closeObject();
    sendDependantPath(job, object);
    static const std::string kRoot = "/";
    std::string copy;
    const std::string& objectName = translatedPathnameOf(*object, copy);
    const std::string& name =
        objectName.empty() && hdr != nullptr && strcmp(hdr->h_filename, "/") == 0 ? kRoot : objectName;
    const unsigned long code = dataError != 0 ? dataError : factoryCode(job);
    if (dataError != 0 && job._removeFileOnError && heldItsName && !name.empty()) {
        removeOnError(name);
    }
    if (record) {
        recordItem(job, name, code, object, hdr);
    }
    // A PostgreSQL log enters the job's list only now, restored whole.
    fclpostgres::noteItemClosed(job, *object, name, code);
    if (job._results == nullptr) {
        FCL_LOG(0, "Image Restored Extent info [%s]", name.c_str());
    }
    FclRestoreUNIX& unix = *job._fclRestoreUnix;
    if (code == 0 || code == fclitem::kSkippedExisting) {
        CQiError error = unix.MarkRuvoDriveFileRestoreComplete(code == fclitem::kSkippedExisting);
        if (error.IsError()) {
            FCL_ERROR("%s", error.AsString().c_str());
        }
    }
    unix.ResetRuvoObjects();
    release(job, object);
    return code;
}

void fclstream::dropObject(FclRestore& job) {
    if (job._ro != nullptr && job._ro == job.HLRO) {
        // The link object: its name gets its result now, and the item's later names no object to be linked to.
        const unsigned long code = factoryCode(job) != 0 ? factoryCode(job) : fclitem::kCreateFailed;
        job.HandleRestoreFileUpdate(job._ro->getTranslatedPathname().c_str(), static_cast<int>(code), nullptr, "");
        settleLinkedNames(job, code, std::string());
    }
    release(job, job._ro);
}

void fclstream::settleLinkedNames(FclRestore& job, unsigned long code, std::string firstName) {
    FsRestoreObjectsFactory* factory = job._factory;
    // The item's own code stays the factory's: each link sets it for its name.
    const unsigned long itemCode = factory != nullptr ? factory->getErrCode() : 0;
    for (std::string& name : job._hlroLinkedNames) {
        unsigned long nameCode = code;
        if (code == 0 && !firstName.empty()) {
            wzfault::killPoint(wzfault::KillSite::kLink);
            const bool linked = CreateHLDirTree(firstName, name, job._savedFileHeader.h_mtime, factory, job._event);
            nameCode = linked && factory != nullptr ? factory->getErrCode() : linked ? 0 : fclitem::kCreateFailed;
            if (linked) {
                FCL_LOG(2, "sending update for %s", name.c_str());
            }
        }
        // The item's data was written once, under its first name, which counts it: a further name adds none.
        job.UpdateStatistics(name.c_str(), static_cast<int>(nameCode), 0, 0, nullptr);
    }
    if (factory != nullptr) {
        factory->setErrCode(itemCode);
    }
    job._hlroLinkedNames.clear();
}

// ---- its cut ----

void fclstream::endLinkItemCutShort(FclRestore& job) {
    if (job.HLRO != nullptr) {
        // Whatever of its data came, the rest never will: it is closed and recorded as the failed item it is.
        const std::string path = job.HLRO->getTranslatedPathname();
        FCL_ERROR("[%s] stopped before its end; it is recorded as failed", path.c_str());
        // Only the link object can be current in such an item; anything else stays for its own cleanup.
        FsRestoreObject* other = job._ro != job.HLRO ? job._ro : nullptr;
        const unsigned long otherError = other != nullptr ? job._itemDataError : 0;
        job._ro = job.HLRO;
        job.HLRO = nullptr;
        if (other != nullptr || job._itemDataError == 0) {
            job._itemDataError = kItemFailed;
        }
        const unsigned long code = closeCurrentObject(job, nullptr, true);
        settleLinkedNames(job, code, path);
        job._ro = other;
        job._itemDataError = otherError;
        removeHardLinkBaseFile(job, path);
    }
    job._hlroBaseFile = false;
    job._hlroKeptFirstName.clear();
    job._hlroOpensAfterNames = false;
    job.bDelayOpenObject = false;
    job.bIgnoreOptHeaders = false;
}

void fclstream::closeItemLeftOpen(FclRestore& job, const CXFileHeader& hdr) {
    // The link object is the item's even before it takes the data.
    endLinkItemCutShort(job);
    if (job._ro == nullptr) {
        return;
    }
    const std::string path = job._ro->getTranslatedPathname();
    // The virtual-server restore host's factory owns the objects it made.
    const bool hostOwned = job.getAppType() == fclapps::kVirtualServerAppType && job._fclRestoreUnix->_useVsrstFactory;
    // An object made for a name that its real path was to replace has never been opened: closing it would apply
    // what the close applies to that name.
    const bool realPathNeverCame = waitsForRealPath(job);
    const bool opened = !realPathNeverCame && holdsItsName(*job._ro);
    const FsRestoreUnixObject* unixObject = asUnixObject(job._ro);
    const bool usersFile = unixObject != nullptr && fclobjects::rewritesInPlace(*unixObject);
    if (!hostOwned && !realPathNeverCame) {
        // The item's end never came: its close must not give it the archive's times and mode as if it were whole.
        const unsigned long code = job._factory != nullptr ? job._factory->getErrCode() : 1;
        if (code == 0 || code == fclitem::kConflictName) {
            job._factory->setErrCode(fclitem::kWriteFailed);
        }
        job._ro->closeObject();
    }
    if ((hdr.h_mode & kDeviceModes) != 0) {
        FCL_LOG(0, "Will not unlink [%s] since it is a device file", path.c_str());
    } else if (usersFile) {
        FCL_LOG(0, "Will not unlink [%s] since it is the user's file, rewritten at its name: it stays partly written",
                path.c_str());
    } else if (!opened) {
        FCL_LOG(0, "Will not unlink [%s] since its file was never opened at that name", path.c_str());
    } else if (job._removeFileOnError) {
        removeOnError(path);
    }
    if (!hostOwned) {
        release(job, job._ro);
    }
}

void fclstream::releaseItemOnDiskFull(FclRestore& job) {
    if (!job._removeFileOnError || job._ro == nullptr) {
        return;
    }
    std::string path = job._ro->getTranslatedPathname();
    // An item whose open failed for the full disk never opened its name, which may be a user's file; one written
    // under no name leaves nothing there.
    const bool opened = holdsItsName(*job._ro);
    job._ro->closeObject();
    if (job.HLRO == job._ro) {
        // The item's first name and its later names get their lines here: the job ends before the item's end.
        job.HLRO = nullptr;
        job.HandleRestoreFileUpdate(path.c_str(), static_cast<int>(fclitem::kDiskFull), nullptr, "");
        settleLinkedNames(job, fclitem::kDiskFull, std::string());
    }
    release(job, job._ro);
    if (opened) {
        removeOnError(path);
    }
}

void fclstream::closeItemAtJobEnd(FclRestore& job) {
    if (job.HLRO != nullptr && job.HLRO != job._ro) {
        closeAsCut(*job.HLRO);
        release(job, job.HLRO);
    }
    job.HLRO = nullptr;
    if (job._ro != nullptr) {
        std::string path = job._ro->getTranslatedPathname();
        const bool heldItsName = holdsItsName(*job._ro);
        closeAsCut(*job._ro);
        release(job, job._ro);
        if (job._removeFileOnError && heldItsName) {
            FCL_LOG(0, "removing file [%s] on error", path.c_str());
            unlink_utf(path.c_str());
        }
    }
}
