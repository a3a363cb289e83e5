// tervix-dev export GRAPH.json IN OUT --format F [--max-edge N] [--quality Q] [--overwrite]
//                   [--vision DIR --id ID] [--matte]:
// exports a real picture through the program's export road, as a batch export does: IN is opened
// as the program opens a photograph for export (rows decoded on demand where the file has a row
// source, so that a plain export streams its bands into the encoder; RAW files and the like
// decoded whole), with the graph's develop options, and stands under every image source node.
// The File nodes' pictures are planted; with --vision the graph's smart masks of the photograph
// keyed ID are planted as unattended renders plant them: read from the model store DIR, or
// computed with its installed models and stored there. Then the Output node's alpha and the Export
// Layer nodes (layer files beside a TIFF, layers inside an OpenEXR), the render, the fit and the
// guarded write. --matte asks for the transparent export (the first smart mask's raster
// multiplies the alpha where the format carries one). TERVIX_MEMORY_LIMIT_MB caps the memory
// budget as it caps the program's exports. Notes go to standard error as "export {level}: {IN}:
// {note}". Prints one JSON line with the written path, its size, the layers written, how the
// picture was rendered ("streamed in N bands of R rows" or "rendered whole"), the bytes the
// export reserved for it, and what it really held: the resident bytes just before the export and
// at their peak during it ("rss_before", "peak_rss", Linux's VmRSS and VmHWM, the peak reset when
// the export starts) and the budgeted arrays alive before it and at their peak
// ("budget_before", "budget_peak"); or the failure's text on stderr with exit status 1; a bad
// command line exits 2.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/lib/export/export_inputs.h"
#include "app/lib/export/export_job.h"
#include "app/lib/export/export_layers.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/vision/smart_masks.h"
#include "base/json_write.h"
#include "base/process_memory.h"
#include "engine/memory.h"
#include "graph_file.h"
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

// The tool has no catalog: a Catalog node finds no photograph.
class NoCatalog final : public app::CatalogImageLookup {
public:
    std::optional<std::filesystem::path> image_path(std::string_view) const override {
        return std::nullopt;
    }
};

// The key the photograph is listed under when no --id names it.
constexpr std::string_view kToolImageId = "photo";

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
    const app::WarningSink sink = app::stderr_warning_sink(input.filename().string());
    const std::string id = image_id.value_or(std::string(kToolImageId));
    app::ExportRequest request;
    // The program's exports run under the memory cap of TERVIX_MEMORY_LIMIT_MB when it is set.
    std::optional<engine::MemoryBudgetOverride> capped;
    if (auto cap = app::preview_memory_cap()) capped.emplace(std::move(cap));
    if (auto opened = app::open_windowless_source(std::nullopt, id, input,
                                                  app::source_develop_options(*ui), request);
        !opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    request.graph = std::make_shared<const app::UiGraphWire>(std::move(*ui));
    const NoCatalog no_catalog;
    const std::filesystem::path no_graphs;
    const app::ExtensionCaps caps =
        app::extension_capabilities(app::export_file_extension(output, settings.format));
    if (auto prepared = app::prepare_windowless_request(
            app::UnattendedSources{no_graphs, no_catalog, vision}, std::nullopt, id, caps, request,
            sink);
        !prepared) {
        std::fprintf(stderr, "%s\n", prepared.error().c_str());
        return 1;
    }
    const std::size_t layers = request.layers.size();
    // A photograph decoded whole counts against the budget while it renders, as in batch mode.
    if (request.source) engine::current_memory_budget()->retain_image(request.source);
    app::export_render_note().mode.clear();
    const std::shared_ptr<engine::MemoryBudget> budget = engine::current_memory_budget();
    budget->reset_allocation_high_water();
    const std::uint64_t budget_before = budget->allocated_bytes();
    base::reset_peak_resident();
    const std::uint64_t rss_before = base::status_bytes("VmRSS");
    auto written = app::run_export_job(std::move(request), output, settings, sink, {});
    const std::uint64_t peak_rss = std::max(base::status_bytes("VmHWM"), rss_before);
    const std::uint64_t budget_peak = budget->allocation_high_water();
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    const app::ExportRenderNote& note = app::export_render_note();
    std::printf(
        "{\"path\":%s,\"width\":%u,\"height\":%u,\"layers\":%zu,\"render\":%s,"
        "\"reserved\":%llu,\"rss_before\":%llu,\"peak_rss\":%llu,\"budget_before\":%llu,"
        "\"budget_peak\":%llu}\n",
        json::json_string_literal(io::path_display(written->path)).c_str(), written->width,
        written->height, layers, json::json_string_literal(app::export_render_shape(note)).c_str(),
        static_cast<unsigned long long>(note.reserved), static_cast<unsigned long long>(rss_before),
        static_cast<unsigned long long>(peak_rss), static_cast<unsigned long long>(budget_before),
        static_cast<unsigned long long>(budget_peak));
    return 0;
}

}  // namespace tervix::dev
