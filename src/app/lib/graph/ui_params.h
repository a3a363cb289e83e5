// Carrying a UI node's free parameter map onto an engine node made from its type: which values
// reach the node, in which kind and under which name. A few hidden numbers are admitted whatever
// the type declares (the region and pixel scale of a render, a blend's compositing state), the
// number parameters of older graphs are renamed, and everything else that does not fit is
// dropped without complaint. Only a number the registry refuses (a number for a text parameter)
// fails, and that failure ends the engine-graph build.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "graph/node.h"

namespace tervix::app {

// Applies every member of `params` (a JSON object, in name order) to `node`, whose parameters hold
// its type's defaults; `type_id` is the engine type the node was made from. Fails with the
// registry's text, e.g. "parameter 'points' expects a text value"; parameters handled before the
// refusal stay applied.
std::expected<void, std::string> apply_ui_params(graph::Node& node, std::string_view type_id,
                                                 const json::JsonValue& params,
                                                 const graph::NodeRegistry& registry);

// The name a number parameter of an older graph goes by now: the same name when it was never
// renamed, empty when the parameter no longer exists.
std::string_view current_param_name(std::string_view type_id, std::string_view name);

}  // namespace tervix::app
