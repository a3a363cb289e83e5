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

constexpr float kInf = std::numeric_limits<float>::infinity();

// The extreme of a and b that skips a NaN operand (both NaN gives NaN).
template <bool Dilate>
inline float pick(float a, float b) {
    if constexpr (Dilate)
        return (b > a || a != a) ? b : a;
    else
        return (b < a || a != a) ? b : a;
}

template <bool Dilate>
void extreme_row(std::span<const float> row, std::uint64_t a, std::span<float> out,
                 ExtremeScratch& scratch) {
    const std::uint64_t n = row.size();
    const float e = Dilate ? -kInf : kInf;
    const std::uint64_t total = n + 2 * a;
    const std::uint64_t b = 2 * a + 1;
    if (scratch.prefix.size() < total) scratch.prefix.resize(total);
    if (scratch.suffix.size() < total) scratch.suffix.resize(total);
    float* g = scratch.prefix.data();
    float* s = scratch.suffix.data();
    const auto padded = [&](std::uint64_t i) { return i >= a && i < n + a ? row[i - a] : e; };
    for (std::uint64_t start = 0; start < total; start += b) {
        const std::uint64_t end = std::min(total, start + b);
        g[start] = padded(start);
        for (std::uint64_t i = start + 1; i < end; ++i) g[i] = pick<Dilate>(g[i - 1], padded(i));
        s[end - 1] = padded(end - 1);
        for (std::uint64_t i = end - 1; i > start; --i)
            s[i - 1] = pick<Dilate>(s[i], padded(i - 1));
    }
    for (std::uint64_t i = 0; i < n; ++i) out[i] = pick<Dilate>(s[i], g[i + 2 * a]);
}

template <bool Dilate>
float global_extreme(std::span<const float> values) {
    float m = Dilate ? -kInf : kInf;
    for (const float v : values) m = pick<Dilate>(m, v);
    return m;
}

std::uint64_t ceil_diagonal(std::uint64_t w, std::uint64_t h) {
    const double d2 = static_cast<double>(w) * static_cast<double>(w) +
                      static_cast<double>(h) * static_cast<double>(h);
    return static_cast<std::uint64_t>(std::ceil(std::sqrt(d2)));
}

template <bool Dilate>
std::vector<float> round_pass(std::span<const float> values, std::uint64_t width,
                              std::uint64_t height, std::uint64_t radius) {
    const std::int64_t r = static_cast<std::int64_t>(radius);
    const std::vector<std::uint64_t> hw = disk_row_extents(radius, -r, r);
    std::vector<float> out(width * height);
    const std::int64_t h = static_cast<std::int64_t>(height);
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        ExtremeScratch scratch;
        std::vector<float> line(width);
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* o = out.data() + y * width;
            std::fill(o, o + width, Dilate ? -kInf : kInf);
            for (std::int64_t dy = -r; dy <= r; ++dy) {
                const std::int64_t sy = static_cast<std::int64_t>(y) + dy;
                if (sy < 0 || sy >= h) continue;
                const std::span<const float> src =
                    values.subspan(static_cast<std::uint64_t>(sy) * width, width);
                extreme_row<Dilate>(src, hw[static_cast<std::size_t>(dy + r)], line, scratch);
                for (std::uint64_t x = 0; x < width; ++x) o[x] = pick<Dilate>(o[x], line[x]);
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
