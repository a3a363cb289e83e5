// The noise estimate over 16 x 16 windows.
#include "engine/noise_level.h"

#include <array>
#include <cmath>
#include <vector>

#include "engine/field_kernels.h"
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

WindowSpread window_spread(const RgbaImage& image, std::uint64_t top, std::uint64_t left) {
    std::array<float, kNoiseWindow * kNoiseWindow> luma{}, chroma{};
    std::size_t n = 0;
    for (std::uint64_t y = top; y < top + kNoiseWindow; ++y) {
        const float* p = image.row(y) + 4 * left;
        for (std::uint64_t x = 0; x < kNoiseWindow; ++x, p += 4, ++n) {
            const float lum = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            luma[n] = srgb_encode_open(lum > 0.0f ? lum : 0.0f);
            chroma[n] =
                srgb_encode_open(std::fabs(p[0] - lum)) + srgb_encode_open(std::fabs(p[2] - lum));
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
    parallel_for_each_row(rows, [&](std::uint64_t r) {
        strips[r].reserve(cols);
        for (std::uint64_t c = 0; c < cols; ++c)
            strips[r].push_back(window_spread(image, r * kNoiseWindow, c * kNoiseWindow));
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
