// Lane kernels of the per-pixel advanced operations (ops/advanced.cpp): alpha association,
// colour-space transform, chroma-key despill and soft clip. Each is written once over the lane
// type (engine/ops/pixel_kernels.h: one pixel, four, eight or sixteen at a time) in single
// precision with the 1-ulp functions of engine/vmath.h, so every lane set gives the same bits.
// Their row loops are compiled in the advanced_loops_*.cpp files, a few to a file.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/vmath.h"

namespace tervix::engine {

// The colour-space transform's decode of one pixel: the values at the three indices, NaN as 0 and
// infinities as the largest finite float, widened and decoded by the transfer code (0 linear, 1
// sRGB, any other ACEScct, at most 65504) in double precision. Precondition: every index lies
// within the values.
std::array<double, 3> decode_plane_triplet(const std::array<std::uint64_t, 3>& indices,
                                           std::span<const float> values, std::uint8_t transfer);

namespace advanced_lanes {

template <class F>
TERVIX_LANE_INLINE auto finite(F x) {
    return (x - x) == 0.0f;  // false for NaN and infinities
}

// NaN to 0 and infinities to the largest finite float. Lanes that are all finite, as nearly all
// of a picture's are, pass after one test.
template <class F>
TERVIX_LANE_INLINE F finite_sample(F x) {
    constexpr float kMax = std::numeric_limits<float>::max();
    if (!vmath::any((x - x) != 0.0f)) return x;
    const F c = x > kMax ? vmath::splat<F>(kMax) : (x < -kMax ? vmath::splat<F>(-kMax) : x);
    return x != x ? vmath::splat<F>(0.0f) : c;
}

// finite_sample of every value of the arrays x, the lanes of all passing after one test: v - v is
// 0 for a finite v and NaN otherwise, and a sum of them is 0 only where all are.
template <class F, std::size_t... N>
TERVIX_LANE_INLINE void finite_values(F (&... x)[N]) {
    F sum = vmath::splat<F>(0.0f);
    const auto add = [&sum](const auto& values) TERVIX_LANE_LAMBDA {
        for (const F& v : values) sum = sum + (v - v);
    };
    (add(x), ...);
    if (!vmath::any(sum != 0.0f)) return;
    const auto sample = [](auto& values) TERVIX_LANE_LAMBDA {
        for (F& v : values) v = finite_sample(v);
    };
    (sample(x), ...);
}

// x^(1/3) with the sign of x: a guess from the exponent bits (a third of the float's bits plus the
// bias's two thirds) refined by three Newton steps, to about an ulp; 0, infinities and NaN
// pass through.
template <class F>
TERVIX_LANE_INLINE F cbrt(F x) {
    using T = vmath::LaneTraits<F>;
    using I = vmath::IntOf<F>;
    const F m = vmath::abs(x);
    const F third = T::to_float(vmath::bits_as<I>(m)) * (1.0f / 3.0f);
    F y = vmath::bits_as<F>(T::truncate(third) + 709921077);
    for (int k = 0; k < 3; ++k) y = (2.0f * y + m / (y * y)) * (1.0f / 3.0f);
    const F root = (m == 0.0f || m == std::numeric_limits<float>::infinity()) ? m : y;
    return x < 0.0f ? -root : root;
}

// tanh x for x >= 0 (NaN stays NaN, +infinity gives 1).
template <class F>
TERVIX_LANE_INLINE F tanh_nonnegative(F x) {
    const F t = vmath::exp(-2.0f * x);
    return (1.0f - t) / (1.0f + t);
}

}  // namespace advanced_lanes

// ---- alpha association ----

enum class AlphaMode : std::uint8_t { Extract, Premultiply, Unpremultiply };
struct AlphaSettings {
    AlphaMode mode = AlphaMode::Premultiply;
};

// extract: (A, A, A, 1); premultiply: colour x max(A, 0) where A is finite and not 1;
// unpremultiply: colour / A where A is finite, not 1 and above 1e-6. Other pixels unchanged.
struct AlphaLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const AlphaSettings& s, F& r, F& g, F& b, F& a) const {
        if (s.mode == AlphaMode::Extract) {
            r = a;
            g = a;
            b = a;
            a = vmath::splat<F>(1.0f);
            return;
        }
        const auto change = advanced_lanes::finite(a) && a != 1.0f;
        if (s.mode == AlphaMode::Premultiply) {
            const F m = vmath::max0(a);
            r = change ? r * m : r;
            g = change ? g * m : g;
            b = change ? b * m : b;
            return;
        }
        const auto divide = change && a > 1e-6f;
        const F d = divide ? a : vmath::splat<F>(1.0f);
        r = divide ? r / d : r;
        g = divide ? g / d : g;
        b = divide ? b / d : b;
    }
};

// ---- colour-space transform ----

namespace advanced_lanes {

// The sRGB curve's power 1.055 x^(1/2.4) over [2^7, 2^23), above the range of the engine's own
// table: decoded ACEScct reaches 65504, and a picture's highlights in it lie mostly beyond 2^7.
inline const color::PowerSegments& srgb_encode_high_segments() {
    static const color::PowerSegments segments = color::power_segments(1.0 / 2.4, 1.055, 7);
    return segments;
}

}  // namespace advanced_lanes

struct ColorTransformSettings {
    std::array<float, 9> m{};  // row-major, applied to the column (R, G, B)
    std::uint8_t decode = 0;   // transfer codes: 0 linear, 1 sRGB curve, 2 ACEScct
    std::uint8_t encode = 0;
    // The largest decoded magnitude whose matrix rows stay within the float range; a pixel with a
    // decoded value beyond it is left to the caller's double-precision path (marked by a NaN red).
    float wide_limit = std::numeric_limits<float>::max();
    std::array<double, 9> wide_m{};  // m in doubles, for sources in ACEScct
    // The sRGB curve's tables and the logarithm's segments, by address (see color::encode_by).
    const color::TransferTables* transfer = &color::transfer_tables();
    const color::PowerSegments* srgb_high = &advanced_lanes::srgb_encode_high_segments();
    const color::LogSegments* log2 = &color::log2_segments();
};

namespace advanced_lanes {

// The ACEScct decode in doubles (plain or lanes) of a number v at most kAcesCctTop: the linear
// segment, else 2^(17.52 v - 9.72) (to about 2^-33 of itself) at most 65504. The power's exponent
// then lies within [-160, 130] wherever the power is taken (v above 0.155), so it needs no checks
// of its own; the lanes of the linear segment may compute a meaningless power, left unread. The
// linear segment multiplies by the slope's reciprocal (within an ulp of a double of dividing by
// the slope; a division of four doubles costs as much as the whole power). With Ends false the
// caller knows every lane to lie above the linear segment and at most kAcesCctBelowCap, so the
// power alone is the decode.
inline constexpr float kAcesCctTop = 1.5f;  // past 1.468, where the power reaches 65504
inline constexpr double kAcesCctLinearEnd = 0.155251141552511;
inline constexpr double kAcesCctLinearScale = 1.0 / 10.5402377416545;
// The power at 1.46 is 2^15.8592 (about 59,440) within 2^-30 of itself: below the cap.
inline constexpr float kAcesCctBelowCap = 1.46f;
// The largest float at most kAcesCctLinearEnd: a float v lies in the linear segment exactly when
// v <= kAcesCctLinearEndFloat (no float lies between the two).
inline constexpr float kAcesCctLinearEndFloat = [] {
    const float f = static_cast<float>(kAcesCctLinearEnd);
    return f <= kAcesCctLinearEnd ? f : std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) - 1);
}();
template <bool Ends = true, class D>
TERVIX_LANE_INLINE D acescct_decode(D v) {
    const D e = vmath::detail::exp2_double_within<true>(v * 17.52 - 9.72);
    if constexpr (!Ends) {
        return e;
    } else {
        const D capped = detail::at_most(e, 65504.0);
        return v <= kAcesCctLinearEnd ? (v - 0.0729055341958355) * kAcesCctLinearScale : capped;
    }
}

// The matrix rows of ACEScct values decoded (acescct_decode<Ends>), in doubles.
template <bool Ends, class D>
TERVIX_LANE_INLINE void acescct_matrix(const std::array<double, 9>& m, D v0, D v1, D v2, D* u) {
    v0 = acescct_decode<Ends>(v0);
    v1 = acescct_decode<Ends>(v1);
    v2 = acescct_decode<Ends>(v2);
    for (int k = 0; k < 3; ++k) u[k] = m[3 * k] * v0 + m[3 * k + 1] * v1 + m[3 * k + 2] * v2;
}

// The low and high halves of lanes widened to doubles (LaneTraits::low and high). Sixteen lanes
// widen each half in one instruction, where the compiler takes each apart into quarters.
template <class F>
TERVIX_LANE_INLINE void widen_halves(F x, typename vmath::LaneTraits<F>::Half& lo,
                                     typename vmath::LaneTraits<F>::Half& hi) {
    using T = vmath::LaneTraits<F>;
    if constexpr (T::kLanes == 16) {
        asm("vcvtps2pd %t[x], %[lo]\n\t"
            "vextractf32x8 $1, %[x], %t[hi]\n\t"
            "vcvtps2pd %t[hi], %[hi]"
            : [lo] "=&v"(lo), [hi] "=&v"(hi)
            : [x] "v"(x));
    } else {
        lo = T::low(x);
        hi = T::high(x);
    }
}

// acescct_matrix of each half of the lanes of M groups, rounded to float: out holds each group's
// three rows in turn.
template <bool Ends, class F, std::size_t M>
TERVIX_LANE_INLINE void acescct_lane_rows(const std::array<double, 9>& m, const F (&r)[M],
                                          const F (&g)[M], const F (&b)[M], F (&out)[3 * M]) {
    using T = vmath::LaneTraits<F>;
    for (std::size_t k = 0; k < M; ++k) {
        typename T::Half rl, rh, gl, gh, bl, bh, lo[3], hi[3];
        widen_halves(r[k], rl, rh);
        widen_halves(g[k], gl, gh);
        widen_halves(b[k], bl, bh);
        acescct_matrix<Ends>(m, rl, gl, bl, lo);
        acescct_matrix<Ends>(m, rh, gh, bh, hi);
        for (int j = 0; j < 3; ++j) out[3 * k + j] = T::join(lo[j], hi[j]);
    }
}

// The matrix rows of ACEScct values, decoded and multiplied in doubles and rounded once to
// float: the decode reaches 65504, where a matrix that subtracts large terms would magnify a
// float's rounding. The rows stay within the float range. Values above kAcesCctTop decode as it
// does (to 65504). M groups of lanes at once, out holding each group's three rows in turn: when
// the channels of every group all lie above the linear segment and at most kAcesCctBelowCap, as
// most of a picture's do, the power is taken without choosing the segment or the cap (the same
// values). Precondition: no channel is NaN.
template <class F, std::size_t M>
TERVIX_LANE_INLINE void acescct_rows(const std::array<double, 9>& m, F (&r)[M], F (&g)[M],
                                     F (&b)[M], F (&out)[3 * M]) {
    const auto held = [](F v) TERVIX_LANE_LAMBDA {
        return v < kAcesCctTop ? v : vmath::splat<F>(kAcesCctTop);
    };
    for (std::size_t k = 0; k < M; ++k) {
        r[k] = held(r[k]);
        g[k] = held(g[k]);
        b[k] = held(b[k]);
    }
    if constexpr (std::is_arithmetic_v<F>) {
        for (std::size_t k = 0; k < M; ++k) {
            double u[3];
            acescct_matrix<true>(m, static_cast<double>(r[k]), static_cast<double>(g[k]),
                                 static_cast<double>(b[k]), u);
            for (int j = 0; j < 3; ++j) out[3 * k + j] = static_cast<float>(u[j]);
        }
    } else {
        bool ends = false;
        for (std::size_t k = 0; k < M; ++k) {
            const F low = r[k] < g[k] ? (r[k] < b[k] ? r[k] : b[k]) : (g[k] < b[k] ? g[k] : b[k]);
            const F high = r[k] > g[k] ? (r[k] > b[k] ? r[k] : b[k]) : (g[k] > b[k] ? g[k] : b[k]);
            ends = ends || vmath::any(low <= kAcesCctLinearEndFloat || high > kAcesCctBelowCap);
        }
        if (ends)
            acescct_lane_rows<true>(m, r, g, b, out);
        else
            acescct_lane_rows<false>(m, r, g, b, out);
    }
}

// sRGB encoding as color::encode, with the values from 2^7 to 2^23 taken from
// srgb_encode_high_segments instead of the power (within 3 ulp of it either way).
template <class F>
TERVIX_LANE_INLINE F encode_srgb_wide(F u, const ColorTransformSettings& settings) {
    if constexpr (color::detail::kTableLanes<F>) {
        const color::PowerSegments& s = settings.transfer->encode;
        const F in_table = color::encode_in_table(s, u);
        const auto outside = (u < s.top) == 0;  // NaN included
        if (!vmath::any(outside)) return in_table;
        const color::PowerSegments& h = *settings.srgb_high;
        F high = color::segments_value(h, u) - 0.055f;
        const auto beyond = (u < h.top) == 0;  // NaN included
        if (vmath::any(beyond)) high = beyond ? color::detail::encode_power_cold(u) : high;
        return outside ? high : in_table;
    } else {
        return color::encode(u);
    }
}

template <class F>
TERVIX_LANE_INLINE F encode_transfer(F u, std::uint8_t code, const ColorTransformSettings& s) {
    if (code == 1) return encode_srgb_wide(u, s);
    if (code == 2) {
        // The division as a product with the reciprocal (an ulp at most): a division's wait held
        // up every value of the row loop.
        const F log = (color::log2_by(*s.log2, u) + 9.72f) * (1.0f / 17.52f);
        return u <= 0.0078125f ? u * 10.5402377416545f + 0.0729055341958355f : log;
    }
    return u;
}

// encode_transfer of N values by the curve Encode, the sRGB curve's lanes beyond its table found
// by one test of all of them.
template <std::uint8_t Encode, class F, std::size_t N>
TERVIX_LANE_INLINE void encode_transfers(F (&u)[N], const ColorTransformSettings& s) {
    if constexpr (Encode == 1 && color::detail::kTableLanes<F>) {
        const color::PowerSegments& t = s.transfer->encode;
        auto inside = u[0] < t.top;  // false for NaN
        for (std::size_t k = 1; k < N; ++k) inside = inside & (u[k] < t.top);
        if (vmath::any(inside == 0)) [[unlikely]] {
            for (F& v : u) v = encode_srgb_wide(v, s);
        } else {
            const color::SegmentsOf<F> held(t);
            // Unrolled: the compiler keeps a loop over several groups' values otherwise.
#pragma GCC unroll 16
            for (F& v : u) v = color::encode_in_table(held, v);
        }
    } else {
        // Unrolled, as above.
#pragma GCC unroll 16
        for (F& v : u) v = encode_transfer(v, Encode, s);
    }
}

}  // namespace advanced_lanes

namespace advanced_lanes {

// The transform from ACEScct by the curve Encode on M groups of lanes at once, each step for every
// group before the next: a group's decode, matrix and encoding are one long dependent chain, which
// the processor overlaps with the other groups'. Each group has the bits it has alone.
template <std::uint8_t Encode, class F, std::size_t M>
TERVIX_LANE_INLINE void acescct_transform(const ColorTransformSettings& s, F (&r)[M], F (&g)[M],
                                          F (&b)[M]) {
    finite_values(r, g, b);
    F u[3 * M];
    acescct_rows(s.wide_m, r, g, b, u);
    encode_transfers<Encode>(u, s);
    for (std::size_t k = 0; k < M; ++k) {
        r[k] = u[3 * k];
        g[k] = u[3 * k + 1];
        b[k] = u[3 * k + 2];
    }
    finite_values(r, g, b);
}

// The transform from a linear or sRGB source (Decode 0 or 1) by the curve Encode on M groups of
// lanes at once, each step for every group before the next; each group has the bits it has
// alone. True when some lane came out marked (a NaN red: see ColorTransformLanes).
template <std::uint8_t Decode, std::uint8_t Encode, class F, std::size_t M>
TERVIX_LANE_INLINE bool plain_transform(const ColorTransformSettings& s, F (&r)[M], F (&g)[M],
                                        F (&b)[M]) {
    F v[3 * M];
    for (std::size_t k = 0; k < M; ++k) {
        v[3 * k] = r[k];
        v[3 * k + 1] = g[k];
        v[3 * k + 2] = b[k];
    }
    finite_values(v);
    if constexpr (Decode == 1) color::decode_each_by(*s.transfer, v);
    // The decoded values are told wide before the encoding, which then holds only its own.
    F u[3 * M];
    decltype(v[0] > 0.0f) wide[M];
    bool marked = false;
    for (std::size_t k = 0; k < M; ++k) {
        const F* c = v + 3 * k;
        for (int j = 0; j < 3; ++j)
            u[3 * k + j] = s.m[3 * j] * c[0] + s.m[3 * j + 1] * c[1] + s.m[3 * j + 2] * c[2];
        wide[k] = vmath::abs(c[0]) > s.wide_limit || vmath::abs(c[1]) > s.wide_limit ||
                  vmath::abs(c[2]) > s.wide_limit;
        marked = marked || vmath::any(wide[k]);
    }
    encode_transfers<Encode>(u, s);
    finite_values(u);
    for (std::size_t k = 0; k < M; ++k) {
        r[k] = wide[k] ? vmath::splat<F>(std::numeric_limits<float>::quiet_NaN()) : u[3 * k];
        g[k] = u[3 * k + 1];
        b[k] = u[3 * k + 2];
    }
    return marked;
}

// The transform with its curves fixed at compile time (Decode 0 linear, 1 sRGB, 2 ACEScct; Encode
// 0 linear, 1 sRGB, 2 ACEScct), straight-line code for the row loops; see ColorTransformLanes.
// True when the pixels came out marked, as plain_transform.
template <std::uint8_t Decode, std::uint8_t Encode, class F>
TERVIX_LANE_INLINE bool color_transform(const ColorTransformSettings& s, F& r, F& g, F& b) {
    F rs[1] = {r}, gs[1] = {g}, bs[1] = {b};
    bool marked = false;
    if constexpr (Decode == 2)
        acescct_transform<Encode>(s, rs, gs, bs);
    else
        marked = plain_transform<Decode, Encode>(s, rs, gs, bs);
    r = rs[0];
    g = gs[0];
    b = bs[0];
    return marked;
}

// The settings' curve codes in the form color_transform takes: any decode code above 1 is
// ACEScct, any encode code other than 1 and 2 linear.
inline std::uint8_t decode_curve(const ColorTransformSettings& s) {
    return s.decode < 2 ? s.decode : std::uint8_t{2};
}
inline std::uint8_t encode_curve(const ColorTransformSettings& s) {
    return s.encode == 1 || s.encode == 2 ? s.encode : std::uint8_t{0};
}

template <std::uint8_t Decode, class F>
TERVIX_LANE_INLINE bool color_transform_to(const ColorTransformSettings& s, F& r, F& g, F& b) {
    switch (encode_curve(s)) {
        case 1:
            return color_transform<Decode, 1>(s, r, g, b);
        case 2:
            return color_transform<Decode, 2>(s, r, g, b);
        default:
            return color_transform<Decode, 0>(s, r, g, b);
    }
}

}  // namespace advanced_lanes

// Decode by the source curve (NaN read as 0, infinities as the largest float), the matrix, encode
// by the destination curve, then NaN to 0 and infinities to the largest float; alpha kept. A
// source in ACEScct is decoded and multiplied in doubles. A pixel of another source whose decoded
// values pass wide_limit comes out with a NaN red (every other output is a number), for the
// caller to work out in doubles: in floats its rows could overflow to infinities of both signs
// and read back as 0. The curves are read from the settings on every group of pixels.
struct ColorTransformLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ColorTransformSettings& s, F& r, F& g, F& b,
                                       F&) const {
        using namespace advanced_lanes;
        switch (decode_curve(s)) {
            case 1:
                color_transform_to<1>(s, r, g, b);
                return;
            case 2:
                color_transform_to<2>(s, r, g, b);
                return;
            default:
                color_transform_to<0>(s, r, g, b);
        }
    }
};

// ColorTransformLanes with the settings' curves fixed: the same bits, the row loops' kernels,
// which also run several groups at once (groups). `marked` is set once a pixel came out marked,
// so that the caller looks for such pixels only in rows that have them: a look over the output
// row cost a twentieth of the transform.
template <std::uint8_t Decode, std::uint8_t Encode>
struct ColorTransformCurveLanes {
    mutable bool marked = false;
    // Its rows are stored through the cache (kCachedStoresOf): stored past it they ran 2-6% slower
    // on four cores and 4-20% on eight or thirteen.
    static constexpr bool kCachedStores = true;
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ColorTransformSettings& s, F& r, F& g, F& b,
                                       F&) const {
        if (advanced_lanes::color_transform<Decode, Encode>(s, r, g, b)) marked = true;
    }
    // Sixteen lanes from ACEScct run three groups at once (kGroupsOf): each group's chain is long
    // (six powers in doubles, the matrix, three encodings) and sixteen lanes have the registers;
    // four ran slower. From linear and sRGB sources to sRGB or linear they run three too (sRGB to
    // Display P3 8.8 ms for 11.5 on four cores, two groups 9.3); to ACEScct, whose encoding is a
    // logarithm, more groups gained nothing. Eight lanes from ACEScct lose by it (their powers
    // fill the processor); from linear and sRGB sources they run three groups at once, whose
    // chains of table reads the processor overlaps.
    static constexpr int kGroups = Decode != 2 && Encode == 2 ? 1 : 3;
    static constexpr int kEightLaneGroups = Decode == 2 ? 1 : 3;
    // M groups of lanes at once (lane_groups_interleaved), each with the bits it has alone.
    template <class F, std::size_t M>
    TERVIX_LANE_INLINE void groups(const ColorTransformSettings& s, F (&r)[M], F (&g)[M],
                                   F (&b)[M]) const {
        if constexpr (Decode == 2)
            advanced_lanes::acescct_transform<Encode>(s, r, g, b);
        else if (advanced_lanes::plain_transform<Decode, Encode>(s, r, g, b))
            marked = true;
    }
};

// ---- chroma-key despill ----

struct DespillSettings {
    float ux = 0.0f, uy = 0.0f;  // the key's unit hue direction in the Oklab chroma plane
    float spill = 1.0f;
};

// The Oklab chroma's component along the key's hue, where positive, reduced by the spill; pixels
// with a non-finite channel or no such component keep their bits.
struct DespillLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const DespillSettings& s, F& r, F& g, F& b, F&) const {
        run<1>(s, &r, &g, &b, 1);
    }
    // Eight-lane rows run in runs of eight groups held in memory (StagedLaneKernel), stage by
    // stage: each cube root is a chain of three divisions, which one group at a time left the
    // processor waiting on, and a run's loop of roots overlaps them.
    static constexpr int kStagedGroups = 8;
    // Its three cube roots a pixel outweigh the memory traffic (kCachedStoresOf).
    static constexpr bool kCachedStores = true;
    template <class F>
    TERVIX_LANE_INLINE void staged(const DespillSettings& s, F* r, F* g, F* b, int n) const {
        run<kStagedGroups>(s, r, g, b, n);
    }
    // Sixteen-lane rows run three groups at once (kGroupsOf), each with the bits it has alone:
    // one group's chains of divisions left the processor waiting (11.3 ms for 7.9 on four cores;
    // two groups 8.6, four 8.3).
    static constexpr int kGroups = 3;
    template <class F, std::size_t M>
    TERVIX_LANE_INLINE void groups(const DespillSettings& s, F (&r)[M], F (&g)[M],
                                   F (&b)[M]) const {
        run<static_cast<int>(M)>(s, r, g, b, static_cast<int>(M));
    }
    // n groups (at most kMax), stage by stage, each with the bits it has alone.
    template <int kMax, class F>
    TERVIX_LANE_INLINE static void run(const DespillSettings& s, F* r, F* g, F* b, int n) {
        F lms[3 * kMax];
        for (int m = 0; m < n; ++m) {
            lms[3 * m] = 0.4122214708f * r[m] + 0.5363325363f * g[m] + 0.0514459929f * b[m];
            lms[3 * m + 1] = 0.2119034982f * r[m] + 0.6806995451f * g[m] + 0.1073969566f * b[m];
            lms[3 * m + 2] = 0.0883024619f * r[m] + 0.2817188376f * g[m] + 0.6299787005f * b[m];
        }
        for (int k = 0; k < 3 * n; ++k) lms[k] = advanced_lanes::cbrt(lms[k]);
        for (int m = 0; m < n; ++m) {
            const F l = lms[3 * m], md = lms[3 * m + 1], sc = lms[3 * m + 2];
            const F lightness = 0.2104542553f * l + 0.7936177850f * md - 0.0040720468f * sc;
            F ca = 1.9779984951f * l - 2.4285922050f * md + 0.4505937099f * sc;
            F cb = 0.0259040371f * l + 0.7827717662f * md - 0.8086757660f * sc;
            const F along = ca * s.ux + cb * s.uy;
            const auto change = advanced_lanes::finite(r[m]) && advanced_lanes::finite(g[m]) &&
                                advanced_lanes::finite(b[m]) && along > 0.0f;
            ca = ca - s.ux * (along * s.spill);
            cb = cb - s.uy * (along * s.spill);
            const F l0 = lightness + 0.3963377774f * ca + 0.2158037573f * cb;
            const F m0 = lightness - 0.1055613458f * ca - 0.0638541728f * cb;
            const F s0 = lightness - 0.0894841775f * ca - 1.2914855480f * cb;
            const F l3 = l0 * l0 * l0, m3 = m0 * m0 * m0, s3 = s0 * s0 * s0;
            const F nr = 4.0767416621f * l3 - 3.3077115913f * m3 + 0.2309699292f * s3;
            const F ng = -1.2684380046f * l3 + 2.6097574011f * m3 - 0.3413193965f * s3;
            const F nb = -0.0041960863f * l3 - 0.7034186147f * m3 + 1.7076147010f * s3;
            r[m] = change ? nr : r[m];
            g[m] = change ? ng : g[m];
            b[m] = change ? nb : b[m];
        }
    }
};

// ---- soft clip ----

struct SoftClipSettings {
    bool per_channel = false;
    float start = 0.0f;  // +infinity: no shoulder
    float width = 0.0f;
    float toe = 0.0f;
};

namespace advanced_lanes {

// start + width tanh((c - start) / width), at most start + width; start itself when width <= 0.
template <class F>
TERVIX_LANE_INLINE F shoulder(const SoftClipSettings& s, F c) {
    if (s.width <= 0.0f) return vmath::splat<F>(s.start);
    const F v = s.start + s.width * tanh_nonnegative((c - s.start) / s.width);
    const float top = s.start + s.width;
    return v < top ? v : vmath::splat<F>(top);
}

// The larger of a and b, a NaN operand yielding the other.
template <class F>
TERVIX_LANE_INLINE F max_skip_nan(F a, F b) {
    return (b > a || a != a) ? b : a;
}

// The smaller of a and b, a NaN operand yielding the other.
template <class F>
TERVIX_LANE_INLINE F min_skip_nan(F a, F b) {
    return (b < a || a != a) ? b : a;
}

template <class F>
TERVIX_LANE_INLINE F toe(const SoftClipSettings& s, F c) {
    if (!(s.toe > 0.0f) || !vmath::any(c < s.toe)) return c;
    const F lifted = vmath::max0(s.toe - s.toe * tanh_nonnegative((s.toe - c) / s.toe));
    return c < s.toe ? lifted : c;
}

}  // namespace advanced_lanes

// The toe, then the shoulder per channel or on the largest channel with the ratios kept.
struct SoftClipLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const SoftClipSettings& s, F& r, F& g, F& b, F&) const {
        using namespace advanced_lanes;
        r = toe(s, r);
        g = toe(s, g);
        b = toe(s, b);
        if (s.per_channel) {
            if (!vmath::any(r > s.start || g > s.start || b > s.start)) return;
            r = r > s.start ? shoulder(s, r) : r;
            g = g > s.start ? shoulder(s, g) : g;
            b = b > s.start ? shoulder(s, b) : b;
            return;
        }
        const F peak = max_skip_nan(max_skip_nan(r, g), b);
        const auto clip = peak > s.start;
        if (!vmath::any(clip)) return;
        const F target = shoulder(s, peak);
        const F ratio = finite(peak) ? target / peak : vmath::splat<F>(0.0f);
        constexpr float kInf = std::numeric_limits<float>::infinity();
        const auto channel = [&](F c) TERVIX_LANE_LAMBDA {
            const F scaled = min_skip_nan(c * ratio, target);
            const F v = (c == peak || c == kInf) ? target : (c == -kInf ? c : scaled);
            return clip ? v : c;
        };
        r = channel(r);
        g = channel(g);
        b = channel(b);
    }
};

TERVIX_EXTERN_LANE_ROWS(avx2, AlphaSettings, AlphaLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<0, 0>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<0, 1>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<0, 2>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<1, 0>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<1, 1>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<1, 2>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<2, 0>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<2, 1>);
TERVIX_EXTERN_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<2, 2>);
TERVIX_EXTERN_LANE_ROWS(avx2, DespillSettings, DespillLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, SoftClipSettings, SoftClipLanes);
TERVIX_EXTERN_LANE_ROWS(portable, AlphaSettings, AlphaLanes);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformLanes);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<0, 0>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<0, 1>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<0, 2>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<1, 0>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<1, 1>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<1, 2>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<2, 0>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<2, 1>);
TERVIX_EXTERN_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<2, 2>);
TERVIX_EXTERN_LANE_ROWS(portable, DespillSettings, DespillLanes);
TERVIX_EXTERN_LANE_ROWS(portable, SoftClipSettings, SoftClipLanes);
// The colour transform's fixed-curve kernels and despill also run sixteen lanes at a time
// (advanced_loops_avx512.cpp).
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<0, 0>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<0, 1>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<0, 2>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<1, 0>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<1, 1>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<1, 2>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<2, 0>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<2, 1>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ColorTransformSettings, ColorTransformCurveLanes<2, 2>);
TERVIX_EXTERN_AVX512_LANE_ROWS(DespillSettings, DespillLanes);

}  // namespace tervix::engine
