// The whole-catalog listing at library size: catalog_images over 100,000 photographs in 100
// folders (file names repeating across the folders, ratings 0 to 5, every third photograph a pick
// and every seventh a reject), as the command's body runs it (the catalog lock, the listing and
// the answer's JSON text), against a plain sqlite3 query of the same rows on its own connection
// (the four columns of the answer, the same conditions and order, every row stepped over),
// alternating, medians. Rows: the whole listing, its first page of 200, and the whole catalog
// filtered by a minimum rating of 4 and by the pick flag. The goal is an absolute one (under
// 100 ms at 100,000 photographs); the ratio to the plain query is given beside it, with the load.
//
// BM_CatalogImagesThroughProgram: the same library as the real program's active catalog (browser
// mode, one page connected), catalog_images called from the page and its answer parsed as the
// page parses it (the answer frame, then the answer's JSON text), against the plain query,
// alternating, medians. Rows: the whole listing as records, the whole listing as columns (the
// form the window's listing asks for), and its first page of 200 as columns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/session_listing.h"
#include "bench/app/catalog_bench_room.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "catalog/catalog.h"
#include "base/json.h"
#include "bench/app/page_session.h"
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

// A smoke run's library is 2,000 photographs in 10 folders.
const int kPhotographs = tervix::bench::full_or_smoke(100'000, 2'000);
const int kFolders = tervix::bench::full_or_smoke(100, 10);
const int kRounds = tervix::bench::rounds(15);

// The library: the rows of catalog_fill_sql spread over the folders, then names that repeat
// across folders (as camera numbering does), flags and ratings.
fs::path make_library(const fs::path& dir) {
    const fs::path file = dir / "catalog.sqlite";
    if (!catalog::Catalog::open(file)) return {};
    const std::string mix = R"(
BEGIN;
UPDATE images SET file_name = printf('IMG_%04d.jpg', (CAST(substr(id, 5) AS INTEGER) * 7919) % 9973),
  flag = CASE WHEN CAST(substr(id, 5) AS INTEGER) % 3 = 0 THEN 'pick'
              WHEN CAST(substr(id, 5) AS INTEGER) % 7 = 0 THEN 'reject' ELSE 'none' END,
  edited = CAST(substr(id, 5) AS INTEGER) % 5 = 0;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)";
    if (!ts::sqlite_exec(file, ts::catalog_fill_sql(kPhotographs, 0, 0)).empty() ||
        !ts::sqlite_exec(file, ts::catalog_spread_sql(kFolders, 0)).empty() ||
        !ts::sqlite_exec(file, mix).empty()) {
        return {};
    }
    return file;
}

// The plain query's conditions for one row of the bench.
struct Listing {
    const char* name;
    app::CatalogImagesArgs args;
    const char* where;
};

const Listing kListings[] = {
    {"whole", {}, ""},
    {"first_page", {.offset = 0, .limit = 200}, ""},
    {"rating_4", {.min_rating = 4}, " AND rating >= 4"},
    {"picks", {.flag = catalog::ImageFlag::Pick}, " AND flag = 'pick'"},
};

// The plain query of the listing's rows on a connection of its own: (milliseconds, rows).
std::pair<double, std::int64_t> plain_query(sqlite3* db, const Listing& listing) {
    std::string sql = fmt::format(
        "SELECT id, file_name, folder_id, edited FROM images WHERE trashed = 0 AND hidden = 0 AND "
        "(folder_id IS NULL OR folder_id NOT IN (SELECT id FROM folders WHERE hidden = 1)){} "
        "ORDER BY file_name, id",
        listing.where);
    if (listing.args.limit) sql += fmt::format(" LIMIT {}", *listing.args.limit);
    const auto start = Clock::now();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {-1, 0};
    std::int64_t rows = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 1));
        bytes += static_cast<std::size_t>(sqlite3_column_int64(st, 2) + sqlite3_column_int(st, 3));
        ++rows;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(bytes);
    return {ms_since(start), rows};
}

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A read-only connection of the plain query's own to the library; null (the benchmark skipped)
// when it does not open.
sqlite3* plain_connection(benchmark::State& state, const fs::path& file) {
    sqlite3* peer = nullptr;
    if (sqlite3_open_v2(file.c_str(), &peer, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        return peer;
    sqlite3_close(peer);
    state.SkipWithError("the plain connection did not open");
    return nullptr;
}

// The medians of our listing (under `ours_key`) and of the plain query, their ratio against the
// absolute goal, the answer's size and the load before and after.
void set_listing_counters(benchmark::State& state, const char* ours_key,
                          const std::vector<double>& ours, const std::vector<double>& plain,
                          std::size_t answer_bytes, double load_before) {
    state.counters[ours_key] = median(ours);
    state.counters["sqlite_ms"] = median(plain);
    state.counters["ratio_vs_sqlite"] = median(ours) / median(plain);
    state.counters["goal_ms"] = 100;
    state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}

void BM_CatalogImages(benchmark::State& state) {
    const Listing& listing = kListings[state.range(0)];
    state.SetLabel(listing.name);
    const ts::TempDir dir("catalog-listing-bench");
    const fs::path file = make_library(dir.path());
    if (file.empty()) return state.SkipWithError("the library could not be made");
    // The program's active catalog is the library's file.
    const auto hooks = tervix::bench::room_hooks(dir / "data", file);
    sqlite3* peer = plain_connection(state, file);
    if (!peer) return;
    std::vector<double> ours, plain;
    std::size_t answer_bytes = 0;
    std::int64_t rows = 0;
    const double load_before = load_average();
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            auto listed = app::with_catalog_queued(*hooks, 0, [&](catalog::Catalog& c) {
                return app::catalog_image_briefs(c, listing.args);
            });
            if (!listed) {
                state.SkipWithError(listed.error().c_str());
                sqlite3_close(peer);
                return;
            }
            const std::int64_t listed_rows = static_cast<std::int64_t>(listed->size());
            const std::string answer = app::write_command_result(std::move(*listed));
            ours.push_back(ms_since(start));
            answer_bytes = answer.size();
            const auto [ms, peer_rows] = plain_query(peer, listing);
            if (ms < 0 || peer_rows != listed_rows) {
                state.SkipWithError("the plain query did not list the same rows");
                sqlite3_close(peer);
                return;
            }
            plain.push_back(ms);
            rows = peer_rows;
        }
    }
    sqlite3_close(peer);
    set_listing_counters(state, "catalog_images_ms", ours, plain, answer_bytes, load_before);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CatalogImages)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct ProgramListing {
    const char* name;
    const char* args;
    std::size_t listing;  // the row of kListings the plain query matches
};

const ProgramListing kProgramListings[] = {
    {"whole as records", "{}", 0},
    {"whole as columns", R"({"columns":true})", 0},
    {"first page as columns", R"({"columns":true,"offset":0,"limit":200})", 1},
};

void BM_CatalogImagesThroughProgram(benchmark::State& state) {
    const ProgramListing& asked = kProgramListings[state.range(0)];
    state.SetLabel(asked.name);
    const ts::TempDir dir("catalog-listing-program-bench");
    const fs::path file = make_library(dir.path());
    if (file.empty()) return state.SkipWithError("the library could not be made");
    // The program's application-data folder under its home, with the library as its catalog.
    const fs::path home = dir / "home";
    const fs::path data = home / "data" / "com.zorvane.tervix";
    fs::create_directories(data);
    std::ofstream(data / "active-catalog.txt") << file.string();
    auto session = tervix::bench::start_page({TERVIX_EXE, home, {}});
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    sqlite3* peer = plain_connection(state, file);
    if (!peer) return;
    std::vector<double> ours, plain;
    std::size_t answer_bytes = 0;
    const double load_before = load_average();
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            auto answer = session->page->call("catalog_images", asked.args, std::chrono::seconds(60));
            const bool parsed = answer && answer->ok && tervix::json::parse_json_value(answer->json);
            ours.push_back(ms_since(start));
            if (!parsed) {
                state.SkipWithError(answer ? answer->error.c_str() : answer.error().c_str());
                break;
            }
            answer_bytes = answer->json.size();
            const auto [ms, rows] = plain_query(peer, kListings[asked.listing]);
            if (ms < 0) {
                state.SkipWithError("the plain query failed");
                break;
            }
            plain.push_back(ms);
        }
    }
    sqlite3_close(peer);
    (void)session->quit(std::chrono::seconds(20));
    set_listing_counters(state, "through_program_ms", ours, plain, answer_bytes, load_before);
}
BENCHMARK(BM_CatalogImagesThroughProgram)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
