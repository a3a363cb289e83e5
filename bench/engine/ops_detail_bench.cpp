// The detail operations on a 6000 x 4000 picture, all threads, in the same run as their peers:
// - "tervix.nlm_denoise" in both modes against OpenCV's fastNlMeansDenoisingColored (5 x 5 patch,
//   7 x 7 search) of the same picture as 8-bit, timed inside a python3-opencv process (the call
//   alone, read from its output, as the RAW benchmarks time dcraw_emu): counter ratio_vs_opencv;
// - "tervix.sharpen" against vips_sharpen of the picture as 8-bit sRGB in memory: ratio_vs_vips;
// - "tervix.hot_pixel" in MP/s.
// Ours and the peer run in alternating rounds; a ratio is the median of ours over the peer's
// median, with the load average before and after. The sharpen's ratio also comes as processor
// time (cpu_...), where both sides run in this process.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/smoke.h"
#include "bench/timing.h"
#include "bench_picture.h"
#include "engine/frame_pool.h"
#include "engine/ops/color_math.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;
constexpr const char* kPython = "/usr/bin/python3";
const int kRounds = tervix::bench::rounds(5);

// The allocator as the application sets it up at start-up (both sides run under it).
[[maybe_unused]] const bool kAllocatorKept = keep_freed_heap_memory();

const SharedImage& picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

// The picture as 8-bit sRGB, three bytes a pixel.
const std::vector<unsigned char>& srgb8() {
    static const std::vector<unsigned char> bytes = [] {
        const RgbaImage& p = *picture();
        std::vector<unsigned char> out(3 * kPixels);
        for (std::uint64_t i = 0; i < kPixels; ++i)
            for (int k = 0; k < 3; ++k)
                out[3 * i + k] = static_cast<unsigned char>(
                    std::lround(255.0f * color::encode(std::clamp(p.data[4 * i + k], 0.0f, 1.0f))));
        return out;
    }();
    return bytes;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double load_average() {
    double load = 0.0;
    return ::getloadavg(&load, 1) == 1 ? load : -1.0;
}

// Times of alternating rounds of ours and the peer's (seconds), with processor times where both
// run in this process.
struct Rounds {
    std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
};

// The counters of the rounds: ratio_vs_<peer> (and cpu_ratio_vs_<peer> when processor times were
// kept), both sides' medians in ms, the load average before (given) and now.
void report(benchmark::State& state, const Rounds& r, const std::string& peer, double load) {
    const double ours = tervix::bench::median(r.ours), theirs = tervix::bench::median(r.theirs);
    if (theirs <= 0.0) return;
    state.counters["ratio_vs_" + peer] = ours / theirs;
    state.counters["ours_ms"] = 1e3 * ours;
    state.counters[peer + "_ms"] = 1e3 * theirs;
    if (!r.theirs_cpu.empty())
        state.counters["cpu_ratio_vs_" + peer] =
            tervix::bench::median(r.ours_cpu) / tervix::bench::median(r.theirs_cpu);
    state.counters["load_before"] = load;
    state.counters["load_after"] = load_average();
}

// The 8-bit picture as a binary PPM in the temporary folder, written once.
const std::string& ppm_file() {
    static const std::string path = [] {
        std::string p = "/tmp/tervix_ops_detail_bench_" + std::to_string(::getpid()) + ".ppm";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return std::string();
        std::fprintf(f, "P6\n%llu %llu\n255\n", static_cast<unsigned long long>(kWidth),
                     static_cast<unsigned long long>(kHeight));
        std::fwrite(srgb8().data(), 1, srgb8().size(), f);
        std::fclose(f);
        std::atexit([] { std::remove(ppm_file().c_str()); });
        return p;
    }();
    return path;
}

// Seconds of OpenCV's colour NL-means on the picture (the call alone), or a negative value.
double opencv_seconds(int threads) {
    const std::string cmd = std::string(kPython) + " -c \"import sys,time,cv2;cv2.setNumThreads(" +
                            std::to_string(threads) +
                            ");i=cv2.imread(sys.argv[1]);t=time.perf_counter();"
                            "cv2.fastNlMeansDenoisingColored(i,None,10,10,5,7);"
                            "print(time.perf_counter()-t)\" " +
                            ppm_file() + " 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1.0;
    double s = -1.0;
    if (std::fscanf(p, "%lf", &s) != 1) s = -1.0;
    ::pclose(p);
    return s;
}

void BM_NlmDenoiseVsOpencv(benchmark::State& state) {
    const bool patches = state.range(0) != 0;
    const graph::Node node =
        catalogue_node("tervix.nlm_denoise",
                       {{"strength", P::Number(50)}, {"mode", P::Text(patches ? "nlm" : "knn")}});
    const GatheredInputs inputs = {{"in", NodeValue{picture()}}};
    if (ppm_file().empty()) {
        state.SkipWithError("cannot write the peer's picture");
        return;
    }
    const double load = load_average();
    Rounds r;
    with_threads(state, [&] {
        MemoryBudgetOverride use(big_budget());
        for (auto _ : state)
            for (int round = 0; round < kRounds; ++round) {
                const auto start = std::chrono::steady_clock::now();
                if (!run_op(state, node, inputs)) return;
                r.ours.push_back(seconds_since(start));
                const double peer = opencv_seconds(threads_of(state));
                if (peer <= 0.0) {
                    state.SkipWithError("python3-opencv did not run");
                    return;
                }
                r.theirs.push_back(peer);
            }
    });
    report(state, r, "opencv", load);
    state.SetItemsProcessed(state.iterations() * kRounds * kPixels);
}
BENCHMARK(BM_NlmDenoiseVsOpencv)
    ->ArgsProduct({{0, 1}, {0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SharpenVsVips(benchmark::State& state) {
    bench::start_vips_with_pool_threads();
    const std::vector<unsigned char>& bytes = srgb8();
    VipsImage* raw = vips_image_new_from_memory(bytes.data(), bytes.size(), kWidth, kHeight, 3,
                                                VIPS_FORMAT_UCHAR);
    VipsImage* in = nullptr;
    if (!raw || vips_copy(raw, &in, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        state.SkipWithError("vips could not wrap the picture");
        return;
    }
    const graph::Node node =
        catalogue_node("tervix.sharpen", {{"amount", P::Number(100)}, {"radius", P::Number(1)}});
    const GatheredInputs inputs = {{"in", NodeValue{picture()}}};
    const double load = load_average();
    Rounds r;
    with_threads(state, [&] {
        MemoryBudgetOverride use(big_budget());
        for (auto _ : state)
            for (int round = 0; round < kRounds; ++round) {
                auto start = std::chrono::steady_clock::now();
                double cpu = cpu_seconds();
                if (!run_op(state, node, inputs)) return;
                r.ours.push_back(seconds_since(start));
                r.ours_cpu.push_back(cpu_seconds() - cpu);
                start = std::chrono::steady_clock::now();
                cpu = cpu_seconds();
                VipsImage* out = nullptr;
                if (vips_sharpen(in, &out, "sigma", 1.0, nullptr) != 0 ||
                    !bench::vips_compute_to_memory(out)) {
                    state.SkipWithError(vips_error_buffer());
                    return;
                }
                r.theirs.push_back(seconds_since(start));
                r.theirs_cpu.push_back(cpu_seconds() - cpu);
            }
    });
    g_object_unref(in);
    g_object_unref(raw);
    report(state, r, "vips", load);
    state.SetItemsProcessed(state.iterations() * kRounds * kPixels);
}
BENCHMARK(BM_SharpenVsVips)
    ->ArgsProduct({{0}, {0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HotPixel(benchmark::State& state) {
    const graph::Node node = catalogue_node("tervix.hot_pixel", {{"sensitivity", P::Number(60)}});
    const GatheredInputs inputs = {{"in", NodeValue{picture()}}};
    double spent = 0.0;
    with_threads(state, [&] {
        MemoryBudgetOverride use(big_budget());
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            if (!run_op(state, node, inputs)) return;
            spent += seconds_since(start);
        }
    });
    if (spent > 0.0)
        state.counters["MP_per_s"] =
            static_cast<double>(state.iterations()) * static_cast<double>(kPixels) / 1e6 / spent;
}
BENCHMARK(BM_HotPixel)->ArgsProduct({{0}, {0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::engine
