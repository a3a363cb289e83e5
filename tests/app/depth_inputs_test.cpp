// Depth and normals as render inputs without the program: the depth node's settings and levels,
// the keys of stored rasters, the depth model's input fingerprint, OpenEXR depth and normal passes
// written to real files, and the planting of depth outputs from stored raster files.
#include "app/lib/vision/depth_inputs.h"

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
#include "app/lib/readers/ui_graph_scans.h"
#include "app/lib/vision/raster_keys.h"
#include "app/session.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "io/encode/png_encode.h"
#include "io/exr/exr_write.h"
#include "listing_hooks.h"
#include "support/temp_dir.h"
#include "vision/depth.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

UiGraphWire graph_of(std::string_view text) {
    auto graph = read_ui_graph(text);
    EXPECT_TRUE(graph) << text;
    return graph ? std::move(*graph) : UiGraphWire{};
}

// src -> [geometry...] -> depth -> out, the depth port into an export layer's mask.
UiGraphWire depth_graph(std::string_view depth_params, std::string_view above = "",
                        bool enabled = true) {
    std::string nodes = R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}})";
    std::string wires;
    std::string last = "src";
    int n = 0;
    for (std::string_view rest = above; !rest.empty();) {
        const auto comma = rest.find(',');
        const std::string_view type = rest.substr(0, comma);
        const std::string id = fmt::format("g{}", n++);
        nodes += fmt::format(R"(,{{"id":"{}","type":"{}","enabled":true,"params":{{}}}})", id, type);
        wires += fmt::format(R"({{"from":["{}","out"],"to":["{}","in"]}},)", last, id);
        last = id;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    nodes += fmt::format(R"(,{{"id":"dm","type":"tervix.depth_map","enabled":{},"params":{}}})",
                         enabled, depth_params);
    nodes += R"(,{"id":"lay","type":"tervix.export_layer","enabled":true,"params":{"name":"depth"}})";
    nodes += R"(,{"id":"out","type":"tervix.output","enabled":true,"params":{}})";
    wires += fmt::format(R"({{"from":["{}","out"],"to":["dm","in"]}},)", last);
    wires += R"({"from":["dm","out"],"to":["out","in"]},{"from":["dm","depth"],"to":["lay","mask"]})";
    return graph_of(fmt::format(R"({{"graph_id":"g","nodes":[{}],"connections":[{}]}})", nodes,
                                wires));
}

TEST(DepthSettings, TheNodesParametersRoundedClampedAndSnapped) {
    struct Case {
        const char* params;
        DepthMapSettings want;
    };
    const Case cases[] = {
        {R"({})", {518, 0, 0, 0, 0, false}},
        {R"({"model":"da3_mono_large"})", {504, 0, 0, 0, 0, true}},
        {R"({"size":800})", {700, 0, 0, 0, 0, false}},
        {R"({"size":900})", {1036, 0, 0, 0, 0, false}},
        {R"({"size":868})", {700, 0, 0, 0, 0, false}},
        {R"({"size":"big"})", {518, 0, 0, 0, 0, false}},
        {R"({"edges":150,"near_clip":55,"flatten":12.5,"far_clip":-3})", {518, 100, 13, 40, 0, false}},
        {R"({"model":"v2_small","size":1008,"edges":50,"flatten":25})", {1036, 50, 25, 0, 0, false}},
    };
    for (const Case& c : cases) {
        const DepthMapSettings got = depth_map_settings(depth_graph(c.params));
        EXPECT_EQ(got, c.want) << c.params;
        EXPECT_EQ(depth_settings_from_word(depth_settings_word(got)), got) << c.params;
    }
    EXPECT_EQ(depth_map_settings(depth_graph(R"({"edges":40})", "", false)), DepthMapSettings{})
        << "a disabled node is no node";
    EXPECT_EQ(depth_settings_word({518, 1, 2, 3, 4, true}),
              518u | 1ull << 16 | 2ull << 24 | 3ull << 32 | 4ull << 40 | 1ull << 48);
}

TEST(DepthSettings, LevelsAreAbsentWhenNeutral) {
    EXPECT_FALSE(depth_levels_params(depth_graph(R"({})")));
    EXPECT_FALSE(depth_levels_params(depth_graph(R"({"depth_black":0,"depth_gamma":1})")));
    EXPECT_FALSE(depth_levels_params(depth_graph(R"({"depth_white":0.5})", "", false)));
    const auto gamma = depth_levels_params(depth_graph(R"({"depth_gamma":0})"));
    ASSERT_TRUE(gamma);
    EXPECT_FLOAT_EQ(gamma->gamma, 0.1f);
    const auto soft = depth_levels_params(depth_graph(R"({"depth_white_soft":40})"));
    ASSERT_TRUE(soft);
    EXPECT_FLOAT_EQ(soft->white_soft, 0.1f);
    EXPECT_TRUE(soft->on);
}

TEST(DepthKeys, TheCacheKeyHashesItsTextExactly) {
    const DepthMapSettings defaults;
    EXPECT_EQ(depth_cache_key("img_1", defaults, std::nullopt),
              base::fnv1a64("depth|img_1|depth_anything_v2_small|16"));
    EXPECT_EQ(depth_cache_key("img_1", defaults, 255),
              base::fnv1a64("depth|img_1|depth_anything_v2_small|16|i00000000000000ff"));
    DepthMapSettings size700;
    size700.size = 700;
    EXPECT_EQ(depth_cache_key("img_1", size700, std::nullopt),
              base::fnv1a64("depth|img_1|depth_anything_v2_small|16|e0f0n0x0s700"));
    DepthMapSettings da3;
    da3.depth_anything_3 = true;
    da3.size = 504;
    EXPECT_EQ(depth_cache_key("img_1", da3, std::nullopt),
              base::fnv1a64("depth|img_1|depth_anything_3_mono_large|16|e0f0n0x0s504"));
    // The other model at its nearest size is the one fallback.
    const auto fallbacks = fallback_depth_keys("img_1", da3, std::nullopt);
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_EQ(fallbacks[0], depth_cache_key("img_1", DepthMapSettings{}, std::nullopt));
    EXPECT_EQ(levels_stamp_text(0xab, engine::DepthBand{true, 0.1f, 0.9f, 1.5f, 0.0f, 0.25f}),
              "ab|levels|0.1000|0.9000|1.5000|0.0000|0.2500");
    EXPECT_EQ(file_depth_key(42), base::fnv1a64("filedepth|42"));
    TempDir dir("tervix-depth-keys");
    EXPECT_EQ(smart_mask_path(dir.path(), 0xff), dir.path() / "smartmasks" / "00000000000000ff.png");
}

TEST(DepthInputFingerprint, FollowsThePictureTheModelSeesNotItsGeometryOrRegion) {
    const auto key = [](const UiGraphWire& g, std::string_view text = "photo|g0") {
        return depth_input_fingerprint(g, text, std::nullopt);
    };
    const auto plain = key(depth_graph(R"({})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(key(depth_graph(R"({})", "tervix.crop_rotate")), plain) << "a crop above";
    EXPECT_EQ(key(depth_graph(R"({})", "tervix.crop_rotate,tervix.lens_correct")), plain);
    EXPECT_NE(key(depth_graph(R"({})", "tervix.shape_warp")), plain) << "a warp above";
    EXPECT_NE(key(depth_graph(R"({})", "tervix.exposure")), plain) << "an adjustment above";
    EXPECT_EQ(key(depth_graph(R"({"roi_x":0.2,"depth_roi_w":0.5})")), plain);
    EXPECT_EQ(key(depth_graph(R"({"edges":80})")), plain) << "the depth node's own settings";
    EXPECT_NE(key(depth_graph(R"({})"), "other|g0"), plain) << "another photograph";
    EXPECT_FALSE(key(depth_graph(R"({})", "", false))) << "a disabled depth node";
    EXPECT_EQ(depth_input_fingerprint(depth_graph(R"({})"), "photo|g0", 77), 77u);
    auto unfed = depth_graph(R"({})");
    std::erase_if(unfed.connections, [](const UiConnection& c) { return c.to_node() == "dm"; });
    EXPECT_FALSE(key(unfed));
}

TEST(DepthKeys, OtherModelsKeysInListOrder) {
    DepthMapSettings current;
    current.size = 518;
    current.edges = 30;
    current.far_clip = 12;
    const auto key_of = [&](bool model, double edge) {
        DepthMapSettings other = current;
        other.depth_anything_3 = model;
        other.size = vision::snap_depth_input_size(model, edge);
        return depth_cache_key("img_1", other, 77);
    };
    const bool only_current[] = {false};
    EXPECT_TRUE(other_depth_model_keys(only_current, current, 700, "img_1", 77).empty());
    const bool listed[] = {true, false, true};
    EXPECT_EQ(other_depth_model_keys(listed, current, 700, "img_1", 77),
              (std::vector<std::uint64_t>{key_of(true, 700), key_of(true, 700)}));
    // The edge decides the other model's size, not the current one's.
    EXPECT_NE(other_depth_model_keys(listed, current, 1000, "img_1", 77)[0], key_of(true, 700));
    EXPECT_TRUE(other_depth_model_keys({}, current, 700, "img_1", 77).empty());
}

TEST(DepthKeysNeeded, OnlyAWiredDepthPortAsksForDepth) {
    const UiGraphWire wired = depth_graph(R"({})");
    EXPECT_TRUE(graph_needs_depth(wired, "dm@depth"));
    EXPECT_FALSE(graph_needs_depth(wired, "dm"));
    EXPECT_FALSE(graph_needs_depth(wired, "out@depth"));
    EXPECT_EQ(wired_depth_keys(wired), std::vector<std::string>{"dm@depth"});
    UiGraphWire unwired = wired;
    std::erase_if(unwired.connections, [](const UiConnection& c) { return c.from_port() == "depth"; });
    EXPECT_FALSE(graph_needs_depth(unwired, "dm@depth"));
    EXPECT_TRUE(wired_depth_keys(unwired).empty());
}

TEST(DepthKeysNeeded, TheKeysOfATableThatTheGraphNeeds) {
    const UiGraphWire wired = depth_graph(R"({})");
    SourceValueMap table;
    for (const char* key : {"dm@depth", "dm", "out@depth", "src"}) {
        table[key] = engine::RegisteredSource{nullptr, 1, false};
    }
    EXPECT_EQ(collect_needed_depth_keys(table, wired), std::vector<std::string>{"dm@depth"});
    EXPECT_TRUE(collect_needed_depth_keys({}, wired).empty());
    // The same scan without a graph question: the keys a set lacks.
    std::vector<std::string> rest = collect_keys_not_in_set(table, TextSet{"dm", "src"});
    std::ranges::sort(rest);
    EXPECT_EQ(rest, (std::vector<std::string>{"dm@depth", "out@depth"}));
    EXPECT_EQ(collect_keys_not_in_set(table, TextSet{}).size(), table.size());
    EXPECT_TRUE(collect_keys_not_in_set(SourceValueMap{}, TextSet{"dm"}).empty());
}

TEST(ExrDepth, DistancesAndNormalisedValues) {
    struct Case {
        const char* what;
        std::vector<float> in;
        bool distance;
        std::vector<float> want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"2 near, 8 far, 4 at two thirds", {2, 8, 4}, true, {0, 1, 2.0f / 3.0f}},
        {"all zero: ones", {0, 0, 0}, true, {1, 1, 1}},
        {"one usable value: no spread", {5, 0, -1}, true, {1, 1, 1}},
        {"unusable distances become far", {2, 8, 0, -3, 1e9f, inf, nan}, true, {0, 1, 1, 1, 1, 1, 1}},
        {"normalised values clamped", {1.5f, -0.2f, 0.25f, inf, nan}, false, {1, 0, 0.25f, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<float> plane = c.in;
        normalize_exr_depth(plane, c.distance);
        ASSERT_EQ(plane.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < plane.size(); ++i) EXPECT_NEAR(plane[i], c.want[i], 1e-6) << c.what << " " << i;
    }
}

TEST(ExrNormals, EncodingAndSize) {
    const auto grey = encode_normal(0.1f, 0.1f, 0.1f);
    EXPECT_EQ(grey, (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f})) << "a normal of length 0.17";
    EXPECT_EQ(encode_normal(0, 0, 0), (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f}));
    const auto up = encode_normal(0, 2, 0);
    EXPECT_FLOAT_EQ(up[1], 1.0f);
    EXPECT_FLOAT_EQ(up[0], 0.5f);
    const std::array<float, 3> vectors[] = {{1, 0, 0}, {0, -1, 0}};
    const auto picture = normals_to_rgba(vectors, 2, 1);
    EXPECT_EQ(picture.pixel(0, 0), (engine::RgbaPixel{1.0f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(picture.pixel(1, 0), (engine::RgbaPixel{0.5f, 0.0f, 0.5f, 1.0f}));
}

// A w x h file: R, G, B grey, "depth.Z" rising from 2 to 8 across, and optionally a normal pass.
fs::path write_depth_exr(const fs::path& path, std::uint64_t w, std::uint64_t h, bool normals) {
    std::vector<float> grey(w * h, 0.18f);
    std::vector<float> z(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            z[y * w + x] = 2.0f + 6.0f * static_cast<float>(x) / static_cast<float>(w - 1);
    std::vector<io::ExrWriteLayer> layers = {
        {"", {{"R", grey}, {"G", grey}, {"B", grey}}},
        {"depth", {{"Z", z}}},
    };
    if (normals) {
        std::vector<float> nx(w * h, 0.0f), ny(w * h, 0.0f), nz(w * h, 1.0f);
        nz[0] = 0.0f;  // the first pixel has no normal
        layers.push_back({"N", {{"X", nx}, {"Y", ny}, {"Z", nz}}});
    }
    EXPECT_TRUE(io::write_exr_layers(path, w, h, layers, {}));
    return path;
}

TEST(ExrDepth, APassReadAtItsSizeAndResampled) {
    TempDir dir("tervix-exr-depth");
    const fs::path file = write_depth_exr(dir.path() / "render.EXR", 30, 4, false);
    const auto source = exr_pass_source(file);
    ASSERT_TRUE(source) << "an extension in capitals is read";
    EXPECT_NE(source->fingerprint, 0u);
    const auto plane = read_exr_depth_plane(*source, 30, 4);
    ASSERT_TRUE(plane) << plane.error();
    ASSERT_EQ(plane->size(), 120u);
    EXPECT_NEAR((*plane)[0], 0.0f, 1e-6);
    EXPECT_NEAR((*plane)[29], 1.0f, 1e-6);
    // x = 29 / 3 has Z = 4.
    const float z4 = 1.0f - (1.0f / (2.0f + 6.0f * 10.0f / 29.0f) - 0.125f) / 0.375f;
    EXPECT_NEAR((*plane)[10], z4, 1e-5);
    const auto half = read_exr_depth_plane(*source, 15, 2);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->size(), 30u);
    // Not OpenEXR by name: the file is not opened.
    fs::copy_file(file, dir.path() / "render.exr.bak");
    EXPECT_FALSE(exr_pass_source(dir.path() / "render.exr.bak"));
    EXPECT_FALSE(exr_pass_source(dir.path() / "missing.exr"));
}

TEST(ExrNormals, TheFilesNormalPassInCameraSpace) {
    TempDir dir("tervix-exr-normals");
    const fs::path file = write_depth_exr(dir.path() / "render.exr", 40, 30, true);
    const auto full = exr_normals_image(file, "camera", 8000);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 40u);
    EXPECT_EQ(full->height, 30u);
    EXPECT_EQ(full->pixel(0, 0), (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f})) << "no normal";
    EXPECT_NEAR(full->pixel(5, 5)[2], 1.0f, 1e-5);
    const auto fitted = exr_normals_image(file, "camera", 20);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 20u);
    EXPECT_EQ(fitted->height, 15u);
    EXPECT_FALSE(exr_normals_image(file, "off", 100));
    EXPECT_FALSE(exr_normals_image(file, "world", 100)) << "world normals need the camera";
    const fs::path plain = write_depth_exr(dir.path() / "plain.exr", 8, 8, false);
    EXPECT_FALSE(exr_normals_image(plain, "camera", 100));
}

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

TEST(DepthGeometry, WhatTheModelSawAndWhatTheRasterStillNeeds) {
    EXPECT_TRUE(depth_node_geometry(depth_graph(R"({})", "tervix.crop_rotate,tervix.lens_correct"))
                    .empty());
    const auto warped = depth_node_geometry(depth_graph(R"({})", "tervix.crop_rotate,tervix.grid_warp"));
    EXPECT_EQ(warped, (std::unordered_set<std::string>{"g0", "g1"}));
    EXPECT_TRUE(depth_node_geometry(depth_graph(R"({})", "tervix.crop_rotate", false)).empty());
}

using test::hooks_listing;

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
}  // namespace tervix::app
