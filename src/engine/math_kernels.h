// Branch-free double-precision kernels for the pixel rules: conversions and elementary functions
// written so that a loop over many values vectorises (the library's functions are calls that stop
// a loop from vectorising). Each is within 1 ulp of the library function on the range it states;
// the same code runs for every band, thread count and instruction set, so results are repeatable.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tervix::engine {

// The double nearest to h (ties to even), as static_cast<double>(h) gives it, without the branch
// on the top bit that the compiler emits for an unsigned conversion (hash values take both sides
// of it at random). Both halves convert exactly, so the one rounding is that of the addition.
inline double u64_to_double(std::uint64_t h) {
    const double hi = static_cast<double>(static_cast<std::int64_t>(h >> 32)) * 0x1p32;
    const double lo = static_cast<double>(static_cast<std::int64_t>(h & 0xffffffffu));
    return hi + lo;
}

// cos(2 pi u) in double for u in [0, 1]. The quadrant is taken off u itself, which is exact
// (u - k/4 with k = round(4u)), and the rest goes through the classic minimax kernels of sin and
// cos on [-pi/4, pi/4] (under 1 ulp); the quadrant selects and signs them with bit operations, so a
// loop over many values vectorises.
inline double cos_2pi(double u) {
    const double shifted = 4.0 * u + 0x1.8p52;  // round(4u) lands in the low mantissa bits
    const double q = shifted - 0x1.8p52;
    const std::uint64_t qbits = std::bit_cast<std::uint64_t>(shifted);
    const double x = (2.0 * std::numbers::pi) * (u - 0.25 * q);
    const double z = x * x;
    const double sin_r =
        8.33333333332248946124e-03 +
        z * (-1.98412698298579493134e-04 +
             z * (2.75573137070700676789e-06 +
                  z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
    const double s = x + (z * x) * (-1.66666666666666324348e-01 + z * sin_r);
    const double cos_r =
        z * (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 +
                  z * (2.48015872894767294178e-05 +
                       z * (-2.75573143513906633035e-07 +
                            z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    const double c = w + (((1.0 - w) - hz) + z * cos_r);
    // Quadrant k: cos for k = 0, 2, 4 and sin for k = 1, 3; negative for k = 1, 2.
    const std::uint64_t odd = std::uint64_t{0} - (qbits & 1u);
    const std::uint64_t sign = ((qbits + 1u) & 2u) << 62;
    return std::bit_cast<double>(
        ((std::bit_cast<std::uint64_t>(s) & odd) | (std::bit_cast<std::uint64_t>(c) & ~odd)) ^
        sign);
}

// ln u in double for a positive normal u (the uniforms of the noise, 2^-65 to 1), under 1 ulp:
// the classic reduction u = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)) and the minimax series
// in s = f / (2 + f). Written without branches, so a loop over many values vectorises.
inline double log_positive(double u) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(u);
    const std::uint64_t high = bits >> 32;
    const std::uint64_t mantissa_high = high & 0xfffffu;
    // i is 0x100000 when the mantissa is at or above sqrt(2): then halve it and count one more.
    const std::uint64_t i = (mantissa_high + 0x95f64u) & 0x100000u;
    // The biased exponent (plus one when halved) as a double, through the 2^52 trick: there is no
    // vector conversion from 64-bit integers before AVX-512.
    const double k =
        std::bit_cast<double>(0x4330000000000000u | ((high >> 20) + (i >> 20))) - 0x1p52 - 1023.0;
    const double x =
        std::bit_cast<double>(((mantissa_high | (i ^ 0x3ff00000u)) << 32) | (bits & 0xffffffffu));
    const double f = x - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (3.999999999940941908e-01 +
                           w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
    const double t2 = z * (6.666666666666735130e-01 +
                           w * (2.857142874366239149e-01 +
                                w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
    const double r = t2 + t1;
    const double hfsq = 0.5 * f * f;
    return k * 6.93147180369123816490e-01 -
           ((hfsq - (s * (hfsq + r) + k * 1.90821492927058770002e-10)) - f);
}

// e^y in double for y in [-700, 700], under 1 ulp: y = k ln 2 + r with |r| <= ln 2 / 2 and the
// classic rational form of e^r, scaled by 2^k in the exponent bits. No branches, so a loop over
// many values vectorises.
inline double exp_moderate(double y) {
    const double shifted = y * 1.44269504088896338700e+00 + 0x1.8p52;  // round(y / ln 2)
    const double k = shifted - 0x1.8p52;
    const double hi = y - k * 6.93147180369123816490e-01;  // exact: ln 2's high part has 32 bits
    const double lo = k * 1.90821492927058770002e-10;
    const double r = hi - lo;
    const double z = r * r;
    const double c =
        r - z * (1.66666666666666019037e-01 +
                 z * (-2.77777777770155933842e-03 +
                      z * (6.61375632143793436117e-05 +
                           z * (-1.65339022054652515390e-06 + z * 4.13813679705723846039e-08))));
    const double e = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    // k sits in the low bits of shifted (two's complement); adding it to the exponent field
    // multiplies by 2^k.
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(e) +
                                 (std::bit_cast<std::uint64_t>(shifted) << 52));
}

}  // namespace tervix::engine
