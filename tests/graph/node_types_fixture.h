// The node registry of the node-type tests, built once, and its types looked up by id.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "graph/node.h"

namespace tervix::graph::types_testing {

inline const NodeRegistry& registry() {
    static const NodeRegistry kRegistry = build_node_registry();
    return kRegistry;
}

inline const NodeType& type(std::string_view id) {
    const NodeType* t = registry().get(id);
    EXPECT_NE(t, nullptr) << id;
    static const NodeType kEmpty;
    return t ? *t : kEmpty;
}

}  // namespace tervix::graph::types_testing
