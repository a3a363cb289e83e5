// The layer bakes' graph checks: which nodes a Warp layer's bake renders, and the graph a layer
// mask bakes from.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/export/bakes.h"
#include "app/lib/export/layer_copies.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

// What "Bake Warp" renders for the layer, checked before anything is: the node below the layer
// ("base"), its content ("blend") and its mask when wired. The content must reach a Warp node
// not in picture space through layer styles ("tervix.fx_*"), blurs and internal shape blends
// ("__fx_shape_*"). Failures: the engine graph's text, "no layer {id}", "the Warp layer has
// nothing below it", "the Warp layer has no warp", "Bake Warp works on a Warp layer".
std::expected<std::vector<std::string>, std::string> warp_bake_plan(const UiGraphWire& graph,
                                                                    std::string_view layer_id);

// Whether a full-resolution matte is at hand for a node of the graph.
using MatteFinder = std::function<bool(const UiGraphWire& graph, std::string_view node_id)>;

// The graph a layer-mask bake renders: a copy with the mask node's depth input turned off
// ("depth_on" false) when that node is in it, and whether there is a matte to bake: a matte
// found, or painted content (mask_node_has_content), for the selection node, else for the mask node
// when given.
struct LayerMaskBakeGraph {
    UiGraphWire graph;
    bool has_matte = false;
};
LayerMaskBakeGraph layer_mask_bake_graph(const UiGraphWire& graph, std::string_view selection_id,
                                         const std::optional<std::string>& mask_id,
                                         const MatteFinder& find_matte);

// The Warp layer's bake after its renders (`rendered` in plan order: below, warp, mask): the
// first render failure; "Cutting out what the layer shows"; the layer at full opacity; "nothing
// rendered", "the picture below is not a picture", "the Warp layer's warp is not a picture";
// the warp placed in the frame below as the layer places it, cut out by the layer's coverage
// where a mask is wired ("Nothing to bake: the Warp layer shows nothing" when nothing shows);
// "Saving the picture"; the layer copy written under the key of the warp, the mask and the
// layer's parameters. "Bake canceled" at either step and after the write once cancelled.
std::expected<LayerCopyFile, std::string> bake_warp_cutout(
    const std::filesystem::path& base, const UiGraphWire& graph, std::string_view layer_id,
    const std::vector<BakeTargetResult>& rendered, const BakeOperation& operation);
// Decodes a layer file just written into the session's cache of file masters, under the key a
// File node showing that file uses, so placing it costs no second decode. Failures are ignored.
void prime_layer_file_cache(const AppHooks& app, const std::filesystem::path& path);
// FNV-1a 64 of "bake warp|{warp:016x}|{mask:016x}|{layer parameters}".
std::uint64_t bake_warp_key(std::uint64_t warp, std::uint64_t mask, std::string_view layer_params);

// ---- masks carried back to the photograph's own pixels ----

// Bytes a pixel of the source that plane_to_source_geometry reserves before it builds its
// buffers: the coordinate picture (16) and the value and weight sums (4 each).
inline constexpr std::uint64_t kPlaneToSourceBytesPerPixel = 24;

// The plane of the node's output carried back through the geometry above the node (crops,
// turns, lens correction, warps) into the source's width x height: a picture of source
// coordinates is rendered through that geometry, and each value goes back to the source pixel
// its pixel came from (exactly on a whole-numbered coordinate, else splatted bilinearly, means
// where several meet, 0 where none reaches; pixels showing padding give nothing). The plane
// unchanged without geometry above the node, for a source without pixels, or when the geometry's
// frame is not the plane's size. The memory text when the working set is refused.
std::expected<OwnedPlane, std::string> plane_to_source_geometry(const UiGraphWire& graph,
                                                                std::string_view node_id,
                                                                OwnedPlane plane,
                                                                std::uint64_t source_width,
                                                                std::uint64_t source_height);

// How a layer's new mask meets the mask it has.
enum class LayerMaskMode : std::uint8_t { Replace = 0, Add = 1, Subtract = 2 };
std::string_view layer_mask_mode_name(LayerMaskMode mode);  // "Replace", "Add", "Subtract"

// The layer's mask after the bake: Replace the new plane; Add max(existing, new) (a NaN result
// keeps the existing value), Subtract existing x (1 - new), over the shorter of the two, with
// an absent existing mask all 1 and one of another size resampled to the new plane's size.
OwnedPlane combine_layer_mask_planes(OwnedPlane added, const std::optional<OwnedPlane>& existing,
                                     LayerMaskMode mode);
// FNV-1a 64 of "layer mask|{mode}|{new:016x}|{existing:016x}" (existing 0 without one).
std::uint64_t layer_mask_raster_key(LayerMaskMode mode, std::uint64_t added,
                                    std::optional<std::uint64_t> existing);

// One mask going into a layer-mask bake: the node's value, the node that made it, and the
// fingerprint of what was rendered.
struct LayerMaskInput {
    engine::NodeValue value;
    std::string node_id;
    std::uint64_t fingerprint = 0;
};
// What the raster bake stores: the combined plane in the photograph's geometry and its key.
struct LayerMaskBake {
    OwnedPlane plane;
    std::uint64_t key = 0;
};
// The new mask and the layer's existing one (each as a plane) carried back to source geometry,
// combined by the mode, with the raster key of the inputs. The memory text when refused.
std::expected<LayerMaskBake, std::string> bake_layer_mask_plane(
    const UiGraphWire& graph, const LayerMaskInput& added,
    const std::optional<LayerMaskInput>& existing, LayerMaskMode mode, std::uint64_t source_width,
    std::uint64_t source_height);

}  // namespace tervix::app
