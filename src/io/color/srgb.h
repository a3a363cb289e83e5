#pragma once
// Shared sRGB transfer tables: the exact linear-float -> sRGB byte conversion used by every 8-bit
// encoder (one table for single values, one laid out for the branch-free row kernels; both give
// the reference conversion's byte for every float), and the byte -> linear table of the reduced
// JPEG decode. Each is built once per process on first use (thread-safe) and then read without
// locks.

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

// Table of the bulk row conversions (encode_8bit.h), indexed directly by the top 16 bits of a
// float's bit pattern (sign, exponent, 7 mantissa bits), so it needs no clamping: every bucket of
// 65,536 patterns is narrow enough that the byte steps at most once inside it. One 32-bit entry a
// bucket: a byte in bits 16..23 and a threshold in bits 0..15, and for the float's bits
//     byte = uint8((entry >> 16) + ((bits & 0xFFFF) > (entry & 0xFFFF)))
// The threshold is the low 16 bits of the bucket's first pattern that gives byte + 1, minus one
// (0xFFFF: no step). Negative numbers, negative NaNs and floats below 2^-13 give 0, 1.0 and above
// give 255; the bucket of +infinity holds the positive NaNs too, so it stores 255 with threshold
// 0: +infinity gives 255 and every NaN wraps to 0. 256 KiB, of which a photograph's values in
// [0, 1] touch about 7 KiB.
inline constexpr unsigned kSrgbRowShift = 16;
inline constexpr std::uint32_t kSrgbRowBuckets = 1u << 16;

struct SrgbRowTable {
    std::uint32_t entry[kSrgbRowBuckets];
};
void build_srgb_row_table(SrgbRowTable& table);
// The process-wide row table, built on first use; never freed.
const SrgbRowTable& srgb_row_table();

// Branch-free lookup in the row table; equals srgb_encode_value for every float.
inline std::uint8_t srgb_row_byte(const SrgbRowTable& table, float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t e = table.entry[bits >> kSrgbRowShift];
    return static_cast<std::uint8_t>((e >> 16) + ((bits & 0xFFFF) > (e & 0xFFFF) ? 1u : 0u));
}

// Linear float -> sRGB byte; equals srgb_encode_value for every float.
inline std::uint8_t linear_to_srgb_byte(float v) {
    return srgb_byte_from(srgb_encode_table(), v);
}
inline std::uint8_t srgb_byte(float v) {
    return linear_to_srgb_byte(v);
}

// 256 linear values of the sRGB codes (IEC 61966-2-1 decoding curve, single precision).
struct SrgbDecodeTable {
    std::array<float, 256> value;
};
void build_srgb_decode_table(SrgbDecodeTable& table);
const SrgbDecodeTable& srgb_decode_table();
inline float srgb_byte_to_linear(std::uint8_t code) {
    return srgb_decode_table().value[code];
}

// The sRGB decoding curve for one float (no clamping: negatives stay linear, value / 12.92).
float srgb_decode_value(float v);

}  // namespace tervix::io
