#pragma once
// The built-in camera tables and their lookups. Most RAW formats state neither the colour
// calibration, nor where the usable sensor area lies, nor (for some) the white and black levels;
// the readers look them up here by the camera's make and model (and frame size). The tables are
// constant data generated at build time from data/camera/*.tsv (the calibration and geometry
// tables are unpacked once, on first use, into static storage, so a program that never reads a RAW
// file does not relocate them at start); lookups hand out references to (or copies of) constant
// rows and allocate nothing, and are thread-safe.
//
// Every lookup has a form that takes the table as a span, so the matching rules can be exercised
// on fixture rows, and a form over the built-in table.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rawdec/matrix.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// The colour calibration of one camera. ColorMatrix is XYZ to camera for its illuminant (an EXIF
// LightSource code, 0 = none); ForwardMatrix is white-balanced camera to XYZ D50.
struct CameraCalibration {
    std::optional<Matrix3> color_matrix1;
    std::optional<Matrix3> color_matrix2;
    std::optional<Matrix3> forward_matrix1;
    std::optional<Matrix3> forward_matrix2;
    std::string_view make;
    std::string_view model;
    std::uint32_t illuminant1 = 0;
    std::uint32_t illuminant2 = 0;
    // Copied into the frame's profile-maps flag: the develop then keeps the colour-matrix
    // transform and never tries the forward-matrix one.
    bool has_profile_tables = false;
    // The row holds less than the camera's full calibration (data not yet available): a D65
    // ColorMatrix1 alone (illuminants 21 and 0), or no matrix at all.
    bool partial = false;
};

// Where the usable area of a sensor lies for one frame size, its 2 x 2 colour pattern and white
// level. A row with raw size 0 x 0 is size-free: its active area is a fixed size or the frame less
// cuts at the right and bottom, resolved against the frame size by find_geometry.
struct CameraGeometry {
    std::string_view make;
    std::string_view model;
    std::uint32_t raw_width = 0;  // the frame size the row is for; 0 x 0 in a size-free row
    std::uint32_t raw_height = 0;
    std::uint32_t top = 0;  // first active row and column
    std::uint32_t left = 0;
    std::uint32_t active_width = 0;  // 0 in a size-free row that gives cut_right instead
    std::uint32_t active_height = 0;
    // The 2 x 2 pattern at the active area's origin, row by row (0 red, 1 green, 2 blue); none
    // when the file states it or it is not known.
    std::optional<std::array<std::uint8_t, 4>> cfa;
    std::uint16_t white = 0;      // 0: none known
    std::uint32_t cut_right = 0;  // size-free rows: columns and rows cut at the right and bottom
    std::uint32_t cut_bottom = 0;
    std::string_view mode;  // the body's modes the row covers; empty for all
};

// Black levels of one camera in colour order: red, green of the red row, green of the blue row,
// blue. The readers place them on the pattern themselves (cfa_black_levels).
struct CameraBlackLevels {
    std::string_view make;
    std::string_view model;
    std::array<std::uint32_t, 4> levels{};
};

struct CameraWhiteLevel {
    std::string_view make;
    std::string_view model;
    std::uint32_t bits = 0;
    std::uint32_t white = 0;
};

// A camera whose sensor carries four colour filters.
struct FourColorGeometry {
    std::string_view make;
    std::string_view model;
    std::uint32_t raw_width = 0;
    std::uint32_t raw_height = 0;
    std::array<std::uint8_t, 16> pattern{};  // 8 rows of 2 columns, colour index 0..3
    std::array<std::uint32_t, 4> black{};    // per colour index
    std::uint32_t top = 0;
    std::uint32_t left = 0;
    std::uint32_t active_width = 0;
    std::uint32_t active_height = 0;
    std::uint32_t white = 0;
};

// The 4 x 3 colour matrix of a four-colour camera, which becomes ColorMatrix1 in this order.
struct FourColorCalibration {
    std::string_view make;
    std::string_view model;
    std::array<double, 12> values{};
};

// A camera recognised by the exact size of a headerless file.
struct HeaderlessSize {
    std::uint64_t file_size = 0;
    std::string_view make;
    std::string_view model;
    std::uint32_t raw_width = 0;
    std::uint32_t raw_height = 0;
    std::uint32_t pitch = 0;  // bytes per row
    std::uint32_t group = 0;  // byte group reversed before the bits are read: 1, 2 or 4
    std::uint32_t bits = 0;
    std::uint32_t shift = 0;
    std::optional<std::uint32_t> black;
    std::string_view notes;
};

// ---------------------------------------------------------------------------------------------
// Built-in tables (generated)
// ---------------------------------------------------------------------------------------------

// 775 rows, byte-sorted by make, then model.
std::span<const CameraCalibration> main_calibration_table();
// 49 rows in their own order: 40 with a D65 ColorMatrix1, then 9 known cameras without one.
std::span<const CameraCalibration> supplementary_calibration_table();
std::span<const CameraGeometry> geometry_table();
// Second frame sizes of some bodies (small-RAW and crop modes).
std::span<const CameraGeometry> alt_geometry_table();
std::span<const CameraBlackLevels> black_level_table();
std::span<const CameraWhiteLevel> white_level_table();
std::span<const FourColorGeometry> four_color_geometry_table();
std::span<const FourColorCalibration> four_color_calibration_table();
std::span<const HeaderlessSize> headerless_size_table();

// ---------------------------------------------------------------------------------------------
// Calibration lookups
// ---------------------------------------------------------------------------------------------

// The text's words (split at runs of Unicode white space) joined by one space, ASCII letters
// lowered.
std::string normalize_camera_name(std::string_view text);

// The first row whose make and model equal the query byte for byte; else the first row whose
// normalised make and model equal the query's. nullptr when none.
const CameraCalibration* find_calibration_in(std::span<const CameraCalibration> table,
                                             std::string_view make, std::string_view model);

// Models that share another model's calibration row (make "Canon" exactly).
struct CalibrationAlias {
    std::string_view model;
    std::string_view same_as;
};
inline constexpr std::string_view kAliasMake = "Canon";
inline constexpr std::array<CalibrationAlias, 2> kCalibrationAliases = {{
    {"Canon EOS Rebel T8i", "Canon EOS 850D"},
    {"Canon EOS Kiss X10i", "Canon EOS 850D"},
}};

// The main table with the query; then with the model after "make " when the model starts with
// the make's exact bytes and a space; then the aliases. nullptr when none.
const CameraCalibration* find_calibration_main_in(std::span<const CameraCalibration> main,
                                                  std::string_view make, std::string_view model);
const CameraCalibration* find_calibration_main(std::string_view make, std::string_view model);
// find_calibration_main, then the supplementary table with the query unchanged.
const CameraCalibration* find_calibration(std::string_view make, std::string_view model);

// True for a row whose data is still to come: marked partial and holding no matrix. (A complete
// row may hold no matrix: a known camera that has no calibration.)
bool lacks_calibration(const CameraCalibration& row);

// The row of find_calibration, or the not-here refusal "a camera without calibrations" when there
// is none or the row lacks its calibration. A complete row without matrices is still a row.
std::expected<const CameraCalibration*, RawdecError> require_calibration(std::string_view make,
                                                                         std::string_view model);

// ---------------------------------------------------------------------------------------------
// Geometry, level and four-colour lookups (byte-for-byte keys: no case folding, no trimming)
// ---------------------------------------------------------------------------------------------

// The first sized row with this make, model and frame size; else the first size-free row of the
// make and model whose active area fits the frame, resolved for it (raw size set to the frame,
// active size from the cuts). None when neither matches.
std::optional<CameraGeometry> find_geometry_in(std::span<const CameraGeometry> table,
                                               std::string_view make, std::string_view model,
                                               std::uint32_t raw_width, std::uint32_t raw_height);
std::optional<CameraGeometry> find_geometry(std::string_view make, std::string_view model,
                                            std::uint32_t raw_width, std::uint32_t raw_height);
// The same over the alternate-size table; the two tables never fall back on each other.
std::optional<CameraGeometry> find_alt_geometry(std::string_view make, std::string_view model,
                                                std::uint32_t raw_width, std::uint32_t raw_height);

// find_geometry_in, or the not-here refusal "a camera and frame size without geometry".
std::expected<CameraGeometry, RawdecError> require_geometry(
    std::string_view make, std::string_view model, std::uint32_t raw_width,
    std::uint32_t raw_height, std::span<const CameraGeometry> table = geometry_table());

// The four black levels (colour order) of the first row with this make and model.
std::optional<std::array<std::uint32_t, 4>> find_black_levels_in(
    std::span<const CameraBlackLevels> table, std::string_view make, std::string_view model);
std::optional<std::array<std::uint32_t, 4>> find_black_levels(std::string_view make,
                                                              std::string_view model);

// Levels in colour order (red, green of the red row, green of the blue row, blue) placed on the
// geometry's 2 x 2 pattern, in row order: red and blue positions take their level, a green
// position the second value when its pattern row holds red, else the third. None when the
// geometry has no pattern.
std::optional<std::array<double, 4>> cfa_black_levels(const CameraGeometry& geometry,
                                                      const std::array<double, 4>& levels);

// The white level of the first row with this make, model and bit depth.
std::optional<std::uint32_t> find_white_level(std::string_view make, std::string_view model,
                                              std::uint32_t bits);

const FourColorGeometry* find_four_color_geometry_in(std::span<const FourColorGeometry> table,
                                                     std::string_view make, std::string_view model,
                                                     std::uint32_t raw_width,
                                                     std::uint32_t raw_height);
const FourColorGeometry* find_four_color_geometry(std::string_view make, std::string_view model,
                                                  std::uint32_t raw_width,
                                                  std::uint32_t raw_height);
const FourColorCalibration* find_four_color_calibration(std::string_view make,
                                                        std::string_view model);

// The headerless camera of exactly this file size.
const HeaderlessSize* find_headerless_size(std::uint64_t file_size);

}  // namespace tervix::rawdec
