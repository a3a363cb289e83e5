// The share's pictures are rendered as the program's export renders them: a matte mask reading the
// photograph's own alpha plane, which only the export's preparation plants, shapes the shared
// picture exactly as it shapes the batch export of the same graph at the same size.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch/dispatch.h"
#include "app/batch/export.h"
#include "app/graphstore/graph_store.h"
#include "app/serve/cli.h"
#include "app/serve/server.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/json_write.h"
#include "catalog/catalog.h"
#include "engine/downscale.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/encode/tiff_encode.h"
#include "support/temp_dir.h"

namespace tervix::app::serve {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::TempHome;

constexpr std::string_view kMattePlaneGraph = R"({"graph_id":"g","nodes":[
  {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
  {"id":"mm","type":"tervix.matte_mask","enabled":true,"params":{"names":"[\"A\"]"}},
  {"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":2.0}},
  {"id":"bl","type":"tervix.blend","enabled":true,"params":{}},
  {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
 "connections":[
  {"from":["src","out"],"to":["mm","in"]},
  {"from":["src","out"],"to":["exp","in"]},
  {"from":["src","out"],"to":["bl","base"]},
  {"from":["exp","out"],"to":["bl","blend"]},
  {"from":["mm","out"],"to":["bl","mask"]},
  {"from":["bl","out"],"to":["out","in"]}]})";

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    auto text = base::read_file(path);
    EXPECT_TRUE(text) << path;
    if (!text) return {};
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

engine::RgbaImage decoded(const fs::path& path) {
    auto picture = io::decode_image_bytes(file_bytes(path));
    EXPECT_TRUE(picture) << path;
    return picture ? std::move(*picture) : engine::RgbaImage{};
}

float linear_green(const engine::RgbaImage& picture, std::uint32_t x, std::uint32_t y) {
    return io::srgb_decode_value(picture.pixel(x, y)[1]);
}

TEST(ShareRender, AMatteOfTheFilesAlphaPlaneShapesTheSharedPictureAsTheExport) {
    TempHome home;
    TempDir dir{"tervix-share-render"};
    // A real photograph, darkened so that two stops more do not clip, with an alpha plane rising
    // from left to right, as a 16-bit TIFF.
    auto shot = io::decode_image_bytes(
        file_bytes(fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_444_non_interleaved.jpg"));
    ASSERT_TRUE(shot);
    auto planes = engine::RgbaImage::create(shot->width, shot->height);
    for (std::uint32_t y = 0; y < shot->height; ++y)
        for (std::uint32_t x = 0; x < shot->width; ++x) {
            auto px = shot->pixel(x, y);
            for (int c = 0; c < 3; ++c) px[c] *= 0.4f;
            px[3] = static_cast<float>(x) / static_cast<float>(shot->width - 1);
            planes.set_pixel(x, y, px);
        }
    const auto tiff = io::encode_tiff16(planes, {});
    ASSERT_TRUE(tiff);
    const fs::path photo = dir / "m.tif";
    ASSERT_TRUE(base::write_file_atomic(
        photo, std::string_view(reinterpret_cast<const char*>(tiff->data()), tiff->size())));

    const fs::path catalog_file = dir / "catalog.sqlite";
    {
        auto catalog = catalog::Catalog::open(catalog_file);
        ASSERT_TRUE(catalog);
        auto trip = catalog->create_collection("Trip");
        ASSERT_TRUE(trip);
        ASSERT_TRUE(catalog->insert_image("m", photo, std::nullopt));
        ASSERT_TRUE(catalog->add_to_collection(*trip, "m"));
    }
    const fs::path graphs = dir / "graphs";
    const std::string document =
        fmt::format(R"({{"nodes":[],"wires":[],"render":{}}})", kMattePlaneGraph);
    ASSERT_TRUE(graphstore::graph_store_save(graphs, "m", document, 1, false));

    const fs::path cache = dir / "cache";
    ServeHooks hooks;
    std::vector<std::string> lines;
    hooks.print = [&](std::string_view line) { lines.emplace_back(line); };
    hooks.park = [] {};
    const auto served =
        serve_cli({catalog_file.string(), "--collection", "Trip", "--port", "+0", "--max-edge",
                   "300", "--graphs", graphs.string(), "--cache", cache.string()},
                  hooks);
    stop_share_server();
    ASSERT_TRUE(served) << served.error();
    const std::string all = fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(all.find("skipped"), std::string::npos) << all;
    const engine::RgbaImage shared = decoded(cache / "m.webp");

    // The batch export of the same graph, as WebP at the share's quality and size.
    auto catalog = catalog::Catalog::open(catalog_file);
    ASSERT_TRUE(catalog);
    batch::BatchState state(graphs, app_data_dir_from_env(), std::move(*catalog));
    auto params = json::parse_json_value(fmt::format(
        R"({{"dir":"{}","ids":["m"],"format":"webp","quality":{},"maxEdge":300,
            "keepMetadata":false}})",
        (dir / "out").string(), kServeWebpQuality));
    ASSERT_TRUE(params);
    auto run = batch::batch_export_run(state, *params);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(json::to_json_text(*run->find("failed")), "[]");
    const engine::RgbaImage exported = decoded(dir / "out" / "m.webp");

    ASSERT_EQ(std::max(shared.width, shared.height), 300u);
    ASSERT_EQ(exported.width, shared.width);
    ASSERT_EQ(exported.height, shared.height);
    EXPECT_TRUE(std::equal(exported.data.begin(), exported.data.end(), shared.data.begin()))
        << "the shared picture is the export's";
    // The matte rises across the frame: the right edge gains about two stops more than the left
    // (a matte mask without the file's plane would lift both edges alike).
    const engine::RgbaImage as_shot = engine::fit_to_long_side(planes, 300);
    const std::uint32_t y = shared.height / 2;
    const auto right = static_cast<std::uint32_t>(shared.width - 1);
    const double gain = (linear_green(shared, right, y) / linear_green(as_shot, right, y)) /
                        (linear_green(shared, 1, y) / linear_green(as_shot, 1, y));
    EXPECT_GT(gain, 2.5);
    EXPECT_LT(gain, 5.0);
}

}  // namespace
}  // namespace tervix::app::serve
