// On a 6000 x 4000 picture, in memory, in the same run and on the same number of threads:
// - guided_smooth_sigma of a float plane at sigma 0.8, 2 and 8 against vips_gaussblur of the
//   same plane (counter ratio_vs_vips at sigma 8, info_vs_vips at 0.8 and 2);
// - capture_sharpen_image against vips_sharpen at sigma 0.8 of the same picture as 8-bit sRGB
//   (ratio_vs_vips);
// - the banded form over the whole frame in 256-row requests against the whole-image form
//   (ratio_vs_whole with a filling row source, info_vs_whole with one that makes new images);
// - crop and rotate at 3 degrees, perspective and transform in MP/s.
// vips results are written to memory so that the whole pipeline runs inside the timing; vips is
// given as many threads as the engine's pool has. Each ratio also comes as processor time (user
// plus system of the process, counters cpu_ratio_vs_...), the stable figure on a loaded machine.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench/smoke.h"
#include "engine/capture_sharpen.h"
#include "engine/detail_helpers.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "engine/strip_smooth.h"
#include "graph/node.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;
constexpr std::uint64_t kRequestRows = 256;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system seconds and minor page faults of the whole process so far.
struct ProcessUsage {
    double cpu = 0.0;
    double faults = 0.0;
};
ProcessUsage process_usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_minflt)};
}

// Wall and processor seconds and page faults added up over the runs of one side.
struct Spent {
    double wall = 0.0;
    double cpu = 0.0;
    double faults = 0.0;
};

// Started at construction; add_to adds the time since then to a side.
class Stopwatch {
public:
    Stopwatch() : wall_(Clock::now()), usage_(process_usage()) {}
    void add_to(Spent& spent) const {
        const ProcessUsage now = process_usage();
        spent.wall += seconds_since(wall_);
        spent.cpu += now.cpu - usage_.cpu;
        spent.faults += now.faults - usage_.faults;
    }

private:
    Clock::time_point wall_;
    ProcessUsage usage_;
};

// The ratio counters of ours against a peer: wall (the bar's counter name) and processor time.
void ratio_counters(benchmark::State& state, const char* name, const char* ours_name,
                    const char* theirs_name, const Spent& ours, const Spent& theirs) {
    const double runs = static_cast<double>(state.iterations());
    state.counters[name] = ours.wall / theirs.wall;
    state.counters[std::string("cpu_") + name] = ours.cpu / theirs.cpu;
    state.counters[ours_name] = 1e3 * ours.wall / runs;
    state.counters[theirs_name] = 1e3 * theirs.wall / runs;
}

// Made once and never destroyed: vips's threads may outlive the program's statics.
MemoryBudgetOverride& big_budget() {
    static auto* budget = new auto(MemoryBudget::create(24ull << 30));
    static auto* use = new MemoryBudgetOverride(*budget);
    return *use;
}

// vips started once, with the engine pool's thread count.
void start_vips() {
    static const bool started = [] {
        if (VIPS_INIT("tervix-bench") != 0) return false;
        // vips's worker threads stopped before the program's statics go.
        std::atexit([] { vips_shutdown(); });
        vips_concurrency_set(tbb::this_task_arena::max_concurrency());
        vips_cache_set_max(0);
        return true;
    }();
    (void)started;
}

// A photograph-like picture: smooth gradients, fine texture, edges and a little noise.
const RgbaImage& picture() {
    static const RgbaImage img = [] {
        big_budget();
        RgbaImage im = RgbaImage::create(kWidth, kHeight);
        parallel_rows(kHeight, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                std::uint32_t seed = static_cast<std::uint32_t>(y * 2654435761u);
                for (std::uint64_t x = 0; x < kWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const float n = 0.01f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
                    const float u = static_cast<float>(x) / kWidth;
                    const float v = static_cast<float>(y) / kHeight;
                    const float tex = 0.05f * std::sin(0.7f * static_cast<float>(x)) *
                                      std::cos(0.3f * static_cast<float>(y));
                    const float edge = ((x / 97 + y / 61) % 2) ? 0.15f : 0.0f;
                    const float base = 0.1f + 0.5f * u * v + tex + edge + n;
                    im.set_pixel(x, y, {base * 1.1f, base, base * 0.8f + 0.02f, 1.0f});
                }
            }
        });
        return im;
    }();
    return img;
}

// The picture's perceptual luma: the plane the smoothing works on in sharpening.
const std::vector<float>& luma_plane() {
    static const std::vector<float> plane = [] {
        std::vector<float> p(kPixels);
        perceptual_luma_plane(picture().values(), p);
        return p;
    }();
    return plane;
}

// The picture as 8-bit sRGB, three bands.
const std::vector<unsigned char>& srgb8() {
    static const std::vector<unsigned char> bytes = [] {
        const RgbaImage& im = picture();
        std::vector<unsigned char> out(kPixels * 3);
        parallel_rows(kPixels, 1 << 16, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i)
                for (int c = 0; c < 3; ++c) {
                    const float v = std::clamp(im.data[4 * i + c], 0.0f, 1.0f);
                    const float e =
                        v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
                    out[3 * i + c] = static_cast<unsigned char>(std::lround(255.0f * e));
                }
        });
        return out;
    }();
    return bytes;
}

// Runs an operation on a vips image and writes the result to memory, adding its time to `spent`;
// false on failure.
template <class Op>
bool time_vips(VipsImage* in, Spent& spent, Op&& op) {
    const Stopwatch watch;
    VipsImage* out = nullptr;
    if (op(in, &out) != 0) return false;
    std::size_t size = 0;
    void* bytes = vips_image_write_to_memory(out, &size);
    watch.add_to(spent);
    g_object_unref(out);
    if (!bytes) return false;
    benchmark::DoNotOptimize(bytes);
    g_free(bytes);
    return true;
}

graph::Node catalogue_node(
    std::string_view type,
    std::initializer_list<std::pair<const char*, graph::ParamValue>> params) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type, "n", false);
    for (const auto& [k, v] : params) n->params.insert_or_assign(k, v);
    return std::move(*n);
}

// guided_smooth_sigma against vips_gaussblur on the same float plane; state.range(0) is 10 sigma.
void BM_GuidedSmoothVsGaussblur(benchmark::State& state) {
    big_budget();
    start_vips();
    const float sigma = static_cast<float>(state.range(0)) / 10.0f;
    const std::vector<float>& plane = luma_plane();
    VipsImage* in = vips_image_new_from_memory(plane.data(), kPixels * sizeof(float), kWidth,
                                               kHeight, 1, VIPS_FORMAT_FLOAT);
    if (!in) {
        state.SkipWithError("vips could not wrap the plane");
        return;
    }
    Spent ours, theirs;
    for (auto _ : state) {
        const Stopwatch watch;
        auto out = guided_smooth_sigma(plane, kWidth, kHeight, sigma, kGuidedSmoothEps);
        benchmark::DoNotOptimize(out.data());
        watch.add_to(ours);
        if (!time_vips(in, theirs, [sigma](VipsImage* i, VipsImage** o) {
                return vips_gaussblur(i, o, static_cast<double>(sigma), nullptr);
            })) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
    }
    g_object_unref(in);
    const char* counter = state.range(0) == 80 ? "ratio_vs_vips" : "info_vs_vips";
    ratio_counters(state, counter, "ours_ms", "vips_ms", ours, theirs);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_GuidedSmoothVsGaussblur)
    ->Arg(8)
    ->Arg(20)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// capture_sharpen_image against vips_sharpen at sigma 0.8 on the picture as 8-bit sRGB.
void BM_CaptureSharpenVsSharpen(benchmark::State& state) {
    big_budget();
    start_vips();
    const std::vector<unsigned char>& bytes = srgb8();
    VipsImage* raw = vips_image_new_from_memory(bytes.data(), bytes.size(), kWidth, kHeight, 3,
                                                VIPS_FORMAT_UCHAR);
    VipsImage* in = nullptr;
    if (!raw || vips_copy(raw, &in, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        state.SkipWithError("vips could not wrap the picture");
        return;
    }
    Spent ours, theirs;
    for (auto _ : state) {
        RgbaImage work = picture().clone();
        const Stopwatch watch;
        capture_sharpen_image(work, 1.0f, kCaptureSharpenSigma);
        benchmark::DoNotOptimize(work.data.data());
        watch.add_to(ours);
        if (!time_vips(in, theirs, [](VipsImage* i, VipsImage** o) {
                return vips_sharpen(i, o, "sigma", 0.8, nullptr);
            })) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
    }
    g_object_unref(in);
    g_object_unref(raw);
    ratio_counters(state, "ratio_vs_vips", "ours_ms", "vips_ms", ours, theirs);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_CaptureSharpenVsSharpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The banded form over the whole frame in 256-row requests (gate included) against the
// whole-image form, both from the picture in memory. The inner row source copies the rows it is
// asked for, rows in parallel, as a develop's rows are made: with range(0) 1 (the bar,
// ratio_vs_whole) it has the fill form the RAW develop has, writing into the band buffer the
// sharpening hands it; with 0 (info_vs_whole) only the read form, a new image for every fetch.
// The source's time is inside the ratio and taken out of without_source_vs_whole (the
// whole-image form's timing does not include making its input either).
void BM_BandedSharpenVsWhole(benchmark::State& state) {
    big_budget();
    const RgbaImage& src = picture();
    const bool fill_form = state.range(0) == 1;
    Spent banded, whole, source;
    const auto copy_rows = [&src](std::uint64_t a, std::uint64_t b, float* into) {
        const std::uint64_t row_values = 4 * src.width;
        parallel_rows(b - a, 4, [&](std::uint64_t r0, std::uint64_t r1) {
            std::memcpy(into + r0 * row_values, src.row(a + r0),
                        (r1 - r0) * row_values * sizeof(float));
        });
    };
    const RowReader::Read read = [&](std::uint64_t a, std::uint64_t b) {
        const Stopwatch watch;
        auto out = RgbaImage::try_create(src.width, b - a);
        if (!out)
            return std::expected<RgbaImage, EngineError>(
                std::unexpected(EngineError::from_memory(std::move(out.error()))));
        copy_rows(a, b, out->values().data());
        watch.add_to(source);
        return std::expected<RgbaImage, EngineError>(std::move(*out));
    };
    const RowReader::Fill fill = [&](std::uint64_t a, std::uint64_t b, std::span<float> into) {
        const Stopwatch watch;
        copy_rows(a, b, into.data());
        watch.add_to(source);
        return std::expected<void, EngineError>{};
    };
    const SharpenRowSource rows = fill_form ? SharpenRowSource(read, fill) : SharpenRowSource(read);
    // The banded run, its state dropped at the end (as a finished export drops it); false on a
    // failure.
    Spent gate;
    const auto run_banded = [&] {
        const Stopwatch gate_watch;
        auto gated = capture_sharpen_gate_banded(1.0f, kCaptureSharpenSigma, kWidth, kHeight, rows);
        gate_watch.add_to(gate);
        if (!gated) {
            state.SkipWithError(gated.error().message().c_str());
            return false;
        }
        for (std::uint64_t y = 0; y < kHeight; y += kRequestRows) {
            auto part =
                capture_sharpen_banded(*gated, y, std::min(y + kRequestRows, kHeight), rows);
            if (!part) {
                state.SkipWithError(part.error().message().c_str());
                return false;
            }
            benchmark::DoNotOptimize(part->data.data());
        }
        return true;
    };
    for (auto _ : state) {
        const Stopwatch banded_watch;
        if (!run_banded()) break;
        banded_watch.add_to(banded);
        RgbaImage work = src.clone();
        const Stopwatch whole_watch;
        capture_sharpen_image(work, 1.0f, kCaptureSharpenSigma);
        benchmark::DoNotOptimize(work.data.data());
        whole_watch.add_to(whole);
    }
    ratio_counters(state, fill_form ? "ratio_vs_whole" : "info_vs_whole", "banded_ms", "whole_ms",
                   banded, whole);
    const Spent sharpening{banded.wall - source.wall, banded.cpu - source.cpu,
                           banded.faults - source.faults};
    ratio_counters(state, "without_source_vs_whole", "sharpening_ms", "whole_ms", sharpening,
                   whole);
    const double runs = static_cast<double>(state.iterations());
    state.counters["gate_ms"] = 1e3 * gate.wall / runs;
    state.counters["sharpening_faults"] = sharpening.faults / runs;
    state.counters["source_faults"] = source.faults / runs;
    state.counters["whole_faults"] = whole.faults / runs;
    state.SetLabel(fill_form ? "fill form" : "read form");
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_BandedSharpenVsWhole)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The carried strip smoothing of the capture sharpening (sigma 0.8, steps of half a band) over
// the picture's luma, advanced a band at a time with its halo below as a banded render does, the
// rows written into a plane: the smoothing alone, without the sharpening's fetches and sink.
// Counters: wall and processor milliseconds a run.
void BM_CarriedStripSmoothing(benchmark::State& state) {
    big_budget();
    const std::vector<float>& plane = luma_plane();
    std::vector<float> out(kPixels);
    StripSmooth settings =
        sigma_strip_settings(kCaptureSharpenSigma, kGuidedSmoothEps, kWidth, kHeight);
    settings.column_strips = true;  // as capture sharpening runs it
    const std::uint64_t halo = 2 * sigma_box_radius(kCaptureSharpenSigma).floor_radius + 4;
    // The rows copied from the luma plane and into the output plane.
    struct Planes {
        const float* in;
        float* out;
    } planes{plane.data(), out.data()};
    StripRows rows;
    rows.context = &planes;
    rows.input = [](void* c, std::uint64_t y, float* row) {
        std::memcpy(row, static_cast<Planes*>(c)->in + y * kWidth, kWidth * sizeof(float));
    };
    rows.input_columns = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                            float* row) {
        std::memcpy(row + c0, static_cast<Planes*>(c)->in + y * kWidth + c0,
                    (c1 - c0) * sizeof(float));
    };
    rows.output = [](void* c, std::uint64_t y, std::uint64_t c0, std::uint64_t c1, const float*,
                     const float* smooth) {
        std::memcpy(static_cast<Planes*>(c)->out + y * kWidth + c0, smooth + c0,
                    (c1 - c0) * sizeof(float));
    };
    Spent spent;
    for (auto _ : state) {
        const Stopwatch watch;
        StripCursor cursor(settings, 1, kSharpenBandRows / 2);
        for (std::uint64_t y0 = 0; y0 < kHeight; y0 += kSharpenBandRows) {
            const std::uint64_t y1 = std::min(kHeight, y0 + kSharpenBandRows);
            if (!cursor.advance(rows, std::min(kHeight, y1 + halo), y1)) {
                state.SkipWithError("the smoothing could not reach the band's end");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
        watch.add_to(spent);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = 1e3 * spent.wall / runs;
    state.counters["cpu_ms"] = 1e3 * spent.cpu / runs;
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_CarriedStripSmoothing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The geometry operations in MP/s: 0 crop and rotate at 3 degrees, 1 perspective, 2 transform.
void BM_GeometryOperations(benchmark::State& state) {
    big_budget();
    using P = graph::ParamValue;
    static const SharedImage src = std::make_shared<const RgbaImage>(picture().clone());
    const graph::Node nodes[] = {
        catalogue_node("tervix.crop_rotate", {{"angle", P::Number(3)},
                                              {"crop_x", P::Number(0.05)},
                                              {"crop_y", P::Number(0.05)},
                                              {"crop_w", P::Number(0.9)},
                                              {"crop_h", P::Number(0.9)}}),
        catalogue_node(
            "tervix.perspective",
            {{"vertical", P::Number(-30)}, {"horizontal", P::Number(15)}, {"zoom", P::Number(10)}}),
        catalogue_node(
            "tervix.transform",
            {{"move_x", P::Number(5)}, {"size", P::Number(90)}, {"rotate", P::Number(12)}}),
    };
    const graph::Node& node = nodes[state.range(0)];
    const GatheredInputs inputs{{"in", NodeValue{src}}};
    for (auto _ : state) {
        auto out = dispatch_op(node, inputs);
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::string(node.type_id));
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_GeometryOperations)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tervix::engine
