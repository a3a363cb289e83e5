/*
 * Finds the exposure, and for two spots a second control as well, that bring sampled spots to
 * their target tones. place_tone_spots picks the nodes to vary, opens a probe source and gives the
 * solver a callback; each call renders a changed copy of the graph and measures the spots. The
 * caller's graph is only read, and the answer carries the values found. A trial that cannot be
 * rendered yields no tones instead of an error.
 */
#include "app/lib/preview/zone_placement.h"

#include <cmath>
#include <utility>
#include <variant>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/tool_input.h"
#include "engine/memory.h"
#include "engine/op_table.h"
#include "engine/ops/film.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

constexpr std::string_view kToneProfileType = "tervix.tone_profile";

}  // namespace

// The first node with the id decides; a missing node or a parameter that gives no number reads as
// 0.
float node_param_number(std::span<const UiNode> nodes, std::string_view node_id,
                        std::string_view param) {
    for (const UiNode& node : nodes) {
        if (node.id != node_id) continue;
        const auto number = param_number(node.params, param);
        return number ? static_cast<float>(*number) : 0.0f;
    }
    return 0.0f;
}

// Takes the first match in node order, judged by the operation's traits and not by a type name.
// The pointer leads into `ui.nodes`, so it holds only while that vector is unchanged.
const UiNode* placement_exposure_node(const UiGraphWire& ui) {
    for (const UiNode& node : ui.nodes) {
        if (node.enabled && (engine::op_traits(node.type) & engine::kAddsExposure) != 0) return &node;
    }
    return nullptr;
}

// Starts from contrast on the exposure node, from -100 to 100. The first enabled tone profile
// whose film is a known stock replaces it with development, from -2 to 2; a profile with no film
// or an unknown one is passed over and the search goes on.
PlacementControl placement_control(const UiGraphWire& ui, const UiNode& exposure) {
    PlacementControl control{exposure.id, "contrast", -100.0f, 100.0f, 0.0f};
    for (const UiNode& node : ui.nodes) {
        if (!node.enabled || node.type != kToneProfileType) continue;
        const json::JsonValue* film = ui_param(node.params, "film");
        if (film == nullptr || film->if_string() == nullptr) continue;
        if (engine::film_stock_by_id(*film->if_string()) == nullptr) continue;
        control = PlacementControl{node.id, "development", -2.0f, 2.0f, 0.0f};
        break;
    }
    // Read only after the choice is final, because node and parameter may both have changed: a
    // contrast of 25 starts at 25, but with a film profile its development value is used instead.
    control.start = node_param_number(ui.nodes, control.node_id, control.param);
    return control;
}

UiGraphWire trial_graph(const UiGraphWire& ui, std::string_view exposure_id,
                        const PlacementControl& control, float exposure, float second) {
    // Each trial begins from the untouched graph, so no trial's values carry over into the next.
    UiGraphWire copy = ui;
    for (UiNode& node : copy.nodes) {
        if (node.id == exposure_id) set_ui_param(node.params, "exposure", json_float(exposure));
    }
    // The control may sit on the exposure node itself, in which case both values are written to
    // that one node.
    for (UiNode& node : copy.nodes) {
        if (node.id == control.node_id)
            set_ui_param(node.params, control.param, json_float(second));
    }
    return copy;
}

std::optional<SpotTones> render_trial_spots(const TrialContext& trial, float e, float c) {
    // Stops NaN and infinity before they are written into the graph as parameters.
    if (!std::isfinite(e) || !std::isfinite(c)) return std::nullopt;
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    const UiGraphWire varied = trial_graph(*trial.graph, trial.exposure_id, trial.control, e, c);
    auto built =
        build_engine_graph(set_px_scale_params(varied, trial.probe->scale, trial.probe->scales, registry), registry);
    if (!built) return std::nullopt;
    try {
        auto rendered =
            engine::render_graph(*trial.executor, *built, trial.output_id, trial.probe->sources);
        if (!rendered) return std::nullopt;
        const auto* image = engine::as_image(rendered->value);
        // Two separate cases: the output is not an image at all, or it is an image handle that
        // holds nothing.
        if (image == nullptr || !*image) return std::nullopt;
        const auto tone = [&](const ZoneSpot& spot) {
            return sample_pixel_stats(**image, spot.x, spot.y, kPlacementSpotRadius).luma;
        };
        SpotTones tones;
        tones.first = tone(trial.spots[0]);
        if (trial.spots.size() > 1) tones.second = tone(trial.spots[1]);
        return tones;
    } catch (const engine::MemoryError&) {
        // Running out of memory counts as a trial without a result, so the exception does not pass
        // through the solver.
        return std::nullopt;
    }
}

std::expected<ZonePlacement, std::string> place_tone_spots(const AppHooks& app,
                                                           const UiGraphWire& ui,
                                                           std::string_view image_id,
                                                           std::span<const ZoneSpot> spots) {
    if (spots.empty()) return std::unexpected(std::string(kNoSpotText));
    // Spots after the second are ignored, and the minimum keeps the span within bounds: five spots
    // give two, one gives one.
    const std::span<const ZoneSpot> used = spots.first(std::min<std::size_t>(spots.size(), 2));
    const UiNode* exposure = placement_exposure_node(ui);
    if (exposure == nullptr) return std::unexpected(std::string(kNoExposureText));
    const std::string exposure_id = exposure->id;
    const PlacementControl control = placement_control(ui, *exposure);
    const UiGraphIndex index(ui);
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return std::unexpected(std::string("empty graph"));
    const std::string output_id = output->id;

    auto probe = open_probe_source(app, ui, image_id, kPlacementEdge, false);
    if (!probe) return std::unexpected(std::move(probe.error()));

    std::optional<TonePlacement> solved;
    // The trial context points at the graph, the executor and the probe, so it is built and used
    // up inside this callback; only `solved` outlives it.
    auto ran = with_probe_executor(app, [&](engine::Executor& executor) {
        const TrialContext trial{&ui, exposure_id, control, output_id, &executor, &*probe, used};
        const ToneEvaluation evaluate = [&](float e, float c) {
            return render_trial_spots(trial, e, c);
        };
        TonePlacementRequest request;
        request.second_start = control.start;
        request.second_min = control.min;
        request.second_max = control.max;
        request.target = used[0].target;
        if (used.size() > 1) request.second_target = used[1].target;
        solved = solve_tone_placement(evaluate, request);
    });
    // An error here comes from the executor call. A solver that found nothing leaves `solved`
    // empty, and placement_to_apply judges that next.
    if (!ran) return std::unexpected(std::move(ran.error()));
    auto applied = placement_to_apply(solved);
    if (!applied) return std::unexpected(std::move(applied.error()));

    ZonePlacement placement;
    if (const auto* single = std::get_if<SinglePlacement>(&applied->settings)) {
        placement.exposure = single->exposure;
        placement.landed = {single->tone};
    } else {
        const auto& pair = std::get<DoublePlacement>(applied->settings);
        placement.exposure = pair.exposure;
        // The parameter name chosen earlier tells which field receives the second value: a
        // solution of 0.5 for "development" fills `development` and leaves `contrast` as
        // constructed.
        if (control.param == "development") {
            placement.development = pair.second;
        } else {
            placement.contrast = pair.second;
        }
        placement.landed = {pair.tone, pair.second_tone};
    }
    return placement;
}

}  // namespace tervix::app
