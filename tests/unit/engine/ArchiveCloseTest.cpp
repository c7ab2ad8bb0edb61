// Closing an archive file: the close goes to the restore head and returns only once the reader has taken the
// stream to its end; held seeks go first; a close without an open archive does nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clRestore/options/FclRestoreUNIX.h"
#include "tests/common/ArchiveBuilder.h"
#include "tests/unit/engine/BareJob.h"
#include "tests/unit/engine/PipelineFixture.h"

namespace jobtest {
namespace {

class ArchiveCloseTest : public PipelineFixture {};

// Linear search over the recorded job events for an exact match.
bool contains(const std::vector<std::string>& events, const std::string& event) {
    for (const std::string& e : events) {
        if (e == event) {
            return true;
        }
    }
    return false;
}

TEST_F(ArchiveCloseTest, CloseReturnsOnlyAfterTheReaderSawTheEndOfTheArchive) {
    fcltest::ArchiveBuilder stream(media_, 1);
    stream.file("/root/a", "a");
    stream.file("/root/b", "b");
    stream.file("/root/c", "c");
    stream.finish();

    EXPECT_EQ(inChild([&] {
                  PipelineJob* job = startPipelineJob();
                  // The hold is set before the archive opens, so the reader stops at the end of
                  // /root/b and has not yet reached /root/c.
                  job->holdAt("EOF /root/b");
                  ASSERT_EQ(openArchive(1), FSR_MSG_SUCCESS);
                  send(FSR_MSG_READ_ALL);
                  ASSERT_TRUE(job->waitHeld(20000));
                  send(FSR_MSG_CLOSE_ARCHIVE);
                  // RESTART_INFO is queued behind the close, so the point at which it is handled
                  // shows when the close returned.
                  send(FSR_MSG_RESTART_INFO);
                  // The close waits while the reader is held inside the stream.
                  ASSERT_TRUE(logged("Waiting for readPipeline thread to exit...", 20000));
                  // After 1.5 seconds RESTART_INFO must still be unhandled, because the close
                  // stays blocked for as long as the reader is held.
                  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                  EXPECT_FALSE(job->waitFor("RESTART_INFO", 0));
                  // Releasing the hold lets the reader go through /root/c to the end of the
                  // stream, which lets the close finish.
                  job->release();
                  ASSERT_TRUE(job->waitFor("RESTART_INFO", 20000));
                  // The message after the close found the reader ended, after the whole stream.
                  std::vector<std::string> events = job->events();
                  // running=0 shows the reader thread had already exited when the next message was
                  // handled.
                  EXPECT_EQ(events.back(), "RESTART_INFO running=0");
                  EXPECT_TRUE(contains(events, "EOF /root/c"));
                  EXPECT_TRUE(log().contains("Received PL_FS_CLOSE_AFILE buffer. Exiting thread..."));
                  EXPECT_TRUE(log().contains("Exiting the readPipeline thread..."));
                  finishJob();
              }),
              0);
}

TEST_F(ArchiveCloseTest, CloseWithoutAnOpenArchiveOnlyLogsAndEndsARevert) {
    BareJob<> bare;
    bare.job._archiveOpen = 0;
    bare.job._initData->appType = 0x68;
    // The revert flag is set beforehand so the test can see that the close clears it even with no
    // archive open.
    FclRestore::m_ignoreMsgsForRevert = true;
    EXPECT_TRUE(bare.job.OnMsgCloseArchive());
    EXPECT_FALSE(FclRestore::m_ignoreMsgsForRevert);
    EXPECT_TRUE(bare.log->contains("Ignoring Close messages because no archive file is open."));
    // No message follows, so nothing was passed on to the restore head.
    EXPECT_EQ(bare.next(1), 0u);
}

TEST_F(ArchiveCloseTest, HeldProxySeeksGoBeforeTheClose) {
    BareJob<> bare;
    bare.job._proxyClientDestination = true;
    std::vector<FSRSeekArchive_10> seeks(3);
    for (size_t i = 0; i < seeks.size(); ++i) {
        // The offsets are 100, 200 and 300, so the third entry can be checked after the batch is
        // sent.
        seeks[i].offset = 100 * (i + 1);
    }
    auto array = seekArray<FSRSeekArchiveArray_10>(seeks);
    ASSERT_TRUE(bare.job.OnMsgSeekToOffset10(&array));
    // With a proxy client destination, the seeks are held in the batch rather than sent at once.
    EXPECT_EQ(bare.next(1), 0u) << "held, not sent";

    EXPECT_TRUE(bare.job.OnMsgCloseArchive());
    // The close sends the held seeks as one SEEK_TO_OFFSET message ahead of itself, then empties
    // the batch.
    ASSERT_EQ(bare.next(), FSR_MSG_SEEK_TO_OFFSET);
    const auto& sent = bare.record<FSRSeekArchiveArray>();
    ASSERT_EQ(sent.count, 3u);
    EXPECT_EQ(sent.entries[2].offset, 300u);
    EXPECT_EQ(bare.next(), FSR_MSG_CLOSE_ARCHIVE);
    EXPECT_EQ(bare.job._fclRestoreUnix->_seekBatch.count, 0u);
}

TEST_F(ArchiveCloseTest, HeldSeeksBelowTheRestartPointAreDroppedAndTheCloseStillGoes) {
    BareJob<> bare(FSR_OPT_RESTART | FSR_OPT_RESTART_SKIP);
    bare.job._proxyClientDestination = true;
    // Both held seeks count as file number 2, which is below the restart number of 100, so the
    // close drops them.
    bare.job._restartFileNum = 100;
    std::vector<FSRSeekArchive_10> seeks(2);
    char name[] = "link";
    seeks[0].linkName = name;
    auto array = seekArray<FSRSeekArchiveArray_10>(seeks);
    ASSERT_TRUE(bare.job.OnMsgSeekToOffset10(&array));

    EXPECT_TRUE(bare.job.OnMsgCloseArchive());
    EXPECT_TRUE(bare.log->contains("Current file number = 2 < restart file number = 100"));
    // The close is the first message sent, with no seek message ahead of it.
    EXPECT_EQ(bare.next(), FSR_MSG_CLOSE_ARCHIVE);
    EXPECT_EQ(bare.job._fclRestoreUnix->_seekBatch.count, 0u);
    EXPECT_EQ(bare.job._fclRestoreUnix->_seekBatch.entries[0].linkName, nullptr);
}

}  // namespace
}  // namespace jobtest
