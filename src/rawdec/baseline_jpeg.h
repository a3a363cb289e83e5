#pragma once
// The RAW side's own decoder for 8-bit baseline JPEG streams (lossy DNG tiles, DC120 frames):
// one frame, one scan carrying every component, at most four components. It returns each
// component's plane at its own sampling, padded to whole MCUs; no upsampling, no colour
// conversion, no cropping. Pure: no file access, no threads, no global state.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/memory.h"

namespace tervix::rawdec {

inline constexpr std::string_view kJpegPlanesLabel = "JPEG planes";

struct JpegPlane {
    std::uint64_t h = 0;  // sampling factors
    std::uint64_t v = 0;
    std::uint64_t width = 0;   // H x MCU columns x 8: the row stride
    std::uint64_t height = 0;  // V x MCU rows x 8
    engine::OwnedArray<std::uint8_t> samples;
};

struct JpegImage {
    std::vector<JpegPlane> planes;  // frame-header order
    std::uint64_t width = 0;        // X and Y of the frame header
    std::uint64_t height = 0;
};

// The planes, or a refusal text (a memory refusal's own text when a plane cannot be had).
std::expected<JpegImage, std::string> decode_baseline_jpeg(std::span<const std::uint8_t> bytes);

// The integer inverse DCT (13-bit constants, two extra bits between the passes) of dequantized
// coefficients in natural order: 64 bytes, row-major, level-shifted by 128 and clamped.
std::array<std::uint8_t, 64> jpeg_inverse_dct(const std::array<std::int32_t, 64>& coefficients);

}  // namespace tervix::rawdec
