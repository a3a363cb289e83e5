// The 64 bits of a most-significant-bit-first stream that start at a bit position, shared by the
// bit readers of the maker codecs.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace tervix::rawdec {

// The next 64 bits of `data` from bit `position` (at least 57 of them from the data; positions
// past its end read as zeros).
inline std::uint64_t msb_bit_window(std::span<const std::uint8_t> data, std::uint64_t position) {
    const std::uint64_t byte = position / 8;
    std::uint64_t w = 0;
    if (byte + 8 <= data.size()) {
        std::memcpy(&w, data.data() + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        for (std::uint64_t i = 0; i < 8; ++i) {
            const std::uint64_t b = byte + i < data.size() ? data[byte + i] : 0;
            w |= b << (56 - 8 * i);
        }
    }
    return w << (position % 8);
}

}  // namespace tervix::rawdec
