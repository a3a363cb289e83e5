// tervix-dev probe sample IN X Y [RADIUS]
// tervix-dev probe gamut GRAPH.json IN
// tervix-dev probe trace GRAPH.json IN X Y
// tervix-dev probe lookup GRAPH.json IN NODE X Y tone|around
//
// The analysis probes on a real picture, as the editor's commands answer them but without the
// program: IN decoded with the default decode options (linear light, whole) and registered under
// every image-source node of GRAPH.json. "sample" is the colour sampler's reading around (X, Y)
// (RADIUS a share of the shorter side, default 0.01); "gamut" renders every node of the main chain
// and prints the gamut report; "trace" prints one row per main-chain node for the point (X, Y) of
// the output; "lookup" reads the tone equaliser's or the recolour node's curve position at the
// node's input (the noise estimate is noise-level's). Each prints one JSON line (the
// command's answer), or the failure's text on stderr with exit status 1; a bad command line
// exits 2.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/gamut_report.h"
#include "app/lib/preview/pixel_trace.h"
#include "app/lib/preview/tool_input.h"
#include "app/lib/render/session_jobs.h"
#include "engine/executor.h"
#include "float_arg.h"
#include "graph/node.h"
#include "graph_file.h"
#include "io/image_decode.h"

namespace tervix::dev {

namespace {

int probe_usage() {
    std::fputs(
        "usage: tervix-dev probe sample IN X Y [RADIUS]\n"
        "       tervix-dev probe gamut GRAPH.json IN\n"
        "       tervix-dev probe trace GRAPH.json IN X Y\n"
        "       tervix-dev probe lookup GRAPH.json IN NODE X Y tone|around\n",
        stderr);
    return 2;
}

int probe_fail(const std::string& text) {
    std::fprintf(stderr, "tervix-dev probe: %s\n", text.c_str());
    return 1;
}

std::expected<engine::SharedImage, std::string> probe_decode(const char* path) {
    auto decoded = io::decode_image(path, io::ImageDecodeOptions{});
    if (!decoded) return std::unexpected(decoded.error().fmt());
    return std::make_shared<const engine::RgbaImage>(std::move(*decoded));
}

// The graph and the picture as a probe of the program holds them.
struct Loaded {
    app::UiGraphWire ui;
    app::ProbeSource probe;
};

std::expected<Loaded, std::string> load(const char* graph_path, const char* picture_path) {
    auto ui = read_normalized_graph_file(graph_path);
    if (!ui) return std::unexpected(std::move(ui.error()));
    auto picture = probe_decode(picture_path);
    if (!picture) return std::unexpected(std::move(picture.error()));
    Loaded loaded{std::move(*ui), {}};
    loaded.probe.picture = *picture;
    for (const app::UiNode& node : loaded.ui.nodes) {
        if (node.type == "tervix.image_source" || node.type == "tervix.group")
            loaded.probe.sources[node.id] = engine::RegisteredSource{*picture, 1, false};
    }
    auto built = app::build_engine_graph(loaded.ui, graph::engine_node_registry());
    if (!built) return std::unexpected(std::move(built.error()));
    loaded.probe.graph = std::move(*built);
    return loaded;
}

int run_sample(std::span<char*> args) {
    if (args.size() != 3 && args.size() != 4) return probe_usage();
    float x = 0, y = 0, radius = 0.01f;
    if (!parse_float(args[1], x) || !parse_float(args[2], y)) return probe_usage();
    if (args.size() == 4 && !parse_float(args[3], radius)) return probe_usage();
    auto picture = probe_decode(args[0]);
    if (!picture) return probe_fail(picture.error());
    app::ColorSample sample = app::sample_pixel_stats(**picture, x, y, radius);
    sample.source = std::string(app::kOriginalSource);
    std::puts(app::write_result(sample).c_str());
    return 0;
}

int run_gamut(std::span<char*> args) {
    if (args.size() != 2) return probe_usage();
    auto loaded = load(args[0], args[1]);
    if (!loaded) return probe_fail(loaded.error());
    const app::UiGraphIndex index(loaded->ui);
    engine::Executor executor;
    std::vector<app::ChainFigure> figures;
    for (std::string_view id : app::main_chain_to_output(index)) {
        auto value = app::render_probe_node(executor, loaded->probe, id);
        if (!value) continue;
        const auto* image = engine::as_image(*value);
        if (image != nullptr && *image)
            figures.push_back(app::ChainFigure{std::string(id), app::gamut_stats(**image)});
    }
    std::puts(app::write_result(app::summarize_gamut_chain(figures)).c_str());
    return 0;
}

int run_trace(std::span<char*> args) {
    if (args.size() != 4) return probe_usage();
    float x = 0, y = 0;
    if (!parse_float(args[2], x) || !parse_float(args[3], y)) return probe_usage();
    auto loaded = load(args[0], args[1]);
    if (!loaded) return probe_fail(loaded.error());
    engine::Executor executor;
    const app::AppHooks hooks;
    auto rows = app::trace_pixel_through_chain(hooks, loaded->ui, x, y, executor, loaded->probe);
    std::puts(app::write_command_result(std::move(rows)).c_str());
    return 0;
}

int run_lookup(std::span<char*> args) {
    if (args.size() != 6) return probe_usage();
    float x = 0, y = 0;
    if (!parse_float(args[3], x) || !parse_float(args[4], y)) return probe_usage();
    const std::string_view kind = args[5];
    if (kind != "tone" && kind != "around") return probe_fail(app::unknown_curve_lookup_text(kind));
    auto loaded = load(args[0], args[1]);
    if (!loaded) return probe_fail(loaded.error());
    const graph::Node* node = loaded->probe.graph->node(args[2]);
    if (node == nullptr) return probe_fail(std::string(app::kNodeMissingText));
    auto chosen = app::tool_input_node(loaded->ui, *loaded->probe.graph, args[2], "in");
    if (!chosen) return probe_fail(std::string(app::kNothingFeedsText));
    engine::Executor executor;
    auto value = app::render_probe_node(executor, loaded->probe, *chosen);
    if (!value) return probe_fail(value.error());
    const auto* image = engine::as_image(*value);
    if (image == nullptr || !*image) return probe_fail(std::string(app::kInputNotPictureText));
    const auto planes = app::curve_lookup_planes(kind, node->params, **image);
    const auto reading = app::read_curve_lookup(
        kind, planes, app::sample_index((*image)->width, (*image)->height, x, y));
    std::puts(app::write_result(reading).c_str());
    return 0;
}

}  // namespace

int run_probe(std::span<char*> args) {
    if (args.empty()) return probe_usage();
    const std::string_view verb = args[0];
    const auto rest = args.subspan(1);
    try {
        if (verb == "sample") return run_sample(rest);
        if (verb == "gamut") return run_gamut(rest);
        if (verb == "trace") return run_trace(rest);
        if (verb == "lookup") return run_lookup(rest);
    } catch (const engine::MemoryError& refusal) {
        return probe_fail(refusal.message());
    }
    return probe_usage();
}

}  // namespace tervix::dev
