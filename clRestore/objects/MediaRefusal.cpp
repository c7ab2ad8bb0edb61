#include "clRestore/objects/MediaRefusal.h"

#include <cerrno>

#include "platform/files/MediaGuard.h"
#include "platform/log/LogWriter.h"

bool fclobjects::refusedForMedia(const std::string& path, const struct stat* entry, bool followLink) {
    if (!wzfiles::landsInMediaDirectory(path.c_str(), entry, followLink)) {
        return false;
    }
    FCL_ERROR("[%s] lies at or in %s, the media directory the job reads: nothing is restored there", path.c_str(),
              wzfiles::guardedMediaDirectory().c_str());
    errno = EPERM;
    return true;
}
