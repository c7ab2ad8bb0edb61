#include "tools/fcl-restore/JobAccount.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "clRestore/support/FsRestoreStatistics.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/log/LogWriter.h"
#include "platform/results/ResultsText.h"
#include "platform/settings/WZPlatformInfo.h"
#include "protocol/FsrMessages.h"
#include "protocol/FsrRecords.h"
#include "tools/fcl-restore/BackupIndex.h"
#include "tools/fcl-restore/DamagedArchive.h"
#include "tools/fcl-restore/MappingFile.h"
#include "tools/fcl-restore/PeerJobCheck.h"
#include "tools/fir/ArchiveIndexFile.h"
#include "tools/fir/FirJob.h"

namespace fclhost {
namespace {

// The latest lines kept per count of failed items: an item's failure is told in a few lines just before it is
// counted, and a job that restores well between two failures keeps no more than these.
constexpr size_t kLinesPerFailure = 64;

}  // namespace

// What an external FIR asked for, taken from its messages as they pass the relay: the host counts and names the items
// without a result from the backup's index itself, whatever the FIR says of them.
class JobAccount::Relayed {
public:
    void note(unsigned long code, const char* record, unsigned long length) {
        std::lock_guard<std::mutex> hold(lock_);
        heardOf_ = true;
        if (code == FSR_MSG_SET_PARAMS && record != nullptr && length >= sizeof(FSRSetParams)) {
            const auto* params = reinterpret_cast<const FSRSetParams*>(record);
            job_.destDir = askedDestination(*params);
            job_.restart = (params->options & FSR_OPT_RESTART) != 0;
            job_.itemLines = (params->options & FSR_OPT_REPORT_PROGRESS) != 0;
            job_.paths.assign(static_cast<size_t>(std::min<uint64_t>(params->numSrcPaths, kMostPaths)), "");
            hasParams_ = true;
        } else if (code == FSR_MSG_SRC_PATH && record != nullptr && length >= sizeof(FSRSrcPath) && hasParams_) {
            const auto* source = reinterpret_cast<const FSRSrcPath*>(record);
            if (source->index >= 0 && static_cast<uint64_t>(source->index) < job_.paths.size() &&
                source->path != nullptr) {
                std::string path = source->path;
                while (path.size() > 1 && path.back() == '/') {
                    path.pop_back();
                }
                job_.paths[static_cast<size_t>(source->index)] = path;
                // The engine strips by the first source path's level.
                if (source->index == 0) {
                    job_.stripLevel = source->stripLevel;
                }
            }
        }
    }
    bool heardOf() const {
        std::lock_guard<std::mutex> hold(lock_);
        return heardOf_;
    }
    bool asked(AskedJob* job) const {
        std::lock_guard<std::mutex> hold(lock_);
        if (!hasParams_ || job_.paths.empty() ||
            std::any_of(job_.paths.begin(), job_.paths.end(), [](const std::string& path) { return path.empty(); })) {
            return false;
        }
        *job = job_;
        return true;
    }

private:
    // More source paths than any job sends are not kept: the items of such a job are not counted.
    static constexpr uint64_t kMostPaths = 1u << 20;
    mutable std::mutex lock_;
    AskedJob job_;
    bool hasParams_ = false;
    bool heardOf_ = false;
};

JobAccount::JobAccount(std::string mediaDir, std::string destDir, std::string mapFile)
    : mediaDir_(std::move(mediaDir)),
      destDir_(std::move(destDir)),
      mapFile_(std::move(mapFile)),
      relayed_(new Relayed),
      causeLines_(kFailuresShown) {}

JobAccount::~JobAccount() = default;

void JobAccount::askFor(const AskedJob& job) {
    own_ = job;
    ownJob_ = true;
}

void JobAccount::noteRelayed(unsigned long code, const char* record, unsigned long length) {
    relayed_->note(code, record, length);
}

bool JobAccount::heardOfRelayed() const {
    return relayed_->heardOf();
}

bool JobAccount::asked(AskedJob* job) const {
    if (!ownJob_) {
        return relayed_->asked(job);
    }
    *job = own_;
    return true;
}

void JobAccount::announce(uint64_t bytes) {
    announcedBytes_ = bytes;
    announcedRead_ = true;
}

void JobAccount::follow(std::function<const FsRestoreStatistics*()> statistics) {
    std::lock_guard<std::mutex> hold(statisticsLock_);
    statistics_ = std::move(statistics);
}

ProgressFigures JobAccount::progress() {
    ProgressFigures figures;
    {
        std::lock_guard<std::mutex> hold(statisticsLock_);
        const FsRestoreStatistics* statistics = statistics_ ? statistics_() : nullptr;
        if (statistics != nullptr) {
            // Read from the job's own counters, so that the display moves whatever the job reports to its FIR. Data
            // written: the stream's data bytes of the items restored and of the one in progress; holes are not
            // written, so they are not counted.
            figures.done =
                statistics->getNumFilesSucceeded() + statistics->getNumFilesSkipped() + statistics->getNumFilesFailed();
            figures.total = statistics->getNumFilesToRestore();
            figures.bytes = statistics->getNumCompBytesSucceeded() + statistics->getCurrFileCompSize();
            figures.processed = statistics->getNumBytes() + statistics->getCurrFileSize();
        }
    }
    figures.announcedBytes = announcedBytes();
    return figures;
}

bool JobAccount::wantsLine(int level, const char* format) const {
    if (level > 0) {
        return false;
    }
    // The forms the engine gives a system error in ("Error [%d]", "Error [%s]", "error=", "errno"), and its own
    // account of an item.
    return level < 0 || std::strncmp(format, "[%s] ", 5) == 0 || std::strstr(format, "rror [") != nullptr ||
           std::strstr(format, "rror=") != nullptr || std::strstr(format, "errno") != nullptr;
}

void JobAccount::noteLine(const std::string& text) {
    uint64_t failed = 0;
    {
        std::lock_guard<std::mutex> hold(statisticsLock_);
        const FsRestoreStatistics* statistics = statistics_ ? statistics_() : nullptr;
        if (statistics == nullptr) {
            return;
        }
        failed = statistics->getNumFilesFailed();
    }
    if (failed >= kFailuresShown) {
        return;
    }
    std::lock_guard<std::mutex> hold(linesLock_);
    std::deque<std::string>& lines = causeLines_[static_cast<size_t>(failed)];
    if (lines.size() == kLinesPerFailure) {
        lines.pop_front();
    }
    lines.push_back(text);
}

void JobAccount::countEngine(const FsRestoreStatistics& statistics) {
    summary_.restored = statistics.getNumFilesSucceeded();
    summary_.skipped = statistics.getNumFilesSkipped();
    summary_.failed = statistics.getNumFilesFailed();
    // The data of the items restored: a file cut by a stop counts with the items not restored.
    summary_.bytes = statistics.getNumCompBytesSucceeded();
    using Loss = FsRestoreStatistics::Loss;
    summary_.ownersNotKept = {statistics.getItemsLosing(Loss::Owner), statistics.getLossError(Loss::Owner)};
    summary_.aclsOrXattrsLost = {statistics.getItemsLosing(Loss::AclsOrXattrs),
                                 statistics.getLossError(Loss::AclsOrXattrs)};
}

void JobAccount::countWithoutResult(uint64_t count, const std::string& reason) {
    // Items the job never answered for are failed items, not a failed job: what it did restore stands.
    summary_.withoutResult = count;
    summary_.failed += count;
    withoutResultReason_ = reason;
}

void JobAccount::countNotReached(uint64_t asked) {
    // A job that stopped or failed never came to the rest: they are not reached, not failed.
    const uint64_t done = summary_.restored + summary_.skipped + summary_.failed;
    summary_.notReached = asked > done ? asked - done : 0;
}

bool JobAccount::countRelayedAsked(uint64_t* count) const {
    AskedJob job;
    if (!asked(&job) || job.restart) {
        return false;
    }
    *count = 0;
    std::string why;
    if (!askedItems(job)([count](const fclarchive::IndexEntry&) { ++*count; }, &why)) {
        FCL_ERROR("The items the job asked for cannot be counted: %s", why.c_str());
        return false;
    }
    return true;
}

void JobAccount::countRelayedWithoutResult() {
    uint64_t count = 0;
    if (!countRelayedAsked(&count)) {
        return;
    }
    const uint64_t done = summary_.restored + summary_.skipped + summary_.failed;
    if (count > done) {
        countWithoutResult(count - done, std::to_string(count - done) + " of the " + std::to_string(count) +
                                             " items asked for got no result (the engine counted " +
                                             std::to_string(done) + ")");
    }
}

const ItemDestinations* JobAccount::destinations() const {
    if (destinationsMade_) {
        return destinations_.get();
    }
    destinationsMade_ = true;
    AskedJob job;
    if (!asked(&job)) {
        return nullptr;
    }
    auto made = std::make_unique<ItemDestinations>(job.destDir, job.stripLevel);
    if (!mapFile_.empty()) {
        std::vector<std::pair<std::string, std::string>> entries;
        std::string why;
        if (!readMappingEntries(mapFile_, &entries, &why)) {
            FCL_ERROR("The job's items cannot be placed: %s", why.c_str());
            return nullptr;
        }
        made->useMapping(entries);
    }
    destinations_ = std::move(made);
    return destinations_.get();
}

void JobAccount::countLost() {
    AskedJob job;
    const bool known = asked(&job);
    const ItemDestinations* destinations = known ? this->destinations() : nullptr;
    const fir::ItemSelection selection(job.paths);
    lostWithoutResult_ = 0;
    for (const fclarchive::LostArchive& archive :
         media_ != nullptr ? media_->lost : std::vector<fclarchive::LostArchive>()) {
        LostItems lost;
        lost.archive = archive.file + " " + archive.how;
        lost.advice = archive.advice;
        lost.amongFailed = archive.asked || namedLost_.count(archive.number) != 0;
        lost.notCounted = known ? archive.notCounted : "what the job asked for is not known";
        // The items the job asked for, less those the mapping leaves out: those it would not have restored anyway.
        lost.counted =
            lost.notCounted.empty() && countLostItems(
                                           mediaDir_, *media_, archive.number,
                                           [&](const fclarchive::IndexEntry& item) {
                                               return selection.asks(item.path) &&
                                                      (destinations == nullptr || !destinations->of(item).empty());
                                           },
                                           &lost.items, &lost.notCounted);
        if (archive.asked && lost.counted) {
            lostWithoutResult_ += lost.items;
        }
        // An archive none of whose items the job asked for cost it nothing.
        if (!lost.counted || lost.items != 0) {
            summary_.lost.push_back(std::move(lost));
        }
    }
    for (uint64_t archive : unopened_) {
        std::string why;
        fir::forEachIndexEntry(mediaDir_, archive, &why, [&](const fclarchive::IndexEntry& item) {
            lostWithoutResult_ +=
                selection.asks(item.path) && (destinations == nullptr || !destinations->of(item).empty());
        });
    }
}

ItemsWithoutLine JobAccount::nameItemsOfLostArchives() {
    ItemsWithoutLine named;
    AskedJob job;
    const ItemDestinations* destinations = media_ != nullptr && asked(&job) ? this->destinations() : nullptr;
    if (destinations == nullptr) {
        return named;
    }
    const fir::ItemSelection selection(job.paths);
    for (const fclarchive::LostArchive& archive : media_->lost) {
        uint64_t count = 0;
        std::string why;
        // Only the recorded index names the archive's items: it is checked whole before a line is added.
        if (archive.asked || !archive.notCounted.empty() ||
            !countLostItems(
                mediaDir_, *media_, archive.number,
                [&](const fclarchive::IndexEntry& item) { return selection.asks(item.path); }, &count, &why) ||
            count == 0) {
            continue;
        }
        const AskedItems items = [&](const std::function<void(const fclarchive::IndexEntry&)>& each, std::string* why) {
            return fir::forEachIndexEntry(mediaDir_, archive.number, why, [&](const fclarchive::IndexEntry& item) {
                if (selection.asks(item.path)) {
                    each(item);
                }
            });
        };
        ItemsWithoutLine found;
        if (!addLinesForItemsWithoutResult(summary_.resultsFile, *destinations, items, &found, &why)) {
            FCL_ERROR("The items of %s cannot be named: %s", archive.file.c_str(), why.c_str());
        }
        if (found.named != 0) {
            namedLost_[archive.number] = found.named;
        }
        named.named += found.named;
        named.leftOut += found.leftOut;
    }
    return named;
}

void JobAccount::findAfterDamage(const std::string& reason) {
    AskedJob job;
    ItemsAfterDamage found;
    if (!asked(&job) || !findItemsAfterDamage(mediaDir_, job.paths, reason, &found)) {
        return;
    }
    summary_.afterDamage = found.items;
    summary_.afterDamagePaths = found.paths;
    summary_.jobHadPaths = !job.paths.empty();
    for (const std::string& path : found.paths) {
        // Each word as the advice on standard error writes it: a name may hold what a pasted command must not run.
        HOST_STEP("After the damage, --path %s restores items the job did not reach", shellWord(path).c_str());
    }
}

std::string JobAccount::damagedItem(const std::string& reason) const {
    AskedJob job;
    std::string source;
    return asked(&job) && findDamagedItem(mediaDir_, job.paths, reason, &source) ? destinationOf(source) : "";
}

std::string JobAccount::destinationOf(const std::string& source) const {
    const ItemDestinations* destinations = this->destinations();
    const std::string destination =
        destinations != nullptr ? destinations->of(fclarchive::IndexEntry{0, fclarchive::kKindFile, source}) : "";
    return destination.empty() ? source : destination;
}

std::vector<std::string> JobAccount::restoreAloneCommands(const std::vector<std::string>& names) const {
    std::vector<std::string> commands(names.size());
    AskedJob job;
    const ItemDestinations* destinations = !names.empty() && asked(&job) ? this->destinations() : nullptr;
    if (destinations == nullptr) {
        return commands;
    }
    std::map<std::string, size_t> wanted;
    for (size_t i = 0; i < names.size(); ++i) {
        wanted.emplace(names[i], i);
    }
    std::vector<std::string> sources(names.size());
    std::string why;
    const bool read = askedItems(job)(
        [&](const fclarchive::IndexEntry& entry) {
            const std::string destination = destinations->of(entry);
            auto found = wanted.find(destination);
            if (found == wanted.end()) {
                found = wanted.find(wzresults::oneLine(destination.c_str()));
            }
            if (found != wanted.end() && sources[found->second].empty()) {
                sources[found->second] = entry.path;
            }
        },
        &why);
    if (!read) {
        FCL_ERROR("The items of the files to restore alone cannot be told: %s", why.c_str());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!sources[i].empty()) {
            commands[i] = restoreAloneCommand(mediaDir_, destDir_, job.stripLevel, mapFile_, {sources[i]});
        }
    }
    return commands;
}

AskedItems JobAccount::askedItems(const AskedJob& job) const {
    const std::string mediaDir = mediaDir_;
    const std::vector<std::string> paths = job.paths;
    // An index found changed as the survey read it names nothing the job asked for: its archive is not read.
    std::vector<uint64_t> untrusted;
    for (const fclarchive::LostArchive& lost :
         media_ != nullptr ? media_->lost : std::vector<fclarchive::LostArchive>()) {
        if (!lost.asked) {
            untrusted.push_back(lost.number);
        }
    }
    return
        [mediaDir, paths, untrusted](const std::function<void(const fclarchive::IndexEntry&)>& each, std::string* why) {
            return fir::forEachItemAsked(mediaDir, paths, why, each, untrusted);
        };
}

ResultsTally JobAccount::tallyResults() const {
    // The engine counts every item it gives a line, so a job it counted no failed and no skipped item of has no line
    // to tally: neither a failed item nor one excluded or left out by a mapping (those it counts skipped). Its lines
    // are read back only where they tell more than the counts, or a mapping may have sent items elsewhere.
    if (summary_.failed == 0 && summary_.skipped == 0 && mapFile_.empty()) {
        return ResultsTally();
    }
    return readResults(summary_.resultsFile, kFailuresShown, !mapFile_.empty());
}

bool JobAccount::nameItemsWithoutResult(const std::vector<fclarchive::IndexEntry>* only,
                                        ItemsWithoutLine* found) const {
    AskedJob job;
    const ItemDestinations* destinations = asked(&job) ? this->destinations() : nullptr;
    if (destinations == nullptr) {
        return false;
    }
    if (only != nullptr && only->empty()) {
        return true;
    }
    const AskedItems items = only == nullptr ? askedItems(job) : [only](const auto& each, std::string*) {
        std::for_each(only->begin(), only->end(), each);
        return true;
    };
    std::string why;
    if (!addLinesForItemsWithoutResult(summary_.resultsFile, *destinations, items, found, &why)) {
        FCL_ERROR("The items the job gave no result for cannot be named: %s", why.c_str());
        return found->named != 0;
    }
    return true;
}

void JobAccount::countNotAsked(const std::vector<uint64_t>& takenNotAsked) {
    // Taken and not asked for, but perhaps in the backup outside the job's paths, where the engine passed it by.
    std::string why;
    summary_.notAsked = countUnlisted(takenNotAsked, askedItems(AskedJob()), &why);
    if (!why.empty()) {
        FCL_ERROR("The items the job took cannot be found in the backup's index: %s", why.c_str());
    }
    AskedJob job;
    const ItemDestinations* destinations = asked(&job) ? this->destinations() : nullptr;
    if (summary_.notAsked == 0 || destinations == nullptr) {
        return;
    }
    FCL_ERROR("The job took %llu item(s) the backup's index does not list",
              static_cast<unsigned long long>(summary_.notAsked));
    // The lines that name no item asked for say which they are, where the job put them.
    summary_.notAskedNames =
        restoredLinesOfNoItemAsked(summary_.resultsFile, *destinations, askedItems(job), kFailuresShown, &why);
    for (const std::string& name : summary_.notAskedNames) {
        FCL_ERROR("Restored, though the job did not ask for it: %s", name.c_str());
    }
}

uint64_t JobAccount::announcedBytes() {
    AskedJob job;
    if (announcedRead_ || !asked(&job)) {
        return announcedBytes_;
    }
    announcedRead_ = true;
    bool sized = true;
    uint64_t total = 0;
    std::string why;
    const bool read = askedItems(job)(
        [&](const fclarchive::IndexEntry& item) {
            sized = sized && item.sized;
            total += item.dataBytes;
        },
        &why);
    announcedBytes_ = read && sized ? total : 0;
    return announcedBytes_;
}

void JobAccount::accountInResults(const std::string& resultsFile, const JobFacts& facts,
                                  const std::vector<std::string>& named) {
    JobSummary& summary = summary_;
    summary.resultsFile = resultsFile;
    ResultsTally tally = tallyResults();
    // The results file lists every failed item: the file a failed job was writing (or the item a damaged backup cut,
    // unless the job gave it a line), and the items an ended job gave no result for, get their lines here.
    bool added = false;
    const bool currentWithoutLine =
        facts.archiveReason.empty() ? tally.failed == 0 : !runNamesItem(resultsFile, facts.currentItem);
    if (!summary.jobSucceeded && summary.interruptSignal == 0 && !facts.currentItem.empty() && currentWithoutLine &&
        addFailedLine(resultsFile, facts.currentItem, summary.failureReason)) {
        added = true;
        summary.failed += 1;
        summary.notReached -= summary.notReached != 0 ? 1 : 0;
    }
    ItemsWithoutLine found;
    AskedJob job;
    // By name: the items the engine took from its stream are held against those the job asked for. A resumed job
    // takes none of those its cut run finished, and a peer's job without per-item lines gives none: their counts say
    // what they missed.
    TakenItems taken;
    std::string why;
    const bool byName = !taken_.empty() && asked(&job) && !job.restart && job.itemLines;
    const bool compared = byName && compareTaken(askedItems(job), taken_, &taken, &why);
    if (byName && !compared) {
        FCL_ERROR("The items the job asked for cannot be held against those it took: %s", why.c_str());
    }
    // Where the engine's count says items got no result, each asked item without a line is one; else only those the
    // engine never took from its stream either (it places some by rules of its own the host does not know).
    if ((summary.withoutResult != 0 || compared) &&
        nameItemsWithoutResult(summary.withoutResult == 0 ? &taken.untaken : nullptr, &found)) {
        if (withoutResultReason_.empty() && found.named != 0) {
            withoutResultReason_ = std::to_string(found.named) + " of the " + std::to_string(taken.asked) +
                                   " items asked for got no result (the results file names no line for them)";
            FCL_ERROR("The job's items: %s", withoutResultReason_.c_str());
        }
        // The lines decide: each item named failed, those the mapping leaves out are excluded, and only what the
        // engine's count holds beyond both stays failed without a line.
        added = found.named != 0 || added;
        const uint64_t placed = found.named + found.leftOut;
        summary.unnamed = summary.withoutResult > placed ? summary.withoutResult - placed : 0;
        summary.failed = summary.failed - summary.withoutResult + found.named + summary.unnamed;
        summary.withoutResult = found.named + summary.unnamed;
        summary.leftOutWithoutResult = found.leftOut;
    } else if (summary.withoutResult != 0) {
        for (const std::string& item : named) {
            added = addFailedLine(resultsFile, item, kNoResultReason) || added;
        }
        summary.unnamed = summary.withoutResult - std::min<uint64_t>(named.size(), summary.withoutResult);
    }
    // The items of the archives the job never reads are each failed, as those of a missing archive file are.
    const ItemsWithoutLine lostNamed = nameItemsOfLostArchives();
    summary.failed += lostNamed.named;
    added = lostNamed.named != 0 || added;
    if (compared && !taken.notAsked.empty()) {
        countNotAsked(taken.notAsked);
    }
    if (added) {
        tally = tallyResults();
    }
    // Items the mapping leaves out, which the engine counts skipped, are not even that: they were not asked for.
    const uint64_t excluded = std::min(tally.unmapped + tally.excluded, summary.skipped);
    summary.skipped -= excluded;
    summary.excluded = excluded + found.leftOut + lostNamed.leftOut;
    if (!mapFile_.empty()) {
        summary.restoredOutside = countRestoredOutside(resultsFile, destDir_);
    }
    summary.firstFailed = std::move(tally.first);
    summary.failedListed = tally.failed;
    for (FailedItem& item : summary.firstFailed) {
        // The job's failure on the item it was writing says all: the log's later lines on it (a close of the file
        // removed) are not its cause.
        item.ownCause = item.ownCause || (!summary.failureReason.empty() && item.reason == summary.failureReason);
    }
    const ItemDestinations* destinations = asked(&job) ? this->destinations() : nullptr;
    if (destinations != nullptr && !nameByDestination(*destinations, askedItems(job), &summary.firstFailed, &why)) {
        FCL_ERROR("The failed items cannot be named by their destination: %s", why.c_str());
    }
    unsigned long makeNodes = 0;
    if (!WZPlatformInfo().getNumber("FileSystemAgent", "nCreateRawDeviceOnRestore", &makeNodes) || makeNodes == 0) {
        noteNodesNotMade(&summary.firstFailed);
    }
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(linesLock_);
        for (const std::deque<std::string>& noted : causeLines_) {
            lines.insert(lines.end(), noted.begin(), noted.end());
        }
    }
    findCauses(lines, destDir_, &summary.firstFailed);
    // A file kept as it may be partly written: the command that restores it alone, and how to take its mark off.
    std::vector<std::string> kept;
    for (const FailedItem& item : summary.firstFailed) {
        if (keptPartlyWritten(item)) {
            kept.push_back(item.name);
        }
    }
    const std::vector<std::string> commands = restoreAloneCommands(kept);
    for (size_t i = 0, k = 0; i < summary.firstFailed.size(); ++i) {
        FailedItem& item = summary.firstFailed[i];
        if (keptPartlyWritten(item)) {
            item.advice = restoreAloneAdvice(commands[k++]) +
                          "; or, where you know it is whole (your own edit or copy), take its mark off: " +
                          takeMarkOffCommand(item.name);
        }
    }
    if (destinations != nullptr &&
        !nameHolders(*destinations, askedItems(job), resultsFile, &summary.firstFailed, &why)) {
        FCL_ERROR("What holds the names of the failed items cannot be told: %s", why.c_str());
    }
}

void JobAccount::explainFailedItems(const JobFacts& facts) {
    JobSummary& summary = summary_;
    if (summary.failed != 0) {
        summary.itemsReason = explainItemFailures(facts);
        // The items of the archives the media check named get no result, and their own lines say why (countLost):
        // only a count beyond theirs needs the reason again.
        if (!withoutResultReason_.empty() && summary.withoutResult > lostWithoutResult_) {
            summary.itemsReason += (summary.itemsReason.empty() ? "" : "; ") + withoutResultReason_;
            if (summary.leftOutWithoutResult != 0) {
                summary.itemsReason +=
                    ", " + std::to_string(summary.leftOutWithoutResult) + " of them left out by the mapping file";
            }
        }
    }
}

}  // namespace fclhost
