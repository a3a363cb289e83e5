// The per-pixel kernel of "tervix.lut" as a lane kernel (engine/ops/pixel_kernels.h): the sRGB
// transfer pair of engine/ops/color_math.h, the grid cell and its fractions, and the trilinear
// blend of the cell's eight corners, all over lanes of pixels (the corners read by index); and
// the operation's rows, which run the same steps in three passes over chunks of a row (see
// lut_rows). The single-pixel functions of ops/lut.h run the same code on one pixel, so every
// path gives the same bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/ops/lut.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/vmath.h"

namespace tervix::engine::lut_kernel {

// A table prepared for look-ups: per axis the domain's lower end and the reciprocal of its span
// (raised to at least 0.000001).
struct Grid {
    const float* table = nullptr;
    std::int32_t size = 0;
    float low[3] = {};
    float inv_span[3] = {};
    float last = 0.0f;         // size - 1
    float last_corner = 0.0f;  // size - 2: the highest lower index
    // Optional (see RedPairs): the red-neighbour layout, which the rows built for AVX2 read one
    // pixel at a time with plain loads.
    const float* pairs = nullptr;
};

// The red-neighbour layout of a table: entry i as eight floats, its colour (r, g, b, 0) and
// entry i + 1's minus it (the last entry's neighbour is itself): the lower end a and the
// difference d of the cell edge along red that starts at i, computed as blend_cell computes
// them, so the same bits. The entries start on 32 bytes, so no load straddles a cache line.
struct RedPairs {
    std::vector<float> storage;
    std::size_t start = 0;  // of the first entry in storage
    const float* entries() const { return storage.data() + start; }
};

inline RedPairs red_pairs(const Lut3d& lut) {
    constexpr std::size_t kAlign = 32 / sizeof(float);
    const std::size_t n = lut.table.size() / 3;
    RedPairs out;
    out.storage.assign(8 * n + kAlign, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t>(out.storage.data());
    out.start = (kAlign - address / sizeof(float) % kAlign) % kAlign;
    float* e = out.storage.data() + out.start;
    for (std::size_t i = 0; i < n; ++i, e += 8) {
        const float* node = &lut.table[3 * i];
        const float* next = &lut.table[3 * std::min(i + 1, n - 1)];
        for (int c = 0; c < 3; ++c) {
            e[c] = node[c];
            e[4 + c] = next[c] - node[c];
        }
    }
    return out;
}

inline Grid grid_of(const Lut3d& lut) {
    Grid g;
    g.table = lut.table.data();
    g.size = static_cast<std::int32_t>(lut.size);
    for (int c = 0; c < 3; ++c) {
        g.low[c] = lut.domain_min[c];
        g.inv_span[c] = 1.0f / std::fmax(lut.domain_max[c] - lut.domain_min[c], 0.000001f);
    }
    g.last = static_cast<float>(lut.size - 1);
    g.last_corner = static_cast<float>(lut.size - 2);
    return g;
}

// a > b ? a : b (kMax) or a < b ? a : b, so b where either is NaN: one instruction on eight
// lanes.
template <bool kMax, class F>
TERVIX_LANE_INLINE F lane_bound(F a, F b) {
    if constexpr (vmath::LaneTraits<F>::kLanes == 8) {
        F out;
        if constexpr (kMax)
            asm("vmaxps %2, %1, %0" : "=v"(out) : "v"(a), "v"(b));
        else
            asm("vminps %2, %1, %0" : "=v"(out) : "v"(a), "v"(b));
        return out;
    } else {
        return (kMax ? a > b : a < b) ? a : b;
    }
}
template <class F>
TERVIX_LANE_INLINE F lane_min(F a, F b) {
    return lane_bound<false>(a, b);
}
template <class F>
TERVIX_LANE_INLINE F lane_max(F a, F b) {
    return lane_bound<true>(a, b);
}
// True when every lane of a comparison's result is set (eight lanes: one mask extraction).
template <class M>
TERVIX_LANE_INLINE bool all_lanes(M mask) {
    if constexpr (std::is_arithmetic_v<M>) {
        return mask != 0;
    } else if constexpr (sizeof(M) == 32) {
        int bits;
        asm("vmovmskps %1, %0" : "=r"(bits) : "x"(mask));
        return bits == 0xff;
    } else {
        return !vmath::any(mask == 0);
    }
}
// vmath::clamp01 (NaN gives 0).
template <class F>
TERVIX_LANE_INLINE F clamp01(F x) {
    return lane_min(lane_max(x, vmath::splat<F>(0.0f)), vmath::splat<F>(1.0f));
}

// The cell of one axis for lanes of domain values: the grid position clamped to the grid (a NaN
// takes the lower face), its lower corner (at most size - 2, as a float) and the fraction above
// it.
template <class F>
TERVIX_LANE_INLINE void cell_of(const Grid& g, int axis, F x, F& corner, F& fraction) {
    using T = vmath::LaneTraits<F>;
    const F t = clamp01((x - g.low[axis]) * g.inv_span[axis]) * g.last;
    corner = lane_min(T::to_float(T::truncate(t)), vmath::splat<F>(g.last_corner));
    fraction = t - corner;
}

// a + (b - a) t.
template <class F>
TERVIX_LANE_INLINE F lerp(F a, F b, F t) {
    return a + (b - a) * t;
}

// The cell of lanes of domain values: the index of its lower corner (red + size (green + size
// blue)) and the fractions above it per axis.
template <class F>
TERVIX_LANE_INLINE void cell_and_fractions(const Grid& g, F r, F gr, F b, vmath::IntOf<F>& cell,
                                           F& fr, F& fg, F& fb) {
    F cr, cg, cb;
    cell_of(g, 0, r, cr, fr);
    cell_of(g, 1, gr, cg, fg);
    cell_of(g, 2, b, cb, fb);
    // Exact in floats: the index stays below 256^3 = 2^24.
    const float size = static_cast<float>(g.size);
    cell = vmath::LaneTraits<F>::truncate(cr + size * (cg + size * cb));
}

// The trilinear blend of a cell, per colour channel: the cell's four edges along red (green and
// blue corners (0, 0), (1, 0), (0, 1), (1, 1)) as their lower end a and the difference d to the
// upper end; a and d are each blended along green, then blue, and the colour is a + d fr. Lanes
// read the corners by index; one pixel's red-neighbour entries (RedPairs) hold a and d side by
// side, so paired_pixel blends both at once in the same order.
template <class F>
TERVIX_LANE_INLINE void blend_cell(const Grid& g, vmath::IntOf<F> cell, F fr, F fg, F fb, F& r,
                                   F& gr, F& b) {
    const vmath::IntOf<F> entry = 3 * cell;
    const std::int64_t step_g = 3 * static_cast<std::int64_t>(g.size);
    const std::int64_t step_b = step_g * g.size;
    const std::int64_t offsets[4] = {0, step_g, step_b, step_b + step_g};
    F out[3];
    for (int c = 0; c < 3; ++c) {
        F a[4], d[4];
        for (int k = 0; k < 4; ++k) {
            const float* p = g.table + c + offsets[k];
            a[k] = vmath::gather<F>(p, entry);
            d[k] = vmath::gather<F>(p + 3, entry) - a[k];
        }
        const F low = lerp(lerp(a[0], a[1], fg), lerp(a[2], a[3], fg), fb);
        const F step = lerp(lerp(d[0], d[1], fg), lerp(d[2], d[3], fg), fb);
        out[c] = low + step * fr;
    }
    r = out[0];
    gr = out[1];
    b = out[2];
}

// One pixel's colour (red, green, blue, then a meaningless fourth place) from the red-neighbour
// layout, as blend_cell computes it: each edge's entry (a, d) is one 32-byte load, blended along
// green and blue for a and d at once. Only in code built for AVX2.
TERVIX_LANE_INLINE vmath::F4 paired_pixel(const float* pairs, std::int32_t cell,
                                          std::int64_t step_g, std::int64_t step_b, float fr,
                                          float fg, float fb) {
    using vmath::F8;
    const float* p = pairs + 8 * static_cast<std::int64_t>(cell);
    F8 e00, e10, e01, e11;
    std::memcpy(&e00, p, sizeof(F8));
    std::memcpy(&e10, p + step_g, sizeof(F8));
    std::memcpy(&e01, p + step_b, sizeof(F8));
    std::memcpy(&e11, p + step_b + step_g, sizeof(F8));
    const F8 tg = {fg, fg, fg, fg, fg, fg, fg, fg};
    const F8 tb = {fb, fb, fb, fb, fb, fb, fb, fb};
    const F8 w = lerp(lerp(e00, e10, tg), lerp(e01, e11, tg), tb);
    const vmath::F4 low = __builtin_shufflevector(w, w, 0, 1, 2, 3);
    const vmath::F4 step = __builtin_shufflevector(w, w, 4, 5, 6, 7);
    return low + step * fr;
}

// Trilinear look-up of lanes of domain values: the cell, then its blend.
template <class F>
TERVIX_LANE_INLINE void sample(const Grid& g, F& r, F& gr, F& b) {
    vmath::IntOf<F> cell;
    F fr, fg, fb;
    cell_and_fractions(g, r, gr, b, cell, fr, fg, fb);
    blend_cell(g, cell, fr, fg, fb, r, gr, b);
}

struct Settings {
    Grid grid;
    float strength = 1.0f;  // in (0, 1]
    const color::PowerSegments* encode = &color::transfer_tables().encode;
    const color::PowerSegments* decode = &color::transfer_tables().decode;
};

// The three channels encoded for the look-up, negative and NaN values as 0: color::encode with
// one range check for the three (the same bits).
template <class F>
TERVIX_LANE_INLINE void encode_channels(const color::PowerSegments& segments, F (&c)[3]) {
    for (F& x : c) x = lane_max(x, vmath::splat<F>(0.0f));
    const F high = lane_max(lane_max(c[0], c[1]), c[2]);
    if (!all_lanes(high < segments.top)) {
        for (F& x : c) x = color::encode(x);
        return;
    }
    for (F& x : c) {
        const F curve = color::segments_value(segments, x) - 0.055f;
        x = x <= 0.0031308f ? 12.92f * x : curve;
    }
}

// One looked-up channel decoded after clamping to 0..1 (1 decodes to exactly 1): color::decode's
// segments, read without its range check (u + 0.055 lies inside them for every u in 0..1), and
// its linear part as a product with 1 / 12.92.
template <class F>
TERVIX_LANE_INLINE F decode_channel(const color::PowerSegments& segments, F x) {
    const F u = clamp01(x);
    const F curve = color::segments_value(segments, u + 0.055f);
    const F linear = u * (1.0f / 12.92f);
    return u < 1.0f ? (u <= 0.04045f ? linear : curve) : vmath::splat<F>(1.0f);
}

// The lane kernel: colour encoded (negative and NaN channels as 0), looked up, decoded after
// clamping to 0..1 (1 decodes to exactly 1) and mixed with the input by the strength; alpha kept.
struct Lanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const Settings& s, F& r, F& g, F& b, F&) const {
        F c[3] = {r, g, b};
        encode_channels(*s.encode, c);
        sample(s.grid, c[0], c[1], c[2]);
        for (F& x : c) x = decode_channel(*s.decode, x);
        r = r + (c[0] - r) * s.strength;
        g = g + (c[1] - g) * s.strength;
        b = b + (c[2] - b) * s.strength;
    }
};

// ---- rows in stages ----

// The lane kernel over rows, in chunks of kChunkGroups lane groups: every group of a chunk is
// encoded and placed in its cell, then every group looked up, then every group decoded and mixed.
// Each pass's groups are independent and short, so the processor overlaps their long chains of
// dependent steps (a whole group at once would fill its window before its first chain ends).
// Each pixel sees the operations of Lanes in the same order, so the bits are those of
// apply_lut_pixel on every path.
inline constexpr int kChunkGroups = 16;
// How far ahead the first and last passes ask for their input and output.
inline constexpr std::uint64_t kPrefetchChunks = 1;

template <class F>
struct Chunk {
    static constexpr int kN = vmath::LaneTraits<F>::kLanes;
    static constexpr int kPixels = kChunkGroups * kN;
    // The input as channel lanes, group after group (red, green, blue, alpha lanes).
    alignas(32) float in[4 * kPixels];
    // The cells, and the fractions as channel lanes (red, green, blue lanes per group).
    alignas(32) std::int32_t cell[kPixels];
    alignas(32) float fraction[3 * kPixels];
    // The looked-up colours, four floats a pixel (the fourth meaningless).
    alignas(32) float looked[4 * kPixels];
};

template <class F>
TERVIX_LANE_INLINE F load_lanes(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class F>
TERVIX_LANE_INLINE void store_lanes(float* p, F v) {
    std::memcpy(p, &v, sizeof v);
}

// Asks for the kN pixels kPrefetchChunks chunks after p (input when kWrite is false, output when
// true; see detail::prefetch_pixels_ahead).
template <class F, bool kWrite>
TERVIX_LANE_INLINE void prefetch_group_ahead(const float* p) {
    detail::prefetch_pixels_ahead<F, kWrite>(
        p, kPrefetchChunks * sizeof(float) * 4 * Chunk<F>::kPixels);
}

// Stage one of a chunk: groups of pixels [first, first + kN) read (the last one padded when the
// row ends inside it), encoded and placed in their cells.
template <class F>
TERVIX_LANE_INLINE void place_groups(const Settings& s, Chunk<F>& c, const float* src,
                                     std::uint64_t n, int groups) {
    using I = vmath::IntOf<F>;
    constexpr int kN = Chunk<F>::kN;
    for (int k = 0; k < groups; ++k) {
        F v[4];
        const std::uint64_t first = static_cast<std::uint64_t>(k) * kN;
        prefetch_group_ahead<F, false>(src + 4 * first);
        if (first + kN <= n) {
            for (int j = 0; j < 4; ++j) v[j] = load_lanes<F>(src + 4 * first + j * kN);
        } else {
            float pad[4 * kN] = {};
            std::memcpy(pad, src + 4 * first, (n - first) * 4 * sizeof(float));
            for (int j = 0; j < 4; ++j) v[j] = load_lanes<F>(pad + j * kN);
        }
        detail::transpose_pixels(v[0], v[1], v[2], v[3]);
        float* in = c.in + 4 * kN * k;
        for (int j = 0; j < 4; ++j) store_lanes(in + j * kN, v[j]);
        F e[3] = {v[0], v[1], v[2]};
        encode_channels(*s.encode, e);
        I cell;
        F fr, fg, fb;
        cell_and_fractions(s.grid, e[0], e[1], e[2], cell, fr, fg, fb);
        std::memcpy(c.cell + kN * k, &cell, sizeof cell);
        float* f = c.fraction + 3 * kN * k;
        store_lanes(f, fr);
        store_lanes(f + kN, fg);
        store_lanes(f + 2 * kN, fb);
    }
}

// Stage two: every pixel's colour looked up, pixel by pixel from the red-neighbour layout on
// eight lanes, else group by group.
template <class F>
TERVIX_LANE_INLINE void look_up_groups(const Settings& s, Chunk<F>& c, int groups) {
    constexpr int kN = Chunk<F>::kN;
    if constexpr (kN == 8) {
        if (s.grid.pairs) {
            const std::int64_t step_g = 8 * static_cast<std::int64_t>(s.grid.size);
            const std::int64_t step_b = step_g * s.grid.size;
            // The pixel transpose puts pixels 0, 2, 4, 6, 1, 3, 5, 7 of a group in lanes 0 to 7.
            for (int k = 0; k < groups; ++k) {
                const std::int32_t* cell = c.cell + kN * k;
                const float* f = c.fraction + 3 * kN * k;
                float* looked = c.looked + 4 * kN * k;
                for (int lane = 0; lane < kN; ++lane) {
                    const int pixel = 2 * (lane & 3) + (lane >> 2);
                    store_lanes(looked + 4 * pixel,
                                paired_pixel(s.grid.pairs, cell[lane], step_g, step_b, f[lane],
                                             f[kN + lane], f[2 * kN + lane]));
                }
            }
            return;
        }
    }
    for (int k = 0; k < groups; ++k) {
        vmath::IntOf<F> cell;
        std::memcpy(&cell, c.cell + kN * k, sizeof cell);
        const float* f = c.fraction + 3 * kN * k;
        F v[4];
        blend_cell(s.grid, cell, load_lanes<F>(f), load_lanes<F>(f + kN), load_lanes<F>(f + 2 * kN),
                   v[0], v[1], v[2]);
        v[3] = vmath::splat<F>(0.0f);
        detail::transpose_pixels(v[0], v[1], v[2], v[3]);
        for (int j = 0; j < 4; ++j) store_lanes(c.looked + 4 * kN * k + j * kN, v[j]);
    }
}

// Stage three: every group decoded, mixed with its input and written (the padded part of a last
// group dropped).
template <class F>
TERVIX_LANE_INLINE void finish_groups(const Settings& s, const Chunk<F>& c, float* dst,
                                      std::uint64_t n, int groups) {
    constexpr int kN = Chunk<F>::kN;
    for (int k = 0; k < groups; ++k) {
        F l[4];
        for (int j = 0; j < 4; ++j) l[j] = load_lanes<F>(c.looked + 4 * kN * k + j * kN);
        detail::transpose_pixels(l[0], l[1], l[2], l[3]);
        const float* in = c.in + 4 * kN * k;
        F v[4];
        for (int j = 0; j < 3; ++j) {
            const F x = load_lanes<F>(in + j * kN);
            v[j] = x + (decode_channel(*s.decode, l[j]) - x) * s.strength;
        }
        v[3] = load_lanes<F>(in + 3 * kN);
        detail::transpose_pixels(v[0], v[1], v[2], v[3]);
        const std::uint64_t first = static_cast<std::uint64_t>(k) * kN;
        prefetch_group_ahead<F, true>(dst + 4 * first);
        if (first + kN <= n) {
            for (int j = 0; j < 4; ++j) store_lanes(dst + 4 * first + j * kN, v[j]);
        } else {
            float pad[4 * kN];
            for (int j = 0; j < 4; ++j) store_lanes(pad + j * kN, v[j]);
            std::memcpy(dst + 4 * first, pad, (n - first) * 4 * sizeof(float));
        }
    }
}

// Pixels [0, n) of a row segment through the stages (n at most a chunk's pixels).
template <class F>
TERVIX_LANE_INLINE void lut_chunk(const Settings& s, Chunk<F>& c, const float* src, float* dst,
                                  std::uint64_t n) {
    constexpr int kN = Chunk<F>::kN;
    const int groups = static_cast<int>((n + kN - 1) / kN);
    place_groups(s, c, src, n, groups);
    look_up_groups(s, c, groups);
    finish_groups(s, c, dst, n, groups);
}

template <class F>
TERVIX_LANE_INLINE void lut_rows(const RgbaImage& in, RgbaImage& out, const Settings& settings,
                                 std::uint64_t y0, std::uint64_t y1) {
    // Local copies of the settings and of the transfer segments: stores to the chunk and the
    // output cannot alias them, so their values stay in registers across the passes.
    const color::PowerSegments encode = *settings.encode, decode = *settings.decode;
    Settings local = settings;
    local.encode = &encode;
    local.decode = &decode;
    Chunk<F> chunk;
    const std::uint64_t width = in.width;
    for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = 0; x < width; x += Chunk<F>::kPixels)
            lut_chunk<F>(local, chunk, in.row(y) + 4 * x, out.row(y) + 4 * x,
                         std::min<std::uint64_t>(Chunk<F>::kPixels, width - x));
}

// The instruction sets the rows are built for: the portable set (four lanes), AVX2 (eight), and
// AVX2 code that may also use the AVX-512 registers and masks (the same eight lanes and the same
// operations, so the same bits, in fewer instructions: no spilled registers, one-instruction
// blends and two-register permutations).
enum class LutRows : std::uint8_t { Portable, Avx2, Avx2Wide };
inline constexpr LutRows kLutRows[] = {LutRows::Portable, LutRows::Avx2, LutRows::Avx2Wide};
// True when this processor runs them.
bool lut_rows_available(LutRows rows);
// The fastest this processor runs, chosen once per process.
LutRows best_lut_rows();

__attribute__((flatten)) inline void lut_rows_portable(const RgbaImage& in, RgbaImage& out,
                                                       const Settings& settings, std::uint64_t y0,
                                                       std::uint64_t y1) {
    lut_rows<vmath::F4>(in, out, settings, y0, y1);
}

__attribute__((target("avx2"), flatten)) inline void lut_rows_avx2(const RgbaImage& in,
                                                                   RgbaImage& out,
                                                                   const Settings& settings,
                                                                   std::uint64_t y0,
                                                                   std::uint64_t y1) {
    lut_rows<vmath::F8>(in, out, settings, y0, y1);
}

__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"), flatten)) inline void
lut_rows_avx2_wide(const RgbaImage& in, RgbaImage& out, const Settings& settings, std::uint64_t y0,
                   std::uint64_t y1) {
    lut_rows<vmath::F8>(in, out, settings, y0, y1);
}

// A new image of the input's size through the kernel, rows in parallel, built for `rows` (which
// must be available). Throws the MemoryError of RgbaImage::create on a refusal.
inline RgbaImage map_lut(const RgbaImage& in, const Settings& settings,
                         LutRows rows = best_lut_rows()) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    parallel_rows(in.height, [&](std::uint64_t y0, std::uint64_t y1) {
        switch (rows) {
            case LutRows::Avx2Wide:
                return lut_rows_avx2_wide(in, out, settings, y0, y1);
            case LutRows::Avx2:
                return lut_rows_avx2(in, out, settings, y0, y1);
            default:
                return lut_rows_portable(in, out, settings, y0, y1);
        }
    });
    return out;
}

}  // namespace tervix::engine::lut_kernel
