// Depth and normals as render inputs: the depth-map node's settings and levels, the keys under
// which a photograph's depth rasters are stored and planted, an OpenEXR render's own depth and
// normal passes, and the preparation that plants a render's depth outputs ("<node>@depth"),
// levels them and plants key-light normals ("<node>@normal"). The depth model never runs here:
// rasters come from the files the depth tools stored, or from the photograph's passes. Nothing
// here fails a render: a missing or unreadable raster leaves its key unplanted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/preview_graph.h"
#include "engine/buffers.h"
#include "engine/mask_frame.h"
#include "io/exr/exr_passes.h"
#include "vision/catalog.h"

namespace tervix::app {

struct PlantedDepth;

inline constexpr std::string_view kDepthMapType = "tervix.depth_map";
inline constexpr std::string_view kKeyLightType = "tervix.key_light";
inline constexpr std::string_view kDepthPort = "depth";

// ---- the depth-map node's settings ----

struct DepthMapSettings {
    std::uint16_t size = 518;  // the model's processing size
    std::uint8_t edges = 0;    // 0..100
    std::uint8_t flatten = 0;  // 0..100
    std::uint8_t near_clip = 0;  // 0..40
    std::uint8_t far_clip = 0;   // 0..40
    bool depth_anything_3 = false;
    bool operator==(const DepthMapSettings&) const = default;
};

// The first enabled "tervix.depth_map" node; null without one.
const UiNode* first_depth_map_node(const UiGraphWire& graph);
// Its settings: "model" "da3_mono_large" picks the second model (default size 504, else 518),
// "size" snapped to the model's sizes, the four refinements rounded and clamped; without a node
// size 518 and everything else 0.
DepthMapSettings depth_map_settings(const UiGraphWire& graph);
// The settings packed: size in bits 0-15, edges 16-23, flatten 24-31, near 32-39, far 40-47,
// model 48-55; and back.
std::uint64_t depth_settings_word(const DepthMapSettings& settings);
DepthMapSettings depth_settings_from_word(std::uint64_t word);
// The four refinements all 0: the raster is used as it was made.
bool depth_refinement_off(const DepthMapSettings& settings);
// Edges and flatten both 0: an OpenEXR pass keeps its measured values.
bool depth_unsmoothed(const DepthMapSettings& settings);

// The depth node's levels; none without an enabled node or when they are neutral.
std::optional<engine::DepthBand> depth_levels_params(const UiGraphWire& graph);

// ---- keys ----

// FNV-1a 64 of "depth|<source>|<model>|16", "|i<hex16>" with an input, and
// "|e<>f<>n<>x<>s<>" unless the settings are the defaults.
std::uint64_t depth_cache_key(std::string_view source, const DepthMapSettings& settings,
                              std::optional<std::uint64_t> input);
// For every model of `models` (false: the first model, true: the second) other than the
// settings' own, in list order: the key of that model's raster with the same four refinements at
// that model's input size nearest `edge`.
std::vector<std::uint64_t> other_depth_model_keys(std::span<const bool> models,
                                                  const DepthMapSettings& settings, double edge,
                                                  std::string_view source,
                                                  std::optional<std::uint64_t> input);
// The keys of the other model's raster at that model's nearest size, tried when the settings'
// own raster is missing.
std::vector<std::uint64_t> fallback_depth_keys(std::string_view source,
                                               const DepthMapSettings& settings,
                                               std::optional<std::uint64_t> input);
// "<stamp in hex>|levels|<black>|<white>|<gamma>|<black soft>|<white soft>" (4 decimals each)
// and its FNV-1a 64.
std::string levels_stamp_text(std::uint64_t stamp, const engine::DepthBand& band);
std::uint64_t levels_stamp(std::uint64_t stamp, const engine::DepthBand& band);
// FNV-1a 64 of "filedepth|<source fingerprint in decimal>".
std::uint64_t file_depth_key(std::uint64_t source_fingerprint);

// The key of the picture the depth model reads: the graph without region splices, region
// parameters and (unless a warp lies above the depth node) the geometry above it, sources
// replaced by keyed placeholders; the key of what feeds the depth node's "in". The file-depth key
// when given; none without an enabled depth node fed through "in" or when the graph cannot be
// built or keyed.
std::optional<std::uint64_t> depth_input_fingerprint(const UiGraphWire& graph,
                                                     std::string_view key_text,
                                                     std::optional<std::uint64_t> file_depth);

// The geometry above the depth node that a warp kept out of the depth model's input (and that
// its raster therefore still needs), region splices left out; empty without a depth node.
std::unordered_set<std::string> depth_node_geometry(const UiGraphWire& graph);

// FNV-1a 64 of "depthsubject|<a>|<b>", with "|i<value in hex16>" when a value is given.
std::uint64_t depth_subject_key(std::string_view a, std::optional<std::uint64_t> value,
                                std::string_view b);
// FNV-1a 64 of "normals|<identity>|moge_2_vits_normal|2025.07|model": the normals model's raster
// of a photograph's developed source (the graph's operations do not enter it).
std::uint64_t normals_model_key(std::string_view identity);
// The depth under a point (fractions of the frame the user sees, clamped) of a raster made for
// the whole photograph: carried through the geometry above the output (without the geometry the
// depth model's input already had, unless `whole_frame`), one pixel or the median of the finite
// values of a window of radius min(radius, 32), then through the depth node's levels.
float depth_value_at(const UiGraphWire& graph, const engine::SharedImage& depth, bool whole_frame,
                     std::optional<std::uint64_t> depth_input, double x, double y,
                     std::uint32_t radius);

// ---- which keys need depth ----

// "<node>@depth" for a "tervix.depth_map" node with a wire leaving its "depth" port; a plain key
// for a "tervix.black_white" node that reads the depth model.
bool graph_needs_depth(const UiGraphWire& graph, std::string_view key);
// Copies of the keys of `table` that the export graph needs depth for, in the table's order.
std::vector<std::string> collect_needed_depth_keys(const SourceValueMap& table,
                                                   const UiGraphWire& graph);
// "<id>@depth" of every depth-map node (enabled or not) whose "depth" port feeds something, in
// node order.
std::vector<std::string> wired_depth_keys(const UiGraphWire& graph);

// ---- depth pictures ----

// A grey opaque picture (v, v, v, 1) of a plane. Throws the engine's MemoryError.
engine::RgbaImage depth_plane_picture(std::span<const float> plane, std::uint64_t width,
                                      std::uint64_t height);
// The red channel of a picture.
std::vector<float> red_plane(const engine::RgbaImage& picture);
// A copy whose red, green and blue are 1 - weight(clamp(1 - red, 0, 1)); alpha kept. In parallel;
// throws the engine's MemoryError.
engine::RgbaImage levelled_depth(const engine::RgbaImage& depth, const engine::DepthBand& band);
// The same in place.
void level_depth(engine::RgbaImage& depth, const engine::DepthBand& band);
// The same for a plane of depth values, in place and in parallel.
void level_depth_plane(std::span<float> plane, std::uint64_t width, const engine::DepthBand& band);
// Clipped at the near and far percentiles and refined against the guide (width x height x 3
// display values 0..255); a copy when all four refinements are 0.
std::vector<float> normalize_depth_percentiles(std::span<const float> depth,
                                               std::span<const float> guide, std::uint32_t width,
                                               std::uint32_t height,
                                               const DepthMapSettings& settings);
// Counts of 1 - clamp(v, 0, 1) of the red channel into `bins` bins, divided by the largest count.
std::vector<float> depth_histogram_bins(const engine::RgbaImage& depth, std::size_t bins);

// ---- OpenEXR passes ----

// A photograph's OpenEXR depth pass: where it is, the file's pass layout and its fingerprint.
struct ExrPassSource {
    std::filesystem::path path;
    io::ExrPassLayout layout;
    io::ExrDepthPass depth;
    std::uint64_t fingerprint = 0;
};
// For a path whose extension is "exr" in any case and whose layout has a depth pass; none
// otherwise (the file is not opened for another extension).
std::optional<ExrPassSource> exr_pass_source(const std::filesystem::path& path);

// Depth values into 0 = near, 1 = far. Distances: 1 - (1/z - 1/far) / (1/near - 1/far) over the
// finite values in (0, 1e9), everything else 1, all ones without a spread. Otherwise clamped to
// 0..1 with infinities and NaN as 1.
void normalize_exr_depth(std::span<float> plane, bool distance);
// The pass decoded, normalised and resampled to width x height; the file's error text.
std::expected<std::vector<float>, std::string> read_exr_depth_plane(const ExrPassSource& source,
                                                                    std::uint64_t width,
                                                                    std::uint64_t height);

// A normal as a pixel: ((x/L + 1)/2, (y/L + 1)/2, (z/L + 1)/2, 1), mid-grey when L <= 0.25.
engine::RgbaPixel encode_normal(float x, float y, float z);
// Normal vectors in row order as pixels ((x + 1)/2, ..., 1); at most width x height vectors.
// Throws the engine's MemoryError.
engine::RgbaImage normals_to_rgba(std::span<const std::array<float, 3>> normals,
                                  std::uint64_t width, std::uint64_t height);
// The file's normal pass in camera space ("camera": as stored; another text: world space turned
// by the file's camera rotation), fitted so its long edge is at most `max_edge`; none for "off",
// another extension, no normal pass, no rotation for world normals, or any failure.
std::optional<engine::RgbaImage> exr_normals_image(const std::filesystem::path& path,
                                                   std::string_view space,
                                                   std::uint64_t max_edge);

// The key light's "normals" text; "auto" when it is not text.
std::string normals_mode_param(const UiNode& node);
// Normals planted from a photograph's own pass are fitted to this long edge.
inline constexpr std::uint64_t kFileNormalsEdge = 2048;
// exr_normals_image of the photograph's file with the mode as its space.
std::optional<engine::RgbaImage> exr_normals_of_file(const std::filesystem::path& path,
                                                     std::string_view mode,
                                                     std::uint64_t max_edge);
// An enabled "tervix.key_light" in the graph.
bool graph_has_key_light(const UiGraphWire& graph);

// ---- the subject matte model ----

// Whether the model of that id is installed.
using ModelInstalled = std::function<bool(std::string_view id)>;

// The catalogue entry of the model that mattes a "subject" prompt: a "+vitmatte" ending is
// dropped from the key; a SAM model ("sam2_1_hiera_tiny", "mobile_sam") gets none; an installed
// "birefnet_lite" or "birefnet_dynamic" named exactly is itself; otherwise "birefnet_dynamic"
// when installed, else "birefnet_lite" when installed, else none.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const ModelInstalled& installed);
// The same with the model store's folder deciding what is installed.
const vision::ModelSource* subject_matte_model(std::string_view key,
                                               const std::filesystem::path& models);

// ---- the photograph's depth ----

// What a render knows about a photograph's depth: its file and that file's OpenEXR depth pass.
struct PhotoDepth {
    std::optional<std::filesystem::path> file;
    std::optional<ExrPassSource> exr;
    // file_depth_key of the file when it has a pass.
    std::optional<std::uint64_t> file_key;
};
PhotoDepth photo_depth(const AppHooks& app, std::string_view image_id);

// The depth input of a render: the key of the picture the depth model reads for this photograph
// (the file-depth key for an OpenEXR render with a depth pass).
std::optional<std::uint64_t> file_depth_input(const AppHooks& app, const UiGraphWire& graph,
                                              std::string_view image_id, const PhotoDepth& depth);

// The depth keys of a render's planted table and the geometry their model already saw: the
// depth node's (depth_node_geometry) when the model reads the developed picture, none for a
// photograph's own OpenEXR depth pass, which is made for the whole frame.
PlantedDepth planted_depth(const AppHooks& app, const UiGraphWire& graph,
                           std::string_view image_id);

// The depth-map node's stored-raster key of a photograph, and where its file is.
struct DepthKey {
    std::uint64_t key = 0;
    std::optional<std::uint64_t> input;
    std::filesystem::path raster;  // smart_mask_path of the key
};
DepthKey depth_key_for(const UiGraphWire& graph, std::string_view image_id,
                       std::optional<std::uint64_t> input, const std::filesystem::path& vision);

// The depth outputs, their levels and the key-light normals planted for one render. `vision` is
// the vision folder (none: only the memo is asked). Each "<node>@depth" gets the memo's or the
// stored raster of the depth key (else of a fallback key), flagged measured when the photograph's
// pass is unsmoothed; with levels, depth rasters are levelled once per photograph. Throws the
// engine's MemoryError from the levelled copy.
void plant_depth_inputs(const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
                        const std::optional<std::filesystem::path>& vision, SourceValueMap& planted);

}  // namespace tervix::app

namespace tervix::app {

// Which planted key a node's full-size picture replaces (none: the node has none), and that
// picture read at the export's long side (none: the planted one stays).
using FullSizeKey = std::function<std::optional<std::string>(const UiNode& node)>;
using FullSizeRead = std::function<std::optional<engine::RegisteredSource>(
    const UiNode& node, std::uint64_t long_side)>;
// The full-size pictures of the nodes whose key is planted, carried through the geometry above
// them to the export frame and planted in place of what was there. Throws the engine's
// MemoryError.
void plant_full_size_pictures(const UiGraphWire& graph, std::uint64_t frame_width,
                              std::uint64_t frame_height, const FullSizeKey& key_of,
                              const FullSizeRead& read, SourceValueMap& planted);

// The export's key-light normals: every key light whose "<id>@normal" is planted and whose mode
// is neither "model" nor "off" gets the file's normal pass at the photograph's long side, carried
// through the geometry above it to the export frame. No file or no pass leaves what is planted.
// Throws the engine's MemoryError.
void export_key_light_normals(const UiGraphWire& graph, std::string_view image_id,
                              const std::optional<std::filesystem::path>& file,
                              std::uint64_t frame_width, std::uint64_t frame_height,
                              SourceValueMap& planted);

// ---- the depth view ----

// The depth raster the depth view shows: the session's "<image id>|__depth__" entry when its key
// is the depth key; else the photograph's OpenEXR pass at its own size, else the stored raster of
// the depth key, else of a fallback key (the first two kept in the session under that name).
// None when nothing is found.
std::optional<engine::SharedImage> load_depth_raster(const AppHooks& app, const UiGraphWire& graph,
                                                     std::string_view image_id,
                                                     const std::optional<std::filesystem::path>& vision);
// The subject matte of "__depth__@subject": the stored raster of the installed subject-matte
// model's key for the photograph and the graph's depth input (kept in the session as
// "<image id>|__depth_subject__"); none without a model or a stored raster.
std::optional<engine::SharedImage> load_subject_matte(const AppHooks& app, const UiGraphWire& graph,
                                                      std::string_view image_id,
                                                      const std::filesystem::path& vision);
// The depth stretched over the subject's own range: where the matte (nearest sample) is at least
// 0.5, the 1st and 99th percentiles of the subject's depth (4096 bins) become 0 and 1. The depth
// itself when the subject covers less than 1 in 500 pixels or has no spread. Throws the engine's
// MemoryError.
engine::SharedImage subject_normalized_depth(const engine::SharedImage& depth,
                                             const engine::RgbaImage& matte);
// The view's value: the depth node's levels, stretched over the subject when a matte is given,
// then the geometry above the depth node for a frame of that size, as a mask. Throws the engine's
// MemoryError.
engine::SharedMask render_depth_view(const UiGraphWire& graph, const engine::SharedImage& depth,
                                     const engine::SharedImage& subject,
                                     std::uint64_t frame_width, std::uint64_t frame_height);
// What a key light's depth is shaped for: the graph, the subject matte (may be null), the node
// whose geometry the raster goes through and that render's frame.
struct KeyLightDepthContext {
    const UiGraphWire* graph = nullptr;
    engine::SharedImage subject;
    std::string node_id;
    std::uint64_t frame_width = 0;
    std::uint64_t frame_height = 0;
};
// An enabled "tervix.key_light" whose "invert" is true or a number of at least 0.5.
bool key_light_inverts_depth(const UiGraphWire& graph);
// The depth as key lights take it: the depth node's levels, stretched over the subject when a
// matte is given, carried through the geometry above the context's node to its frame, and then
// 1 - depth unless a key light inverts it (alpha kept). Throws the engine's MemoryError.
//
// The engine's key light applies its own levels and inversion to the depth wired into it, so
// renders plant the plain depth raster there; this shaping is what a key light's depth looks
// like from outside the engine (tervix-dev depth keylight).
engine::SharedImage key_light_depth_raster(const KeyLightDepthContext& context,
                                           const engine::SharedImage& depth);

// The visible frame of the depth view: the full-resolution source size through the crops above
// the node (odd quarter turns swap the sides).
std::pair<std::uint64_t, std::uint64_t> depth_view_frame(const UiGraphWire& graph,
                                                         std::string_view node_id,
                                                         std::uint64_t width, std::uint64_t height);

}  // namespace tervix::app
