#include "engine/morphology.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/field_kernels.h"
#include "engine/op_context.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

constexpr float kMorphologyInfinity = std::numeric_limits<float>::infinity();

// The extreme of a and b that skips a NaN operand (both NaN gives NaN).
template <bool Dilate>
inline float pick(float a, float b) {
    if constexpr (Dilate)
        return (b > a || a != a) ? b : a;
    else
        return (b < a || a != a) ? b : a;
}

// The running extreme of a row over x - a .. x + a written to out. The row is first laid into a
// padded copy, so that the block passes run without bounds tests.
template <bool Dilate>
void extreme_row(std::span<const float> row, std::uint64_t a, std::span<float> out,
                 ExtremeScratch& scratch) {
    const std::uint64_t n = row.size();
    const float e = Dilate ? -kMorphologyInfinity : kMorphologyInfinity;
    const std::uint64_t total = n + 2 * a;
    const std::uint64_t b = 2 * a + 1;
    if (scratch.padded.size() < total) scratch.padded.resize(total);
    if (scratch.prefix.size() < total) scratch.prefix.resize(total);
    if (scratch.suffix.size() < total) scratch.suffix.resize(total);
    float* p = scratch.padded.data();
    float* g = scratch.prefix.data();
    float* s = scratch.suffix.data();
    std::fill(p, p + a, e);
    std::copy(row.begin(), row.end(), p + a);
    std::fill(p + a + n, p + total, e);
    for (std::uint64_t start = 0; start < total; start += b) {
        const std::uint64_t end = std::min(total, start + b);
        float m = p[start];
        g[start] = m;
        for (std::uint64_t i = start + 1; i < end; ++i) g[i] = m = pick<Dilate>(m, p[i]);
        m = p[end - 1];
        s[end - 1] = m;
        for (std::uint64_t i = end - 1; i > start; --i) s[i - 1] = m = pick<Dilate>(m, p[i - 1]);
    }
    const float* g2 = g + 2 * a;
    float* o = out.data();
    for (std::uint64_t i = 0; i < n; ++i) {
        o[i] = pick<Dilate>(s[i], g2[i]);
    }
}

template <bool Dilate>
float global_extreme(std::span<const float> values) {
    float m = Dilate ? -kMorphologyInfinity : kMorphologyInfinity;
    for (const float v : values) m = pick<Dilate>(m, v);
    return m;
}

std::uint64_t ceil_diagonal(std::uint64_t w, std::uint64_t h) {
    const double d2 = static_cast<double>(w) * static_cast<double>(w) +
                      static_cast<double>(h) * static_cast<double>(h);
    return static_cast<std::uint64_t>(std::ceil(std::sqrt(d2)));
}

// ext = the extreme of the previous half-width's extremes at x - 1, x and x + 1 (clipped to the
// row): the window grows by one on each side (the two neighbours' windows overlap from the half
// width 1 on; the centre covers the step from 0).
template <bool Dilate>
void widen(const float* prev, float* ext, std::uint64_t n) {
    if (n == 1) {
        ext[0] = prev[0];
        return;
    }
    ext[0] = pick<Dilate>(prev[0], prev[1]);
    for (std::uint64_t x = 1; x + 1 < n; ++x)
        ext[x] = pick<Dilate>(pick<Dilate>(prev[x - 1], prev[x]), prev[x + 1]);
    ext[n - 1] = pick<Dilate>(prev[n - 2], prev[n - 1]);
}

// The disc as rows of running extremes. A task owns a run of output rows; it visits every source
// row the run's discs reach once, widens that row's window one half-width at a time, and folds
// each width into the output rows whose disc row at that distance has it.
template <bool Dilate>
std::vector<float> round_pass(std::span<const float> values, std::uint64_t width,
                              std::uint64_t height, std::uint64_t radius) {
    const std::int64_t r = static_cast<std::int64_t>(radius);
    const std::vector<std::uint64_t> hw = disk_row_extents(radius, -r, r);
    // The row offsets dy (both signs) of each half-width.
    std::vector<std::vector<std::int64_t>> offsets_of(radius + 1);
    for (std::int64_t dy = -r; dy <= r; ++dy)
        offsets_of[hw[static_cast<std::size_t>(dy + r)]].push_back(dy);
    std::uint64_t widest = 0;
    for (std::uint64_t k = 0; k <= radius; ++k)
        if (!offsets_of[k].empty()) widest = k;
    std::vector<float> out(width * height, Dilate ? -kMorphologyInfinity : kMorphologyInfinity);
    const std::int64_t h = static_cast<std::int64_t>(height);
    const std::uint64_t grain = std::max<std::uint64_t>(16, 2 * radius);
    parallel_rows(height, grain, [&](std::uint64_t y0, std::uint64_t y1) {
        std::vector<float> a(width), b(width);
        const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(y0) - r);
        const std::int64_t last = std::min<std::int64_t>(h, static_cast<std::int64_t>(y1) + r);
        for (std::int64_t sy = first; sy < last; ++sy) {
            const float* ext = values.data() + static_cast<std::uint64_t>(sy) * width;
            for (std::uint64_t k = 0; k <= widest; ++k) {
                if (k > 0) {
                    widen<Dilate>(ext, a.data(), width);
                    std::swap(a, b);
                    ext = b.data();
                }
                for (const std::int64_t dy : offsets_of[k]) {
                    const std::int64_t y = sy - dy;
                    if (y < static_cast<std::int64_t>(y0) || y >= static_cast<std::int64_t>(y1))
                        continue;
                    float* o = out.data() + static_cast<std::uint64_t>(y) * width;
                    for (std::uint64_t x = 0; x < width; ++x) o[x] = pick<Dilate>(o[x], ext[x]);
                }
            }
        }
    });
    return out;
}

template <bool Dilate>
void rows_pass(std::span<const float> in, std::span<float> out, std::uint64_t width,
               std::uint64_t height, std::uint64_t radius) {
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        ExtremeScratch scratch;
        for (std::uint64_t y = y0; y < y1; ++y)
            extreme_row<Dilate>(in.subspan(y * width, width), radius, out.subspan(y * width, width),
                                scratch);
    });
}

template <bool Dilate>
std::vector<float> square_pass(std::span<const float> values, std::uint64_t width,
                               std::uint64_t height, std::uint64_t radius) {
    std::vector<float> a(width * height);
    std::vector<float> b(width * height);
    rows_pass<Dilate>(values, a, width, height, radius);
    transpose_plane(a, b, width, height);
    rows_pass<Dilate>(b, a, height, width, radius);
    transpose_plane(a, b, height, width);
    return b;
}

template <bool Dilate>
std::vector<float> pass(std::span<const float> values, std::uint64_t width, std::uint64_t height,
                        std::uint64_t radius, bool round) {
    const FrameDims frame = band_frame_or_image_dims(width, height);
    const std::uint64_t limit =
        round ? ceil_diagonal(frame.width, frame.height) : std::max(frame.width, frame.height);
    if (radius >= limit) return std::vector<float>(values.size(), global_extreme<Dilate>(values));
    return round ? round_pass<Dilate>(values, width, height, radius)
                 : square_pass<Dilate>(values, width, height, radius);
}

}  // namespace

void window_extreme_1d(std::span<const float> row, std::uint64_t half_width, bool dilate,
                       std::span<float> out, ExtremeScratch& scratch) {
    if (row.empty() || half_width == 0) {
        std::copy(row.begin(), row.end(), out.begin());
        return;
    }
    if (dilate)
        extreme_row<true>(row, half_width, out, scratch);
    else
        extreme_row<false>(row, half_width, out, scratch);
}

std::vector<float> morphology_pass(std::span<const float> values, std::uint64_t width,
                                   std::uint64_t height, std::uint64_t radius, bool round,
                                   bool dilate) {
    if (width == 0 || height == 0 || radius == 0)
        return std::vector<float>(values.begin(), values.end());
    return dilate ? pass<true>(values, width, height, radius, round)
                  : pass<false>(values, width, height, radius, round);
}

}  // namespace tervix::engine
