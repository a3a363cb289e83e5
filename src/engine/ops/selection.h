// The selection mask and what the other mask operations share with it: placement beyond a layer
// warp, the output size of a mask operation, the region fold of the smart and matte masks, and
// the rows of context the banded planner asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/op_context.h"

namespace tervix::engine::ops {

// "tervix.selection_mask": regions, an optional matte raster, polish strokes and the grow,
// smooth, feather, ramp, antialias and invert refinements, then the depth gate.
OpResult op_selection_mask(const graph::Node& node, const GatheredInputs& inputs);

// ---- placement and size ----

// With a "beyond_warp" text: the operation re-run on a canvas enlarged by the layer warp's
// margins (frame parameters placing the frame in its middle; the picture padded by its edge
// pixels when regions or a guided feather read it), a 0 x 0 mask for zero margins, or the "in"
// error. None without such a text: the caller renders normally.
std::optional<OpResult> render_beyond_warp(const graph::Node& node, const GatheredInputs& inputs,
                                           OpFn op);
// ("canvas_w", "canvas_h") when both are numbers of at least 1 (truncated), else the input's size.
std::pair<std::uint64_t, std::uint64_t> mask_canvas_size(const graph::ParamMap& params,
                                                         std::uint64_t width, std::uint64_t height);

// Folds the node's "regions" into the plane (w x h, the frame from the band or the plane
// itself); the "regions" error when the text does not parse.
std::expected<void, EngineError> apply_node_regions(const graph::Node& node,
                                                    const GatheredInputs& inputs,
                                                    const RgbaImage& image, MaskPlane& plane);

// ---- banded planning ----

// The rows of context above and below a band of a frame a x b; none when the node must render
// whole (placement or frame parameters, key or samples regions, guided feather, unreadable
// strokes).
std::optional<std::uint64_t> selection_mask_halo(const graph::Node& node, std::uint64_t a,
                                                 std::uint64_t b);
// True when the node's "regions" parse and hold a key or samples region, or a range region on the
// "contrast" channel.
bool regions_need_full_frame(const graph::Node& node);

}  // namespace tervix::engine::ops
