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

// Where the 32 bytes of Finder information start in the 92-byte attribute block; the bytes before are private data.
constexpr size_t kFinderInfoOffset = 60;

// The first 92 bytes of the collected attribute block; false when fewer were collected.
bool readAttributeBlock(FsRestoreUnixObject& item, unsigned char (&block)[FsRestoreUnixObject::kHfsAttrBlockSize]);

// Whether the companion the item calls for can hold the resource fork its header gives: an AppleDouble file's
// offsets and lengths are 32-bit. False, logged with the item's name and the sizes and the item's id and result text
// set, when it cannot; nothing is made then.
bool companionFits(FsRestoreUnixObject& item);

// Writes the header and descriptors of the companion just opened at `_rsrchandle`, the Finder information's place
// left for the attribute block. False, the item's id set, when a write failed.
bool startAppleDouble(FsRestoreUnixObject& item);

// Appends the next `length` bytes of the resource fork to the companion. False, the item's id set, when a write
// failed.
bool appendResourceFork(FsRestoreUnixObject& item, const char* data, size_t length);

// Puts `length` bytes of the attribute block, its byte `at` on, where the companion keeps them (the private data
// after the fork, the Finder information after the descriptors). False, the item's id set, when a write failed.
bool putAttributeBlock(FsRestoreUnixObject& item, size_t at, const char* data, size_t length);
