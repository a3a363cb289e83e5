#pragma once
// Multi-page TIFF: the pages (image directories) of a TIFF or BigTIFF listed from its bytes without
// decoding pixels, and one chosen page decoded to linear Rec.709. Neither adds a path to its
// errors.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_view.h"
#include "engine/buffers.h"
#include "io/io_error.h"

namespace tervix::io {

// ---------------------------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------------------------

// One image directory, in chain order.
struct TiffPageInfo {
    std::uint64_t index = 0;              // position in the chain, from 0
    std::uint32_t width = 0;              // tag 256, 0 when absent
    std::uint32_t height = 0;             // tag 257, 0 when absent
    std::uint16_t samples_per_pixel = 1;  // tag 277, 1 when absent
    std::uint16_t bits_per_sample = 8;    // first value of tag 258, 8 when absent
    bool has_alpha = false;               // tag 338 present, or 2 or 4 samples per pixel
    bool has_layer_data = false;          // tag 37724 (layered-document data) present
    bool operator==(const TiffPageInfo&) const = default;
};

// One directory's entry table as found in the bytes (its entries lie inside them).
struct TiffPageDirectory {
    base::TiffBytes tiff;
    bool big = false;           // BigTIFF: 20-byte entries, 8-byte values and offsets
    std::uint64_t entries = 0;  // offset of the first entry
    std::uint64_t count = 0;    // number of entries
};

// The pages of the directory chain (at most kTiffPagesMax); never fails: anything unreadable ends
// the list at the last directory read in full, a file that is no TIFF gives an empty list.
std::vector<TiffPageInfo> list_tiff_pages(std::span<const std::uint8_t> bytes);
// The first value of a SHORT or LONG tag of the directory, read in the file's byte order; none for
// another type, an absent tag or a value outside the bytes.
std::optional<std::uint32_t> find_tiff_tag(const TiffPageDirectory& directory, std::uint16_t tag);

inline constexpr std::size_t kTiffPagesMax = 256;
inline constexpr std::uint64_t kTiffPageMaxEntries = 4096;

// ---------------------------------------------------------------------------------------------
// Decoding one page
// ---------------------------------------------------------------------------------------------

// Page index (from 0, in directory order) as an RgbaImage in linear Rec.709, in the "image work"
// scope. Grey, RGB, palette (expanded through its colour map), grey + alpha and RGBA pages of
// 8-bit, 16-bit or 32-bit float samples; integer pages go through the first directory's embedded
// profile (none: the sRGB curve), float pages are taken as linear already. Anything else, or a
// missing page: "unsupported or unrecognized image format"; a decoder failure: "TIFF page {}: {}".
std::expected<engine::RgbaImage, ImageIoError> decode_tiff_page(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t page);

inline constexpr std::string_view kTiffPageLabel = "TIFF page decode";
inline constexpr std::uint64_t kTiffPageBytesPerPixel = 48;
inline constexpr std::uint64_t kTiffPageDecoderMinLimit = 16ull << 20;

}  // namespace tervix::io
