// The thumbnail commands of the Library group: load_thumbnail answers the photograph's thumbnail as
// a JPEG data URL, from the catalog's cache when the cached one suits, else built (at most as many
// builds at once as the machine has cores) and cached; clear_thumbnail drops the cached one. The
// session lock and the catalog lock are taken one after the other; decoding and encoding run with
// no lock held.
#include <chrono>
#include <cstdint>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/thumbnail_lookup.h"

namespace tervix::app {
namespace {

// Thumbnail builds running at once, at most one per core.
std::counting_semaphore<>& build_slots() {
    // The static is built once, on first use, and shared by all calls. The standard lets
    // hardware_concurrency answer 0 when it cannot tell, and a semaphore of 0 would block the
    // first build forever, hence the floor of 1.
    static std::counting_semaphore<> slots(
        static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));
    return slots;
}

// Takes a callable instead of a text, so the formatting costs nothing while the debug flag is off.
void debug_line(const AppHooks& app, auto&& make) {
    if (debug_flag()) emit_log(app, "debug", make());
}

// What one load_thumbnail call carries to the pool. `edge` has been clamped by
// requested_thumbnail_edge before it gets here, and `graph` is the one sent with the call, if any.
struct ThumbnailArgs {
    std::string id;
    std::uint64_t edge = kDefaultThumbnailEdge;
    std::optional<UiGraphWire> graph;
};

// The JPEG built from the plan, and whether it was rendered through a graph.
std::expected<std::pair<std::vector<std::uint8_t>, bool>, std::string> build_thumbnail(
    const AppHooks& app, const ThumbnailArgs& args, const ThumbnailPlan& plan) {
    const ThumbnailBuilders& builders = thumbnail_builders();
    // Checked before a slot is taken, so a program without builders answers at once instead of
    // queueing behind running builds.
    if (!builders.embedded || !builders.graph || !builders.preview_source) {
        return std::unexpected(std::string(kNoThumbnailBuildersText));
    }
    // Blocks the calling thread while every slot is busy. The guard below is declared after the
    // acquire, so its destructor gives back a slot that was really taken, on each of the returns
    // that follow and on an exception.
    build_slots().acquire();
    struct Release {
        ~Release() { build_slots().release(); }
    } release;
    if (const auto* embedded = std::get_if<EmbeddedPreview>(&plan)) {
        debug_line(app, [&] {
            return fmt::format("thumbnail {}: no cache, decoding embedded preview at edge {}",
                               args.id, args.edge);
        });
        auto jpeg = builders.embedded(embedded->path, args.edge);
        if (!jpeg) return std::unexpected(std::move(jpeg.error()));
        return std::pair(std::move(*jpeg), false);
    }
    if (const auto* render = std::get_if<RenderGraph>(&plan)) {
        auto jpeg = builders.graph(app, render->graph, args.id, args.edge);
        if (!jpeg) return std::unexpected(std::move(jpeg.error()));
        return std::pair(std::move(*jpeg), true);
    }
    // PreviewSource is the one alternative left here. Its result counts as not rendered through a
    // graph, so a later call that has a graph replaces it.
    auto jpeg = builders.preview_source(app, args.id, args.edge);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return std::pair(std::move(*jpeg), false);
}

std::expected<std::string, std::string> load_thumbnail_body(const AppHooks& app,
                                                            ThumbnailArgs args) {
    auto listed = listed_photo_path(app, args.id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto lookup = lookup_thumbnail_and_path(app, args.id);
    if (!lookup) return std::unexpected(std::move(lookup.error()));
    // The path listed by the session wins; the catalog's path is the fallback when the session
    // lists none.
    std::optional<std::string> path = *listed ? std::move(*listed) : std::move(lookup->path);
    const ThumbnailChoice choice =
        choose_thumbnail_plan(app, std::move(path), std::move(args.graph), args.id);
    if (lookup->thumbnail) {
        // A thumbnail rendered through a graph suits every plan. One that was not still suits an
        // ordinary file (plan EmbeddedPreview) or a merge document with no graph at all
        // (PreviewSource), but not one that now has a graph to render or a stored graph that
        // cannot be read. The asked edge plays no part in the choice.
        const bool usable =
            lookup->thumbnail->rendered ||
            (!std::holds_alternative<RenderGraph>(choice.plan) && !choice.graph_unreadable);
        if (usable) {
            debug_line(app, [&] {
                return fmt::format("thumbnail {}: catalog cache hit (asked at edge {})", args.id,
                                   args.edge);
            });
            return jpeg_data_url(lookup->thumbnail->data);
        }
        debug_line(app, [&] {
            return fmt::format(
                "thumbnail {}: the cached thumbnail is the undeveloped merge, rendering it "
                "through its graph",
                args.id);
        });
    }
    // Stands after the cache check, so a cached rendered thumbnail still answers when the stored
    // graph is unreadable. Building from the preview source instead would show the merge without
    // its edits.
    if (choice.graph_unreadable) return std::unexpected(std::string(kThumbnailNeedsGraphText));
    const auto started = std::chrono::steady_clock::now();
    auto built = build_thumbnail(app, args, choice.plan);
    if (!built) return std::unexpected(std::move(built.error()));
    (void)store_thumbnail(app, args.id, built->second, built->first);
    debug_line(app, [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        return fmt::format("thumbnail {}: built at edge {} and cached in {}ms", args.id, args.edge,
                           ms.count());
    });
    return jpeg_data_url(built->first);
}

}  // namespace

CommandTask task_load_thumbnail(CallMessage message) {
    // All three arguments are read before the message is moved into the pool command; a bad one
    // answers with a queued error and no work is started.
    auto id = LoadThumbnailArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    auto edge = LoadThumbnailArgs::read<"edge">(message);
    if (!edge) return queued_error(std::move(edge.error()));
    auto graph = LoadThumbnailArgs::read<"graph">(message);
    if (!graph) return queued_error(std::move(graph.error()));
    ThumbnailArgs args{std::move(*id), requested_thumbnail_edge(*edge), std::move(*graph)};
    return pool_command(
        std::move(message),
        [args = std::move(args)](const AppHooks& app) mutable {
            // The lambda is mutable so that the arguments, graph included, can be moved out of it
            // rather than copied.
            return load_thumbnail_body(app, std::move(args));
        },
        &write_string_reply);
}

CommandTask task_clear_thumbnail(CallMessage message) {
    auto id = ClearThumbnailArgs::read<"imageId">(message);
    if (!id) return queued_error(std::move(id.error()));
    return queued_catalog_command(
        std::move(message),
        [id = std::move(*id)](catalog::Catalog& catalog) { return catalog.delete_thumbnail(id); },
        kNoWriter);
}

}  // namespace tervix::app
