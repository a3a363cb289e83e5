#pragma once
// Decoding non-RAW image bytes: OpenEXR by its magic number, every other format through the image
// codecs, into an RgbaImage in the output orientation, optionally with the embedded colour profile
// applied (linear Rec.709). Also the orientation transform the other decode routes use.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "engine/buffers.h"
#include "io/color/input_color.h"
#include "io/image_work.h"
#include "io/io_error.h"
#include "io/oriented_reduce.h"

namespace tervix::io {

inline constexpr std::string_view kDecodeWorkLabel = "image decode, conversion and orientation";
inline constexpr std::string_view kDecodedSamplesLabel = "decoded samples";
inline constexpr std::string_view kImageDecoderLabel = "image decoder";

// The product of decode_with_image_codecs: samples as the codec gave them (16-bit in machine
// order).
struct DecodedSamples {
    IoBuffer<std::uint8_t> samples;
    std::optional<InputColorTransform> transform;  // absent: values are used as they are
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;           // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::uint8_t bytes_per_channel = 0;  // 1, 2, or 4 (32-bit float)
    float scale = 1.0f;
    std::uint16_t orientation = 1;
};

// Samples held elsewhere, in the layout of DecodedSamples::samples (rows of width pixels without
// padding), with the transform to apply (none: values used as they are).
struct SampleView {
    std::span<const std::uint8_t> samples;
    const InputColorTransform* transform = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
    std::uint8_t bytes_per_channel = 0;
    float scale = 1.0f;
    std::uint16_t orientation = 1;
};

// Decodes with the codec the content names, under one reservation covering the file, the samples,
// the RGBA result (when count_rgba) and the conversion headroom. With input_color, the embedded
// profile is read before the pixels and the transform built (not for float samples).
std::expected<DecodedSamples, ImageIoError> decode_with_image_codecs(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation,
    bool count_rgba);

// The view of a record's samples.
SampleView sample_view(const DecodedSamples& record);
// Converts the samples to RGBA floats written directly in the output orientation (rows in
// parallel), then applies the transform and the scale.
std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba(const DecodedSamples& record);
// The same over a view (too few samples for the size: unsupported).
std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba(const SampleView& view);
// samples_to_rgba of the view reduced to the target size of its oriented picture while converting:
// the values of the engine's area resize of that picture bit for bit, holding only a window of
// rows (the same size gives samples_to_rgba's picture). Memory refusals of the reduction are
// thrown as engine::MemoryError.
std::expected<engine::RgbaImage, ImageIoError> samples_to_rgba_reduced(const SampleView& view,
                                                                       const ReduceTarget& target);
// The oriented rows first up to end of the view, converted as samples_to_rgba converts them (the
// same floats, row for row); a range outside the oriented picture is unsupported.
std::expected<engine::RgbaImage, ImageIoError> samples_rows_to_rgba(const SampleView& view,
                                                                    std::uint64_t first,
                                                                    std::uint64_t end);

// OpenEXR (the reader's beauty pass, full resolution, no orientation or input colour) or the image
// codecs. JPEG is decoded in strips of rows, each converted while the next decodes (no
// whole-picture samples); the values equal samples_to_rgba(decode_with_image_codecs(..., true)) bit
// for bit.
std::expected<engine::RgbaImage, ImageIoError> decode_from_bytes(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation);
// decode_from_bytes reduced to the target size of its oriented picture, with R, G and B times gain
// (the bake exposure, 1 for none). The values equal apply_orientation, the gain and the engine's
// area resize (fit_to_long_side for FitLongSide) of the full decode bit for bit, but only the
// samples (a strip ring for JPEG) and a window of rows are held, never the full-size float frame.
// OpenEXR is decoded whole and resized.
std::expected<engine::RgbaImage, ImageIoError> decode_from_bytes_reduced(
    std::span<const std::uint8_t> bytes, bool input_color, std::uint16_t orientation,
    const ReduceTarget& target, float gain);
// Data images (masks, depth): input colour off, orientation 1.
std::expected<engine::RgbaImage, ImageIoError> decode_image_bytes(
    std::span<const std::uint8_t> bytes);
// Camera live-view frames: input colour on, orientation 1.
std::expected<engine::RgbaImage, ImageIoError> decode_live_view_frame(
    std::span<const std::uint8_t> bytes);
// The format guess as a small number (0 PNG, 1 JPEG, 2 GIF, 3 WebP, 4 TIFF, 5 OpenEXR), 255 when
// no format is recognised.
std::uint8_t guess_image_format(std::span<const std::uint8_t> bytes);

// The image turned by an EXIF orientation (2..8 make a new image, 5..8 swap the sides; any other
// value returns it unchanged). Throws engine::MemoryError when the new image is refused.
engine::RgbaImage apply_orientation(engine::RgbaImage image, std::uint16_t orientation);

}  // namespace tervix::io
