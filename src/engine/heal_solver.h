// The heal solver's inner loops: the cells of its working vectors, the Gauss-Seidel sweeps, the
// V-cycle and the preconditioned conjugate gradients, as templates over the registers a cell is
// worked on in. engine/heal.cpp builds the problems and the buffers; the conjugate gradients are
// compiled once per lane set, each in a file of its own (heal_solver_avx2.cpp,
// heal_solver_portable.cpp) with every step inlined (TERVIX_FLATTEN, engine/flatten.h: the
// address-sanitizer build keeps the calls).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/heal.h"
#include "engine/vmath.h"

namespace tervix::engine::heal_solver {

inline constexpr int kCgIterations = 200;
inline constexpr double kCgTolerance = 1e-9;
inline constexpr double kReciprocals[5] = {0.0, 1.0, 0.5, 1.0 / 3.0, 0.25};

inline std::uint64_t padded_cells(const HealProblem& p) {
    return (p.width + 2) * (p.height + 2);
}

// Neighbour index offsets in the order right, left, below, above.
inline std::array<std::ptrdiff_t, 4> neighbour_steps(std::uint64_t width) {
    const auto row = static_cast<std::ptrdiff_t>(width + 2);
    return {1, -1, row, -row};
}

// The solver's vectors hold three doubles per cell of the padded grid: R, G and B. A cell is worked
// on in a register of four lanes whose fourth is loaded as 0 and never stored (every operation is
// lane by lane, so it stays 0 and the three channels have the bits they would have alone): the
// passes stream through the vectors, and a fourth double in memory would be a quarter of their
// traffic for nothing.
using Cell = std::array<double, 3>;
using CellVector = std::vector<Cell>;

constexpr Cell kZeroCell = {0.0, 0.0, 0.0};

// Where the working vectors are carved from (engine/heal.cpp).
class CellArena;

// The registers a cell is worked on in: one AVX vector with the AVX2 lane set, two SSE halves with
// the portable one (without AVX a 32-byte vector would go through memory).
using CellLanes = vmath::D4;

struct CellHalves {
    vmath::D2 lo, hi;

    double operator[](int i) const { return i < 2 ? lo[i] : hi[i - 2]; }
    CellHalves& operator+=(CellHalves o) {
        lo += o.lo;
        hi += o.hi;
        return *this;
    }
    friend CellHalves operator+(CellHalves a, CellHalves b) { return {a.lo + b.lo, a.hi + b.hi}; }
    friend CellHalves operator-(CellHalves a, CellHalves b) { return {a.lo - b.lo, a.hi - b.hi}; }
    friend CellHalves operator*(CellHalves a, CellHalves b) { return {a.lo * b.lo, a.hi * b.hi}; }
};

// A cell into registers: R and G in one 16-byte load, B in an 8-byte one with 0 beside it. A store
// writes the same two pieces, so this load of a cell just stored takes both from the stores.
template <class V>
TERVIX_LANE_INLINE V load_stored_cell(const Cell* v, std::uint64_t c) {
    const double* at = v[c].data();
    vmath::D2 lo;
    __builtin_memcpy(&lo, at, sizeof(lo));
    const vmath::D2 hi = {at[2], 0.0};
    if constexpr (std::is_same_v<V, CellHalves>)
        return {lo, hi};
    else
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
}

// The same for a cell not stored just before. The AVX2 set reads 32 bytes from the cell on, the
// next cell's R with them (the vectors of an arena lie one after another and the arena keeps a
// spare cell after its last), and clears that lane: one instruction, where the two pieces take
// three. A store still in flight to either cell would hold the wide read back until it is written
// out.
template <class V>
TERVIX_LANE_INLINE V load_cell(const Cell* v, std::uint64_t c) {
    if constexpr (std::is_same_v<V, CellHalves>) {
        return load_stored_cell<V>(v, c);
    } else {
        V out;
        __builtin_memcpy(&out, v[c].data(), sizeof(out));
        constexpr std::uint64_t kAll = ~std::uint64_t{0};
        return reinterpret_cast<V>(reinterpret_cast<vmath::U4>(out) &
                                   vmath::U4{kAll, kAll, kAll, 0});
    }
}

// A cell's value in registers.
template <class V>
TERVIX_LANE_INLINE V cell_value(const Cell& v) {
    if constexpr (std::is_same_v<V, CellHalves>)
        return {vmath::D2{v[0], v[1]}, vmath::D2{v[2], 0.0}};
    else
        return V{v[0], v[1], v[2], 0.0};
}

template <class V>
TERVIX_LANE_INLINE void store_cell(Cell* v, std::uint64_t c, V value) {
    double* at = v[c].data();
    if constexpr (std::is_same_v<V, CellHalves>) {
        __builtin_memcpy(at, &value.lo, sizeof(value.lo));
        at[2] = value.hi[0];
    } else {
        const vmath::D2 lo = __builtin_shufflevector(value, value, 0, 1);
        __builtin_memcpy(at, &lo, sizeof(lo));
        at[2] = value[2];
    }
}

template <class V>
TERVIX_LANE_INLINE V splat(double v) {
    if constexpr (std::is_same_v<V, CellHalves>)
        return {vmath::D2{v, v}, vmath::D2{v, v}};
    else
        return V{v, v, v, v};
}

template <class V>
TERVIX_LANE_INLINE V abs_cell(V v) {
    constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
    if constexpr (std::is_same_v<V, CellHalves>) {
        const vmath::U2 mask = {kMagnitude, kMagnitude};
        return {reinterpret_cast<vmath::D2>(reinterpret_cast<vmath::U2>(v.lo) & mask),
                reinterpret_cast<vmath::D2>(reinterpret_cast<vmath::U2>(v.hi) & mask)};
    } else {
        return reinterpret_cast<V>(reinterpret_cast<vmath::U4>(v) &
                                   vmath::U4{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
    }
}

// The larger of the two per lane.
template <class V>
TERVIX_LANE_INLINE V max_cell(V a, V b) {
    if constexpr (std::is_same_v<V, CellHalves>)
        return {a.lo < b.lo ? b.lo : a.lo, a.hi < b.hi ? b.hi : a.hi};
    else
        return a < b ? b : a;
}

// The hole cells of a level in row-major order (the sweeps' order), with where each padded row's
// cells begin, so that a pass can work through the grid a row at a time.
// interior marks, per padded cell, the hole cells whose four neighbours are all hole cells (so
// with four inside neighbours too): the sums there need no test of each neighbour. Interior cells
// side by side make a run, which a sweep walks without looking each cell up: for a position i of
// cells holding an interior cell, run_end[i] is one past the last position of its run and
// run_begin[i] the first (i itself elsewhere).
struct HoleCells {
    std::vector<std::uint64_t> cells;
    std::vector<std::size_t> row_begin;  // row y holds cells[row_begin[y] .. row_begin[y + 1])
    std::vector<std::uint8_t> interior;
    std::vector<std::uint32_t> run_begin, run_end;
    std::uint64_t height = 0;  // inner rows: 1 .. height

    std::span<const std::uint64_t> row(std::uint64_t y) const {
        return std::span<const std::uint64_t>(cells).subspan(row_begin[y],
                                                             row_begin[y + 1] - row_begin[y]);
    }
};

HoleCells hole_cells(const HealLevel& level);

// The sum over the hole neighbours of cell c of x, per channel, in the order right, left, below,
// above; for an interior cell (kInterior) without a test of each.
template <class V, bool kInterior>
TERVIX_LANE_INLINE V known_neighbour_sum(const HealLevel& level, const Cell* x, std::uint64_t c,
                                         const std::array<std::ptrdiff_t, 4>& steps,
                                         std::bool_constant<kInterior>) {
    V sum = splat<V>(0.0);
    for (const std::ptrdiff_t step : steps) {
        const auto m = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) + step);
        if (kInterior || level.hole[m]) sum += load_cell<V>(x, m);
    }
    return sum;
}

template <class V>
TERVIX_LANE_INLINE V hole_neighbour_sum(const HealLevel& level, const HoleCells& cells,
                                        const Cell* x, std::uint64_t c,
                                        const std::array<std::ptrdiff_t, 4>& steps) {
    if (cells.interior[c]) return known_neighbour_sum<V>(level, x, c, steps, std::true_type{});
    return known_neighbour_sum<V>(level, x, c, steps, std::false_type{});
}

// Every hole cell c of row y in row order as fn(c, interior): interior is std::true_type for the
// cells of an interior run, walked without looking each one up, and std::false_type for the rest.
template <class Fn>
TERVIX_LANE_INLINE void for_row_cells(const HoleCells& hc, std::uint64_t y, Fn&& fn) {
    const std::size_t end = hc.row_begin[y + 1];
    for (std::size_t i = hc.row_begin[y]; i < end;) {
        const std::uint64_t c = hc.cells[i];
        if (hc.interior[c]) {
            const std::uint64_t run_end = c + (hc.run_end[i] - i);
            for (std::uint64_t k = c; k < run_end; ++k) fn(k, std::true_type{});
            i = hc.run_end[i];
        } else {
            fn(c, std::false_type{});
            ++i;
        }
    }
}

// The diagonal of a hole cell as a double: 4 in an interior run.
template <bool kInterior>
TERVIX_LANE_INLINE double cell_diag(const HealLevel& level, std::uint64_t c,
                                    std::bool_constant<kInterior>) {
    return kInterior ? 4.0 : static_cast<double>(level.diag[c]);
}

// The Gauss-Seidel update of one hole cell after another along a row, left to right going forward,
// right to left going back. kFromZero (forward only): the first sweep from x = 0 at every hole
// cell, whatever x holds: the cells not yet visited (right and below) count as 0 and are not read.
// Paired: the row is swept side by side with the next one in the sweep's direction (see
// sweep_two_rows), leading it or trailing it, so some of its neighbours on that row have just been
// written.
enum class Paired : std::uint8_t { kAlone, kLeading, kTrailing };

template <class V, bool kForward, bool kFromZero = false, Paired kPaired = Paired::kAlone>
struct RowSweep {
    static_assert(kForward || !kFromZero);
    // The neighbour swept just before (left going forward, right going back) is added last, so
    // the sums of the other three do not wait for it; it comes from a register when it is the
    // cell just written.
    static constexpr std::ptrdiff_t kBefore = kForward ? -1 : 1;

    const std::uint8_t* hole;
    const std::uint8_t* interior;
    const float* diag;
    Cell* xs;
    const Cell* b;
    std::uint64_t row;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    V held = splat<V>(0.0);

    RowSweep(const HealLevel& level, const HoleCells& hc, Cell* x, const Cell* rhs)
        : hole(level.hole.data()),
          interior(hc.interior.data()),
          diag(level.diag.data()),
          xs(x),
          b(rhs),
          row(level.width + 2) {}

    // x below and above cell c. A trailing sweep's neighbour on the leading row has just been
    // written; so has the cell after a leading sweep's neighbour on the trailing row going back.
    static constexpr bool kStoredBelow =
        kPaired == Paired::kLeading ? !kForward : kPaired == Paired::kTrailing && kForward;
    static constexpr bool kStoredAbove = kPaired == Paired::kTrailing && !kForward;
    TERVIX_LANE_INLINE V below(std::uint64_t c) const {
        if constexpr (kStoredBelow) return load_stored_cell<V>(xs, c + row);
        return load_cell<V>(xs, c + row);
    }
    TERVIX_LANE_INLINE V above(std::uint64_t c) const {
        if constexpr (kStoredAbove) return load_stored_cell<V>(xs, c - row);
        return load_cell<V>(xs, c - row);
    }

    // Cell c when the one before it is the cell just written and all four neighbours are hole
    // cells: the sums without the tests.
    TERVIX_LANE_INLINE void interior_step(std::uint64_t c) {
        V sum = load_cell<V>(b, c);
        if (!kFromZero) {
            sum += load_cell<V>(
                xs, static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) - kBefore));
            sum += below(c);
        }
        sum += above(c);
        sum += held;
        held = sum * splat<V>(0.25);
        store_cell(xs, c, held);
    }

    // The same for a trailing sweep's cell whose neighbour on the leading row is the cell the
    // leading sweep has just written, lead its value.
    TERVIX_LANE_INLINE void interior_step(std::uint64_t c, V lead) {
        static_assert(kPaired == Paired::kTrailing);
        V sum = load_cell<V>(b, c);
        sum +=
            load_cell<V>(xs, static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) - kBefore));
        if constexpr (kForward) {
            sum += lead;
            sum += above(c);
        } else {
            sum += below(c);
            sum += lead;
        }
        sum += held;
        held = sum * splat<V>(0.25);
        store_cell(xs, c, held);
    }

    TERVIX_LANE_INLINE void step(std::uint64_t c) {
        const auto before = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) + kBefore);
        if (interior[c] && last == before) {
            interior_step(c);
            last = c;
            return;
        }
        // diag counts neighbours (0 to 4): its reciprocal from a table, not a division.
        const auto d = static_cast<unsigned>(diag[c]);
        if (d == 0) return;
        V sum = load_cell<V>(b, c);
        const auto after = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) - kBefore);
        if (!kFromZero && hole[after]) sum += load_cell<V>(xs, after);
        if (!kFromZero && hole[c + row]) sum += below(c);
        if (hole[c - row]) sum += above(c);
        if (before == last)
            sum += held;
        else if (hole[before])
            sum += load_cell<V>(xs, before);
        held = sum * splat<V>(kReciprocals[d]);
        store_cell(xs, c, held);
        last = c;
    }

    // A run of n interior cells from c on in the sweep's direction: the first as any cell, each
    // further one right after the one before it.
    TERVIX_LANE_INLINE void run(std::uint64_t c, std::size_t n) {
        step(c);
        for (std::size_t k = 1; k < n; ++k) {
            c = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) - kBefore);
            interior_step(c);
        }
        last = c;
    }
};

// One Gauss-Seidel pass over the hole cells of one row (see RowSweep), runs of interior cells
// in one stretch.
template <class V, bool kForward, bool kFromZero = false>
void sweep_row(const HealLevel& level, const HoleCells& hc, std::uint64_t y, Cell* xs,
               const Cell* b) {
    RowSweep<V, kForward, kFromZero> s(level, hc, xs, b);
    const std::size_t first = hc.row_begin[y], end = hc.row_begin[y + 1];
    const std::uint64_t* cells = hc.cells.data();
    const std::uint8_t* interior = hc.interior.data();
    if constexpr (kForward) {
        for (std::size_t i = first; i < end;) {
            const std::uint64_t c = cells[i];
            if (interior[c]) {
                const std::size_t e = hc.run_end[i];
                s.run(c, e - i);
                i = e;
            } else {
                s.step(c);
                ++i;
            }
        }
    } else {
        for (std::size_t i = end; i > first;) {
            const std::uint64_t c = cells[i - 1];
            if (interior[c]) {
                const std::size_t bgn = hc.run_begin[i - 1];
                s.run(c, i - bgn);
                i = bgn;
            } else {
                s.step(c);
                --i;
            }
        }
    }
}

// Two sweeps in one walk: the leading one over row `lead` and the trailing one over the row swept
// just before it (lead - 1 going forward, lead + 1 going back), the same bits as the lead's whole
// row followed by the trail's. Each update waits on the one before it in its row, so two rows
// side by side keep the core busy where one would leave it waiting. The trail's cell in a column
// reads the lead's new value next to it and the lead's cell reads the trail's old one, so the
// trail takes a cell once the lead has passed its column and never before; where both rows are in
// interior runs at the same column they go on cell by cell together.
template <class V, bool kForward, bool kLeadFromZero>
void sweep_two_rows(const HealLevel& level, const HoleCells& hc, std::uint64_t lead, Cell* xs,
                    const Cell* b) {
    RowSweep<V, kForward, kLeadFromZero, Paired::kLeading> first(level, hc, xs, b);
    RowSweep<V, kForward, false, Paired::kTrailing> second(level, hc, xs, b);
    const std::uint64_t trail = kForward ? lead - 1 : lead + 1;
    const std::uint64_t* cells = hc.cells.data();
    const std::uint8_t* interior = hc.interior.data();
    const std::uint64_t pw = level.width + 2;
    constexpr std::ptrdiff_t kStep = kForward ? 1 : -1;
    // Positions in cells, walked in the sweep's direction from *begin up to (not including) end.
    const auto bounds = [&](std::uint64_t y) {
        const auto lo = static_cast<std::ptrdiff_t>(hc.row_begin[y]);
        const auto hi = static_cast<std::ptrdiff_t>(hc.row_begin[y + 1]);
        return kForward ? std::pair{lo, hi} : std::pair{hi - 1, lo - 1};
    };
    auto [i, i_end] = bounds(lead);
    auto [j, j_end] = bounds(trail);
    // The cells of the interior run at position p from p on in the sweep's direction.
    const auto run_left = [&](std::ptrdiff_t p) TERVIX_LANE_LAMBDA {
        const auto u = static_cast<std::size_t>(p);
        return kForward ? hc.run_end[u] - u : u + 1 - hc.run_begin[u];
    };
    // A trailing cell's index moved onto the lead's row, to compare columns.
    const auto on_lead_row = [&](std::uint64_t c) TERVIX_LANE_LAMBDA {
        return kForward ? c + pw : c - pw;
    };
    while (i != i_end) {
        const std::uint64_t c = cells[i];
        // The trailing cells in columns the lead has passed.
        while (j != j_end && (kForward ? on_lead_row(cells[j]) < c : on_lead_row(cells[j]) > c)) {
            second.step(cells[j]);
            j += kStep;
        }
        if (j != j_end && on_lead_row(cells[j]) == c && interior[c] && interior[cells[j]]) {
            const std::size_t n = std::min(run_left(i), run_left(j));
            std::uint64_t c1 = c, c2 = cells[j];
            first.step(c1);
            second.step(c2);
            for (std::size_t k = 1; k < n; ++k) {
                c1 = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c1) + kStep);
                c2 = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c2) + kStep);
                first.interior_step(c1);
                second.interior_step(c2, first.held);
            }
            first.last = c1;
            second.last = c2;
            i += static_cast<std::ptrdiff_t>(n) * kStep;
            j += static_cast<std::ptrdiff_t>(n) * kStep;
            continue;
        }
        first.step(c);
        i += kStep;
    }
    for (; j != j_end; j += kStep) second.step(cells[j]);
}

// Whole sweeps of a level, rows top to bottom going forward and bottom to top going back.
template <class V, bool kForward, bool kFromZero = false>
void sweep(const HealLevel& level, const HoleCells& cells, std::span<Cell> x,
           std::span<const Cell> b, int sweeps) {
    for (int s = 0; s < sweeps; ++s)
        for (std::uint64_t i = 1; i <= cells.height; ++i) {
            const std::uint64_t y = kForward ? i : cells.height + 1 - i;
            if (kFromZero && s == 0)
                sweep_row<V, true, true>(level, cells, y, x.data(), b.data());
            else
                sweep_row<V, kForward>(level, cells, y, x.data(), b.data());
        }
}

// r = b - A x at the hole cells (r keeps its other entries).
template <class V>
void residual_into(const HealLevel& level, const HoleCells& cells, std::span<const Cell> x,
                   std::span<const Cell> b, std::span<Cell> r) {
    const auto steps = neighbour_steps(level.width);
    for (const std::uint64_t c : cells.cells) {
        const V sum = hole_neighbour_sum<V>(level, cells, x.data(), c, steps);
        const V diag = splat<V>(level.diag[c]);
        store_cell(r.data(), c,
                   load_cell<V>(b.data(), c) - (load_cell<V>(x.data(), c) * diag - sum));
    }
}

// The cells set to 0.
inline void zero_cells(std::span<const std::uint64_t> cells, std::span<Cell> v) {
    for (const std::uint64_t c : cells) v[c] = kZeroCell;
}

// The buffers of the V-cycles of one solve, per level: hole cells, correction and right-hand
// side, made once and reused by every cycle. The finest level's correction and right-hand side
// are always the caller's, so it has none here.
// Only hole cells are ever read; the corrections start at 0 there, since a cell without inside
// neighbours is never swept.
struct CycleWork {
    std::vector<HoleCells> cells;
    std::vector<std::span<Cell>> x, b;

    // The cells the buffers of the levels take from an arena.
    static std::size_t cells_needed(std::span<const HealLevel> levels) {
        std::size_t n = 0;
        for (std::size_t k = 1; k < levels.size(); ++k) n += 2 * levels[k].hole.size();
        return n;
    }

    // The hole cells of every level and, below the finest, their buffers from the arena (the
    // corrections set to 0 at the hole cells).
    CycleWork(std::span<const HealLevel> levels, CellArena& arena);
};

// The coarse cell a fine cell of row y restricts to and takes its correction from.
inline std::uint64_t coarse_cell(std::uint64_t c, std::uint64_t y, std::uint64_t fine_pw,
                                 std::uint64_t coarse_pw) {
    const std::uint64_t x = c - y * fine_pw;
    return ((y + 1) >> 1) * coarse_pw + ((x + 1) >> 1);
}

// Pre-smoothing of a level and its restricted residual, in one pass down the rows: two forward
// sweeps from x = 0, then rc (zero at its hole cells) += b - A x of every fine hole cell at its
// coarse cell. The second sweep trails the first by one row and the residual the second by one,
// so a row is worked on while it is in cache; each step reads exactly the values it would read
// after the step before it had run over the whole grid, so the results are the same bits.
// before_row(y) runs just before the first sweep reaches row y: it may finish b's row y and read
// x's rows y and below, which the pass has not written yet.
template <class V, class BeforeRow>
void presmooth_restrict(const HealLevel& fine, const HoleCells& fc, const HealLevel& coarse,
                        std::span<Cell> x, std::span<const Cell> b, std::span<Cell> rc,
                        BeforeRow&& before_row) {
    const std::uint64_t h = fc.height;
    const std::uint64_t pw = fine.width + 2, cpw = coarse.width + 2;
    const auto steps = neighbour_steps(fine.width);
    for (std::uint64_t t = 1; t <= h + 2; ++t) {
        if (t <= h) before_row(t);
        if (t == 1)
            sweep_row<V, true, true>(fine, fc, t, x.data(), b.data());
        else if (t <= h)
            sweep_two_rows<V, true, true>(fine, fc, t, x.data(), b.data());
        else if (t == h + 1)
            sweep_row<V, true>(fine, fc, t - 1, x.data(), b.data());
        if (t >= 3) {
            const std::uint64_t y = t - 2;
            // Neighbouring cells of a row share their coarse cell: its sum is held in a register
            // while they are added, in the same order, rather than passed through memory.
            std::uint64_t held_cc = std::numeric_limits<std::uint64_t>::max();
            V held = splat<V>(0.0);
            for_row_cells(fc, y, [&](std::uint64_t c, auto interior) TERVIX_LANE_LAMBDA {
                const V sum = known_neighbour_sum<V>(fine, x.data(), c, steps, interior);
                const V diag = splat<V>(cell_diag(fine, c, interior));
                const V r = load_cell<V>(b.data(), c) - (load_cell<V>(x.data(), c) * diag - sum);
                const std::uint64_t cc = coarse_cell(c, y, pw, cpw);
                if (cc != held_cc) {
                    if (held_cc != std::numeric_limits<std::uint64_t>::max())
                        store_cell(rc.data(), held_cc, held);
                    held = load_stored_cell<V>(rc.data(), cc);
                    held_cc = cc;
                }
                held = held + r;
            });
            if (held_cc != std::numeric_limits<std::uint64_t>::max())
                store_cell(rc.data(), held_cc, held);
        }
    }
}

// The coarse correction ec added to every fine hole cell and two backward sweeps, in one pass up
// the rows: the first sweep trails the correction by one row and the second the first by one
// (the same bits as the three steps one after another). after_row(y) runs once x's row y is
// final, rows bottom to top, while the row is in cache.
template <class V, class AfterRow>
void prolong_postsmooth(const HealLevel& fine, const HoleCells& fc, const HealLevel& coarse,
                        std::span<const Cell> ec, std::span<Cell> x, std::span<const Cell> b,
                        AfterRow&& after_row) {
    const auto h = static_cast<std::int64_t>(fc.height);
    const std::uint64_t pw = fine.width + 2, cpw = coarse.width + 2;
    const auto in_rows = [&](std::int64_t y) { return y >= 1 && y <= h; };
    for (std::int64_t t = h; t >= -1; --t) {
        if (in_rows(t)) {
            const auto y = static_cast<std::uint64_t>(t);
            for_row_cells(fc, y, [&](std::uint64_t c, auto) TERVIX_LANE_LAMBDA {
                const std::uint64_t cc = coarse_cell(c, y, pw, cpw);
                store_cell(x.data(), c, load_cell<V>(x.data(), c) + load_cell<V>(ec.data(), cc));
            });
        }
        if (in_rows(t + 1) && in_rows(t + 2))
            sweep_two_rows<V, false, false>(fine, fc, static_cast<std::uint64_t>(t + 1), x.data(),
                                            b.data());
        else if (in_rows(t + 1))
            sweep_row<V, false>(fine, fc, static_cast<std::uint64_t>(t + 1), x.data(), b.data());
        else if (in_rows(t + 2))
            sweep_row<V, false>(fine, fc, static_cast<std::uint64_t>(t + 2), x.data(), b.data());
        if (in_rows(t + 2)) after_row(static_cast<std::uint64_t>(t + 2));
    }
}

// One V-cycle from level k: pre-smoothing and restriction down the levels, the coarsest smoothed
// hard, then prolongation and post-smoothing back up. x and b are level k's; each level's first
// sweep starts from 0, so x's values on entry are not read. vcycle_start does level k's
// pre-smoothing and restriction (with before_row as in presmooth_restrict), vcycle_finish the
// rest (with after_row(y) once level k's row y is final, rows bottom to top).
template <class V, class BeforeRow>
void vcycle_start(std::span<const HealLevel> levels, CycleWork& w, std::size_t k, std::span<Cell> x,
                  std::span<const Cell> b, BeforeRow&& before_row) {
    if (k + 1 == levels.size()) {
        for (std::uint64_t y = 1; y <= w.cells[k].height; ++y) before_row(y);
        return;
    }
    const std::span<Cell> rc = w.b[k + 1];
    zero_cells(w.cells[k + 1].cells, rc);
    presmooth_restrict<V>(levels[k], w.cells[k], levels[k + 1], x, b, rc, before_row);
}

template <class V, class AfterRow>
void vcycle_finish(std::span<const HealLevel> levels, CycleWork& w, std::size_t k,
                   std::span<Cell> x, std::span<const Cell> b, AfterRow&& after_row) {
    const std::size_t last = levels.size() - 1;
    std::span<Cell> xk = x;
    std::span<const Cell> bk = b;
    if (k < last) {
        xk = w.x[k + 1];
        bk = w.b[k + 1];
    }
    for (std::size_t j = k + 1; j < last; ++j) {
        const std::span<Cell> rc = w.b[j + 1];
        zero_cells(w.cells[j + 1].cells, rc);
        presmooth_restrict<V>(levels[j], w.cells[j], levels[j + 1], xk, bk, rc,
                              [](std::uint64_t) TERVIX_LANE_LAMBDA {});
        xk = w.x[j + 1];
        bk = w.b[j + 1];
    }
    for (int i = 0; i < 20; ++i) {
        if (i == 0)
            sweep<V, true, true>(levels[last], w.cells[last], xk, bk, 1);
        else
            sweep<V, true>(levels[last], w.cells[last], xk, bk, 1);
        sweep<V, false>(levels[last], w.cells[last], xk, bk, 1);
    }
    if (k == last)
        for (std::uint64_t y = w.cells[k].height; y >= 1; --y) after_row(y);
    for (std::size_t j = last; j-- > k + 1;)
        prolong_postsmooth<V>(levels[j], w.cells[j], levels[j + 1], w.x[j + 1], w.x[j], w.b[j],
                              [](std::uint64_t) TERVIX_LANE_LAMBDA {});
    if (k < last) prolong_postsmooth<V>(levels[k], w.cells[k], levels[k + 1], w.x[k + 1], x, b,
                                        after_row);
}

template <class V>
void vcycle(std::span<const HealLevel> levels, CycleWork& w, std::size_t k, std::span<Cell> x,
            std::span<const Cell> b) {
    vcycle_start<V>(levels, w, k, x, b, [](std::uint64_t) TERVIX_LANE_LAMBDA {});
    vcycle_finish<V>(levels, w, k, x, b, [](std::uint64_t) TERVIX_LANE_LAMBDA {});
}

// The conjugate-gradient vectors, sized for the finest level and shared by the solves of every
// level (each uses the first cells of its padded grid and sets its hole cells before reading
// them).
struct SolveVectors {
    std::span<Cell> x, r, z, dir;

    static constexpr std::size_t kVectors = 4;

    SolveVectors(std::size_t n, CellArena& arena);
};

// Conjugate gradients on levels[top_level] (the level of p) from the guess x, preconditioned by one
// V-cycle per step with the cycle buffers of all levels.
template <class V>
void pyramid_solve(const HealProblem& p, std::span<const HealLevel> levels, std::size_t top_level,
                   CycleWork& work, SolveVectors& vectors, std::vector<float>& x) {
    const std::uint64_t n = padded_cells(p);
    const auto steps = neighbour_steps(p.width);
    const HealLevel& top = levels[top_level];
    const HoleCells& rows = work.cells[top_level];
    const std::vector<std::uint64_t>& cells = rows.cells;
    const std::span<Cell> xd(vectors.x.data(), n), r(vectors.r.data(), n), z(vectors.z.data(), n),
        dir(vectors.dir.data(), n);
    // Only hole cells are read and written back: x holds dst everywhere else.
    for (const std::uint64_t c : cells) {
        xd[c] = Cell{x[3 * c], x[3 * c + 1], x[3 * c + 2]};
        // A hole cell without inside neighbours is never swept: its preconditioned residual stays
        // 0.
        z[c] = kZeroCell;
    }
    // The right-hand side b is used once, for the first residual r = b - A x: each cell's is formed
    // where it is spent, never stored.
    for (const std::uint64_t c : cells) {
        Cell bc = kZeroCell;
        for (const std::ptrdiff_t step : steps) {
            const auto m = static_cast<std::uint64_t>(static_cast<std::ptrdiff_t>(c) + step);
            if (!p.inside[m]) continue;
            const bool guided = p.has_src[c] && p.has_src[m];
            for (int k = 0; k < 3; ++k) {
                const double g = guided ? static_cast<double>(p.src[3 * c + k]) -
                                              static_cast<double>(p.src[3 * m + k])
                                        : 0.0;
                const double d = p.hole[m] ? 0.0 : static_cast<double>(p.dst[3 * m + k]);
                bc[k] += g + d;
            }
        }
        const V sum = hole_neighbour_sum<V>(top, rows, xd.data(), c, steps);
        const V diag = splat<V>(top.diag[c]);
        store_cell(r.data(), c, cell_value<V>(bc) - (load_cell<V>(xd.data(), c) * diag - sum));
    }
    // A d lives where z does: z is spent once the direction is formed, and the next V-cycle writes
    // z only after A d has been used.
    const std::span<Cell> q = z;
    // Dot products are summed per channel, cell after cell, and the channels added at the end: one
    // vector addition per cell rather than three additions in a row. r . z is summed as each row
    // of z comes out of the V-cycle, bottom to top.
    const auto channel_total = [](V v) TERVIX_LANE_LAMBDA { return (v[0] + v[1]) + v[2]; };
    V rz_sum = splat<V>(0.0);
    const auto add_rz_row = [&](std::uint64_t y) TERVIX_LANE_LAMBDA {
        for_row_cells(rows, y, [&](std::uint64_t c, auto) TERVIX_LANE_LAMBDA {
            rz_sum += load_cell<V>(r.data(), c) * load_cell<V>(z.data(), c);
        });
    };
    vcycle_start<V>(levels, work, top_level, z, r, [](std::uint64_t) TERVIX_LANE_LAMBDA {});
    vcycle_finish<V>(levels, work, top_level, z, r, add_rz_row);
    double rz = channel_total(rz_sum);
    // The largest residual scaled by the diagonal, the stopping test.
    const auto scaled_residual = [&] {
        double largest = 0.0;
        for (const std::uint64_t c : cells) {
            const double inv = kReciprocals[static_cast<std::size_t>(top.diag[c])];
            for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(r[c][k]) * inv);
        }
        return largest;
    };
    double largest = scaled_residual();
    double beta = 0.0;
    // x += alpha dir is put off until dir is next read, by the following direction pass or after
    // the last step: the same operation on the same values.
    double alpha = 0.0;
    bool x_behind = false;
    const auto advance_x = [&](std::uint64_t c) TERVIX_LANE_LAMBDA {
        store_cell(xd.data(), c,
                   load_cell<V>(xd.data(), c) + splat<V>(alpha) * load_cell<V>(dir.data(), c));
    };
    for (int it = 0; it < kCgIterations && !(largest < kCgTolerance); ++it) {
        // The direction dir = z + beta dir (z itself at the first step) and q = A dir (the negated
        // residual of dir against a zero right-hand side) with dir . q, in one pass down the rows:
        // q trails the direction by a row, so it reads finished directions and overwrites only
        // the z that has been used.
        const bool first = it == 0;
        V pq_sum = splat<V>(0.0);
        for (std::uint64_t t = 1; t <= rows.height + 1; ++t) {
            if (t <= rows.height)
                for_row_cells(rows, t, [&](std::uint64_t c, auto) TERVIX_LANE_LAMBDA {
                    if (x_behind) advance_x(c);
                    const V zc = load_cell<V>(z.data(), c);
                    store_cell(dir.data(), c,
                               first ? zc : zc + splat<V>(beta) * load_cell<V>(dir.data(), c));
                });
            if (t < 2) continue;
            for_row_cells(rows, t - 1, [&](std::uint64_t c, auto interior) TERVIX_LANE_LAMBDA {
                const V sum = known_neighbour_sum<V>(top, dir.data(), c, steps, interior);
                const V d = load_cell<V>(dir.data(), c);
                const V qc = d * splat<V>(cell_diag(top, c, interior)) - sum;
                store_cell(q.data(), c, qc);
                pq_sum += d * qc;
            });
        }
        x_behind = false;
        const double pq = channel_total(pq_sum);
        if (!(pq > 0.0)) break;
        alpha = rz / pq;
        x_behind = true;
        // r -= alpha q with the stopping test, a row at a time just ahead of the next V-cycle's
        // first sweep over the row (which reads r there and overwrites q, spent by then): the
        // cycle's top level is pre-smoothed in the same pass. Converged, the cycle goes no further
        // and its work so far is dropped (z is not used again).
        V most = splat<V>(0.0);
        vcycle_start<V>(levels, work, top_level, z, r, [&](std::uint64_t y) TERVIX_LANE_LAMBDA {
            for_row_cells(rows, y, [&](std::uint64_t c, auto interior) TERVIX_LANE_LAMBDA {
                const double d = cell_diag(top, c, interior);
                const V inv = splat<V>(kReciprocals[static_cast<unsigned>(d)]);
                const V rc =
                    load_cell<V>(r.data(), c) - splat<V>(alpha) * load_cell<V>(q.data(), c);
                store_cell(r.data(), c, rc);
                most = max_cell(most, abs_cell(rc) * inv);
            });
        });
        largest = std::max({most[0], most[1], most[2]});
        // Converged: the next direction would not be used.
        if (largest < kCgTolerance) break;
        rz_sum = splat<V>(0.0);
        vcycle_finish<V>(levels, work, top_level, z, r, add_rz_row);
        const double rz_next = channel_total(rz_sum);
        beta = rz_next / rz;
        rz = rz_next;
    }
    for (const std::uint64_t c : cells) {
        if (x_behind) advance_x(c);
        for (int k = 0; k < 3; ++k) x[3 * c + k] = static_cast<float>(xd[c][k]);
    }
}

// The conjugate gradients compiled for each lane set: the same operations lane by lane, so the
// same bits.
void pyramid_solve_avx2(const HealProblem& p, std::span<const HealLevel> levels,
                        std::size_t top_level, CycleWork& work, SolveVectors& vectors,
                        std::vector<float>& x);
void pyramid_solve_portable(const HealProblem& p, std::span<const HealLevel> levels,
                            std::size_t top_level, CycleWork& work, SolveVectors& vectors,
                            std::vector<float>& x);

}  // namespace tervix::engine::heal_solver
