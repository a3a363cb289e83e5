// The model store's location and its move, and the file probes through the dispatcher on real
// folders: the passes and pages of real OpenEXR and TIFF files and the matte pick of a photograph
// in the session.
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
#include "app/lib/vision/file_passes.h"
#include "base/fs.h"
#include "fake_shell.h"
#include "support/nlohmann.h"
#include "vision_commands_fixture.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;

const fs::path kData = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "io";

using namespace vision_commands_testing;

TEST_F(VisionCommandsTest, LocationAndMove) {
    const Json where = call_json("models_location");
    // The keys are collected in the order they were written, so this checks their order as well as
    // their names.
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
    // A move with nothing to move does not even create the models folder at the target.
    EXPECT_FALSE(fs::exists(dir_ / "empty" / "models"));

    make_mock_store();
    const fs::path snapshot = dir_ / "snapshot";
    // The move takes the files away from the old place, so a copy is kept to compare the moved
    // ones with.
    fs::copy(base() / "models", snapshot, fs::copy_options::recursive);
    struct Refusal {
        std::string target;
        std::string text;
    };
    // The three refused targets are one that is blank once trimmed, the current base itself, and a
    // folder inside it. The last would have the store moved into itself.
    for (const Refusal& r :
         {Refusal{" \t ", "ERR no target folder"},
          Refusal{base().string(), "ERR the new location is the current one, or inside it"},
          Refusal{(base() / "inner").string(),
                  "ERR the new location is the current one, or inside it"}}) {
        EXPECT_EQ(call("models_move", Json{{"target", r.target}}.dump()), r.text) << r.target;
    }
    // A missing key is a different error from a blank target: it is refused while the arguments
    // are read, before the move looks at any folder.
    EXPECT_EQ(call("models_move", "{}"),
              "ERR invalid args `target` for command `models_move`: command models_move missing "
              "required key target");

    const fs::path target = dir_ / "moved";
    // The target is given with spaces around it, and the to path below shows that they were
    // trimmed.
    const Json moved =
        call_json("models_move", Json{{"target", "  " + target.string() + " "}}.dump());
    EXPECT_EQ(moved["from"], (base() / "models").string());
    EXPECT_EQ(moved["to"], (target / "models").string());
    // In store order.
    EXPECT_EQ(moved["moved"],
              Json({"sam2_1_hiera_tiny", "mobile_sam", "birefnet_dynamic", "birefnet_lite", "lama",
                    "vitmatte", "depth_anything_v2_small", "depth_anything_3_mono_large",
                    "moge_2_vits_normal", "scunet_color_real_psnr", "florence_2_base"}));
    // The expected total is summed from the snapshot's regular files, not taken from the answer.
    // Directories are skipped because they add no bytes.
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(snapshot)) {
        if (!entry.is_regular_file()) continue;
        bytes += entry.file_size();
        // The path below the snapshot is kept under the target: snapshot/lama/x becomes
        // target/models/lama/x.
        const fs::path copy = target / "models" / fs::relative(entry.path(), snapshot);
        EXPECT_TRUE(tervix::base::same_file_bytes(entry.path(), copy)) << copy;
    }
    EXPECT_EQ(moved["bytes"], bytes);
    // The old location must be empty of models, which makes this a move and not a copy.
    EXPECT_TRUE(model_folders().empty());
}

TEST_F(VisionCommandsTest, FilePassesOfRealFiles) {
    const Json exr = call_json("file_passes_at",
                               Json{{"path", (kData / "exr_layers_crypto.exr").string()}}.dump());
    std::vector<std::string> keys;
    for (const auto& [key, value] : exr.items()) keys.push_back(key);
    // All eight keys are present even where the file has no such pass, so a reader can tell an
    // empty answer from an unknown one. The TIFF below answers an empty list for mattes and null
    // for depth.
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
    // The content is the same TIFF under a name in capitals, so only the handling of the extension
    // can make a difference.
    fs::copy_file(kData / "tif_multipage3.tif", upper);
    EXPECT_EQ(call_json("file_passes_at", Json{{"path", upper.string()}}.dump())["pages"].size(),
              2u);
    // The last path is an existing file's name without its extension, which must not be completed
    // to the real file. All three answer null and not an error.
    for (const fs::path& other :
         {dir_ / "missing.exr", dir_ / "noext", kData / "exr_layers_crypto"}) {
        EXPECT_EQ(call("file_passes_at", Json{{"path", other.string()}}.dump()), "null") << other;
    }
    EXPECT_EQ(call("file_passes", R"({"imageId": "unknown"})"), "null");
}

TEST_F(VisionCommandsTest, MattePickOfAPhotographInTheSession) {
    auto entered = with_session(shell_.hooks(), [](Session& session) {
        // The path is put straight into the session, so the commands can find the photograph by
        // its id without a library being opened.
        enter_photo_path(session, "render", (kData / "exr_layers_crypto.exr").string());
    });
    ASSERT_TRUE(entered);
    // The answer is JSON text, so the picked name comes with its quotes.
    EXPECT_EQ(
        call("matte_pick", R"({"imageId": "render", "layer": "uCryptoAsset", "x": 0.5, "y": 0.5})"),
        "\"set\"");
    // A layer the file lacks is an error that names it, not an empty pick.
    EXPECT_EQ(call("matte_pick", R"({"imageId": "render", "layer": "Foo", "x": 1, "y": 1})"),
              "ERR unsupported: no Cryptomatte layer Foo in the file");
    // A number given as a string is refused and not converted. rfind with position 0 tests only
    // the start of the message, so the wording after the colon may change.
    EXPECT_EQ(call("matte_pick",
                   R"({"imageId": "render", "layer": "uCryptoAsset", "x": "0.5", "y": 0.5})")
                  .rfind("ERR invalid args `x` for command `matte_pick`: ", 0),
              0u);
    // Asking by the photograph's id leads to the same file as asking by its path, so the same
    // matte layer is expected.
    const Json passes = call_json("file_passes", R"({"imageId": "render"})");
    EXPECT_EQ(passes["mattes"][0]["layer"], "uCryptoAsset");
}

TEST(FilePasses, FurtherTiffPagesAreLabelledByTheirDirectory) {
    const std::vector<io::TiffPageInfo> three = {{0}, {1}, {2}};
    // Directories count from 0 and labels from 1, so directories 1 and 2 become page 2 and page 3.
    // The first page is the picture itself and gets no label.
    EXPECT_EQ(page_pass_labels(three, 1), (std::vector<std::string>{"page 2", "page 3"}));
    EXPECT_TRUE(page_pass_labels(std::vector<io::TiffPageInfo>{{0}}, 1).empty());
    EXPECT_TRUE(page_pass_labels({}, 1).empty());
    // Directory 4 is second in the list but is labelled 4 + 1 = 5. Counting by place in the list
    // would wrongly give page 2.
    const std::vector<io::TiffPageInfo> late = {{0}, {4}};  // the label is the directory's place
    EXPECT_EQ(page_pass_labels(late, 1), std::vector<std::string>{"page 5"});
}

}  // namespace
}  // namespace tervix::app
