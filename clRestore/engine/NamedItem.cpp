#include "clRestore/engine/NamedItem.h"

#include <mutex>
#include <vector>

namespace fclprogress {
namespace {

struct Slot {
    const FclRestore* owner = nullptr;
    std::string name;
};

// A process runs one job at a time, or a few: a short list, looked through in order. A slot keeps its string's room
// from item to item.
std::mutex g_slotsLock;
std::vector<Slot> g_slots;

Slot* slotOf(const FclRestore* owner) {
    for (Slot& slot : g_slots) {
        if (slot.owner == owner) {
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace

void setNamedItem(const FclRestore& job, const std::string& name) {
    std::lock_guard<std::mutex> hold(g_slotsLock);
    Slot* slot = slotOf(&job);
    if (slot == nullptr) {
        slot = slotOf(nullptr);
    }
    if (slot == nullptr) {
        g_slots.emplace_back();
        slot = &g_slots.back();
    }
    slot->owner = &job;
    slot->name = name;
}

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
    }
}

}  // namespace fclprogress
