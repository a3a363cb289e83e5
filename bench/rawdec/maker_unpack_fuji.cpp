// The maker unpack benchmark's Fujifilm rows: the develop's mosaic unpacking (preparation
// excluded) in megapixels per second of the stored frame, on one pool thread and on all of them
// (argument 1 or 0), for two compressed RAF files written by rawgen, decoded block by block:
// - a 26 MP 14-bit lossless X-Trans RAF (X-T3, 6384 x 4182, 9 blocks);
// - a 51 MP 14-bit lossless Bayer RAF (GFX 50S, 8280 x 6204, 11 blocks).
// The peer's unpack of the very same files (libraw dcraw_emu -timing, median of five runs, with
// OMP_NUM_THREADS=1 and unset) is timed in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "rawdec/develop.h"
#include "rawgen/raf.h"
#include "rawgen/rawgen.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;

enum FileKind : int { kXTransLossless = 0, kBayerLossless = 1 };

struct Size {
    std::uint64_t width;
    std::uint64_t height;
};
const std::array<Size, 2> kSizes = {{{bench::file_side(6384), bench::file_side(4182)},
                                     {bench::file_side(8280), bench::file_side(6204)}}};

const bench::PreparedFile& prepared(FileKind kind) {
    static std::array<std::unique_ptr<bench::PreparedFile>, 2> cache;
    auto& slot = cache[kind];
    if (!slot) {
        const Size s = kSizes[kind];
        auto mosaic = rawgen::make_mosaic(s.width, s.height, 14, 42);
        rawgen::RafOptions o;
        o.width = s.width;
        o.height = s.height;
        o.coding = rawgen::RafCoding::Lossless;
        o.xtrans = kind == kXTransLossless;
        o.model = o.xtrans ? "X-T3" : "GFX 50S";
        slot = bench::prepare_file(rawgen::make_raf(mosaic, o));
    }
    return *slot;
}

double megapixels(FileKind kind) {
    return static_cast<double>(kSizes[kind].width * kSizes[kind].height) / 1e6;
}

void BM_FujiUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    const bench::PreparedFile& p = prepared(kind);
    bench::run_unpack(state, p.file, p.prepared, megapixels(kind));
}
BENCHMARK(BM_FujiUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kXTransLossless, kBayerLossless}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuFujiUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    bench::run_peer_unpack(
        state, prepared(kind).file,
        std::string("tervix_bench_fuji_unpack_") + (kind == kXTransLossless ? "0.raf" : "1.raf"),
        megapixels(kind));
}
BENCHMARK(BM_PeerDcrawEmuFujiUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kXTransLossless, kBayerLossless}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
