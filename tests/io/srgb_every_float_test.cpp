// The sRGB tables against their reference conversions for every float in [0, 1), and the row
// conversions on a share of them. Built optimised and without sanitizers (see CMakeLists.txt): the
// sweeps call the reference a billion times each; the row conversions they check run in the
// library as the rest of the suite builds it, and the tables' other tests (steps, bucket edges,
// special values) stay in the sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/parallel.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"

namespace tervix::io {
namespace {

// Mismatches the pool's workers find: how many, and the bit pattern of the first one noted.
struct Mismatches {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint32_t> first{0};
    void note(std::uint64_t bits) {
        if (count.fetch_add(1) == 0) first.store(static_cast<std::uint32_t>(bits));
    }
};

// A block of `block` (a power of two) consecutive bit patterns from `first` as RGBA pixels: the
// patterns in order in R, rotated by a third of the block in G and by two thirds in B, so a row
// kernel sees every value in every colour lane.
void fill_rotated_lanes(std::vector<float>& pixels, std::uint64_t first, std::uint64_t block,
                        float alpha) {
    const std::uint64_t mask = block - 1, third = block / 3;
    for (std::uint64_t i = 0; i < block; ++i) {
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(first + i));
        pixels[4 * i] = v;
        pixels[4 * ((i + third) & mask) + 1] = v;
        pixels[4 * ((i + 2 * third) & mask) + 2] = v;
        pixels[4 * i + 3] = alpha;
    }
}

// Both tables equal the reference conversion for every float in [0, 1): all 1,065,353,216 bit
// patterns, split over the engine's pool. The row kernel this processor runs (the table's own
// arithmetic on vectors) converts every float of every eighth block of 16,384 patterns, and sees
// each value in the R, G and B lanes (G and B take the block rotated by a third).
TEST(SrgbByte, TablesEqualReferenceForEveryFloatBelowOneAndRowKernelAgrees) {
    const SrgbEncodeTable& table = srgb_encode_table();
    const SrgbRowTable& row_table = srgb_row_table();
    const RowKernel kernel = best_row_kernel();
    constexpr std::uint64_t kBlock = std::uint64_t{1} << kSrgbBucketShift;
    Mismatches bad;
    engine::parallel_rows(kSrgbEncodeBuckets, 64, [&](std::uint64_t b0, std::uint64_t b1) {
        constexpr std::uint64_t kMask = kBlock - 1, kThird = kBlock / 3;
        std::vector<float> pixels(kBlock * 4);
        std::vector<std::uint8_t> ref_bytes(kBlock), rgb_bytes(kBlock * 3);
        std::uint8_t* ref = ref_bytes.data();
        std::uint8_t* rgb = rgb_bytes.data();
        for (std::uint64_t b = b0; b < b1; ++b) {
            const std::uint64_t first = b << kSrgbBucketShift;
            for (std::uint64_t i = 0; i < kBlock; ++i) {
                const float v = std::bit_cast<float>(static_cast<std::uint32_t>(first + i));
                ref[i] = srgb_encode_value(v);
                if (srgb_byte_from(table, v) != ref[i] || srgb_row_byte(row_table, v) != ref[i])
                    bad.note(first + i);
            }
            if (b % 8 != 0) continue;
            fill_rotated_lanes(pixels, first, kBlock, 0.5f);
            srgb_rgb8_row(kernel, pixels.data(), rgb, kBlock);
            for (std::uint64_t i = 0; i < kBlock; ++i) {
                if (rgb[3 * i] != ref[i] || rgb[3 * ((i + kThird) & kMask) + 1] != ref[i] ||
                    rgb[3 * ((i + 2 * kThird) & kMask) + 2] != ref[i])
                    bad.note(first + i);
            }
        }
    });
    EXPECT_EQ(bad.count.load(), 0u) << "first mismatch at bit pattern " << bad.first.load();
}

// The streamed TIFF's former conversion, the power curve of the value clamped to [0, 1] first,
// which the table now stands in for as well.
std::uint16_t clamped_power16(float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    const float r = std::round(e * 65535.0f);
    return static_cast<std::uint16_t>(r > 0.0f ? (r < 65535.0f ? r : 65535.0f) : 0.0f);
}

// The table gives srgb_sample16's sample for all 1,065,353,216 bit patterns of [0, 1), split over
// the engine's pool, and so does the clamped power curve; every eighth bucket of 65,536 patterns
// also goes through the 16-bit row conversion, with and without alpha, each value in the R, G and
// B lanes.
TEST(Srgb16Table, EqualsThePowerCurveForEveryFloatBelowOneAndInTheRowConversion) {
    const Srgb16Table& table = srgb16_table();
    constexpr std::uint64_t kBlock = std::uint64_t{1} << kSrgb16BucketShift;
    Mismatches bad;
    engine::parallel_rows(kSrgb16Buckets, 16, [&](std::uint64_t b0, std::uint64_t b1) {
        constexpr std::uint64_t kMask = kBlock - 1, kThird = kBlock / 3;
        std::vector<float> pixels(kBlock * 4);
        std::vector<std::uint16_t> ref(kBlock);
        std::vector<std::uint8_t> out(kBlock * 8);
        const auto sample_at = [&](std::uint64_t pixel, int c, std::uint64_t stride) {
            std::uint16_t s = 0;
            std::memcpy(&s, out.data() + pixel * stride + 2 * c, 2);
            return s;
        };
        for (std::uint64_t b = b0; b < b1; ++b) {
            const std::uint64_t first = b << kSrgb16BucketShift;
            for (std::uint64_t i = 0; i < kBlock; ++i) {
                const float v = std::bit_cast<float>(static_cast<std::uint32_t>(first + i));
                ref[i] = srgb_sample16(v);
                if (srgb_sample16_from(table, v) != ref[i] || clamped_power16(v) != ref[i])
                    bad.note(first + i);
            }
            if (b % 8 != 0) continue;
            fill_rotated_lanes(pixels, first, kBlock, 0.25f);
            for (const bool alpha : {true, false}) {
                const std::uint64_t stride = alpha ? 8 : 6;
                samples16_row(Sample16Curve::Srgb, alpha, pixels.data(), out.data(), kBlock);
                for (std::uint64_t i = 0; i < kBlock; ++i) {
                    if (sample_at(i, 0, stride) != ref[i] ||
                        sample_at((i + kThird) & kMask, 1, stride) != ref[i] ||
                        sample_at((i + 2 * kThird) & kMask, 2, stride) != ref[i] ||
                        (alpha && sample_at(i, 3, stride) != unit_sample16(0.25f)))
                        bad.note(first + i);
                }
            }
        }
    });
    EXPECT_EQ(bad.count.load(), 0u) << "first mismatch at bit pattern " << bad.first.load();
}

}  // namespace
}  // namespace tervix::io
