/*
 * Bakes a Warp layer into a cutout picture file, and turns rendered selections into a layer mask
 * in the photograph's own geometry. For a warp, the plan names the nodes to render, and the cutout
 * step takes their results in that same order: the picture below, the warp, then the mask if one
 * is wired. For a mask, each plane is first carried back through the geometry nodes above it, then
 * combined with the existing mask and given a key made from its inputs. Most failures come back as
 * text for the caller to show.
 */
#include "app/lib/export/bake_layers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/planted_geometry.h"
#include "base/fnv.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "engine/ops/blend.h"
#include "engine/placement.h"
#include "graph/graph.h"
#include "graph/node.h"
#include "vision/prepare.h"

namespace tervix::app {

namespace {

constexpr std::string_view kBlendType = "tervix.blend";
constexpr std::string_view kBakeLayerWarpType = "tervix.layer_warp";
constexpr std::string_view kNoWarpText = "the Warp layer has no warp";
constexpr std::string_view kNotWarpLayerText = "Bake Warp works on a Warp layer";

// The input a warp chain walks on through for a pass-through node, none for any other node.
std::optional<std::string_view> pass_through_port(const graph::Node& node) {
    // A blend node is walked through only when its id has this prefix. Any other blend ends the
    // walk as not being a Warp layer.
    if (node.type_id == kBlendType && node.id.starts_with("__fx_shape_")) return "blend";
    if (node.type_id.starts_with("tervix.fx_")) return "in";
    if (node.type_id == "tervix.blur") return "in";
    return std::nullopt;
}

// Walks upstream from the layer's "blend" input until it meets the warp node. A missing node or
// wire means there is no warp; a node that is neither a warp nor a pass-through means the layer is
// of another kind.
std::expected<void, std::string> reaches_warp(const graph::Graph& graph, std::string start) {
    // Each step follows an input wire; a chain never visits more nodes than the graph holds.
    for (std::size_t steps = 0; steps <= graph.nodes().size(); ++steps) {
        const graph::Node* node = graph.node(start);
        if (node == nullptr) return std::unexpected(std::string(kNoWarpText));
        if (node->type_id == kBakeLayerWarpType) {
            // Only the text "picture" is refused here. A warp node whose "space" is absent or is
            // not text counts as a layer warp.
            const auto space = node->params.find("space");
            if (space != node->params.end() && space->second.as_text() != nullptr &&
                *space->second.as_text() == "picture") {
                return std::unexpected(std::string(kNotWarpLayerText));
            }
            return {};
        }
        const auto port = pass_through_port(*node);
        if (!port) return std::unexpected(std::string(kNotWarpLayerText));
        const graph::Wire* wire = graph.wire_into(node->id, *port);
        if (wire == nullptr) return std::unexpected(std::string(kNoWarpText));
        start = wire->from_node;
    }
    // Reached only after more steps than the graph has nodes, which means the walk has come back
    // to a node it had already passed. The bound is what ends the loop in that case.
    return std::unexpected(std::string(kNoWarpText));
}

}  // namespace

// Checks the layer completely before anything is rendered, so a layer that cannot be baked is
// refused without the cost of a full-size render.
std::expected<std::vector<std::string>, std::string> warp_bake_plan(const UiGraphWire& ui,
                                                                    std::string_view layer_id) {
    auto built = build_engine_graph(ui, graph::engine_node_registry());
    if (!built) return std::unexpected(std::move(built.error()));
    const graph::Graph& graph = *built;
    const graph::Node* layer = graph.node(layer_id);
    if (layer == nullptr || layer->type_id != kBlendType) {
        return std::unexpected(fmt::format("no layer {}", layer_id));
    }
    const graph::Wire* base = graph.wire_into(layer_id, "base");
    if (base == nullptr) return std::unexpected(std::string("the Warp layer has nothing below it"));
    const graph::Wire* blend = graph.wire_into(layer_id, "blend");
    if (blend == nullptr) return std::unexpected(std::string(kNoWarpText));
    if (auto warp = reaches_warp(graph, blend->from_node); !warp) {
        return std::unexpected(std::move(warp.error()));
    }
    // The order is a contract with bake_warp_cutout, which reads the results by position: 0 is the
    // picture below, 1 the warp, 2 the mask. A layer without a mask wire gives a plan of two.
    std::vector<std::string> plan = {base->from_node, blend->from_node};
    if (const graph::Wire* mask = graph.wire_into(layer_id, "mask"))
        plan.push_back(mask->from_node);
    return plan;
}

// Works on a copy of the graph, so switching "depth_on" off for the mask node does not reach the
// caller's graph.
LayerMaskBakeGraph layer_mask_bake_graph(const UiGraphWire& graph, std::string_view selection_id,
                                         const std::optional<std::string>& mask_id,
                                         const MatteFinder& find_matte) {
    LayerMaskBakeGraph out{graph, false};
    if (mask_id) {
        for (UiNode& node : out.graph.nodes) {
            if (node.id == *mask_id) set_ui_param(node.params, "depth_on", json_bool(false));
        }
    }
    // Asks about the caller's graph, not the changed copy. An empty finder is skipped, and the
    // node's own content then decides.
    const auto has_matte = [&](std::string_view id) {
        return (find_matte && find_matte(graph, id)) || mask_node_has_content(graph.nodes, id);
    };
    out.has_matte = has_matte(selection_id) || (mask_id && has_matte(*mask_id));
    return out;
}

// Called for what the load leaves behind, not for its result: the picture is dropped here, and a
// load that fails goes unreported.
void prime_layer_file_cache(const AppHooks& app, const std::filesystem::path& path) {
    (void)load_layer_file_master(&app, path, file_layer_cache_key(path, ""), "");
}

// The two keys are printed at a fixed 16 digits and the free text comes last, so a "|" inside the
// layer's params cannot shift the other fields.
std::uint64_t bake_warp_key(std::uint64_t warp, std::uint64_t mask, std::string_view layer_params) {
    return base::fnv1a64(fmt::format("bake warp|{:016x}|{:016x}|{}", warp, mask, layer_params));
}

// Expects `rendered` in the order of warp_bake_plan. Failed renders are returned before any step
// is reported, and a cancel is noticed at the cut step, at the save step and once more after the
// write.
std::expected<LayerCopyFile, std::string> bake_warp_cutout(
    const std::filesystem::path& base, const UiGraphWire& ui, std::string_view layer_id,
    const std::vector<BakeTargetResult>& rendered, const BakeOperation& operation) {
    for (const BakeTargetResult& result : rendered) {
        if (!result.value) return std::unexpected(result.value.error());
    }
    if (auto stepped = operation.later_step(kLayerCopyCutStep); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    auto built = build_engine_graph(ui, graph::engine_node_registry());
    if (!built) return std::unexpected(std::move(built.error()));
    const graph::Node* found = built->node(layer_id);
    if (found == nullptr) return std::unexpected(fmt::format("no layer {}", layer_id));
    // The bake shows the warp at full strength, whatever the layer's own opacity.
    graph::Node layer = *found;
    layer.params.insert_or_assign("opacity", graph::ParamValue::Number(100.0));
    if (rendered.size() < 2) return std::unexpected(std::string("nothing rendered"));
    const auto* below = engine::as_image(*rendered[0].value);
    if (below == nullptr) return std::unexpected(std::string("the picture below is not a picture"));
    const auto* warp = engine::as_image(*rendered[1].value);
    if (warp == nullptr) {
        return std::unexpected(std::string("the Warp layer's warp is not a picture"));
    }
    const std::uint64_t width = (*below)->width;
    const std::uint64_t height = (*below)->height;
    const bool masked = rendered.size() > 2;
    std::vector<float> coverage;
    if (masked) {
        // The warp itself is not passed in: the picture below and the mask are enough to get the
        // plane used as coverage. Without a mask, each pixel has coverage 1.
        const engine::GatheredInputs inputs = {{"base", *rendered[0].value},
                                               {"mask", *rendered[2].value}};
        auto plane = engine::composite_over_base(layer, inputs);
        if (!plane) return std::unexpected(plane.error().message());
        coverage.assign(plane->data.data(), plane->data.data() + plane->data.size());
    } else {
        coverage.assign(width * height, 1.0f);
    }
    // The warp is placed into a frame of the size of the picture below, so that its pixels line up
    // with the coverage plane when the two are cut together.
    engine::SharedImage placed = engine::place_in_frame_whole(layer.params, *warp, width, height);
    auto cut = cut_layer_picture(coverage, width, height, std::move(placed));
    if (!cut) return std::unexpected(std::string("Nothing to bake: the Warp layer shows nothing"));
    // A mask key of 0 stands for a layer without a mask.
    const std::uint64_t key = bake_warp_key(rendered[1].key, masked ? rendered[2].key : 0,
                                            layer_params_text(layer.params));
    if (auto stepped = operation.later_step(kLayerCopySaveStep); !stepped) {
        return std::unexpected(std::move(stepped.error()));
    }
    auto written = write_layer_copy_file(base, key, *cut, kBakeWarpDescription, operation.token());
    // A cancel that arrives during the write replaces the outcome, even when the file was written.
    return operation.checked(std::move(written));
}

// Finds the way back by rendering a picture of coordinates: each source pixel holds its own x and
// y, the geometry nodes move that picture, and each moved pixel then tells where in the photograph
// it came from. The mask values are spread back to those places and averaged. With no geometry
// node above, or with a source side of 0, the plane comes back unchanged.
std::expected<OwnedPlane, std::string> plane_to_source_geometry(const UiGraphWire& ui,
                                                                std::string_view node_id,
                                                                OwnedPlane plane,
                                                                std::uint64_t source_width,
                                                                std::uint64_t source_height) {
    const UiGraphIndex index(ui);
    if (geometry_nodes_above(index, graph::engine_node_registry(), node_id).empty() ||
        source_width == 0 || source_height == 0) {
        return plane;
    }
    try {
        // Everything this builds, charged before any of it is made.
        auto bytes =
            engine::buffer_byte_size(source_width, source_height, 1, kPlaneToSourceBytesPerPixel);
        if (!bytes) return std::unexpected(bytes.error().message());
        // The reservation has to outlive the buffers it pays for, so it is held to the end of the
        // try block.
        auto scope = engine::reserve_memory_scoped(*bytes, "mask carried to the photograph");
        if (!scope) return std::unexpected(scope.error().message());
        engine::RgbaImage coordinates = engine::RgbaImage::create(source_width, source_height);
        for (std::uint64_t y = 0; y < source_height; ++y) {
            float* row = coordinates.data.data() + y * source_width * 4;
            for (std::uint64_t x = 0; x < source_width; ++x) {
                // The first two channels carry the position. The third is 1 for each pixel of the
                // photograph, so that padding added by a geometry node can be told apart below.
                row[x * 4 + 0] = static_cast<float>(x);
                row[x * 4 + 1] = static_cast<float>(y);
                row[x * 4 + 2] = 1.0f;
                row[x * 4 + 3] = 1.0f;
            }
        }
        const std::string key(node_id);
        engine::SourceTable planted;
        planted[key] = engine::RegisteredSource{
            std::make_shared<const engine::RgbaImage>(std::move(coordinates)), 0, false};
        render_geometry_nodes(ui, planted, std::span(&key, 1),
                              PlantFrame{source_width, source_height}, {});
        // The picture is read back under the id it was planted with. Its shared pointer is taken
        // before the table is cleared, so this one picture stays alive while the table's hold on
        // the others ends before the large sums are allocated.
        const engine::SharedImage moved = planted[key].image;
        planted.clear();
        // Without a moved picture that matches the plane pixel for pixel, no position can be
        // assigned to a value. The plane is then returned in its own size, so a caller must not
        // assume that the result has the source size.
        if (!moved || moved->width != plane.width || moved->height != plane.height ||
            plane.values.size() < plane.width * plane.height) {
            return plane;
        }
        const std::uint64_t count = source_width * source_height;
        std::vector<float> sum(count, 0.0f);
        std::vector<float> weight(count, 0.0f);
        const auto add = [&](std::int64_t x, std::int64_t y, float w, float value) {
            if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(source_width) ||
                y >= static_cast<std::int64_t>(source_height)) {
                return;
            }
            const auto at =
                static_cast<std::uint64_t>(y) * source_width + static_cast<std::uint64_t>(x);
            sum[at] += w * value;
            weight[at] += w;
        };
        const float* p = moved->data.data();
        for (std::uint64_t j = 0; j < plane.width * plane.height; ++j, p += 4) {
            // Written as a negation so that a NaN marker is skipped as well.
            if (!(p[2] >= 0.5f)) continue;  // padding, not the photograph
            const float x = p[0];
            const float y = p[1];
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            const float value = plane.values[j];
            const float rx = std::round(x);
            const float ry = std::round(y);
            // A position within 0.001 of a whole pixel goes to that pixel alone. Otherwise 12.0004
            // would also give pixel 13 a tiny weight, and if nothing else reached pixel 13, the
            // division below would raise that trace to the full value.
            if (std::abs(x - rx) < 0.001f && std::abs(y - ry) < 0.001f) {
                add(static_cast<std::int64_t>(rx), static_cast<std::int64_t>(ry), 1.0f, value);
                continue;
            }
            const float x0 = std::floor(x);
            const float y0 = std::floor(y);
            const float fx = x - x0;
            const float fy = y - y0;
            const auto ix = static_cast<std::int64_t>(x0);
            const auto iy = static_cast<std::int64_t>(y0);
            // Bilinear shares of the four surrounding pixels, which add up to 1. For x 10.25 and y
            // 4.5 they are 0.375 for (10, 4), 0.125 for (11, 4), 0.375 for (10, 5) and 0.125 for
            // (11, 5).
            const float corners[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const std::int64_t dx[4] = {0, 1, 0, 1};
            const std::int64_t dy[4] = {0, 0, 1, 1};
            for (int c = 0; c < 4; ++c) {
                if (corners[c] > 0.0f) add(ix + dx[c], iy + dy[c], corners[c], value);
            }
        }
        // Dividing by the weight makes the result an average however many moved pixels landed
        // here: 0.2 at weight 0.5 and 0.8 at weight 0.25 give 0.3 / 0.75 = 0.4. A source pixel
        // that nothing reached, such as one cropped away, becomes 0.
        for (std::uint64_t i = 0; i < count; ++i) {
            sum[i] = weight[i] > 0.0f ? sum[i] / weight[i] : 0.0f;
        }
        return OwnedPlane{std::move(sum), source_width, source_height};
    } catch (const engine::MemoryError& refusal) {
        // Only the engine's memory refusal is turned into text here; other exceptions pass on to
        // the caller.
        return std::unexpected(refusal.message());
    }
}

// These names are also part of the text hashed by layer_mask_raster_key, so renaming one changes
// the keys of its mode.
std::string_view layer_mask_mode_name(LayerMaskMode mode) {
    switch (mode) {
        case LayerMaskMode::Add:
            return "Add";
        case LayerMaskMode::Subtract:
            return "Subtract";
        case LayerMaskMode::Replace:
            break;
    }
    return "Replace";
}

// The result has the size of `added` in each mode. With an existing value of 0.3 and an added
// value of 0.8, Add gives 0.8 and Subtract gives 0.3 * (1 - 0.8) = 0.06.
OwnedPlane combine_layer_mask_planes(OwnedPlane added, const std::optional<OwnedPlane>& existing,
                                     LayerMaskMode mode) {
    if (mode == LayerMaskMode::Replace) return added;
    std::vector<float> base;
    if (!existing) {
        // A layer without a mask shows everywhere, so it counts as a mask of ones: subtracting 0.8
        // from it leaves 0.2, and adding to it changes nothing for values up to 1.
        base.assign(added.values.size(), 1.0f);
    } else if (existing->width != added.width || existing->height != added.height) {
        base = vision::resize_plane(existing->values, existing->width, existing->height,
                                    added.width, added.height);
    } else {
        base = existing->values;
    }
    const std::size_t n = std::min(base.size(), added.values.size());
    for (std::size_t i = 0; i < n; ++i) {
        float& v = added.values[i];
        if (mode == LayerMaskMode::Add) {
            const float both = std::max(base[i], v);
            v = std::isnan(both) ? base[i] : both;
        } else {
            v = base[i] * (1.0f - v);
        }
    }
    return added;
}

// The existing mask's fingerprint enters the key in each mode, Replace included; 0 is used when
// there is none.
std::uint64_t layer_mask_raster_key(LayerMaskMode mode, std::uint64_t added,
                                    std::optional<std::uint64_t> existing) {
    return base::fnv1a64(fmt::format("layer mask|{}|{:016x}|{:016x}", layer_mask_mode_name(mode),
                                     added, existing.value_or(0)));
}

// Both planes are carried to the photograph before they are combined, because the combination goes
// index by index. The resize in that step only matches sizes and could not undo a crop or a
// rotation. If either plane cannot be carried, the whole bake fails.
std::expected<LayerMaskBake, std::string> bake_layer_mask_plane(
    const UiGraphWire& graph, const LayerMaskInput& added,
    const std::optional<LayerMaskInput>& existing, LayerMaskMode mode, std::uint64_t source_width,
    std::uint64_t source_height) {
    auto plane = plane_to_source_geometry(graph, added.node_id, mask_plane_of_value(added.value),
                                          source_width, source_height);
    if (!plane) return std::unexpected(std::move(plane.error()));
    std::optional<OwnedPlane> old;
    if (existing) {
        auto carried =
            plane_to_source_geometry(graph, existing->node_id, mask_plane_of_value(existing->value),
                                     source_width, source_height);
        if (!carried) return std::unexpected(std::move(carried.error()));
        old = std::move(*carried);
    }
    const std::uint64_t key = layer_mask_raster_key(
        mode, added.fingerprint,
        existing ? std::optional<std::uint64_t>(existing->fingerprint) : std::nullopt);
    return LayerMaskBake{combine_layer_mask_planes(std::move(*plane), old, mode), key};
}

}  // namespace tervix::app
