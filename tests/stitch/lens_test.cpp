#include "stitch/lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tervix::stitch {
namespace {

ModelDistortion model(std::string name, float a, float b, float c, float scale) {
    return {std::move(name), a, b, c, scale};
}

TEST(LensDistortion, UsabilityAndMonotonicity) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        LensDistortion lens;
        bool usable;
        bool monotonic;  // on a 3000 x 2000 frame
    };
    const Case cases[] = {
        {"radial 0", RadialDistortion{0.0}, true, true},
        {"radial -0.5 folds before the corner", RadialDistortion{-0.5}, true, false},
        {"radial nan", RadialDistortion{std::nan("")}, false, false},
        {"ptlens identity", model("ptlens", 0, 0, 0, 1), true, true},
        {"poly3 identity", model("poly3", 0, 0, 0, 1), true, true},
        {"poly3 a=-2 peaks before the corner", model("poly3", -2, 0, 0, 1), true, false},
        {"poly5 mild", model("poly5", 0.02f, -0.01f, 0, 1), true, true},
        {"radius scale 0", model("poly3", 0, 0, 0, 0), false, false},
        {"negative radius scale", model("poly3", 0, 0, 0, -1), false, false},
        {"infinite coefficient", model("ptlens", inf, 0, 0, 1), false, false},
        {"capitalised name", model("Poly3", 0, 0, 0, 1), false, false},
        {"unknown name", model("fisheye", 0, 0, 0, 1), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(distortion_model_usable(c.lens), c.usable) << c.name;
        if (c.usable) {
            EXPECT_EQ(lens_profile_monotonic(c.lens, 3000, 2000), c.monotonic) << c.name;
        }
    }
    EXPECT_FALSE(distortion_model_usable(NoDistortion{}));
}

TEST(LensDistortion, UndistortPoint) {
    // Radial k = 0.1 moves a point at normalised radius 1 outward by 10 %.
    const auto [x, y] = undistort_point(RadialDistortion{0.1}, 1000, 0, 3000, 2000);
    EXPECT_NEAR(x, 1100, 1e-9);
    EXPECT_EQ(y, 0);
    for (const LensDistortion& identity :
         {LensDistortion{RadialDistortion{0.0}}, LensDistortion{model("ptlens", 0, 0, 0, 1)},
          LensDistortion{model("poly3", 0, 0, 0, 1)}}) {
        const auto [ux, uy] = undistort_point(identity, 640, -300, 3000, 2000);
        EXPECT_NEAR(ux, 640, 1e-6);
        EXPECT_NEAR(uy, -300, 1e-6);
    }
    // A model point round-trips: distorting the undistorted radius gives the observed one back.
    const LensDistortion barrel = model("poly3", -0.05f, 0, 0, 1);
    const auto [ux, uy] = undistort_point(barrel, 800, 600, 3000, 2000);
    const double v = std::hypot(ux, uy) / 1000.0;
    EXPECT_NEAR(distortion_scale_at(barrel, v) * v, 1.0, 1e-7);
    EXPECT_NEAR(ux / uy, 800.0 / 600.0, 1e-9);
    // The radial scale inverts its own correction.
    const double s = distortion_scale_at(RadialDistortion{0.2}, 1.2);
    const double vv = s * 1.2;
    EXPECT_NEAR(vv * (1 + 0.2 * vv * vv), 1.2, 1e-9);
}

TEST(LensDistortion, ApplicableProfiles) {
    const engine::RgbaImage frame = engine::RgbaImage::create(30, 20);
    const engine::RgbaImage* frames[] = {&frame, &frame, &frame};
    const std::vector<LensDistortion> profiles = {NoDistortion{}, RadialDistortion{-0.5},
                                                  model("poly3", 0.01f, 0, 0, 1)};
    EXPECT_FALSE(applicable_lens_profile(profiles, frames, 0));
    EXPECT_FALSE(applicable_lens_profile(profiles, frames, 1));
    EXPECT_TRUE(applicable_lens_profile(profiles, frames, 2));
    EXPECT_FALSE(applicable_lens_profile(std::span(profiles).first(2), frames, 2));
    const std::uint64_t first_two[] = {0, 1};
    const std::uint64_t all[] = {0, 1, 2};
    EXPECT_TRUE(no_applicable_lens_profile(first_two, profiles, frames));
    EXPECT_FALSE(no_applicable_lens_profile(all, profiles, frames));
}

}  // namespace
}  // namespace tervix::stitch
