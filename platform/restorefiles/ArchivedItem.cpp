/*
 * Reads one item of an archive file buffer by buffer and hands its parts to a visitor.
 * ArchiveFile::open keeps the descriptor, the size and the path. readItem then starts at a given
 * offset and checks each buffer's header, payload and checksum. It turns item header, optional
 * header, data and hole buffers into visitor calls, and tells through its result and the why text
 * how the read ended.
 */
#include "platform/restorefiles/ArchivedItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/archive/ArchiveFileReader.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/files/FileCalls.h"
#include "platform/files/UniqueFd.h"
#include "platform/support/ByteOrder.h"
#include "protocol/CXFileHeader.h"
#include "protocol/PipelineBuffer.h"

namespace wzrestorefiles {
namespace {

using fclarchive::kHeaderSize;

// Reads big-endian numbers at fixed offsets of an item header's payload; the name follows the
// fixed part and ends at its first NUL or after CXHDR_NAME_SIZE bytes.
ArchivedItemHeader decodeItemHeader(const unsigned char* payload) {
    ArchivedItemHeader header;
    header.mode = wzbytes::loadBE64(payload + 0x10);
    header.uid = wzbytes::loadBE64(payload + 0x18);
    header.gid = wzbytes::loadBE64(payload + 0x20);
    header.size = wzbytes::loadBE64(payload + 0x38);
    header.mtime = wzbytes::loadBE64(payload + 0x40);
    header.atime = wzbytes::loadBE32(payload + 0x7c);
    const char* name = reinterpret_cast<const char*>(payload + CXHDR_FIXED_SIZE);
    header.name.assign(name, strnlen(name, CXHDR_NAME_SIZE));
    return header;
}

}  // namespace

bool ArchiveFile::open(const std::string& path, std::string* why) {
    // Through the door: a FIFO or device at the archive's name is refused, never waited on. O_NONBLOCK does nothing
    // to a regular file's reads, and asked for, the door need not take it off again.
    fd_.reset(open_utf(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // On failure, why is built before fd_.reset(), so it carries the errno of the failed open or
    // fstat; on success the size fstat gives is the one every later readItem reads within.
    if (!fd_.valid() || fstat(fd_.get(), &st) != 0) {
        *why = "cannot open " + path + ": " + strerror(errno);
        fd_.reset();
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    path_ = path;
    return true;
}

ReadItemResult ArchiveFile::readItem(uint64_t offset, ArchivedItemVisitor& visitor, std::string* why) const {
    const std::string& path = path_;
    // Each call has a reader of its own, attached to the descriptor and the size taken at open.
    fclarchive::ArchiveFileReader reader(64 << 10);
    reader.attach(fd_.get(), size_);
    reader.seek(offset);
    std::vector<unsigned char> buffer;
    bool headerSeen = false;
    // position is the offset within the item's contents: data of 100 bytes, then a hole of 4096,
    // then more data reach the visitor at 0, 100 and 4196.
    uint64_t position = 0;
    for (;;) {
        const uint64_t at = reader.position();
        const std::string where = path + " at offset " + std::to_string(at);
        unsigned char head[kHeaderSize];
        int error = reader.read(head, kHeaderSize);
        if (error != 0) {
            *why = "cannot read a buffer of " + where;
            return ReadItemResult::kDamaged;
        }
        const fclarchive::BufferHeader header = fclarchive::decodeHeader(head);
        if (const char* fault = fclarchive::headerFault(header, at, reader.size())) {
            *why = std::string(fault) + " in " + where;
            return ReadItemResult::kDamaged;
        }
        buffer.resize(header.payloadLength);
        if (header.payloadLength != 0 && reader.read(buffer.data(), header.payloadLength) != 0) {
            *why = "cannot read the payload of " + where;
            return ReadItemResult::kDamaged;
        }
        // The checksum covers the header bytes as read and the payload, so damage to either is
        // reported before any visitor call for this buffer.
        if (fclarchive::bufferCrc(head, buffer.data(), header.payloadLength) != header.crc) {
            *why = "checksum mismatch in " + where;
            return ReadItemResult::kDamaged;
        }
        // Until the item header, only an item header or a pre-header buffer may come; pre-header
        // buffers pass here and fall to the default case, and an end before any header is damage.
        if (!headerSeen && header.type != PL_FS_HDR && header.type != PL_FS_PREHDR) {
            *why = "no item starts in " + where;
            return ReadItemResult::kDamaged;
        }
        switch (header.type) {
            case PL_FS_HDR:
                // A second item header means the read ran into the next item without meeting an
                // end buffer.
                if (headerSeen) {
                    *why = "a second item header without an end in " + where;
                    return ReadItemResult::kDamaged;
                }
                headerSeen = true;
                visitor.header(decodeItemHeader(buffer.data()));
                break;
            case PL_FS_OPT_HDR:
                visitor.optionalHeader(buffer.data(), buffer.size());
                break;
            case PL_DATA:
                // A visitor that returns false ends the read at once with kStopped, and nothing
                // more is read.
                if (!visitor.data(position, buffer.data(), buffer.size())) {
                    return ReadItemResult::kStopped;
                }
                position += buffer.size();
                break;
            case PL_HOLE: {
                // A hole's payload holds its length as a 32-bit big-endian number; the hole moves
                // position on without any bytes.
                const uint64_t length = wzbytes::loadBE32(buffer.data());
                if (!visitor.hole(position, length)) {
                    return ReadItemResult::kStopped;
                }
                position += length;
                break;
            }
            // Only this case ends a read as complete; buffers of any other type are read, checked
            // and passed over.
            case PL_FS_EOF:
                return ReadItemResult::kRead;
            default:
                break;  // nothing of the item's contents
        }
    }
}

}  // namespace wzrestorefiles
