// Vision results as render inputs without the program: the smart-mask keys and the node
// fingerprints pinned to worked values, which nodes need a vision result, the planting of stored
// rasters from a real vision folder and the session memo, and the full-resolution size. The model
// noise reduction: vision_denoise_test.cpp.
#include "app/lib/preview/vision_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/lib/catalog/proxy_files.h"
#include "app/lib/export/denoise_runs.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "io/encode/png_encode.h"
#include "io/encode/tiff_encode.h"
#include "listing_hooks.h"
#include "support/temp_dir.h"
#include "vision_inputs_fixture.h"

namespace tervix::app::vision_inputs_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

using test::hooks_listing;
using namespace vision_inputs_testing;

// ---- keys and fingerprints ----

TEST(SmartMaskKeys, PromptPartsAndWorkedKeys) {
    // One row of input with the text expected from it: part is what the mode, the prompts and the
    // aim come to together.
    struct Case {
        const char* mode;
        const char* prompts;
        const char* aim;
        const char* part;
    };
    // The mode decides what counts. "sky" drops both prompts and aim, "text" appends the aim as
    // boxes, "click" ignores it, and "subject" appends it when x and y are both numbers that stay
    // finite as a float. So 1e39 is refused although a double holds it: the largest float is about
    // 3.4028e38. An accepted aim is copied as written, digits included, not printed again from the
    // parsed number.
    const Case cases[] = {
        {"sky", "[{\"x\":1}]", "anything", "[]"},
        {"text", "[\"a cat\"]", "[[0,0,1,1]]", "[\"a cat\"]|boxes [[0,0,1,1]]"},
        {"subject", "[]", "{\"x\":0.5,\"y\":0.25}", "[]|aim {\"x\":0.5,\"y\":0.25}"},
        {"subject", "[]", "{\"x\":0.5}", "[]"},
        {"subject", "[]", "{\"x\":\"0.5\",\"y\":1}", "[]"},
        {"subject", "[]", "{\"x\":1e300,\"y\":1}", "[]"},
        {"subject", "[]", "{\"x\":1e39,\"y\":1}", "[]"},
        // Above the largest float but nearer to it than to the next step: it narrows to the
        // largest float, which is finite.
        {"subject", "[]", "{\"x\":3.40282350e38,\"y\":1}", "[]|aim {\"x\":3.40282350e38,\"y\":1}"},
        {"click", "[{\"x\":0.1}]", "ignored", "[{\"x\":0.1}]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(smart_prompt_part(c.mode, c.prompts, c.aim), c.part) << c.mode << " " << c.aim;
    // FNV-1a 64 of "img_a|sm|sky|[]|sam2_1_hiera_tiny".
    EXPECT_EQ(smart_mask_key("img_a", "sm", "sky", "[1]", "x", "sam2_1_hiera_tiny"),
              0x085e9eb57af4569dull);
    // Both the prompts and the aim differ from the call above, yet the key must not move;
    // otherwise a sky mask would be computed again for settings that don't affect it.
    EXPECT_EQ(smart_mask_key("img_a", "sm", "sky", "[2]", "y", "sam2_1_hiera_tiny"),
              0x085e9eb57af4569dull)
        << "the sky ignores its prompts";
    // Here the aim is part of the key, so moving it asks for another raster.
    EXPECT_EQ(
        smart_mask_key("img_a", "sm", "subject", "[]", R"({"x":0.5,"y":0.25})", "birefnet_lite"),
        0xe744f4120a18eef8ull);
    // Keys are padded to 16 digits, so 255 becomes fourteen zeros and "ff". The two paths below
    // use the same name in different folders.
    EXPECT_EQ(raster_key_hex(255), "00000000000000ff");
    EXPECT_EQ(smart_mask_path("/v", 255), fs::path("/v/smartmasks/00000000000000ff.png"));
    EXPECT_EQ(smart_input_path("/v", 255), fs::path("/v/smartinputs/00000000000000ff.png"));
}

// The answer depends on the node's own type, switch and parameters; no graph, session or folder is
// involved.
TEST(VisionNodes, WhichNodesNeedAResult) {
    struct Case {
        const char* type;
        const char* params;
        bool enabled;
        bool needs;
    };
    // Rows come in pairs or groups that differ in one respect. A parameter of the wrong type
    // counts as not given: mode 7 with one prompt still needs a result, while mode 7 with prompts
    // 5 doesn't. After "baked:" a plus sign is accepted and a minus sign is not. Black and white
    // needs a result when its amount isn't zero and the far filter differs from the near one. List
    // and object parameters such as names, prompts and base_selection are strings that hold JSON,
    // hence the double escaping.
    const Case cases[] = {
        {"tervix.inpaint", "{}", true, true},
        {"tervix.inpaint", "{}", false, false},
        {"tervix.model_denoise", "{}", true, true},
        {"tervix.model_denoise", R"({"mask_off":true})", true, false},
        {"tervix.smart_mask", R"({"prompts":"[]"})", true, false},
        {"tervix.smart_mask", R"({"model":"mobile_sam"})", true, true},
        {"tervix.smart_mask", R"({"mode":"sky"})", true, true},
        {"tervix.smart_mask", R"({"mode":7,"prompts":"[{\"x\":1}]"})", true, true},
        {"tervix.smart_mask", R"({"mode":7,"prompts":5})", true, false},
        {"tervix.matte_mask", R"({"names":"[\"hair\"]"})", true, true},
        {"tervix.matte_mask", R"({"names":"[]"})", true, false},
        {"tervix.selection_mask", R"({"matte_id":"baked:ff"})", true, true},
        {"tervix.selection_mask", R"({"matte_id":""})", true, false},
        {"tervix.selection_mask", R"({"matte_id":7})", true, false},
        {"tervix.brush_mask", R"({"matte_id":"baked:+1F"})", true, true},
        {"tervix.brush_mask", R"({"matte_id":"baked:-1"})", true, false},
        {"tervix.brush_mask", R"({"base_selection":"{\"matte_id\":\"x\"}"})", true, true},
        {"tervix.black_white", R"({"amount":30,"far_filter":"red","filter":"none"})", true, true},
        {"tervix.black_white", R"({"amount":30,"far_filter":"red","filter":"red"})", true, false},
        {"tervix.black_white", R"({"amount":0,"far_filter":"red"})", true, false},
        {"tervix.exposure", "{}", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node_uses_vision_model(node_of("n", c.type, c.params, c.enabled)), c.needs)
            << c.type << " " << c.params;
    }
}

TEST(VisionNodes, ModelMatteIdsOfASet) {
    const char* hair = R"({"names":"[\"hair\"]"})";
    const std::vector<UiNode> nodes = {
        node_of("a", "tervix.matte_mask", hair, true),
        node_of("off", "tervix.matte_mask", hair, false),  // disabled: no model
        node_of("empty", "tervix.matte_mask", R"({"names":"[]"})", true),
        node_of("smart", "tervix.smart_mask", R"({"mode":"sky"})", true),  // another type
        node_of("unlisted", "tervix.matte_mask", hair, true),
        node_of("b", "tervix.matte_mask", hair, true),
    };
    // "off", "empty" and "smart" are listed here on purpose: they must drop out because of the
    // node itself, while "unlisted" drops out because the set lacks it.
    const std::unordered_set<std::string> ids = {"b", "a", "off", "empty", "smart"};
    // Compared as a vector, so the order is pinned too; it can't be left to the unordered set.
    EXPECT_EQ(collect_model_matte_node_ids(nodes, ids), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(collect_model_matte_node_ids(nodes, {}).empty());
    EXPECT_TRUE(collect_model_matte_node_ids({}, ids).empty());
}

TEST(VisionNodes, FingerprintsOfMaskProducingNodes) {
    const DepthMapSettings defaults;
    // Fixes the photograph, the depth settings and the last argument, so a difference between two
    // results can come from the node alone.
    const auto fp = [&](std::string_view id, std::string_view type, std::string_view params) {
        return mask_node_fingerprint("img_a", node_of(id, type, params), defaults, std::nullopt);
    };
    EXPECT_EQ(fp("i", "tervix.inpaint", R"({"fill_id":""})"), base::kFnv1aOffsetBasis);
    // A node without a fill gives the FNV-1a starting value, which is the hash of no bytes, and
    // not 0 as the brush without strokes does below.
    EXPECT_EQ(fp("i", "tervix.inpaint", "{}"), base::kFnv1aOffsetBasis);
    EXPECT_EQ(fp("i", "tervix.inpaint", R"({"fill_id":"fill-1"})"), 0x5f7ad5a909d9d46aull);
    EXPECT_EQ(fp("b", "tervix.brush_mask", R"({"strokes":"[]"})"), 0u);
    // The hexadecimal digits after "baked:" are the fingerprint itself, ff being 255; the regions
    // given beside them don't change it.
    EXPECT_EQ(fp("s", "tervix.selection_mask", R"({"matte_id":"baked:ff","regions":"[1]"})"), 255u);
    // Not hexadecimal: the polish text, which ends with the contrast.
    EXPECT_EQ(selection_polish_text(
                  node_of("sel", "tervix.selection_mask", R"({"matte_id":"baked:zz"})")),
              "[]|[]|contrast25");
    EXPECT_EQ(fp("sel", "tervix.selection_mask", R"({"matte_id":"baked:zz"})"),
              0xc2cd45e5681ef8f0ull);
    EXPECT_EQ(fp("mm", "tervix.matte_mask", R"({"layer":"beauty","names":"[\"hair\"]"})"),
              0xf64ddde5313c198aull);
    // The same number as the worked key in the first test: a smart mask's fingerprint is its mask
    // key, with the missing prompts and model filled in. Both places have to change together.
    EXPECT_EQ(fp("sm", "tervix.smart_mask", R"({"mode":"sky"})"), 0x085e9eb57af4569dull);
    // The node id goes into the hash, so two nodes with equal settings on one photograph have
    // separate rasters.
    EXPECT_NE(fp("sm", "tervix.smart_mask", R"({"mode":"sky"})"),
              fp("sm2", "tervix.smart_mask", R"({"mode":"sky"})"));
    // A painted stroke (no matte mode) adds the reach; feather strokes do not.
    const std::string painted =
        R"({"strokes":"[{\"points\":[[0.1,0.1]],\"radius\":0.1}]","matte_reach":70})";
    // The reach is the last part of the text, so the end of the string is enough to check.
    EXPECT_TRUE(selection_polish_text(node_of("s", "tervix.selection_mask", painted))
                    .ends_with("|reach70"));
    const std::string feathered =
        R"({"strokes":"[{\"points\":[[0.1,0.1]],\"radius\":0.1,\"mode\":\"feather\"}]"})";
    EXPECT_EQ(selection_polish_text(node_of("s", "tervix.selection_mask", feathered)).find("reach"),
              std::string::npos);
    // A stroke in array form (points, radius) carries the reach too, so a new reach is a
    // new polish and never a stale matte.
    const std::string as_arrays = R"({"strokes":"[[[[0.1,0.1]],0.1]]","matte_reach":40})";
    // The array form has no place for a mode here, so the stroke counts as painted.
    EXPECT_TRUE(selection_polish_text(node_of("s", "tervix.selection_mask", as_arrays))
                    .ends_with("|reach40"));
}

// ---- planting ----

class PlantVisionRasters : public ::testing::Test {
protected:
    // The photograph is plain text, not a picture, so a raster planted in these tests can't have
    // been decoded from it. It comes from the vision folder or from the session memo.
    void SetUp() override {
        photo_ = dir_.path() / "photo.jpg";
        ASSERT_TRUE(base::write_file_atomic(photo_, "not read"));
        app_ = hooks_listing("img_a", photo_);
    }
    // The photograph id, depth settings and path must match what the planting call works with.
    // Files are named by this stamp, so a different argument would put a test's raster where
    // planting doesn't look.
    std::uint64_t stamp_of(const UiNode& node) const {
        return vision_node_stamp("img_a", node, DepthMapSettings{}, std::nullopt, photo_);
    }
    TempDir dir_{"tervix-vision-inputs"};
    fs::path photo_;
    // Built from dir_, so it must be declared after it. The folder isn't created here: one test
    // checks that it stays absent, and the others create it by writing.
    fs::path vision_ = dir_.path() / "vision";
    AppHooks app_;
};

TEST_F(PlantVisionRasters, AGraphWithoutVisionNodesTouchesNothing) {
    SourceValueMap planted;
    // An entry that is there beforehand shows that planting adds to the map and doesn't clear it.
    planted["src"] =
        engine::RegisteredSource{std::make_shared<const engine::RgbaImage>(flat(4, 4, 0.5f)), 1};
    plant_vision_node_rasters(
        app_,
        graph_with({node_of("e", "tervix.exposure", "{}"),
                    node_of("sm", "tervix.smart_mask", R"({"prompts":"[]"})")}),
        "img_a", vision_, planted);
    EXPECT_EQ(planted.size(), 1u);
    // Neither node needs a vision result, the smart mask because it has no prompts, so not even an
    // empty folder may be left behind.
    EXPECT_FALSE(fs::exists(vision_));
}

// Four nodes with four different stamps share one folder, and a single planting call has to treat
// each by its own files.
TEST_F(PlantVisionRasters, StoredFilesTheOneFileRuleAndLinearFills) {
    const UiNode kept = node_of("sm", "tervix.smart_mask", R"({"mode":"subject"})");
    const UiNode cached = node_of("sm2", "tervix.smart_mask", R"({"mode":"subject"})");
    const UiNode broken = node_of("sm3", "tervix.smart_mask", R"({"mode":"subject"})");
    const UiNode fill = node_of("ip", "tervix.inpaint", R"({"fill_id":"f"})");
    // White in "smartinputs" and black in "smartmasks" under the same stamp: the value read back,
    // 1 or 0, tells which file was used.
    write_png(smart_input_path(vision_, stamp_of(kept)), flat(8, 6, 1.0f));
    write_png(smart_mask_path(vision_, stamp_of(kept)), flat(8, 6, 0.0f));
    write_png(smart_mask_path(vision_, stamp_of(cached)), flat(8, 6, 0.75f));
    // A good raster lies in the cache for this node too. If planting fell back to it after failing
    // on the kept file, "sm3" would appear in the map.
    write_png(smart_mask_path(vision_, stamp_of(broken)), flat(8, 6, 0.75f));
    fs::create_directories(vision_ / "smartinputs");
    ASSERT_TRUE(base::write_file_atomic(smart_input_path(vision_, stamp_of(broken)), "no png"));
    // An inpaint fill is looked up in the same folder as the smart masks, under a stamp that
    // depends on its fill_id.
    write_png(smart_mask_path(vision_, stamp_of(fill)), flat(8, 6, 0.5f));
    SourceValueMap planted;
    plant_vision_node_rasters(app_, graph_with({kept, cached, broken, fill}), "img_a", vision_,
                              planted);
    // Stops the test here, since at() on a missing node would throw.
    ASSERT_TRUE(planted.contains("sm"));
    EXPECT_EQ(planted.at("sm").stamp, stamp_of(kept));
    EXPECT_FLOAT_EQ(planted.at("sm").image->pixel(3, 3)[0], 1.0f) << "smartinputs first";
    ASSERT_TRUE(planted.contains("sm2"));
    EXPECT_NEAR(planted.at("sm2").image->pixel(3, 3)[0], 0.75f, 1e-4) << "as decoded";
    EXPECT_FALSE(planted.contains("sm3")) << "an unreadable kept file hides the cache's";
    ASSERT_TRUE(planted.contains("ip"));
    // Masks are planted as decoded, but a fill is colour and is converted from sRGB: ((0.5 +
    // 0.055) / 1.055) ^ 2.4 is about 0.21404. Alpha is not converted, as the next check shows.
    EXPECT_NEAR(planted.at("ip").image->pixel(0, 0)[0], 0.21404f, 1e-4) << "sRGB 0.5 in linear";
    EXPECT_FLOAT_EQ(planted.at("ip").image->pixel(0, 0)[3], 1.0f);
}

TEST_F(PlantVisionRasters, StaleMemoRastersAndTheMemoAlone) {
    const UiNode smart = node_of("sm", "tervix.smart_mask", R"({"mode":"subject"})");
    const UiNode selection = node_of("sel", "tervix.selection_mask", R"({"matte_id":"baked:ab"})");
    const auto old = std::make_shared<const engine::RgbaImage>(flat(4, 4, 0.3f));
    // The memo is keyed by photograph and node, "img_a|sm", and holds the stamp beside the raster.
    // 17 and 18 stand for results of earlier settings and match neither node's current stamp.
    keep_session_raster(app_, "img_a|sm", old, 17);
    keep_session_raster(app_, "img_a|sel", old, 18);
    // Without a folder only the memo is asked; a stamp that changed keeps the smart mask's
    // raster under its old stamp, never a selection's.
    SourceValueMap planted;
    const fs::path data = dir_.path() / "data";
    // The console log that is read further down needs a data folder. The path is captured by
    // value, so the hook doesn't depend on the local variable.
    app_.app_data_dir = [data] { return std::optional<fs::path>(data); };
    plant_vision_node_rasters(app_, graph_with({smart, selection}), "img_a", std::nullopt, planted);
    ASSERT_TRUE(planted.contains("sm"));
    // The old stamp travels with the old raster. Planted under the current stamp, it would pass
    // for the finished result of the new settings.
    EXPECT_EQ(planted.at("sm").stamp, 17u);
    // Compares pointers: the map shares the memo's raster instead of copying it.
    EXPECT_EQ(planted.at("sm").image, old);
    EXPECT_FALSE(planted.contains("sel"));
    // The stand-in is said in the console log, naming the node.
    const auto log = console_log_path(app_);
    ASSERT_TRUE(log);
    const auto text = base::read_file(*log);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("vision node sm of img_a: no result for its current settings yet"),
              std::string::npos)
        << *text;
    // A memo entry of the current stamp is used as it is; another photograph keys apart.
    const auto now = std::make_shared<const engine::RgbaImage>(flat(4, 4, 0.9f));
    // Same name as before, so this replaces the entry of stamp 18 with one whose stamp is current.
    keep_session_raster(app_, "img_a|sel", now, stamp_of(selection));
    SourceValueMap again;
    plant_vision_node_rasters(app_, graph_with({selection}), "img_a", std::nullopt, again);
    ASSERT_TRUE(again.contains("sel"));
    EXPECT_EQ(again.at("sel").image, now);
    SourceValueMap other;
    // The memo is asked for "img_b|sel" here, so the raster kept for img_a must not turn up on
    // another photograph.
    plant_vision_node_rasters(app_, graph_with({selection}), "img_b", std::nullopt, other);
    EXPECT_FALSE(other.contains("sel"));
}

// Covers the order of preference, a full matte before the memo, then the choice of size, and last
// the session's own copy of the raster. The steps build on each other: the folder can be deleted
// near the end because earlier calls have read the matte.
TEST_F(PlantVisionRasters, AFullResolutionMatteStandsInForEveryOtherResult) {
    const UiNode selection = node_of("sel", "tervix.selection_mask", R"({"matte_id":"baked:ab"})");
    // A brush painted over the same selection reads the selection's matte.
    const UiNode brush =
        node_of("br", "tervix.brush_mask", R"({"base_selection":"{\"matte_id\":\"baked:ab\"}"})");
    const UiNode other = node_of("sel2", "tervix.selection_mask", R"({"matte_id":"baked:cd"})");
    // The stamp is the hexadecimal number in matte_id, so the selection and the brush over it both
    // lead to the one stored matte, ab.
    ASSERT_EQ(stamp_of(selection), 0xabu);
    ASSERT_EQ(stamp_of(brush), 0xabu);
    // A 40 x 20 matte, dark on the left half and bright on the right.
    MatteRaster raster;
    // One byte for each pixel, row by row: 40 x 20 gives 800 bytes, and x below 20 is the dark
    // half.
    raster.width = 40;
    raster.height = 20;
    for (std::uint64_t y = 0; y < 20; ++y)
        for (std::uint64_t x = 0; x < 40; ++x) raster.bytes.push_back(x < 20 ? 0 : 255);
    ASSERT_TRUE(write_full_matte_raster(vision_, 0xab, raster));
    // The memo's rasters of the current stamps: the full matte wins where it exists.
    const auto memo = std::make_shared<const engine::RgbaImage>(flat(4, 4, 0.5f));
    // These entries carry the current stamps, so the memo would be a valid answer for each node.
    // Choosing the full matte is therefore a preference, not a fallback.
    for (const char* name : {"img_a|sel", "img_a|br"}) keep_session_raster(app_, name, memo, 0xab);
    keep_session_raster(app_, "img_a|sel2", memo, 0xcd);
    const UiGraphWire graph = graph_with({selection, brush, other});

    SourceValueMap full;
    plant_vision_node_rasters(app_, graph, "img_a", vision_, full,
                              FullMatteSizing{kFullMatteSizingFull, {}});
    for (const char* id : {"sel", "br"}) {
        ASSERT_TRUE(full.contains(id)) << id;
        const engine::RegisteredSource& planted = full.at(id);
        // The planted stamp is made from the matte's key and the plane's size, not 0xab itself.
        // Planes of different sizes of the same matte then don't pass for each other.
        EXPECT_EQ(planted.stamp, full_matte_plane_key(0xab, 40, 20)) << id;
        ASSERT_EQ(planted.image->width, 40u);
        // Column 5 lies in the dark half and column 35 in the bright one; bytes 0 and 255 become
        // 0.0 and 1.0.
        EXPECT_FLOAT_EQ(planted.image->pixel(5, 5)[0], 0.0f);
        EXPECT_FLOAT_EQ(planted.image->pixel(35, 5)[0], 1.0f);
    }
    // The same pointer, so two nodes over one matte don't hold the plane twice.
    EXPECT_EQ(full.at("sel").image, full.at("br").image) << "one plane for one matte and size";
    ASSERT_TRUE(full.contains("sel2"));
    EXPECT_EQ(full.at("sel2").image, memo) << "without a full matte the memo answers";

    // A preview takes the plane at its own smaller size of the same shape.
    SourceValueMap preview;
    // The target of 20 x 10 keeps the matte's 2:1 shape, so the plane comes out at exactly that
    // size, with a stamp of its own.
    plant_vision_node_rasters(app_, graph, "img_a", vision_, preview,
                              FullMatteSizing{kFullMatteSizingTarget, std::pair{20u, 10u}});
    ASSERT_TRUE(preview.contains("sel"));
    EXPECT_EQ(preview.at("sel").image->width, 20u);
    EXPECT_EQ(preview.at("sel").stamp, full_matte_plane_key(0xab, 20, 10));
    // Once read, the session keeps the raster: the folder is no longer needed.
    fs::remove_all(vision_);
    // A fresh map and no folder: the raster can now come from the session alone.
    SourceValueMap kept;
    prepare_vision_node_inputs(app_, graph, "img_a", std::nullopt, kept);
    ASSERT_TRUE(kept.contains("br"));
    // The long side of 40 is far below the cap, so the plane keeps the matte's own size.
    EXPECT_EQ(kept.at("br").stamp, full_matte_plane_key(0xab, 40, 20)) << "capped at 2048";
}

TEST_F(PlantVisionRasters, AMatteReadFromThePhotographsOwnFile) {
    // A TIFF whose alpha rises from left to right.
    engine::RgbaImage picture = engine::RgbaImage::create(64, 32);
    // Alpha is x / 63, from 0 at the left edge to 1 at column 63. The colour channels stay at 0.5,
    // so the 0 and 1 read back below can't come from them.
    for (std::uint64_t y = 0; y < 32; ++y)
        for (std::uint64_t x = 0; x < 64; ++x)
            picture.set_pixel(x, y, {0.5f, 0.5f, 0.5f, static_cast<float>(x) / 63.0f});
    const auto tiff = io::encode_tiff16(picture, {});
    ASSERT_TRUE(tiff);
    const fs::path file = dir_.path() / "render.tif";
    ASSERT_TRUE(base::write_file_atomic(
        file, std::string_view(reinterpret_cast<const char*>(tiff->data()), tiff->size())));
    const AppHooks app = hooks_listing("img_t", file);
    const UiNode matte = node_of("mm", "tervix.matte_mask", R"({"names":"[\"A\"]"})");
    // Worked out directly, because stamp_of is tied to img_a and the fixture's own photograph.
    const std::uint64_t stamp =
        vision_node_stamp("img_t", matte, DepthMapSettings{}, std::nullopt, file);
    SourceValueMap planted;
    plant_vision_node_rasters(app, graph_with({matte}), "img_t", vision_, planted);
    ASSERT_TRUE(planted.contains("mm"));
    EXPECT_EQ(planted.at("mm").stamp, stamp);
    EXPECT_EQ(planted.at("mm").image->width, 64u);
    // The two edge columns check that the plane is neither mirrored nor rescaled in value.
    EXPECT_NEAR(planted.at("mm").image->pixel(63, 5)[0], 1.0f, 1e-3);
    EXPECT_NEAR(planted.at("mm").image->pixel(0, 5)[0], 0.0f, 1e-3);
    // Planting also writes what it read: nothing had been stored in this vision folder before the
    // call.
    EXPECT_TRUE(fs::exists(smart_mask_path(vision_, stamp))) << "kept for the next session";
    // The export takes the plane again at the frame's long side under the same stamp.
    SourceValueMap exported;
    // A small black raster under stamp 1 takes the place of an earlier planting, so both its size
    // and its stamp must be seen to change.
    exported["mm"] =
        engine::RegisteredSource{std::make_shared<const engine::RgbaImage>(flat(4, 2, 0.0f)), 1};
    // The frame is 64 x 32, so the plane comes back 64 wide. The stamp equals the planted one
    // because it follows from the node and the photograph, not from the size.
    prepare_layer_planes(graph_with({matte}), "img_t", file, 64, 32, exported);
    EXPECT_EQ(exported.at("mm").stamp, stamp);
    EXPECT_EQ(exported.at("mm").image->width, 64u);
    // A file without that plane keeps what was planted.
    SourceValueMap kept;
    kept["mm"] = exported.at("mm");
    // 9 is a marker that differs from the real stamp. If it is still there afterwards, the entry
    // was left alone when the file couldn't be read.
    kept["mm"].stamp = 9;
    prepare_layer_planes(graph_with({matte}), "img_t", dir_.path() / "missing.tif", 64, 32, kept);
    EXPECT_EQ(kept.at("mm").stamp, 9u);
}

// ---- the full-resolution size ----

TEST(FullSourceSize, FromTheSessionAProxyHeaderOrTheFileHeader) {
    // Declared before the hooks, whose data folder lambda refers to it, so it outlives them.
    TempDir dir("tervix-full-size");
    const fs::path photo = dir.path() / "photo.png";
    // Each source of a size in this test has its own numbers: 40 x 30 for the file, 7 x 5 for the
    // session and 9 x 4 for the proxy. The answer alone tells which one was asked.
    write_png(photo, flat(40, 30, 0.5f));
    AppHooks app = hooks_listing("img_p", photo);
    app.app_data_dir = [&dir] { return std::optional<fs::path>(dir.path() / "appdata"); };
    const SourceDevelopOptions options;
    using Size = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(full_source_size(app, "img_p", options), (Size{{40, 30}})) << "the file's header";
    // An id that isn't in the listing gives no size rather than 0 x 0.
    EXPECT_EQ(full_source_size(app, "img_none", options), Size{}) << "no file";
    // A full-resolution decode held in the session answers before the file's header.
    const std::string identity = photo_source_identity(app, "img_p", options);
    {
        // The braces release the session lock before full_source_size is called, which has to look
        // into the same session.
        auto guard = app.session->session.lock();
        retain_source_image(full_source_cache(**guard), identity,
                            std::make_shared<const engine::RgbaImage>(flat(7, 5, 0.0f)), 2);
    }
    EXPECT_EQ(full_source_size(app, "img_p", options), (Size{{7, 5}}));
    // The session's image is kept under an identity that includes the develop options, so with
    // other options the 7 x 5 image is not a match and the file's 40 x 30 is given.
    EXPECT_EQ(full_source_size(app, "img_p", SourceDevelopOptions{0, -1, 60, 1, 1}),
              (Size{{40, 30}}))
        << "other develop options are another source: the header again";

    // A panorama answers its full-size proxy's header while its frames and options stay.
    const fs::path recipe = dir.path() / "shots" / "sunset.pano";
    // The recipe is a text file that names its frames, so it has no picture header to read a size
    // from.
    test_support::write_fixture(recipe, "members: [a.jpg, b.jpg]\n");
    test_support::write_fixture(dir.path() / "shots" / "a.jpg", "frame a");
    test_support::write_fixture(dir.path() / "shots" / "b.jpg", "frame b");
    {
        // The panorama is entered in the path table by hand, as the listing was made for img_p.
        auto guard = app.session->session.lock();
        (**guard).photo_path_table["img_pano"] = PhotoPathEntry{recipe.string(), false};
    }
    // Without a proxy the answer stays empty; the size is not guessed from the frames.
    EXPECT_EQ(full_source_size(app, "img_pano", options), Size{}) << "never stitched";
    const std::vector<std::string> members = {"a.jpg", "b.jpg"};
    // This key has to equal, character for character, the one full_source_size builds for the
    // default options. When the program's key text changes, this string must change with it, or
    // the proxy written below is not found.
    const std::string key = make_proxy_key(
        recipe, members,
        "pano|full|register2048-aspect-seams-lens-moved|8000|img_pano|wb1|mat1|hl2|dq-1|cs60");
    write_proxy_file(dir.path() / "appdata" / "proxies", key, flat(9, 4, 0.5f));
    EXPECT_EQ(full_source_size(app, "img_pano", options), (Size{{9, 4}}));
    // Other options lead to another key, and no proxy is stored under that one.
    EXPECT_EQ(full_source_size(app, "img_pano", SourceDevelopOptions{2, -1, 60, 0, 1}), Size{});
    const fs::path proxy = proxy_file_path(dir.path() / "appdata" / "proxies", key);
    // Cutting off the last byte leaves the header with its 9 x 4 intact. That the size is still
    // refused shows that the file's length counts too, so a half-written proxy is not used.
    fs::resize_file(proxy, fs::file_size(proxy) - 1);
    EXPECT_EQ(full_source_size(app, "img_pano", options), Size{}) << "one byte short";
}

}  // namespace
}  // namespace tervix::app::vision_inputs_test
