// Fog against references computed in numpy from its formulas
// (tests/data/engine/depth/make_fog_refs.py) on a random 48 x 32 picture and a depth ramp that
// runs past both ends of 0..1, with the texture off.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::num;

// Raw float files supply a picture, a depth plane and one expected result per case. The test wraps
// picture and depth as shared inputs, runs the fog operation on them once per parameter set and
// compares every output float, alpha included. The two sizes fix how many floats each file must
// supply: 6144 for a picture, 1536 for the depth.
constexpr std::uint64_t kW = 48;
constexpr std::uint64_t kH = 32;

// Reads headerless floats in the machine's own byte order. Fatal assertions need a void function,
// so a failed open or short read is recorded as a non-fatal failure and returned as an empty
// vector, which the caller must check before using it.
std::vector<float> read_floats(const std::string& name, std::size_t count) {
    const std::string path = std::string(TERVIX_TESTDATA_DIR) + "/engine/depth/" + name;
    std::vector<float> v(count);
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

TEST(FogReferences, MatchTheNumpyFormulas) {
    const std::vector<float> pixels = read_floats("picture.f32", kW * kH * 4);
    const std::vector<float> depth = read_floats("depth.f32", kW * kH);
    ASSERT_FALSE(pixels.empty());
    ASSERT_FALSE(depth.empty());
    RgbaImage img = RgbaImage::create(kW, kH);
    std::copy(pixels.begin(), pixels.end(), img.data.data());
    MaskPlane plane = MaskPlane::create(kW, kH);
    std::copy(depth.begin(), depth.end(), plane.data.data());
    // The buffers move into shared constant values, so all cases read the same inputs; img and
    // plane are spent after this.
    const GatheredInputs inputs = {
        {"in", test::image_value(std::make_shared<const RgbaImage>(std::move(img)))},
        {"depth", test::mask_value(std::make_shared<const MaskPlane>(std::move(plane)))}};

    struct RefCase {
        const char* file;
        test::Params params;
    };
    const RefCase cases[] = {
        {"fog_defaults.f32", {{"density", num(100)}}},
        {"fog_thin.f32",
         {{"density", num(35)}, {"start", num(20)}, {"falloff", num(80)}, {"desat", num(60)}}},
        {"fog_steep.f32",
         {{"density", num(70)},
          {"falloff", num(0)},
          {"fog_hue", num(30)},
          {"fog_sat", num(80)},
          {"fog_level", num(40)}}},
        {"fog_levelled.f32",
         {{"density", num(90)},
          {"depth_black", num(0.2)},
          {"depth_white", num(0.9)},
          {"depth_gamma", num(1.8)},
          {"depth_black_soft", num(40)},
          {"depth_white_soft", num(20)},
          {"fog_hue", num(-100)}}},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<float> want = read_floats(c.file, kW * kH * 4);
        ASSERT_FALSE(want.empty());
        const OpResult r = test::run_op("tervix.fog", c.params, inputs);
        ASSERT_TRUE(r) << r.error().message();
        const SharedImage* out = as_image(*r);
        ASSERT_TRUE(out);
        // The reported index counts interleaved floats: value 1000 is channel 0 of pixel 250, at x
        // 10, y 5.
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR((*out)->data[i], want[i], 1e-5f) << "value " << i;
    }
}

}  // namespace
}  // namespace tervix::engine
