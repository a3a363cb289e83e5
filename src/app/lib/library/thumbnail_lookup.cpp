/*
 * Decides what a thumbnail is made from and carries finished ones in and out of the catalog's
 * cache. A load reads the cached JPEG and the photograph's path in one catalog access, then picks
 * a plan from the path, the graph sent along and the graph stored in the graphs folder. Building
 * goes through a table of function pointers kept here, which must be set before a build can
 * succeed. The result is stored under the photograph's id and sent as a data URL.
 */
#include "app/lib/library/thumbnail_lookup.h"

#include <algorithm>

#include "app/graphstore/graph_store.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/graph/graph_arg.h"
#include "base/base64.h"
#include "base/fs.h"
#include "catalog/scan.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The thumbnail's stored graph in the app's graphs folder (none without one).
std::optional<UiGraphWire> stored_graph(const AppHooks& app, std::string_view id,
                                        bool& unreadable) {
    if (id.empty()) return std::nullopt;
    auto folder = graphs_dir(app);
    if (!folder) return std::nullopt;
    return thumbnail_stored_graph(*folder, id, unreadable);
}

}  // namespace

std::optional<UiGraphWire> thumbnail_stored_graph(const fs::path& folder, std::string_view id,
                                                  bool& unreadable) {
    auto text = graphstore::read_stored_graph(folder, id);
    // `unreadable` is left untouched on this return, so the caller must start it at false.
    if (!text || !*text) return std::nullopt;
    auto graph = parse_ui_graph_text(**text);
    unreadable = !graph.has_value();
    return graph;
}

bool is_merge_document(const fs::path& path) {
    const std::string extension = path.extension().string();
    // Turns away an empty extension and a lone "." ("name."), which leave nothing after the dot to
    // compare.
    if (extension.size() < 2) return false;
    const std::string_view bare = std::string_view(extension).substr(1);
    return catalog::is_stack_extension(bare) || catalog::is_pano_extension(bare);
}

std::uint64_t requested_thumbnail_edge(std::optional<std::uint64_t> edge) {
    if (!edge) return kDefaultThumbnailEdge;
    return std::clamp(*edge, kMinThumbnailEdge, kMaxThumbnailEdge);
}

std::expected<ThumbnailLookup, std::string> lookup_thumbnail_and_path(const AppHooks& app,
                                                                      const std::string& id) {
    return with_catalog(app, [&](catalog::Catalog& catalog) {
        ThumbnailLookup found;
        // A failed read and an absent record look the same to the caller: the field stays empty
        // and the load goes on to build.
        if (auto cached = catalog.thumbnail_of(id); cached) found.thumbnail = std::move(*cached);
        if (auto row = catalog.image_by_id(id); row) found.path = std::move(row->path);
        return found;
    });
}

bool store_thumbnail(const AppHooks& app, const std::string& id, bool rendered,
                     const std::vector<std::uint8_t>& jpeg) {
    auto stored = with_catalog_inner(app, [&](CatalogInner& inner) {
        if (!inner.catalog) return false;
        (void)inner.catalog->put_thumbnail(id, rendered, jpeg);
        return true;
    });
    return stored && *stored;
}

ThumbnailChoice choose_thumbnail_plan(const AppHooks& app, std::optional<std::string> path,
                                      std::optional<UiGraphWire> graph, std::string_view id) {
    // For an ordinary file the graph sent along is ignored. A missing path falls through to the
    // graph roads, since there is no file to decode.
    if (path && !is_merge_document(*path)) return {EmbeddedPreview{std::move(*path)}, false};
    if (graph) return {RenderGraph{std::move(*graph)}, false};
    ThumbnailChoice choice{PreviewSource{}, false};
    // The flag is filled in by the same call that looks for the graph: an unreadable one leaves
    // the plan at PreviewSource with graph_unreadable true, and the caller has to test both.
    if (auto stored = stored_graph(app, id, choice.graph_unreadable))
        choice.plan = RenderGraph{std::move(*stored)};
    return choice;
}

namespace {

// Constant initialization puts the null pointers in place before any dynamic initializer runs, so
// builders set while libraries load are not wiped afterwards.
constinit ThumbnailBuilders g_thumbnail_builders{};

}  // namespace

void set_thumbnail_builders(const ThumbnailBuilders& builders) {
    g_thumbnail_builders = builders;
}

const ThumbnailBuilders& thumbnail_builders() {
    return g_thumbnail_builders;
}

std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg) {
    std::string url = "data:image/jpeg;base64,";
    base::append_base64(url, jpeg);
    return url;
}

}  // namespace tervix::app
