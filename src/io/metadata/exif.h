#pragma once
// Reading the camera facts of a file's embedded EXIF block (JPEG APP1, Fujifilm RAF, PNG eXIf,
// Canon CR3 metadata boxes, TIFF-based files) into an ExportMetadata, and recognising the
// program's own rendered outputs. Readers never fail: what they cannot read stays absent.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_view.h"
#include "io/metadata/export_metadata.h"

namespace tervix::io {

// Limits that bound the work on hostile files.
inline constexpr std::size_t kExifMaxDirectories = 16;
inline constexpr std::size_t kExifMaxEntries = 512;
inline constexpr std::size_t kExifMaxSubIfdOffsets = 8;
inline constexpr std::size_t kExifHeaderSearchBytes = 4096;
// An embedded preview's own EXIF block is read for its lens, but not a preview inside that one.
inline constexpr int kExifMaxNesting = 1;
// The signature a Fujifilm RAF file opens with.
inline constexpr std::string_view kRafMagic = "FUJIFILMCCD-RAW ";

// One ISO base-media box header: type, payload start and box end (both clamped to the data).
struct BmffBox {
    std::array<char, 4> type{};
    std::uint64_t payload = 0;
    std::uint64_t end = 0;
};

// The record of the first EXIF block found; every field absent when none is found.
ExportMetadata read_embedded_exif(std::span<const std::uint8_t> file);
// Walks IFD0 and its EXIF/SubIFD sub-directories; none only when the TIFF header is invalid.
std::optional<ExportMetadata> parse_exif_ifds(std::span<const std::uint8_t> block);
// The TIFF block of the first "Exif" APP1 segment before the start of scan.
std::optional<std::span<const std::uint8_t>> jpeg_find_exif_block(
    std::span<const std::uint8_t> jpeg);
// Position of the first "Exif\0\0".
std::optional<std::size_t> find_exif_header(std::span<const std::uint8_t> bytes);
// Fills lens_model from a Panasonic maker-note directory at `offset` (when still absent).
void read_panasonic_lens(const base::ByteView& block, std::uint64_t offset, ExportMetadata& meta);
std::optional<BmffBox> read_bmff_box(std::span<const std::uint8_t> bytes, std::uint64_t offset);
// The payloads of a CR3's CMT1..CMT4 boxes in file order; none when not a CR3 with the box.
std::optional<std::vector<std::span<const std::uint8_t>>> cr3_metadata_blocks(
    std::span<const std::uint8_t> file);
// The uncompressed "XML:com.adobe.xmp" iTXt text of a PNG.
std::optional<std::string> png_xmp_text(std::span<const std::uint8_t> png);

}  // namespace tervix::io
