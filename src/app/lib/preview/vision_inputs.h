// The vision results of a render: the keys that name a smart mask, matte or inpaint fill, which
// nodes need such a result, the fingerprints of mask-producing nodes, and the preparation that
// plants earlier results (the session's raster memo, then "smartinputs", then "smartmasks") at
// their nodes before the image-source evaluation. No model runs here and nothing fails a render:
// a missing, oversized or undecodable raster leaves its node unplanted. Memo look-ups and stores
// take the session lock one operation at a time; decoding happens outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/preview_graph.h"
#include "engine/buffers.h"

namespace tervix::app {

// The size a render wants a full-resolution matte's plane at (app/lib/preview/full_matte_input.h).
struct FullMatteSizing;

inline constexpr std::string_view kSmartMaskType = "tervix.smart_mask";
inline constexpr std::string_view kMatteMaskType = "tervix.matte_mask";
inline constexpr std::string_view kSelectionMaskType = "tervix.selection_mask";
inline constexpr std::string_view kBrushMaskType = "tervix.brush_mask";
inline constexpr std::string_view kInpaintType = "tervix.inpaint";
inline constexpr std::string_view kModelDenoiseNodeType = "tervix.model_denoise";
inline constexpr std::string_view kBlackWhiteType = "tervix.black_white";
inline constexpr std::string_view kDefaultSmartModel = "sam2_1_hiera_tiny";
// A matte read from the photograph's own file is kept at this long edge at most.
inline constexpr std::uint64_t kFileMatteEdge = 2048;

// ---- smart-mask keys ----

// A JSON object whose "x" and "y" are numbers that stay finite narrowed to 32-bit floats.
bool parse_prompt_point(std::string_view text);
// The prompt part of a smart-mask key: "[]" for "sky"; "<prompts>|boxes <aim>" for "text";
// "[]|aim <aim>" for "subject" when the aim is a prompt point, else "[]"; the prompts otherwise.
std::string smart_prompt_part(std::string_view mode, std::string_view prompts,
                              std::string_view aim);
// FNV-1a 64 of "<image>|<node>|<mode>|<prompt part>|<model>".
std::uint64_t smart_mask_key(std::string_view image_id, std::string_view node_id,
                             std::string_view mode, std::string_view prompts, std::string_view aim,
                             std::string_view model);

// ---- which nodes need a vision result ----

// False for a disabled node or one whose mask is off; else by type: inpaint and model denoise
// always; a smart mask off click mode, with prompts other than "[]" or a model named; a matte
// mask with names; a selection mask with a "matte_id" text; a brush mask through its base
// selection, else with a "baked:<hex>" matte id; a black-and-white node that filters the far
// depth differently.
bool node_uses_vision_model(const UiNode& node);
// The ids, in node order, of the matte masks ("tervix.matte_mask" exactly) that use their model
// and whose id is in `ids`; an empty set takes none.
std::vector<std::string> collect_model_matte_node_ids(std::span<const UiNode> nodes,
                                                      const std::unordered_set<std::string>& ids);

// ---- fingerprints ----

// "<regions>|<strokes>", then "|reach<n>" when a drawn stroke is not a feather, foreground or
// background stroke, then "|contrast<n>" for a baked matte id.
std::string selection_polish_text(const UiNode& node);
// Everything a mask-producing node's result depends on, as FNV-1a 64 (`source` is the image id
// or the source text the caller keys by): the fill of an inpaint, the base selection or baked
// matte of a brush, the layer and names of a matte, the depth key of a black-and-white node, the
// baked matte or the polish text of a selection, the smart-mask text of any other node.
std::uint64_t mask_node_fingerprint(std::string_view source, const UiNode& node,
                                    const DepthMapSettings& settings,
                                    std::optional<std::uint64_t> input);
// The stamp of a node's stored raster in a render of `image_id`: for a matte mask of a
// photograph with a file, the fingerprint at the default depth settings joined with the file's
// fingerprint; else mask_node_fingerprint with the graph's depth settings and input.
std::uint64_t vision_node_stamp(std::string_view image_id, const UiNode& node,
                                const DepthMapSettings& settings,
                                std::optional<std::uint64_t> input,
                                const std::optional<std::filesystem::path>& file);

// ---- the session's raster memo ----

using MemoRaster = std::shared_ptr<const engine::RgbaImage>;
// The raster kept under the name and the stamp it was made for; none when absent or the session
// cannot be reached.
std::optional<std::pair<MemoRaster, std::uint64_t>> session_raster(const AppHooks& app,
                                                                   const std::string& name);
// The raster kept under the name for exactly that stamp.
std::optional<MemoRaster> session_raster_for(const AppHooks& app, const std::string& name,
                                             std::uint64_t stamp);
// Keeps (raster, stamp) under the name, replacing what was there.
void keep_session_raster(const AppHooks& app, const std::string& name, MemoRaster raster,
                         std::uint64_t stamp);

// ---- the preparation ----

// An inpaint fill as stored (display-referred) with red, green and blue back to linear light.
// Throws the engine's MemoryError.
MemoRaster linear_light_fill(const engine::RgbaImage& stored);

// Plants the earlier results of the graph's vision nodes, in node order: a selection or
// model-using brush mask whose full-resolution matte exists gets that matte's plane at the size
// `full_matte` asks for (and nothing else is looked up for it); else "<image>|<node>" in the
// memo with this stamp, else the stored raster of the stamp (an inpaint fill turned from the sRGB
// curve to linear light), else for a matte mask the plane of the photograph's file (long edge
// 2048, stored as an 8-bit PNG); else a smart mask, a matte without a file or an inpaint keeps
// its stale memo raster under its old stamp (a selection or model-using brush mask never does).
// A model denoise node is looked up in the denoise cache. `vision` none: only the memo and the
// session's full-resolution mattes are asked. Without `full_matte` the plane is capped at 2048 a
// side. Throws the engine's MemoryError from budget-charged copies.
void plant_vision_node_rasters(const AppHooks& app, const UiGraphWire& graph,
                               std::string_view image_id,
                               const std::optional<std::filesystem::path>& vision,
                               SourceValueMap& planted);
void plant_vision_node_rasters(const AppHooks& app, const UiGraphWire& graph,
                               std::string_view image_id,
                               const std::optional<std::filesystem::path>& vision,
                               SourceValueMap& planted, const FullMatteSizing& full_matte);
// The whole preparation of a render: the vision nodes, then the depth outputs, their levels and
// the key-light normals (plant_depth_inputs).
void prepare_vision_node_inputs(const AppHooks& app, const UiGraphWire& graph,
                                std::string_view image_id,
                                const std::optional<std::filesystem::path>& vision,
                                SourceValueMap& planted);
void prepare_vision_node_inputs(const AppHooks& app, const UiGraphWire& graph,
                                std::string_view image_id,
                                const std::optional<std::filesystem::path>& vision,
                                SourceValueMap& planted, const FullMatteSizing& full_matte);
// The export's full-size matte planes: every matte mask that uses a vision result and is already
// planted gets its plane from the photograph's file at the frame's long side, keyed by its stamp
// and carried through the geometry above it to the export frame. A plane that does not load keeps
// what is planted. Throws the engine's MemoryError.
void prepare_layer_planes(const UiGraphWire& graph, std::string_view image_id,
                          const std::optional<std::filesystem::path>& file,
                          std::uint64_t frame_width, std::uint64_t frame_height,
                          SourceValueMap& planted);
// Whether the preparation has anything to look for in the graph (a vision node, a wired depth
// output or a key light).
bool graph_needs_vision_inputs(const UiGraphWire& graph);

}  // namespace tervix::app
