// The engine graph of a reduced render: every size-dependent node told the scale of the pixels it
// will receive ("px_scale", from the photograph's full-resolution short side), then built as the
// UI graph is. Takes the catalog and session locks only inside decoded_dimensions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/preview_scale.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::app {

// The table of values that stand in for source nodes during a render: node id (or
// "<node>@<port>") to the shared picture, its 64-bit fingerprint and a flag.
using SourceValueMap = engine::SourceTable;

// ---- values of source nodes ----

// Bytes of the distinct pictures in the map that the thread's budget does not count yet (4 a
// float; a picture under two keys counted once); the "working buffers" size error's text on
// overflow. What a decode must add to its own reservations for the buffers already held.
std::expected<std::uint64_t, std::string> sum_unretained_buffers(const SourceValueMap& values);

// The entry as a node asks for it: for a node whose "space" is the text "display" and a picture of
// more than one pixel, a copy whose colours are clamped to 0..1 and sRGB-encoded (alpha kept),
// registered with the budget, fingerprinted FNV-1a 64 of "display|{fingerprint}"; otherwise the
// entry itself. Throws the engine's MemoryError when the copy cannot be made.
engine::RegisteredSource to_display_space(const UiNode& node, engine::RegisteredSource entry);

// ---- the scaled graph ----

// The scale of a render whose pixels measure width x height, against the photograph's
// full-resolution short side (decoded_dimensions of the graph's develop options); 1 when that is
// unknown, never above 1.
double render_scale(const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
                    std::uint64_t width, std::uint64_t height);

// The engine graph at the scale of a width x height render; build_engine_graph's text otherwise.
// Nodes fed by a File or Catalog picture take that picture's scale from `sources`.
std::expected<graph::Graph, std::string> build_scaled_engine_graph(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
    const graph::NodeRegistry& registry, std::uint64_t width, std::uint64_t height,
    const SourceScaleTable& sources = {});

// The preview's engine graph for its decoded source: at full scale for a 1:1 render, else at the
// source's scale; nodes fed by a File or Catalog picture at the scale its loader reported.
std::expected<graph::Graph, std::string> build_preview_graph(
    const AppHooks& app, std::string_view image_id, const UiGraphWire& ui,
    const graph::NodeRegistry& registry, const engine::RgbaImage& source, bool full,
    const SourceScaleTable& sources = {});

}  // namespace tervix::app
