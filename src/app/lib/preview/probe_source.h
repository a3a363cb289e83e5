// The photograph opened for a probe: its preview source planted under every image-source node
// with the preview's own fingerprint (so that the session executor's results of the preview serve
// the probe and the other way round), the File and Catalog pictures loaded, the engine graph at
// the source's scale; and nodes rendered on the session's executor, which is taken out of the
// session for the renders and put back afterwards, so the session lock is never held while
// pixels are made.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/preview_graph.h"
#include "engine/executor.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::app {

inline constexpr std::string_view kNodeMissingText = "the node is missing";

struct ProbeSource {
    engine::SharedImage picture;        // the preview source
    SourceValueMap sources;             // what the graph's source nodes read
    std::optional<graph::Graph> graph;  // the engine graph at the source's scale (when built)
    double scale = 1.0;                 // the source's scale against the full-size photograph
    SourceScaleTable scales;            // the File and Catalog pictures' own scales
    bool planted = true;                // File, Catalog and vision pictures planted
};

// The photograph at the preview edge (the graph's develop options) with its sources planted as
// the preview plants them (File and Catalog pictures at the source's scale of the photograph, the
// vision nodes' rasters and depth); with `build_graph`, the engine graph at that scale, nodes fed
// by a File or Catalog picture at that picture's scale. The opener's, the loaders' or the
// builder's text on failure, a memory refusal's text.
std::expected<ProbeSource, std::string> open_probe_source(const AppHooks& app,
                                                          const UiGraphWire& ui,
                                                          std::string_view image_id,
                                                          std::uint64_t edge, bool build_graph);

// The photograph at the preview edge (the graph's develop options) planted under its image-source
// and group nodes alone, and the engine graph at the preview's scale for every node: nothing that
// a render of the graph would load (File and Catalog pictures, vision rasters) is loaded yet, so
// a probe that finds nothing to render loads and warns about nothing. The opener's or the
// builder's text on failure.
std::expected<ProbeSource, std::string> open_bare_probe_source(const AppHooks& app,
                                                               const UiGraphWire& ui,
                                                               std::string_view image_id,
                                                               std::uint64_t edge);
// Plants into that probe the File and Catalog pictures and the vision rasters as the preview
// plants them and builds its graph again with the pictures' scales; a planted probe stays as it
// is. The loaders' or the builder's text, a memory refusal's text.
std::expected<void, std::string> plant_probe_source(const AppHooks& app, const UiGraphWire& ui,
                                                    std::string_view image_id, ProbeSource& probe);

// open_probe_source with the vision nodes' results looked for in the given vision folder.
std::expected<ProbeSource, std::string> open_vision_probe_source(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, std::uint64_t edge,
    const std::filesystem::path& vision);
// The same around a preview already opened (open_preview_source with the graph's develop options).
std::expected<ProbeSource, std::string> vision_probe_source_for_preview(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id,
    engine::SharedImage preview, const std::filesystem::path& vision);

// The same around a picture already opened: the preview (fingerprinted as the preview is) or,
// with `full`, the full-resolution decode (fingerprinted as full, File and Catalog pictures at
// their full size, the graph at scale 1).
std::expected<ProbeSource, std::string> probe_source_for_picture(const AppHooks& app,
                                                                 const UiGraphWire& ui,
                                                                 std::string_view image_id,
                                                                 engine::SharedImage picture,
                                                                 bool full, bool build_graph);
// Runs `work` with the session's executor taken out of the session (its results kept between
// previews and probes), then puts it back; "session lock poisoned" or a refusal's text when it
// cannot be taken.
using ExecutorWork = std::function<void(engine::Executor&)>;
std::expected<void, std::string> with_probe_executor(const AppHooks& app, const ExecutorWork& work);

// The node's value on that executor; the engine's text for a failed render.
std::expected<engine::NodeValue, std::string> render_probe_node(engine::Executor& executor,
                                                                const ProbeSource& probe,
                                                                std::string_view node_id);

}  // namespace tervix::app
