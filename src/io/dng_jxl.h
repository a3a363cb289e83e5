#pragma once
// JPEG XL-compressed linear DNG (LinearRaw, compression 52546): the two calls the decode makes.
// The reader itself lands with its own work; until then no file is recognised as such a DNG and
// the decode never reaches the JPEG XL road.

#include <cstdint>
#include <expected>
#include <span>

#include "engine/buffers.h"
#include "io/io_error.h"

namespace tervix::io {

// True when IFD0 or one of its SubIFDs holds a JPEG XL LinearRaw main image.
bool is_jxl_dng(std::span<const std::uint8_t> bytes);
// The decoded picture in linear Rec.709 with the TIFF orientation applied; a refusal begins
// "JPEG XL DNG: "; a memory refusal (also one thrown inside) is ImageIoError::Memory.
std::expected<engine::RgbaImage, ImageIoError> decode_jxl_dng_guarded(
    std::span<const std::uint8_t> bytes);

}  // namespace tervix::io
