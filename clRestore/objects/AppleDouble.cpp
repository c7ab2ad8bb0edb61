#include "clRestore/objects/AppleDouble.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>

#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"

namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr uint32_t kFinderInfoEntry = 9;
constexpr uint32_t kResourceForkEntry = 2;
constexpr uint32_t kPrivateEntry = 0x80000001;
constexpr uint32_t kHfsNoPrivateEntry = 0x10;
constexpr size_t kHeaderSize = 26;
constexpr size_t kDescriptorSize = 12;
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kPrivateSize = kFinderInfoOffset;
constexpr uint64_t kLargestFile = UINT32_MAX;
constexpr size_t kMostEntries = 3;

// Where each part of an item's companion lies. The fork's entry is there when the fork goes to the companion (no host
// attribute writer takes it), the private data's unless the item says otherwise.
struct Layout {
    bool forkEntry;
    bool privateEntry;
    uint16_t count;
    uint64_t finderAt;
    uint64_t forkLength;

    Layout(const FsRestoreUnixObject& item, uint64_t fork)
        : forkEntry(_fsetxattr_func == nullptr),
          privateEntry((item.isFromHFS & kHfsNoPrivateEntry) == 0),
          count(static_cast<uint16_t>(1 + (forkEntry ? 1 : 0) + (privateEntry ? 1 : 0))),
          finderAt(kHeaderSize + kDescriptorSize * count),
          forkLength(forkEntry ? fork : 0) {}

    uint64_t size() const { return finderAt + kFinderInfoSize + forkLength + (privateEntry ? kPrivateSize : 0); }
};

std::stringstream* streamOf(FsRestoreUnixObject& item, HFS_DATA_TYPE kind) {
    auto found = item._forkStreams.find(kind);
    return found != item._forkStreams.end() ? found->second.get() : nullptr;
}

unsigned char* putBigEndian(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
    return out + 4;
}

// A write the companion did not take whole fails the item as a failed write of its data does.
bool written(FsRestoreUnixObject& item, size_t done, size_t length) {
    if (done == length) {
        return true;
    }
    const int err = errno;
    FCL_LOG(0, "write [%s] len %d returns %d, errno %d.", item._rsrcFilename.c_str(), static_cast<int>(length),
            static_cast<int>(done), err);
    item.handleError(static_cast<unsigned long>(err));
    return false;
}

bool append(FsRestoreUnixObject& item, const void* data, size_t length) {
    return written(item, wzfiles::writeFully(item._rsrchandle, data, length), length);
}

}  // namespace

bool readAttributeBlock(FsRestoreUnixObject& item, unsigned char (&block)[FsRestoreUnixObject::kHfsAttrBlockSize]) {
    std::stringstream* finder = streamOf(item, HFS_DATA_FINDERINFO);
    if (finder == nullptr) {
        return false;
    }
    finder->clear();
    finder->seekg(0, std::ios::beg);
    finder->read(reinterpret_cast<char*>(block), sizeof block);
    const bool whole = finder->gcount() == static_cast<std::streamsize>(sizeof block);
    finder->clear();
    return whole;
}

bool companionFits(FsRestoreUnixObject& item) {
    const Layout layout(item, item.hfsRsrcSize);
    if (layout.size() <= kLargestFile) {
        return true;
    }
    FCL_ERROR(
        "[%s] has a resource fork of %llu bytes, too large for its AppleDouble file, which holds %llu bytes at most; "
        "the item is not restored",
        item._filename.c_str(), static_cast<unsigned long long>(item.hfsRsrcSize),
        static_cast<unsigned long long>(kLargestFile));
    item._ownerFactory->setErrCode(fclitem::kItemFailed);
    item._resultText =
        "Its resource fork is too large for an AppleDouble file (4 GiB at most): nothing of the item was restored.";
    return false;
}

bool startAppleDouble(FsRestoreUnixObject& item) {
    // Opened before any of the item's data came: the fork still to come is the whole fork the header gives.
    const Layout layout(item, item.hfsRsrcSize);
    unsigned char head[kHeaderSize + kDescriptorSize * kMostEntries + kFinderInfoSize] = {};
    unsigned char* at = putBigEndian(head, kMagic);
    at = putBigEndian(at, kVersion) + 16;
    *at++ = static_cast<unsigned char>(layout.count >> 8);
    *at++ = static_cast<unsigned char>(layout.count);
    uint64_t offset = layout.finderAt;
    auto describe = [&](uint32_t id, uint64_t length) {
        at = putBigEndian(at, id);
        at = putBigEndian(at, static_cast<uint32_t>(offset));
        at = putBigEndian(at, static_cast<uint32_t>(length));
        offset += length;
    };
    describe(kFinderInfoEntry, kFinderInfoSize);
    if (layout.forkEntry) {
        describe(kResourceForkEntry, layout.forkLength);
    }
    if (layout.privateEntry) {
        describe(kPrivateEntry, kPrivateSize);
    }
    // The Finder information comes last in the item's data: its place is kept, zero until then.
    return append(item, head, static_cast<size_t>(layout.finderAt + kFinderInfoSize));
}

bool appendResourceFork(FsRestoreUnixObject& item, const char* data, size_t length) {
    return append(item, data, length);
}

bool putAttributeBlock(FsRestoreUnixObject& item, size_t at, const char* data, size_t length) {
    const Layout layout(item, 0);
    // The private data follows the fork, whose last byte came before the block's first.
    if (at < kPrivateSize) {
        const size_t part = std::min(length, kPrivateSize - at);
        if (layout.privateEntry && !append(item, data, part)) {
            return false;
        }
        at += part;
        data += part;
        length -= part;
    }
    if (length == 0) {
        return true;
    }
    const uint64_t place = layout.finderAt + (at - kFinderInfoOffset);
    return written(item, wzfiles::pwriteFully(item._rsrchandle, data, length, place), length);
}
