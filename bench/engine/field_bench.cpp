// The field and colour filters on a 6000 x 4000 photograph-like picture (and a mask made from its
// luma) in memory, on all threads, each against its peer in the same iterations, alternating:
//
// - BM_MorphRound20: a dilation with the disc of radius 20 against vips_morph with the same disc
//   (255 inside, 128 "any" outside) on the mask as 8-bit (counter ratio_vs_vips);
//   BM_MorphSquare200: the 401 x 401 square, reported alone.
// - BM_Median10: the luminance median of radius 10 against vips_median 21 x 21 of the picture as
//   8-bit sRGB; BM_Median50: radius 50, reported alone.
// - BM_GuidedWhole: the image guided filter at radius 8 against vips_gaussblur with sigma 8 of
//   the RGBA float picture; BM_GuidedHalf: radius 8.5 (two filterings and a blend), reported.
// - BM_DistanceField: the distance field of the mask against vips_fill_nearest of the 8-bit mask.
// - BM_PerPixel/<op>: colour transforms (matrix only, two sRGB curves, into ACEScct, out of
//   ACEScct into sRGB), despill, soft clip and alpha association against a copy of the picture
//   on the pool (counters ratio_vs_copy and cpu_ratio_vs_copy).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "against_copy.h"
#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "graph/node.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;

using Clock = std::chrono::steady_clock;

const SharedImage& picture() {
    static const SharedImage img = make_picture(kWidth, kHeight);
    return img;
}

// A soft mask from the picture's luma: large shapes with grey edges.
const SharedMask& mask() {
    static const SharedMask m = [] {
        MemoryBudgetOverride use(big_budget());
        MaskPlane plane = MaskPlane::create(kWidth, kHeight);
        const float* px = picture()->data.data();
        parallel_rows(kPixels, 1 << 16, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) {
                const float l =
                    0.2126f * px[4 * i] + 0.7152f * px[4 * i + 1] + 0.0722f * px[4 * i + 2];
                plane.data[i] = std::fmin(std::fmax((l - 0.35f) * 8.0f, 0.0f), 1.0f);
            }
        });
        return std::make_shared<const MaskPlane>(std::move(plane));
    }();
    return m;
}

// The mask as 8-bit and the picture as 8-bit sRGB, for the peers.
const std::vector<std::uint8_t>& mask_bytes() {
    static const std::vector<std::uint8_t> b = [] {
        std::vector<std::uint8_t> out(kPixels);
        const float* v = mask()->data.data();
        for (std::uint64_t i = 0; i < kPixels; ++i)
            out[i] = static_cast<std::uint8_t>(std::lround(v[i] * 255.0f));
        return out;
    }();
    return b;
}

const std::vector<std::uint8_t>& picture_srgb_bytes() {
    static const std::vector<std::uint8_t> b = [] {
        std::vector<std::uint8_t> out(3 * kPixels);
        const float* px = picture()->data.data();
        for (std::uint64_t i = 0; i < kPixels; ++i)
            for (int c = 0; c < 3; ++c) {
                const float v = std::fmin(std::fmax(px[4 * i + c], 0.0f), 1.0f);
                const float e =
                    v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
                out[3 * i + c] = static_cast<std::uint8_t>(std::lround(e * 255.0f));
            }
        return out;
    }();
    return b;
}

bool vips_ready() {
    static const bool ready = VIPS_INIT("tervix-bench") == 0;
    if (ready) {
        vips_concurrency_set(tbb::this_task_arena::max_concurrency());
        vips_cache_set_max(0);
    }
    return ready;
}

VipsImage* vips_uchar(const std::uint8_t* data, int bands) {
    return vips_image_new_from_memory(data, kPixels * static_cast<std::size_t>(bands),
                                      static_cast<int>(kWidth), static_cast<int>(kHeight), bands,
                                      VIPS_FORMAT_UCHAR);
}

// Times the operation (and the peer, when given) alternately and sets the counters.
template <class Peer>
void against_peer(benchmark::State& state, const graph::Node& node, const GatheredInputs& in,
                  Peer peer, bool with_peer) {
    MemoryBudgetOverride use(big_budget());
    if (with_peer && !vips_ready()) {
        state.SkipWithError("libvips did not start");
        return;
    }
    double op_s = 0.0, peer_s = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (with_peer && !peer()) {
            state.SkipWithError("the vips peer failed");
            break;
        }
        peer_s += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        if (!run_op(state, node, in)) break;
        op_s += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const auto n = static_cast<double>(state.iterations());
    if (with_peer) {
        state.counters["ratio_vs_vips"] = op_s / peer_s;
        state.counters["vips_ms"] = 1e3 * peer_s / n;
    }
    state.counters["op_ms"] = 1e3 * op_s / n;
    state.counters["threads"] = tbb::this_task_arena::max_concurrency();
    state.SetItemsProcessed(state.iterations() * kPixels);
}

bool no_peer() {
    return true;
}

// The disc of radius r as a vips morphology mask: 255 inside, 128 (any) outside.
VipsImage* disc_mask(int r) {
    const int n = 2 * r + 1;
    VipsImage* m = vips_image_new_matrix(n, n);
    for (int dy = -r; dy <= r; ++dy) {
        const int hw = static_cast<int>(std::floor(std::sqrt(std::max(r * r - dy * dy, 0)) + 1e-9));
        for (int dx = -r; dx <= r; ++dx)
            *VIPS_MATRIX(m, dx + r, dy + r) = std::abs(dx) <= hw ? 255.0 : 128.0;
    }
    return m;
}

void BM_MorphRound20(benchmark::State& state) {
    const graph::Node node = catalogue_node(
        "tervix.morphology", {{"mode", P::Text("dilate")}, {"radius", P::Number(20)}});
    const GatheredInputs in{{"in", NodeValue{mask()}}};
    mask_bytes();
    against_peer(
        state, node, in,
        [] {
            VipsImage* img = vips_uchar(mask_bytes().data(), 1);
            VipsImage* m = disc_mask(20);
            VipsImage* out = nullptr;
            const bool ok =
                img && m &&
                vips_morph(img, &out, m, VIPS_OPERATION_MORPHOLOGY_DILATE, nullptr) == 0;
            if (img) g_object_unref(img);
            if (m) g_object_unref(m);
            return ok && bench::vips_compute_to_memory(out);
        },
        true);
}
BENCHMARK(BM_MorphRound20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2.0));

void BM_MorphSquare200(benchmark::State& state) {
    const graph::Node node = catalogue_node(
        "tervix.morphology",
        {{"mode", P::Text("dilate")}, {"radius", P::Number(200)}, {"shape", P::Text("square")}});
    against_peer(state, node, {{"in", NodeValue{mask()}}}, no_peer, false);
}
BENCHMARK(BM_MorphSquare200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2.0));

void median_bench(benchmark::State& state, double radius, bool with_peer) {
    const graph::Node node = catalogue_node("tervix.median", {{"radius", P::Number(radius)}});
    picture_srgb_bytes();
    against_peer(
        state, node, {{"in", NodeValue{picture()}}},
        [radius] {
            VipsImage* img = vips_uchar(picture_srgb_bytes().data(), 3);
            VipsImage* out = nullptr;
            const bool ok =
                img && vips_median(img, &out, 2 * static_cast<int>(radius) + 1, nullptr) == 0;
            if (img) g_object_unref(img);
            return ok && bench::vips_compute_to_memory(out);
        },
        with_peer);
}
void BM_Median10(benchmark::State& state) {
    median_bench(state, 10, true);
}
void BM_Median50(benchmark::State& state) {
    median_bench(state, 50, false);
}
BENCHMARK(BM_Median10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2.0));
BENCHMARK(BM_Median50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2.0));

void guided_bench(benchmark::State& state, double radius, bool with_peer) {
    const graph::Node node =
        catalogue_node("tervix.guided_filter", {{"radius", P::Number(radius)}});
    against_peer(
        state, node, {{"in", NodeValue{picture()}}},
        [] {
            return bench::vips_gaussblur_in_memory(picture()->data.data(), static_cast<int>(kWidth),
                                                   static_cast<int>(kHeight), 4, 8.0);
        },
        with_peer);
}
void BM_GuidedWhole(benchmark::State& state) {
    guided_bench(state, 8, true);
}
void BM_GuidedHalf(benchmark::State& state) {
    guided_bench(state, 8.5, false);
}
BENCHMARK(BM_GuidedWhole)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2.0));
BENCHMARK(BM_GuidedHalf)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2.0));

void BM_DistanceField(benchmark::State& state) {
    const graph::Node node = catalogue_node("tervix.distance_field", {});
    mask_bytes();
    against_peer(
        state, node, {{"in", NodeValue{mask()}}},
        [] {
            VipsImage* img = vips_uchar(mask_bytes().data(), 1);
            VipsImage* out = nullptr;
            VipsImage* distance = nullptr;
            const bool ok =
                img && vips_fill_nearest(img, &out, "distance", &distance, nullptr) == 0;
            if (img) g_object_unref(img);
            if (!ok) return false;
            std::size_t size = 0;
            void* d = vips_image_write_to_memory(distance, &size);
            g_object_unref(distance);
            g_free(d);
            return d != nullptr && bench::vips_compute_to_memory(out);
        },
        true);
}
BENCHMARK(BM_DistanceField)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2.0));

// ---- per-pixel operations against a pooled copy ----

struct PerPixelCase {
    const char* type;
    std::initializer_list<std::pair<const char*, P>> params;
};

void BM_PerPixel(benchmark::State& state) {
    static const PerPixelCase cases[] = {
        {"tervix.color_transform", {{"from", P::Text("linear_rec709")}, {"to", P::Text("acescg")}}},
        {"tervix.color_transform", {{"from", P::Text("srgb")}, {"to", P::Text("display_p3")}}},
        {"tervix.color_transform",
         {{"from", P::Text("linear_rec709")}, {"to", P::Text("acescct")}}},
        {"tervix.color_transform", {{"from", P::Text("acescct")}, {"to", P::Text("srgb")}}},
        {"tervix.chroma_key_despill", {{"spill", P::Number(1)}}},
        {"tervix.soft_clip", {{"ceiling", P::Number(0.9)}, {"toe", P::Number(0.02)}}},
        {"tervix.alpha_association", {{"mode", P::Text("premultiply")}}},
    };
    const PerPixelCase& c = cases[state.range(0)];
    std::string label = c.type;
    if (c.params.size() == 2 && c.params.begin()[1].second.as_text())
        label += " " + *c.params.begin()[0].second.as_text() + " -> " +
                 *c.params.begin()[1].second.as_text();
    state.SetLabel(label);
    MemoryBudgetOverride use(big_budget());
    const graph::Node node = catalogue_node(c.type, c.params);
    // Alpha below 1 so that premultiplying has work to do.
    static const SharedImage img = [] {
        RgbaImage copy = picture()->clone();
        for (std::uint64_t i = 0; i < kPixels; ++i)
            copy.data[4 * i + 3] = 0.5f + 0.5f * float(i % 7) / 7;
        return std::make_shared<const RgbaImage>(std::move(copy));
    }();
    const GatheredInputs in{{"in", NodeValue{img}}};
    bench::Spent op, copy;
    const bench::WarmOutputs warm(*img);
    for (auto _ : state) {
        bench::timed(copy, [&] { bench::copy_on_pool(*img); });
        bool ok = true;
        bench::timed(op, [&] { ok = run_op(state, node, in); });
        if (!ok) break;
    }
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_PerPixel)
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(1.0));

}  // namespace
}  // namespace tervix::engine
