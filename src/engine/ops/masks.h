// What the mask operations tell others: the brush mask's base selection and the rows of context a
// band of it needs, and the colour-range mask's decode of its target colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "graph/node.h"

namespace tervix::engine::ops {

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
