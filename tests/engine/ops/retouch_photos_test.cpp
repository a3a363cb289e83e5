// Paint, clone and the drop shadow on a photograph decoded by the io library.
#include <gtest/gtest.h>

#include "ops_test_util.h"
#include "photo_fixture.h"

namespace tervix::engine {
namespace {

using test::num;
using test::text;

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
    const RgbaImage over =
        run("tervix.blend", {},
            {{"base", test::image_value(photo)},
             {"blend", test::image_value(std::make_shared<const RgbaImage>(layer.clone()))}});
    const auto dx = static_cast<std::uint64_t>(0.2f * static_cast<float>(w));
    ASSERT_EQ(0.2f * static_cast<float>(w), static_cast<float>(dx)) << "a whole-pixel offset";
    std::uint64_t covered = 0;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            if (layer.pixel(x, y)[3] != 1.0f) continue;
            ++covered;
            const RgbaPixel got = over.pixel(x, y), want = photo->pixel(x + dx, y);
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], want[k], 1e-5f) << x << "," << y;
        }
    EXPECT_GT(covered, 100u);
    // Away from the stroke the picture is untouched.
    EXPECT_EQ(over.pixel(w - 1, 0), photo->pixel(w - 1, 0));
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
            if (in[3] == 1.0f) {
                ASSERT_EQ(got, in) << x << "," << y;
            } else if (in[3] == 0.0f && got[3] > 0.0f) {
                ++shaded;
                ASSERT_EQ(got[0], 0.0f) << x << "," << y;
            }
        }
    EXPECT_GT(shaded, 100u);
}

}  // namespace
}  // namespace tervix::engine
