#include "clRestore/objects/MediaRefusal.h"

#include <cerrno>

#include "clRestore/support/PathText.h"
#include "platform/files/MediaGuard.h"
#include "platform/log/LogWriter.h"

bool fclobjects::refusedForMedia(const std::string& path, const struct stat* entry, bool followLink) {
    if (!wzfiles::landsInMediaDirectory(path.c_str(), entry, followLink)) {
        return false;
    }
    // A directory's name is given as the results file gives it, without its final '/'.
    FCL_ERROR("[%s] lies at or in %s, the media directory the job reads: nothing is restored there",
              std::string(fclpath::withoutTrailingSlashes(path)).c_str(), wzfiles::guardedMediaDirectory().c_str());
    errno = EPERM;
    return true;
}
