// How much context a region render needs around its region, read from the UI graph alone: every
// enabled node turns its parameters into the radius its operation reads around a pixel, as a
// fraction of the frame's short side, and the sum becomes a margin in fractions of the frame's
// width and height. A coarse estimate: it sums every enabled node and never looks at wires. Also
// the small helpers of the region planner: a text parameter with a default, the nodes feeding a
// node, and the parameters of the crop the planner splices in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/preview_region.h"

namespace tervix::app {

// ---- the terms ----

// The context of one enabled node as a fraction of the short side s of a known frame (pass 1 of
// the halo: blur, grain, median, detail, sharpen, effects, key light, detail equaliser, recolor,
// morphology, fields, skin softening, guided filters, displacement); none for a type without a
// term or a disabled node.
std::optional<double> node_halo_term(const UiNode& node, double short_side);
// The halation term of a "tervix.halation" node, the depth-of-field term of a "tervix.dof" node
// (fractions of the short side, the same with or without a frame).
double halation_halo_term(const UiNode& node);
double dof_halo_term(const UiNode& node);

// The summed terms as fractions of the frame's width and height (mx, my); without a usable frame
// only halation and depth-of-field nodes count, alike on both axes.
std::pair<double, double> graph_region_halo(std::span<const UiNode> nodes,
                                            std::optional<FrameSize> frame);

// The services of the terms, as the operations size their context (the grain's rows are
// engine::grain_halo_rows, the one the grain operation bands with).
float detail_halo_fraction(float short_side, bool texture, bool clarity, bool local_contrast);
double displacement_halo_px(double strength, double max_displacement);

// ---- planner helpers ----

// A copy of the text parameter, or of the default when missing or not a text.
std::string ui_node_text_param_or(const UiNode& node, std::string_view key,
                                  std::string_view fallback);
// The start id and every node from which it can be reached along the wires.
std::unordered_set<std::string> upstream_node_ids(std::span<const UiConnection> connections,
                                                  std::string_view start);
// "crop_x", "crop_y", "crop_w", "crop_h" of the rectangle, "angle" 0 when asked, "__spliced" true.
json::JsonValue spliced_crop_params(const RegionRect& rect, bool with_angle);

}  // namespace tervix::app
