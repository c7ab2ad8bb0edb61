/*
 * Stands in for the Solr and SolrCloud index clients on a machine without a reachable search
 * index. Every call is recorded in the job journal under "solr" and then answered from the local
 * search index table. When the index is unreachable the calls fail with the function-failed code,
 * and per-file flags in the table (lookupFails, parseFails, updateFails) turn a known file's call
 * into a failure. lookUp is the shared path of both restore-path queries; UpdateMetadata reads the
 * metadata file with a size cap before handing it over.
 */
#include "platform/apps/SolrIndexClients.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/apps/SearchIndexTable.h"
#include "platform/events/Journal.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/support/FXErrorUtil.h"
#include "platform/support/FXPath.h"

namespace {

const char kJournalComponent[] = "solr";
const int kErrorFunctionFailed = 1627;
const int kErrorFileNotFound = 2;
const int kErrorInvalidData = 13;

// Shared by the restore-path queries and ParseDummyFilePath, so a file missing from the table
// gives the same file-not-found error everywhere.
CQiError unknownFile(const FXCodeLocation& where, const std::string& dummyPath) {
    return FXErrorUtil::ErrorWin32(where, kErrorFileNotFound, "The search index knows no file [%s]", dummyPath.c_str());
}

// The whole file at `path`, read through the file calls in pieces and never past `most` bytes: never through a final
// link, never a FIFO or a device put at its name (ENXIO); a directory fails its read (EISDIR). False with errno; EFBIG
// for a file of more than `most` bytes, with its size in `size` (as much as was read, when it grew meanwhile).
bool readRegularFile(const std::string& path, uint64_t most, std::string* contents, uint64_t* size) {
    wzfiles::UniqueFd fd(open_utf(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    if (*size > most) {
        errno = EFBIG;
        return false;
    }
    // The fstat size is only a hint here; a file that shrank meanwhile just yields a shorter
    // string.
    contents->reserve(static_cast<size_t>(*size));
    char buffer[64 * 1024];
    // A return of 0 from readFully ends the loop at end of file; a negative one fails the whole
    // read.
    for (ssize_t n; (n = wzfiles::readFully(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            return false;
        }
        // Example: with most = 100 and 80 bytes already kept, a piece of 30 bytes gives 110 > 100,
        // so size becomes 110 and EFBIG is returned with contents still at 80 bytes.
        if (contents->size() + static_cast<size_t>(n) > most) {
            *size = contents->size() + static_cast<size_t>(n);
            errno = EFBIG;
            return false;
        }
        contents->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

SolrIndexStandIn::SolrIndexStandIn(const char* kind, unsigned long long clientId) : kind_(kind), clientId_(clientId) {
    record("made");
}

void SolrIndexStandIn::record(const std::string& call) const {
    wzplatform::journal(kJournalComponent, std::string(kind_) + " client " + std::to_string(clientId_) + ": " + call);
}

CQiError SolrIndexStandIn::noIndex(const FXCodeLocation& where, const char* operation) const {
    return FXErrorUtil::ErrorWin32(where, kErrorFunctionFailed,
                                   "No search index is reachable from this machine: %s for client %llu cannot be done",
                                   operation, clientId_);
}

// unmapped is cleared first so a failure before the table is consulted leaves it false.
CQiError SolrIndexStandIn::lookUp(const std::string& dummyPath, wzsearch::IndexFile& file, bool& unmapped) const {
    unmapped = false;
    if (!wzsearch::indexReachable()) {
        return noIndex(FX_HERE, "finding the restore path of an index file");
    }
    if (!wzsearch::findByDummyPath(dummyPath, file)) {
        return unknownFile(FX_HERE, dummyPath);
    }
    // The index's word on a file it knows, whether or not it can place it.
    unmapped = file.unmapped;
    if (file.lookupFails) {
        return FXErrorUtil::ErrorWin32(FX_HERE, kErrorFunctionFailed, "The search index cannot place the file [%s]",
                                       dummyPath.c_str());
    }
    return CQiError::Success();
}

CQiError SolrIndexStandIn::GetInplaceRestorePath(const std::string& dummyPath, std::string& actualPath,
                                                 bool& unmapped) {
    record("in-place path of [" + dummyPath + "]");
    // Cleared first so a failed lookup leaves an empty path, not a value from before the call.
    actualPath.clear();
    wzsearch::IndexFile file;
    CQiError error = lookUp(dummyPath, file, unmapped);
    if (error.IsError()) {
        return error;
    }
    actualPath = file.actualPath;
    return CQiError::Success();
}

CQiError SolrIndexStandIn::GetOutOfPlaceRestorePath(const std::string& dummyPath, const std::string& destination,
                                                    std::string& destinationPath, bool& unmapped) {
    record("out-of-place path of [" + dummyPath + "] under [" + destination + "]");
    destinationPath.clear();
    wzsearch::IndexFile file;
    CQiError error = lookUp(dummyPath, file, unmapped);
    if (error.IsError()) {
        return error;
    }
    // The index's actual path is joined beneath the caller's destination by FXPath::Append, with
    // the flag 0 passed as it stands.
    destinationPath = destination;
    FXPath::Append(destinationPath, file.actualPath, 0);
    return CQiError::Success();
}

CSolrCloudApi::CSolrCloudApi(unsigned long long clientId, const std::string& instance, WZJobCtrlClient* jobControl,
                             bool flag)
    : SolrIndexStandIn("SolrCloud", clientId) {
    (void)instance, (void)jobControl, (void)flag;
}

void CSolrCloudApi::SetNodeHostName(const std::string& hostName) {
    nodeHostName_ = hostName;
    record("node host name [" + hostName + "]");
}

CQiError CSolrCloudApi::PopulateCollectionsInfo(const std::string& directory) {
    record("collections info from [" + directory + "]");
    if (!wzsearch::indexReachable()) {
        return noIndex(FX_HERE, "reading the collections information");
    }
    return CQiError::Success();
}

CSolrIndexApi::CSolrIndexApi(unsigned long long clientId, const std::string& instance, const std::string& core,
                             WZJobCtrlClient* jobControl, bool flag)
    : SolrIndexStandIn("Solr", clientId) {
    (void)instance, (void)core, (void)jobControl, (void)flag;
}

CQiError CSolrIndexApi::UpdateMetadata(const std::string& path, bool inPlace) {
    record(std::string(inPlace ? "in-place" : "out-of-place") + " metadata update from [" + path + "]");
    // Reachability is checked before the file is read, so an unreachable index fails with
    // function-failed even when the file is missing.
    if (!wzsearch::indexReachable()) {
        return noIndex(FX_HERE, "updating the index metadata");
    }
    std::string contents;
    uint64_t size = 0;
    if (!readRegularFile(path, kMostMetadataBytes, &contents, &size)) {
        // EFBIG comes with the size, either fstat's or how much was read when the file grew; any
        // other errno is reported as file-not-found with its message.
        if (errno == EFBIG) {
            return FXErrorUtil::ErrorWin32(
                FX_HERE, kErrorInvalidData,
                "The metadata file [%s] is larger than the %llu bytes the search index takes of one (%llu bytes): "
                "it is not handed over",
                path.c_str(), static_cast<unsigned long long>(kMostMetadataBytes),
                static_cast<unsigned long long>(size));
        }
        return FXErrorUtil::ErrorWin32(FX_HERE, kErrorFileNotFound, "The metadata file [%s] cannot be read: %s",
                                       path.c_str(), strerror(errno));
    }
    wzsearch::IndexFile file;
    // A file the table does not know by its actual path is still accepted; only a known file with
    // updateFails set is refused.
    if (wzsearch::findByActualPath(path, file) && file.updateFails) {
        return FXErrorUtil::ErrorWin32(FX_HERE, kErrorInvalidData, "The search index refuses the metadata file [%s]",
                                       path.c_str());
    }
    // The contents are handed over only after both checks pass, so a refused or unreadable file
    // records nothing.
    wzsearch::noteMetadataReceived({path, contents});
    return CQiError::Success();
}

CQiError RestoreFileDetail::ParseDummyFilePath(const std::string& path, bool& unmapped) {
    // The journal line comes first, so a failed parse still shows there; unlike lookUp, no
    // reachability check is made.
    wzplatform::journal(kJournalComponent, std::string(kind_) + " dummy path [" + path + "] parsed");
    wzsearch::IndexFile file;
    if (!wzsearch::findByDummyPath(path, file)) {
        return unknownFile(FX_HERE, path);
    }
    if (file.parseFails) {
        return FXErrorUtil::ErrorWin32(FX_HERE, kErrorInvalidData, "The dummy path [%s] does not parse", path.c_str());
    }
    // fileType_ and unmapped are set only on success; on failure the caller's unmapped keeps
    // whatever it held.
    fileType_ = file.kind;
    unmapped = file.unmapped;
    return CQiError::Success();
}
