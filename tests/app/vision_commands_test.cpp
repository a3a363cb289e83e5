// The model store commands and the file probes through the dispatcher, on real folders: the
// status of the eleven models (a fresh store, then a store of mock models), removal, the store's
// location and its move, a download from a local HTTP server with its progress events, and the
// passes and pages of real OpenEXR and TIFF files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/catalog_state.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/file_passes.h"
#include "app/lib/vision/model_status.h"
#include "app/session.h"
#include "base/fs.h"
#include "fake_shell.h"
#include "support/file_server.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/catalog.h"
#include "vision/florence_answer.h"
#include "vision/segment.h"
#include "vision/store.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;
using Json = nlohmann::ordered_json;

const fs::path kData = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "io";

class VisionCommandsTest : public ::testing::Test {
protected:
    VisionCommandsTest() : dir_("vision-commands") {
        shell_.hooks().app_data_dir = [data = dir_ / "data"] { return std::optional(data); };
        shell_.hooks().catalog = std::make_shared<CatalogState>();
        shell_.hooks().session = std::make_shared<SessionState>();
    }
    fs::path base() const { return dir_ / "data" / "vision"; }

    std::string call(const std::string& command, const std::string& args = "{}") {
        return answer_text(FakeShell::wait(shell_.invoke(command, args)));
    }
    Json call_json(const std::string& command, const std::string& args = "{}") {
        const std::string text = call(command, args);
        EXPECT_FALSE(text.starts_with("ERR")) << text;
        return text.starts_with("ERR") ? Json() : Json::parse(text);
    }
    // The mock models of tests/vision/make_mock_models.py in the store.
    void make_mock_store() {
        const std::string script =
            std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
        auto made = test_support::run_shell("/usr/bin/python3 '" + script + "' store '" +
                                            base().string() + "' 2>&1");
        ASSERT_EQ(made.code, 0) << made.output;
    }
    std::vector<std::string> model_folders() const {
        std::vector<std::string> names;
        if (!fs::exists(base() / "models")) return names;
        for (const auto& e : fs::directory_iterator(base() / "models")) {
            names.push_back(e.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    test_support::TempDir dir_;
    FakeShell shell_;
};

// Every model has a mock: the folders of a mock store, sorted.
const std::vector<std::string> kMocked = {"birefnet_dynamic",
                                          "birefnet_lite",
                                          "depth_anything_3_mono_large",
                                          "depth_anything_v2_small",
                                          "florence_2_base",
                                          "lama",
                                          "mobile_sam",
                                          "moge_2_vits_normal",
                                          "sam2_1_hiera_tiny",
                                          "scunet_color_real_psnr",
                                          "vitmatte"};

TEST_F(VisionCommandsTest, StatusOfAFreshStoreThenOfMockModels) {
    const Json fresh = call_json("smart_model_status");
    std::vector<std::string> keys;
    for (const auto& [key, value] : fresh.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"sam", "samLegacy", "matte", "lite", "fill", "refine",
                                        "depth", "depthDa3", "normals", "denoise", "florence"}));
    EXPECT_EQ(fresh["sam"]["id"], "sam2_1_hiera_tiny");
    EXPECT_EQ(fresh["sam"]["bytes"], 155'610'424u);
    EXPECT_EQ(fresh["florence"]["bytes"], 970'082'648u);
    EXPECT_EQ(fresh["fill"]["label"], "LaMa (inpainting)");
    EXPECT_EQ(fresh["fill"]["version"], "2024.03");
    std::vector<std::string> fields;
    for (const auto& [key, value] : fresh["sam"].items()) fields.push_back(key);
    EXPECT_EQ(fields, (std::vector<std::string>{"id", "installed", "label", "license", "url",
                                                "bytes", "version"}));
    for (const auto& [key, value] : fresh.items()) EXPECT_EQ(value["installed"], false) << key;

    make_mock_store();
    EXPECT_EQ(model_folders(), kMocked);
    const Json mocked = call_json("smart_model_status");
    for (const auto& [key, value] : mocked.items()) EXPECT_EQ(value["installed"], true) << key;
    // A file that no longer matches its pin: that model alone is not installed.
    std::ofstream(base() / "models" / "lama" / "lama_fp32.onnx", std::ios::app) << "x";
    const Json damaged = call_json("smart_model_status");
    for (const auto& [key, value] : damaged.items()) {
        EXPECT_EQ(value["installed"], key != "fill") << key;
    }
}

TEST_F(VisionCommandsTest, RemoveOneThenAll) {
    make_mock_store();
    EXPECT_EQ(call("smart_model_remove", R"({"model": "vitmatte"})"), "null");
    std::vector<std::string> left = kMocked;
    std::erase(left, "vitmatte");
    EXPECT_EQ(model_folders(), left);
    // A model that is not installed: success, nothing changes.
    EXPECT_EQ(call("smart_model_remove", R"({"model": "vitmatte"})"), "null");
    EXPECT_EQ(model_folders(), left);
    // Any text that is not a catalogue id removes every model, as no model does.
    EXPECT_EQ(call("smart_model_remove", R"({"model": "VITMATTE"})"), "null");
    EXPECT_TRUE(model_folders().empty());
    make_mock_store();
    EXPECT_EQ(call("smart_model_remove", R"({"model": null})"), "null");
    EXPECT_TRUE(model_folders().empty());
    EXPECT_EQ(call("smart_model_remove", R"({"model": 3})")
                  .rfind("ERR invalid args `model` for command `smart_model_remove`: ", 0),
              0u);
}

TEST_F(VisionCommandsTest, LocationAndMove) {
    const Json where = call_json("models_location");
    std::vector<std::string> keys;
    for (const auto& [key, value] : where.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"current", "currentBase", "custom", "default",
                                              "defaultBase"}));
    EXPECT_EQ(where["custom"], false);
    EXPECT_EQ(where["current"], where["default"]);
    EXPECT_EQ(where["currentBase"], base().string());

    // Nothing installed: nothing moves.
    const Json none = call_json("models_move", Json{{"target", (dir_ / "empty").string()}}.dump());
    EXPECT_EQ(none["moved"], Json::array());
    EXPECT_EQ(none["bytes"], 0);
    EXPECT_FALSE(fs::exists(dir_ / "empty" / "models"));

    make_mock_store();
    const fs::path snapshot = dir_ / "snapshot";
    fs::copy(base() / "models", snapshot, fs::copy_options::recursive);
    struct Refusal {
        std::string target;
        std::string text;
    };
    for (const Refusal& r :
         {Refusal{" \t ", "ERR no target folder"},
          Refusal{base().string(), "ERR the new location is the current one, or inside it"},
          Refusal{(base() / "inner").string(),
                  "ERR the new location is the current one, or inside it"}}) {
        EXPECT_EQ(call("models_move", Json{{"target", r.target}}.dump()), r.text) << r.target;
    }
    EXPECT_EQ(call("models_move", "{}"),
              "ERR invalid args `target` for command `models_move`: command models_move missing "
              "required key target");

    const fs::path target = dir_ / "moved";
    const Json moved =
        call_json("models_move", Json{{"target", "  " + target.string() + " "}}.dump());
    EXPECT_EQ(moved["from"], (base() / "models").string());
    EXPECT_EQ(moved["to"], (target / "models").string());
    // In store order.
    EXPECT_EQ(moved["moved"],
              Json({"sam2_1_hiera_tiny", "mobile_sam", "birefnet_dynamic", "birefnet_lite", "lama",
                    "vitmatte", "depth_anything_v2_small", "depth_anything_3_mono_large",
                    "moge_2_vits_normal", "scunet_color_real_psnr", "florence_2_base"}));
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(snapshot)) {
        if (!entry.is_regular_file()) continue;
        bytes += entry.file_size();
        const fs::path copy = target / "models" / fs::relative(entry.path(), snapshot);
        EXPECT_TRUE(tervix::base::same_file_bytes(entry.path(), copy)) << copy;
    }
    EXPECT_EQ(moved["bytes"], bytes);
    EXPECT_TRUE(model_folders().empty());
}

TEST_F(VisionCommandsTest, FilePassesOfRealFiles) {
    const Json exr = call_json("file_passes_at",
                               Json{{"path", (kData / "exr_layers_crypto.exr").string()}}.dump());
    std::vector<std::string> keys;
    for (const auto& [key, value] : exr.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"depth", "mattes", "channels", "normals", "camera",
                                              "pages", "layers", "layered"}));
    ASSERT_EQ(exr["mattes"].size(), 1u);
    EXPECT_EQ(exr["mattes"][0]["layer"], "uCryptoAsset");
    EXPECT_EQ(exr["mattes"][0]["names"].size(), 7u);
    EXPECT_EQ(exr["mattes"][0]["names"][0], "bunny");
    EXPECT_EQ(exr["mattes"][0]["names"][6], "set");
    EXPECT_EQ(exr["camera"], true);
    EXPECT_EQ(exr["layered"], false);

    const Json tif =
        call_json("file_passes_at", Json{{"path", (kData / "tif_multipage3.tif").string()}}.dump());
    EXPECT_EQ(tif["pages"], Json({"page 2", "page 3"}));
    EXPECT_EQ(tif["mattes"], Json::array());
    EXPECT_EQ(tif["depth"], nullptr);

    // Capitals in the extension count; other files and missing ones answer null.
    const fs::path upper = dir_ / "PAGES.TIF";
    fs::copy_file(kData / "tif_multipage3.tif", upper);
    EXPECT_EQ(call_json("file_passes_at", Json{{"path", upper.string()}}.dump())["pages"].size(),
              2u);
    for (const fs::path& other :
         {dir_ / "missing.exr", dir_ / "noext", kData / "exr_layers_crypto"}) {
        EXPECT_EQ(call("file_passes_at", Json{{"path", other.string()}}.dump()), "null") << other;
    }
    EXPECT_EQ(call("file_passes", R"({"imageId": "unknown"})"), "null");
}

TEST_F(VisionCommandsTest, MattePickOfAPhotographInTheSession) {
    auto entered = with_session(shell_.hooks(), [](Session& session) {
        enter_photo_path(session, "render", (kData / "exr_layers_crypto.exr").string());
    });
    ASSERT_TRUE(entered);
    EXPECT_EQ(
        call("matte_pick", R"({"imageId": "render", "layer": "uCryptoAsset", "x": 0.5, "y": 0.5})"),
        "\"set\"");
    EXPECT_EQ(call("matte_pick", R"({"imageId": "render", "layer": "Foo", "x": 1, "y": 1})"),
              "ERR unsupported: no Cryptomatte layer Foo in the file");
    EXPECT_EQ(call("matte_pick",
                   R"({"imageId": "render", "layer": "uCryptoAsset", "x": "0.5", "y": 0.5})")
                  .rfind("ERR invalid args `x` for command `matte_pick`: ", 0),
              0u);
    const Json passes = call_json("file_passes", R"({"imageId": "render"})");
    EXPECT_EQ(passes["mattes"][0]["layer"], "uCryptoAsset");
}

TEST_F(VisionCommandsTest, DownloadFromAMirrorWithProgressEvents) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    const std::string model(2'000'000, 'L');
    std::ofstream(site / "lama_fp32.onnx", std::ios::binary) << model;
    test_support::FileServer server(site);
    const std::string pin = vision::sha256_of(model);
    const Json mirror =
        Json::array({Json{{"id", "lama"},
                          {"label", "LaMa (inpainting)"},
                          {"license", "test"},
                          {"version", "2024.03"},
                          {"urls", {server.url("lama_fp32.onnx")}},
                          {"archive_sha256", pin},
                          {"files", {Json{{"name", "lama_fp32.onnx"}, {"sha256", pin}}}},
                          {"extra", Json::array()},
                          {"archive_bytes", model.size()},
                          {"kind", "file"}}});
    std::ofstream(dir_ / "catalog.json") << mirror.dump();
    ::setenv("TERVIX_MODEL_CATALOG", (dir_ / "catalog.json").c_str(), 1);

    EXPECT_EQ(call("smart_model_download", R"({"model": "lama"})"), "null");
    EXPECT_EQ(call_json("smart_model_status")["fill"]["installed"], true);
    const auto events = shell_.wait_events(1);
    ASSERT_FALSE(events.empty());
    EXPECT_LE(events.size(), 101u);
    for (const auto& e : events) {
        EXPECT_EQ(e.event, "model-download-progress");
        const Json payload = Json::parse(e.payload);
        EXPECT_EQ(payload["model"], "lama");
        EXPECT_EQ(payload["total"], model.size());
    }
    EXPECT_EQ(Json::parse(events.back().payload)["done"], model.size());

    // Not a catalogue id (ids compare byte for byte): the default model, whose pins are unknown
    // here, so it is refused before any download.
    EXPECT_EQ(call("smart_model_download", R"({"model": "LAMA"})"),
              "ERR model download failed: the model source has inconsistent files, pins, or sizes");
    EXPECT_FALSE(fs::exists(base() / "models" / ".sam2_1_hiera_tiny.staging"));
}

TEST_F(VisionCommandsTest, AfterADownloadAnswersGoAndModelsStayBeforeAStoreChangeBothGo) {
    make_mock_store();
    const vision::ModelSource* sam = vision::find_model_source("mobile_sam");
    ASSERT_NE(sam, nullptr);
    auto model = vision::load_sam_model(base(), *sam);
    ASSERT_TRUE(model) << model.error().text();
    const AppHooks& app = shell_.hooks();
    const auto held = std::make_shared<vision::SamModel>(std::move(*model));
    const auto fill = [&] {
        ASSERT_TRUE(with_session(app, [&](Session& session) {
            session.sam_model = held;
            session.sam_embeddings["mobile_sam|img|1"] =
                std::make_shared<const vision::SamEmbedding>();
            session.florence_answers.emplace_back("photograph img|{\"task\":\"caption\"}|2025.05",
                                                  std::make_shared<const vision::FlorenceAnswer>());
            session.florence_answered = true;
            session.model_value = 3;
            session.model_flag = true;
        }));
    };
    const auto state = [&] {
        return *with_session(app, [](Session& session) {
            return std::tuple{session.sam_model != nullptr,    session.sam_embeddings.size(),
                              session.florence_answers.size(), session.florence_answered,
                              session.model_value.has_value(), session.model_flag};
        });
    };
    fill();
    ASSERT_TRUE(forget_model_caches(app));
    EXPECT_EQ(state(), std::tuple(true, std::size_t{1}, std::size_t{0}, false, false, false))
        << "the answers and both marks go, the loaded model and its embeddings stay";
    fill();
    ASSERT_TRUE(release_session_models(app));
    EXPECT_EQ(state(), std::tuple(false, std::size_t{0}, std::size_t{0}, false, false, false));
}

TEST(FilePasses, FurtherTiffPagesAreLabelledByTheirDirectory) {
    const std::vector<io::TiffPageInfo> three = {{0}, {1}, {2}};
    EXPECT_EQ(page_pass_labels(three, 1), (std::vector<std::string>{"page 2", "page 3"}));
    EXPECT_TRUE(page_pass_labels(std::vector<io::TiffPageInfo>{{0}}, 1).empty());
    EXPECT_TRUE(page_pass_labels({}, 1).empty());
    const std::vector<io::TiffPageInfo> late = {{0}, {4}};  // the label is the directory's place
    EXPECT_EQ(page_pass_labels(late, 1), std::vector<std::string>{"page 5"});
}

}  // namespace
}  // namespace tervix::app
