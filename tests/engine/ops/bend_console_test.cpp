// The colour bend and the colour console: their readers, their per-pixel rules and the operations
// through the dispatch.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/ops/color_math.h"
#include "engine/ops/console.h"
#include "engine/ops/primitives.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::num;
using test::text;

float luma_of(const RgbaPixel& p) {
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// HSV hue in degrees of a pixel.
float hsv_hue(const RgbaPixel& p) {
    const float mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
    const float d = mx - mn;
    float h = mx == p[0]   ? std::fmod((p[1] - p[2]) / d, 6.0f)
              : mx == p[1] ? (p[2] - p[0]) / d + 2.0f
                           : (p[0] - p[1]) / d + 4.0f;
    h *= 60.0f;
    return h < 0.0f ? h + 360.0f : h;
}

TEST(ColorBend, IdentitiesKeepTheInputShared) {
    const SharedImage in = test::solid(3, 2, {0.6f, 0.3f, 0.3f, 1});
    for (const test::Params& p :
         {test::Params{}, test::Params{{"amount", num(0)}, {"dst_hue", num(120)}}}) {
        auto out = test::run_op("tervix.color_bend", p, test::in_only(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(as_image(*out)->get(), in.get());
    }
}

TEST(ColorBend, SourceColourTurnsToTheDestinationHueAtItsLuma) {
    const ColorBend s =
        color_bend_settings({{"dst_hue", num(120)}, {"amount", num(250)}, {"src_sat", num(0.5)}});
    EXPECT_EQ(s.amount, 1.0f);
    // HSV hue 0, saturation 0.5: (1, 0.5, 0.5) scaled.
    const RgbaPixel src{0.8f, 0.4f, 0.4f, 0.7f};
    const RgbaPixel out = color_bend_pixel(s, src);
    EXPECT_NEAR(hsv_hue(out), 120.0f, 0.05f);
    const float mx = std::max({out[0], out[1], out[2]}), mn = std::min({out[0], out[1], out[2]});
    EXPECT_NEAR((mx - mn) / mx, 0.5f, 1e-4f);
    EXPECT_NEAR(luma_of(out), luma_of(src), 1e-6f);
    EXPECT_EQ(out[3], 0.7f);
    // Far from the source (a blue): unchanged. Black and negative luma: unchanged.
    for (const RgbaPixel p :
         {RgbaPixel{0.1f, 0.1f, 0.9f, 1}, RgbaPixel{0, 0, 0, 1}, RgbaPixel{-0.5f, 0.1f, 0.1f, 1}})
        EXPECT_EQ(color_bend_pixel(s, p), p);
    // A grey moves only when the source is within the falloff of the origin.
    EXPECT_EQ(color_bend_pixel(s, {0.4f, 0.4f, 0.4f, 1}), (RgbaPixel{0.4f, 0.4f, 0.4f, 1}));
    const ColorBend near_grey =
        color_bend_settings({{"src_sat", num(0.1)}, {"dst_hue", num(240)}, {"dst_sat", num(0.5)}});
    const RgbaPixel grey = color_bend_pixel(near_grey, {0.4f, 0.4f, 0.4f, 1});
    EXPECT_GT(grey[2], grey[0]);
    EXPECT_NEAR(luma_of(grey), 0.4f, 1e-6f);
    // A falloff of 0 reads as 0.0001.
    EXPECT_EQ(color_bend_settings({{"falloff", num(0)}}).falloff, 0.0001f);
}

TEST(ConsoleBands, ReaderRulesAndFailures) {
    struct Case {
        std::string_view text;
        std::optional<std::string> error;
        std::vector<ConsoleBand> bands;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"  \n ", {}, {}},
        {R"({"id":"r","sat":-50})", "bands must be an array", {}},
        {R"([{"id":"r","sat":-50}])", {}, {{29.23f, 30, 0, 0, 0, -50, 0, 0}}},
        // Unknown ids need a centre; a centre is wrapped into 0..360.
        {R"([{"id":"skin","hue":10},{"id":"skin2","center":-320,"hue":10}])",
         {},
         {{40, 30, 0, 0, 10, 0, 0, 0}}},
        // The first of two equal ids wins, even when it changes nothing.
        {R"([{"id":"g"},{"id":"g","sat":20}])", {}, {}},
        {R"([{"id":"g","sat":20},{"id":"g","sat":40}])", {}, {{142.5f, 30, 0, 0, 0, 20, 0, 0}}},
        // Clamps: width 200 as 120, hue 90 as 60, lum -9 as -2.
        {R"([{"id":"b","width":200,"hue":90,"lum":-9,"vib":500}])",
         {},
         {{264.05f, 120, 0, 0, 60, 0, 100, -2}}},
        // The pull: length at most 1, angle of the vector.
        {R"([{"id":"c","wheel":[0,-3]},{"id":"y","wheel":[1]},7,{"id":5}])",
         {},
         {{194.77f, 30, -90, 1, 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = read_console_bands(c.text);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
            EXPECT_FALSE(console_bands_present(c.text));
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->size(), c.bands.size());
        for (std::size_t i = 0; i < c.bands.size(); ++i) {
            const ConsoleBand& a = (*got)[i];
            const ConsoleBand& b = c.bands[i];
            for (const auto& [x, y] : {std::pair{a.center, b.center},
                                       {a.width, b.width},
                                       {a.pull_angle, b.pull_angle},
                                       {a.pull_amount, b.pull_amount},
                                       {a.hue, b.hue},
                                       {a.sat, b.sat},
                                       {a.vib, b.vib},
                                       {a.lum, b.lum}})
                EXPECT_NEAR(x, y, 1e-3f);
        }
        EXPECT_EQ(console_bands_present(c.text), !c.bands.empty());
    }
    EXPECT_FALSE(read_console_bands("[{"));
}

// A flat picture of one Oklab hue (degrees) at chroma 0.12, lightness 0.6.
SharedImage hue_picture(float hue) {
    const float t = hue * 0.017453292f;
    const color::Rgb c = color::linear_from_oklab(0.6f, 0.12f * std::cos(t), 0.12f * std::sin(t));
    return test::solid(8, 6, {c.r, c.g, c.b, 0.8f});
}

float oklab_chroma(const RgbaPixel& p) {
    const color::Lab l = color::oklab_from_linear(p[0], p[1], p[2]);
    return std::hypot(l.a, l.b);
}

TEST(ColorConsole, BandsActByHueDistanceAndSpareGreys) {
    const std::string bands = R"([{"id":"r","sat":-50}])";
    const auto chroma_after = [&](float hue) {
        const SharedImage in = hue_picture(hue);
        auto out =
            test::run_op("tervix.color_console", {{"bands", text(bands)}}, test::in_only(in));
        if (!out) throw std::runtime_error(out.error().message());
        const RgbaPixel p = (*as_image(*out))->pixel(4, 3);
        EXPECT_EQ(p[3], 0.8f);
        return oklab_chroma(p) / oklab_chroma(in->pixel(0, 0));
    };
    EXPECT_NEAR(chroma_after(29.23f + 20), 0.5f, 1e-3f);
    const float between = chroma_after(29.23f + 45);
    EXPECT_GT(between, 0.5f);
    EXPECT_LT(between, 1.0f);
    EXPECT_NEAR(chroma_after(29.23f + 70), 1.0f, 1e-6f);
    // A grey is never changed, not even by exposure.
    const SharedImage grey = test::solid(8, 6, {0.3f, 0.3f, 0.3f, 1});
    auto out = test::run_op("tervix.color_console",
                            {{"bands", text(R"([{"id":"r","center":0,"width":120,"lum":1}])")}},
                            test::in_only(grey));
    ASSERT_TRUE(out);
    EXPECT_EQ((*as_image(*out))->pixel(2, 2), grey->pixel(2, 2));
    // No band: the input itself; unreadable bands: an error.
    auto none = test::run_op("tervix.color_console", {}, test::in_only(grey));
    ASSERT_TRUE(none);
    EXPECT_EQ(as_image(*none)->get(), grey.get());
    auto bad = test::run_op("tervix.color_console", {{"bands", text("{}")}}, test::in_only(grey));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("bands must be an array"), std::string::npos);
}

TEST(ColorConsole, PullMovesTheBandCentreToThePullAngle) {
    const SharedImage in = hue_picture(29.23f);
    auto out = test::run_op("tervix.color_console",
                            {{"bands", text(R"([{"id":"r","wheel":[1,0]}])")}}, test::in_only(in));
    ASSERT_TRUE(out);
    const color::Lab l = color::oklab_from_linear((*as_image(*out))->pixel(3, 3)[0],
                                                  (*as_image(*out))->pixel(3, 3)[1],
                                                  (*as_image(*out))->pixel(3, 3)[2]);
    EXPECT_NEAR(std::atan2(l.b, l.a) * 57.29578f, 0.0f, 0.05f);
}

}  // namespace
}  // namespace tervix::engine
