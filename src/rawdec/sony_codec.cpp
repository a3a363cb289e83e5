// The compressed ARW rows, the tone curve and the SR2 cipher.
#include "rawdec/sony_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/parallel.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint32_t kCodeMax = 2047;
constexpr std::uint32_t kCurveMax = 65535;
constexpr std::uint32_t kCipherMultiplier = 48828125;
constexpr std::size_t kPadWords = 128;
constexpr std::uint64_t kBlockBytes = 16;
constexpr std::uint64_t kBlockSamples = 16;

// A little-endian 64-bit word as loaded from memory.
std::uint64_t le64(std::uint64_t stored) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(stored);
    return stored;
}

}  // namespace

std::vector<std::uint16_t> expand_tone_curve(const std::array<std::uint32_t, 6>& knots,
                                             std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint16_t> out;
    if (end <= first) return out;
    out.reserve(end - first);
    for (std::uint64_t i = first; i < end; ++i) {
        const auto x = static_cast<std::uint32_t>(2 * i);
        std::uint32_t s = 0;
        while (s < 4 && x > knots[s + 1]) ++s;
        std::uint32_t value = 0;
        for (std::uint32_t t = 0; t < s; ++t) value += (knots[t + 1] - knots[t]) << t;
        value += (x - knots[s]) << s;
        out.push_back(static_cast<std::uint16_t>(std::min(value, kCurveMax)));
    }
    return out;
}

std::vector<std::uint16_t> build_sony_tone_curve(const std::array<std::uint32_t, 4>& tag) {
    const std::array<std::uint32_t, 6> knots = {0,           tag[0] >> 2, tag[1] >> 2,
                                                tag[2] >> 2, tag[3] >> 2, UINT32_MAX};
    return expand_tone_curve(knots, 0, kSonyToneCurveSize);
}

void decode_arw2_row(std::span<const std::uint8_t> coded, std::span<std::uint16_t> out) {
    const std::uint64_t blocks = std::min<std::uint64_t>(out.size() / kBlockSamples,
                                                         coded.size() / kBlockBytes);
    const std::uint64_t n = out.size();
    for (std::uint64_t b = 0; b < blocks; ++b) {
        // The block as two 64-bit halves, low first.
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;
        std::memcpy(&lo, coded.data() + b * kBlockBytes, 8);
        std::memcpy(&hi, coded.data() + b * kBlockBytes + 8, 8);
        lo = le64(lo);
        hi = le64(hi);
        const auto low = static_cast<std::uint32_t>(lo);
        const std::uint32_t max = low & 0x7FF;
        const std::uint32_t min = (low >> 11) & 0x7FF;
        const std::uint32_t imax = (low >> 22) & 0xF;
        const std::uint32_t imin = (low >> 26) & 0xF;
        const std::uint32_t d = max >= min ? max - min : 0;
        const std::uint32_t sh = d < 128 ? 0 : d < 256 ? 1 : d < 512 ? 2 : d < 1024 ? 3 : 4;
        const std::uint64_t base = 32 * (b / 2) + (b % 2);
        const std::uint64_t last = std::min<std::uint64_t>(kBlockSamples, (n - base + 1) / 2);
        std::uint16_t* dst = out.data() + base;
        // The offsets from bit 30 on, seven bits each; a fifteenth (equal indices) wraps to bits
        // 0-6 of the block.
        unsigned __int128 fields = ((static_cast<unsigned __int128>(hi) << 64) | lo) >> 30;
        fields |= static_cast<unsigned __int128>(lo & 0x7F) << 98;
        for (std::uint32_t j = 0; j < last; ++j) {
            std::uint32_t sample = 0;
            if (j == imax) {
                sample = max;
            } else if (j == imin) {
                sample = min;
            } else {
                const auto v = static_cast<std::uint32_t>(fields) & 0x7F;
                fields >>= 7;
                sample = std::min(min + (v << sh), kCodeMax);
            }
            dst[2 * j] = static_cast<std::uint16_t>(sample);
        }
    }
}

void decode_arw2(std::span<const std::uint8_t> coded, std::uint64_t width, std::uint64_t rows,
                 const SonyRowSink& sink) {
    if (width == 0) return;
    const std::uint64_t whole_rows = std::min(rows, coded.size() / width);
    engine::parallel_rows(whole_rows, [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<std::uint16_t> row(width, 0);
        for (std::uint64_t r = begin; r < end; ++r) {
            decode_arw2_row(coded.subspan(r * width, width), row);
            sink(r, row);
        }
    });
}

void decipher_sr2(std::span<std::uint8_t> data, std::uint32_t key) {
    std::array<std::uint32_t, kPadWords> pad{};
    std::uint32_t k = key;
    for (std::size_t p = 0; p < 4; ++p) {
        k = k * kCipherMultiplier + 1;
        pad[p] = k;
    }
    pad[3] = (pad[3] << 1) | ((pad[0] ^ pad[2]) >> 31);
    for (std::size_t p = 4; p < 127; ++p) {
        pad[p] = ((pad[p - 4] ^ pad[p - 2]) << 1) | ((pad[p - 3] ^ pad[p - 1]) >> 31);
    }
    const std::size_t words = data.size() / 4;
    for (std::size_t j = 0; j < words; ++j) {
        const std::size_t q = 127 + j;
        pad[q % kPadWords] = pad[(q + 1) % kPadWords] ^ pad[(q + 65) % kPadWords];
        std::uint8_t* w = data.data() + 4 * j;
        const std::uint32_t word = std::uint32_t{w[0]} << 24 | std::uint32_t{w[1]} << 16 |
                                   std::uint32_t{w[2]} << 8 | w[3];
        const std::uint32_t plain = word ^ pad[q % kPadWords];
        w[0] = static_cast<std::uint8_t>(plain >> 24);
        w[1] = static_cast<std::uint8_t>(plain >> 16);
        w[2] = static_cast<std::uint8_t>(plain >> 8);
        w[3] = static_cast<std::uint8_t>(plain);
    }
}

}  // namespace tervix::rawdec
