#include "engine/capture_sharpen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <optional>

#include "engine/capture_sharpen_lanes.h"
#include "engine/detail_helpers.h"
#include "engine/frame_pool.h"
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
constexpr std::uint64_t kSharpenPixelGrain = 1 << 13;
constexpr std::uint64_t kBlockPixels = kSharpenBlockSide * kSharpenBlockSide;
// Input rows a step of the carried smoothing reads at most: half a band. Its rings hold a few
// steps of rows at the frame's width, outside the budget and faulted in on first touch: about
// 25 MB at 6000 pixels wide, where steps of 64 rows took 46. The floats do not depend on it.
constexpr std::uint64_t kSharpenStepRows = kSharpenBandRows / 2;

}  // namespace

namespace sharpen_kernels {

__attribute__((target("avx2"), flatten)) void luma_avx2(const float* rgba, float* luma,
                                                        std::uint64_t i0, std::uint64_t i1) {
    luma_lanes<vmath::F8>(rgba, luma, i0, i1);
}
__attribute__((flatten)) void luma_portable(const float* rgba, float* luma, std::uint64_t i0,
                                            std::uint64_t i1) {
    luma_lanes<vmath::F4>(rgba, luma, i0, i1);
}
__attribute__((target("avx2"), flatten)) void planar_luma_avx2(const float* r, const float* g,
                                                               const float* b, float* luma,
                                                               std::uint64_t n) {
    planar_luma_lanes<vmath::F8>(r, g, b, luma, n);
}
__attribute__((flatten)) void planar_luma_portable(const float* r, const float* g, const float* b,
                                                   float* luma, std::uint64_t n) {
    planar_luma_lanes<vmath::F4>(r, g, b, luma, n);
}
__attribute__((target("avx2"), flatten)) void sharpen_avx2(const StepSettings& s, const float* in,
                                                           float* out, float* also,
                                                           const float* luma, const float* smooth,
                                                           std::uint64_t i0, std::uint64_t i1) {
    sharpen_lanes<vmath::F8>(s, in, out, also, luma, smooth, i0, i1);
}
__attribute__((flatten)) void sharpen_portable(const StepSettings& s, const float* in, float* out,
                                               float* also, const float* luma, const float* smooth,
                                               std::uint64_t i0, std::uint64_t i1) {
    sharpen_lanes<vmath::F4>(s, in, out, also, luma, smooth, i0, i1);
}

}  // namespace sharpen_kernels

namespace {

using sharpen_kernels::StepSettings;

StepSettings step_settings(float amount, float gate) {
    return {amount, gate * gate, kSharpenMinGain, kSharpenMaxGain, kSharpenMinLuma};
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

// The block values of a frame measured as its rows' smoothing comes out: each block's sum of
// squares grows a row at a time, in the order of sharpen_block_rms, and becomes its value at the
// block's last row. Rows of a block column come in order; pieces start at multiples of 16.
struct BlockMeter {
    std::uint64_t bw = 0;
    std::uint64_t bh = 0;
    float* blocks = nullptr;  // bw x bh values, row-major by block
    float* sums = nullptr;    // bw running sums

    void row(std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float* luma,
             const float* smooth) const {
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
    }
};

// The gate's rows: the block values, and the probe's pixels among them kept (pieces of rows come
// on pool threads; each writes its own pixels' entries).
struct GateRows {
    BlockMeter meter;
    SharpenProbe* probe = nullptr;
    std::uint64_t width = 0;

    void row(std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float* luma,
             const float* smooth) const {
        meter.row(y, c0, c1, luma, smooth);
        if (probe == nullptr) return;
        const std::uint64_t first = y * width;
        const auto& pixels = probe->pixels;
        for (auto it = std::lower_bound(pixels.begin(), pixels.end(), first + c0);
             it != pixels.end() && *it < first + c1; ++it) {
            const auto k = static_cast<std::size_t>(it - pixels.begin());
            probe->luma[k] = luma[*it - first];
            probe->smooth[k] = smooth[*it - first];
        }
    }
};

// Luma of pixels [i0, i1), and the per-pixel step over them, with the lanes of `lanes` (the
// widest set the processor has: vmath::widest_lane_set()).
void luma_run(vmath::LaneSet lanes, const float* rgba, float* luma, std::uint64_t i0,
              std::uint64_t i1) {
    switch (lanes) {
        case vmath::LaneSet::Avx512:
            return sharpen_kernels::luma_avx512(rgba, luma, i0, i1);
        case vmath::LaneSet::Avx2:
            return sharpen_kernels::luma_avx2(rgba, luma, i0, i1);
        case vmath::LaneSet::Portable:
            return sharpen_kernels::luma_portable(rgba, luma, i0, i1);
    }
}
}  // namespace

void perceptual_luma_planes(const float* r, const float* g, const float* b, float* luma,
                            std::uint64_t count) {
    switch (vmath::widest_lane_set()) {
        case vmath::LaneSet::Avx512:
            return sharpen_kernels::planar_luma_avx512(r, g, b, luma, count);
        case vmath::LaneSet::Avx2:
            return sharpen_kernels::planar_luma_avx2(r, g, b, luma, count);
        case vmath::LaneSet::Portable:
            return sharpen_kernels::planar_luma_portable(r, g, b, luma, count);
    }
}

namespace {

// `also` (null or a second row) receives the same pixels.
void sharpen_run(vmath::LaneSet lanes, const StepSettings& settings, const float* in, float* out,
                 float* also, const float* luma, const float* smooth, std::uint64_t i0,
                 std::uint64_t i1) {
    switch (lanes) {
        case vmath::LaneSet::Avx512:
            return sharpen_kernels::sharpen_avx512(settings, in, out, also, luma, smooth, i0, i1);
        case vmath::LaneSet::Avx2:
            return sharpen_kernels::sharpen_avx2(settings, in, out, also, luma, smooth, i0, i1);
        case vmath::LaneSet::Portable:
            return sharpen_kernels::sharpen_portable(settings, in, out, also, luma, smooth, i0, i1);
    }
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
std::uint64_t cursor_window_rows(const SharpenCursor& c, std::uint64_t row_values) {
    return row_values == 0 ? 0 : c.kept.size() / row_values;
}
float* window_row(SharpenCursor& c, std::uint64_t row_values, std::uint64_t row) {
    return c.kept.data() + (row % cursor_window_rows(c, row_values)) * row_values;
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

// Makes room in the window for `rows` more rows after the held ones (allocating its storage
// when it has none, with its first row at `first_row`, and growing it when they do not fit).
std::expected<void, EngineError> make_kept_room(SharpenCursor& c, std::uint64_t width,
                                                std::uint64_t height, std::uint64_t first_row,
                                                std::uint64_t rows) {
    const std::uint64_t row_values = 4 * width;
    if (row_values == 0 || rows == 0) return {};
    if (c.kept.empty()) {
        auto storage = alloc_filled(std::min(height, kWindowRows) * row_values, 0.0f, kKeptLabel);
        if (!storage) return memory_error(std::move(storage.error()));
        // The band's rows are sharpened into the window on the pool: its pages are mapped across
        // the pool first, instead of each thread faulting in (and waiting for) fresh ones.
        fault_in_zeroed(storage->data(), storage->size() * sizeof(float));
        c.kept = std::move(*storage);
        c.kept_values = 0;
        c.first_kept_row = first_row;
    }
    const std::uint64_t held = c.kept_values / row_values;
    if (held + rows > cursor_window_rows(c, row_values)) {
        auto grown = alloc_filled((held + rows) * row_values, 0.0f, kKeptLabel);
        if (!grown) return memory_error(std::move(grown.error()));
        const std::uint64_t grown_rows = held + rows;
        for (std::uint64_t r = c.first_kept_row; r < c.first_kept_row + held; ++r)
            std::memcpy(grown->data() + (r % grown_rows) * row_values, window_row(c, row_values, r),
                        row_values * sizeof(float));
        c.kept = std::move(*grown);
    }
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
    c.carried = StripCursor{};
    c.kept = OwnedArray<float>{};
    c.kept_values = 0;
    c.next_band = 0;
    c.first_kept_row = 0;
}

}  // namespace

// ---- shared steps ----

void perceptual_luma_plane(std::span<const float> rgba, std::span<float> luma) {
    const std::uint64_t n = std::min<std::uint64_t>(luma.size(), rgba.size() / 4);
    const float* in = rgba.data();
    float* out = luma.data();
    const vmath::LaneSet lanes = vmath::widest_lane_set();
    parallel_rows(n, kSharpenPixelGrain,
                  [&](std::uint64_t i0, std::uint64_t i1) { luma_run(lanes, in, out, i0, i1); });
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
    const StepSettings settings = step_settings(amount, gate);
    float* px = rgba.data();
    const float* y = luma.data();
    const float* s = smooth.data();
    const vmath::LaneSet lanes = vmath::widest_lane_set();
    parallel_rows(n, kSharpenPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        sharpen_run(lanes, settings, px, px, nullptr, y, s, i0, i1);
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

namespace {

// Fetched frame rows [first, end), 4 floats a pixel, contiguous: the cursor's band buffer when
// the source fills, else the image the source made.
struct FetchedRows {
    std::uint64_t first = 0;
    const float* filled = nullptr;
    std::optional<RgbaImage> made;
    const float* data() const { return made ? made->values().data() : filled; }
};

// Frame rows [first, end) (at most a haloed band) from the source, written into the cursor's band
// buffer (made at the largest haloed band's size on first use) when the source fills.
std::expected<FetchedRows, EngineError> fetch_rows(const CaptureSharpenState& state,
                                                   SharpenCursor& c, std::uint64_t first,
                                                   std::uint64_t end,
                                                   const SharpenRowSource& rows) {
    FetchedRows fetched;
    fetched.first = first;
    if (rows.fills()) {
        const std::uint64_t largest =
            std::min(state.height, sat_add(sat_mul(2, state.halo), kSharpenBandRows));
        if (c.fetch_rows.height < largest || c.fetch_rows.width != state.width) {
            c.fetch_rows = RgbaImage{};
            try {
                c.fetch_rows = RgbaImage::create_uninit(state.width, largest);
            } catch (MemoryError& error) {
                return memory_error(std::move(error));
            }
        }
        float* into = c.fetch_rows.values().data();
        auto filled = rows.fill(first, end, {into, 4 * state.width * (end - first)});
        if (!filled) return std::unexpected(std::move(filled.error()));
        fetched.filled = into;
        return fetched;
    }
    auto source = rows(first, end);
    if (!source) return std::unexpected(std::move(source.error()));
    if (source->width != state.width || source->height != end - first)
        return std::unexpected(EngineError::banded(fmt::format(
            "{}the row source gave {} by {} pixels for rows {} to {} of a {} wide frame",
            kBandedPrefix, source->width, source->height, first, end, state.width)));
    fetched.made.emplace(std::move(*source));
    return fetched;
}

// Which pass a band belongs to. Rows: its sink reads the band's RGBA rows, and every band row
// comes out before the call returns. Gate: its sink reads no RGBA (null for rows fetched with an
// earlier band), and the rows come out as the smoothing gets them ready, a few rows behind or
// ahead of the band (one pool step per band instead of two); GateEnd, the gate's last band, gives
// every row to the band's end.
enum class BandPass : std::uint8_t { Rows, Gate, GateEnd };

// Band k through the carried smoothing (capture_sharpen_band's steps). The fetch holds the rows
// the smoothing has not read yet down to the halo below the band and, in the Rows pass, the
// band's own rows: [min(y0, read rows), bottom), or [read rows, bottom) in the gate; nothing is
// fetched when that is empty.
std::expected<void, EngineError> smooth_band(const CaptureSharpenState& state, std::uint64_t band,
                                             SharpenCursor& c, StripCursor& carried,
                                             const SharpenRowSource& rows,
                                             const SharpenBandRows& sink, BandPass pass) {
    const std::uint64_t w = state.width;
    const std::uint64_t h = state.height;
    const auto [y0, y1] = band_rows(band, h);
    const std::uint64_t top = sub_floor0(y0, state.halo);
    const std::uint64_t bottom = std::min(h, sat_add(y1, state.halo));
    // The smoothing goes on from the band before: it has given every row above this band and
    // read no row this fetch lacks.
    if (carried.empty() && y0 != 0)
        return std::unexpected(EngineError::banded(fmt::format(
            "{}a running sum starts at frame row {}, not the frame's first", kBandedPrefix, top)));
    // (The gate's output may be a few rows behind or ahead of the band's first row.)
    const bool gate = pass != BandPass::Rows;
    if (!carried.empty() && ((carried.output_rows() != y0 && !gate) || carried.input_rows() < top))
        return std::unexpected(EngineError::banded(
            fmt::format("{}a running sum goes on from row {} with its buffer from row {}",
                        kBandedPrefix, carried.output_rows(), top)));

    const std::uint64_t read = carried.empty() ? 0 : std::min(carried.input_rows(), bottom);
    const std::uint64_t first = pass == BandPass::Rows ? std::min(y0, read) : read;
    // The gate reads luma alone: from a source that makes it, nothing is fetched.
    const bool own_luma = gate && rows.makes_luma();
    if (own_luma) {
        if (auto refusal = check_row_range(first, bottom, h)) return std::unexpected(*refusal);
    }
    std::optional<FetchedRows> source;
    if (first < bottom && !own_luma) {
        auto fetched = fetch_rows(state, c, first, bottom, rows);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        source.emplace(std::move(*fetched));
    }
    if (carried.empty()) {
        try {
            StripSmooth settings = sigma_strip_settings(state.sigma, kGuidedSmoothEps, w, h);
            settings.column_strips = true;
            carried = StripCursor(settings, 1, kSharpenStepRows);
        } catch (const std::bad_alloc&) {
            return memory_error(MemoryError::alloc_failed(kKeptSmoothLabel));
        }
    }

    // Luma rows are made from the fetched rows as the smoothing reads them; each band row goes to
    // the sink as its smoothing comes out.
    struct Context {
        const float* rgba;
        std::uint64_t first;
        std::uint64_t width;
        vmath::LaneSet lanes;
        const SharpenBandRows* sink;
        const SharpenRowSource* own_luma;  // the source making the luma, or null
        const float* row(std::uint64_t y) const {
            return rgba == nullptr || y < first ? nullptr : rgba + 4 * width * (y - first);
        }
        void luma(std::uint64_t y, std::uint64_t c0, std::uint64_t c1, float* out) const {
            if (own_luma != nullptr)
                own_luma->luma(y, c0, c1, out);
            else
                luma_run(lanes, row(y), out, c0, c1);
        }
    } context{source ? source->data() : nullptr, first, w,
              vmath::widest_lane_set(),          &sink, own_luma ? &rows : nullptr};
    StripRows strip_rows;
    strip_rows.context = &context;
    strip_rows.input = [](void* ctx_ptr, std::uint64_t y, float* row) {
        const auto& ctx = *static_cast<const Context*>(ctx_ptr);
        ctx.luma(y, 0, ctx.width, row);
    };
    strip_rows.input_columns = [](void* ctx_ptr, std::uint64_t y, std::uint64_t c0,
                                  std::uint64_t c1, float* row) {
        const auto& ctx = *static_cast<const Context*>(ctx_ptr);
        ctx.luma(y, c0, c1, row);
    };
    strip_rows.output = [](void* ctx_ptr, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                           const float* luma, const float* smooth) {
        const auto& ctx = *static_cast<const Context*>(ctx_ptr);
        ctx.sink->row(ctx.sink->context, y, c0, c1, ctx.row(y), luma, smooth);
    };
    if (pass == BandPass::Gate) {
        carried.read_ahead(strip_rows, bottom);
        return {};
    }
    if (!carried.advance(strip_rows, bottom, y1)) {
        carried = StripCursor{};
        return std::unexpected(EngineError::banded(fmt::format(
            "{}a running sum at row {} cannot reach row {}", kBandedPrefix, bottom, y1)));
    }
    return {};
}

}  // namespace

std::expected<void, EngineError> capture_sharpen_band(const CaptureSharpenState& state,
                                                      std::uint64_t band, StripCursor& carried,
                                                      const SharpenRowSource& rows,
                                                      const SharpenBandRows& sink) {
    SharpenCursor& c = *state.cursor;
    const std::lock_guard<std::mutex> held(c.lock);
    return smooth_band(state, band, c, carried, rows, sink, BandPass::Rows);
}

std::expected<CaptureSharpenState, EngineError> capture_sharpen_gate_banded(
    float amount, float sigma, std::uint64_t width, std::uint64_t height,
    const SharpenRowSource& rows, SharpenProbe* probe) {
    if (probe != nullptr) {
        probe->measured = false;
        probe->luma.assign(probe->pixels.size(), 0.0f);
        probe->smooth.assign(probe->pixels.size(), 0.0f);
    }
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

    // Bands in order with a smoothing of the gate's own, measured as their rows come out; whole
    // block rows only.
    std::vector<float> sums(bw);
    GateRows gate_rows{{bw, bh, values->data(), sums.data()}, probe, width};
    const SharpenBandRows sink{
        &gate_rows, [](void* g, std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float*,
                       const float* luma, const float* smooth) {
            static_cast<const GateRows*>(g)->row(y, c0, c1, luma, smooth);
        }};
    StripCursor carried;
    const std::uint64_t band_count = height / kSharpenBandRows + (height % kSharpenBandRows != 0);
    const std::uint64_t measured_rows = bh * kSharpenBlockSide;
    const std::uint64_t gate_bands =
        std::min(band_count, measured_rows / kSharpenBandRows +
                                 (measured_rows % kSharpenBandRows != 0 ? 1 : 0));
    for (std::uint64_t k = 0; k < gate_bands; ++k) {
        auto band = smooth_band(state, k, *state.cursor, carried, rows, sink,
                                k + 1 == gate_bands ? BandPass::GateEnd : BandPass::Gate);
        if (!band) return std::unexpected(std::move(band.error()));
    }
    state.gate = sharpen_gate_of_blocks({values->data(), values->size()});
    if (probe != nullptr)
        probe->measured =
            probe->pixels.empty() || (probe->pixels.back() < width * height &&
                                      probe->pixels.back() / width < carried.output_rows());
    return state;
}

void sharpen_probe(const CaptureSharpenState& state, const SharpenProbe& probe,
                   std::span<float> rgba) {
    if (state.mode != 1) return;
    sharpen_pixels(rgba, probe.luma, probe.smooth, state.amount, state.gate);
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
    // Every output row is written below (from the window or from its band), so the output is
    // not cleared first.
    std::optional<RgbaImage> out;
    try {
        out = RgbaImage::create_uninit(w, count);
    } catch (MemoryError& error) {
        return memory_error(std::move(error));
    }

    SharpenCursor& c = *state.cursor;
    const std::lock_guard<std::mutex> held(c.lock);
    if (first_row < c.first_kept_row) restart(c);

    // Rows the window already holds.
    const std::uint64_t row_values = 4 * w;
    const std::uint64_t kept_rows = row_values == 0 ? 0 : c.kept_values / row_values;
    const std::uint64_t kept_end = std::min(c.first_kept_row + kept_rows, end_row);
    copy_kept_rows(c, *out, first_row, first_row, kept_end);

    // Bands in order up to the request's end. Each row is sharpened as its smoothing comes out
    // and goes into the window and, when asked for, the output.
    struct Rows {
        StepSettings settings;
        vmath::LaneSet lanes;
        std::uint64_t row_values;
        float* kept;
        std::uint64_t kept_rows;
        RgbaImage* out;
        std::uint64_t first, end;
    } sink_rows{step_settings(state.amount, state.gate),
                vmath::widest_lane_set(),
                row_values,
                nullptr,
                0,
                &*out,
                first_row,
                end_row};
    const SharpenBandRows sink{
        &sink_rows, [](void* r, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                       const float* rgba, const float* luma, const float* smooth) {
            const Rows& s = *static_cast<const Rows*>(r);
            float* kept = s.kept + (y % s.kept_rows) * s.row_values;
            float* out = y >= s.first && y < s.end ? s.out->row(y - s.first) : nullptr;
            sharpen_run(s.lanes, s.settings, rgba, kept, out, luma, smooth, c0, c1);
        }};
    while (sat_mul(c.next_band, kSharpenBandRows) < end_row) {
        const std::uint64_t k = c.next_band;
        const auto [b0, b1] = band_rows(k, h);
        // The window drops the rows more than 256 behind this band and makes room for it; a
        // failed band leaves it as it was.
        const std::uint64_t was_first = c.first_kept_row;
        const std::uint64_t was_values = c.kept_values;
        trim_kept(c, w, sub_floor0(b0, kSharpenKeptRows));
        if (auto room = make_kept_room(c, w, h, b0, b1 - b0); !room) {
            c.first_kept_row = was_first;
            c.kept_values = was_values;
            return std::unexpected(std::move(room.error()));
        }
        sink_rows.kept = c.kept.data();
        sink_rows.kept_rows = cursor_window_rows(c, row_values);
        auto band = smooth_band(state, k, c, c.carried, rows, sink, BandPass::Rows);
        if (!band) {
            c.first_kept_row = was_first;
            c.kept_values = was_values;
            return std::unexpected(std::move(band.error()));
        }
        c.next_band += 1;
        c.kept_values += (b1 - b0) * row_values;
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
    const vmath::LaneSet lanes = vmath::widest_lane_set();
    const auto luma_of = [&](std::uint64_t y, float* row) {
        luma_run(lanes, px + 4 * w * y, row, 0, w);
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
        std::vector<float> blocks(bw * bh);
        std::vector<float> sums(bw);
        const BlockMeter meter{bw, bh, blocks.data(), sums.data()};
        float* keep = kept.data();
        const auto measure = [&](std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                                 const float* luma, const float* smooth) {
            if (keep != nullptr)
                std::memcpy(keep + y * w + c0, smooth + c0, (c1 - c0) * sizeof(float));
            meter.row(y, c0, c1, luma, smooth);
        };
        strip_smooth(strips, luma_of, measure);
        gate = sharpen_gate_of_blocks(blocks);
    }

    const StepSettings settings = step_settings(amount, gate);
    const auto sharpen = [&](std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float* luma,
                             const float* smooth) {
        float* row = px + 4 * w * y;
        sharpen_run(lanes, settings, row, row, nullptr, luma, smooth, c0, c1);
    };
    if (kept.size() == 0) {
        strip_smooth(strips, luma_of, sharpen);
        return;
    }
    const float* smooth = kept.data();
    parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        // The luma of a row, in a buffer of the thread's own (kept for its next rows).
        thread_local std::vector<float> luma;
        if (luma.size() < w) luma.resize(w);
        for (std::uint64_t y = y0; y < y1; ++y) {
            luma_of(y, luma.data());
            sharpen(y, 0, w, luma.data(), smooth + y * w);
        }
    });
}

}  // namespace tervix::engine
