// What the 1:1 region tests share: graphs written in a compact text.
#pragma once

#include <string>
#include <vector>

#include "app/lib/graph/ui_graph.h"

namespace tervix::app::preview_regions_testing {

// A graph from a compact text: nodes "id:type" (enabled, no parameters) and wires
// "from>to.port".
UiGraphWire ui_graph(const std::vector<std::string>& nodes, const std::vector<std::string>& wires);

}  // namespace tervix::app::preview_regions_testing
