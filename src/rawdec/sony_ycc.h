#pragma once
// The Sony YCbCr frames of the M and S image sizes: lossless-JPEG tiles of full-resolution luma
// and 2 x 1 or 2 x 2 subsampled chroma, each tile decoded and converted to RGB on the pool, then
// assembled into one image of the crop size. Every tile decodes; a failure reports the tile of
// the lowest index.

#include <cstdint>
#include <expected>
#include <span>

#include "engine/memory.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The layout's fields by name (SonyYccLayout keeps them as a parameter list).
struct SonyYccGeometry {
    std::uint64_t tile_width = 0;
    std::uint64_t tile_height = 0;
    std::uint64_t h_sampling = 2;
    std::uint64_t v_sampling = 2;
    std::uint64_t image_width = 0;
    std::uint64_t crop_width = 0;
    std::uint64_t crop_height = 0;
};
SonyYccGeometry sony_ycc_geometry(const coding::SonyYccLayout& layout);

// crop width x crop height pixels of three u16 (R, G, B) under the label "RAW samples", or the
// first failing tile's error in piece order.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> convert_sony_ycc(
    std::span<const std::uint8_t> file, const coding::SonyYccLayout& layout);

}  // namespace tervix::rawdec
