// Graph nodes of the GPU kernel tests.
#pragma once

#include <string>
#include <utility>

#include "graph/node.h"
#include "graph/param.h"
#include "graph/param_map.h"

namespace tervix::gpu::gpu_testing {

// The id is fixed at "n" and nothing is looked up in a registry. Two such nodes cannot share one
// graph, because add_node refuses a taken id.
inline graph::Node node_of(std::string type, graph::ParamMap params = {}) {
    graph::Node node;
    node.id = "n";
    node.type_id = std::move(type);
    node.params = std::move(params);
    return node;
}

inline graph::ParamValue num(double v) {
    return graph::ParamValue::Number(v);
}

}  // namespace tervix::gpu::gpu_testing
