// The warp renderer at 6000 x 4000 against libvips: BM_WarpRender times one render of a field
// (smooth 8 x 6 mesh, three shapes, a folding mesh, the weighted layer warp, the picture-space
// layer warp with room 25, a layer warp of a mask) and, in the same iterations, vips_mapim with
// its bicubic interpolator sampling the same picture held in memory through an index image of
// the same source positions (made once by warping a picture of its own coordinates), written to
// memory. Counters: ratio_vs_vips (wall clock), cpu_ratio_vs_vips (processor time of the whole
// process, steadier on a loaded machine), ours_ms, vips_ms, mp_per_s (ours), threads, and the
// share of pixels on the direct, stretch, sub-cell and fold paths.
//
// BM_WarpPlan times the preparation alone (the search plan with its fold scan, then the coarse
// inverse grid) against one bilinear vips_mapim of the frame through an identity index, with the
// plan's fold rectangles and flagged coarse cells.
//
// Both run on 1 thread and on all the pool has (argument 0), vips on as many.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <vips/vips.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "against_copy.h"
#include "bench/smoke.h"
#include "engine/layer_warp.h"
#include "engine/warp_field.h"
#include "engine/warp_plan.h"
#include "engine/warp_render.h"
#include "vips_peer.h"

namespace tervix::engine {
namespace {

const std::uint64_t kWidth = tervix::bench::kPhotoWidth, kHeight = tervix::bench::kPhotoHeight;
const std::uint64_t kPixels = kWidth * kHeight;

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

bool vips_remap(VipsImage* in, VipsImage* index, VipsInterpolate* interpolate) {
    VipsImage* out = nullptr;
    if (vips_mapim(in, &out, index, "interpolate", interpolate, nullptr) != 0) return false;
    return bench::vips_compute_to_memory(out);
}

// The thread count of a run: its argument, or all the pool has for 0; vips set to as many.
// Nothing when vips did not start.
std::optional<int> start_run(benchmark::State& state) {
    static const bool vips_ready = VIPS_INIT("tervix-bench") == 0;
    if (!vips_ready) {
        state.SkipWithError("libvips did not start");
        return std::nullopt;
    }
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                           : tbb::this_task_arena::max_concurrency();
    vips_concurrency_set(threads);
    vips_cache_set_max(0);
    return threads;
}

// `ours` on an arena of `threads` and vips_mapim of `in` through `index` (floats of the given
// sizes, bands and width x height) with the named interpolator, one after the other in every
// iteration; the shared counters over `pixels` output pixels.
template <class Ours>
void run_against_mapim(benchmark::State& state, int threads, const float* in_data,
                       std::uint64_t in_floats, int bands, const std::vector<float>& idx,
                       std::uint64_t width, std::uint64_t height, const char* interpolator,
                       Ours&& ours_fn) {
    VipsImage* in =
        vips_image_new_from_memory(in_data, in_floats * sizeof(float), static_cast<int>(width),
                                   static_cast<int>(height), bands, VIPS_FORMAT_FLOAT);
    VipsImage* index = vips_image_new_from_memory(idx.data(), idx.size() * sizeof(float),
                                                  static_cast<int>(width),
                                                  static_cast<int>(height), 2, VIPS_FORMAT_FLOAT);
    VipsInterpolate* interpolate = vips_interpolate_new(interpolator);
    if (!in || !index || !interpolate) {
        state.SkipWithError("vips could not wrap the picture");
        return;
    }
    tbb::task_arena arena(threads);
    bench::Spent ours, theirs;
    for (auto _ : state) {
        bench::timed(ours, [&] { arena.execute(ours_fn); });
        bool remapped = false;
        bench::timed(theirs, [&] { remapped = vips_remap(in, index, interpolate); });
        if (!remapped) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
    }
    g_object_unref(interpolate);
    g_object_unref(index);
    g_object_unref(in);
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_vips"] = ours.wall / theirs.wall;
    state.counters["cpu_ratio_vs_vips"] = ours.cpu / theirs.cpu;
    state.counters["ours_ms"] = 1e3 * ours.wall / n;
    state.counters["vips_ms"] = 1e3 * theirs.wall / n;
    state.counters["mp_per_s"] = static_cast<double>(width * height) * n / ours.wall / 1e6;
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width * height));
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
    const std::optional<int> threads = start_run(state);
    if (!threads) return;
    const std::vector<float>& px = picture();
    Prepared last;
    run_against_mapim(state, *threads, px.data(), px.size(), 4, identity_index(), kWidth, kHeight,
                      "bilinear", [&] { last = prepare(which); });
    state.counters["fold_rects"] = static_cast<double>(last.fold_rects);
    state.counters["flagged_cells"] = static_cast<double>(last.flagged);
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

// ---- the render against vips_mapim ----

enum class RenderCase { Grid, Shapes, Folding, LayerWeighted, LayerRoom, LayerMask };

SharedImage shared_picture() {
    static const SharedImage img = [] {
        RgbaImage out = RgbaImage::create(kWidth, kHeight);
        std::copy(picture().begin(), picture().end(), out.data.data());
        return std::make_shared<const RgbaImage>(std::move(out));
    }();
    return img;
}

// A picture whose pixel holds its own column and row: warped, each pixel holds where it sampled.
SharedImage coordinate_picture() {
    RgbaImage out = RgbaImage::create(kWidth, kHeight);
    for (std::uint64_t y = 0; y < kHeight; ++y)
        for (std::uint64_t x = 0; x < kWidth; ++x)
            out.set_pixel(x, y, {static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0f});
    return std::make_shared<const RgbaImage>(std::move(out));
}

const MaskPlane& weight_plane() {
    static const MaskPlane plane = [] {
        MaskPlane m = MaskPlane::create(kWidth, kHeight);
        for (std::uint64_t y = 0; y < kHeight; ++y)
            for (std::uint64_t x = 0; x < kWidth; ++x)
                m.row(y)[x] = 0.25f + 0.5f * static_cast<float>((x / 64 + y / 64) % 2);
        return m;
    }();
    return plane;
}

const MaskPlane& mask_picture() {
    static const MaskPlane plane = [] {
        MaskPlane m = MaskPlane::create(kWidth, kHeight);
        for (std::uint64_t i = 0; i < kPixels; ++i) m.data[i] = picture()[i * 4];
        return m;
    }();
    return plane;
}

LayerWarp layer_warp_of(const WarpMesh& mesh) {
    LayerWarp w;
    w.mesh = mesh;
    return w;
}

// One render of the case (the picture as the source, or the coordinates for the index).
struct Rendered {
    SharedImage image;
    MaskPlane mask;
};
Rendered render_case(RenderCase which, const SharedImage& src) {
    static const WarpMesh smooth = smooth_mesh();
    static const WarpMesh folding = folding_mesh();
    static const WarpShapes shapes = three_shapes();
    static const WarpField smooth_field = mesh_warp_field(smooth);
    switch (which) {
        case RenderCase::Grid:
            return {warp_rgba_by_mesh_full(src, smooth, true), {}};
        case RenderCase::Shapes:
            return {warp_rgba_by_shapes_full(src, shapes, true), {}};
        case RenderCase::Folding:
            return {warp_rgba_by_mesh_full(src, folding, true), {}};
        case RenderCase::LayerWeighted:
            return {warp_rgba_weighted_by_field(src, weight_plane(), smooth_field, true), {}};
        case RenderCase::LayerRoom:
            return {warp_rgba_with_room(src, layer_warp_of(smooth), 25.0f), {}};
        case RenderCase::LayerMask:
            return {nullptr, warp_mask_by_mesh(mask_picture(), smooth, true)};
    }
    return {};
}

// vips's view of the case's source, of the output's size: the RGBA picture, the mask, or the
// picture centred on the transparent canvas with room.
struct VipsCase {
    RenderCase which{};
    std::vector<float> canvas;  // the room case's source
    const float* source = nullptr;
    std::size_t source_floats = 0;
    std::uint64_t width = kWidth, height = kHeight;
    int bands = 4;
    std::vector<float> index;  // 2 floats per output pixel
    WarpPathCounts paths;
};

// The case's view, kept for the case's runs only (the pictures are hundreds of megabytes).
const VipsCase& vips_case(RenderCase which) {
    static std::unique_ptr<VipsCase> c;
    if (c && c->which == which) return *c;
    c.reset();
    c = std::make_unique<VipsCase>();
    c->which = which;
    const SharedImage coords = coordinate_picture();
    set_warp_path_counter(&c->paths);
    // A mask samples where the picture does under the same mesh.
    const Rendered where =
        render_case(which == RenderCase::LayerMask ? RenderCase::Grid : which, coords);
    set_warp_path_counter(nullptr);
    const RgbaImage& map = *where.image;
    const std::uint64_t mx = which == RenderCase::LayerRoom ? room_margin(kWidth, 25.0f) : 0;
    const std::uint64_t my = which == RenderCase::LayerRoom ? room_margin(kHeight, 25.0f) : 0;
    c->width = map.width;
    c->height = map.height;
    c->index.resize(map.width * map.height * 2);
    // A coordinate read on the canvas is the picture's; the canvas's own position is that plus
    // the margins.
    for (std::uint64_t i = 0; i < map.width * map.height; ++i) {
        c->index[2 * i] = map.data[4 * i] + static_cast<float>(mx);
        c->index[2 * i + 1] = map.data[4 * i + 1] + static_cast<float>(my);
    }
    if (which == RenderCase::LayerMask) {
        c->bands = 1;
        c->source = mask_picture().data.data();
        c->source_floats = kPixels;
    } else if (which == RenderCase::LayerRoom) {
        c->canvas.assign(map.width * map.height * 4, 0.0f);
        for (std::uint64_t y = 0; y < kHeight; ++y)
            std::copy(picture().begin() + static_cast<std::ptrdiff_t>(y * kWidth * 4),
                      picture().begin() + static_cast<std::ptrdiff_t>((y + 1) * kWidth * 4),
                      c->canvas.begin() + static_cast<std::ptrdiff_t>(
                                              ((y + my) * map.width + mx) * 4));
        c->source = c->canvas.data();
        c->source_floats = c->canvas.size();
    } else {
        c->source = picture().data();
        c->source_floats = picture().size();
    }
    return *c;
}

void BM_WarpRender(benchmark::State& state, RenderCase which) {
    const std::optional<int> threads = start_run(state);
    if (!threads) return;
    // The index and path counts come from one render on the whole pool, before any timing.
    const VipsCase& vc = vips_case(which);
    const SharedImage src = shared_picture();
    // The frame, or for the room case the canvas with room (both of the output's size).
    run_against_mapim(state, *threads, vc.source, vc.source_floats, vc.bands, vc.index, vc.width,
                      vc.height, "bicubic", [&] {
                          const Rendered r = render_case(which, src);
                          benchmark::DoNotOptimize(r.image.get());
                          benchmark::DoNotOptimize(r.mask.data.data());
                      });
    const WarpPathCounts& p = vc.paths;
    const double counted = static_cast<double>(p.direct + p.stretch + p.subcell + p.fold);
    const auto share = [&](std::uint64_t v) {
        return counted > 0 ? static_cast<double>(v) / counted : 0.0;
    };
    state.counters["direct_share"] = share(p.direct);
    state.counters["stretch_share"] = share(p.stretch);
    state.counters["subcell_share"] = share(p.subcell);
    state.counters["fold_share"] = share(p.fold);
}

#define TERVIX_WARP_RENDER(name, which)          \
    BENCHMARK_CAPTURE(BM_WarpRender, name, which) \
        ->ArgName("threads")                      \
        ->Arg(1)                                  \
        ->Arg(0)                                  \
        ->Unit(benchmark::kMillisecond)           \
        ->UseRealTime()

TERVIX_WARP_RENDER(grid, RenderCase::Grid);
TERVIX_WARP_RENDER(shapes, RenderCase::Shapes);
TERVIX_WARP_RENDER(folding, RenderCase::Folding);
TERVIX_WARP_RENDER(layer_weighted, RenderCase::LayerWeighted);
TERVIX_WARP_RENDER(layer_room, RenderCase::LayerRoom);
TERVIX_WARP_RENDER(layer_mask, RenderCase::LayerMask);

// A grid warp folded everywhere, as a user made it: the default 4 x 3 mesh whose "mesh" text is
// "[0.3, 0.3, -0.3, -0.3]" ten times over (every control point moves 30% of the frame, half of
// them one way and half the other), rendered at 600 x 450, against the unfolded warp of the same
// size (the same pattern at a tenth of the offsets), each on the whole pool, alternating, medians
// of three. Counters: folded_digest (of the folded render's floats: equal digests, equal
// pictures), folded_fold_share (its pixels through the fold kernel),
// folded_inversions_per_fold_pixel (the point inversions the kernel makes for each), folded_ms,
// unfolded_ms, ratio_vs_unfolded, folded_mp_per_s, the load.
WarpMesh mesh_of_pattern(const char* pair) {
    std::string text = "[";
    for (int i = 0; i < 10; ++i) {
        if (i) text += ", ";
        text += pair;
    }
    text += "]";
    return build_warp_mesh(4.0f, 3.0f, "", "", text);
}

// A 32-bit FNV-1a digest of a picture's float bits: equal digests say two renders match.
double float_digest(const RgbaImage& image) {
    std::uint32_t h = 2166136261u;
    for (const float v : image.data) {
        h ^= std::bit_cast<std::uint32_t>(v);
        h *= 16777619u;
    }
    return static_cast<double>(h);
}

void BM_WarpFoldedEverywhere(benchmark::State& state) {
    // A smoke run's picture is 60 x 45 (the folded render's point inversions are costly).
    const std::uint64_t kW = tervix::bench::full_or_smoke<std::uint64_t>(600, 60);
    const std::uint64_t kH = tervix::bench::full_or_smoke<std::uint64_t>(450, 45);
    RgbaImage pic = RgbaImage::create(kW, kH);
    for (std::uint64_t y = 0; y < kH; ++y)
        for (std::uint64_t x = 0; x < kW; ++x)
            pic.set_pixel(x, y,
                          {static_cast<float>(x % 256) / 255.0f, static_cast<float>(y % 256) / 255.0f,
                           static_cast<float>((x + y) % 256) / 255.0f, 1.0f});
    const SharedImage src = std::make_shared<const RgbaImage>(std::move(pic));
    const WarpMesh folded = mesh_of_pattern("0.3, 0.3, -0.3, -0.3");
    const WarpMesh unfolded = mesh_of_pattern("0.03, 0.03, -0.03, -0.03");
    double load[1] = {0};
    const double load_before = ::getloadavg(load, 1) == 1 ? load[0] : -1;
    std::vector<double> folded_ms, unfolded_ms;
    WarpPathCounts paths;
    set_warp_path_counter(&paths);
    state.counters["folded_digest"] = float_digest(*warp_rgba_by_mesh_full(src, folded, true));
    set_warp_path_counter(nullptr);
    state.counters["folded_fold_share"] =
        static_cast<double>(paths.fold) / static_cast<double>(kW * kH);
    state.counters["folded_inversions_per_fold_pixel"] =
        paths.fold > 0 ? static_cast<double>(paths.fold_inversions) / static_cast<double>(paths.fold)
                       : 0.0;
    for (auto _ : state) {
        for (int round = 0; round < tervix::bench::rounds(3); ++round) {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(warp_rgba_by_mesh_full(src, folded, true).get());
            folded_ms.push_back(std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(warp_rgba_by_mesh_full(src, unfolded, true).get());
            unfolded_ms.push_back(std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
        }
    }
    std::ranges::sort(folded_ms);
    std::ranges::sort(unfolded_ms);
    const double f = folded_ms[folded_ms.size() / 2];
    const double u = unfolded_ms[unfolded_ms.size() / 2];
    state.counters["folded_ms"] = f;
    state.counters["unfolded_ms"] = u;
    state.counters["ratio_vs_unfolded"] = f / u;
    state.counters["folded_mp_per_s"] = static_cast<double>(kW * kH) / 1e6 / (f / 1e3);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_WarpFoldedEverywhere)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tervix::engine
