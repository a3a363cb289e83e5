/*
 * Builds a grid mesh from text parameters and offers candidate sources for inverting it. Reading
 * starts from an identity mesh, lays the offsets and axis positions over it and adds the optional
 * lattice frame last. Bad input does not fail: each part falls back on its own to no displacement,
 * default spacing or no frame. Counts are settled first, because the sizes of the axes and of the
 * offset list depend on them.
 */
#include "engine/warp_mesh.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/numeric.h"
#include "engine/params/value_forms.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

constexpr float kMinDeterminant = 1e-9f;

// A cell count: rounded half away from zero, below 1 or NaN 1, at most 64.
std::uint64_t cell_count(float v) {
    const float r = std::round(v);
    // The negated test also catches NaN, which fails every comparison: 0.4 rounds to 0 and gives
    // 1, while 2.5 gives 3.
    if (!(r >= 1.0f)) return 1;
    return std::min(saturating_cast<std::uint64_t>(r), kMaxMeshCells);
}

// The view points into the parameter's own text, so it must not outlive the map.
std::string_view text_param(const graph::ParamMap& params, std::string_view name) {
    auto it = params.find(name);
    if (it == params.end()) return {};
    const std::string* t = it->second.as_text();
    return t ? std::string_view(*t) : std::string_view{};
}

// The numbers of a JSON array text no longer than kMaxWarpFieldTextBytes, or none.
std::optional<std::vector<double>> field_numbers(std::string_view text) {
    // The length is checked before parsing, so oversized text costs no parsing work.
    if (text.size() > kMaxWarpFieldTextBytes) return std::nullopt;
    auto numbers = parse_numbers_json(text);
    if (!numbers) return std::nullopt;
    return std::move(*numbers);
}

float float_param_or(const graph::ParamMap& params, std::string_view name, float fallback) {
    auto it = params.find(name);
    if (it == params.end()) return fallback;
    const double* n = it->second.as_number();
    return n ? json::narrow_to_f32(*n) : fallback;
}

// The larger of the distances to the neighbouring positions (a missing neighbour counts 0).
float neighbour_span(const std::vector<float>& positions, std::uint64_t k, std::uint64_t n) {
    // Here k is a point index from 0 to n, for n cells. With positions 0, 0.2 and 1, point 1 gets
    // 0.8.
    const float before = k > 0 ? positions[k] - positions[k - 1] : 0.0f;
    const float after = k < n ? positions[k + 1] - positions[k] : 0.0f;
    return std::max(before, after);
}

}  // namespace

// ---- the field ----

bool WarpMesh::is_identity() const {
    return std::all_of(offsets.begin(), offsets.end(),
                       [](const WarpVec& o) { return o[0] == 0.0f && o[1] == 0.0f; });
}

// Undoes the displacement of each moved grid point whose shown position lies near the target. The
// nearness test runs in lattice coordinates, while the candidates are given in the caller's frame.
void WarpMesh::visit_near(float x, float y, CandidateVisitor visitor) const {
    float u = x, v = y;
    if (lattice) {
        const MeshLattice& l = *lattice;
        u = l[0] * x + l[1] * y + l[2];
        v = l[3] * x + l[4] * y + l[5];
    }
    for (std::uint64_t r = 0; r <= rows; ++r)
        for (std::uint64_t k = 0; k <= cols; ++k) {
            // Offsets are stored row by row with cols + 1 points each: with 4 columns, row 2 and
            // point 1 is index 11.
            const WarpVec d = offsets[r * (cols + 1) + k];
            // A still point would only offer the target itself.
            if (d[0] == 0.0f && d[1] == 0.0f) continue;
            // The reach is two cell spans around the shown position: with spans of 0.25, a point
            // at 0.5 moved by 0.1 serves u from 0.1 to 1.1.
            if (std::fabs(u - (cols_u[k] + d[0])) > 2.0f * neighbour_span(cols_u, k, cols))
                continue;
            if (std::fabs(v - (rows_v[r] + d[1])) > 2.0f * neighbour_span(rows_v, r, rows))
                continue;
            // The offset is in lattice units and has to be brought into the caller's frame before
            // it is subtracted from x and y.
            const WarpVec p = lattice ? warp_mesh_detail::through_inverse(*lattice, d) : d;
            const float cx = x - p[0];
            const float cy = y - p[1];
            if (!std::isfinite(cx) || !std::isfinite(cy)) continue;
            // A false answer ends the whole scan, not just this row.
            if (!visitor(cx, cy)) return;
        }
}

// ---- reading ----

std::vector<float> parse_mesh_axis(std::string_view text, std::uint64_t n) {
    const auto numbers = field_numbers(text);
    // Positions are taken all or none, and n cells need n + 1 of them.
    if (numbers && numbers->size() == n + 1) {
        std::vector<float> p(numbers->size());
        std::transform(numbers->begin(), numbers->end(), p.begin(),
                       [](double d) { return json::narrow_to_f32(d); });
        // The checks run on the narrowed floats, since two distinct doubles can become equal and
        // leave a cell of zero width.
        bool usable = p.front() == 0.0f && p.back() == 1.0f;
        for (std::size_t i = 0; usable && i < p.size(); ++i)
            usable = std::isfinite(p[i]) && (i == 0 || p[i] > p[i - 1]);
        if (usable) return p;
    }
    return unit_positions(n, 0, n);
}

WarpMesh identity_warp_mesh(std::uint64_t cols, std::uint64_t rows) {
    WarpMesh m;
    m.cols = std::clamp<std::uint64_t>(cols, 1, kMaxMeshCells);
    m.rows = std::clamp<std::uint64_t>(rows, 1, kMaxMeshCells);
    m.cols_u = unit_positions(m.cols, 0, m.cols);
    m.rows_v = unit_positions(m.rows, 0, m.rows);
    // One offset per grid point, not per cell: 4 by 3 cells make 20.
    m.offsets.assign((m.cols + 1) * (m.rows + 1), WarpVec{0.0f, 0.0f});
    return m;
}

WarpMesh build_warp_mesh(float cols, float rows, std::string_view cols_u_text,
                         std::string_view rows_v_text, std::string_view mesh_text) {
    WarpMesh m = identity_warp_mesh(cell_count(cols), cell_count(rows));
    if (const auto numbers = field_numbers(mesh_text)) {
        // A short list leaves the remaining points still, and surplus numbers or an odd last one
        // are ignored: 7 numbers fill 3 points.
        const std::size_t pairs = std::min(numbers->size() / 2, m.offsets.size());
        for (std::size_t k = 0; k < pairs; ++k) {
            const float dx = json::narrow_to_f32((*numbers)[2 * k]);
            const float dy = json::narrow_to_f32((*numbers)[2 * k + 1]);
            // A pair with a non-finite half is skipped whole, but keeps its slot so later pairs
            // stay on their points.
            if (std::isfinite(dx) && std::isfinite(dy)) m.offsets[k] = {dx, dy};
        }
    }
    // The clamped counts are used, so the axes agree with the size of the offset list.
    m.cols_u = parse_mesh_axis(cols_u_text, m.cols);
    m.rows_v = parse_mesh_axis(rows_v_text, m.rows);
    return m;
}

WarpMesh read_mesh_lattice(WarpMesh mesh, std::string_view lattice_text) {
    // Cleared first, so each early return leaves the mesh without a frame.
    mesh.lattice.reset();
    const auto numbers = field_numbers(lattice_text);
    if (!numbers || numbers->size() != 6) return mesh;
    MeshLattice l;
    for (std::size_t i = 0; i < 6; ++i) {
        l[i] = json::narrow_to_f32((*numbers)[i]);
        // Finite as 32-bit floats too: a frame that overflows would only carry infinities on.
        if (!std::isfinite((*numbers)[i]) || !std::isfinite(l[i])) return mesh;
    }
    // Only the linear part counts, not the shifts l[2] and l[5]: 1, 2, 0, 2, 4, 0 gives 4 - 4 = 0
    // and is refused as not invertible. Finite entries can still overflow in the products, hence
    // the finite test.
    const float det = l[0] * l[4] - l[1] * l[3];
    if (std::isfinite(det) && std::fabs(det) > kMinDeterminant) mesh.lattice = l;
    return mesh;
}

WarpMesh read_warp_mesh(const graph::ParamMap& params) {
    // Missing or non-numeric counts give a mesh of 4 by 3 cells.
    WarpMesh m = build_warp_mesh(float_param_or(params, "cols", 4.0f),
                                 float_param_or(params, "rows", 3.0f), text_param(params, "cols_u"),
                                 text_param(params, "rows_v"), text_param(params, "mesh"));
    return read_mesh_lattice(std::move(m), text_param(params, "lattice"));
}

}  // namespace tervix::engine
