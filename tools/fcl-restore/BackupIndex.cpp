#include "tools/fcl-restore/BackupIndex.h"

#include <unistd.h>

#include <algorithm>

#include "tools/fir/ArchiveIndexFile.h"
#include "tools/fir/FirJob.h"

namespace fclhost {
namespace {

bool under(const std::string& path, const std::string& root) {
    if (path == root || root == "/") {
        return true;
    }
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

BackupSurvey surveyBackup(const std::string& mediaDir, const std::vector<std::string>& paths,
                          const std::vector<std::string>& mapSources) {
    BackupSurvey survey;
    std::vector<uint64_t> ids;
    if (!fir::listMedia(mediaDir, &ids, &survey.why, &survey.media)) {
        survey.media = fclarchive::checkMediaDirectory(mediaDir);
        return survey;
    }
    // The job's own selection (the FIR's), for the data it asks for; the paths as given and the mapping's sources, for
    // what selects nothing.
    const fir::ItemSelection asked(paths);
    std::vector<std::string> checked = paths;
    checked.insert(checked.end(), mapSources.begin(), mapSources.end());
    std::vector<bool> selectsSome(checked.size(), false);
    survey.restorable = true;
    for (size_t i = 0; i < ids.size(); ++i) {
        uint64_t entries = 0;
        std::string why;
        fir::IndexDigest digest;
        const bool read = fir::forEachIndexEntry(
            mediaDir, ids[i], &why,
            [&](const fclarchive::IndexEntry& item) {
                ++entries;
                for (size_t p = 0; p < checked.size(); ++p) {
                    selectsSome[p] = selectsSome[p] || under(item.path, checked[p]);
                }
                if (asked.asks(item.path)) {
                    survey.sized = survey.sized && item.sized;
                    survey.announcedBytes += item.dataBytes;
                }
            },
            &digest);
        const std::string fault = fclarchive::indexFault(survey.media, mediaDir, ids[i], digest.bytes, digest.crc);
        if (read && !fault.empty()) {
            fclarchive::noteIndexFault(&survey.media, mediaDir, ids[i], fault);
        }
        // The first reason a job could not restore the backup is its reason, whatever later indexes hold.
        if (survey.restorable && (!read || !fir::namesPackedRoot(i, entries, &why))) {
            survey.restorable = false;
            survey.why = why;
        }
        if (!read) {
            return survey;
        }
    }
    survey.read = true;
    // A path that selects only items of an archive the job cannot read asks for them all the same: the job restores
    // what it can and says what it could not, rather than calling the path one the backup never held.
    for (const fclarchive::LostArchive& lost : survey.media.lost) {
        uint64_t ignored = 0;
        std::string why;
        std::vector<bool> selectsThere = selectsSome;
        if (!lost.asked && lost.notCounted.empty() &&
            std::find(selectsSome.begin(), selectsSome.end(), false) != selectsSome.end() &&
            countLostItems(
                mediaDir, survey.media, lost.number,
                [&](const fclarchive::IndexEntry& item) {
                    for (size_t p = 0; p < checked.size(); ++p) {
                        selectsThere[p] = selectsThere[p] || under(item.path, checked[p]);
                    }
                    return false;
                },
                &ignored, &why)) {
            selectsSome = selectsThere;
        }
    }
    for (size_t p = 0; p < checked.size(); ++p) {
        if (selectsSome[p]) {
            continue;
        }
        if (p < paths.size()) {
            survey.selectingNothing.push_back(paths[p]);
        } else {
            survey.mapSourcesSelectingNothing.push_back(p - paths.size());
        }
    }
    return survey;
}

bool countLostItems(const std::string& mediaDir, const fclarchive::MediaCheck& media, uint64_t number,
                    const std::function<bool(const fclarchive::IndexEntry&)>& asks, uint64_t* count, std::string* why) {
    uint64_t counted = 0;
    fir::IndexDigest digest;
    if (!fir::forEachIndexEntry(
            mediaDir, number, why, [&](const fclarchive::IndexEntry& item) { counted += asks(item) ? 1 : 0; },
            &digest)) {
        return false;
    }
    if (!fclarchive::indexFault(media, mediaDir, number, digest.bytes, digest.crc).empty()) {
        *why = "its index is not the one this backup recorded";
        return false;
    }
    *count = counted;
    return true;
}

bool selects(const std::vector<std::string>& paths, const std::string& path) {
    return paths.empty() ||
           std::any_of(paths.begin(), paths.end(), [&](const std::string& root) { return under(path, root); });
}

}  // namespace fclhost
