// tervix-dev bake warp-plan GRAPH.json LAYER: prints the nodes "Bake Warp" renders for the
// layer as a JSON array, or its refusal on stderr (exit 1).
// tervix-dev bake mask-op TEXT: reads TEXT as a layer-mask bake's operation and prints the mode
// it combines by ("Replace", "Add", "Subtract"), or the refusal on stderr (exit 1).
// tervix-dev bake GRAPH.json PHOTO --format jpg|jpeg|tiff|dng [--quality Q] [--rating N]
// [--keyword K]... [--app-data DIR] [--id ID]: bakes a real photograph as the composite bake does
// (what it plants: File pictures, the vision tools' stored results in DIR/vision, full-size depth
// and noise reduction; the full-size render, the encode with its camera record and XMP packet,
// the new file under the first free sibling name beside PHOTO), without a catalog. PHOTO is
// decoded with the default decode options and stands under every image source node as the
// photograph ID (default: the image key of its path). Prints one JSON line with the written path,
// or the failure's text on stderr with exit status 1; a bad command line exits 2.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/export/bake_layers.h"
#include "app/lib/export/bakes.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/vision/bake_commands.h"
#include "base/json_write.h"
#include "catalog/image_keys.h"
#include "graph_file.h"
#include "io/image_decode.h"
#include "io/io_error.h"

namespace tervix::dev {

namespace {

int bake_usage() {
    std::fputs(
        "usage: tervix-dev bake GRAPH.json PHOTO --format jpg|jpeg|tiff|dng [--quality Q] "
        "[--rating N] [--keyword K]... [--app-data DIR] [--id ID]\n"
        "       tervix-dev bake warp-plan GRAPH.json LAYER\n"
        "       tervix-dev bake mask-op TEXT\n",
        stderr);
    return 2;
}

std::optional<std::uint8_t> small_number(std::string_view text, unsigned most) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > most) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

int run_warp_plan(const std::filesystem::path& graph_path, std::string_view layer) {
    auto ui = read_normalized_graph_file(graph_path);
    if (!ui) {
        std::fprintf(stderr, "%s\n", ui.error().c_str());
        return 1;
    }
    auto plan = app::warp_bake_plan(*ui, layer);
    if (!plan) {
        std::fprintf(stderr, "%s\n", plan.error().c_str());
        return 1;
    }
    std::string out = "[";
    for (const std::string& id : *plan) {
        if (out.size() > 1) out += ',';
        out += json::json_string_literal(id);
    }
    std::printf("%s]\n", out.c_str());
    return 0;
}

}  // namespace

int run_bake(std::span<char*> args) {
    if (args.size() == 3 && std::string_view(args[0]) == "warp-plan") {
        return run_warp_plan(args[1], args[2]);
    }
    if (args.size() == 2 && std::string_view(args[0]) == "mask-op") {
        auto operation = app::parse_mask_operation(std::string(args[1]));
        if (!operation) {
            std::fprintf(stderr, "%s\n", operation.error().c_str());
            return 1;
        }
        const std::string_view mode = app::layer_mask_mode_name(app::layer_mask_mode(*operation));
        std::printf("%.*s\n", static_cast<int>(mode.size()), mode.data());
        return 0;
    }
    if (args.size() < 2) return bake_usage();
    const std::filesystem::path graph_path = args[0];
    app::BakeRequest request;
    request.photograph = args[1];
    std::optional<std::string> format;
    std::optional<std::filesystem::path> app_data;
    std::string image_id = catalog::image_key_for_path(request.photograph);
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        if (i + 1 >= args.size()) return bake_usage();
        const std::string_view value = args[++i];
        if (flag == "--format") {
            format = std::string(value);
        } else if (flag == "--quality") {
            const auto q = small_number(value, 255);
            if (!q) return bake_usage();
            request.quality = *q;
        } else if (flag == "--rating") {
            const auto r = small_number(value, 255);
            if (!r) return bake_usage();
            request.rating = *r;
        } else if (flag == "--keyword") {
            request.keywords.emplace_back(value);
        } else if (flag == "--app-data") {
            app_data = std::filesystem::path(value);
        } else if (flag == "--id") {
            image_id = std::string(value);
        } else {
            return bake_usage();
        }
    }
    if (!format) return bake_usage();
    auto extension = app::bake_format_extension(*format);
    if (!extension) {
        std::fprintf(stderr, "%s\n", extension.error().c_str());
        return 1;
    }
    request.extension = *extension;
    auto ui = read_normalized_graph_file(graph_path);
    if (!ui) {
        std::fprintf(stderr, "%s\n", ui.error().c_str());
        return 1;
    }
    auto decoded = io::decode_image_default(request.photograph);
    if (!decoded) {
        std::fprintf(stderr, "%s\n", decoded.error().fmt().c_str());
        return 1;
    }
    request.graph = std::make_shared<const app::UiGraphWire>(std::move(*ui));
    {
        const app::AppHooks hooks =
            app::windowless_export_hooks(app_data, image_id, request.photograph.string());
        app::ExportRequest prepared;
        prepared.graph = request.graph;
        prepared.source = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
        prepared.source_file = request.photograph;
        if (auto inputs = app::prepare_bake_inputs(hooks, image_id, prepared); !inputs) {
            std::fprintf(stderr, "%s\n", inputs.error().c_str());
            return 1;
        }
        request.source = std::move(prepared.source);
        request.planted = std::move(prepared.planted);
    }
    auto written = app::bake_and_write(std::move(request), {}, {});
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    std::printf("{\"path\":%s}\n", json::json_string_literal(io::path_display(*written)).c_str());
    return 0;
}

}  // namespace tervix::dev
