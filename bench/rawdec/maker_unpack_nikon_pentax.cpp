// The maker unpack benchmark's Nikon and Pentax rows: the develop's mosaic unpacking (preparation
// excluded) in megapixels per second of the stored frame, on one pool thread and on all of them
// (argument 1 or 0), for two files written by rawgen:
// - a 45 MP 14-bit lossless Huffman NEF (8256 x 5504), its differences decoded in speculative
//   parallel chunks;
// - a 24 MP 14-bit Huffman PEF (6016 x 4000).
// The peer's unpack of the very same files (libraw dcraw_emu -timing, median of five runs, with
// OMP_NUM_THREADS=1 and unset) is timed in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "rawdec/develop.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/rawgen.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;

enum FileKind : int { kNefLossless14 = 0, kPefHuffman14 = 1 };

struct Size {
    std::uint64_t width;
    std::uint64_t height;
};
const std::array<Size, 2> kSizes = {{{bench::file_side(8256), bench::file_side(5504)},
                                     {bench::file_side(6016), bench::file_side(4000)}}};

const bench::PreparedFile& prepared(FileKind kind) {
    static std::array<std::unique_ptr<bench::PreparedFile>, 2> cache;
    auto& slot = cache[kind];
    if (!slot) {
        const Size s = kSizes[kind];
        auto mosaic = rawgen::make_mosaic(s.width, s.height, 14, 42);
        if (kind == kNefLossless14) {
            rawgen::NefOptions o;
            o.width = s.width;
            o.height = s.height;
            slot = bench::prepare_file(rawgen::make_nef(mosaic, o));
        } else {
            rawgen::PefOptions o;
            o.width = s.width;
            o.height = s.height;
            slot = bench::prepare_file(rawgen::make_pef(mosaic, o));
        }
    }
    return *slot;
}

double megapixels(FileKind kind) {
    return static_cast<double>(kSizes[kind].width * kSizes[kind].height) / 1e6;
}

void BM_NikonPentaxUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    const bench::PreparedFile& p = prepared(kind);
    bench::run_unpack(state, p.file, p.prepared, megapixels(kind));
}
BENCHMARK(BM_NikonPentaxUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kNefLossless14, kPefHuffman14}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuNikonPentaxUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    bench::run_peer_unpack(state, prepared(kind).file,
                           std::string("tervix_bench_nikon_pentax_unpack_") +
                               (kind == kNefLossless14 ? "0.nef" : "1.pef"),
                           megapixels(kind));
}
BENCHMARK(BM_PeerDcrawEmuNikonPentaxUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kNefLossless14, kPefHuffman14}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
