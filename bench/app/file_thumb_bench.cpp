// The File node card's picture: file_thumb of a 24-megapixel JPEG and of two DNGs through the real
// program (browser mode, one program, each round on a fresh copy of the file so that no cached
// preview answers), against `vipsthumbnail FILE --size 256` of the same copy (one process each,
// its start included; for the mosaic DNG vips cannot read, the raw developer's half-size develop).
// Five rounds alternating which goes first; medians per file and their ratio.
//
// The JPEG is made once with vips in TERVIX_BENCH_FILE_THUMB_DIR (default
// /dev/shm/tervix-bench-file-thumb) and kept for later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/app/page_session.h"
#include "bench/app/thumbnail_photos.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/temp_dir.h"

namespace {

using tervix::bench::median;
using tervix::bench::ms_since;

namespace fs = std::filesystem;

const int kRounds = tervix::bench::rounds(5);

// The peer's whole process on one file: vipsthumbnail, or (for a camera file vips cannot read)
// the raw developer's half-size develop; -1 when it fails.
enum class Peer { Vipsthumbnail, HalfSizeDevelop };

double peer_ms(Peer peer, const fs::path& file, const fs::path& out) {
    const std::string command =
        peer == Peer::Vipsthumbnail
            ? fmt::format("vipsthumbnail '{}' --size 256 -o '{}/%s.jpg' 2>/dev/null", file.string(),
                          out.string())
            : fmt::format("dcraw_emu -h -Z - '{}' > /dev/null 2>&1", file.string());
    const auto start = std::chrono::steady_clock::now();
    return std::system(command.c_str()) == 0 ? ms_since(start) : -1;
}

void run_file(benchmark::State& state, const fs::path& source, Peer peer) {
    const tervix::test_support::TempDir work("tervix-bench-file-thumb-run");
    auto session = tervix::bench::start_page({TERVIX_EXE, work / "home", {}});
    if (!session) return state.SkipWithError(session.error().c_str());
    std::vector<double> ours, vips;
    fs::create_directories(work / "out");
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const fs::path copy = work / fmt::format("r{}{}", round, source.extension().string());
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
            for (int step = 0; step < 2; ++step) {
                if ((step == 0) == (round % 2 == 0)) {
                    const std::string args = fmt::format(R"({{"path":"{}"}})", copy.string());
                    const auto start = std::chrono::steady_clock::now();
                    auto answer = session->page->call("file_thumb", args, std::chrono::seconds(60));
                    const double ms = ms_since(start);
                    if (!answer || !answer->ok ||
                        answer->json.find("data:image/jpeg") == std::string::npos)
                        return state.SkipWithError("file_thumb failed");
                    ours.push_back(ms);
                } else {
                    const double ms = peer_ms(peer, copy, work / "out");
                    if (ms < 0) return state.SkipWithError("the peer failed");
                    vips.push_back(ms);
                }
            }
        }
    }
    (void)session->quit(std::chrono::seconds(30));
    const double peer_median = median(vips);
    state.counters["ours_ms"] = median(ours);
    state.counters["peer_ms"] = peer_median;
    state.counters["ratio"] = peer_median > 0 ? median(ours) / peer_median : 0;
}

void BM_FileThumbJpeg24MpAgainstVipsthumbnail(benchmark::State& state) {
    const char* given = std::getenv("TERVIX_BENCH_FILE_THUMB_DIR");
    const fs::path root = given ? fs::path(given) : fs::path("/dev/shm/tervix-bench-file-thumb");
    const fs::path folder = tervix::bench::numbered_photo_folder(root, 1, TERVIX_SAMPLE_PHOTO);
    if (folder.empty()) return state.SkipWithError("the photograph could not be made with vips");
    run_file(state, folder / "IMG_0000.jpg", Peer::Vipsthumbnail);
}

// A linear (demosaiced) phone DNG, which vips reads as a TIFF.
void BM_FileThumbLinearDngAgainstVipsthumbnail(benchmark::State& state) {
    run_file(state, TERVIX_SAMPLE_LINEAR_DNG, Peer::Vipsthumbnail);
}

// A camera's mosaic DNG, which vips cannot read: the peer is the raw developer's half-size
// develop (no resize, no encode), its fastest way to a small picture of the file.
void BM_FileThumbMosaicDngAgainstHalfSizeDevelop(benchmark::State& state) {
    run_file(state, TERVIX_SAMPLE_RAW, Peer::HalfSizeDevelop);
}

BENCHMARK(BM_FileThumbJpeg24MpAgainstVipsthumbnail)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileThumbLinearDngAgainstVipsthumbnail)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileThumbMosaicDngAgainstHalfSizeDevelop)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
