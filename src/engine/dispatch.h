// Operation dispatch: the one place where a node type id "tervix.<op>" becomes the operation
// that computes it. The table itself is data in dispatch.cpp.
#pragma once

#include <span>
#include <string_view>

#include "engine/op_context.h"

namespace tervix::engine {

// One row of the dispatch table: an id and its operation (null: not implemented yet).
struct OpRow {
    std::string_view id;
    OpFn op;
};

// Runs the operation of the node's type id (exact, case-sensitive comparison). An id without an
// operation is NotImplemented "node type '{}' is not implemented in the CPU engine yet".
OpResult dispatch_op(const graph::Node& node, const GatheredInputs& inputs);

// The 110 rows of the table, in table order.
std::span<const OpRow> dispatch_table();

// The operation of an id, or null (unknown id or not implemented yet).
OpFn find_op(std::string_view type_id);

}  // namespace tervix::engine
