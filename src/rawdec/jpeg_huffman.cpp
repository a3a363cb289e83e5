#include "rawdec/jpeg_huffman.h"

#include <algorithm>

namespace tervix::rawdec {

const std::array<std::uint8_t, 64> kJpegZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// Calls found(p, k, index) for every prefix p of `bits` bits (at most kDctFastAcBits) on which
// the canonical search of JpegHuffmanBits::symbol stops within them: at length k, on the value of
// that index (which may lie past the values, where the search faults). The codes of length k are
// first code[k] + d for d below count[k]; in a table of malformed counts a shorter code may already
// have taken some of a longer code's prefixes, and the search stops at the shorter one.
template <class Found>
void each_short_code(const DctHuffmanTable& t, std::uint32_t bits, Found found) {
    std::array<bool, 1u << kDctFastAcBits> taken{};
    for (std::uint32_t k = 1; k <= bits; ++k) {
        const std::uint64_t first = t.first_codes[k];
        const std::uint64_t end = std::min<std::uint64_t>(first + t.counts[k], 1ull << k);
        for (std::uint64_t code = first; code < end; ++code) {
            const std::uint64_t index = t.shorter_codes[k] + (code - first);
            const std::uint32_t from = static_cast<std::uint32_t>(code << (bits - k));
            const std::uint32_t to = static_cast<std::uint32_t>((code + 1) << (bits - k));
            for (std::uint32_t p = from; p < to; ++p) {
                if (taken[p]) continue;
                taken[p] = true;
                found(p, k, index);
            }
        }
    }
}

}  // namespace

DctHuffmanTable build_dct_huffman_table(std::span<const std::uint8_t, 16> counts,
                                        std::span<const std::uint8_t> values) {
    DctHuffmanTable t;
    t.values.assign(values.begin(), values.end());
    for (int k = 1; k <= 16; ++k) t.counts[k] = counts[k - 1];
    for (int k = 2; k <= 16; ++k) {
        t.shorter_codes[k] = t.shorter_codes[k - 1] + t.counts[k - 1];
        t.first_codes[k] = (t.first_codes[k - 1] + t.counts[k - 1]) * 2;
    }
    // The symbol the search finds for each prefix of kDctFastBits bits when it stops within them
    // on a value of the table.
    each_short_code(t, kDctFastBits, [&](std::uint32_t p, std::uint32_t k, std::uint64_t index) {
        if (index < t.values.size()) t.fast[p] = static_cast<std::uint16_t>(k << 8 | t.values[index]);
    });
    // The same over kDctFastAcBits bits, where the symbol's value bits follow within them.
    each_short_code(t, kDctFastAcBits, [&](std::uint32_t p, std::uint32_t k, std::uint64_t index) {
        if (index >= t.values.size()) return;
        const std::uint32_t run = t.values[index] >> 4;
        const std::uint32_t size = t.values[index] & 15;
        if (size == 0 || k + size > kDctFastAcBits) return;
        const std::uint32_t v = (p >> (kDctFastAcBits - k - size)) & ((1u << size) - 1);
        const std::int32_t value = v >= (1u << (size - 1))
                                       ? static_cast<std::int32_t>(v)
                                       : static_cast<std::int32_t>(v) - (1 << size) + 1;
        t.fast_ac[p] = {static_cast<std::int16_t>(value), static_cast<std::uint8_t>(run),
                        static_cast<std::uint8_t>(k + size)};
    });
    return t;
}

}  // namespace tervix::rawdec
