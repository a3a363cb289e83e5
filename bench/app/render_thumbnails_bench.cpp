// Grid thumbnails rendered through an edit graph: render_thumbnail of 100 photographs of
// 6000 x 4000 through the real program (browser mode, a fresh HOME each run, three requests in
// flight as the library sends them) with a five-node graph (exposure, white balance, levels,
// curves, colour balance). The peer is `vipsthumbnail DIR/*.jpg -s 480 -o OUT/%s.jpg[Q=80]` over
// the same files in one process; the two alternate over five rounds and the medians are compared.
// Reports p50 and p99 per thumbnail, the program's peak RSS and the load average at the end.
//
// The photographs are made once with vips in TERVIX_BENCH_RENDER_THUMBS_DIR (default
// /dev/shm/tervix-bench-render-thumbs) and kept for later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/app/page_session.h"
#include "bench/app/thumbnail_photos.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::percentile;

namespace fs = std::filesystem;
using nlohmann::json;

const int kPhotographs = tervix::bench::full_or_smoke(100, 6);
constexpr int kInFlight = 3;
const int kRounds = tervix::bench::rounds(5);
constexpr int kEdge = 480;

json node(const char* id, const char* type, json params) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json five_node_graph() {
    const char* chain[] = {"src", "exp", "wb", "lv", "cv", "cb", "out"};
    json wires = json::array();
    for (std::size_t k = 0; k + 1 < std::size(chain); ++k)
        wires.push_back({{"from", {chain[k], "out"}}, {"to", {chain[k + 1], "in"}}});
    return {{"graph_id", "bench"},
            {"nodes",
             {node("src", "tervix.image_source", json::object()),
              node("exp", "tervix.exposure", {{"exposure", 0.3}, {"contrast", 10}}),
              node("wb", "tervix.white_balance", {{"temperature", 5800}, {"tint", 5}}),
              node("lv", "tervix.levels", {{"black", 0.02}, {"gamma", 1.1}}),
              node("cv", "tervix.curves", {{"points", "[]"}}),
              node("cb", "tervix.color_balance", {{"midtones_sat", 10}, {"shadows_hue", 30}}),
              node("out", "tervix.output", json::object())}},
            {"connections", wires}};
}

fs::path photo_folder() {
    const char* given = std::getenv("TERVIX_BENCH_RENDER_THUMBS_DIR");
    const fs::path root = given ? fs::path(given) : fs::path("/dev/shm/tervix-bench-render-thumbs");
    return tervix::bench::numbered_photo_folder(root, kPhotographs, TERVIX_SAMPLE_PHOTO);
}

struct OursRun {
    double total_ms = 0;
    std::vector<double> latencies;
    std::uint64_t peak_rss_kib = 0;
    std::string error;  // the first failure
};

OursRun run_ours(const fs::path& folder) {
    OursRun run;
    const tervix::test_support::TempDir home("tervix-bench-render-thumbs");
    auto session = tervix::bench::start_page({TERVIX_EXE, home.path(), {}});
    if (!session) return {0, {}, 0, session.error()};
    auto listing =
        session->page->call("open_folder", json{{"path", folder}}.dump(), std::chrono::seconds(60));
    std::vector<std::string> ids;
    if (listing && listing->ok) {
        const json parsed = json::parse(listing->json);
        for (const auto& image : parsed["images"]) ids.push_back(image["id"]);
    }
    if (ids.size() != static_cast<std::size_t>(kPhotographs)) {
        run.error = fmt::format("{} photographs listed: {}", ids.size(),
                                !listing ? listing.error() : listing->error);
    }
    const json graph = five_node_graph();
    std::vector<std::string> args;
    for (const std::string& id : ids)
        args.push_back(json{{"graph", graph}, {"imageId", id}, {"edge", kEdge}}.dump());
    auto calls =
        tervix::bench::calls_in_flight(*session->page, "render_thumbnail", args, kInFlight);
    run.total_ms = calls.total_ms;
    run.latencies = std::move(calls.latencies);
    if (run.error.empty()) run.error = std::move(calls.error);
    if (auto report = session->quit(std::chrono::seconds(30)))
        run.peak_rss_kib = report->peak_rss_kib;
    return run;
}

void BM_RenderedThumbnailsAgainstVipsthumbnail(benchmark::State& state) {
    const fs::path folder = photo_folder();
    if (folder.empty()) {
        state.SkipWithError("the photographs could not be made with vips");
        return;
    }
    std::vector<double> ours, vips, latencies;
    std::uint64_t peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == (round % 2 == 0)) {
                    OursRun run = run_ours(folder);
                    if (!run.error.empty()) {
                        const std::string why = "a thumbnail failed: " + run.error;
                        state.SkipWithError(why.c_str());
                    }
                    ours.push_back(run.total_ms);
                    latencies.insert(latencies.end(), run.latencies.begin(), run.latencies.end());
                    peak = std::max(peak, run.peak_rss_kib);
                } else {
                    vips.push_back(tervix::bench::vipsthumbnail_ms(folder, kEdge));
                }
            }
        }
    }
    const double peer = median(vips);
    state.counters["ours_ms"] = median(ours);
    state.counters["vips_ms"] = peer;
    state.counters["ratio"] = peer > 0 ? median(ours) / peer : 0;
    state.counters["p50_ms"] = percentile(latencies, 50);
    state.counters["p99_ms"] = percentile(latencies, 99);
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
}

BENCHMARK(BM_RenderedThumbnailsAgainstVipsthumbnail)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
