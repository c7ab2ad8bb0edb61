/*
 * Checks the fclarchive stream-record encoders byte for byte against hand-written payloads. Most
 * tests fill the output buffer with 0xee before encoding, so any byte the encoder leaves unwritten
 * fails the comparison. The records covered are file headers, read-error records, pre-headers,
 * hole and probe-reply words, and the optional-header builder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/archive/StreamRecords.h"
#include "protocol/FSRPreHeader.h"
#include "tests/common/StreamPayloads.h"

namespace {

using fcltest::fromHex;

TEST(StreamRecords, FileHeaderEncodesToTheHandWrittenPayload) {
    std::vector<unsigned char> out(CXHDR_SIZE, 0xee);
    fclarchive::encodeFileHeader(fcltest::fileHeaderFixtureValues(), out.data());
    EXPECT_EQ(out, fcltest::fileHeaderFixture());
}

TEST(StreamRecords, FileHeaderNameIsTerminatedAndPaddedWhateverTheRecordHeld) {
    CXFileHeader header = fcltest::fileHeaderFixtureValues();
    // Filling the whole name field leaves no terminator in the record, so the encoder has to
    // supply one itself.
    memset(header.h_filename, 'q', sizeof header.h_filename);
    std::vector<unsigned char> out(CXHDR_SIZE, 0xee);
    fclarchive::encodeFileHeader(header, out.data());
    // Read as a C string from the end of the fixed part, the name area holds 1027 'q' bytes,
    // followed by a zero in the buffer's last byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + CXHDR_FIXED_SIZE), std::string(1027, 'q'));
    EXPECT_EQ(out.back(), 0);
}

TEST(StreamRecords, ReadErrorEncodesToTheHandWrittenPayload) {
    fclarchive::ReadErrorRecord record;
    record.nodeNumLow = 7;
    record.secondValue = 9;
    record.archiveFileIdWord3 = 3;
    record.archiveFileIdWord4 = 4;
    record.archiveId = 42;
    // 0x100000200 sets bits in both 32-bit halves, so a dropped or swapped half would show in the
    // payload.
    record.offset = 0x100000200ULL;
    record.nodeNumHigh = 11;
    std::vector<unsigned char> out(fclarchive::kReadErrorPayloadSize, 0xee);
    fclarchive::encodeReadError(record, out.data());
    EXPECT_EQ(out, fcltest::readErrorFixture());
}

TEST(StreamRecords, PreHeaderCarriesFlagsVersionAndAPaddedName) {
    std::vector<unsigned char> out(sizeof(FSRPreHeader), 0xee);
    ASSERT_TRUE(fclarchive::encodePreHeader(FSR_PREHDR_FIRST_NAME | FSR_PREHDR_HARD_LINK, 3, "/a/b", out.data()));
    // The flags word reads 6, the two flags ORed together, followed by version 3 and the name
    // bytes; the rest of the pre-header is zero.
    std::vector<unsigned char> want = fromHex("00 00 00 06  00 00 00 03  2f 61 2f 62");
    want.resize(sizeof(FSRPreHeader), 0);
    EXPECT_EQ(out, want);
}

TEST(StreamRecords, PreHeaderRefusesANameItCannotKeep) {
    std::vector<unsigned char> out(sizeof(FSRPreHeader), 0xee);
    // A 1024-character name still fits, but a 1025-character one is refused.
    EXPECT_TRUE(fclarchive::encodePreHeader(0, 0, std::string(1024, 'a').c_str(), out.data()));
    out.assign(out.size(), 0xee);
    EXPECT_FALSE(fclarchive::encodePreHeader(0, 0, std::string(1025, 'a').c_str(), out.data()));
    // The first byte is still 0xee, so a refused name writes nothing at the start of the record.
    EXPECT_EQ(out[0], 0xee);
}

TEST(StreamRecords, HoleAndProbeReplyAreBigEndian) {
    unsigned char hole[4];
    fclarchive::encodeHole(0xfffffffe, hole);
    EXPECT_EQ(std::vector<unsigned char>(hole, hole + 4), fromHex("ff ff ff fe"));
    unsigned char reply[16];
    // 4096 and 1 come out as two 8-byte big-endian words, 0x1000 and 0x1.
    fclarchive::encodeProbeReply(4096, 1, reply);
    EXPECT_EQ(std::vector<unsigned char>(reply, reply + 16),
              fromHex("00 00 00 00 00 00 10 00  00 00 00 00 00 00 00 01"));
}

TEST(StreamRecords, OptionalHeaderHasItsPrefixThenTaggedEntries) {
    fclarchive::OptHeaderBuilder builder;
    EXPECT_TRUE(builder.empty());
    builder.add(fclarchive::kOptTagAccessAcl, "u::rw-", 6);
    builder.addXattr("user.k", "v", 1);
    // The length 0x1e is 30: the ACL entry takes 8 tag and length bytes plus 6 data bytes (14),
    // and the xattr entry takes 8 plus 8 (16).
    std::vector<unsigned char> want = fromHex(R"(
        00 00 00 01  00 00 00 1e  00 00 00 00 00 00 00 00   # version 1, 30 bytes follow, 8 zero bytes
        00 00 00 01  00 00 00 06  75 3a 3a 72 77 2d         # access ACL "u::rw-"
        00 00 00 03  00 00 00 08  75 73 65 72 2e 6b 00 76   # xattr "user.k", NUL, "v"
    )");
    EXPECT_EQ(builder.payload(), want);

    builder.clear();
    EXPECT_TRUE(builder.empty());
    // After clear, only the 16-byte prefix remains, with its length word at zero.
    EXPECT_EQ(builder.payload(), fromHex("00 00 00 01  00 00 00 00  00 00 00 00 00 00 00 00"));
}

}  // namespace
