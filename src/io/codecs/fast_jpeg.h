#pragma once
// Fast JPEG decode: baseline and progressive JPEG through libjpeg at full scale (accurate integer
// DCT), box-downscaled afterwards when a smaller picture is enough. The orientation is not applied.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "io/color/icc_extract.h"
#include "io/io_error.h"

namespace tervix::io {

inline constexpr std::string_view kJpegWorkspaceLabel = "JPEG decoder workspace";
inline constexpr std::string_view kJpegSamplesLabel = "reduced JPEG samples";
inline constexpr std::string_view kJpegConversionLabel = "JPEG color conversion";

// An image; nothing for bytes it does not handle (not a JPEG, CMYK or YCCK); or a codec error
// ("libjpeg error {code}", "the decoder gave no rows") or a memory refusal. With reduce and a
// target edge, a file without any profile, with orientation 1 and not a bake is box-downscaled.
std::expected<std::optional<engine::RgbaImage>, ImageIoError> decode_jpeg_fast(
    std::span<const std::uint8_t> bytes, bool reduce, std::uint64_t target_edge);

// Fills an image of the same size from 8-bit RGB: through the profile state's input colour when a
// profile is present or unreadable, else through the sRGB decoding table; alpha 1.
void jpeg_rgb_to_rgba(std::span<const std::uint8_t> rgb, engine::RgbaImage& image,
                      const IccExtraction& state);

// The BaselineExposure of a DNG written by the program's own bake (UniqueCameraModel beginning
// "Tervix Bake"), or none. Never fails.
std::optional<float> bake_baseline_exposure(std::span<const std::uint8_t> bytes);

}  // namespace tervix::io
