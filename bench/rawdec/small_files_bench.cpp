// The unpacking of small RAW files, where what every file costs once (tables, buffers, the pool's
// start) weighs as much as the samples: the develop's unpack (preparation excluded) on one pool
// thread and on all of them (argument 1 or 0), against the peer's unpack of the very same files
// (libraw dcraw_emu -timing, median of five runs, with OMP_NUM_THREADS=1 and unset) in the same
// run, for:
// - the real Canon EOS D30 CRW (Huffman blocks with low bits, 2224 x 1456);
// - the real LG phone DNG of lossy-JPEG tiles (LinearRaw, 600 x 338);
// - a Kodak C330 headerless file of YRGB rows (1216 x 912), written by rawgen;
// - a 16-bit Coolscan scan (2000 x 1300), written by rawgen;
// - a lossy DNG of 6000 x 4000 in 256-pixel tiles, written by rawgen, where the tiles' decoding
//   outweighs what the file costs once;
// and the whole develop of the LG DNG (preparation, unpack and develop) against the peer's
// unpack and processing.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawgen/kodak.h"
#include "rawgen/nikon_pentax.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;

enum FileKind : int { kD30 = 0, kLgLossy = 1, kC330 = 2, kCoolscan = 3, kLossyLarge = 4 };

struct Kind {
    std::uint64_t width;
    std::uint64_t height;
    const char* suffix;
};
constexpr std::array<Kind, 5> kKinds = {{{2224, 1456, ".crw"},
                                         {600, 338, ".dng"},
                                         {1216, 912, ".raw"},
                                         {2000, 1300, ".nef"},
                                         {6000, 4000, ".dng"}}};

std::vector<std::uint8_t> real_file(const char* name) {
    const auto bytes = bench::read_file_bytes(std::filesystem::path(TERVIX_TESTDATA_DIR) /
                                              "rawdec" / name);
    if (bytes.empty()) std::abort();
    return bytes;
}

const bench::PreparedFile& prepared(FileKind kind) {
    static std::array<std::unique_ptr<bench::PreparedFile>, kKinds.size()> cache;
    auto& slot = cache[kind];
    if (!slot) {
        switch (kind) {
            case kD30:
                slot = bench::prepare_file(real_file("crw_canon_d30.crw"));
                break;
            case kLgLossy:
                slot = bench::prepare_file(real_file("dng_lossy_linear_1mp.dng"));
                break;
            case kC330: {
                rawgen::HeaderlessOptions o;
                o.model = "C330";
                slot = bench::prepare_file(rawgen::make_headerless(o)->bytes);
                break;
            }
            case kCoolscan: {
                rawgen::CoolscanOptions o;
                o.width = kKinds[kCoolscan].width;
                o.height = kKinds[kCoolscan].height;
                const auto rgb = rawgen::make_mosaic(o.width * 3, o.height, 16, 42);
                slot = bench::prepare_file(rawgen::make_coolscan(rgb, o));
                break;
            }
            case kLossyLarge: {
                rawgen::LossyDngOptions o;
                o.identity.width = kKinds[kLossyLarge].width;
                o.identity.height = kKinds[kLossyLarge].height;
                o.identity.color_matrix1 = {0.6, 0.06, -0.13, -0.67, 1.6, 0.06, -0.25, 0.58, 0.4};
                o.identity.as_shot_neutral = {0.52, 1.0, 0.66};
                const std::uint64_t n = o.identity.width * o.identity.height;
                std::vector<std::uint8_t> rgb(n * 3);
                for (std::uint64_t c = 0; c < 3; ++c) {
                    const auto plane =
                        rawgen::make_mosaic(o.identity.width, o.identity.height, 8, 11 + c);
                    for (std::uint64_t i = 0; i < n; ++i) {
                        rgb[3 * i + c] = static_cast<std::uint8_t>(plane[i]);
                    }
                }
                slot = bench::prepare_file(rawgen::make_lossy_dng(rgb, o));
                break;
            }
        }
    }
    return *slot;
}

double megapixels(FileKind kind) {
    return static_cast<double>(kKinds[kind].width * kKinds[kind].height) / 1e6;
}

void BM_SmallFileUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    const bench::PreparedFile& p = prepared(kind);
    bench::run_unpack(state, p.file, p.prepared, megapixels(kind));
}
BENCHMARK(BM_SmallFileUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kD30, kLgLossy, kC330, kCoolscan, kLossyLarge}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuSmallFileUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    bench::run_peer_unpack(state, prepared(kind).file,
                           "tervix_bench_small_files_" + std::to_string(kind), megapixels(kind),
                           kKinds[kind].suffix);
}
BENCHMARK(BM_PeerDcrawEmuSmallFileUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kD30, kLgLossy, kC330, kCoolscan, kLossyLarge}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The LG DNG's whole develop: preparation, unpack and develop of the file's bytes.
void BM_LossyDngDevelop(benchmark::State& state) {
    const bench::PreparedFile& p = prepared(kLgLossy);
    const auto limit = bench::limit_threads(state);
    for (auto _ : state) {
        auto prep = rawdec::prepare_develop(p.file, {});
        if (!prep) state.SkipWithError(prep.error().message().c_str());
        auto developed = rawdec::develop_raw(p.file, *prep, prep->options, nullptr,
                                             rawdec::DevelopClock::now());
        if (!developed) state.SkipWithError(developed.error().message().c_str());
        benchmark::DoNotOptimize(developed);
    }
}
BENCHMARK(BM_LossyDngDevelop)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kLgLossy}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuLossyDngDevelop(benchmark::State& state) {
    const double ms = bench::peer_develop_ms(prepared(kLgLossy).file,
                                             "tervix_bench_small_files_develop",
                                             state.range(1) == 1, kKinds[kLgLossy].suffix);
    if (ms < 0) {
        state.SkipWithError("dcraw_emu (libraw-bin) did not run or did not read the file");
        return;
    }
    for (auto _ : state) state.SetIterationTime(ms / 1000.0);
}
BENCHMARK(BM_PeerDcrawEmuLossyDngDevelop)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kLgLossy}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
