#pragma once
// The Apple data of an item beyond its data fork: the Finder information attribute and the AppleDouble companion
// file (version 2, big-endian): a 26-byte header with the entry count, one 12-byte descriptor per entry (id, offset,
// length), then the Finder information (entry 9, 32 bytes), the resource fork (entry 2) and the private attribute
// data (entry 0x80000001, 60 bytes).
//
// The companion is written as the item's data arrives, never collected in memory: its header and descriptors when it
// is opened (the item's header gives the fork's size), the resource fork after them as it comes, then the attribute
// block's two parts at their places. It is whole when the item's data is; made under no name, it is named at the
// item's close only then. A fork the host's attribute writer takes (_fsetxattr_func) has no entry in it.
#include <cstddef>

#include "clRestore/objects/FsRestoreUnixObject.h"
#include "clRestore/objects/ItemStaging.h"

// Where the 32 bytes of Finder information start in the 92-byte attribute block; the bytes before are private data.
constexpr size_t kFinderInfoOffset = 60;

// The first 92 bytes of the collected attribute block; false when fewer were collected.
bool readAttributeBlock(FsRestoreUnixObject& item, unsigned char (&block)[FsRestoreUnixObject::kHfsAttrBlockSize]);

// Whether the companion the item calls for can hold the resource fork its header gives: an AppleDouble file's
// offsets and lengths are 32-bit. False, logged with the item's name and the sizes and the item's id and result text
// set, when it cannot; nothing is made then.
bool companionFits(FsRestoreUnixObject& item);

namespace fclobjects {

// The name of an Apple item's companion ("._name") is judged by the overwrite rules as the item's own is, once they
// let the item be restored and before anything of it is made: what stands there is replaced where they replace an
// existing file, and kept where they keep one (the item is then restored without its companion: its resource fork
// and Finder information; never a silent success). An item they keep is skipped whatever would refuse its companion.
// Refused (false, logged, the item's id set): a companion whose name holds an item this job restored, a directory
// the rules would replace, a fork the AppleDouble file cannot hold. True for an item that calls for no companion.
bool judgeCompanion(FsRestoreUnixObject& item);
// What the rules said of the companion's name; kNotJudged for an item not judged or calling for none.
CompanionName companionNameOf(const FsRestoreUnixObject& item);
// Opens the companion, under no name whatever the item's own file is, at `_rsrchandle`, and writes its header and
// descriptors. False, logged and the item's id set, when it cannot: an item that fails leaves no empty or partial
// companion, and what stands at its name stays.
bool openCompanion(FsRestoreUnixObject& item);
// Gives the companion written whole its name at its item's close: over what the rules chose to replace, or at the
// name that was free; one taken since is judged again, and kept where the rules keep it (the companion is let go).
// 0, or -1 with errno.
int nameCompanion(FsRestoreUnixObject& item);
// An item restored whole without the companion the rules kept out: counted and told as restored without its
// extended attributes (EEXIST), its result line saying why.
void noteCompanionKept(FsRestoreUnixObject& item);

}  // namespace fclobjects

// Writes the header and descriptors of the companion just opened at `_rsrchandle`, the Finder information's place
// left for the attribute block. False, the item's id set, when a write failed.
bool startAppleDouble(FsRestoreUnixObject& item);

// Appends the next `length` bytes of the resource fork to the companion. False, the item's id set, when a write
// failed.
bool appendResourceFork(FsRestoreUnixObject& item, const char* data, size_t length);

// Puts `length` bytes of the attribute block, its byte `at` on, where the companion keeps them (the private data
// after the fork, the Finder information after the descriptors). False, the item's id set, when a write failed.
bool putAttributeBlock(FsRestoreUnixObject& item, size_t at, const char* data, size_t length);
