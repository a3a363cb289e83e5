// The editor preview road through the real program against `vips thumbnail in.jpg
// out.jpg[Q=94] 2048` on a 6000 x 4000 JPEG of the flower photograph (its sRGB profile embedded),
// on the cores the benchmark is given (run it under `taskset -c ...` for four cores; both programs
// inherit the set), with and without the GPU road. Runs alternate (vips, then the program), and
// medians are reported:
//   cores         the processors the benchmark may run on
//   first_ms      a new program's first preview, invoke to answer (the folder listed before)
//   vips_ms       the whole vips process
//   ratio         first_ms / vips_ms (goal 0.5, at most 1.0)
//   slider_ms     a change of the last of 5 nodes, invoke to answer (goal under 100 ms)
//   fast_ms       the same change on the gesture tier
//   header_ms     the envelope header's ms of the slider change
//   peak_rss_mib  the program's peak resident set
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "bench/app/page_session.h"
#include "bench/app/preview_answers.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kRuns = tervix::bench::rounds(11);
const int kSliderChanges = tervix::bench::rounds(15);

// Runs a command line through the shell; its exit status.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
    tervix::test_support::TempDir dir{"preview-road"};
    fs::path photo = dir / "photos" / "flower.jpg";
    std::string id;
    bool ok = false;

    Fixture() {
        fs::create_directories(photo.parent_path());
        ok = run(fmt::format("convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize "
                             "{}x{}! +level 0,70% -quality 92 '{}'",
                             tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight,
                             photo.string())) == 0;
        id = fmt::format("img_{:012x}", tervix::base::fnv1a64(photo.string()) & 0xffffffffffffull);
    }
    // A wrapper that runs the program (with the GPU road switched off when `gpu` is false).
    fs::path program(bool gpu = true) const {
        const fs::path script = dir / (gpu ? "tervix" : "tervix-cpu");
        std::ofstream(script) << "#!/bin/sh\nexec " << (gpu ? "" : "env TERVIX_GPU=0 ")
                              << TERVIX_EXE << " \"$@\"\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
};

// source -> white balance -> exposure -> color balance -> output; `shadow` moves the last node.
std::string graph_args(const std::string& id, double shadow, bool fast) {
    return fmt::format(
        R"({{"imageId":"{}","fast":{},"graph":{{"graph_id":"g","nodes":[)"
        R"({{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},)"
        R"({{"id":"wb","type":"tervix.white_balance","enabled":true,"params":{{"temperature":5200}}}},)"
        R"({{"id":"exp","type":"tervix.exposure","enabled":true,"params":{{"exposure":0.4,"contrast":10}}}},)"
        R"({{"id":"cb","type":"tervix.color_balance","enabled":true,"params":{{"shadows_lum":{}}}}},)"
        R"({{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],"connections":[)"
        R"({{"from":["src","out"],"to":["wb","in"]}},{{"from":["wb","out"],"to":["exp","in"]}},)"
        R"({{"from":["exp","out"],"to":["cb","in"]}},{{"from":["cb","out"],"to":["out","in"]}}]}}}})",
        id, fast ? "true" : "false", shadow);
}

struct ProgramRun {
    double first_ms = -1;
    std::vector<double> slider_ms;
    std::vector<double> fast_ms;
    std::vector<double> header_ms;
    double peak_rss_mib = 0;
    std::string error;
};

ProgramRun failed(std::string why) {
    ProgramRun out;
    out.error = std::move(why);
    return out;
}

ProgramRun run_program(const Fixture& fixture, const fs::path& exe, bool sliders) {
    ProgramRun out;
    const tervix::test_support::TempDir home("preview-road-home");
    auto session = tervix::bench::start_page({exe, home.path(), {}});
    if (!session) return failed(session.error());
    auto listed = session->page->call(
        "open_folder", fmt::format(R"({{"path":"{}"}})", fixture.photo.parent_path().string()),
        30s);
    if (!listed || !listed->ok) return failed("open_folder failed");
    auto start = Clock::now();
    auto first = session->page->call("render_preview", graph_args(fixture.id, 0, false), 60s);
    out.first_ms = ms_since(start);
    if (!first || !first->ok) return failed(first ? first->error : first.error());
    if (sliders) {
        for (int i = 1; i <= kSliderChanges; ++i) {
            start = Clock::now();
            auto changed =
                session->page->call("render_preview", graph_args(fixture.id, 0.5 * i, false), 60s);
            out.slider_ms.push_back(ms_since(start));
            if (changed) out.header_ms.push_back(tervix::bench::preview_header_ms(*changed));
        }
        for (int i = 1; i <= kSliderChanges; ++i) {
            start = Clock::now();
            (void)session->page->call("render_preview", graph_args(fixture.id, -0.5 * i, true),
                                      60s);
            out.fast_ms.push_back(ms_since(start));
        }
    }
    if (auto report = session->quit(30s))
        out.peak_rss_mib = static_cast<double>(report->peak_rss_kib) / 1024.0;
    return out;
}

void BM_PreviewRoad(benchmark::State& state, bool gpu) {
    const Fixture fixture;
    if (!fixture.ok) {
        state.SkipWithError("the fixture could not be made (convert)");
        return;
    }
    const fs::path exe = fixture.program(gpu);
    const fs::path thumb = fixture.dir / "thumb.jpg";
    const std::string vips = fmt::format("vips thumbnail '{}' '{}[Q=94]' 2048",
                                         fixture.photo.string(), thumb.string());
    for (auto _ : state) {
        std::vector<double> vips_ms;
        std::vector<double> first_ms;
        ProgramRun last;
        for (int i = 0; i < kRuns; ++i) {
            auto start = Clock::now();
            if (run(vips) != 0) {
                state.SkipWithError("vips thumbnail failed");
                return;
            }
            vips_ms.push_back(ms_since(start));
            // The slider runs ride along with the last program run.
            ProgramRun program = run_program(fixture, exe, i == kRuns - 1);
            if (!program.error.empty()) {
                state.SkipWithError(program.error.c_str());
                return;
            }
            first_ms.push_back(program.first_ms);
            if (i == kRuns - 1) last = std::move(program);
        }
        cpu_set_t given;
        CPU_ZERO(&given);
        state.counters["cores"] =
            sched_getaffinity(0, sizeof(given), &given) == 0 ? CPU_COUNT(&given) : 0;
        state.counters["vips_ms"] = median(vips_ms);
        state.counters["first_ms"] = median(first_ms);
        state.counters["ratio"] = median(first_ms) / median(vips_ms);
        state.counters["slider_ms"] = median(last.slider_ms);
        state.counters["fast_ms"] = median(last.fast_ms);
        state.counters["header_ms"] = median(last.header_ms);
        state.counters["peak_rss_mib"] = last.peak_rss_mib;
    }
}

BENCHMARK_CAPTURE(BM_PreviewRoad, given_cores, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The GPU switched off (TERVIX_GPU=0): no device is ever opened. Against the case above it shows
// what the device's opening beside the program costs the first preview (on a software device the
// tail renders on the CPU in both).
BENCHMARK_CAPTURE(BM_PreviewRoad, given_cores_cpu, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
