// The float values at the edges of the kernels' inputs: not-a-number and infinity.
#pragma once

#include <limits>

namespace tervix::engine::test {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace tervix::engine::test
