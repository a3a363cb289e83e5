// The noise estimate over 16 x 16 windows.
#include "engine/noise_level.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

}  // namespace

void encode_noise_samples(RgbaImage& image) {
    map_pixel_lanes_into(image, image, 0, NoiseSampleLanes{});
}

namespace {

// The samples of a strip of windows laid out sample-major: value n (row n / 16, column n % 16 of
// its window) of window c at n * cols + c. The windows' sums then run side by side, each still
// over its own samples in window order, so the compiler spreads the windows over the lanes.
struct StripSamples {
    std::uint64_t cols = 0;
    std::vector<float> luma, chroma;
};

// The pixel of a group of eight held in each lane after the channel transpose.
constexpr std::uint64_t kPixelOfLane[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// Row y of a strip (`src`, cols x 16 pixels) encoded on the lanes straight into the sample-major
// layout: every group of pixels through NoiseSampleLanes, as encode_noise_samples maps them.
template <class F>
TERVIX_LANE_INLINE void sample_row(const float* src, std::uint64_t y, StripSamples& out) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const std::uint64_t cols = out.cols;
    float* luma = out.luma.data();
    float* chroma = out.chroma.data();
    for (std::uint64_t x0 = 0; x0 < cols * kNoiseWindow; x0 += kN) {
        F r, g, b, a;
        std::memcpy(&r, src + 4 * x0, sizeof(F));
        std::memcpy(&g, src + 4 * x0 + kN, sizeof(F));
        std::memcpy(&b, src + 4 * x0 + 2 * kN, sizeof(F));
        std::memcpy(&a, src + 4 * x0 + 3 * kN, sizeof(F));
        detail::transpose_pixels(r, g, b, a);
        NoiseSampleLanes{}(0, r, g, b, a);
        for (std::uint64_t k = 0; k < kN; ++k) {
            const std::uint64_t x = x0 + (kN == 8 ? kPixelOfLane[k] : k);
            const std::uint64_t at =
                (y * kNoiseWindow + x % kNoiseWindow) * cols + x / kNoiseWindow;
            luma[at] = r[k];
            chroma[at] = g[k];
        }
    }
}

__attribute__((target("avx2"), flatten)) void sample_row_avx2(const float* src, std::uint64_t y,
                                                              StripSamples& out) {
    sample_row<vmath::F8>(src, y, out);
}

__attribute__((flatten)) void sample_row_portable(const float* src, std::uint64_t y,
                                                  StripSamples& out) {
    sample_row<vmath::F4>(src, y, out);
}

// The population standard deviation of every window's samples into sd, their means into mean.
// The mean is summed in double, so that a window of equal samples has its sample as its mean
// exactly and a flat picture measures no noise at all; the squares are summed in float. Both
// sums run over a window's samples in window order (rows outer).
void window_deviations(const std::vector<float>& v, std::uint64_t cols, std::vector<double>& sums,
                       std::vector<float>& mean, std::vector<float>& sd) {
    constexpr std::uint64_t kSamples = kNoiseWindow * kNoiseWindow;
    std::fill(sums.begin(), sums.end(), 0.0);
    double* sum = sums.data();
    for (std::uint64_t n = 0; n < kSamples; ++n) {
        const float* row = v.data() + n * cols;
        for (std::uint64_t c = 0; c < cols; ++c) sum[c] += row[c];
    }
    float* m = mean.data();
    float* sq = sd.data();
    for (std::uint64_t c = 0; c < cols; ++c) {
        m[c] = static_cast<float>(sum[c] / static_cast<double>(kWindowSamples));
        sq[c] = 0.0f;
    }
    for (std::uint64_t n = 0; n < kSamples; ++n) {
        const float* row = v.data() + n * cols;
        for (std::uint64_t c = 0; c < cols; ++c) sq[c] += (row[c] - m[c]) * (row[c] - m[c]);
    }
    for (std::uint64_t c = 0; c < cols; ++c) sq[c] = std::sqrt(sq[c] / kWindowSamples);
}

std::size_t brightness_bucket(float mean_luma) {
    const float b = std::floor(8.0f * mean_luma);
    return b > 0.0f ? (b < 7.0f ? static_cast<std::size_t>(b) : 7) : 0;
}

}  // namespace

NoiseLevels estimate_noise_levels(const RgbaImage& image) {
    const std::uint64_t rows = image.height / kNoiseWindow;
    const std::uint64_t cols = image.width / kNoiseWindow;
    // Each row of windows on its own; appended in row order, so the buckets are those of a walk
    // rows outer and columns inner.
    std::vector<std::vector<WindowSpread>> strips(rows);
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(rows, [&](std::uint64_t r0, std::uint64_t r1) {
        // Scratch of this task, used for each of its strips: the strip's samples, sample-major.
        StripSamples samples{cols, std::vector<float>(cols * kNoiseWindow * kNoiseWindow),
                             std::vector<float>(cols * kNoiseWindow * kNoiseWindow)};
        std::vector<double> sums(cols);
        std::vector<float> mean_l(cols), sd_l(cols), mean_c(cols), sd_c(cols);
        for (std::uint64_t r = r0; r < r1; ++r) {
            for (std::uint64_t y = 0; y < kNoiseWindow; ++y) {
                const float* from = image.row(r * kNoiseWindow + y);
                if (avx2)
                    sample_row_avx2(from, y, samples);
                else
                    sample_row_portable(from, y, samples);
            }
            window_deviations(samples.luma, cols, sums, mean_l, sd_l);
            window_deviations(samples.chroma, cols, sums, mean_c, sd_c);
            strips[r].reserve(cols);
            for (std::uint64_t c = 0; c < cols; ++c)
                strips[r].push_back({brightness_bucket(mean_l[c]), sd_l[c], sd_c[c]});
        }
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
