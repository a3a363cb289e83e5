// Small lookups on engine graphs that commands share: the wires feeding a node's "in" port, one
// after the other, and the analysis cache key of a node.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "graph/graph.h"

namespace tervix::app {

// The next wire from `position` on whose to-node is `node_id` and whose to-port is exactly "in";
// `position` moves past it (to the end when there is none).
const graph::Wire* find_wire_into_in(std::span<const graph::Wire> wires, std::size_t& position,
                                     std::string_view node_id);

// The analysis keys' parameter lists, in their order.
inline constexpr std::string_view kAroundKeyParams[] = {"around_radius", "roi_w", "roi_h"};
inline constexpr std::string_view kToneKeyParams[] = {"smoothing"};

// One part of a node's analysis key: "{name}=Some({number})" for a number parameter (its
// shortest round-trip digits), "{name}=None" when it is absent or not a number.
std::string node_analysis_key_part(const graph::ParamMap& params, std::string_view name);
// "{kind}|" and the parts of `names` joined with ",": "tone|smoothing=None".
std::string node_analysis_key(std::string_view kind, const graph::ParamMap& params,
                              std::span<const std::string_view> names);

}  // namespace tervix::app
