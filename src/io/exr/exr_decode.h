#pragma once
// OpenEXR pixels: named channels of one part as float planes over the part's display window, at
// full size or reduced by an integer factor (boxes averaged while reading), and the pictures built
// from them: the beauty (with its fallbacks) or a named RGB layer, converted from the file's
// chromaticities to linear Rec.709 with straight alpha.
//
// Pixels come from the OpenEXR C++ library one band of blocks at a time (every compression,
// DWAA/DWAB included); only the parts that hold a requested channel are read, and only their
// full-resolution level. Each decode reserves its working set before it allocates. Failures are
// ImageIoError values: "OpenEXR ..." texts as UnsupportedDetail, memory refusals as Memory, system
// failures as Io.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/buffers.h"
#include "io/color/input_color.h"
#include "io/exr/exr_header.h"
#include "io/exr/exr_passes.h"
#include "io/image_work.h"
#include "io/io_error.h"

namespace tervix::io {

inline constexpr std::string_view kExrChannelDecodeLabel = "OpenEXR channel decode";
inline constexpr std::string_view kExrBeautyDecodeLabel = "OpenEXR beauty decode";
inline constexpr std::string_view kExrPlaneLabel = "OpenEXR plane";
inline constexpr std::string_view kExrCountsLabel = "OpenEXR reduction counts";
// The file term of a path decode's reservation is capped here (the file is streamed).
inline constexpr std::uint64_t kExrSourceTermCap = 64ull << 20;
// The grey of a file without any usable picture.
inline constexpr engine::RgbaPixel kExrPlaceholder = {0.18f, 0.18f, 0.18f, 1.0f};

using ExrPlane = IoBuffer<float>;

// ---------------------------------------------------------------------------------------------
// Channels
// ---------------------------------------------------------------------------------------------

// The planes of the names (stored names of the part, else qualified names of any flat part) over
// the display window of the part, full size.
std::expected<std::vector<ExrPlane>, ImageIoError> decode_exr_part(
    const std::filesystem::path& path, std::uint32_t part, std::span<const std::string> names);
// The same over a whole file in memory with its headers already read, reduced by reduction (>= 1):
// planes of max(1, ceil(display / reduction)) per side, each value the mean of its box.
std::expected<std::vector<ExrPlane>, ImageIoError> decode_exr_part_bytes(
    std::span<const std::uint8_t> bytes, std::span<const ExrPartHeader> headers, std::uint32_t part,
    std::span<const std::string> names, std::uint64_t reduction);
// The same at full size written straight into the caller's image of the display window's size:
// name k into channel image_channels[k] (0..3) of every pixel; the other channels stay as they
// are. No planes are made.
std::expected<void, ImageIoError> decode_exr_part_into_image(
    std::span<const std::uint8_t> bytes, std::span<const ExrPartHeader> headers, std::uint32_t part,
    std::span<const std::string> names, std::span<const std::uint8_t> image_channels,
    engine::RgbaImage& image);
// Reads the headers first ("OpenEXR header: {}"), full size or reduced (0 counts as 1).
std::expected<std::vector<ExrPlane>, ImageIoError> decode_exr_channels_bytes(
    std::span<const std::uint8_t> bytes, std::uint32_t part, std::span<const std::string> names);
std::expected<std::vector<ExrPlane>, ImageIoError> decode_exr_channels_bytes_reduced(
    std::span<const std::uint8_t> bytes, std::uint32_t part, std::span<const std::string> names,
    std::uint64_t reduction);

// The reduced size of one side: max(1, ceil(side / reduction)).
std::uint64_t exr_reduced_side(std::uint64_t side, std::uint64_t reduction);

// ---------------------------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------------------------

// The named RGB layer ("the file has no RGB layer named '{}'") at display size in linear sRGB.
std::expected<engine::RgbaImage, ImageIoError> decode_exr_rgb_layer(
    const std::filesystem::path& path, std::string_view layer);
// The beauty of an in-memory file with its layout, reduced (0 counts as 1), in the target space:
// a black beauty gives way to the first other RGB layer with a non-zero value; a file without a
// beauty shows its first valid Cryptomatte preview, else the placeholder grey.
std::expected<engine::RgbaImage, ImageIoError> decode_exr_beauty(
    std::span<const std::uint8_t> bytes, const ExrPassLayout& layout, const WorkingSpace& target,
    std::uint64_t reduction);
// The layout of an in-memory file ("OpenEXR header: {}" or the discovery refusals).
std::expected<ExrPassLayout, ImageIoError> inspect_exr_passes_bytes(
    std::span<const std::uint8_t> bytes);
// The beauty with reduction ceil(longer display side / max_edge) when max_edge is non-zero and
// smaller than that side, else full size; linear sRGB.
std::expected<engine::RgbaImage, ImageIoError> decode_exr_bounded(
    std::span<const std::uint8_t> bytes, std::uint64_t max_edge);

// "OpenEXR chromaticities are degenerate".
ImageIoError degenerate_chromaticities_error();

// Writes every pixel: colour from three planes (or one plane in all three), alpha from its plane
// or 1, colour divided by an alpha that is finite, above 1e-6 and not 1, then the matrix unless
// identity. Rows in parallel.
void fill_rgba_from_planes(engine::RgbaImage& image, std::span<const ExrPlane> planes,
                           std::size_t color_planes, const ExrPlane* alpha, const Matrix3& matrix,
                           bool identity);

}  // namespace tervix::io
