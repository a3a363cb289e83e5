// The develop's mosaic unpacking (preparation excluded) in megapixels per second, on one pool
// thread and on all of them (argument 1 or 0), for three 24 MP DNG files written by rawgen:
// - uncompressed 16-bit samples in strips of 16 rows;
// - lossless-JPEG tiles of 256 pixels, two components;
// - 32-bit float samples in strips of 16 rows (largest value 30000).
// The peer's unpack of the very same files (libraw dcraw_emu -timing, median of five runs, with
// OMP_NUM_THREADS=1 and unset) is timed in the same run and reported as manual time.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/parallel.h"
#include "rawdec/develop.h"
#include "rawdec/dng.h"
#include "rawgen/rawgen.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;
using Bytes = std::vector<std::uint8_t>;

const std::uint64_t kWidth = bench::file_side(6000);
const std::uint64_t kHeight = bench::file_side(4000);
constexpr std::uint64_t kStripRows = 16;
const std::vector<double> kColorMatrix = {0.7034, -0.1978, -0.0532, -0.4321, 1.2112,
                                          0.2214, -0.0812, 0.1733,  0.6098};

enum FileKind : int { kUncompressed = 0, kLosslessJpeg = 1, kFloats = 2 };

rawgen::PlainDngOptions plain_options() {
    rawgen::PlainDngOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.rows_per_strip = kStripRows;
    o.color_matrix1 = kColorMatrix;
    o.as_shot_neutral = {0.5, 1.0, 0.7};
    return o;
}

Bytes write_one(rawgen::TiffDir dir) {
    const std::vector<rawgen::TiffDir> chain{std::move(dir)};
    return rawgen::write_tiff(chain, true);
}

Bytes make_file(FileKind kind) {
    const auto mosaic = rawgen::make_mosaic(kWidth, kHeight, 14, 42);
    if (kind == kLosslessJpeg) {
        rawgen::DngOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.tile = 256;
        o.components = 2;
        return rawgen::make_ljpeg_dng(mosaic, o);
    }
    const auto o = plain_options();
    rawgen::TiffDir raw = rawgen::plain_dng_raw_dir(mosaic, o);
    rawgen::add_plain_dng_identity(raw, o);
    if (kind == kFloats) {
        raw.set(258, rawgen::kShort, {32});
        raw.set(339, rawgen::kShort, {3});
        raw.pieces.clear();
        for (std::uint64_t y0 = 0; y0 < kHeight; y0 += kStripRows) {
            Bytes strip;
            for (std::uint64_t i = y0 * kWidth; i < (y0 + kStripRows) * kWidth; ++i) {
                const auto u = std::bit_cast<std::uint32_t>(static_cast<float>(mosaic[i]) * 1.8f);
                for (int s = 0; s < 32; s += 8) strip.push_back(static_cast<std::uint8_t>(u >> s));
            }
            raw.pieces.push_back(std::move(strip));
        }
    }
    return write_one(std::move(raw));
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
        auto frame = rawdec::decode_dng(slot->file);
        if (!frame) std::abort();
        frame->as_shot_neutral = std::vector<double>{0.5, 1.0, 0.7};
        frame->color_matrices[0] = kColorMatrix;
        slot->prepared =
            bench::prepared_or_abort(rawdec::prepare_frame(std::move(*frame), slot->file, {}));
    }
    return *slot;
}

void BM_Unpack(benchmark::State& state) {
    const Prepared& p = prepared(static_cast<FileKind>(state.range(0)));
    bench::run_unpack(state, p.file, p.prepared, static_cast<double>(kWidth * kHeight) / 1e6);
}
BENCHMARK(BM_Unpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kUncompressed, kLosslessJpeg, kFloats}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PeerDcrawEmuUnpack(benchmark::State& state) {
    const auto kind = static_cast<FileKind>(state.range(0));
    bench::run_peer_unpack(state, prepared(kind).file,
                           "tervix_bench_raw_unpack_" + std::to_string(kind),
                           static_cast<double>(kWidth * kHeight) / 1e6);
}
BENCHMARK(BM_PeerDcrawEmuUnpack)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{kUncompressed, kLosslessJpeg, kFloats}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
