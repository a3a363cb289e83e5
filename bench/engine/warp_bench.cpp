// The preparation of a warp render at 6000 x 4000 (the search plan with its fold scan, then the
// coarse inverse grid) against one plain remap of the frame it prepares for: vips_mapim sampling
// the same RGBA float picture held in memory through an identity index image, written to memory.
// Both run one after the other in the same iterations, on the same number of threads (1, or all
// the pool has: argument 0). Counters: ratio_vs_vips (wall clock), cpu_ratio_vs_vips (processor
// time of the whole process, the steadier figure on a loaded machine), ours_ms, vips_ms, and the
// plan's fold rectangles and flagged coarse cells.
//
// Fields: an 8 x 6 smooth mesh (smooth_mesh), three soft shapes (shapes) and a 2 x 2 mesh whose
// centre moves 0.6 to the right (folding).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "against_copy.h"
#include "engine/warp_field.h"
#include "engine/warp_plan.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

constexpr std::uint64_t kWidth = 6000, kHeight = 4000;
constexpr std::uint64_t kPixels = kWidth * kHeight;

enum class FieldCase { SmoothMesh, Shapes, Folding };

WarpMesh smooth_mesh() {
    WarpMesh m = identity_warp_mesh(8, 6);
    for (std::uint64_t r = 0; r <= m.rows; ++r)
        for (std::uint64_t k = 0; k <= m.cols; ++k) {
            const float u = m.cols_u[k] * 6.2831853f, v = m.rows_v[r] * 6.2831853f;
            m.offsets[r * (m.cols + 1) + k] = {0.03f * std::sin(v + 0.4f) * std::cos(0.5f * u),
                                               0.02f * std::cos(u - 0.3f)};
        }
    return m;
}

WarpMesh folding_mesh() {
    WarpMesh m = identity_warp_mesh(2, 2);
    m.offsets[1 * 3 + 1] = {0.6f, 0.0f};
    return m;
}

WarpShapes three_shapes() {
    WarpShapes shapes(3);
    const float cx[] = {0.3f, 0.6f, 0.75f}, cy[] = {0.4f, 0.55f, 0.3f};
    const float scale[] = {1.3f, 0.85f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        shapes[i].cx = cx[i];
        shapes[i].cy = cy[i];
        shapes[i].radius = 0.15f;
        shapes[i].feather = 1.0f;
        shapes[i].scale = shapes[i].scale_y = scale[i];
    }
    shapes[2].dx = 0.03f;
    shapes[2].angle = 10.0f;
    return shapes;
}

// The frame the remap samples and the identity index image it samples through.
const std::vector<float>& picture() {
    static const std::vector<float> px = [] {
        std::vector<float> v(kPixels * 4);
        for (std::uint64_t y = 0; y < kHeight; ++y)
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                float* p = &v[(y * kWidth + x) * 4];
                p[0] = static_cast<float>(x % 256) / 255.0f;
                p[1] = static_cast<float>(y % 256) / 255.0f;
                p[2] = static_cast<float>((x + y) % 256) / 255.0f;
                p[3] = 1.0f;
            }
        return v;
    }();
    return px;
}

const std::vector<float>& identity_index() {
    static const std::vector<float> idx = [] {
        std::vector<float> v(kPixels * 2);
        for (std::uint64_t y = 0; y < kHeight; ++y)
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                v[(y * kWidth + x) * 2] = static_cast<float>(x);
                v[(y * kWidth + x) * 2 + 1] = static_cast<float>(y);
            }
        return v;
    }();
    return idx;
}

bool vips_remap(VipsImage* in, VipsImage* index, VipsInterpolate* bilinear) {
    VipsImage* out = nullptr;
    if (vips_mapim(in, &out, index, "interpolate", bilinear, nullptr) != 0) return false;
    return bench::vips_compute_to_memory(out);
}

struct Prepared {
    std::uint64_t fold_rects = 0;
    std::uint64_t flagged = 0;
};

Prepared prepare(FieldCase which) {
    static const WarpMesh smooth = smooth_mesh();
    static const WarpMesh folding = folding_mesh();
    static const WarpShapes shapes = three_shapes();
    WarpSearchPlan plan;
    CoarseInverseGrid grid;
    if (which == FieldCase::Shapes) {
        plan = plan_shapes_search(shapes, kWidth, kHeight);
        grid = coarse_map_shapes(shapes, kWidth, kHeight, plan.fold);
    } else {
        const WarpMesh& mesh = which == FieldCase::SmoothMesh ? smooth : folding;
        plan = plan_mesh_search(mesh, kWidth, kHeight);
        grid = coarse_map_mesh(mesh, kWidth, kHeight, plan.fold);
    }
    benchmark::DoNotOptimize(grid.nodes.data());
    return {plan.fold.rects.size(), static_cast<std::uint64_t>(std::count(
                                        grid.cell_flags.begin(), grid.cell_flags.end(), 1))};
}

void BM_WarpPlan(benchmark::State& state, FieldCase which) {
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                           : tbb::this_task_arena::max_concurrency();
    vips_concurrency_set(threads);
    vips_cache_set_max(0);
    const std::vector<float>& px = picture();
    const std::vector<float>& idx = identity_index();
    VipsImage* in = vips_image_new_from_memory(px.data(), px.size() * sizeof(float), kWidth,
                                               kHeight, 4, VIPS_FORMAT_FLOAT);
    VipsImage* index = vips_image_new_from_memory(idx.data(), idx.size() * sizeof(float), kWidth,
                                                  kHeight, 2, VIPS_FORMAT_FLOAT);
    VipsInterpolate* bilinear = vips_interpolate_new("bilinear");
    if (!in || !index || !bilinear) {
        state.SkipWithError("vips could not wrap the picture");
        return;
    }
    tbb::task_arena arena(threads);
    bench::Spent ours, theirs;
    Prepared last;
    for (auto _ : state) {
        bench::timed(ours, [&] { arena.execute([&] { last = prepare(which); }); });
        bool remapped = false;
        bench::timed(theirs, [&] { remapped = vips_remap(in, index, bilinear); });
        if (!remapped) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
    }
    g_object_unref(bilinear);
    g_object_unref(index);
    g_object_unref(in);
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_vips"] = ours.wall / theirs.wall;
    state.counters["cpu_ratio_vs_vips"] = ours.cpu / theirs.cpu;
    state.counters["ours_ms"] = 1e3 * ours.wall / n;
    state.counters["vips_ms"] = 1e3 * theirs.wall / n;
    state.counters["threads"] = threads;
    state.counters["fold_rects"] = static_cast<double>(last.fold_rects);
    state.counters["flagged_cells"] = static_cast<double>(last.flagged);
    state.SetItemsProcessed(state.iterations() * kPixels);
}

BENCHMARK_CAPTURE(BM_WarpPlan, smooth_mesh, FieldCase::SmoothMesh)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WarpPlan, shapes, FieldCase::Shapes)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WarpPlan, folding, FieldCase::Folding)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tervix::engine
