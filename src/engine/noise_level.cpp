// The noise estimate over 16 x 16 windows.
#include "engine/noise_level.h"

#include <array>
#include <cmath>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/stack_stats.h"

namespace tervix::engine {

namespace {

constexpr std::size_t kBuckets = 8;
constexpr float kWindowSamples = static_cast<float>(kNoiseWindow * kNoiseWindow);

struct WindowSpread {
    std::size_t bucket = 0;
    float luma = 0.0f;
    float chroma = 0.0f;
};

// The mean is summed in double, so that a window of equal samples has its sample as its mean
// exactly and a flat picture measures no noise at all.
float population_sd(const std::array<float, kNoiseWindow * kNoiseWindow>& v, float& mean) {
    double sum = 0.0;
    for (float x : v) sum += x;
    mean = static_cast<float>(sum / static_cast<double>(kWindowSamples));
    float sq = 0.0f;
    for (float x : v) sq += (x - mean) * (x - mean);
    return std::sqrt(sq / kWindowSamples);
}

// The two samples of a pixel on the lanes: R becomes the encoded luminance, G the chroma sample
// (the encoded distances of red and blue from the luminance).
struct NoiseSampleLanes {
    template <class Settings, class F>
    TERVIX_LANE_INLINE void operator()(const Settings&, F& r, F& g, F& b, F&) const {
        const F y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const F luma = color::encode(vmath::max0(y));
        const F chroma = color::encode(vmath::abs(r - y)) + color::encode(vmath::abs(b - y));
        r = luma;
        g = chroma;
    }
};

// The window of `samples` (a strip of kNoiseWindow rows) starting at column `left`.
WindowSpread window_spread(const RgbaImage& samples, std::uint64_t left) {
    std::array<float, kNoiseWindow * kNoiseWindow> luma{}, chroma{};
    std::size_t n = 0;
    for (std::uint64_t y = 0; y < kNoiseWindow; ++y) {
        const float* p = samples.row(y) + 4 * left;
        for (std::uint64_t x = 0; x < kNoiseWindow; ++x, p += 4, ++n) {
            luma[n] = p[0];
            chroma[n] = p[1];
        }
    }
    WindowSpread w;
    float mean_l = 0.0f, mean_c = 0.0f;
    w.luma = population_sd(luma, mean_l);
    w.chroma = population_sd(chroma, mean_c);
    const float b = std::floor(8.0f * mean_l);
    w.bucket = b > 0.0f ? (b < 7.0f ? static_cast<std::size_t>(b) : 7) : 0;
    return w;
}

}  // namespace

NoiseLevels estimate_noise_levels(const RgbaImage& image) {
    const std::uint64_t rows = image.height / kNoiseWindow;
    const std::uint64_t cols = image.width / kNoiseWindow;
    // Each row of windows on its own; appended in row order, so the buckets are those of a walk
    // rows outer and columns inner.
    std::vector<std::vector<WindowSpread>> strips(rows);
    const std::uint64_t strip_width = cols * kNoiseWindow;
    parallel_for_each_row(rows, [&](std::uint64_t r) {
        // The strip's samples, encoded on the lanes in a scratch strip of its own.
        RgbaImage samples = RgbaImage::create_uninit(strip_width, kNoiseWindow);
        for (std::uint64_t y = 0; y < kNoiseWindow; ++y) {
            const float* from = image.row(r * kNoiseWindow + y);
            std::copy(from, from + 4 * strip_width, samples.row(y));
        }
        map_pixel_lanes_into(samples, samples, 0, NoiseSampleLanes{});
        strips[r].reserve(cols);
        for (std::uint64_t c = 0; c < cols; ++c)
            strips[r].push_back(window_spread(samples, c * kNoiseWindow));
    });
    std::array<std::vector<float>, kBuckets> luma, chroma;
    for (const std::vector<WindowSpread>& strip : strips)
        for (const WindowSpread& w : strip) {
            luma[w.bucket].push_back(w.luma);
            chroma[w.bucket].push_back(w.chroma);
        }
    return {robust_noise_floor(luma), robust_noise_floor(chroma)};
}

}  // namespace tervix::engine
