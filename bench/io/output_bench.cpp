// Encoder speed on a 24 MP picture, each next to the library baseline it is judged against, in
// the same run: JPEG q90 (MP/s per thread and on the pool, with the float -> sRGB conversion and
// libjpeg's compression also timed alone), PNG 8/16-bit against plain libpng at compression
// level 1 on the same samples, WebP against libwebp's one-call encoder at the same quality.
#include <benchmark/benchmark.h>

#include <png.h>
#include <tbb/global_control.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "bench/smoke.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/encode/webp_encode.h"

namespace {

using namespace tervix;

const std::uint64_t kWidth = tervix::bench::kPhotoWidth;
const std::uint64_t kHeight = tervix::bench::kPhotoHeight;

// A photograph-like picture: smooth shading, some texture and a little noise.
const engine::RgbaImage& picture() {
    static const engine::RgbaImage image = [] {
        auto im = engine::RgbaImage::create(kWidth, kHeight);
        std::uint32_t seed = 12345;
        for (std::uint64_t y = 0; y < kHeight; ++y) {
            float* row = im.row(y);
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(seed >> 20) / 4096.0f * 0.02f;
                const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
                const float shade =
                    0.5f + 0.4f * std::sin(6.0f * u + 3.0f * v) * std::cos(4.0f * v);
                const float texture = 0.05f * std::sin(80.0f * u) * std::sin(60.0f * v);
                row[x * 4 + 0] = std::clamp(shade * 0.9f + texture + noise, 0.0f, 1.0f);
                row[x * 4 + 1] = std::clamp(shade * 0.7f + noise, 0.0f, 1.0f);
                row[x * 4 + 2] = std::clamp(0.3f + 0.3f * v + texture + noise, 0.0f, 1.0f);
                row[x * 4 + 3] = 1.0f;
            }
        }
        return im;
    }();
    return image;
}

void set_pixels(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWidth * kHeight));
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kWidth * kHeight) / 1e6,
                           benchmark::Counter::kIsRate);
}

// --- JPEG ---------------------------------------------------------------------------------------

void BM_JpegQ90_OneThread(benchmark::State& state) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto& image = picture();
    for (auto _ : state) benchmark::DoNotOptimize(io::encode_jpeg(image, 90));
    set_pixels(state);
}
BENCHMARK(BM_JpegQ90_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call with the pool free: the conversion spreads over the cores, the compression does
// not.
void BM_JpegQ90_Pool(benchmark::State& state) {
    const auto& image = picture();
    for (auto _ : state) benchmark::DoNotOptimize(io::encode_jpeg(image, 90));
    set_pixels(state);
}
BENCHMARK(BM_JpegQ90_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call with the pool limited to a few threads: one compresses, the others convert ahead.
void BM_JpegQ90_Threads(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(state.range(0)));
    const auto& image = picture();
    for (auto _ : state) benchmark::DoNotOptimize(io::encode_jpeg(image, 90));
    set_pixels(state);
}
BENCHMARK(BM_JpegQ90_Threads)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ConvertRgb8_OneThread(benchmark::State& state) {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) benchmark::DoNotOptimize(io::rgba_to_rgb8_parallel(picture()));
    set_pixels(state);
}
BENCHMARK(BM_ConvertRgb8_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The row kernel named by the benchmark's argument, or nothing (the run skipped) when this
// processor cannot run it.
std::optional<io::RowKernel> kernel_of(benchmark::State& state) {
    const auto kernel = static_cast<io::RowKernel>(state.range(0));
    if (io::row_kernel_available(kernel)) return kernel;
    state.SkipWithError("kernel not available on this processor");
    return std::nullopt;
}

// Runs convert(kernel, row) over `rows` rows of the picture per iteration, one thread, into
// buffers the caller owns: the kernel alone, no allocation.
template <class Convert>
void time_rows(benchmark::State& state, std::uint64_t rows, Convert convert) {
    const auto kernel = kernel_of(state);
    if (!kernel) return;
    const auto& image = picture();
    for (auto _ : state) {
        for (std::uint64_t y = 0; y < rows; ++y) convert(*kernel, image.row(y), y);
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kWidth * rows) / 1e6, benchmark::Counter::kIsRate);
}

// Floats to packed RGB bytes over the whole picture (from memory, as an export reads it).
void BM_SrgbRows(benchmark::State& state) {
    std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
    time_rows(state, kHeight, [&](io::RowKernel k, const float* row, std::uint64_t y) {
        io::srgb_rgb8_row(k, row, rgb.data() + y * kWidth * 3, kWidth);
    });
}
BENCHMARK(BM_SrgbRows)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("kernel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The conversion the JPEG encoder runs on tall images: floats to libjpeg's Y, Cb, Cr planes.
void BM_SrgbYccRows(benchmark::State& state) {
    std::vector<std::uint8_t> planes(kWidth * kHeight * 3);
    std::uint8_t* y_plane = planes.data();
    std::uint8_t* cb_plane = y_plane + kWidth * kHeight;
    std::uint8_t* cr_plane = cb_plane + kWidth * kHeight;
    time_rows(state, kHeight, [&](io::RowKernel k, const float* row, std::uint64_t y) {
        io::srgb_ycc_row(k, row, y_plane + y * kWidth, cb_plane + y * kWidth, cr_plane + y * kWidth,
                         kWidth);
    });
}
BENCHMARK(BM_SrgbYccRows)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("kernel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// RGB bytes again on 16 rows that stay in the caches: the kernel's own speed, without memory.
void BM_SrgbRowsCached(benchmark::State& state) {
    constexpr std::uint64_t kRows = 16;
    std::vector<std::uint8_t> rgb(kWidth * kRows * 3);
    time_rows(state, kRows, [&](io::RowKernel k, const float* row, std::uint64_t y) {
        io::srgb_rgb8_row(k, row, rgb.data() + y * kWidth * 3, kWidth);
    });
}
BENCHMARK(BM_SrgbRowsCached)->Arg(0)->Arg(1)->ArgName("kernel")->UseRealTime();

void BM_JpegQ90_CompressOnly(benchmark::State& state) {
    const auto rgb = io::rgba_to_rgb8_parallel(picture());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            io::libjpeg_encode_rgb8({rgb->data(), rgb->size()}, kWidth, kHeight, 90));
    set_pixels(state);
}
BENCHMARK(BM_JpegQ90_CompressOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- PNG ----------------------------------------------------------------------------------------

// libpng alone, compression level 1, its default filters, samples already converted.
std::size_t libpng_level1(const std::uint8_t* samples, int depth) {
    struct Sink {
        std::vector<std::uint8_t> bytes;
    } sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(
        png, &sink,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* s = static_cast<Sink*>(png_get_io_ptr(p));
            s->bytes.insert(s->bytes.end(), d, d + n);
        },
        nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, kWidth, kHeight, depth, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    if (depth == 16) png_set_swap(png);
    const std::size_t stride = kWidth * 4 * (depth / 8);
    for (std::uint64_t y = 0; y < kHeight; ++y) png_write_row(png, samples + y * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return sink.bytes.size();
}

void BM_Png8_Ours(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(io::encode_png8(picture()));
    set_pixels(state);
}
BENCHMARK(BM_Png8_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Png8_Libpng(benchmark::State& state) {
    const auto samples = io::rgba_to_bytes_srgb(picture(), true);
    for (auto _ : state) benchmark::DoNotOptimize(libpng_level1(samples->data(), 8));
    set_pixels(state);
}
BENCHMARK(BM_Png8_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Png16_Ours(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(io::encode_png16(picture()));
    set_pixels(state);
}
BENCHMARK(BM_Png16_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Png16_Libpng(benchmark::State& state) {
    const auto samples = io::rgba_to_samples16(picture(), io::Sample16Curve::Srgb, true);
    for (auto _ : state) benchmark::DoNotOptimize(libpng_level1(samples->data(), 16));
    set_pixels(state);
}
BENCHMARK(BM_Png16_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- WebP ---------------------------------------------------------------------------------------

void BM_WebpQ90_Ours(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(io::encode_webp(picture(), 90));
    set_pixels(state);
}
BENCHMARK(BM_WebpQ90_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebpQ90_Libwebp(benchmark::State& state) {
    const auto rgba = io::rgba_to_bytes_srgb(picture(), true);
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        benchmark::DoNotOptimize(
            WebPEncodeRGBA(rgba->data(), kWidth, kHeight, kWidth * 4, 90.0f, &out));
        WebPFree(out);
    }
    set_pixels(state);
}
BENCHMARK(BM_WebpQ90_Libwebp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
