// Inference beside the engine's work-stealing pool: does ONNX Runtime's own intra-op pool,
// left at the runtime's default size as the program leaves it, oversubscribe the machine when a
// render keeps every oneTBB worker busy at the same time? A busy mock model (six 3 x 3
// convolutions of 32 channels at 768 x 768, tests/vision/make_mock_models.py busy) runs in two
// sessions: the program's (only the execution-provider policy set) and one whose intra-op pool
// is capped at half the hardware threads. The load is the program's plane resampler, 6000 x 4000
// to 3000 x 2000 over and over on the oneTBB pool from its own thread.
//
// Each round, alternating which session goes first: each session alone, each session under the
// load (the resamples finished meanwhile counted), and the load alone. Medians over the rounds;
// the figures are ratios measured in the same run, with the load average beside them:
//   default_loaded_vs_alone   the default session's run under load / alone
//   capped_vs_default_loaded  the capped session's run under load / the default's under load
//   load_kept_default         resamples per second during the default session's runs / alone
//   load_kept_capped          the same during the capped session's runs
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/smoke.h"
#include "bench/timing.h"
#include "vision/prepare.h"
#include "vision/runtime.h"
#include "vision/session.h"
#include "vision/tensor.h"

namespace {

namespace fs = std::filesystem;
using tervix::bench::median;
using tervix::bench::ms_since;
namespace vision = tervix::vision;

const int kRounds = tervix::bench::rounds(7);
const int kRunsPerStep = tervix::bench::rounds(5);
constexpr std::int64_t kSide = 768;
// The resampled plane: 6000 x 4000 to 3000 x 2000 (a smoke run's a tenth a side).
const std::uint64_t kPlaneWidth = tervix::bench::full_or_smoke<std::uint64_t>(6000, 600);
const std::uint64_t kPlaneHeight = tervix::bench::full_or_smoke<std::uint64_t>(4000, 400);

// A session on `model` with the program's options and, when `threads` > 0, that intra-op pool.
vision::VisionResult<vision::ModelSession> open_session(const fs::path& model, int threads) {
    if (auto loaded = vision::load_onnx_runtime(); !loaded) return std::unexpected(loaded.error());
    const OrtApi& api = *vision::ort_api();
    OrtSessionOptions* options = nullptr;
    if (auto ok = vision::ort_check(api.CreateSessionOptions(&options)); !ok)
        return std::unexpected(ok.error());
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned(
        options, [](OrtSessionOptions* o) { vision::ort_api()->ReleaseSessionOptions(o); });
    auto ok = vision::ort_check(api.SessionOptionsSetEpSelectionPolicy(
        options, OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY));
    if (ok && threads > 0) ok = vision::ort_check(api.SetIntraOpNumThreads(options, threads));
    if (!ok) return std::unexpected(ok.error());
    auto env = vision::ort_env();
    if (!env) return std::unexpected(env.error());
    OrtSession* raw = nullptr;
    if (auto made = vision::ort_check(api.CreateSession(*env, model.c_str(), options, &raw)); !made)
        return std::unexpected(made.error());
    vision::ModelSession session;
    session.handle = std::shared_ptr<void>(
        raw, [](void* s) { vision::ort_api()->ReleaseSession(static_cast<OrtSession*>(s)); });
    vision::ValueInfo out;
    out.name = "out";
    session.outputs.push_back(std::move(out));
    return session;
}

// Milliseconds of one run (-1 when it fails).
double run_once(const vision::ModelSession& session, const std::vector<float>& image) {
    auto input = vision::model_input_f32_view({1, 3, kSide, kSide}, image);
    if (!input) return -1;
    std::vector<vision::NamedInput> inputs;
    inputs.push_back({"image", std::move(*input)});
    const auto start = std::chrono::steady_clock::now();
    const auto ran = vision::run_model_session(session, std::move(inputs));
    return ran ? ms_since(start) : -1;
}

// The engine pool kept busy by plane resamples from a thread of its own while it lives.
class PoolLoad {
public:
    explicit PoolLoad(const std::vector<float>& plane)
        : thread_([this, &plane] {
              while (!stop_.load()) {
                  const auto out = vision::resize_plane(plane, kPlaneWidth, kPlaneHeight,
                                                        kPlaneWidth / 2, kPlaneHeight / 2);
                  benchmark::DoNotOptimize(out.data());
                  done_.fetch_add(1);
              }
          }) {}
    ~PoolLoad() {
        stop_.store(true);
        thread_.join();
    }
    std::uint64_t done() const { return done_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> done_{0};
    std::thread thread_;
};

struct Step {
    double run_ms = 0;      // median of the step's runs
    double load_per_s = 0;  // resamples per second meanwhile (0 without load)
};

Step step(const vision::ModelSession* session, const std::vector<float>& image,
          const std::vector<float>* plane) {
    std::unique_ptr<PoolLoad> load;
    if (plane != nullptr) {
        load = std::make_unique<PoolLoad>(*plane);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pool at work
    }
    const std::uint64_t before = load ? load->done() : 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> runs;
    if (session != nullptr) {
        for (int i = 0; i < kRunsPerStep; ++i) runs.push_back(run_once(*session, image));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    const double ms = ms_since(start);
    Step out;
    out.run_ms = median(runs);
    if (load) out.load_per_s = static_cast<double>(load->done() - before) * 1000.0 / ms;
    return out;
}

double load_average() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

void BM_InferenceBesideThePool(benchmark::State& state) {
    const fs::path dir = "/dev/shm/tervix-bench-vision-threads";
    const std::string command = fmt::format("/usr/bin/python3 '{}' busy '{}' >/dev/null",
                                            TERVIX_MOCK_MODELS_SCRIPT, dir.string());
    if (std::system(command.c_str()) != 0) return state.SkipWithError("mock model not written");
    const int capped_threads =
        static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
    auto by_default = open_session(dir / "busy.onnx", 0);
    auto capped = open_session(dir / "busy.onnx", capped_threads);
    if (!by_default || !capped) return state.SkipWithError("the runtime did not open the model");
    std::vector<float> image(3 * kSide * kSide);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 251) / 251.0f;
    std::vector<float> plane(kPlaneWidth * kPlaneHeight);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i % 977);
    if (run_once(*by_default, image) < 0 || run_once(*capped, image) < 0)
        return state.SkipWithError("the mock model did not run");

    std::vector<double> default_alone, capped_alone, default_loaded, capped_loaded;
    std::vector<double> load_alone, load_default, load_capped;
    double load_avg = load_average();
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int which = 0; which < 2; ++which) {
                const bool first_default = round % 2 == 0;
                const bool is_default = (which == 0) == first_default;
                const vision::ModelSession& session = is_default ? *by_default : *capped;
                const Step alone = step(&session, image, nullptr);
                const Step loaded = step(&session, image, &plane);
                (is_default ? default_alone : capped_alone).push_back(alone.run_ms);
                (is_default ? default_loaded : capped_loaded).push_back(loaded.run_ms);
                (is_default ? load_default : load_capped).push_back(loaded.load_per_s);
            }
            load_alone.push_back(step(nullptr, image, &plane).load_per_s);
        }
    }
    load_avg = (load_avg + load_average()) / 2;
    // The default pool is the runtime's own choice (one thread per physical core).
    state.counters["hardware_threads"] = std::thread::hardware_concurrency();
    state.counters["capped_threads"] = capped_threads;
    state.counters["default_alone_ms"] = median(default_alone);
    state.counters["capped_alone_ms"] = median(capped_alone);
    state.counters["default_loaded_ms"] = median(default_loaded);
    state.counters["capped_loaded_ms"] = median(capped_loaded);
    state.counters["default_loaded_vs_alone"] = median(default_loaded) / median(default_alone);
    state.counters["capped_vs_default_alone"] = median(capped_alone) / median(default_alone);
    state.counters["capped_vs_default_loaded"] = median(capped_loaded) / median(default_loaded);
    state.counters["load_kept_default"] = median(load_default) / median(load_alone);
    state.counters["load_kept_capped"] = median(load_capped) / median(load_alone);
    state.counters["load_avg"] = load_avg;
}
BENCHMARK(BM_InferenceBesideThePool)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
