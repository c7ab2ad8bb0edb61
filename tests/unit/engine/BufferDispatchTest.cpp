// The pipeline reader's dispatch of a real archive's stream: each buffer type to its handler with its payload
// length, every buffer given back once, nothing read after the end of the archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/PerfCounterTable.h"
#include "platform/archive/ArchiveHooks.h"
#include "platform/archive/StreamRecords.h"
#include "protocol/PipelineBuffer.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/unit/engine/PipelineFixture.h"

namespace jobtest {
namespace {

// The fixture adds one accessor to PipelineFixture: the events the job's handlers recorded, in the
// order the stream reached them.
class BufferDispatchTest : public PipelineFixture {
protected:
    std::vector<std::string> streamEvents() { return job().streamEvents(); }
};

// The tests only check payload lengths, so the content is filler; handlers that record a length
// show n, as "DATA 5" for bytes(5).
std::string bytes(size_t n) {
    return std::string(n, 'x');
}

// A probe reply's token and flags are packed into a fixed 16-byte payload, which is why the table
// below expects "PROBE_REPLY 16" and not a length of its own choosing.
std::string probeReply(uint64_t token, uint64_t flags) {
    unsigned char payload[16];
    fclarchive::encodeProbeReply(token, flags, payload);
    return std::string(reinterpret_cast<char*>(payload), sizeof payload);
}

// One archive holds a header for /root/a, every buffer of the table, then a bad-file marker; after
// one full read the recorded events must match the table order exactly, with the types that have
// no event leaving no trace.
TEST_F(BufferDispatchTest, EachTypeGoesToItsHandlerWithItsLengthAndUnknownTypesArePassedOver) {
    fcltest::ArchiveBuilder stream(media_, 1);
    // One buffer to write into the archive, and the event its handler must record.
    struct Buffer {
        unsigned long type;
        std::string payload;
        const char* event;  // what the handler records; null: no handler
    };
    // The bare numbers 0x1, 0x83, 0x100 and 0x156 sit between known types, so passing over one of
    // them must not stop the types after it. Some events carry no length (PREHDR, HOLE, READ_ERR,
    // AFILE_OPENED). The water marks record no event but are checked in the log below.
    const std::vector<Buffer> buffers = {
        {PL_AFILE_OPENED, bytes(3), "AFILE_OPENED"},
        {PL_FS_PREHDR, bytes(1036), "PREHDR"},
        {PL_FS_OPT_HDR, bytes(16), "OPT_HDR 16"},
        {PL_DATA, bytes(5), "DATA 5"},
        {PL_HOLE, bytes(4), "HOLE"},
        {0x1, bytes(6), nullptr},
        {PL_FS_OPT_HDR2, bytes(7), "OPT_HDR2 7"},
        {PL_FS_OPT_HDR3, bytes(8), "OPT_HDR3 8"},
        {0x83, bytes(6), nullptr},
        {PL_FS_OPT_HDR4, bytes(9), "OPT_HDR4 9"},
        {PL_FS_INDEX_HDR, bytes(10), "INDEX_HDR 10"},
        {PL_FS_EXTENTS, bytes(11), "EXTENTS 11"},
        {PL_FS_EXTENT_DATA, bytes(12), "EXTENT_DATA 12"},
        {PL_SDM_PARAMERTERS, bytes(13), "SDM_PARAMETERS 13"},
        {PL_SDM_PADDING, bytes(14), "SDM_PADDING 14"},
        {0x100, bytes(6), nullptr},
        {PL_VS_DISK_INFO, bytes(15), "VS_DISK_INFO 15"},
        {PL_VS_VOL_HEADER_INFO, bytes(16), "VS_VOL_HEADER_INFO 16"},
        {PL_VS_VOL_HEADER_METADATA, bytes(17), "VS_VOL_HEADER_METADATA 17"},
        {PL_VS_VOL_HEADER_METADATA_EOF, bytes(18), "VS_VOL_HEADER_METADATA_EOF 18"},
        {PL_DM_SI_LINK, bytes(19), "DM_SI_LINK 19"},
        {PL_FS_CLDEDUP, bytes(20), "CLDEDUP 20"},
        {PL_FS_SYSTEM_STATE_ITEM_METADATA_HDR, bytes(21), "SYSTEM_STATE 21"},
        {0x156, bytes(6), nullptr},
        {PL_FS_READ_ERR, bytes(80), "READ_ERR"},
        {PL_FS_PROBE_REPLY, probeReply(4096, 1), "PROBE_REPLY 16"},
        {PL_FS_HI_WATER_MARK, "", nullptr},
        {PL_FS_LO_WATER_MARK, "", nullptr},
        // A head name without its NUL is read no further than its length.
        {PL_RESTORE_HEAD_NAME, "head-7", nullptr},
    };
    // The header comes first with pre=0 because no pre-header precedes it in this stream.
    std::vector<std::string> expected = {"HDR /root/a pre=0"};
    stream.headerOnly(fcltest::ItemHeader::file("/root/a", 0));
    // Each buffer is written and its event queued in the same pass, so the expected list follows
    // the stream's order one for one.
    for (const Buffer& b : buffers) {
        stream.buffer(b.type, b.payload);
        if (b.event != nullptr) {
            expected.push_back(b.event);
        }
    }
    // The bad-file marker comes last; its event names the item of the latest header, /root/a.
    stream.buffer(PL_FS_BAD_FILE, "");
    expected.push_back("BAD_FILE /root/a");
    stream.finish();
    // Types no archive file holds: the data mover refuses them, a foreign reader might not.
    fclarchive::hooks::passAnyBufferType(true);

    // The checks sit inside the lambda so they see the job's state after finishJob; inChild must
    // return 0.
    EXPECT_EQ(inChild([&] {
                  startPipelineJob();
                  ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
                  // Read everything, then close the archive, then finish the job: the event and
                  // log checks need all three steps done.
                  send(FSR_MSG_READ_ALL);
                  send(FSR_MSG_CLOSE_ARCHIVE);
                  finishJob();
                  EXPECT_EQ(streamEvents(), expected);
                  // The head name is exactly the six payload bytes; "head-7x" would mean an 'x' of
                  // an earlier filler payload was read past the name's end.
                  EXPECT_TRUE(log().contains("Restore Head Name = head-7"));
                  EXPECT_FALSE(log().contains("Restore Head Name = head-7x"));
                  // Each water mark is logged exactly once, its single buffer in the stream.
                  EXPECT_EQ(log().count("Received PL_FS_HI_WATER_MARK buffer"), 1u);
                  EXPECT_EQ(log().count("Received PL_FS_LO_WATER_MARK buffer"), 1u);
                  // The reader thread logs its exit when it reaches the archive-close buffer.
                  EXPECT_TRUE(log().contains("Received PL_FS_CLOSE_AFILE buffer. Exiting thread..."));
                  // The probe reply widened the seek window by one batch.
                  EXPECT_EQ(job_->_fclRestoreUnix->_seeksAllowed, 3 * FclRestoreUNIX::kDefaultSeekMarkerBatch);
                  // Every buffer handed out during the read, known type or not, must have been
                  // returned exactly once.
                  expectEveryBufferGivenBackOnce();
                  // The unknown types did not fail the restore: the job still reaches its
                  // successful end.
                  EXPECT_TRUE(log().contains("Restore successful - sending FSR_MSG_RESTORE_END"));
              }),
              0);
}

// Each timed type moves its own counters once per buffer, the disk-write counter by the data's bytes; a bad-file
// marker and a hole-free stream leave the end-of-file and hole counters alone.
TEST_F(BufferDispatchTest, TimedTypesMoveTheirOwnCounters) {
    // Two item headers (/root/a and /root/b) give the open-file counter its 2.
    fcltest::ArchiveBuilder stream(media_, 1);
    stream.headerOnly(fcltest::ItemHeader::file("/root/a", 0));
    // The data payloads of 5 and 7 bytes give kPerfDiskWrite 2 writes and 12 bytes. The opt header
    // adds 1 to kPerfWriteOptHdr, and its 16 bytes count for no disk write.
    stream.buffer(PL_FS_OPT_HDR, bytes(16));
    stream.buffer(PL_DATA, bytes(5));
    stream.buffer(PL_DATA, bytes(7));
    stream.buffer(PL_FS_HI_WATER_MARK, "");
    stream.buffer(PL_FS_LO_WATER_MARK, "");
    stream.buffer(PL_FS_LO_WATER_MARK, "");
    // The only explicit end of file. /root/b ends with a bad-file marker, which must not move
    // kPerfRecvEOF past 1.
    stream.buffer(PL_FS_EOF, "");
    stream.header(fcltest::ItemHeader::file("/root/b", 0));
    stream.buffer(PL_FS_BAD_FILE, "");
    // A close marker inside the file, counted once by kPerfCloseAFile; it also ends the reader,
    // which the test waits for.
    stream.buffer(PL_FS_CLOSE_AFILE, "");
    stream.finish();
    // The close marker inside the file stands for what a foreign reader would send.
    fclarchive::hooks::passAnyBufferType(true);
    struct Moved {
        int counter;
        unsigned long long count;
        unsigned long long bytes;
    };
    // Expected count and bytes per counter. kPerfRecvHole stays 0 because the stream holds no
    // hole.
    const Moved expected[] = {
        {kPerfOpenFile, 2, 0},   {kPerfWriteOptHdr, 1, 0}, {kPerfRecvData, 2, 0},
        {kPerfDiskWrite, 2, 12}, {kPerfRecvEOF, 1, 0},     {kPerfHiWater, 1, 0},
        {kPerfLoWater, 2, 0},    {kPerfCloseAFile, 1, 0},  {kPerfRecvHole, 0, 0},
    };

    EXPECT_EQ(inChild([&] {
                  startPipelineJob();
                  // Counting is switched on before the archive opens so every buffer of the read
                  // is counted.
                  job_->_perfCounter.setEnabled(true);
                  ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
                  send(FSR_MSG_READ_ALL);
                  // The counters are read only after the reader has ended, bounded by 20000, so no
                  // buffer is still in flight.
                  ASSERT_TRUE(readerEnded(20000));
                  for (const Moved& m : expected) {
                      // The counter's name in each failure message tells which of the nine rows
                      // failed.
                      const PerfCounter::Figures f = job_->_perfCounter.fileFigures(m.counter);
                      EXPECT_EQ(f.count, m.count) << job_->_perfCounter.counterName(m.counter);
                      EXPECT_EQ(f.bytes, m.bytes) << job_->_perfCounter.counterName(m.counter);
                  }
                  send(FSR_MSG_CLOSE_ARCHIVE);
                  finishJob();
              }),
              0);
}

// /root/b lies after a close marker in the archive; reaching that marker must end the read, so
// /root/b never produces an event.
TEST_F(BufferDispatchTest, NothingIsReadAfterTheEndOfTheArchive) {
    fcltest::ArchiveBuilder stream(media_, 1);
    stream.file("/root/a", "aaa");
    stream.buffer(PL_FS_CLOSE_AFILE, "");
    stream.file("/root/b", "bbb");
    stream.finish();
    fclarchive::hooks::passAnyBufferType(true);

    EXPECT_EQ(inChild([&] {
                  startPipelineJob();
                  ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
                  send(FSR_MSG_READ_ALL);
                  ASSERT_TRUE(readerEnded(20000));
                  // Only /root/a's header, its 3 data bytes and its end of file are seen.
                  EXPECT_EQ(streamEvents(), (std::vector<std::string>{"HDR /root/a pre=0", "DATA 3", "EOF /root/a"}));
                  expectEveryBufferGivenBackOnce();
                  send(FSR_MSG_CLOSE_ARCHIVE);
                  finishJob();
                  // Even after the close and finish, no event of /root/b has been added: still the
                  // same 3.
                  EXPECT_EQ(streamEvents().size(), 3u);
              }),
              0);
}

// Only a header that directly follows a pre-header reports pre=4. The end of an item (EOF or
// BAD_FILE) resets it, so /root/b and /root/d, which follow those ends, report pre=0.
TEST_F(BufferDispatchTest, HeaderAfterAnEndOfItemSeesAZeroedPreHeader) {
    fcltest::ArchiveBuilder stream(media_, 1);
    stream.buffer(PL_FS_PREHDR, bytes(1036));
    stream.file("/root/a", "");
    stream.file("/root/b", "");
    stream.buffer(PL_FS_PREHDR, bytes(1036));
    stream.header(fcltest::ItemHeader::file("/root/c", 0));
    stream.buffer(PL_FS_BAD_FILE, "");
    stream.file("/root/d", "");
    stream.finish();

    EXPECT_EQ(inChild([&] {
                  startPipelineJob();
                  ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
                  send(FSR_MSG_READ_ALL);
                  send(FSR_MSG_CLOSE_ARCHIVE);
                  finishJob();
                  EXPECT_EQ(streamEvents(),
                            (std::vector<std::string>{"PREHDR", "HDR /root/a pre=4", "EOF /root/a", "HDR /root/b pre=0",
                                                      "EOF /root/b", "PREHDR", "HDR /root/c pre=4", "BAD_FILE /root/c",
                                                      "HDR /root/d pre=0", "EOF /root/d"}));
                  expectEveryBufferGivenBackOnce();
              }),
              0);
}

}  // namespace
}  // namespace jobtest
