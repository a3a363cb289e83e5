#include "engine/layer_warp.h"

#include <algorithm>
#include <string>

#include "engine/op_context.h"

namespace tervix::engine {

namespace {

std::string trimmed_lower(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool mesh_moves(const WarpMesh& mesh) {
    return !mesh.is_identity();
}

}  // namespace

bool LayerWarp::is_active() const {
    return mesh_moves(mesh) || !shapes_are_identity(shapes);
}

bool layer_warp_uses_shapes(std::string_view kind, const WarpShapes& shapes) {
    const std::string k = trimmed_lower(kind);
    if (k == "shapes") return true;
    if (k == "grid") return false;
    return !shapes.empty();
}

LayerWarp build_layer_warp(std::string_view kind, WarpMesh mesh, WarpShapes shapes) {
    LayerWarp w;
    if (layer_warp_uses_shapes(kind, shapes)) {
        w.mesh = identity_warp_mesh(1, 1);
        w.shapes = std::move(shapes);
    } else {
        w.mesh = std::move(mesh);
    }
    return w;
}

std::expected<LayerWarp, EngineError> read_layer_warp(const graph::Node& node) {
    auto kind = text_param_or_default(node, "kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    WarpShapes shapes;
    if (const auto it = node.params.find("shapes"); it != node.params.end())
        if (const std::string* text = it->second.as_text()) shapes = parse_warp_shapes(*text);
    LayerWarp w = build_layer_warp(*kind, read_warp_mesh(node.params), std::move(shapes));
    auto edges = text_param_or_default(node, "edges");
    if (!edges) return std::unexpected(std::move(edges.error()));
    auto space = text_param_or_default(node, "space");
    if (!space) return std::unexpected(std::move(space.error()));
    w.clamp_edges = *edges != "transparent";
    w.picture_space = *space == "picture";
    return w;
}

bool layer_warp_uses_frame_space(const graph::Node& node) {
    const auto w = read_layer_warp(node);
    return w && !w->picture_space;
}

WarpField layer_warp_field(const LayerWarp& warp) {
    return mesh_moves(warp.mesh) ? mesh_warp_field(warp.mesh) : shapes_warp_field(warp.shapes);
}

}  // namespace tervix::engine
