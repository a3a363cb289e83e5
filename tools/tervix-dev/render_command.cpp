// tervix-dev render GRAPH.json IN OUT [--node ID] [--band-rows N]: renders an edit graph on a
// real picture, so any operation can be checked on a file from the shell; with --band-rows the
// graph is rendered in bands of N rows and the bands are put together (a banded render must give
// the bytes of the whole-frame one).
//
// GRAPH.json is the graph record the pages send (object or array form). It is read, normalised
// and built into the engine graph as a command does; IN is decoded with the default decode
// options into linear light and registered under every image source node of the graph; the
// rendered "out" of the node named by --node (default: the graph's output node) is written to OUT
// (.pfm: linear floats; .png/.jpg: sRGB, see picture_out.h). Prints one JSON line with the size
// and the render time, or the failure's text on stderr with exit status 1; a bad command line
// exits 2.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/lib/graph/engine_graph.h"
#include "engine/banded.h"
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
    std::fputs(
        "usage: tervix-dev render GRAPH.json IN OUT.pfm|OUT.png|OUT.jpg [--node ID] "
        "[--band-rows N]\n",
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
    std::optional<std::uint64_t> band_rows;
};

// A band height of 1 to 1,000,000 rows.
std::optional<std::uint64_t> parse_band_rows(std::string_view text) {
    std::uint64_t rows = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rows);
    if (ec != std::errc{} || end != text.data() + text.size() || rows == 0 || rows > 1000000)
        return std::nullopt;
    return rows;
}

std::optional<RenderArgs> parse(std::span<char*> args) {
    if (args.size() < 3 || args.size() % 2 == 0) return std::nullopt;
    RenderArgs parsed{args[0], args[1], args[2], std::nullopt, std::nullopt};
    for (std::size_t i = 3; i + 1 < args.size(); i += 2) {
        const std::string_view flag(args[i]);
        if (flag == "--node" && !parsed.node) {
            parsed.node = args[i + 1];
        } else if (flag == "--band-rows" && !parsed.band_rows) {
            parsed.band_rows = parse_band_rows(args[i + 1]);
            if (!parsed.band_rows) return std::nullopt;
        } else {
            return std::nullopt;
        }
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

std::expected<engine::SharedImage, std::string> picture_of(const engine::NodeValue& value,
                                                           const std::string& node) {
    const engine::SharedImage* image = engine::as_image(value);
    if (image == nullptr || !*image)
        return std::unexpected(fmt::format("node '{}' renders a mask, not a picture", node));
    return *image;
}

std::expected<engine::SharedImage, std::string> render_whole(const graph::Graph& graph,
                                                             const std::string& node,
                                                             const engine::SourceTable& sources) {
    engine::Executor executor;
    auto rendered = engine::render_node_output(executor, graph, {node, "out"}, sources);
    if (!rendered) return std::unexpected(rendered.error().message());
    return picture_of(rendered->value, node);
}

// The node's picture rendered band by band, the bands stacked in row order.
std::expected<engine::SharedImage, std::string> render_in_bands(const graph::Graph& graph,
                                                                const std::string& node,
                                                                const engine::SourceTable& sources,
                                                                std::uint64_t band_rows) {
    std::vector<engine::SharedImage> bands;
    const engine::BandSink sink =
        [&](std::uint64_t, std::uint64_t,
            const engine::NodeValue& value) -> std::expected<void, engine::EngineError> {
        const engine::SharedImage* band = engine::as_image(value);
        if (band == nullptr || !*band)
            return std::unexpected(engine::EngineError::banded(
                fmt::format("node '{}' renders a mask, not a picture", node)));
        bands.push_back(*band);
        return {};
    };
    const std::string outputs[] = {node};
    auto report = engine::render_banded(graph, outputs, sources, band_rows, sink);
    if (!report) return std::unexpected(report.error().message());
    std::uint64_t width = bands.empty() ? 0 : bands.front()->width;
    std::uint64_t rows = 0;
    for (const auto& b : bands) {
        if (b->width != width) return std::unexpected(std::string("bands of different widths"));
        rows += b->height;
    }
    engine::RgbaImage whole = engine::RgbaImage::create(width, rows);
    std::uint64_t at = 0;
    for (const auto& b : bands) {
        std::copy(b->values().begin(), b->values().end(), whole.row(at));
        at += b->height;
    }
    return std::make_shared<const engine::RgbaImage>(std::move(whole));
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

    const auto start = std::chrono::steady_clock::now();
    auto image = parsed->band_rows ? render_in_bands(*graph, *node, sources, *parsed->band_rows)
                                   : render_whole(*graph, *node, sources);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!image) return fail(image.error());
    if (const auto failure = write_picture(**image, parsed->output)) return fail(*failure);
    std::printf("{\"width\":%llu,\"height\":%llu,\"render_ms\":%.3f}\n",
                static_cast<unsigned long long>((*image)->width),
                static_cast<unsigned long long>((*image)->height),
                std::chrono::duration<double, std::milli>(elapsed).count());
    return 0;
}

}  // namespace tervix::dev
