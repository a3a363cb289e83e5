// The banded render: per-band evaluation, the driver (whole-frame nodes, prepasses, re-plans,
// progress, memory) and the choice between the banded and the full-frame road.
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

constexpr NodeDims k100{20, 100, 4};
constexpr BandRole kSourceRole{BandRoleKind::Source};

std::string banded_text(std::string_view reason) {
    return "the banded render cannot follow this graph: " + std::string(reason);
}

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
    step.kept[s] = RowRange{0, 10};
    BandRunState state = make_band_run_state(rig.b.plan);
    auto r = rig.run(step, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), banded_text("'S' kept no rows for this band"));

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
    step.kept[s] = step.compute[s] = step.reads[s] = RowRange{0, 10};
    BandRunState state = make_band_run_state(rig.b.plan);
    auto r = rig.run(step, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), banded_text("'S' has no rows to make"));

    auto narrow = std::make_shared<SyntheticRows>(20, 100);
    narrow->narrower = 1;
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
    state.kept_rows[h] = HeldRows{make_image_value(RgbaImage::create(20, 6)), 4};

    BandStep step = rig.step();
    step.kept[h] = RowRange{6, 20};
    step.compute[h] = RowRange{10, 20};
    step.reads[h] = RowRange{9, 21};
    step.out_first = 10;
    step.out_end = 20;
    BandStep next = rig.step();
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
    step.compute[a] = RowRange{0, 1};
    const auto counts = count_step_readers(b.plan, step);
    EXPECT_EQ(counts[s], 2u);
    EXPECT_EQ(counts[a], 0u);
    EXPECT_EQ(counts[c], 0u);
}

// ---------------------------------------------------------------------------------------------
// The driver

struct DriverRig {
    graph::Graph graph;
    SourceTable sources;
    BandSources streamed;
    std::vector<OpRow> ops;

    DriverRig() {
        for (const OpRow& r : stand_in_ops()) ops.push_back(r);
        for (const OpRow& r : test_ops()) ops.push_back(r);
    }
    void image_source(const std::string& id, SharedImage image) {
        add_after(graph, node_of("tervix.image_source", id), "");
        sources[id] = RegisteredSource{std::move(image), 1, false};
    }
    void streamed_source(const std::string& id, std::shared_ptr<const RowSource> rows) {
        add_after(graph, node_of("tervix.image_source", id), "");
        streamed[id] = std::move(rows);
    }
    std::expected<BandedReport, EngineError> render(std::vector<std::string> outputs,
                                                    std::uint64_t rows, const BandSink& sink) {
        BandSourcesGuard registered(streamed);
        return render_banded(graph, outputs, sources, rows, sink, ops);
    }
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
    ASSERT_EQ(collector.bands.size(), 190u);
    for (std::uint64_t i = 0; i < 95; ++i) {
        EXPECT_EQ(collector.bands[2 * i].output, 0u);
        EXPECT_EQ(collector.bands[2 * i + 1].output, 1u);
        EXPECT_EQ(collector.bands[2 * i].first, i);
        EXPECT_EQ(progress[i], i + 1);
    }
    EXPECT_EQ(collector.channels[1], 1u);
}

TEST(RenderBanded, AHookAnsweringFalseCancelsAfterTheFirstBand) {
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(30, 95));
    add_after(rig.graph, node_of("tervix.exposure", "e"), "src");
    BandProgressGuard hook([](std::uint64_t, std::uint64_t) { return false; });
    auto budget = MemoryBudget::create(1ull << 30);
    MemoryBudgetOverride installed(budget);
    BandCollector collector;
    auto r = rig.render({"e"}, 10, collector.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "render canceled");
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
    rig.sources["src"] = RegisteredSource{solid_image(30, 40, {9, 9, 9, 1}), 5, false};
    add_after(rig.graph, node_of("tervix.levels", "l"), "src");
    BandCollector collector;
    ASSERT_TRUE(rig.render({"l"}, 16, collector.sink()));
    EXPECT_EQ(rows->reads(),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 16}, {16, 32}, {32, 40}}));
    rig.sources["src"].image = synthetic_image(30, 40);
    EXPECT_TRUE(same_pixels(rig.full("l"), collector.value(0)));

    // A warp reads its streamed source whole, once.
    auto whole = std::make_shared<SyntheticRows>(30, 40);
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
    add_after(rig.graph,
              make_node("shrink", "test.shrink", {{"in", graph::PortKind::Image, false}},
                        {{"out", graph::PortKind::Image, false}}),
              "src");
    add_after(rig.graph, node_of("tervix.exposure", "e", params_of({{"exposure", -1}})), "shrink");
    BandCollector collector;
    auto report = rig.render({"e"}, 4, collector.sink());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->whole_nodes, std::vector<std::string>{"shrink"});
    EXPECT_EQ(report->banded_nodes, std::vector<std::string>{"e"});
    EXPECT_TRUE(same_pixels(rig.full("e"), collector.value(0)));
}

TEST(RenderBanded, AWideBlurFillsItsSlotsInPrepassPasses) {
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(120, 90));
    add_after(rig.graph, node_of("tervix.blur", "blur", params_of({{"radius", 30}})), "src");
    rig.sources["src"] = RegisteredSource{synthetic_image(120, 90), 1, false};
    (void)blur_prepass_passes();
    BandCollector collector;
    auto report = rig.render({"blur"}, 16, collector.sink());
    ASSERT_TRUE(report) << report.error().message();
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
    b.plan.crops[c] = crop_map_of(params_of({{"turn", 2}}), 10, 1000);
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
    EXPECT_TRUE(collector.bands.empty());
}

// 4000 x 3000 through exposure and a tone equaliser from a streamed source, under a budget of
// half of one 192 MB frame: the full-frame road is refused, the banded road renders the same
// pixels within its reservation and leaves nothing reserved.
TEST(RenderBanded, ALargeFrameStreamsThroughAPrivateBudgetHalfItsSize) {
    constexpr std::uint64_t kW = 4000;
    constexpr std::uint64_t kH = 3000;
    DriverRig rig;
    rig.streamed_source("src", std::make_shared<SyntheticRows>(kW, kH));
    add_after(rig.graph, node_of("tervix.exposure", "e", params_of({{"exposure", 0.5}})), "src");
    add_after(rig.graph, node_of("tervix.tone_eq", "t", params_of({{"smoothing", 40}})), "e");
    rig.sources["src"] = RegisteredSource{synthetic_image(kW, kH), 1, false};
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
    rig.sources.clear();

    BandSourcesGuard registered(rig.streamed);
    const std::vector<std::string> outputs = {"t"};
    auto rows = choose_band_rows(rig.graph, outputs, rig.sources, 0,
                                 {kBandedAllowance, kPreferredBandRows, false});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(*rows);
    budget->reset_allocation_high_water();
    std::uint64_t reservation = 0;
    std::uint64_t mismatched_rows = 0;
    auto report = render_banded(
        rig.graph, outputs, rig.sources, **rows,
        [&](std::uint64_t, std::uint64_t first,
            const NodeValue& band) -> std::expected<void, EngineError> {
            reservation = std::max(reservation, budget->reserved_bytes());
            const RgbaImage& b = **as_image(band);
            for (std::uint64_t j = 0; j < b.height; ++j)
                if (std::memcmp(b.row(j), expected.row(first + j), kW * 16) != 0) ++mismatched_rows;
            return {};
        },
        rig.ops);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(mismatched_rows, 0u);
    EXPECT_GT(reservation, 0u);
    EXPECT_LE(reservation, 96 * kMiB);
    EXPECT_LE(budget->allocation_high_water(), reservation);
    EXPECT_EQ(budget->reserved_bytes(), 0u);
    EXPECT_EQ(budget->allocated_bytes(), 0u);

    BandProgressGuard stop([](std::uint64_t, std::uint64_t) { return false; });
    auto canceled =
        render_banded(rig.graph, outputs, rig.sources, **rows, discard_band_sink(), rig.ops);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().message(), "render canceled");
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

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
    auto budget = MemoryBudget::create(total);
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

TEST(ChooseBandRows, WhenNothingFitsTheCheaperRoadIsTaken) {
    RoadRig rig(2000, 700);
    auto budget = MemoryBudget::create(1000);
    MemoryBudgetOverride installed(budget);
    auto rows = rig.choose({kBandedAllowance, 256, true});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, 256u);  // the banded estimate is below the full frame's

    // A source alone: a band of every row costs more than the whole frame.
    auto whole = rig.choose({kBandedAllowance, 700, true}, "src");
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_FALSE(*whole);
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
