// A good photograph's first preview right after another file was clicked, against the same
// preview with nothing before it, through the real program (browser mode, all cores). The folder
// holds the 735-byte JPEG that declares 65,500 x 65,500 pixels (a decompression bomb), a valid
// 30,000 x 30,000 one-bit PNG whose decode takes seconds, and a 6000 x 4000 JPEG of the flower
// photograph (a smoke run's PNG and JPEG are small). Runs alternate (alone, after the bomb, after
// the PNG), each in a new program, and medians are reported:
//   alone_ms          the good photograph's first preview, invoke to answer
//   after_bomb_ms     the same, asked right after the bomb's preview and its tile's thumbnail
//   bomb_ratio        after_bomb_ms / alone_ms (goal: about 1)
//   after_huge_ms     the same, asked right after the PNG's preview and its tile's thumbnail
//   huge_ratio        after_huge_ms / alone_ms (goal: well below the PNG's own decode)
//   peak_rss_mib      the program's peak resident set in the runs after the bomb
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

std::string image_id(const fs::path& path) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

struct Fixture {
    tervix::test_support::TempDir dir{"bomb-then-photo"};
    fs::path folder = dir / "photos";
    fs::path bomb = folder / "a_bomb.jpg";
    fs::path huge = folder / "a_huge.png";
    fs::path good = folder / "b_good.jpg";
    bool ok = false;

    Fixture() {
        fs::create_directories(folder);
        fs::copy_file(TERVIX_BOMB_JPEG, bomb);
        const int huge_side = tervix::bench::full_or_smoke(30000, 2000);
        ok = run(fmt::format("convert /usr/share/libjxl-testdata/jxl/flower/flower.png -resize "
                             "{}x{}! -quality 92 '{}'",
                             tervix::bench::kPhotoWidth, tervix::bench::kPhotoHeight,
                             good.string())) &&
             run(fmt::format("python3 '{}' '{}' {} {}", TERVIX_FLAT_PNG_SCRIPT, huge.string(),
                             huge_side, huge_side));
    }
    static bool run(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// The good photograph's preview, asked right after the preview and the thumbnail of `before`
// (none: alone); `refused`: whether `before` must be refused.
Run run_program(const Fixture& fixture, const fs::path* before, bool refused) {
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
    std::uint32_t before_call = 0;
    if (before) {
        const std::string id = image_id(*before);
        auto sent = page.send("render_preview", preview_args(id));
        auto thumb =
            page.send("load_thumbnail", fmt::format(R"({{"imageId":"{}","edge":400}})", id));
        if (!sent || !thumb) {
            out.error = "the first file's calls could not be sent";
            return out;
        }
        before_call = *sent;
    }
    const auto asked = Clock::now();
    auto good = page.call("render_preview", preview_args(image_id(fixture.good)), 120s);
    out.good_ms = ms_since(asked);
    if (!good || !good->ok) {
        out.error = good ? good->error : good.error();
        return out;
    }
    if (before) {
        auto answer = page.wait_answer(before_call, 300s);
        if (!answer || answer->ok == refused) {
            out.error = refused  ? std::string("the bomb was not refused")
                        : answer ? "the PNG's preview failed: " + answer->error
                                 : answer.error();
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
        std::vector<double> alone, after_bomb, after_huge, rss;
        for (int i = 0; i < kRuns; ++i) {
            const Run runs[] = {run_program(fixture, nullptr, false),
                                run_program(fixture, &fixture.bomb, true),
                                run_program(fixture, &fixture.huge, false)};
            for (const Run& run : runs) {
                if (!run.error.empty()) {
                    state.SkipWithError(run.error.c_str());
                    return;
                }
            }
            alone.push_back(runs[0].good_ms);
            after_bomb.push_back(runs[1].good_ms);
            after_huge.push_back(runs[2].good_ms);
            rss.push_back(runs[1].peak_rss_mib);
        }
        state.counters["alone_ms"] = median(alone);
        state.counters["after_bomb_ms"] = median(after_bomb);
        state.counters["bomb_ratio"] = median(after_bomb) / median(alone);
        state.counters["after_huge_ms"] = median(after_huge);
        state.counters["huge_ratio"] = median(after_huge) / median(alone);
        state.counters["peak_rss_mib"] = *std::max_element(rss.begin(), rss.end());
    }
}

BENCHMARK(BM_BombThenPhoto)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
