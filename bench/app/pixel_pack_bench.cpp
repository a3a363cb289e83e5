// Pixel packing of a 4000 x 3000 float RGBA picture to 8-bit RGB (the display-encoded and the
// linear packings) against libvips scaling the same float picture to uchar (`vips linear IN OUT
// 255 0 --uchar` on a .v file in memory-backed storage, one process each, its start and the file
// read and write included). Five rounds alternating which goes first; medians and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/readers/pixel_pack.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

const int kRounds = tervix::bench::rounds(5);
// A smoke run's picture is 400 x 300.
const std::size_t kWidth = tervix::bench::full_or_smoke<std::size_t>(4000, 400);
const std::size_t kHeight = tervix::bench::full_or_smoke<std::size_t>(3000, 300);

// A smooth picture with some values outside 0..1, every value finite.
std::vector<float> picture() {
    std::vector<float> px(kWidth * kHeight * 4);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x) {
            float* p = &px[(y * kWidth + x) * 4];
            p[0] = static_cast<float>(x) / kWidth * 1.1f - 0.05f;
            p[1] = static_cast<float>(y) / kHeight;
            p[2] = 0.5f + 0.5f * std::sin(static_cast<float>(x + y) * 0.01f);
            p[3] = 1.0f;
        }
    return px;
}

void run(benchmark::State& state, bool linear) {
    const tervix::test_support::TempDir dir("tervix-bench-pixel-pack",
                                            tervix::test_support::TempStorage::Memory);
    const std::vector<float> px = picture();
    {
        std::ofstream raw(dir / "in.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(px.data()),
                  static_cast<std::streamsize>(px.size() * sizeof(float)));
    }
    const std::string load =
        fmt::format("vips rawload '{}' '{}' {} {} 4 --format float", (dir / "in.raw").string(),
                    (dir / "in.v").string(), kWidth, kHeight);
    if (std::system(load.c_str()) != 0) return state.SkipWithError("vips rawload failed");
    const std::string peer = fmt::format("vips linear '{}' '{}' 255 0 --uchar",
                                         (dir / "in.v").string(), (dir / "out.v").string());
    std::vector<double> ours, vips;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == (round % 2 == 0)) {
                    const auto start = std::chrono::steady_clock::now();
                    auto bytes = linear ? tervix::app::pack_linear_rgb8(px, 4)
                                        : tervix::app::pack_display_rgb8(px, 4);
                    benchmark::DoNotOptimize(bytes);
                    ours.push_back(ms_since(start));
                } else {
                    const auto start = std::chrono::steady_clock::now();
                    if (std::system(peer.c_str()) != 0)
                        return state.SkipWithError("vips linear failed");
                    vips.push_back(ms_since(start));
                }
            }
        }
    }
    state.counters["ours_ms"] = median(ours);
    state.counters["vips_ms"] = median(vips);
    state.counters["ratio"] = median(ours) / median(vips);
}

void BM_PackDisplayRgb8(benchmark::State& state) {
    run(state, false);
}
void BM_PackLinearRgb8(benchmark::State& state) {
    run(state, true);
}

}  // namespace

BENCHMARK(BM_PackDisplayRgb8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackLinearRgb8)->Iterations(1)->Unit(benchmark::kMillisecond);
