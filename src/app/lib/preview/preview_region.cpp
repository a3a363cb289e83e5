/*
 * Rewrites a UI graph so that only the nodes below one chosen wire run on a cropped region.
 * region_insertion_connection picks the wire, region_reach_margin and grow_preview_region widen
 * the request, and plan_region_render splices the crops into a copy of the graph.
 * refresh_region_params then writes another region into such a graph without touching its nodes or
 * wires. The cache functions at the end work on a list that may also hold other kinds of entries,
 * so they recognise their own by the key prefix.
 */
#include "app/lib/preview/preview_region.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "app/lib/graph/crop_chain.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/session_caches.h"
#include "engine/layer_warp.h"
#include "engine/op_table.h"
#include "engine/warp_mesh.h"
#include "engine/warp_shapes.h"

namespace tervix::app {
namespace {

// The largest origin still leaves room for the smallest side (0.95 + 0.05 = 1). Raising either one
// alone would give std::clamp in clamp_requested_region a lower bound above its upper one, which
// is undefined.
constexpr double kMaxRegionOrigin = 0.95;
constexpr double kMinRegionSide = 0.05;
constexpr double kNearlyWholeSide = 0.98;
constexpr double kNearlyWholeArea = 0.95;

// The first of these met on the way up from the output ends the walk, which puts the region crop
// behind it, where the frame is already the visible one that the region is measured against.
constexpr std::string_view kGeometryTypes[] = {"tervix.grid_warp", "tervix.shape_warp",
                                               "tervix.crop_rotate", "tervix.lens_correct"};
constexpr std::string_view kMergeType = "tervix.merge";
constexpr std::string_view kRegionLayerWarpType = "tervix.layer_warp";

// Pictures of their own: they would reach the cropped part uncropped.
constexpr std::string_view kSecondPictureTypes[] = {"tervix.catalog", "tervix.file"};
// Consumer ports that take a mask-like plane aligned with the picture.
constexpr std::string_view kMaskPorts[] = {"mask", "field", "target", "by"};
// For port names such as "x" and "y" that stand for a plane only on certain node types, so type
// and port must both match.
struct PortOfType {
    std::string_view type;
    std::string_view port;
};
constexpr PortOfType kMaskPortsOfType[] = {
    {"tervix.displacement_map", "x"},
    {"tervix.displacement_map", "y"},
    {"tervix.alpha_association", "alpha"},
};

constexpr std::string_view kRegionCropId = "__roi";
constexpr std::string_view kMaskCropPrefix = "__roi_m";
constexpr std::string_view kCacheKeyPrefix = "region|";

template <class Range>
bool value_is_one_of(std::string_view value, const Range& values) {
    return std::ranges::find(values, value) != std::ranges::end(values);
}

// The negated comparison also catches NaN, which fails every ordered comparison; std::min alone
// would hand it back.
double clamp_or_zero(double value, double high) {
    if (!(value > 0.0)) return 0.0;
    return std::min(value, high);
}

// The type of the first node with the id, or empty.
std::string_view node_type(const UiGraphIndex& index, std::string_view id) {
    const UiNode* node = index.node(id);
    return node ? std::string_view(node->type) : std::string_view();
}

// The node and every node upstream of it through the wires the filter accepts, each once.
template <class Accept>
std::unordered_set<std::string> walk_up(const UiGraphIndex& index, std::string_view start,
                                        Accept accept) {
    std::unordered_set<std::string> seen{std::string(start)};
    std::vector<std::string> stack{std::string(start)};
    while (!stack.empty()) {
        const std::string current = std::move(stack.back());
        stack.pop_back();
        for (std::uint32_t at : index.entering(current)) {
            const UiConnection& wire = index.connection(at);
            if (!accept(wire)) continue;
            // A node goes on the stack only the first time it is seen, so a loop in the wires or
            // two paths to one node cannot prolong the walk.
            if (seen.insert(wire.from_node()).second) stack.push_back(wire.from_node());
        }
    }
    return seen;
}

// A channel join builds its picture from the alpha plane too, so what feeds that input belongs to
// the lineage and is held to the same tests in plan_region_render as the rest of the picture.
bool is_image_lineage_link(const UiGraphIndex& index, const UiConnection& wire) {
    return is_image_port_name(wire.to_port()) ||
           (wire.to_port() == "alpha" && node_type(index, wire.to_node()) == "tervix.channel_join");
}

// The seeds (in `seen` and on `stack`) and every node downstream of them through any wire.
std::unordered_set<std::string> sweep_down(const UiGraphIndex& index,
                                           std::unordered_set<std::string> seen,
                                           std::vector<std::string> stack) {
    // A seed missing from `seen` could be walked twice, and one missing from `stack` would never
    // have its consumers visited, which is why callers fill both.
    while (!stack.empty()) {
        const std::string current = std::move(stack.back());
        stack.pop_back();
        for (std::uint32_t at : index.leaving(current)) {
            const std::string& to = index.connection(at).to_node();
            if (seen.insert(to).second) stack.push_back(to);
        }
    }
    return seen;
}

// The nodes that have a crop-and-rotate node among themselves and their ancestors: everything
// downstream of any such node, found in one forward sweep.
std::unordered_set<std::string> nodes_below_crops(const UiGraphIndex& index) {
    std::unordered_set<std::string> below;
    std::vector<std::string> stack;
    for (const UiNode& node : index.graph().nodes) {
        // The enabled flag is not looked at, so a switched-off crop counts as well.
        if (node.type == kCropRotateType && below.insert(node.id).second) stack.push_back(node.id);
    }
    return sweep_down(index, std::move(below), std::move(stack));
}

// has_crop_upstream answered from that sweep: false for an id without a node.
bool crop_above(const UiGraphIndex& index, const std::unordered_set<std::string>& cropped,
                std::string_view id) {
    return index.node(id) != nullptr && cropped.contains(std::string(id));
}

// Picks the wires where a plane with no crop in its history meets a node that has one. The
// consumer counts among its own ancestors, so a crop node itself qualifies. A producer already
// below a crop is left alone, since cutting its plane again would take a region of a region.
bool needs_region_mask_crop(const UiGraphIndex& index,
                            const std::unordered_set<std::string>& cropped,
                            const UiConnection& wire) {
    const std::string_view type = node_type(index, wire.to_node());
    const bool mask_port = value_is_one_of(wire.to_port(), kMaskPorts) ||
                           std::ranges::any_of(kMaskPortsOfType, [&](const PortOfType& entry) {
                               return entry.type == type && entry.port == wire.to_port();
                           });
    return mask_port && crop_above(index, cropped, wire.to_node()) &&
           !crop_above(index, cropped, wire.from_node());
}

bool needs_depth_roi(const UiGraphIndex& index, const std::unordered_set<std::string>& cropped,
                     const UiNode& node) {
    if (crop_above(index, cropped, node.id)) return false;
    return std::ranges::any_of(index.entering(node.id), [&](std::uint32_t at) {
        const UiConnection& wire = index.connection(at);
        return wire.to_port() == "depth" && crop_above(index, cropped, wire.from_node());
    });
}

// The first id "<prefix><n>" (n from `counter` on; the bare prefix first when `bare_first`) that
// no node of the graph has; `counter` moves past the number used.
std::string free_id(const UiGraphIndex& index, std::string_view prefix, bool bare_first,
                    std::uint64_t& counter) {
    if (bare_first && index.node(prefix) == nullptr) return std::string(prefix);
    for (;; ++counter) {
        std::string id = fmt::format("{}{}", prefix, counter);
        if (index.node(id) == nullptr) {
            // The index describes the graph before any node was added, so it cannot know that
            // "__roi_m0" was given out by the last call. Moving past the used number is what keeps
            // the next id different.
            ++counter;
            return id;
        }
    }
}

// The prefix brings its own underscore: "roi_" writes "roi_x", "roi_y", "roi_w" and "roi_h".
void set_rect_params(json::JsonValue& params, std::string_view prefix, const RegionRect& region) {
    set_ui_param(params, fmt::format("{}x", prefix), json_float(region.x));
    set_ui_param(params, fmt::format("{}y", prefix), json_float(region.y));
    set_ui_param(params, fmt::format("{}w", prefix), json_float(region.w));
    set_ui_param(params, fmt::format("{}h", prefix), json_float(region.h));
}

// Both kinds of inserted crop carry the "__spliced" mark beside their rectangle. Only the picture
// crop gets an angle, fixed at 0 so that it cuts without turning.
json::JsonValue region_crop_params(const RegionRect& region, bool with_angle) {
    json::JsonValue params{json::JsonValue::Object{}};
    set_rect_params(params, "crop_", region);
    if (with_angle) set_ui_param(params, "angle", json_unsigned(0));
    set_ui_param(params, "__spliced", json_bool(true));
    return params;
}

// The node and every node downstream of it through any wire, each once.
std::unordered_set<std::string> walk_down(const UiGraphIndex& index, std::string_view start) {
    return sweep_down(index, {std::string(start)}, {std::string(start)});
}

// Padding to sixteen hex digits gives all keys the same length: 255 becomes
// "region|00000000000000ff".
std::string region_cache_key(std::uint64_t key) {
    return fmt::format("{}{:016x}", kCacheKeyPrefix, key);
}

// A null picture or mask counts as 0 pixels, as does any other kind of value, so
// region_cache_store accepts it and it adds nothing to the total. A mask pixel weighs as much as a
// picture pixel, though their byte sizes may differ.
std::uint64_t value_pixels(const NodeValue& value) {
    if (const auto* image = engine::as_image(value); image && *image)
        return (*image)->width * (*image)->height;
    if (const auto* mask = engine::as_mask(value); mask && *mask)
        return (*mask)->width * (*mask)->height;
    return 0;
}

}  // namespace

// ---- regions ----

std::optional<RegionRect> clamp_requested_region(std::span<const double> roi) {
    if (roi.size() != 4) return std::nullopt;
    RegionRect out;
    out.x = clamp_or_zero(roi[0], kMaxRegionOrigin);
    out.y = clamp_or_zero(roi[1], kMaxRegionOrigin);
    // NaN is replaced first because std::clamp would pass it through. The origin stays and the
    // side gives way: x = 0.9 with w = 0.5 ends as w = 0.1.
    out.w = std::clamp(std::isnan(roi[2]) ? kMinRegionSide : roi[2], kMinRegionSide, 1.0 - out.x);
    out.h = std::clamp(std::isnan(roi[3]) ? kMinRegionSide : roi[3], kMinRegionSide, 1.0 - out.y);
    return out;
}

// A full-width strip of height 0.96 counts as nearly whole by its area; 0.97 x 0.97 covers only
// 0.9409 and stays a region.
bool region_nearly_whole(const RegionRect& region) {
    return (region.w >= kNearlyWholeSide && region.h >= kNearlyWholeSide) ||
           region.w * region.h >= kNearlyWholeArea;
}

// A rectangle that crop_rect_pixels starts at pixel 333 of 1000 comes back as x = 0.333. The
// fractions pass through float on the way in, so the result can differ slightly from the input
// even where no pixel edge moved.
RegionRect snap_region(const RegionRect& region, std::uint64_t width, std::uint64_t height) {
    const CropRect rect =
        crop_rect_pixels(width, height, static_cast<float>(region.x), static_cast<float>(region.y),
                         static_cast<float>(region.w), static_cast<float>(region.h));
    // An empty frame divides by 1 instead of 0, which keeps NaN and infinity out of the region.
    const auto fw = static_cast<double>(std::max<std::uint64_t>(width, 1));
    const auto fh = static_cast<double>(std::max<std::uint64_t>(height, 1));
    return {static_cast<double>(rect.x) / fw, static_cast<double>(rect.y) / fh,
            static_cast<double>(rect.width) / fw, static_cast<double>(rect.height) / fh};
}

// ---- the graph ----

bool layer_warp_moves(const UiNode& node) {
    const auto number = [&](std::string_view key, double fallback) {
        return static_cast<float>(param_number(node.params, key).value_or(fallback));
    };
    // The warp is built only to ask whether it is active, so a layer warp left at rest does not
    // cost the region render. Missing counts fall back to 4 columns and 3 rows.
    engine::WarpMesh mesh = engine::build_warp_mesh(
        number("cols", 4.0), number("rows", 3.0), node_text_param(node, "cols_u"),
        node_text_param(node, "rows_v"), node_text_param(node, "mesh"));
    return engine::build_layer_warp(node_text_param(node, "kind"), std::move(mesh),
                                    engine::parse_warp_shapes(node_text_param(node, "shapes")))
        .is_active();
}

// The result is a position in graph.connections, so it holds only for this graph and only while
// that list is unchanged.
std::optional<std::uint32_t> region_insertion_connection(const UiGraphWire& graph) {
    const UiGraphIndex index(graph);
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return std::nullopt;
    std::vector<std::uint32_t> recorded;
    std::unordered_set<std::string_view> met{output->id};
    std::string_view current = output->id;
    for (;;) {
        const auto entering = index.entering(current);
        // One wire is followed per node, the first into "base" or "in", so side branches such as
        // masks or a second layer never decide where the crop goes.
        const auto main = std::ranges::find_if(entering, [&](std::uint32_t at) {
            const std::string& port = index.connection(at).to_port();
            return port == "base" || port == "in";
        });
        if (main == entering.end()) break;
        recorded.push_back(*main);
        const UiConnection& wire = index.connection(*main);
        if (value_is_one_of(node_type(index, wire.from_node()), kGeometryTypes)) return *main;
        // Stops on a loop in the main chain. The wire that closes the loop has been recorded by
        // then and can still be chosen below.
        if (!met.insert(wire.from_node()).second) break;
        current = wire.from_node();
    }
    if (recorded.empty()) return std::nullopt;
    // Looks from the topmost wire downwards. For source -> merge -> A -> output the list is [A to
    // output, merge to A, source to merge]: the last enters a merge, so the wire from the merge to
    // A is taken and the merge stays above the crop. Position 0 is left to the fallback.
    for (std::size_t i = recorded.size(); i-- > 1;) {
        if (node_type(index, index.connection(recorded[i]).to_node()) != kMergeType)
            return recorded[i];
    }
    return recorded.front();
}

// Each call builds an index and sweeps the whole graph. plan_region_render makes one sweep and
// puts its questions to crop_above instead.
bool has_crop_upstream(const UiGraphWire& graph, std::string_view id) {
    const UiGraphIndex index(graph);
    return crop_above(index, nodes_below_crops(index), id);
}

std::pair<std::uint64_t, std::uint64_t> frame_size_at_node(const UiGraphWire& graph,
                                                           const graph::NodeRegistry& registry,
                                                           std::string_view id, std::uint64_t width,
                                                           std::uint64_t height) {
    const UiGraphIndex index(graph);
    for (const UiNode* node : geometry_nodes_above(index, registry, id)) {
        if (!is_crop_chain_node(node->type, node->params)) continue;
        // Each crop starts from the size the one before it left, so the order matters: 6000 x 4000
        // cut to half its width is 3000 x 4000, and a quarter turn after that makes it 4000 x
        // 3000.
        std::tie(width, height) = crop_node_output_size(node->params, width, height);
    }
    return {width, height};
}

std::pair<std::uint64_t, std::uint64_t> region_frame_size(const UiGraphWire& graph,
                                                          const graph::NodeRegistry& registry,
                                                          std::uint64_t width,
                                                          std::uint64_t height) {
    const auto insertion = region_insertion_connection(graph);
    if (!insertion) return {width, height};
    const std::string& source = graph.connections[*insertion].from_node();
    auto size = frame_size_at_node(graph, registry, source, width, height);
    const UiGraphIndex index(graph);
    const UiNode* self = index.node(source);
    // frame_size_at_node covers the nodes above `source` but not `source` itself, so a crop that
    // the insertion wire leaves is applied here. A disabled one does not change the size.
    if (self != nullptr && self->enabled && is_crop_chain_node(self->type, self->params))
        size = crop_node_output_size(self->params, size.first, size.second);
    return size;
}

std::optional<RegionRender> plan_region_render(const UiGraphWire& graph,
                                               const RegionRect& requested,
                                               std::optional<FrameSize> frame,
                                               const NodeReach& reach) {
    const auto insertion = region_insertion_connection(graph);
    if (!insertion) return std::nullopt;
    const UiGraphIndex index(graph);
    const UiConnection cut = graph.connections[*insertion];

    const UiNode* output = find_output_node(index);
    // Not null here: region_insertion_connection gives nothing for a graph without an output node.
    const auto lineage = walk_up(index, output->id, [&](const UiConnection& wire) {
        return is_image_lineage_link(index, wire);
    });
    // Holds the cut node itself too, so that node is never counted as running on the region.
    const auto ancestry = walk_up(index, cut.from_node(), [](const UiConnection&) { return true; });
    const auto below = [&](const UiNode& node) {
        return lineage.contains(node.id) && !ancestry.contains(node.id);
    };
    // The nodes that run on the region: everything fed from the insertion point that is not above
    // it. Their reach is the margin the region needs around it.
    const auto downstream = walk_down(index, cut.from_node());
    std::vector<const UiNode*> on_region;
    for (const UiNode& node : graph.nodes)
        if (downstream.contains(node.id) && !ancestry.contains(node.id)) on_region.push_back(&node);
    const auto margin = region_reach_margin(on_region, frame, reach);
    if (!margin) return std::nullopt;
    const auto region = grow_preview_region(graph, ancestry, requested, frame, *margin);
    if (!region) return std::nullopt;
    if (std::ranges::any_of(graph.nodes, [&](const UiNode& node) {
            return below(node) &&
                   (value_is_one_of(node.type, kSecondPictureTypes) ||
                    (node.enabled && node.type == kRegionLayerWarpType && layer_warp_moves(node)));
        })) {
        return std::nullopt;
    }

    // All refusals come before this copy. From here on the grown region is used everywhere, so the
    // render may cover more than `requested`.
    RegionRender plan{graph, *region};
    UiGraphWire& copy = plan.graph;
    std::uint64_t crop_counter = 1;
    const std::string crop_id = free_id(index, kRegionCropId, true, crop_counter);
    for (UiConnection& wire : copy.connections) {
        // Every image wire from the same output port into the lineage moves to the crop, not just
        // the one found. Otherwise a merge below could receive the region on one input and the
        // whole frame on the other. Wires into other ports keep the uncropped source.
        if (wire.from != cut.from || !is_image_port_name(wire.to_port()) ||
            !lineage.contains(wire.to_node())) {
            continue;
        }
        wire.from = {crop_id, "out"};
    }
    copy.connections.push_back(UiConnection{cut.from, {crop_id, "in"}});
    copy.nodes.push_back(
        UiNode{crop_id, std::string(kCropRotateType), true, region_crop_params(plan.region, true)});

    // Masks and depth planes made at full frame that meet the cropped picture.
    std::vector<std::uint32_t> mask_wires;
    std::vector<std::string> depth_users;
    {
        // `index` still describes the graph before the splice, without the new crop and the moved
        // wires, so the sweep needs an index of the copy. Only positions and ids leave this block,
        // because the edits that follow would put the index out of date.
        const UiGraphIndex spliced(copy);
        const auto cropped = nodes_below_crops(spliced);
        for (std::uint32_t at = 0; at < copy.connections.size(); ++at)
            if (needs_region_mask_crop(spliced, cropped, copy.connections[at]))
                mask_wires.push_back(at);
        for (const UiNode& node : copy.nodes)
            if (needs_depth_roi(spliced, cropped, node)) depth_users.push_back(node.id);
    }
    for (UiNode& node : copy.nodes)
        if (value_is_one_of(node.id, depth_users))
            set_rect_params(node.params, "depth_roi_", plan.region);
    std::uint64_t mask_counter = 0;
    // Positions are kept instead of references because push_back may move the whole list. New
    // wires go to the end, so the stored positions stay right.
    for (std::uint32_t at : mask_wires) {
        const std::string mask_id = free_id(index, kMaskCropPrefix, false, mask_counter);
        // The consumer is saved before its wire is turned to the mask crop; the added wire then
        // completes the path producer -> "__roi_m0" -> consumer.
        const std::array<std::string, 2> consumer = copy.connections[at].to;
        copy.connections[at].to = {mask_id, "in"};
        copy.connections.push_back(UiConnection{{mask_id, "out"}, consumer});
        copy.nodes.push_back(UiNode{mask_id, std::string(kMaskCropType), true,
                                    region_crop_params(plan.region, false)});
    }
    for (UiNode& node : copy.nodes)
        if (engine::op_traits(node.type) & engine::kPositionAware)
            set_rect_params(node.params, "roi_", plan.region);
    return plan;
}

// The region goes in as given, with no growth, clamping or new nodes, so it must already suit the
// graph that plan_region_render made. Position-aware nodes are found by the "roi_w" already
// present, not by their type.
void refresh_region_params(UiGraphWire& graph, const RegionRect& region) {
    for (UiNode& node : graph.nodes) {
        if (is_roi_spliced_node(node)) set_rect_params(node.params, "crop_", region);
        if (ui_param(node.params, "roi_w") != nullptr) set_rect_params(node.params, "roi_", region);
        if (ui_param(node.params, "depth_roi_w") != nullptr)
            set_rect_params(node.params, "depth_roi_", region);
    }
}

// ---- the region source cache ----

std::optional<NodeValue> region_cache_lookup(std::vector<KeyedNodeValue>& cache,
                                             std::uint64_t key) {
    // A hit reorders the list, and with it which entry region_cache_store drops first.
    return touch_cached_value(cache, region_cache_key(key));
}

void region_cache_store(std::vector<KeyedNodeValue>& cache, std::uint64_t key, NodeValue value) {
    // Too large a value is turned away before anything is erased, so an older value under the same
    // key stays cached.
    if (value_pixels(value) > kRegionEntryMaxPixels) return;
    std::string text = region_cache_key(key);
    // Erasing before the push keeps one entry per key and puts the fresh value at the newest end.
    std::erase_if(cache, [&](const KeyedNodeValue& entry) { return entry.key == text; });
    cache.push_back(KeyedNodeValue{std::move(text), std::move(value)});
    const auto total = [&] {
        std::uint64_t sum = 0;
        for (const KeyedNodeValue& entry : cache)
            if (entry.key.starts_with(kCacheKeyPrefix)) sum += value_pixels(entry.value);
        return sum;
    };
    // Region entries of 10, 8 and 9 million pixels, oldest first, hold 27 million; the first goes
    // and 17 million remain, under the limit of 24. Entries with another prefix are neither
    // counted nor dropped.
    for (;;) {
        const auto regions = std::ranges::count_if(cache, [](const KeyedNodeValue& entry) {
            return entry.key.starts_with(kCacheKeyPrefix);
        });
        if (regions <= 1 || total() <= kRegionCacheMaxPixels) return;
        // At least two region entries exist at this point, so the search cannot end at
        // cache.end(), which erase must not be given. The value just stored is last and therefore
        // outlives the older ones.
        cache.erase(std::ranges::find_if(cache, [](const KeyedNodeValue& entry) {
            return entry.key.starts_with(kCacheKeyPrefix);
        }));
    }
}

}  // namespace tervix::app
