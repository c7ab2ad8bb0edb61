#include "clRestore/objects/FsRestoreUnixObject.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <typeinfo>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/FsRestoreDirectory.h"
#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/HeldEntry.h"
#include "clRestore/objects/ItemStaging.h"
#include "clRestore/objects/ProcessRestoreState.h"
#include "clRestore/objects/RestoreUserGlobals.h"
#include "clRestore/objects/StaticUtils.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/events/EvEvent.h"
#include "platform/files/FileCalls.h"
#include "platform/files/LongPathHandler.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformInfo.h"
#include "protocol/FsrMessages.h"

int FsRestoreUnixObject::_minHoleSize = FsRestoreUnixObject::kDefaultMinHoleSize;
int FsRestoreUnixObject::_createHoles = 0;
bool FsRestoreUnixObject::_preventStickyBeforeWrite = false;
int FsRestoreUnixObject::_firstTime = 1;

std::map<std::string, bool> g_dirMap;
bool g_preserveOwnership = false;
bool g_setACL = false;
std::map<std::string, fileRange_t> fileRangeMap;
fileRange_t fileRange;
uint32_t lastOffset = 0;
int giBlockSize = kDefaultBlockSize;
fsetxattr_func_t _fsetxattr_func = nullptr;
fremovexattr_func_t _fremovexattr_func = nullptr;

namespace {

void closeIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// An extent is written into its file at its offset, never truncated: only into the very file the rules judged (nothing
// then: a new one), so that what is swapped in since is refused (EEXIST).
bool openExtentFile(FsRestoreUnixObject& item, const std::string& path, int& fd, const wzfiles::ItemCheck* checked) {
    if (item._longPathHandler != nullptr) {
        fd = item._longPathHandler->openRestoreFile_long(path.c_str(), g_preserveOwnership ? &g_dirMap : nullptr, false,
                                                         checked);
    } else if (StaticUtils::openImageRestoreFile(path.c_str(), &fd, false, checked, false) == 0) {
        fd = -1;
    }
    if (fd == -1) {
        return false;
    }
    // The container file from now on: its later extents go into it whatever the rules say of an existing file.
    struct stat opened;
    if (fstat(fd, &opened) == 0) {
        fclobjects::noteContainerFile(opened);
    }
    return true;
}

}  // namespace

FsRestoreUnixObject::FsRestoreUnixObject(CXFileHeader* header, FsRestoreUnixObjectsFactory* factory)
    : _ownerFactory(factory),
      _filename(factory->getFilename()),
      _realName(factory->getFilenameA()),
      _statReturn(kStatNotDone),
      _statBuf{},
      _handle(-1),
      _inode((static_cast<uint64_t>(header->inodeHigh) << 32) | header->inodeLow),
      _linkCount(header->linkCount),
      _device(header->fileAttributes),
      _rdev(header->rdev),
      _mode(static_cast<uint32_t>(header->mode)),
      _mtime(static_cast<uint32_t>(header->mtime)),
      _ctime(static_cast<uint32_t>(header->ctime)),
      _atime(header->atime),
      _sourcePlatform(header->sourcePlatform),
      _flags2(header->flags2),
      _filesize(header->size),
      _uid(header->uid),
      _gid(header->gid),
      _flags(header->flags),
      _dontRestore(0),
      _hardLink(0),
      _holePending(0),
      _openSpecialFile(factory->getOpenSpecialFileFlag() ? 1 : 0),
      _archAppType(0),
      _dontRestoreStubWithGUID(false),
      _docRestore(false),
      _hsmEnabled(false),
      _isStub(false),
      _hsmOpened(false),
      _hsm(nullptr),
      _hsmCtx(nullptr),
      hfsDataSize(0),
      hfsRsrcSize(0),
      hfsAttrSize(0),
      isFromHFS(appleMarker(*header)),
      _skipAppleForks(factory->getSkipAppleForkOption()),
      _rsrchandle(-1),
      _hfsAttrBlock{},
      _longPathHandler(nullptr),
      _ibrixRestore(false),
      _stubWithNoData(false),
      _onLustre(false),
      _setLustreStripe(true),
      _lustreStripeDone(false),
      _extentFileOffset(header->extentOffset),
      _numExtents(0),
      _extentId(0),
      _extentSize(0),
      _ownerSet(false),
      _dataIncomplete(false),
      _lossesCounted(0) {
    if (!uName.empty()) {
        _uid = uPwd.pw_uid;
        _gid = uPwd.pw_gid;
    }

    // An Apple item's data is its data fork (its size travels in extentOffset, so an Apple extent item has no extent
    // offset), then its resource fork, then the attribute block. The three never add up to more than the item's
    // size: a header whose sizes do not fit gets shorter parts rather than counts that wrap.
    lastOffset = 0;
    if (isFromHFS != 0) {
        hfsDataSize = header->extentOffset < _filesize ? header->extentOffset : _filesize;
        const uint64_t rest = _filesize - hfsDataSize;
        hfsAttrSize = rest < static_cast<uint64_t>(kHfsAttrBlockSize) ? rest : kHfsAttrBlockSize;
        hfsRsrcSize = rest - hfsAttrSize;
        if (IsItemExtent()) {
            _extentFileOffset = 0;
        }
    } else {
        hfsDataSize = _filesize;
    }

    FclRestore* job = factory->getJob();
    if (job != nullptr) {
        // The job's storage-management handling is on from its construction and nothing turns it off.
        _hsmEnabled = true;
        _hsmCtx = job->_hsmCtx;
    }

    _isStub = (_flags2 & CXHDR_F2_STUB) != 0 || (_flags & CXHDR_F_STUB) != 0;
    const uint32_t stubWithData = CXHDR_F2_STUB | CXHDR_F2_STUB_GUID;
    _dontRestoreStubWithGUID = (_flags2 & stubWithData) == stubWithData && factory->getRestoreDataNotStubOption();

    if (_firstTime == 1) {
        _firstTime = 0;
        std::string prevent;
        if (WZPlatformInfo().getString("FileSystemAgent", "preventStickyBeforeWrite", &prevent) &&
            (prevent[0] == 'y' || prevent[0] == 'Y')) {
            _preventStickyBeforeWrite = true;
            FCL_LOG(0,
                    "User set registry key 'preventStickyBeforeWriteStr=%s'. Will not enforce sticky bits before "
                    "writing the data.",
                    prevent.c_str());
        }
    }

    FCL_LOG(3, "%s uid=%u gid=%u mode=0x%x atime=%d mtime=%d", _filename.c_str(),
            static_cast<unsigned int>(header->uid), static_cast<unsigned int>(header->gid), _mode,
            static_cast<int>(_atime), static_cast<int>(_mtime));
}

FsRestoreUnixObject::~FsRestoreUnixObject() {
    fclobjects::forgetStaging(*this);
    closeIfOpen(_handle);
    closeIfOpen(_rsrchandle);
}

bool FsRestoreUnixObject::writesAtItsName() const {
    if (!isItemOpen()) {
        return false;
    }
    const fclobjects::ItemStaging* staging = fclobjects::findStaging(*this);
    return staging == nullptr || (!staging->file.pending() && !staging->rewritesInPlace);
}

FsRestoreUnixObject* asUnixObject(FsRestoreObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    const std::type_info& type = typeid(*object);
    if (type == typeid(FsRestoreFile)) {
        return static_cast<FsRestoreFile*>(object);
    }
    if (type == typeid(FsRestoreDirectory)) {
        return static_cast<FsRestoreDirectory*>(object);
    }
    return dynamic_cast<FsRestoreUnixObject*>(object);
}

EvEvent& FsRestoreUnixObject::event() {
    if (_event == nullptr) {
        _event.reset(new EvEvent);
    }
    return *_event;
}

std::string FsRestoreUnixObject::getTranslatedPathname() {
    return translatedPathname();
}

const std::string& translatedPathnameOf(FsRestoreObject& object, std::string& copy) {
    // By the exact type: a subclass of these may answer the interface with another name.
    const std::type_info& type = typeid(object);
    if (type == typeid(FsRestoreFile) || type == typeid(FsRestoreDirectory)) {
        return static_cast<FsRestoreUnixObject&>(object).translatedPathname();
    }
    copy = object.getTranslatedPathname();
    return copy;
}

void FsRestoreUnixObject::resetFilePath(const std::string& name, CXFileHeader* header, int /*version*/) {
    // A name the naming places nowhere fails the item, as at the item's header: the object is never opened under an
    // empty name. (An item a mapping leaves out is thrown out by the naming itself, as skipped.)
    if (!_ownerFactory->preapreFileName(name.c_str(), _filename, _realName, header) || _filename.empty()) {
        throw ClExceptError(static_cast<int>(fclitem::kNameRefused));
    }
}

void FsRestoreUnixObject::setStubWithNoData(bool stubWithNoData) {
    if (stubWithNoData) {
        _dontRestoreStubWithGUID = false;
    }
    _stubWithNoData = stubWithNoData;
}

int FsRestoreUnixObject::ConvertPathToStagingPath(const std::string& in, std::string& out) {
    out = in;
    return 0;
}

int FsRestoreUnixObject::ConvertPathFromStagingPath(const std::string& in, std::string& out) {
    out = in;
    return 0;
}

void FsRestoreUnixObject::handleError(unsigned long err) {
    if (err == ENOSPC || err == EDQUOT) {
        FCL_ERROR("Disk full error");
        _ownerFactory->setErrCode(fclitem::kDiskFull);
        return;
    }
    FCL_ERROR("Write data error = %ld", static_cast<long>(err));
    _ownerFactory->setErrCode(fclitem::kWriteFailed);
}

void FsRestoreUnixObject::SetLongPathRestore() {
    if (_longPathHandler == nullptr) {
        _longPathHandler = WzLongPathHandler::GetHandler();
    }
    if (_longPathHandler == nullptr) {
        FCL_ERROR("Failed to instantiate long path handler. Long path restores may fail.");
        return;
    }
    FCL_LOG(4, "Setting long path restore for %s.", _realName.c_str());
}

bool FsRestoreUnixObject::seekToExtentOffset() {
    if (_handle == -1) {
        FCL_ERROR("Error: Invalid file handle");
        return false;
    }
    if (lseek64(_handle, static_cast<off64_t>(_extentFileOffset), SEEK_CUR) < 0) {
        FCL_ERROR("Error: Seek to offset=%llu failed, error=%s", static_cast<unsigned long long>(_extentFileOffset),
                  strerror(errno));
        return false;
    }
    return true;
}

// ---- file-system wrappers: the long-path handler while the item's path is long ----

int FsRestoreUnixObject::ChownFile(const std::string& /*path*/, const std::string& /*user*/,
                                   const std::string& /*group*/) {
    errno = EOPNOTSUPP;
    return -1;
}

int FsRestoreUnixObject::Unlink(const std::string& path) {
    return unlink_utf(path.c_str());
}

int FsRestoreUnixObject::ChmodFile(const std::string& path, int mode) {
    if (IsItemExtent()) {
        return 0;
    }
    return _longPathHandler != nullptr ? _longPathHandler->chmod_long(path.c_str(), mode)
                                       : chmod_utf(path.c_str(), mode);
}

int FsRestoreUnixObject::lChmodFile(const std::string& path, int mode) {
    if (IsItemExtent()) {
        return 0;
    }
    // The path calls take paths of any length, and unlike chmod_long this one never follows a final link: a link
    // planted at a long destination path cannot pass its mode to what it points at.
    return lchmod_utf(path.c_str(), mode);
}

int FsRestoreUnixObject::lChownFile(const std::string& path, unsigned int uid, unsigned int gid) {
    if (IsItemExtent()) {
        return 0;
    }
    return _longPathHandler != nullptr ? _longPathHandler->lchown_long(path.c_str(), uid, gid)
                                       : lchown_utf(path.c_str(), uid, gid);
}

int FsRestoreUnixObject::ChownFile(const std::string& path, unsigned int uid, unsigned int gid) {
    if (IsItemExtent()) {
        return 0;
    }
    return _longPathHandler != nullptr ? _longPathHandler->chown_long(path.c_str(), uid, gid)
                                       : chown_utf(path.c_str(), uid, gid);
}

int FsRestoreUnixObject::FChmodFile(int fd, int mode) {
    return IsItemExtent() ? 0 : fchmod(fd, mode);
}

int FsRestoreUnixObject::FChownFile(int fd, unsigned int uid, unsigned int gid) {
    return IsItemExtent() ? 0 : fchown(fd, uid, gid);
}

int FsRestoreUnixObject::Utime(const std::string& path, utimbuf* times) {
    return _longPathHandler != nullptr ? _longPathHandler->utime_long(path.c_str(), times)
                                       : utime_utf(path.c_str(), times);
}

int FsRestoreUnixObject::StatFile(const std::string& path) {
    if (_statReturn == kStatNotDone) {
        _statReturn = _longPathHandler != nullptr ? _longPathHandler->lstat_long(path.c_str(), &_statBuf)
                                                  : lstat_utf(path.c_str(), &_statBuf);
    }
    return _statReturn;
}

bool FsRestoreUnixObject::CreateDirsIteratively(const std::string& path) {
    if (_longPathHandler != nullptr) {
        return _longPathHandler->CreateDirsIteratively_Long(path.c_str(), g_preserveOwnership ? &g_dirMap : nullptr) !=
               0;
    }
    return StaticUtils::createDirsIteratively(path.c_str()) != 0;
}

bool FsRestoreUnixObject::OpenRestoreFile(const std::string& path, int& fd) {
    // From here on the item's own descriptor takes its owner, mode and times: an entry held for them before (an
    // existing file a restore as another user changed first) may be replaced by the open.
    fclobjects::releaseHeldEntry(*this);
    // An extent is written into the file its earlier extents already went to: deleting that file would lose them.
    FclRestore* job = _ownerFactory->getJob();
    if (job != nullptr && job->IsFileDeleteBeforeRestore() && !IsItemExtent()) {
        unlink_utf(path.c_str());
    }
    // What the overwrite rules found at the name, when they looked: only that very file is rewritten in place.
    wzfiles::ItemCheck check;
    if (_statReturn == 0) {
        check.existed = true;
        check.dev = _statBuf.st_dev;
        check.ino = _statBuf.st_ino;
        check.nlink = _statBuf.st_nlink;
    }
    check.looked = !_lookMayWait;
    const wzfiles::ItemCheck* checked = _statReturn == kStatNotDone ? nullptr : &check;
    if (fclobjects::stagesItsFile(*this)) {
        const int64_t jobId = job != nullptr ? job->getJobID() : 0;
        // The file the rules chose to replace, when they looked and found one.
        const bool replacesFile = _statReturn == 0 && S_ISREG(_statBuf.st_mode);
        if (replacesFile && fclobjects::isRunningProgram(path, _statBuf)) {
            // Rewriting it would fail so: a running program is never replaced under it.
            errno = ETXTBSY;
            return false;
        }
        // A long path is staged too: its directory is reached in pieces as every long path is. The file is made with
        // the item's permission bits, so that its first mode is mostly set already (_postOpenObject).
        check.mode = _statBuf.st_mode;
        fd = fclobjects::openStagedFile(fclobjects::stagingOf(*this).file, path.c_str(), jobId, checked, &_statBuf,
                                        _mode & 0777);
        if (fd == -1 && errno == EEXIST && !check.looked) {
            // What the open found taken there, for the rules.
            _statReturn = 0;
        }
        if (fd != -1 || errno != EACCES || !replacesFile) {
            return fd != -1;
        }
        // The directory takes no new name from this user, while the file there may be the user's to write: the very
        // file the rules looked at is rewritten at its name, marked before it is truncated, so that a later run knows
        // it may be partly written until this item's close takes the mark off.
        FCL_LOG(1, "[%s]: its directory takes no new name; the file is rewritten at its name", path.c_str());
        fclobjects::ItemStaging& staging = fclobjects::stagingOf(*this);
        fd = wzfiles::openToRewriteInPlace(jobId, path, check, &staging.rewritten);
        staging.rewritesInPlace = fd != -1;
        return fd != -1;
    }
    if (IsItemExtent()) {
        return openExtentFile(*this, path, fd, checked);
    }
    if (_longPathHandler != nullptr) {
        fd = _longPathHandler->openRestoreFile_long(path.c_str(), g_preserveOwnership ? &g_dirMap : nullptr, true,
                                                    checked);
        return fd != -1;
    }
    return StaticUtils::openRestoreFile(path.c_str(), &fd, checked) != 0;
}

bool fclobjects::stagesItsFile(const FsRestoreUnixObject& item) {
    FsRestoreUnixObjectsFactory& factory = *item._ownerFactory;
    FclRestore* job = factory.getJob();
    return (item._mode & S_IFMT) == S_IFREG && item._openSpecialFile != 1 && !item.IsItemExtent() && !item._isStub &&
           !item._hsmOpened && !g_impersonated &&
           (factory.getOptions() & (FSR_OPT_DEST_IS_FILE | FSR_OPT_INDEX_CACHE)) == 0 && !factory.IsSyncRestore() &&
           (job == nullptr || (!job->IsCacheDBRestore() && !job->IsDontRestoreData()));
}

void FsRestoreUnixObject::countLoss(FsRestoreStatistics::Loss what, int error) {
    const unsigned bit = 1u << static_cast<unsigned>(what);
    if ((_lossesCounted & bit) != 0) {
        return;
    }
    _lossesCounted |= bit;
    _lossErrors[static_cast<int>(what)] = error;
}

void FsRestoreUnixObject::bookLosses(FsRestoreStatistics& statistics) const {
    for (int what = 0; what < static_cast<int>(FsRestoreStatistics::Loss::Count); ++what) {
        const auto loss = static_cast<FsRestoreStatistics::Loss>(what);
        if (lost(loss)) {
            statistics.itemLost(loss, lossError(loss));
        }
    }
}
