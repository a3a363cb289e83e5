// Operation classes for the band planner: whether a band of a node's output depends only on the
// same rows of its inputs, on a margin of rows, or on the whole frame. Beside them, the checked
// byte adders of the render-memory estimate.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "engine/memory.h"
#include "graph/node.h"

namespace tervix::engine {

// Class codes.
enum OpCategory : std::uint8_t {
    kOpSourceOrGroup = 0,
    kOpPerPixel = 1,
    kOpNeighbourhood = 2,
    kOpArea = 3,
    kOpPlacement = 4,
    kOpScatteredLight = 5,
    kOpMaskOrModel = 6,
    kOpDistanceField = 7,
    kOpNotListed = 255,
};

// The class of the node's type id (exact comparison). "tervix.standard_color" is per-pixel
// without texture, clarity, dehaze and zone weights, else an area adjustment.
std::uint8_t op_category(const graph::Node& node);
// The class of an id alone; "tervix.standard_color" counts as an area adjustment.
std::uint8_t op_category_of_id(std::string_view type_id);

// Sum of byte counts added as unsigned 64-bit values in order; a wrap or a running sum above
// 2^63 - 1 is MemoryError::TooLarge "working buffers".
std::expected<std::int64_t, MemoryError> checked_sum_six(std::int64_t a, std::int64_t b,
                                                         std::int64_t c, std::int64_t d,
                                                         std::int64_t e, std::int64_t f);
std::expected<std::int64_t, MemoryError> checked_sum_list(std::vector<std::int64_t> counts);

}  // namespace tervix::engine
