// The chart calibration of the photographed passport through the real program in browser mode:
// every patch fitted, and the greys sampled from the mosaic less its black level in linear light.
#include "app/preset_commands_e2e_fixture.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rawdec/develop.h"
#include "rawdec/levels.h"

namespace {

using namespace tervix::preset_commands_e2e;
namespace engine = tervix::engine;
namespace rawdec = tervix::rawdec;

// The photographed passport: the colour-chart DNG in a folder of its own, opened in the program.
struct PassportPhoto {
    fs::path file =
        fs::path(TERVIX_SOURCE_DIR) / "tests/data/rawdec/dng_uncompressed_colorchart.dng";
    json image_id;
};

PassportPhoto open_passport(Program& program) {
    PassportPhoto photo;
    const fs::path folder = program.dir / "shots";
    fs::create_directories(folder);
    fs::copy_file(photo.file, folder / "a_chart.dng");
    const json listing = call_json(program.page(), "open_folder", {{"path", folder.string()}});
    EXPECT_EQ(listing["images"].size(), 1u) << listing.dump();
    photo.image_id = listing["images"][0]["id"];
    return photo;
}

// The quad the chart overlay leaves on the passport's 24 patches.
const engine::ChartQuad kPassportQuad = {
    {{0.381, 0.497}, {0.755, 0.497}, {0.755, 0.844}, {0.381, 0.844}}};

json passport_calibration(const PassportPhoto& photo, bool set_wb) {
    const json graph = json::parse(R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"cc","type":"tervix.color_checker","enabled":true,"params":{"sample":40}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["cc","in"]},{"from":["cc","out"],"to":["out","in"]}]})");
    json quad = json::array();
    for (const auto& corner : kPassportQuad) quad.push_back({corner[0], corner[1]});
    const json args = {
        {"graph", graph}, {"imageId", photo.image_id}, {"chartId", "colorchecker-passport"},
        {"quad", quad},   {"nudged", json::object()},  {"excluded", json::array()},
        {"setWb", set_wb}};
    return args;
}

// The photographed passport, with the quad the chart overlay leaves on its 24 patches: the
// program renders its preview (the whole 1734-pixel develop), where the dark patches' pixel noise
// and the tungsten cast, far beyond the white balance's reach, must neither flag the patches nor
// keep the greys tinted.
TEST(ChartCommands, CalibrateUsesEveryPatchOfThePhotographedPassport) {
    Program program("chart-calibrate-photo");
    ASSERT_TRUE(program.running.page);
    const PassportPhoto photo = open_passport(program);
    for (const bool set_wb : {true, false}) {
        SCOPED_TRACE(set_wb ? "white balance to its node" : "white balance in the matrix");
        const json result =
            call_json(program.page(), "chart_calibrate", passport_calibration(photo, set_wb));
        ASSERT_TRUE(result.is_object()) << result.dump();
        const json& fit = result["fit"];
        EXPECT_EQ(fit["flagged"], json::array()) << fit.dump();
        EXPECT_EQ(fit["fitted"], 24);
        EXPECT_FALSE(fit["matrix_is_identity"].get<bool>());
        EXPECT_LT(fit["mean_de"].get<double>(), 5.0);
        ASSERT_EQ(result["patches"].size(), 24u);
        for (const json& patch : result["patches"]) {
            EXPECT_TRUE(patch["flag"].is_null()) << patch.dump();
            // The white and the two light greys come out grey.
            const auto index = patch["index"].get<std::uint64_t>();
            if (index < 18 || index > 20) continue;
            const auto after = patch["after"].get<std::array<double, 3>>();
            const double mean = (after[0] + after[1] + after[2]) / 3.0;
            for (const double v : after) EXPECT_NEAR(v, mean, 0.02 * mean) << patch.dump();
        }
    }
}

// The inverse of the sRGB transfer function.
double srgb_decode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The passport's grey patches as the calibration samples them, against the same discs worked out
// by hand from the file's mosaic: the DNG's one black level (2056) off every sample, its white
// level (15000) and white balance, the camera-to-output matrix, and nothing else. A black level
// read wrongly (the masked border reads 2047 to 2050 here), a clamp or a display encoding before
// the sampling moves the dark greys by several percent.
//
// The mosaic also shows why the three darker greys keep a tint that no colour matrix removes: from
// the white down to the black patch, red over green falls and blue over green rises. Red and blue
// both read below green here, so a black level off by any amount moves both ratios the same way:
// the photograph's shadows carry a coloured offset of their own (flare or a second light).
TEST(ChartCommands, PassportGreysSampleTheMosaicLessItsBlackLevelInLinearLight) {
    Program program("chart-calibrate-mosaic");
    ASSERT_TRUE(program.running.page);
    const PassportPhoto photo = open_passport(program);
    const json result =
        call_json(program.page(), "chart_calibrate", passport_calibration(photo, true));
    ASSERT_TRUE(result.is_object()) << result.dump();

    const std::string text = read_text(photo.file);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    const auto prepared = rawdec::prepare_develop(bytes, rawdec::kDefaultDevelopOptions);
    ASSERT_TRUE(prepared);
    // The file's own levels, as exiftool reads them.
    constexpr double kBlack = 2056.0;
    constexpr double kWhite = 15000.0;
    ASSERT_EQ(prepared->frame.black_levels, std::vector<double>{kBlack});
    ASSERT_TRUE(prepared->frame.black_deltas_h.empty() && prepared->frame.black_deltas_v.empty());
    ASSERT_FALSE(prepared->frame.linearization);
    ASSERT_EQ(prepared->frame.white_levels, std::vector<double>{kWhite});
    const auto mosaic = rawdec::unpack_mosaic(bytes, *prepared, nullptr);
    ASSERT_TRUE(mosaic);
    const std::uint64_t w = prepared->crop_width;
    const std::uint64_t h = prepared->crop_height;
    ASSERT_EQ(mosaic->size(), w * h);
    const std::span<const std::uint16_t> raw(mosaic->data(), mosaic->size());
    // The develop scales to its full range from the brightest sample when that lies near the
    // white level: a factor common to every channel.
    const auto brightest = static_cast<double>(*std::ranges::max_element(raw));
    const rawdec::DevelopLevels levels = rawdec::develop_levels(
        *prepared, prepared->options, static_cast<std::uint16_t>(brightest - kBlack));
    ASSERT_TRUE(levels.range == kWhite - kBlack || levels.range == brightest - kBlack);

    // Mosaic sums by patch and colour over each grey patch's disc (radius 0.2 of a cell).
    const auto chart = engine::builtin_chart("colorchecker-passport");
    ASSERT_TRUE(chart);
    ASSERT_EQ(chart->cols, 6u);
    ASSERT_EQ(chart->rows, 4u);
    const auto homography = engine::chart_homography(kPassportQuad);
    ASSERT_TRUE(homography);
    const auto& hm = *homography;
    std::array<std::array<double, 3>, 24> sum{};
    std::array<std::array<double, 3>, 24> count{};
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const double px = (static_cast<double>(x) + 0.5) / static_cast<double>(w);
            const double py = (static_cast<double>(y) + 0.5) / static_cast<double>(h);
            const double d = hm[6] * px + hm[7] * py + 1.0;
            const double s = (hm[0] * px + hm[1] * py + hm[2]) / d;
            const double t = (hm[3] * px + hm[4] * py + hm[5]) / d;
            if (!(s >= 0.0 && s < 1.0 && t >= 0.0 && t < 1.0)) continue;
            const double column = std::floor(6.0 * s);
            const double row = std::floor(4.0 * t);
            const double ds = 6.0 * s - column - 0.5;
            const double dt = 4.0 * t - row - 0.5;
            if (row != 3.0 || ds * ds + dt * dt > 0.04) continue;
            const auto patch = static_cast<std::size_t>(18.0 + column);
            const auto color = static_cast<std::size_t>(
                (prepared->bayer_colors >> (8 * ((y & 1) * 2 + (x & 1)))) & 0xFF);
            ASSERT_LT(color, 3u);
            sum[patch][color] += static_cast<double>(raw[y * w + x]) - kBlack;
            count[patch][color] += 1.0;
        }
    }

    std::array<std::array<double, 3>, 24> sampled{};
    for (const json& patch : result["patches"]) {
        const auto index = patch["index"].get<std::size_t>();
        const auto before = patch["before"].get<std::array<double, 3>>();
        for (int c = 0; c < 3; ++c) sampled[index][c] = srgb_decode(before[c]);
    }
    const auto& m = prepared->camera_to_output;
    std::array<std::array<double, 3>, 24> camera{};
    for (std::size_t i = 18; i < 24; ++i) {
        SCOPED_TRACE(chart->patches[i].name);
        std::array<double, 3> scaled{};
        for (int c = 0; c < 3; ++c) {
            ASSERT_GT(count[i][c], 50.0);
            camera[i][c] = sum[i][c] / count[i][c];
            scaled[c] = camera[i][c] * levels.wb[c] / static_cast<double>(levels.range);
        }
        for (int l = 0; l < 3; ++l) {
            const double want =
                m[3 * l] * scaled[0] + m[3 * l + 1] * scaled[1] + m[3 * l + 2] * scaled[2];
            const double got = sampled[i][l];
            if (i == 23 && l != 1) {
                // The develop's samples stop at zero, and the black patch's pixel noise dips below
                // it where the colour matrix subtracts one channel from another: red and blue's
                // means rise a little.
                EXPECT_GE(got, 0.99 * want) << l;
                EXPECT_LE(got, 1.10 * want) << l;
            } else {
                EXPECT_NEAR(got, want, 0.01 * want) << l;
            }
        }
    }
    // Red and blue over green, the black patch against the white.
    const auto ratio = [&](std::size_t i, int c) { return camera[i][c] / camera[i][1]; };
    EXPECT_LT(ratio(23, 0), 0.9 * ratio(18, 0));
    EXPECT_GT(ratio(23, 2), 1.05 * ratio(18, 2));
}

}  // namespace
