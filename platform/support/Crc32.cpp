#include "platform/support/Crc32.h"

#include <libdeflate.h>

namespace wzcrc {

uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
    // libdeflate answers a null buffer with 0, its start value, where the CRC so far must stay.
    return length == 0 ? crc : libdeflate_crc32(crc, data, length);
}

}  // namespace wzcrc
