// The preview render executor: one editor preview request turned into one encoded picture. It
// reads the develop options and the source identity, obtains the decoded source for the render's
// tier (the preview tier, the gesture tier kept in the session, or the full-size source of the
// 1:1 view), plants it under every image-source node, builds the engine graph at the source's
// scale, resolves the node to show, renders on the session's leased executor (whose result cache
// keeps every unchanged node's result between previews) and turns the value into the requested
// view, overlay or gamut warning before encoding it. Runs on a blocking-pool thread inside the
// caller's "preview" memory scope; the session and catalog locks are taken only in short sections
// and never across a render.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/preview_envelope.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_source.h"

namespace tervix::app {

// ---- the request ----

struct PreviewRequest {
    UiGraphWire graph;
    std::string image_id;
    std::optional<std::string> mask_node;  // a node whose mask is shown, or a view's name
    bool full_res = false;                 // the 1:1 view
    std::optional<std::vector<double>> roi;
    bool raw_encode = false;
    bool gamut_view = false;
    bool mask_overlay = false;
    std::optional<float> mask_overlay_opacity;
    std::optional<std::string> mask_overlay_color;
    std::optional<std::uint64_t> preview_edge;  // absent for 1:1 requests
    std::optional<std::uint64_t> gesture_preview_edge;
    bool fast = false;  // the gesture tier
    std::optional<std::string> cancel_token;
    std::optional<std::uint8_t> settle_quality;
};

// The record and the encoded picture.
struct PreviewOutcome {
    PreviewRender render;
    std::vector<std::uint8_t> image;
};

// ---- tiers ----

inline constexpr std::uint64_t kDefaultPreviewEdge = 2048;
inline constexpr std::uint64_t kDefaultGestureEdge = 1024;
inline constexpr std::uint64_t kMinGestureEdge = 512;
inline constexpr std::uint64_t kMaxGestureEdge = 2048;
// The gesture tier is reduced from a preview source at least this long.
inline constexpr std::uint64_t kMinGestureDecodeEdge = 1024;
inline constexpr std::string_view kGestureTierLabel = "gesture-tier preview";

// The edges of a request: P (preview_edge clamped to 512..4096, 2048 when absent), G
// (gesture_preview_edge clamped to 512..2048, 1024 when absent), the gesture tier's decode edge
// D = max(P, 1024) and its own edge g = min(G, D).
struct PreviewTiers {
    std::uint64_t preview_edge = kDefaultPreviewEdge;
    std::uint64_t gesture_edge = kDefaultGestureEdge;
    std::uint64_t decode_edge = kDefaultPreviewEdge;
    std::uint64_t fast_edge = kDefaultGestureEdge;
};
PreviewTiers preview_tiers(std::optional<std::uint64_t> preview_edge,
                           std::optional<std::uint64_t> gesture_edge);
// "{identity}|preview{D}|fast{g}".
std::string gesture_cache_key(std::string_view identity, std::uint64_t decode_edge,
                              std::uint64_t fast_edge);
// Bytes the gesture tier reserves to reduce a W x H source to g: W'·H·16 + W'·H'·16 +
// (W + H)·128 when g is shorter than the long side, else W·H·16; none on overflow.
std::optional<std::uint64_t> gesture_reservation_bytes(std::uint64_t width, std::uint64_t height,
                                                       std::uint64_t fast_edge);

// ---- source identity ----

// True when every enabled node's type is one whose result depends only on the source's pixels
// and the node's own parameters (the answer then carries the source identity).
bool qualifies_for_source_identity(const UiGraphWire& graph);

// ---- what a render plants beside its photograph ----

// What the source-side preparation of a render plants beside the photograph's own picture.
struct PlantedInputs {
    bool full_res = false;    // File and Catalog pictures and mattes at full size
    std::uint64_t width = 0;  // else at the scale of the render's source
    std::uint64_t height = 0;
    bool depth_view = false;  // the vision folder is wanted even without vision nodes
};
// What a caller may have settled already.
struct PlantedSettled {
    const std::filesystem::path* vision = nullptr;  // the vision models folder, else looked up
    std::optional<double> scale;  // the render's scale of the photograph, else from the size
    SourceRetention retention = SourceRetention::Keep;  // of the File and Catalog decodes
};
// What that preparation answers: the vision models folder when one was looked up, and the scale
// the File and Catalog loaders report for their pictures (for build_preview_graph).
struct PlantedRenderInputs {
    std::optional<std::filesystem::path> vision;
    SourceScaleTable scales;
};
// File and Catalog pictures (at full size, or at the render's scale of the photograph), the
// vision nodes' rasters and depth outputs (when the graph or the depth view needs them), then
// everything planted here carried through the geometry above its node, depth rasters without
// the geometry their model saw. A loader's or the alignment's memory text otherwise. A refusal
// of the vision preparation passes to the caller as the engine's MemoryError.
std::expected<PlantedRenderInputs, std::string> plant_render_inputs(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    SourceValueMap& planted, const PlantedInputs& inputs, const PlantedSettled& settled = {});

// ---- the executor ----

// Results the leased preview executor keeps, in bytes.
inline constexpr std::uint64_t kPreviewExecutorCacheLimit = 1'500'000'000;

// One attempt of the request: the record (memory_notice absent) with the encoded picture, or the
// failing phase's text ("mask node {} is not in the serialized graph", "empty graph", "render
// canceled", a decoder's, the engine's or a memory refusal's text). A memory refusal thrown
// inside passes to the caller as the engine's MemoryError.
std::expected<PreviewOutcome, std::string> render_executor(const AppHooks& app,
                                                           const PreviewRequest& request);

}  // namespace tervix::app
