// The maker unpack benchmark's Kodak, headerless and Raspberry Pi rows, in megapixels per second
// of the stored frame on one pool thread and on all of them (argument 1 or 0), for three files
// written by rawgen at their bodies' sizes:
// - a 13.5 MP Kodak DCR of 65000 segments (4500 x 3000, the DCS Pro 14N), bands of rows decoded
//   side by side;
// - a 12.5 MP headerless PowerShot D10 file of packed 12-bit rows (4104 x 3048);
// - an 8 MP Raspberry Pi capture of 10-bit rows (3280 x 2464).
// The peer's unpack of the very same files (libraw dcraw_emu -timing, median of five runs, with
// OMP_NUM_THREADS=1 and unset) is timed in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "rawgen/kodak.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;

enum FileKind : int { kDcr65000 = 0, kHeaderlessPacked = 1, kRaspberryPi = 2 };

struct Kind {
    std::uint64_t width;
    std::uint64_t height;
    const char* suffix;
};
// The headerless file and the Raspberry Pi capture keep their sensors' sizes in a smoke run.
const std::array<Kind, 3> kKinds = {{{bench::file_side(4500), bench::file_side(3000), ".dcr"},
                                     {4104, 3048, ".raw"},
                                     {3280, 2464, ".jpg"}}};

const bench::PreparedFile& prepared(FileKind kind) {
    static std::array<std::unique_ptr<bench::PreparedFile>, 3> cache;
    auto& slot = cache[kind];
    if (!slot) {
        const Kind k = kKinds[kind];
        if (kind == kDcr65000) {
            auto mosaic = rawgen::make_mosaic(k.width, k.height, 12, 42);
            rawgen::KodakOptions o;
            o.width = k.width;
            o.height = k.height;
            slot = bench::prepare_file(rawgen::make_dcr(mosaic, o));
        } else if (kind == kHeaderlessPacked) {
            rawgen::HeaderlessOptions o;
            o.model = "Canon PowerShot D10";
            slot = bench::prepare_file(rawgen::make_headerless(o)->bytes);
        } else {
            slot = bench::prepare_file(
                rawgen::make_rpi(rawgen::make_mosaic(k.width, k.height, 10, 42), {}));
        }
    }
    return *slot;
}

double megapixels(FileKind kind) {
    return static_cast<double>(kKinds[kind].width * kKinds[kind].height) / 1e6;
}

void BM_KodakHeaderlessUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    const bench::PreparedFile& p = prepared(kind);
    bench::run_unpack(state, p.file, p.prepared, megapixels(kind));
}
BENCHMARK(BM_KodakHeaderlessUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kDcr65000, kHeaderlessPacked, kRaspberryPi}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KodakHeaderlessPeerUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    const bench::PreparedFile& p = prepared(kind);
    bench::run_peer_unpack(state, p.file, "tervix_kodak_bench_" + std::to_string(kind),
                           megapixels(kind), kKinds[kind].suffix);
}
BENCHMARK(BM_KodakHeaderlessPeerUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kDcr65000, kHeaderlessPacked, kRaspberryPi}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
