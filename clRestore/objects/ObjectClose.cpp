// The common close of every item: the final hole, the access-control lists that follow the data, the Finder
// information of an Apple item, the held-back mode and the times (by descriptor, or by path without following a
// link), the name of a file written under none, the close itself, the ufsdump side name and the AppleDouble
// companion. An item that failed before its close gets neither its times nor its held-back mode; a file written under
// no name is never named then, and one written at its name goes when the job removes partial files (a user's file
// rewritten at its name stays). A close that fails always leaves an id in the factory's error code, so that the item
// is never recorded as restored. A hard-linked item enters the inode table once its name holds it whole, before the
// steps that may still fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/RestoreIdentity.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/AppleDouble.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/HeldEntry.h"
#include "clRestore/objects/InodeTable.h"
#include "clRestore/objects/ItemStaging.h"
#include "clRestore/objects/RestoredPlaces.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/events/EvEvent.h"
#include "platform/files/EntryHold.h"
#include "platform/files/FileCalls.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/files/StagedFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/hsm/CXHSMLowLevelCtx.h"
#include "platform/log/LogWriter.h"
#include "platform/support/KillPoint.h"

namespace {

constexpr mode_t kSetIdBits = 06000;
constexpr mode_t kSetIdAndSticky = 07000;
constexpr int kUfsDumpCandidates = 1024;
constexpr int kUfsRestoreEvent = 0x18000030;
constexpr uint32_t kHfsNoFinderInfo = 0x08;

// Raised once per process.
int ufsRestoreEventIssued = 0;

bool isType(const FsRestoreUnixObject& item, mode_t type) {
    return (item._mode & S_IFMT) == type;
}

// The item failed before its close: an earlier step failed (a conflict name is the only id a restored item
// carries), or its data did not all arrive: the engine said so, or the job failed or its stream was closed. An item
// cut short gets the id of failed data, so that its result never says restored. A stop the user asked for fails no
// item by itself: an item whose end came is whole, and the reader marks the one the stop cut short.
bool failedBeforeClose(FsRestoreUnixObject& item) {
    const unsigned long code = item._ownerFactory->getErrCode();
    if (code != 0 && code != fclitem::kConflictName) {
        return true;
    }
    FclRestore* job = item._ownerFactory->getJob();
    const bool stopping = job != nullptr && (job->isFatalError() || job->_terminateReadPipeline != 0);
    if (!item._dataIncomplete && !stopping) {
        return false;
    }
    item._ownerFactory->setErrCode(fclitem::kWriteFailed);
    return true;
}

// A user's file rewritten at its name whose data all came, whose item's attributes alone failed: it is whole, and
// its close goes on to its times, its mode and its mark's removal; the item keeps the attributes' outcome.
bool onlyAttributesFailed(FsRestoreUnixObject& item) {
    FclRestore* job = item._ownerFactory->getJob();
    const bool stopping = job != nullptr && (job->isFatalError() || job->_terminateReadPipeline != 0);
    return item._ownerFactory->getErrCode() == fclitem::kAclFailed && !item._dataIncomplete && !stopping &&
           fclobjects::rewritesInPlace(item);
}

// Only a file the item opened holds its partial data: a name never opened may still be a user's file that the
// overwrite rules would have kept. Asked before the descriptor goes.
bool removesPartialFile(FsRestoreUnixObject& item) {
    FclRestore* job = item._ownerFactory->getJob();
    return isType(item, S_IFREG) && item.writesAtItsName() && job != nullptr && job->_removeFileOnError;
}

// The mode of the item with its held-back bits; set-id bits only when the item has its owner, or they would grant
// the restoring user's rights.
mode_t finalMode(const FsRestoreUnixObject& item) {
    mode_t mode = item._mode & 07777;
    if (!item._ownerSet) {
        mode &= ~kSetIdBits;
    }
    return mode;
}

int setTimesByDescriptor(int fd, time_t atime, time_t mtime) {
    const struct timespec times[2] = {{atime, 0}, {mtime, 0}};
    return futimens(fd, times);
}

// Times of the directory a directory item kept as the user's link reaches, held through the link.
int setTimesThroughLink(const std::string& path, time_t atime, time_t mtime) {
    wzfiles::EntryHold held;
    if (held.holdWhatStands(path.c_str(), true) != 0) {
        return -1;
    }
    const struct timespec times[2] = {{atime, 0}, {mtime, 0}};
    return held.setTimes(times);
}

void closeQuietly(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Writes the zero byte that gives a file ending in a hole its length.
// A hole that runs to the end of the file is a seek past the last write: the file takes its size from the position.
// Setting the size leaves the last block a hole too, where writing a zero byte there would allocate it.
bool setSizeAtFinalHole(FsRestoreUnixObject& item) {
    const off64_t end = lseek64(item._handle, 0, SEEK_CUR);
    if (end < 0) {
        FCL_LOG(0, "Error [%d] while lseek [%s] before close", errno, item._filename.c_str());
        return false;
    }
    if (ftruncate64(item._handle, end) != 0) {
        FCL_LOG(0, "Error [%d] while setting the size of [%s] to %lld", errno, item._filename.c_str(),
                static_cast<long long>(end));
        return false;
    }
    return true;
}

bool writeFinderInfo(FsRestoreUnixObject& item) {
    unsigned char block[FsRestoreUnixObject::kHfsAttrBlockSize];
    if ((item.isFromHFS & kHfsNoFinderInfo) != 0 || _fsetxattr_func == nullptr || !readAttributeBlock(item, block)) {
        return true;
    }
    const size_t length = FsRestoreUnixObject::kHfsAttrBlockSize - kFinderInfoOffset;
    const int rc = _fsetxattr_func(item._handle, "com.apple.FinderInfo", block + kFinderInfoOffset, length, 0, 0);
    if (rc == 0 || (rc < 0 && errno == EAGAIN)) {
        return true;
    }
    FCL_LOG(0, "failed to write Finder Info data for '%s'. toWrite %lu ret %d errno %d.", item._filename.c_str(),
            static_cast<unsigned long>(length), rc, errno);
    item.handleError(rc < 0 ? static_cast<unsigned long>(errno) : static_cast<unsigned long>(-rc));
    return false;
}

// Kept, a partial file must look older than any copy, or a restore that keeps newer files would leave it as it is
// (a user's file rewritten at its name carries its mark as well). One written under no name is never kept. A device
// item whose contents went into a regular file is such a file too.
void markKeptPartialFile(FsRestoreUnixObject& item) {
    struct stat st;
    if (!fclobjects::stagedFilePending(item) && fstat(item._handle, &st) == 0 && S_ISREG(st.st_mode)) {
        setTimesByDescriptor(item._handle, 0, 0);
    }
}

// Gives a file written under no name its name, now that it is whole: over what the overwrite rules chose to replace,
// or at a name that was free. A name taken since the open goes through the rules again, which may keep what is there
// (the item is then skipped, its file gone). False, with the item's id set, when the file could not be named.
// Named, the file is its source identity's first name, whatever a later step of the close says of the item.
bool nameStagedFile(FsRestoreUnixObject& item, wzfiles::StagedFile& file, int fd, const std::string& name) {
    const bool replace = item._statReturn == 0;
    if (file.name(fd, replace) == 0) {
        fclobjects::enterFirstName(item);
        return true;
    }
    if (errno == EEXIST && !replace) {
        FCL_LOG(3, "[%s] is there now: the overwrite rules look at it", name.c_str());
        item._lookMayWait = false;
        item._statReturn = FsRestoreUnixObject::kStatNotDone;
        if (!item.ShouldRestoreFile()) {
            file.abandon();
            return true;
        }
        if (item._statReturn == 0 && fclobjects::refusedAsAnotherItemsEntry(name, item._statBuf)) {
            file.abandon();
            item._ownerFactory->setErrCode(fclitem::kCreateFailed);
            return false;
        }
        if (file.name(fd, true) == 0) {
            fclobjects::enterFirstName(item);
            return true;
        }
    }
    FCL_LOG(0, "Error [%d] while naming [%s]", errno, name.c_str());
    file.abandon();
    item._ownerFactory->setErrCode(fclitem::kCloseStepFailed);
    return false;
}

// A user's file rewritten at its name is whole, with the item's own attributes: its mark comes off, so that no later
// run takes it for one an earlier job left partly written, whatever the user does with it since. A mark that stays
// fails the item: the file carries what the backup does not, and later runs take it for partly written.
bool takeRewriteMarkOff(FsRestoreUnixObject& item) {
    fclobjects::ItemStaging* staging = fclobjects::findStaging(item);
    if (staging == nullptr || !staging->rewritesInPlace) {
        return true;
    }
    staging->rewritesInPlace = false;
    FclRestore* job = item._ownerFactory->getJob();
    // Its mode goes on with the mark's removal: the owner kept writing it until now.
    const int finished =
        wzfiles::finishRewrittenFile(job != nullptr ? job->getJobID() : 0, &staging->rewritten, finalMode(item));
    wzfault::killPoint(wzfault::KillSite::kClose);
    if (finished == 0) {
        return true;
    }
    FCL_ERROR("Error [%d] while taking the mark off [%s]: later runs take it for partly written", errno,
              item._filename.c_str());
    return false;
}

// Whether the item's file was opened at its name over the regular file the rules found there, by a kind that is not
// staged (its extents aside, which write into a file without truncating it).
bool rewroteExistingFile(const FsRestoreUnixObject& item) {
    return isType(item, S_IFREG) && item._statReturn == 0 && S_ISREG(item._statBuf.st_mode) && !item.IsItemExtent() &&
           !fclobjects::stagesItsFile(item);
}

void removePartialFile(FsRestoreUnixObject& item) {
    FCL_LOG(0, "Removing file %s on error", item._filename.c_str());
    if (item.Unlink(item._filename) != 0 && errno != ENOENT) {
        FCL_ERROR("Error [%d] while removing the partial file [%s]", errno, item._filename.c_str());
    }
}

}  // namespace

int FsRestoreUnixObject::closeObject() {
    if (_dontRestore != 0 || _hardLink != 0 || _dontRestoreStubWithGUID) {
        return 1;
    }
    // A user's file rewritten at its name: its close's steps are where a kill may fall (test hooks).
    const bool inPlace = fclobjects::rewritesInPlace(*this);
    const bool failed = !onlyAttributesFailed(*this) && failedBeforeClose(*this);
    const bool removePartial = failed && removesPartialFile(*this);
    const bool isLink = isType(*this, S_IFLNK);
    // A directory's open left it closed to group and others (the user's directory behind a kept link excepted).
    const bool heldBack =
        (_mode & kSetIdAndSticky) != 0 || _ibrixRestore || (isType(*this, S_IFDIR) && !keptDirectoryLink());
    bool timesDone = false;
    int result = 1;
    auto stepFailed = [&] {
        _ownerFactory->setErrCode(fclitem::kCloseStepFailed);
        result = 0;
    };
    if (failed) {
        FCL_LOG(1, "[%s] failed before its close: its times and held-back mode are not applied", _filename.c_str());
    } else {
        // Made or opened at its name, whole: the later names of its source identity are linked to it from now on. A
        // file still unnamed is entered when its name is given, below.
        fclobjects::enterFirstName(*this);
    }

    if (_hsmEnabled && _hsmOpened && _holePending != 0) {
        _holePending = 0;
        _hsm = _hsmCtx != nullptr ? _hsmCtx->getByFileName(_filename.c_str()) : nullptr;
        const char zero = 0;
        if (_hsm == nullptr) {
            FCL_LOG(0, "Failed to create DMR object for %sprobably we are not supporting it as DMR now.",
                    _filename.c_str());
        } else if (_hsm->seekFileTrans(-1, SEEK_CUR) < 0) {
            FCL_LOG(0, "seekFileTrans(%s, -1) failed: %s", _realName.c_str(), _hsm->getLastError().c_str());
            stepFailed();
        } else if (_hsm->writeFileTrans(&zero, 1, 0) < 0) {
            FCL_LOG(0, "writeFileTrans(%s, 1) failed: %s", _realName.c_str(), _hsm->getLastError().c_str());
            stepFailed();
        }
    }

    if (_handle == -1) {
        // An item whose open changed nothing of what its look found (the destination is a file) changes it now, by
        // the same hold: that very entry, or nothing.
        if (!failed && !fclobjects::holdLookedEntry(*this)) {
            stepFailed();
            return result;
        }
        ProcessACL(true);
        const int mode = static_cast<int>(finalMode(*this));
        // A folder a user who is not root could not write into or enter takes its mode with its times, once what it
        // holds is written.
        if (!isLink && heldBack && !failed && _timesAtJobEnd && (mode & 0700) != 0700 && geteuid() != 0) {
            _modeLeftToJobEnd = mode;
        } else if (!isLink && heldBack && !failed && fclobjects::changeEntryMode(*this, mode) != 0) {
            FCL_LOG(0, "Error [%d] while chmod [%s] (mode %lu)", errno, _filename.c_str(),
                    static_cast<unsigned long>(_mode));
            stepFailed();
        }
    } else {
        fclobjects::ItemStaging& staging = fclobjects::stagingOf(*this);
        const bool holeAtEnd = _holePending != 0;
        _holePending = 0;
        if (holeAtEnd && !failed && !setSizeAtFinalHole(*this)) {
            stepFailed();
        }
        ProcessACL(true);
        if (inPlace && !failed) {
            wzfault::killPoint(wzfault::KillSite::kClose);
        }
        if (!failed && !writeFinderInfo(*this)) {
            const bool removeFailed = removesPartialFile(*this);
            if (!removeFailed) {
                markKeptPartialFile(*this);
            }
            staging.file.abandon();
            staging.companion.abandon();
            closeQuietly(_handle);
            closeQuietly(_rsrchandle);
            if (removeFailed) {
                removePartialFile(*this);
            }
            return 0;
        }
        if (failed) {
            if (!removePartial) {
                markKeptPartialFile(*this);
            }
        } else if (!isLink) {
            if (setTimesByDescriptor(_handle, _atime, _mtime) == 0 || g_impersonated) {
                timesDone = true;
            } else {
                // Tried again by path below.
                FCL_LOG(0, "Error [%d] while updating file times for [%s]", errno, _filename.c_str());
            }
            if (inPlace) {
                wzfault::killPoint(wzfault::KillSite::kClose);
            } else if (heldBack && FChmodFile(_handle, static_cast<int>(finalMode(*this))) != 0) {
                FCL_LOG(0, "Error [%d] while fchmod [%s] (mode %lu)", errno, _filename.c_str(),
                        static_cast<unsigned long>(_mode));
                stepFailed();
            }
        }
        // A kind that is not staged rewrote an existing file at its name, whole now: a mark an earlier job left on it
        // goes, as the whole close of a rewrite in place takes its own off below.
        if (!failed && result != 0 && !staging.rewritesInPlace && rewroteExistingFile(*this) &&
            wzfiles::takeRewriteMarkOff(_handle) != 0) {
            FCL_LOG(0, "Error [%d] while taking the mark off [%s]", errno, _filename.c_str());
            stepFailed();
        }
        // Whole: an unnamed file takes its name through its descriptor, one under a temporary name once the close
        // reported no failed write.
        if (!failed && result != 0 && staging.file.pending() && staging.file.namesByDescriptor() &&
            !nameStagedFile(*this, staging.file, _handle, _filename)) {
            result = 0;
        }
        const int closed = close(_handle);
        _handle = -1;
        if (closed != 0) {
            FCL_LOG(0, "Error [%d] while closing [%s]", errno, _filename.c_str());
            stepFailed();
        }
        if (!failed && result != 0 && staging.file.pending() && !nameStagedFile(*this, staging.file, -1, _filename)) {
            result = 0;
        }
        staging.file.abandon();
        if (!failed && result != 0 && _dontRestore == 0 && _ownerFactory->isUfsDumpFile(_flags2) && ufsRestore() == 0) {
            stepFailed();
        }
        if (!_ownerFactory->finalizeFile(result != 0 && !failed) && result != 0 && !failed) {
            stepFailed();
        }

        if (isFromHFS != 0 && _rsrchandle >= 0) {
            if (!failed && setTimesByDescriptor(_rsrchandle, _atime, _mtime) != 0 && !g_impersonated) {
                FCL_LOG(0, "Error [%d] while updating file times for [%s]", errno, _rsrcFilename.c_str());
                stepFailed();
            }
            // The companion takes its name as the overwrite rules judged it (AppleDouble.h).
            if (!failed && result != 0 && staging.companion.pending() && fclobjects::nameCompanion(*this) != 0) {
                FCL_LOG(0, "Error [%d] while naming [%s]", errno, _rsrcFilename.c_str());
                stepFailed();
            }
            staging.companion.abandon();
            const int rsrcClosed = close(_rsrchandle);
            _rsrchandle = -1;
            if (rsrcClosed != 0) {
                FCL_LOG(0, "Error [%d] while closing [%s (rsrc)]", errno, _filename.c_str());
                stepFailed();
            }
        }
    }

    if (failed) {
        if (removePartial) {
            removePartialFile(*this);
        }
        return 0;
    }
    // The rules kept what was found at the name since: nothing of the item is there.
    if (isLink || _dontRestore != 0) {
        return result;
    }

    if (_hsmEnabled) {
        _hsm = _hsmCtx != nullptr ? _hsmCtx->getByFileName(_filename.c_str()) : nullptr;
        if (_hsm == nullptr && (_hsmCtx == nullptr || _hsmCtx->firstMissingObject())) {
            FCL_LOG(0, "Failed to create DMR object for %s, Probably we are not supporting it as DMR now.",
                    _filename.c_str());
        }
    }
    if (_hsmEnabled && _hsmOpened && !_isStub && _hsm != nullptr) {
        if (_hsm->setAMCTime(_filename.c_str(), _atime, _mtime, _ctime) < 0) {
            FCL_LOG(0, "setAMCTime() failed on %s with error: %s", _filename.c_str(), _hsm->getLastError().c_str());
            stepFailed();
            return 0;
        }
    } else if (!timesDone && _timesAtJobEnd) {
        _timesLeftToJobEnd = true;
    } else if (!timesDone && setTimesByPath() != 0 && !g_impersonated) {
        FCL_LOG(0, "Error [%d] while updating file times for [%s]", errno, _filename.c_str());
        stepFailed();
    }
    if (result != 0 && !takeRewriteMarkOff(*this)) {
        stepFailed();
    }
    return result;
}

int FsRestoreUnixObject::setTimesByPath() const {
    if (keptDirectoryLink()) {
        return setTimesThroughLink(_filename, _atime, _mtime);
    }
    // Only the entry the item looked at or made, held: never whatever stands at the name by then.
    wzfiles::EntryHold* held = fclobjects::heldEntry(*this);
    if (held == nullptr) {
        errno = EBADF;
        return -1;
    }
    const struct timespec times[2] = {{static_cast<time_t>(_atime), 0}, {static_cast<time_t>(_mtime), 0}};
    return held->setTimes(times);
}

int FsRestoreUnixObject::ufsRestore() {
    for (int n = 0; n < kUfsDumpCandidates; ++n) {
        std::string candidate = _filename + ".ufsdump";
        if (n != 0) {
            candidate += "." + std::to_string(n);
        }
        if (access_utf(candidate.c_str(), F_OK) == 0) {
            continue;
        }
        if (rename_utf(_filename.c_str(), candidate.c_str()) != 0) {
            FCL_LOG(0, "rename %s to %s failed, errno %d", _filename.c_str(), candidate.c_str(), errno);
            continue;
        }
        FCL_LOG(0, "ufsdump format file [%s] is left on disk - ufsrestore not supported on this platform.",
                candidate.c_str());
        if (ufsRestoreEventIssued == 0) {
            ufsRestoreEventIssued = 1;
            event().MajorEvent(kUfsRestoreEvent, 0, 0);
        }
        return 1;
    }
    FCL_LOG(0, "rename %s too many retries - giving up", _filename.c_str());
    return 0;
}
