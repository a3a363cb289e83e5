// The growth of a 1:1 region: the margin the spatial nodes below the crop read around each pixel,
// and the parts of paint and clone strokes that reach into the region.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/region_halo.h"
#include "base/json.h"
#include "engine/band_requirements.h"
#include "engine/op_table.h"

namespace tervix::app {
namespace {

constexpr std::string_view kStrokeTypes[] = {"tervix.paint", "tervix.clone"};
// Band classes whose output pixel depends on the same input pixel only.
constexpr std::uint8_t kPointwiseClasses[] = {engine::kOpSourceOrGroup, engine::kOpPerPixel};
// Types whose region render, grown by their halo term, gives the whole frame's pixels.
constexpr std::string_view kHaloReachTypes[] = {"tervix.sharpen",    "tervix.blur",
                                                "tervix.median",     "tervix.high_pass",
                                                "tervix.sharpening", "tervix.skin_soften"};
// Pixels a stroke's box is padded by, and those its halo adds beyond 3 sigma.
constexpr double kStrokePadPixels = 3.0;
constexpr double kHaloExtraPixels = 4.0;
constexpr double kBlendSigmaFactor = 0.5;
constexpr double kLeastBlendSigma = 0.6;
constexpr double kLeastBlurSigma = 0.3;
// Growth passes at most: every pass that changes the region moves an edge to a value made of the
// strokes' own numbers, so far fewer are ever needed; the bound keeps odd inputs finite.
constexpr int kMostGrowthPasses = 10'000;

// A rectangle by its edges, in fractions of the frame.
struct Box {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    bool operator==(const Box&) const = default;
};

Box box_of(const RegionRect& r) {
    return {r.x, r.y, r.x + r.w, r.y + r.h};
}
RegionRect rect_of(const Box& b) {
    return {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
}
bool non_empty(const Box& b) {
    return b.x0 < b.x1 && b.y0 < b.y1;
}
// max / min that keep the first value when the comparison fails (NaN).
double higher(double a, double b) {
    return b > a ? b : a;
}
double lower(double a, double b) {
    return b < a ? b : a;
}
Box clamped(const Box& b) {
    return {higher(b.x0, 0.0), higher(b.y0, 0.0), lower(b.x1, 1.0), lower(b.y1, 1.0)};
}
Box intersection(const Box& a, const Box& b) {
    return {higher(a.x0, b.x0), higher(a.y0, b.y0), lower(a.x1, b.x1), lower(a.y1, b.y1)};
}
Box grown(const Box& b, double dx, double dy) {
    return {b.x0 - dx, b.y0 - dy, b.x1 + dx, b.y1 + dy};
}
// r becomes the bounding box of r and q; a comparison with NaN keeps r's edge.
void unite(Box& r, const Box& q) {
    r = {lower(r.x0, q.x0), lower(r.y0, q.y0), higher(r.x1, q.x1), higher(r.y1, q.y1)};
}

struct StrokeReach {
    Box box;
    double src_x = 0.0;
    double src_y = 0.0;
    double halo_x = 0.0;
    double halo_y = 0.0;
    bool heal = false;
};

// The frame's numbers as the strokes read them.
struct FrameScale {
    double s = 0.0;  // shorter side in pixels
    double scale_x = 1.0;
    double scale_y = 1.0;
    double inv_x = 0.0;
    double inv_y = 0.0;
};

FrameScale frame_scale(std::optional<FrameSize> frame) {
    if (!frame || !(frame->width > 0.0) || !(frame->height > 0.0)) return {};
    const double s = std::min(frame->width, frame->height);
    return {s, s / frame->width, s / frame->height, 1.0 / frame->width, 1.0 / frame->height};
}

// A member's number, or none (missing, not a number).
std::optional<double> number_member(const json::JsonValue& object, std::string_view name) {
    const json::JsonValue* value = object.find(name);
    if (value == nullptr || value->if_number() == nullptr) return std::nullopt;
    return value->if_number()->as_f64();
}

// True for true or a number other than 0 (NaN included).
bool is_set(const json::JsonValue* value) {
    if (value == nullptr) return false;
    if (const bool* b = value->if_bool()) return *b;
    if (const auto* n = value->if_number()) return !(n->as_f64() == 0.0);
    return false;
}

double number_element(const json::JsonValue::Array& items, std::size_t at) {
    if (at >= items.size() || items[at].if_number() == nullptr) return 0.0;
    return items[at].if_number()->as_f64();
}

std::optional<StrokeReach> stroke_reach(const json::JsonValue& stroke, bool heal_default,
                                        const FrameScale& f) {
    if (stroke.if_object() == nullptr) return std::nullopt;
    const json::JsonValue* points = stroke.find("points");
    if (points == nullptr || points->if_array() == nullptr || points->if_array()->empty())
        return std::nullopt;
    const double radius = number_member(stroke, "radius").value_or(0.0);
    const double r = std::isnan(radius) ? 0.0 : std::max(radius, 0.0);
    const double pad_x = r * f.scale_x + kStrokePadPixels * f.inv_x;
    const double pad_y = r * f.scale_y + kStrokePadPixels * f.inv_y;
    constexpr double kLargest = std::numeric_limits<double>::max();
    StrokeReach out;
    out.box = {kLargest, kLargest, -kLargest, -kLargest};
    for (const json::JsonValue& point : *points->if_array()) {
        double x = 0.0;
        double y = 0.0;
        if (const auto* pair = point.if_array()) {
            x = number_element(*pair, 0);
            y = number_element(*pair, 1);
        }
        unite(out.box, Box{x - pad_x, y - pad_y, x + pad_x, y + pad_y});
    }
    // The first kind that matches: erase, blend, blur, else plain.
    const bool erase = is_set(stroke.find("erase"));
    const bool blend = !erase && is_set(stroke.find("blend"));
    const bool blur = !erase && !blend && is_set(stroke.find("blur"));
    const bool plain = !erase && !blend && !blur;
    double sigma = 0.0;
    if (blend) sigma = std::max(kBlendSigmaFactor * r * f.s, kLeastBlendSigma);
    if (blur) {
        const double strength = number_member(stroke, "blur_strength").value_or(1.0);
        sigma = std::max(r * f.s * strength, kLeastBlurSigma);
    }
    if (sigma > 0.0) {
        const double halo_px = std::ceil(3.0 * sigma) + kHaloExtraPixels;
        out.halo_x = halo_px * f.inv_x;
        out.halo_y = halo_px * f.inv_y;
    }
    const double dx = number_member(stroke, "src_dx").value_or(0.0);
    const double dy = number_member(stroke, "src_dy").value_or(0.0);
    if (plain && (!(dx == 0.0) || !(dy == 0.0))) {
        out.src_x = dx;
        out.src_y = dy;
        const json::JsonValue* own = stroke.find("heal");
        out.heal = own != nullptr ? is_set(own) : heal_default;
    }
    return out;
}

// The strokes of the enabled paint and clone nodes outside `ancestry`, in list order.
std::vector<StrokeReach> stroke_reaches(const UiGraphWire& graph,
                                        const std::unordered_set<std::string>& ancestry,
                                        const FrameScale& f) {
    std::vector<StrokeReach> out;
    for (const UiNode& node : graph.nodes) {
        if (!node.enabled || std::ranges::find(kStrokeTypes, node.type) == std::end(kStrokeTypes) ||
            ancestry.contains(node.id) || ui_params_empty(node.params)) {
            continue;
        }
        const bool heal_default = is_set(ui_param(node.params, "heal"));
        const json::JsonValue* text = ui_param(node.params, "strokes");
        if (text == nullptr || text->if_string() == nullptr) continue;
        auto strokes = json::parse_json_value(*text->if_string());
        if (!strokes || strokes->if_array() == nullptr) continue;
        for (const json::JsonValue& stroke : *strokes->if_array())
            if (auto reach = stroke_reach(stroke, heal_default, f)) out.push_back(*reach);
    }
    return out;
}

// One pass over the strokes; true when it moved an edge of r.
bool grow_once(Box& r, const std::vector<StrokeReach>& strokes) {
    const Box before = r;
    for (const StrokeReach& s : strokes) {
        const Box i = intersection(s.box, r);
        if (!non_empty(i)) continue;
        Box source = i;
        if (s.heal) {
            const Box whole = clamped(s.box);
            if (non_empty(whole)) unite(r, whole);
            source = s.box;
        }
        if (!(s.src_x == 0.0) || !(s.src_y == 0.0)) {
            const Box shifted = clamped(Box{source.x0 + s.src_x, source.y0 + s.src_y,
                                            source.x1 + s.src_x, source.y1 + s.src_y});
            if (non_empty(shifted)) unite(r, shifted);
        }
        if (!(s.halo_x == 0.0) || !(s.halo_y == 0.0)) {
            const Box halo = clamped(grown(i, s.halo_x, s.halo_y));
            if (non_empty(halo)) unite(r, halo);
        }
    }
    return !(r == before);
}

}  // namespace

std::optional<std::uint64_t> pointwise_reach(const UiNode& node) {
    const engine::OpFacts* facts = engine::find_op_facts(node.type);
    if (facts != nullptr &&
        std::ranges::find(kPointwiseClasses, facts->band_class) != std::end(kPointwiseClasses))
        return 0;
    return std::nullopt;
}

NodeReach engine_node_reach(const graph::Graph& engine, std::uint64_t width, std::uint64_t height) {
    return [&engine, width, height](const UiNode& ui) -> std::optional<std::uint64_t> {
        if (auto pointwise = pointwise_reach(ui)) return pointwise;
        // A layer warp that moves nothing in frame space hands its input on.
        if (ui.type == "tervix.layer_warp" && !layer_warp_moves(ui) &&
            param_text_value(ui.params, "space") != "picture")
            return 0;
        const bool growable = (engine::op_traits(ui.type) & engine::kRegionGrowable) != 0;
        const bool halo = std::ranges::find(kHaloReachTypes, ui.type) != std::end(kHaloReachTypes);
        // Growable operations reach as far as the rows of context banded rendering gives them,
        // a few fixed neighbourhoods without band facts as far as their halo term says. The tone
        // equalizer is neither: its result reaches further.
        if (!growable && !halo) return std::nullopt;
        const graph::Node* node = engine.node(ui.id);
        if (node == nullptr) return std::nullopt;
        // A wide blur's reduced prepass covers the whole input: its few rows of context say
        // nothing of how far it reads.
        const auto prepass = engine::wide_blur_prepass_bytes(*node, width, height);
        if (!prepass || *prepass > 0) return std::nullopt;
        if (!growable) {
            const double side = static_cast<double>(std::min(width, height));
            const auto term = node_halo_term(ui, side);
            if (!term || !std::isfinite(*term) || side <= 0.0) return std::nullopt;
            return static_cast<std::uint64_t>(std::ceil(std::max(*term, 0.0) * side));
        }
        const auto rows = engine::op_band_requirement(*node, width, height);
        if (!rows) return std::nullopt;
        return std::max(rows->above, rows->below);
    };
}

std::optional<ReachMargin> region_reach_margin(std::span<const UiNode* const> nodes,
                                               std::optional<FrameSize> frame,
                                               const NodeReach& reach) {
    const FrameScale f = frame_scale(frame);
    ReachMargin margin;
    for (const UiNode* node : nodes) {
        if (!node->enabled) continue;
        const auto pixels = reach ? reach(*node) : pointwise_reach(*node);
        if (!pixels) return std::nullopt;
        if (*pixels == 0) continue;
        // Pixels mean nothing without the frame they are counted in.
        if (f.inv_x == 0.0) return std::nullopt;
        const double read = static_cast<double>(*pixels) + 1.0;
        margin.x += read * f.inv_x;
        margin.y += read * f.inv_y;
    }
    return margin;
}

std::optional<RegionRect> grow_preview_region(const UiGraphWire& graph,
                                              const std::unordered_set<std::string>& ancestry,
                                              const RegionRect& requested,
                                              std::optional<FrameSize> frame,
                                              const ReachMargin& margin) {
    const Box asked = box_of(requested);
    Box expanded = asked;
    if (margin.x > 0.0 || margin.y > 0.0) expanded = clamped(grown(asked, margin.x, margin.y));

    const auto strokes = stroke_reaches(graph, ancestry, frame_scale(frame));
    Box r = expanded;
    for (int pass = 0; pass < kMostGrowthPasses && grow_once(r, strokes); ++pass) {}

    Box final_box = expanded;
    if (!(r == expanded)) unite(final_box, clamped(grown(r, margin.x, margin.y)));
    // Unchanged, the request is answered as it came (no round trip through the edges).
    if (final_box == asked) return requested;
    const RegionRect out = rect_of(final_box);
    if (region_nearly_whole(out)) return std::nullopt;
    return out;
}

}  // namespace tervix::app
