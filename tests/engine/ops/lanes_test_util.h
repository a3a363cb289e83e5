#pragma once
// What the lane kernel tests share: varied pixels, bit-exact comparison, and the match of a
// kernel's mapped image against its one-pixel function for every instruction set, thread count
// and row width (the last group of a row is padded).
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "engine/ops/pixel_kernels.h"
#include "ops_test_util.h"

namespace tervix::engine::test {

// Pixels over the ranges the kernels branch on: darks below the linear toe, mid tones, values
// above 1, negatives, zeros, and a NaN now and then.
inline RgbaImage varied_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage im = RgbaImage::create(w, h);
    std::uint32_t state = 12345;
    for (std::uint64_t i = 0; i < im.data.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const float u = static_cast<float>(state >> 8) / 16777216.0f;
        float v = u * u * 2.5f - 0.1f;
        if (state % 97 == 0) v = 0.0f;
        if (state % 389 == 0) v = std::numeric_limits<float>::quiet_NaN();
        if (state % 211 == 0) v = u * 1e-4f;
        im.data[i] = v;
    }
    return im;
}

inline bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

using Size = std::pair<std::uint64_t, std::uint64_t>;
// Widths below a group, of whole groups, with a padded last group, and of several runs of groups
// (kernels that run rows in runs of eight or sixteen groups) ending in a shorter run.
inline constexpr Size kSizes[] = {{37, 5}, {8, 3}, {3, 2}, {64, 1}, {203, 3}};

// The image mapped by map(in, set) through every available set and thread count, each pixel
// against the one-pixel function.
template <class Set, class Available, class Map, class OnePixel>
void expect_mapped_match(const char* what, std::span<const Set> sets, const Available& available,
                         const Map& map, OnePixel one_pixel, std::span<const Size> sizes = kSizes) {
    for (auto [w, h] : sizes) {
        const RgbaImage in = varied_image(w, h);
        for (Set set : sets) {
            if (!available(set)) continue;
            for (int threads : {1, 4}) {
                tbb::task_arena arena(threads);
                RgbaImage out;
                arena.execute([&] { out = map(in, set); });
                for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
                    const float* p = in.data.data() + 4 * i;
                    const RgbaPixel want = one_pixel(RgbaPixel{p[0], p[1], p[2], p[3]});
                    for (int c = 0; c < 4; ++c)
                        ASSERT_TRUE(same_bits(out.data[4 * i + c], want[c]))
                            << what << " width " << w << " set " << static_cast<int>(set)
                            << " threads " << threads << " pixel " << i << " channel " << c << ": "
                            << out.data[4 * i + c] << " vs " << want[c];
                }
            }
        }
    }
}

// The kernel over the image by map_pixel_lanes, as above.
template <class Settings, class Kernel, class OnePixel>
void expect_lanes_match(const char* what, const Settings& s, const Kernel& kernel,
                        OnePixel one_pixel) {
    constexpr vmath::LaneSet kSets[] = {vmath::LaneSet::Portable, vmath::LaneSet::Avx2,
                                        vmath::LaneSet::Avx512};
    expect_mapped_match<vmath::LaneSet>(
        what, kSets, vmath::lane_set_available,
        [&](const RgbaImage& in, vmath::LaneSet set) {
            return map_pixel_lanes(in, s, kernel, set);
        },
        one_pixel);
}

}  // namespace tervix::engine::test
