// tervix-dev render GRAPH.json IN OUT [--node ID]: renders an edit graph on a real picture, so
// any operation can be checked on a file from the shell.
//
// GRAPH.json is the graph record the pages send (object or array form). It is read, normalised
// and built into the engine graph as a command does; IN is decoded with the default decode
// options into linear light and registered under every image source node of the graph; the
// rendered "out" of the node named by --node (default: the graph's output node) is written to OUT
// (.pfm: linear floats; .png/.jpg: sRGB, see picture_out.h). Prints one JSON line with the size
// and the render time, or the failure's text on stderr with exit status 1; a bad command line
// exits 2.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/lib/graph/engine_graph.h"
#include "engine/executor.h"
#include "engine/node_value.h"
#include "graph/node.h"
#include "graph_file.h"
#include "io/image_decode.h"
#include "picture_out.h"

namespace tervix::dev {

namespace {

constexpr std::string_view kImageSourceType = "tervix.image_source";
constexpr std::string_view kOutputType = "tervix.output";

int usage() {
    std::fputs("usage: tervix-dev render GRAPH.json IN OUT.pfm|OUT.png|OUT.jpg [--node ID]\n",
               stderr);
    return 2;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

struct RenderArgs {
    std::filesystem::path graph;
    std::filesystem::path input;
    std::filesystem::path output;
    std::optional<std::string> node;
};

std::optional<RenderArgs> parse(std::span<char*> args) {
    if (args.size() != 3 && args.size() != 5) return std::nullopt;
    RenderArgs parsed{args[0], args[1], args[2], std::nullopt};
    if (args.size() == 5) {
        if (std::string_view(args[3]) != "--node") return std::nullopt;
        parsed.node = args[4];
    }
    return parsed;
}

std::expected<graph::Graph, std::string> read_graph(const std::filesystem::path& path) {
    auto ui = read_normalized_graph_file(path);
    if (!ui) return std::unexpected(std::move(ui.error()));
    return app::build_engine_graph(*ui, graph::engine_node_registry());
}

// The node whose "out" is rendered: the one named, else the first output node in id order.
std::expected<std::string, std::string> target_node(const graph::Graph& graph,
                                                    const std::optional<std::string>& named) {
    if (named) {
        if (!graph.nodes().contains(*named))
            return std::unexpected(fmt::format("node '{}' is not in the graph", *named));
        return *named;
    }
    for (const auto& [id, node] : graph.nodes()) {
        if (node.type_id == kOutputType) return id;
    }
    return std::unexpected(std::string("the graph has no output node (name one with --node)"));
}

}  // namespace

int run_render(std::span<char*> args) {
    const auto parsed = parse(args);
    if (!parsed) return usage();
    const auto graph = read_graph(parsed->graph);
    if (!graph) return fail(graph.error());
    const auto node = target_node(*graph, parsed->node);
    if (!node) return fail(node.error());

    auto decoded = io::decode_image(parsed->input, io::ImageDecodeOptions{});
    if (!decoded) return fail(decoded.error().fmt());
    const auto picture = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    engine::SourceTable sources;
    for (const auto& [id, n] : graph->nodes()) {
        if (n.type_id == kImageSourceType)
            sources[id] = engine::RegisteredSource{picture, 1, false};
    }

    engine::Executor executor;
    const auto start = std::chrono::steady_clock::now();
    auto rendered = engine::render_node_output(executor, *graph, {*node, "out"}, sources);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!rendered) return fail(rendered.error().message());
    const engine::SharedImage* image = engine::as_image(rendered->value);
    if (image == nullptr || !*image)
        return fail(fmt::format("node '{}' renders a mask, not a picture", *node));
    if (const auto failure = write_picture(**image, parsed->output)) return fail(*failure);
    std::printf("{\"width\":%llu,\"height\":%llu,\"render_ms\":%.3f}\n",
                static_cast<unsigned long long>((*image)->width),
                static_cast<unsigned long long>((*image)->height),
                std::chrono::duration<double, std::milli>(elapsed).count());
    return 0;
}

}  // namespace tervix::dev
