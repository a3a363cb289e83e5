// The depth a render reads: the passes of an OpenEXR file, the photograph's depth planted for a
// render or an export (the model's raster, the file's pass or the subject matte), and the depth
// view's pictures.
#include "app/lib/preview/depth_inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/lib/graph/crop_chain.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/vision_steps.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "io/encode/png_encode.h"
#include "io/exr/exr_decode.h"
#include "vision/catalog.h"
#include "vision/prepare.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

// ---- the subject matte model ----

namespace {

// The ending marks a refinement variant in the key's text; the lookup below works on the base
// name, so the suffix is matched and cut before the name is compared with anything else.
constexpr std::string_view kVitmatteSuffix = "+vitmatte";
constexpr std::string_view kJobBirefnetLite = "birefnet_lite";
constexpr std::string_view kJobBirefnetDynamic = "birefnet_dynamic";
// Compared as whole names after the suffix is cut, so "mobile_sam+vitmatte" is treated like
// "mobile_sam". Another SAM model's id would pass this list and receive a BiRefNet fallback, so a
// new one has to be added here.
constexpr std::array<std::string_view, 2> kSamModels = {"sam2_1_hiera_tiny", "mobile_sam"};

}  // namespace

// Resolves the key in three steps whose order matters: cut the suffix, refuse the SAM names, then
// choose among the installed models. With only the dynamic model installed,
// "birefnet_lite+vitmatte" becomes "birefnet_lite", fails the exact step and ends at
// "birefnet_dynamic". Null is a normal result that callers must handle.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const ModelInstalled& installed) {
    if (key.size() >= kVitmatteSuffix.size() && key.ends_with(kVitmatteSuffix)) {
        key.remove_suffix(kVitmatteSuffix.size());
    }
    // This must come before the fallback loop, which would otherwise hand a SAM key a BiRefNet
    // model whenever one is installed.
    for (std::string_view sam : kSamModels) {
        if (key == sam) return nullptr;
    }
    if ((key == kJobBirefnetLite || key == kJobBirefnetDynamic) && installed(key)) {
        return vision::find_model_source(key);
    }
    // The array order is the preference: dynamic is asked first, and lite is reached only when
    // dynamic is not installed.
    for (std::string_view fallback : {kJobBirefnetDynamic, kJobBirefnetLite}) {
        if (installed(fallback)) return vision::find_model_source(fallback);
    }
    return nullptr;
}

const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const std::filesystem::path& models) {
    // The captured folder is used only while the call runs, so holding it by reference is enough.
    // An id that the catalogue does not know counts as not installed.
    return subject_matte_model(key, [&](std::string_view id) {
        const vision::ModelSource* source = vision::find_model_source(id);
        return source != nullptr && vision::is_model_installed(models, *source);
    });
}

// ---- OpenEXR passes ----

namespace {

bool has_exr_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, so ".exr" and ".EXR" have four characters. The check also
    // guards substr(1), which would throw on an empty extension.
    if (ext.size() != 4) return false;
    std::string lower;
    for (const char c : ext.substr(1))
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return lower == "exr";
}

// The display size of the part holding a channel (stored or qualified name).
std::optional<std::pair<std::uint64_t, std::uint64_t>> channel_part_size(
    std::span<const io::ExrPartHeader> headers, std::string_view channel, std::uint32_t& part) {
    // The first entry that matches by either name wins, so a stored name that occurs in several
    // parts resolves to the earliest entry in the list. A qualified name is the way to reach a
    // later part. `part` is written only on a match; callers must test the result before using it.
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
    // A file that cannot be inspected and a file without a depth pass give the same empty result,
    // so callers go on as they would for an ordinary photograph.
    auto layout = io::inspect_exr_passes(path);
    if (!layout || !layout->depth) return std::nullopt;
    ExrPassSource source;
    source.path = path;
    // The depth pass is copied out before the layout is moved on the next statement; in the other
    // order it would be read from a moved-from layout.
    source.depth = *layout->depth;
    source.layout = std::move(*layout);
    source.fingerprint = source_fingerprint(path);
    return source;
}

// Rescales in place, linear in 1/z, so near distances get most of the range. With finite distances
// from 2 to 10, 1/near is 0.5, 1/far is 0.1 and the span is 0.4: z = 2 gives 0, z = 10 gives 1,
// and z = 4 gives 1 - (0.25 - 0.1) / 0.4 = 0.625.
void normalize_exr_depth(std::span<float> plane, bool distance) {
    if (!distance) {
        for (float& v : plane) v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f;
        return;
    }
    // Values outside this range are kept out of the near and far search. A single background value
    // of 1e10 would otherwise pull 1/far to almost 0 and shift every other pixel.
    const auto usable = [](float z) { return std::isfinite(z) && z > 0.0f && z < 1e9f; };
    double near = std::numeric_limits<double>::infinity();
    double far = -std::numeric_limits<double>::infinity();
    for (const float z : plane) {
        if (!usable(z)) continue;
        near = std::min(near, static_cast<double>(z));
        far = std::max(far, static_cast<double>(z));
    }
    // Covers two cases at once: no usable value at all, where near is still +infinity and far
    // -infinity, and a single constant distance. Both would make the span unusable as a divisor
    // below.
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
        // The division can land slightly outside 0..1 through rounding, so the result is clamped
        // before it is narrowed to float.
        z = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
}

// Decodes just the one channel, from the part that holds it, and normalises before resampling.
// Each failure comes back as text, and nothing is written to shared state.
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
    // The resampler is told that the plane is w x h, so a decoded plane of another size has to
    // stop here; otherwise rows would be misread or read past the end.
    if (decoded.size() != w * h) return std::unexpected(std::string("OpenEXR depth pass is short"));
    // A private copy, because the next step rewrites the values in place.
    std::vector<float> plane(decoded.data(), decoded.data() + decoded.size());
    // Normalising comes before resizing so that near and far are taken from the stored distances,
    // and so that infinities and NaN have already become 1 and cannot spread into neighbouring
    // pixels during interpolation.
    normalize_exr_depth(plane, source.depth.is_distance);
    if (w == width && h == height) return plane;
    return vision::resize_plane(plane, w, h, width, height);
}

// Rescales the vector to unit length and maps -1..1 to 0..1: (0, 0, 1) and (0, 0, 2) both become
// (0.5, 0.5, 1, 1). Short vectors arise when resampling averages normals that point in opposing
// directions and they nearly cancel; their direction means little, so they become mid-grey.
engine::RgbaPixel encode_normal(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    // Written as a negated comparison so that a NaN length also takes the grey branch.
    if (!(length > 0.25f)) return {0.5f, 0.5f, 0.5f, 1.0f};
    return {(x / length + 1.0f) * 0.5f, (y / length + 1.0f) * 0.5f, (z / length + 1.0f) * 0.5f,
            1.0f};
}

// Unlike encode_normal this does not rescale, so the vectors are expected to have unit length
// already; a component outside -1..1 would give a pixel value outside 0..1.
engine::RgbaImage normals_to_rgba(std::span<const std::array<float, 3>> normals,
                                  std::uint64_t width, std::uint64_t height) {
    engine::RgbaImage picture = engine::RgbaImage::create(width, height);
    // Bounds the loop on both sides: surplus vectors are dropped, and with too few the remaining
    // pixels keep what create gave them.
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

// Takes the three components of the pass to camera space, resamples each as its own plane and
// encodes the pixels last. Failures, including running out of engine memory, end as none, so a
// render goes on without these normals.
std::optional<engine::RgbaImage> exr_normals_image(const fs::path& path, std::string_view space,
                                                   std::uint64_t max_edge) {
    if (space == "off" || !has_exr_extension(path)) return std::nullopt;
    try {
        auto layout = io::inspect_exr_passes(path);
        if (!layout || !layout->normal) return std::nullopt;
        std::optional<std::array<double, 9>> rotation;
        if (space != "camera") {
            // World-space normals cannot be turned towards the camera without the file's rotation,
            // so none is returned instead of normals in the wrong space.
            if (!layout->camera_rotation) return std::nullopt;
            rotation = layout->camera_rotation;
        }
        auto headers = io::read_exr_headers(path);
        if (!headers) return std::nullopt;
        std::uint32_t part = 0;
        // The part is looked up by the x channel alone, and y and z are then requested from that
        // same part. The check for three planes below rejects a file where they do not all come
        // back.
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
        // The factor is capped at 1, so small passes are not enlarged. A 6000 x 4000 pass with a
        // limit of 2048 gets 0.3413 and becomes 2048 x 1365. The inner maximum with 1 keeps a
        // zero-sized pass from dividing by zero.
        const double scale = std::min(
            1.0, static_cast<double>(max_edge) / static_cast<double>(std::max({w, h, std::uint64_t{1}})));
        // At least one pixel per side: a very long strip could otherwise have its short side
        // rounded to 0.
        const std::uint64_t ow = std::max<std::uint64_t>(1, std::llround(scale * static_cast<double>(w)));
        const std::uint64_t oh = std::max<std::uint64_t>(1, std::llround(scale * static_cast<double>(h)));
        std::array<std::vector<float>, 3> channels;
        for (std::size_t c = 0; c < 3; ++c) {
            std::vector<float> plane(normals.size());
            for (std::size_t i = 0; i < normals.size(); ++i) plane[i] = normals[i][c];
            channels[c] = (ow == w && oh == h) ? std::move(plane)
                                               : vision::resize_plane(plane, w, h, ow, oh);
        }
        engine::RgbaImage picture = engine::RgbaImage::create_uninit(ow, oh);
        for (std::uint64_t i = 0; i < ow * oh; ++i) {
            // Encoding follows the resampling because interpolated normals are shorter than unit
            // length; encode_normal restores the length.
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
    // The result fills up in stages. An unknown photograph leaves it empty, and an ordinary one
    // has only `file`, which the key-light normals still need. `exr` and `file_key` are set
    // together, so one can stand for the other.
    PhotoDepth depth;
    const auto entry = photo_source_path(app, image_id);
    if (!entry) return depth;
    depth.file = fs::path(entry->path);
    depth.exr = exr_pass_source(*depth.file);
    if (depth.exr) depth.file_key = file_depth_key(depth.exr->fingerprint);
    return depth;
}

std::optional<std::uint64_t> file_depth_input(const AppHooks& app, const UiGraphWire& graph,
                                              std::string_view image_id, const PhotoDepth& depth) {
    // The identity includes the graph's develop options, so changing how the source is developed
    // changes the key, except when `file_key` is set: then the pass decides the key.
    const std::string identity =
        source_identity_key(app, image_id, source_develop_options(graph));
    return depth_input_fingerprint(graph, identity, depth.file_key);
}

// Returns two callbacks and does no work yet; the photograph's file is looked at only when
// seen_geometry runs. Both hold references to the arguments, and `image_id` is a view, so the
// result must not outlive `app`, `graph` or the text behind the id.
PlantedDepth planted_depth(const AppHooks& app, const UiGraphWire& graph,
                           std::string_view image_id) {
    PlantedDepth depth;
    depth.is_depth = [&graph](std::string_view key) { return graph_needs_depth(graph, key); };
    depth.seen_geometry = [&app, &graph, image_id] {
        const PhotoDepth photo = photo_depth(app, image_id);
        // Without an input key the depth model had no developed picture from this graph, so no
        // geometry can count as already seen, just as for the file's own pass.
        if (photo.exr || !file_depth_input(app, graph, image_id, photo))
            return std::unordered_set<std::string>{};
        return depth_node_geometry(graph);
    };
    return depth;
}

// Builds the key from the same settings, id and input as plant_depth_inputs and load_depth_raster.
// These must stay in step: a raster stored under a key built differently would not be found by a
// render.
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
    // Starts from the layout's display size and replaces it with the size of the part that holds
    // the depth channel, since parts may differ. Asking for exactly that size makes
    // read_exr_depth_plane return the plane without resampling.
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

std::string normals_mode_param(const UiNode& node) {
    // A missing parameter and one of another type, such as a number, are treated alike.
    const json::JsonValue* value = ui_param(node.params, "normals");
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr ? *text : std::string("auto");
}

std::optional<engine::RgbaImage> exr_normals_of_file(const fs::path& path, std::string_view mode,
                                                     std::uint64_t max_edge) {
    return exr_normals_image(path, mode, max_edge);
}

bool graph_has_key_light(const UiGraphWire& graph) {
    // One enabled light is enough; disabled ones do not cause the photograph to be looked up.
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
    if (!photo.file) return;
    // Computed at the first light in "model" mode and reused for the others, because it depends on
    // the photograph and the graph but not on the light.
    std::optional<std::string> identity;
    for (const UiNode& node : graph.nodes) {
        if (node.type != kKeyLightType || !node.enabled) continue;
        const std::string mode = normals_mode_param(node);
        if (mode == "off") continue;
        // The memo name carries the photograph and the node, while the stamp passed with it tells
        // whether the kept raster is still current. A light switched to another mode therefore
        // misses under the same name and is read again.
        const std::string memo = fmt::format("{}|{}@normal", image_id, node.id);
        const std::string key = node.id + "@normal";
        if (mode == "model") {
            if (!identity)
                identity = source_identity_key(app, image_id, source_develop_options(graph));
            const std::uint64_t k = normals_model_key(*identity);
            // Looks in the session first and then in the stored rasters. The model is not run
            // here, so with neither present the light's key stays unplanted.
            auto found = session_raster_for(app, memo, k);
            if (!found && vision) {
                found = read_stored_raster(*vision, k);
                if (found) keep_session_raster(app, memo, *found, k);
            }
            if (found) planted[key] = engine::RegisteredSource{*found, k, false};
            continue;
        }
        // Mode and file fingerprint are both part of the key: "camera" and world-space readings of
        // one file are kept apart, and a new fingerprint makes older rasters miss.
        const std::uint64_t k = base::fnv1a64(fmt::format(
            "normals|{}|{}|{}", image_id, mode, raster_key_hex(source_fingerprint(*photo.file))));
        if (auto hit = session_raster_for(app, memo, k)) {
            // A hit of zero width is the marker for a file that gave no normals. The light is
            // skipped without planting the marker, and the file is not opened again.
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
        // Remembers the failure under the same key. Without the marker, a photograph that has no
        // normal pass would be inspected again on each render.
        if (!read) {
            keep_session_raster(app, memo, std::make_shared<const engine::RgbaImage>(), k);
            continue;
        }
        const auto raster = std::make_shared<const engine::RgbaImage>(std::move(*read));
        if (vision) {
            const fs::path file = smart_mask_path(*vision, k);
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            // Storing is a convenience for later renders: if the folder, the encoding or the write
            // fails, the raster is still kept in the session and planted below.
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

// Works in three stages: key-light normals, then one raster for each wired depth output, then the
// levels over the whole table. The levels come last because they recognise depth by its stamp, so
// each raster must first be planted under its plain key.
void plant_depth_inputs(const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
                        const std::optional<fs::path>& vision, SourceValueMap& planted) {
    const std::vector<std::string> keys = wired_depth_keys(graph);
    const auto band = depth_levels_params(graph);
    const bool lights = graph_has_key_light(graph);
    // Levels alone are reason enough to go on, because `planted` may already hold depth that
    // something else put there. When there is nothing to do, this returns before the photograph's
    // file is touched.
    if (keys.empty() && !lights && !band) return;
    const PhotoDepth photo = photo_depth(app, image_id);
    if (lights) plant_key_light_normals(app, graph, image_id, vision, photo, planted);
    if (keys.empty() && !band) return;
    const DepthMapSettings settings = depth_map_settings(graph);
    const auto input = file_depth_input(app, graph, image_id, photo);
    const std::uint64_t dk = depth_cache_key(image_id, settings, input);
    const std::vector<std::uint64_t> fallbacks = fallback_depth_keys(image_id, settings, input);
    const bool exact = depth_unsmoothed(settings) && photo.exr.has_value();
    for (const std::string& key : keys) {
        const std::string memo = fmt::format("{}|{}", image_id, key);
        // Every output shares the key `dk` but has its own memo name, so each node finds its
        // raster again even though the rasters are the same depth.
        if (auto hit = session_raster_for(app, memo, dk)) {
            planted[key] = engine::RegisteredSource{*hit, dk, exact};
            continue;
        }
        std::optional<SharedRaster> found;
        if (vision) found = read_stored_raster(*vision, dk);
        // A render's own depth pass stands in for the depth model.
        if (!found && photo.exr) found = exr_depth_picture(*photo.exr);
        if (found) {
            // The raster is kept as it was before levels, so moving a levels slider does not cause
            // it to be read again.
            keep_session_raster(app, memo, *found, dk);
            planted[key] = engine::RegisteredSource{*found, dk, exact};
            continue;
        }
        // Reached only when the settings' own raster was not found anywhere. The first fallback
        // found is planted under its own stamp `c`, not `dk`, which is how the levels stage tells
        // it apart. It is not added to the session here, so the exact raster is looked for first
        // again on the next render.
        for (const std::uint64_t c : fallbacks) {
            auto found = session_raster_for(app, memo, c);
            if (!found && vision) found = read_stored_raster(*vision, c);
            if (!found) continue;
            planted[key] = engine::RegisteredSource{*found, c, exact};
            break;
        }
    }
    if (!band) return;
    // Combines the raster's key with the levels, so a change in either gives a new stamp and the
    // previous levelled copy misses.
    const std::uint64_t lk = levels_stamp(dk, *band);
    const std::string levels_memo = fmt::format("{}|depth-levels", image_id);
    std::optional<SharedRaster> levelled = session_raster_for(app, levels_memo, lk);
    // Every planted raster of this depth is levelled (a black-and-white node's depth as well as
    // the depth map's own output), all of them sharing one levelled copy.
    for (auto& [key, entry] : planted) {
        if (!entry.image) continue;
        // Matching by stamp rather than by key name finds this depth wherever it was planted and
        // leaves normals and other pictures alone. The new stamp no longer equals `dk`, so an
        // entry that is already levelled is not levelled a second time.
        if (entry.stamp == dk) {
            if (!levelled) {
                levelled = std::make_shared<const engine::RgbaImage>(
                    levelled_depth(*entry.image, *band));
                keep_session_raster(app, levels_memo, *levelled, lk);
            }
            entry.image = *levelled;
            entry.stamp = lk;
        } else if (std::ranges::find(fallbacks, entry.stamp) != fallbacks.end()) {
            // A fallback raster gets its own levelled copy, stamped from its own key, and is not
            // kept in the session. The shared copy above belongs to `dk` and holds different
            // pixels.
            entry.image =
                std::make_shared<const engine::RgbaImage>(levelled_depth(*entry.image, *band));
            entry.stamp = levels_stamp(entry.stamp, *band);
        }
    }
}

}  // namespace tervix::app

namespace tervix::app {

// Expects `planted` to be filled already, since it only replaces keys that are present. The large
// pictures go through the geometry in a separate table, so entries already carried through it are
// not transformed twice.
void plant_full_size_pictures(const UiGraphWire& graph, std::uint64_t frame_width,
                              std::uint64_t frame_height, const FullSizeKey& key_of,
                              const FullSizeRead& read, SourceValueMap& planted) {
    SourceValueMap table;
    std::vector<std::string> keys;
    const std::uint64_t long_side = std::max(frame_width, frame_height);
    for (const UiNode& node : graph.nodes) {
        const std::optional<std::string> key = key_of(node);
        // The last test stops a second read when two nodes name the same key; the first node's
        // picture serves both.
        if (!key || !planted.contains(*key) || table.contains(*key)) continue;
        auto picture = read(node, long_side);
        // A picture that cannot be read leaves the planted one in use for that key, while the
        // other nodes go on.
        if (!picture) continue;
        table[*key] = std::move(*picture);
        keys.push_back(*key);
    }
    if (keys.empty()) return;
    // The geometry is applied before the swap below; if it throws, `planted` has not been changed.
    render_geometry_nodes(graph, table, keys, PlantFrame{frame_width, frame_height}, {});
    for (auto& [key, entry] : table) planted[key] = std::move(entry);
}

void export_key_light_normals(const UiGraphWire& graph, std::string_view image_id,
                              const std::optional<fs::path>& file, std::uint64_t frame_width,
                              std::uint64_t frame_height, SourceValueMap& planted) {
    if (!file) return;
    const auto key_of = [](const UiNode& node) -> std::optional<std::string> {
        const std::string mode = normals_mode_param(node);
        // A light in "model" mode keeps its stored raster, because the file's pass is a different
        // source of normals and would change the look between preview and export.
        if (node.type != kKeyLightType || mode == "model" || mode == "off") return std::nullopt;
        return node.id + "@normal";
    };
    const auto read = [&](const UiNode& node,
                          std::uint64_t long_side) -> std::optional<engine::RegisteredSource> {
        const std::string mode = normals_mode_param(node);
        auto normals = exr_normals_of_file(*file, mode, long_side);
        if (!normals) return std::nullopt;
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
    const DepthMapSettings settings = depth_map_settings(graph);
    const PhotoDepth photo = photo_depth(app, image_id);
    const auto input = file_depth_input(app, graph, image_id, photo);
    const std::uint64_t dk = depth_cache_key(image_id, settings, input);
    const std::string name = depth_raster_key(image_id);
    // The stamp has to equal `dk`, so a raster kept under this name for other settings or another
    // input is ignored.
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
    // A fallback is returned without being kept under the view's name, so the next call looks for
    // the exact raster first again.
    for (const std::uint64_t c : fallback_depth_keys(image_id, settings, input)) {
        if (auto hit = session_raster_for(app, name, c)) return *hit;
        if (auto stored = read_stored_raster(*vision, c)) return *stored;
    }
    return std::nullopt;
}

std::optional<engine::SharedImage> load_subject_matte(const AppHooks& app, const UiGraphWire& graph,
                                                      std::string_view image_id,
                                                      const fs::path& vision) {
    const vision::ModelSource* model = subject_matte_model("", vision);
    if (model == nullptr) return std::nullopt;
    const PhotoDepth photo = photo_depth(app, image_id);
    // The key ties the matte to the photograph, the depth input and the model's id, so a matte
    // made by another installed model or for a different developed picture is not reused.
    const std::uint64_t key = depth_subject_key(
        image_id, file_depth_input(app, graph, image_id, photo), model->id);
    const std::string name = fmt::format("{}|__depth_subject__", image_id);
    if (auto hit = session_raster_for(app, name, key)) return *hit;
    auto stored = read_stored_raster(vision, key);
    if (stored) keep_session_raster(app, name, *stored, key);
    return stored;
}

// Measures the subject's depth in a histogram, then stretches the whole picture, background
// included, by the range found. With percentiles 0.2 and 0.6, a depth of 0.5 becomes 0.75, while
// 0.1 clamps to 0 and 0.9 to 1.
engine::SharedImage subject_normalized_depth(const engine::SharedImage& depth,
                                             const engine::RgbaImage& matte) {
    const std::uint64_t w = depth->width;
    const std::uint64_t h = depth->height;
    if (w == 0 || h == 0 || matte.width == 0 || matte.height == 0) return depth;
    std::vector<std::uint64_t> bins(4096, 0);
    std::uint64_t count = 0;
    const float* d = depth->data.data();
    for (std::uint64_t y = 0; y < h; ++y) {
        // Maps by proportion, so the matte may have another resolution but must cover the same
        // frame. With a depth height of 4000 and a matte height of 1000, row 10 reads matte row 2.
        const std::uint64_t my = std::min(matte.height - 1, y * matte.height / h);
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t mx = std::min(matte.width - 1, x * matte.width / w);
            // The negated test also leaves out matte pixels that are NaN.
            if (!(matte.data.data()[(my * matte.width + mx) * 4] >= 0.5f)) continue;
            const float v = std::isnan(d[(y * w + x) * 4]) ? 0.0f : d[(y * w + x) * 4];
            // Rounds to the nearest of 4096 levels; a depth of 0.5 lands in bin 2048.
            const auto bin = static_cast<std::size_t>(
                std::min(4095.0, std::round(std::clamp(v, 0.0f, 1.0f) * 4095.0)));
            ++bins[bin];
            ++count;
        }
    }
    // For a 1000 x 1000 raster at least 2000 subject pixels are needed. It also handles an empty
    // matte, so `count` is at least 1 from here on.
    if (count * 500 < w * h) return depth;
    // Walks the bins until the running count reaches the wanted rank. With 2000 subject pixels,
    // 0.01 asks for the 20th smallest depth; the lower bound of 1 keeps a tiny count from stopping
    // at an empty first bin.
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
    // A subject of nearly constant depth would have its noise blown up to the full range, so the
    // picture stays as it was.
    if (!(high - low > 0.001f)) return depth;
    // The input is shared and read-only, so the stretch is written to a clone. Only three channels
    // are touched below, which keeps the alpha, and each worker writes its own rows.
    engine::RgbaImage out = depth->clone();
    float* p = out.data.data();
    const float span = std::max(high - low, 1e-6f);
    engine::parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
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
    // The order is fixed: the percentiles are measured on levelled depth, and the matte is applied
    // before the geometry, while the raster and the matte still cover the same frame. After a crop
    // the proportional lookup would hit the wrong pixels.
    engine::SharedImage shown = depth;
    if (const auto band = depth_levels_params(graph))
        shown = std::make_shared<const engine::RgbaImage>(levelled_depth(*depth, *band));
    if (subject) shown = subject_normalized_depth(shown, *subject);
    if (node_id.empty()) return shown;
    const std::string key = fmt::format("{}@depth", node_id);
    SourceValueMap table;
    // A table with a single entry lets the shared geometry step be used as it is; the node id in
    // the key names the node whose upstream geometry applies.
    table[key] = engine::RegisteredSource{shown, 1, false};
    const std::string keys[] = {key};
    render_geometry_nodes(graph, table, keys, PlantFrame{frame_width, frame_height}, {});
    return table[key].image;
}

}  // namespace

engine::SharedMask render_depth_view(const UiGraphWire& graph, const engine::SharedImage& depth,
                                     const engine::SharedImage& subject,
                                     std::uint64_t frame_width, std::uint64_t frame_height) {
    const UiNode* node = first_depth_map_node(graph);
    const engine::SharedImage shown = shaped_depth(
        graph, depth, subject, node != nullptr ? std::string_view(node->id) : std::string_view(),
        frame_width, frame_height);
    // Sized from the shaped picture and not from the frame arguments, because without a depth node
    // the raster keeps its own size. The loop writes every value, so uninitialised storage is
    // enough.
    auto mask = engine::MaskPlane::create_uninit(shown->width, shown->height);
    const float* in = shown->data.data();
    float* out = mask.data.data();
    // Depth pictures are grey, so the red channel stands for all three.
    for (std::uint64_t i = 0; i < shown->width * shown->height; ++i) out[i] = in[i * 4];
    return std::make_shared<const engine::MaskPlane>(std::move(mask));
}

bool key_light_inverts_depth(const UiGraphWire& graph) {
    return std::ranges::any_of(graph.nodes, [](const UiNode& node) {
        if (node.type != kKeyLightType || !node.enabled) return false;
        const json::JsonValue* value = ui_param(node.params, "invert");
        if (value == nullptr) return false;
        // The setting may be stored as a flag or as a number: true, 1 and 0.5 invert, while 0.4,
        // text and a missing value do not.
        if (const bool* flag = value->if_bool()) return *flag;
        const json::JsonNumber* number = value->if_number();
        return number != nullptr && number->as_f64() >= 0.5;
    });
}

// Depth has 0 as near, so the usual result turns it round to make near bright: 0.2 becomes 0.8. An
// inverting light cancels that, and the shaped picture is returned without a copy. `context.graph`
// is dereferenced unchecked and must be set.
engine::SharedImage key_light_depth_raster(const KeyLightDepthContext& context,
                                           const engine::SharedImage& depth) {
    const UiGraphWire& graph = *context.graph;
    engine::SharedImage shaped = shaped_depth(graph, depth, context.subject, context.node_id,
                                              context.frame_width, context.frame_height);
    if (key_light_inverts_depth(graph)) return shaped;
    engine::RgbaImage out = shaped->clone();
    float* p = out.data.data();
    const std::uint64_t width = out.width;
    engine::parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i)
            for (int c = 0; c < 3; ++c) p[i * 4 + c] = 1.0f - p[i * 4 + c];
    });
    return std::make_shared<const engine::RgbaImage>(std::move(out));
}

std::pair<std::uint64_t, std::uint64_t> depth_view_frame(const UiGraphWire& graph,
                                                         std::string_view node_id,
                                                         std::uint64_t width,
                                                         std::uint64_t height) {
    // The index refers to the graph's nodes, and the chain is copied out of it by value, because
    // the size calculation takes a list of nodes rather than pointers. With no geometry above the
    // node the list is empty.
    const UiGraphIndex index(graph);
    std::vector<UiNode> crops;
    for (const UiNode* node : geometry_nodes_above(index, graph::engine_node_registry(), node_id))
        crops.push_back(*node);
    return crop_chain_output_size(crops, width, height);
}

}  // namespace tervix::app
