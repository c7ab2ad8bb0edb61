#pragma once
// The entry an item without a descriptor of its own changes, held for those changes: the one the overwrite rules
// looked at, or the one the job itself made after the look (a link, a node, a directory), held at once after its
// make. Owner, mode, times and access lists go to that very entry by its descriptor (platform/files/EntryHold.h),
// never to what stands at the name by then, and never by the name.
#include <sys/types.h>

#include <cstdint>

#include "platform/files/EntryHold.h"

class FsRestoreUnixObject;

namespace fclobjects {

// Holds the entry found at the item's name at its look, when the item changes it by its name: it stood there, and
// neither the item's open nor the job replaced it since. True when held or when there is none to hold; false
// (logged, errno set) when another entry stands at the name now: the item then fails, nothing of that entry changed.
bool holdLookedEntry(FsRestoreUnixObject& item);
// Holds the entry the item has just made at its name (a link, a node, a directory),
// before anything of it changes: only while it is still of the item's kind and, but for a directory, of one name.
// False (logged, errno set) when something else stands there now, swapped in since the make: the item then fails,
// nothing of that entry changed.
bool holdMadeEntry(FsRestoreUnixObject& item);
// "a FIFO", "a directory", ...: the kind of entry of the file type `type`, for log lines.
const char* entryKind(mode_t type);
// The device and inode of the entry the item made (its file written under no name), holds, or has open; false when it
// has none. Asked before the item's close.
bool madeEntryIdentity(const FsRestoreUnixObject& item, uint64_t& device, uint64_t& inode);
// The entry held for the item, or null.
wzfiles::EntryHold* heldEntry(const FsRestoreUnixObject& item);
// Lets the held entry go: the item opened its own descriptor, or replaced what stood at its name.
void releaseHeldEntry(const FsRestoreUnixObject& item);
// Sets the mode of an item without a descriptor: of the entry it holds (its look found it, or the job made it);
// through a kept directory link, of the directory the link reaches. 0, or -1 with errno (EBADF: nothing held).
int changeEntryMode(FsRestoreUnixObject& item, int mode);
// Opens the device node at `name` for its contents (openDeviceNode): when the item holds the node its look found, only
// that very node. The hold goes then: the descriptor takes the rest. False with errno (ESTALE: another node).
bool openHeldDeviceNode(FsRestoreUnixObject& item, const char* name, int& fd);

}  // namespace fclobjects
