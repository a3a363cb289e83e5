// Colour charts: the built-in chart tables, the resolved chart record, the chart definitions and
// palette handed to the user interface, sampling a photographed chart under a four-corner quad,
// and the calibration fit (white balance, exposure, colour matrix, per-patch errors).
//
// Everything here runs on the calling thread and only reads its inputs. Colour conversions are in
// 64-bit floats; the working space is linear RGB with Rec.709 primaries and the D65 white, chart
// references are CIE L*a*b* relative to D50.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/white_balance.h"

namespace tervix::engine {

struct ChartFile;  // engine/params/charts.h
struct PatchFile;  // engine/params/charts.h

// ---- charts ----

// One patch of a resolved chart. Without a reference, lab and rgb are all zero.
struct PatchSpec {
    std::string name;
    std::array<double, 3> lab{};  // L*, a*, b* (D50)
    std::array<double, 3> rgb{};  // linear working-space RGB of lab, unclamped
    bool has_reference = false;
};

// A chart file after its rules: alias followed, patch count checked, index lists filtered to
// patches with a reference colour.
struct ChartSpec {
    std::string id;
    std::string name;
    std::string source;
    std::vector<std::uint64_t> neutrals;
    std::vector<std::uint64_t> skin;
    std::vector<PatchSpec> patches;  // row-major: index = row x cols + column
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
};

// A patch of a chart definition for the user interface.
struct ChartPatch {
    std::string name;
    std::array<float, 3> rgb{};  // display colour (sRGB-encoded)
    bool target = false;         // the patch has a reference colour
};

// A chart definition for the user interface (serialised with these field names as keys).
struct Chart {
    std::string id;
    std::string name;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<std::uint64_t> neutrals;
    std::vector<std::uint64_t> skin;
    std::vector<ChartPatch> patches;

    static Chart from_file(const ChartSpec& spec);
};

// One reference colour of the palette.
struct PaletteEntry {
    std::string key;    // palette_key(name)
    std::string name;   // patch name
    std::string chart;  // display name of the chart it came from
    std::array<double, 3> lab{};
    std::array<float, 3> rgb{};  // display colour
    bool neutral = false;        // the patch is in that chart's neutral list
};

// The JSON text of the built-in chart of that exact (case-sensitive) name, or none.
std::optional<std::string_view> builtin_chart_text(std::string_view name);
// The names of the built-in charts, in table order.
std::span<const std::string_view> builtin_chart_names();
// read_chart_file of the built-in text, or none (no such chart, or the text does not resolve).
std::optional<ChartSpec> builtin_chart(std::string_view name);
// A chart text (built-in or user file) resolved: "chart file does not parse: {}", "chart aliases
// unknown chart {}", "chart file has no patches", "chart {} has {} patches for a {}x{} grid".
std::expected<ChartSpec, std::string> read_chart_file(std::string_view text);
// A chart file whose rules were already applied (resolve_chart_file), with the working-space
// colour of every reference.
ChartSpec chart_spec_of(ChartFile file);
// Every built-in chart's definition, in table order.
std::vector<Chart> list_builtin_charts();
// The first occurrence of every patch name with a reference over the built-in charts, in table
// and index order.
std::vector<PaletteEntry> build_chart_palette();
// Lower-case letters and digits of the name, every run of other characters one "-", none at
// either end: "white 9.5 (.05 D)" gives "white-9-5-05-d".
std::string palette_key(std::string_view name);

// ---- colour conversions ----

// CIE L*a*b* (D50) to linear working-space RGB (Bradford D50 to D65), unclamped.
std::array<double, 3> lab_to_linear_rgb(const std::array<double, 3>& lab);
// Linear working-space RGB to CIE L*a*b* (D50).
std::array<double, 3> linear_rgb_to_lab(const std::array<double, 3>& rgb);
// The sRGB transfer function of a linear value clamped to [0, 1].
double srgb_encode(double v);
// CIEDE2000 with kL = kC = kH = 1.
double ciede2000(const std::array<double, 3>& lab1, const std::array<double, 3>& lab2);
// Rec.709 relative luminance.
inline double chart_luminance(const std::array<double, 3>& c) {
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// ---- sampling ----

// The measurement of one patch. The disc is measured as a whole and in four quarters about its
// centre, so that pixel noise does not read as glare or clipping.
struct PatchStats {
    std::array<double, 3> mean{};
    std::array<double, 3> max{};  // per channel, the largest of the quarters' means (at least 0)
    // The largest difference between the mean luminances of the quarters.
    double luma_spread = 0.0;
    std::uint64_t pixels = 0;  // pixels counted for the patch
};
// One entry per chart patch; none when the patch was not sampled.
using PatchSample = std::optional<PatchStats>;

// Chart corners in normalised image coordinates, mapping to chart (0, 0), (1, 0), (1, 1), (0, 1).
using ChartQuad = std::array<std::array<double, 2>, 4>;
// Dragged patch centres, by patch index, in normalised image coordinates.
using PatchNudges = std::map<std::uint64_t, std::array<double, 2>>;

// The image-to-chart homography h0..h7, or none for a degenerate or non-finite solve.
std::optional<std::array<double, 8>> chart_homography(const ChartQuad& quad);
// Samples every patch in a disc of `sample_size` percent of a cell (held to 10..90) around its
// centre; a patch of fewer than 8 pixels is not sampled. One entry per patch; a degenerate quad
// gives all not sampled. A nudge index not below the patch count is refused with
// "patch {} is not on chart {} of {} patches".
std::expected<std::vector<PatchSample>, std::string> sample_chart(const ChartSpec& chart,
                                                                  const RgbaImage& image,
                                                                  const ChartQuad& quad,
                                                                  const PatchNudges& nudges,
                                                                  double sample_size);

// ---- the fit ----

struct PatchResidual {
    std::uint64_t index = 0;
    double de = 0.0;
};

// ---- list conversions of the reader, the definitions and the fit ----
// Each converts a list element by element, in order, into a new list of the same length.

// Each file patch with its Lab and the linear working-space colour of it (all zero without
// "lab").
std::vector<PatchSpec> lab_to_linear_srgb(std::span<const PatchFile> patches);
// Each patch's display colour: its reference encoded, or mid grey (0.18 encoded) without one.
std::vector<ChartPatch> patch_display_colors(std::span<const PatchSpec> patches);
// For each sampled neutral patch, its reference luminance over the luminance of its sample mean
// under the gains; 1 when that luminance is not above 1e-8.
std::vector<double> neutral_exposure_ratios(std::span<const std::uint64_t> indices,
                                            std::span<const PatchSample> samples,
                                            const ChartSpec& chart,
                                            const std::array<double, 3>& gains);
// For each sampled patch, the CIEDE2000 between its reference and its corrected sample mean:
// scale x gain_l x (row l of the matrix . mean) for each channel l (gains of 1 when none is
// fitted yet).
std::vector<PatchResidual> patch_color_errors(std::span<const std::uint64_t> indices,
                                              std::span<const PatchSample> samples,
                                              const ChartSpec& chart,
                                              const std::array<double, 3>& gains, double scale,
                                              const std::array<double, 9>& matrix);

struct ChartFit {
    double temperature = 6500.0;
    double tint = 0.0;
    double exposure = 0.0;                                    // EV
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
    bool matrix_is_identity = true;
    bool wb_in_matrix = false;
    std::vector<PatchResidual> residuals;  // largest first
    double mean_de = 0.0;
    std::string illuminant;
    std::vector<std::uint64_t> flagged;  // ascending
    std::uint64_t fitted = 0;
    std::string note;
};

// One row of the per-patch report.
struct ResidualRecord {
    std::uint64_t index = 0;
    std::string name;
    std::array<float, 3> before{};
    std::array<float, 3> after{};
    std::optional<double> de;
    std::optional<std::string> flag;  // "clip" or "glare"
};

// The light source named by a temperature.
std::string_view illuminant_of(double temperature);
// The last of the brightest qualifying neutral patches (sample present, reference luminance at
// least 0.5) among `indices`, starting from `best`; `best` when none beats it. Indices must name
// patches and samples (the caller builds them from the chart).
std::uint64_t brightest_neutral_patch(std::span<const std::uint64_t> indices, std::uint64_t best,
                                      std::span<const PatchSample> samples, const ChartSpec& chart);
// White balance, exposure and colour matrix from the samples: "chart {} has {} patches but {}
// samples", "no usable neutral patches: cannot fit white balance", "neutral patches sample to
// zero: cannot fit white balance".
std::expected<ChartFit, std::string> fit_white_balance(const ChartSpec& chart,
                                                       std::span<const PatchSample> samples,
                                                       bool wb_in_matrix);
// The per-patch report of a fit, largest error first, unfitted patches after the fitted ones.
// Samples must be the fit's (one per patch).
std::vector<ResidualRecord> residual_records(const ChartSpec& chart,
                                             std::span<const PatchSample> samples,
                                             const ChartFit& fit);

}  // namespace tervix::engine
