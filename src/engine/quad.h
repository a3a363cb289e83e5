// Quad placement by homography: the plane projective map between two quadrilaterals, the warps
// that map a box of a frame-sized picture or plane onto a four-cornered quad, the placement of a
// whole picture of any size onto a quad of a frame (reduced first when it is much larger), and
// the flip row kernel with the flip flags of a node.
//
// Placements are fractions of the frame (x of the width, y of the height); every output pixel
// centre is mapped back through the homography from the quad's pixel corners to the box's pixel
// corners. Outputs are new buffers charged like RgbaImage::create / MaskPlane::create (a refusal
// is the thrown MemoryError); rows run on the engine's pool. A row window (first row, row count)
// selects rows of the full-frame result; whole-frame callers pass (0, frame height).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/buffers.h"
#include "engine/params/value_forms.h"
#include "graph/param.h"

namespace tervix::engine {

// ---- homography ----

// Four points in the caller's order; point k of one quad corresponds to point k of another.
using QuadPoints = std::array<PointF, 4>;
// h0 .. h7 with h8 = 1: (x, y) -> ((h0 x + h1 y + h2) / d, (h3 x + h4 y + h5) / d),
// d = h6 x + h7 y + 1.
using Homography = std::array<float, 8>;

// The homography taking each `from` point to its `to` point (Gauss-Jordan with partial pivoting
// in 64-bit floats), or none for a degenerate quad (a pivot below 1e-9) or coefficients that are
// not finite as 32-bit floats.
std::optional<Homography> homography_from_quads(const QuadPoints& from, const QuadPoints& to);

// ---- placements ----

// Where the corners of a box land, all fractions of the frame. Corners in the order top-left,
// top-right, bottom-right, bottom-left of the box.
struct QuadPlacement {
    QuadPoints corners{PointF{0.0f, 0.0f}, PointF{1.0f, 0.0f}, PointF{1.0f, 1.0f},
                       PointF{0.0f, 1.0f}};
    float box_x = 0.0f;
    float box_y = 0.0f;
    float box_w = 1.0f;
    float box_h = 1.0f;
};

// The box region of a frame-sized picture mapped onto the quad: a W x row_count picture, sampled
// bilinearly (transparent where the source falls outside the picture or the map's denominator
// is within 1e-9 of 0). Without a homography, the window's rows unchanged.
RgbaImage warp_rgba_to_quad(const RgbaImage& image, const QuadPlacement& placement,
                            std::uint64_t first_row, std::uint64_t row_count);
// The same for a plane (0 outside).
MaskPlane warp_mask_to_quad(const MaskPlane& plane, const QuadPlacement& placement,
                            std::uint64_t first_row, std::uint64_t row_count);

// The whole picture placed on the quad of a frame_width x frame_height frame: a frame_width x
// row_count picture, transparent outside the quad (1% tolerance around it) and without a
// homography. An alpha-weighted bilinear placement: colour never darkens toward transparent
// neighbours and alpha fades within half a pixel outside the picture's edge. A picture more than
// twice the quad's extent is halved first (quad_reduction_halvings times).
RgbaImage place_rgba_on_quad(const RgbaImage& image, std::uint64_t frame_width,
                             std::uint64_t frame_height, const QuadPlacement& placement,
                             std::uint64_t first_row, std::uint64_t row_count);

// The quad's extent in frame pixels: the longer of its top and bottom edges and the longer of
// its left and right edges, each at least 1.
std::pair<float, float> quad_extent(const QuadPlacement& placement, std::uint64_t frame_width,
                                    std::uint64_t frame_height);
// How many times place_rgba_on_quad halves a width x height picture for a quad of that extent:
// while both sides are at least 2 and more than twice the extent.
unsigned quad_reduction_halvings(std::uint64_t width, std::uint64_t height, float extent_x,
                                 float extent_y);
// The picture halved (each side rounded up): each pixel from its 2 x 2 block (indices clamped to
// the last row and column), alpha the mean of the clamped alphas, colour their alpha-weighted
// mean (0 when the alphas sum to 1e-8 or less).
RgbaImage halve_rgba(const RgbaImage& image);

// ---- flips ----

struct FlipFlags {
    bool horizontal = false;
    bool vertical = false;
};
// "flip_h" and "flip_v": true for a number that is at least 0.5 as a 32-bit float; anything else
// (absent, a boolean, a text) false.
FlipFlags flip_flags(const graph::ParamMap& params);
// Rows [row_begin, row_end) of `out` (the source's size): output row y is source row H - 1 - y
// under a vertical flip, else y, reversed under a horizontal flip.
void flip_rows_kernel(const RgbaImage& source, RgbaImage& out, FlipFlags flags,
                      std::uint64_t row_begin, std::uint64_t row_end);

}  // namespace tervix::engine
