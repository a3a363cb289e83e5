#include "rawdec/ahd.h"

#include <algorithm>
#include <cstdlib>

#include "base/cpu.h"
#include "rawdec/demosaic_driver.h"
#include "rawdec/finish_pixel.h"

namespace tervix::rawdec {

namespace {

constexpr std::uint64_t kSmallFrame = 2 * kAhdBorder;  // at or below: border average only
constexpr std::int32_t kAhdMaxSample = 65535;
constexpr float kScaleA = 32000.0F;
constexpr float kScaleB = 12800.0F;

inline std::int32_t clamp_sample(std::int32_t v) {
    return std::min(std::max(v, 0), kAhdMaxSample);
}

// The frame's four colours, checked once before any tile reads them.
std::array<std::uint8_t, 4> checked_cfa(const MosaicView& view) {
    std::array<std::uint8_t, 4> cfa{};
    for (std::size_t i = 0; i < 4; ++i) cfa[i] = checked_color(view.cfa[i]);
    return cfa;
}

#define TERVIX_AHD_INLINE __attribute__((always_inline)) inline

struct TileFrame {
    const std::uint16_t* samples;
    std::uint64_t width;
    std::array<std::uint8_t, 4> cfa;

    const std::uint16_t* row(std::uint64_t r, std::uint64_t c) const {
        return samples + r * width + c;
    }
    std::uint8_t color(std::uint64_t r, std::uint64_t c) const {
        return cfa[(r & 1) * 2 + (c & 1)];
    }
};

// What one tile's passes read: the frame, the Lab setup, the corner of its cells in the frame
// (r0, c0) and its output size n x m.
struct TileWork {
    const TileFrame& f;
    const LabSetup& lab;
    std::uint64_t r0, c0, n, m;
    AhdTileScratch& s;
};

// The values a red or blue sample of a pixel can take: interpolated along its row (from the
// left and right neighbours), along its column, from its four diagonal neighbours, or its own
// sample. A pixel takes at most one of them per channel (none: the channel stays 0).
enum Source : std::uint64_t { kFromRow, kFromColumn, kFromDiagonal, kOwn, kSources };

// Per row parity: the green mask, then red's masks by source, then blue's; each kAhdStride long,
// all ones where the column takes that value.
constexpr std::uint64_t kMaskPlanes = 1 + 2 * kSources;

std::uint16_t* mask_plane(AhdTileScratch& s, std::uint64_t parity, std::uint64_t plane) {
    return s.masks.data() + (parity * kMaskPlanes + plane) * kAhdStride;
}

// The masks of a tile whose cells start at (r0, c0): green pixels keep their sample as both
// directional greens; a green pixel's row neighbours' colour takes the row value and the other
// colour the column value; a red or blue pixel keeps its own sample and takes the diagonal
// value for the other.
void fill_masks(const TileFrame& f, std::uint64_t r0, std::uint64_t c0, AhdTileScratch& s) {
    std::fill(s.masks.begin(), s.masks.end(), std::uint16_t{0});
    for (std::uint64_t parity = 0; parity < 2; ++parity) {
        const std::uint64_t r = r0 + parity;
        for (std::uint64_t j = 0; j < kAhdStride; ++j) {
            const std::uint64_t c = c0 + j;
            const std::uint8_t own = f.color(r, c);
            std::array<std::int32_t, 3> source = {-1, -1, -1};  // by colour
            if (own == 1) {
                const std::uint8_t k = f.color(r, c + 1);
                source[k] = kFromRow;
                source[2 - k] = kFromColumn;
                mask_plane(s, parity, 0)[j] = 0xFFFF;
            } else {
                source[2 - own] = kFromDiagonal;
                source[own] = kOwn;
            }
            for (std::uint64_t k = 0; k < 2; ++k) {
                const std::int32_t from = source[2 * k];  // red, then blue
                if (from >= 0) mask_plane(s, parity, 1 + k * kSources + from)[j] = 0xFFFF;
            }
        }
    }
}

// Directional greens over cells 0..n+5 x 0..m+5.
TERVIX_AHD_INLINE void tile_greens(const TileWork& t) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    const std::uint64_t w = t.f.width;
    for (std::uint64_t i = 0; i < n + 6; ++i) {
        const std::uint16_t* p = t.f.row(t.r0 + i, t.c0 - 2);  // p[j + 2] is column j
        const std::uint16_t* __restrict u1 = p + 2 - w;
        const std::uint16_t* __restrict u2 = p + 2 - 2 * w;
        const std::uint16_t* __restrict d1 = p + 2 + w;
        const std::uint16_t* __restrict d2 = p + 2 + 2 * w;
        const std::uint16_t* __restrict green = mask_plane(t.s, i & 1, 0);
        std::uint16_t* __restrict gh = t.s.green_h.data() + i * kAhdStride;
        std::uint16_t* __restrict gv = t.s.green_v.data() + i * kAhdStride;
#pragma GCC ivdep
        for (std::uint64_t j = 0; j < m + 6; ++j) {
            const std::int32_t x = p[j + 2];
            const std::int32_t left = p[j + 1];
            const std::int32_t right = p[j + 3];
            std::int32_t h = ((left + x + right) * 2 - p[j] - p[j + 4]) >> 2;
            h = std::min(std::max(h, std::min(left, right)), std::max(left, right));
            const std::int32_t up = u1[j];
            const std::int32_t down = d1[j];
            std::int32_t v = ((up + x + down) * 2 - u2[j] - d2[j]) >> 2;
            v = std::min(std::max(v, std::min(up, down)), std::max(up, down));
            const std::int32_t keep = green[j];
            gh[j] = static_cast<std::uint16_t>((x & keep) | (h & ~keep));
            gv[j] = static_cast<std::uint16_t>((x & keep) | (v & ~keep));
        }
    }
}

// Truncates toward zero and clamps to 0..65535; NaN gives 0.
TERVIX_AHD_INLINE std::int32_t table_index(float v) {
    return static_cast<std::int32_t>(v >= 1.0F ? std::min(v, 65535.0F) : 0.0F);
}

// One direction's candidates and their Lab over cells 1..n+4 x 1..m+4.
TERVIX_AHD_INLINE void tile_candidates(const TileWork& t, const std::uint16_t* green,
                                       std::uint16_t* red, std::uint16_t* blue, std::int16_t* lab) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    const std::uint64_t w = t.f.width;
    const float m0 = t.lab.matrix[0], m1 = t.lab.matrix[1], m2 = t.lab.matrix[2];
    const float m3 = t.lab.matrix[3], m4 = t.lab.matrix[4], m5 = t.lab.matrix[5];
    const float m6 = t.lab.matrix[6], m7 = t.lab.matrix[7], m8 = t.lab.matrix[8];
    const float* __restrict table = t.lab.table.data();
    std::int32_t* __restrict ix = t.s.index.data();
    std::int32_t* __restrict iy = ix + kAhdStride;
    std::int32_t* __restrict iz = iy + kAhdStride;
    float* __restrict fx = t.s.cube.data();
    float* __restrict fy = fx + kAhdStride;
    float* __restrict fz = fy + kAhdStride;
    for (std::uint64_t i = 1; i < n + 5; ++i) {
        const std::uint64_t at = i * kAhdStride;
        const std::uint16_t* __restrict p = t.f.row(t.r0 + i, t.c0);
        const std::uint16_t* __restrict u1 = p - w;
        const std::uint16_t* __restrict d1 = p + w;
        const std::uint16_t* __restrict gc = green + at;
        const std::uint16_t* __restrict gu = gc - kAhdStride;
        const std::uint16_t* __restrict gd = gc + kAhdStride;
        const std::uint16_t* __restrict rm = mask_plane(t.s, i & 1, 1);
        const std::uint16_t* __restrict bm = mask_plane(t.s, i & 1, 1 + kSources);
        std::uint16_t* __restrict ro = red + at;
        std::uint16_t* __restrict bo = blue + at;
#pragma GCC ivdep
        for (std::uint64_t j = 1; j < m + 5; ++j) {
            const std::int32_t g = gc[j];
            const std::int32_t by_row =
                clamp_sample(g + ((p[j - 1] + p[j + 1] - gc[j - 1] - gc[j + 1]) >> 1));
            const std::int32_t by_column = clamp_sample(g + ((u1[j] + d1[j] - gu[j] - gd[j]) >> 1));
            const std::int32_t by_diagonal =
                clamp_sample(g + ((u1[j - 1] + u1[j + 1] + d1[j - 1] + d1[j + 1] - gu[j - 1] -
                                   gu[j + 1] - gd[j - 1] - gd[j + 1] + 1) >>
                                  2));
            const std::int32_t own = p[j];
            const std::int32_t r = (by_row & rm[j]) | (by_column & rm[kAhdStride + j]) |
                                   (by_diagonal & rm[2 * kAhdStride + j]) |
                                   (own & rm[3 * kAhdStride + j]);
            const std::int32_t b = (by_row & bm[j]) | (by_column & bm[kAhdStride + j]) |
                                   (by_diagonal & bm[2 * kAhdStride + j]) |
                                   (own & bm[3 * kAhdStride + j]);
            ro[j] = static_cast<std::uint16_t>(r);
            bo[j] = static_cast<std::uint16_t>(b);
            const float R = static_cast<float>(r);
            const float G = static_cast<float>(g);
            const float B = static_cast<float>(b);
            ix[j] = table_index(((m0 * R + 0.5F) + m1 * G) + m2 * B);
            iy[j] = table_index(((m3 * R + 0.5F) + m4 * G) + m5 * B);
            iz[j] = table_index(((m6 * R + 0.5F) + m7 * G) + m8 * B);
        }
// Plain loads: hardware gathers are no faster here.
#pragma GCC ivdep
        for (std::uint64_t j = 1; j < m + 5; ++j) {
            fx[j] = table[ix[j]];
            fy[j] = table[iy[j]];
            fz[j] = table[iz[j]];
        }
        std::int16_t* __restrict lo = lab + at;
        std::int16_t* __restrict ao = lab + kAhdCells + at;
        std::int16_t* __restrict bo2 = lab + 2 * kAhdCells + at;
#pragma GCC ivdep
        for (std::uint64_t j = 1; j < m + 5; ++j) {
            lo[j] = lab_i16(scaled_lightness(fy[j]));
            ao[j] = lab_i16((fx[j] - fy[j]) * kScaleA);
            bo2[j] = lab_i16((fy[j] - fz[j]) * kScaleB);
        }
    }
}

// Squared chroma distance in 32-bit two's complement that wraps, read back as signed.
TERVIX_AHD_INLINE std::int32_t chroma_distance(std::int32_t a0, std::int32_t b0, std::int32_t a1,
                                               std::int32_t b1) {
    const auto da = static_cast<std::uint32_t>(a0 - a1);
    const auto db = static_cast<std::uint32_t>(b0 - b1);
    return static_cast<std::int32_t>(da * da + db * db);
}

TERVIX_AHD_INLINE std::int32_t abs_difference(std::int32_t a, std::int32_t b) {
    const std::int32_t d = a - b;
    return d < 0 ? -d : d;
}

// Lightness and chroma distances of a cell of one direction's Lab planes to its left, right,
// upper and lower neighbour.
struct NeighbourDistances {
    std::array<std::int32_t, 4> l, c;
};

TERVIX_AHD_INLINE NeighbourDistances neighbour_distances(const std::int16_t* lightness,
                                                         const std::int16_t* a,
                                                         const std::int16_t* b, std::int64_t k) {
    constexpr std::array<std::int64_t, 4> kNear = {-1, 1, -static_cast<std::int64_t>(kAhdStride),
                                                   static_cast<std::int64_t>(kAhdStride)};
    NeighbourDistances d{};
    for (std::size_t q = 0; q < 4; ++q) {
        const std::int64_t o = k + kNear[q];
        d.l[q] = abs_difference(lightness[k], lightness[o]);
        d.c[q] = chroma_distance(a[k], b[k], a[o], b[o]);
    }
    return d;
}

// How many neighbours lie within both tolerances.
TERVIX_AHD_INLINE std::uint8_t homogeneity_count(const NeighbourDistances& d, std::int32_t el,
                                                 std::int32_t ec) {
    int count = 0;
    for (std::size_t q = 0; q < 4; ++q) {
        count += static_cast<int>(d.l[q] <= el) * static_cast<int>(d.c[q] <= ec);
    }
    return static_cast<std::uint8_t>(count);
}

// Homogeneity counts over cells 2..n+3 x 2..m+3.
TERVIX_AHD_INLINE void tile_homogeneity(const TileWork& t) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    for (std::uint64_t i = 2; i < n + 4; ++i) {
        const std::uint64_t at = i * kAhdStride;
        const std::int16_t* __restrict lh = t.s.lab_h.data() + at;
        const std::int16_t* __restrict ah = lh + kAhdCells;
        const std::int16_t* __restrict bh = ah + kAhdCells;
        const std::int16_t* __restrict lv = t.s.lab_v.data() + at;
        const std::int16_t* __restrict av = lv + kAhdCells;
        const std::int16_t* __restrict bv = av + kAhdCells;
        std::uint8_t* __restrict out_h = t.s.homo_h.data() + at;
        std::uint8_t* __restrict out_v = t.s.homo_v.data() + at;
#pragma GCC ivdep
        for (std::uint64_t j = 2; j < m + 4; ++j) {
            const auto k = static_cast<std::int64_t>(j);
            const NeighbourDistances dh = neighbour_distances(lh, ah, bh, k);
            const NeighbourDistances dv = neighbour_distances(lv, av, bv, k);
            const std::int32_t el =
                std::min(std::max(dh.l[0], dh.l[1]), std::max(dv.l[2], dv.l[3]));
            const std::int32_t ec =
                std::min(std::max(dh.c[0], dh.c[1]), std::max(dv.c[2], dv.c[3]));
            out_h[j] = homogeneity_count(dh, el, ec);
            out_v[j] = homogeneity_count(dv, el, ec);
        }
    }
}

// Per output pixel the candidate whose 3 x 3 homogeneity sum is larger, the truncated mean of
// both on a tie; rows go to the sink as they are done.
TERVIX_AHD_INLINE void tile_choose(const TileWork& t, const PixelRowSink& sink, TileOrigin origin) {
    const std::uint64_t n = t.n;
    const std::uint64_t m = t.m;
    AhdTileScratch& s = t.s;
    std::uint8_t* __restrict sum_h = s.column_sum.data();
    std::uint8_t* __restrict sum_v = sum_h + kAhdStride;
    for (std::uint64_t i = kAhdMargin; i < n + kAhdMargin; ++i) {
        const std::uint64_t at = i * kAhdStride;
        const std::uint8_t* __restrict hh = s.homo_h.data() + at;
        const std::uint8_t* __restrict hv = s.homo_v.data() + at;
#pragma GCC ivdep
        for (std::uint64_t j = kAhdMargin - 1; j < m + kAhdMargin + 1; ++j) {
            sum_h[j] = static_cast<std::uint8_t>(hh[j - kAhdStride] + hh[j] + hh[j + kAhdStride]);
            sum_v[j] = static_cast<std::uint8_t>(hv[j - kAhdStride] + hv[j] + hv[j + kAhdStride]);
        }
        const std::uint16_t* __restrict rh = s.red_h.data() + at;
        const std::uint16_t* __restrict rv = s.red_v.data() + at;
        const std::uint16_t* __restrict gh = s.green_h.data() + at;
        const std::uint16_t* __restrict gv = s.green_v.data() + at;
        const std::uint16_t* __restrict bh = s.blue_h.data() + at;
        const std::uint16_t* __restrict bv = s.blue_v.data() + at;
        PackedRgb* __restrict out = s.row.data();
#pragma GCC ivdep
        for (std::uint64_t j = kAhdMargin; j < m + kAhdMargin; ++j) {
            const std::uint32_t sh = sum_h[j - 1] + sum_h[j] + sum_h[j + 1];
            const std::uint32_t sv = sum_v[j - 1] + sum_v[j] + sum_v[j + 1];
            // All ones where the sums tie, where the column candidate wins, else zero.
            const std::uint32_t tie = 0U - static_cast<std::uint32_t>(sh == sv);
            const std::uint32_t column = 0U - static_cast<std::uint32_t>(sv > sh);
            const auto pick = [tie, column](std::uint32_t a, std::uint32_t b) {
                const std::uint32_t one = (b & column) | (a & ~column);
                return (((a + b) >> 1) & tie) | (one & ~tie);
            };
            out[j - kAhdMargin] =
                pack_rgb(pick(rh[j], rv[j]), pick(gh[j], gv[j]), pick(bh[j], bv[j]));
        }
        sink(origin.row0 + i - kAhdMargin, origin.col0, std::span<const PackedRgb>(s.row).first(m));
    }
}

TERVIX_AHD_INLINE void run_tile(const TileWork& t, const PixelRowSink& sink, TileOrigin origin) {
    tile_greens(t);
    tile_candidates(t, t.s.green_h.data(), t.s.red_h.data(), t.s.blue_h.data(), t.s.lab_h.data());
    tile_candidates(t, t.s.green_v.data(), t.s.red_v.data(), t.s.blue_v.data(), t.s.lab_v.data());
    tile_homogeneity(t);
    tile_choose(t, sink, origin);
}

// The same passes compiled for processors with AVX2 (the results do not depend on the
// instruction set: integer arithmetic, and float arithmetic without contraction).
__attribute__((target("avx2"), flatten)) void run_tile_avx2(const TileWork& t,
                                                            const PixelRowSink& sink,
                                                            TileOrigin origin) {
    run_tile(t, sink, origin);
}

// And for processors with AVX-512 (F, VL, BW, DQ): the same operations sixteen lanes wide.
__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"), flatten)) void run_tile_avx512(
    const TileWork& t, const PixelRowSink& sink, TileOrigin origin) {
    run_tile(t, sink, origin);
}

__attribute__((flatten)) void run_tile_baseline(const TileWork& t, const PixelRowSink& sink,
                                                TileOrigin origin) {
    run_tile(t, sink, origin);
}

#undef TERVIX_AHD_INLINE

}  // namespace

std::vector<TileOrigin> ahd_tiles(std::uint64_t width, std::uint64_t height) {
    return demosaic_tiles(width, height, kAhdBorder);
}

AhdTileScratch::AhdTileScratch()
    : green_h(kAhdCells),
      green_v(kAhdCells),
      red_h(kAhdCells),
      red_v(kAhdCells),
      blue_h(kAhdCells),
      blue_v(kAhdCells),
      lab_h(kAhdCells * 3),
      lab_v(kAhdCells * 3),
      homo_h(kAhdCells),
      homo_v(kAhdCells),
      index(kAhdStride * 3),
      cube(kAhdStride * 3),
      column_sum(kAhdStride * 2),
      masks(kAhdStride * 2 * kMaskPlanes),
      row(kAhdTile) {}

PackedRgb interpolate_border_pixel(const MosaicView& view, std::uint64_t r, std::uint64_t c) {
    const std::uint64_t w = view.width;
    const std::uint64_t h = view.height;
    const std::span<const std::uint16_t> s = checked_mosaic(view.samples, w, h);
    checked_index(r, h);
    checked_index(c, w);
    std::array<std::uint32_t, 3> sum{};
    std::array<std::uint32_t, 3> count{};
    for (std::uint64_t y = r == 0 ? 0 : r - 1; y < std::min(h, r + 2); ++y) {
        for (std::uint64_t x = c == 0 ? 0 : c - 1; x < std::min(w, c + 2); ++x) {
            const std::uint8_t k = checked_color(view.cfa[(y & 1) * 2 + (x & 1)]);
            sum[k] += s[y * w + x];
            ++count[k];
        }
    }
    const std::uint8_t own = checked_color(view.cfa[(r & 1) * 2 + (c & 1)]);
    std::array<std::uint32_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) out[k] = count[k] == 0 ? 0 : sum[k] / count[k];
    out[own] = s[r * w + c];
    return pack_rgb(out[0], out[1], out[2]);
}

std::expected<void, RawdecError> demosaic_ahd(CancelFlag cancel, const MosaicView& view,
                                              const LabSetup& lab, const PixelRowSink& sink,
                                              AhdTileScratch& s, TileOrigin origin,
                                              AhdKernel kernel) {
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const std::uint64_t w = view.width;
    const std::uint64_t h = view.height;
    // The tile's reads reach 5 pixels past its output on every side: the origin must leave the
    // border band, and the Lab table must hold every index.
    checked_index(kSmallFrame, std::min(w, h));
    checked_index(origin.row0, h - kAhdBorder);
    checked_index(origin.col0, w - kAhdBorder);
    checked_index(kAhdBorder - 1, std::min(origin.row0, origin.col0));
    checked_index(kAhdMaxSample, lab.table.size());
    const TileFrame f{checked_mosaic(view.samples, w, h).data(), w, checked_cfa(view)};
    const std::uint64_t n = std::min(kAhdTile, h - kAhdBorder - origin.row0);
    const std::uint64_t m = std::min(kAhdTile, w - kAhdBorder - origin.col0);
    const std::uint64_t r0 = origin.row0 - kAhdMargin;
    const std::uint64_t c0 = origin.col0 - kAhdMargin;

    fill_masks(f, r0, c0, s);
    const TileWork work{f, lab, r0, c0, n, m, s};
    if (kernel == AhdKernel::Best && base::cpu_has_avx512_lanes()) {
        run_tile_avx512(work, sink, origin);
    } else if (kernel != AhdKernel::Baseline && base::cpu_has_avx2()) {
        run_tile_avx2(work, sink, origin);
    } else {
        run_tile_baseline(work, sink, origin);
    }
    return {};
}

std::expected<void, RawdecError> demosaic_bayer_ahd(CancelFlag cancel, const MosaicView& view,
                                                    const LabSetup& lab, const PixelRowSink& sink,
                                                    AhdKernel kernel) {
    checked_mosaic(view.samples, view.width, view.height);
    return demosaic_driver::run<AhdTileScratch>(
        view.width, view.height, kAhdBorder, demosaic_driver::SmallFrame::CallingThread, sink,
        [&](std::uint64_t r, std::uint64_t c) { return interpolate_border_pixel(view, r, c); },
        [&](AhdTileScratch& scratch, TileOrigin origin) {
            return demosaic_ahd(cancel, view, lab, sink, scratch, origin, kernel);
        });
}

std::expected<void, RawdecError> demosaic_superccd(CancelFlag cancel, const MosaicView& view,
                                                   const LabSetup& lab,
                                                   const SuperCcdStore& store) {
    checked_mosaic(view.samples, view.width, view.height);
    if (view.width != 0 && view.height != 0) {
        checked_index(view.width * view.height * 3 - 1, store.output.size());
    }
    struct Context {
        const SuperCcdStore& store;
        std::uint64_t width;
        bool blend;
    } context{store, view.width, store.highlight_mode == kHighlightBlend};
    const PixelRowSink sink{
        &context,
        [](void* ctx, std::uint64_t row, std::uint64_t col, std::span<const PackedRgb> px) {
            const auto& c = *static_cast<const Context*>(ctx);
            std::uint16_t* out = c.store.output.data() + (row * c.width + col) * 3;
            for (const PackedRgb pixel : px) {
                const PackedRgb v =
                    c.blend ? blend_highlight_pixel(pixel, c.store.clip_level) : pixel;
                for (int ch = 0; ch < 3; ++ch) *out++ = packed_channel(v, ch);
            }
        }};
    return demosaic_bayer_ahd(cancel, view, lab, sink);
}

}  // namespace tervix::rawdec
