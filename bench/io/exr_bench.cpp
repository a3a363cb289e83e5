// The OpenEXR reader and writer, measured in one run:
// - the pass layout of the ten-part render of the test data, in the process (the whole-process
//   comparison with exrheader is in whole_process.py);
// - the beauty of a 4K (3840 x 2160) ten-part render against decoding every channel of all ten
//   parts (the beauty reads one part's blocks and skips the other nine);
// - the layered writer on one library thread and on all of them (four HALF channels and one FLOAT
//   depth channel at 4K).
// The render is written once with the OpenEXR library into the temporary folder.
#include <benchmark/benchmark.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <half.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/smoke.h"
#include "engine/memory.h"
#include "io/color/input_color.h"
#include "io/exr/exr_decode.h"
#include "io/exr/exr_library.h"
#include "io/exr/exr_passes.h"
#include "io/exr/exr_write.h"
#include "io/image_work.h"

namespace {

using namespace tervix;
namespace fs = std::filesystem;

// A smoke run's render is 384 x 216.
const int kWidth = tervix::bench::full_or_smoke(3840, 384);
const int kHeight = tervix::bench::full_or_smoke(2160, 216);
constexpr int kParts = 10;
constexpr const char* kPartNames[kParts] = {"beauty", "diffuse", "specular", "emission", "shadow",
                                            "ao",     "volume",  "sss",      "indirect", "direct"};
constexpr const char* kRgba[] = {"A", "B", "G", "R"};

// Smooth gradients with a little texture, different per part and channel.
float sample(int part, int channel, int x, int y) {
    return 0.5f + 0.4f * std::sin(0.003f * x * (channel + 1) + 0.002f * y + part) +
           0.01f * static_cast<float>((x * 7 + y * 13 + part) % 5);
}

// Removes the render when the program ends.
struct RemovedAtExit {
    fs::path path;
    ~RemovedAtExit() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const fs::path& ten_part_render() {
    static const RemovedAtExit render{[] {
        const fs::path file = fs::temp_directory_path() / "tervix_bench_exr_ten_parts.exr";
        std::vector<Imf::Header> headers;
        for (int p = 0; p < kParts; ++p) {
            Imf::Header h(kWidth, kHeight);
            h.setName(kPartNames[p]);
            h.setType(Imf::SCANLINEIMAGE);
            h.compression() = Imf::ZIP_COMPRESSION;
            for (const char* c : kRgba) h.channels().insert(c, Imf::Channel(Imf::HALF));
            headers.push_back(h);
        }
        Imf::MultiPartOutputFile out(file.c_str(), headers.data(), kParts);
        std::vector<half> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (int p = 0; p < kParts; ++p) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    for (int c = 0; c < 4; ++c)
                        pixels[(std::size_t{static_cast<std::size_t>(y)} * kWidth + x) * 4 + c] =
                            half(c == 0 ? 1.0f : sample(p, c, x, y));
                }
            }
            Imf::OutputPart part(out, p);
            Imf::FrameBuffer frame;
            for (int c = 0; c < 4; ++c)
                frame.insert(kRgba[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&pixels[c]),
                                                  sizeof(half) * 4, sizeof(half) * 4 * kWidth));
            part.setFrameBuffer(frame);
            part.writePixels(kHeight);
        }
        return file;
    }()};
    return render.path;
}

const std::vector<std::uint8_t>& render_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(ten_part_render(), std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void BM_ExrPassLayoutOfBeachball(benchmark::State& state) {
    const fs::path path = fs::path(TERVIX_SOURCE_DIR) / "tests/data/io/exr_multipart_beachball.exr";
    for (auto _ : state) {
        auto layout = io::inspect_exr_passes(path);
        if (!layout) state.SkipWithError(layout.error().fmt().c_str());
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_ExrPassLayoutOfBeachball)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ExrBeautyOfTenPartRender(benchmark::State& state) {
    const auto& bytes = render_bytes();
    auto layout = io::inspect_exr_passes_bytes(bytes);
    if (!layout) {
        state.SkipWithError(layout.error().fmt().c_str());
        return;
    }
    for (auto _ : state) {
        auto image = io::run_in_image_work_scope(
            [&] { return io::decode_exr_beauty(bytes, *layout, io::linear_srgb_space(), 1); });
        if (!image) state.SkipWithError(image.error().fmt().c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ExrBeautyOfTenPartRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExrAllTenParts(benchmark::State& state) {
    const auto& bytes = render_bytes();
    auto headers = io::read_exr_meta(bytes);
    if (!headers) {
        state.SkipWithError(headers.error().c_str());
        return;
    }
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kParts; ++p) {
            const std::vector<std::string> names(std::begin(kRgba), std::end(kRgba));
            auto planes = io::run_in_image_work_scope(
                [&] { return io::decode_exr_part_bytes(bytes, *headers, p, names, 1); });
            if (!planes) state.SkipWithError(planes.error().fmt().c_str());
            benchmark::DoNotOptimize(planes);
        }
    }
}
BENCHMARK(BM_ExrAllTenParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Threads 0 means all of the library's threads (the engine pool's size).
void BM_ExrWriteLayers(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(kWidth) * kHeight;
    std::vector<io::ExrWriteLayer> layers(2);
    layers[0].name = "paint";
    for (int c = 0; c < 4; ++c) {
        io::ExrWriteChannel channel{kRgba[c], std::vector<float>(n)};
        for (std::size_t i = 0; i < n; ++i)
            channel.samples[i] =
                c == 0 ? 0.75f
                       : sample(0, c, static_cast<int>(i % kWidth), static_cast<int>(i / kWidth));
        layers[0].channels.push_back(std::move(channel));
    }
    layers[1].name = "depth";
    layers[1].channels.push_back({"Z", std::vector<float>(n)});
    for (std::size_t i = 0; i < n; ++i) layers[1].channels[0].samples[i] = 1.0f + (i % 977);
    const fs::path out = fs::temp_directory_path() / "tervix_bench_exr_write.exr";
    const int threads = static_cast<int>(state.range(0));
    state.counters["threads"] = threads > 0 ? threads : io::exr_library_threads();
    for (auto _ : state) {
        auto written = io::run_in_image_work_scope(
            [&] { return io::write_exr_layers(out, kWidth, kHeight, layers, {}, threads); });
        if (!written) state.SkipWithError(written.error().fmt().c_str());
    }
    fs::remove(out);
}
BENCHMARK(BM_ExrWriteLayers)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
