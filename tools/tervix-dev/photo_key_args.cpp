/*
 * Turns the argument list into a PhotoKeyArgs. The options are checked first, so a bad command
 * line fails before the graph file is read. The identity is built last, from the graph, image and
 * id already stored.
 */
#include "photo_key_args.h"

#include <optional>
#include <string_view>

#include "app/lib/frame/app_paths.h"
#include "app/lib/preview/source_identity.h"
#include "catalog/image_keys.h"
#include "graph_file.h"

namespace tervix::dev {

std::expected<PhotoKeyArgs, std::string> read_photo_key_args(std::span<char*> args,
                                                             std::size_t extra) {
    const std::size_t first_option = 2 + extra;
    if (args.size() < first_option) return std::unexpected(std::string());
    std::optional<std::string> id;
    std::optional<std::filesystem::path> vision;
    // Options are flag and value pairs: with extra = 1 they start at index 3, and a flag without a
    // value fails. A repeated flag falls to the else branch, because its optional is already set.
    for (std::size_t i = first_option; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return std::unexpected(std::string());
        const std::string_view flag = args[i];
        if (flag == "--id" && !id) {
            id = args[i + 1];
        } else if (flag == "--vision" && !vision) {
            vision = std::filesystem::path(args[i + 1]);
        } else {
            return std::unexpected(std::string());
        }
    }
    auto graph = read_normalized_graph_file(args[0]);
    if (!graph) return std::unexpected(std::move(graph.error()));
    PhotoKeyArgs out;
    out.graph = std::move(*graph);
    out.image = std::filesystem::absolute(args[1]);
    out.id = id ? *id : catalog::image_key_for_path(out.image);
    // The data folder is looked up only without --vision, so failing to find it is no error when
    // the option is given.
    if (!vision) {
        const auto data = app::default_app_data_dir();
        if (!data) return std::unexpected(std::string(app::kAppDataUnknownText));
        vision = *data / "vision";
    }
    out.vision = std::move(*vision);
    for (std::size_t i = 2; i < first_option; ++i) out.positional.emplace_back(args[i]);
    out.identity =
        app::source_identity(out.id, out.image, app::source_develop_options(out.graph)) + "|g0";
    return out;
}

}  // namespace tervix::dev
