#pragma once
// vmath's functions and table reads on sixteen lanes, built for AVX-512 in
// vmath_sixteen_lanes_avx512.cpp for vmath_sixteen_lanes_test.cpp. Call them only where
// vmath::lane_set_available(vmath::LaneSet::Avx512) holds. The AVX-512 file includes this header
// after it turns the set on, as a lane header (see engine/lanes_avx512.h).
#include <cstdint>

#include "engine/vmath.h"

namespace tervix::engine::test {

enum class SixteenFn {
    Exp2,
    Log2,
    Exp,
    ExpSingle,
    Log,
    Cbrt,
    CbrtSingle,
    Sqrt,
    Atan2,
    Pow,
    PowModerate,
    PowNonnegative
};
inline constexpr SixteenFn kSixteenFns[] = {
    SixteenFn::Exp2,  SixteenFn::Log2, SixteenFn::Exp,         SixteenFn::ExpSingle,
    SixteenFn::Log,   SixteenFn::Cbrt, SixteenFn::CbrtSingle,  SixteenFn::Sqrt,
    SixteenFn::Atan2, SixteenFn::Pow,  SixteenFn::PowModerate, SixteenFn::PowNonnegative};

// fn(x), or fn(x, y) for atan2 (y the first argument) and the powers (x^y), on any lane type.
template <class F>
[[gnu::always_inline]] inline F apply_sixteen_fn(SixteenFn fn, F x, F y) {
    switch (fn) {
        case SixteenFn::Exp2:
            return vmath::exp2(x);
        case SixteenFn::Log2:
            return vmath::log2(x);
        case SixteenFn::Exp:
            return vmath::exp(x);
        case SixteenFn::ExpSingle:
            return vmath::exp_single(x);
        case SixteenFn::Log:
            return vmath::log(x);
        case SixteenFn::Cbrt:
            return vmath::cbrt(x);
        case SixteenFn::CbrtSingle:
            return vmath::cbrt_single(x);
        case SixteenFn::Sqrt:
            return vmath::sqrt(x);
        case SixteenFn::Atan2:
            return vmath::atan2(y, x);
        case SixteenFn::Pow:
            return vmath::pow(x, y);
        case SixteenFn::PowModerate:
            return vmath::pow_moderate(x, y);
        default:
            return vmath::pow_nonnegative(x, y);
    }
}

// out[k] = apply_sixteen_fn(fn, x[k], y[k]) for k < 16, sixteen lanes at once.
void sixteen_lanes(SixteenFn fn, const float* x, const float* y, float* out);

// The table reads of sixteen lanes at the sixteen indices (each in 0..15, the table of 16 entries
// padded to 32): gather, gather_pair (two), gather_quads at index % 4 (four), lookup8 at
// index % 8 and lookup16, 9 x 16 values in that order; and any() of the lanes of `set` (nonzero
// marks a set lane).
void sixteen_reads(const float* table, const std::int32_t* index, float* out);
bool sixteen_any(const std::int32_t* set);
// gather_pair at the sixteen indices read by loads where the processor's are cheaper
// (vmath::detail::pair_reads), 2 x 16 values.
void sixteen_pairs(const float* table, const std::int32_t* index, float* out);
// gather_quads of each lane's own entry of four floats (`index` sixteen entry numbers), 4 x 16
// values.
void sixteen_quads(const float* table, const std::int32_t* index, float* out);

// Four vectors of sixteen lanes through transpose_quads, in place (64 values).
void sixteen_transpose(float* v);

}  // namespace tervix::engine::test
