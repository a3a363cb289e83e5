#include "rawdec/float_samples.h"

#include <bit>

namespace tervix::rawdec {

namespace {

inline constexpr std::uint32_t kQuietNan = 0x7FC00000;
inline constexpr std::uint32_t kInfinity = 0x7F800000;

// A float of sign s, exponent field e (of max_e at most, bias `bias`) and a fraction of
// `fraction_bits` bits, exactly: normal values by moving the fields into place, subnormals as
// f x 2^(1 - bias - fraction_bits), which single precision holds exactly.
float widen_float(std::uint32_t s, std::uint32_t e, std::uint32_t f, std::uint32_t max_e,
                  int fraction_bits, int bias, float subnormal_step) {
    std::uint32_t bits = 0;
    if (e == 0) {
        bits = std::bit_cast<std::uint32_t>(static_cast<float>(f) * subnormal_step);
    } else if (e == max_e) {
        bits = f == 0 ? kInfinity : kQuietNan;
    } else {
        bits = (e - static_cast<std::uint32_t>(bias) + 127u) << 23 | f << (23 - fraction_bits);
    }
    return std::bit_cast<float>(bits | s << 31);
}

}  // namespace

float half_to_float(std::uint32_t b) {
    return widen_float((b >> 15) & 1, (b >> 10) & 31, b & 0x3FF, 31, 10, 15, 0x1p-24f);
}

float float24_to_float(std::uint32_t b) {
    return widen_float((b >> 23) & 1, (b >> 16) & 127, b & 0xFFFF, 127, 16, 63, 0x1p-78f);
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
