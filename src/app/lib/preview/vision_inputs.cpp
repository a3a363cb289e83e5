/*
 * Decides which nodes need a vision result, gives each a 64-bit stamp of what that result depends
 * on, and plants the matching rasters as registered sources. node_uses_vision_model is the gate,
 * and the planting passes over the nodes it refuses. For the rest, vision_node_stamp makes the
 * stamp and plant_vision_node_rasters looks for a raster carrying it in the session's memo, then
 * among the stored files, then, for a matte, in the photograph's own file. The stamp is the memo's
 * test of freshness, the key of the stored file and the planted value in one, so changing how it
 * is built leaves earlier stored results unfound. prepare_vision_node_inputs is the entry that
 * adds the depth inputs as well.
 */
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/library/vision_steps.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "app/lib/frame/console_log.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/readers/matte_inputs.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "base/json.h"
#include "engine/field_kernels.h"
#include "engine/parallel.h"
#include "engine/params/stroke.h"
#include "io/encode/png_encode.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// Null both for a missing parameter and for one that is not a string, so callers treat the two
// alike. The pointer leads into the node's parameters and is good only as long as they are
// unchanged.
const std::string* text_param(const UiNode& node, std::string_view key) {
    const json::JsonValue* value = ui_param(node.params, key);
    return value != nullptr ? value->if_string() : nullptr;
}

// A number such as 1e39 is finite as a double but infinite once narrowed, and is refused.
bool finite_f32(const json::JsonValue* value) {
    const json::JsonNumber* number = value != nullptr ? value->if_number() : nullptr;
    if (number == nullptr) return false;
    // Narrowed to the nearest float first: a value just past the largest float rounds to it.
    return std::isfinite(json::narrow_to_f32(number->as_f64()));
}

// The smart-mask text's mode, prompts and model with their defaults.
struct SmartParams {
    std::string mode;
    std::string prompts;
    std::string model;
};

SmartParams smart_params(const UiNode& node) {
    SmartParams p{param_text_or_default(node.params, "mode", "click"),
                  param_text_or_default(node.params, "prompts", "[]"),
                  param_text_or_default(node.params, "model", "")};
    // An empty model text is replaced by the default's name, so leaving the model out, leaving it
    // empty and naming the default all give the same key.
    if (p.model.empty()) p.model = std::string(kDefaultSmartModel);
    return p;
}

}  // namespace

// ---- smart-mask keys ----

bool parse_prompt_point(std::string_view text) {
    // Takes a JSON object whose x and y are both finite numbers and ignores its other members:
    // {"x":0.5,"y":0.25} passes, while [0.5,0.25] does not.
    auto value = json::parse_json_value(text);
    if (!value || value->if_object() == nullptr) return false;
    return finite_f32(value->find("x")) && finite_f32(value->find("y"));
}

// Puts into the key only what counts for the mode, so clicks left over from another mode do not
// change a "sky" or "subject" key. In "text" mode the aim argument carries the boxes text. A
// "subject" aim that does not parse gives the same "[]" as no aim at all.
std::string smart_prompt_part(std::string_view mode, std::string_view prompts,
                              std::string_view aim) {
    if (mode == "sky") return "[]";
    if (mode == "text") return fmt::format("{}|boxes {}", prompts, aim);
    if (mode == "subject") return parse_prompt_point(aim) ? fmt::format("[]|aim {}", aim) : "[]";
    return std::string(prompts);
}

// Results are looked up by this hash, so the order of the parts and the separators are fixed. The
// parts go in as raw text: the same point written with other spacing gives another key.
std::uint64_t smart_mask_key(std::string_view image_id, std::string_view node_id,
                             std::string_view mode, std::string_view prompts, std::string_view aim,
                             std::string_view model) {
    return base::fnv1a64(fmt::format("{}|{}|{}|{}|{}", image_id, node_id, mode,
                                     smart_prompt_part(mode, prompts, aim), model));
}

// ---- which nodes need a vision result ----

bool node_uses_vision_model(const UiNode& node) {
    // A node that is disabled or has its mask off needs no result, whatever its type and
    // parameters.
    if (!node.enabled || mask_off_param(node)) return false;
    if (node.type == kInpaintType || node.type == kModelDenoiseNodeType) return true;
    if (node.type == kSmartMaskType) {
        const std::string* mode = text_param(node, "mode");
        const std::string* prompts = text_param(node, "prompts");
        const std::string* model = text_param(node, "model");
        // A missing mode counts as "click". In that mode a result is needed only once there is a
        // prompt or a named model; every other mode needs one at once. The empty list is
        // recognised by its exact text "[]".
        const bool click = mode == nullptr || *mode == "click";
        return !click || (prompts != nullptr && *prompts != "[]") ||
               (model != nullptr && !model->empty());
    }
    if (node.type == kMatteMaskType) return !names_param(node).empty();
    if (node.type == kSelectionMaskType) {
        const std::string* matte = text_param(node, "matte_id");
        return !ui_params_empty(node.params) && matte != nullptr && !matte->empty();
    }
    if (node.type == kBrushMaskType) {
        // A brush that starts from a selection is judged by that selection, through this same
        // function, and its own matte id counts only without one. mask_node_fingerprint asks in
        // the same order, and the two have to agree.
        if (auto base = base_selection_param(node)) return node_uses_vision_model(*base);
        return matte_id_param(node).has_value();
    }
    if (node.type == kBlackWhiteType) {
        const auto amount = param_number(node.params, "amount");
        const std::string* far = text_param(node, "far_filter");
        const std::string* filter = text_param(node, "filter");
        // The depth result matters only when the far filter shows: an amount above 0 and a far
        // filter that differs from the main one. A missing main filter counts as different.
        return amount && *amount > 0.0 && far != nullptr && !far->empty() &&
               (filter == nullptr || *far != *filter);
    }
    return false;
}

// The result follows the order of nodes and not that of the set. An id whose node is gone, off,
// without names or of another type is left out.
std::vector<std::string> collect_model_matte_node_ids(std::span<const UiNode> nodes,
                                                      const std::unordered_set<std::string>& ids) {
    std::vector<std::string> taken;
    if (ids.empty()) return taken;
    for (const UiNode& node : nodes) {
        if (node.type == kMatteMaskType && node_uses_vision_model(node) && ids.contains(node.id))
            taken.push_back(node.id);
    }
    return taken;
}

// ---- fingerprints ----

std::string selection_polish_text(const UiNode& node) {
    // The text that stands for a selection's settings in its fingerprint. Reach is added only when
    // some stroke works on the band, and contrast only for a matte id starting with "baked:", so
    // moving either one elsewhere leaves the fingerprint, and with it the stored matte, as it was.
    const std::string strokes = param_text_or_default(node.params, "strokes", "[]");
    std::string text = fmt::format("{}|{}", selection_regions_text(node), strokes);
    if (engine::read_strokes(strokes)) {
        // The strokes as the matte's band reads them, in either record form (a text that reader
        // refuses never reaches a matte, so its reach counts for nothing).
        bool reaches = false;
        if (auto band = read_band_strokes(strokes)) {
            for (const BandStroke& stroke : *band)
                if (is_band_stroke(stroke.mode, !stroke.points.empty())) reaches = true;
        }
        if (reaches) text += fmt::format("|reach{}", matte_reach_param(node));
    }
    if (const std::string* matte = text_param(node, "matte_id");
        matte != nullptr && matte->starts_with("baked:")) {
        text += fmt::format("|contrast{}", matte_contrast_param(node));
    }
    return text;
}

// Types without a branch of their own fall through to the smart-mask key at the end, so a new type
// that node_uses_vision_model accepts needs a branch here too. Model denoise nodes are planted
// separately, before a stamp is asked for.
std::uint64_t mask_node_fingerprint(std::string_view source, const UiNode& node,
                                    const DepthMapSettings& settings,
                                    std::optional<std::uint64_t> input) {
    if (node.type == kInpaintType) {
        // The fill id alone is hashed, without the photograph or the node. A missing id gives the
        // FNV offset basis, which is also the hash of an empty text.
        const std::string* fill = text_param(node, "fill_id");
        return fill != nullptr ? base::fnv1a64(*fill) : base::kFnv1aOffsetBasis;
    }
    if (node.type == kBrushMaskType) {
        if (auto base = base_selection_param(node))
            return mask_node_fingerprint(source, *base, settings, input);
        // The 0 is for a brush with neither a base selection nor a matte id, which
        // node_uses_vision_model turns away before planting.
        return matte_id_param(node).value_or(0);
    }
    if (node.type == kMatteMaskType) {
        // The node's id is part of the text, so two matte nodes with the same layer and names
        // still have separate results.
        return base::fnv1a64(fmt::format("{}|{}|matte|{}|{}|exr", source, node.id,
                                         param_text_or_default(node.params, "layer", ""),
                                         param_text_or_default(node.params, "names", "[]")));
    }
    // Neither the node's id nor its filters take part, so all black-and-white nodes of one
    // photograph share one depth result for the same settings and input.
    if (node.type == kBlackWhiteType) return depth_cache_key(source, settings, input);
    if (node.type == kSelectionMaskType) {
        // A matte id that can be read is the fingerprint itself, so later changes to the strokes
        // leave it alone.
        if (auto baked = matte_id_param(node)) return *baked;
        return base::fnv1a64(
            fmt::format("{}|{}|polish|{}|vitmatte", source, node.id, selection_polish_text(node)));
    }
    const SmartParams p = smart_params(node);
    // In "text" mode the boxes take the aim's place, as smart_prompt_part expects.
    const std::string aim = p.mode == "text" ? param_text_or_default(node.params, "boxes", "")
                                             : param_text_or_default(node.params, "aim", "");
    return smart_mask_key(source, node.id, p.mode, p.prompts, aim, p.model);
}

std::uint64_t vision_node_stamp(std::string_view image_id, const UiNode& node,
                                const DepthMapSettings& settings,
                                std::optional<std::uint64_t> input,
                                const std::optional<fs::path>& file) {
    // A matte read from the photograph's file also depends on that file, so the file's own
    // fingerprint is mixed in and a new one outdates the planes read before. Default settings and
    // no input are passed because the matte branch reads neither.
    if (node.type == kMatteMaskType && file) {
        return base::fnv1a64(fmt::format(
            "{}|{}",
            raster_key_hex(mask_node_fingerprint(image_id, node, DepthMapSettings{}, std::nullopt)),
            raster_key_hex(source_fingerprint(*file))));
    }
    return mask_node_fingerprint(image_id, node, settings, input);
}

// ---- the session's raster memo ----

std::optional<std::pair<MemoRaster, std::uint64_t>> session_raster(const AppHooks& app,
                                                                   const std::string& name) {
    // Gives the raster whatever its stamp, with the stamp beside it, so the caller can tell a
    // current result from an older one; session_raster_for answers for a single stamp only. A
    // session that cannot be reached and a name that is not held both come out as nothing.
    auto found = with_session(
        app, [&](Session& session) -> std::optional<std::pair<MemoRaster, std::uint64_t>> {
            auto held = depth_raster_lookup_step(session, name);
            if (!held) return std::nullopt;
            // The cast is unchecked: whatever is held under such a name must be an RgbaImage, as
            // keep_session_raster stores it.
            return std::pair{std::static_pointer_cast<const engine::RgbaImage>(held->raster),
                             held->value};
        });
    return found ? *found : std::nullopt;
}

std::optional<MemoRaster> session_raster_for(const AppHooks& app, const std::string& name,
                                             std::uint64_t stamp) {
    auto found = with_session(app, [&](Session& session) {
        return std::static_pointer_cast<const engine::RgbaImage>(
            raster_cache_get_stamped(session, name, stamp));
    });
    // The first test is for a session that could not be reached, the second for a null raster,
    // meaning none with that stamp.
    if (!found || !*found) return std::nullopt;
    return std::move(*found);
}

void keep_session_raster(const AppHooks& app, const std::string& name, MemoRaster raster,
                         std::uint64_t stamp) {
    (void)with_session(app, [&](Session& session) {
        // A session that cannot be reached is passed over: the caller plants its raster anyway,
        // and only the next lookup misses.
        raster_cache_insert(session, name, std::move(raster), stamp);
    });
}

// ---- the preparation ----

MemoRaster linear_light_fill(const engine::RgbaImage& stored) {
    // Works on a clone, because the stored raster is shared and read-only. Alpha is copied as it
    // is.
    engine::RgbaImage fill = stored.clone();
    float* data = fill.data.data();
    // The "rows" here are single pixels. Each piece writes only its own range, so the workers need
    // no lock.
    engine::parallel_rows(fill.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i)
            for (int c = 0; c < 3; ++c) data[i * 4 + c] = engine::srgb_decode_open(data[i * 4 + c]);
    });
    return std::make_shared<const engine::RgbaImage>(std::move(fill));
}

namespace {

// A matte plane read from the photograph's file, kept as an 8-bit PNG for the next session.
std::optional<MemoRaster> file_matte(const UiNode& node, const fs::path& file,
                                     const std::optional<fs::path>& vision, std::uint64_t stamp) {
    auto plane = load_plane_file(file, node, kFileMatteEdge);
    if (!plane) return std::nullopt;
    auto raster = std::make_shared<const engine::RgbaImage>(std::move(*plane));
    if (vision) {
        // Named by the same stamp that read_stored_raster is later asked for, which is how the
        // next session finds it.
        const fs::path path = smart_mask_path(*vision, stamp);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        auto png = io::encode_png8_display(*raster);
        // Keeping the file is best effort: a folder, an encode or a write that fails costs only
        // the stored copy, and the raster is still returned.
        if (!ec && png) {
            (void)base::write_file_atomic(
                path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
        }
    }
    return raster;
}

// A selection, or a brush mask through a model: neither keeps a stale raster, and either may
// have a full-resolution matte.
bool matte_selection(const UiNode& node) {
    return node.type == kSelectionMaskType ||
           (node.type == kBrushMaskType && node_uses_vision_model(node));
}

}  // namespace

void plant_vision_node_rasters(const AppHooks& app, const UiGraphWire& graph,
                               std::string_view image_id, const std::optional<fs::path>& vision,
                               SourceValueMap& planted) {
    plant_vision_node_rasters(app, graph, image_id, vision, planted, FullMatteSizing{});
}

// Runs in three passes. The first settles what the denoise cache, a full-resolution matte or the
// memo can answer and lists the rest, the second decodes the stored files of that list in
// parallel, and the third keeps and plants the results one by one on the calling thread, the only
// one that touches the map.
void plant_vision_node_rasters(const AppHooks& app, const UiGraphWire& graph,
                               std::string_view image_id, const std::optional<fs::path>& vision,
                               SourceValueMap& planted, const FullMatteSizing& full_matte) {
    // These three are worked out at the first node that needs them and then shared, so a graph
    // without such nodes never asks about the photograph. They are set together, and the test of
    // photo stands for all three.
    std::optional<PhotoDepth> photo;
    std::optional<std::uint64_t> input;
    std::optional<DepthMapSettings> settings;
    // The nodes the memo does not answer, their stored files read together afterwards.
    struct Pending {
        // Points into graph.nodes, which must stay unchanged until the last pass is over.
        const UiNode* node = nullptr;
        std::string memo;
        std::uint64_t stamp = 0;
        // What the memo held under this node's name with another stamp; it may stand in at the
        // end.
        std::optional<std::pair<MemoRaster, std::uint64_t>> held;
        std::optional<MemoRaster> found;
    };
    std::vector<Pending> pending;
    for (const UiNode& node : graph.nodes) {
        if (!node_uses_vision_model(node)) continue;
        if (node.type == kModelDenoiseNodeType) {
            plant_model_denoise(app, graph, image_id, node, vision, planted);
            continue;
        }
        if (!photo) {
            photo = photo_depth(app, image_id);
            settings = depth_map_settings(graph);
            input = file_depth_input(app, graph, image_id, *photo);
        }
        // The memo's name leaves the stamp out, so a raster made for earlier settings is still
        // found under it and can be compared or stand in.
        Pending p{&node,
                  fmt::format("{}|{}", image_id, node.id),
                  vision_node_stamp(image_id, node, *settings, input, photo->file),
                  {},
                  {}};
        // A selection's matte made at full resolution stands in for every other result.
        if (matte_selection(node)) {
            const auto full = with_session(app, [&](Session& session) {
                return full_matte_input(session, vision, node.id, p.stamp, full_matte, planted);
            });
            // The first test is whether the session was reached, the second whether a
            // full-resolution matte was taken; only both together end the work for this node.
            if (full && *full) continue;
        }
        p.held = session_raster(app, p.memo);
        if (p.held && p.held->second == p.stamp) {
            planted[node.id] = engine::RegisteredSource{p.held->first, p.stamp, false};
            continue;
        }
        pending.push_back(std::move(p));
    }
    // Decoding is most of a first render's cost here: the files are decoded side by side.
    if (vision) {
        // Each worker writes only the found slots of its own range, and the list no longer grows,
        // so no lock is needed. Without a vision folder nothing is read and every found stays
        // empty.
        engine::parallel_rows(pending.size(), 1, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin; i < end; ++i)
                pending[i].found = read_stored_raster(*vision, pending[i].stamp);
        });
    }
    for (Pending& p : pending) {
        const UiNode& node = *p.node;
        std::optional<MemoRaster> found = std::move(p.found);
        // Decoded before it is kept, so a later memo hit is planted as it stands and is not
        // decoded twice.
        if (found && node.type == kInpaintType) found = linear_light_fill(**found);
        // photo is set here, since a node enters the list only after the first pass has filled it.
        if (!found && node.type == kMatteMaskType && photo->file) {
            // A matte of the photograph's own file: read it there, or plant nothing.
            found = file_matte(node, *photo->file, vision, p.stamp);
            if (!found) continue;
        }
        if (found) {
            // Kept under the current stamp, so the next call finds it in the first pass and reads
            // no file.
            keep_session_raster(app, p.memo, *found, p.stamp);
            planted[node.id] = engine::RegisteredSource{*found, p.stamp, false};
            continue;
        }
        if (p.held && p.held->first && !matte_selection(node)) {
            // The result of earlier settings stands in until this node's own is made; said in the
            // console log, so a picture that does not follow its settings yet is explained.
            console_log(app, fmt::format("vision node {} of {}: no result for its current "
                                         "settings yet; the result of earlier settings stands in",
                                         node.id, image_id));
            // The old stamp goes with the old raster, so the planted value changes once the
            // current result arrives.
            planted[node.id] = engine::RegisteredSource{p.held->first, p.held->second, false};
        }
    }
}

void prepare_vision_node_inputs(const AppHooks& app, const UiGraphWire& graph,
                                std::string_view image_id, const std::optional<fs::path>& vision,
                                SourceValueMap& planted) {
    prepare_vision_node_inputs(app, graph, image_id, vision, planted, FullMatteSizing{});
}

void prepare_vision_node_inputs(const AppHooks& app, const UiGraphWire& graph,
                                std::string_view image_id, const std::optional<fs::path>& vision,
                                SourceValueMap& planted, const FullMatteSizing& full_matte) {
    plant_vision_node_rasters(app, graph, image_id, vision, planted, full_matte);
    plant_depth_inputs(app, graph, image_id, vision, planted);
}

void prepare_layer_planes(const UiGraphWire& graph, std::string_view image_id,
                          const std::optional<fs::path>& file, std::uint64_t frame_width,
                          std::uint64_t frame_height, SourceValueMap& planted) {
    // The planes are read from the photograph's file, so without one there is nothing to plant.
    if (!file) return;
    // Only active matte nodes have a key. It is the node's id, the same key
    // plant_vision_node_rasters uses, so both fill the same place in the map.
    const auto key_of = [](const UiNode& node) -> std::optional<std::string> {
        if (node.type != kMatteMaskType || !node_uses_vision_model(node)) return std::nullopt;
        return node.id;
    };
    // Reads at the long side it is asked for, where file_matte uses the fixed kFileMatteEdge, and
    // keeps nothing in the session's memo or on disk. A plane that cannot be read gives no source.
    const auto read = [&](const UiNode& node,
                          std::uint64_t long_side) -> std::optional<engine::RegisteredSource> {
        auto plane = load_plane_file(*file, node, long_side);
        if (!plane) return std::nullopt;
        // The stamp does not include long_side: it says which plane of which file this is, not how
        // large it was read.
        return engine::RegisteredSource{
            std::make_shared<const engine::RgbaImage>(std::move(*plane)),
            vision_node_stamp(image_id, node, DepthMapSettings{}, std::nullopt, file), false};
    };
    plant_full_size_pictures(graph, frame_width, frame_height, key_of, read, planted);
}

// Looks at the graph alone, without a session or a file, so it can be asked before anything is
// loaded. Wired depth, a key light or one node that passes the gate is enough.
bool graph_needs_vision_inputs(const UiGraphWire& graph) {
    return !wired_depth_keys(graph).empty() || graph_has_key_light(graph) ||
           std::ranges::any_of(graph.nodes, node_uses_vision_model);
}

}  // namespace tervix::app
