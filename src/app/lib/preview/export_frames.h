// Whole frames of an export's graph: the graph rendered whole at full size (the export's picture,
// and the thumbnails and node pictures drawn the same way), the engine graph of an export with
// its source table, several outputs of one height rendered in one banded pass into full-size planes
// (the picture beside the masks and layers the export reads), the band writer those passes use, and
// the per-pixel union of two masks. The banded pass declines (the caller renders whole) when the
// planner finds the whole frame fits or the graph cannot be banded.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::app {

// The photograph's stamp in an export's source table (one picture per export).
inline constexpr std::uint64_t kExportPhotographStamp = 1;

// ---- the thread's render note ----

// How the thread's last export rendered, for its timing summary. The export clears the mode when
// it starts; a banded pass of whole frames writes "banded" with its band count and band height;
// the streamed road clears `bands_done` whenever it starts and writes all four only when it
// delivered the file.
struct ExportRenderNote {
    std::string mode;  // "banded" or "streamed", or empty: rendered whole
    std::uint64_t bands = 0;
    std::uint64_t band_rows = 0;
    std::uint64_t bands_done = 0;
    // Bytes the export reserved for its render, resize and encoding (set by export_render_encode).
    std::uint64_t reserved = 0;
    bool operator==(const ExportRenderNote&) const = default;
};
inline constexpr std::string_view kBandedRenderMode = "banded";
inline constexpr std::string_view kStreamedRenderMode = "streamed";
// The calling thread's note.
ExportRenderNote& export_render_note();

// ---- the graph rendered whole at full size ----

// The label of the working memory of a graph's export render (three RGBA float pictures of the
// frame, kExportFrameBytesPerPixel a pixel) and of stream_export_file's reservation (what the
// planned road holds, taken before anything is rendered).
inline constexpr std::string_view kExportWorkingImagesLabel = "export working images";
inline constexpr std::uint64_t kExportFrameBytesPerPixel = 48;

// The engine graph of an export's UI graph, its output node and the photograph's source nodes
// (image-source and group nodes); "empty graph" without nodes or output.
struct ExportGraph {
    graph::Graph graph;
    std::string output;
    std::vector<std::string> source_nodes;
};
std::expected<ExportGraph, std::string> export_engine_graph(const UiGraphWire& graph);

// The graph's output picture rendered from `source` at its size: image-source and group nodes
// read the photograph, other source nodes their `planted` pictures. The render holds
// kExportFrameBytesPerPixel bytes a source pixel under "export working images" throughout; it
// runs in bands when the planner finds that the whole frame does not fit, else whole on an
// executor that keeps one cached result. "empty graph" without nodes; "terminal node is not an
// image" for a mask.
std::expected<engine::SharedImage, std::string> render_export_image(
    const UiGraphWire& graph, std::shared_ptr<const engine::RgbaImage> source,
    const std::function<bool()>& canceled, engine::SourceTable planted = {});
// The value of the node `node` (the Output node when none) rendered the same way; "empty graph"
// without nodes or Output node, the renderer's text for a node the graph does not hold.
std::expected<engine::NodeValue, std::string> render_export_node(
    const UiGraphWire& graph, std::shared_ptr<const engine::RgbaImage> source,
    const std::function<bool()>& canceled, engine::SourceTable planted,
    std::optional<std::string_view> node);

// The engine graph of an export, its output node and what its source nodes read: the photograph
// under every image-source and group node, the planted pictures of File and Catalog nodes.
struct ExportLayerGraph {
    graph::Graph graph;
    std::string output;
    engine::SourceTable sources;
    std::vector<std::string> source_nodes;  // the nodes that read the photograph
};
// "empty graph" without nodes or output; the graph builder's text for a graph it refuses. A null
// `source` plants nothing under the photograph's nodes (a caller that streams the photograph's
// rows registers them itself).
std::expected<ExportLayerGraph, std::string> resolve_export_layer_graph(
    const UiGraphWire& ui, const engine::SharedImage& source, const engine::SourceTable& planted);

// ---- the band writer ----

// The full-size planes of a multi-output banded render, by output number; either plane may be
// absent.
struct OutputPlanes {
    std::vector<std::shared_ptr<engine::RgbaImage>> images;
    std::vector<std::shared_ptr<engine::MaskPlane>> masks;
    std::vector<std::string> nodes;
};
// Copies a band (an image or mask value of the plane's width) over its rows of the output's
// plane of that kind; WrongValueType for port "out" of the output's node when that plane is
// absent, Banded when the band does not fit the plane.
std::expected<void, engine::EngineError> write_band_to_outputs(OutputPlanes& planes,
                                                               std::uint64_t output,
                                                               std::uint64_t first_row,
                                                               const engine::NodeValue& band);

// Every value of `into` below the shorter length becomes the larger of the two; a NaN on either
// side keeps the other value.
void mask_union_max(std::span<float> into, std::vector<float> other);

// "Could not rename {name}: {error}".
std::string rename_failed_text(std::string_view name, std::string_view error);
// "Backup saved at {path}, but its schedule could not be recorded: {error}".
std::string backup_schedule_failed_text(std::string_view path, std::string_view error);

// ---- the banded frames ----

inline constexpr std::string_view kExportFramesLabel = "export frames";
inline constexpr std::string_view kExportFrameBuffersLabel = "working buffers";

// One output's planned size: 4 channels an image, otherwise a mask.
struct FrameTarget {
    std::string node;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
};
// Renders the targets (all of one height) in one banded pass into whole frames, by node id, their
// buffers reserved together under "export frames" first. None when the pass declines: the
// planner cannot band the graph, or (with `whole_first`) the whole frame fits. Without
// `whole_first` the banded road is taken even when the whole frame would fit: one pass serves
// every target and no whole intermediate frame exists. Size overflows ("working buffers"),
// memory refusals and the engine's failures are their texts.
std::expected<std::optional<engine::TextMap<engine::NodeValue>>, std::string> render_export_frames(
    const graph::Graph& graph, std::span<const FrameTarget> targets,
    const engine::SourceTable& sources, bool whole_first = false);

}  // namespace tervix::app
