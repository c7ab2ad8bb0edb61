/*
 * Checks that a damaged, cut or unreadable archive file fails the mover's stream with EBADMSG and
 * a reason naming the file and offset, after exactly the sound buffers before the damage have been
 * handed out. writeTwoItems lays down a six-buffer archive and splits it back into buffers with
 * their offsets; a case rewrites the file bytes, then expectFailureAfter opens the archive, lets a
 * request drive the mover, closes it and drains the reader. The media directory and the fault
 * hooks are process-wide, so SetUp and TearDown set and clear both around every test. Further
 * tests cover bad seeks, read errors reported in place, archive files that are no regular file,
 * and refusals in a recorded media.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/ArchiveHooks.h"
#include "platform/archive/ArchiveMover.h"
#include "platform/archive/ArchiveWriter.h"
#include "platform/archive/FsRestoreArchive.h"
#include "platform/archive/MediaRecord.h"
#include "platform/support/ByteOrder.h"
#include "protocol/PipelineBuffer.h"
#include "tests/common/StreamPayloads.h"
#include "tests/common/TestSupport.h"
#include "tests/unit/archive/ArchiveTestSupport.h"

namespace {

using archivetest::RawBuffer;

// Two items, six buffers: header, data, end; header, data, end.
std::vector<RawBuffer> writeTwoItems(const std::string& media) {
    // The buffers come back from splitting the file as written, so every offset the cases use is
    // where the writer really put that buffer, not a computed guess.
    fclarchive::ArchiveWriter writer;
    EXPECT_FALSE(writer.create(media, 1).IsError());
    std::vector<unsigned char> header = fcltest::fileHeaderFixture();
    std::string data(1000, 'z');
    EXPECT_FALSE(writer.writeBuffer(PL_FS_HDR, header.data(), header.size()).IsError());
    EXPECT_FALSE(writer.writeBuffer(PL_DATA, "hello", 5).IsError());
    EXPECT_FALSE(writer.writeBuffer(PL_FS_EOF, nullptr, 0).IsError());
    EXPECT_FALSE(writer.writeBuffer(PL_FS_HDR, header.data(), header.size()).IsError());
    EXPECT_FALSE(writer.writeBuffer(PL_DATA, data.data(), data.size()).IsError());
    EXPECT_FALSE(writer.writeBuffer(PL_FS_EOF, nullptr, 0).IsError());
    EXPECT_FALSE(writer.finish().IsError());
    return archivetest::splitArchive(fclarchive::archiveFilePath(media, 1));
}

// The reason a read failure must give, from the archive file's path and its buffers as written.
using Reason = std::function<std::string(const std::string& file, const std::vector<RawBuffer>& buffers)>;

// One damage case: `damage` rewrites the file given the original buffers, and `delivered` is the
// index of the first damaged buffer, e.g. damage in b[4] means buffers 0 to 3 arrive.
struct FaultCase {
    const char* name;
    std::function<void(std::string& file, const std::vector<RawBuffer>& buffers)> damage;
    size_t delivered;  // sound buffers handed out before the read fails
    Reason reason;
};

// Writes the length field without resealing, so the header's CRC no longer matches; that is why
// lengthReachingIntoTheNext is reported as a checksum mismatch and not as an overlap.
void setLength(std::string& file, const RawBuffer& buffer, uint32_t length) {
    wzbytes::storeBE32(&file[buffer.offset + 0x24], length);
}

// Gives a rewritten buffer the CRC it now needs, so that only what was rewritten is wrong with it.
void reseal(std::string& file, const RawBuffer& buffer) {
    // The CRC is recomputed over the header and a payload whose length is read back from the
    // header, so reseal must follow any setLength that should pass the check.
    auto* header = reinterpret_cast<unsigned char*>(&file[buffer.offset]);
    fclarchive::sealHeader(header, header + 96, wzbytes::loadBE32(header + 0x24));
}

// Resealing here lets the check past the CRC see the new type, so an unknown type is reported as
// such rather than as a checksum mismatch.
void setType(std::string& file, const RawBuffer& buffer, uint32_t type) {
    wzbytes::storeBE32(&file[buffer.offset + 0x04], type);
    reseal(file, buffer);
}

// "<what> in <file> at offset <offset of buffer i>".
Reason at(const char* what, size_t i) {
    // The offset is looked up only when the reason is built, against the buffers as written, so
    // damage that moves or cuts bytes does not change the expected offset.
    return [what, i](const std::string& f, const std::vector<RawBuffer>& b) {
        return std::string(what) + " in " + f + " at offset " + std::to_string(b[i].offset);
    };
}

// The offset is computed from the buffers at check time, e.g. endOf for appended junk, which
// starts where the last sound buffer ends.
Reason endsInsideBufferAt(std::function<uint64_t(const std::vector<RawBuffer>&)> offset) {
    return [offset](const std::string& f, const std::vector<RawBuffer>& b) {
        return f + " ends inside a buffer at offset " + std::to_string(offset(b));
    };
}

// The file ends at the start of buffer `end`, inside the item that starts with buffer `item`.
Reason endsInsideItem(size_t end, size_t item) {
    // For cutBeforeTheLastEnd, end 5 and item 3 name the file length after the cut and the start
    // of the second item's header.
    return [end, item](const std::string& f, const std::vector<RawBuffer>& b) {
        return f + " ends without the end of its last item at offset " + std::to_string(b[end].offset) +
               " (the item starts at offset " + std::to_string(b[item].offset) + ")";
    };
}

class MoverFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    // Hooks are reset before the archive is written so no injected fault from an earlier test
    // reaches the writer; six buffers are asserted because every case indexes b[0] to b[5].
    void SetUp() override {
        fclarchive::hooks::reset();
        FsRestoreArchive::setMediaDirectory(media_.path());
        buffers_ = writeTwoItems(media_.path());
        ASSERT_EQ(buffers_.size(), 6u);
    }
    // Clearing the directory keeps later tests from opening this scratch media after it is
    // removed.
    void TearDown() override {
        FsRestoreArchive::setMediaDirectory("");
        fclarchive::hooks::reset();
    }

    std::string path() const { return fclarchive::archiveFilePath(media_.path(), 1); }

    // A whole-file read, change and write; buffers_ keeps the undamaged layout, so reasons and
    // delivered counts refer to the original offsets.
    void damage(const std::function<void(std::string&, const std::vector<RawBuffer>&)>& how) {
        std::string file = fcltest::readFile(path());
        how(file, buffers_);
        fcltest::writeFile(path(), file);
    }

    // Opens the archive, lets `request` drive the mover, and checks that exactly the first `delivered` buffers
    // came before a read failure that then stays, and that the reader says why.
    void expectFailureAfter(size_t delivered, const std::string& reason,
                            const std::function<void(fclarchive::ArchiveMover&)>& request) {
        FsRestoreArchive archive(nullptr, nullptr, "client");
        OpenArgs_t args;
        args.archiveFileId = 1;
        OpenRet_t ret;
        ASSERT_EQ(archive.open(&args, &ret), 0);
        // An empty reason after a successful open shows that the reason checked later comes from
        // the stream, not from the open.
        EXPECT_EQ(archive.lastErrorText(), "");
        request(*archive.mover());
        // Closing after the request marks where a sound stream would end, so a failure seen in the
        // drain comes from the damage and not from a stream left open.
        archive.mover()->close();
        archivetest::Drained drained = archivetest::drain(archive);
        EXPECT_TRUE(drained.failed) << "a damaged stream was read as sound";
        EXPECT_EQ(drained.errorCode, EBADMSG);
        EXPECT_EQ(archive.lastErrorText(), reason);
        // Asserted rather than expected, so the byte comparison below never indexes past what was
        // drained.
        ASSERT_EQ(drained.buffers.size(), delivered);
        for (size_t i = 0; i < delivered; ++i) {
            EXPECT_TRUE(drained.buffers[i].bytes == buffers_[i].bytes) << "buffer " << i;
        }
        ReadBufArgs_t readArgs;
        ReadBufRet_t again;
        // A second read after the drain must still see the failure: returning 0 with no buffer
        // shows the error stays instead of the stream restarting or ending cleanly.
        EXPECT_EQ(archive.readBuffer(&readArgs, &again), 0) << "the failure did not stay";
        EXPECT_EQ(again.buffer, nullptr);
    }

    fcltest::ScratchDir media_{"faults"};
    std::vector<RawBuffer> buffers_;
};

// Every damage case is read with readAll, so the buffers before the damage come in file order.
TEST_P(MoverFaults, DamagedBufferIsAReadFailureWithItsReasonAndNothingAfterItComes) {
    damage(GetParam().damage);
    expectFailureAfter(GetParam().delivered, GetParam().reason(path(), buffers_),
                       [](fclarchive::ArchiveMover& mover) { mover.readAll(); });
}

// One past the last byte of the last buffer, which is the size of the undamaged file.
uint64_t endOf(const std::vector<RawBuffer>& b) {
    return b.back().offset + b.back().bytes.size();
}

// Each case names its damage, how many sound buffers precede it, and the reason; e.g.
// flippedPayloadByte flips the payload byte ten bytes past b[4]'s header, so four buffers arrive
// and the mismatch is placed at b[4].
INSTANTIATE_TEST_SUITE_P(
    Archive, MoverFaults,
    ::testing::Values(
        FaultCase{"flippedPayloadByte", [](std::string& f, auto& b) { f[b[4].offset + 96 + 10] ^= 1; }, 4,
                  at("checksum mismatch", 4)},
        // The checksum covers the header: a damaged type, length or compressed length is caught as a damaged
        // payload byte is, whatever the damaged field now says.
        FaultCase{"flippedTypeByte", [](std::string& f, auto& b) { f[b[1].offset + 0x07] ^= 1; }, 1,
                  at("checksum mismatch", 1)},
        FaultCase{"typeTurnedIntoAnEnd", [](std::string& f, auto& b) { f[b[1].offset + 0x07] = '\x82'; }, 1,
                  at("checksum mismatch", 1)},
        FaultCase{"flippedHeaderLengthByte", [](std::string& f, auto& b) { f[b[1].offset + 0x27] ^= 1; }, 1,
                  at("checksum mismatch", 1)},
        FaultCase{"lengthReachingIntoTheNext", [](std::string& f, auto& b) { setLength(f, b[1], 15); }, 1,
                  at("checksum mismatch", 1)},
        FaultCase{"flippedCompressedLengthByte", [](std::string& f, auto& b) { f[b[4].offset + 0x2b] ^= 1; }, 4,
                  at("checksum mismatch", 4)},
        FaultCase{"flippedUnusedHeaderByte", [](std::string& f, auto& b) { f[b[2].offset + 0x50] ^= 1; }, 2,
                  at("checksum mismatch", 2)},
        FaultCase{"flippedMagic", [](std::string& f, auto& b) { f[b[2].offset] ^= 1; }, 2, at("no buffer header", 2)},
        FaultCase{"wrongOffsetField", [](std::string& f, auto& b) { f[b[3].offset + 0x17] ^= 1; }, 3,
                  at("a buffer header out of its place", 3)},
        FaultCase{"lengthOverTheLimit", [](std::string& f, auto& b) { setLength(f, b[0], 0xffffffff); }, 0,
                  at("a payload length beyond the limit", 0)},
        FaultCase{"fileHeaderTooShortWithAGoodCrc",
                  [](std::string& f, auto& b) {
                      // The length is changed and then resealed, so the CRC holds and only the
                      // check of the payload size against the buffer type can catch it.
                      setLength(f, b[3], 100);
                      reseal(f, b[3]);
                  },
                  3, at("a payload too short for its buffer type", 3)},
        FaultCase{"unknownTypeWithAGoodCrc", [](std::string& f, auto& b) { setType(f, b[1], 0x1234); }, 1,
                  at("an unknown buffer type", 1)},
        FaultCase{"endOfArchiveInsideTheFile", [](std::string& f, auto& b) { setType(f, b[2], PL_FS_CLOSE_AFILE); }, 2,
                  at("an end-of-archive buffer inside the file", 2)},
        FaultCase{"truncatedPayload", [](std::string& f, auto& b) { f.resize(b[4].offset + 96 + 500); }, 4,
                  endsInsideBufferAt([](auto& b) { return b[4].offset; })},
        FaultCase{"truncatedHeader", [](std::string& f, auto& b) { f.resize(b[5].offset + 50); }, 5,
                  endsInsideBufferAt([](auto& b) { return b[5].offset; })},
        FaultCase{"lengthPastTheEnd", [](std::string& f, auto& b) { setLength(f, b[4], 0x00ffffff); }, 4,
                  endsInsideBufferAt([](auto& b) { return b[4].offset; })},
        FaultCase{"garbageAppended", [](std::string& f, auto&) { f += "trailing junk"; }, 6, endsInsideBufferAt(endOf)},
        // Cut at a buffer boundary: every buffer left is sound, only the item left open tells.
        FaultCase{"cutBeforeTheLastEnd", [](std::string& f, auto& b) { f.resize(b[5].offset); }, 5,
                  endsInsideItem(5, 3)},
        FaultCase{"cutAfterTheLastFileHeader", [](std::string& f, auto& b) { f.resize(b[4].offset); }, 4,
                  endsInsideItem(4, 3)},
        FaultCase{"cutBeforeTheFirstEnd", [](std::string& f, auto& b) { f.resize(b[2].offset); }, 2,
                  endsInsideItem(2, 0)},
        FaultCase{"emptied", [](std::string& f, auto&) { f.clear(); }, 0,
                  [](const std::string& f, auto&) { return f + " is empty: no buffer at offset 0"; }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Reuses the fixture and its six-buffer archive; these tests drive seeks and hooks rather than the
// parameterised damage.
class MoverSeekFaults : public MoverFaults {};

TEST_F(MoverSeekFaults, SeekOutsideTheFileFails) {
    // A seek one header length past the end must fail before any buffer is sent, and the reason
    // gives both the asked offset and the file size.
    const uint64_t end = endOf(buffers_);
    expectFailureAfter(0,
                       "seek past the end of " + path() + ": offset " + std::to_string(end + 96) + " of a file of " +
                           std::to_string(end) + " bytes",
                       [&](fclarchive::ArchiveMover& mover) { mover.seek({end + 96}); });
}

TEST_F(MoverSeekFaults, SeekToTheEndOfTheFileFails) {
    // The file size itself is no valid seek target either: no buffer can start where the file
    // ends.
    const uint64_t end = endOf(buffers_);
    expectFailureAfter(0,
                       "seek past the end of " + path() + ": offset " + std::to_string(end) + " of a file of " +
                           std::to_string(end) + " bytes",
                       [&](fclarchive::ArchiveMover& mover) { mover.seek({end}); });
}

TEST_F(MoverSeekFaults, SeekIntoTheMiddleOfABufferFails) {
    // Four bytes into b[1]'s header is no buffer start, so the mover reports a missing header
    // there instead of reading from the middle.
    expectFailureAfter(0, "no buffer header in " + path() + " at offset " + std::to_string(buffers_[1].offset + 4),
                       [&](fclarchive::ArchiveMover& mover) { mover.seek({buffers_[1].offset + 4}); });
}

TEST_F(MoverSeekFaults, ItemCutBeforeItsEndFails) {
    // With the file cut at b[2], a seek to item 0 hands out its header and data, then finds the
    // file ending inside that item.
    damage([](std::string& f, auto& b) { f.resize(b[2].offset); });
    expectFailureAfter(2, endsInsideItem(2, 0)(path(), buffers_),
                       [&](fclarchive::ArchiveMover& mover) { mover.seek({buffers_[0].offset}); });
}

TEST_F(MoverSeekFaults, SoundSeeksBeforeABadOneStillArrive) {
    // The first seek yields the whole first item (three buffers); the second seek's first offset
    // is one byte into b[3], so the stream fails there and the sound offset listed after it is
    // never served.
    expectFailureAfter(3, "no buffer header in " + path() + " at offset " + std::to_string(buffers_[3].offset + 1),
                       [&](fclarchive::ArchiveMover& mover) {
                           mover.seek({buffers_[0].offset});
                           mover.seek({buffers_[3].offset + 1, buffers_[3].offset});
                       });
}

TEST_F(MoverSeekFaults, InjectedCorruptionIsCaughtLikeARealOne) {
    // The injected fault is expected to give the same reason, at b[1], as a real flipped byte,
    // after one delivered buffer.
    fclarchive::hooks::corruptRead(1);
    expectFailureAfter(1, at("checksum mismatch", 1)(path(), buffers_),
                       [](fclarchive::ArchiveMover& mover) { mover.readAll(); });
}

// Bytes that cannot be read are no damage of the stream: a PL_FS_READ_ERR naming the archive and the offset takes
// their place and the stream goes on with the next sound buffer, whether the whole file is read or items are sought.
TEST_F(MoverSeekFaults, AnUnreadableBufferIsReportedInItsPlaceAndTheStreamGoesOn) {
    // The same read error is tried once with a whole read and once with seeks to both items, which
    // together cover all six buffers.
    const std::vector<std::function<void(fclarchive::ArchiveMover&)>> requests = {
        [](fclarchive::ArchiveMover& mover) { mover.readAll(); },
        [&](fclarchive::ArchiveMover& mover) {
            mover.seek({buffers_[0].offset, buffers_[3].offset});
        },
    };
    for (size_t r = 0; r < requests.size(); ++r) {
        SCOPED_TRACE(r == 0 ? "read whole" : "seeks");
        // Armed before each open, so each request meets the read failure.
        fclarchive::hooks::failDataRead(0);
        FsRestoreArchive archive(nullptr, nullptr, "client");
        OpenArgs_t args;
        args.archiveFileId = 1;
        OpenRet_t ret;
        ASSERT_EQ(archive.open(&args, &ret), 0);
        requests[r](*archive.mover());
        archive.mover()->close();
        archivetest::Drained drained = archivetest::drain(archive);
        EXPECT_FALSE(drained.failed) << archive.lastErrorText();
        // Six buffers with b[1] replaced by its report, plus the close buffer.
        ASSERT_EQ(drained.buffers.size(), 7u);
        const auto* report = drained.buffers[1].bytes.data() + 96;
        EXPECT_EQ(drained.buffers[1].type, PL_FS_READ_ERR);
        // The report's payload carries the archive file id 1 at byte 48 and the offset of the
        // unreadable buffer at byte 56.
        EXPECT_EQ(wzbytes::loadBE64(report + 48), 1u);
        EXPECT_EQ(wzbytes::loadBE64(report + 56), buffers_[1].offset);
        // Buffer 1 is left out because the report takes its place; all other buffers must match
        // what was written.
        for (size_t i : {0, 2, 3, 4, 5}) {
            EXPECT_TRUE(drained.buffers[i].bytes == buffers_[i].bytes) << "buffer " << i;
        }
        EXPECT_EQ(drained.buffers[6].type, PL_FS_CLOSE_AFILE);
    }
}

// What is not a regular file is refused at the open, with a reason naming it; a FIFO is refused without waiting
// for a writer.
TEST_F(MoverSeekFaults, AnArchiveFileThatIsNoRegularFileIsRefusedAtTheOpen) {
    // Each case replaces the archive file with something else and gives the errno and reason the
    // open must return.
    const struct {
        const char* what;
        std::function<void(const std::string& path)> replace;
        int error;
        std::string reason;
    } cases[] = {
        {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, EINVAL,
         "archive file " + path() + " is not a regular file"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, EINVAL,
         "archive file " + path() + " is not a regular file"},
        {"missing", [](const std::string&) {}, ENOENT, "cannot open archive file " + path() + ": " + strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The regular file written at the end of the previous pass, or by SetUp, is removed first
        // so the replacement can take its name.
        ASSERT_EQ(unlink(path().c_str()), 0);
        c.replace(path());
        FsRestoreArchive archive(nullptr, nullptr, "client");
        OpenArgs_t args;
        args.archiveFileId = 1;
        OpenRet_t ret;
        EXPECT_EQ(archive.open(&args, &ret), c.error);
        EXPECT_EQ(ret.headSession, nullptr);
        EXPECT_EQ(archive.lastErrorText(), c.reason);
        // Only one of rmdir and unlink applies to what the case made; the other's failure is
        // ignored, and an empty regular file is put back for the next pass.
        rmdir(path().c_str());
        unlink(path().c_str());
        fcltest::writeFile(path(), "");
    }
}

// In a media that records its backup, an archive file that ends before its mark is whole (cut inside it, or empty)
// cannot be told to be of that backup: it is refused at the open as one whose mark is damaged is, whoever asks for it,
// and the reader keeps each refusal apart from the opens it made.
TEST(RecordedMediaOpens, AnArchiveFileCutInsideItsMarkIsRefusedAndEachRefusalIsKept) {
    // Two archive files are written with marks naming backup 0x1234, and the media record lists
    // each with its mark value, index bytes and index CRC.
    fclarchive::hooks::reset();
    fcltest::ScratchDir media("recorded");
    FsRestoreArchive::setMediaDirectory(media.path());
    fclarchive::MediaRecord record;
    record.backupId = 0x1234;
    for (uint64_t id = 1; id <= 2; ++id) {
        fclarchive::ArchiveWriter writer;
        ASSERT_FALSE(writer.create(media.path(), id).IsError());
        ASSERT_FALSE(writer.writeMark(record.backupId, id, 0x100 + id).IsError());
        ASSERT_FALSE(writer.writeBuffer(PL_DATA, "hello", 5).IsError());
        ASSERT_FALSE(writer.finish().IsError());
        record.archives.push_back({id, 0x100 + id, writer.indexBytes(), writer.indexCrc()});
    }
    fcltest::writeFile(media.path() + "/" + fclarchive::kMediaRecordName, fclarchive::formatMediaRecord(record));
    const std::string second = fclarchive::archiveFilePath(media.path(), 2);
    const std::string whole = fcltest::readFile(second);
    const std::string refused = second + " cannot be told to be of the backup " + media.path() + "/" +
                                fclarchive::kMediaRecordName +
                                " records (it ends before its mark, which names its backup)";
    FsRestoreArchive archive(nullptr, nullptr, "client");
    OpenArgs_t args;
    OpenRet_t ret;
    args.archiveFileId = 1;
    EXPECT_EQ(archive.open(&args, &ret), 0) << archive.lastErrorText();
    // The second file is cut to 100 bytes, to one byte short of kHeaderSize, and to nothing; each
    // leaves its mark incomplete.
    for (const size_t length : {size_t(100), size_t(fclarchive::kHeaderSize - 1), size_t(0)}) {
        SCOPED_TRACE(length);
        fcltest::writeFile(second, whole.substr(0, length));
        args.archiveFileId = 2;
        // Each cut open fails with EBADMSG and the same reason, whatever the length.
        EXPECT_EQ(archive.open(&args, &ret), EBADMSG);
        EXPECT_EQ(archive.lastErrorText(), refused);
    }
    // Only the open of file 1 counts as opened; the three refusals are kept apart, each naming
    // file 2 and the reason given.
    const FsRestoreArchive::Opens opens = archive.opens();
    EXPECT_EQ(opens.opened, 1u);
    ASSERT_EQ(opens.refused.size(), 3u);
    for (const FsRestoreArchive::RefusedOpen& open : opens.refused) {
        EXPECT_EQ(open.archiveFileId, 2u);
        EXPECT_EQ(open.why, refused);
    }
    // The media directory is process-wide, so this test clears it itself, having no fixture
    // TearDown.
    FsRestoreArchive::setMediaDirectory("");
}

}  // namespace
