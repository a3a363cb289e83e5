// The full-resolution matte of a 24 MP JPEG (6000 x 4000) through the dispatcher, with the mock
// models of tests/vision/make_mock_models.py as the model store (a luminance edge-refinement
// model) and a selection whose preview matte differs from its marquee in a soft disc, in
// alternating rounds; medians reported with the load average:
//   matte_ms          polish_matte_full on a fresh session: the full decode, the marquee at full
//                     size, the model over the changed window's tiles, the 8-bit PNG written
//   export_ms         export_to of the same graph as a 16-bit TIFF on a fresh session
//   matte_vs_export   matte_ms / export_ms (bar 3)
//   cached_ms         render_preview of the selection's mask with its raster cached in the session
//   preview_ms        the same render on a session without the raster (the preview matte)
//   cached_vs_preview cached_ms / preview_ms (bar 1.1)
//   reserved_mb       the matte's memory reservation; bar_mb 32 bytes a pixel and 1 GiB
//   allocated_mb      the high-water of the budgeted buffers allocated during the matte
//   tiles, load       the tiles of one run; the one-minute load average at the end
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/fullmatte/command.h"
#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/raster_keys.h"
#include "base/json.h"
#include "bench/app/dispatch_hooks.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "engine/memory.h"
#include "io/encode/png_encode.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::invoke;
using tervix::bench::median;
using tervix::bench::ms_since;
namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(5);

// Photograph -> selection (a marquee with a smart matte, no contrast) -> nothing; photograph ->
// output. `feather` changes the selection between preview renders.
std::string graph_json(int feather) {
    return fmt::format(
        R"({{"graph_id":"g","nodes":[
        {{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},
        {{"id":"sel","type":"tervix.selection_mask","enabled":true,"params":{{
          "regions":"[{{\"kind\":\"marquee\",\"x0\":0.25,\"y0\":0.25,\"x1\":0.75,\"y1\":0.75}}]",
          "strokes":"[]","matte_id":"smart","matte_contrast":0,"feather":{}}}}},
        {{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],
      "connections":[{{"from":["src","out"],"to":["sel","in"]}},
        {{"from":["src","out"],"to":["out","in"]}}]}})",
        feather);
}

// The selection's preview matte at 2048 x 1365 (a smoke run's at its photograph's size): the
// marquee and a soft disc right of it.
bool write_preview_matte(const fs::path& file) {
    const std::uint64_t w =
        tervix::bench::full_or_smoke<std::uint64_t>(2048, tervix::bench::kPhotoWidth);
    const std::uint64_t h =
        tervix::bench::full_or_smoke<std::uint64_t>(1365, tervix::bench::kPhotoHeight);
    auto image = tervix::engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const bool marquee = x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4;
            const double dx = static_cast<double>(x) - 0.85 * w;
            const double dy = static_cast<double>(y) - 0.5 * h;
            const float v = dx * dx + dy * dy < 3600.0 ? 0.6f : marquee ? 1.0f : 0.0f;
            image.set_pixel(x, y, {v, v, v, 1.0f});
        }
    }
    auto png = tervix::io::encode_png8_display(image);
    if (!png) return false;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    return true;
}

std::optional<std::uint64_t> matte_id_of(const std::string& graph) {
    auto value = tervix::json::parse_json_value(graph);
    if (!value) return std::nullopt;
    auto ui = app::read_ui_graph(*value);
    if (!ui) return std::nullopt;
    for (const app::UiNode& node : ui->nodes)
        if (node.id == "sel") return app::full_matte_id(*ui, "photo", node);
    return std::nullopt;
}

void BM_FullResolutionMatte(benchmark::State& state) {
    tervix::test_support::TempDir dir{"full-matte-bench"};
    const fs::path photo = dir / "photo.jpg";
    const fs::path vision = dir / "data" / "vision";
    if (!tervix::bench::write_photo_and_mock_store(photo, vision)) {
        state.SkipWithError("the photograph or the mock store could not be made");
        return;
    }
    const auto matte_id = matte_id_of(graph_json(0));
    if (!matte_id || !write_preview_matte(app::smart_input_path(vision, *matte_id))) {
        state.SkipWithError("the preview matte could not be placed");
        return;
    }
    const fs::path raster = app::full_matte_raster_path(vision, *matte_id);
    const std::string matte_args =
        fmt::format(R"({{"graph":{},"imageId":"photo","nodeId":"sel"}})", graph_json(0));
    const auto budget = tervix::engine::current_memory_budget();
    std::vector<double> matte, exported, cached, preview, allocated;
    double tiles = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::error_code ec;
            fs::remove(raster, ec);
            const auto hooks = tervix::bench::photo_hooks(dir / "data", "photo", photo);
            const auto handler = app::make_invoke_handler(hooks);
            budget->reset_allocation_high_water();
            const double before = static_cast<double>(budget->allocated_bytes());
            auto start = Clock::now();
            const std::string made = invoke(handler, "polish_matte_full", matte_args);
            matte.push_back(ms_since(start));
            allocated.push_back(static_cast<double>(budget->allocation_high_water()) - before);
            if (made.find("\"done\"") == std::string::npos || !fs::exists(raster)) {
                state.SkipWithError(("polish_matte_full: " + made).c_str());
                return;
            }
            const auto at = made.find("\"tiles\":");
            if (at != std::string::npos) tiles = std::stod(made.substr(at + 8));

            const auto fresh = tervix::bench::photo_hooks(dir / "data", "photo", photo);
            const auto exporter = app::make_invoke_handler(fresh);
            const fs::path out = dir / fmt::format("out{}.tif", round);
            start = Clock::now();
            const std::string wrote = invoke(
                exporter, "export_to",
                fmt::format(
                    R"({{"graph":{},"imageId":"photo","dest":"{}","format":"tiff","quality":90}})",
                    graph_json(0), out.string()));
            exported.push_back(ms_since(start));
            if (wrote.starts_with("ERR")) {
                state.SkipWithError(("export_to: " + wrote).c_str());
                return;
            }
            fs::remove(out, ec);

            // The raster stays cached in the first session only: the second finds no file.
            const fs::path aside = dir / "aside.png";
            fs::rename(raster, aside, ec);
            const auto plain = tervix::bench::photo_hooks(dir / "data", "photo", photo);
            const auto plain_handler = app::make_invoke_handler(plain);
            const auto render = [&](const tervix::shell::InvokeHandler& h, int feather) {
                const auto t = Clock::now();
                const std::string shown =
                    invoke(h, "render_preview",
                           fmt::format(R"({{"graph":{},"imageId":"photo","maskNode":"sel"}})",
                                       graph_json(feather)));
                if (shown.starts_with("ERR"))
                    state.SkipWithError(("render_preview: " + shown).c_str());
                return ms_since(t);
            };
            // Both sessions warm (the preview source decoded), then alternating renders of a
            // changed selection.
            (void)render(handler, 1);
            (void)render(plain_handler, 1);
            for (int k = 0; k < tervix::bench::rounds(3); ++k) {
                cached.push_back(render(handler, 2 + k));
                preview.push_back(render(plain_handler, 2 + k));
            }
            fs::rename(aside, raster, ec);
        }
    }
    double load[1] = {0};
    (void)getloadavg(load, 1);
    const double mb = 1024.0 * 1024.0;
    const double pixels = 1.0 * tervix::bench::kPhotoWidth * tervix::bench::kPhotoHeight;
    state.counters["matte_ms"] = median(matte);
    state.counters["export_ms"] = median(exported);
    state.counters["matte_vs_export"] = median(matte) / median(exported);
    state.counters["cached_ms"] = median(cached);
    state.counters["preview_ms"] = median(preview);
    state.counters["cached_vs_preview"] = median(cached) / median(preview);
    state.counters["reserved_mb"] =
        (pixels * app::kFullMatteBytesPerPixel + app::kFullMatteFixedBytes) / mb;
    state.counters["bar_mb"] = (pixels * 32.0 + 1073741824.0) / mb;
    state.counters["allocated_mb"] = median(allocated) / mb;
    state.counters["tiles"] = tiles;
    state.counters["load"] = load[0];
}

BENCHMARK(BM_FullResolutionMatte)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
