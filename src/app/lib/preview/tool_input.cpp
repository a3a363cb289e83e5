/*
 * Answers the measuring tools by rendering one node of the graph and reading its value at a point
 * given as fractions of the width and height. A query goes through tool_input_node, which picks
 * the node from the UI wires, then render_tool_input, which plants the extra inputs and runs the
 * executor, and last a sampler, a curve lookup or the guard histogram. The colour sampler falls
 * back on the photograph run through frame_geometry_graph when no node is given or found. Two
 * process-wide memos, each behind its own mutex, keep the last framed photograph and the newest
 * lookup planes, so a moving pointer repeats neither the geometry render nor the plane build. Both
 * recognise their source picture by object identity, not by content.
 */
#include "app/lib/preview/tool_input.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/lib/graph/graph_walks.h"
#include "app/lib/graph/node_lookups.h"
#include "app/lib/preview/export_frames.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_log.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/render_path_helpers.h"
#include "engine/memory.h"
#include "engine/ops/tone_eq.h"
#include "engine/recolor.h"
#include "graph/node.h"
#include "io/encode/encode_8bit.h"

namespace tervix::app {
namespace {

constexpr std::string_view kCropType = "tervix.crop_rotate";
constexpr std::string_view kLensType = "tervix.lens_correct";
// A largest channel or a channel spread below this counts as none, which also keeps the divisions
// by both in sample_pixel_stats away from zero.
constexpr float kNeutral = 0.000001f;

// A NaN passes through, because both comparisons inside std::clamp are false for it; clamp_point
// is the variant for values that must become an index.
float clamp_input_unit(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// The NaN test has to come first: centre turns the result into an integer, and that conversion is
// undefined for a NaN.
float clamp_point(float v) {
    return std::isnan(v) ? 0.0f : clamp_input_unit(v);
}

// Maps 0..1 onto the indices 0..size - 1, so 1.0 is the last pixel and not one past it: for size
// 101, 0.5 gives 50 and 1.0 gives 100. A size of 0 is treated as 1. The outer min matters for
// sizes a float cannot hold exactly, where the product may round up past the last index.
std::uint64_t centre(std::uint64_t size, float at) {
    const std::uint64_t last = std::max<std::uint64_t>(size, 1) - 1;
    return std::min(
        last, static_cast<std::uint64_t>(std::floor(clamp_point(at) * static_cast<float>(last))));
}

ColorSample flat_sample(float v) {
    ColorSample s;
    s.luma = s.r = s.g = s.b = s.luma_linear = clamp_input_unit(v);
    return s;
}

// ---- the frame's geometry render: the last one is kept, so a pointer move renders nothing ----

struct FrameMemo {
    // Guards the three fields below, which are replaced together because a hit relies on them
    // belonging to one render.
    std::mutex mutex;
    // The whole JSON text of the geometry graph that made the frame, compared as text and not as a
    // hash, so two graphs cannot collide.
    std::string key;
    // Weak, so this field does not keep the photograph alive. Once that is freed, lock() gives
    // null, which cannot equal a live source even if a new picture lands at the same address.
    std::weak_ptr<const engine::RgbaImage> source;
    engine::SharedImage frame;
};

// Allocated once and never deleted, so it stays usable while other static objects are destroyed at
// exit. The language makes the first initialisation thread-safe.
FrameMemo& frame_memo() {
    static FrameMemo* memo = new FrameMemo();
    return *memo;
}

// The lock is not held during the render, so two callers that miss together both render and each
// returns its own picture; the one that finishes last is what the memo keeps. A failed render
// leaves the memo as it was.
std::expected<engine::SharedImage, std::string> framed_picture(const UiGraphWire& geometry,
                                                               const engine::SharedImage& source) {
    const std::string key = ui_graph_json(geometry);
    FrameMemo& memo = frame_memo();
    {
        std::lock_guard lock(memo.mutex);
        // The test of memo.frame keeps a memo that was never filled from answering.
        if (memo.key == key && memo.frame && memo.source.lock() == source) return memo.frame;
    }
    auto rendered = render_export_image(geometry, source, {});
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    std::lock_guard lock(memo.mutex);
    memo.key = key;
    memo.source = source;
    memo.frame = *rendered;
    return std::move(*rendered);
}

// ---- the curve-lookup memo ----

struct CurveMemo {
    struct Entry {
        std::string key;
        // Weak for the same reason as the source in FrameMemo: identity is tested without owning
        // the picture.
        std::weak_ptr<const engine::RgbaImage> picture;
        // Shared, so a reader can go on using the planes after their entry has been dropped.
        std::shared_ptr<const std::vector<std::vector<float>>> planes;
    };
    std::mutex mutex;
    // Oldest build at the front. A hit does not move its entry, so the order is that of building
    // and not of use.
    std::deque<Entry> entries;
};

CurveMemo& curve_memo() {
    static CurveMemo* memo = new CurveMemo();
    return *memo;
}

// Relaxed order is enough, since no other data is read on the strength of this count.
std::atomic<std::uint64_t> g_curve_builds{0};

}  // namespace

// ---- sampling ----

SampleSquare sample_square(std::uint64_t width, std::uint64_t height, float x, float y,
                           float radius) {
    // The default square has x0 and y0 above x1 and y1, so the samplers' loops do not run for it.
    if (width == 0 || height == 0) return {};
    const float side = static_cast<float>(std::min(width, height));
    const float reach = std::isnan(radius) ? 0.0f : std::max(radius, 0.0f) * side;
    // The cap is tested as a float before the cast, because casting an infinite or huge reach to
    // an integer is undefined. On a 600 x 400 picture a radius of 0.125 gives 50 pixels, and 0.5
    // gives 200, which is cut to 64.
    std::uint64_t r = reach >= static_cast<float>(kMaxSampleRadius)
                          ? kMaxSampleRadius
                          : static_cast<std::uint64_t>(std::floor(reach));
    const std::uint64_t cx = centre(width, x);
    const std::uint64_t cy = centre(height, y);
    SampleSquare square;
    // The values are unsigned, so the near edges are compared before subtracting: cx = 3 with r =
    // 5 gives 0 and not a wrapped, huge column. Near an edge the square loses pixels and is not
    // shifted inwards.
    square.x0 = cx >= r ? cx - r : 0;
    square.x1 = std::min(width - 1, cx + r);
    square.y0 = cy >= r ? cy - r : 0;
    square.y1 = std::min(height - 1, cy + r);
    return square;
}

// Row-major, with the same centre as the sampled square, so a curve lookup reads the pixel in the
// middle of what the sampler averages. For a 4 x 3 picture, x = y = 1 gives 2 * 4 + 3 = 11.
std::uint64_t sample_index(std::uint64_t width, std::uint64_t height, float x, float y) {
    if (width == 0 || height == 0) return 0;
    return centre(height, y) * width + centre(width, x);
}

ColorSample sample_pixel_stats(const engine::RgbaImage& picture, float x, float y, float radius) {
    const SampleSquare sq = sample_square(picture.width, picture.height, x, y, radius);
    // Summed in double, since the largest square has 129 x 129 = 16641 pixels and a float sum
    // would lose low digits along the way.
    double sum[3] = {0, 0, 0};
    std::uint64_t count = 0;
    for (std::uint64_t row = sq.y0; row <= sq.y1 && sq.x0 <= sq.x1; ++row) {
        const float* px = picture.row(row);
        for (std::uint64_t col = sq.x0; col <= sq.x1; ++col) {
            for (int c = 0; c < 3; ++c) sum[c] += px[4 * col + c];
        }
        count += sq.x1 - sq.x0 + 1;
    }
    ColorSample s;
    if (count == 0) return s;
    const float r = static_cast<float>(sum[0] / static_cast<double>(count));
    const float g = static_cast<float>(sum[1] / static_cast<double>(count));
    const float b = static_cast<float>(sum[2] / static_cast<double>(count));
    // Floored before the sRGB curve, as unclamped means may be negative. The upper limit is
    // applied separately, to the encoded value next and to luma_linear at the end.
    const float luma = std::max(0.2126f * r + 0.7152f * g + 0.0722f * b, 0.0f);
    s.luma = clamp_input_unit(io::srgb_encode_curve(luma));
    const float high = std::max({r, g, b});
    const float low = std::min({r, g, b});
    const float spread = high - low;
    if (high >= kNeutral && spread >= kNeutral) {
        // The hue in sixths of a turn, counted from the largest channel. For (0.2, 0.4, 0.8) blue
        // leads and the spread is 0.6, so the sector is -0.2 / 0.6 + 4 = 3.67, the hue 220 and the
        // saturation 0.6 / 0.8 = 0.75.
        float sector = 0;
        if (high == r) {
            sector = std::fmod((g - b) / spread, 6.0f);
        } else if (high == g) {
            sector = (b - r) / spread + 2.0f;
        } else {
            sector = (r - g) / spread + 4.0f;
        }
        float hue = std::fmod(sector * 60.0f, 360.0f);
        // fmod keeps the sign of its first operand, so a red leaning to blue comes out negative:
        // (0.8, 0.2, 0.4) gives -20, which becomes 340.
        if (hue < 0) hue += 360.0f;
        // A tiny negative hue plus 360 can round to exactly 360; writing it as 0 keeps the range
        // below 360.
        s.hue = hue >= 360.0f ? 0.0f : hue;
        // Built from unclamped means, this can pass 1: (1, 0.5, -0.25) gives 1.25.
        s.sat = spread / high;
    }
    s.r = clamp_input_unit(r);
    s.g = clamp_input_unit(g);
    s.b = clamp_input_unit(b);
    s.luma_linear = std::min(luma, 1.0f);
    return s;
}

// The same square and mean as for a picture, over one float per pixel in rows of plane.width with
// no gap between them.
ColorSample sample_plane_mean(const engine::MaskPlane& plane, float x, float y, float radius) {
    const SampleSquare sq = sample_square(plane.width, plane.height, x, y, radius);
    double sum = 0;
    std::uint64_t count = 0;
    const float* values = plane.data.data();
    for (std::uint64_t row = sq.y0; row <= sq.y1 && sq.x0 <= sq.x1; ++row) {
        for (std::uint64_t col = sq.x0; col <= sq.x1; ++col) sum += values[row * plane.width + col];
        count += sq.x1 - sq.x0 + 1;
    }
    return flat_sample(count == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(count)));
}

// A value may be of the mask or picture kind and still hold a null pointer, so the kind and the
// pointer are both tested before either sampler runs.
ColorSample sample_node_value(const engine::NodeValue& value, float x, float y, float radius) {
    if (const auto* mask = engine::as_mask(value); mask && *mask)
        return sample_plane_mean(**mask, x, y, radius);
    if (const auto* image = engine::as_image(value); image && *image)
        return sample_pixel_stats(**image, x, y, radius);
    return {};
}

// ---- the picture at a node's input ----

std::optional<std::string> tool_input_node(const UiGraphWire& ui, const graph::Graph& graph,
                                           std::string_view node_id, std::string_view port) {
    const UiGraphIndex index(ui);
    // A UI wire can name a node that the engine graph does not have, so each candidate below must
    // also pass this test. One that fails falls through to the next rule and is not an error.
    const auto exists = [&](std::string_view id) { return graph.node(id) != nullptr; };
    if (port == "out" && exists(node_id)) return std::string(node_id);
    if (port == "by" || port == "ref") {
        const UiConnection* wire = index.first_into(node_id, port);
        if (wire != nullptr && exists(wire->from_node())) return wire->from_node();
    }
    if (const UiConnection* wire = index.first_into(node_id, "in");
        wire != nullptr && exists(wire->from_node())) {
        return wire->from_node();
    }
    if (const UiNode* output = find_output_node(index); output != nullptr && exists(output->id))
        return output->id;
    return std::nullopt;
}

std::expected<std::optional<ToolInput>, std::string> render_tool_input(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, ProbeSource& probe,
    std::string_view node_id, std::string_view port) {
    if (!probe.graph) return std::unexpected(std::string(kNodeMissingText));
    auto chosen = tool_input_node(ui, *probe.graph, node_id, port);
    if (!chosen) {
        if (port == "by") return std::unexpected(std::string(kNoMaskChosenText));
        return std::optional<ToolInput>();
    }
    // Only a render loads what the graph plants beside the photograph.
    if (auto planted = plant_probe_source(app, ui, image_id, probe); !planted)
        return std::unexpected(std::move(planted.error()));
    // Filled inside the callback and read after it. ran tells whether the executor was handed over
    // and value whether the render worked, so ran is tested first; otherwise this empty
    // placeholder text could be returned as the reason.
    std::expected<engine::NodeValue, std::string> value = std::unexpected(std::string());
    auto ran = with_probe_executor(app, [&](engine::Executor& executor) {
        value = render_probe_node(executor, probe, *chosen);
    });
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<ToolInput>(ToolInput{std::move(*chosen), std::move(*value)});
}

// ---- the colour sampler ----

UiGraphWire frame_geometry_graph(const UiGraphWire& ui) {
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    const UiGraphIndex index(ui);
    // Pointers into ui.nodes or the index's nodes, copied into the new graph below before this
    // call returns.
    std::vector<const UiNode*> listed;
    if (const UiNode* output = find_output_node(index)) {
        for (const UiNode* node : geometry_nodes_above(index, registry, output->id)) {
            if (!is_roi_spliced_node(*node)) listed.push_back(node);
        }
    }
    const bool has_crop =
        std::ranges::any_of(listed, [](const UiNode* node) { return node->type == kCropType; });
    if (!has_crop) {
        // A crop that does not lead to the output still frames the picture; the first enabled one
        // in node order goes ahead of the rest of the chain.
        const auto crop = std::ranges::find_if(
            ui.nodes, [](const UiNode& node) { return node.enabled && node.type == kCropType; });
        if (crop != ui.nodes.end()) listed.insert(listed.begin(), &*crop);
    }
    UiGraphWire out;
    out.graph_id = std::string(kOriginalSource);
    out.nodes.push_back(UiNode{"src", "tervix.image_source", true, {}});
    std::string previous = "src";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // A lens node's parameters go through dng_warp_params. Id, type and enabled are set again
        // afterwards, so they hold whatever that call returned.
        UiNode copy = listed[i]->type == kLensType ? dng_warp_params(*listed[i]) : *listed[i];
        // Ids by position, together with the fixed graph id, keep the user's own node ids out of
        // the JSON text, which framed_picture uses as its key.
        copy.id = fmt::format("geometry{}", i);
        copy.type = listed[i]->type;
        copy.enabled = true;
        // The copies form one straight chain, src to geometry0 to geometry1 and so on, whatever
        // branches the UI graph had.
        out.connections.push_back(UiConnection{{previous, "out"}, {copy.id, "in"}});
        // Taken before the copy is moved into the list, which may leave its id empty.
        previous = copy.id;
        out.nodes.push_back(std::move(copy));
    }
    return out;
}

namespace {

// The photograph as the viewer frames it (its geometry nodes alone over the preview), sampled.
std::expected<ColorSample, std::string> sample_framed_photograph(const UiGraphWire& ui,
                                                                 const engine::SharedImage& preview,
                                                                 float x, float y, float radius) {
    const UiGraphWire geometry = frame_geometry_graph(ui);
    engine::SharedImage picture = preview;
    // With "src" alone there is nothing to render: the preview itself is sampled and the memo is
    // left untouched.
    if (geometry.nodes.size() > 1) {
        auto framed = framed_picture(geometry, preview);
        if (!framed) return std::unexpected(std::move(framed.error()));
        picture = std::move(*framed);
    }
    // The point is a fraction of the framed picture, after its crop and rotation, and not of the
    // preview.
    ColorSample sample = sample_pixel_stats(*picture, x, y, radius);
    sample.source = std::string(kOriginalSource);
    return sample;
}

}  // namespace

std::expected<ColorSample, std::string> sample_image_point(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, float x, float y,
    float radius, const std::optional<std::string>& curve_node,
    const std::optional<std::string>& input_port) {
    // The framed photograph needs the preview alone: none of the pictures a render of the graph
    // plants (File and Catalog pictures, vision rasters) is loaded, nor warned about, for it.
    if (!curve_node) {
        auto preview =
            open_preview_source(app, image_id, source_develop_options(ui), kDefaultPreviewEdge);
        if (!preview) return std::unexpected(std::move(preview.error()));
        return sample_framed_photograph(ui, *preview, x, y, radius);
    }
    auto probe = open_bare_probe_source(app, ui, image_id, kDefaultPreviewEdge);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto input = render_tool_input(app, ui, image_id, *probe, *curve_node,
                                   input_port.value_or(std::string("in")));
    if (!input) return std::unexpected(std::move(input.error()));
    // An empty optional means that no node was found, which is no failure here.
    if (*input) {
        ColorSample sample = sample_node_value((*input)->value, x, y, radius);
        sample.source = (*input)->node_id;
        return sample;
    }
    // The probe already holds the photograph, so the fallback needs no second load.
    return sample_framed_photograph(ui, probe->picture, x, y, radius);
}

// ---- curve lookups ----

std::string unknown_curve_lookup_text(std::string_view kind) {
    return fmt::format("no curve lookup named {}", kind);
}

// A kind other than "around" takes the tone path; lookup_curve_input turns unknown kinds away
// before they get here.
std::vector<std::vector<float>> curve_lookup_planes(std::string_view kind,
                                                    const graph::ParamMap& params,
                                                    const engine::RgbaImage& picture) {
    if (kind == "around") {
        auto planes = engine::around_planes_for_image(params, picture);
        return {std::move(planes[0]), std::move(planes[1])};
    }
    const engine::WorkPlane smoothed = engine::tone_eq_smoothed_log(params, picture);
    std::vector<float> stops(smoothed.size());
    const float* t = smoothed.data();
    // The smoothed plane is read as base-2 logarithms: a value of 3 becomes exp2(3) = 8 before
    // log_exposure puts it on the curve's axis.
    for (std::size_t i = 0; i < stops.size(); ++i) stops[i] = engine::log_exposure(std::exp2(t[i]));
    return {std::move(stops)};
}

// An index past the first plane gives the default reading. The second plane is read at the same
// index without a test of its own, so the two "around" planes must be equally long.
CurveLookup read_curve_lookup(std::string_view kind, const std::vector<std::vector<float>>& planes,
                              std::uint64_t index) {
    CurveLookup reading;
    if (planes.empty() || index >= planes[0].size()) return reading;
    if (kind != "around" || planes.size() < 2) {
        reading.value = planes[0][index];
        return reading;
    }
    const float a = planes[0][index];
    const float b = planes[1][index];
    // atan2 gives -180..180 degrees, moved to 0..360 below: a = 0 with b = -1 is -90, then 270,
    // with a chroma of 1.
    float hue = std::fmod(std::atan2(b, a) * (180.0f / std::numbers::pi_v<float>), 360.0f);
    if (hue < 0) hue += 360.0f;
    reading.value = hue >= 360.0f ? 0.0f : hue;
    reading.chroma = std::sqrt(a * a + b * b);
    return reading;
}

std::expected<std::shared_ptr<const std::vector<std::vector<float>>>, std::string>
memo_curve_lookup(const std::string& key, std::string_view kind, const graph::ParamMap& params,
                  const engine::SharedImage& picture, bool& built) {
    // Set before any return, so a hit and a refused build both report false.
    built = false;
    CurveMemo& memo = curve_memo();
    // Held while a missing lookup is built, so that two are never built at once.
    std::lock_guard lock(memo.mutex);
    for (const CurveMemo::Entry& entry : memo.entries) {
        // An entry whose picture has been freed no longer matches a live one; it stays until newer
        // builds push it out.
        if (entry.key == key && entry.picture.lock() == picture) return entry.planes;
    }
    std::shared_ptr<const std::vector<std::vector<float>>> planes;
    // Only the engine's MemoryError becomes an error text. Another exception passes through, with
    // the lock released and the memo unchanged.
    try {
        planes = std::make_shared<const std::vector<std::vector<float>>>(
            curve_lookup_planes(kind, params, *picture));
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    while (memo.entries.size() >= kCurveLookupMemoEntries) memo.entries.pop_front();
    // This and the dropping of the oldest entry come only after a build that worked, so a refused
    // one costs no kept entry.
    memo.entries.push_back(CurveMemo::Entry{key, picture, planes});
    built = true;
    g_curve_builds.fetch_add(1, std::memory_order_relaxed);
    return planes;
}

std::uint64_t curve_lookup_builds() {
    return g_curve_builds.load(std::memory_order_relaxed);
}

std::expected<CurveLookup, std::string> lookup_curve_input(const AppHooks& app,
                                                           const UiGraphWire& ui,
                                                           std::string_view image_id,
                                                           std::string_view node_id, float x,
                                                           float y, std::string_view kind) {
    auto probe = open_bare_probe_source(app, ui, image_id, kDefaultPreviewEdge);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto input = render_tool_input(app, ui, image_id, *probe, node_id, "in");
    if (!input) return std::unexpected(std::move(input.error()));
    if (!*input) return std::unexpected(std::string(kNothingFeedsText));
    const auto* image = engine::as_image((*input)->value);
    if (image == nullptr || !*image) return std::unexpected(std::string(kInputNotPictureText));
    const graph::Node* node = probe->graph->node(node_id);
    // Tested even though a value was rendered: tool_input_node may have fallen back on the output
    // node for an id the graph does not have.
    if (node == nullptr) return std::unexpected(std::string(kNodeMissingText));
    std::string key;
    // Each kind keys on its own list of parameters. An unknown kind stops here, before it could be
    // built as "tone" and kept.
    if (kind == "tone") {
        key = node_analysis_key(kind, node->params, kToneKeyParams);
    } else if (kind == "around") {
        key = node_analysis_key(kind, node->params, kAroundKeyParams);
    } else {
        return std::unexpected(unknown_curve_lookup_text(kind));
    }
    bool built = false;
    auto planes = memo_curve_lookup(key, kind, node->params, *image, built);
    if (!planes) return std::unexpected(std::move(planes.error()));
    debug_log(app, [&] {
        return fmt::format("curve lookup {} {}: {}", kind, node_id, built ? "built" : "memo");
    });
    const engine::RgbaImage& picture = **image;
    // sample_index answers 0 for a picture without pixels, which is no pixel to read, so this case
    // gets its own text first.
    if (picture.width == 0 || picture.height == 0)
        return std::unexpected(std::string(kInputEmptyText));
    return read_curve_lookup(kind, **planes, sample_index(picture.width, picture.height, x, y));
}

// ---- the recolour guard's histogram ----

std::expected<std::vector<float>, std::string> recolor_guard_histogram(const AppHooks& app,
                                                                       const UiGraphWire& ui,
                                                                       std::string_view image_id,
                                                                       std::string_view node_id) {
    auto probe = open_bare_probe_source(app, ui, image_id, kDefaultPreviewEdge);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto in = render_tool_input(app, ui, image_id, *probe, node_id, "in");
    if (!in) return std::unexpected(std::move(in.error()));
    // With "ref" not wired, tool_input_node falls back on the "in" wire, so both renders read the
    // same node and the swap below changes nothing.
    auto ref = render_tool_input(app, ui, image_id, *probe, node_id, "ref");
    if (!ref) return std::unexpected(std::move(ref.error()));
    const engine::SharedImage* in_image = *in ? engine::as_image((*in)->value) : nullptr;
    if (in_image == nullptr || !*in_image) return std::vector<float>();
    engine::SharedImage measured = *in_image;
    if (*ref) {
        const engine::SharedImage* ref_image = engine::as_image((*ref)->value);
        if (ref_image != nullptr && *ref_image && (*ref_image)->width == measured->width &&
            (*ref_image)->height == measured->height) {
            measured = *ref_image;
        }
    }
    const graph::Node* node = probe->graph->node(node_id);
    if (node == nullptr) return std::unexpected(std::string(kRecolorMissingText));
    NeutralGuardMemo& memo = neutral_guard_memo();
    // Held through the whole call, because the memo itself is passed in and the lock is taken out
    // here.
    std::lock_guard lock(memo.mutex);
    return cached_neutral_guard_histogram(memo, measured, *node);
}

}  // namespace tervix::app
