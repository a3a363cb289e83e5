// The per-node wrapper around every operation: what a disabled node passes on, the inputs that
// come from registered images (planted raster, key-light normals), the mask weight, mask_off, and
// the node-level mask that limits an operation to part of the frame. Also the readers of secondary
// output ports and the mask through which a node applies (layer export).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/node_value.h"
#include "engine/op_context.h"
#include "graph/node.h"

namespace tervix::engine {

// Evaluates one node: runs its operation through dispatch_op (with `extra_ops` looked up first)
// and applies the node-level mask. Takes the gathered inputs over. node_id names the node in
// DisabledNoInput and builds the normal-map key. May throw MemoryError from the buffers it makes.
OpResult apply_node_mask(std::string_view node_id, const graph::Node& node, GatheredInputs inputs,
                         bool depth_measured, const SourceTable& sources,
                         std::span<const OpRow> extra_ops = {});

// Weights the "mask" input by `mask_weight` (finite and below 1), or appends a uniform mask of the
// weight when the node has a "mask" port but none is wired.
void apply_mask_weight(const graph::Node& node, GatheredInputs& inputs);
// "mask_off" set: Bool true, or a Number other than 0 (NaN counts as set).
bool mask_off_set(const graph::ParamMap& params);
// "mask_weight" when it is a finite Number below 1, else none.
std::optional<double> usable_mask_weight(const graph::ParamMap& params);

// "<node>@<port>".
std::string source_port_key(std::string_view node_id, std::string_view port);
// The registered image's red channel clamped to 0..1 as a mask, or a 0 x 0 mask.
NodeValue source_port_mask(std::string_view node_id, std::string_view port,
                           const SourceTable& sources);

struct ExportMask {
    std::vector<float> values;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
// The mask through which the node applies, at the size of its "in" image; none without a "mask"
// port or without an "in" image.
std::optional<ExportMask> node_export_mask(const graph::Node& node, const GatheredInputs& inputs);

// The render note for a node-level mask of another size than the node's "in" image.
std::string mask_size_note(std::string_view node_id, std::uint64_t mask_w, std::uint64_t mask_h,
                           std::uint64_t in_w, std::uint64_t in_h);

}  // namespace tervix::engine
