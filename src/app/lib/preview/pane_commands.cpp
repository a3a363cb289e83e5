// The fronts and bodies of render_thumbnail and render_pane: arguments read in the order graph,
// imageId, then edge or maxEdge, the body run on the blocking pool without the render gate.
#include <optional>
#include <string>
#include <utility>

#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/thumbnail_lookup.h"
#include "app/lib/preview/thumbnail_render.h"

namespace tervix::app {

std::expected<std::string, std::string> render_thumbnail_blocking(
    const AppHooks& app, const UiGraphWire& graph, const std::string& image_id,
    std::optional<std::uint64_t> edge) {
    // Only a render error reaches the caller. The JPEG is made first, so a failed render returns
    // before the store and leaves whatever is stored for the image as it was.
    auto jpeg = render_thumbnail_jpeg(app, graph, image_id, requested_thumbnail_edge(edge));
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    // Best effort: a thumbnail that is not stored is only rendered again.
    (void)store_thumbnail(app, image_id, true, *jpeg);
    return jpeg_data_url(*jpeg);
}

std::expected<std::string, std::string> render_pane_blocking(const AppHooks& app,
                                                             const UiGraphWire& graph,
                                                             std::string_view image_id,
                                                             std::uint32_t max_edge) {
    // Both sizes passed on come from the limited edge: the working edge is computed from
    // pane_edge's result and not from the raw max_edge, so the two stay in step whatever the page
    // asks for.
    const std::uint64_t edge = pane_edge(max_edge);
    auto jpeg = render_small_jpeg(app, graph, image_id, pane_work_edge(edge), edge, kPaneQuality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return jpeg_data_url(*jpeg);
}

// The first argument that cannot be read ends the command with its error, and the ones after it
// are not read. The message is still needed by each read, so it is moved into pool_command only
// once all three have succeeded.
CommandTask task_render_thumbnail(CallMessage message) {
    auto graph = RenderThumbnailArgs::read<"graph">(message);
    if (!graph) return queued_error(std::move(graph.error()));
    auto id = RenderThumbnailArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto edge = RenderThumbnailArgs::read<"edge">(message);
    if (!edge) return queued_error(std::move(edge.error()));
    return pool_command(
        std::move(message),
        [graph = std::move(*graph), id = std::move(*id), edge = *edge](const AppHooks& app) {
            return render_thumbnail_blocking(app, graph, id, edge);
        },
        &write_string_reply);
}

CommandTask task_render_pane(CallMessage message) {
    auto graph = RenderPaneArgs::read<"graph">(message);
    if (!graph) return queued_error(std::move(graph.error()));
    auto id = RenderPaneArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto max_edge = RenderPaneArgs::read<"maxEdge">(message);
    if (!max_edge) return queued_error(std::move(max_edge.error()));
    // The body runs later on a pool thread, after this function has returned. The closure
    // therefore owns the graph and the id by move, and only the app hooks come by reference,
    // handed in when the body runs.
    return pool_command(
        std::move(message),
        [graph = std::move(*graph), id = std::move(*id), max_edge = *max_edge](
            const AppHooks& app) { return render_pane_blocking(app, graph, id, max_edge); },
        &write_string_reply);
}

}  // namespace tervix::app
