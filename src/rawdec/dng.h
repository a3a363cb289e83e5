#pragma once
// The DNG reader: finds the raw image of a DNG file among its previews and masks, records where
// its strips or tiles lie and how they are coded, and reads every colour, level, crop, identity
// and opcode-list tag the develop needs into a RawFrame, with damaged-data or not-here refusals
// whose reasons name the tag or the refused thing. It decodes no sample and judges no colour
// science: matrices are stored as read. Beside it: the geometry fix of fourteen camera models, the
// lossy-DNG value maps of OpcodeList2, and the CFA colour and black-level lookups on a frame.
//
// Tags are read under three rules: from the raw directory only, from IFD0 only, or from the raw
// directory and then IFD0 when the tag is absent or unreadable there. In every rule the first
// entry with the tag decides; an unreadable first entry is not followed by a later one of the same
// directory. Pure functions; the reader copies tag values and the piece list, never samples.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/helpers.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

// The frame of a DNG file, or the first refusal: not-here "not a TIFF", "no directory", "not a
// DNG", "no raw image"; damaged "DNGVersion", "ImageWidth", "ImageLength", "TileOffsets",
// "TileByteCounts", "StripOffsets", "StripByteCounts", "the tile or strip layout", "a tile or
// strip past the end of the file", "CFARepeatPatternDim", "CFAPattern", "ActiveArea".
std::expected<RawFrame, RawdecError> decode_dng(std::span<const std::uint8_t> bytes);
// The same over a header already read and its directories (TiffReader::collect_ifds order).
std::expected<RawFrame, RawdecError> decode_dng_tree(const TiffView& view,
                                                     std::span<const Ifd> ifds);

// ---------------------------------------------------------------------------------------------
// Tag helpers
// ---------------------------------------------------------------------------------------------

// The directories a DNG tag is looked up in.
struct DngLookup {
    const TiffView& view;
    const Ifd& raw;
    const Ifd& ifd0;
};

// The first entry with the tag read as text (TiffEntry::ascii); empty when missing or unreadable.
std::string read_ascii_tag(const TiffView& view, std::span<const TiffEntry> entries,
                           std::uint16_t tag);
// Raw then IFD0, read with TiffEntry::values_f64.
std::optional<std::vector<double>> dng_tag_values(const DngLookup& lookup, std::uint16_t tag);
// Three tags, each read as dng_tag_values reads one.
std::array<std::optional<std::vector<double>>, 3> dng_tag_triple(
    const DngLookup& lookup, const std::array<std::uint16_t, 3>& tags);
// The first element of a list, or none when it is absent or empty.
std::optional<std::uint32_t> first_u32_of(std::optional<std::vector<std::uint32_t>> list);
std::optional<double> first_f64_of(std::optional<std::vector<double>> list);

// Defaults of missing tags: plane colours 0, 1, 2; black level 0; white level
// 2^min(bits, 32) - 1.
std::vector<std::uint32_t> default_plane_colors();
std::vector<double> default_black_level();
std::vector<double> default_white_level(std::uint32_t bits);

// ---------------------------------------------------------------------------------------------
// Piece lists
// ---------------------------------------------------------------------------------------------

// (offsets[k], counts[k]) for k below the shorter list's length.
std::vector<RawPiece> zip_pieces(std::span<const std::uint32_t> offsets,
                                 std::span<const std::uint32_t> counts);
// (base + k x size, size) for k from first up to (excluded) end.
std::vector<RawPiece> uniform_pieces(std::uint64_t base, std::uint64_t size, std::uint64_t first,
                                     std::uint64_t end);
// (offsets[k], length) for every offset.
std::vector<RawPiece> fixed_length_pieces(std::span<const std::uint32_t> offsets,
                                          std::uint64_t length);
// The (offset, length) that each record carries, in record order.
template <class Record>
std::vector<RawPiece> segment_pieces(std::span<const Record> records) {
    std::vector<RawPiece> out;
    out.reserve(records.size());
    for (const Record& r : records) out.push_back({r.offset, r.length});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Geometry fix
// ---------------------------------------------------------------------------------------------

// A camera whose DNG files state no active area, or too large a one: the frame size, the corrected
// area and the 2 x 2 pattern the row expects at its corner.
struct DngGeometryRow {
    std::string_view make;
    std::string_view model;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t top = 0;
    std::uint32_t left = 0;
    std::uint32_t active_height = 0;
    std::uint32_t active_width = 0;
    std::array<std::uint8_t, 4> cfa{};
};

// The fourteen rows, in lookup order.
std::span<const DngGeometryRow> dng_geometry_table();

// For a 2 x 2 CFA frame without black deltas whose make, model and size match a row (the first
// matching row only): the row's active area and pattern when the area lies inside the frame's own
// with the same corner parities and the frame's colours there are the row's. Else unchanged.
RawFrame fix_dng_geometry(RawFrame frame);

// ---------------------------------------------------------------------------------------------
// OpcodeList2 of lossy DNG files
// ---------------------------------------------------------------------------------------------

// The MapPolynomial opcodes of the list as one 256-entry value map per plane, in plane order. Each
// polynomial must cover one whole plane (width x height, pitch 1, degree at most 8) and map every
// 8-bit value into 0..65535. Damaged: "an opcode list cut short", "an opcode past its list's end",
// "a MapPolynomial"; not-here: "a lossy DNG opcode other than MapPolynomial", "a lossy DNG
// polynomial not over one whole plane", "a lossy DNG's polynomial outside 0 to 65535", "a lossy
// DNG plane without a polynomial".
std::expected<std::vector<PlaneTable>, RawdecError> apply_opcode_lists(
    std::span<const std::uint8_t> list, std::uint64_t width, std::uint64_t height,
    std::uint64_t planes);

// ---------------------------------------------------------------------------------------------
// CFA colour and black-level lookups
// ---------------------------------------------------------------------------------------------
// Positions are rows and columns of the stored frame. The CFA lookups need non-zero cfa_rows and
// cfa_cols and a complete pattern; the black lookups non-zero black_rows and black_cols and at
// least one black level (the DNG reader guarantees both for CFA frames).

// The colour of the pattern repeated from the active area's corner.
std::uint8_t cfa_color_at(const RawFrame& frame, std::uint64_t row, std::uint64_t column);
// Entry (r, c) = cfa_color_at(row + r, column + c), r = 0..7, c = 0..1, row-major.
std::array<std::uint8_t, 16> cfa_block_8x2(const RawFrame& frame, std::uint64_t row,
                                           std::uint64_t column);
// Entry (r, c) = cfa_color_at(row + r, column + c), r, c = 0..5, row-major.
std::array<std::uint8_t, 36> cfa_block_6x6(const RawFrame& frame, std::uint64_t row,
                                           std::uint64_t column);
// Entry k = cfa_color_at(top + k / 2, left + k mod 2), for k below count.
std::vector<std::uint8_t> cfa_color_pairs(const RawFrame& frame, std::uint64_t top,
                                          std::uint64_t left, std::uint64_t count);

// The black level at a position: the repeat pattern's value (the first level when the index is
// past the list) plus the column's and the row's delta, limited to 0..4294967295 (NaN gives 0)
// and truncated.
std::uint32_t black_level_at(const RawFrame& frame, std::uint64_t row, std::uint64_t column);
// black_level_at for rows first_row up to (excluded) end_row and columns 0..columns - 1,
// row-major. The caller bounds the grid's size.
std::vector<std::uint32_t> black_level_grid(const RawFrame& frame, std::uint64_t first_row,
                                            std::uint64_t end_row, std::uint64_t columns);
// rows x columns values: cell (r, c) is levels[((r + top) mod rows) x columns + ((c + left) mod
// columns)] rounded half away from zero, limited to 0..4294967295 (NaN gives 0). Needs
// levels.size() == rows x columns, both non-zero.
std::vector<std::uint32_t> expand_black_pattern(std::span<const double> levels, std::uint64_t rows,
                                                std::uint64_t columns, std::uint64_t top,
                                                std::uint64_t left);

// True when every present matrix has nine values and zero off-diagonal entries (NaN is not 0).
bool calibrations_diagonal(const std::array<std::optional<std::vector<double>>, 3>& matrices);
// The white balance of a DNG that yields no neutral: 1, 1, 1.
std::array<double, 3> unit_neutral();

}  // namespace tervix::rawdec
