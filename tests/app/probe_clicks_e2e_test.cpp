// Region select and the pixel trace through the real program: clicks on the vips-made test chart,
// one while previews hold the render gate; a square JPEG rewritten in place under the same name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "io/output_support.h"
#include "probes_e2e_fixture.h"
#include "support/wait.h"

namespace {

using namespace probes_e2e;
namespace io_test = tervix::io::test;

TEST(ProbesEndToEnd, RegionSelectAndPixelTrace) {
    Program program;
    // Previews sent with a cancel token hold the render gate until it is cancelled.
    ASSERT_TRUE(program.start({{"TERVIX_TEST_HOLD_AT", "preview-gated"}}));

    // ---- region select ----
    const auto region = [&](json extra) {
        json args = {{"x", centre_x(kRed)}, {"y", centre_y(kRed)}, {"tolerance", 0.3}};
        args.update(extra);
        return program.ask("region_select", args);
    };
    const json grid = region(json::object());
    ASSERT_TRUE(grid.is_array()) << grid;
    ASSERT_EQ(grid.size(), 25600u);
    const auto cell = [&](const json& cells, int side, double x, double y) {
        return cells[static_cast<std::size_t>(std::floor(y * side) * side + std::floor(x * side))]
            .get<int>();
    };
    EXPECT_EQ(cell(grid, 160, centre_x(kRed), centre_y(kRed)), 255);
    EXPECT_EQ(cell(grid, 160, (kRed.x0 + 40.0) / kWidth, (kRed.y0 + 40.0) / kHeight), 255);
    EXPECT_EQ(cell(grid, 160, centre_x(kBlue), centre_y(kBlue)), 0);
    EXPECT_EQ(cell(grid, 160, 0.95, 0.95), 0);
    EXPECT_EQ(cell(grid, 160, 0.5, 0.1), 0);
    // A grid finer than the segmented picture's short side has no empty stripes across the patch.
    const json fine = region({{"grid", 224}});
    ASSERT_EQ(fine.size(), 224u * 224u);
    int holes = 0;
    for (int gy = 0; gy < 224; ++gy)
        for (int gx = 0; gx < 224; ++gx) {
            const double px = (gx + 0.5) / 224 * kWidth, py = (gy + 0.5) / 224 * kHeight;
            if (px > kRed.x0 + 30 && px < kRed.x1 - 30 && py > kRed.y0 + 30 && py < kRed.y1 - 30 &&
                fine[static_cast<std::size_t>(gy * 224 + gx)].get<int>() != 255)
                ++holes;
        }
    EXPECT_EQ(holes, 0);
    EXPECT_EQ(region({{"grid", 10}}).size(), 32u * 32u);
    EXPECT_EQ(region({{"grid", 1000}}).size(), 512u * 512u);
    EXPECT_NE(region({{"grid", 2.5}}).get<std::string>().find("`grid`"), std::string::npos);
    EXPECT_EQ(region({{"imageId", "img_000000000000"}}).get<std::string>().rfind("ERR ", 0), 0u);

    // A click is answered while previews hold the render gate: the first preview holds it (its
    // work not begun) until its token is cancelled, the second waits behind it, and the click
    // comes back before either, however fast the renders are.
    const json slow = chain(
        {node("src", "tervix.image_source"), node("deq", "tervix.detail_eq", {{"amount", 60}}),
         node("bw", "tervix.black_white", {{"amount", 1}}),
         node("deq2", "tervix.detail_eq", {{"amount", 40}}), node("out", "tervix.output")});
    (void)debug_lines(program.page());  // the log so far: the next render start is the first's
    auto first = program.page().send(
        "render_preview",
        json{{"graph", slow}, {"imageId", program.chart_id}, {"cancelToken", "held"}}.dump());
    ASSERT_TRUE(first);
    bool started = false;
    while (!started) {
        auto line = program.page().wait_event("tervix:log", tervix::test_support::kHangLimit);
        ASSERT_TRUE(line) << "the first preview never took the render gate";
        started = json::parse(line->payload).value("message", "").starts_with("render start ");
    }
    auto second = program.page().send(
        "render_preview",
        json{{"graph", slow}, {"imageId", program.chart_id}, {"previewEdge", 1024}}.dump());
    ASSERT_TRUE(second);
    auto click = program.page().send(
        "region_select",
        json{{"imageId", program.chart_id}, {"x", 0.1}, {"y", 0.5}, {"tolerance", 0.3}}.dump());
    ASSERT_TRUE(click);
    auto clicked = program.page().wait_answer(*click, tervix::test_support::kHangLimit);
    ASSERT_TRUE(clicked && clicked->ok);
    EXPECT_FALSE(program.page().wait_answer(*first, 0ms)) << "the held preview ended early";
    EXPECT_FALSE(program.page().wait_answer(*second, 0ms)) << "the second preview passed the gate";
    EXPECT_EQ(test::call(program.page(), "cancel_render", R"({"token":"held"})"), "null");
    auto first_done = program.page().wait_answer(*first, tervix::test_support::kHangLimit);
    ASSERT_TRUE(first_done);
    EXPECT_FALSE(first_done->ok) << "a cancelled preview answers no picture";
    auto done = program.page().wait_answer(*second, tervix::test_support::kHangLimit);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->ok) << done->error;

    // ---- the pixel trace ----
    // Crop to the middle half; the click at (0.2, 0.05) of the crop lies on the ramp's 30 % step
    // of the photograph (at 0.2, 0.05 of the whole frame lies the 20 % step).
    const json traced_graph =
        chain({node("src", "tervix.image_source"), node("ex", "tervix.exposure", {{"exposure", 1}}),
               node("crop", "tervix.crop_rotate",
                    {{"crop_x", 0.25}, {"crop_y", 0.25}, {"crop_w", 0.5}, {"crop_h", 0.5}}),
               node("out", "tervix.output")});
    const json rows =
        program.ask("trace_pixel", {{"graph", traced_graph}, {"x", 0.2}, {"y", 0.05}});
    ASSERT_TRUE(rows.is_array()) << rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["id"], "src");
    EXPECT_TRUE(rows[0]["input"].is_null());
    EXPECT_TRUE(rows[0]["coverage"].is_null());
    EXPECT_FALSE(rows[1]["moves"].get<bool>());
    EXPECT_TRUE(rows[2]["moves"].get<bool>());
    EXPECT_EQ(rows[2]["node_type"], "tervix.crop_rotate");
    const double step = linear(static_cast<std::uint8_t>(std::lround(255 * 0.3)));
    EXPECT_NEAR(rows[0]["output"]["r"].get<double>(), step, 1.0 / 255);
    EXPECT_NEAR(rows[1]["input"]["r"].get<double>(), step, 1.0 / 255);
    EXPECT_NEAR(rows[1]["output"]["r"].get<double>(), 2 * step, 2.0 / 255);
    EXPECT_NEAR(rows[2]["input"]["r"].get<double>(), 2 * step, 2.0 / 255);
    EXPECT_NEAR(rows[2]["output"]["r"].get<double>(), 2 * step, 2.0 / 255);
    EXPECT_NEAR(rows[3]["output"]["r"].get<double>(), 2 * step, 2.0 / 255);
    EXPECT_EQ(program.ask(
                  "trace_pixel",
                  {{"graph",
                    {{"graph_id", "g"}, {"nodes", json::array()}, {"connections", json::array()}}},
                   {"x", 0.5},
                   {"y", 0.5}}),
              json::array());

    test::quit_program(program.running);
}

TEST(ProbesEndToEnd, RegionSelectFollowsAFileRewrittenInPlace) {
    // A red band across a grey field, then a 300 x 300 red square in its place under the same
    // name: the click at the middle answers the square, not the regions of the band.
    Program program(false);
    const fs::path file = program.photos / "square.jpg";
    const auto draw = [&](const std::string& shape) {
        return io_test::run_tool({"convert", "-size", "1200x800", "xc:rgb(128,128,128)", "-fill",
                                  "red", "-draw", shape, file.string()})
            .exit_code;
    };
    ASSERT_EQ(draw("rectangle 0,364 1199,436"), 0);
    ASSERT_TRUE(program.start());
    const std::string id = image_key(file);
    struct Extent {
        double x0 = 1, x1 = 0, y0 = 1, y1 = 0;
    };
    const auto click = [&] {
        const json grid = program.ask(
            "region_select",
            {{"imageId", id}, {"x", 0.5}, {"y", 0.5}, {"tolerance", 0.2}, {"grid", 160}});
        Extent e;
        if (!grid.is_array() || grid.size() != 160u * 160u) {
            ADD_FAILURE() << grid;
            return e;
        }
        for (int r = 0; r < 160; ++r)
            for (int c = 0; c < 160; ++c)
                if (grid[static_cast<std::size_t>(r * 160 + c)].get<int>() == 255) {
                    e.x0 = std::min(e.x0, c / 160.0);
                    e.x1 = std::max(e.x1, (c + 1) / 160.0);
                    e.y0 = std::min(e.y0, r / 160.0);
                    e.y1 = std::max(e.y1, (r + 1) / 160.0);
                }
        return e;
    };
    const Extent band = click();
    EXPECT_LT(band.x0, 0.05);
    EXPECT_GT(band.x1, 0.95);
    EXPECT_NEAR(band.y0, 0.46, 0.02);
    EXPECT_NEAR(band.y1, 0.54, 0.02);

    ASSERT_EQ(draw("rectangle 450,250 749,549"), 0);
    const Extent square = click();
    EXPECT_NEAR(square.x0, 0.375, 0.02);
    EXPECT_NEAR(square.x1, 0.625, 0.02);
    EXPECT_NEAR(square.y0, 0.3125, 0.02);
    EXPECT_NEAR(square.y1, 0.6875, 0.02);

    test::quit_program(program.running);
}

}  // namespace
