// The composite bake on a 24 MP JPEG (6000 x 4000, camera tags written by exiftool):
// bake_composite to JPEG at quality 92 through the real program (source -> exposure -> output,
// page call to answer, the catalog entry included) against `vips copy in.jpg out.jpg[Q=92]` as a
// whole process, alternating, with the medians and their ratio; the TIFF and DNG bakes; the
// program's peak resident memory and the load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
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

// Pairs of one JPEG bake and one vips run. The TIFF and DNG bakes have a smaller count of their
// own.
const int kRuns = tervix::bench::rounds(7);

constexpr std::string_view kGraph = R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":0.5}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["exp","in"]},
                       {"from":["exp","out"],"to":["out","in"]}]})";

// The written file's name from the answered row ("name":"..."); empty when none.
std::string answered_name(const std::string& json) {
    // The searched text is 8 characters long, hence the + 8. In {"name":"in_1.jpg"} it is found at
    // 1, the name starts at 9 and the closing quote is at 17, so 17 - 1 - 8 = 8 characters are
    // taken. The first match wins, and escapes are not decoded.
    const auto at = json.find("\"name\":\"");
    if (at == std::string::npos) return {};
    const auto end = json.find('"', at + 8);
    return end == std::string::npos ? std::string() : json.substr(at + 8, end - at - 8);
}

void BM_BakeCompositeAgainstVips(benchmark::State& state) {
    // The photograph, the program's home and both sides' output share this directory, so neither
    // side gains from faster storage.
    const tervix::test_support::TempDir dir("bake-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path folder = dir / "photos";
    const fs::path source = folder / "in.jpg";
    fs::create_directories(folder);
    if (!tervix::bench::write_tagged_photograph(source)) {
        state.SkipWithError("the 24 MP fixture could not be written");
        return;
    }
    auto session = tervix::bench::start_page({TERVIX_EXE, dir / "home", {}});
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    // Has to precede the bakes: they name the photograph by the id found in this answer.
    auto listing =
        session->page->call("open_folder", fmt::format(R"({{"path":"{}"}})", folder.string()),
                            std::chrono::seconds(30));
    const auto id_at = listing ? listing->json.find("\"id\":\"") : std::string::npos;
    if (id_at == std::string::npos) {
        state.SkipWithError("the folder did not list the photograph");
        return;
    }
    // Skips the 6 characters of the searched text and takes 16: "img_" and 12 hexadecimal digits.
    const std::string id = listing->json.substr(id_at + 6, 16);
    // Times one call from sending to answer. The clock is read before the answer is checked and
    // the written file removed, so the clean-up is not counted. A failure returns -1, which is
    // kept as a sample.
    const auto bake = [&](std::string_view format) {
        // The doubled braces belong to the template; fmt does not parse inserted text, so kGraph
        // keeps single ones.
        const std::string args =
            fmt::format(R"({{"graph":{},"imageId":"{}","format":"{}"}})", kGraph, id, format);
        const auto start = Clock::now();
        auto answer = session->page->call("bake_composite", args, std::chrono::seconds(300));
        const double ms = ms_since(start);
        if (!answer || !answer->ok) return -1.0;
        fs::remove(folder / answered_name(answer->json));
        return ms;
    };
    std::vector<double> ours, vips, tiff, dng;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(bake("jpg"));
            const fs::path out = dir / "vips.jpg";
            const auto start = Clock::now();
            // vips reads the bracketed suffix as options for its JPEG writer; the file itself is
            // written to `out`, the path removed below.
            const int code = run_quiet({"vips", "copy", source.string(), out.string() + "[Q=92]"});
            vips.push_back(code == 0 ? ms_since(start) : -1.0);
            fs::remove(out);
        }
        // These have no peer, so they run after the pairs and do not come between a JPEG bake and
        // its vips run.
        for (int run = 0; run < tervix::bench::rounds(3); ++run) {
            tiff.push_back(bake("tiff"));
            dng.push_back(bake("dng"));
        }
    }
    // The peak memory comes with the report on quitting, so this follows the last bake. Without a
    // report the counter shows 0.
    const auto report = session->quit(std::chrono::seconds(20));
    state.counters["tervix_jpeg_ms"] = median(ours);
    state.counters["vips_jpeg_ms"] = median(vips);
    // The floor keeps the divisor positive: if the vips median is -1, a bake of 400 ms gives 4e11,
    // plainly no real ratio, instead of -400.
    state.counters["ratio"] = median(ours) / std::max(median(vips), 1e-9);
    state.counters["tiff_ms"] = median(tiff);
    state.counters["dng_ms"] = median(dng);
    state.counters["peak_rss_mib"] = report ? static_cast<double>(report->peak_rss_kib) / 1024 : 0;
    double load[1] = {0.0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_BakeCompositeAgainstVips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
