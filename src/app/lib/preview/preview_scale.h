// How much smaller a reduced render's pixels are than the photograph's: the scale of a preview
// from its source's short side, the "px_scale" parameter written into every node of a working
// copy of the graph (operations with sizes in pixels read it), and the fingerprint under which a
// decoded source is planted for such a render. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/graph/ui_graph.h"
#include "graph/node.h"

namespace tervix::app {

// The parameter every node reads its pixel scale from; absent means 1.
inline constexpr std::string_view kPxScaleParam = "px_scale";
// A scale at or above this counts as full size: "px_scale" is removed.
inline constexpr double kFullScaleFloor = 0.9995;

// Scales the File and Catalog node loader reports for the pixels of its nodes, by node id.
using SourceScaleTable = std::map<std::string, double, std::less<>>;

// The reduced source's short side over the photograph's full-resolution short side, divided in
// 32-bit floats and capped at 1; 1 when the full short side is unknown or 0.
double preview_scale(std::uint64_t source_short_side, std::optional<std::uint64_t> full_short_side);

// A copy of the graph in which every node has "px_scale" set to its scale, or removed when that is
// kFullScaleFloor or more. A node's scale is `scale`, unless the table names the node's source:
// the node reached by stepping up from the node through the wire that feeds it (among wires into
// inputs the registry does not flag, the first into "in", else into "base", else the first),
// until no wire feeds it or a node repeats. The input is not changed.
UiGraphWire set_px_scale_params(const UiGraphWire& graph, double scale,
                                const SourceScaleTable& sources,
                                const graph::NodeRegistry& registry);

// The text a planted source is fingerprinted by: "{identity key}|full{0 or 1}|edge{long side}",
// full1 for a source decoded at full resolution.
std::string render_source_text(std::string_view identity_key, std::uint64_t long_side,
                               bool full = false);
// FNV-1a 64 of render_source_text.
std::uint64_t render_source_fingerprint(std::string_view identity_key, std::uint64_t long_side,
                                        bool full = false);

}  // namespace tervix::app
