// The tone placement solver on a smooth model of a render: each spot's tone follows the exposure
// through an S-curve whose swing the second setting (a contrast, -100..100) widens or narrows.
#include "app/lib/preview/tone_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using namespace tervix::app;

// The measured tone of a spot whose brightness offset is `offset`.
float model_tone(float x, float y, float offset) {
    return 0.5f + 0.5f * std::tanh(x + offset) * (1.0f + y / 100.0f);
}

struct Call {
    float x;
    float y;
};

// A render of two spots that records what it was asked for; fails from call `fail_at` on.
struct ModelRender {
    float offset1 = -0.5f;
    float offset2 = 0.7f;
    int fail_at = -1;
    std::vector<Call> calls;
    ToneEvaluation evaluation() {
        return [this](float x, float y) -> std::optional<SpotTones> {
            if (static_cast<int>(calls.size()) == fail_at) return std::nullopt;
            calls.push_back({x, y});
            return SpotTones{model_tone(x, y, offset1), model_tone(x, y, offset2)};
        };
    }
};

TEST(TonePlacement, OneSpotReachesItsTarget) {
    const struct {
        float target;
        float contrast;
    } cases[] = {{0.2f, 0}, {0.5f, 0}, {0.8f, 0}, {0.05f, 60}, {0.78f, -20}};
    for (const auto& c : cases) {
        ModelRender render;
        const auto solved = solve_tone_placement(render.evaluation(),
                                                 {c.contrast, -100, 100, c.target, std::nullopt});
        ASSERT_TRUE(solved) << c.target;
        EXPECT_TRUE(solved->target_in_range);
        const auto& single = std::get<SinglePlacement>(solved->settings);
        EXPECT_NEAR(single.tone, c.target, kPlacementRootTolerance) << c.target;
        // The tone given is the one measured at the exposure, not the target copied.
        EXPECT_EQ(single.tone, model_tone(single.exposure, c.contrast, render.offset1));
        EXPECT_LE(render.calls.size(), 11u);
        for (const Call& call : render.calls) EXPECT_EQ(call.y, c.contrast);
    }
}

TEST(TonePlacement, TwoSpotsReachTheirTargetsWithinTheRenderBudget) {
    const struct {
        float x;
        float contrast;
    } truths[] = {{0.3f, 40}, {-0.8f, -35}, {1.2f, 10}};
    for (const auto& truth : truths) {
        ModelRender render;
        const float t1 = model_tone(truth.x, truth.contrast, render.offset1);
        const float t2 = model_tone(truth.x, truth.contrast, render.offset2);
        const auto solved = solve_tone_placement(render.evaluation(), {0, -100, 100, t1, t2});
        ASSERT_TRUE(solved);
        const auto& pair = std::get<DoublePlacement>(solved->settings);
        EXPECT_NEAR(pair.tone, t1, kPlacementPairTolerance) << truth.x;
        EXPECT_NEAR(pair.second_tone, t2, kPlacementPairTolerance) << truth.x;
        EXPECT_EQ(pair.tone, model_tone(pair.exposure, pair.second, render.offset1));
        EXPECT_NEAR(pair.exposure, truth.x, 0.05f);
        EXPECT_NEAR(pair.second, truth.contrast, 2.0f);
        EXPECT_LE(render.calls.size(), 47u);
        for (const Call& call : render.calls) {
            EXPECT_LE(std::abs(call.x), kPlacementExposureMax);
            EXPECT_LE(std::abs(call.y), 100.0f);
        }
    }
}

TEST(TonePlacement, AnUnreachableTargetIsPlacedAtTheNearestEndWithTheToneItReached) {
    // At contrast -50 the spot's tone stays between 0.25 and 0.75.
    for (const auto& [target, end] :
         {std::pair{0.9f, kPlacementExposureMax}, std::pair{0.1f, kPlacementExposureMin}}) {
        ModelRender render;
        const auto solved =
            solve_tone_placement(render.evaluation(), {-50, -100, 100, target, std::nullopt});
        ASSERT_TRUE(solved);
        EXPECT_FALSE(solved->target_in_range);
        const auto& single = std::get<SinglePlacement>(solved->settings);
        EXPECT_EQ(single.exposure, end);
        EXPECT_EQ(single.tone, model_tone(end, -50, render.offset1));
        EXPECT_NE(single.tone, target);
        auto applied = placement_to_apply(solved);
        ASSERT_TRUE(applied);
        EXPECT_EQ(std::get<SinglePlacement>(applied->settings).exposure, end);
        EXPECT_EQ(std::get<SinglePlacement>(applied->settings).tone, single.tone);
    }
    EXPECT_TRUE(placement_to_apply(TonePlacement{SinglePlacement{0.1f, 0.5f}, true}));
}

TEST(TonePlacement, AFailedRenderAnywhereFailsTheSolve) {
    const TonePlacementRequest request{0, -100, 100, 0.3f, 0.8f};
    ModelRender whole;
    ASSERT_TRUE(solve_tone_placement(whole.evaluation(), request));
    const int renders = static_cast<int>(whole.calls.size());
    ASSERT_GT(renders, 12);  // the root search, the start and at least one refinement step
    // Failing in the root search, at the start, in the Jacobian and at the last candidate.
    for (const int fail_at : {0, 1, 2, renders - 4, renders - 3, renders - 1}) {
        ModelRender render;
        render.fail_at = fail_at;
        const auto solved = solve_tone_placement(render.evaluation(), request);
        ASSERT_FALSE(solved) << fail_at;
        EXPECT_EQ(placement_to_apply(solved).error(), "the placement did not render");
    }
}

TEST(TonePlacement, StoppingRulesOfTheTwoSpotRefinement) {
    {
        // Targets met at the start: nothing is rendered after the start's evaluation.
        ModelRender render;
        const float t1 = model_tone(0.3f, 40, render.offset1);
        const float t2 = model_tone(0.3f, 40, render.offset2);
        const auto solved = solve_tone_placement(render.evaluation(), {40, -100, 100, t1, t2});
        ASSERT_TRUE(solved);
        const auto& pair = std::get<DoublePlacement>(solved->settings);
        EXPECT_EQ(pair.second, 40);
        ASSERT_FALSE(render.calls.empty());
        EXPECT_EQ(render.calls.back().x, pair.exposure);
        for (const Call& call : render.calls) EXPECT_EQ(call.y, 40);
    }
    {
        // Bounds of zero width: no Newton step, the second setting stays where it was.
        ModelRender render;
        const auto solved = solve_tone_placement(render.evaluation(), {0, 0, 0, 0.3f, 0.9f});
        ASSERT_TRUE(solved);
        EXPECT_EQ(std::get<DoublePlacement>(solved->settings).second, 0);
        for (const Call& call : render.calls) EXPECT_EQ(call.y, 0);
    }
    {
        // An exposure near the upper bound takes its derivative downwards and never leaves -5..5.
        ModelRender render;
        render.offset1 = -4.95f;
        render.offset2 = -4.5f;
        const float t1 = model_tone(4.95f, 20, render.offset1);
        const float t2 = model_tone(4.95f, 20, render.offset2);
        const auto solved = solve_tone_placement(render.evaluation(), {0, -100, 100, t1, t2});
        ASSERT_TRUE(solved);
        bool stepped_down = false;
        const float x = std::get<DoublePlacement>(solved->settings).exposure;
        for (const Call& call : render.calls) {
            EXPECT_LE(call.x, kPlacementExposureMax);
            if (call.x < x - 0.05f && call.x > 4.8f) stepped_down = true;
        }
        EXPECT_TRUE(stepped_down);
    }
}

TEST(TonePlacement, ANewtonStepBeyondTheBoundsStopsAtTheEdge) {
    // Settings outside -100..100 would meet both targets: the steps towards them are clamped to
    // the edge and kept only because they lower the error sum.
    const struct {
        float x;
        float contrast;
        float edge;
    } truths[] = {{0.3f, 130, 100}, {0.3f, 160, 100}, {-0.2f, -140, -100}};
    for (const auto& truth : truths) {
        ModelRender render;
        const float t1 = model_tone(truth.x, truth.contrast, render.offset1);
        const float t2 = model_tone(truth.x, truth.contrast, render.offset2);
        const auto solved = solve_tone_placement(render.evaluation(), {0, -100, 100, t1, t2});
        ASSERT_TRUE(solved) << truth.contrast;
        const auto& pair = std::get<DoublePlacement>(solved->settings);
        EXPECT_EQ(pair.second, truth.edge) << truth.contrast;
        for (const Call& call : render.calls) {
            EXPECT_LE(std::abs(call.y), 100.0f);
            EXPECT_LE(std::abs(call.x), kPlacementExposureMax);
        }
        EXPECT_EQ(pair.tone, model_tone(pair.exposure, pair.second, render.offset1));
        EXPECT_EQ(pair.second_tone, model_tone(pair.exposure, pair.second, render.offset2));
        // Better than where the refinement started: the root search's exposure at contrast 0.
        ModelRender first;
        const auto single = solve_tone_placement(first.evaluation(), {0, -100, 100, t1, {}});
        ASSERT_TRUE(single);
        const float start_x = std::get<SinglePlacement>(single->settings).exposure;
        const float start_sum = std::abs(model_tone(start_x, 0, render.offset1) - t1) +
                                std::abs(model_tone(start_x, 0, render.offset2) - t2);
        EXPECT_LT(std::abs(pair.tone - t1) + std::abs(pair.second_tone - t2), start_sum);
        EXPECT_LE(render.calls.size(), 47u);
    }
}

TEST(TonePlacement, TheRootSearchHalvesAnEndThatSurvivesTwice) {
    // On exp(x) from -5 to 5 plain false position creeps from the lower end (still near -4.5
    // after eight steps); with the survivor's offset halved it is near the root 0 by then.
    int evaluations = 0;
    const RootEvaluation curve = [&](float x) -> std::optional<float> {
        ++evaluations;
        return std::exp(x);
    };
    const auto root = find_root_bracketed(curve, 1, -5, 5, 8);
    ASSERT_TRUE(root);
    EXPECT_NEAR(*root, 0.0f, 0.1f);
    EXPECT_EQ(evaluations, 10);  // the two ends and eight steps
    // A point within the tolerance ends the search at once.
    evaluations = 0;
    const RootEvaluation line = [&](float x) -> std::optional<float> {
        ++evaluations;
        return 2 * x + 1;
    };
    ASSERT_TRUE(find_root_bracketed(line, 2, -5, 5, 8));
    EXPECT_LT(evaluations, 10);
}

TEST(TonePlacement, TheRootSearchTakesExactEndsAndTheNearerEndWhenNotBracketed) {
    const RootEvaluation line = [](float x) -> std::optional<float> { return 2 * x + 1; };
    EXPECT_EQ(find_root_bracketed(line, -9, -5, 5, 8), -5.0f);  // exact lower end
    EXPECT_EQ(find_root_bracketed(line, 11, -5, 5, 8), 5.0f);   // exact upper end
    EXPECT_EQ(find_root_bracketed(line, 40, -5, 5, 8), 5.0f);   // above both: the nearer end
    EXPECT_EQ(find_root_bracketed(line, -40, -5, 5, 8), -5.0f);
    auto root = find_root_bracketed(line, 2, -5, 5, 8);
    ASSERT_TRUE(root);
    EXPECT_NEAR(*root, 0.5f, 1e-4f);
    const RootEvaluation broken = [](float) -> std::optional<float> { return std::nullopt; };
    EXPECT_FALSE(find_root_bracketed(broken, 0, -5, 5, 8));
}

}  // namespace
