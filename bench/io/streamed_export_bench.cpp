// Streamed JPEG export of a 24 MP picture against the whole-image JPEG export in the same run, two
// ways, each pair writing the same bytes:
// - From a row source (the export road of a decoded file): the source holds the decoded 8-bit
//   samples of a JPEG; the whole side converts all rows to one float frame and encodes it with
//   encode_jpeg; the streamed side reads bands of 256 rows, packs them into a band sink
//   (write_band) and finishes with encode_streamed.
// - From floats already in memory (bands of a render): encode_jpeg of the frame against packing
//   the same floats band by band and finishing; the streamed side makes one more pass over the
//   floats, which the whole side overlaps with compression.
// - From floats already in memory into a compressing sink: each band is compressed as it arrives
//   (new_jpeg_band_sink), alternated with encode_jpeg of the frame in one benchmark, medians and
//   their ratio.
// The parts of the streamed side and the other kinds' packing are timed alone beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <filesystem>
#include <fstream>

#include "bench/smoke.h"
#include "bench/timing.h"
#include "engine/buffers.h"
#include "io/band_sink.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "io/stream_encode.h"

namespace {

using tervix::bench::median;

using namespace tervix;

const std::uint64_t kWidth = tervix::bench::kPhotoWidth;
const std::uint64_t kHeight = tervix::bench::kPhotoHeight;
constexpr std::uint64_t kBandRows = 256;

// Bands of a photograph-like picture (shading, fine texture, a little noise), top to bottom.
const std::vector<engine::RgbaImage>& bands() {
    static const std::vector<engine::RgbaImage> all = [] {
        std::vector<engine::RgbaImage> out;
        std::uint32_t seed = 777;
        for (std::uint64_t y0 = 0; y0 < kHeight; y0 += kBandRows) {
            const std::uint64_t rows = std::min(kBandRows, kHeight - y0);
            auto band = engine::RgbaImage::create(kWidth, rows);
            for (std::uint64_t r = 0; r < rows; ++r) {
                float* p = band.row(r);
                const float v = static_cast<float>(y0 + r) / kHeight;
                for (std::uint64_t x = 0; x < kWidth; ++x, p += 4) {
                    seed = seed * 1103515245u + 12345u;
                    const float u = static_cast<float>(x) / kWidth;
                    const float grain = static_cast<float>(seed >> 22) / 1024.0f * 0.03f;
                    const float detail = 0.06f * std::sin(90.0f * u) * std::cos(70.0f * v);
                    p[0] = 0.45f + 0.35f * std::cos(5.0f * u - 2.0f * v) + detail + grain;
                    p[1] = 0.4f + 0.3f * v + grain;
                    p[2] = 0.25f + 0.2f * u * v + detail;
                    p[3] = 1.0f;
                }
            }
            out.push_back(std::move(band));
        }
        return out;
    }();
    return all;
}

const engine::RgbaImage& whole_frame() {
    static const engine::RgbaImage frame = [] {
        auto image = engine::RgbaImage::create(kWidth, kHeight);
        std::uint64_t y = 0;
        for (const auto& band : bands()) {
            std::memcpy(image.row(y), band.row(0), band.width * band.height * 16);
            y += band.height;
        }
        return image;
    }();
    return frame;
}

// The row source of the picture written as a JPEG (q95) in the temporary folder.
const engine::RowSource& jpeg_source() {
    static const engine::SharedRowSource source = [] {
        const auto path = std::filesystem::temp_directory_path() / "tervix_streamed_bench.jpg";
        const auto file = io::encode_jpeg(whole_frame(), 95);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file->data()),
                   static_cast<std::streamsize>(file->size()));
        auto opened = io::open_row_source(path, io::ImageDecodeOptions{});
        std::filesystem::remove(path);
        return *opened;
    }();
    return *source;
}

void set_pixels(benchmark::State& state) {
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kWidth * kHeight) / 1e6,
                           benchmark::Counter::kIsRate);
}

io::BandSink packed(io::StreamKind kind) {
    auto sink = io::new_band_sink(kWidth, kHeight, kind);
    std::uint64_t y = 0;
    for (const auto& band : bands()) {
        (void)io::write_band(*sink, y, band);
        y += band.height;
    }
    return std::move(*sink);
}

void BM_SourceJpegWholeExport(benchmark::State& state) {
    const auto& source = jpeg_source();
    for (auto _ : state) {
        const auto frame = source.read_rows(0, kHeight);
        benchmark::DoNotOptimize(io::encode_jpeg(*frame, 90));
    }
    set_pixels(state);
}
BENCHMARK(BM_SourceJpegWholeExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SourceJpegStreamedExport(benchmark::State& state) {
    const auto& source = jpeg_source();
    for (auto _ : state) {
        auto sink = io::new_band_sink(kWidth, kHeight, io::StreamKind::Jpeg);
        for (std::uint64_t y = 0; y < kHeight; y += kBandRows) {
            const auto band = source.read_rows(y, std::min(kHeight, y + kBandRows));
            (void)io::write_band(*sink, y, *band);
        }
        benchmark::DoNotOptimize(io::encode_streamed(std::move(*sink), io::JpegStream{90}));
    }
    set_pixels(state);
}
BENCHMARK(BM_SourceJpegStreamedExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegWholeExport(benchmark::State& state) {
    const auto& frame = whole_frame();
    for (auto _ : state) benchmark::DoNotOptimize(io::encode_jpeg(frame, 90));
    set_pixels(state);
}
BENCHMARK(BM_JpegWholeExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegStreamedExport(benchmark::State& state) {
    (void)bands();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            io::encode_streamed(packed(io::StreamKind::Jpeg), io::JpegStream{90}));
    set_pixels(state);
}
BENCHMARK(BM_JpegStreamedExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bands compressed as they arrive, against the whole-image encoder of the same floats,
// alternating in one run (the two files are the same bytes).
void BM_JpegCompressingSinkAgainstWhole(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto& frame = whole_frame();
    std::vector<double> whole_ms, streamed_ms;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto whole = io::encode_jpeg(frame, 90);
        whole_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        auto sink = io::new_jpeg_band_sink(kWidth, kHeight, 90);
        std::uint64_t y = 0;
        for (const auto& band : bands()) {
            (void)io::write_band(*sink, y, band);
            y += band.height;
        }
        const auto streamed = io::encode_streamed(std::move(*sink), io::JpegStream{90});
        streamed_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!whole || !streamed || *whole != *streamed) {
            state.SkipWithError("the streamed file differs from the whole-image file");
            return;
        }
    }
    state.counters["whole_ms"] = median(whole_ms);
    state.counters["streamed_ms"] = median(streamed_ms);
    state.counters["ratio"] = median(streamed_ms) / std::max(median(whole_ms), 1e-9);
}
BENCHMARK(BM_JpegCompressingSinkAgainstWhole)
    ->Iterations(tervix::bench::rounds(15))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parts of the streamed side: a new zero-filled sink, and the finishing step alone.
void BM_JpegSinkCreation(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(io::new_band_sink(kWidth, kHeight, io::StreamKind::Jpeg));
    set_pixels(state);
}
BENCHMARK(BM_JpegSinkCreation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegStreamedFinish(benchmark::State& state) {
    (void)bands();
    for (auto _ : state) {
        state.PauseTiming();
        io::BandSink sink = packed(io::StreamKind::Jpeg);
        state.ResumeTiming();
        benchmark::DoNotOptimize(io::encode_streamed(std::move(sink), io::JpegStream{90}));
    }
    set_pixels(state);
}
BENCHMARK(BM_JpegStreamedFinish)->Unit(benchmark::kMillisecond)->UseRealTime();

// Packing alone, per kind (index = StreamKind).
void BM_PackBands(benchmark::State& state) {
    const auto kind = static_cast<io::StreamKind>(state.range(0));
    state.SetLabel(std::string(io::stream_kind_name(kind)));
    (void)bands();
    for (auto _ : state) benchmark::DoNotOptimize(packed(kind));
    set_pixels(state);
}
BENCHMARK(BM_PackBands)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
