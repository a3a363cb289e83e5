// What an export carries beside the flattened picture: the value wired into the Output node's
// "alpha" port and one record per enabled Export Layer node ("tervix.export_layer"), rendered once
// from the decoded photograph before the picture is encoded. The format decides what is kept:
// alpha needs PNG, TIFF or EXR, layers need TIFF or EXR; what a format cannot carry becomes a
// "warn" note, never a failure. Nothing here writes a file; the layer writers live in
// export_layer_files.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::app {

inline constexpr std::uint64_t kExportLayerBytesPerPixel = 48;
inline constexpr std::string_view kExportLayerMemoryLabel = "export alpha and layers";

// How a finishing layer ("finish:<blend node>") was blended, recorded beside its pixels.
struct LayerStyle {
    std::string mode = "normal";  // the blend node's "mode" text
    std::string group;            // the Export Layer node's "group" text
    float opacity = 100;          // the blend node's "opacity", percent, as stored

    bool operator==(const LayerStyle&) const = default;
};

// One layer to write beside or inside the export.
struct ExportLayer {
    engine::NodeValue value;                 // image or mask
    std::optional<engine::NodeValue> alpha;  // the layer's own alpha, kept apart
    std::string name;                        // unique among the export's layers
    std::string part = "rgb";                // "alpha" asks for the alpha plane
    std::optional<LayerStyle> style;         // finishing layers only
    bool depth = false;                      // the content leaves a "depth" port
};

// The result of the alpha and layer step.
struct AlphaAndLayers {
    std::optional<engine::NodeValue> alpha;  // reaches the Output node's "alpha" port
    std::vector<ExportLayer> layers;
    engine::SharedImage picture;  // the graph's output when it came with the layers; else null
};

// Where an export's notes go: (level, message); the sink adds its own context.
using WarningSink = std::function<void(std::string_view level, std::string_view message)>;
// The standard-error sink of batch exports: "export {level}: {context}: {message}\n".
WarningSink stderr_warning_sink(std::string context);
// The same line as text, without the line feed.
std::string stderr_warning_line(std::string_view level, std::string_view context,
                                std::string_view message);

// ---- graph questions ----

// True for a wire leaving any node's "out" port, or the "image" or "mask" port of an Export
// Layer node: the ports a render of the node itself answers.
bool wire_leaves_rendered_output(const graph::Graph& graph, const graph::Wire& wire);
// The enabled Export Layer nodes are collect_enabled_export_layer_nodes (app/lib/stacks/stack_lists.h).
// The node's "name" trimmed of white space when that leaves text, else its id.
std::string layer_node_name(const UiNode& node);
// `candidate`, or "<candidate>-<n>" with the first n from 2 that no record of `taken` holds; one
// "two Export Layer nodes named ..." warning per name tried that was taken.
std::string unique_layer_name(std::span<const std::string> taken, const std::string& candidate,
                              const WarningSink& sink);

// ---- the step ----

// The extension of `output` (the format filling in) decides what is carried; then as
// collect_alpha_and_layers. `planted`: the pictures of File and Catalog nodes by node id.
std::expected<AlphaAndLayers, std::string> export_alpha_and_layers(
    const UiGraphWire& graph, engine::SharedImage source, const engine::SourceTable& planted,
    const std::filesystem::path& output, std::string_view format, const WarningSink& sink);

// Warns about what the format cannot carry (duplicate names, the alpha, then one line per layer
// that would have had content), reserves 48 bytes a source pixel and renders the alpha value and
// the layers. Nothing to carry: the empty result, nothing reserved or rendered.
std::expected<AlphaAndLayers, std::string> collect_alpha_and_layers(
    const UiGraphWire& graph, engine::SharedImage source, const engine::SourceTable& planted,
    bool carries_alpha, bool carries_layers, const WarningSink& sink);

// ---- pixel helpers shared with the export routine ----

// Replaces the picture's alpha with the value's plane (a mask's values, an image's alpha),
// resampled to the picture's size and clamped to 0..1. A value of no pixels changes nothing.
void set_picture_alpha(engine::RgbaImage& picture, const engine::NodeValue& value);
// The first "tervix.smart_mask" node of the graph in node order; null without one.
const UiNode* find_smart_mask_node(const UiGraphWire& graph);
// The picture planted under a node id; null when there is none.
engine::SharedImage find_node_entry(const engine::SourceTable& planted, std::string_view id);
// Multiplies every alpha by the mask's first channel, resampled to the picture's size and clamped
// to 0..1 (NaN as 0). A mask of no pixels changes nothing.
void multiply_picture_alpha(engine::RgbaImage& picture, const engine::RgbaImage& mask);
// An owned picture of a shared one: moved out when nothing else holds it, else copied (charged
// as a new "RGBA image"). The handle is released either way.
engine::RgbaImage clone_shared_image(engine::SharedImage image);

}  // namespace tervix::app
