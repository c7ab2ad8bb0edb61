#pragma once
// The folder times a job has queued, kept compactly: all names in one buffer and a fixed 56-byte record per folder,
// so 100,000 folders with 100-byte paths take about 16 MB; the few folders with a held-back mode or default ACL have
// them aside. The store refuses folders beyond its byte limit instead of growing without bound; such a folder keeps
// the times it was restored with.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wztimestamps {

// A folder of the job's own; other values name the task of a distributed restore.
constexpr int kOwnTask = -1;

// What a folder's close left to be set with its times (CTimestampData::GetHeldBackMode, GetHeldBackDefaultAcl).
struct HeldBack {
    int mode = -1;           // -1 for none
    std::string defaultAcl;  // "" for none
    bool empty() const { return mode < 0 && defaultAcl.empty(); }
};

// Which folder the job made: its device and inode, as the folder's close found them. A clear identity (no folder
// named) matches any folder.
struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known() const { return inode != 0; }
};

struct QueuedFolder {
    const char* path;           // NUL-terminated
    const char* reportingName;  // NUL-terminated; empty when the folder is reported under its path
    long long accessTicks;      // CTimeStamp ticks; 0 leaves the time as it is
    long long modifiedTicks;
    int taskId;
    bool throughLink;          // reached through the user's link at its name (CTimestampData::SetThroughLink)
    int aclLoss;               // CTimestampData::GetAclLoss
    const HeldBack* heldBack;  // null for none
    FolderIdentity identity;
};

class TimestampStore {
public:
    static constexpr size_t kDefaultLimitBytes = size_t(256) << 20;

    explicit TimestampStore(size_t limitBytes = kDefaultLimitBytes) : limit_(limitBytes) {}

    // False, and nothing kept, when the folder would take the store past its limit.
    bool add(const std::string& path, const std::string& reportingName, long long accessTicks, long long modifiedTicks,
             int taskId, bool throughLink = false, int aclLoss = 0, const HeldBack& heldBack = HeldBack(),
             const FolderIdentity& identity = FolderIdentity());
    size_t size() const { return records_.size(); }
    // Folders queued for the tasks of a distributed restore.
    size_t taskFolders() const { return taskFolders_; }
    size_t bytesUsed() const { return names_.size() + records_.size() * sizeof(Record) + heldBackBytes_; }
    // Deeper folders before shallower ones; folders of one depth in the order they were added, so a folder queued
    // twice ends with its later times.
    void forEachDeepestFirst(const std::function<void(const QueuedFolder&)>& visit) const;
    // Forgets every folder and gives the memory back.
    void clear();

private:
    struct Record {
        uint64_t nameOffset;  // path, NUL, reporting name, NUL
        uint32_t pathLength;
        uint32_t depth : 23;
        uint32_t aclLoss : 8;  // an errno; one that does not fit is kept as EIO
        uint32_t throughLink : 1;
        int64_t accessTicks;
        int64_t modifiedTicks;
        int32_t taskId;
        uint32_t reportingLength;
        uint64_t device;
        uint64_t inode;
    };

    std::vector<char> names_;
    std::vector<Record> records_;
    std::vector<std::pair<uint32_t, HeldBack>> heldBack_;  // by record index, in the order of the records
    size_t heldBackBytes_ = 0;
    size_t taskFolders_ = 0;
    size_t limit_;
};

}  // namespace wztimestamps
