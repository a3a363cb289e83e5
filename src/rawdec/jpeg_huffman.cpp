#include "rawdec/jpeg_huffman.h"

namespace tervix::rawdec {

const std::array<std::uint8_t, 64> kJpegZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

DctHuffmanTable build_dct_huffman_table(std::span<const std::uint8_t, 16> counts,
                                        std::span<const std::uint8_t> values) {
    DctHuffmanTable t;
    t.values.assign(values.begin(), values.end());
    for (int k = 1; k <= 16; ++k) t.counts[k] = counts[k - 1];
    for (int k = 2; k <= 16; ++k) {
        t.shorter_codes[k] = t.shorter_codes[k - 1] + t.counts[k - 1];
        t.first_codes[k] = (t.first_codes[k - 1] + t.counts[k - 1]) * 2;
    }
    // What the canonical search of JpegHuffmanBits::symbol finds for each prefix of
    // kDctFastBits bits when it stops within them on a value of the table.
    for (std::uint32_t p = 0; p < t.fast.size(); ++p) {
        for (std::uint32_t k = 1; k <= kDctFastBits; ++k) {
            const std::uint32_t d = (p >> (kDctFastBits - k)) - t.first_codes[k];
            if (d >= t.counts[k]) continue;
            const std::uint64_t index = t.shorter_codes[k] + d;
            if (index < t.values.size()) {
                t.fast[p] = static_cast<std::uint16_t>(k << 8 | t.values[index]);
            }
            break;
        }
    }
    return t;
}

void JpegHuffmanBits::top_up() {
    while (count_ <= 56) {
        std::uint64_t byte = 0xFF;
        if (position_ < data_.size()) {
            const std::uint8_t b = data_[position_];
            if (b != 0xFF) {
                byte = b;
                ++position_;
            } else if (position_ + 1 < data_.size() && data_[position_ + 1] == 0x00) {
                position_ += 2;
            }
        }
        bits_ |= byte << (56 - count_);
        count_ += 8;
    }
}

}  // namespace tervix::rawdec
