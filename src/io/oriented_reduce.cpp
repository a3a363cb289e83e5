#include "io/oriented_reduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "base/cpu.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "io/image_work.h"
#include "io/orientation.h"

namespace tervix::io {

namespace {

constexpr std::string_view kScratchLabel = "reduction scratch row";
// Floats of an output row summed together over the taps of its rows (4 KiB).
constexpr std::uint64_t kOutputBlockFloats = 1024;

// Whether the oriented axis that runs along source rows counts them from the bottom, and whether
// the other oriented axis counts source columns from the right.
bool rows_reversed(std::uint16_t o) {
    return o == 3 || o == 4 || o == 6 || o == 7;
}
bool columns_reversed(std::uint16_t o) {
    return o == 2 || o == 3 || o == 7 || o == 8;
}

// The largest number of source rows one output of the row axis reads.
std::uint64_t row_span(const engine::AreaFilter& filter, std::uint64_t outputs) {
    std::uint64_t span = 1;
    for (std::uint64_t u = 0; u < outputs; ++u) {
        const auto taps = filter.of(u);
        if (!taps.empty()) span = std::max(span, taps.back().index - taps.front().index + 1);
    }
    return span;
}

// Rows the window keeps: the strip being converted, the one before it (whose outputs finish in
// this batch) and the rows before that which those outputs still read.
std::uint64_t window_rows_for(std::uint64_t strip_rows, std::uint64_t span, std::uint64_t height) {
    return std::min(height, 2 * strip_rows + span);
}

// Four floats handled as one vector: each lane is multiplied and added on its own, exactly as the
// scalar code would (contraction into fused multiply-adds is off for the build).
using Lanes = float __attribute__((vector_size(16)));

inline Lanes load_lanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One output pixel of the engine's horizontal pass: the four channels summed over the taps in
// order, each in its own float accumulator starting at 0 (pixel(index) gives the tap's RGBA).
template <class Pixel>
inline void tap_sum(std::span<const engine::AreaTap> taps, Pixel&& pixel, float* out) {
    Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (const engine::AreaTap& t : taps) sum += load_lanes(pixel(t.index)) * t.weight;
    std::memcpy(out, &sum, sizeof sum);
}

// The horizontal pass of phase one over a converted row of `width` pixels (read from the right when
// columns_back): tap_sum of every output into dst. Two neighbouring outputs with as many taps are
// summed side by side in one eight-lane vector, each lane adding its own products in tap order, so
// every value is tap_sum's.
using Lanes8 = float __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void reduce_converted_row_body(
    const engine::AreaFilter& fx, const float* row, std::uint64_t width, bool columns_back,
    std::uint64_t out_width, float* dst) {
    const std::size_t* offsets = fx.offsets.data();
    const engine::AreaTap* taps = fx.taps.data();
    const auto pixel = [&](std::uint64_t x) {
        return row + 4 * (columns_back ? width - 1 - x : x);
    };
    std::uint64_t i = 0;
    for (; i + 1 < out_width; i += 2) {
        const engine::AreaTap* a = taps + offsets[i];
        const engine::AreaTap* b = taps + offsets[i + 1];
        const std::size_t n = offsets[i + 1] - offsets[i];
        if (n != offsets[i + 2] - offsets[i + 1]) {
            tap_sum(fx.of(i), pixel, dst + 4 * i);
            tap_sum(fx.of(i + 1), pixel, dst + 4 * i + 4);
            continue;
        }
        Lanes8 sum = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (std::size_t k = 0; k < n; ++k) {
            const Lanes8 v =
                __builtin_shufflevector(load_lanes(pixel(a[k].index)),
                                        load_lanes(pixel(b[k].index)), 0, 1, 2, 3, 4, 5, 6, 7);
            const float wa = a[k].weight;
            const float wb = b[k].weight;
            const Lanes8 w = {wa, wa, wa, wa, wb, wb, wb, wb};
            sum += v * w;
        }
        std::memcpy(dst + 4 * i, &sum, sizeof sum);
    }
    if (i < out_width) tap_sum(fx.of(i), pixel, dst + 4 * i);
}

// Built for AVX2 as well as the baseline (the same sums in the same order, so the same bits).
__attribute__((target("avx2"), flatten)) void reduce_converted_row_avx2(
    const engine::AreaFilter& fx, const float* row, std::uint64_t width, bool columns_back,
    std::uint64_t out_width, float* dst) {
    reduce_converted_row_body(fx, row, width, columns_back, out_width, dst);
}

__attribute__((flatten)) void reduce_converted_row_baseline(const engine::AreaFilter& fx,
                                                            const float* row, std::uint64_t width,
                                                            bool columns_back,
                                                            std::uint64_t out_width, float* dst) {
    reduce_converted_row_body(fx, row, width, columns_back, out_width, dst);
}

void reduce_converted_row(const engine::AreaFilter& fx, const float* row, std::uint64_t width,
                          bool columns_back, std::uint64_t out_width, float* dst) {
    if (base::cpu_has_avx2()) {
        reduce_converted_row_avx2(fx, row, width, columns_back, out_width, dst);
    } else {
        reduce_converted_row_baseline(fx, row, width, columns_back, out_width, dst);
    }
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> reduce_target_size(const ReduceTarget& target,
                                                           std::uint64_t width,
                                                           std::uint64_t height) {
    if (target.kind == ReduceTarget::Kind::FitLongSide)
        return engine::fit_dims(width, height, target.edge);
    const std::uint64_t longer = std::max(width, height);
    if (longer == 0 || target.edge >= longer) return {width, height};
    // side x edge / longer, rounded up, in exact integer arithmetic: the same formula in floating
    // point can land just above an integer and give the longer side edge + 1.
    const auto side = [&](std::uint64_t v) {
        const unsigned __int128 scaled = static_cast<unsigned __int128>(v) * target.edge;
        return std::max<std::uint64_t>(1,
                                       static_cast<std::uint64_t>((scaled + longer - 1) / longer));
    };
    return {side(width), side(height)};
}

struct OrientedReducer::Plan {
    std::uint64_t width = 0;  // source, storage order
    std::uint64_t height = 0;
    std::uint16_t orientation = 1;
    bool swap = false;
    bool rows_back = false;
    bool columns_back = false;
    engine::AreaFilter fx;  // oriented x
    engine::AreaFilter fy;  // oriented y
    std::uint64_t out_width = 0;
    std::uint64_t out_height = 0;
    engine::RgbaImage out;             // the output when the reducer owns it
    engine::RgbaImage* target = &out;  // where outputs are written
    IoBuffer<float> window;
    std::uint64_t window_rows = 0;
    std::uint64_t window_row_floats = 0;
    std::uint64_t outputs = 0;        // outputs along the row axis (rows, or columns when turned)
    std::uint64_t scheduled = 0;      // outputs handed to batches so far, in arrival order
    std::uint64_t scheduled_end = 0;  // the completion index after this reducer's last output
    std::uint64_t fed_end = 0;        // source rows converted or being converted
    // The current batch.
    std::uint64_t first = 0;
    std::uint64_t rows_in_batch = 0;
    std::uint64_t outputs_begin = 0;
    std::uint64_t outputs_end = 0;
    const RowConverter* rows = nullptr;

    const engine::AreaFilter& row_filter() const { return swap ? fx : fy; }
    std::uint64_t source_row(std::uint64_t index) const {
        return rows_back ? height - 1 - index : index;
    }
    std::uint64_t source_column(std::uint64_t index) const {
        return columns_back ? width - 1 - index : index;
    }
    float* window_row(std::uint64_t source) {
        return window.data() + (source % window_rows) * window_row_floats;
    }
    // The output of the row axis that is n-th to complete (rows arrive top to bottom).
    std::uint64_t output_at(std::uint64_t n) const { return rows_back ? outputs - 1 - n : n; }
    // The first and the last source row an output of the row axis reads.
    std::uint64_t first_row(std::uint64_t u) const {
        const auto taps = row_filter().of(u);
        return rows_back ? source_row(taps.back().index) : source_row(taps.front().index);
    }
    std::uint64_t last_row(std::uint64_t u) const {
        const auto taps = row_filter().of(u);
        return rows_back ? source_row(taps.front().index) : source_row(taps.back().index);
    }

    std::expected<void, engine::MemoryError> allocate_window(std::uint64_t strip_rows);
    void convert_row(std::uint64_t r, float* scratch);
    template <int Channels>
    void reduce_codes(const RowConverter::CodeRow& codes, float* dst) const;
    void finish_output(std::uint64_t u, float* scratch);
};

// Phase one's reduction along an upright row read straight from its codes: the sums of tap_sum
// over the converted row, term for term (the converted values come from the tables, alpha is
// exactly 1).
template <int Channels>
void OrientedReducer::Plan::reduce_codes(const RowConverter::CodeRow& codes, float* dst) const {
    const float* r_table = codes.tables[0];
    const float* g_table = codes.tables[1];
    const float* b_table = codes.tables[2];
    for (std::uint64_t i = 0; i < out_width; ++i) {
        Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (const engine::AreaTap& t : fx.of(i)) {
            const std::uint8_t* p = codes.samples + Channels * source_column(t.index);
            const Lanes value = {r_table[p[0]], g_table[p[Channels == 3 ? 1 : 0]],
                                 b_table[p[Channels == 3 ? 2 : 0]], 1.0f};
            sum += value * t.weight;
        }
        std::memcpy(dst + 4 * i, &sum, sizeof sum);
    }
}

// Phase one: the source row converted into the window (turned), or converted and reduced along the
// oriented row into the window (upright), with the taps of the engine's horizontal pass.
void OrientedReducer::Plan::convert_row(std::uint64_t r, float* scratch) {
    if (swap) {
        rows->convert(r, window_row(r));
        return;
    }
    float* dst = window_row(r);
    if (const auto codes = rows->codes(r)) {
        const int c = codes->channels;
        c == 3 ? reduce_codes<3>(*codes, dst) : reduce_codes<1>(*codes, dst);
        return;
    }
    rows->convert(r, scratch);
    reduce_converted_row(fx, scratch, width, columns_back, out_width, dst);
}

// Phase two: one output row (upright) summed over its reduced rows in tap order, or one output
// column (turned): the horizontal pass over its source rows for every oriented row, then the
// vertical pass down the column.
void OrientedReducer::Plan::finish_output(std::uint64_t u, float* scratch) {
    if (!swap) {
        float* dst = target->row(u);
        const std::uint64_t n = out_width * 4;
        const auto taps = fy.of(u);
        if (taps.empty()) {
            std::fill_n(dst, n, 0.0f);
            return;
        }
        // The first tap writes 0 + v w, the bits of adding into a zeroed row (signed zeros
        // included), so the output is never read before it is written. The row is summed a block
        // at a time, which stays in the first-level cache while every tap adds to it.
        const float* first = window_row(source_row(taps.front().index));
        const float w0 = taps.front().weight;
        for (std::uint64_t x0 = 0; x0 < n; x0 += kOutputBlockFloats) {
            const std::uint64_t x1 = std::min(n, x0 + kOutputBlockFloats);
            for (std::uint64_t x = x0; x < x1; ++x) dst[x] = 0.0f + first[x] * w0;
            for (const engine::AreaTap& t : taps.subspan(1)) {
                const float* src = window_row(source_row(t.index));
                const float w = t.weight;
                for (std::uint64_t x = x0; x < x1; ++x) dst[x] += src[x] * w;
            }
        }
        return;
    }
    const auto taps = fx.of(u);
    for (std::uint64_t y = 0; y < width; ++y) {
        const std::uint64_t column = 4 * source_column(y);
        tap_sum(
            taps, [&](std::uint64_t x) { return window_row(source_row(x)) + column; },
            scratch + 4 * y);
    }
    for (std::uint64_t j = 0; j < out_height; ++j) {
        float* dst = target->row(j) + 4 * u;
        Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (const engine::AreaTap& t : fy.of(j))
            sum += load_lanes(scratch + 4 * t.index) * t.weight;
        std::memcpy(dst, &sum, sizeof sum);
    }
}

OrientedReducer::OrientedReducer(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
OrientedReducer::OrientedReducer(OrientedReducer&&) noexcept = default;
OrientedReducer::~OrientedReducer() = default;

std::expected<std::uint64_t, engine::MemoryError> OrientedReducer::working_bytes(
    std::uint64_t width, std::uint64_t height, std::uint16_t orientation,
    std::uint64_t target_width, std::uint64_t target_height, std::uint64_t strip_rows,
    std::uint64_t threads) {
    const bool swap = swaps_sides(orientation);
    auto out = engine::buffer_byte_size(target_width, target_height, 4, 4);
    if (!out) return out;
    // The window's row span is at most the reduction ratio plus two rows.
    const std::uint64_t axis_in = height;
    const std::uint64_t axis_out = std::max<std::uint64_t>(1, swap ? target_width : target_height);
    const std::uint64_t span = axis_in / axis_out + 2;
    const std::uint64_t row_pixels = swap ? width : target_width;
    auto window =
        engine::buffer_byte_size(row_pixels, window_rows_for(strip_rows, span, height), 4, 4);
    if (!window) return window;
    auto scratch = engine::buffer_byte_size(width, threads, 4, 4);
    if (!scratch) return scratch;
    return sum_working_bytes_4(*out, *window, *scratch, 0);
}

namespace {

// The geometry of a reduction: orientation, output size and the filters of both oriented axes.
std::unique_ptr<OrientedReducer::Plan> make_plan(std::uint64_t width, std::uint64_t height,
                                                 std::uint16_t orientation,
                                                 std::uint64_t target_width,
                                                 std::uint64_t target_height) {
    auto plan = std::make_unique<OrientedReducer::Plan>();
    plan->width = width;
    plan->height = height;
    plan->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    plan->swap = swaps_sides(plan->orientation);
    plan->rows_back = rows_reversed(plan->orientation);
    plan->columns_back = columns_reversed(plan->orientation);
    const std::uint64_t ow = plan->swap ? height : width;
    const std::uint64_t oh = plan->swap ? width : height;
    plan->out_width = std::clamp<std::uint64_t>(target_width, 1, std::max<std::uint64_t>(ow, 1));
    plan->out_height = std::clamp<std::uint64_t>(target_height, 1, std::max<std::uint64_t>(oh, 1));
    plan->fx = engine::area_filter(ow, plan->out_width);
    plan->fy = engine::area_filter(oh, plan->out_height);
    plan->outputs = plan->swap ? plan->out_width : plan->out_height;
    plan->scheduled_end = plan->outputs;
    return plan;
}

}  // namespace

// The window of rows a plan's batches of strip_rows rows keep.
std::expected<void, engine::MemoryError> OrientedReducer::Plan::allocate_window(
    std::uint64_t strip_rows) {
    const std::uint64_t span = row_span(row_filter(), outputs);
    window_rows = window_rows_for(std::max<std::uint64_t>(strip_rows, 1), span, height);
    window_row_floats = 4 * (swap ? width : out_width);
    auto floats = engine::buffer_byte_size(window_row_floats, window_rows, 1, 1);
    if (!floats) return std::unexpected(std::move(floats.error()));
    auto allocated = io_alloc_filled_f32(*floats, 0.0f, kReduceWindowLabel);
    if (!allocated) return std::unexpected(std::move(allocated.error()));
    window = std::move(*allocated);
    return {};
}

std::expected<engine::RgbaImage, engine::MemoryError> new_reduction_output(std::uint64_t width,
                                                                           std::uint64_t height) {
    try {
        return engine::RgbaImage::create_uninit(width, height);
    } catch (engine::MemoryError& refusal) {
        return std::unexpected(std::move(refusal));
    }
}

std::expected<OrientedReducer, engine::MemoryError> OrientedReducer::create(
    std::uint64_t width, std::uint64_t height, std::uint16_t orientation,
    std::uint64_t target_width, std::uint64_t target_height, std::uint64_t strip_rows) {
    auto plan = make_plan(width, height, orientation, target_width, target_height);
    // An empty source finishes no output: its output keeps zeros.
    auto out = width == 0 || height == 0
                   ? engine::RgbaImage::try_create(plan->out_width, plan->out_height)
                   : new_reduction_output(plan->out_width, plan->out_height);
    if (!out) return std::unexpected(std::move(out.error()));
    plan->out = std::move(*out);
    if (width == 0 || height == 0) return OrientedReducer(std::move(plan));
    if (auto window = plan->allocate_window(strip_rows); !window)
        return std::unexpected(std::move(window.error()));
    return OrientedReducer(std::move(plan));
}

std::expected<OrientedReducer, engine::MemoryError> OrientedReducer::create_part(
    std::uint64_t width, std::uint64_t height, std::uint16_t orientation, engine::RgbaImage& out,
    std::uint64_t strip_rows, const ReducePart& part) {
    auto plan = make_plan(width, height, orientation, out.width, out.height);
    plan->target = &out;
    plan->scheduled = std::min(part.first_output, plan->outputs);
    plan->scheduled_end = std::clamp(part.end_output, plan->scheduled, plan->outputs);
    plan->fed_end = part.first_row;
    if (width == 0 || height == 0) return OrientedReducer(std::move(plan));
    if (auto window = plan->allocate_window(strip_rows); !window)
        return std::unexpected(std::move(window.error()));
    return OrientedReducer(std::move(plan));
}

std::vector<ReducePart> split_reduction(std::uint64_t width, std::uint64_t height,
                                        std::uint16_t orientation, std::uint64_t target_width,
                                        std::uint64_t target_height,
                                        std::span<const std::uint64_t> row_bounds) {
    std::vector<ReducePart> parts;
    if (width == 0 || height == 0) return parts;
    const auto plan = make_plan(width, height, orientation, target_width, target_height);
    const OrientedReducer::Plan& p = *plan;
    // Completion index n: the outputs before it read only rows before the bound.
    std::uint64_t n = 0;
    auto add_part = [&](std::uint64_t end) {
        if (end <= n) return;
        parts.push_back(
            {n, end, p.first_row(p.output_at(n)), p.last_row(p.output_at(end - 1)) + 1});
        n = end;
    };
    for (const std::uint64_t bound : row_bounds) {
        std::uint64_t end = n;
        while (end < p.outputs && p.last_row(p.output_at(end)) < bound) ++end;
        add_part(end);
    }
    add_part(p.outputs);
    return parts;
}

std::uint64_t OrientedReducer::begin_batch(std::uint64_t first, std::uint64_t end,
                                           const RowConverter& rows) {
    Plan& p = *plan_;
    p.first = first;
    p.rows_in_batch = end - first;
    p.rows = &rows;
    // The outputs whose rows all arrived before this strip finish in this batch.
    p.outputs_begin = p.scheduled;
    while (p.scheduled < p.scheduled_end && p.last_row(p.output_at(p.scheduled)) < first)
        ++p.scheduled;
    p.outputs_end = p.scheduled;
    p.fed_end = end;
    return p.rows_in_batch + (p.outputs_end - p.outputs_begin);
}

void OrientedReducer::run_tasks(std::uint64_t begin, std::uint64_t end) {
    Plan& p = *plan_;
    if (begin >= end) return;
    // Every task writes the scratch row before it reads it, so it is left unset.
    const std::unique_ptr<float[]> scratch(
        new (std::nothrow) float[4 * std::max<std::uint64_t>(p.width, 1)]);
    if (!scratch) throw engine::MemoryError::alloc_failed(kScratchLabel);
    for (std::uint64_t t = begin; t < end; ++t) {
        if (t < p.rows_in_batch) {
            p.convert_row(p.first + t, scratch.get());
        } else {
            p.finish_output(p.output_at(p.outputs_begin + (t - p.rows_in_batch)), scratch.get());
        }
    }
}

void OrientedReducer::finish_part() {
    Plan& p = *plan_;
    if (p.height == 0 || p.width == 0 || !p.rows) return;
    const std::uint64_t n = begin_batch(p.fed_end, p.fed_end, *p.rows);
    engine::parallel_rows(n, [&](std::uint64_t t0, std::uint64_t t1) { run_tasks(t0, t1); });
}

engine::RgbaImage OrientedReducer::finish() {
    Plan& p = *plan_;
    if (p.height > 0 && p.width > 0) {
        const std::uint64_t n = begin_batch(p.fed_end, p.fed_end, *p.rows);
        engine::parallel_rows(n, [&](std::uint64_t t0, std::uint64_t t1) { run_tasks(t0, t1); });
    }
    return std::move(p.out);
}

engine::RgbaImage resize_reserved(const engine::RgbaImage& image, std::uint64_t target_width,
                                  std::uint64_t target_height) {
    const std::uint64_t bytes =
        raise_memory_error(engine::buffer_byte_size(target_width, target_height, 4, 4));
    const auto scope = raise_memory_error(engine::reserve_memory_scoped(bytes, kReducedImageLabel));
    return engine::resize_rgba(image, target_width, target_height);
}

engine::RgbaImage reduce_all_rows(std::uint64_t width, std::uint64_t height,
                                  std::uint16_t orientation, std::uint64_t target_width,
                                  std::uint64_t target_height, const RowConverter& rows) {
    auto reducer = raise_memory_error(OrientedReducer::create(
        width, height, orientation, target_width, target_height, reduce_strip_rows(orientation)));
    const std::uint64_t strip = reduce_strip_rows(orientation);
    for (std::uint64_t r0 = 0; r0 < height; r0 += strip) {
        const std::uint64_t n = reducer.begin_batch(r0, std::min(height, r0 + strip), rows);
        engine::parallel_rows(
            n, [&](std::uint64_t t0, std::uint64_t t1) { reducer.run_tasks(t0, t1); });
    }
    return reducer.finish();
}

}  // namespace tervix::io
