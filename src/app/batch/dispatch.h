// Batch mode's API methods: the handler of the private local API that `tervix -x` runs. It
// answers a fixed set of methods against the catalog batch mode opened and one open photograph
// whose edit graph it keeps in memory; every other method needs the windowed application.
//
// Locks: the session lock guards the open photograph and the catalog lock the catalog; where
// both are held the session lock is taken first, and no path takes the session lock while it
// holds the catalog lock.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/transport.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/frame/locks.h"
#include "app/lib/graph/ui_graph.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "engine/node_value.h"

namespace tervix::app::batch {

struct OpenImage {
    std::string id;
    std::string name;
    std::string path;
    json::JsonValue document;  // the edit-graph document, changed in memory until "graph.save"
};

struct BatchState {
    BatchState(std::filesystem::path graphs, std::optional<std::filesystem::path> app_data,
               catalog::Catalog opened)
        : graphs_folder(std::move(graphs)),
          app_data_folder(std::move(app_data)),
          catalog("catalog", std::move(opened)) {}

    std::filesystem::path graphs_folder;
    std::optional<std::filesystem::path> app_data_folder;
    PoisonMutex<std::optional<OpenImage>> session{"session"};
    PoisonMutex<catalog::Catalog> catalog;
};

// The run's two locks as its methods take them. A lock that a holder left while unwinding
// refuses with "session poisoned" or "catalog poisoned"; the catalog lock is taken untimed, as
// the windowed program's batch catalog lock is.
using OpenImageLock = PoisonMutex<std::optional<OpenImage>>::Guard;
using RunCatalogLock = PoisonMutex<catalog::Catalog>::Guard;
std::expected<OpenImageLock, std::string> lock_open_image(BatchState& state);
std::expected<RunCatalogLock, std::string> lock_run_catalog(PoisonMutex<catalog::Catalog>& catalog);

inline constexpr std::string_view kNoImageText = "no image open; call tervix.open_image(id) first";
inline constexpr std::string_view kNoRenderGraphText =
    "this image's saved graph predates the embedded render graph";
inline constexpr std::string_view kImagesKeywordText = "catalog.images: keyword must be a text";
inline constexpr std::string_view kImagesCollectionText =
    "catalog.images: collection must be a collection's id (a whole number)";
inline constexpr std::string_view kSetRatingText =
    "set_rating needs { ids, stars: a whole number from 0 to 5 }";
inline constexpr std::string_view kSetFlagIdsText =
    "set_flag needs { ids, flag: \"pick\", \"reject\" or \"none\" }";
inline constexpr std::string_view kPredatesRenderText =
    "this image's saved graph predates the embedded render graph; open it in the app and save once";

// The model store batch renders read: the folder the catalog's settings name
// (catalog_model_store_dir), else and without a catalog "vision" in the application-data folder.
std::filesystem::path batch_model_store_folder(catalog::Catalog* catalog,
                                               const std::filesystem::path& app_data);

// Everything a batch render of the photograph plants before it runs, as the program's export
// does, over windowless hooks of the photograph (windowless_export_hooks): File pictures and the
// catalog's photographs of Catalog nodes (the catalog lock taken for each look-up, never held
// while one renders), then with the model store (batch_model_store_folder, read under the catalog
// lock) the stored and computed smart masks and the selections' full-resolution mattes, what the
// program's vision preparation finds besides (matte planes of the file, depth rasters, key-light
// normals, stored noise reductions), and then the export's own steps (prepare_export_inputs) for an
// output of those capabilities. The request holds the graph, the decoded photograph and its file;
// its planted rasters, alpha and layers are filled in. Fails with a memory refusal's or a step's
// text.
std::expected<void, std::string> prepare_batch_request(BatchState& state, std::string_view image_id,
                                                       const ExtensionCaps& caps,
                                                       ExportRequest& request);

// One API method: its data or the error text.
ApiResult batch_dispatch(BatchState& state, const std::string& method,
                         const json::JsonValue& params);
// The handler of the batch API, bound to the shared state.
ApiHandler batch_api_handler(std::shared_ptr<BatchState> state);

// The window's starting graph as a stored document (nodes, wires and the render graph, whose
// id is "<id>_ui"): the default graph adapted to a rendered picture (a JPEG, PNG, HEIF, WebP,
// TIFF or OpenEXR file, by its name) or to a camera RAW. Written by the UI's own code into
// fresh_graph.json, which a UI test holds to the window's graph.
json::JsonValue batch_fresh_graph(std::string_view image_id, std::string_view file_name);
// True for the file name of a rendered picture (its extension, in any letter case).
bool is_rendered_picture_name(std::string_view file_name);
// fresh_graph.json as the program carries it.
std::string_view fresh_graph_text();
// The stored document of a photograph, or its starting graph (batch_fresh_graph) when there is
// none (or only a reset marker, only default nodes, text that does not parse); the store's
// error text.
std::expected<json::JsonValue, std::string> load_batch_graph(const std::filesystem::path& graphs,
                                                             std::string_view image_id,
                                                             std::string_view file_name);
// The document's render graph: "render" read as a graph and normalised, else the whole
// document read the same way; none when neither reads.
std::optional<UiGraphWire> document_render_graph(const json::JsonValue& document);
// The "type" of the node with that id in "nodes", then in "render"'s "nodes"; "no node \"id\" in
// this graph".
std::expected<std::string, std::string> batch_node_type(const json::JsonValue& document,
                                                        std::string_view node_id);
// Sets params[param] of the node in both lists; fails when neither has it, or when the node's
// "params" is neither null nor an object (nothing is changed then).
std::expected<void, std::string> set_node_param(json::JsonValue& document, std::string_view node_id,
                                                std::string_view param,
                                                const json::JsonValue& value);
std::expected<void, std::string> set_node_enabled(json::JsonValue& document,
                                                  std::string_view node_id, bool enabled);

// "{method}" is not available in batch mode; it needs the app open
std::string needs_app_text(std::string_view method);

}  // namespace tervix::app::batch
