// Depth as a render input without the program: the depth picture's levels and percentiles, the
// subject key and the depth under the pointer, the subject's own range, what the model saw and what
// the raster still needs, and the planting of depth outputs from a render's own passes, the memo
// and stored raster files.
#include "app/lib/preview/depth_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/graph/ui_graph_scans.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/raster_keys.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "depth_inputs_fixture.h"
#include "io/encode/png_encode.h"
#include "io/exr/exr_write.h"
#include "listing_hooks.h"
#include "support/temp_dir.h"
#include "vision/depth.h"

namespace tervix::app::depth_plant_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace depth_inputs_testing;

TEST(DepthPictures, LevelsAndPercentiles) {
    const float values[] = {0.0f, 0.25f, 0.5f, 1.0f};
    const engine::RgbaImage depth = depth_plane_picture(values, 4, 1);
    const engine::DepthBand identity{true, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    const engine::RgbaImage same = levelled_depth(depth, identity);
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_NEAR(same.pixel(x, 0)[0], values[x], 1e-6);
    const engine::DepthBand band{true, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f};
    const engine::RgbaImage levelled = levelled_depth(depth, band);
    EXPECT_EQ(levelled.pixel(0, 0)[3], 1.0f);
    EXPECT_EQ(levelled.pixel(1, 0)[0], levelled.pixel(1, 0)[2]);
    EXPECT_NE(levelled.pixel(2, 0)[0], 0.5f);
    const std::vector<float> guide(12, 128.0f);
    const auto copy = normalize_depth_percentiles(values, guide, 4, 1, DepthMapSettings{});
    EXPECT_EQ(copy, std::vector<float>(std::begin(values), std::end(values)));
    // Clipping 10 % at either end of a ramp of 1,001 values: 0.1 and 0.9 become 0 and 1.
    std::vector<float> ramp(1001);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
    const std::vector<float> grey(ramp.size() * 3, 100.0f);
    DepthMapSettings clip;
    clip.near_clip = 10;
    clip.far_clip = 10;
    const auto clipped = normalize_depth_percentiles(ramp, grey, 1001, 1, clip);
    ASSERT_EQ(clipped.size(), ramp.size());
    EXPECT_EQ(clipped[50], 0.0f);
    EXPECT_EQ(clipped[950], 1.0f);
    EXPECT_NEAR(clipped[500], 0.5f, 0.01f);
    EXPECT_LT(clipped[300], clipped[700]);
    const auto bins = depth_histogram_bins(depth, 4);
    // 1 - v into four bins: 1 -> bin 3, 0.75 -> 3, 0.5 -> 2, 0 -> 0; the fullest bin is 1.
    EXPECT_EQ(bins, (std::vector<float>{0.5f, 0.0f, 0.5f, 1.0f}));
}

// The export levels its plane before making the picture: the same floats as the picture's levels,
// out-of-range and non-finite values included, over several rows.
TEST(DepthPictures, APlaneIsLevelledAsItsPictureWouldBe) {
    const float odd[] = {-0.5f, 0.0f, 0.1f, 0.25f, 0.5f, 0.7f, 1.0f, 1.5f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 0.999f, 1e-8f};
    std::vector<float> plane;
    for (int row = 0; row < 300; ++row)
        for (const float v : odd) plane.push_back(row % 2 ? v : 1.0f - v);
    const std::uint64_t w = std::size(odd);
    const std::uint64_t h = plane.size() / w;
    for (const engine::DepthBand& band :
         {engine::DepthBand{true, 0.1f, 0.8f, 1.0f, 0.0f, 0.0f},
          engine::DepthBand{true, 0.2f, 0.6f, 2.2f, 0.1f, 0.3f}}) {
        const engine::RgbaImage want = levelled_depth(depth_plane_picture(plane, w, h), band);
        std::vector<float> levelled = plane;
        level_depth_plane(levelled, w, band);
        for (std::uint64_t i = 0; i < plane.size(); ++i) {
            const float expected = want.pixel(i % w, i / w)[0];
            ASSERT_TRUE(std::isnan(expected) ? std::isnan(levelled[i])
                                             : levelled[i] == expected)
                << i << ": " << levelled[i] << " against " << expected;
        }
    }
}

TEST(DepthReadings, TheSubjectKeyAndTheDepthUnderThePointer) {
    EXPECT_EQ(depth_subject_key("img_1", std::nullopt, "birefnet"),
              base::fnv1a64("depthsubject|img_1|birefnet"));
    EXPECT_EQ(depth_subject_key("img_1", 255, "birefnet"),
              base::fnv1a64("depthsubject|img_1|birefnet|i00000000000000ff"));
    // A 5 x 3 raster: the columns 0, 0.25, ..., 1, and a NaN in the middle.
    std::vector<float> plane(15);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i % 5) / 4.0f;
    plane[7] = std::numeric_limits<float>::quiet_NaN();
    const auto depth = std::make_shared<const engine::RgbaImage>(depth_plane_picture(plane, 5, 3));
    const UiGraphWire graph = depth_graph(R"({})");
    EXPECT_FLOAT_EQ(depth_value_at(graph, depth, false, std::nullopt, 0.0, 0.0, 0), 0.0f);
    EXPECT_FLOAT_EQ(depth_value_at(graph, depth, false, std::nullopt, 2.0, -1.0, 0), 1.0f)
        << "the point is clamped";
    EXPECT_FLOAT_EQ(depth_value_at(graph, depth, false, std::nullopt, 0.375, 0.0, 0), 0.5f)
        << "x 1.5 rounds half away from zero";
    // The median of the finite values of the whole (clipped) window, the upper middle one.
    EXPECT_FLOAT_EQ(depth_value_at(graph, depth, false, std::nullopt, 0.5, 0.5, 100), 0.5f);
    EXPECT_FLOAT_EQ(depth_value_at(graph, depth, false, std::nullopt, 0.0, 0.5, 1), 0.25f);
    // The samples rank in total order: -0 before +0, so the median of (+0, -0, +0) is +0 and of
    // (-0, +0, -0) is -0, whatever order the raster holds them in.
    struct ZeroCase {
        std::vector<float> values;
        bool negative;
    };
    const ZeroCase zeros[] = {{{0.0f, -0.0f, 0.0f}, false},
                              {{-0.0f, 0.0f, -0.0f}, true},
                              {{0.0f, 0.0f, -0.0f}, false},
                              {{-0.0f, -0.0f, 0.0f}, true}};
    for (const ZeroCase& c : zeros) {
        const auto row =
            std::make_shared<const engine::RgbaImage>(depth_plane_picture(c.values, 3, 1));
        const float median = depth_value_at(graph, row, false, std::nullopt, 0.5, 0.0, 1);
        EXPECT_EQ(median, 0.0f);
        EXPECT_EQ(std::signbit(median), c.negative)
            << c.values[0] << " " << c.values[1] << " " << c.values[2];
    }
    std::vector<float> nans(9, std::numeric_limits<float>::quiet_NaN());
    const auto blank = std::make_shared<const engine::RgbaImage>(depth_plane_picture(nans, 3, 3));
    EXPECT_TRUE(std::isnan(depth_value_at(graph, blank, false, std::nullopt, 0.5, 0.5, 4)))
        << "all NaN: the centre value";
    // Levels apply to the reading.
    const UiGraphWire levelled = depth_graph(R"({"depth_white":0.5})");
    const float v = depth_value_at(levelled, depth, false, std::nullopt, 0.25, 0.0, 0);
    const auto band = depth_levels_params(levelled);
    ASSERT_TRUE(band);
    EXPECT_FLOAT_EQ(v, 1.0f - band->weight(0.75f));
}

TEST(DepthReadings, TheSubjectsOwnRangeStretchesTheDepth) {
    // 100 x 10: depth x / 99; the subject is columns 40..59.
    std::vector<float> plane(1000);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i % 100) / 99.0f;
    const auto depth = std::make_shared<const engine::RgbaImage>(depth_plane_picture(plane, 100, 10));
    engine::RgbaImage matte = engine::RgbaImage::create(10, 1);
    for (std::uint64_t x = 4; x < 6; ++x) matte.set_pixel(x, 0, {1, 1, 1, 1});
    const auto stretched = subject_normalized_depth(depth, matte);
    EXPECT_NE(stretched, depth);
    EXPECT_EQ(stretched->pixel(30, 0)[0], 0.0f) << "nearer than the subject";
    EXPECT_EQ(stretched->pixel(80, 0)[0], 1.0f) << "farther than the subject";
    EXPECT_NEAR(stretched->pixel(50, 0)[0], 0.5f, 0.08f);
    // A subject under 1 in 500 pixels leaves the depth as it was.
    std::vector<float> wide(1000 * 10, 0.5f);
    const auto big = std::make_shared<const engine::RgbaImage>(depth_plane_picture(wide, 1000, 10));
    engine::RgbaImage dot = engine::RgbaImage::create(1000, 10);
    for (std::uint64_t x = 0; x < 19; ++x) dot.set_pixel(x, 0, {1, 1, 1, 1});
    EXPECT_EQ(subject_normalized_depth(big, dot), big);
}

// src -> crop to the left half -> key light -> depth map -> out, the depth wired into the light;
// `light` is the key light's parameters, `depth` the depth map's.
UiGraphWire key_light_graph(std::string_view light, std::string_view depth, bool enabled = true) {
    return graph_of(fmt::format(R"({{"graph_id":"g","nodes":[
        {{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},
        {{"id":"crop","type":"tervix.crop_rotate","enabled":true,"params":{{"crop_w":0.5}}}},
        {{"id":"kl","type":"tervix.key_light","enabled":{},"params":{}}},
        {{"id":"dm","type":"tervix.depth_map","enabled":true,"params":{}}},
        {{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],
      "connections":[{{"from":["src","out"],"to":["crop","in"]}},
        {{"from":["crop","out"],"to":["kl","in"]}},{{"from":["kl","out"],"to":["dm","in"]}},
        {{"from":["dm","out"],"to":["out","in"]}},
        {{"from":["dm","depth"],"to":["kl","depth"]}}]}})",
                                enabled, light, depth));
}

TEST(KeyLightDepth, LevelsSubjectGeometryAndInversion) {
    // 100 x 10: depth x / 99, alpha 0.5 (kept); the subject is columns 40..59.
    std::vector<float> plane(1000);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i % 100) / 99.0f;
    engine::RgbaImage picture = depth_plane_picture(plane, 100, 10);
    for (std::uint64_t i = 0; i < 1000; ++i) picture.data[i * 4 + 3] = 0.5f;
    const auto depth = std::make_shared<const engine::RgbaImage>(std::move(picture));
    engine::RgbaImage matte_picture = engine::RgbaImage::create(10, 1);
    for (std::uint64_t x = 4; x < 6; ++x) matte_picture.set_pixel(x, 0, {1, 1, 1, 1});
    const auto matte = std::make_shared<const engine::RgbaImage>(std::move(matte_picture));
    struct Case {
        const char* what;
        std::string light;
        std::string depth;
        bool light_on;
        bool subject;
        std::string node;
        bool inverted;  // a key light inverts: the raster is not flipped
    };
    const Case cases[] = {
        {"plain", R"({})", R"({})", true, false, "", false},
        {"invert true", R"({"invert":true})", R"({})", true, false, "", true},
        {"invert 1", R"({"invert":1})", R"({})", true, false, "", true},
        {"invert 0.4", R"({"invert":0.4})", R"({})", true, false, "", false},
        {"invert text", R"({"invert":"yes"})", R"({})", true, false, "", false},
        {"inverting light off", R"({"invert":true})", R"({})", false, false, "", false},
        {"levels", R"({})", R"({"depth_white":0.5})", true, false, "", false},
        {"subject", R"({})", R"({})", true, true, "", false},
        {"levels and subject, inverted", R"({"invert":true})", R"({"depth_white":0.5})", true,
         true, "", true},
        {"through the crop", R"({})", R"({})", true, false, "kl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UiGraphWire graph = key_light_graph(c.light, c.depth, c.light_on);
        EXPECT_EQ(key_light_inverts_depth(graph), c.inverted);
        const KeyLightDepthContext context{&graph, c.subject ? matte : nullptr, c.node, 100, 10};
        const engine::SharedImage got = key_light_depth_raster(context, depth);
        // The expected picture, step by step on the plain plane.
        engine::SharedImage want = depth;
        if (const auto levels = depth_levels_params(graph)) {
            EXPECT_FLOAT_EQ(levels->white, 0.5f);
            want = std::make_shared<const engine::RgbaImage>(levelled_depth(*want, *levels));
        }
        if (c.subject) want = subject_normalized_depth(want, *matte);
        const std::uint64_t width = c.node.empty() ? 100 : 50;
        ASSERT_EQ(got->width, width);
        ASSERT_EQ(got->height, 10u);
        for (std::uint64_t x = 0; x < width; x += 7) {
            const float v = want->pixel(x, 5)[0];
            const float expected = c.inverted ? v : 1.0f - v;
            const auto px = got->pixel(x, 5);
            EXPECT_NEAR(px[0], expected, c.node.empty() ? 0.0f : 1e-5f) << "x " << x;
            EXPECT_EQ(px[0], px[1]);
            EXPECT_EQ(px[0], px[2]);
            EXPECT_EQ(px[3], 0.5f) << "alpha kept";
        }
    }
    // Nothing in the graph at all: 1 - depth.
    const UiGraphWire bare = graph_of(R"({"graph_id":"g","nodes":[],"connections":[]})");
    const engine::SharedImage flipped =
        key_light_depth_raster({&bare, nullptr, "", 100, 10}, depth);
    EXPECT_FLOAT_EQ(flipped->pixel(99, 0)[0], 0.0f);
    EXPECT_FLOAT_EQ(flipped->pixel(0, 0)[0], 1.0f);
    EXPECT_EQ(depth->pixel(0, 0)[0], 0.0f) << "the input is not changed";
}

TEST(DepthGeometry, WhatTheModelSawAndWhatTheRasterStillNeeds) {
    EXPECT_TRUE(depth_node_geometry(depth_graph(R"({})", "tervix.crop_rotate,tervix.lens_correct"))
                    .empty());
    const auto warped = depth_node_geometry(depth_graph(R"({})", "tervix.crop_rotate,tervix.grid_warp"));
    EXPECT_EQ(warped, (std::unordered_set<std::string>{"g0", "g1"}));
    EXPECT_TRUE(depth_node_geometry(depth_graph(R"({})", "tervix.crop_rotate", false)).empty());
}

using test::hooks_listing;

// src -> [crop to the left half, then `after`] -> depth -> out.
UiGraphWire cropped_depth_graph(std::string_view after) {
    std::string text = R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"g0","type":"tervix.crop_rotate","enabled":true,"params":{"crop_w":0.5}},)";
    std::string last = "g0";
    std::string wires = R"({"from":["src","out"],"to":["g0","in"]},)";
    if (!after.empty()) {
        text += fmt::format(R"({{"id":"g1","type":"{}","enabled":true,"params":{{}}}},)", after);
        wires += R"({"from":["g0","out"],"to":["g1","in"]},)";
        last = "g1";
    }
    text += R"({"id":"dm","type":"tervix.depth_map","enabled":true,"params":{}},
        {"id":"lay","type":"tervix.export_layer","enabled":true,"params":{"name":"depth"}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],"connections":[)";
    wires += fmt::format(R"({{"from":["{}","out"],"to":["dm","in"]}},)", last);
    wires +=
        R"({"from":["dm","out"],"to":["out","in"]},{"from":["dm","depth"],"to":["lay","mask"]})";
    return graph_of(text + wires + "]}");
}

TEST(DepthGeometry, ADepthRasterIsNotCarriedThroughWhatItsModelSaw) {
    TempDir dir("tervix-depth-align");
    const fs::path jpeg = dir.path() / "photo.jpg";
    ASSERT_TRUE(base::write_file_atomic(jpeg, "not read"));
    const fs::path render = write_depth_exr(dir.path() / "render.exr", 40, 20, false);
    const auto raster =
        std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(40, 20));
    struct Case {
        const char* name;
        std::string_view after;  // the node between the crop and the depth node
        bool exr;
        bool depth_cropped;
    };
    const Case cases[] = {
        // Without a warp the model reads the whole photograph: its raster takes the crop.
        {"crop only", "", false, true},
        {"crop and lens", "tervix.lens_correct", false, true},
        // A warp keeps the geometry in the model's input: the raster already has it.
        {"crop and warp", "tervix.grid_warp", false, false},
        // A render's own pass is made for the whole frame, whatever lies above.
        {"own pass, crop and warp", "tervix.grid_warp", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppHooks app = hooks_listing("img", c.exr ? render : jpeg);
        const UiGraphWire graph = cropped_depth_graph(c.after);
        SourceValueMap planted;
        planted["dm@depth"] = engine::RegisteredSource{raster, 7, false};
        planted["dm@normal"] = engine::RegisteredSource{raster, 7, false};
        ASSERT_TRUE(align_planted_sources(app, graph, planted, PlantFrame{40, 20}, {},
                                          planted_depth(app, graph, "img")));
        EXPECT_EQ(planted.at("dm@normal").image->width, 20u) << "other rasters take it all";
        if (c.depth_cropped) {
            EXPECT_EQ(planted.at("dm@depth").image->width, 20u);
        } else {
            EXPECT_EQ(planted.at("dm@depth").image, raster) << "the very buffer";
            EXPECT_EQ(planted.at("dm@depth").stamp, 7u);
        }
    }
}

UiGraphWire with_key_light(UiGraphWire graph, std::string_view normals) {
    auto light = read_ui_graph(fmt::format(
        R"({{"graph_id":"g","nodes":[{{"id":"kl","type":"tervix.key_light","enabled":true,
        "params":{{"normals":"{}","strength":50}}}}],"connections":[]}})",
        normals));
    EXPECT_TRUE(light);
    graph.nodes.push_back(light->nodes[0]);
    return graph;
}

TEST(PlantDepthInputs, ARendersOwnPassesAndTheMemo) {
    TempDir dir("tervix-plant-depth");
    const fs::path file = write_depth_exr(dir.path() / "render.exr", 24, 16, true);
    const AppHooks app = hooks_listing("img_r", file);
    const fs::path vision = dir.path() / "vision";
    const UiGraphWire graph =
        with_key_light(depth_graph(R"({"edges":0,"flatten":0})"), "camera");
    SourceValueMap planted;
    plant_depth_inputs(app, graph, "img_r", vision, planted);
    ASSERT_TRUE(planted.contains("dm@depth"));
    EXPECT_TRUE(planted.at("dm@depth").measured) << "an unsmoothed pass";
    EXPECT_EQ(planted.at("dm@depth").image->width, 24u);
    EXPECT_NEAR(planted.at("dm@depth").image->pixel(23, 3)[0], 1.0f, 1e-6);
    ASSERT_TRUE(planted.contains("kl@normal"));
    EXPECT_EQ(planted.at("kl@normal").image->pixel(0, 0), (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f}));
    // The normals were kept as a stored raster of their stamp.
    const std::uint64_t normal_stamp = planted.at("kl@normal").stamp;
    EXPECT_TRUE(fs::exists(smart_mask_path(vision, normal_stamp)));
    // Smoothing makes every depth raster inexact; the same stamp comes from the memo.
    SourceValueMap smoothed;
    plant_depth_inputs(app, with_key_light(depth_graph(R"({"edges":30})"), "camera"), "img_r",
                       vision, smoothed);
    ASSERT_TRUE(smoothed.contains("dm@depth"));
    EXPECT_FALSE(smoothed.at("dm@depth").measured);
    EXPECT_EQ(smoothed.at("kl@normal").image, planted.at("kl@normal").image);
    // Levels: one levelled copy under the levels stamp.
    SourceValueMap levelled;
    plant_depth_inputs(app, depth_graph(R"({"edges":0,"flatten":0,"depth_white":0.5})"), "img_r",
                       vision, levelled);
    ASSERT_TRUE(levelled.contains("dm@depth"));
    EXPECT_NE(levelled.at("dm@depth").stamp, planted.at("dm@depth").stamp);
    EXPECT_TRUE(levelled.at("dm@depth").measured);
    // Every planted raster of the same depth is levelled, a black-and-white node's depth too, and
    // they share the one levelled copy; a raster of another stamp is left as it was.
    SourceValueMap shared;
    const auto unlevelled = planted.at("dm@depth");
    shared["bw"] = engine::RegisteredSource{unlevelled.image, unlevelled.stamp, false};
    const auto other_image =
        std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(4, 4));
    shared["mask"] = engine::RegisteredSource{other_image, 7, false};
    plant_depth_inputs(app, depth_graph(R"({"edges":0,"flatten":0,"depth_white":0.5})"), "img_r",
                       vision, shared);
    ASSERT_TRUE(shared.contains("dm@depth"));
    EXPECT_EQ(shared.at("bw").stamp, levelled.at("dm@depth").stamp);
    EXPECT_EQ(shared.at("bw").image, shared.at("dm@depth").image);
    EXPECT_NE(shared.at("bw").image, unlevelled.image);
    EXPECT_EQ(shared.at("mask").image, other_image);
    EXPECT_EQ(shared.at("mask").stamp, 7u);
    // A key light off, or a file without normals: nothing; the missing pass is not read again.
    SourceValueMap off;
    plant_depth_inputs(app, with_key_light(depth_graph(R"({})"), "off"), "img_r", vision, off);
    EXPECT_FALSE(off.contains("kl@normal"));
    const fs::path plain = write_depth_exr(dir.path() / "plain.exr", 8, 8, false);
    const AppHooks other = hooks_listing("img_p", plain);
    SourceValueMap none;
    plant_depth_inputs(other, with_key_light(depth_graph(R"({})"), "camera"), "img_p", vision, none);
    EXPECT_FALSE(none.contains("kl@normal"));
    // The file without normals is remembered by a 0 x 0 marker under its stamp.
    {
        auto guard = other.session->session.lock();
        const auto it = (**guard).vision_rasters.find("img_p|kl@normal");
        ASSERT_NE(it, (**guard).vision_rasters.end());
        EXPECT_EQ(std::static_pointer_cast<const engine::RgbaImage>(it->second.raster)->width, 0u);
    }
    SourceValueMap again;
    plant_depth_inputs(other, with_key_light(depth_graph(R"({})"), "camera"), "img_p", vision,
                       again);
    EXPECT_FALSE(again.contains("kl@normal"));
}

TEST(PlantDepthInputs, ReducedRendersOfARegionGraphGetThePhotographsInputsAsThePreviewDoes) {
    // Thumbnails, node cards, the API preview and chart calibration render through region_graph:
    // the depth-map node's depth and the key light's normals come from the render's own passes
    // there too, and the photograph stands under its source node.
    TempDir dir("tervix-region-depth");
    const fs::path file = write_depth_exr(dir.path() / "render.exr", 24, 16, true);
    const AppHooks app = hooks_listing("img_r", file);
    const UiGraphWire graph =
        with_key_light(depth_graph(R"({"edges":0,"flatten":0})"), "camera");
    const auto picture = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::filled(
        24, 16, engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f}));
    auto prepared = region_graph(app, graph, "img_r", picture, 1.0);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->values.at("src").image, picture);
    ASSERT_TRUE(prepared->values.contains("dm@depth"));
    EXPECT_EQ(prepared->values.at("dm@depth").image->width, 24u);
    EXPECT_NEAR(prepared->values.at("dm@depth").image->pixel(23, 3)[0], 1.0f, 1e-6);
    EXPECT_TRUE(prepared->values.contains("kl@normal"));
}

TEST(PlantDepthInputs, ExportsReadKeyLightNormalsAtFullSize) {
    TempDir dir("tervix-plant-depth");
    const fs::path file = write_depth_exr(dir.path() / "render.exr", 300, 20, true);
    const UiGraphWire graph = with_key_light(depth_graph(R"({})"), "camera");
    SourceValueMap planted;
    export_key_light_normals(graph, "img_r", file, 300, 20, planted);
    EXPECT_TRUE(planted.empty()) << "only a planted key light is replaced";
    const auto small = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(30, 2));
    planted["kl@normal"] = engine::RegisteredSource{small, 1, false};
    export_key_light_normals(graph, "img_r", std::nullopt, 300, 20, planted);
    EXPECT_EQ(planted.at("kl@normal").image, small) << "no file";
    export_key_light_normals(graph, "img_r", file, 300, 20, planted);
    EXPECT_EQ(planted.at("kl@normal").image->width, 300u);
    EXPECT_NE(planted.at("kl@normal").stamp, 1u);
    SourceValueMap model;
    model["kl@normal"] = engine::RegisteredSource{small, 1, false};
    export_key_light_normals(with_key_light(depth_graph(R"({})"), "model"), "img_r", file, 300, 20,
                             model);
    EXPECT_EQ(model.at("kl@normal").image, small) << "the normals model's map stays";
}

TEST(PlantDepthInputs, AStoredRasterAndTheOtherModelsAsFallback) {
    TempDir dir("tervix-plant-depth");
    const fs::path file = dir.path() / "photo.jpg";
    ASSERT_TRUE(base::write_file_atomic(file, "not read"));
    const AppHooks app = hooks_listing("img_j", file);
    const fs::path vision = dir.path() / "vision";
    SourceValueMap nothing;
    plant_depth_inputs(app, depth_graph(R"({})"), "img_j", vision, nothing);
    EXPECT_TRUE(nothing.empty());
    // The raster of the default model, placed where the key says.
    const UiGraphWire graph = depth_graph(R"({})");
    const auto input = file_depth_input(app, graph, "img_j", photo_depth(app, "img_j"));
    ASSERT_TRUE(input);
    const DepthKey key = depth_key_for(graph, "img_j", input, vision);
    std::vector<float> plane(12 * 8, 0.25f);
    auto png = io::encode_png16_display(depth_plane_picture(plane, 12, 8));
    ASSERT_TRUE(png);
    fs::create_directories(key.raster.parent_path());
    ASSERT_TRUE(base::write_file_atomic(
        key.raster, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    SourceValueMap own;
    plant_depth_inputs(app, graph, "img_j", vision, own);
    ASSERT_TRUE(own.contains("dm@depth"));
    EXPECT_EQ(own.at("dm@depth").stamp, key.key);
    EXPECT_FALSE(own.at("dm@depth").measured);
    // The other model finds this raster as its fallback, under this raster's key.
    SourceValueMap other;
    plant_depth_inputs(app, depth_graph(R"({"model":"da3_mono_large"})"), "img_j", vision, other);
    ASSERT_TRUE(other.contains("dm@depth"));
    EXPECT_EQ(other.at("dm@depth").stamp, key.key);
    // A size of its own model's is no fallback.
    SourceValueMap bigger;
    plant_depth_inputs(app, depth_graph(R"({"size":1036})"), "img_j", vision, bigger);
    EXPECT_FALSE(bigger.contains("dm@depth"));
}

}  // namespace
}  // namespace tervix::app::depth_plant_test
