// The choice between the banded and the full-frame road and of the band height.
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

// ---------------------------------------------------------------------------------------------
// The road choice

// Counts the banded estimates through the working bytes they ask of a registered source.
class CountingRows : public SyntheticRows {
public:
    using SyntheticRows::SyntheticRows;
    std::expected<std::uint64_t, MemoryError> read_working_bytes() const override {
        ++asked;
        return 0;
    }
    mutable std::atomic<int> asked{0};
};

// The smallest budget whose road plans in at least `bytes`: the road keeps a share back.
std::shared_ptr<MemoryBudget> budget_planning(std::uint64_t bytes) {
    std::uint64_t total = bytes + bytes / (kUncountedShare - 1) + 1;
    while (total > bytes && road_headroom(total - 1) >= bytes) --total;
    return MemoryBudget::create(total);
}

struct RoadRig {
    graph::Graph graph;
    SourceTable sources;

    RoadRig(std::uint64_t w, std::uint64_t h) {
        add_after(graph, node_of("tervix.image_source", "src"), "");
        sources["src"] = RegisteredSource{synthetic_image(w, h), 1, false};
        add_after(graph, node_of("tervix.exposure", "e"), "src");
        add_after(graph, node_of("tervix.tone_eq", "t"), "e");
    }
    std::expected<std::optional<std::uint64_t>, EngineError> choose(BandRowsParams params,
                                                                    std::string output = "t") {
        return choose_band_rows(graph, std::vector<std::string>{output}, sources, 0, params);
    }
    std::uint64_t bytes_at(std::uint64_t rows) {
        BandedEstimator estimator(graph, std::vector<std::string>{"t"}, sources);
        auto set = estimator.choose_full_frame_set(rows);
        return *estimator.estimate(rows, *set);
    }
};

TEST(ChooseBandRows, NoOutputsOrARefusedGraphTakeTheFullFrameRoad) {
    RoadRig rig(50, 100);
    auto none = choose_band_rows(rig.graph, std::vector<std::string>{}, rig.sources, 0,
                                 {kBandedAllowance, 256, false});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    add_after(rig.graph, node_of("tervix.crop_rotate", "c", params_of({{"crop_h", 0.5}})), "src");
    auto refused = choose_band_rows(rig.graph, std::vector<std::string>{"t", "c"}, rig.sources, 0,
                                    {kBandedAllowance, 256, false});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
}

TEST(ChooseBandRows, AFullFrameThatFitsIsTakenWithoutProbingBandHeights) {
    RoadRig rig(50, 100);
    auto counting = std::make_shared<CountingRows>(50, 100);
    BandSourcesGuard registered({{"src", counting}});
    auto rows = rig.choose({kBandedAllowance, 256, true});
    ASSERT_TRUE(rows);
    EXPECT_FALSE(*rows);
    EXPECT_EQ(counting->asked.load(), 0);

    rows = rig.choose({kBandedAllowance, 256, false});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, 100u);  // the preferred height, lowered to the output's
    EXPECT_GT(counting->asked.load(), 0);
}

TEST(ChooseBandRows, AnEmptyOutputGetsOneRow) {
    RoadRig rig(50, 0);
    auto rows = rig.choose({kBandedAllowance, 256, false});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, 1u);
}

TEST(ChooseBandRows, BisectsUpToTheOutputHeightWhenEverythingFits) {
    RoadRig rig(40, 700);
    auto rows = rig.choose({kBandedAllowance, 64, false});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, 700u);
}

TEST(ChooseBandRows, ThePreferredHeightGivesWayToTheLargestThatFits) {
    RoadRig rig(2000, 700);
    const std::uint64_t total = rig.bytes_at(40);
    ASSERT_GT(rig.bytes_at(256), total);
    auto budget = budget_planning(total);
    MemoryBudgetOverride installed(budget);
    auto rows = rig.choose({kBandedAllowance, 256, false});
    ASSERT_TRUE(rows);
    ASSERT_TRUE(*rows);
    // A fitting height whose next one does not fit (bisection from 1 upward); the estimate is not
    // strictly monotone in the height, so it may lie a little below 40.
    EXPECT_GT(**rows, 20u);
    EXPECT_LT(**rows, 256u);
    EXPECT_LE(rig.bytes_at(**rows), total);
    EXPECT_GT(rig.bytes_at(**rows + 1), total);
}

// A band the caller holds beside the render while the next one renders (a band of floats at the
// output's width) is paid for at every height tried: the height chosen is the largest at which
// the render and that band fit together.
TEST(ChooseBandRows, ABandTheCallerHoldsIsPaidForAtEveryHeight) {
    RoadRig rig(2000, 700);
    const std::uint64_t total = rig.bytes_at(40);
    const std::uint64_t held = 2000 * 16;
    auto budget = budget_planning(total);
    MemoryBudgetOverride installed(budget);
    BandRowsParams params{kBandedAllowance, 256, false};
    auto alone = rig.choose(params);
    params.held_row_bytes = held;
    auto rows = rig.choose(params);
    ASSERT_TRUE(alone && rows);
    ASSERT_TRUE(*alone && *rows);
    EXPECT_LT(**rows, **alone);
    EXPECT_GT(**rows, 1u);
    EXPECT_LE(rig.bytes_at(**rows) + **rows * held, total);
    EXPECT_GT(rig.bytes_at(**rows + 1) + (**rows + 1) * held, total);
}

// A band height whose estimate fills the budget to its last bytes is not taken: the road keeps a
// share back for the memory a render holds beside what the budget counts.
TEST(ChooseBandRows, AShareOfTheBudgetIsKeptBack) {
    RoadRig rig(2000, 700);
    const std::uint64_t total = rig.bytes_at(40);
    auto budget = MemoryBudget::create(total);
    MemoryBudgetOverride installed(budget);
    auto rows = rig.choose({kBandedAllowance, 256, false});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(*rows);
    EXPECT_LE(rig.bytes_at(**rows), total - total / kUncountedShare);
    EXPECT_GT(**rows, 20u);
}

// The estimate is not monotone in the height (the steps fall differently on the frame), so the
// bisection from one row can stop below heights that fit. An export chain streamed at 4000 x 3000
// under the estimate at 146 rows, the preferred 256 rows over it: bisecting from 1 stops some way
// below 130 rows, and that height is the answer, not a taller one searched for past it.
TEST(ChooseBandRows, TheBisectionsHeightIsTakenWhenThePreferredOneDoesNotFit) {
    graph::Graph g;
    add_after(g, node_of("tervix.image_source", "src"), "");
    add_after(g, node_of("tervix.exposure", "e", params_of({{"exposure", 0.4}})), "src");
    add_after(g, node_of("tervix.tone_eq", "t", params_of({{"smoothing", 50}, {"ev_m2", 0.4}})),
              "e");
    add_after(g, node_of("tervix.black_white", "b", params_of({{"amount", 80}})), "t");
    add_after(g, node_of("tervix.detail_eq", "d", params_of({{"fine", 20}, {"medium", 10}})), "b");
    const std::vector<std::string> outputs = {"d"};
    BandSourcesGuard registered({{"src", std::make_shared<SyntheticRows>(4000, 3000)}});
    const SourceTable none;
    const auto bytes_at = [&](std::uint64_t rows) {
        BandedEstimator estimator(g, outputs, none);
        return *estimator.estimate(rows, *estimator.choose_full_frame_set(rows));
    };
    const std::uint64_t total = bytes_at(146);
    ASSERT_GT(bytes_at(256), total);
    auto budget = budget_planning(total);
    MemoryBudgetOverride installed(budget);
    auto rows = choose_band_rows(g, outputs, none, 0, {kBandedAllowance, 256, false});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(*rows);
    EXPECT_LT(**rows, 130u);
    EXPECT_LE(bytes_at(**rows), total);
}

TEST(ChooseBandRows, WhenNothingFitsTheCheaperRoadIsTaken) {
    RoadRig rig(2000, 700);
    auto budget = MemoryBudget::create(1000);
    MemoryBudgetOverride installed(budget);
    auto rows = rig.choose({kBandedAllowance, 256, true});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, 256u);  // the banded estimate is below the full frame's

    // A source alone, a band of every row: the road of the smaller estimate.
    const std::vector<std::string> source = {"src"};
    auto full = full_frame_estimate(rig.graph, source, rig.sources);
    ASSERT_TRUE(full) << full.error().message();
    auto banded = estimate_banded_bytes(rig.graph, source, rig.sources, 700, {});
    ASSERT_TRUE(banded) << banded.error().message();
    auto whole = rig.choose({kBandedAllowance, 700, true}, "src");
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->has_value(), *banded < *full) << *banded << " banded, " << *full << " full";
}

// A streamed source has no full-frame road to fall back on: when no band height fits, with or
// without the full-frame check, the answer is the memory refusal, never a missing-source error.
TEST(ChooseBandRows, AStreamedRenderThatDoesNotFitAnswersTheMemoryRefusal) {
    RoadRig rig(2000, 700);
    rig.sources.clear();
    BandSourcesGuard registered({{"src", std::make_shared<SyntheticRows>(2000, 700)}});
    auto budget = MemoryBudget::create(1000);
    MemoryBudgetOverride installed(budget);
    for (const bool check_full_frame : {false, true}) {
        auto rows = rig.choose({kBandedAllowance, 256, check_full_frame});
        ASSERT_FALSE(rows) << "check_full_frame " << check_full_frame;
        EXPECT_EQ(rows.error().kind, EngineError::Kind::Memory);
        EXPECT_TRUE(rows.error().message().starts_with("Not enough memory"))
            << rows.error().message();
    }
}

}  // namespace
}  // namespace tervix::engine::test
