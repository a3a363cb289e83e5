#pragma once
// The Sony ARQ pixel-shift reader: a little-endian TIFF whose raw directory holds four 16-bit
// samples a pixel (red, green, green, blue from four shifted exposures), developed without a
// demosaic. The reader turns the file into a frame of the active area coded as SonyPixelShift;
// the develop turns the stored samples, black-subtracted, into three (or, for the highlight
// blend, four) values a pixel, rows in parallel on the pool.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "engine/memory.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

// What the frame's SonyPixelShift payload holds, read back as named fields.
struct ArqLayout {
    std::string make;
    std::string model;
    std::uint64_t width = 0;  // stored pixels per row
    std::uint64_t height = 0;
    std::uint64_t offset = 0;  // of the first sample
    std::uint64_t top = 0;
    std::uint64_t left = 0;
    std::uint64_t active_width = 0;
    std::uint64_t active_height = 0;
    std::array<std::uint32_t, 4> black{};  // per sample position (red, green, green, blue)
    std::array<float, 4> white_balance{};  // red, green, blue, second green
    std::uint32_t white = 0;
    std::uint16_t orientation = 1;
};

// The payload's fields and back.
coding::SonyPixelShift arq_payload(const ArqLayout& layout);
ArqLayout arq_layout_of(const coding::SonyPixelShift& payload);

// The first directory after IFD0 of four samples a pixel (PhotometricInterpretation 32892,
// SamplesPerPixel 4, a main image); nullptr when none.
const Ifd* find_four_sample_ifd(const TiffView& view, std::span<const Ifd> ifds);

// Each of the first four reals truncated to u32: negative and NaN give 0, values above
// 4294967295 give 4294967295 (the list holds at least four).
std::array<std::uint32_t, 4> clamp_reals_to_u32(std::span<const double> values);

std::expected<ArqLayout, RawdecError> read_arq_layout(std::span<const std::uint8_t> bytes);
std::expected<RawFrame, RawdecError> decode_arq(std::span<const std::uint8_t> bytes);

// One output row y of the active area from the stored pixels: per pixel the four samples less
// their black levels (saturating at 0), written as (R, G, B); as many whole pixels as both the
// active width and `out` allow. Returns the largest of all four values of the row, the unstored
// second green included.
std::uint16_t pixel_shift_row_to_rgb(std::span<const std::uint8_t> file, const ArqLayout& layout,
                                     const std::array<std::uint16_t, 4>& black, std::uint64_t y,
                                     std::span<std::uint16_t> out);

// The ARQ reader's name for pixel_shift_row_to_rgb.
inline std::uint16_t arq_row_rgb(std::span<const std::uint8_t> file, const ArqLayout& layout,
                                 const std::array<std::uint16_t, 4>& black, std::uint64_t y,
                                 std::span<std::uint16_t> out) {
    return pixel_shift_row_to_rgb(file, layout, black, y, out);
}

// pixel_shift_row_to_rgb with four values a pixel: (R, G, B, second G).
std::uint16_t arq_row_four_channel(std::span<const std::uint8_t> file, const ArqLayout& layout,
                                   const std::array<std::uint16_t, 4>& black, std::uint64_t y,
                                   std::span<std::uint16_t> out);

// The active area, `channels` (3 or 4) values a pixel under the label "RAW samples", and its
// largest value; damaged "a frame past the end of the file" when the stored frame leaves the file.
struct ArqSamples {
    engine::OwnedArray<std::uint16_t> samples;
    std::uint16_t largest = 0;
};
std::expected<ArqSamples, RawdecError> unpack_arq(std::span<const std::uint8_t> file,
                                                  const ArqLayout& layout,
                                                  std::uint32_t channels);
inline std::expected<ArqSamples, RawdecError> unpack_arq_rgb(std::span<const std::uint8_t> file,
                                                             const ArqLayout& layout) {
    return unpack_arq(file, layout, 3);
}
inline std::expected<ArqSamples, RawdecError> unpack_arq_four_channel(
    std::span<const std::uint8_t> file, const ArqLayout& layout) {
    return unpack_arq(file, layout, 4);
}

}  // namespace tervix::rawdec
