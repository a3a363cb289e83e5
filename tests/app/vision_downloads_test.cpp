// The model store commands through the dispatcher, on real folders: a download from a local HTTP
// server with its progress events, and what a store change does to the answers and the models.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/model_status.h"
#include "fake_shell.h"
#include "support/file_server.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "vision/catalog.h"
#include "vision/florence_answer.h"
#include "vision/segment.h"
#include "vision/store.h"
#include "vision_commands_fixture.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

using namespace vision_commands_testing;

TEST_F(VisionCommandsTest, DownloadFromAMirrorWithProgressEvents) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    const std::string model(2'000'000, 'L');
    std::ofstream(site / "lama_fp32.onnx", std::ios::binary) << model;
    test_support::FileServer server(site);
    // The catalogue entry is of kind file, so the download is the model itself. One SHA-256
    // therefore serves as both the archive's pin and the file's.
    const std::string pin = vision::sha256_of(model);
    const Json mirror = test_support::ordered_json_from(
        R"json([{"id": "lama", "label": "LaMa (inpainting)", "license": "test", "version": "2024.03",
                 "urls": [$url], "archive_sha256": $pin,
                 "files": [{"name": "lama_fp32.onnx", "sha256": $pin}], "extra": [],
                 "archive_bytes": $bytes, "kind": "file"}])json",
        {{"url", server.url("lama_fp32.onnx")},
         {"pin", pin},
         {"bytes", std::uint64_t{model.size()}}});
    std::ofstream(dir_ / "catalog.json") << mirror.dump();
    ::setenv("TERVIX_MODEL_CATALOG", (dir_ / "catalog.json").c_str(), 1);

    EXPECT_EQ(call("smart_model_download", R"({"model": "lama"})"), "null");
    // The status is keyed by what a model is used for, not by its catalogue id: lama appears as
    // fill.
    EXPECT_EQ(call_json("smart_model_status")["fill"]["installed"], true);
    const auto events = shell_.wait_events(1);
    ASSERT_FALSE(events.empty());
    // The number of events is bounded, so a large download cannot flood the window with one event
    // for each block received.
    EXPECT_LE(events.size(), 101u);
    for (const auto& e : events) {
        EXPECT_EQ(e.event, "model-download-progress");
        const Json payload = Json::parse(e.payload);
        EXPECT_EQ(payload["model"], "lama");
        EXPECT_EQ(payload["total"], model.size());
    }
    // Progress must end at the full size, or a progress display would stop short of complete.
    EXPECT_EQ(Json::parse(events.back().payload)["done"], model.size());

    // Not a catalogue id (ids compare byte for byte): the default model, whose pins are unknown
    // here, so it is refused before any download.
    EXPECT_EQ(call("smart_model_download", R"({"model": "LAMA"})"),
              "ERR model download failed: the model source has inconsistent files, pins, or sizes");
    // The refusal comes before the default model's staging folder is made, so nothing is left
    // behind to clean up.
    EXPECT_FALSE(fs::exists(base() / "models" / ".sam2_1_hiera_tiny.staging"));
}

TEST_F(VisionCommandsTest, AfterADownloadAnswersGoAndModelsStayBeforeAStoreChangeBothGo) {
    make_mock_store();
    const vision::ModelSource* sam = vision::find_model_source("mobile_sam");
    ASSERT_NE(sam, nullptr);
    auto model = vision::load_sam_model(base(), *sam);
    ASSERT_TRUE(model) << model.error().text();
    const AppHooks& app = shell_.hooks();
    // The test keeps its own reference, so the model is loaded once and can be put into the
    // session twice. Releasing it from the session does not destroy it here, which is why state()
    // looks at the session's pointer.
    const auto held = std::make_shared<vision::SamModel>(std::move(*model));
    // Sets everything a store change may clear. A failed ASSERT inside the lambda leaves only the
    // lambda, not the test.
    const auto fill = [&] {
        ASSERT_TRUE(with_session(app, [&](Session& session) {
            session.sam_model = held;
            session.sam_embeddings["mobile_sam|img|1"] =
                std::make_shared<const vision::SamEmbedding>();
            // This appends, while the embedding above is assigned by key. The count of one after
            // each fill relies on the answers having been emptied in between.
            session.florence_answers.emplace_back("photograph img|{\"task\":\"caption\"}|2025.05",
                                                  std::make_shared<const vision::FlorenceAnswer>());
            session.florence_answered = true;
            session.model_value = 3;
            session.model_flag = true;
        }));
    };
    // Reduces the session to plain values in a fixed order: model loaded, embeddings, answers,
    // answered, value present, flag. The comparisons below depend on that order.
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
    // The first call emptied the answers and both marks, so they are set again. Otherwise the
    // second check could not tell whether release_session_models clears them itself.
    fill();
    // Releasing goes further than forgetting: the model and its embeddings go together with the
    // answers, so nothing computed from the old store files remains.
    ASSERT_TRUE(release_session_models(app));
    EXPECT_EQ(state(), std::tuple(false, std::size_t{0}, std::size_t{0}, false, false, false));
}

}  // namespace
}  // namespace tervix::app
