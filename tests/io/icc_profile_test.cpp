// ICC profile validation, tone curves and the conversion to linear Rec.709, checked against lcms2
// (transicc) on the profiles Debian ships and on profiles built for the case at hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "input_support.h"
#include "io/color/icc_profile.h"
#include "io/color/input_color.h"
#include "io/current_source.h"

namespace tervix::io {
namespace {

using test::Bytes;
using test::IccProfileFields;

// One row per primary (red, green, blue), each as X, Y, Z relative to D50. The columns add up to
// about 0.9642, 1.0 and 0.8250, the D50 white that the profile connection space requires.
const std::array<std::array<double, 3>, 3> kSrgbD50 = {{{0.436081, 0.222504, 0.013931},
                                                        {0.385071, 0.716888, 0.097077},
                                                        {0.143082, 0.060608, 0.713949}}};

// The valid starting point for the mutation tests. It has to be accepted as it stands, or the
// refusals seen after changing one field would prove nothing.
IccProfileFields srgb_like() {
    IccProfileFields spec;
    spec.colorants = kSrgbD50;
    spec.trc = {test::para_srgb(), test::para_srgb(), test::para_srgb()};
    return spec;
}

// Turns the result into one string, so that a table can list acceptances and refusal reasons in
// the same column.
std::string verdict(const Bytes& profile) {
    const auto r = validate_icc_profile(profile);
    return r ? "accepted" : r.error();
}

// Every profile of icc-profiles-free and colord-data gets its verdict: matrix/TRC RGB accepted;
// grey, Lab, XYZ and named-colour profiles refused as non-RGB; data files that are no profile
// refused as malformed.
TEST(IccValidation, VerdictsOnDebianProfiles) {
    const std::map<std::string, std::string> expected = {
        {"CineLogCurve.icc", "non-RGB ICC profile"},
        {"CineonLog_M.icc", "accepted"},
        {"CineonLog_M_Knee_10.icc", "accepted"},
        {"CineonLog_M_Knee_20.icc", "accepted"},
        {"CineonLog_M_Knee_30.icc", "accepted"},
        {"CineonLog_M_Knee_60.icc", "accepted"},
        {"FOGRA28L.ti3", "malformed ICC profile"},
        {"FOGRA29L.ti3", "malformed ICC profile"},
        {"FOGRA30L.ti3", "malformed ICC profile"},
        {"FOGRA39L.ti3", "malformed ICC profile"},
        {"FOGRA40L.ti3", "malformed ICC profile"},
        {"Gray-CIE_L.icc", "non-RGB ICC profile"},
        {"Gray.icc", "non-RGB ICC profile"},
        {"ITULab.icc", "non-RGB ICC profile"},
        {"LCMSLABI.ICM", "non-RGB ICC profile"},
        {"LCMSXYZI.ICM", "non-RGB ICC profile"},
        {"LStar-RGB.icc", "accepted"},
        {"TR002.ti3", "malformed ICC profile"},
        {"TR003.ti3", "malformed ICC profile"},
        {"TR005.ti3", "malformed ICC profile"},
        {"TR006.ti3", "malformed ICC profile"},
        {"compatibleWithAdobeRGB1998.icc", "accepted"},
        {"sRGB.icc", "accepted"},
        {"colord/AdobeRGB1998.icc", "accepted"},
        {"colord/AppleRGB.icc", "accepted"},
        {"colord/BestRGB.icc", "accepted"},
        {"colord/BetaRGB.icc", "accepted"},
        {"colord/Bluish.icc", "accepted"},
        {"colord/BruceRGB.icc", "accepted"},
        {"colord/CIE-RGB.icc", "accepted"},
        {"colord/ColorMatchRGB.icc", "accepted"},
        {"colord/Crayons.icc", "non-RGB ICC profile"},
        {"colord/DonRGB4.icc", "accepted"},
        {"colord/ECI-RGBv1.icc", "accepted"},
        {"colord/ECI-RGBv2.icc", "accepted"},
        {"colord/EktaSpacePS5.icc", "accepted"},
        {"colord/Gamma5000K.icc", "accepted"},
        {"colord/Gamma5500K.icc", "accepted"},
        {"colord/Gamma6500K.icc", "accepted"},
        {"colord/NTSC-RGB.icc", "accepted"},
        {"colord/PAL-RGB.icc", "accepted"},
        {"colord/ProPhotoRGB.icc", "accepted"},
        {"colord/Rec709.icc", "accepted"},
        {"colord/SMPTE-C-RGB.icc", "accepted"},
        {"colord/SwappedRedAndGreen.icc", "accepted"},
        {"colord/WideGamutRGB.icc", "accepted"},
        {"colord/sRGB.icc", "accepted"},
        {"colord/x11-colors.icc", "non-RGB ICC profile"},
    };
    // Names are relative to kIccDir, including the colord subfolder. A file that reads as empty
    // ends the test with its name, so a missing profile is not mistaken for a malformed one.
    for (const auto& [name, want] : expected) {
        const Bytes bytes = test::read_bytes(test::kIccDir / name);
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(verdict(bytes), want) << name;
    }
}

// Converts 8-bit RGB triples through an accepted profile with the production transform.
std::vector<std::array<float, 4>> convert(const Bytes& profile,
                                          const std::vector<std::array<double, 3>>& rgb) {
    // Pixels are packed as RGBA floats, as the transform expects, so 200 becomes about 0.784. The
    // alpha of 0.5 is a marker that has to come out unchanged.
    std::vector<float> pixels;
    for (const auto& v : rgb) {
        pixels.insert(pixels.end(),
                      {static_cast<float>(v[0] / 255.0), static_cast<float>(v[1] / 255.0),
                       static_cast<float>(v[2] / 255.0), 0.5f});
    }
    // prepare_input_color does not fail on a refused profile but falls back to sRGB. Callers
    // therefore have to check the verdict first, or they would compare the sRGB conversion without
    // noticing. The transform works in place on the packed pixels.
    apply_input_transform(prepare_input_color(IccExtraction::of(profile)), pixels);
    std::vector<std::array<float, 4>> out;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        out.push_back({pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]});
    return out;
}

// Black, white, a neutral grey, saturated and muted colours, and one very dark colour: 5 / 255 and
// 10 / 255 lie below 0.04045, in the straight part of the sRGB curve, while 15 / 255 lies just
// above it.
const std::vector<std::array<double, 3>> kSamples = {
    {0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {200, 30, 40},  {20, 180, 60},
    {40, 60, 220}, {250, 240, 100}, {5, 10, 15},     {90, 140, 170}, {230, 160, 120},
};

// Every accepted Debian profile converts like lcms2 does (to a linear Rec.709 profile) within 1e-3.
TEST(IccConversion, AcceptedDebianProfilesMatchLcms2) {
    test::TempDir dir;
    // The destination profile for transicc is linear Rec.709, so its output can be compared with
    // ours without undoing a tone curve.
    test::write_bytes(dir / "lin709.icc", test::linear_rec709_profile());
    int checked = 0;
    // directory_iterator does not descend into subfolders, so colord is listed as a folder of its
    // own. When it turns up as an entry of the first folder, the regular-file test skips it.
    for (const auto& folder : {test::kIccDir, test::kIccDir / "colord"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const Bytes bytes = test::read_bytes(entry.path());
            // Drops the non-RGB profiles and the data files. Their verdicts are checked by name in
            // the test above.
            if (!validate_icc_profile(bytes)) continue;
            const auto ours = convert(bytes, kSamples);
            const auto theirs = test::transicc_rgb(entry.path(), dir / "lin709.icc", kSamples);
            ASSERT_EQ(theirs.size(), kSamples.size()) << entry.path();
            for (std::size_t i = 0; i < kSamples.size(); ++i) {
                for (int c = 0; c < 3; ++c) {
                    // transicc works on the 0 to 255 scale, hence the division. The tolerance is
                    // absolute, so it is loose in relative terms for the dark samples.
                    EXPECT_NEAR(ours[i][c], theirs[i][c] / 255.0, 1e-3)
                        << entry.path() << " sample " << i << " c" << c;
                }
                EXPECT_EQ(ours[i][3], 0.5f);
            }
            ++checked;
        }
    }
    // Without a lower bound the test would pass on empty folders or if validation refused
    // everything. The table above accepts 31 profiles, which leaves a margin of six for other
    // package contents.
    EXPECT_GE(checked, 25);
}

TEST(IccConversion, DisplayP3MatchesLcms2) {
    test::TempDir dir;
    const Bytes p3 = test::display_p3_profile();
    // Stops here if the profile is refused, since convert would then quietly use sRGB and the
    // differences below would point at the wrong cause.
    ASSERT_EQ(verdict(p3), "accepted");
    test::write_bytes(dir / "p3.icc", p3);
    test::write_bytes(dir / "lin709.icc", test::linear_rec709_profile());
    const auto ours = convert(p3, kSamples);
    const auto theirs = test::transicc_rgb(dir / "p3.icc", dir / "lin709.icc", kSamples);
    ASSERT_EQ(theirs.size(), kSamples.size());
    for (std::size_t i = 0; i < kSamples.size(); ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ours[i][c], theirs[i][c] / 255.0, 1e-3) << i << "," << c;
    }
    // P3 red lies outside Rec.709: the conversion keeps the negative components (no clamping).
    const auto red = convert(p3, {{255, 0, 0}});
    // In linear Rec.709, P3 red is about 1.22 in red and -0.04 in green. Clamping to 0..1 at any
    // step would fail both checks.
    EXPECT_GT(red[0][0], 1.0f);
    EXPECT_LT(red[0][1], 0.0f);
}

// A profile mutated one field at a time gets the refusal of the first failing check.
TEST(IccValidation, RefusalOrder) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::string expected;
    };
    // Changes the fields before the profile is built, so sizes, offsets and the tag table stay
    // consistent and the changed field is the only thing out of order.
    const auto with = [](auto mutate) {
        return [mutate] {
            IccProfileFields s = srgb_like();
            mutate(s);
            return test::build_icc(s);
        };
    };
    // Changes bytes of the finished profile, for damage that the builder would not produce, such
    // as a wrong size field or a bad offset.
    const auto patched = [](auto patch) {
        return [patch] {
            Bytes b = test::build_icc(srgb_like());
            patch(b);
            return b;
        };
    };
    // The header takes 128 bytes and the tag count 4, so 131 bytes are one too few. Byte 3 is the
    // low byte of the size field and 36 the first of "acsp". The count occupies bytes 128 to 131,
    // so 0x10 in byte 130 adds 4,096 entries that the profile has no room for. A lookup-table tag
    // such as A2B0 leads to refusal even when usable matrix tags are present.
    const Case cases[] = {
        {"sRGB-like", with([](IccProfileFields&) {}), "accepted"},
        {"v4", with([](IccProfileFields& s) { s.version = 4; }), "accepted"},
        {"131 bytes", [] { return Bytes(131, 0); }, "malformed ICC profile"},
        {"size field one less", patched([](Bytes& b) { b[3] -= 1; }), "malformed ICC profile"},
        {"no acsp", patched([](Bytes& b) { b[36] = 'x'; }), "malformed ICC profile"},
        {"CMYK", with([](IccProfileFields& s) { s.color_space = "CMYK"; }), "non-RGB ICC profile"},
        {"Lab", with([](IccProfileFields& s) { s.color_space = "Lab "; }), "non-RGB ICC profile"},
        {"Lab PCS", with([](IccProfileFields& s) { s.pcs = "Lab "; }),
         "unsupported ICC connection space"},
        {"v3", with([](IccProfileFields& s) { s.version = 3; }), "unsupported ICC version"},
        {"tag table", patched([](Bytes& b) { b[130] = 0x10; }), "invalid ICC tag table"},
        {"tag before table", patched([](Bytes& b) {
             // The table starts at 132 with 12 bytes per tag: name, offset, size. Bytes 136 to 139
             // are therefore the first tag's offset, set here to 10, which lies inside the header.
             b[136] = 0;
             b[137] = 0;
             b[138] = 0;
             b[139] = 10;
         }),
         "invalid ICC tag extent"},
        {"duplicate", with([](IccProfileFields& s) {
             // The builder already writes rXYZ from the colorants, so this adds a second tag of
             // that name. Its content is reasonable, which leaves the repeated name as the reason
             // for refusal.
             s.extra_tags.emplace_back("rXYZ", test::xyz_tag({0.4, 0.2, 0.01}));
         }),
         "duplicate ICC tag"},
        {"A2B0 with matrix",
         with([](IccProfileFields& s) { s.extra_tags.emplace_back("A2B0", Bytes(32)); }),
         "LUT-based ICC profile"},
        {"D2B3", with([](IccProfileFields& s) { s.extra_tags.emplace_back("D2B3", Bytes(32)); }),
         "LUT-based ICC profile"},
        {"bad XYZ type", patched([](Bytes& b) {
             // Follows the first tag's offset to its data and spoils the type name there. This
             // needs the builder to write a primary as the first tag. A primary with the wrong
             // type is treated as missing.
             const std::uint32_t off = test::be32(b, 136);
             b[off] = 'x';
         }),
         "missing ICC primaries"},
        {"singular primaries", with([](IccProfileFields& s) {
             // Red and green are equal, so the matrix has no inverse and the three primaries do
             // not span a colour space.
             s.colorants = {{{0.4, 0.2, 0.0}, {0.4, 0.2, 0.0}, {0.1, 0.1, 0.7}}};
         }),
         "invalid ICC primaries"},
        {"extreme primaries", with([](IccProfileFields& s) {
             // Row 0 is red. The matrix can still be inverted with X = 9.0, so this is refused for
             // the size of the value and not for being singular.
             s.colorants[0] = {9.0, 0.2, 0.01};
         }),
         "invalid ICC primaries"},
        {"D65 illuminant", with([](IccProfileFields& s) {
             // The white point of D65. The connection space is defined for D50, about 0.9642, 1.0,
             // 0.8249, and no other illuminant is adapted to it.
             s.illuminant = {0.9505, 1.0, 1.089};
         }),
         "unsupported ICC PCS illuminant"},
        {"no bTRC", with([](IccProfileFields& s) { s.trc[2].reset(); }),
         "invalid ICC transfer curve"},
    };
    for (const Case& c : cases) EXPECT_EQ(verdict(c.make()), c.expected) << c.name;
}

struct CurveCase {
    const char* name;
    Bytes tag;
    bool accepted;
};

TEST(IccCurve, ParseVerdicts) {
    // The table rises to 32768 and then drops to 26214. One step down is enough for refusal, even
    // though both ends are in order.
    const std::uint16_t decreasing[] = {0, 32768, 26214, 65535};
    // Equal neighbours are allowed: a table may stay level as long as it does not fall.
    const std::uint16_t flat_then_up[] = {0, 0, 65535};
    // Type 1 switches formula at x = -b / a, so a = 0 leaves no defined switching point.
    const double type1_bad_a[] = {2.2, 0.0, 0.0};
    const double type0[] = {2.2};
    // Takes four bytes off the end, the size of one parameter. The function type in the tag still
    // calls for the full set.
    Bytes cut = test::para_srgb();
    cut.resize(cut.size() - 4);
    // "curv" followed by eight zero bytes has an entry count of 0, which ICC defines as the
    // identity. Parametric types run from 0 to 4, so 5 is unknown. The "mft2" tag is as long as a
    // curve header and is refused for its type, while three bytes cannot even hold a type name.
    const CurveCase cases[] = {
        {"identity", test::concat({test::text_bytes("curv"), Bytes(8)}), true},
        {"gamma 2.2", test::curv_gamma(2.2), true},
        {"gamma 0", test::curv_gamma(0.0), false},
        {"gamma 10.5", test::curv_gamma(10.5), false},
        {"decreasing table", test::curv_table(decreasing), false},
        {"flat then up", test::curv_table(flat_then_up), true},
        {"para sRGB", test::para_srgb(), true},
        {"para type 0", test::para_curve(0, type0), true},
        {"para type 1 with a = 0", test::para_curve(1, type1_bad_a), false},
        {"para type 5", test::para_curve(5, type0), false},
        {"para cut short", cut, false},
        {"other type", test::text_bytes("mft2........"), false},
        {"3 bytes", {'c', 'u', 'r'}, false},
    };
    for (const CurveCase& c : cases)
        EXPECT_EQ(parse_icc_curve(c.tag).has_value(), c.accepted) << c.name;
}

TEST(IccCurve, Evaluation) {
    const auto srgb = parse_icc_curve(test::para_srgb());
    ASSERT_TRUE(srgb);
    for (double x : {0.0, 0.01, 0.04045, 0.2, 0.5, 0.8, 1.0}) {
        // The sRGB formula in double precision. Profiles store parameters in steps of 1 / 65536,
        // so the curve read back differs slightly and the tolerance of 2e-5 leaves room for that.
        // The point 0.04045 tests the joint between the two parts.
        const double reference = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(eval_icc_curve(*srgb, x), reference, 2e-5) << x;
    }
    IccCurve table;
    table.kind = IccCurve::Kind::Table;
    // With three entries, x = 0.25 falls at position 0.5, halfway between 0.0 and 0.5, and gives
    // 0.25. Inputs beyond 0..1 take the value of the nearest end.
    table.table = {0.0, 0.5, 1.0};
    EXPECT_DOUBLE_EQ(eval_icc_curve(table, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(eval_icc_curve(table, 1.5), 1.0);
    EXPECT_DOUBLE_EQ(eval_icc_curve(table, -1.0), 0.0);
    IccCurve identity;
    // A default IccCurve is the identity and passes negative values through without the clamping
    // that tables apply.
    EXPECT_DOUBLE_EQ(eval_icc_curve(identity, -0.25), -0.25);
    IccCurve gamma;
    gamma.kind = IccCurve::Kind::Gamma;
    gamma.gamma = 2.0;
    // Negative input gives 0. Squaring it would give 0.25 and turn a negative component into a
    // positive one.
    EXPECT_DOUBLE_EQ(eval_icc_curve(gamma, -0.5), 0.0);
    IccCurve type4;
    type4.kind = IccCurve::Kind::Parametric;
    type4.function_type = 4;
    // The order is g, a, b, c, d, e, f. Below d = 0.5 the curve is c * x + f, so 0.25 gives 0.325.
    // From d on it is (a * x + b)^g + e, so 0.75 gives 0.6625. Different e and f show that each is
    // added to its own part.
    type4.params = {2.0, 1.0, 0.0, 0.5, 0.5, 0.1, 0.2};
    EXPECT_DOUBLE_EQ(eval_icc_curve(type4, 0.25), 0.5 * 0.25 + 0.2);
    EXPECT_DOUBLE_EQ(eval_icc_curve(type4, 0.75), 0.75 * 0.75 + 0.1);
}

TEST(InputColor, FallbacksAndNotices) {
    CurrentSourceGuard source("/photos/shot.jpg");
    std::vector<std::string> notices;
    // The sink keeps a reference to the local vector. It has to be cleared before the test ends,
    // or a later fallback would write to a vector that no longer exists.
    set_icc_fallback_sink([&notices](const std::string& line) { notices.push_back(line); });
    // Keeps the fallback output out of the test log. The captured text is fetched further down and
    // dropped, because the checks use the sink.
    testing::internal::CaptureStderr();
    std::vector<float> pixels = {0.5f, 0.04045f, -0.1f, 0.25f};

    std::vector<float> untagged = pixels;
    apply_input_transform(prepare_input_color(IccExtraction::none()), untagged);
    EXPECT_NEAR(untagged[0], 0.2140411f, 1e-7f);
    EXPECT_FLOAT_EQ(untagged[1], 0.04045f / 12.92f);
    // A negative component follows the straight part of the sRGB curve and keeps its sign: -0.1 /
    // 12.92 is about -0.0077. It is not clamped to 0.
    EXPECT_FLOAT_EQ(untagged[2], -0.1f / 12.92f);
    EXPECT_EQ(untagged[3], 0.25f);
    // An untagged image is the normal case and gives no notice. Notices are for a profile that was
    // there but could not be used.
    EXPECT_TRUE(notices.empty());

    IccProfileFields no_btrc = srgb_like();
    no_btrc.trc[2].reset();
    std::vector<float> refused = pixels;
    apply_input_transform(prepare_input_color(IccExtraction::of(test::build_icc(no_btrc))),
                          refused);
    // Exact equality, not nearness: a refused profile has to take the very same sRGB path as an
    // image without one.
    EXPECT_EQ(refused, untagged);
    std::vector<float> failed = pixels;
    apply_input_transform(prepare_input_color(IccExtraction::failed("missing JPEG ICC chunks")),
                          failed);
    EXPECT_EQ(failed, untagged);
    testing::internal::GetCapturedStderr();
    set_icc_fallback_sink({});
    // Two fallbacks, two notices, in the order of the calls. The assertion ends the test before a
    // missing entry is indexed.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0],
              "ICC fallback (/photos/shot.jpg); assuming sRGB: invalid ICC transfer curve");
    EXPECT_EQ(notices[1],
              "ICC fallback (/photos/shot.jpg); assuming sRGB: missing JPEG ICC chunks");
}

// The run form of the byte transform, four pixels a step, against the transform of each pixel:
// the same bits for matrix profiles and plain sRGB, every run length around the step, packed RGB,
// RGBA, runs read backwards and grey codes; alpha is its code / 255, or 1 without one.
TEST(InputColor, ByteRunsEqualTheTransformOfEachPixel) {
    CurrentSourceGuard source("/photos/shot.jpg");
    // The order matters: the check on bytes.matrix below takes the first two as matrix transforms
    // and the last as plain sRGB.
    const InputColorTransform transforms[] = {
        prepare_input_color(IccExtraction::of(test::display_p3_profile())),
        prepare_input_color(IccExtraction::of(test::build_icc(srgb_like()))),
        prepare_input_color(IccExtraction::none()),
    };
    std::vector<std::uint8_t> codes(4 * 40);
    // A fixed seed gives the same codes on every run, so a mismatch can be repeated. The top byte
    // is used because the low bits of such a generator repeat after short periods.
    std::uint32_t noise = 99;
    for (std::uint8_t& c : codes) {
        noise = noise * 1664525u + 1013904223u;
        c = static_cast<std::uint8_t>(noise >> 24);
    }
    // A negative stride walks the row backwards. A channel_step of 0 reads the same byte for R, G
    // and B, which is how grey is expressed. A negative alpha_at means that there is no alpha
    // byte.
    struct Layout {
        const char* name;
        std::int64_t first;  // byte of the first pixel
        std::int64_t stride;
        std::int64_t channel_step;
        std::int64_t alpha_at;
    };
    // The buffer holds 160 bytes. Going backwards, the first pixel is number 39, at byte 117 for
    // RGB, and the longest run of 39 pixels ends at byte 3, so no layout leaves the buffer.
    const Layout layouts[] = {{"rgb", 0, 3, 1, -1},
                              {"rgba", 0, 4, 1, 3},
                              {"rgb backwards", 3 * 39, -3, 1, -1},
                              {"grey and alpha backwards", 2 * 39, -2, 0, 1}};
    for (std::size_t t = 0; t < std::size(transforms); ++t) {
        const ByteColorTransform bytes = byte_color_transform(transforms[t]);
        EXPECT_EQ(bytes.matrix, t < 2) << t;
        for (const Layout& layout : layouts) {
            // With four pixels a step, these lengths cover no pixels, a remainder alone, exact
            // multiples (4 and 8) and steps followed by one or three more pixels.
            for (std::uint64_t n : {0u, 1u, 3u, 4u, 5u, 8u, 17u, 39u}) {
                // The run is filled with -7, which no conversion here yields, so a pixel that was
                // left unwritten shows up as a mismatch.
                std::vector<float> run(4 * n, -7.0f);
                byte_color_run(bytes, codes.data() + layout.first, layout.stride,
                               layout.channel_step, layout.alpha_at, n, run.data());
                for (std::uint64_t k = 0; k < n; ++k) {
                    const std::uint8_t* p =
                        codes.data() + layout.first + static_cast<std::int64_t>(k) * layout.stride;
                    float one[3];
                    byte_color_pixel(bytes, p[0], p[layout.channel_step],
                                     p[2 * layout.channel_step], one);
                    // The transform of the floats the decoders read: code / 255.
                    std::vector<float> scaled = {
                        static_cast<float>(p[0]) / 255.0f,
                        static_cast<float>(p[layout.channel_step]) / 255.0f,
                        static_cast<float>(p[2 * layout.channel_step]) / 255.0f, 1.0f};
                    apply_input_transform(transforms[t], scaled);
                    for (int c = 0; c < 3; ++c) {
                        // Comparing the bits is stricter than comparing the floats: it tells 0.0
                        // from -0.0. An image must not depend on whether a pixel fell into a
                        // four-pixel step or the remainder.
                        EXPECT_EQ(std::bit_cast<std::uint32_t>(run[4 * k + c]),
                                  std::bit_cast<std::uint32_t>(one[c]))
                            << t << " " << layout.name << " n " << n << " pixel " << k;
                        EXPECT_EQ(std::bit_cast<std::uint32_t>(run[4 * k + c]),
                                  std::bit_cast<std::uint32_t>(scaled[c]))
                            << t << " " << layout.name << " n " << n << " pixel " << k;
                    }
                    // Alpha is scaled but does not pass through the curve or the matrix.
                    EXPECT_EQ(run[4 * k + 3],
                              layout.alpha_at < 0
                                  ? 1.0f
                                  : static_cast<float>(p[layout.alpha_at]) / 255.0f);
                }
            }
        }
    }
}

// Every 16-bit code in each of R, G and B (G and B rotated by a third and two thirds of the codes)
// through the word tables gives apply_input_transform's value of code / 65535 bit for bit: with a
// matrix and one curve shared by the channels, with three different curves, and without a profile
// (the sRGB curve in single precision, one table for the three channels).
TEST(InputColor, WordCodesEqualTheTransformOfEachPixel) {
    CurrentSourceGuard source("/photos/scan.tif");
    IccProfileFields mixed = srgb_like();
    const std::vector<std::uint16_t> ramp = {0, 900, 7000, 30000, 65535};
    // Three different curves stop the transform from sharing one table between the channels, so
    // this case needs three.
    mixed.trc = {test::curv_gamma(1.8), test::curv_gamma(2.2), test::curv_table(ramp)};
    struct Case {
        const char* name;
        InputColorTransform transform;
        std::size_t tables;
    };
    const Case cases[] = {
        {"display p3", prepare_input_color(IccExtraction::of(test::display_p3_profile())), 1},
        {"three curves", prepare_input_color(IccExtraction::of(test::build_icc(mixed))), 3},
        {"no profile", prepare_input_color(IccExtraction::none()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this check a refused Display P3 profile would fall back to sRGB, which also uses
        // one table, and the case would pass without testing a matrix.
        ASSERT_EQ(c.transform.profile.has_value(), std::string_view(c.name) != "no profile");
        const WordColorTransform words = word_color_transform(c.transform);
        EXPECT_EQ(words.tables.size(), c.tables * WordColorTransform::kCodes);
        std::vector<float> scaled(4 * WordColorTransform::kCodes);
        // The cast wraps at 65,536: i = 60,000 in blue is 60,000 + 43,690 = 103,690, which becomes
        // 38,154. Adding a constant in this way still visits each code once per channel, while the
        // three channels differ within a pixel.
        const auto code = [](std::uint32_t i, std::uint32_t channel) {
            return static_cast<std::uint16_t>(i + channel * 21845u);
        };
        for (std::uint32_t i = 0; i < WordColorTransform::kCodes; ++i)
            for (std::uint32_t k = 0; k < 3; ++k)
                scaled[4 * i + k] = static_cast<float>(code(i, k)) / 65535.0f;
        // The reference values are computed in one pass over all pixels. Their alpha stays 0 and
        // is not compared.
        apply_input_transform(c.transform, scaled);
        // Differences are counted and checked once, because an expectation for each of the 196,608
        // values could flood the log when a table is wrong.
        std::uint64_t mismatches = 0;
        for (std::uint32_t i = 0; i < WordColorTransform::kCodes; ++i) {
            float one[3];
            word_color_pixel(words, code(i, 0), code(i, 1), code(i, 2), one);
            for (int k = 0; k < 3; ++k)
                mismatches += std::bit_cast<std::uint32_t>(one[k]) !=
                              std::bit_cast<std::uint32_t>(scaled[4 * i + k]);
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(InputColor, RawSourceIgnoresTheProfileSilently) {
    // The file name is what marks the source as raw here. The same Display P3 profile is kept for
    // the .jpg source used above.
    CurrentSourceGuard source("/photos/raw.NEF");
    std::vector<std::string> notices;
    set_icc_fallback_sink([&notices](const std::string& line) { notices.push_back(line); });
    const InputColorTransform t =
        prepare_input_color(IccExtraction::of(test::display_p3_profile()));
    // A failed extraction is silent as well for a raw source, while for the .jpg above it produced
    // a notice.
    const InputColorTransform f = prepare_input_color(IccExtraction::failed("JPEG marker"));
    // Cleared after both calls, so that a notice from either would have been recorded, and before
    // the vector it refers to goes away.
    set_icc_fallback_sink({});
    EXPECT_FALSE(t.profile);
    EXPECT_FALSE(f.profile);
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tervix::io
