/*
 * Writes an item's resource fork and Finder information to an AppleDouble companion file beside
 * it. judgeCompanion first rules on the companion's name (free, replaced, kept or refused) and
 * stores that verdict in the item's staging. openCompanion then opens a staged file and writes the
 * header with startAppleDouble. The fork is appended next through appendResourceFork, and
 * putAttributeBlock appends the private data and fills in the Finder information. nameCompanion
 * gives the staged file its name, and noteCompanionKept records the loss when the name was kept.
 * Every step computes offsets from the same Layout, so they agree on where each part lies.
 */
#include "clRestore/objects/AppleDouble.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>

#include "clRestore/engine/FclRestore.h"
#include "clRestore/factory/FsRestoreUnixObjectsFactory.h"
#include "clRestore/objects/FsRestoreFile.h"
#include "clRestore/objects/ProcessRestoreState.h"
#include "clRestore/objects/StaticUtils.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/files/DfmfName.h"
#include "platform/files/FileCalls.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"

namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr uint32_t kFinderInfoEntry = 9;
constexpr uint32_t kResourceForkEntry = 2;
constexpr uint32_t kPrivateEntry = 0x80000001;
constexpr uint32_t kHfsNoPrivateEntry = 0x10;
// The header is magic, version, 16 filler bytes and a two-byte entry count: 4 + 4 + 16 + 2 = 26.
// Each descriptor is three 32-bit fields (id, offset, length): 12 bytes.
constexpr size_t kHeaderSize = 26;
constexpr size_t kDescriptorSize = 12;
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kPrivateSize = kFinderInfoOffset;
// Offsets and lengths go into 32-bit fields, so the whole companion must fit in UINT32_MAX bytes.
// judgedName calls companionFits, which holds the Layout to this before the casts in
// startAppleDouble.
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

    // With all three entries and a 1000-byte fork: 62 + 32 + 1000 + kPrivateSize.
    uint64_t size() const { return finderAt + kFinderInfoSize + forkLength + (privateEntry ? kPrivateSize : 0); }
};

std::stringstream* streamOf(FsRestoreUnixObject& item, HFS_DATA_TYPE kind) {
    auto found = item._forkStreams.find(kind);
    return found != item._forkStreams.end() ? found->second.get() : nullptr;
}

// Puts the most significant byte first and returns the position after the value, so calls chain.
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
    // errno is taken before logging, so the error handed on is the write's own.
    const int err = errno;
    FCL_LOG(0, "write [%s] len %d returns %d, errno %d.", item._rsrcFilename.c_str(), static_cast<int>(length),
            static_cast<int>(done), err);
    item.handleError(static_cast<unsigned long>(err));
    return false;
}

bool append(FsRestoreUnixObject& item, const void* data, size_t length) {
    return written(item, wzfiles::writeFully(item._rsrchandle, data, length), length);
}

// Whether the item's resource fork goes to an AppleDouble companion beside it: a regular file's of an Apple source. A
// job that restores no data writes no companion either: its resource fork is the item's data.
bool getsCompanion(FsRestoreUnixObject& item) {
    if (item.isFromHFS == 0 || item.hfsRsrcSize == 0 || item._skipAppleForks ||
        dynamic_cast<FsRestoreFile*>(&item) == nullptr) {
        return false;
    }
    FclRestore* job = item._ownerFactory->getJob();
    return job == nullptr || !job->IsDontRestoreData();
}

// The AppleDouble companion's path into `_rsrcFilename` ("" when the item's name gives none): false with errno then.
bool nameTheCompanion(FsRestoreUnixObject& item) {
    char companion[WZ_DFMF_NAME_MAX];
    const bool named = WZ_DFMF_NAME(item._filename.c_str(), companion) == 0;
    // errno is kept across the string assignment, which may change it, so the caller reports the
    // naming error.
    const int err = errno;
    item._rsrcFilename = companion;
    errno = err;
    return named;
}

fclobjects::CompanionName companionRefused(FsRestoreUnixObject& item, int err) {
    FCL_LOG(0, "Error [%d] while open resource fork [%s] (base class)", err, item._rsrcFilename.c_str());
    item._ownerFactory->setErrCode(fclitem::kCreateFailed);
    return fclobjects::CompanionName::kRefused;
}

// Whether the rules keep `found`, standing at the companion's name (logged when they do).
bool companionKept(FsRestoreUnixObject& item, const struct stat& found) {
    if (!item.keepsWhatStandsAt(item._rsrcFilename, found)) {
        return false;
    }
    FCL_LOG(0,
            "[%s] is not an item of this job, and the overwrite rules keep it: [%s] is restored without its "
            "AppleDouble file",
            item._rsrcFilename.c_str(), item._filename.c_str());
    return true;
}

// What the rules say of the companion's name, and whether the companion is refused (logged, the item's id set).
fclobjects::CompanionName judgedName(FsRestoreUnixObject& item) {
    using fclobjects::CompanionName;
    if (!nameTheCompanion(item)) {
        return companionRefused(item, errno);
    }
    // This check comes before the overwrite rules are asked, so one item of the backup never
    // replaces another.
    if (fclobjects::restoredByThisJob(item._rsrcFilename)) {
        FCL_ERROR("[%s] is not restored: its AppleDouble file [%s] would replace the item this job restored there",
                  item._filename.c_str(), item._rsrcFilename.c_str());
        item._ownerFactory->setErrCode(fclitem::kCreateFailed);
        item._resultText =
            "Its AppleDouble file would replace another item of the backup restored at that name, which stays: the "
            "item was not restored.";
        return CompanionName::kRefused;
    }
    CompanionName said = CompanionName::kFree;
    struct stat found;
    if (lstat_utf(item._rsrcFilename.c_str(), &found) == 0) {
        if (companionKept(item, found)) {
            return CompanionName::kKept;
        }
        if (S_ISDIR(found.st_mode)) {
            FCL_ERROR(
                "[%s] is not restored: a directory stands at the name of its AppleDouble file [%s], and a "
                "directory is never replaced",
                item._filename.c_str(), item._rsrcFilename.c_str());
            return companionRefused(item, EISDIR);
        }
        // Any other entry at that name is replaced when the companion is named.
        said = CompanionName::kReplaced;
    }
    // Only a companion that is written must hold the fork.
    return companionFits(item) ? said : CompanionName::kRefused;
}

const char kCompanionKept[] =
    "The item was restored without its AppleDouble file (its resource fork and Finder information): what stands at "
    "that name (._name) is not an item of this job, and the overwrite rules keep it (--overwrite replaces it).";

}  // namespace

bool readAttributeBlock(FsRestoreUnixObject& item, unsigned char (&block)[FsRestoreUnixObject::kHfsAttrBlockSize]) {
    std::stringstream* finder = streamOf(item, HFS_DATA_FINDERINFO);
    if (finder == nullptr) {
        return false;
    }
    // State is cleared before seeking because an earlier read to the end leaves eofbit set and
    // would block the seek. It is cleared again afterwards so a short read does not spoil later
    // reads.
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
    // Sized for the most entries; only finderAt + 32 bytes of it are written.
    unsigned char head[kHeaderSize + kDescriptorSize * kMostEntries + kFinderInfoSize] = {};
    unsigned char* at = putBigEndian(head, kMagic);
    // The 16 skipped bytes are the filler, left zero by the initializer.
    at = putBigEndian(at, kVersion) + 16;
    *at++ = static_cast<unsigned char>(layout.count >> 8);
    *at++ = static_cast<unsigned char>(layout.count);
    uint64_t offset = layout.finderAt;
    // Each offset is the running sum, so entries must be described in the order their data
    // follows. With all three entries: Finder at 62, fork at 94, private at 94 + fork length.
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
    // A fork length of 0 is enough here, since finderAt depends only on the entry count.
    const Layout layout(item, 0);
    // The private data follows the fork, whose last byte came before the block's first.
    if (at < kPrivateSize) {
        // The first kPrivateSize bytes are private data, appended after the fork. When the item
        // has no private entry they are consumed but not written.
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
    // The rest is Finder information, written into the place the header reserved. The byte at
    // kFinderInfoOffset lands at finderAt.
    const uint64_t place = layout.finderAt + (at - kFinderInfoOffset);
    return written(item, wzfiles::pwriteFully(item._rsrchandle, data, length, place), length);
}

namespace fclobjects {

bool judgeCompanion(FsRestoreUnixObject& item) {
    if (!getsCompanion(item)) {
        return true;
    }
    CompanionName& said = stagingOf(item).companionName;
    // The verdict stays in the item's staging for nameCompanion and noteCompanionKept.
    said = judgedName(item);
    return said != CompanionName::kRefused;
}

CompanionName companionNameOf(const FsRestoreUnixObject& item) {
    const ItemStaging* staging = findStaging(item);
    // Read through findStaging, so it stays const; an item never judged reads kNotJudged.
    return staging != nullptr ? staging->companionName : CompanionName::kNotJudged;
}

bool openCompanion(FsRestoreUnixObject& item) {
    FclRestore* job = item._ownerFactory->getJob();
    item._rsrchandle = openStagedFile(stagingOf(item).companion, item._rsrcFilename.c_str(),
                                      job != nullptr ? job->getJobID() : 0, nullptr);
    if (item._rsrchandle < 0) {
        companionRefused(item, errno);
        return false;
    }
    return startAppleDouble(item);
}

int nameCompanion(FsRestoreUnixObject& item) {
    ItemStaging& staging = stagingOf(item);
    const bool free = staging.companionName == CompanionName::kFree;
    // Replacing is allowed unless the name was judged free.
    if (staging.companion.name(item._rsrchandle, !free) == 0) {
        return 0;
    }
    // EEXIST on a free name means something appeared there after judging, so the overwrite rules
    // are asked again. Any other failure, or a failure on a name already meant to be replaced,
    // returns -1.
    if (!free || errno != EEXIST) {
        return -1;
    }
    FCL_LOG(3, "[%s] is there now: the overwrite rules look at it", item._rsrcFilename.c_str());
    struct stat found;
    if (lstat_utf(item._rsrcFilename.c_str(), &found) == 0 && companionKept(item, found)) {
        staging.companionName = CompanionName::kKept;
        // The staged file is dropped and 0 returned: the item goes on without its companion.
        staging.companion.abandon();
        return 0;
    }
    return staging.companion.name(item._rsrchandle, true);
}

void noteCompanionKept(FsRestoreUnixObject& item) {
    if (companionNameOf(item) != CompanionName::kKept) {
        return;
    }
    item.countLoss(FsRestoreStatistics::Loss::AclsOrXattrs, EEXIST);
    // The text is set only when the item has no error id, so it never hides a failure's own text.
    if (item._ownerFactory->getErrCode() == 0) {
        item._resultText = kCompanionKept;
    }
}

}  // namespace fclobjects
