/*
 * Turns the depth settings of a graph and the picture that feeds its depth node into 64-bit keys,
 * finds the rasters stored under those keys, and plants them in the table of sources a render
 * reads. The usual path is settings, then an input fingerprint, then a cache key, then a look-up
 * in the session, on disk, in the photograph's own OpenEXR pass and lastly under the other model's
 * key. Depth levels go on after the look-up and change the stamp, so stored rasters stay
 * unlevelled. The depth view and the key light shape the same rasters further, with the subject's
 * range and the geometry above the node. No model runs here: a raster that cannot be found or read
 * is left out of the table.
 */
#include "app/lib/vision/depth_inputs.h"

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
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/render/session_jobs.h"
#include "app/lib/vision/raster_keys.h"
#include "app/lib/vision/vision_inputs.h"
#include "app/lib/vision/vision_steps.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/cache_key.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/encode/png_encode.h"
#include "io/exr/exr_decode.h"
#include "vision/catalog.h"
#include "vision/depth.h"
#include "vision/depth_refine.h"
#include "vision/prepare.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDepthAnything3Choice = "da3_mono_large";
// These two words are hashed into the depth cache key by depth_cache_key. A changed letter gives
// new keys, and rasters already stored under the old ones are no longer found.
constexpr std::string_view kModelWordV2 = "depth_anything_v2_small";
constexpr std::string_view kModelWordV3 = "depth_anything_3_mono_large";
constexpr std::string_view kFileType = "tervix.file";
constexpr std::string_view kCatalogType = "tervix.catalog";
constexpr std::string_view kGroupType = "tervix.group";
constexpr std::string_view kImageSourceType = "tervix.image_source";
constexpr std::string_view kGridWarpType = "tervix.grid_warp";
constexpr std::string_view kShapeWarpType = "tervix.shape_warp";
// Stripped from the kept nodes before the depth input is fingerprinted, so a moved or resized
// region of interest leaves the depth key as it was.
constexpr std::string_view kRoiParams[] = {"roi_x",       "roi_y",       "roi_w",
                                           "roi_h",       "depth_roi_x", "depth_roi_y",
                                           "depth_roi_w", "depth_roi_h"};

// Rounded half away from zero and clamped; `low` for a missing or non-finite number.
std::uint8_t rounded_setting(const json::JsonValue& params, std::string_view key, double high) {
    // The finiteness test comes before the clamp because std::clamp lets NaN through and casting
    // NaN to an integer is undefined. Callers pass 40 or 100 as `high`, so the result fits a byte:
    // 140 against 40 gives 40, 12.5 gives 13, and a missing number gives 0.
    const auto value = param_number(params, key);
    if (!value || !std::isfinite(*value)) return 0;
    return static_cast<std::uint8_t>(std::round(std::clamp(*value, 0.0, high)));
}

// The fallback covers a missing number only. A value that is present is narrowed to float without
// a range check, so limits such as the gamma floor are the caller's job.
float number_or(const json::JsonValue& params, std::string_view key, float fallback) {
    const auto value = param_number(params, key);
    return value ? static_cast<float>(*value) : fallback;
}

// An enabled black-and-white node, its mask not switched off, whose "far_filter" (a JSON object
// or its text) has an "amount" above 0.
bool black_white_reads_depth(const UiNode& node) {
    if (!node.enabled || mask_off_param(node)) return false;
    const json::JsonValue* filter = ui_param(node.params, "far_filter");
    if (filter == nullptr) return false;
    // Declared outside the branch because `filter` is pointed into it below. It has to live until
    // the amount has been read.
    std::optional<json::JsonValue> parsed;
    if (const auto* text = filter->if_string()) {
        // Text above 64 KiB counts as no filter and is not parsed at all.
        if (text->size() > 65536) return false;
        auto read = json::parse_json_value(*text);
        if (!read) return false;
        parsed = std::move(*read);
        filter = &*parsed;
    }
    const auto amount = param_number(*filter, "amount");
    return amount && *amount > 0.0;
}

// The letters keep neighbouring numbers apart in the hashed text. Edges 50, flatten 0, near 5, far
// 0 and size 518 give "|e50f0n5x0s518".
std::string settings_suffix(const DepthMapSettings& s) {
    return fmt::format("|e{}f{}n{}x{}s{}", s.edges, s.flatten, s.near_clip, s.far_clip, s.size);
}

}  // namespace

// ---- settings ----

const UiNode* first_depth_map_node(const UiGraphWire& graph) {
    // The first enabled node in graph order wins, and later depth nodes do not affect the
    // settings. The pointer leads into `graph.nodes`, so it lasts only while the graph is alive
    // and its node list unchanged.
    for (const UiNode& node : graph.nodes)
        if (node.type == kDepthMapType && node.enabled) return &node;
    return nullptr;
}

// Without an enabled depth node the default-constructed settings come back, the same value that
// depth_cache_key leaves out of its text. A model text other than the one known choice falls to
// the second version's model.
DepthMapSettings depth_map_settings(const UiGraphWire& graph) {
    DepthMapSettings settings;
    const UiNode* node = first_depth_map_node(graph);
    if (node == nullptr) return settings;
    const json::JsonValue& p = node->params;
    settings.depth_anything_3 = param_text_value(p, "model") == kDepthAnything3Choice;
    // The model has to be settled before the size, since both the fallback and the snapping depend
    // on it. A missing or non-finite size takes the fallback, and the snapped size is what enters
    // the cache key.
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

// Packs the settings into one word: size in bits 0 to 15, then a byte each for edges, flatten,
// near clip and far clip, and the model flag from bit 48. The fields are widened first because
// shifting a promoted int by 32 or more is undefined. Size 518 (0x206) with edges 50 (0x32) and
// the rest 0 gives 0x320206.
std::uint64_t depth_settings_word(const DepthMapSettings& s) {
    return std::uint64_t{s.size} | std::uint64_t{s.edges} << 16 | std::uint64_t{s.flatten} << 24 |
           std::uint64_t{s.near_clip} << 32 | std::uint64_t{s.far_clip} << 40 |
           std::uint64_t{s.depth_anything_3 ? 1u : 0u} << 48;
}

// The inverse of depth_settings_word, so shifts and widths must change in both together. The byte
// casts drop the higher fields, and a non-zero byte at bit 48 reads as the third version's model.
DepthMapSettings depth_settings_from_word(std::uint64_t word) {
    DepthMapSettings s;
    s.size = static_cast<std::uint16_t>(word & 0xffff);
    s.edges = static_cast<std::uint8_t>(word >> 16);
    s.flatten = static_cast<std::uint8_t>(word >> 24);
    s.near_clip = static_cast<std::uint8_t>(word >> 32);
    s.far_clip = static_cast<std::uint8_t>(word >> 40);
    s.depth_anything_3 = ((word >> 48) & 0xff) != 0;
    return s;
}

// Size and model are left out on purpose of the test: they change what the model produces, not
// whether the stretch and refinement run afterwards.
bool depth_refinement_off(const DepthMapSettings& s) {
    return s.edges == 0 && s.flatten == 0 && s.near_clip == 0 && s.far_clip == 0;
}

// Clips are ignored here, unlike in depth_refinement_off. They remap values without mixing
// neighbouring pixels, while edges and flatten go to the photo-guided refinement.
// plant_depth_inputs uses this for the `exact` flag.
bool depth_unsmoothed(const DepthMapSettings& s) {
    return s.edges == 0 && s.flatten == 0;
}

// Levels that change nothing answer none, which lets callers skip the copy and the new stamp. The
// exact float comparisons hold because an untouched dial yields the very constants compared with.
// A softness dial of 0 to 100 maps to 0 to 0.25, so 40 becomes 0.1, and gamma is held at 0.1 or
// more.
std::optional<engine::DepthBand> depth_levels_params(const UiGraphWire& graph) {
    const UiNode* node = first_depth_map_node(graph);
    if (node == nullptr) return std::nullopt;
    const json::JsonValue& p = node->params;
    engine::DepthBand band;
    band.black = number_or(p, "depth_black", 0.0f);
    band.white = number_or(p, "depth_white", 1.0f);
    band.gamma = std::max(number_or(p, "depth_gamma", 1.0f), 0.1f);
    band.black_soft = number_or(p, "depth_black_soft", 0.0f) / 100.0f * 0.25f;
    band.white_soft = number_or(p, "depth_white_soft", 0.0f) / 100.0f * 0.25f;
    if (band.black == 0.0f && band.white == 1.0f && band.gamma == 1.0f &&
        band.black_soft == 0.0f && band.white_soft == 0.0f)
        return std::nullopt;
    band.on = true;
    return band;
}

// ---- keys ----

std::uint64_t depth_cache_key(std::string_view source, const DepthMapSettings& settings,
                              std::optional<std::uint64_t> input) {
    // This text is the identity of a stored depth raster, and changing its form makes existing
    // files unreachable. The input part appears only when there is a fingerprint, and default
    // settings add no suffix. With neither, the text for image "a" is
    // "depth|a|depth_anything_v2_small|16".
    std::string text = fmt::format("depth|{}|{}|16", source,
                                   settings.depth_anything_3 ? kModelWordV3 : kModelWordV2);
    if (input) text += fmt::format("|i{:016x}", *input);
    if (settings != DepthMapSettings{}) text += settings_suffix(settings);
    return base::fnv1a64(text);
}

// The keys the same settings would have under the other models, in the order of `models`. The size
// has to be snapped again for the other model, because depth_map_settings snaps it before it
// enters a key and an unsnapped size would match no stored raster.
std::vector<std::uint64_t> other_depth_model_keys(std::span<const bool> models,
                                                  const DepthMapSettings& settings, double edge,
                                                  std::string_view source,
                                                  std::optional<std::uint64_t> input) {
    std::vector<std::uint64_t> keys;
    for (const bool model : models) {
        if (model == settings.depth_anything_3) continue;
        DepthMapSettings other = settings;
        other.depth_anything_3 = model;
        other.size = vision::snap_depth_input_size(model, edge);
        keys.push_back(depth_cache_key(source, other, input));
    }
    return keys;
}

// With two models there is exactly one fallback: the same dials and input under the model not
// chosen. The present size is passed as the edge to snap.
std::vector<std::uint64_t> fallback_depth_keys(std::string_view source,
                                               const DepthMapSettings& settings,
                                               std::optional<std::uint64_t> input) {
    constexpr bool kModels[] = {false, true};
    return other_depth_model_keys(kModels, settings, settings.size, source, input);
}

// Four decimals set the resolution of a levels stamp: 0.25004 and 0.25 both print as 0.2500 and
// share a levelled raster. The raster's own stamp comes first, so the same levels over another
// depth map get another stamp.
std::string levels_stamp_text(std::uint64_t stamp, const engine::DepthBand& band) {
    return fmt::format("{:x}|levels|{:.4f}|{:.4f}|{:.4f}|{:.4f}|{:.4f}", stamp, band.black,
                       band.white, band.gamma, band.black_soft, band.white_soft);
}

std::uint64_t levels_stamp(std::uint64_t stamp, const engine::DepthBand& band) {
    return base::fnv1a64(levels_stamp_text(stamp, band));
}

// The prefix keeps these keys apart from other hashes of the same fingerprint. A changed
// fingerprint of the file gives a new key and so a new depth input.
std::uint64_t file_depth_key(std::uint64_t source_fingerprint) {
    return base::fnv1a64(fmt::format("filedepth|{}", source_fingerprint));
}

// Fingerprints the picture the depth node is fed, so edits below the node leave the depth key
// alone and edits above it change it. A file depth key is returned as it is, because a depth pass
// does not depend on the graph. Otherwise the graph is reduced, rewired and built, and the answer
// is the cache key of the node wired into "in". None comes back without such a node or wire, for a
// graph that does not build, or when memory runs out.
std::optional<std::uint64_t> depth_input_fingerprint(const UiGraphWire& graph,
                                                     std::string_view key_text,
                                                     std::optional<std::uint64_t> file_depth) {
    if (file_depth) return file_depth;
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    // Region splices, and the geometry above the depth node unless a warp is among it.
    std::unordered_set<std::string> removed = depth_geometry_to_bypass(graph);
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
    // Finds the wire into a node's main input. Mask wires and other ports are passed over, so a
    // removed node is bridged along its picture path.
    const auto feed_of = [&](const std::string& id) -> const UiConnection* {
        for (const UiConnection& c : graph.connections)
            if (c.to_node() == id && c.to_port() == "in") return &c;
        return nullptr;
    };
    for (const UiConnection& c : graph.connections) {
        // A wire into a removed node has no end left and is dropped, which also drops its mask
        // inputs.
        if (removed.contains(c.to_node())) continue;
        UiConnection wire = c;
        // Bridges removed nodes by moving the wire's start upstream until it reaches a kept node:
        // source to crop to depth becomes source to depth. `seen` ends the walk when removed nodes
        // form a ring.
        std::unordered_set<std::string> seen;
        while (removed.contains(wire.from_node()) && seen.insert(wire.from_node()).second) {
            const UiConnection* feed = feed_of(wire.from_node());
            if (feed == nullptr) break;
            wire.from = feed->from;
        }
        // The walk ended on a removed node, either because nothing feeds it or because of a ring.
        // The wire cannot be attached anywhere, so it goes.
        if (removed.contains(wire.from_node())) continue;
        reduced.connections.push_back(std::move(wire));
    }
    // Searched again in the reduced graph, since the fingerprint has to follow the rewired
    // connections and not the original ones.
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
    // A key is wanted here, not a render, so one empty picture fills the image slot of the
    // registered sources and the stamps carry the identity.
    const auto placeholder = std::make_shared<const engine::RgbaImage>();
    for (const UiNode& node : reduced.nodes) {
        std::optional<std::uint64_t> key;
        if (node.type == kFileType) {
            // A file node is identified by the fingerprint of its file, so replacing the file
            // changes the depth key. An empty path gets stamp 0 without touching the disk.
            const std::string path = node_text_param(node, "path");
            key = path.empty() ? 0 : source_fingerprint(fs::path(path));
        } else if (node.type == kCatalogType) {
            key = base::fnv1a64("catalog|" + node.id);
        } else if (node.type == kGroupType || node.type == kImageSourceType) {
            // Groups and image sources share one stamp, as they stand for the same photograph
            // whose identity is `key_text`. The edge is written out in this text, separately from
            // kDepthToolsEdge.
            key = base::fnv1a64(fmt::format("{}|full0|edge2048", key_text));
        }
        if (key) sources[node.id] = engine::RegisteredSource{placeholder, *key, false};
    }
    try {
        auto key = engine::fresh_node_cache_key(*built, into->from_node(), sources);
        if (!key) return std::nullopt;
        return *key;
    } catch (const engine::MemoryError&) {
        return std::nullopt;
    }
}

// The geometry a depth raster has already gone through, which callers must not apply to it again.
// Despite its name, `baked` holds the nodes left out of the depth input. Those and the region
// splices are subtracted, so the result is empty when the depth key leaves out all the geometry
// above the node.
std::unordered_set<std::string> depth_node_geometry(const UiGraphWire& graph) {
    std::unordered_set<std::string> ids;
    const UiNode* depth = first_depth_map_node(graph);
    if (depth == nullptr) return ids;
    const std::unordered_set<std::string> baked = depth_geometry_to_bypass(graph);
    const UiGraphIndex index(graph);
    for (const UiNode* node :
         geometry_nodes_above(index, graph::engine_node_registry(), depth->id)) {
        if (!is_roi_spliced_node(*node) && !baked.contains(node->id)) ids.insert(node->id);
    }
    return ids;
}

// load_subject_matte passes the image id, the depth input and the matting model's id. `b` stands
// before the optional part in the text, so a matte without an input still differs between models.
std::uint64_t depth_subject_key(std::string_view a, std::optional<std::uint64_t> value,
                                std::string_view b) {
    std::string text = fmt::format("depthsubject|{}|{}", a, b);
    if (value) text += fmt::format("|i{:016x}", *value);
    return base::fnv1a64(text);
}

// Built from the source identity and not from the graph's nodes, so one stored raster serves the
// model-mode key lights of a photograph. Code that writes such a raster must use this key for
// plant_key_light_normals to find it.
std::uint64_t normals_model_key(std::string_view identity) {
    return base::fnv1a64(fmt::format("normals|{}|moge_2_vits_normal|2025.07|model", identity));
}

// Reads depth where the user sees it: the geometry above the output node is applied first, then
// the point is looked up in the result. A missing or empty picture gives 0. The depth node's
// levels come last, on the single value, so the raster passed in must not be levelled already.
float depth_value_at(const UiGraphWire& graph, const engine::SharedImage& depth, bool whole_frame,
                     std::optional<std::uint64_t> depth_input, double x, double y,
                     std::uint32_t radius) {
    // Geometry the raster went through before it was made must not be applied twice. A whole-frame
    // raster, or one without an input fingerprint, has seen none, so nothing is skipped.
    std::unordered_set<std::string> skip;
    if (!whole_frame && depth_input) skip = depth_node_geometry(graph);
    engine::SharedImage shown = depth;
    const UiGraphIndex index(graph);
    if (const UiNode* output = find_output_node(index))
        shown = apply_upstream_geometry(graph, output->id, skip, depth);
    if (!shown || shown->width == 0 || shown->height == 0) return 0.0f;
    // NaN is mapped to 0 before the clamp, which would let it through to an integer cast that is
    // undefined for it.
    const auto clamp01 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    // Fractions span pixel centres from the first to the last column: at width 101, 0.5 gives
    // column 50 and 1.0 gives column 100, which keeps the index inside the picture.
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
        // The cap bounds the window to 65 by 65 pixels. The window is cut at the borders, not
        // shifted: a half-width of 2 covers 25 pixels inside the picture but 9 in a corner.
        const std::int64_t r = std::min<std::uint32_t>(radius, 32);
        std::vector<float> window;
        for (std::int64_t yy = std::max<std::int64_t>(0, row - r);
             yy <= std::min<std::int64_t>(static_cast<std::int64_t>(shown->height) - 1, row + r); ++yy) {
            for (std::int64_t xx = std::max<std::int64_t>(0, column - r);
                 xx <= std::min<std::int64_t>(static_cast<std::int64_t>(shown->width) - 1, column + r);
                 ++xx) {
                // Non-finite values are left out because NaN has no order and would break the
                // sort. If no value is left, the centre pixel's own value stands.
                const float v = red(xx, yy);
                if (std::isfinite(v)) window.push_back(v);
            }
        }
        if (!window.empty()) {
            std::ranges::sort(window);
            // For an even count this is the upper of the two middle values: 0.1, 0.2, 0.3 and 0.4
            // give 0.3.
            value = window[window.size() / 2];
        }
    }
    if (const auto band = depth_levels_params(graph)) {
        // Levels are defined on the complement of the stored value, so it is flipped, weighted and
        // flipped back, as in levelled_depth_value. Both places must agree or the reading differs
        // from the levelled raster.
        const float q = std::clamp(1.0f - value, 0.0f, 1.0f);
        return 1.0f - band->weight(q);
    }
    return value;
}

// ---- which keys need depth ----

bool graph_needs_depth(const UiGraphWire& graph, std::string_view key) {
    // Tells whether a planted key stands for depth this graph reads. A "@depth" key counts when
    // its depth-map node has a wire leaving the depth port, and the node's enabled state is not
    // asked. Other keys count only for a black-and-white node whose far filter is on.
    const std::string_view node_id = planted_key_node(key);
    const bool depth_key = key.ends_with("@depth");
    for (const UiNode& node : graph.nodes) {
        if (node.id != node_id) continue;
        if (!depth_key) {
            // A black-and-white node reads depth through its far filter when that is on.
            if (node.type == kBlackWhiteType && black_white_reads_depth(node)) return true;
            // The search goes on instead of answering no, since another node may carry the same
            // id.
            continue;
        }
        if (node.type != kDepthMapType) continue;
        for (const UiConnection& c : graph.connections)
            if (c.from_node() == node.id && c.from_port() == kDepthPort) return true;
    }
    return false;
}

// Filters a table that is already planted, where wired_depth_keys starts from the graph alone and
// finds the keys to plant.
std::vector<std::string> collect_needed_depth_keys(const SourceValueMap& table,
                                                   const UiGraphWire& graph) {
    std::vector<std::string> keys;
    for (const auto& entry : table) {
        if (graph_needs_depth(graph, entry.first)) keys.push_back(entry.first);
    }
    return keys;
}

// Nodes sharing an id give one key, which keeps the planting loop from looking the same raster up
// twice.
std::vector<std::string> wired_depth_keys(const UiGraphWire& graph) {
    std::vector<std::string> keys;
    for (const UiNode& node : graph.nodes) {
        if (node.type != kDepthMapType) continue;
        std::string key = node.id + "@depth";
        if (std::ranges::find(keys, key) != keys.end()) continue;
        if (graph_needs_depth(graph, key)) keys.push_back(std::move(key));
    }
    return keys;
}

// ---- depth pictures ----

engine::RgbaImage depth_plane_picture(std::span<const float> plane, std::uint64_t width,
                                      std::uint64_t height) {
    // The buffer starts uninitialised, so the loop has to write all four channels of each pixel. A
    // plane shorter than the picture is filled up with 0, and surplus values are ignored.
    engine::RgbaImage picture = engine::RgbaImage::create_uninit(width, height);
    float* out = picture.data.data();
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

std::vector<float> red_plane(const engine::RgbaImage& picture) {
    const std::uint64_t count = picture.width * picture.height;
    std::vector<float> plane(count);
    const float* in = picture.data.data();
    for (std::uint64_t i = 0; i < count; ++i) plane[i] = in[i * 4];
    return plane;
}

namespace {

float levelled_depth_value(float v, const engine::DepthBand& band) {
    return 1.0f - band.weight(std::clamp(1.0f - v, 0.0f, 1.0f));
}

}  // namespace

// Works in place and takes the red channel as the depth, writing the result to red, green and
// blue. Alpha is kept. A picture shared with the session must go through levelled_depth, which
// copies first.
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

// The width test prevents a division by zero. Only whole rows are levelled: 10 values at width 4
// make 2 rows, and the last 2 values stay as they were.
void level_depth_plane(std::span<float> plane, std::uint64_t width,
                       const engine::DepthBand& band) {
    if (width == 0) return;
    float* p = plane.data();
    engine::parallel_rows(plane.size() / width, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i)
            p[i] = levelled_depth_value(p[i], band);
    });
}

engine::RgbaImage levelled_depth(const engine::RgbaImage& depth, const engine::DepthBand& band) {
    engine::RgbaImage out = depth.clone();
    level_depth(out, band);
    return out;
}

// Stretches by the clip percentiles first and refines second, so the photo-guided step works on
// the final range. Dials become fractions on the way: a near clip of 5 is passed as 0.05. With all
// four dials at 0 the result is an unchanged copy.
std::vector<float> normalize_depth_percentiles(std::span<const float> depth,
                                               std::span<const float> guide, std::uint32_t width,
                                               std::uint32_t height,
                                               const DepthMapSettings& settings) {
    if (depth_refinement_off(settings)) return {depth.begin(), depth.end()};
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
        // NaN counts as depth 0 and so lands in the last bin. It has to be replaced before the
        // clamp, which would pass it on to the integer cast.
        const float v = std::isnan(p[i * 4]) ? 0.0f : p[i * 4];
        const double c = std::clamp(1.0 - static_cast<double>(v), 0.0, 1.0);
        // With 64 bins, depth 1 falls in bin 0, 0.5 in bin 32, and 0 would give 64, which the
        // minimum brings back to 63.
        const auto bin = std::min(static_cast<std::size_t>(c * static_cast<double>(bins)), bins - 1);
        out[bin] += 1.0f;
    }
    const float most = *std::ranges::max_element(out);
    // An empty picture leaves every bin at 0, and dividing by 1 instead of 0 keeps NaN out of the
    // answer.
    const float divisor = most > 0.0f ? most : 1.0f;
    for (float& v : out) v /= divisor;
    return out;
}

// ---- OpenEXR passes ----

namespace {

// The size of 4 includes the dot. Letters are lowered by ASCII arithmetic, so the process locale
// has no say in whether ".EXR" matches.
bool has_exr_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4) return false;
    std::string lower;
    for (const char c : ext.substr(1))
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return lower == "exr";
}

// The display size of the part holding a channel (stored or qualified name).
std::optional<std::pair<std::uint64_t, std::uint64_t>> channel_part_size(
    std::span<const io::ExrPartHeader> headers, std::string_view channel, std::uint32_t& part) {
    // The first match in entry order wins, by qualified or plain name. `part` is written only on a
    // match, so callers must test the result before they use it.
    for (const io::ExrChannelEntry& entry : io::collect_channel_entries(headers)) {
        if (entry.qualified != channel && entry.name != channel) continue;
        part = entry.part;
        const io::ExrBounds& window = headers[entry.part].display_window;
        return std::pair{window.width, window.height};
    }
    return std::nullopt;
}

std::string io_error_text(const io::ImageIoError& error) {
    return error.fmt();
}

}  // namespace

std::optional<ExrPassSource> exr_pass_source(const fs::path& path) {
    if (!has_exr_extension(path)) return std::nullopt;
    auto layout = io::inspect_exr_passes(path);
    if (!layout || !layout->depth) return std::nullopt;
    ExrPassSource source;
    source.path = path;
    // Copied before the next line moves the layout away. In the opposite order this would read a
    // moved-from object.
    source.depth = *layout->depth;
    source.layout = std::move(*layout);
    source.fingerprint = source_fingerprint(path);
    return source;
}

// Brings a depth pass to 0 for near and 1 for far. A pass that is no distance is taken as already
// in range and just clamped. Distances are scaled by their reciprocals, which gives near depths
// more of the range: with near 2 and far 10, a distance of 4 becomes 1 - (0.25 - 0.1) / 0.4 =
// 0.625. Pixels without a usable value become 1, the same as the farthest.
void normalize_exr_depth(std::span<float> plane, bool distance) {
    if (!distance) {
        for (float& v : plane) v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f;
        return;
    }
    // Zero and negative distances have no useful reciprocal, and values of 1e9 or more are treated
    // as no hit. Neither kind may take part in finding near and far.
    const auto usable = [](float z) { return std::isfinite(z) && z > 0.0f && z < 1e9f; };
    double near = std::numeric_limits<double>::infinity();
    double far = -std::numeric_limits<double>::infinity();
    for (const float z : plane) {
        if (!usable(z)) continue;
        near = std::min(near, static_cast<double>(z));
        far = std::max(far, static_cast<double>(z));
    }
    // Written as a negation to cover two cases: no usable pixel, where near is still infinite, and
    // a single distance throughout, where the span below would be 0.
    if (!(far > near)) {
        std::ranges::fill(plane, 1.0f);
        return;
    }
    const double inv_near = 1.0 / near;
    const double inv_far = 1.0 / far;
    const double span = inv_near - inv_far;
    for (float& z : plane) {
        if (!usable(z)) {
            z = 1.0f;
            continue;
        }
        const double v = 1.0 - (1.0 / static_cast<double>(z) - inv_far) / span;
        z = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
}

std::expected<std::vector<float>, std::string> read_exr_depth_plane(const ExrPassSource& source,
                                                                    std::uint64_t width,
                                                                    std::uint64_t height) {
    auto headers = io::read_exr_headers(source.path);
    if (!headers) return std::unexpected(io_error_text(headers.error()));
    std::uint32_t part = 0;
    const auto size = channel_part_size(*headers, source.depth.channel, part);
    if (!size) return std::unexpected(fmt::format("OpenEXR channel {} missing", source.depth.channel));
    const std::string names[] = {source.depth.channel};
    auto planes = io::decode_exr_part(source.path, part, names);
    if (!planes) return std::unexpected(io_error_text(planes.error()));
    if (planes->empty()) return std::unexpected(std::string("OpenEXR depth pass is empty"));
    const io::ExrPlane& decoded = planes->front();
    const auto [w, h] = *size;
    // The plane is handled as w by h from the display window from here on, so a decoded size that
    // differs would send the resize outside its data.
    if (decoded.size() != w * h) return std::unexpected(std::string("OpenEXR depth pass is short"));
    std::vector<float> plane(decoded.data(), decoded.data() + decoded.size());
    // Normalising before the resize takes near and far from the file's own pixels. It also
    // replaces infinities and NaN first, so interpolation cannot spread them into neighbouring
    // pixels.
    normalize_exr_depth(plane, source.depth.is_distance);
    if (w == width && h == height) return plane;
    return vision::resize_plane(plane, w, h, width, height);
}

// Normalises a vector and maps its components from -1..1 to 0..1, so (0, 0, 1) becomes (0.5, 0.5,
// 1). Vectors of length 0.25 or less have no dependable direction and become mid grey, which
// decodes to the zero vector. The negated test sends NaN the same way.
engine::RgbaPixel encode_normal(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.25f)) return {0.5f, 0.5f, 0.5f, 1.0f};
    return {(x / length + 1.0f) * 0.5f, (y / length + 1.0f) * 0.5f, (z / length + 1.0f) * 0.5f,
            1.0f};
}

// Unlike encode_normal this does not normalise, so the vectors must have unit length when they
// come in. Pixels beyond the given normals keep what RgbaImage::create put there.
engine::RgbaImage normals_to_rgba(std::span<const std::array<float, 3>> normals,
                                  std::uint64_t width, std::uint64_t height) {
    engine::RgbaImage picture = engine::RgbaImage::create(width, height);
    const std::uint64_t count = std::min<std::uint64_t>(normals.size(), width * height);
    float* p = picture.data.data();
    for (std::uint64_t i = 0; i < count; ++i) {
        p[i * 4] = (normals[i][0] + 1.0f) * 0.5f;
        p[i * 4 + 1] = (normals[i][1] + 1.0f) * 0.5f;
        p[i * 4 + 2] = (normals[i][2] + 1.0f) * 0.5f;
        p[i * 4 + 3] = 1.0f;
    }
    return picture;
}

// Reads the normal pass and turns it into camera space. The mode "camera" takes the vectors as
// they are, while other modes such as "auto" need the camera rotation from the file and give none
// without it. A file that cannot be read, lacks a pass or exhausts memory also gives none, so the
// light goes without planted normals.
std::optional<engine::RgbaImage> exr_normals_image(const fs::path& path, std::string_view space,
                                                   std::uint64_t max_edge) {
    if (space == "off" || !has_exr_extension(path)) return std::nullopt;
    try {
        auto layout = io::inspect_exr_passes(path);
        if (!layout || !layout->normal) return std::nullopt;
        std::optional<std::array<double, 9>> rotation;
        if (space != "camera") {
            if (!layout->camera_rotation) return std::nullopt;
            rotation = layout->camera_rotation;
        }
        auto headers = io::read_exr_headers(path);
        if (!headers) return std::nullopt;
        std::uint32_t part = 0;
        const auto size = channel_part_size(*headers, layout->normal->x, part);
        if (!size) return std::nullopt;
        const std::string names[] = {layout->normal->x, layout->normal->y, layout->normal->z};
        auto planes = io::decode_exr_part(path, part, names);
        if (!planes || planes->size() != 3) return std::nullopt;
        const auto [w, h] = *size;
        const auto span_of = [](const io::ExrPlane& p) {
            return std::span<const float>(p.data(), p.size());
        };
        const auto normals = io::camera_space_normals(span_of((*planes)[0]), span_of((*planes)[1]),
                                                      span_of((*planes)[2]), rotation);
        if (normals.size() != w * h) return std::nullopt;
        // The scale is capped at 1, so small passes are not enlarged. At 4000 by 3000 with an edge
        // of 2048 it is 0.512, giving 2048 by 1536. The floor of 1 on both sides keeps a very thin
        // picture from rounding down to nothing.
        const double scale = std::min(
            1.0, static_cast<double>(max_edge) / static_cast<double>(std::max({w, h, std::uint64_t{1}})));
        const std::uint64_t ow = std::max<std::uint64_t>(1, std::llround(scale * static_cast<double>(w)));
        const std::uint64_t oh = std::max<std::uint64_t>(1, std::llround(scale * static_cast<double>(h)));
        std::array<std::vector<float>, 3> channels;
        for (std::size_t c = 0; c < 3; ++c) {
            std::vector<float> plane(normals.size());
            for (std::size_t i = 0; i < normals.size(); ++i) plane[i] = normals[i][c];
            // Channels are resized one by one, which shortens vectors where neighbouring normals
            // differ. The encode_normal call below restores their length.
            channels[c] = (ow == w && oh == h) ? std::move(plane)
                                               : vision::resize_plane(plane, w, h, ow, oh);
        }
        engine::RgbaImage picture = engine::RgbaImage::create_uninit(ow, oh);
        for (std::uint64_t i = 0; i < ow * oh; ++i) {
            const engine::RgbaPixel px = encode_normal(channels[0][i], channels[1][i], channels[2][i]);
            std::copy(px.begin(), px.end(), picture.data.data() + i * 4);
        }
        return picture;
    } catch (const engine::MemoryError&) {
        return std::nullopt;
    }
}

// ---- the photograph's depth ----

PhotoDepth photo_depth(const AppHooks& app, std::string_view image_id) {
    // An unknown photograph gives an empty record, and one without a depth pass gives just `file`.
    // `exr` and `file_key` are set together, so callers may test either.
    PhotoDepth depth;
    const auto entry = photo_source_path(app, image_id);
    if (!entry) return depth;
    depth.file = fs::path(entry->path);
    depth.exr = exr_pass_source(*depth.file);
    if (depth.exr) depth.file_key = file_depth_key(depth.exr->fingerprint);
    return depth;
}

// The `input` half of a depth key. All look-ups here go through this one function, since a key
// made from another identity text would miss the stored raster.
std::optional<std::uint64_t> file_depth_input(const AppHooks& app, const UiGraphWire& graph,
                                              std::string_view image_id, const PhotoDepth& depth) {
    const std::string identity =
        source_identity_key(app, image_id, source_develop_options(graph));
    return depth_input_fingerprint(graph, identity, depth.file_key);
}

// Both callbacks capture the app and the graph by reference and the image id as a view, so the
// returned object must not outlive the arguments of this call. The geometry is worked out when
// asked for, not here.
PlantedDepth planted_depth(const AppHooks& app, const UiGraphWire& graph,
                           std::string_view image_id) {
    PlantedDepth depth;
    depth.is_depth = [&graph](std::string_view key) { return graph_needs_depth(graph, key); };
    depth.seen_geometry = [&app, &graph, image_id] {
        const PhotoDepth photo = photo_depth(app, image_id);
        // A depth pass covers the whole frame and went through no graph node. A raster without an
        // input fingerprint is treated the same way, so no geometry is reported as seen.
        if (photo.exr || !file_depth_input(app, graph, image_id, photo))
            return std::unordered_set<std::string>{};
        return depth_node_geometry(graph);
    };
    return depth;
}

// Ties the key and the file path together so that both come from the same settings. The path names
// where the raster belongs, and the file need not exist yet.
DepthKey depth_key_for(const UiGraphWire& graph, std::string_view image_id,
                       std::optional<std::uint64_t> input, const fs::path& vision) {
    DepthKey key;
    key.input = input;
    key.key = depth_cache_key(image_id, depth_map_settings(graph), input);
    key.raster = smart_mask_path(vision, key.key);
    return key;
}

namespace {

using SharedRaster = std::shared_ptr<const engine::RgbaImage>;

// The pass as a grey picture at the size of its part; none when it cannot be read.
std::optional<SharedRaster> exr_depth_picture(const ExrPassSource& source) {
    // The size from the layout is a stand-by. When the headers can be read, the size of the part
    // that holds the channel replaces it, and read_exr_depth_plane then returns the plane without
    // resizing.
    std::uint64_t width = source.layout.display_width;
    std::uint64_t height = source.layout.display_height;
    if (auto headers = io::read_exr_headers(source.path)) {
        std::uint32_t part = 0;
        if (const auto size = channel_part_size(*headers, source.depth.channel, part))
            std::tie(width, height) = *size;
    }
    if (width == 0 || height == 0) return std::nullopt;
    auto plane = read_exr_depth_plane(source, width, height);
    if (!plane) return std::nullopt;
    return std::make_shared<const engine::RgbaImage>(depth_plane_picture(*plane, width, height));
}

}  // namespace

// A missing or non-text setting means "auto", which is handled as a file mode and not as "model".
std::string normals_mode_param(const UiNode& node) {
    const json::JsonValue* value = ui_param(node.params, "normals");
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr ? *text : std::string("auto");
}

std::optional<engine::RgbaImage> exr_normals_of_file(const fs::path& path, std::string_view mode,
                                                     std::uint64_t max_edge) {
    return exr_normals_image(path, mode, max_edge);
}

bool graph_has_key_light(const UiGraphWire& graph) {
    return std::ranges::any_of(graph.nodes, [](const UiNode& node) {
        return node.type == kKeyLightType && node.enabled;
    });
}

namespace {

// The normals of the enabled key lights: the normals model's stored raster, or the photograph's
// own normal pass (read once per stamp; a file without one leaves a 0 x 0 marker in the memo).
void plant_key_light_normals(const AppHooks& app, const UiGraphWire& graph,
                             std::string_view image_id, const std::optional<fs::path>& vision,
                             const PhotoDepth& photo, SourceValueMap& planted) {
    // Looks in the session, then on disk, then in the file itself, and keeps what it finds in the
    // session for the next render. Lights in "model" mode use only the first two, so they stay
    // without normals until the model's raster has been stored.
    if (!photo.file) return;
    std::optional<std::string> identity;
    for (const UiNode& node : graph.nodes) {
        if (node.type != kKeyLightType || !node.enabled) continue;
        const std::string mode = normals_mode_param(node);
        if (mode == "off") continue;
        const std::string memo = fmt::format("{}|{}@normal", image_id, node.id);
        const std::string key = node.id + "@normal";
        if (mode == "model") {
            // The identity is the same for all lights of the graph, so it is worked out once, at
            // the first light that needs it.
            if (!identity)
                identity = source_identity_key(app, image_id, source_develop_options(graph));
            const std::uint64_t k = normals_model_key(*identity);
            auto found = session_raster_for(app, memo, k);
            if (!found && vision) {
                found = read_stored_raster(*vision, k);
                if (found) keep_session_raster(app, memo, *found, k);
            }
            if (found) planted[key] = engine::RegisteredSource{*found, k, false};
            continue;
        }
        // The file's fingerprint is part of the stamp. A replaced file therefore misses the
        // remembered raster, and the remembered absence too, and is read again.
        const std::uint64_t k = base::fnv1a64(fmt::format(
            "normals|{}|{}|{}", image_id, mode, raster_key_hex(source_fingerprint(*photo.file))));
        if (auto hit = session_raster_for(app, memo, k)) {
            if ((*hit)->width != 0) planted[key] = engine::RegisteredSource{*hit, k, false};
            continue;
        }
        if (vision) {
            if (auto stored = read_stored_raster(*vision, k)) {
                keep_session_raster(app, memo, *stored, k);
                planted[key] = engine::RegisteredSource{*stored, k, false};
                continue;
            }
        }
        auto read = exr_normals_of_file(*photo.file, mode, kFileNormalsEdge);
        if (!read) {
            keep_session_raster(app, memo, std::make_shared<const engine::RgbaImage>(), k);
            continue;
        }
        const auto raster = std::make_shared<const engine::RgbaImage>(std::move(*read));
        if (vision) {
            const fs::path file = smart_mask_path(*vision, k);
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            // Storing the PNG is a saving for later sessions, not a condition: if the folder, the
            // encoder or the write fails, the raster is still planted below.
            if (auto png = io::encode_png16_display(*raster); png && !ec) {
                (void)base::write_file_atomic(
                    file, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
            }
        }
        keep_session_raster(app, memo, raster, k);
        planted[key] = engine::RegisteredSource{raster, k, false};
    }
}

}  // namespace

// Plants the depth rasters wired in the graph, along with the normals of its key lights. For each
// depth key it tries the session, the stored raster, the photograph's depth pass and then the
// other model's raster, and a key with no result is not planted. Levels are applied in a second
// pass over what was found.
void plant_depth_inputs(const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
                        const std::optional<fs::path>& vision, SourceValueMap& planted) {
    const std::vector<std::string> keys = wired_depth_keys(graph);
    const auto band = depth_levels_params(graph);
    const bool lights = graph_has_key_light(graph);
    if (keys.empty() && !lights) return;
    const PhotoDepth photo = photo_depth(app, image_id);
    // Done before the test for empty depth keys, because a key light can need normals in a graph
    // where no depth wire exists.
    if (lights) plant_key_light_normals(app, graph, image_id, vision, photo, planted);
    if (keys.empty()) return;
    const DepthMapSettings settings = depth_map_settings(graph);
    const auto input = file_depth_input(app, graph, image_id, photo);
    const std::uint64_t dk = depth_cache_key(image_id, settings, input);
    const std::vector<std::uint64_t> fallbacks = fallback_depth_keys(image_id, settings, input);
    // Set only when the photograph has its own depth pass and neither edges nor flatten is on. It
    // goes into all entries planted below, levelled ones included.
    const bool exact = depth_unsmoothed(settings) && photo.exr.has_value();
    for (const std::string& key : keys) {
        const std::string memo = fmt::format("{}|{}", image_id, key);
        if (auto hit = session_raster_for(app, memo, dk)) {
            planted[key] = engine::RegisteredSource{*hit, dk, exact};
            continue;
        }
        std::optional<SharedRaster> found;
        if (vision) found = read_stored_raster(*vision, dk);
        // A render's own depth pass stands in for the depth model.
        if (!found && photo.exr) found = exr_depth_picture(*photo.exr);
        if (found) {
            keep_session_raster(app, memo, *found, dk);
            planted[key] = engine::RegisteredSource{*found, dk, exact};
            continue;
        }
        // A raster of the other model is better than none until the right one exists. It is
        // planted under its own key and not under `dk`, so the entry's stamp changes once the
        // right raster turns up. It is not kept in the session here either.
        for (const std::uint64_t c : fallbacks) {
            auto found = session_raster_for(app, memo, c);
            if (!found && vision) found = read_stored_raster(*vision, c);
            if (!found) continue;
            planted[key] = engine::RegisteredSource{*found, c, exact};
            break;
        }
    }
    if (!band) return;
    // The levelled picture has its own session slot and a stamp that covers raster and levels
    // together. Moving a levels dial misses this slot but still finds the unlevelled raster in the
    // other.
    const std::uint64_t lk = levels_stamp(dk, *band);
    const std::string levels_memo = fmt::format("{}|depth-levels", image_id);
    std::optional<SharedRaster> levelled = session_raster_for(app, levels_memo, lk);
    for (const std::string& key : keys) {
        const auto it = planted.find(key);
        if (it == planted.end() || !it->second.image) continue;
        engine::RegisteredSource& entry = it->second;
        // Entries stamped `dk` hold the same depth, so one levelled copy serves them all and is
        // remembered for the next render.
        if (entry.stamp == dk) {
            if (!levelled) {
                levelled = std::make_shared<const engine::RgbaImage>(
                    levelled_depth(*entry.image, *band));
                keep_session_raster(app, levels_memo, *levelled, lk);
            }
            entry.image = *levelled;
            // The stamp has to change along with the pixels. Otherwise results cached for the
            // unlevelled depth would be taken for the levelled one.
            entry.stamp = lk;
        } else if (std::ranges::find(fallbacks, entry.stamp) != fallbacks.end()) {
            // A levelled fallback is not remembered, since the session slot belongs to the chosen
            // model's raster. The copy is made again on each planting.
            entry.image =
                std::make_shared<const engine::RgbaImage>(levelled_depth(*entry.image, *band));
            entry.stamp = levels_stamp(entry.stamp, *band);
        }
    }
}

}  // namespace tervix::app

namespace tervix::app {

// Replaces pictures planted at preview size with ones read for the full frame. They are collected
// in a table of their own, taken through the graph's geometry at the frame's size, and only then
// moved over the planted ones. A picture that cannot be read leaves its preview version in place.
void plant_full_size_pictures(const UiGraphWire& graph, std::uint64_t frame_width,
                              std::uint64_t frame_height, const FullSizeKey& key_of,
                              const FullSizeRead& read, SourceValueMap& planted) {
    SourceValueMap table;
    std::vector<std::string> keys;
    const std::uint64_t long_side = std::max(frame_width, frame_height);
    for (const UiNode& node : graph.nodes) {
        const std::optional<std::string> key = key_of(node);
        // Only keys already planted are replaced, so nothing new enters the render. For nodes that
        // share a key the first successful read is used.
        if (!key || !planted.contains(*key) || table.contains(*key)) continue;
        auto picture = read(node, long_side);
        if (!picture) continue;
        table[*key] = std::move(*picture);
        keys.push_back(*key);
    }
    if (keys.empty()) return;
    render_geometry_nodes(graph, table, keys, PlantFrame{frame_width, frame_height}, {});
    for (auto& [key, entry] : table) planted[key] = std::move(entry);
}

// Gives an export normals at the frame's long side in place of the capped preview ones. Lights in
// "model" mode are left out because their raster does not come from the file. Disabled lights need
// no test here, as plant_key_light_normals does not plant them.
void export_key_light_normals(const UiGraphWire& graph, std::string_view image_id,
                              const std::optional<fs::path>& file, std::uint64_t frame_width,
                              std::uint64_t frame_height, SourceValueMap& planted) {
    if (!file) return;
    const auto key_of = [](const UiNode& node) -> std::optional<std::string> {
        const std::string mode = normals_mode_param(node);
        if (node.type != kKeyLightType || mode == "model" || mode == "off") return std::nullopt;
        return node.id + "@normal";
    };
    const auto read = [&](const UiNode& node,
                          std::uint64_t long_side) -> std::optional<engine::RegisteredSource> {
        const std::string mode = normals_mode_param(node);
        auto normals = exr_normals_of_file(*file, mode, long_side);
        if (!normals) return std::nullopt;
        // The same text as in plant_key_light_normals, so preview and export normals of one file
        // carry the same stamp. The raster's size is not part of it.
        const std::uint64_t stamp = base::fnv1a64(fmt::format(
            "normals|{}|{}|{}", image_id, mode, raster_key_hex(source_fingerprint(*file))));
        return engine::RegisteredSource{
            std::make_shared<const engine::RgbaImage>(std::move(*normals)), stamp, false};
    };
    plant_full_size_pictures(graph, frame_width, frame_height, key_of, read, planted);
}

// ---- the depth view ----

std::optional<engine::SharedImage> load_depth_raster(const AppHooks& app, const UiGraphWire& graph,
                                                     std::string_view image_id,
                                                     const std::optional<fs::path>& vision) {
    // Finds the unlevelled depth for the tools and the view. Here the depth pass comes before the
    // stored raster, while plant_depth_inputs looks on disk first. Levels are left to the callers,
    // so one session copy serves whatever the dials say.
    const DepthMapSettings settings = depth_map_settings(graph);
    const PhotoDepth photo = photo_depth(app, image_id);
    const auto input = file_depth_input(app, graph, image_id, photo);
    const std::uint64_t dk = depth_cache_key(image_id, settings, input);
    const std::string name = depth_raster_key(image_id);
    if (auto hit = session_raster_for(app, name, dk)) return *hit;
    std::optional<engine::SharedImage> found;
    try {
        if (photo.exr) found = exr_depth_picture(*photo.exr);
        if (!found && vision) found = read_stored_raster(*vision, dk);
    } catch (const engine::MemoryError&) {
        return std::nullopt;
    }
    if (found) {
        keep_session_raster(app, name, *found, dk);
        return found;
    }
    if (!vision) return std::nullopt;
    // A fallback is returned without being kept in the session, so the next call looks for the
    // chosen model's raster again before it settles for this one.
    for (const std::uint64_t c : fallback_depth_keys(image_id, settings, input)) {
        if (auto hit = session_raster_for(app, name, c)) return *hit;
        if (auto stored = read_stored_raster(*vision, c)) return *stored;
    }
    return std::nullopt;
}

// Looks the matte up and does not run the matting model: none means it has not been made yet or no
// model is available. The key includes the depth input, so a change above the depth node asks for
// a new matte.
std::optional<engine::SharedImage> load_subject_matte(const AppHooks& app, const UiGraphWire& graph,
                                                      std::string_view image_id,
                                                      const fs::path& vision) {
    const vision::ModelSource* model = subject_matte_model("", vision);
    if (model == nullptr) return std::nullopt;
    const PhotoDepth photo = photo_depth(app, image_id);
    const std::uint64_t key = depth_subject_key(
        image_id, file_depth_input(app, graph, image_id, photo), model->id);
    const std::string name = fmt::format("{}|__depth_subject__", image_id);
    if (auto hit = session_raster_for(app, name, key)) return *hit;
    auto stored = read_stored_raster(vision, key);
    if (stored) keep_session_raster(app, name, *stored, key);
    return stored;
}

// Stretches the depth so that the subject's 1st to 99th percentile fills 0 to 1. The original
// comes back for an empty picture, a very small subject or one that is nearly flat, so callers may
// get the shared input itself and must not write to it.
engine::SharedImage subject_normalized_depth(const engine::SharedImage& depth,
                                             const engine::RgbaImage& matte) {
    const std::uint64_t w = depth->width;
    const std::uint64_t h = depth->height;
    if (w == 0 || h == 0 || matte.width == 0 || matte.height == 0) return depth;
    std::vector<std::uint64_t> bins(4096, 0);
    std::uint64_t count = 0;
    const float* d = depth->data.data();
    for (std::uint64_t y = 0; y < h; ++y) {
        // Depth and matte may differ in size, so the matte pixel at the same fraction of the frame
        // is taken: row 10 of 100 reads row 5 of a matte 50 high.
        const std::uint64_t my = std::min(matte.height - 1, y * matte.height / h);
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t mx = std::min(matte.width - 1, x * matte.width / w);
            // Half or more coverage counts as subject. The negated form also leaves out NaN.
            if (!(matte.data.data()[(my * matte.width + mx) * 4] >= 0.5f)) continue;
            const float v = std::isnan(d[(y * w + x) * 4]) ? 0.0f : d[(y * w + x) * 4];
            const auto bin = static_cast<std::size_t>(
                std::min(4095.0, std::round(std::clamp(v, 0.0f, 1.0f) * 4095.0)));
            ++bins[bin];
            ++count;
        }
    }
    // Subjects under 0.2 percent of the frame are too small to set a range: a picture of 1000 by
    // 1000 needs 2000 subject pixels. A count of 0 also leaves here, so the percentiles below have
    // at least one value to work on.
    if (count * 500 < w * h) return depth;
    // Walks the bins until the wanted rank is reached. With 2000 subject pixels, 0.01 asks for the
    // 20th smallest value and 0.99 for the 1980th. Results are multiples of 1/4095.
    const auto percentile = [&](double fraction) {
        const auto wanted = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count))));
        std::uint64_t running = 0;
        for (std::size_t b = 0; b < bins.size(); ++b) {
            running += bins[b];
            if (running >= wanted) return static_cast<float>(b) / 4095.0f;
        }
        return 1.0f;
    };
    const float low = percentile(0.01);
    const float high = percentile(0.99);
    // Nearly equal percentiles would blow small differences up to the full range.
    if (!(high - low > 0.001f)) return depth;
    engine::RgbaImage out = depth->clone();
    float* p = out.data.data();
    const float span = std::max(high - low, 1e-6f);
    engine::parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        // With a low of 0.2 and a high of 0.6, depth 0.4 becomes 0.5, while 0.1 and 0.7 are
        // clamped to 0 and 1. Alpha stays as it was.
        for (std::uint64_t i = y0 * w; i < y1 * w; ++i)
            for (int c = 0; c < 3; ++c) p[i * 4 + c] = std::clamp((p[i * 4 + c] - low) / span, 0.0f, 1.0f);
    });
    return std::make_shared<const engine::RgbaImage>(std::move(out));
}

namespace {

// The depth node's levels, the subject's own range when a matte is given, then the geometry above
// `node_id` (none for an empty id) for a frame of that size.
engine::SharedImage shaped_depth(const UiGraphWire& graph, const engine::SharedImage& depth,
                                 const engine::SharedImage& subject, std::string_view node_id,
                                 std::uint64_t frame_width, std::uint64_t frame_height) {
    // The order matters. Levels come before the subject's range, so the percentiles are measured
    // on levelled values. Geometry comes last, because the matte shows the frame as the depth node
    // saw it and would no longer line up with a cropped or turned depth.
    engine::SharedImage shown = depth;
    if (const auto band = depth_levels_params(graph))
        shown = std::make_shared<const engine::RgbaImage>(levelled_depth(*depth, *band));
    if (subject) shown = subject_normalized_depth(shown, *subject);
    if (node_id.empty()) return shown;
    const std::string key = fmt::format("{}@depth", node_id);
    SourceValueMap table;
    // The table lives only for this call and just its picture is read back, so the stamp does not
    // reach a cache.
    table[key] = engine::RegisteredSource{shown, 1, false};
    const std::string keys[] = {key};
    render_geometry_nodes(graph, table, keys, PlantFrame{frame_width, frame_height}, {});
    return table[key].image;
}

}  // namespace

// Shows the shaped depth as a mask made from its red channel. Without an enabled depth node there
// are no levels and no geometry to apply, and the mask has the size of the raster itself.
engine::SharedMask render_depth_view(const UiGraphWire& graph, const engine::SharedImage& depth,
                                     const engine::SharedImage& subject,
                                     std::uint64_t frame_width, std::uint64_t frame_height) {
    const UiNode* node = first_depth_map_node(graph);
    const engine::SharedImage shown = shaped_depth(
        graph, depth, subject, node != nullptr ? std::string_view(node->id) : std::string_view(),
        frame_width, frame_height);
    auto mask = engine::MaskPlane::create_uninit(shown->width, shown->height);
    const float* in = shown->data.data();
    float* out = mask.data.data();
    for (std::uint64_t i = 0; i < shown->width * shown->height; ++i) out[i] = in[i * 4];
    return std::make_shared<const engine::MaskPlane>(std::move(mask));
}

// One enabled light with the switch on decides for the whole graph. The setting may be a flag or a
// number, where 0.5 and above count as on, and a text value counts as off.
bool key_light_inverts_depth(const UiGraphWire& graph) {
    return std::ranges::any_of(graph.nodes, [](const UiNode& node) {
        if (node.type != kKeyLightType || !node.enabled) return false;
        const json::JsonValue* value = ui_param(node.params, "invert");
        if (value == nullptr) return false;
        if (const bool* flag = value->if_bool()) return *flag;
        const json::JsonNumber* number = value->if_number();
        return number != nullptr && number->as_f64() >= 0.5;
    });
}

// Turns the depth round for the light by default, so 0.2 becomes 0.8. The light's "invert" switch
// works by leaving this flip out. `context.graph` is dereferenced at once and must not be null.
engine::SharedImage key_light_depth_raster(const KeyLightDepthContext& context,
                                           const engine::SharedImage& depth) {
    const UiGraphWire& graph = *context.graph;
    engine::SharedImage shaped = shaped_depth(graph, depth, context.subject, context.node_id,
                                              context.frame_width, context.frame_height);
    if (key_light_inverts_depth(graph)) return shaped;
    // Copied because `shaped` can be the very raster held by the session, namely when neither
    // levels, subject nor geometry changed it.
    engine::RgbaImage out = shaped->clone();
    float* p = out.data.data();
    const std::uint64_t width = out.width;
    engine::parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i)
            for (int c = 0; c < 3; ++c) p[i * 4 + c] = 1.0f - p[i * 4 + c];
    });
    return std::make_shared<const engine::RgbaImage>(std::move(out));
}

// The frame size left after the geometry above a node, worked out from node settings without
// rendering a picture. The nodes are copied because the crop chain takes them by value in a list,
// in the order the walk returns them.
std::pair<std::uint64_t, std::uint64_t> depth_view_frame(const UiGraphWire& graph,
                                                         std::string_view node_id,
                                                         std::uint64_t width,
                                                         std::uint64_t height) {
    const UiGraphIndex index(graph);
    std::vector<UiNode> crops;
    for (const UiNode* node : geometry_nodes_above(index, graph::engine_node_registry(), node_id))
        crops.push_back(*node);
    return crop_chain_output_size(crops, width, height);
}

}  // namespace tervix::app
