// The export's full-size depth map of a 6000 x 4000 photograph from a stored 518 x 345 raster of
// the depth tools (scaled up, refined with the default edges and flatten, levelled), against
// `vips resize` of the same raster to 6000 x 4000 followed by `vips gaussblur` sigma 8 (the whole
// processes) in alternating rounds; medians reported with the load average:
//   first_ms     export_depth_maps with every slot file removed (bar 3x vips_ms)
//   vips_ms      vips resize + vips gaussblur of the raster
//   ratio        first_ms / vips_ms (bar 3)
//   slot_ms      export_depth_maps again, read from its slot file
//   slot_ratio   slot_ms / first_ms (bar 0.05)
//   load         the one-minute load average at the end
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

#include "app/lib/export/export_depth.h"
#include "app/lib/preview/raster_keys.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;
namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

const int kRuns = tervix::bench::rounds(5);

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

app::UiGraphWire depth_graph() {
    auto graph = app::read_ui_graph(R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"dm","type":"tervix.depth_map","enabled":true,
         "params":{"edges":50,"flatten":25,"depth_white":0.8}},
        {"id":"lay","type":"tervix.export_layer","enabled":true,"params":{"name":"depth"}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
      "connections":[{"from":["src","out"],"to":["dm","in"]},
        {"from":["dm","out"],"to":["out","in"]},{"from":["dm","depth"],"to":["lay","mask"]}]})");
    return graph ? std::move(*graph) : app::UiGraphWire{};
}

void BM_ExportDepth(benchmark::State& state) {
    tervix::test_support::TempDir dir{"export-depth-bench"};
    const fs::path flower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";
    const fs::path photo = dir / "photo.png";
    const std::string make_photo =
        fmt::format("convert '{}' -resize {}x{}! -depth 8 '{}'", flower.string(),
                    tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight, photo.string());
    if (run(make_photo) != 0) {
        state.SkipWithError("convert or vips failed");
        return;
    }
    auto decoded = tervix::io::decode_image(photo, tervix::io::ImageDecodeOptions{});
    if (!decoded) {
        state.SkipWithError("decode failed");
        return;
    }
    const auto picture = std::make_shared<const tervix::engine::RgbaImage>(std::move(*decoded));
    app::ExportDepthInputs inputs;
    inputs.vision = dir / "vision";
    inputs.image_id = "img_bench";
    inputs.identity = "img_bench|g0";
    inputs.file_depth = 0x5eed;
    inputs.photograph = picture;
    const app::UiGraphWire graph = depth_graph();
    // The depth tools' raster at 518 x 345 (a smoke run's at 120 x 80, below its small
    // photograph), under the key the step reads.
    const std::uint64_t key =
        app::depth_cache_key(inputs.image_id, app::DepthMapSettings{}, inputs.file_depth);
    const fs::path stored = app::smart_mask_path(inputs.vision, key);
    fs::create_directories(stored.parent_path());
    if (run(fmt::format("convert '{}' -colorspace Gray -resize {}! '{}' && vips copy '{}' '{}'",
                        flower.string(),
                        tervix::bench::full_or_smoke<std::string>("518x345", "120x80"),
                        stored.string(), stored.string(), (dir / "raster.v").string())) != 0) {
        state.SkipWithError("convert or vips failed");
        return;
    }
    auto raster = tervix::io::decode_image(stored, tervix::io::ImageDecodeOptions{});
    if (!raster) {
        state.SkipWithError("stored raster unreadable");
        return;
    }
    const double up_x = static_cast<double>(picture->width) / static_cast<double>(raster->width);
    const double up_y = static_cast<double>(picture->height) / static_cast<double>(raster->height);
    const std::string vips = fmt::format(
        "vips resize '{}' '{}' {} --vscale {} && vips gaussblur '{}' '{}' 8",
        (dir / "raster.v").string(), (dir / "big.v").string(), up_x, up_y,
        (dir / "big.v").string(), (dir / "blur.v").string());

    std::vector<double> first;
    std::vector<double> slot;
    std::vector<double> external;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            auto start = Clock::now();
            if (run(vips) != 0) state.SkipWithError("vips failed");
            external.push_back(ms_since(start));
            for (std::size_t s = 0; s < 4; ++s) fs::remove(app::export_depth_path(inputs.vision, s));
            app::SourceValueMap planted;
            start = Clock::now();
            const auto made = app::export_depth_maps(graph, inputs, planted);
            first.push_back(ms_since(start));
            if (!made.stored) state.SkipWithError("the map was not made and stored");
            app::SourceValueMap again;
            start = Clock::now();
            const auto hit = app::export_depth_maps(graph, inputs, again);
            slot.push_back(ms_since(start));
            if (!hit.from_slot) state.SkipWithError("the slot was not read");
        }
    }
    double load[1] = {0};
    (void)getloadavg(load, 1);
    state.counters["first_ms"] = median(first);
    state.counters["vips_ms"] = median(external);
    state.counters["ratio"] = median(first) / median(external);
    state.counters["slot_ms"] = median(slot);
    state.counters["slot_ratio"] = median(slot) / median(first);
    state.counters["load"] = load[0];
}

BENCHMARK(BM_ExportDepth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
