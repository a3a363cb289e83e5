// tervix-dev depth key GRAPH.json IMAGE [--id ID] [--vision DIR]: the key under which the depth
// tools store the photograph's depth raster for the graph's depth-map node, and where that file
// lies, so that a raster can be placed by hand or by a test. IMAGE is the photograph's file (its
// id, unless given, is the catalog's key of the path); DIR is the model store's folder (the
// default one without it). Prints one JSON line: the image id, the key and its fallbacks as 16
// hexadecimal digits, the depth input key, whether the file carries an OpenEXR depth pass, the
// raster's path and the geometry nodes the model's input already passed through (which a planted
// raster of the key is not carried through again; `plant --skip`).
//
// tervix-dev depth histogram GRAPH.json RASTER [--raw]: the 64 bins the depth_histogram command
// answers for a stored depth raster (through the graph's depth levels unless --raw), as one JSON
// array. tervix-dev depth at GRAPH.json RASTER X Y [--patch N]: the depth_at value at (X, Y), the
// raster taken as made for the photograph without a depth input.
//
// tervix-dev depth card RASTER [--edge N]: the graph view's card of a depth-map node whose plane
// is RASTER, as the node_thumbs command answers it (one "data:image/jpeg;base64,..." line; N
// clamped to 64..400, 160 without it).
//
// tervix-dev depth keylight GRAPH.json RASTER OUT.pfm [--node ID] [--subject MATTE]
// [--frame WxH]: the depth raster as key lights take it (the depth node's levels, stretched over
// the subject matte's own range when one is given, carried through the geometry above node ID to
// a frame of WxH, the raster's size without it, and inverted unless a key light inverts it),
// written to OUT; prints one JSON line with its size and whether a key light inverts the depth.
//
// A failure's text on stderr with exit status 1; a bad command line exits 2.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/app_paths.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/node_cards.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/vision/depth_commands.h"
#include "base/json_write.h"
#include "catalog/image_keys.h"
#include "graph_file.h"
#include "json.h"
#include "photo_key_args.h"
#include "picture_out.h"

namespace tervix::dev {
namespace {

int depth_usage() {
    std::fputs(
        "usage: tervix-dev depth key GRAPH.json IMAGE [--id ID] [--vision DIR]\n"
        "       tervix-dev depth histogram GRAPH.json RASTER [--raw]\n"
        "       tervix-dev depth at GRAPH.json RASTER X Y [--patch N]\n"
        "       tervix-dev depth card RASTER [--edge N]\n"
        "       tervix-dev depth keylight GRAPH.json RASTER OUT.pfm [--node ID] [--subject MATTE] "
        "[--frame WxH]\n",
        stderr);
    return 2;
}

int depth_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int run_depth_key(std::span<char*> args) {
    auto read = read_photo_key_args(args, 0);
    if (!read) return read.error().empty() ? depth_usage() : depth_fail(read.error());
    const app::UiGraphWire& graph = read->graph;
    const std::string& id = read->id;
    const auto exr = app::exr_pass_source(read->image);
    const auto file_key =
        exr ? std::optional(app::file_depth_key(exr->fingerprint)) : std::nullopt;
    const auto input = app::depth_input_fingerprint(graph, read->identity, file_key);
    const app::DepthKey key = app::depth_key_for(graph, id, input, read->vision);
    // The geometry the model's input already passed through, which its raster skips when planted.
    nlohmann::json seen = nlohmann::json::array();
    if (input && !exr) {
        std::vector<std::string> ids;
        for (const std::string& node : app::depth_node_geometry(graph)) ids.push_back(node);
        std::ranges::sort(ids);
        for (std::string& node : ids) seen.push_back(std::move(node));
    }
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
        {"geometry_seen", seen},
    };
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

std::optional<double> number_arg(std::string_view text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(std::string(text), &used);
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int run_histogram(std::span<char*> args) {
    if (args.size() < 2 || args.size() > 3) return depth_usage();
    const bool raw = args.size() == 3;
    if (raw && std::string_view(args[2]) != "--raw") return depth_usage();
    const auto graph = read_normalized_graph_file(args[0]);
    if (!graph) return depth_fail(graph.error());
    const auto raster = app::read_raster_file(args[1]);
    if (!raster) return depth_fail(fmt::format("{}: not a readable raster", args[1]));
    try {
        const std::string out =
            app::depth_histogram_json(app::depth_histogram_of(*graph, **raster, raw));
        std::printf("%s\n", out.c_str());
    } catch (const engine::MemoryError& refusal) {
        return depth_fail(refusal.message());
    }
    return 0;
}

int run_at(std::span<char*> args) {
    if (args.size() != 4 && args.size() != 6) return depth_usage();
    const auto x = number_arg(args[2]);
    const auto y = number_arg(args[3]);
    std::optional<double> patch = 0.0;
    if (args.size() == 6) {
        if (std::string_view(args[4]) != "--patch") return depth_usage();
        patch = number_arg(args[5]);
    }
    if (!x || !y || !patch || *patch < 0 || *patch > 4294967295.0) return depth_usage();
    const auto graph = read_normalized_graph_file(args[0]);
    if (!graph) return depth_fail(graph.error());
    const auto raster = app::read_raster_file(args[1]);
    if (!raster) return depth_fail(fmt::format("{}: not a readable raster", args[1]));
    try {
        const float value = app::depth_value_at(*graph, *raster, false, std::nullopt, *x, *y,
                                                static_cast<std::uint32_t>(*patch));
        std::printf("%s\n", json::format_json_float(value).c_str());
    } catch (const engine::MemoryError& refusal) {
        return depth_fail(refusal.message());
    }
    return 0;
}

int run_card(std::span<char*> args) {
    if (args.size() != 1 && args.size() != 3) return depth_usage();
    std::optional<std::uint64_t> edge;
    if (args.size() == 3) {
        const auto n = number_arg(args[2]);
        if (std::string_view(args[1]) != "--edge" || !n || *n < 0 || *n > 1e9 ||
            *n != static_cast<double>(static_cast<std::uint64_t>(*n)))
            return depth_usage();
        edge = static_cast<std::uint64_t>(*n);
    }
    const auto raster = app::read_raster_file(args[0]);
    if (!raster) return depth_fail(fmt::format("{}: not a readable raster", args[0]));
    try {
        const auto card = app::depth_thumbnail_data_url(**raster, app::card_edge(edge));
        if (!card) return depth_fail("the card could not be encoded");
        std::printf("%s\n", card->c_str());
    } catch (const engine::MemoryError& refusal) {
        return depth_fail(refusal.message());
    }
    return 0;
}

int run_keylight(std::span<char*> args) {
    if (args.size() < 3 || args.size() % 2 == 0) return depth_usage();
    app::KeyLightDepthContext context;
    std::optional<std::string> subject;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> frame;
    for (std::size_t i = 3; i + 1 < args.size(); i += 2) {
        const std::string_view flag = args[i];
        if (flag == "--node" && context.node_id.empty()) {
            context.node_id = args[i + 1];
            if (context.node_id.empty()) return depth_usage();
        } else if (flag == "--subject" && !subject) {
            subject = args[i + 1];
        } else if (flag == "--frame" && !frame) {
            const std::string_view text = args[i + 1];
            const auto x = text.find('x');
            if (x == std::string_view::npos) return depth_usage();
            const auto w = number_arg(text.substr(0, x));
            const auto h = number_arg(text.substr(x + 1));
            if (!w || !h || *w < 1 || *h < 1 || *w > 1e6 || *h > 1e6 || *w != std::floor(*w) ||
                *h != std::floor(*h))
                return depth_usage();
            frame = std::pair{static_cast<std::uint64_t>(*w), static_cast<std::uint64_t>(*h)};
        } else {
            return depth_usage();
        }
    }
    const auto graph = read_normalized_graph_file(args[0]);
    if (!graph) return depth_fail(graph.error());
    const auto raster = app::read_raster_file(args[1]);
    if (!raster) return depth_fail(fmt::format("{}: not a readable raster", args[1]));
    if (subject) {
        const auto matte = app::read_raster_file(*subject);
        if (!matte) return depth_fail(fmt::format("{}: not a readable raster", *subject));
        context.subject = *matte;
    }
    context.graph = &*graph;
    context.frame_width = frame ? frame->first : (*raster)->width;
    context.frame_height = frame ? frame->second : (*raster)->height;
    try {
        const engine::SharedImage shaped = app::key_light_depth_raster(context, *raster);
        if (auto failure = write_picture(*shaped, args[2])) return depth_fail(*failure);
        std::printf("{\"width\":%llu,\"height\":%llu,\"inverted_by_light\":%s}\n",
                    static_cast<unsigned long long>(shaped->width),
                    static_cast<unsigned long long>(shaped->height),
                    app::key_light_inverts_depth(*graph) ? "true" : "false");
    } catch (const engine::MemoryError& refusal) {
        return depth_fail(refusal.message());
    }
    return 0;
}

}  // namespace

int run_depth(std::span<char*> args) {
    if (args.empty()) return depth_usage();
    const std::string_view verb = args[0];
    if (verb == "key") return run_depth_key(args.subspan(1));
    if (verb == "histogram") return run_histogram(args.subspan(1));
    if (verb == "at") return run_at(args.subspan(1));
    if (verb == "card") return run_card(args.subspan(1));
    if (verb == "keylight") return run_keylight(args.subspan(1));
    return depth_usage();
}

}  // namespace tervix::dev
