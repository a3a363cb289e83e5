// The develop's mosaic unpacking of the maker codings (preparation excluded) in megapixels per
// second of the stored frame, on one pool thread and on all of them (argument 1 or 0), for three
// 24 MP files written by rawgen:
// - an Olympus ORF whose samples are the 12-bit compressed stream (decoded on its reader thread);
// - a Panasonic RW2 of RawFormat 4 (delta blocks in rotated pages);
// - a Panasonic RW2 of RawFormat 8 (prefix-coded tiles of 600 x 400).
// The peer's unpack of the very same files (libraw dcraw_emu -timing, median of five runs, with
// OMP_NUM_THREADS=1 and unset) is timed in the same run where it reads the file.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/parallel.h"
#include "rawdec/develop.h"
#include "rawdec/orf_codec.h"
#include "rawgen/rawgen.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;
using Bytes = std::vector<std::uint8_t>;

const std::uint64_t kWidth = bench::file_side(6006, 42);  // a multiple of 14, the RawFormat 4 block
const std::uint64_t kHeight = bench::file_side(4000);

enum FileKind : int { kOrfStream = 0, kRw2Format4 = 1, kRw2Format8 = 2 };

Bytes make_file(FileKind kind) {
    auto mosaic = rawgen::make_mosaic(kWidth, kHeight, 12, 42);
    if (kind == kOrfStream) {
        rawgen::OrfOptions o;
        o.width = kWidth;
        o.height = kHeight;
        return rawgen::make_orf(mosaic, o);
    }
    rawgen::Rw2Options o;
    o.width = kWidth;
    o.height = kHeight;
    o.raw_format = kind == kRw2Format4 ? 4 : 8;
    o.tile_width = 600;
    o.tile_height = 400;
    return rawgen::make_rw2(mosaic, o);
}

struct Prepared {
    Bytes file;
    rawdec::PreparedRaw prepared;
};

const Prepared& prepared(FileKind kind) {
    static std::array<std::unique_ptr<Prepared>, 3> cache;
    auto& slot = cache[kind];
    if (!slot) {
        slot = std::make_unique<Prepared>();
        slot->file = make_file(kind);
        slot->prepared = bench::prepared_or_abort(rawdec::prepare_develop(slot->file, {}));
    }
    return *slot;
}

void BM_MakerUnpack(benchmark::State& state) {
    const Prepared& p = prepared(static_cast<FileKind>(state.range(0)));
    bench::run_unpack(state, p.file, p.prepared, static_cast<double>(kWidth * kHeight) / 1e6);
}
BENCHMARK(BM_MakerUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kOrfStream, kRw2Format4, kRw2Format8}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    bench::run_peer_unpack(state, prepared(kind).file,
                           "tervix_bench_maker_unpack_" + std::to_string(kind),
                           static_cast<double>(kWidth * kHeight) / 1e6);
}
// The ORF stream's row decoding alone (no prediction, no store), on the calling thread: the
// reader thread's share of the two-thread unpack, and the stage that bounds it.
void BM_OrfRowDecode(benchmark::State& state) {
    const Prepared& p = prepared(kOrfStream);
    const auto& piece = p.prepared.frame.pieces.front();
    const auto& coded = std::get<rawdec::coding::OlympusCoded>(p.prepared.frame.coding);
    const auto data = std::span<const std::uint8_t>(p.file).subspan(piece.offset + coded.param,
                                                                    piece.length - coded.param);
    std::vector<std::int32_t> row(kWidth);
    for (auto _ : state) {
        rawdec::OrfBitReader reader{data};
        for (std::uint64_t y = 0; y < kHeight; ++y) rawdec::decode_orf_row(reader, row);
        benchmark::DoNotOptimize(row.data());
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth * kHeight) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OrfRowDecode)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PeerDcrawEmuUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kOrfStream, kRw2Format4, kRw2Format8}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
