// The warp inversion on fields read from arbitrary warp node parameters: the first two bytes pick
// a small frame, the rest is read as a parameter object (a shape warp when it has "shapes", else a
// grid warp); the search plan, the coarse grid and a few inversions then run over it. A crash, a
// sanitizer report, a grid or fold table of the wrong size, a fold rectangle outside the frame or
// a non-finite source point for a finite target are bugs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/warp_field.h"
#include "engine/warp_plan.h"
#include "graph/param_map.h"

namespace {

using namespace tervix::engine;

void check_plan(const WarpSearchPlan& plan, float w, float h) {
    if (!plan.fold.cells.empty() && plan.fold.cells.size() != 65536) std::abort();
    for (const WarpRect& r : plan.fold.rects)
        if (r.x0 < 0.0f || r.y0 < 0.0f || r.x1 > w || r.y1 > h) std::abort();
}

void check_grid(const CoarseInverseGrid& g, std::uint64_t w, std::uint64_t h) {
    if (g.cols != (w + 7) / 8 + 1 || g.rows != (h + 7) / 8 + 1) std::abort();
    if (g.nodes.size() != g.cols * g.rows) std::abort();
    if (g.cell_flags.size() != (g.cols - 1) * (g.rows - 1)) std::abort();
    for (const std::uint8_t f : g.cell_flags)
        if (f > 1) std::abort();
}

void finite_or_abort(WarpVec p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t w = 1 + data[0] % 48;
    const std::uint64_t h = 1 + data[1] % 48;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto params = tervix::graph::parse_param_map(text);
    if (!params) return 0;
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    const WarpVec targets[] = {{0.5f, 0.5f}, {0.0f, 1.0f}, {0.97f, 0.03f}};
    const auto shapes_text = params->find("shapes");
    if (shapes_text != params->end()) {
        const std::string* t = shapes_text->second.as_text();
        const WarpShapes shapes = t ? parse_warp_shapes(*t) : WarpShapes{};
        const WarpSearchPlan plan = plan_shapes_search(shapes, w, h);
        check_plan(plan, static_cast<float>(w), static_cast<float>(h));
        check_grid(coarse_map_shapes(shapes, w, h, plan.fold), w, h);
        for (const WarpVec t : targets) {
            finite_or_abort(invert_shapes_candidates_first(shapes, t, aspect));
            finite_or_abort(invert_shapes_refine(shapes, t, aspect));
        }
        return 0;
    }
    const WarpMesh mesh = read_warp_mesh(*params);
    const WarpSearchPlan plan = plan_mesh_search(mesh, w, h);
    check_plan(plan, static_cast<float>(w), static_cast<float>(h));
    check_grid(coarse_map_mesh(mesh, w, h, plan.fold), w, h);
    const FramedMesh framed{
        &mesh, {static_cast<float>(w), static_cast<float>(h)}, {4.0f, 2.0f}, true};
    const WarpSearchPlan framed_plan = plan_mesh_framed_search(framed);
    check_plan(framed_plan, static_cast<float>(w + 8), static_cast<float>(h + 4));
    (void)coarse_map_mesh_framed(framed, framed_plan.fold);
    for (const WarpVec t : targets) {
        finite_or_abort(invert_mesh_candidates_first(mesh, t, aspect));
        finite_or_abort(invert_mesh_refine(mesh, t, aspect));
        finite_or_abort(invert_mesh_framed_refine(framed, t, aspect));
    }
    return 0;
}
