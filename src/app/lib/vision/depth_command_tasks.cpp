// The depth tools' command tasks: each reads its arguments, refuses what needs a model that is not
// installed, and runs its body on the blocking pool.
#include "app/lib/vision/depth_commands.h"

#include <memory>
#include <utility>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/model_status.h"
#include "base/json_write.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

// Shared by the depth tasks and the denoise tasks. The graph is read first, so a call in which
// both arguments are bad reports the graph's error.
ArgResult<GraphAndImage> read_graph_and_image(const CallMessage& message) {
    auto graph = GraphAndImageArgs::read<"graph">(message);
    if (!graph) return std::unexpected(std::move(graph.error()));
    auto id = GraphAndImageArgs::read<"imageId">(message);
    if (!id) return std::unexpected(std::move(id.error()));
    return GraphAndImage{std::move(*graph), std::move(*id)};
}

namespace {

// A model's record when it is installed in the store.
const vision::ModelSource* installed_model(const fs::path& vision, std::string_view id) {
    // Null stands for two cases, an id the catalogue does not know and a known model that is not
    // in the store; callers answer both with the same text.
    const vision::ModelSource* source = vision::find_model_source(id);
    return source != nullptr && vision::is_model_installed(vision, *source) ? source : nullptr;
}

// Runs a body answering {version, work} on the blocking pool.
template <class Body>
CommandTask run_raster_body(Body body) {
    // The wrapper is mutable so that it can call a body whose call operator is not const. A failed
    // body passes its text on unchanged as the command's error; only a success is written as JSON.
    auto wrapped = [body = std::move(body)]() mutable -> CommandResult {
        auto made = body();
        if (!made) return std::unexpected(std::move(made.error()));
        return CommandValue::json(write_result(*made));
    };
    return run_command_body(std::move(wrapped));
}

}  // namespace

// Everything that can refuse the call is settled here, before the body is started, so a missing
// model is reported without opening a preview.
CommandTask task_depth_map(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    // Looked up once and moved into the body, so the model test below and the run itself act on
    // the same answer. This and the settings must be read before `args` is moved away.
    PhotoDepth photo = photo_depth(*message.app, args->image_id);
    const DepthMapSettings settings = depth_map_settings(args->graph);
    // The photograph's own depth pass needs no model.
    if (!photo.exr && installed_model(*vision, depth_model_id(settings)) == nullptr)
        co_return std::unexpected(std::string(kModelNotInstalledText));
    auto running =
        run_raster_body([app = message.app, args = std::move(*args), vision = std::move(*vision),
                         settings, photo = std::move(photo)] {
            return depth_map_blocking(*app, args.graph, args.image_id, vision, settings, photo);
        });
    co_return co_await std::move(running);
}

// Of the two matting models the dynamic one is preferred; with only birefnet_lite installed, that
// one is used. The choice matters for storage too, because the model's id goes into the key of the
// stored matte.
CommandTask task_depth_subject(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    const vision::ModelSource* model = installed_model(*vision, "birefnet_dynamic");
    if (model == nullptr) model = installed_model(*vision, "birefnet_lite");
    if (model == nullptr) co_return std::unexpected(std::string(kModelNotInstalledText));
    // The model record is captured by value, so the body holds its own copy and not the catalogue
    // pointer.
    auto running = run_raster_body(
        [app = message.app, args = std::move(*args), vision = std::move(*vision), model = *model] {
            return depth_subject_blocking(*app, args.graph, args.image_id, vision, model);
        });
    co_return co_await std::move(running);
}

CommandTask task_surface_normals(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    // Unlike the depth map, there is no exception for a photograph with its own depth pass:
    // without the normals model the call is refused.
    if (installed_model(*vision, kNormalsModelId) == nullptr)
        co_return std::unexpected(std::string(kModelNotInstalledText));
    auto running =
        run_raster_body([app = message.app, args = std::move(*args), vision = std::move(*vision)] {
            return surface_normals_blocking(*app, args.graph, args.image_id, vision);
        });
    co_return co_await std::move(running);
}

// No model is tested for, since this command only reads a raster that already exists. The body
// finds the models folder itself, so a folder error surfaces from there and not from this task.
CommandTask task_depth_at(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto x = DepthAtArgs::read<"x">(message);
    if (!x) co_return std::unexpected(std::move(x.error()));
    auto y = DepthAtArgs::read<"y">(message);
    if (!y) co_return std::unexpected(std::move(y.error()));
    auto patch = DepthAtArgs::read<"patch">(message);
    if (!patch) co_return std::unexpected(std::move(patch.error()));
    // An omitted patch is passed on as 0. The x and y values are copied as read, with no range
    // test at this level.
    auto body = [app = message.app, args = std::move(*args), x = *x, y = *y,
                 patch = patch->value_or(0)]() -> CommandResult {
        auto value = depth_at_blocking(*app, args.graph, args.image_id, x, y, patch);
        if (!value) return std::unexpected(std::move(value.error()));
        return CommandValue::json(json::format_json_float(*value));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

// An omitted `raw` counts as false, which lets the graph's depth levels shape the histogram. A
// depth map that was not computed is a success here and is answered with JSON null, so callers
// must expect either null or an array.
CommandTask task_depth_histogram(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto raw = DepthHistogramArgs::read<"raw">(message);
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    auto body = [app = message.app, args = std::move(*args), vision = std::move(*vision),
                 raw = raw->value_or(false)]() -> CommandResult {
        auto bins = depth_histogram_blocking(*app, args.graph, args.image_id, vision, raw);
        if (!bins) return std::unexpected(std::move(bins.error()));
        return CommandValue::json(depth_histogram_json(*bins));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_depth_forget(CallMessage message) {
    auto args = read_graph_and_image(message);
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Success carries no data, hence the JSON null. Errors from the folder look-up or the session
    // come out of the body.
    auto body = [app = message.app, args = std::move(*args)]() -> CommandResult {
        if (auto forgot = depth_forget_blocking(*app, args.graph, args.image_id); !forgot)
            return std::unexpected(std::move(forgot.error()));
        return CommandValue::null();
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
