/*
 * Reads a media directory's indexes in three ways. One streams each entry to a callback while
 * taking the bytes read and their CRC. Another reads one index whole into an ArchiveIndex, which
 * maps an offset back to an item's name through an offset table it builds when first asked. The
 * third lists the archive ids that either an archive file or an index names.
 */
#include "tools/fir/ArchiveIndexFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/archive/ArchiveFormat.h"

namespace fir {

std::string ArchiveIndex::itemAt(uint64_t offset) {
    // Built whenever its size differs from `items`; when `items` is empty both sizes are 0, and
    // the search below answers "".
    if (byOffset_.size() != items.size()) {
        byOffset_.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            byOffset_[i] = i;
        }
        // stable_sort keeps file order among equal offsets, so a hard link's first name stays
        // first.
        std::stable_sort(byOffset_.begin(), byOffset_.end(),
                         [this](size_t a, size_t b) { return items[a].offset < items[b].offset; });
    }
    // The first entry starting after `offset`; the item is the first of those starting at the offset before it.
    auto after = std::upper_bound(byOffset_.begin(), byOffset_.end(), offset,
                                  [this](uint64_t wanted, size_t i) { return wanted < items[i].offset; });
    // An offset before every item's start has no item: with items at 100 and 200, offset 50 gives
    // "".
    if (after == byOffset_.begin()) {
        return std::string();
    }
    // With items at 100, 200 and 200 (a hard link) and offset 250, `after` is the end, start is
    // 200, and lower_bound finds the first name at 200.
    const uint64_t start = items[*(after - 1)].offset;
    auto first = std::lower_bound(byOffset_.begin(), after, start,
                                  [this](size_t i, uint64_t wanted) { return items[i].offset < wanted; });
    return items[*first].path;
}

bool forEachIndexEntry(const std::string& mediaDir, uint64_t archiveFileId, std::string* why,
                       const std::function<void(const fclarchive::IndexEntry&)>& each) {
    IndexDigest digest;
    // The digest is taken and dropped.
    return forEachIndexEntry(mediaDir, archiveFileId, why, each, &digest);
}

bool forEachIndexEntry(const std::string& mediaDir, uint64_t archiveFileId, std::string* why,
                       const std::function<void(const fclarchive::IndexEntry&)>& each, IndexDigest* digest) {
    const std::string path = fclarchive::indexFilePath(mediaDir, archiveFileId);
    fclarchive::IndexReader reader;
    if (!reader.open(path)) {
        *why = "cannot read the index " + path + ": " +
               (errno == ENXIO ? std::string("it is a FIFO, socket or device, not a file") : strerror(errno));
        return false;
    }
    fclarchive::IndexEntry item;
    // Entries before a malformed line have already reached `each`, and the digest is filled even
    // when the index turns out malformed.
    while (reader.next(item)) {
        each(item);
    }
    digest->bytes = reader.bytesRead();
    digest->crc = reader.crc();
    if (reader.malformed()) {
        *why = path + ":" + std::to_string(reader.lineNumber()) + ": not an index line";
        return false;
    }
    return true;
}

bool readArchiveIndex(const std::string& mediaDir, uint64_t archiveFileId, ArchiveIndex* index, std::string* why) {
    *index = ArchiveIndex();
    index->archiveFileId = archiveFileId;
    return forEachIndexEntry(mediaDir, archiveFileId, why,
                             [index](const fclarchive::IndexEntry& item) { index->items.push_back(item); });
}

bool listArchiveIds(const std::string& mediaDir, std::vector<uint64_t>* ids, std::string* why) {
    // An index whose archive file is gone still names items the backup holds: they are asked for, and their loss
    // shows in the job's account instead of vanishing from it.
    int error = 0;
    std::vector<uint64_t> archives = fclarchive::listArchiveFiles(mediaDir, &error);
    std::vector<uint64_t> indexes;
    if (error == 0) {
        indexes = fclarchive::listIndexFiles(mediaDir, &error);
    }
    if (error != 0) {
        *why = "cannot read the media directory " + mediaDir + ": " + strerror(error);
        return false;
    }
    ids->clear();
    // std::set_union needs both lists ascending and yields an id found in both once: archives
    // {1,2} and indexes {2,3} give {1,2,3}.
    std::set_union(archives.begin(), archives.end(), indexes.begin(), indexes.end(), std::back_inserter(*ids));
    return true;
}

}  // namespace fir
