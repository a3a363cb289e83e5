// Library thumbnails of 1,000 photographs of 6000 x 4000 through the real program (browser mode,
// a fresh HOME each run, three requests in flight as the library strip asks): the cold pass that
// builds and caches every thumbnail, and the warm pass served from the catalog. The peer is
// `vipsthumbnail DIR/*.jpg -s 480 -o OUT/%s.jpg[Q=80]` over the same files in one process; the two
// alternate, and the medians of the runs are compared. Reports p50 and p99 latency of the calls
// and the program's peak RSS, the warm pass over the cold one and the load average at the end.
//
// The photographs are made once with vips in TERVIX_BENCH_THUMBS_DIR (default
// /dev/shm/tervix-bench-thumbs) and kept for later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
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

const int kPhotographs = tervix::bench::full_or_smoke(1000, 6);
constexpr int kInFlight = 3;
const int kRounds = tervix::bench::rounds(3);

fs::path photo_folder() {
    const char* given = std::getenv("TERVIX_BENCH_THUMBS_DIR");
    const fs::path root = given ? fs::path(given) : fs::path("/dev/shm/tervix-bench-thumbs");
    return tervix::bench::numbered_photo_folder(root, kPhotographs, TERVIX_SAMPLE_PHOTO);
}

struct Pass {
    double total_ms = 0;
    std::vector<double> latencies;
    bool ok = true;
    std::string error;  // the first failure
};

// Every photograph's thumbnail, `kInFlight` requests at a time.
Pass thumbnail_pass(tervix::ipc::PageClient& page, const std::vector<std::string>& ids) {
    std::vector<std::string> args;
    for (const std::string& id : ids) args.push_back(json{{"imageId", id}}.dump());
    auto calls = tervix::bench::calls_in_flight(page, "load_thumbnail", args, kInFlight);
    return {calls.total_ms, std::move(calls.latencies), calls.error.empty(), calls.error};
}

struct OursRun {
    Pass cold;
    Pass warm;
    std::uint64_t peak_rss_kib = 0;
};

OursRun run_ours(const fs::path& folder) {
    OursRun run;
    const tervix::test_support::TempDir home("tervix-bench-thumbs");
    auto session = tervix::bench::start_page({TERVIX_EXE, home.path(), {}});
    if (!session) return {{0, {}, false, session.error()}, {}, 0};
    auto listing =
        session->page->call("open_folder", json{{"path", folder}}.dump(), std::chrono::seconds(60));
    std::vector<std::string> ids;
    if (listing && listing->ok) {
        const json parsed = json::parse(listing->json);
        for (const auto& image : parsed["images"]) ids.push_back(image["id"]);
    }
    run.cold = thumbnail_pass(*session->page, ids);
    run.warm = thumbnail_pass(*session->page, ids);
    if (ids.size() != static_cast<std::size_t>(kPhotographs)) {
        run.cold.ok = false;
        run.cold.error = fmt::format("{} photographs listed: {}", ids.size(),
                                     !listing ? listing.error() : listing->error);
    }
    if (auto report = session->quit(std::chrono::seconds(30)))
        run.peak_rss_kib = report->peak_rss_kib;
    return run;
}

void BM_ThumbnailsAgainstVipsthumbnail(benchmark::State& state) {
    const fs::path folder = photo_folder();
    if (folder.empty()) {
        state.SkipWithError("the photographs could not be made with vips");
        return;
    }
    std::vector<double> cold, warm, vips, latencies_cold, latencies_warm;
    std::uint64_t peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto ours_then_vips = [&](bool ours_first) {
                for (int step = 0; step < 2; ++step) {
                    if ((step == 0) == ours_first) {
                        OursRun run = run_ours(folder);
                        if (!run.cold.ok || !run.warm.ok) {
                            const std::string why =
                                "a thumbnail failed: " + run.cold.error + run.warm.error;
                            state.SkipWithError(why.c_str());
                        }
                        cold.push_back(run.cold.total_ms);
                        warm.push_back(run.warm.total_ms);
                        latencies_cold.insert(latencies_cold.end(), run.cold.latencies.begin(),
                                              run.cold.latencies.end());
                        latencies_warm.insert(latencies_warm.end(), run.warm.latencies.begin(),
                                              run.warm.latencies.end());
                        peak = std::max(peak, run.peak_rss_kib);
                    } else {
                        vips.push_back(tervix::bench::vipsthumbnail_ms(folder, 480));
                    }
                }
            };
            ours_then_vips(round % 2 == 0);
        }
    }
    const double peer = median(vips);
    state.counters["cold_ms"] = median(cold);
    state.counters["warm_ms"] = median(warm);
    state.counters["vips_ms"] = peer;
    state.counters["cold_ratio"] = peer > 0 ? median(cold) / peer : 0;
    state.counters["warm_ratio"] = peer > 0 ? median(warm) / peer : 0;
    // The warm pass against the cold one of the same program runs (goal at most 0.05).
    state.counters["warm_over_cold"] = median(cold) > 0 ? median(warm) / median(cold) : 0;
    double load[1] = {0};
    (void)getloadavg(load, 1);
    state.counters["load_avg"] = load[0];
    state.counters["cold_p50_ms"] = percentile(latencies_cold, 50);
    state.counters["cold_p99_ms"] = percentile(latencies_cold, 99);
    state.counters["warm_p50_ms"] = percentile(latencies_warm, 50);
    state.counters["warm_p99_ms"] = percentile(latencies_warm, 99);
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_ThumbnailsAgainstVipsthumbnail)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
