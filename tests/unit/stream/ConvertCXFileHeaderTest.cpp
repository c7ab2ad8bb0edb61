/*
 * Tests how ConvertCXFileHeaderFromNetOrder reads a file header from its wire payload into a
 * host-order CXFileHeader. Each test copies the shared fixture payload, views its bytes as a
 * header through asHeader, converts, and checks the fields against the fixture's expected values
 * or against raw bytes. The cases cover the aliasing names, a payload left unchanged, conversion
 * in place, bytes copied without swapping, a negative platform, and a name cut short or padded. A
 * final test checks what the CXFileHeader constructor writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clRestore/stream/ConvertCXFileHeader.h"
#include "tests/common/StreamPayloads.h"

namespace {

// Reinterprets the vector's own bytes without copying, so the pointer is valid only while the
// vector lives and is not resized.
CXFileHeader* asHeader(std::vector<unsigned char>& payload) {
    return reinterpret_cast<CXFileHeader*>(payload.data());
}

// Compares every named field one by one, so a failure names the field that differs.
void expectSameFields(const CXFileHeader& got, const CXFileHeader& want) {
    EXPECT_EQ(got.h_version, want.h_version);
    EXPECT_EQ(got.h_spare04, want.h_spare04);
    EXPECT_EQ(got.h_nlink, want.h_nlink);
    EXPECT_EQ(got.h_namelen, want.h_namelen);
    EXPECT_EQ(got.h_mode, want.h_mode);
    EXPECT_EQ(got.h_uid, want.h_uid);
    EXPECT_EQ(got.h_gid, want.h_gid);
    EXPECT_EQ(got.h_spare28, want.h_spare28);
    EXPECT_EQ(got.h_dev, want.h_dev);
    EXPECT_EQ(got.h_flags, want.h_flags);
    EXPECT_EQ(got.h_size, want.h_size);
    EXPECT_EQ(got.h_mtime, want.h_mtime);
    EXPECT_EQ(got.h_ctime, want.h_ctime);
    EXPECT_EQ(got.h_extentOffset, want.h_extentOffset);
    EXPECT_EQ(got.h_spare58, want.h_spare58);
    EXPECT_EQ(got.h_spare60, want.h_spare60);
    EXPECT_EQ(got.h_spare64, want.h_spare64);
    EXPECT_EQ(got.h_inoHigh, want.h_inoHigh);
    EXPECT_EQ(got.h_flags2, want.h_flags2);
    EXPECT_EQ(got.h_rdev, want.h_rdev);
    EXPECT_EQ(got.h_inoLow, want.h_inoLow);
    // Compared as four raw bytes from isFromHFS onward, whatever fields those bytes hold.
    EXPECT_EQ(0, memcmp(&got.isFromHFS, &want.isFromHFS, 4));
    EXPECT_EQ(got.h_atime, want.h_atime);
    EXPECT_EQ(got.h_platform, want.h_platform);
    // The whole name array is compared, so bytes after the terminator must match too.
    EXPECT_EQ(0, memcmp(got.h_filename, want.h_filename, CXHDR_NAME_SIZE));
}

TEST(ConvertCXFileHeader, HandWrittenPayloadGivesEachFieldInHostOrder) {
    std::vector<unsigned char> payload = fcltest::fileHeaderFixture();
    CXFileHeader host;
    // A result of 0 means the conversion succeeded.
    EXPECT_EQ(ConvertCXFileHeaderFromNetOrder(asHeader(payload), &host), 0);
    expectSameFields(host, fcltest::fileHeaderFixtureValues());
    // The second names read the same storage.
    EXPECT_EQ(host.mode, 0100644u);
    EXPECT_EQ(host.sourcePlatform, 25);
    EXPECT_EQ(host.inodeLow, 0x89abcdefu);
    EXPECT_STREQ(host.name, fcltest::kFixtureName);
}

TEST(ConvertCXFileHeader, PayloadIsReadOnlyAndInPlaceConversionAgrees) {
    std::vector<unsigned char> payload = fcltest::fileHeaderFixture();
    const std::vector<unsigned char> before = payload;
    CXFileHeader host;
    // The result is ignored here; the point is that reading the payload does not write to it.
    ConvertCXFileHeaderFromNetOrder(asHeader(payload), &host);
    EXPECT_EQ(payload, before);

    // With source and destination the same, every field must still come out as it did when
    // converting into a separate record.
    EXPECT_EQ(ConvertCXFileHeaderFromNetOrder(asHeader(payload), asHeader(payload)), 0);
    expectSameFields(*asHeader(payload), host);
}

TEST(ConvertCXFileHeader, BytesAt0x78StayAsTheyArrived) {
    std::vector<unsigned char> payload = fcltest::fileHeaderFixture();
    CXFileHeader host;
    ConvertCXFileHeaderFromNetOrder(asHeader(payload), &host);
    // The four bytes at offset 0x78 must come out in the order they had on the wire, not swapped
    // as one number; h_isHfs is the first of them.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&host) + 0x78;
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(raw[1], 0x02);
    EXPECT_EQ(raw[2], 0x03);
    EXPECT_EQ(raw[3], 0x04);
    EXPECT_EQ(host.h_isHfs, 0x01);
}

TEST(ConvertCXFileHeader, NegativePlatformStaysNegative) {
    std::vector<unsigned char> payload = fcltest::fileHeaderFixture();
    // Big-endian two's complement for -5, written over the platform field at offset 0x80.
    const std::vector<unsigned char> minusFive = fcltest::fromHex("ff ff ff fb");
    std::copy(minusFive.begin(), minusFive.end(), payload.begin() + 0x80);
    CXFileHeader host;
    ConvertCXFileHeaderFromNetOrder(asHeader(payload), &host);
    EXPECT_EQ(host.h_platform, -5);
}

TEST(ConvertCXFileHeader, NameFillingAllBytesIsCutTo1027) {
    std::vector<unsigned char> payload = fcltest::fileHeaderFixture();
    // The name region gets no NUL at all, and the destination name is pre-filled with 'x', so a
    // missing terminator would show.
    std::fill(payload.begin() + CXHDR_FIXED_SIZE, payload.end(), 'n');
    CXFileHeader host;
    memset(host.h_filename, 'x', sizeof host.h_filename);
    EXPECT_EQ(ConvertCXFileHeaderFromNetOrder(asHeader(payload), &host), 0);
    EXPECT_EQ(std::string(host.h_filename), std::string(1027, 'n'));
    EXPECT_EQ(host.h_filename[1027], '\0');
}

TEST(ConvertCXFileHeader, ShortNameIsPaddedWithNulsWhateverFollowedIt) {
    std::vector<unsigned char> payload = fcltest::fileHeaderFixture();
    // Leftovers behind the terminator on the wire, and in the record before the call.
    const size_t end = CXHDR_FIXED_SIZE + strlen(fcltest::kFixtureName) + 1;
    std::fill(payload.begin() + end, payload.end(), 'G');
    CXFileHeader host;
    memset(host.h_filename, 'x', sizeof host.h_filename);
    ConvertCXFileHeaderFromNetOrder(asHeader(payload), &host);
    EXPECT_STREQ(host.h_filename, fcltest::kFixtureName);
    // Checks every byte from the terminator to the end of the field, not just the first.
    for (size_t i = strlen(fcltest::kFixtureName); i < CXHDR_NAME_SIZE; ++i) {
        ASSERT_EQ(host.h_filename[i], '\0') << "byte " << i;
    }
}

TEST(CXFileHeader, ConstructorZeroesNumbersAndEmptiesTheName) {
    alignas(CXFileHeader) unsigned char storage[sizeof(CXFileHeader)];
    // The 0xee fill makes it visible which bytes the constructor writes.
    memset(storage, 0xee, sizeof storage);
    // Keeps the fill: stores to an object's storage before its constructor are otherwise dropped as dead.
    asm volatile("" : : "r"(storage) : "memory");
    CXFileHeader* header = new (storage) CXFileHeader;
    // Read back through a volatile view: the bytes the constructor leaves alone are, to the optimiser,
    // indeterminate, and that is exactly what is checked here.
    const volatile unsigned char* bytes = storage;
    // Every byte of the fixed part must be zero after construction.
    for (size_t i = 0; i < CXHDR_FIXED_SIZE; ++i) {
        const unsigned value = bytes[i];
        ASSERT_EQ(value, 0u) << "byte " << i;
    }
    EXPECT_EQ(header->h_filename[0], '\0');
    // The rest of the name is left as it was.
    const unsigned untouched = bytes[CXHDR_FIXED_SIZE + 1];
    EXPECT_EQ(untouched, 0xeeu);
}

}  // namespace
