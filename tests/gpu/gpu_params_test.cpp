// The GPU colour kernels' parameters converted and clamped from the nodes', what they pass through,
// what no kernel serves, the operation table's kernel column, the error texts and the dispatch
// grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "engine/op_table.h"
#include "gpu/chain.h"
#include "gpu/context.h"
#include "gpu/params.h"
#include "gpu_test_nodes.h"

namespace tervix::gpu {
namespace {

using gpu_testing::node_of;
using gpu_testing::num;

// ---- parameters ----

struct StepCase {
    const char* what;
    graph::Node node;
    std::string_view entry;
    std::vector<std::pair<int, float>> expected;  // (index into the block, value)
};

TEST(KernelFor, ConvertsAndClampsEachKernelsParameters) {
    const std::vector<StepCase> cases = {
        {"warm white balance",
         node_of("tervix.white_balance", {{"temperature", num(3000)}}),
         "white_balance",
         {{0, 0.50680507f}, {1, 1.0f}, {2, 3.28755781f}}},
        {"hot white balance",
         node_of("tervix.white_balance", {{"temperature", num(50000)}}),
         "white_balance",
         {{0, 1.46503332f}, {1, 1.0f}, {2, 0.48080819f}}},
        {"green floor",
         node_of("tervix.white_balance", {{"tint", num(400)}}),
         "white_balance",
         {{0, 1.0f}, {1, 0.05f}, {2, 1.0f}}},
        {"white on black",
         node_of("tervix.levels", {{"black", num(0.4)}, {"white", num(0.4)}}),
         "levels",
         {{0, 0.4f}, {1, 0.000001f}, {2, 1.0f}}},
        {"gamma 0", node_of("tervix.levels", {{"gamma", num(0)}}), "levels", {{2, 10.0f}}},
        {"gamma -2", node_of("tervix.levels", {{"gamma", num(-2)}}), "levels", {{2, 10.0f}}},
        {"level knees",
         node_of("tervix.levels", {{"black_soft", num(40)}, {"white_soft", num(20)}}),
         "levels",
         {{3, 0.1f}, {4, 0.05f}}},
        {"contrast past its end",
         node_of("tervix.exposure", {{"contrast", num(250)}}),
         "exposure",
         {{0, 1.0f}, {1, std::exp2(0.85f)}, {6, 1.0f}}},
        {"highlights not clamped",
         node_of("tervix.exposure", {{"highlights", num(250)}}),
         "exposure",
         {{2, 2.5f}}},
        {"exposure in stops",
         node_of("tervix.exposure", {{"exposure", num(-1)}, {"blacks", num(30)}}),
         "exposure",
         {{0, 0.5f}, {5, 0.3f}}},
        {"amount clamped",
         node_of("tervix.black_white", {{"amount", num(150)}}),
         "black_white",
         {{3, 1.0f}}},
        {"weights by default",
         node_of("tervix.black_white"),
         "black_white",
         {{0, 0.3f}, {1, 0.59f}, {2, 0.11f}, {3, 0.0f}}},
        {"balance 100",
         node_of("tervix.split_tone", {{"balance", num(100)}}),
         "split_tone",
         {{3, 0.15f - 0.35f}, {7, 0.5f}, {8, 1.0f}}},
        {"balance -100",
         node_of("tervix.split_tone", {{"balance", num(-100)}}),
         "split_tone",
         {{3, 0.5f}, {7, 1.2f}}},
        {"balance 0", node_of("tervix.split_tone"), "split_tone", {{3, 0.15f}, {7, 0.85f}}},
        {"Film is not film",
         node_of("tervix.tone_profile", {{"mode", graph::ParamValue::Text("Film")}}),
         "tone_profile",
         {{0, 0.34f}, {1, 0.0f}, {3, 1.0f}, {5, 1.0f}}},
        {"film",
         node_of("tervix.tone_profile",
                 {{"mode", graph::ParamValue::Text("film")}, {"contrast", num(50)}}),
         "tone_profile",
         {{0, 0.31f}, {1, 0.006f}}},
        {"linear",
         node_of("tervix.tone_profile", {{"mode", graph::ParamValue::Text("linear")},
                                         {"baseline_ev", num(1)},
                                         {"colorfulness", num(300)}}),
         "tone_profile",
         {{0, 0.0f}, {3, 2.0f}, {5, 2.0f}}},
        {"saturation floor",
         node_of("tervix.color_grade", {{"saturation", num(-150)}}),
         "color_grade",
         {{1, 0.0f}, {2, 1.0f}, {4, 0.5235988f}}},
        {"band centre",
         node_of("tervix.color_grade", {{"uniformity", num(250)}, {"band_center", num(90)}}),
         "color_grade",
         {{3, 1.0f}, {4, 90.0f * 0.017453292f}}},
        {"range gain",
         node_of("tervix.color_balance", {{"range_ev", num(2)}, {"midtones_lum", num(50)}}),
         "color_balance",
         {{7, 0.2f}, {12, 4.0f}}},
        {"booleans and texts read as defaults",
         node_of("tervix.levels", {{"gamma", graph::ParamValue::Bool(true)},
                                   {"white", graph::ParamValue::Text("0.5")}}),
         "levels",
         {{1, 1.0f}, {2, 1.0f}}},
    };
    for (const StepCase& c : cases) {
        auto step = kernel_for(c.node);
        ASSERT_TRUE(step.has_value()) << c.what << ": " << text_of(step.error());
        EXPECT_EQ(step->entry, c.entry) << c.what;
        for (const auto& [index, value] : c.expected)
            EXPECT_NEAR(step->params[index], value, 1e-6f) << c.what << " [" << index << "]";
    }
}

// Settings for which the CPU operation hands its picture on untouched: the chain leaves them out.
TEST(KernelFor, MarksTheSettingsTheCpuPassesThrough) {
    const std::pair<graph::Node, bool> cases[] = {
        {node_of("tervix.levels"), true},
        {node_of("tervix.levels", {{"gamma", num(1)}, {"white", num(1)}}), true},
        {node_of("tervix.levels", {{"gamma", num(1.01)}}), false},
        {node_of("tervix.levels", {{"white_soft", num(5)}}), false},
        {node_of("tervix.tone_profile", {{"mode", graph::ParamValue::Text("linear")}}), true},
        {node_of("tervix.tone_profile", {{"contrast", num(0)}}), true},
        {node_of("tervix.tone_profile", {{"contrast", num(0)}, {"baseline_ev", num(0.5)}}), false},
        {node_of("tervix.tone_profile"), false},
        {node_of("tervix.exposure"), false},
    };
    for (const auto& [node, keeps] : cases) {
        auto step = kernel_for(node);
        ASSERT_TRUE(step) << node.params_json();
        EXPECT_EQ(step->keeps_input, keeps) << node.type_id << " " << node.params_json();
    }
}

TEST(KernelFor, RefusesWhatNoKernelServes) {
    const std::pair<graph::Node, std::string> cases[] = {
        {node_of("tervix.sharpen"), "node type 'tervix.sharpen' has no GPU kernel"},
        {node_of("tervix.tone_profile", {{"mode", graph::ParamValue::Text("custom")}}),
         "node type 'tervix.tone_profile custom' has no GPU kernel"},
        {node_of("tervix.color_grade"),
         "node type 'tervix.color_grade identity' has no GPU kernel"},
        {node_of("tervix.color_grade", {{"band_center", num(90)}}),
         "node type 'tervix.color_grade identity' has no GPU kernel"},
    };
    for (const auto& [node, text] : cases) {
        auto step = kernel_for(node);
        ASSERT_FALSE(step.has_value()) << text;
        EXPECT_EQ(step.error().kind, GpuErrorKind::NoKernel);
        EXPECT_EQ(text_of(step.error()), text);
    }
    // A NaN is not 0, so a grade holding one is not the identity.
    EXPECT_TRUE(kernel_for(node_of("tervix.color_grade", {{"exposure", num(std::nan(""))}})));
}

// The operation table's kernel column is the one list of what the GPU runs: every operation with
// a kernel builds its step, every other one is refused by name.
TEST(KernelFor, FollowsTheOperationTablesKernelColumn) {
    std::size_t with_kernel = 0;
    for (const engine::OpFacts& row : engine::op_table()) {
        // A grade with an exposure is not the identity, so it has a step as well.
        auto step = kernel_for(node_of(std::string(row.id), {{"exposure", num(0.5)}}));
        if (row.gpu_kernel == engine::GpuKernel::None) {
            ASSERT_FALSE(step.has_value()) << row.id;
            EXPECT_EQ(text_of(step.error()),
                      "node type '" + std::string(row.id) + "' has no GPU kernel");
        } else {
            ++with_kernel;
            EXPECT_TRUE(step.has_value()) << row.id;
        }
    }
    EXPECT_EQ(with_kernel, 8u);
}

TEST(GpuError, Texts) {
    EXPECT_EQ(text_of(GpuError::no_adapter()), "no suitable GPU adapter found");
    EXPECT_EQ(text_of(GpuError::device("lost")), "device error: lost");
    EXPECT_EQ(text_of(GpuError::readback()), "gpu readback failed");
}

TEST(DispatchGrid, SpillsIntoASecondRowPast65535Groups) {
    EXPECT_EQ(dispatch_grid(1), (DispatchGrid{1, 1}));
    EXPECT_EQ(dispatch_grid(256), (DispatchGrid{1, 1}));
    EXPECT_EQ(dispatch_grid(257), (DispatchGrid{2, 1}));
    EXPECT_EQ(dispatch_grid(16'776'960), (DispatchGrid{65535, 1}));
    EXPECT_EQ(dispatch_grid(16'776'961), (DispatchGrid{65535, 2}));
}

}  // namespace
}  // namespace tervix::gpu
