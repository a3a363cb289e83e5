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
constexpr std::uint64_t kWindowSamples = kNoiseWindow * kNoiseWindow;

struct WindowSpread {
    std::size_t bucket = 0;
    float luma = 0.0f;
    float chroma = 0.0f;
};

// The two samples of a pixel on the lanes: R becomes the encoded luminance, G the chroma sample
// (the encoded distances of red and blue from the luminance). The three values are encoded by
// the table alone unless one of them lies at or above its top (or is NaN).
struct NoiseSampleLanes {
    template <class Settings, class F>
    TERVIX_LANE_INLINE void operator()(const Settings&, F& r, F& g, F& b, F&) const {
        const F y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const F bright = vmath::max0(y), red = vmath::abs(r - y), blue = vmath::abs(b - y);
        const color::PowerSegments& table = color::transfer_tables().encode;
        const auto outside = ((bright < table.top) & (red < table.top) & (blue < table.top)) == 0;
        if (vmath::any(outside)) {
            r = color::encode(bright);
            g = color::encode(red) + color::encode(blue);
        } else {
            r = color::encode_in_table(table, bright);
            g = color::encode_in_table(table, red) + color::encode_in_table(table, blue);
        }
    }
};

}  // namespace

void encode_noise_samples(RgbaImage& image) {
    map_pixel_lanes_into(image, image, 0, NoiseSampleLanes{});
}

namespace {

// The windows of a strip are measured side by side, one window on each lane: the samples of one
// place in all of them are encoded together, so every window's sums still run over its own
// samples in window order (rows outer) while the lanes share the work.

// A window sum in double for every lane of F, held as two double vectors of half its lanes
// (a vector of doubles as wide as F would be moved through memory on every addition).
template <class F>
struct WideSum {
    using H = typename vmath::LaneTraits<F>::Half;
    H lo{}, hi{};

    TERVIX_LANE_INLINE void add(F v) {
        if constexpr (vmath::LaneTraits<F>::kLanes == 8) {
            lo += __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), H);
            hi += __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), H);
        } else {
            typedef float F2 __attribute__((vector_size(8)));
            lo += __builtin_convertvector(F2{v[0], v[1]}, H);
            hi += __builtin_convertvector(F2{v[2], v[3]}, H);
        }
    }
    // Every lane's sum divided by n, narrowed to float.
    TERVIX_LANE_INLINE F mean(double n) const {
        constexpr int kHalf = vmath::LaneTraits<F>::kLanes / 2;
        F m;
        for (int j = 0; j < kHalf; ++j) {
            m[j] = static_cast<float>(lo[j] / n);
            m[j + kHalf] = static_cast<float>(hi[j] / n);
        }
        return m;
    }
};

std::size_t brightness_bucket(float mean_luma) {
    const float b = std::floor(8.0f * mean_luma);
    return b > 0.0f ? (b < 7.0f ? static_cast<std::size_t>(b) : 7) : 0;
}

// The values of one window's row of pixels.
constexpr std::uint64_t kWindowValues = 4 * kNoiseWindow;
// Groups of windows (a window a lane) measured together: each of their 16 rows is read as one
// run of this many groups' pixels (8 KB on the AVX2 lanes), and the run's samples are held until
// its squares are summed.
constexpr std::uint64_t kRunGroups = 4;

// Pixel x of every lane's window in a row of one group (`group`: its first window's first value)
// as one vector of each channel, lane j holding window j.
template <class F>
TERVIX_LANE_INLINE void load_across(const float* group, std::uint64_t x, F (&v)[4]) {
    for (std::uint64_t j = 0; j < 4; ++j) {
        vmath::F4 lo;
        std::memcpy(&lo, group + j * kWindowValues + 4 * x, sizeof(lo));
        if constexpr (vmath::LaneTraits<F>::kLanes == 8) {
            // The transpose puts the pixels of the four low halves on lanes 0 to 3 and those of
            // the high halves on lanes 4 to 7, so window j + 4 goes with window j.
            vmath::F4 hi;
            std::memcpy(&hi, group + (j + 4) * kWindowValues + 4 * x, sizeof(hi));
            v[j] = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
        } else {
            v[j] = lo;
        }
    }
    detail::transpose_pixels(v[0], v[1], v[2], v[3]);
}

// A run of windows: `groups` (at most kRunGroups) groups of them side by side, the first
// window's first value at `first`, rows `stride` values apart, measured into `out` (`count`
// windows, the rest of the last group's lanes being blank). `next` is the first value of the
// strip's next run of `next_groups` groups, whose first rows are fetched ahead.
struct Run {
    const float* first = nullptr;
    std::uint64_t stride = 0, groups = 0;
    const float* next = nullptr;
    std::uint64_t next_groups = 0;
};

// The rows fetched ahead of the row being measured.
constexpr std::uint64_t kAhead = 2;

// The means are summed in double, so that a window of equal samples has its sample as its mean
// exactly and a flat picture measures no noise at all; the squares are summed in float. Both
// sums run over a window's samples in window order (rows outer).
template <class F>
TERVIX_LANE_INLINE void measure_run(const Run& run, WindowSpread* out, std::uint64_t count) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    constexpr std::uint64_t kGroupValues = kN * kWindowValues;
    F luma[kRunGroups][kWindowSamples], chroma[kRunGroups][kWindowSamples];
    WideSum<F> sum_l[kRunGroups], sum_c[kRunGroups];
    for (std::uint64_t y = 0; y < kNoiseWindow; ++y) {
        const float* row = run.first + y * run.stride;
        const std::uint64_t y_ahead = y + kAhead;
        for (std::uint64_t g = 0; g < run.groups; ++g) {
            const float* group = row + g * kGroupValues;
            const float* ahead = nullptr;
            if (y_ahead < kNoiseWindow)
                ahead = group + kAhead * run.stride;
            else if (g < run.next_groups)
                ahead = run.next + (y_ahead - kNoiseWindow) * run.stride + g * kGroupValues;
            WideSum<F> l = sum_l[g], c = sum_c[g];
            for (std::uint64_t x = 0; x < kNoiseWindow; ++x) {
                // Each step fetches as many values of the group's row ahead as it reads of its
                // own row (two cache lines on the AVX2 lanes, one on the portable ones).
                if (ahead)
                    for (std::uint64_t k = 0; k < kGroupValues / kNoiseWindow; k += 16)
                        __builtin_prefetch(ahead + x * (kGroupValues / kNoiseWindow) + k);
                F v[4];
                load_across(group, x, v);
                NoiseSampleLanes{}(0, v[0], v[1], v[2], v[3]);
                luma[g][y * kNoiseWindow + x] = v[0];
                chroma[g][y * kNoiseWindow + x] = v[1];
                l.add(v[0]);
                c.add(v[1]);
            }
            sum_l[g] = l;
            sum_c[g] = c;
        }
    }
    for (std::uint64_t g = 0; g < run.groups; ++g) {
        const F mean_l = sum_l[g].mean(static_cast<double>(kWindowSamples));
        const F mean_c = sum_c[g].mean(static_cast<double>(kWindowSamples));
        F sq_l{}, sq_c{};
        for (std::uint64_t n = 0; n < kWindowSamples; ++n) {
            const F dl = luma[g][n] - mean_l;
            const F dc = chroma[g][n] - mean_c;
            sq_l += dl * dl;
            sq_c += dc * dc;
        }
        const F var_l = sq_l / static_cast<float>(kWindowSamples);
        const F var_c = sq_c / static_cast<float>(kWindowSamples);
        for (std::uint64_t j = 0; j < kN && g * kN + j < count; ++j)
            out[g * kN + j] = {brightness_bucket(mean_l[j]), std::sqrt(var_l[j]),
                               std::sqrt(var_c[j])};
    }
}

// The windows of strip r (rows 16 r to 16 r + 15) into out, one for each whole window left to
// right. The windows past the last whole group are measured from a copy with blank lanes.
template <class F>
TERVIX_LANE_INLINE void measure_strip(const RgbaImage& image, std::uint64_t r, WindowSpread* out) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    constexpr std::uint64_t kGroupValues = kN * kWindowValues;
    const std::uint64_t cols = image.width / kNoiseWindow;
    const std::uint64_t stride = 4 * image.width;
    const float* strip = image.row(r * kNoiseWindow);
    const std::uint64_t whole = cols / kN;
    for (std::uint64_t g = 0; g < whole; g += kRunGroups) {
        const std::uint64_t groups = std::min(kRunGroups, whole - g);
        const std::uint64_t next = g + groups;
        const Run run{strip + g * kGroupValues, stride, groups, strip + next * kGroupValues,
                      std::min(kRunGroups, whole - next)};
        measure_run<F>(run, out + g * kN, groups * kN);
    }
    const std::uint64_t left = cols - whole * kN;
    if (left == 0) return;
    float pad[kNoiseWindow][kGroupValues] = {};
    for (std::uint64_t y = 0; y < kNoiseWindow; ++y)
        std::memcpy(pad[y], strip + y * stride + whole * kGroupValues,
                    left * kWindowValues * sizeof(float));
    measure_run<F>(Run{pad[0], kGroupValues, 1, nullptr, 0}, out + whole * kN, left);
}

__attribute__((target("avx2"), flatten)) void measure_strip_avx2(const RgbaImage& image,
                                                                 std::uint64_t r,
                                                                 WindowSpread* out) {
    measure_strip<vmath::F8>(image, r, out);
}

__attribute__((flatten)) void measure_strip_portable(const RgbaImage& image, std::uint64_t r,
                                                     WindowSpread* out) {
    measure_strip<vmath::F4>(image, r, out);
}

}  // namespace

NoiseLevels estimate_noise_levels(const RgbaImage& image, vmath::LaneSet lanes) {
    const std::uint64_t rows = image.height / kNoiseWindow;
    const std::uint64_t cols = image.width / kNoiseWindow;
    // Every window in its place, rows outer and columns inner: the buckets are filled in that
    // order.
    std::vector<WindowSpread> windows(rows * cols);
    const bool avx2 = lanes == vmath::LaneSet::Avx2 && vmath::lane_set_available(lanes);
    parallel_rows(rows, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            if (avx2)
                measure_strip_avx2(image, r, windows.data() + r * cols);
            else
                measure_strip_portable(image, r, windows.data() + r * cols);
        }
    });
    std::array<std::vector<float>, kBuckets> luma, chroma;
    for (const WindowSpread& w : windows) {
        luma[w.bucket].push_back(w.luma);
        chroma[w.bucket].push_back(w.chroma);
    }
    return {robust_noise_floor(luma), robust_noise_floor(chroma)};
}

NoiseLevels estimate_noise_levels(const RgbaImage& image) {
    return estimate_noise_levels(image, vmath::best_lane_set());
}

}  // namespace tervix::engine
