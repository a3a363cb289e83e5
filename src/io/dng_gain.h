#pragma once
// DNG profile gain tables (ProfileGainTableMap, tag 52525): reading the table with its tone curve,
// baseline exposure and orientation from a DNG held in memory, applying it to a decoded picture or
// to one row of a streamed develop, and the two questions other code asks of DNG files (does it
// carry a table and a tone curve; what is its ProfileToneCurve). Nothing here fails: a file
// without a usable table simply has none, and the picture passes unchanged.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/byte_view.h"
#include "engine/buffers.h"
#include "io/tiff/tiff_dir.h"

namespace tervix::io {

inline constexpr std::uint16_t kProfileGainTableMapTag = 52525;
inline constexpr std::uint16_t kProfileToneCurveTag = 50940;
inline constexpr std::uint16_t kBaselineExposureTag = 50730;
// The table's fixed header: counts, spacings, origins, points along brightness and five weights.
inline constexpr std::uint64_t kGainTableHeaderBytes = 64;
// Tables of this many gains or more are refused (the byte count would not fit 64 bits).
inline constexpr std::uint64_t kGainTableMaxPoints = 0x3FFFFFFFFFFFFFF0ull;
// Directories read by the on-disk probe: the SubIFD offsets of IFD0 beyond this count are ignored.
inline constexpr std::uint32_t kGainProbeMaxSubIfds = 16;

// The parsed ProfileGainTableMap. V, H and N are at least 1, spacings and origins finite, and
// gains holds exactly V x H x N values in the order row, column, brightness point, none negative
// or non-finite.
struct ProfileGainTable {
    std::uint32_t points_v = 0;
    std::uint32_t points_h = 0;
    std::uint32_t points_n = 0;
    double spacing_v = 0.0;
    double spacing_h = 0.0;
    double origin_v = 0.0;
    double origin_h = 0.0;
    std::array<float, 5> input_weights{};  // R, G, B, min(R, G, B), max(R, G, B)
    std::vector<float> gains;
};

// What the decode applies: the table, the ProfileToneCurve (possibly empty), the BaselineExposure
// in EV (0 when absent) and IFD0's orientation (1 when absent), which maps the displayed picture
// back to the table's stored frame.
struct DngGainTableRender {
    ProfileGainTable table;
    std::vector<std::pair<float, float>> tone_curve;
    float baseline_exposure = 0.0f;
    std::uint16_t orientation = 1;
};

// --- Reading -----------------------------------------------------------------------------------

// The table of the first SubIFD (then IFD0) holding one, preferring a main image (NewSubFileType
// absent or 0) over a preview; none without a usable table.
std::optional<DngGainTableRender> read_dng_gain_table(std::span<const std::uint8_t> bytes);
// Tag 52525's data in one byte order; none when it breaks the layout's rules.
std::optional<ProfileGainTable> parse_profile_gain_table(std::span<const std::uint8_t> data,
                                                         bool little_endian);
// A FLOAT ProfileToneCurve of at least two finite pairs with x never decreasing; else empty.
std::vector<std::pair<float, float>> tone_curve_from_entry(const base::TiffBytes& tiff,
                                                           const DirEntry& entry);

// --- Applying ----------------------------------------------------------------------------------

// One row of RGBA floats at row index `row` of a width x height picture, changed in place:
// R, G, B times the interpolated gain (and 2^baseline_exposure), then the tone curve preserving
// hue. exposure_gain is 2^baseline_exposure and points_n the table's N as a float.
void apply_gain_table_row(const DngGainTableRender& render, std::span<float> rgba,
                          std::uint64_t row, std::uint64_t width, std::uint64_t height,
                          float exposure_gain, float points_n);
// The whole picture, rows in parallel; unchanged when the file has no table.
void apply_dng_gain_map(engine::RgbaImage& image, std::span<const std::uint8_t> bytes);

// --- Questions about files ---------------------------------------------------------------------

// (gain table present, tone curve present), reading only the header and the directories from disk.
std::pair<bool, bool> probe_dng_gain_table(const std::filesystem::path& path);
// Both flags of probe_dng_gain_table.
bool dng_has_gain_table_and_tone_curve(const std::filesystem::path& path);
// The ProfileToneCurve of IFD0 of a DNG (magic 42) or a DNG camera profile (magic 17234).
std::optional<std::vector<std::pair<float, float>>> dng_profile_tone_curve(
    std::span<const std::uint8_t> bytes);

}  // namespace tervix::io
