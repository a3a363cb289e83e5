/*
 * Turns the depth-map node of a graph into settings, cache keys and depth pictures, and tells
 * which planted keys need depth at all. Settings and levels come from the first enabled depth-map
 * node; the settings, the source and a fingerprint of what feeds that node then make up the cache
 * key. The levels stay out of that key and have a stamp of their own, since they are applied to a
 * finished depth picture. Pictures carry depth in red, green and blue alike, and the readers here
 * take it from red. Levels and histogram work on one minus the stored value, so changes to that
 * inversion must be made in all of them together.
 */
#include "app/lib/preview/depth_inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/lib/graph/crop_chain.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/cache_key.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "engine/sort_orders.h"
#include "vision/catalog.h"
#include "vision/depth.h"
#include "vision/depth_refine.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDepthAnything3Choice = "da3_mono_large";
// The model words are part of the hashed key text, so changing one gives every stored depth of
// that model a new key.
constexpr std::string_view kModelWordV2 = "depth_anything_v2_small";
constexpr std::string_view kModelWordV3 = "depth_anything_3_mono_large";
constexpr std::string_view kFileType = "tervix.file";
constexpr std::string_view kDepthCatalogType = "tervix.catalog";
constexpr std::string_view kDepthGroupType = "tervix.group";
constexpr std::string_view kDepthImageSourceType = "tervix.image_source";
constexpr std::string_view kGridWarpType = "tervix.grid_warp";
constexpr std::string_view kShapeWarpType = "tervix.shape_warp";
// These parameters are stripped from every node before the input fingerprint is computed, so
// moving a region of interest does not change the fingerprint through them.
constexpr std::string_view kRoiParams[] = {"roi_x",       "roi_y",       "roi_w",
                                           "roi_h",       "depth_roi_x", "depth_roi_y",
                                           "depth_roi_w", "depth_roi_h"};

// Rounded half away from zero and clamped; `low` for a missing or non-finite number.
std::uint8_t rounded_setting(const json::JsonValue& params, std::string_view key, double high) {
    const auto value = param_number(params, key);
    if (!value || !std::isfinite(*value)) return 0;
    // Clamping comes before the cast, so the result fits eight bits with the limits of 40 and 100
    // used here: 12.6 gives 13, -5 gives 0 and 250 with a limit of 100 gives 100.
    return static_cast<std::uint8_t>(std::round(std::clamp(*value, 0.0, high)));
}

float depth_param_or(const json::JsonValue& params, std::string_view key, float fallback) {
    const auto value = param_number(params, key);
    return value ? static_cast<float>(*value) : fallback;
}

// An enabled black-and-white node, its mask not switched off, whose "far_filter" (a JSON object
// or its text) has an "amount" above 0.
bool black_white_reads_depth(const UiNode& node) {
    if (!node.enabled || mask_off_param(node)) return false;
    const json::JsonValue* filter = ui_param(node.params, "far_filter");
    if (filter == nullptr) return false;
    // Owns the parsed object that `filter` points to afterwards, so it has to live until the
    // amount has been read.
    std::optional<json::JsonValue> parsed;
    if (const auto* text = filter->if_string()) {
        // A filter text above 65536 bytes is not parsed and counts as switched off, as does one
        // that fails to parse.
        if (text->size() > 65536) return false;
        auto read = json::parse_json_value(*text);
        if (!read) return false;
        parsed = std::move(*read);
        filter = &*parsed;
    }
    const auto amount = param_number(*filter, "amount");
    return amount && *amount > 0.0;
}

// The model is absent here because the key text already names it. Edges 50 and size 518 with the
// rest at 0 give "|e50f0n0x0s518".
std::string settings_suffix(const DepthMapSettings& s) {
    return fmt::format("|e{}f{}n{}x{}s{}", s.edges, s.flatten, s.near_clip, s.far_clip, s.size);
}

}  // namespace

// ---- settings ----

const UiNode* first_depth_map_node(const UiGraphWire& graph) {
    // Graph order decides: with two enabled depth-map nodes the settings, levels and input
    // fingerprint all follow the earlier one.
    for (const UiNode& node : graph.nodes)
        if (node.type == kDepthMapType && node.enabled) return &node;
    return nullptr;
}

DepthMapSettings depth_map_settings(const UiGraphWire& graph) {
    DepthMapSettings settings;
    const UiNode* node = first_depth_map_node(graph);
    if (node == nullptr) return settings;
    const json::JsonValue& p = node->params;
    settings.depth_anything_3 = param_text_value(p, "model") == kDepthAnything3Choice;
    // Each model has its own default input size, used when "size" is missing or not finite. The
    // model must therefore be known before the size is snapped.
    const double fallback = settings.depth_anything_3 ? 504.0 : 518.0;
    const auto size = param_number(p, "size");
    settings.size = vision::snap_depth_input_size(
        settings.depth_anything_3, size && std::isfinite(*size) ? *size : fallback);
    settings.edges = rounded_setting(p, "edges", 100);
    settings.flatten = rounded_setting(p, "flatten", 100);
    settings.near_clip = rounded_setting(p, "near_clip", 40);
    settings.far_clip = rounded_setting(p, "far_clip", 40);
    return settings;
}

// Packs the settings into one word: size in bits 0 to 15, edges from 16, flatten from 24, near
// clip from 32, far clip from 40 and the model from 48. Size 518 with edges 50 and the rest at 0
// gives 0x320206. depth_settings_from_word must use the same layout.
std::uint64_t depth_settings_word(const DepthMapSettings& s) {
    return std::uint64_t{s.size} | std::uint64_t{s.edges} << 16 | std::uint64_t{s.flatten} << 24 |
           std::uint64_t{s.near_clip} << 32 | std::uint64_t{s.far_clip} << 40 |
           std::uint64_t{s.depth_anything_3 ? 1u : 0u} << 48;
}

DepthMapSettings depth_settings_from_word(std::uint64_t word) {
    DepthMapSettings s;
    s.size = static_cast<std::uint16_t>(word & 0xffff);
    // The cast keeps the low eight bits after the shift, which drops the fields lying above.
    s.edges = static_cast<std::uint8_t>(word >> 16);
    s.flatten = static_cast<std::uint8_t>(word >> 24);
    s.near_clip = static_cast<std::uint8_t>(word >> 32);
    s.far_clip = static_cast<std::uint8_t>(word >> 40);
    s.depth_anything_3 = ((word >> 48) & 0xff) != 0;
    return s;
}

// When this holds, normalize_depth_percentiles hands the depth back unchanged.
bool depth_refinement_off(const DepthMapSettings& s) {
    return s.edges == 0 && s.flatten == 0 && s.near_clip == 0 && s.far_clip == 0;
}

// The clips may still be set here, unlike in depth_refinement_off.
bool depth_unsmoothed(const DepthMapSettings& s) {
    return s.edges == 0 && s.flatten == 0;
}

std::optional<engine::DepthBand> depth_levels_params(const UiGraphWire& graph) {
    const UiNode* node = first_depth_map_node(graph);
    if (node == nullptr) return std::nullopt;
    const json::JsonValue& p = node->params;
    engine::DepthBand band;
    band.black = depth_param_or(p, "depth_black", 0.0f);
    band.white = depth_param_or(p, "depth_white", 1.0f);
    // The floor keeps gamma above zero, whatever the node holds.
    band.gamma = std::max(depth_param_or(p, "depth_gamma", 1.0f), 0.1f);
    // Softness is a percentage of a quarter of the depth range: 40 becomes 0.4 * 0.25 = 0.1.
    band.black_soft = depth_param_or(p, "depth_black_soft", 0.0f) / 100.0f * 0.25f;
    band.white_soft = depth_param_or(p, "depth_white_soft", 0.0f) / 100.0f * 0.25f;
    // Levels that change nothing are reported as none, so a caller can skip the levelling step
    // altogether.
    if (band.black == 0.0f && band.white == 1.0f && band.gamma == 1.0f &&
        band.black_soft == 0.0f && band.white_soft == 0.0f)
        return std::nullopt;
    band.on = true;
    return band;
}

// ---- keys ----

std::uint64_t depth_cache_key(std::string_view source, const DepthMapSettings& settings,
                              std::optional<std::uint64_t> input) {
    std::string text = fmt::format("depth|{}|{}|16", source,
                                   settings.depth_anything_3 ? kModelWordV3 : kModelWordV2);
    // The input fingerprint separates depths of one source computed from differently edited
    // pictures; without one the key stands for the source alone.
    if (input) text += fmt::format("|i{:016x}", *input);
    // Default settings add nothing, so their key text stays in the short form.
    if (settings != DepthMapSettings{}) text += settings_suffix(settings);
    return base::fnv1a64(text);
}

std::vector<std::uint64_t> other_depth_model_keys(std::span<const bool> models,
                                                  const DepthMapSettings& settings, double edge,
                                                  std::string_view source,
                                                  std::optional<std::uint64_t> input) {
    std::vector<std::uint64_t> keys;
    for (const bool model : models) {
        if (model == settings.depth_anything_3) continue;
        DepthMapSettings other = settings;
        other.depth_anything_3 = model;
        // The size is part of the key and is snapped per model, so it has to be worked out again
        // for the other model instead of being copied.
        other.size = vision::snap_depth_input_size(model, edge);
        keys.push_back(depth_cache_key(source, other, input));
    }
    return keys;
}

std::vector<std::uint64_t> fallback_depth_keys(std::string_view source,
                                               const DepthMapSettings& settings,
                                               std::optional<std::uint64_t> input) {
    // Both models are listed and the one in use is skipped, so exactly one key comes back.
    constexpr bool kModels[] = {false, true};
    return other_depth_model_keys(kModels, settings, settings.size, source, input);
}

std::string levels_stamp_text(std::uint64_t stamp, const engine::DepthBand& band) {
    // Four decimals are kept, so levels differing by less than that can share a stamp: gamma
    // 1.00001 and 1.0 both print as 1.0000.
    return fmt::format("{:x}|levels|{:.4f}|{:.4f}|{:.4f}|{:.4f}|{:.4f}", stamp, band.black,
                       band.white, band.gamma, band.black_soft, band.white_soft);
}

std::uint64_t levels_stamp(std::uint64_t stamp, const engine::DepthBand& band) {
    return base::fnv1a64(levels_stamp_text(stamp, band));
}

std::uint64_t file_depth_key(std::uint64_t source_fingerprint) {
    return base::fnv1a64(fmt::format("filedepth|{}", source_fingerprint));
}

std::optional<std::uint64_t> depth_input_fingerprint(const UiGraphWire& graph,
                                                     std::string_view key_text,
                                                     std::optional<std::uint64_t> file_depth) {
    // A depth that comes with the file does not depend on the edits above the node, so its key is
    // returned before any graph work.
    if (file_depth) return file_depth;
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    // Region splices, and the geometry above the depth node unless a warp is among it.
    std::unordered_set<std::string> removed = depth_geometry_to_bypass(graph);
    // Region splices join the bypassed geometry, so both vanish from the reduced graph and cannot
    // affect the fingerprint.
    for (const UiNode& node : graph.nodes)
        if (is_roi_spliced_node(node)) removed.insert(node.id);
    UiGraphWire reduced;
    reduced.graph_id = graph.graph_id;
    for (const UiNode& node : graph.nodes) {
        if (removed.contains(node.id)) continue;
        UiNode kept = node;
        for (const std::string_view key : kRoiParams) erase_ui_param(kept.params, key);
        reduced.nodes.push_back(std::move(kept));
    }
    // Finds what feeds a node's "in" port; the first matching connection counts.
    const auto feed_of = [&](const std::string& id) -> const UiConnection* {
        for (const UiConnection& c : graph.connections)
            if (c.to_node() == id && c.to_port() == "in") return &c;
        return nullptr;
    };
    // Reconnects the graph around the removed nodes. With source -> crop -> depth and the crop
    // removed, the wire into the crop is dropped and the wire into depth is moved to start at the
    // source.
    for (const UiConnection& c : graph.connections) {
        if (removed.contains(c.to_node())) continue;
        UiConnection wire = c;
        std::unordered_set<std::string> seen;
        // Follows a chain of removed nodes upwards; `seen` ends the walk if the connections form a
        // loop.
        while (removed.contains(wire.from_node()) && seen.insert(wire.from_node()).second) {
            const UiConnection* feed = feed_of(wire.from_node());
            if (feed == nullptr) break;
            wire.from = feed->from;
        }
        // The walk ended on a removed node, because it has no input or lies in a loop, so there is
        // nothing to connect to.
        if (removed.contains(wire.from_node())) continue;
        reduced.connections.push_back(std::move(wire));
    }
    const UiNode* depth = first_depth_map_node(reduced);
    if (depth == nullptr) return std::nullopt;
    const UiConnection* into = nullptr;
    for (const UiConnection& c : reduced.connections) {
        if (c.to_node() == depth->id && c.to_port() == "in") {
            into = &c;
            break;
        }
    }
    if (into == nullptr) return std::nullopt;
    auto built = build_engine_graph(reduced, registry);
    if (!built) return std::nullopt;
    engine::SourceTable sources;
    // All sources share one empty picture; what tells them apart is the key registered with it.
    const auto placeholder = std::make_shared<const engine::RgbaImage>();
    for (const UiNode& node : reduced.nodes) {
        std::optional<std::uint64_t> key;
        if (node.type == kFileType) {
            const std::string path = node_text_param(node, "path");
            // A file node without a path still gets an entry, under key 0.
            key = path.empty() ? 0 : source_fingerprint(fs::path(path));
        } else if (node.type == kDepthCatalogType) {
            // Catalog nodes are told apart by node id, not by picture content.
            key = base::fnv1a64("catalog|" + node.id);
        } else if (node.type == kDepthGroupType || node.type == kDepthImageSourceType) {
            // The suffix is fixed, so the key follows key_text alone, and all group and
            // image-source nodes of a graph share it.
            key = base::fnv1a64(fmt::format("{}|full0|edge2048", key_text));
        }
        if (key) sources[node.id] = engine::RegisteredSource{placeholder, *key, false};
    }
    try {
        // The key asked for is that of the node feeding the depth map, so the depth node's own
        // settings stay out of it; depth_cache_key adds them separately.
        auto key = engine::fresh_node_cache_key(*built, into->from_node(), sources);
        if (!key) return std::nullopt;
        return *key;
    } catch (const engine::MemoryError&) {
        // A memory refusal becomes "no fingerprint" instead of leaving the function as an
        // exception.
        return std::nullopt;
    }
}

std::unordered_set<std::string> depth_node_geometry(const UiGraphWire& graph) {
    std::unordered_set<std::string> ids;
    const UiNode* depth = first_depth_map_node(graph);
    if (depth == nullptr) return ids;
    // This set is what depth_input_fingerprint bypasses. Subtracting it and the region splices
    // leaves the geometry that the depth input still contains.
    const std::unordered_set<std::string> baked = depth_geometry_to_bypass(graph);
    const UiGraphIndex index(graph);
    for (const UiNode* node :
         geometry_nodes_above(index, graph::engine_node_registry(), depth->id)) {
        if (!is_roi_spliced_node(*node) && !baked.contains(node->id)) ids.insert(node->id);
    }
    return ids;
}

std::uint64_t depth_subject_key(std::string_view a, std::optional<std::uint64_t> value,
                                std::string_view b) {
    // The optional value goes last with its own "|i" mark, so a call without one yields a
    // different text from a call with 0.
    std::string text = fmt::format("depthsubject|{}|{}", a, b);
    if (value) text += fmt::format("|i{:016x}", *value);
    return base::fnv1a64(text);
}

std::uint64_t normals_model_key(std::string_view identity) {
    return base::fnv1a64(fmt::format("normals|{}|moge_2_vits_normal|2025.07|model", identity));
}

float depth_value_at(const UiGraphWire& graph, const engine::SharedImage& depth, bool whole_frame,
                     std::optional<std::uint64_t> depth_input, double x, double y,
                     std::uint32_t radius) {
    std::unordered_set<std::string> skip;
    // These nodes are left out of the geometry applied below when the depth was made from an
    // edited input and does not cover the whole frame.
    if (!whole_frame && depth_input) skip = depth_node_geometry(graph);
    engine::SharedImage shown = depth;
    const UiGraphIndex index(graph);
    // Without an output node the depth is sampled as it was passed in.
    if (const UiNode* output = find_output_node(index))
        shown = apply_upstream_geometry(graph, output->id, skip, depth);
    if (!shown || shown->width == 0 || shown->height == 0) return 0.0f;
    // NaN is caught first because std::clamp would let it through, and the later conversion to an
    // integer needs a finite number.
    const auto clamp01 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    // Positions 0 and 1 fall on the first and last pixel: at width 5, x = 0.5 gives 0.5 * 4 =
    // column 2.
    const auto column = static_cast<std::int64_t>(
        std::round(clamp01(x) * static_cast<double>(shown->width - 1)));
    const auto row = static_cast<std::int64_t>(
        std::round(clamp01(y) * static_cast<double>(shown->height - 1)));
    const auto red = [&](std::int64_t c, std::int64_t r) {
        return shown->data.data()[(static_cast<std::uint64_t>(r) * shown->width +
                                   static_cast<std::uint64_t>(c)) * 4];
    };
    float value = red(column, row);
    if (radius > 0) {
        // The cap at 32 bounds the window to 65 x 65 samples.
        const std::int64_t r = std::min<std::uint32_t>(radius, 32);
        std::vector<float> window;
        // The window is cut at the picture's borders, so radius 1 in a corner of a larger picture
        // reads 4 samples, not 9.
        for (std::int64_t yy = std::max<std::int64_t>(0, row - r);
             yy <= std::min<std::int64_t>(static_cast<std::int64_t>(shown->height) - 1, row + r); ++yy) {
            for (std::int64_t xx = std::max<std::int64_t>(0, column - r);
                 xx <= std::min<std::int64_t>(static_cast<std::int64_t>(shown->width) - 1, column + r);
                 ++xx) {
                const float v = red(xx, yy);
                // Samples that are not finite are left out of the median; if none remain, the
                // centre value stands.
                if (std::isfinite(v)) window.push_back(v);
            }
        }
        if (!window.empty()) {
            std::ranges::stable_sort(window, engine::depth_sample_less);
            // Takes the middle of the sorted samples, the upper of the two middle ones for an even
            // count: index 2 of 4.
            value = window[window.size() / 2];
        }
    }
    if (const auto band = depth_levels_params(graph)) {
        // Levels are applied after the median and on the inverted value, as levelled_depth_value
        // does: a stored 0.8 is weighed at about 0.2.
        const float q = std::clamp(1.0f - value, 0.0f, 1.0f);
        return 1.0f - band->weight(q);
    }
    return value;
}

// ---- which keys need depth ----

bool graph_needs_depth(const UiGraphWire& graph, std::string_view key) {
    // The planted key names a node, and its "@depth" ending decides which kind of node is looked
    // for.
    const std::string_view node_id = planted_key_node(key);
    const bool depth_key = key.ends_with("@depth");
    for (const UiNode& node : graph.nodes) {
        if (node.id != node_id) continue;
        if (!depth_key) {
            // A black-and-white node reads depth through its far filter when that is on.
            if (node.type == kBlackWhiteType && black_white_reads_depth(node)) return true;
            continue;
        }
        if (node.type != kDepthMapType) continue;
        // A depth-map node needs depth only when something is wired to its depth output; otherwise
        // the search goes on.
        for (const UiConnection& c : graph.connections)
            if (c.from_node() == node.id && c.from_port() == kDepthPort) return true;
    }
    return false;
}

std::vector<std::string> collect_needed_depth_keys(const SourceValueMap& table,
                                                   const UiGraphWire& graph) {
    std::vector<std::string> keys;
    // Only keys already in the table are considered, so a wired depth node without an entry is not
    // reported here; wired_depth_keys starts from the graph instead.
    for (const auto& entry : table) {
        if (graph_needs_depth(graph, entry.first)) keys.push_back(entry.first);
    }
    return keys;
}

std::vector<std::string> wired_depth_keys(const UiGraphWire& graph) {
    std::vector<std::string> keys;
    for (const UiNode& node : graph.nodes) {
        if (node.type != kDepthMapType) continue;
        std::string key = node.id + "@depth";
        // Nodes sharing an id yield the key once.
        if (std::ranges::find(keys, key) != keys.end()) continue;
        if (graph_needs_depth(graph, key)) keys.push_back(std::move(key));
    }
    return keys;
}

// ---- depth pictures ----

engine::RgbaImage depth_plane_picture(std::span<const float> plane, std::uint64_t width,
                                      std::uint64_t height) {
    // The memory starts uninitialised, so the loop has to write all four channels of every pixel.
    engine::RgbaImage picture = engine::RgbaImage::create_uninit(width, height);
    float* out = picture.data.data();
    // A plane shorter than the picture is filled up with 0 and a longer one is cut: 6 samples for
    // a 4 x 2 picture leave the last two pixels at 0.
    const std::uint64_t count = std::min<std::uint64_t>(plane.size(), width * height);
    engine::parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            const float v = i < count ? plane[i] : 0.0f;
            out[i * 4] = v;
            out[i * 4 + 1] = v;
            out[i * 4 + 2] = v;
            out[i * 4 + 3] = 1.0f;
        }
    });
    return picture;
}

// Undoes depth_plane_picture by taking every fourth float.
std::vector<float> red_plane(const engine::RgbaImage& picture) {
    const std::uint64_t count = picture.width * picture.height;
    std::vector<float> plane(count);
    const float* in = picture.data.data();
    for (std::uint64_t i = 0; i < count; ++i) plane[i] = in[i * 4];
    return plane;
}

namespace {

// Inverts the depth, weighs it with the band and inverts it back, so the band's black and white
// apply to one minus the stored value.
float levelled_depth_value(float v, const engine::DepthBand& band) {
    return 1.0f - band.weight(std::clamp(1.0f - v, 0.0f, 1.0f));
}

}  // namespace

// Works in place and leaves alpha alone. Each pixel depends only on its own red value, so rows can
// run in parallel.
void level_depth(engine::RgbaImage& depth, const engine::DepthBand& band) {
    float* p = depth.data.data();
    const std::uint64_t width = depth.width;
    engine::parallel_rows(depth.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            const float v = levelled_depth_value(p[i * 4], band);
            p[i * 4] = v;
            p[i * 4 + 1] = v;
            p[i * 4 + 2] = v;
        }
    });
}

void level_depth_plane(std::span<float> plane, std::uint64_t width,
                       const engine::DepthBand& band) {
    // A zero width would divide by zero in the row count below.
    if (width == 0) return;
    float* p = plane.data();
    // Only whole rows are levelled: 10 samples at width 4 make two rows, and the last 2 samples
    // stay as they are.
    engine::parallel_rows(plane.size() / width, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i)
            p[i] = levelled_depth_value(p[i], band);
    });
}

engine::RgbaImage levelled_depth(const engine::RgbaImage& depth, const engine::DepthBand& band) {
    // The copy keeps the caller's picture unlevelled, as level_depth overwrites what it is given.
    engine::RgbaImage out = depth.clone();
    level_depth(out, band);
    return out;
}

std::vector<float> normalize_depth_percentiles(std::span<const float> depth,
                                               std::span<const float> guide, std::uint32_t width,
                                               std::uint32_t height,
                                               const DepthMapSettings& settings) {
    // With all four settings at 0 the depth is copied as it is and the guide is not read.
    if (depth_refinement_off(settings)) return {depth.begin(), depth.end()};
    // The stretch comes first, so the refinement sees clipped values. Settings are percentages: a
    // near clip of 40 is passed as 0.4.
    std::vector<float> clipped =
        vision::depth_percentile_stretch(depth, static_cast<float>(settings.near_clip) / 100.0f,
                                         static_cast<float>(settings.far_clip) / 100.0f);
    return vision::refine_depth_with_photo(clipped, guide, width, height,
                                           static_cast<float>(settings.edges) / 100.0f,
                                           static_cast<float>(settings.flatten) / 100.0f);
}

std::vector<float> depth_histogram_bins(const engine::RgbaImage& depth, std::size_t bins) {
    std::vector<float> out(bins, 0.0f);
    if (bins == 0) return out;
    const float* p = depth.data.data();
    for (std::uint64_t i = 0; i < depth.width * depth.height; ++i) {
        // NaN counts as depth 0 and so lands in the last bin.
        const float v = std::isnan(p[i * 4]) ? 0.0f : p[i * 4];
        // The axis is inverted: a stored 1 goes to the first bin and a stored 0 to the last.
        const double c = std::clamp(1.0 - static_cast<double>(v), 0.0, 1.0);
        // With 10 bins a stored 0.25 gives 0.75 * 10 = 7.5, so bin 7. A stored 0 gives exactly 10,
        // which the limit brings back to bin 9.
        const auto bin = std::min(static_cast<std::size_t>(c * static_cast<double>(bins)), bins - 1);
        out[bin] += 1.0f;
    }
    const float most = *std::ranges::max_element(out);
    // The tallest bin becomes 1. A picture without pixels has only empty bins, and the divisor 1
    // keeps them at 0 instead of dividing by zero.
    const float divisor = most > 0.0f ? most : 1.0f;
    for (float& v : out) v /= divisor;
    return out;
}

}  // namespace tervix::app
