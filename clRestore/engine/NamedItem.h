#pragma once
// The item a job is at when its header named none: a placeholder item's first name, which a host that asks the job
// in-process wants while `_restoreItem` still holds the header before it (the FIR hears of no item for it). Kept
// beside the job rather than in it, so that the exported job class keeps the layout a host compiled against; a job
// finds its own by its address. Read and written under the job's `_restoreItemLock`, as `_restoreItem` is.
#include <string>

class FclRestore;

namespace fclprogress {

// Sets the job's named item.
void setNamedItem(const FclRestore& job, const std::string& name);
// Clears it: a header fills `_restoreItem` again. Costs nothing for a job that never named one.
void clearNamedItem(const FclRestore& job);
// The job's named item; "" when it has none.
std::string namedItemOf(const FclRestore& job);
// Frees the job's slot: its destructor calls it.
void forgetNamedItem(const FclRestore& job);

}  // namespace fclprogress
