/*
 * Packs the queued folders into one name buffer plus one fixed record each, keeps held-back modes
 * and ACLs in a side vector keyed by record index, and replays the folders deepest first. add
 * checks the limit before it changes anything, so a refused folder leaves the store as it was.
 * forEachDeepestFirst sorts indices rather than records and finds each held-back entry by binary
 * search, which relies on add appending heldBack_ in rising index order.
 */
#include "platform/timestamps/TimestampStore.h"

#include <algorithm>
#include <cerrno>

namespace wztimestamps {

namespace {

// Counts name components, each a run of non-slash characters: "/a//b/" and "a/b" give 2, "" and
// "/" give 0.
uint32_t depthOf(const std::string& path) {
    uint32_t depth = 0;
    bool inName = false;
    for (char c : path) {
        if (c == '/') {
            inName = false;
        } else if (!inName) {
            inName = true;
            ++depth;
        }
    }
    return depth;
}

}  // namespace

bool TimestampStore::add(const std::string& path, const std::string& reportingName, long long accessTicks,
                         long long modifiedTicks, int taskId, bool throughLink, int aclLoss, const HeldBack& heldBack,
                         const FolderIdentity& identity) {
    // A held-back entry costs its vector slot plus its ACL text; a mode alone costs only the slot.
    const size_t held = heldBack.empty() ? 0 : sizeof(heldBack_[0]) + heldBack.defaultAcl.size();
    // The 2 is the NUL after each of the two names.
    const size_t nameBytes = path.size() + reportingName.size() + 2 + held;
    // The length checks keep both lengths within their 32-bit record fields.
    if (bytesUsed() + nameBytes + sizeof(Record) > limit_ || path.size() > UINT32_MAX ||
        reportingName.size() > UINT32_MAX) {
        return false;
    }
    Record record;
    record.nameOffset = names_.size();
    record.pathLength = static_cast<uint32_t>(path.size());
    record.depth = depthOf(path);
    record.throughLink = throughLink ? 1 : 0;
    // Only 1..255 fits the 8-bit field: 0 stays 0, while any other value, negative or 256 and
    // above (300, say), is stored as EIO.
    record.aclLoss = static_cast<uint32_t>(aclLoss > 0 && aclLoss < 256 ? aclLoss : aclLoss != 0 ? EIO : 0);
    record.accessTicks = accessTicks;
    record.modifiedTicks = modifiedTicks;
    record.taskId = taskId;
    record.reportingLength = static_cast<uint32_t>(reportingName.size());
    record.device = identity.device;
    record.inode = identity.inode;
    if (!heldBack.empty()) {
        // records_.size() before the push is this record's index, so heldBack_ stays sorted by
        // index.
        heldBack_.emplace_back(static_cast<uint32_t>(records_.size()), heldBack);
        heldBackBytes_ += held;
    }
    records_.push_back(record);
    names_.insert(names_.end(), path.begin(), path.end());
    names_.push_back('\0');
    names_.insert(names_.end(), reportingName.begin(), reportingName.end());
    names_.push_back('\0');
    if (taskId != kOwnTask) {
        ++taskFolders_;
    }
    return true;
}

void TimestampStore::forEachDeepestFirst(const std::function<void(const QueuedFolder&)>& visit) const {
    std::vector<uint32_t> order(records_.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // A stable sort keeps folders of equal depth in the order they were added, so a later
    // duplicate is visited last.
    std::stable_sort(order.begin(), order.end(),
                     [this](uint32_t a, uint32_t b) { return records_[a].depth > records_[b].depth; });
    for (uint32_t index : order) {
        const Record& record = records_[index];
        const char* path = names_.data() + record.nameOffset;
        // Binary search by record index; the entry counts only if its index equals this record's.
        const auto held =
            std::lower_bound(heldBack_.begin(), heldBack_.end(), index,
                             [](const std::pair<uint32_t, HeldBack>& entry, uint32_t at) { return entry.first < at; });
        // The reporting name starts just past the path and its NUL.
        visit(QueuedFolder{path, path + record.pathLength + 1, record.accessTicks, record.modifiedTicks, record.taskId,
                           record.throughLink != 0, static_cast<int>(record.aclLoss),
                           held != heldBack_.end() && held->first == index ? &held->second : nullptr,
                           FolderIdentity{record.device, record.inode}});
    }
}

void TimestampStore::clear() {
    // Swapping with empty vectors gives their capacity back. The limit is kept.
    std::vector<char>().swap(names_);
    std::vector<Record>().swap(records_);
    std::vector<std::pair<uint32_t, HeldBack>>().swap(heldBack_);
    heldBackBytes_ = 0;
    taskFolders_ = 0;
}

}  // namespace wztimestamps
