// The layer warp's parameters: a grid mesh or a shape list (never both), the edge mode and the
// space it works in, read from a node into one record; the choice between mesh and shapes; and
// the tests others ask of it (does it move anything; may a banded render treat it in frame space).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/errors.h"
#include "engine/node_value.h"
#include "engine/warp_field.h"
#include "graph/node.h"

namespace tervix::engine {

struct LayerWarp {
    WarpMesh mesh;               // the 1 x 1 identity mesh when the shapes are used
    WarpShapes shapes;           // empty when the mesh is used
    bool clamp_edges = true;     // false for "edges" "transparent"
    bool picture_space = false;  // "space" "picture": the picture with room around it

    // Some mesh offset is not exactly 0 (NaN included), or some active shape moves.
    bool is_active() const;
};

// "shapes" -> true, "grid" -> false (trimmed, ASCII lower-cased); any other kind: true when there
// are shapes.
bool layer_warp_uses_shapes(std::string_view kind, const WarpShapes& shapes);
// The record's mesh and shapes by that choice; the other candidate is dropped.
LayerWarp build_layer_warp(std::string_view kind, WarpMesh mesh, WarpShapes shapes);
// "kind", the mesh parameters, "shapes" (text only), "edges" and "space"; a failed text read is
// the error.
std::expected<LayerWarp, EngineError> read_layer_warp(const graph::Node& node);
// The banded planner's test: the node reads and works in frame space.
bool layer_warp_uses_frame_space(const graph::Node& node);
// The warp's one field: the mesh when any offset is non-zero (or NaN), else the shapes.
WarpField layer_warp_field(const LayerWarp& warp);

// ---- picture space with room ----

// round(size x room / 100) in double precision, halves away from zero; room limited to 0 .. 100
// (NaN 0).
std::uint64_t room_margin(std::uint64_t size, float room);
// The picture with room on every side (margins of room percent of each side), the mesh and then
// the shapes warped on premultiplied colour over that canvas: (W + 2 mx) x (H + 2 my). The source
// itself for an empty source, or for a warp that moves nothing without room; a warp that moves
// nothing gives the picture centred in a transparent margin. Sources beyond the canvas are
// transparent once there is room; without room the edges follow clamp_edges.
SharedImage warp_rgba_with_room(const SharedImage& source, const LayerWarp& warp, float room);
// A node's "room": its number, else (text or absent) the default quarter, 25.
float layer_warp_room(const graph::Node& node);
// The picture size n with n + 2 room_margin(n, room) = outer, when there is one.
std::optional<std::uint64_t> inner_size_for_room(std::uint64_t outer, float room);

// How far, in pixels, the sources of a width x height frame's output points lie outside the frame
// at most (x, y): the inverse map (candidates first) of a 97 x 97 grid and of 388 points along each
// border; a source that is not finite counts 0.
WarpVec max_warp_overshoot(const WarpField& field, std::uint64_t width, std::uint64_t height);

// The warp operations' working-bytes rules (their operation table rows point at them): bytes held
// beside the output for an output of width x rows of a frame frame_height rows high (rows equal to
// it outside a band), the output counted at the input's size; TooLarge when a buffer does not fit.
// Grid and shape warps: the warp render's plan, grid and strip maps.
std::expected<std::uint64_t, MemoryError> warp_working_bytes(const graph::Node& node,
                                                             std::uint64_t width,
                                                             std::uint64_t rows,
                                                             std::uint64_t frame_height);
// The layer warp: the same in frame space; in picture space the canvas with room, the part of the
// output canvas beyond the input's size and the render's maps over the canvas.
std::expected<std::uint64_t, MemoryError> layer_warp_working_bytes(const graph::Node& node,
                                                                   std::uint64_t width,
                                                                   std::uint64_t rows,
                                                                   std::uint64_t frame_height);
// The layer warp mask: one RGBA plane of the frame, room for the mesh pass's copy of the mask or
// for the canvas a mask reads beyond its frame (up to four frames of mask, its margins being at
// most half the frame), and the render's maps over the whole frame.
std::expected<std::uint64_t, MemoryError> layer_warp_mask_working_bytes(const graph::Node& node,
                                                                        std::uint64_t width,
                                                                        std::uint64_t rows,
                                                                        std::uint64_t frame_height);

// The longest parameter text layer_warp_margins reads; a longer one gives no margins.
inline constexpr std::size_t kMaxLayerWarpSpecBytes = 2 * kMaxWarpFieldTextBytes;

struct LayerWarpMargins {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    bool operator==(const LayerWarpMargins&) const = default;
};
// The room a mask needs on each side so that a layer warp given as its parameter object
// (spec_json) takes values from beyond a width x height frame: ceil(overshoot + 18) per axis that
// overshoots, an axis below 3 raised to 2 when the other has room, each at most half the frame;
// none for text that does not read, a transparent or picture-space warp, or one that moves
// nothing. The parameters are read as those of a "tervix.layer_warp_mask" node like `node`.
LayerWarpMargins layer_warp_margins(const graph::Node& node, std::string_view spec_json,
                                    std::uint64_t width, std::uint64_t height);

}  // namespace tervix::engine
