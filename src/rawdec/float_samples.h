#pragma once
// Floating-point samples of DNG files (SampleFormat 3): the 16-, 24- and 32-bit float formats
// widened to IEEE single precision, for uncompressed pieces and for the Deflate decoder.

#include <cstdint>
#include <span>
#include <vector>

namespace tervix::rawdec {

// Half precision (sign, 5 exponent bits, 10 fraction bits) as the exact single-precision value;
// NaN is the quiet NaN 0x7FC00000 with the stored sign.
float half_to_float(std::uint32_t bits16);
// The 24-bit float (sign, 7 exponent bits bias 63, 16 fraction bits), exactly; NaN as above.
float float24_to_float(std::uint32_t bits24);

// Each run of B bytes (2, 3 or 4) in the given byte order as the bit pattern of a single-precision
// float; trailing bytes that make no whole sample are ignored.
std::vector<std::uint32_t> read_float_samples(std::span<const std::uint8_t> bytes,
                                              std::uint32_t bytes_per_sample, bool little_endian);

}  // namespace tervix::rawdec
