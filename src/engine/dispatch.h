// Operation dispatch: the one place where a node type id "tervix.<op>" becomes the operation that
// computes it. The operation families (ops/families.h) export their {id, function} rows; the
// dispatch joins them once into a hashed index. Ids without a function, known to the operation
// table or not, answer NotImplemented.
#pragma once

#include <span>
#include <string_view>

#include "engine/op_context.h"

namespace tervix::engine {

// ---- the joined families ----

// One family: its name and its rows.
struct OpFamily {
    std::string_view name;
    std::span<const OpRow> (*rows)();
};
// The families in join order.
std::span<const OpFamily> op_families();
// The operation of an id in the joined families (exact, case-sensitive), or null.
OpFn find_op(std::string_view type_id);
// The family that binds an id's operation, or null.
const OpFamily* find_op_family(std::string_view type_id);

// ---- dispatch ----

// Runs the operation of the node's type id: the first row of `extra` with that id (rows handed to
// an executor, e.g. test operations; empty in production), else the joined families' function.
// An id without either is NotImplemented "node type '{}' is not implemented in the CPU engine yet".
OpResult dispatch_op(const graph::Node& node, const GatheredInputs& inputs,
                     std::span<const OpRow> extra = {});

}  // namespace tervix::engine
