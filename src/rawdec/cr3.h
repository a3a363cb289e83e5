#pragma once
// The Canon CR3 reader: the ISO base media boxes walked with an explicit stack (16 levels), the
// embedded IFD0 for make, model and orientation, the raw track's CRX image header and header
// records (crx.h), the metadata track's ColorData (white balance, black levels) and the camera
// tables. It never decodes a sample. Pure functions of the file's bytes and the built-in tables.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// One "trak" box: its CMP1 content range, first chunk offset, sample size and handler type.
struct Cr3Track {
    std::optional<RawPiece> cmp1;  // content start, content length
    std::optional<std::uint64_t> chunk_offset;
    std::optional<std::uint64_t> sample_size;
    std::array<std::uint8_t, 4> handler{};
};

struct Cr3Boxes {
    std::optional<RawPiece> ifd0;        // the last CMT1 box's content
    std::optional<RawPiece> maker_note;  // the last CMT3 box's content (Canon's maker notes)
    std::vector<Cr3Track> tracks;
};

// Boxes nest at most this deep; the walk keeps at most this many tracks.
inline constexpr std::uint64_t kCr3MaxDepth = 16;
inline constexpr std::size_t kCr3MaxTracks = 4096;

// The boxes of [start, end) of the file, as deep as the limit allows; never fails.
Cr3Boxes walk_cr3_boxes(std::span<const std::uint8_t> bytes, std::uint64_t start,
                        std::uint64_t end);

// The ColorData of the metadata track's maker notes, as 16-bit values widened (or the tag's
// values); none when a record, the maker-note TIFF or the tag is missing.
std::optional<std::vector<std::uint32_t>> read_cr3_color_data(std::span<const std::uint8_t> bytes,
                                                              const Cr3Track& metadata);

// The as-shot white balance and black level positions of a ColorData version; none when the
// version is not read here.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cr3_color_data_indices(
    std::uint32_t version);

// The frame of a CR3 file, or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_cr3(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
