// The trash and relink commands' bodies on a real catalog and real files (in memory-backed
// temporary folders), against the shell tools doing the same file work in the same run:
// - trash_scaling: moving 5,000 JPEG copies of one folder to the trash and back, against 500
//   (linear: at most 15 times the time), with the time per photograph against `mv` of the same
//   files into a folder and back; and trashed_images with 5,000 trashed;
// - relink_vs_find: relink_folder of 10,000 missing photographs over a tree of 100,000 files
//   against `find T -type f`, with the walk alone and the catalog lock's longest hold (the
//   longest wait of another command asking for the catalog all the while);
// - missing_vs_find: missing_images over 100,000 present photographs against `find` stat-ing the
//   same files, with the catalog lock's hold (the listing).
// Peers run as processes whose output goes to /dev/null; their start-up is part of their time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/progress.h"
#include "app/lib/library/relink.h"
#include "app/lib/library/relink_commands.h"
#include "app/lib/library/session.h"
#include "app/lib/library/trash_commands.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "catalog/catalog.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace ts = tervix::test_support;
using tervix::bench::median;
using tervix::bench::ms_since;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(3);
// The photographs moved to the trash: 500 and 5,000 (a smoke run's 10 and 100), and the tree the
// relink and the missing check walk: 100,000 files (2,000), 10,000 of them missing (200).
const int kFewTrashed = tervix::bench::full_or_smoke(500, 10);
const int kManyTrashed = tervix::bench::full_or_smoke(5000, 100);
const int kTreeFiles = tervix::bench::full_or_smoke(100000, 2000);
const int kTreeMissing = tervix::bench::full_or_smoke(10000, 200);

// Hooks whose application-data folder (and catalog) is `data`.
struct Hooks {
    std::shared_ptr<app::AppHooks> hooks = std::make_shared<app::AppHooks>();
    explicit Hooks(const fs::path& data) {
        fs::create_directories(data);
        hooks->app_data_dir = [data] { return std::optional(data); };
        hooks->catalog = std::make_shared<app::CatalogState>();
        hooks->session = std::make_shared<app::SessionState>();
    }
    const app::AppHooks& app() const { return *hooks; }
    std::uint64_t queued() const { return app::queued_catalog_generation(*hooks); }
};

std::string quoted(const fs::path& path) {
    return fmt::format("'{}'", path.string());
}

bool run(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// n photographs entered in the catalog at `data` in one transaction: folder `root`/d<k / per>
// holds photograph k, named by `name_format` (a printf form of k), id "img_<k, 7 digits>".
bool enter_photos(const fs::path& data, const fs::path& folder, int n, int per_folder,
                  const std::string& name_format) {
    fs::create_directories(data);
    if (!tervix::catalog::Catalog::open(data / "catalog.sqlite")) return false;
    const std::string sql = fmt::format(
        R"(BEGIN;
WITH RECURSIVE f(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM f WHERE k + 1 < {folders})
INSERT INTO folders(id, path) SELECT k + 1, '{root}' || printf('/d%04d', k) FROM f;
WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < {n})
INSERT INTO images(id, path, file_name, extension, folder_id, rating, added_at)
  SELECT printf('img_%07d', k), '{root}' || printf('/d%04d/', k / {per}) || printf('{name}', k),
         printf('{name}', k), 'jpg', k / {per} + 1, 0, 1700000000 FROM n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)",
        fmt::arg("folders", (n + per_folder - 1) / per_folder), fmt::arg("root", folder.string()),
        fmt::arg("n", n), fmt::arg("per", per_folder), fmt::arg("name", name_format));
    const std::string failed = ts::sqlite_exec(data / "catalog.sqlite", sql);
    if (!failed.empty()) fmt::print(stderr, "catalog fill: {}\n", failed);
    return failed.empty();
}

std::vector<std::string> ids_of(int n) {
    std::vector<std::string> ids;
    ids.reserve(n);
    for (int k = 0; k < n; ++k) ids.push_back(fmt::format("img_{:07}", k));
    return ids;
}

// ---- move to the trash and Put Back ----

struct TrashRun {
    double ours_ms = 0;     // move and Put Back of all
    double mv_ms = 0;       // mv of all into a folder and back
    double listing_ms = 0;  // trashed_images with all trashed
};

TrashRun trash_round(int n, const std::string& jpeg) {
    const ts::TempDir dir("trash-bench", ts::TempStorage::Memory);
    const fs::path root = dir / "F";
    if (!enter_photos(dir / "data", root, n, n, "p%06d.jpg")) return TrashRun{-1, -1, -1};
    const fs::path f = root / "d0000";
    fs::create_directories(f);
    for (int k = 0; k < n; ++k) std::ofstream(f / fmt::format("p{:06}.jpg", k)) << jpeg;
    const Hooks hooks(dir / "data");
    const std::vector<std::string> ids = ids_of(n);
    TrashRun out;

    auto start = Clock::now();
    const app::TrashMoveResult moved =
        app::move_images_to_trash_body(hooks.app(), hooks.queued(), ids);
    const double move_ms = ms_since(start);
    start = Clock::now();
    auto listing = app::trashed_images_body(hooks.app(), hooks.queued());
    out.listing_ms = ms_since(start);
    start = Clock::now();
    const app::TrashMoveResult back =
        app::restore_images_from_trash_body(hooks.app(), hooks.queued(), ids);
    out.ours_ms = move_ms + ms_since(start);
    if (moved.moved != static_cast<std::uint64_t>(n) || back.moved != moved.moved || !listing ||
        listing->size() != static_cast<std::size_t>(n)) {
        out.ours_ms = -1;
        return out;
    }
    // The peer: the same files into a folder beside them and back, with mv.
    const fs::path aside = f / "aside";
    fs::create_directories(aside);
    start = Clock::now();
    const bool peer =
        run(fmt::format("cd {} && mv -- *.jpg aside/ && mv -- aside/*.jpg .", quoted(f)));
    out.mv_ms = peer ? ms_since(start) : -1;
    return out;
}

void BM_TrashScaling(benchmark::State& state) {
    std::ifstream in(TERVIX_SAMPLE_JPEG, std::ios::binary);
    const std::string jpeg(std::istreambuf_iterator<char>(in), {});
    std::vector<double> small, large, mv_large, listing_large;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const TrashRun a = trash_round(kFewTrashed, jpeg);
            const TrashRun b = trash_round(kManyTrashed, jpeg);
            if (a.ours_ms < 0 || b.ours_ms < 0 || b.mv_ms < 0) {
                state.SkipWithError("a move or Put Back failed");
                return;
            }
            small.push_back(a.ours_ms);
            large.push_back(b.ours_ms);
            mv_large.push_back(b.mv_ms);
            listing_large.push_back(b.listing_ms);
        }
    }
    state.counters["ms_500"] = median(small);
    state.counters["ms_5000"] = median(large);
    state.counters["trash_scaling"] = median(large) / median(small);
    state.counters["us_per_photo"] = median(large) * 1000.0 / kManyTrashed;
    state.counters["mv_us_per_photo"] = median(mv_large) * 1000.0 / kManyTrashed;
    state.counters["vs_mv"] = median(large) / median(mv_large);
    state.counters["trashed_images_5000_ms"] = median(listing_large);
}
BENCHMARK(BM_TrashScaling)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- relink and missing photographs over 100,000 files ----

// T/d0000 ... T/d0999, 100 files each, named like the catalog's photographs.
bool make_tree(const fs::path& root, int files, int per_folder) {
    for (int k = 0; k < files; ++k) {
        const fs::path folder = root / fmt::format("d{:04}", k / per_folder);
        if (k % per_folder == 0) fs::create_directories(folder);
        std::ofstream(folder / fmt::format("IMG_{:07}.jpg", k));
    }
    return true;
}

void BM_RelinkAgainstFind(benchmark::State& state) {
    const int kFiles = kTreeFiles, kMissing = kTreeMissing, kPer = 100;
    const ts::TempDir dir("relink-bench", ts::TempStorage::Memory);
    const fs::path t = dir / "T";
    make_tree(t, kFiles, kPer);
    const std::string find = fmt::format("find {} -type f", quoted(t));
    std::vector<double> ours, peers, walks, locks;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // The catalog remembers the first 10,000 under an old folder that is gone.
            const ts::TempDir data_dir("relink-bench-data", ts::TempStorage::Memory);
            if (!enter_photos(data_dir / "data", dir / "old", kMissing, kPer, "IMG_%07d.jpg")) {
                state.SkipWithError("the catalog could not be filled");
                return;
            }
            const Hooks hooks(data_dir / "data");
            const std::vector<std::string> ids = ids_of(kMissing);
            auto start = Clock::now();
            if (!run(find)) {
                state.SkipWithError("find failed");
                return;
            }
            peers.push_back(ms_since(start));
            start = Clock::now();
            auto index = app::build_file_index(t);
            walks.push_back(ms_since(start));
            benchmark::DoNotOptimize(index);
            const std::string token = app::begin_operation(app::kRelinkOperation);
            // Another command asking for the catalog all along: its longest wait is the longest
            // hold of the lock.
            std::atomic<bool> over = false;
            double longest_wait = 0;
            std::jthread asker([&] {
                while (!over.load()) {
                    const auto asked = Clock::now();
                    benchmark::DoNotOptimize(app::with_catalog(
                        hooks.app(), [](tervix::catalog::Catalog&) { return 0; }));
                    longest_wait = std::max(longest_wait, ms_since(asked));
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            start = Clock::now();
            auto done =
                app::relink_folder_body(hooks.app(), hooks.queued(), ids, t.string(), token);
            ours.push_back(ms_since(start));
            over = true;
            asker.join();
            locks.push_back(longest_wait);
            if (!done || done->relinked != static_cast<std::uint64_t>(kMissing)) {
                state.SkipWithError(done ? "not every photograph was relinked"
                                         : done.error().c_str());
                return;
            }
        }
    }
    state.counters["relink_ms"] = median(ours);
    state.counters["find_ms"] = median(peers);
    state.counters["relink_vs_find"] = median(ours) / median(peers);
    state.counters["walk_ms"] = median(walks);
    state.counters["lock_ms"] = median(locks);
}
BENCHMARK(BM_RelinkAgainstFind)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MissingAgainstFind(benchmark::State& state) {
    const int kFiles = kTreeFiles, kPer = 100;
    const ts::TempDir dir("missing-bench", ts::TempStorage::Memory);
    const fs::path t = dir / "T";
    make_tree(t, kFiles, kPer);
    if (!enter_photos(dir / "data", t, kFiles, kPer, "IMG_%07d.jpg")) {
        state.SkipWithError("the catalog could not be filled");
        return;
    }
    const Hooks hooks(dir / "data");
    const std::string find = fmt::format("find {} -type f -printf '%s\\n'", quoted(t));
    std::vector<double> ours, peers, locks;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            if (!run(find)) {
                state.SkipWithError("find failed");
                return;
            }
            peers.push_back(ms_since(start));
            start = Clock::now();
            auto rows = app::with_catalog_queued(hooks.app(), hooks.queued(), [](auto& catalog) {
                return catalog.list_images(tervix::catalog::ImageFilter{});
            });
            locks.push_back(ms_since(start));
            start = Clock::now();
            auto missing = app::missing_images_body(hooks.app(), hooks.queued());
            ours.push_back(ms_since(start));
            if (!rows || rows->size() != static_cast<std::size_t>(kFiles) || !missing ||
                !missing->empty()) {
                state.SkipWithError("the listing is not what was entered");
                return;
            }
        }
    }
    state.counters["missing_ms"] = median(ours);
    state.counters["find_ms"] = median(peers);
    state.counters["missing_vs_find"] = median(ours) / median(peers);
    state.counters["lock_ms"] = median(locks);
}
BENCHMARK(BM_MissingAgainstFind)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
