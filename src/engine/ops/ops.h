// Declarations of the operations the dispatch table (engine/dispatch.cpp) calls, one group per
// operations file. Each has the OpFn shape of engine/op_context.h.
#pragma once

#include "engine/op_context.h"

namespace tervix::engine::ops {

// ops/passthrough.cpp: output, depth map, export layer, file placeholder.
OpResult output(const graph::Node& node, const GatheredInputs& inputs);  // also depth_map
OpResult export_layer(const graph::Node& node, const GatheredInputs& inputs);
OpResult file(const graph::Node& node, const GatheredInputs& inputs);

// Core colour operations (ops/exposure.cpp, white_balance.cpp, color_balance.cpp, levels.cpp,
// channels.cpp, tone_mask.cpp); settings and per-pixel steps in engine/ops/color_ops.h.
OpResult exposure(const graph::Node& node, const GatheredInputs& inputs);
OpResult white_balance(const graph::Node& node, const GatheredInputs& inputs);
OpResult color_balance(const graph::Node& node, const GatheredInputs& inputs);
OpResult levels(const graph::Node& node, const GatheredInputs& inputs);
OpResult luminance_extract(const graph::Node& node, const GatheredInputs& inputs);
OpResult channel_gain(const graph::Node& node, const GatheredInputs& inputs);
OpResult channel_mixer(const graph::Node& node, const GatheredInputs& inputs);
OpResult tone_mask(const graph::Node& node, const GatheredInputs& inputs);

}  // namespace tervix::engine::ops
