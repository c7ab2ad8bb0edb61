// A backup restores whole or says it cannot: a media that lacks an archive, holds an archive file or an index of
// another backup (or one whose mark, which names its backup, cannot be read), or comes from a pack that did not finish
// is told before anything is restored, never restores an item of another backup, and never ends with exit status 0;
// what of it is whole is restored all the same, and the summary counts what each archive it could not read cost. A
// media written before backups were recorded restores as it did, with one warning; there the job's account by name
// tells an archive file of another backup: the items asked for that it lacks fail, and those restored unasked are
// named. A directory that holds no archive file is no such media: the job's own error says so, unwarned.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveIndex.h"
#include "platform/archive/ArchiveWriter.h"
#include "platform/archive/MediaRecord.h"
#include "protocol/PipelineBuffer.h"
#include "tests/e2e/AdversarialSupport.h"
#include "tests/e2e/EndToEnd.h"

namespace e2e {
namespace {

constexpr int kFiles = 30;

std::string fileName(int i) {
    return std::string("d/f") + (i < 10 ? "0" : "") + std::to_string(i);
}

TreeLayout smallTree() {
    TreeLayout plan = {dir("d")};
    for (int i = 0; i < kFiles; ++i) {
        plan.push_back(file(fileName(i), 1024 + static_cast<uint64_t>(i * 101 % 3072)));
    }
    return plan;
}

void copyTree(const std::string& from, const std::string& to) {
    fcltest::ProgramRun run = fcltest::runProgram({"cp", "-a", from, to});
    ASSERT_EQ(run.status, 0) << run.describe();
}

// Makes `media` as an fcl-pack before backups were recorded wrote it: no record, no marks, every offset as it was.
void asWrittenBeforeRecords(const std::string& media) {
    ASSERT_EQ(unlink((media + "/" + fclarchive::kMediaRecordName).c_str()), 0);
    for (uint64_t id : fclarchive::listArchiveFiles(media)) {
        const std::string bytes = fcltest::readFile(fclarchive::archiveFilePath(media, id));
        const std::vector<fclarchive::IndexEntry> items = indexOf(media, id);
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
        const fclarchive::BufferHeader mark = fclarchive::decodeHeader(at);
        ASSERT_EQ(mark.type, PL_AFILE_OPENED);
        const uint64_t shift = fclarchive::kHeaderSize + mark.payloadLength;
        fclarchive::ArchiveWriter writer;
        ASSERT_FALSE(writer.create(media, id).IsError());
        for (uint64_t offset = shift; offset < bytes.size();) {
            const fclarchive::BufferHeader header = fclarchive::decodeHeader(at + offset);
            ASSERT_FALSE(writer
                             .writeBuffer(header.type, at + offset + fclarchive::kHeaderSize, header.payloadLength,
                                          header.compressedLength)
                             .IsError());
            offset += fclarchive::kHeaderSize + header.payloadLength;
        }
        for (const fclarchive::IndexEntry& item : items) {
            ASSERT_FALSE(
                writer.addIndexEntry(item.offset - shift, item.kind.c_str(), item.path, item.dataBytes).IsError());
        }
        ASSERT_FALSE(writer.finish().IsError());
    }
}

class WholeBackup : public EndToEnd {
protected:
    // The source packed into three archives twice: `older()` first, then, each file rewritten with as many other
    // bytes, `media()`; and a tree of other names into `other()`.
    void packAll() {
        build(smallTree());
        ASSERT_NO_FATAL_FAILURE(packInto(source(), older()));
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes = fcltest::readFile(source(fileName(i)));
            for (char& c : bytes) {
                c = static_cast<char>(c ^ 0x55);
            }
            fcltest::writeFile(source(fileName(i)), bytes);
        }
        ASSERT_NO_FATAL_FAILURE(pack({"--archives", "3"}));
        std::string why;
        TreeLayout others = {dir("o")};
        for (int i = 0; i < kFiles; ++i) {
            others.push_back(file("o/g" + std::to_string(i), 2000));
        }
        ASSERT_EQ(mkdir(otherSource().c_str(), 0755), 0);
        ASSERT_TRUE(buildTree(otherSource(), others, &why)) << why;
        ASSERT_NO_FATAL_FAILURE(packInto(otherSource(), other()));
        for (uint64_t id = 1; id <= 3; ++id) {
            for (const fclarchive::IndexEntry& item : indexOf(media(), id)) {
                if (item.kind == fclarchive::kKindFile) {
                    archiveOf_[item.path] = id;
                }
            }
        }
        ASSERT_EQ(archiveOf_.size(), size_t(kFiles));
    }
    void packInto(const std::string& tree, const std::string& media) {
        fcltest::ProgramRun run = fcltest::runTool("fcl-pack", {"--archives", "3", tree, media});
        ASSERT_EQ(run.status, 0) << run.describe();
    }
    std::string older() const { return beside("older"); }
    std::string other() const { return beside("other"); }
    std::string otherSource() const { return beside("other-src"); }

    std::map<std::string, uint64_t> archiveOf_;  // each file's archive in media()
};

// What a row's job asks for.
enum class Ask {
    kAll,
    kFirstFile,       // --path of the first file of archive 1
    kFileOfArchive2,  // --path of the first file of archive 2
    kNotInTheBackup,  // --path of a name the backup does not hold
};

// The summary's count of what an archive the job could not read cost.
enum class Lost {
    kNone,     // no such line
    kCounted,  // the items of that archive the job asked for
    kUnknown,  // said to be unknown: nothing names them
};

struct MediaRow {
    const char* name;
    bool beforeRecords;  // the media as written before backups were recorded
    // Changes the copy `media` of the backup; `older` and `other` are the media of the older backup and the other
    // tree; `first` and `second` two files of archive 1, in index order.
    std::function<void(const std::string& media, const std::string& older, const std::string& other)> alter;
    int status;
    std::set<uint64_t> restored;  // the archives whose files come back whole; none of the others' is made
    // On standard error; in a job refused (status 2), on its first line: the reason comes before any other word.
    const char* said;
    Ask ask = Ask::kAll;
    bool notAsked = false;    // items of another backup are restored, and named as not asked for
    Lost lost = Lost::kNone;  // the summary's "not restored:" line, of archive 2
};

// One byte of the mark at the start of the archive file `id` changed, as a damaged medium changes it.
void damageMark(const std::string& media, uint64_t id) {
    std::string bytes = fcltest::readFile(fclarchive::archiveFilePath(media, id));
    ASSERT_GT(bytes.size(), fclarchive::kHeaderSize + fclarchive::kArchiveMarkSize);
    bytes[fclarchive::kHeaderSize + 12] ^= 0x01;
    fcltest::writeFile(fclarchive::archiveFilePath(media, id), bytes);
}

void unlinkRecord(const std::string& media) {
    ASSERT_EQ(unlink((media + "/" + fclarchive::kMediaRecordName).c_str()), 0);
}

void drop(const std::string& media, uint64_t id, bool index) {
    ASSERT_EQ(unlink(fclarchive::archiveFilePath(media, id).c_str()), 0);
    if (index) {
        ASSERT_EQ(unlink(fclarchive::indexFilePath(media, id).c_str()), 0);
    }
}

void takePair(const std::string& from, uint64_t id, const std::string& media, uint64_t as, bool index) {
    fcltest::writeFile(fclarchive::archiveFilePath(media, as),
                       fcltest::readFile(fclarchive::archiveFilePath(from, id)));
    if (index) {
        fcltest::writeFile(fclarchive::indexFilePath(media, as),
                           fcltest::readFile(fclarchive::indexFilePath(from, id)));
    }
}

// The older backup's second archive file, one byte of its mark changed, as a damaged medium changes it.
void olderSecondArchiveFileItsMarkDamaged(const std::string& media, const std::string& older, const std::string&) {
    takePair(older, 2, media, 2, false);
    damageMark(media, 2);
}

// The line of the first file of archive 1 takes the offset of the second.
void pointFirstAtSecond(const std::string& media) {
    std::vector<fclarchive::IndexEntry> items = indexOf(media, 1);
    std::vector<fclarchive::IndexEntry*> files;
    for (fclarchive::IndexEntry& item : items) {
        if (item.kind == fclarchive::kKindFile) {
            files.push_back(&item);
        }
    }
    ASSERT_GE(files.size(), 2u);
    files[0]->offset = files[1]->offset;
    std::string text;
    for (const fclarchive::IndexEntry& item : items) {
        text += fclarchive::formatIndexLine(item.offset, item.kind.c_str(), item.path, item.dataBytes);
    }
    fcltest::writeFile(fclarchive::indexFilePath(media, 1), text);
}

const MediaRow kRows[] = {
    {"Intact", false, [](const std::string&, const std::string&, const std::string&) {}, 0, {1, 2, 3}, ""},
    {"SecondPairRemoved",
     false,
     [](const std::string& media, const std::string&, const std::string&) { drop(media, 2, true); },
     1,
     {1, 3},
     "/2.afile and its index are missing (archive 2 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kUnknown},
    {"LastPairRemoved",
     false,
     [](const std::string& media, const std::string&, const std::string&) { drop(media, 3, true); },
     1,
     {1, 2},
     "/3.afile and its index are missing (archive 3 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kUnknown},
    {"SecondArchiveFileRemoved",
     false,
     [](const std::string& media, const std::string&, const std::string&) { drop(media, 2, false); },
     1,
     {1, 3},
     "/2.afile is missing (archive 2 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kCounted},
    {"SecondIndexEmptied",
     false,
     [](const std::string& media, const std::string&, const std::string&) {
         fcltest::writeFile(fclarchive::indexFilePath(media, 2), "");
     },
     1,
     {1, 3},
     "/2.index is not the index this backup recorded for archive 2",
     Ask::kAll,
     false,
     Lost::kUnknown},
    {"PackCutBeforeItsRecord",
     false,
     [](const std::string& media, const std::string&, const std::string&) { unlinkRecord(media); },
     1,
     {1, 2, 3},
     "comes from a pack that did not finish"},
    {"RecordIsAFifo",
     false,
     [](const std::string& media, const std::string&, const std::string&) {
         const std::string record = media + "/" + fclarchive::kMediaRecordName;
         ASSERT_EQ(unlink(record.c_str()), 0);
         ASSERT_EQ(mkfifo(record.c_str(), 0644), 0);
     },
     1,
     {1, 2, 3},
     "/backup.record is not a whole record of the backup (it is not a regular file of a record's size)"},
    {"SecondArchiveFileOfTheOlderBackup",
     false,
     [](const std::string& media, const std::string& older, const std::string&) {
         takePair(older, 2, media, 2, false);
     },
     1,
     {1, 3},
     "/2.afile is not of this backup (archive 2 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kCounted},
    {"SecondPairOfTheOlderBackup",
     false,
     [](const std::string& media, const std::string& older, const std::string&) { takePair(older, 2, media, 2, true); },
     1,
     {1, 3},
     "/2.afile is not of this backup (archive 2 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kCounted},
    {"SecondArchiveFileOfAnotherTree",
     false,
     [](const std::string& media, const std::string&, const std::string& other) {
         takePair(other, 2, media, 2, false);
     },
     1,
     {1, 3},
     "/2.afile is not of this backup (archive 2 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kCounted},
    // A mark that cannot be read tells no backup: the file may be another's, so it is never read.
    {"SecondMarkDamaged",
     false,
     [](const std::string& media, const std::string&, const std::string&) { damageMark(media, 2); },
     1,
     {1, 3},
     "/2.afile cannot be told to be of this backup (archive 2 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kCounted},
    {"SecondArchiveFileOfTheOlderBackupItsMarkDamaged",
     false,
     olderSecondArchiveFileItsMarkDamaged,
     1,
     {1, 3},
     "/2.afile cannot be told to be of this backup (archive 2 of the backup's 3)",
     Ask::kAll,
     false,
     Lost::kCounted},
    {"SecondArchiveFileOfTheOlderBackupItsMarkDamagedAskedByPath",
     false,
     olderSecondArchiveFileItsMarkDamaged,
     1,
     {},
     "/2.afile cannot be told to be of this backup (archive 2 of the backup's 3)",
     Ask::kFileOfArchive2,
     false,
     Lost::kCounted},
    {"PackCutAndTheOlderSecondArchiveFileItsMarkDamaged",
     false,
     [](const std::string& media, const std::string& older, const std::string& other) {
         unlinkRecord(media);
         olderSecondArchiveFileItsMarkDamaged(media, older, other);
     },
     1,
     {1, 3},
     "/2.afile cannot be told to be of this backup (its mark, which names its backup, cannot be read",
     Ask::kAll,
     false,
     Lost::kUnknown},
    {"FourthPairOfAnotherBackup",
     false,
     [](const std::string& media, const std::string&, const std::string& other) { takePair(other, 1, media, 4, true); },
     1,
     {1, 2, 3},
     "/4.afile is not of this backup, which has 3 archive(s)"},
    {"WrittenBeforeRecords",
     true,
     [](const std::string&, const std::string&, const std::string&) {},
     0,
     {1, 2, 3},
     "has no backup.record (written by an fcl-pack before backups were recorded): whether it holds the whole backup "
     "cannot be checked"},
    {"SecondArchiveFileOfAnotherTreeBeforeRecords",
     true,
     [](const std::string& media, const std::string&, const std::string& other) {
         const std::string copy = media + "-other";
         copyTree(other, copy);
         asWrittenBeforeRecords(copy);
         takePair(copy, 2, media, 2, false);
     },
     1,
     {1, 3},
     "got no result (the results file names no line for them)",
     Ask::kAll,
     true},
    {"IndexAFifoBeforeRecords",
     true,
     [](const std::string& media, const std::string&, const std::string&) {
         const std::string index = fclarchive::indexFilePath(media, 2);
         ASSERT_EQ(unlink(index.c_str()), 0);
         ASSERT_EQ(::mkfifo(index.c_str(), 0644), 0);
     },
     2,
     {},
     "/2.index: it is a FIFO, socket or device, not a file"},
    {"IndexLinePointsAtAnotherItem",
     true,
     [](const std::string& media, const std::string&, const std::string&) { pointFirstAtSecond(media); },
     1,
     {},
     "The item could not be read from the backup.",
     Ask::kFirstFile},
    {"PathNotInTheBackupBeforeRecords",
     true,
     [](const std::string&, const std::string&, const std::string&) {},
     2,
     {},
     "/nowhere/at/all: not found in the backup",
     Ask::kNotInTheBackup},
    // No media of a backup at all (the operands swapped, a name mistyped): the job's own reason, and no warning.
    {"NoMedia",
     false,
     [](const std::string& media, const std::string&, const std::string&) { fcltest::removeTree(media); },
     2,
     {},
     "/media-NoMedia does not exist"},
    {"EmptyMedia",
     false,
     [](const std::string& media, const std::string&, const std::string&) {
         fcltest::removeTree(media);
         ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
     },
     2,
     {},
     "/media-EmptyMedia cannot be restored: no archive files in "},
    {"TheUsersOwnFilesForMedia",
     false,
     [](const std::string& media, const std::string&, const std::string&) {
         fcltest::removeTree(media);
         ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
         fcltest::writeFile(media + "/notes.txt", "mine");
         ASSERT_EQ(mkdir((media + "/photos").c_str(), 0755), 0);
     },
     2,
     {},
     "/media-TheUsersOwnFilesForMedia cannot be restored: no archive files in "},
};

TEST_F(WholeBackup, EachMediaRestoresWhatIsWholeAndSaysWhatIsNot) {
    ASSERT_NO_FATAL_FAILURE(packAll());
    std::vector<std::string> firstTwo;
    for (const fclarchive::IndexEntry& item : indexOf(media(), 1)) {
        if (item.kind == fclarchive::kKindFile && firstTwo.size() < 2) {
            firstTwo.push_back(item.path);
        }
    }
    ASSERT_EQ(firstTwo.size(), 2u);
    std::string ofArchive2;
    const std::vector<fclarchive::IndexEntry> archive2 = indexOf(media(), 2);
    for (const fclarchive::IndexEntry& item : archive2) {
        if (item.kind == fclarchive::kKindFile && ofArchive2.empty()) {
            ofArchive2 = item.path;
        }
    }
    ASSERT_FALSE(ofArchive2.empty());
    for (const MediaRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string media = beside(std::string("media-") + row.name);
        const std::string dest = beside(std::string("dest-") + row.name);
        const std::string results = beside(std::string("results-") + row.name);
        ASSERT_NO_FATAL_FAILURE(copyTree(this->media(), media));
        if (row.beforeRecords) {
            ASSERT_NO_FATAL_FAILURE(asWrittenBeforeRecords(media));
        }
        ASSERT_NO_FATAL_FAILURE(row.alter(media, older(), other()));
        std::vector<std::string> arguments{"--results", results};
        const std::string asked = row.ask == Ask::kFirstFile        ? firstTwo[0]
                                  : row.ask == Ask::kFileOfArchive2 ? ofArchive2
                                  : row.ask == Ask::kNotInTheBackup ? "/nowhere/at/all"
                                                                    : "";
        if (!asked.empty()) {
            arguments.insert(arguments.end(), {"--path", asked});
        }
        arguments.insert(arguments.end(), {media, dest});
        // Bounded: no media holds the host, a FIFO at one of its names included.
        const fcltest::ProgramRun run = fcltest::runTool("fcl-restore", arguments, 60);
        ASSERT_FALSE(run.timedOut) << run.describe();
        EXPECT_EQ(run.status, row.status) << run.describe();
        if (row.status != 0) {
            EXPECT_EQ(run.out.find("Restore succeeded"), std::string::npos) << run.out;
        }
        if (*row.said != '\0') {
            EXPECT_NE(run.err.find(row.said), std::string::npos) << run.describe();
            // Said once, before the job: nothing of it is repeated.
            EXPECT_EQ(run.err.find(row.said), run.err.rfind(row.said)) << run.err;
        }
        if (row.status == 2) {
            EXPECT_LT(run.err.find(row.said), run.err.find('\n')) << run.err;
        }
        // Only a media of archive files without a record is one that cannot be checked, and only a job that reads
        // it says so.
        EXPECT_EQ(run.err.find("has no backup.record") != std::string::npos, row.beforeRecords && row.status != 2)
            << run.err;
        for (const auto& [path, archive] : archiveOf_) {
            if (row.restored.count(archive) != 0) {
                EXPECT_EQ(fcltest::readFile(dest + path), fcltest::readFile(path)) << path;
            } else {
                // Never another backup's bytes, nor another item's: nothing is made at the name.
                EXPECT_NE(access((dest + path).c_str(), F_OK), 0) << path << " made";
            }
        }
        EXPECT_NE(access((dest + otherSource()).c_str(), F_OK), 0) << "the other tree's items were restored";
        EXPECT_EQ(run.out.find("not asked for:") != std::string::npos, row.notAsked) << run.out;
        EXPECT_EQ(run.err.find("restored, though the job did not ask for it: ") != std::string::npos, row.notAsked)
            << run.err;
        if (row.ask == Ask::kFirstFile) {
            // The item found at the offset is named beside the one the index gives, and neither is restored.
            const std::string log = fcltest::readFile(fcltest::summaryField(run.out, "log:"));
            EXPECT_NE(log.find(firstTwo[1] + ", not " + firstTwo[0] + " as the index names it"), std::string::npos)
                << log;
            EXPECT_NE(run.err.find(firstTwo[0]), std::string::npos) << run.err;
        }
        // What the archive the job could not read cost, and what to do: counted by its index where that is this
        // backup's, else said to be unknown, never a false count.
        const std::string lost = fcltest::summaryField(run.out, "not restored:");
        EXPECT_EQ(lost.empty(), row.lost == Lost::kNone) << run.out;
        if (row.lost != Lost::kNone) {
            EXPECT_NE(lost.find(" and run the same command again)"), std::string::npos) << lost;
            EXPECT_NE(run.err.find("items not restored: " + lost), std::string::npos) << run.err;
            // What to do names what is at fault: never to put back an archive file that is there.
            if (access(fclarchive::archiveFilePath(media, 2).c_str(), F_OK) == 0 &&
                access(fclarchive::archiveFilePath(media, 3).c_str(), F_OK) == 0) {
                EXPECT_EQ(lost.find("put the archive file back"), std::string::npos) << lost;
                EXPECT_EQ(lost.find("put the archive file and its index back"), std::string::npos) << lost;
            }
        }
        if (row.lost == Lost::kUnknown) {
            EXPECT_EQ(lost.rfind("how many is not known (", 0), 0u) << lost;
        } else if (row.lost == Lost::kCounted) {
            size_t items = 0;
            for (const fclarchive::IndexEntry& item : archive2) {
                items += asked.empty() || item.path == asked || item.path.rfind(asked + "/", 0) == 0 ? 1 : 0;
            }
            const std::string count = std::to_string(items);
            EXPECT_TRUE(lost.rfind(count + " (", 0) == 0 || lost.rfind(count + " of the failed (", 0) == 0)
                << lost << " where " << count << " were asked for";
            EXPECT_NE(lost.find("/2.afile "), std::string::npos) << lost;
        }
    }
}

// What the user reads where a job cannot take the media or its mapping whole: each line of standard error as the user
// sees it, the summary's counts and the exit status. A mapping line that holds no item is refused as a --path that
// selects none is; what to do names the index or the permission at fault, and never asks to put back an archive file
// that is there; an archive file that cannot be told to be of this backup (a damaged mark, one cut inside its mark, an
// empty one) is kept out, the other archives restored, and each of its items named failed; an archive file the job
// cannot open is named with its cause, and where none can be read the job fails.
struct ReadCase {
    const char* name;
    // Changes the copy `media` of the backup in three archives.
    std::function<void(const std::string& media)> alter;
    bool beforeRecords = false;         // the media as written before backups were recorded
    bool asUser = false;                // restored by an ordinary user (a permission the user lacks)
    std::vector<std::string> mapLines;  // the lines of a mapping file; none: no --map
    int status = 1;
    // Whole lines of standard error; one ending in '*' is a line that begins so. Placeholders: {media}, {src},
    // {dest}, {map}, {n2} (the items of archive 2), {results} (the results file).
    std::vector<std::string> lines;
    std::vector<std::string> absent = {};  // said nowhere, on standard error or output
    std::string lost = "";                 // the summary's "not restored:" ("": none)
    bool secondNamed = false;              // the job ended; each item of archive 2 has a failed line of its own
};

// Each byte of the first path of `index` that reads 'f' now reads 'g': an index of the same length, changed.
void changeIndex(const std::string& index) {
    std::string text = fcltest::readFile(index);
    const size_t line = text.find('\n');
    ASSERT_NE(line, std::string::npos);
    const size_t f = text.rfind('f', line);
    ASSERT_NE(f, std::string::npos);
    text[f] = 'g';
    fcltest::writeFile(index, text);
}

void cutArchive(const std::string& media, uint64_t id, off_t length) {
    ASSERT_EQ(truncate(fclarchive::archiveFilePath(media, id).c_str(), length), 0);
}

void makeUnreadable(const std::string& path) {
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
}

const std::string kLostIndex =
    "{media}/2.afile has an index that is not the one this backup recorded, and only the "
    "recorded one names its items: put back the index fcl-pack wrote for it "
    "({media}/2.index) and run the same command again";

const ReadCase kReadCases[] = {
    {"MapLineThatHoldsNoItem",
     [](const std::string&) {},
     false,
     false,
     {"\"{src}/d\",\"{dest}/mapped\"", "\"{src}/nope\",\"{dest}/typo\""},
     2,
     {"fcl-restore: the mapping file {map}, line 2: its source {src}/nope is not found in the backup"}},
    {"MapExclusionThatHoldsNoItem",
     [](const std::string&) {},
     false,
     false,
     {"\"{src}/d\",\"{dest}/mapped\"", "", "\"{src}/d/f99\",\"\""},
     2,
     {"fcl-restore: the mapping file {map}, line 3: its source {src}/d/f99 is not found in the backup"}},
    {"IndexChanged",
     [](const std::string& media) { changeIndex(fclarchive::indexFilePath(media, 2)); },
     false,
     false,
     {},
     1,
     {"fcl-restore: {media}/2.index is not the index this backup recorded for archive 2 (its CRC-32 is *",
      "fcl-restore: items not restored: how many is not known (" + kLostIndex + ")"},
     {"put the archive", "got no result"},
     "how many is not known (" + kLostIndex + ")"},
    {"IndexEmptied",
     [](const std::string& media) { fcltest::writeFile(fclarchive::indexFilePath(media, 2), ""); },
     false,
     false,
     {},
     1,
     {"fcl-restore: {media}/2.index is not the index this backup recorded for archive 2 (0 bytes, where *",
      "fcl-restore: items not restored: how many is not known (" + kLostIndex + ")"},
     {"put the archive"},
     "how many is not known (" + kLostIndex + ")"},
    {"IndexMissing",
     [](const std::string& media) { ASSERT_EQ(unlink(fclarchive::indexFilePath(media, 2).c_str()), 0); },
     false,
     false,
     {},
     1,
     {"fcl-restore: {media}/2.index is missing (archive 2 of the backup's 3): the items of its archive file are not "
      "restored",
      "fcl-restore: items not restored: how many is not known ({media}/2.afile has lost its index, and only that index "
      "names its items: put its index {media}/2.index back and run the same command again)"},
     {"put the archive"},
     "how many is not known ({media}/2.afile has lost its index, and only that index names its items: put its index "
     "{media}/2.index back and run the same command again)"},
    {"IndexUnreadable",
     [](const std::string& media) { makeUnreadable(fclarchive::indexFilePath(media, 2)); },
     false,
     true,
     {},
     1,
     {"fcl-restore: {media}/2.index cannot be read (archive 2 of the backup's 3) (Permission denied): the items of "
      "its archive file are not restored",
      "fcl-restore: items not restored: how many is not known ({media}/2.afile has an index that cannot be read "
      "(Permission denied), and only that index names its items: give the user who restores permission to read "
      "{media}/2.index and run the same command again)"},
     {"put the archive"},
     "how many is not known ({media}/2.afile has an index that cannot be read (Permission denied), and only that index "
     "names its items: give the user who restores permission to read {media}/2.index and run the same command "
     "again)"},
    // One line for the archive, one for the items: no count of the engine's to puzzle over.
    {"ArchiveFileMissing",
     [](const std::string& media) { drop(media, 2, false); },
     false,
     false,
     {},
     1,
     {"fcl-restore: {media}/2.afile is missing (archive 2 of the backup's 3): its items are not restored",
      "fcl-restore: items not restored: {n2} of the failed ({media}/2.afile is missing: put the archive file back and "
      "run the same command again)",
      "fcl-restore: {n2} item(s) not restored; {results} lists them"},
     {"the engine counted", "got no result"},
     "{n2} of the failed ({media}/2.afile is missing: put the archive file back and run the same command again)",
     true},
    {"ArchiveFileUnreadable",
     [](const std::string& media) { makeUnreadable(fclarchive::archiveFilePath(media, 2)); },
     false,
     true,
     {},
     1,
     {"fcl-restore: {media}/2.afile cannot be read (archive 2 of the backup's 3) (Permission denied): its items are "
      "not restored",
      "fcl-restore: items not restored: {n2} of the failed ({media}/2.afile cannot be read (Permission denied): give "
      "the user who restores permission to read it and run the same command again)",
      "fcl-restore: {n2} item(s) not restored; {results} lists them"},
     {"the engine counted", "put the archive"},
     "{n2} of the failed ({media}/2.afile cannot be read (Permission denied): give the user who restores permission "
     "to read it and run the same command again)",
     true},
    {"NoArchiveFileThere",
     [](const std::string& media) {
         for (uint64_t id = 1; id <= 3; ++id) {
             drop(media, id, false);
         }
     },
     false,
     false,
     {},
     2,
     {"fcl-restore: the backup in {media} cannot be restored: no archive file in {media} can be read: "
      "{media}/1.afile is missing (and 2 more)",
      "fcl-restore: {media}/1.afile is missing (archive 1 of the backup's 3): its items are not restored",
      "fcl-restore: {media}/2.afile is missing (archive 2 of the backup's 3): its items are not restored",
      "fcl-restore: {media}/3.afile is missing (archive 3 of the backup's 3): its items are not restored"}},
    // Kept out as a damaged mark is: never read, so the job reaches the third archive.
    {"SecondCutInsideItsMark",
     [](const std::string& media) { cutArchive(media, 2, 100); },
     false,
     false,
     {},
     1,
     {"fcl-restore: {media}/2.afile ends before its mark (archive 2 of the backup's 3) (it holds 100 bytes, where the "
      "mark that names its backup takes 128): its items are not restored",
      "fcl-restore: items not restored: {n2} of the failed ({media}/2.afile ends before its mark: put a whole copy of "
      "the archive file back and run the same command again)",
      "fcl-restore: {n2} item(s) not restored; {results} lists them"},
     {"not reached", "Restore failed", "the engine counted"},
     "{n2} of the failed ({media}/2.afile ends before its mark: put a whole copy of the archive file back and run the "
     "same command again)",
     true},
    {"SecondEmptied",
     [](const std::string& media) { cutArchive(media, 2, 0); },
     false,
     false,
     {},
     1,
     {"fcl-restore: {media}/2.afile is empty (archive 2 of the backup's 3) (it holds not even the mark that names its "
      "backup): its items are not restored",
      "fcl-restore: items not restored: {n2} of the failed ({media}/2.afile is empty: put a whole copy of the archive "
      "file back and run the same command again)"},
     {"not reached", "Restore failed"},
     "{n2} of the failed ({media}/2.afile is empty: put a whole copy of the archive file back and run the same command "
     "again)",
     true},
    {"SecondMarkDamaged",
     [](const std::string& media) { damageMark(media, 2); },
     false,
     false,
     {},
     1,
     {"fcl-restore: {media}/2.afile cannot be told to be of this backup (archive 2 of the backup's 3) (its mark, which "
      "names its backup, cannot be read: it is damaged): its items are not restored",
      "fcl-restore: items not restored: {n2} of the failed ({media}/2.afile cannot be told to be of this backup: put "
      "an undamaged copy of the archive file back and run the same command again)",
      "fcl-restore: {n2} item(s) not restored; {results} lists them"},
     {},
     "{n2} of the failed ({media}/2.afile cannot be told to be of this backup: put an undamaged copy of the archive "
     "file back and run the same command again)",
     true},
    // Nothing checks a media written before backups were recorded before the job: the open's cause is said at its end.
    {"ArchiveFileUnreadableBeforeRecords",
     [](const std::string& media) { makeUnreadable(fclarchive::archiveFilePath(media, 2)); },
     true,
     true,
     {},
     1,
     {"fcl-restore: cannot open archive file {media}/2.afile: Permission denied: its items are not restored",
      "fcl-restore: {n2} item(s) not restored; {results} lists them"},
     {"the engine counted"},
     "",
     true},
    {"NoArchiveFileOpensBeforeRecords",
     [](const std::string& media) {
         for (uint64_t id = 1; id <= 3; ++id) {
             makeUnreadable(fclarchive::archiveFilePath(media, id));
         }
     },
     true,
     true,
     {},
     2,
     {"fcl-restore: cannot open archive file {media}/1.afile: Permission denied: its items are not restored",
      "fcl-restore: cannot open archive file {media}/2.afile: Permission denied: its items are not restored",
      "fcl-restore: cannot open archive file {media}/3.afile: Permission denied: its items are not restored",
      "fcl-restore: the job failed: no archive file of the backup could be opened: cannot open archive file "
      "{media}/1.afile: Permission denied (and 2 more)"}},
};

std::string filledIn(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// Whether `text` holds `line` as a whole line, or a line that begins with it less its trailing '*'.
bool holdsLine(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    const bool prefix = !line.empty() && line.back() == '*';
    const std::string begin = prefix ? line.substr(0, line.size() - 1) : line;
    for (std::string got; std::getline(lines, got);) {
        if (prefix ? got.rfind(begin, 0) == 0 : got == begin) {
            return true;
        }
    }
    return false;
}

TEST_F(WholeBackup, EachLineTheUserReadsNamesWhatIsAtFaultAndWhatToDo) {
    ASSERT_NO_FATAL_FAILURE(packAll());
    const std::vector<fclarchive::IndexEntry> second = indexOf(media(), 2);
    ASSERT_GE(second.size(), 3u);
    // Where a user who is not root restores: a directory of the user's beside the media.
    ASSERT_EQ(chmod(beside("").c_str(), 0755), 0);
    const std::string mine = beside("mine");
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(chown(mine.c_str(), userId(), userGroup()), 0);
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        if (c.asUser && !fcltest::isRoot()) {
            continue;  // only root can take a permission from the user that restores
        }
        const std::string media = beside(std::string("read-") + c.name);
        const std::string dest = c.asUser ? mine + "/dest-" + c.name : beside(std::string("dest-") + c.name);
        const std::string results = c.asUser ? mine + "/results-" + c.name : beside(std::string("results-") + c.name);
        const std::string map = beside(std::string("map-") + c.name);
        ASSERT_NO_FATAL_FAILURE(copyTree(this->media(), media));
        if (c.beforeRecords) {
            ASSERT_NO_FATAL_FAILURE(asWrittenBeforeRecords(media));
        }
        std::map<std::string, std::string> values = {{"{media}", media},
                                                     {"{src}", source()},
                                                     {"{dest}", dest},
                                                     {"{map}", map},
                                                     {"{n2}", std::to_string(second.size())}};
        ASSERT_NO_FATAL_FAILURE(c.alter(media));
        std::vector<std::string> arguments{"--results", results};
        if (!c.mapLines.empty()) {
            std::string text;
            for (const std::string& line : c.mapLines) {
                text += filledIn(line, values) + "\n";
            }
            fcltest::writeFile(map, text);
            arguments.insert(arguments.end(), {"--map", map});
        }
        arguments.insert(arguments.end(), {media, dest});
        std::vector<std::string> command = {fcltest::toolPath("fcl-restore")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const fcltest::ProgramRun run = fcltest::runProgram(
            commandAs(c.asUser ? Identity::User : Identity::Root, command), 60, {"XDG_STATE_HOME=" + mine + "/state"});
        ASSERT_FALSE(run.timedOut) << run.describe();
        EXPECT_EQ(run.status, c.status) << run.describe();
        const std::string resultsFile = findResults(results);
        values["{results}"] = resultsFile;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(holdsLine(run.err, filledIn(line, values))) << filledIn(line, values) << "\n" << run.describe();
        }
        for (const std::string& text : c.absent) {
            EXPECT_EQ((run.out + run.err).find(text), std::string::npos) << text << "\n" << run.describe();
        }
        EXPECT_EQ(fcltest::summaryField(run.out, "not restored:"), filledIn(c.lost, values)) << run.out;
        if (c.status == 2 && resultsFile.empty()) {
            // Refused before the job: nothing is made.
            EXPECT_NE(access(dest.c_str(), F_OK), 0) << "the destination was made";
            EXPECT_NE(access(results.c_str(), F_OK), 0) << "the results directory was made";
            continue;
        }
        // The summary counts as failed each failed line of the results file, and no item is both failed and not
        // reached.
        ASSERT_NE(resultsFile, "") << run.describe();
        std::set<std::string> failed;
        for (const ResultLine& line : readResults(resultsFile)) {
            if (line.failed()) {
                failed.insert(line.path());
            }
        }
        if (c.status == 1) {
            EXPECT_EQ(fcltest::summaryField(run.out, "items failed:"), std::to_string(failed.size())) << run.out;
            EXPECT_EQ(fcltest::summaryField(run.out, "not reached:"), "") << run.out;
        }
        for (const fclarchive::IndexEntry& item : second) {
            EXPECT_EQ(failed.count(dest + item.path) != 0, c.secondNamed) << item.path;
        }
        // What the other archives hold is restored whole.
        for (const auto& [path, archive] : archiveOf_) {
            if (c.status == 1 && archive != 2) {
                EXPECT_EQ(fcltest::readFile(dest + path), fcltest::readFile(path)) << path;
            } else if (archive == 2 || c.status == 2) {
                EXPECT_NE(access((dest + path).c_str(), F_OK), 0) << path << " made";
            }
        }
    }
}

// A damaged buffer ends a job; the advice that follows names only items that can still be restored: none of an archive
// file of another backup. Run as given, it restores them, and says what that archive file cost.
TEST_F(WholeBackup, TheAdviceAfterADamageNamesOnlyWhatCanStillBeRestored) {
    ASSERT_NO_FATAL_FAILURE(packAll());
    const std::string media = beside("media-damaged");
    ASSERT_NO_FATAL_FAILURE(copyTree(this->media(), media));
    takePair(older(), 3, media, 3, false);
    // The first item of archive 2 damaged in its header: every later item of that archive can still be restored.
    const std::vector<fclarchive::IndexEntry> second = indexOf(media, 2);
    ASSERT_GE(second.size(), 2u);
    {
        std::string bytes = fcltest::readFile(fclarchive::archiveFilePath(media, 2));
        bytes.at(second.front().offset + fclarchive::kHeaderSize + 2) ^= 0x01;
        fcltest::writeFile(fclarchive::archiveFilePath(media, 2), bytes);
    }
    std::set<std::string> after;
    for (const fclarchive::IndexEntry& item : second) {
        if (item.offset > second.front().offset) {
            after.insert(item.path);
        }
    }
    const fcltest::ProgramRun damaged =
        fcltest::runTool("fcl-restore", {"--results", beside("results-damaged"), media, beside("dest-damaged")}, 60);
    EXPECT_EQ(damaged.status, 2) << damaged.describe();
    const std::string advice = "fcl-restore: " + std::to_string(after.size()) +
                               " item(s) after the damage can still be restored: run the same command with";
    const size_t at = damaged.err.find(advice);
    ASSERT_NE(at, std::string::npos) << damaged.err;
    std::vector<std::string> words;
    std::istringstream line(damaged.err.substr(at + advice.size(), damaged.err.find('\n', at) - at - advice.size()));
    for (std::string option, path; line >> option >> path;) {
        ASSERT_EQ(option, "--path") << damaged.err;
        EXPECT_EQ(after.count(path), 1u) << path << " is no item after the damage";
        words.insert(words.end(), {option, path});
    }
    EXPECT_EQ(words.size(), 2 * after.size()) << damaged.err;

    const std::string dest = beside("dest-advised");
    words.insert(words.end(), {"--results", beside("results-advised"), media, dest});
    const fcltest::ProgramRun advised = fcltest::runTool("fcl-restore", words, 60);
    EXPECT_EQ(advised.status, 1) << advised.describe();
    EXPECT_EQ(fcltest::summaryField(advised.out, "items restored:"), std::to_string(after.size())) << advised.out;
    EXPECT_EQ(fcltest::summaryField(advised.out, "items failed:"), "0") << advised.out;
    EXPECT_NE(advised.out.find("Restore finished: the media does not hold the whole backup"), std::string::npos)
        << advised.out;
    for (const std::string& path : after) {
        EXPECT_EQ(fcltest::readFile(dest + path), fcltest::readFile(path)) << path;
    }
}

}  // namespace
}  // namespace e2e
