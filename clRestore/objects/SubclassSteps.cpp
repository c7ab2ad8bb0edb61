/*
 * Turns a failed or post-failed open into a log line and an error id on the item's factory, and
 * resets the directories a restore made above an item. Every step reaches the job through the
 * item's `_ownerFactory`, and the factory's job may be null. resetsCreatedDirectories decides
 * whether a reset happens at all. resetCreatedDirectories then asks the factory whether the path
 * is a direct child, and only then applies the mode and the item's owner.
 */
#include "clRestore/objects/SubclassSteps.h"

#include <cerrno>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/files/PlantedLinks.h"
#include "platform/log/LogWriter.h"
#include "protocol/FsrMessages.h"

namespace fclobjects {

int baseOpenFailed(FsRestoreUnixObject& item) {
    // Another user's link refused on the item's way is its cause, whatever the calls after it left in errno.
    const int err = wzfiles::linkRefusedFor(item._filename) ? EPERM : errno;
    FCL_LOG(0, "Error [%d] while opening [%s] (base class)", err, item._filename.c_str());
    // Only ENOSPC maps to a full disk; any other errno, EPERM from a refused link included, gives
    // the not-created id.
    item._ownerFactory->setErrCode(err == ENOSPC ? fclitem::kDiskFull : fclitem::kCreateFailed);
    return 0;
}

int postOpenFailed(FsRestoreUnixObject& item) {
    FCL_LOG(0, "Error [%d] while post-opening [%s] (base class)", errno, item._filename.c_str());
    // An id already set to user-may-not-read stays; any other id the factory holds is overwritten.
    if (item._ownerFactory->getErrCode() != fclitem::kUserMayNotRead) {
        item._ownerFactory->setErrCode(fclitem::kCreateFailed);
    }
    return 0;
}

bool resetsCreatedDirectories(FsRestoreUnixObject& item) {
    FsRestoreUnixObjectsFactory& factory = *item._ownerFactory;
    FclRestore* job = factory.getJob();
    // A null job counts as neither a PostgreSQL nor a cache-database restore, so then only the
    // sync and NDMP tests can stop the reset.
    return !factory.IsSyncRestore() &&
           (job == nullptr || (job->getAppType() != fclapps::kPostgresAppType && !job->IsCacheDBRestore())) &&
           (factory.getOptions() & FSR_OPT_NDMP) == 0;
}

void resetCreatedDirectories(FsRestoreUnixObject& item, const std::string& path, mode_t mode, const char* physical) {
    FsRestoreUnixObjectsFactory& factory = *item._ownerFactory;
    // `dir` and `index` are filled by isDirectChildDir and are passed on only when it answers
    // true.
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
    resetCreatedDirectories(item, item._ownerFactory->itemNamedAsFile(path), mode, physical);
}

void keepHeaderPath(FsRestoreUnixObject& item, const std::string& name, std::string& headerPath) {
    FclRestore* job = item._ownerFactory->getJob();
    // Only a cache-database job sets `headerPath`; for any other job it stays as the caller left
    // it.
    if (job != nullptr && job->IsCacheDBRestore()) {
        headerPath = name;
    }
}

}  // namespace fclobjects
