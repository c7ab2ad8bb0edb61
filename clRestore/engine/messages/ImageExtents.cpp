// Image-level restores, second half: the queued pieces are restored extent by extent into a staging file and copied
// from there into their files; a file that fails is recorded once and passed over by everything after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/messages/ImageEntries.h"
#include "clRestore/engine/messages/ImageRecords.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/objects/MediaRefusal.h"
#include "clRestore/objects/StaticUtils.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/FXLockableResource.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/events/EvEvent.h"
#include "platform/files/CQiDirectory.h"
#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/ItemFileOpen.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/restorefiles/ExtentNameConverter.h"
#include "platform/results/StoreResults.h"
#include "platform/settings/WZPlatformAgents.h"
#include "platform/support/KillPoint.h"
#include "protocol/ApplicationTypes.h"

namespace {

constexpr size_t kCopyBuffer = 32768;
constexpr int kDiskFull = 0x17000046;
constexpr int kExtentFailed = 0x1700003e;
constexpr int kFailedStatus = 3;
constexpr unsigned long long kMissingDataExtent = 101;

std::string stagingDirectory(FclRestore& job) {
    return std::string(job._jobResultsDir != nullptr ? job._jobResultsDir : "") + "/" +
           std::to_string(static_cast<unsigned long long>(job.getJobID()));
}

// The staging file of an extent is named by its extent number: "Extent<n>", or, where that name cannot be used, the
// converter's name for n ("" when it is the same).
std::string stagingName(unsigned long long extent) {
    return "Extent" + std::to_string(extent);
}

std::string convertedStagingName(unsigned long long extent) {
    std::string name;
    ExtentNameConverter().GetFilePath(extent, name);
    return name != stagingName(extent) ? name : std::string();
}

int heldStaging(FclRestore& job) {
    return image::stagingDirectory(job, stagingDirectory(job));
}

void removeStaging(FclRestore& job, unsigned long long extent) {
    const int directory = heldStaging(job);
    if (directory < 0) {
        // No staging directory: no staging file either.
        return;
    }
    const std::string other = convertedStagingName(extent);
    if (wzfiles::removeBeneath(directory, stagingName(extent).c_str()) != 0 && !other.empty()) {
        wzfiles::removeBeneath(directory, other.c_str());
    }
}

// Beneath the staging directory held, through the door: never through a link, and a FIFO or device put at the name is
// refused, never waited on. O_NONBLOCK does nothing to a regular file's reads; asked for, the door need not take it
// off again.
int openStaging(FclRestore& job, unsigned long long extent, std::string& path) {
    path = stagingDirectory(job) + "/" + stagingName(extent);
    const int directory = heldStaging(job);
    if (directory < 0) {
        return -1;
    }
    int fd = wzfiles::openBeneath(directory, stagingName(extent).c_str(), O_RDONLY | O_NONBLOCK);
    const std::string other = convertedStagingName(extent);
    if (fd < 0 && !other.empty()) {
        path = stagingDirectory(job) + "/" + other;
        fd = wzfiles::openBeneath(directory, other.c_str(), O_RDONLY | O_NONBLOCK);
    }
    return fd;
}

// The staging file of the extent restored last in a batch: removed when the next extent is restored and on every way
// out of the batch, whatever the peer sent, so that none outlives its batch.
class StagedExtent {
public:
    explicit StagedExtent(FclRestore& job) : job_(job) {}
    ~StagedExtent() { drop(); }
    StagedExtent(const StagedExtent&) = delete;
    StagedExtent& operator=(const StagedExtent&) = delete;
    // Extent `extent` is about to be staged: the one before goes.
    void stage(unsigned long long extent) {
        drop();
        staged_ = true;
        extent_ = extent;
    }
    void drop() {
        if (staged_) {
            removeStaging(job_, extent_);
            staged_ = false;
        }
    }

private:
    FclRestore& job_;
    bool staged_ = false;
    unsigned long long extent_ = 0;
};

bool archiveIdIsZero(const FSRArchiveId& id) {
    return id.reserved0 == 0 && id.reserved1 == 0 && id.archiveFileId == 0;
}

bool sameExtent(const FSRImgAfileOffsets& a, const FSRImgAfileOffsets& b) {
    return a.archiveId.reserved0 == b.archiveId.reserved0 && a.archiveId.reserved1 == b.archiveId.reserved1 &&
           a.archiveId.archiveFileId == b.archiveId.archiveFileId && a.ExtentNumber == b.ExtentNumber;
}

// Reads exactly `length` bytes: false (errno set, EIO for an early end) when the staging file has fewer.
bool readWhole(int fd, char* buffer, size_t length) {
    const ssize_t got = wzfiles::readFully(fd, buffer, length);
    if (got >= 0 && static_cast<size_t>(got) != length) {
        errno = EIO;
    }
    return got >= 0 && static_cast<size_t>(got) == length;
}

bool writeWhole(int fd, const char* buffer, size_t length) {
    return wzfiles::writeFully(fd, buffer, length) == length;
}

// Fails the file of a piece that does not fit what its earlier pieces covered: it would be restored with bytes
// missing or written twice.
void notWhole(FclRestore& job, FSRImgAfileOffsets& piece, const std::string& why) {
    FCL_ERROR("[%s] FRN=%llu is not restored: %s", image::itemPath(job, piece.name).c_str(),
              static_cast<unsigned long long>(piece.FRN), why.c_str());
    job.HandleFailure(0, piece.name, piece.FRN, piece.StreamLength);
}

}  // namespace

bool AfileOffsetCompare(FSRImgAfileOffsets* a, FSRImgAfileOffsets* b) {
    if (a->archiveId.archiveFileId != b->archiveId.archiveFileId) {
        return a->archiveId.archiveFileId < b->archiveId.archiveFileId;
    }
    if (a->offsetInAfileId != b->offsetInAfileId) {
        return a->offsetInAfileId < b->offsetInAfileId;
    }
    return a->offsetinFileExtent < b->offsetinFileExtent;
}

void FclRestore::releaseImagePieces() {
    for (FSRImgAfileOffsets* piece : _imgAfileOffsets) {
        image::releasePiece(piece);
    }
    _imgAfileOffsets.clear();
}

void FclRestore::HandleFailure(int err, char* name, unsigned long long frn, unsigned long long size) {
    const char* shown = name != nullptr ? name : "";
    if (err == ENOSPC) {
        // A full disk ends the job as every fatal error does; the file still gets its one failed result.
        const char* machine = _initData != nullptr && _initData->destMachine != nullptr ? _initData->destMachine : "";
        char reason[1024];
        snprintf(reason, sizeof reason,
                 "Restore: Not enough space available for the restore to continue path. Restore to path [%s] cannot "
                 "be done. Please check available disk space on machine [%s].",
                 shown, machine);
        setFailureReason(reason);
        if (_rstJobClientReady != 0 && _rstJobClient != nullptr) {
            *_rstJobClient << shown << machine;
            _rstJobClient->setPendingCause(kDiskFull);
        }
        terminateOnFatalError();
        if (_event != nullptr) {
            *_event << shown << machine;
            _event->CriticalEvent(kDiskFull, 0, 0);
        }
    }
    if (!_failedFRNs.insert(frn).second) {
        return;
    }
    // What the job wrote of the file stays at its name, failed: it must not look newer than the backup's.
    image::dateFailedFile(*this, frn, image::itemPath(*this, shown));
    auto_lock lock(_fclRestoreUnix != nullptr ? &_fclRestoreUnix->_resultsLock : nullptr, true);
    const std::string line = restoreOutTranslate(shown);
    if (_results != nullptr && _rawResultsMode == 0) {
        if (_results->setRestoreStatusOnObject(line.c_str(), kFailedStatus, false) != 0) {
            FCL_LOG(0, "Failed to save the restore result");
        }
    } else if (_rawResultsMode != 0 && _rawResultsFile != nullptr) {
        fprintf(_rawResultsFile, "%s\n", (line + "  FAILED").c_str());
        fflush(_rawResultsFile);
    }
    if (_factory != nullptr && (_factory->getOptions() & FSR_OPT_REPORT_PROGRESS) != 0 && _statistics != nullptr) {
        _statistics->setCurrFileSize(size);
        _statistics->fileFailed(size);
        if (_statistics->timeToUpdateByTime()) {
            updateRestoreProgress(0);
        }
    }
}

bool FclRestore::ProcessFailureToRestoreExtentFile(unsigned long archiveFile, unsigned long long offsetInAfileId,
                                                   unsigned long long extentNumber) {
    FCL_LOG(0,
            "Adding to failure list files that were part of the extent number [%lld] whose restore Failed to save the "
            "restore result",
            static_cast<long long>(extentNumber));
    for (FSRImgAfileOffsets* piece : _imgAfileOffsets) {
        if (piece->archiveId.archiveFileId == archiveFile && piece->offsetInAfileId == offsetInAfileId &&
            piece->ExtentNumber == extentNumber) {
            HandleFailure(0, piece->name, piece->FRN, piece->StreamLength);
        }
    }
    return true;
}

bool FclRestore::OnMsgProcessImgAfileOffsetsArray() {
    std::stable_sort(_imgAfileOffsets.begin(), _imgAfileOffsets.end(), AfileOffsetCompare);
    const std::string staging = stagingDirectory(*this);
    image::guardMedia(*this);
    bool result = true;
    struct Release {
        FclRestore& job;
        ~Release() { job.releaseImagePieces(); }
    } release{*this};
    // The staging directory is held anew in each batch: the image restore's end removes it.
    image::releaseStagingDirectory(*this);
    StagedExtent staged(*this);

    if (_jobResultsDir == nullptr || _jobResultsDir[0] == '\0' || _initData == nullptr) {
        FCL_LOG(0, "WZRestoreFiles::init() failed!");
        for (FSRImgAfileOffsets* piece : _imgAfileOffsets) {
            HandleFailure(0, piece->name, piece->FRN, piece->StreamLength);
        }
        return false;
    }
    struct stat stagingEntry {};
    const bool stagingStands = lstat_utf(staging.c_str(), &stagingEntry) == 0;
    if (fclobjects::refusedForMedia(staging, stagingStands ? &stagingEntry : nullptr, true)) {
        // The job's own files would be written into the backup it reads: the job fails, its files with it.
        const std::string reason = "Restore: The staging directory [" + staging +
                                   "] of the image-level restore lies at or in the media directory the job reads.";
        setFailureReason(reason.c_str());
        terminateOnFatalError();
        for (FSRImgAfileOffsets* piece : _imgAfileOffsets) {
            HandleFailure(EPERM, piece->name, piece->FRN, piece->StreamLength);
        }
        return false;
    }
    if (!_restoreFilesReady) {
        _restoreFiles.setOptions(0x1000);
        std::string host = !_clientNameFromHost.empty() ? _clientNameFromHost : WZPI_Focus::getFocusClientName(true);
        host = host.substr(0, 999);
        if (_restoreFiles.init(host.c_str(), host.c_str(), _initData->subclientName, 1, 0,
                               static_cast<long long>(_initData->jobId), _initData->appNumber,
                               fclapps::kImageExtentJobAppType, _initData->zendrelNumber, _initData->copyPrecedence, "",
                               "") == 1) {
            _restoreFilesReady = true;
        } else {
            FCL_LOG(0, "WZRestoreFiles::init() failed!");
            return false;
        }
    }
    const char* sources[] = {staging.c_str()};
    const char* destinations[] = {"/"};
    int flags[] = {1};
    if (_restoreFiles.setRestoreParameters(sources, 1, destinations, flags, 1, 0x100c) != 1) {
        FCL_LOG(0, "WZRestoreFiles::setRestoreParameters() failed");
        return false;
    }

    const FSRImgAfileOffsets* lastExtent = nullptr;
    bool lastExtentFailed = false;
    for (size_t i = 0; i < _imgAfileOffsets.size(); ++i) {
        if (image::jobKilled(*this)) {
            return false;
        }
        FSRImgAfileOffsets& piece = *_imgAfileOffsets[i];
        const bool data = piece.StreamType == 1;
        if (data && archiveIdIsZero(piece.archiveId)) {
            if (_failedFRNs.count(piece.FRN) != 0) {
                continue;
            }
            std::string why;
            if (piece.ExtentNumber == kMissingDataExtent) {
                FCL_LOG(0, "[%s] Error - missing relevant MFT data or backup for file.", piece.name);
                HandleFailure(0, piece.name, piece.FRN, piece.StreamLength);
            } else if (!image::coverPiece(*this, piece.FRN, piece.OffsetInFile, piece.dataSizeToRestore,
                                          piece.StreamLength, why)) {
                // A hole has nothing to copy; its bytes count as the file's all the same.
                notWhole(*this, piece, why);
            }
            continue;
        }
        if (data && piece.nodenum != piece.ExtentNumber) {
            // The extent restore names its staging file by the node number, the copy-out reads it by the extent
            // number: numbers that disagree would leave one staging file unread and read another.
            if (_failedFRNs.count(piece.FRN) == 0) {
                FCL_ERROR(
                    "[%s] FRN=%llu is not restored: a piece of it gives the extent number %llu and the node "
                    "number %llu, which must be one",
                    image::itemPath(*this, piece.name).c_str(), static_cast<unsigned long long>(piece.FRN),
                    static_cast<unsigned long long>(piece.ExtentNumber),
                    static_cast<unsigned long long>(piece.nodenum));
                HandleFailure(0, piece.name, piece.FRN, piece.StreamLength);
            }
            continue;
        }
        if (data && (lastExtent == nullptr || !sameExtent(piece, *lastExtent))) {
            staged.stage(piece.ExtentNumber);
            if (_logImageStreams) {
                FCL_LOG(0, "Frn=%llu extentnum=%llu Archivefileoffset=%llu nodenum=%luver=0x%lx",
                        static_cast<unsigned long long>(piece.FRN), static_cast<unsigned long long>(piece.ExtentNumber),
                        static_cast<unsigned long long>(piece.offsetInAfileId),
                        static_cast<unsigned long>(piece.nodenum), static_cast<unsigned long>(piece.ver));
            }
            ArchiveFileId_t archive;
            archive.words[0] = static_cast<uint32_t>(piece.archiveId.reserved0);
            archive.words[1] = static_cast<uint32_t>(piece.archiveId.reserved1);
            archive.words[2] = static_cast<uint32_t>(piece.archiveId.archiveFileId);
            if (_restoreFiles.restoreFile(archive, piece.offsetInAfileId, piece.nodenum,
                                          static_cast<unsigned long>(piece.ver), nullptr, nullptr, 0) != 1) {
                FCL_LOG(0, "WZRestoreFiles::restoreFile() failed");
                ProcessFailureToRestoreExtentFile(static_cast<unsigned long>(piece.archiveId.archiveFileId),
                                                  piece.offsetInAfileId, piece.ExtentNumber);
                return false;
            }
            if (_logImageStreams) {
                FCL_LOG(0, "WZRestoreFiles::restoreFile() succeeded ");
            }
            lastExtent = &piece;
            const int status = _restoreFiles.WaitForStatusOfExtentFile();
            lastExtentFailed = status == kExtentFailed || status == kDiskFull;
            if (lastExtentFailed) {
                FCL_LOG(0, "WZRestoreFiles::WaitForStatusOfExtentFile() indicates status failed");
                ProcessFailureToRestoreExtentFile(static_cast<unsigned long>(piece.archiveId.archiveFileId),
                                                  piece.offsetInAfileId, piece.ExtentNumber);
                result = false;
            }
            if (status == kDiskFull) {
                HandleFailure(ENOSPC, piece.name, piece.FRN, piece.StreamLength);
                break;
            }
        } else if (data) {
            if (_logImageStreams) {
                FCL_LOG(0, "File pointing to the same extent.skipping to restore");
            }
        }
        // The pieces of a failed extent stay where they are: their files keep what they had. A file that failed is
        // passed over from then on: a later piece makes nothing of it again.
        if ((data && lastExtentFailed) || _failedFRNs.count(piece.FRN) != 0) {
            continue;
        }
        const image::AttributeRecord attributes(piece.attributes, piece.attrLength);
        if (!data && _logImageStreams) {
            FCL_LOG(0, " ProcessRestoredExtentFile for non regularfile Frn=%llu",
                    static_cast<unsigned long long>(piece.FRN));
        }
        if (!ProcessRestoredExtentFile(static_cast<unsigned long>(piece.archiveId.archiveFileId), piece.offsetInAfileId,
                                       piece.ExtentNumber, attributes.usable() ? attributes.frn() : piece.FRN,
                                       static_cast<int>(i))) {
            result = false;
            FCL_LOG(0,
                    data ? "ProcessRestoredExtentFile for regular file FRN=%llu failed"
                         : "ProcessRestoredExtentFile for non data file FRN=%llu failed",
                    static_cast<unsigned long long>(piece.FRN));
        }
    }
    return result;
}

namespace {

// Clears the way for an item's first entry: whatever stands at its name (the age test or the job's choice to
// overwrite decided the item is restored there) is removed, never written through; a directory stays, and the item
// fails. 0, or -1 with errno.
int clearItemName(const std::string& path) {
    struct stat st {};
    if (lstat_utf(path.c_str(), &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return unlink_utf(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

enum class NameCleared {
    kFree,     // nothing stands at the name now, as far as the job can tell
    kKept,     // a file written since the restore began stands there: kept, the cause logged
    kRefused,  // a directory stands there: errno EISDIR
};

// What stands at a file's name (`entry`) before its first piece makes the file: an entry from before the restore
// began is removed, so that the file made is new; one written after is not the job's (its own files are known by
// device and inode) and stays: the item fails. A directory stays. An entry of the start's very clock tick counts as
// from before it: whatever was put there before the job must not keep the job from its item.
NameCleared clearFileName(FclRestore& job, const std::string& path, const struct stat& entry, unsigned long long frn) {
    if (S_ISDIR(entry.st_mode)) {
        errno = EISDIR;
        return NameCleared::kRefused;
    }
    const struct timespec start = image::startOf(job);
    if (entry.st_mtim.tv_sec > start.tv_sec ||
        (entry.st_mtim.tv_sec == start.tv_sec && entry.st_mtim.tv_nsec > start.tv_nsec)) {
        FCL_ERROR(
            "[%s] FRN=%llu is not restored: what stands at its name was written since the restore began, and is "
            "kept",
            path.c_str(), frn);
        return NameCleared::kKept;
    }
    if (job._logImageStreams) {
        FCL_LOG(0, "unlinking file=%s FRN=%llu", path.c_str(), frn);
    }
    if (unlink_utf(path.c_str()) != 0 && job._logImageStreams) {
        // The open that follows makes a new file or fails: it never writes what stands there.
        FCL_LOG(0, "failed to unlink file=%s FRN=%llu", path.c_str(), frn);
    }
    return NameCleared::kFree;
}

}  // namespace

bool FclRestore::ProcessRestoredExtentFile(unsigned long archiveFile, unsigned long long offsetInAfileId,
                                           unsigned long long extentNumber, unsigned long long frn, int index) {
    if (index < 0 || static_cast<size_t>(index) >= _imgAfileOffsets.size()) {
        return false;
    }
    FSRImgAfileOffsets& piece = *_imgAfileOffsets[static_cast<size_t>(index)];
    const image::AttributeRecord attributes(piece.attributes, piece.attrLength);
    const std::string path = image::itemPath(*this, piece.name);
    if (!attributes.usable()) {
        // Without its attribute record a piece has no kind and no number to be placed by.
        FCL_LOG(0, "[%s] Error - no attributes for FRN=%llu", path.c_str(), frn);
        HandleFailure(0, piece.name, piece.FRN, piece.StreamLength);
        return false;
    }
    const unsigned int mode = attributes.mode();
    const bool directory = image::isDirectoryMode(mode);
    const bool link = image::isLinkMode(mode);
    // A file's first piece makes its entry; a later one writes into the very file the first made.
    const bool first = _imgStartedFRNs.count(piece.FRN) == 0;
    // Nothing is made or changed at or in the media; a later piece writes only into what the first one made.
    struct stat entry {};
    const bool stands = (first || directory) && lstat_utf(path.c_str(), &entry) == 0;
    if ((first || directory) && fclobjects::refusedForMedia(path, stands ? &entry : nullptr, directory)) {
        HandleFailure(errno, piece.name, piece.FRN, piece.StreamLength);
        return false;
    }

    // A file's pieces cover its size once: one that overlaps another or runs past the size fails the file before
    // it writes a byte.
    std::string why;
    if (!directory && !link &&
        !image::coverPiece(*this, piece.FRN, piece.OffsetInFile, piece.dataSizeToRestore, piece.StreamLength, why)) {
        notWhole(*this, piece, why);
        return false;
    }

    wzfiles::UniqueFd extent;
    std::string extentPath;
    if (!directory && !(link && attributes.linkTargetInline())) {
        extent.reset(openStaging(*this, extentNumber, extentPath));
        if (!extent.valid()) {
            const int err = errno;
            FCL_LOG(0, "[%s] Error [%d] errorstr=%s during file open restored FRN=%llu", extentPath.c_str(), err,
                    strerror(err), frn);
            ProcessFailureToRestoreExtentFile(archiveFile, offsetInAfileId, extentNumber);
            return false;
        }
        if (_logImageStreams) {
            FCL_LOG(0, " file [%s]  opened succesfully handle=%d FRN=%llu", extentPath.c_str(), extent.get(), frn);
        }
    }
    if (directory) {
        if (_logImageStreams) {
            FCL_LOG(0, "Creating Directory   [%s] ", path.c_str());
        }
        image::HeldEntry made;
        const bool madeHere = StaticUtils::openRestoreDirectory(path.c_str()) == 1;
        if (madeHere) {
            wzfault::killPoint(wzfault::KillSite::kMade);
        }
        // Only a directory kept as the user's link to one, standing there before, is reached through a link.
        if (!madeHere || made.openMade(path, S_IFDIR, stands && S_ISLNK(entry.st_mode)) != 0) {
            const int err = errno;
            FCL_LOG(0, "Directory Creation failed for  [%s] error no %d errorstr=%s FRN=%llu", path.c_str(), err,
                    strerror(err), frn);
            HandleFailure(err, piece.name, piece.FRN, piece.StreamLength);
            return false;
        }
        image::noteRestored(*this, piece.FRN, made.identity(), path);
        _imgStartedFRNs.insert(piece.FRN);
        return true;
    }
    FCL_LOG(0, "Creating file   [%s] ", path.c_str());
    errno = 0;

    if (link) {
        if (_logImageStreams) {
            FCL_LOG(0, "creating link file   [%s] ", path.c_str());
        }
        std::string target;
        if (attributes.linkTargetInline()) {
            if (!attributes.linkTarget(target)) {
                FCL_LOG(0, "[%s] Error - the link target does not fit its record FRN=%llu", path.c_str(), frn);
                HandleFailure(0, piece.name, piece.FRN, piece.StreamLength);
                return false;
            }
        } else {
            if (_logImageStreams) {
                FCL_LOG(0, "regular link file=%s FRN=%llu goto  restore", path.c_str(), frn);
            }
            std::vector<char> bytes(static_cast<size_t>(std::min<uint64_t>(piece.dataSizeToRestore, kCopyBuffer)));
            const bool fits = piece.dataSizeToRestore > 0 && piece.dataSizeToRestore < PATH_MAX;
            if (!fits || lseek(extent.get(), static_cast<off_t>(piece.offsetinFileExtent), SEEK_SET) < 0 ||
                !readWhole(extent.get(), bytes.data(), bytes.size()) ||
                std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) {
                const int err = fits ? errno : ENAMETOOLONG;
                FCL_LOG(0, "Frn=%llu failed to create link oldpath=%snewpath=%s errno=%d error=%s\n", frn, "",
                        path.c_str(), err, strerror(err));
                HandleFailure(0, piece.name, piece.FRN, piece.StreamLength);
                return false;
            }
            target.assign(bytes.begin(), bytes.end());
        }
        image::HeldEntry made;
        const bool madeHere = clearItemName(path) == 0 && symlink_utf(target.c_str(), path.c_str()) == 0;
        if (madeHere) {
            wzfault::killPoint(wzfault::KillSite::kMade);
        }
        // Held only as the link made: a hard link to a file elsewhere put at the name since takes nothing of it.
        if (!madeHere || made.openMade(path, S_IFLNK) != 0) {
            const int err = errno;
            FCL_LOG(0, "failed to create link oldpath=%snewpath=%s errno=%d error=%s FRN=%llu\n", target.c_str(),
                    path.c_str(), err, strerror(err), frn);
            HandleFailure(err, piece.name, piece.FRN, piece.StreamLength);
            return false;
        }
        image::noteRestored(*this, piece.FRN, made.identity(), path);
        _imgStartedFRNs.insert(piece.FRN);
        return true;
    }

    // The first piece makes a new file where the name is free or was cleared of what stood there before this restore
    // (never written through); a later piece opens that very file, and fails where anything else stands there now.
    wzfiles::ItemCheck check;
    image::EntryIdentity noted;
    if (first && stands) {
        const NameCleared cleared = clearFileName(*this, path, entry, frn);
        if (cleared == NameCleared::kKept) {
            HandleFailure(EEXIST, piece.name, piece.FRN, piece.StreamLength);
            return false;
        }
        if (cleared == NameCleared::kRefused) {
            const int err = errno;
            FCL_LOG(0, "File Creation failed for  [%s] error no %d error=%s FRN=%llu", path.c_str(), err, strerror(err),
                    frn);
            HandleFailure(err, piece.name, piece.FRN, piece.StreamLength);
            return false;
        }
    }
    // Whatever appeared at the name since is refused, never replaced: it is as new as the restore.
    check.looked = !first;
    if (!first) {
        if (!image::restoredEntry(*this, piece.FRN, noted)) {
            image::refuseAnotherEntry(path);
            HandleFailure(EEXIST, piece.name, piece.FRN, piece.StreamLength);
            return false;
        }
        check.existed = true;
        check.dev = noted.dev;
        check.ino = noted.ino;
        check.nlink = 1;
        check.mode = S_IFREG;
    }
    int out = -1;
    if (StaticUtils::openImageRestoreFile(path.c_str(), &out, true, &check, false) != 1) {
        const int err = errno;
        FCL_LOG(0, "File Creation failed for  [%s] error no %d error=%s FRN=%llu", path.c_str(), err, strerror(err),
                frn);
        HandleFailure(err, piece.name, piece.FRN, piece.StreamLength);
        return false;
    }
    wzfiles::UniqueFd destination(out);
    image::EntryIdentity opened;
    if (!opened.read(destination.get()) || (!first && !(opened == noted))) {
        // Another file took the inode number of the one the first piece made.
        image::refuseAnotherEntry(path);
        HandleFailure(EEXIST, piece.name, piece.FRN, piece.StreamLength);
        return false;
    }
    if (first) {
        image::noteRestored(*this, piece.FRN, opened, path);
        _imgStartedFRNs.insert(piece.FRN);
    }
    // Both descriptors were opened for this piece: each stands at 0 until positioned.
    if (piece.OffsetInFile != 0 && lseek(destination.get(), static_cast<off_t>(piece.OffsetInFile), SEEK_SET) < 0) {
        const int err = errno;
        FCL_LOG(0, "Failed to seek offset=%llu in file=%s to write data  Error[%d] error=%s FRN=%llu\n",
                static_cast<unsigned long long>(piece.OffsetInFile), path.c_str(), err, strerror(err), frn);
        HandleFailure(err, piece.name, piece.FRN, piece.StreamLength);
        return false;
    }
    if (piece.offsetinFileExtent != 0 &&
        lseek(extent.get(), static_cast<off_t>(piece.offsetinFileExtent), SEEK_SET) < 0) {
        const int err = errno;
        FCL_LOG(0,
                "Failed to seek in the extentfile to read the file informationhextent=%d offset=%llu filename=%s "
                "Error[%d] error=%s FRN=%llu \n",
                extent.get(), static_cast<unsigned long long>(piece.offsetinFileExtent), path.c_str(), err,
                strerror(err), frn);
        ProcessFailureToRestoreExtentFile(archiveFile, offsetInAfileId, extentNumber);
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]());
    uint64_t left = piece.dataSizeToRestore;
    while (left != 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kCopyBuffer));
        if (!readWhole(extent.get(), buffer.get(), chunk)) {
            // Never write what was not read: the file fails rather than getting zeros in place of its data.
            const int err = errno;
            FCL_LOG(0, "FRN=%llu Read from the extent file [%s] failed for [%d] error=%s", frn, extentPath.c_str(),
                    static_cast<int>(chunk), strerror(err));
            HandleFailure(0, piece.name, piece.FRN, piece.StreamLength);
            return false;
        }
        if (!writeWhole(destination.get(), buffer.get(), chunk)) {
            const int err = errno;
            FCL_LOG(0, "FRN=%llu Write to the File  [%s] failed for [%d] error=%s", frn, path.c_str(),
                    static_cast<int>(chunk), strerror(err));
            HandleFailure(err, piece.name, piece.FRN, piece.StreamLength);
            return false;
        }
        left -= chunk;
    }
    return true;
}

bool FclRestore::OnMsgImgRestoreEnd() {
    FCL_LOG(0, "Receive Image file level restore end message.");
    if (_restoreFilesReady) {
        _restoreFiles.SetDoNotUnRegisterJob();
        if (_restoreFiles.finalize(0, 0) != 1) {
            FCL_LOG(0, "WZRestoreFiles::finalize failed.\n");
        }
        _restoreFilesReady = false;
    }
    // Every staging file went with its batch; the directory that held them goes too (left alone unless empty).
    image::releaseStagingDirectory(*this);
    if (_jobResultsDir != nullptr && _jobResultsDir[0] != '\0') {
        CQiDirectory::Remove(stagingDirectory(*this).c_str(), false, false);
    }
    // A file the image restore made and never settled (the peer sent no more of it) is not the backup's.
    image::dateUnsettledFiles(*this);
    image::forgetRestored(*this);
    image::releaseMedia(*this);
    return true;
}
