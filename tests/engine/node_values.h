// A node's value from a picture or from a mask, as the executor hands them to operations.
#pragma once

#include <utility>

#include "engine/node_value.h"

namespace tervix::engine::test {

inline NodeValue image_value(SharedImage i) {
    return NodeValue{std::in_place_index<0>, std::move(i)};
}
inline NodeValue mask_value(SharedMask m) {
    return NodeValue{std::in_place_index<1>, std::move(m)};
}

}  // namespace tervix::engine::test
