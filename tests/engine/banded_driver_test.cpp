// The banded render's driver: whole-frame nodes, prepasses, re-plans, progress, cancelling, the
// sink's errors, results of the wrong size and memory.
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
// The driver

struct DriverRig {
    graph::Graph graph;
    SourceTable sources;
    // Sources read by rows, registered just while render runs. full does not look at them: it
    // renders from sources, so a test that compares the two has to enter the same picture in both
    // maps under one id.
    BandSources streamed;
    std::vector<OpRow> ops;

    DriverRig() {
        for (const OpRow& r : stand_in_ops()) ops.push_back(r);
        for (const OpRow& r : test_ops()) ops.push_back(r);
    }
    // The empty name passed to add_after adds the node without an input. The node's id has to
    // match the key in the map, as that is how the render finds its picture.
    void image_source(const std::string& id, SharedImage image) {
        add_after(graph, node_of("tervix.image_source", id), "");
        sources[id] = RegisteredSource{std::move(image), 1, false};
    }
    void streamed_source(const std::string& id, std::shared_ptr<const RowSource> rows) {
        add_after(graph, node_of("tervix.image_source", id), "");
        streamed[id] = std::move(rows);
    }
    // The guard registers the streamed sources for this one call and withdraws them on return,
    // whether the render succeeds or fails.
    std::expected<BandedReport, EngineError> render(std::vector<std::string> outputs,
                                                    std::uint64_t rows, const BandSink& sink) {
        BandSourcesGuard registered(streamed);
        return render_banded(graph, outputs, sources, rows, sink, ops);
    }
    // The reference for pixel comparisons: the same graph and ops, evaluated for the whole frame
    // by the ordinary executor.
    NodeValue full(const std::string& output) {
        Executor ex{ops};
        auto r = render_graph(ex, graph, output, sources);
        EXPECT_TRUE(r) << r.error().message();
        return r->value;
    }
};

TEST(RenderBanded, OutputsOfDifferentHeightsOrNoneAreRefusedBeforeReserving) {
    DriverRig rig;
    rig.image_source("src", synthetic_image(30, 20));
    add_after(rig.graph, node_of("tervix.exposure", "e"), "src");
    // Cropping gives c another height than e, so no single run of bands fits both outputs. The
    // empty list in the loop has no height to follow at all and is refused with the same text.
    add_after(rig.graph, node_of("tervix.crop_rotate", "c", params_of({{"crop_h", 0.5}})), "src");
    auto budget = MemoryBudget::create(1ull << 30);
    MemoryBudgetOverride installed(budget);
    BandCollector collector;
    for (const std::vector<std::string>& outputs :
         {std::vector<std::string>{"e", "c"}, std::vector<std::string>{}}) {
        auto r = rig.render(outputs, 8, collector.sink());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), banded_text("terminals of different heights"));
    }
    EXPECT_EQ(budget->reserved_bytes(), 0u);
    EXPECT_TRUE(collector.bands.empty());
}

TEST(RenderBanded, BandsCoverEachOutputOnceInOrderAndReportProgress) {
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(30, 95));
    add_after(rig.graph, node_of("tervix.exposure", "e", params_of({{"exposure", 1}})), "src");
    add_after(rig.graph, node_of("tervix.luminance_extract", "l"), "e");
    std::vector<std::uint64_t> progress;
    // The total is the frame's 95 rows, not the 190 deliveries: two outputs do not double the
    // progress.
    BandProgressGuard hook([&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, 95u);
        progress.push_back(done);
        return true;
    });
    BandCollector collector;
    auto report = rig.render({"e", "l"}, 0, collector.sink());  // 0 rows count as 1
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->bands, 95u);
    EXPECT_TRUE(report->whole_nodes.empty());
    EXPECT_EQ(report->banded_nodes, (std::vector<std::string>{"src", "e", "l"}));
    // Each of the 95 bands is delivered once per output, in the order the outputs were asked for.
    // Entry 2 * i is therefore band i of e and entry 2 * i + 1 is band i of l.
    ASSERT_EQ(collector.bands.size(), 190u);
    for (std::uint64_t i = 0; i < 95; ++i) {
        EXPECT_EQ(collector.bands[2 * i].output, 0u);
        EXPECT_EQ(collector.bands[2 * i + 1].output, 1u);
        EXPECT_EQ(collector.bands[2 * i].first, i);
        EXPECT_EQ(progress[i], i + 1);
    }
    // Output 1 is the luminance mask, which arrives with one channel.
    EXPECT_EQ(collector.channels[1], 1u);
}

TEST(RenderBanded, AHookAnsweringFalseCancelsAfterTheFirstBand) {
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(30, 95));
    add_after(rig.graph, node_of("tervix.exposure", "e"), "src");
    BandProgressGuard hook([](std::uint64_t, std::uint64_t) { return false; });
    // The budget is there to show that a canceled render gives its reservation back.
    auto budget = MemoryBudget::create(1ull << 30);
    MemoryBudgetOverride installed(budget);
    BandCollector collector;
    auto r = rig.render({"e"}, 10, collector.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "render canceled");
    // The hook is asked after the sink has taken a band, so one band arrives before the cancel
    // takes effect.
    EXPECT_EQ(collector.bands.size(), 1u);
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

TEST(RenderBanded, TheSinksErrorEndsTheRender) {
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(30, 95));
    int calls = 0;
    auto r = rig.render(
        {"src"}, 10,
        [&](std::uint64_t, std::uint64_t, const NodeValue&) -> std::expected<void, EngineError> {
            // The count shows that the render stops at the first error and offers no further band;
            // the error itself comes back unchanged.
            ++calls;
            return std::unexpected(EngineError::canceled());
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::canceled());
    EXPECT_EQ(calls, 1);
}

TEST(RenderBanded, ARegisteredSourceIsServedByTheRegistryBandByBandOrWhole) {
    DriverRig rig;
    auto rows = std::make_shared<SyntheticRows>(30, 40);
    rig.streamed_source("src", rows);
    // A decoy of the same size under the same id. If the driver took this picture instead of the
    // streamed rows, the pixels would differ from the reference and the read log would stay empty.
    rig.sources["src"] = RegisteredSource{solid_image(30, 40, {9, 9, 9, 1}), 5, false};
    add_after(rig.graph, node_of("tervix.levels", "l"), "src");
    BandCollector collector;
    ASSERT_TRUE(rig.render({"l"}, 16, collector.sink()));
    // Levels needs no rows around its band, so the 40 rows are read in steps of 16 with no
    // overlap, the last step being the 8 that remain.
    EXPECT_EQ(rows->reads(),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 16}, {16, 32}, {32, 40}}));
    // full reads this map, so the decoy has to give way to the picture that SyntheticRows serves
    // before the reference is rendered.
    rig.sources["src"].image = synthetic_image(30, 40);
    EXPECT_TRUE(same_pixels(rig.full("l"), collector.value(0)));

    // A warp reads its streamed source whole, once.
    auto whole = std::make_shared<SyntheticRows>(30, 40);
    // A new source starts with an empty log, so the reads checked below belong to the second
    // render alone.
    rig.streamed["src"] = whole;
    add_after(rig.graph, node_of("tervix.transform", "t", params_of({{"dx", 3}})), "src");
    BandCollector warped;
    auto report = rig.render({"t"}, 16, warped.sink());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(whole->reads(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 40}}));
    EXPECT_TRUE(same_pixels(rig.full("t"), warped.value(0)));
}

TEST(RenderBanded, AWholeResultOfAnotherSizeRePlansWithoutEvaluatingTwice) {
    DriverRig rig;
    rig.image_source("src", synthetic_image(30, 40));
    // This node's result has another size than its input, so the bands of e have to follow the
    // size of the result and not that of src.
    add_after(rig.graph,
              make_node("shrink", "test.shrink", {{"in", graph::PortKind::Image, false}},
                        {{"out", graph::PortKind::Image, false}}),
              "src");
    add_after(rig.graph, node_of("tervix.exposure", "e", params_of({{"exposure", -1}})), "shrink");
    BandCollector collector;
    auto report = rig.render({"e"}, 4, collector.sink());
    ASSERT_TRUE(report) << report.error().message();
    // src is in neither list, as its picture is already held in memory; a streamed source, as in
    // the progress test above, is listed among the banded nodes.
    EXPECT_EQ(report->whole_nodes, std::vector<std::string>{"shrink"});
    EXPECT_EQ(report->banded_nodes, std::vector<std::string>{"e"});
    EXPECT_TRUE(same_pixels(rig.full("e"), collector.value(0)));
}

TEST(RenderBanded, AWideBlurFillsItsSlotsInPrepassPasses) {
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(120, 90));
    // A radius of 30 is wider than the 16-row bands, so one band does not hold the rows its own
    // blur needs.
    add_after(rig.graph, node_of("tervix.blur", "blur", params_of({{"radius", 30}})), "src");
    rig.sources["src"] = RegisteredSource{synthetic_image(120, 90), 1, false};
    (void)blur_prepass_passes();
    BandCollector collector;
    auto report = rig.render({"blur"}, 16, collector.sink());
    ASSERT_TRUE(report) << report.error().message();
    // The record was read once before the render, so what is compared here are the passes of this
    // render: pass 0, then pass 1.
    EXPECT_EQ(blur_prepass_passes(), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(same_pixels(rig.full("blur"), collector.value(0)));

    rig.graph.node_mut("blur")->params.insert_or_assign("stall", graph::ParamValue::Number(1));
    auto stalled = rig.render({"blur"}, 16, collector.sink());
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message(),
              banded_text("'blur': a wide blur's prepass made no progress"));
}

struct WrongSizeCase {
    std::string_view type;
    graph::ParamMap params;
    std::string_view reason;
};

TEST(RenderBanded, ResultsOfTheWrongSizeAreRefused) {
    const WrongSizeCase cases[] = {
        {"tervix.hot_pixel", params_of({{"wrong", 1}}),
         "'n' made 1 by 1 of a 30 wide band of 11 rows"},
        {"tervix.transform", params_of({{"narrow", 1}}),
         "'n' gathered 29 by 40 for a 30 wide band of 10 rows"},
    };
    for (const WrongSizeCase& c : cases) {
        DriverRig rig;
        rig.image_source("src", synthetic_image(30, 40));
        add_after(rig.graph, node_of(c.type, "n", c.params), "src");
        BandCollector collector;
        auto r = rig.render({"n"}, 10, collector.sink());
        ASSERT_FALSE(r) << c.type;
        EXPECT_EQ(r.error().message(), banded_text(c.reason));
    }

    // A blend has two inputs, which the table's single add_after cannot express, so it gets a rig
    // of its own: the streamed source feeds the base port and the small layer the blend port.
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(30, 40));
    rig.image_source("layer", synthetic_image(5, 5));
    add_after(rig.graph, node_of("tervix.blend", "n", params_of({{"wrong", 1}})), "src", "base");
    ASSERT_TRUE(rig.graph.connect("layer", "out", "n", "blend"));
    BandCollector collector;
    auto r = rig.render({"n"}, 10, collector.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), banded_text("'n' laid 1 by 1 for a 30 wide band of 10 rows"));
}

TEST(RenderBandSteps, ACarriedNodeMayNotReadRowsItPassed) {
    // A carried crop turned half round reads its input from the bottom up.
    PlanBuilder b;
    const NodeIndex s = b.add("S", {10, 1000, 4}, kSourceRole);
    const NodeIndex c = b.add("C", {10, 1000, 4}, {BandRoleKind::Crop}, {{"in", s}});
    // After a half turn, output rows 0 to 99 come from input rows 900 to 999 and the next band
    // from rows 800 to 899, which lie above rows already passed.
    b.plan.crops[c] = crop_map_of(params_of({{"turn", 2}}), 10, 1000);
    // This mark makes the node carried, and a carried node has to go down its input without
    // turning back. The plan is put together by hand to bring about the conflict.
    b.plan.carried[c] = 1;
    graph::Graph graph;
    const WholeValues whole;
    const SourceTable sources;
    const std::vector<NodeIndex> outputs = {c};
    BlurSlots slots;
    BandCollector collector;
    auto r = render_band_steps({graph, b.plan, whole, sources, outputs, {}}, 100, slots,
                               collector.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), banded_text("'C' would read rows (800, 900) after (0, 1000)"));
    // The refusal comes before anything is delivered, although the first band on its own could
    // have been read.
    EXPECT_TRUE(collector.bands.empty());
}

// 4000 x 3000 through exposure and a tone equaliser from a streamed source, under a budget of
// half of one 192 MB frame: the full-frame road is refused, the banded road renders the same
// pixels within its reservation and leaves nothing reserved.
TEST(RenderBanded, ALargeFrameStreamsThroughAPrivateBudgetHalfItsSize) {
    constexpr std::uint64_t kW = 4000;
    constexpr std::uint64_t kH = 3000;
    DriverRig rig;
    // The engine's own tone equaliser, whose band scratch the reservation counts: the stand-in
    // allocates otherwise.
    rig.ops.assign(test_ops().begin(), test_ops().end());
    rig.streamed_source("src", std::make_shared<SyntheticRows>(kW, kH));
    add_after(rig.graph, node_of("tervix.exposure", "e", params_of({{"exposure", 0.5}})), "src");
    add_after(rig.graph, node_of("tervix.tone_eq", "t", params_of({{"smoothing", 40}})), "e");
    // Put in for full, which needs the whole picture in memory; the banded render below is to work
    // without it.
    rig.sources["src"] = RegisteredSource{synthetic_image(kW, kH), 1, false};
    // The reference has to be rendered before the small budget is installed, since the full frame
    // does not fit in it. expected refers into this value, so it has to stay alive until the last
    // band is compared.
    const NodeValue reference = rig.full("t");
    const RgbaImage& expected = **as_image(reference);

    auto budget = MemoryBudget::create(96 * kMiB);
    MemoryBudgetOverride installed(budget);
    {
        Executor ex{rig.ops};
        auto refused = render_graph(ex, rig.graph, "t", rig.sources);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(is_out_of_memory_text(refused.error().message())) << refused.error().message();
    }
    // From here on the streamed rows are the one place the picture can come from.
    rig.sources.clear();

    // This test calls choose_band_rows and render_banded itself rather than through the rig, so it
    // has to register the streamed sources for both.
    BandSourcesGuard registered(rig.streamed);
    const std::vector<std::string> outputs = {"t"};
    auto rows = choose_band_rows(rig.graph, outputs, rig.sources, 0,
                                 {kBandedAllowance, kPreferredBandRows, false});
    // There are two layers to check: the outer one carries an error, the inner one is empty when
    // no band height was chosen. Both have to hold before **rows is read.
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(*rows);
    // Drops the peak left by the refused full-frame attempt, so that the mark read later belongs
    // to the banded render.
    budget->reset_allocation_high_water();
    std::uint64_t reservation = 0;
    std::uint64_t mismatched_rows = 0;
    auto report = render_banded(
        rig.graph, outputs, rig.sources, **rows,
        [&](std::uint64_t, std::uint64_t first,
            const NodeValue& band) -> std::expected<void, EngineError> {
            // The reservation is held while the render runs and is back at 0 once it returns, so
            // it has to be sampled from inside the sink.
            reservation = std::max(reservation, budget->reserved_bytes());
            const RgbaImage& b = **as_image(band);
            // Rows are compared as bytes, 16 per pixel for four floats, so even a difference in
            // the last bit counts. Counting bad rows gives one failure at the end instead of one
            // for each row.
            for (std::uint64_t j = 0; j < b.height; ++j)
                if (std::memcmp(b.row(j), expected.row(first + j), kW * 16) != 0) ++mismatched_rows;
            return {};
        },
        rig.ops);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(mismatched_rows, 0u);
    EXPECT_GT(reservation, 0u);
    EXPECT_LE(reservation, 96 * kMiB);
    // The reservation has to be an upper bound: at no moment may the render have allocated more
    // than it set aside.
    EXPECT_LE(budget->allocation_high_water(), reservation);
    EXPECT_EQ(budget->reserved_bytes(), 0u);
    EXPECT_EQ(budget->allocated_bytes(), 0u);

    // The same render again, canceled after its first band, to show that this way out returns the
    // reservation too.
    BandProgressGuard stop([](std::uint64_t, std::uint64_t) { return false; });
    auto canceled =
        render_banded(rig.graph, outputs, rig.sources, **rows, discard_band_sink(), rig.ops);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().message(), "render canceled");
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

}  // namespace
}  // namespace tervix::engine::test
