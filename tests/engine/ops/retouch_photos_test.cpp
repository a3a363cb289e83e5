// Paint, clone and the drop shadow on a photograph decoded by the io library.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "ops_test_util.h"
#include "photo_fixture.h"

namespace tervix::engine {
namespace {

using test::num;
using test::text;

// A failed op becomes an exception carrying the engine's message, so the calling test fails there
// instead of going on without an image. The clone gives the caller pixels of its own, independent
// of the node value that ends with this function. Use it only for ops that output an image.
RgbaImage run(std::string_view type, const test::Params& params, GatheredInputs inputs) {
    auto out = test::run_op(type, params, inputs);
    if (!out) throw std::runtime_error(out.error().message());
    return (*as_image(*out))->clone();
}

TEST(RetouchOnAPhotograph, CloneBlendedOverThePictureCopiesTheSourceArea) {
    const SharedImage photo = test::flower_photo();
    const std::uint64_t w = photo->width, h = photo->height;
    // A hard stroke of radius 0.08 of the short side; the source 0.2 of the width to the right.
    const RgbaImage layer = run(
        "tervix.clone",
        {{"strokes", text(R"([{"points":[[0.3,0.5]],"radius":0.08,"hardness":1,"src_dx":0.2}])")}},
        test::in_only(photo));
    // Blend runs on its default settings, under which a layer pixel of alpha 1 has to replace the
    // base. The layer is cloned into the shared input because the loop below still reads its
    // alpha.
    const RgbaImage over =
        run("tervix.blend", {},
            {{"base", test::image_value(photo)},
             {"blend", test::image_value(std::make_shared<const RgbaImage>(layer.clone()))}});
    const auto dx = static_cast<std::uint64_t>(0.2f * static_cast<float>(w));
    // With a width of 510 the offset is 102 columns. A whole offset lets each clone pixel be
    // compared with one source pixel, with no interpolation.
    ASSERT_EQ(0.2f * static_cast<float>(w), static_cast<float>(dx)) << "a whole-pixel offset";
    std::uint64_t covered = 0;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // Partly covered pixels mix source and base, so only full coverage is compared. The
            // stroke ends near column 194, which keeps x + dx inside the picture.
            if (layer.pixel(x, y)[3] != 1.0f) continue;
            ++covered;
            const RgbaPixel got = over.pixel(x, y), want = photo->pixel(x + dx, y);
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k], 1e-5f) << x << "," << y;
        }
    // Without this count the loop would pass even if the stroke had covered nothing.
    EXPECT_GT(covered, 100u);
    // Away from the stroke the picture is untouched.
    EXPECT_EQ(over.pixel(w - 1, 0), photo->pixel(w - 1, 0));
}

TEST(RetouchOnAPhotograph, CloneAtAFractionalOffsetMixesTheFourSourcePixelsAroundIt) {
    // The clone of pixel (x, y) is the picture at (x + dx, y + dy) between pixel centres: with
    // dx = 52.887 and dy = 27.6906 it mixes columns x + 52 and x + 53 by 0.113 : 0.887 and rows
    // y + 27 and y + 28 by 0.3094 : 0.6906, never the pixels one further on.
    const SharedImage photo = test::flower_photo();
    const std::uint64_t w = photo->width, h = photo->height;
    // The offsets and weights worked out above hold only for a 510 x 532 picture, so another
    // fixture size stops the test here.
    ASSERT_EQ(w, 510u);
    ASSERT_EQ(h, 532u);
    const RgbaImage layer = run("tervix.clone",
                                {{"strokes", text(R"([{"points":[[0.4,0.45]],"radius":0.06,)"
                                                  R"("hardness":1,"src_dx":0.1037,)"
                                                  R"("src_dy":0.05205}])")}},
                                test::in_only(photo));
    const double dx = 0.1037f * 510.0f, dy = 0.05205f * 532.0f;
    std::uint64_t covered = 0;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            if (layer.pixel(x, y)[3] != 1.0f) continue;
            ++covered;
            // For x = 200, sx is 252.887: ix is 252 and tx 0.887, so column 253 gets the larger
            // weight. The cast equals the floor because sx and sy are never negative.
            const double sx = static_cast<double>(x) + dx, sy = static_cast<double>(y) + dy;
            const auto ix = static_cast<std::uint64_t>(sx), iy = static_cast<std::uint64_t>(sy);
            const double tx = sx - std::floor(sx), ty = sy - std::floor(sy);
            const RgbaPixel got = layer.pixel(x, y);
            for (int k = 0; k < 3; ++k) {
                const auto at = [&](std::uint64_t i, std::uint64_t j) {
                    return static_cast<double>(photo->pixel(i, j)[k]);
                };
                // Blend across the columns on both rows first, then down between the two rows by
                // ty.
                const double top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
                const double bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
                const double want = std::clamp(top * (1 - ty) + bottom * ty, 0.0, 1.0);
                ASSERT_NEAR(got[k], want, 2e-5) << x << "," << y << " channel " << k;
            }
        }
    EXPECT_GT(covered, 1000u);
}

TEST(RetouchOnAPhotograph, DropShadowDarkensOnlyOutsideTheOpaqueArea) {
    const SharedImage photo = test::flower_photo();
    const RgbaImage painted = run(
        "tervix.paint",
        {{"strokes",
          text(
              R"([{"points":[[0.25,0.3],[0.7,0.6]],"radius":0.12,"hardness":1,"color":"#3080ff"}])")}},
        test::in_only(photo));
    const auto layer = std::make_shared<const RgbaImage>(painted.clone());
    const RgbaImage shadow =
        run("tervix.fx_shadow", {{"size", num(20)}, {"distance", num(10)}}, test::in_only(layer));
    std::uint64_t shaded = 0;
    for (std::uint64_t y = 0; y < layer->height; ++y)
        for (std::uint64_t x = 0; x < layer->width; ++x) {
            const RgbaPixel in = layer->pixel(x, y), got = shadow.pixel(x, y);
            // Opaque paint must come through bit for bit. Pixels with an alpha strictly between 0
            // and 1 are left unchecked, since paint and shadow can mix there.
            if (in[3] == 1.0f) {
                ASSERT_EQ(got, in) << x << "," << y;
            } else if (in[3] == 0.0f && got[3] > 0.0f) {
                ++shaded;
                // The paint's red is 0x30, so a red of exactly 0 shows black shadow and not spread
                // paint.
                ASSERT_EQ(got[0], 0.0f) << x << "," << y;
            }
        }
    EXPECT_GT(shaded, 100u);
}

}  // namespace
}  // namespace tervix::engine
