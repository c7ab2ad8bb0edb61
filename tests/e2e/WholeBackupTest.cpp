// A backup restores whole or says it cannot: a media that lacks an archive, holds an archive file or an index of
// another backup, or comes from a pack that did not finish is told before anything is restored, never restores an
// item of another backup, and never ends with exit status 0; what of it is whole is restored all the same. A media
// written before backups were recorded restores as it did, with one warning; there the job's account by name tells an
// archive file of another backup: the items asked for that it lacks fail, and those restored unasked are named.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveIndex.h"
#include "platform/archive/ArchiveWriter.h"
#include "platform/archive/MediaRecord.h"
#include "protocol/PipelineBuffer.h"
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

struct MediaRow {
    const char* name;
    bool beforeRecords;  // the media as written before backups were recorded
    // Changes the copy `media` of the backup; `older` and `other` are the media of the older backup and the other
    // tree; `first` and `second` two files of archive 1, in index order.
    std::function<void(const std::string& media, const std::string& older, const std::string& other)> alter;
    int status;
    std::set<uint64_t> restored;  // the archives whose files come back whole; none of the others' is made
    const char* said;             // on standard error
    bool askFirst = false;        // restored with --path of the first file of archive 1
    bool notAsked = false;        // items of another backup are restored, and named as not asked for
};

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
     "/2.afile and its index are missing (archive 2 of the backup's 3)"},
    {"LastPairRemoved",
     false,
     [](const std::string& media, const std::string&, const std::string&) { drop(media, 3, true); },
     1,
     {1, 2},
     "/3.afile and its index are missing (archive 3 of the backup's 3)"},
    {"SecondIndexEmptied",
     false,
     [](const std::string& media, const std::string&, const std::string&) {
         fcltest::writeFile(fclarchive::indexFilePath(media, 2), "");
     },
     1,
     {1, 3},
     "/2.index is not the index this backup recorded for archive 2"},
    {"PackCutBeforeItsRecord",
     false,
     [](const std::string& media, const std::string&, const std::string&) {
         ASSERT_EQ(unlink((media + "/" + fclarchive::kMediaRecordName).c_str()), 0);
     },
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
     "/2.afile is not of this backup (archive 2 of the backup's 3)"},
    {"SecondPairOfTheOlderBackup",
     false,
     [](const std::string& media, const std::string& older, const std::string&) { takePair(older, 2, media, 2, true); },
     1,
     {1, 3},
     "/2.afile is not of this backup (archive 2 of the backup's 3)"},
    {"SecondArchiveFileOfAnotherTree",
     false,
     [](const std::string& media, const std::string&, const std::string& other) {
         takePair(other, 2, media, 2, false);
     },
     1,
     {1, 3},
     "/2.afile is not of this backup (archive 2 of the backup's 3)"},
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
     false,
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
     true},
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
        if (row.askFirst) {
            arguments.insert(arguments.end(), {"--path", firstTwo[0]});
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
        if (row.askFirst) {
            // The item found at the offset is named beside the one the index gives, and neither is restored.
            const std::string log = fcltest::readFile(fcltest::summaryField(run.out, "log:"));
            EXPECT_NE(log.find(firstTwo[1] + ", not " + firstTwo[0] + " as the index names it"), std::string::npos)
                << log;
            EXPECT_NE(run.err.find(firstTwo[0]), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace e2e
