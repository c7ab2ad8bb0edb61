#pragma once
// The account of one job as the host tells it: filled from what the engine hands the host (its counters as they move,
// its lines on the items it fails, its results file), from what the job asked for (the backup's index under the
// job's paths, strip level and mapping) and from the lines the host adds for items the job left without one. The
// progress display reads it while the job runs; the summary and the list of failed items on standard error read its
// JobSummary at the end.
//
// What the job asked for is read from the backup's index through askedItems() alone, and the end's tally from the
// results file through tallyResults() alone, which reads it only where the engine's counts do not already say it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive/MediaRecord.h"
#include "tools/fcl-restore/FailedItems.h"
#include "tools/fcl-restore/FailureReason.h"
#include "tools/fcl-restore/HostLog.h"
#include "tools/fcl-restore/JobSummary.h"
#include "tools/fcl-restore/ProgressDisplay.h"

class FsRestoreStatistics;

namespace fclhost {

// How many failed items the end of a job names on standard error; the results file lists them all.
constexpr size_t kFailuresShown = 10;

// What a job asks for, as far as the host needs it to name items: where they go and which the job selects.
struct AskedJob {
    std::string destDir;
    std::vector<std::string> paths;  // none: the whole backup
    uint64_t stripLevel = 0;
    bool restart = false;   // a resumed job gives no result for the items its cut run finished
    bool itemLines = true;  // the job gives each item a line in its results file (it reports progress)
};

class JobAccount : public EngineLineTaker {
public:
    // `mapFile`: resolved, "" without one.
    JobAccount(std::string mediaDir, std::string destDir, std::string mapFile);
    ~JobAccount() override;
    JobAccount(const JobAccount&) = delete;
    JobAccount& operator=(const JobAccount&) = delete;

    // The media as checked before the job (MediaRecord.h): the archives whose items the job cannot read. Set before
    // the job's end is accounted for; it outlives this account.
    void useMedia(const fclarchive::MediaCheck& media) { media_ = &media; }
    // The archives the job could not open that the media's check did not name: their items get no result.
    void noteUnopened(std::vector<uint64_t> archives) { unopened_ = std::move(archives); }

    // ---- what the job asks for ----
    // The host's own job, known before it starts.
    void askFor(const AskedJob& job);
    // An external FIR's job, taken from its messages as the relay passes them on to the engine.
    void noteRelayed(unsigned long code, const char* record, unsigned long length);
    // The external FIR sent a message.
    bool heardOfRelayed() const;
    // False until what the job asks for is known (an external FIR's parameters and every source path came).
    bool asked(AskedJob* job) const;
    // The data bytes the backup's index announces for the items the job asks for, read before the job (0: unknown);
    // else the progress reads them from the index once it needs them.
    void announce(uint64_t bytes);

    // ---- while the job runs ----
    // Where the engine's counters are, from the job's start (null before it, and after it ended).
    void follow(std::function<const FsRestoreStatistics*()> statistics);
    // What the progress display shows.
    ProgressFigures progress();
    // Whether a line of the engine's log (level, format) may say why an item failed: an error, the engine's account
    // of an item ("[<name>] ..."), or a line that gives a system error. Cheap: asked of every line at level 0 or below.
    bool wantsLine(int level, const char* format) const override;
    // Such a line, formatted. Kept while the job runs and it may be the cause of one of the first kFailuresShown
    // failed items: the latest few noted since the engine counted the failed item before.
    void noteLine(const std::string& text) override;

    // ---- at the job's end ----
    // The engine's own counts and losses.
    void countEngine(const FsRestoreStatistics& statistics);
    // The items a job ended without results for, counted by the FIR or by the index (failed), and those a job that
    // stopped or failed never reached, from how many the FIR or the index says were asked for.
    void countWithoutResult(uint64_t count, const std::string& reason);
    void countNotReached(uint64_t asked);
    // How many items an external FIR's job asked for, by the backup's index; false when that is unknown (a resumed
    // job's count holds the items its cut run finished).
    bool countRelayedAsked(uint64_t* count) const;
    // The items an external FIR's job asked for that the engine gave no result for, by the backup's index and the
    // engine's own count, with the reason that says so.
    void countRelayedWithoutResult();
    // The job ended and wrote every item's line: its account goes by the items' names, not by their count.
    // `taken`: the hashes of the names of the items the engine took from its stream, sorted.
    void accountByName(std::vector<uint64_t> taken) { taken_ = std::move(taken); }
    // Reads the job's results file (`resultsFile`): gives each failed item the job left without a line one of its
    // own (the item `facts` says the failed job was at, those the job gave no result for: named by the in-process FIR
    // as `named`, or found from the index), takes the items the mapping leaves out apart from the failed and skipped
    // ones, and names the first failed items with their causes and what holds their names.
    void accountInResults(const std::string& resultsFile, const JobFacts& facts, const std::vector<std::string>& named);
    // What explains the failed items, when something does: the destination's state, why items got no result; not what
    // the lines of the archives the job could not read (countLost) tell already.
    void explainFailedItems(const JobFacts& facts);
    // The items the job asked for that each archive of the media's `lost` holds, which the job could not read, or why
    // they cannot be counted.
    void countLost();
    // The items after the damage the archive reader's `reason` names that a job asking for them by --path can still
    // restore, and those paths (each logged).
    void findAfterDamage(const std::string& reason);
    // Where the job puts the item the damage the archive reader's `reason` names falls in; "" when that is not an
    // item the job asked for, or cannot be known.
    std::string damagedItem(const std::string& reason) const;
    // Where the job puts the item of the backup at `source` (taken as a file); `source` itself when that is not known.
    std::string destinationOf(const std::string& source) const;
    // For each of `names` (where the job puts an item, as given or as the results file spells it), the command that
    // restores that item alone (restoreAloneCommand); "" where no item the job asked for goes there, or that is not
    // known. The backup's index is read once, and only when `names` is not empty.
    std::vector<std::string> restoreAloneCommands(const std::vector<std::string>& names) const;
    // The summary the host shows.
    JobSummary& summary() { return summary_; }
    const JobSummary& summary() const { return summary_; }

private:
    class Relayed;
    // Where the job puts its items, made once, after the job (the mapping file is read then); null (logged) when
    // what the job asked for is unknown or the mapping file cannot be read.
    const ItemDestinations* destinations() const;
    AskedItems askedItems(const AskedJob& asked) const;
    // The results file's account of the job's last run, read only where the engine's counts leave it open.
    ResultsTally tallyResults() const;
    // Gives a line to each item the job asked for (of `only`, when given) and gave no result for; false (logged) when
    // they cannot be named.
    bool nameItemsWithoutResult(const std::vector<fclarchive::IndexEntry>* only, ItemsWithoutLine* found) const;
    // Gives a failed line to each item the job asked for in an archive it never reads (another backup's file, one
    // whose mark is damaged or cut) whose recorded index names its items; answers how many it named and left out.
    ItemsWithoutLine nameItemsOfLostArchives();
    // Counts the items of `takenNotAsked` that the backup's index does not list, and names them by their lines.
    void countNotAsked(const std::vector<uint64_t>& takenNotAsked);
    // The data bytes the backup's index announces for the items the job asks for, read once what it asks for is
    // known; 0 until then, or when the index does not give them.
    uint64_t announcedBytes();

    const std::string mediaDir_;
    const std::string destDir_;
    const std::string mapFile_;
    const fclarchive::MediaCheck* media_ = nullptr;
    std::map<uint64_t, uint64_t> namedLost_;  // by archive number: the items of a lost archive given failed lines
    std::vector<uint64_t> unopened_;
    uint64_t lostWithoutResult_ = 0;  // the items asked for in archives whose files the job cannot open
    std::unique_ptr<Relayed> relayed_;
    bool ownJob_ = false;
    AskedJob own_;
    mutable std::unique_ptr<ItemDestinations> destinations_;
    mutable bool destinationsMade_ = false;
    bool announcedRead_ = false;
    uint64_t announcedBytes_ = 0;
    mutable std::mutex statisticsLock_;
    std::function<const FsRestoreStatistics*()> statistics_;
    // The engine's lines that may give a failed item's cause: per count of failed items when noted, the latest few.
    mutable std::mutex linesLock_;
    std::vector<std::deque<std::string>> causeLines_;
    std::string withoutResultReason_;
    std::vector<uint64_t> taken_;  // none: the account goes by count
    JobSummary summary_;
};

}  // namespace fclhost
