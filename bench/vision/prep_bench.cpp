// The runners' preparation beside vips in the same run: resize_rgb_hwc of a 24-megapixel picture
// (6000 x 4000 floats) to 1024 x 683 against `vips reduce --kernel linear` of the same float
// picture, and refine_depth_with_photo at 2048 x 1365 (edges and flatten 0.5) against
// `vips gaussblur` sigma 8 of the same three-band picture. The vips figures are whole processes
// (start, reading the .v file from /dev/shm, writing the answer there); ours are in-process.
// Five rounds alternating which goes first; medians and their ratio (ours / vips).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/smoke.h"
#include "bench/timing.h"
#include "vision/depth_refine.h"
#include "vision/prepare.h"

namespace {

namespace fs = std::filesystem;
using tervix::bench::median;
using tervix::bench::ms_since;

const int kRounds = tervix::bench::rounds(5);

// A smooth picture with some texture, display values 0..255, interleaved RGB.
std::vector<float> picture(std::uint32_t w, std::uint32_t h) {
    std::vector<float> p(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                p[(std::size_t{y} * w + x) * 3 + c] =
                    static_cast<float>((x * 7 + y * 3 + c * 50 + (x ^ y) % 17) % 256);
    return p;
}

// The picture as a vips float file (a raw file plus `vips rawload`, copied to .v once).
fs::path vips_file(const std::vector<float>& p, std::uint32_t w, std::uint32_t h,
                   const std::string& name) {
    const fs::path dir = "/dev/shm/tervix-bench-vision-prep";
    fs::create_directories(dir);
    const fs::path raw = dir / (name + ".raw"), v = dir / (name + ".v");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size() * 4));
    const std::string command =
        fmt::format("vips rawload '{}' '{}' {} {} 3 --format float 2>/dev/null", raw.string(),
                    v.string(), w, h);
    return std::system(command.c_str()) == 0 ? v : fs::path();
}

double command_ms(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    return std::system(command.c_str()) == 0 ? ms_since(start) : -1;
}

template <class Ours>
void compare(benchmark::State& state, Ours&& ours, const std::string& peer) {
    std::vector<double> mine, theirs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == (round % 2 == 0)) {
                    const auto start = std::chrono::steady_clock::now();
                    ours();
                    mine.push_back(ms_since(start));
                } else {
                    const double ms = command_ms(peer);
                    if (ms < 0) return state.SkipWithError("vips failed");
                    theirs.push_back(ms);
                }
            }
        }
    }
    state.counters["ours_ms"] = median(mine);
    state.counters["vips_ms"] = median(theirs);
    state.counters["ratio"] = median(mine) / median(theirs);
}

// The pictures: 6000 x 4000 to 1024 x 683, and a 2048 x 1365 guide (a smoke run's are small).
const std::uint32_t kResizeWidth = tervix::bench::kPhotoWidth;
const std::uint32_t kResizeHeight = tervix::bench::kPhotoHeight;
const std::uint32_t kReducedWidth = tervix::bench::full_or_smoke(1024u, 102u);
const std::uint32_t kReducedHeight = tervix::bench::full_or_smoke(683u, 68u);
const std::uint32_t kGuideWidth = tervix::bench::full_or_smoke(2048u, 256u);
const std::uint32_t kGuideHeight = tervix::bench::full_or_smoke(1365u, 171u);

void BM_ResizeRgbHwc24MP(benchmark::State& state) {
    const std::uint32_t w = kResizeWidth, h = kResizeHeight;
    const std::vector<float> p = picture(w, h);
    const fs::path v = vips_file(p, w, h, "resize");
    if (v.empty()) return state.SkipWithError("vips rawload failed");
    const std::string peer = fmt::format("vips reduce '{}' '{}' {} {} --kernel linear", v.string(),
                                         (v.parent_path() / "reduced.v").string(),
                                         static_cast<double>(w) / kReducedWidth,
                                         static_cast<double>(h) / kReducedHeight);
    compare(
        state,
        [&] {
            auto out = tervix::vision::resize_rgb_hwc(p, w, h, kReducedWidth, kReducedHeight);
            benchmark::DoNotOptimize(out.data());
        },
        peer);
}
BENCHMARK(BM_ResizeRgbHwc24MP)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefineDepthWithPhoto(benchmark::State& state) {
    const std::uint32_t w = kGuideWidth, h = kGuideHeight;
    const std::vector<float> p = picture(w, h);
    std::vector<float> depth(std::size_t{w} * h);
    for (std::size_t i = 0; i < depth.size(); ++i)
        depth[i] = static_cast<float>((i % w) * 0.7 + (i / w) * 0.3) / static_cast<float>(w);
    const fs::path v = vips_file(p, w, h, "guide");
    if (v.empty()) return state.SkipWithError("vips rawload failed");
    const std::string peer = fmt::format("vips gaussblur '{}' '{}' 8", v.string(),
                                         (v.parent_path() / "blurred.v").string());
    compare(
        state,
        [&] {
            auto out = tervix::vision::refine_depth_with_photo(depth, p, w, h, 0.5f, 0.5f);
            benchmark::DoNotOptimize(out.data());
        },
        peer);
}
BENCHMARK(BM_RefineDepthWithPhoto)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
