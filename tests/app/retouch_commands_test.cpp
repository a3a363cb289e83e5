// The retouching commands' own rules on real folders: the inpainting fill and the selection
// polish answer a missing model at once while a preview holds the render gate, wait for the gate
// otherwise and free it again when they fail; the polish strokes' reader, band and key; the
// flare spots' key and cache.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/vision/flare_commands.h"
#include "app/lib/vision/inpaint_commands.h"
#include "app/lib/vision/matte_commands.h"
#include "base/fnv.h"
#include "fake_shell.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::answer_text;
using testing::FakeShell;

// The tests reach the retouching code in two ways. The gate tests send whole commands through a
// fake shell and read the answer text, so they see the order in which a command checks its model,
// takes the render gate and gives it back. The others call the helpers behind the commands
// directly and compare exact pixel counts, hashes and JSON text. The render gate and the flare
// cache outlive a single call, so each test that uses one lets it go or empties it again.
constexpr std::string_view kGraph =
    R"({"graph_id":"g","nodes":[{"id":"src","type":"tervix.image_source","enabled":true,"params":{}},)"
    R"({"id":"sel","type":"tervix.selection_mask","enabled":true,"params":{}},)"
    R"({"id":"inp","type":"tervix.inpaint","enabled":true,"params":{}}],)"
    R"("connections":[{"from":["src","out"],"to":["inp","in"]},{"from":["sel","out"],"to":["inp","mask"]}]})";

// The node id is pasted into the JSON unescaped, so it must be a plain id such as "inp". No test
// registers the image "unknown", so a command that gets past its model check still ends in an
// error.
std::string args_for(std::string_view node) {
    return std::string(R"({"graph":)") + std::string(kGraph) +
           R"(,"imageId":"unknown","nodeId":")" + std::string(node) + R"("})";
}

// The data folder lies inside the temporary directory and starts without a model store, so models
// are missing until make_mock_store runs. dir_ is declared before shell_ and is therefore
// destroyed after it, which keeps the folder in place for as long as the shell exists.
class RetouchGateTest : public ::testing::Test {
protected:
    RetouchGateTest() : dir_("retouch-gate") {
        shell_.hooks().app_data_dir = [data = dir_ / "data"] { return std::optional(data); };
        shell_.hooks().catalog = std::make_shared<CatalogState>();
        shell_.hooks().session = std::make_shared<SessionState>();
    }
    // Fills the "vision" folder under the data folder that the app_data_dir hook reports. The
    // script's error stream is merged into its output so that a failure shows the reason.
    void make_mock_store() {
        const std::string script =
            std::string(TERVIX_SOURCE_DIR) + "/tests/vision/make_mock_models.py";
        auto made = test_support::run_shell("/usr/bin/python3 '" + script + "' store '" +
                                            (dir_ / "data" / "vision").string() + "' 2>&1");
        ASSERT_EQ(made.code, 0) << made.output;
    }

    test_support::TempDir dir_;
    FakeShell shell_;
};

TEST_F(RetouchGateTest, AMissingModelIsAnsweredWhileAPreviewHoldsTheGate) {
    // Held to the end of the test: a command that queued for the gate before checking its model
    // could not answer here.
    RenderGate::Guard preview = render_gate().lock_blocking();
    for (std::string_view command : {"inpaint_fill", "polish_matte"}) {
        const auto call = shell_.invoke(std::string(command),
                                        args_for(command == "inpaint_fill" ? "inp" : "sel"));
        EXPECT_EQ(answer_text(FakeShell::wait(call)), "ERR model not installed") << command;
    }
    // The early answers must not have released a gate that belongs to the preview.
    EXPECT_TRUE(render_gate().is_locked());
}

TEST_F(RetouchGateTest, BothWaitForTheGateAndFreeItWhenTheyFail) {
    // With the store in place the model check passes, and the commands get as far as the gate.
    make_mock_store();
    for (std::string_view command : {"inpaint_fill", "polish_matte"}) {
        RenderGate::Guard preview = render_gate().lock_blocking();
        const auto call = shell_.invoke(std::string(command),
                                        args_for(command == "inpaint_fill" ? "inp" : "sel"));
        // Still no answer after 300 ms means the command is waiting; the wait leaves the call
        // usable for the real answer below.
        EXPECT_EQ(call.answer.wait_for(300ms), std::future_status::timeout)
            << command << " ran while a preview held the gate";
        preview.reset();
        const std::string answer = answer_text(FakeShell::wait(call));
        EXPECT_TRUE(answer.starts_with("ERR ")) << answer;
        // Any other error shows that the command went past the model check and failed later, in
        // the part that runs under the gate.
        EXPECT_NE(answer, "ERR model not installed");
        // The failing body gave the gate back.
        EXPECT_TRUE(render_gate().try_lock().has_value()) << command;
    }
}

// ---- polish strokes ----

TEST(PolishStrokes, TheReaderBoundsItsText) {
    EXPECT_EQ(read_polish_strokes("[]").value().size(), 0u);
    const auto one = read_polish_strokes(R"([{"points":[[0.5,0.5]],"radius":0.1}])");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    struct Refused {
        std::string text;
        std::string_view part;
    };
    // Builds one stroke with a single point too many: the loop includes the limit itself, so it
    // writes kMaxPolishStrokePoints + 1 points.
    std::string many = R"([{"radius":0.1,"points":[)";
    for (std::size_t i = 0; i <= kMaxPolishStrokePoints; ++i) many += i ? ",[0,0]" : "[0,0]";
    many += "]}]";
    // An empty part is found in any message, so the first two cases check the prefix alone. The
    // blank text is one byte over the size limit and must be refused for its length.
    const Refused cases[] = {
        {R"([{"points":"no"}])", ""},
        {"{", ""},
        {std::string(kMaxPolishStrokesBytes + 1, ' '), "longer than"},
        {many, "more than"},
    };
    for (const Refused& c : cases) {
        const auto read = read_polish_strokes(c.text);
        ASSERT_FALSE(read) << c.text.substr(0, 40);
        EXPECT_TRUE(read.error().starts_with(kBadStrokesPrefix)) << read.error();
        EXPECT_NE(read.error().find(c.part), std::string::npos) << read.error();
    }
}

// Counts pixels that are exactly 1, so a partly covered value would not be included.
std::size_t painted(const std::vector<float>& plane) {
    return static_cast<std::size_t>(std::ranges::count(plane, 1.0f));
}

TEST(PolishStrokes, TheBandIsAChainOfDiscs) {
    // One point: a disc of radius 0.1 x 100 = 10 pixels (317 pixel centres within it).
    const std::vector<BandStroke> dot = {{{{0.5f, 0.5f}}, 0.1f, "matte"}};
    const auto disc = stroke_band_plane(dot, 200, 100);
    EXPECT_EQ(painted(disc), 317u);
    // The plane is stored row by row, so pixel (x, y) is at y * 200 + x. The centre is (100, 50);
    // x = 111 is 11 pixels away, just outside the radius of 10.
    EXPECT_EQ(disc[50 * 200 + 100], 1.0f);
    EXPECT_EQ(disc[50 * 200 + 111], 0.0f);
    // A segment covers its whole length; the mode plays no part.
    const std::vector<BandStroke> line = {{{{0.1f, 0.5f}, {0.9f, 0.5f}}, 0.05f, "feather"}};
    // The ends fall at x = 0.1 * 200 = 20 and 0.9 * 200 = 180, with a radius of 0.05 * 100 = 5.
    // Pixel 10 lies 10 pixels before the first end and stays empty.
    const auto band = stroke_band_plane(line, 200, 100);
    for (int x = 20; x <= 180; ++x) EXPECT_EQ(band[50 * 200 + x], 1.0f) << x;
    EXPECT_EQ(band[50 * 200 + 10], 0.0f);
    // A tiny radius paints discs of one pixel; no points paint nothing.
    EXPECT_EQ(painted(stroke_band_plane({{{{0.5f, 0.5f}}, -1.0f, ""}}, 200, 100)), 5u);
    EXPECT_EQ(painted(stroke_band_plane({{{}, 0.5f, ""}}, 200, 100)), 0u);
    // Points far outside touch nothing; a segment crossing the picture from far away still
    // paints where it crosses. (That they cost nothing is BM_StrokeBandFarPoints in
    // bench/app/full_matte_waits_bench.cpp.)
    const std::vector<BandStroke> far = {{{{-1e30f, 0.5f}, {1e30f, 0.5f}}, 0.0f, ""},
                                         {{{5e20f, 5e20f}, {6e20f, 6e20f}}, 0.0f, ""}};
    // The squares of such distances exceed the largest float, about 3.4e38, so this also checks
    // that huge coordinates do not spoil the result. The crossing runs along row 50; row 10 is far
    // outside its one-pixel radius.
    const auto crossing = stroke_band_plane(far, 200, 100);
    EXPECT_EQ(crossing[50 * 200 + 100], 1.0f);
    EXPECT_EQ(crossing[10 * 200 + 100], 0.0f);
    EXPECT_EQ(widest_stroke_pixels(line, 200, 100), 5.0f);
    // A negative radius counts as zero width here, although painting raises it to one pixel.
    EXPECT_EQ(widest_stroke_pixels({{{}, -0.2f, ""}}, 200, 100), 0.0f);
}

UiNode selection(std::string params) {
    return UiNode{"sel", "tervix.selection_mask", true, json::parse_json_value(params).value()};
}

TEST(PolishKey, BakedParentsAndFingerprints) {
    struct Case {
        std::string params;
        std::optional<std::string> parent;
    };
    // The prefix must match exactly, case included. "baked:" alone gives an empty parent, which is
    // different from having none.
    const Case cases[] = {
        {R"({"matte_id":"baked:00ff"})", "00ff"},
        {R"({"matte_id":"baked:"})", ""},
        {R"({"matte_id":"Baked:00ff"})", std::nullopt},
        {R"({"matte_id":"bake:00ff"})", std::nullopt},
        {R"({"matte_id":7})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(baked_parent(selection(c.params)), c.parent) << c.params;
    // The hash covers the exact text, so a changed order or separator gives another key. A baked
    // parent switches to the "bakerefine" form, and a contrast of 40 adds its own part.
    EXPECT_EQ(polish_matte_key("img", selection(R"({})")),
              base::fnv1a64("img|sel|polish|[]|[]|vitmatte"));
    EXPECT_EQ(polish_matte_key("img", selection(R"({"matte_id":"baked:ab","matte_contrast":40})")),
              base::fnv1a64("bakerefine|img|sel|ab|[]|[]|contrast40|vitmatte"));
    // The plain matte's copy: strokes and finishing set aside, the received graph unchanged.
    UiGraphWire graph{
        "g", {selection(R"({"strokes":"[1]","feather":5,"matte_id":"baked:ab"})")}, {}};
    const UiGraphWire plain = plain_matte_graph(graph, "sel", "ab");
    EXPECT_EQ(param_text_value(plain.nodes[0].params, "strokes"), "[]");
    EXPECT_EQ(param_text_value(plain.nodes[0].params, "matte_id"), "baked:ab");
    EXPECT_EQ(param_number(plain.nodes[0].params, "feather"), 0.0);
    EXPECT_EQ(param_switch(plain.nodes[0].params, "antialias"), true);
    EXPECT_EQ(param_text_value(graph.nodes[0].params, "strokes"), "[1]");
}

// ---- inpaint ids ----

TEST(InpaintIds, TheIdIsTheInputsKeysAndTheFileItsHash) {
    EXPECT_EQ(inpaint_fill_id(12, 0), base::fnv1a64("12|0|lama"));
    const std::uint64_t id = inpaint_fill_id(1, 2);
    // The file key hashes the id again, as sixteen zero-padded hex digits.
    EXPECT_EQ(inpaint_file_key(id), base::fnv1a64(fmt::format("{:016x}", id)));
}

// ---- flare spots ----

TEST(FlareSpots, TheKeyRoundsToThreeDecimals) {
    engine::SpotOptions a;
    engine::SpotOptions b = a;
    // 0.0004 is below half of the third decimal and rounds away; with the next 0.001 the sum is
    // 0.0014, which rounds to 0.001 and changes the key.
    b.threshold += 0.0004f;
    EXPECT_EQ(flare_spot_key(7, "out", a), flare_spot_key(7, "out", b));
    b.threshold += 0.001f;
    EXPECT_NE(flare_spot_key(7, "out", a), flare_spot_key(7, "out", b));
    EXPECT_NE(flare_spot_key(7, "out", a), flare_spot_key(8, "out", a));
    EXPECT_NE(flare_spot_key(7, "out", a), flare_spot_key(7, "mask", a));
    EXPECT_EQ(flare_spot_key(0xab, "out", a),
              base::fnv1a64("flare_spots|00000000000000ab|out|6|5.000|0.500"));
}

TEST(FlareSpots, TheCacheEmptiesBeforeItsTwoHundredFiftyEighthList) {
    clear_flare_cache();
    for (std::uint64_t key = 0; key < kFlareCacheLimit; ++key)
        ASSERT_TRUE(store_flare_spots(key, {engine::BrightSpot{}}));
    EXPECT_EQ(flare_cache_size(), kFlareCacheLimit);
    // One list beyond the limit drops all the earlier ones first, so only the new one is left.
    ASSERT_TRUE(store_flare_spots(9999, {}));
    EXPECT_EQ(flare_cache_size(), 1u);
    // A stored empty list is a hit with no spots, while a dropped key gives no list at all.
    EXPECT_EQ(cached_flare_spots(9999).value(), std::vector<engine::BrightSpot>{});
    EXPECT_FALSE(cached_flare_spots(0).value().has_value());
    EXPECT_EQ(bright_spots_json({engine::BrightSpot{0.5f, 0.25f, 1.0f, {1.0f, 0.5f, 0.0f}, 0.1f}}),
              R"([{"x":0.5,"y":0.25,"strength":1.0,"color":[1.0,0.5,0.0],"size":0.1}])");
    clear_flare_cache();
}

}  // namespace
}  // namespace tervix::app
