#include "app/lib/services/share_commands.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/names.h"
#include "app/lib/frame/records/results_services.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/preview/thumbnail_render.h"
#include "app/lib/readers/value_read.h"
#include "app/serve/pages.h"
#include "app/serve/server.h"
#include "base/fs.h"
#include "base/json_record.h"
#include "base/json_write.h"
#include "base/text.h"
#include "io/encode/webp_encode.h"

namespace tervix::app {

std::optional<std::filesystem::path> default_app_local_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / "com.zorvane.tervix";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home) / ".cache" / "com.zorvane.tervix";
}

std::expected<std::filesystem::path, std::string> fresh_share_render_dir() {
    auto local = default_app_local_dir();
    if (!local) return std::unexpected(std::string("the local application-data folder is unknown"));
    const std::filesystem::path folder = *local / "serve";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);  // what cannot be removed stays in it
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    // Renders of the user's photographs: the owner's alone.
    if (::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(std::system_category().message(errno));
    }
    return folder;
}

json::JsonResult<std::vector<serve::ServeItem>> read_serve_items(json::JsonReader& reader) {
    auto items = json::read_as<std::vector<serve::ServeItem>>(reader);
    if (!items) return std::unexpected(fewer_elements_error(std::move(items.error())));
    return items;
}

ArgResult<std::vector<serve::ServeItem>> command_arg_serve_items(const ArgumentRequest& request) {
    return command_arg_with(request, read_serve_items);
}

namespace {

std::string share_info_json(const serve::ShareInfo& info) {
    return write_result(ShareStatus{info.name, info.url, info.count});
}

struct StartRequest {
    std::string name;
    std::vector<serve::ServeItem> items;
    std::filesystem::path dir;
    bool simple = false;
    bool new_link = false;
    bool all_interfaces = false;
    std::optional<std::filesystem::path> data_dir;
};

std::expected<serve::ShareInfo, std::string> start_share(const StartRequest& request) {
    std::optional<std::string> token;
    if (request.data_dir) {
        token = request.new_link ? serve::renew_share_token(*request.data_dir)
                                 : serve::read_share_token(*request.data_dir);
    }
    if (request.all_interfaces) {
        std::fprintf(stderr,
                     "tervix: the share listens on every network interface, not only the one "
                     "its link shows\n");
    }
    auto first = serve::start_share_server(
        request.name, request.items, request.dir,
        serve::share_bind_address(serve::kShareDefaultPort, request.all_interfaces), token,
        request.simple);
    if (first) return first;
    return serve::start_share_server(request.name, request.items, request.dir,
                                     serve::share_bind_address(0, request.all_interfaces), token,
                                     request.simple);
}

}  // namespace

CommandTask task_serve_cache_dir(CallMessage) {
    // A named body: g++ 12 mishandles temporaries inside a co_await expression.
    auto body = [] { return fresh_share_render_dir(); };
    auto folder = co_await run_blocking(std::move(body));
    if (!folder) co_return std::unexpected(folder.error());
    co_return CommandValue::json(json::json_string_literal(base::utf8_lossy(folder->string())));
}

CommandTask task_serve_start(CallMessage message) {
    StartRequest request;
    auto name = ServeStartArgs::read<"name">(message);
    if (!name) co_return std::unexpected(name.error());
    auto items = ServeStartArgs::read<"items">(message);
    if (!items) co_return std::unexpected(items.error());
    auto dir = ServeStartArgs::read<"dir">(message);
    if (!dir) co_return std::unexpected(dir.error());
    auto simple = ServeStartArgs::read<"simple">(message);
    if (!simple) co_return std::unexpected(simple.error());
    auto new_link = ServeStartArgs::read<"newLink">(message);
    if (!new_link) co_return std::unexpected(new_link.error());
    auto all_interfaces = ServeStartArgs::read<"allInterfaces">(message);
    if (!all_interfaces) co_return std::unexpected(all_interfaces.error());
    request.name = std::move(*name);
    request.items = std::move(*items);
    request.dir = std::move(*dir);
    request.simple = simple->value_or(false);
    request.new_link = new_link->value_or(false);
    request.all_interfaces = all_interfaces->value_or(false);
    request.data_dir = app_data_folder(*message.app);
    auto body = [request = std::move(request)] { return start_share(request); };
    auto started = co_await run_blocking(std::move(body));
    if (!started) co_return std::unexpected(started.error());
    co_return CommandValue::json(share_info_json(*started));
}

CommandTask task_serve_stop(CallMessage) {
    auto body = [] { serve::stop_share_server(); };
    co_await run_blocking(std::move(body));
    co_return CommandValue::null();
}

CommandTask task_serve_status(CallMessage) {
    auto body = [] { return serve::share_status(); };
    auto status = co_await run_blocking(std::move(body));
    if (!status) co_return CommandValue::null();
    co_return CommandValue::json(share_info_json(*status));
}

CommandTask task_write_gallery(CallMessage message) {
    auto dir = WriteGalleryArgs::read<"dir">(message);
    if (!dir) co_return std::unexpected(dir.error());
    auto name = WriteGalleryArgs::read<"name">(message);
    if (!name) co_return std::unexpected(name.error());
    auto items = WriteGalleryArgs::read<"items">(message);
    if (!items) co_return std::unexpected(items.error());
    auto body = [dir = std::filesystem::path(std::move(*dir)), name = std::move(*name),
                 items = std::move(*items)] {
        return serve::write_gallery_folder(dir, name, items);
    };
    auto written = co_await run_blocking(std::move(body));
    if (!written) co_return std::unexpected(written.error());
    co_return CommandValue::null();
}

std::expected<bool, std::string> serve_update_blocking(const AppHooks& app,
                                                       const UiGraphWire& graph,
                                                       const std::string& image_id,
                                                       bool make_live) {
    const auto folder = serve::running_share_cache_dir();
    if (!folder || !serve::share_has_item(image_id)) return false;
    auto picture =
        render_small_picture(app, graph, image_id, kSmallRenderSourceEdge, kSmallRenderSourceEdge);
    if (!picture) return std::unexpected(std::move(picture.error()));
    auto webp = io::encode_webp(*picture, 85);
    if (!webp) return std::unexpected(webp.error().fmt());
    const std::filesystem::path file = *folder / (sanitize_identifier(image_id) + ".webp");
    const std::filesystem::path temp = *folder / (sanitize_identifier(image_id) + ".webp.tmp");
    // A reader sees either the old picture or the new one; a link standing at either name is
    // neither followed nor written through.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    const std::string_view bytes(reinterpret_cast<const char*>(webp->data()), webp->size());
    if (auto written = base::write_file_atomic_via(file, temp, bytes); !written) {
        return std::unexpected(written.error().text());
    }
    return serve::touch_share_item(image_id, make_live);
}

CommandTask task_serve_update(CallMessage message) {
    auto graph = ServeUpdateArgs::read<"graph">(message);
    if (!graph) return queued_error(std::move(graph.error()));
    auto id = ServeUpdateArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto make_live = ServeUpdateArgs::read<"makeLive">(message);
    if (!make_live) return queued_error(std::move(make_live.error()));
    return pool_command(
        std::move(message),
        [graph = std::move(*graph), id = std::move(*id), make_live = *make_live](
            const AppHooks& app) { return serve_update_blocking(app, graph, id, make_live); },
        [](bool taken) { return std::string(taken ? "true" : "false"); });
}

}  // namespace tervix::app
