// Recovery bundles of a library of 1,000 JPEG files of about 2 MB (about 2 GB, in 10 folders),
// 50 saved graphs and 10 baked rasters, each against sha256sum run over the same files with one
// process per core (`find … -type f -print0 | xargs -0 -P$(nproc) sha256sum`), in alternating
// rounds with medians (the machine is shared and noisy):
//   - create_vs_sha256sum: writing a bundle against hashing the originals and the app data;
//   - verify_vs_sha256sum: verifying it against hashing the bundle and the originals;
//   - lock_vs_backup: how long the catalog lock is held against `sqlite3 c.sqlite ".backup x"`.
// TERVIX_RECOVERY_BENCH_PHOTOS sets another number of photographs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/recovery/create.h"
#include "app/recovery/verify.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace rec = tervix::app::recovery;
using tervix::bench::median;
using tervix::bench::ms_since;
using Clock = std::chrono::steady_clock;

const int kRounds = tervix::bench::rounds(3);
// A smoke run's photographs are ten of 256 KB.
const std::size_t kPhotoBytes = tervix::bench::full_or_smoke<std::size_t>(2u << 20, 256u << 10);

// atoi gives 0 for text that is not a number, so an unset, empty, zero or negative setting falls
// back to the default of 1000, or 10 in a smoke run.
int photo_count() {
    const char* given = std::getenv("TERVIX_RECOVERY_BENCH_PHOTOS");
    const int count = given ? std::atoi(given) : 0;
    return count > 0 ? count : tervix::bench::full_or_smoke(1000, 10);
}

// The paths are initialised from dir and from each other in declaration order, so dir must stay
// first. Being first, it is also destroyed last.
struct Room {
    tervix::test_support::TempDir dir{"recovery-bench"};
    fs::path data = dir / "data";
    fs::path catalog = data / "catalog.sqlite";
    fs::path photos = dir / "photos";
    fs::path out = dir / "out";
    bool ready = false;

    // Any early return leaves ready false, which the benchmark checks before it measures anything.
    Room() {
        fs::create_directories(out);
        fs::create_directories(data);
        auto open = tervix::catalog::Catalog::open(catalog);
        if (!open) return;
        // The fixed seed gives the same photographs on every run with the same count and size.
        std::mt19937_64 random(87);
        std::string bytes(kPhotoBytes, '\0');
        const std::string jpeg = [] {
            std::ifstream in(TERVIX_SAMPLE_JPEG, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        const int photos_total = photo_count();
        for (int i = 0; i < photos_total; ++i) {
            // Photographs are dealt out over ten folders: number 23 becomes f3/p0023.jpg with the
            // id img_0023.
            const fs::path folder = photos / fmt::format("f{}", i % 10);
            fs::create_directories(folder);
            // A real JPEG followed by random bytes, so that no two files are alike.
            for (std::size_t at = 0; at < bytes.size(); at += 8) {
                const std::uint64_t word = random();
                std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, bytes.size() - at));
            }
            // Overwrites the head of the buffer and leaves the random tail. The length stays at
            // kPhotoBytes as long as the sample is no longer than that.
            bytes.replace(0, jpeg.size(), jpeg);
            const fs::path file = folder / fmt::format("p{:04}.jpg", i);
            std::ofstream(file, std::ios::binary) << bytes;
            auto id = open->upsert_folder(folder);
            if (!id || !open->insert_image(fmt::format("img_{:04}", i), file, *id)) return;
        }
        // The first ten graphs name a baked matte in hexadecimal, from baked:1 to baked:a. These
        // numbers match the raster files written below, where r = 10 gives 000000000000000a.png,
        // so the two loops have to change together.
        for (int g = 0; g < 50; ++g) {
            const std::string node =
                g < 10
                    ? fmt::format(
                          R"({{"id":"m","type":"tervix.selection_mask","params":{{"matte_id":"baked:{:x}"}}}})",
                          g + 1)
                    : R"({"id":"e","type":"tervix.exposure","params":{}})";
            fs::create_directories(data / "graphs");
            std::ofstream(data / "graphs" / fmt::format("img_{:04}.json", g))
                << fmt::format(R"({{"nodes":[{}],"wires":[],"versions":[]}})", node);
        }
        fs::create_directories(data / "vision" / "smartinputs");
        for (int r = 1; r <= 10; ++r) {
            // Each raster is 256 KiB of one repeated byte, different for each file, so no two have
            // the same content.
            std::ofstream(data / "vision" / "smartinputs" / fmt::format("{:016x}.png", r))
                << std::string(256 * 1024, static_cast<char>(r));
        }
        ready = true;
    }
};

// The library is built on the first call and kept until the program ends, so its cost stays
// outside the measured spans.
Room& room() {
    static Room r;
    return r;
}

// Returns the status of the pipeline's last command, xargs, which is non-zero when a sha256sum run
// fails. A failure in find alone does not show. The roots are wrapped in single quotes, so their
// paths must not contain one.
bool sha256sum_over(const std::vector<fs::path>& roots) {
    std::string line = "find";
    for (const fs::path& root : roots) line += fmt::format(" '{}'", root.string());
    line += " -type f -print0 | xargs -0 -P$(nproc) sha256sum > /dev/null";
    return std::system(line.c_str()) == 0;
}

void BM_RecoveryAgainstSha256sum(benchmark::State& state) {
    Room& r = room();
    if (!r.ready) {
        state.SkipWithError("the library could not be made");
        return;
    }
    std::vector<double> create, create_peer, verify, verify_peer, lock, backup;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const fs::path bundle = r.out / fmt::format("B{}", round);
            double held = 0;
            const fs::path file = r.catalog;
            // Stands in for the caller that owns the catalog: it opens it afresh, lends it to the
            // body and passes the body's result back. A failed open is returned as an error
            // without running the body.
            const rec::WithCatalog with =
                [&](const rec::CatalogBody& body) -> std::expected<void, std::string> {
                auto open = tervix::catalog::Catalog::open(file);
                if (!open) return std::unexpected(open.error().message());
                // The clock starts after the catalog is open, so held covers the body alone and
                // not the opening.
                const auto start = Clock::now();
                auto done = body(*open);
                held = ms_since(start);
                return done;
            };
            auto start = Clock::now();
            auto made = rec::create_recovery_bundle_impl(with, r.catalog, r.data, bundle);
            create.push_back(ms_since(start));
            // A bundle can be written without an error and still be incomplete; both cases end the
            // benchmark, since the timing would not cover the full work.
            if (!made || !made->complete) {
                state.SkipWithError(made ? "incomplete bundle" : made.error().c_str());
                return;
            }
            lock.push_back(held);

            // The peer reads the photographs and the whole data folder, which includes the
            // catalog, graphs and rasters.
            start = Clock::now();
            if (!sha256sum_over({r.photos, r.data})) state.SkipWithError("sha256sum failed");
            create_peer.push_back(ms_since(start));

            start = Clock::now();
            auto report = rec::verify_recovery_bundle_impl(bundle);
            verify.push_back(ms_since(start));
            if (!report || !report->problems.empty()) {
                state.SkipWithError("the bundle did not verify");
                return;
            }
            start = Clock::now();
            // Hashes the bundle itself as well as the originals, so the bundle must not be removed
            // before this point.
            if (!sha256sum_over({bundle, r.photos})) state.SkipWithError("sha256sum failed");
            verify_peer.push_back(ms_since(start));

            const fs::path copy = r.out / fmt::format("x{}.sqlite", round);
            start = Clock::now();
            // The double quotes make the shell pass .backup and its path as one argument; the
            // single quotes inside reach sqlite3, which uses them to delimit the file name.
            const std::string backup_line =
                fmt::format("sqlite3 '{}' \".backup '{}'\"", r.catalog.string(), copy.string());
            if (std::system(backup_line.c_str()) != 0) state.SkipWithError("sqlite3 failed");
            backup.push_back(ms_since(start));
            // Removed after the last timed span, so the deletion is not measured and no more than
            // one round's bundle takes up disk space.
            fs::remove_all(bundle);
            fs::remove(copy);
        }
    }
    state.counters["photos"] = photo_count();
    state.counters["create_ms"] = median(create);
    state.counters["sha256sum_originals_appdata_ms"] = median(create_peer);
    // This is a ratio of two medians, not a median of per-round ratios. Below 1 the bundle is
    // faster than the peer: 1500 ms against 1000 ms gives 1.5.
    state.counters["create_vs_sha256sum"] = median(create) / median(create_peer);
    state.counters["verify_ms"] = median(verify);
    state.counters["sha256sum_bundle_originals_ms"] = median(verify_peer);
    state.counters["verify_vs_sha256sum"] = median(verify) / median(verify_peer);
    state.counters["lock_held_ms"] = median(lock);
    state.counters["sqlite3_backup_ms"] = median(backup);
    state.counters["lock_vs_backup"] = median(lock) / median(backup);
}
// One iteration is enough because the rounds repeat inside it and fill the vectors that the
// medians are taken from.
BENCHMARK(BM_RecoveryAgainstSha256sum)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
