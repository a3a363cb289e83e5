#include "engine/mask_kernels.h"

#include <algorithm>
#include <cmath>

#include "engine/gaussian_blur.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

// NaN-ignoring maximum and minimum: a NaN on either side yields the other value.
float max_keep(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? b : a;
}
float min_keep(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

template <class Body>
void zipped(std::uint64_t n, const Body& body) {
    parallel_rows(n, kValueChunk, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) body(i);
    });
}

// One row of clipped-window means at radius r: each output the sum of row[max(0, x - r) ..
// min(w - 1, x + r)] in ascending order, divided by the window's count. The offsets run in the
// outer loop so that the columns vectorise while every sum keeps the direct order.
void row_window_means(const float* __restrict row, float* __restrict out, std::uint64_t w,
                      std::uint64_t r) {
    std::fill(out, out + w, 0.0f);
    const auto sw = static_cast<std::int64_t>(w);
    const auto sr = static_cast<std::int64_t>(std::min<std::uint64_t>(r, w));
    for (std::int64_t d = -sr; d <= sr; ++d) {
        const std::int64_t x0 = std::max<std::int64_t>(0, -d);
        const std::int64_t x1 = std::min<std::int64_t>(sw, sw - d);
        for (std::int64_t x = x0; x < x1; ++x) out[x] += row[x + d];
    }
    // Windows clipped at either end divide by their own count; the ones in between by 2r + 1.
    const auto count = [&](std::uint64_t x) {
        const std::uint64_t lo = x > r ? x - r : 0;
        const std::uint64_t hi = std::min(w - 1, sat_add(x, r));
        return static_cast<float>(hi - lo + 1);
    };
    const std::uint64_t head = std::min(w, r);
    const std::uint64_t tail_start = w > r ? std::max(head, w - r) : w;
    for (std::uint64_t x = 0; x < head; ++x) out[x] /= count(x);
    const float full = static_cast<float>(2 * r + 1);
    for (std::uint64_t x = head; x < tail_start; ++x) out[x] /= full;
    for (std::uint64_t x = tail_start; x < w; ++x) out[x] /= count(x);
}

// Row y of the column means of src (w x h) at radius r, summed down rows lo..hi in order.
void column_window_means_row(const float* __restrict src, float* __restrict out, std::uint64_t w,
                             std::uint64_t h, std::uint64_t y, std::uint64_t r) {
    const std::uint64_t lo = y > r ? y - r : 0;
    const std::uint64_t hi = std::min(h - 1, sat_add(y, r));
    std::copy(src + lo * w, src + lo * w + w, out);
    for (std::uint64_t k = lo + 1; k <= hi; ++k) {
        const float* s = src + k * w;
        for (std::uint64_t x = 0; x < w; ++x) out[x] += s[x];
    }
    const auto count = static_cast<float>(hi - lo + 1);
    for (std::uint64_t x = 0; x < w; ++x) out[x] /= count;
}

}  // namespace

// ---- value shaping ----

std::optional<RampShape> selection_ramp_shape(float ramp) {
    const float q = std::clamp(ramp / 100.0f, -1.0f, 1.0f);
    if (!(std::fabs(q) >= 0.0001f)) return std::nullopt;
    return RampShape{0.5f - 0.4f * q, 1.0f + 7.0f * std::fabs(q)};
}

// ---- folds ----

void combine_region_mask(std::span<float> acc, std::span<const float> m, CombineOp op) {
    const std::uint64_t n = std::min(acc.size(), m.size());
    switch (op) {
        case CombineOp::Replace:
            zipped(n, [&](std::uint64_t i) { acc[i] = m[i]; });
            break;
        case CombineOp::Add:
            zipped(n, [&](std::uint64_t i) { acc[i] = max_keep(acc[i], m[i]); });
            break;
        case CombineOp::Subtract:
            zipped(n, [&](std::uint64_t i) { acc[i] = acc[i] * (1.0f - m[i]); });
            break;
        case CombineOp::Intersect:
            zipped(n, [&](std::uint64_t i) { acc[i] = min_keep(acc[i], m[i]); });
            break;
    }
}

RangeWindow range_window_of(float lo, float hi, float soft) {
    RangeWindow w;
    w.lo = min_keep(lo, hi);
    w.hi = max_keep(lo, hi);
    float s = std::clamp(soft, 0.0f, 1.0f);
    if (!(s > 0.0001f)) s = 0.0001f;
    w.soft = s;
    return w;
}

void range_window(std::span<float> out, std::span<const float> c, const RangeWindow& w) {
    const std::uint64_t n = std::min(out.size(), c.size());
    zipped(n, [&](std::uint64_t i) {
        const float x = c[i];
        if (x < w.lo)
            out[i] = edge_ramp(w.lo - w.soft, w.lo, x);
        else if (x <= w.hi || x != x)
            out[i] = 1.0f;
        else
            out[i] = 1.0f - edge_ramp(w.hi, w.hi + w.soft, x);
    });
}

std::vector<float> local_contrast_channel(const RgbaImage& image) {
    RgbaImage grey = RgbaImage::create(image.width, image.height);
    const std::uint64_t n = image.pixel_count();
    zipped(n, [&](std::uint64_t i) {
        const float* p = image.data.data() + 4 * i;
        const float l = 0.2126f * srgb_encode_nonnegative(p[0]) +
                        0.7152f * srgb_encode_nonnegative(p[1]) +
                        0.0722f * srgb_encode_nonnegative(p[2]);
        float* g = grey.data.data() + 4 * i;
        g[0] = g[1] = g[2] = l;
        g[3] = 1.0f;
    });
    const float sigma =
        std::max(0.8f, 0.004f * static_cast<float>(std::min(image.width, image.height)));
    const RgbaImage blurred = gaussian_blur_rgba(grey, sigma, false);
    std::vector<float> out(n);
    zipped(n, [&](std::uint64_t i) {
        const float d = 2.0f * std::fabs(grey.data[4 * i] - blurred.data[4 * i]);
        out[i] = d > 1.0f ? 1.0f : d;
    });
    return out;
}

void apply_foreground_stroke(std::span<float> sel, std::span<const float> cov) {
    zipped(std::min(sel.size(), cov.size()),
           [&](std::uint64_t i) { sel[i] = max_keep(sel[i], cov[i]); });
}

void apply_background_stroke(std::span<float> sel, std::span<const float> cov) {
    zipped(std::min(sel.size(), cov.size()),
           [&](std::uint64_t i) { sel[i] = min_keep(sel[i], 1.0f - cov[i]); });
}

void apply_feather_stroke(std::span<float> sel, std::span<const float> blurred,
                          std::span<const float> cov) {
    const std::uint64_t n = std::min({sel.size(), blurred.size(), cov.size()});
    zipped(n, [&](std::uint64_t i) {
        const float c = cov[i];
        const float w = c != c ? c : std::clamp(c, 0.0f, 1.0f);
        sel[i] = sel[i] + w * (blurred[i] - sel[i]);
    });
}

void erase_by_coverage(std::span<float> acc, std::span<const float> cov) {
    zipped(std::min(acc.size(), cov.size()), [&](std::uint64_t i) {
        if (cov[i] > 0.0f) acc[i] = (1.0f - cov[i]) * acc[i];
    });
}

void invert_mask_plane(std::span<float> out, std::span<const float> in) {
    zipped(std::min(out.size(), in.size()), [&](std::uint64_t i) { out[i] = 1.0f - in[i]; });
}

// ---- plane refinements ----

std::expected<MemoryScopeExit, EngineError> reserve_mask_planes(std::uint64_t w, std::uint64_t h,
                                                                std::uint64_t planes) {
    auto reserved = reserve_memory_scoped(sat_mul(sat_mul(sat_mul(w, h), planes), sizeof(float)),
                                          kWorkingBuffersLabel);
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));
    return std::move(*reserved);
}

OwnedArray<float> working_plane(std::uint64_t count) {
    return unwrap_or_throw(alloc_filled(count, 0.0f, kWorkingBuffersLabel));
}

void box_blur_twice(std::span<float> plane, std::uint64_t w, std::uint64_t h, std::uint64_t r) {
    if (w == 0 || h == 0 || r == 0 || plane.size() / w < h) return;
    OwnedArray<float> scratch = working_plane(w * h);
    for (int round = 0; round < 2; ++round) {
        parallel_for_each_row(h, [&](std::uint64_t y) {
            row_window_means(plane.data() + y * w, scratch.data() + y * w, w, r);
        });
        parallel_for_each_row(h, [&](std::uint64_t y) {
            column_window_means_row(scratch.data(), plane.data() + y * w, w, h, y, r);
        });
    }
}

std::vector<float> box_blur_column(std::span<const float> plane, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t x, std::uint64_t r) {
    std::vector<float> out(h);
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint64_t lo = y > r ? y - r : 0;
        const std::uint64_t hi = std::min(h - 1, sat_add(y, r));
        float sum = 0.0f;
        for (std::uint64_t k = lo; k <= hi; ++k) sum += plane[k * w + x];
        out[y] = sum / static_cast<float>(hi - lo + 1);
    }
    return out;
}

std::vector<float> box_blur_mask(std::span<const float> plane, std::uint64_t w, std::uint64_t h,
                                 std::uint64_t r) {
    r = std::max<std::uint64_t>(r, 1);
    std::vector<float> cur(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(w * h));
    if (w == 0 || h == 0) return cur;
    std::vector<float> tmp(w * h);
    for (int round = 0; round < 3; ++round) {
        parallel_for_each_row(h, [&](std::uint64_t y) {
            row_window_means(cur.data() + y * w, tmp.data() + y * w, w, r);
        });
        // The vertical pass gathers whole columns, then writes them back in column order.
        std::vector<std::vector<float>> columns(w);
        parallel_for_each_row(
            w, [&](std::uint64_t x) { columns[x] = box_blur_column(tmp, w, h, x, r); });
        for (std::uint64_t x = 0; x < w; ++x)
            for (std::uint64_t y = 0; y < h; ++y) cur[y * w + x] = columns[x][y];
    }
    return cur;
}

namespace {

constexpr float kChamferFar = 1000000.0f;
constexpr float kChamferDiagonal = 1.4142135f;

// One pass of the distance transform over d (w x h): forward visits rows top to bottom and each
// row left to right, taking the row above (up, up-left, up-right) and the pixel to the left;
// backward mirrors it. A pixel needs its row's previous pixel and, in the row before, the pixel
// one column ahead, so kRows rows run together two columns apart: their chains along the rows are
// independent, and each pixel still takes the minimum of the same sums (a minimum is exact in any
// order), so the distances are those of one pixel at a time.
template <bool Forward>
void chamfer_pass(float* d, std::uint64_t w, std::uint64_t h) {
    constexpr std::uint64_t kRows = 4;
    const auto sw = static_cast<std::int64_t>(w);
    // Row j and column i of the pass order, as indices of d.
    const auto row_of = [&](std::uint64_t j) { return Forward ? j : h - 1 - j; };
    const auto col_of = [&](std::int64_t i) { return Forward ? i : sw - 1 - i; };
    for (std::uint64_t j0 = 0; j0 < h; j0 += kRows) {
        const std::uint64_t rows = std::min(kRows, h - j0);
        float before[kRows] = {};  // the previous pixel of each row in the pass order
        float* line[kRows] = {};
        const float* prev[kRows] = {};
        for (std::uint64_t k = 0; k < rows; ++k) {
            line[k] = d + row_of(j0 + k) * w;
            prev[k] = j0 + k > 0 ? d + row_of(j0 + k - 1) * w : nullptr;
        }
        const std::int64_t steps = sw + 2 * static_cast<std::int64_t>(rows - 1);
        for (std::int64_t t = 0; t < steps; ++t) {
            for (std::uint64_t k = 0; k < rows; ++k) {
                const std::int64_t i = t - 2 * static_cast<std::int64_t>(k);
                if (i < 0 || i >= sw) continue;
                const auto x = static_cast<std::uint64_t>(col_of(i));
                float v = line[k][x];
                if (const float* p = prev[k]) {
                    v = std::min(v, p[x] + 1.0f);
                    if (x > 0) v = std::min(v, p[x - 1] + kChamferDiagonal);
                    if (x + 1 < w) v = std::min(v, p[x + 1] + kChamferDiagonal);
                }
                if (i > 0) v = std::min(v, before[k] + 1.0f);
                line[k][x] = v;
                before[k] = v;
            }
        }
    }
}

void chamfer_passes(float* d, std::uint64_t w, std::uint64_t h) {
    chamfer_pass<true>(d, w, h);
    chamfer_pass<false>(d, w, h);
}

}  // namespace

OwnedArray<float> chamfer_distance(std::span<const float> plane, std::uint64_t w, std::uint64_t h,
                                   bool inside) {
    OwnedArray<float> d = working_plane(w * h);
    zipped(w * h, [&](std::uint64_t i) {
        const bool seed = inside ? plane[i] >= 0.5f : !(plane[i] >= 0.5f);
        d[i] = seed ? 0.0f : kChamferFar;
    });
    if (w > 0) chamfer_passes(d.data(), w, h);
    return d;
}

namespace {

// Both distances of rows [top, bottom) taken as a frame of their own, one task.
void region_distances(std::span<const float> plane, std::uint64_t w, std::uint64_t top,
                      std::uint64_t bottom, float* d_in, float* d_out) {
    const std::uint64_t n = (bottom - top) * w;
    const float* p = plane.data() + top * w;
    for (std::uint64_t i = 0; i < n; ++i) {
        const bool seed = p[i] >= 0.5f;
        d_in[i] = seed ? 0.0f : kChamferFar;
        d_out[i] = seed ? kChamferFar : 0.0f;
    }
    chamfer_passes(d_in, w, bottom - top);
    chamfer_passes(d_out, w, bottom - top);
}

}  // namespace

void grow_selection(std::span<float> plane, std::uint64_t w, std::uint64_t h, float r) {
    if (!(std::fabs(r) >= 0.01f) || w == 0 || h == 0 || plane.size() / w < h) return;
    const float e0 = r - 0.5f;
    const float e1 = r + 0.5f;
    const auto grown = [e0, e1](float d_in, float d_out) {
        return 1.0f - smoothstep_between(e0, e1, d_in - d_out);
    };
    // Only distances up to |r| + 1 change the result: beyond it a pixel is 0 or 1 whatever the
    // distance. A distance that short runs along a path of at most that many rows, and the passes
    // give every pixel the smallest of the same sums wherever the frame is cut, so bands of rows
    // with that many rows of context above and below give the whole frame's bits, in parallel.
    const double reach = std::fabs(static_cast<double>(r)) + 1.0;
    const std::uint64_t halo =
        reach < static_cast<double>(h) ? static_cast<std::uint64_t>(reach) + 2 : h;
    const std::uint64_t band = std::max<std::uint64_t>(128, 4 * halo);
    // One thread gains nothing from the bands and pays for their context rows.
    if (h >= 3 * band && pool_concurrency() > 1) {
        OwnedArray<float> out = working_plane(w * h);
        parallel_rows((h + band - 1) / band, [&](std::uint64_t b0, std::uint64_t b1) {
            for (std::uint64_t b = b0; b < b1; ++b) {
                const std::uint64_t y0 = b * band;
                const std::uint64_t y1 = std::min(h, y0 + band);
                const std::uint64_t top = y0 > halo ? y0 - halo : 0;
                const std::uint64_t bottom = std::min(h, y1 + halo);
                OwnedArray<float> d_in = working_plane((bottom - top) * w);
                OwnedArray<float> d_out = working_plane((bottom - top) * w);
                region_distances(plane, w, top, bottom, d_in.data(), d_out.data());
                for (std::uint64_t i = (y0 - top) * w; i < (y1 - top) * w; ++i)
                    out[top * w + i] = grown(d_in[i], d_out[i]);
            }
        });
        std::copy(out.begin(), out.end(), plane.begin());
        return;
    }
    // The two transforms are independent: one task each, each pass sequential within it.
    OwnedArray<float> d_in, d_out;
    parallel_rows(2, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i)
            (i == 0 ? d_in : d_out) = chamfer_distance(plane, w, h, i == 0);
    });
    zipped(w * h, [&](std::uint64_t i) { plane[i] = grown(d_in[i], d_out[i]); });
}

void smooth_selection(std::span<float> plane, std::uint64_t w, std::uint64_t h, std::uint64_t n) {
    if (n == 0 || w == 0 || h == 0 || plane.size() / w < h) return;
    OwnedArray<float> b = working_plane(w * h);
    std::copy(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(w * h), b.begin());
    box_blur_twice({b.data(), b.size()}, w, h, n);
    zipped(w * h, [&](std::uint64_t i) {
        plane[i] = 1.0f - smoothstep_unit(((1.0f - b[i]) - 0.45f) / 0.10000002f);
    });
}

void guided_feather(std::span<float> plane, const RgbaImage& image, std::uint64_t w,
                    std::uint64_t h, std::uint64_t n) {
    if (n == 0 || w == 0 || h == 0 || plane.size() / w < h) return;
    const std::uint64_t count = w * h;
    OwnedArray<float> red = working_plane(count);
    OwnedArray<float> green = working_plane(count);
    OwnedArray<float> blue = working_plane(count);
    const std::uint64_t m = std::min(count, image.pixel_count());
    zipped(m, [&](std::uint64_t i) {
        red[i] = image.data[4 * i];
        green[i] = image.data[4 * i + 1];
        blue[i] = image.data[4 * i + 2];
    });
    const std::span<float> target = plane.first(count);
    guided_filter_plane(std::span<const std::span<float>>(&target, 1), {red.data(), count},
                        {green.data(), count}, {blue.data(), count}, w, h, n, 0.0009f, true);
    map_plane(target, clamp_unit_kernel);
}

void apply_matte_contrast(std::span<float> plane, float percent) {
    const float c = std::clamp(percent / 100.0f, 0.0f, 1.0f);
    if (!(c >= 0.0001f)) return;
    const float lo = c / 2.0f;
    const float hi = 1.0f - c / 2.0f;
    map_plane(plane, [=](float v) { return matte_contrast_kernel(v, lo, hi); });
}

void resample_raster_into_frame(const RgbaImage& raster, std::span<float> plane, std::uint64_t w,
                                std::uint64_t h, const FrameGeometry& frame) {
    if (raster.width == 0 || raster.height == 0 || w == 0 || plane.size() / w < h) return;
    const auto rw = static_cast<float>(raster.width);
    const auto rh = static_cast<float>(raster.height);
    const auto fw = static_cast<float>(frame.fw);
    const auto fh = static_cast<float>(frame.fh);
    const float max_x = rw - 1.0f;
    const float max_y = rh - 1.0f;
    parallel_for_each_row(h, [&](std::uint64_t j) {
        const float fy = static_cast<float>(frame_index(j, frame.y0));
        const float sy = std::clamp((fy + 0.5f) * rh / fh - 0.5f, 0.0f, max_y);
        const auto y_lo = static_cast<std::uint64_t>(sy);
        const std::uint64_t y_hi = std::min(y_lo + 1, raster.height - 1);
        const float ty = sy - static_cast<float>(y_lo);
        const float* top = raster.row(y_lo);
        const float* bottom = raster.row(y_hi);
        float* out = plane.data() + j * w;
        for (std::uint64_t i = 0; i < w; ++i) {
            const float fx = static_cast<float>(frame_index(i, frame.x0));
            const float sx = std::clamp((fx + 0.5f) * rw / fw - 0.5f, 0.0f, max_x);
            const auto x_lo = static_cast<std::uint64_t>(sx);
            const std::uint64_t x_hi = std::min(x_lo + 1, raster.width - 1);
            const float tx = sx - static_cast<float>(x_lo);
            const float a = top[4 * x_lo] + (top[4 * x_hi] - top[4 * x_lo]) * tx;
            const float b = bottom[4 * x_lo] + (bottom[4 * x_hi] - bottom[4 * x_lo]) * tx;
            out[i] = clamp01(a + (b - a) * ty);
        }
    });
}

}  // namespace tervix::engine
