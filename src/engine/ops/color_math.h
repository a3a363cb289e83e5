// Colour arithmetic shared by the colour operations: the sRGB transfer pair, Rec.709 luma,
// smoothstep, the tonal-zone weights, the hue colour of a hue angle, the mid-grey contrast curve
// and the Oklab pair. All inline so that pixel loops inline them. The first five are written over
// a lane type (float, vmath::F4 or vmath::F8 for four or eight pixels at once) and give the same
// bits either way.
//
// The sRGB pair and the powers of one exponent (contrast, gamma) are evaluated by segments
// (PowerSegments, below) over the ranges pictures use and by vmath's single-precision powers
// outside them; other lane types (test types whose powers are the C library's) take vmath's
// powers everywhere.
//
// NaN rule: a NaN channel flows through the arithmetic; clamps to [0, 1] give 0 for NaN.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "engine/numeric.h"
#include "engine/vmath.h"

namespace tervix::engine::color {

// Middle grey: 0.18 linear, encoded 0.46135613; 1 - that is 0.53864384.
inline constexpr float kMidGreyEncoded = 0.46135613f;
inline constexpr float kMidGreyUpper = 0.53864384f;

// ---- powers by segments ----

// factor x^a for x in [2^low, 2^(low + 16)), without calling a power function: with x = 2^e m
// and m in [1, 2), m^a comes from one of eight polynomials of degree 4 (chosen by m's top three
// mantissa bits, evaluated in t = 16 (m - centre) in [-1, 1]) and factor 2^(a e) from a table of
// sixteen. The polynomials interpolate m^a at Chebyshev points, fitted in double precision; for
// 0 < a <= 4 their error is below 1e-8 relative, and with the float rounding a value is within
// 3 ulp of the exact one (the sRGB pair: encoding within 5 ulp, decoding within 8, the offsets
// included). Eight lanes read both tables by register permutations.
struct PowerSegments {
    alignas(32) float c[5][8];  // c[j][k]: the coefficient of t^j of polynomial k
    // The factor 2^(a e) of a value 2^e m, by the low four bits of its exponent field (bits >> 23):
    // 2^(a (low + i)) at (127 + low + i) mod 16.
    alignas(64) float scale[16];
    int low = 0;
    float bottom = 1.0f, top = 1.0f;  // 2^low, 2^(low + 16)
};
PowerSegments power_segments(double a, double factor, int low);

// Whether lanes of F read tables of 8 or 16 entries by permutation, which takes an index modulo
// the table's length (an 8-entry table fills each eight lanes of sixteen): such an index needs no
// mask of its low bits.
template <class F>
inline constexpr bool kPermutedTables =
    !std::is_arithmetic_v<F> && vmath::LaneTraits<F>::kLanes >= 8;

// The polynomial for the mantissa m in [1, 2) of a float with these bits, its coefficients
// coefficient(j, k) (as c[j][k] of PowerSegments).
template <class F, class Coefficient>
TERVIX_LANE_INLINE F mantissa_polynomial_of(const Coefficient& coefficient, vmath::IntOf<F> bits) {
    const vmath::IntOf<F> k = kPermutedTables<F> ? bits >> 20 : (bits >> 20) & 7;
    // With the low 20 mantissa bits f, m = 1 + k / 8 + f / 2^23 and the centre 1 + k / 8 + 1 / 16,
    // so t = f / 2^19 - 1, read as the float 2 + f / 2^19 (f the top of its mantissa) less 3: each
    // step exact, and two steps fewer before the polynomial than converting f.
    const F t = vmath::bits_as<F>(((bits << 3) & 0x7ffff8) | 0x40000000) - 3.0f;
    return coefficient(0, k) +
           t * (coefficient(1, k) +
                t * (coefficient(2, k) + t * (coefficient(3, k) + t * coefficient(4, k))));
}

// The polynomial of c (as in PowerSegments) for the mantissa m in [1, 2) of a float with these
// bits.
template <class F>
TERVIX_LANE_INLINE F mantissa_polynomial(const float (&c)[5][8], vmath::IntOf<F> bits) {
    const auto coefficient = [&c](int j, vmath::IntOf<F> k)
                                 TERVIX_LANE_LAMBDA { return vmath::lookup8<F>(c[j], k); };
    return mantissa_polynomial_of<F>(coefficient, bits);
}

// The tables of PowerSegments read once for any number of values of sixteen lanes, held in
// registers (each polynomial's eight coefficients in both halves, the sixteen factors in one) and
// permuted for each value: read at each value, they are loaded and widened again (the compiler
// does not keep table reads across the stores between a loop's values). Other lane types read
// the tables in place (SegmentsOf).
template <class F>
inline constexpr bool kHeldSegments =
    !std::is_arithmetic_v<F> && vmath::LaneTraits<F>::kLanes == 16;
template <class F>
requires kHeldSegments<F>
struct HeldSegments {
    const PowerSegments& s;
    F c[5];
    F scale;
    TERVIX_LANE_INLINE explicit HeldSegments(const PowerSegments& segments)
        : s(segments), scale(vmath::lookup16_table<F>(segments.scale)) {
        for (int j = 0; j < 5; ++j) c[j] = vmath::lookup8_table<F>(s.c[j]);
    }
};
template <class F>
struct SegmentsOfT {
    using type = const PowerSegments&;
};
template <class F>
requires kHeldSegments<F>
struct SegmentsOfT<F> {
    using type = HeldSegments<F>;
};
// The tables as a loop over values of F takes them.
template <class F>
using SegmentsOf = typename SegmentsOfT<F>::type;

// The value for x in [bottom, top); other lanes give meaningless values.
template <class F>
TERVIX_LANE_INLINE F segments_value(const HeldSegments<F>& h, F x) {
    using I = vmath::IntOf<F>;
    const I bits = vmath::bits_as<I>(x);
    const auto coefficient = [&h](int j, I k)
                                 TERVIX_LANE_LAMBDA { return vmath::permuted(h.c[j], k); };
    return vmath::permuted(h.scale, bits >> 23) * mantissa_polynomial_of<F>(coefficient, bits);
}
template <class F>
TERVIX_LANE_INLINE F segments_value(const PowerSegments& s, F x) {
    if constexpr (kHeldSegments<F>) {
        return segments_value(HeldSegments<F>(s), x);
    } else {
        using I = vmath::IntOf<F>;
        const I bits = vmath::bits_as<I>(x);
        const I e = kPermutedTables<F> ? bits >> 23 : (bits >> 23) & 15;
        return vmath::lookup16<F>(s.scale, e) * mantissa_polynomial<F>(s.c, bits);
    }
}

// The sRGB pair's powers: 1.055 x^(1/2.4) over [2^-9, 2^7) (2^-9 lies below the linear part's
// end, 0.0031308) and ((v + 0.055) / 1.055)^2.4 as 1.055^-2.4 u^2.4 of u = v + 0.055 over
// [2^-5, 2^11).
struct TransferTables {
    PowerSegments encode, decode;
};
TransferTables build_transfer_tables();
// Built by the first caller.
inline const TransferTables& transfer_tables() {
    static const TransferTables tables = build_transfer_tables();
    return tables;
}

namespace detail {

template <class F>
inline constexpr bool kTableLanes = std::is_same_v<F, float> || std::is_same_v<F, vmath::F4> ||
                                    std::is_same_v<F, vmath::F8> || std::is_same_v<F, vmath::F16>;

}  // namespace detail

// ---- base-2 logarithm ----

// log2 m for m in [1, 2) by eight polynomials of degree 4 as in PowerSegments (interpolation
// error below 2e-8).
struct LogSegments {
    alignas(32) float c[5][8];
};
LogSegments build_log2_segments();
inline const LogSegments& log2_segments() {
    static const LogSegments segments = build_log2_segments();
    return segments;
}

// log2 x as vmath::log2 (NaN below 0, -infinity at 0): e + log2 m for normal finite x > 0 (within
// 1e-7 absolute plus the rounding of the result), vmath::log2 for subnormals, infinity and NaN;
// from the segments `t` (log2_segments()). A loop that holds the segments' address takes them by
// it, as encode_by takes the transfer tables.
template <class F>
TERVIX_LANE_INLINE F log2_by(const LogSegments& t, F x) {
    using I = vmath::IntOf<F>;
    const I bits = vmath::bits_as<I>(x);
    F l = vmath::LaneTraits<F>::to_float(((bits >> 23) & 0xff) - 127) +
          mantissa_polynomial<F>(t.c, bits);
    const auto normal = (x >= 0x1p-126f) & (x < std::numeric_limits<float>::infinity());
    const auto other = (normal == 0) & (x != 0.0f);
    if (vmath::any(other)) l = other ? vmath::log2(x) : l;
    return x == 0.0f ? vmath::splat<F>(-std::numeric_limits<float>::infinity()) : l;
}
template <class F>
TERVIX_LANE_INLINE F log2(F x) {
    return log2_by(log2_segments(), x);
}

// ---- functions by segments over octaves ----

// A smooth function f over [2^low, 2^(low + octaves)) as cubic polynomials over sixteenths of an
// octave: x = 2^e m lies in segment i = 16 (e - low) + k, k the top four mantissa bits of m, and
// its polynomial is evaluated in t = 32 (m - centre) in [-1, 1], the low 19 mantissa bits (exact
// steps). Each polynomial interpolates f at the Chebyshev points of its segment; its four
// coefficients lie side by side and are read in one load a lane (vmath::gather_quads), so any such
// function costs one entry read and c0 + t (c1 + t (c2 + t c3)).
struct OctaveSegments {
    static constexpr int kDegree = 3;
    static constexpr int kPerOctave = 16;
    // c[(kDegree + 1) i + j]: the coefficient of t^j of segment i, a segment's four side by side
    std::vector<float> c;
    int first = 0;                    // x's bits >> 19 at the first segment: (127 + low) * 16
    int count = 0;                    // 16 per octave
    float bottom = 1.0f, top = 1.0f;  // 2^low, 2^(low + octaves)
};
// The points of each segment, segment by segment, at which octave_segments takes f's values.
std::vector<double> octave_segment_points(int low, int octaves);
// The segments of a function from its values at octave_segment_points(low, octaves).
OctaveSegments octave_segments(int low, int octaves, std::span<const double> values);

namespace detail {
// The polynomial of segment i at the value with these bits.
template <class F>
TERVIX_LANE_INLINE F octave_segment_at(const OctaveSegments& s, vmath::IntOf<F> bits,
                                       vmath::IntOf<F> i) {
    const F t = vmath::LaneTraits<F>::to_float(bits & 0x7ffff) * 0x1p-18f - 1.0f;
    F c0, c1, c2, c3;
    vmath::gather_quads<F>(s.c.data(), i, c0, c1, c2, c3);
    return c0 + t * (c1 + t * (c2 + t * c3));
}
}  // namespace detail
// The polynomial of x's segment for x in [bottom, top); other lanes (NaN, negative, outside)
// read the first or the last segment, a meaningless value.
template <class F>
TERVIX_LANE_INLINE F octave_segments_value(const OctaveSegments& s, F x) {
    using I = vmath::IntOf<F>;
    const I bits = vmath::bits_as<I>(x);
    I i = (bits >> 19) - s.first;
    i = i > 0 ? i : vmath::splat<I>(0);
    i = i < s.count ? i : vmath::splat<I>(s.count - 1);
    return detail::octave_segment_at<F>(s, bits, i);
}
// octave_segments_value of lanes that all lie in [bottom, top) (no segment bounds to apply).
template <class F>
TERVIX_LANE_INLINE F octave_segments_value_within(const OctaveSegments& s, F x) {
    using I = vmath::IntOf<F>;
    const I bits = vmath::bits_as<I>(x);
    return detail::octave_segment_at<F>(s, bits, (bits >> 19) - s.first);
}

// ---- powers of one exponent ----

// An exponent shared by all pixels of a loop, with its segments over [2^-13, 8) when 0 < p <= 4.
struct UniformPower {
    float exponent = 1.0f;
    std::shared_ptr<const PowerSegments> segments;
};
UniformPower uniform_power(float exponent);

// x^p for x of +0 or above (or NaN), as vmath::pow_nonnegative_uniform: from the segments inside
// their range (within 3 ulp; 0 gives 0, 1 gives 1, NaN NaN), from vmath elsewhere and for lane
// types without tables.
// Negative x gives a meaningless value.
template <class F>
TERVIX_LANE_INLINE F power(const UniformPower& p, F x) {
    if constexpr (detail::kTableLanes<F>) {
        if (p.segments) {
            const PowerSegments& s = *p.segments;
            const F v = segments_value(s, x);
            // Positive values outside the range; NaN and negative lanes do not need vmath.
            const auto outside = (x > 0.0f) & (((x >= s.bottom) & (x < s.top)) == 0);
            const F in_range = vmath::any(outside)
                                   ? (outside ? vmath::pow_nonnegative_uniform(x, p.exponent) : v)
                                   : v;
            const F at_one = x == 1.0f ? vmath::splat<F>(1.0f) : in_range;
            const F at_zero = x == 0.0f ? vmath::splat<F>(0.0f) : at_one;
            return x != x ? x : at_zero;
        }
    }
    return vmath::pow_nonnegative_uniform(x, p.exponent);
}

// The sRGB encoding of x by the table `s` (transfer_tables().encode, in place or held in
// registers) alone: encode's value in every lane below s.top (NaN excluded), for a loop that
// tests its lanes against s.top itself.
template <class F, class Segments>
TERVIX_LANE_INLINE F encode_in_table(const Segments& s, F x) {
    const F curve = segments_value(s, x) - 0.055f;
    return x <= 0.0031308f ? 12.92f * x : curve;
}

namespace detail {

// The sRGB pair by vmath's powers alone, for lane types without tables.
template <class F>
TERVIX_LANE_INLINE F encode_by_power(F x) {
    const auto linear = x <= 0.0031308f;
    const F curve = 1.055f * vmath::pow_nonnegative(x, vmath::splat<F>(0.41666666f)) - 0.055f;
    return linear ? 12.92f * x : curve;
}
template <class F>
TERVIX_LANE_INLINE F decode_by_power(F v) {
    const auto linear = v <= 0.04045f;
    const F curve = vmath::pow_nonnegative((v + 0.055f) / 1.055f, vmath::splat<F>(2.4f));
    return linear ? v / 12.92f : curve;
}

// The powers of the sRGB pair where a lane lies beyond the tables, out of the lane loops: a loop
// rarely needs them, and inlined at each encoding and decoding they crowd its registers. Eight
// lanes are built for AVX2 like the loops that call them.
template <class F>
[[gnu::noinline]] F encode_power_cold(F x) {
    return 1.055f * vmath::pow_nonnegative(x, vmath::splat<F>(0.41666666f)) - 0.055f;
}
template <class F>
[[gnu::noinline]] F decode_power_cold(F u) {
    return vmath::pow_nonnegative(u / 1.055f, vmath::splat<F>(2.4f));
}
__attribute__((target("avx2"), noinline)) inline vmath::F8 encode_power_cold(vmath::F8 x) {
    return 1.055f * vmath::pow_nonnegative(x, vmath::splat<vmath::F8>(0.41666666f)) - 0.055f;
}
__attribute__((target("avx2"), noinline)) inline vmath::F8 decode_power_cold(vmath::F8 u) {
    return vmath::pow_nonnegative(u / 1.055f, vmath::splat<vmath::F8>(2.4f));
}

// Each values[k] whose argument at[k] lies at or above top (NaN included) replaced there by
// cold(at[k]), taken only for the vectors with such a lane: one test finds the lanes of all.
template <class F, std::size_t N, class Cold>
TERVIX_LANE_INLINE void beyond_tables(const F (&at)[N], float top, F (&values)[N],
                                      const Cold& cold) {
    auto outside = (at[0] < top) == 0;
    for (std::size_t k = 1; k < N; ++k) outside = outside | ((at[k] < top) == 0);
    if (!vmath::any(outside)) [[likely]]
        return;
    for (std::size_t k = 0; k < N; ++k) {
        const auto beyond = (at[k] < top) == 0;
        if (vmath::any(beyond)) values[k] = beyond ? cold(at[k]) : values[k];
    }
}

}  // namespace detail

// sRGB encoding: 12.92 x up to 0.0031308, else 1.055 x^(1/2.4) - 0.055 (exponent 0.41666666),
// from the tables `t` (transfer_tables()). A loop that holds the tables' address takes them by
// it: each call of transfer_tables() tests whether they are built, and a call the loop might
// make ties up the registers of its lanes around it. Each of x is encoded in place, one test
// finding the lanes of all of them that lie beyond the tables.
template <class F, std::size_t N>
TERVIX_LANE_INLINE void encode_each_by(const TransferTables& t, F (&x)[N]) {
    if constexpr (detail::kTableLanes<F>) {
        const PowerSegments& s = t.encode;
        const SegmentsOf<F> tables(s);
        F in_table[N];
        for (std::size_t k = 0; k < N; ++k) in_table[k] = encode_in_table(tables, x[k]);
        detail::beyond_tables(x, s.top, in_table,
                              [](F v) TERVIX_LANE_LAMBDA { return detail::encode_power_cold(v); });
        for (std::size_t k = 0; k < N; ++k) x[k] = in_table[k];
    } else {
        for (F& v : x) v = detail::encode_by_power(v);
    }
}
// One value (encode_each_by of one).
template <class F>
TERVIX_LANE_INLINE F encode_by(const TransferTables& t, F x) {
    F one[1] = {x};
    encode_each_by(t, one);
    return one[0];
}
template <class F>
TERVIX_LANE_INLINE F encode(F x) {
    if constexpr (detail::kTableLanes<F>)
        return encode_by(transfer_tables(), x);
    else
        return detail::encode_by_power(x);
}
// sRGB decoding: v / 12.92 up to 0.04045, else ((v + 0.055) / 1.055)^2.4, from the tables `t`.
// Each of v is decoded in place, one test finding the lanes of all of them beyond the tables.
template <class F, std::size_t N>
TERVIX_LANE_INLINE void decode_each_by(const TransferTables& t, F (&v)[N]) {
    if constexpr (detail::kTableLanes<F>) {
        const PowerSegments& s = t.decode;
        const SegmentsOf<F> tables(s);
        F u[N], curve[N];
        for (std::size_t k = 0; k < N; ++k) {
            u[k] = v[k] + 0.055f;
            curve[k] = segments_value(tables, u[k]);
        }
        detail::beyond_tables(u, s.top, curve,
                              [](F x) TERVIX_LANE_LAMBDA { return detail::decode_power_cold(x); });
        for (std::size_t k = 0; k < N; ++k) v[k] = v[k] <= 0.04045f ? v[k] / 12.92f : curve[k];
    } else {
        for (F& x : v) x = detail::decode_by_power(x);
    }
}
// One value (decode_each_by of one).
template <class F>
TERVIX_LANE_INLINE F decode_by(const TransferTables& t, F v) {
    F one[1] = {v};
    decode_each_by(t, one);
    return one[0];
}
template <class F>
TERVIX_LANE_INLINE F decode(F v) {
    if constexpr (detail::kTableLanes<F>)
        return decode_by(transfer_tables(), v);
    else
        return detail::decode_by_power(v);
}

// Rec.709 luma of linear values.
template <class F>
TERVIX_LANE_INLINE F luma(F r, F g, F b) {
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// (3 - 2t) t^2, for t already clamped to [0, 1].
template <class F>
TERVIX_LANE_INLINE F smoothstep(F t) {
    return (3.0f - 2.0f * t) * t * t;
}

// clamp(v, lo, hi) that keeps NaN as NaN.
inline float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Shadows, midtones and highlights weights of a value v in [0, 1].
template <class F>
struct BasicZoneWeights {
    F shadows{};
    F midtones{};
    F highlights{};
};
using ZoneWeights = BasicZoneWeights<float>;
template <class F>
TERVIX_LANE_INLINE BasicZoneWeights<F> zone_weights(F v) {
    BasicZoneWeights<F> z;
    const F twice = 2.0f * v;
    // NaN reads as 1, as fmin does.
    z.shadows = 1.0f - smoothstep(twice < 1.0f ? twice : vmath::splat<F>(1.0f));
    z.highlights = smoothstep(vmath::clamp01(2.0f * (v - 0.5f)));
    z.midtones = vmath::clamp01(1.0f - z.shadows - z.highlights);
    return z;
}

struct Rgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    bool operator==(const Rgb&) const = default;
};

// The fully saturated colour of a hue in degrees (taken modulo 360).
inline Rgb hue_color(float degrees) {
    float h = std::fmod(degrees, 360.0f);
    if (h < 0.0f) h += 360.0f;
    const float f = h / 60.0f;
    const float x = 1.0f - std::fabs(std::fmod(f, 2.0f) - 1.0f);
    const float sector = std::floor(f);
    if (sector == 0.0f) return {1.0f, x, 0.0f};
    if (sector == 1.0f) return {x, 1.0f, 0.0f};
    if (sector == 2.0f) return {0.0f, 1.0f, x};
    if (sector == 3.0f) return {0.0f, x, 1.0f};
    if (sector == 4.0f) return {x, 0.0f, 1.0f};
    return {1.0f, 0.0f, x};
}

// The contrast curve around encoded middle grey for an encoded value c below 1: an exponent p
// above 1 darkens below middle grey and brightens above it. One power per value: the side of
// middle grey chooses its base.
template <class F>
TERVIX_LANE_INLINE F contrast_curve(F c, const UniformPower& p) {
    const auto low = c <= kMidGreyEncoded;
    // Products with the reciprocals of the constants, not divisions (both sides are computed for
    // every lane).
    const F base =
        low ? vmath::max0(c * (1.0f / kMidGreyEncoded)) : (1.0f - c) * (1.0f / kMidGreyUpper);
    const F q = power(p, base);  // p is in [2^-0.85, 1.802501]
    return low ? kMidGreyEncoded * q : 1.0f - kMidGreyUpper * q;
}

// 2^(0.85 c) for a contrast c / 100 clamped to [-1, 1]; the upper end is 1.802501.
inline float contrast_exponent(float percent) {
    const float c = clampf(percent / 100.0f, -1.0f, 1.0f);
    if (c == 1.0f) return 1.802501f;
    return std::exp2(0.85f * c);
}

// Oklab from linear sRGB and back (the published matrices, cube roots).
struct Lab {
    float l = 0.0f;
    float a = 0.0f;
    float b = 0.0f;
};
// The cube root of x correctly rounded (the C library's cbrtf is within an ulp), about twice as
// fast: a first guess from the bits of x in double precision (within 4 %), then two of Halley's
// steps, each cubing the relative error. Zero, negative, infinite and NaN x go to std::cbrt.
inline float cube_root(float x) {
    if (!(x > 0.0f) || !(x < std::numeric_limits<float>::infinity())) return std::cbrt(x);
    const double d = x;
    double y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(d) / 3 + 0x2A9F7893782DA1CEull);
    for (int k = 0; k < 2; ++k) {
        const double y3 = y * y * y;
        y = y * (y3 + 2.0 * d) / (2.0 * y3 + d);
    }
    return static_cast<float>(y);
}
// Oklab with the cube root cbrt (of a float, returning a float).
template <class CubeRoot>
inline Lab oklab_from_linear(float r, float g, float b, CubeRoot cbrt) {
    const float l = cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}
inline Lab oklab_from_linear(float r, float g, float b) {
    return oklab_from_linear(r, g, b, [](float v) { return std::cbrt(v); });
}
inline Rgb linear_from_oklab(float lightness, float a, float b) {
    const float l0 = lightness + 0.3963377774f * a + 0.2158037573f * b;
    const float m0 = lightness - 0.1055613458f * a - 0.0638541728f * b;
    const float s0 = lightness - 0.0894841775f * a - 1.2914855480f * b;
    const float l = l0 * l0 * l0;
    const float m = m0 * m0 * m0;
    const float s = s0 * s0 * s0;
    return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
            -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
            -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

// Moves a colour with a negative channel along the line to its grey of equal luma until the
// smallest channel is 0; a colour whose luma is not above 0 becomes black.
inline Rgb toward_gray(Rgb c) {
    const float m = std::fmin(c.r, std::fmin(c.g, c.b));
    if (!(m < 0.0f)) return c;
    const float l = luma(c.r, c.g, c.b);
    if (l <= 0.0f) return {0.0f, 0.0f, 0.0f};
    const float t = l / (l - m);
    return {l + t * (c.r - l), l + t * (c.g - l), l + t * (c.b - l)};
}

}  // namespace tervix::engine::color
