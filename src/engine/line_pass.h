// The two running-sum passes of the box filters, replicate-edge and normalised, shared by the
// full-frame filters and the banded column pass so that both produce the same floats. Internal to
// the engine.
//
// Whole lines: G lines of n values side by side, each with its own running sum.
//
// A replicate-edge pass may carry each running sum with a compensation term (running_step), so
// that a sum moved along thousands of positions keeps the precision of one summed afresh: on
// values far from 0 (logarithms of deep shadows, their squares) the plain float sum drifts by many
// of its last bits. The compensated form costs a few more additions a step; callers whose values
// lie near 0 keep the plain one.
//
// Column forms: the same passes down the columns [c0, c1) of a row-major block. Line position k
// is row k, read at in + (k - base) * stride (base > 0 when only a band of the column is in
// memory), and output position i is written at out + (i - base) * stride; each column keeps its
// running sum in sums[c]. Every column sees the additions of its line in the same order, so the
// floats are the same, and a row of sums is updated at a time (vectorised, no transposes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/vmath.h"

namespace tervix::engine::detail {

// One move of a replicate-edge window: `add` comes in and `sub` leaves. The float sum takes the
// step and `carry` gathers what its rounding lost (the error of sum + step, exact whenever the
// sum outweighs the step, which holds wherever the loss matters); the window's total is
// sum + carry, answered. F is float or a lane type: every lane sees the same operations.
template <class F>
TERVIX_LANE_INLINE F running_step(F& sum, F& carry, F add, F sub) {
    const F step = add - sub;
    const F moved = sum + step;
    carry += (sum - moved) + step;
    sum = moved;
    return sum + carry;
}

// The window's move in the plain form (add, then subtract; carry unused) or the compensated one.
template <bool Compensated, class F>
TERVIX_LANE_INLINE F window_step(F& sum, F& carry, F add, F sub) {
    if constexpr (Compensated) {
        return running_step(sum, carry, add, sub);
    } else {
        sum += add;
        sum -= sub;
        return sum;
    }
}

// Replicate-edge pass, radius r <= n - 1, weight 1 / (2r + 1).
// The sum before position 0: (r + 1) v0 + v0 + v1 + ... + v(r-1).
// Line start only (base 0).
inline float edge_clamp_start(const float* in, std::uint64_t n, std::uint64_t r) {
    const std::uint64_t last = n - 1;
    float sum = static_cast<float>(r + 1) * in[0];
    for (std::uint64_t k = 0; k < r; ++k) sum += in[std::min(k, last)];
    return sum;
}

// Normalised pass (radius not capped): the mean of the window's positions inside the line.
// The sum before position 0: v0 + ... + v(min(n, r) - 1).
// Line start only (base 0).
inline float counted_start(const float* in, std::uint64_t n, std::uint64_t r) {
    float sum = 0.0f;
    const std::uint64_t m = std::min(n, r);
    for (std::uint64_t k = 0; k < m; ++k) sum += in[k];
    return sum;
}

// ---- whole lines ----

// G lines given by their own pointers (rows of a ring need not be adjacent) with the
// replicate-edge pass, radius r <= n - 1. Each line keeps its own running sum and sees the
// operations of the pass in their order; interleaving G lines lets their additions overlap in the
// processor.
template <int G, bool Compensated = false>
inline void edge_clamp_line_set(const float* const* in, float* const* out, std::uint64_t n,
                                std::uint64_t r) {
    const float* src[G];
    float* dst[G];
    float sum[G];
    float carry[G];
    for (int k = 0; k < G; ++k) {
        src[k] = in[k];
        dst[k] = out[k];
        sum[k] = edge_clamp_start(src[k], n, r);
        carry[k] = 0.0f;
    }
    const std::uint64_t last = n - 1;
    const float w = 1.0f / static_cast<float>(2 * r + 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t add = std::min(last, i + r);
        const std::uint64_t sub = i > r ? i - r - 1 : 0;
        for (int k = 0; k < G; ++k)
            dst[k][i] = w * window_step<Compensated>(sum[k], carry[k], src[k][add], src[k][sub]);
    }
}

// G lines of n values (line k at in + k n, written at out + k n) with the replicate-edge pass.
template <int G, bool Compensated = false>
inline void edge_clamp_lines(const float* in, float* out, std::uint64_t n, std::uint64_t r) {
    const float* src[G];
    float* dst[G];
    for (int k = 0; k < G; ++k) {
        src[k] = in + k * n;
        dst[k] = out + k * n;
    }
    edge_clamp_line_set<G, Compensated>(src, dst, n, r);
}

// G lines with the normalised pass (radius not capped).
template <int G>
inline void counted_lines(const float* in, float* out, std::uint64_t n, std::uint64_t r) {
    float sum[G];
    for (int k = 0; k < G; ++k) sum[k] = counted_start(in + k * n, n, r);
    for (std::uint64_t i = 0; i < n; ++i) {
        const float count = static_cast<float>(std::min(r, i) + std::min(i + r, n - 1) + 1 - i);
        for (int k = 0; k < G; ++k) {
            if (i + r < n) sum[k] += in[k * n + i + r];
            if (i > r) sum[k] -= in[k * n + i - r - 1];
            out[k * n + i] = sum[k] / count;
        }
    }
}

// ---- column forms ----

// sums[c] += row[c] for the columns [c0, c1).
inline void add_row(const float* __restrict row, float* __restrict sums, std::uint64_t c0,
                    std::uint64_t c1) {
    for (std::uint64_t c = c0; c < c1; ++c) sums[c] += row[c];
}

// The replicate-edge start of every column: sums[c] = (r + 1) v0 + v0 + ... + v(r-1), and
// carries[c] = 0 for the compensated form (carries null: the plain one).
inline void edge_clamp_start_columns(const float* in, std::uint64_t stride, std::uint64_t n,
                                     std::uint64_t r, std::uint64_t c0, std::uint64_t c1,
                                     float* sums, float* carries) {
    const std::uint64_t last = n - 1;
    const float k = static_cast<float>(r + 1);
    for (std::uint64_t c = c0; c < c1; ++c) sums[c] = k * in[c];
    for (std::uint64_t j = 0; j < r; ++j) add_row(in + std::min(j, last) * stride, sums, c0, c1);
    if (carries) std::fill(carries + c0, carries + c1, 0.0f);
}

// One output row of the replicate-edge column pass over `count` columns: the row `add` comes
// into every column's window and the row `sub` leaves it, o[c] = weight x the window's sum, the
// sums s[c] and their carries e[c] moved on (e null: the plain form). Every array starts at the
// first of the columns.
inline void edge_clamp_column_row(const float* __restrict add, const float* __restrict sub,
                                  float* __restrict o, float weight, std::uint64_t count,
                                  float* __restrict s, float* __restrict e) {
    if (!e) {
        for (std::uint64_t c = 0; c < count; ++c) {
            float sum = s[c] + add[c];
            sum -= sub[c];
            s[c] = sum;
            o[c] = weight * sum;
        }
        return;
    }
    for (std::uint64_t c = 0; c < count; ++c) {
        float sum = s[c];
        float carry = e[c];
        o[c] = weight * running_step(sum, carry, add[c], sub[c]);
        s[c] = sum;
        e[c] = carry;
    }
}

// Line position i of the replicate-edge pass at radius r over n positions: the position that
// comes into the window and the one that leaves it.
inline std::uint64_t edge_clamp_added(std::uint64_t i, std::uint64_t n, std::uint64_t r) {
    return std::min(n - 1, i + r);
}
inline std::uint64_t edge_clamp_removed(std::uint64_t i, std::uint64_t r) {
    return i > r ? i - r - 1 : 0;
}

// Rows [begin, end) of the replicate-edge pass, continuing from sums and their carries (those
// before `begin`; carries null: the plain form). The input rows come from `rows(k)`, the first
// value of line position k wherever it is held (rows of a ring need not be adjacent).
template <class Rows>
inline void edge_clamp_run_rows(const Rows& rows, float* out, std::uint64_t stride,
                                std::uint64_t base, std::uint64_t n, std::uint64_t r,
                                std::uint64_t begin, std::uint64_t end, std::uint64_t c0,
                                std::uint64_t c1, float* sums, float* carries) {
    const float w = 1.0f / static_cast<float>(2 * r + 1);
    for (std::uint64_t i = begin; i < end; ++i)
        edge_clamp_column_row(rows(edge_clamp_added(i, n, r)) + c0,
                              rows(edge_clamp_removed(i, r)) + c0, out + (i - base) * stride + c0,
                              w, c1 - c0, sums + c0, carries ? carries + c0 : nullptr);
}

// The same with line position k read at in + (k - base) * stride.
inline void edge_clamp_run_columns(const float* in, float* out, std::uint64_t stride,
                                   std::uint64_t base, std::uint64_t n, std::uint64_t r,
                                   std::uint64_t begin, std::uint64_t end, std::uint64_t c0,
                                   std::uint64_t c1, float* sums, float* carries) {
    edge_clamp_run_rows([=](std::uint64_t k) { return in + (k - base) * stride; }, out, stride,
                        base, n, r, begin, end, c0, c1, sums, carries);
}

// The normalised start of every column: sums[c] = v0 + ... + v(min(n, r) - 1).
inline void counted_start_columns(const float* in, std::uint64_t stride, std::uint64_t n,
                                  std::uint64_t r, std::uint64_t c0, std::uint64_t c1,
                                  float* sums) {
    for (std::uint64_t c = c0; c < c1; ++c) sums[c] = 0.0f;
    const std::uint64_t m = std::min(n, r);
    for (std::uint64_t j = 0; j < m; ++j) add_row(in + j * stride, sums, c0, c1);
}

// Rows [begin, end) of the normalised pass, continuing from sums, the input rows from `rows(k)`
// as in edge_clamp_run_rows.
template <class Rows>
inline void counted_run_rows(const Rows& rows, float* out, std::uint64_t stride, std::uint64_t base,
                             std::uint64_t n, std::uint64_t r, std::uint64_t begin,
                             std::uint64_t end, std::uint64_t c0, std::uint64_t c1, float* sums) {
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint64_t count = std::min(r, i) + std::min(i + r, n - 1) + 1 - i;
        const float divisor = static_cast<float>(count);
        float* __restrict s = sums;
        if (i + r < n) add_row(rows(i + r), sums, c0, c1);
        if (i > r) {
            const float* __restrict sub = rows(i - r - 1);
            for (std::uint64_t c = c0; c < c1; ++c) s[c] -= sub[c];
        }
        float* __restrict o = out + (i - base) * stride;
        for (std::uint64_t c = c0; c < c1; ++c) o[c] = s[c] / divisor;
    }
}

// The same with line position k read at in + (k - base) * stride.
inline void counted_run_columns(const float* in, float* out, std::uint64_t stride,
                                std::uint64_t base, std::uint64_t n, std::uint64_t r,
                                std::uint64_t begin, std::uint64_t end, std::uint64_t c0,
                                std::uint64_t c1, float* sums) {
    counted_run_rows([=](std::uint64_t k) { return in + (k - base) * stride; }, out, stride, base,
                     n, r, begin, end, c0, c1, sums);
}

// body(c) over the columns [c0, c1) with F lanes at a time, the columns left over one at a time
// (each column sees the same operations either way, so the floats are the same).
template <class F, class Body>
TERVIX_LANE_INLINE void lanes_then_singles(std::uint64_t c0, std::uint64_t c1, Body&& body) {
    constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    std::uint64_t c = c0;
    for (; c + kN <= c1; c += kN) body.template operator()<F>(c);
    for (; c < c1; ++c) body.template operator()<float>(c);
}

// ---- whole lines in vector lanes ----
//
// The replicate-edge pass of lines in lanes across lines: a group of `lanes` lines is held side
// by side (value i of every line in one vector) and every lane keeps its own running sum with the
// operations of edge_clamp_line_set in their order, so the floats are the same. Call from a
// function built for the lane type's instruction set.

// F values (a lane type of engine/vmath.h, or float) from and to memory.
template <class F>
TERVIX_LANE_INLINE F lane_load(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof(F));
    return v;
}
template <class F>
TERVIX_LANE_INLINE void lane_store(float* p, F v) {
    std::memcpy(p, &v, sizeof(F));
}

// F lanes of rows r[0..lanes) turned so that r[k][j] becomes r[j][k].
TERVIX_LANE_INLINE void transpose(vmath::F8* r) {
    using F = vmath::F8;
    F t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 8; k += 4)
        for (int h = 0; h < 2; ++h) {
            u[k + 2 * h] =
                __builtin_shufflevector(t[k + h], t[k + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[k + 2 * h + 1] =
                __builtin_shufflevector(t[k + h], t[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
TERVIX_LANE_INLINE void transpose(vmath::F4* r) {
    using F = vmath::F4;
    const F t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const F t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const F t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const F t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Values [i0, i1) of a group of F-lanes lines side by side: t[i * lanes + k] is value i of line
// k (i0 a multiple of the lanes).
template <class F>
TERVIX_LANE_INLINE void interleave_range(const float* const* in, std::uint64_t i0, std::uint64_t i1,
                                         float* t) {
    constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) {
        F r[kN];
        for (std::uint64_t k = 0; k < kN; ++k) r[k] = lane_load<F>(in[k] + i);
        transpose(r);
        for (std::uint64_t k = 0; k < kN; ++k) lane_store(t + (i + k) * kN, r[k]);
    }
    for (; i < i1; ++i)
        for (std::uint64_t k = 0; k < kN; ++k) t[i * kN + k] = in[k][i];
}

// The whole of a group of F-lanes lines side by side.
template <class F>
TERVIX_LANE_INLINE void interleave(const float* const* in, std::uint64_t n, float* t) {
    interleave_range<F>(in, 0, n, t);
}

// One lane-set of lines through the replicate-edge pass at radius r <= n - 1: the lines are a
// group held side by side, the results go to out[0..lanes).
struct LaneChain {
    const float* t;
    float* const* out;
    std::uint64_t r;
};

// The chains' passes (engine/line_pass.h's edge_clamp_line_set, every lane a line with its own
// running sum and the same operations in the same order), Chains of them at once so that their
// additions overlap. Results are gathered a lanes x lanes block at a time and turned back into
// lines. The running sums carry over from one run of positions to the next, so a caller may
// make the lines side by side a piece at a time, each just before the passes read it.
template <class F, int Chains, bool Compensated = false>
struct LanePasses {
    static constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    F sum[Chains];
    F carry[Chains];
    float weight[Chains];

    // The sums before position 0 (reads positions [0, r) of every chain's group).
    TERVIX_LANE_INLINE void start(const LaneChain* chains, std::uint64_t n) {
        const std::uint64_t last = n - 1;
        for (int j = 0; j < Chains; ++j) {
            const LaneChain& c = chains[j];
            sum[j] = static_cast<float>(c.r + 1) * lane_load<F>(c.t);
            for (std::uint64_t k = 0; k < c.r; ++k)
                sum[j] += lane_load<F>(c.t + std::min(k, last) * kN);
            carry[j] = F{};
            weight[j] = 1.0f / static_cast<float>(2 * c.r + 1);
        }
    }

    // Positions [begin, end) of n, begin a multiple of the lanes and end too unless it is n
    // (reads positions [begin - r - 1, end + r) of every chain's group, cut to the line).
    TERVIX_LANE_INLINE void run(const LaneChain* chains, std::uint64_t n, std::uint64_t begin,
                                std::uint64_t end) {
        const std::uint64_t last = n - 1;
        F block[Chains][kN];
        for (std::uint64_t i0 = begin; i0 < end; i0 += kN) {
            const std::uint64_t m = std::min(kN, n - i0);
            for (std::uint64_t b = 0; b < m; ++b) {
                const std::uint64_t i = i0 + b;
                for (int j = 0; j < Chains; ++j) {
                    const std::uint64_t r = chains[j].r;
                    const std::uint64_t add = std::min(last, i + r);
                    const std::uint64_t sub = i > r ? i - r - 1 : 0;
                    block[j][b] =
                        weight[j] * window_step<Compensated>(sum[j], carry[j],
                                                             lane_load<F>(chains[j].t + add * kN),
                                                             lane_load<F>(chains[j].t + sub * kN));
                }
            }
            for (int j = 0; j < Chains; ++j) {
                float* const* out = chains[j].out;
                if (m == kN) {
                    transpose(block[j]);
                    for (std::uint64_t k = 0; k < kN; ++k) lane_store(out[k] + i0, block[j][k]);
                } else {
                    for (std::uint64_t b = 0; b < m; ++b)
                        for (std::uint64_t k = 0; k < kN; ++k) out[k][i0 + b] = block[j][b][k];
                }
            }
        }
    }
};

template <class F, int Chains, bool Compensated = false>
TERVIX_LANE_INLINE void lane_passes(const LaneChain* chains, std::uint64_t n) {
    LanePasses<F, Chains, Compensated> passes;
    passes.start(chains, n);
    passes.run(chains, n, 0, n);
}

// Positions of a line made side by side at a time by piecewise_passes: a piece of every group
// stays in the first-level cache until the passes have read it.
inline constexpr std::uint64_t kLanePiece = 256;

// Positions [begin, end) of the chains' passes over lines of n values, their lines made side by
// side a piece at a time as piecewise_passes makes them, going on from `passes`: the state after
// position begin - 1 another run handed over, or for begin 0 the start of the lines. When `kept`
// is given, the state after position keep_at - 1 (keep_at in (begin, end]) is copied there for
// the run that goes on from keep_at. Positions are those of the whole line: lines[g][k] and t[g]
// are indexed by them, and only positions [begin - reach - 1, end + reach) cut to the line are
// read. begin and keep_at are multiples of the lanes, end too unless it is n; the reach and
// the lanes together at most kLanePiece. Runs that hand their states on one to the next give the
// floats of one run over the whole line.
template <class F, int Chains, bool Compensated = false>
TERVIX_LANE_INLINE void piecewise_range(const LaneChain* chains, const float* const* const* lines,
                                        float* const* t, int groups, std::uint64_t n,
                                        std::uint64_t begin, std::uint64_t end,
                                        LanePasses<F, Chains, Compensated>& passes,
                                        std::uint64_t keep_at,
                                        LanePasses<F, Chains, Compensated>* kept) {
    constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    std::uint64_t reach = 0;
    for (int j = 0; j < Chains; ++j) reach = std::max(reach, chains[j].r);
    const std::uint64_t first = begin > reach ? (begin - reach - 1) / kN * kN : 0;
    const std::uint64_t last = std::min(n, end + reach);  // made up to here at most
    std::uint64_t made = std::min(last, first + kLanePiece);
    for (int g = 0; g < groups; ++g) interleave_range<F>(lines[g], first, made, t[g]);
    if (begin == 0) passes.start(chains, n);
    std::uint64_t done = begin;
    for (;;) {
        const std::uint64_t ready = made == n ? n : (made - reach) / kN * kN;
        const std::uint64_t to = std::min(end, ready);
        if (to > done) {
            if (kept && keep_at > done && keep_at <= to) {
                passes.run(chains, n, done, keep_at);
                *kept = passes;
                if (to > keep_at) passes.run(chains, n, keep_at, to);
            } else {
                passes.run(chains, n, done, to);
            }
            done = to;
        }
        if (done >= end) return;
        const std::uint64_t next = std::min(last, made + kLanePiece);
        for (int g = 0; g < groups; ++g) interleave_range<F>(lines[g], made, next, t[g]);
        made = next;
    }
}

// The chains' passes over groups of lines that are made side by side here, a piece at a time:
// group g's lines lines[g][0..lanes) into t[g] (n values each), which the chains' t point into.
// The same floats as interleaving every group whole and then running lane_passes.
template <class F, int Chains, bool Compensated = false>
TERVIX_LANE_INLINE void piecewise_passes(const LaneChain* chains, const float* const* const* lines,
                                         float* const* t, int groups, std::uint64_t n) {
    constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    static_assert(kLanePiece % kN == 0);
    std::uint64_t reach = 0;  // the largest radius
    for (int j = 0; j < Chains; ++j) reach = std::max(reach, chains[j].r);
    if (reach + kN > kLanePiece) {  // a window wider than a piece: the whole lines first
        for (int g = 0; g < groups; ++g) interleave<F>(lines[g], n, t[g]);
        lane_passes<F, Chains, Compensated>(chains, n);
        return;
    }
    LanePasses<F, Chains, Compensated> passes;
    piecewise_range<F, Chains, Compensated>(chains, lines, t, groups, n, 0, n, passes, 0, nullptr);
}

template <class F, bool Compensated = false>
TERVIX_LANE_INLINE void piecewise_passes_any(const LaneChain* chains, int count,
                                             const float* const* const* lines, float* const* t,
                                             int groups, std::uint64_t n) {
    switch (count) {
        case 0:  // no lines
            return;
        case 1:
            return piecewise_passes<F, 1, Compensated>(chains, lines, t, groups, n);
        case 2:
            return piecewise_passes<F, 2, Compensated>(chains, lines, t, groups, n);
        case 3:
            return piecewise_passes<F, 3, Compensated>(chains, lines, t, groups, n);
        default:
            return piecewise_passes<F, 4, Compensated>(chains, lines, t, groups, n);
    }
}

template <class F, bool Compensated = false>
TERVIX_LANE_INLINE void lane_passes_any(const LaneChain* chains, int count, std::uint64_t n) {
    constexpr int kMaxChains = 4;
    for (; count > 0; chains += kMaxChains, count -= kMaxChains) {
        switch (std::min(count, kMaxChains)) {
            case 1:
                lane_passes<F, 1, Compensated>(chains, n);
                break;
            case 2:
                lane_passes<F, 2, Compensated>(chains, n);
                break;
            case 3:
                lane_passes<F, 3, Compensated>(chains, n);
                break;
            default:
                lane_passes<F, 4, Compensated>(chains, n);
                break;
        }
    }
}

// `lines` lines of n values (line k at in + k n, written at out + k n) with the replicate-edge
// pass at radius r <= n - 1 (n >= 2), whole lane groups in lanes and the lines left over one at
// a time; `groups` holds at least 4 * lanes * n floats.
template <class F, bool Compensated = false>
TERVIX_LANE_INLINE void edge_clamp_lines_lanes(const float* in, float* out, std::uint64_t lines,
                                               std::uint64_t n, std::uint64_t r, float* groups) {
    constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    constexpr std::uint64_t kMaxChains = 4;
    std::uint64_t k = 0;
    while (k + kN <= lines) {
        const std::uint64_t chains = std::min(kMaxChains, (lines - k) / kN);
        float* to[kMaxChains][kN];
        LaneChain set[kMaxChains];
        for (std::uint64_t j = 0; j < chains; ++j) {
            const float* from[kN];
            for (std::uint64_t l = 0; l < kN; ++l) {
                from[l] = in + (k + j * kN + l) * n;
                to[j][l] = out + (k + j * kN + l) * n;
            }
            float* t = groups + j * kN * n;
            interleave<F>(from, n, t);
            set[j] = LaneChain{t, to[j], r};
        }
        lane_passes_any<F, Compensated>(set, static_cast<int>(chains), n);
        k += chains * kN;
    }
    for (; k < lines; ++k) edge_clamp_lines<1, Compensated>(in + k * n, out + k * n, n, r);
}

}  // namespace tervix::engine::detail
