// Another photograph of the catalog as a picture inside a graph: a Catalog node shows it as shot
// (its source pixels) or developed (through the edit graph saved for it). The saved graph is read
// with a size cap and the JSON reader's depth bound; developed pictures are kept in the session's
// decoded-source caches under keys that name the saved graph's hash, so a changed saved edit
// renders again. A photograph never shows its own developed result, and nesting is bounded: from
// depth 2 on every Catalog photograph is taken as shot. No session or catalog lock is held while
// a nested render runs. Also here: the File and Catalog pictures of a reduced render together
// (region_graph), and the windowless form over a caller's catalog lookup.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/graphstore/graph_store.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_source.h"

namespace tervix::catalog {
class Catalog;
}

namespace tervix::app {

inline constexpr std::string_view kCatalogNodeType = "tervix.catalog";
// Nested photographs are rendered as shot from this depth on.
inline constexpr std::uint64_t kShotFromDepth = 2;
// The long edge passed along for full-size renders and for scale requests of unknown size.
inline constexpr std::uint64_t kCatalogFallbackEdge = 2048;

// ---- saved graphs ----

// The saved graph file of the photograph (the graph store's reading, under its size cap).
using graphstore::kStoredGraphMaxBytes;
using graphstore::read_stored_graph;

// The saved text's "render" member as a normalised graph, with the FNV-1a 64 hash of the member
// written back as compact JSON; none when the member is missing or is no graph.
struct StoredRender {
    UiGraphWire graph;
    std::uint64_t hash = 0;
};
std::optional<StoredRender> stored_render_graph(std::string_view text);

// ---- another photograph ----

// "full" or "preview{edge}".
std::string other_photo_size_label(bool full, std::uint64_t edge);

struct OtherPhoto {
    SharedImage image;
    std::uint64_t hash = 0;  // identifies the pixels
};

// The photograph `image_id` as shot (mode "shot", depth 2 or more, no usable saved graph: the
// source with default develop options) or developed through its saved graph at full size or at
// the preview edge, the graph's own File and Catalog nodes loaded one depth deeper. Developed
// pictures are cached under "catalog|developed|{id}|{graph hash:016x}|{size label}". Fails with
// the reader's, the source's, the graph build's, the loaders' or the render's text, "the other
// photo's graph is empty", "the other photo's Output is not an image" or "session lock
// poisoned". With `retention` Transient the photograph's preview source is not kept (renders for
// the grid and the panes).
std::expected<OtherPhoto, std::string> render_other_photo(
    const AppHooks& app, std::string_view image_id, std::string_view mode, bool full,
    std::uint64_t edge, std::uint64_t depth, SourceRetention retention = SourceRetention::Keep);

// render_other_photo with the thread's reserved offset raised by `held` (the bytes of pictures the
// caller already holds outside the budget) and set back on every way out; the "working buffers"
// memory text when the offset cannot be raised.
std::expected<OtherPhoto, std::string> render_graph_text_with_held_bytes(
    std::uint64_t held, const AppHooks& app, std::string_view image_id, std::string_view mode,
    bool full, std::uint64_t edge, std::uint64_t depth, SourceRetention retention);

// ---- Catalog nodes of a graph ----

// A Catalog node's photograph ("image" trimmed) and mode ("mode" when text, else "developed").
struct CatalogNodeChoice {
    std::string image;
    std::string mode;
};
CatalogNodeChoice catalog_node_choice(const UiNode& node);

// The long edge a scale request asks of a photograph of `longer` pixels (half away from zero;
// 0 becomes 1).
std::uint64_t scaled_catalog_edge(double factor, std::uint64_t longer);

// Plants every Catalog node (in node order) under its id: the placeholder for an empty image,
// else render_other_photo at the size asked (as shot for the photograph being prepared), the
// bytes already planted counted as used meanwhile, passed through to_display_space. A render
// that fails warns "Catalog node {id}: {image}: {error}" and plants the placeholder; only a
// memory refusal ends the call with its text. Answers the scale of each node for full and
// known-size scale requests.
std::expected<SourceScaleTable, std::string> load_catalog_node_image(
    const AppHooks& app, std::span<const UiNode> nodes, SourceValueMap& planted,
    std::string_view current_image, const NodeSourceSize& size, std::uint64_t depth,
    SourceRetention retention = SourceRetention::Keep);

// File nodes (with warnings), then Catalog nodes at depth 0; the two scale tables merged (a
// Catalog entry wins).
std::expected<SourceScaleTable, std::string> load_file_and_catalog_nodes(
    const AppHooks& app, const UiGraphWire& graph, SourceValueMap& planted,
    const NodeSourceSize& size, std::string_view image_id,
    SourceRetention retention = SourceRetention::Keep);

// A reduced render's planted pictures and the graph prepared at the preview scale (each node
// below a File or Catalog picture at that picture's scale). `picture` is the photograph's source
// at that scale: planted under the image-source and group nodes, it is what the File and Catalog
// pictures are aligned to and what the vision nodes' rasters and depth are planted for, as the
// preview plants them. A loader's or a memory refusal's text.
struct RegionGraph {
    SourceValueMap values;
    UiGraphWire graph;
};
std::expected<RegionGraph, std::string> region_graph(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const engine::SharedImage& picture, double scale,
    SourceRetention retention = SourceRetention::Keep);

// The planted pictures of a full-size render: File nodes whole, Catalog nodes at full size.
std::expected<SourceValueMap, std::string> export_prepare_sources(const AppHooks& app,
                                                                  const UiGraphWire& graph,
                                                                  std::string_view image_id);

// ---- without the application ----

// The windowless modes' access to their catalog: a photograph's file, none when unknown.
class CatalogImageLookup {
public:
    virtual ~CatalogImageLookup() = default;
    virtual std::optional<std::filesystem::path> image_path(std::string_view image_id) const = 0;
};

// The catalog's own table of photographs as the lookup.
class CatalogFileLookup final : public CatalogImageLookup {
public:
    explicit CatalogFileLookup(catalog::Catalog& catalog) : catalog_(catalog) {}
    std::optional<std::filesystem::path> image_path(std::string_view image_id) const override;

private:
    catalog::Catalog& catalog_;
};

// One Catalog node's photograph: its id (trimmed), the mode ("shot", anything else developed),
// the saved graphs' folder, the lookup, the nesting depth of the graph holding the node, and the
// bytes of pictures the caller already holds for that graph, which every reservation made while
// the photograph renders counts.
struct CatalogPhotoRequest {
    std::string_view image_id;
    std::string_view mode;
    const std::filesystem::path& graphs;
    const CatalogImageLookup& lookup;
    std::uint64_t depth = 0;
    std::uint64_t held = 0;
};

// The fingerprint of a windowless Catalog photograph: FNV-1a 64 of
// "catalog|developed|{id}|offline" or "catalog|shot|{id}|offline".
std::uint64_t catalog_photo_fingerprint(bool developed, std::string_view image_id);

// The photograph developed through its saved graph (its own File nodes loaded, its Catalog nodes
// one depth deeper), or as shot for mode "shot" and for a photograph with no saved graph, a reset
// one or one that does not read; none for an empty or unknown id, a failed decode or render, or a
// graph whose Output is a mask. A failure that is a memory refusal, and a held count the reserved
// offset cannot take ("working buffers"), is written into `memory_note`, which is never cleared.
std::optional<engine::RegisteredSource> render_catalog_photo(
    const CatalogPhotoRequest& request, std::optional<std::string>& memory_note);

// Plants every Catalog node of the graph (enabled or not) rendered at full size from the
// lookup's file and the saved graph in `graphs`, one depth deeper for its own Catalog nodes; an
// unknown id or a file that does not render gives the placeholder. Fails only with a memory
// refusal's text.
std::expected<void, std::string> render_catalog_image(
    const std::filesystem::path& graphs, const CatalogImageLookup& lookup, const UiGraphWire& graph,
    SourceValueMap& planted, std::string_view current_image, std::uint64_t depth);

}  // namespace tervix::app
