// The banded estimate of each operation against what its banded render really allocates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "banded_equality_fixtures.h"
#include "banded_fixtures.h"
#include "engine/band_estimate.h"
#include "engine/banded.h"
#include "engine/strip_smooth.h"

namespace tervix::engine::test {
namespace {

// Each operation alone over a streamed 2000 x 1500 source: the banded estimate (what the render
// reserves) is at least the budget's allocation high-water mark of the render with the rings of
// the strip smoothings it carries from band to band outside the budget (the sharpen's) and at
// most a quarter above it (clarity: a half, its running sums charged at the rows of its widest
// smoothing for each of its smoothings), at a small and at the preferred band height. A fault
// that counts a band twice, forgets an operation's scratch, its running sums or its carried rings
// fails one bound or the other.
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
    };
}

TEST(BandEstimateOverPeak, EachOperationWithinAQuarterAboveItsBudgetPeak) {
    constexpr std::uint64_t kW = 2000;
    constexpr std::uint64_t kH = 1500;
    for (const OperationCase& c : estimate_cases()) {
        for (const std::uint64_t band_rows : {64ull, 256ull}) {
            SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(band_rows) + " rows");
            SourcedGraph g;
            g.streamed_source("src", kW, kH);
            add_after(g.graph, node_of(c.type, "op", c.params), "src");
            BandSourcesGuard registered(g.streamed);
            const std::vector<std::string> outputs = {"op"};
            auto budget = MemoryBudget::create(1ull << 34);
            MemoryBudgetOverride installed(budget);
            BandedEstimator estimator(g.graph, outputs, g.sources);
            auto set = estimator.choose_full_frame_set(band_rows);
            ASSERT_TRUE(set) << set.error().message();
            auto estimate = estimator.estimate(band_rows, *set);
            ASSERT_TRUE(estimate) << estimate.error().message();
            budget->reset_allocation_high_water();
            reset_strip_cursor_high_water();
            const std::uint64_t before = budget->allocated_bytes();
            // Only the rows delivered are counted: keeping the bands would copy the whole frame.
            std::uint64_t rows = 0;
            auto report = render_banded(
                g.graph, outputs, g.sources, band_rows,
                [&](std::uint64_t, std::uint64_t,
                    const NodeValue& band) -> std::expected<void, EngineError> {
                    rows += value_height(band);
                    return {};
                });
            ASSERT_TRUE(report) << report.error().message();
            const std::uint64_t peak =
                budget->allocation_high_water() - before + strip_cursor_high_water_bytes();
            ASSERT_EQ(rows, kH);
            ASSERT_GT(peak, 0u);
            EXPECT_GE(*estimate, peak);
            EXPECT_LE(static_cast<double>(*estimate), c.most * static_cast<double>(peak))
                << "estimate " << *estimate << ", peak " << peak;
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
