// The mask operations on a 6000 x 4000 picture, each against copying the input picture (384 MB)
// into a new image on the pool, both timed in the same iterations (counters ratio_vs_copy and
// cpu_ratio_vs_copy, against_copy.h): the gradients and the two-mask tools write a quarter of the
// copy's bytes; the colour masks read the picture and write a mask. Argument: threads (1, or 0
// for all). Items are pixels, so items per second / 1e6 is MP/s.
//
// The selection mask (five polygon regions, grow, smooth and feather) and the smart mask (a
// planted segmentation raster, expand and feather) against libvips' Gaussian blur of a one-band
// float plane of the same size at sigma equal to the feather radius in pixels, timed in the same
// iterations (counter ratio_vs_vips, and cpu_ratio_vs_vips by processor time); a 1000-vertex
// polygon fill of the whole frame and the click segmentation of a 320-pixel picture in ms.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cmath>

#include "against_copy.h"
#include "bench/smoke.h"
#include "bench_picture.h"
#include "engine/dispatch.h"
#include "engine/parallel.h"
#include "engine/regions.h"
#include "engine/segment.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;

const SharedImage& picture() {
    static const SharedImage p = make_picture(kWidth, kHeight);
    return p;
}

// Two masks of the picture's size: a ramp and a soft ellipse.
const NodeValue& side_mask(int which) {
    static const std::vector<NodeValue> masks = [] {
        MemoryBudgetOverride use(big_budget());
        const GatheredInputs in{{"in", NodeValue{picture()}}};
        std::vector<NodeValue> out;
        out.push_back(value_or_abort(
            dispatch_op(catalogue_node("tervix.linear_mask", {{"angle", P::Number(30)}}), in),
            "the linear mask"));
        out.push_back(value_or_abort(
            dispatch_op(catalogue_node("tervix.radial_mask", {{"feather", P::Number(0.6)}}), in),
            "the radial mask"));
        return out;
    }();
    return masks[which];
}

struct MaskCase {
    const char* label;
    const char* type;
    std::vector<std::pair<const char*, P>> params;
    bool mask_inputs;  // "in" and "fg" are the two masks, not the picture
};

const std::vector<MaskCase>& cases() {
    static const std::vector<MaskCase> c = {
        {"linear", "tervix.linear_mask", {{"angle", P::Number(30)}}, false},
        {"radial",
         "tervix.radial_mask",
         {{"feather", P::Number(0.5)}, {"aspect", P::Number(1.5)}},
         false},
        {"math multiply",
         "tervix.math",
         {{"op", P::Text("multiply")}, {"scale", P::Number(0.8)}},
         true},
        {"logic xor", "tervix.logic", {{"op", P::Text("xor")}}, true},
        {"compare gt", "tervix.compare", {{"softness", P::Number(0.2)}}, true},
        {"range",
         "tervix.range_mask",
         {{"luma_low", P::Number(0.2)},
          {"hue_width", P::Number(60)},
          {"hue_center", P::Number(40)}},
         false},
        {"hue range", "tervix.hue_range_mask", {{"band_center", P::Number(120)}}, false},
        {"colour range", "tervix.color_range_mask", {{"color", P::Text("#c08040")}}, false},
        {"measure hue", "tervix.measure", {{"metric", P::Text("hue")}}, false},
    };
    return c;
}

void BM_MaskAgainstCopy(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const MaskCase& c = cases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(c.label);
    graph::Node node = catalogue_node(c.type, {});
    for (const auto& [k, v] : c.params) node.params.insert_or_assign(k, v);
    GatheredInputs inputs;
    if (c.mask_inputs)
        inputs = {{"in", side_mask(0)}, {"fg", side_mask(1)}};
    else
        inputs = {{"in", NodeValue{picture()}}};
    const SharedImage& src = picture();
    bench::Spent op, copy;
    const int threads = static_cast<int>(state.range(1));
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute([&] {
        const bench::WarmOutputs warm(*src);
        for (auto _ : state) {
            bench::timed(copy, [&] { bench::copy_on_pool(*src); });
            bench::timed(op, [&] {
                auto out = dispatch_op(node, inputs);
                if (!out) state.SkipWithError(out.error().message().c_str());
                benchmark::DoNotOptimize(out);
            });
        }
    });
    bench::set_copy_counters(state, op, copy);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_MaskAgainstCopy)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- selections against the Gaussian blur of libvips ----

// Five polygons over the frame: a star, a rounded quadrilateral, a thin sliver, a wide band and a
// many-sided blob.
std::string five_polygons() {
    std::string blob = R"({"kind":"path","op":"add","points":[)";
    for (int i = 0; i < 40; ++i) {
        const double a = 6.283185307 * i / 40.0;
        const double r = 0.12 + 0.03 * std::sin(5.0 * a);
        blob += (i ? "," : "") + ("[" + std::to_string(0.7 + r * std::cos(a)) + "," +
                                  std::to_string(0.65 + r * 1.5 * std::sin(a)) + "]");
    }
    blob += "]}";
    return std::string("[") +
           R"({"kind":"path","points":[[0.2,0.05],[0.26,0.3],[0.45,0.32],[0.3,0.45],[0.35,0.7],)"
           R"([0.2,0.55],[0.05,0.7],[0.1,0.45],[0,0.32],[0.14,0.3]]},)"
           R"({"kind":"path","points":[[0.5,0.1],[0.9,0.15],[0.85,0.4],[0.55,0.35]],"smooth":0.7},)"
           R"({"kind":"path","points":[[0.1,0.9],[0.9,0.8],[0.91,0.81],[0.1,0.91]]},)"
           R"({"kind":"path","points":[[0,0.5],[1,0.45],[1,0.55],[0,0.6]],"op":"subtract"},)" +
           blob + "]";
}

// Runs the operation and vips' blur in the same iterations and sets the ratio counters.
void against_vips_blur(benchmark::State& state, const graph::Node& node,
                       const GatheredInputs& inputs, double sigma) {
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    vips_concurrency_set(threads > 0 ? threads : 0);
    vips_cache_set_max(0);
    static const std::vector<float> plane = [] {
        std::vector<float> p(kPixels);
        for (std::uint64_t i = 0; i < kPixels; ++i) p[i] = picture()->data[4 * i + 1];
        return p;
    }();
    bench::Spent op, vips;
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute([&] {
        for (auto _ : state) {
            bench::timed(vips, [&] {
                if (!bench::vips_gaussblur_in_memory(plane.data(), static_cast<int>(kWidth),
                                                     static_cast<int>(kHeight), 1, sigma))
                    state.SkipWithError("vips_gaussblur failed");
            });
            bench::timed(op, [&] {
                auto out = dispatch_op(node, inputs);
                if (!out) state.SkipWithError(out.error().message().c_str());
                benchmark::DoNotOptimize(out);
            });
        }
    });
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_vips"] = op.wall / vips.wall;
    state.counters["cpu_ratio_vs_vips"] = op.cpu / vips.cpu;
    state.counters["op_ms"] = 1e3 * op.wall / n;
    state.counters["vips_ms"] = 1e3 * vips.wall / n;
    state.counters["sigma"] = sigma;
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_SelectionAgainstVipsBlur(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    const graph::Node node =
        catalogue_node("tervix.selection_mask", {{"regions", P::Text(five_polygons())},
                                                 {"grow", P::Number(0.05)},
                                                 {"feather", P::Number(0.02)},
                                                 {"smooth", P::Number(0.02)}});
    // The feather radius: round(short side x 0.02 x 0.05).
    const double sigma = std::round(4000.0 * 0.02 * 0.05);
    against_vips_blur(state, node, {{"in", NodeValue{picture()}}}, sigma);
}
BENCHMARK(BM_SelectionAgainstVipsBlur)
    ->ArgNames({"threads"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SmartAgainstVipsBlur(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    // A segmentation raster at a model's resolution, stretched over the frame.
    static const SharedImage raster = [] {
        MemoryBudgetOverride big(big_budget());
        RgbaImage r = RgbaImage::create(1024, 683);
        for (std::uint64_t y = 0; y < r.height; ++y)
            for (std::uint64_t x = 0; x < r.width; ++x) {
                const double dx = (x - 600.0) / 300.0, dy = (y - 330.0) / 220.0;
                r.row(y)[4 * x] = dx * dx + dy * dy < 1.0 ? 1.0f : 0.0f;
                r.row(y)[4 * x + 3] = 1.0f;
            }
        return std::make_shared<const RgbaImage>(std::move(r));
    }();
    const graph::Node node = catalogue_node(
        "tervix.smart_mask", {{"expand", P::Number(30)}, {"feather", P::Number(0.02)}});
    // The feather radius: max(1, 0.02 / 100 x 0.06 x 4000) truncated.
    const double sigma = std::max(1.0, std::floor(0.02 / 100.0 * 0.06 * 4000.0));
    against_vips_blur(state, node, {{"in", NodeValue{picture()}}, {"raster", NodeValue{raster}}},
                      sigma);
}
BENCHMARK(BM_SmartAgainstVipsBlur)
    ->ArgNames({"threads"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- the polygon fill and the click segmentation alone ----

void BM_PolygonFill1000(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    std::vector<PointF> points;
    for (int i = 0; i < 1000; ++i) {
        const double a = 6.283185307 * i / 1000.0;
        const double r = 0.3 + 0.1 * std::sin(17.0 * a) + 0.05 * std::cos(53.0 * a);
        points.push_back({static_cast<float>(0.5 + r * std::cos(a)),
                          static_cast<float>(0.5 + r * 1.4 * std::sin(a))});
    }
    std::vector<float> plane(kPixels);
    const FrameGeometry frame{kWidth, kHeight, 0, 0};
    for (auto _ : state) {
        fill_polygon_coverage(points, kWidth, kHeight, plane, frame);
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_PolygonFill1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SegmentGraph320(benchmark::State& state) {
    MemoryBudgetOverride use(big_budget());
    static const RgbaImage small = segment_downscale(*picture(), 320);
    for (auto _ : state) {
        auto labels = segment_graph(small, 0.05f * 20.0f, 24);
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["pixels"] = static_cast<double>(small.pixel_count());
}
BENCHMARK(BM_SegmentGraph320)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervix::engine
