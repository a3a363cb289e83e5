// The memory a full-frame render needs, predicted without touching pixels: every node's output
// size from the cached or registered buffers and the parameters, the buffers alive at the worst
// moment of the depth-first evaluation under the executor's cache limit, plus source and cached
// buffers the budget does not count yet. Counts 4 bytes per stored float.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/cache_key.h"
#include "engine/errors.h"
#include "engine/node_value.h"
#include "graph/graph.h"

namespace tervix::engine {

class Executor;

// Bytes to reserve for rendering `output_id`, or the key errors of the walk, or Memory with
// TooLarge when a count overflows.
std::expected<std::uint64_t, EngineError> estimate_render_bytes(const Executor& executor,
                                                                const graph::Graph& graph,
                                                                std::string_view output_id,
                                                                const SourceTable& sources);
// The same for the index's output, the nodes' cache keys taken from and added to `keys` (a render
// hands them on to its evaluation, which then walks the keys no more).
std::expected<std::uint64_t, EngineError> estimate_render_bytes(const Executor& executor,
                                                                const GraphIndex& index,
                                                                const SourceTable& sources,
                                                                IndexedKeys& keys);

// Working bytes of a node whose output is width x height (a band of a frame frame_height rows
// high when that is not 0): 0 when disabled; the layer-style rule of the operation table for the
// layer-style effects; the warp operations' own count (engine/layer_warp.h); else width x height
// x 16 x op_pass_class.
std::expected<std::uint64_t, MemoryError> node_working_bytes(const graph::Node& node,
                                                             std::uint64_t width,
                                                             std::uint64_t height,
                                                             std::uint64_t frame_height = 0);
// The layer-style effects' working bytes; none for other types.
std::optional<std::expected<std::uint64_t, MemoryError>> fx_working_bytes(const graph::Node& node,
                                                                          std::uint64_t width,
                                                                          std::uint64_t height);
// Full-frame RGBA working planes the node's operation needs beyond its output: the operation
// table's planes (1 for a standard colour node while standard_color_is_pointwise holds), 2 for an
// id without a row.
std::uint64_t op_pass_class(const graph::Node& node);

struct Size2 {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const Size2&) const = default;
};
// Output size of an enabled crop_rotate over an input of width x height.
Size2 crop_rotate_size(const graph::ParamMap& params, std::uint64_t width, std::uint64_t height);

}  // namespace tervix::engine
