#include "stitch/warp.h"

#include <gtest/gtest.h>

#include "composite_fixtures.h"

namespace tervix::stitch {
namespace {

using testing::pattern_frame;
using testing::record_for;

TEST(WarpFrame, SingleFrameOnThePlaneReprojectsExactly) {
    // Facing forward at the canvas scale, canvas pixel (x, y) reads the frame at (x + 0.5,
    // y + 0.5): the mean of four neighbours. The last column and row are only neighbours.
    const engine::RgbaImage frame =
        pattern_frame(40, 30, [](std::uint64_t x, std::uint64_t y, int c) {
            return static_cast<float>(x * 3 + y * 7 + c) / 256.0f;
        });
    const WarpRecord record = record_for(frame, 55, 0);
    const auto canvas = plan_canvas({&record, 1}, Surface::Planar, 8000);
    ASSERT_TRUE(canvas);
    ASSERT_EQ(canvas->width, 40u);
    ASSERT_EQ(canvas->height, 30u);
    const WarpedFrame w = warp_frame(record, *canvas);
    const auto px = [&](std::uint64_t x, std::uint64_t y, int c) {
        return frame.data[(y * 40 + x) * 4 + c];
    };
    for (std::uint64_t y = 0; y < 30; ++y)
        for (std::uint64_t x = 0; x < 40; ++x) {
            const std::uint64_t i = y * 40 + x;
            if (x >= 39 || y >= 29) {
                EXPECT_EQ(w.weight.samples[i], 0.0f) << x << "," << y;
                EXPECT_EQ(w.red.samples[i], 0.0f);
                continue;
            }
            ASSERT_GT(w.weight.samples[i], 0.0f);
            const float want =
                0.25f * (px(x, y, 0) + px(x + 1, y, 0) + px(x, y + 1, 0) + px(x + 1, y + 1, 0));
            EXPECT_NEAR(w.red.samples[i], want, 2e-6f) << x << "," << y;
            const double wx = 1 - std::fabs(2 * (x + 0.5) / 40 - 1);
            const double wy = 1 - std::fabs(2 * (y + 0.5) / 30 - 1);
            EXPECT_FLOAT_EQ(w.weight.samples[i], static_cast<float>(std::max(0.0001, wx * wy)));
        }
}

TEST(WarpFrame, BehindAndBesideTheCameraStayUncovered) {
    const engine::RgbaImage frame = pattern_frame(64, 48, [](auto, auto, int) { return 0.5f; });
    const engine::RgbaImage other = pattern_frame(64, 48, [](auto, auto, int) { return 0.25f; });
    // Two frames a quarter turn apart on a cylinder: each covers its own part of the canvas.
    const std::vector<WarpRecord> records = {record_for(frame, 60, 0), record_for(other, 60, 1.6)};
    const auto canvas = plan_canvas(records, Surface::Cylindrical, 8000);
    ASSERT_TRUE(canvas);
    const WarpedFrame a = warp_frame(records[0], *canvas);
    const WarpedFrame b = warp_frame(records[1], *canvas);
    std::uint64_t only_a = 0, only_b = 0, both = 0, none = 0;
    for (std::uint64_t i = 0; i < a.weight.samples.size(); ++i) {
        const bool ca = a.weight.samples[i] > 0;
        const bool cb = b.weight.samples[i] > 0;
        only_a += ca && !cb;
        only_b += cb && !ca;
        both += ca && cb;
        none += !ca && !cb;
        if (ca) {
            EXPECT_GE(a.weight.samples[i], 0.0001f);
            EXPECT_FLOAT_EQ(a.red.samples[i], 0.5f);
        }
        if (!cb) {
            EXPECT_EQ(b.blue.samples[i], 0.0f);
        }
    }
    EXPECT_GT(only_a, 0u);
    EXPECT_GT(only_b, 0u);
    EXPECT_GT(none, 0u);  // the gap between them, above and below the frames' bent edges
    EXPECT_EQ(both, 0u);
}

TEST(WarpFrame, LensReadsTheRecordedPosition) {
    // With a lens, the warp reads the distorted source position: a frame of a radial k warps
    // like a plain frame sampled at the position the lens records.
    const engine::RgbaImage frame = pattern_frame(
        80, 80,
        [](std::uint64_t x, std::uint64_t y, int) { return static_cast<float>(x + 100 * y); });
    WarpRecord record = record_for(frame, 80, 0);
    record.lens = RadialDistortion{0.05};
    const auto canvas = plan_canvas({&record, 1}, Surface::Planar, 8000);
    ASSERT_TRUE(canvas);
    const WarpedFrame w = warp_frame(record, *canvas);
    for (std::uint64_t y = 5; y < canvas->height; y += 11)
        for (std::uint64_t x = 3; x < canvas->width; x += 13) {
            const auto [u, v] = canvas_pixel_surface(*canvas, x, y);
            const auto q = frame_source_position(record, {u, v, 1});
            ASSERT_TRUE(q);
            const bool inside = (*q)[0] >= 0 && (*q)[0] < 79 && (*q)[1] >= 0 && (*q)[1] < 79;
            const float got = w.red.samples[y * canvas->width + x];
            if (!inside) {
                EXPECT_EQ(got, 0.0f);
                continue;
            }
            // The pattern is linear, so the bilinear read is the position itself.
            EXPECT_NEAR(got, (*q)[0] + 100 * (*q)[1], 0.02) << x << "," << y;
            // The undistorted ray maps back to the recorded position: r shrinks, |q| < |p|.
            const double rp = std::hypot(u * 80, v * 80);
            const double rq = std::hypot((*q)[0] - 40, (*q)[1] - 40);
            if (rp > 1) {
                EXPECT_LT(rq, rp);
            }
        }
}

}  // namespace
}  // namespace tervix::stitch
