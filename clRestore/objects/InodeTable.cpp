#include "clRestore/objects/InodeTable.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "clRestore/objects/ProcessRestoreState.h"
#include "platform/log/LogWriter.h"

namespace {

constexpr int kFirstSlots = 64;

// Open addressing with linear probing; a null slot is empty. Entries are only added, until the job ends. The table
// holds at most 7 entries in 10 slots (it doubles before that), and each entry starts from a slot its key's bits,
// mixed, choose: the runs of taken slots stay short, even for the consecutive inode numbers a tree of hard links
// brings, so that a lookup, found or not, probes a few slots whatever the number of entries.
inode_val** hash_table = nullptr;
int hash_size = 0;
int hash_num = 0;
std::mutex tableLock;

bool matches(const inode_val* entry, uint64_t inode, uint32_t device, uint32_t mtime, uint64_t size) {
    return entry->inode == inode && entry->device == device && entry->mtime == mtime && entry->size == size;
}

// The finaliser of MurmurHash3: every bit of the input moves about half the bits of the result.
uint64_t mixed(uint64_t bits) {
    bits ^= bits >> 33;
    bits *= 0xff51afd7ed558ccdULL;
    bits ^= bits >> 33;
    bits *= 0xc4ceb9fe1a85ec53ULL;
    bits ^= bits >> 33;
    return bits;
}

// The device is mixed in as well: snapshots of one file system on several devices share their inode numbers.
int homeSlot(uint64_t inode, uint32_t device) {
    return static_cast<int>(mixed(inode ^ mixed(device)) & static_cast<uint64_t>(hash_size - 1));
}

int nextSlot(int slot) {
    return (slot + 1) & (hash_size - 1);
}

// Whether one more entry keeps the table within 7 entries in 10 slots.
bool roomForOneMore() {
    return hash_table != nullptr && (static_cast<int64_t>(hash_num) + 1) * 10 <= static_cast<int64_t>(hash_size) * 7;
}

// Moves every entry into a table of `slots` slots (a power of two). False, with the table as it was, when memory ran
// out.
bool grow(int slots) {
    inode_val** bigger = static_cast<inode_val**>(std::calloc(static_cast<size_t>(slots), sizeof(inode_val*)));
    if (bigger == nullptr) {
        return false;
    }
    inode_val** old = hash_table;
    const int oldSize = hash_size;
    hash_table = bigger;
    hash_size = slots;
    if (old != nullptr) {
        // From an empty slot on, each run is moved in the order its probes meet it: of two entries with one key, the
        // one entered first is still met first.
        int empty = 0;
        while (old[empty] != nullptr) {
            ++empty;
        }
        for (int i = 0; i < oldSize; ++i) {
            inode_val* entry = old[(empty + i) & (oldSize - 1)];
            if (entry != nullptr) {
                hash_insert(entry);
            }
        }
    }
    std::free(old);
    return true;
}

}  // namespace

char* find_inode_file(uint64_t inode, uint32_t device, uint32_t mtime, uint64_t size) {
    FCL_LOG(7, "Finding linked file with parameters => Inode : %llu  , Dev_num : %d , M-Time : %d , FileSize : %llu",
            static_cast<unsigned long long>(inode), static_cast<int>(device), static_cast<int>(mtime),
            static_cast<unsigned long long>(size));
    std::lock_guard<std::mutex> hold(tableLock);
    if (hash_table == nullptr) {
        return nullptr;
    }
    // The table always has an empty slot, which ends every probe.
    for (int slot = homeSlot(inode, device); hash_table[slot] != nullptr; slot = nextSlot(slot)) {
        if (matches(hash_table[slot], inode, device, mtime, size)) {
            return hash_table[slot]->path;
        }
    }
    return nullptr;
}

int add_inode(uint64_t inode, const char* path, uint32_t device, uint32_t mtime, uint64_t size) {
    FCL_LOG(7, "Adding inode value [ %llu ] to table for file : %s", static_cast<unsigned long long>(inode), path);
    // The entry and its copy of the path in one block: one allocation, and its overhead, an entry.
    const size_t pathBytes = std::strlen(path) + 1;
    inode_val* entry = inodeTableAllocationFaults().take()
                           ? nullptr
                           : static_cast<inode_val*>(std::malloc(sizeof(inode_val) + pathBytes));
    if (entry == nullptr) {
        return -1;
    }
    entry->inode = inode;
    entry->device = device;
    entry->mtime = mtime;
    entry->size = size;
    entry->path = reinterpret_cast<char*>(entry + 1);
    std::memcpy(entry->path, path, pathBytes);

    std::lock_guard<std::mutex> hold(tableLock);
    if (!roomForOneMore()) {
        // The size moves only once the bigger table exists: a failed growth leaves every entry findable.
        const int slots = hash_table == nullptr ? kFirstSlots : hash_size <= INT_MAX / 2 ? hash_size * 2 : 0;
        if (slots == 0 || !grow(slots)) {
            std::free(entry);
            return -1;
        }
    }
    hash_insert(entry);
    ++hash_num;
    return 0;
}

void hash_insert(inode_val* entry) {
    int slot = homeSlot(entry->inode, entry->device);
    while (hash_table[slot] != nullptr) {
        slot = nextSlot(slot);
    }
    hash_table[slot] = entry;
}

wzfault::FaultCounter& inodeTableAllocationFaults() {
    static wzfault::FaultCounter faults;
    return faults;
}

int inodeTableSlots() {
    std::lock_guard<std::mutex> hold(tableLock);
    return hash_table != nullptr ? hash_size : 0;
}

int inodeTableLongestRun() {
    std::lock_guard<std::mutex> hold(tableLock);
    int longest = 0;
    int run = 0;
    // Twice round, so that a run across the last slot counts whole; the table always has an empty slot.
    for (int i = 0; hash_table != nullptr && i < 2 * hash_size; ++i) {
        run = hash_table[i & (hash_size - 1)] != nullptr ? run + 1 : 0;
        longest = run > longest ? run : longest;
    }
    return longest;
}

void clearHardLinkInodeTable() {
    std::lock_guard<std::mutex> hold(tableLock);
    for (int i = 0; hash_table != nullptr && i < hash_size; ++i) {
        std::free(hash_table[i]);
    }
    std::free(hash_table);
    hash_table = nullptr;
    hash_size = 0;
    hash_num = 0;
}
