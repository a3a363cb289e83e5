// Batch exports against the program's own export of the same graph: an OpenEXR render's depth pass
// in an exported layer and its normals under a key light; a matte mask of the file's alpha plane;
// a large phone photograph byte for byte, and a bad one among the failures. The program exports
// through tervix-ipc, quits, and `tervix -x` runs a script exporting the same photographs from the
// catalog it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "batch_renders_e2e_fixture.h"
#include "export_e2e_fixture.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "io/encode/tiff_encode.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::export_e2e::run_tool;
using tervix::export_e2e::TempDir;
using tervix::batch_renders_e2e::expect_same_picture;
using tervix::batch_renders_e2e::export_script;
using tervix::batch_renders_e2e::exposure_graph;
using tervix::batch_renders_e2e::linear_at;
using tervix::batch_renders_e2e::link;
using tervix::batch_renders_e2e::node;
using tervix::batch_renders_e2e::Picture;
using tervix::batch_renders_e2e::program_export;
using tervix::batch_renders_e2e::read_png;
using tervix::batch_renders_e2e::run_batch;
using tervix::batch_renders_e2e::save_render_graphs;
using tervix::batch_renders_e2e::write_dark_flowers;

}  // namespace

namespace {

constexpr std::uint64_t kRenderWidth = 300;
constexpr std::uint64_t kRenderHeight = 200;

// A 300 x 200 render of the flower in R, G, B with its depth pass (Z from 2 at the left to 8 at
// the right) and its camera-space normals (leaning along x on the top half, along y below).
void write_pass_render(const fs::path& dir, const fs::path& out) {
    auto flower = tervix::io::decode_image_bytes(tervix::io::test::read_bytes(
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg"));
    ASSERT_TRUE(flower);
    json channels = {{"R", json::array()}, {"G", json::array()}, {"B", json::array()}};
    json normals = {{"X", json::array()}, {"Y", json::array()}, {"Z", json::array()}};
    json z = json::array();
    for (std::uint64_t y = 0; y < kRenderHeight; ++y) {
        for (std::uint64_t x = 0; x < kRenderWidth; ++x) {
            const auto px =
                flower->pixel(x * flower->width / kRenderWidth, y * flower->height / kRenderHeight);
            for (int c = 0; c < 3; ++c) channels[std::string(1, "RGB"[c])].push_back(px[c] * 0.5);
            z.push_back(2.0 + 6.0 * static_cast<double>(x) / (kRenderWidth - 1));
            const bool top = y < kRenderHeight / 2;
            normals["X"].push_back(top ? 0.6 : 0.0);
            normals["Y"].push_back(top ? 0.0 : 0.6);
            normals["Z"].push_back(0.8);
        }
    }
    const json layout = {{"width", kRenderWidth},
                         {"height", kRenderHeight},
                         {"layers",
                          {{{"name", ""}, {"channels", channels}},
                           {{"name", "depth"}, {"channels", {{"Z", z}}}},
                           {{"name", "N"}, {"channels", normals}}}}};
    const fs::path layout_file = dir / "layout.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(layout_file, layout.dump()));
    const auto written = run_tool({TERVIX_DEV, "exr", "write", out.string(), layout_file.string()});
    ASSERT_EQ(written.exit_code, 0) << written.output;
}

// A key light reading the render's normals and depth, and the depth port into an Export Layer.
json pass_graph() {
    const auto port = [](const std::string& from, const std::string& from_port,
                         const std::string& to, const std::string& to_port) {
        return json{{"from", {from, from_port}}, {"to", {to, to_port}}};
    };
    return {
        {"graph_id", "g"},
        {"nodes",
         {node("src", "tervix.image_source"),
          node("dm", "tervix.depth_map", {{"edges", 0}, {"flatten", 0}}),
          node("kl", "tervix.key_light",
               {{"normals", "camera"}, {"strength", 100}, {"azimuth", 0}}),
          node("lay", "tervix.export_layer", {{"name", "depth"}}), node("out", "tervix.output")}},
        {"connections",
         {port("src", "out", "dm", "in"), port("dm", "out", "kl", "in"),
          port("dm", "depth", "kl", "depth"), port("kl", "out", "out", "in"),
          port("dm", "depth", "lay", "mask")}}};
}

}  // namespace

// The full-size depth of the render's own pass in its exported layer, and the key light lit by
// the render's own normals, as the program exports them; the batch reads both from the file (the
// program's stored results are removed first).
TEST(BatchRendersEndToEnd, DepthLayersAndKeyLightNormalsOfTheFileAsTheProgramExportsThem) {
    TempDir work("batch-passes-e2e");
    const fs::path photos = work / "photos";
    fs::create_directories(photos);
    write_pass_render(work.path(), photos / "r.exr");
    const fs::path home = work / "home";
    const fs::path data = home / "data" / "com.zorvane.tervix";
    auto running = tervix::export_e2e::start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string r = open_folder(page, photos)["r.exr"];
    ASSERT_FALSE(r.empty());
    save_render_graphs(page, {{r, pass_graph()}});
    const fs::path program_tif = work / "program" / "r.tif";
    program_export(page, r, pass_graph(), program_tif, "tiff32");
    tervix::export_e2e::quit_program(running);
    fs::remove_all(data / "vision" / "smartmasks");

    const auto ran =
        run_batch(work.path(), home,
                  fmt::format("import json, tervix\nfailed = tervix.export_images("
                              "{}, ids=[{}], format='tiff32')['failed']\n"
                              "print(json.dumps(failed))\n",
                              tervix::export_e2e::quoted(work / "batch"), json(r).dump()));
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output, "[]\n");
    expect_same_picture(program_tif, work / "batch" / "r.tif", kRenderWidth);
    // The depth layer (one 32-bit float sample a pixel), byte for byte the program's, at the
    // render's full size.
    const auto program_layer = tervix::io::test::read_bytes(work / "program" / "r.depth.tif");
    const auto batch_layer = tervix::io::test::read_bytes(work / "batch" / "r.depth.tif");
    ASSERT_FALSE(batch_layer.empty());
    EXPECT_TRUE(batch_layer == program_layer) << "the batch's depth layer is the program's";
    const auto size =
        run_tool({"identify", "-format", "%w %h", (work / "batch" / "r.depth.tif").string()});
    EXPECT_EQ(size.output, "300 200") << size.output;
    // The normals light the two halves differently at the same depth.
    const Picture lit = read_png(work / "batch" / "r.tif");
    const Picture shot = read_png(photos / "r.exr");
    const auto gain = [&](std::uint64_t y) {
        const std::size_t at = (y * kRenderWidth + 150) * 4 + 1;
        return lit.data[at] / std::max(shot.data[at], 1e-6f);
    };
    EXPECT_GT(std::abs(gain(50) - gain(150)), 0.05f) << gain(50) << " " << gain(150);
}

namespace {

// Two stops more where the file's alpha is.
json matte_plane_graph() {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("mm", "tervix.matte_mask", {{"names", "[\"A\"]"}}),
              node("exp", "tervix.exposure", {{"exposure", 2.0}}), node("bl", "tervix.blend"),
              node("out", "tervix.output")}},
            {"connections",
             {link("src", "mm"),
              link("src", "exp"),
              {{"from", {"src", "out"}}, {"to", {"bl", "base"}}},
              {{"from", {"exp", "out"}}, {"to", {"bl", "blend"}}},
              {{"from", {"mm", "out"}}, {"to", {"bl", "mask"}}},
              link("bl", "out")}}};
}

}  // namespace

// A matte mask reading the photograph's own alpha plane at full size, as the program exports it.
TEST(BatchRendersEndToEnd, MatteMasksOfTheFilesPlanesAsTheProgramExportsThem) {
    TempDir work("batch-planes-e2e");
    const fs::path photos = work / "photos";
    write_dark_flowers(photos, {"shot.jpg"});
    // The shot with an alpha plane rising from left to right, as a 16-bit TIFF.
    auto shot = tervix::io::decode_image_bytes(tervix::io::test::read_bytes(photos / "shot.jpg"));
    ASSERT_TRUE(shot);
    auto picture = tervix::engine::RgbaImage::create(shot->width, shot->height);
    for (std::uint32_t y = 0; y < shot->height; ++y)
        for (std::uint32_t x = 0; x < shot->width; ++x) {
            auto px = shot->pixel(x, y);
            px[3] = static_cast<float>(x) / static_cast<float>(shot->width - 1);
            picture.set_pixel(x, y, px);
        }
    fs::remove(photos / "shot.jpg");
    const auto tiff = tervix::io::encode_tiff16(picture, {});
    ASSERT_TRUE(tiff);
    ASSERT_TRUE(tervix::base::write_file_atomic(
        photos / "m.tif",
        std::string_view(reinterpret_cast<const char*>(tiff->data()), tiff->size())));
    const json graph = matte_plane_graph();
    const fs::path home = work / "home";
    const fs::path data = home / "data" / "com.zorvane.tervix";
    auto running = tervix::export_e2e::start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string m = open_folder(page, photos)["m.tif"];
    ASSERT_FALSE(m.empty());
    save_render_graphs(page, {{m, graph}});
    const fs::path program_png = work / "program" / "m.png";
    program_export(page, m, graph, program_png, "png");
    tervix::export_e2e::quit_program(running);
    fs::remove_all(data / "vision" / "smartmasks");

    const auto ran = run_batch(work.path(), home, export_script(work / "batch", {m}));
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output, "[]\n");
    expect_same_picture(program_png, work / "batch" / "m.png", 600);
    const Picture batch = read_png(work / "batch" / "m.png");
    // The right edge is two stops up and the left as the file holds it.
    const Picture as_shot = read_png(photos / "m.tif");
    EXPECT_NEAR(linear_at(batch, 599, 200, 1), 4 * linear_at(as_shot, 599, 200, 1), 0.03);
    EXPECT_NEAR(linear_at(batch, 1, 200, 1), linear_at(as_shot, 1, 200, 1), 0.01);
}

// A 12-megapixel phone photograph (Display P3, turned by its orientation tag) exports in batch
// byte for byte as the program's own export of the same graph writes it, both streaming its rows;
// a photograph whose file went bad meanwhile lands in the failures and the run goes on.
TEST(BatchRendersEndToEnd, ALargePhotographAsTheProgramExportsItAndABadOneFails) {
    TempDir work("batch-large-e2e");
    const fs::path photos = work / "photos";
    fs::create_directories(photos);
    fs::copy_file(fs::path(TERVIX_TEST_DATA) / "io" / "jpg_iphone_p3_o6.jpg", photos / "large.jpg");
    write_dark_flowers(photos, {"soon_bad.jpg"});
    const fs::path home = work / "home";
    auto running = tervix::export_e2e::start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    auto ids = open_folder(page, photos);
    const std::string large = ids["large.jpg"], bad = ids["soon_bad.jpg"];
    ASSERT_FALSE(large.empty());
    ASSERT_FALSE(bad.empty());
    const json graph = exposure_graph(0.5);
    save_render_graphs(page, {{large, graph}, {bad, graph}});
    const fs::path program_file = work / "program" / "large.jpg";
    program_export(page, large, graph, program_file, "jpeg");
    tervix::export_e2e::quit_program(running);
    ASSERT_TRUE(tervix::base::write_file_atomic(photos / "soon_bad.jpg", "not a picture"));

    const auto ran = run_batch(
        work.path(), home,
        fmt::format("import tervix\n"
                    "result = tervix.export_images({}, ids=[{}, {}], format='jpeg', quality=90)\n"
                    "print([f['name'] for f in result['failed']])\n"
                    "print(len(result['written']))\n",
                    tervix::export_e2e::quoted(work / "batch"), json(bad).dump(),
                    json(large).dump()));
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output, fmt::format("['{}']\n1\n", bad));
    const auto program_bytes = tervix::io::test::read_bytes(program_file);
    const auto batch_bytes = tervix::io::test::read_bytes(work / "batch" / "large.jpg");
    ASSERT_GT(program_bytes.size(), 1000u);
    EXPECT_TRUE(batch_bytes == program_bytes) << "the batch file is the program's, byte for byte";
}
