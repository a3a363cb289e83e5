// The preset, tone-profile and chart commands, the chart calibration, the pickers and the console
// log save through the real program in browser mode: the page answers the file dialogs, the files
// land in the program's own home.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/charts.h"
#include "io/encode/png_encode.h"
#include "support/chart_picture.h"
#include "support/program_page.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The bytes of standard base64 text (padding allowed); empty for text that is not base64.
std::string from_base64(std::string_view text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto at = alphabet.find(c);
        if (at == std::string::npos) return {};
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

// The width and height of a JPEG's frame header, {0, 0} when it has none.
std::pair<int, int> jpeg_size(const std::string& bytes) {
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) != 0xff) return {0, 0};
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
            return {byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
        }
        i += 2 + static_cast<std::size_t>(byte(i + 2) << 8 | byte(i + 3));
    }
    return {0, 0};
}

struct Program {
    explicit Program(const std::string& name)
        : dir(name), running(ts::start_program(TERVIX_EXE, dir / "home")) {}
    ~Program() {
        if (running.page) ts::quit_program(running);
    }
    tervix::ipc::PageClient& page() { return *running.page; }
    fs::path presets() const { return dir / "home/data/com.zorvane.tervix/presets"; }

    // Sends the call, answers its dialog (expected of `kind`) with `path` (none: cancel) and
    // answers the call's answer as the tests read it.
    std::string with_dialog(const std::string& command, const json& args, const std::string& kind,
                            std::optional<std::string> path) {
        std::vector<std::string> paths;
        if (path) paths.push_back(std::move(*path));
        return with_dialog_paths(command, args, kind, paths);
    }
    // The same with several paths (none: cancel).
    std::string with_dialog_paths(const std::string& command, const json& args,
                                  const std::string& kind, const std::vector<std::string>& paths) {
        auto sent = page().send(command, args.is_null() ? "{}" : args.dump());
        if (!sent) return "NOT SENT " + sent.error();
        auto dialog = page().wait_dialog(20s);
        if (!dialog) return "NO DIALOG " + dialog.error();
        EXPECT_EQ(dialog->kind, kind) << command;
        if (!page().answer_dialog_paths(dialog->id, paths)) return "NOT ANSWERED";
        auto answer = page().wait_answer(*sent, 20s);
        if (!answer) return "NO ANSWER " + answer.error();
        if (!answer->ok) return "ERR " + answer->error;
        return answer->json;
    }

    ts::TempDir dir;
    ts::RunningProgram running;
};

json call_json(tervix::ipc::PageClient& page, const std::string& command, const json& args = {}) {
    const std::string answer = ts::call(page, command, args.is_null() ? "{}" : args.dump(), 20s);
    return json::parse(answer, nullptr, false);
}

TEST(PresetCommands, ListReadSaveAndTrashOnAFreshHome) {
    Program program("preset-commands");
    ASSERT_TRUE(program.running.page);
    auto& page = program.page();

    const json builtins = call_json(page, "preset_list");
    ASSERT_TRUE(builtins.is_array());
    ASSERT_EQ(builtins.size(), 25u);
    EXPECT_EQ(builtins[0],
              json({{"category", "Nature"}, {"name", "Meadow"}, {"path", "0"}, {"builtin", true}}));
    EXPECT_EQ(builtins[24]["name"], "Matte Story");
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        EXPECT_EQ(builtins[i]["path"], std::to_string(i));
        const json read =
            call_json(page, "preset_read", {{"builtin", true}, {"path", builtins[i]["path"]}});
        ASSERT_TRUE(read.is_string()) << i;
        const json preset = json::parse(read.get<std::string>());
        EXPECT_EQ(preset["schema"], 1) << i;
        EXPECT_EQ(preset["name"], builtins[i]["name"]) << i;
        const json& nodes = preset["nodes"];
        EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const json& node) {
            return node["type"] == "tervix.output";
        })) << i;
    }
    for (const auto& [path, answer] : {std::pair{"+3", "Forest Deep"},
                                       {"25", "ERR no such preset"},
                                       {"-1", "ERR bad builtin index"},
                                       {"", "ERR bad builtin index"}}) {
        const std::string got =
            ts::call(page, "preset_read", json({{"builtin", true}, {"path", path}}).dump());
        if (std::string_view(answer).starts_with("ERR")) {
            EXPECT_EQ(got, answer) << path;
        } else {
            EXPECT_EQ(json::parse(json::parse(got).get<std::string>())["name"], answer) << path;
        }
    }

    const std::string graph =
        R"({"name":"Inside","nodes":[{"id":"o","type":"tervix.output"}],"wires":[]})";
    const json saved = call_json(page, "preset_save",
                                 {{"category", "Portraits"}, {"name", "Warm"}, {"json", graph}});
    const fs::path file = program.presets() / "Portraits" / "Warm.tervixpreset";
    ASSERT_EQ(saved, file.string());
    EXPECT_TRUE(read_text(file).starts_with("# Tervix preset: "));
    const json listed = call_json(page, "preset_list");
    ASSERT_EQ(listed.size(), 26u);
    EXPECT_EQ(listed[25], json({{"category", "Portraits"},
                                {"name", "Warm"},
                                {"path", file.string()},
                                {"builtin", false}}));
    const json read = call_json(page, "preset_read", {{"builtin", false}, {"path", file.string()}});
    EXPECT_EQ(json::parse(read.get<std::string>())["name"], "Inside");

    // A graph the reader refuses stores nothing.
    EXPECT_EQ(ts::call(page, "preset_save",
                       json({{"category", "Portraits"},
                             {"name", "Newer"},
                             {"json", R"({"schema":2,"nodes":[{"type":"tervix.output"}]})"}})
                           .dump()),
              "ERR made by a newer Tervix: update the app to use this preset");
    EXPECT_FALSE(fs::exists(program.presets() / "Portraits" / "Newer.tervixpreset"));

    // Paths outside the presets folder are refused and nothing moves.
    const fs::path outside = program.dir / "outside.tervixpreset";
    write_text(outside, graph);
    for (const std::string& path : {std::string("/etc/passwd"), outside.string(),
                                    (program.presets() / ".." / "outside.tervixpreset").string()}) {
        EXPECT_EQ(ts::call(page, "preset_trash", json({{"path", path}}).dump()),
                  "ERR not a preset file")
            << path;
        EXPECT_EQ(ts::call(page, "preset_read", json({{"builtin", false}, {"path", path}}).dump()),
                  "ERR not a preset file")
            << path;
    }
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_TRUE(fs::exists(outside));

    EXPECT_EQ(ts::call(page, "preset_trash", json({{"path", file.string()}}).dump()), "null");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(program.presets() / ".trash" / "Warm.tervixpreset"));
    EXPECT_EQ(call_json(page, "preset_list").size(), 25u);
    EXPECT_EQ(ts::call(page, "preset_read", R"({"builtin":"yes","path":"0"})").rfind("ERR ", 0),
              0u);
}

TEST(PresetCommands, ExportAndImportThroughTheDialogs) {
    Program program("preset-dialogs");
    ASSERT_TRUE(program.running.page);
    const fs::path exported = program.dir / "Meadow.tervixpreset";
    EXPECT_EQ(
        program.with_dialog("preset_export", {{"builtin", true}, {"path", "0"}, {"name", "Meadow"}},
                            "save_file", exported.string()),
        json(exported.string()).dump());
    const std::string text = read_text(exported);
    EXPECT_TRUE(text.starts_with("# Tervix preset: a look, saved from the Presets tab."));
    EXPECT_NE(text.find("\nschema: 1\nname: Meadow\nnodes:\n  - id: src\n"), std::string::npos);
    EXPECT_EQ(
        program.with_dialog("preset_export", {{"builtin", true}, {"path", "0"}, {"name", "Meadow"}},
                            "save_file", std::nullopt),
        "null");
    EXPECT_EQ(
        program.with_dialog("preset_export", {{"builtin", true}, {"path", "99"}, {"name", "X"}},
                            "save_file", (program.dir / "x.tervixpreset").string()),
        "ERR no such preset");
    EXPECT_FALSE(fs::exists(program.dir / "x.tervixpreset"));

    // Importing the same file twice keeps both; a JSON preset is stored as a preset file.
    const fs::path imported = program.presets() / "Imported";
    const json once =
        json::parse(program.with_dialog("preset_import", {}, "open_files", exported.string()));
    EXPECT_EQ(once, json({{"imported", {"Meadow"}}, {"failed", json::array()}}));
    const json twice = json::parse(
        program.with_dialog("preset_import", {}, "open_files", "file://" + exported.string()));
    EXPECT_EQ(twice["imported"], json({"Meadow"}));
    EXPECT_TRUE(fs::exists(imported / "Meadow.tervixpreset"));
    EXPECT_TRUE(fs::exists(imported / "Meadow 2.tervixpreset"));
    const fs::path from_json = program.dir / "old.json";
    write_text(from_json, R"({"name":"Old Look","nodes":[{"id":"o","type":"tervix.output"}]})");
    EXPECT_EQ(json::parse(program.with_dialog("preset_import", {}, "open_files",
                                              from_json.string()))["imported"],
              json({"Old Look"}));
    EXPECT_TRUE(read_text(imported / "Old Look.tervixpreset").starts_with("# Tervix preset: "));

    // A bad file, or a pick that is no local file, is a failure of its own in the report.
    const fs::path bad = program.dir / "bad.json";
    write_text(bad, R"({"name":"Bad","nodes":[{"id":"o","type":"tervix.nothing"}]})");
    EXPECT_EQ(
        json::parse(program.with_dialog("preset_import", {}, "open_files", bad.string())),
        json({{"imported", json::array()},
              {"failed",
               json::array({json::array(
                   {bad.string(), "uses a node this Tervix does not know: tervix.nothing"})})}}));
    EXPECT_EQ(json::parse(program.with_dialog("preset_import", {}, "open_files",
                                              "https://example.com/a.json")),
              json({{"imported", json::array()},
                    {"failed",
                     json::array({json::array(
                         {"<file>",
                          "the chosen file is not a local path: https://example.com/a.json"})})}}));
    EXPECT_EQ(json::parse(program.with_dialog("preset_import", {}, "open_files", std::nullopt)),
              json({{"imported", json::array()}, {"failed", json::array()}}));
}

TEST(PresetCommands, PickersOnlyAskAndTheConsoleLogIsStoredWhole) {
    Program program("preset-pickers");
    ASSERT_TRUE(program.running.page);
    struct Picker {
        const char* command;
        const char* kind;
    };
    for (const Picker& picker :
         {Picker{"pick_export_folder", "open_folder"}, Picker{"pick_lut_file", "open_file"},
          Picker{"pick_image_file", "open_file"}}) {
        EXPECT_EQ(program.with_dialog(picker.command, {}, picker.kind, std::nullopt), "null");
        // Nothing is checked: a path that does not exist comes back as it was picked.
        EXPECT_EQ(program.with_dialog(picker.command, {}, picker.kind, "/no/such/Film \"1\".cube"),
                  json("/no/such/Film \"1\".cube").dump());
        EXPECT_EQ(
            program.with_dialog(picker.command, {}, picker.kind, "file://localhost/tmp/a%20b"),
            json("/tmp/a b").dump());
        EXPECT_EQ(program.with_dialog(picker.command, {}, picker.kind, "http://host/x"),
                  "ERR the chosen file is not a local path: http://host/x");
    }

    const fs::path log = program.dir / "console.log";
    write_text(log, std::string(1000, 'x'));
    EXPECT_EQ(program.with_dialog("save_console_log", {{"text", "line one\nline two\n"}},
                                  "save_file", log.string()),
              json(log.string()).dump());
    EXPECT_EQ(read_text(log), "line one\nline two\n");
    const fs::path empty = program.dir / "empty.log";
    EXPECT_EQ(program.with_dialog("save_console_log", {{"text", ""}}, "save_file", empty.string()),
              json(empty.string()).dump());
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    const fs::path cancelled = program.dir / "cancelled.log";
    EXPECT_EQ(program.with_dialog("save_console_log", {{"text", "x"}}, "save_file", std::nullopt),
              "null");
    EXPECT_FALSE(fs::exists(cancelled));
    const std::string refused =
        program.with_dialog("save_console_log", {{"text", "x"}}, "save_file",
                            (program.dir / "no-folder" / "a.log").string());
    EXPECT_TRUE(refused.starts_with("ERR could not write " +
                                    (program.dir / "no-folder" / "a.log").string() + ": "))
        << refused;
    EXPECT_EQ(ts::call(program.page(), "save_console_log", "{}").rfind("ERR ", 0), 0u);
}

TEST(ToneProfileCommands, ListImportSaveAndExportOnAFreshHome) {
    Program program("tone-profile-commands");
    ASSERT_TRUE(program.running.page);
    auto& page = program.page();
    const fs::path profiles = program.dir / "home/data/com.zorvane.tervix/profiles";
    EXPECT_EQ(ts::call(page, "tone_profile_list"), "[]");

    // A .csv curve is read and handed back; the UI then saves it under a name.
    const fs::path csv = program.dir / "Film.csv";
    write_text(csv, "stops,display\n-2,0.1\n0,0.5\n2,0.912345\n");
    const json read =
        json::parse(program.with_dialog("tone_profile_import", {}, "open_file", csv.string()));
    EXPECT_EQ(read["name"], "Film");
    EXPECT_TRUE(read["saved"].is_null());
    const json curve = json::parse(read["curve"].get<std::string>());
    EXPECT_EQ(curve["points"].back(), json({2, 0.9123}));
    EXPECT_EQ(ts::call(page, "tone_profile_list"), "[]");
    const json saved =
        call_json(page, "tone_profile_save", {{"curve", read["curve"]}, {"name", " Film "}});
    EXPECT_EQ(saved, (profiles / "Film.tervixprofile").string());
    const json listed = call_json(page, "tone_profile_list");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Film");
    EXPECT_EQ(listed[0]["file"], "Film");
    EXPECT_TRUE(listed[0]["error"].is_null());

    // A profile file is copied under a free name; a refused file or a cancel writes nothing.
    const json copied = json::parse(program.with_dialog(
        "tone_profile_import", {}, "open_file", (profiles / "Film.tervixprofile").string()));
    EXPECT_EQ(copied["saved"], (profiles / "Film 2.tervixprofile").string());
    const fs::path cube3d = program.dir / "look.cube";
    write_text(cube3d, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    EXPECT_TRUE(program.with_dialog("tone_profile_import", {}, "open_file", cube3d.string())
                    .starts_with("ERR a 3D .cube is a color look"));
    EXPECT_EQ(program.with_dialog("tone_profile_import", {}, "open_file", std::nullopt), "null");
    EXPECT_EQ(call_json(page, "tone_profile_list").size(), 2u);

    // Export writes exactly the chosen path; a bad curve opens no dialog.
    const fs::path exported = program.dir / "out" / "mine";
    fs::create_directories(exported.parent_path());
    EXPECT_EQ(program.with_dialog("tone_profile_export", {{"curve", read["curve"]}, {"name", ""}},
                                  "save_file", exported.string()),
              json(exported.string()).dump());
    EXPECT_TRUE(read_text(exported).starts_with("# Tervix tone profile: "));
    EXPECT_EQ(ts::call(page, "tone_profile_export",
                       json({{"curve", R"({"name":"x","points":[[0,0]]})"}, {"name", "x"}}).dump()),
              "ERR a tone curve needs two points at least");
    EXPECT_EQ(ts::call(page, "tone_profile_save",
                       json({{"curve", read["curve"]}, {"name", "  "}}).dump()),
              "ERR a tone profile needs a name");
}

TEST(FileThumbCommand, AnswersASmallJpegDataUrlOfTheFile) {
    Program program("file-thumb");
    ASSERT_TRUE(program.running.page);
    auto& page = program.page();
    const fs::path photos = fs::path(TERVIX_TESTDATA_DIR) / "photos";
    const std::string original = read_text(photos / "flower_small.q85_444_non_interleaved.jpg");
    const auto [width, height] = jpeg_size(original);
    ASSERT_GT(width, 200);
    for (int round = 0; round < 2; ++round) {  // the second from the session's cache
        const json url =
            call_json(page, "file_thumb",
                      {{"path", (photos / "flower_small.q85_444_non_interleaved.jpg").string()}});
        ASSERT_TRUE(url.is_string()) << url;
        const std::string text = url.get<std::string>();
        ASSERT_TRUE(text.starts_with("data:image/jpeg;base64,")) << text.substr(0, 60);
        const std::string_view base64 = std::string_view(text).substr(23);
        EXPECT_EQ(base64.size() % 4, 0u);
        const std::string jpeg = from_base64(base64);
        ASSERT_TRUE(jpeg.starts_with("\xff\xd8"));
        const auto [w, h] = jpeg_size(jpeg);
        EXPECT_EQ(std::max(w, h), 200);
        EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(width) / height, 0.02);
    }
    const std::string missing =
        ts::call(page, "file_thumb", json({{"path", (program.dir / "gone.jpg").string()}}).dump());
    EXPECT_TRUE(missing.starts_with("ERR ")) << missing;
    EXPECT_GT(missing.size(), 4u);
    EXPECT_TRUE(ts::call(page, "file_thumb", R"({"path":""})").starts_with("ERR "));
}

// The classic chart with exactly grey greys, as a user chart file: a picture made with a known
// colour matrix, white balance and exposure is then exactly what the calibration can find.
std::pair<tervix::engine::ChartSpec, std::string> true_grey_chart() {
    tervix::engine::ChartSpec chart = *tervix::engine::builtin_chart("colorchecker-classic");
    chart.id = "true-grey-classic";
    json patches = json::array();
    for (std::uint64_t i = 0; i < chart.patches.size(); ++i) {
        auto& patch = chart.patches[i];
        if (std::find(chart.neutrals.begin(), chart.neutrals.end(), i) != chart.neutrals.end()) {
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
    const json saved = call_json(page, "chart_save", {{"json", text}});
    ASSERT_EQ(saved["id"], chart.id) << saved.dump();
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
    EXPECT_EQ(imported["failed"][0][0], "missing.json");
    EXPECT_EQ(call_json(page, "chart_defs").size(), 9u);

    const ts::ChartTruth truth{
        {1.20, -0.15, -0.05, -0.10, 1.15, -0.05, -0.02, -0.18, 1.20}, 5200.0, 12.0, 0.6};
    const fs::path folder = program.dir / "shots";
    fs::create_directories(folder);
    auto png = tervix::io::encode_png16(ts::chart_picture(chart, truth, 32));
    ASSERT_TRUE(png);
    write_text(folder / "chart.png", std::string(png->begin(), png->end()));
    const json listing = call_json(page, "open_folder", {{"path", folder.string()}});
    ASSERT_EQ(listing["images"].size(), 1u) << listing.dump();
    const std::string id = listing["images"][0]["id"];

    const json graph = json::parse(R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"cc","type":"tervix.color_checker","enabled":true,"params":{"sample":40}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["cc","in"]},{"from":["cc","out"],"to":["out","in"]}]})");
    json args = {{"graph", graph},
                 {"imageId", id},
                 {"chartId", chart.id},
                 {"quad", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
                 {"nudged", json::object()},
                 {"excluded", json::array()},
                 {"setWb", false}};
    const json result = call_json(page, "chart_calibrate", args);
    ASSERT_TRUE(result.is_object()) << result.dump();
    const json& fit = result["fit"];
    EXPECT_NEAR(fit["exposure"].get<double>(), truth.exposure, 0.02);
    EXPECT_NEAR(fit["temperature"].get<double>(), truth.temperature, 15.0);
    EXPECT_EQ(fit["wb_in_matrix"], true);
    const std::array<float, 3> gains =
        tervix::engine::wb_gains(fit["temperature"].get<double>(), fit["tint"].get<double>());
    for (int k = 0; k < 9; ++k) {
        const double want = truth.matrix[k] * gains[k % 3];
        EXPECT_NEAR(fit["matrix"][k].get<double>(), want, 0.005 * std::abs(want) + 0.002) << k;
    }
    EXPECT_EQ(result["patches"].size(), 24u);
    EXPECT_TRUE(result["camera"].is_null());

    // The refusals of the graph, the chart and the fit.
    json off = args;
    off["graph"]["nodes"][1]["enabled"] = false;
    EXPECT_EQ(ts::call(page, "chart_calibrate", off.dump()),
              "ERR switch the Color Checker on first");
    json unknown = args;
    unknown["chartId"] = "nope";
    EXPECT_EQ(ts::call(page, "chart_calibrate", unknown.dump()), "ERR unknown chart nope");
    json greys = args;
    greys["excluded"] = chart.neutrals;
    EXPECT_EQ(ts::call(page, "chart_calibrate", greys.dump()),
              "ERR no usable neutral patches: cannot fit white balance");
}

}  // namespace
