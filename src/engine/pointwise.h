// Pointwise operations as row steps: an operation whose every output pixel depends only on the
// same input pixel and its settings offers a step made from its node's parameters. A step maps a
// range of rows; several steps run one after the other on the same rows (row block by row block,
// so the pixels stay in the processor's cache) give the same bits as running the operations one
// at a time, each into a new image. The operations of this table run through these steps
// themselves (pointwise_op), and the executor fuses chains of them (Executor::set_fuse_pointwise).
//
// An operation opts in through its row of the operation table (op_table.cpp), which points at a
// function from the node's parameters to its step, built with lane_step (a lane kernel,
// engine/ops/pixel_kernels.h) and defined in the operation's own file.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "engine/buffers.h"
#include "engine/op_context.h"
#include "engine/op_table.h"
#include "engine/ops/pixel_kernels.h"
#include "graph/node.h"

namespace tervix::engine {

// Maps rows [y0, y1) of `in` into the same rows of `out` (of in's size; may be `in` itself).
using PointwiseRowsFn =
    std::function<void(const RgbaImage& in, RgbaImage& out, std::uint64_t y0, std::uint64_t y1)>;

// A node's step; without rows the node hands its input on unchanged (the same buffer).
struct PointwiseStep {
    PointwiseRowsFn rows;
};

// ---- the steps ----

// The step maker of an operation type that offers one (its operation-table row's, exact id), or
// null.
PreparePointwise find_pointwise(std::string_view type_id);

// The pixel count of the frame that `in` belongs to: the band frame's inside a band, else in's
// own. Read it on the evaluating thread.
std::uint64_t pointwise_frame_pixels(const RgbaImage& in);

// The steps the operation table points at (each in its operation's file).
PointwiseStep white_balance_step(const graph::ParamMap& params, std::uint64_t frame_pixels);
PointwiseStep exposure_step(const graph::ParamMap& params, std::uint64_t frame_pixels);
PointwiseStep levels_step(const graph::ParamMap& params, std::uint64_t frame_pixels);
PointwiseStep channel_mixer_step(const graph::ParamMap& params, std::uint64_t frame_pixels);

// ---- running steps ----

// The steps in order over every pixel of `in`, in parallel by rows: `in` itself when no step has
// rows, else one new image. Throws the MemoryError of RgbaImage::create on a refusal.
SharedImage run_pointwise_steps(const SharedImage& in, std::span<const PointwiseStep> steps);

// An operation of the table run alone: the image on "in" through the node's step.
OpResult pointwise_op(const graph::Node& node, const GatheredInputs& inputs,
                      PreparePointwise prepare);

// The step of a lane kernel with its settings (copied into the step), on the kernel's default
// lane set (see map_pixel_lanes_into); none when keep_input(settings) holds.
template <class Settings, class KeepInput, class Kernel>
PointwiseStep lane_step(const Settings& settings, KeepInput&& keep_input, const Kernel& kernel) {
    if (keep_input(settings)) return {};
    return {[settings, kernel, set = detail::default_lane_set<Settings, Kernel>()](
                const RgbaImage& in, RgbaImage& out, std::uint64_t y0, std::uint64_t y1) {
        lane_rows_on(set, in, out, settings, kernel, y0, y1);
    }};
}

}  // namespace tervix::engine
