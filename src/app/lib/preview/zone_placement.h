// Zone placement: the Exposure setting (and, for a second spot, a film development or contrast
// setting) that makes one or two clicked spots of the photograph land on chosen tones. The graph
// is rendered over the photograph's 1024 preview source with trial settings, on the session's
// executor, so the nodes above the Exposure node are computed once for all trials; the search is
// solve_tone_placement (tone_placement.h). Nothing is changed: the web UI writes the answer.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/tone_placement.h"
#include "app/lib/readers/list_args.h"
#include "engine/executor.h"

namespace tervix::app {

inline constexpr std::uint64_t kPlacementEdge = 1024;
inline constexpr float kPlacementSpotRadius = 0.01f;
inline constexpr std::string_view kNoSpotText = "no spot to place";
inline constexpr std::string_view kNoExposureText = "no Exposure in the graph to place with";

// The setting that moves with the exposure for a second spot.
struct PlacementControl {
    std::string node_id;
    std::string param;  // "development" or "contrast"
    float min = 0;
    float max = 0;
    float start = 0;
};

// The parameter's number on that node (any JSON number); 0 for a missing node, parameter or a
// value of another kind.
float node_param_number(std::span<const UiNode> nodes, std::string_view node_id,
                        std::string_view param);

// The first enabled Exposure node (the operation that adds exposure in stops), or null.
const UiNode* placement_exposure_node(const UiGraphWire& ui);
// The "development" (-2..2) of the first enabled "tervix.tone_profile" node whose "film" names a
// known film stock; else the Exposure node's "contrast" (-100..100).
PlacementControl placement_control(const UiGraphWire& ui, const UiNode& exposure);

// The graph with the Exposure node's "exposure" set to `exposure` and the control's parameter to
// `second` (both on the Exposure node when it is the control).
UiGraphWire trial_graph(const UiGraphWire& ui, std::string_view exposure_id,
                        const PlacementControl& control, float exposure, float second);

// What a trial closes over: the graph to vary, the Exposure node, the control, the node rendered
// (the graph's output), the executor and the sources every trial shares, and the spots used.
struct TrialContext {
    const UiGraphWire* graph = nullptr;
    std::string exposure_id;
    PlacementControl control;
    std::string output_id;
    engine::Executor* executor = nullptr;
    const ProbeSource* probe = nullptr;
    std::span<const ZoneSpot> spots;
};

// One trial: the graph with exposure e and control value c built at the probe's scale, its output
// rendered and each spot measured as the sRGB-encoded luma of the square of radius 0.01 around
// it (the second 0 without a second spot); none when a value is not finite, the graph does not
// build, the render fails or yields a mask.
std::optional<SpotTones> render_trial_spots(const TrialContext& trial, float e, float c);

// The placement: "no spot to place", the Exposure text, "empty graph", "the placement did not
// render", or the opener's and the hand-off's texts. A target beyond the exposure range answers
// the nearer end and the tone it reached. Only the first two spots count.
std::expected<ZonePlacement, std::string> place_tone_spots(const AppHooks& app,
                                                           const UiGraphWire& ui,
                                                           std::string_view image_id,
                                                           std::span<const ZoneSpot> spots);

}  // namespace tervix::app
