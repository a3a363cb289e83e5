#pragma once
// JPEG XL-compressed linear DNG (LinearRaw, compression 52546): recognition, the decode to linear
// Rec.709 with the TIFF orientation applied, and the texts of its tile errors. Every refusal of a
// file begins "JPEG XL DNG: "; memory refusals are ImageIoError::Memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "base/byte_view.h"
#include "engine/buffers.h"
#include "io/io_error.h"
#include "io/tiff/tiff_dir.h"

namespace tervix::io {

// ---------------------------------------------------------------------------------------------
// Recognition
// ---------------------------------------------------------------------------------------------

// True when IFD0 or one of its SubIFDs holds a JPEG XL LinearRaw main image. A memory refusal of
// the directory reader is thrown.
bool is_jxl_dng(std::span<const std::uint8_t> bytes);
// The main JPEG XL image directory: the largest candidate among IFD0's SubIFDs (in list order, ties
// keep the first) and then IFD0 itself, which wins only when strictly larger; none without one.
std::optional<TiffIfd> find_jxl_image_ifd(const base::TiffBytes& tiff, const TiffIfd& ifd0);

// ---------------------------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------------------------

// The whole decode: tiles (several at once when the budget holds one tile workspace for each)
// through the levels, MapPolynomials and colour matrix, then the IFD0 orientation. Pixels no tile
// covers stay 0 in all four channels. Memory refusals of the directory readers are thrown.
std::expected<engine::RgbaImage, ImageIoError> decode_jxl_dng(std::span<const std::uint8_t> bytes);
// decode_jxl_dng with a thrown memory refusal returned as ImageIoError::Memory.
std::expected<engine::RgbaImage, ImageIoError> decode_jxl_dng_guarded(
    std::span<const std::uint8_t> bytes);

// "tile {} would not parse: {}".
ImageIoError jxl_tile_parse_error(std::uint64_t tile, std::string_view decoder_text);
// A render failure: a memory error when the text mentions memory (any case), else the
// floating-point or the integer message.
ImageIoError jxl_tile_render_error(std::uint64_t tile, bool floating,
                                   std::string_view decoder_text);

inline constexpr std::string_view kJxlFrameLabel = "JPEG XL DNG frame and tile workspace";
inline constexpr std::string_view kJxlTileSamplesLabel = "JPEG XL tile samples";
inline constexpr std::uint64_t kJxlTileBytesPerPixel = 64;
inline constexpr std::uint32_t kJxlDngCompression = 52546;
inline constexpr std::uint32_t kLinearRawPhotometric = 34892;

}  // namespace tervix::io
