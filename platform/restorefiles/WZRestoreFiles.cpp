#include "platform/restorefiles/WZRestoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/events/Journal.h"
#include "platform/files/Door.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/LogWriter.h"
#include "platform/restorefiles/ArchivedItem.h"

namespace {

std::atomic<int> g_stagingWriteFailure{0};

// What an engine keeps between extents, beside the object, whose layout a host compiled against keeps: the staging
// directory of the parameters set, held (and checked) at their first extent, and the archive file the last extent came
// from, kept open for the next, which most often lies in the same one. Both go with new parameters and at finalize.
struct Kept {
    wzfiles::UniqueFd staging;
    wzrestorefiles::ArchiveFile archive;
};

std::mutex g_keptLock;
std::map<const WZRestoreFiles*, Kept> g_kept;

// An engine runs on one thread at a time: what it keeps stays where it is until it lets go of it.
Kept& keptBy(const WZRestoreFiles* engine) {
    std::lock_guard<std::mutex> hold(g_keptLock);
    return g_kept[engine];
}

void letGo(const WZRestoreFiles* engine) {
    std::lock_guard<std::mutex> hold(g_keptLock);
    g_kept.erase(engine);
}

// Writes the part of the item's data that falls in the window [start, end) at its place in the staging file.
class WindowWriter : public wzrestorefiles::ArchivedItemVisitor {
public:
    WindowWriter(int fd, uint64_t start, uint64_t end) : fd_(fd), start_(start), end_(end) {}

    bool data(uint64_t position, const unsigned char* bytes, size_t length) override {
        const uint64_t from = std::max(position, start_);
        const uint64_t to = std::min(position + length, end_);
        if (from < to && !write(bytes + (from - position), static_cast<size_t>(to - from), from - start_)) {
            return false;
        }
        reach(position + length);
        return position + length < end_;
    }
    bool hole(uint64_t position, uint64_t length) override {
        reach(position + length);
        return position + length < end_;
    }

    // The staging file's length: what of the window the item's data reaches.
    uint64_t length() const { return reached_ > start_ ? std::min(reached_, end_) - start_ : 0; }
    // Where the bytes written into the staging file end.
    uint64_t written() const { return written_; }
    int error() const { return error_; }

private:
    bool write(const unsigned char* bytes, size_t length, uint64_t at) {
        while (length != 0) {
            const int injected = g_stagingWriteFailure.load();
            ssize_t wrote = injected != 0 ? -1 : pwrite(fd_, bytes, length, static_cast<off_t>(at));
            if (injected != 0) {
                errno = injected;
            }
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                error_ = wrote == 0 ? EIO : errno;
                return false;
            }
            bytes += wrote;
            length -= static_cast<size_t>(wrote);
            at += static_cast<uint64_t>(wrote);
            written_ = std::max(written_, at);
        }
        return true;
    }
    void reach(uint64_t end) { reached_ = std::max(reached_, end); }

    int fd_;
    uint64_t start_;
    uint64_t end_;
    uint64_t reached_ = 0;
    uint64_t written_ = 0;
    int error_ = 0;
};

// The staging directory, made when missing and held: root's or the process's own, which no one else may write to. A
// link there, anything else, or a directory others could put entries in is refused: its staging files are read back
// into the items restored. A descriptor, or -1.
int holdStagingDirectory(const std::string& path) {
    if (mkdir_utf(path.c_str(), 0700) != 0 && errno != EEXIST) {
        FCL_ERROR("WZRestoreFiles: cannot make the staging directory %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    wzfiles::UniqueFd held(open_utf(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!held.valid() || fstat(held.get(), &st) != 0) {
        FCL_ERROR("WZRestoreFiles: the staging directory %s is not a directory: %s", path.c_str(), strerror(errno));
        return -1;
    }
    // Root's or the process's own: a job that takes another user's identity meanwhile finds the one it made as root.
    if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        FCL_ERROR("WZRestoreFiles: the staging directory %s is not the process's own (owner %lu, mode %o)",
                  path.c_str(), static_cast<unsigned long>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        return -1;
    }
    return held.release();
}

}  // namespace

WZRestoreFiles::~WZRestoreFiles() {
    letGo(this);
}

void WZRestoreFiles::setStagingWriteFailure(int err) {
    g_stagingWriteFailure.store(err);
}

int WZRestoreFiles::setOptions(unsigned long options) {
    m_options = options;
    return 1;
}

int WZRestoreFiles::init(const char* clientName, const char*, const char*, int, int, long long jobId,
                         unsigned long long, unsigned long, unsigned long long, unsigned long long, const char*,
                         const char*, void*, void*, void*, void*, long, long) {
    char line[160];
    snprintf(line, sizeof line, "init for client %s job %lld", clientName != nullptr ? clientName : "", jobId);
    wzplatform::journal("WZRestoreFiles", line);
    m_initialised = true;
    return 1;
}

int WZRestoreFiles::setRestoreParameters(const char** sources, int sourceCount, const char**, int*, int,
                                         unsigned long) {
    m_sources.clear();
    letGo(this);
    for (int i = 0; sources != nullptr && i < sourceCount; ++i) {
        if (sources[i] == nullptr) {
            return 0;
        }
        m_sources.emplace_back(sources[i]);
    }
    return m_sources.empty() ? 0 : 1;
}

int WZRestoreFiles::restoreFile(ArchiveFileId_t archiveFile, unsigned long long offset, unsigned long long nodenum,
                                unsigned long ver, char*, NasRestoreInfo*, int) {
    m_status = kStatusFailed;
    if (!m_initialised || m_sources.empty()) {
        return 0;
    }
    Kept& kept = keptBy(this);
    if (!kept.staging.valid()) {
        kept.staging.reset(holdStagingDirectory(m_sources.front()));
        if (!kept.staging.valid()) {
            return 0;
        }
    }
    // Made beneath the directory held. The name is free as a rule (the caller removes each staging file before the
    // next extent): a file made by the open itself needs no look. Anything left there goes through the door, which
    // refuses a FIFO, a device or a file with other names, never writing it.
    const std::string name = "Extent" + std::to_string(nodenum);
    const std::string staging = m_sources.front() + "/" + name;
    wzfiles::UniqueFd fd(wzfiles::openBeneath(kept.staging.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    const bool made = fd.valid();
    if (!fd.valid() && errno == EEXIST) {
        fd.reset(wzfiles::openBeneath(kept.staging.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    }
    if (!fd.valid()) {
        m_status = errno == ENOSPC ? kStatusDiskFull : kStatusFailed;
        FCL_ERROR("WZRestoreFiles: cannot create the staging file %s: %s", staging.c_str(), strerror(errno));
        return 1;
    }
    const uint64_t start = static_cast<uint64_t>(ver) * kExtentWindowBytes;
    WindowWriter writer(fd.get(), start, start + kExtentWindowBytes);
    const std::string archive = fclarchive::archiveFilePath(FsRestoreArchive::mediaDirectory(), archiveFile.words[2]);
    std::string why;
    wzrestorefiles::ReadItemResult read = wzrestorefiles::ReadItemResult::kDamaged;
    if ((kept.archive.isOpen() && kept.archive.path() == archive) || kept.archive.open(archive, &why)) {
        read = kept.archive.readItem(offset, writer, &why);
    }
    if (writer.error() != 0) {
        m_status = writer.error() == ENOSPC ? kStatusDiskFull : kStatusFailed;
        FCL_ERROR("WZRestoreFiles: cannot write the staging file %s: %s", staging.c_str(), strerror(writer.error()));
        return 1;
    }
    if (read == wzrestorefiles::ReadItemResult::kDamaged) {
        FCL_ERROR("WZRestoreFiles: extent %llu of %s at offset %llu not restored: %s", nodenum, archive.c_str(), offset,
                  why.c_str());
        return 1;
    }
    // A file made here ends where its bytes do, unless the window ends in a hole; one found there may hold more.
    if ((!made || writer.written() != writer.length()) &&
        ftruncate(fd.get(), static_cast<off_t>(writer.length())) != 0) {
        m_status = errno == ENOSPC ? kStatusDiskFull : kStatusFailed;
        return 1;
    }
    m_status = kStatusRestored;
    return 1;
}

int WZRestoreFiles::WaitForStatusOfExtentFile() {
    return m_status;
}

int WZRestoreFiles::finalize(int status, unsigned long options, bool flag) {
    char line[160];
    snprintf(line, sizeof line, "finalize status %d options 0x%lx flag %s unregister job %s", status, options,
             flag ? "true" : "false", m_doNotUnRegisterJob ? "no" : "yes");
    wzplatform::journal("WZRestoreFiles", line);
    m_initialised = false;
    letGo(this);
    return 1;
}
