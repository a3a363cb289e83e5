// The preset list of a presets folder holding 500 user presets in 20 categories (the built-in
// presets read too, as the list command answers both), and one poll of the folder watch over a
// folder of 10,000 photographs against `ls -f` of the same folder, run in the same benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/core.h>

#include "app/lib/presets/preset_files.h"
#include "app/lib/tether/tether_files.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;
using tervix::bench::median;
using tervix::bench::ms_since;

// A smoke run's presets folder holds 20 presets, its watched folder 100 photographs.
constexpr int kCategories = 20;
const int kPresets = tervix::bench::full_or_smoke(500, 20);
const int kWatchedFiles = tervix::bench::full_or_smoke(10000, 100);

void BM_PresetList500(benchmark::State& state) {
    const tervix::test_support::TempDir dir("preset-list-bench");
    const fs::path presets = dir / "presets";
    for (int k = 0; k < kPresets; ++k) {
        const fs::path folder = presets / fmt::format("Category {:02}", k % kCategories);
        fs::create_directories(folder);
        std::ofstream(folder / fmt::format("Look {:03}.tervixpreset", k)) << "name: x\n";
    }
    std::vector<double> runs;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto entries = app::list_builtin_presets();
        auto user = app::list_preset_files(presets);
        runs.push_back(ms_since(start));
        if (!entries || user.size() != static_cast<std::size_t>(kPresets)) {
            state.SkipWithError("the list does not hold every user preset");
            break;
        }
        benchmark::DoNotOptimize(user);
    }
    state.counters["median_ms"] = median(runs);
}
BENCHMARK(BM_PresetList500)->Unit(benchmark::kMillisecond)->MinTime(tervix::bench::min_time(0.5));

// `ls -f FOLDER` with its output thrown away, as a child process: its wall time in ms.
double ls_f_ms(const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string target = folder.string();
    char ls[] = "ls";
    char flag[] = "-f";
    char* argv[] = {ls, flag, target.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = ms_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// A poll of a watched folder whose 10,000 photographs were all there at the start (the steady
// state of a shoot between captures), against `ls -f` of the folder, alternating.
void BM_TetherPoll10000(benchmark::State& state) {
    const tervix::test_support::TempDir dir("tether-poll-bench");
    const fs::path folder = dir / "watched";
    fs::create_directories(folder);
    for (int k = 0; k < kWatchedFiles; ++k) {
        std::ofstream(folder / fmt::format("IMG_{:05}.jpg", k)) << "jpeg";
    }
    app::TetherWatch watch;
    if (!app::start_tether_watch(watch, folder)) {
        state.SkipWithError("the watch did not start");
        return;
    }
    std::vector<double> polls;
    std::vector<double> listings;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto ready = app::poll_tether_watch(watch);
        polls.push_back(ms_since(start));
        benchmark::DoNotOptimize(ready);
        state.PauseTiming();
        listings.push_back(ls_f_ms(folder));
        state.ResumeTiming();
    }
    state.counters["poll_ms"] = median(polls);
    state.counters["ls_f_ms"] = median(listings);
    state.counters["ratio_to_ls_f"] = median(polls) / median(listings);
}
BENCHMARK(BM_TetherPoll10000)->Unit(benchmark::kMillisecond)->MinTime(tervix::bench::min_time(1.0));

}  // namespace
