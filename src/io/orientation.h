#pragma once
// Orientation readers (EXIF/TIFF tag 274) and the finder of the largest embedded JPEG, straight
// from a file's bytes. They work on truncated and hostile data: bounds are tested before every read
// and the answer is none rather than a failure.

#include <cstdint>
#include <optional>
#include <span>

namespace tervix::io {

// Tag 274 of IFD0 or one of the (at most 7) directories chained after it; 1..8 or none.
std::optional<std::uint16_t> tiff_orientation(std::span<const std::uint8_t> bytes);
// The orientation of the first EXIF APP1 before the start of scan; 1..8 or none.
std::optional<std::uint16_t> jpeg_exif_orientation(std::span<const std::uint8_t> bytes);
// jpeg_exif_orientation, else tiff_orientation, else 1.
std::uint16_t image_orientation(std::span<const std::uint8_t> bytes);
// tiff_orientation of the file, else the EXIF orientation of its largest embedded JPEG, else 1.
std::uint16_t raw_orientation(std::span<const std::uint8_t> bytes);

// The largest embedded JPEG (a sub-range of the input), found through the TIFF directory tree
// (JPEGInterchangeFormat, single JPEG strips) or else by a byte scan for SOI ... last EOI.
std::optional<std::span<const std::uint8_t>> find_embedded_jpeg(
    std::span<const std::uint8_t> bytes);

// Whether an orientation (5..8: transposed or rotated a quarter turn) swaps width and height.
inline bool swaps_sides(std::uint16_t o) {
    return o >= 5 && o <= 8;
}

inline constexpr std::size_t kOrientationChainDirectories = 8;
inline constexpr std::size_t kEmbeddedJpegMaxDirectories = 64;
inline constexpr std::size_t kEmbeddedJpegMaxSubIfds = 16;
inline constexpr std::size_t kEmbeddedJpegMinScanBytes = 1024;

}  // namespace tervix::io
