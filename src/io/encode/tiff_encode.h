#pragma once
// Finished pictures to TIFF bytes: the 16-bit export with the sRGB profile and camera metadata,
// the 32-bit float scene-linear export, and the layer and grey-channel files of layer exports.
// All are written by the one TIFF writer; none touches the file system.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "io/encode/output_memory.h"
#include "io/image_work.h"
#include "io/metadata/export_metadata.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {

// Options of the 16-bit export.
struct Tiff16Options {
    std::optional<std::string_view> xmp;       // XMLPacket bytes (tag 700)
    const ExportMetadata* metadata = nullptr;  // camera metadata; ignored when empty
    std::uint32_t dpi = 300;                   // always written
};

// 16-bit sRGB RGB (RGBA when has_translucent_pixel, io/sample_convert.h), ImageDescription
// "Exported by Tervix", the profile, resolution, metadata and its EXIF sub-directory.
EncodeResult encode_tiff16(const engine::RgbaImage& image, const Tiff16Options& options);
// Takes the next piece of a file's bytes; false when it could not (the writer then stops).
using TiffPieceSink = std::function<bool(std::span<const std::uint8_t> piece)>;
// encode_tiff16's bytes handed to `put` in order without a buffer of the whole file: the head,
// then runs of rows (about 4 MiB of samples) converted on the pool into one buffer that every run
// reuses. Reserves that buffer; fails as encode_tiff16 does, and stops, answering success, at a
// piece `put` refused (the caller reports its own failure).
std::expected<void, ImageIoError> encode_tiff16_pieces(const engine::RgbaImage& image,
                                                       const Tiff16Options& options,
                                                       const TiffPieceSink& put);
// A 16-bit file written as its rows come, top to bottom, in the bytes encode_tiff16 gives the
// whole picture: the head for width x height (with alpha or without), then each handed run of
// rows converted on the pool into a buffer of run_rows rows. Without alpha the rows' alpha is not
// written: the caller vouches that its rows are opaque. Every piece handed to `put` stays
// untouched until the next call of `put` has returned: with `alternate` two run buffers take turns
// (a `put` that writes behind, on a thread of its own, may hold its piece that long), without it
// one buffer serves every run and a piece is reused once `put` returned.
struct Tiff16RowWriter {
    TiffPieceSink put;
    std::vector<std::uint8_t> head;
    std::array<IoBuffer<std::uint8_t>, 2> runs;
    std::uint64_t turn = 0;  // the buffer of the next run
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t run_rows = 1;
    std::uint64_t rows_written = 0;
    bool alpha = false;
    bool stopped = false;  // `put` refused a piece: nothing more is handed to it
};
// Puts the head and makes the run buffers (run_rows clamped to 1 .. height), charged to the open
// reservation; fails as encode_tiff16 does on the size (an empty picture is unsupported).
std::expected<Tiff16RowWriter, ImageIoError> begin_tiff16_rows(std::uint64_t width,
                                                               std::uint64_t height, bool alpha,
                                                               std::uint64_t run_rows,
                                                               bool alternate,
                                                               const Tiff16Options& options,
                                                               TiffPieceSink put);
// The next rows: `rows` as wide as the picture, its top row the first not yet written, ending
// inside it; else "a band of {} by {} at row {} does not follow row {} of a {} by {} frame"
// (UnsupportedDetail) and nothing is written. After `put` refused a piece, nothing more is put
// and every call answers success (the caller reports its own failure).
std::expected<void, ImageIoError> write_tiff16_rows(Tiff16RowWriter& writer,
                                                    std::uint64_t first_row,
                                                    const engine::RgbaImage& rows);
// 32-bit float, bits copied (negative, above-one, infinite and NaN values kept).
EncodeResult encode_tiff32f(const engine::RgbaImage& image, std::optional<std::uint32_t> dpi,
                            bool alpha);
// 16-bit sRGB RGBA with the profile.
EncodeResult encode_tiff_layer_rgba(const engine::RgbaImage& image, std::string_view description,
                                    std::optional<std::uint32_t> dpi);
// 16-bit RGBA of display-referred values (clamp and scale only); profile when `icc`.
EncodeResult encode_tiff_layer_display(const engine::RgbaImage& image, std::string_view description,
                                       bool icc, std::optional<std::uint32_t> dpi);
EncodeResult encode_tiff_layer_tagged(const engine::RgbaImage& image, std::string_view description,
                                      std::optional<std::uint32_t> dpi);
EncodeResult encode_tiff_layer(const engine::RgbaImage& image, std::string_view description);
// 32-bit float RGBA.
EncodeResult encode_tiff32f_layer(const engine::RgbaImage& image, std::string_view description,
                                  std::optional<std::uint32_t> dpi);
// One grey sample a pixel: 16-bit through the sRGB curve (with the RGB profile), or float bits.
EncodeResult encode_tiff_gray(std::span<const float> values, std::uint32_t width,
                              std::uint32_t height, std::optional<std::uint32_t> dpi);
EncodeResult encode_tiff32f_gray(std::span<const float> values, std::uint32_t width,
                                 std::uint32_t height, std::optional<std::uint32_t> dpi);

// The metadata tail shared by the 16-bit export and the linear DNG: the text tags of usable
// metadata (of those in `text_tags`: 271 Make, 272 Model, 306 DateTime, 315 Artist, 33432
// Copyright), XMLPacket when XMP is given, then the file with the EXIF sub-directory when the
// metadata is usable, else without. Throws a memory refusal as the MemoryError.
std::vector<std::uint8_t> write_tiff_with_metadata(const TiffStrip& strip,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::vector<IfdEntry> entries,
                                                   const ExportMetadata* metadata,
                                                   std::span<const std::uint16_t> text_tags,
                                                   std::optional<std::string_view> xmp);

// 16-bit samples of a picture (6 or 8 bytes a pixel), rows converted in parallel.
std::expected<IoBuffer<std::uint8_t>, ImageIoError> tiff16_samples(const engine::RgbaImage& image,
                                                                   bool alpha);
// Assembles the 16-bit export from samples (ready bytes, or written in place) that match width,
// height and alpha. Throws a memory refusal as the MemoryError.
std::vector<std::uint8_t> write_tiff16(const TiffStrip& strip, std::uint32_t width,
                                       std::uint32_t height, bool alpha,
                                       const Tiff16Options& options);

}  // namespace tervix::io
