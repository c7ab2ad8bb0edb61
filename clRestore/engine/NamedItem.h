#pragma once
// What a job keeps beside itself for a host that runs it in-process, rather than in the exported job class, so that
// the class keeps the layout a host compiled against; a job finds its own by its address.
//
// The item a job is at when its header named none: a placeholder item's first name, which the host wants while
// `_restoreItem` still holds the header before it (the FIR hears of no item for it). Read and written under the job's
// `_restoreItemLock`, as `_restoreItem` is.
//
// The items the job took from its stream, by the names their headers give: the host matches them with the backup's
// index at the job's end, so that its account goes by name, not by count.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FclRestore;

namespace fclprogress {

// Sets the job's named item.
void setNamedItem(const FclRestore& job, const std::string& name);
// Clears it: a header fills `_restoreItem` again. Costs nothing for a job that never named one.
void clearNamedItem(const FclRestore& job);
// The job's named item; "" when it has none.
std::string namedItemOf(const FclRestore& job);
// The hash a job's item names are compared by, on both sides: the bytes of the name as its header gives it.
uint64_t itemNameHash(std::string_view name);
// Notes an item whose header the job took, by that header's name. A hard-link group's placeholder and a long path's
// stand-in name no item of the backup: they are not noted.
void noteItemTaken(const FclRestore& job, std::string_view name);
// The hashes of the names of the items the job took, sorted, each once.
std::vector<uint64_t> itemsTakenBy(const FclRestore& job);
// Frees the job's slot: its destructor calls it.
void forgetNamedItem(const FclRestore& job);

}  // namespace fclprogress
