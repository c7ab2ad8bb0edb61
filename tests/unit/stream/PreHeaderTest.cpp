// Each flag of a pre-header has its effect on the item that follows, and a name longer than the record holds fails
// its item instead of being cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clRestore/engine/FclRestore.h"
#include "platform/support/ByteOrder.h"
#include "protocol/PipelineBuffer.h"
#include "tests/unit/stream/StreamFixture.h"

namespace {

using Calls = std::vector<std::string>;

// Drives the pre-header handler directly and keeps a copy of the record it filled. A later item
// can then be sent under that pre-header, and checks can read the record after the handler is
// done. job_ and journal_ are made public so the case lambdas can reach them.
class PreHeaders : public streamtest::StreamFixture {
public:
    using StreamFixture::job_;
    using StreamFixture::journal_;

    // A PL_FS_PREHDR as the reader hands it over: the record zeroed first.
    void preHeader(uint32_t flags, const std::string& name, uint32_t version = 0) {
        // The payload is the size of the whole record: flags go at offset 0 and the version at 4,
        // both big-endian, and the name at 8.
        std::vector<unsigned char> buffer = streamtest::pipelineBuffer(sizeof(FSRPreHeader));
        unsigned char* payload = PipelineBufPayload(buffer.data());
        wzbytes::storeBE32(payload, flags);
        wzbytes::storeBE32(payload + 4, version);
        // At most FSR_PREHDR_NAME_SIZE bytes of the name are copied and no terminator is added, so
        // a longer name reaches the handler cut at the field's size.
        std::memcpy(payload + 8, name.data(), std::min(name.size(), FSR_PREHDR_NAME_SIZE));
        job_->initializePreHdr(&prehdr_);
        job_->OnBufferPlFsPreHdr(buffer.data(), &prehdr_);
        // seen_ keeps the record as the handler left it; item() sends this copy with its header,
        // and the checks read its linkName and version.
        seen_ = prehdr_;
    }
    // The item that follows, under the pre-header just handled.
    void item(const std::string& name) {
        // The item is ended at once, without data, so its only result line comes from the header
        // and the pre-header it is sent under.
        header(streamtest::hostHeader(name), &seen_);
        eof();
    }
    // Matches the whole call text, such as "create /src/a v7", which TestFactory notes with the
    // name and version it was asked for.
    bool called(const std::string& call) const {
        return std::find(journal_.calls.begin(), journal_.calls.end(), call) != journal_.calls.end();
    }

    FSRPreHeader seen_{};
};

// The stream and check parts are kept apart so that the loop can run both under the case's trace.
struct FlagCase {
    const char* what;
    std::function<void(PreHeaders&)> stream;
    std::function<void(PreHeaders&)> check;
};

TEST_F(PreHeaders, EachFlagHasItsEffect) {
    // Ended within its field, yet beyond what the record keeps.
    const std::string tooLong = "/src/" + std::string(FSR_PREHDR_NAME_MAX - 3, 'n');
    // tooLong has 5 + FSR_PREHDR_NAME_MAX - 3 = FSR_PREHDR_NAME_MAX + 2 characters.
    const std::vector<FlagCase> cases = {
        {"version given", [](PreHeaders& t) { t.preHeader(FSR_PREHDR_HAS_VERSION, "", 7), t.item("/src/a"); },
         [](PreHeaders& t) { EXPECT_TRUE(t.called("create /src/a v7")); }},
        {"version without its flag", [](PreHeaders& t) { t.preHeader(0, "", 7), t.item("/src/a"); },
         [](PreHeaders& t) { EXPECT_TRUE(t.called("create /src/a v0")); }},
        {"stub without data, for its item only",
         [](PreHeaders& t) {
             // The stub-without-data flag is set by the pre-header itself, before any item comes;
             // the check shows that, with it, the hard-link and first-name flags open no group.
             t.preHeader(FSR_PREHDR_STUB_NO_DATA | FSR_PREHDR_HARD_LINK | FSR_PREHDR_FIRST_NAME, "/src/s");
             EXPECT_TRUE(g_bStubWithNoData);
             t.item("/src/s");
         },
         [](PreHeaders& t) {
             // The flag is cleared once its item is done, so it lasts for that one item only.
             EXPECT_FALSE(g_bStubWithNoData);
             EXPECT_TRUE(t.job_->previousName.empty()) << "no group for a stub without data";
         }},
        {"first name of a hard-link group",
         [](PreHeaders& t) { t.preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, "/src/first/"); },
         [](PreHeaders& t) {
             // The group's name and map key lose the trailing slash, while the record keeps the
             // name as it came.
             EXPECT_EQ(t.job_->previousName, "/src/first");
             ASSERT_EQ(t.job_->realLinkPathsMap["/src/first"].size(), 1u);
             EXPECT_FALSE(t.job_->realLinkPathsMap["/src/first"][0].stubGroup);
             EXPECT_STREQ(t.seen_.linkName, "/src/first/") << "the record keeps the name as it came";
         }},
        {"further name with no group open", [](PreHeaders& t) { t.preHeader(FSR_PREHDR_HARD_LINK, "/src/other"); },
         [](PreHeaders& t) {
             // A further name with no first name before it is dropped without a result and without
             // a map entry.
             EXPECT_TRUE(t.journal_.results.empty());
             EXPECT_TRUE(t.job_->realLinkPathsMap.empty());
         }},
        {"stub first name: the item takes the stub's name",
         [](PreHeaders& t) {
             // With the stub and first-name flags, the item is created under the pre-header's name
             // instead of its header's, and its group is marked as a stub group.
             t.preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_STUB, "/src/stub");
             t.item("/src/placeholder");
         },
         [](PreHeaders& t) {
             EXPECT_TRUE(t.called("create /src/stub v0"));
             EXPECT_TRUE(t.job_->realLinkPathsMap["/src/stub"][0].stubGroup);
         }},
        {"stub with the hard-link flag but no first name is a copy, which needs its stub",
         [](PreHeaders& t) { t.preHeader(FSR_PREHDR_STUB | FSR_PREHDR_HARD_LINK, "/src/copy"); },
         [](PreHeaders& t) {
             // A stub with the hard-link flag but no first name opens no group and records a
             // failure under its own name, with the DATA suffix.
             EXPECT_TRUE(t.job_->realLinkPathsMap.empty());
             EXPECT_EQ(t.journal_.results, std::vector<std::string>{"/src/copy 0x17000017 DATA"});
         }},
        {"a first name longer than the record is refused, never cut; an item with its own name keeps the version",
         [tooLong](PreHeaders& t) {
             // previousName keeps the too-long name whole while linkName stays empty. The item
             // keeps its own name and version 5.
             t.preHeader(FSR_PREHDR_HAS_VERSION | FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, tooLong, 5);
             t.item("/src/x");
         },
         [tooLong](PreHeaders& t) {
             EXPECT_EQ(t.job_->previousName, tooLong);
             EXPECT_STREQ(t.seen_.linkName, "");
             EXPECT_EQ(t.seen_.version, 5u);
             EXPECT_TRUE(t.called("create /src/x v5"));
             // One line, the item's own: none for the refused name.
             EXPECT_EQ(t.journal_.results, std::vector<std::string>{"/dst/src/x 0x0 obj"});
         }},
        {"a refused first name fails the item that would take it, once, under that name",
         [tooLong](PreHeaders& t) {
             // Here the item would take the refused name, so it is never created and fails once,
             // reported under the long name with 0x1700002e.
             t.preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, tooLong);
             t.item("/__WZHardLink@-@-Files__/7");
         },
         [tooLong](PreHeaders& t) {
             EXPECT_FALSE(t.called("create /__WZHardLink@-@-Files__/7 v0"));
             EXPECT_EQ(t.journal_.results, std::vector<std::string>{tooLong + " 0x1700002e"});
         }},
        {"a refused stub name fails the item that would take it",
         [tooLong](PreHeaders& t) {
             t.preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_STUB, tooLong);
             t.item("/src/placeholder");
         },
         [tooLong](PreHeaders& t) {
             EXPECT_FALSE(t.called("create /src/placeholder v0"));
             EXPECT_EQ(t.journal_.results, std::vector<std::string>{tooLong + " 0x1700002e"});
         }},
        {"a further name longer than the record fails as an item of its own",
         [tooLong](PreHeaders& t) {
             // The group opened by the first name keeps its one entry; the long further name fails
             // alone, with the DATA suffix.
             t.preHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, "/src/first");
             t.preHeader(FSR_PREHDR_HARD_LINK, tooLong);
         },
         [tooLong](PreHeaders& t) {
             EXPECT_EQ(t.job_->realLinkPathsMap["/src/first"].size(), 1u);
             EXPECT_EQ(t.journal_.results, std::vector<std::string>{tooLong + " 0x1700002e DATA"});
         }},
        {"a stub without data keeps its flag when its name is refused",
         [tooLong](PreHeaders& t) { t.preHeader(FSR_PREHDR_STUB_NO_DATA, tooLong); },
         [](PreHeaders& t) {
             // The flag stays set although the name is refused, and nothing is recorded. The case
             // clears the global itself, since the loop does not.
             EXPECT_TRUE(g_bStubWithNoData);
             EXPECT_TRUE(t.journal_.results.empty());
             g_bStubWithNoData = false;
         }},
    };
    // Every case runs on the same job and journal, so the loop clears what the checks read before
    // each case.
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        journal_.calls.clear();
        journal_.results.clear();
        job_->realLinkPathsMap.clear();
        job_->previousName.clear();
        c.stream(*this);
        c.check(*this);
    }
}

}  // namespace
