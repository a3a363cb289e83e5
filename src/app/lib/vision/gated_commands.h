// The frame of the retouching commands that need a model and the render gate (the inpainting
// fill and the selection polish): the arguments read in order, the model-store folder found, the
// model's presence checked, and only then the gate awaited on the async side (a missing model
// answers at once, however long a preview holds the gate; no other lock is held while waiting).
// The gate's guard then travels into the body on the blocking pool, which decides how long to
// keep it; destroying the body releases it on every path. Also the small readings of a graph
// that the retouching commands share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/vision/depth_commands.h"
#include "engine/node_value.h"

namespace tervix::app {

// graph, imageId and nodeId, read in that order.
struct GraphNodeArgs {
    UiGraphWire graph;
    std::string image_id;
    std::string node_id;
};
using GraphNodeArgList =
    ArgList<Arg<"graph", &parse_graph_arg>, Arg<"imageId", &command_arg_string>,
            Arg<"nodeId", &command_arg_string>>;
ArgResult<GraphNodeArgs> read_graph_node_args(const CallMessage& message);
// What inpaint_fill reads after those three.
using InpaintFillArgs = ArgList<Arg<"maskNode", &command_arg_optional_string>>;

// The first wire into that port of that node, or null.
const UiConnection* first_wire_into(const UiGraphWire& graph, std::string_view node,
                                    std::string_view port);

// A node's value as one plane of width x height: a mask as it is, a picture's red channel,
// resampled when its size differs. Throws the engine's MemoryError.
std::vector<float> value_plane_at(const engine::NodeValue& value, std::uint64_t width,
                                  std::uint64_t height);

// Whether the catalogue knows the model and its files are in the store.
bool vision_model_installed(const std::filesystem::path& vision, std::string_view model);

// The task: `args` as read (a failure answers its text), the store's folder, kModelNotInstalledText
// without `model`, the gate, then `run(app, args, vision, guard)` on the blocking pool, answering
// a CommandResult.
template <class Args, class Run>
CommandTask gated_model_task(CallMessage message, ArgResult<Args> args, std::string_view model,
                             Run run) {
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    if (!vision_model_installed(*vision, model))
        co_return std::unexpected(std::string(kModelNotInstalledText));
    auto waiting = lock_render_gate();
    RenderGate::Guard gate = co_await std::move(waiting);
    auto body = [app = message.app, args = std::move(*args), vision = std::move(*vision),
                 gate = std::move(gate), run]() mutable -> CommandResult {
        return run(*app, args, vision, std::move(gate));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
