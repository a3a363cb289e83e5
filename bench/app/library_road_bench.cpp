// Opening a folder of 1,000 JPEG files: the first opening (every photograph new to an empty
// catalog) and an unchanged re-opening, whole (open_folder's body: sub-folders, spelling lookup,
// listing, synchronisation, session store, rows) and the part of it that holds the catalog lock
// (the synchronisation transaction).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/session.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::ms_since;

namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

// A smoke run's folder holds 20.
const int kPhotographs = tervix::bench::full_or_smoke(1000, 20);

// A folder of 1,000 small JPEG files (one real JPEG copied under numbered names).
fs::path make_folder(const fs::path& root) {
    const fs::path folder = root / "photos";
    fs::create_directories(folder);
    const fs::path sample = TERVIX_SAMPLE_JPEG;
    for (int k = 0; k < kPhotographs; ++k) {
        fs::copy_file(sample, folder / fmt::format("IMG_{:04}.jpg", k));
    }
    return folder;
}

std::shared_ptr<app::AppHooks> fresh_hooks(const fs::path& data) {
    auto hooks = std::make_shared<app::AppHooks>();
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    hooks->session = std::make_shared<app::SessionState>();
    return hooks;
}

// The synchronisation alone, under the lock: the time the lock is held.
double sync_hold_ms(const app::AppHooks& hooks, const fs::path& folder) {
    auto files = app::list_folder_files(folder);
    const auto start = Clock::now();
    auto synced = app::with_catalog_queued(hooks, 0, [&](tervix::catalog::Catalog& catalog) {
        return app::sync_folder_images(catalog, folder, std::nullopt, *files);
    });
    const double ms = ms_since(start);
    benchmark::DoNotOptimize(synced);
    return ms;
}

void BM_OpenFolderFirstTime(benchmark::State& state) {
    const tervix::test_support::TempDir dir("library-road-bench");
    const fs::path folder = make_folder(dir.path());
    int round = 0;
    double hold_total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto hooks = fresh_hooks(dir / fmt::format("data{}", round++));
        // The catalog is created and opened before the clock runs: first use is not the folder's.
        (void)app::catalog_summary_body(*hooks, 0);
        state.ResumeTiming();
        auto listing = app::open_folder_body(*hooks, folder.string(), 0);
        benchmark::DoNotOptimize(listing);
        state.PauseTiming();
        if (!listing || listing->images.size() != static_cast<std::size_t>(kPhotographs)) {
            state.SkipWithError("the folder did not list every photograph");
            break;
        }
        auto measured = fresh_hooks(dir / fmt::format("data{}", round++));
        (void)app::catalog_summary_body(*measured, 0);
        hold_total += sync_hold_ms(*measured, folder);
        state.ResumeTiming();
    }
    state.counters["lock_hold_ms"] = hold_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenFolderFirstTime)
    ->Iterations(tervix::bench::rounds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenFolderUnchanged(benchmark::State& state) {
    const tervix::test_support::TempDir dir("library-road-bench");
    const fs::path folder = make_folder(dir.path());
    auto hooks = fresh_hooks(dir / "data");
    if (!app::open_folder_body(*hooks, folder.string(), 0)) {
        state.SkipWithError("the first opening failed");
        return;
    }
    double hold_total = 0;
    for (auto _ : state) {
        auto listing = app::open_folder_body(*hooks, folder.string(), 0);
        benchmark::DoNotOptimize(listing);
        state.PauseTiming();
        hold_total += sync_hold_ms(*hooks, folder);
        state.ResumeTiming();
    }
    state.counters["lock_hold_ms"] = hold_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenFolderUnchanged)
    ->Iterations(tervix::bench::rounds(20))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
