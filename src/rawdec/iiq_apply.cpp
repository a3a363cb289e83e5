// A Phase One calibration applied to a whole stored frame: the per-sample corrections, the defect
// repairs (in list order, later repairs reading earlier ones) and the flat fields.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "engine/memory.h"
#include "engine/parallel.h"
#include "rawdec/develop.h"
#include "rawdec/iiq.h"
#include "rawdec/iiq_cal.h"

namespace tervix::rawdec {
namespace {

constexpr float kGainScale = 1.0F / 32768.0F;
constexpr std::int32_t kIiqMaxSample = 65535;

// floor(v) converted with saturation (NaN gives 0), without a library call: truncation, one
// down for negative fractions.
std::int32_t floor_to_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0F) return INT32_MAX;
    if (v < -2147483648.0F) return INT32_MIN;
    const auto t = static_cast<std::int32_t>(v);
    return static_cast<float>(t) > v ? t - 1 : t;
}

// floor_to_i32 for the flat fields' products: the truncating conversion's out-of-range answer
// (also that of NaN and of exactly -2^31) goes the checked way.
[[gnu::always_inline]] inline std::int32_t floor_product(float v) {
    const std::int32_t t = _mm_cvttss_si32(_mm_set_ss(v));
    if (t == INT32_MIN) [[unlikely]]
        return floor_to_i32(v);
    return t - static_cast<std::int32_t>(static_cast<float>(t) > v);
}

std::int32_t clamp_iiq_sample(std::int32_t v) {
    return std::clamp(v, 0, kIiqMaxSample);
}

// floor(a / b) for b > 0, saturated to the i32 range.
std::int32_t saturated_floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(q, INT32_MIN, INT32_MAX));
}

std::uint8_t colour_at(const IiqPattern& pattern, std::uint64_t row, std::uint64_t column) {
    return pattern[(row & 1U) * 2 + (column & 1U)];
}

constexpr std::array<std::array<int, 2>, 8> kDiagonal = {
    {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-2, 0}, {0, -2}, {0, 2}, {2, 0}}};
constexpr std::array<std::array<int, 2>, 8> kDistanceTwo = {
    {{-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {0, 2}, {2, -2}, {2, 0}, {2, 2}}};

// The rows a pixel defect repairs or reads (two either side), kept raw until all of them are
// read: their repairs then run in list order. Every other row meets only bad columns, whose
// repairs read the row itself, so it is finished as soon as it is read.
struct HeldRows {
    static constexpr std::uint64_t kNotHeld = UINT64_MAX;
    std::uint64_t width = 0;
    std::vector<std::uint64_t> slot;  // by stored row: its place in `rows`; empty when none held
    std::vector<std::uint64_t> rows;  // ascending
    engine::OwnedArray<std::uint16_t> raw;  // rows.size() x width

    bool holds(std::uint64_t y) const { return !slot.empty() && slot[y] != kNotHeld; }
    std::span<const std::uint16_t> row(std::uint64_t y) const {
        return {raw.data() + slot[y] * width, width};
    }
    std::span<std::uint16_t> row(std::uint64_t y) { return {raw.data() + slot[y] * width, width}; }
};

std::expected<HeldRows, RawdecError> held_rows(const IiqCalibration& cal, std::uint64_t width,
                                               std::uint64_t height) {
    HeldRows held;
    held.width = width;
    for (const IiqDefect& d : cal.defects) {
        if (d.kind == IiqDefect::Kind::Column || d.column < 2 || d.column + 2 >= width ||
            d.row < 2 || d.row + 2 >= height) {
            continue;
        }
        if (held.slot.empty()) held.slot.assign(height, HeldRows::kNotHeld);
        for (std::uint64_t y = d.row - 2; y <= d.row + 2; ++y) held.slot[y] = 0;
    }
    for (std::uint64_t y = 0; y < held.slot.size(); ++y) {
        if (held.slot[y] == HeldRows::kNotHeld) continue;
        held.slot[y] = held.rows.size();
        held.rows.push_back(y);
    }
    if (held.rows.empty()) return held;
    const auto count = engine::buffer_byte_size(width, held.rows.size(), 1, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto raw = engine::alloc_filled<std::uint16_t>(*count, 0, kIiqCalibrationLabel);
    if (!raw) return std::unexpected(RawdecError::from_memory(raw.error()));
    held.raw = std::move(*raw);
    return held;
}

// The defect pass over the held rows: replacement values by (row, column), every key inside the
// frame; a sample not replaced yet is the pixel formula of its held raw value.
class Replacements {
public:
    Replacements(const IiqCalibration& cal, const HeldRows& held, std::uint64_t width)
        : cal_(cal), held_(held), width_(width) {}

    std::int32_t value(std::uint64_t column, std::uint64_t row) const {
        const auto it = map_.find(row * width_ + column);
        if (it != map_.end()) return it->second;
        return iiq_pixel(cal_, held_.row(row)[column], column, row);
    }
    void set(std::uint64_t column, std::uint64_t row, std::int32_t v) {
        map_[row * width_ + column] = v;
    }
    const std::unordered_map<std::uint64_t, std::int32_t>& map() const { return map_; }

private:
    const IiqCalibration& cal_;
    const HeldRows& held_;
    std::uint64_t width_;
    std::unordered_map<std::uint64_t, std::int32_t> map_;
};

void repair_pixel(Replacements& r, const IiqPattern& pattern, std::uint64_t c, std::uint64_t y) {
    const std::uint8_t colour = colour_at(pattern, y, c);
    const bool diagonal =
        colour == 1 && pattern[(y & 1U) * 2 + ((c & 1U) ^ 1U)] == 0;  // green on a red row
    std::int64_t sum = 0;
    for (const auto& [dy, dx] : diagonal ? kDiagonal : kDistanceTwo) {
        sum += r.value(static_cast<std::uint64_t>(static_cast<std::int64_t>(c) + dx),
                       static_cast<std::uint64_t>(static_cast<std::int64_t>(y) + dy));
    }
    r.set(c, y, saturated_floor_div(sum + 4, 8));
}

// A bad column's sample of row y from the row's samples two columns either side.
std::int32_t column_repair(std::int64_t left, std::int64_t right) {
    return saturated_floor_div(left + right + 1, 2);
}

void repair_column(Replacements& r, std::uint64_t c, std::span<const std::uint64_t> rows) {
    for (const std::uint64_t y : rows)
        r.set(c, y, column_repair(r.value(c - 2, y), r.value(c + 2, y)));
}

// The right-half quadratic and the response cubic in single precision.
std::int32_t polynomials(const IiqCalibration& cal, std::int32_t v, bool right) {
    if (right && cal.right_half_quadratic) {
        const auto [k1, k2] = *cal.right_half_quadratic;
        const auto f = static_cast<float>(v);
        v = floor_to_i32((k2 * f + k1) * f);
    }
    if (cal.response_cubic) {
        const auto [c1, c2, c3] = *cal.response_cubic;
        const auto f = static_cast<float>(v);
        v = floor_to_i32(((c3 * f + c2) * f + c1) * f + f);
    }
    return v;
}

// What follows the black offsets, as one table per quarter over the curves' input range
// (-8192 .. 73727), built once per frame: the quarter curve with the polynomials applied to its
// values, the curve alone, or (without curves) the polynomials of each input. Without curves an
// input outside the range has its polynomials computed as it comes.
struct ToneTables {
    std::array<const IiqCurve*, 4> quarter{};  // by (bottom ? 2 : 0) + (right ? 1 : 0)
    bool clamped = false;                      // curves: an index outside clamps to the ends
    std::array<IiqCurve, 4> owned;
};

ToneTables tone_tables(const IiqCalibration& cal) {
    ToneTables t;
    const bool polynomial = cal.response_cubic || cal.right_half_quadratic;
    const auto* curves = cal.quarter_curves ? &*cal.quarter_curves : nullptr;
    t.clamped = curves != nullptr;
    if (!polynomial) {
        if (curves) {
            for (std::size_t q = 0; q < 4; ++q) t.quarter[q] = &(*curves)[q];
        }
        return t;
    }
    for (std::size_t q = 0; q < 4; ++q) {
        const bool right = (q & 1U) != 0;
        if (!curves && q >= 2) {
            t.quarter[q] = t.quarter[q - 2];  // the polynomials do not depend on the row
            continue;
        }
        IiqCurve& table = t.owned[q];
        if (curves) {
            const IiqCurve& curve = (*curves)[q];
            table.resize(curve.size());
            for (std::size_t i = 0; i < curve.size(); ++i)
                table[i] = polynomials(cal, curve[i], right);
        } else {
            table.resize(kIiqCurveEntries);
            for (std::size_t i = 0; i < kIiqCurveEntries; ++i)
                table[i] = polynomials(cal, static_cast<std::int32_t>(i) + kIiqCurveFirst, right);
        }
        t.quarter[q] = &table;
    }
    return t;
}

// One run of columns of a row that share a half and whether each column has a column offset:
// its black offset (the row's and its column's half of the column offsets) and its table.
struct RowRun {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint32_t offset = 0;
    const IiqCurve* tone = nullptr;
    bool right = false;
};

enum class Tone { None, Clamped, Ranged };

template <Tone kTone, bool kColumnOffsets>
void calibrate_run(const IiqCalibration& cal, std::span<const std::uint16_t> raw, bool bottom,
                   const RowRun& run, std::span<std::int32_t> out) {
    const std::int32_t* tone = kTone != Tone::None ? run.tone->data() : nullptr;
    const std::int64_t last =
        kTone != Tone::None ? static_cast<std::int64_t>(run.tone->size()) - 1 : 0;
    const std::uint32_t base = run.offset - cal.black;
    const auto* column_offsets = cal.column_black_offsets.data();
    for (std::uint64_t c = run.begin; c < run.end; ++c) {
        std::uint32_t u = std::uint32_t{raw[c]} + base;
        if constexpr (kColumnOffsets) {
            const auto& [top_value, bottom_value] = column_offsets[c];
            u += static_cast<std::uint32_t>(bottom ? bottom_value : top_value);
        }
        auto v = static_cast<std::int32_t>(u);
        if constexpr (kTone == Tone::Clamped) {
            v = tone[std::clamp<std::int64_t>(std::int64_t{v} - kIiqCurveFirst, 0, last)];
        } else if constexpr (kTone == Tone::Ranged) {
            const std::int64_t index = std::int64_t{v} - kIiqCurveFirst;
            v = index >= 0 && index <= last ? tone[index] : polynomials(cal, v, run.right);
        }
        out[c] = v;
    }
}

template <Tone kTone>
void calibrate_run(const IiqCalibration& cal, std::span<const std::uint16_t> raw, bool bottom,
                   const RowRun& run, std::span<std::int32_t> out) {
    const std::uint64_t with_offsets =
        std::clamp<std::uint64_t>(cal.column_black_offsets.size(), run.begin, run.end);
    RowRun part = run;
    part.end = with_offsets;
    calibrate_run<kTone, true>(cal, raw, bottom, part, out);
    part.begin = with_offsets;
    part.end = run.end;
    calibrate_run<kTone, false>(cal, raw, bottom, part, out);
}

// iiq_pixel over a whole row, with what depends on the row or its half alone taken once.
void calibrate_row(const IiqCalibration& cal, const ToneTables& tones,
                   std::span<const std::uint16_t> raw, std::uint64_t y,
                   std::span<std::int32_t> out) {
    const bool bottom = cal.split_row && y >= *cal.split_row;
    const std::uint64_t split =
        std::min<std::uint64_t>(cal.split_column.value_or(raw.size()), raw.size());
    std::uint32_t left_offset = 0;
    std::uint32_t right_offset = 0;
    if (y < cal.row_black_offsets.size()) {
        left_offset = static_cast<std::uint32_t>(cal.row_black_offsets[y].first);
        right_offset = static_cast<std::uint32_t>(cal.row_black_offsets[y].second);
    }
    const std::size_t q = bottom ? 2 : 0;
    const std::array<RowRun, 2> runs = {{
        {0, split, left_offset, tones.quarter[q], false},
        {split, raw.size(), right_offset, tones.quarter[q + 1], true},
    }};
    for (const RowRun& run : runs) {
        if (run.tone == nullptr) {
            calibrate_run<Tone::None>(cal, raw, bottom, run, out);
        } else if (tones.clamped) {
            calibrate_run<Tone::Clamped>(cal, raw, bottom, run, out);
        } else {
            calibrate_run<Tone::Ranged>(cal, raw, bottom, run, out);
        }
    }
}

}  // namespace

std::int32_t iiq_pixel(const IiqCalibration& cal, std::uint16_t raw, std::uint64_t column,
                       std::uint64_t row) {
    const bool right = cal.split_column && column >= *cal.split_column;
    const bool bottom = cal.split_row && row >= *cal.split_row;
    // Wrapping 32-bit arithmetic, done unsigned.
    std::uint32_t u = std::uint32_t{raw} - cal.black;
    if (row < cal.row_black_offsets.size()) {
        const auto& [left_value, right_value] = cal.row_black_offsets[row];
        u += static_cast<std::uint32_t>(right ? right_value : left_value);
    }
    if (column < cal.column_black_offsets.size()) {
        const auto& [top_value, bottom_value] = cal.column_black_offsets[column];
        u += static_cast<std::uint32_t>(bottom ? bottom_value : top_value);
    }
    auto v = static_cast<std::int32_t>(u);
    if (cal.quarter_curves) {
        const IiqCurve& curve = (*cal.quarter_curves)[(bottom ? 2 : 0) + (right ? 1 : 0)];
        const std::int64_t index = std::int64_t{v} - kIiqCurveFirst;
        const std::int64_t last = static_cast<std::int64_t>(curve.size()) - 1;
        v = curve[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last))];
    }
    return polynomials(cal, v, right);
}

namespace {

// One run of a plane's gains along a row: gains[first .. end - 1] start at `left` and advance by
// `step`, one addition per column.
struct GainRun {
    std::int64_t first = 0;
    std::int64_t end = 0;
    float left = 0.0F;
    float step = 0.0F;
};

constexpr std::size_t kRunsTogether = 4;  // runs stepped side by side: their additions overlap

// One run's gains from its k-th column on, one addition per column.
void finish_gain_run(GainRun& r, std::int64_t k, float* gains) {
    for (std::int64_t c = r.first + k; c < r.end; ++c) {
        gains[c] = r.left;
        r.left += r.step;
    }
}

// N runs' gains, each still one addition per column in its own order: over the columns all of
// them have, the N gains are kept and stepped together, their additions overlapping.
template <std::size_t N>
void write_gain_runs_together(std::span<GainRun> runs, float* gains) {
    std::int64_t common = runs[0].end - runs[0].first;
    for (const GainRun& r : runs) common = std::min(common, r.end - r.first);
    std::array<float, N> left{};
    std::array<float, N> step{};
    std::array<float*, N> out{};
    for (std::size_t j = 0; j < N; ++j) {
        left[j] = runs[j].left;
        step[j] = runs[j].step;
        out[j] = gains + runs[j].first;
    }
    for (std::int64_t k = 0; k < common; ++k) {
        for (std::size_t j = 0; j < N; ++j) {
            out[j][k] = left[j];
            left[j] += step[j];
        }
    }
    for (std::size_t j = 0; j < N; ++j) runs[j].left = left[j];
    for (GainRun& r : runs) finish_gain_run(r, common, gains);
}

// Up to four runs' gains (write_gain_runs_together over as many as there are).
void write_gain_runs(std::span<GainRun> runs, float* gains) {
    switch (runs.size()) {
        case 4:
            return write_gain_runs_together<4>(runs, gains);
        case 3:
            return write_gain_runs_together<3>(runs, gains);
        case 2:
            return write_gain_runs_together<2>(runs, gains);
        default:
            for (GainRun& r : runs) finish_gain_run(r, 0, gains);
    }
}

// values[c] = floor(values[c] x gains[c] / 32768) over c in [begin, end), values in 0..65535:
// four columns at a time, where the truncating conversion's out-of-range answer sends the four
// the checked way.
void apply_gains(std::span<std::int32_t> values, const float* gains, std::int64_t begin,
                 std::int64_t end) {
    std::int64_t c = begin;
    const __m128 scale = _mm_set1_ps(kGainScale);
    const __m128i out_of_range = _mm_set1_epi32(INT32_MIN);
    for (; c + 4 <= end; c += 4) {
        auto* v = reinterpret_cast<__m128i*>(values.data() + c);
        const __m128 product = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(v)),
                                          _mm_mul_ps(_mm_loadu_ps(gains + c), scale));
        const __m128i t = _mm_cvttps_epi32(product);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(t, out_of_range)) != 0) [[unlikely]] {
            alignas(16) std::array<float, 4> p{};
            _mm_store_ps(p.data(), product);
            for (std::size_t k = 0; k < 4; ++k) values[c + k] = floor_product(p[k]);
            continue;
        }
        // One down where truncation went up (negative fractions): the mask is -1 there.
        const __m128i up = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), product));
        _mm_storeu_si128(v, _mm_add_epi32(t, up));
    }
    for (; c < end; ++c) {
        const auto i = static_cast<std::size_t>(c);
        values[i] = floor_product(static_cast<float>(values[i]) * (gains[i] * kGainScale));
    }
}

// Plane p of map m over row y's columns cs .. ce - 1 (cs < ce) into gains[cs .. ce - 1]. The
// grid position of the first column gives its cell and how far into it the gain has stepped;
// then one column on at a time the gain advances by one addition inside a cell and starts afresh
// at the left edge of the next. The last cell runs on to the last grid point, where the gain
// stays (columns past it keep that gain). Each cell's run is independent of the others, so the
// runs are stepped side by side.
void plane_gains(const IiqFlatField& m, std::uint64_t gy, float fy, std::uint32_t p,
                 std::int64_t cs, std::int64_t ce, float* gains) {
    const std::uint64_t dx = m.column_step;
    const std::uint64_t last_cell = m.points_across - 2;
    const std::uint64_t last_x = (m.points_across - 1) * dx;
    const auto g = [&](std::uint64_t r, std::uint64_t k) {
        return m.gains[(r * m.points_across + k) * m.planes + p];
    };
    const auto enter_cell = [&](std::uint64_t gx, std::int64_t first, std::int64_t count) {
        GainRun run;
        run.first = first;
        run.end = std::min(first + count, ce);
        run.left = g(gy, gx) * (1.0F - fy) + g(gy + 1, gx) * fy;
        const float right = g(gy, gx + 1) * (1.0F - fy) + g(gy + 1, gx + 1) * fy;
        run.step = (right - run.left) / static_cast<float>(dx);
        return run;
    };
    // Columns of a cell entered at position rem: to its right edge, the last one to its last
    // grid point as well.
    const auto columns_from = [&](std::uint64_t gx, std::uint64_t rem) {
        return static_cast<std::int64_t>(dx - rem + (gx == last_cell ? 1 : 0));
    };
    const std::uint64_t xo = std::min(static_cast<std::uint64_t>(cs - m.origin_x), last_x);
    std::uint64_t gx = std::min(xo / dx, last_cell);
    const std::uint64_t rem = xo - gx * dx;
    std::array<GainRun, kRunsTogether> runs;
    std::size_t held = 0;
    runs[held] = enter_cell(gx, cs, columns_from(gx, rem));
    for (std::uint64_t k = 0; k < rem; ++k) runs[held].left += runs[held].step;
    std::int64_t next = runs[held].end;
    ++held;
    float last_gain = 0.0F;
    while (true) {
        const bool more = next < ce && gx < last_cell;
        if (!more || held == kRunsTogether) {
            write_gain_runs(std::span(runs.data(), held), gains);
            last_gain = gains[runs[held - 1].end - 1];
            held = 0;
        }
        if (!more) break;
        ++gx;
        runs[held] = enter_cell(gx, next, columns_from(gx, 0));
        next = runs[held].end;
        ++held;
    }
    std::fill(gains + next, gains + ce, last_gain);  // past the last grid point
}

}  // namespace

void apply_iiq_flat_fields(const IiqCalibration& cal, std::uint64_t y, const IiqPattern& pattern,
                           std::span<std::int32_t> values, std::span<float> gains) {
    for (std::int32_t& v : values) v = clamp_iiq_sample(v);
    const auto width = static_cast<std::int64_t>(values.size());
    const auto row = static_cast<std::int64_t>(y);
    for (const IiqFlatField& m : cal.flat_fields) {
        if (row < m.origin_y || row >= m.origin_y + static_cast<std::int64_t>(m.covered_height)) {
            continue;
        }
        const std::int64_t cs = std::max<std::int64_t>(m.origin_x, 0);
        const std::int64_t ce = std::min(
            std::max<std::int64_t>(m.origin_x + static_cast<std::int64_t>(m.covered_width), 0),
            width);
        if (cs >= ce) continue;
        const std::uint64_t dy = m.row_step;
        const std::uint64_t inside_y = static_cast<std::uint64_t>(row - m.origin_y);
        const std::uint64_t gy = std::min(inside_y / dy, m.points_down - 2);
        const auto fy =
            static_cast<float>(static_cast<double>(inside_y - gy * dy) / static_cast<double>(dy));
        for (std::uint32_t p = 0; p < m.planes; ++p) {
            // Whether the plane applies to the row's even and odd columns.
            const auto applies = [&](std::uint64_t column) {
                const std::uint8_t colour = colour_at(pattern, y, column);
                return m.planes == 1 || (p == 0 && colour == 0) || (p == 1 && colour == 2);
            };
            const std::array<bool, 2> by_parity = {applies(0), applies(1)};
            if (!by_parity[0] && !by_parity[1]) continue;
            plane_gains(m, gy, fy, p, cs, ce, gains.data());
            if (by_parity[0] && by_parity[1]) {
                apply_gains(values, gains.data(), cs, ce);
                continue;
            }
            for (std::int64_t c = by_parity[cs & 1] ? cs : cs + 1; c < ce; c += 2) {
                const auto i = static_cast<std::size_t>(c);
                values[i] = floor_product(static_cast<float>(values[i]) * (gains[i] * kGainScale));
            }
        }
        for (std::int64_t c = cs; c < ce; ++c) {
            values[static_cast<std::size_t>(c)] =
                clamp_iiq_sample(values[static_cast<std::size_t>(c)]);
        }
    }
}

void apply_iiq_flat_fields(const IiqCalibration& cal, std::uint64_t y, const IiqPattern& pattern,
                           std::span<std::int32_t> values) {
    std::vector<float> gains(values.size());
    apply_iiq_flat_fields(cal, y, pattern, values, gains);
}

namespace {

constexpr std::uint64_t kRowsPerTask = 4;  // a task's scratch rows serve at least this many

// Row y's calibrated values as they leave the frame: 0..65535.
void store_row(std::span<const std::int32_t> values, std::uint16_t* out) {
    for (std::size_t c = 0; c < values.size(); ++c)
        out[c] = static_cast<std::uint16_t>(clamp_iiq_sample(values[c]));
}

// The calibration over the stored rows 0 .. height - 1, every row read once:
// - read(y, scratch) gives row y's raw samples (width of them), a view or written into scratch;
// - write(y, values) takes row y's calibrated values (any of them outside 0..65535 clamp);
// - wanted(y) says whether row y is written at all (a held row is read whatever it says).
// The samples written are those of the pixel formula over the whole frame, the defects repaired
// in list order, then the flat fields. Rows in parallel.
template <class Wanted, class Read, class Write>
std::expected<void, RawdecError> calibrate_rows(const IiqCalibration& cal, std::uint64_t width,
                                                std::uint64_t height, const IiqPattern& pattern,
                                                CancelFlag cancel, Wanted&& wanted, Read&& read,
                                                Write&& write) {
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    auto planned = held_rows(cal, width, height);
    if (!planned) return std::unexpected(std::move(planned.error()));
    HeldRows& held = *planned;
    std::vector<std::uint64_t> bad_columns;  // inside the frame, in list order
    for (const IiqDefect& d : cal.defects) {
        if (d.kind == IiqDefect::Kind::Column && d.column >= 2 && d.column + 2 < width) {
            bad_columns.push_back(d.column);
        }
    }
    const ToneTables tones = tone_tables(cal);
    std::atomic<bool> canceled = false;

    engine::parallel_rows(height, kRowsPerTask, [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<std::uint16_t> scratch(width);
        std::vector<std::int32_t> values(width);
        std::vector<float> gains(width);
        for (std::uint64_t y = begin; y < end; ++y) {
            const bool hold = held.holds(y);
            if (!hold && !wanted(y)) continue;
            if (cancel_requested(cancel)) {
                canceled.store(true, std::memory_order_relaxed);
                return;
            }
            const std::span<const std::uint16_t> raw = read(y, std::span<std::uint16_t>(scratch));
            if (hold) {
                std::copy_n(raw.data(), width, held.row(y).data());
                continue;
            }
            calibrate_row(cal, tones, raw, y, values);
            for (const std::uint64_t c : bad_columns)
                values[c] = column_repair(values[c - 2], values[c + 2]);
            apply_iiq_flat_fields(cal, y, pattern, values, gains);
            write(y, std::span<const std::int32_t>(values));
        }
    });
    if (canceled.load()) return std::unexpected(RawdecError::canceled());
    if (held.rows.empty()) return {};

    // The held rows' defects, in list order: a repair reads the repairs made before it.
    Replacements replaced(cal, held, width);
    for (const IiqDefect& d : cal.defects) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const std::uint64_t c = d.column;
        if (c < 2 || c + 2 >= width) continue;
        if (d.kind == IiqDefect::Kind::Column) {
            repair_column(replaced, c, held.rows);
        } else if (d.row >= 2 && d.row + 2 < height) {
            repair_pixel(replaced, pattern, c, d.row);
        }
    }
    std::vector<std::vector<std::pair<std::uint64_t, std::int32_t>>> per_row(held.rows.size());
    for (const auto& [key, value] : replaced.map())
        per_row[held.slot[key / width]].push_back({key % width, value});
    engine::parallel_rows(held.rows.size(), [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<std::int32_t> values(width);
        std::vector<float> gains(width);
        for (std::uint64_t k = begin; k < end; ++k) {
            const std::uint64_t y = held.rows[k];
            if (!wanted(y)) continue;
            calibrate_row(cal, tones, held.row(y), y, values);
            for (const auto& [c, v] : per_row[k]) values[c] = v;
            apply_iiq_flat_fields(cal, y, pattern, values, gains);
            write(y, std::span<const std::int32_t>(values));
        }
    });
    return {};
}

}  // namespace

std::expected<void, RawdecError> apply_iiq_calibration(const IiqCalibration& cal,
                                                       std::span<std::uint16_t> samples,
                                                       std::uint64_t width, std::uint64_t height,
                                                       const IiqPattern& pattern,
                                                       CancelFlag cancel) {
    // Each row is read before it is written and no row reads another's raw samples (the held
    // rows are copied), so the frame is calibrated in place.
    return calibrate_rows(
        cal, width, height, pattern, cancel, [](std::uint64_t) { return true; },
        [&](std::uint64_t y, std::span<std::uint16_t>) {
            return std::span<const std::uint16_t>(samples.subspan(y * width, width));
        },
        [&](std::uint64_t y, std::span<const std::int32_t> values) {
            store_row(values, samples.data() + y * width);
        });
}

std::expected<void, RawdecError> unpack_calibrated_iiq(std::span<const std::uint8_t> samples,
                                                       std::uint64_t width, std::uint64_t height,
                                                       const coding::PhaseOneLayout& layout,
                                                       const IiqPattern& pattern,
                                                       const MosaicSink& window,
                                                       CancelFlag cancel) {
    auto checked = check_iiq_rows(samples, width, height, layout);
    if (!checked) return checked;
    if (width == 0 || height == 0) return fail_damaged(kDevelopStopReason);
    // The window's columns of the stored frame; a window past the frame stops the develop.
    const MosaicSink::Landing first = window.land(window.crop_top, 0, width);
    if (window.crop_top + window.crop_height > height || first.count != window.crop_width ||
        window.mosaic.size() < window.crop_width * window.crop_height) {
        return fail_damaged(kDevelopStopReason);
    }
    const std::uint64_t left = first.offset;
    const std::span<const std::uint16_t> table = window.table;
    const std::uint64_t last = table.empty() ? 0 : table.size() - 1;
    return calibrate_rows(
        layout.calibration, width, height, pattern, cancel,
        [&](std::uint64_t y) {
            return y >= window.crop_top && y - window.crop_top < window.crop_height;
        },
        [&](std::uint64_t y, std::span<std::uint16_t> scratch) {
            decode_iiq_stored_row(samples, layout, y, scratch);
            if (!table.empty()) {
                for (std::uint16_t& v : scratch) v = table[std::min<std::uint64_t>(v, last)];
            }
            return std::span<const std::uint16_t>(scratch);
        },
        [&](std::uint64_t y, std::span<const std::int32_t> values) {
            store_row(values.subspan(left, window.crop_width),
                      window.mosaic.data() + (y - window.crop_top) * window.crop_width);
        });
}

}  // namespace tervix::rawdec
