#pragma once
// Optional headers as the stream carries them, for the items' access-list and attribute steps, and the attributes an
// item came out with.
#include <sys/xattr.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/support/ByteOrder.h"

namespace objtest {

constexpr unsigned long kRestoreAcls = 0x80;
constexpr uint32_t kTagXattr = 3;

inline void putBE32(std::string& out, uint32_t value) {
    unsigned char bytes[4];
    wzbytes::storeBE32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

// An optional header: its prefix (version, length of the rest, 8 zero bytes), then entries (tag, length, value).
inline std::string optHeader(const std::vector<std::pair<uint32_t, std::string>>& entries) {
    std::string body;
    for (const auto& e : entries) {
        putBE32(body, e.first);
        putBE32(body, static_cast<uint32_t>(e.second.size()));
        body += e.second;
    }
    std::string header;
    putBE32(header, 1);
    putBE32(header, static_cast<uint32_t>(body.size()));
    header.append(8, '\0');
    return header + body;
}

inline std::string xattrEntry(const std::string& name, const std::string& value) {
    return name + std::string(1, '\0') + value;
}

// The attribute `name` of the entry at `path` itself; "<none>" when it has none.
inline std::string xattrOf(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

}  // namespace objtest
