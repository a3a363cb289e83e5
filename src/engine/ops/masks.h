// What the mask operations tell others: the brush mask's base selection and the rows of context a
// band of it needs, and the colour-range mask's decode of its target colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/mask_frame.h"
#include "engine/masks/dab_texture.h"
#include "graph/node.h"

namespace tervix::engine {
struct Stroke;
}

namespace tervix::engine::ops {

// A stroke's points in frame pixels (fractions times the frame's size), non-finite ones dropped.
std::vector<std::array<float, 2>> stroke_pixels(const Stroke& stroke, const FrameGeometry& frame);
// The stroke's dab record at radius r = radius x the frame's short side pixels, held finite and at
// least 1e-4.
DabParams stroke_dab(const Stroke& stroke, const FrameGeometry& frame);

// A "tervix.selection_mask" node of the node's "base." parameters (prefix removed) with the
// node's region, depth-region, frame, scale and canvas keys over them; none without "base." keys.
std::optional<graph::Node> base_selection_node(const graph::Node& node);
// The rows of context above and below a band of an a x b frame: the base selection's, else 0;
// none for placement, frame or canvas keys, unreadable strokes or a soften stroke.
std::optional<std::uint64_t> brush_mask_halo(const graph::Node& node, std::uint64_t a,
                                             std::uint64_t b);

// The three sRGB-encoded channels of the colour-range mask's target in linear light, each on
// its own: v / 12.92 up to 0.04045 (negative values too), else ((v + 0.055) / 1.055)^2.4 (NaN
// included).
std::array<float, 3> srgb_decode_rgb(float r, float g, float b);

}  // namespace tervix::engine::ops
