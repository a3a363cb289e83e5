// Backups, import and thumbnail clearing of a 100,000-photograph catalog with 10,000 thumbnails of
// 30 KB (about 330 MB; a smoke run's is small) through the commands' bodies, each against the
// sqlite3 program doing the same job, in alternating rounds (medians reported: the machine is
// shared and noisy):
//   - backup_catalog with thumbnails and without, against `sqlite3 c.sqlite ".backup x.sqlite"`;
//   - how long a backup takes to answer once its token is cancelled;
//   - import_catalog of the full catalog into one holding every second photograph, against
//     sqlite3 running the same ATTACH and INSERT OR IGNORE statements in one transaction;
//   - clear_thumbnails against `sqlite3 c.sqlite "DELETE FROM thumbnails; VACUUM"`.
// Opening the catalog is not timed (the program has it open); every body holds the catalog lock
// for its whole work, so its time is also the lock hold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/backup_commands.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/import_command.h"
#include "app/lib/catalog/storage_commands.h"
#include "app/lib/frame/progress.h"
#include "bench/app/catalog_bench_room.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Rounds made inside the single iteration that each benchmark registers. The counters are medians
// over these rounds, while the time the library itself prints spans a whole iteration: both sides,
// the file copies and the clean-up.
const int kRounds = tervix::bench::rounds(3);

// The command goes through the shell, so the peer's time includes starting a shell and a sqlite3
// process. The result is true only for a normal exit with status 0. Callers put the quotes around
// paths themselves.
bool run_sqlite3(const std::string& arguments) {
    return std::system(fmt::format("sqlite3 {}", arguments).c_str()) == 0;
}

// The statements of the merge, as sqlite3 runs them.
constexpr std::string_view kImportSql = R"(ATTACH DATABASE '{}' AS src;
BEGIN;
INSERT OR IGNORE INTO folders (path) SELECT path FROM src.folders;
INSERT OR IGNORE INTO images (id, path, file_name, extension, folder_id, rating, flag, width,
    height, added_at, edited, hidden, trashed)
  SELECT si.id, si.path, si.file_name, si.extension,
    (SELECT f.id FROM folders f JOIN src.folders sf ON sf.path = f.path WHERE sf.id = si.folder_id),
    si.rating, si.flag, si.width, si.height, si.added_at, si.edited, si.hidden, si.trashed
  FROM src.images si;
INSERT OR IGNORE INTO collections (name, graph_id) SELECT name, graph_id FROM src.collections;
INSERT OR IGNORE INTO collection_members (collection_id, image_id)
  SELECT (SELECT c.id FROM collections c JOIN src.collections sc ON sc.name = c.name
          WHERE sc.id = scm.collection_id), scm.image_id
  FROM src.collection_members scm WHERE scm.image_id IN (SELECT id FROM images);
UPDATE images SET link_group = (SELECT si.link_group FROM src.images si WHERE si.id = images.id)
  WHERE link_group IS NULL AND id IN (SELECT id FROM src.images WHERE link_group IS NOT NULL);
INSERT OR IGNORE INTO keywords (image_id, keyword) SELECT image_id, keyword FROM src.keywords
  WHERE image_id IN (SELECT id FROM images);
INSERT OR IGNORE INTO thumbnails (image_id, kind, data, updated_at)
  SELECT image_id, kind, data, updated_at FROM src.thumbnails WHERE image_id IN (SELECT id FROM images);
COMMIT;
)";

// The catalogs the benchmarks start from. `dir` must stay the first member: the two paths are
// built from it, and it is destroyed last. `ready` turns true only when both files were made, and
// every benchmark checks it before touching them.
struct Room {
    tervix::test_support::TempDir dir{"backups-bench"};
    fs::path catalog = dir / "c.sqlite";
    fs::path half = dir / "half.sqlite";  // every second photograph of the catalog
    bool ready = false;

    // Copies the catalog, then thins the copy. substr(id, 5) counts from 1 and so skips the first
    // four characters of an id; if the rest reads 000007, the cast gives 7, 7 % 2 is 1 and the row
    // goes, while 000008 stays. Thumbnails are picked by the same test, so none is left for a
    // deleted photograph. VACUUM shrinks the file, which keeps the freed pages out of the copies
    // made in each import round.
    Room() {
        if (!tervix::bench::make_room_catalog(catalog)) return;
        fs::copy_file(catalog, half);
        ready = tervix::test_support::sqlite_exec(
                    half,
                    "DELETE FROM thumbnails WHERE CAST(substr(image_id, 5) AS INTEGER) % 2 = 1;"
                    "DELETE FROM images WHERE CAST(substr(id, 5) AS INTEGER) % 2 = 1; VACUUM;")
                    .empty();
    }
};

// Built on the first call and shared by all three benchmarks, so the costly catalog is made once
// per process. A failed build is not tried again: `ready` stays false and each benchmark skips.
// Import and clearing change their catalog, so they work on copies and leave these files for the
// next benchmark.
Room& room() {
    static Room r;
    return r;
}

void BM_BackupAgainstSqlite3Backup(benchmark::State& state) {
    Room& r = room();
    if (!r.ready) {
        state.SkipWithError("the catalog could not be made");
        return;
    }
    auto hooks = tervix::bench::room_hooks(r.dir / "data", r.catalog);
    (void)app::with_catalog(*hooks, [](tervix::catalog::Catalog&) { return 0; });
    // Read once for all rounds, because these hooks keep the same catalog throughout. The other
    // two benchmarks make new hooks in each round and ask again each time.
    const std::uint64_t queued = app::queued_catalog_generation(*hooks);
    std::vector<double> peer, full, small, cancel_answer;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const fs::path x = r.dir / "x.sqlite";
            auto start = Clock::now();
            // The shell strips the double quotes and hands sqlite3 one argument; the single quotes
            // around the target inside it are for sqlite3's own .backup command.
            if (!run_sqlite3(
                    fmt::format("'{}' \".backup '{}'\"", r.catalog.string(), x.string()))) {
                state.SkipWithError("sqlite3 failed");
                return;
            }
            peer.push_back(ms_since(start));
            fs::remove(x);

            // Both variants write to the same destination, which is removed after each, so neither
            // meets a file left by the other.
            for (bool thumbnails : {true, false}) {
                const fs::path dest = r.dir / "b.sqlite";
                const std::string token = app::begin_operation("backup");
                start = Clock::now();
                auto made =
                    app::backup_catalog_body(*hooks, queued, dest.string(), thumbnails, token);
                (thumbnails ? full : small).push_back(ms_since(start));
                // Ended before the result is looked at, so the early return on failure leaves no
                // operation open. Beginning and ending the operation both fall outside the
                // measured time.
                app::end_operation(token);
                if (!made) {
                    state.SkipWithError(made.error().c_str());
                    return;
                }
                fs::remove(dest);
            }

            // Cancelled once the copy is under way: the time from the cancel to the answer. A
            // smoke run's small catalog could be copied whole before the cancel: it cancels
            // before the copy starts, which the copy's first progress check answers.
            const fs::path dest = r.dir / "cancelled.sqlite";
            const std::string token = app::begin_operation("backup");
            if (tervix::bench::smoke_run()) app::mark_operation_canceled(token);
            // The body blocks until it has its answer, so it runs on a thread of its own and
            // leaves this one free to cancel. The lambda holds `dest` and `token` by reference;
            // both outlive the thread's work because get() is called in the same scope.
            auto running = std::async(std::launch::async, [&] {
                return app::backup_catalog_body(*hooks, queued, dest.string(), true, token);
            });
            const fs::path partial = dest.string() + ".partial";
            std::error_code ec;
            while (!tervix::bench::smoke_run() && fs::file_size(partial, ec) < (8u << 20))
                std::this_thread::sleep_for(1ms);
            start = Clock::now();
            // In a smoke run the token is already marked here, so the sample covers only what is
            // left of the call.
            app::mark_operation_canceled(token);
            auto answer = running.get();
            cancel_answer.push_back(ms_since(start));
            app::end_operation(token);
            // Clears the way for the next round; removing a file that does not exist is no error.
            fs::remove(partial);
            // A result here means the copy ran to its end despite the cancel, so the sample just
            // taken would not be an answer to a cancel and the benchmark stops.
            if (answer) {
                state.SkipWithError("the cancelled backup finished");
                return;
            }
        }
    }
    // Divided by 1,048,576: a file of 346,030,080 bytes is reported as 330.
    state.counters["catalog_MB"] = static_cast<double>(fs::file_size(r.catalog)) / (1 << 20);
    state.counters["sqlite3_backup_ms"] = median(peer);
    state.counters["backup_ms"] = median(full);
    state.counters["backup_small_ms"] = median(small);
    // A ratio of medians, not a median of per-round ratios: 600 ms against 500 ms gives 1.2, and
    // below 1 the program is faster. The ratio without thumbnails divides by the same peer time,
    // although sqlite3 copies the thumbnails too.
    state.counters["backup_vs_sqlite"] = median(full) / median(peer);
    state.counters["backup_small_vs_sqlite"] = median(small) / median(peer);
    state.counters["cancel_answer_ms"] = median(cancel_answer);
}
BENCHMARK(BM_BackupAgainstSqlite3Backup)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ImportAgainstSqlite3Statements(benchmark::State& state) {
    Room& r = room();
    if (!r.ready) {
        state.SkipWithError("the catalog could not be made");
        return;
    }
    const fs::path statements = r.dir / "import.sql";
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the script before sqlite3 reads it. The path fills the one placeholder, in the ATTACH line,
    // and does not change, so one script serves all rounds.
    std::ofstream(statements) << fmt::format(kImportSql, r.catalog.string());
    std::vector<double> peer, ours;
    std::int64_t added = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const fs::path target = r.dir / "target.sqlite";
            fs::copy_file(r.half, target, fs::copy_options::overwrite_existing);
            auto start = Clock::now();
            if (!run_sqlite3(fmt::format("'{}' < '{}'", target.string(), statements.string()))) {
                state.SkipWithError("sqlite3 failed");
                return;
            }
            peer.push_back(ms_since(start));
            // Needed before the next copy, which does not allow overwriting and would throw if the
            // target still existed. It also gives the program an unmerged half catalog, as sqlite3
            // had.
            fs::remove(target);

            fs::copy_file(r.half, target);
            auto hooks = tervix::bench::room_hooks(r.dir / "data", target);
            (void)app::with_catalog(*hooks, [](tervix::catalog::Catalog&) { return 0; });
            const std::string token = app::begin_operation("import");
            // Opening the catalog and beginning the operation are done by now; reading the
            // generation, an argument of the call, is still timed.
            start = Clock::now();
            auto summary = app::import_catalog_body(*hooks, app::queued_catalog_generation(*hooks),
                                                    r.catalog.string(), token);
            ours.push_back(ms_since(start));
            app::end_operation(token);
            // The hooks are let go before their catalog file is removed, and both happen before
            // the error check, so a failed import leaves no target behind.
            hooks.reset();
            fs::remove(target);
            if (!summary) {
                state.SkipWithError(summary.error().c_str());
                return;
            }
            // Each round starts from the same half catalog, so the last round's count stands for
            // all of them.
            added = summary->images_added;
        }
    }
    state.counters["images_added"] = static_cast<double>(added);
    state.counters["sqlite3_import_ms"] = median(peer);
    state.counters["import_ms"] = median(ours);
    state.counters["import_vs_sqlite"] = median(ours) / median(peer);
}
BENCHMARK(BM_ImportAgainstSqlite3Statements)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Clearing destroys what it measures, so each side of each round gets a fresh copy of the full
// catalog, made outside the timed span.
void BM_ClearThumbnailsAgainstSqlite3(benchmark::State& state) {
    Room& r = room();
    if (!r.ready) {
        state.SkipWithError("the catalog could not be made");
        return;
    }
    std::vector<double> peer, ours;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const fs::path copy = r.dir / "clear.sqlite";
            fs::copy_file(r.catalog, copy, fs::copy_options::overwrite_existing);
            auto start = Clock::now();
            // Both statements run in one sqlite3 process. The VACUUM, which rewrites the file
            // without the freed pages, is part of the peer's time.
            if (!run_sqlite3(
                    fmt::format("'{}' \"DELETE FROM thumbnails; VACUUM\"", copy.string()))) {
                state.SkipWithError("sqlite3 failed");
                return;
            }
            peer.push_back(ms_since(start));
            fs::remove(copy);

            fs::copy_file(r.catalog, copy);
            auto hooks = tervix::bench::room_hooks(r.dir / "data", copy);
            (void)app::with_catalog(*hooks, [](tervix::catalog::Catalog&) { return 0; });
            start = Clock::now();
            auto cleared =
                app::clear_thumbnails_body(*hooks, app::queued_catalog_generation(*hooks));
            ours.push_back(ms_since(start));
            // Same order as in the import: hooks first, then the file, then the error check.
            hooks.reset();
            fs::remove(copy);
            if (!cleared) {
                state.SkipWithError(cleared.error().c_str());
                return;
            }
        }
    }
    state.counters["sqlite3_clear_ms"] = median(peer);
    state.counters["clear_thumbnails_ms"] = median(ours);
    state.counters["clear_thumbnails_vs_sqlite"] = median(ours) / median(peer);
}
BENCHMARK(BM_ClearThumbnailsAgainstSqlite3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
