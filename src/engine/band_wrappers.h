// Evaluating one node (or one banded blur) for one band: the band frame is published on the
// thread and the node's carried per-band state is lent to the thread's slot for the evaluation;
// afterwards both slots hold again what they held before, also when the evaluation fails or
// unwinds. The node itself runs through apply_node_mask, exactly as on the full-frame road.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/band_state.h"
#include "engine/node_mask.h"

namespace tervix::engine {

// One node evaluation's arguments.
struct BandEvaluation {
    std::string_view node_id;
    const graph::Node& node;
    GatheredInputs inputs;
    bool depth_measured = false;
    const SourceTable& sources;
    std::span<const OpRow> extra_ops{};  // the executor's extra rows
};

// With a running-sum state: the result and the state after the evaluation (calls reset to 0
// before it). A refusal kept in the state's first_error is the banded road's to report.
std::pair<OpResult, RunningSumState> evaluate_node_in_band(const BandFrame& frame,
                                                           RunningSumState state,
                                                           BandEvaluation eval);
// Without carried state.
OpResult evaluate_node_with_frame(const BandFrame& frame, BandEvaluation eval);
// With a band scratch state: the result and the state after the evaluation.
std::pair<OpResult, BandScratchState> evaluate_node_with_scratch(const BandFrame& frame,
                                                                 BandScratchState state,
                                                                 BandEvaluation eval);

// The blur of a float plane by standard deviation (values, width, rows, sigma, tolerance);
// provided by the detail operations.
using BoxBlurSigmaFn = std::vector<float> (*)(std::vector<float> values, std::uint64_t width,
                                              std::uint64_t rows, float sigma, float tolerance);
inline constexpr float kBandBlurTolerance = 0.005f;

// Runs blur(values, width, rows, sigma, 0.005) for one band with the running sums lent.
std::pair<std::vector<float>, RunningSumState> box_blur_sigma_in_band(
    const BandFrame& frame, RunningSumState state, std::vector<float> values, std::uint64_t width,
    std::uint64_t rows, float sigma, BoxBlurSigmaFn blur);

}  // namespace tervix::engine
