/*
 * Turns the text given as the mask node into a special view of a graph or picture, and makes the
 * frames and encoded bytes for it. read_preview_view sorts the text into a view kind or a plain
 * node id, and the read_*_name functions then take numbers, points and node ids out of it. Some
 * views are set up before rendering, by graph_for_view editing a copy of the graph; others are
 * painted afterwards from a rendered picture. Nothing is remembered between calls, and the graphs
 * and pictures passed in are left unaltered.
 */
#include "app/lib/preview/preview_views.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/lib/graph/graph_walks.h"

#include "engine/influence.h"
#include "engine/memory.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/separation.h"
#include "engine/ops/zones.h"
#include "engine/parallel.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"

namespace tervix::app {
namespace {

// How a view name is recognised: the whole text, or its beginning.
struct ViewName {
    std::string_view text;
    // When false, only the beginning is compared, and whatever follows it is left for the matching
    // read_*_name function to check.
    bool whole;
    PreviewViewKind kind;
};
// Whole names first, so that "__depth__@subject" is not taken for a prefix of another.
constexpr ViewName kViewNames[] = {
    {"__halation__", true, PreviewViewKind::Halation},
    {"__depth__", true, PreviewViewKind::Depth},
    {"__depth__@subject", true, PreviewViewKind::DepthSubject},
    {"__detaileq__", false, PreviewViewKind::DetailBand},
    {"__zones__", false, PreviewViewKind::Zones},
    {"__collision__", false, PreviewViewKind::Collision},
    {"__influence__", false, PreviewViewKind::Influence},
};

// The prefixes for detail bands and influence include the "@" because those names need a
// parameter; the zones and collision prefixes leave it out because their parameters are optional.
constexpr std::string_view kDepthPrefix = "__depth__";
constexpr std::string_view kDetailBandPrefix = "__detaileq__@";
constexpr std::string_view kZonesPrefix = "__zones__";
constexpr std::string_view kCollisionPrefix = "__collision__";
constexpr std::string_view kInfluencePrefix = "__influence__@";
constexpr std::string_view kHalationName = "__halation__";

constexpr std::string_view kDetailEqType = "tervix.detail_eq";
constexpr std::string_view kHalationType = "tervix.halation";
constexpr std::string_view kViewBlackWhiteType = "tervix.black_white";
// Bands are numbered from 1, so 1 to 5 are accepted and 0 is refused.
constexpr std::uint32_t kDetailBands = 5;

struct InfluenceMode {
    std::string_view word;
    std::uint8_t mode;
};
// The number is handed unchanged to engine::influence_view, so it is the number, not the row
// order, that must agree with the engine.
constexpr InfluenceMode kInfluenceModes[] = {
    {"luma", 0},
    {"color", 1},
    {"both", 2},
    {"isolate", 3},
};

// A decimal floating-point text read in full.
std::optional<float> view_float(std::string_view text) {
    // std::from_chars ignores the locale and takes neither leading blanks nor a plus sign; text
    // left over after the number refuses the whole value, so "0.5x" gives none.
    float value = 0.0f;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

// The text after the first "@" split off: (before, after); none without an "@".
std::optional<std::pair<std::string_view, std::string_view>> split_at(std::string_view text) {
    // Only the first "@" separates, so a node id that itself holds an "@" comes through intact in
    // the second part.
    const auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

struct OverlayColor {
    std::string_view name;
    std::array<std::uint8_t, 3> rgb;
};
// The first row is also the fallback of overlay_color, so moving it changes the default tint. The
// values are sRGB-encoded bytes, because render_mask_overlay blends them with encoded pixels.
constexpr OverlayColor kOverlayColors[] = {
    {"red", {220, 64, 58}},
    {"cyan", {48, 190, 210}},
    {"green", {74, 190, 105}},
    {"magenta", {218, 72, 190}},
};
constexpr float kDefaultOverlayOpacity = 0.5f;

// Gamut thresholds and colours.
constexpr float kGamutLow = -0.0001f;
// Both limits lie slightly outside 0 to 1, so small rounding errors are not flagged: a channel of
// 1.0005 still counts as inside.
constexpr float kGamutHigh = 1.001f;
constexpr float kGamutLowColor[3] = {1.0f, 0.06f, 0.06f};
constexpr float kGamutGreyScale = 0.3f;
constexpr float kGamutGreyCeiling = 0.6f;
// Rec. 709 luminance weights. They sum to 1, so a neutral pixel's luma equals its channel value.
constexpr float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};

float clamp_unit(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

// The result holds a view kind or a node id, never both, and neither when there is no text.
// Parameters are not checked here: "__detaileq__@9@n" is still reported as a detail band, although
// read_detail_band_name refuses band 9.
PreviewView read_preview_view(const std::optional<std::string>& mask_node) {
    if (!mask_node) return {};
    for (const ViewName& name : kViewNames) {
        if (name.whole ? *mask_node == name.text : mask_node->starts_with(name.text))
            return {name.kind, std::nullopt};
    }
    return {std::nullopt, *mask_node};
}

// Wider than the table above: "__depth__x" passes here, while read_preview_view treats it as a
// node id.
bool is_depth_view_text(const std::optional<std::string>& mask_node) {
    return mask_node && mask_node->starts_with(kDepthPrefix);
}

std::optional<std::uint32_t> view_number(std::string_view text) {
    // One plus sign is dropped, and the next character must then be a digit, so "+7" reads as 7
    // while "+", "++7" and "-7" give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // A number too large for 32 bits, such as 4294967296, arrives here as an error and gives none
    // instead of wrapping.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// "__detaileq__@3@n7" gives band 3 of node "n7". Whether such a node exists is settled by
// detail_band_target.
std::optional<DetailBandName> read_detail_band_name(std::string_view text) {
    if (!text.starts_with(kDetailBandPrefix)) return std::nullopt;
    const auto parts = split_at(text.substr(kDetailBandPrefix.size()));
    if (!parts) return std::nullopt;
    const auto band = view_number(parts->first);
    if (!band || *band < 1 || *band > kDetailBands || parts->second.empty()) return std::nullopt;
    return DetailBandName{*band, std::string(parts->second)};
}

// "__zones__@4" gives 4, and a bare "__zones__" gives none, which picture_view still draws as a
// zone map without a chosen zone. The number has no upper limit here.
std::optional<std::uint32_t> read_zones_name(std::string_view text) {
    if (!text.starts_with(kZonesPrefix)) return std::nullopt;
    text.remove_prefix(kZonesPrefix.size());
    if (!text.starts_with('@')) return std::nullopt;
    return view_number(text.substr(1));
}

CollisionName read_collision_name(std::string_view text) {
    CollisionName name;
    if (!text.starts_with(kCollisionPrefix)) return name;
    text.remove_prefix(kCollisionPrefix.size());
    if (const auto tilde = text.find('~'); tilde != std::string_view::npos) {
        if (const auto count = view_number(text.substr(tilde + 1)))
            name.count = std::min(*count, kMostCollisionCount);
        // The count has to be cut off before the point is read, since view_float refuses trailing
        // text: "0.5~3" would not pass as a y.
        text = text.substr(0, tilde);
    }
    if (text.starts_with('@')) {
        text.remove_prefix(1);
        const auto comma = text.find(',');
        if (comma != std::string_view::npos) {
            const auto x = view_float(text.substr(0, comma));
            const auto y = view_float(text.substr(comma + 1));
            // The point is set only when both coordinates can be read, so a half-read position
            // never reaches the view.
            if (x && y) name.point = std::array<float, 2>{*x, *y};
        }
    }
    return name;
}

// "__influence__@color@n2" gives mode 1 and node "n2". The mode word must match a table entry
// exactly; an unknown word or an empty node id gives none.
std::optional<InfluenceName> read_influence_name(std::string_view text) {
    if (!text.starts_with(kInfluencePrefix)) return std::nullopt;
    const auto parts = split_at(text.substr(kInfluencePrefix.size()));
    if (!parts || parts->second.empty()) return std::nullopt;
    for (const InfluenceMode& mode : kInfluenceModes) {
        if (mode.word == parts->first) return InfluenceName{mode.mode, std::string(parts->second)};
    }
    return std::nullopt;
}

// Confirms that the band name points at a node of the detail type in this graph. The node's
// enabled flag is not consulted.
std::optional<std::string> detail_band_target(const UiGraphWire& graph,
                                              const std::optional<std::string>& mask_node) {
    if (!mask_node) return std::nullopt;
    const auto name = read_detail_band_name(*mask_node);
    if (!name) return std::nullopt;
    const auto found = std::ranges::find_if(graph.nodes, [&](const UiNode& node) {
        return node.id == name->node_id && node.type == kDetailEqType;
    });
    if (found == graph.nodes.end()) return std::nullopt;
    return name->node_id;
}

// None means there is nothing to edit, which spares the copy of the graph. Otherwise every
// halation node in the copy is switched, disabled ones included.
std::optional<UiGraphWire> halation_source_graph(const UiGraphWire& graph) {
    if (std::ranges::none_of(graph.nodes,
                             [](const UiNode& node) { return node.type == kHalationType; }))
        return std::nullopt;
    UiGraphWire copy = graph;
    for (UiNode& node : copy.nodes) {
        if (node.type == kHalationType) set_ui_param(node.params, "view", json_text("source"));
    }
    return copy;
}

// None tells the caller that the view needs no edited graph. For "__detaileq__@3@n7" the copy's
// node "n7" gets its "view" parameter set to "band:3".
std::optional<UiGraphWire> graph_for_view(const UiGraphWire& graph,
                                          const std::optional<std::string>& mask_node) {
    if (!mask_node) return std::nullopt;
    // Until the halation operation draws its source, the view renders the graph unchanged (the
    // edit would only make the halation nodes render again).
    if (*mask_node == kHalationName)
        return kHalationSourceViewBuilt ? halation_source_graph(graph) : std::nullopt;
    const auto target = detail_band_target(graph, mask_node);
    if (!target) return std::nullopt;
    // The name is certain to parse here, because detail_band_target has just read the same text
    // and answers none when that fails.
    const auto band = read_detail_band_name(*mask_node)->band;
    UiGraphWire copy = graph;
    for (UiNode& node : copy.nodes) {
        if (node.id == *target && node.type == kDetailEqType) {
            set_ui_param(node.params, "view", json_text(fmt::format("band:{}", band)));
            break;
        }
    }
    return copy;
}

// Walks breadth-first from the output against the direction of the wires, so the enabled halation
// node returned is one the fewest wires away. A disabled one does not match, but the walk
// continues through it.
std::optional<std::string> upstream_halation_node(const UiGraphWire& graph,
                                                  const graph::NodeRegistry& registry) {
    const UiGraphIndex index(graph);
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return std::nullopt;
    // Slots are marked when queued, not when visited, so each enters the queue at most once and a
    // loop in the wiring cannot keep the walk going.
    std::vector<bool> seen(index.slot_count(), false);
    std::deque<UiGraphIndex::Slot> queue{index.slot(output->id)};
    seen[queue.front()] = true;
    while (!queue.empty()) {
        const UiGraphIndex::Slot slot = queue.front();
        queue.pop_front();
        const UiNode* node = index.node_at(slot);
        if (node != nullptr && node->enabled && node->type == kHalationType) return node->id;
        for (const std::uint32_t position : index.entering_at(slot)) {
            if (!wire_port_unflagged_at(index, registry, position)) continue;
            const UiGraphIndex::Slot from = index.from_slot(position);
            if (from == UiGraphIndex::kNoSlot || seen[from]) continue;
            seen[from] = true;
            queue.push_back(from);
        }
    }
    return std::nullopt;
}

// Gives the id of the node wired into the "in" port of the first enabled black and white node
// whose amount is above zero. A node without a readable amount does not count. If that first node
// has no such wire the answer is none, and later nodes are not tried.
std::optional<std::string> black_white_feed_node(const UiGraphWire& graph) {
    const auto active = std::ranges::find_if(graph.nodes, [](const UiNode& node) {
        const auto amount = param_number(node.params, "amount");
        return node.enabled && node.type == kViewBlackWhiteType && amount && *amount > 0.0;
    });
    if (active == graph.nodes.end()) return std::nullopt;
    for (const UiConnection& wire : graph.connections) {
        if (wire.to_node() == active->id && wire.to_port() == "in") return wire.from_node();
    }
    return std::nullopt;
}

// Pairs the named node with the node feeding its "in" port, the two ends whose pictures the
// influence view compares. A disabled node, or one with nothing wired to "in", gives none.
std::optional<InfluenceTarget> influence_target(const UiGraphWire& graph,
                                                const std::optional<std::string>& mask_node) {
    if (!mask_node) return std::nullopt;
    auto name = read_influence_name(*mask_node);
    if (!name || name->node_id.empty()) return std::nullopt;
    const auto node = std::ranges::find_if(
        graph.nodes, [&](const UiNode& n) { return n.enabled && n.id == name->node_id; });
    if (node == graph.nodes.end()) return std::nullopt;
    for (const UiConnection& wire : graph.connections) {
        if (wire.to_node() == node->id && wire.to_port() == "in")
            return InfluenceTarget{std::move(name->node_id), std::string(wire.from_node()),
                                   name->mode};
    }
    return std::nullopt;
}

std::optional<engine::RgbaImage> run_separation_view(const engine::RgbaImage& picture,
                                                     const engine::RgbaImage& feed,
                                                     std::optional<std::array<float, 2>> point,
                                                     std::uint32_t count,
                                                     const std::array<double, 4>& region) {
    engine::SeparationPick pick;
    if (point) {
        pick.present = true;
        double x = (*point)[0];
        double y = (*point)[1];
        const bool whole =
            region[0] == 0.0 && region[1] == 0.0 && region[2] == 1.0 && region[3] == 1.0;
        // The point is given in fractions of the whole picture, but the rendered picture covers
        // only the region (left, top, width, height), so it is re-expressed in fractions of that.
        // With region (0.5, 0.25, 0.5, 0.5), the point (0.75, 0.5) becomes (0.5, 0.5). A point
        // outside the region falls below 0 or above 1 and is passed on like that.
        if (!whole) {
            // The lower bound on the divisor prevents a division by zero when the region has no
            // width; the next line does the same for its height.
            x = (x - region[0]) / std::max(region[2], 1e-6);
            y = (y - region[1]) / std::max(region[3], 1e-6);
        }
        pick.x = static_cast<float>(x);
        pick.y = static_cast<float>(y);
    }
    return engine::separation_view(picture, feed, pick, count);
}

// Draws the views that are computed from the finished picture: zones from the picture alone,
// collision from the picture and its feed. Any other kind, or a collision without a usable feed
// image, gives none. Memory refusals leave as exceptions, unlike in influence_view_frame, which
// returns them as text.
std::optional<engine::RgbaImage> picture_view(const std::optional<std::string>& mask_node,
                                              const engine::RgbaImage& picture,
                                              const engine::NodeValue* feed,
                                              const std::array<double, 4>& region) {
    const PreviewView view = read_preview_view(mask_node);
    // The view's buffers are reserved first: inside the preview's scope every allocation is
    // capped by what the scope holds.
    const auto reserve = [&](std::uint64_t bytes_per_pixel, std::string_view label) {
        auto bytes = engine::buffer_byte_size(picture.width, picture.height, bytes_per_pixel, 1);
        if (!bytes) throw bytes.error();
        auto held = engine::reserve_memory_scoped(*bytes, label);
        if (!held) throw held.error();
        return std::move(*held);
    };
    if (view.view == PreviewViewKind::Zones) {
        // The reservation must stay in a named variable, so that it is held until the view has
        // been computed.
        const auto held = reserve(kViewFrameBytesPerPixel, kZoneMapFrameLabel);
        const auto zone = read_zones_name(*mask_node);
        return engine::zone_map(picture, zone.has_value(), zone.value_or(0));
    }
    if (view.view == PreviewViewKind::Collision && feed != nullptr) {
        const auto* image = engine::as_image(*feed);
        if (image == nullptr || !*image) return std::nullopt;
        const auto held = reserve(kCollisionBytesPerPixel, kCollisionFrameLabel);
        const CollisionName name = read_collision_name(*mask_node);
        return run_separation_view(picture, **image, name.point, name.count, region);
    }
    return std::nullopt;
}

// Has three outcomes: a frame, an empty optional when the two pictures differ in size and cannot
// be compared pixel by pixel, and an error text when memory is refused.
std::expected<std::optional<engine::RgbaImage>, std::string> influence_view_frame(
    const engine::RgbaImage& before, const engine::RgbaImage& after, std::uint8_t mode) {
    if (before.width != after.width || before.height != after.height) return std::nullopt;
    // Four channels of four bytes make 16 bytes a pixel, so a 1000 by 1000 frame reserves
    // 16,000,000 bytes.
    auto bytes = engine::buffer_byte_size(after.width, after.height, 4, 4);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto held = engine::reserve_memory_scoped(*bytes, kInfluenceFrameLabel);
    if (!held) return std::unexpected(held.error().message());
    try {
        return engine::influence_view(before, after, mode);
    } catch (const engine::MemoryError& e) {
        return std::unexpected(e.message());
    }
}

std::expected<engine::RgbaImage, std::string> mask_view_frame(const engine::MaskPlane& mask) {
    auto bytes = engine::buffer_byte_size(mask.width, mask.height, 4, 4);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto held = engine::reserve_memory_scoped(*bytes, kMaskViewFrameLabel);
    if (!held) return std::unexpected(held.error().message());
    try {
        // The frame starts uninitialised, so the loop below has to write all four channels of
        // every pixel.
        auto frame = engine::RgbaImage::create_uninit(mask.width, mask.height);
        const float* in = mask.data.data();
        float* out = frame.data.data();
        // Each call fills only its own rows, y0 up to but not including y1, so parallel calls
        // never write the same pixel.
        engine::parallel_rows(mask.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t i = y0 * mask.width; i < y1 * mask.width; ++i) {
                out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = in[i];
                out[i * 4 + 3] = 1.0f;
            }
        });
        return frame;
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

engine::RgbaImage gamut_view_image(const engine::RgbaImage& picture) {
    struct NoSettings {};
    return engine::map_pixels(picture, NoSettings{}, [](NoSettings, engine::RgbaPixel p) {
        const float low = std::min({p[0], p[1], p[2]});
        const float high = std::max({p[0], p[1], p[2]});
        // The low test comes first, so a pixel that breaks both limits, such as (-0.01, 1.2, 0.5),
        // is painted in the low colour and not white.
        if (low < kGamutLow)
            return engine::RgbaPixel{kGamutLowColor[0], kGamutLowColor[1], kGamutLowColor[2], p[3]};
        if (high > kGamutHigh) return engine::RgbaPixel{1.0f, 1.0f, 1.0f, p[3]};
        // Pixels inside the limits become a dim grey, against which the flagged ones stand out:
        // (0.5, 0.5, 0.5) has luma 0.5 and turns into grey 0.15.
        const float luma = kLuma[0] * p[0] + kLuma[1] * p[1] + kLuma[2] * p[2];
        const float grey = std::min(kGamutGreyCeiling, std::max(0.0f, kGamutGreyScale * luma));
        return engine::RgbaPixel{grey, grey, grey, p[3]};
    });
}

std::array<std::uint8_t, 3> overlay_color(const std::optional<std::string>& name) {
    if (name) {
        for (const OverlayColor& color : kOverlayColors)
            if (color.name == *name) return color.rgb;
    }
    // A missing name and an unknown one both end here, on red.
    return kOverlayColors[0].rgb;
}

// Tints the picture where the mask is set. A mask of another size, or a value that is neither a
// plane nor an image, gives none. There is no try block here, so an engine::MemoryError reaches
// the caller.
std::optional<engine::RgbaImage> render_mask_overlay(const engine::RgbaImage& picture,
                                                     const engine::NodeValue& mask,
                                                     std::optional<float> opacity,
                                                     const std::optional<std::string>& color) {
    // The mask's values and their stride (1 for a plane, 4 for a picture's red channel).
    const float* values = nullptr;
    // With a stride of 4, values[i * stride] lands on the red channel of pixel i, which lets one
    // loop serve both kinds of mask.
    std::uint64_t stride = 1;
    if (const auto* plane = engine::as_mask(mask); plane && *plane) {
        if ((*plane)->width != picture.width || (*plane)->height != picture.height)
            return std::nullopt;
        values = (*plane)->data.data();
    } else if (const auto* image = engine::as_image(mask); image && *image) {
        if ((*image)->width != picture.width || (*image)->height != picture.height)
            return std::nullopt;
        values = (*image)->data.data();
        stride = 4;
    } else {
        return std::nullopt;
    }
    const auto rgb = overlay_color(color);
    const float paint[3] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
    // NaN is tested first because the comparisons in std::clamp would let it through; it counts as
    // opacity 0, which leaves the picture untinted.
    const float o = std::isnan(opacity.value_or(kDefaultOverlayOpacity))
                        ? 0.0f
                        : clamp_unit(opacity.value_or(kDefaultOverlayOpacity));
    auto out = engine::RgbaImage::create_uninit(picture.width, picture.height);
    const float* in = picture.data.data();
    float* dst = out.data.data();
    const std::uint64_t width = picture.width;
    engine::parallel_rows(picture.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            const float* p = in + i * 4;
            float* q = dst + i * 4;
            // The mask goes through the sRGB curve before it is scaled, so middle values tint more
            // than in proportion: 0.5 encodes to about 0.735 and, at the default opacity, gives a
            // weight near 0.37.
            const float w =
                o * std::min(1.0f, io::srgb_encode_curve(clamp_unit(values[i * stride])));
            // Untinted pixels are copied instead of blended, because the blend clamps to 0 to 1
            // and would lose values outside that range.
            if (!(w > 0.0f)) {
                std::copy_n(p, 4, q);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                // Mixing happens on encoded values, and the result is decoded back to linear. A
                // black pixel under a full red mask at opacity 0.5 gets 0.863 * 0.5 = 0.431 in
                // red, which decodes to about 0.156.
                const float mixed =
                    io::srgb_encode_curve(clamp_unit(p[c])) * (1.0f - w) + paint[c] * w;
                q[c] = io::srgb_decode_value(mixed);
            }
            q[3] = p[3];
        }
    });
    return out;
}

// Only a full-resolution frame without a region uses the settle quality. A requested value is held
// between kLowestSettleQuality and kPreviewJpegQuality, so it never exceeds the quality of the
// other previews.
std::uint8_t preview_jpeg_quality(bool full_res, bool has_roi,
                                  std::optional<std::uint8_t> settle_quality) {
    if (!full_res || has_roi) return kPreviewJpegQuality;
    if (!settle_quality) return kSettleJpegQuality;
    return std::clamp(*settle_quality, kLowestSettleQuality, kPreviewJpegQuality);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_preview_jpeg(
    const engine::RgbaImage& picture, std::uint8_t quality) {
    // A failure of the fast encoder is not reported: the standard encoder then tries the same
    // picture, and only its error reaches the caller.
    if (auto fast = io::encode_jpeg_fast(picture, quality)) return std::move(*fast);
    auto standard = io::encode_jpeg(picture, quality);
    if (!standard) return std::unexpected(standard.error().fmt());
    return std::move(*standard);
}

// Mask views are sent as PNG, which is lossless, and everything else as JPEG. raw_encode matters
// only for the PNG, where it selects the display variant of the encoder, and quality only for the
// JPEG.
std::expected<EncodedPreview, std::string> encode_preview(const engine::RgbaImage& picture,
                                                          bool mask_view, bool raw_encode,
                                                          std::uint8_t quality) {
    if (mask_view) {
        auto png = raw_encode ? io::encode_png8_display(picture) : io::encode_png8(picture);
        if (!png) return std::unexpected(png.error().fmt());
        return EncodedPreview{kPngMime, std::move(*png)};
    }
    auto jpeg = encode_preview_jpeg(picture, quality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return EncodedPreview{kJpegMime, std::move(*jpeg)};
}

}  // namespace tervix::app
