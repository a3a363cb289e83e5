#pragma once
// Sample conversions of the encoders: linear floats to sRGB bytes (through the shared tables), to
// alpha and display bytes, and to 16-bit samples with or without the sRGB curve. The row kernels
// convert one row in one pass; the whole-image conversions run rows in parallel on the engine's
// pool.

#include <bit>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>

#include "engine/buffers.h"
#include "io/image_work.h"

namespace tervix::io {

// truncate(clamp(clamp(v, 0, 1) x 255 + 0.5, 0, 255)); NaN gives 0. Alpha and display bytes.
inline std::uint8_t unit_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// clamp(v, 0, 1) x 65535 rounded half away from zero; NaN gives 0.
inline std::uint16_t unit_sample16(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::round(v * 65535.0f));
}

// The sRGB transfer curve in single precision, no clamping: 12.92 v up to 0.0031308, else
// 1.055 v^0.41666666 - 0.055. NaN stays NaN.
inline float srgb_encode_curve(float v) {
    if (v <= 0.0031308f) return 12.92f * v;
    return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

// The 16-bit sRGB sample of a linear value: curve, then clamp and scale (NaN and negatives 0).
// The reference of the table below; the row conversions go through the table.
inline std::uint16_t srgb_sample16(float v) {
    return unit_sample16(srgb_encode_curve(v));
}

// srgb_sample16 without the power: the sample only rises with the float, so for a non-negative
// float below 1.0 whose bit pattern is p it is the k with step[k] <= p < step[k + 1], step[k] being
// the lowest pattern whose sample is k or more (step[0] is 0; the entries past 65535 lie beyond
// every pattern). A guess g from the top 16 bits of p (the samples of its bucket's first pattern
// and of the next bucket's, joined by a straight line and truncated) is at most one above and two
// below the sample, so the sample is g - 1 plus the number of the three steps after g - 1 that p
// has reached. 1.0 and up give 65535, NaN and negatives 0. 288 KiB, built from srgb_sample16
// itself on first use.
inline constexpr std::uint32_t kSrgb16One = 0x3F800000u;  // the bit pattern of 1.0
inline constexpr unsigned kSrgb16BucketShift = 16;
inline constexpr std::uint32_t kSrgb16Buckets = kSrgb16One >> kSrgb16BucketShift;
struct Srgb16Table {
    std::uint32_t step[65540];
    std::uint16_t first[kSrgb16Buckets + 1];  // the sample of each bucket's first pattern
};
void build_srgb16_table(Srgb16Table& table);
// The process-wide table, built on first use; never freed.
const Srgb16Table& srgb16_table();

// Lookup against a table already fetched; equals srgb_sample16 for every float. Branch-free
// below 1.0.
inline std::uint16_t srgb_sample16_from(const Srgb16Table& table, float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    if (bits >= kSrgb16One) return bits <= 0x7F800000u ? 65535 : 0;  // up to +inf; NaN, negatives
    const std::uint32_t bucket = bits >> kSrgb16BucketShift;
    const std::uint32_t low = table.first[bucket];
    const std::uint32_t rise = table.first[bucket + 1] - low;
    const std::uint32_t guess = low + ((rise * (bits & 0xFFFFu)) >> kSrgb16BucketShift);
    const std::uint32_t k = guess - (guess > 0 ? 1u : 0u);
    const std::uint32_t* s = table.step + k;
    return static_cast<std::uint16_t>(k + (bits >= s[1] ? 1u : 0u) + (bits >= s[2] ? 1u : 0u) +
                                      (bits >= s[3] ? 1u : 0u));
}

// --- Row kernels ------------------------------------------------------------------------------
// One pass over a row of RGBA floats: R, G, B through the sRGB table (equal to srgb_byte for every
// float), plus the alpha byte when the output has four bytes a pixel. Branch-free; vectorised with
// AVX2 where the processor has it, chosen once per process.

// Instruction sets of the row kernels.
enum class RowKernel : std::uint8_t { Portable, Avx2 };
// The fastest kernel this processor runs.
RowKernel best_row_kernel();
// True when this processor can run the kernel.
bool row_kernel_available(RowKernel kernel);

// `pixels` RGBA floats -> 3 bytes a pixel (alpha dropped).
void srgb_rgb8_row(const float* rgba, std::uint8_t* rgb, std::uint64_t pixels);
// `pixels` RGBA floats -> 4 bytes a pixel (colour through the table, alpha through unit_byte).
void srgb_rgba8_row(const float* rgba, std::uint8_t* out, std::uint64_t pixels);
// The same with a chosen kernel (which must be available), so tests can hold the kernels together.
void srgb_rgb8_row(RowKernel kernel, const float* rgba, std::uint8_t* rgb, std::uint64_t pixels);
void srgb_rgba8_row(RowKernel kernel, const float* rgba, std::uint8_t* out, std::uint64_t pixels);

// libjpeg's own RGB -> YCbCr conversion of one pixel, in its fixed point (16 fraction bits; Cb and
// Cr round with one half minus one, so they never pass 255). Planes made with it compress to the
// same bytes as the RGB rows they come from.
struct YccSample {
    std::uint8_t y, cb, cr;
};
inline YccSample jpeg_ycc(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    constexpr std::int32_t kHalf = 1 << 15, kCentre = 128 << 16;
    return {
        static_cast<std::uint8_t>((19595 * r + 38470 * g + 7471 * b + kHalf) >> 16),
        static_cast<std::uint8_t>((-11059 * r - 21709 * g + 32768 * b + kCentre + kHalf - 1) >> 16),
        static_cast<std::uint8_t>((32768 * r - 27439 * g - 5329 * b + kCentre + kHalf - 1) >> 16)};
}

// `pixels` RGBA floats -> three planes of one byte a pixel: jpeg_ycc of the sRGB bytes.
void srgb_ycc_row(const float* rgba, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                  std::uint64_t pixels);
void srgb_ycc_row(RowKernel kernel, const float* rgba, std::uint8_t* y, std::uint8_t* cb,
                  std::uint8_t* cr, std::uint64_t pixels);
// `pixels` packed RGB bytes -> the three planes of jpeg_ycc.
void rgb8_ycc_row(const std::uint8_t* rgb, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                  std::uint64_t pixels);
void rgb8_ycc_row(RowKernel kernel, const std::uint8_t* rgb, std::uint8_t* y, std::uint8_t* cb,
                  std::uint8_t* cr, std::uint64_t pixels);

// --- Whole images -------------------------------------------------------------------------------

// Interleaved sRGB bytes of the whole image: R, G, B through srgb_byte, plus the alpha byte when
// with_alpha. Allocated with alloc_encoder_pixels ("encoder pixels").
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_bytes_srgb(
    const engine::RgbaImage& image, bool with_alpha);
// R, G, B bytes of every pixel (alpha dropped).
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_rgb8_parallel(
    const engine::RgbaImage& image);

// How the 16-bit conversion treats the colour channels.
enum class Sample16Curve { Srgb, Linear };
// `pixels` RGBA floats -> native-order 16-bit samples: colour through the curve (srgb_sample16 or
// unit_sample16), then the alpha sample (unit_sample16) when with_alpha; 8 or 6 bytes a pixel.
void samples16_row(Sample16Curve curve, bool with_alpha, const float* rgba, std::uint8_t* out,
                   std::uint64_t pixels);
// Four native-order 16-bit samples a pixel (8 bytes): colour through the curve, alpha linear.
// With alpha false, three samples (6 bytes).
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_samples16(
    const engine::RgbaImage& image, Sample16Curve curve, bool with_alpha);
// The same samples written into `out`, which must hold exactly width x height x 8 (or 6) bytes
// (std::invalid_argument otherwise); rows in parallel.
void rgba_to_samples16_into(const engine::RgbaImage& image, Sample16Curve curve, bool with_alpha,
                            std::span<std::uint8_t> out);
// Four display bytes a pixel (no curve, all channels through unit_byte).
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_display_bytes(
    const engine::RgbaImage& image);

}  // namespace tervix::io
