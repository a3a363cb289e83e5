// Stack and panorama documents: stack_info and pano_info on a folder of 1,000 photographs holding
// 20 documents (after open_folder filled the listing), against their 5 ms bar; and the mean merge
// of three 24 MP JPEG frames against `vips sum` then `vips linear` of the same files, in
// alternating rounds, medians, with the load average.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/session.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/render/document_sources.h"
#include "app/lib/render/pano_documents.h"
#include "app/lib/render/stack_documents.h"
#include "app/lib/stacks/stack_merge.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "catalog/image_keys.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using Clock = std::chrono::steady_clock;
using tervix::bench::median;
using tervix::bench::ms_since;

// A smoke run's folder holds the documents' 100 frames, and its merge frames are small.
const int kPhotographs = tervix::bench::full_or_smoke(1000, 100);
// At five frames a document, 20 documents use 100 frames, exactly what a smoke run's folder holds.
// Raising this number means raising the smoke count too, or the slices of `ids` in Folder run past
// its end.
constexpr int kDocuments = 20;
constexpr double kInfoBarMs = 5.0;

// The hook captures `data` by value, so it still answers after the caller's path, a temporary in
// Folder, is gone.
std::shared_ptr<app::AppHooks> fresh_hooks(const fs::path& data) {
    auto hooks = std::make_shared<app::AppHooks>();
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    hooks->session = std::make_shared<app::SessionState>();
    return hooks;
}

// The one-minute load average. The array starts at 0 and the call's result is ignored, so a failed
// reading is reported as 0.
double load_average() {
    double load[1] = {0};
    (void)getloadavg(load, 1);
    return load[0];
}

// 1,000 photographs and 20 documents (ten stacks, ten panoramas, five frames each), opened.
struct Folder {
    // Declaration order matters here: `folder` and `hooks` are initialised from `dir`, and `dir`
    // is destroyed last, after the hooks that point into it.
    tervix::test_support::TempDir dir{"stack-docs-bench"};
    fs::path folder = dir / "photos";
    std::shared_ptr<app::AppHooks> hooks = fresh_hooks(dir / "data");
    std::vector<std::string> stacks;
    std::vector<std::string> panos;

    Folder() {
        fs::create_directories(folder);
        std::vector<std::string> ids;
        // ids[k] belongs to the k-th file, so the slices taken below are runs of neighbouring
        // photographs.
        for (int k = 0; k < kPhotographs; ++k) {
            const fs::path path = folder / fmt::format("IMG_{:04}.jpg", k);
            fs::copy_file(TERVIX_SAMPLE_JPEG, path);
            ids.push_back(tervix::catalog::image_key_for_path(path));
        }
        if (!app::open_folder_body(*hooks, folder.string(), 0)) std::abort();
        for (int d = 0; d < kDocuments; ++d) {
            // Document 0 takes ids 0 to 4 and document 19 takes 95 to 99, so no two documents
            // share a frame.
            const std::vector<std::string> frames(ids.begin() + d * 5, ids.begin() + d * 5 + 5);
            // Even numbers become stacks and odd ones panoramas, which leaves ten ids in each
            // list.
            if (d % 2 == 0) {
                auto row = app::create_stack_document(*hooks, frames, "mean", std::nullopt);
                if (!row) std::abort();
                stacks.push_back(row->id);
            } else {
                auto row = app::create_pano_document(*hooks, frames, std::nullopt);
                if (!row) std::abort();
                panos.push_back(row->id);
            }
        }
    }
};

// Times one `info` call per iteration, going round the ids in turn, and reports the median, so a
// few slow first reads don't set the result. With ten ids, 200 iterations ask for each document 20
// times. `ids` must not be empty, since its size is the divisor of the index.
template <class Info>
void info_rounds(benchmark::State& state, const std::vector<std::string>& ids, Info info) {
    std::vector<double> times;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto answer = info(ids[next++ % ids.size()]);
        times.push_back(ms_since(start));
        // Two layers are checked: the outer one is empty when the call failed, the inner one when
        // it found no record. The time is already taken, so the check adds nothing to it.
        if (!answer || !*answer) {
            state.SkipWithError("no record");
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
    const double ms = median(times);
    state.counters["median_ms"] = ms;
    // A median of 2.5 ms gives 0.5; a value above 1 misses the bar.
    state.counters["over_bar"] = ms / kInfoBarMs;
    state.counters["load_1min"] = load_average();
}

void BM_StackInfo(benchmark::State& state) {
    // Static, so the photographs are copied and the documents created once, before the timed loop,
    // even if the library calls this function again.
    static Folder folder;
    info_rounds(state, folder.stacks,
                [&](const std::string& id) { return app::stack_document_info(*folder.hooks, id); });
}
BENCHMARK(BM_StackInfo)
    ->Iterations(tervix::bench::rounds(200))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PanoInfo(benchmark::State& state) {
    // A folder of its own, with separate hooks and session, so the panorama times don't depend on
    // whether the stack benchmark ran first.
    static Folder folder;
    info_rounds(state, folder.panos,
                [&](const std::string& id) { return app::pano_document_info(*folder.hooks, id); });
}
BENCHMARK(BM_PanoInfo)
    ->Iterations(tervix::bench::rounds(200))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Three 24 MP frames made from the sample photograph at three exposures.
struct BigFrames {
    tervix::test_support::TempDir dir{"stack-docs-merge-bench"};
    std::vector<fs::path> frames;
    BigFrames() {
        // The enlarged picture is kept in vips's own uncompressed format, so the three exposures
        // come from the same pixels without another JPEG generation between them.
        const fs::path big = dir / "big.v";
        // Width and height have separate factors, so the sample is stretched to the wanted size
        // and its proportions are not kept.
        const std::string make =
            fmt::format("vips resize '{}' '{}' {} --vscale {} >/dev/null 2>&1", TERVIX_FLOWER_JPEG,
                        big.string(), tervix::bench::full_or_smoke<std::string>("11.8", "0.94"),
                        tervix::bench::full_or_smoke<std::string>("7.6", "0.61"));
        if (std::system(make.c_str()) != 0) std::abort();
        for (const auto& [name, gain] : {std::pair{"a.jpg", 0.5}, {"b.jpg", 1.0}, {"c.jpg", 1.5}}) {
            frames.push_back(dir / name);
            // `--uchar` brings the scaled values back to 8 bits and clips them: at gain 1.5 a
            // value of 200 would be 300 and becomes 255.
            const std::string cmd =
                fmt::format("vips linear '{}' '{}[Q=90]' {} 0 --uchar >/dev/null 2>&1",
                            big.string(), frames.back().string(), gain);
            if (std::system(cmd.c_str()) != 0) std::abort();
        }
    }
};

// The peer's mean in two steps: the sum of three 8-bit frames reaches 765, which vips holds in a
// wider integer format, and the factor of a third brings it back to 255. The time includes the
// shell, the start of both vips processes and the writing of both files, and `&&` makes a failed
// sum fail the whole command.
double vips_mean_ms(const BigFrames& big) {
    const fs::path sum = big.dir / "sum.v";
    const fs::path out = big.dir / "mean.v";
    const std::string cmd = fmt::format(
        "vips sum '{} {} {}' '{}' >/dev/null 2>&1 && vips linear '{}' '{}' 0.3333333 0 "
        ">/dev/null 2>&1",
        big.frames[0].string(), big.frames[1].string(), big.frames[2].string(), sum.string(),
        sum.string(), out.string());
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::abort();
    return ms_since(start);
}

// The merge's wall time; `decode_ms` gets the part spent decoding its frames.
double merge_ms(const BigFrames& big, double& decode_ms) {
    app::StackFrames frames;
    frames.document = big.dir / "s.stack";
    frames.names = {"a.jpg", "b.jpg", "c.jpg"};
    // Names and paths are parallel lists: paths[i] must be the file of names[i].
    for (const std::string& name : frames.names) frames.paths.push_back(big.dir / name);
    frames.mode = tervix::engine::StackMode::Mean;
    // `vips sum` adds the frames as they lie, so alignment stays off to keep the two sides at the
    // same job.
    frames.align = false;
    // The decoder below only adds to this value, so it has to start from zero for each merge.
    decode_ms = 0;
    const auto decode =
        [&decode_ms](
            const fs::path& path) -> std::expected<tervix::engine::RgbaImage, std::string> {
        const auto start = Clock::now();
        auto decoded = tervix::io::decode_stack_member(path, tervix::io::ImageDecodeOptions{});
        decode_ms += ms_since(start);
        if (!decoded) return std::unexpected(decoded.error().fmt());
        // The image is moved out of the local result; returning `*decoded` as it is would copy all
        // its pixels.
        return std::move(*decoded);
    };
    // The frame list is built before the clock starts. Decoding happens inside the merge call, so
    // `decode_ms` is a share of this time and not an addition to it.
    const auto start = Clock::now();
    auto merged = app::merge_stack_frames(frames, decode, {}, false, 0, {});
    const double ms = ms_since(start);
    if (!merged) std::abort();
    benchmark::DoNotOptimize(merged);
    return ms;
}

void BM_MeanMergeAgainstVips(benchmark::State& state) {
    static BigFrames big;
    std::vector<double> ours;
    std::vector<double> decoding;
    std::vector<double> peer;
    for (auto _ : state) {
        double decode_ms = 0;
        // One merge and one vips run per iteration, so a change in the machine's load during the
        // benchmark falls on both sides.
        ours.push_back(merge_ms(big, decode_ms));
        decoding.push_back(decode_ms);
        peer.push_back(vips_mean_ms(big));
    }
    state.counters["merge_ms"] = median(ours);
    state.counters["decode_ms"] = median(decoding);
    state.counters["vips_ms"] = median(peer);
    // Below 1 the merge is faster. Each median is taken on its own, so `merge_ms` and `decode_ms`
    // may come from different rounds.
    state.counters["ratio"] = median(ours) / median(peer);
    state.counters["load_1min"] = load_average();
}
// The library's own time per iteration covers the merge and the vips run together; the comparison
// is in the counters.
BENCHMARK(BM_MeanMergeAgainstVips)
    ->Iterations(tervix::bench::rounds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
