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
    kBadMark,   // a mark's length of bytes, and neither a sound mark nor a plain buffer: whose it is cannot be told
    kShort,     // it ends before a mark would (empty, or cut inside its mark): whose it is cannot be told either
    kNoMark,    // it cannot be read, or is no file: the reader tells
};

Marked markedAs(int fd, ArchiveMark* mark) {
    if (readArchiveMark(fd, mark)) {
        return Marked::kYes;
    }
    unsigned char bytes[kHeaderSize + kArchiveMarkSize];
    const ssize_t got = wzfiles::preadFully(fd, bytes, sizeof bytes, 0);
    if (got < 0) {
        return Marked::kNoMark;
    }
    if (got < static_cast<ssize_t>(kHeaderSize)) {
        return Marked::kShort;
    }
    const BufferHeader header = decodeHeader(bytes);
    if (header.magic == kBufferMagic && header.offset == 0 && header.type != PL_AFILE_OPENED) {
        return Marked::kUnmarked;
    }
    return got == static_cast<ssize_t>(sizeof bytes) ? Marked::kBadMark : Marked::kShort;
}

// What an archive file that bears no sound mark is, as the media check tells it.
struct Unmarked {
    std::string how;     // a clause on the file: "cannot be told to be of this backup", "is empty", ...
    std::string why;     // what keeps it from being read
    std::string advice;  // what brings its items back
};

// Where an archive file cannot be read at all (it cannot be opened, or is no file): what to do about it.
std::string unreadAdvice(int error) {
    return error == EACCES || error == EPERM ? "give the user who restores permission to read it"
                                             : "put the archive file back";
}

// What keeps the file at `path` from being read, for a file without a sound mark (kNoMark, kBadMark, kShort).
Marked markOfFile(const std::string& path, ArchiveMark* mark, Unmarked* unmarked) {
    wzfiles::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        const int error = errno;
        *unmarked = {"cannot be read", std::strerror(error), unreadAdvice(error)};
        return Marked::kNoMark;
    }
    if (!S_ISREG(st.st_mode)) {
        *unmarked = {"cannot be read", "it is not a regular file", unreadAdvice(0)};
        return Marked::kNoMark;
    }
    const Marked marked = markedAs(fd.get(), mark);
    if (marked == Marked::kNoMark) {
        const int error = errno;
        *unmarked = {"cannot be read", std::strerror(error), unreadAdvice(error)};
    } else if (marked == Marked::kBadMark) {
        *unmarked = {"cannot be told to be of this backup",
                     "its mark, which names its backup, cannot be read: it is damaged",
                     "put an undamaged copy of the archive file back"};
    } else if (st.st_size == 0) {
        *unmarked = {"is empty", "it holds not even the mark that names its backup",
                     "put a whole copy of the archive file back"};
    } else {
        *unmarked = {"ends before its mark",
                     "it holds " + std::to_string(st.st_size) + " bytes, where the mark that names its backup takes " +
                         std::to_string(kHeaderSize + kArchiveMarkSize),
                     "put a whole copy of the archive file back"};
    }
    return marked;
}

// What brings back the items of archive `number` whose index is not the recorded one, or is missing.
std::string indexAdvice(const std::string& mediaDir, uint64_t number) {
    return "put back the index fcl-pack wrote for it (" + indexFilePath(mediaDir, number) + ")";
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
    std::map<uint64_t, Unmarked> untold;  // by number: a mark damaged or cut short, whose backup cannot be told
    std::map<uint64_t, Unmarked> unread;  // by number: files that cannot be read at all
    for (uint64_t id : archives) {
        ArchiveMark mark;
        Unmarked why;
        const Marked marked = markOfFile(archiveFilePath(mediaDir, id), &mark, &why);
        if (marked == Marked::kYes) {
            marks[id] = mark;
        } else if (marked == Marked::kBadMark || marked == Marked::kShort) {
            untold[id] = why;
        } else if (marked == Marked::kNoMark) {
            unread[id] = why;
        }
    }
    std::string text;
    MediaRecord record;
    const bool hasRecord = readRecordText(mediaDir, &text);
    const int recordError = hasRecord ? 0 : errno;
    const bool recordRead = hasRecord && parseMediaRecord(text, &record);
    if (!hasRecord && present.empty()) {
        // Not a media (none there, not a directory) or none of a backup (empty, another's files): the job's own
        // check says so; there is nothing to check here.
        check.state = MediaCheck::State::kNothing;
        return check;
    }
    if (!hasRecord && recordError == ENOENT && marks.empty()) {
        check.usable = present;
        return check;
    }
    check.state = MediaCheck::State::kNotWhole;
    const std::string recordPath = fileName(mediaDir, kMediaRecordName);
    // Why the archive file `id` (there, not missing) may not be read: it is of another backup, or whose it is cannot be
    // told; "" when it may (one that cannot be read at all is asked for: the data mover tells its loss). `how` says
    // why not, as a clause on the file, and `advice` what brings its items back.
    auto foreignness = [&](uint64_t id, uint64_t backup, const RecordedArchive* recorded, std::string* how,
                           std::string* advice) {
        auto bad = untold.find(id);
        if (bad != untold.end()) {
            *how = bad->second.how;
            *advice = bad->second.advice;
            return bad->second.why;
        }
        if (unread.count(id) != 0) {
            return std::string();
        }
        *how = "is not of this backup";
        *advice = "put this backup's archive file back in its place";
        auto mark = marks.find(id);
        if (mark == marks.end()) {
            return std::string("it bears no mark of it");
        }
        if (mark->second.backupId != backup || mark->second.number != id ||
            (recorded != nullptr && mark->second.archiveId != recorded->archiveId)) {
            return "it holds " + describeMark(mark->second);
        }
        return std::string();
    };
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
            std::string how;
            std::string advice;
            const std::string why = has(archives, id) ? foreignness(id, backup, nullptr, &how, &advice) : "";
            if (why.empty()) {
                check.usable.push_back(id);  // its index names what the pack wrote; the file's loss tells
                continue;
            }
            check.faults.push_back(archiveFilePath(mediaDir, id) + " " + how + " (" + why + "): it is not restored");
            check.lost.push_back({id, archiveFilePath(mediaDir, id), how, "no record names its index", false, advice});
        }
        return check;
    }
    const uint64_t count = record.archives.size();
    for (const RecordedArchive& archive : record.archives) {
        check.recorded[archive.number] = archive;
        const uint64_t id = archive.number;
        const std::string file = archiveFilePath(mediaDir, id);
        const std::string indexFile = indexFilePath(mediaDir, id);
        const std::string of = " (archive " + std::to_string(id) + " of the backup's " + std::to_string(count) + ")";
        const bool afile = has(archives, id);
        const bool index = has(indexes, id);
        struct stat st;
        const bool indexSized = index && stat(indexFile.c_str(), &st) == 0;
        const bool indexAsRecorded = indexSized && static_cast<uint64_t>(st.st_size) == archive.indexBytes;
        // The recorded index opened as it will be read: one the user may not read names nothing to the job.
        int indexError = 0;
        if (indexAsRecorded) {
            wzfiles::UniqueFd opened(open(indexFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            indexError = opened.valid() ? 0 : errno;
        }
        if (!afile && !index) {
            check.faults.push_back(file + " and its index are missing" + of + ": its items are not restored");
            check.lost.push_back({id, file, "and its index are missing", "only that index names its items", false,
                                  "put the archive file and its index back"});
            continue;
        }
        std::string how;
        std::string advice;
        const std::string why = afile ? foreignness(id, record.backupId, &archive, &how, &advice) : "";
        if (!why.empty()) {
            // Never read, whatever asks: the items its recorded index names are each a failed item of the job.
            check.faults.push_back(file + " " + how + of + " (" + why + "): its items are not restored");
            check.lost.push_back({id, file, how,
                                  indexError != 0
                                      ? "its index cannot be read (" + std::string(strerror(indexError)) + ")"
                                  : indexAsRecorded ? ""
                                  : index           ? "its index is not the one this backup recorded"
                                                    : "its index is missing too",
                                  false, advice});
            continue;
        }
        if (indexSized && !indexAsRecorded) {
            check.faults.push_back(indexFault(check, mediaDir, id, static_cast<uint64_t>(st.st_size), 0));
            check.lost.push_back({id, file, "has an index that is not the one this backup recorded",
                                  "only the recorded one names its items", false, indexAdvice(mediaDir, id)});
            continue;
        }
        if (!index) {
            check.faults.push_back(indexFile + " is missing" + of + ": the items of its archive file are not restored");
            check.lost.push_back({id, file, "has lost its index", "only that index names its items", false,
                                  "put its index " + indexFile + " back"});
            continue;
        }
        if (indexError != 0) {
            const std::string cause = strerror(indexError);
            check.faults.push_back(indexFile + " cannot be read" + of + " (" + cause +
                                   "): the items of its archive file are not restored");
            check.lost.push_back({id, file, "has an index that cannot be read (" + cause + ")",
                                  "only that index names its items", false,
                                  indexError == EACCES || indexError == EPERM
                                      ? "give the user who restores permission to read " + indexFile
                                      : "put its index " + indexFile + " back"});
            continue;
        }
        // Its index still names its items: they are asked for, and fail, so that the account names them.
        auto nothing = unread.find(id);
        if (!afile) {
            check.faults.push_back(file + " is missing" + of + ": its items are not restored");
            check.lost.push_back({id, file, "is missing", "", true, "put the archive file back"});
        } else if (nothing != unread.end()) {
            check.faults.push_back(file + " cannot be read" + of + " (" + nothing->second.why +
                                   "): its items are not restored");
            check.lost.push_back(
                {id, file, "cannot be read (" + nothing->second.why + ")", "", true, nothing->second.advice});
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
    char crcs[64];
    snprintf(crcs, sizeof crcs, "its CRC-32 is %08x, where %08x was written", crc, recorded->second.indexCrc);
    return indexFilePath(mediaDir, number) + " is not the index this backup recorded for archive " +
           std::to_string(number) + " (" +
           (recorded->second.indexBytes == bytes ? std::string(crcs)
                                                 : std::to_string(bytes) + " bytes, where " +
                                                       std::to_string(recorded->second.indexBytes) + " were written") +
           "): it was changed or replaced, so the items of its archive file are not restored";
}

void noteIndexFault(MediaCheck* check, const std::string& mediaDir, uint64_t number, const std::string& fault) {
    check->faults.push_back(fault);
    check->state = MediaCheck::State::kNotWhole;
    const LostArchive lost{number,
                           archiveFilePath(mediaDir, number),
                           "has an index that is not the one this backup recorded",
                           "only the recorded one names its items",
                           false,
                           indexAdvice(mediaDir, number)};
    // An archive file missing beside it was lost already: its index now names nothing the job can trust.
    for (LostArchive& known : check->lost) {
        if (known.number == number) {
            known = lost;
            return;
        }
    }
    check->lost.push_back(lost);
}

std::string foreignArchiveFault(const std::string& mediaDir, uint64_t number, int fd) {
    ArchiveMark mark;
    const Marked state = markedAs(fd, &mark);
    if (state == Marked::kNoMark) {
        return "";  // it cannot be read: the reader tells its loss
    }
    const bool marked = state == Marked::kYes;
    const std::string unmarked = state == Marked::kBadMark ? "its mark, which names its backup, cannot be read"
                                 : state == Marked::kShort ? "it ends before its mark, which names its backup"
                                                           : "it bears no mark of it";
    std::string text;
    MediaRecord record;
    const bool read = readRecordText(mediaDir, &text);
    if (!read && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
        // A record that cannot be read for want of a descriptor or memory tells nothing against the archive.
        return fileName(mediaDir, kMediaRecordName) + " cannot be read: " + strerror(errno);
    }
    if (read && parseMediaRecord(text, &record)) {
        if (number == 0 || number > record.archives.size()) {
            return archiveFilePath(mediaDir, number) + " is not of the backup " + fileName(mediaDir, kMediaRecordName) +
                   " records";
        }
        const RecordedArchive& archive = record.archives[number - 1];
        if (!marked || mark.backupId != record.backupId || mark.number != number ||
            mark.archiveId != archive.archiveId) {
            return archiveFilePath(mediaDir, number) +
                   (marked ? " is not of the backup " : " cannot be told to be of the backup ") +
                   fileName(mediaDir, kMediaRecordName) + " records (" +
                   (marked ? "it holds " + describeMark(mark) : unmarked) + ")";
        }
        return "";
    }
    // Without a record that reads (a pack cut short), the backup is the one the first marked archive file names; a
    // media written before records were has no marks to tell by.
    const MediaCheck check = checkMediaDirectory(mediaDir);
    if (check.state == MediaCheck::State::kUnchecked) {
        return "";
    }
    if (!marked) {
        return archiveFilePath(mediaDir, number) + " cannot be told to be of the backup its media holds (" + unmarked +
               ")";
    }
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
