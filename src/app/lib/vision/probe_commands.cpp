// The file probes: what a photograph's file (or any file) offers besides its picture, and the
// Cryptomatte object under a point of an OpenEXR render.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/metadata_record.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/vision/file_passes.h"
#include "app/lib/vision/vision_tasks.h"
#include "base/json_write.h"
#include "base/text.h"
#include "io/exr/exr_planes.h"

namespace tervix::app {

namespace {

// The photograph's file path from the session's table, or none.
ArgResult<std::optional<std::string>> photo_file(const AppHooks& app, const std::string& id) {
    return with_session(app,
                        [&](Session& session) { return session_find_named_text(session, id); });
}

// The long edge of a catalog photograph's probe render.
constexpr std::uint64_t kCatalogProbeEdge = 1024;

LayerProbe missing(std::string text) {
    return LayerProbe{0, 0, std::move(text)};
}

}  // namespace

LayerProbe image_layer_probe_blocking(const AppHooks& app, std::string_view kind,
                                      std::string_view path, std::string_view layer,
                                      std::string_view image) {
    if (kind != "catalog") return probe_image_layer(&app, path, layer);
    const std::string id(base::trim_white_space(image));
    if (id.empty()) return missing("No photograph chosen yet.");
    auto photo = with_catalog_for_source(app, id);
    if (!photo) return missing("That photograph is no longer in this catalog.");
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(photo->path), error)) {
        return missing(fmt::format("The photograph {} is missing. It was at {}", photo->file_name,
                                   photo->path));
    }
    auto rendered = render_other_photo(app, id, "developed", false, kCatalogProbeEdge, 0);
    if (!rendered) {
        return missing(fmt::format("The photograph {} will not render: {}", photo->file_name,
                                   rendered.error()));
    }
    const engine::RgbaImage& picture = *rendered->image;
    if (picture.width < 2 || picture.height < 2)
        return missing(fmt::format("The photograph {} rendered nothing.", photo->file_name));
    return LayerProbe{picture.width, picture.height, std::nullopt};
}

CommandTask task_file_passes(CallMessage message) {
    auto id = FilePassesArgs::read<"imageId">(message);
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
    auto path = FilePassesAtArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto body = [path = std::move(*path)]() -> CommandResult {
        return CommandValue::json(file_passes_json(describe_file_passes(path)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_matte_pick(CallMessage message) {
    auto id = MattePickArgs::read<"imageId">(message);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto layer = MattePickArgs::read<"layer">(message);
    if (!layer) co_return std::unexpected(std::move(layer.error()));
    auto x = MattePickArgs::read<"x">(message);
    if (!x) co_return std::unexpected(std::move(x.error()));
    auto y = MattePickArgs::read<"y">(message);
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

namespace {

struct LayerProbeArgs {
    std::string kind;
    std::string path;
    std::string layer;
    std::string image;
};

constexpr ArgField<LayerProbeArgs> kLayerProbeFields[] = {
    arg_field<&LayerProbeArgs::kind, &command_arg_string>("kind"),
    arg_field<&LayerProbeArgs::path, &command_arg_path>("path"),
    arg_field<&LayerProbeArgs::layer, &command_arg_string>("layer"),
    arg_field<&LayerProbeArgs::image, &command_arg_string>("image"),
};

}  // namespace

ArgSpecs image_layer_probe_args() {
    return table_arg_specs<kLayerProbeFields>();
}

CommandTask task_image_layer_probe(CallMessage message) {
    auto args = read_command_args<LayerProbeArgs>(message, kLayerProbeFields);
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto body = [app = message.app, args = std::move(*args)]() -> CommandResult {
        return CommandValue::json(write_result(
            image_layer_probe_blocking(*app, args.kind, args.path, args.layer, args.image)));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
