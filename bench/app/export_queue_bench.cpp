// An export queue: 100 photographs of 6000 x 4000 (the flower photograph enlarged by vips, each
// copy tagged by exiftool with its own id) exported one after another through the real program's
// export_to (source -> exposure -> output, maxEdge 2560, quality 90), against a shell-style loop
// of `vips thumbnail FILE OUT.jpg[Q=90] 2560` processes, alternating, over several runs. The
// program runs under TERVIX_MEMORY_LIMIT_MB=2048; reported: the medians of both queues and their
// ratio, the per-file p50 and p99 of ours, refused exports and the program's peak resident memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/app/page_session.h"
#include "bench/app/peer_processes.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;
using tervix::bench::run_quiet;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A smoke run's queue is three photographs of 480 x 320, fitted to 240.
const int kPhotos = tervix::bench::full_or_smoke(100, 3);
// Kept as text because it goes straight onto the vips command line, once for the width and once as
// --vscale, so both sides grow alike.
const std::string kScale = tervix::bench::full_or_smoke<std::string>("2.6455", "0.2117");
const int kLongSide = tervix::bench::full_or_smoke(2560, 240);
const int kRuns = tervix::bench::rounds(3);
constexpr const char* kFlower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";

// The queue's photographs: the flower at 6000 x 4000, then one tagged copy per photograph.
std::optional<std::vector<fs::path>> write_photographs(const fs::path& folder) {
    fs::create_directories(folder);
    // The base sits beside the photographs' folder, not in it, so open_folder lists the tagged
    // copies alone.
    const fs::path base = folder.parent_path() / "flower-6000.jpg";
    if (run_quiet({"vips", "resize", kFlower, base.string() + "[Q=92]", kScale, "--vscale",
                   kScale}) != 0) {
        return std::nullopt;
    }
    std::vector<fs::path> photos;
    for (int i = 0; i < kPhotos; ++i) {
        // Zero-padded numbers make name order equal queue order: p002.jpg sorts before p010.jpg.
        const fs::path photo = folder / fmt::format("p{:03}.jpg", i);
        // With -o exiftool writes a new file and leaves the base untouched for the next copy. The
        // id is i + 1 as 32 hex digits, so no photograph gets the all-zero id; i = 9 ends in 0a.
        if (run_quiet({"exiftool", "-q", "-o", photo.string(), "-Make=Bench", "-Model=Q1",
                       "-ISO=200", fmt::format("-ImageUniqueID={:032x}", i + 1), base.string()}) !=
            0) {
            return std::nullopt;
        }
        photos.push_back(photo);
    }
    fs::remove(base);
    return photos;
}

std::string graph_json() {
    // Spliced unquoted into the export_to arguments as a JSON object, so it must stay valid JSON
    // by itself.
    return R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":0.5}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["exp","in"]},
                       {"from":["exp","out"],"to":["out","in"]}]})";
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";  // bench paths hold no characters that need escaping
}

// The ids of the listed photographs by file name, from the listing's JSON text.
std::vector<std::pair<std::string, std::string>> listed_ids(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> ids;
    std::size_t at = 0;
    // A plain text scan, not a JSON parse: it relies on each id being 16 characters long, standing
    // before its name, and on names without escaped quotes. The offsets 6 and 8 are the lengths of
    // the two searched keys with their opening quotes.
    while ((at = json.find("\"id\":\"", at)) != std::string::npos) {
        const std::string id = json.substr(at + 6, 16);
        const auto name_at = json.find("\"name\":\"", at);
        if (name_at == std::string::npos) break;
        const auto end = json.find('"', name_at + 8);
        ids.emplace_back(json.substr(name_at + 8, end - name_at - 8), id);
        // Resuming at the name's closing quote keeps the same id from being found again.
        at = end;
    }
    // Pairs compare by name first, so our queue runs in the same order as the vips loop.
    std::sort(ids.begin(), ids.end());
    return ids;
}

double percentile(std::vector<double> values, double p) {
    // Without this, size() - 1 would wrap around on an empty list.
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank, rounded by adding 0.5 before truncation: for 100 values p99 gives 0.99 * 99 +
    // 0.5 = 98.51, so index 98 of the sorted copy.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BM_ExportQueueAgainstVipsLoop(benchmark::State& state) {
    const tervix::test_support::TempDir dir("export-queue-bench");
    const fs::path folder = dir / "photos";
    const auto photos = write_photographs(folder);
    if (!photos) {
        state.SkipWithError("the queue's photographs could not be made (vips, exiftool)");
        return;
    }
    auto session =
        tervix::bench::start_page({TERVIX_EXE, dir / "home", {{"TERVIX_MEMORY_LIMIT_MB", "2048"}}});
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    auto listing = session->page->call("open_folder", "{\"path\":" + quoted(folder.string()) + "}",
                                       std::chrono::seconds(60));
    // A failed listing becomes an empty list, which the count check below then reports.
    const auto ids =
        listing ? listed_ids(listing->json) : std::vector<std::pair<std::string, std::string>>{};
    if (ids.size() != photos->size()) {
        state.SkipWithError("the folder did not list every photograph");
        return;
    }
    // The queue vectors gain one total per run, while per_file pools the exports of all runs.
    std::vector<double> ours_queue, vips_queue, per_file;
    int refused = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            const fs::path ours_out = dir / "out" / "ours";
            auto start = Clock::now();
            for (const auto& [name, id] : ids) {
                // Doubled braces are fmt's escape for literal ones; the graph's own braces are
                // safe because it arrives as an argument.
                const std::string args = fmt::format(
                    R"({{"graph":{},"imageId":"{}","dest":{},"format":"jpeg","quality":90,"maxEdge":{}}})",
                    graph_json(), id, quoted((ours_out / name).string()), kLongSide);
                const auto one = Clock::now();
                auto answer = session->page->call("export_to", args, std::chrono::seconds(300));
                per_file.push_back(ms_since(one));
                // A call without an answer and an answer that is not ok both count as refused, and
                // the queue goes on to the next photograph.
                if (!answer || !answer->ok) ++refused;
            }
            ours_queue.push_back(ms_since(start));
            // Removed after the clock is read, so cleanup stays out of the queue's time.
            fs::remove_all(ours_out);
            const fs::path vips_out = dir / "out" / "vips";
            // vips does not create a missing output folder, so it is made before the clock starts.
            fs::create_directories(vips_out);
            start = Clock::now();
            for (const fs::path& photo : *photos) {
                // Each photograph gets its own process, so start-up cost is part of the loop's
                // time.
                if (run_quiet({"vips", "thumbnail", photo.string(),
                               (vips_out / photo.filename()).string() + "[Q=90]",
                               std::to_string(kLongSide)}) != 0) {
                    state.SkipWithError("vips thumbnail failed");
                    return;
                }
            }
            vips_queue.push_back(ms_since(start));
            fs::remove_all(vips_out);
        }
    }
    // Quitting yields the report with the peak memory, so it comes after the last export.
    const auto report = session->quit(std::chrono::seconds(30));
    state.counters["tervix_queue_ms"] = median(ours_queue);
    state.counters["vips_loop_ms"] = median(vips_queue);
    // Below 1 means our queue was faster: 6000 ms against 12000 ms gives 0.5. The floor avoids a
    // division by zero.
    state.counters["ratio"] = median(ours_queue) / std::max(median(vips_queue), 1e-9);
    state.counters["tervix_file_p50_ms"] = percentile(per_file, 0.5);
    state.counters["tervix_file_p99_ms"] = percentile(per_file, 0.99);
    state.counters["refused"] = refused;
    state.counters["peak_rss_mib"] = report ? static_cast<double>(report->peak_rss_kib) / 1024 : 0;
}
// One iteration is enough because the body repeats the queues kRuns times itself. Real time is
// used since the work happens in other processes, whose CPU time this one would not show.
BENCHMARK(BM_ExportQueueAgainstVipsLoop)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
