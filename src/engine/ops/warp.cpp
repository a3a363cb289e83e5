// Operations of the warp family (rows joined by the dispatch; see engine/ops/families.h): the grid
// warp, the shape warp and the layer warp. Each reads its field, takes the rows of the band being
// rendered (or every row) and hands the picture to the warp renderer (engine/warp_render.h); a
// field that moves nothing returns the input itself.
#include <fmt/format.h>

#include "engine/band_state.h"
#include "engine/layer_warp.h"
#include "engine/ops/families.h"
#include "engine/warp_render.h"

namespace tervix::engine::ops {

namespace {

// clamp_edges: "edges" other than "transparent".
std::expected<bool, EngineError> clamp_edges_param(const graph::Node& node) {
    auto edges = text_param_or_default(node, "edges");
    if (!edges) return std::unexpected(std::move(edges.error()));
    return *edges != "transparent";
}

// The shape list of a node: "shapes" as text, else none.
WarpShapes node_shapes(const graph::Node& node) {
    const auto it = node.params.find("shapes");
    if (it == node.params.end()) return {};
    const std::string* text = it->second.as_text();
    return text ? parse_warp_shapes(*text) : WarpShapes{};
}

// The input, the edge mode and the output rows, or the first error; `moves` false returns the
// input at once (also inside a band, whatever the input's height).
template <class Render>
OpResult warp_operation(const graph::Node& node, const GatheredInputs& inputs, bool moves,
                        Render render) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const auto clamp = clamp_edges_param(node);
    if (!clamp) return std::unexpected(clamp.error());
    if (!moves) return NodeValue{std::in_place_index<0>, *in};
    const RgbaImage& src = **in;
    const auto window =
        whole_input_band_window(fmt::format("'{}'", node.id), src.width, src.height);
    if (!window) return std::unexpected(std::move(window.error()));
    return NodeValue{std::in_place_index<0>, render(*in, *clamp, window->first, window->rows)};
}

OpResult grid_warp(const graph::Node& node, const GatheredInputs& inputs) {
    const WarpMesh mesh = read_warp_mesh(node.params);
    return warp_operation(
        node, inputs, !mesh.is_identity(),
        [&](const SharedImage& src, bool clamp, std::uint64_t first, std::uint64_t rows) {
            return warp_rgba_by_mesh(src, mesh, clamp, first, rows);
        });
}

OpResult shape_warp(const graph::Node& node, const GatheredInputs& inputs) {
    const WarpShapes shapes = node_shapes(node);
    return warp_operation(
        node, inputs, !shapes_are_identity(shapes),
        [&](const SharedImage& src, bool clamp, std::uint64_t first, std::uint64_t rows) {
            return warp_rgba_by_shapes(src, shapes, clamp, first, rows);
        });
}

// The first "weight" input when it is a mask of the picture's size.
const MaskPlane* weight_plane(const GatheredInputs& inputs, const RgbaImage& image) {
    for (const InputEntry& entry : inputs) {
        if (entry.name != "weight") continue;
        const SharedMask* mask = as_mask(entry.value);
        if (mask == nullptr || !*mask) return nullptr;
        const MaskPlane& m = **mask;
        return m.width == image.width && m.height == image.height ? &m : nullptr;
    }
    return nullptr;
}

// In frame space: with a weight plane every row through the weighted sampler; in a band the
// band's rows through the warp's one field; else the mesh pass and then the shape pass.
OpResult layer_warp(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto warp = read_layer_warp(node);
    if (!warp) return std::unexpected(std::move(warp.error()));
    if (warp->picture_space) {
        return NodeValue{std::in_place_index<0>,
                         warp_rgba_with_room(*in, *warp, layer_warp_room(node))};
    }
    const SharedImage& src = *in;
    const bool clamp = warp->clamp_edges;
    if (const MaskPlane* weights = weight_plane(inputs, *src); weights && warp->is_active())
        return NodeValue{
            std::in_place_index<0>,
            warp_rgba_weighted_by_field(src, *weights, layer_warp_field(*warp), clamp)};
    if (!band_frame_copy()) {
        const SharedImage meshed = warp_rgba_by_mesh_full(src, warp->mesh, clamp);
        return NodeValue{std::in_place_index<0>,
                         warp_rgba_by_shapes_full(meshed, warp->shapes, clamp)};
    }
    const WarpField field = layer_warp_field(*warp);
    if (field.is_identity() || src->width == 0 || src->height == 0)
        return NodeValue{std::in_place_index<0>, src};
    const auto window =
        whole_input_band_window(fmt::format("'{}'", node.id), src->width, src->height);
    if (!window) return std::unexpected(std::move(window.error()));
    return NodeValue{std::in_place_index<0>,
                     warp_rgba_by_any_field(src, field, clamp, window->first, window->rows)};
}

// The "beyond" plane and its offsets when it is a mask larger than `in` by even margins and the
// edges clamp; else none.
struct Beyond {
    const MaskPlane* plane = nullptr;
    std::uint64_t off_x = 0;
    std::uint64_t off_y = 0;
};
Beyond beyond_plane(const GatheredInputs& inputs, const MaskPlane& in, bool clamp) {
    for (const InputEntry& entry : inputs) {
        if (entry.name != "beyond") continue;
        const SharedMask* mask = as_mask(entry.value);
        if (!clamp || mask == nullptr || !*mask) return {};
        const MaskPlane& b = **mask;
        if (b.width < in.width || b.height < in.height) return {};
        const std::uint64_t dx = b.width - in.width;
        const std::uint64_t dy = b.height - in.height;
        if ((dx == 0 && dy == 0) || dx % 2 != 0 || dy % 2 != 0) return {};
        return {&b, dx / 2, dy / 2};
    }
    return {};
}

// The whole frame of "in", a mask or a picture, through the mesh pass and then the shape pass; a
// mask with a fitting "beyond" plane through the warp's one field reading beyond the frame.
OpResult layer_warp_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_value(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto warp = read_layer_warp(node);
    if (!warp) return std::unexpected(std::move(warp.error()));
    if (warp->picture_space || !warp->is_active()) return *in;
    const bool clamp = warp->clamp_edges;
    if (const SharedImage* image = as_image(*in)) {
        const SharedImage meshed = warp_rgba_by_mesh_full(*image, warp->mesh, clamp);
        return NodeValue{std::in_place_index<0>,
                         warp_rgba_by_shapes_full(meshed, warp->shapes, clamp)};
    }
    const MaskPlane& mask = **as_mask(*in);
    if (const Beyond b = beyond_plane(inputs, mask, clamp); b.plane)
        return make_mask_value(
            warp_mask_by_field(mask, *b.plane, b.off_x, b.off_y, layer_warp_field(*warp)));
    return make_mask_value(
        warp_mask_by_shapes(warp_mask_by_mesh(mask, warp->mesh, clamp), warp->shapes, clamp));
}

constexpr OpRow kWarpRows[] = {
    {"tervix.grid_warp", grid_warp},
    {"tervix.shape_warp", shape_warp},
    {"tervix.layer_warp", layer_warp},
    {"tervix.layer_warp_mask", layer_warp_mask},
};

}  // namespace

std::span<const OpRow> warp_rows() {
    return kWarpRows;
}

}  // namespace tervix::engine::ops
