// The colour bend and the colour console: their readers, their per-pixel rules and the operations
// through the dispatch.
#include <bit>
#include <cmath>
#include <span>

#include <gtest/gtest.h>

#include "engine/ops/color_math.h"
#include "engine/ops/console.h"
#include "engine/ops/primitives.h"
#include "engine/plane_filters.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::num;
using test::text;

// The weights add up to 1, so a grey's luma is its own channel value: (0.4, 0.4, 0.4) gives 0.4,
// which the near-grey check of the bend relies on.
float luma_of(const RgbaPixel& p) {
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// HSV hue in degrees of a pixel.
float hsv_hue(const RgbaPixel& p) {
    // The channels must not all be equal: with d at 0 the division below is 0/0 and the hue is
    // NaN.
    const float mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
    const float d = mx - mn;
    float h = mx == p[0]   ? std::fmod((p[1] - p[2]) / d, 6.0f)
              : mx == p[1] ? (p[2] - p[0]) / d + 2.0f
                           : (p[0] - p[1]) / d + 4.0f;
    // fmod keeps the sign of its argument, so a red leaning to blue comes out negative here, and
    // the return lifts it by a full turn: -30 becomes 330.
    h *= 60.0f;
    return h < 0.0f ? h + 360.0f : h;
}

TEST(ColorBend, IdentitiesKeepTheInputShared) {
    const SharedImage in = test::solid(3, 2, {0.6f, 0.3f, 0.3f, 1});
    for (const test::Params& p :
         {test::Params{}, test::Params{{"amount", num(0)}, {"dst_hue", num(120)}}}) {
        auto out = test::run_op("tervix.color_bend", p, test::in_only(in));
        ASSERT_TRUE(out);
        // Compares pointers, not pixels: an identity has to hand back the very picture it was
        // given, so an equal copy would fail.
        EXPECT_EQ(as_image(*out)->get(), in.get());
    }
}

TEST(ColorBend, SourceColourTurnsToTheDestinationHueAtItsLuma) {
    const ColorBend s =
        color_bend_settings({{"dst_hue", num(120)}, {"amount", num(250)}, {"src_sat", num(0.5)}});
    // An amount of 250 is read as 1, full strength, so the exact hue below is expected without any
    // mix of the source.
    EXPECT_EQ(s.amount, 1.0f);
    // HSV hue 0, saturation 0.5: (1, 0.5, 0.5) scaled.
    const RgbaPixel src{0.8f, 0.4f, 0.4f, 0.7f};
    // Hue 120 at saturation 0.5 has the shape (k, 2k, k), whose luma is 1.7152k. The source's luma
    // is 0.48504, so k is about 0.283 and the result about (0.283, 0.566, 0.283).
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
    // A grey has saturation 0. The source used above lies 0.5 away from it and leaves it alone;
    // this one, at saturation 0.1, is near enough to move it.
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
        // Empty when the text must be read successfully; otherwise the exact message expected.
        std::optional<std::string> error;
        // The positional values in the table are centre, width, pull angle, pull amount, hue, sat,
        // vib and lum, in that order.
        std::vector<ConsoleBand> bands;
    };
    // Bands that end up changing nothing are expected to be dropped, not returned as zeros. That
    // is why a lone id, a wheel with one number and entries that are no usable object leave no
    // trace in the lists. A width that isn't given reads as 30.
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
        // A vector too long for floats keeps its direction.
        {R"([{"id":"m","wheel":[1e300,-2e300]}])", {}, {{328.36f, 30, -63.434948f, 1, 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = read_console_bands(c.text);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
            // The presence check has no way to report an error, so unreadable text has to count as
            // no bands.
            EXPECT_FALSE(console_bands_present(c.text));
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        // Stops the test on a size mismatch, since the loop below indexes both lists by the
        // expected size.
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
        // The quick check must agree with the full reader: true exactly when at least one band
        // survives, so text holding just an idle band is false.
        EXPECT_EQ(console_bands_present(c.text), !c.bands.empty());
    }
    EXPECT_FALSE(read_console_bands("[{"));
}

// A flat picture of one Oklab hue (degrees) at chroma 0.12, lightness 0.6.
SharedImage hue_picture(float hue) {
    // Degrees to radians. Since the picture is flat, smoothing its chroma changes nothing, and the
    // tests using it see the band rule without the blur.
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
    // Returns the chroma after the operation as a share of the chroma before it: 1 means
    // untouched, 0.5 means halved.
    const auto chroma_after = [&](float hue) {
        const SharedImage in = hue_picture(hue);
        auto out =
            test::run_op("tervix.color_console", {{"bands", text(bands)}}, test::in_only(in));
        // The fatal ASSERT macros return without a value and so can't be used in a lambda that
        // returns a float; throwing fails the test instead.
        if (!out) throw std::runtime_error(out.error().message());
        const RgbaPixel p = (*as_image(*out))->pixel(4, 3);
        EXPECT_EQ(p[3], 0.8f);
        return oklab_chroma(p) / oklab_chroma(in->pixel(0, 0));
    };
    // 20 degrees is within the band's width of 30, so the weight is 1 and the factor is 1 - 50/100
    // = 0.5.
    EXPECT_NEAR(chroma_after(29.23f + 20), 0.5f, 1e-3f);
    // At 45 degrees the band is halfway through its fade from 30 to 60: the smoothstep weight is
    // 0.5 and the chroma factor about 0.75.
    const float between = chroma_after(29.23f + 45);
    EXPECT_GT(between, 0.5f);
    EXPECT_LT(between, 1.0f);
    EXPECT_NEAR(chroma_after(29.23f + 70), 1.0f, 1e-6f);
    // A grey is never changed, not even by exposure.
    const SharedImage grey = test::solid(8, 6, {0.3f, 0.3f, 0.3f, 1});
    // With width 120 the fade would end at 240 degrees, while two hues are at most 180 apart. So
    // the band reaches any hue with at least half weight, and nothing but the chroma gate can
    // spare the grey.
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
    // The wheel [1, 0] is a full pull towards angle 0, so a pixel at the band's centre turns by
    // -29.23 degrees. The expected angle is far from the jump of atan2 at 180, so no wrapping is
    // needed.
    EXPECT_NEAR(std::atan2(l.b, l.a) * 57.29578f, 0.0f, 0.05f);
}


// The per-pixel rule in double precision, with atan2, cos and sin of the C library: the pixel
// (r, g, b) with smoothed chroma (sa, sb) through the bands; false when it is kept as it is.
bool console_reference(std::span<const ConsoleBand> bands, const double px[3], double sa,
                       double sb, double out[3]) {
    const double deg = 180.0 / 3.14159265358979323846;
    // Folds an angle into the range above -180 up to 180, the short way round: 350 becomes -10 and
    // -190 becomes 170.
    const auto wrap = [](double x) {
        x = std::fmod(x, 360.0);
        if (x < 0) x += 360.0;
        return x > 180.0 ? x - 360.0 : x;
    };
    // Two chromas are in play: the smoothed one (sa, sb) chooses the bands and their weights,
    // while the pixel's own (A, B), worked out below, is what gets turned and scaled.
    double hs = std::fmod(std::atan2(sb, sa) * deg, 360.0);
    if (hs < 0) hs += 360.0;
    const double cs = std::hypot(sa, sb);
    // Negative channels are raised to 0 before the cone mix, so a changed pixel loses its negative
    // part; a kept pixel still has it, because the caller then expects the input's bits.
    const double r = std::max(px[0], 0.0), g = std::max(px[1], 0.0), b = std::max(px[2], 0.0);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    const double cp = std::hypot(A, B);
    // A smoothstep over chroma 0.01 to 0.05, taking the smaller of the two chromas so that a grey
    // beside a vivid area is spared too. A chroma of 0.03 gives gt 0.5 and a gate of 0.5.
    const double gt = std::clamp((std::min(cs, cp) - 0.01) / 0.04, 0.0, 1.0);
    const double gate = gt * gt * (3 - 2 * gt);
    // Written as a negated test so that a NaN gate also keeps the pixel; gate <= 0 would be false
    // for NaN and let it through.
    if (!(gate > 0)) return false;
    // Vibrance favours weak colours: q falls from 1 at no chroma to 0 at 0.3 and above, so a
    // smoothed chroma of 0.15 gets half the effect.
    const double q = 1 - std::min(cs / 0.3, 1.0);
    double shift = 0, exposure = 0, chroma = 1;
    for (const ConsoleBand& band : bands) {
        const double d = std::fabs(wrap(hs - band.center));
        double w = gate;
        if (d > band.width) {
            // The fade runs from one width to two widths from the centre. At width 60 and distance
            // 75, u is 0.75 and the weight is 0.84 of the gate.
            const double u = 1 - std::min((d - band.width) / band.width, 1.0);
            w = gate * u * u * (3 - 2 * u);
        }
        if (!(w > 0.0001)) continue;
        // The pull is two short turns, from the pixel's hue to the centre and from there to the
        // pull angle. For a pixel at 49.23 with centre 29.23 and angle 0 that is -20 - 29.23,
        // landing on 0. Overlapping bands add their turns.
        shift += w * (band.hue + band.pull_amount * (wrap(band.center - hs) +
                                                     wrap(band.pull_angle - band.center)));
        exposure += w * band.lum;
        chroma *= (1 + w * band.sat / 100) * (1 + w * band.vib / 100 * q);
    }
    // An untouched pixel must keep its bits, which a trip through Oklab and back would disturb by
    // rounding.
    if (shift == 0 && chroma == 1 && exposure == 0) return false;
    // The summed turn is held to 90 degrees either way and applied to the pixel's own hue, not to
    // the smoothed one.
    const double theta = std::atan2(B, A) + std::clamp(shift, -90.0, 90.0) / deg;
    const double c2 = std::min(cp * std::max(chroma, 0.0), 1.5);
    const double a2 = c2 * std::cos(theta), b2 = c2 * std::sin(theta);
    const double l0 = L + 0.3963377774 * a2 + 0.2158037573 * b2;
    const double m0 = L - 0.1055613458 * a2 - 0.0638541728 * b2;
    const double s0 = L - 0.0894841775 * a2 - 1.2914855480 * b2;
    // Exposure is in stops, clamped to two either way, so the gain lies between 0.25 and 4. It
    // scales linear light after channels below 0 have been raised to 0.
    const double gain = std::exp2(std::clamp(exposure, -2.0, 2.0));
    const double l3 = l0 * l0 * l0, m3 = m0 * m0 * m0, s3 = s0 * s0 * s0;
    out[0] = std::max(4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3, 0.0) * gain;
    out[1] = std::max(-1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3, 0.0) * gain;
    out[2] = std::max(-0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3, 0.0) * gain;
    return true;
}

TEST(ColorConsole, PixelPassFollowsTheRuleAndEveryLaneSetGivesTheSameBits) {
    // Hues all round at several chromas and lightnesses, greys, a negative channel and a NaN;
    // 37 pixels leave a partial lane group. The smoothed chroma is the pixel's own, turned a little.
    const std::uint64_t w = 37, h = 9;
    RgbaImage in = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // The hue is in radians: 36 steps of 0.17 make 6.12, nearly a full circle along each
            // row. The chroma of the first row, 0.005, is below the gate, so that row covers kept
            // pixels.
            const float hue = static_cast<float>(x) * 0.17f + static_cast<float>(y) * 0.9f;
            const float c = 0.005f + 0.03f * static_cast<float>(y);
            const color::Rgb rgb = color::linear_from_oklab(0.3f + 0.05f * static_cast<float>(y),
                                                            c * std::cos(hue), c * std::sin(hue));
            in.set_pixel(x, y, {rgb.r, rgb.g, rgb.b, 0.25f});
        }
    in.set_pixel(3, 2, {-0.2f, 0.4f, 0.1f, 1.0f});
    in.set_pixel(5, 4, {std::nanf(""), 0.4f, 0.1f, 1.0f});
    in.set_pixel(6, 4, {0.3f, 0.3f, 0.3f, 1.0f});
    const auto bands = read_console_bands(
        R"([{"id":"r","sat":-40,"hue":20},{"id":"g","lum":0.7,"width":60},)"
        R"({"id":"b","wheel":[0.3,-0.5],"vib":60},{"id":"m","center":300,"sat":80}])");
    ASSERT_TRUE(bands);
    const auto turned_planes = [&](std::vector<float>& a, std::vector<float>& b,
                                   vmath::LaneSet set) {
        a.assign(w * h, 0.0f);
        b.assign(w * h, 0.0f);
        console_chroma_planes(in, a, b, set);
        // Turns each chroma by about 11.5 degrees with almost no change of length, so a pass that
        // mixes up smoothed and own chroma misses the reference. The old values are copied first
        // because both results need both of them.
        for (std::uint64_t i = 0; i < w * h; ++i) {
            const float ta = a[i], tb = b[i];
            a[i] = 0.98f * ta - 0.2f * tb;
            b[i] = 0.2f * ta + 0.98f * tb;
        }
    };
    std::vector<float> a, b;
    turned_planes(a, b, vmath::LaneSet::Portable);
    RgbaImage portable = RgbaImage::create(w, h);
    console_pixels(*bands, in, a, b, portable, vmath::LaneSet::Portable);
    if (vmath::lane_set_available(vmath::LaneSet::Avx2)) {
        std::vector<float> a8, b8;
        turned_planes(a8, b8, vmath::LaneSet::Avx2);
        // Compares bits because a NaN never equals itself and -0 equals 0. The planes are checked
        // before the pixels, so a mismatch shows which pass it came from.
        for (std::uint64_t i = 0; i < w * h; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a8[i]), std::bit_cast<std::uint32_t>(a[i])) << i;
        RgbaImage avx2 = RgbaImage::create(w, h);
        console_pixels(*bands, in, a8, b8, avx2, vmath::LaneSet::Avx2);
        for (std::uint64_t i = 0; i < 4 * w * h; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(avx2.data[i]),
                      std::bit_cast<std::uint32_t>(portable.data[i]))
                << i;
    }
    int changed = 0;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const RgbaPixel p = in.pixel(x, y), got = portable.pixel(x, y);
            EXPECT_EQ(got[3], p[3]);
            const double px[3] = {p[0], p[1], p[2]};
            double want[3];
            // The reference gets the same turned planes as the pass under test. Where it keeps the
            // pixel, the output must be the input bit for bit, NaN included; elsewhere a small
            // tolerance covers float against double arithmetic.
            if (!console_reference(*bands, px, a[y * w + x], b[y * w + x], want)) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]),
                              std::bit_cast<std::uint32_t>(p[k]));
                continue;
            }
            ++changed;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2e-5);
        }
    // Guards against a pass that proves nothing: if nearly all of the 333 pixels were kept, the
    // comparison of changed colours would hardly run.
    EXPECT_GT(changed, 100);
}

// A picture of hues all round at chromas from grey to vivid and varied lightness, with a
// negative channel and a NaN.
RgbaImage console_picture(std::uint64_t w, std::uint64_t h) {
    RgbaImage in = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const float hue = static_cast<float>(x) * 0.05f + static_cast<float>(y) * 0.31f;
            // Chroma takes 11 levels from 0 to 0.2 and jumps between neighbours, 0, 0.14, 0.06
            // along the first row, so a blur really changes the planes and errors in it show up.
            const float c = 0.2f * static_cast<float>((x * 7 + y * 3) % 11) / 10.0f;
            const color::Rgb rgb = color::linear_from_oklab(
                0.25f + 0.5f * static_cast<float>((x + 2 * y) % 13) / 12.0f, c * std::cos(hue),
                c * std::sin(hue));
            in.set_pixel(x, y, {rgb.r, rgb.g, rgb.b, 0.1f * static_cast<float>(x % 10)});
        }
    // The size checks keep these writes inside the small pictures, which go without the special
    // pixels. The NaN sits in the last row, where rows left over from a lane group end up.
    if (w > 3 && h > 2) in.set_pixel(3, 2, {-0.2f, 0.4f, 0.1f, 1.0f});
    if (w > 5 && h > 4) in.set_pixel(5, h - 1, {0.4f, std::nanf(""), 0.1f, 1.0f});
    return in;
}

TEST(ColorConsole, SmoothedFrameGivesTheBitsOfThePlanePasses) {
    // Every kind of band term: a turn, saturation, exposure, a pull with vibrance, and all at once.
    const auto bands = read_console_bands(
        R"([{"id":"r","sat":-40,"hue":20},{"id":"g","lum":0.7,"width":60},)"
        R"({"id":"b","wheel":[0.3,-0.5],"vib":60},)"
        R"({"id":"m","center":300,"sat":80,"vib":-30,"hue":-10,"lum":-0.4,"wheel":[0,0.2]}])");
    ASSERT_TRUE(bands);
    struct Case {
        std::uint64_t w, h, radius;
    };
    // Strips of columns with a short last one and rows left over from a lane group; radii
    // beyond both sides; pictures too small to blur along a side; no blur.
    const Case cases[] = {{300, 23, 5}, {37, 9, 50}, {2, 2, 1}, {1, 6, 3}, {9, 1, 2}, {130, 17, 0}};
    std::vector<vmath::LaneSet> sets = {vmath::LaneSet::Portable};
    if (vmath::lane_set_available(vmath::LaneSet::Avx2)) sets.push_back(vmath::LaneSet::Avx2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.radius);
        const RgbaImage in = console_picture(c.w, c.h);
        const std::uint64_t n = c.w * c.h;
        std::vector<float> a(n), b(n), scratch(n);
        // The expected picture is built from the separate steps, always with the portable lanes:
        // chroma planes, a blur of each, then the pixel pass. Each lane set is held to these same
        // bits, so the sets also agree with each other.
        console_chroma_planes(in, a, b, vmath::LaneSet::Portable);
        // The blur works in place, with scratch as working space that the two calls can share
        // because they run one after the other.
        box_blur_plane(a, scratch, c.w, c.h, c.radius, 0);
        box_blur_plane(b, scratch, c.w, c.h, c.radius, 0);
        RgbaImage want = RgbaImage::create(c.w, c.h);
        console_pixels(*bands, in, a, b, want, vmath::LaneSet::Portable);
        for (const vmath::LaneSet set : sets) {
            SCOPED_TRACE(set == vmath::LaneSet::Avx2 ? "avx2" : "portable");
            RgbaImage got = RgbaImage::create(c.w, c.h);
            console_smoothed_pixels(*bands, in, c.radius, got, set);
            for (std::uint64_t i = 0; i < 4 * n; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.data[i]),
                          std::bit_cast<std::uint32_t>(want.data[i]))
                    << "value " << i;
        }
    }
}

}  // namespace
}  // namespace tervix::engine
