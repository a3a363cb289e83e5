// The lens flare operation: its early exits, the rig lights' placement and colours, the bright
// spots (cap, switched-off positions, regions of interest) and the occlusion at a source.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/ops/flare.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

const char* kPointLight = R"([{"kind":"point","px":0.3,"py":0.4,"depth":100,"flare":true,)"
                          R"("color":"#ffe0c0"}])";

SharedImage flare(const Params& p, GatheredInputs inputs) {
    auto r = run_op("tervix.flare", p, inputs);
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return nullptr;
    }
    return *as_image(*r);
}

bool same(const SharedImage& a, const SharedImage& b) {
    return std::equal(a->values().begin(), a->values().end(), b->values().begin(),
                      b->values().end());
}

std::string spots_json(int n, float first_x = 0.05f) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += R"({"x":)" + std::to_string(first_x + 0.05f * static_cast<float>(i)) +
             R"(,"y":0.5,"strength":)" + std::to_string(1.0 / (1 + i)) + R"(,"color":[1,0.9,0.7]})";
    }
    return s + "]";
}

TEST(Flare, WithoutLiveSourcesTheInputPassesOnUncopied) {
    const SharedImage in = solid(20, 10, {0.2f, 0.2f, 0.2f, 1.0f});
    const std::pair<const char*, Params> cases[] = {
        {"no parameters", {}},
        {"rig off, bright off", {{"lights", text(kPointLight)}, {"rig", num(0)}}},
        {"intensity 0", {{"lights", text(kPointLight)}, {"intensity", num(0)}}},
        {"not flaring", {{"lights", text(R"([{"kind":"point","on":true}])")}}},
        {"strength 0", {{"lights", text(R"([{"flare":true,"flare_strength":0}])")}}},
        {"off", {{"lights", text(R"([{"flare":true,"on":false}])")}}},
        {"bad JSON", {{"lights", text(R"([{"flare":true}] x)")}}},
        {"spots without bright", {{"spots", text(spots_json(3))}}},
    };
    for (const auto& [what, p] : cases) EXPECT_EQ(flare(p, in_only(in)), in) << what;
    const SharedImage lit = flare({{"lights", text(kPointLight)}}, in_only(in));
    EXPECT_NE(lit, in);
    EXPECT_GT(lit->pixel(6, 4)[0], 0.2f);
}

TEST(Flare, DirectionalLightsLieOnTheRimByAzimuthAndOutsideByElevation) {
    struct Case {
        float azimuth, elevation, aspect, u, v;
    };
    const Case cases[] = {
        {0, 0, 1, 1.0f, 0.5f},   {90, 0, 1, 0.5f, 0.0f},  {180, 0, 1, 0.0f, 0.5f},
        {270, 0, 1, 0.5f, 1.0f}, {0, 90, 1, 1.4f, 0.5f},  {0, 45, 1, 1.2f, 0.5f},
        {45, 0, 2, 0.75f, 0.0f}, {0, -30, 1, 1.0f, 0.5f}, {0, 200, 1, 1.4f, 0.5f},
    };
    for (const Case& c : cases) {
        FlareLight l;
        l.azimuth = c.azimuth;
        l.elevation = c.elevation;
        const auto [u, v] = ops::flare_light_position(l, c.aspect);
        EXPECT_NEAR(u, c.u, 1e-5f) << c.azimuth << " " << c.elevation;
        EXPECT_NEAR(v, c.v, 1e-5f) << c.azimuth << " " << c.elevation;
    }
    FlareLight spot;
    spot.kind = "spot";
    spot.px = 0.1f;
    spot.py = 0.9f;
    EXPECT_EQ(ops::flare_light_position(spot, 1.5f), (std::array<float, 2>{0.1f, 0.9f}));
}

TEST(Flare, LightColoursReadHexadecimalPairsAndMissingPairsAreFull) {
    const auto dec = [](float c) {
        return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    const std::pair<const char*, std::array<float, 3>> cases[] = {
        {"#ffffff", {1, 1, 1}},
        {"", {1, 1, 1}},
        {"#abc", {dec(171.0f / 255.0f), 1, 1}},
        {"##ff0000", {1, 0, 0}},
        {"+f0000", {dec(15.0f / 255.0f), 0, 0}},
        {"#zz8000", {1, dec(128.0f / 255.0f), 0}},
    };
    for (const auto& [t, want] : cases) {
        const auto c = ops::flare_light_colour(t);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], want[k], 1e-6f) << t << " " << k;
    }
}

TEST(Flare, AtMostSixteenSpotsAreDrawn) {
    const SharedImage in = solid(64, 32, {0.0f, 0.0f, 0.0f, 1.0f});
    const auto with = [&](int n) {
        return flare({{"bright", num(1)}, {"spots", text(spots_json(n))}, {"ghosts", num(2)}},
                     in_only(in));
    };
    EXPECT_TRUE(same(with(16), with(17)));
    EXPECT_FALSE(same(with(15), with(16)));
}

TEST(Flare, ASwitchedOffPositionRemovesTheSpotsWithinItsReach) {
    const SharedImage in = solid(40, 40, {0.0f, 0.0f, 0.0f, 1.0f});
    const std::string two = R"([{"x":0.2,"y":0.5,"strength":1,"color":[1,1,1]},)"
                            R"({"x":0.7,"y":0.3,"strength":0.5,"color":[1,0.5,0.2]}])";
    const std::string one = R"([{"x":0.2,"y":0.5,"strength":1,"color":[1,1,1]}])";
    const auto with_off = [&](const std::string& spots, const char* off) {
        return flare({{"bright", num(1)}, {"spots", text(spots)}, {"spots_off", text(off)}},
                     in_only(in));
    };
    const SharedImage only_first = with_off(one, "[]");
    EXPECT_TRUE(same(with_off(two, "[[0.71,0.29]]"), only_first));
    EXPECT_FALSE(same(with_off(two, "[[0.716,0.3]]"), only_first));
    EXPECT_FALSE(same(with_off(two, "[[0.7,0.284]]"), only_first));
}

TEST(Flare, ASpotAtTheCentreLandsOnTheLeftEdgeOfTheRightHalf) {
    const SharedImage in = solid(50, 100, {0.0f, 0.0f, 0.0f, 1.0f});
    const SharedImage out =
        flare({{"bright", num(1)},
               {"spots", text(R"([{"x":0.5,"y":0.5,"strength":1,"color":[1,1,1]}])")},
               {"roi_x", num(0.5)},
               {"roi_w", num(0.5)},
               {"veil", num(0)}},
              in_only(in));
    EXPECT_GT(out->pixel(0, 50)[0], 0.9f);
    EXPECT_GT(out->pixel(0, 50)[0], out->pixel(3, 50)[0]);
}

TEST(Flare, ALightBehindANearSurfaceIsHiddenInProportionToTheOcclusion) {
    const SharedImage in = solid(30, 30, {0.1f, 0.1f, 0.1f, 1.0f});
    const SharedMask near = std::make_shared<const MaskPlane>(MaskPlane::create(30, 30));
    GatheredInputs with_depth = in_only(in);
    with_depth.push_back({"depth", mask_value(near)});
    const Params base = {{"lights", text(kPointLight)}, {"veil", num(0)}};
    Params full = base;
    full.push_back({"occlusion", num(100)});
    EXPECT_EQ(flare(full, with_depth), in);
    Params half = base;
    half.push_back({"occlusion", num(50)});
    const SharedImage dimmed = flare(half, with_depth);
    const SharedImage open = flare(base, in_only(in));
    // Half the weight at the source, and half again at every pixel over the near surface.
    for (std::uint64_t i = 0; i < in->values().size(); i += 4)
        EXPECT_NEAR(dimmed->values()[i] - 0.1f, 0.25f * (open->values()[i] - 0.1f), 1e-6f);
}

}  // namespace
}  // namespace tervix::engine::test
