#include "engine/capture_sharpen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <optional>

#include "engine/band_wrappers.h"
#include "engine/detail_helpers.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace {

constexpr std::string_view kGateLabel = "capture sharpening gate";
constexpr std::string_view kRowsLabel = "capture sharpening rows";
constexpr std::string_view kKeptLabel = "capture sharpening kept rows";
constexpr std::string_view kKeptSmoothLabel = "capture sharpening smoothing";
constexpr std::string_view kBandedPrefix = "capture sharpening: ";
// Rows of the window: the kept rows and the band being computed.
constexpr std::uint64_t kWindowRows = kSharpenKeptRows + kSharpenBandRows;
// Pixels handed to one pool task at least by the per-pixel passes.
constexpr std::uint64_t kPixelGrain = 1 << 13;
constexpr std::uint64_t kBlockPixels = kSharpenBlockSide * kSharpenBlockSide;

// ---- lane kernels (engine/ops/pixel_kernels.h has the lane rules) ----

template <class F>
TERVIX_LANE_INLINE F perceptual_luma(F r, F g, F b) {
    return color::encode(vmath::max0(color::luma(r, g, b)));
}

struct StepSettings {
    float amount = 0.0f;
    float gate_sq = 0.0f;
};

// One gain on R, G and B: the shaped detail added to the encoded luma, decoded, over the linear
// luma, held to [0.5, 2]; pixels of luma at most 1e-6 keep their values.
template <class F>
TERVIX_LANE_INLINE void sharpen_step(const StepSettings& s, F& r, F& g, F& b, F y, F smooth) {
    const F luma = vmath::max0(color::luma(r, g, b));
    const F d = y - smooth;
    const F shaped = s.amount * d * d * d / (d * d + s.gate_sq);
    const F ratio = color::decode(vmath::max0(y + shaped)) / luma;
    const F low = vmath::splat<F>(kSharpenMinGain);
    const F high = vmath::splat<F>(kSharpenMaxGain);
    const F gain = ratio < kSharpenMinGain ? low : (ratio > kSharpenMaxGain ? high : ratio);
    const auto on = luma > kSharpenMinLuma;
    r = on ? r * gain : r;
    g = on ? g * gain : g;
    b = on ? b * gain : b;
}

// A group of lanes of RGBA pixels as four channel vectors, and back.
template <class F>
TERVIX_LANE_INLINE void load_group(const float* px, F& v0, F& v1, F& v2, F& v3) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    std::memcpy(&v0, px, sizeof(F));
    std::memcpy(&v1, px + kN, sizeof(F));
    std::memcpy(&v2, px + 2 * kN, sizeof(F));
    std::memcpy(&v3, px + 3 * kN, sizeof(F));
    detail::transpose_pixels(v0, v1, v2, v3);
}
template <class F>
TERVIX_LANE_INLINE void store_group(float* px, F v0, F v1, F v2, F v3) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    detail::transpose_pixels(v0, v1, v2, v3);
    std::memcpy(px, &v0, sizeof(F));
    std::memcpy(px + kN, &v1, sizeof(F));
    std::memcpy(px + 2 * kN, &v2, sizeof(F));
    std::memcpy(px + 3 * kN, &v3, sizeof(F));
}

// A plane's values (one per pixel) in the lane order of a transposed pixel group, and back. Four
// lanes keep pixel order; eight hold pixels 0, 2, 4, 6 in the low half and 1, 3, 5, 7 in the high
// half (transpose_pixels works in each half).
template <class F>
TERVIX_LANE_INLINE F plane_to_lanes(F v) {
    if constexpr (vmath::LaneTraits<F>::kLanes == 4)
        return v;
    else
        return __builtin_shufflevector(v, v, 0, 2, 4, 6, 1, 3, 5, 7);
}
template <class F>
TERVIX_LANE_INLINE F lanes_to_plane(F v) {
    if constexpr (vmath::LaneTraits<F>::kLanes == 4)
        return v;
    else
        return __builtin_shufflevector(v, v, 0, 4, 1, 5, 2, 6, 3, 7);
}

// Pixels [i0, i1): luma of each; a last partial group goes through a padded copy.
template <class F>
TERVIX_LANE_INLINE void luma_lanes(const float* rgba, float* luma, std::uint64_t i0,
                                   std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const auto group = [](const float* px, float* out) {
        F r, g, b, a;
        load_group(px, r, g, b, a);
        const F y = lanes_to_plane(perceptual_luma(r, g, b));
        std::memcpy(out, &y, sizeof(F));
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(rgba + 4 * i, luma + i);
    if (i < i1) {
        float pad[4 * kN] = {};
        float out[kN];
        std::memcpy(pad, rgba + 4 * i, (i1 - i) * 4 * sizeof(float));
        group(pad, out);
        std::memcpy(luma + i, out, (i1 - i) * sizeof(float));
    }
}

template <class F>
TERVIX_LANE_INLINE void sharpen_lanes(const StepSettings& settings, float* rgba, const float* luma,
                                      const float* smooth, std::uint64_t i0, std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const StepSettings s = settings;
    const auto group = [&s](float* px, const float* y_in, const float* s_in) {
        F r, g, b, a, y, sm;
        load_group(px, r, g, b, a);
        std::memcpy(&y, y_in, sizeof(F));
        std::memcpy(&sm, s_in, sizeof(F));
        sharpen_step(s, r, g, b, plane_to_lanes(y), plane_to_lanes(sm));
        store_group(px, r, g, b, a);
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(rgba + 4 * i, luma + i, smooth + i);
    if (i < i1) {
        const std::uint64_t n = i1 - i;
        float pad[4 * kN] = {};
        float y[kN] = {};
        float sm[kN] = {};
        std::memcpy(pad, rgba + 4 * i, n * 4 * sizeof(float));
        std::memcpy(y, luma + i, n * sizeof(float));
        std::memcpy(sm, smooth + i, n * sizeof(float));
        group(pad, y, sm);
        std::memcpy(rgba + 4 * i, pad, n * 4 * sizeof(float));
    }
}

__attribute__((target("avx2"), flatten)) void luma_avx2(const float* rgba, float* luma,
                                                        std::uint64_t i0, std::uint64_t i1) {
    luma_lanes<vmath::F8>(rgba, luma, i0, i1);
}
__attribute__((flatten)) void luma_portable(const float* rgba, float* luma, std::uint64_t i0,
                                            std::uint64_t i1) {
    luma_lanes<vmath::F4>(rgba, luma, i0, i1);
}
__attribute__((target("avx2"), flatten)) void sharpen_avx2(const StepSettings& s, float* rgba,
                                                           const float* luma, const float* smooth,
                                                           std::uint64_t i0, std::uint64_t i1) {
    sharpen_lanes<vmath::F8>(s, rgba, luma, smooth, i0, i1);
}
__attribute__((flatten)) void sharpen_portable(const StepSettings& s, float* rgba,
                                               const float* luma, const float* smooth,
                                               std::uint64_t i0, std::uint64_t i1) {
    sharpen_lanes<vmath::F4>(s, rgba, luma, smooth, i0, i1);
}

// ---- block measurement ----

// sum plus the squared differences of one block row of 16 values, added in column order.
inline float block_row_sum(float sum, const float* luma, const float* smooth) {
    for (std::uint64_t x = 0; x < kSharpenBlockSide; ++x) {
        const float d = luma[x] - smooth[x];
        sum += d * d;
    }
    return sum;
}
inline float block_rms(float sum) {
    return std::sqrt(sum * (1.0f / static_cast<float>(kBlockPixels)));
}

// ---- band bookkeeping ----

std::uint64_t sharpen_halo(float sigma) {
    return sat_add(sat_mul(2, sigma_box_radius(sigma).floor_radius), 4);
}

bool sharpening_enabled(float amount, float sigma, std::uint64_t width, std::uint64_t height) {
    return width >= 3 && height >= 3 && amount > 0.0f && sigma > 0.0f;
}

// Frame rows of band k: [64k, min(64k + 64, height)).
std::pair<std::uint64_t, std::uint64_t> band_rows(std::uint64_t k, std::uint64_t height) {
    const std::uint64_t y0 = sat_mul(k, kSharpenBandRows);
    return {y0, std::min(sat_add(y0, kSharpenBandRows), height)};
}

std::unexpected<EngineError> memory_error(MemoryError error) {
    return std::unexpected(EngineError::from_memory(std::move(error)));
}

std::unexpected<EngineError> too_large(std::string_view label) {
    return memory_error(MemoryError::too_large(label));
}

// Fills the block values of the block rows [by0, by1) (all bw columns) from planes whose row 0
// is frame row `top`.
void measure_blocks(const SharpenBand& band, std::uint64_t width, std::uint64_t bw,
                    std::uint64_t by0, std::uint64_t by1, float* blocks) {
    if (by1 <= by0) return;
    const float* luma = band.luma.data();
    const float* smooth = band.smooth.data();
    const std::uint64_t top = band.top;
    parallel_rows((by1 - by0) * bw, 16, [&](std::uint64_t b0, std::uint64_t b1) {
        for (std::uint64_t b = b0; b < b1; ++b) {
            const std::uint64_t by = by0 + b / bw;
            const std::uint64_t bx = b % bw;
            blocks[by * bw + bx] = sharpen_block_rms(luma, smooth, width, bx * kSharpenBlockSide,
                                                     by * kSharpenBlockSide - top);
        }
    });
}

// Copies `rows` rows of `row_values` floats, row r from from(r) to to(r), rows in parallel (a
// band's rows are megabytes; one thread would copy them while the pool waits).
template <class From, class To>
void copy_row_run(std::uint64_t rows, std::uint64_t row_values, From&& from, To&& to) {
    parallel_rows(rows, 4, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r)
            std::memcpy(to(r), from(r), row_values * sizeof(float));
    });
}

// The window is a ring of whole rows: frame row r sits at row r mod (rows of the storage), so
// dropping rows moves nothing.
std::uint64_t window_rows(const SharpenCursor& c, std::uint64_t row_values) {
    return row_values == 0 ? 0 : c.kept.size() / row_values;
}
float* window_row(SharpenCursor& c, std::uint64_t row_values, std::uint64_t row) {
    return c.kept.data() + (row % window_rows(c, row_values)) * row_values;
}

// The window's rows before `keep_from` dropped.
void trim_kept(SharpenCursor& c, std::uint64_t width, std::uint64_t keep_from) {
    keep_from = std::max(keep_from, c.first_kept_row);
    const std::uint64_t row_values = 4 * width;
    const std::uint64_t held = row_values == 0 ? 0 : c.kept_values / row_values;
    const std::uint64_t drop = std::min(keep_from - c.first_kept_row, held);
    c.kept_values -= drop * row_values;
    c.first_kept_row = keep_from;
}

// Appends whole rows to the window, growing its storage when they do not fit.
std::expected<void, EngineError> append_kept(SharpenCursor& c, std::uint64_t width,
                                             const float* values, std::uint64_t count) {
    const std::uint64_t row_values = 4 * width;
    if (row_values == 0 || count == 0) return {};
    const std::uint64_t held = c.kept_values / row_values;
    const std::uint64_t rows = count / row_values;
    if (held + rows > window_rows(c, row_values)) {
        auto grown = alloc_filled((held + rows) * row_values, 0.0f, kKeptLabel);
        if (!grown) return memory_error(std::move(grown.error()));
        const std::uint64_t grown_rows = held + rows;
        for (std::uint64_t r = c.first_kept_row; r < c.first_kept_row + held; ++r)
            std::memcpy(grown->data() + (r % grown_rows) * row_values, window_row(c, row_values, r),
                        row_values * sizeof(float));
        c.kept = std::move(*grown);
    }
    const std::uint64_t first_new = c.first_kept_row + held;
    copy_row_run(
        rows, row_values, [&](std::uint64_t k) { return values + k * row_values; },
        [&](std::uint64_t k) { return window_row(c, row_values, first_new + k); });
    c.kept_values += rows * row_values;
    return {};
}

// Window rows [first, end) into `out` at the row first - out_base.
void copy_kept_rows(SharpenCursor& c, RgbaImage& out, std::uint64_t out_base, std::uint64_t first,
                    std::uint64_t end) {
    const std::uint64_t row_values = 4 * out.width;
    if (end <= first) return;
    copy_row_run(
        end - first, row_values,
        [&](std::uint64_t k) { return window_row(c, row_values, first + k); },
        [&](std::uint64_t k) { return out.row(first + k - out_base); });
}

void restart(SharpenCursor& c) {
    c.carried = RunningSumState{};
    c.kept = OwnedArray<float>{};
    c.kept_values = 0;
    c.next_band = 0;
    c.first_kept_row = 0;
}

// Rows [first, end) of a row-major RGBA buffer whose row 0 is frame row `base`, into `out` at the
// row first - out_base.
void copy_rows(const float* from, std::uint64_t base, RgbaImage& out, std::uint64_t out_base,
               std::uint64_t first, std::uint64_t end) {
    if (end <= first) return;
    const std::uint64_t row_values = 4 * out.width;
    copy_row_run(
        end - first, row_values,
        [&](std::uint64_t k) { return from + (first + k - base) * row_values; },
        [&](std::uint64_t k) { return out.row(first + k - out_base); });
}

}  // namespace

// ---- shared steps ----

void perceptual_luma_plane(std::span<const float> rgba, std::span<float> luma) {
    const std::uint64_t n = std::min<std::uint64_t>(luma.size(), rgba.size() / 4);
    const float* in = rgba.data();
    float* out = luma.data();
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(n, kPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        if (avx2)
            luma_avx2(in, out, i0, i1);
        else
            luma_portable(in, out, i0, i1);
    });
}

float sharpen_block_rms(const float* luma, const float* smooth, std::uint64_t stride,
                        std::uint64_t x0, std::uint64_t y0) {
    float sum = 0.0f;
    for (std::uint64_t y = y0; y < y0 + kSharpenBlockSide; ++y)
        sum = block_row_sum(sum, luma + y * stride + x0, smooth + y * stride + x0);
    return block_rms(sum);
}

float sharpen_gate_of_blocks(std::span<float> blocks) {
    if (blocks.empty()) return kSharpenGateFloor;
    // Signed keys in the total order of floats: negative values have their magnitude bits turned.
    const auto key = [](float v) {
        const auto bits = std::bit_cast<std::int32_t>(v);
        return bits ^ ((bits >> 31) & 0x7fffffff);
    };
    const auto rank = blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 10);
    std::nth_element(blocks.begin(), rank, blocks.end(),
                     [&](float a, float b) { return key(a) < key(b); });
    const float gate = 2.0f * *rank;
    return gate > kSharpenGateFloor ? gate : kSharpenGateFloor;
}

void sharpen_pixels(std::span<float> rgba, std::span<const float> luma,
                    std::span<const float> smooth, float amount, float gate) {
    const std::uint64_t n = std::min<std::uint64_t>({rgba.size() / 4, luma.size(), smooth.size()});
    const StepSettings settings{amount, gate * gate};
    float* px = rgba.data();
    const float* y = luma.data();
    const float* s = smooth.data();
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    parallel_rows(n, kPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        if (avx2)
            sharpen_avx2(settings, px, y, s, i0, i1);
        else
            sharpen_portable(settings, px, y, s, i0, i1);
    });
}

// ---- banded form ----

std::expected<std::uint64_t, MemoryError> capture_sharpen_working_bytes(
    const CaptureSharpenState& state) {
    const std::uint64_t w = state.width;
    const std::uint64_t h = state.height;
    if (state.mode == 0 && !sharpening_enabled(state.amount, state.sigma, w, h)) return 0;
    const std::uint64_t band = std::min(h, sat_add(sat_mul(2, state.halo), kSharpenBandRows));
    const std::uint64_t window = std::min(h, kWindowRows);
    auto band_bytes = buffer_byte_size(w, band, 1, 128);
    if (!band_bytes) return band_bytes;
    auto window_bytes = buffer_byte_size(w, window, 4, 4);
    if (!window_bytes) return window_bytes;
    auto column_bytes = buffer_byte_size(w, 1, 8, 4);
    if (!column_bytes) return column_bytes;
    std::uint64_t total = 4096;
    for (const std::uint64_t part : {*band_bytes, *window_bytes, *column_bytes}) {
        const auto sum = checked_add(total, part);
        if (!sum || *sum >= kMaxRequestBytes)
            return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
        total = *sum;
    }
    return total;
}

std::expected<SharpenBand, EngineError> capture_sharpen_band(const CaptureSharpenState& state,
                                                             std::uint64_t band,
                                                             RunningSumState& carried,
                                                             const SharpenRowSource& rows) {
    const std::uint64_t w = state.width;
    const std::uint64_t h = state.height;
    const auto [y0, y1] = band_rows(band, h);
    const std::uint64_t top = sub_floor0(y0, state.halo);
    const std::uint64_t bottom = std::min(h, sat_add(y1, state.halo));
    auto source = rows(top, bottom);
    if (!source) return std::unexpected(std::move(source.error()));
    if (source->width != w || source->height != bottom - top)
        return std::unexpected(EngineError::banded(fmt::format(
            "{}the row source gave {} by {} pixels for rows {} to {} of a {} wide frame",
            kBandedPrefix, source->width, source->height, top, bottom, w)));

    SharpenBand out{std::move(*source), std::vector<float>(w * (bottom - top)), top, {}};
    perceptual_luma_plane(out.rows.values(), out.luma);

    // The record leaves its place for the smoothing; a fresh one stays there if it fails.
    RunningSumState record = std::exchange(carried, RunningSumState{});
    const bool more = sat_add(y0, kSharpenBandRows) < h;
    record.more_bands = more;
    record.next_band_row = more ? sub_floor0(y1, state.halo) : 0;
    const BandFrame frame{w, h, top, bottom - top, false, false};
    auto [smooth, after] = box_blur_sigma_in_band(frame, std::move(record), out.luma, w,
                                                  bottom - top, state.sigma, guided_smooth_sigma);
    if (after.first_error)
        return std::unexpected(
            EngineError::banded(fmt::format("{}{}", kBandedPrefix, *after.first_error)));
    carried = std::move(after);
    out.smooth = std::move(smooth);
    return out;
}

std::expected<CaptureSharpenState, EngineError> capture_sharpen_gate_banded(
    float amount, float sigma, std::uint64_t width, std::uint64_t height,
    const SharpenRowSource& rows) {
    CaptureSharpenState state;
    state.width = width;
    state.height = height;
    state.amount = amount;
    state.sigma = sigma;
    state.halo = sharpen_halo(sigma);
    if (!sharpening_enabled(amount, sigma, width, height)) return state;

    const std::uint64_t bw = width / kSharpenBlockSide;
    const std::uint64_t bh = height / kSharpenBlockSide;
    state.mode = 1;
    state.gate = kSharpenGateFloor;
    if (bw == 0 || bh == 0) return state;

    auto bytes = capture_sharpen_working_bytes(state);
    if (!bytes) return memory_error(std::move(bytes.error()));
    const auto blocks = checked_mul(bw, bh);
    const auto block_bytes = blocks ? checked_mul(*blocks, 4) : std::nullopt;
    if (!block_bytes || *block_bytes >= kMaxRequestBytes) return too_large(size_label(bw, bh, 1));
    const auto total = checked_add(*bytes, *block_bytes);
    if (!total || *total >= kMaxRequestBytes) return too_large(kWorkingBuffersLabel);
    auto scope = reserve_memory_scoped(*total, kGateLabel);
    if (!scope) return memory_error(std::move(scope.error()));
    auto values = alloc_filled(*blocks, 0.0f, kGateLabel);
    if (!values) return memory_error(std::move(values.error()));

    // Bands in order with a record of the gate's own; whole block rows only.
    RunningSumState carried;
    const std::uint64_t band_count = height / kSharpenBandRows + (height % kSharpenBandRows != 0);
    const std::uint64_t measured_rows = bh * kSharpenBlockSide;
    for (std::uint64_t k = 0; k < band_count && k * kSharpenBandRows < measured_rows; ++k) {
        auto band = capture_sharpen_band(state, k, carried, rows);
        if (!band) return std::unexpected(std::move(band.error()));
        const std::uint64_t by0 = k * (kSharpenBandRows / kSharpenBlockSide);
        const std::uint64_t by1 = std::min(bh, band_rows(k, height).second / kSharpenBlockSide);
        measure_blocks(*band, width, bw, by0, by1, values->data());
    }
    state.gate = sharpen_gate_of_blocks({values->data(), values->size()});
    return state;
}

std::expected<RgbaImage, EngineError> capture_sharpen_banded(const CaptureSharpenState& state,
                                                             std::uint64_t first_row,
                                                             std::uint64_t end_row,
                                                             const SharpenRowSource& rows) {
    if (state.mode != 1) return rows(first_row, end_row);
    const std::uint64_t w = state.width;
    const std::uint64_t h = state.height;
    end_row = std::min(end_row, h);
    const std::uint64_t count = sub_floor0(end_row, first_row);

    auto bytes = capture_sharpen_working_bytes(state);
    if (!bytes) return memory_error(std::move(bytes.error()));
    auto out_bytes = buffer_byte_size(w, count, 4, 4);
    if (!out_bytes) return memory_error(std::move(out_bytes.error()));
    const auto total = checked_add(*bytes, *out_bytes);
    if (!total || *total >= kMaxRequestBytes) return too_large(kWorkingBuffersLabel);
    auto scope = reserve_memory_scoped(*total, kRowsLabel);
    if (!scope) return memory_error(std::move(scope.error()));
    auto out = RgbaImage::try_create(w, count);
    if (!out) return memory_error(std::move(out.error()));

    SharpenCursor& c = *state.cursor;
    const std::lock_guard<std::mutex> held(c.lock);
    if (first_row < c.first_kept_row) restart(c);

    // Rows the window already holds.
    const std::uint64_t row_values = 4 * w;
    const std::uint64_t kept_rows = row_values == 0 ? 0 : c.kept_values / row_values;
    const std::uint64_t kept_end = std::min(c.first_kept_row + kept_rows, end_row);
    copy_kept_rows(c, *out, first_row, first_row, kept_end);

    // Bands in order up to the request's end.
    while (sat_mul(c.next_band, kSharpenBandRows) < end_row) {
        const std::uint64_t k = c.next_band;
        auto band = capture_sharpen_band(state, k, c.carried, rows);
        if (!band) return std::unexpected(std::move(band.error()));
        c.next_band += 1;

        const auto [b0, b1] = band_rows(k, h);
        const std::uint64_t skip = (b0 - band->top) * w;
        const std::uint64_t pixels = (b1 - b0) * w;
        sharpen_pixels(band->rows.values().subspan(4 * skip, 4 * pixels),
                       std::span<const float>(band->luma).subspan(skip, pixels),
                       std::span<const float>(band->smooth).subspan(skip, pixels), state.amount,
                       state.gate);
        const float* sharpened = band->rows.row(b0 - band->top);
        copy_rows(sharpened, b0, *out, first_row, std::max(b0, first_row), std::min(b1, end_row));

        trim_kept(c, w, sub_floor0(b0, kSharpenKeptRows));
        if (c.kept.empty()) {
            auto storage = alloc_filled(std::min(h, kWindowRows) * row_values, 0.0f, kKeptLabel);
            if (!storage) return memory_error(std::move(storage.error()));
            c.kept = std::move(*storage);
            c.kept_values = 0;
            c.first_kept_row = b0;
        }
        auto appended = append_kept(c, w, sharpened, pixels * 4);
        if (!appended) return std::unexpected(std::move(appended.error()));
    }
    return std::move(*out);
}

// ---- whole-image form ----

void capture_sharpen_image(RgbaImage& image, float amount, float sigma) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    if (!sharpening_enabled(amount, sigma, w, h)) return;

    // The strip smoothing over the picture measures the blocks; the rows are sharpened from its
    // kept plane, or by a second run as each row's smoothing comes out. Each run makes its luma
    // rows from the picture as it reads them (a row is read before it is sharpened).
    const StripSmooth strips = sigma_strip_settings(sigma, kGuidedSmoothEps, w, h);
    float* px = image.values().data();
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    const auto luma_row = [&](std::uint64_t y, float* row) {
        if (avx2)
            luma_avx2(px + 4 * w * y, row, 0, w);
        else
            luma_portable(px + 4 * w * y, row, 0, w);
    };

    float gate = kSharpenGateFloor;
    const std::uint64_t bw = w / kSharpenBlockSide;
    const std::uint64_t bh = h / kSharpenBlockSide;
    // The measuring run keeps the smoothing when the budget has room for its plane, so the
    // sharpening needs no second run (else it smooths again: the same floats).
    std::optional<MemoryScopeExit> kept_scope;
    OwnedArray<float> kept;
    if (bw != 0 && bh != 0) {
        if (auto scope = reserve_memory_scoped(w * h * sizeof(float), kKeptSmoothLabel)) {
            if (auto plane = alloc_filled(w * h, 0.0f, kKeptSmoothLabel)) {
                kept_scope.emplace(std::move(*scope));
                kept = std::move(*plane);
            }
        }
        // Each block's sum of squares grows a row at a time, in the order of sharpen_block_rms.
        std::vector<float> blocks(bw * bh);
        std::vector<float> sums(bw);
        float* keep = kept.data();
        const auto measure = [&](std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                                 const float* luma, const float* smooth) {
            if (keep != nullptr)
                std::memcpy(keep + y * w + c0, smooth + c0, (c1 - c0) * sizeof(float));
            const std::uint64_t by = y / kSharpenBlockSide;
            if (by >= bh) return;
            const std::uint64_t in_block = y % kSharpenBlockSide;
            const std::uint64_t bx1 = std::min(bw, c1 / kSharpenBlockSide);
            for (std::uint64_t bx = c0 / kSharpenBlockSide; bx < bx1; ++bx) {
                const std::uint64_t x0 = bx * kSharpenBlockSide;
                const float sum =
                    block_row_sum(in_block == 0 ? 0.0f : sums[bx], luma + x0, smooth + x0);
                sums[bx] = sum;
                if (in_block == kSharpenBlockSide - 1) blocks[by * bw + bx] = block_rms(sum);
            }
        };
        strip_smooth(strips, luma_row, measure);
        gate = sharpen_gate_of_blocks(blocks);
    }

    const StepSettings settings{amount, gate * gate};
    const auto sharpen = [&](std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float* luma,
                             const float* smooth) {
        if (avx2)
            sharpen_avx2(settings, px + 4 * w * y, luma, smooth, c0, c1);
        else
            sharpen_portable(settings, px + 4 * w * y, luma, smooth, c0, c1);
    };
    if (kept.size() == 0) {
        strip_smooth(strips, luma_row, sharpen);
        return;
    }
    const float* smooth = kept.data();
    parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        // The luma of a row, in a buffer of the thread's own (kept for its next rows).
        thread_local std::vector<float> luma;
        if (luma.size() < w) luma.resize(w);
        for (std::uint64_t y = y0; y < y1; ++y) {
            luma_row(y, luma.data());
            sharpen(y, 0, w, luma.data(), smooth + y * w);
        }
    });
}

}  // namespace tervix::engine
