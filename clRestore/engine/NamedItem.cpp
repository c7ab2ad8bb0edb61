/*
 * Keeps each job's progress in a process-wide list of slots keyed by the job object's address: the
 * name of the item in progress and the hashes of the item names the job has taken. Every read and
 * write holds g_slotsLock. A job gets its slot on first use through ownSlot, and forgetNamedItem
 * frees it for reuse, so a later job made at the same address starts with no name and no hashes.
 * itemsTakenBy hands out a sorted copy of the hashes without duplicates.
 */
#include "clRestore/engine/NamedItem.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/archive/ArchiveFormat.h"

namespace fclprogress {
namespace {

struct Slot {
    const FclRestore* owner = nullptr;
    std::string name;
    std::vector<uint64_t> taken;
};

// A process runs one job at a time, or a few: a short list, looked through in order. A slot keeps its string's room
// from item to item.
std::mutex g_slotsLock;
std::vector<Slot> g_slots;

// Passing nullptr finds a freed slot.
Slot* slotOf(const FclRestore* owner) {
    for (Slot& slot : g_slots) {
        if (slot.owner == owner) {
            return &slot;
        }
    }
    return nullptr;
}

// The job's slot, taken when it has none; under g_slotsLock.
Slot& ownSlot(const FclRestore& job) {
    // The job's own slot is tried first, then a freed one, then a new one. The reference is valid
    // only while the lock is held, since a later emplace_back can move the slots.
    Slot* slot = slotOf(&job);
    if (slot == nullptr) {
        slot = slotOf(nullptr);
    }
    if (slot == nullptr) {
        g_slots.emplace_back();
        slot = &g_slots.back();
    }
    slot->owner = &job;
    return *slot;
}

}  // namespace

void setNamedItem(const FclRestore& job, const std::string& name) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    ownSlot(job).name = name;
}

uint64_t itemNameHash(std::string_view name) {
    return std::hash<std::string_view>()(name);
}

void noteItemTaken(const FclRestore& job, std::string_view name) {
    // Names that standsInForItemName accepts are not recorded.
    if (fclarchive::standsInForItemName(name)) {
        return;
    }
    const uint64_t hash = itemNameHash(name);
    std::lock_guard<std::mutex> hold(g_slotsLock);
    ownSlot(job).taken.push_back(hash);
}

std::vector<uint64_t> itemsTakenBy(const FclRestore& job) {
    std::vector<uint64_t> taken;
    {
        std::lock_guard<std::mutex> hold(g_slotsLock);
        if (const Slot* slot = slotOf(&job)) {
            taken = slot->taken;
        }
    }
    // The list is copied under the lock and sorted outside it, so that recorded hashes {5, 3, 5}
    // come back as {3, 5}.
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    return taken;
}

// The owner and the hashes are kept, so the slot stays the job's.
void clearNamedItem(const FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    if (Slot* slot = slotOf(&job)) {
        slot->name.clear();
    }
}

std::string namedItemOf(const FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    const Slot* slot = slotOf(&job);
    return slot != nullptr ? slot->name : std::string();
}

void forgetNamedItem(const FclRestore& job) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    if (Slot* slot = slotOf(&job)) {
        slot->owner = nullptr;
        slot->name.clear();
        // Swapping with an empty vector releases the room the list held, which clear alone would
        // keep.
        std::vector<uint64_t>().swap(slot->taken);
    }
}

}  // namespace fclprogress
