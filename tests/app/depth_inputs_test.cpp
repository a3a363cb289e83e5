// Depth and normals as render inputs without the program: the depth node's settings and levels,
// the keys of stored rasters, the depth model's input fingerprint, and OpenEXR depth and normal
// passes written to real files. The depth readings and the planting: depth_plant_test.cpp.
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
#include "app/lib/preview/raster_keys.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "depth_inputs_fixture.h"
#include "io/encode/png_encode.h"
#include "io/exr/exr_write.h"
#include "listing_hooks.h"
#include "support/temp_dir.h"
#include "vision/depth.h"

namespace tervix::app::depth_inputs_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace depth_inputs_testing;

// Follows a depth node's parameters from graph text to raster keys: depth_graph builds the graph,
// depth_map_settings reads its node into DepthMapSettings, and those settings feed the cache keys
// and the lists of other models' keys. Expected keys are mostly spelled out as the hash of their
// full text, so a changed text layout fails here instead of making stored rasters unfindable. The
// OpenEXR tests write a file into a TempDir and read its passes back, after checking the
// normalising and encoding on plain numbers. Each test builds its own data, so they can run in any
// order.
TEST(DepthSettings, TheNodesParametersRoundedClampedAndSnapped) {
    struct Case {
        const char* params;
        DepthMapSettings want;
    };
    // The wanted values are size, edges, flatten, near clip, far clip and the model flag. Sizes
    // snap to the nearest one of the model: 800 is 100 from 700 and 236 from 1036, while 868 lies
    // 168 from both and goes to the smaller. Edges stop at 100 and the near clip at 40, a negative
    // far clip becomes 0, and 12.5 rounds up to 13. A size that is not a number gives the default.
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
        // Packing into one word must lose nothing for settings that came out of a graph.
        EXPECT_EQ(depth_settings_from_word(depth_settings_word(got)), got) << c.params;
    }
    EXPECT_EQ(depth_map_settings(depth_graph(R"({"edges":40})", "", false)), DepthMapSettings{})
        << "a disabled node is no node";
    // A different number in each field shows where it lands: the size in the low 16 bits, then
    // edges, flatten, near clip and far clip in a byte each from bit 16, and the model flag at bit
    // 48.
    EXPECT_EQ(depth_settings_word({518, 1, 2, 3, 4, true}),
              518u | 1ull << 16 | 2ull << 24 | 3ull << 32 | 4ull << 40 | 1ull << 48);
}

TEST(DepthSettings, LevelsAreAbsentWhenNeutral) {
    EXPECT_FALSE(depth_levels_params(depth_graph(R"({})")));
    // Neutral values that are written out count the same as missing ones.
    EXPECT_FALSE(depth_levels_params(depth_graph(R"({"depth_black":0,"depth_gamma":1})")));
    EXPECT_FALSE(depth_levels_params(depth_graph(R"({"depth_white":0.5})", "", false)));
    // A gamma of 0 is raised to 0.1, which is no longer neutral, so levels are present.
    const auto gamma = depth_levels_params(depth_graph(R"({"depth_gamma":0})"));
    ASSERT_TRUE(gamma);
    EXPECT_FLOAT_EQ(gamma->gamma, 0.1f);
    // Softness alone is enough to switch the levels on; 40 comes back as 0.1.
    const auto soft = depth_levels_params(depth_graph(R"({"depth_white_soft":40})"));
    ASSERT_TRUE(soft);
    EXPECT_FLOAT_EQ(soft->white_soft, 0.1f);
    EXPECT_TRUE(soft->on);
}

TEST(DepthKeys, TheCacheKeyHashesItsTextExactly) {
    const DepthMapSettings defaults;
    // Default settings add nothing to the text. An input fingerprint is appended as "i" and 16 hex
    // digits, so 255 ends in 00000000000000ff.
    EXPECT_EQ(depth_cache_key("img_1", defaults, std::nullopt),
              base::fnv1a64("depth|img_1|depth_anything_v2_small|16"));
    EXPECT_EQ(depth_cache_key("img_1", defaults, 255),
              base::fnv1a64("depth|img_1|depth_anything_v2_small|16|i00000000000000ff"));
    // One setting away from the defaults brings in the whole suffix, the zero ones included.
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
    // The stamp is written in hex without padding, unlike the file name below, and each level with
    // four decimals, so bands that differ by less than that can share a text.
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
    // Two empty optionals compare equal, so without this the equality checks below could pass with
    // no fingerprint at all.
    ASSERT_TRUE(plain);
    EXPECT_EQ(key(depth_graph(R"({})", "tervix.crop_rotate")), plain) << "a crop above";
    EXPECT_EQ(key(depth_graph(R"({})", "tervix.crop_rotate,tervix.lens_correct")), plain);
    // A warp changes what the model is shown, whereas a crop or lens correction leaves it reading
    // the whole photograph.
    EXPECT_NE(key(depth_graph(R"({})", "tervix.shape_warp")), plain) << "a warp above";
    EXPECT_NE(key(depth_graph(R"({})", "tervix.exposure")), plain) << "an adjustment above";
    EXPECT_EQ(key(depth_graph(R"({"roi_x":0.2,"depth_roi_w":0.5})")), plain);
    EXPECT_EQ(key(depth_graph(R"({"edges":80})")), plain) << "the depth node's own settings";
    EXPECT_NE(key(depth_graph(R"({})"), "other|g0"), plain) << "another photograph";
    EXPECT_FALSE(key(depth_graph(R"({})", "", false))) << "a disabled depth node";
    // A fingerprint handed in is returned as it is, in place of one worked out from the graph and
    // text.
    EXPECT_EQ(depth_input_fingerprint(depth_graph(R"({})"), "photo|g0", 77), 77u);
    auto unfed = depth_graph(R"({})");
    // The depth node stays enabled but loses its input wire, so there is no picture to
    // fingerprint.
    std::erase_if(unfed.connections, [](const UiConnection& c) { return c.to_node() == "dm"; });
    EXPECT_FALSE(key(unfed));
}

TEST(DepthKeys, OtherModelsKeysInListOrder) {
    DepthMapSettings current;
    current.size = 518;
    current.edges = 30;
    current.far_clip = 12;
    // Works out the expected key independently: edges 30 and far clip 12 carry over, while the
    // model is replaced and the size is snapped for that model.
    const auto key_of = [&](bool model, double edge) {
        DepthMapSettings other = current;
        other.depth_anything_3 = model;
        other.size = vision::snap_depth_input_size(model, edge);
        return depth_cache_key("img_1", other, 77);
    };
    const bool only_current[] = {false};
    EXPECT_TRUE(other_depth_model_keys(only_current, current, 700, "img_1", 77).empty());
    // The entry equal to the current model is skipped, and the two others give the same key twice:
    // duplicates are kept.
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
    // Cuts the wire from the depth port to the export layer's mask; the node stays enabled and
    // still feeds the output.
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
    // Sorted so that the comparison does not depend on the table's iteration order.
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
    // Distances are normalised by their reciprocals, nearest 0 and farthest 1: for 2, 8 and 4
    // these are 0.5, 0.125 and 0.25, so 4 gives 1 - (0.25 - 0.125) / 0.375 = 2/3. With fewer than
    // two usable distances there is no range to divide by, and the plane becomes ones. Values
    // already normalised are clamped, with infinity and NaN going to far.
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
    // A vector this short counts as no normal and gets the neutral grey; scaled to unit length it
    // would give about 0.79 in each channel.
    const auto grey = encode_normal(0.1f, 0.1f, 0.1f);
    EXPECT_EQ(grey, (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f})) << "a normal of length 0.17";
    EXPECT_EQ(encode_normal(0, 0, 0), (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f}));
    // The vector is brought to unit length before n * 0.5 + 0.5 is applied: y = 2 becomes 1 and
    // encodes as 1, not 1.5.
    const auto up = encode_normal(0, 2, 0);
    EXPECT_FLOAT_EQ(up[1], 1.0f);
    EXPECT_FLOAT_EQ(up[0], 0.5f);
    const std::array<float, 3> vectors[] = {{1, 0, 0}, {0, -1, 0}};
    const auto picture = normals_to_rgba(vectors, 2, 1);
    EXPECT_EQ(picture.pixel(0, 0), (engine::RgbaPixel{1.0f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(picture.pixel(1, 0), (engine::RgbaPixel{0.5f, 0.0f, 0.5f, 1.0f}));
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
    // Column 10 holds Z = 2 + 60 / 29, about 4.07, which normalises to about 0.678.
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
    // The limit applies to the longer side and keeps the proportions: 40 x 30 becomes 20 x 15. The
    // limit of 8000 above did not enlarge the picture.
    const auto fitted = exr_normals_image(file, "camera", 20);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 20u);
    EXPECT_EQ(fitted->height, 15u);
    EXPECT_FALSE(exr_normals_image(file, "off", 100));
    EXPECT_FALSE(exr_normals_image(file, "world", 100)) << "world normals need the camera";
    // This file has a depth pass but no normal pass, so even camera mode yields nothing.
    const fs::path plain = write_depth_exr(dir.path() / "plain.exr", 8, 8, false);
    EXPECT_FALSE(exr_normals_image(plain, "camera", 100));
}

}  // namespace
}  // namespace tervix::app::depth_inputs_test
