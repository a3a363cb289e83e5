// tervix-dev chart list|sample|fit on the real chart photograph and tervix-dev render of a
// recolour, run as a program: what a photographer's calibration and a banded export see.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;
using Outcome = tervix::test_support::ShellOutcome;

Outcome run_dev(const std::string& args, bool with_stderr = true) {
    return tervix::test_support::run_shell(std::string("'") + TERVIX_DEV + "' " + args +
                                           (with_stderr ? " 2>&1" : " 2>/dev/null"));
}

const std::string kPhoto =
    std::string(TERVIX_TEST_DATA) + "/rawdec/dng_uncompressed_colorchart.dng";
// The passport's 24-patch area in the photograph, corners in chart order.
const std::string kQuad = " --quad 0.381,0.497,0.755,0.497,0.755,0.844,0.381,0.844";
// A small photograph for the refusals, which need no chart in the picture.
const std::string kSmall = std::string(TERVIX_TEST_DATA) + "/ui/land_1.jpg";

bool finite_triple(const Json& v) {
    if (!v.is_array() || v.size() != 3) return false;
    for (const Json& c : v)
        if (!c.is_number() || !std::isfinite(c.get<double>())) return false;
    return true;
}

TEST(ChartTool, ListNamesTheBuiltInChartsInTableOrder) {
    const Outcome out = run_dev("chart list", false);
    ASSERT_EQ(out.code, 0) << out.output;
    const Json list = Json::parse(out.output);
    std::vector<std::string> ids;
    for (const Json& c : list.at("charts")) ids.push_back(c.at("id").get<std::string>());
    EXPECT_EQ(ids,
              (std::vector<std::string>{"colorchecker-classic", "colorchecker-classic-pre-2014",
                                        "colorchecker-passport", "colorchecker-passport-pre-2014",
                                        "colorchecker-sg", "spydercheckr-24", "spydercheckr-48"}));
    // The passport shares the classic chart's patches.
    EXPECT_EQ(list["charts"][2]["patches"], list["charts"][0]["patches"]);
    EXPECT_EQ(list["charts"][4]["patches"].size(), 140u);
}

TEST(ChartTool, FitOnTheChartPhotographSamplesEveryPatchAndFitsAMatrix) {
    const Outcome out = run_dev("chart fit '" + kPhoto + "' colorchecker-passport" + kQuad, false);
    ASSERT_EQ(out.code, 0) << out.output;
    const Json report = Json::parse(out.output);
    EXPECT_EQ(report.at("chart"), "colorchecker-passport");
    const Json& samples = report.at("samples");
    ASSERT_EQ(samples.size(), 24u);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(samples[k].at("index"), k);
        EXPECT_TRUE(finite_triple(samples[k].value("mean", Json()))) << samples[k].dump();
        EXPECT_GE(samples[k].at("pixels").get<int>(), 8) << k;
    }
    // The neutral row runs from white to black in the photograph too.
    for (std::size_t k = 18; k < 23; ++k)
        EXPECT_GT(samples[k]["mean"][1].get<double>(), samples[k + 1]["mean"][1].get<double>())
            << k;
    const Json& fit = report.at("fit");
    const Json& matrix = fit.at("matrix");
    ASSERT_EQ(matrix.size(), 9u);
    for (const Json& m : matrix) EXPECT_TRUE(std::isfinite(m.get<double>()));
    EXPECT_FALSE(fit.at("matrix_is_identity").get<bool>());
    EXPECT_EQ(fit.at("note").get<std::string>(),
              "fitted on " + std::to_string(fit.at("fitted").get<int>()) + " patches");
    EXPECT_TRUE(std::isfinite(fit.at("mean_de").get<double>()));
    // The chart was lit by tungsten under the camera's daylight balance: its greys read as a warm
    // light, well inside the temperature scale rather than at its end.
    EXPECT_GT(fit.at("temperature").get<double>(), 3000.0);
    EXPECT_LT(fit.at("temperature").get<double>(), 4500.0);
    // One record a sampled patch: the fitted ones largest error first, then the flagged ones
    // with their flag and no error.
    const Json& residuals = fit.at("residuals");
    ASSERT_EQ(residuals.size(), 24u);
    double previous = INFINITY;
    std::size_t fitted = 0;
    for (const Json& r : residuals) {
        if (r.at("de").is_null()) {
            EXPECT_TRUE(r.at("flag") == "clip" || r.at("flag") == "glare") << r.dump();
            previous = -1.0;
            continue;
        }
        EXPECT_LE(r["de"].get<double>(), previous) << r.dump();
        previous = r["de"].get<double>();
        ++fitted;
    }
    EXPECT_EQ(fitted, fit.at("fitted").get<std::size_t>());
}

TEST(ChartTool, WhiteBalanceGainsAndTheirInverse) {
    const Outcome gains = run_dev("chart wb 6500 0", false);
    ASSERT_EQ(gains.code, 0) << gains.output;
    EXPECT_EQ(Json::parse(gains.output).at("gains"), Json::parse("[1.0, 1.0, 1.0]"));
    const Outcome warm = run_dev("chart neutral 0.3049 0.2159 0.1274", false);
    ASSERT_EQ(warm.code, 0) << warm.output;
    const Json wb = Json::parse(warm.output);
    EXPECT_LT(wb.at("temperature").get<double>(), 5000.0);
    EXPECT_EQ(run_dev("chart neutral 0 1 1", false).code, 2);
}

TEST(ChartTool, RefusalsPrintTheirTextAndExitOne) {
    struct Case {
        std::string args;
        std::string text;
    };
    const Case cases[] = {
        {"chart sample '" + kSmall + "' nope" + kQuad, "no chart named nope\n"},
        {"chart sample '" + kSmall + "' colorchecker-sg" + kQuad + " --nudge 140=0.5,0.5",
         "patch 140 is not on chart colorchecker-sg of 140 patches\n"},
        // Corners on one line: nothing is sampled, so no neutral patch can balance the light.
        {"chart fit '" + kSmall + "' colorchecker-passport --quad 0,0,1,1,0.5,0.5,0.2,0.2",
         "no usable neutral patches: cannot fit white balance\n"},
    };
    for (const Case& c : cases) {
        const Outcome out = run_dev(c.args);
        EXPECT_EQ(out.code, 1) << c.args;
        EXPECT_EQ(out.output, c.text) << c.args;
    }
    const Outcome degenerate = run_dev(
        "chart sample '" + kSmall + "' colorchecker-passport --quad 0,0,1,1,0.5,0.5,0.2,0.2",
        false);
    ASSERT_EQ(degenerate.code, 0);
    const Json samples = Json::parse(degenerate.output).at("samples");
    ASSERT_EQ(samples.size(), 24u);
    for (const Json& s : samples) EXPECT_EQ(s.at("sampled"), false) << s.dump();
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RecolorTool, BandsOfSevenRowsGiveTheWholeFramesBytes) {
    tervix::test_support::TempDir dir{"tervix-colour-tool"};
    // Hue and saturation by hue, exposure by saturation and by the surrounding colour, the
    // reference smoothed at 50 and the surroundings read 5 % of the short side out: every road of
    // context a band needs.
    const std::string curves = R"({\"hue_hue\":[{\"x\":0,\"y\":20},{\"x\":180,\"y\":-15}],)"
                               R"(\"hue_sat\":[{\"x\":60,\"y\":30},{\"x\":240,\"y\":-40}],)"
                               R"(\"sat_lum\":[{\"x\":0,\"y\":0},{\"x\":100,\"y\":0.5}],)"
                               R"(\"around_lum\":[{\"x\":0,\"y\":0.5},{\"x\":200,\"y\":-0.5}]})";
    const auto graph = dir.path() / "recolor.json";
    std::ofstream(graph)
        << R"({"graph_id":"g","nodes":[{"id":"src","type":"tervix.image_source","enabled":true,)"
        << R"("params":{}},{"id":"r","type":"tervix.recolor","enabled":true,"params":)"
        << R"({"smoothing":50,"around_radius":5,"curves":")" << curves << R"("}},)"
        << R"({"id":"out","type":"tervix.output","enabled":true,"params":{}}],"connections":[)"
        << R"({"from":["src","out"],"to":["r","in"]},{"from":["r","out"],"to":["out","in"]}]})";
    const std::string& photo = kSmall;
    const auto plain = dir.path() / "plain.pfm";
    const auto whole = dir.path() / "whole.pfm";
    const auto banded = dir.path() / "banded.pfm";
    const std::string head = "render '" + graph.string() + "' '" + photo + "' '";
    ASSERT_EQ(run_dev("image decode '" + photo + "' --out '" + plain.string() + "'").code, 0);
    const Outcome full = run_dev(head + whole.string() + "'");
    ASSERT_EQ(full.code, 0) << full.output;
    const Outcome bands = run_dev(head + banded.string() + "' --band-rows 7");
    ASSERT_EQ(bands.code, 0) << bands.output;
    const std::string a = file_bytes(whole), b = file_bytes(banded), p = file_bytes(plain);
    ASSERT_GT(a.size(), 600u * 450u * 12u);
    EXPECT_EQ(a.size(), p.size());
    EXPECT_NE(a, p) << "the recolour changed nothing";
    EXPECT_TRUE(a == b) << "bands of 7 rows differ from the whole frame";
}

}  // namespace
