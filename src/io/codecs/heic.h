#pragma once
// HEIC/HEIF through libheif, and the system-codec decode that the decode entry points use for HEIF
// files and for the reduced fallbacks of previews.
//
// The codec row recognises HEIF by its file-type brands and decodes the primary image as 8-bit
// RGBA (libheif applies the item's rotation, mirror and crop). The format is not one the general
// format guess names, so guess_image_format still answers "not recognised" for it.
//
// decode_with_system_codec gives a picture in linear Rec.709, oriented, optionally reduced so its
// longer side is at most an edge; no picture on any failure of the codec, while memory refusals
// are thrown as engine::MemoryError:
// - HEIF: libheif with as many decoding threads as the pool has; the EXIF orientation is applied
//   only when the primary item carries neither a rotation nor a mirror; the profile is the first
//   ICC colour property (nclx alone means sRGB).
// - JPEG: libjpeg-turbo scaled in the DCT to the smallest eighth that still covers the target,
//   then area-reduced; the JPEG's EXIF orientation unless the caller turns the picture itself.
// - everything else: the image codecs, reduced while converting.
// HEIF and JPEG reserve "WIC decode and orientation" (what the decode holds of the source: ten
// bytes a source pixel for libheif's planes and picture, the scaled samples for JPEG, with the
// coefficients of the whole picture for a file of several scans; 32 bytes an output pixel and
// twice the input) before any pixel is decoded, and copy the input to "WIC input"; their 8-bit
// pixels land in "WIC RGBA pixels".

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "engine/buffers.h"
#include "io/codecs/codecs.h"
#include "io/decode.h"
#include "io/tiff/tiff_probe.h"

namespace tervix::io {

inline constexpr ImageFormat kHeicFormat{"Heic", 6};

inline constexpr std::string_view kSystemInputLabel = "WIC input";
inline constexpr std::string_view kSystemDecodeLabel = "WIC decode and orientation";
inline constexpr std::string_view kSystemPixelsLabel = "WIC RGBA pixels";
// Output rows of 2^30 pixels or more are not decoded.
inline constexpr std::uint64_t kSystemMaxOutputWidth = 1ull << 30;
// The longest side of a HEIF picture libheif is let open (its own default): a primary item that
// declares more is refused before anything is decoded.
inline constexpr std::uint32_t kHeifLargestSide = 32768;

// At least 12 bytes, "ftyp" at 4 and one of the brands mif1, msf1, heic, heix, hevc, hevx.
bool is_heic_signature(std::span<const std::uint8_t> bytes);
// The primary image as 8-bit RGBA in display orientation of its rotation and mirror boxes.
CodecOpenResult open_heic_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit);

// The primary image's displayed size: libheif's size (rotation and crop applied), swapped for an
// EXIF orientation 5..8 when the item has no rotation or mirror of its own; none when libheif
// cannot read the file.
std::optional<ImageSize> heif_display_size(std::span<const std::uint8_t> bytes);

// Whether the system-codec decode turns the picture by the orientation it finds in the file.
enum class SystemOrientation : std::uint8_t { FromFile, None };

// The picture, reduced to at most `edge` on its longer side (each side x min(edge / longer side,
// 1), rounded up; never enlarged) when an edge is given; none when the codec cannot decode it.
std::optional<engine::RgbaImage> decode_with_system_codec(
    std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> edge,
    SystemOrientation orientation = SystemOrientation::FromFile);

// The full-size HEIF decode of decode_with_system_codec (no edge) handed to `use` as its decoded
// samples, under the same reservations and while they are held: samples_to_rgba of the view is
// that picture, and samples_rows_to_rgba gives its rows. False (`use` not called) when the bytes
// are not HEIF or the codec cannot decode them; memory refusals are thrown.
bool visit_heif_samples(std::span<const std::uint8_t> bytes,
                        const std::function<void(const SampleView&)>& use);

}  // namespace tervix::io
