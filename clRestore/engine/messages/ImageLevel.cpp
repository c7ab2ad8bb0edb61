// Image-level restores: the FIR sends, per file, where its pieces lie in the extents of the archive files, then its
// attributes and its final result. This side queues the pieces, applies the attributes and records the results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/engine/messages/ImageEntries.h"
#include "clRestore/engine/messages/ImageRecords.h"
#include "clRestore/factory/FsRestoreObjectsFactory.h"
#include "clRestore/support/ClExceptError.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/settings/PlatformPaths.h"

namespace {

constexpr size_t kImageNameBuffer = 2048;
constexpr size_t kInPlaceNameLimit = 1024;
constexpr uint32_t kAclMarker = 0xffee;

// Whether `path` has a ".." component: no name sent by the FIR may climb out of where it is put.
bool climbs(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        end = end == std::string::npos ? path.size() : end;
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

}  // namespace

bool image::jobKilled(FclRestore& job) {
    if (job._fatalError != 0 || job._stopReceived != 0) {
        FCL_LOG(0, "Quitting restore. Job should have been killed");
        // No more of the files the job began comes: none of them may look like the backup's.
        dateUnsettledFiles(job);
        return true;
    }
    return false;
}

bool FclRestore::OnMsgImgInit(FSRImgInit* rec) {
    if (rec == nullptr) {
        return true;
    }
    FCL_LOG(0, "Received Cluster size [%ld], Sector size [%d], Total number of files [%lld] for Image level vornak ",
            static_cast<long>(rec->clusterSize), rec->sectorSize == 0 ? 512 : rec->sectorSize,
            static_cast<long long>(rec->totalFiles));
    _imgClusterSize = static_cast<unsigned long long>(rec->clusterSize);
    _imgSectorSize = static_cast<unsigned long long>(rec->sectorSize == 0 ? 512 : rec->sectorSize);
    _imgTotalFiles = static_cast<unsigned long long>(rec->totalFiles);
    _failedFRNs.clear();
    _skippedFRNs.clear();
    _toRestoreFRNs.clear();
    _reportedFRNs.clear();
    _imgStartedFRNs.clear();

    image::forgetRestored(*this);
    // Where the job has no factory that guards the media it reads, the image steps guard it themselves.
    image::guardMedia(*this);

    // The file system's clock, read from a marker of this job's own: a file without a name, made in the job's results
    // directory (reached beneath the results directory, never through a link), so that nothing is left to remove.
    _restoreStartTime = static_cast<unsigned long long>(time(nullptr));
    const std::string directory = _jobResultsDir != nullptr ? _jobResultsDir : "";
    wzfiles::UniqueFd held;
    if (!directory.empty()) {
        held.reset(wzplatform::openFile(directory, O_PATH | O_DIRECTORY));
    }
    wzfiles::UniqueFd marker;
    if (held.valid()) {
        marker.reset(wzfiles::openBeneath(held.get(), ".", O_TMPFILE | O_WRONLY | O_DSYNC));
    }
    struct stat st {};
    if (!marker.valid()) {
        FCL_LOG(0, "failed to create file %s", (directory + "/startrestoretime").c_str());
    } else if (fstat(marker.get(), &st) != 0) {
        FCL_LOG(0, "failed to stat file %s", (directory + "/startrestoretime").c_str());
    } else {
        _restoreStartTime = static_cast<unsigned long long>(st.st_mtime);
        image::noteStart(*this, st.st_mtim);
        FCL_LOG(0, " got restoremodtime=%lu", static_cast<unsigned long>(_restoreStartTime));
    }
    return true;
}

bool FclRestore::CheckAndProcessNotInPlaceFiles(unsigned long long frn, char* name, char* out, unsigned int mode) {
    if (_failedFRNs.count(frn) != 0) {
        return false;
    }
    out[0] = '\0';
    const std::string source = name != nullptr ? name : "";
    std::string translated = source;
    const unsigned long options = _factory != nullptr ? _factory->getOptions() : 0;
    if ((options & FSR_OPT_OUT_OF_PLACE) != 0 && _factory != nullptr) {
        CXFileHeader header;
        const unsigned short kind = (mode & 0xf000) == 0x4000 ? 0x4000 : 0x8000;
        header.h_mode = kind;
        try {
            translated.clear();
            _factory->translatePathname(translated, source, &header, kind);
        } catch (const ClExceptError& error) {
            FCL_LOG(0, "Cannot translate [%s]: error 0x%x", source.c_str(), error.getErrCode());
            translated.clear();
        }
        if (_logImageStreams) {
            FCL_LOG(0, "After translate path name for [%s]  the name is [%s]", source.c_str(), translated.c_str());
        }
    }
    // The byte 0x12 stands for '/' in image names: turned in the name as translated, so a strip level or a
    // destination counts such a name as one component. Only then is it checked, so a climb it spells is refused.
    for (char& c : translated) {
        c = c == '\x12' ? '/' : c;
    }
    const size_t limit = (options & FSR_OPT_OUT_OF_PLACE) != 0 ? kImageNameBuffer : kInPlaceNameLimit;
    if (source.empty() || translated.empty() || translated.size() >= limit || climbs(translated)) {
        // A name that cannot be placed whole fails its file rather than landing somewhere else.
        FCL_LOG(0, "[%s] Error - the name cannot be restored", source.c_str());
        std::vector<char> shown(source.begin(), source.end());
        shown.push_back('\0');
        HandleFailure(0, shown.data(), frn, 0);
        return false;
    }
    std::memcpy(out, translated.c_str(), translated.size() + 1);
    return true;
}

bool FclRestore::CheckIfFileIsToBeRestored(unsigned long long frn, char* name, unsigned long long modTime) {
    if (_toRestoreFRNs.count(frn) != 0) {
        return true;
    }
    struct stat st {};
    if (lstat_utf(name, &st) != 0) {
        return true;
    }
    const unsigned long long mtime = static_cast<unsigned long long>(st.st_mtime);
    if (mtime < modTime) {
        FCL_LOG(0, "Restoring file=%s FRN=%llu mtime=%llu modTime=%llu", name, frn, mtime, modTime);
        return true;
    }
    FCL_LOG(0, "skipping file=%s FRN=%llu mtime=%llu modTime=%llu", name, frn, mtime, modTime);
    return false;
}

namespace {

// Records a file left alone because its copy on disk is not older, once.
void recordSkipped(FclRestore& job, unsigned long long frn, const char* name) {
    job._skippedFRNs.insert(frn);
    job.UpdateStatistics(name, static_cast<int>(fclitem::kSkippedExisting), 0, 0, nullptr);
}

// Walks an image array as every image handler does: a buffer for each entry's destination name, the job's choice to
// overwrite, and an end (false) as soon as the job is killed. A missing array has nothing to walk.
template <class Record, class Each>
bool walkImageArray(FclRestore& job, Record* rec, Each each) {
    if (rec == nullptr || rec->entries == nullptr) {
        return true;
    }
    std::vector<char> buffer(kImageNameBuffer, '\0');
    const bool overwrite = job._factory != nullptr && (job._factory->getOptions() & FSR_OPT_OVERWRITE) != 0;
    for (int32_t i = 0; i < rec->count; ++i) {
        if (image::jobKilled(job)) {
            return false;
        }
        each(rec->entries[i], buffer, overwrite);
    }
    return true;
}

}  // namespace

bool FclRestore::OnMsgImgAfileOffsetsArray(FSRImgAfileOffsetsArray* rec) {
    return walkImageArray(*this, rec, [this](FSRImgAfileOffsets& piece, std::vector<char>& buffer, bool overwrite) {
        if (!CheckAndProcessNotInPlaceFiles(piece.FRN, piece.name, buffer.data(), piece.mode)) {
            return;
        }
        if (!overwrite) {
            if (_skippedFRNs.count(piece.FRN) != 0) {
                return;
            }
            std::string path = image::itemPath(*this, buffer.data());
            if (!CheckIfFileIsToBeRestored(piece.FRN, &path[0], piece.modTime)) {
                recordSkipped(*this, piece.FRN, buffer[0] != '\0' ? buffer.data() : piece.name);
                return;
            }
            _toRestoreFRNs.insert(piece.FRN);
        }
        FSRImgAfileOffsets* copy = image::copyPiece(piece, buffer.data());
        if (_logImageStreams) {
            FCL_LOG(0,
                    "Offset Array recd is for [%s] - FRN [%llu],  OffsetInFile = %llu"
                    "offsetInAfileId = %llu, offsetinFileExtent = %llu, dataSizeToRestore = %llu,ExtentNumber = %llu",
                    copy->name, static_cast<unsigned long long>(copy->FRN),
                    static_cast<unsigned long long>(copy->OffsetInFile),
                    static_cast<unsigned long long>(copy->offsetInAfileId),
                    static_cast<unsigned long long>(copy->offsetinFileExtent),
                    static_cast<unsigned long long>(copy->dataSizeToRestore),
                    static_cast<unsigned long long>(copy->ExtentNumber));
            FCL_LOG(0,
                    "archiveId {%ld - %ld - %ld} nodenum = %ld, ver = %ld StreamType = 0x%x, StreamName length = %d "
                    "StreamLength = %lld",
                    static_cast<long>(copy->archiveId.archiveFileId), static_cast<long>(copy->archiveId.reserved0),
                    static_cast<long>(copy->archiveId.reserved1), static_cast<long>(copy->nodenum),
                    static_cast<long>(copy->ver), copy->StreamType, static_cast<int>(copy->attrLength),
                    static_cast<long long>(copy->StreamLength));
        }
        _imgAfileOffsets.push_back(copy);
    });
}

namespace {

// Holds the entry the job restored for the file of an attribute or ACL entry: false, the file failed with the cause
// when another entry stands at its name, it lies in the media or the job restored nothing for it.
bool holdForAttributes(FclRestore& job, unsigned long long frn, const std::string& path, char* name,
                       image::HeldEntry& held) {
    const image::Held found = image::holdRestored(job, frn, path, held);
    if (found == image::Held::kHeld) {
        return true;
    }
    const int err = errno;
    if (found == image::Held::kNotRestored) {
        FCL_ERROR("[%s] the job restored nothing for FRN=%llu: its attributes are not set", path.c_str(), frn);
    }
    job.HandleFailure(found == image::Held::kNotRestored ? 0 : err, name, frn, 0);
    return false;
}

// A regular file the job made is restored only when its pieces covered its size once: otherwise it fails, naming why,
// before anything dates it as the backup's. `size` gives the file's size of a final-result entry; null, none.
bool wholeOrFailed(FclRestore& job, unsigned long long frn, const image::HeldEntry& held, const std::string& path,
                   char* name, const unsigned long long* size) {
    if (!S_ISREG(held.status().st_mode)) {
        return true;
    }
    uint64_t covered = 0;
    std::string why;
    if (image::restoredWhole(job, frn, held.status(), covered, why) && size != nullptr && *size != covered) {
        why = "its final result gives " + std::to_string(*size) + " bytes, its pieces " + std::to_string(covered);
    } else if (why.empty()) {
        return true;
    }
    FCL_ERROR("[%s] FRN=%llu is not restored: %s", path.c_str(), frn, why.c_str());
    job.HandleFailure(0, name, frn, covered);
    return false;
}

// The owner, mode, times and label of a file's attribute record, set on the entry the job restored for it.
void applyAttributes(const image::HeldEntry& held, const image::AttributeRecord& attributes, const std::string& path) {
    const struct stat& st = held.status();
    const bool ownerSet = held.setOwner(attributes.uid(), attributes.gid()) == 0;
    if (!ownerSet) {
        FCL_LOG(0, "failed to chown for file=%s errno=%d \n", path.c_str(), errno);
    }
    // A link has no mode of its own to set. Set-id bits only where the file has the item's owner: elsewhere they
    // would hand out the rights of whoever owns it now.
    mode_t mode = attributes.mode() & 07777;
    if (!ownerSet && (st.st_uid != attributes.uid() || st.st_gid != attributes.gid())) {
        mode &= ~kSetIdBits;
    }
    if (!S_ISLNK(st.st_mode) && held.setMode(mode) != 0) {
        FCL_LOG(0, "failed to chmod for file=%s errno=%d \n", path.c_str(), errno);
    }
    if (held.setTimes(attributes.atime(), attributes.mtime()) != 0) {
        FCL_LOG(0, "failed to set utime for file=%s errno=%d \n", path.c_str(), errno);
    }
    std::string label;
    if (attributes.label(label) && label.size() > 1 && held.replaceLabel(label) != 0) {
        FCL_LOG(0, "failed to set SELinuxLabel for file=%s label=%s errno=%d \n", path.c_str(), label.c_str(), errno);
    }
}

}  // namespace

bool FclRestore::OnMsgImgWinStreamsArray(FSRImgWinStreamsArray* rec) {
    return walkImageArray(*this, rec, [this](FSRImgWinStreams& entry, std::vector<char>& buffer, bool overwrite) {
        if (_logImageStreams) {
            FCL_LOG(0, "Image Array recd is for [%s] and attribs are [%d] the backupwrite stream length is [%d] ",
                    entry.name != nullptr ? entry.name : "", static_cast<int>(entry.attributes),
                    static_cast<int>(entry.streamLength));
        }
        if (!CheckAndProcessNotInPlaceFiles(entry.FRN, entry.name, buffer.data(), entry.attributes)) {
            return;
        }
        std::string path = image::itemPath(*this, buffer.data());
        image::HeldEntry held;
        if (entry.attributes == kAclMarker && entry.modTime == kAclMarker) {
            std::string command;
            std::vector<image::AclEntry> entries;
            // A file left as it stood keeps its own ACL.
            if (_skippedFRNs.count(entry.FRN) != 0 ||
                interpret_acl(reinterpret_cast<char*>(entry.stream), static_cast<int>(entry.streamLength), command) <=
                    0 ||
                image::readExt3Acl(entry.stream, static_cast<int>(entry.streamLength), entries) <= 0) {
                return;
            }
            if (!holdForAttributes(*this, entry.FRN, path, buffer.data(), held)) {
                return;
            }
            const int error = image::mergeAcl(held, entries);
            if (error != 0) {
                FCL_LOG(0, "failed to set acl of file=%s errno=%d \n", (command + " " + path).c_str(), error);
            }
            return;
        }
        if (!overwrite) {
            if (_skippedFRNs.count(entry.FRN) != 0) {
                return;
            }
            if (!CheckIfFileIsToBeRestored(entry.FRN, &path[0], entry.modTime)) {
                recordSkipped(*this, entry.FRN, buffer.data());
                return;
            }
        }
        const image::AttributeRecord attributes(entry.stream, entry.streamLength);
        if (_failedFRNs.count(entry.FRN) != 0 || !attributes.usable()) {
            return;
        }
        if (holdForAttributes(*this, entry.FRN, path, buffer.data(), held) &&
            wholeOrFailed(*this, entry.FRN, held, path, buffer.data(), nullptr)) {
            applyAttributes(held, attributes, path);
            image::noteSettled(*this, entry.FRN);
        }
    });
}

bool FclRestore::OnMsgImgTimesArray(FSRImgTimesArray* rec) {
    if (_fatalError != 0 || _stopReceived != 0) {
        image::dateUnsettledFiles(*this);
        return false;
    }
    return walkImageArray(*this, rec, [this](FSRImgTimes& entry, std::vector<char>& buffer, bool overwrite) {
        if (_logImageStreams) {
            FCL_LOG(0, "Time Array recd is for [%s] ", entry.name != nullptr ? entry.name : "");
        }
        if (!CheckAndProcessNotInPlaceFiles(entry.FRN, entry.name, buffer.data(), entry.mode)) {
            return;
        }
        if (!overwrite && _skippedFRNs.count(entry.FRN) != 0) {
            return;
        }
        const std::string path = image::itemPath(*this, buffer.data());
        if (!_reportedFRNs.insert(entry.FRN).second) {
            return;
        }
        // The entry the job restored must stand at the name still: anything else there is no restored file.
        image::HeldEntry held;
        const image::Held found = image::holdRestored(*this, entry.FRN, path, held);
        if (found == image::Held::kRefused) {
            HandleFailure(errno, buffer.data(), entry.FRN, 0);
            return;
        }
        struct stat st {};
        if (found == image::Held::kNotRestored && lstat_utf(path.c_str(), &st) != 0) {
            // Nothing stands at the name: the file was not restored, whatever came before, and is not reported as
            // if it had been.
            FCL_LOG(0, "stat failed for File [%s]  error no %d", path.c_str(), errno);
            HandleFailure(0, buffer.data(), entry.FRN, 0);
            return;
        }
        if (found == image::Held::kNotRestored && (entry.mode & S_IFMT) == S_IFREG) {
            // What stands there is not the backup's file: no piece of it was restored.
            FCL_ERROR("[%s] FRN=%llu is not restored: no piece of it was", path.c_str(),
                      static_cast<unsigned long long>(entry.FRN));
            HandleFailure(0, buffer.data(), entry.FRN, 0);
            return;
        }
        const unsigned long long size = entry.fileSize;
        if (found == image::Held::kHeld && !wholeOrFailed(*this, entry.FRN, held, path, buffer.data(), &size)) {
            return;
        }
        image::noteSettled(*this, entry.FRN);
        FCL_LOG(0, "FRN=%llu \t filesize=%llu \n", static_cast<unsigned long long>(entry.FRN), size);
        UpdateStatistics(buffer.data(), 0, size, size, nullptr);
    });
}

bool FclRestore::OnMsgEndImgAfileOffsetsArray() {
    FCL_LOG(0, "Image archive file restore completed");
    return true;
}
