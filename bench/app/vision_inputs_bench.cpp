// The vision inputs of a render: a graph of four subject smart masks (each masking an exposure
// node) over a 6000 x 4000 photograph, with the four masks' 1600 x 1067 rasters stored in
// "smartinputs". In alternating rounds, medians reported:
//   first_ms    prepare_vision_node_inputs and the alignment on a fresh session (four PNG
//               decodes, planting, alignment)
//   warm_ms     the same again on that session (the memo hit; bar 5 ms)
//   preview_ms  render_executor's preview of the same graph after a slider change, its source
//               already decoded (the peer)
//   first_ratio first_ms / preview_ms (bar 0.5)
//   opening_preview_ms  the first preview of the photograph on a new session (decode included)
//   opening_ratio       first_ms / opening_preview_ms
//   keys_only_ms        the preparation with no stored files (stamps and look-ups alone)
//   load_1min   the machine's load while the rounds ran
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/library/session.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/vision_inputs.h"
#include "base/fs.h"
#include "bench/app/bench_graphs.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "io/encode/png_encode.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;
namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(9);
constexpr int kMasks = 4;
// The stored rasters' size and the preview's (a smoke run's photograph is small, and its rasters
// a tenth of the size).
const std::uint64_t kMaskWidth = tervix::bench::full_or_smoke<std::uint64_t>(1600, 160);
const std::uint64_t kMaskHeight = tervix::bench::full_or_smoke<std::uint64_t>(1067, 107);
const std::uint64_t kPreviewWidth =
    tervix::bench::full_or_smoke<std::uint64_t>(2048, tervix::bench::kPhotoWidth);
const std::uint64_t kPreviewHeight =
    tervix::bench::full_or_smoke<std::uint64_t>(1365, tervix::bench::kPhotoHeight);

using tervix::bench::run_shell;
using tervix::bench::ui_node;

app::UiConnection wire(std::string from, std::string to, std::string port = "in") {
    return app::UiConnection{{std::move(from), "out"}, {std::move(to), std::move(port)}};
}

// src -> e0 -> e1 -> e2 -> e3 -> out, smart mask i (reading src) masking e_i.
app::UiGraphWire masked_graph() {
    app::UiGraphWire graph;
    graph.graph_id = "g";
    graph.nodes.push_back(ui_node("src", "tervix.image_source", "{}"));
    std::string last = "src";
    for (int i = 0; i < kMasks; ++i) {
        const std::string mask = fmt::format("sm{}", i);
        const std::string exposure = fmt::format("e{}", i);
        graph.nodes.push_back(ui_node(mask, "tervix.smart_mask", R"({"mode":"subject"})"));
        graph.nodes.push_back(ui_node(exposure, "tervix.exposure", R"({"exposure":0.25})"));
        graph.connections.push_back(wire("src", mask));
        graph.connections.push_back(wire(last, exposure));
        graph.connections.push_back(wire(mask, exposure, "mask"));
        last = exposure;
    }
    graph.nodes.push_back(ui_node("out", "tervix.output", "{}"));
    graph.connections.push_back(wire(last, "out"));
    return graph;
}

app::AppHooks hooks_for(const fs::path& data, const fs::path& photo) {
    app::AppHooks hooks;
    hooks.session = std::make_shared<app::SessionState>();
    hooks.app_data_dir = [data] { return std::optional<fs::path>(data); };
    auto guard = hooks.session->session.lock();
    (*guard)->photo_path_table["img"] = app::PhotoPathEntry{photo.string(), false};
    return hooks;
}

// The preparation as a preview runs it: the photograph planted, then the vision inputs and their
// alignment to its frame.
bool prepare(const app::AppHooks& hooks, const app::UiGraphWire& graph, const fs::path& vision,
             const tervix::engine::SharedImage& picture) {
    app::SourceValueMap planted;
    planted["src"] = tervix::engine::RegisteredSource{picture, 1, false};
    app::prepare_vision_node_inputs(hooks, graph, "img", vision, planted);
    if (planted.size() != 1 + kMasks) return false;
    return app::align_planted_sources(hooks, graph, planted, app::planted_frame(graph, planted),
                                      {"src"})
        .has_value();
}

void BM_VisionInputs(benchmark::State& state) {
    tervix::test_support::TempDir dir{"vision-inputs-bench"};
    const fs::path photo = dir / "flower.jpg";
    if (run_shell(fmt::format("convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize "
                              "{}x{}! -quality 92 '{}'",
                              tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight,
                              photo.string())) != 0) {
        state.SkipWithError("convert failed");
        return;
    }
    const fs::path data = dir / "data";
    const fs::path vision = data / "vision";
    const app::UiGraphWire graph = masked_graph();
    // Four discs of different radii, stored where the editor keeps them.
    {
        const app::AppHooks probe = hooks_for(data, photo);
        for (int i = 0; i < kMasks; ++i) {
            tervix::engine::RgbaImage disc =
                tervix::engine::RgbaImage::create(kMaskWidth, kMaskHeight);
            const double scale = static_cast<double>(kMaskWidth) / 1600.0;
            for (std::uint64_t y = 0; y < kMaskHeight; ++y)
                for (std::uint64_t x = 0; x < kMaskWidth; ++x) {
                    const double r = std::hypot(x - kMaskWidth / 2.0, y - (kMaskHeight - 1) / 2.0);
                    const float v = r < (200.0 + 100.0 * i) * scale ? 1.0f : 0.0f;
                    disc.set_pixel(x, y, {v, v, v, 1.0f});
                }
            const auto png = tervix::io::encode_png8_display(disc);
            const app::UiNode& mask = graph.nodes[1 + 2 * i];
            const std::uint64_t stamp = app::vision_node_stamp(
                "img", mask, app::depth_map_settings(graph),
                app::file_depth_input(probe, graph, "img", app::photo_depth(probe, "img")), photo);
            const fs::path file = app::smart_input_path(vision, stamp);
            fs::create_directories(file.parent_path());
            if (!png || !tervix::base::write_file_atomic(
                            file, std::string_view(reinterpret_cast<const char*>(png->data()),
                                                   png->size()))) {
                state.SkipWithError("raster write failed");
                return;
            }
        }
    }
    // The preview-size picture the preparation plants beside (the preview's own source).
    app::PreviewRequest request;
    request.graph = graph;
    request.image_id = "img";
    request.preview_edge = 2048;
    // The peer: a preview of the open photograph (its source decoded once beforehand) after a
    // slider change on the last exposure node, so that the chain renders again every round.
    const app::AppHooks viewer = hooks_for(data, photo);
    if (auto warmed = app::render_executor(viewer, request); !warmed) {
        state.SkipWithError(warmed.error().c_str());
        return;
    }
    std::vector<double> first;
    std::vector<double> warm;
    std::vector<double> preview;
    std::vector<double> opening_preview;
    std::vector<double> keys_only;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // The peer first on odd rounds, second on even ones.
            const auto render = [&] {
                app::set_ui_param(request.graph.nodes[2 * kMasks].params, "exposure",
                                  app::json_float(0.3 + 0.01 * round));
                const auto start = Clock::now();
                auto rendered = app::render_executor(viewer, request);
                if (!rendered) state.SkipWithError(rendered.error().c_str());
                preview.push_back(ms_since(start));
            };
            if (round % 2 == 1) render();
            const auto picture = std::make_shared<const tervix::engine::RgbaImage>(
                tervix::engine::RgbaImage::create(kPreviewWidth, kPreviewHeight));
            const app::AppHooks fresh = hooks_for(data, photo);
            auto start = Clock::now();
            if (!prepare(fresh, graph, vision, picture)) state.SkipWithError("nothing planted");
            first.push_back(ms_since(start));
            start = Clock::now();
            if (!prepare(fresh, graph, vision, picture)) state.SkipWithError("nothing planted");
            warm.push_back(ms_since(start));
            if (round % 2 == 0) render();
            // The first preview of the photograph on a new session (its decode included).
            const app::AppHooks opening = hooks_for(data, photo);
            start = Clock::now();
            if (auto opened = app::render_executor(opening, request); !opened)
                state.SkipWithError(opened.error().c_str());
            opening_preview.push_back(ms_since(start));
            // The preparation without the files (its keys and look-ups alone).
            const app::AppHooks bare = hooks_for(data, photo);
            start = Clock::now();
            (void)prepare(bare, graph, dir / "no-vision", picture);
            keys_only.push_back(ms_since(start));
        }
    }
    state.counters["first_ms"] = median(first);
    state.counters["warm_ms"] = median(warm);
    state.counters["preview_ms"] = median(preview);
    state.counters["first_ratio"] = median(first) / median(preview);
    state.counters["opening_preview_ms"] = median(opening_preview);
    state.counters["opening_ratio"] = median(first) / median(opening_preview);
    state.counters["keys_only_ms"] = median(keys_only);
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_VisionInputs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
