// The banded render's per-band evaluation: kept rows, registered sources, carried nodes' refusals
// and the value types a step reads.
#include "engine/banded.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "banded_fixtures.h"
#include "engine/band_estimate.h"
#include "engine/executor.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

// Each test here builds a small plan by hand and drives the evaluation of a single band, mostly
// through evaluate_band_step. The step says, per node index, which rows are kept, computed and
// read; the run state carries held rows from one step to the next, and finished output rows land
// in the collector. Whole-frame inputs come from the rig's whole values, streamed ones from
// registered sources. A step has to be created after the last node is added, because its vectors
// take the plan's size at that moment.
constexpr NodeDims k100{20, 100, 4};

// ---------------------------------------------------------------------------------------------
// One step

struct StepRig {
    PlanBuilder b;
    graph::Graph graph;
    WholeValues whole;
    SourceTable sources;
    std::vector<NodeIndex> outputs;
    BlurSlots blur_slots;
    BandCollector collector;

    // The slots and collector belong to the rig, so they persist over repeated runs, while the
    // caller owns the state and can inspect it afterwards. An empty `later` means that no
    // following step asks for rows.
    std::expected<void, EngineError> run(const BandStep& step, BandRunState& state,
                                         std::span<const BandStep> later = {}) {
        const BandRun run{graph, b.plan, whole, sources, outputs, stand_in_ops()};
        return evaluate_band_step(run, step, later, state, blur_slots, collector.sink());
    }
    BandStep step() const {
        BandStep s;
        s.kept.resize(b.plan.size());
        s.compute.resize(b.plan.size());
        s.reads.resize(b.plan.size());
        return s;
    }
};

TEST(BandStepEvaluation, ANodeHeldButNotComputedNeedsKeptRows) {
    StepRig rig;
    const NodeIndex s = rig.b.add("S", k100, kSourceRole);
    rig.outputs = {s};
    BandStep step = rig.step();
    // Rows kept but not computed have to be in the state already. None are held yet, so the step
    // is refused with the node's name.
    step.kept[s] = RowRange{0, 10};
    BandRunState state = make_band_run_state(rig.b.plan);
    auto r = rig.run(step, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), banded_text("'S' kept no rows for this band"));

    // The held image has 15 rows starting at frame row 0, which covers rows 0 to 9 of the band.
    // The collector then receives one band of 10 rows.
    state.kept_rows[s] = HeldRows{make_image_value(RgbaImage::filled(20, 15, {1, 1, 1, 1})), 0};
    step.out_first = 0;
    step.out_end = 10;
    ASSERT_TRUE(rig.run(step, state));
    ASSERT_EQ(rig.collector.bands.size(), 1u);
    EXPECT_EQ(rig.collector.bands[0].rows, 10u);
}

TEST(BandStepEvaluation, ASourceRoleNeedsARegisteredSource) {
    StepRig rig;
    const NodeIndex s = rig.b.add("S", k100, kSourceRole);
    rig.outputs = {s};
    ASSERT_TRUE(rig.graph.add_node(node_of("tervix.image_source", "S")));
    BandStep step = rig.step();
    // All three ranges agree because a source computes its rows from no input node, so the failure
    // can come from the missing registration alone.
    step.kept[s] = step.compute[s] = step.reads[s] = RowRange{0, 10};
    BandRunState state = make_band_run_state(rig.b.plan);
    auto r = rig.run(step, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), banded_text("'S' has no rows to make"));

    auto narrow = std::make_shared<SyntheticRows>(20, 100);
    narrow->narrower = 1;
    // The same step and state run again, now with a source registered until the guard leaves
    // scope. The refusal moves on to the width check: 20 minus 1 gives 19 columns where the band
    // needs 20.
    BandSourcesGuard registered({{"S", narrow}});
    r = rig.run(step, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              banded_text("'S' delivered 19 by 10 for a 20 wide band of 10 rows"));
}

TEST(BandStepEvaluation, ACarriedNodesRunningSumRefusalFailsTheStep) {
    StepRig rig;
    constexpr NodeDims k200{200, 100, 4};  // the stand-in blurs 1 row at this size
    const NodeIndex f = rig.b.add("F", k200, {BandRoleKind::Full});
    const NodeIndex t = rig.b.add("t", k200, {BandRoleKind::Halo, 4, 4}, {{"in", f}});
    rig.b.plan.carried[t] = 1;
    rig.outputs = {t};
    ASSERT_TRUE(rig.graph.add_node(node_of("tervix.tone_eq", "t")));
    rig.whole["F"] = NodeValue{std::in_place_index<0>, synthetic_image(200, 100)};
    BandStep step = rig.step();
    step.kept[t] = step.compute[t] = RowRange{14, 30};
    // Computing rows 14 to 29 with a halo of 4 on both sides reads from 14 - 4 = 10 up to the
    // exclusive end 30 + 4 = 34. A carried node sums from the frame's first row, so a start at row
    // 10 is refused.
    step.reads[t] = RowRange{10, 34};
    BandRunState state = make_band_run_state(rig.b.plan);
    auto r = rig.run(step, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              banded_text("'t': a running sum starts at frame row 10, not the frame's first"));
}

TEST(BandStepEvaluation, ACropOfAMaskIsTheWrongValueType) {
    StepRig rig;
    const NodeIndex m = rig.b.add("M", {20, 100, 1}, {BandRoleKind::Full});
    const NodeIndex c = rig.b.add("c", k100, {BandRoleKind::Crop}, {{"in", m}});
    rig.b.plan.crops[c] = crop_map_of({}, 20, 100);
    rig.outputs = {c};
    ASSERT_TRUE(rig.graph.add_node(node_of("tervix.crop_rotate", "c")));
    // The plan accepts the mask node as the crop's input; the mismatch shows when the step reads
    // the stored value and finds a mask instead of an image.
    rig.whole["M"] = make_mask_value(MaskPlane::create(20, 100));
    BandStep step = rig.step();
    step.kept[c] = step.compute[c] = step.reads[c] = RowRange{0, 10};
    BandRunState state = make_band_run_state(rig.b.plan);
    auto r = rig.run(step, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "input 'in' on node 'c' received the wrong value type");
}

TEST(BandStepEvaluation, KeptRowsJoinNewRowsAndOnlyRowsTheNextStepKeepsSurvive) {
    StepRig rig;
    const NodeIndex f = rig.b.add("F", k100, {BandRoleKind::Full});
    const NodeIndex h = rig.b.add("h", k100, {BandRoleKind::Halo, 1, 1}, {{"in", f}});
    rig.outputs = {h};
    ASSERT_TRUE(rig.graph.add_node(node_of("tervix.hot_pixel", "h")));
    const SharedImage frame = synthetic_image(20, 100);
    rig.whole["F"] = NodeValue{std::in_place_index<0>, frame};
    BandRunState state = make_band_run_state(rig.b.plan);
    // Six held rows from frame row 4 cover rows 4 to 9. The step keeps 6 to 19 but computes 10 to
    // 19, so rows 6 to 9 have to come from here.
    state.kept_rows[h] = HeldRows{make_image_value(RgbaImage::create(20, 6)), 4};

    BandStep step = rig.step();
    step.kept[h] = RowRange{6, 20};
    step.compute[h] = RowRange{10, 20};
    step.reads[h] = RowRange{9, 21};
    step.out_first = 10;
    step.out_end = 20;
    BandStep next = rig.step();
    // The next step keeps 18 to 29, of which 18 and 19 exist by now. Two rows therefore survive
    // with first = 18, and row 1 of the held image is frame row 19.
    next.kept[h] = RowRange{18, 30};
    const BandStep later[] = {next};
    ASSERT_TRUE(rig.run(step, state, later));
    ASSERT_TRUE(state.kept_rows[h]);
    EXPECT_EQ(state.kept_rows[h]->first, 18u);
    EXPECT_EQ(value_height(state.kept_rows[h]->value), 2u);
    EXPECT_EQ((*as_image(state.kept_rows[h]->value))->pixel(3, 1), frame->pixel(3, 19));

    // Without a next step that keeps them, rows are dropped.
    state.kept_rows[h] = HeldRows{make_image_value(RgbaImage::create(20, 6)), 4};
    ASSERT_TRUE(rig.run(step, state));
    EXPECT_FALSE(state.kept_rows[h]);
}

TEST(BandStepEvaluation, CountsReadersOfComputingNodesOnly) {
    PlanBuilder b;
    const NodeIndex s = b.add("S", k100, kSourceRole);
    const NodeIndex a = b.add("a", k100, {BandRoleKind::Halo}, {{"in", s}, {"mask", s}});
    const NodeIndex c = b.add("c", k100, {BandRoleKind::Halo}, {{"in", a}});
    BandStep step;
    step.kept.resize(3);
    step.compute.resize(3);
    step.reads.resize(3);
    // Giving `a` a range makes it the one computing node. Its two inputs both read `s`, which
    // counts 2, while `a` counts 0 because its reader `c` computes nothing in this step.
    step.compute[a] = RowRange{0, 1};
    const auto counts = count_step_readers(b.plan, step);
    EXPECT_EQ(counts[s], 2u);
    EXPECT_EQ(counts[a], 0u);
    EXPECT_EQ(counts[c], 0u);
}

}  // namespace
}  // namespace tervix::engine::test
