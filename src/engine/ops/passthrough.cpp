// The small operations computed by the dispatch itself: output and depth map pass their "in"
// image on, export layer passes its first image or mask, and a file node that reaches the
// dispatch has no registered source.
#include "engine/ops/families.h"

namespace tervix::engine::ops {

namespace {

OpResult output(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    return NodeValue{std::in_place_index<0>, std::move(*in)};
}

OpResult export_layer(const graph::Node&, const GatheredInputs& inputs) {
    if (const InputEntry* e = find_input(inputs, "image")) return e->value;
    if (const InputEntry* e = find_input(inputs, "mask")) return e->value;
    return make_image_value(RgbaImage::create(1, 1));
}

OpResult file(const graph::Node& node, const GatheredInputs&) {
    return std::unexpected(EngineError::no_source(node.id));
}

constexpr OpRow kPassthroughRows[] = {
    {"tervix.output", output},
    {"tervix.depth_map", output},
    {"tervix.export_layer", export_layer},
    {"tervix.file", file},
};

}  // namespace

std::span<const OpRow> passthrough_rows() {
    return kPassthroughRows;
}

}  // namespace tervix::engine::ops
