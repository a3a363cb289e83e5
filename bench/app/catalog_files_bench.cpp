// Moving a 100,000-photograph catalog with 10,000 thumbnails of 30 KB (about 330 MB) with
// move_catalog's body, against its peer, the sqlite3 program's `VACUUM INTO` of the same file,
// in alternating rounds of one run (medians reported: the machine is shared and noisy). The move
// holds the catalog lock for its whole work, so its time is also the lock hold. Restoring the
// same catalog from a copy is timed too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/frame/progress.h"
#include "bench/app/catalog_bench_room.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "catalog/catalog.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(5);

void BM_MoveCatalogAgainstVacuumInto(benchmark::State& state) {
    const tervix::test_support::TempDir dir("catalog-files-bench");
    const fs::path source = dir / "c.sqlite";
    if (!tervix::bench::make_room_catalog(source)) {
        state.SkipWithError("the catalog could not be made");
        return;
    }
    const double source_mb = static_cast<double>(fs::file_size(source)) / (1024.0 * 1024.0);
    std::vector<double> moves;
    std::vector<double> vacuums;
    std::vector<double> restores;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // The peer: a new sqlite3 process copying the same file.
            const fs::path peer = dir / "peer.sqlite";
            const auto peer_start = Clock::now();
            const int rc = std::system(
                fmt::format("sqlite3 '{}' \"VACUUM INTO '{}'\"", source.string(), peer.string())
                    .c_str());
            vacuums.push_back(ms_since(peer_start));
            fs::remove(peer);
            if (rc != 0) {
                state.SkipWithError("sqlite3 failed");
                return;
            }

            // The move: opening the catalog is not part of it (the program has it open).
            auto hooks = tervix::bench::room_hooks(dir / "data", source);
            (void)app::with_catalog(*hooks, [](tervix::catalog::Catalog&) { return 0; });
            const fs::path dest = dir / "moved.sqlite";
            const std::string token = app::begin_operation("move");
            const auto move_start = Clock::now();
            auto moved = app::move_catalog_body(*hooks, dest.string(), token);
            moves.push_back(ms_since(move_start));
            app::end_operation(token);
            if (!moved) {
                state.SkipWithError(moved.error().c_str());
                return;
            }
            // Back to the start: the old file regains its name, the copy serves the restore.
            hooks.reset();
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                if (entry.path().filename().string().starts_with("c.sqlite.moved-")) {
                    fs::rename(entry.path(), source);
                    break;
                }
            }
            const auto restore_start = Clock::now();
            auto restored = app::restore_catalog_from_copy(nullptr, source, dest, "");
            restores.push_back(ms_since(restore_start));
            if (!restored) {
                state.SkipWithError(restored.error().c_str());
                return;
            }
            fs::remove(restored->replaced);
            fs::remove(dest);
        }
    }
    const double move_ms = median(moves);
    const double vacuum_ms = median(vacuums);
    state.counters["catalog_MB"] = source_mb;
    state.counters["move_ms"] = move_ms;
    state.counters["lock_hold_ms"] = move_ms;
    state.counters["vacuum_into_ms"] = vacuum_ms;
    state.counters["move_vs_vacuum_into"] = move_ms / vacuum_ms;
    state.counters["restore_ms"] = median(restores);
}
BENCHMARK(BM_MoveCatalogAgainstVacuumInto)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
