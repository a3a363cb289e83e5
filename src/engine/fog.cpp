#include "engine/fog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/field_kernels.h"
#include "engine/op_context.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// floor(v) as a signed 64-bit lattice index: saturating, NaN as 0.
std::int64_t lattice_index(float v) {
    if (std::isnan(v)) return 0;
    const float f = std::floor(v);
    if (f >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    if (f <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(f);
}

float cell_fraction(float f) {
    if (!(f >= 0.0f)) return 0.0f;
    return f > 1.0f ? 1.0f : f;
}

float lattice_value(std::int64_t i, std::int64_t j) {
    const std::uint64_t s =
        static_cast<std::uint64_t>(i) * 374761393ull + static_cast<std::uint64_t>(j) * 668265263ull;
    const auto z = static_cast<std::uint32_t>((s >> 13) ^ s) * 1274126177u;
    return static_cast<float>((z ^ (z >> 16)) & 65535u) / 65535.0f;
}

}  // namespace

std::array<float, 3> fog_color(float hue, float sat_percent, float level_percent) {
    const float v = srgb_decode_open(std::clamp(level_percent / 100.0f, 0.02f, 0.98f));
    float h = std::fmod(hue, 360.0f);
    if (h < 0.0f) h += 360.0f;
    if (!std::isfinite(h)) h = 0.0f;
    const float x = 1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f);
    std::array<float, 3> pure{};
    switch (static_cast<int>(std::floor(h / 60.0f))) {
        case 0:
            pure = {1.0f, x, 0.0f};
            break;
        case 1:
            pure = {x, 1.0f, 0.0f};
            break;
        case 2:
            pure = {0.0f, 1.0f, x};
            break;
        case 3:
            pure = {0.0f, x, 1.0f};
            break;
        case 4:
            pure = {x, 0.0f, 1.0f};
            break;
        default:
            pure = {1.0f, 0.0f, x};
            break;
    }
    const float sat = sat_percent / 100.0f;
    std::array<float, 3> c{};
    for (std::size_t k = 0; k < 3; ++k) c[k] = v * ((1.0f - sat) + sat * pure[k]);
    return c;
}

FogSetup fog_setup(const graph::ParamMap& params, const OpFrame& frame) {
    FogSetup s;
    s.density = number_param_or(params, "density", 0.0) / 100.0f;
    s.start = number_param_or(params, "start", 0.0) / 100.0f;
    s.exponent = std::pow(10.0f, (number_param_or(params, "falloff", 50.0) - 50.0f) / 50.0f);
    s.texture = number_param_or(params, "texture", 0.0) / 100.0f;
    s.desat = number_param_or(params, "desat", 0.0) / 100.0f;
    s.first_row = frame.first_row;
    const float z = number_param_or(params, "texture_size", 30.0) / 100.0f;
    s.cell = std::max(frame.short_side / (z * 10.0f + 1.5f), 1.0f);
    const float shift = number_param_or(params, "texture_shift", 0.0);
    s.off_x = frame.roi_x * frame.full_width / s.cell + 7.77f * shift;
    s.off_y = frame.roi_y * frame.full_height / s.cell + 3.33f * shift;
    s.color = fog_color(number_param_or(params, "fog_hue", 220.0),
                        number_param_or(params, "fog_sat", 10.0),
                        number_param_or(params, "fog_level", 72.0));
    return s;
}

float fog_value_noise(float u, float v) {
    const std::int64_t i = lattice_index(u);
    const std::int64_t j = lattice_index(v);
    // Far outside the lattice's range (or NaN) the fraction is held to the cell.
    const float fx = cell_fraction(u - static_cast<float>(i));
    const float fy = cell_fraction(v - static_cast<float>(j));
    const float sx = (3.0f - 2.0f * fx) * (fx * fx);
    const float sy = (3.0f - 2.0f * fy) * (fy * fy);
    // Neighbours wrap like the lattice hash does.
    const auto next = [](std::int64_t a) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + 1u);
    };
    const float top = lattice_value(i, j) + (lattice_value(next(i), j) - lattice_value(i, j)) * sx;
    const float bottom = lattice_value(i, next(j)) +
                         (lattice_value(next(i), next(j)) - lattice_value(i, next(j))) * sx;
    return top + (bottom - top) * sy;
}

namespace {

// std::clamp(v, lo, hi) over lanes: NaN passes through as it does there.
template <class F>
TERVIX_LANE_INLINE F clamp_as_std(F v, float lo, float hi) {
    const F l = vmath::splat<F>(lo), h = vmath::splat<F>(hi);
    const F upper = h < v ? h : v;
    return v < l ? l : upper;
}

// The share of the distance past the start, held to 0..1.
template <class F>
TERVIX_LANE_INLINE F fog_distance_share(const FogSetup& s, F d) {
    return clamp_as_std<F>((d - s.start) / std::max(1.0f - s.start, 0.001f), 0.0f, 1.0f);
}

// The amount at share t before the texture.
template <class F>
TERVIX_LANE_INLINE F fog_plain_amount(const FogSetup& s, F t) {
    const F shaped = s.exponent == 1.0f ? t : vmath::pow(t, vmath::splat<F>(s.exponent));
    return 1.0f - vmath::exp((-3.0f * s.density) * shaped);
}

// The amount e scaled by the texture at noise n (three octaves, 0..1).
template <class F>
TERVIX_LANE_INLINE F fog_textured(const FogSetup& s, F e, F n0, F n1, F n2) {
    const F n = (0.5f * n0 + 0.25f * n1 + 0.125f * n2) / 0.875f;
    return clamp_as_std<F>(e * (1.0f + s.texture * (2.0f * n - 1.0f) * 0.85f), 0.0f, 1.0f);
}

// The scene, partly desaturated by share t, blended towards the fog colour by e.
template <class F>
TERVIX_LANE_INLINE void fog_blend(const FogSetup& s, F t, F e, F& r, F& g, F& b) {
    const F lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const F keep = s.desat * t;
    const F cr = r + keep * (lum - r);
    const F cg = g + keep * (lum - g);
    const F cb = b + keep * (lum - b);
    r = cr + (s.color[0] - cr) * e;
    g = cg + (s.color[1] - cg) * e;
    b = cb + (s.color[2] - cb) * e;
}

float fog_amount_at(const FogSetup& s, float t, std::uint64_t x, std::uint64_t y) {
    const float e = fog_plain_amount(s, t);
    if (!(s.texture > 0.0f)) return e;
    const float u = static_cast<float>(x) / s.cell + s.off_x;
    const float v = static_cast<float>(y + s.first_row) / s.cell + s.off_y;
    return fog_textured(s, e, fog_value_noise(u, v), fog_value_noise(2.1f * u, 2.1f * v),
                        fog_value_noise(4.41f * u, 4.41f * v));
}

}  // namespace

float fog_amount(const FogSetup& s, float d, std::uint64_t x, std::uint64_t y) {
    return fog_amount_at(s, fog_distance_share(s, d), x, y);
}

void fog_pixel(const FogSetup& s, const float* in, float d, std::uint64_t x, std::uint64_t y,
               float* out) {
    const float t = fog_distance_share(s, d);
    const float e = fog_amount_at(s, t, x, y);
    float r = in[0], g = in[1], b = in[2];
    fog_blend(s, t, e, r, g, b);
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = in[3];
}

namespace {

// Lattice columns of a row below this magnitude are read in lanes (a float's floor then fits a
// 32-bit integer exactly); beyond it the row takes the pixel-by-pixel road.
constexpr float kLaneLattice = 0x1p22f;

// The lattice column of a group's first pixel (its first lane), and whether its last pixel (the
// last lane) lies in the same column.
template <class I>
TERVIX_LANE_INLINE std::int32_t first_lane(I k) {
    if constexpr (std::is_arithmetic_v<I>)
        return k;
    else
        return k[0];
}
template <class I>
TERVIX_LANE_INLINE bool same_column(I k) {
    if constexpr (std::is_arithmetic_v<I>)
        return true;
    else
        return k[0] == k[sizeof(I) / sizeof(std::int32_t) - 1];
}

// One octave's lattice values along one row: the two lattice rows around the row's v, for the
// lattice columns its u values cover. Pixels blend them exactly as fog_value_noise does.
struct OctaveRow {
    float scale = 1.0f;
    std::int64_t i0 = 0;
    std::vector<float> top;
    std::vector<float> bottom;
    float sy = 0.0f;
    bool cached = false;
    bool lanes = false;  // cached, and every lattice column below kLaneLattice
    float v = 0.0f;

    void prepare(float row_v, float u_first, float u_last) {
        v = scale * row_v;
        const std::int64_t j = lattice_index(v);
        sy = cell_fraction(v - static_cast<float>(j));
        sy = (3.0f - 2.0f * sy) * (sy * sy);
        const float first = scale * u_first, last = scale * u_last;
        const std::int64_t a = lattice_index(first);
        const std::int64_t b = lattice_index(last);
        cached = b >= a && b - a < (1 << 20);
        if (!cached) return;
        lanes = std::fabs(first) < kLaneLattice && std::fabs(last) < kLaneLattice;
        i0 = a;
        const auto n = static_cast<std::size_t>(b - a) + 2;
        top.resize(n);
        bottom.resize(n);
        const auto jn = static_cast<std::int64_t>(static_cast<std::uint64_t>(j) + 1u);
        for (std::size_t k = 0; k < n; ++k) {
            const auto i = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + k);
            top[k] = lattice_value(i, j);
            bottom[k] = lattice_value(i, jn);
        }
    }

    float at(float u) const {
        const float us = scale * u;
        if (!cached) return fog_value_noise(us, v);
        const std::int64_t i = lattice_index(us);
        const auto k = static_cast<std::size_t>(i - i0);
        const float fx = cell_fraction(us - static_cast<float>(i));
        const float sx = (3.0f - 2.0f * fx) * (fx * fx);
        const float t = top[k] + (top[k + 1] - top[k]) * sx;
        const float b = bottom[k] + (bottom[k + 1] - bottom[k]) * sx;
        return t + (b - t) * sy;
    }

    // The lattice column of u (counted from i0) and its blend weight, as at() finds them, when
    // `lanes` holds. Neither depends on the row: fog_image finds them once per column.
    template <class F>
    TERVIX_LANE_INLINE void column_of(F u, vmath::IntOf<F>& k, F& sx) const {
        using T = vmath::LaneTraits<F>;
        const F us = scale * u;
        const F whole = T::to_float(T::truncate(us));
        const F fl = whole > us ? whole - 1.0f : whole;  // floor, exact below kLaneLattice
        k = T::truncate(fl) - static_cast<std::int32_t>(i0);
        const F f = us - fl;
        const F fx = f >= 0.0f ? (f > 1.0f ? vmath::splat<F>(1.0f) : f) : vmath::splat<F>(0.0f);
        sx = (3.0f - 2.0f * fx) * (fx * fx);
    }

    // at() for lanes at lattice columns k with blend weights sx (from column_of): the same
    // operations on the same values.
    template <class F>
    TERVIX_LANE_INLINE F at_column(vmath::IntOf<F> k, F sx) const {
        F t0, t1, b0, b1;
        // u grows along the row, so a group whose first and last lanes share a lattice column
        // (nearly every group: cells are many pixels wide) reads that column once.
        if (same_column(k)) {
            const auto c = static_cast<std::size_t>(first_lane(k));
            t0 = vmath::splat<F>(top[c]);
            t1 = vmath::splat<F>(top[c + 1]);
            b0 = vmath::splat<F>(bottom[c]);
            b1 = vmath::splat<F>(bottom[c + 1]);
        } else {
            t0 = vmath::gather<F>(top.data(), k);
            t1 = vmath::gather<F>(top.data() + 1, k);
            b0 = vmath::gather<F>(bottom.data(), k);
            b1 = vmath::gather<F>(bottom.data() + 1, k);
        }
        const F t = t0 + (t1 - t0) * sx;
        const F b = b0 + (b1 - b0) * sx;
        return t + (b - t) * sy;
    }
};

// Each column's lattice column and blend weight in each octave (OctaveRow::column_of), found
// once for all rows: u depends on the column alone.
struct OctaveColumns {
    std::array<std::vector<std::int32_t>, 3> k;
    std::array<std::vector<float>, 3> sx;
};

// What the pixels of one row share: the texture's octaves and their columns (none without
// texture).
struct FogRow {
    const FogSetup* setup = nullptr;
    const std::array<OctaveRow, 3>* octaves = nullptr;
    const OctaveColumns* columns = nullptr;
};

// The pixel of a group of eight held in each lane after the channel transpose.
constexpr std::int32_t kPixelOfLane[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// The pixels x .. x + lanes - 1 of a row (x below 2^31), F a lane type or float.
template <class F>
TERVIX_LANE_INLINE void fog_group(const FogRow& row, const float* src, const float* d,
                                  std::int32_t x, float* dst) {
    using T = vmath::LaneTraits<F>;
    constexpr int kN = T::kLanes;
    const FogSetup& s = *row.setup;
    F r, g, b, a, dist;
    if constexpr (kN == 1) {
        r = src[0], g = src[1], b = src[2], a = src[3], dist = d[0];
    } else {
        std::memcpy(&r, src, sizeof(F));
        std::memcpy(&g, src + kN, sizeof(F));
        std::memcpy(&b, src + 2 * kN, sizeof(F));
        std::memcpy(&a, src + 3 * kN, sizeof(F));
        std::memcpy(&dist, d, sizeof(F));
        detail::transpose_pixels(r, g, b, a);
        // Eight lanes transpose each half apart: lane k holds pixel kPixelOfLane[k].
        if constexpr (kN == 8) dist = __builtin_shufflevector(dist, dist, 0, 2, 4, 6, 1, 3, 5, 7);
    }
    const F t = fog_distance_share(s, dist);
    F e = fog_plain_amount(s, t);
    if (row.octaves != nullptr) {
        const auto& o = *row.octaves;
        const OctaveColumns& c = *row.columns;
        F n[3];
        for (int i = 0; i < 3; ++i) {
            vmath::IntOf<F> k;
            F sx;
            if constexpr (kN == 1) {
                k = c.k[i][x], sx = c.sx[i][x];
            } else {
                std::memcpy(&k, c.k[i].data() + x, sizeof(k));
                std::memcpy(&sx, c.sx[i].data() + x, sizeof(F));
                if constexpr (kN == 8) {
                    k = __builtin_shufflevector(k, k, 0, 2, 4, 6, 1, 3, 5, 7);
                    sx = __builtin_shufflevector(sx, sx, 0, 2, 4, 6, 1, 3, 5, 7);
                }
            }
            n[i] = o[i].at_column(k, sx);
        }
        e = fog_textured(s, e, n[0], n[1], n[2]);
    }
    fog_blend(s, t, e, r, g, b);
    if constexpr (kN == 1) {
        dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = a;
    } else {
        detail::transpose_pixels(r, g, b, a);
        std::memcpy(dst, &r, sizeof(F));
        std::memcpy(dst + kN, &g, sizeof(F));
        std::memcpy(dst + 2 * kN, &b, sizeof(F));
        std::memcpy(dst + 3 * kN, &a, sizeof(F));
    }
}

// A row of w pixels (w below 2^31) in groups of F's lanes, the last pixels one by one.
template <class F>
TERVIX_LANE_INLINE void fog_row_lanes(const FogRow& row, const float* src, const float* d,
                                      std::int32_t w, float* dst) {
    constexpr std::int32_t kN = vmath::LaneTraits<F>::kLanes;
    const FogRow local = row;
    std::int32_t x = 0;
    for (; x + kN <= w; x += kN) fog_group<F>(local, src + 4 * x, d + x, x, dst + 4 * x);
    for (; x < w; ++x) fog_group<float>(local, src + 4 * x, d + x, x, dst + 4 * x);
}

__attribute__((target("avx2"), flatten)) void fog_row_avx2(const FogRow& row, const float* src,
                                                           const float* d, std::int32_t w,
                                                           float* dst) {
    fog_row_lanes<vmath::F8>(row, src, d, w, dst);
}

__attribute__((flatten)) void fog_row_portable(const FogRow& row, const float* src, const float* d,
                                               std::int32_t w, float* dst) {
    fog_row_lanes<vmath::F4>(row, src, d, w, dst);
}

// A row pixel by pixel with the octaves read one column at a time (lattice columns too far out
// for lanes, or rows of 2^31 pixels and more).
void fog_row_pixels(const FogSetup& s, const std::array<OctaveRow, 3>* octaves, const float* src,
                    const float* d, std::uint64_t w, std::uint64_t y, float* dst) {
    for (std::uint64_t x = 0; x < w; ++x) {
        if (octaves == nullptr) {
            fog_pixel(s, src + 4 * x, d[x], x, y, dst + 4 * x);
            continue;
        }
        const float t = fog_distance_share(s, d[x]);
        const float u = static_cast<float>(x) / s.cell + s.off_x;
        const auto& o = *octaves;
        const float e = fog_textured(s, fog_plain_amount(s, t), o[0].at(u), o[1].at(u), o[2].at(u));
        float r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2];
        fog_blend(s, t, e, r, g, b);
        dst[4 * x] = r;
        dst[4 * x + 1] = g;
        dst[4 * x + 2] = b;
        dst[4 * x + 3] = src[4 * x + 3];
    }
}

}  // namespace

namespace {

// One output row y from its distances d, the octaves' lattice rows prepared in `oct` (kept by the
// caller from row to row, so their storage is reused).
void fog_row(const RgbaImage& in, const float* d, const FogSetup& setup, vmath::LaneSet set,
             const OctaveColumns* columns, std::uint64_t y, std::array<OctaveRow, 3>& oct,
             RgbaImage& out) {
    const std::uint64_t w = in.width;
    const float* src = in.row(y);
    float* dst = out.row(y);
    const bool textured = setup.texture > 0.0f;
    bool lanes = w < (1ull << 31);
    if (textured) {
        oct[0].scale = 1.0f;
        oct[1].scale = 2.1f;
        oct[2].scale = 4.41f;
        const float row_v = static_cast<float>(y + setup.first_row) / setup.cell + setup.off_y;
        const float u_first = 0.0f / setup.cell + setup.off_x;
        const float u_last = static_cast<float>(w - 1) / setup.cell + setup.off_x;
        for (OctaveRow& o : oct) {
            o.prepare(row_v, u_first, u_last);
            lanes = lanes && o.lanes;
        }
    }
    const std::array<OctaveRow, 3>* octaves = textured ? &oct : nullptr;
    if (!lanes || (textured && !columns)) {
        fog_row_pixels(setup, octaves, src, d, w, y, dst);
        return;
    }
    const FogRow row{&setup, octaves, columns};
    const auto n = static_cast<std::int32_t>(w);
    if (set == vmath::LaneSet::Avx2)
        fog_row_avx2(row, src, d, n, dst);
    else
        fog_row_portable(row, src, d, n, dst);
}

// Rows of about this many pixels at least per task, so the octaves' storage and a row reader's
// buffer serve many rows.
constexpr std::uint64_t kTaskPixels = 16384;

std::uint64_t fog_rows_per_task(std::uint64_t width) {
    return std::max<std::uint64_t>(1, kTaskPixels / std::max<std::uint64_t>(width, 1));
}

// The octaves' columns of a textured render whose rows take the lanes (none otherwise: the rows
// then go pixel by pixel). Which rows take the lanes, and every column's lattice column and
// weight, depend on the columns alone, so row 0 stands for all.
std::optional<OctaveColumns> octave_columns(const FogSetup& setup, std::uint64_t w) {
    if (!(setup.texture > 0.0f) || w == 0 || w >= (1ull << 31)) return std::nullopt;
    std::array<OctaveRow, 3> oct;
    oct[1].scale = 2.1f;
    oct[2].scale = 4.41f;
    const float u_first = 0.0f / setup.cell + setup.off_x;
    const float u_last = static_cast<float>(w - 1) / setup.cell + setup.off_x;
    for (OctaveRow& o : oct) {
        o.prepare(setup.off_y, u_first, u_last);
        if (!o.lanes) return std::nullopt;
    }
    OctaveColumns c;
    for (int i = 0; i < 3; ++i) {
        c.k[i].resize(w);
        c.sx[i].resize(w);
    }
    for (std::uint64_t x = 0; x < w; ++x) {
        const float u = static_cast<float>(static_cast<std::int32_t>(x)) / setup.cell + setup.off_x;
        for (int i = 0; i < 3; ++i) oct[i].column_of(u, c.k[i][x], c.sx[i][x]);
    }
    return c;
}

}  // namespace

RgbaImage fog_image(const RgbaImage& in, std::span<const float> distance, const FogSetup& setup,
                    vmath::LaneSet set) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    const std::uint64_t w = in.width;
    const std::optional<OctaveColumns> columns = octave_columns(setup, w);
    const OctaveColumns* cols = columns ? &*columns : nullptr;
    parallel_rows(in.height, fog_rows_per_task(w), [&](std::uint64_t y0, std::uint64_t y1) {
        std::array<OctaveRow, 3> oct;
        for (std::uint64_t y = y0; y < y1; ++y)
            fog_row(in, distance.data() + y * w, setup, set, cols, y, oct, out);
    });
    return out;
}

RgbaImage fog_image_rows(const RgbaImage& in, const InputPlaneRows& distance,
                         const std::optional<DepthLevels>& levels, const FogSetup& setup,
                         vmath::LaneSet set) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    const std::uint64_t w = in.width;
    const std::optional<OctaveColumns> columns = octave_columns(setup, w);
    const OctaveColumns* cols = columns ? &*columns : nullptr;
    parallel_rows(in.height, fog_rows_per_task(w), [&](std::uint64_t y0, std::uint64_t y1) {
        std::array<OctaveRow, 3> oct;
        std::vector<float> d(w);
        for (std::uint64_t y = y0; y < y1; ++y) {
            read_input_plane_row(distance, y, d.data());
            if (levels)
                for (float& v : d) v = 1.0f - level_height(v, levels, false);
            fog_row(in, d.data(), setup, set, cols, y, oct, out);
        }
    });
    return out;
}

}  // namespace tervix::engine
