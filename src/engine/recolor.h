// The recolour operation ("tervix.recolor"): its parameter records (axis curves, hue-by-exposure
// surfaces, colour pairs) and their readers, the guard ramp, the spread table, the rendering with
// its band context, the around planes and the neutral-guard histogram.
//
// Colour work is Oklab of linear Rec.709 RGB (channels below 0 taken as 0), in 32-bit floats.
// Parameter texts are bounded (kRecolorTextMaxBytes) before they are parsed; text that does not
// read, or reads to another shape, counts as empty and is never reported.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "engine/op_context.h"
#include "engine/params/curves.h"

namespace tervix::engine {

struct BezierKnot;  // engine/tone_curve.h

// A recolour parameter text longer than this counts as empty.
inline constexpr std::size_t kRecolorTextMaxBytes = 1u << 20;

// The adjusted quantities, in record order.
enum RecolorOutput : std::uint8_t { kHue, kSat, kLum, kPastel, kTemp, kTint, kVib };
inline constexpr int kRecolorOutputs = 7;
// The input axes, in record order.
enum RecolorAxis : std::uint8_t {
    kAxisHue,
    kAxisSat,
    kAxisLum,
    kAxisDepth,
    kAxisAround,
    kAxisMask
};
inline constexpr int kRecolorAxes = 6;

// One axis's seven curves (hue, sat, lum, pastel, temp, tint, vib).
struct RecolorAxisCurves {
    std::array<std::vector<EqPoint>, kRecolorOutputs> curves;
    bool is_active() const;
};
using RecolorCurveBank = std::array<RecolorAxisCurves, kRecolorAxes>;

// A 5 x 12 table over exposure rows (-6 + 2.25 k EV) and hue columns (30 j degrees), row-major.
using RecolorSurface = std::array<float, 60>;
using RecolorSurfaces = std::array<std::optional<RecolorSurface>, kRecolorOutputs>;

struct RecolorPair {
    float a_hue = 0.0f, b_hue = 0.0f;  // degrees in [0, 360)
    float a_ev = 0.0f, b_ev = 0.0f;
    float width = 30.0f;                       // 5..90 degrees
    float sep = 0.0f, sat = 0.0f, lum = 0.0f;  // -1..1
};

// The per-pixel accumulator.
struct RecolorAdjust {
    float hue = 0.0f, sat = 1.0f, lum = 0.0f, pastel = 0.0f, temp = 0.0f, tint = 0.0f, vib = 0.0f;
};

// ---- readers ----

// True when the curve has at least two points and one whose |y| exceeds 1e-6.
bool recolor_curve_active(std::span<const EqPoint> points);
// The 42 curves under "{axis}_{output}" keys of one flat JSON object.
RecolorCurveBank read_recolor_curves(std::string_view text);
// The seven "huelum_{output}" surfaces: 5 arrays of 12 (non-numbers read 0); another shape or
// all values within 1e-6 of 0: absent.
RecolorSurfaces read_recolor_surfaces(std::string_view text);
// One pair entry: an object holding "a" and "b"; none otherwise.
std::optional<RecolorPair> read_recolor_pair(const json::JsonValue& entry);
// Colour pairs a recolour reads: the editor offers as many.
inline constexpr std::size_t kMaxRecolorPairs = 3;
// The readable pairs among the first kMaxRecolorPairs entries of a JSON array, in its order;
// other text: none.
std::vector<RecolorPair> parse_recolor_pairs(std::string_view text);
// Output row y of a plane_width x plane_height plane (one float per pixel, row-major) resampled
// to width x height with pixel centres aligned: bilinear, clamped to [0, 1], a read past the
// plane's end giving 0. Writes the row's width values into out.
void resample_raster_row(std::span<const float> plane, std::uint64_t plane_width,
                         std::uint64_t plane_height, std::uint64_t width, std::uint64_t height,
                         std::uint64_t y, std::span<float> out);
// A surface's bilinear value at a hue (degrees) and exposure (EV), clamped to [lo, hi], times w.
float surface_value_at(const RecolorSurface& s, float hue, float ev, float lo, float hi, float w);
// The cumulative spread table of a prepared hue-to-hue curve (361 entries, 1 per degree).
std::array<float, 361> hue_spread_table(std::span<const BezierKnot> curve);
// True when the hue or sat axis is active or any surface is present.
bool recolor_curves_active(std::string_view curves_text, std::string_view surfaces_text);
// True when some pair has a non-zero sep, sat or lum.
bool recolor_pairs_active(std::string_view pairs_text);

// ---- rendering ----

// The neutral guard's weight of a chroma for a guard strength g in 0..100.
float recolor_guard_weight(float g, float chroma);
// The recolour of the image on "in" (the input itself when nothing acts).
std::expected<NodeValue, EngineError> op_recolor(const graph::Node& node,
                                                 const GatheredInputs& inputs);
// Rows of context a band needs for the node at a frame of width x height.
std::uint64_t recolor_halo_rows(const graph::Node& node, std::uint64_t width, std::uint64_t height);
// Box-blurs the a and b planes in place with the around radius for a short side s.
void recolor_around_planes(const graph::ParamMap& params, std::span<float> a, std::span<float> b,
                           std::uint64_t width, std::uint64_t height, std::uint64_t s);
// The Oklab a and b planes of an image, blurred as the around axis reads them.
std::array<std::vector<float>, 2> around_planes_for_image(const graph::ParamMap& params,
                                                          const RgbaImage& image);
// The share of sampled pixels in each of 500 bins of 0.001 guard chroma (the last bin holds
// everything from 0.499); empty for an image without pixels.
std::expected<std::vector<float>, MemoryError> neutral_guard_histogram(const RgbaImage& image,
                                                                       const graph::Node& node);

}  // namespace tervix::engine
