// The edit-graph persistence commands of the Library group: save_ui_graph, load_ui_graph,
// load_last_good_graph and reset_image_edits, over the graph store (app/graphstore). The graph
// store runs first and its lock is released before the catalog lock is taken for the edited mark,
// the reset's catalog updates and the thumbnail drop.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/graphstore/graph_store.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/library_frame.h"

namespace tervix::app {
namespace {

// A graph with only the default nodes counts as no edits: Absent with its revision.
graphstore::GraphStoreStatus defaults_as_absent(graphstore::GraphStoreStatus status) {
    // get_if gives null for any status other than GraphReady, and those pass through unchanged.
    // The revision is computed from the stored default graph, so the caller still learns which
    // revision the store holds although the graph itself is withheld.
    const auto* ready = std::get_if<graphstore::GraphReady>(&status);
    if (ready == nullptr || !graph_has_only_defaults(ready->data)) return status;
    return graphstore::GraphAbsent{graphstore::graph_revision(ready->data), std::nullopt};
}

// Owns its strings, so the values stay valid in the command's lambda after the message has been
// moved away.
struct SaveArgs {
    std::string image_id;
    std::string data;
    bool edited = false;
    std::uint64_t revision = 0;
    bool resolve = false;
};

// Stops at the first argument that cannot be read and answers its error. A missing edited or
// resolve counts as false; revision has no such fallback.
ArgResult<SaveArgs> read_save_args(const CallMessage& message) {
    SaveArgs args;
    auto id = SaveUiGraphArgs::read<"imageId">(message);
    if (!id) return std::unexpected(id.error());
    auto data = SaveUiGraphArgs::read<"data">(message);
    if (!data) return std::unexpected(data.error());
    auto edited = SaveUiGraphArgs::read<"edited">(message);
    if (!edited) return std::unexpected(edited.error());
    auto revision = SaveUiGraphArgs::read<"revision">(message);
    if (!revision) return std::unexpected(revision.error());
    auto resolve = SaveUiGraphArgs::read<"resolve">(message);
    if (!resolve) return std::unexpected(resolve.error());
    return SaveArgs{std::move(*id), std::move(*data), edited->value_or(false), *revision,
                    resolve->value_or(false)};
}

std::expected<void, std::string> save_ui_graph_body(const AppHooks& app, const SaveArgs& args) {
    auto folder = graphs_dir(app);
    if (!folder) return std::unexpected(folder.error());
    auto saved = graphstore::graph_store_save(*folder, args.image_id, args.data, args.revision,
                                              args.resolve);
    // A failed save returns before the catalog is touched, so a photograph is not marked edited
    // for a graph that was not stored. With edited false the existing mark is left as it is, not
    // cleared.
    if (!saved || !args.edited) return saved;
    // The edited mark is a convenience of the listings: its failure does not fail the save.
    (void)with_catalog(
        app, [&](catalog::Catalog& catalog) { return catalog.mark_edited(args.image_id); });
    return {};
}

// Resets the stored graph first; if the store refuses, the edited mark and the thumbnail stay
// untouched. Answers the text handed back by the store's reset, or nothing when there was none
// worth reporting.
std::expected<std::optional<std::string>, std::string> reset_body(const AppHooks& app,
                                                                  std::uint64_t queued,
                                                                  const std::string& id,
                                                                  std::uint64_t revision) {
    auto folder = graphs_dir(app);
    if (!folder) return std::unexpected(folder.error());
    auto replaced = graphstore::graph_store_reset(*folder, id, revision);
    if (!replaced) return replaced;
    // Failures of the two catalog calls are dropped and the lambda answers success, so an error in
    // cleared comes from with_catalog_queued itself. The graph has already been reset by then.
    auto cleared = with_catalog_queued(app, queued, [&](catalog::Catalog& catalog) {
        (void)catalog.clear_edited(id);
        (void)catalog.delete_thumbnail(id);
        return catalog::CatalogResult<>{};
    });
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    // A replaced graph of default nodes only held no edits, so it is reported as nothing, the same
    // rule that loading follows. The optional is tested first because the second dereference needs
    // a value.
    if (*replaced && graph_has_only_defaults(**replaced)) return std::nullopt;
    return replaced;
}

}  // namespace

// The arguments are read before the message is moved into the command. A bad one is answered
// through queued_error, and the store is never reached.
CommandTask task_save_ui_graph(CallMessage message) {
    auto args = read_save_args(message);
    if (!args) return queued_error(std::move(args.error()));
    return pool_command(
        std::move(message),
        [args = std::move(*args)](const AppHooks& app) { return save_ui_graph_body(app, args); },
        kNoWriter);
}

CommandTask task_load_ui_graph(CallMessage message) {
    auto id = LoadUiGraphArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return pool_command(
        std::move(message),
        [id = std::move(*id)](
            const AppHooks& app) -> std::expected<graphstore::GraphStoreStatus, std::string> {
            auto folder = graphs_dir(app);
            if (!folder) return std::unexpected(folder.error());
            auto status = graphstore::graph_store_status(*folder, id);
            if (!status) return status;
            // Applied to the answer only: the graph in the store is not changed by loading it.
            return defaults_as_absent(std::move(*status));
        },
        [](const graphstore::GraphStoreStatus& status) {
            return graphstore::write_graph_store_status(status);
        });
}

CommandTask task_load_last_good_graph(CallMessage message) {
    auto id = LoadLastGoodGraphArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return pool_command(
        std::move(message),
        [id = std::move(*id)](const AppHooks& app) -> std::expected<std::string, std::string> {
            auto folder = graphs_dir(app);
            if (!folder) return std::unexpected(folder.error());
            // The text is returned as the store gives it; a graph of default nodes only is not
            // turned into an absent one here.
            return graphstore::graph_store_last_good(*folder, id);
        },
        &write_string_reply);
}

CommandTask task_reset_image_edits(CallMessage message) {
    auto id = ResetImageEditsArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto revision = ResetImageEditsArgs::read<"revision">(message);
    if (!revision) return queued_error(std::move(revision.error()));
    // A queued command, because the body needs the queued number to pass on to
    // with_catalog_queued.
    return queued_command(
        std::move(message),
        [id = std::move(*id), revision = *revision](const AppHooks& app, std::uint64_t queued) {
            return reset_body(app, queued, id, revision);
        },
        [](const std::optional<std::string>& text) {
            // Nothing to report is written as a bare null, which keeps it apart from a graph text,
            // written as a string reply.
            return text ? write_string_reply(*text) : std::string("null");
        });
}

}  // namespace tervix::app
