#include "rawdec/float_samples.h"

#include <bit>
#include <cmath>
#include <limits>

namespace tervix::rawdec {

namespace {

inline constexpr std::uint32_t kQuietNan = 0x7FC00000;

// sign, exponent field e (of `exponent_bits`), fraction f (of `fraction_bits`), bias.
float widen_float(std::uint32_t sign, std::uint32_t e, std::uint32_t f, int exponent_bits,
                  int fraction_bits, int bias) {
    const std::uint32_t max_e = (1u << exponent_bits) - 1;
    float v = 0.0f;
    if (e == 0) {
        v = std::ldexp(static_cast<float>(f), 1 - bias - fraction_bits);
    } else if (e == max_e) {
        v = f == 0 ? std::numeric_limits<float>::infinity() : std::bit_cast<float>(kQuietNan);
    } else {
        v = std::ldexp(1.0f + std::ldexp(static_cast<float>(f), -fraction_bits),
                       static_cast<int>(e) - bias);
    }
    return sign != 0 ? -v : v;
}

}  // namespace

float half_to_float(std::uint32_t b) {
    return widen_float((b >> 15) & 1, (b >> 10) & 31, b & 0x3FF, 5, 10, 15);
}

float float24_to_float(std::uint32_t b) {
    return widen_float((b >> 23) & 1, (b >> 16) & 127, b & 0xFFFF, 7, 16, 63);
}

std::vector<std::uint32_t> read_float_samples(std::span<const std::uint8_t> bytes,
                                              std::uint32_t bytes_per_sample, bool little_endian) {
    std::vector<std::uint32_t> out;
    if (bytes_per_sample < 2 || bytes_per_sample > 4) return out;
    const std::size_t n = bytes.size() / bytes_per_sample;
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* b = bytes.data() + i * bytes_per_sample;
        std::uint32_t v = 0;
        for (std::uint32_t j = 0; j < bytes_per_sample; ++j) {
            const std::uint32_t byte = little_endian ? b[bytes_per_sample - 1 - j] : b[j];
            v = (v << 8) | byte;
        }
        if (bytes_per_sample == 2) v = std::bit_cast<std::uint32_t>(half_to_float(v));
        if (bytes_per_sample == 3) v = std::bit_cast<std::uint32_t>(float24_to_float(v));
        out[i] = v;
    }
    return out;
}

}  // namespace tervix::rawdec
