#pragma once
// The one TIFF writer behind every TIFF and DNG output: classic little-endian TIFF, one image
// directory (optionally one EXIF sub-directory), one uncompressed strip. Also the directory
// serialiser shared with the EXIF block of JPEG and PNG outputs, and the entry builders.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "io/io_error.h"

namespace tervix::io {

// TIFF field types (the writers use the unsigned ones, rationals and UNDEFINED).
enum TiffType : std::uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffSByte = 6,
    kTiffUndefined = 7,
    kTiffSShort = 8,
    kTiffSLong = 9,
    kTiffSRational = 10,
    kTiffFloat = 11,
    kTiffDouble = 12,
};

// One directory entry before it is written. `value` holds the little-endian bytes exactly as
// they go into the file; the writer places the value by its byte length, never by count x type.
struct IfdEntry {
    std::vector<std::uint8_t> value;
    std::uint32_t count = 0;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
};

// --- Entry builders ------------------------------------------------------------------------------

IfdEntry ascii_entry(std::uint16_t tag, std::string_view text);               // text + NUL
IfdEntry byte_entry(std::uint16_t tag, std::span<const std::uint8_t> bytes);  // BYTE
IfdEntry undefined_entry(std::uint16_t tag, std::span<const std::uint8_t> bytes);
IfdEntry short_entry(std::uint16_t tag, std::span<const std::uint16_t> values);
IfdEntry short_entry(std::uint16_t tag, std::uint16_t value);
IfdEntry long_entry(std::uint16_t tag, std::uint32_t value);
IfdEntry rational_entry(std::uint16_t tag,
                        std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);
IfdEntry srational_entry(std::uint16_t tag,
                         std::span<const std::pair<std::int32_t, std::int32_t>> pairs);
// 270 ImageDescription.
IfdEntry description_entry(std::string_view text);
// 34675 InterColorProfile, UNDEFINED, a copy of the profile.
IfdEntry icc_profile_entry(std::span<const std::uint8_t> profile);
// 282/283 = dpi/1 (dpi clamped to 1..65535) and 296 ResolutionUnit 2 (inch).
std::array<IfdEntry, 3> resolution_entries(std::uint32_t dpi);
// The base set of a one-strip image (Software "Tervix", Orientation 1, ExtraSamples 2 for four
// samples); StripOffsets is a placeholder the writer fills in. `strip_bytes` must have passed
// check_tiff_pixel_bytes.
std::vector<IfdEntry> base_tiff_entries(std::uint32_t width, std::uint32_t height,
                                        std::uint64_t strip_bytes, std::uint16_t photometric,
                                        std::uint16_t samples_per_pixel,
                                        std::uint16_t bits_per_sample, std::uint16_t sample_format);

// --- Writing -------------------------------------------------------------------------------------

// The one strip of a file being written: its byte count, and what writes those bytes in place into
// the file's own buffer (handed over zeroed), so that samples are converted once, straight into the
// output. `write` must fill the span it is given and nothing else. A strip without `write` makes
// the writers below answer the file's bytes before its strip (the head, whose directory already
// counts the strip's bytes), for a caller that writes the strip's bytes after them itself.
struct TiffStrip {
    std::uint64_t bytes = 0;
    std::function<void(std::span<std::uint8_t>)> write;

    TiffStrip(std::uint64_t size, std::function<void(std::span<std::uint8_t>)> writer)
        : bytes(size), write(std::move(writer)) {}
    // A copy of ready pixel bytes, which must outlive the write.
    TiffStrip(std::span<const std::uint8_t> pixels);  // NOLINT(google-explicit-constructor)
};

// Sorts the entries by tag (stable) and serialises one directory: count, 12-byte entries (values
// of up to 4 bytes inline, left-justified; longer ones appended to `area` at base + its length,
// padded to even length), next-directory offset 0. Returns the directory bytes.
std::vector<std::uint8_t> write_ifd_block(std::vector<IfdEntry> entries, std::uint32_t base,
                                          std::vector<std::uint8_t>& area);

// The whole file: header, the one directory, its long values, then the pixel bytes. Reserves the
// output under "TIFF output and metadata"; a memory refusal is thrown as the MemoryError.
std::vector<std::uint8_t> write_tiff(const TiffStrip& strip, std::vector<IfdEntry> entries);
std::vector<std::uint8_t> write_tiff(std::span<const std::uint8_t> pixels,
                                     std::vector<IfdEntry> entries);
// The same with an EXIF sub-directory after directory 0 (pointer 34665 added by the writer);
// reserves under "TIFF output and EXIF".
std::vector<std::uint8_t> write_tiff_with_exif(const TiffStrip& strip,
                                               std::vector<IfdEntry> entries,
                                               std::vector<IfdEntry> exif_entries);
std::vector<std::uint8_t> write_tiff_with_exif(std::span<const std::uint8_t> pixels,
                                               std::vector<IfdEntry> entries,
                                               std::vector<IfdEntry> exif_entries);

// width x height x bytes per pixel, refused when it overflows (memory size error) or reaches
// 4 GiB (a classic TIFF strip cannot be pointed at past that; BigTIFF is never written).
std::expected<std::uint64_t, ImageIoError> check_tiff_pixel_bytes(std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  std::uint64_t bytes_per_pixel);

}  // namespace tervix::io
