// A banded render gives exactly the pixels of a full-frame render: every operation the engine
// implements, and chains of them, at band heights that divide none of the frame heights.
//
// To add an operation: give it a row in operation_rows() (parameters that make it do something).
// An implemented operation without a row fails EveryImplementedOperationHasARow unless the
// planner renders it whole; a row may come before its operation (it is passed over until then).
#include <unistd.h>

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "banded_equality_fixtures.h"
#include "banded_fixtures.h"
#include "engine/band_requirements.h"
#include "engine/banded.h"
#include "engine/dispatch.h"
#include "engine/executor.h"
#include "engine/op_table.h"

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

// One test per row, so that each stays well inside the time limit.
class EveryOperationWithARow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryOperationWithARow, BandedEqualsFullFrame) {
    const OperationRow& row = operation_rows()[GetParam()];
    SCOPED_TRACE(std::string(row.id));
    if (!find_op(row.id)) GTEST_SKIP() << "its operation has not landed yet";
    for (const FrameCase& f : kFrames) {
        // The tallest band takes its context rows from its neighbours alone.
        const auto reach =
            op_band_requirement(node_of(row.id, "op", row.params), f.width, f.height);
        if (reach) {
            EXPECT_LT(reach->above, f.band_heights.back()) << describe(f, f.band_heights.back());
        }
        FrameGraph s = setup_for(f);
        add_after(s.graph, node_of(row.id, "op", row.params), row.port.empty() ? "" : "src",
                  row.port);
        for (std::size_t i = 0; i < row.sides.size(); ++i) {
            const SideInput& side = row.sides[i];
            const std::string id = "side" + std::to_string(i);
            add_after(s.graph, node_of(side.maker, id, side.params), "src");
            ASSERT_TRUE(s.graph.connect(id, "out", "op", side.port));
        }
        expect_banded_equals_full(s, {"op"}, f, {}, {}, row.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryOperationWithARow,
                         ::testing::Range<std::size_t>(0, operation_rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string_view id = operation_rows()[info.param].id;
                             id.remove_prefix(id.find('.') + 1);
                             return std::string(id) + "_" + std::to_string(info.param);
                         });

// The single-layer operations at radii that take the reduced Gaussian (whose bands come from the
// whole frame's reduced image, collected over the prepass passes) and at wide exact radii, on one
// and on eight threads: one test per operation row and thread count.
const OperationRow kWideLayerRows[] = {
    {"tervix.blur", params_of({{"radius", 40}})},
    {"tervix.blur", params_of({{"radius", 7}})},
    {"tervix.blur", with_text(params_of({{"radius", 6}}), "kind", "box")},
    {"tervix.blur", with_text(params_of({{"radius", 9}, {"angle", 30}}), "kind", "motion")},
    {"tervix.high_pass", params_of({{"radius", 30}})},
    {"tervix.sharpening", params_of({{"radius", 4}, {"intensity", 80}, {"keep_color", 60}})},
    {"tervix.sharpening", with_text(params_of({{"radius", 26}}), "mode", "hipass")},
    {"tervix.skin_soften", params_of({{"softening", 8}, {"detail_back", 4}})},
    {"tervix.skin_soften", params_of({{"softening", 30}, {"detail_back", 14}})},
    // A wide drop shadow: its silhouette's blur takes the reduced form on the padded frame.
    {"tervix.fx_shadow", params_of({{"size", 200}, {"distance", 30}, {"opacity", 100}})},
    {"tervix.fx_glow", params_of({{"size", 60}, {"inner", 1}})},
    // Halation at radii whose attenuation, halo and bloom blurs take the reduced form.
    {"tervix.halation", params_of({{"threshold", 0}, {"radius", 12}, {"bloom", 40}})},
    {"tervix.halation",
     params_of({{"threshold", 0}, {"radius", 6}, {"diffusion", 0}, {"background", 0}})},
};

// The row at band cuts of 7, 33 and 256 rows on the given number of threads.
void expect_banded_at_three_cuts(const OperationRow& row, int threads) {
    constexpr std::uint64_t kCuts[] = {7, 33, 256};
    tbb::task_arena arena(threads);
    arena.execute([&] {
        SCOPED_TRACE(std::string(row.id) + " on " + std::to_string(threads) + " threads");
        for (const FrameCase& f : kFrames) {
            FrameGraph s = setup_for(f);
            add_after(s.graph, node_of(row.id, "op", row.params), "src", row.port);
            for (const SideInput& side : row.sides) {
                const std::string id = "side_" + std::string(side.port);
                add_after(s.graph, node_of(side.maker, id, side.params), "src");
                ASSERT_TRUE(s.graph.connect(id, "out", "op", side.port));
            }
            expect_banded_equals_full(s, {"op"}, f, {}, kCuts, row.tolerance);
        }
    });
}

class WideLayerOperation : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(WideLayerOperation, BandedEqualsFullFrameAtThreeCuts) {
    const auto [index, threads] = GetParam();
    expect_banded_at_three_cuts(kWideLayerRows[index], threads);
}

INSTANTIATE_TEST_SUITE_P(
    LayerRows, WideLayerOperation,
    ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kWideLayerRows)),
                       ::testing::Values(1, 8)));

// Halation's bands get the rows of the sigmas its blurs use: on a short side of 52 pixels, radius
// 10 percent is a sigma of 5.2000003, whose blur reaches 14 rows (5.1999998 would reach 13).
TEST(HalationBands, ContextRowsFollowTheBlursOwnSigma) {
    constexpr std::uint64_t kHeights[] = {7, 33};
    const FrameCase f{78, 52, false, kHeights};
    FrameGraph s = setup_for(f);
    add_after(s.graph,
              node_of("tervix.halation", "op",
                      params_of({{"threshold", 0}, {"radius", 10}, {"background", 0}})),
              "src", "in");
    expect_banded_equals_full(s, {"op"}, f);
}

// The detail operations with their neighbourhoods, running sums and side inputs, on one and on
// eight threads.
const OperationRow kDetailRows[] = {
    {"tervix.nlm_denoise", params_of({{"strength", 80}})},
    {"tervix.nlm_denoise", with_text(params_of({{"strength", 50}}), "mode", "nlm")},
    {"tervix.denoise", params_of({{"strength", 100}})},
    {"tervix.sharpen", params_of({{"amount", 150}, {"radius", 2.5}})},
    {"tervix.sharpen", params_of({{"amount", -70}, {"radius", 0.3}, {"px_scale", 0.5}})},
    {"tervix.hot_pixel", params_of({{"sensitivity", 100}})},
    {"tervix.luma_chroma_join",
     {},
     "in",
     {{"chroma", "tervix.luma_chroma_split", with_text({}, "part", "color")}}},
};

class DetailOperation : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(DetailOperation, BandedEqualsFullFrameAtThreeCuts) {
    const auto [index, threads] = GetParam();
    if (!find_op(kDetailRows[index].id)) GTEST_SKIP() << "its operation has not landed yet";
    expect_banded_at_three_cuts(kDetailRows[index], threads);
}

INSTANTIATE_TEST_SUITE_P(DetailRows, DetailOperation,
                         ::testing::Combine(::testing::Range<std::size_t>(0,
                                                                          std::size(kDetailRows)),
                                            ::testing::Values(1, 8)));

}  // namespace
}  // namespace tervix::engine::test
