// The banded estimate of each operation against what its banded render really allocates.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <string>
#include <vector>

#include "banded_equality_fixtures.h"
#include "banded_fixtures.h"
#include "engine/band_estimate.h"
#include "engine/band_requirements.h"
#include "engine/banded.h"
#include "engine/frame_pool.h"
#include "engine/strip_smooth.h"

namespace tervix::engine::test {
namespace {

// Each operation alone over a streamed 2000 x 750 source: the banded estimate (what the render
// reserves) is at least what the render holds (the budget's allocation high-water mark, or what
// is allocated beside the freed band images the frame pool keeps, with the rings of the strip
// smoothings it carries from band to band outside the budget, the sharpen's) and at most a
// quarter above it (clarity: a half, its running sums charged at the rows of its widest
// smoothing for each of its smoothings), at a small and at the preferred band height. A fault
// that counts a band twice, forgets an operation's scratch, its running sums, its carried rings
// or the frames the pool keeps of the bands cut short by the frame's edges fails one bound or the
// other. What a band holds does not grow with the frame's height, so 750 rows (a first, middle and
// ragged last band at the taller height) show those faults as the full frame would; a taller frame
// only brings the estimate further above the peak.
struct OperationCase {
    std::string_view type;
    graph::ParamMap params;
    double most = 1.25;  // the estimate's bound over the peak
};

std::vector<OperationCase> estimate_cases() {
    graph::ParamMap curves;
    curves.insert_or_assign("points",
                            graph::ParamValue::Text(R"({"rgb":[[0,0],[0.5,0.6],[1,1]]})"));
    graph::ParamMap lut = params_of({{"amount", 80}});
    lut.insert_or_assign("path", graph::ParamValue::Text(cube_file()));
    return {
        {"tervix.exposure", params_of({{"exposure", 0.4}, {"contrast", 10}})},
        {"tervix.tone_eq", params_of({{"smoothing", 50}, {"ev_m2", 0.4}, {"ev_p2", -0.3}})},
        {"tervix.black_white", params_of({{"amount", 80}})},
        {"tervix.detail_eq", params_of({{"fine", 20}, {"small", 15}, {"medium", 10}})},
        {"tervix.clarity", params_of({{"clarity", 30}}), 1.5},
        {"tervix.curves", curves},
        {"tervix.lut", lut},
        {"tervix.blur", params_of({{"radius", 40}})},
        {"tervix.sharpen", params_of({{"amount", 50}})},
        {"tervix.sharpen", params_of({{"amount", 50}, {"radius", 0.1}, {"px_scale", 0.0001}})},
        {"tervix.nlm_denoise", params_of({{"strength", 50}})},
        {"tervix.nlm_denoise", with_text(params_of({{"strength", 50}}), "mode", "nlm")},
    };
}

struct EstimateAndPeak {
    std::uint64_t estimate = 0;  // what the banded render reserves
    std::uint64_t peak = 0;      // what it really holds
};

// Renders the graph banded at band_rows. What it holds: the larger of the budget's allocation
// high-water mark over the render and what is allocated beside the freed band images the frame
// pool keeps outside the budget as each band is delivered (the pool emptied before the render
// starts), plus the high water of the strip-smoothing rings carried outside the budget.
EstimateAndPeak measure_banded(SourcedGraph& g, const std::vector<std::string>& outputs,
                               std::uint64_t band_rows, std::uint64_t height) {
    BandSourcesGuard registered(g.streamed);
    auto budget = MemoryBudget::create(1ull << 34);
    MemoryBudgetOverride installed(budget);
    // At most four pool threads while it estimates and renders: the patch denoiser's tiles hold
    // working arrays for each pool thread, which the estimate counts for the pool it sees, so
    // the bounds hold on any machine.
    const tbb::global_control four_threads(tbb::global_control::max_allowed_parallelism, 4);
    BandedEstimator estimator(g.graph, outputs, g.sources);
    auto set = estimator.choose_full_frame_set(band_rows);
    EXPECT_TRUE(set) << set.error().message();
    if (!set) return {};
    auto estimate = estimator.estimate(band_rows, *set);
    EXPECT_TRUE(estimate) << estimate.error().message();
    if (!estimate) return {};
    release_frame_pool();
    budget->reset_allocation_high_water();
    reset_strip_cursor_high_water();
    const std::uint64_t before = budget->allocated_bytes();
    // Only the rows delivered are counted: keeping the bands would copy the whole frame. As each
    // band is delivered, the step's images have been freed, and those the pool kept lie beside
    // what is still allocated.
    std::uint64_t rows = 0;
    std::uint64_t with_pool = 0;
    auto report = render_banded(
        g.graph, outputs, g.sources, band_rows,
        [&](std::uint64_t, std::uint64_t,
            const NodeValue& band) -> std::expected<void, EngineError> {
            rows += value_height(band);
            with_pool = std::max(with_pool, budget->allocated_bytes() + frame_pool_stats().bytes);
            return {};
        });
    EXPECT_TRUE(report) << report.error().message();
    EXPECT_EQ(rows, height);
    const std::uint64_t held = std::max(budget->allocation_high_water(), with_pool) - before;
    return {*estimate, held + strip_cursor_high_water_bytes()};
}

TEST(BandEstimateOverPeak, EachOperationWithinAQuarterAboveItsBudgetPeak) {
    constexpr std::uint64_t kW = 2000;
    constexpr std::uint64_t kH = 750;
    for (const OperationCase& c : estimate_cases()) {
        for (const std::uint64_t band_rows : {64ull, 256ull}) {
            SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(band_rows) + " rows");
            SourcedGraph g;
            g.streamed_source("src", kW, kH);
            add_after(g.graph, node_of(c.type, "op", c.params), "src");
            const auto [estimate, peak] = measure_banded(g, {"op"}, band_rows, kH);
            ASSERT_GT(peak, 0u);
            EXPECT_GE(estimate, peak);
            EXPECT_LE(static_cast<double>(estimate), c.most * static_cast<double>(peak))
                << "estimate " << estimate << ", peak " << peak;
        }
    }
}

// A chain of halo operations over a 6000 x 500 frame holds several band images at once (a
// step's inputs read over context rows, the rows each node keeps for the next step, every
// operation's scratch), and those of 8 MiB and more, freed, are kept by the frame pool outside the
// budget. The estimate of the whole chain covers what it holds and stays within a half above it,
// at the band heights the streamed export takes on frames 6,000 to 17,000 pixels wide (43 to 16
// rows) and at 64. Its width is what fills the bands; 500 rows hold eight bands and more, as a
// taller frame would show the same peak.
TEST(BandEstimateOverPeak, ChainOfHaloOperationsCoversItsBudgetPeak) {
    constexpr std::uint64_t kW = 6000;
    constexpr std::uint64_t kH = 500;
    const std::vector<std::pair<std::string_view, graph::ParamMap>> chain = {
        {"tervix.tone_eq", params_of({{"smoothing", 50}, {"ev_m2", 0.4}, {"ev_p2", -0.3}})},
        {"tervix.detail_eq", params_of({{"fine", 20}, {"small", 15}, {"medium", 10}})},
        {"tervix.clarity", params_of({{"clarity", 30}})},
        {"tervix.black_white", params_of({{"amount", 80}})},
        {"tervix.sharpen", params_of({{"amount", 50}})},
    };
    for (const std::uint64_t band_rows : {16ull, 43ull, 64ull}) {
        SCOPED_TRACE("heavy chain at " + std::to_string(band_rows) + " rows");
        SourcedGraph g;
        g.streamed_source("src", kW, kH);
        std::string from = "src";
        for (std::size_t i = 0; i < chain.size(); ++i) {
            std::string id = "n" + std::to_string(i);
            add_after(g.graph, node_of(chain[i].first, id, chain[i].second), from);
            from = std::move(id);
        }
        const auto [estimate, peak] = measure_banded(g, {from}, band_rows, kH);
        ASSERT_GT(peak, 0u);
        EXPECT_GE(estimate, peak);
        EXPECT_LE(static_cast<double>(estimate), 1.5 * static_cast<double>(peak))
            << "estimate " << estimate << ", peak " << peak;
    }
}


// A wide blur of one reduced plane (a high pass of radius 13 on a 2000 x 1536 frame, reduced
// twice: its reduced image is a quarter of the frame, larger than a band's scratch) holds, while its prepass blurs the reduced image at the end of its last band, that image,
// the blur's first pass over it and the blurred plane (three reduced images) beside the band
// schedule of that band. The estimate counts the reduced image and the two passes beside the
// blurred planes and the prepass's band schedule, so it covers that peak. Counting two reduced
// images a plane for the whole render beside the larger of the prepass's and the outputs' band
// peaks would reserve less than the render holds: the peak shows it.
TEST(BandEstimateOverPeak, AWideBlurPrepassHoldsThreeReducedImagesBesideItsBands) {
    constexpr std::uint64_t kW = 2000;
    constexpr std::uint64_t kH = 1536;
    constexpr std::uint64_t kRows = 64;
    SourcedGraph g;
    g.streamed_source("src", kW, kH);
    add_after(g.graph, node_of("tervix.high_pass", "op", params_of({{"radius", 13}})), "src");
    const std::vector<std::string> outputs = {"op"};
    const auto [estimate, peak] = measure_banded(g, outputs, kRows, kH);
    ASSERT_GT(peak, 0u);
    EXPECT_GE(estimate, peak);
    EXPECT_LE(static_cast<double>(estimate), 1.25 * static_cast<double>(peak))
        << "estimate " << estimate << ", peak " << peak;

    // Two reduced images a plane held for the whole render, beside the band peak of the blur's
    // own schedule (here also the outputs' schedule).
    BandSourcesGuard registered(g.streamed);
    BandedEstimator estimator(g.graph, outputs, g.sources);
    auto plan = estimator.plan({});
    ASSERT_TRUE(plan) << plan.error().message();
    const std::optional<NodeIndex> op = (*plan)->find("op");
    ASSERT_TRUE(op);
    ASSERT_TRUE((*plan)->wide_blurs[*op]);
    auto slots = wide_blur_prepass_bytes(*g.graph.node("op"), kW, kH);
    ASSERT_TRUE(slots);
    EXPECT_EQ(*slots, 1000u * 768u * 8u * 4u);
    const NodeIndex one[] = {*op};
    auto band = estimate_band_memory(g.graph, **plan, one, kRows);
    ASSERT_TRUE(band);
    auto base = estimator.source_image_bytes();
    ASSERT_TRUE(base);
    const std::uint64_t doubled_slots = *base + *slots + band->schedule_bytes + band->carried_bytes;
    EXPECT_GT(peak, doubled_slots) << "peak " << peak;
    // The estimate's form: the blurred plane, the reduced image and the first pass beside the
    // prepass's band peak.
    EXPECT_EQ(estimate, doubled_slots + *slots / 2);
}

}  // namespace
}  // namespace tervix::engine::test
