/*
 * Keeps each live object's staging in a process-wide list of slots, each tying an owner's address
 * to a heap-held ItemStaging, under one lock. stagingOf returns the item's slot, else claims a
 * free one, else appends a new one, so that slots pass from item to item. findStaging and the
 * helpers built on it only look and never claim a slot. forgetStaging resets the staging and frees
 * its slot.
 */
#include "clRestore/objects/ItemStaging.h"

#include <memory>
#include <mutex>
#include <vector>

namespace fclobjects {
namespace {

struct Slot {
    const FsRestoreUnixObject* owner = nullptr;
    // Held by pointer, so that a reference stagingOf returned stays valid when the vector grows
    // and moves its slots.
    std::unique_ptr<ItemStaging> staging;
};

// Few objects live at once (the current item's and a hard-link item's): a short list, looked through in order.
std::mutex g_slotsLock;
std::vector<Slot> g_slots;

Slot* slotOf(const FsRestoreUnixObject* owner) {
    for (Slot& slot : g_slots) {
        if (slot.owner == owner) {
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace

ItemStaging& stagingOf(const FsRestoreUnixObject& item) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    if (Slot* own = slotOf(&item)) {
        return *own->staging;
    }
    // A null owner marks a free slot: its staging is reused as forgetStaging left it.
    Slot* slot = slotOf(nullptr);
    if (slot == nullptr) {
        g_slots.emplace_back();
        slot = &g_slots.back();
        slot->staging = std::make_unique<ItemStaging>();
    }
    slot->owner = &item;
    return *slot->staging;
}

ItemStaging* findStaging(const FsRestoreUnixObject& item) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    Slot* slot = slotOf(&item);
    return slot != nullptr ? slot->staging.get() : nullptr;
}

bool stagedFilePending(const FsRestoreUnixObject& item) {
    const ItemStaging* staging = findStaging(item);
    return staging != nullptr && staging->file.pending();
}

bool rewritesInPlace(const FsRestoreUnixObject& item) {
    const ItemStaging* staging = findStaging(item);
    return staging != nullptr && staging->rewritesInPlace;
}

void forgetStaging(const FsRestoreUnixObject& item) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    Slot* slot = slotOf(&item);
    if (slot == nullptr) {
        return;
    }
    slot->staging->file.abandon();
    slot->staging->companion.abandon();
    slot->staging->companionName = CompanionName::kNotJudged;
    slot->staging->entry.release();
    slot->staging->madeDevice = 0;
    slot->staging->madeInode = 0;
    slot->staging->rewritesInPlace = false;
    wzfiles::leaveRewrittenFile(&slot->staging->rewritten);
    // Cleared last: the fields with defaults are back to them, so the slot's next owner starts
    // fresh.
    slot->owner = nullptr;
}

}  // namespace fclobjects
