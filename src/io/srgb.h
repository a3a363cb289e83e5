#pragma once
// Shared sRGB transfer tables: the exact linear-float -> sRGB byte conversion used by every 8-bit
// encoder, and the byte -> linear table of the reduced JPEG decode. Both are built once per process
// on first use (thread-safe) and then read without locks.

#include <array>
#include <bit>
#include <cstdint>

namespace tervix::io {

// Number of encode buckets: bucket k holds the floats whose bit patterns are k*16384 ..
// k*16384+16383; 65,024 * 16,384 = 0x3F800000 is the bit pattern of 1.0, so the buckets cover
// exactly [0, 1).
inline constexpr std::uint32_t kSrgbEncodeBuckets = 65024;
inline constexpr unsigned kSrgbBucketShift = 14;

// The reference conversion the table reproduces, in single precision:
// 12.92 v below 0.0031308, else 1.055 v^0.41666666 - 0.055; clamped to [0,1]; x255 + 0.5; clamped
// to [0,255]; truncated. NaN takes the power branch and ends as 0.
std::uint8_t srgb_encode_value(float v);

// One entry per bucket: the byte of the bucket's lowest float, and the lowest float of the bucket
// whose byte is base + 1 (+infinity when the byte does not change inside the bucket).
struct SrgbEncodeTable {
    std::uint8_t base[kSrgbEncodeBuckets];
    float step_at[kSrgbEncodeBuckets];
};
using SrgbByteTable = SrgbEncodeTable;

// Builds a table from scratch (the process-wide copy is built once by srgb_encode_table()).
void build_srgb_encode_table(SrgbEncodeTable& table);
// The process-wide table, built on first use; never freed.
const SrgbEncodeTable& srgb_encode_table();

// Lookup against a table already fetched (hot loops fetch it once before the loop).
inline std::uint8_t srgb_byte_from(const SrgbEncodeTable& table, float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    const std::uint32_t k = std::bit_cast<std::uint32_t>(v) >> kSrgbBucketShift;
    return static_cast<std::uint8_t>(table.base[k] + (v >= table.step_at[k] ? 1 : 0));
}

// Linear float -> sRGB byte; equals srgb_encode_value for every float.
inline std::uint8_t linear_to_srgb_byte(float v) { return srgb_byte_from(srgb_encode_table(), v); }
inline std::uint8_t srgb_byte(float v) { return linear_to_srgb_byte(v); }

// 256 linear values of the sRGB codes (IEC 61966-2-1 decoding curve, single precision).
struct SrgbDecodeTable {
    std::array<float, 256> value;
};
void build_srgb_decode_table(SrgbDecodeTable& table);
const SrgbDecodeTable& srgb_decode_table();
inline float srgb_byte_to_linear(std::uint8_t code) { return srgb_decode_table().value[code]; }

// The sRGB decoding curve for one float (no clamping: negatives stay linear, value / 12.92).
float srgb_decode_value(float v);

}  // namespace tervix::io
