// The folder panel's menu at library size, each against a plain peer measured in the same run:
// - flushing a tree of 100,000 photographs in 1,000 folders (keywords, 10,000 thumbnails) against
//   sqlite3 deleting the same rows in one transaction on its own copy (`flush_vs_sqlite`);
// - folder_subtree_counts of that tree (`subtree_counts_ms`);
// - load_collection of 10,000 JPEG members in 20 folders against find stat-ing the same files
//   (`collection_vs_find`), with the catalog lock's hold (`lock_hold_ms`);
// - an unchanged re-opening of a folder of 10,000 files against
//   find F -maxdepth 1 -printf '%s %T@\n' (`reopen_vs_find`).
// The find ratios are given in wall time and (`_cpu`) in processor time, the peer's counted from
// its shell and find processes, which is the fairer figure on a loaded machine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/collections.h"
#include "app/lib/library/folder_contents.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/session.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "catalog/catalog.h"
#include "catalog/image_keys.h"
#include "support/run_shell.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
namespace ts = tervix::test_support;
using tervix::bench::median;
using tervix::bench::ms_since;
using Clock = std::chrono::steady_clock;

// A smoke run's tree is 2,000 photographs in 20 folders with 200 thumbnails, its collection and
// folder 100 files.
const int kTreePhotographs = tervix::bench::full_or_smoke(100'000, 2'000);
const int kTreeFolders = tervix::bench::full_or_smoke(1'000, 20);
const int kTreeThumbnails = tervix::bench::full_or_smoke(10'000, 200);
const int kMembers = tervix::bench::full_or_smoke(10'000, 100);
// The same in both modes, so each folder holds 500 files in a full run and 5 in a smoke run.
constexpr int kMemberFolders = 20;
const int kReopenFiles = tervix::bench::full_or_smoke(10'000, 100);

// Builds hooks with a catalog state and a session state of their own, so benchmarks share neither.
// The directory is captured by value because the closure outlives the argument. Both state objects
// must be set before the hooks reach code that works on the catalog or session.
std::shared_ptr<app::AppHooks> hooks_for(const fs::path& data) {
    auto hooks = std::make_shared<app::AppHooks>();
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    hooks->session = std::make_shared<app::SessionState>();
    return hooks;
}

// The library tree in a catalog file of its own.
fs::path make_tree_catalog(const fs::path& dir) {
    const fs::path file = dir / "tree.sqlite";
    // The opened catalog is a temporary that is gone once the condition is evaluated, so no handle
    // from here is held while the statements below write to the same file.
    if (!catalog::Catalog::open(file)) return {};
    // sqlite_exec answers a text that is empty on success. Any other answer yields an empty path,
    // which both callers test before measuring.
    if (!ts::sqlite_exec(file, ts::catalog_fill_sql(kTreePhotographs, kTreeThumbnails, 2048))
             .empty() ||
        !ts::sqlite_exec(file, ts::catalog_spread_sql(kTreeFolders, 2)).empty()) {
        return {};
    }
    return file;
}

// What the flush deletes, as one transaction of plain statements.
std::string peer_flush_sql() {
    // The folder itself is matched by equality and its descendants by the pattern with the slash,
    // so a sibling such as /photos2 stays out.
    constexpr std::string_view kScope =
        "(SELECT id FROM images WHERE folder_id IN (SELECT id FROM folders WHERE path = "
        "'/photos' OR path LIKE '/photos/%'))";
    std::string sql = "BEGIN;";
    // Order matters: the scope is looked up through images and folders. Were the images deleted
    // first, the subquery would find no ids and the dependent rows would stay behind; for the same
    // reason the folders go last.
    for (std::string_view table : catalog::kImageDependentTables) {
        sql += fmt::format("DELETE FROM {} WHERE image_id IN {};", table, kScope);
    }
    sql += fmt::format("DELETE FROM images WHERE id IN {};", kScope);
    sql += "DELETE FROM folders WHERE path = '/photos' OR path LIKE '/photos/%'; COMMIT;";
    return sql;
}

// Answers the milliseconds of the deletion alone, or -1 when opening or executing fails. Opening,
// building the SQL and closing lie outside the timed span, while the COMMIT, being part of the
// SQL, lies inside it.
double peer_flush_ms(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
    const std::string sql = peer_flush_sql();
    const auto start = Clock::now();
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    const double ms = ms_since(start);
    sqlite3_close(db);
    return rc == SQLITE_OK ? ms : -1;
}

// The tree is built once and copied twice per iteration, because each side destroys the rows it is
// timed on. Copying and opening count towards the benchmark's own time but not towards the
// counters, which come from the two lists of samples.
void BM_FlushTree(benchmark::State& state) {
    const ts::TempDir dir("folder-contents-bench");
    const fs::path source = make_tree_catalog(dir.path());
    if (source.empty()) {
        state.SkipWithError("the tree catalog could not be made");
        return;
    }
    std::vector<double> ours;
    std::vector<double> peer;
    for (auto _ : state) {
        const fs::path mine = dir / "mine.sqlite";
        const fs::path theirs = dir / "theirs.sqlite";
        // The file names repeat from one iteration to the next, so without overwrite_existing the
        // second iteration's copy would fail.
        fs::copy_file(source, mine, fs::copy_options::overwrite_existing);
        fs::copy_file(source, theirs, fs::copy_options::overwrite_existing);
        auto opened = catalog::Catalog::open(mine);
        if (!opened) {
            state.SkipWithError("the copy did not open");
            return;
        }
        const auto start = Clock::now();
        auto flushed = app::flush_catalog_folder(*opened, "/photos", false);
        ours.push_back(ms_since(start));
        // Guards the comparison: a flush that removed fewer photographs would look fast. The
        // sample is already stored by now, but the early return keeps the counters from being
        // written.
        if (!flushed || flushed->images != kTreePhotographs) {
            state.SkipWithError("the flush did not remove the tree");
            return;
        }
        peer.push_back(peer_flush_ms(theirs));
        if (peer.back() < 0) {
            state.SkipWithError("the peer's deletion failed");
            return;
        }
    }
    state.counters["flush_ms"] = median(ours);
    state.counters["sqlite_ms"] = median(peer);
    // The ratio of the medians, not the median of per-iteration ratios: 300 ms against 400 ms
    // gives 0.75, and below 1 the flush is the quicker.
    state.counters["flush_vs_sqlite"] = median(ours) / median(peer);
}
// Each iteration adds one sample per side, so the fixed iteration count is also the number of
// values behind each median.
BENCHMARK(BM_FlushTree)
    ->Iterations(tervix::bench::rounds(3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SubtreeCounts(benchmark::State& state) {
    const ts::TempDir dir("folder-contents-bench");
    const fs::path source = make_tree_catalog(dir.path());
    auto opened = catalog::Catalog::open(source);
    if (source.empty() || !opened) {
        state.SkipWithError("the tree catalog could not be made");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto counts = app::folder_subtree_counts(*opened, "/photos", false);
        times.push_back(ms_since(start));
        // The expected number is one above kTreeFolders: 1,001 in a full run and 21 in a smoke
        // run.
        if (!counts || counts->folders != static_cast<std::uint64_t>(kTreeFolders) + 1) {
            state.SkipWithError("the counts are wrong");
            return;
        }
    }
    state.counters["subtree_counts_ms"] = median(times);
}
BENCHMARK(BM_SubtreeCounts)
    ->Iterations(tervix::bench::rounds(10))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `count` copies of the sample JPEG in `folders` folders below `root`; answers their paths.
std::vector<fs::path> make_photographs(const fs::path& root, int count, int folders) {
    // Files are dealt to the folders in turn: with 20 folders, k = 23 becomes f03/IMG_00023.jpg.
    // The root must be fresh, since copy_file throws on an existing target, and `folders` must be
    // at least 1 for the remainder to be defined.
    std::vector<fs::path> out;
    for (int f = 0; f < folders; ++f) fs::create_directories(root / fmt::format("f{:02}", f));
    for (int k = 0; k < count; ++k) {
        const fs::path file =
            root / fmt::format("f{:02}", k % folders) / fmt::format("IMG_{:05}.jpg", k);
        fs::copy_file(TERVIX_SAMPLE_JPEG, file);
        out.push_back(file);
    }
    return out;
}

// Processor time of this process, in milliseconds.
double own_cpu_ms() {
    timespec t{};
    // This clock sums the time of all threads, so parallel work can give a figure above the wall
    // time.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Processor time of the ended child processes so far, in milliseconds.
double children_cpu_ms() {
    rusage u{};
    // A running total that includes a child only once it has ended and been waited for. Callers
    // therefore subtract two readings, the second taken after the command has finished.
    getrusage(RUSAGE_CHILDREN, &u);
    const auto ms = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) * 1e3 + static_cast<double>(v.tv_usec) / 1e3;
    };
    // User and system time together, since reading file metadata is largely kernel work.
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Wall and processor time of one run of the peer's command line.
struct PeerTimes {
    // Negative values mark a run whose command failed.
    double ms = -1;
    double cpu_ms = -1;
};

PeerTimes find_times(const std::string& line) {
    // Read before the wall clock starts, and again after it stops, so the bookkeeping stays out of
    // the wall time.
    const double cpu = children_cpu_ms();
    const auto start = Clock::now();
    const auto out = ts::run_shell(line);
    const double ms = ms_since(start);
    if (out.code != 0) return {};
    return {ms, children_cpu_ms() - cpu};
}

// Our runs and the peer's, written as medians in wall and processor time with their ratios.
struct AgainstFind {
    std::vector<double> ours;
    std::vector<double> ours_cpu;
    std::vector<double> theirs;
    std::vector<double> theirs_cpu;

    // Times one call of `run` and hands back its result, so that the caller can check it outside
    // the timed span. The result is still alive at both closing readings, so destroying it is not
    // counted either. `run` must return a value.
    template <class Run>
    auto time_ours(Run run) {
        const double cpu = own_cpu_ms();
        const auto start = Clock::now();
        auto result = run();
        ours.push_back(ms_since(start));
        ours_cpu.push_back(own_cpu_ms() - cpu);
        return result;
    }
    void time_peer(const std::string& line) {
        const PeerTimes find = find_times(line);
        theirs.push_back(find.ms);
        theirs_cpu.push_back(find.cpu_ms);
    }
    // Meant for after the loop, when both sides have samples. With 50 ms against find's 40 ms the
    // ratio counter reads 1.25; the processor-time ratio goes under the same name with _cpu added.
    void write(benchmark::State& state, const std::string& ours_name,
               const std::string& ratio_name) const {
        state.counters[ours_name] = median(ours);
        state.counters["find_ms"] = median(theirs);
        state.counters[ratio_name] = median(ours) / median(theirs);
        state.counters[ratio_name + "_cpu"] = median(ours_cpu) / median(theirs_cpu);
    }
};

void BM_LoadCollection(benchmark::State& state) {
    const ts::TempDir dir("folder-contents-bench");
    const fs::path photos = dir / "photos";
    const std::vector<fs::path> files = make_photographs(photos, kMembers, kMemberFolders);
    // The data directory lies beside the photographs, not among them, so the peer's find does not
    // walk the catalog's files.
    auto hooks = hooks_for(dir / "data");
    // The lambda spells out its return type because it returns both an id and std::unexpected,
    // from which no single type could be deduced.
    auto filled = app::with_catalog_queued(
        *hooks, 0, [&](catalog::Catalog& cat) -> std::expected<std::int64_t, std::string> {
            auto id = cat.create_collection("all");
            if (!id) return std::unexpected(id.error().message());
            for (const fs::path& file : files) {
                const std::string key = catalog::image_key_for_path(file);
                // The same parent comes up again and again (k = 0 and k = 20 both lie in f00),
                // hence an upsert. Its id is needed for the image row.
                auto folder = cat.upsert_folder(file.parent_path());
                if (!folder || !cat.insert_image(key, file, *folder) ||
                    !cat.add_to_collection(*id, key)) {
                    return std::unexpected(std::string("filling failed"));
                }
            }
            return *id;
        });
    if (!filled) {
        state.SkipWithError(filled.error().c_str());
        return;
    }
    // The output is discarded, but printing size and modification time still makes find read the
    // metadata of each file. The doubled backslash leaves \n for find itself to interpret.
    const std::string peer =
        fmt::format("find '{}' -name '*.jpg' -printf '%s %T@\\n' >/dev/null", photos.string());
    AgainstFind runs;
    std::vector<double> holds;
    for (auto _ : state) {
        auto rows = runs.time_ours([&] { return app::load_collection_body(*hooks, 0, *filled); });
        if (!rows || rows->size() != static_cast<std::size_t>(kMembers)) {
            state.SkipWithError("the collection did not list its members");
            return;
        }
        // A separate call, not part of the load timed above. The clock starts before the catalog
        // is asked for, so any wait for it is included along with the listing query.
        const auto held = Clock::now();
        auto listed = app::with_catalog_queued(*hooks, 0, [&](catalog::Catalog& cat) {
            catalog::ImageFilter filter;
            filter.collection_id = *filled;
            return cat.list_images(filter);
        });
        holds.push_back(ms_since(held));
        // The listing is not used otherwise; this keeps the compiler from treating it as dead.
        benchmark::DoNotOptimize(listed);
        runs.time_peer(peer);
    }
    runs.write(state, "load_collection_ms", "collection_vs_find");
    state.counters["lock_hold_ms"] = median(holds);
}
BENCHMARK(BM_LoadCollection)
    ->Iterations(tervix::bench::rounds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first opening happens before the loop and is not timed. Because the loop reuses the same
// hooks and nothing touches the files, each timed call meets a folder that has been opened before.
void BM_ReopenFolder(benchmark::State& state) {
    const ts::TempDir dir("folder-contents-bench");
    const fs::path folder = dir / "photos";
    (void)make_photographs(folder, kReopenFiles, 1);
    // With a single folder requested, every remainder is 0 and all the files land in f00.
    const fs::path listed = folder / "f00";
    auto hooks = hooks_for(dir / "data");
    if (!app::open_folder_body(*hooks, listed.string(), 0)) {
        state.SkipWithError("the first opening failed");
        return;
    }
    // Without a minimum depth find also prints the folder itself, so it handles one entry more
    // than there are files.
    const std::string peer =
        fmt::format("find '{}' -maxdepth 1 -printf '%s %T@\\n' >/dev/null", listed.string());
    AgainstFind runs;
    for (auto _ : state) {
        auto listing =
            runs.time_ours([&] { return app::open_folder_body(*hooks, listed.string(), 0); });
        if (!listing || listing->images.size() != static_cast<std::size_t>(kReopenFiles)) {
            state.SkipWithError("the re-opening did not list the folder");
            return;
        }
        runs.time_peer(peer);
    }
    runs.write(state, "reopen_ms", "reopen_vs_find");
}
BENCHMARK(BM_ReopenFolder)
    ->Iterations(tervix::bench::rounds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
