#include "stitch/canvas.h"

#include <gtest/gtest.h>

#include <numbers>

#include "composite_fixtures.h"
#include "stitch/warp.h"

namespace tervix::stitch {
namespace {

using testing::record_for;

constexpr double kPi = std::numbers::pi;
constexpr double kBin = 2 * kPi / 720;

// Width of a frame whose horizontal field of view is fov_deg at focal f.
std::uint64_t width_for_fov(double f, double fov_deg) {
    return static_cast<std::uint64_t>(std::round(2 * f * std::tan(fov_deg / 2 * kPi / 180)));
}

TEST(CanvasTurn, GapsAndFullCircle) {
    const double f = 500;
    const engine::RgbaImage frame = engine::RgbaImage::create(width_for_fov(f, 40), 300);
    struct Case {
        const char* name;
        std::vector<double> yaws_deg;
        double turn;
    };
    std::vector<double> circle;
    for (int k = 0; k < 12; ++k) circle.push_back(k * 30.0 - 180);
    const Case cases[] = {
        // Two frames covering 60 degrees around azimuth 90: the 300-degree gap's middle (-90)
        // goes to the canvas edge, so the frames land at azimuth 0, the canvas middle.
        {"300-degree gap", {80, 100}, -kPi / 2},
        {"full circle", circle, 0},
        // Two gaps of 140 degrees: the first walking forward from the first covered bin (the
        // frame at 180 degrees covers bin 0) is centred on -90 degrees.
        {"equal gaps", {0, 180}, -kPi / 2},
    };
    for (const Case& c : cases) {
        std::vector<WarpRecord> records;
        for (double y : c.yaws_deg) records.push_back(record_for(frame, f, y * kPi / 180));
        EXPECT_NEAR(choose_canvas_turn(records), c.turn, 2 * kBin) << c.name;
    }
}

TEST(CanvasTurn, PanoramaSitsInTheMiddleOfTheCanvas) {
    const double f = 500;
    const engine::RgbaImage frame = engine::RgbaImage::create(width_for_fov(f, 40), 300);
    const std::vector<WarpRecord> records = {record_for(frame, f, 80 * kPi / 180),
                                             record_for(frame, f, 100 * kPi / 180)};
    const auto canvas = plan_canvas(records, Surface::Cylindrical, 100000);
    ASSERT_TRUE(canvas);
    // 60 degrees of azimuth at the mean focal length, not a canvas split around the circle.
    EXPECT_NEAR(static_cast<double>(canvas->width), f * kPi / 3, 2);
    EXPECT_NEAR(canvas->min_x, -f * kPi / 6, f * kBin);  // the turn is good to a bin
}

TEST(CanvasSize, MaxEdgeExactlyAndOnePixelOver) {
    const engine::RgbaImage frame = engine::RgbaImage::create(640, 400);
    const std::vector<WarpRecord> records = {record_for(frame, 600, -0.2),
                                             record_for(frame, 600, 0.2)};
    for (Surface s : {Surface::Planar, Surface::Cylindrical, Surface::Spherical}) {
        const auto free = plan_canvas(records, s, 1ull << 40);
        ASSERT_TRUE(free);
        EXPECT_EQ(free->projection.scale, 600.0);
        const std::uint64_t edge = std::max(free->width, free->height);
        const auto exact = plan_canvas(records, s, edge);
        ASSERT_TRUE(exact);
        EXPECT_EQ(exact->width, free->width);
        EXPECT_EQ(exact->height, free->height);
        EXPECT_EQ(exact->projection.scale, 600.0);
        const auto over = plan_canvas(records, s, edge - 1);
        ASSERT_TRUE(over);
        EXPECT_DOUBLE_EQ(over->projection.scale,
                         600.0 * static_cast<double>(edge - 1) / static_cast<double>(edge));
        EXPECT_LE(std::max(over->width, over->height), edge - 1);
        // A tiny canvas keeps at least one pixel each way; no edge allowed gives none.
        const auto tiny = plan_canvas(records, s, 1);
        ASSERT_TRUE(tiny);
        EXPECT_EQ(tiny->width, 1u);
        EXPECT_EQ(tiny->height, 1u);
        EXPECT_FALSE(plan_canvas(records, s, 0));
    }
}

TEST(CanvasSize, PlaneSkipsFramesLookingAway) {
    const engine::RgbaImage frame = engine::RgbaImage::create(320, 200);
    const std::vector<WarpRecord> away = {record_for(frame, 300, kPi)};
    EXPECT_FALSE(plan_canvas(away, Surface::Planar, 8000));
    // The cylinder shows it; beside a frame facing forward, the plane keeps the forward one.
    EXPECT_TRUE(plan_canvas(away, Surface::Cylindrical, 8000));
    const std::vector<WarpRecord> both = {record_for(frame, 300, 0), record_for(frame, 300, kPi)};
    const auto canvas = plan_canvas(both, Surface::Planar, 8000);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->width, 320u);
    EXPECT_EQ(canvas->height, 200u);
    EXPECT_FALSE(plan_canvas({}, Surface::Planar, 8000));
}

TEST(CanvasSize, LensBoundsUseTheUndistortedEdges) {
    const engine::RgbaImage frame = engine::RgbaImage::create(400, 400);
    WarpRecord plain = record_for(frame, 400, 0);
    WarpRecord barrel = plain;
    // Undistorted offset = observed offset (1 + k r^2): a positive k widens the view.
    barrel.lens = RadialDistortion{0.1};
    const auto a = plan_canvas({&plain, 1}, Surface::Planar, 8000);
    const auto b = plan_canvas({&barrel, 1}, Surface::Planar, 8000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width, 400u);
    EXPECT_EQ(b->width, 480u);  // the corners, at r = sqrt 2, move out by 20 %
}

TEST(WorkingBytes, PerPixelSeamsAndFrames) {
    const engine::RgbaImage frame = engine::RgbaImage::create(30, 20);
    const std::vector<WarpRecord> two = {record_for(frame, 30, 0), record_for(frame, 30, 0)};
    // (16 * 2 + 16 * 4 + 52) per pixel, (16 * 2 + 90) per seam cell, 16 per frame pixel.
    EXPECT_EQ(composite_working_bytes(two, 100, 50, 4, true).value(),
              148u * 5000 + 122u * 5000 + 2 * 16 * 600);
    EXPECT_EQ(composite_working_bytes(two, 100, 50, 0, false).value(),
              (32u + 16 + 52) * 5000 + 2 * 16 * 600);
    // Seam cells stop at 2^19.
    EXPECT_EQ(composite_working_bytes(two, 1000, 1000, 1, true).value(),
              100u * 1000000 + 122u * 524288 + 2 * 16 * 600);
    const auto huge = composite_working_bytes(two, 1ull << 32, 1ull << 32, 1, true);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, engine::MemoryError::Kind::TooLarge);
}

}  // namespace
}  // namespace tervix::stitch
