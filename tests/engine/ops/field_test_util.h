// Helpers of the field and advanced operation tests: running one node through its operation row
// and making a mask of given values.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/dispatch.h"
#include "ops_test_util.h"

namespace tervix::engine::test {

// The catalogue node of the type with the parameters set, through the dispatch's row.
inline OpResult run(std::string_view type, const Params& params, const GatheredInputs& inputs) {
    OpFn op = find_op(type);
    if (!op) return std::unexpected(EngineError::not_implemented(type));
    return op(type_node(type, params), inputs);
}

inline SharedMask mask_of(std::uint64_t w, std::uint64_t h, const std::vector<float>& v) {
    MaskPlane m = MaskPlane::create(w, h);
    std::copy(v.begin(), v.end(), m.data.begin());
    return std::make_shared<const MaskPlane>(std::move(m));
}

}  // namespace tervix::engine::test
