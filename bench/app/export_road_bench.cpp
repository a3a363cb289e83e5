// The export road on a 24 MP JPEG (6000 x 4000, camera tags written by exiftool): export_to at
// quality 90 through the real program (source -> exposure -> output, page call to answer) against
// `vips copy in.jpg out.jpg[Q=90]` as a whole process, alternating, with the medians and their
// ratio; the blur and the sharpen exported against vips doing the same; the PNG, TIFF and WebP
// exports; the split of one JPEG export into its stages run in this process, on the whole road
// and on the streamed road; the program's peak resident memory; and a 2560 px export (the long side
// fitted) in a fresh program each run against `vips resize` to the same size, both with their peak
// resident memory.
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/export/export_commands.h"
#include "app/lib/export/export_job.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/open_folder.h"
#include "app/lib/library/session.h"
#include "bench/app/page_session.h"
#include "bench/app/peer_processes.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;
using tervix::bench::run_quiet;
using tervix::bench::spawn_quiet;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::uint32_t kWidth = tervix::bench::kPhotoWidth;
const std::uint32_t kHeight = tervix::bench::kPhotoHeight;
// The long side of the fitted export (a smoke run's photograph is smaller than 2560).
const int kLongSide = tervix::bench::full_or_smoke(2560, 240);
const int kRuns = tervix::bench::rounds(11);

// source -> one node (by default an exposure) -> output.
std::string graph_json(std::string_view type = "tervix.exposure",
                       std::string_view params = R"({"exposure":0.5})") {
    return fmt::format(R"({{"graph_id":"g","nodes":[
        {{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},
        {{"id":"op","type":"{}","enabled":true,"params":{}}},
        {{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],
        "connections":[{{"from":["src","out"],"to":["op","in"]}},
                       {{"from":["op","out"],"to":["out","in"]}}]}})",
                       type, params);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";  // bench paths hold no characters that need escaping
}

// The 24 MP photograph written at `source` (its folder made); false (the bench skipped with the
// reason) when it could not be.
bool write_photograph_in(benchmark::State& state, const fs::path& source) {
    fs::create_directories(source.parent_path());
    if (tervix::bench::write_tagged_photograph(source)) return true;
    state.SkipWithError("the 24 MP fixture could not be written");
    return false;
}

// The program started with `home`, its page, and the id of the one photograph of `folder`; none
// (the bench skipped with the reason) when any of them fails.
struct ListedProgram {
    tervix::bench::PageSession session;
    std::string id;
};
std::optional<ListedProgram> start_listed(benchmark::State& state, const fs::path& home,
                                          const fs::path& folder) {
    auto session = tervix::bench::start_page({TERVIX_EXE, home, {}});
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return std::nullopt;
    }
    auto listing = session->page->call("open_folder", "{\"path\":" + quoted(folder.string()) + "}",
                                       std::chrono::seconds(30));
    const auto id_at = listing ? listing->json.find("\"id\":\"") : std::string::npos;
    if (id_at == std::string::npos) {
        state.SkipWithError("the folder did not list the photograph");
        return std::nullopt;
    }
    return ListedProgram{std::move(*session), listing->json.substr(id_at + 6, 16)};
}

// The 24 MP photograph written as photos/in.jpg in `dir` and the program started listing it; none
// (the bench skipped with the reason) when either fails.
std::optional<ListedProgram> listed_photograph(benchmark::State& state, const fs::path& dir) {
    const fs::path folder = dir / "photos";
    if (!write_photograph_in(state, folder / "in.jpg")) return std::nullopt;
    return start_listed(state, dir / "home", folder);
}

// export_to of the listed photograph through `graph` at quality 90 into `out` (removed after),
// page call to answer: its milliseconds, or -1 when it failed.
double timed_export(ListedProgram& listed, const std::string& graph, std::string_view format,
                    const fs::path& out) {
    const std::string args =
        fmt::format(R"({{"graph":{},"imageId":"{}","dest":{},"format":"{}","quality":90}})", graph,
                    listed.id, quoted(out.string()), format);
    const auto start = Clock::now();
    auto answer = listed.session.page->call("export_to", args, std::chrono::seconds(300));
    const double ms = ms_since(start);
    if (!answer || !answer->ok) return -1.0;
    fs::remove(out);
    return ms;
}

void BM_ExportRoadAgainstVips(benchmark::State& state) {
    const tervix::test_support::TempDir dir("export-road-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path source = dir / "photos" / "in.jpg";
    auto listed = listed_photograph(state, dir.path());
    if (!listed) return;
    int n = 0;
    const auto export_to = [&](std::string_view format, std::string_view extension) {
        return timed_export(*listed, graph_json(), format,
                            dir / "out" / fmt::format("e{}.{}", n++, extension));
    };
    std::vector<double> ours;
    std::vector<double> vips;
    std::vector<double> png;
    std::vector<double> tiff;
    std::vector<double> webp;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(export_to("jpeg", "jpg"));
            const fs::path out = dir / "out" / "vips.jpg";
            const auto start = Clock::now();
            const int code = run_quiet({"vips", "copy", source.string(), out.string() + "[Q=90]"});
            vips.push_back(code == 0 ? ms_since(start) : -1.0);
            fs::remove(out);
        }
        for (int run = 0; run < tervix::bench::rounds(5); ++run) {
            png.push_back(export_to("png", "png"));
            tiff.push_back(export_to("tiff", "tif"));
            webp.push_back(export_to("webp", "webp"));
        }
    }
    const auto report = listed->session.quit(std::chrono::seconds(20));
    state.counters["tervix_jpeg_ms"] = median(ours);
    state.counters["vips_jpeg_ms"] = median(vips);
    state.counters["ratio"] = median(ours) / std::max(median(vips), 1e-9);
    state.counters["png_ms"] = median(png);
    state.counters["tiff_ms"] = median(tiff);
    state.counters["webp_ms"] = median(webp);
    state.counters["peak_rss_mib"] = report ? static_cast<double>(report->peak_rss_kib) / 1024 : 0;
}
BENCHMARK(BM_ExportRoadAgainstVips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The detail operations exported as JPEG at quality 90 through the real program against vips doing
// the same from the same file: the Gaussian blur of sigma 5 against `vips gaussblur` (its default
// integer mode, and its float mode), the sharpen of radius 1 against `vips sharpen --sigma 1`,
// alternating, medians and their ratios.
void BM_DetailExportsAgainstVips(benchmark::State& state) {
    const tervix::test_support::TempDir dir("export-detail-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path source = dir / "photos" / "in.jpg";
    auto listed = listed_photograph(state, dir.path());
    if (!listed) return;
    struct Row {
        const char* name;
        std::string graph;
        std::vector<std::vector<std::string>> peers;  // the first is the ratio's
        std::vector<const char*> peer_names;
    };
    const fs::path peer_out = dir / "out" / "vips.jpg";
    const std::string in = source.string(), out = peer_out.string() + "[Q=90]";
    const Row rows[] = {
        {"blur",
         graph_json("tervix.blur", R"({"radius":5})"),
         {{"vips", "gaussblur", in, out, "5"},
          {"vips", "gaussblur", in, out, "5", "--precision", "float"}},
         {"vips", "vips_float"}},
        {"sharpen",
         graph_json("tervix.sharpen", R"({"amount":100,"radius":1})"),
         {{"vips", "sharpen", in, out, "--sigma", "1"}},
         {"vips"}},
    };
    int n = 0;
    for (auto _ : state) {
        for (const Row& row : rows) {
            std::vector<double> ours;
            std::vector<std::vector<double>> peers(row.peers.size());
            for (int run = 0; run < kRuns; ++run) {
                const double ms = timed_export(*listed, row.graph, "jpeg",
                                               dir / "out" / fmt::format("d{}.jpg", n++));
                if (ms < 0) {
                    state.SkipWithError("export_to failed");
                    return;
                }
                ours.push_back(ms);
                for (std::size_t p = 0; p < row.peers.size(); ++p) {
                    const auto start = Clock::now();
                    if (run_quiet(row.peers[p]) != 0) {
                        state.SkipWithError("the vips peer failed");
                        return;
                    }
                    peers[p].push_back(ms_since(start));
                    fs::remove(peer_out);
                }
            }
            state.counters[fmt::format("{}_ms", row.name)] = median(ours);
            for (std::size_t p = 0; p < row.peers.size(); ++p) {
                const std::string peer = fmt::format("{}_{}", row.name, row.peer_names[p]);
                state.counters[peer + "_ms"] = median(peers[p]);
                state.counters[fmt::format("{}_ratio_vs_{}", row.name, row.peer_names[p])] =
                    median(ours) / std::max(median(peers[p]), 1e-9);
            }
        }
    }
    double load[1] = {-1.0};
    state.counters["load"] = ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}
BENCHMARK(BM_DetailExportsAgainstVips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a program as spawn_quiet starts it; (milliseconds, peak resident KiB), or none when it
// failed.
std::optional<std::pair<double, double>> run_measured(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const auto pid = spawn_quiet(argv);
    if (!pid) return std::nullopt;
    int status = 0;
    rusage usage{};
    ::wait4(*pid, &status, 0, &usage);
    const double ms = ms_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::pair{ms, static_cast<double>(usage.ru_maxrss)};
}

// export_to with maxEdge 2560 (6000 x 4000 to 2560 x 1707) in a fresh program each run, so its
// peak resident memory is this export's (the first export and a second one, timed apart), against
// `vips resize` of the same file to the same size at quality 90, alternating; medians of the
// times and of the peaks.
void BM_LongSideExportAgainstVips(benchmark::State& state) {
    const tervix::test_support::TempDir dir("export-long-side-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path folder = dir / "photos";
    const fs::path source = folder / "in.jpg";
    if (!write_photograph_in(state, source)) return;
    std::vector<double> ours, ours_again, ours_rss, vips, vips_rss;
    for (auto _ : state) {
        for (int run = 0; run < tervix::bench::rounds(5); ++run) {
            auto listed = start_listed(state, dir / fmt::format("home{}", run), folder);
            if (!listed) return;
            auto& page = listed->session.page;
            const std::string& id = listed->id;
            const fs::path out = dir / "out" / fmt::format("long{}.jpg", run);
            const std::string args = fmt::format(
                R"({{"graph":{},"imageId":"{}","dest":{},"format":"jpeg","quality":90,"maxEdge":{}}})",
                graph_json(), id, quoted(out.string()), kLongSide);
            // The program's first export, then a second one in the same program.
            for (std::vector<double>* times : {&ours, &ours_again}) {
                const auto start = Clock::now();
                auto answer = page->call("export_to", args, std::chrono::seconds(300));
                times->push_back(answer && answer->ok ? ms_since(start) : -1.0);
                fs::remove(out);
            }
            const auto report = listed->session.quit(std::chrono::seconds(20));
            ours_rss.push_back(report ? static_cast<double>(report->peak_rss_kib) / 1024 : 0);

            const fs::path peer = dir / "out" / "vips.jpg";
            const auto measured =
                run_measured({"vips", "resize", source.string(), peer.string() + "[Q=90]",
                              fmt::format("{}", kLongSide * 1.0 / kWidth)});
            vips.push_back(measured ? measured->first : -1.0);
            vips_rss.push_back(measured ? measured->second / 1024 : 0);
            fs::remove(peer);
        }
    }
    state.counters["tervix_first_ms"] = median(ours);
    state.counters["tervix_second_ms"] = median(ours_again);
    state.counters["vips_ms"] = median(vips);
    state.counters["first_ratio"] = median(ours) / std::max(median(vips), 1e-9);
    state.counters["second_ratio"] = median(ours_again) / std::max(median(vips), 1e-9);
    state.counters["tervix_peak_rss_mib"] = median(ours_rss);
    state.counters["vips_peak_rss_mib"] = median(vips_rss);
    double load[1] = {0.0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_LongSideExportAgainstVips)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 24 MP fixture written at `source` and the bench graph; none (the bench skipped with the
// reason) when either fails.
std::optional<tervix::app::UiGraphWire> stage_fixture(benchmark::State& state,
                                                      const fs::path& source) {
    if (!tervix::bench::write_tagged_photograph(source)) {
        state.SkipWithError("the 24 MP fixture could not be written");
        return std::nullopt;
    }
    auto graph = tervix::app::parse_ui_graph_text(graph_json());
    if (!graph) {
        state.SkipWithError("graph");
        return std::nullopt;
    }
    return std::move(*graph);
}

// One JPEG export split into its stages, in this process: the full decode, the render, the
// encode, and the metadata with the write.
void BM_ExportStages(benchmark::State& state) {
    const tervix::test_support::TempDir dir("export-stages-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path source = dir / "in.jpg";
    auto graph = stage_fixture(state, source);
    if (!graph) return;
    std::vector<double> decode, render, encode, write;
    // The metadata of the photograph: its file's camera record and one keyword.
    tervix::app::ExportRequest described;
    described.source_file = source;
    described.keywords = {"Sky"};
    int n = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto image = tervix::io::decode_image_default(source);
        decode.push_back(ms_since(start));
        if (!image) {
            state.SkipWithError("decode");
            return;
        }
        auto shared = std::make_shared<const tervix::engine::RgbaImage>(std::move(*image));
        start = Clock::now();
        auto picture = tervix::app::render_export_image(*graph, shared, {});
        render.push_back(ms_since(start));
        if (!picture) {
            state.SkipWithError(picture.error().c_str());
            return;
        }
        shared.reset();
        start = Clock::now();
        auto bytes =
            tervix::app::encode_export_picture(**picture, "jpg", "jpeg", 90, 300, true, described);
        encode.push_back(ms_since(start));
        picture->reset();
        start = Clock::now();
        tervix::app::embed_export_metadata(*bytes, "jpg", described, kWidth, kHeight, 300);
        auto written =
            tervix::app::write_export_file(dir / fmt::format("s{}.jpg", n++), *bytes, false);
        write.push_back(ms_since(start));
        benchmark::DoNotOptimize(written);
    }
    state.counters["decode_ms"] = median(decode);
    state.counters["render_ms"] = median(render);
    state.counters["encode_ms"] = median(encode);
    state.counters["metadata_write_ms"] = median(write);
}
BENCHMARK(BM_ExportStages)
    ->Iterations(tervix::bench::rounds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One JPEG export on the streamed road, in this process: the row source opened (the header read,
// the decode started on its own thread), the banded render compressed as it goes (waiting for
// decoded rows), and the metadata with the write.
void BM_StreamedExportStages(benchmark::State& state) {
    const tervix::test_support::TempDir dir("export-streamed-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path source = dir / "in.jpg";
    auto graph = stage_fixture(state, source);
    if (!graph) return;
    std::vector<double> open, render_encode, write;
    int n = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto rows = tervix::io::open_row_source(source, tervix::io::ImageDecodeOptions{});
        open.push_back(ms_since(start));
        if (!rows || !*rows) {
            state.SkipWithError("row source");
            return;
        }
        tervix::app::ExportRequest request;
        request.graph = std::make_shared<const tervix::app::UiGraphWire>(*graph);
        request.rows = std::move(*rows);
        request.source_file = source;
        request.keywords = {"Sky"};
        tervix::app::ExportJobSettings settings;
        settings.format = "jpeg";
        settings.quality = 90;
        start = Clock::now();
        auto file = tervix::app::stream_export_file(request, "jpg", settings, {});
        render_encode.push_back(ms_since(start));
        if (!file || !*file) {
            state.SkipWithError(file ? "not streamed" : file.error().c_str());
            return;
        }
        request.rows.reset();
        start = Clock::now();
        tervix::app::embed_export_metadata((*file)->bytes, "jpg", request, kWidth, kHeight, 300);
        auto written = tervix::app::write_export_file(dir / fmt::format("s{}.jpg", n++),
                                                      (*file)->bytes, false);
        write.push_back(ms_since(start));
        benchmark::DoNotOptimize(written);
    }
    state.counters["open_rows_ms"] = median(open);
    state.counters["render_encode_ms"] = median(render_encode);
    state.counters["metadata_write_ms"] = median(write);
}
BENCHMARK(BM_StreamedExportStages)
    ->Iterations(tervix::bench::rounds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The export_to body in this process (no page, no program): what the command costs beyond its
// stages.
void BM_ExportToBody(benchmark::State& state) {
    const tervix::test_support::TempDir dir("export-body-bench",
                                            tervix::test_support::TempStorage::Memory);
    const fs::path folder = dir / "photos";
    fs::create_directories(folder);
    if (!tervix::bench::write_tagged_photograph(folder / "in.jpg")) {
        state.SkipWithError("the 24 MP fixture could not be written");
        return;
    }
    auto hooks = std::make_shared<tervix::app::AppHooks>();
    const fs::path data = dir / "data";
    hooks->app_data_dir = [data] { return std::optional(data); };
    hooks->catalog = std::make_shared<tervix::app::CatalogState>();
    hooks->session = std::make_shared<tervix::app::SessionState>();
    auto listing = tervix::app::open_folder_body(*hooks, folder.string(), 0);
    if (!listing || listing->images.empty()) {
        state.SkipWithError("the folder did not list the photograph");
        return;
    }
    auto graph = tervix::app::parse_ui_graph_text(graph_json());
    int n = 0;
    std::vector<double> times;
    for (auto _ : state) {
        tervix::app::ExportToArgs args;
        args.graph = *graph;
        args.image_id = listing->images.front().id;
        args.dest = (dir / "out" / fmt::format("b{}.jpg", n++)).string();
        args.format = "jpeg";
        args.quality = 90;
        const auto start = Clock::now();
        auto written = tervix::app::export_to_blocking(*hooks, std::move(args));
        times.push_back(ms_since(start));
        if (!written) {
            state.SkipWithError(written.error().c_str());
            return;
        }
    }
    state.counters["export_to_body_ms"] = median(times);
}
BENCHMARK(BM_ExportToBody)
    ->Iterations(tervix::bench::rounds(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
