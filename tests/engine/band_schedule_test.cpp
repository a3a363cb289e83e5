// The band schedule: which rows every node computes, reads and keeps, step by step.
#include "engine/band_schedule.h"

#include <gtest/gtest.h>

#include <limits>

#include "banded_fixtures.h"

namespace tervix::engine::test {
namespace {

using Rows = std::optional<RowRange>;

// 100 wide, 1000 rows, 4 channels. With bands of 100 rows this gives ten delivering steps, which
// many of the expected numbers below rely on.
constexpr NodeDims k1000{100, 1000, 4};
constexpr BandRole kSource{BandRoleKind::Source};

// Runs a schedule to its end and collects the steps. The schedule is a local that next_band_step
// advances, so each call starts from the first band.
std::vector<BandStep> all_steps(const BandPlan& plan, std::vector<NodeIndex> outputs,
                                std::uint64_t band_rows) {
    BandSchedule s = make_band_schedule(plan, outputs, band_rows);
    std::vector<BandStep> steps;
    while (auto step = next_band_step(s, plan, outputs)) steps.push_back(std::move(*step));
    return steps;
}

TEST(BandSchedule, ASourceUnderAHaloOfTenRowsStepByStep) {
    PlanBuilder b;
    const NodeIndex s = b.add("S", k1000, kSource);
    const NodeIndex h = b.add("B", k1000, halo_role(10), {{"in", s}});
    const std::vector<NodeIndex> out = {h};
    BandSchedule schedule = make_band_schedule(b.plan, out, 100);
    // The lead is how many rows a node runs ahead of the output. The output itself has none, and S
    // must be 10 rows ahead so that B finds its context below each band.
    EXPECT_EQ(schedule.lead[h], 0u);
    EXPECT_EQ(schedule.lead[s], 10u);
    // The first step ends at output row 0, so it delivers nothing and just fills the lead.
    EXPECT_EQ(schedule.next_end, 0);

    auto step = next_band_step(schedule, b.plan, out);  // lead-in: nothing delivered
    ASSERT_TRUE(step);
    EXPECT_EQ(step->out_first, step->out_end);
    EXPECT_EQ(step->compute[s], (Rows{{0, 10}}));
    EXPECT_EQ(step->kept[s], (Rows{{0, 10}}));
    EXPECT_FALSE(step->compute[h]);

    step = next_band_step(schedule, b.plan, out);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->out_first, 0u);
    EXPECT_EQ(step->out_end, 100u);
    EXPECT_EQ(step->compute[h], (Rows{{0, 100}}));
    // The ten rows of context above row 0 do not exist and are cut off, while those below reach
    // 100 + 10 = 110.
    EXPECT_EQ(step->reads[h], (Rows{{0, 110}}));
    // Rows 0 to 10 are still held from the lead-in, so S continues at row 10 and computes nothing
    // twice.
    EXPECT_EQ(step->compute[s], (Rows{{10, 110}}));
    EXPECT_EQ(step->kept[s], (Rows{{0, 110}}));

    step = next_band_step(schedule, b.plan, out);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->out_first, 100u);
    EXPECT_EQ(step->out_end, 200u);
    EXPECT_EQ(step->compute[h], (Rows{{100, 200}}));
    EXPECT_EQ(step->reads[h], (Rows{{90, 210}}));
    EXPECT_EQ(step->kept[h], (Rows{{100, 200}}));
    // Rows 90 to 110 are carried over from the previous step and 110 to 210 are new. Everything
    // above row 90 can go, since B reads nothing higher from now on.
    EXPECT_EQ(step->kept[s], (Rows{{90, 210}}));
    EXPECT_EQ(step->compute[s], (Rows{{110, 210}}));
}

TEST(BandSchedule, WithoutLeadTheFirstStepDeliversAndTheLastTheRemainder) {
    PlanBuilder b;
    const NodeIndex s = b.add("S", {50, 250, 4}, kSource);
    const NodeIndex p = b.add("P", {50, 250, 4}, halo_role(0), {{"in", s}});
    const auto steps = all_steps(b.plan, {p}, 100);
    // Fatal, because the checks below index the steps. 250 rows in bands of 100 are 100, 100 and
    // 50.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].out_first, 0u);
    EXPECT_EQ(steps[0].out_end, 100u);
    EXPECT_EQ(steps[2].out_first, 200u);
    EXPECT_EQ(steps[2].out_end, 250u);
    EXPECT_EQ(steps[2].compute[s], (Rows{{200, 250}}));
}

// The largest possible band height checks that sums with it do not wrap and that row ranges are
// cut to the frame.
TEST(BandSchedule, ABandTallerThanAnyFrameDeliversEverythingAfterOneLeadInStep) {
    PlanBuilder b;
    const NodeIndex s = b.add("S", k1000, kSource);
    const NodeIndex h = b.add("H", k1000, halo_role(3), {{"in", s}});
    const auto steps = all_steps(b.plan, {h}, std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].out_end, 0u);
    EXPECT_EQ(steps[1].out_end, 1000u);
    EXPECT_EQ(steps[1].compute[h], (Rows{{0, 1000}}));
}

TEST(BandSchedule, NoOutputsOrNoRowsGiveNoSteps) {
    PlanBuilder b;
    // A frame with no rows, to cover an output that exists but has nothing to deliver.
    const NodeIndex s = b.add("S", {50, 0, 4}, kSource);
    EXPECT_TRUE(all_steps(b.plan, {}, 10).empty());
    EXPECT_TRUE(all_steps(b.plan, {s}, 10).empty());
}

// Lead-in steps: ceil(lead / band rows).
TEST(BandSchedule, LeadInStepsCountTheLeadInBands) {
    // Pairs around a multiple of the band height: 100 and 101 rows need 1 and 2 lead-in steps, 200
    // and 201 need 2 and 3.
    for (std::uint64_t lead : {100u, 101u, 200u, 201u}) {
        PlanBuilder b;
        const NodeIndex s = b.add("S", k1000, kSource);
        const NodeIndex h = b.add("H", k1000, halo_role(lead), {{"in", s}});
        const auto steps = all_steps(b.plan, {h}, 100);
        std::uint64_t lead_in = 0;
        // A lead-in step is recognised by its empty output range. The size check comes first so
        // that the index stays valid.
        while (lead_in < steps.size() && steps[lead_in].out_first == steps[lead_in].out_end)
            ++lead_in;
        EXPECT_EQ(lead_in, (lead + 99) / 100) << lead;
        EXPECT_EQ(steps.back().out_end, 1000u);
    }
}

// A Halo node that is behind computes a chunk of its context rows limited to 1 to 4 bands.
TEST(BandSchedule, HaloNodesCatchUpInChunks) {
    struct Case {
        std::uint64_t context;  // above + below
        std::uint64_t chunk;
    };
    // A context of 20 is raised to one band of 100, 300 lies within the limits and stays, and 1000
    // is cut to four bands, 400.
    for (const Case c : {Case{20, 100}, Case{300, 300}, Case{1000, 400}}) {
        PlanBuilder b;
        const NodeIndex s = b.add("S", k1000, kSource);
        const NodeIndex h = b.add("H", k1000, halo_role(c.context / 2), {{"in", s}});
        // H needs a reader of its own here: as the output it would compute exactly the delivered
        // band and not a chunk ahead.
        const NodeIndex p = b.add("P", k1000, halo_role(0), {{"in", h}});
        const auto steps = all_steps(b.plan, {p}, 100);
        std::uint64_t previous_end = 0;
        for (const BandStep& step : steps) {
            // H is idle in the steps that its last chunk still covers.
            if (!step.compute[h]) continue;
            const RowRange r = *step.compute[h];
            EXPECT_EQ(r.first, previous_end);
            // The last chunk may be shorter, as it stops at the end of the frame.
            EXPECT_TRUE(r.end - r.first >= c.chunk || r.end == 1000) << c.context;
            previous_end = r.end;
        }
        // Also fails if H never computed at all, which the loop alone would not notice.
        EXPECT_EQ(previous_end, 1000u);
    }
}

TEST(BandSchedule, ACarriedNodeReadsFromTheFrameTopFirstAndNeverSkipsRows) {
    PlanBuilder b;
    const NodeIndex s = b.add("S", k1000, kSource);
    const NodeIndex h = b.add("H", k1000, halo_role(2), {{"in", s}});
    // Marks H as carrying state from row to row. It has to be set before the schedule is made.
    b.plan.carried[h] = 1;
    const NodeIndex c = b.add("C", {100, 400, 4}, {BandRoleKind::Crop}, {{"in", h}});
    // The crop takes 400 rows from row 500 on, so its reader skips the upper half of the frame.
    b.plan.crops[c] = crop_map_of(params_of({{"crop_y", 0.5}, {"crop_h", 0.4}}), 100, 1000);
    const auto steps = all_steps(b.plan, {c}, 10);
    std::optional<RowRange> first_read;
    std::uint64_t computed = 0;
    for (const BandStep& step : steps) {
        if (!step.compute[h]) continue;
        if (!first_read) {
            first_read = step.reads[h];
            EXPECT_GE(step.compute[h]->first, 490u);  // the crop's first rows need row 500 on
        } else {
            EXPECT_EQ(step.compute[h]->first, computed);  // no gap in a carried node's rows
        }
        computed = step.compute[h]->end;
    }
    ASSERT_TRUE(first_read);
    // Although H computes nothing above row 490, its state depends on the rows before, so the
    // first read still begins at the top of the frame.
    EXPECT_EQ(first_read->first, 0u);
    EXPECT_EQ(computed, 900u);  // output row 399 reads input row 899
}

// The same graph as in the test before, but without carried state, so H may start in the middle of
// the frame.
TEST(BandSchedule, AnUncarriedNodeRecomputesFromWhereItsReadersJumpTo) {
    PlanBuilder b;
    const NodeIndex s = b.add("S", k1000, kSource);
    const NodeIndex h = b.add("H", k1000, halo_role(2), {{"in", s}});
    const NodeIndex c = b.add("C", {100, 400, 4}, {BandRoleKind::Crop}, {{"in", h}});
    b.plan.crops[c] = crop_map_of(params_of({{"crop_y", 0.5}, {"crop_h", 0.4}}), 100, 1000);
    const auto steps = all_steps(b.plan, {c}, 10);
    for (const BandStep& step : steps)
        if (step.compute[h]) {
            // The first computed row is far from the top, so the two rows of context are not cut
            // off.
            EXPECT_EQ(step.reads[h]->first, step.compute[h]->first - 2);
            EXPECT_GE(step.compute[h]->first, 498u);
            // The first computing step is the one that shows the jump.
            break;
        }
}

TEST(BandSchedule, APlacedBlendRequestsOnlyItsBase) {
    PlanBuilder b;
    const NodeIndex base = b.add("base", k1000, kSource);
    // The layer is rendered whole outside the bands and is much smaller than the frame, so band
    // rows have no meaning for it.
    const NodeIndex layer = b.add("layer", {30, 30, 4}, {BandRoleKind::Full});
    const NodeIndex blend =
        b.add("blend", k1000, {BandRoleKind::PlacedBlend}, {{"base", base}, {"blend", layer}});
    const auto steps = all_steps(b.plan, {blend}, 100);
    ASSERT_EQ(steps.size(), 10u);
    for (const BandStep& step : steps) {
        EXPECT_FALSE(step.kept[layer]);
        // A placed blend reads its base without context, so the rows kept are exactly the rows
        // blended.
        EXPECT_EQ(step.kept[base], step.compute[blend]);
    }
}

TEST(BandSchedule, FullNodesReadByTheBandsHoldTheUnionOfTheirReads) {
    PlanBuilder b;
    const NodeIndex full = b.add("F", k1000, {BandRoleKind::Full});
    const NodeIndex h = b.add("H", k1000, halo_role(5), {{"in", full}});
    const auto steps = all_steps(b.plan, {h}, 100);
    // F is not computed in bands and causes no lead-in, so this second step already delivers rows
    // 100 to 200 and reads five more on either side.
    EXPECT_EQ(steps[1].kept[full], (Rows{{95, 205}}));
    EXPECT_FALSE(steps[1].compute[full]);
}

TEST(BandSchedule, NodesNoReaderNeedsAnyMoreAreDropped) {
    // H computes 400 rows at a time, so it has read all of S long before the output ends.
    PlanBuilder b;
    const NodeIndex s = b.add("S", k1000, kSource);
    // The context of 500 + 500 rows is cut to chunks of four bands, 400 rows, which lets H finish
    // well before P.
    const NodeIndex h = b.add("H", k1000, halo_role(500), {{"in", s}});
    const NodeIndex p = b.add("P", k1000, halo_role(0), {{"in", h}});
    const auto steps = all_steps(b.plan, {p}, 100);
    bool h_done = false;
    std::uint64_t steps_after = 0;
    for (const BandStep& step : steps) {
        // Checked before the flag is updated, because in the step that finishes H its input is
        // still in use.
        if (h_done) {
            EXPECT_FALSE(step.kept[s]);
            EXPECT_FALSE(step.compute[s]);
            ++steps_after;
        }
        if (step.compute[h] && step.compute[h]->end == 1000) h_done = true;
    }
    // Makes sure that some steps really followed, or the checks in the loop would have proved
    // nothing.
    EXPECT_GT(steps_after, 0u);
}

TEST(ConsumerKeepStart, ByRoleOfTheReader) {
    PlanBuilder b;
    const NodeIndex s = b.add("S", k1000, kSource);
    const NodeIndex h = b.add("H", k1000, halo_role(7), {{"in", s}});
    const NodeIndex w = b.add("W", k1000, {BandRoleKind::WarpOfFull}, {{"in", s}});
    const NodeIndex p = b.add("P", k1000, {BandRoleKind::PlacedBlend}, {{"base", s}});
    // Holds the end of the rows computed so far for each node; empty means the node has not
    // started.
    std::vector<std::optional<std::uint64_t>> computed(b.plan.size());
    // A reader that has not started still needs its input from the first row.
    EXPECT_EQ(consumer_keep_start(computed, b.plan, h), 0u);
    // W has not started either, but a reader of this role works on the full image and holds back
    // no band rows.
    EXPECT_FALSE(consumer_keep_start(computed, b.plan, w));
    computed[h] = 100;
    computed[p] = 300;
    // The next band starts at row 100 and reads 7 rows above it: 100 - 7 = 93.
    EXPECT_EQ(consumer_keep_start(computed, b.plan, h), 93u);
    EXPECT_EQ(consumer_keep_start(computed, b.plan, p), 300u);
    computed[h] = 1000;
    // H has reached the last row, so it no longer holds back any of its input.
    EXPECT_FALSE(consumer_keep_start(computed, b.plan, h));
}

}  // namespace
}  // namespace tervix::engine::test
