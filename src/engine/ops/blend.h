// Blend modes and the layer operations: "tervix.blend" (a layer placed into the frame, limited
// by a clipping layer and a mask, combined with the base by a blend mode and an opacity; also
// adjustment layers), "tervix.merge" (a foreground fitted over the base), and the coverage of a
// blend node that the layer export writes as the layer's mask.
//
// Blend modes follow the separable and non-separable modes of the W3C Compositing and Blending
// Level 1 formulas, with add, vivid light and linear light added; colour burn and colour dodge
// test only the layer value; nothing is clamped unless a formula says so; min and max ignore a
// NaN operand.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "engine/errors.h"
#include "engine/node_value.h"
#include "graph/node.h"

namespace tervix::engine {

// ---- blend modes ----

// Codes 0 to 14 act on each channel, 15 to 18 on the whole colour.
enum class BlendMode : std::uint8_t {
    Normal = 0,
    Multiply,
    Screen,
    Add,
    Overlay,
    HardLight,
    VividLight,
    LinearLight,
    SoftLight,
    Darken,
    Lighten,
    Difference,
    Exclusion,
    ColorBurn,
    ColorDodge,
    Hue,
    Saturation,
    Color,
    Luminosity,
};

// The names in code order ("normal" first).
std::span<const std::string_view> blend_mode_names();
// Exact, case-sensitive match; any other name is Normal.
BlendMode blend_mode_from_name(std::string_view name);
// One channel of a separable mode for base value cb and layer value cs; Normal and the
// non-separable modes give cs.
float blend_channel(BlendMode mode, float cb, float cs);
// The blended colour of base cb and layer cs (R, G, B) by any mode.
std::array<float, 3> blend_pixel(BlendMode mode, const std::array<float, 3>& cb,
                                 const std::array<float, 3>& cs);

// ---- coverage for the layer export ----

// How strongly a blend node's layer applies at each pixel of its base: opacity x clamped clip
// alpha x clamped mask (1 for a missing clip or mask), for the whole frame of the base.
std::expected<MaskPlane, EngineError> composite_over_base(const graph::Node& node,
                                                          const GatheredInputs& inputs);

}  // namespace tervix::engine
