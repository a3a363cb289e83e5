// Tone-profile files: the exact text a curve is written as, its rounding, the reader's refusals,
// and that a written text reads back as the rounded curve.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/lib/presets/tone_profile_files.h"
#include "base/text.h"

namespace tervix::app {
namespace {

using engine::ToneCurve;
using engine::ToneHandle;

// Curve with a value in each optional part. Tangents and handles are lists parallel to the points,
// one entry per point, so all three have four entries here. Each call returns a fresh copy, which
// lets a test overwrite entries without affecting another.
ToneCurve tangent_curve() {
    ToneCurve curve;
    curve.name = "My Curve";
    curve.interp = "tangent";
    curve.points = {{-4.0f, 0.0f}, {0.1f, 0.18f}, {1.0f, 0.5f}, {2.5f, 1.0f}};
    curve.tangents = std::vector<float>{0.0f, 0.8f, 1.1f, 0.0f};
    // The four entries are the four shapes a handle can take in the text: no handle is written as
    // null, a handle with neither side as {}, one with both sides as l and r, and one with only a
    // right side as r alone. Null and {} must stay distinct for the round trip to compare equal.
    curve.handles = std::vector<std::optional<ToneHandle>>{
        std::nullopt, ToneHandle{},
        ToneHandle{engine::PointF{-0.5f, -0.1f}, engine::PointF{0.5f, 0.1f}},
        ToneHandle{std::nullopt, engine::PointF{0.25f, 0.0f}}};
    return curve;
}

TEST(ToneProfileWrite, TheExactTextUnderTheFourLineHeader) {
    // The expected texts below are built from the same constant, so they would follow a change to
    // the header unnoticed. This length is what pins it.
    EXPECT_EQ(kToneProfileHeader.size(), 291u);
    // Whole numbers lose their decimal point and 0.1f comes out as 0.1, not as the longer digits
    // of the float widened to a double.
    EXPECT_EQ(format_tone_profile(tangent_curve()), std::string(kToneProfileHeader) +
                                                        "tervix_profile: 1\n"
                                                        "name: My Curve\n"
                                                        "interp: tangent\n"
                                                        "points:\n"
                                                        "  - [-4, 0]\n"
                                                        "  - [0.1, 0.18]\n"
                                                        "  - [1, 0.5]\n"
                                                        "  - [2.5, 1]\n"
                                                        "tangents: [0, 0.8, 1.1, 0]\n"
                                                        "handles:\n"
                                                        "  - null\n"
                                                        "  - {}\n"
                                                        "  - l: [-0.5, -0.1]\n"
                                                        "    r: [0.5, 0.1]\n"
                                                        "  - r: [0.25, 0]\n");

    // Interpolation, tangents and handles are left unset: the text then says smooth and has no
    // tangents or handles keys at all. The name needs its quotes because a bare true is a YAML
    // boolean, not text. 0.99999 rounds up to a plain 1.
    ToneCurve smooth;
    smooth.name = "true";
    smooth.points = {{-1.23456f, 0.0f}, {3.0f, 0.99999f}};
    EXPECT_EQ(format_tone_profile(smooth), std::string(kToneProfileHeader) +
                                               "tervix_profile: 1\n"
                                               "name: \"true\"\n"
                                               "interp: smooth\n"
                                               "points:\n"
                                               "  - [-1.2346, 0]\n"
                                               "  - [3, 1]\n");
}

TEST(ToneProfileWrite, NumbersRoundToFourDecimalsHalfAwayFromZero) {
    // The two expectations differ in type on purpose: the double 0.1 and the float 0.1f are
    // different values. The number to be written is compared as a double, the curve's stored value
    // as a float.
    struct Case {
        float value;
        double written;
        float rounded;
    };
    // Worked through: 1.23456 scaled by 10,000 is 12345.6, which rounds to 12346 and gives 1.2346;
    // 0.00004 scales to 0.4 and drops to 0.
    const Case cases[] = {
        {0.1f, 0.1, 0.1f},
        {0.18f, 0.18, 0.18f},
        {1.23456f, 1.2346, 1.2346f},
        {-1.23456f, -1.2346, -1.2346f},
        {0.00004f, 0.0, 0.0f},
        {-24.0f, -24.0, -24.0f},
        {0.33333334f, 0.3333, 0.3333f},
        {0.66666669f, 0.6667, 0.6667f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rounded_curve_number(c.value), c.written) << c.value;
        // The same value goes into both coordinates, a tangent and a handle, so a part that
        // rounding skipped would show. One point is enough here, since rounding does not apply the
        // reader's two-point minimum.
        ToneCurve curve;
        curve.points = {{c.value, c.value}};
        curve.tangents = std::vector<float>{c.value};
        curve.handles = std::vector<std::optional<ToneHandle>>{
            ToneHandle{engine::PointF{c.value, c.value}, std::nullopt}};
        const ToneCurve rounded = round_curve_values(curve);
        EXPECT_EQ(rounded.points[0][0], c.rounded) << c.value;
        EXPECT_EQ(rounded.points[0][1], c.rounded) << c.value;
        EXPECT_EQ((*rounded.tangents)[0], c.rounded) << c.value;
        EXPECT_EQ((*(*rounded.handles)[0]->l)[1], c.rounded) << c.value;
        // A side that was absent must stay absent, not turn into a point at zero.
        EXPECT_FALSE((*rounded.handles)[0]->r.has_value());
    }
}

// The smallest magnitude tried, 1e35, becomes 1e39 when scaled, already beyond the largest 32-bit
// float of about 3.4e38.
TEST(ToneProfileWrite, AValueTooLargeToScaleIsKeptAndReadsBack) {
    // Scaled by 10,000 in 32 bits these overflowed to infinity, written as null: a saved file
    // its own reader refused, an exported one no import could read.
    for (const float value : {-8.0e36f, 1.0e35f, std::numeric_limits<float>::max()}) {
        SCOPED_TRACE(value);
        ToneCurve curve = tangent_curve();
        (*curve.handles)[2]->l = engine::PointF{value, -0.1f};
        // The handle and the tangent both get the value, as each is rounded and written in its own
        // place in the text.
        curve.tangents->at(1) = value;
        const ToneCurve rounded = round_curve_values(curve);
        // Exact equality is right: floats this large have no fractional digits, so rounding to
        // four decimals has nothing to change.
        EXPECT_EQ((*(*rounded.handles)[2]->l)[0], value);
        EXPECT_EQ(rounded.tangents->at(1), value);
        // The text must carry enough digits to give back the very same float, as the comparisons
        // below allow no tolerance.
        const auto back = parse_tone_profile(format_tone_profile(rounded));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->handles, rounded.handles);
        EXPECT_EQ(back->tangents, rounded.tangents);
    }
}

TEST(ToneProfileWrite, TheTextReadsBackAsTheRoundedCurve) {
    ToneCurve linear;
    // The outer spaces, the colon and the # would each change the meaning of an unquoted YAML
    // value, so this name reads back only if the writer quotes it.
    linear.name = "  yes: no # maybe ";
    linear.interp = "linear";
    linear.points = {{-6.0f, 0.0f}, {-0.33333334f, 0.4f}, {6.0f, 1.0f}};
    ToneCurve many;
    many.name = "Seventeen";
    many.interp = "tangent";
    // Creates the empty list inside the optional; the push_back calls in the loop need it to
    // exist.
    many.tangents.emplace();
    for (int i = 0; i < 17; ++i) {
        // Stops run from -4 to 4 in half steps and display values from 0 to 1 in sixteenths. They
        // are already sorted and in range, so the reader's sorting and clamping leave them as they
        // are.
        many.points.push_back({static_cast<float>(i) * 0.5f - 4.0f, static_cast<float>(i) / 16.0f});
        // Sevenths have no short decimal form: 1/7 is stored as 0.1429 after rounding.
        many.tangents->push_back(static_cast<float>(i) / 7.0f);
    }
    for (const ToneCurve& curve : {tangent_curve(), linear, many}) {
        SCOPED_TRACE(curve.name);
        // The comparison is with the rounded curve, because the text holds four decimals and the
        // raw sevenths and thirds could not come back equal.
        const ToneCurve expected = round_curve_values(curve);
        const std::string text = format_tone_profile(expected);
        const auto back = parse_tone_profile(text);
        // Ends the whole test on failure, since the lines below read through the result and need
        // it to hold a curve.
        ASSERT_TRUE(back) << back.error() << "\n" << text;
        EXPECT_EQ(back->name, base::trim_white_space(expected.name)) << "read back trimmed";
        EXPECT_EQ(back->interp, expected.interp);
        EXPECT_EQ(back->points, expected.points);
        EXPECT_EQ(back->tangents, expected.tangents);
        EXPECT_EQ(back->handles, expected.handles);
    }
}

TEST(ToneProfileRead, EachRefusalHasItsSentence) {
    // A valid pair of points that ends each text whose fault lies elsewhere, so that the points
    // cannot be the reason for a refusal.
    const std::string points = "points:\n  - [-1, 0]\n  - [1, 1]\n";
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {"a whole profile", "tervix_profile: 1\nname: A\n" + points, ""},
        {"version 0 and unknown keys", "tervix_profile: 0\nname: A\nnote: x\n" + points, ""},
        {"a negative version", "tervix_profile: -3\nname: A\n" + points, ""},
        {"no version", "name: A\n" + points, "not a tone profile file: no tervix_profile line"},
        {"a text version", "tervix_profile: \"1\"\nname: A\n" + points,
         "not a tone profile file: no tervix_profile line"},
        {"a fractional version", "tervix_profile: 1.5\nname: A\n" + points,
         "not a tone profile file: no tervix_profile line"},
        {"a version of 2^53", "tervix_profile: 9007199254740992\nname: A\n" + points,
         "not a tone profile file: no tervix_profile line"},
        {"a list, not a mapping", "- 1\n- 2\n", "not a tone profile file: no tervix_profile line"},
        {"version 2", "tervix_profile: 2\nname: A\n" + points,
         "made by a newer Tervix: update the app to use this profile"},
        {"no name", "tervix_profile: 1\n" + points, "a tone profile needs a name"},
        {"a blank name", "tervix_profile: 1\nname: \"  \"\n" + points,
         "a tone profile needs a name"},
        {"a number for a name", "tervix_profile: 1\nname: 12\n" + points,
         "a tone profile needs a name"},
        {"no points", "tervix_profile: 1\nname: A\n",
         "the points are not a list of [stops, display] pairs: invalid type: null, expected a "
         "sequence"},
        {"a point of one number", "tervix_profile: 1\nname: A\npoints: [[0], [1, 1]]\n",
         "the points are not a list of [stops, display] pairs: invalid length 1, expected an "
         "array of length 2"},
        {"an unknown interpolation", "tervix_profile: 1\nname: A\ninterp: cubic\n" + points,
         "unknown interpolation \"cubic\": smooth, linear or tangent"},
        {"one point", "tervix_profile: 1\nname: A\npoints: [[0, 0]]\n",
         "a tone curve needs two points at least"},
        {"an infinite number, with its line",
         "tervix_profile: 1\nname: A\npoints:\n  - [0, 0]\n  - [.inf, 1]\n",
         "line 5: numbers must be finite, not infinity or NaN"},
        {"an empty file", "", "the file is empty"},
    };
    for (const Case& c : cases) {
        const auto read = parse_tone_profile(c.text);
        if (c.error.empty()) {
            // The message after << is evaluated only when the check fails, so error() is not
            // called on a result that holds a curve.
            EXPECT_TRUE(read) << c.what << ": " << read.error();
        } else {
            // Must come before error() is read below, which needs a refused result. A text that
            // reads by mistake ends the test here, and later cases do not run.
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error(), c.error) << c.what;
        }
    }
    // Accepted input that the reader still changes. The points arrive as (1, 2) and (-1, -0.5);
    // sorting puts -1 first, and clamping turns -0.5 into 0 and 2 into 1. Only display values are
    // clamped, as the stop of -1 is kept.
    const auto read = parse_tone_profile(
        "tervix_profile: 1\nname: \"  Soft \"\n"
        "points: [[1, 2], [-1, -0.5]]\ntangents: [1, 1]\n");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->name, "Soft") << "the name comes back trimmed";
    // The text has no interp line, so this is the default, and it holds even though tangents are
    // given.
    EXPECT_EQ(read->interp, "smooth");
    EXPECT_EQ(read->points, (std::vector<engine::PointF>{{-1.0f, 0.0f}, {1.0f, 1.0f}}))
        << "sorted by stop, clamped to 0..1";
    EXPECT_FALSE(read->tangents.has_value()) << "tangents belong to the tangent interpolation";
}

}  // namespace
}  // namespace tervix::app
