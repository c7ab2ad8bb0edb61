#pragma once
// What the host tells the user at the end of a job, and the exit status that goes with it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/fcl-restore/FailedItems.h"

namespace fclhost {

// Items restored without part of what the backup holds of them, and the system error of the first.
struct ItemLoss {
    uint64_t items = 0;
    int error = 0;  // errno
};

// The items the job asked for that an archive it could not read cost (its file missing, unreadable, of another backup
// or of none that can be told; its index missing, unreadable or not the recorded one), and what to do about it.
struct LostItems {
    std::string archive;       // what keeps them from the job, naming the archive file ("MEDIA/2.afile is missing")
    bool counted = false;      // `items` counts them; else `notCounted` says why nothing can
    uint64_t items = 0;        // the items the job asked for (the mapping's leaving out aside) that the archive holds
    bool amongFailed = false;  // they are counted failed too, each with its line
    std::string notCounted;
    std::string advice;  // what brings them back ("put the archive file back")
};

struct JobSummary {
    bool jobSucceeded = false;
    int interruptSignal = 0;    // the signal that stopped the job; 0 when none did
    std::string failureReason;  // why the job failed; "" when it did not
    uint64_t restored = 0;
    uint64_t skipped = 0;
    uint64_t failed = 0;                // items that failed, those missing included
    uint64_t excluded = 0;              // items the mapping file leaves out
    uint64_t restoredOutside = 0;       // of those restored, the ones a mapping file put outside DEST_DIR
    uint64_t notReached = 0;            // items asked for that a stopped or failed job never came to
    ItemLoss ownersNotKept;             // restored as the user's own: owner changes ignored (not root)
    ItemLoss aclsOrXattrsLost;          // restored without ACLs or xattrs the destination cannot hold
    uint64_t withoutResult = 0;         // items asked for that the job gave no result for (in `failed`)
    uint64_t unnamed = 0;               // of those, the ones the results file cannot be given a line for
    uint64_t leftOutWithoutResult = 0;  // items without a result that the mapping leaves out (in `excluded`)
    std::string itemsReason;            // what explains the failed items, when something does
    // Items restored that the job did not ask for (the backup's index lists none such under its paths), and the
    // first of their names as the results file gives them.
    uint64_t notAsked = 0;
    std::vector<std::string> notAskedNames;
    std::vector<FailedItem> firstFailed;        // the first failed items the results file lists, with their causes
    uint64_t failedListed = 0;                  // how many failed items it lists
    uint64_t afterDamage = 0;                   // items after a damaged buffer that can still be restored
    std::vector<std::string> afterDamagePaths;  // the --path options that select them and nothing before the damage
    bool jobHadPaths = false;                   // the job was asked for by --path
    // The jobs of the same backup and destination this run finished: "cut" or "stopped", and their results directory.
    std::vector<std::pair<std::string, std::string>> finishedJobs;
    // The users' files the job's end (a stop, a failure) left partly rewritten at their names (where their directories
    // took no new name).
    std::vector<std::string> leftPartlyRewritten;
    // For each of them, the command that restores it alone (restoreAloneCommand); "" where its item is not known.
    std::vector<std::string> restoreAlone;
    bool overwrite = false;  // the job replaces existing items (--overwrite)
    // What the media lacks or holds of another backup, as said before the job: what is whole is restored, but the
    // backup is not, so the job does not succeed.
    std::vector<std::string> mediaFaults;
    // Of those, the archives whose items the job asked for and could not read: what each cost.
    std::vector<LostItems> lost;
    // The archive files the job could not open that the media's check did not name before it, each with why.
    std::vector<std::string> unopened;
    // Why the job's results file or record could not be kept whole: its items are restored, its account is not.
    std::string resultsNotKept;
    uint64_t bytes = 0;  // data written, holes not counted
    double seconds = 0;
    std::string resultsFile;  // "": the job wrote none
    std::string resultsDir;
    std::string logFile;
};

// 0: the job succeeded and no item failed (owners not kept by a user who is not root, as tar -x does, included); 1:
// items failed or lost their ACLs or extended attributes, items not asked for were restored, the media is not a whole
// backup, or the job's results could not be kept; 2: the job failed; 128 + the signal when an interrupt
// stopped it, as a shell reports a program the signal ended.
int exitStatus(const JobSummary& summary);

// Decimal megabytes per second; 0 for a job that took no measurable time.
double megabytesPerSecond(uint64_t bytes, double seconds);

// The summary as printed: a verdict line, then one "name: value" line per figure (those of items restored outside
// DEST_DIR, of excluded and unreached items, of losses and of cut jobs finished only when there are some).
std::string formatSummary(const JobSummary& summary);

// What the items an archive cost come to, and what to do: the summary's "not restored:" value.
std::string describeLostItems(const LostItems& lost);

// What a stopped job tells the user to do.
extern const char kFinishAfterStop[];

// A path as a shell reads it back, safe to show: as it is when plain, else quoted (bash's $'...' for a byte a terminal
// would not show as text), so that pasted it gives the path back byte for byte.
std::string shellWord(const std::string& path);

// The command that restores the backup's items at `sources` alone into `destDir`, replacing what stands there, as
// the job placed them (its strip level and mapping file, "" for none): "fcl-restore --overwrite [--strip N] [--map
// FILE] --path SOURCE... MEDIA DEST", each word as shellWord gives it.
std::string restoreAloneCommand(const std::string& mediaDir, const std::string& destDir, uint64_t stripLevel,
                                const std::string& mapFile, const std::vector<std::string>& sources);

// What the user is told to do with a file that may have been left partly written at its name: "run: <command>", or,
// without one, how to make one.
std::string restoreAloneAdvice(const std::string& command);

// How the user takes the mark off `path`, a file they know is whole: "setfattr -x user.fcl-restore.rewriting PATH".
std::string takeMarkOffCommand(const std::string& path);

// The lines on standard error that say what to do after a damaged archive ended the job: "" when nothing can be done.
std::string afterDamageAdvice(const JobSummary& summary);

// Why items lost their owner or their ACLs and extended attributes, from the first one's errno.
std::string ownerLossReason(int error);
std::string aclLossReason(int error);

}  // namespace fclhost
