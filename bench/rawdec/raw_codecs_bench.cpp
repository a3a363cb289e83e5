// Throughput of the RAW sample codecs in megapixels per second, each on one thread and on all
// pool threads (argument 1 or 0; the parallel lossless-JPEG decoders also on 8):
// - lossless JPEG, 24 MP 14-bit mosaic as one 2-component stream, predictors 1 and 6:
//   sequential, by restart intervals (16 lines each), speculative (predictor 1), with the CPU time
//   of all threads per decode;
// - the same mosaic as a tiled lossless-JPEG DNG (256-pixel tiles), decoded tile by tile, and the
//   peer's unpack of that very file (libraw dcraw_emu -timing, median of five runs, with
//   OMP_NUM_THREADS=1 and unset), reported as manual time;
// - 12-bit DCT tiles, a VC-5 tile of 12 MP, Deflate float tiles (16-bit X2 and 32-bit), a 4:2:0
//   baseline JPEG photograph.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/parallel.h"
#include "peer_unpack.h"
#include "rawdec/baseline_jpeg.h"
#include "rawdec/dct_dng.h"
#include "rawdec/deflate.h"
#include "rawdec/ljpeg.h"
#include "rawdec/pieces.h"
#include "rawdec/vc5.h"
#include "rawgen/rawgen.h"
#include "unpack_bench.h"

namespace {

using namespace tervix;
using rawdec::FileBytes;
using Bytes = std::vector<std::uint8_t>;

// Both sides are shared by the mosaic, the encoders and the output buffers, so they must agree
// everywhere. The width has to be even, because ljpeg_stream splits each row into two components.
const std::uint64_t kWidth = bench::file_side(6000);
const std::uint64_t kHeight = bench::file_side(4000);
constexpr std::uint64_t kTile = 256;

// Pool threads for one benchmark: argument 1 is one thread, 0 all of them.
std::unique_ptr<tbb::global_control> threads_for(const benchmark::State& state) {
    // A null pointer means that no limit is set. Otherwise the limit lasts only as long as the
    // returned object, so callers keep it in a named local until their timed loop is over.
    if (state.range(0) == 0) return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 static_cast<std::size_t>(state.range(0)));
}

// Call this while the caller's thread limit is still alive, because the "threads" counter reads
// the limit in force at that moment.
void megapixels(benchmark::State& state, std::uint64_t pixels) {
    // The value is the work of one iteration; the library multiplies it by the iteration count and
    // divides by the elapsed time. With 24 MP a pass, 10 passes in 0.5 s give 480 MP/s.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    // The smaller of the pool's size and the TBB limit is reported, so asking for 8 threads on a
    // smaller pool doesn't show 8.
    state.counters["threads"] = static_cast<double>(std::min<std::size_t>(
        engine::pool_concurrency(),
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
}

// CPU seconds of every thread of the process so far.
double process_cpu_seconds() {
    // RUSAGE_SELF sums over all threads of the process, so the pool's workers are counted along
    // with the calling thread. User and system time are added below.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The CPU time of all threads per decode, in milliseconds ("work"): on a loaded machine, where
// the threads share the cores with others, work / (threads x time) shows what an idle machine
// would give (the pool's idle workers spin a little, so it is an upper bound of the work).
struct WorkMeter {
    benchmark::State& state;
    // The clock starts when the meter is constructed, so the meter is declared after the stream
    // and the output buffer are ready; otherwise their cost would be counted as decoding work.
    double start = process_cpu_seconds();
    // The counter is written when the benchmark function returns, after its loop has ended and the
    // iteration count is final. The lower bound of 1 avoids a division by zero when no iteration
    // ran.
    ~WorkMeter() {
        const double n =
            static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["work_ms"] = (process_cpu_seconds() - start) * 1000.0 / n;
    }
};

const std::vector<std::uint16_t>& mosaic() {
    // Built on first use and then shared by the lossless-JPEG streams and the DNG, so every one of
    // those decoders works on the same samples.
    static const auto m = rawgen::make_mosaic(kWidth, kHeight, 14, 42);
    return m;
}

// Encodes a stream once for each predictor and restart choice. The cache only tells "no restarts"
// from "some restarts", so all callers that want restarts must pass the same interval (16 here),
// and the predictor must stay below 8 to index the table.
const Bytes& ljpeg_stream(std::uint32_t predictor, std::uint64_t restart_lines) {
    static std::array<std::array<Bytes, 2>, 8> cache;
    Bytes& s = cache[predictor][restart_lines ? 1 : 0];
    if (s.empty()) {
        rawgen::LjpegOptions o;
        o.precision = 14;
        o.predictor = predictor;
        o.components = 2;
        // The width counts sample pairs: 3000 columns of two components make one mosaic row of
        // 6000 samples.
        o.width = kWidth / 2;
        o.height = kHeight;
        o.restart_lines = restart_lines;
        s = rawgen::encode_ljpeg(mosaic(), o);
    }
    return s;
}

void BM_LjpegSequential(benchmark::State& state, std::uint32_t predictor) {
    // The stream is fetched before the thread limit and the meter exist, so the encoding done on
    // the first call is neither limited nor measured.
    const Bytes& stream = ljpeg_stream(predictor, 0);
    const auto limit = threads_for(state);
    std::vector<std::uint16_t> out(kWidth * kHeight);
    const WorkMeter work{state};
    for (auto _ : state) {
        rawdec::LjpegBufferSink sink{out};
        if (!rawdec::decode_ljpeg_rows(stream, nullptr, sink)) state.SkipWithError("decode");
        // Makes the decoded buffer count as used, so the compiler can't drop the decode whose
        // result nobody reads.
        benchmark::DoNotOptimize(out.data());
    }
    megapixels(state, kWidth * kHeight);
}

void BM_LjpegIntervals(benchmark::State& state, std::uint32_t predictor) {
    const Bytes& stream = ljpeg_stream(predictor, 16);
    const auto limit = threads_for(state);
    std::vector<std::uint16_t> out(kWidth * kHeight);
    const WorkMeter work{state};
    for (auto _ : state) {
        const auto r = rawdec::decode_ljpeg_intervals(stream, out, nullptr);
        // There are two ways to fail: an error, or a success that holds something other than a
        // header. Both mark the run as failed, so neither is reported as a decode time.
        if (!r || !std::holds_alternative<rawdec::LjpegHeader>(*r)) state.SkipWithError("decode");
        benchmark::DoNotOptimize(out.data());
    }
    megapixels(state, kWidth * kHeight);
}

void BM_LjpegSpeculative(benchmark::State& state) {
    // This is the same cached stream that the sequential predictor 1 benchmark decodes, so the two
    // results can be compared directly.
    const Bytes& stream = ljpeg_stream(1, 0);
    const auto limit = threads_for(state);
    std::vector<std::uint16_t> out(kWidth * kHeight);
    const WorkMeter work{state};
    for (auto _ : state) {
        const auto r = rawdec::decode_ljpeg_scan(stream, out, nullptr);
        if (!r || !std::holds_alternative<rawdec::LjpegHeader>(*r)) state.SkipWithError("decode");
        benchmark::DoNotOptimize(out.data());
    }
    megapixels(state, kWidth * kHeight);
}

// Wall-clock time is used here and below because the default, the CPU time of the calling thread,
// would leave out work done by the pool's other threads.
BENCHMARK_CAPTURE(BM_LjpegSequential, p1, 1u)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LjpegSequential, p6, 6u)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LjpegIntervals, p1, 1u)
    ->Arg(1)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LjpegIntervals, p6, 6u)
    ->Arg(1)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LjpegSpeculative)
    ->Arg(1)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------------
// The tiled DNG and the peer
// ---------------------------------------------------------------------------------------------

struct TiledFile {
    Bytes file;
    // Offset and length of each piece within the file bytes above.
    std::vector<rawdec::RawPiece> tiles;
};

// A file of pieces laid end to end, for the piece loop.
TiledFile lay_out(const std::vector<Bytes>& pieces) {
    TiledFile t;
    for (const Bytes& p : pieces) {
        // The offset is the file's size before the piece is appended, so this line must come
        // before the insert. Pieces of 100 and 50 bytes become {0, 100} and {100, 50}.
        t.tiles.push_back({t.file.size(), p.size()});
        t.file.insert(t.file.end(), p.begin(), p.end());
    }
    return t;
}

struct Dng {
    Bytes file;
    std::vector<rawdec::RawPiece> tiles;
};

// Builds the tiled DNG once for both the tile benchmark and the peer. The writer reports where it
// placed each tile, so the tile benchmark needs no parsing of the container.
const Dng& dng() {
    static const Dng d = [] {
        rawgen::DngOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.bits = 14;
        o.predictor = 1;
        o.components = 2;
        o.tile = kTile;
        std::vector<rawgen::PlacedPiece> placed;
        Dng out;
        out.file = rawgen::make_ljpeg_dng(mosaic(), o, &placed);
        for (const auto& p : placed) out.tiles.push_back({p.offset, p.length});
        return out;
    }();
    return d;
}

void BM_LjpegDngTiles(benchmark::State& state) {
    const Dng& t = dng();
    const auto limit = threads_for(state);
    std::vector<std::uint16_t> frame(kWidth * kHeight);
    // Tiles in one row, rounded up: (6000 + 255) / 256 = 24. The last one starts at column 5888,
    // so only 112 of its 256 columns lie inside the frame.
    const std::uint64_t across = (kWidth + kTile - 1) / kTile;
    for (auto _ : state) {
        // All tiles write into one shared frame without a lock, which works because each tile
        // index maps to its own rectangle.
        const auto done = rawdec::for_each_piece(
            nullptr, t.file, t.tiles,
            [&](std::uint64_t i, FileBytes bytes) -> std::expected<void, rawdec::RawdecError> {
                // The tile's origin follows from its index in row order: with 24 tiles across,
                // tile 25 lies at row (25 / 24) * 256 = 256 and column (25 % 24) * 256 = 256. The
                // frame's size is passed too, as edge tiles reach beyond it.
                rawdec::LjpegTileSink sink{{frame,
                                            0,
                                            0,
                                            kWidth,
                                            kHeight,
                                            (i / across) * kTile,
                                            (i % across) * kTile,
                                            kTile,
                                            {}}};
                auto r = rawdec::decode_ljpeg_rows(bytes, nullptr, sink);
                if (!r) return std::unexpected(r.error());
                return {};
            });
        if (!done) state.SkipWithError("decode");
        benchmark::DoNotOptimize(frame.data());
    }
    megapixels(state, kWidth * kHeight);
}
BENCHMARK(BM_LjpegDngTiles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerDcrawEmuUnpack(benchmark::State& state) {
    // The peer runs here, before the benchmark loop, and its own reported time is what counts.
    // Starting the process and writing the temporary file are therefore left out of the result.
    const double ms =
        bench::peer_unpack_ms(dng().file, "tervix_bench_raw_codecs", state.range(0) == 1);
    if (ms < 0) {
        state.SkipWithError("dcraw_emu (libraw-bin) did not run");
        return;
    }
    // Manual time is given in seconds, hence the division. The loop does no work of its own, so
    // the registration fixes it at one iteration.
    for (auto _ : state) state.SetIterationTime(ms / 1000.0);
    // This is already a finished rate, so it is a plain counter: 24 MP in 120 ms gives 24 / 0.12 =
    // 200 MP/s.
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kWidth * kHeight) / 1e6 / (ms / 1000.0));
}
BENCHMARK(BM_PeerDcrawEmuUnpack)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Tile codecs
// ---------------------------------------------------------------------------------------------

// A tile set covering 24 MP: the same tile bytes repeated.
TiledFile repeated(const Bytes& tile, std::uint64_t tile_pixels) {
    // Rounded up so that the set covers at least the whole frame: 24,000,000 / 65,536 pixels gives
    // 367 tiles of 256 x 256.
    const std::uint64_t n = (kWidth * kHeight + tile_pixels - 1) / tile_pixels;
    // Each repetition gets its own copy of the bytes in the file, so the decoders read through
    // distinct memory as they would in a real file.
    return lay_out(std::vector<Bytes>(n, tile));
}

// Times one pass over all pieces per iteration. The callback may be running for several pieces at
// once, so it must keep its results local or write to places no other piece touches.
template <class Decode>
void run_tiles(benchmark::State& state, const TiledFile& t, std::uint64_t tile_pixels,
               Decode&& decode) {
    const auto limit = threads_for(state);
    for (auto _ : state) {
        const auto done = rawdec::for_each_piece(nullptr, t.file, t.tiles, decode);
        if (!done) state.SkipWithError(done.error().message().c_str());
    }
    // Counts the pixels really decoded, including the excess from rounding up: 367 tiles are 24.05
    // MP, not 24.
    megapixels(state, tile_pixels * t.tiles.size());
}

void BM_DctTiles(benchmark::State& state) {
    // The library may call a benchmark function several times while it settles on an iteration
    // count; the static keeps the encoding to a single time, outside the timed loop.
    static const TiledFile tiles = [] {
        std::array<std::uint16_t, 64> q{};
        // The steps grow with the distance from the first coefficient: 2 at index 0, and 2 + (7 +
        // 7) / 2 = 9 at index 63. None is zero.
        for (int i = 0; i < 64; ++i) q[i] = static_cast<std::uint16_t>(2 + (i / 8 + i % 8) / 2);
        const auto tile = rawgen::make_mosaic(kTile, kTile, 12, 7);
        return repeated(rawgen::encode_dct_tile(tile, kTile, kTile, q), kTile * kTile);
    }();
    run_tiles(state, tiles, kTile * kTile,
              [](std::uint64_t, FileBytes b) -> std::expected<void, rawdec::RawdecError> {
                  auto r = rawdec::decode_dng_dct(b, kTile, kTile);
                  if (!r) return std::unexpected(r.error());
                  benchmark::DoNotOptimize(r->data());
                  return {};
              });
}
BENCHMARK(BM_DctTiles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vc5Tile(benchmark::State& state) {
    // The sizes are static so that the lambda below, which captures nothing, can still use them.
    static const std::uint64_t w = bench::file_side(4000), h = bench::file_side(3000);
    static const Bytes tile = [] {
        const auto sizes = rawgen::vc5_subband_sizes(w, h);
        std::array<rawgen::Vc5ChannelBands, 4> channels;
        std::uint64_t seed = 99;
        for (int c = 0; c < 4; ++c) {
            for (int s = 0; s < 10; ++s) {
                auto& band = channels[c].subbands[s];
                band.resize(sizes[s][0] * sizes[s][1]);
                for (std::size_t i = 0; i < band.size(); ++i) {
                    // A linear congruential generator with a fixed start, so every run encodes the
                    // same tile. The unsigned product wraps by design, and the shift keeps the
                    // upper 31 bits because the low bits of such a generator repeat quickly.
                    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                    const auto r = static_cast<std::uint32_t>(seed >> 33);
                    // Subband 0 gets values from 1800 to 2199. In the others about two thirds are
                    // zero and the rest lie from -20 to 20: r = 64 gives 0, r = 63 gives 63 % 41 -
                    // 20 = 2.
                    band[i] = s == 0 ? 1800 + static_cast<std::int32_t>(r % 400)
                                     : (r % 3 == 0 ? static_cast<std::int32_t>(r % 41) - 20 : 0);
                }
            }
        }
        rawgen::Vc5Options o;
        o.width = w;
        o.height = h;
        o.quantization = {0, 6, 6, 8, 12, 12, 16, 24, 24, 32};
        return rawgen::write_vc5(channels, o);
    }();
    const auto limit = threads_for(state);
    for (auto _ : state) {
        // Each iteration decodes one whole tile without the piece loop, so extra threads help only
        // as far as decode_vc5 itself uses them.
        auto r = rawdec::decode_vc5(tile, w, h, true, nullptr);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r->data());
    }
    megapixels(state, w * h);
}
BENCHMARK(BM_Vc5Tile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeflateFloatTiles(benchmark::State& state, std::uint32_t bits, std::uint32_t predictor) {
    static std::array<TiledFile, 2> cache;
    // The cache is keyed by the sample width alone. Each width must therefore be registered with
    // just one predictor, or the second would be given tiles encoded for the first.
    TiledFile& tiles = cache[bits == 16 ? 0 : 1];
    if (tiles.tiles.empty()) {
        const auto m = rawgen::make_mosaic(kTile, kTile, 16, 5);
        std::vector<std::uint32_t> patterns;
        for (const std::uint16_t v : m) {
            // Scales the samples to the range 0 to 1. The list then holds bit patterns, not
            // numbers: 65535 becomes 1.0, stored as 0x3F800000 for 32-bit floats.
            const float f = static_cast<float>(v) / 65535.0f;
            patterns.push_back(bits == 16 ? rawgen::float_to_half(f)
                                          : std::bit_cast<std::uint32_t>(f));
        }
        tiles = repeated(rawgen::encode_deflate_floats(patterns, kTile, kTile, bits, predictor),
                         kTile * kTile);
    }
    run_tiles(state, tiles, kTile * kTile,
              [&](std::uint64_t, FileBytes b) -> std::expected<void, rawdec::RawdecError> {
                  // The width and predictor must be those the tiles were encoded with; both come
                  // from the same benchmark arguments.
                  auto r = rawdec::decode_deflate_piece(b, kTile, kTile, bits, predictor);
                  if (!r) return std::unexpected(r.error());
                  benchmark::DoNotOptimize(r->data());
                  return {};
              });
}
BENCHMARK_CAPTURE(BM_DeflateFloatTiles, half_x2, 16u, 34894u)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DeflateFloatTiles, float32, 32u, 3u)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A real 4:2:0 baseline photograph (libjxl's test data), decoded as often as 24 MP take.
constexpr const char* kBaselinePhoto =
    "/usr/share/libjxl-testdata/jxl/flower/flower.png.im_q85_420.jpg";

void BM_BaselineJpeg(benchmark::State& state) {
    std::ifstream in(kBaselinePhoto, std::ios::binary);
    // A file that can't be opened yields no bytes, so the trial decode below fails and the
    // benchmark is skipped with a message.
    const Bytes photo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto probe = rawdec::decode_baseline_jpeg(photo);
    if (!probe) {
        state.SkipWithError("libjxl-testdata is not installed");
        return;
    }
    // The picture's size is taken from the trial decode and sets how many copies are needed; a 2
    // MP picture would be repeated 12 times to reach 24 MP.
    const std::uint64_t pixels = probe->width * probe->height;
    const TiledFile tiles = repeated(photo, pixels);
    run_tiles(state, tiles, pixels,
              [](std::uint64_t, FileBytes b) -> std::expected<void, rawdec::RawdecError> {
                  auto r = rawdec::decode_baseline_jpeg(b);
                  // The decoder's own error is replaced by a RawdecError, the error type the piece
                  // loop's callback has to return.
                  if (!r) return std::unexpected(rawdec::RawdecError::damaged("a JPEG tile"));
                  benchmark::DoNotOptimize(r->planes.data());
                  return {};
              });
}
BENCHMARK(BM_BaselineJpeg)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
