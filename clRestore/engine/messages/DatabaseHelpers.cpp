// The services of database restores: the MySQL metadata fetched from the backup index before the first MySQL item,
// and the revert of an archive's volume snapshots in place of its restore.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "clRestore/engine/AppTypes.h"
#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/objects/StaticUtils.h"
#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/apps/ClientApplications.h"
#include "platform/clients/ClientDirectory.h"
#include "platform/events/EvEvent.h"
#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/index/IndexFiles.h"
#include "platform/jobs/WZJobClient.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/WZPlatformAgents.h"
#include "platform/snapshots/VolumeSnaps.h"
#include "platform/tasks/EvTask.h"
#include "protocol/FsrMessages.h"

namespace {

constexpr unsigned long kLogRestoreTypeOption = 0x127c15c8;
constexpr unsigned long kStagingDirectoryOption = 0x86f6b98;
constexpr unsigned long kRevertOption = 0x8e66a87;
constexpr int kSnapshotUnavailable = 0x17000075;
constexpr int kRetrieveValidFlags = 0x1e;
constexpr int kSubclientListKind = 5;

const char kMasterPrefix[] = "wz_master_";
const char kMasterSuffix[] = ".info";
const char kConfigPrefix[] = "wz_my_";
const char kConfigSuffix[] = ".cnf";
// A master information or server configuration file holds a few kilobytes.
constexpr uint64_t kMostMetadataBytes = 16u << 20;

std::string masterName(const std::string& job) {
    return kMasterPrefix + job + kMasterSuffix;
}

std::string configName(const std::string& job) {
    return kConfigPrefix + job + kConfigSuffix;
}

// The backup job of `name` when it is named exactly as the index query names a master file: "wz_master_", the job
// number (decimal, without a leading zero) and ".info"; 0 for any other name.
unsigned long long masterJobOf(const std::string& name) {
    const size_t prefix = sizeof kMasterPrefix - 1;
    const size_t suffix = sizeof kMasterSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kMasterPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kMasterSuffix) != 0) {
        return 0;
    }
    const std::string digits = name.substr(prefix, name.size() - prefix - suffix);
    if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    errno = 0;
    const unsigned long long job = std::strtoull(digits.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : job;
}

// The staging directory, held open: the user's own directory, where the index query puts the metadata files among
// whatever else the user keeps there. Only the fetch's own files are ever removed or read: regular files of one name,
// named exactly as the query names them. Any other entry (a look-alike name, a FIFO, a directory, a link, a file with
// other names) is the user's and stays as it is.
class StagingDirectory {
public:
    explicit StagingDirectory(const std::string& path) : path_(path) {
        dir_.reset(open_utf(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    bool opened() const { return dir_.valid(); }

    // The job numbers of the master files, in the directory's order; false with errno when it cannot be read.
    bool masterJobs(std::vector<unsigned long long>* jobs) const {
        wzfiles::UniqueFd listed(fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0));
        DIR* d = listed.valid() ? fdopendir(listed.get()) : nullptr;
        if (d == nullptr) {
            return false;
        }
        listed.release();  // the stream owns it now
        while (const dirent* entry = readdir(d)) {
            const unsigned long long job = masterJobOf(entry->d_name);
            if (job != 0 && isOwnFile(entry->d_name)) {
                jobs->push_back(job);
            }
        }
        closedir(d);
        return true;
    }

    // Removes the pair of backup job `job`, each file only when it is the fetch's own.
    void removePair(unsigned long long job) const {
        for (const std::string& name : {masterName(std::to_string(job)), configName(std::to_string(job))}) {
            // One name beneath the directory held, never followed, never a directory.
            if (isOwnFile(name) && wzfiles::removeBeneath(dir_.get(), name.c_str()) != 0 && errno != ENOENT) {
                FCL_LOG(0, "Failed to remove [%s/%s]: %s", path_.c_str(), name.c_str(), strerror(errno));
            }
        }
    }

    // The whole file `name` as text, false with errno when it cannot be read. Opened through the door: never through
    // a link, never a FIFO or a device (ENXIO); a directory fails its read (EISDIR). A file past kMostMetadataBytes is
    // no metadata the index wrote: refused with EFBIG before it is read, or once it grows past it.
    bool read(const std::string& name, std::string* text) const {
        wzfiles::UniqueFd fd(wzfiles::openBeneath(dir_.get(), name.c_str(), O_RDONLY));
        struct stat st;
        if (fd.valid() && fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMostMetadataBytes) {
            return tooLarge(name);
        }
        FILE* file = fd.valid() ? fdopen(fd.get(), "r") : nullptr;
        if (file == nullptr) {
            return false;
        }
        fd.release();
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) {
            if (text->size() + n > kMostMetadataBytes) {
                fclose(file);
                return tooLarge(name);
            }
            text->append(buffer, n);
        }
        const bool ok = ferror(file) == 0;
        const int err = errno;
        fclose(file);
        errno = err;
        return ok;
    }

    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

private:
    bool tooLarge(const std::string& name) const {
        FCL_ERROR("[%s] holds more than the %llu bytes of a metadata file of the index: it is not read",
                  pathOf(name).c_str(), static_cast<unsigned long long>(kMostMetadataBytes));
        errno = EFBIG;
        return false;
    }

    bool isOwnFile(const std::string& name) const {
        struct stat st;
        if (fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            return true;
        }
        FCL_LOG(1, "[%s] is not a metadata file of the index (%s): it is left alone", pathOf(name).c_str(),
                S_ISREG(st.st_mode) ? "a file with other names" : "not a regular file");
        return false;
    }

    std::string path_;
    wzfiles::UniqueFd dir_;
};

// Keeps only the pair of the newest backup job among the master files of the staging directory; `newest` is the
// newest found so far.
bool keepNewestPair(const StagingDirectory& staging, unsigned long long& newest) {
    std::vector<unsigned long long> jobs;
    if (!staging.opened() || !staging.masterJobs(&jobs)) {
        FCL_LOG(0, "opendir (%s) failed:%d", staging.path().c_str(), errno);
        return false;
    }
    for (const unsigned long long job : jobs) {
        FCL_LOG(0, "LatestJobID = %lu, currJobId = %lu", static_cast<unsigned long>(newest),
                static_cast<unsigned long>(job));
        if (newest < job) {
            if (newest != 0) {
                staging.removePair(newest);
            }
            newest = job;
        } else if (job != newest) {
            staging.removePair(job);
        }
    }
    return true;
}

// The directory of the default subclient of the local client's MySQL application; false when a lookup fails.
bool defaultSubclientDirectory(unsigned long zendrelId, long instanceId, std::string* directory) {
    std::string machine;
    if (!wzapps::getPhysicalMachine(&machine)) {
        FCL_LOG(0, "Failed to get local client name.");
        return false;
    }
    unsigned long clientId = 0;
    if (WZClient(machine, false, 0).getClientId(clientId, nullptr) != 0) {
        FCL_LOG(0, "Failed to client Id for local client [%s]", machine.c_str());
        return false;
    }
    ClientApplicationList list;
    std::vector<std::string> applications;
    const int rc = list.getApplications(zendrelId, clientId, fclapps::kMySqlAppType,
                                        static_cast<unsigned long>(instanceId), applications);
    if (rc != 0) {
        FCL_LOG(0, "AppTypeId  lookup failed.errorcode [%d]", rc);
        return false;
    }
    // Without a MySQL application there is no backup set whose subclients could hold the metadata.
    if (applications.empty()) {
        FCL_LOG(0, "No MySQL application on local client [%s]", machine.c_str());
        return false;
    }
    DbApplicationId application(applications.front());
    const WZDbBackupSet* backupSet = application.getBackupSet(nullptr);
    if (backupSet == nullptr) {
        FCL_LOG(0, "getBackupSet failed errCode [%d], error [%s]", application.getLastError(),
                application.getErrorString().c_str());
        return false;
    }
    std::vector<Subclient> subclients;
    const int listed = list.getSubclientList(0, backupSet->getId(), nullptr, kSubclientListKind, subclients);
    if (listed != 0) {
        FCL_LOG(0, "getSubclientList failed: retCode = [%d]", listed);
        return false;
    }
    subclientFiles record;
    for (Subclient& subclient : subclients) {
        bool isDefault = false;
        if (subclient.isDefaultSubclient(isDefault, nullptr) != 0) {
            FCL_LOG(0, "Failed to determine if this is the default subclient");
            return false;
        }
        if (!isDefault) {
            continue;
        }
        FCL_LOG(0, "default subclient Id = [%ld]", static_cast<long>(subclient.getId()));
        if (GetSubclientDirAndFiles(static_cast<unsigned int>(zendrelId), static_cast<unsigned int>(subclient.getId()),
                                    &record, 0, nullptr) == -1) {
            FCL_LOG(0, "failed to GetSubclientDirAndFiles");
            return false;
        }
        break;
    }
    *directory = record.subclientDir;
    FCL_LOG(0, "defult subclientDir = [%s]", directory->c_str());
    return true;
}

// The snapshot client takes each id as an int: an id it cannot hold would select some other archive's snapshots.
bool fitsSnapshotCall(unsigned long long value) {
    return value <= static_cast<unsigned long long>(INT_MAX);
}

}  // namespace

int FclRestore::FetchMySqlIndexMetadata(bool browse) {
    const unsigned int browseMode = browse && !_fclRestoreUnix->IsFsBlockLevelLiveRestore() ? 2 : 0;
    boost::shared_ptr<EvRstTask> task;
    CQiError error = _fclRestoreUnix->getRestoreTaskObject(getJobID(), task, true);
    if (error.IsError()) {
        FCL_ERROR("%s", error.AsString().c_str());
        return -1;
    }
    long toTime = 0;
    if (task->getToTime(toTime) != 0) {
        FCL_LOG(0, "rstTask.getToTime failed");
        return -1;
    }
    long instanceId = 0;
    if (task->getDestinationInstanceId(instanceId) != 0) {
        FCL_LOG(0, "Failed to get destinationInstanecId value, rstTask.getDestinationInstanceId");
        return -1;
    }
    int logRestoreType = 0;
    if (task->getOptionInt(kLogRestoreTypeOption, logRestoreType) != 0) {
        FCL_LOG(0, "MySQL, MYSQLRSTOPTION_LOG_RESTORE_TYPE value from restore task could not be retrieved");
        return -1;
    }
    const unsigned long zendrelId = static_cast<unsigned long>(_initData->zendrelNumber);
    const unsigned long appNumber = static_cast<unsigned long>(_initData->appNumber);
    std::string directory;
    if (logRestoreType == 0) {
        if (!defaultSubclientDirectory(zendrelId, instanceId, &directory)) {
            return -1;
        }
    } else {
        std::list<std::string> values;
        if (task->getOptionString(kStagingDirectoryOption, values) != 0 || values.empty()) {
            FCL_LOG(0, "MySQL, MYSQLRSTOPTION_LOG_RESTORE_TYPE value from restore task could not be retrieved");
            return -1;
        }
        directory = values.front();
    }

    FCL_LOG(0, "Browsing MySQL SNAP index with [%ld] timestamp for subclient [%lu]", toTime, appNumber);
    const std::string client =
        !_clientNameFromHost.empty() ? _clientNameFromHost : WZPI_Focus::getFocusClientName(true);
    FCL_LOG(0, "WZPI_Focus::getFocusClientName() = %s", client.c_str());
    FCL_LOG(0, "m_maHostName= %s", m_maHostName.c_str());
    WZClient(m_maHostName, true, 0).getNetworkHostnameMangled(_fclRestoreUnix->m_maNetworkHostName, nullptr);
    std::string demangledClient;
    int first = 0;
    int second = 0;
    DemangleHostName(_fclRestoreUnix->m_maNetworkHostName.c_str(), demangledClient, _fclRestoreUnix->m_maIndexHostName,
                     first, second);

    std::string made = directory;
    if (StaticUtils::createDirsIteratively(&made[0]) == 0) {
        FCL_LOG(0, "could not create [%s] dir", directory.c_str());
        return -1;
    }
    std::list<std::string> patterns{std::string(kMasterPrefix) + "*" + kMasterSuffix, std::string(kConfigPrefix) + "*"};
    FCL_LOG(0, "Querying file [%s]", patterns.front().c_str());
    if (toTime == 0) {
        toTime = static_cast<long>(time(nullptr));
    }
    const std::string& indexHost = _fclRestoreUnix->m_maIndexHostName;
    FCL_LOG(0, "%s:%lu:%lu:%ld:%lld:%d:%s", indexHost.c_str(), zendrelId, appNumber, toTime, 0LL,
            static_cast<int>(browseMode), directory.c_str());
    if (GetIndexFiles(indexHost, static_cast<unsigned int>(zendrelId), static_cast<unsigned int>(appNumber),
                      static_cast<unsigned int>(toTime), 0, browseMode, 0, directory.c_str(), &patterns,
                      nullptr) != 0) {
        FCL_LOG(0, "Failed to fetch optional Files from index");
        return -1;
    }
    unsigned long long& newest = _fclRestoreUnix->mysqlLatestIndexJobId;
    const StagingDirectory staging(directory);
    if (!keepNewestPair(staging, newest)) {
        return -1;
    }
    const std::string job = newest != 0 ? std::to_string(newest) : std::string();
    const std::string master = staging.pathOf(masterName(job));
    std::string masterInfo;
    if (!staging.read(masterName(job), &masterInfo)) {
        FCL_LOG(0, "opening [%s] file got error:%d", master.c_str(), errno);
        return -1;
    }
    // The master information holds the replication password: only where it is and how big it is go to the log.
    FCL_LOG(0, "**** masterInfo = [%s] (%zu bytes)", master.c_str(), masterInfo.size());
    const std::string config = staging.pathOf(configName(job));
    std::string cnfInfo;
    if (!staging.read(configName(job), &cnfInfo)) {
        FCL_LOG(0, "opening [%s] file got error:%d", config.c_str(), errno);
        return -1;
    }
    FCL_LOG(0, "**** cnfInfo = [%s]", cnfInfo.c_str());
    return 0;
}

int FclRestore::fetchMySqlIndexMetadataOnce(bool browse) {
    // The reader's file headers and the processing thread's snap sources both trigger the fetch: one runs it, and
    // no two prune the staging directory at once.
    static std::mutex fetchLock;
    std::lock_guard<std::mutex> guard(fetchLock);
    if (m_mysqlIndexFetched) {
        return 0;
    }
    FCL_LOG(0, "m_mysqlIndexFetched = [FALSE]");
    if (FetchMySqlIndexMetadata(browse) != 0) {
        return -1;
    }
    m_mysqlIndexFetched = true;
    return 0;
}

int FclRestore::CheckAndDoRevertForDB(FSROpenArchive* rec, bool& reverted) {
    FCL_LOG(0, "Enter.");
    reverted = false;
    if (rec == nullptr) {
        FCL_LOG(0, "Invalid argument: FSROpenArchive is NULL");
        return -1;
    }
    const unsigned long appType = getAppType();
    bool revert = false;
    if (appType == fclapps::kMySqlAppType || appType == fclapps::kPostgresAppType) {
        if (appType == fclapps::kPostgresAppType &&
            (_factory == nullptr || (_factory->getOptions() & FSR_OPT_PG_LOG_RESTORE) != 0)) {
            FCL_LOG(0, "PostgreSQL Log Restore job");
        } else {
            boost::shared_ptr<EvRstTask> task;
            CQiError error = _fclRestoreUnix->getRestoreTaskObject(getJobID(), task, false);
            if (error.IsError()) {
                FCL_ERROR("%s", error.AsString().c_str());
                return -1;
            }
            if (task->getOptionBool(kRevertOption, revert) == 0) {
                FCL_LOG(0, "revert option is %s taskId = %lld", revert ? "set" : "not set", getJobID());
            } else {
                FCL_LOG(0, "Error retrieving option ER_EX_REVERT_RESTORE option. Will assume non-revert restore");
                revert = false;
            }
        }
    }
    if (!revert) {
        return 0;
    }
    const long long jobId = getJobID();
    const unsigned long long copy = _initData->copyPrecedence;
    FCL_LOG(0, "Archive <%ld %ld %ld> with copy=%lu, jobId=%lld currentJobId=%lld", static_cast<long>(rec->zendrelId),
            static_cast<long>(rec->middleId), static_cast<long>(rec->archiveFileId), static_cast<unsigned long>(copy),
            jobId, jobId);
    FCL_LOG(0, "Attempting revert ...");
    WZSnapClientAPI snaps;
    SMVolSnapInfo info;
    const bool fits = jobId >= 0 && fitsSnapshotCall(static_cast<unsigned long long>(jobId)) &&
                      fitsSnapshotCall(rec->archiveFileId) && fitsSnapshotCall(rec->zendrelId) &&
                      fitsSnapshotCall(copy);
    if (fits) {
        info.setJobId(static_cast<int>(jobId));
        info.setArchFileId(static_cast<int>(rec->archiveFileId));
        info.setZendrelId(static_cast<int>(rec->zendrelId));
        info.setCopyParam(static_cast<int>(copy));
        info.setRetrieveValidFlags(kRetrieveValidFlags);
    } else {
        FCL_ERROR(
            "Archive <%llu %llu %llu> of job %lld with copy %llu: an id is too large for the snapshot client, "
            "the revert is refused",
            static_cast<unsigned long long>(rec->zendrelId), static_cast<unsigned long long>(rec->middleId),
            static_cast<unsigned long long>(rec->archiveFileId), jobId, copy);
    }
    if (!fits || !snaps.getVolumeSnaps(info)) {
        FCL_LOG(0, "getVolumeSnaps failed for archFile <%ld %ld %ld> with rc=%d", static_cast<long>(rec->zendrelId),
                static_cast<long>(rec->middleId), static_cast<long>(rec->archiveFileId), 0);
        _event->CriticalEvent(kSnapshotUnavailable, 0, 0);
        FCL_LOG(0, "The snapshot is not available for revert restore");
        if (_rstJobClientReady == 1 && _rstJobClient != nullptr) {
            _rstJobClient->setPendingCause(kSnapshotUnavailable);
        }
        terminateOnFatalError();
        return -1;
    }
    if (snaps.revertVolumeSnaps(info) == 0) {
        FCL_LOG(0, "Failed to revert snapshot for ArchFile");
        sendMsgToFIR(FSR_MSG_FAILURE);
        terminateOnFatalError();
        return -1;
    }
    _statistics->setFilesSucceeded(static_cast<unsigned long>(_initData->numFiles));
    reverted = true;
    sendMsgToFIR(FSR_MSG_SUCCESS);
    m_ignoreMsgsForRevert = true;
    return 0;
}
