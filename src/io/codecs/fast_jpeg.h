#pragma once
// Fast JPEG decode: baseline and progressive JPEG through libjpeg at full scale (accurate integer
// DCT), box-downscaled afterwards when a smaller picture is enough. The orientation is not applied.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "io/color/icc_extract.h"
#include "io/color/input_color.h"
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

// Rows of a picture read a piece at a time: `rows` holds rows [first_row, first_row + rows.height).
using JpegRowsTake = std::function<void(std::uint64_t first_row, const engine::RgbaImage& rows)>;
// The size of a JPEG whose decode_jpeg_fast rows can be read a band at a time (a single scan,
// grey, RGB or YCbCr, orientation 1), or none, with nothing read, for any other
// bytes. Rows [first, end) (cut to the picture) are decoded, those above only entropy-decoded,
// and handed to `take` in pieces of at most 32 rows, top to bottom, equal to the rows of
// decode_jpeg_fast. With to_end the rows below are skipped too and the decompression finished,
// as the whole decode finishes it. Failures as decode_jpeg_fast's.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, ImageIoError>
read_jpeg_fast_rows(std::span<const std::uint8_t> bytes, std::uint64_t first, std::uint64_t end,
                    bool to_end, const JpegRowsTake& take);

// Fills an image of the same size from 8-bit RGB (grey in every channel for `pixels` Grey): through
// the profile state's input colour when a profile is present or unreadable, else through the sRGB
// decoding table; alpha 1.
void jpeg_rgb_to_rgba(std::span<const std::uint8_t> rgb, engine::RgbaImage& image,
                      const IccExtraction& state, PixelColors pixels = PixelColors::Rgb);

// The BaselineExposure of a DNG written by the program's own bake (UniqueCameraModel beginning
// "Tervix Bake"), or none: also when the bytes cut off an entry of the first directory's examined
// ones, the model's text or the exposure's rational. Never fails.
std::optional<float> bake_baseline_exposure(std::span<const std::uint8_t> bytes);

}  // namespace tervix::io
