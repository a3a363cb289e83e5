#pragma once
// Kodak's TIFF-based RAW files: the rules the four Kodak readers share (the curve and
// white-balance tags of the Kodak maker directory, the frame fields taken from the camera tables)
// and the DCS TIFF reader (12-bit lossless JPEG frames with the Kodak directory, 8-bit frames
// with a curve in IFD0, and the Canon-badged "EOS D2000C"). Recognition is the dispatch's
// probe_kodak_dcs. Pure functions over the file's bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Shared Kodak rules
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint16_t kTagKodakCurve = 2317;

// The first entry with the tag as u32 values narrowed to 16 bits (values above 65535 become
// 65535); none when absent or unreadable, an empty list for an entry without values.
std::optional<std::vector<std::uint16_t>> u16_table_tag(const TiffView& view, const Ifd& ifd,
                                                        std::uint16_t tag);

// The Kodak maker directory at the first value of IFD0's tag 33424.
enum class KodakDirectoryFailure : std::uint8_t { Missing, Unreadable };
std::expected<Ifd, KodakDirectoryFailure> find_kodak_directory(const TiffView& view,
                                                               const Ifd& ifd0);

// The stated white balance: camera multipliers (red, green, blue, second green) and the neutral.
struct KodakWhiteBalance {
    std::array<float, 4> multipliers{};
    std::vector<double> neutral;
};
// Mode = first value of tag 1020 (missing or 6 and above: "a Kodak white balance mode not read
// here"); tag 2120 + mode holds R, G, B, all above 0 (else "no stated white balance"); red =
// floor(G G / R), blue = floor(G G / B).
std::expected<KodakWhiteBalance, RawdecError> kodak_white_balance(const TiffView& view,
                                                                  const Ifd& kodak_ifd);

// What a Kodak TIFF states of its frame: no crop (the whole frame), and the CFAPattern of any of
// its directories (file_cfa_pattern).
StatedFrame kodak_stated_frame(const TiffView& view);

// The geometry of a Kodak frame: its row (with a pattern, or taking the stated one), else the
// stated frame (geometry_or_stated); refused with "a camera and frame size without geometry".
std::expected<ChosenGeometry, RawdecError> kodak_geometry(
    std::string_view make, std::string_view model, std::uint64_t width, std::uint64_t height,
    const StatedFrame& stated, std::span<const CameraGeometry> table = geometry_table());

// The fields every Kodak frame takes from its geometry: make and model, matrices, illuminants,
// pattern, active area (marked the file's where they are), one black level 0, photometric 32803,
// one sample per pixel.
void fill_kodak_frame(RawFrame& frame, const CameraCalibration& calibration,
                      const ChosenGeometry& geometry);

// What every Kodak TIFF reader reads first: the frame's make and model from IFD0 and the raw
// directory's first ImageWidth, ImageLength (0 when missing) and StripOffsets values.
struct KodakRawStart {
    RawFrame frame;  // make and model filled
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<std::uint32_t> strip_offset;
};
KodakRawStart kodak_raw_start(const TiffView& view, const Ifd& ifd0, const Ifd& raw);

// Orientation's first value in IFD0: 1 when missing; none when outside 1 to 8.
std::optional<std::uint16_t> kodak_orientation(const TiffView& view, const Ifd& ifd0);

// ---------------------------------------------------------------------------------------------
// DCS TIFF
// ---------------------------------------------------------------------------------------------

// The black levels of the two bodies whose lossless files state none.
struct DcsBlackLevel {
    std::string_view model;
    double level = 0;
};
inline constexpr std::array<DcsBlackLevel, 2> kDcsBlackLevels = {{
    {"DCS520C", 178},
    {"DCS560C", 177},
}};
// The row with exactly this model, or nullptr.
const DcsBlackLevel* find_dcs_black_level(std::string_view model);

// A DCS frame: the lossless JPEG strip or the 8-bit samples, with the curve as the frame's
// linearization table. Refuses "not a Kodak DCS TIFF" and the reader's other phrases.
std::expected<RawFrame, RawdecError> decode_dcs(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
