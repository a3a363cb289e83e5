#pragma once
// Camera metadata and keywords embedded in encoded outputs: the EXIF block (IFD0 + EXIF
// sub-directory), its sub-directory entries shared with the TIFF writers, and the splicing of an
// EXIF block or an XMP packet into JPEG and PNG bytes. Nothing here fails: input that does not
// fit is left unchanged.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "io/metadata/export_metadata.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {

// The output picture's pixel size and print resolution.
struct ExifOutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dpi = 0;
};

// Largest EXIF block a JPEG APP1 segment holds ("Exif\0\0" and the length field take 8 bytes).
inline constexpr std::size_t kMaxJpegExifBlock = 65527;
// Largest XMP packet a JPEG APP1 segment holds (29-byte signature and the length field).
inline constexpr std::size_t kMaxJpegXmpPacket = 65504;

// Little-endian TIFF block ("II", 42, 8, IFD0, EXIF sub-directory, shared long values), without
// the "Exif" prefix. Orientation is always 1: pixels are written upright.
std::vector<std::uint8_t> build_exif_block(const ExportMetadata& meta, const ExifOutputSize& size);
// The EXIF sub-directory entries (unsorted): ExposureTime, FNumber, ISO, DateTimeOriginal,
// ExposureBias, FocalLength, the two pixel dimensions (always), FocalLengthIn35mm, LensModel.
std::vector<IfdEntry> build_exif_subifd_entries(const ExportMetadata& meta, std::uint32_t width,
                                                std::uint32_t height);

// APP1 "Exif" segment directly after SOI; unchanged when not JPEG or the block is too long.
void jpeg_insert_exif(std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> block);
// APP1 XMP segment after the run of APP1 segments that follows SOI.
void jpeg_insert_xmp(std::vector<std::uint8_t>& jpeg, std::string_view packet);
// "eXIf" chunk directly before IEND; unchanged without IEND.
void png_insert_exif(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> block);
// "iTXt" chunk "XML:com.adobe.xmp" (uncompressed) directly before IEND.
void png_insert_xmp(std::vector<std::uint8_t>& png, std::string_view packet);

// One PNG chunk: big-endian length, type, data, CRC-32 over type and data.
std::vector<std::uint8_t> make_png_chunk(std::string_view type, std::span<const std::uint8_t> data);

}  // namespace tervix::io
