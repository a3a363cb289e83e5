// Capture sharpening's loops on every lane set against the one-pixel form of the same kernels (the
// lane templates at one float), bit for bit: the perceptual luma and the per-pixel step over
// ranges whose lengths and starts leave partial groups, on pixels below the luma floor, dark,
// mid-tone, past the display range (the powers outside the tables), negative and NaN.
#include "engine/capture_sharpen_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/capture_sharpen.h"

namespace tervix::engine::test {
namespace {

using namespace sharpen_kernels;

struct LaneLoops {
    vmath::LaneSet lanes;
    const char* name;
    void (*luma)(const float*, float*, std::uint64_t, std::uint64_t);
    void (*sharpen)(const StepSettings&, const float*, float*, float*, const float*, const float*,
                    std::uint64_t, std::uint64_t);
};
const LaneLoops kLoops[] = {
    {vmath::LaneSet::Portable, "portable", luma_portable, sharpen_portable},
    {vmath::LaneSet::Avx2, "AVX2", luma_avx2, sharpen_avx2},
    {vmath::LaneSet::Avx512, "AVX-512", luma_avx512, sharpen_avx512},
};

// n RGBA pixels: a spread of channel values with the special ones every few pixels.
std::vector<float> pixels(std::uint64_t n) {
    const float specials[] = {0.0f, 1e-8f, -0.25f, 3.5f, 40.0f, std::nanf(""), 0.002f, 1.0f};
    std::vector<float> px(4 * n);
    std::uint32_t seed = 12345;
    for (std::uint64_t i = 0; i < 4 * n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        px[i] = static_cast<float>(seed >> 8) * 0x1p-24f * 1.2f;
        if (i % 11 == 3) px[i] = specials[(i / 11) % 8];
    }
    return px;
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(CaptureSharpenLanes, EverySetGivesTheOnePixelLumaAndStep) {
    constexpr std::uint64_t kPixels = 203;
    const std::vector<float> px = pixels(kPixels);
    // Luma and smoothing planes with differences either side of the gate and special values.
    std::vector<float> luma(kPixels), smooth(kPixels);
    for (std::uint64_t i = 0; i < kPixels; ++i) {
        luma[i] = 0.37f + 0.003f * static_cast<float>(i % 17) - 0.02f * static_cast<float>(i % 3);
        smooth[i] = luma[i] - 0.01f * static_cast<float>(static_cast<int>(i % 9) - 4);
        if (i % 23 == 5) luma[i] = std::nanf("");
        if (i % 29 == 7) smooth[i] = -3.0f;
    }
    const StepSettings settings{1.3f, 0.004f * 0.004f, kSharpenMinGain, kSharpenMaxGain,
                                kSharpenMinLuma};

    std::vector<float> want_luma(kPixels), want_px = px;
    for (std::uint64_t i = 0; i < kPixels; ++i) {
        float* p = want_px.data() + 4 * i;
        want_luma[i] =
            perceptual_luma(color::transfer_tables(), px[4 * i], px[4 * i + 1], px[4 * i + 2]);
        sharpen_step(settings, p[0], p[1], p[2], luma[i], smooth[i]);
    }
    // Ranges from the start, from odd starts, short ones inside one group and the whole run.
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
        {0, kPixels}, {0, 1}, {3, 5}, {1, 18}, {7, 40}, {16, 48}, {5, 200}, {190, 203}};
    for (const LaneLoops& loops : kLoops) {
        if (!vmath::lane_set_available(loops.lanes)) continue;
        for (const auto& [i0, i1] : ranges) {
            SCOPED_TRACE(testing::Message() << loops.name << " pixels " << i0 << " to " << i1);
            std::vector<float> got_luma(kPixels, -9.0f);
            loops.luma(px.data(), got_luma.data(), i0, i1);
            std::vector<float> out(4 * kPixels, -9.0f), also(4 * kPixels, -9.0f), in_place = px;
            loops.sharpen(settings, px.data(), out.data(), also.data(), luma.data(), smooth.data(),
                          i0, i1);
            loops.sharpen(settings, in_place.data(), in_place.data(), nullptr, luma.data(),
                          smooth.data(), i0, i1);
            for (std::uint64_t i = 0; i < kPixels; ++i) {
                const bool inside = i >= i0 && i < i1;
                ASSERT_TRUE(same_bits(got_luma[i], inside ? want_luma[i] : -9.0f))
                    << "luma of pixel " << i << ": " << got_luma[i] << " vs " << want_luma[i];
                for (std::uint64_t ch = 0; ch < 4; ++ch) {
                    const std::uint64_t k = 4 * i + ch;
                    const float want = inside ? want_px[k] : -9.0f;
                    ASSERT_TRUE(same_bits(out[k], want))
                        << "pixel " << i << " channel " << ch << ": " << out[k] << " vs " << want;
                    ASSERT_TRUE(same_bits(also[k], want)) << "second row, pixel " << i;
                    ASSERT_TRUE(same_bits(in_place[k], inside ? want_px[k] : px[k]))
                        << "in place, pixel " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
