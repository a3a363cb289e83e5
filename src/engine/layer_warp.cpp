#include "engine/layer_warp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/parallel.h"
#include "engine/warp_invert.h"
#include "engine/warp_render.h"
#include "graph/param_map.h"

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

std::uint64_t room_margin(std::uint64_t size, float room) {
    const double r = std::isnan(room) ? 0.0 : std::clamp(static_cast<double>(room), 0.0, 100.0);
    return static_cast<std::uint64_t>(std::round(static_cast<double>(size) * r / 100.0));
}

namespace {

// (R a, G a, B a, A) with a = clamp(A, 0, 1), or back: colour divided by a above 1e-6, else 0.
void premultiply(RgbaImage& img) {
    parallel_for_each_row(img.height, [&](std::uint64_t y) {
        float* p = img.row(y);
        for (std::uint64_t x = 0; x < img.width; ++x, p += 4) {
            const float a = std::clamp(p[3], 0.0f, 1.0f);
            for (int c = 0; c < 3; ++c) p[c] *= a;
        }
    });
}
void unpremultiply(RgbaImage& img) {
    parallel_for_each_row(img.height, [&](std::uint64_t y) {
        float* p = img.row(y);
        for (std::uint64_t x = 0; x < img.width; ++x, p += 4) {
            const float a = std::clamp(p[3], 0.0f, 1.0f);
            for (int c = 0; c < 3; ++c) p[c] = a > 1e-6f ? p[c] / a : 0.0f;
        }
    });
}

}  // namespace

SharedImage warp_rgba_with_room(const SharedImage& source, const LayerWarp& warp, float room) {
    const RgbaImage& src = *source;
    if (src.width == 0 || src.height == 0) return source;
    const std::uint64_t mx = room_margin(src.width, room);
    const std::uint64_t my = room_margin(src.height, room);
    const bool mesh_moves = !warp.mesh.is_identity();
    const bool shapes_move = !shapes_are_identity(warp.shapes);
    if (!mesh_moves && !shapes_move && mx == 0 && my == 0) return source;
    const std::uint64_t fw = src.width + 2 * mx;  // no wrap: mx <= width, a buffer's side
    const std::uint64_t fh = src.height + 2 * my;
    RgbaImage canvas = RgbaImage::create(fw, fh);
    for (std::uint64_t y = 0; y < src.height; ++y)
        std::copy(src.row(y), src.row(y) + 4 * src.width, canvas.row(my + y) + 4 * mx);
    if (!mesh_moves && !shapes_move) return std::make_shared<const RgbaImage>(std::move(canvas));
    premultiply(canvas);
    const bool clamp = mx == 0 && my == 0 ? warp.clamp_edges : false;
    const WarpVec inner{static_cast<float>(src.width), static_cast<float>(src.height)};
    const WarpVec margin{static_cast<float>(mx), static_cast<float>(my)};
    if (mesh_moves)
        canvas = warp_rgba_by_field(canvas, FramedMesh{&warp.mesh, inner, margin, true}, clamp);
    if (shapes_move)
        canvas =
            warp_rgba_by_field(canvas, FramedShapes{&warp.shapes, inner, margin, false}, clamp);
    unpremultiply(canvas);
    return std::make_shared<const RgbaImage>(std::move(canvas));
}

float layer_warp_room(const graph::Node& node) {
    const auto it = node.params.find("room");
    const double* room = it == node.params.end() ? nullptr : it->second.as_number();
    return room ? static_cast<float>(*room) : 25.0f;
}

std::expected<std::uint64_t, MemoryError> warp_working_bytes(const graph::Node&, std::uint64_t width,
                                                             std::uint64_t rows,
                                                             std::uint64_t frame_height) {
    return warp_render_working_bytes(width, frame_height, rows);
}

std::expected<std::uint64_t, MemoryError> layer_warp_working_bytes(const graph::Node& node,
                                                                   std::uint64_t width,
                                                                   std::uint64_t rows,
                                                                   std::uint64_t frame_height) {
    const auto warp = read_layer_warp(node);
    if (!warp || !warp->picture_space) return warp_working_bytes(node, width, rows, frame_height);
    const float room = layer_warp_room(node);
    const std::uint64_t fw = width + 2 * room_margin(width, room);
    const std::uint64_t fh = frame_height + 2 * room_margin(frame_height, room);
    auto canvas = buffer_byte_size(fw, fh, 4, sizeof(float));
    if (!canvas) return std::unexpected(std::move(canvas.error()));
    auto counted = buffer_byte_size(width, frame_height, 4, sizeof(float));
    if (!counted) return std::unexpected(std::move(counted.error()));
    // The premultiplied canvas and the warped one made from it, less the output counted.
    const std::uint64_t canvases = sat_mul(*canvas, 2) - std::min(*counted, *canvas);
    return sat_add(canvases, warp_render_working_bytes(fw, fh, fh, kFramedCoarseSpacing));
}

std::expected<std::uint64_t, MemoryError> layer_warp_mask_working_bytes(const graph::Node&,
                                                                        std::uint64_t width,
                                                                        std::uint64_t,
                                                                        std::uint64_t frame_height) {
    auto plane = buffer_byte_size(width, frame_height, 4, sizeof(float));
    if (!plane) return std::unexpected(std::move(plane.error()));
    return sat_add(*plane, warp_render_working_bytes(width, frame_height, frame_height));
}

std::optional<std::uint64_t> inner_size_for_room(std::uint64_t outer, float room) {
    const double r = std::isnan(room) ? 0.0 : std::clamp(static_cast<double>(room), 0.0, 100.0);
    const double g = std::round(static_cast<double>(outer) / (2.0 * r / 100.0 + 1.0));
    const std::int64_t guess = g >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(g);
    for (std::int64_t d = -3; d <= 3; ++d) {
        if (guess + d <= 0 || (d > 0 && guess > INT64_MAX - d)) continue;
        const auto n = static_cast<std::uint64_t>(guess + d);
        if (n + 2 * room_margin(n, static_cast<float>(r)) == outer) return n;
    }
    return std::nullopt;
}

WarpVec max_warp_overshoot(const WarpField& field, std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t kGrid = 97;
    constexpr std::uint64_t kBorder = 388;
    std::vector<WarpVec> points;
    points.reserve(kGrid * kGrid + 4 * kBorder);
    for (std::uint64_t r = 0; r < kGrid; ++r)
        for (std::uint64_t c = 0; c < kGrid; ++c)
            points.push_back({static_cast<float>(c) / 96.0f, static_cast<float>(r) / 96.0f});
    for (std::uint64_t i = 0; i < kBorder; ++i) {
        const float t = static_cast<float>(i) / 387.0f;
        points.insert(points.end(),
                      {WarpVec{t, 0.0f}, WarpVec{t, 1.0f}, WarpVec{0.0f, t}, WarpVec{1.0f, t}});
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float aspect = w / h;
    std::vector<WarpVec> reach(points.size());
    parallel_rows(points.size(), 64, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            const WarpVec s = invert_field_candidates_first(field, points[i], aspect);
            if (!std::isfinite(s[0]) || !std::isfinite(s[1])) continue;
            reach[i] = {std::max({-s[0], s[0] - 1.0f, 0.0f}) * w,
                        std::max({-s[1], s[1] - 1.0f, 0.0f}) * h};
        }
    });
    WarpVec most{};
    for (const WarpVec& r : reach) most = {std::fmax(most[0], r[0]), std::fmax(most[1], r[1])};
    return most;
}

LayerWarpMargins layer_warp_margins(const graph::Node& node, std::string_view spec_json,
                                    std::uint64_t width, std::uint64_t height) {
    if (spec_json.size() > kMaxLayerWarpSpecBytes || width == 0 || height == 0) return {};
    auto params = graph::parse_param_map(spec_json);
    if (!params) return {};
    graph::Node probe = node;
    probe.type_id = "tervix.layer_warp_mask";
    probe.params = std::move(*params);
    const auto warp = read_layer_warp(probe);
    if (!warp || !warp->clamp_edges || warp->picture_space || !warp->is_active()) return {};
    const WarpVec reach = max_warp_overshoot(layer_warp_field(*warp), width, height);
    const auto margin = [](float r, std::uint64_t size) -> std::uint64_t {
        if (!(r > 0.0f)) return 0;
        const float m = std::ceil(r + 16.0f + 2.0f);
        return std::min(size / 2, static_cast<std::uint64_t>(std::min(m, 1e18f)));
    };
    LayerWarpMargins m{margin(reach[0], width), margin(reach[1], height)};
    if (m.x == 0 && m.y == 0) return {};
    // Both axes get a little room once one needs some, but never more than half the frame.
    if (m.x < 3) m.x = std::min<std::uint64_t>(2, width / 2);
    if (m.y < 3) m.y = std::min<std::uint64_t>(2, height / 2);
    return m;
}

}  // namespace tervix::engine
