// Batch exports against the program's own export of the same graph: a smart mask read from its
// stored raster and a Catalog node showing another photograph through its saved edits; a smart
// mask without a raster and a Catalog node naming no photograph of the catalog (the transparent
// placeholder); a selection with a full-resolution matte. The program exports through tervix-ipc, quits, and
// `tervix -x` runs a script exporting the same photographs from the catalog it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "export_e2e_fixture.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "support/run_shell.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::export_e2e::run_tool;
using tervix::export_e2e::TempDir;

json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

// The Catalog node's picture as the output, cut by a subject smart mask of the photograph.
json catalog_matte_graph(const std::string& shown) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sm", "tervix.smart_mask", {{"mode", "subject"}}),
              node("c", "tervix.catalog", {{"image", shown}, {"mode", "developed"}}),
              node("out", "tervix.output")}},
            {"connections", {link("c", "out"), link("src", "sm")}}};
}

// Two stops more where the selection's matte is; the selection draws nothing of its own.
json selection_graph() {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sel", "tervix.selection_mask",
                   {{"regions", "[]"}, {"strokes", "[]"}, {"matte_id", "smart"}}),
              node("exp", "tervix.exposure", {{"exposure", 2.0}}), node("bl", "tervix.blend"),
              node("out", "tervix.output")}},
            {"connections",
             {link("src", "sel"),
              link("src", "exp"),
              {{"from", {"src", "out"}}, {"to", {"bl", "base"}}},
              {{"from", {"exp", "out"}}, {"to", {"bl", "blend"}}},
              {{"from", {"sel", "out"}}, {"to", {"bl", "mask"}}},
              link("bl", "out")}}};
}

json exposure_graph(double ev) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("exp", "tervix.exposure", {{"exposure", ev}}), node("out", "tervix.output")}},
            {"connections", {link("src", "exp"), link("exp", "out")}}};
}

// A 240 x 160 raster: white inside a disc about the centre, black outside.
tervix::engine::RgbaImage disc_mask() {
    auto mask = tervix::engine::RgbaImage::create(240, 160);
    for (std::uint32_t y = 0; y < 160; ++y)
        for (std::uint32_t x = 0; x < 240; ++x) {
            const float v = std::hypot(x - 120.0, y - 80.0) < 50.0 ? 1.0f : 0.0f;
            mask.set_pixel(x, y, {v, v, v, 1.0f});
        }
    return mask;
}

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> data;
};

Picture read_png(const fs::path& path) {
    auto decoded = tervix::io::decode_image_bytes(tervix::io::test::read_bytes(path));
    EXPECT_TRUE(decoded) << path;
    if (!decoded) return {};
    return {decoded->width, decoded->height,
            std::vector<float>(decoded->data.begin(), decoded->data.end())};
}

float channel_min(const Picture& p, int channel) {
    float low = 1e9f;
    for (std::size_t i = channel; i < p.data.size(); i += 4) low = std::min(low, p.data[i]);
    return low;
}

float channel_max(const Picture& p, int channel) {
    float high = -1e9f;
    for (std::size_t i = channel; i < p.data.size(); i += 4) high = std::max(high, p.data[i]);
    return high;
}

TEST(BatchRendersEndToEnd, SmartMasksAndCatalogNodesExportAsTheProgramExportsThem) {
    TempDir work("batch-renders-e2e");
    const fs::path photos = work / "photos";
    fs::create_directories(photos);
    const fs::path flower =
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    // Darkened so that one stop more does not clip.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        const auto made = run_tool({"convert", flower.string(), "-resize", "600x400!", "+level",
                                    "0,45%", (photos / name).string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
    const fs::path home = work / "home";
    const fs::path data = home / "data" / "com.zorvane.tervix";
    auto running = tervix::export_e2e::start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    auto ids = open_folder(page, photos);
    const std::string a = ids["a.jpg"], b = ids["b.jpg"], c = ids["c.jpg"], d = ids["d.jpg"];
    ASSERT_FALSE(d.empty());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ASSERT_FALSE(c.empty());

    // b is saved one stop up; a shows b, cut by a stored subject matte; c shows a photograph the
    // catalog does not hold, with a smart mask that has no raster; d brightens what the
    // full-resolution matte of its selection covers.
    const json shown_a = catalog_matte_graph(b);
    const json shown_c = catalog_matte_graph("img_000000000000");
    std::uint64_t revision = 0;
    for (const auto& [id, graph] : {std::pair{b, exposure_graph(1.0)}, std::pair{a, shown_a},
                                    std::pair{c, shown_c}, std::pair{d, selection_graph()}}) {
        const json document = {
            {"nodes", json::array()}, {"wires", json::array()}, {"render", graph}};
        EXPECT_EQ(call(page, "save_ui_graph",
                       {{"imageId", id}, {"data", document.dump()}, {"revision", ++revision}}),
                  "null");
    }
    const fs::path graph_file = work / "a-graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, shown_a.dump()));
    const auto key =
        run_tool({TERVIX_DEV, "smart", "key", graph_file.string(), (photos / "a.jpg").string(),
                  "sm", "--id", a, "--vision", (data / "vision").string()});
    ASSERT_EQ(key.exit_code, 0) << key.output;
    const json stored = json::parse(key.output, nullptr, false);
    ASSERT_EQ(stored.value("uses_model", false), true) << key.output;
    const auto png = tervix::io::encode_png8_display(disc_mask());
    ASSERT_TRUE(png);
    const fs::path raster = stored["smartmasks"].get<std::string>();
    fs::create_directories(raster.parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(
        raster, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));

    // d's matte: a disc of the frame's middle, as an 8-bit grey PNG where the matte's id names it.
    const fs::path selection_file = work / "d-graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(selection_file, selection_graph().dump()));
    const auto matte_key =
        run_tool({TERVIX_DEV, "smart", "key", selection_file.string(), (photos / "d.jpg").string(),
                  "sel", "--id", d, "--vision", (data / "vision").string()});
    ASSERT_EQ(matte_key.exit_code, 0) << matte_key.output;
    const auto named = run_tool(
        {TERVIX_DEV, "fullmatte", "name", json::parse(matte_key.output)["key"].get<std::string>()});
    ASSERT_EQ(named.exit_code, 0) << named.output;
    const fs::path full_matte = data / "vision" / "smartinputs" /
                                (json::parse(named.output)["raster"].get<std::string>() + ".png");
    fs::create_directories(full_matte.parent_path());
    const auto drawn = run_tool({"convert", "-size", "600x400", "xc:black", "-fill", "white",
                                 "-draw", "circle 300,200 300,300", "-colorspace", "Gray", "-depth",
                                 "8", "-define", "png:color-type=0", full_matte.string()});
    ASSERT_EQ(drawn.exit_code, 0) << drawn.output;

    const fs::path program_out = work / "program";
    for (const auto& [id, graph] :
         {std::pair{a, shown_a}, std::pair{c, shown_c}, std::pair{d, selection_graph()}}) {
        const fs::path dest = program_out / (id + ".png");
        EXPECT_EQ(call(page, "export_to",
                       {{"graph", graph},
                        {"imageId", id},
                        {"dest", dest.string()},
                        {"format", "png"},
                        {"quality", 90},
                        {"matte", id != d}}),
                  json(dest.string()).dump());
    }
    tervix::export_e2e::quit_program(running);

    const fs::path batch_out = work / "batch";
    ASSERT_TRUE(tervix::base::write_file_atomic(
        work / "export.py",
        fmt::format(
            "import tervix\n"
            "result = tervix.export_images({}, ids=[{}, {}], format='png', matte=True)\n"
            "result['failed'] += tervix.export_images({}, ids=[{}], format='png')['failed']\n"
            "print(result['failed'])\n",
            tervix::export_e2e::quoted(batch_out), json(a).dump(), json(c).dump(),
            tervix::export_e2e::quoted(batch_out), json(d).dump())));
    const auto ran = tervix::test_support::run_shell(fmt::format(
        "cd {} && env -u XDG_RUNTIME_DIR HOME={} XDG_DATA_HOME={} PATH=/usr/bin:/bin {} -x "
        "export.py 2>&1",
        tervix::export_e2e::quoted(work.path()), tervix::export_e2e::quoted(home),
        tervix::export_e2e::quoted(home / "data"), tervix::export_e2e::quoted(TERVIX_EXE)));
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output, "[]\n");

    const Picture program_a = read_png(program_out / (a + ".png"));
    const Picture batch_a = read_png(batch_out / "a.png");
    const Picture program_c = read_png(program_out / (c + ".png"));
    const Picture batch_c = read_png(batch_out / "c.png");
    ASSERT_EQ(program_a.width, 600u);
    ASSERT_EQ(program_a.height, 400u);
    const Picture program_d = read_png(program_out / (d + ".png"));
    const Picture batch_d = read_png(batch_out / "d.png");
    for (const auto& [program, batch] :
         {std::pair{&program_a, &batch_a}, std::pair{&program_c, &batch_c},
          std::pair{&program_d, &batch_d}}) {
        ASSERT_EQ(batch->width, program->width);
        ASSERT_EQ(batch->height, program->height);
        EXPECT_TRUE(batch->data == program->data) << "the batch export is the program's picture";
    }
    // The stored matte cuts a: opaque in the disc, clear outside.
    EXPECT_EQ(channel_min(batch_a, 3), 0.0f);
    EXPECT_EQ(channel_max(batch_a, 3), 1.0f);
    EXPECT_EQ(batch_a.data[(200 * 600 + 300) * 4 + 3], 1.0f);
    // a shows b one stop up: twice b's linear light where a is opaque.
    const Picture shot = read_png(photos / "b.jpg");
    const std::size_t centre = (200 * 600 + 300) * 4;
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(tervix::io::srgb_decode_value(batch_a.data[centre + ch]),
                    2 * tervix::io::srgb_decode_value(shot.data[centre + ch]), 0.01)
            << ch;
    }
    // d is two stops up inside the matte's disc and as shot at the corners.
    const Picture shot_d = read_png(photos / "d.jpg");
    const std::size_t corner = (20 * 600 + 20) * 4;
    EXPECT_NEAR(tervix::io::srgb_decode_value(batch_d.data[centre]),
                4 * tervix::io::srgb_decode_value(shot_d.data[centre]), 0.02);
    EXPECT_NEAR(batch_d.data[corner], shot_d.data[corner], 0.01);
    // No photograph: the placeholder, clear black everywhere (no raster cuts it further).
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(channel_max(batch_c, ch), 0.0f) << ch;
}

}  // namespace
