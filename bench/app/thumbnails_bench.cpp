// Library thumbnails of 1,000 photographs of 6000 x 4000 through the real program (browser mode,
// a fresh HOME each run, three requests in flight as the library strip asks): the cold pass that
// builds and caches every thumbnail, and the warm pass served from the catalog. The peer is
// `vipsthumbnail DIR/*.jpg -s 480 -o OUT/%s.jpg[Q=80]` over the same files in one process; the two
// alternate, and the medians of the runs are compared. Reports p50 and p99 latency of the calls
// and the program's peak RSS.
//
// The photographs are made once with vips in TERVIX_BENCH_THUMBS_DIR (default
// /dev/shm/tervix-bench-thumbs) and kept for later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/timing.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kPhotographs = 1000;
constexpr int kInFlight = 3;
constexpr int kRounds = 3;

double percentile(std::vector<double> values, int p) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

fs::path photo_folder() {
    const char* given = std::getenv("TERVIX_BENCH_THUMBS_DIR");
    const fs::path root = given ? fs::path(given) : fs::path("/dev/shm/tervix-bench-thumbs");
    const fs::path folder = root / "photos";
    if (fs::exists(folder / fmt::format("IMG_{:04}.jpg", kPhotographs - 1))) return folder;
    fs::create_directories(folder);
    // One 6000 x 4000 photograph upscaled from a real one, then copied under numbered names.
    const fs::path sample = root / "sample.jpg";
    const std::string make = fmt::format(
        "vips resize {0} {1}/big.v 10 && vips crop {1}/big.v {2}[Q=85] 0 0 6000 4000 && "
        "rm {1}/big.v",
        TERVIX_SAMPLE_PHOTO, root.string(), sample.string());
    if (std::system(make.c_str()) != 0) return {};
    for (int k = 0; k < kPhotographs; ++k)
        fs::copy_file(sample, folder / fmt::format("IMG_{:04}.jpg", k),
                      fs::copy_options::overwrite_existing);
    return folder;
}

struct Pass {
    double total_ms = 0;
    std::vector<double> latencies;
    bool ok = true;
    std::string error;  // the first failure
};

// Every photograph's thumbnail, `kInFlight` requests at a time.
Pass thumbnail_pass(tervix::ipc::PageClient& page, const std::vector<std::string>& ids) {
    Pass pass;
    std::deque<std::pair<std::uint32_t, Clock::time_point>> pending;
    const auto start = Clock::now();
    std::size_t next = 0;
    while (next < ids.size() || !pending.empty()) {
        while (pending.size() < kInFlight && next < ids.size()) {
            auto sent = page.send("load_thumbnail", json{{"imageId", ids[next++]}}.dump());
            if (!sent) return {0, {}, false, sent.error()};
            pending.emplace_back(*sent, Clock::now());
        }
        auto [id, sent_at] = pending.front();
        pending.pop_front();
        auto answer = page.wait_answer(id, std::chrono::seconds(60));
        if (!answer || !answer->ok) {
            if (pass.ok) pass.error = answer ? answer->error : answer.error();
            pass.ok = false;
        }
        pass.latencies.push_back(ms_since(sent_at));
    }
    pass.total_ms = ms_since(start);
    return pass;
}

struct OursRun {
    Pass cold;
    Pass warm;
    std::uint64_t peak_rss_kib = 0;
};

OursRun run_ours(const fs::path& folder) {
    OursRun run;
    const tervix::test_support::TempDir home("tervix-bench-thumbs");
    auto program = tervix::ipc::Program::start({TERVIX_EXE, home.path(), {}});
    if (!program) return {{0, {}, false, program.error()}, {}, 0};
    auto page = tervix::ipc::PageClient::connect((*program)->address());
    if (!page) return {{0, {}, false, page.error()}, {}, 0};
    auto listing =
        (*page)->call("open_folder", json{{"path", folder}}.dump(), std::chrono::seconds(60));
    std::vector<std::string> ids;
    if (listing && listing->ok) {
        const json parsed = json::parse(listing->json);
        for (const auto& image : parsed["images"]) ids.push_back(image["id"]);
    }
    run.cold = thumbnail_pass(**page, ids);
    run.warm = thumbnail_pass(**page, ids);
    if (ids.size() != kPhotographs) {
        run.cold.ok = false;
        run.cold.error = fmt::format("{} photographs listed: {}", ids.size(),
                                     !listing ? listing.error() : listing->error);
    }
    (void)(*page)->send("quit_app", "{}");
    if (auto report = (*program)->wait_exit(std::chrono::seconds(30)))
        run.peak_rss_kib = report->peak_rss_kib;
    return run;
}

double run_vips(const fs::path& folder) {
    const tervix::test_support::TempDir out("tervix-bench-vips");
    const std::string command = fmt::format("vipsthumbnail {}/*.jpg -s 480 -o '{}/%s.jpg[Q=80]'",
                                            folder.string(), out.path().string());
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    return status == 0 ? ms_since(start) : -1;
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
                        vips.push_back(run_vips(folder));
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
    state.counters["cold_p50_ms"] = percentile(latencies_cold, 50);
    state.counters["cold_p99_ms"] = percentile(latencies_cold, 99);
    state.counters["warm_p50_ms"] = percentile(latencies_warm, 50);
    state.counters["warm_p99_ms"] = percentile(latencies_warm, 99);
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_ThumbnailsAgainstVipsthumbnail)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
