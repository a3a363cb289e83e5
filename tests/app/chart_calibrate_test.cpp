// The calibration from a photographed chart: a chart picture made with a known colour matrix,
// white balance and exposure is fitted back to them, with the refusals of the render and the fit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "app/lib/presets/chart_calibrate.h"
#include "engine/charts.h"
#include "support/chart_picture.h"

namespace {

namespace app = tervix::app;
namespace engine = tervix::engine;
namespace ts = tervix::test_support;

const ts::ChartTruth kTruth{
    {1.20, -0.15, -0.05, -0.10, 1.15, -0.05, -0.02, -0.18, 1.20}, 5200.0, 12.0, 0.6};

// The classic chart with its greys made exactly grey (same luminance): the white balance a
// picture of it was made with is then exactly what the fit can find.
engine::ChartSpec true_grey_chart() {
    engine::ChartSpec chart = *engine::builtin_chart("colorchecker-classic");
    for (const std::uint64_t index : chart.neutrals) {
        engine::PatchSpec& patch = chart.patches[index];
        const double y = engine::chart_luminance(patch.rgb);
        patch.rgb = {y, y, y};
        patch.lab = engine::linear_rgb_to_lab(patch.rgb);
    }
    return chart;
}

app::CalibrationArgs plain_args(bool set_wb) {
    app::CalibrationArgs args;
    args.quad = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    args.set_wb = set_wb;
    return args;
}

TEST(ChartCalibrate, FindsTheMatrixWhiteBalanceAndExposureThePictureWasMadeWith) {
    const auto chart = std::optional(true_grey_chart());
    const engine::RgbaImage picture = ts::chart_picture(*chart, kTruth, 24);
    const std::array<float, 3> gains = engine::wb_gains(kTruth.temperature, kTruth.tint);

    for (const bool set_wb : {true, false}) {
        SCOPED_TRACE(set_wb ? "white balance to the node" : "white balance in the matrix");
        auto result = app::calibrate_picture(*chart, picture, plain_args(set_wb), 40.0);
        ASSERT_TRUE(result) << result.error();
        const engine::ChartFit& fit = result->fit;
        EXPECT_NEAR(fit.temperature, kTruth.temperature, 1.0);
        EXPECT_NEAR(fit.tint, kTruth.tint, 0.05);
        EXPECT_NEAR(fit.exposure, kTruth.exposure, 0.02);
        EXPECT_EQ(fit.wb_in_matrix, !set_wb);
        EXPECT_FALSE(fit.matrix_is_identity);
        for (int k = 0; k < 9; ++k) {
            // The matrix works on the picture before the white balance: with the balance left
            // to the Color node it is the truth seen through the gains, G^-1 M G; in the matrix
            // it is M G.
            const double want = set_wb ? kTruth.matrix[k] * gains[k % 3] / gains[k / 3]
                                       : kTruth.matrix[k] * gains[k % 3];
            EXPECT_NEAR(fit.matrix[k], want, 0.005 * std::abs(want) + 1e-4) << k;
        }
        EXPECT_LT(fit.mean_de, 0.05);
        EXPECT_EQ(fit.note, fmt::format("fitted on {} patches", fit.fitted));
        EXPECT_EQ(result->patches.size(), 24u);
    }
}

TEST(ChartCalibrate, ExclusionsAndNudgesOutsideTheChartChangeNothing) {
    const auto chart = engine::builtin_chart("colorchecker-classic");
    ASSERT_TRUE(chart);
    const engine::RgbaImage picture = ts::chart_picture(*chart, kTruth, 24);
    auto base = app::calibrate_picture(*chart, picture, plain_args(true), 40.0);
    ASSERT_TRUE(base) << base.error();

    app::CalibrationArgs outside = plain_args(true);
    outside.excluded = {24, 1000};
    outside.nudged[99] = {0.5, 0.5};
    auto same = app::calibrate_picture(*chart, picture, outside, 40.0);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->fit.matrix, base->fit.matrix);
    EXPECT_EQ(same->fit.fitted, base->fit.fitted);

    // Striking out a colour patch leaves it out of the report; striking out every neutral leaves
    // nothing to balance on.
    app::CalibrationArgs one = plain_args(true);
    one.excluded = {0};
    auto fewer = app::calibrate_picture(*chart, picture, one, 40.0);
    ASSERT_TRUE(fewer) << fewer.error();
    EXPECT_EQ(fewer->patches.size(), 23u);
    EXPECT_EQ(fewer->fit.fitted + 1, base->fit.fitted);
    app::CalibrationArgs greys = plain_args(true);
    greys.excluded = chart->neutrals;
    auto refused = app::calibrate_picture(*chart, picture, greys, 40.0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no usable neutral patches: cannot fit white balance");

    // Only neutrals and two colours: balance and exposure, no matrix.
    app::CalibrationArgs sparse = plain_args(true);
    for (std::uint64_t i = 2; i < 18; ++i) sparse.excluded.push_back(i);
    auto partial = app::calibrate_picture(*chart, picture, sparse, 40.0);
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_TRUE(partial->fit.matrix_is_identity);
    EXPECT_EQ(partial->fit.note.substr(0, 5), "only ");
    EXPECT_NEAR(partial->fit.exposure, kTruth.exposure, 0.02);

    // A degenerate quad samples nothing.
    app::CalibrationArgs line = plain_args(true);
    line.quad = {{{0, 0}, {0.5, 0.5}, {1, 1}, {0.25, 0.25}}};
    auto flat = app::calibrate_picture(*chart, picture, line, 40.0);
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error(), "no usable neutral patches: cannot fit white balance");
}

// ---- the Color Checker's input ----

app::UiGraphWire graph_of(const std::string& text) {
    auto graph = app::read_ui_graph(text);
    EXPECT_TRUE(graph) << (graph ? std::string() : graph.error().text());
    return graph ? *graph : app::UiGraphWire{};
}

TEST(ChartCalibrate, RendersWhatTheColorCheckerReceivesOrSaysWhyNot) {
    engine::SourceTable sources;
    sources.insert_or_assign(
        "src",
        engine::RegisteredSource{std::make_shared<const engine::RgbaImage>(
                                     engine::RgbaImage::filled(8, 8, {0.25f, 0.5f, 0.75f, 1})),
                                 7});
    const std::string nodes =
        R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}},)"
        R"({"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":1}},)";
    const auto graph = [&](std::string_view checker, std::string_view wires) {
        return graph_of(fmt::format(R"({{"graph_id":"g","nodes":[{}{}],"connections":[{}]}})",
                                    nodes, checker, wires));
    };
    const std::string on =
        R"({"id":"cc","type":"tervix.color_checker","enabled":true,"params":{}})";
    const std::string off =
        R"({"id":"cc","type":"tervix.color_checker","enabled":false,"params":{}})";
    const std::string wired =
        R"({"from":["src","out"],"to":["exp","in"]},{"from":["exp","out"],"to":["cc","in"]})";

    auto picture = app::render_color_checker_input(graph(on, wired), sources);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_NEAR((*picture)->data[0], 0.5f, 1e-5f);  // one stop up
    EXPECT_NEAR((*picture)->data[2], 1.5f, 1e-5f);

    // An unwired image input is fed from the photograph, so only a graph without one leaves the
    // Color Checker with nothing to read.
    const struct {
        app::UiGraphWire graph;
        std::string error;
    } refusals[] = {
        {graph(off, wired), "switch the Color Checker on first"},
        {graph_of(fmt::format(R"({{"graph_id":"g","nodes":[{}],"connections":[]}})", on)),
         "the Color Checker has no input"},
    };
    for (const auto& r : refusals) {
        auto refused = app::render_color_checker_input(r.graph, sources);
        ASSERT_FALSE(refused) << r.error;
        EXPECT_EQ(refused.error(), r.error);
    }
}

TEST(ChartCalibrate, TheSampleSizeComesFromTheFirstColorCheckerEnabledOrNot) {
    const struct {
        std::string params;
        double size;
    } cases[] = {{"{}", 40.0},
                 {R"({"sample":25})", 25.0},
                 {R"({"sample":-3})", -3.0},
                 {R"({"sample":12.5})", 12.5},
                 {R"({"sample":"big"})", 40.0}};
    for (const auto& c : cases) {
        const auto graph = graph_of(fmt::format(
            R"({{"graph_id":"g","nodes":[{{"id":"a","type":"tervix.color_checker","enabled":false,"params":{}}},)"
            R"({{"id":"b","type":"tervix.color_checker","enabled":true,"params":{{"sample":70}}}}],"connections":[]}})",
            c.params));
        EXPECT_EQ(app::chart_sample_size(graph), c.size) << c.params;
    }
}

}  // namespace
