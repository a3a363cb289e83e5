/*
 * Turns an opened photograph into a ProbeSource, which holds what a node render reads, and renders
 * single nodes from it on the session's executor. The openers pass the picture to bare_probe,
 * which plants it with a fingerprint and sets the scale. plant_probe_inputs then adds the other
 * pictures and their scales, and build_probe_graph puts both kinds of scale into the engine graph,
 * so that order is fixed. The bare opener skips the middle step and leaves it to
 * plant_probe_source. A caller takes the executor through with_probe_executor and calls
 * render_probe_node inside the work.
 */
#include "app/lib/preview/probe_source.h"

#include <algorithm>
#include <utility>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "engine/memory.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

// Node types that read the photograph itself. A group gets the same picture and fingerprint as an
// image source; a node of another type gets nothing from bare_probe.
constexpr std::string_view kProbePlantedSourceTypes[] = {"tervix.group", "tervix.image_source"};

std::expected<ProbeSource, std::string> probe_around(const AppHooks& app, const UiGraphWire& ui,
                                                     std::string_view image_id,
                                                     engine::SharedImage picture, bool full,
                                                     bool build_graph,
                                                     const std::filesystem::path* vision);
// Plants the photograph alone and builds no graph. The picture must not be null, since its width
// and height are read at once.
ProbeSource bare_probe(const AppHooks& app, const UiGraphWire& ui, std::string_view image_id,
                       engine::SharedImage picture, bool full);
// Needs a probe from bare_probe: it reads the picture's size and adds to the sources already
// there.
std::expected<void, std::string> plant_probe_inputs(const AppHooks& app, const UiGraphWire& ui,
                                                    std::string_view image_id, ProbeSource& probe,
                                                    bool full, const std::filesystem::path* vision);
// Reads probe.scale and probe.scales, so it runs after the steps that set them, and again when
// they change.
std::expected<void, std::string> build_probe_graph(const UiGraphWire& ui, ProbeSource& probe);

}  // namespace

std::expected<ProbeSource, std::string> open_bare_probe_source(const AppHooks& app,
                                                               const UiGraphWire& ui,
                                                               std::string_view image_id,
                                                               std::uint64_t edge) {
    auto source = open_preview_source(app, image_id, source_develop_options(ui), edge);
    if (!source) return std::unexpected(std::move(source.error()));
    // False for `full`: the picture is the reduced preview, so it gets a preview's fingerprint and
    // scale.
    ProbeSource probe = bare_probe(app, ui, image_id, std::move(*source), false);
    // A ProbeSource starts with planted true; without this line plant_probe_source would return at
    // once and the File and Catalog pictures would stay out.
    probe.planted = false;
    // probe.scales is still empty here, so this graph knows the photograph's scale alone.
    if (auto built = build_probe_graph(ui, probe); !built)
        return std::unexpected(std::move(built.error()));
    return probe;
}

std::expected<void, std::string> plant_probe_source(const AppHooks& app, const UiGraphWire& ui,
                                                    std::string_view image_id, ProbeSource& probe) {
    // A repeated call keeps the sources and the graph that the first one made.
    if (probe.planted) return {};
    if (auto loaded = plant_probe_inputs(app, ui, image_id, probe, false, nullptr); !loaded)
        return std::unexpected(std::move(loaded.error()));
    // The bare opener's graph was built without the scales just loaded, so it has to be replaced.
    if (auto built = build_probe_graph(ui, probe); !built)
        return std::unexpected(std::move(built.error()));
    // Set last: after a failure in either step the probe still counts as unplanted, and the next
    // call runs both again.
    probe.planted = true;
    return {};
}

std::expected<ProbeSource, std::string> open_probe_source(const AppHooks& app,
                                                          const UiGraphWire& ui,
                                                          std::string_view image_id,
                                                          std::uint64_t edge, bool build_graph) {
    auto source = open_preview_source(app, image_id, source_develop_options(ui), edge);
    if (!source) return std::unexpected(std::move(source.error()));
    return probe_source_for_picture(app, ui, image_id, std::move(*source), false, build_graph);
}

std::expected<ProbeSource, std::string> open_vision_probe_source(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id, std::uint64_t edge,
    const std::filesystem::path& vision) {
    auto source = open_preview_source(app, image_id, source_develop_options(ui), edge);
    if (!source) return std::unexpected(std::move(source.error()));
    // The graph is always built here. The path is borrowed for the call; the probe keeps no
    // pointer to it.
    return probe_around(app, ui, image_id, std::move(*source), false, true, &vision);
}

std::expected<ProbeSource, std::string> vision_probe_source_for_preview(
    const AppHooks& app, const UiGraphWire& ui, std::string_view image_id,
    engine::SharedImage preview, const std::filesystem::path& vision) {
    return probe_around(app, ui, image_id, std::move(preview), false, true, &vision);
}

std::expected<ProbeSource, std::string> probe_source_for_picture(const AppHooks& app,
                                                                 const UiGraphWire& ui,
                                                                 std::string_view image_id,
                                                                 engine::SharedImage picture,
                                                                 bool full, bool build_graph) {
    return probe_around(app, ui, image_id, std::move(picture), full, build_graph, nullptr);
}

namespace {

std::expected<ProbeSource, std::string> probe_around(const AppHooks& app, const UiGraphWire& ui,
                                                     std::string_view image_id,
                                                     engine::SharedImage picture, bool full,
                                                     bool build_graph,
                                                     const std::filesystem::path* vision) {
    // planted keeps its default of true, so plant_probe_source leaves a probe made here as it is.
    ProbeSource probe = bare_probe(app, ui, image_id, std::move(picture), full);
    if (auto loaded = plant_probe_inputs(app, ui, image_id, probe, full, vision); !loaded)
        return std::unexpected(std::move(loaded.error()));
    // Without a graph the probe still carries its picture, sources and scales, but
    // render_probe_node answers it with kNodeMissingText.
    if (build_graph) {
        if (auto built = build_probe_graph(ui, probe); !built)
            return std::unexpected(std::move(built.error()));
    }
    return probe;
}

ProbeSource bare_probe(const AppHooks& app, const UiGraphWire& ui, std::string_view image_id,
                       engine::SharedImage picture, bool full) {
    // These options go into the fingerprint, so the picture must have been opened with the same
    // ones; otherwise the cache key would describe another decode.
    const SourceDevelopOptions options = source_develop_options(ui);
    ProbeSource probe;
    probe.picture = std::move(picture);
    // A 2048 x 1365 picture gives 2048, and so does an upright 1365 x 2048 one. The picture is
    // measured rather than the requested edge used, so a photograph smaller than that edge is
    // fingerprinted by its real size.
    const std::uint64_t long_side = std::max(probe.picture->width, probe.picture->height);
    // The preview's fingerprint: its cached results are this probe's and the other way round.
    const std::string identity = source_identity_key(app, image_id, options);
    const std::uint64_t fingerprint = render_source_fingerprint(identity, long_side, full);
    for (const UiNode& node : ui.nodes) {
        if (std::ranges::find(kProbePlantedSourceTypes, node.type) ==
            std::end(kProbePlantedSourceTypes))
            continue;
        // Matching nodes share one picture and one fingerprint, whatever their ids.
        probe.sources[node.id] = engine::RegisteredSource{probe.picture, fingerprint, false};
    }
    // A full decode is at the photograph's own size, so 1.0 needs no lookup; a preview's scale is
    // worked out from its real width and height.
    probe.scale =
        full ? 1.0 : render_scale(app, image_id, ui, probe.picture->width, probe.picture->height);
    return probe;
}

// What the preview plants beside the photograph, planted as it plants it: File and Catalog
// pictures at this render's scale of the photograph, the vision nodes' rasters and depth.
std::expected<void, std::string> plant_probe_inputs(const AppHooks& app, const UiGraphWire& ui,
                                                    std::string_view image_id, ProbeSource& probe,
                                                    bool full,
                                                    const std::filesystem::path* vision) {
    // Loading fails in two ways: plant_render_inputs returns an error text, while a memory refusal
    // is thrown. Both leave as text, so callers have one result to check.
    try {
        PlantedSettled settled;
        settled.vision = vision;
        // The source map is filled in place beside the photograph's entries, while the pictures'
        // scales come back in the result.
        auto prepared = plant_render_inputs(
            app, ui, image_id, probe.sources,
            PlantedInputs{full, probe.picture->width, probe.picture->height, false}, settled);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        probe.scales = std::move(prepared->scales);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    return {};
}

std::expected<void, std::string> build_probe_graph(const UiGraphWire& ui, ProbeSource& probe) {
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    // The caller's graph stays untouched: the scaled parameters go into a separate value that is
    // used for this build.
    auto built =
        build_engine_graph(set_px_scale_params(ui, probe.scale, probe.scales, registry), registry);
    if (!built) return std::unexpected(std::move(built.error()));
    // Reached on success alone, so a failed rebuild leaves the previous graph in place, even
    // though probe.scales may already be the new ones.
    probe.graph = std::move(*built);
    return {};
}

}  // namespace

std::expected<void, std::string> with_probe_executor(const AppHooks& app,
                                                     const ExecutorWork& work) {
    // The lease lasts until this function returns, so `work` must not store the executor
    // reference. When the lease is refused, `work` is not called.
    auto lease = SessionExecutorLease::take(app);
    if (!lease) return std::unexpected(std::move(lease.error()));
    engine::Executor& executor = lease->executor();
    // Previews use this executor too and may have left their own cancel check or cache limit on
    // it; the empty check keeps a probe from being stopped by a preview's condition.
    executor.set_cancel_check({});
    executor.set_cache_limit(kPreviewExecutorCacheLimit);
    work(executor);
    return {};
}

std::expected<engine::NodeValue, std::string> render_probe_node(engine::Executor& executor,
                                                                const ProbeSource& probe,
                                                                std::string_view node_id) {
    // The optional is dereferenced below, so a probe opened with build_graph false has to be
    // turned away first.
    if (!probe.graph) return std::unexpected(std::string(kNodeMissingText));
    try {
        auto rendered = engine::render_graph(executor, *probe.graph, node_id, probe.sources);
        if (!rendered) return std::unexpected(rendered.error().message());
        return std::move(rendered->value);
    } catch (const engine::MemoryError& refusal) {
        // A failed render can arrive as a returned error or as a thrown refusal; both become text.
        return std::unexpected(refusal.message());
    }
}

}  // namespace tervix::app
