// Operation classes for the band planner: whether a band of a node's output depends only on the
// same rows of its inputs, on a margin of rows, or on the whole frame (the class codes and the
// classes of the ids are in engine/op_table.h). Beside them, the checked byte adders of the
// render-memory estimate.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "engine/memory.h"
#include "engine/op_table.h"
#include "graph/node.h"

namespace tervix::engine {

// The class of the node's type id (the operation table's band class; exact comparison). An id
// with the kPointwiseWithoutDetail trait ("tervix.standard_color") is per-pixel while
// standard_color_is_pointwise holds for its parameters, else its row's class (an area adjustment).
std::uint8_t op_category(const graph::Node& node);
// The class of an id alone, without reading parameters.
std::uint8_t op_category_of_id(std::string_view type_id);

// True when a standard colour node's detail pass has nothing to do: "texture", "clarity" and
// "dehaze" all 0 or absent (a non-number counts as absent) and none of the three weighted per zone
// or channel (a weight parameter whose value / 100 lies more than 1e-6 from 1).
bool standard_color_is_pointwise(const graph::ParamMap& params);

// Sum of byte counts added as unsigned 64-bit values in order; a wrap or a running sum above
// 2^63 - 1 is MemoryError::TooLarge "working buffers".
std::expected<std::int64_t, MemoryError> checked_sum_six(std::int64_t a, std::int64_t b,
                                                         std::int64_t c, std::int64_t d,
                                                         std::int64_t e, std::int64_t f);
std::expected<std::int64_t, MemoryError> checked_sum_list(std::vector<std::int64_t> counts);

}  // namespace tervix::engine
