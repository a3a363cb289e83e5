// The photograph's thumbnail: the catalog reads and stores of load_thumbnail, the choice of what a
// thumbnail is built from, and what builds it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "catalog/records.h"

namespace tervix::app {

inline constexpr std::uint64_t kDefaultThumbnailEdge = 480;
inline constexpr std::uint64_t kMinThumbnailEdge = 240;
inline constexpr std::uint64_t kMaxThumbnailEdge = 1200;
inline constexpr std::uint8_t kThumbnailQuality = 80;
inline constexpr std::uint64_t kThumbnailPreviewSourceEdge = 2048;
inline constexpr std::string_view kThumbnailNeedsGraphText = "thumbnail requires editor graph";

// A stack or panorama document (extension "stack", "tervixstack" or "pano", any ASCII case):
// a text file without pixels of its own.
bool is_merge_document(const std::filesystem::path& path);

// The longer side asked for: 480 without an edge, else the edge clamped into 240..1200.
std::uint64_t requested_thumbnail_edge(std::optional<std::uint64_t> edge);

// ---- catalog steps ----

// What the catalog knows for a thumbnail: the cached one and the photograph's path.
struct ThumbnailLookup {
    std::optional<catalog::CachedThumbnail> thumbnail;
    std::optional<std::string> path;
};
// Under the catalog lock, opening the catalog on first use (its failure is the only error); the
// two reads never fail the lookup.
std::expected<ThumbnailLookup, std::string> lookup_thumbnail_and_path(const AppHooks& app,
                                                                      const std::string& id);
// Stores a built thumbnail when a catalog is open (never opens one); false when none was open.
// Write failures are dropped: the cache only costs a rebuild.
bool store_thumbnail(const AppHooks& app, const std::string& id, bool rendered,
                     const std::vector<std::uint8_t>& jpeg);

// ---- the source ----

struct EmbeddedPreview {
    std::string path;
};
struct RenderGraph {
    UiGraphWire graph;
};
struct PreviewSource {};
using ThumbnailPlan = std::variant<EmbeddedPreview, RenderGraph, PreviewSource>;

struct ThumbnailChoice {
    ThumbnailPlan plan;
    // A stored edit graph exists but holds no readable graph.
    bool graph_unreadable = false;
};

// The stored edit graph of the photograph in the graphs folder as the thumbnail reads it, through
// the graph store's reading and its size cap: none when there is no usable document (no file, one
// too large or unreadable, not JSON, a reset marker); `unreadable` set when the document holds no UI
// graph.
std::optional<UiGraphWire> thumbnail_stored_graph(const std::filesystem::path& folder,
                                                  std::string_view id, bool& unreadable);

// An ordinary photograph file is drawn from itself; a stack or panorama document (or a photograph
// without a known file) is rendered through the given graph, else through its stored edit graph,
// else from its preview source.
ThumbnailChoice choose_thumbnail_plan(const AppHooks& app, std::optional<std::string> path,
                                      std::optional<UiGraphWire> graph, std::string_view id);

// ---- building ----

// What builds a thumbnail (JPEG, quality 80, fitted to `edge`): the file's thumbnail-grade decode,
// the edit graph rendered over the photograph's preview source, and the photograph's preview
// source (default develop options, edge 2048) fitted. The preview road, which renders them, sets
// them as the program's libraries load; without them a build answers kNoThumbnailBuildersText.
using ThumbnailJpeg = std::expected<std::vector<std::uint8_t>, std::string>;
struct ThumbnailBuilders {
    ThumbnailJpeg (*embedded)(const std::filesystem::path& path, std::uint64_t edge) = nullptr;
    ThumbnailJpeg (*graph)(const AppHooks& app, const UiGraphWire& graph, std::string_view id,
                           std::uint64_t edge) = nullptr;
    ThumbnailJpeg (*preview_source)(const AppHooks& app, std::string_view id,
                                    std::uint64_t edge) = nullptr;
};
inline constexpr std::string_view kNoThumbnailBuildersText =
    "thumbnails cannot be built in this program";
void set_thumbnail_builders(const ThumbnailBuilders& builders);
const ThumbnailBuilders& thumbnail_builders();

// "data:image/jpeg;base64," and the bytes.
std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg);

}  // namespace tervix::app
