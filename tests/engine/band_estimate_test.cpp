// The banded memory estimate: a schedule's replayed peak with its bookkeeping, the source bytes,
// the whole-frame nodes and the full-frame set.
#include "engine/band_estimate.h"

#include <gtest/gtest.h>

#include "banded_fixtures.h"

namespace tervix::engine::test {
namespace {

using EstimateGraph = SourcedGraph;

TEST(BandMemory, AStreamedSourceAloneInBandsOfAHundredRows) {
    EstimateGraph g;
    g.streamed_source("s1", 1000, 1000);
    BandSourcesGuard registered(g.streamed);
    const std::vector<std::string> outputs = {"s1"};
    auto plan = plan_bands(g.graph, outputs, g.sources, {}, {});
    ASSERT_TRUE(plan);
    const std::vector<NodeIndex> out = {0};
    // Each step holds the 1,600,000 bytes of the rows read, which the sink is given as they are:
    // no copy; 11 bookkeeping steps of 256 + 1024 + 6 x 2 bytes; 4096 x 2 bytes of tables.
    auto m = estimate_band_memory(g.graph, *plan, out, 100);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->schedule_bytes, 1622404u);
    EXPECT_EQ(m->carried_bytes, 0u);
}

TEST(BandMemory, ZeroRowsReplayNothingButTheBookkeeping) {
    EstimateGraph g;
    g.streamed_source("s1", 1000, 0);
    BandSourcesGuard registered(g.streamed);
    const std::vector<std::string> outputs = {"s1"};
    auto plan = plan_bands(g.graph, outputs, g.sources, {}, {});
    ASSERT_TRUE(plan);
    auto m = estimate_band_memory(g.graph, *plan, std::vector<NodeIndex>{0}, 100);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->schedule_bytes, 1292u + 8192u);
}

TEST(BandMemory, OverflowingRowsAreTooLarge) {
    EstimateGraph g;
    g.streamed_source("s1", 1ull << 40, 1ull << 30);
    BandSourcesGuard registered(g.streamed);
    const std::vector<std::string> outputs = {"s1"};
    auto plan = plan_bands(g.graph, outputs, g.sources, {}, {});
    ASSERT_TRUE(plan);
    auto m = estimate_band_memory(g.graph, *plan, std::vector<NodeIndex>{0}, 1ull << 20);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(),
              "Cannot allocate 1099511627776 by 1048576, 4 channels: the image dimensions exceed "
              "addressable memory");
}

// A whole-input warp of a streamed source: the source is read whole (10 x 10 x 16 on top of its
// 7 resident and 3 working bytes), and one step holds the warp's band (1,600) and its two
// working planes (3,200), the band being the rows it keeps; 2 bookkeeping steps of
// 256 + 2 x 1024 + 6 x 4 bytes and 3 x 4096 bytes of tables.
TEST(BandedEstimate, ExactBytesOfAWarpOverAStreamedSource) {
    EstimateGraph g;
    g.streamed_source("src", 10, 10, 7, 3);
    add_after(g.graph, node_of("tervix.transform", "t"), "src");
    BandSourcesGuard registered(g.streamed);
    auto bytes = estimate_banded_bytes(g.graph, std::vector<std::string>{"t"}, g.sources, 100, {});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, 1610u + 4800u + 2u * 2328u + 3u * 4096u);
}

TEST(BandedEstimate, ADisabledWholeNodeAddsOnlyItsResult) {
    EstimateGraph g;
    g.streamed_source("src", 1000, 1000);
    add_after(g.graph, node_of("tervix.exposure", "e"), "src");
    BandSourcesGuard registered(g.streamed);
    const std::vector<std::string> outputs = {"e"};
    auto on = estimate_banded_bytes(g.graph, outputs, g.sources, 16, {"e"});
    g.graph.node_mut("e")->enabled = false;
    auto off = estimate_banded_bytes(g.graph, outputs, g.sources, 16, {"e"});
    ASSERT_TRUE(on && off);
    EXPECT_EQ(*on - *off, 1000u * 1000u * 16u);  // exposure's one working plane
}

TEST(BandedEstimate, SourcesAreCountedOnceEach) {
    EstimateGraph g;
    g.streamed_source("a", 100, 100, 1000, 500);
    add_after(g.graph, node_of("tervix.exposure", "e1"), "a");
    add_after(g.graph, node_of("tervix.levels", "e2"), "a");
    const SharedImage shared = synthetic_image(10, 5);
    g.sources["x"] = RegisteredSource{shared, 1, false};
    g.sources["y"] = RegisteredSource{shared, 2, false};                 // the same buffer: once
    g.sources["a"] = RegisteredSource{synthetic_image(3, 3), 3, false};  // served by the registry
    g.sources["z@depth"] = RegisteredSource{synthetic_image(2, 2), 4, false};
    BandSourcesGuard registered(g.streamed);
    const std::vector<std::string> outputs = {"e1", "e2"};
    BandedEstimator estimator(g.graph, outputs, g.sources);
    auto bytes = estimator.source_image_bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, 10u * 5u * 16u + 2u * 2u * 16u + 1000u + 500u);
}

TEST(BandedEstimate, OutputsOfDifferentHeightsOrNoneCannotBeBanded) {
    EstimateGraph g;
    g.streamed_source("src", 100, 100);
    add_after(g.graph, node_of("tervix.exposure", "e"), "src");
    add_after(g.graph, node_of("tervix.crop_rotate", "c", params_of({{"crop_h", 0.5}})), "src");
    BandSourcesGuard registered(g.streamed);
    for (const std::vector<std::string>& outputs :
         {std::vector<std::string>{"e", "c"}, std::vector<std::string>{}}) {
        auto bytes = estimate_banded_bytes(g.graph, outputs, g.sources, 10, {});
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().message(),
                  "the banded render cannot follow this graph: terminals of different heights");
    }
}

TEST(BandedEstimate, BandRowsZeroCountsAsOne) {
    EstimateGraph g;
    g.streamed_source("src", 300, 200);
    add_after(g.graph, node_of("tervix.tone_eq", "t"), "src");
    BandSourcesGuard registered(g.streamed);
    const std::vector<std::string> outputs = {"t"};
    auto zero = estimate_banded_bytes(g.graph, outputs, g.sources, 0, {});
    auto one = estimate_banded_bytes(g.graph, outputs, g.sources, 1, {});
    ASSERT_TRUE(zero && one);
    EXPECT_EQ(*zero, *one);
}

TEST(FullFrameSet, EmptyWithoutWideContext) {
    EstimateGraph g;
    g.streamed_source("src", 3000, 2000);
    add_after(g.graph, node_of("tervix.exposure", "e"), "src");
    add_after(g.graph, node_of("tervix.sharpen", "s"), "e");  // 6 rows of context
    BandSourcesGuard registered(g.streamed);
    auto set = choose_full_frame_set(g.graph, std::vector<std::string>{"s"}, g.sources, 64);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->empty());
}

// Whatever it picks, the full-frame set is made of wide-context nodes and never costs more.
TEST(FullFrameSet, PicksOnlyWideContextNodesThatLowerTheEstimate) {
    EstimateGraph g;
    g.streamed_source("src", 2000, 2000);
    add_after(g.graph, node_of("tervix.tone_eq", "t", params_of({{"smoothing", 100}})), "src");
    add_after(g.graph, node_of("tervix.black_white", "bw"), "t");
    add_after(g.graph, node_of("tervix.exposure", "e"), "bw");
    BandSourcesGuard registered(g.streamed);
    const std::vector<std::string> outputs = {"e"};
    for (std::uint64_t rows : {1u, 16u, 256u}) {
        BandedEstimator estimator(g.graph, outputs, g.sources);
        auto set = estimator.choose_full_frame_set(rows);
        ASSERT_TRUE(set);
        auto base = estimator.plan({});
        ASSERT_TRUE(base);
        for (const std::string& id : *set) {
            const BandRole role = (*base)->roles[*(*base)->find(id)];
            EXPECT_EQ(role.kind, BandRoleKind::Halo);
            EXPECT_GT(role.above + role.below, 31u);
        }
        auto chosen = estimator.estimate(rows, *set);
        auto none = estimator.estimate(rows, {});
        ASSERT_TRUE(chosen && none);
        EXPECT_LE(*chosen, *none);
    }
}

}  // namespace
}  // namespace tervix::engine::test
