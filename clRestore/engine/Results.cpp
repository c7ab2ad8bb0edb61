// The job's results: the store opened with its begin line, one line per item with its result status, the counters of
// each outcome, and the end line at the restore end. Database jobs and distributed restores write a plain raw file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/objects/FsRestoreObject.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/CurrentThreadId.h"
#include "clRestore/support/FXLockableResource.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "clRestore/support/ItemErrorIds.h"
#include "clRestore/support/PathText.h"
#include "platform/events/EvEvent.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/mounts/FileShareAutoMountManager.h"
#include "platform/restorefiles/ExtentNameConverter.h"
#include "platform/results/ResultsText.h"
#include "platform/results/StoreResults.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/threads/WzThread.h"

namespace {

// An item whose status is this gets a line with no bracketed reason; any other status adds one.
constexpr int kStatusSucceeded = 5;
// The catalogue text that leads every bracketed reason.
constexpr int kItemNotRestoredText = 0x17000070;
// With either code, HandleRestoreFileUpdate returns after setting the current sizes, before it
// counts the item or writes a line.
constexpr int kSkippedSilently = 99999;
constexpr int kSkippedSilently2 = 99998;
// The code given to an item that was restored but lost its ACLs or extended attributes; it
// replaces 0 for the log and the line.
constexpr int kRestoredWithWarnings = static_cast<int>(fclitem::kRestoredWithWarnings);

// Selects which statistics counter an item goes to.
enum class Outcome { Succeeded, Skipped, Failed };

// One row of the status table: an item identifier, its result status, its outcome and the identifier whose text
// goes into the line.
struct StatusRow {
    int id;
    int status;
    Outcome outcome;
    // Rows may share a text: 0x1700004c reports with 0x1700003e's text, and 0x1700005f with
    // 0x17000060's.
    int text;
};

const StatusRow kStatusTable[] = {
    {0x1700003e, 3, Outcome::Failed, 0x1700003e},     {0x1700004c, 3, Outcome::Failed, 0x1700003e},
    {0x17000040, 4, Outcome::Skipped, 0x17000040},    {0x1700005b, 7, Outcome::Skipped, 0x1700005b},
    {0x1700005c, 8, Outcome::Skipped, 0x1700005c},    {0x1700005e, 10, Outcome::Failed, 0x1700005e},
    {0x1700005f, 12, Outcome::Failed, 0x17000060},    {0x17000060, 12, Outcome::Failed, 0x17000060},
    {0x17000065, 4, Outcome::Skipped, 0x17000065},    {0x17000071, 14, Outcome::Succeeded, 0x17000071},
    {0x17000072, 3, Outcome::Failed, 0x17000072},     {0x17000076, 17, Outcome::Succeeded, 0x17000076},
    {0x17000077, 15, Outcome::Succeeded, 0x17000077}, {0x1700008a, 3, Outcome::Failed, 0x1700008a},
    {0x1700008b, 3, Outcome::Failed, 0x1700008b},     {0x1700008c, 4, Outcome::Skipped, 0x1700008c},
    {0x17000094, 4, Outcome::Skipped, 0x17000094},    {0x170000a7, 4, Outcome::Skipped, 0x170000a7},
    {0x170000ad, 4, Outcome::Skipped, 0x170000ad},    {0x170000b1, 4, Outcome::Skipped, 0x170000b1},
};

// Any identifier the table does not name is a failure.
const StatusRow kOtherFailure = {0, 3, Outcome::Failed, 0x1700003e};

// A linear scan. For example, 0x1700005f gives status 12 and outcome Failed. Any code not in the
// table, 0 included, gets status 3, Failed, with 0x1700003e's text.
const StatusRow& statusRowOf(int errCode) {
    for (const StatusRow& row : kStatusTable) {
        if (row.id == errCode) {
            return row;
        }
    }
    return kOtherFailure;
}

bool isEZUnixAppType(unsigned long appType) {
    return isUnixFileSystemAppType(appType);
}

// The buffer is zeroed and evPrintf is limited to 1024 bytes, so the text always ends with a NUL.
// Without an event the text is "".
std::string catalogueText(EvEvent* event, int id) {
    char text[1025] = {};
    if (event != nullptr) {
        event->evPrintf(text, 1024, id);
    }
    return text;
}

// The format takes the process id as its only %d. The line is cut at 63 characters.
std::string pidLine(const char* format) {
    char line[64];
    snprintf(line, sizeof line, format, static_cast<int>(getpid()));
    return line;
}

}  // namespace

std::string restoreOutTranslate(const char* path) {
    return wzresults::oneLine(path);
}

// Database jobs and distributed restores write to a raw file; other jobs write through the results
// store. Both paths write a begin line.
void FclRestore::openResultsFile() {
    const bool database = fclapps::isDatabaseAppType(getAppType());
    if (database || isDistributedRestore()) {
        std::string path;
        if (_results != nullptr && _results->openRaw(StoreResults::kRestoreResults, path) == 0) {
            // Beneath the results directory the host holds, through the door: never a FIFO, a link or another name.
            wzfiles::UniqueFd fd(wzplatform::openFile(path, O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE));
            // fdopen takes ownership of the descriptor only when it succeeds, hence the release.
            // On failure, UniqueFd closes the descriptor.
            _rawResultsFile = fd.valid() ? fdopen(fd.get(), "w+") : nullptr;
            if (_rawResultsFile != nullptr) {
                fd.release();
            }
        }
        // With `_results` deleted and null, the item lines, flushes and end line that follow all
        // skip their writes.
        if (_rawResultsFile == nullptr) {
            FCL_ERROR("Could not open file for restore results");
            delete _results;
            _results = nullptr;
        } else {
            // Raw mode sends item and end lines to `_rawResultsFile` and makes flushItemReports do
            // nothing.
            _rawResultsMode = 1;
            FCL_LOG(3, "Setting rawMode to True");
            const std::string begin =
                pidLine(database ? "BeginIndexedRestore pid:%d" : "BeginDistributedRestore pid:%d");
            fprintf(_rawResultsFile, "%s\n", begin.c_str());
            fflush(_rawResultsFile);
        }
    } else if (_results != nullptr) {
        if (_results->openFile(StoreResults::kRestoreResults, true, false) != 0) {
            FCL_ERROR("Could not open file for restore results");
            delete _results;
            _results = nullptr;
        } else if (_results->putLine(pidLine("BeginIndexedRestore pid:%d").c_str(), true) != 0) {
            FCL_ERROR("Failed to save the restore result");
        }
    }

    const unsigned long long options = _setParams != nullptr ? _setParams->options : 0;
    // The marker is made only for a sync restore without an index cache, and only if the store
    // survived above. A directory of "/tmp/r" gives "/tmp/r/syncrestore".
    if ((options & FSR_OPT_INDEX_CACHE) == 0 && _fclRestoreUnix->IsSyncRestore() && _results != nullptr) {
        std::string marker = _results->getDirectory();
        if (!marker.empty() && marker.back() != '/') {
            marker += '/';
        }
        marker += "syncrestore";
        // The old marker is removed so that the new one is freshly created. An unlink with no file
        // to remove is ignored.
        unlink_utf(marker.c_str());
        FILE* file = fopen_utf(marker.c_str(), "w");
        if (file == nullptr) {
            FCL_ERROR("Failed to create file '%s' to indicate SYNC_RESTORE", marker.c_str());
        } else {
            fclose(file);
        }
    }
}

void FclRestore::HandleRestoreFileUpdate(const char* path, int errCode, FsRestoreObject* object,
                                         const std::string& suffix) {
    HandleRestoreFileUpdate(path, errCode, std::string(), object, suffix);
}

void FclRestore::UpdateStatistics(const char* path, int errCode, unsigned long long size, unsigned long long compSize,
                                  FsRestoreObject* object) {
    // HandleRestoreFileUpdate takes this same lock again on this thread, so the lock must be one
    // its holder can take again.
    auto_lock lock(&_fclRestoreUnix->_resultsLock, true);
    _givenItemSizes.given = true;
    _givenItemSizes.size = size;
    _givenItemSizes.compSize = compSize;
    HandleRestoreFileUpdate(path, errCode, object, "");
    // The inner call consumes the sizes only when it gets that far; a distributed timestamp
    // restore returns first, so the sizes are cleared here.
    _givenItemSizes.given = false;
}

void FclRestore::HandleRestoreFileUpdate(const char* path, int errCode, const std::string& reason,
                                         FsRestoreObject* object, const std::string& suffix) {
    // In this mode nothing is counted or written, and the given sizes are left for
    // UpdateStatistics to clear.
    if (IsDistributedTimestampRestore()) {
        return;
    }
    auto_lock lock(&_fclRestoreUnix->_resultsLock, true);
    // An item settled on the processing thread gets sizes of 0 unless sizes were given, and its
    // counters are passed those sizes explicitly.
    const bool onProcessingThread =
        _prThread != nullptr && static_cast<unsigned int>(_prThread->getThreadID()) == GetCurrentThreadId();

    // The item's sizes: those handed over with it, else the reader's file in progress. An item settled on the
    // message thread has none of the reader's bytes.
    unsigned long long size = onProcessingThread ? 0 : _currFileSize;
    unsigned long long compSize = onProcessingThread ? 0 : _currFileCompSize;
    if (_givenItemSizes.given) {
        size = _givenItemSizes.size;
        compSize = _givenItemSizes.compSize;
        _givenItemSizes.given = false;
    }
    if (_statistics != nullptr && !onProcessingThread) {
        // The current-file sizes are set only off the processing thread, and even for a silently
        // skipped item.
        _statistics->setCurrFileSizes(size, compSize);
    }

    // The item's suffix: the caller's, else a space and the item's type when it has one. Its two parts stay apart:
    // the results store takes the line in pieces.
    const bool typed = suffix.empty() && !onProcessingThread && isEZUnixAppType(getAppType()) && object != nullptr;
    // The type comes from the object only when the caller gave no suffix; the line then reads the
    // name, a space, and the type.
    const std::string itemType = typed ? object->GetRestoredItemType() : std::string();
    const std::string_view suffixHead = typed ? std::string_view(" ") : std::string_view(suffix);
    const std::string_view suffixTail = itemType;

    // The name as given, unless the share auto-mount names its source instead.
    const char* name = path != nullptr ? path : "";
    std::string untranslated;
    if (ShouldAutoMountAnyShare()) {
        FileShareAutoMountManager* manager = GetAutoMountManager();
        if (manager == nullptr) {
            FCL_ERROR("ERROR: Failed to get AutoMountManager, restore.out filenames may not be correct");
        } else {
            std::string source;
            if (!manager->unTranslatePath(source, name).IsError()) {
                FCL_LOG(7, "unTranslated [%s] to [%s]", name, source.c_str());
                // `untranslated` owns the storage that `name` now points to, and it lives until
                // the method ends.
                untranslated = std::move(source);
                name = untranslated.c_str();
            } else {
                FCL_LOG(7, "could not untranslate [%s], so must already be untranslated", source.c_str());
            }
        }
    }

    if (errCode == kSkippedSilently || errCode == kSkippedSilently2) {
        return;
    }
    const FsRestoreUnixObject* unixObject = asUnixObject(object);
    // An item restored without its ACLs or extended attributes (a destination that cannot hold them) is restored
    // with a warning, recorded under the id of that status, and its line says what it lost.
    const bool lostAcls = unixObject != nullptr && unixObject->lost(FsRestoreStatistics::Loss::AclsOrXattrs);
    int status = kStatusSucceeded;
    int textId = 0;
    bool restored = false;
    if (errCode == 0) {
        // A stub restored as a stub in a job that restores stub data is not this job's result.
        if (_factory != nullptr && _factory->getRestoreDataNotStubOption() && !g_bStubWithNoData &&
            (suffixHead.find("STUB") != std::string_view::npos || suffixTail.find("STUB") != std::string_view::npos)) {
            return;
        }
        if (_statistics != nullptr) {
            // On the processing thread the statistics have no current sizes, so the sizes are
            // passed in.
            onProcessingThread ? _statistics->fileSucceeded(size, compSize) : _statistics->fileSucceeded();
        }
        restored = true;
        CreateSkipPreventOverwriteOnRestartFile();
        if (lostAcls) {
            // The item has already been counted as succeeded. Only the code, status and text of
            // its line change.
            errCode = kRestoredWithWarnings;
            status = statusRowOf(errCode).status;
            textId = statusRowOf(errCode).text;
        }
    } else {
        // For a nonzero code, the table row decides the line's status, its text, and which counter
        // is raised.
        const StatusRow& row = statusRowOf(errCode);
        status = row.status;
        textId = row.text;
        restored = row.outcome == Outcome::Succeeded;
        if (_statistics != nullptr) {
            switch (row.outcome) {
                case Outcome::Succeeded:
                    onProcessingThread ? _statistics->fileSucceeded(size, compSize) : _statistics->fileSucceeded();
                    break;
                case Outcome::Skipped:
                    onProcessingThread ? _statistics->fileSkipped(size) : _statistics->fileSkipped();
                    break;
                case Outcome::Failed:
                    onProcessingThread ? _statistics->fileFailed(size) : _statistics->fileFailed();
                    break;
            }
        }
        // These flags are only set here, never cleared.
        if (errCode == 0x1700005f || errCode == 0x17000060) {
            _itemFailureCausePending = true;
        } else if (errCode == 0x17000072) {
            _stubsNotRestored = true;
        }
    }
    // Losses are booked only for items that count as restored: code 0, or a row whose outcome is
    // Succeeded.
    if (restored && unixObject != nullptr && _statistics != nullptr) {
        unixObject->bookLosses(*_statistics);
    }

    FCL_LOG(3, "Restore %s(%s), ToBeCounted=%d, StubWithNoData=%d, ErrCode=%d, reason='%s', restorestatus=%d", name,
            std::string(suffixHead).append(suffixTail).c_str(), 1, g_bStubWithNoData ? 1 : 0, errCode,
            reason.empty() ? "N/A" : reason.c_str(), status);

    // The line: the name, the suffix, a space and, unless the item succeeded, why.
    std::string why;
    // The reason is chosen in this order: the proxy's reason, the object's own text, the ACL-loss
    // text for a warning with a loss, and otherwise the row's catalogue text. For example,
    // 0x1700004c gives " [ lead  text of 0x1700003e  ] ".
    if (status != kStatusSucceeded) {
        const bool proxyText = _useProxyItemMessages && _proxyRestore != nullptr && !reason.empty();
        const char* ownText = unixObject != nullptr ? unixObject->_resultText : nullptr;
        why = " [ " + catalogueText(_event, kItemNotRestoredText) + "  " +
              (proxyText            ? reason
               : ownText != nullptr ? std::string(ownText)
               : errCode == kRestoredWithWarnings && lostAcls
                   ? wzresults::aclLossText(unixObject->lossError(FsRestoreStatistics::Loss::AclsOrXattrs))
                   : catalogueText(_event, textId)) +
              "  ] ";
    }
    // The views point into `name`, the suffix, `itemType` and `why`, which all live until the
    // method returns.
    const std::initializer_list<std::string_view> line = {name, suffixHead, suffixTail, " ", why};
    // Every piece of the line, not only the name, keeps the item on one line: the store spells out what would break
    // it as it takes the line, the raw file gets it spelled out here.
    if (_factory != nullptr && (_factory->getOptions() & FSR_OPT_REPORT_PROGRESS) != 0) {
        if (_results != nullptr) {
            if (IsSkipAddtoRestoreStatus()) {
                FCL_LOG(7, "Skip adding restore status to restore.out for the item [%s]", name);
            } else if (_rawResultsMode == 0) {
                if (_results->setRestoreStatusOnObject(line, status) != 0) {
                    FCL_LOG(0, "Failed to save the restore result");
                }
            } else if (_rawResultsFile != nullptr) {
                std::string text;
                wzresults::appendOneLine(text, line);
                // A raw line is the one-line text, a space, and the status, and it is flushed at
                // once, which leaves flushItemReports nothing to do in raw mode.
                fprintf(_rawResultsFile, "%s %d\n", text.c_str(), status);
                fflush(_rawResultsFile);
            }
        }
        if (_statistics != nullptr && _statistics->timeToUpdateByTime()) {
            // The progress report goes out while the results lock is still held.
            updateRestoreProgress(0);
        }
    }
    // The skip flag is cleared on every call that gets this far, so it covers just one item.
    if (IsSkipAddtoRestoreStatus()) {
        SetSkipAddtoRestoreStatus(false);
    }
}

void FclRestore::flushItemReports(bool staleOnly) {
    // The store is made before the reader starts and goes only with the job, after the reader ended.
    if (_results != nullptr && _rawResultsMode == 0) {
        // With staleOnly set, only stale reports go out; otherwise every pending report does.
        const int rc = staleOnly ? _results->flushIfStale() : _results->flushPending();
        if (rc != 0) {
            FCL_LOG(0, "Failed to save the restore result");
        }
    }
}

void FclRestore::endResults() {
    auto_lock lock(&_fclRestoreUnix->_resultsLock, true);
    if (_results == nullptr) {
        return;
    }
    // The store path writes an end line and closes the store; each failure is only logged.
    if (_rawResultsMode == 0) {
        if (_results->putLine(pidLine("EndIndexedRestore pid:%d").c_str(), false) != 0) {
            FCL_LOG(0, "Failed to save the restore result");
        }
        if (_results->closeFile() != 0) {
            FCL_LOG(0, "Failed to save the restore result");
        }
        return;
    }
    if (_rawResultsFile != nullptr) {
        // A database job's raw file ends with the MediaGrpId form, and a distributed restore's
        // ends with its own form.
        const char* format =
            isDistributedRestore() ? "EndDistributedRestore pid:%d" : "EndRestoreByJob pid:%d MediaGrpId";
        fprintf(_rawResultsFile, "%s\n", pidLine(format).c_str());
        fclose(_rawResultsFile);
        // Cleared so that a second call writes nothing.
        _rawResultsFile = nullptr;
    }
}

void FclRestore::HandleRestoreFileUpdateForExtentBasedRestore(const char* path, int& errCode, const std::string&,
                                                              FsRestoreObject*, const std::string&,
                                                              CXFileHeader* header, bool& skipUpdate) {
    // Starts as true: every early return skips the caller's update unless a branch sets it back to
    // false.
    skipUpdate = true;
    if (header == nullptr) {
        return;
    }
    FclRestoreUNIX& unix = *_fclRestoreUnix;
    const std::string key = unix.getEBLongRealPath();
    // A container header leads to an update only when it carries an error, which goes to the
    // container's handler first.
    if ((header->h_flags2 & CXHDR_F2_CONTAINER) != 0) {
        if (errCode != 0) {
            if (!unix.HandleRestoreContainerUpdate(key, errCode)) {
                FCL_ERROR("ExtentRestore: Failed to handle extent restore update for container file=%s", key.c_str());
            }
            skipUpdate = false;
        }
        return;
    }
    if ((header->h_flags2 & CXHDR_F2_EXTENT) == 0) {
        return;
    }
    // An extent's item is not counted as a file unless it fails or is the container's last extent.
    m_bIsFileCountable = false;
    unsigned long long processed = 0;
    bool anyFailed = false;
    if (!unix.GetProcessedExtentsForExtentPath(key, processed, anyFailed)) {
        return;
    }
    if (!unix.HandleRestoreExtentUpdate(key, errCode)) {
        FCL_ERROR("ExtentRestore: Failed to handle Extent item restore update, item=%s", path != nullptr ? path : "");
        skipUpdate = false;
    }
    // A successful extent that is not the container's last is not reported on its own.
    if (errCode == 0 && !unix.IsContainerFileLastExtent()) {
        return;
    }
    m_bIsFileCountable = true;
    unsigned long long containerSize = 0;
    if (!unix.GetContainerFileSizeForExtentPath(key, containerSize)) {
        FCL_ERROR("ExtentRestore: Failed to fetch container fileSize for extent=%s", key.c_str());
    }
    // The container's size becomes the current file's size. If extents are missing, the code
    // becomes a failure, which the caller sees through `errCode`.
    if (errCode == 0) {
        std::string container;
        unsigned long long extentNumber = 0;
        ExtentNameConverter().GetFileNameAndExtentNumber(key, container, extentNumber);
        fclpath::trimTrailingSlashes(container);
        if (_statistics != nullptr) {
            _statistics->setCurrFileSize(containerSize);
        }
        unix.UpdateTotalProcExtents(processed);
        if (!unix.AreAllExtentsRestoredForContainerFile(container)) {
            FCL_ERROR("ExtentRestore: Error: All the extents were not restored for container file=(%s)",
                      path != nullptr ? path : "");
            errCode = 0x1700003e;
        }
    } else if (anyFailed) {
        unix.UpdateTotalProcExtents(1);
        skipUpdate = true;
        return;
    } else {
        // A failed extent where `anyFailed` is not set adds the processed count, and its update
        // goes ahead.
        unix.UpdateTotalProcExtents(processed);
    }
    skipUpdate = false;
}
