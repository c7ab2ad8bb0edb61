// A stream of headers, data, holes and ends of file drives each item's object through its operations in order and
// records one result per item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clRestore/options/FclRestoreUNIX.h"
#include "clRestore/support/FsRestoreStatistics.h"
#include "clRestore/support/ItemErrorIds.h"
#include "platform/events/EvEvent.h"
#include "platform/log/LogWriter.h"
#include "tests/unit/stream/StreamFixture.h"

namespace {

using streamtest::Plan;
using Calls = std::vector<std::string>;

// Adds nothing to the fixture. It gives these tests their suite name.
class StreamOrder : public streamtest::StreamFixture {};

TEST_F(StreamOrder, EachItemRunsFromCreateToDestroyAndRecordsOneResult) {
    header("/src/a");
    data("hello", 3);
    hole(100);
    data("xy", 1);
    eof();
    // Size counts data and holes: 5 + 100 + 2 = 107. Compressed size counts only the data buffers'
    // compressedLength: 3 + 1 = 4.
    EXPECT_EQ(107u, job_->getStatistics()->getCurrFileSize());
    EXPECT_EQ(4u, job_->getStatistics()->getCurrFileCompSize());
    // Mode in octal. This item sends no data, and its object is still created, opened, closed and
    // destroyed.
    header("/src/d", 040755);
    eof();

    // The hole reaches the object as a write of its own length, between the two data writes, and
    // each result comes after the close and before the destroy.
    const Calls expected = {"create /src/a v0",
                            "open /dst/src/a",
                            "write 5",
                            "write 100",
                            "write 2",
                            "close /dst/src/a code=0x0",
                            "result /dst/src/a 0x0 obj",
                            "destroy /dst/src/a",
                            "create /src/d v0",
                            "open /dst/src/d",
                            "close /dst/src/d code=0x0",
                            "result /dst/src/d 0x0 obj",
                            "destroy /dst/src/d"};
    EXPECT_EQ(expected, journal_.calls);
    EXPECT_EQ("hello" + std::string(100, '\0') + "xy", journal_.bytes);
    // No object outlives its end of file.
    EXPECT_EQ(nullptr, job_->_ro);
}

// The data buffer's payload is handed over where it lies: the handler neither copies nor allocates per buffer.
TEST_F(StreamOrder, DataGoesToTheObjectStraightFromTheArchiveBuffer) {
    // Records the address each write receives, so the test can compare it with the archive buffer.
    struct AddressObject : FsRestoreObject {
        std::vector<const void*> seen;
        int writeData(void* buffer, int) override {
            seen.push_back(buffer);
            return 1;
        }
    };
    AddressObject object;
    // Set directly so no header is needed. It is cleared before the object leaves scope because
    // the fixture's destructor deletes job_->_ro.
    job_->_ro = &object;
    std::vector<unsigned char> buffer = streamtest::pipelineBuffer(8);
    job_->OnBufferPlData(buffer.data(), 8);
    job_->_ro = nullptr;
    ASSERT_EQ(1u, object.seen.size());
    EXPECT_EQ(buffer.data() + 96, object.seen[0]);
}

// One way an item ends up with no object. The label names the test instance, and expectedResult is
// the single result line the item should record.
struct NoObjectCase {
    const char* label;
    Plan plan;
    std::string expectedResult;
};

Plan declined(unsigned long code) {
    Plan plan;
    plan.kind = Plan::kDecline;
    plan.code = code;
    return plan;
}

Plan thrown(unsigned long code) {
    Plan plan;
    plan.kind = Plan::kThrow;
    plan.code = code;
    return plan;
}

// The test further down shows what this case gives: code 0x1700000b, with the job's failure reason
// set to insufficient memory.
Plan nullWithoutCode() {
    Plan plan;
    plan.kind = Plan::kNullWithoutCode;
    return plan;
}

// The object is made but its open fails with code.
Plan openFails(unsigned long code) {
    Plan plan;
    plan.script.openResult = 0;
    plan.script.openCode = code;
    return plan;
}

const NoObjectCase kNoObjectCases[] = {
    {"declined", declined(0x17000040), "/item 0x17000040"},
    {"thrownByNaming", thrown(0x1700005b), "/item 0x1700005b"},
    {"nullWithoutCodeIsNoMemory", nullWithoutCode(), "/item 0x1700000b"},
    {"openFailed", openFails(0x17000017), "/item 0x17000017"},
};

class ItemWithoutObject : public streamtest::StreamFixture, public ::testing::WithParamInterface<NoObjectCase> {};

// With no object, the data and the hole are dropped with no write, yet the size still counts them:
// 3 + 10 = 13. The result carries the source name and no "obj" mark, unlike the following item's
// "/dst/next ... obj".
TEST_P(ItemWithoutObject, DropsItsDataAndRecordsItsCodeAtItsEnd) {
    factory_->plans["/item"] = GetParam().plan;
    header("/item");
    data("abc");
    hole(10);
    eof();
    EXPECT_EQ(nullptr, job_->_ro);
    EXPECT_TRUE(journal_.writeLengths.empty());
    EXPECT_EQ(13u, job_->_currFileSize);
    EXPECT_EQ(std::vector<std::string>{GetParam().expectedResult}, journal_.results);
    // The next item starts clean.
    header("/next");
    eof();
    EXPECT_EQ("/dst/next 0x0 obj", journal_.results.back());
}

// Each instance is named by its label.
INSTANTIATE_TEST_SUITE_P(Table, ItemWithoutObject, ::testing::ValuesIn(kNoObjectCases),
                         [](const ::testing::TestParamInfo<NoObjectCase>& info) { return info.param.label; });

// The failure raises its event and sets a failure reason but does not make the job fatal.
TEST_F(StreamOrder, AnObjectThatCannotBeAllocatedSaysSoAndTheJobGoesOn) {
    factory_->plans["/item"] = nullWithoutCode();
    header("/item");
    EXPECT_EQ("Restore: Insufficient memory for process execution.", job_->getFailureReason());
    bool raised = false;
    for (const EvRaisedEvent& event : wzplatform::raisedEvents()) {
        raised = raised || event.messageId == 0x1700000b;
    }
    EXPECT_TRUE(raised);
    EXPECT_FALSE(job_->isFatalError());
}

// The header of "/b" arrives before any end of file for "/a". Object "/a" is closed with code 0
// and destroyed but records no result, and only "/b" records one.
TEST_F(StreamOrder, AMissingEndClosesThePreviousObjectWithoutAResult) {
    header("/a");
    data("1234");
    header("/b");
    eof();
    const Calls expected = {"create /a v0",          "open /dst/a",   "write 4",     "close /dst/a code=0x0",
                            "destroy /dst/a",        "create /b v0",  "open /dst/b", "close /dst/b code=0x0",
                            "result /dst/b 0x0 obj", "destroy /dst/b"};
    EXPECT_EQ(expected, journal_.calls);
}

// An item a rule leaves out ends the previous item's object first, so that its own data cannot reach it, and its end
// records it as skipped by its rule, whatever the item before it left in the factory's code.
TEST_F(StreamOrder, AnItemLeftOutByARuleNeitherFeedsThePreviousObjectNorPassesForRestored) {
    // With this application type, the second name below is one a rule leaves out.
    job_->_initData->appType = 0x16;
    header("/a");
    header("/x/{20d03aa2-7726-42d8-8381-fdda7a8a1c47}/y");
    data("zz");
    eof();
    // "zz" is written nowhere. The left-out item's result has no destination root and no "obj"
    // mark.
    const Calls expected = {"create /a v0", "open /dst/a", "close /dst/a code=0x0", "destroy /dst/a",
                            "result /x/{20d03aa2-7726-42d8-8381-fdda7a8a1c47}/y 0x170000b1"};
    EXPECT_EQ(expected, journal_.calls);
}

// The payload is 100 bytes, shorter than a header. The item's data is dropped, and its result has
// an empty name, hence the leading space.
TEST_F(StreamOrder, AHeaderBufferTooShortForAHeaderFailsTheItem) {
    std::vector<unsigned char> buffer = streamtest::pipelineBuffer(100);
    job_->OnBufferPlFsHdr(buffer.data(), &hdr_, &prehdr_);
    data("abc");
    eof();
    EXPECT_TRUE(journal_.writeLengths.empty());
    EXPECT_EQ(std::vector<std::string>{" 0x1700003e"}, journal_.results);
}

TEST_F(StreamOrder, EndOfFileWithoutObjectOrHeaderSendsAStatusWithoutName) {
    wzlog::ScopedCapture capture(0);
    std::vector<unsigned char> buffer = streamtest::pipelineBuffer(0);
    // No object and a null header. The status number is logged in decimal, and no result is
    // recorded.
    job_->OnBufferPlFsEof(buffer.data(), nullptr);
    EXPECT_TRUE(capture->contains("Sending status [385875976], media read err where the file name is not supplied."));
    EXPECT_TRUE(journal_.results.empty());
}

// The status sent for each item is in the log at its lowest level, with the item's name.
TEST_F(StreamOrder, EachItemsStatusIsLoggedWithItsName) {
    wzlog::ScopedCapture capture(0);
    header("/a");
    eof();
    EXPECT_TRUE(
        capture->contains("Sending status [" + std::to_string(0x1700003f) + "] for [" + journal_.root + "/a] "));
}

TEST_F(StreamOrder, ADependantPathIsReportedAfterTheClose) {
    // Returns a fixed dependant path and translated name, so the end of file has both to report.
    struct DependantObject : FsRestoreObject {
        char path[16] = "/dst/base";
        std::string name = "/dst/dep";
        char* getDependantPath() override { return path; }
        std::string getTranslatedPathname() override { return name; }
    };
    wzlog::ScopedCapture capture(0);
    job_->_ro = new DependantObject;
    eof();
    // No FIR session in this job: the send fails and says so.
    EXPECT_TRUE(capture->contains("Failed Sending Path,/dst/base, to FIR"));
    // The result uses the translated name, not the dependant path.
    EXPECT_EQ(std::vector<std::string>{"/dst/dep 0x0 obj"}, journal_.results);
}

}  // namespace
