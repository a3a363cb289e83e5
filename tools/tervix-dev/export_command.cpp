// tervix-dev export GRAPH.json IN OUT --format F [--max-edge N] [--quality Q] [--overwrite]
//                   [--vision DIR --id ID] [--matte]:
// exports a real picture through the export road as a batch export would: the Output node's
// alpha and the Export Layer nodes (layer files beside a TIFF, layers inside an OpenEXR), the
// render, the fit and the guarded write. IN is decoded with the default decode options and
// stands under every image source node. With --vision the graph's smart masks of the photograph
// keyed ID are planted as unattended renders plant them: read from the model store DIR, or
// computed with its installed models and stored there. --matte asks for the transparent export
// (the first smart mask's raster multiplies the alpha where the format carries one). Notes go to
// standard error as "export {level}: {IN}: {note}". Prints one JSON line with the written path,
// its size and the layers written, or the failure's text on stderr with exit status 1; a bad
// command line exits 2.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/lib/export/export_job.h"
#include "app/lib/export/export_layers.h"
#include "app/lib/vision/smart_masks.h"
#include "base/json_write.h"
#include "graph_file.h"
#include "io/image_decode.h"
#include "io/io_error.h"

namespace tervix::dev {

namespace {

int export_usage() {
    std::fputs(
        "usage: tervix-dev export GRAPH.json IN OUT --format F [--max-edge N] [--quality Q] "
        "[--overwrite] [--vision DIR --id ID] [--matte]\n",
        stderr);
    return 2;
}

std::optional<std::uint32_t> export_count(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int run_export(std::span<char*> args) {
    if (args.size() < 3) return export_usage();
    const std::filesystem::path graph_path = args[0];
    const std::filesystem::path input = args[1];
    const std::filesystem::path output = args[2];
    app::ExportJobSettings settings;
    settings.quality = 90;
    bool format_given = false;
    std::optional<std::filesystem::path> vision;
    std::optional<std::string> image_id;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        if (flag == "--overwrite") {
            settings.allow_overwrite = true;
            continue;
        }
        if (flag == "--matte") {
            settings.matte = true;
            continue;
        }
        if (i + 1 >= args.size()) return export_usage();
        const std::string_view value = args[++i];
        if (flag == "--format") {
            settings.format = std::string(value);
            format_given = true;
        } else if (flag == "--max-edge") {
            settings.max_edge = export_count(value);
            if (!settings.max_edge) return export_usage();
        } else if (flag == "--quality") {
            const auto q = export_count(value);
            if (!q || *q > 100) return export_usage();
            settings.quality = static_cast<std::uint8_t>(*q);
        } else if (flag == "--vision") {
            vision = std::filesystem::path(value);
        } else if (flag == "--id") {
            image_id = std::string(value);
        } else {
            return export_usage();
        }
    }
    if (!format_given || vision.has_value() != image_id.has_value()) return export_usage();
    auto ui = read_normalized_graph_file(graph_path);
    if (!ui) {
        std::fprintf(stderr, "%s\n", ui.error().c_str());
        return 1;
    }
    auto decoded = io::decode_image_default(input);
    if (!decoded) {
        std::fprintf(stderr, "%s\n", decoded.error().fmt().c_str());
        return 1;
    }
    const app::WarningSink sink = app::stderr_warning_sink(input.filename().string());
    app::ExportRequest request;
    request.graph = std::make_shared<const app::UiGraphWire>(std::move(*ui));
    request.source = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    if (vision) {
        request.planted = app::unattended_smart_masks(*vision, *request.graph, *image_id,
                                                      request.source, input);
    }
    auto extras = app::export_alpha_and_layers(*request.graph, request.source, request.planted,
                                               output, settings.format, sink);
    if (!extras) {
        std::fprintf(stderr, "%s\n", extras.error().c_str());
        return 1;
    }
    const std::size_t layers = extras->layers.size();
    request.alpha = std::move(extras->alpha);
    request.layers = std::move(extras->layers);
    request.picture = std::move(extras->picture);
    auto written = app::run_export_job(std::move(request), output, settings, sink, {});
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    std::printf("{\"path\":%s,\"width\":%u,\"height\":%u,\"layers\":%zu}\n",
                json::json_string_literal(io::path_display(written->path)).c_str(), written->width,
                written->height, layers);
    return 0;
}

}  // namespace tervix::dev
