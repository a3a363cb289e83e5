// Elementary functions of 32-bit floats for pixel loops: 2^x, log2 x, e^x, ln x, x^y, the square
// and cube roots and atan2, written once over a lane type so that one value (float), four (F4),
// eight (F8) and sixteen (F16, GCC vectors of floats) go through the same operations in the same
// order and give the same bits. A kernel written over the lane type therefore gives one pixel, a
// portable row, an AVX2 row and an AVX-512 row alike (the sixteen lanes checked against the one
// float in vmath_sixteen_lanes_test.cpp).
//
// No tables, no branches (special values are chosen by masks), no fused multiply-add. Largest
// difference from the C library's expf, exp2f, logf, log2f and powf (checked over every float,
// and over dense grids of pow's arguments plus its special values, in vmath_test.cpp):
//   exp2, log2, exp, log: 1 ulp       pow: 1 ulp
//   pow_moderate (|y| <= 4), pow_nonnegative (its part for x >= +0, 0 < y <= 4): 2 ulp
//   sqrt: correctly rounded   cbrt: 1 ulp (correctly rounded but for near-ties)   atan2: 2 ulp
//   cbrt_single: 1 ulp from the correctly rounded root, 2 from the library's
// exp2, log2, exp, log and pow reduce their argument and evaluate their polynomials in double, far
// below the final rounding's half ulp: their results are those of a correctly rounded function
// except where the exact result lies within about 1/100 ulp of a rounding boundary.
// pow_moderate and pow_nonnegative work in single precision for the colour operations'
// exponents (the display encoding's 1/2.4 and 2.4, contrast and gamma), at about twice pow's
// speed.
//
// Special values follow the C library: NaN in gives NaN out (except pow(x, 0) = pow(1, y) = 1),
// log of a negative number is NaN and of zero -infinity, and pow keeps the signs and infinities of
// C's powf, negative bases with integer exponents included.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

// The lane code is defined in this file from here on (engine/ops/lane_rows_avx512.h checks that
// it comes after the instruction set is chosen).
#define TERVIX_LANE_CODE_DEFINED 1

namespace tervix::engine::vmath {

// ---- lane types ----

// Lanes of four floats (one SSE register: the portable set), of eight (one AVX register: the
// AVX2 set) and of sixteen (one AVX-512 register: the AVX-512 set), with their 32-bit integer
// companions. While a function works in double, each half of a lane vector is held in a double
// vector of the same register width (D2, D4, D8). Every vector operation here is one that every
// set has at its own width, so no lane is computed apart.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef double D2 __attribute__((vector_size(16)));
typedef std::uint64_t U2 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef std::uint64_t U4 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));
typedef std::uint64_t U8 __attribute__((vector_size(64)));
typedef float F16 __attribute__((vector_size(64)));
typedef std::int32_t I16 __attribute__((vector_size(64)));

#define TERVIX_LANE_INLINE [[gnu::always_inline]] inline
// The same for a lambda of lane values (after its parameter list): a lambda's call operator has
// no target of its own, so left out of line it would take and give eight-lane vectors in memory
// while an AVX2 caller uses registers.
#define TERVIX_LANE_LAMBDA __attribute__((always_inline))

template <class F>
struct LaneTraits;

template <>
struct LaneTraits<float> {
    using Int = std::int32_t;
    static constexpr int kLanes = 1;
    TERVIX_LANE_INLINE static float to_float(std::int32_t i) { return static_cast<float>(i); }
    // Toward zero; |x| must be below 2^31.
    TERVIX_LANE_INLINE static std::int32_t truncate(float x) {
        return static_cast<std::int32_t>(x);
    }
};

// Lanes of a vector type F of N floats: I its integer companion, H the double vector of half its
// lanes and W the double vector of all of them (the conversions go through W, halves are taken
// from it).
template <class F, class I, class H, class W, std::size_t N>
struct VectorLaneTraits {
    using Int = I;
    using Half = H;
    static constexpr int kLanes = static_cast<int>(N);
    TERVIX_LANE_INLINE static F to_float(I i) { return __builtin_convertvector(i, F); }
    TERVIX_LANE_INLINE static I truncate(F x) { return __builtin_convertvector(x, I); }
    template <class V>
    TERVIX_LANE_INLINE static H low(V v) {
        return half<0>(__builtin_convertvector(v, W), std::make_index_sequence<N / 2>{});
    }
    template <class V>
    TERVIX_LANE_INLINE static H high(V v) {
        return half<N / 2>(__builtin_convertvector(v, W), std::make_index_sequence<N / 2>{});
    }
    TERVIX_LANE_INLINE static F join(H lo, H hi) {
        return __builtin_convertvector(both(lo, hi, std::make_index_sequence<N>{}), F);
    }

private:
    template <std::size_t kOffset, std::size_t... kIs>
    TERVIX_LANE_INLINE static H half(W w, std::index_sequence<kIs...>) {
        return __builtin_shufflevector(w, w, (kOffset + kIs)...);
    }
    template <std::size_t... kIs>
    TERVIX_LANE_INLINE static W both(H lo, H hi, std::index_sequence<kIs...>) {
        return __builtin_shufflevector(lo, hi, kIs...);
    }
};

template <>
struct LaneTraits<F4> : VectorLaneTraits<F4, I4, D2, D4, 4> {};
template <>
struct LaneTraits<F8> : VectorLaneTraits<F8, I8, D4, D8, 8> {};

// Sixteen lanes are built only where the whole lane code is compiled for AVX-512 (see
// engine/ops/lane_rows_avx512.h): a comparison's mask crossing a function built without it
// would be taken apart lane by lane. Each half converts as eight lanes do, so the doubles and
// their rounding are those of the AVX2 set.
template <>
struct LaneTraits<F16> {
    using Int = I16;
    using Half = D8;
    static constexpr int kLanes = 16;
    TERVIX_LANE_INLINE static F16 to_float(I16 i) { return __builtin_convertvector(i, F16); }
    TERVIX_LANE_INLINE static I16 truncate(F16 x) { return __builtin_convertvector(x, I16); }
    template <class V>
    TERVIX_LANE_INLINE static D8 low(V v) {
        return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), D8);
    }
    template <class V>
    TERVIX_LANE_INLINE static D8 high(V v) {
        return __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15),
                                       D8);
    }
    TERVIX_LANE_INLINE static F16 join(D8 lo, D8 hi) {
        const F8 a = __builtin_convertvector(lo, F8), b = __builtin_convertvector(hi, F8);
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
};

template <class F>
using IntOf = typename LaneTraits<F>::Int;

// The bits of x read as type To (as std::bit_cast). Always inlined, so a vector argument never
// crosses a call between code built for different instruction sets: an out-of-line std::bit_cast
// of an eight-lane vector, as an unoptimised build emits, takes it in memory where the AVX2
// caller hands it in a register.
template <class To, class From>
TERVIX_LANE_INLINE To bits_as(From x) {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, x);
}

// The value v in every lane of V (V itself when V is a plain number).
template <class V, class S>
TERVIX_LANE_INLINE V splat(S v) {
    if constexpr (std::is_arithmetic_v<V>)
        return static_cast<V>(v);
    else
        return V{} + v;
}

// ---- lane helpers (NaN rules as in engine/numeric.h) ----

// max(x, 0) with NaN giving 0.
template <class F>
TERVIX_LANE_INLINE F max0(F x) {
    return x > 0.0f ? x : splat<F>(0.0f);
}
// clamp(x, 0, 1) with NaN giving 0.
template <class F>
TERVIX_LANE_INLINE F clamp01(F x) {
    const F one = splat<F>(1.0f);
    return x > 0.0f ? (x < 1.0f ? x : one) : splat<F>(0.0f);
}
// fmax(x, y) of the C library: the larger value, the other one where one is NaN.
template <class F>
TERVIX_LANE_INLINE F fmax(F x, F y) {
    const F larger = x > y ? x : y;
    return x != x ? y : (y != y ? x : larger);
}
// The smaller of a and b read as unsigned 32-bit integers (one instruction on AVX2).
template <class I>
TERVIX_LANE_INLINE I min_unsigned(I a, I b) {
    if constexpr (std::is_arithmetic_v<I>) {
        return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b) ? a : b;
    } else {
        typedef std::uint32_t U __attribute__((vector_size(sizeof(I))));
        const U ua = bits_as<U>(a), ub = bits_as<U>(b);
        return bits_as<I>(ua < ub ? ua : ub);
    }
}
// True when any lane of a comparison's result is true (for a float: a bool, or an int made of
// bools by & and |).
template <class M>
TERVIX_LANE_INLINE bool any(M mask) {
    if constexpr (std::is_arithmetic_v<M>) {
        return mask != 0;
    } else if constexpr (sizeof(M) == 32) {
        // One test of the whole register (eight lanes only run in code built for AVX2, see
        // gather); the parts below cost four moves and three ors.
        bool nonzero;
        asm("vptest %[m], %[m]" : "=@ccnz"(nonzero) : [m] "x"(mask));
        return nonzero;
    } else if constexpr (sizeof(M) == 64 && sizeof(mask[0]) == 4) {
        // Sixteen lanes (only in code built for AVX-512; a mask of eight doubles, which code of
        // any set makes, takes the last form): the lanes' nonzero tests in a mask register,
        // tested whole.
        const I16 bits = bits_as<I16>(mask);
        std::uint16_t lanes;
        bool nonzero;
        asm("vptestmd %[m], %[m], %[k]\n\tkortestw %[k], %[k]"
            : [k] "=&Yk"(lanes), "=@ccnz"(nonzero)
            : [m] "v"(bits));
        return nonzero;
    } else if constexpr (sizeof(M) == 16) {
        // Lanes read by constant index stay in the register (a loop over them would put the
        // vector in memory).
        const U2 parts = bits_as<U2>(mask);
        return (parts[0] | parts[1]) != 0;
    } else {
        std::uint64_t parts[sizeof(M) / 8];
        __builtin_memcpy(parts, &mask, sizeof(M));
        std::uint64_t all = 0;
        for (std::uint64_t p : parts) all |= p;
        return all != 0;
    }
}

// |x| by clearing the sign bit.
template <class F>
TERVIX_LANE_INLINE F abs(F x) {
    return bits_as<F>(bits_as<IntOf<F>>(x) & 0x7fffffff);
}

namespace detail {

// fn applied in double to the lanes of the arguments (float or 32-bit integer lanes of F's
// width), the result rounded once to float: one call for a plain float, one per half of a vector.
template <class F, class Fn, class... Args>
TERVIX_LANE_INLINE F in_double(Fn fn, Args... args) {
    using T = LaneTraits<F>;
    if constexpr (std::is_arithmetic_v<F>)
        return static_cast<float>(fn(static_cast<double>(args)...));
    else
        return T::join(fn(T::low(args)...), fn(T::high(args)...));
}

template <class D>
using BitsOf =
    std::conditional_t<std::is_same_v<D, double>, std::uint64_t,
                       std::conditional_t<std::is_same_v<D, D2>, U2,
                                          std::conditional_t<std::is_same_v<D, D4>, U4, U8>>>;

// A positive, finite, normal float x = 2^e m with m in [sqrt(1/2), sqrt(2)), from its bits.
template <class F>
struct Reduced {
    F m;
    IntOf<F> e;
};
template <class F>
TERVIX_LANE_INLINE Reduced<F> reduce(F x) {
    const IntOf<F> bits = bits_as<IntOf<F>>(x);
    const IntOf<F> offset = bits - 0x3f3504f3;  // the bits of sqrt(1/2)
    return {bits_as<F>(bits - (offset & static_cast<std::int32_t>(0xff800000u))), offset >> 23};
}

// |x| reduced, subnormals scaled by 2^23 first (and e lowered by 23). Zeros, infinities and NaN
// give meaningless parts; the callers choose their results by masks.
template <class F>
TERVIX_LANE_INLINE Reduced<F> reduce_abs(F x) {
    const F ax = abs(x);
    const auto subnormal = ax < 0x1p-126f;
    Reduced<F> r = reduce(subnormal ? ax * 0x1p23f : ax);
    r.e = r.e - (subnormal ? splat<IntOf<F>>(23) : splat<IntOf<F>>(0));
    return r;
}

// log2(2^e m) in double for m in [sqrt(1/2), sqrt(2)), relative error under 2^-39:
// log2 m = 2 atanh(s) / ln 2 with s = (m - 1) / (m + 1) (|s| < 0.172) and the series of atanh to
// s^13 (the next term is below 2^-39 of the sum).
template <class D>
TERVIX_LANE_INLINE D log2_reduced(D m, D e) {
    const D s = (m - 1.0) / (m + 1.0);
    const D z = s * s;
    // 2 / ((2k + 1) ln 2) for k = 0..6, in Estrin's order (short dependency chains).
    const D z2 = z * z;
    const D p =
        (2.8853900817779268 + z * 0.9617966939259756) +
        z2 * (0.5770780163555853 + z * 0.4121985831111324) +
        (z2 * z2) * ((0.3205988979753252 + z * 0.2623081892525388) + z2 * 0.22195308321368667);
    return e + s * p;
}

// 2^t in double for t in [-160, 130] (no checks): t = k + r with k = round(t) and |r| <= 1/2,
// 2^r as 1 + r q(r) with q of degree 6 fitted to (2^r - 1) / r at Chebyshev points (relative error
// under 2^-33, and 2^0 exactly 1), and k added to the exponent bits.
// With kScale on eight doubles (the halves of sixteen lanes, only in code built for AVX-512) k is
// one rounding instruction (to nearest, ties to even, as the added constant rounds) and the power
// of 2 one scaling instruction (exact, p 2^k being a normal double): the same values in two
// instructions fewer. Only a loop whose work is this power asks for it: the instructions are
// written out, and their registers, fixed where the compiler cannot move them, cost a loop that
// merely holds the power on a rare path more than they save.
template <bool kScale = false, class D>
TERVIX_LANE_INLINE D exp2_double_within(D held) {
    using Bits = BitsOf<D>;
    constexpr bool kInstructions = kScale && std::is_same_v<D, D8>;
    D shifted{}, k;
    if constexpr (kInstructions) {
        asm("vrndscalepd $8, %[h], %[k]" : [k] "=v"(k) : [h] "v"(held));
    } else {
        shifted = held + 0x1.8p52;  // round(held) lands in the low mantissa bits
        k = shifted - 0x1.8p52;
    }
    const D r = held - k;
    // In Estrin's order (short dependency chains).
    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D p =
        ((1.0 + r * 0.6931471805599453) + r2 * (0.24022650922288757 + r * 0.055504108839096185)) +
        r4 * ((0.009618056678524637 + r * 0.001333350238616277) +
              r2 * (0.0001546144469856913 + r * 1.5297323760701075e-05));
    if constexpr (kInstructions) {
        D scaled;
        asm("vscalefpd %[k], %[p], %[out]" : [out] "=v"(scaled) : [p] "v"(p), [k] "v"(k));
        return scaled;
    } else {
        // k sits in the low bits of shifted (two's complement); adding it to the exponent field
        // multiplies by 2^k.
        return bits_as<D>(bits_as<Bits>(p) + (bits_as<Bits>(shifted) << 52));
    }
}

// 2^t in double, close enough that its rounding to float is the float result: t is held to
// [-160, 130] (beyond the float range on both sides, so the rounding gives 0 or infinity), then
// exp2_double_within. NaN stays NaN.
template <class D>
TERVIX_LANE_INLINE D exp2_double(D t) {
    const D high = t > 130.0 ? splat<D>(130.0) : t;
    const D held = high < -160.0 ? splat<D>(-160.0) : high;
    const D scaled = exp2_double_within(held);
    return t != t ? t : scaled;
}

// The double halves of the functions below, as function objects that are always inlined: a lane
// vector must never be passed to a call compiled for another instruction set (the calling
// conventions differ), so nothing on the way from a lane loop to the arithmetic may stay a call.
struct Exp2Double {
    template <class D>
    TERVIX_LANE_INLINE D operator()(D t) const {
        return exp2_double(t);
    }
};
struct ExpDouble {
    template <class D>
    TERVIX_LANE_INLINE D operator()(D t) const {
        return exp2_double(t * 1.4426950408889634);
    }
};
struct Log2Double {
    double scale;
    template <class D>
    TERVIX_LANE_INLINE D operator()(D m, D e) const {
        return log2_reduced(m, e) * scale;
    }
};
struct PowDouble {
    template <class D>
    TERVIX_LANE_INLINE D operator()(D m, D e, D y) const {
        return exp2_double(y * log2_reduced(m, e));
    }
};

// log2 of a float's magnitude with the results for zeros (-infinity), infinities and NaN chosen
// in float; `scale` multiplies the double logarithm before rounding (1 or ln 2).
template <class F>
TERVIX_LANE_INLINE F log_magnitude(F x, double scale) {
    const Reduced<F> r = reduce_abs(x);
    const F l = in_double<F>(Log2Double{scale}, r.m, r.e);
    const F ax = abs(x);
    const F inf = splat<F>(std::numeric_limits<float>::infinity());
    const F with_zero = ax == 0.0f ? -inf : l;
    const F with_inf = ax == std::numeric_limits<float>::infinity() ? inf : with_zero;
    return x != x ? x : with_inf;
}

}  // namespace detail

// ---- the functions ----

// 2^x.
template <class F>
TERVIX_LANE_INLINE F exp2(F x) {
    return detail::in_double<F>(detail::Exp2Double{}, x);
}

// e^x.
template <class F>
TERVIX_LANE_INLINE F exp(F x) {
    return detail::in_double<F>(detail::ExpDouble{}, x);
}

// log2 x: NaN for x < 0, -infinity for zeros.
template <class F>
TERVIX_LANE_INLINE F log2(F x) {
    const F l = detail::log_magnitude(x, 1.0);
    return x < 0.0f ? splat<F>(std::numeric_limits<float>::quiet_NaN()) : l;
}

// ln x: NaN for x < 0, -infinity for zeros.
template <class F>
TERVIX_LANE_INLINE F log(F x) {
    const F l = detail::log_magnitude(x, 0.6931471805599453);
    return x < 0.0f ? splat<F>(std::numeric_limits<float>::quiet_NaN()) : l;
}

namespace detail {

// The result of x^y given power = |x|^y for finite nonzero x (any value elsewhere): zeros,
// infinities, NaN, signs of negative bases and the cases that give 1, as C's powf.
template <class F>
TERVIX_LANE_INLINE F pow_special_values(F x, F y, F power) {
    using T = LaneTraits<F>;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const F zero = splat<F>(0.0f), inf = splat<F>(kInf),
            nan = splat<F>(std::numeric_limits<float>::quiet_NaN());
    // |x| = 0 gives 0 for y > 0 and infinity for y < 0; |x| = infinity the other way round.
    const F at_zero = y > 0.0f ? zero : (y < 0.0f ? inf : nan);
    const F at_inf = y > 0.0f ? inf : (y < 0.0f ? zero : nan);
    const F ax = abs(x);
    const F finite = y != y ? y : power;
    const F magnitude = ax == 0.0f ? at_zero : (ax == kInf ? at_inf : (x != x ? x : finite));
    // y is an integer when |y| >= 2^24 (then also even) or when it survives truncation.
    const F ay = abs(y);
    const auto small = ay < 0x1p24f;  // false for NaN and infinities
    const IntOf<F> yi = T::truncate(small ? y : zero);
    const auto not_integer = small & (T::to_float(yi) != y);
    const auto odd = ((yi & 1) != 0) & (T::to_float(yi) == y);
    const auto negative = bits_as<IntOf<F>>(x) < 0;  // the sign bit: -0 and -inf included
    const F signed_result = (negative & odd) ? -magnitude : magnitude;
    // A negative finite base with a fractional exponent has no real power (a NaN exponent already
    // gave NaN).
    const auto negative_finite = (x < 0.0f) & (x > -kInf);
    const F with_nan = (negative_finite & not_integer) ? nan : signed_result;
    const auto one_case = (y == 0.0f) | (x == 1.0f) | ((x == -1.0f) & (ay == kInf));
    return one_case ? splat<F>(1.0f) : with_nan;
}

// The nearest integer (ties to even) of v as a float, for |v| < 2^22.
template <class F>
TERVIX_LANE_INLINE F round_small(F v) {
    return (v + 0x1.8p23f) - 0x1.8p23f;
}

}  // namespace detail

// x^y with the special values of C's powf.
template <class F>
TERVIX_LANE_INLINE F pow(F x, F y) {
    // |x|^y = 2^(y log2 |x|) in double for finite nonzero x; y = +-infinity goes through it.
    const detail::Reduced<F> r = detail::reduce_abs(x);
    return detail::pow_special_values(x, y, detail::in_double<F>(detail::PowDouble{}, r.m, r.e, y));
}

namespace detail {

// The float with the low 12 bits of its significand cleared: products of two such floats, or of
// one with a small integer, are exact.
template <class F>
TERVIX_LANE_INLINE F head12(F v) {
    return bits_as<F>(bits_as<IntOf<F>>(v) & static_cast<std::int32_t>(0xfffff000u));
}

}  // namespace detail

// x^y for exponents |y| <= 4, all in single precision (about twice the speed of pow), within the
// bound stated at the top of this file for every x and every such y, with pow's special values.
// Larger exponents amplify the rounding of the logarithm: use pow (or pow_uniform) for them.
//
// log2 |x| = e + l_hi + l_lo: m = 1 + f reduced as in pow, log(1 + f) from the classic
// single-precision minimax in s = f / (2 + f) with its leading part kept in two pieces, times
// 1/ln 2 in two pieces. y (e + l) is then formed from exact products of 12-bit halves, each
// whole part taken off before the small terms are added, so the fraction q of the exponent keeps
// its precision; 2^q comes from its Taylor series to the 7th power and 2^n scales it in two exact
// steps, so that a subnormal result is rounded once.
namespace detail {

// |x|^y of pow_moderate for finite nonzero x (any value elsewhere).
template <class F>
TERVIX_LANE_INLINE F moderate_magnitude(F x, F y) {
    using T = LaneTraits<F>;
    const Reduced<F> red = reduce_abs(x);
    const F f = red.m - 1.0f;
    const F s = f / (2.0f + f);
    const F z = s * s;
    const F w = z * z;
    const F series =
        z * (0.66666662693f + w * 0.28498786688f) + w * (0.40000972152f + w * 0.24279078841f);
    const F half_f2 = 0.5f * f * f;
    const F hi = head12(f - half_f2);
    const F lo = ((f - hi) - half_f2) + s * (half_f2 + series);
    // 1/ln 2 = 1.44287109375 (12 bits) - 1.7605285393e-4.
    const F l_hi = hi * 1.44287109375f;
    const F l_lo = (lo + hi) * -1.7605285393e-04f + lo * 1.44287109375f;
    const F ef = T::to_float(red.e);
    const F y_head = head12(y), y_tail = y - y_head;
    const F l_head = head12(l_hi), l_tail = l_hi - l_head;
    const F a = y_head * ef, b = y_head * l_head;  // exact
    const F ka = round_small(a), kb = round_small(b);
    const F whole = (a - ka) + (b - kb);
    const F kw = round_small(whole);
    const F small =
        (y_tail * ef + ((y_head * l_tail + y_tail * l_head) + y_tail * l_tail)) + y * l_lo;
    const F r = (whole - kw) + small;
    const F kr = round_small(r);
    const F q = r - kr;
    // ln(2)^n / n! for n = 1..7, in Estrin's order; 1 is added last.
    const F q2 = q * q;
    const F p = q * ((0.693147182f + q * 0.240226507f) +
                     q2 * ((0.0555041097f + q * 0.00961812911f) +
                           q2 * ((0.00133335582f + q * 0.000154035304f) + q2 * 1.52527336e-05f)));
    const F e2 = 1.0f + p;
    // 2^n as 2^n1 2^n2, n held to [-250, 254] so that both factors are normal and e2 2^n1 is
    // exact; NaN (an exponent out of contract) is held too and its lane chosen away later.
    const F n = ((ka + kb) + kw) + kr;
    const F held = n > -250.0f ? (n < 254.0f ? n : splat<F>(254.0f)) : splat<F>(-250.0f);
    const IntOf<F> ni = T::truncate(held);
    const IntOf<F> n1 = ni >> 1;
    const IntOf<F> n2 = ni - n1;
    return e2 * bits_as<F>((n1 + 127) << 23) * bits_as<F>((n2 + 127) << 23);
}

}  // namespace detail

template <class F>
TERVIX_LANE_INLINE F pow_moderate(F x, F y) {
    return detail::pow_special_values(x, y, detail::moderate_magnitude(x, y));
}

// pow_moderate's value for x of +0 or above and 0 < y <= 4 only (0 for zeros, infinity for
// infinity, NaN for NaN; other arguments give meaningless values), without the sign and exponent
// cases: for loops whose own conditions already choose such lanes (the sRGB pair, contrast, gamma).
template <class F>
TERVIX_LANE_INLINE F pow_nonnegative(F x, F y) {
    const F power = detail::moderate_magnitude(x, y);
    const F at_inf = x == std::numeric_limits<float>::infinity() ? x : power;
    const F at_ends = x == 0.0f ? splat<F>(0.0f) : at_inf;
    return x != x ? x : at_ends;
}

// x^y for x of +0 or above (or NaN) and one exponent y > 0 shared by all lanes (a setting of a
// pixel loop): pow_nonnegative for y <= 4, else pow.
template <class F>
TERVIX_LANE_INLINE F pow_nonnegative_uniform(F x, float y) {
    if (y <= 4.0f) return pow_nonnegative(x, splat<F>(y));
    return pow(x, splat<F>(y));
}

// ---- roots and angles ----

// sqrt x, correctly rounded (one instruction per register), NaN for x < 0.
template <class F>
TERVIX_LANE_INLINE F sqrt(F x) {
    if constexpr (std::is_arithmetic_v<F>) {
        return __builtin_sqrtf(x);
    } else if constexpr (LaneTraits<F>::kLanes == 4) {
        return __builtin_ia32_sqrtps(x);
    } else if constexpr (LaneTraits<F>::kLanes == 16) {
        F out;
        asm("vsqrtps %[x], %[out]" : [out] "=v"(out) : [x] "v"(x));
        return out;
    } else {
        // Written as an instruction for the reason given at gather.
        F out;
        asm("vsqrtps %[x], %[out]" : [out] "=x"(out) : [x] "x"(x));
        return out;
    }
}

namespace detail {

// One of Halley's steps toward d^(1/3) from y, which cubes the relative error.
template <class V>
TERVIX_LANE_INLINE V halley_cbrt_step(V d, V y) {
    const V y3 = y * y * y;
    return y * ((y3 + 2 * d) / (2 * y3 + d));  // the ratio first: y times a sum may underflow
}
struct CbrtDouble {
    template <class D>
    TERVIX_LANE_INLINE D operator()(D d, D y) const {
        return halley_cbrt_step(d, y);
    }
};

}  // namespace detail

// x^(1/3) with the sign of x, correctly rounded except where the exact root lies within about
// 1e-5 ulp of a rounding boundary (within an ulp of the C library's cbrtf, checked over every
// float): a first guess within 4 % from the float's bits (a third of them plus two thirds of the
// exponent bias), one of Halley's steps in single precision (to within 1e-4) and one in double
// (to within 1e-12). Zeros, infinities and NaN pass through.
//
// cbrt_single is the same root with its last step in single precision, written as a correction
// (the residual y^3 - x over 2 y^3 + x) so that it stays within 1 ulp of the correctly rounded
// root (checked over every float), at about two thirds of the cost.
namespace detail {

// The first guess and the single-precision step for a positive normal float below 2^96, so that
// the cubes stay normal and finite.
template <class F>
TERVIX_LANE_INLINE F cbrt_near(F ax) {
    using T = LaneTraits<F>;
    using I = IntOf<F>;
    const F third = T::to_float(bits_as<I>(ax)) * (1.0f / 3.0f);
    const F first = bits_as<F>(T::truncate(third) + 709921077);
    return halley_cbrt_step(ax, first);
}
// The single-precision correction of a root within 1e-4 (cubic in that error).
template <class F>
TERVIX_LANE_INLINE F cbrt_correct_single(F ax, F y) {
    const F y3 = y * y * y;
    return y - y * ((y3 - ax) / (2.0f * y3 + ax));
}
template <class F>
TERVIX_LANE_INLINE F cbrt_correct_double(F ax, F y) {
    return in_double<F>(CbrtDouble{}, ax, y);
}

// The root of |x| with x's sign by `correct` after cbrt_near: straight for lanes that are all
// normal and below 2^96; else subnormals are scaled up by 2^24, and magnitudes above 2^96 down by
// 2^96, their corrected roots scaled back (exactly) by 2^-8 and 2^32, and zeros, infinities and
// NaN pass through.
template <class F, class Correct>
TERVIX_LANE_INLINE F cbrt_with(F x, Correct correct) {
    using I = IntOf<F>;
    const F ax = abs(x);
    const auto subnormal = ax < 0x1p-126f;
    const auto large = ax > 0x1p96f;
    const auto sign = bits_as<I>(x) & static_cast<std::int32_t>(0x80000000u);
    const auto ordinary = (subnormal | large | (ax != ax)) == 0;
    if (!any(ordinary == 0)) return bits_as<F>(bits_as<I>(correct(ax, cbrt_near(ax))) | sign);
    const F scaled = subnormal ? ax * 0x1p24f : (large ? ax * 0x1p-96f : ax);
    const F root = correct(scaled, cbrt_near(scaled));
    const F back = subnormal ? root * 0x1p-8f : (large ? root * 0x1p32f : root);
    const F signed_root = bits_as<F>(bits_as<I>(back) | sign);
    const auto pass = (ax == 0.0f) | (ax == std::numeric_limits<float>::infinity()) | (x != x);
    return pass ? x : signed_root;
}

}  // namespace detail

template <class F>
TERVIX_LANE_INLINE F cbrt(F x) {
    return detail::cbrt_with(
        x, [](F ax, F y) TERVIX_LANE_LAMBDA { return detail::cbrt_correct_double(ax, y); });
}
template <class F>
TERVIX_LANE_INLINE F cbrt_single(F x) {
    return detail::cbrt_with(
        x, [](F ax, F y) TERVIX_LANE_LAMBDA { return detail::cbrt_correct_single(ax, y); });
}

// atan2(y, x) in radians, in single precision, within 2 ulp of the C library's atan2f where the
// result is normal (checked on a dense grid of both arguments), with its zeros, signs,
// infinities and NaN: the smaller magnitude over the larger, t, is reduced to |u| <= tan(pi/8)
// (u = (n - d) / (n + d) above it, adding pi/4), atan u from the classic single-precision
// minimax polynomial, then the octant is restored with pi/2 and pi in two pieces each.
template <class F>
TERVIX_LANE_INLINE F atan2(F y, F x) {
    using I = IntOf<F>;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const F ax = abs(x), ay = abs(y);
    const auto steep = ay > ax;
    const F num = steep ? ax : ay;
    const F den = steep ? ay : ax;
    const F quotient = num / den;
    F t = quotient;
    F u_above;
    // Above tan(pi/8), u from the magnitudes themselves (one rounding, not two).
    if (!any(((den > 0.0f) & (den <= 0x1p126f)) == 0)) {
        u_above = (num - den) / (num + den);
    } else {
        // 0 / 0 gives 0 (then 0 or pi by the sign of x), infinity / infinity gives 1 (pi/4) and
        // u = 0; the magnitudes are scaled by 1/4 where their sum could overflow.
        t = den == 0.0f ? splat<F>(0.0f) : (num == kInf ? splat<F>(1.0f) : quotient);
        const auto huge = den > 0x1p126f;
        const F n4 = huge ? num * 0.25f : num, d4 = huge ? den * 0.25f : den;
        u_above = num == kInf ? splat<F>(0.0f) : (n4 - d4) / (n4 + d4);
    }
    const auto above = t > 0.41421356f;
    const F u = above ? u_above : t;
    const F z = u * u;
    const F p = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
                 3.33329491539e-1f) *
                    z * u +
                u;
    const F a0 = above ? (p + -2.18556941e-8f) + 0.785398185f : p;   // + pi/4
    const F a1 = steep ? (-4.37113883e-8f - a0) + 1.57079637f : a0;  // pi/2 - a
    const auto west = bits_as<I>(x) < 0;                             // -0 included
    const F a2 = west ? (-8.74227766e-8f - a1) + 3.14159274f : a1;   // pi - a
    const F signed_angle =
        bits_as<F>(bits_as<I>(a2) | (bits_as<I>(y) & static_cast<std::int32_t>(0x80000000u)));
    return (x != x) | (y != y) ? x + y : signed_angle;
}

// ---- table reads ----

namespace detail {

// Four table reads. Built with the address sanitizer, each read carries its checks and a lane
// loop holds hundreds of gathers: inlined there, they made the loops of the four-lane set several
// times larger than those of the eight-lane one and slow to compile, so that build calls one copy.
#if defined(__SANITIZE_ADDRESS__)
#define TERVIX_GATHER4_INLINE [[gnu::noinline]] inline
#else
#define TERVIX_GATHER4_INLINE TERVIX_LANE_INLINE
#endif
TERVIX_GATHER4_INLINE F4 gather4(const float* table, I4 index) {
    return F4{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}

}  // namespace detail

// table[index] in every lane; every index must lie inside the table. A plain float reads one entry,
// four lanes read four, eight lanes use the AVX2 gather and sixteen the AVX-512 one (eight lanes
// only run in code built for AVX2, sixteen in code built for AVX-512, see
// engine/ops/pixel_kernels.h). The reads are exact, so every lane type gives the same bits. The
// gather is written as an instruction: its built-in function cannot be inlined into the lane
// templates, which are not themselves built for AVX2.
template <class F>
TERVIX_LANE_INLINE F gather(const float* table, IntOf<F> index) {
    if constexpr (std::is_arithmetic_v<F>) {
        return table[index];
    } else if constexpr (LaneTraits<F>::kLanes == 4) {
        return detail::gather4(table, index);
    } else if constexpr (LaneTraits<F>::kLanes == 16) {
        // One gather of sixteen under a mask register.
        F out{};
        std::uint16_t mask = 0xffff;
        asm("vgatherdps (%[base], %[index], 4), %[out]%{%[mask]%}"
            : [out] "+&v"(out), [mask] "+&Yk"(mask)
            : [base] "r"(table), [index] "v"(index),
              "m"(*reinterpret_cast<const float(*)[]>(table)));
        return out;
    } else {
        F out{};
        IntOf<F> mask = IntOf<F>{} - 1;
        asm("vgatherdps %[mask], (%[base], %[index], 4), %[out]"
            : [out] "+&x"(out), [mask] "+&x"(mask)
            : [base] "r"(table), [index] "x"(index),
              // The table is read: the gather must stay after the writes that filled it.
              "m"(*reinterpret_cast<const float(*)[]>(table)));
        return out;
    }
}

// Four vectors of four-float groups transposed: lane j of vector i and lane i of vector j swap, in
// each block of four lanes (an eight-lane vector holds two, a sixteen-lane one four). Its own
// inverse.
template <class F>
TERVIX_LANE_INLINE void transpose_quads(F& v0, F& v1, F& v2, F& v3) {
    if constexpr (LaneTraits<F>::kLanes == 4) {
        const F t0 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5);
        const F t1 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5);
        const F t2 = __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
        const F t3 = __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
        v0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
        v1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        v2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
        v3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    } else if constexpr (LaneTraits<F>::kLanes == 16) {
        const F t0 = __builtin_shufflevector(v0, v1, 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12,
                                             28, 13, 29);
        const F t1 = __builtin_shufflevector(v2, v3, 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12,
                                             28, 13, 29);
        const F t2 = __builtin_shufflevector(v0, v1, 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14,
                                             30, 15, 31);
        const F t3 = __builtin_shufflevector(v2, v3, 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14,
                                             30, 15, 31);
        v0 = __builtin_shufflevector(t0, t1, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28,
                                     29);
        v1 = __builtin_shufflevector(t0, t1, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30,
                                     31);
        v2 = __builtin_shufflevector(t2, t3, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28,
                                     29);
        v3 = __builtin_shufflevector(t2, t3, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30,
                                     31);
    } else {
        const F t0 = __builtin_shufflevector(v0, v1, 0, 8, 1, 9, 4, 12, 5, 13);
        const F t1 = __builtin_shufflevector(v2, v3, 0, 8, 1, 9, 4, 12, 5, 13);
        const F t2 = __builtin_shufflevector(v0, v1, 2, 10, 3, 11, 6, 14, 7, 15);
        const F t3 = __builtin_shufflevector(v2, v3, 2, 10, 3, 11, 6, 14, 7, 15);
        v0 = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
        v1 = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
        v2 = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        v3 = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

namespace detail {
// Reads an entry of 2^Shift bytes of a table for each of eight lanes: read(k, offset) with lane
// k's byte offset (its index shifted, unsigned: an address as it stands for every entry of a
// table under 2 GiB). The offsets leave the vector two lanes at a time, as one 64-bit value whose
// halves are the two lanes'; a lane at a time, each cost an extract, a sign extension and a shift.
template <int Shift, class Read>
TERVIX_LANE_INLINE void read_eight_entries(I8 index, const Read& read) {
    typedef std::uint64_t Offsets __attribute__((vector_size(32)));
    const Offsets offsets = reinterpret_cast<Offsets>(index << Shift);
    for (int j = 0; j < 4; ++j) {
        const std::uint64_t o = offsets[j];
        read(2 * j, o & 0xffffffffu);
        read(2 * j + 1, o >> 32);
    }
}
}  // namespace detail

// table[4 index], table[4 index + 1], table[4 index + 2] and table[4 index + 3] in every lane
// (the four values of an entry of four floats), the reads of four gathers (the same bits); every
// entry must lie inside the table. Each lane's entry is read in one 16-byte load and the loads
// transposed into lanes: a gather costs about a load a lane whatever its width, so four of them
// cost four times these loads.
template <class F>
TERVIX_LANE_INLINE void gather_quads(const float* table, IntOf<F> index, F& a, F& b, F& c, F& d) {
    if constexpr (std::is_arithmetic_v<F>) {
        const float* q = table + 4 * static_cast<std::ptrdiff_t>(index);
        a = q[0];
        b = q[1];
        c = q[2];
        d = q[3];
        return;
    } else if constexpr (LaneTraits<F>::kLanes == 16) {
        // Lanes k, k + 4, k + 8 and k + 12 in one vector (transposed below), each entry broadcast
        // from memory into its block under a mask: the load unit repeats the entry, where putting
        // four entries together took three shuffles.
        // The entries' byte offsets leave the vector two lanes at a time, as one 64-bit value
        // whose halves are the two lanes' offsets (unsigned: each half is an address as it
        // stands, for every entry of a table under 2 GiB); a lane at a time, each offset cost an
        // extract, a move, a sign extension and a shift.
        typedef std::uint64_t Pairs __attribute__((vector_size(64)));
        const Pairs pairs = reinterpret_cast<Pairs>(index << 4);
        const char* base = reinterpret_cast<const char*>(table);
        const std::uint16_t second = 0x00f0, third = 0x0f00, fourth = 0xf000;
        const auto entries = [&](std::uint64_t o0, std::uint64_t o1, std::uint64_t o2,
                                 std::uint64_t o3) TERVIX_LANE_LAMBDA {
            F v;
            asm("vbroadcastf32x4 %[e0], %[v]\n\t"
                "vbroadcastf32x4 %[e1], %[v]%{%[k1]%}\n\t"
                "vbroadcastf32x4 %[e2], %[v]%{%[k2]%}\n\t"
                "vbroadcastf32x4 %[e3], %[v]%{%[k3]%}"
                : [v] "=&v"(v)
                : [e0] "m"(*reinterpret_cast<const F4*>(base + o0)),
                  [e1] "m"(*reinterpret_cast<const F4*>(base + o1)),
                  [e2] "m"(*reinterpret_cast<const F4*>(base + o2)),
                  [e3] "m"(*reinterpret_cast<const F4*>(base + o3)), [k1] "Yk"(second),
                  [k2] "Yk"(third), [k3] "Yk"(fourth));
            return v;
        };
        // Pairs j, j + 2, j + 4 and j + 6 hold lanes 2 j + 4 i (the low halves) and 2 j + 1 + 4 i.
        const auto two = [&](int j, F& even, F& odd) TERVIX_LANE_LAMBDA {
            const std::uint64_t p0 = pairs[j], p1 = pairs[j + 2], p2 = pairs[j + 4],
                                p3 = pairs[j + 6];
            constexpr std::uint64_t kLow = 0xffffffffu;
            even = entries(p0 & kLow, p1 & kLow, p2 & kLow, p3 & kLow);
            odd = entries(p0 >> 32, p1 >> 32, p2 >> 32, p3 >> 32);
        };
        two(0, a, b);
        two(1, c, d);
        transpose_quads(a, b, c, d);
    } else {
        constexpr int kN = LaneTraits<F>::kLanes;
        if constexpr (kN == 8) {
            // Lanes k and k + 4 in one vector, each half then holding four entries: the upper
            // one loaded by the instruction that places it (written as instructions: the
            // compiler loads it on its own first).
            const char* base = reinterpret_cast<const char*>(table);
            std::uint64_t o[8];
            detail::read_eight_entries<4>(
                index, [&o](int k, std::uint64_t offset) TERVIX_LANE_LAMBDA { o[k] = offset; });
            const auto two = [base, table](std::uint64_t lo, std::uint64_t hi) TERVIX_LANE_LAMBDA {
                F v;
                asm("vmovups (%[base], %[lo]), %x[v]\n\t"
                    "vinsertf128 $1, (%[base], %[hi]), %t[v], %t[v]"
                    : [v] "=x"(v)
                    : [base] "r"(base), [lo] "r"(lo), [hi] "r"(hi),
                      "m"(*reinterpret_cast<const float(*)[]>(table)));
                return v;
            };
            a = two(o[0], o[4]);
            b = two(o[1], o[5]);
            c = two(o[2], o[6]);
            d = two(o[3], o[7]);
        } else {
            F4 q[kN];
            for (int k = 0; k < kN; ++k)
                __builtin_memcpy(&q[k], table + 4 * static_cast<std::ptrdiff_t>(index[k]),
                                 sizeof(F4));
            a = q[0];
            b = q[1];
            c = q[2];
            d = q[3];
        }
        transpose_quads(a, b, c, d);
    }
}

namespace detail {
// Whether eight-lane pair reads load each lane's pair on its own rather than by the AVX2 gather:
// on AMD's processors two gathers of four pairs cost more than the eight loads and their
// shuffles, on Intel's less. Set on the first lane_set_available question about AVX2 or AVX-512
// (engine/vmath.cpp); false, the gather, until then. Either way the same values. A cache line of
// its own: the lanes' loops read it for every pair, and a neighbour written by other threads
// would take the line from their cores each time.
struct alignas(64) PairReads {
    bool by_loads = false;
};
extern PairReads pair_reads;
}  // namespace detail

// How sixteen lanes read their pairs: by two gathers of eight, or, where the processor's loads
// are the cheaper road (detail::pair_reads), by sixteen loads. Which one is faster depends on the
// loop around the reads: a loop of few reads among much arithmetic (the curves) ran 3-10% faster
// by loads on AMD's processors, one of many reads in a row (the exposure's colour contrast) a
// third slower, so each loop names its choice.
enum class PairRead { Gathers, LoadsWhereCheaper };

// table[index] and table[index + 1] in every lane, the reads of two gathers (the same bits); every
// index + 1 must lie inside the table. Eight lanes read each pair as one 64-bit element, by eight
// loads or by two gathers of four elements (detail::pair_reads) where two gathers of eight
// would cost twice as much: the AVX2 gather's cost follows its elements. Sixteen lanes read by
// gathers unless R asks for loads where they are cheaper.
template <class F, PairRead R = PairRead::Gathers>
TERVIX_LANE_INLINE void gather_pair(const float* table, IntOf<F> index, F& first, F& second) {
    if constexpr (LaneTraits<F>::kLanes == 8) {
        if (detail::pair_reads.by_loads) {
            // Each pair one 64-bit load; pairs of lanes 0, 1, 4, 5 in one vector and 2, 3, 6, 7
            // in the other, as the gathers below leave them. Written as instructions: each half's
            // second pair is loaded into its upper quarter by the instruction that places it,
            // where the compiler loads every pair on its own, joins them by shuffles and moves
            // each half once more.
            const char* base = reinterpret_cast<const char*>(table);
            std::uint64_t o[8];
            detail::read_eight_entries<2>(
                index, [&o](int k, std::uint64_t offset) TERVIX_LANE_LAMBDA { o[k] = offset; });
            const auto four = [base, table](const std::uint64_t* lo,
                                            const std::uint64_t* hi) TERVIX_LANE_LAMBDA {
                F v;
                F4 upper;
                asm("vmovq (%[base], %[a]), %x[v]\n\t"
                    "vmovhps (%[base], %[b]), %x[v], %x[v]\n\t"
                    "vmovq (%[base], %[c]), %[u]\n\t"
                    "vmovhps (%[base], %[d]), %[u], %[u]\n\t"
                    "vinsertf128 $1, %[u], %t[v], %t[v]"
                    : [v] "=&x"(v), [u] "=&x"(upper)
                    : [base] "r"(base), [a] "r"(lo[0]), [b] "r"(lo[1]), [c] "r"(hi[0]),
                      [d] "r"(hi[1]), "m"(*reinterpret_cast<const float(*)[]>(table)));
                return v;
            };
            const F fa = four(o, o + 4);
            const F fb = four(o + 2, o + 6);
            first = __builtin_shufflevector(fa, fb, 0, 2, 8, 10, 4, 6, 12, 14);
            second = __builtin_shufflevector(fa, fb, 1, 3, 9, 11, 5, 7, 13, 15);
            return;
        }
        // Lanes 0, 1, 4, 5 in the first gather and 2, 3, 6, 7 in the second: shufps then takes
        // the halves of the pairs back in lane order.
        const IntOf<F> order = __builtin_shuffle(index, IntOf<F>{0, 1, 4, 5, 2, 3, 6, 7});
        const I4 low = __builtin_shufflevector(order, order, 0, 1, 2, 3);
        const I4 high = __builtin_shufflevector(order, order, 4, 5, 6, 7);
        U4 a{}, b{};
        U4 mask_a = U4{} - 1, mask_b = U4{} - 1;
        // Written as instructions for the reason given at gather.
        asm("vpgatherdq %[mask], (%[base], %[index], 4), %[out]"
            : [out] "+&x"(a), [mask] "+&x"(mask_a)
            : [base] "r"(table), [index] "x"(low), "m"(*reinterpret_cast<const float(*)[]>(table)));
        asm("vpgatherdq %[mask], (%[base], %[index], 4), %[out]"
            : [out] "+&x"(b), [mask] "+&x"(mask_b)
            : [base] "r"(table), [index] "x"(high),
              "m"(*reinterpret_cast<const float(*)[]>(table)));
        F fa, fb;
        __builtin_memcpy(&fa, &a, sizeof(F));
        __builtin_memcpy(&fb, &b, sizeof(F));
        first = __builtin_shufflevector(fa, fb, 0, 2, 8, 10, 4, 6, 12, 14);
        second = __builtin_shufflevector(fa, fb, 1, 3, 9, 11, 5, 7, 13, 15);
    } else if constexpr (LaneTraits<F>::kLanes == 16) {
        // Two gathers of eight pairs under mask registers, lanes 0 to 7 then 8 to 15; each
        // vector then holds its lanes' pairs side by side, and one permutation of the two takes
        // the first values, another the second.
        const auto pairs = [table](I8 eight) TERVIX_LANE_LAMBDA {
            U8 out{};
            std::uint8_t mask = 0xff;
            asm("vpgatherdq (%[base], %[index], 4), %[out]%{%[mask]%}"
                : [out] "+&v"(out), [mask] "+&Yk"(mask)
                : [base] "r"(table), [index] "v"(eight),
                  "m"(*reinterpret_cast<const float(*)[]>(table)));
            return out;
        };
        // Eight pairs by eight loads, in lane order: each pair of pairs joined in a quarter, the
        // quarters placed by the instructions that join the last ones (written as instructions
        // for the reason given at the eight-lane loads). Its own instructions, not two of the
        // eight-lane form's: those name only the first sixteen registers, and their halves joined
        // by the compiler ran the curves 1-4% slower.
        const auto loaded = [table](I8 eight) TERVIX_LANE_LAMBDA {
            const char* base = reinterpret_cast<const char*>(table);
            std::uint64_t o[8];
            detail::read_eight_entries<2>(
                eight, [&o](int k, std::uint64_t offset) TERVIX_LANE_LAMBDA { o[k] = offset; });
            U8 out;
            F4 second_quarter, third_quarter, fourth_quarter;
            asm("vmovq (%[base], %[a0]), %x[v]\n\t"
                "vmovhps (%[base], %[a1]), %x[v], %x[v]\n\t"
                "vmovq (%[base], %[a2]), %[b]\n\t"
                "vmovhps (%[base], %[a3]), %[b], %[b]\n\t"
                "vmovq (%[base], %[a4]), %[c]\n\t"
                "vmovhps (%[base], %[a5]), %[c], %[c]\n\t"
                "vmovq (%[base], %[a6]), %[d]\n\t"
                "vmovhps (%[base], %[a7]), %[d], %[d]\n\t"
                "vinsertf32x4 $1, %[b], %t[v], %t[v]\n\t"
                "vinsertf32x4 $1, %[d], %t[c], %t[c]\n\t"
                "vinsertf64x4 $1, %t[c], %[v], %[v]"
                : [v] "=&v"(out), [b] "=&v"(second_quarter), [c] "=&v"(third_quarter),
                  [d] "=&v"(fourth_quarter)
                : [base] "r"(base), [a0] "r"(o[0]), [a1] "r"(o[1]), [a2] "r"(o[2]),
                  [a3] "r"(o[3]), [a4] "r"(o[4]), [a5] "r"(o[5]), [a6] "r"(o[6]), [a7] "r"(o[7]),
                  "m"(*reinterpret_cast<const float(*)[]>(table)));
            return out;
        };
        const I8 low = __builtin_shufflevector(index, index, 0, 1, 2, 3, 4, 5, 6, 7);
        const I8 high = __builtin_shufflevector(index, index, 8, 9, 10, 11, 12, 13, 14, 15);
        const bool by_loads = R == PairRead::LoadsWhereCheaper && detail::pair_reads.by_loads;
        const U8 a = by_loads ? loaded(low) : pairs(low);
        const U8 b = by_loads ? loaded(high) : pairs(high);
        F fa, fb;
        __builtin_memcpy(&fa, &a, sizeof(F));
        __builtin_memcpy(&fb, &b, sizeof(F));
        first = __builtin_shufflevector(fa, fb, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26,
                                        28, 30);
        second = __builtin_shufflevector(fa, fb, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27,
                                         29, 31);
    } else {
        first = gather<F>(table, index);
        second = gather<F>(table + 1, index);
    }
}

// The entries of a table of 8 (or 16) floats as sixteen lanes permute them: the eight in both
// halves of a register (the sixteen in one).
template <class F>
TERVIX_LANE_INLINE F lookup8_table(const float* table) requires(LaneTraits<F>::kLanes == 16) {
    F8 t;
    __builtin_memcpy(&t, table, sizeof(F8));
    return __builtin_shufflevector(t, t, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
}
template <class F>
TERVIX_LANE_INLINE F lookup16_table(const float* table) requires(LaneTraits<F>::kLanes == 16) {
    F t;
    __builtin_memcpy(&t, table, sizeof(F));
    return t;
}
// t[index] lane by lane (index in 0..15), one permute.
template <class F>
TERVIX_LANE_INLINE F permuted(F t, IntOf<F> index) requires(LaneTraits<F>::kLanes == 16) {
    return __builtin_shuffle(t, index);
}

// table[index] for a table of 8 (or 16) floats, index in 0..7 (0..15): eight and sixteen lanes
// permute registers, far faster than a gather; four lanes and a float read the entries.
template <class F>
TERVIX_LANE_INLINE F lookup8(const float* table, IntOf<F> index) {
    if constexpr (LaneTraits<F>::kLanes == 8) {
        F t;
        __builtin_memcpy(&t, table, sizeof(F));
        return __builtin_shuffle(t, index);
    } else if constexpr (LaneTraits<F>::kLanes == 16) {
        return permuted(lookup8_table<F>(table), index);
    } else {
        return gather<F>(table, index);
    }
}
template <class F>
TERVIX_LANE_INLINE F lookup16(const float* table, IntOf<F> index) {
    if constexpr (LaneTraits<F>::kLanes == 8) {
        F lo, hi;
        __builtin_memcpy(&lo, table, sizeof(F));
        __builtin_memcpy(&hi, table + 8, sizeof(F));
        return __builtin_shuffle(lo, hi, index);
    } else if constexpr (LaneTraits<F>::kLanes == 16) {
        return permuted(lookup16_table<F>(table), index);
    } else {
        return gather<F>(table, index);
    }
}

// ---- instruction sets of lane loops ----

// The instruction sets a lane loop is compiled for. All give the same bits. The AVX-512 set
// (sixteen lanes) serves only the kernels whose loops are built for it (see
// engine/ops/pixel_kernels.h); the others run AVX2 there.
enum class LaneSet : std::uint8_t { Portable, Avx2, Avx512 };
// The fastest of the portable and AVX2 sets this processor runs, chosen once per process.
LaneSet best_lane_set();
// The fastest of all three (AVX-512 where the processor has it), for the loops built for it.
LaneSet widest_lane_set();
// True when this processor can run the set.
bool lane_set_available(LaneSet set);

}  // namespace tervix::engine::vmath

// ---- e^x in single precision ----

namespace tervix::engine::vmath {

// e^x all in single precision, faster than exp (which works in double), within 1 ulp of the C
// library's expf (checked over every float, with the lane sets' bits, in vmath_test.cpp): for
// weights and other values whose last bit carries no meaning. NaN stays NaN; results overflow to
// infinity from about 88.72 and underflow to 0 below about -103.97, subnormal results rounded once.
//
// x = n ln 2 + r with n = round(x / ln 2), |r| <= ln(2) / 2 (ln 2 in two pieces, the first with 15
// significant bits so that n times it is exact for |n| < 2^9); e^r - 1 from its Taylor series to
// r^7 (the next term is below 1e-8 of the result) before the 1 is added; 2^n applied as 2^n1 2^n2,
// both normal, so that e^r 2^n1 is exact.
template <class F>
TERVIX_LANE_INLINE F exp_single(F x) {
    using T = LaneTraits<F>;
    // Beyond [-104, 89] the result rounds to 0 or infinity anyway; NaN is held too and its lane
    // chosen back at the end.
    const F held = x > -104.0f ? (x < 89.0f ? x : splat<F>(89.0f)) : splat<F>(-104.0f);
    const F n = detail::round_small(held * 1.44269502f);
    const F r = (held - n * 0.693145751953125f) - n * 1.42860677e-06f;
    // 1/k! for k = 2..7 in Estrin's order.
    const F r2 = r * r;
    const F tail =
        ((1.0f / 2.0f) + r * (1.0f / 6.0f)) + r2 * (((1.0f / 24.0f) + r * (1.0f / 120.0f)) +
                                                    r2 * ((1.0f / 720.0f) + r * (1.0f / 5040.0f)));
    const F e = 1.0f + (r + r2 * tail);
    const IntOf<F> ni = T::truncate(n);
    const IntOf<F> n1 = ni >> 1;
    const IntOf<F> n2 = ni - n1;
    const F scaled = e * bits_as<F>((n1 + 127) << 23) * bits_as<F>((n2 + 127) << 23);
    return x != x ? x : scaled;
}

}  // namespace tervix::engine::vmath
