// Batch exports against the program's own export of the same graph: a smart mask read from its
// stored raster and a Catalog node showing another photograph through its saved edits; a smart
// mask without a raster and a Catalog node naming no photograph of the catalog (the transparent
// placeholder); a selection with a full-resolution matte; a smart mask below a crop, read from the
// model folder the catalog's settings name; the model noise reduction, and its refusal without the
// model. The program exports through tervix-ipc, quits, and `tervix -x` runs a script exporting
// the same photographs from the catalog it left.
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
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tervix::batch_renders_e2e::expect_same_picture;
using tervix::batch_renders_e2e::export_script;
using tervix::batch_renders_e2e::exposure_graph;
using tervix::batch_renders_e2e::linear_at;
using tervix::batch_renders_e2e::Picture;
using tervix::batch_renders_e2e::program_export;
using tervix::batch_renders_e2e::read_png;
using tervix::batch_renders_e2e::run_batch;
using tervix::batch_renders_e2e::save_render_graphs;
using tervix::batch_renders_e2e::write_dark_flowers;
using tervix::export_e2e::call;
using tervix::export_e2e::open_folder;
using tervix::export_e2e::PageClient;
using tervix::export_e2e::run_tool;
using tervix::export_e2e::TempDir;
using tervix::test_support::json_from;

// The Catalog node's picture as the output, cut by a subject smart mask of the photograph.
json catalog_matte_graph(const std::string& shown) {
    return json_from(R"({"graph_id": "g", "nodes": [
        {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
        {"id": "sm", "type": "tervix.smart_mask", "enabled": true, "params": {"mode": "subject"}},
        {"id": "c", "type": "tervix.catalog", "enabled": true,
         "params": {"image": $shown, "mode": "developed"}},
        {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [{"from": ["c", "out"], "to": ["out", "in"]}, {"from": ["src", "out"], "to": ["sm", "in"]}]})",
                     {{"shown", shown}});
}

// Two stops more where the selection's matte is; the selection draws nothing of its own.
json selection_graph() {
    return json_from(R"({"graph_id": "g", "nodes": [
        {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
        {"id": "sel", "type": "tervix.selection_mask", "enabled": true, "params": {"regions": "[]", "strokes": "[]", "matte_id": "smart"}},
        {"id": "exp", "type": "tervix.exposure", "enabled": true, "params": {"exposure": 2.0}},
        {"id": "bl", "type": "tervix.blend", "enabled": true, "params": {}},
        {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [{"from": ["src", "out"], "to": ["sel", "in"]}, {"from": ["src", "out"], "to": ["exp", "in"]}, {"from": ["src", "out"], "to": ["bl", "base"]},
                        {"from": ["exp", "out"], "to": ["bl", "blend"]}, {"from": ["sel", "out"], "to": ["bl", "mask"]},
                        {"from": ["bl", "out"], "to": ["out", "in"]}]})");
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
    write_dark_flowers(photos, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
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
    save_render_graphs(
        page, {{b, exposure_graph(1.0)}, {a, shown_a}, {c, shown_c}, {d, selection_graph()}});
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
        EXPECT_EQ(
            call(page, "export_to",
                 json_from(R"({"graph": $graph, "imageId": $id, "dest": $dest,
                                     "format": "png", "quality": 90, "matte": $matte})",
                           {{"graph", graph}, {"id", id}, {"dest", dest}, {"matte", id != d}})),
            json(dest.string()).dump());
    }
    tervix::export_e2e::quit_program(running);

    const fs::path batch_out = work / "batch";
    const auto ran = run_batch(
        work.path(), home,
        fmt::format(
            "import tervix\n"
            "result = tervix.export_images({}, ids=[{}, {}], format='png', matte=True)\n"
            "result['failed'] += tervix.export_images({}, ids=[{}], format='png')['failed']\n"
            "print(result['failed'])\n",
            tervix::export_e2e::quoted(batch_out), json(a).dump(), json(c).dump(),
            tervix::export_e2e::quoted(batch_out), json(d).dump()));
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

namespace {

// Two stops more where the smart mask is, all below a crop to the frame's right half.
json cropped_smart_graph() {
    return json_from(R"({"graph_id": "g", "nodes": [
        {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
        {"id": "crop", "type": "tervix.crop_rotate", "enabled": true,
         "params": {"crop_x": 0.5, "crop_y": 0.0, "crop_w": 0.5, "crop_h": 1.0}},
        {"id": "sm", "type": "tervix.smart_mask", "enabled": true, "params": {"mode": "subject"}},
        {"id": "exp", "type": "tervix.exposure", "enabled": true, "params": {"exposure": 2.0}},
        {"id": "bl", "type": "tervix.blend", "enabled": true, "params": {}},
        {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [{"from": ["src", "out"], "to": ["crop", "in"]}, {"from": ["crop", "out"], "to": ["sm", "in"]}, {"from": ["crop", "out"], "to": ["exp", "in"]},
                        {"from": ["crop", "out"], "to": ["bl", "base"]}, {"from": ["exp", "out"], "to": ["bl", "blend"]},
                        {"from": ["sm", "out"], "to": ["bl", "mask"]}, {"from": ["bl", "out"], "to": ["out", "in"]}]})");
}

json denoise_graph() {
    return json_from(R"({"graph_id": "g", "nodes": [
        {"id": "src", "type": "tervix.image_source", "enabled": true, "params": {}},
        {"id": "den", "type": "tervix.model_denoise", "enabled": true, "params": {}},
        {"id": "out", "type": "tervix.output", "enabled": true, "params": {}}],
        "connections": [{"from": ["src", "out"], "to": ["den", "in"]}, {"from": ["den", "out"], "to": ["out", "in"]}]})");
}

std::string settings_naming(const fs::path& store) {
    return json_from(R"({"prefs": {"modelStoreDir": $store}})", {{"store", store}}).dump();
}

}  // namespace

// The catalog names another model folder; the smart mask's stored raster is there alone, made
// for the whole photograph, and lines up with the cropped picture through the crop above it.
TEST(BatchRendersEndToEnd, TheCatalogsModelFolderAndMasksBelowACropAsTheProgramExportsThem) {
    TempDir work("batch-store-e2e");
    const fs::path photos = work / "photos";
    write_dark_flowers(photos, {"e.jpg"});
    const fs::path home = work / "home";
    const fs::path data = home / "data" / "com.zorvane.tervix";
    const fs::path models = work / "models";
    auto running = tervix::export_e2e::start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    EXPECT_EQ(call(page, "save_ui_settings",
                   json_from(R"({"json": $text})", {{"text", settings_naming(models)}})),
              "null");
    const std::string e = open_folder(page, photos)["e.jpg"];
    ASSERT_FALSE(e.empty());
    save_render_graphs(page, {{e, cropped_smart_graph()}});

    const fs::path graph_file = work / "e-graph.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, cropped_smart_graph().dump()));
    const auto key =
        run_tool({TERVIX_DEV, "smart", "key", graph_file.string(), (photos / "e.jpg").string(),
                  "sm", "--id", e, "--vision", models.string()});
    ASSERT_EQ(key.exit_code, 0) << key.output;
    const fs::path raster = json::parse(key.output)["smartmasks"].get<std::string>();
    const auto png = tervix::io::encode_png8_display(disc_mask());
    ASSERT_TRUE(png);
    fs::create_directories(raster.parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(
        raster, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    const fs::path program_png = work / "program" / "e.png";
    program_export(page, e, cropped_smart_graph(), program_png, "png");
    tervix::export_e2e::quit_program(running);
    EXPECT_FALSE(fs::exists(data / "vision" / "smartmasks"));

    const fs::path catalog = data / "catalog.sqlite";
    ASSERT_TRUE(fs::exists(catalog));
    const auto ran = run_batch(work.path(), home, export_script(work / "batch", {e}),
                               "--catalog " + tervix::export_e2e::quoted(catalog));
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output, "[]\n");

    expect_same_picture(program_png, work / "batch" / "e.png", 300);
    const Picture batch = read_png(work / "batch" / "e.png");
    ASSERT_EQ(batch.height, 400u);
    // The disc about the photograph's centre sits on the cropped frame's left edge: two stops
    // more at 10 px in, as shot 150 px in (where a mask stretched onto the crop would be).
    const Picture shot = read_png(photos / "e.jpg");
    EXPECT_NEAR(linear_at(batch, 10, 200, 1), 4 * linear_at(shot, 310, 200, 1), 0.02);
    EXPECT_NEAR(linear_at(batch, 150, 200, 1), linear_at(shot, 450, 200, 1), 0.01);
}

// The model noise reduction at full size, run by the batch itself (the program's stored result
// is removed first), and the export's refusal when the catalog's model folder lacks the model.
TEST(BatchRendersEndToEnd, ModelNoiseReductionAsTheProgramMakesItAndItsRefusal) {
    TempDir work("batch-denoise-e2e");
    const fs::path photos = work / "photos";
    write_dark_flowers(photos, {"f.jpg"});
    const fs::path store = work / "store";
    const fs::path mock =
        fs::path(TERVIX_TEST_DATA).parent_path() / "vision" / "make_mock_models.py";
    const auto made = run_tool({"/usr/bin/python3", mock.string(), "store", store.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path bare = work / "bare";
    fs::copy(store, bare, fs::copy_options::recursive);
    fs::remove_all(bare / "models" / "scunet_color_real_psnr");
    fs::remove_all(bare / "smartmasks");

    const fs::path home = work / "home";
    const fs::path data = home / "data" / "com.zorvane.tervix";
    auto running = tervix::export_e2e::start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string f = open_folder(page, photos)["f.jpg"];
    ASSERT_FALSE(f.empty());
    save_render_graphs(page, {{f, denoise_graph()}});
    const fs::path program_png = work / "program" / "f.png";
    const json args = json_from(R"({"graph": $graph, "imageId": $id, "dest": $dest,
                                    "format": "png", "quality": 90})",
                                {{"graph", denoise_graph()}, {"id", f}, {"dest", program_png}});
    EXPECT_EQ(call(page, "save_ui_settings",
                   json_from(R"({"json": $text})", {{"text", settings_naming(bare)}})),
              "null");
    const std::string refused = call(page, "export_to", args);
    ASSERT_TRUE(refused.starts_with("ERR ")) << refused;
    EXPECT_EQ(call(page, "save_ui_settings",
                   json_from(R"({"json": $text})", {{"text", settings_naming(store)}})),
              "null");
    EXPECT_EQ(call(page, "export_to", args), json(program_png.string()).dump());
    tervix::export_e2e::quit_program(running);
    fs::remove_all(store / "smartmasks");

    const fs::path catalog = data / "catalog.sqlite";
    const std::string on_catalog = "--catalog " + tervix::export_e2e::quoted(catalog);
    const auto ran = run_batch(work.path(), home, export_script(work / "batch", {f}), on_catalog);
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_EQ(ran.output, "[]\n");
    expect_same_picture(program_png, work / "batch" / "f.png", 600);
    EXPECT_TRUE(fs::exists(store / "smartmasks")) << "the batch stored the result it made";

    // The catalog's folder without the model: the photograph fails with the program's text, and
    // nothing is written for it.
    const auto pointed = run_tool({"sqlite3", catalog.string(),
                                   fmt::format("UPDATE meta SET value = '{}' WHERE key = "
                                               "'ui_settings'",
                                               settings_naming(bare))});
    ASSERT_EQ(pointed.exit_code, 0) << pointed.output;
    const auto failed =
        run_batch(work.path(), home, export_script(work / "refused", {f}), on_catalog);
    ASSERT_EQ(failed.code, 0) << failed.output;
    EXPECT_EQ(failed.output,
              json::array({{{"error", refused.substr(4)}, {"name", f}}}).dump() + "\n")
        << failed.output;
    EXPECT_FALSE(fs::exists(work / "refused" / "f.png"));
}
