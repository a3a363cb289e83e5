// Small helpers for the operation tests: catalogue nodes with parameters, one-pixel and solid
// images, running one node through the dispatch, and running an operation on a bare node.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../node_values.h"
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

inline GatheredInputs in_only(SharedImage i) {
    return {{"in", image_value(std::move(i))}};
}

// The pixel at (1, 1) of what the catalogue node of the type gives through the dispatch on a
// w x h solid of `in`; an error is thrown as its text.
inline RgbaPixel pixel_from_op(std::string_view type, const Params& params, RgbaPixel in,
                               std::uint64_t w = 4, std::uint64_t h = 4) {
    auto out = dispatch_op(type_node(type, params), in_only(solid(w, h, in)));
    if (!out) throw std::runtime_error(out.error().message());
    return (*as_image(*out))->pixel(1, 1);
}

// ---- operations run on their own ----

// A node with exactly the given parameters (the operations' own defaults for the rest).
inline graph::Node bare_node(std::string_view type, const Params& given) {
    graph::Node n = type_node(type, {}, "n");
    n.params.clear();
    for (const auto& [k, v] : given) n.params.insert_or_assign(k, v);
    return n;
}

// The operation of the type on a bare node; NotImplemented when it has not landed.
inline OpResult run_op(std::string_view type, const Params& given, const GatheredInputs& inputs) {
    OpFn op = find_op(type);
    if (!op) return std::unexpected(EngineError::not_implemented(type));
    return op(bare_node(type, given), inputs);
}

// The picture the operation of the type gives on a bare node from "in"; an error is thrown as
// its text.
inline RgbaImage image_from_op(std::string_view type, const Params& given, SharedImage in) {
    auto out = run_op(type, given, in_only(std::move(in)));
    if (!out) throw std::runtime_error(out.error().message());
    return (*as_image(*out))->clone();
}

// The mask the operation gives (a test failure and an empty mask for an error or an image).
inline MaskPlane mask_from_op(std::string_view type, const Params& given,
                              const GatheredInputs& inputs) {
    auto r = run_op(type, given, inputs);
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return MaskPlane::create(0, 0);
    }
    const SharedMask* m = as_mask(*r);
    if (!m) {
        ADD_FAILURE() << type << " gave an image";
        return MaskPlane::create(0, 0);
    }
    return (*m)->clone();
}

inline float mask_at(const MaskPlane& m, std::uint64_t x, std::uint64_t y) {
    return m.row(y)[x];
}

}  // namespace tervix::engine::test
