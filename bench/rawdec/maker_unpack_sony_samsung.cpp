// The maker unpack benchmark's Sony and Samsung rows: the develop's mosaic unpacking
// (preparation excluded) in megapixels per second of the stored frame, on one pool thread and on
// all of them (argument 1 or 0), for files written by rawgen:
// - a 24 MP compressed ARW (6016 x 4000: blocks through the tone curve, rows in parallel);
// - a 61 MP ARQ (9600 x 6376 of four samples a pixel, converted to RGB rows);
// - a 24 MP SRW of coding 32770 (12-bit) and one of 32773 (kind E, 14-bit), 6000 x 4000.
// The peer's unpack of the very same files (libraw dcraw_emu -timing, median of five runs, with
// OMP_NUM_THREADS=1 and unset) is timed in the same run where it reads the file: the ARW and both
// SRWs (it does not read the ARQ).
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "rawdec/arq.h"
#include "rawdec/develop.h"
#include "rawgen/rawgen.h"
#include "rawgen/sony.h"
#include "rawgen/srw.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;

enum FileKind : int { kArwCompressed = 0, kArq = 1, kSrw32770 = 2, kSrw32773 = 3 };

struct Size {
    std::uint64_t width;
    std::uint64_t height;
};
// A compressed ARW's width is a multiple of 32.
const std::array<Size, 4> kSizes = {{{bench::file_side(6016, 96), bench::file_side(4000)},
                                     {bench::file_side(9600), bench::file_side(6376)},
                                     {bench::file_side(6000), bench::file_side(4000)},
                                     {bench::file_side(6000), bench::file_side(4000)}}};
constexpr std::array<const char*, 4> kStems = {"0.arw", "1.arq", "2.srw", "3.srw"};

std::vector<std::uint8_t> make_file(FileKind kind) {
    const Size s = kSizes[kind];
    if (kind == kArwCompressed) {
        auto codes = rawgen::make_mosaic(s.width, s.height, 11, 42);
        rawgen::ArwOptions o;
        o.width = s.width;
        o.height = s.height;
        return rawgen::make_arw(codes, o);
    }
    if (kind == kArq) {
        rawgen::ArqOptions o;
        o.width = s.width;
        o.height = s.height;
        o.model = "ILCE-7RM4";
        return rawgen::make_arq(rawgen::make_mosaic(s.width * 4, s.height, 14, 42), o);
    }
    rawgen::SrwOptions o;
    o.width = s.width;
    o.height = s.height;
    o.model = "NX1";
    o.bits = kind == kSrw32770 ? 12 : 14;
    o.coding = kind == kSrw32770 ? rawgen::SrwCoding::Rows : rawgen::SrwCoding::BlocksE;
    return rawgen::make_srw(rawgen::make_mosaic(s.width, s.height, o.bits, 42), o);
}

const bench::PreparedFile& prepared(FileKind kind) {
    static std::array<std::unique_ptr<bench::PreparedFile>, 4> cache;
    auto& slot = cache[kind];
    if (!slot) slot = bench::prepare_file(make_file(kind));
    return *slot;
}

double megapixels(FileKind kind) {
    return static_cast<double>(kSizes[kind].width * kSizes[kind].height) / 1e6;
}

void BM_SonySamsungUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    const bench::PreparedFile& p = prepared(kind);
    if (kind != kArq) {
        bench::run_unpack(state, p.file, p.prepared, megapixels(kind));
        return;
    }
    // Pixel-shift frames skip the mosaic: their unpack is the conversion to RGB rows.
    const auto limit = bench::limit_threads(state);
    const rawdec::ArqLayout layout =
        rawdec::arq_layout_of(std::get<rawdec::coding::SonyPixelShift>(p.prepared.frame.coding));
    for (auto _ : state) {
        auto rgb = rawdec::unpack_arq_rgb(p.file, layout);
        if (!rgb) state.SkipWithError(rgb.error().message().c_str());
        benchmark::DoNotOptimize(rgb);
    }
    state.counters["MP/s"] =
        benchmark::Counter(megapixels(kind), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SonySamsungUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kArwCompressed, kArq, kSrw32770, kSrw32773}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuSonySamsungUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    bench::run_peer_unpack(state, prepared(kind).file,
                           std::string("tervix_bench_sony_samsung_unpack_") + kStems[kind],
                           megapixels(kind), "");
}
BENCHMARK(BM_PeerDcrawEmuSonySamsungUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kArwCompressed, kSrw32770, kSrw32773}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
