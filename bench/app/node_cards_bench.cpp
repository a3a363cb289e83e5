// Node cards through the real program on a 6000 x 4000 JPEG of the flower photograph, beside a
// preview render of the same 20-node graph (source, 18 colour and tone nodes, output), each in a
// new program with the folder listed before. Runs alternate (the preview, then the cards) and
// medians are reported:
//   preview_ms    a new program's first preview, invoke to answer
//   cold_ms       a new program's first node_thumbs of all 20 nodes (bar: at most 2 x preview_ms)
//   warm_ms       the same call again, every card from the executor's results (bar: 50 ms)
//   cold_ratio    cold_ms / preview_ms
//   bake_ms       bake_lut_text of the 18 colour nodes at size 33, in process (bar: 300 ms)
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/lut_bake.h"
#include "base/fnv.h"
#include "bench/app/page_session.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int kRuns = tervix::bench::rounds(7);
constexpr int kMiddleNodes = 18;

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// src, 18 nodes alternating exposure and white balance with their own settings, out.
std::string graph_json() {
    std::string nodes = R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}})";
    std::string wires;
    std::string last = "src";
    for (int i = 0; i < kMiddleNodes; ++i) {
        const std::string id = fmt::format("n{}", i);
        nodes += i % 2 == 0
                     ? fmt::format(R"(,{{"id":"{}","type":"tervix.exposure","enabled":true,)"
                                   R"("params":{{"exposure":{},"contrast":{}}}}})",
                                   id, 0.05 * (i % 5), i % 7)
                     : fmt::format(R"(,{{"id":"{}","type":"tervix.white_balance","enabled":true,)"
                                   R"("params":{{"temperature":{}}}}})",
                                   id, 5000 + 50 * i);
        if (!wires.empty()) wires += ',';
        wires += fmt::format(R"({{"from":["{}","out"],"to":["{}","in"]}})", last, id);
        last = id;
    }
    nodes += R"(,{"id":"out","type":"tervix.output","enabled":true,"params":{}})";
    wires += fmt::format(R"(,{{"from":["{}","out"],"to":["out","in"]}})", last);
    return fmt::format(R"({{"graph_id":"g","nodes":[{}],"connections":[{}]}})", nodes, wires);
}

std::string all_ids() {
    std::string ids = R"("src")";
    for (int i = 0; i < kMiddleNodes; ++i) ids += fmt::format(R"(,"n{}")", i);
    return ids + R"(,"out")";
}

struct Fixture {
    tervix::test_support::TempDir dir{"node-cards-bench"};
    fs::path photo = dir / "photos" / "flower.jpg";
    std::string id;
    std::string graph = graph_json();
    bool ok = false;

    Fixture() {
        fs::create_directories(photo.parent_path());
        ok = run(fmt::format("convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize "
                             "{}x{}! -quality 92 '{}'",
                             tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight,
                             photo.string())) == 0;
        id = fmt::format("img_{:012x}", tervix::base::fnv1a64(photo.string()) & 0xffffffffffffull);
    }
};

struct Timings {
    double first_ms = -1;
    double again_ms = -1;
    std::string error;
};

// A new program, the folder listed, then `command` twice, timed invoke to answer.
Timings run_program(const Fixture& fixture, const std::string& command, const std::string& args) {
    Timings out;
    const tervix::test_support::TempDir home("node-cards-home");
    auto session = tervix::bench::start_page({TERVIX_EXE, home.path(), {}});
    if (!session) return {-1, -1, session.error()};
    auto listed = session->page->call(
        "open_folder", fmt::format(R"({{"path":"{}"}})", fixture.photo.parent_path().string()),
        30s);
    if (!listed || !listed->ok) return {-1, -1, "open_folder failed"};
    for (double* slot : {&out.first_ms, &out.again_ms}) {
        const auto start = Clock::now();
        auto answer = session->page->call(command, args, 120s);
        *slot = ms_since(start);
        if (!answer || !answer->ok) {
            out.error = answer ? answer->error : answer.error();
            break;
        }
    }
    (void)session->quit(30s);
    return out;
}

void BM_NodeCards(benchmark::State& state) {
    const Fixture fixture;
    if (!fixture.ok) {
        state.SkipWithError("the fixture could not be made (convert)");
        return;
    }
    const std::string preview =
        fmt::format(R"({{"imageId":"{}","graph":{}}})", fixture.id, fixture.graph);
    const std::string cards = fmt::format(R"({{"imageId":"{}","graph":{},"nodeIds":[{}]}})",
                                          fixture.id, fixture.graph, all_ids());
    for (auto _ : state) {
        std::vector<double> preview_ms;
        std::vector<double> cold_ms;
        std::vector<double> warm_ms;
        for (int i = 0; i < kRuns; ++i) {
            const Timings shown = run_program(fixture, "render_preview", preview);
            const Timings carded = run_program(fixture, "node_thumbs", cards);
            if (!shown.error.empty() || !carded.error.empty()) {
                state.SkipWithError((shown.error + carded.error).c_str());
                return;
            }
            preview_ms.push_back(shown.first_ms);
            cold_ms.push_back(carded.first_ms);
            warm_ms.push_back(carded.again_ms);
        }
        state.counters["preview_ms"] = median(preview_ms);
        state.counters["cold_ms"] = median(cold_ms);
        state.counters["warm_ms"] = median(warm_ms);
        state.counters["cold_ratio"] = median(cold_ms) / median(preview_ms);
    }
}

void BM_BakeLut33(benchmark::State& state) {
    auto graph = tervix::app::read_ui_graph(graph_json());
    if (!graph) {
        state.SkipWithError("the graph does not read");
        return;
    }
    std::vector<double> bake_ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto text = tervix::app::bake_lut_text(*graph, fmt::format("n{}", kMiddleNodes - 1), 33);
        bake_ms.push_back(ms_since(start));
        if (!text) {
            state.SkipWithError(text.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(text->data());
    }
    state.counters["bake_ms"] = median(bake_ms);
}

BENCHMARK(BM_NodeCards)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BakeLut33)
    ->Iterations(tervix::bench::rounds(9))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
