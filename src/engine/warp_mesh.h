// The warp mesh: a lattice of up to 64 x 64 cells whose control points store how far the picture
// under them moves, read from a node's parameters, and the forward displacement field it defines
// (Catmull-Rom over column and row positions that need not be evenly spaced, optionally through
// an affine lattice frame). The warp renderer samples each output point at the source s with
// s + displacement(s) = the output point; the mesh supplies the field and the starting points of
// that inverse search.
//
// Coordinates are normalised picture coordinates (x from 0 at the left to 1 at the right, y from
// 0 at the top to 1 at the bottom); displacements are in the same units. Reading never fails:
// malformed texts fall back to even positions, zero offsets and no frame. A mesh is immutable
// once built; its evaluations are pure and allocate nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/param.h"

namespace tervix::engine {

inline constexpr std::uint64_t kMaxMeshCells = 64;
// The longest text a warp field reads (a full 64 x 64 mesh is about 200 KB); a longer text is
// treated as unreadable without being parsed.
inline constexpr std::size_t kMaxWarpFieldTextBytes = 4u << 20;

using WarpVec = std::array<float, 2>;

// A non-owning callable for inverse-map candidates: called with a source point, it answers true
// to be offered more candidates and false to stop the search.
struct CandidateVisitor {
    bool (*call)(void* context, float x, float y) = nullptr;
    void* context = nullptr;
    bool operator()(float x, float y) const { return call(context, x, y); }
};
// A visitor over any callable (x, y) -> bool that outlives it.
template <class F>
CandidateVisitor candidate_visitor(F& f) {
    return {
        [](void* c, float x, float y) { return static_cast<bool>((*static_cast<F*>(c))(x, y)); },
        &f};
}

// The lattice frame: U = a x + b y + c, V = d x + e y + f; present only with |a e - b d| > 1e-9.
using MeshLattice = std::array<float, 6>;

struct WarpMesh {
    std::vector<float> cols_u;     // cols + 1 positions, 0 first, 1 last, strictly increasing
    std::vector<float> rows_v;     // rows + 1 positions
    std::vector<WarpVec> offsets;  // (cols + 1) x (rows + 1), row-major: index r (cols + 1) + k
    std::uint64_t cols = 1;        // cells across, 1 to 64
    std::uint64_t rows = 1;        // cells down, 1 to 64
    std::optional<MeshLattice> lattice;

    // The Catmull-Rom sum of the control offsets at lattice coordinates (u, v): the cell found by
    // a binary search of the positions, its parameter not clamped (the cubic extrapolates
    // outside), the border control points repeated. At a control position, that point's offset
    // exactly.
    // Inline below: the inverse search evaluates it hundreds of times for a pixel of a fold.
    WarpVec offset_at(float u, float v) const;
    // The field at a picture point: offset_at (through the frame, and the offset back through
    // the inverse of its linear part, when there is one).
    WarpVec displacement(float x, float y) const;
    // Every control offset exactly (0, 0).
    bool is_identity() const;
    // Offers x - D' for each moved control point (row by row) whose displaced position lies
    // within two neighbouring cells of the target, D' its offset in picture units; only finite
    // candidates are offered.
    void visit_near(float x, float y, CandidateVisitor visitor) const;
};

// ---- the field, inline ----

namespace warp_mesh_detail {

inline constexpr float kMinCellWidth = 1e-6f;

// The Catmull-Rom weights (tension one half) of the four control points around parameter t.
inline std::array<float, 4> catmull_rom(float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    return {(-t3 + 2.0f * t2 - t) / 2.0f, (3.0f * t3 - 5.0f * t2 + 2.0f) / 2.0f,
            (-3.0f * t3 + 4.0f * t2 + t) / 2.0f, (t3 - t2) / 2.0f};
}

// The cell of a position (the last whose left position is at most it, within 0 .. n - 1) and the
// unclamped parameter inside it.
inline std::pair<std::uint64_t, float> cell_of(const std::vector<float>& positions,
                                               std::uint64_t n, float p) {
    // Positions are strictly increasing, so those at most p form a prefix; a NaN p finds none.
    const auto first = positions.begin() + 1;
    const auto i = static_cast<std::uint64_t>(
        std::partition_point(first, first + static_cast<std::ptrdiff_t>(n - 1),
                             [p](float q) { return p >= q; }) -
        first);
    const float width = std::max(positions[i + 1] - positions[i], kMinCellWidth);
    return {i, (p - positions[i]) / width};
}

// A control index `step` - 1 places from `base`, within 0 .. last.
inline std::uint64_t clamped_control(std::uint64_t base, int step, std::uint64_t last) {
    const auto index = static_cast<std::int64_t>(base) - 1 + step;
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(last)));
}

// The offset taken back through the inverse of the frame's linear part.
inline WarpVec through_inverse(const MeshLattice& l, WarpVec o) {
    const float det = l[0] * l[4] - l[1] * l[3];
    return {(l[4] * o[0] - l[1] * o[1]) / det, (l[0] * o[1] - l[3] * o[0]) / det};
}

}  // namespace warp_mesh_detail

inline WarpVec WarpMesh::offset_at(float u, float v) const {
    using namespace warp_mesh_detail;
    const auto [i, t] = cell_of(cols_u, cols, u);
    const auto [j, s] = cell_of(rows_v, rows, v);
    const std::array<float, 4> wc = catmull_rom(t);
    const std::array<float, 4> wr = catmull_rom(s);
    // The four control columns and rows around the cell, the border ones repeated.
    std::array<std::uint64_t, 4> columns{};
    for (int cc = 0; cc < 4; ++cc)
        columns[static_cast<std::size_t>(cc)] = clamped_control(i, cc, cols);
    const WarpVec* points = offsets.data();
    WarpVec sum{0.0f, 0.0f};
    for (int rr = 0; rr < 4; ++rr) {
        const WarpVec* row = points + clamped_control(j, rr, rows) * (cols + 1);
        const float weight = wr[static_cast<std::size_t>(rr)];
        for (int cc = 0; cc < 4; ++cc) {
            const WarpVec& o = row[columns[static_cast<std::size_t>(cc)]];
            const float w = weight * wc[static_cast<std::size_t>(cc)];
            sum[0] += w * o[0];
            sum[1] += w * o[1];
        }
    }
    return sum;
}

inline WarpVec WarpMesh::displacement(float x, float y) const {
    if (!lattice) return offset_at(x, y);
    const MeshLattice& l = *lattice;
    return warp_mesh_detail::through_inverse(
        l, offset_at(l[0] * x + l[1] * y + l[2], l[3] * x + l[4] * y + l[5]));
}

// ---- reading ----

// "cols" (default 4), "rows" (3), "cols_u", "rows_v", "mesh" and "lattice"; a key of another
// kind counts as absent.
WarpMesh read_warp_mesh(const graph::ParamMap& params);
// cols and rows rounded (halves away from zero), below 1 or NaN 1, at most 64; "mesh" a JSON
// array of numbers read two at a time (a pair with a member not finite as a 32-bit float leaves
// its offset zero; a trailing number and numbers beyond the last offset are ignored).
WarpMesh build_warp_mesh(float cols, float rows, std::string_view cols_u_text,
                         std::string_view rows_v_text, std::string_view mesh_text);
// The mesh with its frame from a JSON array of exactly six numbers, finite and with an
// invertible linear part as 32-bit floats; anything else leaves it without a frame.
WarpMesh read_mesh_lattice(WarpMesh mesh, std::string_view lattice_text);
// n + 1 positions: the text's array when it has n + 1 finite values, 0 first, 1 last and
// strictly increasing; else i / n.
std::vector<float> parse_mesh_axis(std::string_view text, std::uint64_t n);
// Zero offsets, even positions, no frame; cols and rows limited to 1 .. 64.
WarpMesh identity_warp_mesh(std::uint64_t cols, std::uint64_t rows);

// ---- a field inside a canvas with room around the picture ----

// The context of a field evaluated over a canvas that holds the picture with room on every side:
// the field (not owned; it outlives the context), the picture's width and height and the room on
// each side, both in pixels, and whether points outside the picture are evaluated at the nearest
// picture point.
template <class Field>
struct FramedField {
    const Field* field = nullptr;
    WarpVec inner{};
    WarpVec margin{};
    bool clamp = false;

    // Canvas-normalised point in, canvas-normalised displacement out.
    WarpVec displacement(float x, float y) const;
};

// Canvas-normalised (x, y) to picture-normalised, for a picture `inner` with `margin` of room.
inline WarpVec canvas_to_picture(WarpVec inner, WarpVec margin, float x, float y) {
    return {(x * (inner[0] + 2.0f * margin[0]) - margin[0]) / inner[0],
            (y * (inner[1] + 2.0f * margin[1]) - margin[1]) / inner[1]};
}
// A picture-normalised displacement in canvas-normalised units.
inline WarpVec picture_to_canvas_offset(WarpVec inner, WarpVec margin, WarpVec offset) {
    return {offset[0] * inner[0] / (inner[0] + 2.0f * margin[0]),
            offset[1] * inner[1] / (inner[1] + 2.0f * margin[1])};
}
// Picture-normalised (x, y) to canvas-normalised.
inline WarpVec picture_to_canvas(WarpVec inner, WarpVec margin, float x, float y) {
    return {(x * inner[0] + margin[0]) / (inner[0] + 2.0f * margin[0]),
            (y * inner[1] + margin[1]) / (inner[1] + 2.0f * margin[1])};
}

// Inline like the mesh's own field: the framed solvers evaluate it as often as the plain ones.
using FramedMesh = FramedField<WarpMesh>;
template <>
inline WarpVec FramedField<WarpMesh>::displacement(float x, float y) const {
    WarpVec p = canvas_to_picture(inner, margin, x, y);
    if (clamp) p = {std::clamp(p[0], 0.0f, 1.0f), std::clamp(p[1], 0.0f, 1.0f)};
    return picture_to_canvas_offset(inner, margin, field->displacement(p[0], p[1]));
}

}  // namespace tervix::engine
