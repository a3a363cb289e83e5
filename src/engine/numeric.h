// Saturating integer arithmetic and float-to-integer conversions.
//
// A plain cast of a float that is NaN or out of the target's range is undefined behaviour; these
// helpers give the engine's rule instead: NaN and negative values give 0 (for unsigned targets),
// values above the range give the largest value. Subtractions of byte counts floor at 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace tervix::engine {

// a + b, or the largest u64 when the sum overflows.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// a * b, or the largest u64 when the product overflows.
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// a - b floored at 0.
constexpr std::uint64_t sub_floor0(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// a * b, or nothing when the product overflows.
constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// a + b, or nothing when the sum overflows.
constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Converts a float to an integer type with saturation: NaN gives 0, values below the range give
// the smallest value (0 for unsigned types), values above it the largest; in between, truncation
// toward zero as a cast does.
template <class Int, class Float>
constexpr Int saturating_cast(Float v) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    using L = std::numeric_limits<Int>;
    if (v != v) return Int{0};
    // The bounds are compared in long double, which holds every 64-bit integer exactly, so the
    // comparison itself cannot round a value that is just out of range into range.
    const long double x = static_cast<long double>(v);
    if (x <= static_cast<long double>(L::min())) return L::min();
    if (x >= static_cast<long double>(L::max())) return L::max();
    return static_cast<Int>(v);
}

// clamp(v, 0, 1) with NaN giving 0.
constexpr float clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
// max(v, 0) with NaN giving 0.
constexpr float max0(float v) {
    return v > 0.0f ? v : 0.0f;
}

// Rounds half away from zero, then converts with saturation (NaN and negatives give 0 for
// unsigned targets).
template <class Int, class Float>
inline Int saturating_round(Float v) {
    return saturating_cast<Int>(std::round(v));
}

}  // namespace tervix::engine
