/*
 * Builds an archive file and its index side by side. createFiles opens both beneath the media
 * directory and resets the counters. writeBuffer frames each payload with a sealed header stamped
 * with offset_, and hands header and payload to append. append gathers small writes in a 1 MiB
 * buffer and writes large ones together with whatever is pending in one writev, while offset_
 * counts every byte appended, whether or not it is on disk yet. Index lines gather until 64 KiB,
 * and finish flushes both files, then syncs and closes each.
 */
#include "platform/archive/ArchiveWriter.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <cstring>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveIndex.h"
#include "platform/archive/MediaRecord.h"
#include "platform/files/Door.h"
#include "platform/files/WholeIo.h"
#include "platform/support/Crc32.h"
#include "platform/support/FXErrorUtil.h"
#include "protocol/PipelineBuffer.h"

namespace fclarchive {

namespace {

constexpr size_t kWriteBuffer = 1 << 20;
// Payloads this large go straight from the caller's memory.
constexpr size_t kDirectWrite = 256 << 10;
// The index text is written once this many bytes are pending.
constexpr size_t kIndexFlush = 64 << 10;

// Writes every byte of the pieces, resuming after partial writes and interruptions.
bool writeAll(int fd, iovec* pieces, int count) {
    // A partial write drops every piece it fully covered, then trims the first piece it only
    // partly covered. Example: pieces of 10 and 20 bytes with 15 written leave one piece, 5 bytes
    // into the second, with 15 bytes left.
    while (count > 0) {
        ssize_t written = writev(fd, pieces, count);
        if (written < 0) {
            // An interrupted call is retried at once.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        size_t left = static_cast<size_t>(written);
        // A zero-length piece, such as an empty pending buffer, is dropped here without any write.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

bool writeAll(int fd, const void* bytes, size_t length) {
    // Success only when every byte was written.
    return wzfiles::writeFully(fd, bytes, length) == length;
}

}  // namespace

// The write buffer is allocated once and reused for the writer's whole life.
ArchiveWriter::ArchiveWriter() : pending_(new unsigned char[kWriteBuffer]) {}

ArchiveWriter::~ArchiveWriter() = default;

CQiError ArchiveWriter::create(const std::string& mediaDir, uint64_t archiveFileId) {
    // The directory descriptor serves only as the base for openBeneath, and it is closed when
    // create returns.
    const wzfiles::UniqueFd media(::open(mediaDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!media.valid()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "cannot create %s",
                                       archiveFilePath(mediaDir, archiveFileId).c_str());
    }
    // O_TRUNC replaces files of the same names; createNew's O_EXCL refuses them.
    return createFiles(media.get(), mediaDir, archiveFileId, O_TRUNC);
}

CQiError ArchiveWriter::createNew(int mediaFd, const std::string& mediaDir, uint64_t archiveFileId) {
    return createFiles(mediaFd, mediaDir, archiveFileId, O_EXCL);
}

CQiError ArchiveWriter::createFiles(int mediaFd, const std::string& mediaDir, uint64_t archiveFileId, int flags) {
    archivePath_ = archiveFilePath(mediaDir, archiveFileId);
    indexPath_ = indexFilePath(mediaDir, archiveFileId);
    const std::string id = std::to_string(archiveFileId);
    // The file name is built from the id alone; archivePath_ is kept for messages and
    // archivePath().
    archive_.reset(wzfiles::openBeneath(mediaFd, (id + ".afile").c_str(), O_WRONLY | O_CREAT | flags, 0644));
    if (!archive_.valid()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "cannot create %s", archivePath_.c_str());
    }
    index_.reset(wzfiles::openBeneath(mediaFd, (id + ".index").c_str(), O_WRONLY | O_CREAT | flags, 0644));
    if (!index_.valid()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "cannot create %s", indexPath_.c_str());
    }
    // Every counter is reset for the new pair of files, and the CRC starts from 0 for crc32Update.
    offset_ = 0;
    pendingLength_ = 0;
    indexPending_.clear();
    indexBytes_ = 0;
    indexCrc_ = 0;
    return CQiError::Success();
}

CQiError ArchiveWriter::writeMark(uint64_t backupId, uint64_t number, uint64_t archiveId) {
    unsigned char payload[kArchiveMarkSize];
    encodeArchiveMark({backupId, number, archiveId}, payload);
    CQiError error = writeBuffer(PL_AFILE_OPENED, payload, sizeof payload);
    // The mark is flushed to the file at once rather than left in the buffer.
    return error.IsError() ? error : flushData();
}

CQiError ArchiveWriter::addIndexEntry(uint64_t offset, const char* kind, const std::string& path) {
    return addIndexLine(formatIndexLine(offset, kind, path));
}

CQiError ArchiveWriter::addIndexEntry(uint64_t offset, const char* kind, const std::string& path, uint64_t dataBytes) {
    return addIndexLine(formatIndexLine(offset, kind, path, dataBytes));
}

CQiError ArchiveWriter::addIndexLine(const std::string& line) {
    indexPending_ += line;
    // Nothing is written until the pending text reaches kIndexFlush.
    return indexPending_.size() >= kIndexFlush ? flushIndex() : CQiError::Success();
}

CQiError ArchiveWriter::writeBuffer(uint32_t type, const void* payload, uint32_t length) {
    return writeBuffer(type, payload, length, length);
}

CQiError ArchiveWriter::writeBuffer(uint32_t type, const void* payload, uint32_t length, uint32_t compressedLength) {
    // Tested before anything is appended, so an oversized payload leaves the file untouched.
    if (length > kMaxPayload) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EMSGSIZE, "payload of %u bytes is beyond the limit", length);
    }
    BufferHeader header;
    header.type = type;
    // offset_ is taken before the header is appended, so it is where this buffer starts.
    header.offset = offset_;
    header.payloadLength = length;
    header.compressedLength = compressedLength;
    unsigned char bytes[kHeaderSize];
    encodeHeader(header, bytes);
    sealHeader(bytes, payload, length);
    // Header and payload are appended separately; a large payload goes out in one writev together
    // with the pending header.
    CQiError error = append(bytes, sizeof bytes);
    if (error.IsError()) {
        return error;
    }
    return append(payload, length);
}

CQiError ArchiveWriter::writeRaw(const void* bytes, size_t length) {
    return append(bytes, length);
}

CQiError ArchiveWriter::append(const void* bytes, size_t length) {
    if (!archive_.valid()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EBADF, "archive file is not open");
    }
    if (length == 0) {
        return CQiError::Success();
    }
    // The pending bytes lead the writev, so file order matches append order.
    if (length >= kDirectWrite) {
        iovec pieces[2] = {{pending_.get(), pendingLength_}, {const_cast<void*>(bytes), length}};
        if (!writeAll(archive_.get(), pieces, 2)) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "cannot write %s", archivePath_.c_str());
        }
        // Cleared only after both pieces are written; on failure the pending bytes are kept.
        pendingLength_ = 0;
    } else {
        // Since length is below kDirectWrite, which is smaller than kWriteBuffer, it fits once the
        // buffer is flushed.
        if (pendingLength_ + length > kWriteBuffer) {
            CQiError error = flushData();
            if (error.IsError()) {
                return error;
            }
        }
        std::memcpy(pending_.get() + pendingLength_, bytes, length);
        pendingLength_ += length;
    }
    // Counts bytes appended, including those still held in the buffer.
    offset_ += length;
    return CQiError::Success();
}

CQiError ArchiveWriter::flushData() {
    // On failure pendingLength_ keeps its value, so the bytes stay pending.
    if (pendingLength_ != 0 && !writeAll(archive_.get(), pending_.get(), pendingLength_)) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "cannot write %s", archivePath_.c_str());
    }
    pendingLength_ = 0;
    return CQiError::Success();
}

CQiError ArchiveWriter::flushIndex() {
    if (!index_.valid()) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, EBADF, "index file is not open");
    }
    // On failure the pending text and both counters stay as they were.
    if (!indexPending_.empty() && !writeAll(index_.get(), indexPending_.data(), indexPending_.size())) {
        return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "cannot write %s", indexPath_.c_str());
    }
    // Counted only after the write, so indexBytes_ and indexCrc_ cover just the bytes that reached
    // the file.
    indexBytes_ += indexPending_.size();
    indexCrc_ = wzcrc::crc32Update(indexCrc_, indexPending_.data(), indexPending_.size());
    indexPending_.clear();
    return CQiError::Success();
}

CQiError ArchiveWriter::finish() {
    // Data is flushed first; the index is flushed only if that succeeds.
    CQiError error = flushData();
    if (!error.IsError()) {
        error = flushIndex();
    }
    if (error.IsError()) {
        return error;
    }
    // The archive file is handled first, and the first failure returns at once.
    for (wzfiles::UniqueFd* fd : {&archive_, &index_}) {
        const std::string& path = fd == &archive_ ? archivePath_ : indexPath_;
        // release hands the descriptor to close, so the UniqueFd will not close it a second time.
        // An fsync failure returns before release, leaving that file open.
        if (fsync(fd->get()) != 0 || ::close(fd->release()) != 0) {
            return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "cannot complete %s", path.c_str());
        }
    }
    return CQiError::Success();
}

}  // namespace fclarchive
