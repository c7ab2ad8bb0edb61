/*
 * Decides where a job's results directory and destination may lie. Ownership checks walk a path
 * from "/" and refuse any name another user owns or may write to. The media check compares
 * directories by device and inode, climbing ".." from the nearest directory that exists. The item
 * check resolves the destination and each mapping destination, and reads the backup's index only
 * when the results directory lies beneath one of them. Each check answers false with a sentence in
 * `why` that tells the user what to name instead.
 */
#include "tools/fcl-restore/ResultsPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/files/UniqueFd.h"
#include "tools/fcl-restore/FailedItems.h"
#include "tools/fcl-restore/HostPaths.h"
#include "tools/fir/FirJob.h"

namespace fclhost {
namespace {

// `name` is `dir` or lies beneath it, by the names alone (both normal and absolute).
bool within(const std::string& name, const std::string& dir) {
    // "/" holds every name; otherwise the prefix must end at a component boundary, so "/ab" is not
    // within "/a" (the compare matches, but name[2] is 'b', not '/').
    return dir == "/" ||
           (name.compare(0, dir.size(), dir) == 0 && (name.size() == dir.size() || name[dir.size()] == '/'));
}

// Identity by device and inode, so two spellings or a bind mount of one directory compare equal.
bool sameDirectory(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Place { kElsewhere, kAt, kInside };

// Where `path` (resolved) lies against the directory `media` describes: at it (the directory that stands at `path`
// is it), inside it (the nearest directory that stands at or above `path` is it or lies beneath it), or elsewhere.
Place placeAgainst(const std::string& path, const struct stat& media) {
    // Trims trailing names until one opens as a directory: "/m/new/x" becomes "/m/new", then "/m";
    // for "/x", rfind gives 0 and the max with 1 keeps "/".
    std::string at = path;
    wzfiles::UniqueFd dir;
    for (;;) {
        dir.reset(open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.valid() || at == "/") {
            break;
        }
        at = at.substr(0, std::max<size_t>(at.rfind('/'), 1));
    }
    // kAt only when the first directory tried is `path` itself and it matches; a match after
    // trimming names or after climbing means inside.
    for (bool first = true; dir.valid(); first = false) {
        struct stat st;
        if (fstat(dir.get(), &st) != 0) {
            return Place::kElsewhere;
        }
        if (sameDirectory(st, media)) {
            return first && at == path ? Place::kAt : Place::kInside;
        }
        wzfiles::UniqueFd up(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        // The root's ".." is the root itself, so an unchanged identity ends the climb as
        // elsewhere, as does a failed open or fstat.
        if (!up.valid() || fstat(up.get(), &above) != 0 || sameDirectory(above, st)) {
            return Place::kElsewhere;
        }
        dir = std::move(up);
    }
    return Place::kElsewhere;
}

bool refuseOpenResults(const std::string& dir, const std::string& open, std::string* why) {
    *why = "the results directory " + dir + " is open to other users: " + open +
           ", so they could put links in place of the job's files: name a directory only you and root may write to "
           "with --results";
    return false;
}

}  // namespace

// Why the file `path` is open to other users, "" when it is not: the link that names it (`named`, its lstat) belongs
// to another user (a link is changed by whoever owns it, whatever it names), or the file (`st`, its stat) or a
// directory above it belongs to one or lets them write (as checkResultsOwner checks).
std::string fileOpenToOthers(const std::string& path, const struct stat& named, const struct stat& st) {
    // A link's own owner is checked first, as lstat shows it; the file itself is checked only when
    // the link passes.
    std::string open = S_ISLNK(named.st_mode) ? openToOthers(named, true, "the link that names it") : "";
    if (open.empty()) {
        open = openToOthers(st, true, "it");
    }
    // realpath allocates, hence the free on both paths; a name that cannot be resolved is itself a
    // reason to refuse.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!open.empty() || resolved == nullptr) {
        free(resolved);
        return open.empty() ? std::string("it cannot be resolved: ") + strerror(errno) : open;
    }
    const std::string file = resolved;
    free(resolved);
    // Checks each prefix ending at a slash, stopping at the first reason: for "/a/b/f" these are
    // "/", "/a" and "/a/b".
    for (size_t slash = 0; open.empty() && (slash = file.find('/', slash)) != std::string::npos; ++slash) {
        const std::string dir = slash == 0 ? "/" : file.substr(0, slash);
        struct stat above;
        if (lstat(dir.c_str(), &above) != 0) {
            return dir + " cannot be looked at: " + strerror(errno);
        }
        open = openToOthers(above, false, dir);
    }
    return open;
}

bool checkResultsOwner(const std::string& dir, std::string* why) {
    // Walks dir's components from "/": for "/home/u/r", path becomes "/", "/home", "/home/u", then
    // the whole of dir once find returns npos.
    std::string path = "/";
    size_t next = 1;
    for (;;) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Made by this host from here on, or refused when it is made.
            return true;
        }
        // Only the final component is described as "it" and checked with the flag set.
        const bool last = path == dir;
        const std::string open = openToOthers(st, last, last ? std::string("it") : path);
        if (!open.empty()) {
            return refuseOpenResults(dir, open, why);
        }
        // The size test also ends a walk whose dir ends in '/', such as "/a/", where path never
        // equals dir.
        if (last || next >= dir.size()) {
            return true;
        }
        const size_t slash = dir.find('/', next);
        path = dir.substr(0, slash);
        next = slash == std::string::npos ? dir.size() : slash + 1;
    }
}

bool makeOwnResultsDirectory(const std::string& dir, std::vector<std::string>* made, std::string* why,
                             wzfiles::UniqueFd* held) {
    wzfiles::UniqueFd at;
    fcltool::DirectoryStop stop;
    // On failure `stop` carries either the reason a directory is open to others, or the name the
    // walk stopped at and its errno.
    if (fcltool::holdOwnDirectory(dir, true, O_PATH, &at, made, &stop)) {
        if (held != nullptr) {
            *held = std::move(at);
        }
        return true;
    }
    if (!stop.open.empty()) {
        return refuseOpenResults(dir, stop.open, why);
    }
    *why = "cannot create the results directory " + dir + ": " + stop.at + ": " +
           (stop.error == ENOTDIR ? "not a directory" : strerror(stop.error));
    return false;
}

bool checkAwayFromMedia(const std::string& mediaDir, const std::string& destDir, const std::string& resultsDir,
                        bool namedResults, std::string* why) {
    struct stat media;
    // stat follows links, so a media directory named through a link is compared as the directory
    // it names.
    if (stat(mediaDir.c_str(), &media) != 0 || !S_ISDIR(media.st_mode)) {
        // Said when the job is prepared.
        return true;
    }
    const std::string which = " the media directory " + mediaDir + ", which the job reads: what the job writes ";
    // The destination is checked first, so when both lie in the media only its reason is given; an
    // empty name is never looked at.
    const Place dest = destDir.empty() ? Place::kElsewhere : placeAgainst(destDir, media);
    if (dest != Place::kElsewhere) {
        *why = "the destination " + destDir + (dest == Place::kAt ? " is" : " lies inside") + which +
               "there would replace the backup: name a destination outside it";
        return false;
    }
    const Place results = resultsDir.empty() ? Place::kElsewhere : placeAgainst(resultsDir, media);
    if (results != Place::kElsewhere) {
        *why = std::string(namedResults ? "the results directory " : "the default results directory ") + resultsDir +
               (results == Place::kAt ? " is" : " lies inside") + which +
               "there would replace the backup: name one elsewhere with --results";
        return false;
    }
    return true;
}

bool checkItemsAwayFromResults(const PlacedJob& job, const std::string& results, bool named, std::string* why) {
    const std::string what = std::string(named ? "the results directory " : "the default results directory ") + results;
    const std::string instead = ": name one elsewhere with --results";
    if (isWithin(job.destDir, results)) {
        *why = what + " holds the destination " + job.destDir + ", where the job restores items" + instead;
        return false;
    }
    // The places items land in: the destination, and each destination of the mapping, resolved as the engine's
    // writes will find them.
    bool beneathOne = isWithin(results, job.destDir);
    std::vector<std::pair<std::string, std::string>> resolved;
    for (const MappingLine& line : job.mapping) {
        // Each line keeps its source with its resolved destination ("" when it names none), in the
        // mapping's order, for ItemDestinations.
        const std::string to = line.destination.empty() ? "" : resolvedPath(line.destination);
        if (!to.empty() && isWithin(to, results)) {
            *why = "the mapping file " + job.mapFile + ", line " + std::to_string(line.number) + ": its destination " +
                   line.destination + " lies inside " + what + instead;
            return false;
        }
        beneathOne = beneathOne || (!to.empty() && isWithin(results, to));
        resolved.emplace_back(line.source, to);
    }
    if (!beneathOne) {
        return true;
    }
    // With an external FIR the items are unknown beforehand, so lying beneath any place items go
    // is refused outright.
    if (job.listen) {
        *why =
            what + " lies inside " +
            (isWithin(results, job.destDir) ? "the destination " + job.destDir : "a destination of the mapping file") +
            ", where an external FIR may restore any item" + instead;
        return false;
    }
    ItemDestinations destinations(job.destDir, job.stripLevel);
    if (!job.mapFile.empty()) {
        destinations.useMapping(resolved);
    }
    std::string found;
    std::string reason;
    // The callback cannot stop the read, so once something is found every later item returns at
    // once.
    const bool read = fir::forEachItemAsked(job.mediaDir, job.paths, &reason, [&](const fclarchive::IndexEntry& item) {
        if (!found.empty()) {
            return;
        }
        const std::string to = destinations.of(item);
        if (to.empty() || to == job.destDir) {
            return;
        }
        // By names alone: with results "/d/r", an item landing at "/d/r/x" is inside, and one
        // landing at "/d" is above.
        if (within(to, results)) {
            found = "the backup's item " + item.path + " would land at " + to + (to == results ? "" : ", inside it");
        } else if (within(results, to)) {
            found = "the backup's item " + item.path + " would land at " + to + ", above it";
        }
    });
    // A backup whose index cannot be read is refused too, since no item's place can be ruled out.
    if (!read) {
        *why = "the backup in " + job.mediaDir + " cannot be restored: " + reason;
        return false;
    }
    if (!found.empty()) {
        *why = what + " lies where the job restores items: " + found + instead;
        return false;
    }
    return true;
}

}  // namespace fclhost
