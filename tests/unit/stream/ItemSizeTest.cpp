// An item's data and holes add up to the size its header gives, or the item fails: a stream that lies cannot grow a
// file past what it claimed, nor pass off part of an item as the whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clRestore/engine/FclRestore.h"

#include "tests/unit/stream/StreamFixture.h"

namespace {

using streamtest::hostHeader;

// A data buffer of `data`, or a hole of `hole` bytes when `data` is null.
struct Piece {
    const char* data;
    uint32_t hole;
};

struct SizeCase {
    const char* label;
    uint64_t size;
    uint64_t mode;
    std::vector<Piece> pieces;
    const char* result;       // the item's recorded result
    std::vector<int> writes;  // the lengths written
    int32_t platform = CXHDR_PLATFORM_UNIX;
};

class ItemSize : public streamtest::StreamFixture, public ::testing::WithParamInterface<SizeCase> {
protected:
    ItemSize() { checkSizes_ = true; }
    void item(const std::string& name, uint64_t size, uint64_t mode = 0100644, int32_t platform = CXHDR_PLATFORM_UNIX) {
        CXFileHeader fields = hostHeader(name, mode);
        fields.h_size = size;
        fields.h_platform = platform;
        header(fields);
    }
    void send(const std::vector<Piece>& pieces) {
        for (const Piece& piece : pieces) {
            piece.data != nullptr ? data(piece.data) : hole(piece.hole);
        }
    }
};

const SizeCase kCases[] = {
    {"exact", 8, 0100644, {{"abcd", 0}, {nullptr, 4}}, "/dst/f 0x0 obj", {4, 4}},
    {"dataPastTheSize", 4, 0100644, {{"abcdefgh", 0}}, "/dst/f 0x1700003e obj", {}},
    {"secondBufferPastTheSize", 6, 0100644, {{"abcd", 0}, {"efgh", 0}}, "/dst/f 0x1700003e obj", {4}},
    {"holePastTheSize", 10, 0100644, {{"abcd", 0}, {nullptr, 4000000}}, "/dst/f 0x1700003e obj", {4}},
    {"shortOfTheSize", 100, 0100644, {{"abcd", 0}}, "/dst/f 0x1700003e obj", {4}},
    {"linkTargetPastTheSize", 3, 0120777, {{"/etc/passwd", 0}}, "/dst/f 0x1700003e obj", {}},
    // A Windows client's file brings the backup stream it read, of which its size counts only the main data: more
    // than the size is no lie, less still is. Its links and extents are held as every other item is.
    {"windowsFilePastTheSize", 4, 0100644, {{"abcd", 0}, {"efgh", 0}, {nullptr, 4}}, "/dst/f 0x0 obj", {4, 4, 4}, 2},
    {"windowsFileShortOfTheSize", 100, 0100644, {{"abcd", 0}}, "/dst/f 0x1700003e obj", {4}, 213},
    {"windowsLinkTargetPastTheSize", 3, 0120777, {{"/etc/passwd", 0}}, "/dst/f 0x1700003e obj", {}, 2},
};

TEST_P(ItemSize, HoldsTheItemToItsHeader) {
    item("/f", GetParam().size, GetParam().mode, GetParam().platform);
    send(GetParam().pieces);
    eof();
    ASSERT_FALSE(journal_.results.empty());
    EXPECT_EQ(GetParam().result, journal_.results.back());
    EXPECT_EQ(GetParam().writes, journal_.writeLengths);
}

INSTANTIATE_TEST_SUITE_P(Table, ItemSize, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Every kind of item is held to its header, in the terms its object reads the data. Kinds whose data is raw bytes
// (an Apple item's forks and attribute block, an extent's range, an item of an application outside the Unix
// file-system set) must come whole; a container's own data and a stub without data may stop short of the size (the
// extents bring the rest; the size is the file's the stub stands for), never pass it.
struct KindCase {
    const char* label;
    std::function<void(CXFileHeader&, FclRestore&)> make;
    bool mayEndShort;
};

const KindCase kKinds[] = {
    {"apple",
     [](CXFileHeader& h, FclRestore&) {
         h.h_isHfs = 1;
         h.h_extentOffset = 4;  // a data fork of 4 bytes, a resource fork of 4 and the attribute block
     },
     false},
    {"extent", [](CXFileHeader& h, FclRestore&) { h.h_flags2 = CXHDR_F2_EXTENT; }, false},
    {"extentOfAWindowsClient",
     [](CXFileHeader& h, FclRestore&) {
         h.h_flags2 = CXHDR_F2_EXTENT;
         h.h_platform = 2;
     },
     false},
    {"container", [](CXFileHeader& h, FclRestore&) { h.h_flags2 = CXHDR_F2_CONTAINER; }, true},
    {"stubWithoutData", [](CXFileHeader&, FclRestore&) { g_bStubWithNoData = true; }, true},
    {"otherApplication", [](CXFileHeader&, FclRestore& job) { job._initData->appType = 33; }, false},
};

class ItemKindSize : public streamtest::StreamFixture, public ::testing::WithParamInterface<KindCase> {
protected:
    ItemKindSize() { checkSizes_ = true; }
    void kindItem(uint64_t size) {
        CXFileHeader fields = hostHeader("/f");
        fields.h_size = size;
        GetParam().make(fields, *job_);
        header(fields);
    }
};

TEST_P(ItemKindSize, NoKindRunsPastItsSize) {
    kindItem(100);
    data(std::string(60, 'a'));
    data(std::string(41, 'b'));
    eof();
    EXPECT_EQ((std::vector<std::string>{"/dst/f 0x1700003e obj"}), journal_.results);
    EXPECT_EQ((std::vector<int>{60}), journal_.writeLengths);
}

// The whole size in data, then three holes of nearly 4 GiB: the holes never reach the file.
TEST_P(ItemKindSize, HolesPastTheSizeNeverGrowTheFile) {
    kindItem(100);
    data(std::string(100, 'h'));
    for (int i = 0; i < 3; ++i) {
        hole(0xfffff000u);
    }
    eof();
    EXPECT_EQ((std::vector<std::string>{"/dst/f 0x1700003e obj"}), journal_.results);
    EXPECT_EQ((std::vector<int>{100}), journal_.writeLengths);
    EXPECT_EQ(callsFrom("hole"), std::vector<std::string>{});
}

TEST_P(ItemKindSize, WholeIsRestoredAndShortFailsUnlessTheKindMayEndShort) {
    kindItem(100);
    data(std::string(100, 'w'));
    eof();
    kindItem(100);
    data(std::string(10, 's'));
    eof();
    EXPECT_EQ((std::vector<std::string>{"/dst/f 0x0 obj",
                                        GetParam().mayEndShort ? "/dst/f 0x0 obj" : "/dst/f 0x1700003e obj"}),
              journal_.results);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ItemKindSize, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

// An Apple file's data fork and attribute block must fit in its size: a header that says otherwise lies about a fork,
// and the item is refused before anything is made for it.
TEST_F(ItemSize, AnAppleFileWhoseForksDoNotFitItsSizeIsRefused) {
    const struct {
        uint64_t size;
        uint64_t dataFork;
        const char* result;
    } cases[] = {
        {1000, 600, "/dst/a 0x0 obj"},  // a resource fork of 308 bytes
        {692, 600, "/dst/a 0x0 obj"},   // no resource fork
        {650, 600, "/a 0x1700003e"},    // the attribute block cut
        {100, 600, "/a 0x1700003e"},    // the data fork past the size
        {10, 0, "/a 0x1700003e"},       // no room for the attribute block
    };
    for (const auto& c : cases) {
        journal_.results.clear();
        CXFileHeader fields = hostHeader("/a");
        fields.h_isHfs = 1;
        fields.h_size = c.size;
        fields.h_extentOffset = c.dataFork;
        header(fields);
        data(std::string(c.size, 'd'));
        eof();
        EXPECT_EQ(std::vector<std::string>{c.result}, journal_.results) << c.size << "/" << c.dataFork;
    }
}

// An item whose end never comes is judged by its size when the next header closes it: whole, it is closed as before
// (without a result of its own); short, it is recorded failed.
TEST_F(ItemSize, AnItemWithoutItsEndIsJudgedByItsSize) {
    item("/whole", 4);
    data("abcd");
    item("/short", 8);
    data("abcd");
    item("/next", 2);
    data("xy");
    eof();
    EXPECT_EQ((std::vector<std::string>{"/dst/short 0x1700003e obj", "/dst/next 0x0 obj"}), journal_.results);
}

}  // namespace
