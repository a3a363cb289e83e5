// Lens correction ("tervix.lens_correct"): radial distortion, lateral chromatic aberration and
// vignetting from simple sliders and lens-profile coefficients (the ptlens, poly3 and poly5
// distortion models, a v/c/b polynomial per colour for lateral aberration, even powers of the
// radius for vignetting), and an optional DNG WarpRectilinear lens warp. An inverse mapping: every
// output pixel looks up, channel by channel, where that channel lies in the input, samples it
// bilinearly (clamped to the edge) and multiplies by a radial gain; alpha never moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/params/dng_warp.h"
#include "graph/node.h"

namespace tervix::engine {

enum class LensModel : std::uint8_t { None, PtLens, Poly3, Poly5 };

// What one evaluation hands to the kernel, read from the node once.
struct LensSettings {
    // The frame: the input's size; the first frame row of the output (0 outside bands).
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t first_row = 0;
    float cx = 0.0f;       // (W - 1) / 2
    float cy = 0.0f;       // (H - 1) / 2
    float r_diag = 1.0f;   // half diagonal, at least 0.000001
    float r_short = 1.0f;  // half the shorter side, at least 0.000001

    float v_amount = 0.0f;  // "vignette" / 100
    float v_mid = 0.5f;     // "vignette_mid" / 100, at most 0.95
    bool vignette_on = false;
    float k1 = 0.0f, k2 = 0.0f, k3 = 0.0f;  // profile vignetting
    bool vig_on = false;
    float scale = 1.0f;  // "dist_scale"
    LensModel model = LensModel::None;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    bool model_on = false;
    float vr = 1.0f, cr = 0.0f, br = 0.0f, vb = 1.0f, cb = 0.0f, bb = 0.0f;
    bool tca_on = false;
    float k_dist = 0.0f, k_red = 0.0f, k_blue = 0.0f;
    bool geom_on = false;
    std::optional<DngWarp> warp;

    // True when nothing changes the picture.
    bool identity() const;
};

// The node's settings (the frame fields are left for set_lens_frame). Its only error is the one
// reading "dist_model" can give.
std::expected<LensSettings, EngineError> lens_settings(const graph::Node& node);
// Sets the frame fields for an input of width x height and an output from frame row first_row.
void set_lens_frame(LensSettings& settings, std::uint64_t width, std::uint64_t height,
                    std::uint64_t first_row);
// True when the node's settings cannot change the picture (the band planner asks it too).
std::expected<bool, EngineError> lens_correct_params(const graph::Node& node);

// The DNG WarpRectilinear map of a point of a width x height frame, plane min(plane, planes - 1),
// evaluated in 64-bit floats; the point itself when the frame has no extent.
std::array<float, 2> dng_warp_map(const DngWarp& warp, float x, float y, std::uint64_t width,
                                  std::uint64_t height, std::size_t plane);

// Output pixel k (counted row by row from the output's first row) of the correction of `input`
// (the whole frame, as set_lens_frame was told).
RgbaPixel lens_correct_pixel(const LensSettings& settings, const RgbaImage& input, std::uint64_t k);

}  // namespace tervix::engine
