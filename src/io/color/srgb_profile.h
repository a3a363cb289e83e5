#pragma once
// The program's own sRGB ICC profile: a version 2.1 RGB display profile (2,536 bytes) with a
// 1024-point tone curve, embedded by the PNG, JPEG and TIFF encoders.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tervix::io {

inline constexpr std::size_t kSrgbIccProfileSize = 2536;

// One row of an ICC tag table, collected while the data area is laid out.
struct IccTagEntry {
    std::string signature;  // four characters
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// Builds the profile bytes from scratch (pure computation).
std::vector<std::uint8_t> build_srgb_icc_profile();
// The process-wide copy, built on first use; callers copy the bytes into their outputs.
std::span<const std::uint8_t> srgb_icc_profile();

// s15Fixed16 of a value: x65536 rounded half away from zero, saturated to i32, NaN as 0.
std::int32_t to_s15fixed16(double value);

}  // namespace tervix::io
