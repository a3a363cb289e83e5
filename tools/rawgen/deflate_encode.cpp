// Deflate-compressed floating-point pieces: byte planes, horizontal byte differencing, zlib.
#include <zlib.h>

#include <bit>
#include <cmath>
#include <stdexcept>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

// Treats a row as one run of bytes from splitting to differencing, so the last step also works
// across the seams between planes. Predictor 3 takes the difference from the byte before, 34894
// from two back and other values from four back.
Bytes encode_deflate_floats(std::span<const std::uint32_t> patterns, std::uint64_t width,
                            std::uint64_t rows, std::uint32_t bits, std::uint32_t predictor) {
    const std::uint64_t b = bits / 8;
    const std::uint64_t stride = predictor == 3 ? 1 : predictor == 34894 ? 2 : 4;
    if (patterns.size() < width * rows || b < 2 || b > 4) throw std::invalid_argument("floats");
    const std::uint64_t h = width * b;
    Bytes raw(h * rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::uint8_t* row = raw.data() + r * h;
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint32_t v = patterns[r * width + x];
            for (std::uint64_t p = 0; p < b; ++p) {
                // Plane 0 takes the highest byte of a value. At width 3 and 16 bits, 0x3C00 at x =
                // 1 puts 3C at byte 1 and 00 at byte 4.
                row[p * width + x] = static_cast<std::uint8_t>(v >> (8 * (b - 1 - p)));
            }
        }
        // Runs from the end of the row so that row[i - stride] is still the original byte. The
        // first stride bytes stay as they are, and the differences wrap modulo 256.
        for (std::uint64_t i = h; i-- > stride;) {
            row[i] = static_cast<std::uint8_t>(row[i] - row[i - stride]);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    // size goes in as the room available and comes back as the length used, hence the resize.
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
        throw std::runtime_error("zlib refused");
    }
    out.resize(size);
    return out;
}

namespace {

// Sign, exponent (bias `bias`, `e_bits` bits) and fraction (`f_bits`) of a finite float, the
// fraction rounded to nearest even; overflow gives infinity, underflow a subnormal or zero.
std::uint32_t narrow_float(float v, int e_bits, int f_bits, int bias) {
    const std::uint32_t sign = std::signbit(v) ? 1u : 0u;
    const std::uint32_t max_e = (1u << e_bits) - 1;
    const std::uint32_t top = sign << (e_bits + f_bits);
    if (std::isnan(v)) return top | (max_e << f_bits) | (1u << (f_bits - 1));
    const double a = std::fabs(static_cast<double>(v));
    if (std::isinf(v)) return top | (max_e << f_bits);
    if (a == 0) return top;
    int e = 0;
    const double m = std::frexp(a, &e);  // a = m x 2^e, m in [0.5, 1)
    // frexp's m is half the usual 1.x significand, hence the minus one. For a half, 1.0 gives 15
    // and so 0x3C00.
    int biased = e - 1 + bias;
    double frac = 0;
    if (biased <= 0) {
        frac = std::nearbyint(std::ldexp(a, bias - 1 + f_bits));
        biased = 0;
        // Rounding up to a full fraction turns the largest subnormal into the smallest normal
        // number.
        if (frac >= std::ldexp(1.0, f_bits)) {
            biased = 1;
            frac -= std::ldexp(1.0, f_bits);
        }
    } else {
        frac = std::nearbyint(std::ldexp(2 * m - 1, f_bits));
        if (frac >= std::ldexp(1.0, f_bits)) {
            frac = 0;
            ++biased;
        }
    }
    // Tested after rounding, as a carry can reach infinity: 65520 as a half rounds up from
    // exponent 30 to 31.
    if (biased >= static_cast<int>(max_e)) return top | (max_e << f_bits);
    return top | (static_cast<std::uint32_t>(biased) << f_bits) | static_cast<std::uint32_t>(frac);
}

}  // namespace

std::uint32_t float_to_half(float v) {
    return narrow_float(v, 5, 10, 15);
}
std::uint32_t float_to_float24(float v) {
    return narrow_float(v, 7, 16, 63);
}

}  // namespace tervix::rawgen
