// Tone placement: finding the exposure (and, for two spots, a second tone setting) that makes the
// picked spots of a photograph land on chosen tones. The solver is a pure function of its inputs
// and of the renders it asks for: each evaluation renders the graph with the two settings and
// measures the spots. At most 47 renders per solve.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tervix::app {

// The bounds of the exposure setting.
inline constexpr float kPlacementExposureMin = -5.0f;
inline constexpr float kPlacementExposureMax = 5.0f;
// The root search of the first exposure: at most this many false-position steps, ending as soon
// as the measured tone is within kPlacementRootTolerance of the target.
inline constexpr int kPlacementRootSteps = 8;
inline constexpr float kPlacementRootTolerance = 0.0001f;
// The two-spot refinement: at most this many Newton iterations, ending once both errors are
// below kPlacementPairTolerance.
inline constexpr int kPlacementNewtonIterations = 6;
inline constexpr float kPlacementPairTolerance = 0.001f;

inline constexpr std::string_view kPlacementDidNotRenderText = "the placement did not render";

// A one-dimensional evaluation: the value at x, or none when it could not be made.
using RootEvaluation = std::function<std::optional<float>(float x)>;

// A bracketed root search with false-position steps and the Illinois change (an end that
// survives two steps in a row has its offset from the target halved). Evaluates `lo`, then `hi`;
// an end equal to the target is the answer (the lower first); ends on the same side of the
// target answer the closer end. Otherwise at most `steps` steps, ending at a point within
// kPlacementRootTolerance; after the last step the last point. None when an evaluation fails.
std::optional<float> find_root_bracketed(const RootEvaluation& evaluate, float target, float lo,
                                         float hi, int steps);

// The measured tones of the two spots (the second 0 without a second spot).
struct SpotTones {
    float first = 0;
    float second = 0;
};
// Renders with exposure x and second setting y and measures the spots; none when it failed.
using ToneEvaluation = std::function<std::optional<SpotTones>(float x, float y)>;

struct TonePlacementRequest {
    float second_start = 0;  // y0: the second setting's current value
    float second_min = 0;    // lo2 (-100 for a contrast setting, -2 for a development setting)
    float second_max = 0;    // hi2, not below second_min
    float target = 0;        // t1: the first spot's target tone
    std::optional<float> second_target;  // t2: absent for a single spot
};

struct SinglePlacement {
    float exposure = 0;
    float tone = 0;  // measured at the exposure
};
struct DoublePlacement {
    float exposure = 0;
    float second = 0;
    float tone = 0;         // first spot, measured at the settings
    float second_tone = 0;  // second spot, measured at the settings
};

struct TonePlacement {
    std::variant<SinglePlacement, DoublePlacement> settings;
    // False when the exposures from kPlacementExposureMin to kPlacementExposureMax cannot bring
    // the first spot to its target (both ends measure on the same side of it): the settings are
    // then the nearest end's, and its measured tone is not the target.
    bool target_in_range = true;
};

// The solve; none when a render failed. Stopping early (small errors, a singular Jacobian, no
// improving step) is not a failure: the best point found is given.
std::optional<TonePlacement> solve_tone_placement(const ToneEvaluation& evaluate,
                                                  const TonePlacementRequest& request);

// The placement a command applies: kPlacementDidNotRenderText for none; a target out of range
// gives the nearest end's settings, whose measured tone says how near it came.
std::expected<TonePlacement, std::string> placement_to_apply(
    const std::optional<TonePlacement>& solved);

}  // namespace tervix::app
