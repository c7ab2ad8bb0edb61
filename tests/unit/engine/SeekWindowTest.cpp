// The seek window: a seek marker after each batch of forwarded seek messages, the message processor suspended when
// the window is full, and the probe replies of the restore head that widen it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clRestore/options/FclRestoreUNIX.h"
#include "platform/archive/StreamRecords.h"
#include "platform/support/ByteOrder.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/unit/engine/BareJob.h"
#include "tests/unit/engine/PipelineFixture.h"

namespace jobtest {
namespace {

// What the restore head received: each code, and the count and second field of each seek marker.
struct HeadLog {
    std::vector<unsigned long> codes;
    std::vector<std::pair<long long, unsigned long long>> markers;
};

// Collects codes until `messages` have arrived or `next` returns 0, so a log shorter than asked
// means fewer messages reached the head.
HeadLog drain(HeadPair& head, size_t messages) {
    HeadLog got;
    wzsDatabuf_v2 data;
    while (got.codes.size() < messages) {
        unsigned long code = head.next(10, &data);
        if (code == 0) {
            break;
        }
        got.codes.push_back(code);
        if (code == FSR_MSG_PROBE_RESTORE_HEAD) {
            // The buffer is read as a probe record only after the code says it is one. Its
            // `numSeekMsgs` is the running count of seeks sent when the marker went out.
            const auto& probe = *reinterpret_cast<const FSRProbeRstHead*>(data.getDataBuffer());
            got.markers.emplace_back(probe.numSeekMsgs, probe.reserved1);
        }
    }
    return got;
}

// A PL_FS_PROBE_REPLY buffer as the reader hands it out.
std::vector<unsigned char> probeReplyBuffer(uint64_t token, uint64_t flags) {
    // The header bytes stay zero. The 16 payload bytes hold the two 64-bit fields, token first and
    // flags second.
    std::vector<unsigned char> buffer(PL_BUF_HEADER_SIZE + 16, 0);
    fclarchive::encodeProbeReply(token, flags, buffer.data() + PL_BUF_HEADER_SIZE);
    return buffer;
}

// By default a marker follows every 4096 seeks, and the window allows 8192. The 8192nd seek both
// sends the second marker and fills the window.
TEST(SeekWindow, DefaultWindowMarksEachBatchAndSuspendsAtTwoBatches) {
    BareJob<> bare;
    FclRestoreUNIX& unix = *bare.job._fclRestoreUnix;
    FSRSeekArchive entry;
    FSRSeekArchiveArray array;
    array.count = 1;
    array.entries = &entry;
    HeadLog got;
    // The head is drained on its own thread, concurrently with the forwarding loop. It expects
    // 8192 seeks plus the two markers.
    std::thread head([&] { got = drain(bare.head, 8192 + 2); });
    for (int i = 1; i <= 8192; ++i) {
        ASSERT_TRUE(bare.job.OnMsgSeekToOffset(&array));
        // The suspend reason is set only when seeks sent reaches seeks allowed, so messages 1 to
        // 8191 leave it at 0.
        ASSERT_EQ(unix._suspendReasons, i < 8192 ? 0u : 1u) << "after message " << i;
    }
    head.join();
    ASSERT_EQ(got.codes.size(), 8192u + 2);
    // Seeks 0 to 4095 come first, then the first marker at index 4096. The next 4096 seeks fill
    // indexes 4097 to 8192, so the second marker lands at 8193.
    EXPECT_EQ(got.codes[4096], static_cast<unsigned long>(FSR_MSG_PROBE_RESTORE_HEAD));
    EXPECT_EQ(got.codes[8193], static_cast<unsigned long>(FSR_MSG_PROBE_RESTORE_HEAD));
    // The counts are cumulative, 4096 and then 8192, not per batch.
    EXPECT_EQ(got.markers, (std::vector<std::pair<long long, unsigned long long>>{{4096, 1}, {8192, 1}}));
    EXPECT_EQ(unix._seeksSent, 8192);
    // The marker goes out before the processor is suspended.
    const auto lines = bare.log->lines();
    // Both indexes start past the end, so a missing marker or suspend line fails the checks below
    // instead of passing by default.
    size_t marker = lines.size();
    size_t suspend = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text == "Sending seek marker, num-msgs=8192") {
            marker = i;
        }
        if (lines[i].text == "Suspending seek forwarding, seeks sent=8192, seeks allowed=8192") {
            suspend = i;
        }
    }
    EXPECT_LT(marker, suspend);
    EXPECT_LT(suspend, lines.size());

    // A reply without the flag changes nothing; one with it allows one more batch. Either is read in place.
    std::vector<unsigned char> none = probeReplyBuffer(7, 0);
    // The pointer is the whole buffer including its header, while the length covers only the 16
    // payload bytes.
    bare.job.OnBufferPlFSProbeReply(none.data(), 16);
    EXPECT_EQ(unix._seeksAllowed, 8192);
    std::vector<unsigned char> more = probeReplyBuffer(4096, 1);
    bare.job.OnBufferPlFSProbeReply(more.data(), 16);
    // A reply with flag 1 widens the window by one batch: 8192 + 4096.
    EXPECT_EQ(unix._seeksAllowed, 8192 + 4096);
    // The handler has already converted the payload in place. That is why a plain memcpy now
    // yields host-order values 4096 and 1.
    uint64_t token = 0;
    uint64_t flags = 0;
    memcpy(&token, more.data() + PL_BUF_HEADER_SIZE, 8);
    memcpy(&flags, more.data() + PL_BUF_HEADER_SIZE + 8, 8);
    EXPECT_EQ(token, 4096u);
    EXPECT_EQ(flags, 1u);
    EXPECT_TRUE(bare.log->contains("Processing Probe Head Reply. Flags = 1, Token = 4096 "));
}

TEST(SeekWindow, ProbeReplyTooShortForItsFieldsIsNotRead) {
    BareJob<> bare;
    std::vector<unsigned char> reply = probeReplyBuffer(1, 1);
    // Both 15 and -1 are shorter than the 16 bytes of token and flags. A negative length is not
    // read as a large one.
    bare.job.OnBufferPlFSProbeReply(reply.data(), 15);
    bare.job.OnBufferPlFSProbeReply(reply.data(), -1);
    EXPECT_EQ(bare.job._fclRestoreUnix->_seeksAllowed, 8192);
    EXPECT_EQ(bare.log->count("carries no token and flags: ignored"), 2u);
    // The flags still read back as big-endian 1, which shows no in-place conversion ran on the
    // refused buffer.
    EXPECT_EQ(wzbytes::loadBE64(reply.data() + PL_BUF_HEADER_SIZE + 8), 1u) << "left as received";
}

TEST(SeekWindow, RepliesBeyondAllCountingKeepTheWindowOpen) {
    BareJob<> bare;
    FclRestoreUNIX& unix = *bare.job._fclRestoreUnix;
    // Adding a batch of 4096 to INT_MAX - 10 would overflow an int. The sum is capped at INT_MAX,
    // so the window stays open.
    unix._seeksAllowed = INT_MAX - 10;
    std::vector<unsigned char> reply = probeReplyBuffer(1, 1);
    bare.job.OnBufferPlFSProbeReply(reply.data(), 16);
    EXPECT_EQ(unix._seeksAllowed, INT_MAX);
}

TEST(SeekWindow, EmptyPlainSeekArrayIsForwardedAndCounted) {
    BareJob<> bare;
    // A default array with count 0 is still forwarded as a seek message. It also uses one place in
    // the window.
    FSRSeekArchiveArray array;
    EXPECT_TRUE(bare.job.OnMsgSeekToOffset(&array));
    ASSERT_EQ(bare.next(), FSR_MSG_SEEK_TO_OFFSET);
    EXPECT_EQ(bare.record<FSRSeekArchiveArray>().count, 0u);
    EXPECT_EQ(bare.job._fclRestoreUnix->_seeksSent, 1);
}

class SeekWindowJobTest : public PipelineFixture {};

TEST_F(SeekWindowJobTest, ProbeRepliesOfTheRestoreHeadReopenASmallWindow) {
    // A batch size of 2 gives a window of two batches, 4 seeks, matching the default ratio of 4096
    // to 8192.
    fcltest::writeFile(settingsPath_, "[FileSystemAgent]\nnSeekMarkerBatchSize = 2\n");
    fcltest::ArchiveBuilder stream(media_, 1);
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 8; ++i) {
        offsets.push_back(stream.file("/root/f" + std::to_string(i), "x"));
    }
    stream.finish();

    EXPECT_EQ(inChild([&] {
                  PipelineJob* job = startPipelineJob();
                  ASSERT_EQ(job->_fclRestoreUnix->_seeksAllowed, 4);
                  // The first probe reply waits until the window is full: a head that answers sooner would widen it
                  // before it fills.
                  job->holdAt("PROBE_REPLY");
                  ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
                  // Eight seeks against a window of 4 suspend forwarding after the fourth. Each
                  // later probe reply adds one batch of 2, until all eight have gone out.
                  for (uint64_t offset : offsets) {
                      seek({offset});
                  }
                  EXPECT_TRUE(logged("Suspending seek forwarding, seeks sent=4, seeks allowed=4", 20000));
                  job->release();
                  send(FSR_MSG_CLOSE_ARCHIVE);
                  finishJob();
                  for (int i = 0; i < 8; ++i) {
                      EXPECT_TRUE(job->waitFor("EOF /root/f" + std::to_string(i), 0)) << i;
                  }
                  EXPECT_TRUE(log().contains("Processing Probe Head Reply. Flags = 1, Token = 2 "));
                  EXPECT_TRUE(log().contains("Resumign restore message processor"));
                  // The final marker carries the cumulative count 8, after markers at 2, 4 and 6.
                  EXPECT_TRUE(log().contains("Sending seek marker, num-msgs=8"));
                  EXPECT_EQ(job->_fclRestoreUnix->_seeksSent, 8);
              }),
              0);
}

}  // namespace
}  // namespace jobtest
