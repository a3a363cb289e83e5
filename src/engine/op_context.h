// The operation contract: every operation takes the node and its gathered inputs and returns one
// value or an engine error. These helpers fetch inputs by port name, read parameters with the
// operation's own defaults, and tell an operation about the render it is part of (band frame,
// region of interest, pixel scale). All of them run on the evaluating thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/errors.h"
#include "engine/node_value.h"
#include "graph/node.h"

namespace tervix::engine {

using OpResult = std::expected<NodeValue, EngineError>;
// One operation. Operations never see wires or other nodes.
using OpFn = OpResult (*)(const graph::Node& node, const GatheredInputs& inputs);

// A node type id and the operation that computes it.
struct OpRow {
    std::string_view id;
    OpFn op = nullptr;
};

// ---- inputs ----

// The value of the first entry named `port`, or InputNotConnected (port, node).
std::expected<NodeValue, EngineError> input_value(const GatheredInputs& inputs,
                                                  std::string_view port, std::string_view node_id);
// As input_value, then the image; a mask there is WrongValueType (port, node).
std::expected<SharedImage, EngineError> input_image(const GatheredInputs& inputs,
                                                    std::string_view port,
                                                    std::string_view node_id);
// The mask on `port`, or none when the port is not connected or holds an image.
inline const SharedMask* mask_input(const GatheredInputs& inputs, std::string_view port) {
    const InputEntry* e = find_input(inputs, port);
    return e ? as_mask(e->value) : nullptr;
}
// The node's value when it leaves its input image as it is.
inline NodeValue same_image(const SharedImage& image) {
    return NodeValue{std::in_place_index<0>, image};
}

// ---- parameters ----

// A Number narrowed to f32; absent, Bool or Text: the default narrowed.
float number_param_or(const graph::ParamMap& params, std::string_view name, double fallback);
// A percentage parameter as a fraction: number_param_or / 100.
inline float percent_param_or(const graph::ParamMap& params, std::string_view name,
                              double fallback) {
    return number_param_or(params, name, fallback) / 100.0f;
}
// A Bool as it is; a Number is true when not 0 (NaN true); absent or Text: the default.
bool bool_param_or(const graph::ParamMap& params, std::string_view name, bool fallback);
// The node's text (or the registry default), trimmed and lower-cased (A-Z only). With options:
// the value when it is one of them; otherwise InvalidParam "'{}' is not one of: {}" for a strict
// declaration, else the stored default unchanged.
std::expected<std::string, EngineError> text_param_or_default(const graph::Node& node,
                                                              std::string_view name);
// "px_scale" raised to at least 0.0001; 1 when absent or not a number.
float px_scale_param(const graph::ParamMap& params);

// ---- render context ----

struct FrameDims {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t row_offset = 0;
};
// The thread's band frame (width, height, row offset), else (width, height, 0).
FrameDims band_frame_or_image_dims(std::uint64_t width, std::uint64_t height);
// The output rows of an operation that reads its whole input: (0, height) outside a band; in a
// band the band's rows, provided the input is the whole frame (width x height the frame's size,
// the band inside it); otherwise Banded "{subject} needs its whole input frame in a band: the
// input is {} by {}, the frame {} by {}".
struct RowWindow {
    std::uint64_t first = 0;
    std::uint64_t rows = 0;
};
std::expected<RowWindow, EngineError> whole_input_band_window(std::string_view subject,
                                                              std::uint64_t width,
                                                              std::uint64_t height);
// The shorter side of the whole picture in this render's pixels: min(W / roi_w, H / roi_h), with
// (W, H) the band frame's size when there is one.
float roi_fraction(const graph::ParamMap& params, std::uint64_t width, std::uint64_t height);
// floor(0.006 x min(W, H)) with (W, H) the band frame's size when there is one.
std::uint64_t black_white_radius(std::uint64_t width, std::uint64_t height);

// ---- small helpers beside the contract ----

// InvalidParam for the parameter "curve" with the node's id and the detail.
EngineError curve_param_error(const graph::Node& node, std::string_view detail);

struct SolveResult {
    bool found = false;
    float x = 0.0f;
};
// False position with the Illinois correction for f(x) = y on [a, b], at most n steps.
SolveResult solve_to_target(const std::function<std::optional<float>(float)>& f, float y, float a,
                            float b, std::uint32_t n);

}  // namespace tervix::engine
