// tervix-dev depth key GRAPH.json IMAGE [--id ID] [--vision DIR]: the key under which the depth
// tools store the photograph's depth raster for the graph's depth-map node, and where that file
// lies, so that a raster can be placed by hand or by a test. IMAGE is the photograph's file (its
// id, unless given, is the catalog's key of the path); DIR is the model store's folder (the
// default one without it). Prints one JSON line: the image id, the key and its fallbacks as 16
// hexadecimal digits, the depth input key, whether the file carries an OpenEXR depth pass and the
// raster's path. A failure's text on stderr with exit status 1; a bad command line exits 2.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/lib/vision/depth_inputs.h"
#include "app/lib/vision/raster_keys.h"
#include "photo_key_args.h"

namespace tervix::dev {
namespace {

namespace fs = std::filesystem;

int usage() {
    std::fputs("usage: tervix-dev depth key GRAPH.json IMAGE [--id ID] [--vision DIR]\n", stderr);
    return 2;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int run_key(std::span<char*> args) {
    auto read = read_photo_key_args(args, 0);
    if (!read) return read.error().empty() ? usage() : fail(read.error());
    const app::UiGraphWire& graph = read->graph;
    const std::string& id = read->id;
    const auto exr = app::exr_pass_source(read->image);
    const auto file_key =
        exr ? std::optional(app::file_depth_key(exr->fingerprint)) : std::nullopt;
    const auto input = app::depth_input_fingerprint(graph, read->identity, file_key);
    const app::DepthKey key = app::depth_key_for(graph, id, input, read->vision);
    nlohmann::json fallbacks = nlohmann::json::array();
    for (const std::uint64_t c :
         app::fallback_depth_keys(id, app::depth_map_settings(graph), input))
        fallbacks.push_back(app::raster_key_hex(c));
    const nlohmann::json out = {
        {"image_id", id},
        {"key", app::raster_key_hex(key.key)},
        {"input", input ? nlohmann::json(app::raster_key_hex(*input)) : nlohmann::json(nullptr)},
        {"exr_depth", exr.has_value()},
        {"raster", key.raster.string()},
        {"fallbacks", fallbacks},
    };
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace

int run_depth(std::span<char*> args) {
    if (args.empty()) return usage();
    if (std::string_view(args[0]) == "key") return run_key(args.subspan(1));
    return usage();
}

}  // namespace tervix::dev
