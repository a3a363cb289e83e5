// tervix-dev render GRAPH.json IN OUT [--node ID] [--band-rows N] [--source ID=FILE]...: renders
// an edit graph on a real picture, so any operation can be checked on a file from the shell.
//
// GRAPH.json is the graph record the pages send (object or array form). It is read, normalised
// and built into the engine graph as a command does; IN is decoded with the default decode
// options into linear light and registered under every image source node of the graph; each
// --source registers another decoded picture under its ID (an image source node's id, or the key
// a mask operation takes its raster from), over IN. The rendered "out" of the node named by
// --node (default: the graph's output node) is written to OUT (.pfm: linear floats; .png/.jpg:
// sRGB, see picture_out.h); a mask is written as a grey picture (PFM: its values; PNG and JPEG:
// one byte of value x 255 per pixel, not through the display curve). --band-rows renders through
// the banded road in bands of N rows. Prints one JSON line with the size and the render time, or
// the failure's text on stderr with exit status 1; a bad command line exits 2.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lib/graph/engine_graph.h"
#include "engine/banded.h"
#include "engine/executor.h"
#include "engine/node_value.h"
#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "graph/node.h"
#include "graph_file.h"
#include "io/image_decode.h"
#include "picture_out.h"

namespace tervix::dev {

namespace {

constexpr std::string_view kImageSourceType = "tervix.image_source";
constexpr std::string_view kOutputType = "tervix.output";

int render_usage() {
    std::fputs(
        "usage: tervix-dev render GRAPH.json IN OUT.pfm|OUT.png|OUT.jpg [--node ID] "
        "[--band-rows N] [--source ID=FILE]...\n",
        stderr);
    return 2;
}

int render_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

struct RenderArgs {
    std::filesystem::path graph;
    std::filesystem::path input;
    std::filesystem::path output;
    std::optional<std::string> node;
    std::optional<std::uint64_t> band_rows;
    std::vector<std::pair<std::string, std::filesystem::path>> sources;
};

// A whole number of at least 1.
std::optional<std::uint64_t> band_rows_of(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n >= 1 ? std::optional(n) : std::nullopt;
}

std::optional<RenderArgs> parse_render_args(std::span<char*> args) {
    if (args.size() < 3) return std::nullopt;
    RenderArgs parsed{args[0], args[1], args[2], std::nullopt, std::nullopt, {}};
    for (std::size_t i = 3; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string_view flag = args[i];
        const std::string_view value = args[i + 1];
        if (flag == "--node" && !parsed.node) {
            parsed.node = std::string(value);
        } else if (flag == "--band-rows" && !parsed.band_rows) {
            parsed.band_rows = band_rows_of(value);
            if (!parsed.band_rows) return std::nullopt;
        } else if (flag == "--source") {
            const auto eq = value.find('=');
            if (eq == 0 || eq == std::string_view::npos || eq + 1 == value.size())
                return std::nullopt;
            parsed.sources.emplace_back(std::string(value.substr(0, eq)),
                                        std::filesystem::path(value.substr(eq + 1)));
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

// A mask as a grey picture: PFM keeps the values; for the 8-bit formats each value is decoded
// from the display curve first, so the written byte is the value x 255.
engine::RgbaImage grey_picture(const engine::MaskPlane& mask, bool floats) {
    engine::RgbaImage out = engine::RgbaImage::create(mask.width, mask.height);
    const float* v = mask.data.data();
    float* p = out.data.data();
    for (std::uint64_t i = 0; i < mask.pixel_count(); ++i) {
        const float g = floats ? v[i] : engine::color::decode(engine::clamp01(v[i]));
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = g;
        p[4 * i + 3] = 1.0f;
    }
    return out;
}

// Collects the bands of one output into a whole value.
struct BandAssembly {
    std::vector<float> values;
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    bool mask = false;

    engine::BandSink sink() {
        return [this](std::uint64_t, std::uint64_t first,
                      const engine::NodeValue& band) -> std::expected<void, engine::EngineError> {
            if (first != rows)
                return std::unexpected(engine::EngineError::banded("bands arrived out of order"));
            mask = engine::as_mask(band) != nullptr;
            width = engine::value_width(band);
            rows += engine::value_height(band);
            if (const engine::SharedMask* m = engine::as_mask(band))
                values.insert(values.end(), (*m)->values().begin(), (*m)->values().end());
            else {
                const auto& img = **engine::as_image(band);
                values.insert(values.end(), img.values().begin(), img.values().end());
            }
            return {};
        };
    }

    engine::NodeValue value() const {
        if (mask) {
            engine::MaskPlane m = engine::MaskPlane::create(width, rows);
            std::copy(values.begin(), values.end(), m.data.data());
            return engine::make_mask_value(std::move(m));
        }
        engine::RgbaImage img = engine::RgbaImage::create(width, rows);
        std::copy(values.begin(), values.end(), img.data.data());
        return engine::make_image_value(std::move(img));
    }
};

std::expected<engine::NodeValue, std::string> render(const graph::Graph& graph,
                                                     const std::string& node,
                                                     const engine::SourceTable& sources,
                                                     std::optional<std::uint64_t> band_rows) {
    if (band_rows) {
        BandAssembly assembly;
        const std::string outputs[] = {node};
        auto report = engine::render_banded(graph, outputs, sources, *band_rows, assembly.sink());
        if (!report) return std::unexpected(report.error().message());
        return assembly.value();
    }
    engine::Executor executor;
    auto rendered = engine::render_node_output(executor, graph, {node, "out"}, sources);
    if (!rendered) return std::unexpected(rendered.error().message());
    return rendered->value;
}

}  // namespace

int run_render(std::span<char*> args) {
    const auto parsed = parse_render_args(args);
    if (!parsed) return render_usage();
    const auto graph = read_graph(parsed->graph);
    if (!graph) return render_fail(graph.error());
    const auto node = target_node(*graph, parsed->node);
    if (!node) return render_fail(node.error());

    auto decoded = io::decode_image(parsed->input, io::ImageDecodeOptions{});
    if (!decoded) return render_fail(decoded.error().fmt());
    const auto picture = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    engine::SourceTable sources;
    for (const auto& [id, n] : graph->nodes()) {
        if (n.type_id == kImageSourceType)
            sources[id] = engine::RegisteredSource{picture, 1, false};
    }
    std::uint64_t stamp = 1;
    for (const auto& [id, path] : parsed->sources) {
        auto other = io::decode_image(path, io::ImageDecodeOptions{});
        if (!other) return render_fail(fmt::format("{}: {}", path.string(), other.error().fmt()));
        sources[id] = engine::RegisteredSource{
            std::make_shared<const engine::RgbaImage>(std::move(*other)), ++stamp, false};
    }

    const auto start = std::chrono::steady_clock::now();
    const auto rendered = render(*graph, *node, sources, parsed->band_rows);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!rendered) return render_fail(rendered.error());
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<std::string> failure;
    if (const engine::SharedMask* mask = engine::as_mask(*rendered)) {
        const bool floats = parsed->output.extension() == ".pfm";
        failure = write_picture(grey_picture(**mask, floats), parsed->output);
        width = (*mask)->width;
        height = (*mask)->height;
    } else {
        const engine::RgbaImage& image = **engine::as_image(*rendered);
        failure = write_picture(image, parsed->output);
        width = image.width;
        height = image.height;
    }
    if (failure) return render_fail(*failure);
    std::printf("{\"width\":%llu,\"height\":%llu,\"render_ms\":%.3f}\n",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                std::chrono::duration<double, std::milli>(elapsed).count());
    return 0;
}

}  // namespace tervix::dev
