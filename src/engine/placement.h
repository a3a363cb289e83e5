// Placement of a layer into the frame: a picture of any size put into the W x H frame of the
// picture it is composited into, or into a window of the frame's rows (first row r0, n rows) when
// a banded render evaluates one band. A fit rule ("stretch", "fit", "fill", "none", "place"), an
// optional box and four-corner quad in frame fractions, the frame aspect the box was drawn at and
// a padding percentage come from the node's parameters; the result has the frame's width and the
// window's rows and is transparent wherever the layer does not reach.
//
// Parameters read here (numbers unless said; another kind counts as absent): "fit" (text),
// "warp_bx", "warp_by", "warp_bw", "warp_bh" (the box), "warp_x0".."warp_x3" and
// "warp_y0".."warp_y3" (the quad's corners top-left, top-right, bottom-right, bottom-left, each
// defaulting to the box's corner; all eight exactly 0 means the box itself), "warp_aspect",
// "place_pad" (percent) and "clip_place" (text).
//
// Results are shared pictures; when nothing has to change the layer itself is returned. New
// buffers are charged like RgbaImage::create (a refusal is the thrown MemoryError); rows run on
// the engine's pool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/node_value.h"
#include "engine/quad.h"
#include "graph/node.h"

namespace tervix::engine {

// ---- reading the placement ----

// The box and corners when the corners form a true quad (some corner more than 1e-4 from its box
// corner); none without a box (width and height above 0), for corners all exactly 0, or for a
// plain rectangle.
std::optional<QuadPlacement> read_warp_placement(const graph::ParamMap& params);
// The box and corners whenever the box has a positive width and height (the "place" fit); all
// eight corners exactly 0 are replaced by the box's corners.
std::optional<QuadPlacement> read_place_placement(const graph::ParamMap& params);
// The placement grown by fx of the box width left and right and fy of its height above and
// below, the corners moved by the box-to-quad perspective; none without that perspective or when
// a grown corner's projective weight is below 1e-9.
std::optional<QuadPlacement> expand_warp_placement(const QuadPlacement& placement, float fx,
                                                   float fy);
// The content size n of a padded size T at p percent padding (clamped to 0..100): the first of
// g - 3 .. g + 3, g = round(T / (1 + 2p / 100)), with n > 0 and n + 2 round(n p / 100) = T.
std::optional<std::uint64_t> inner_size_for_padding(std::uint64_t total, double pad_percent);

// The parameters with the box and corners rescaled about the diagonals' intersection when the
// frame's aspect W / H differs from "warp_aspect" (so that the box keeps its proportions measured
// in the frame's shorter side), "warp_aspect" then set to W / H; otherwise the map unchanged.
graph::ParamMap aspect_adjusted_params(const graph::ParamMap& params, std::uint64_t width,
                                       std::uint64_t height);

// ---- placing ----

// Rows r0 .. r0 + n - 1 of a whole-frame plane (an RgbaImage or a MaskPlane): the plane itself
// when that is all of its rows, else a copy, rows past its end zero. Charged like Plane::create.
template <class Plane>
std::shared_ptr<const Plane> plane_rows(const std::shared_ptr<const Plane>& plane,
                                        std::uint64_t first_row, std::uint64_t row_count) {
    if (first_row == 0 && row_count == plane->height) return plane;
    Plane out = Plane::create(plane->width, row_count);
    if (first_row < plane->height) {
        const std::uint64_t end = first_row + std::min(row_count, plane->height - first_row);
        std::copy(plane->row(first_row), plane->row(end), out.row(0));
    }
    return std::make_shared<const Plane>(std::move(out));
}

// Rows r0 .. r0 + n - 1 of the layer resampled bilinearly to exactly W x H ("stretch"); the layer
// itself when it has the frame's size and the window covers the frame.
SharedImage match_plane_size(const SharedImage& layer, std::uint64_t width, std::uint64_t height,
                             std::uint64_t first_row, std::uint64_t row_count);
// The fit rules without a quad: "stretch" as match_plane_size; "fill", "none" and any other text
// ("fit") scale the layer (to cover, by 1, to fit inside) and centre it, transparent around it.
// Only the window's rows are computed.
SharedImage fit_into_frame(const SharedImage& layer, std::uint64_t width, std::uint64_t height,
                           std::string_view fit, std::uint64_t first_row, std::uint64_t row_count);
// The full placement: aspect adjustment, then "place" (the whole layer drawn onto the quad, its
// padding grown away so that its content lands on the box), a true quad warping the fitted frame,
// or the fit rule alone.
SharedImage place_in_frame(const graph::ParamMap& params, const SharedImage& layer,
                           std::uint64_t width, std::uint64_t height, std::uint64_t first_row,
                           std::uint64_t row_count);
// place_in_frame over the whole frame.
SharedImage place_in_frame_whole(const graph::ParamMap& params, const SharedImage& layer,
                                 std::uint64_t width, std::uint64_t height);

// ---- the clip layer and masks ----

// The node's "clip_place" text "<fit>; n1, n2, ..." (12 to 14 numbers for the box, the corners
// x0 y0 .. x3 y3, "warp_aspect" and "place_pad") as a parameter map of "fit" and those keys; none
// without a semicolon, with a piece that is not a number or with another count.
std::optional<graph::ParamMap> clip_place_params(const graph::Node& node);
// The mask warped by the placement's true quad over its own full height (the map adjusted for
// the plane's aspect), or none without a true quad.
std::optional<MaskPlane> warp_mask_by_placement(const graph::ParamMap& params,
                                                const MaskPlane& mask);
// Whether the band planner must treat a layer of lw x lh as warped into a W x H frame: false for
// the fit "place" and for a layer of the frame's size, else whether the adjusted corners form a
// true quad.
bool placement_needs_quad_warp(const graph::ParamMap& params, std::uint64_t layer_width,
                               std::uint64_t layer_height, std::uint64_t width,
                               std::uint64_t height);
// A node mask for a W x H frame: the plane itself when it has that size; otherwise the render
// note "\nMask into {node} is {w} by {h} on a {W} by {H} frame; the mask cannot be placed, so the
// node applies nowhere" and an all-zero plane. Adds the note on the calling thread.
SharedMask mask_for_frame(std::string_view node_id, const SharedMask& mask, std::uint64_t width,
                          std::uint64_t height);

}  // namespace tervix::engine
