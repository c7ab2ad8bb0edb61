#pragma once
// XDR encoding and decoding of protocol records, walking their RecordLayout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/session/XdrLayout.h"

namespace wzsession {

// A 32-bit word as the wire holds it, most significant byte first.
inline uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void putBe32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The bytes of a message being encoded. Its room is kept from message to message, so that a small record is encoded
// without an allocation or a call to grow it.
class WireBuffer {
public:
    // Empties it, keeping its room.
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    unsigned char* data() { return bytes_.data(); }
    // `n` more bytes at the end, for the caller to write.
    unsigned char* extend(size_t n) {
        if (bytes_.size() - size_ < n) {
            bytes_.resize(size_ + n > 2 * bytes_.size() ? size_ + n : 2 * bytes_.size());
        }
        unsigned char* at = bytes_.data() + size_;
        size_ += n;
        return at;
    }

private:
    std::vector<unsigned char> bytes_;  // its size is the room; the message is the first size_ bytes
    size_t size_ = 0;
};

// Appends the encoding of the record at `record` to `out`. `length` is what the caller says the buffer holds; only
// a record with a trailing part reads past its fixed size, and never past `length`. Fails with a reason in `why`
// when a pointer is null while its count is not, a count is negative, or `out` would grow past `limit`.
bool encodeRecord(const RecordLayout& layout, const char* record, size_t length, WireBuffer& out, size_t limit,
                  std::string* why);
// Appends `length` raw bytes as variable opaque data.
bool encodeOpaque(const char* data, size_t length, WireBuffer& out, size_t limit, std::string* why);

// Memory a decoded record takes: its fixed part (with any trailing part) and, apart, its strings and entries.
struct DecodedSize {
    size_t fixed = 0;
    size_t outOfLine = 0;
};

// Checks that the `n` bytes at `wire` are exactly one record of `layout` (or one variable opaque when `layout` is
// null) and tells the memory it decodes into. Reads nothing outside the bytes given.
bool measureRecord(const RecordLayout* layout, const unsigned char* wire, size_t n, DecodedSize* size,
                   std::string* why);
// Decodes bytes that measureRecord accepted: the fixed part at `fixed`, strings and entries from `outOfLine`
// (8-byte aligned, as large as measured).
void decodeRecord(const RecordLayout* layout, const unsigned char* wire, size_t n, char* fixed, char* outOfLine);

}  // namespace wzsession
