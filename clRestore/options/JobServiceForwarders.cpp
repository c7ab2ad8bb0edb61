// The job object's forwarders to the services of its Unix companion, for the parts of the engine that hold only the
// job. Each answers its default when the job has no companion.
#include "clRestore/engine/FclRestore.h"
#include "clRestore/options/FclRestoreUNIX.h"

#include <utility>

bool FclRestore::IsSyncRestore() {
    return _fclRestoreUnix != nullptr && _fclRestoreUnix->IsSyncRestore();
}

CSyncRestorePathMapper* FclRestore::GetSyncPathMapper() {
    return _fclRestoreUnix != nullptr ? _fclRestoreUnix->GetSyncPathMapper() : nullptr;
}

// Without a companion the mapper is dropped, so a later GetSyncPathMapper still answers null.
void FclRestore::SetSyncPathMapper(CSyncRestorePathMapper* mapper) {
    if (_fclRestoreUnix != nullptr) {
        _fclRestoreUnix->SetSyncPathMapper(mapper);
    }
}

bool FclRestore::IsDoCrossPlatformStubCheck() {
    return _fclRestoreUnix != nullptr && _fclRestoreUnix->IsDoCrossPlatformStubCheck();
}

// The companion's stub type travels as an int: 0 without a companion, and SetSourceStubType below
// casts it back to _StubType.
int FclRestore::GetSourceStubType() {
    return _fclRestoreUnix != nullptr ? static_cast<int>(_fclRestoreUnix->GetSourceStubType()) : 0;
}

void FclRestore::SetSourceStubType(int type) {
    if (_fclRestoreUnix != nullptr) {
        _fclRestoreUnix->SetSourceStubType(static_cast<_StubType>(type));
    }
}

bool FclRestore::ShouldAutoMountShare() {
    return _fclRestoreUnix != nullptr && _fclRestoreUnix->ShouldAutoMountShare();
}

bool FclRestore::ShouldAutoMountDestShare() {
    return _fclRestoreUnix != nullptr && _fclRestoreUnix->ShouldAutoMountDestShare();
}

// True when either the source shares or the destination share is to be mounted. Each half is
// already false without a companion.
bool FclRestore::ShouldAutoMountAnyShare() {
    return ShouldAutoMountShare() || ShouldAutoMountDestShare();
}

FileShareAutoMountManager* FclRestore::GetAutoMountManager() {
    return _fclRestoreUnix != nullptr ? _fclRestoreUnix->GetAutoMountManager() : nullptr;
}

// Without a companion, uid and gid keep the values the caller passed in, so the caller must set
// them beforehand.
void FclRestore::GetRestoreDestinationUIDGID(unsigned long long& uid, unsigned long long& gid) {
    if (_fclRestoreUnix != nullptr) {
        uid = _fclRestoreUnix->_destOwnerUid;
        gid = _fclRestoreUnix->_destOwnerGid;
    }
}

// As above, the outputs are untouched without a companion, and the companion's call decides them
// otherwise.
void FclRestore::GetUIDGIDForDestDir(const std::string& path, unsigned long long& uid, unsigned long long& gid) {
    if (_fclRestoreUnix != nullptr) {
        _fclRestoreUnix->GetUIDGIDForDestDir(path, uid, gid);
    }
}

void FclRestore::PickUIDGIDFromDestDir(const std::string& path, unsigned long long& uid, unsigned long long& gid) {
    if (_fclRestoreUnix != nullptr) {
        _fclRestoreUnix->PickUIDGIDFromDestDir(path, uid, gid);
    }
}

bool FclRestore::IsIphotoFileRestore() {
    // Reads the companion's flag directly rather than through a method of it.
    return _fclRestoreUnix != nullptr && _fclRestoreUnix->_iphotoFileRestore;
}

void FclRestore::SetIphotoFileRestore(bool on) {
    if (_fclRestoreUnix != nullptr) {
        _fclRestoreUnix->_iphotoFileRestore = on;
    }
}

void FclRestore::SetIphotoPreviousImagePath(const std::string& path) {
    if (_fclRestoreUnix != nullptr) {
        _fclRestoreUnix->_iphotoPreviousImagePath = path;
    }
}

// The path is moved into the companion's check, so the caller's copy is spent either way.
bool FclRestore::isValidIASPPath(std::string path) {
    return _fclRestoreUnix != nullptr && _fclRestoreUnix->isValidIASPPath(std::move(path));
}

bool FclRestore::isValidQSYSPath(std::string path) {
    return _fclRestoreUnix != nullptr && _fclRestoreUnix->isValidQSYSPath(std::move(path));
}

// Without a companion the answer is an empty string, not the path unchanged.
std::string FclRestore::stripPathLevlel(std::string path, int levels) {
    return _fclRestoreUnix != nullptr ? _fclRestoreUnix->stripPathLevlel(std::move(path), levels) : std::string();
}
