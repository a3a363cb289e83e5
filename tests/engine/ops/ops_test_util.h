// Small helpers for the colour operation tests: catalogue nodes with parameters, one-pixel and
// solid images, and running one node through the dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dispatch.h"
#include "engine/node_value.h"
#include "graph/node.h"

namespace tervix::engine::test {

using Params = std::vector<std::pair<std::string, graph::ParamValue>>;

inline graph::ParamValue num(double v) {
    return graph::ParamValue::Number(v);
}
inline graph::ParamValue text(std::string t) {
    return graph::ParamValue::Text(std::move(t));
}
inline graph::ParamValue flag(bool b) {
    return graph::ParamValue::Bool(b);
}

// A catalogue node of the type with its defaults, then the given parameters set over them.
inline graph::Node type_node(std::string_view type_id, const Params& params = {},
                             std::string id = "n") {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type_id, std::move(id), false);
    if (!n) throw std::runtime_error("unknown catalogue type");
    for (const auto& [name, value] : params) n->params.insert_or_assign(name, value);
    return std::move(*n);
}

inline SharedImage solid(std::uint64_t w, std::uint64_t h, RgbaPixel p) {
    return std::make_shared<const RgbaImage>(RgbaImage::filled(w, h, p));
}

inline NodeValue image_value(SharedImage i) {
    return NodeValue{std::in_place_index<0>, std::move(i)};
}
inline NodeValue mask_value(SharedMask m) {
    return NodeValue{std::in_place_index<1>, std::move(m)};
}

inline GatheredInputs in_only(SharedImage i) {
    return {{"in", image_value(std::move(i))}};
}

}  // namespace tervix::engine::test
