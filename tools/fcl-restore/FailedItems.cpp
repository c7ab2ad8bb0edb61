#include "tools/fcl-restore/FailedItems.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <iterator>
#include <set>
#include <string_view>

#include "clRestore/engine/NamedItem.h"
#include "clRestore/factory/MappingEntries.h"
#include "clRestore/factory/StripLevels.h"
#include "clRestore/support/PathSafety.h"
#include "platform/archive/ArchiveFormat.h"
#include "platform/files/RewrittenInPlace.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/log/LogWriter.h"
#include "platform/results/ResultsText.h"
#include "platform/settings/PlatformPaths.h"

namespace fclhost {
namespace {

constexpr int kNoDestinationStatus = 7;
constexpr int kExcludedStatus = 8;

// The results file is opened beneath the held results directory, never through a link on the way or at its end: a
// link put there (by whoever may write to the directory) neither takes the host's lines nor gives it another file's.
class ResultsReader {
public:
    explicit ResultsReader(const std::string& resultsFile)
        : buffer_(wzplatform::openFile(resultsFile, O_RDONLY | O_CLOEXEC), std::ios::in), in_(&buffer_) {}
    std::istream& in() { return in_; }

private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
    std::istream in_;
};

// Lines appended to the results file, written in pieces of some size.
class ResultsAppender {
public:
    explicit ResultsAppender(std::string resultsFile) : path_(std::move(resultsFile)) {}
    void add(const std::string& lines) {
        pending_ += lines;
        if (pending_.size() >= kPiece) {
            flush();
        }
    }
    bool flush() {
        if (pending_.empty()) {
            return ok_;
        }
        if (fd_.get() < 0 && ok_) {
            fd_.reset(wzplatform::openFile(path_, O_WRONLY | O_APPEND | O_CLOEXEC));
        }
        ok_ = fd_.get() >= 0 && wzfiles::appendWhole(fd_.get(), pending_.data(), pending_.size()) == 0;
        pending_.clear();
        return ok_;
    }

private:
    static constexpr size_t kPiece = 64 * 1024;
    std::string path_;
    wzfiles::UniqueFd fd_;
    std::string pending_;
    bool ok_ = true;
};

// The result statuses of an item asked for and not restored; the others are restored or skipped.
bool isFailureStatus(int status) {
    return status == 3 || status == 10 || status == 12;
}

// Restored, restored under another name, with warnings, without its data.
bool isRestoredStatus(int status) {
    return status == 5 || status == 14 || status == 15 || status == 17;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The results file follows a name with its kind, after one blank or two, when the item had an object.
std::string_view withoutKind(std::string_view name) {
    for (std::string_view kind : {" DATA", " STUB"}) {
        if (name.size() > kind.size() && name.substr(name.size() - kind.size()) == kind) {
            name.remove_suffix(kind.size());
            if (name.size() > 1 && name.back() == ' ') {
                name.remove_suffix(1);
            }
            break;
        }
    }
    return name;
}

// "<name>[  <kind>]   [ <not restored>  <reason>  ] " into the name and the reason.
FailedItem splitLine(const std::string& text) {
    FailedItem item;
    const size_t open = text.rfind(" [ ");
    const size_t close = text.rfind(" ]");
    if (open == std::string::npos || close == std::string::npos || close < open) {
        item.name = std::string(withoutKind(trimmed(text)));
        return item;
    }
    item.name = std::string(withoutKind(trimmed(text.substr(0, open))));
    std::string inside = trimmed(text.substr(open + 3, close - open - 3));
    // The two texts are set apart by two blanks; the first only says the item was not restored.
    const size_t gap = inside.find("  ");
    item.reason = trimmed(gap == std::string::npos ? inside : inside.substr(gap + 2));
    return item;
}

// The errno `line` gives as "errno <number>" or as "Error [<number>]"; 0 when it gives none that way.
int errnoNumberIn(const std::string& line) {
    for (const char* form : {"errno ", "Error ["}) {
        const size_t number = line.find(form);
        const int error = number == std::string::npos ? 0 : std::atoi(line.c_str() + number + std::strlen(form));
        if (error > 0) {
            return error;
        }
    }
    return 0;
}

// The errno text `line` holds, as text, as "errno <number>" or as "Error [<number>]", the longest when several
// match; "" when none. Said as what it means where the host knows better than the text: the destination's confinement
// refuses a path that leaves it with EXDEV, and only root makes device nodes.
std::string errnoTextIn(const std::string& line) {
    const int error = errnoNumberIn(line);
    if (error == EXDEV) {
        return "its path leaves the destination through a symbolic link";
    }
    if (error == EPERM && line.find("while mknod") != std::string::npos) {
        return std::string(strerror(error)) + ": only root can make device nodes";
    }
    if (error > 0) {
        return strerror(error);
    }
    std::string found;
    for (int candidate = 1; candidate < 134; ++candidate) {
        const char* text = strerror(candidate);
        if (text != nullptr && std::strncmp(text, "Unknown error", 13) != 0 && line.find(text) != std::string::npos &&
            std::strlen(text) > found.size()) {
            found = text;
        }
    }
    return found;
}

// The engine's own account of an item's failure: a log line whose message begins with the item's name in brackets
// ("[<name>] ended after 10 of the 1000 bytes its header gives; it is recorded as failed"), said as the cause ("it
// ended after 10 of the 1000 bytes its header gives"); "" when `line` is not one for `name`. The system's errors of
// the lines after it (the removal of what the item left) tell nothing of why it failed.
std::string accountIn(const std::string& line, const std::string& name) {
    const std::string bracketed = "[" + name + "] ";
    const size_t at = line.find(bracketed);
    // The message follows the writer's "<function>:<line> ".
    size_t digits = at == std::string::npos || at < 2 || line[at - 1] != ' ' ? std::string::npos : at - 1;
    while (digits != std::string::npos && digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) {
        --digits;
    }
    if (digits == std::string::npos || digits == at - 1 || digits == 0 || line[digits - 1] != ':') {
        return "";
    }
    std::string account = line.substr(at + bracketed.size());
    static const std::string kRecorded = "; it is recorded as failed";
    if (account.size() >= kRecorded.size() &&
        account.compare(account.size() - kRecorded.size(), kRecorded.size(), kRecorded) == 0) {
        account.resize(account.size() - kRecorded.size());
    }
    // A file kept as it may be partly written gets its advice from the host, which knows the job's command.
    return account.empty() ? "" : "it " + account;
}

// The text and status of a line "<text>\t<status>"; false for a line without a status (begin and end lines).
bool splitStatus(const std::string& line, std::string* text, int* status) {
    const size_t tab = line.rfind('\t');
    if (tab == std::string::npos || tab + 1 == line.size() ||
        line.find_first_not_of("0123456789", tab + 1) != std::string::npos || line.size() - tab > 10) {
        return false;
    }
    *status = std::stoi(line.substr(tab + 1));
    *text = line.substr(0, tab);
    return true;
}

bool isBeginLine(const std::string& line) {
    return line.rfind("BeginIndexedRestore ", 0) == 0;
}

// Calls `item` with the text and status of each item line of `resultsFile`, and `begin` at each begin line: a resumed
// job appends to the file of the job it resumes, and only the last run's lines are this run's.
void readRunLines(const std::string& resultsFile, const std::function<void()>& begin,
                  const std::function<void(const std::string& text, int status)>& item) {
    ResultsReader reader(resultsFile);
    std::string line;
    std::string text;
    int status = 0;
    while (std::getline(reader.in(), line)) {
        if (isBeginLine(line)) {
            begin();
        } else if (splitStatus(line, &text, &status)) {
            item(text, status);
        }
    }
}

std::string failedLine(const std::string& item, const std::string& reason) {
    // Spelled as the engine spells names, so that one item stays one line whatever its name holds.
    return wzresults::oneLine(item.c_str()) + "  [ Restore of the item did not complete:  " + reason + "  ] \t3\n";
}

// A name as lines and destinations are compared: a directory's trailing '/' aside.
uint64_t nameHash(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    return std::hash<std::string_view>()(name);
}

// The names a line's text may give its item: "<name>[ KIND] " or "<name>[ KIND]  [ <not restored>  <reason>  ] ".
// A name may hold what looks like a kind or a bracket, so each reading is kept: one more name only ever keeps an item
// from being named missing.
void addLineNames(std::string_view text, std::vector<uint64_t>* names) {
    const size_t first = names->size();
    auto add = [&](std::string_view reading) {
        for (std::string_view name : {reading, withoutKind(reading)}) {
            const uint64_t hash = nameHash(name);
            if (std::find(names->begin() + static_cast<long>(first), names->end(), hash) == names->end()) {
                names->push_back(hash);
            }
        }
    };
    add(text.size() > 1 && text.back() == ' ' ? text.substr(0, text.size() - 1) : text);
    if (text.size() > 2 && text.substr(text.size() - 2) == "] ") {
        for (size_t bracket : {text.find("  [ "), text.rfind("  [ ")}) {
            if (bracket != std::string_view::npos) {
                add(text.substr(0, bracket));
            }
        }
    }
}

// The names each line of a run that restored its item gives: line i's are `names[ends[i - 1]..ends[i])`, the i-th
// item line of the run at `lines[i]`.
struct RestoredLines {
    std::vector<uint64_t> names;
    std::vector<size_t> ends;
    std::vector<uint64_t> lines;
};

// The names the lines of the last run of `resultsFile` give, hashed, sorted; with `restored`, also those of each line
// that restored its item, line by line.
std::vector<uint64_t> lineNames(const std::string& resultsFile, RestoredLines* restored = nullptr) {
    std::vector<uint64_t> names;
    uint64_t line = 0;
    readRunLines(
        resultsFile,
        [&] {
            names.clear();
            line = 0;
            if (restored != nullptr) {
                *restored = RestoredLines();
            }
        },
        [&](const std::string& text, int status) {
            const size_t first = names.size();
            addLineNames(text, &names);
            if (restored != nullptr && isRestoredStatus(status)) {
                restored->names.insert(restored->names.end(), names.begin() + static_cast<long>(first), names.end());
                restored->ends.push_back(restored->names.size());
                restored->lines.push_back(line);
            }
            ++line;
        });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The names of the item lines of the last run of `resultsFile` at `lines` (sorted).
std::vector<std::string> namesOfLines(const std::string& resultsFile, const std::vector<uint64_t>& lines) {
    std::vector<std::string> found;
    uint64_t line = 0;
    readRunLines(
        resultsFile,
        [&] {
            found.clear();
            line = 0;
        },
        [&](const std::string& text, int) {
            if (found.size() < lines.size() && lines[found.size()] == line) {
                found.push_back(splitLine(text).name);
            }
            ++line;
        });
    return found;
}

bool named(const std::vector<uint64_t>& names, const std::string& name) {
    return std::binary_search(names.begin(), names.end(), nameHash(wzresults::oneLine(name.c_str())));
}

// `destDir` joined with `source` less its first `level` names, as the engine's strip-level translation joins them:
// a level beyond the item's depth leaves its last name.
std::string strippedDestination(const std::string& destDir, std::string key, bool isDirectory, uint64_t level) {
    if (key.empty() || key[0] != '/') {
        key.insert(0, "/");
    }
    if (isDirectory) {
        key += "/";
    }
    if (key.find('/', 1) == std::string::npos) {
        std::replace(key.begin(), key.end(), '\\', '/');
        level = 0;
    }
    return joinStripped(destDir, key, static_cast<int>(std::min<uint64_t>(level, INT_MAX)), isDirectory);
}

}  // namespace

const char kNoResultReason[] = "The job gave no result for the item.";

void ItemDestinations::useMapping(const std::vector<std::pair<std::string, std::string>>& entries) {
    mapped_ = true;
    for (const auto& entry : entries) {
        std::string source = entry.first;
        // The engine takes the destination with its closing quote and drops it itself.
        std::string destination = entry.second + '"';
        if (acceptMapEntry(source, destination, nullptr)) {
            addMapping(mapping_, longestSource_, source, destination);
        }
    }
}

std::string ItemDestinations::of(const fclarchive::IndexEntry& item) const {
    std::string source = item.path;
    if (!normaliseItemPath(source)) {
        return "";
    }
    std::string to;
    if (!mapped_) {
        to = strippedDestination(destDir_, source, item.kind == fclarchive::kKindDirectory, stripLevel_);
    } else if (findMappedDestination(mapping_, longestSource_, source, &to) == mapping_.end()) {
        return "";
    }
    if (to.empty() || !normaliseItemPath(to)) {
        return "";
    }
    while (to.size() > 1 && to.back() == '/') {
        to.pop_back();
    }
    return to;
}

bool ItemDestinations::holds(const std::string& name) const {
    // By the names alone: a name under the destination is one the job gave, whatever links lie on its path.
    auto within = [&name](std::string dir) {
        while (dir.size() > 1 && dir.back() == '/') {
            dir.pop_back();
        }
        return !dir.empty() && name.compare(0, dir.size(), dir) == 0 &&
               (name.size() == dir.size() || dir == "/" || name[dir.size()] == '/');
    };
    return within(destDir_) ||
           std::any_of(mapping_.begin(), mapping_.end(), [&](const auto& entry) { return within(entry.second); });
}

bool ItemDestinations::isDestination(const std::string& name) const {
    std::string dest = destDir_;
    while (dest.size() > 1 && dest.back() == '/') {
        dest.pop_back();
    }
    return name == dest;
}

bool addLinesForItemsWithoutResult(const std::string& resultsFile, const ItemDestinations& destinations,
                                   const AskedItems& asked, ItemsWithoutLine* found, std::string* why) {
    const std::vector<uint64_t> names = lineNames(resultsFile);
    ResultsAppender out(resultsFile);
    const bool read = asked(
        [&](const fclarchive::IndexEntry& item) {
            const std::string destination = destinations.of(item);
            if (named(names, item.path) || (!destination.empty() && named(names, destination))) {
                return;
            }
            if (destinations.mapped() && destination.empty()) {
                ++found->leftOut;
                return;
            }
            out.add(failedLine(destination.empty() ? item.path : destination, kNoResultReason));
            ++found->named;
        },
        why);
    if (!out.flush()) {
        *why = "cannot add lines to " + resultsFile;
        return false;
    }
    return read;
}

bool compareTaken(const AskedItems& asked, const std::vector<uint64_t>& taken, TakenItems* found, std::string* why) {
    std::vector<uint64_t> askedTaken;
    const bool read = asked(
        [&](const fclarchive::IndexEntry& item) {
            ++found->asked;
            const uint64_t name = fclprogress::itemNameHash(item.path);
            if (std::binary_search(taken.begin(), taken.end(), name)) {
                askedTaken.push_back(name);
            } else {
                found->untaken.push_back(item);
            }
        },
        why);
    if (!read) {
        return false;
    }
    std::sort(askedTaken.begin(), askedTaken.end());
    std::set_difference(taken.begin(), taken.end(), askedTaken.begin(), askedTaken.end(),
                        std::back_inserter(found->notAsked));
    return true;
}

uint64_t countUnlisted(const std::vector<uint64_t>& taken, const AskedItems& listed, std::string* why) {
    std::vector<uint64_t> inIndex;
    if (!listed([&](const fclarchive::IndexEntry& item) { inIndex.push_back(fclprogress::itemNameHash(item.path)); },
                why)) {
        return 0;
    }
    std::sort(inIndex.begin(), inIndex.end());
    return static_cast<uint64_t>(std::count_if(taken.begin(), taken.end(), [&](uint64_t name) {
        return !std::binary_search(inIndex.begin(), inIndex.end(), name);
    }));
}

std::vector<std::string> restoredLinesOfNoItemAsked(const std::string& resultsFile,
                                                    const ItemDestinations& destinations, const AskedItems& asked,
                                                    size_t most, std::string* why) {
    RestoredLines restored;
    lineNames(resultsFile, &restored);
    // Every name an item asked for may have a line under.
    std::vector<uint64_t> askedNames;
    if (!asked(
            [&](const fclarchive::IndexEntry& item) {
                const std::string destination = destinations.of(item);
                askedNames.push_back(nameHash(wzresults::oneLine(item.path.c_str())));
                if (!destination.empty()) {
                    askedNames.push_back(nameHash(wzresults::oneLine(destination.c_str())));
                }
            },
            why)) {
        return {};
    }
    std::sort(askedNames.begin(), askedNames.end());
    std::vector<uint64_t> lines;
    size_t begin = 0;
    for (size_t line = 0; line < restored.ends.size() && lines.size() < most; ++line) {
        const auto first = restored.names.begin() + static_cast<long>(begin);
        const auto last = restored.names.begin() + static_cast<long>(restored.ends[line]);
        begin = restored.ends[line];
        if (std::none_of(first, last, [&](uint64_t name) {
                return std::binary_search(askedNames.begin(), askedNames.end(), name);
            })) {
            lines.push_back(restored.lines[line]);
        }
    }
    return lines.empty() ? std::vector<std::string>() : namesOfLines(resultsFile, lines);
}

ResultsTally readResults(const std::string& resultsFile, size_t most, bool mapped) {
    ResultsTally tally;
    readRunLines(
        resultsFile, [&] { tally = ResultsTally(); },
        [&](const std::string& text, int status) {
            if (status == kExcludedStatus || (mapped && status == kNoDestinationStatus)) {
                ++(status == kExcludedStatus ? tally.excluded : tally.unmapped);
            } else if (isFailureStatus(status)) {
                ++tally.failed;
                if (tally.first.size() < most) {
                    tally.first.push_back(splitLine(text));
                    tally.first.back().ownCause = tally.first.back().reason == kNoResultReason;
                }
            }
        });
    return tally;
}

std::vector<FailedItem> readFailedItems(const std::string& resultsFile, size_t most, uint64_t* total) {
    ResultsTally tally = readResults(resultsFile, most, false);
    *total = tally.failed;
    return std::move(tally.first);
}

bool runNamesItem(const std::string& resultsFile, const std::string& item) {
    return named(lineNames(resultsFile), item);
}

bool addFailedLine(const std::string& resultsFile, const std::string& item, const std::string& reason) {
    ResultsAppender out(resultsFile);
    out.add(failedLine(item, reason));
    return out.flush();
}

uint64_t countRestoredOutside(const std::string& resultsFile, const std::string& destDir) {
    uint64_t count = 0;
    const std::string beneath = destDir == "/" ? destDir : destDir + "/";
    readRunLines(
        resultsFile, [&] { count = 0; },
        [&](const std::string& text, int status) {
            if (isRestoredStatus(status)) {
                const std::string name = splitLine(text).name;
                count += name != destDir && name.compare(0, beneath.size(), beneath) != 0 ? 1 : 0;
            }
        });
    return count;
}

bool nameByDestination(const ItemDestinations& destinations, const AskedItems& asked, std::vector<FailedItem>* items,
                       std::string* why) {
    std::map<std::string, FailedItem*> bySource;
    for (FailedItem& item : *items) {
        std::string source = item.name;
        if (!item.name.empty() && !destinations.holds(item.name) && normaliseItemPath(source)) {
            bySource.emplace(source, &item);
        }
    }
    if (bySource.empty()) {
        return true;
    }
    // The results file spells what a name holds that would break its line: the backup's names are spelled as it
    // spells them to be compared, and a name given keeps that spelling.
    return asked(
        [&](const fclarchive::IndexEntry& entry) {
            std::string source = entry.path;
            const auto found =
                normaliseItemPath(source) ? bySource.find(wzresults::oneLine(source.c_str())) : bySource.end();
            if (found == bySource.end() || !found->second->kind.empty()) {
                return;
            }
            found->second->kind = entry.kind;
            found->second->source = entry.path;
            const std::string destination = destinations.of(entry);
            if (!destination.empty()) {
                found->second->name = wzresults::oneLine(destination.c_str());
            }
        },
        why);
}

namespace {

// The system's errors of a name another item took: what it is, or what is beneath it, is not what the item needs.
bool saysNameTaken(const FailedItem& item) {
    if (item.ownCause) {
        return false;
    }
    for (int error : {EEXIST, ENOTDIR, EISDIR, ENOTEMPTY}) {
        if (item.cause == strerror(error)) {
            return true;
        }
    }
    return item.cause.empty() || item.cause.rfind("it lies beneath a link this job restored", 0) == 0;
}

// `path` less its last name; "" for "/" or a name without '/'.
std::string parentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || path == "/" ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

// `inner` is `outer` or lies beneath it.
bool atOrBeneath(const std::string& inner, const std::string& outer) {
    return inner.compare(0, outer.size(), outer) == 0 &&
           (inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/');
}

// The names the last run of `resultsFile` restored something at, among `watched` (without a trailing '/').
std::set<std::string> restoredAmong(const std::string& resultsFile, const std::set<std::string>& watched) {
    std::set<std::string> restored;
    readRunLines(
        resultsFile, [&] { restored.clear(); },
        [&](const std::string& text, int status) {
            std::string name = isRestoredStatus(status) ? splitLine(text).name : "";
            while (name.size() > 1 && name.back() == '/') {
                name.pop_back();
            }
            if (watched.count(name) != 0) {
                restored.insert(name);
            }
        });
    return restored;
}

}  // namespace

bool nameHolders(const ItemDestinations& destinations, const AskedItems& asked, const std::string& resultsFile,
                 std::vector<FailedItem>* items, std::string* why) {
    // The names to watch: each candidate's own and those of the directories above it, the destination's aside.
    std::set<std::string> watched;
    for (const FailedItem& item : *items) {
        if (!saysNameTaken(item)) {
            continue;
        }
        for (std::string name = item.name; !name.empty() && name != "/" && !destinations.isDestination(name);
             name = parentPath(name)) {
            watched.insert(name);
        }
    }
    if (watched.empty()) {
        return true;
    }
    // Per name watched, the first item the job puts there, and whether another comes to it too.
    struct Claim {
        std::string first;
        bool contested = false;
    };
    std::map<std::string, Claim> claims;
    const bool read = asked(
        [&](const fclarchive::IndexEntry& entry) {
            // Spelled as the results file spells the names watched.
            const std::string to = wzresults::oneLine(destinations.of(entry).c_str());
            if (to.empty() || watched.count(to) == 0) {
                return;
            }
            Claim& claim = claims[to];
            if (claim.first.empty()) {
                claim.first = entry.path;
            } else if (claim.first != entry.path) {
                claim.contested = true;
            }
        },
        why);
    if (!read) {
        return false;
    }
    const std::set<std::string> restored = restoredAmong(resultsFile, watched);
    for (FailedItem& item : *items) {
        if (!saysNameTaken(item)) {
            continue;
        }
        for (std::string name = item.name; !name.empty() && name != "/" && !destinations.isDestination(name);
             name = parentPath(name)) {
            const auto claim = claims.find(name);
            // The item's own name, or that of a directory above it, held by the item itself or one of its own
            // directories is no other item's.
            if (claim == claims.end() || !claim->second.contested ||
                (!item.source.empty() && atOrBeneath(item.source, claim->second.first))) {
                continue;
            }
            if (restored.count(name) != 0) {
                item.holder = claim->second.first;
                item.heldName = name;
            }
            break;
        }
    }
    return true;
}

void noteNodesNotMade(std::vector<FailedItem>* items) {
    for (FailedItem& item : *items) {
        if (item.cause.empty() && !item.ownCause &&
            (item.kind == fclarchive::kKindFifo || item.kind == fclarchive::kKindCharDevice ||
             item.kind == fclarchive::kKindBlockDevice)) {
            item.cause =
                "nCreateRawDeviceOnRestore = 0 in the settings' [FileSystemAgent]: no FIFO or device node is made";
            item.ownCause = true;
        }
    }
}

void findCauses(const std::vector<std::string>& lines, const std::string& destDir, std::vector<FailedItem>* items) {
    size_t open = static_cast<size_t>(std::count_if(
        items->begin(), items->end(), [](const FailedItem& item) { return item.cause.empty() && !item.ownCause; }));
    // The names are spelled as the results file spells them; the lines are spelled so too to be compared.
    const std::string spelledDest = wzresults::oneLine(destDir.c_str());
    for (auto at = lines.begin(); open != 0 && at != lines.end(); ++at) {
        const std::string line = wzresults::oneLine(at->c_str());
        for (FailedItem& item : *items) {
            if (!item.cause.empty() || item.ownCause) {
                continue;
            }
            const std::string& name = item.name;
            const std::string underDest = spelledDest + (name.empty() || name[0] == '/' ? "" : "/") + name;
            if (name.empty() || (line.find(name) == std::string::npos && line.find(underDest) == std::string::npos)) {
                continue;
            }
            item.cause = accountIn(line, name);
            if (item.cause.empty()) {
                item.cause = accountIn(line, underDest);
            }
            if (item.cause.empty()) {
                item.cause = errnoTextIn(line);
            }
            if (!item.cause.empty()) {
                --open;
            }
        }
    }
}

bool keptPartlyWritten(const FailedItem& item) {
    static const std::string kKept = std::string("it ") + wzfiles::kKeptPartlyWritten;
    return item.cause.compare(0, kKept.size(), kKept) == 0;
}

std::string describeFailedItem(const FailedItem& item) {
    std::string text = item.name;
    if (!item.reason.empty()) {
        text += ": " + item.reason;
    }
    std::string cause = item.cause;
    if (!item.holder.empty()) {
        cause += (cause.empty() ? "" : ": ") + std::string("the backup's ") + item.holder + " was restored at " +
                 (item.heldName == item.name ? std::string("that name") : item.heldName) + " first";
    }
    if (!item.advice.empty()) {
        cause += (cause.empty() ? "" : ": ") + item.advice;
    }
    if (!cause.empty()) {
        text += (item.reason.empty() ? ": " : " (") + cause + (item.reason.empty() ? "" : ")");
    }
    return text;
}

}  // namespace fclhost
