#pragma once
// The OpenEXR calls of the decode entry points: the beauty pass reduced to a longest edge or
// subsampled for a thumbnail, and the size from the header. Until the OpenEXR reader fills them
// in they build on its installed full-resolution beauty decode (set_exr_beauty_decoder), and the
// header size is unknown.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "io/io_error.h"
#include "io/tiff/tiff_probe.h"

namespace tervix::io {

// The beauty pass with its longer side fitted to edge (at least 1; never enlarged).
std::expected<engine::RgbaImage, ImageIoError> decode_exr_bounded(
    std::span<const std::uint8_t> bytes, std::uint64_t edge);
// The beauty pass keeping every step-th pixel of every step-th row (step 1: all of it).
std::expected<engine::RgbaImage, ImageIoError> decode_exr_subsampled(
    std::span<const std::uint8_t> bytes, std::uint64_t step);
// The data window's width and height, or none.
std::optional<ImageSize> exr_header_dimensions(std::span<const std::uint8_t> bytes);

}  // namespace tervix::io
