#include "app/lib/preview/probe_source.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/fullmatte/input.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/vision/depth_inputs.h"
#include "app/lib/vision/vision_inputs.h"
#include "engine/memory.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

constexpr std::string_view kProbePlantedSourceTypes[] = {"tervix.group", "tervix.image_source"};

std::expected<ProbeSource, std::string> probe_around(const AppHooks& app, const UiGraphWire& ui,
                                                     std::string_view image_id,
                                                     engine::SharedImage picture, bool full,
                                                     bool build_graph,
                                                     const std::filesystem::path* vision);

}  // namespace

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
    return probe_around(app, ui, image_id, std::move(*source), false, true, &vision);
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
    const SourceDevelopOptions options = source_develop_options(ui);
    ProbeSource probe;
    probe.picture = std::move(picture);
    const std::uint64_t long_side = std::max(probe.picture->width, probe.picture->height);
    // The preview's fingerprint: its cached results are this probe's and the other way round.
    const std::string identity = source_identity_key(app, image_id, options);
    const std::uint64_t fingerprint = render_source_fingerprint(identity, long_side, full);
    std::unordered_set<std::string> planted_first;
    for (const UiNode& node : ui.nodes) {
        if (std::ranges::find(kProbePlantedSourceTypes, node.type) ==
            std::end(kProbePlantedSourceTypes))
            continue;
        probe.sources[node.id] = engine::RegisteredSource{probe.picture, fingerprint, false};
        planted_first.insert(node.id);
    }
    const NodeSourceSize node_size =
        full ? NodeSourceSize(SourceFull{}) : NodeSourceSize(SourcePreviewEdge{long_side});
    if (auto loaded = load_file_and_catalog_nodes(app, ui, probe.sources, node_size, image_id);
        !loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    if (vision != nullptr && graph_needs_vision_inputs(ui)) {
        try {
            // Full-resolution mattes at the size the preview takes them.
            const FullMatteSizing sizing =
                full ? FullMatteSizing{kFullMatteSizingFull, {}}
                     : FullMatteSizing{kFullMatteSizingTarget,
                                       std::pair{probe.picture->width, probe.picture->height}};
            prepare_vision_node_inputs(app, ui, image_id, *vision, probe.sources, sizing);
        } catch (const engine::MemoryError& refusal) {
            return std::unexpected(refusal.message());
        }
    }
    if (auto aligned =
            align_planted_sources(app, ui, probe.sources, planted_frame(ui, probe.sources),
                                  planted_first, planted_depth(app, ui, image_id));
        !aligned) {
        return std::unexpected(std::move(aligned.error()));
    }
    probe.scale =
        full ? 1.0 : render_scale(app, image_id, ui, probe.picture->width, probe.picture->height);
    if (build_graph) {
        const graph::NodeRegistry& registry = graph::engine_node_registry();
        auto built =
            build_engine_graph(set_px_scale_params(ui, probe.scale, {}, registry), registry);
        if (!built) return std::unexpected(std::move(built.error()));
        probe.graph = std::move(*built);
    }
    return probe;
}

}  // namespace

std::expected<void, std::string> with_probe_executor(const AppHooks& app,
                                                     const ExecutorWork& work) {
    auto lease = SessionExecutorLease::take(app);
    if (!lease) return std::unexpected(std::move(lease.error()));
    engine::Executor& executor = lease->executor();
    executor.set_cancel_check({});
    executor.set_cache_limit(kPreviewExecutorCacheLimit);
    work(executor);
    return {};
}

std::expected<engine::NodeValue, std::string> render_probe_node(engine::Executor& executor,
                                                                const ProbeSource& probe,
                                                                std::string_view node_id) {
    if (!probe.graph) return std::unexpected(std::string(kNodeMissingText));
    try {
        auto rendered = engine::render_graph(executor, *probe.graph, node_id, probe.sources);
        if (!rendered) return std::unexpected(rendered.error().message());
        return std::move(rendered->value);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

}  // namespace tervix::app
