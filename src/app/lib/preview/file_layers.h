// Pictures that a graph takes from files other than the photograph: the page or layer a File
// node's "layer" text selects, one layer of one file loaded at a preview edge, a fraction of its
// full size or in full (cached in the session under keys that name the file's version), and the
// File nodes of a graph decoded and planted in a render's source table with their transparency.
// A file that cannot be read never fails a render: its node shows one transparent pixel; only a
// memory refusal stops the loading. The session lock is taken for cache look-ups and inserts
// only, never while a file is decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_scale.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/exr/exr_planes.h"

namespace tervix::app {

inline constexpr std::string_view kFileNodeType = "tervix.file";
inline constexpr std::string_view kFileMaskPort = "mask";
// Planted beside a File node's picture when its mask output is wired.
inline constexpr std::string_view kMaskKeySuffix = "@mask";
// Layer files larger than this are not read into memory for a page decode.
inline constexpr std::uint64_t kLayerFileMaxBytes = 2ull << 30;
// The longest side of a cached master picture.
inline constexpr std::uint64_t kLayerMasterEdge = 4096;
// Pictures of "file|" keys count against half of these capacities.
inline constexpr std::size_t kLayerPreviewCapacity = 8;
inline constexpr std::size_t kLayerFullCapacity = 2;
inline constexpr std::size_t kLayerMasterCapacity = 6;
// The preview edge of a scale request whose file size cannot be read.
inline constexpr std::uint64_t kUnknownSizeLayerEdge = 2048;

// ---- memory ----

inline constexpr std::string_view kNodePictureLabel = "File and Catalog node pictures";

// Runs `make` with `bytes` reserved for what it allocates: the loaders run inside their caller's
// scope, which may hold no room of its own. A refusal is thrown as the engine's MemoryError.
template <class Make>
auto with_picture_room(std::uint64_t bytes, Make&& make) {
    auto scope = engine::reserve_memory_scoped(bytes, kNodePictureLabel);
    if (!scope) throw std::move(scope.error());
    return std::forward<Make>(make)();
}

// Bytes of an RGBA float picture of width x height (saturating).
std::uint64_t picture_bytes(std::uint64_t width, std::uint64_t height);

// to_display_space with room reserved for the converted copy.
engine::RegisteredSource planted_display_space(const UiNode& node, engine::RegisteredSource entry);

// ---- the size a render asks its node pictures at ----

struct SourcePreviewEdge {
    std::uint64_t edge = 0;
};
struct SourceScale {
    double factor = 1.0;
};
struct SourceFull {};
using NodeSourceSize = std::variant<SourcePreviewEdge, SourceScale, SourceFull>;

// ---- selecting a picture inside a file ----

// Empty text and the single letter "a" or "A" select the file's main picture.
bool is_main_picture_selector(std::string_view layer);

// The zero-based TIFF page a "layer" text names: none for the main-picture selectors and for a
// file whose extension is not tif or tiff (any case); otherwise the text must be "page " and a
// decimal number (one leading "+" allowed): "the file has no page or channel named '{}'" for
// anything else, "the file's pages count from 1, '{}' is not one" below 2; page n is index n - 1.
std::expected<std::optional<std::uint64_t>, std::string> select_exr_page_channel(
    const std::filesystem::path& path, std::string_view layer);

// The named RGB layer of an OpenEXR file in linear Rec.709: none for the main-picture selectors
// and for a file whose extension is not exr (any case); the decoder's text on failure.
std::optional<std::expected<engine::RgbaImage, std::string>> read_exr_rgb_layer(
    const std::filesystem::path& path, std::string_view layer);

// ---- loading one layer ----

// "file|{path}|{modified ms, 0 unknown}|{input-colour key}|{layer}".
std::string file_layer_cache_key(const std::filesystem::path& path, std::string_view layer);

// A layer's picture and the FNV-1a 64 of its cache key; `scale` (the picture's size against the
// full-size picture) for scale and full requests.
struct LoadedLayer {
    SharedImage image;
    std::uint64_t hash = 0;
    std::optional<double> scale;
};

// The layer at full master size: at most kLayerMasterEdge on the longer side, with the size it
// had before it was fitted; cached (with a session) under "{source}|master".
struct LayerMaster {
    SharedImage image;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
std::expected<LayerMaster, std::string> load_layer_file_master(const AppHooks* app,
                                                               const std::filesystem::path& path,
                                                               std::string_view source,
                                                               std::string_view layer);

// The layer fitted to the edge (0: unfitted): an OpenEXR main picture decoded bounded to it,
// every other layer fitted from its master; cached under the layer key + "|preview{edge}".
std::expected<std::pair<SharedImage, std::uint64_t>, std::string> load_file_layer_preview(
    const AppHooks* app, const std::filesystem::path& path, std::uint64_t edge,
    std::string_view layer);

// The layer at the requested size. A scale asks the preview at factor x the file's longer side
// (1 to that side; kUnknownSizeLayerEdge and no scale when the size cannot be read); full size is
// decoded whole and cached under the layer key + "|full". `app` may be null: nothing is cached.
std::expected<LoadedLayer, std::string> load_file_layer(const AppHooks* app,
                                                        const std::filesystem::path& path,
                                                        const NodeSourceSize& size,
                                                        std::string_view layer);

// ---- decodes that count what their caller holds ----
// Each runs its decode with the thread's reserved offset raised by `held` (the bytes of pictures
// the caller already holds outside the budget), so that every reservation inside counts them; the
// offset is set back on every way out. An offset that cannot be raised gives the "working
// buffers" memory text without decoding.

// load_file_layer for a File node.
std::expected<LoadedLayer, std::string> decode_file_node_with_held_bytes(
    std::uint64_t held, const AppHooks* app, const std::filesystem::path& path,
    const NodeSourceSize& size, std::string_view layer);
// The file's main picture decoded whole with the default options.
std::expected<engine::RgbaImage, std::string> decode_default_with_held_bytes(
    std::uint64_t held, const std::filesystem::path& path);
// A picture file's bytes in memory decoded.
std::expected<engine::RgbaImage, std::string> decode_bytes_with_held_bytes(
    std::uint64_t held, std::span<const std::uint8_t> bytes);
// `decode` of a path.
std::expected<engine::RgbaImage, std::string> decode_path_with_held_bytes(
    std::uint64_t held, const std::filesystem::path& path,
    const std::function<
        std::expected<engine::RgbaImage, std::string>(const std::filesystem::path&)>& decode);
// `decode` of the member's file name joined onto the folder.
std::expected<engine::RgbaImage, std::string> decode_member_with_held_bytes(
    std::uint64_t held, const std::filesystem::path& folder, std::string_view member,
    const std::function<
        std::expected<engine::RgbaImage, std::string>(const std::filesystem::path&)>& decode);

// The preview edge a scale request asks of a picture whose longer side is `longer`.
std::uint64_t scaled_layer_edge(double factor, std::uint64_t longer);

// ---- the layer probe ----

// A layer's size as the layer pickers show it, or why it cannot be shown (`LayerProbe`, the
// command's record: "missing" text, width and height 0 then).
inline constexpr std::uint64_t kLayerProbeEdge = 256;
// "No file chosen yet." for a blank path, "The file is missing. It was at {path}" for a path that
// is no file, "The file at {path} will not open: {error}" when the 256 preview fails; otherwise
// the file's full size when its aspect matches the preview's within 2 % (swapped for a file
// stored turned), else the preview's size. Never fails.
LayerProbe probe_image_layer(const AppHooks* app, std::string_view path, std::string_view layer);

// ---- plane files ----

// The plane a mask node reads from a file: none without "names"; the first name as a channel
// when "layer" is empty; else the layer's mattes of all the names.
std::optional<io::ExrPlaneSelector> plane_selection(const UiNode& node);

// A width x height picture whose first pixels are (v, v, v, 1) for the plane's values in order
// (at most width x height of them; pixels beyond the plane stay 0).
engine::RgbaImage plane_to_gray_image(std::span<const float> plane, std::uint64_t width,
                                      std::uint64_t height);

// A single plane of a file as a grey picture fitted to `max_edge` (never enlarged): the alpha of a
// "tif" or "tiff" file's first page for the single channel "A", or an OpenEXR channel or matte
// ("exr"); extensions compared exactly in lower case. None for anything else and on any failure.
std::optional<engine::RgbaImage> load_plane_file(const std::filesystem::path& path,
                                                 const UiNode& mask_node, std::uint64_t max_edge);

// ---- File nodes of a graph ----

// The 1 x 1 transparent black picture of a node that has nothing to show.
SharedImage transparent_placeholder();

// The (a, a, a, 1) picture of the alpha, or none when every alpha is 1 (NaN counts as below).
std::optional<engine::RgbaImage> transparency_picture(const engine::RgbaImage& image);

// Plants every File node of the graph not yet in `planted`, in node order: its layer at `size`
// (an empty path gives the placeholder with fingerprint 0), registered with the thread's budget,
// its transparency under "<id>@mask" when the mask output is wired and some alpha is below 1,
// then passed through to_display_space. The bytes already planted are added to the decode's
// reserved offset. A file that does not load gets the placeholder, and with `warn` the line
// "File node {id}: {path}: {error}" at level "warn"; a memory refusal ends the call with its
// text. Answers the scale of each node loaded for a scale request.
std::expected<SourceScaleTable, std::string> load_file_node_image(const AppHooks* app,
                                                                  const UiGraphWire& graph,
                                                                  SourceValueMap& planted,
                                                                  const NodeSourceSize& size,
                                                                  bool warn);

// The full-size road: File nodes loaded whole and silently.
std::expected<void, std::string> load_file_node_layers(const AppHooks* app,
                                                       const UiGraphWire& graph,
                                                       SourceValueMap& planted);

}  // namespace tervix::app
