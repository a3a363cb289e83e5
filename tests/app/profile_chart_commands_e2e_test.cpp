// The tone-profile commands, the file thumbnail and the chart calibration of a made-up grey chart
// through the real program in browser mode: the page answers the file dialogs, the files land in
// the program's own home.
#include "app/preset_commands_e2e_fixture.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/json_from.h"

namespace {

using namespace tervix::preset_commands_e2e;
namespace engine = tervix::engine;

// Sends commands to the running program through its page and checks both the answer text and the
// files left on disk. A successful command answers with JSON, which call_json parses for the test,
// and a refused one with text that begins with ERR. Where a command opens a file dialog,
// with_dialog supplies the path to pick, or nullopt for a cancel. Each test starts a Program under
// its own name, and its home keeps what earlier steps saved, so the expected list sizes depend on
// the order of the steps. The calibration test paints a chart picture from known camera values and
// expects the fit to return them.
TEST(ToneProfileCommands, ListImportSaveAndExportOnAFreshHome) {
    Program program("tone-profile-commands");
    ASSERT_TRUE(program.running.page);
    auto& page = program.page();
    const fs::path profiles = program.dir / "home/data/com.zorvane.tervix/profiles";
    EXPECT_EQ(ts::call(page, "tone_profile_list"), "[]");

    // A .csv curve is read and handed back; the UI then saves it under a name.
    const fs::path csv = program.dir / "Film.csv";
    // The last display value has six decimals on purpose: 0.912345 must come back as 0.9123 in the
    // curve below.
    write_text(csv, "stops,display\n-2,0.1\n0,0.5\n2,0.912345\n");
    // The answer is JSON whose curve member is itself JSON text in a string, hence the second
    // parse for the points. The later save and export calls pass that string on unchanged.
    const json read =
        json::parse(program.with_dialog("tone_profile_import", {}, "open_file", csv.string()));
    EXPECT_EQ(read["name"], "Film");
    // A null here means the import wrote no profile; the list, still empty a few lines down,
    // confirms it.
    EXPECT_TRUE(read["saved"].is_null());
    const json curve = json::parse(read["curve"].get<std::string>());
    EXPECT_EQ(curve["points"].back(), json({2, 0.9123}));
    EXPECT_EQ(ts::call(page, "tone_profile_list"), "[]");
    // The blanks around the name must be trimmed before it becomes a file name, so " Film " lands
    // in Film.tervixprofile.
    const json saved = call_json(
        page, "tone_profile_save",
        ts::json_from(R"({"curve": $curve, "name": " Film "})", {{"curve", read["curve"]}}));
    EXPECT_EQ(saved, (profiles / "Film.tervixprofile").string());
    const json listed = call_json(page, "tone_profile_list");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Film");
    EXPECT_EQ(listed[0]["file"], "Film");
    EXPECT_TRUE(listed[0]["error"].is_null());

    // A profile file is copied under a free name; a refused file or a cancel writes nothing.
    const json copied = json::parse(program.with_dialog(
        "tone_profile_import", {}, "open_file", (profiles / "Film.tervixprofile").string()));
    // The name Film is taken by the profile just saved, so the copy gets the number 2 and the
    // first file stays.
    EXPECT_EQ(copied["saved"], (profiles / "Film 2.tervixprofile").string());
    const fs::path cube3d = program.dir / "look.cube";
    // A size of 2 needs 2 x 2 x 2 = 8 rows, and 8 are given, so the refusal is about the kind of
    // table and not about missing rows.
    write_text(cube3d, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    EXPECT_TRUE(program.with_dialog("tone_profile_import", {}, "open_file", cube3d.string())
                    .starts_with("ERR a 3D .cube is a color look"));
    // A cancel is no error: the answer is a plain null without the ERR prefix.
    EXPECT_EQ(program.with_dialog("tone_profile_import", {}, "open_file", std::nullopt), "null");
    // Film and Film 2; neither the refused cube nor the cancel added an entry.
    EXPECT_EQ(call_json(page, "tone_profile_list").size(), 2u);

    // Export writes exactly the chosen path; a bad curve opens no dialog.
    const fs::path exported = program.dir / "out" / "mine";
    fs::create_directories(exported.parent_path());
    EXPECT_EQ(program.with_dialog(
                  "tone_profile_export",
                  ts::json_from(R"({"curve": $curve, "name": ""})", {{"curve", read["curve"]}}),
                  "save_file", exported.string()),
              json(exported.string()).dump());
    EXPECT_TRUE(read_text(exported).starts_with("# Tervix tone profile: "));
    // Sent with ts::call and no dialog answer prepared, so the curve has to be refused before a
    // dialog would open. Its one point is a single short of the minimum.
    EXPECT_EQ(ts::call(page, "tone_profile_export",
                       ts::json_text_from(R"({"curve": $curve, "name": "x"})",
                                          {{"curve", R"({"name":"x","points":[[0,0]]})"}})),
              "ERR a tone curve needs two points at least");
    // The curve is the good one from the import, which leaves the name of two blanks, empty once
    // trimmed, as the reason for the refusal. Export above accepted an empty name.
    EXPECT_EQ(ts::call(page, "tone_profile_save",
                       ts::json_text_from(R"({"curve": $curve, "name": "  "})",
                                          {{"curve", read["curve"]}})),
              "ERR a tone profile needs a name");
}

TEST(FileThumbCommand, AnswersASmallJpegDataUrlOfTheFile) {
    Program program("file-thumb");
    ASSERT_TRUE(program.running.page);
    auto& page = program.page();
    const fs::path photos = fs::path(TERVIX_TESTDATA_DIR) / "photos";
    const std::string original = read_text(photos / "flower_small.q85_444_non_interleaved.jpg");
    const auto [width, height] = jpeg_size(original);
    // The source must be wider than the thumbnail limit, or a longest side of 200 would not show
    // that the picture was scaled down.
    ASSERT_GT(width, 200);
    for (int round = 0; round < 2; ++round) {  // the second from the session's cache
        const json url = call_json(
            page, "file_thumb",
            ts::json_from(R"({"path": $path})",
                          {{"path", photos / "flower_small.q85_444_non_interleaved.jpg"}}));
        ASSERT_TRUE(url.is_string()) << url;
        const std::string text = url.get<std::string>();
        ASSERT_TRUE(text.starts_with("data:image/jpeg;base64,")) << text.substr(0, 60);
        // The prefix "data:image/jpeg;base64," is 23 characters long. The view points into text,
        // which lives until the end of the round.
        const std::string_view base64 = std::string_view(text).substr(23);
        // Padded base64 comes in groups of four characters.
        EXPECT_EQ(base64.size() % 4, 0u);
        const std::string jpeg = from_base64(base64);
        // FF D8 is the marker that opens a JPEG stream.
        ASSERT_TRUE(jpeg.starts_with("\xff\xd8"));
        const auto [w, h] = jpeg_size(jpeg);
        EXPECT_EQ(std::max(w, h), 200);
        // The short side is rounded to whole pixels, so the ratio moves a little: a 3:2 picture at
        // 200 x 133 gives 1.504 instead of 1.5.
        EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(width) / height, 0.02);
    }
    const std::string missing =
        ts::call(page, "file_thumb",
                 ts::json_text_from(R"({"path": $path})", {{"path", program.dir / "gone.jpg"}}));
    EXPECT_TRUE(missing.starts_with("ERR ")) << missing;
    // More than the four characters of the prefix, so some message follows it.
    EXPECT_GT(missing.size(), 4u);
    EXPECT_TRUE(ts::call(page, "file_thumb", R"({"path":""})").starts_with("ERR "));
}

// The classic chart with exactly grey greys, as a user chart file: a picture made with a known
// colour matrix, white balance and exposure is then exactly what the calibration can find.
std::pair<tervix::engine::ChartSpec, std::string> true_grey_chart() {
    tervix::engine::ChartSpec chart = *tervix::engine::builtin_chart("colorchecker-classic");
    // A new id makes the saved chart an addition: the count of definitions goes from 7 to 8 in the
    // test below.
    chart.id = "true-grey-classic";
    json patches = json::array();
    for (std::uint64_t i = 0; i < chart.patches.size(); ++i) {
        auto& patch = chart.patches[i];
        // neutrals holds indices into patches, so the position i is looked up and not the patch.
        if (std::find(chart.neutrals.begin(), chart.neutrals.end(), i) != chart.neutrals.end()) {
            // Three equal channels at the patch's own luminance take out the tint and keep the
            // brightness. The lab value is then computed again, because the file carries lab and
            // the picture is drawn from this chart; the two must describe the same colour.
            const double y = tervix::engine::chart_luminance(patch.rgb);
            patch.rgb = {y, y, y};
            patch.lab = tervix::engine::linear_rgb_to_lab(patch.rgb);
        }
        patches.push_back({{"name", patch.name}, {"lab", patch.lab}});
    }
    const json file = {{"id", chart.id},     {"name", "True grey classic"},
                       {"rows", chart.rows}, {"cols", chart.cols},
                       {"source", "test"},   {"neutrals", chart.neutrals},
                       {"skin", chart.skin}, {"patches", patches}};
    // file holds its own copies of the chart's values, so the chart can be moved out in the same
    // statement.
    return {std::move(chart), file.dump()};
}

TEST(ChartCommands, CalibrateFindsTheCameraAPhotographedChartWasMadeWith) {
    Program program("chart-calibrate");
    ASSERT_TRUE(program.running.page);
    auto& page = program.page();

    const json defs = call_json(page, "chart_defs");
    ASSERT_EQ(defs.size(), 7u);
    EXPECT_EQ(defs[0]["id"], "colorchecker-classic");
    const auto [chart, text] = true_grey_chart();
    const json saved =
        call_json(page, "chart_save", ts::json_from(R"({"json": $text})", {{"text", text}}));
    ASSERT_EQ(saved["id"], chart.id) << saved.dump();
    // The chart is stored under its id, with the text kept byte for byte.
    EXPECT_EQ(read_text(program.presets() / "charts" / "true-grey-classic.json"), text);
    EXPECT_EQ(call_json(page, "chart_defs").size(), 8u);
    // Several files in one pick: one good, one that cannot be read; the good one still lands.
    const fs::path picked = program.dir / "picked";
    fs::create_directories(picked);
    write_text(picked / "studio.json", R"({"id":"studio","name":"Studio card","rows":1,"cols":1,)"
                                       R"("source":"","patches":[{"name":"w","lab":[95,0,0]}]})");
    const json imported = json::parse(program.with_dialog_paths(
        "chart_import", {}, "open_files",
        {(picked / "studio.json").string(), (picked / "missing.json").string()}));
    EXPECT_EQ(imported["imported"], json::array({"Studio card"}));
    ASSERT_EQ(imported["failed"].size(), 1u) << imported.dump();
    // A failed entry starts with the bare file name, not with the full path that was picked.
    EXPECT_EQ(imported["failed"][0][0], "missing.json");
    EXPECT_EQ(call_json(page, "chart_defs").size(), 9u);

    // Each group of three matrix values sums to 1, such as 1.20 - 0.15 - 0.05, so read as rows the
    // matrix keeps equal channels equal and grey stays grey.
    const ts::ChartTruth truth{
        {1.20, -0.15, -0.05, -0.10, 1.15, -0.05, -0.02, -0.18, 1.20}, 5200.0, 12.0, 0.6};
    const fs::path folder = program.dir / "shots";
    fs::create_directories(folder);
    // Sixteen bits per channel keep rounding in the file far below the tolerances of the fit.
    auto png = tervix::io::encode_png16(ts::chart_picture(chart, truth, 32));
    ASSERT_TRUE(png);
    write_text(folder / "chart.png", std::string(png->begin(), png->end()));
    const json listing =
        call_json(page, "open_folder", ts::json_from(R"({"path": $path})", {{"path", folder}}));
    ASSERT_EQ(listing["images"].size(), 1u) << listing.dump();
    const std::string id = listing["images"][0]["id"];

    // The Color Checker must stay the second node: the refusal for a switched-off node reaches it
    // as index 1.
    const json graph = json::parse(R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"cc","type":"tervix.color_checker","enabled":true,"params":{"sample":40}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["cc","in"]},{"from":["cc","out"],"to":["out","in"]}]})");
    // The quad runs from 0 to 1 in both directions, so the chart fills the whole picture.
    json args = ts::json_from(
        R"({"graph": $graph, "imageId": $id, "chartId": $chart, "quad": [[0, 0], [1, 0], [1, 1], [0, 1]],
            "nudged": {}, "excluded": [], "setWb": false})",
        {{"graph", graph}, {"id", id}, {"chart", chart.id}});
    const json result = call_json(page, "chart_calibrate", args);
    ASSERT_TRUE(result.is_object()) << result.dump();
    const json& fit = result["fit"];
    EXPECT_NEAR(fit["exposure"].get<double>(), truth.exposure, 0.02);
    EXPECT_NEAR(fit["temperature"].get<double>(), truth.temperature, 15.0);
    EXPECT_EQ(fit["wb_in_matrix"], true);
    // The gains come from the fitted temperature and tint, not the true ones, so a small error in
    // the white balance is not charged to the matrix too.
    const std::array<float, 3> gains =
        tervix::engine::wb_gains(fit["temperature"].get<double>(), fit["tint"].get<double>());
    for (int k = 0; k < 9; ++k) {
        // With the white balance folded into the matrix, entry k carries the gain of channel k %
        // 3: entry 4 is expected at 1.15 times gains[1].
        const double want = truth.matrix[k] * gains[k % 3];
        // The relative part suits large entries and the constant small ones: for -0.02 at a gain
        // of 1 the tolerance is 0.0001 + 0.002. The abs keeps it positive for negative entries.
        EXPECT_NEAR(fit["matrix"][k].get<double>(), want, 0.005 * std::abs(want) + 0.002) << k;
    }
    EXPECT_EQ(result["patches"].size(), 24u);
    EXPECT_TRUE(result["camera"].is_null());

    // The refusals of the graph, the chart and the fit.
    json off = args;
    // Each refusal starts from a copy of the arguments that just worked and changes one thing, so
    // the message can be put down to that change.
    off["graph"]["nodes"][1]["enabled"] = false;
    EXPECT_EQ(ts::call(page, "chart_calibrate", off.dump()),
              "ERR switch the Color Checker on first");
    json unknown = args;
    unknown["chartId"] = "nope";
    EXPECT_EQ(ts::call(page, "chart_calibrate", unknown.dump()), "ERR unknown chart nope");
    json greys = args;
    // Excluding the chart's whole list of neutrals leaves no grey patch to fit the white balance
    // on.
    greys["excluded"] = chart.neutrals;
    EXPECT_EQ(ts::call(page, "chart_calibrate", greys.dump()),
              "ERR no usable neutral patches: cannot fit white balance");
}

}  // namespace
