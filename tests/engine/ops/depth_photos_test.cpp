// The depth operations on a photograph whose depth is its own luma (through "tervix.measure").
#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "engine/fog.h"
#include "ops_test_util.h"
#include "photo_fixture.h"

namespace tervix::engine {
namespace {

using test::num;

// If measuring fails, the depth entry is left out and the list has one element. Callers therefore
// assert a size of 2 first; otherwise fog and depth of field would quietly pass the photograph
// through.
GatheredInputs photo_with_luma_depth() {
    const SharedImage photo = test::flower_photo();
    const OpResult depth = test::run_op("tervix.measure", {}, test::in_only(photo));
    // The message is chosen by a condition so that error() is not called on a successful result.
    EXPECT_TRUE(depth) << (depth ? "" : depth.error().message());
    GatheredInputs inputs = test::in_only(photo);
    if (depth) inputs.push_back({"depth", *depth});
    return inputs;
}

// The mean over the pixels of their distance to a colour.
double mean_distance(const RgbaImage& img, const std::array<float, 3>& to) {
    // Pixels are four interleaved floats; the distance is Euclidean over the three colours and
    // leaves alpha out. The image must not be empty, since the sum is divided by the pixel count.
    double sum = 0.0;
    for (std::uint64_t i = 0; i < img.width * img.height; ++i) {
        double s = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = img.data[4 * i + k] - to[k];
            s += d * d;
        }
        sum += std::sqrt(s);
    }
    return sum / static_cast<double>(img.width * img.height);
}

TEST(DepthPhotos, FogMovesTheMeanColourTowardsTheFog) {
    const GatheredInputs inputs = photo_with_luma_depth();
    ASSERT_EQ(inputs.size(), 2u);
    const OpResult r = test::run_op("tervix.fog", {{"density", num(100)}}, inputs);
    ASSERT_TRUE(r) << r.error().message();
    const RgbaImage& out = **as_image(*r);
    // These are the fog's default colour values, as the call below sets only the density.
    const auto fog = fog_color(220.0f, 10.0f, 72.0f);
    const double before = mean_distance(**as_image(inputs[0].value), fog);
    const double after = mean_distance(out, fog);
    // The mean distance must shrink by more than a fifth, which a mere rounding change could not
    // achieve.
    EXPECT_LT(after, 0.8 * before);
}

TEST(DepthPhotos, DepthOfFieldAndKeyLightChangeThePictureAndStayFinite) {
    const GatheredInputs inputs = photo_with_luma_depth();
    ASSERT_EQ(inputs.size(), 2u);
    const RgbaImage& photo = **as_image(inputs[0].value);
    const test::Params cases[] = {
        {{"aperture", num(60)}, {"focus", num(30)}, {"glow", num(50)}},
        {{"strength", num(60)}},
        {{"strength", num(60)}, {"depth_measured", num(1)}},
    };
    // Entry c names the operation that runs with cases[c], so the two lists must keep the same
    // order and length.
    const char* types[] = {"tervix.dof", "tervix.key_light", "tervix.key_light"};
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(types[c]);
        const OpResult r = test::run_op(types[c], cases[c], inputs);
        ASSERT_TRUE(r) << r.error().message();
        const RgbaImage& out = **as_image(*r);
        ASSERT_EQ(out.width, photo.width);
        double changed = 0.0;
        for (std::size_t i = 0; i < out.data.size(); ++i) {
            // Finiteness is asserted before the value is added, because one NaN would spoil the
            // whole sum.
            ASSERT_TRUE(std::isfinite(out.data[i])) << i;
            changed += std::fabs(out.data[i] - photo.data[i]);
        }
        // The mean change per stored value, alpha included, must exceed 0.001, so an operation
        // that returned its input would fail.
        EXPECT_GT(changed / static_cast<double>(out.data.size()), 1e-3);
    }
}

}  // namespace
}  // namespace tervix::engine
