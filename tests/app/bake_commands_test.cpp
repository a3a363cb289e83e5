// The vision tools' mask bakes through the dispatcher on a real photograph: the mask operations
// and where they are refused, the waits for a running full-resolution matte (mask bakes wait), the
// render gate (held for every body and free again on every path), and what the layer-mask and
// mask-raster bakes store and register. The picture bakes: bake_pictures_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/frame/render_gate.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/raster_keys.h"
#include "bake_commands_fixture.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace tervix::app::bake_commands_test {
namespace {

namespace fs = std::filesystem;
using testing::answer_text;
using testing::FakeShell;
using namespace std::chrono_literals;

using namespace bake_commands_testing;

TEST_F(BakeCommandsTest, MaskOperationsAreReadExactlyAndRefusedBeforeAnyWait) {
    // A matte of the selection is running: a refusal must not wait for it.
    register_matte("flower|sel");
    // (A refusal that waited for the running matte would get no answer in time.)
    for (const char* op : {"Add", "REPLACE", " add", "", "intersect"}) {
        EXPECT_EQ(call("bake_layer_mask", layer_mask("sel", op)),
                  std::string("ERR no such mask operation: ") + op);
    }
    forget_matte("flower|sel");
    // Null and missing bake as replace; an existing mask plays no part in a replace.
    const std::string replaced = version(layer_mask("sel", "replace"));
    EXPECT_EQ(version(layer_mask("sel", nullptr)), replaced);
    EXPECT_EQ(version(layer_mask("sel", Json(Json::value_t::discarded))), replaced);
    EXPECT_EQ(version(layer_mask("sel", "replace", "layer", "old")), replaced);
    // Baking again with unchanged inputs answers the same version.
    EXPECT_EQ(version(layer_mask("sel", "replace")), replaced);
    EXPECT_EQ(replaced.size(), 16u);
}

TEST_F(BakeCommandsTest, TheNewMaskMeetsTheExistingOneByTheOperation) {
    const auto stored = [&](const std::string& v) {
        return read_levels(smart_input_path(vision(), std::stoull(v, nullptr, 16)));
    };
    const Levels selection = stored(version(layer_mask("sel", "replace")));
    ASSERT_EQ(selection.bytes.size(), kW * kH);
    const Levels old = stored(version(layer_mask("old", "replace")));
    ASSERT_EQ(old.bytes.size(), kW * kH);
    struct Case {
        const char* op;
        Json mask;
        std::uint8_t (*expected)(std::uint8_t selection, std::uint8_t old);
    };
    const Case cases[] = {
        {"add", nullptr, [](std::uint8_t, std::uint8_t) -> std::uint8_t { return 255; }},
        {"subtract", nullptr, [](std::uint8_t s, std::uint8_t) -> std::uint8_t { return 255 - s; }},
        {"add", "old", [](std::uint8_t s, std::uint8_t o) { return std::max(s, o); }},
        {"subtract", "old",
         [](std::uint8_t s, std::uint8_t o) -> std::uint8_t {
             return static_cast<std::uint8_t>(std::lround(o * (255 - s) / 255.0));
         }},
    };
    for (const Case& c : cases) {
        const Levels got = stored(version(layer_mask("sel", c.op, "layer", c.mask)));
        ASSERT_EQ(got.bytes.size(), kW * kH) << c.op;
        std::size_t off = 0;
        for (std::size_t i = 0; i < got.bytes.size(); ++i) {
            if (std::abs(got.bytes[i] - c.expected(selection.bytes[i], old.bytes[i])) > 1) ++off;
        }
        EXPECT_EQ(off, 0u) << c.op << " " << c.mask.dump();
    }
}

TEST_F(BakeCommandsTest, ADrawnSelectionBakesAtThePhotographsSizeAndIsRegisteredWithItsWearer) {
    const std::string v = version(layer_mask("sel", "replace"));
    const std::uint64_t id = std::stoull(v, nullptr, 16);
    // Both rasters are there under the version, the full one at the photograph's size.
    const Levels full = read_levels(full_matte_raster_path(vision(), id));
    EXPECT_EQ(full.width, kW);
    EXPECT_EQ(full.height, kH);
    EXPECT_EQ(read_levels(smart_input_path(vision(), id)).bytes, full.bytes);
    // Inside the box the selection, outside none.
    EXPECT_EQ(full.bytes[(kH / 2) * kW + kW / 2], 255);
    EXPECT_EQ(full.bytes[10 * kW + 10], 0);
    EXPECT_NE(console().find(
                  fmt::format("Mask from selection baked at the photograph's size, {}x{}", kW, kH)),
              std::string::npos);
    auto memo = with_session(shell_.hooks(), [](Session& session) {
        const auto it = session.vision_rasters.find("flower|layer");
        return it == session.vision_rasters.end() ? std::uint64_t{0} : it->second.value;
    });
    ASSERT_TRUE(memo);
    EXPECT_EQ(*memo, id);
    // The full-resolution raster is kept for the renders that plant it.
    auto kept = with_session(shell_.hooks(), [&](Session& session) {
        return std::ranges::any_of(session.full_matte_rasters,
                                   [&](const auto& entry) { return entry.first == id; });
    });
    EXPECT_TRUE(kept && *kept);
    // No temporary stays behind.
    for (const auto& entry : fs::directory_iterator(vision() / "smartinputs"))
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();

    // An empty wearer still answers a version and enters nothing in the memo.
    ASSERT_TRUE(with_session(shell_.hooks(), [](Session& s) { s.vision_rasters.clear(); }));
    EXPECT_EQ(version(layer_mask("sel", "replace", "")), v);
    auto empty = with_session(shell_.hooks(), [](Session& s) { return s.vision_rasters.empty(); });
    EXPECT_TRUE(empty && *empty);
}

TEST_F(BakeCommandsTest, ASelectionWithNothingDrawnBakesAtThePreviewsSize) {
    const std::string v = version(layer_mask("bare", "replace"));
    EXPECT_FALSE(fs::exists(full_matte_raster_path(vision(), std::stoull(v, nullptr, 16))));
    EXPECT_TRUE(fs::exists(smart_input_path(vision(), std::stoull(v, nullptr, 16))));
    EXPECT_EQ(console().find("baked at the photograph's size"), std::string::npos);
}

TEST_F(BakeCommandsTest, ToMaskBakesAtFullSizeOnlyWithAFullResolutionMatteOnDisk) {
    const Json args = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "sel"}};
    // Drawn regions alone do not make a mask raster full size.
    const std::string preview = version(args, "bake_mask_raster");
    EXPECT_FALSE(fs::exists(full_matte_raster_path(vision(), std::stoull(preview, nullptr, 16))));
    EXPECT_EQ(console().find("To Mask baked"), std::string::npos);
    EXPECT_EQ(version(args, "bake_mask_raster"), preview);

    // A brush mask showing a baked matte whose full-resolution raster is on disk.
    const std::string baked = version(layer_mask("sel", "replace", ""));
    const Json brush = {
        {"graph", mask_graph("baked:" + baked)}, {"imageId", "flower"}, {"nodeId", "brush"}};
    const std::string full = version(brush, "bake_mask_raster");
    const Levels stored =
        read_levels(full_matte_raster_path(vision(), std::stoull(full, nullptr, 16)));
    EXPECT_EQ(stored.width, kW);
    EXPECT_EQ(stored.height, kH);
    EXPECT_NE(console().find(fmt::format("To Mask baked at the photograph's size, {}x{}", kW, kH)),
              std::string::npos);
    auto memo = with_session(shell_.hooks(), [](Session& session) {
        return session.vision_rasters.contains("flower|brush");
    });
    EXPECT_TRUE(memo && *memo);
}

TEST_F(BakeCommandsTest, MaskBakesWaitForTheirOwnSelectionsMatteOnly) {
    const Json args = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "sel"}};
    register_matte("flower|old");
    register_matte("other|sel");
    EXPECT_EQ(version(args, "bake_mask_raster").size(), 16u);

    register_matte("flower|sel");
    auto waiting = shell_.invoke("bake_mask_raster", args.dump());
    auto copy = shell_.invoke("bake_layer_mask", layer_mask("sel", "replace").dump());
    EXPECT_EQ(waiting.answer.wait_for(400ms), std::future_status::timeout);
    EXPECT_EQ(copy.answer.wait_for(0ms), std::future_status::timeout);
    forget_matte("flower|sel");
    EXPECT_FALSE(answer_text(FakeShell::wait(waiting)).starts_with("ERR"));
    EXPECT_FALSE(answer_text(FakeShell::wait(copy)).starts_with("ERR"));
}

TEST_F(BakeCommandsTest, MaskBakesTakeTheGateWithoutANoteAndGiveItBackOnEveryPath) {
    const Json good = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "sel"}};
    const Json bad = {{"graph", mask_graph()}, {"imageId", "flower"}, {"nodeId", "nowhere"}};
    for (const bool fails : {false, true}) {
        const Json& args = fails ? bad : good;
        auto held = render_gate().lock_blocking();
        const std::size_t events = shell_.wait_events(0, 0ms).size();
        auto call = shell_.invoke("bake_mask_raster", args.dump());
        EXPECT_EQ(call.answer.wait_for(300ms), std::future_status::timeout);
        EXPECT_EQ(shell_.wait_events(0, 0ms).size(), events);
        held.reset();
        const std::string answer = answer_text(FakeShell::wait(call));
        EXPECT_EQ(answer.starts_with("ERR"), fails) << answer;
        EXPECT_TRUE(render_gate().try_lock()) << answer;
    }
}

}  // namespace
}  // namespace tervix::app::bake_commands_test
