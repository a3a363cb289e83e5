/*
 * Turns the frame's small enums and the TIFF orientation into names and flags by table lookup,
 * range-checks pieces against the file, and compiles the frame types' larger special members once.
 * The lookups rely on table order matching the enum values. Nothing here keeps mutable state, so
 * calls may come in any order.
 */
#include "rawdec/frame.h"

#include <bit>

#include "base/byte_view.h"

namespace tervix::rawdec {
namespace {

// Adding a format means adding its name at the same index; a missing entry still compiles and
// yields an empty name. "TIF" appears twice, so a name does not identify a format.
constexpr std::array<std::string_view, kRawFormatCount> kRawFormatNames = {
    "DNG", "CR2", "ARW", "CR3",        "NEF", "RW2", "ORF",  "PEF",     "SRW",
    "MRW", "IIQ", "CRW", "headerless", "RAF", "3FR", "ERF",  "MEF",     "MOS",
    "KDC", "DCR", "TIF", "TIF",        "STI", "ARQ", "sNEF", "DNG DCT",
};

constexpr std::array<std::string_view, 3> kValueSourceNames = {"file", "table", "reader"};

// Develop flags by TIFF orientation 0..8 (0 is not an orientation).
constexpr std::array<std::uint8_t, 9> kFlipByOrientation = {0, 0, 1, 3, 2, 4, 6, 7, 5};

// Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to an identical NaN.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

bool piece_in_file(const RawPiece& piece, std::uint64_t file_size) {
    // A wrapped sum could look small enough to fit, so overflow must yield no value here.
    const auto end = base::checked_add(piece.offset, piece.length);
    return end && *end <= file_size;
}

std::string_view raw_format_name(RawFormat format) {
    // A value outside the table makes at() throw std::out_of_range.
    return kRawFormatNames.at(static_cast<std::size_t>(format));
}

std::string_view value_source_name(ValueSource source) {
    return kValueSourceNames.at(static_cast<std::size_t>(source));
}

bool is_dng_format(RawFormat format) {
    return format == RawFormat::Dng || format == RawFormat::DngDct;
}

bool GainMap::operator==(const GainMap& o) const {
    return gains == o.gains && same_bits(map_spacing_v, o.map_spacing_v) &&
           same_bits(map_spacing_h, o.map_spacing_h) && same_bits(map_origin_v, o.map_origin_v) &&
           same_bits(map_origin_h, o.map_origin_h) && top == o.top && left == o.left &&
           bottom == o.bottom && right == o.right && plane == o.plane && planes == o.planes &&
           row_pitch == o.row_pitch && col_pitch == o.col_pitch && map_points_v == o.map_points_v &&
           map_points_h == o.map_points_h && map_planes == o.map_planes;
}

// Orientation 6 gives flags 6, binary 110: transpose and mirror rows.
std::uint8_t flip_from_orientation(std::uint16_t orientation) {
    return orientation < kFlipByOrientation.size() ? kFlipByOrientation[orientation] : 0;
}

RawFrame::RawFrame() = default;
RawFrame::~RawFrame() = default;
bool RawFrame::operator==(const RawFrame&) const = default;

PreparedRaw::PreparedRaw() = default;
PreparedRaw::PreparedRaw(const PreparedRaw&) = default;
// A moved-from four_color_matrix stays engaged around a null box, so assign a new value before
// copying or comparing the source.
PreparedRaw::PreparedRaw(PreparedRaw&&) noexcept = default;
PreparedRaw& PreparedRaw::operator=(const PreparedRaw&) = default;
PreparedRaw& PreparedRaw::operator=(PreparedRaw&&) noexcept = default;
PreparedRaw::~PreparedRaw() = default;
bool PreparedRaw::operator==(const PreparedRaw&) const = default;

}  // namespace tervix::rawdec
