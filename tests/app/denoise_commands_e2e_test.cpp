// The model denoise commands through the real program with the mock model store (an identity
// noise-reduction model) as its model folder: a full-resolution run of a 1000 x 600 photograph
// with its per-tile progress, found again, reported by the status command, and redone when its
// raster was cut short; previews of a 6000 x 4000 photograph at two edges; and a store without
// the model.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

const fs::path kSource = TERVIX_SOURCE_DIR;

std::string call(PageClient& page, std::string_view command, const json& args) {
    return test::call(page, command, args.dump(), 300s);
}

json call_json(PageClient& page, std::string_view command, const json& args) {
    const std::string text = call(page, command, args);
    EXPECT_TRUE(json::accept(text)) << command << ": " << text;
    return json::accept(text) ? json::parse(text) : json();
}

std::string shell(const std::string& command) {
    const auto run = test::run_shell(command + " 2>&1");
    EXPECT_EQ(run.code, 0) << command << "\n" << run.output;
    return run.output;
}

json node(const std::string& id, const std::string& type) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", json::object()}};
}

json link(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

json denoise_graph() {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("dn", "tervix.model_denoise"),
              node("out", "tervix.output")}},
            {"connections", {link("src", "dn"), link("dn", "out")}}};
}

std::uint64_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

class DenoiseCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("denoise-commands-e2e");
        fs::create_directories(*dir_ / "F");
        // The suite's 510 x 532 flower stretched to 1000 x 600 and to 6000 x 4000.
        const std::string flower =
            (kSource / "tests/data/photos/flower_small.q85_444_non_interleaved.jpg").string();
        shell("vips resize '" + flower + "' '" + (*dir_ / "F" / "small.jpg").string() +
              "[Q=90]' 1.960785 --vscale 1.127820");
        shell("vips resize '" + flower + "' '" + (*dir_ / "F" / "flower.jpg").string() +
              "[Q=90]' 11.764706 --vscale 7.518797");
        shell("/usr/bin/python3 '" + (kSource / "tests/vision/make_mock_models.py").string() +
              "' store '" + (*dir_ / "store").string() + "'");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A program whose model folder is a copy of the mock store without the named models, with the
    // photographs listed and every "denoise-progress" payload collected.
    test::RunningProgram start(const std::string& name, const std::vector<std::string>& removed) {
        auto running = test::start_program(TERVIX_EXE, work_ / "home");
        if (running.page) open(*running.page, store_copy(name, removed));
        return running;
    }
    void open(PageClient& page, const fs::path& store) {
        page.on_event([this](const tervix::ipc::Event& event) {
            if (event.name == "denoise-progress") progress_.push_back(json::parse(event.payload));
        });
        const json settings = {{"prefs", {{"modelStoreDir", store.string()}}}};
        EXPECT_EQ(call(page, "save_ui_settings", {{"json", settings.dump()}}), "null");
        const json listing = call_json(page, "open_folder", {{"path", *dir_ / "F"}});
        for (const auto& image : listing["images"]) ids_[image["name"]] = image["id"];
    }
    fs::path store_copy(const std::string& name, const std::vector<std::string>& removed) {
        const fs::path store = work_ / name;
        fs::copy(*dir_ / "store", store, fs::copy_options::recursive);
        for (const std::string& id : removed) fs::remove_all(store / "models" / id);
        return store;
    }

    static inline test::TempDir* dir_ = nullptr;
    test::TempDir work_{"denoise-commands-e2e-run"};
    std::map<std::string, std::string> ids_;
    std::vector<json> progress_;
};

TEST_F(DenoiseCommandsEndToEnd, AFullResolutionRunItsStatusAndACutShortRaster) {
    auto running = start("store", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path store = work_ / "store";
    const std::string id = ids_["small.jpg"];
    ASSERT_FALSE(id.empty());
    const json args = {{"graph", denoise_graph()}, {"imageId", id}};

    // Nothing computed yet: the size comes from the file's header.
    EXPECT_EQ(call_json(page, "denoise_full_status", args),
              json({{"full", false}, {"version", nullptr}, {"width", 1000}, {"height", 600}}));

    const json made = call_json(page, "denoise_map", args);
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["work"], "model");
    EXPECT_EQ(made["tiles"], 15);
    EXPECT_EQ(made["width"], 1000);
    EXPECT_EQ(made["height"], 600);
    const std::string version = made["version"].get<std::string>();
    EXPECT_EQ(version.size(), 16u);
    ASSERT_EQ(progress_.size(), 15u);
    for (std::size_t i = 0; i < progress_.size(); ++i) {
        EXPECT_EQ(progress_[i],
                  json({{"image_id", id}, {"done", i + 1}, {"total", 15}, {"full", true}}));
    }

    // The raster is the identity model's answer at full size, in 16 bits, with its record.
    const fs::path raster = store / "smartmasks" / (version + ".png");
    EXPECT_EQ(shell("vipsheader -f width '" + raster.string() + "'"), "1000\n");
    EXPECT_EQ(shell("vipsheader -f format '" + raster.string() + "'"),
              "((VipsBandFormat) VIPS_FORMAT_USHORT)\n");
    std::vector<fs::path> records;
    for (const auto& entry : fs::directory_iterator(store / "smartmasks")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("denoise-full-") && name.ends_with(".json")) records.push_back(entry);
    }
    ASSERT_EQ(records.size(), 1u);
    const json record = json::parse(shell("cat '" + records[0].string() + "'"));
    EXPECT_EQ(record, json({{"width", 1000}, {"height", 600}, {"bytes", size_of(raster)}}));
    // tervix-dev names the same result and record from the file alone.
    const fs::path graph_file = work_ / "denoise.json";
    std::ofstream(graph_file) << denoise_graph().dump();
    const json named =
        json::parse(shell(std::string("'") + TERVIX_DEV + "' smart key '" + graph_file.string() +
                          "' '" + (*dir_ / "F" / "small.jpg").string() + "' dn --id '" + id +
                          "' --vision '" + store.string() + "'"));
    EXPECT_EQ(named["key"], version);
    EXPECT_EQ(named["record"], records[0].string());

    progress_.clear();
    EXPECT_EQ(call_json(page, "denoise_map", args), json({{"version", version},
                                                          {"work", "cached"},
                                                          {"tiles", 0},
                                                          {"width", 1000},
                                                          {"height", 600}}));
    EXPECT_TRUE(progress_.empty()) << "a stored result runs no tile";
    const json full = {{"full", true}, {"version", version}, {"width", 1000}, {"height", 600}};
    EXPECT_EQ(call_json(page, "denoise_full_status", args), full);

    // Cut to 32 bytes the raster is no result: the status says so and the model runs again.
    fs::resize_file(raster, 32);
    EXPECT_EQ(call_json(page, "denoise_full_status", args),
              json({{"full", false}, {"version", nullptr}, {"width", 1000}, {"height", 600}}));
    const json again = call_json(page, "denoise_map", args);
    EXPECT_EQ(again["work"], "model");
    EXPECT_EQ(again["version"], version);
    EXPECT_EQ(progress_.size(), 15u);
    EXPECT_GT(size_of(raster), 32u);
    EXPECT_EQ(call_json(page, "denoise_full_status", args), full);
    test::quit_program(running);
}

TEST_F(DenoiseCommandsEndToEnd, PreviewsAtTwoEdgesAreTwoResults) {
    auto running = start("previews", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path store = work_ / "previews";
    const std::string id = ids_["flower.jpg"];
    ASSERT_FALSE(id.empty());
    json args = {{"graph", denoise_graph()}, {"imageId", id}, {"edge", 1024}};
    const json small = call_json(page, "denoise_map", args);
    EXPECT_EQ(small["work"], "model");
    EXPECT_EQ(small["width"], 1024);
    EXPECT_EQ(small["height"], 683);
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back()["done"], small["tiles"]);
    EXPECT_EQ(progress_.back()["total"], small["tiles"]);
    EXPECT_EQ(progress_.back()["full"], false);
    json cached = small;
    cached["work"] = "cached";
    cached["tiles"] = 0;
    EXPECT_EQ(call_json(page, "denoise_map", args), cached);

    args["edge"] = 2048;
    const json large = call_json(page, "denoise_map", args);
    EXPECT_EQ(large["work"], "model");
    EXPECT_EQ(large["width"], 2048);
    EXPECT_NE(large["version"], small["version"]);
    EXPECT_TRUE(fs::exists(store / "smartmasks" / (large["version"].get<std::string>() + ".png")));
    // A preview leaves no full-resolution record: the status reports the file's own size.
    EXPECT_EQ(call_json(page, "denoise_full_status", {{"graph", denoise_graph()}, {"imageId", id}}),
              json({{"full", false}, {"version", nullptr}, {"width", 6000}, {"height", 4000}}));

    // Bad arguments are refused before any work.
    args["edge"] = "wide";
    EXPECT_TRUE(call(page, "denoise_map", args).starts_with("ERR "))
        << call(page, "denoise_map", args);
    test::quit_program(running);
}

TEST_F(DenoiseCommandsEndToEnd, DebugLinesNameTheRequestTheKeyAndTheWork) {
    auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    open(page, store_copy("logged", {}));
    const std::string id = ids_["small.jpg"];
    (void)test::log_messages(page);
    const json args = {{"graph", denoise_graph()}, {"imageId", id}, {"edge", 512}};
    const json made = call_json(page, "denoise_map", args);
    const std::string version = made["version"].get<std::string>();
    EXPECT_EQ(call_json(page, "denoise_full_status",
                        {{"graph", denoise_graph()}, {"imageId", id}})["full"],
              false);
    std::vector<std::string> lines;
    for (const std::string& line : test::log_messages(page))
        if (line.starts_with("denoise_")) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "denoise_map image=" + id + " requested_edge=Some(512)");
    EXPECT_TRUE(lines[1].starts_with("denoise_map edge=Some(512) model=")) << lines[1];
    EXPECT_NE(lines[1].find(" tier=512x307 version=" + version + " disk_bytes=None hit=false"),
              std::string::npos)
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with(
        "denoise_map version=" + version +
        " work=model tiles=" + std::to_string(made["tiles"].get<int>()) + " persisted_bytes=Some("))
        << lines[2];
    EXPECT_TRUE(lines[3].starts_with("denoise_full_status image=" + id + " model=")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" full=false version=None tier=1000x600")) << lines[3];
    test::quit_program(running);
}

TEST_F(DenoiseCommandsEndToEnd, WithoutTheModel) {
    auto running = start("bare", {"scunet_color_real_psnr"});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path store = work_ / "bare";
    const json args = {{"graph", denoise_graph()}, {"imageId", ids_["small.jpg"]}};
    EXPECT_EQ(call(page, "denoise_map", args), "ERR model not installed");
    json preview = args;
    preview["edge"] = 1024;
    EXPECT_EQ(call(page, "denoise_map", preview), "ERR model not installed");
    EXPECT_TRUE(progress_.empty());
    EXPECT_FALSE(fs::exists(store / "smartmasks"));
    // The status computes nothing and needs no model.
    EXPECT_EQ(call_json(page, "denoise_full_status", args),
              json({{"full", false}, {"version", nullptr}, {"width", 1000}, {"height", 600}}));
    test::quit_program(running);
}

}  // namespace
