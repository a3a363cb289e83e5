// What the brush mask tells others: the base selection it renders and the rows of context a band
// of it needs.
#pragma once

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

}  // namespace tervix::engine::ops
