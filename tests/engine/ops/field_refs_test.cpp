// The field kernels and operations against references computed with SciPy and NumPy
// (tests/data/engine/field/make_field_refs.py): grey-level dilation and erosion, the Euclidean
// distance transform and the distance field, the guided filters of masks and images, and the
// colour-space transforms of 4096 random colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../ref_files.h"
#include "engine/distance.h"
#include "engine/morphology.h"
#include "field_test_util.h"

namespace tervix::engine::test {
namespace {

template <class T>
std::vector<T> read_ref(const std::string& name, std::size_t count) {
    return read_ref_file<T>("field", name, count);
}

SharedImage image_from(const std::vector<float>& rgba, std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    std::copy(rgba.begin(), rgba.end(), img.data.begin());
    return std::make_shared<const RgbaImage>(std::move(img));
}

void expect_near_all(std::span<const float> got, std::span<const float> want, float tol,
                     const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

TEST(FieldRefs, MorphologyMatchesGreyDilationAndErosionExactly) {
    const std::uint64_t w = 53, h = 41;
    const auto plane = read_ref<float>("morph_plane.f32", w * h);
    struct Case {
        const char* mode;
        const char* shape;
        std::uint64_t r;
    };
    for (const Case c :
         {Case{"dilate", "round", 3}, Case{"erode", "round", 5}, Case{"dilate", "round", 11},
          Case{"dilate", "square", 4}, Case{"erode", "square", 6}}) {
        const std::string name =
            std::string("morph_") + c.mode + "_" + c.shape + "_" + std::to_string(c.r) + ".f32";
        const auto want = read_ref<float>(name, w * h);
        const auto got = morphology_pass(plane, w, h, c.r, std::string(c.shape) == "round",
                                         std::string(c.mode) == "dilate");
        EXPECT_EQ(got, want) << name;
    }
}

TEST(FieldRefs, DistanceTransformAndFieldMatchTheExactTransform) {
    const std::uint64_t w = 61, h = 47;
    const auto inside = read_ref<std::uint8_t>("inside.u8", w * h);
    std::vector<std::uint8_t> outside(inside.size());
    for (std::size_t i = 0; i < inside.size(); ++i) outside[i] = inside[i] ^ 1;
    expect_near_all(euclidean_distance_transform(inside, w, h),
                    read_ref<float>("distance_to_inside.f32", w * h), 1e-4f, "to inside");
    expect_near_all(euclidean_distance_transform(outside, w, h),
                    read_ref<float>("distance_to_outside.f32", w * h), 1e-4f, "to outside");
    std::vector<float> mask(inside.size());
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = inside[i] ? 0.8f : 0.1f;
    auto r = run("tervix.distance_field", {{"max_distance", num(6)}},
                 {{"in", mask_value(mask_of(w, h, mask))}});
    ASSERT_TRUE(r);
    expect_near_all((*as_mask(*r))->values(), read_ref<float>("distance_field_6.f32", w * h), 1e-5f,
                    "distance field");
}

TEST(FieldRefs, GuidedFiltersMatchTheBoxMeanFormulation) {
    const std::uint64_t w = 48, h = 36;
    const SharedImage pic = image_from(read_ref<float>("guided_picture.f32", 4 * w * h), w, h);
    const SharedMask target = mask_of(w, h, read_ref<float>("guided_target.f32", w * h));
    for (const char* radius : {"3", "4.5"}) {
        const Params p = {{"radius", num(std::stod(radius))}, {"epsilon", num(0.01)}};
        auto m = run("tervix.guided_filter_mask", p,
                     {{"in", image_value(pic)}, {"target", mask_value(target)}});
        ASSERT_TRUE(m);
        expect_near_all((*as_mask(*m))->values(),
                        read_ref<float>(std::string("guided_mask_") + radius + ".f32", w * h),
                        1e-4f, std::string("mask at ") + radius);
        auto i = run("tervix.guided_filter", p, in_only(pic));
        ASSERT_TRUE(i);
        expect_near_all((*as_image(*i))->values(),
                        read_ref<float>(std::string("guided_image_") + radius + ".f32", 4 * w * h),
                        1e-4f, std::string("image at ") + radius);
    }
}

TEST(FieldRefs, ColourTransformsMatchThePrimariesAndCurves) {
    const std::uint64_t n = 4096;
    const auto colors = read_ref<float>("colors.f32", 3 * n);
    std::vector<float> rgba(4 * n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) rgba[4 * i + c] = colors[3 * i + c];
        rgba[4 * i + 3] = 0.5f;
    }
    const SharedImage in = image_from(rgba, 64, 64);
    const std::pair<const char*, const char*> pairs[] = {
        {"linear_rec709", "acescg"},  {"acescg", "linear_rec709"},      {"linear_rec709", "srgb"},
        {"srgb", "display_p3"},       {"linear_rec2020", "aces2065_1"}, {"acescg", "acescct"},
        {"acescct", "linear_rec709"}, {"linear_p3", "linear_rec2020"}, {"acescct", "srgb"}};
    for (const auto& [from, to] : pairs) {
        const auto want =
            read_ref<float>(std::string("color_") + from + "_to_" + to + ".f32", 3 * n);
        auto r =
            run("tervix.color_transform", {{"from", text(from)}, {"to", text(to)}}, in_only(in));
        ASSERT_TRUE(r);
        const RgbaImage& out = **as_image(*r);
        for (std::uint64_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out.data[4 * i + c], want[3 * i + c],
                            1e-5f * std::max(1.0f, std::fabs(want[3 * i + c])))
                    << from << " -> " << to << " colour " << i;
            ASSERT_EQ(out.data[4 * i + 3], 0.5f);
        }
    }
}

TEST(FieldRefs, Rec709ToRec2020IsThePublishedMatrix) {
    // The conversion matrix tabled for Rec.709 to Rec.2020 primaries (same white), to 4 places.
    const float m[3][3] = {
        {0.6274f, 0.3293f, 0.0433f}, {0.0691f, 0.9195f, 0.0114f}, {0.0164f, 0.0880f, 0.8956f}};
    RgbaImage img = RgbaImage::create(3, 1);
    for (int k = 0; k < 3; ++k) {
        RgbaPixel p{0, 0, 0, 1};
        p[k] = 1.0f;
        img.set_pixel(k, 0, p);
    }
    auto r = run("tervix.color_transform",
                 {{"from", text("linear_rec709")}, {"to", text("linear_rec2020")}},
                 in_only(std::make_shared<const RgbaImage>(std::move(img))));
    ASSERT_TRUE(r);
    for (int k = 0; k < 3; ++k)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR((*as_image(*r))->pixel(k, 0)[row], m[row][k], 1e-4f);
}

}  // namespace
}  // namespace tervix::engine::test
