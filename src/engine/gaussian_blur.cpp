// The exact and reduced Gaussian blurs and the band step of the reduced form.
//
// Every output value is computed by one fixed sequence of single-precision operations that does
// not depend on where a row is cut into chunks, on the instruction set (the AVX2 build is not
// given fused multiply-add) or on the number of threads, so banded and full-frame renders agree
// bit for bit.
#include "engine/gaussian_blur.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "engine/band_state.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace {

// Reduction above this sigma, with f = floor(sigma / 6).
constexpr float kGaussianExactSigmaLimit = 12.0f;
constexpr float kReductionStep = 6.0f;
// Widest kernel radius held (2^24 taps each side: 128 MiB of weights).
constexpr std::uint64_t kMaxKernelRadius = std::uint64_t{1} << 24;
// Pixels of one accumulation chunk: 256 floats, kept in the first-level cache across the taps.
constexpr std::uint64_t kChunk = 64;

std::uint64_t kernel_radius(float sigma) {
    return saturating_cast<std::uint64_t>(std::ceil(2.5f * sigma));
}

std::uint64_t reduction_factor(float sigma) {
    return saturating_cast<std::uint64_t>(std::floor(sigma / kReductionStep));
}

bool reduces(float sigma, std::uint64_t f, std::uint64_t width, std::uint64_t frame_height) {
    return sigma > kGaussianExactSigmaLimit && f >= 2 && width >= sat_mul(4, f) &&
           frame_height >= sat_mul(4, f);
}

// acc[i] += w x s[i] for n floats.
inline void add_scaled(float* __restrict acc, const float* __restrict s, float w, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) acc[i] += w * s[i];
}

// ---- the taps past an edge ----

// The taps of a line's end pixels: every tap past an end reads the end pixel, so those taps are
// summed once into one weight for it. `head[k]` = w[0] + ... + w[r - k] in tap order: the weight
// the first pixel takes at output k, and (the kernel being symmetric) the weight the last pixel
// takes at output n - 1 - k. A kernel far wider than the line thus costs the line's length per
// pixel, not the kernel's.
struct GaussianTaps {
    const float* w;
    std::uint64_t r;
    std::vector<float> head;  // k = 0 .. min(r, max(n - 1, 1))

    float end_weight(std::uint64_t k) const { return k < head.size() ? head[k] : 0.0f; }
};

GaussianTaps line_taps(const std::vector<float>& kernel, std::uint64_t n) {
    GaussianTaps taps{kernel.data(), kernel.size() / 2, {}};
    const std::uint64_t r = taps.r;
    const std::uint64_t kmax = std::min(r, std::max<std::uint64_t>(n, 2) - 1);
    taps.head.resize(kmax + 1);
    float sum = 0.0f;
    for (std::uint64_t t = 0; t <= r - kmax; ++t) sum += taps.w[t];
    taps.head[kmax] = sum;
    for (std::uint64_t k = kmax; k-- > 0;) taps.head[k] = taps.head[k + 1] + taps.w[r - k];
    return taps;
}

// acc = output x of a line of n pixels (`at(j)`: the first of `len` floats of pixel j) whose taps
// reach past an end: the first pixel's folded weight, the pixels between in tap order, then the
// last pixel's folded weight.
template <class At>
void end_pixel_sum(float* acc, std::uint64_t len, std::uint64_t x, std::uint64_t n,
                   const GaussianTaps& taps, At at) {
    const std::uint64_t r = taps.r;
    std::fill(acc, acc + len, 0.0f);
    if (x <= r) add_scaled(acc, at(0), taps.end_weight(x), len);
    if (n >= 2) {
        const std::uint64_t j1 = std::min(x + r, n - 2);
        for (std::uint64_t j = x > r ? x - r : 1; j <= j1; ++j)
            add_scaled(acc, at(j), taps.w[j + r - x], len);
    }
    if (x + r >= n - 1) add_scaled(acc, at(n - 1), taps.end_weight(n == 1 ? 1 : n - 1 - x), len);
}

// The values a pass reads or writes: rows of `width` pixels of C floats each (4 for an RGBA
// image, 1 for a single-channel plane), rows contiguous.
// `first`: the row the data starts at (an output of some rows only).
template <std::uint64_t C, class T>
struct BlurRows {
    T* data;
    std::uint64_t width, height;
    std::uint64_t first = 0;
    T* row(std::uint64_t y) const { return data + (y - first) * width * C; }
};
template <std::uint64_t C>
using RowsIn = BlurRows<C, const float>;
template <std::uint64_t C>
using RowsOut = BlurRows<C, float>;

// ---- horizontal pass ----

// Row y of the horizontal pass over n pixels of C floats: pixels whose taps reach past an end
// fold them, the interior from column `from` on is summed in chunks (the columns before it are the
// caller's) as sum over t of w[t] x src[x + t - r], in tap order.
template <int kSet, std::uint64_t C>
void horizontal_row(const float* src, float* dst, std::uint64_t n, const GaussianTaps& k,
                    std::uint64_t from = 0) {
    const float* w = k.w;
    const std::uint64_t r = k.r;
    const std::uint64_t taps = 2 * r + 1;
    const bool has_interior = 2 * r <= n;
    const std::uint64_t lo = has_interior ? r : n;
    const std::uint64_t hi = has_interior ? n - r : n;
    const auto at = [src](std::uint64_t j) { return src + C * j; };
    for (std::uint64_t x = 0; x < lo; ++x) end_pixel_sum(dst + C * x, C, x, n, k, at);
    float acc[4 * kChunk];
    constexpr std::uint64_t kPixels = 4 * kChunk / C;
    for (std::uint64_t x0 = std::max(lo, from); x0 < hi; x0 += kPixels) {
        const std::uint64_t len = std::min(kPixels, hi - x0);
        std::fill(acc, acc + C * len, 0.0f);
        for (std::uint64_t t = 0; t < taps; ++t)
            add_scaled(acc, src + C * (x0 + t - r), w[t], C * len);
        std::memcpy(dst + C * x0, acc, C * len * sizeof(float));
    }
    for (std::uint64_t x = std::max(hi, lo); x < n; ++x) end_pixel_sum(dst + C * x, C, x, n, k, at);
}

// Whether output row y of h rows has taps past the first or last row.
inline bool end_row(std::uint64_t y, std::uint64_t h, std::uint64_t r) {
    return y < r || y + r > h - 1;
}

// Output row y of the vertical pass from float `from` on: taps from rows y + t - r of `mid`, the
// rows past the image folded into its first and last rows.
template <int kSet, std::uint64_t C>
void vertical_row(const RowsIn<C>& mid, float* dst, std::uint64_t y, const GaussianTaps& k,
                  std::uint64_t from = 0, std::uint64_t to = ~std::uint64_t{0}) {
    const float* w = k.w;
    const std::uint64_t r = k.r;
    const std::uint64_t taps = 2 * r + 1;
    const std::uint64_t h = mid.height;
    const std::uint64_t n = std::min(C * mid.width, to);
    const bool at_end = end_row(y, h, r);
    float acc[4 * kChunk];
    for (std::uint64_t i0 = from; i0 < n; i0 += 4 * kChunk) {
        const std::uint64_t len = std::min(4 * kChunk, n - i0);
        if (at_end) {
            end_pixel_sum(acc, len, y, h, k,
                          [&mid, i0](std::uint64_t j) { return mid.row(j) + i0; });
        } else {
            std::fill(acc, acc + len, 0.0f);
            for (std::uint64_t t = 0; t < taps; ++t)
                add_scaled(acc, mid.row(y + t - r) + i0, w[t], len);
        }
        std::memcpy(dst + i0, acc, len * sizeof(float));
    }
}

// ---- AVX2 blocks ----
//
// Sixty-four floats (sixteen RGBA pixels, or sixty-four of a plane) summed over every tap in eight
// registers: the same products and sums, in the same tap order, as the chunked loops, without
// reloading the accumulators per tap. `at(t)` is the first float the tap reads.
constexpr std::uint64_t kBlockFloats = 64;

template <class At>
__attribute__((target("avx2"), always_inline)) inline void block_avx2(float* dst, const float* w,
                                                                      std::uint64_t taps, At at) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (std::uint64_t t = 0; t < taps; ++t) {
        const __m256 k = _mm256_broadcast_ss(w + t);
        const float* s = at(t);
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(k, _mm256_loadu_ps(s)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(k, _mm256_loadu_ps(s + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(k, _mm256_loadu_ps(s + 16)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(k, _mm256_loadu_ps(s + 24)));
        a4 = _mm256_add_ps(a4, _mm256_mul_ps(k, _mm256_loadu_ps(s + 32)));
        a5 = _mm256_add_ps(a5, _mm256_mul_ps(k, _mm256_loadu_ps(s + 40)));
        a6 = _mm256_add_ps(a6, _mm256_mul_ps(k, _mm256_loadu_ps(s + 48)));
        a7 = _mm256_add_ps(a7, _mm256_mul_ps(k, _mm256_loadu_ps(s + 56)));
    }
    _mm256_storeu_ps(dst, a0);
    _mm256_storeu_ps(dst + 8, a1);
    _mm256_storeu_ps(dst + 16, a2);
    _mm256_storeu_ps(dst + 24, a3);
    _mm256_storeu_ps(dst + 32, a4);
    _mm256_storeu_ps(dst + 40, a5);
    _mm256_storeu_ps(dst + 48, a6);
    _mm256_storeu_ps(dst + 56, a7);
}

// A row of the horizontal pass: the interior in blocks of sixty-four floats, the edges and the
// interior's last partial block as the portable row does them.
template <std::uint64_t C>
__attribute__((target("avx2"), flatten)) void horizontal_row_avx2(const float* src, float* dst,
                                                                  std::uint64_t n,
                                                                  const GaussianTaps& k) {
    const float* w = k.w;
    const std::uint64_t r = k.r;
    const std::uint64_t taps = 2 * r + 1;
    constexpr std::uint64_t kBlockPixels = kBlockFloats / C;
    if (2 * r > n || n - 2 * r < kBlockPixels) return horizontal_row<1, C>(src, dst, n, k);
    const std::uint64_t hi = n - r;
    std::uint64_t x0 = r;
    for (; x0 + kBlockPixels <= hi; x0 += kBlockPixels) {
        const float* base = src + C * (x0 - r);
        block_avx2(dst + C * x0, w, taps, [base](std::uint64_t t) { return base + C * t; });
    }
    // Edges and the rest of the interior: the portable row over the columns not done above.
    horizontal_row<1, C>(src, dst, n, k, x0);
}

template <std::uint64_t C>
__attribute__((target("avx2"), flatten)) void horizontal_rows_avx2(const RowsIn<C>& src,
                                                                   const RowsOut<C>& dst,
                                                                   const GaussianTaps& k,
                                                                   std::uint64_t y0,
                                                                   std::uint64_t y1) {
    for (std::uint64_t y = y0; y < y1; ++y)
        horizontal_row_avx2<C>(src.row(y), dst.row(y), src.width, k);
}
template <std::uint64_t C>
__attribute__((flatten)) void horizontal_rows_portable(const RowsIn<C>& src, const RowsOut<C>& dst,
                                                       const GaussianTaps& k, std::uint64_t y0,
                                                       std::uint64_t y1) {
    for (std::uint64_t y = y0; y < y1; ++y)
        horizontal_row<0, C>(src.row(y), dst.row(y), src.width, k);
}
// Rows [y0, y1), floats [f0, f1) of each (f0 a multiple of sixty-four), of the vertical pass in
// column strips of sixty-four floats, each strip down all the rows before the next: the strip's
// input rows stay in the near caches from one output row to the next. The strip left over at the
// right edge goes row by row as the portable pass does.
template <std::uint64_t C>
__attribute__((target("avx2"), flatten)) void vertical_rows_avx2(
    const RowsIn<C>& mid, const RowsOut<C>& dst, const GaussianTaps& k, std::uint64_t y0,
    std::uint64_t y1, std::uint64_t f0, std::uint64_t f1) {
    const float* w = k.w;
    const std::uint64_t r = k.r;
    const std::uint64_t taps = 2 * r + 1;
    const std::uint64_t h = mid.height;
    const std::uint64_t n = C * mid.width;
    const std::uint64_t whole = std::min(n - n % kBlockFloats, f1);
    for (std::uint64_t i0 = f0; i0 < whole; i0 += kBlockFloats) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            if (end_row(y, h, r)) continue;
            block_avx2(dst.row(y) + i0, w, taps,
                       [&mid, y, r, i0](std::uint64_t t) { return mid.row(y + t - r) + i0; });
        }
    }
    // Rows with taps past the first or last row, and the strip left over, as the portable pass.
    for (std::uint64_t y = y0; y < y1; ++y) {
        if (end_row(y, h, r))
            vertical_row<1, C>(mid, dst.row(y), y, k, f0, f1);
        else if (whole < f1)
            vertical_row<1, C>(mid, dst.row(y), y, k, std::max(whole, f0), f1);
    }
}
template <std::uint64_t C>
__attribute__((flatten)) void vertical_rows_portable(const RowsIn<C>& mid, const RowsOut<C>& dst,
                                                     const GaussianTaps& k, std::uint64_t y0,
                                                     std::uint64_t y1, std::uint64_t f0,
                                                     std::uint64_t f1) {
    for (std::uint64_t y = y0; y < y1; ++y) vertical_row<0, C>(mid, dst.row(y), y, k, f0, f1);
}

// Alpha of pixels [x0, x1) of rows [y0, y1) of dst set back to the source's.
void keep_alpha_rows(const RgbaImage& src, RgbaImage& dst, std::uint64_t y0, std::uint64_t y1,
                     std::uint64_t x0, std::uint64_t x1) {
    for (std::uint64_t y = y0; y < y1; ++y) {
        const float* s = src.row(y);
        float* d = dst.row(y);
        for (std::uint64_t x = x0; x < x1; ++x) d[4 * x + 3] = s[4 * x + 3];
    }
}

// Whether every pixel of a row of n RGBA pixels has alpha exactly 1.
bool opaque_row(const float* s, std::uint64_t n) {
    bool opaque = true;
    for (std::uint64_t x = 0; x < n; ++x) opaque &= s[4 * x + 3] == 1.0f;
    return opaque;
}

// A row of n RGBA pixels with its colour multiplied by its alpha (premultiply_alpha's values).
void premultiply_row(const float* s, float* out, std::uint64_t n) {
    for (std::uint64_t x = 0; x < n; ++x) {
        const float a = s[4 * x + 3];
        out[4 * x] = s[4 * x] * a;
        out[4 * x + 1] = s[4 * x + 1] * a;
        out[4 * x + 2] = s[4 * x + 2] * a;
        out[4 * x + 3] = a;
    }
}

// Rows [y0, y1) of the horizontal pass over the source's colour multiplied by its alpha: each row
// multiplied into a row of scratch (the values premultiply_alpha gives) before its taps are summed.
template <bool kAvx2>
void premultiplied_horizontal_rows(const RowsIn<4>& src, const RowsOut<4>& dst,
                                   const GaussianTaps& k, std::uint64_t y0, std::uint64_t y1) {
    std::vector<float> row(4 * src.width);
    for (std::uint64_t y = y0; y < y1; ++y) {
        const float* s = src.row(y);
        // A row whose alpha is 1 everywhere multiplies to itself: its taps read it in place.
        const float* taps_from = s;
        if (!opaque_row(s, src.width)) {
            premultiply_row(s, row.data(), src.width);
            taps_from = row.data();
        }
        if constexpr (kAvx2)
            horizontal_row_avx2<4>(taps_from, dst.row(y), src.width, k);
        else
            horizontal_row<0, 4>(taps_from, dst.row(y), src.width, k);
    }
}

template <std::uint64_t C>
using PassRows = void (*)(const RowsIn<C>&, const RowsOut<C>&, const GaussianTaps&, std::uint64_t,
                          std::uint64_t);
template <std::uint64_t C>
using VerticalRows = void (*)(const RowsIn<C>&, const RowsOut<C>&, const GaussianTaps&,
                              std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);

// Rows a task of the horizontal pass takes: sixteen, fewer on a short picture (a band), whose
// rows would not otherwise keep the pool busy.
std::uint64_t pass_rows(std::uint64_t height) {
    const std::uint64_t threads = std::max<std::uint64_t>(pool_concurrency(), 1);
    return std::clamp<std::uint64_t>(height / (2 * threads), 1, 16);
}

// Output rows a task of the vertical pass takes down its slice of columns: a task reads the
// kernel's rows above and below its own once more, so its rows are many and the pool is kept busy
// by slicing the columns instead.
constexpr std::uint64_t kVerticalTaskRows = 128;
// Tasks of the vertical pass wanted for each pool thread.
constexpr std::uint64_t kVerticalTasksPerThread = 4;

// The horizontal pass of the exact blur from `from` into `to`, rows [y0, y1) in parallel.
template <std::uint64_t C>
void run_horizontal_pass(const RowsIn<C>& from, const RowsOut<C>& to, PassRows<C> rows,
                         const GaussianTaps& taps, std::uint64_t y0, std::uint64_t y1) {
    parallel_rows(y1 - y0, pass_rows(y1 - y0),
                  [&](std::uint64_t a, std::uint64_t b) { rows(from, to, taps, y0 + a, y0 + b); });
}

// Output rows [y0, y1) of the vertical pass from `from` into `to`, in tasks of a slice of columns
// (whole strips of sixty-four floats) down up to kVerticalTaskRows rows; `after(y0, y1, x0, x1)`
// runs on each finished rectangle of output pixels. Every output is summed the same way whichever
// task takes it.
template <std::uint64_t C, class After>
void run_vertical_pass(const RowsIn<C>& from, const RowsOut<C>& to, VerticalRows<C> rows,
                       const GaussianTaps& taps, std::uint64_t y0, std::uint64_t y1, After after) {
    const std::uint64_t h = y1 - y0;
    const std::uint64_t n = C * from.width;
    const std::uint64_t row_tasks = (h + kVerticalTaskRows - 1) / kVerticalTaskRows;
    const std::uint64_t grain = (h + row_tasks - 1) / row_tasks;
    const std::uint64_t threads = std::max<std::uint64_t>(pool_concurrency(), 1);
    const std::uint64_t blocks = std::max<std::uint64_t>(n / kBlockFloats, 1);
    const std::uint64_t wanted = kVerticalTasksPerThread * threads;
    const std::uint64_t slices =
        std::clamp<std::uint64_t>((wanted + row_tasks - 1) / row_tasks, 1, blocks);
    const std::uint64_t slice_floats = (blocks + slices - 1) / slices * kBlockFloats;
    const std::uint64_t slice_count = (n + slice_floats - 1) / slice_floats;
    parallel_rows(row_tasks * slice_count, 1, [&](std::uint64_t t0, std::uint64_t t1) {
        for (std::uint64_t t = t0; t < t1; ++t) {
            const std::uint64_t a = y0 + t / slice_count * grain, b = std::min(y1, a + grain);
            const std::uint64_t f0 = t % slice_count * slice_floats;
            const std::uint64_t f1 = std::min(n, f0 + slice_floats);
            rows(from, to, taps, a, b, f0, f1);
            after(a, b, f0 / C, (f1 + C - 1) / C);
        }
    });
}

// Both passes of the exact blur of w x h pixels of C floats from `src` through `mid` into `out`
// (`mid` w x h x C floats, `out` holding output rows [y0, y1), each w x C floats); `after(y0, y1,
// x0, x1)` runs on each finished rectangle of output pixels. The horizontal pass covers the rows
// the kept ones read. `premultiplied`: the horizontal pass reads the colour multiplied by alpha
// (C = 4 only).
template <std::uint64_t C, class After>
void blur_passes(const float* src, float* mid, float* out, std::uint64_t w, std::uint64_t h,
                 float sigma, After after, bool premultiplied = false, std::uint64_t y0 = 0,
                 std::uint64_t y1 = ~std::uint64_t{0}) {
    y1 = std::min(y1, h);
    const std::vector<float> kernel = gaussian_kernel(sigma);
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    PassRows<C> horizontal = avx2 ? horizontal_rows_avx2<C> : horizontal_rows_portable<C>;
    if constexpr (C == 4) {
        if (premultiplied)
            horizontal =
                avx2 ? premultiplied_horizontal_rows<true> : premultiplied_horizontal_rows<false>;
    }
    const std::uint64_t r = kernel.size() / 2;
    run_horizontal_pass<C>(RowsIn<C>{src, w, h}, RowsOut<C>{mid, w, h}, horizontal,
                           line_taps(kernel, w), sub_floor0(y0, r), std::min(sat_add(y1, r), h));
    run_vertical_pass<C>(RowsIn<C>{mid, w, h}, RowsOut<C>{out, w, y1 - y0, y0},
                         avx2 ? vertical_rows_avx2<C> : vertical_rows_portable<C>,
                         line_taps(kernel, h), y0, y1, after);
}

// ---- reduction and upsampling ----

// Reduced row `i` (frame row blocks [i f, min((i + 1) f, H))) of a band whose first row is frame
// row y0, columns [j0, j1), into `out`: the means of R, G, B over each block (rows outer, columns
// inner), alpha 1.
void reduce_row(const RgbaImage& band, std::uint64_t y0, std::uint64_t frame_height,
                std::uint64_t f, std::uint64_t i, std::uint64_t j0, std::uint64_t j1, float* out) {
    const std::uint64_t w = band.width;
    const std::uint64_t top = i * f;
    const std::uint64_t bottom = std::min(top + f, frame_height);
    for (std::uint64_t j = j0; j < j1; ++j) {
        const std::uint64_t left = j * f;
        const std::uint64_t right = std::min(left + f, w);
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (std::uint64_t y = top; y < bottom; ++y) {
            const float* p = band.row(y - y0);
            for (std::uint64_t x = left; x < right; ++x) {
                sum[0] += p[4 * x];
                sum[1] += p[4 * x + 1];
                sum[2] += p[4 * x + 2];
            }
        }
        const auto count = static_cast<float>((bottom - top) * (right - left));
        float* o = out + 4 * j;
        o[0] = sum[0] / count;
        o[1] = sum[1] / count;
        o[2] = sum[2] / count;
        o[3] = 1.0f;
    }
}

// Reduced rows [i0, i1) of the band into rows [i0 - base, i1 - base) of `reduced`, rows and
// column strips in parallel.
void reduce_rows(const RgbaImage& band, std::uint64_t y0, std::uint64_t frame_height,
                 std::uint64_t f, std::uint64_t i0, std::uint64_t i1, std::uint64_t base,
                 RgbaImage& reduced) {
    const std::uint64_t wr = reduced.width;
    const std::uint64_t strips = (wr + kChunk - 1) / kChunk;
    parallel_rows((i1 - i0) * strips, [&](std::uint64_t k0, std::uint64_t k1) {
        for (std::uint64_t k = k0; k < k1; ++k) {
            const std::uint64_t i = i0 + k / strips;
            const std::uint64_t j0 = (k % strips) * kChunk;
            reduce_row(band, y0, frame_height, f, i, j0, std::min(j0 + kChunk, wr),
                       reduced.row(i - base));
        }
    });
}

// A w x h image bilinearly upsampled from `reduced`, whose row 0 is reduced row `a`; the rows
// read are clamped to the reduced image's rows and the sample position to [0, e - 1]; alpha from
// `alpha_src`.
RgbaImage upsample(const RgbaImage& reduced, std::uint64_t a, std::uint64_t e, std::uint64_t f,
                   std::uint64_t y0, const RgbaImage& alpha_src) {
    const std::uint64_t w = alpha_src.width;
    const std::uint64_t wr = reduced.width;
    const std::uint64_t last = a + reduced.height - 1;
    const auto ff = static_cast<float>(f);
    RgbaImage out = RgbaImage::create_uninit(w, alpha_src.height);
    std::vector<std::uint64_t> c0(w), c1(w);
    std::vector<float> tx(w);
    for (std::uint64_t x = 0; x < w; ++x) {
        const float fx = std::clamp((static_cast<float>(x) + 0.5f) / ff - 0.5f, 0.0f,
                                    static_cast<float>(wr - 1));
        c0[x] = static_cast<std::uint64_t>(std::floor(fx));
        c1[x] = std::min(c0[x] + 1, wr - 1);
        tx[x] = fx - static_cast<float>(c0[x]);
    }
    parallel_rows(alpha_src.height, [&](std::uint64_t y_begin, std::uint64_t y_end) {
        for (std::uint64_t y = y_begin; y < y_end; ++y) {
            const float fy = std::clamp((static_cast<float>(y + y0) + 0.5f) / ff - 0.5f, 0.0f,
                                        static_cast<float>(e - 1));
            const auto r0 = static_cast<std::uint64_t>(std::floor(fy));
            const std::uint64_t r1 = std::min(r0 + 1, e - 1);
            const float ty = fy - static_cast<float>(r0);
            const float* p0 = reduced.row(std::clamp(r0, a, last) - a);
            const float* p1 = reduced.row(std::clamp(r1, a, last) - a);
            const float* s = alpha_src.row(y);
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < w; ++x) {
                const float u = tx[x];
                const float* a0 = p0 + 4 * c0[x];
                const float* b0 = p0 + 4 * c1[x];
                const float* a1 = p1 + 4 * c0[x];
                const float* b1 = p1 + 4 * c1[x];
                for (int k = 0; k < 3; ++k)
                    o[4 * x + k] = (b0[k] * u + a0[k] * (1.0f - u)) * (1.0f - ty) +
                                   (b1[k] * u + a1[k] * (1.0f - u)) * ty;
                o[4 * x + 3] = s[4 * x + 3];
            }
        }
    });
    return out;
}

// unpremultiply_pixel over n pixels, two at a time: the same division, and max(0, quotient) with a
// NaN quotient giving 0; colours of pixels whose alpha is not above kUnpremultiplyMinAlpha 0.
__attribute__((target("avx2"))) void unpremultiply_pixels_avx2(float* p, std::uint64_t n) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 least = _mm256_set1_ps(kUnpremultiplyMinAlpha);
    std::uint64_t i = 0;
    for (; i + 2 <= n; i += 2, p += 8) {
        const __m256 v = _mm256_loadu_ps(p);
        const __m256 a = _mm256_permute_ps(v, 0xFF);
        // maxps answers its second operand when the first is NaN or both are zeros.
        __m256 q = _mm256_max_ps(_mm256_div_ps(v, a), zero);
        q = _mm256_and_ps(q, _mm256_cmp_ps(a, least, _CMP_GT_OQ));
        _mm256_storeu_ps(p, _mm256_blend_ps(q, v, 0x88));
    }
    if (i < n) unpremultiply_pixel(p);
}

}  // namespace

std::vector<float> gaussian_kernel(float sigma) {
    const std::uint64_t r = kernel_radius(sigma);
    if (r > kMaxKernelRadius) throw MemoryError::too_large("Gaussian kernel");
    std::vector<float> w;
    try {
        w.resize(2 * r + 1);
    } catch (const std::bad_alloc&) {
        throw MemoryError::alloc_failed("Gaussian kernel");
    }
    const float denom = (sigma + sigma) * sigma;
    float sum = 0.0f;
    for (std::uint64_t t = 0; t <= 2 * r; ++t) {
        const auto i = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(r);
        w[t] = std::exp(-static_cast<float>(i * i) / denom);
        sum += w[t];
    }
    for (float& v : w) v /= sum;
    return w;
}

RgbaImage gaussian_blur_rgba(const RgbaImage& src, float sigma, bool blur_alpha) {
    if (!(sigma > 0.0f) || src.width == 0 || src.height == 0) return src.clone();
    RgbaImage mid = RgbaImage::create_uninit(src.width, src.height);
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    blur_passes<4>(src.data.data(), mid.data.data(), out.data.data(), src.width, src.height, sigma,
                   [&](std::uint64_t y0, std::uint64_t y1, std::uint64_t x0, std::uint64_t x1) {
                       if (!blur_alpha) keep_alpha_rows(src, out, y0, y1, x0, x1);
                   });
    return out;
}

RgbaImage gaussian_blur_rgba_premultiplied(const RgbaImage& src, float sigma) {
    return gaussian_blur_rgba_premultiplied(src, sigma, 0, src.height);
}

RgbaImage gaussian_blur_rgba_premultiplied(const RgbaImage& src, float sigma,
                                           std::uint64_t first_row, std::uint64_t rows) {
    const std::uint64_t y0 = std::min(first_row, src.height);
    const std::uint64_t y1 = y0 + std::min(rows, src.height - y0);
    if (!(sigma > 0.0f) || src.width == 0 || y1 == y0) {
        RgbaImage out = RgbaImage::create_uninit(src.width, y1 - y0);
        if (!out.data.empty())
            std::memcpy(out.data.data(), src.row(y0), out.data.size() * sizeof(float));
        for (std::uint64_t i = 0; i < out.pixel_count(); ++i) {
            float* p = out.data.data() + 4 * i;
            for (int k = 0; k < 3; ++k) p[k] *= p[3];
            unpremultiply_pixel(p);
        }
        return out;
    }
    RgbaImage mid = RgbaImage::create_uninit(src.width, src.height);
    RgbaImage out = RgbaImage::create_uninit(src.width, y1 - y0);
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    blur_passes<4>(
        src.data.data(), mid.data.data(), out.data.data(), src.width, src.height, sigma,
        [&](std::uint64_t a, std::uint64_t b, std::uint64_t x0, std::uint64_t x1) {
            for (std::uint64_t y = a; y < b; ++y) {
                float* p = out.row(y - y0) + 4 * x0;
                if (avx2) {
                    unpremultiply_pixels_avx2(p, x1 - x0);
                } else {
                    for (std::uint64_t x = x0; x < x1; ++x, p += 4) unpremultiply_pixel(p);
                }
            }
        },
        true, y0, y1);
    return out;
}

MaskPlane gaussian_blur_plane(const MaskPlane& src, float sigma) {
    if (!(sigma > 0.0f) || src.width == 0 || src.height == 0) return src.clone();
    MaskPlane mid = MaskPlane::create_uninit(src.width, src.height);
    MaskPlane out = MaskPlane::create_uninit(src.width, src.height);
    blur_passes<1>(src.data.data(), mid.data.data(), out.data.data(), src.width, src.height, sigma,
                   [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {});
    return out;
}

RgbaImage blur_reduced_in_band(const RgbaImage& band, float sigma, std::uint64_t factor,
                               std::uint64_t frame_height, std::uint64_t first_row,
                               std::uint64_t halo_rows, BandScratchSlot& slot,
                               BandScratchFlag pass) {
    const std::uint64_t f = factor;
    const std::uint64_t w = band.width;
    const std::uint64_t h = band.height;
    const std::uint64_t H = frame_height;
    const std::uint64_t y0 = first_row;
    const std::uint64_t wr = w / f + (w % f != 0);
    const std::uint64_t hr = H / f + (H % f != 0);
    if (slot.blurred) return upsample(*slot.blurred, 0, hr, f, y0, band);
    if (pass != BandScratchFlag::Marked) return RgbaImage::create(w, h);
    if (slot.reduced && (slot.factor != f || slot.reduced->width != wr ||
                         slot.reduced->height != hr || slot.done_rows.size() != hr))
        slot.reduced.reset();  // made for another frame: start again
    if (!slot.reduced) {
        slot.factor = f;
        slot.reduced = std::make_shared<RgbaImage>(RgbaImage::create(wr, hr));
        slot.done_rows.assign(hr, 0);
    }
    // The band's own frame rows [v, u): its rows without the planner's context rows, except at
    // the frame's first and last rows.
    const bool ends_frame = y0 + h == H;
    const std::uint64_t v = y0 == 0 ? 0 : std::min(y0 + halo_rows, y0 + h);
    const std::uint64_t u = ends_frame ? H : std::max(sub_floor0(y0 + h, halo_rows), v);
    const std::uint64_t i_begin = v / f + (v % f != 0);
    const std::uint64_t i_end = std::min(ends_frame ? hr : u / f, hr);
    // Runs of rows not done yet, reduced together.
    std::uint64_t i = i_begin;
    while (i < i_end) {
        if (slot.done_rows[i]) {
            ++i;
            continue;
        }
        std::uint64_t j = i;
        while (j < i_end && !slot.done_rows[j]) ++j;
        reduce_rows(band, y0, H, f, i, j, 0, *slot.reduced);
        std::fill(slot.done_rows.begin() + static_cast<std::ptrdiff_t>(i),
                  slot.done_rows.begin() + static_cast<std::ptrdiff_t>(j), 1);
        i = j;
    }
    if (std::find(slot.done_rows.begin(), slot.done_rows.end(), 0) != slot.done_rows.end())
        return RgbaImage::create(w, h);
    const std::shared_ptr<RgbaImage> reduced = std::exchange(slot.reduced, nullptr);
    slot.done_rows.clear();
    slot.blurred = std::make_shared<const RgbaImage>(
        gaussian_blur_rgba(*reduced, sigma / static_cast<float>(f), false));
    slot.filled = true;
    return RgbaImage::create(w, h);
}

RgbaImage gaussian_blur_rgba_fast(const RgbaImage& src, float sigma, std::uint64_t halo_rows) {
    if (src.width == 0 || src.height == 0) return src.clone();
    const std::optional<BandFrame> frame = band_frame_copy();
    const std::uint64_t H = frame ? frame->height : src.height;
    const std::uint64_t y0 = frame ? frame->row_offset : 0;
    const std::uint64_t f = reduction_factor(sigma);
    if (!reduces(sigma, f, src.width, H)) return gaussian_blur_rgba(src, sigma, false);

    if (BandScratchState* state = installed_band_scratch()) {
        // A collection pass fills the first slot that is not finished; the calls before it read
        // their finished slots, the calls after it give placeholders.
        state->marked_call = state->filled;
        auto band = band_scratch_call([&](BandScratchSlot& slot, BandScratchFlag pass) {
            return blur_reduced_in_band(src, sigma, f, H, y0, halo_rows, slot, pass);
        });
        return std::move(*band);
    }

    // Strip mode: the reduced rows whose blocks start inside this image.
    const std::uint64_t w = src.width;
    const std::uint64_t h = src.height;
    const std::uint64_t wr = w / f + (w % f != 0);
    const std::uint64_t a = y0 / f + (y0 % f != 0);
    const std::uint64_t e = y0 + h == H ? H / f + (H % f != 0) : (y0 + h) / f;
    if (e <= a) return gaussian_blur_rgba(src, sigma, false);
    RgbaImage strip = RgbaImage::create_uninit(wr, e - a);
    reduce_rows(src, y0, H, f, a, e, a, strip);
    const RgbaImage blurred = gaussian_blur_rgba(strip, sigma / static_cast<float>(f), false);
    return upsample(blurred, a, e, f, y0, src);
}

bool gaussian_blur_reduces(float sigma, std::uint64_t frame_width, std::uint64_t frame_height) {
    return reduces(sigma, reduction_factor(sigma), frame_width, frame_height);
}

std::uint64_t gaussian_blur_halo_rows(float sigma, std::uint64_t frame_width,
                                      std::uint64_t frame_height) {
    const std::uint64_t f = reduction_factor(sigma);
    if (reduces(sigma, f, frame_width, frame_height)) return f + 1;
    if (sigma > 0.0f) return kernel_radius(sigma);
    return 0;
}

}  // namespace tervix::engine
