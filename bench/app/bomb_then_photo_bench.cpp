// A good photograph's first preview right after a decompression bomb was clicked, against the same
// preview with no bomb before it, through the real program (browser mode, all cores). The folder
// holds the 735-byte JPEG that declares 65,500 x 65,500 pixels and a 6000 x 4000 JPEG of the
// flower photograph. Runs alternate (alone, then after the bomb), each in a new program, and
// medians are reported:
//   alone_ms       the good photograph's first preview, invoke to answer
//   after_bomb_ms  the same, asked right after the bomb's preview and its tile's thumbnail
//   ratio          after_bomb_ms / alone_ms (goal: about 1)
//   peak_rss_mib   the program's peak resident set in the runs after the bomb
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "bench/app/page_session.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 7;

std::string image_id(const fs::path& path) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

struct Fixture {
    tervix::test_support::TempDir dir{"bomb-then-photo"};
    fs::path folder = dir / "photos";
    fs::path bomb = folder / "a_bomb.jpg";
    fs::path good = folder / "b_good.jpg";
    bool ok = false;

    Fixture() {
        fs::create_directories(folder);
        fs::copy_file(TERVIX_BOMB_JPEG, bomb);
        const std::string make = fmt::format(
            "convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize 6000x4000! -quality "
            "92 '{}'",
            good.string());
        const int status = std::system(make.c_str());
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// The source straight to the output.
std::string preview_args(const std::string& id) {
    return fmt::format(
        R"({{"imageId":"{}","graph":{{"graph_id":"g","nodes":[)"
        R"({{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},)"
        R"({{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],"connections":[)"
        R"({{"from":["src","out"],"to":["out","in"]}}]}}}})",
        id);
}

struct Run {
    double good_ms = -1;
    double peak_rss_mib = 0;
    std::string error;
};

Run run_program(const Fixture& fixture, bool bomb_first) {
    Run out;
    const tervix::test_support::TempDir home("bomb-then-photo-home");
    auto session = tervix::bench::start_page({TERVIX_EXE, home.path(), {}});
    if (!session) {
        out.error = session.error();
        return out;
    }
    auto& page = *session->page;
    auto listed =
        page.call("open_folder", fmt::format(R"({{"path":"{}"}})", fixture.folder.string()), 30s);
    if (!listed || !listed->ok) {
        out.error = "open_folder failed";
        return out;
    }
    std::uint32_t bomb_call = 0;
    if (bomb_first) {
        const std::string bomb = image_id(fixture.bomb);
        auto sent = page.send("render_preview", preview_args(bomb));
        auto thumb =
            page.send("load_thumbnail", fmt::format(R"({{"imageId":"{}","edge":400}})", bomb));
        if (!sent || !thumb) {
            out.error = "the bomb's calls could not be sent";
            return out;
        }
        bomb_call = *sent;
    }
    const auto asked = Clock::now();
    auto good = page.call("render_preview", preview_args(image_id(fixture.good)), 120s);
    out.good_ms = ms_since(asked);
    if (!good || !good->ok) {
        out.error = good ? good->error : good.error();
        return out;
    }
    if (bomb_first) {
        auto refused = page.wait_answer(bomb_call, 120s);
        if (!refused || refused->ok) {
            out.error = "the bomb was not refused";
            return out;
        }
    }
    if (auto report = session->quit(30s))
        out.peak_rss_mib = static_cast<double>(report->peak_rss_kib) / 1024.0;
    return out;
}

void BM_BombThenPhoto(benchmark::State& state) {
    const Fixture fixture;
    if (!fixture.ok) {
        state.SkipWithError("the fixture could not be made (convert)");
        return;
    }
    for (auto _ : state) {
        std::vector<double> alone, after, rss;
        for (int i = 0; i < kRuns; ++i) {
            for (const bool bomb_first : {false, true}) {
                const Run run = run_program(fixture, bomb_first);
                if (!run.error.empty()) {
                    state.SkipWithError(run.error.c_str());
                    return;
                }
                (bomb_first ? after : alone).push_back(run.good_ms);
                if (bomb_first) rss.push_back(run.peak_rss_mib);
            }
        }
        state.counters["alone_ms"] = median(alone);
        state.counters["after_bomb_ms"] = median(after);
        state.counters["ratio"] = median(after) / median(alone);
        state.counters["peak_rss_mib"] = *std::max_element(rss.begin(), rss.end());
    }
}

BENCHMARK(BM_BombThenPhoto)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
