#include "engine/plane_filters.h"

#include <algorithm>

#include "engine/band_state.h"
#include "engine/line_pass.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// dst (cols lines of `rows` values) = transpose of src (rows x cols, row-major).
void transpose(const float* src, float* dst, std::uint64_t rows, std::uint64_t cols) {
    parallel_rows(cols, 16, [&](std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t c = c0; c < c1; ++c)
            for (std::uint64_t j = 0; j < rows; ++j) dst[c * rows + j] = src[j * cols + c];
    });
}

template <bool Counted>
void line_rows(const float* in, float* out, std::uint64_t lines, std::uint64_t n, std::uint64_t r) {
    parallel_rows(lines, 4, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            if constexpr (Counted)
                detail::counted_line(in + y * n, out + y * n, n, r);
            else
                detail::edge_clamp_line(in + y * n, out + y * n, n, r);
        }
    });
}

template <bool Counted>
std::uint64_t filter(std::span<float> a_span, std::span<float> b_span, std::uint64_t w,
                     std::uint64_t h, std::uint64_t r, std::uint64_t lag) {
    float* A = a_span.data();
    float* B = b_span.data();
    const std::uint64_t count = w * h;

    // Horizontal pass into B.
    if (w < 2)
        std::copy(A, A + count, B);
    else
        line_rows<Counted>(A, B, h, w, Counted ? r : std::min(r, w - 1));

    // The band frame is read here, on the evaluating thread.
    const auto frame = band_frame_copy();
    const bool banded = frame && (Counted || frame->height >= 2);
    if (banded) {
        const std::uint64_t fh = frame->height;
        const std::uint64_t rv = Counted ? r : std::min(r, fh - 1);
        const std::uint64_t band_end = frame->row_offset + h;
        const bool bottom = band_end >= fh;
        const std::uint64_t next_start = bottom ? fh : sub_floor0(band_end, sat_add(lag, rv));
        RunningSumRequest req;
        req.first_row = frame->row_offset;
        req.next_start = next_start;
        req.radius = rv;
        req.width = w;
        req.plane = a_span.first(count);
        req.scratch = b_span.first(count);
        req.kernel = Counted ? ColumnKernel::Counted : ColumnKernel::EdgeClamp;
        req.frame_height = fh;
        running_sum_rows(req);
        return bottom ? 0 : sat_add(lag, rv);
    }

    if (h < 2) {
        std::copy(B, B + count, A);
        return lag;
    }
    transpose(B, A, h, w);
    line_rows<Counted>(A, B, w, h, Counted ? r : std::min(r, h - 1));
    transpose(B, A, w, h);
    return lag;
}

}  // namespace

std::uint64_t box_blur_plane(std::span<float> plane, std::span<float> scratch, std::uint64_t width,
                             std::uint64_t height, std::uint64_t radius, std::uint64_t lag) {
    if (radius == 0 || width == 0 || height == 0) return lag;
    return filter<false>(plane, scratch, width, height, radius, lag);
}

std::uint64_t box_filter_plane(const BoxFilter& f, std::span<float> plane, std::span<float> scratch,
                               std::uint64_t lag) {
    if (!f.normalised) return box_blur_plane(plane, scratch, f.width, f.height, f.radius, lag);
    if (f.width == 0 || f.height == 0 || f.radius == 0) return lag;
    return filter<true>(plane, scratch, f.width, f.height, f.radius, lag);
}

RgbaImage mix_by_mask(const RgbaImage& base, const RgbaImage& top, const MaskPlane& mask) {
    RgbaImage out = top.clone();
    const std::uint64_t w = out.width;
    const float* b = base.data.data();
    const float* m = mask.data.data();
    float* o = out.data.data();
    parallel_rows(out.height, 4, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * w; i < y1 * w; ++i) {
            const float k = clamp01(m[i]);
            for (int c = 0; c < 4; ++c) {
                const float bv = b[i * 4 + c];
                o[i * 4 + c] = bv + (o[i * 4 + c] - bv) * k;
            }
        }
    });
    return out;
}

}  // namespace tervix::engine
