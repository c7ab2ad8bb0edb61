/*
 * Writes and checks the framing of archive-file buffers, and names and lists the files of a media
 * directory. A writer encodes a BufferHeader into 96 bytes and then seals in the CRC over header
 * and payload. A reader decodes a header and rejects it with framingFault before trusting its
 * payload length; once the payload is read and the CRC matches, contentFault judges type and
 * length. Each fault answers a phrase, or null for none. Files are found by the decimal id in
 * their names, which parseDecimal reads back.
 */
#include "platform/archive/ArchiveFormat.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/support/ByteOrder.h"
#include "platform/support/Crc32.h"
#include "protocol/CXFileHeader.h"
#include "protocol/FSRPreHeader.h"
#include "protocol/PipelineBuffer.h"

namespace fclarchive {

std::string longPathStandIn(const std::string& path, uint64_t inode) {
    const std::string leaf = kLongPathLeaf + std::to_string(inode);
    const size_t cut = path.rfind('/', CXHDR_NAME_SIZE - 1 - leaf.size());
    return path.substr(0, cut == std::string::npos ? 0 : cut) + leaf;
}

bool standsInForItemName(std::string_view name) {
    // The placeholder must open the name (sizeof counts its terminator, hence the minus one),
    // while the long-path leaf may follow any prefix.
    return name.substr(0, sizeof kGroupPlaceholder - 1) == kGroupPlaceholder ||
           name.find(kLongPathLeaf) != std::string_view::npos;
}

using wzbytes::loadBE32;
using wzbytes::loadBE64;
using wzbytes::storeBE32;
using wzbytes::storeBE64;

void encodeHeader(const BufferHeader& header, unsigned char* out) {
    // Clearing first keeps the gaps between the fields zero, so two encodings of the same header
    // give the same bytes and the same CRC.
    std::memset(out, 0, kHeaderSize);
    storeBE32(out + 0x00, header.magic);
    storeBE32(out + 0x04, header.type);
    storeBE32(out + 0x08, header.crc);
    storeBE64(out + 0x10, header.offset);
    storeBE32(out + 0x24, header.payloadLength);
    storeBE32(out + 0x28, header.compressedLength);
}

BufferHeader decodeHeader(const unsigned char* in) {
    BufferHeader header;
    header.magic = loadBE32(in + 0x00);
    header.type = loadBE32(in + 0x04);
    header.crc = loadBE32(in + 0x08);
    header.offset = loadBE64(in + 0x10);
    header.payloadLength = loadBE32(in + 0x24);
    header.compressedLength = loadBE32(in + 0x28);
    return header;
}

uint32_t payloadCrc(const void* payload, size_t length) {
    return wzcrc::crc32Update(0, payload, length);
}

uint32_t bufferCrc(const unsigned char* header, const void* payload, size_t length) {
    unsigned char copy[kHeaderSize];
    std::memcpy(copy, header, kHeaderSize);
    // The CRC field is zeroed in a copy so the CRC computed before sealing equals the one
    // recomputed over a sealed header.
    storeBE32(copy + 0x08, 0);
    // One CRC-32 runs on from the header bytes into the payload.
    return wzcrc::crc32Update(wzcrc::crc32Update(0, copy, kHeaderSize), payload, length);
}

void sealHeader(unsigned char* header, const void* payload, size_t length) {
    storeBE32(header + 0x08, bufferCrc(header, payload, length));
}

bool isArchiveBufferType(uint32_t type) {
    switch (type) {
        case PL_DATA:
        case PL_FS_HDR:
        case PL_FS_OPT_HDR:
        case PL_FS_EOF:
        case PL_FS_BAD_FILE:
        case PL_FS_READ_ERR:
        case PL_FS_PREHDR:
        case PL_DM_SI_LINK:
        case PL_RESTORE_HEAD_NAME:
        case PL_FS_HI_WATER_MARK:
        case PL_FS_LO_WATER_MARK:
        case PL_FS_EXTENTS:
        case PL_FS_OPT_HDR2:
        case PL_FS_EXTENT_DATA:
        case PL_SDM_PARAMERTERS:
        case PL_SDM_PADDING:
        case PL_FS_INDEX_HDR:
        case PL_VS_DISK_INFO:
        case PL_VS_VOL_HEADER_INFO:
        case PL_VS_VOL_HEADER_METADATA:
        case PL_VS_VOL_HEADER_METADATA_EOF:
        case PL_AFILE_OPENED:
        case PL_FS_OPT_HDR3:
        case PL_HOLE:
        case PL_FS_OPT_HDR4:
        case PL_FS_CLDEDUP:
        case PL_FS_PROBE_REPLY:
        case PL_FS_SYSTEM_STATE_ITEM_METADATA_HDR:
            return true;
        default:
            return false;
    }
}

uint32_t minimumPayload(uint32_t type) {
    switch (type) {
        case PL_FS_HDR:
            return CXHDR_SIZE;
        case PL_FS_PREHDR:
            return sizeof(FSRPreHeader);
        case PL_HOLE:
            return 4;
        case PL_FS_READ_ERR:
            return 80;
        case PL_FS_PROBE_REPLY:
            return 16;
        case PL_FS_OPT_HDR:
            return 16;
        // Every type not listed has no minimum, so any payload length passes the length check in
        // contentFault.
        default:
            return 0;
    }
}

const char* const kEndsInsideBuffer = "the file ends inside a buffer";

const char* framingFault(const BufferHeader& header, uint64_t at, uint64_t fileSize) {
    // The checks run from cheapest to the one that needs the length, so a header with a bad magic
    // never has its length used.
    if (header.magic != kBufferMagic) {
        return "no buffer header";
    }
    // A header names its own file offset, so one found elsewhere, such as a stray copy, is
    // refused.
    if (header.offset != at) {
        return "a buffer header out of its place";
    }
    if (header.payloadLength > kMaxPayload) {
        return "a payload length beyond the limit";
    }
    // fileSize < at is tested first so the subtraction cannot wrap. Example: file of 1000 bytes,
    // header at 900, payload 10: 100 left is less than 106, so the file ends inside the buffer.
    if (fileSize < at || fileSize - at < kHeaderSize + uint64_t{header.payloadLength}) {
        return kEndsInsideBuffer;
    }
    return nullptr;
}

const char* contentFault(const BufferHeader& header) {
    // Tested before the type list, which leaves this type out, so it gets its own phrase rather
    // than "unknown".
    if (header.type == PL_FS_CLOSE_AFILE) {
        return "an end-of-archive buffer inside the file";
    }
    if (!isArchiveBufferType(header.type)) {
        return "an unknown buffer type";
    }
    if (header.payloadLength < minimumPayload(header.type)) {
        return "a payload too short for its buffer type";
    }
    return nullptr;
}

const char* headerFault(const BufferHeader& header, uint64_t at, uint64_t fileSize) {
    const char* fault = framingFault(header, at, fileSize);
    // contentFault runs only once the framing holds, so a caller sees the framing phrase first.
    return fault != nullptr ? fault : contentFault(header);
}

std::string archiveFilePath(const std::string& mediaDir, uint64_t archiveFileId) {
    return mediaDir + "/" + std::to_string(archiveFileId) + ".afile";
}

std::string indexFilePath(const std::string& mediaDir, uint64_t archiveFileId) {
    return mediaDir + "/" + std::to_string(archiveFileId) + ".index";
}

namespace {

std::vector<uint64_t> listIdsWithSuffix(const std::string& mediaDir, const std::string& suffix, int* error) {
    std::vector<uint64_t> ids;
    // The deleter closes the directory on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(mediaDir.c_str()), closedir);
    if (!dir) {
        if (error != nullptr) {
            *error = errno;
        }
        return ids;
    }
    while (const dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        uint64_t id = 0;
        // The name must be longer than the suffix, so ".afile" alone is skipped; the stem must be
        // digits only, so "x.afile" or "-1.afile" are passed over.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            parseDecimal(name.substr(0, name.size() - suffix.size()), id)) {
            ids.push_back(id);
        }
    }
    // Sorted as numbers, so 10 comes after 9, unlike the names' order.
    std::sort(ids.begin(), ids.end());
    if (error != nullptr) {
        *error = 0;
    }
    return ids;
}

}  // namespace

std::vector<uint64_t> listArchiveFiles(const std::string& mediaDir, int* error) {
    return listIdsWithSuffix(mediaDir, ".afile", error);
}

std::vector<uint64_t> listIndexFiles(const std::string& mediaDir, int* error) {
    return listIdsWithSuffix(mediaDir, ".index", error);
}

bool parseDecimal(const std::string& text, uint64_t& value) {
    // Digits only, so strtoull gets no sign, blank or prefix it would otherwise accept.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Cleared so an ERANGE left from an earlier call is not mistaken for this one's.
    errno = 0;
    unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    // Past 64 bits, for example "18446744073709551616", strtoull reports ERANGE; `value` is then
    // left as it was.
    if (errno == ERANGE) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace fclarchive
