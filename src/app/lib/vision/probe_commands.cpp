// The file probes: what a photograph's file (or any file) offers besides its picture, and the
// Cryptomatte object under a point of an OpenEXR render.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "app/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/file_passes.h"
#include "app/lib/vision/vision_tasks.h"
#include "base/json_write.h"
#include "io/exr/exr_planes.h"

namespace tervix::app {

namespace {

// The photograph's file path from the session's table, or none.
ArgResult<std::optional<std::string>> photo_file(const AppHooks& app, const std::string& id) {
    return with_session(app,
                        [&](Session& session) { return session_find_named_text(session, id); });
}

}  // namespace

CommandTask task_file_passes(CallMessage message) {
    auto id = command_arg_string(argument(message, "imageId"));
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto path = photo_file(*message.app, *id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [path = std::move(*path)]() -> CommandResult {
        if (!path) return CommandValue::null();
        return CommandValue::json(file_passes_json(describe_file_passes(*path)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_file_passes_at(CallMessage message) {
    auto path = command_arg_string(argument(message, "path"));
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [path = std::move(*path)]() -> CommandResult {
        return CommandValue::json(file_passes_json(describe_file_passes(path)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_matte_pick(CallMessage message) {
    auto id = command_arg_string(argument(message, "imageId"));
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto layer = command_arg_string(argument(message, "layer"));
    if (!layer) co_return std::unexpected(std::move(layer.error()));
    auto x = command_arg_f32(argument(message, "x"));
    if (!x) co_return std::unexpected(std::move(x.error()));
    auto y = command_arg_f32(argument(message, "y"));
    if (!y) co_return std::unexpected(std::move(y.error()));
    auto path = photo_file(*message.app, *id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [path = std::move(*path), layer = std::move(*layer), x = *x,
                 y = *y]() -> CommandResult {
        if (!path) return CommandValue::null();
        auto layout = io::inspect_exr_passes(*path);
        if (!layout) return std::unexpected(layout.error().fmt());
        const auto [column, row] = io::exr_pick_pixel(*layout, x, y);
        auto name = io::pick_cryptomatte_name(*path, *layout, layer, column, row);
        if (!name) return std::unexpected(name.error().fmt());
        if (!*name) return CommandValue::null();
        return CommandValue::json(json::json_string_literal(**name));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
