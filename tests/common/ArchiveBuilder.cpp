/*
 * Builds a test archive through writer_: each item method adds an index line at the item's offset,
 * frames a header buffer, optional data and an end buffer, and returns that offset. Lower-level
 * calls (buffer, compressedAs, lyingBuffer, raw, preHeader) let tests compose streams the writer
 * would not make by itself, malformed ones included. finish closes the writer once and then cuts
 * out the padding that lyingBuffer recorded. truncateAt and flip change the finished file, so each
 * calls finish first.
 */
#include "tests/common/ArchiveBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/StreamRecords.h"
#include "protocol/CXFileHeader.h"
#include "protocol/FSRPreHeader.h"
#include "protocol/PipelineBuffer.h"
#include "tests/common/TestSupport.h"

namespace fcltest {
namespace {

void check(const CQiError& error) {
    // Throws, so a failed write stops the test at that step.
    if (error.IsError()) {
        throw std::runtime_error("archive builder: " + error.AsString());
    }
}

// The index's kind of an item of `mode`.
const char* kindOf(uint32_t mode) {
    // Any mode not listed, regular files included, maps to kKindFile.
    static const std::pair<uint32_t, const char*> kKinds[] = {
        {S_IFDIR, fclarchive::kKindDirectory},  {S_IFLNK, fclarchive::kKindSymlink},
        {S_IFIFO, fclarchive::kKindFifo},       {S_IFSOCK, fclarchive::kKindSocket},
        {S_IFCHR, fclarchive::kKindCharDevice}, {S_IFBLK, fclarchive::kKindBlockDevice},
    };
    for (const auto& kind : kKinds) {
        if ((mode & S_IFMT) == kind.first) {
            return kind.second;
        }
    }
    return fclarchive::kKindFile;
}

}  // namespace

ItemHeader ItemHeader::file(std::string name, uint64_t size, uint32_t permissions) {
    ItemHeader header;
    header.name = std::move(name);
    header.mode = S_IFREG | permissions;
    header.size = size;
    return header;
}

ItemHeader ItemHeader::directory(std::string name, uint32_t permissions) {
    ItemHeader header;
    header.name = std::move(name);
    header.mode = S_IFDIR | permissions;
    // A directory's own name and its "." entry.
    header.linkCount = 2;
    return header;
}

ItemHeader ItemHeader::symlink(std::string name, uint64_t targetLength) {
    ItemHeader header;
    header.name = std::move(name);
    header.mode = S_IFLNK | 0777;
    // A link's size is its target's length; the target goes as data.
    header.size = targetLength;
    return header;
}

// The owner defaults to the test process's uid and gid; path_ is read only after create.
ArchiveBuilder::ArchiveBuilder(std::string media, uint64_t id) : uid_(getuid()), gid_(getgid()) {
    check(writer_.create(media, id));
    path_ = writer_.archivePath();
}

ArchiveBuilder::~ArchiveBuilder() {
    // Errors are ignored here, and cuts are not removed, unless finish was called first.
    if (!finished_) {
        writer_.finish();
    }
}

void ArchiveBuilder::setOwner(uint32_t uid, uint32_t gid) {
    uid_ = uid;
    gid_ = gid;
}

uint64_t ArchiveBuilder::directory(const std::string& name, uint32_t permissions) {
    uint64_t at = header(ItemHeader::directory(name, permissions));
    end();
    return at;
}

uint64_t ArchiveBuilder::file(const std::string& name, const std::string& content, uint32_t permissions) {
    uint64_t at = header(ItemHeader::file(name, content.size(), permissions));
    // Empty content writes no data buffer, only the header and the end.
    if (!content.empty()) {
        data(content);
    }
    end();
    return at;
}

uint64_t ArchiveBuilder::symlink(const std::string& name, const std::string& target) {
    uint64_t at = header(ItemHeader::symlink(name, target.size()));
    data(target).end();
    return at;
}

uint64_t ArchiveBuilder::hardLinks(const std::vector<std::string>& names, const std::string& content) {
    const uint64_t at = offset();
    // names.at(0) throws on an empty list. Every name is indexed at the same offset, the first as
    // a file and the rest as hard links.
    indexLine(at, fclarchive::kKindFile, names.at(0));
    for (size_t i = 1; i < names.size(); ++i) {
        indexLine(at, fclarchive::kKindHardLink, names[i]);
    }
    preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, names[0]);
    ItemHeader first = ItemHeader::file(names[0], content.size());
    first.linkCount = static_cast<uint32_t>(names.size());
    headerOnly(first);
    if (!content.empty()) {
        data(content);
    }
    end();
    // Each further name gets only a pre-header, after the item's end.
    for (size_t i = 1; i < names.size(); ++i) {
        preHeader(FSR_PREHDR_HARD_LINK, names[i]);
    }
    return at;
}

uint64_t ArchiveBuilder::placeholderGroup(const std::vector<std::string>& names, const std::string& content) {
    const uint64_t at = offset();
    for (size_t i = 0; i < names.size(); ++i) {
        indexLine(at, i == 0 ? fclarchive::kKindFile : fclarchive::kKindHardLink, names[i]);
    }
    // The placeholder's number is nextInode_ before fileHeaderPayload takes it, so with no inode
    // given the header's inode equals that number: nextInode_ 7 gives the name ".../7" and inode
    // 7.
    ItemHeader item = ItemHeader::file("/__WZHardLink@-@-Files__/" + std::to_string(nextInode_), content.size());
    item.linkCount = static_cast<uint32_t>(names.size());
    headerOnly(item);
    for (const std::string& name : names) {
        // Each real name follows the header as its own NUL-ended buffer, before the data.
        buffer(PL_FS_OPT_HDR2, name + '\0');
    }
    if (!content.empty()) {
        data(content);
    }
    end();
    return at;
}

uint64_t ArchiveBuilder::stubGroup(const std::string& stub, const std::vector<std::string>& copies,
                                   const std::string& content) {
    const uint64_t at = offset();
    indexLine(at, fclarchive::kKindFile, stub);
    preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_STUB, stub);
    headerOnly(ItemHeader::file(stub, content.size()));
    if (!content.empty()) {
        data(content);
    }
    end();
    for (const std::string& copy : copies) {
        // Each copy is indexed at the offset of its own pre-header and has no header or data.
        indexLine(offset(), fclarchive::kKindFile, copy);
        preHeader(FSR_PREHDR_STUB, copy);
    }
    return at;
}

std::string ArchiveBuilder::fileHeaderPayload(const ItemHeader& item) {
    CXFileHeader header;
    header.h_version = 1;
    header.h_nlink = item.linkCount;
    // nameLength lets a test claim a wrong length; by default it is the name plus its NUL.
    header.h_namelen = item.nameLength ? *item.nameLength : static_cast<uint32_t>(item.name.size() + 1);
    header.h_mode = item.mode;
    header.h_uid = item.uid ? *item.uid : uid_;
    header.h_gid = item.gid ? *item.gid : gid_;
    header.h_size = item.size;
    header.h_mtime = item.mtime;
    header.h_ctime = item.ctime;
    header.h_atime = item.atime;
    const uint64_t inode = item.inode != 0 ? item.inode : nextInode_++;
    // The inode is split into 32-bit halves: 0x100000002 gives high 1 and low 2.
    header.h_inoHigh = static_cast<uint32_t>(inode >> 32);
    header.h_inoLow = static_cast<uint32_t>(inode);
    // Platform 0 means this Unix platform.
    header.h_platform = item.platform != 0 ? item.platform : CXHDR_PLATFORM_UNIX;
    header.fileAttributes = item.attributes;
    header.h_flags2 = item.flags2;
    header.h_extentOffset = item.extentOffset;
    header.h_isHfs = item.appleByte;
    std::string payload(CXHDR_SIZE, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&payload[0]);
    fclarchive::encodeFileHeader(header, out);
    // The encoder always ends the name with a NUL; the field is filled here, so that a long name can lack one.
    std::memset(out + CXHDR_FIXED_SIZE, 0, CXHDR_NAME_SIZE);
    // Names are cut at 1028 bytes; a name of exactly 1028 bytes has no NUL.
    std::memcpy(out + CXHDR_FIXED_SIZE, item.name.data(), std::min(item.name.size(), CXHDR_NAME_SIZE));
    return payload;
}

uint64_t ArchiveBuilder::header(const ItemHeader& item) {
    const uint64_t at = offset();
    // The index line records the offset before the header buffer is written.
    indexLine(at, kindOf(item.mode), item.name);
    headerOnly(item);
    return at;
}

ArchiveBuilder& ArchiveBuilder::headerOnly(const ItemHeader& item) {
    return buffer(PL_FS_HDR, fileHeaderPayload(item));
}

ArchiveBuilder& ArchiveBuilder::preHeader(uint32_t flags, const std::string& name, uint32_t version) {
    std::string payload(sizeof(FSRPreHeader), '\0');
    auto* out = reinterpret_cast<unsigned char*>(&payload[0]);
    // Written by hand, not by the encoder, so that a name may fill the whole field.
    fclarchive::encodePreHeader(flags, version, "", out);
    std::memcpy(out + offsetof(FSRPreHeader, linkName), name.data(), std::min(name.size(), FSR_PREHDR_NAME_SIZE));
    return buffer(PL_FS_PREHDR, payload);
}

ArchiveBuilder& ArchiveBuilder::data(const std::string& bytes) {
    return buffer(PL_DATA, bytes);
}

ArchiveBuilder& ArchiveBuilder::hole(uint32_t length) {
    unsigned char payload[4];
    fclarchive::encodeHole(length, payload);
    return buffer(PL_HOLE, std::string(reinterpret_cast<const char*>(payload), sizeof payload));
}

ArchiveBuilder& ArchiveBuilder::end() {
    return buffer(PL_FS_EOF, "");
}

ArchiveBuilder& ArchiveBuilder::buffer(uint32_t type, const std::string& payload) {
    // Claims the payload's own size both as length and compressed length.
    write(type, payload, static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(payload.size()));
    return *this;
}

ArchiveBuilder& ArchiveBuilder::compressedAs(uint32_t type, const std::string& payload, uint32_t compressedLength) {
    // Frames the real payload but states compressedLength as its compressed size.
    write(type, payload, static_cast<uint32_t>(payload.size()), compressedLength);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::lyingBuffer(uint32_t type, const std::string& payload, uint32_t claimedLength) {
    if (claimedLength <= payload.size()) {
        // Claimed 4 of a 10-byte payload: the buffer frames 4 bytes and the other 6 follow
        // unframed.
        write(type, payload.substr(0, claimedLength), claimedLength, claimedLength);
        return raw(payload.substr(claimedLength));
    }
    // The writer frames what it is given: it is given the claimed length, and the padding goes again at finish.
    const uint64_t padding = claimedLength - payload.size();
    write(type, payload + std::string(padding, '\0'), claimedLength, claimedLength);
    // After the write the padding ends at writer_.offset(), so the cut starts padding bytes before
    // it. Claimed 8 of 3 bytes: 5 NUL bytes, all removed at finish.
    cuts_.emplace_back(writer_.offset() - padding, padding);
    cut_ += padding;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::raw(const std::string& bytes) {
    check(writer_.writeRaw(bytes.data(), bytes.size()));
    return *this;
}

ArchiveBuilder& ArchiveBuilder::indexLine(uint64_t at, const char* kind, const std::string& path) {
    check(writer_.addIndexEntry(at, kind, path));
    return *this;
}

void ArchiveBuilder::write(uint32_t type, const std::string& payload, uint32_t length, uint32_t compressedLength) {
    // Each buffer's start offset is kept; raw bytes get no entry.
    starts_.push_back(offset());
    check(writer_.writeBuffer(type, payload.data(), length, compressedLength));
}

void ArchiveBuilder::finish() {
    if (finished_) {
        return;
    }
    // Set before the writer's finish, so a finish that throws is not run again by a later call or
    // by the destructor.
    finished_ = true;
    check(writer_.finish());
    if (cuts_.empty()) {
        return;
    }
    const std::string written = readFile(path_);
    std::string kept;
    uint64_t from = 0;
    // Cuts are in write order, so offsets rise: with one cut of 5 at 100, bytes 0..99 and 105
    // onward are kept.
    for (const auto& cut : cuts_) {
        kept.append(written, from, cut.first - from);
        from = cut.first + cut.second;
    }
    kept.append(written, from, std::string::npos);
    writeFile(path_, kept);
}

void ArchiveBuilder::truncateAt(uint64_t size) {
    finish();
    // Finished first, so the cut applies to the final file.
    if (::truncate(path_.c_str(), static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("archive builder: cannot truncate " + path_);
    }
}

void ArchiveBuilder::flip(uint64_t at, unsigned char mask) {
    finish();
    std::string bytes = readFile(path_);
    if (at >= bytes.size()) {
        throw std::runtime_error("archive builder: no byte " + std::to_string(at) + " in " + path_);
    }
    // XOR toggles the mask's bits: mask 0x01 flips the lowest bit of that byte.
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    writeFile(path_, bytes);
}

}  // namespace fcltest
