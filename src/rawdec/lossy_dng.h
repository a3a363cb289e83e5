#pragma once
// Lossy DNG (Compression 34892): a three-colour image stored as tiles, each a baseline JPEG of
// three 8-bit components marked YCbCr by an Adobe APP14 segment. The tiles are decoded in parallel
// (bands of one tile row, and the tiles of a band), converted to RGB in integer arithmetic, mapped
// to 16 bits through one curve per colour and assembled into one full-size image.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/memory.h"
#include "rawdec/frame.h"
#include "rawdec/helpers.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The image of width x height pixels, three u16 per pixel (R, G, B), row-major, from the memory
// budget ("RAW samples"), or the first refusal: not-here "a lossy DNG not of three samples a
// pixel", "a lossy DNG without a curve a color", "a lossy DNG tile not marked YCbCr", "a lossy
// DNG tile not of three components sampled 1 by 1"; damaged "a lossy DNG's size", "a lossy DNG's
// tile count", "a tile past the end of the file", "a lossy DNG tile's JPEG", "a lossy DNG tile
// smaller than its place". No cancel check inside.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> decode_lossy_dng(
    std::span<const std::uint8_t> file, std::span<const RawPiece> tiles, std::uint64_t tile_width,
    std::uint64_t tile_length, std::uint64_t width, std::uint64_t height,
    std::uint64_t samples_per_pixel, std::span<const PlaneTable> curves);

// True when the tile's markers, walked from byte 2 up to the first start-of-scan, reach an Adobe
// APP14 segment of at least 12 data bytes before any fault, and that segment's transform byte is 1.
bool lossy_tile_marked_ycbcr(std::span<const std::uint8_t> tile);

// One pixel's YCbCr (8 bits each) to RGB, each channel clamped to 0..255, in the fixed-point
// arithmetic of the format (16 fractional bits, rounding by adding a half before the shift).
std::array<std::uint8_t, 3> lossy_ycbcr_to_rgb(std::int32_t y, std::int32_t cb, std::int32_t cr);

}  // namespace tervix::rawdec
