#pragma once
// The items a job did not restore, as its results file lists them, with the system's reason where the log gives one:
// what the host shows on standard error at a job's end.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive/ArchiveIndex.h"

namespace fclhost {

struct FailedItem {
    std::string name;    // the item as the results file names it
    std::string reason;  // the results file's reason text; "" when the line gives none
    std::string cause;   // the system's error text (strerror) the log gives for the item; "" when none
    // The reason says all there is (the job's failure, no result): the log's lines on the item come after that
    // failure and tell none of its cause.
    bool ownCause = false;
    std::string kind;    // the item's kind in the backup's index, when a look there found it; "" otherwise
    std::string source;  // the item's source path, when the results file names it by that; "" otherwise
    // The item of the job restored first at the item's name or at a directory above it (as --strip or a mapping
    // brings several items onto one name), and that name; "" when no other item holds it.
    std::string holder;
    std::string heldName;
    // What the user may do about it, said after its cause: "" when nothing more.
    std::string advice;
};

// Whether the item failed as its file may have been left partly written at its name by an earlier job, and its job's
// rules kept it.
bool keptPartlyWritten(const FailedItem& item);

// What the results file says of the last run that wrote to it (after its last "BeginIndexedRestore" line: a resumed
// job appends to the cut job's file).
struct ResultsTally {
    std::vector<FailedItem> first;  // the first failed items, in file order
    uint64_t failed = 0;            // failed items listed
    uint64_t unmapped = 0;          // status 7 (no destination) where a mapping file leaves them out
    uint64_t excluded = 0;          // status 8: an entry of the mapping excludes them
};

// The results file is read and written beneath the results directory the platform holds, never through a link.
// The lines "<text>\t<status>" of `resultsFile`, the first `most` failures kept. With `mapped` (the job has a mapping
// file) an item without a destination (skipped, status 7) is one the mapping leaves out. A file of any size is read in
// one pass.
ResultsTally readResults(const std::string& resultsFile, size_t most, bool mapped);
// The failed items of readResults without a mapping, their count in `total`.
std::vector<FailedItem> readFailedItems(const std::string& resultsFile, size_t most, uint64_t* total);

// Whether the last run of `resultsFile` (after its last begin line) gave `item` a line.
bool runNamesItem(const std::string& resultsFile, const std::string& item);

// Adds a line for an item the job failed without giving it one (the file it was writing when the job failed).
bool addFailedLine(const std::string& resultsFile, const std::string& item, const std::string& reason);

// The items the last run of `resultsFile` restored under a name outside `destDir` (where a mapping file sent them).
uint64_t countRestoredOutside(const std::string& resultsFile, const std::string& destDir);

// Where a job puts each item it asks for, as its results file names the item: under the destination with the strip
// level's leading names dropped, as the engine drops them, or where the entry of a mapping file sends it.
class ItemDestinations {
public:
    ItemDestinations(std::string destDir, uint64_t stripLevel)
        : destDir_(std::move(destDir)), stripLevel_(stripLevel) {}
    // The entries of a mapping file (SOURCE, DESTINATION), read as the engine reads them: the first entry of a source
    // stands.
    void useMapping(const std::vector<std::pair<std::string, std::string>>& entries);
    bool mapped() const { return mapped_; }
    // The destination name of `item`, without a trailing '/'; "" when the mapping leaves the item out.
    std::string of(const fclarchive::IndexEntry& item) const;
    // Whether `name` lies where the job puts items (the destination, or a destination of the mapping): a name the
    // results file gives otherwise is a source path.
    bool holds(const std::string& name) const;
    // Whether `name` is the destination itself, where no item lands.
    bool isDestination(const std::string& name) const;

private:
    std::string destDir_;
    uint64_t stripLevel_;
    bool mapped_ = false;
    std::map<std::string, std::string> mapping_;
    int longestSource_ = 0;
};

// What the host found of the items a job asked for and gave no line in the results file.
struct ItemsWithoutLine {
    uint64_t named = 0;    // each now has a line "The job gave no result for the item."
    uint64_t leftOut = 0;  // left out by the mapping: not failures, and given no line
};

// Calls `each` with every item a job asked for; false with a reason when they cannot be read.
using AskedItems =
    std::function<bool(const std::function<void(const fclarchive::IndexEntry&)>& each, std::string* why)>;

// Adds a line for each item of `asked` that the last run of `resultsFile` (after its last begin line) names neither
// under its destination name nor under its source name (a line the engine writes for an item it cannot place). The
// run's lines are held as 64-bit hashes and the asked items streamed, so a job of any size is read in linear time
// and little memory. False with a reason when the items cannot be read or a line cannot be added.
bool addLinesForItemsWithoutResult(const std::string& resultsFile, const ItemDestinations& destinations,
                                   const AskedItems& asked, ItemsWithoutLine* found, std::string* why);

// The items a job asked for, held against those it took from its stream (by the hashes of their names as the backup
// gives them, fclprogress::itemNameHash).
struct TakenItems {
    uint64_t asked = 0;                           // the items asked for
    std::vector<fclarchive::IndexEntry> untaken;  // those the job never took, in the index's order
    std::vector<uint64_t> notAsked;               // the items taken that were not asked for (hashes, sorted)
};
// Streams `asked` once against `taken` (sorted): a hash and a look-up per item, nothing else read. False with a
// reason when the items cannot be read.
bool compareTaken(const AskedItems& asked, const std::vector<uint64_t>& taken, TakenItems* found, std::string* why);

// How many of `taken` (hashes of item names, as the job took them) no item of `listed` bears; 0 with a reason when
// the items cannot be read.
uint64_t countUnlisted(const std::vector<uint64_t>& taken, const AskedItems& listed, std::string* why);

// The names the last run of `resultsFile` gives items it restored that are none of `asked` (under their destination
// or source names), the first `most`; none, with a reason, when the items cannot be read.
std::vector<std::string> restoredLinesOfNoItemAsked(const std::string& resultsFile,
                                                    const ItemDestinations& destinations, const AskedItems& asked,
                                                    size_t most, std::string* why);

// The reason on the line of an item the job gave no result for.
extern const char kNoResultReason[];

// Names by their destination the items that `items` names by their source path (as the engine names an item it made
// no object for), and gives each found among `asked` its kind; false with a reason when those cannot be read.
bool nameByDestination(const ItemDestinations& destinations, const AskedItems& asked, std::vector<FailedItem>* items,
                       std::string* why);

// Gives each of `items` whose cause says its name was taken (it exists, is or is not a directory, a directory there
// holds something, it lies beneath a link), or that has no cause, the item of `asked` that holds its name: among the
// items the job puts at the item's name or at a directory above it (under the destination), when several come to one
// such name, the first, provided the last run of `resultsFile` restored something there. False with a reason when the
// items cannot be read.
bool nameHolders(const ItemDestinations& destinations, const AskedItems& asked, const std::string& resultsFile,
                 std::vector<FailedItem>* items, std::string* why);

// Gives the FIFOs and device nodes of `items` that have no cause yet the setting's: the job makes none while
// [FileSystemAgent] nCreateRawDeviceOnRestore is 0 (unset included), and says nothing of them in its log.
void noteNodesNotMade(std::vector<FailedItem>* items);

// Sets each item's cause, unless it has its own, from the first of the engine's log lines `lines` that names it (as
// listed or under `destDir`) and either is the engine's account of its failure (a message that begins "[<name>] ", as
// "[<name>] ended after 10 of the 1000 bytes its header gives") or holds an errno text, said as what it means there:
// a path that the destination's confinement refused, a device node only root can make.
void findCauses(const std::vector<std::string>& lines, const std::string& destDir, std::vector<FailedItem>* items);

// "<name>: <reason> (<cause>: the backup's <holder> was restored at <held name> first)", the parts that are known.
std::string describeFailedItem(const FailedItem& item);

}  // namespace fclhost
