// Helpers of the single-layer operations (ops/layers.cpp) that other code calls: the display
// encoding of an image, alpha premultiplication, the colour spaces by name, the blurs with alpha,
// motion and box blurs, the high pass and the layer blend kernel.
//
// Every image is made by the budgeted constructors ("RGBA image"); a refusal is thrown as
// MemoryError. Inputs are never written except by the two in-place alpha passes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/buffers.h"
#include "graph/param.h"

namespace tervix::engine {

enum class BlendMode : std::uint8_t;  // engine/ops/blend.h

// ---- per-pixel helpers ----

// R, G, B clamped to [0, 1] and sRGB-encoded; alpha copied.
RgbaImage encode_srgb_image(const RgbaImage& image);
// R, G, B times alpha, in place.
void premultiply_alpha(RgbaImage& image);
// Where alpha > 1e-6: R, G, B become max(0, c / alpha); elsewhere 0. Alpha unchanged. In place.
void unpremultiply_alpha(RgbaImage& image);

// ---- colour spaces ----

struct ColorSpacePrimaries {
    std::array<double, 2> red{};
    std::array<double, 2> green{};
    std::array<double, 2> blue{};
    std::array<double, 2> white{};
};
enum class TransferCode : std::uint8_t { Linear = 0, Srgb = 1, AcesCct = 2 };
struct ColorSpaceInfo {
    ColorSpacePrimaries primaries;
    TransferCode transfer = TransferCode::Linear;
};
// The primaries and transfer of a colour-space name (exact match); any other name is linear
// Rec.709.
ColorSpaceInfo color_space_by_name(std::string_view name);

// ---- chroma key ----

// The key colour's Oklab chroma (a, b): "key_r", "key_g", "key_b" (display-encoded; missing, not
// a number or NaN: 0, 0.694, 0.251) clamped to [0, 1] and sRGB-decoded.
std::array<float, 2> chroma_key_target(const graph::ParamMap& params);

// ---- blurs ----

// Colour and alpha blurred by a Gaussian of `sigma`: the exact blur up to 12, above it the reduced
// blur of the colour and of an alpha plane (halo_rows passed on).
RgbaImage blur_rgba_with_alpha(const RgbaImage& image, float sigma, std::uint64_t halo_rows);
// The mean of the taps along a line of `length` pixels at `angle` degrees (rows grow downwards);
// taps outside the image repeat its edges, the frame's rows in a band.
RgbaImage motion_blur_rgba(const RgbaImage& image, float length, float angle);
// A box of radius `radius` across, then down, edge pixels repeated; radius 0 gives a copy.
RgbaImage box_blur_rgba(const RgbaImage& image, std::uint64_t radius);
// clamp01((source - reduced Gaussian) x 0.5 + 0.5) per channel, alpha copied; radius <= 0 gives
// 0.5 grey with the source's alpha.
RgbaImage high_pass_rgba(const RgbaImage& image, float radius);

// ---- layer blend ----

// `top` over `base` (same size) by a mode: f = clamp01(top alpha) x opacity, colour base +
// (blend_pixel - base) f, alpha (1 - f) clamp01(base alpha) + f.
RgbaImage blend_layer_rgba(const RgbaImage& top, const RgbaImage& base, BlendMode mode,
                           float opacity);

}  // namespace tervix::engine
