// The blur reach of the smart and matte masks, for the banded planner.
#pragma once

#include <cstdint>

#include "graph/node.h"

namespace tervix::engine::ops {

// max(1, feather / 100 x 0.06 x min(Wf, Hf)) and max(1, |expand| / 100 x 0.08 x min(Wf, Hf)),
// truncated; (Wf, Hf) the band frame's size when a band is set, else (width, height).
std::uint64_t matte_feather_px(const graph::Node& node, std::uint64_t width, std::uint64_t height);
std::uint64_t matte_expand_px(const graph::Node& node, std::uint64_t width, std::uint64_t height);

}  // namespace tervix::engine::ops
