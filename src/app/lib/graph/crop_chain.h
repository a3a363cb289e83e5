// Crop-and-rotate chain folding: what a list of UI graph nodes (usually the geometry nodes above
// a node) does to the picture's size, and which of them are crop-and-rotate nodes. Nodes spliced
// into a graph for a region render are never part of these answers.
//
// The folds take any node record with `id` and `type` texts and a `params` JSON object (the UI
// graph record's node).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/lib/graph/pixel_region.h"
#include "base/json.h"

namespace tervix::app {

inline constexpr std::string_view kCropRotateType = "tervix.crop_rotate";
inline constexpr std::string_view kMaskCropType = "tervix.mask_crop";

// A crop in pixels.
using CropRect = PixelRegion;

// The pixel rectangle of a normalised crop of a W x H source, as the engine's crop makes it
// (engine::crop_rect_pixels): x and y clamped to 0..0.95, w to 0.05..(1 - x) and h to
// 0.05..(1 - y) (NaN counts as the low end); width = round(w x W) clamped to 1..max(W, 1), height
// likewise; x = min(round(x x W), W - width), y likewise. No failure.
CropRect crop_rect_pixels(std::uint64_t width, std::uint64_t height, float x, float y, float w,
                          float h);

// A node's "turn" parameter as quarter turns 0..3: the number rounded half away from zero,
// saturated to the signed 64-bit range, its lowest two bits kept (-1 gives 3); 0 when missing,
// not a number or NaN.
unsigned crop_turn_param(const json::JsonValue& params);

// True for a crop-and-rotate node whose "__spliced" text is "__roi" followed by digits, or a
// mask_crop node whose "__spliced" text is "__roi_m" followed by digits.
bool is_roi_spliced_node(std::string_view type, const json::JsonValue& params);

// True for a node of exactly the crop-and-rotate type that is not spliced for a region render.
bool is_crop_chain_node(std::string_view type, const json::JsonValue& params);

// (W, H) after one crop-and-rotate node: an odd turn exchanges them, then its crop_x, crop_y,
// crop_w and crop_h (defaults 0, 0, 1, 1; integers read as floats, then narrowed to 32 bits)
// give the new size through crop_rect_pixels.
std::pair<std::uint64_t, std::uint64_t> crop_node_output_size(const json::JsonValue& params,
                                                              std::uint64_t width,
                                                              std::uint64_t height);

// ---- the three folds ----

// The size that comes out of the list's crop-and-rotate nodes, in list order (the enabled flag is
// not looked at); the starting size when there are none.
template <class Nodes>
std::pair<std::uint64_t, std::uint64_t> crop_chain_output_size(const Nodes& nodes,
                                                               std::uint64_t width,
                                                               std::uint64_t height) {
    for (const auto& node : nodes) {
        if (!is_crop_chain_node(node.type, node.params)) continue;
        std::tie(width, height) = crop_node_output_size(node.params, width, height);
    }
    return {width, height};
}

// Adds the ids of the list's crop-and-rotate nodes to `ids` (a set of texts), in list order.
template <class Nodes, class IdSet>
void collect_crop_node_ids(const Nodes& nodes, IdSet& ids) {
    for (const auto& node : nodes)
        if (is_crop_chain_node(node.type, node.params)) ids.insert(node.id);
}

// Adds the ids of the list's nodes that are not spliced and not in `excluded`, in list order.
template <class Nodes, class Excluded, class IdSet>
void collect_ids_not_in(const Nodes& nodes, const Excluded& excluded, IdSet& ids) {
    for (const auto& node : nodes) {
        if (is_roi_spliced_node(node.type, node.params) || excluded.contains(node.id)) continue;
        ids.insert(node.id);
    }
}

}  // namespace tervix::app
