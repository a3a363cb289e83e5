// Depth as a render input through the real program: an OpenEXR render's own depth pass in the
// depth view and in exported depth layers (a second export reading the slot file), and a depth
// raster placed where `tervix-dev depth key` says, shown for a JPEG and, once a render kept it, as
// the depth-map node's card in the graph view.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "io/image_decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/card_bytes.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

constexpr std::uint64_t kWidth = 300;
constexpr std::uint64_t kHeight = 200;

std::string call(PageClient& page, std::string_view command, const json& args) {
    return test::call(page, command, args.dump(), 120s);
}

std::string tool_output(std::vector<std::string> args) {
    const auto run = tervix::io::test::run_tool(std::move(args));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
}

// The flower picture at 300 x 200 in R, G, B and a layer "depth" whose Z rises from 2 at the
// left to 8 at the right, written by tervix-dev.
void write_render(const fs::path& dir, const fs::path& out) {
    auto flower = tervix::io::decode_image_default(
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg");
    ASSERT_TRUE(flower);
    json channels = {{"R", json::array()}, {"G", json::array()}, {"B", json::array()}};
    json z = json::array();
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const auto px = flower->pixel(x * flower->width / kWidth, y * flower->height / kHeight);
            channels["R"].push_back(px[0]);
            channels["G"].push_back(px[1]);
            channels["B"].push_back(px[2]);
            z.push_back(2.0 + 6.0 * static_cast<double>(x) / (kWidth - 1));
        }
    }
    const json layout = {{"width", kWidth},
                         {"height", kHeight},
                         {"layers",
                          {{{"name", ""}, {"channels", channels}},
                           {{"name", "depth"}, {"channels", {{"Z", z}}}}}}};
    const fs::path layout_file = dir / "layout.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(layout_file, layout.dump()));
    tool_output({TERVIX_DEV, "exr", "write", out.string(), layout_file.string()});
}

json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& from_port, const std::string& to,
          const std::string& to_port) {
    return {{"from", {from, from_port}}, {"to", {to, to_port}}};
}

// src -> depth map -> out, the depth port into an Export Layer's mask.
json depth_graph(json depth_params) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("dm", "tervix.depth_map", depth_params),
              node("lay", "tervix.export_layer", {{"name", "depth"}}),
              node("out", "tervix.output")}},
            {"connections",
             {link("src", "out", "dm", "in"), link("dm", "out", "out", "in"),
              link("dm", "depth", "lay", "mask")}}};
}

struct Shown {
    std::string error;
    std::string mime;
    tervix::engine::RgbaImage picture;
    json frame;
};

Shown depth_view(PageClient& page, const std::string& id, const json& graph) {
    const auto answer = page.call(
        "render_preview",
        json{{"graph", graph}, {"imageId", id}, {"maskNode", "__depth__"}, {"rawEncode", true}}
            .dump(),
        120s);
    if (!answer) return {answer.error(), {}, {}, {}};
    if (!answer->ok) return {answer->error, {}, {}, {}};
    if (!answer->bytes) return {"not binary", {}, {}, {}};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    if (!split) return {split.error(), {}, {}, {}};
    const json header = json::parse(split->header);
    auto decoded = tervix::io::decode_image_bytes(
        std::span<const std::uint8_t>(split->image.data(), split->image.size()));
    if (!decoded) return {decoded.error().fmt(), {}, {}, {}};
    return {"", header.value("mime", ""), std::move(*decoded),
            header.contains("frame") ? header["frame"] : json()};
}

// The stored 8-bit code of a value shown through the raw mask encoding.
double code_of(float value) {
    return std::round(static_cast<double>(value) * 255.0);
}

std::vector<std::string> log_lines(PageClient& page) {
    return test::log_messages(page);
}

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

std::string open_photo(PageClient& page, const fs::path& folder, const std::string& name) {
    const auto listing = json::parse(call(page, "open_folder", {{"path", folder}}), nullptr, false);
    if (!listing.is_object()) return {};
    for (const auto& image : listing["images"])
        if (image["name"] == name) return image["id"];
    return {};
}

fs::path smart_mask_of(const fs::path& vision, const json& key) {
    return vision / "smartmasks" / (key.get<std::string>() + ".png");
}

// A one-sample 32-bit float TIFF's values, row by row; empty when it is not one.
std::vector<float> float_tiff(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
    std::vector<float> values;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return values;
    std::uint16_t samples = 0, bits = 0, format = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (samples == 1 && bits == 32 && format == SAMPLEFORMAT_IEEEFP &&
        TIFFScanlineSize(tiff) == static_cast<tmsize_t>(width) * 4) {
        values.resize(std::size_t{width} * height);
        for (std::uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(tiff, values.data() + std::size_t{y} * width, y) < 0) values.clear();
    }
    TIFFClose(tiff);
    return values;
}

// A 64 x 48 depth raster rising from 0 at the left to 1 at the right, as the depth tools store it.
void write_ramp(const fs::path& raster) {
    tervix::engine::RgbaImage ramp = tervix::engine::RgbaImage::create(64, 48);
    for (std::uint64_t y = 0; y < 48; ++y)
        for (std::uint64_t x = 0; x < 64; ++x) {
            const float v = static_cast<float>(x) / 63.0f;
            ramp.set_pixel(x, y, {v, v, v, 1.0f});
        }
    const auto png = tervix::io::encode_png16_display(ramp);
    ASSERT_TRUE(png);
    fs::create_directories(raster.parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(
        raster, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
}

class DepthInputsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_ / "F");
        write_render(work_.path(), work_ / "F" / "render.exr");
        fs::copy_file(fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg",
                      work_ / "F" / "flower.jpg");
        fs::copy_file(fs::path(TERVIX_TEST_DATA) / "io" / "exr_rgbaz.exr",
                      work_ / "F" / "rgbaz.exr");
    }
    // The model store's folder of the program's profile.
    fs::path vision() const { return work_ / "home" / "data" / "com.zorvane.tervix" / "vision"; }
    // What `tervix-dev depth key` prints for a graph file over the flower photograph.
    json depth_key_of(const std::string& id, const fs::path& graph_file) const {
        return json::parse(tool_output({TERVIX_DEV, "depth", "key", graph_file.string(),
                                        (work_ / "F" / "flower.jpg").string(), "--id", id,
                                        "--vision", vision().string()}));
    }
    // The program started on the fixture's profile with the photographs' folder open; null (after
    // a test failure) when it did not start or the flower photograph is not listed.
    PageClient* start_on_flower() {
        running_ = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
        if (!running_.page) return nullptr;
        flower_ = open_photo(*running_.page, work_ / "F", "flower.jpg");
        EXPECT_FALSE(flower_.empty());
        return flower_.empty() ? nullptr : running_.page.get();
    }
    test::TempDir work_{"depth-inputs-e2e"};
    test::RunningProgram running_;
    std::string flower_;
};

TEST_F(DepthInputsEndToEnd, AnOpenExrDepthPassInTheViewAndInExportedLayers) {
    auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_photo(page, work_ / "F", "render.exr");
    ASSERT_FALSE(id.empty());
    const json graph = depth_graph({{"edges", 0}, {"flatten", 0}});

    // The view: 0 at Z 2, 1 at Z 8, 2/3 at Z 4.
    const Shown shown = depth_view(page, id, graph);
    ASSERT_EQ(shown.error, "");
    EXPECT_EQ(shown.mime, "image/png");
    EXPECT_EQ(shown.frame, json::array({kWidth, kHeight})) << "the visible frame";
    ASSERT_EQ(shown.picture.width, kWidth);
    ASSERT_EQ(shown.picture.height, kHeight);
    const auto value_at = [&](std::uint64_t x) { return shown.picture.pixel(x, kHeight / 2)[0]; };
    EXPECT_LE(code_of(value_at(0)), 2.0);
    EXPECT_GE(code_of(value_at(kWidth - 1)), 253.0);
    // Z = 4 lies at x = 299 / 3.
    const double at_four = 1.0 - (1.0 / (2.0 + 6.0 * 100.0 / 299.0) - 0.125) / 0.375;
    EXPECT_NEAR(code_of(value_at(100)), at_four * 255.0, 2.0);
    EXPECT_NEAR(at_four, 2.0 / 3.0, 0.01);

    // A render of the library's own multi-pass file shows its pass at its size.
    const std::string rgbaz = open_photo(page, work_ / "F", "rgbaz.exr");
    ASSERT_FALSE(rgbaz.empty());
    const Shown small = depth_view(page, rgbaz, graph);
    ASSERT_EQ(small.error, "");
    // Its 38 x 38 data window lies in a 40 x 40 display window: the pass is read over the
    // display window, the grid of the photograph it belongs to.
    EXPECT_EQ(small.picture.width, 40u);
    EXPECT_EQ(small.picture.height, 40u);

    // The layer file at full size follows the ramp; the second export reads the slot.
    const fs::path tif = work_ / "out" / "a.tif";
    (void)log_lines(page);
    const json args = {{"graph", graph}, {"imageId", id}, {"dest", tif.string()},
                       {"format", "tiff32"}, {"quality", 90}};
    ASSERT_EQ(call(page, "export_to", args), json(tif.string()).dump());
    std::uint32_t lw = 0, lh = 0;
    const std::vector<float> layer = float_tiff(work_ / "out" / "a.depth.tif", lw, lh);
    EXPECT_EQ(lw, kWidth);
    EXPECT_EQ(lh, kHeight);
    ASSERT_EQ(layer.size(), kWidth * kHeight) << tool_output({"tiffinfo", (work_ / "out" / "a.depth.tif").string()});
    for (std::uint64_t x : {0u, 50u, 100u, 200u, 299u}) {
        const double z = 2.0 + 6.0 * static_cast<double>(x) / 299.0;
        const double want = 1.0 - (1.0 / z - 0.125) / 0.375;
        EXPECT_NEAR(layer[77 * kWidth + x], want, 1.0 / 255.0) << x;
    }
    EXPECT_EQ(count_containing(log_lines(page), "export depth: refined and stored in a slot"), 1u);
    const fs::path slots = work_ / "home" / "data" / "com.zorvane.tervix" / "vision" / "smartmasks";
    const fs::path slot = slots / "exportdepth-0.f32";
    ASSERT_TRUE(fs::exists(slot));
    const std::string stored = tervix::base::read_file(slot).value_or("");
    fs::last_write_time(slot, fs::file_time_type::clock::now() - 10h);
    const auto back_then = fs::last_write_time(slot);
    json again = args;
    again["dest"] = (work_ / "out" / "b.tif").string();
    ASSERT_EQ(call(page, "export_to", again), json(again["dest"]).dump());
    EXPECT_EQ(count_containing(log_lines(page), "export depth: slot hit"), 1u);
    EXPECT_GT(fs::last_write_time(slot), back_then) << "the hit marks the slot as used";
    EXPECT_EQ(tervix::base::read_file(slot).value_or(""), stored) << "and rewrites nothing";
    EXPECT_FALSE(fs::exists(slots / "exportdepth-1.f32"));

    // Other levels: a new slot.
    const json levelled = depth_graph({{"edges", 0}, {"flatten", 0}, {"depth_white", 0.5}});
    json other = args;
    other["graph"] = levelled;
    other["dest"] = (work_ / "out" / "c.tif").string();
    ASSERT_EQ(call(page, "export_to", other), json(other["dest"]).dump());
    EXPECT_TRUE(fs::exists(slots / "exportdepth-1.f32"));

    // OpenEXR keeps the depth layer in 32-bit floats.
    const fs::path exr = work_ / "out" / "e.exr";
    json as_exr = args;
    as_exr["dest"] = exr.string();
    as_exr["format"] = "exr";
    ASSERT_EQ(call(page, "export_to", as_exr), json(exr.string()).dump());
    const std::string header = tool_output({"exrheader", exr.string()});
    // A layer fed by a depth port is written as the file's depth pass.
    EXPECT_NE(header.find("mist.Z, 32-bit floating-point"), std::string::npos) << header;
    (void)call(page, "quit_app", json::object());
}

TEST_F(DepthInputsEndToEnd, AStoredRasterWhereTheToolSaysAndItsFallbacks) {
    PageClient* started = start_on_flower();
    ASSERT_NE(started, nullptr);
    PageClient& page = *started;
    const std::string& id = flower_;
    const json graph = depth_graph(json::object());
    const fs::path graph_file = work_ / "graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, graph.dump()));
    const fs::path vision = this->vision();
    const auto key_of = [&](const fs::path& file) { return depth_key_of(id, file); };

    // Nothing stored: the plain picture.
    const Shown plain = depth_view(page, id, graph);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.mime, "image/jpeg");

    // A raster placed at the printed path is shown: dark left, bright right.
    const json key = key_of(graph_file);
    EXPECT_EQ(key["exr_depth"], false);
    const fs::path raster = key["raster"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));
    const Shown shown = depth_view(page, id, graph);
    ASSERT_EQ(shown.error, "");
    EXPECT_EQ(shown.mime, "image/png");
    ASSERT_EQ(shown.picture.width, 64u);
    EXPECT_LT(shown.picture.pixel(2, 20)[0], 0.1f);
    EXPECT_GT(shown.picture.pixel(61, 20)[0], 0.9f);

    // Another size changes the key; the same model's raster is no fallback, so the plain picture.
    const json bigger = depth_graph({{"size", 700}});
    const fs::path bigger_file = work_ / "bigger.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(bigger_file, bigger.dump()));
    const json bigger_key = key_of(bigger_file);
    EXPECT_NE(bigger_key["key"], key["key"]);
    EXPECT_EQ(depth_view(page, id, bigger).mime, "image/jpeg");
    // The other model at its own default size falls back to this model's raster at the nearest
    // size, which is the one placed above.
    const json other = depth_graph({{"model", "da3_mono_large"}});
    const fs::path other_file = work_ / "other.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(other_file, other.dump()));
    const json other_key = key_of(other_file);
    EXPECT_NE(other_key["key"], key["key"]);
    ASSERT_EQ(other_key["fallbacks"].size(), 1u);
    EXPECT_EQ(other_key["fallbacks"][0], key["key"]);
    EXPECT_EQ(depth_view(page, id, other).mime, "image/png") << "the fallback's raster";
    // Size 700 falls back to the other model's 504, where nothing lies until a raster is put.
    ASSERT_EQ(bigger_key["fallbacks"].size(), 1u);
    fs::copy_file(raster, smart_mask_of(vision, bigger_key["fallbacks"][0]));
    EXPECT_EQ(depth_view(page, id, bigger).mime, "image/png");
    (void)call(page, "quit_app", json::object());
}

TEST_F(DepthInputsEndToEnd, ADepthMapNodesCardShowsThePlaneARenderKept) {
    PageClient* started = start_on_flower();
    ASSERT_NE(started, nullptr);
    PageClient& page = *started;
    const std::string& id = flower_;
    const json graph = depth_graph(json::object());
    const auto cards = [&](const json& ids) {
        return json::parse(call(page, "node_thumbs",
                                {{"graph", graph}, {"imageId", id}, {"nodeIds", ids}, {"edge", 64}}));
    };

    // No plane yet: the depth-map node's card is its own output, the photograph passed through.
    const json before = cards({"dm", "src"});
    ASSERT_TRUE(before.contains("dm") && before.contains("src")) << before.dump().substr(0, 200);
    EXPECT_EQ(before["dm"], before["src"]);

    // Once the depth tools have stored a raster, the cards read it as the preview does and the
    // card is that plane shown inverted, exactly as the tool makes it; the other cards stay as
    // they were, an id asked twice is answered once, and a preview keeps the same plane.
    const fs::path graph_file = work_ / "cards.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, graph.dump()));
    const fs::path raster = depth_key_of(id, graph_file)["raster"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));
    std::string card = tool_output({TERVIX_DEV, "depth", "card", raster.string(), "--edge", "64"});
    ASSERT_TRUE(card.ends_with("\n"));
    card.pop_back();
    EXPECT_EQ(cards({"dm"})["dm"], card);
    const Shown shown = depth_view(page, id, graph);
    ASSERT_EQ(shown.error, "");
    EXPECT_EQ(shown.mime, "image/png");
    const json after = cards({"dm", "src", "dm"});
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after["dm"], card);
    EXPECT_NE(after["dm"], before["dm"]);
    EXPECT_EQ(after["src"], before["src"]);
    (void)call(page, "quit_app", json::object());
}

// The picture of a card.
tervix::engine::RgbaImage card_picture(const json& card) {
    const std::vector<std::uint8_t> bytes =
        test::card_bytes(card.is_string() ? card.get<std::string>() : std::string());
    auto decoded = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded);
    return decoded ? std::move(*decoded) : tervix::engine::RgbaImage{};
}

TEST_F(DepthInputsEndToEnd, TheGeometryTheModelSawIsListedAndSkippedByTheTool) {
    const fs::path jpeg = work_ / "F" / "flower.jpg";
    const auto run_key = [&](const json& graph) {
        const fs::path file = work_ / "g.json";
        EXPECT_TRUE(tervix::base::write_file_atomic(file, graph.dump()));
        return json::parse(tool_output({TERVIX_DEV, "depth", "key", file.string(), jpeg.string()}));
    };
    // src -> crop -> [warp] -> depth map.
    const auto above = [](bool warp) {
        json graph = depth_graph(json::object());
        graph["nodes"].push_back(node("crop", "tervix.crop_rotate", {{"crop_w", 0.5}}));
        graph["connections"][0] = link("src", "out", "crop", "in");
        if (warp) {
            graph["nodes"].push_back(node("warp", "tervix.grid_warp"));
            graph["connections"].push_back(link("crop", "out", "warp", "in"));
            graph["connections"].push_back(link("warp", "out", "dm", "in"));
        } else {
            graph["connections"].push_back(link("crop", "out", "dm", "in"));
        }
        return graph;
    };
    EXPECT_EQ(run_key(above(false))["geometry_seen"], json::array());
    const json warped = above(true);
    EXPECT_EQ(run_key(warped)["geometry_seen"], json::array({"crop", "warp"}));

    const fs::path raster = work_ / "ramp.png";
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));
    const fs::path graph_file = work_ / "warped.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, warped.dump()));
    const auto plant = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {TERVIX_DEV,
                                         "plant",
                                         graph_file.string(),
                                         raster.string(),
                                         (work_ / "out.pfm").string(),
                                         "--key",
                                         "dm@depth"};
        args.insert(args.end(), extra.begin(), extra.end());
        return json::parse(tool_output(std::move(args)));
    };
    EXPECT_EQ(plant({})["changed"], true);
    const json skipped = plant({"--skip", "crop,warp"});
    EXPECT_EQ(skipped["changed"], false);
    EXPECT_EQ(skipped["width"], 64);
}

TEST_F(DepthInputsEndToEnd, NodeCardsOfADepthMapBelowACrop) {
    auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_photo(page, work_ / "F", "flower.jpg");
    ASSERT_FALSE(id.empty());
    // src -> crop to the left half -> depth map -> out, the depth into an Export Layer's mask.
    json graph = depth_graph(json::object());
    graph["nodes"].push_back(node("crop", "tervix.crop_rotate", {{"crop_w", 0.5}}));
    graph["connections"][0] = link("src", "out", "crop", "in");
    graph["connections"].push_back(link("crop", "out", "dm", "in"));
    const fs::path graph_file = work_ / "graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, graph.dump()));
    const fs::path vision = work_ / "home" / "data" / "com.zorvane.tervix" / "vision";
    const json key = json::parse(tool_output({TERVIX_DEV, "depth", "key", graph_file.string(),
                                              (work_ / "F" / "flower.jpg").string(), "--id", id,
                                              "--vision", vision.string()}));
    const fs::path raster = key["raster"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));

    // The preview first: its results serve the cards of the nodes below the depth map.
    const auto preview =
        page.call("render_preview", json{{"graph", graph}, {"imageId", id}}.dump(), 120s);
    ASSERT_TRUE(preview && preview->ok) << (preview ? preview->error : preview.error());
    (void)log_lines(page);
    const json cards = json::parse(
        call(page, "node_thumbs", {{"graph", graph}, {"imageId", id}, {"nodeIds", {"dm", "out"}}}));
    ASSERT_TRUE(cards.is_object()) << cards;
    ASSERT_TRUE(cards.contains("dm"));
    // The depth map's card is the plane its model made for the cropped picture (the raster,
    // which the crop the model saw does not cut again), shown inverted as the depth tool shows it.
    std::string card = tool_output({TERVIX_DEV, "depth", "card", raster.string(), "--edge", "160"});
    ASSERT_TRUE(card.ends_with("\n"));
    card.pop_back();
    EXPECT_EQ(cards["dm"], card);
    const tervix::engine::RgbaImage shown = card_picture(cards["dm"]);
    EXPECT_EQ(shown.width, 64u);
    ASSERT_EQ(shown.height, 48u);
    EXPECT_GT(shown.pixel(1, 24)[0], 0.9f) << "near, at the ramp's dark end";
    EXPECT_LT(shown.pixel(62, 24)[0], 0.2f) << "far, at its bright end";
    ASSERT_TRUE(cards.contains("out"));
    EXPECT_EQ(
        count_containing(log_lines(page), "node cards: 1 from the cache, 0 rendered, 1 depth"), 1u)
        << "the output's result is the preview's";
    (void)call(page, "quit_app", json::object());
}

}  // namespace
