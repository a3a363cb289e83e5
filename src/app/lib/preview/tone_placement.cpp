/*
 * Finds the exposure, and optionally a second setting, that brings measured tones to their targets
 * by repeatedly calling a render-and-measure function. A one-dimensional root search places the
 * first spot with the second setting held at its start. With a second target, damped Newton steps
 * then adjust both settings together from that point. Each evaluation is a render, so the step
 * counts are bounded, and a failed one ends the solve with none.
 */
#include "app/lib/preview/tone_placement.h"

#include <algorithm>
#include <cmath>

namespace tervix::app {

namespace {

// Adds to the position whether the two ends enclosed the target, which find_root_bracketed drops
// and solve_tone_placement passes on as target_in_range.
struct RootResult {
    float x = 0;
    bool bracketed = true;
};

std::optional<RootResult> search_root(const RootEvaluation& evaluate, float target, float lo,
                                      float hi, int steps) {
    const auto value_lo = evaluate(lo);
    if (!value_lo) return std::nullopt;
    const auto value_hi = evaluate(hi);
    if (!value_hi) return std::nullopt;
    float a = lo, b = hi;
    float fa = *value_lo - target, fb = *value_hi - target;
    if (fa == 0) return RootResult{lo};
    if (fb == 0) return RootResult{hi};
    // Without a sign change there is no root to close in on, so the nearer end is returned, the
    // lower one on a tie. With offsets of -0.3 and -0.1 the upper end wins.
    if ((fa < 0) == (fb < 0)) return RootResult{std::abs(fa) <= std::abs(fb) ? lo : hi, false};
    // Which end survived the previous step: -1 the lower (a), +1 the upper (b), 0 none yet.
    int survivor = 0;
    float last = a;
    for (int step = 0; step < steps; ++step) {
        // The point where the straight line between the two ends meets the target. Ends -5 and 5
        // with offsets -0.4 and 0.4 give 5 - 0.4 * 10 / 0.8 = 0. The offsets keep opposite signs,
        // so the divisor is not zero.
        const float c = b - fb * (b - a) / (fb - fa);
        const auto value = evaluate(c);
        if (!value) return std::nullopt;
        const float fc = *value - target;
        last = c;
        if (std::abs(fc) < kPlacementRootTolerance) break;
        if ((fc < 0) == (fb < 0)) {
            b = c;
            fb = fc;
            // Halving the offset of an end kept twice running pulls the next point towards that
            // end. With a = -5, b = 0 and offsets -0.4 and 0.2, the next point moves from about
            // -1.67 to -2.5. Without it, one end could stay put and the search would creep.
            if (survivor == -1) fa *= 0.5f;
            survivor = -1;
        } else {
            a = c;
            fa = fc;
            if (survivor == 1) fb *= 0.5f;
            survivor = 1;
        }
    }
    return RootResult{last};
}

float error_sum(float e1, float e2) {
    return std::abs(e1) + std::abs(e2);
}

}  // namespace

std::optional<float> find_root_bracketed(const RootEvaluation& evaluate, float target, float lo,
                                         float hi, int steps) {
    auto found = search_root(evaluate, target, lo, hi, steps);
    if (!found) return std::nullopt;
    return found->x;
}

std::optional<TonePlacement> solve_tone_placement(const ToneEvaluation& evaluate,
                                                  const TonePlacementRequest& request) {
    const float y0 = request.second_start;
    const float t1 = request.target;
    const RootEvaluation first_spot = [&](float x) -> std::optional<float> {
        auto tones = evaluate(x, y0);
        if (!tones) return std::nullopt;
        return tones->first;
    };
    auto root = search_root(first_spot, t1, kPlacementExposureMin, kPlacementExposureMax,
                            kPlacementRootSteps);
    if (!root) return std::nullopt;
    float x = root->x;
    // Rendered again because the search returns just the position, while the measured tones of
    // both spots are needed from here on.
    auto start = evaluate(x, y0);
    if (!start) return std::nullopt;
    if (!request.second_target) {
        return TonePlacement{SinglePlacement{x, start->first}, root->bracketed};
    }

    const float t2 = *request.second_target;
    const float lo2 = request.second_min, hi2 = request.second_max;
    float y = y0;
    float e1 = start->first - t1, e2 = start->second - t2;
    // The probe step is 2.5% of the second setting's range, so -100 to 100 gives 5. An empty range
    // gives 0, which skips the loop: there is nothing to vary, and dividing by dy would fail.
    const float h = (hi2 - lo2) * 0.025f;
    for (int iteration = 0; h != 0 && iteration < kPlacementNewtonIterations; ++iteration) {
        if (std::abs(e1) < kPlacementPairTolerance && std::abs(e2) < kPlacementPairTolerance) {
            break;
        }
        // Probes step backwards near the upper bound so they stay within range: 4.95 is probed at
        // 4.85. The signed step is also the divisor below, so the slope keeps its sign.
        const float dx = x + 0.1f > kPlacementExposureMax ? -0.1f : 0.1f;
        const auto along_x = evaluate(x + dx, y);
        if (!along_x) return std::nullopt;
        const float dy = y + h > hi2 ? -h : h;
        const auto along_y = evaluate(x, y + dy);
        if (!along_y) return std::nullopt;
        // e1 and e2 are the errors at the current point, so each difference is the change in one
        // spot's tone caused by one setting.
        const float j11 = (along_x->first - t1 - e1) / dx;
        const float j21 = (along_x->second - t2 - e2) / dx;
        const float j12 = (along_y->first - t1 - e1) / dy;
        const float j22 = (along_y->second - t2 - e2) / dy;
        const float det = j11 * j22 - j12 * j21;
        // A determinant near zero means both settings move the two spots in almost the same
        // proportion, so no usable step can be solved for. The current point is kept as the
        // answer.
        if (std::abs(det) < 1e-9f) break;
        const float sx = -(j22 * e1 - j12 * e2) / det;
        const float sy = -(j11 * e2 - j21 * e1) / det;
        bool improved = false;
        // The full step is tried first, then shorter ones, and the first that lowers the summed
        // error is taken. The slopes are just local estimates, so a full step may overshoot.
        // Clamping each candidate keeps it within both settings' bounds.
        for (const float fraction : {1.0f, 0.5f, 0.25f, 0.125f}) {
            const float cx =
                std::clamp(x + fraction * sx, kPlacementExposureMin, kPlacementExposureMax);
            const float cy = std::clamp(y + fraction * sy, lo2, hi2);
            const auto at = evaluate(cx, cy);
            if (!at) return std::nullopt;
            const float c1 = at->first - t1, c2 = at->second - t2;
            if (error_sum(c1, c2) < error_sum(e1, e2)) {
                x = cx;
                y = cy;
                e1 = c1;
                e2 = c2;
                improved = true;
                break;
            }
        }
        if (!improved) break;
    }
    // Adding the errors back to the targets recovers the measured tones without another render: a
    // target of 0.5 with an error of 0.02 gives 0.52. This holds because the errors and the
    // settings are updated together.
    return TonePlacement{DoublePlacement{x, y, t1 + e1, t2 + e2}, root->bracketed};
}

std::expected<TonePlacement, std::string> placement_to_apply(
    const std::optional<TonePlacement>& solved) {
    if (!solved) return std::unexpected(std::string(kPlacementDidNotRenderText));
    return *solved;
}

}  // namespace tervix::app
