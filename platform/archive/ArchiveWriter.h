#pragma once
// Writes one archive file and its index: frames each payload as a pipeline buffer (header, CRC, offset) and
// writes through a buffer so that small buffers cost no system call each. Tests and benchmarks build streams
// with it, hostile ones included (writeRaw).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/UniqueFd.h"
#include "platform/support/CQiError.h"

namespace fclarchive {

class ArchiveWriter {
public:
    ArchiveWriter();
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Creates (or truncates) <mediaDir>/<id>.afile and <mediaDir>/<id>.index, under the file calls' door
    // (platform/files/Door.h): never through a link at either name, nor a FIFO, nor a file of other names.
    CQiError create(const std::string& mediaDir, uint64_t archiveFileId);
    // Creates both as new files beneath the media directory `mediaFd` the caller holds (shown as `mediaDir`), never
    // through a link and never over an entry that stands at either name (EEXIST).
    CQiError createNew(int mediaFd, const std::string& mediaDir, uint64_t archiveFileId);
    // The mark the archive file begins with (MediaRecord.h), written through at once, so that even a pack cut
    // right after it leaves an archive file that says whose it is.
    CQiError writeMark(uint64_t backupId, uint64_t number, uint64_t archiveId);
    // Where the next buffer starts.
    uint64_t offset() const { return offset_; }
    CQiError addIndexEntry(uint64_t offset, const char* kind, const std::string& path);
    // The same with the item's data bytes (ArchiveIndex.h).
    CQiError addIndexEntry(uint64_t offset, const char* kind, const std::string& path, uint64_t dataBytes);
    // One buffer whose payload took `length` bytes in the backup.
    CQiError writeBuffer(uint32_t type, const void* payload, uint32_t length);
    CQiError writeBuffer(uint32_t type, const void* payload, uint32_t length, uint32_t compressedLength);
    // Bytes as they are, framed or not.
    CQiError writeRaw(const void* bytes, size_t length);
    // Flushes both files to disk and closes them.
    CQiError finish();
    const std::string& archivePath() const { return archivePath_; }
    // The bytes of the index written (by finish(), all of them) and their CRC-32, as the media's record names them.
    uint64_t indexBytes() const { return indexBytes_; }
    uint32_t indexCrc() const { return indexCrc_; }

private:
    CQiError createFiles(int mediaFd, const std::string& mediaDir, uint64_t archiveFileId, int flags);
    CQiError append(const void* bytes, size_t length);
    CQiError addIndexLine(const std::string& line);
    CQiError flushData();
    CQiError flushIndex();

    wzfiles::UniqueFd archive_;
    wzfiles::UniqueFd index_;
    std::string archivePath_;
    std::string indexPath_;
    uint64_t offset_ = 0;
    std::unique_ptr<unsigned char[]> pending_;
    size_t pendingLength_ = 0;
    std::string indexPending_;
    uint64_t indexBytes_ = 0;
    uint32_t indexCrc_ = 0;
};

}  // namespace fclarchive
