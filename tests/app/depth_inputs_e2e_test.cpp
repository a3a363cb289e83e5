// Depth as a render input through the real program: an OpenEXR render's own depth pass in the
// depth view and in exported depth layers (a second export reading the slot file), and a depth
// raster placed where `tervix-dev depth key` says, shown for a JPEG.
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
#include "depth_inputs_e2e_fixture.h"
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

namespace depth_inputs_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;
using tervix::depth_inputs_e2e::call;
using tervix::depth_inputs_e2e::code_of;
using tervix::depth_inputs_e2e::count_containing;
using tervix::depth_inputs_e2e::depth_graph;
using tervix::depth_inputs_e2e::depth_view;
using tervix::depth_inputs_e2e::is_grey;
using tervix::depth_inputs_e2e::DepthInputsEndToEnd;
using tervix::depth_inputs_e2e::float_tiff;
using tervix::depth_inputs_e2e::kHeight;
using tervix::depth_inputs_e2e::kWidth;
using tervix::depth_inputs_e2e::log_lines;
using tervix::depth_inputs_e2e::open_photo;
using tervix::depth_inputs_e2e::Shown;
using tervix::depth_inputs_e2e::smart_mask_of;
using tervix::depth_inputs_e2e::tool_output;
using tervix::depth_inputs_e2e::write_ramp;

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
    EXPECT_EQ(shown.mime, "image/jpeg") << "a view, written as every view is";
    EXPECT_TRUE(shown.frame.is_null() && shown.roi.is_null()) << "no region outside 1:1";
    ASSERT_EQ(shown.picture.width, kWidth);
    ASSERT_EQ(shown.picture.height, kHeight);
    const auto value_at = [&](std::uint64_t x) { return shown.picture.pixel(x, kHeight / 2)[0]; };
    // The view's JPEG holds the depth through the sRGB transfer, within what the encoding moves a
    // smooth grey ramp.
    const auto display = [](double v) {
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    EXPECT_LE(code_of(value_at(0)), 3.0);
    EXPECT_GE(code_of(value_at(kWidth - 1)), 252.0);
    // Z = 4 lies at x = 299 / 3.
    const double at_four = 1.0 - (1.0 / (2.0 + 6.0 * 100.0 / 299.0) - 0.125) / 0.375;
    EXPECT_NEAR(code_of(value_at(100)), display(at_four) * 255.0, 3.0);
    EXPECT_NEAR(at_four, 2.0 / 3.0, 0.01);
    // A 1:1 region request shows its region and names the whole visible frame.
    const Shown region =
        depth_view(page, id, graph, {{"fullRes", true}, {"roi", {0.25, 0.25, 0.5, 0.5}}});
    ASSERT_EQ(region.error, "");
    EXPECT_EQ(region.roi, json::array({0.25, 0.25, 0.5, 0.5}));
    EXPECT_EQ(region.frame, json::array({kWidth, kHeight})) << "the visible frame";
    EXPECT_EQ(region.picture.width, kWidth / 2);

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
    test::quit_program(running);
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
    EXPECT_FALSE(is_grey(plain.picture)) << "the photograph";

    // A raster placed at the printed path is shown: dark left, bright right.
    const json key = key_of(graph_file);
    EXPECT_EQ(key["exr_depth"], false);
    const fs::path raster = key["raster"].get<std::string>();
    ASSERT_NO_FATAL_FAILURE(write_ramp(raster));
    const Shown shown = depth_view(page, id, graph);
    ASSERT_EQ(shown.error, "");
    EXPECT_EQ(shown.mime, "image/jpeg");
    EXPECT_TRUE(is_grey(shown.picture)) << "the depth";
    ASSERT_EQ(shown.picture.width, 64u);
    EXPECT_LT(shown.picture.pixel(2, 20)[0], 0.3f);
    EXPECT_GT(shown.picture.pixel(61, 20)[0], 0.9f);

    // Another size changes the key; the same model's raster is no fallback, so the plain picture.
    const json bigger = depth_graph({{"size", 700}});
    const fs::path bigger_file = work_ / "bigger.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(bigger_file, bigger.dump()));
    const json bigger_key = key_of(bigger_file);
    EXPECT_NE(bigger_key["key"], key["key"]);
    EXPECT_FALSE(is_grey(depth_view(page, id, bigger).picture)) << "the photograph";
    // The other model at its own default size falls back to this model's raster at the nearest
    // size, which is the one placed above.
    const json other = depth_graph({{"model", "da3_mono_large"}});
    const fs::path other_file = work_ / "other.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(other_file, other.dump()));
    const json other_key = key_of(other_file);
    EXPECT_NE(other_key["key"], key["key"]);
    ASSERT_EQ(other_key["fallbacks"].size(), 1u);
    EXPECT_EQ(other_key["fallbacks"][0], key["key"]);
    EXPECT_TRUE(is_grey(depth_view(page, id, other).picture)) << "the fallback's raster";
    // Size 700 falls back to the other model's 504, where nothing lies until a raster is put.
    ASSERT_EQ(bigger_key["fallbacks"].size(), 1u);
    fs::copy_file(raster, smart_mask_of(vision, bigger_key["fallbacks"][0]));
    EXPECT_TRUE(is_grey(depth_view(page, id, bigger).picture)) << "the depth";
    test::quit_program(running_);
}

}  // namespace
}  // namespace depth_inputs_e2e_test
