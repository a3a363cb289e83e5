// Proxy cache files: writing (through the flush to disk and the rename) and reading a 24 MP proxy
// in a temporary folder, reported as MB/s of file bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/lib/catalog/proxy_files.h"
#include "bench/smoke.h"
#include "engine/buffers.h"

namespace {

namespace fs = std::filesystem;
const std::uint64_t kWidth = tervix::bench::kPhotoWidth;
const std::uint64_t kHeight = tervix::bench::kPhotoHeight;
// Computed from the dimensions, not read from disk: 16 bytes per pixel plus 16 for the file, so
// 6000 x 4000 gives 384,000,016. A change to the file's layout has to be repeated here, or the
// reported MB/s will be wrong.
const std::int64_t kFileBytes = 16 + kWidth * kHeight * 16;

const fs::path& bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / "tervix-proxy-bench";
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// Built on the first call and shared by both benchmarks. The values climb from 0 to 4092/4093,
// then restart at 0 when i reaches 4093, so they stay below 1.
const tervix::engine::RgbaImage& picture() {
    static const auto image = [] {
        auto img = tervix::engine::RgbaImage::create(kWidth, kHeight);
        auto values = img.values();
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(i % 4093) / 4093.0f;
        return img;
    }();
    return image;
}

void BM_ProxyWrite(benchmark::State& state) {
    for (auto _ : state) tervix::app::write_proxy_file(bench_folder(), "bench", picture());
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_ProxyWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProxyRead(benchmark::State& state) {
    // Written before the timed loop, so reading works even when a filter leaves out BM_ProxyWrite.
    tervix::app::write_proxy_file(bench_folder(), "bench", picture());
    for (auto _ : state) {
        auto image = tervix::app::read_proxy_file(bench_folder(), "bench");
        // Both layers are checked: a failed read, and a read that succeeded but found no image.
        if (!image || !image->has_value()) state.SkipWithError("no proxy");
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    fs::remove_all(bench_folder());
}
BENCHMARK(BM_ProxyRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
