// The four bakes of the vision tools, which turn part of the edit graph into pixels at the
// photograph's size and keep them: a selection becomes a layer's mask (bake_layer_mask), a mask
// node becomes a stored mask raster (bake_mask_raster), the pixels under a selection become a
// picture layer (bake_layer_copy, "Layer via Copy") and a Warp layer becomes a plain picture
// (bake_warp_layer, "Bake Warp").
//
// Two families share one frame. Mask bakes have no operation, no progress and no cancel: they
// wait while a full-resolution matte of their selection is being computed, take the render gate
// without a note and answer the baked mask's version (16 hex digits). Picture bakes run as the
// operation "bake-<n>" with numbered steps: they wait for the matte (noticing a cancel within
// 50 ms), wait for the render gate with "Waiting for the preview to finish", and answer the
// written layer file. Every body parks the gate guard in its thread's slot and releases it on
// every path; the matte waits take the session lock for one look at a time and are done before
// the gate is asked for, so a waiting bake never blocks a preview.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/export/bake_layers.h"
#include "app/lib/export/layer_copies.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/full_matte_wait.h"
#include "app/lib/preview/full_matte_files.h"

namespace tervix::app {

inline constexpr std::string_view kMaskFromSelectionLabel = "Mask from selection";
inline constexpr std::string_view kToMaskLabel = "To Mask";
inline constexpr std::string_view kLayerViaCopyLabel = "Layer via Copy";
inline constexpr std::string_view kBakeWarpLabel = "Bake Warp";
inline constexpr std::string_view kNothingRenderedText = "nothing rendered";

// ---- arguments, in reading order ----

struct BakeLayerMaskArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string selection_id;
    std::optional<std::string> mask_id;
    std::optional<std::string> op;
    std::string wearer;
};
struct BakeMaskRasterArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string node_id;
};
struct BakeLayerCopyArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string selection_id;
    std::string source_id;
    std::optional<std::string> carrier_id;
};
struct BakeWarpLayerArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string carrier_id;
};
std::span<const ArgField<BakeLayerMaskArgs>> bake_layer_mask_arg_fields();
std::span<const ArgField<BakeMaskRasterArgs>> bake_mask_raster_arg_fields();
std::span<const ArgField<BakeLayerCopyArgs>> bake_layer_copy_arg_fields();
std::span<const ArgField<BakeWarpLayerArgs>> bake_warp_layer_arg_fields();

// The layer-mask mode of a parsed mask operation.
LayerMaskMode layer_mask_mode(MaskOperation operation);

// ---- the frame ----

// The mask bakes' wait for a full-resolution matte of their selection (full_matte_job_key): while
// one is registered, sleep `poll` and look again. True when it had to wait.
bool wait_while_full_matte_running(const AppHooks& app, std::string_view key,
                                   std::chrono::milliseconds poll = kFullMattePoll);
// The picture bakes' wait: the same, but it stops as soon as the operation is cancelled (checked
// before the first look and after every sleep) and then answers "Bake canceled".
std::expected<void, std::string> wait_full_matte_for_bake(
    const AppHooks& app, std::string_view key, const BakeOperation& operation,
    std::chrono::milliseconds poll = kFullMattePoll);
// The node wired into the layer's "mask" port: the first such connection of the graph's list.
std::optional<std::string> warp_layer_mask_node(const UiGraphWire& graph,
                                                std::string_view carrier_id);

// Step labels of the picture bakes: Layer via Copy renders the selection, then the picture;
// Bake Warp the first `renders` of below, warp, mask; both then cut out and save.
std::vector<std::string> layer_copy_render_steps();
std::vector<std::string> warp_layer_render_steps(std::size_t renders);
std::vector<std::string> layer_bake_later_steps();

// ---- the bodies (on the blocking pool, holding the gate guard until they return) ----

// The selection (and, for Add and Subtract, the layer's existing mask with its depth off)
// rendered at full size when the selection, else the mask, has a full-resolution matte or drawn
// regions or strokes, else at the preview's size; combined by the mode in the photograph's
// geometry and stored. Failures: the folder's, the render's, "nothing rendered", the selection's,
// then the mask's render text, the store's, "session lock poisoned".
std::expected<std::string, std::string> bake_layer_mask_blocking(const AppHooks& app,
                                                                 const BakeLayerMaskArgs& args,
                                                                 MaskOperation operation,
                                                                 RenderGate::Guard gate);
// A selection's value (a mask, or an image whose first channel is the mask) carried through the
// geometry above the node into the photograph's full_width x full_height and stored as the
// matte raster of bake_id (full or preview-sized, as bake_full_matte_raster says). The memory
// text when the carry is refused; the store's text.
std::expected<BakedMatteRaster, std::string> bake_selection_matte_full(
    const std::filesystem::path& vision, const UiGraphWire& graph, std::string_view node_id,
    engine::NodeValue value, std::uint64_t full_width, std::uint64_t full_height,
    std::uint64_t bake_id, bool full);
// The mask node rendered at full size when it has a full-resolution matte on disk, else at the
// preview's size, carried to the photograph's geometry, stored and registered with the node as
// its wearer.
std::expected<std::string, std::string> bake_mask_raster_blocking(const AppHooks& app,
                                                                  const BakeMaskRasterArgs& args,
                                                                  RenderGate::Guard gate);
// The selection and the source rendered at full size (the preview's size when the decode or its
// memory fails, with "Layer via Copy made at the preview's size" in the console), the source
// (placed by the carrier layer when given and not empty) cut out by the selection and written as
// a layer copy; the new file is then decoded once into the session's cache.
std::expected<LayerCopyFile, std::string> bake_layer_copy_blocking(const AppHooks& app,
                                                                   const BakeLayerCopyArgs& args,
                                                                   const BakeOperation& operation,
                                                                   RenderGate::Guard gate);
// The plan's nodes (below, warp, mask) rendered at full size ("Bake Warp made at the preview's
// size" on the fallback) and the warp written as a layer copy cut to what the layer shows.
std::expected<LayerCopyFile, std::string> bake_warp_layer_blocking(
    const AppHooks& app, const BakeWarpLayerArgs& args, std::span<const std::string> plan,
    const BakeOperation& operation, RenderGate::Guard gate);

// ---- the commands ----

CommandTask task_bake_layer_mask(CallMessage message);
CommandTask task_bake_mask_raster(CallMessage message);
CommandTask task_bake_layer_copy(CallMessage message);
CommandTask task_bake_warp_layer(CallMessage message);

}  // namespace tervix::app
