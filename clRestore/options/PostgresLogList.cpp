// The list of a PostgreSQL log restore: the destination of every log file restored, one per line, in the job's
// results tree, where the database's recovery picks them up.
//
// The list is the job's own file: it is written whole under a name of its own beside the list and then renamed over
// the list's name, in the list's directory held open (entered without following a link). Whatever stood at the name
// (a link, a FIFO, a file with other names) is replaced, never written through or waited on, and a reader never finds
// half a list.
#include "clRestore/options/PostgresLogList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "platform/files/Door.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"
#include "platform/settings/WZPlatformAgents.h"

namespace {

// The name as one log line: line breaks shown as "\n" and "\r".
std::string oneLine(const std::string& name) {
    std::string shown;
    for (char c : name) {
        shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    return shown;
}

}  // namespace

void fclpostgres::noteItemClosed(FclRestore& job, FsRestoreObject& object, const std::string& name,
                                 unsigned long code) {
    if (code != 0 || name.empty() || job._fclRestoreUnix == nullptr || job._factory == nullptr ||
        job.getAppType() != fclapps::kPostgresAppType || (job._factory->getOptions() & FSR_OPT_PG_LOG_RESTORE) == 0) {
        return;
    }
    const FsRestoreUnixObject* unixObject = asUnixObject(&object);
    if (unixObject == nullptr || (unixObject->_mode & S_IFMT) != S_IFREG) {
        return;
    }
    job._fclRestoreUnix->_restoredLogFiles.push_back(name);
}

int FclRestoreUNIX::copyLogFilesList(long long jobId) {
    const std::string results = WZPI_CommClient().getJobResultsDirectory(WZPI_Focus::getFocusClientName(true).c_str());
    const std::string directory = results + "/WZ_JobResults/2/0/" + std::to_string(jobId);
    const std::string name = "postgresLog_" + std::to_string(jobId);
    const std::string path = directory + "/" + name;
    FCL_LOG(0, "Opening [%s] to write name of files restored", path.c_str());
    const std::string part = name + ".part-" + std::to_string(getpid());
    wzfiles::UniqueFd dir(wzplatform::openFile(directory, O_PATH | O_DIRECTORY));
    wzfiles::UniqueFd list(
        dir.valid() ? wzfiles::openBeneath(dir.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666) : -1);
    if (!list.valid()) {
        FCL_ERROR("Failed to open file [%s] for write. Error:%d", path.c_str(), errno);
        return -1;
    }
    std::string text;
    for (const std::string& restored : _restoredLogFiles) {
        // Each line is one name: a name with a line break would be read back as two files that were not restored.
        if (restored.find_first_of("\r\n") != std::string::npos) {
            FCL_ERROR("Restored log file [%s] has a line break in its name: it is left out of the list",
                      oneLine(restored).c_str());
            continue;
        }
        FCL_LOG(2, "Writing [%s]", restored.c_str());
        text += restored + "\n";
    }
    // A list cut short by a full disk would leave restored files unknown to the recovery. The rename is beneath the
    // directory held: it replaces the entry at the name, never what a link there leads to.
    const bool written = wzfiles::writeFully(list.get(), text.data(), text.size()) == text.size() &&
                         ::close(list.release()) == 0 &&
                         wzfiles::renameBeneath(dir.get(), part.c_str(), name.c_str()) == 0;
    if (!written) {
        FCL_ERROR("Failed to write file [%s]. Error:%d", path.c_str(), errno);
        wzfiles::removeBeneath(dir.get(), part.c_str());
        return -1;
    }
    return 0;
}
