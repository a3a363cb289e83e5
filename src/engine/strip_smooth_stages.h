// The stages of the strip smoothing (engine/strip_smooth.h): its row layout and its two lane
// stages, the row items (input rows and horizontal passes) and the column stage (column running
// sums, coefficients and output). Private to the engine: strip_smooth.cpp drives the stages, and
// strip_smooth_<rows|columns>_<set>.cpp compile each stage for each lane set (each is one large
// inlined function, slow to compile; one file for all four would be the slowest of the build).
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/buffers.h"
#include "engine/line_pass.h"
#include "engine/strip_smooth.h"
#include "engine/vmath.h"

namespace tervix::engine::strip_stages {

// Rows of one row-stage task: their two lines each are filtered together (eight running sums in
// flight hide the latency of their additions).
constexpr std::uint64_t kItemRows = 4;
constexpr int kMaxRadii = 2;

// ---- layout ----

// Rows of a ring, row y at slot y mod rows. The stages look up a few dozen rows for every short
// run of columns they work on, so the remainder is taken by a multiplication by the ring's
// reciprocal (exact for every row and slot count below 2^32) rather than a division.
struct Ring {
    float* base = nullptr;
    std::uint64_t rows = 0;
    std::uint64_t width = 0;
    std::uint64_t reciprocal = 0;  // 2^64 / rows rounded up (wrapping to 0 for one row)

    static Ring of(float* base, std::uint64_t rows, std::uint64_t width) {
        return {base, rows, width, ~std::uint64_t{0} / rows + 1};
    }
    std::uint64_t slot(std::uint64_t y) const {
        if ((y | rows) >> 32 != 0) return y % rows;
        const std::uint64_t fraction = reciprocal * y;
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(fraction) * rows) >> 64);
    }
    float* row(std::uint64_t y) const { return base + slot(y) * width; }
};

// One radius's rows: the first pair of passes of I and I x I, the coefficients a and b waiting
// for their horizontal pass, the second pair of passes, and the column sums.
struct RadiusRows {
    std::uint64_t rh = 0;  // horizontal radius, at most width - 1
    std::uint64_t rv = 0;  // vertical radius, at most height - 1
    Ring h_mean, h_square, h_a, h_b;
    Ring a, b;               // coefficient rows waiting for their horizontal pass
    float* sums[4] = {};     // mean, mean of squares, a, b
    float* carries[4] = {};  // what each column sum has lost to rounding; null: plain sums
};

struct Layout {
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    int radii = 0;
    RadiusRows r[kMaxRadii];
    Ring plane;                          // the input rows, kept until their output
    float* smooth;                       // one output row (each column piece its own columns)
    std::uint64_t lag = 0;               // the largest vertical radius
    std::uint64_t pass_rows = 0;         // rows of each ring of the passes
    std::uint64_t coefficient_rows = 0;  // rows of each coefficient ring
    bool compensated = false;            // running sums with their carries (engine/line_pass.h)
};

// ---- kernels ----

// The sums before row 0 of the replicate-edge column pass and their carries (engine/line_pass.h's
// start).
inline void column_start(const Ring& in, std::uint64_t n, std::uint64_t r, float* sums,
                         float* carries, std::uint64_t c0, std::uint64_t c1) {
    const float k = static_cast<float>(r + 1);
    const float* first = in.row(0);
    for (std::uint64_t c = c0; c < c1; ++c) sums[c] = k * first[c];
    for (std::uint64_t j = 0; j < r; ++j) detail::add_row(in.row(std::min(j, n - 1)), sums, c0, c1);
    if (carries) std::fill(carries + c0, carries + c1, 0.0f);
}

// Row i of one replicate-edge column pass: the rows its running sums add and subtract (in a
// one-row plane the pass is a copy and reads row 0), the sums, their carries and the weight.
struct ColumnRead {
    const float* add;
    const float* sub;
    float* sums;
    float* carries;
    float w;
};
inline ColumnRead column_read(const Ring& in, std::uint64_t i, std::uint64_t n, std::uint64_t r,
                              float* sums, float* carries) {
    if (n < 2) return {in.row(0), in.row(0), sums, carries, 1.0f};
    return {in.row(std::min(n - 1, i + r)), in.row(i > r ? i - r - 1 : 0), sums, carries,
            1.0f / static_cast<float>(2 * r + 1)};
}

using detail::lanes_then_singles;

// How the column passes move their sums: a one-row plane's pass is a copy of the row; else
// plain running sums, or sums with their carries (the layout's `compensated`).
enum class ColumnSums : std::uint8_t { OneRow, Plain, Compensated };

// The values of columns [c, c + lanes): the running sums moved on by one row and weighted (the
// column form of engine/line_pass.h), or the row's own values in a one-row plane.
template <ColumnSums Sums, class F>
TERVIX_LANE_INLINE F column_value(const ColumnRead& r, std::uint64_t c) {
    if constexpr (Sums == ColumnSums::OneRow) {
        return detail::lane_load<F>(r.add + c);
    } else if constexpr (Sums == ColumnSums::Plain) {
        F sum = detail::lane_load<F>(r.sums + c) + detail::lane_load<F>(r.add + c);
        sum -= detail::lane_load<F>(r.sub + c);
        detail::lane_store(r.sums + c, sum);
        return r.w * sum;
    } else {
        F sum = detail::lane_load<F>(r.sums + c);
        F carry = detail::lane_load<F>(r.carries + c);
        const F total = detail::running_step(sum, carry, detail::lane_load<F>(r.add + c),
                                             detail::lane_load<F>(r.sub + c));
        detail::lane_store(r.sums + c, sum);
        detail::lane_store(r.carries + c, carry);
        return r.w * total;
    }
}

// Row i of the first column passes of one radius and the coefficient step on them:
// a = var / (eps + var), b = (1 - a) mean.
template <ColumnSums Sums, bool NanZero, class F>
TERVIX_LANE_INLINE void first_columns(const ColumnRead& mean, const ColumnRead& square, float eps,
                                      float* a, float* b, std::uint64_t c0, std::uint64_t c1) {
    lanes_then_singles<F>(c0, c1, [&]<class L>(std::uint64_t c) {
        const L m = column_value<Sums, L>(mean, c);
        const L mm = column_value<Sums, L>(square, c);
        const L d = mm - m * m;
        // max0 makes NaN 0; else max(d, 0), which keeps NaN.
        const L var = NanZero ? vmath::max0(d) : (d < 0.0f ? vmath::splat<L>(0.0f) : d);
        const L ai = var / (eps + var);
        detail::lane_store(a + c, ai);
        detail::lane_store(b + c, (1.0f - ai) * m);
    });
}

// One radius's filter at columns [c, c + lanes) of row i: mean(a) x + mean(b).
template <ColumnSums Sums, class F>
TERVIX_LANE_INLINE F filter_value(const ColumnRead& a, const ColumnRead& b, F x, std::uint64_t c) {
    return column_value<Sums, F>(a, c) * x + column_value<Sums, F>(b, c);
}

// Row i of the second column passes of every radius (reads: a and b of each) and the result:
// the filters combined as the settings say.
template <ColumnSums Sums, StripCombine Combine, class F>
TERVIX_LANE_INLINE void second_columns(const ColumnRead* reads, const float* x_row, float t,
                                       float* out, std::uint64_t c0, std::uint64_t c1) {
    const ColumnRead a0 = reads[0], b0 = reads[1], a1 = reads[2], b1 = reads[3];
    lanes_then_singles<F>(c0, c1, [&]<class L>(std::uint64_t c) {
        const L x = detail::lane_load<L>(x_row + c);
        const L f0 = filter_value<Sums, L>(a0, b0, x, c);
        if constexpr (Combine == StripCombine::BlendFloor) {
            const L f1 = filter_value<Sums, L>(a1, b1, x, c);
            detail::lane_store(out + c, f0 + (f1 - f0) * t);
        } else if constexpr (Combine == StripCombine::Single) {
            detail::lane_store(out + c, f0);
        } else {
            detail::lane_store(out + c, x + (f0 - x) * t);
        }
    });
}

// What one step's column stage does: the first column passes and coefficients of rows
// [v1_begin, v1_end), the second column passes and the output of rows [v2_begin, v2_end), for
// each plane of `rows` (the layouts[q] of plane q).
struct ColumnWork {
    const Layout* layouts;
    const StripSmooth* settings;
    const StripPlaneRows* rows;
    std::uint64_t v1_begin, v1_end, v2_begin, v2_end;
};

// Rows ahead of the one being summed whose pieces a column pass asks the cache for. A piece is a
// short run of columns and the next row's run lies a whole row further on (in another page),
// which the processor does not fetch ahead by itself; the row stage that wrote those rows ran on
// other threads.
constexpr std::uint64_t kColumnAheadRows = 4;

// Asks the cache for columns [c0, c1) of a row (a prefetch never faults, and changes no value).
TERVIX_LANE_INLINE void prefetch_piece(const float* row, std::uint64_t c0, std::uint64_t c1) {
    for (std::uint64_t c = c0; c < c1; c += 16) __builtin_prefetch(row + c);
    __builtin_prefetch(row + c1 - 1);
}
// The same for a row about to be written.
TERVIX_LANE_INLINE void prefetch_piece_to_write(float* row, std::uint64_t c0, std::uint64_t c1) {
    for (std::uint64_t c = c0; c < c1; c += 16) __builtin_prefetch(row + c, 1);
    __builtin_prefetch(row + c1 - 1, 1);
}

// The row of a column pass at radius r that row i + kColumnAheadRows adds.
inline std::uint64_t column_ahead(std::uint64_t i, std::uint64_t n, std::uint64_t r) {
    return std::min(n - 1, i + r + kColumnAheadRows);
}

template <ColumnSums Sums, bool NanZero, StripCombine Combine, class F>
inline void column_stage(const ColumnWork& work, std::uint64_t c0, std::uint64_t c1) {
    const StripSmooth& s = *work.settings;
    const int planes = work.rows->planes;
    for (int q = 0; q < planes; ++q) {
        const Layout& L = work.layouts[q];
        const std::uint64_t h = L.h;
        for (int k = 0; k < L.radii; ++k) {
            const RadiusRows& R = L.r[k];
            if (Sums != ColumnSums::OneRow && work.v1_begin == 0 && work.v1_end > 0) {
                column_start(R.h_mean, h, R.rv, R.sums[0], R.carries[0], c0, c1);
                column_start(R.h_square, h, R.rv, R.sums[1], R.carries[1], c0, c1);
            }
            for (std::uint64_t i = work.v1_begin; i < work.v1_end; ++i) {
                const std::uint64_t ahead = column_ahead(i, h, R.rv);
                prefetch_piece(R.h_mean.row(ahead), c0, c1);
                prefetch_piece(R.h_square.row(ahead), c0, c1);
                prefetch_piece_to_write(R.a.row(i + kColumnAheadRows), c0, c1);
                prefetch_piece_to_write(R.b.row(i + kColumnAheadRows), c0, c1);
                first_columns<Sums, NanZero, F>(
                    column_read(R.h_mean, i, h, R.rv, R.sums[0], R.carries[0]),
                    column_read(R.h_square, i, h, R.rv, R.sums[1], R.carries[1]), s.eps, R.a.row(i),
                    R.b.row(i), c0, c1);
            }
            if (Sums != ColumnSums::OneRow && work.v2_begin == 0 && work.v2_end > 0) {
                column_start(R.h_a, h, R.rv, R.sums[2], R.carries[2], c0, c1);
                column_start(R.h_b, h, R.rv, R.sums[3], R.carries[3], c0, c1);
            }
        }
    }
    // Each output row of every plane, then the planes' row together.
    for (std::uint64_t i = work.v2_begin; i < work.v2_end; ++i) {
        const float* xs[kMaxStripPlanes] = {};
        const float* outs[kMaxStripPlanes] = {};
        for (int q = 0; q < planes; ++q) {
            const Layout& L = work.layouts[q];
            const std::uint64_t h = L.h;
            ColumnRead reads[2 * kMaxRadii] = {};
            prefetch_piece(L.plane.row(i + kColumnAheadRows), c0, c1);
            for (int k = 0; k < L.radii; ++k) {
                const RadiusRows& R = L.r[k];
                const std::uint64_t ahead = column_ahead(i, h, R.rv);
                prefetch_piece(R.h_a.row(ahead), c0, c1);
                prefetch_piece(R.h_b.row(ahead), c0, c1);
                reads[2 * k] = column_read(R.h_a, i, h, R.rv, R.sums[2], R.carries[2]);
                reads[2 * k + 1] = column_read(R.h_b, i, h, R.rv, R.sums[3], R.carries[3]);
            }
            const float* x = L.plane.row(i);
            float* out = L.smooth;
            if constexpr (Combine == StripCombine::Plane)
                std::memcpy(out + c0, x + c0, (c1 - c0) * sizeof(float));
            else
                second_columns<Sums, Combine, F>(reads, x, s.fraction, out, c0, c1);
            xs[q] = x;
            outs[q] = out;
        }
        work.rows->output(work.rows->context, i, c0, c1, xs, outs);
    }
}

// The column stage for the settings' case, with the lanes of the instruction set the function is
// built for.
template <ColumnSums Sums, bool NanZero, class F>
inline void column_stage_for(const ColumnWork& work, std::uint64_t c0, std::uint64_t c1) {
    switch (work.settings->combine) {
        case StripCombine::Plane:
            return column_stage<Sums, NanZero, StripCombine::Plane, F>(work, c0, c1);
        case StripCombine::Single:
            return column_stage<Sums, NanZero, StripCombine::Single, F>(work, c0, c1);
        case StripCombine::BlendFloor:
            return column_stage<Sums, NanZero, StripCombine::BlendFloor, F>(work, c0, c1);
        case StripCombine::BlendPlane:
            return column_stage<Sums, NanZero, StripCombine::BlendPlane, F>(work, c0, c1);
    }
}
template <class F>
inline void column_stage_any(const ColumnWork& work, std::uint64_t c0, std::uint64_t c1) {
    constexpr auto kOneRow = ColumnSums::OneRow, kPlain = ColumnSums::Plain,
                   kCompensated = ColumnSums::Compensated;
    const bool nan_zero = work.settings->nan_variance_zero;
    if (work.layouts[0].h < 2)
        nan_zero ? column_stage_for<kOneRow, true, F>(work, c0, c1)
                 : column_stage_for<kOneRow, false, F>(work, c0, c1);
    else if (work.layouts[0].compensated)
        nan_zero ? column_stage_for<kCompensated, true, F>(work, c0, c1)
                 : column_stage_for<kCompensated, false, F>(work, c0, c1);
    else
        nan_zero ? column_stage_for<kPlain, true, F>(work, c0, c1)
                 : column_stage_for<kPlain, false, F>(work, c0, c1);
}

// What one step's row stage does: the input and first horizontal passes of rows
// [in_begin, in_end), the second horizontal passes of the coefficient rows [h2_begin, h2_end),
// for each plane of `rows` (the layouts[q] of plane q).
struct RowWork {
    const Layout* layouts;
    const StripPlaneRows* rows;
    std::uint64_t in_begin, in_end, h2_begin, h2_end;
};

// A thread's own buffers for the row stage, kept for its next items.
struct RowScratch {
    std::vector<float> groups;   // lines side by side
    std::vector<float> spare;    // where padding lines go
    std::vector<float> squares;  // I x I of the item's input rows
};

// The calling thread's (defined once, in strip_smooth.cpp, so that no lane set's file makes a
// copy of its own).
RowScratch& row_scratch();

// The chains of one item's lines through the horizontal pass of each radius: lines[k] of every
// radius (the same lines for every radius when `shared`, else `per_radius` lines a radius), out[k]
// the results. Lines are padded to whole lane groups with copies of the first line whose results
// go to a spare row. The groups made side by side go to the thread's scratch, `span` positions a
// group from position `lo` on, each indexed by position.
template <class F>
struct ItemChains {
    static constexpr int kN = static_cast<int>(sizeof(F) / sizeof(float));
    static constexpr int kMaxLines = static_cast<int>(2 * kItemRows);
    static constexpr int kMaxGroups = (kMaxLines + kN - 1) / kN;
    // At most four chains: one group of every radius' lines for the wider lanes, two for the
    // narrower (piecewise_passes_any reads as many as it is built for).
    static constexpr int kMaxChains = 4;
    static_assert(kMaxRadii * kMaxGroups <= kMaxChains);

    const float* in[kMaxRadii][kMaxGroups][kN];
    float* to[kMaxRadii][kMaxGroups][kN];
    detail::LaneChain chains[kMaxChains] = {};
    // The groups made side by side (each once when the radii share them) and where they go.
    const float* const* made[kMaxChains] = {};
    float* side_by_side[kMaxChains] = {};
    int count = 0;
    int groups_made = 0;

    TERVIX_LANE_INLINE ItemChains(const Layout& L, const float* const* lines, float* const* out,
                                  int per_radius, bool shared, std::uint64_t lo,
                                  std::uint64_t span) {
        RowScratch& scratch = row_scratch();
        const int groups = (per_radius + kN - 1) / kN;
        const int inputs = shared ? 1 : L.radii;
        groups_made = inputs * groups;
        const std::uint64_t need = static_cast<std::uint64_t>(groups_made) * kN * span;
        if (scratch.groups.size() < need) scratch.groups.resize(need);
        if (scratch.spare.size() < L.w) scratch.spare.resize(L.w);
        for (int k = 0; k < L.radii; ++k)
            for (int g = 0; g < groups; ++g) {
                for (int l = 0; l < kN; ++l) {
                    const int line = g * kN + l;
                    const bool real = line < per_radius;
                    const int from =
                        shared ? (real ? line : 0) : k * per_radius + (real ? line : 0);
                    in[k][g][l] = lines[from];
                    to[k][g][l] = real ? out[k * per_radius + line] : scratch.spare.data();
                }
                const int input = shared ? g : k * groups + g;
                float* t =
                    scratch.groups.data() + static_cast<std::uint64_t>(input) * kN * span - lo * kN;
                if (k == 0 || !shared) {
                    made[input] = in[k][g];
                    side_by_side[input] = t;
                }
                chains[count++] = detail::LaneChain{t, to[k][g], L.r[k].rh};
            }
    }
    ItemChains(const ItemChains&) = delete;
    ItemChains& operator=(const ItemChains&) = delete;
};

// The lines of one item through the horizontal pass of each radius (ItemChains' lines and
// results), whole.
template <class F>
TERVIX_LANE_INLINE void item_passes(const Layout& L, const float* const* lines, float* const* out,
                                    int per_radius, bool shared) {
    const std::uint64_t w = L.w;
    if (w < 2) {  // a one-value line's pass is a copy
        for (int k = 0; k < per_radius * L.radii; ++k)
            out[k][0] = lines[shared ? k % per_radius : k][0];
        return;
    }
    const ItemChains<F> c(L, lines, out, per_radius, shared, 0, w);
    if (L.compensated)
        detail::piecewise_passes_any<F, true>(c.chains, c.count, c.made, c.side_by_side,
                                              c.groups_made, w);
    else
        detail::piecewise_passes_any<F, false>(c.chains, c.count, c.made, c.side_by_side,
                                               c.groups_made, w);
}

// ---- column strips ----
//
// A cursor may give each pool thread a strip of the columns of its own, with rings of the
// strip's columns only (engine/strip_smooth.cpp): a row's horizontal running sums then go from
// strip to strip, each strip handing its passes' state at the next strip's first column on. A
// strip makes its own first passes and coefficients a little way into its neighbours (as far as
// its second passes read), so that nothing else crosses between threads.

// The columns of one strip: it outputs [x0, x1); its first passes and coefficients cover
// [first, last); its input rows [in0, in1), the columns its rings hold. The next strip's first
// passes begin at next_first (0: this is the last strip).
struct StripSpan {
    std::uint64_t x0 = 0, x1 = 0;
    std::uint64_t first = 0, last = 0;
    std::uint64_t in0 = 0, in1 = 0;
    std::uint64_t next_first = 0;
};

// The state of one item's passes (a LanePasses of its chains, as bytes: its type follows the
// lanes and the chain count) handed from a strip to the next.
struct alignas(64) PassHandoff {
    unsigned char bytes[512];
};

// What one strip does of a step's row stage (RowWork's rows, this strip's columns), with its own
// layouts, one a plane.
struct StripRowWork {
    const Layout* layouts;
    const StripPlaneRows* rows;
    StripSpan span;
    std::uint64_t in_begin, in_end, h2_begin, h2_end;
};

// The lines of one item through the horizontal passes of each radius over positions
// [begin, end) of the line (item_passes' lines and results), going on from the state `from`
// hands over (none: begin is 0) and, with `to`, handing on the state at keep_at.
template <class F>
TERVIX_LANE_INLINE void strip_item_passes(const Layout& L, const float* const* lines,
                                          float* const* out, int per_radius, bool shared,
                                          std::uint64_t begin, std::uint64_t end,
                                          const PassHandoff* from, std::uint64_t keep_at,
                                          PassHandoff* to) {
    constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    const std::uint64_t n = L.w;
    std::uint64_t reach = 0;
    for (int k = 0; k < L.radii; ++k) reach = std::max(reach, L.r[k].rh);
    // The positions the passes read, in whole lane groups.
    const std::uint64_t lo = begin > reach ? (begin - reach - 1) / kN * kN : 0;
    const ItemChains<F> c(L, lines, out, per_radius, shared, lo,
                          std::min(n, end + reach) - lo + kN);
    const auto run = [&]<int C, bool Comp>() TERVIX_LANE_LAMBDA {
        using Passes = detail::LanePasses<F, C, Comp>;
        static_assert(sizeof(Passes) <= sizeof(PassHandoff::bytes));
        static_assert(std::is_trivially_copyable_v<Passes>);
        Passes passes;
        if (begin != 0) std::memcpy(&passes, from->bytes, sizeof(Passes));
        Passes kept;
        detail::piecewise_range<F, C, Comp>(c.chains, c.made, c.side_by_side, c.groups_made, n,
                                            begin, end, passes, keep_at, to ? &kept : nullptr);
        if (to) std::memcpy(to->bytes, &kept, sizeof(Passes));
    };
    const auto dispatch = [&]<bool Comp>() TERVIX_LANE_LAMBDA {
        switch (c.count) {
            case 0:
                return;
            case 1:
                return run.template operator()<1, Comp>();
            case 2:
                return run.template operator()<2, Comp>();
            case 3:
                return run.template operator()<3, Comp>();
            default:
                return run.template operator()<4, Comp>();
        }
    };
    if (L.compensated)
        dispatch.template operator()<true>();
    else
        dispatch.template operator()<false>();
}

// Item p of the rows [in_begin, in_end) and [h2_begin, h2_end): up to kItemRows input rows, then
// up to kItemRows coefficient rows, of every plane. Each row gives two lines (I and I x I, or a
// and b). input(y, rows) writes row y of every plane: its columns [c0, c1) at least, the ones
// the squares are made of. passes(L, lines, out, per_radius, first, q) runs plane q's lines
// (item_passes' lines and results; first: the input rows' lines, the same for every radius).
template <class F, class Input, class Passes>
TERVIX_LANE_INLINE void item_rows(const Layout* layouts, int planes, std::uint64_t in_begin,
                                  std::uint64_t in_end, std::uint64_t h2_begin,
                                  std::uint64_t h2_end, std::uint64_t p, std::uint64_t c0,
                                  std::uint64_t c1, const Input& input, const Passes& passes) {
    const int radii = layouts[0].radii;
    const std::uint64_t in_items = (in_end - in_begin + kItemRows - 1) / kItemRows;
    const float* lines[2 * kItemRows * kMaxRadii];
    float* out[2 * kItemRows * kMaxRadii];
    if (p < in_items) {
        const std::uint64_t y0 = in_begin + kItemRows * p;
        const std::uint64_t y1 = std::min(in_end, y0 + kItemRows);
        const std::uint64_t cols = c1 - c0;
        // The squares of plane q's row y at row (y - y0) + kItemRows q, indexed by column.
        std::vector<float>& squares = row_scratch().squares;
        const std::uint64_t square_rows = kItemRows * static_cast<std::uint64_t>(planes);
        if (radii != 0 && squares.size() < square_rows * cols) squares.resize(square_rows * cols);
        const auto square_row = [&](std::uint64_t y, int q) {
            return squares.data() + (y - y0 + kItemRows * static_cast<std::uint64_t>(q)) * cols -
                   c0;
        };
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* rows[kMaxStripPlanes] = {};
            for (int q = 0; q < planes; ++q) rows[q] = layouts[q].plane.row(y);
            input(y, rows);
            if (radii == 0) continue;
            for (int q = 0; q < planes; ++q) {
                const float* row = rows[q];
                float* sq = square_row(y, q);
                lanes_then_singles<F>(c0, c1, [&]<class V>(std::uint64_t c) {
                    const V v = detail::lane_load<V>(row + c);
                    detail::lane_store(sq + c, v * v);
                });
            }
        }
        if (radii == 0) return;
        const int per_radius = static_cast<int>(2 * (y1 - y0));
        for (int q = 0; q < planes; ++q) {
            const Layout& L = layouts[q];
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint64_t j = 2 * (y - y0);
                lines[j] = L.plane.row(y);
                lines[j + 1] = square_row(y, q);
                for (int k = 0; k < L.radii; ++k) {
                    out[k * per_radius + j] = L.r[k].h_mean.row(y);
                    out[k * per_radius + j + 1] = L.r[k].h_square.row(y);
                }
            }
            passes(L, lines, out, per_radius, true, q);
        }
        return;
    }
    const std::uint64_t y0 = h2_begin + kItemRows * (p - in_items);
    const std::uint64_t y1 = std::min(h2_end, y0 + kItemRows);
    if (y1 <= y0) return;
    const int per_radius = static_cast<int>(2 * (y1 - y0));
    for (int q = 0; q < planes; ++q) {
        const Layout& L = layouts[q];
        for (int k = 0; k < L.radii; ++k) {
            const RadiusRows& R = L.r[k];
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint64_t j = k * per_radius + 2 * (y - y0);
                lines[j] = R.a.row(y);
                lines[j + 1] = R.b.row(y);
                out[j] = R.h_a.row(y);
                out[j + 1] = R.h_b.row(y);
            }
        }
        passes(L, lines, out, per_radius, false, q);
    }
}

// Item p of a step's row stage over whole rows.
template <class F>
TERVIX_LANE_INLINE void row_item(const RowWork& work, std::uint64_t p) {
    const StripPlaneRows& rows = *work.rows;
    item_rows<F>(
        work.layouts, rows.planes, work.in_begin, work.in_end, work.h2_begin, work.h2_end, p, 0,
        work.layouts[0].w,
        [&](std::uint64_t y, float* const* r)
            TERVIX_LANE_LAMBDA { rows.input(rows.context, y, r); },
        [](const Layout& L, const float* const* lines, float* const* out, int per_radius,
           bool first, int)
            TERVIX_LANE_LAMBDA { item_passes<F>(L, lines, out, per_radius, first); });
}

// Item p of a strip, for each plane q going on from from[q] and handing on to to[q] (from null:
// the first strip; to null: the last).
template <class F>
TERVIX_LANE_INLINE void strip_item(const StripRowWork& work, std::uint64_t p,
                                   const PassHandoff* from, PassHandoff* to) {
    const StripPlaneRows& rows = *work.rows;
    const StripSpan& sp = work.span;
    item_rows<F>(
        work.layouts, rows.planes, work.in_begin, work.in_end, work.h2_begin, work.h2_end, p,
        sp.in0, sp.in1,
        [&](std::uint64_t y, float* const* r)
            TERVIX_LANE_LAMBDA { rows.input_columns(rows.context, y, sp.in0, sp.in1, r); },
        [&](const Layout& L, const float* const* lines, float* const* out, int per_radius,
            bool first, int q) TERVIX_LANE_LAMBDA {
            // The first passes cover the columns the strip's coefficients need and hand on at
            // the next strip's first column; the second ones its own columns.
            strip_item_passes<F>(L, lines, out, per_radius, first, first ? sp.first : sp.x0,
                                 first ? sp.last : sp.x1, from ? from + q : nullptr,
                                 first ? sp.next_first : sp.x1, to ? to + q : nullptr);
        });
}

// The stages compiled for each lane set (strip_smooth_<rows|columns>_<set>.cpp); the AVX2 ones
// only where the processor has it.
void column_stage_avx2(const ColumnWork& work, std::uint64_t c0, std::uint64_t c1);
void column_stage_portable(const ColumnWork& work, std::uint64_t c0, std::uint64_t c1);
void row_item_avx2(const RowWork& work, std::uint64_t p);
void row_item_portable(const RowWork& work, std::uint64_t p);
void strip_item_avx2(const StripRowWork& work, std::uint64_t p, const PassHandoff* from,
                     PassHandoff* to);
void strip_item_portable(const StripRowWork& work, std::uint64_t p, const PassHandoff* from,
                         PassHandoff* to);
// The column stage in sixteen lanes, only where the processor has AVX-512 (that set's row items
// are the AVX2 ones: a sixteen-lane item would hold eight rows, whose lines and results outgrow
// the cache, and was slower).
void column_stage_avx512(const ColumnWork& work, std::uint64_t c0, std::uint64_t c1);

}  // namespace tervix::engine::strip_stages
