// The maker unpack benchmark's Canon rows: the develop's mosaic unpacking of 24 MP rawgen files in
// megapixels per second on one pool thread and on all of them (argument 1 or 0), with the peer's
// unpack of the same file in the same run (libraw dcraw_emu -timing -disinterp, median of five
// runs, OMP_NUM_THREADS=1 or unset) as peer_MP/s:
// - a CR2 of 14-bit samples in three slices (a 24 MP body's size);
// - a CRW of 12-bit samples (the low bits apart), Huffman table set 1;
// - a CR3 of three wavelet levels, encoding 0;
// - the CRW again at the D30's 2224 x 1456, the largest frame the peer reads from rawgen (it takes
//   CRW frames of the sizes it knows only, and no rawgen CR3 container), for its peer_MP/s.
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rawdec/develop.h"
#include "rawgen/rawgen.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;
using Bytes = std::vector<std::uint8_t>;

enum CanonKind : int { kCr2Sliced = 0, kCrwLowBits = 1, kCr3Wavelet = 2, kCrwD30 = 3 };

struct CanonFile {
    Bytes file;
    rawdec::PreparedRaw prepared;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    const char* suffix = "";
};

CanonFile make_file(CanonKind kind) {
    CanonFile f;
    if (kind == kCr2Sliced) {
        f.width = bench::file_side(6096);
        f.height = bench::file_side(4056);
        rawgen::Cr2Options o;
        o.width = f.width;
        o.height = f.height;
        // The camera's geometry is known at its own frame size only: a smoke run's small frame is
        // named after a camera known at every size.
        o.model = tervix::bench::full_or_smoke<std::string>("Canon EOS 750D", "Canon EOS-1D");
        o.slices = {2, static_cast<std::uint32_t>(f.width / 3),
                    static_cast<std::uint32_t>(f.width / 3)};
        f.file = rawgen::make_cr2(rawgen::make_mosaic(f.width, f.height, 14, 42), o);
        f.suffix = ".cr2";
    } else if (kind == kCrwLowBits || kind == kCrwD30) {
        const bool d30 = kind == kCrwD30;
        f.width = bench::file_side(d30 ? 2224 : 6000);
        f.height = bench::file_side(d30 ? 1456 : 4000);
        rawgen::CrwOptions o;
        o.width = f.width;
        o.height = f.height;
        o.model = d30 ? "Canon EOS D30" : "Canon EOS-1D";
        o.low_bits = true;
        o.table = 1;
        f.file = rawgen::make_crw(rawgen::make_mosaic(f.width, f.height, 12, 42), o);
        f.suffix = ".crw";
    } else {
        f.width = bench::file_side(6000);
        f.height = bench::file_side(4000);
        rawgen::Cr3Options o;
        o.width = f.width;
        o.height = f.height;
        o.model = "Canon EOS-1D";
        auto mosaic = rawgen::make_mosaic(f.width, f.height, 14, 42);
        f.file = rawgen::make_cr3(mosaic, o);
        f.suffix = ".cr3";
    }
    f.prepared = bench::prepared_or_abort(rawdec::prepare_develop(f.file, {}));
    return f;
}

const CanonFile& canon_file(CanonKind kind) {
    static std::array<std::unique_ptr<CanonFile>, 4> cache;
    auto& slot = cache[kind];
    if (!slot) slot = std::make_unique<CanonFile>(make_file(kind));
    return *slot;
}

void BM_CanonUnpack(benchmark::State& state) {
    const auto kind = static_cast<CanonKind>(state.range(0));
    const CanonFile& f = canon_file(kind);
    const double megapixels = static_cast<double>(f.width * f.height) / 1e6;
    bench::run_unpack(state, f.file, f.prepared, megapixels);
    const double peer_ms = bench::peer_unpack_ms(
        f.file, "tervix_bench_canon_unpack_" + std::to_string(kind), state.range(1) == 1, f.suffix);
    // The peer does not read every file rawgen writes (CR3 containers): then no peer figure.
    if (peer_ms > 0) state.counters["peer_MP/s"] = megapixels / (peer_ms / 1000.0);
}
BENCHMARK(BM_CanonUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kCr2Sliced, kCrwLowBits, kCr3Wavelet, kCrwD30}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
