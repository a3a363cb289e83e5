// The gradient and colour range masks against references computed in numpy from their formulas
// (tests/data/engine/masks/make_mask_refs.py): a 97 x 61 float picture with negative, above-one
// and grey pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

constexpr std::uint64_t kW = 97;
constexpr std::uint64_t kH = 61;

std::vector<float> read_floats(const std::string& name, std::size_t count) {
    const std::string path = std::string(TERVIX_TESTDATA_DIR) + "/engine/masks/" + name;
    std::vector<float> v(count);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const std::size_t got = std::fread(v.data(), sizeof(float), count, f);
    std::fclose(f);
    if (got != count) {
        ADD_FAILURE() << path << " holds " << got << " floats, not " << count;
        return {};
    }
    return v;
}

struct RefCase {
    const char* file;
    const char* type;
    Params params;
    float tolerance;
};

TEST(MaskReferences, MatchTheNumpyFormulas) {
    const std::vector<float> pixels = read_floats("picture.f32", kW * kH * 4);
    ASSERT_FALSE(pixels.empty());
    RgbaImage img = RgbaImage::create(kW, kH);
    std::copy(pixels.begin(), pixels.end(), img.data.data());
    const GatheredInputs in = in_only(std::make_shared<const RgbaImage>(std::move(img)));

    const RefCase cases[] = {
        {"linear.f32", "tervix.linear_mask",
         {{"angle", num(30)}, {"position", num(0.45)}, {"span", num(0.3)}}, 1e-5f},
        {"radial_ellipse.f32", "tervix.radial_mask",
         {{"center_x", num(0.45)}, {"center_y", num(0.55)}, {"radius", num(0.35)},
          {"feather", num(0.4)}, {"aspect", num(1.5)}, {"rotation", num(20)}},
         1e-5f},
        {"radial_rectangle.f32", "tervix.radial_mask",
         {{"center_x", num(0.5)}, {"center_y", num(0.5)}, {"radius", num(0.3)},
          {"feather", num(0.3)}, {"aspect", num(2)}, {"rotation", num(35)},
          {"shape", text("rectangle")}},
         1e-5f},
        {"range.f32", "tervix.range_mask",
         {{"luma_low", num(0.2)}, {"luma_high", num(0.8)}, {"sat_low", num(0.1)},
          {"sat_high", num(0.9)}, {"hue_center", num(40)}, {"hue_width", num(60)},
          {"softness", num(0.15)}},
         1e-5f},
        {"hue_range.f32", "tervix.hue_range_mask",
         {{"band_center", num(250)}, {"hue_range", num(80)}, {"hue_falloff", num(40)}}, 2e-5f},
        {"color_range.f32", "tervix.color_range_mask",
         {{"color", text("#C08040")}, {"range", num(0.3)}, {"falloff", num(0.2)}}, 1e-5f},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<float> expected = read_floats(c.file, kW * kH);
        ASSERT_FALSE(expected.empty());
        graph::Node node = type_node(c.type, {}, "n");
        node.params.clear();
        for (const auto& [k, v] : c.params) node.params.insert_or_assign(k, v);
        auto r = dispatch_op(node, in);
        ASSERT_TRUE(r) << r.error().message();
        const MaskPlane& m = **as_mask(*r);
        ASSERT_EQ(m.pixel_count(), expected.size());
        float worst = 0.0f;
        std::size_t at = 0;
        int partial = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const float e = std::fabs(m.values()[i] - expected[i]);
            if (expected[i] > 0.01f && expected[i] < 0.99f) ++partial;
            if (e > worst) {
                worst = e;
                at = i;
            }
        }
        EXPECT_LE(worst, c.tolerance) << "pixel " << at % kW << ", " << at / kW << ": "
                                      << m.values()[at] << " against " << expected[at];
        EXPECT_GT(partial, 50) << "the case should exercise the soft edges";
    }
}

}  // namespace
}  // namespace tervix::engine::test
