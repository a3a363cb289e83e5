// The depth tools through the real program with the mock model store as its model folder, on a
// 6000 x 4000 flower photograph: a depth map made by the model, found again, refined and
// forgotten, probed and binned; an OpenEXR render's own depth with no depth model installed; the
// subject matte with the one matting model installed; below a crop, the model reading the
// whole photograph its key follows (a warp above keeping the crop); the depth views of the
// preview (plain, fitted to the subject, as the overlay's mask); surface normals as a 16-bit PNG;
// and a program killed while a raster is being written leaving no file under its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mock_store_e2e.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace depth_commands_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

const fs::path kSource = TERVIX_SOURCE_DIR;

constexpr auto call = &test::ask;
constexpr auto call_json = &test::ask_json;
using test::shell;

using test::ordered_json_from;

json node(const std::string& id, const std::string& type, const json& params = json::object()) {
    return ordered_json_from(R"({"id": $id, "type": $type, "enabled": true, "params": $params})",
                             {{"id", id}, {"type", type}, {"params", params}});
}

json link(const std::string& from, const std::string& to) {
    return ordered_json_from(R"({"from": [$from, "out"], "to": [$to, "in"]})",
                             {{"from", from}, {"to", to}});
}

json plain_graph() {
    return ordered_json_from(R"({"graph_id": "g",
        "nodes": [
          {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
          {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [{"from": ["src", "out"], "to": ["out", "in"]}]})");
}

json depth_graph(const json& params) {
    return ordered_json_from(R"({"graph_id": "g",
        "nodes": [
          {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
          {"id": "dm", "type": "tervix.depth_map", "enabled": true, "params": $params},
          {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [
          {"from": ["src", "out"], "to": ["dm", "in"]},
          {"from": ["dm", "out"], "to": ["out", "in"]}]})",
                             {{"params", params}});
}

// A command's arguments: `graph` on the photograph `id`.
json on(const json& graph, const std::string& id) {
    return ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                             {{"graph", graph}, {"id", id}});
}

// The answer of a depth command that found its raster stored as `version`.
json cached(const json& version) {
    return ordered_json_from(R"({"version": $version, "work": "cached"})", {{"version", version}});
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

class DepthCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("depth-commands-e2e");
        test::make_flower_and_store(dir_->path());
        fs::copy_file(kSource / "tests/data/io/exr_rgbaz.exr", *dir_ / "F" / "rgbaz.exr");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A program whose model folder is `store`, with the photographs listed; the flower's id.
    std::string open(PageClient& page, const fs::path& store) {
        ids_ = test::open_with_store(page, store, *dir_ / "F");
        return ids_["flower.jpg"];
    }
    // A copy of the mock store without the named models.
    fs::path store_without(const std::string& name, const std::vector<std::string>& removed) {
        return test::copy_store_without(*dir_ / "store", work_ / name, removed);
    }

    static inline test::TempDir* dir_ = nullptr;
    test::TempDir work_{"depth-commands-e2e-run"};
    std::map<std::string, std::string> ids_;
};

TEST_F(DepthCommandsEndToEnd, DepthMapsTheirProbesTheSubjectAndTheNormals) {
    const fs::path store = store_without("store", {"birefnet_dynamic"});
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open(page, store);
    ASSERT_FALSE(id.empty());
    const json at = ordered_json_from(R"({"graph": $graph, "imageId": $id, "x": 0.5, "y": 0.5})",
                                      {{"graph", plain_graph()}, {"id", id}});
    EXPECT_EQ(call(page, "depth_at", at),
              "ERR Depth has not been computed for this photograph yet: move a depth dial first");
    EXPECT_EQ(call(page, "depth_histogram", on(plain_graph(), id)), "null");

    const json args = on(plain_graph(), id);
    const json made = call_json(page, "depth_map", args);
    EXPECT_EQ(made["work"], "model");
    const fs::path raster = store / "smartmasks" / (made["version"].get<std::string>() + ".png");
    // The preview's size: the photograph fitted to 2048 pixels, 16 bits a sample.
    EXPECT_EQ(shell("vipsheader -f width '" + raster.string() + "'"), "2048\n");
    EXPECT_EQ(shell("vipsheader -f format '" + raster.string() + "'"),
              "((VipsBandFormat) VIPS_FORMAT_USHORT)\n");
    EXPECT_EQ(call_json(page, "depth_map", args), cached(made["version"]));
    EXPECT_TRUE(call_json(page, "depth_at", at).is_number());
    json patched = at;
    patched["patch"] = 4;
    EXPECT_TRUE(call_json(page, "depth_at", patched).is_number());
    const json bins = call_json(page, "depth_histogram", args);
    EXPECT_EQ(bins.size(), 64u);
    // tervix-dev reads the stored raster as the commands do.
    const fs::path graph_file = work_ / "plain.json";
    std::ofstream(graph_file) << plain_graph().dump();
    const std::string dev = std::string("'") + TERVIX_DEV + "' depth ";
    EXPECT_EQ(json::parse(
                  shell(dev + "histogram '" + graph_file.string() + "' '" + raster.string() + "'")),
              bins);
    EXPECT_EQ(json::parse(shell(dev + "at '" + graph_file.string() + "' '" + raster.string() +
                                "' 0.5 0.5 --patch 4")),
              call_json(page, "depth_at", patched));

    // Through a depth node: the model once, then only the refinement.
    EXPECT_EQ(call_json(page, "depth_map", on(depth_graph(json::object()), id))["work"], "model");
    EXPECT_EQ(call_json(page, "depth_map",
                        on(depth_graph(ordered_json_from(R"({"edges": 30})")), id))["work"],
              "refine");

    // Forgotten: the probe fails and the model runs again.
    EXPECT_EQ(call(page, "depth_forget", args), "null");
    EXPECT_FALSE(fs::exists(raster));
    EXPECT_EQ(call(page, "depth_at", at),
              "ERR Depth has not been computed for this photograph yet: move a depth dial first");
    EXPECT_EQ(call_json(page, "depth_map", args)["work"], "model");

    // The subject with the only matting model installed.
    const json subject = call_json(page, "depth_subject", args);
    EXPECT_EQ(subject["work"], "model");
    EXPECT_EQ(call_json(page, "depth_subject", args)["work"], "cached");
    const fs::path matte = store / "smartmasks" / (subject["version"].get<std::string>() + ".png");
    EXPECT_EQ(shell("vipsheader -f format '" + matte.string() + "'"),
              "((VipsBandFormat) VIPS_FORMAT_UCHAR)\n");

    // Normals as a 16-bit PNG.
    const json normals = call_json(page, "surface_normals", args);
    EXPECT_EQ(normals["work"], "model");
    const fs::path normal_file =
        store / "smartmasks" / (normals["version"].get<std::string>() + ".png");
    EXPECT_EQ(shell("vipsheader -f format '" + normal_file.string() + "'"),
              "((VipsBandFormat) VIPS_FORMAT_USHORT)\n");
    EXPECT_EQ(shell("vipsheader -f bands '" + normal_file.string() + "'"), "4\n");
    EXPECT_EQ(call_json(page, "surface_normals", args)["work"], "cached");
    test::quit_program(running);
}

// src -> crop to the left half -> [grid warp] -> depth map -> out.
json cropped_depth_graph(bool warp) {
    json graph = depth_graph(json::object());
    graph["nodes"].push_back(
        node("crop", "tervix.crop_rotate", ordered_json_from(R"({"crop_w": 0.5})")));
    graph["connections"] =
        ordered_json_from("[$a, $b]", {{"a", link("src", "crop")}, {"b", link("dm", "out")}});
    if (warp) {
        graph["nodes"].push_back(node("warp", "tervix.grid_warp"));
        graph["connections"].push_back(link("crop", "warp"));
        graph["connections"].push_back(link("warp", "dm"));
    } else {
        graph["connections"].push_back(link("crop", "dm"));
    }
    return graph;
}

TEST_F(DepthCommandsEndToEnd, TheModelsReadThePictureTheirKeysFollow) {
    const fs::path store = store_without("below", {"birefnet_dynamic"});
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open(page, store);
    ASSERT_FALSE(id.empty());
    const auto width_of = [&](const json& made) {
        const fs::path file = store / "smartmasks" / (made["version"].get<std::string>() + ".png");
        return shell("vipsheader -f width '" + file.string() + "'");
    };
    // The key of a depth map below a crop leaves the crop out, and so does the picture the model
    // reads: the whole photograph at the tools' edge, which the crop cuts when the raster is
    // planted. The same map serves the graph without the crop.
    const json below_crop = on(cropped_depth_graph(false), id);
    const json made = call_json(page, "depth_map", below_crop);
    EXPECT_EQ(made["work"], "model");
    EXPECT_EQ(width_of(made), "2048\n");
    const json plain = on(depth_graph(json::object()), id);
    EXPECT_EQ(call_json(page, "depth_map", plain), cached(made["version"]));
    const json subject = call_json(page, "depth_subject", below_crop);
    EXPECT_EQ(subject["work"], "model");
    EXPECT_EQ(width_of(subject), "2048\n");
    // A warp above the node keeps all of the geometry in the key and in the model's picture.
    const json warped = call_json(page, "depth_map", on(cropped_depth_graph(true), id));
    EXPECT_EQ(warped["work"], "model");
    EXPECT_NE(warped["version"], made["version"]);
    EXPECT_EQ(width_of(warped), "1024\n");
    test::quit_program(running);
}

// The preview's answer: its mime and picture bytes; empty with the failure added to the test.
std::pair<std::string, std::string> preview_of(PageClient& page, const json& args) {
    auto answer = page.call("render_preview", args.dump(), 120s);
    EXPECT_TRUE(answer && answer->ok && answer->bytes) << (answer ? answer->error : answer.error());
    if (!answer || !answer->ok || !answer->bytes) return {};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    EXPECT_TRUE(split);
    if (!split) return {};
    return {json::parse(split->header).value("mime", ""),
            std::string(split->image.begin(), split->image.end())};
}

TEST_F(DepthCommandsEndToEnd, TheDepthViewsPlainFittedToTheSubjectAndAsOverlay) {
    const fs::path store = store_without("views", {"birefnet_dynamic"});
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open(page, store);
    ASSERT_FALSE(id.empty());
    const json graph = depth_graph(json::object());
    const json args = on(graph, id);
    const auto view = [&](const std::string& name, bool overlay) {
        json asked = args;
        asked["maskNode"] = name;
        if (overlay) asked["maskOverlay"] = true;
        return preview_of(page, asked);
    };
    const auto plain = preview_of(page, args);
    EXPECT_EQ(plain.first, "image/jpeg");
    // No depth yet: the plain picture.
    EXPECT_EQ(view("__depth__", false), plain);

    EXPECT_EQ(call_json(page, "depth_map", args)["work"], "model");
    const auto depth = view("__depth__", false);
    EXPECT_EQ(depth.first, "image/jpeg") << "a view, written as every view is";
    EXPECT_NE(depth, plain) << "the depth shown";
    // Without a subject matte the fitted view is the plain depth view.
    EXPECT_EQ(view("__depth__@subject", false), depth);
    // The only matting model installed gives the matte the fitted view stretches over.
    EXPECT_EQ(call_json(page, "depth_subject", args)["work"], "model");
    const auto fitted = view("__depth__@subject", false);
    EXPECT_EQ(fitted.first, "image/jpeg");
    EXPECT_NE(fitted, depth);
    EXPECT_EQ(view("__depth__", false), depth) << "the plain view loads no matte";
    // As the overlay's mask: the picture rendered, painted with the depth.
    const auto overlay = view("__depth__", true);
    EXPECT_EQ(overlay.first, "image/jpeg");
    EXPECT_FALSE(overlay.second.empty());
    EXPECT_NE(overlay, plain);
    test::quit_program(running);
}

TEST_F(DepthCommandsEndToEnd, ARendersOwnDepthWithNoDepthModel) {
    const fs::path store =
        store_without("bare", {"depth_anything_v2_small", "depth_anything_3_mono_large"});
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string flower = open(page, store);
    EXPECT_EQ(call(page, "depth_map", on(plain_graph(), flower)), "ERR model not installed");
    const json args = on(plain_graph(), ids_["rgbaz.exr"]);
    const json file = call_json(page, "depth_map", args);
    EXPECT_EQ(file["work"], "file");
    EXPECT_EQ(call_json(page, "depth_map", args)["work"], "cached");
    EXPECT_TRUE(
        call_json(page, "depth_at",
                  ordered_json_from(R"({"graph": $graph, "imageId": $id, "x": 0.5, "y": 0.5})",
                                    {{"graph", plain_graph()}, {"id", ids_["rgbaz.exr"]}}))
            .is_number());
    test::quit_program(running);
}

TEST_F(DepthCommandsEndToEnd, AKillDuringARasterWriteLeavesNoFileUnderTheKey) {
    const fs::path store = store_without("killed", {});
    const fs::path masks = store / "smartmasks";
    test::call_killed_at_raster_write(
        TERVIX_EXE, work_ / "home", store, *dir_ / "F", "depth_map",
        ordered_json_from(R"({"graph": $graph})", {{"graph", plain_graph()}}));
    test::expect_only_a_temporary(masks);
    auto running = test::start_program(TERVIX_EXE, work_ / "home");
    ASSERT_TRUE(running.page);
    const std::string id = open(*running.page, store);
    const json made = call_json(*running.page, "depth_map", on(plain_graph(), id));
    EXPECT_EQ(made["work"], "model") << "nothing under the key counted as made";
    // The next write cleared the dead writer's temporary.
    EXPECT_EQ(names_in(masks),
              std::vector<std::string>{made["version"].get<std::string>() + ".png"});
    test::quit_program(running);
}

}  // namespace
}  // namespace depth_commands_e2e_test
