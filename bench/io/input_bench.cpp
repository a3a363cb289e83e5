// Decode speed of the image input code against libjpeg-turbo's own decode of the same file, in the
// same run: a 24-megapixel JPEG (6000 x 4000, 4:2:0, quality 90) made once in memory.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/smoke.h"
#include "engine/memory.h"
#include "io/codecs/fast_jpeg.h"
#include "io/decode.h"
#include "io/image_work.h"

namespace {

using namespace tervix;

const int kWidth = static_cast<int>(tervix::bench::kPhotoWidth);
const int kHeight = static_cast<int>(tervix::bench::kPhotoHeight);

// A photograph-like picture: smooth gradients with fine texture, so the entropy coder has work.
const std::vector<std::uint8_t>& test_jpeg() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
        std::uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>((noise >> 24) % 24) - 12;
                std::uint8_t* p =
                    rgb.data() + (std::size_t{static_cast<std::size_t>(y)} * kWidth + x) * 3;
                p[0] = static_cast<std::uint8_t>(
                    std::clamp(128 + static_cast<int>(100 * std::sin(x * 0.002)) + n, 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + n, 0, 255));
                p[2] = static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + n, 0, 255));
            }
        }
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = rgb.data() + std::size_t{c.next_scanline} * kWidth * 3;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        std::vector<std::uint8_t> file(out, out + size);
        jpeg_destroy_compress(&c);
        std::free(out);
        return file;
    }();
    return bytes;
}

void set_rate(benchmark::State& state) {
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(),
                           benchmark::Counter::kIsRate);
}

// The baseline: libjpeg-turbo's plain decode to 8-bit RGB (accurate integer DCT), as tjbench does.
void BM_LibjpegTurboDecode(benchmark::State& state) {
    const auto& bytes = test_jpeg();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), bytes.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        d.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = rgb.data() + std::size_t{d.output_scanline} * kWidth * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(rgb.data());
    }
    set_rate(state);
}

template <class Decode>
void run_decode(benchmark::State& state, Decode decode) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(16ull << 30));
    for (auto _ : state) {
        auto image = io::run_in_image_work_scope(decode);
        if (!image) {
            state.SkipWithError(image.error().fmt().c_str());
            return;
        }
        benchmark::DoNotOptimize(image->data.data());
    }
    set_rate(state);
}

// The general decode: image codecs, then linear Rec.709 RGBA floats.
void BM_DecodeToLinearRgba(benchmark::State& state) {
    const auto& bytes = test_jpeg();
    run_decode(state, [&] { return io::decode_from_bytes(bytes, true, 1); });
}

// The same turned a quarter (EXIF orientation 6, a portrait photograph).
void BM_DecodeToLinearRgbaTurned(benchmark::State& state) {
    const auto& bytes = test_jpeg();
    run_decode(state, [&] { return io::decode_from_bytes(bytes, true, 6); });
}

// The same through the road of every other format: the whole picture's samples first, then the
// conversion (what the JPEG strips are measured against). The argument is the orientation.
void BM_DecodeWholeSamplesToLinearRgba(benchmark::State& state) {
    const auto& bytes = test_jpeg();
    const auto orientation = static_cast<std::uint16_t>(state.range(0));
    run_decode(state, [&]() -> std::expected<engine::RgbaImage, io::ImageIoError> {
        auto record = io::decode_with_image_codecs(bytes, true, orientation, true);
        if (!record) return std::unexpected(std::move(record.error()));
        return io::samples_to_rgba(*record);
    });
}

// The fast JPEG decode, at full size or box-reduced to an edge.
void run_fast_decode(benchmark::State& state, bool reduce, std::uint64_t edge) {
    const auto& bytes = test_jpeg();
    run_decode(state, [&]() -> std::expected<engine::RgbaImage, io::ImageIoError> {
        auto r = io::decode_jpeg_fast(bytes, reduce, edge);
        if (!r) return std::unexpected(r.error());
        return std::move(**r);
    });
}

void BM_FastJpegFull(benchmark::State& state) {
    run_fast_decode(state, false, 0);
}
void BM_FastJpegReduced2048(benchmark::State& state) {
    run_fast_decode(state, true, 2048);
}

BENCHMARK(BM_LibjpegTurboDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeToLinearRgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeToLinearRgbaTurned)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeWholeSamplesToLinearRgba)
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FastJpegFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastJpegReduced2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
