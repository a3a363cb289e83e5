#pragma once
// The decode core: one image file of any supported kind to an RgbaImage in linear Rec.709 with its
// orientation applied. It reads the whole file and takes the first road that yields a picture:
// fast JPEG for stack members, HEIF through the system codec, the JPEG XL DNG reader, the RAW
// develop (through the RAW front end's seam), the image codecs, then embedded previews; DNG gain
// tables and the exposure of the program's own bakes come last. A file it cannot read is refused
// with a sentence naming the cause; memory refusals are passed on unchanged.
//
// Internal decode functions return bare errors: the public entry points (image_decode.h) attach
// the path and run them in the "image work" scope.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/buffers.h"
#include "io/image_work.h"
#include "io/io_error.h"
#include "io/raw_front_end.h"
#include "io/tiff/tiff_probe.h"

namespace tervix::io {

inline constexpr std::string_view kImageFileBytesLabel = "image file bytes";
inline constexpr std::string_view kImageHeaderBytesLabel = "image header bytes";
// Bake exposures smaller than this in size are ignored.
inline constexpr float kMinBakeExposure = 0.0001f;
// looks_like_photograph: the mean green step between neighbours that reads as noise, and the
// number of samples it aims for.
inline constexpr double kNoiseMeanStep = 0.15;
inline constexpr std::uint64_t kNoiseSampleTarget = 20000;
// The radius of the capture sharpening of a full develop (a reduced develop uses half of it).
inline constexpr float kDevelopSharpenRadius = 0.8f;
inline constexpr float kReducedSharpenRadius = 0.4f;

// What the caller asks of a decode (the RAW develop settings).
struct ImageDecodeOptions {
    std::int32_t highlight_mode = 2;  // 0 clip, 2 blend (the clip-and-blend develop)
    std::int32_t demosaic = -1;       // -1: the front end's default
    std::uint8_t sharpen_percent = 60;
    bool as_shot_white_balance = true;
    bool camera_matrix = true;
};

// The RAW front end's options for a decode: keep_white for stack members.
RawDevelopOptions raw_develop_options(const ImageDecodeOptions& options, bool stack_member,
                                      bool half_size);

// --- Reading files -----------------------------------------------------------------------------

// The whole file, held under "image file bytes" (reserved while it is read). Open, size and read
// failures are ImageIoError::Io (a short file: unexpected end); refusals ImageIoError::Memory.
std::expected<IoBuffer<std::uint8_t>, ImageIoError> read_image_file(
    const std::filesystem::path& path);

// The first min(size, limit) bytes of a file and the file's size, held under "image header bytes".
struct FileHead {
    IoBuffer<std::uint8_t> bytes;
    std::uint64_t file_size = 0;
};
std::expected<FileHead, ImageIoError> read_image_head(const std::filesystem::path& path,
                                                      std::uint64_t limit);

// --- Refusal sentences (ImageIoError::UnsupportedDetail) ---------------------------------------

// A refusal of the RAW front end as a sentence, or none when it is no refusal of the file ("not a
// DNG", "not a TIFF": not RAW data after all; and every kind but unsupported and damaged).
std::optional<ImageIoError> raw_refusal(const raw::RawError& error);
// True for the unsupported reasons "not a DNG" and "not a TIFF".
bool raw_error_says_not_raw(const raw::RawError& error);
ImageIoError raw_format_unsupported();
// The front end's own text, plus ", so it cannot be developed" for VC-5, unsupported and damaged.
ImageIoError raw_error_text(const raw::RawError& error);
ImageIoError raw_noise_refusal(std::uint64_t width, std::uint64_t height);
// The declared size and the decoded size, the latter swapped back for orientations 5..8.
ImageIoError thumbnail_only_refusal(ImageSize declared, std::uint64_t width, std::uint64_t height,
                                    std::uint16_t orientation);
ImageIoError stack_member_refusal(ImageSize declared);

// --- Checks and adjustments --------------------------------------------------------------------

// False when the centre of a RAW develop reads as noise (mean green step of 0.15 or more).
bool looks_like_photograph(const engine::RgbaImage& image);
// The same test fed band by band: the green steps between horizontal neighbours in the centre of
// a width x height develop (rows h/4 up to 3h/4, columns w/4 up to 3w/4 - 1), every s-th
// candidate counted across bands, s = max(1, centre pixels / 20000). Bands come in row order.
class NoiseSampler {
public:
    NoiseSampler(std::uint64_t width, std::uint64_t height);
    std::uint64_t first_row() const { return y0_; }
    std::uint64_t end_row() const { return y1_; }
    // Samples the rows of the band (frame rows top up to top + its height) that lie in the centre.
    void add_rows(const engine::RgbaImage& band, std::uint64_t top);
    // The pixels add_rows reads, as frame pixel indices (y x width + x): each counted candidate
    // and its right neighbour, in the order add_rows reads them.
    std::vector<std::uint64_t> sample_pixels() const;
    // Samples those pixels' RGBA values (four floats a pixel, in that order) as add_rows samples
    // the rows they lie in: the same sum in the same order.
    void add_sample_pixels(std::span<const float> rgba);
    // Mean step below 0.15, or nothing sampled.
    bool looks_like_photograph() const;

private:
    std::uint64_t width_, x0_, x1_, y0_, y1_, step_;
    std::uint64_t counter_ = 0;
    std::uint64_t samples_ = 0;
    double sum_ = 0.0;
};
// The declared size when the image holds less than a quarter of its pixels.
std::optional<ImageSize> develop_smaller_than_declared(const engine::RgbaImage& image,
                                                       std::span<const std::uint8_t> bytes);
std::optional<ImageSize> develop_smaller_than_declared(std::uint64_t width, std::uint64_t height,
                                                       std::span<const std::uint8_t> bytes);
// 2^BaselineExposure of the program's own DNG bake, or 1 (no bake, or an exposure below 0.0001).
float bake_exposure_gain(std::span<const std::uint8_t> bytes);
// R, G and B times bake_exposure_gain.
void apply_bake_exposure(engine::RgbaImage& image, std::span<const std::uint8_t> bytes);
// R, G and B of every pixel times the gain (rows on the pool); alpha kept.
void scale_color(engine::RgbaImage& image, float gain);
// The largest embedded JPEG decoded with input colour, turned by raw_orientation (with fit_edge,
// fitted to it on its longer side while it decodes); none when there is none or it does not decode.
std::optional<engine::RgbaImage> decode_embedded_preview(
    std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> fit_edge = std::nullopt);
// A codec failure that is not for lack of memory answered by the largest embedded JPEG (input
// colour on, turned by raw_orientation), when the file is RAW or TIFF-structured: their embedded
// previews are meant to stand in for them. Any other file keeps its failure, since a JPEG found in
// its bytes is a thumbnail in its metadata or chance bytes in its compressed data, not the picture;
// so does a RAW or TIFF file whose embedded JPEG does not decode (a memory refusal excepted).
std::expected<engine::RgbaImage, ImageIoError> embedded_jpeg_after(
    std::expected<engine::RgbaImage, ImageIoError> failed, std::span<const std::uint8_t> bytes,
    bool is_raw);

// --- The core ----------------------------------------------------------------------------------

// The file decoded as the roads above say; stack members stay scene-linear (fast JPEG first, the
// stated white kept, no gain table, no preview in place of a sensor develop).
std::expected<engine::RgbaImage, ImageIoError> decode_image_core(const std::filesystem::path& path,
                                                                 const ImageDecodeOptions& options,
                                                                 bool stack_member);

}  // namespace tervix::io
