// Live frames of a slider drag through the real program: repeated gesture-tier renders (512
// pixels long) of one graph of a 24 MP JPEG with one value changing, against a plain 24 MP to
// 512 pixel resample of the same decoded picture in this process. Rounds alternate (one resample,
// then a run of frames), and medians are reported:
//   frame_ms      invoke to answer of one live frame over the page socket
//   header_ms     the envelope header's ms (the engine's time) of those frames
//   frame_kb      the encoded picture of those frames, in kB
//   resample_ms   fit_to_long_side of the decoded 6000 x 4000 picture to 512
//   ratio         frame_ms / resample_ms (the frames reuse the reduced source: well under 1)
// Cases: Levels' black point (the last colour node), Exposure (above it), a tone-equaliser
// point (between them; the equaliser is off in the Levels and Exposure cases) and the Color
// section's Temp (at the top, under a raised equaliser point, so every frame smooths anew)
// changing; the program keeps its GPU choice (lavapipe where installed). TERVIX_BIN names another
// program to measure (an earlier build, in alternating runs) in place of the one built beside this
// bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "bench/app/peer_processes.h"
#include "bench/app/preview_answers.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "engine/downscale.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kRounds = tervix::bench::rounds(9);
const int kFramesPerRound = tervix::bench::rounds(12);
constexpr int kLiveEdge = 512;

enum class Moved { Levels, Exposure, ToneEq, Temp };

// source -> standard colour -> exposure -> tone equaliser (on while its point or Temp moves) ->
// tone profile (off) -> levels -> output, the editor's graph of a photograph with two or three
// sections touched. `value` is the moved control's: the black point, the exposure added to 0.3,
// the lift in stops of the equaliser's point at -2 EV added to 0.5, or the kelvin above 6500 in
// ten-thousands (20 K a frame, far below the 26,000 K past which Temp changes nothing more).
std::string live_args(const std::string& id, Moved moved, double value) {
    const double exposure = 0.3 + (moved == Moved::Exposure ? value : 0.0);
    const double black = moved == Moved::Levels ? value : 0.0;
    const bool equaliser = moved == Moved::ToneEq || moved == Moved::Temp;
    const double lift = equaliser ? 0.5 + (moved == Moved::ToneEq ? value : 0.0) : 0.0;
    const double temperature = 6500.0 + (moved == Moved::Temp ? 10000.0 * value : 0.0);
    const std::string points =
        fmt::format(R"([{{\"x\":-6,\"y\":0}},{{\"x\":-2,\"y\":{}}},{{\"x\":3,\"y\":0}}])", lift);
    return fmt::format(
        R"({{"imageId":"{}","fast":true,"gesturePreviewEdge":{},"graph":{{"graph_id":"g","nodes":[)"
        R"({{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},)"
        R"({{"id":"std","type":"tervix.standard_color","enabled":true,"params":{{"temperature":{}}}}},)"
        R"({{"id":"exp","type":"tervix.exposure","enabled":true,"params":{{"exposure":{}}}}},)"
        R"({{"id":"teq","type":"tervix.tone_eq","enabled":{},"params":{{"points":"{}"}}}},)"
        R"({{"id":"tone","type":"tervix.tone_profile","enabled":false,"params":{{}}}},)"
        R"({{"id":"lev","type":"tervix.levels","enabled":true,"params":{{"black":{}}}}},)"
        R"({{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],"connections":[)"
        R"({{"from":["src","out"],"to":["std","in"]}},{{"from":["std","out"],"to":["exp","in"]}},)"
        R"({{"from":["exp","out"],"to":["teq","in"]}},{{"from":["teq","out"],"to":["tone","in"]}},)"
        R"({{"from":["tone","out"],"to":["lev","in"]}},)"
        R"({{"from":["lev","out"],"to":["out","in"]}}]}}}})",
        id, kLiveEdge, temperature, exposure, equaliser ? "true" : "false", points, black);
}

// The size of a preview envelope answer's picture in kB (1000 bytes); -1 when it is not one.
double picture_kb(const tervix::ipc::Answer& answer) {
    if (!answer.ok || !answer.bytes) return -1;
    auto split = tervix::ipc::split_preview_envelope(*answer.bytes);
    return split ? static_cast<double>(split->image.size()) / 1000.0 : -1;
}

struct Fixture {
    tervix::test_support::TempDir dir{"live-render"};
    fs::path photo = dir / "photos" / "live.jpg";
    std::string id;
    bool ok = false;

    Fixture() {
        fs::create_directories(photo.parent_path());
        ok = tervix::bench::write_tagged_photograph(photo);
        id = fmt::format("img_{:012x}", tervix::base::fnv1a64(photo.string()) & 0xffffffffffffull);
    }
};

void BM_LiveFrames(benchmark::State& state, Moved moved) {
    const Fixture fixture;
    if (!fixture.ok) {
        state.SkipWithError("the fixture could not be made");
        return;
    }
    auto full = tervix::io::decode_image_default(fixture.photo);
    if (!full) {
        state.SkipWithError("the photograph could not be decoded");
        return;
    }
    const tervix::test_support::TempDir home("live-render-home");
    const char* other = std::getenv("TERVIX_BIN");
    const fs::path exe =
        other != nullptr && *other != '\0' ? fs::path(other) : fs::path(TERVIX_EXE);
    auto program = tervix::ipc::Program::start({exe, home.path(), {}});
    if (!program) {
        state.SkipWithError(program.error().c_str());
        return;
    }
    auto page = tervix::ipc::PageClient::connect((*program)->address());
    if (!page) {
        state.SkipWithError(page.error().c_str());
        return;
    }
    auto listed =
        (*page)->call("open_folder",
                      fmt::format(R"({{"path":"{}"}})", fixture.photo.parent_path().string()), 30s);
    auto first = (*page)->call("render_preview", live_args(fixture.id, moved, 0.0), 60s);
    if (!listed || !listed->ok || !first || !first->ok) {
        state.SkipWithError("the first live frame failed");
        return;
    }
    for (auto _ : state) {
        std::vector<double> frame_ms;
        std::vector<double> header_ms;
        std::vector<double> frame_kb;
        std::vector<double> resample_ms;
        int step = 0;
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            const auto reduced = tervix::engine::fit_to_long_side(*full, kLiveEdge);
            resample_ms.push_back(ms_since(start));
            benchmark::DoNotOptimize(reduced.data.data());
            for (int i = 0; i < kFramesPerRound; ++i) {
                const double value = 0.002 * ++step;
                const std::string args = live_args(fixture.id, moved, value);
                start = Clock::now();
                auto answer = (*page)->call("render_preview", args, 60s);
                frame_ms.push_back(ms_since(start));
                if (!answer || !answer->ok) {
                    state.SkipWithError("a live frame failed");
                    return;
                }
                header_ms.push_back(tervix::bench::preview_header_ms(*answer));
                frame_kb.push_back(picture_kb(*answer));
            }
        }
        state.counters["frame_ms"] = median(frame_ms);
        state.counters["header_ms"] = median(header_ms);
        state.counters["frame_kb"] = median(frame_kb);
        state.counters["resample_ms"] = median(resample_ms);
        state.counters["ratio"] = median(frame_ms) / median(resample_ms);
    }
    (void)(*page)->send("quit_app", "{}");
    (void)(*program)->wait_exit(30s);
}

BENCHMARK_CAPTURE(BM_LiveFrames, levels, Moved::Levels)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LiveFrames, exposure, Moved::Exposure)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LiveFrames, tone_eq_point, Moved::ToneEq)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LiveFrames, temp_under_tone_eq, Moved::Temp)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
