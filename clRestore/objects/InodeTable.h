#pragma once
// The hard-link inode table: the first destination path restored for each source identity (inode, device,
// modification time, size) of an item whose source had two or more links. Later names of the same identity are
// linked to that path instead of being restored again.
//
// One table for the process, emptied at the start of every job (clearHardLinkInodeTable), so that no item is ever
// linked to a path of an earlier job. Calls are serialised by a lock.
#include <cstdint>

#include "platform/support/FaultCounter.h"

struct inode_val {
    uint64_t inode;
    uint32_t device;
    uint32_t mtime;
    uint64_t size;
    char* path;  // a copy, held in the same block as the entry
};

// The path first entered under exactly this key, or null. Valid until the table is next emptied. A few probes, found
// or not, however many entries the table holds.
char* find_inode_file(uint64_t inode, uint32_t device, uint32_t mtime, uint64_t size);
// 0 when entered, -1 when memory ran out (the table then holds what it held before). Does not look for the key
// first: callers add only after a lookup found nothing.
int add_inode(uint64_t inode, const char* path, uint32_t device, uint32_t mtime, uint64_t size);
// Puts `entry` into the first free slot from its home slot on. Only for add_inode, which makes sure one is free.
void hash_insert(inode_val* entry);

// Slots of the current table; 0 before the first entry of the job.
int inodeTableSlots();
// The longest run of taken slots, which a lookup that finds nothing may walk whole. For tests.
int inodeTableLongestRun();
// Test hook: an armed pass of add_inode finds no memory for its entry, as when memory runs out.
wzfault::FaultCounter& inodeTableAllocationFaults();

class FsRestoreUnixObject;

namespace fclobjects {

// The item's name holds it, its data whole: when it is an item the table holds (its open looked it up and found no
// first name), it is entered as its source identity's first name, so that the later names are linked to it, whatever a
// later step of its close says. The common close calls it: at its start for an item made or opened at its name, once
// named for a file written under no name (still unnamed, it is not entered). Never sooner, since a name that fails
// before that is never named and may still hold another file. A table out of memory is logged: the item stands as it
// is, and its later names are restored as files of their own. Its name is noted too where a later item's companion
// or conflict copy could take it (noteRestoredName). Defined beside the open's lookup (ObjectOpen.cpp).
void enterFirstName(FsRestoreUnixObject& item);

}  // namespace fclobjects
