// Colour charts: the built-in tables and the chart reader's rules, the palette, the colour
// conversions, sampling under a quad, and the calibration fit with its report.
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/charts.h"
#include "engine/downscale.h"
#include "engine/params/charts.h"
#include "io/image_decode.h"

namespace tervix::engine {
namespace {

using Lab = std::array<double, 3>;

const PatchSpec& patch_named(const ChartSpec& chart, std::string_view name) {
    for (const PatchSpec& p : chart.patches)
        if (p.name == name) return p;
    throw std::runtime_error("no patch " + std::string(name));
}

// ---- charts ----

TEST(Charts, BuiltInTablesHoldTheMakersValues) {
    struct Row {
        std::string_view chart, patch;
        Lab lab;
    };
    const Row rows[] = {
        {"colorchecker-classic", "dark skin", {37.54, 14.37, 14.92}},
        {"colorchecker-classic", "white 9.5 (.05 D)", {95.19, -1.03, 2.93}},
        {"colorchecker-classic", "black 2 (1.5 D)", {20.64, 0.07, -0.46}},
        {"colorchecker-classic-pre-2014", "dark skin", {37.986, 13.555, 14.059}},
        {"colorchecker-classic-pre-2014", "black 2 (1.5 D)", {20.461, -0.079, -0.973}},
        {"colorchecker-sg", "A1", {96.71, -0.62, 2.06}},
        {"colorchecker-sg", "N10", {96.55, -0.64, 2.02}},
        {"spydercheckr-24", "A1", {96.04, 2.16, 2.6}},
        {"spydercheckr-24", "D5", {65.1, 18.14, 18.68}},
        {"spydercheckr-24", "D6", {36.13, 14.15, 15.78}},
        {"spydercheckr-48", "A1", {61.35, 34.81, 18.38}},
    };
    for (const Row& r : rows) {
        const auto chart = builtin_chart(r.chart);
        ASSERT_TRUE(chart) << r.chart;
        const PatchSpec& p = patch_named(*chart, r.patch);
        EXPECT_EQ(p.lab, r.lab) << r.chart << " " << r.patch;
        EXPECT_TRUE(p.has_reference);
    }
}

TEST(Charts, GridsNeutralsAndSkinOfEveryBuiltInChart) {
    struct Row {
        std::string_view name, display;
        std::uint64_t rows, cols, neutrals;
        std::vector<std::uint64_t> skin;
    };
    const Row table[] = {
        {"colorchecker-classic", "X-Rite ColorChecker Classic (after Nov 2014)", 4, 6, 6, {0, 1}},
        {"colorchecker-classic-pre-2014",
         "X-Rite ColorChecker Classic (before Nov 2014)",
         4,
         6,
         6,
         {0, 1}},
        {"colorchecker-passport", "X-Rite ColorChecker Passport (after Nov 2014)", 4, 6, 6, {0, 1}},
        {"colorchecker-passport-pre-2014",
         "X-Rite ColorChecker Passport (before Nov 2014)",
         4,
         6,
         6,
         {0, 1}},
        {"colorchecker-sg", "X-Rite ColorChecker SG (140 patches)", 10, 14, 59, {}},
        {"spydercheckr-24", "Datacolor SpyderCheckr 24", 4, 6, 6, {22, 23}},
        {"spydercheckr-48", "Datacolor SpyderCheckr 48", 8, 6, 13, {12, 13, 14, 15, 16}},
    };
    const auto names = builtin_chart_names();
    ASSERT_EQ(names.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Row& r = table[i];
        EXPECT_EQ(names[i], r.name);
        const auto chart = builtin_chart(r.name);
        ASSERT_TRUE(chart) << r.name;
        EXPECT_EQ(chart->id, r.name);
        EXPECT_EQ(chart->name, r.display);
        EXPECT_EQ(chart->rows, r.rows);
        EXPECT_EQ(chart->cols, r.cols);
        EXPECT_EQ(chart->patches.size(), r.rows * r.cols);
        EXPECT_EQ(chart->neutrals.size(), r.neutrals) << r.name;
        EXPECT_EQ(chart->skin, r.skin) << r.name;
        EXPECT_FALSE(chart->source.empty());
    }
    // The passport shares the classic chart's patches; names are row letter and column number
    // on the SpyderCheckr, column letter and row number on the SG.
    const auto passport = builtin_chart("colorchecker-passport");
    const auto classic = builtin_chart("colorchecker-classic");
    EXPECT_EQ(passport->patches[5].lab, classic->patches[5].lab);
    EXPECT_EQ(passport->neutrals, (std::vector<std::uint64_t>{18, 19, 20, 21, 22, 23}));
    EXPECT_EQ(builtin_chart("spydercheckr-24")->patches[6].name, "B1");
    EXPECT_EQ(builtin_chart("colorchecker-sg")->patches[14].name, "A2");
    EXPECT_EQ(builtin_chart("spydercheckr-48")->neutrals.front(), 17u);
    EXPECT_FALSE(builtin_chart("COLORCHECKER-SG"));
    EXPECT_FALSE(builtin_chart_text("colorchecker-Classic"));
}

std::string chart_24(std::string_view extra, int patches = 24) {
    std::string text = R"({"id":"mine","name":"Mine","rows":4,"cols":6,"source":"measured")";
    text += extra;
    text += R"(,"patches":[)";
    for (int i = 0; i < patches; ++i) {
        if (i) text += ",";
        text += i == 5 ? R"({"name":"p5","lab":null})"
                       : R"({"name":"p)" + std::to_string(i) + R"(","lab":[50,0,0]})";
    }
    return text + "]}";
}

TEST(Charts, ReaderRulesAndMessages) {
    const auto alias = read_chart_file(
        R"({"id":"big","name":"Big","rows":1,"cols":1,"source":"s","alias":"spydercheckr-48"})");
    ASSERT_TRUE(alias) << alias.error();
    EXPECT_EQ(alias->id, "big");
    EXPECT_EQ(alias->rows, 8u);
    EXPECT_EQ(alias->cols, 6u);
    EXPECT_EQ(alias->patches.size(), 48u);
    // An alias of an alias is followed again.
    const auto twice = read_chart_file(
        R"({"id":"p","name":"P","rows":0,"cols":0,"source":"s","alias":"colorchecker-passport"})");
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->patches.size(), 24u);

    const auto filtered = read_chart_file(chart_24(R"(,"neutrals":[3,99,5],"skin":[5,0])"));
    ASSERT_TRUE(filtered) << filtered.error();
    EXPECT_EQ(filtered->neutrals, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(filtered->skin, (std::vector<std::uint64_t>{0}));
    EXPECT_FALSE(filtered->patches[5].has_reference);
    EXPECT_EQ(filtered->patches[5].rgb, (Lab{0, 0, 0}));

    struct Refusal {
        std::string text;
        std::string message;  // the whole message, or its start when it ends with ": "
    };
    const Refusal refusals[] = {
        {R"({"id":"x","name":"X","rows":1,"cols":1})", "chart file does not parse: "},
        {R"({"id":"x","name":"X","rows":1,"cols":1,"source":"s","patches":[{"name":"a","lab":[1,2]}]})",
         "chart file does not parse: "},
        {R"({"id":"x","name":"X","rows":1,"cols":1,"source":"s","alias":"nope"})",
         "chart aliases unknown chart nope"},
        {R"({"id":"x","name":"X","rows":1,"cols":1,"source":"s"})", "chart file has no patches"},
        {chart_24("", 23), "chart mine has 23 patches for a 4x6 grid"},
    };
    for (const Refusal& r : refusals) {
        const auto chart = read_chart_file(r.text);
        ASSERT_FALSE(chart) << r.text;
        if (r.message.ends_with(": "))
            EXPECT_TRUE(chart.error().starts_with(r.message)) << chart.error();
        else
            EXPECT_EQ(chart.error(), r.message);
    }
    const auto missing_source = read_chart_file(R"({"id":"x","name":"X","rows":1,"cols":1})");
    EXPECT_NE(missing_source.error().find("source"), std::string::npos) << missing_source.error();
    // An empty grid with no patches is a chart.
    EXPECT_TRUE(
        read_chart_file(R"({"id":"e","name":"E","rows":0,"cols":3,"source":"s","patches":[]})"));
}

TEST(Charts, DefinitionsAndPalette) {
    const auto spec = read_chart_file(chart_24(""));
    ASSERT_TRUE(spec);
    const Chart chart = Chart::from_file(*spec);
    EXPECT_EQ(chart.patches[5].rgb, (std::array<float, 3>{0.46135613f, 0.46135613f, 0.46135613f}));
    EXPECT_FALSE(chart.patches[5].target);
    EXPECT_TRUE(chart.patches[0].target);
    // Lab (50, 0, 0) is linear 0.1842 in every channel; its display colour is that encoded.
    for (double c : spec->patches[0].rgb) EXPECT_NEAR(c, 0.1842, 1e-4);
    EXPECT_NEAR(chart.patches[0].rgb[0], srgb_encode(spec->patches[0].rgb[0]), 1e-7);
    EXPECT_EQ(list_builtin_charts().size(), 7u);

    const auto palette = build_chart_palette();
    EXPECT_EQ(palette.size(), 164u);
    int dark_skin = 0;
    for (const PaletteEntry& e : palette) {
        if (e.name != "dark skin") continue;
        ++dark_skin;
        EXPECT_EQ(e.chart, "X-Rite ColorChecker Classic (after Nov 2014)");
        EXPECT_EQ(e.lab, (Lab{37.54, 14.37, 14.92}));
        EXPECT_FALSE(e.neutral);
    }
    EXPECT_EQ(dark_skin, 1);
    EXPECT_EQ(palette[18].key, "white-9-5-05-d");
    EXPECT_TRUE(palette[18].neutral);
    EXPECT_EQ(palette[24].name, "A1");  // the SG's first patch follows the classic chart's 24

    struct Key {
        std::string_view name, key;
    };
    const Key keys[] = {{"white 9.5 (.05 D)", "white-9-5-05-d"},
                        {"A1", "a1"},
                        {"  --Neutral 8 (.23 D)--  ", "neutral-8-23-d"},
                        {"caf\xc3\xa9 au lait", "caf-au-lait"},
                        {"", ""}};
    for (const Key& k : keys) EXPECT_EQ(palette_key(k.name), k.key) << k.name;
}

TEST(Charts, ColourConversionsRoundTripAndDifferences) {
    for (const Lab& lab : {Lab{37.54, 14.37, 14.92}, Lab{95.19, -1.03, 2.93},
                           Lab{28.37, 15.42, -49.8}, Lab{81.8, 2.67, 80.41}}) {
        const Lab back = linear_rgb_to_lab(lab_to_linear_rgb(lab));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], lab[c], 2e-3) << lab[0];
    }
    // Published CIEDE2000 test pairs (Sharma, Wu and Dalal).
    struct Pair {
        Lab a, b;
        double de;
    };
    const Pair pairs[] = {
        {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
        {{50.0, 2.5, 0.0}, {50.0, 0.0, -2.5}, 4.3065},
        {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
        {{50.0, -0.001, 2.49}, {50.0, 0.0009, -2.49}, 4.8045},
        {{50.0, -0.001, 2.49}, {50.0, 0.0011, -2.49}, 4.7461},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{2.0776, 0.0795, -1.135}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const Pair& p : pairs) {
        EXPECT_NEAR(ciede2000(p.a, p.b), p.de, 1e-4);
        EXPECT_NEAR(ciede2000(p.b, p.a), p.de, 1e-4);
    }
    EXPECT_EQ(ciede2000({50, 0, 0}, {50, 0, 0}), 0.0);
    EXPECT_EQ(srgb_encode(-1.0), 0.0);
    EXPECT_NEAR(srgb_encode(2.0), 1.0, 1e-12);
    EXPECT_NEAR(srgb_encode(0.18), 0.46135613, 1e-7);
}

// ---- sampling ----

// A picture of a 4 x 6 chart filling the frame: each cell holds one value per patch.
RgbaImage chart_picture(std::uint64_t w, std::uint64_t h, float base = 0.1f) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t k = (y * 4 / h) * 6 + x * 6 / w;
            float* p = img.row(y) + 4 * x;
            p[0] = base + 0.01f * static_cast<float>(k);
            p[1] = base;
            p[2] = 0.5f * base;
            p[3] = 1.0f;
        }
    }
    return img;
}

const ChartQuad kWholeFrame{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

TEST(ChartSampling, DiscOfEachCell) {
    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    const RgbaImage picture = chart_picture(360, 240);
    const auto samples = sample_chart(chart, picture, kWholeFrame, {}, 40);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 24u);
    for (std::size_t k = 0; k < 24; ++k) {
        ASSERT_TRUE((*samples)[k]) << k;
        EXPECT_EQ((*samples)[k]->pixels, 448u) << k;
        EXPECT_NEAR((*samples)[k]->mean[0], 0.1 + 0.01 * static_cast<double>(k), 1e-6);
        EXPECT_NEAR((*samples)[k]->luma_spread, 0.0, 1e-7);
    }
    // The same disc on a 36 x 24 picture holds 4 pixels: nothing is sampled.
    const auto small = sample_chart(chart, chart_picture(36, 24), kWholeFrame, {}, 40);
    ASSERT_TRUE(small);
    for (const PatchSample& s : *small) EXPECT_FALSE(s);
    // Sample sizes are held to a disc of 10 to 90 percent.
    const auto tiny = sample_chart(chart, picture, kWholeFrame, {}, 5);
    const auto at10 = sample_chart(chart, picture, kWholeFrame, {}, 10);
    EXPECT_EQ((*tiny)[0]->pixels, (*at10)[0]->pixels);
    const auto huge = sample_chart(chart, picture, kWholeFrame, {}, 100);
    const auto at90 = sample_chart(chart, picture, kWholeFrame, {}, 90);
    EXPECT_EQ((*huge)[0]->pixels, (*at90)[0]->pixels);
}

// Pixel noise, however strong, neither makes a patch glared nor clipped; light falling across
// part of it is glare.
TEST(ChartSampling, GlareAndClippingAreNotPixelNoise) {
    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    RgbaImage picture = RgbaImage::create(720, 480);
    for (std::uint64_t y = 0; y < picture.height; ++y) {
        for (std::uint64_t x = 0; x < picture.width; ++x) {
            const std::uint64_t k = (y * 4 / picture.height) * 6 + x * 6 / picture.width;
            // Every patch its reference colour under a checkerboard of +-60 % noise.
            const double noise = (x + y) % 2 == 0 ? 1.6 : 0.4;
            // Patch 7 (column 1, row 1): its left half lit 1.6 times brighter.
            const bool lit = k == 7 && x % (picture.width / 6) < picture.width / 12;
            float* p = picture.row(y) + 4 * x;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<float>(chart.patches[k].rgb[c] * noise * (lit ? 1.6 : 1.0));
            p[3] = 1.0f;
        }
    }
    const auto samples = sample_chart(chart, picture, kWholeFrame, {}, 40);
    ASSERT_TRUE(samples);
    for (std::uint64_t k = 0; k < 24; ++k) {
        ASSERT_TRUE((*samples)[k]) << k;
        const double y = chart_luminance((*samples)[k]->mean);
        if (k == 7) {
            EXPECT_GT((*samples)[k]->luma_spread, 0.25 * y);
        } else {
            EXPECT_LT((*samples)[k]->luma_spread, 0.02 * y) << k;
        }
    }
    // Only the yellow, whose red lies above 0.95 x the white's, is clipped.
    const auto fit = fit_white_balance(chart, *samples, false);
    ASSERT_TRUE(fit) << fit.error();
    EXPECT_EQ(fit->flagged, (std::vector<std::uint64_t>{7, 15}));
    for (const ResidualRecord& r : residual_records(chart, *samples, *fit)) {
        if (r.index == 7) {
            EXPECT_EQ(r.flag, "glare");
        } else if (r.index == 15) {
            EXPECT_EQ(r.flag, "clip");
        } else {
            EXPECT_FALSE(r.flag) << r.index;
        }
    }
}

TEST(ChartSampling, NudgesDegenerateQuadsAndNegativeValues) {
    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    const RgbaImage picture = chart_picture(360, 240);
    // Patch 0 nudged onto the centre of cell 7: it takes cell 7's colour; cell 0 keeps nothing.
    const PatchNudges nudges{{0, {(1 + 0.5) / 6.0, (1 + 0.5) / 4.0}}};
    const auto nudged = sample_chart(chart, picture, kWholeFrame, nudges, 40);
    ASSERT_TRUE(nudged);
    EXPECT_NEAR((*nudged)[0]->mean[0], 0.17, 1e-6);
    EXPECT_EQ((*nudged)[0]->pixels, 448u);
    EXPECT_NEAR((*nudged)[7]->mean[0], 0.17, 1e-6);
    // A nudge index beyond the chart is refused before anything is read.
    const auto refused = sample_chart(chart, picture, kWholeFrame, {{24, {0.5, 0.5}}}, 40);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "patch 24 is not on chart colorchecker-classic of 24 patches");

    for (const ChartQuad& q : {ChartQuad{{{0, 0}, {0.5, 0.5}, {1, 1}, {0.2, 0.2}}},
                               ChartQuad{{{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}}}}) {
        const auto degenerate = sample_chart(chart, picture, q, {}, 40);
        ASSERT_TRUE(degenerate);
        ASSERT_EQ(degenerate->size(), 24u);
        for (const PatchSample& s : *degenerate) EXPECT_FALSE(s);
    }
    const auto negative = sample_chart(chart, chart_picture(360, 240, -0.5f), kWholeFrame, {}, 40);
    ASSERT_TRUE((*negative)[0]);
    EXPECT_EQ((*negative)[0]->max, (std::array<double, 3>{0, 0, 0}));
    const ChartSpec empty =
        *read_chart_file(R"({"id":"e","name":"E","rows":0,"cols":0,"source":"s","patches":[]})");
    EXPECT_TRUE(sample_chart(empty, picture, kWholeFrame, {}, 40)->empty());
}

// ---- the fit ----

// Samples of the chart's references scaled per channel: a neutral light source cast.
std::vector<PatchSample> cast_samples(const ChartSpec& chart, std::array<double, 3> cast) {
    std::vector<PatchSample> out;
    for (const PatchSpec& p : chart.patches) {
        PatchStats s;
        for (int c = 0; c < 3; ++c) s.mean[c] = s.max[c] = p.rgb[c] * cast[c];
        s.pixels = 100;
        out.emplace_back(s);
    }
    return out;
}
// The same with every neutral patch a grey of its reference luminance times the cast's green.
std::vector<PatchSample> grey_cast_samples(const ChartSpec& chart, std::array<double, 3> cast) {
    std::vector<PatchSample> out = cast_samples(chart, cast);
    for (std::uint64_t i : chart.neutrals) {
        const double y = chart_luminance(chart.patches[i].rgb) * cast[1];
        out[i]->mean = out[i]->max = {y, y, y};
    }
    return out;
}

TEST(ChartFit, WhiteBalanceExposureAndMatrix) {
    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    // Exact references: no correction at all.
    const auto exact = fit_white_balance(chart, grey_cast_samples(chart, {1, 1, 1}), false);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_NEAR(exact->temperature, 6500.0, 1e-6);
    EXPECT_NEAR(exact->tint, 0.0, 1e-6);
    EXPECT_NEAR(exact->exposure, 0.0, 1e-9);
    EXPECT_FALSE(exact->matrix_is_identity);
    // The yellow's red lies above 0.95 x the white's: it counts as clipped.
    EXPECT_EQ(exact->flagged, (std::vector<std::uint64_t>{15}));
    EXPECT_EQ(exact->fitted, 23u);
    EXPECT_EQ(exact->note, "fitted on 23 patches");
    EXPECT_LT(exact->mean_de, 1.0);
    EXPECT_EQ(exact->illuminant, "overcast");

    // Neutral means with G/R = 2 and G/B = 0.5: bluer than any light the temperature reaches, so
    // it stops at the hottest one and the matrix takes the rest.
    auto samples = cast_samples(chart, {1, 1, 1});
    for (std::uint64_t i : chart.neutrals) {
        auto& m = samples[i]->mean;
        m = {m[1] / 2.0, m[1], m[1] * 2.0};
        samples[i]->max = m;
    }
    const auto warm = fit_white_balance(chart, samples, true);
    ASSERT_TRUE(warm) << warm.error();
    EXPECT_NEAR(warm->temperature, kWbMaxKelvin, 1e-6);
    EXPECT_NEAR(warm->tint, 50.9778, 1e-3);
    EXPECT_TRUE(warm->wb_in_matrix);
    EXPECT_EQ(warm->illuminant, "shade");
    // Residuals are largest first and the report lists every sampled patch.
    for (std::size_t i = 1; i < warm->residuals.size(); ++i)
        EXPECT_GE(warm->residuals[i - 1].de, warm->residuals[i].de);
    const auto report = residual_records(chart, samples, *warm);
    EXPECT_EQ(report.size(), 24u);
    EXPECT_EQ(report.front().index, warm->residuals.front().index);

    // An exposure of one stop under: +1 EV, and the odd count's median.
    const auto dark = fit_white_balance(chart, grey_cast_samples(chart, {0.5, 0.5, 0.5}), false);
    ASSERT_TRUE(dark);
    EXPECT_NEAR(dark->exposure, 1.0, 1e-9);
}

// The element-by-element conversions of the reader, the definitions and the fit.
TEST(ChartFit, ListConversionsKeepOrderAndLength) {
    const std::vector<PatchFile> files{
        {"grey", Lab{50, 0, 0}}, {"none", std::nullopt}, {"white", Lab{100, 0, 0}}};
    const std::vector<PatchSpec> patches = lab_to_linear_srgb(files);
    ASSERT_EQ(patches.size(), 3u);
    for (double c : patches[0].rgb) EXPECT_NEAR(c, 0.1842, 1e-4);
    EXPECT_EQ(patches[1].name, "none");
    EXPECT_FALSE(patches[1].has_reference);
    EXPECT_EQ(patches[1].lab, (Lab{0, 0, 0}));
    EXPECT_EQ(patches[1].rgb, (Lab{0, 0, 0}));
    for (double c : patches[2].rgb) EXPECT_NEAR(c, 1.0, 2e-4);

    const std::vector<ChartPatch> shown = patch_display_colors(patches);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].rgb, (std::array<float, 3>{0.46135613f, 0.46135613f, 0.46135613f}));
    EXPECT_FALSE(shown[1].target);
    EXPECT_FLOAT_EQ(shown[0].rgb[1], static_cast<float>(srgb_encode(patches[0].rgb[1])));
    // The white's channels a hair above 1 are clamped before encoding.
    for (float c : shown[2].rgb) EXPECT_LE(c, 1.0f);

    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    std::vector<PatchSample> samples = grey_cast_samples(chart, {0.5, 0.5, 0.5});
    samples[23]->mean = {0, 0, 0};  // a black that measured no light at all
    const std::uint64_t neutrals[] = {18, 23, 20};
    const std::vector<double> ratios =
        neutral_exposure_ratios(neutrals, samples, chart, {1.0, 1.0, 1.0});
    ASSERT_EQ(ratios.size(), 3u);
    EXPECT_NEAR(ratios[0], 2.0, 1e-9);
    EXPECT_EQ(ratios[1], 1.0);
    EXPECT_NEAR(ratios[2], 2.0, 1e-9);
    // Gains weigh the channels before the luminance.
    EXPECT_NEAR(neutral_exposure_ratios(neutrals, samples, chart, {2.0, 2.0, 2.0})[0], 1.0, 1e-9);

    // Exact samples under the identity, gains of 1 and scale 1 are exact: no colour error.
    const std::vector<PatchSample> exact = cast_samples(chart, {1, 1, 1});
    const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::uint64_t some[] = {7, 0, 13};
    const auto errors = patch_color_errors(some, exact, chart, {1, 1, 1}, 1.0, identity);
    ASSERT_EQ(errors.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(errors[k].index, some[k]);
        EXPECT_LT(errors[k].de, 0.01);
    }
    // Half the light made up by the scale, or by the gains: still exact.
    const std::vector<PatchSample> half = cast_samples(chart, {0.5, 0.5, 0.5});
    EXPECT_LT(patch_color_errors(some, half, chart, {1, 1, 1}, 2.0, identity)[1].de, 0.01);
    EXPECT_LT(patch_color_errors(some, half, chart, {2, 2, 2}, 1.0, identity)[1].de, 0.01);
    EXPECT_GT(patch_color_errors(some, half, chart, {1, 1, 1}, 1.0, identity)[1].de, 5.0);
}

TEST(ChartFit, ConversionsKeepTheirOrderOfOperations) {
    // The dark branch of the Lab inverse is (t - 4/29) x 3 x (6/29)^2, scaled by the D50 white.
    const double d = 6.0 / 29.0;
    const double fy = (5.0 + 16.0) / 116.0;
    const double fx = fy + 3.0 / 500.0, fz = fy - 4.0 / 200.0;
    const std::array<double, 3> xyz{(fx - 4.0 / 29.0) * 3.0 * d * d * 0.9642,
                                    (fy - 4.0 / 29.0) * 3.0 * d * d,
                                    (fz - 4.0 / 29.0) * 3.0 * d * d * 0.8251};
    const std::array<double, 3> xyz65{
        0.9555766 * xyz[0] - 0.0230393 * xyz[1] + 0.0631636 * xyz[2],
        -0.0282895 * xyz[0] + 1.0099416 * xyz[1] + 0.0210077 * xyz[2],
        0.0122982 * xyz[0] - 0.0204830 * xyz[1] + 1.3299098 * xyz[2]};
    const std::array<double, 3> rgb{
        3.2404542 * xyz65[0] - 1.5371385 * xyz65[1] - 0.4985314 * xyz65[2],
        -0.9692660 * xyz65[0] + 1.8760108 * xyz65[1] + 0.0415560 * xyz65[2],
        0.0556434 * xyz65[0] - 0.2040259 * xyz65[1] + 1.0572252 * xyz65[2]};
    EXPECT_EQ(lab_to_linear_rgb({5.0, 3.0, 4.0}), rgb);

    // The measured luminance weighs r by 0.2126 and then by its gain; the colour error scales
    // each gained channel by the exposure factor.
    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    std::vector<PatchSample> samples = grey_cast_samples(chart, {0.5, 0.5, 0.5});
    samples[19]->mean = {0.313, 0.47, 0.29};
    const std::array<double, 3> g{1.3, 0.913, 1.611};
    const std::uint64_t one[] = {19};
    const auto& m = samples[19]->mean;
    const double measured = 0.2126 * m[0] * g[0] + 0.7152 * m[1] * g[1] + 0.0722 * m[2] * g[2];
    EXPECT_EQ(neutral_exposure_ratios(one, samples, chart, g)[0],
              chart_luminance(chart.patches[19].rgb) / measured);
    const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const double x : {0.77, 0.61, 1.37, 2.9, 0.093, 0.4444, 1.0001}) {
        const std::array<double, 3> c{x * (g[0] * m[0]), x * (g[1] * m[1]), x * (g[2] * m[2])};
        EXPECT_EQ(patch_color_errors(one, samples, chart, g, x, identity)[0].de,
                  ciede2000(linear_rgb_to_lab(c), chart.patches[19].lab))
            << x;
    }
}

TEST(ChartFit, IdentityFallbackFlagsAndRefusals) {
    const ChartSpec chart = *builtin_chart("colorchecker-classic");
    // Four usable patches, two of them neutral: white balance and exposure only.
    auto samples = cast_samples(chart, {1, 1, 1});
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (i != 0 && i != 3 && i != 19 && i != 20) samples[i].reset();
    const auto few = fit_white_balance(chart, samples, false);
    ASSERT_TRUE(few) << few.error();
    EXPECT_TRUE(few->flagged.empty());
    EXPECT_EQ(few->fitted, 4u);
    EXPECT_TRUE(few->matrix_is_identity);
    EXPECT_EQ(few->note,
              "only 4 usable patches (2 chromatic): fitted white balance and exposure, color "
              "correction left at identity");

    // A clipped patch and a non-uniform one are flagged, reported after the fitted ones and
    // without a figure; the white patch itself is never "clip" but can be "glare".
    auto flagged = cast_samples(chart, {1, 1, 1});
    flagged[15]->max[0] = 10.0;      // yellow: clipped against white
    flagged[18]->luma_spread = 10.0;  // white: glare
    flagged[2]->luma_spread = 1.0;    // blue sky: glare
    const auto fit = fit_white_balance(chart, flagged, false);
    ASSERT_TRUE(fit) << fit.error();
    EXPECT_EQ(fit->flagged, (std::vector<std::uint64_t>{2, 15, 18}));
    const auto report = residual_records(chart, flagged, *fit);
    ASSERT_EQ(report.size(), 24u);
    EXPECT_EQ(report[21].index, 2u);
    EXPECT_EQ(report[21].flag, "glare");
    EXPECT_EQ(report[22].index, 15u);
    EXPECT_EQ(report[22].flag, "clip");
    EXPECT_EQ(report[23].index, 18u);
    EXPECT_EQ(report[23].flag, "glare");
    EXPECT_FALSE(report[23].de);

    const ChartSpec sg = *builtin_chart("colorchecker-sg");
    const auto mismatch = fit_white_balance(sg, cast_samples(chart, {1, 1, 1}), false);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "chart colorchecker-sg has 140 patches but 24 samples");
    const auto none = fit_white_balance(chart, std::vector<PatchSample>(24), false);
    EXPECT_EQ(none.error(), "no usable neutral patches: cannot fit white balance");
    auto black = cast_samples(chart, {1, 1, 1});
    for (std::uint64_t i : chart.neutrals) black[i]->mean = black[i]->max = {0, 0, 0};
    EXPECT_EQ(fit_white_balance(chart, black, false).error(),
              "neutral patches sample to zero: cannot fit white balance");
}

TEST(ChartFit, IlluminantsGainsAndWhiteReference) {
    struct Row {
        double t;
        std::string_view name;
    };
    for (const Row& r : {Row{2800, "tungsten"}, Row{3400, "fluorescent"}, Row{4300, "daylight"},
                         Row{5400, "overcast"}, Row{6999, "overcast"}, Row{7000, "shade"}})
        EXPECT_EQ(illuminant_of(r.t), r.name) << r.t;
    EXPECT_EQ(wb_gains(100000, 400)[1], 0.05f);

    // Neutrals of reference luminance 0.9, 0.6 and 0.9, all sampled: the last of the brightest.
    ChartSpec chart;
    for (double y : {0.9, 0.6, 0.9, 0.95, 0.45})
        chart.patches.push_back({"p", {}, {y, y, y}, true});
    std::vector<PatchSample> samples(5, PatchStats{});
    samples[3].reset();
    const std::uint64_t rest[] = {1, 2, 3, 4};
    EXPECT_EQ(brightest_neutral_patch(rest, 0, samples, chart), 2u);
    EXPECT_EQ(brightest_neutral_patch({}, 0, samples, chart), 0u);
    const std::uint64_t dim[] = {4};
    EXPECT_EQ(brightest_neutral_patch(dim, 1, samples, chart), 1u);
}

// ---- the real chart photograph ----

TEST(ChartPhoto, PassportOnTheChartPhotograph) {
    const std::filesystem::path file = std::filesystem::path(TERVIX_SOURCE_DIR) /
                                       "tests/data/rawdec/dng_uncompressed_colorchart.dng";
    auto decoded = io::decode_image(file, io::ImageDecodeOptions{});
    ASSERT_TRUE(decoded) << decoded.error().fmt();
    // The calibration samples a reduced render, as the chart command does.
    const RgbaImage picture = fit_to_long_side(*decoded, 512);
    const ChartSpec chart = *builtin_chart("colorchecker-passport");
    const ChartQuad quad{{{0.381, 0.497}, {0.755, 0.497}, {0.755, 0.844}, {0.381, 0.844}}};
    const auto samples = sample_chart(chart, picture, quad, {}, 40);
    ASSERT_TRUE(samples);
    for (std::uint64_t k = 0; k < 24; ++k) {
        ASSERT_TRUE((*samples)[k]) << k;
        // The plain mean over the central 40 % of the patch's cell.
        const double col = static_cast<double>(k % 6), row = static_cast<double>(k / 6);
        const double x0 = (0.381 + (0.755 - 0.381) * (col + 0.3) / 6) * picture.width;
        const double x1 = (0.381 + (0.755 - 0.381) * (col + 0.7) / 6) * picture.width;
        const double y0 = (0.497 + (0.844 - 0.497) * (row + 0.3) / 4) * picture.height;
        const double y1 = (0.497 + (0.844 - 0.497) * (row + 0.7) / 4) * picture.height;
        std::array<double, 3> sum{};
        double n = 0;
        for (auto y = static_cast<std::uint64_t>(std::ceil(y0 - 0.5));
             static_cast<double>(y) + 0.5 < y1; ++y)
            for (auto x = static_cast<std::uint64_t>(std::ceil(x0 - 0.5));
                 static_cast<double>(x) + 0.5 < x1; ++x) {
                for (int c = 0; c < 3; ++c) sum[c] += picture.row(y)[4 * x + c];
                n += 1;
            }
        for (int c = 0; c < 3; ++c) {
            const double plain = sum[c] / n;
            EXPECT_NEAR((*samples)[k]->mean[c], plain, 0.005 + 0.03 * std::fabs(plain))
                << "patch " << k << " channel " << c;
        }
    }
    const auto fit = fit_white_balance(chart, *samples, false);
    ASSERT_TRUE(fit) << fit.error();
    EXPECT_FALSE(fit->matrix_is_identity);
    EXPECT_GE(fit->fitted, 4u);
    EXPECT_TRUE(std::isfinite(fit->mean_de));
}

// The calibration samples the photograph's preview (up to 2048 pixels on the long side, so this
// whole decode), the chart command a 512-pixel copy. The scene's light is far redder than the
// white balance's reach: the fit must still use every patch and bring the greys to grey.
TEST(ChartPhoto, EveryPatchCountsAndTheGreysComeOutGrey) {
    const std::filesystem::path file = std::filesystem::path(TERVIX_SOURCE_DIR) /
                                       "tests/data/rawdec/dng_uncompressed_colorchart.dng";
    auto decoded = io::decode_image(file, io::ImageDecodeOptions{});
    ASSERT_TRUE(decoded) << decoded.error().fmt();
    const ChartSpec chart = *builtin_chart("colorchecker-passport");
    // The quad the chart overlay leaves on the 24 patches.
    const ChartQuad quad{{{0.381, 0.497}, {0.755, 0.497}, {0.755, 0.844}, {0.381, 0.844}}};
    const RgbaImage small = fit_to_long_side(*decoded, 512);
    struct Case {
        const RgbaImage* picture;
        double sample;
    };
    for (const Case c : {Case{&*decoded, 40}, Case{&*decoded, 20}, Case{&small, 40},
                         Case{&small, 20}}) {
        SCOPED_TRACE(testing::Message() << c.picture->width << " wide, sample " << c.sample);
        const RgbaImage& picture = *c.picture;
        const auto samples = sample_chart(chart, picture, quad, {}, c.sample);
        ASSERT_TRUE(samples);
        for (const bool wb_in_matrix : {false, true}) {
            const auto fit = fit_white_balance(chart, *samples, wb_in_matrix);
            ASSERT_TRUE(fit) << fit.error();
            EXPECT_TRUE(fit->flagged.empty()) << fit->flagged.size() << " flagged";
            EXPECT_EQ(fit->fitted, 24u);
            EXPECT_LT(fit->mean_de, 5.0);
            // The light greys, corrected as the report shows them: channels within 2 % of
            // their mean.
            for (const ResidualRecord& r : residual_records(chart, *samples, *fit)) {
                if (r.index < 18 || r.index > 20) continue;
                const double mean = (r.after[0] + r.after[1] + r.after[2]) / 3.0;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(r.after[k], mean, 0.02 * mean) << r.name << " channel " << k;
            }
        }
    }
}

}  // namespace
}  // namespace tervix::engine
