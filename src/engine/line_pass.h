// The two running-sum passes of the box filters, replicate-edge and normalised, shared by the
// full-frame filters and the banded column pass so that both produce the same floats. Internal to
// the engine.
//
// Whole lines: G lines of n values side by side, each with its own running sum.
//
// Column forms: the same passes down the columns [c0, c1) of a row-major block. Line position k
// is row k, read at in + (k - base) * stride (base > 0 when only a band of the column is in
// memory), and output position i is written at out + (i - base) * stride; each column keeps its
// running sum in sums[c]. Every column sees the additions of its line in the same order, so the
// floats are the same, and a row of sums is updated at a time (vectorised, no transposes).
#pragma once

#include <algorithm>
#include <cstdint>

namespace tervix::engine::detail {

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
template <int G>
inline void edge_clamp_line_set(const float* const* in, float* const* out, std::uint64_t n,
                                std::uint64_t r) {
    const float* src[G];
    float* dst[G];
    float sum[G];
    for (int k = 0; k < G; ++k) {
        src[k] = in[k];
        dst[k] = out[k];
        sum[k] = edge_clamp_start(src[k], n, r);
    }
    const std::uint64_t last = n - 1;
    const float w = 1.0f / static_cast<float>(2 * r + 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t add = std::min(last, i + r);
        const std::uint64_t sub = i > r ? i - r - 1 : 0;
        for (int k = 0; k < G; ++k) {
            sum[k] += src[k][add];
            sum[k] -= src[k][sub];
            dst[k][i] = w * sum[k];
        }
    }
}

// G lines of n values (line k at in + k n, written at out + k n) with the replicate-edge pass.
template <int G>
inline void edge_clamp_lines(const float* in, float* out, std::uint64_t n, std::uint64_t r) {
    const float* src[G];
    float* dst[G];
    for (int k = 0; k < G; ++k) {
        src[k] = in + k * n;
        dst[k] = out + k * n;
    }
    edge_clamp_line_set<G>(src, dst, n, r);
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

// The replicate-edge start of every column: sums[c] = (r + 1) v0 + v0 + ... + v(r-1).
inline void edge_clamp_start_columns(const float* in, std::uint64_t stride, std::uint64_t n,
                                     std::uint64_t r, std::uint64_t c0, std::uint64_t c1,
                                     float* sums) {
    const std::uint64_t last = n - 1;
    const float k = static_cast<float>(r + 1);
    for (std::uint64_t c = c0; c < c1; ++c) sums[c] = k * in[c];
    for (std::uint64_t j = 0; j < r; ++j) add_row(in + std::min(j, last) * stride, sums, c0, c1);
}

// Rows [begin, end) of the replicate-edge pass, continuing from sums (the sums before `begin`).
inline void edge_clamp_run_columns(const float* in, float* out, std::uint64_t stride,
                                   std::uint64_t base, std::uint64_t n, std::uint64_t r,
                                   std::uint64_t begin, std::uint64_t end, std::uint64_t c0,
                                   std::uint64_t c1, float* sums) {
    const std::uint64_t last = n - 1;
    const float w = 1.0f / static_cast<float>(2 * r + 1);
    for (std::uint64_t i = begin; i < end; ++i) {
        const float* __restrict add = in + (std::min(last, i + r) - base) * stride;
        const float* __restrict sub = in + ((i > r ? i - r - 1 : 0) - base) * stride;
        float* __restrict o = out + (i - base) * stride;
        float* __restrict s = sums;
        for (std::uint64_t c = c0; c < c1; ++c) {
            float sum = s[c] + add[c];
            sum -= sub[c];
            s[c] = sum;
            o[c] = w * sum;
        }
    }
}

// The normalised start of every column: sums[c] = v0 + ... + v(min(n, r) - 1).
inline void counted_start_columns(const float* in, std::uint64_t stride, std::uint64_t n,
                                  std::uint64_t r, std::uint64_t c0, std::uint64_t c1,
                                  float* sums) {
    for (std::uint64_t c = c0; c < c1; ++c) sums[c] = 0.0f;
    const std::uint64_t m = std::min(n, r);
    for (std::uint64_t j = 0; j < m; ++j) add_row(in + j * stride, sums, c0, c1);
}

// Rows [begin, end) of the normalised pass, continuing from sums.
inline void counted_run_columns(const float* in, float* out, std::uint64_t stride,
                                std::uint64_t base, std::uint64_t n, std::uint64_t r,
                                std::uint64_t begin, std::uint64_t end, std::uint64_t c0,
                                std::uint64_t c1, float* sums) {
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint64_t count = std::min(r, i) + std::min(i + r, n - 1) + 1 - i;
        const float divisor = static_cast<float>(count);
        float* __restrict s = sums;
        if (i + r < n) add_row(in + (i + r - base) * stride, sums, c0, c1);
        if (i > r) {
            const float* __restrict sub = in + (i - r - 1 - base) * stride;
            for (std::uint64_t c = c0; c < c1; ++c) s[c] -= sub[c];
        }
        float* __restrict o = out + (i - base) * stride;
        for (std::uint64_t c = c0; c < c1; ++c) o[c] = s[c] / divisor;
    }
}

}  // namespace tervix::engine::detail
