// The similarity denoise of "tervix.nlm_denoise" a tile at a time. A tile's pixels, with a margin
// of five pixels clamped into the image, are copied once into three channel planes; the 49 offsets
// then run over the tile one after the other (pixel distances, the 5 x 5 patch sums in the patch
// mode, the weights and their sums), so the tile's sums stay in the near caches through all 49
// instead of being carried through memory once per offset. Every pixel sees the operations of the
// whole-frame passes in their order, with the same clamping, so a tile's cut changes no float.
// The lane loops are compiled for each lane set in nlm_tiles_<set>.cpp (one large inlined
// function each); both give the same floats. Private to the engine's denoise operations.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/line_pass.h"
#include "engine/vmath.h"

namespace tervix::engine::nlm_tiles {

inline constexpr std::int64_t kReach = 3;       // the neighbourhood is 7 x 7
inline constexpr std::int64_t kPatchReach = 2;  // patches are 5 x 5
// The tile's channel planes reach this far beyond it: a patch of a neighbour.
inline constexpr std::int64_t kMargin = kReach + kPatchReach;
inline constexpr float kPatchArea = 25.0f;
inline constexpr float kSimilarWeight = 0.36f;  // a neighbour counts as similar above this weight

// Tiles hold at most this many columns and rows (their sums, about 330 KB, and planes and
// distances, about 310 KB, fit a core's second-level cache). Every lane loop runs over whole groups of kGroup
// columns, the columns past a tile's width computing values nothing reads.
inline constexpr std::uint64_t kTileColumns = 256;
inline constexpr std::uint64_t kTileRows = 64;
inline constexpr std::uint64_t kGroup = 8;

// A tile's columns rounded up to whole groups.
constexpr std::uint64_t group_columns(std::uint64_t columns) {
    return (columns + kGroup - 1) / kGroup * kGroup;
}

// The strides of the working arrays of tiles of at most `columns` (whole groups) x `rows`:
// channel planes (rows + 10 rows, pixel column x0 - 5 + i at i), patch distances of the padded
// positions (rows + 4 rows, pixel column x0 - 2 + i at i), one row of column sums, and the
// accumulated sums, weights and counts (rows rows, pixel column x0 + i at i).
struct TileLayout {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t plane_stride() const { return columns + 2 * kGroup; }
    std::uint64_t plane_rows() const { return rows + 2 * kMargin; }
    std::uint64_t plane_floats() const { return plane_stride() * plane_rows(); }
    std::uint64_t diff_stride() const { return columns + kGroup; }
    std::uint64_t diff_floats() const { return diff_stride() * (rows + 2 * kPatchReach); }
    std::uint64_t sum_floats() const { return columns * rows; }
    // Channel planes, distances, column sums, colour sums, weights and counts.
    std::uint64_t total_floats() const {
        return 3 * plane_floats() + diff_floats() + diff_stride() + 5 * sum_floats();
    }
};

// The working arrays of one tile in a block of layout.total_floats() floats.
struct TileArrays {
    TileLayout layout;
    float* planes[3] = {};
    float* diff = nullptr;
    float* column_sums = nullptr;
    float* sums[3] = {};
    float* weights = nullptr;
    float* counts = nullptr;
};
inline TileArrays tile_arrays(const TileLayout& layout, float* block) {
    TileArrays a;
    a.layout = layout;
    for (float*& p : a.planes) {
        p = block;
        block += layout.plane_floats();
    }
    a.diff = block;
    block += layout.diff_floats();
    a.column_sums = block;
    block += layout.diff_stride();
    for (float*& s : a.sums) {
        s = block;
        block += layout.sum_floats();
    }
    a.weights = block;
    a.counts = block + layout.sum_floats();
    return a;
}

// One tile's accumulation: its width in whole groups and its rows (at most the layout's), the
// filter's h^2 and the mode.
struct TileRun {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    float h2 = 1.0f;
    bool patches = false;
};

// Over the tile's planes (filled by the caller): the colour sums, weights and counts of every
// pixel of the tile over the 49 offsets, dy from -3 to 3 and within it dx from -3 to 3.
void accumulate_tile_avx2(const TileArrays& a, const TileRun& run);
void accumulate_tile_portable(const TileArrays& a, const TileRun& run);

// ---- the lane loops ----

using detail::lane_load;
using detail::lane_store;

// The mean of the squared channel differences, green first: the order of additions the
// denoiser's distances are fixed to (engine/plane_filters.h's pixel_distance_sq).
template <class F>
TERVIX_LANE_INLINE F distance_sq(const TileArrays& a, std::uint64_t p, std::uint64_t q) {
    const F dr = lane_load<F>(a.planes[0] + p) - lane_load<F>(a.planes[0] + q);
    const F dg = lane_load<F>(a.planes[1] + p) - lane_load<F>(a.planes[1] + q);
    const F db = lane_load<F>(a.planes[2] + p) - lane_load<F>(a.planes[2] + q);
    return (dg * dg + dr * dr + db * db) / 3.0f;
}

// One weight into the sums at sum index i, with the colour of the neighbour at plane index q.
template <class F>
TERVIX_LANE_INLINE void add_weight(const TileArrays& a, std::uint64_t i, std::uint64_t q, F wt) {
    const F similar = wt > kSimilarWeight ? vmath::splat<F>(1.0f) : vmath::splat<F>(0.0f);
    lane_store(a.counts + i, lane_load<F>(a.counts + i) + similar);
    for (int k = 0; k < 3; ++k)
        lane_store(a.sums[k] + i, lane_load<F>(a.sums[k] + i) + wt * lane_load<F>(a.planes[k] + q));
    lane_store(a.weights + i, lane_load<F>(a.weights + i) + wt);
}

// Single pixels compared: for each group of pixels the 49 weights exp(-d^2 / h^2) summed in
// registers, offset after offset, then stored.
template <class F>
TERVIX_LANE_INLINE void pixel_rows(const TileArrays& a, const TileRun& run) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const std::uint64_t ps = a.layout.plane_stride();
    const F one = vmath::splat<F>(1.0f), zero = vmath::splat<F>(0.0f);
    for (std::uint64_t r = 0; r < run.rows; ++r) {
        const std::uint64_t centre = (r + kMargin) * ps + kMargin;
        for (std::uint64_t x = 0; x < run.columns; x += kN) {
            const std::uint64_t p = centre + x;
            F sums[3] = {zero, zero, zero};
            F weights = zero, counts = zero;
            for (std::int64_t dy = -kReach; dy <= kReach; ++dy)
                for (std::int64_t dx = -kReach; dx <= kReach; ++dx) {
                    const auto q = static_cast<std::uint64_t>(
                        static_cast<std::int64_t>(p) + dy * static_cast<std::int64_t>(ps) + dx);
                    const F wt = vmath::exp_single(-distance_sq<F>(a, p, q) / run.h2);
                    counts += wt > kSimilarWeight ? one : zero;
                    for (int k = 0; k < 3; ++k) sums[k] += wt * lane_load<F>(a.planes[k] + q);
                    weights += wt;
                }
            const std::uint64_t i = r * a.layout.columns + x;
            for (int k = 0; k < 3; ++k) lane_store(a.sums[k] + i, sums[k]);
            lane_store(a.weights + i, weights);
            lane_store(a.counts + i, counts);
        }
    }
}

// 5 x 5 patches compared at offset (dx, dy): the distances of the padded positions, their sums
// down five rows and then across five columns (in that order), weight exp(-sum / 25 / h^2).
template <class F>
TERVIX_LANE_INLINE void patch_offset(const TileArrays& a, const TileRun& run, std::int64_t dx,
                                     std::int64_t dy) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    constexpr std::uint64_t kSide = 2 * kPatchReach + 1;
    const std::uint64_t ps = a.layout.plane_stride();
    const std::uint64_t ds = a.layout.diff_stride();
    const std::int64_t shift = dy * static_cast<std::int64_t>(ps) + dx;
    const std::uint64_t diff_columns = run.columns + kGroup;
    // Padded position (c, r) is pixel (x0 - 2 + c, y0 - 2 + r): plane index (r + 3, c + 3).
    constexpr std::uint64_t kInset = kMargin - kPatchReach;
    for (std::uint64_t r = 0; r < run.rows + 2 * kPatchReach; ++r) {
        const std::uint64_t row = (r + kInset) * ps + kInset;
        for (std::uint64_t c = 0; c < diff_columns; c += kN) {
            const std::uint64_t p = row + c;
            const auto q = static_cast<std::uint64_t>(static_cast<std::int64_t>(p) + shift);
            lane_store(a.diff + r * ds + c, distance_sq<F>(a, p, q));
        }
    }
    for (std::uint64_t r = 0; r < run.rows; ++r) {
        const float* d = a.diff + r * ds;
        for (std::uint64_t c = 0; c < diff_columns; c += kN) {
            F s = lane_load<F>(d + c);
            for (std::uint64_t j = 1; j < kSide; ++j) s += lane_load<F>(d + j * ds + c);
            lane_store(a.column_sums + c, s);
        }
        const std::uint64_t centre = (r + kMargin) * ps + kMargin;
        for (std::uint64_t x = 0; x < run.columns; x += kN) {
            F patch = lane_load<F>(a.column_sums + x);
            for (std::uint64_t i = 1; i < kSide; ++i) patch += lane_load<F>(a.column_sums + x + i);
            const F wt = vmath::exp_single(-patch / kPatchArea / run.h2);
            const auto q =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(centre + x) + shift);
            add_weight(a, r * a.layout.columns + x, q, wt);
        }
    }
}

template <class F>
TERVIX_LANE_INLINE void accumulate_tile(const TileArrays& a, const TileRun& run) {
    if (!run.patches) {
        pixel_rows<F>(a, run);
        return;
    }
    const std::uint64_t n = a.layout.sum_floats();
    for (int k = 0; k < 3; ++k) std::memset(a.sums[k], 0, n * sizeof(float));
    std::memset(a.weights, 0, n * sizeof(float));
    std::memset(a.counts, 0, n * sizeof(float));
    for (std::int64_t dy = -kReach; dy <= kReach; ++dy)
        for (std::int64_t dx = -kReach; dx <= kReach; ++dx) patch_offset<F>(a, run, dx, dy);
}

}  // namespace tervix::engine::nlm_tiles
