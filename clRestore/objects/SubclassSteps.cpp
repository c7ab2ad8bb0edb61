#include "clRestore/objects/SubclassSteps.h"

#include <cerrno>
#include <cstring>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"

namespace fclobjects {

int baseOpenFailed(FsRestoreUnixObject& item) {
    const int err = errno;
    FCL_LOG(0, "Error [%d] while opening [%s] (base class)", err, item._filename.c_str());
    item._ownerFactory->setErrCode(err == ENOSPC ? fclitem::kDiskFull : fclitem::kCreateFailed);
    return 0;
}

int postOpenFailed(FsRestoreUnixObject& item) {
    FCL_LOG(0, "Error [%d] while post-opening [%s] (base class)", errno, item._filename.c_str());
    if (item._ownerFactory->getErrCode() != fclitem::kUserMayNotRead) {
        item._ownerFactory->setErrCode(fclitem::kCreateFailed);
    }
    return 0;
}

bool resetsCreatedDirectories(FsRestoreUnixObject& item) {
    FsRestoreUnixObjectsFactory& factory = *item._ownerFactory;
    FclRestore* job = factory.getJob();
    return !factory.IsSyncRestore() &&
           (job == nullptr || (job->getAppType() != fclapps::kPostgresAppType && !job->IsCacheDBRestore())) &&
           (factory.getOptions() & FSR_OPT_NDMP) == 0;
}

void resetCreatedDirectories(FsRestoreUnixObject& item, const std::string& path, mode_t mode, const char* physical) {
    FsRestoreUnixObjectsFactory& factory = *item._ownerFactory;
    std::string dir = "/";
    int index = 0;
    const bool child = physical != nullptr ? factory.isDirectChildDir(path.c_str(), dir, index, physical)
                                           : factory.isDirectChildDir(path.c_str(), dir, index);
    if (child) {
        factory.resetMkdirPermOwnerGroup(dir, index, mode, static_cast<uid_t>(item._uid),
                                         static_cast<gid_t>(item._gid));
    }
}

void resetCreatedDirectoriesAboveFile(FsRestoreUnixObject& item, const std::string& path, mode_t mode,
                                      const char* physical) {
    // Named in a buffer of the thread's that keeps its room from item to item.
    thread_local std::string named;
    named.assign(path).push_back('/');
    resetCreatedDirectories(item, named, mode, physical);
}

void keepHeaderPath(FsRestoreUnixObject& item, const std::string& name, std::string& headerPath) {
    FclRestore* job = item._ownerFactory->getJob();
    if (job != nullptr && job->IsCacheDBRestore()) {
        headerPath = name;
    }
}

void keepText(std::string& buffer, const char* text, size_t length) {
    if (buffer.size() != length || std::memcmp(buffer.data(), text, length) != 0) {
        buffer.assign(text, length);
    }
}

namespace {

// How much of `path` parentDirectory keeps: 0 for "/".
size_t parentLength(const std::string& path) {
    const void* slash = memrchr(path.data(), '/', path.size());
    return slash == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(slash) - path.data());
}

}  // namespace

std::string parentDirectory(const std::string& path) {
    const size_t length = parentLength(path);
    return length == 0 ? std::string("/") : path.substr(0, length);
}

const std::string& keepParentDirectory(std::string& buffer, const std::string& path) {
    const size_t length = parentLength(path);
    if (length == 0) {
        keepText(buffer, "/", 1);
    } else {
        keepText(buffer, path.data(), length);
    }
    return buffer;
}

}  // namespace fclobjects
