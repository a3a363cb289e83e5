// The model store and the probes through tools/tervix-ipc against the real program: the status of
// a fresh store and of a store of mock models chosen as modelStoreDir, the store's location, a
// removal, file passes of real files, a download from a local mirror with its progress events,
// and a program whose ONNX Runtime cannot be loaded still answering.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_server.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/store.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path kData = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "io";

// Runs tervix-ipc on the script; one JSON value per output line.
std::vector<Json> run_script(const fs::path& folder, const std::string& options,
                             const std::string& script) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the command reads it.
    std::ofstream(folder / "script.txt") << script;
    const std::string command = std::string("'") + TERVIX_IPC + "' --exe '" + TERVIX_EXE + "' " +
                                options + " '" + (folder / "script.txt").string() + "' 2>/dev/null";
    // Error output is dropped because each line of standard output is parsed as JSON. The exit
    // code is not looked at, so a failed start shows up as missing lines. Paths are wrapped in
    // single quotes and must not contain one.
    auto ran = tervix::test_support::run_shell(command);
    std::vector<Json> lines;
    std::istringstream in(ran.output);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

std::string settings_call(const fs::path& store) {
    // The spaces around the path are deliberate: models_location must later answer the folder
    // without them.
    const Json settings = {{"prefs", {{"modelStoreDir", "  " + store.string() + " "}}}};
    // The settings travel as a string inside the arguments, so they are dumped twice: once to
    // text, and once more as the value of json.
    return "call save_ui_settings " + Json{{"json", settings.dump()}}.dump() + "\n";
}

TEST(VisionThroughTheProgram, StatusLocationRemovalAndProbes) {
    const tervix::test_support::TempDir dir("vision-e2e");
    const fs::path store = dir / "store";
    auto made = tervix::test_support::run_shell(
        "/usr/bin/python3 '" + std::string(TERVIX_SOURCE_DIR) +
        "/tests/vision/make_mock_models.py' store '" + store.string() + "' 2>&1");
    ASSERT_EQ(made.code, 0) << made.output;
    // Answers are found by position, so the order of the calls matters: 0 status, 1 settings, 2
    // status, 3 location, 4 removal, 5 status, 6 the EXR file, 7 the TIFF file. A call put in
    // between shifts the indexes below.
    const std::string script = "call smart_model_status\n" + settings_call(store) +
                               "call smart_model_status\n"
                               "call models_location\n"
                               "call smart_model_remove {\"model\":\"vitmatte\"}\n"
                               "call smart_model_status\n"
                               "call file_passes_at " +
                               Json{{"path", (kData / "exr_layers_crypto.exr").string()}}.dump() +
                               "\n"
                               "call file_passes_at " +
                               Json{{"path", (kData / "tif_multipage3.tif").string()}}.dump() +
                               "\n";
    // The home folder is new and empty, so the first status cannot see models or settings of the
    // user running the test.
    const auto lines = run_script(dir.path(), "--home '" + (dir / "home").string() + "'", script);
    // There is one line more than the eight calls. The checks below use only indexes 0 to 7.
    ASSERT_EQ(lines.size(), 9u);
    const Json& fresh = lines[0]["result"];
    EXPECT_EQ(fresh.size(), 11u);
    // The JSON type keeps insertion order, so the first and last keys check the order in which the
    // program lists the models.
    EXPECT_EQ(fresh.begin().key(), "sam");
    EXPECT_EQ((--fresh.end()).key(), "florence");
    // Sizes are reported although nothing is installed yet, so they cannot come from files in the
    // store.
    EXPECT_EQ(fresh["sam"]["bytes"], 155'610'424u);
    EXPECT_EQ(fresh["florence"]["bytes"], 970'082'648u);
    for (const auto& [key, value] : fresh.items()) EXPECT_EQ(value["installed"], false) << key;

    // The same query after the settings call now sees the mock store, without a restart of the
    // program.
    const Json& mocked = lines[2]["result"];
    for (const auto& [key, value] : mocked.items()) EXPECT_EQ(value["installed"], true) << key;
    const Json& where = lines[3]["result"];
    EXPECT_EQ(where["currentBase"], store.string());
    EXPECT_EQ(where["current"], (store / "models").string());
    EXPECT_EQ(where["custom"], true);
    EXPECT_EQ(lines[4]["result"], nullptr);
    // Removing vitmatte clears the entry listed as refine, while fill shows that the other models
    // were left alone.
    EXPECT_EQ(lines[5]["result"]["refine"]["installed"], false);
    EXPECT_EQ(lines[5]["result"]["fill"]["installed"], true);
    EXPECT_FALSE(fs::exists(store / "models" / "vitmatte"));
    EXPECT_EQ(lines[6]["result"]["mattes"][0]["layer"], "uCryptoAsset");
    EXPECT_EQ(lines[6]["result"]["mattes"][0]["names"].size(), 7u);
    EXPECT_EQ(lines[7]["result"]["pages"], Json({"page 2", "page 3"}));
}

TEST(VisionThroughTheProgram, DownloadFromAMirrorAndAMissingRuntime) {
    const tervix::test_support::TempDir dir("vision-e2e-download");
    fs::create_directories(dir / "site");
    const std::string model(3'000'000, 'M');
    std::ofstream(dir / "site" / "model.onnx", std::ios::binary) << model;
    tervix::test_support::FileServer server(dir / "site");
    const std::string pin = tervix::vision::sha256_of(model);
    // The catalogue must be a list even with a single model, hence the explicit array around the
    // object. The same pin is used twice because the downloaded file is the model itself.
    const Json mirror =
        Json::array({Json{{"id", "vitmatte"},
                          {"label", "ViTMatte (edge refinement)"},
                          {"license", "test"},
                          {"version", "2024.06"},
                          {"urls", {server.url("model.onnx")}},
                          {"archive_sha256", pin},
                          {"files", {Json{{"name", "model.onnx"}, {"sha256", pin}}}},
                          {"extra", Json::array()},
                          {"archive_bytes", model.size()},
                          {"kind", "file"}}});
    std::ofstream(dir / "catalog.json") << mirror.dump();
    const fs::path store = dir / "store";
    // The variables are handed to the program through tervix-ipc and do not change the test's own
    // environment. The runtime's path does not exist, so loading it has to fail.
    const std::string options = "--home '" + (dir / "home").string() + "' --events --env " +
                                "TERVIX_MODEL_CATALOG='" + (dir / "catalog.json").string() +
                                "' --env TERVIX_ONNXRUNTIME=/nonexistent";
    // The store folder is set first, so the download goes to the folder that is checked on disk at
    // the end.
    const auto lines = run_script(dir.path(), options,
                                  settings_call(store) +
                                      "call smart_model_download {\"model\":\"vitmatte\"}\n"
                                      "call smart_model_status\n"
                                      "call build_info\n");
    std::vector<Json> events;
    std::vector<Json> answers;
    // Event lines can come between answers at any point. Sorting them out by their event key keeps
    // the answers in call order, so answers[1] is the download and answers[2] the status after it.
    for (const Json& line : lines) (line.contains("event") ? events : answers).push_back(line);
    ASSERT_GE(answers.size(), 4u);
    EXPECT_EQ(answers[1]["result"], nullptr) << answers[1].dump();
    EXPECT_EQ(answers[2]["result"]["refine"]["installed"], true);
    EXPECT_EQ(answers[2]["result"]["refine"]["bytes"], model.size());
    std::size_t progress = 0;
    for (const Json& e : events) {
        // The program may emit other events as well, and these are not counted.
        if (e["event"] != "model-download-progress") continue;
        ++progress;
        EXPECT_EQ(e["payload"]["model"], "vitmatte");
        EXPECT_EQ(e["payload"]["total"], model.size());
    }
    EXPECT_GE(progress, 1u);
    EXPECT_LE(progress, 101u);
    // The runtime is not needed by the store, and the program keeps answering without it.
    EXPECT_EQ(answers[3]["ok"], true);
    // The installed file is hashed again on disk, apart from what the status says. An error while
    // reading it counts as a mismatch.
    EXPECT_TRUE(tervix::vision::file_matches_pin(store / "models" / "vitmatte" / "model.onnx", pin)
                    .value_or(false));
}

}  // namespace
