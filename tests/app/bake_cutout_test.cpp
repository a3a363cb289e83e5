// The Warp layer's cutout bake (written at full strength under its key, refusals and cancels that
// write nothing, the mask cut) and the layer-file cache primed with a written file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/export/bake_layers.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/file_layers.h"
#include "bakes_fixture.h"
#include "base/fnv.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "io/encode/tiff_encode.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using bakes_testing::graph_of;

}  // namespace
}  // namespace tervix::app

namespace tervix::app {
namespace {

// One colour fills the frame, so a case differs only in size and alpha. Alpha 0 makes the warp
// that shows nothing in the refusal cases.
engine::NodeValue flat_picture(std::uint64_t width, std::uint64_t height, float alpha) {
    return engine::make_image_value(
        engine::RgbaImage::filled(width, height, engine::RgbaPixel{0.2f, 0.4f, 0.6f, alpha}));
}

// Fills the whole plane with one level: 0 hides everything the layer would show. The refusal cases
// also put a mask where a picture is expected, to reach the checks on the kind of value.
engine::NodeValue flat_mask(std::uint64_t width, std::uint64_t height, float value) {
    engine::MaskPlane mask = engine::MaskPlane::create(width, height);
    std::fill(mask.data.data(), mask.data.data() + mask.data.size(), value);
    return engine::make_mask_value(std::move(mask));
}

// Takes the place of a finished render, so the cutout is tested without rendering. The key travels
// with the value because the warp's key becomes part of the name of the written file.
BakeTargetResult rendered(engine::NodeValue value, std::uint64_t key) {
    BakeTargetResult out;
    out.value = std::move(value);
    out.key = key;
    return out;
}

// The source feeds both the blend's base and the warp, and the warp enters the same blend. The
// layer's own opacity is 30, so a bake that kept it would not match the key worked out for 100.
// The operation's callback holds this room's address, so a room must stay where it was built.
struct WarpRoom {
    test_support::TempDir dir{"bake-warp"};
    UiGraphWire graph = graph_of({{"src", "tervix.image_source", ""},
                                  {"warp", "tervix.layer_warp", ""},
                                  {"layer", "tervix.blend", R"({"opacity":30})"},
                                  {"out", "tervix.output", ""}},
                                 {{"src", "layer", "base"},
                                  {"src", "warp", "in"},
                                  {"warp", "layer", "blend"},
                                  {"layer", "out", "in"}});
    std::vector<std::string> messages;
    // Keeps only the message of each report. The first list names the render stages and the second
    // the bake's own; the tests hand over finished values, so only the second list is heard.
    BakeOperation operation{
        [this](std::string_view, std::uint64_t, std::uint64_t, std::string_view message) {
            messages.emplace_back(message);
        },
        {"Rendering the layers below at full size", "Baking the warp at full size"},
        {"Cutting out what the layer shows", "Saving the picture"}};
};

TEST(BakeWarpCutout, TheWarpIsWrittenAtFullStrengthUnderItsKey) {
    WarpRoom room;
    // The order carries the meaning: the picture below, then the warp, then the mask if the layer
    // has one.
    const std::vector<BakeTargetResult> values = {rendered(flat_picture(8, 6, 1.0f), 11),
                                                  rendered(flat_picture(8, 6, 1.0f), 22)};
    auto file = bake_warp_cutout(room.dir.path(), room.graph, "layer", values, room.operation);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->width, 8u);
    EXPECT_EQ(file->height, 6u);
    EXPECT_EQ(room.messages,
              (std::vector<std::string>{"Cutting out what the layer shows", "Saving the picture"}));
    // The key reads the layer at opacity 100, not its own 30.
    auto built = build_engine_graph(room.graph, graph::engine_node_registry());
    ASSERT_TRUE(built);
    graph::ParamMap params = built->node("layer")->params;
    params.insert_or_assign("opacity", graph::ParamValue::Number(100.0));
    // 22 is the warp's key, and 0 stands for the mask that was not given. The key 11 of the
    // picture below plays no part.
    const std::uint64_t key = bake_warp_key(22, 0, layer_params_text(params));
    EXPECT_EQ(file->path, layer_copy_path(room.dir.path(), key).string());
    EXPECT_TRUE(fs::exists(file->path));
    // Pins the hashed text itself: 22 is written as sixteen hex digits ending in 16, and the
    // missing mask as sixteen zeros. A change to this text changes the path under which a bake is
    // stored.
    EXPECT_EQ(key, base::fnv1a64("bake warp|0000000000000016|0000000000000000|" +
                                 layer_params_text(params)));
}

TEST(BakeWarpCutout, RefusalsAndCancelsWriteNothing) {
    struct Case {
        std::vector<BakeTargetResult> values;
        std::string error;
    };
    BakeTargetResult failed;
    failed.value = std::unexpected(std::string("render failed: out of paint"));
    // One thing is wrong in each case: a failed render whose text must come through unchanged, a
    // missing warp, a mask in either picture's place, a transparent warp, and an opaque warp under
    // a mask of zeros.
    const std::vector<Case> cases = {
        {{rendered(flat_picture(8, 6, 1.0f), 1), failed}, "render failed: out of paint"},
        {{rendered(flat_picture(8, 6, 1.0f), 1)}, "nothing rendered"},
        {{rendered(flat_mask(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 1.0f), 2)},
         "the picture below is not a picture"},
        {{rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_mask(8, 6, 1.0f), 2)},
         "the Warp layer's warp is not a picture"},
        {{rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 0.0f), 2)},
         "Nothing to bake: the Warp layer shows nothing"},
        {{rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 1.0f), 2),
          rendered(flat_mask(8, 6, 0.0f), 3)},
         "Nothing to bake: the Warp layer shows nothing"},
    };
    for (const Case& c : cases) {
        // A new room for each case, so the check on the folder sees only what this case wrote.
        WarpRoom room;
        auto file =
            bake_warp_cutout(room.dir.path(), room.graph, "layer", c.values, room.operation);
        ASSERT_FALSE(file) << c.error;
        EXPECT_EQ(file.error(), c.error);
        // The folder may exist as long as it is empty. The canceled bake below is held to more:
        // there the folder must not exist at all.
        EXPECT_FALSE(fs::exists(room.dir / "layercopies") &&
                     !fs::is_empty(room.dir / "layercopies"));
    }
    WarpRoom room;
    // The cancel is marked before the bake starts, so the bake has to notice it by itself, with
    // two good pictures in hand.
    mark_operation_canceled(room.operation.token());
    const std::vector<BakeTargetResult> values = {rendered(flat_picture(8, 6, 1.0f), 1),
                                                  rendered(flat_picture(8, 6, 1.0f), 2)};
    EXPECT_EQ(
        bake_warp_cutout(room.dir.path(), room.graph, "layer", values, room.operation).error(),
        kBakeCanceledText);
    EXPECT_FALSE(fs::exists(room.dir / "layercopies"));
    // The first room's operation stays canceled, so the unknown layer needs a room of its own to
    // get its own error.
    WarpRoom other;
    EXPECT_EQ(
        bake_warp_cutout(other.dir.path(), other.graph, "nope", values, other.operation).error(),
        "no layer nope");
}

TEST(BakeWarpCutout, AMaskCutsTheWarpToWhatTheLayerShows) {
    WarpRoom room;
    engine::MaskPlane mask = engine::MaskPlane::create(8, 6);
    // Sets columns 3 to 5 of rows 2 and 3. The cut is therefore 3 wide and 2 high, and its box
    // starts at 3/8 of the width and 2/6 of the height.
    for (std::uint64_t y = 2; y < 4; ++y) {
        for (std::uint64_t x = 3; x < 6; ++x) mask.data[y * 8 + x] = 1.0f;
    }
    const std::vector<BakeTargetResult> values = {
        rendered(flat_picture(8, 6, 1.0f), 1), rendered(flat_picture(8, 6, 1.0f), 2),
        rendered(engine::make_mask_value(std::move(mask)), 3)};
    auto file = bake_warp_cutout(room.dir.path(), room.graph, "layer", values, room.operation);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->width, 3u);
    EXPECT_EQ(file->height, 2u);
    EXPECT_NEAR(file->box[0], 3.0 / 8.0, 1e-9);
    EXPECT_NEAR(file->box[1], 2.0 / 6.0, 1e-9);
}

}  // namespace
}  // namespace tervix::app

namespace tervix::app {
namespace {

TEST(PrimeLayerFileCache, TheWrittenFileIsInTheSessionUnderItsFileNodeKey) {
    const test_support::TempDir dir("bake-prime");
    const fs::path file = dir / "layer.tif";
    auto encoded = io::encode_tiff16(engine::RgbaImage::filled(6, 4, {0.1f, 0.2f, 0.3f, 1.0f}),
                                     io::Tiff16Options{});
    ASSERT_TRUE(encoded);
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the cache reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()),
               static_cast<std::streamsize>(encoded->size()));
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    prime_layer_file_cache(app, file);
    prime_layer_file_cache(app, dir / "gone.tif");  // ignored
    // The guard must outlive the reference to the table taken from it.
    auto guard = app.session->session.lock();
    ASSERT_TRUE(guard);
    const auto& dims = (*guard)->master_dims_table;
    const auto found = dims.find(file_layer_cache_key(file, "") + "|master");
    ASSERT_NE(found, dims.end());
    // One entry for two calls: the path with no file behind it added nothing.
    EXPECT_EQ(dims.size(), 1u);
}

}  // namespace
}  // namespace tervix::app
