#include "platform/archive/MediaRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#include "platform/archive/ArchiveFormat.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WholeIo.h"
#include "platform/support/ByteOrder.h"
#include "protocol/PipelineBuffer.h"

namespace fclarchive {
namespace {

constexpr char kMarkTag[8] = {'f', 'c', 'l', 'm', 'a', 'r', 'k', '1'};
constexpr const char* kRecordHead = "fcl-pack backup record 1";
// A record is a few lines per archive: anything longer is not one.
constexpr size_t kLongestRecord = 1 << 20;

std::string hex(uint64_t value, int digits) {
    char text[32];
    snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

bool parseHex(const std::string& text, size_t digits, uint64_t* value) {
    if (text.size() != digits || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return false;
    }
    *value = std::strtoull(text.c_str(), nullptr, 16);
    return true;
}

std::string fileName(const std::string& mediaDir, const std::string& name) {
    return mediaDir + "/" + name;
}

// The record's text; false without one (errno ENOENT) or when it cannot be read.
bool readRecordText(const std::string& mediaDir, std::string* text) {
    // Not held at the open by a FIFO in its place: what is not a regular file is refused below.
    wzfiles::UniqueFd fd(
        open(fileName(mediaDir, kMediaRecordName).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    // Sized by the file, not by the longest record: a job reads the record a few times, and a megabyte of fresh
    // memory each time costs more than the rest of a one-file job's checks.
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) >= kLongestRecord) {
        errno = EINVAL;
        return false;
    }
    // One byte more than it holds, so that a record that grew meanwhile is read as too long, not cut.
    text->assign(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t got = wzfiles::readFully(fd.get(), &(*text)[0], text->size());
    if (got < 0) {
        return false;
    }
    text->resize(static_cast<size_t>(got));
    return true;
}

// What the first buffer of an archive file says of whose it is.
enum class Marked {
    kYes,       // a sound mark: `mark` names the backup
    kUnmarked,  // a buffer of an archive file starts it, and it is no mark: another (or an older) pack wrote it
    kDamaged,   // no buffer can be read there (empty, cut, not a file): the restore tells the damage as it reads
};

Marked markedAs(int fd, ArchiveMark* mark) {
    if (readArchiveMark(fd, mark)) {
        return Marked::kYes;
    }
    unsigned char bytes[kHeaderSize];
    if (wzfiles::preadFully(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return Marked::kDamaged;
    }
    const BufferHeader header = decodeHeader(bytes);
    return header.magic == kBufferMagic && header.offset == 0 && header.type != PL_AFILE_OPENED ? Marked::kUnmarked
                                                                                                : Marked::kDamaged;
}

Marked markOfFile(const std::string& path, ArchiveMark* mark) {
    wzfiles::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Marked::kDamaged;
    }
    return markedAs(fd.get(), mark);
}

std::string describeMark(const ArchiveMark& mark) {
    return "archive " + std::to_string(mark.number) + " of backup " + hex(mark.backupId, 16);
}

}  // namespace

void encodeArchiveMark(const ArchiveMark& mark, unsigned char* payload) {
    std::memcpy(payload, kMarkTag, sizeof kMarkTag);
    wzbytes::storeBE64(payload + 8, mark.backupId);
    wzbytes::storeBE64(payload + 16, mark.number);
    wzbytes::storeBE64(payload + 24, mark.archiveId);
}

bool readArchiveMark(int fd, ArchiveMark* mark) {
    unsigned char bytes[kHeaderSize + kArchiveMarkSize];
    const ssize_t got = wzfiles::preadFully(fd, bytes, sizeof bytes, 0);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        return false;
    }
    const BufferHeader header = decodeHeader(bytes);
    const unsigned char* payload = bytes + kHeaderSize;
    if (header.magic != kBufferMagic || header.type != PL_AFILE_OPENED || header.offset != 0 ||
        header.payloadLength != kArchiveMarkSize || bufferCrc(bytes, payload, kArchiveMarkSize) != header.crc ||
        std::memcmp(payload, kMarkTag, sizeof kMarkTag) != 0) {
        return false;
    }
    mark->backupId = wzbytes::loadBE64(payload + 8);
    mark->number = wzbytes::loadBE64(payload + 16);
    mark->archiveId = wzbytes::loadBE64(payload + 24);
    return true;
}

std::string formatMediaRecord(const MediaRecord& record) {
    std::string text = std::string(kRecordHead) + "\nbackup " + hex(record.backupId, 16) + "\narchives " +
                       std::to_string(record.archives.size()) + "\n";
    for (const RecordedArchive& archive : record.archives) {
        text += "archive " + std::to_string(archive.number) + " " + hex(archive.archiveId, 16) + " " +
                std::to_string(archive.indexBytes) + " " + hex(archive.indexCrc, 8) + "\n";
    }
    return text;
}

bool parseMediaRecord(const std::string& text, MediaRecord* record) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHead || !std::getline(lines, line) ||
        line.compare(0, 7, "backup ") != 0 || !parseHex(line.substr(7), 16, &record->backupId)) {
        return false;
    }
    uint64_t count = 0;
    if (!std::getline(lines, line) || line.compare(0, 9, "archives ") != 0 || !parseDecimal(line.substr(9), count) ||
        count == 0 || count > (1u << 20)) {
        return false;
    }
    record->archives.clear();
    for (uint64_t number = 1; number <= count; ++number) {
        std::istringstream fields;
        std::string word, numberText, id, bytes, crc, rest;
        if (!std::getline(lines, line)) {
            return false;
        }
        fields.str(line);
        RecordedArchive archive;
        uint64_t crcValue = 0;
        if (!(fields >> word >> numberText >> id >> bytes >> crc) || (fields >> rest) || word != "archive" ||
            !parseDecimal(numberText, archive.number) || archive.number != number ||
            !parseHex(id, 16, &archive.archiveId) || !parseDecimal(bytes, archive.indexBytes) ||
            !parseHex(crc, 8, &crcValue)) {
            return false;
        }
        archive.indexCrc = static_cast<uint32_t>(crcValue);
        record->archives.push_back(archive);
    }
    return !std::getline(lines, line);
}

MediaCheck checkMediaDirectory(const std::string& mediaDir) {
    MediaCheck check;
    int error = 0;
    const std::vector<uint64_t> archives = listArchiveFiles(mediaDir, &error);
    const std::vector<uint64_t> indexes = listIndexFiles(mediaDir, &error);
    std::vector<uint64_t> present;
    std::set_union(archives.begin(), archives.end(), indexes.begin(), indexes.end(), std::back_inserter(present));
    auto has = [](const std::vector<uint64_t>& ids, uint64_t id) {
        return std::binary_search(ids.begin(), ids.end(), id);
    };
    std::map<uint64_t, ArchiveMark> marks;
    std::set<uint64_t> damaged;
    for (uint64_t id : archives) {
        ArchiveMark mark;
        const Marked marked = markOfFile(archiveFilePath(mediaDir, id), &mark);
        if (marked == Marked::kYes) {
            marks[id] = mark;
        } else if (marked == Marked::kDamaged) {
            damaged.insert(id);
        }
    }
    std::string text;
    MediaRecord record;
    const bool hasRecord = readRecordText(mediaDir, &text);
    const int recordError = hasRecord ? 0 : errno;
    const bool recordRead = hasRecord && parseMediaRecord(text, &record);
    if (!hasRecord && errno == ENOENT && marks.empty()) {
        check.usable = present;
        return check;
    }
    check.state = MediaCheck::State::kNotWhole;
    const std::string recordPath = fileName(mediaDir, kMediaRecordName);
    if (!recordRead) {
        // No record where the archive files carry marks: the pack was cut before it could write one. The backup is the
        // one the first marked archive file names; what it lacks cannot be told, only that it may lack something.
        check.faults.push_back(hasRecord || (recordError != ENOENT && recordError != 0)
                                   ? recordPath + " is not a whole record of the backup (" +
                                         (hasRecord ? std::string("it does not parse")
                                          : recordError == EINVAL
                                              ? std::string("it is not a regular file of a record's size")
                                              : std::string(std::strerror(recordError))) +
                                         "): the pack that wrote it did not finish, or it was changed since"
                                   : mediaDir + " comes from a pack that did not finish: it has archive files but no " +
                                         kMediaRecordName + ", which fcl-pack writes last");
        const uint64_t backup = marks.empty() ? 0 : marks.begin()->second.backupId;
        for (uint64_t id : present) {
            auto mark = marks.find(id);
            if (!has(archives, id) || damaged.count(id) != 0) {
                check.usable.push_back(id);  // its index names what the pack wrote; the file's loss or damage tells
            } else if (mark == marks.end() || mark->second.backupId != backup || mark->second.number != id) {
                check.faults.push_back(archiveFilePath(mediaDir, id) + " is not of this backup (" +
                                       (mark == marks.end() ? std::string("it bears no mark of it")
                                                            : "it holds " + describeMark(mark->second)) +
                                       "): it is not restored");
            } else {
                check.usable.push_back(id);
            }
        }
        return check;
    }
    const uint64_t count = record.archives.size();
    for (const RecordedArchive& archive : record.archives) {
        check.recorded[archive.number] = archive;
        const uint64_t id = archive.number;
        const std::string of = " (archive " + std::to_string(id) + " of the backup's " + std::to_string(count) + ")";
        const bool afile = has(archives, id);
        const bool index = has(indexes, id);
        if (!afile && !index) {
            check.faults.push_back(archiveFilePath(mediaDir, id) + " and its index are missing" + of +
                                   ": its items are not restored");
            continue;
        }
        auto mark = marks.find(id);
        // A file damaged at its start is read as any damaged file: the restore tells what it loses.
        if (afile && damaged.count(id) == 0 &&
            (mark == marks.end() || mark->second.backupId != record.backupId || mark->second.number != id ||
             mark->second.archiveId != archive.archiveId)) {
            check.faults.push_back(archiveFilePath(mediaDir, id) + " is not of this backup" + of + " (" +
                                   (mark == marks.end() ? std::string("it bears no mark of it")
                                                        : "it holds " + describeMark(mark->second)) +
                                   "): its items are not restored");
            continue;
        }
        struct stat st;
        if (index && stat(indexFilePath(mediaDir, id).c_str(), &st) == 0 &&
            static_cast<uint64_t>(st.st_size) != archive.indexBytes) {
            check.faults.push_back(indexFault(check, mediaDir, id, static_cast<uint64_t>(st.st_size), 0));
            continue;
        }
        if (!index) {
            check.faults.push_back(indexFilePath(mediaDir, id) + " is missing" + of +
                                   ": the items of its archive file are not restored");
            continue;
        }
        if (!afile) {
            // Its index still names its items: they are asked for, and fail, so that the account names them.
            check.faults.push_back(archiveFilePath(mediaDir, id) + " is missing" + of + ": its items are not restored");
        }
        check.usable.push_back(id);
    }
    for (uint64_t id : present) {
        if (id == 0 || id > count) {
            check.faults.push_back((has(archives, id) ? archiveFilePath(mediaDir, id) : indexFilePath(mediaDir, id)) +
                                   " is not of this backup, which has " + std::to_string(count) +
                                   " archive(s): it is not restored");
        }
    }
    if (check.faults.empty()) {
        check.state = MediaCheck::State::kWhole;
    }
    return check;
}

std::string indexFault(const MediaCheck& check, const std::string& mediaDir, uint64_t number, uint64_t bytes,
                       uint32_t crc) {
    auto recorded = check.recorded.find(number);
    if (recorded == check.recorded.end() ||
        (recorded->second.indexBytes == bytes && recorded->second.indexCrc == crc)) {
        return "";
    }
    return indexFilePath(mediaDir, number) + " is not the index this backup recorded for archive " +
           std::to_string(number) + " (" + std::to_string(bytes) + " bytes, where " +
           std::to_string(recorded->second.indexBytes) +
           " were written): it was changed or replaced, so the items of its archive file are not restored";
}

std::string foreignArchiveFault(const std::string& mediaDir, uint64_t number, int fd) {
    ArchiveMark mark;
    const Marked state = markedAs(fd, &mark);
    if (state == Marked::kDamaged) {
        return "";
    }
    const bool marked = state == Marked::kYes;
    std::string text;
    MediaRecord record;
    if (readRecordText(mediaDir, &text)) {
        if (!parseMediaRecord(text, &record)) {
            return "";
        }
        if (number == 0 || number > record.archives.size()) {
            return archiveFilePath(mediaDir, number) + " is not of the backup " + fileName(mediaDir, kMediaRecordName) +
                   " records";
        }
        const RecordedArchive& archive = record.archives[number - 1];
        if (!marked || mark.backupId != record.backupId || mark.number != number ||
            mark.archiveId != archive.archiveId) {
            return archiveFilePath(mediaDir, number) + " is not of the backup " + fileName(mediaDir, kMediaRecordName) +
                   " records (" + (marked ? "it holds " + describeMark(mark) : std::string("it bears no mark of it")) +
                   ")";
        }
        return "";
    }
    if (!marked) {
        return "";
    }
    // Without a record (a pack cut short), the backup is the one the first marked archive file names.
    const MediaCheck check = checkMediaDirectory(mediaDir);
    if (std::find(check.usable.begin(), check.usable.end(), number) == check.usable.end() || mark.number != number) {
        return archiveFilePath(mediaDir, number) + " is not of the backup its media holds (it holds " +
               describeMark(mark) + ")";
    }
    return "";
}

std::string uncheckedMediaWarning(const std::string& mediaDir) {
    return mediaDir + " has no " + kMediaRecordName +
           " (written by an fcl-pack before backups were recorded): whether it holds the whole backup cannot be "
           "checked";
}

}  // namespace fclarchive
