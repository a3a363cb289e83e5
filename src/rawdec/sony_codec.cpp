// The compressed ARW rows, the tone curve and the SR2 cipher.
#include "rawdec/sony_codec.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/cpu.h"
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

namespace {

// One block b of the row through the layout's own steps: its samples at 32 (b / 2) + (b % 2) + 2j
// while inside the row's n samples.
void decode_arw2_block(const std::uint8_t* block, std::uint64_t b, std::uint16_t* row,
                       std::uint64_t n) {
    // The block as two 64-bit halves, low first.
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, block, 8);
    std::memcpy(&hi, block + 8, 8);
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
    std::uint16_t* dst = row + base;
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

// For each pair of maximum and minimum positions, where sample j's offset field lies: the byte
// pair holding it (a pshufb control, lanes 0-7 then 8-15) and the multiplier that lifts it to
// bits 7-13 of its 16-bit lane. The positions of the maximum and the minimum take nothing (a
// multiplier of 0), so they come out as the minimum; the maximum is put in afterwards.
struct alignas(64) FieldPlaces {
    std::array<std::uint8_t, 32> bytes;
    std::array<std::uint16_t, 16> lift;
};

const std::array<FieldPlaces, 256>& field_places() {
    static const std::array<FieldPlaces, 256> places = [] {
        std::array<FieldPlaces, 256> t{};
        for (std::uint32_t imax = 0; imax < 16; ++imax) {
            for (std::uint32_t imin = 0; imin < 16; ++imin) {
                FieldPlaces& e = t[imax * 16 + imin];
                // Equal positions leave fifteen fields for the other samples.
                const std::uint32_t other = imin == imax ? 16 : imin;
                for (std::uint32_t j = 0; j < 16; ++j) {
                    e.bytes[2 * j] = 0x80;
                    e.bytes[2 * j + 1] = 0x80;
                    e.lift[j] = 0;
                    if (j == imax || j == other) continue;
                    const std::uint32_t k = j - (j > imax ? 1 : 0) - (j > other ? 1 : 0);
                    const std::uint32_t at = (30 + 7 * k) % 128;
                    const std::uint32_t byte = at / 8;
                    e.bytes[2 * j] = static_cast<std::uint8_t>(byte);
                    e.bytes[2 * j + 1] = static_cast<std::uint8_t>(byte + 1 < 16 ? byte + 1 : 0x80);
                    e.lift[j] = static_cast<std::uint16_t>(1u << (7 - at % 8));
                }
            }
        }
        return t;
    }();
    return places;
}

// Block b's sixteen samples, lane j for sample j.
__attribute__((target("avx2"), always_inline)) inline __m256i arw2_block_avx2(
    const std::uint8_t* block, const std::array<FieldPlaces, 256>& places) {
    std::uint32_t low = 0;
    std::memcpy(&low, block, 4);
    if constexpr (std::endian::native == std::endian::big) low = __builtin_bswap32(low);
    const std::uint32_t max = low & 0x7FF;
    const std::uint32_t min = (low >> 11) & 0x7FF;
    const std::uint32_t imax = (low >> 22) & 0xF;
    const std::uint32_t imin = (low >> 26) & 0xF;
    const std::uint32_t d = max >= min ? max - min : 0;
    // d < 128 gives 0, then one more for each doubling up to 4.
    const std::uint32_t sh = std::min(4u, std::max(std::bit_width(d), 7u) - 7);
    const FieldPlaces& e = places[imax * 16 + imin];
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
    __m256i v = _mm256_shuffle_epi8(
        bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(e.bytes.data())));
    v = _mm256_mullo_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(e.lift.data())));
    v = _mm256_and_si256(_mm256_srli_epi16(v, 7), _mm256_set1_epi16(0x7F));
    v = _mm256_sll_epi16(v, _mm_cvtsi32_si128(static_cast<int>(sh)));
    v = _mm256_min_epu16(_mm256_add_epi16(v, _mm256_set1_epi16(static_cast<std::int16_t>(min))),
                         _mm256_set1_epi16(static_cast<std::int16_t>(kCodeMax)));
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i at_max =
        _mm256_cmpeq_epi16(lanes, _mm256_set1_epi16(static_cast<std::int16_t>(imax)));
    return _mm256_blendv_epi8(v, _mm256_set1_epi16(static_cast<std::int16_t>(max)), at_max);
}

// The first `pairs` pairs of blocks, each filling 32 samples of the row: the even block's
// samples at the even positions, the odd block's between them.
__attribute__((target("avx2"))) void decode_arw2_pairs_avx2(const std::uint8_t* coded,
                                                            std::uint16_t* row,
                                                            std::uint64_t pairs) {
    const auto& places = field_places();
    for (std::uint64_t q = 0; q < pairs; ++q) {
        const __m256i even = arw2_block_avx2(coded + 32 * q, places);
        const __m256i odd = arw2_block_avx2(coded + 32 * q + 16, places);
        const __m256i first = _mm256_unpacklo_epi16(even, odd);   // samples 0-3 | 8-11
        const __m256i second = _mm256_unpackhi_epi16(even, odd);  // samples 4-7 | 12-15
        auto* out = reinterpret_cast<__m256i*>(row + 32 * q);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(first, second, 0x31));
    }
}

}  // namespace

void decode_arw2_row(std::span<const std::uint8_t> coded, std::span<std::uint16_t> out) {
    const std::uint64_t blocks = std::min<std::uint64_t>(out.size() / kBlockSamples,
                                                         coded.size() / kBlockBytes);
    const std::uint64_t n = out.size();
    std::uint64_t b = 0;
    // Whole pairs of blocks that land wholly inside the row take the vector road; the rest, and
    // every block on processors without it, the block's own steps.
    if (base::cpu_has_avx2()) {
        const std::uint64_t pairs = std::min(blocks / 2, n / 32);
        decode_arw2_pairs_avx2(coded.data(), out.data(), pairs);
        b = 2 * pairs;
    }
    for (; b < blocks; ++b) decode_arw2_block(coded.data() + b * kBlockBytes, b, out.data(), n);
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
