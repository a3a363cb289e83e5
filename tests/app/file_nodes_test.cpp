// File nodes of a graph planted with their transparency, their warnings and their placeholders,
// tervix-dev's image passes and layer probe, the layer probe, plane files, and the decodes that
// count what their caller holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "app/file_layers_fixture.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/preview_source.h"
#include "base/fnv.h"
#include "engine/memory.h"
#include "io/image_decode.h"
#include "node_picture_fixtures.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/prepare.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::NodeTestApp;
using testing::SolidPage;
using testing::ui_node;
using testing::ui_wire;
using file_layers_testing::kData;
using file_layers_testing::LayerFiles;

// ---- File nodes of a graph ----

json::JsonValue::Object file_params(const fs::path& path, std::string layer = {}) {
    json::JsonValue::Object params;
    if (!layer.empty()) params.emplace_back("layer", json_text(std::move(layer)));
    params.emplace_back("path", json_text(path.string()));
    return params;
}

TEST_F(LayerFiles, FileNodesPlantTheirPagesAndPlaceholdersWithOneWarningPerFailure) {
    UiGraphWire graph;
    graph.nodes = {
        ui_node("green", "tervix.file", file_params(pages, "page 2")),
        ui_node("green2", "tervix.file", file_params(pages, "page 2")),
        ui_node("zero", "tervix.file", file_params(pages, "page 0")),
        ui_node("gone", "tervix.file", file_params(dir / "missing.tif")),
        ui_node("blank", "tervix.file", {{"path", json_text("  \t ")}}),
        ui_node("jpeg_page", "tervix.file", file_params(kData / "jpg_o6.jpg", "page 3")),
    };
    SourceValueMap planted;
    const auto scales =
        load_file_node_image(&app.hooks, graph, planted, SourcePreviewEdge{1024}, true);
    ASSERT_TRUE(scales) << scales.error();
    EXPECT_TRUE(scales->empty()) << "a preview edge reports no scale";

    EXPECT_NEAR(planted.at("green").image->pixel(0, 0)[1], 1.0f, 1e-3f);
    EXPECT_EQ(planted.at("green").stamp, planted.at("green2").stamp);
    EXPECT_NE(planted.at("green").stamp, 0u);
    // A JPEG ignores the page text and shows its picture.
    EXPECT_GT(planted.at("jpeg_page").image->width, 1u);
    for (const char* id : {"zero", "gone", "blank"}) {
        const auto& entry = planted.at(id);
        EXPECT_EQ(entry.image->width, 1u) << id;
        EXPECT_EQ(entry.image->pixel(0, 0), (engine::RgbaPixel{0, 0, 0, 0})) << id;
        EXPECT_EQ(entry.stamp, 0u) << id;
    }
    const auto lines = app.logged();
    ASSERT_EQ(lines.size(), 2u) << "the blank path warns nothing";
    EXPECT_NE(lines[0].find("File node zero: " + pages.string() +
                            ": the file's pages count from 1, 'page 0' is not one"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"warn\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("File node gone: " + (dir / "missing.tif").string()), std::string::npos)
        << lines[1];
    EXPECT_FALSE(planted.contains("green@mask"));
}

TEST_F(LayerFiles, TheFullSizeRoadIsSilentAndKeepsWhatIsPlanted) {
    UiGraphWire graph;
    graph.nodes = {ui_node("kept", "tervix.file", file_params(pages, "page 2")),
                   ui_node("gone", "tervix.file", file_params(dir / "missing.tif"))};
    SourceValueMap planted;
    const SharedImage mine = transparent_placeholder();
    planted["kept"] = engine::RegisteredSource{mine, 7};
    ASSERT_TRUE(load_file_node_layers(&app.hooks, graph, planted));
    EXPECT_EQ(planted.at("kept").image, mine) << "a planted node is not decoded again";
    EXPECT_EQ(planted.at("gone").image->width, 1u);
    EXPECT_TRUE(app.logged().empty());
}

TEST_F(LayerFiles, TheMaskIsPlantedOnlyWhenWiredAndSomeAlphaIsBelowOne) {
    const fs::path opaque = dir / "opaque.tif";
    const fs::path one_clear = dir / "one_clear.tif";
    testing::write_tiff_pages(opaque, {SolidPage{4, 2, {10, 20, 30, 255}, true, std::nullopt}});
    testing::write_tiff_pages(one_clear, {SolidPage{4, 2, {10, 20, 30, 255}, true, 0}});
    const struct {
        fs::path path;
        bool wired;
        bool mask;
    } cases[] = {
        {opaque, true, false},
        {one_clear, true, true},
        {one_clear, false, false},
        {kData / "tif16_rgba_lzw.tif", true, true},
    };
    for (const auto& c : cases) {
        UiGraphWire graph;
        graph.nodes = {ui_node("f", "tervix.file", file_params(c.path)),
                       ui_node("b", "tervix.blend")};
        if (c.wired) graph.connections.push_back(ui_wire("f", "mask", "b", "mask"));
        graph.connections.push_back(ui_wire("f", "out", "b", "blend"));
        SourceValueMap planted;
        ASSERT_TRUE(load_file_node_image(nullptr, graph, planted, SourceFull{}, false));
        ASSERT_EQ(planted.contains("f@mask"), c.mask) << c.path;
        if (!c.mask) continue;
        const auto& picture = *planted.at("f").image;
        const auto& mask = *planted.at("f@mask").image;
        ASSERT_EQ(mask.width, picture.width);
        for (std::uint64_t y = 0; y < picture.height; y += 7) {
            for (std::uint64_t x = 0; x < picture.width; x += 5) {
                const float a = picture.pixel(x, y)[3];
                EXPECT_EQ(mask.pixel(x, y), (engine::RgbaPixel{a, a, a, 1.0f})) << x << "," << y;
            }
        }
        EXPECT_EQ(planted.at("f@mask").stamp, planted.at("f").stamp);
    }
}

TEST_F(LayerFiles, AScaleRequestReportsTheScaleOfEachLoadedNode) {
    UiGraphWire graph;
    graph.nodes = {ui_node("f", "tervix.file", file_params(pages, "page 2")),
                   ui_node("gone", "tervix.file", file_params(dir / "missing.tif"))};
    SourceValueMap planted;
    const auto scales = load_file_node_image(&app.hooks, graph, planted, SourceScale{0.5}, false);
    ASSERT_TRUE(scales);
    EXPECT_EQ(*scales, (SourceScaleTable{{"f", 0.5}}));
}

TEST_F(LayerFiles, DisplaySpaceNodesGetEncodedPixelsAndANewStamp) {
    UiGraphWire graph;
    auto params = file_params(pages, "page 2");
    params.emplace_back("space", json_text("display"));
    graph.nodes = {ui_node("f", "tervix.file", params),
                   ui_node("g", "tervix.file", file_params(pages, "page 2"))};
    SourceValueMap planted;
    ASSERT_TRUE(load_file_node_image(nullptr, graph, planted, SourcePreviewEdge{64}, false));
    EXPECT_NE(planted.at("f").stamp, planted.at("g").stamp);
    EXPECT_NE(planted.at("f").image, planted.at("g").image);
}

TEST_F(LayerFiles, AMemoryRefusalStopsTheLoading) {
    const fs::path big = dir / "big.tif";
    testing::write_three_page_tiff(big, 900, 900);
    UiGraphWire graph;
    graph.nodes = {ui_node("f", "tervix.file", file_params(big, "page 2")),
                   ui_node("later", "tervix.file", file_params(pages))};
    const auto budget = engine::MemoryBudget::create(1ull << 20);
    const engine::MemoryBudgetOverride over(budget);
    SourceValueMap planted;
    const auto loaded = load_file_node_image(nullptr, graph, planted, SourceFull{}, true);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(engine::is_out_of_memory_text(loaded.error())) << loaded.error();
    EXPECT_FALSE(planted.contains("later"));
}

// ---- tervix-dev image passes ----

TEST(ImagePassesCommand, PrintsTheFilesLayersAndChannelsOrNull) {
    const auto run = [](const fs::path& file) {
        return test_support::run_shell(std::string("'") + TERVIX_DEV + "' image passes '" +
                                       file.string() + "'");
    };
    const auto exr = run(kData / "exr_multipart_beachball.exr");
    EXPECT_EQ(exr.code, 0);
    EXPECT_TRUE(exr.output.starts_with(R"({"depth":"depth_left.Z","mattes":[],"channels":[)"))
        << exr.output;
    EXPECT_NE(exr.output.find(R"("layers":["","rgba_right",)"), std::string::npos) << exr.output;
    const auto jpeg = run(kData / "jpg_o6.jpg");
    EXPECT_EQ(jpeg.code, 0);
    EXPECT_EQ(jpeg.output, "null\n");
}

TEST(ImageLayerCommand, PrintsTheProbesAnswerForAFile) {
    const auto run = [](const std::string& args) {
        return test_support::run_shell(std::string("'") + TERVIX_DEV + "' image layer " + args);
    };
    const auto turned = run("'" + (kData / "jpg_o6.jpg").string() + "'");
    EXPECT_EQ(turned.code, 0);
    EXPECT_EQ(turned.output, "{\"width\":160,\"height\":240,\"missing\":null}\n");
    const auto page = run("'" + (kData / "tif_multipage3.tif").string() + "' 'page 9'");
    EXPECT_EQ(page.code, 0);
    EXPECT_TRUE(page.output.starts_with("{\"width\":0,\"height\":0,\"missing\":\"The file at "))
        << page.output;
    const auto gone = run("/nonexistent/a.png");
    EXPECT_EQ(gone.code, 0);
    EXPECT_EQ(gone.output,
              "{\"width\":0,\"height\":0,\"missing\":\"The file is missing. It was at "
              "/nonexistent/a.png\"}\n");
}

// ---- the layer probe ----

TEST_F(LayerFiles, TheProbeAnswersASizeOrWhyTheLayerCannotBeShown) {
    const fs::path junk = dir / "junk.tif";
    testing::write_text_file(junk, "not a picture");
    fs::create_directories(dir / "folder.tif");
    const struct {
        std::string path;
        std::string layer;
        std::uint64_t width, height;
        std::string missing;  // a prefix
    } cases[] = {
        {" \t ", "", 0, 0, "No file chosen yet."},
        {(dir / "gone.tif").string(), "", 0, 0,
         "The file is missing. It was at " + (dir / "gone.tif").string()},
        {" " + (dir / "folder.tif").string(), "", 0, 0,
         "The file is missing. It was at " + (dir / "folder.tif").string()},
        {junk.string(), "", 0, 0, "The file at " + junk.string() + " will not open: "},
        {pages.string(), "page 0", 0, 0, "The file at " + pages.string() + " will not open: "},
        {pages.string(), "page 2", 60, 40, ""},
        // 240 x 160 in its header, turned upright by its orientation: the sides swapped.
        {(kData / "jpg_o6.jpg").string(), "", 160, 240, ""},
        {(kData / "exr_multipart_beachball.exr").string(), "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        const LayerProbe probe = probe_image_layer(&app.hooks, c.path, c.layer);
        if (c.missing.empty()) {
            EXPECT_FALSE(probe.missing) << c.path << ": " << *probe.missing;
            if (c.width != 0) {
                EXPECT_EQ(probe.width, c.width) << c.path;
                EXPECT_EQ(probe.height, c.height) << c.path;
            } else {
                EXPECT_GT(probe.width, kLayerProbeEdge / 2) << c.path;
            }
        } else {
            ASSERT_TRUE(probe.missing) << c.path;
            EXPECT_TRUE(probe.missing->starts_with(c.missing)) << *probe.missing;
            EXPECT_EQ(probe.width + probe.height, 0u);
        }
    }
}

// ---- plane files ----

TEST(PlaneFiles, TheSelectionComesFromNamesAndLayer) {
    const auto node = [](json::JsonValue::Object params) {
        return ui_node("m", "tervix.selection_mask", std::move(params));
    };
    // "names" holds the JSON text of a list.
    const auto names = [](std::vector<std::string> list) {
        std::string text = "[";
        for (const auto& name : list) text += (text.size() > 1 ? ",\"" : "\"") + name + "\"";
        return json_text(text + "]");
    };
    EXPECT_FALSE(plane_selection(node({})));
    EXPECT_FALSE(plane_selection(node({{"names", names({})}})));
    const auto channel = plane_selection(node({{"names", names({"Z", "A"})}}));
    ASSERT_TRUE(channel);
    EXPECT_EQ(std::get<io::ExrChannelSelector>(*channel).channel, "Z");
    const auto matte =
        plane_selection(node({{"layer", json_text(" set ")}, {"names", names({"a", "b"})}}));
    ASSERT_TRUE(matte);
    EXPECT_EQ(std::get<io::ExrMatteSelector>(*matte).layer, "set");
    EXPECT_EQ(std::get<io::ExrMatteSelector>(*matte).objects, (std::vector<std::string>{"a", "b"}));
}

TEST(PlaneFiles, PlanesOfTiffAlphaAndExrChannelsAreFittedToTheEdge) {
    const auto mask = [](std::vector<std::string> list, std::string layer = {}) {
        std::string text = "[";
        for (const auto& name : list) text += (text.size() > 1 ? ",\"" : "\"") + name + "\"";
        json::JsonValue::Object params;
        if (!layer.empty()) params.emplace_back("layer", json_text(std::move(layer)));
        params.emplace_back("names", json_text(text + "]"));
        return ui_node("m", "tervix.selection_mask", std::move(params));
    };
    const fs::path rgba = kData / "tif16_rgba_lzw.tif";
    const auto alpha = load_plane_file(rgba, mask({"A"}), 4000);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->width, 100u);
    EXPECT_EQ(alpha->height, 40u);
    const auto page = io::decode_image_default(rgba);
    ASSERT_TRUE(page);
    for (std::uint64_t x = 0; x < 100; x += 9) {
        const float a = page->pixel(x, 20)[3];
        EXPECT_EQ(alpha->pixel(x, 20), (engine::RgbaPixel{a, a, a, 1.0f})) << x;
    }
    const auto small = load_plane_file(rgba, mask({"A"}), 40);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 40u);
    EXPECT_EQ(small->height, 16u);
    // Fitted by the program's plane resampler, value for value.
    std::vector<float> full(page->pixel_count());
    for (std::uint64_t i = 0; i < full.size(); ++i) full[i] = page->data[i * 4 + 3];
    const std::vector<float> fitted = vision::resize_plane(full, 100, 40, 40, 16);
    for (std::uint64_t i = 0; i < fitted.size(); ++i) {
        EXPECT_EQ(small->pixel(i % 40, i / 40),
                  (engine::RgbaPixel{fitted[i], fitted[i], fitted[i], 1.0f}))
            << i;
    }
    EXPECT_FALSE(load_plane_file(rgba, mask({"R"}), 400));
    EXPECT_FALSE(load_plane_file(rgba, mask({"A"}, "layer"), 400));
    EXPECT_FALSE(load_plane_file(rgba, mask({}), 400));
    EXPECT_FALSE(load_plane_file(kData / "png16_rgb.png", mask({"A"}), 400));
    test_support::TempDir dir{"tervix-planes"};
    fs::copy_file(rgba, dir / "upper.TIF");
    EXPECT_FALSE(load_plane_file(dir / "upper.TIF", mask({"A"}), 400)) << "extensions are exact";
    const auto depth = load_plane_file(kData / "exr_rgbaz.exr", mask({"Z"}), 4000);
    ASSERT_TRUE(depth);
    EXPECT_GT(depth->width, 1u);
    EXPECT_FALSE(load_plane_file(kData / "exr_rgbaz.exr", mask({"no such channel"}), 400));
}

TEST(PlaneFiles, AGreyPictureTakesThePlaneInOrderAndLeavesTheRestEmpty) {
    const std::vector<float> plane = {0.25f, 0.5f, 1.0f};
    const engine::RgbaImage image = plane_to_gray_image(plane, 2, 2);
    EXPECT_EQ(image.pixel(0, 0), (engine::RgbaPixel{0.25f, 0.25f, 0.25f, 1.0f}));
    EXPECT_EQ(image.pixel(0, 1), (engine::RgbaPixel{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(image.pixel(1, 1), (engine::RgbaPixel{0, 0, 0, 0}));
    const std::vector<float> long_plane(10, 0.5f);
    EXPECT_EQ(plane_to_gray_image(long_plane, 2, 1).pixel(1, 0)[0], 0.5f);
}

// ---- decodes that count what their caller holds ----

TEST(HeldBytesDecodes, TheOffsetIsRaisedForTheDecodeAndSetBackOnEveryWayOut) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    ASSERT_EQ(engine::memory_reserved_offset(), 0);
    fs::path seen;
    std::int64_t offset_inside = -1;
    const auto decode = [&](const fs::path& path) -> std::expected<engine::RgbaImage, std::string> {
        seen = path;
        offset_inside = engine::memory_reserved_offset();
        return engine::RgbaImage::create(2, 1);
    };
    auto decoded = decode_member_with_held_bytes(5 * kMiB, "/frames", "a.jpg", decode);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(seen, fs::path("/frames/a.jpg"));
    EXPECT_EQ(offset_inside, static_cast<std::int64_t>(5 * kMiB));
    EXPECT_EQ(engine::memory_reserved_offset(), 0);

    // A refusal raised by the decode unwinds through the step; the offset still comes back.
    const auto refusing = [](const fs::path&) -> std::expected<engine::RgbaImage, std::string> {
        throw engine::MemoryError::too_large("a test picture");
    };
    EXPECT_THROW((void)decode_member_with_held_bytes(kMiB, "/frames", "b.jpg", refusing),
                 engine::MemoryError);
    EXPECT_EQ(engine::memory_reserved_offset(), 0);

    // Held bytes that cannot be counted: nothing is decoded.
    seen.clear();
    auto refused = decode_member_with_held_bytes(1ull << 63, "/frames", "c.jpg", decode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(engine::memory_reserved_offset(), 0);
}

TEST(HeldBytesDecodes, HeldPicturesCountAgainstTheBudgetOfARealDecode) {
    const fs::path flower =
        fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    auto whole = decode_default_with_held_bytes(0, flower);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 510u);
    EXPECT_EQ(whole->height, 532u);
    std::ifstream in(flower, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto from_bytes = decode_bytes_with_held_bytes(0, bytes);
    ASSERT_TRUE(from_bytes) << from_bytes.error();
    EXPECT_EQ(from_bytes->width, 510u);

    // 64 MiB would carry the decode alone, not beside 63 MiB already held.
    auto budget = engine::MemoryBudget::create(64ull << 20);
    engine::MemoryBudgetOverride use(budget);
    EXPECT_TRUE(decode_default_with_held_bytes(0, flower));
    auto refused = decode_default_with_held_bytes(63ull << 20, flower);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(
        "Not enough memory for image decode, conversion and orientation: needs about 70 MiB"))
        << refused.error();
    EXPECT_EQ(engine::memory_reserved_offset(), 0);
}

}  // namespace
}  // namespace tervix::app
