#pragma once
// The image decode entry points: what the rest of the program calls to open a photograph.
//
// Every framed entry point runs in the memory scope "image work" (a thrown MemoryError comes back
// as ImageIoError::Memory), sets the thread's current source to the path for the input-colour step
// (and puts the previous one back), and attaches the path to every error exactly once: a missing
// file reads "io error: no such file or directory: <path>".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "engine/row_source.h"
#include "io/decode_core.h"
#include "io/io_error.h"
#include "io/metadata/export_metadata.h"
#include "io/tiff/tiff_probe.h"

namespace tervix::io {

// The header window the cost estimate reads (8 MiB).
inline constexpr std::uint64_t kCostHeaderWindow = 8388608;
// Allocation limit of the codecs' header probe (512 MiB).
inline constexpr std::uint64_t kHeaderProbeLimit = 536870912;
// The reduced decode's OpenEXR edge when none is given, and the thumbnail's edge.
inline constexpr std::uint64_t kReducedExrEdge = 2048;
inline constexpr std::uint64_t kThumbnailEdge = 1200;
// The most a thumbnail's decode holds, whatever the file claims and the budget has free (768 MiB:
// a 48-megapixel HEIF decoded whole by its library, a 100-megapixel PNG's samples).
inline constexpr std::uint64_t kThumbnailMemoryBytes = 768ull << 20;
// EXIF image bounds are trusted as a size only between these (inclusive).
inline constexpr std::uint32_t kExifBoundsMin = 256;
inline constexpr std::uint32_t kExifBoundsMax = 29999;
// Bytes of working space the estimate adds to every decode.
inline constexpr std::uint64_t kEstimateSlackBytes = 65536;

// --- Full decodes ------------------------------------------------------------------------------

// decode_image with the default options (blend highlights, default demosaic, sharpening 60,
// as-shot white balance, camera matrix).
std::expected<engine::RgbaImage, ImageIoError> decode_image_default(
    const std::filesystem::path& path);
std::expected<engine::RgbaImage, ImageIoError> decode_image(const std::filesystem::path& path,
                                                            const ImageDecodeOptions& options);
// A frame of a stacked document: scene-linear (see decode_core.h).
std::expected<engine::RgbaImage, ImageIoError> decode_stack_member(
    const std::filesystem::path& path, const ImageDecodeOptions& options);

// Rows [first, end) of a stack member read without decoding the picture whole, handed to `take`
// in pieces, top to bottom, equal to the rows of decode_stack_member; with to_end the rest of the
// file is read to its end as the whole decode reads it. The picture's width and height, or none
// (nothing handed) for a file that is only decoded whole (not a JPEG, several scans, a turn,
// CMYK). Framed like the entry points. A read of no rows from the top (0, 0, not to the end), the
// size alone, reads only the file's head up to its first scan's header.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, ImageIoError>
read_stack_member_rows(const std::filesystem::path& path, std::uint64_t first, std::uint64_t end,
                       bool to_end,
                       const std::function<void(std::uint64_t, const engine::RgbaImage&)>& take);

// --- Reduced decodes ---------------------------------------------------------------------------

// The reduced decode without an edge: half-size RAW develops, OpenEXR fitted to 2048.
std::expected<engine::RgbaImage, ImageIoError> decode_image_bounded(
    const std::filesystem::path& path, const ImageDecodeOptions& options);
// The editor's preview fitted to `edge` on its longer side (never enlarged; the values of the
// reduced decode followed by fit_to_long_side). Only a failure for lack of memory falls back: to
// the largest embedded JPEG, then to the whole file, both through the system codec reduced to
// the edge, leaving a notice for the thread (set_preview_fallback_note); OpenEXR never falls back.
std::expected<engine::RgbaImage, ImageIoError> decode_preview(const std::filesystem::path& path,
                                                              const ImageDecodeOptions& options,
                                                              std::uint64_t edge);
// The stack-member form: JPEG and RAW files give their memory error instead of a fallback.
std::expected<engine::RgbaImage, ImageIoError> decode_preview_strict(
    const std::filesystem::path& path, const ImageDecodeOptions& options, std::uint64_t edge);
// A thumbnail source: embedded previews and reduced decodes where the file has them. With an edge,
// a JPEG is decoded scaled in the DCT to the smallest eighth still covering the edge and reduced
// to at most the edge on its longer side (oriented, input colour applied), never at full size, and
// every other picture is fitted to the edge while it decodes. The decode holds at most
// kThumbnailMemoryBytes: a file that needs more is refused for lack of memory.
std::expected<engine::RgbaImage, ImageIoError> decode_thumbnail_source(
    const std::filesystem::path& path, std::optional<std::uint64_t> edge = std::nullopt);

// --- Row sources -------------------------------------------------------------------------------

// A source that hands out the file's rows on demand for a banded export, or null when the file is
// better decoded whole: HEIF, OpenEXR, 32-bit float samples, or a file the codecs cannot read. RAW
// files get a RAW develop row source (raw_rows.h); other files keep their decoded 8- or 16-bit
// samples and convert the rows asked for to floats (orientation, input colour and the exposure of
// the program's own bakes applied), equal to the rows of decode_image. Memory failures are errors.
//
// With `metadata`, the file's embedded metadata is read on the way from the same bytes:
// read_embedded_exif over the file's first metadata->limit bytes, stored in metadata->found, and
// metadata->read set (left unset when the file could not be read).
struct FileMetadataRead {
    std::uint64_t limit = 0;
    bool read = false;
    ExportMetadata found;
};
std::expected<engine::SharedRowSource, ImageIoError> open_row_source(
    const std::filesystem::path& path, const ImageDecodeOptions& options,
    FileMetadataRead* metadata = nullptr);

// --- Decode and encode --------------------------------------------------------------------------

// A decoded picture's size and the file it was encoded to.
struct EncodedPicture {
    std::vector<std::uint8_t> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
// decode_image's picture as a JPEG at `quality`: the bytes encode_jpeg gives for it. A HEIF file's
// decoded samples are converted and compressed a band of rows at a time, so its picture is never
// held as floats; every other file is decoded whole and encoded. Framed like the entry points.
std::expected<EncodedPicture, ImageIoError> decode_image_as_jpeg(const std::filesystem::path& path,
                                                                 const ImageDecodeOptions& options,
                                                                 std::uint8_t quality);

// --- Sizes and costs ---------------------------------------------------------------------------

// How large a decode is and what it needs: I = w x h x 16 (the image), total = demosaic scratch
// + file size + what the decoder holds beside the image + 65536. Beside the image a JPEG decoder
// holds its samples (w x h x 3), and the codec's coefficients too (w x h x 6) when the JPEG is not
// sequential; any other decoder w x h x 32.
struct DecodeEstimate {
    std::uint64_t image_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t file_size = 0;
};

// The estimate read from at most 8 MiB of the file (a larger file is read whole only when its
// header and the zero-padded RAW probe both fail); none when it cannot tell; only memory failures
// are errors (an unreadable or missing file is no estimate).
std::expected<std::optional<DecodeEstimate>, ImageIoError> estimate_decode_cost(
    const std::filesystem::path& path);
// The estimate from bytes holding the header: RAW files by the front end's frame size and
// demosaic scratch (strict: nothing else), other files by header_dimensions.
std::expected<std::optional<DecodeEstimate>, engine::MemoryError> estimate_from_header(
    std::span<const std::uint8_t> bytes, std::uint64_t file_size, bool raw, bool strict);
// The prefix placed at the start of zero-filled bytes as long as the file, estimated as RAW and
// strict (held under "image header bytes").
std::expected<std::optional<DecodeEstimate>, engine::MemoryError> estimate_from_header_prefix(
    std::span<const std::uint8_t> prefix, std::uint64_t file_size);
// Bytes a decode reduced to `edge` needs: I + R + 2 x file size, R the reduced image's bytes.
std::expected<std::uint64_t, engine::MemoryError> estimate_reduced_decode_bytes(
    const DecodeEstimate& estimate, std::uint64_t edge);

// The displayed size from a file's first bytes: RAW files by the front end's developed size,
// everything else (and RAW files it refuses) by header_dimensions. Not framed.
std::optional<ImageSize> probe_dimensions(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> first_bytes);
// The displayed size without decoding pixels: the OpenEXR header, the full size behind a reduced
// first TIFF directory, the codecs' header, else the EXIF sizes; swapped for EXIF orientations
// 5 to 8.
std::optional<ImageSize> header_dimensions(std::span<const std::uint8_t> bytes);

// --- Memory beyond the budget ---------------------------------------------------------------

// The words of a refusal that no closed image would mend: a decode needing more than the
// thread's memory budget holds in all (a file claiming a picture far beyond its bytes, or a real
// picture larger than this computer's memory).
inline constexpr std::string_view kBeyondMemoryWords = "more than this computer's memory can hold";
// For a NotEnough refusal (bare or under its path) whose need exceeds the thread's budget total:
// "the file claims a picture of {w} x {h} pixels, more than this computer's memory can hold
// (opening it takes about {n} MiB, and Tervix can use {t} MiB in all); if the picture is real,
// save a smaller copy of it in another program and open that: {path}", the size read from the
// file's first bytes ("the file's picture needs more than ..." when they do not tell it); none for
// every other error, and for a refusal that closing other images could mend.
std::optional<std::string> beyond_memory_words(const ImageIoError& error);
// True when the text holds kBeyondMemoryWords.
bool is_beyond_memory_text(std::string_view text);

// --- Variants of the core (bare errors, no frame) ----------------------------------------------

// The reduced decode (half-size RAW develops, no clip-and-blend, no noise refusal). With fit, the
// picture is fitted to edge; the codec road of non-RAW files then reduces while converting.
std::expected<engine::RgbaImage, ImageIoError> decode_image_reduced(
    const std::filesystem::path& path, const ImageDecodeOptions& options,
    std::optional<std::uint64_t> edge, bool stack_member, bool fit);
std::expected<engine::RgbaImage, ImageIoError> decode_thumbnail(
    const std::filesystem::path& path, std::optional<std::uint64_t> edge = std::nullopt);

}  // namespace tervix::io
