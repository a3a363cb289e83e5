// The warp field readers on arbitrary text: the text is read as a shape list, as the mesh's
// offsets, axis positions and lattice frame (with cell counts from its first two bytes), and the
// fields are then evaluated and searched at a few points. A crash, a sanitizer report, a mesh
// outside 1 .. 64 cells or axis positions that are not a rising unit list are bugs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/warp_mesh.h"
#include "engine/warp_shapes.h"

namespace {

// Candidates taken from one search at most.
constexpr int kMaxCandidates = 64;

void check_axis(const std::vector<float>& p, std::uint64_t n) {
    if (p.size() != n + 1 || p.front() != 0.0f || p.back() != 1.0f) std::abort();
    for (std::size_t i = 1; i < p.size(); ++i)
        if (!(p[i] > p[i - 1])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const float cols = size > 0 ? static_cast<float>(data[0]) - 8.0f : 4.0f;
    const float rows = size > 1 ? static_cast<float>(data[1]) / 3.0f : 3.0f;

    WarpMesh mesh = build_warp_mesh(cols, rows, text, text, text);
    mesh = read_mesh_lattice(std::move(mesh), text);
    if (mesh.cols < 1 || mesh.cols > kMaxMeshCells || mesh.rows < 1 || mesh.rows > kMaxMeshCells)
        std::abort();
    if (mesh.offsets.size() != (mesh.cols + 1) * (mesh.rows + 1)) std::abort();
    check_axis(mesh.cols_u, mesh.cols);
    check_axis(mesh.rows_v, mesh.rows);

    const WarpShapes shapes = parse_warp_shapes(text);
    int taken = 0;
    auto take = [&taken](float x, float y) {
        if (!std::isfinite(x) || !std::isfinite(y)) std::abort();
        return ++taken < kMaxCandidates;
    };
    const float points[][2] = {{0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 0.25f}, {-0.3f, 1.7f}};
    for (const auto& p : points) {
        (void)mesh.displacement(p[0], p[1]);
        mesh.visit_near(p[0], p[1], candidate_visitor(take));
        (void)shape_warp_displacement(shapes, p[0], p[1], 1.5f);
        (void)shapes_may_move(shapes, p[0], p[1], 0.75f);
        taken = 0;
        shape_warp_visit_candidates(shapes, p[0], p[1], 1.5f, candidate_visitor(take));
        taken = 0;
    }
    (void)shapes_pixel_bounds(shapes, 4000, 3000);
    (void)shapes_regions(shapes, 1.5f);
    return 0;
}
