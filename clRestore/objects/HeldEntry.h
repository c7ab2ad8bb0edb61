#pragma once
// The entry the overwrite rules looked at, held for the steps that change an item without a descriptor of its own:
// owner, mode, times and access lists go to that very entry by its descriptor (platform/files/EntryHold.h), never to
// what stands at the name by then. Items that hold their own descriptor, and entries the job itself made after the
// look (a directory, a node, a link), need no hold.
#include "platform/files/EntryHold.h"

class FsRestoreUnixObject;

namespace fclobjects {

// Holds the entry found at the item's name at its look, when the item changes it by its name: it stood there, and
// neither the item's open nor the job replaced it since. True when held or when there is none to hold; false
// (logged, errno set) when another entry stands at the name now: the item then fails, nothing of that entry changed.
bool holdLookedEntry(FsRestoreUnixObject& item);
// The entry held for the item, or null.
wzfiles::EntryHold* heldEntry(const FsRestoreUnixObject& item);
// Lets the held entry go: the item opened its own descriptor, or replaced what stood at its name.
void releaseHeldEntry(const FsRestoreUnixObject& item);
// Sets the mode of an item without a descriptor: of the entry its look found, held; through a kept directory link,
// of the directory the link reaches; else of the entry the job made at the name, never through a link. 0, or -1
// with errno.
int changeEntryMode(FsRestoreUnixObject& item, int mode);
// Opens the device node at `name` for its contents (openDeviceNode): when the item holds the node its look found, only
// that very node. The hold goes then: the descriptor takes the rest. False with errno (ESTALE: another node).
bool openHeldDeviceNode(FsRestoreUnixObject& item, const char* name, int& fd);

}  // namespace fclobjects
