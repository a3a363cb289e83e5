// The depth tools through the dispatcher on real files and the mock models: depth maps made by
// the model, found again, refined from the stored unrefined depth and forgotten; an OpenEXR
// render's own depth pass standing in for the model; the depth under a point and the histogram;
// the subject matte with the model that is installed; surface normals as a 16-bit PNG; and the
// raster writer that never leaves a partial file under a key.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/catalog_state.h"
#include "app/lib/library/session_access.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/raster_keys.h"
#include "app/session.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "fake_shell.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/catalog.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;
using Json = nlohmann::ordered_json;

const fs::path kPhotos = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "photos";
const fs::path kIo = fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "io";

Json node(const std::string& id, const std::string& type, Json params = Json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

Json link(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

// src -> out, with no depth node.
Json plain_graph() {
    return {{"graph_id", "g"},
            {"nodes", {node("src", "tervix.image_source"), node("out", "tervix.output")}},
            {"connections", {link("src", "out")}}};
}

// src -> depth map -> out.
Json depth_graph(Json params) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("dm", "tervix.depth_map", std::move(params)),
              node("out", "tervix.output")}},
            {"connections", {link("src", "dm"), link("dm", "out")}}};
}

// The bit depth in a PNG's header chunk.
int png_bit_depth(const fs::path& file) {
    const std::string bytes = base::read_file(file).value_or("");
    return bytes.size() > 24 ? static_cast<unsigned char>(bytes[24]) : 0;
}

engine::RgbaImage decoded(const fs::path& file) {
    const std::string bytes = base::read_file(file).value_or("");
    auto image = io::decode_image_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(image) << file;
    return image ? std::move(*image) : engine::RgbaImage();
}

class DepthCommandsTest : public ::testing::Test {
protected:
    DepthCommandsTest() : dir_("depth-commands") {
        shell_.hooks().app_data_dir = [data = dir_ / "data"] { return std::optional(data); };
        shell_.hooks().catalog = std::make_shared<CatalogState>();
        shell_.hooks().session = std::make_shared<SessionState>();
        fs::create_directories(dir_ / "F");
        fs::copy_file(kPhotos / "flower_small.q85_444_non_interleaved.jpg", dir_ / "F" / "a.jpg");
        fs::copy_file(kIo / "exr_rgbaz.exr", dir_ / "F" / "rgbaz.exr");
        enter("flower", dir_ / "F" / "a.jpg");
        enter("render", dir_ / "F" / "rgbaz.exr");
    }
    fs::path base() const { return dir_ / "data" / "vision"; }
    fs::path raster(const Json& version) const {
        return base() / "smartmasks" / (version.get<std::string>() + ".png");
    }
    void enter(const std::string& id, const fs::path& path) {
        ASSERT_TRUE(with_session(shell_.hooks(), [&](Session& session) {
            enter_photo_path(session, id, path.string());
        }));
    }
    void make_mock_store() {
        const std::string script =
            std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
        auto made = test_support::run_shell("/usr/bin/python3 '" + script + "' store '" +
                                            base().string() + "' 2>&1");
        ASSERT_EQ(made.code, 0) << made.output;
    }
    void remove_model(const std::string& id) { fs::remove_all(base() / "models" / id); }

    std::string call(const std::string& command, const Json& args) {
        return answer_text(FakeShell::wait(shell_.invoke(command, args.dump())));
    }
    Json call_json(const std::string& command, const Json& args) {
        const std::string text = call(command, args);
        EXPECT_FALSE(text.starts_with("ERR")) << command << ": " << text;
        return text.starts_with("ERR") ? Json() : Json::parse(text);
    }
    Json depth_map(const Json& graph, const std::string& id = "flower") {
        return call_json("depth_map", {{"graph", graph}, {"imageId", id}});
    }

    test_support::TempDir dir_;
    FakeShell shell_;
};

TEST_F(DepthCommandsTest, KeysAreTheFnvOfTheirTexts) {
    // "depth|flower|depth_anything_v2_small|16": the defaults carry no settings suffix.
    EXPECT_EQ(raster_key_hex(depth_cache_key("flower", DepthMapSettings{}, std::nullopt)),
              "90d59e7d9135fb5f");
    DepthMapSettings da3;
    da3.depth_anything_3 = true;
    da3.size = 504;
    // "depth|flower|depth_anything_3_mono_large|16|e0f0n0x0s504".
    EXPECT_EQ(raster_key_hex(depth_cache_key("flower", da3, std::nullopt)), "866378f1dd40d881");
    DepthMapSettings refined;
    refined.edges = 20;
    refined.near_clip = 5;
    refined.size = 700;
    // "depth|flower|depth_anything_v2_small|16|e20f0n5x0s700".
    EXPECT_EQ(raster_key_hex(depth_cache_key("flower", refined, std::nullopt)), "323840616488161f");
    // "depthsubject|flower|birefnet_lite".
    EXPECT_EQ(raster_key_hex(depth_subject_key("flower", std::nullopt, "birefnet_lite")),
              "f89da42152a2af0b");
    EXPECT_EQ(depth_stamp_name("flower", 0xab), "flower|00000000000000ab");
}

TEST_F(DepthCommandsTest, ModelThenCachedThenRefineThenForgotten) {
    make_mock_store();
    // Without a depth node: the first model's defaults, its key pinned above.
    const Json first = depth_map(plain_graph());
    EXPECT_EQ(first, Json({{"version", "90d59e7d9135fb5f"}, {"work", "model"}}));
    ASSERT_TRUE(fs::exists(raster(first["version"])));
    EXPECT_EQ(png_bit_depth(raster(first["version"])), 16);
    const engine::RgbaImage map = decoded(raster(first["version"]));
    EXPECT_EQ(std::max(map.width, map.height), 532u) << "the preview's size: the photograph fits";
    EXPECT_EQ(depth_map(plain_graph()),
              Json({{"version", "90d59e7d9135fb5f"}, {"work", "cached"}}));

    // A depth node fed by the photograph: its input's identity enters the key.
    const Json fed = depth_map(depth_graph(Json::object()));
    EXPECT_EQ(fed["work"], "model");
    EXPECT_NE(fed["version"], first["version"]);
    // Only a refinement changes: the stored unrefined depth is refined, the model does not run.
    const Json edged = depth_map(depth_graph({{"edges", 40}, {"near_clip", 5}}));
    EXPECT_EQ(edged["work"], "refine");
    EXPECT_NE(edged["version"], fed["version"]);
    EXPECT_EQ(depth_map(depth_graph({{"edges", 40}, {"near_clip", 5}}))["work"], "cached");
    // Another size needs the model.
    const Json sized = depth_map(depth_graph({{"size", 700}}));
    EXPECT_EQ(sized["work"], "model");

    // Forgetting the refined settings deletes their raster and the unrefined one; another
    // refinement then runs the model again.
    EXPECT_EQ(call("depth_forget", {{"graph", depth_graph({{"edges", 40}, {"near_clip", 5}})},
                                    {"imageId", "flower"}}),
              "null");
    EXPECT_FALSE(fs::exists(raster(edged["version"])));
    EXPECT_FALSE(fs::exists(raster(fed["version"])));
    EXPECT_TRUE(fs::exists(raster(sized["version"]))) << "other settings' rasters stay";
    EXPECT_EQ(depth_map(depth_graph({{"edges", 40}, {"near_clip", 5}}))["work"], "model");
    EXPECT_EQ(depth_map(depth_graph({{"edges", 10}}))["work"], "refine");
    // Forgetting what never existed answers null.
    EXPECT_EQ(call("depth_forget", {{"graph", plain_graph()}, {"imageId", "nothing"}}), "null");
}

TEST_F(DepthCommandsTest, TheDepthModelMustBeInstalledUnlessThePhotographBringsItsDepth) {
    make_mock_store();
    remove_model("depth_anything_v2_small");
    EXPECT_EQ(call("depth_map", {{"graph", plain_graph()}, {"imageId", "flower"}}),
              "ERR model not installed");
    // The second model is installed and chosen by the node.
    EXPECT_EQ(depth_map(depth_graph({{"model", "da3_mono_large"}}))["work"], "model");
    remove_model("depth_anything_3_mono_large");
    // The render's own depth pass: read again once, then found.
    const Json graph = depth_graph(Json::object());
    const Json file = depth_map(graph, "render");
    EXPECT_EQ(file["work"], "file");
    EXPECT_EQ(depth_map(graph, "render"), Json({{"version", file["version"]}, {"work", "cached"}}));
    // A refinement reuses the unrefined pass it stored, and still says where the depth came from.
    EXPECT_EQ(depth_map(depth_graph({{"edges", 30}}), "render")["work"], "file");
    EXPECT_EQ(depth_map(depth_graph({{"edges", 50}}), "render")["work"], "file");
    EXPECT_EQ(depth_map(depth_graph({{"edges", 50}}), "render")["work"], "cached");
    // After a restart the session no longer knows which pass the stored raster came from: the
    // pass is read once more before the raster counts as found.
    shell_.hooks().session = std::make_shared<SessionState>();
    enter("render", dir_ / "F" / "rgbaz.exr");
    EXPECT_EQ(depth_map(graph, "render"), Json({{"version", file["version"]}, {"work", "file"}}));
    EXPECT_EQ(depth_map(graph, "render")["work"], "cached");
}

TEST_F(DepthCommandsTest, TheDepthAtAPointAndTheHistogram) {
    make_mock_store();
    const Json graph = plain_graph();
    const Json probe = {{"graph", graph}, {"imageId", "flower"}, {"x", 0.5}, {"y", 0.5}};
    EXPECT_EQ(call("depth_at", probe),
              "ERR Depth has not been computed for this photograph yet: move a depth dial first");
    EXPECT_EQ(call("depth_histogram", {{"graph", graph}, {"imageId", "flower"}}), "null");

    const Json made = depth_map(graph);
    const engine::RgbaImage map = decoded(raster(made["version"]));
    ASSERT_GT(map.width, 64u);
    const auto at = [&](double x, double y, std::optional<int> patch) {
        Json args = {{"graph", graph}, {"imageId", "flower"}, {"x", x}, {"y", y}};
        if (patch) args["patch"] = *patch;
        return call_json("depth_at", args).get<float>();
    };
    const std::uint64_t mid_x = static_cast<std::uint64_t>(std::lround(0.5 * (map.width - 1)));
    const std::uint64_t mid_y = static_cast<std::uint64_t>(std::lround(0.5 * (map.height - 1)));
    EXPECT_EQ(at(0.5, 0.5, std::nullopt), map.pixel(mid_x, mid_y)[0]);
    // Outside the picture reads its edge; x = 1 is the last column.
    EXPECT_EQ(at(-3.0, 0.5, std::nullopt), map.pixel(0, mid_y)[0]);
    EXPECT_EQ(at(1.0, 0.0, std::nullopt), map.pixel(map.width - 1, 0)[0]);
    // The window's half-width stops at 32.
    EXPECT_EQ(at(0.5, 0.5, 1000), at(0.5, 0.5, 32));
    EXPECT_EQ(at(0.5, 0.5, 0), at(0.5, 0.5, std::nullopt));
    std::vector<float> window;
    for (std::uint64_t y = mid_y - 2; y <= mid_y + 2; ++y)
        for (std::uint64_t x = mid_x - 2; x <= mid_x + 2; ++x) window.push_back(map.pixel(x, y)[0]);
    std::ranges::sort(window);
    EXPECT_EQ(at(0.5, 0.5, 2), window[window.size() / 2]);

    const Json bins = call_json("depth_histogram", {{"graph", graph}, {"imageId", "flower"}});
    ASSERT_EQ(bins.size(), 64u);
    float most = 0;
    for (const auto& b : bins) most = std::max(most, b.get<float>());
    EXPECT_EQ(most, 1.0f);

    // After forgetting, the session's copy no longer counts and the file is gone.
    EXPECT_EQ(call("depth_forget", {{"graph", graph}, {"imageId", "flower"}}), "null");
    EXPECT_EQ(call("depth_at", probe),
              "ERR Depth has not been computed for this photograph yet: move a depth dial first");
    EXPECT_EQ(call("depth_histogram", {{"graph", graph}, {"imageId", "flower"}}), "null");

    // A file that is not a picture is the decoder's failure, not "not computed".
    fs::create_directories(raster(made["version"]).parent_path());
    std::ofstream(raster(made["version"])) << "not a png";
    const std::string broken = call("depth_at", probe);
    EXPECT_TRUE(broken.starts_with("ERR ")) << broken;
    EXPECT_EQ(broken.find("Depth has not been computed"), std::string::npos) << broken;
    EXPECT_EQ(call("depth_histogram", {{"graph", graph}, {"imageId", "flower"}}), "null");
}

TEST_F(DepthCommandsTest, HistogramsOfFlatRasters) {
    // A flat raster placed under the key of the graph: white is nearest (bin 0), black farthest,
    // and the middle of bin 32 in between.
    struct Case {
        float value;
        std::size_t bin;
    };
    const Case cases[] = {{1.0f, 0}, {0.0f, 63}, {1.0f - 32.5f / 64.0f, 32}};
    const fs::path file = base() / "smartmasks" / "90d59e7d9135fb5f.png";
    fs::create_directories(file.parent_path());
    for (const Case& c : cases) {
        const auto png = io::encode_png16_display(
            engine::RgbaImage::filled(8, 6, {c.value, c.value, c.value, 1.0f}));
        ASSERT_TRUE(png);
        ASSERT_TRUE(write_raster_file(file, *png));
        const Json bins = call_json(
            "depth_histogram", {{"graph", plain_graph()}, {"imageId", "flower"}, {"raw", true}});
        ASSERT_EQ(bins.size(), 64u);
        for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(bins[i], i == c.bin ? 1.0 : 0.0) << c.value;
    }
    // A depth node that nothing feeds keeps the key of the defaults but brings its levels, which
    // the histogram passes through unless raw.
    Json levelled = plain_graph();
    levelled["nodes"].push_back(node("dm", "tervix.depth_map", {{"depth_white", 0.25}}));
    const Json args = {{"graph", levelled}, {"imageId", "flower"}};
    const Json through = call_json("depth_histogram", args);
    ASSERT_EQ(through.size(), 64u);
    EXPECT_EQ(through[32], 0.0) << "the raster moved by the levels";
    Json raw = args;
    raw["raw"] = true;
    EXPECT_EQ(call_json("depth_histogram", raw)[32], 1.0);
}

TEST_F(DepthCommandsTest, TheSubjectMatteWithTheInstalledModel) {
    make_mock_store();
    remove_model("birefnet_dynamic");
    const Json args = {{"graph", plain_graph()}, {"imageId", "flower"}};
    const Json made = call_json("depth_subject", args);
    EXPECT_EQ(made, Json({{"version", "f89da42152a2af0b"}, {"work", "model"}}));
    EXPECT_EQ(png_bit_depth(raster(made["version"])), 8);
    const engine::RgbaImage matte = decoded(raster(made["version"]));
    EXPECT_EQ(std::max(matte.width, matte.height), 532u);
    EXPECT_EQ(call_json("depth_subject", args)["work"], "cached");
    // The model stays loaded for the next subject request.
    auto held = with_session(shell_.hooks(),
                             [](Session& session) { return session.matting_model != nullptr; });
    ASSERT_TRUE(held);
    EXPECT_TRUE(*held);
    // The depth view finds the matte made for a graph whose depth node reads the photograph.
    const Json fed = depth_graph(Json::object());
    auto graph = read_ui_graph(fed.dump());
    ASSERT_TRUE(graph);
    EXPECT_FALSE(load_subject_matte(shell_.hooks(), *graph, "flower", base()));
    const Json fed_matte = call_json("depth_subject", {{"graph", fed}, {"imageId", "flower"}});
    EXPECT_NE(fed_matte["version"], made["version"]) << "the depth input enters the key";
    const auto shown = load_subject_matte(shell_.hooks(), *graph, "flower", base());
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)->width, matte.width);
    remove_model("birefnet_lite");
    EXPECT_EQ(call("depth_subject", args), "ERR model not installed");
}

TEST_F(DepthCommandsTest, AMemoryRefusalDropsTheMattingModelTakenOut) {
    make_mock_store();
    const Json args = {{"graph", plain_graph()}, {"imageId", "flower"}};
    const Json made = call_json("depth_subject", args);
    ASSERT_EQ(made["work"], "model");
    fs::remove(raster(made["version"]));
    const auto held = [&] {
        auto found = with_session(
            shell_.hooks(), [](Session& session) { return session.matting_model != nullptr; });
        return found && *found;
    };
    ASSERT_TRUE(held());
    const vision::ModelSource* model = vision::find_model_source("birefnet_dynamic");
    ASSERT_NE(model, nullptr);
    auto graph = read_ui_graph(plain_graph().dump());
    ASSERT_TRUE(graph);
    {
        // A budget too small for the model's working buffers, on this thread only; the preview
        // comes from the session's cache.
        engine::replace_budget_override(engine::MemoryBudget::create(1 << 20));
        const auto refused =
            depth_subject_blocking(shell_.hooks(), *graph, "flower", base(), *model);
        engine::replace_budget_override(nullptr);
        ASSERT_FALSE(refused);
        EXPECT_NE(
            refused.error().find("Not enough memory for subject matte model and working buffers"),
            std::string::npos)
            << refused.error();
    }
    EXPECT_FALSE(held()) << "the model taken out is not put back";
    EXPECT_FALSE(fs::exists(raster(made["version"])));
    EXPECT_EQ(call_json("depth_subject", args), made) << "opened again, and the same matte";
    EXPECT_TRUE(held());
}

TEST_F(DepthCommandsTest, SurfaceNormalsAsA16BitPng) {
    make_mock_store();
    const Json args = {{"graph", plain_graph()}, {"imageId", "flower"}};
    const Json made = call_json("surface_normals", args);
    EXPECT_EQ(made["work"], "model");
    EXPECT_EQ(png_bit_depth(raster(made["version"])), 16);
    const engine::RgbaImage normals = decoded(raster(made["version"]));
    ASSERT_GT(normals.width, 0u);
    EXPECT_EQ(normals.pixel(0, 0)[3], 1.0f);
    // The graph's operations do not enter the key.
    Json graded = plain_graph();
    graded["nodes"].push_back(node("ex", "tervix.exposure", {{"exposure", 1.0}}));
    graded["connections"] = Json::array({link("src", "ex"), link("ex", "out")});
    EXPECT_EQ(call_json("surface_normals", {{"graph", graded}, {"imageId", "flower"}}),
              Json({{"version", made["version"]}, {"work", "cached"}}));
    // A damaged file under the key is made again.
    std::ofstream(raster(made["version"]), std::ios::trunc).flush();
    EXPECT_EQ(call_json("surface_normals", args)["work"], "model");
    EXPECT_EQ(png_bit_depth(raster(made["version"])), 16);
    remove_model("moge_2_vits_normal");
    fs::remove(raster(made["version"]));
    EXPECT_EQ(call("surface_normals", args), "ERR model not installed");
}

TEST(RasterFiles, AWriteReplacesTheFileWholeAndLeavesNoTemporary) {
    const test_support::TempDir dir("raster-files");
    const fs::path file = dir / "smartmasks" / "0000000000000001.png";
    const std::vector<std::uint8_t> first(1000, 7);
    const std::vector<std::uint8_t> second(10, 9);
    ASSERT_TRUE(write_raster_file(file, first));
    ASSERT_TRUE(write_raster_file(file, second));
    EXPECT_EQ(base::read_file(file).value_or(""), std::string(10, '\x09'));
    std::size_t names = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        (void)entry;
        ++names;
    }
    EXPECT_EQ(names, 1u);
    // A folder under the key's name: the failure names it, nothing is left beside it.
    const fs::path taken = dir / "smartmasks" / "0000000000000002.png";
    fs::create_directories(taken / "inside");
    EXPECT_FALSE(write_raster_file(taken, first));
    names = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        (void)entry;
        ++names;
    }
    EXPECT_EQ(names, 2u);
}

}  // namespace
}  // namespace tervix::app
