// The colour grade, gamut map, chromatic adaptation and view transform against references
// computed in numpy from their formulas (tests/data/engine/colour/make_colour_refs.py) on 4,096
// random colours with negative, above-one and grey pixels.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::num;
using test::text;

constexpr std::uint64_t kSide = 64;

std::vector<float> read_floats(const std::string& name) {
    const std::string path = std::string(TERVIX_TESTDATA_DIR) + "/engine/colour/" + name;
    std::vector<float> v(kSide * kSide * 4);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const std::size_t got = std::fread(v.data(), sizeof(float), v.size(), f);
    std::fclose(f);
    if (got != v.size()) {
        ADD_FAILURE() << path << " holds " << got << " floats";
        return {};
    }
    return v;
}

struct RefCase {
    const char* file;
    const char* type;
    test::Params params;
};

TEST(ColourReferences, MatchTheNumpyFormulas) {
    const std::vector<float> pixels = read_floats("picture.f32");
    ASSERT_FALSE(pixels.empty());
    RgbaImage img = RgbaImage::create(kSide, kSide);
    std::copy(pixels.begin(), pixels.end(), img.data.data());
    const GatheredInputs in = test::in_only(std::make_shared<const RgbaImage>(std::move(img)));

    const RefCase cases[] = {
        {"grade_exposure.f32", "tervix.color_grade", {{"exposure", num(0.7)}}},
        {"grade_saturation.f32", "tervix.color_grade", {{"saturation", num(35)}}},
        {"grade_vibrance.f32", "tervix.color_grade", {{"vibrance", num(60)}}},
        {"gamut_map_100.f32", "tervix.gamut_map", {{"amount", num(100)}}},
        {"gamut_map_40.f32", "tervix.gamut_map", {{"amount", num(40)}}},
        {"adapt_a.f32", "tervix.chromatic_adapt", {{"illuminant", text("a")}}},
        {"adapt_f2.f32",
         "tervix.chromatic_adapt",
         {{"illuminant", text("f2")}, {"strength", num(70)}}},
        {"adapt_d50.f32", "tervix.chromatic_adapt", {{"illuminant", text("d50")}}},
        {"adapt_d65.f32", "tervix.chromatic_adapt", {{"illuminant", text("d65")}}},
        {"adapt_2000k.f32", "tervix.chromatic_adapt", {{"temperature", num(2000)}}},
        {"adapt_5000k.f32", "tervix.chromatic_adapt", {{"temperature", num(5000)}}},
        {"adapt_9000k.f32", "tervix.chromatic_adapt", {{"temperature", num(9000)}}},
        {"view_sigmoid.f32",
         "tervix.view_transform",
         {{"exposure_ev", num(0.5)}, {"contrast", num(140)}}},
        {"view_filmic.f32",
         "tervix.view_transform",
         {{"mode", text("filmic")}, {"white_ev", num(5)}}},
        {"view_aces.f32",
         "tervix.view_transform",
         {{"mode", text("aces")}, {"exposure_ev", num(-0.5)}}},
        {"view_agx.f32",
         "tervix.view_transform",
         {{"mode", text("agx")}, {"exposure_ev", num(0.3)}}},
    };
    for (const RefCase& c : cases) {
        const std::vector<float> want = read_floats(c.file);
        ASSERT_FALSE(want.empty()) << c.file;
        auto out = dispatch_op(test::type_node(c.type, c.params), in);
        ASSERT_TRUE(out) << c.file << ": " << out.error().message();
        const RgbaImage& got = **as_image(*out);
        float worst = 0.0f;
        std::size_t at = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const float d = std::fabs(got.data[i] - want[i]);
            if (!(d <= worst)) {
                worst = d;
                at = i;
            }
        }
        EXPECT_LE(worst, 2e-5f) << c.file << ": value " << at << " is " << got.data[at]
                                << ", the reference " << want[at];
    }
}

}  // namespace
}  // namespace tervix::engine
