// The entries of an image-level job: where a name lands, the media it reads (guarded whether or not a factory of the
// job guards it), and that each step after a file's first piece acts on the entry that piece made and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clRestore/engine/messages/ImageEntries.h"
#include "clRestore/engine/messages/ImageRecords.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/files/MediaGuard.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/engine/BareJob.h"

namespace {

constexpr unsigned long long kExtent = 5;
const std::string kStaged = "0123456789abcdefghij";

// An image name: a path without its leading '/'.
std::string imageName(const std::string& path) {
    return path.substr(1);
}

std::vector<unsigned char> attributeRecord(uint64_t frn, uint32_t mode) {
    std::vector<unsigned char> record(140, 0);
    const uint32_t mtime = 1000000;
    std::memcpy(&record[0], &frn, sizeof frn);
    std::memcpy(&record[20], &mtime, sizeof mtime);
    std::memcpy(&record[24], &mtime, sizeof mtime);
    std::memcpy(&record[52], &mode, sizeof mode);
    return record;
}

std::string stateOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
           std::to_string(st.st_mtime) + " " + (S_ISREG(st.st_mode) ? fcltest::readFile(path) : "");
}

// A job that restores in place, its extent 5 staged by hand in its staging directory.
class ImageEntries : public ::testing::Test {
protected:
    ImageEntries() : bare(FSR_OPT_OVERWRITE | FSR_OPT_REPORT_PROGRESS) {
        jobResults = scratch / "jobresults";
        EXPECT_EQ(mkdir(jobResults.c_str(), 0700), 0);
        EXPECT_EQ(mkdir((jobResults + "/0").c_str(), 0700), 0);
        fcltest::writeFile(jobResults + "/0/Extent" + std::to_string(kExtent), kStaged);
        useResults(job());
    }
    ~ImageEntries() override { job().releaseImagePieces(); }

    // The job the steps below act on: the fixture's, or one a test makes for itself (the same staging directory).
    FclRestore& job() { return current != nullptr ? *current : bare.job; }
    void useResults(FclRestore& of) {
        of._jobResultsDir = new char[jobResults.size() + 1];
        std::memcpy(of._jobResultsDir, jobResults.c_str(), jobResults.size() + 1);
    }

    // Queues a piece of file `frn` of `size` bytes at `path`: `length` bytes of the extent from `from`, at `at` in
    // the file.
    int queue(const std::string& path, uint64_t frn, uint32_t mode, uint64_t from, uint64_t length, uint64_t at,
              uint64_t size) {
        records.push_back(attributeRecord(frn, mode));
        const std::string name = imageName(path);
        FSRImgAfileOffsets piece;
        piece.FRN = frn;
        piece.mode = mode;
        piece.StreamType = (mode & S_IFMT) == S_IFREG ? 1 : 0;
        piece.ExtentNumber = kExtent;
        piece.offsetinFileExtent = from;
        piece.dataSizeToRestore = length;
        piece.OffsetInFile = at;
        piece.StreamLength = size;
        piece.attrLength = static_cast<uint32_t>(records.back().size());
        piece.attributes = records.back().data();
        job()._imgAfileOffsets.push_back(image::copyPiece(piece, name.c_str()));
        return static_cast<int>(job()._imgAfileOffsets.size() - 1);
    }
    bool copyOut(int index) {
        const FSRImgAfileOffsets& piece = *job()._imgAfileOffsets[static_cast<size_t>(index)];
        return job().ProcessRestoredExtentFile(0, 0, kExtent, piece.FRN, index);
    }
    // The job's attribute entry for file `frn` at `path`: the handler's answer.
    bool applyAttributes(const std::string& path, uint64_t frn, uint32_t mode) {
        records.push_back(attributeRecord(frn, mode));
        std::string name = imageName(path);
        FSRImgWinStreams entry;
        entry.name = &name[0];
        entry.attributes = mode;
        entry.modTime = 1000000;
        entry.FRN = frn;
        entry.streamLength = static_cast<uint32_t>(records.back().size());
        entry.stream = records.back().data();
        FSRImgWinStreamsArray array;
        array.count = 1;
        array.entries = &entry;
        return job().OnMsgImgWinStreamsArray(&array);
    }

    fcltest::ScratchDir scratch;
    jobtest::BareJob<> bare;
    FclRestore* current = nullptr;
    std::string jobResults;
    std::vector<std::vector<unsigned char>> records;
};

// After a file's first piece, another process puts something else at its name: a hard link to another user's file
// outside, or a file of its own. The later piece and the attributes leave it as it is and fail the file, naming why.
TEST_F(ImageEntries, StepsAfterTheFirstPieceActOnlyOnTheFileItMade) {
    const std::string outside = scratch / "outside";
    fcltest::writeFile(outside, "outside");
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    if (fcltest::isRoot()) {
        ASSERT_EQ(chown(outside.c_str(), 65534, 65534), 0);
    }
    const struct {
        const char* what;
        bool hardLink;
    } kSwaps[] = {{"a hard link to a file outside", true}, {"a file of its own", false}};
    uint64_t frn = 1;
    for (const auto& swap : kSwaps) {
        SCOPED_TRACE(swap.what);
        const std::string path = scratch / ("file" + std::to_string(frn));
        const int first = queue(path, frn, 0104755, 0, 10, 0, 20);
        const int second = queue(path, frn, 0104755, 10, 10, 10, 20);
        ASSERT_TRUE(copyOut(first));
        EXPECT_EQ(fcltest::readFile(path), kStaged.substr(0, 10));
        ASSERT_EQ(unlink(path.c_str()), 0);
        if (swap.hardLink) {
            ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
        } else {
            fcltest::writeFile(path, "its own");
        }
        const std::string before = stateOf(path);
        const std::string outsideBefore = stateOf(outside);

        EXPECT_FALSE(copyOut(second));
        EXPECT_TRUE(applyAttributes(path, frn, 0104755));
        EXPECT_EQ(stateOf(path), before);
        EXPECT_EQ(stateOf(outside), outsideBefore);
        EXPECT_EQ(job()._failedFRNs.count(frn), 1u);
        ++frn;
    }
    EXPECT_EQ(job().getStatistics()->getNumFilesFailed(), 2u);
}

// A file the job made and did not finish stays at its name dated 1970: a later piece could not be copied, its pieces
// left bytes out, or no more of it came before the job was stopped, the image restore ended or the job went. A file
// restored whole keeps the backup's times.
TEST_F(ImageEntries, AFileLeftFailedOrUnfinishedAtItsNameIsDated1970) {
    enum class Then { kAttributes, kStop, kRestoreEnd, kJobEnd };
    const struct {
        const char* what;
        uint64_t secondFrom;  // in the staged extent, which holds 20 bytes; 0: no second piece
        Then then;
        bool whole;
    } kFiles[] = {
        {"its second piece cannot be read whole", 15, Then::kAttributes, false},
        {"its second piece never came", 0, Then::kAttributes, false},
        {"both pieces came", 10, Then::kAttributes, true},
        {"the job was stopped before its second piece", 0, Then::kStop, false},
        {"the image restore ended before its attributes came", 10, Then::kRestoreEnd, false},
        {"the job went before its attributes came", 10, Then::kJobEnd, false},
    };
    uint64_t frn = 1;
    for (const auto& file : kFiles) {
        SCOPED_TRACE(file.what);
        std::unique_ptr<jobtest::BareJob<>> own;
        if (file.then == Then::kJobEnd) {
            own.reset(new jobtest::BareJob<>(FSR_OPT_OVERWRITE | FSR_OPT_REPORT_PROGRESS));
            useResults(own->job);
            current = &own->job;
        }
        const std::string path = scratch / ("file" + std::to_string(frn));
        ASSERT_TRUE(copyOut(queue(path, frn, 0100644, 0, 10, 0, 20)));
        if (file.secondFrom != 0) {
            EXPECT_EQ(copyOut(queue(path, frn, 0100644, file.secondFrom, 10, 10, 20)), file.secondFrom == 10);
        }
        switch (file.then) {
            case Then::kAttributes:
                EXPECT_TRUE(applyAttributes(path, frn, 0100644));
                EXPECT_EQ(job()._failedFRNs.count(frn), file.whole ? 0u : 1u);
                break;
            case Then::kStop:
                job()._stopReceived = 1;
                EXPECT_FALSE(applyAttributes(path, frn, 0100644));
                job()._stopReceived = 0;
                break;
            case Then::kRestoreEnd:
                EXPECT_TRUE(job().OnMsgImgRestoreEnd());
                break;
            case Then::kJobEnd:
                current = nullptr;
                own.reset();
                break;
        }
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, file.whole ? 1000000 : 0);
        ++frn;
    }
    EXPECT_TRUE(bare.log->contains("its pieces cover 10 bytes of its 20 bytes"));
}

// A file's pieces, a hole's included, must cover its size once: in any order, without overlap, within the size.
TEST(ImageCoverage, PiecesCoverTheSizeOnce) {
    struct Piece {
        uint64_t offset;
        uint64_t length;
        uint64_t size;
    };
    const struct {
        const char* what;
        std::vector<Piece> pieces;
        std::string refused;   // the cause the last piece is refused with; "" when every piece is taken
        std::string notWhole;  // why the file is not whole; "" when it is
    } kCases[] = {
        {"in order", {{0, 10, 20}, {10, 10, 20}}, "", ""},
        {"out of order, joined on both sides", {{0, 10, 30}, {20, 10, 30}, {10, 10, 30}}, "", ""},
        {"an empty file", {{0, 0, 0}}, "", ""},
        {"no piece", {}, "", "no piece of it came"},
        {"a gap", {{0, 10, 20}, {15, 5, 20}}, "", "its pieces cover 15 bytes of its 20 bytes"},
        {"an overlap", {{0, 10, 20}, {5, 10, 20}}, "overlaps the bytes 0 to 10", ""},
        {"a piece within joined ones", {{0, 10, 30}, {10, 10, 30}, {12, 3, 30}}, "overlaps the bytes 0 to 20", ""},
        {"a piece before an earlier one", {{10, 10, 20}, {5, 10, 20}}, "overlaps the bytes 10 to 20", ""},
        {"past the size", {{15, 10, 20}}, "a piece of 10 bytes at 15 runs past its 20 bytes", ""},
        {"another size", {{0, 10, 20}, {10, 10, 21}}, "a piece gives it 21 bytes, an earlier one 20 bytes", ""},
        {"a size near the top", {{UINT64_MAX - 1, 2, UINT64_MAX}}, "runs past", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        image::Coverage coverage;
        std::string why;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const bool last = i + 1 == c.pieces.size();
            const bool taken = coverage.add(c.pieces[i].offset, c.pieces[i].length, c.pieces[i].size, why);
            EXPECT_EQ(taken, !last || c.refused.empty()) << why;
            if (!taken) {
                EXPECT_NE(why.find(c.refused), std::string::npos) << why;
            }
        }
        if (!c.refused.empty()) {
            continue;
        }
        uint64_t size = 0;
        why.clear();
        EXPECT_EQ(coverage.whole(size, why), c.notWhole.empty()) << why;
        EXPECT_EQ(why, c.notWhole);
    }
}

// With no restore-object factory (no source paths came), the image steps guard the media the job reads themselves:
// nothing lands at or in it, and the guard goes with the image restore's end.
TEST_F(ImageEntries, TheMediaIsGuardedWithoutAFactory) {
    const std::string media = scratch / "media";
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    fcltest::writeFile(media + "/1.afile", "archive");
    const std::string before = stateOf(media + "/1.afile");
    delete job()._factory;
    job()._factory = nullptr;
    FsRestoreArchive::setMediaDirectory(media);
    FSRImgInit init;
    EXPECT_TRUE(job().OnMsgImgInit(&init));
    EXPECT_EQ(wzfiles::guardedMediaDirectory(), media);

    EXPECT_FALSE(copyOut(queue(media + "/sub", 1, 040755, 0, 0, 0, 0)));
    EXPECT_FALSE(copyOut(queue(media + "/1.afile", 2, 0100644, 0, 10, 0, 10)));
    EXPECT_TRUE(copyOut(queue(scratch / "elsewhere", 3, 0100644, 0, 10, 0, 10)));
    EXPECT_NE(access((media + "/sub").c_str(), F_OK), 0);
    EXPECT_EQ(stateOf(media + "/1.afile"), before);
    EXPECT_EQ(fcltest::readFile(scratch / "elsewhere"), kStaged.substr(0, 10));
    EXPECT_EQ(job()._failedFRNs.size(), 2u);
    EXPECT_TRUE(bare.log->contains(media + "/1.afile] lies at or in " + media));

    EXPECT_TRUE(job().OnMsgImgRestoreEnd());
    EXPECT_EQ(wzfiles::guardedMediaDirectory(), "");
    FsRestoreArchive::setMediaDirectory("");
}

// Out of place, a name beneath a relative destination is taken against the destination the job holds, not against
// "/" nor the working directory of the moment; in place, a name is taken from "/".
TEST(ImageNames, ARelativeDestinationIsTheOneTheJobHolds) {
    const fcltest::ScratchDir scratch;
    char* const was = getcwd(nullptr, 0);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    char dest[] = "./out/";
    const unsigned long options = FSR_OPT_OUT_OF_PLACE | FSR_OPT_KEEP_DIR_STRUCTURE;
    jobtest::BareJob<> bare(options);
    delete bare.job._factory;
    bare.job._factory = new FsRestoreUnixObjectsFactory(nullptr, nullptr, 0, dest, options, &bare.job);
    // The working directory changes after the job took its destination.
    ASSERT_EQ(chdir("/"), 0);
    char* const held = realpath((scratch / "out").c_str(), nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(image::itemPath(bare.job, "out/home/a"), std::string(held) + "/home/a");
    EXPECT_EQ(image::itemPath(bare.job, "out"), std::string(held));
    EXPECT_EQ(image::itemPath(bare.job, "/abs/a"), "/abs/a");
    EXPECT_EQ(image::itemPath(bare.job, "outer/a"), "outer/a");
    free(held);
    delete bare.job._factory;
    bare.job._factory = nullptr;
    jobtest::BareJob<> inPlace;
    EXPECT_EQ(image::itemPath(inPlace.job, "home/a"), "/home/a");
    EXPECT_EQ(chdir(was), 0);
    free(was);
}

}  // namespace
