// The maker unpack benchmark's medium-format rows, in megapixels per second of the stored frame
// on one pool thread and on all of them (argument 1 or 0), for two files written by rawgen:
// - a 101 MP Phase One IIQ of coded rows (11608 x 8708) with a calibration of every kind (black
//   offsets, defects, a flat field, quarter curves, a response cubic), unpacked through the whole
//   calibrated road: every row decoded and calibrated while it is in cache, the window's part
//   kept; and the calibration alone on the decoded stored frame, to give its share;
// - a 51 MP Hasselblad 3FR of the coded stream (8272 x 6200), decoded on one thread whatever the
//   pool.
// The peer's unpack of the very same files (libraw dcraw_emu -timing, median of five runs, with
// OMP_NUM_THREADS=1 and unset) is timed in the same run.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/iiq_cal.h"
#include "rawgen/medium_format.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;

enum FileKind : int { kIiqCalibrated = 0, kHasselbladStream = 1 };

struct Size {
    std::uint64_t width;
    std::uint64_t height;
};
const std::array<Size, 2> kSizes = {{{bench::file_side(11608), bench::file_side(8708)},
                                     {bench::file_side(8272), bench::file_side(6200)}}};

const bench::PreparedFile& prepared(FileKind kind) {
    static std::array<std::unique_ptr<bench::PreparedFile>, 2> cache;
    auto& slot = cache[kind];
    if (!slot) {
        const Size s = kSizes[kind];
        auto mosaic = rawgen::make_mosaic(s.width, s.height, 16, 42);
        if (kind == kIiqCalibrated) {
            rawgen::IiqOptions o;
            o.width = s.width;
            o.height = s.height;
            o.calibration = rawgen::sample_iiq_calibration(s.width, s.height);
            slot = bench::prepare_file(rawgen::make_iiq(mosaic, o));
        } else {
            rawgen::FrOptions o;
            o.width = s.width;
            o.height = s.height;
            slot = bench::prepare_file(rawgen::make_3fr(mosaic, o));
        }
    }
    return *slot;
}

double megapixels(FileKind kind) {
    return static_cast<double>(kSizes[kind].width * kSizes[kind].height) / 1e6;
}

void BM_MediumFormatUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    const bench::PreparedFile& p = prepared(kind);
    if (kind != kIiqCalibrated) {
        bench::run_unpack(state, p.file, p.prepared, megapixels(kind));
        return;
    }
    const auto limit = bench::limit_threads(state);
    const auto& coded = std::get<rawdec::coding::PhaseOneCoded>(p.prepared.frame.coding);
    for (auto _ : state) {
        auto mosaic = rawdec::unpack_calibrated_mosaic(p.file, p.prepared, coded, nullptr);
        if (!mosaic) state.SkipWithError(mosaic.error().message().c_str());
        benchmark::DoNotOptimize(mosaic);
    }
    state.counters["MP/s"] =
        benchmark::Counter(megapixels(kind), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MediumFormatUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kIiqCalibrated, kHasselbladStream}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The calibration step alone, on a decoded copy of the stored frame restored before each run.
void BM_IiqCalibrationStep(benchmark::State& state) {
    const bench::PreparedFile& p = prepared(kIiqCalibrated);
    const auto limit = bench::limit_threads(state);
    rawdec::PreparedRaw whole = p.prepared;
    whole.crop_top = 0;
    whole.crop_left = 0;
    whole.crop_width = whole.frame.width;
    whole.crop_height = whole.frame.height;
    auto decoded = rawdec::unpack_mosaic(p.file, whole, nullptr);
    if (!decoded) {
        state.SkipWithError(decoded.error().message().c_str());
        return;
    }
    const std::vector<std::uint16_t> stored(decoded->data(), decoded->data() + decoded->size());
    std::vector<std::uint16_t> frame;
    const auto& cal =
        (*std::get<rawdec::coding::PhaseOneCoded>(p.prepared.frame.coding).layout).calibration;
    for (auto _ : state) {
        state.PauseTiming();
        frame = stored;
        state.ResumeTiming();
        auto done = rawdec::apply_iiq_calibration(cal, frame, whole.frame.width, whole.frame.height,
                                                  {0, 1, 1, 2}, nullptr);
        if (!done) state.SkipWithError(done.error().message().c_str());
    }
    state.counters["MP/s"] = benchmark::Counter(megapixels(kIiqCalibrated),
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IiqCalibrationStep)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kIiqCalibrated}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuMediumFormatUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    bench::run_peer_unpack(state, prepared(kind).file,
                           "tervix_bench_medium_unpack_" + std::to_string(kind), megapixels(kind));
}
BENCHMARK(BM_PeerDcrawEmuMediumFormatUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kIiqCalibrated, kHasselbladStream}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
