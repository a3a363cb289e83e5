// Import of 100,000 photographs and the library listings over them.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench/smoke.h"
#include "bench/timing.h"
#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tervix::catalog;
using tervix::bench::median;
using tervix::bench::ms_since;
using tervix::test_support::TempDir;

// A smoke run's library is 2,000 photographs in folders of 50, its edits 100.
const int kPhotographs = tervix::bench::full_or_smoke(100'000, 2'000);
const int kPerFolder = tervix::bench::full_or_smoke(500, 50);
const int kEditedPhotographs = tervix::bench::full_or_smoke(1000, 100);
constexpr int64_t kPage = 200;

// The image key of a path: "img_" and 12 hex digits of its 64-bit FNV-1a hash.
std::string image_key(const std::string& path) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return fmt::format("img_{:012x}", h & 0xffffffffffffull);
}

template <class T>
T must(CatalogResult<T> r) {
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        std::abort();
    }
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The folder outlives the catalog in it (members go in reverse order).
struct Library {
    TempDir dir{"tervix-catalog-bench"};
    std::optional<Catalog> catalog;
    int64_t folder = 0;
    int64_t collection = 0;
};

// Imports the photographs the way a folder import does: one transaction, one row at a time.
void import_photographs(Catalog& c, Library* lib) {
    static const char* kExtensions[] = {"cr3", "jpg", "nef", "dng", "arw"};
    sqlite3_exec(c.connection(), "BEGIN", nullptr, nullptr, nullptr);
    int64_t folder = 0;
    for (int i = 0; i < kPhotographs; ++i) {
        if (i % kPerFolder == 0)
            folder = must(c.upsert_folder(fmt::format("/home/ana/Pictures/{:04}/shoot-{:03}",
                                                      2000 + i / 20000, i / kPerFolder)));
        std::string path =
            fmt::format("/home/ana/Pictures/{:04}/shoot-{:03}/IMG_{:04}.{}", 2000 + i / 20000,
                        i / kPerFolder, i % kPerFolder, kExtensions[i % 5]);
        must(c.insert_image(image_key(path), path, folder));
        if (lib && i == kPhotographs / 2) lib->folder = folder;
    }
    sqlite3_exec(c.connection(), "COMMIT", nullptr, nullptr, nullptr);
}

// One catalog of 100,000 photographs with ratings, flags, keywords, a collection and a few hidden
// and trashed photographs, built once for the listing benchmarks.
Library& library() {
    static std::unique_ptr<Library> lib = [] {
        auto l = std::make_unique<Library>();
        l->catalog.emplace(must(Catalog::open(l->dir / "catalog.sqlite")));
        Catalog& c = *l->catalog;
        import_photographs(c, l.get());
        sqlite3* db = c.connection();
        sqlite3_exec(
            db,
            "UPDATE images SET rating = abs(random()) % 6;"
            "UPDATE images SET flag = 'pick' WHERE abs(random()) % 10 = 0;"
            "UPDATE images SET hidden = 1 WHERE abs(random()) % 100 = 0;"
            "UPDATE images SET trashed = 1 WHERE abs(random()) % 100 = 0;"
            "INSERT INTO keywords SELECT id, 'beach' FROM images WHERE abs(random()) % 20 = 0;"
            "INSERT INTO keywords SELECT id, 'family' FROM images WHERE abs(random()) % 5 = 0;",
            nullptr, nullptr, nullptr);
        l->collection = must(c.create_collection("Portfolio"));
        sqlite3_exec(db,
                     fmt::format("INSERT INTO collection_members SELECT {}, id FROM images "
                                 "WHERE abs(random()) % 5 = 0",
                                 l->collection)
                         .c_str(),
                     nullptr, nullptr, nullptr);
        // The folder a quarter of the way in (2001/shoot-050 of the full library).
        const int hidden = kPhotographs / 4;
        must(c.hide_folder(fmt::format("/home/ana/Pictures/{:04}/shoot-{:03}",
                                       2000 + hidden / 20000, hidden / kPerFolder)));
        return l;
    }();
    return *lib;
}

ImageFilter filter_of(int which) {
    Library& l = library();
    switch (which) {
        case 0:
            return {};
        case 1:
            return {.folder_id = l.folder};
        case 2:
            return {.min_rating = 4};
        case 3:
            return {.flag = ImageFlag::Pick};
        case 4:
            return {.extension = "CR3"};
        case 5:
            return {.keyword = "beach"};
        case 6:
            return {.collection_id = l.collection};
        case 7:
            return {.keyword = "family", .min_rating = 3, .flag = ImageFlag::Pick};
        // Selective filters: few photographs match, none of the file type or the reject flag.
        case 8:
            return {.keyword = "beach", .min_rating = 5, .flag = ImageFlag::Pick};
        case 9:
            return {.keyword = "family", .min_rating = 5, .flag = ImageFlag::Pick};
        case 10:
            return {.extension = "tif"};
        case 11:
            return {.flag = ImageFlag::Reject};
        // Two ratings: the matches are sorted rather than met in listing order.
        default:
            return {.keyword = "beach", .min_rating = 4, .flag = ImageFlag::Pick};
    }
}

const char* kFilterNames[] = {"all",
                              "folder",
                              "min_rating",
                              "flag_pick",
                              "ext_cr3",
                              "keyword",
                              "collection",
                              "keyword_rating_flag",
                              "beach_rating5_pick",
                              "family_rating5_pick",
                              "ext_none",
                              "flag_reject_none",
                              "beach_rating4_pick"};
constexpr int kLastFilter = 12;

void BM_Import100k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<TempDir> dir(std::in_place, "tervix-catalog-bench");
        Catalog c = must(Catalog::open(*dir / "catalog.sqlite"));
        state.ResumeTiming();
        import_photographs(c, nullptr);
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhotographs);
}
BENCHMARK(BM_Import100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstPage(benchmark::State& state) {
    Catalog& c = *library().catalog;
    ImageFilter f = filter_of(static_cast<int>(state.range(0)));
    state.SetLabel(kFilterNames[state.range(0)]);
    size_t rows = 0;
    for (auto _ : state) rows = must(c.list_images_page(f, 0, kPage)).size();
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FirstPage)->DenseRange(0, kLastFilter)->Unit(benchmark::kMillisecond);

// Processor time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The first page of a filter against the unfiltered first page, read alternately in the same run:
// the medians' ratios of wall time and of processor time (the bar: at most 3 for the selective
// filters).
void BM_FirstPageVsAll(benchmark::State& state) {
    Catalog& c = *library().catalog;
    ImageFilter f = filter_of(static_cast<int>(state.range(0)));
    state.SetLabel(kFilterNames[state.range(0)]);
    std::vector<double> wall[2], cpu[2];
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu0 = thread_cpu_ms();
            benchmark::DoNotOptimize(must(c.list_images_page(side ? f : ImageFilter{}, 0, kPage)));
            cpu[side].push_back(thread_cpu_ms() - cpu0);
            wall[side].push_back(ms_since(start));
        }
    }
    state.counters["all_ms"] = median(wall[0]);
    state.counters["filter_ms"] = median(wall[1]);
    state.counters["ratio_vs_all"] = median(wall[1]) / median(wall[0]);
    state.counters["cpu_ratio_vs_all"] = median(cpu[1]) / median(cpu[0]);
}
BENCHMARK(BM_FirstPageVsAll)->DenseRange(8, kLastFilter)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
    Catalog& c = *library().catalog;
    ImageFilter f = filter_of(static_cast<int>(state.range(0)));
    state.SetLabel(kFilterNames[state.range(0)]);
    int64_t n = 0;
    for (auto _ : state) n = must(c.count_images(f));
    state.counters["count"] = static_cast<double>(n);
}
BENCHMARK(BM_Count)->DenseRange(0, kLastFilter)->Unit(benchmark::kMillisecond);

void BM_FullList(benchmark::State& state) {
    Catalog& c = *library().catalog;
    ImageFilter f = filter_of(static_cast<int>(state.range(0)));
    state.SetLabel(kFilterNames[state.range(0)]);
    size_t rows = 0;
    for (auto _ : state) rows = must(c.list_images(f)).size();
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FullList)->DenseRange(0, kLastFilter)->Unit(benchmark::kMillisecond);

// One edit of 1,000 photographs (a quarter of them with keywords) in one transaction, each
// written back with the value it has, so the library stays as it is: a rating, a flag, the keyword
// set, a move that keeps the path.
void BM_Edit1000(benchmark::State& state) {
    Catalog& c = *library().catalog;
    sqlite3* db = c.connection();
    static const char* kEdits[] = {"rating", "flag", "keywords", "move"};
    const int edit = static_cast<int>(state.range(0));
    state.SetLabel(kEdits[edit]);
    struct Photo {
        std::string id, path;
        uint8_t rating;
        ImageFlag flag;
        std::vector<std::string> keywords;
    };
    std::vector<Photo> photos;
    for (const CatalogImage& img : must(c.list_images_page(
             {.include_hidden = true}, kEditedPhotographs / 2, kEditedPhotographs)))
        photos.push_back({img.id, img.path, img.rating, img.flag, must(c.keywords_of(img.id))});
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const Photo& p : photos) {
            switch (edit) {
                case 0:
                    must(c.set_rating(p.id, p.rating));
                    break;
                case 1:
                    must(c.set_flag(p.id, p.flag));
                    break;
                case 2:
                    must(c.set_keywords(p.id, p.keywords));
                    break;
                default:
                    must(c.move_image(p.id, p.path, std::nullopt));
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(photos.size()));
}
BENCHMARK(BM_Edit1000)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
