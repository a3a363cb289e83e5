// Smart selections and the smart-mask pass of unattended renders through scripted models: which
// prompts each mode decodes and how the answers merge, which segmentation model serves a model
// text, the matte reservation, and the pass over a graph with a real vision folder (stored
// rasters, computed masks written for later, one embedding per model, the early ends).
#include "app/lib/vision/smart_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/smart_select.h"
#include "base/fs.h"
#include "engine/memory.h"
#include "io/encode/png_encode.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/catalog.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A decoder that records its calls and answers, per call, a mask selecting the left `share` of
// every row (1 inside, 0 outside).
struct Recorded {
    // One entry per call that was answered, in pixels of the decoder's picture. The number of
    // entries also serves as the index of the next call.
    std::vector<std::vector<vision::SmartPrompt>> points;
    std::vector<std::optional<vision::SamBox>> boxes;
    std::vector<float> shares;  // per call; the last one repeats
    // Makes each call fail before anything is recorded, so failed calls do not show in `points` or
    // `boxes`.
    bool fail = false;
};

// The decoder keeps a reference to `r`, which must outlive it, while the size is copied. Several
// decoders may share one record, and their calls then line up in one list.
PromptDecoder recording(Recorded& r, std::uint32_t w, std::uint32_t h) {
    return PromptDecoder{w, h,
                         [&r, w, h](std::span<const vision::SmartPrompt> points,
                                    const std::optional<vision::SamBox>& box)
                             -> vision::VisionResult<vision::FloatPlane> {
                             if (r.fail) return std::unexpected(vision::inference_error("no"));
                             // Taken before the call is recorded, so the first call reads share 0.
                             const std::size_t call = r.points.size();
                             r.points.emplace_back(points.begin(), points.end());
                             r.boxes.push_back(box);
                             // With no shares given the whole picture is selected. Calls past the
                             // end of the list repeat its last entry: one share of 0.29 serves all
                             // seven sky probes.
                             const float share =
                                 r.shares.empty() ? 1.0f : r.shares[std::min(call, r.shares.size() - 1)];
                             vision::FloatPlane plane{std::vector<float>(std::size_t{w} * h), w, h};
                             // A column is inside while x < share * w. At width 100 a share of 0.5
                             // selects columns 0 to 49, and 0.295 selects 0 to 29, which is 30
                             // columns.
                             for (std::uint32_t y = 0; y < h; ++y)
                                 for (std::uint32_t x = 0; x < w; ++x)
                                     plane.values[y * w + x] = x < share * w ? 1.0f : 0.0f;
                             return plane;
                         }};
}

// Each probe is decoded by itself and its mask joins the result only if it covers at least 30% of
// the top rows. The shares make the first three probes cover 20, 50 and 10 of 100 columns and the
// other four nothing.
TEST(SelectByPrompt, SkyProbesKeepOnlyThoseThatHoldTheTop) {
    Recorded r;
    r.shares = {0.2f, 0.5f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f};
    auto mask = select_by_prompt(recording(r, 100, 50), "sky", {}, "ignored");
    ASSERT_TRUE(mask);
    ASSERT_EQ(r.points.size(), 7u);
    // The probes are in pixels and run from x 6 to x 94 on a picture 100 wide.
    EXPECT_FLOAT_EQ(r.points[0][0].x, 6.0f);
    EXPECT_FLOAT_EQ(r.points[0][0].y, 6.0f);
    EXPECT_FLOAT_EQ(r.points[6][0].x, 94.0f);
    // Only the second probe selects 30% of the top rows.
    EXPECT_EQ((*mask)[49], 1.0f);
    // The mask is row by row, so index 50 is column 50 of the top row, the first one outside the
    // second probe's half. Columns 0 to 19 would be set by the first probe as well, so this edge
    // tells which probe was kept.
    EXPECT_EQ((*mask)[50], 0.0f);
    Recorded none;
    none.shares = {0.29f};
    // All seven probes select 29 of 100 columns, just under the bound. Finding no sky gives a mask
    // of zeros and not an error.
    auto empty = select_by_prompt(recording(none, 100, 1), "sky", {}, "");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(std::ranges::all_of(*empty, [](float v) { return v == 0.0f; }));
    // Exactly 30% of the top rows (30 of 100 values in each) is enough.
    Recorded even;
    // The 0.0 repeats for the remaining six probes, so the first one alone decides the result: its
    // last column is 29.
    even.shares = {0.295f, 0.0f};
    auto held = select_by_prompt(recording(even, 100, 2), "sky", {}, "");
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)[29], 1.0f);
    EXPECT_EQ((*held)[30], 0.0f);
}

TEST(SelectByPrompt, SubjectAimAndClicks) {
    Recorded r;
    // The aim is given as fractions of the picture and clamped to 0..1 before scaling: (2, -1)
    // becomes (1, 0), which is pixel (100, 0).
    ASSERT_TRUE(select_by_prompt(recording(r, 100, 50), "subject", {}, R"({"x":2,"y":-1})"));
    // An aim that cannot be read falls back to the centre, pixel (50, 25), without an error.
    ASSERT_TRUE(select_by_prompt(recording(r, 100, 50), "subject", {}, "not json"));
    EXPECT_FLOAT_EQ(r.points[0][0].x, 100.0f);
    EXPECT_FLOAT_EQ(r.points[0][0].y, 0.0f);
    EXPECT_FLOAT_EQ(r.points[1][0].x, 50.0f);
    EXPECT_FLOAT_EQ(r.points[1][0].y, 25.0f);
    // In click mode all the prompts go to the model in one call, the negative one included and
    // with no box. The shared record already holds the two subject calls, so this is call 2.
    const SmartPrompt clicks[] = {{0.1f, 0.2f, true}, {0.9f, 0.5f, false}};
    ASSERT_TRUE(select_by_prompt(recording(r, 100, 50), "click", clicks, ""));
    ASSERT_EQ(r.points[2].size(), 2u);
    EXPECT_FALSE(r.points[2][1].positive);
    EXPECT_FALSE(r.boxes[2]);
    // From here the decoder fails, and its message reaches the caller behind the text for a failed
    // inference.
    r.fail = true;
    EXPECT_EQ(select_by_prompt(recording(r, 100, 50), "click", clicks, "").error(),
              "inference failed: no");
}

TEST(SelectByPrompt, TextBoxesAndThePromptsAroundThem) {
    Recorded r;
    const SmartPrompt negative[] = {{0.5f, 0.5f, false}};
    // A negative prompt with no box has nothing to take away from, so the model is not run and the
    // mask is all zeros.
    auto zero = select_by_prompt(recording(r, 10, 10), "text", negative, "[]");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(r.points.empty()) << "nothing decoded";
    EXPECT_TRUE(std::ranges::all_of(*zero, [](float v) { return v == 0.0f; }));
    // A reversed box is ordered, a flat one dropped; a prompt in two boxes goes with each; the
    // one outside every box is decoded alone.
    const SmartPrompt prompts[] = {{0.5f, 0.5f, true}, {0.05f, 0.95f, true}};
    // On a 10 x 10 picture the first box becomes (2, 1) to (8, 9) and the last (4, 4) to (6, 6).
    // The prompt at (5, 5) lies in both, the one at (0.5, 9.5) in neither. That makes three calls:
    // one for each box with its prompt, then one without a box.
    ASSERT_TRUE(select_by_prompt(recording(r, 10, 10), "text", prompts,
                                 "[[0.8,0.9,0.2,0.1],[0.3,0.3,0.3,0.6],[0.4,0.4,0.6,0.6]]"));
    ASSERT_EQ(r.points.size(), 3u);
    ASSERT_TRUE(r.boxes[0]);
    EXPECT_FLOAT_EQ(r.boxes[0]->x0, 2.0f);
    EXPECT_FLOAT_EQ(r.boxes[0]->y1, 9.0f);
    EXPECT_EQ(r.points[0].size(), 1u);
    EXPECT_FLOAT_EQ(r.boxes[1]->x0, 4.0f);
    EXPECT_EQ(r.points[1].size(), 1u);
    EXPECT_FALSE(r.boxes[2]);
    ASSERT_EQ(r.points[2].size(), 1u);
    // Tells the two prompts apart: 0.95 of 10 is 9.5, so the call without a box took the outside
    // prompt.
    EXPECT_FLOAT_EQ(r.points[2][0].y, 9.5f);
    // At most 64 boxes.
    std::string many = "[";
    // The 65 boxes are identical, and 64 calls still result: equal boxes are not merged, and the
    // limit alone drops the last one.
    for (int i = 0; i < 65; ++i) many += fmt::format("{}[0.1,0.1,0.2,0.2]", i ? "," : "");
    Recorded counted;
    ASSERT_TRUE(select_by_prompt(recording(counted, 10, 10), "text", {}, many + "]"));
    EXPECT_EQ(counted.points.size(), 64u);
}

// The two functions split the prompts: one in no box must turn up outside, or it would be lost
// without a decode. Borders count as inside, and a point in several boxes is taken by each of
// them.
TEST(PromptPointsByBox, EdgesCountAndNaNIsNeverInside) {
    using vision::SamBox;
    using vision::SmartPrompt;
    const float nan = std::nanf("");
    const std::vector<SmartPrompt> points = {
        {10, 10, true},   // a corner of the first box
        {20, 5, false},   // the first box's right edge
        {25, 25, true},   // inside the second box only
        {nan, 12, true},  // inside nothing
        {50, 50, true},   // outside both
        {15, 20, false},  // the first box's bottom edge
    };
    const std::vector<SamBox> boxes = {{10, 5, 20, 20}, {22, 22, 30, 30}};
    // Turns the taken points into their x values for comparing. NaN is not equal even to itself,
    // so it is written as -1, a value none of the points uses.
    const auto xs = [](const std::vector<SmartPrompt>& taken) {
        std::vector<float> out;
        for (const SmartPrompt& p : taken) out.push_back(std::isnan(p.x) ? -1.0f : p.x);
        return out;
    };
    // The three points on the first box's border are taken, in the order they were given.
    EXPECT_EQ(xs(collect_points_in_box(points, boxes[0])), (std::vector<float>{10, 20, 15}));
    EXPECT_EQ(xs(collect_points_in_box(points, boxes[1])), (std::vector<float>{25}));
    // The NaN point fails the test of every box and therefore counts as outside.
    EXPECT_EQ(xs(collect_points_outside_boxes(points, boxes)), (std::vector<float>{-1, 50}));
    // With no boxes every point is outside, so all six come back.
    EXPECT_EQ(collect_points_outside_boxes(points, {}).size(), points.size());
    EXPECT_TRUE(collect_points_in_box({}, boxes[0]).empty());
    EXPECT_TRUE(collect_points_outside_boxes({}, boxes).empty());
    // A point with NaN on either axis stays out of a box that spans everything.
    const SamBox all{-1e30f, -1e30f, 1e30f, 1e30f};
    // One point has NaN in y and the other in x, so a check of one axis alone would let one of
    // them into the box.
    const std::vector<SmartPrompt> odd = {{1, nan, true}, {nan, 1, true}};
    EXPECT_TRUE(collect_points_in_box(odd, all).empty());
    EXPECT_EQ(collect_points_outside_boxes(odd, std::vector<SamBox>{all}).size(), 2u);
}

TEST(ModelRgb, EncodesEachColourValueAndTurnsNaNIntoZero) {
    // Two pixels: red 0.5, green 0, blue 2; then NaN, a negative value and infinity. Alpha is
    // left out, and the values are not rounded.
    engine::RgbaImage picture = engine::RgbaImage::create(2, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two pixels of four values each. The alphas, 0.25 and NaN, must leave no trace in the six
    // values that come out.
    const std::array<float, 8> pixels{0.5f, 0.0f, 2.0f, 0.25f, nan, -1.0f, inf, nan};
    std::copy(pixels.begin(), pixels.end(), picture.data.begin());
    const std::vector<float> rgb = model_rgb(picture);
    ASSERT_EQ(rgb.size(), 6u);
    // Linear 0.5 is about 0.7354 on the sRGB curve, and 255 times that is 187.52. A value rounded
    // to 188 would miss the tolerance.
    EXPECT_NEAR(rgb[0], 187.52f, 0.01f);
    EXPECT_EQ(rgb[1], 0.0f);
    // Values above 1 are held at 255, infinity included, and negative ones at 0.
    EXPECT_EQ(rgb[2], 255.0f);
    EXPECT_EQ(rgb[3], 0.0f);
    EXPECT_EQ(rgb[4], 0.0f);
    EXPECT_EQ(rgb[5], 255.0f);
}

TEST(PromptBoxes, CleanedInPlace) {
    const float nan = std::nanf("");
    // A box is left, top, right, bottom as fractions of the picture. An empty `out` means that the
    // box is dropped.
    const struct {
        PromptBox in;
        std::optional<PromptBox> out;
    } cases[] = {
        {{0.8f, 0.9f, 0.2f, 0.1f}, PromptBox{0.2f, 0.1f, 0.8f, 0.9f}},
        {{-0.5f, 0.2f, 1.5f, 0.6f}, PromptBox{0.0f, 0.2f, 1.0f, 0.6f}},
        {{1.2f, 0.2f, 1.5f, 0.6f}, std::nullopt},  // left and right both 1 once clamped
        {{nan, 0.2f, 0.5f, 0.6f}, std::nullopt},
        {{0.1f, 0.2f, INFINITY, 0.6f}, std::nullopt},
        {{0.3f, 0.3f, 0.3f, 0.6f}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<PromptBox> boxes = {c.in};
        // Edges are put in order and clamped to 0..1, and a box left without width or height is
        // removed. One with a NaN or infinite edge is removed as well: infinity is not clamped to
        // 1.
        normalize_prompt_boxes(boxes);
        if (c.out) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], *c.out);
        } else {
            EXPECT_TRUE(boxes.empty()) << c.in[0];
        }
    }
    // Of 70 good boxes the first 64, in order, after the dropped ones are passed over.
    std::vector<PromptBox> many = {{nan, 0, 1, 1}};
    // The bottom edge numbers the boxes: 0.01 for the first, 0.64 for the 64th. The NaN box at the
    // front must not use up one of the 64 places, or the last one kept would end at 0.63.
    for (int i = 0; i < 70; ++i) many.push_back({0.0f, 0.0f, 0.5f, 0.01f * (i + 1)});
    normalize_prompt_boxes(many);
    ASSERT_EQ(many.size(), 64u);
    EXPECT_FLOAT_EQ(many.front()[3], 0.01f);
    EXPECT_FLOAT_EQ(many.back()[3], 0.64f);
}

TEST(SmartMaskModelChoice, SegmentationEntryAndMatteReservation) {
    TempDir dir("tervix-smart-entry");
    // Nothing is installed in this folder, yet an entry is returned: the default one stands in for
    // an empty model text. A "+vitmatte" ending is left out when the entry is looked up.
    EXPECT_EQ(installed_sam_entry(dir.path(), "").id, "sam2_1_hiera_tiny");
    EXPECT_EQ(installed_sam_entry(dir.path(), "sam2_1_hiera_tiny+vitmatte").id, "sam2_1_hiera_tiny");
    EXPECT_EQ(installed_sam_entry(dir.path(), "mobile_sam+vitmatte").id, "sam2_1_hiera_tiny")
        << "MobileSAM is not installed";
    const vision::ModelSource* lite = vision::find_model_source("birefnet_lite");
    ASSERT_NE(lite, nullptr);
    // The budget of 20 MiB holds for both reservations below. A matte takes 16 bytes a pixel: 1600
    // x 1200 needs 30,720,000 bytes, or 29.3 MiB, which the message rounds up to 30. 400 x 300
    // needs 1,920,000.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(20u << 20));
    auto refused = reserve_matte_memory(*lite, false, 1600, 1200);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("subject matte model and working buffers"), std::string::npos);
    EXPECT_NE(refused.error().find("needs about 30 MiB"), std::string::npos) << refused.error();
    EXPECT_TRUE(reserve_matte_memory(*lite, false, 400, 300)) << "1,920,000 bytes fit";
}

TEST(VisionModelMemory, TheReservationsOfTheMattingNormalsAndDepthModels) {
    const vision::ModelSource* lite = vision::find_model_source("birefnet_lite");
    ASSERT_NE(lite, nullptr);
    using Reserve = std::function<std::expected<engine::MemoryScopeExit, std::string>()>;
    // Holds a function and not a finished reservation, so that each one is made inside the loop,
    // under the large budget, and closed again before the next.
    struct Case {
        const char* what;
        Reserve reserve;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"matte, loaded", [&] { return reserve_matte_memory(*lite, false, 1600, 1200); },
         30'720'000},
        {"matte, to load", [&] { return reserve_matte_memory(*lite, true, 1600, 1200); },
         30'720'000 + vision::model_download_bytes(*lite)},
        // 954,583,040 for the model at 6000 x 4000, and 12 bytes a pixel.
        {"normals", [] { return reserve_normals_memory(6000, 4000); }, 1'242'583'040},
        // A large picture: 216 bytes a pixel outweigh the model's 464,976,140; then 32 a pixel.
        {"depth, large", [] { return reserve_depth_memory(false, 4000, 3000, 518); },
         2'592'000'000 + 384'000'000},
        // A small one: the second model's 9,035,991,040 outweigh 216 bytes a pixel.
        {"depth, small", [] { return reserve_depth_memory(true, 1000, 1000, 1008); },
         9'035'991'040 + 32'000'000},
    };
    // 64 GiB, more than the largest case's 9,067,991,040 bytes. The shift is done in 64 bits
    // because the result, 2^36, does not fit in 32.
    const engine::MemoryBudgetOverride roomy(engine::MemoryBudget::create(64ull << 30));
    for (const Case& c : cases) {
        const std::size_t depth = engine::memory_scope_depth();
        {
            // The reservation lasts as long as `scope`, so the inner block must end before the
            // depth is compared again.
            auto scope = c.reserve();
            ASSERT_TRUE(scope) << c.what << ": " << scope.error();
            // Read while the scope is still open, since this is the amount reserved by the
            // innermost one.
            EXPECT_EQ(engine::innermost_scope_reserved(), c.bytes) << c.what;
        }
        EXPECT_EQ(engine::memory_scope_depth(), depth) << c.what << ": the scope closes";
    }
}

TEST(VisionModelMemory, RefusalsNameTheWorkAndOverflowsTouchNoBudget) {
    // Must come before the table: the reservations are attempted while the table is being filled,
    // so the budget has to be in place by then.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(64u << 20));
    struct Case {
        std::expected<engine::MemoryScopeExit, std::string> answer;
        std::string text;
    };
    // 2^32 by 2^32 is 2^64 pixels, one more than 64 bits can hold, so the count itself overflows
    // before any bytes are worked out.
    const std::uint64_t huge = 1ull << 32;
    // Amounts are rounded up to whole MiB: 1,242,583,040 bytes are 1185.02 MiB and are reported as
    // 1186. In the last case 216 bytes a pixel come to about 8.70e18 and 32 a pixel to 1.29e18.
    // Each is under 2^63, about 9.22e18, but together they make 9.99e18.
    Case cases[] = {
        {reserve_normals_memory(6000, 4000),
         "Not enough memory for surface normals model: needs "
         "about 1186 MiB, with 64 MiB available"},
        {reserve_depth_memory(false, 4000, 3000, 518),
         "Not enough memory for depth map model and refinement: needs about 2839 MiB"},
        {reserve_normals_memory(huge, huge),
         "Cannot allocate 4294967296 by 4294967296, 1 channels: the image dimensions exceed "
         "addressable memory"},
        {reserve_depth_memory(true, huge, huge, 504), "Cannot allocate 4294967296 by 4294967296"},
        // Each product fits below 2^63; their sum does not.
        {reserve_depth_memory(true, 1ull << 28, 150'000'000, 504),
         "Cannot allocate working buffers: the image dimensions exceed addressable memory"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.answer) << c.text;
        EXPECT_TRUE(c.answer.error().starts_with(c.text)) << c.answer.error();
    }
    // Checked while the answers are still alive, so it shows that a refused one holds no open
    // scope.
    EXPECT_EQ(engine::memory_scope_depth(), 0u) << "nothing stays reserved";
    // The 64 pixels add just 768 bytes. The model's 954,583,040 are far beyond 64 MiB, so no
    // picture is small enough for this budget.
    EXPECT_FALSE(reserve_normals_memory(8, 8)) << "the model's part alone passes the budget";
}

TEST(SmartModelChoice, WhetherTheSelectionsModelIsMissing) {
    struct Case {
        std::set<std::string> installed;
        const char* mode;
        const char* model;
        bool missing;
    };
    // A subject with a matte model named, or none named, is served by an installed matte model,
    // even another one than the name says. Sky and clicks need segmentation, as does a subject
    // naming a segmentation model. MobileSAM does not serve an empty model text, but it does serve
    // one that names neither kind.
    const Case cases[] = {
        {{"birefnet_dynamic"}, "subject", "birefnet_lite+vitmatte", false},
        {{"birefnet_lite"}, "subject", "sam2_1_hiera_tiny+vitmatte", true},
        {{"sam2_1_hiera_tiny"}, "subject", "sam2_1_hiera_tiny+vitmatte", false},
        {{"mobile_sam"}, "click", "", true},
        {{"mobile_sam"}, "click", "other", false},
        {{"sam2_1_hiera_tiny"}, "click", "other", false},
        {{}, "subject", "", true},
        {{"birefnet_lite"}, "subject", "", false},
        {{"birefnet_lite"}, "sky", "", true},
    };
    for (const Case& c : cases) {
        // The set is keyed by std::string and has no lookup by view, so the id is copied first.
        const auto installed = [&](std::string_view id) { return c.installed.contains(std::string(id)); };
        EXPECT_EQ(smart_model_missing(installed, c.mode, c.model), c.missing)
            << c.mode << " " << c.model;
    }
}

TEST(FlorenceRequests, TheChecksBeforeTheFrameIsRead) {
    TempDir dir("tervix-florence");
    // With the last argument false the empty folder is refused, though there are no phrases to
    // check. The calls below pass true, which leaves the installation out and tests the phrases
    // alone.
    EXPECT_EQ(florence_request_refusal(dir.path(), {}, false), kFlorenceNotInstalledText);
    // A task without a phrase is passed over, and blanks around a phrase do not make it invalid.
    const std::optional<std::string> phrases[] = {std::nullopt, std::string("  a red car ")};
    EXPECT_EQ(florence_request_refusal(dir.path(), phrases, true), std::nullopt);
    // The length is taken after trimming, so a phrase of blanks counts as empty.
    const std::optional<std::string> blank[] = {std::string(" \t ")};
    EXPECT_EQ(florence_request_refusal(dir.path(), blank, true), kPhraseLengthText);
    // 200 characters pass, 201 do not (two-byte letters count once).
    std::string letters;
    // Each letter is two bytes, so 400 bytes pass: the limit counts characters. One more letter
    // makes 201 and is refused.
    for (int i = 0; i < 200; ++i) letters += "\xc3\xa9";
    const std::optional<std::string> longest[] = {letters};
    EXPECT_EQ(florence_request_refusal(dir.path(), longest, true), std::nullopt);
    const std::optional<std::string> longer[] = {letters + "e"};
    EXPECT_EQ(florence_request_refusal(dir.path(), longer, true), kPhraseLengthText);
}

TEST(FlorenceRequests, FramesAreReadAsEncodedAndDescribedThroughTheModel) {
    TempDir dir("tervix-florence-frame");
    const fs::path store = dir.path() / "vision";
    // The script fills the store with mock models. Its error output is merged in, so a failed run
    // shows its reason in the assertion below.
    const auto made = test_support::run_shell(
        "/usr/bin/python3 '" + std::string(TERVIX_SOURCE_DIR) +
        "/tests/vision/make_mock_models.py' store '" + store.string() + "' 2>&1");
    ASSERT_EQ(made.code, 0) << made.output;
    // A 3 x 2 frame of known bytes, half transparent: the model reads the bytes as encoded.
    engine::RgbaImage shown = engine::RgbaImage::create(3, 2);
    std::vector<std::uint8_t> expected;
    // The three channels have separate ranges and change with each pixel, so swapped channels or
    // pixels would show. Pixel 4, at column 1 of row 1, is (40, 68, 246).
    for (std::uint64_t i = 0; i < 6; ++i) {
        const std::array<std::uint8_t, 3> rgb = {static_cast<std::uint8_t>(10 * i),
                                                 static_cast<std::uint8_t>(64 + i),
                                                 static_cast<std::uint8_t>(250 - i)};
        // Dividing by 255 lets the 8-bit encoder store exactly these bytes. The alpha of one half
        // must be dropped on reading and not multiplied in.
        shown.set_pixel(i % 3, i / 3, {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 0.5f});
        expected.insert(expected.end(), rgb.begin(), rgb.end());
    }
    const auto png = io::encode_png8_display(shown);
    ASSERT_TRUE(png);
    const auto picture = florence_frame_picture(*png);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 3u);
    EXPECT_EQ(picture->height, 2u);
    // Taken to linear light on the way, a byte of 64 would arrive as about 13.
    EXPECT_EQ(picture->rgb, expected) << "no transfer curve on the way";

    // Bytes that are no picture. A case that gets past them, or is refused for something else,
    // shows that the frame had not been decoded by then.
    const std::vector<std::uint8_t> garbage = {1, 2, 3, 4};
    const vision::FlorenceTask caption{vision::FlorenceTaskKind::Caption, ""};
    const vision::FlorenceTask blank{vision::FlorenceTaskKind::Grounding, "  "};
    // The cases hold pointers to these two flags, so both have to outlive the table.
    const std::atomic<bool> go{false};
    const std::atomic<bool> stop{true};
    struct Case {
        const char* what;
        fs::path store;
        std::vector<std::uint8_t> frame;
        std::vector<vision::FlorenceTask> tasks;
        bool skip;
        const std::atomic<bool>* cancel;
        std::string refusal;  // empty: answered
    };
    // The cases fix the order of the checks: installation, then phrases, then the frame. No tasks
    // at all gives an empty answer without touching the frame. Skipping the installation check
    // merely moves the refusal to the opening of the model, which has a text of its own.
    const Case cases[] = {
        {"not installed",
         dir.path() / "none",
         *png,
         {caption},
         false,
         &go,
         std::string(kFlorenceNotInstalledText)},
        {"the check skipped",
         dir.path() / "none",
         *png,
         {caption},
         true,
         &go,
         "model not installed: "},
        {"no tasks, nothing decoded", store, garbage, {}, false, &go, ""},
        {"a blank phrase before the frame",
         store,
         garbage,
         {blank},
         false,
         &go,
         std::string(kPhraseLengthText)},
        {"an undecodable frame",
         store,
         garbage,
         {caption},
         false,
         &go,
         std::string(kFrameUndecodablePrefix)},
        {"canceled", store, *png, {caption}, false, &stop, std::string(kFlorenceCanceledText)},
        {"described", store, *png, {caption, caption}, false, &go, ""},
    };
    for (const Case& c : cases) {
        auto answers = florence_describe_frame(c.store, c.frame, c.tasks, c.skip, *c.cancel);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(answers) << c.what;
            // Compared by its beginning, because some refusals go on with a detail after the fixed
            // text.
            EXPECT_TRUE(answers.error().starts_with(c.refusal))
                << c.what << ": " << answers.error();
            continue;
        }
        ASSERT_TRUE(answers) << c.what << ": " << answers.error();
        ASSERT_EQ(answers->size(), c.tasks.size()) << c.what;
        for (const vision::FlorenceAnswer& answer : *answers)
            EXPECT_TRUE(answer.text.starts_with("cat and")) << c.what << ": " << answer.text;
    }
}

// ---- the pass ----

struct Counts {
    // Counts requests for the photo, failed ones too. Zero means that the pass got by without
    // decoding it.
    int pixels = 0;
    int segment_opens = 0;
    int encodes = 0;
    int matte_runs = 0;
    // The ids that the scripted models report as installed. The vision folder is not consulted for
    // this, so a test can change it freely between passes.
    std::set<std::string> installed;
};

// Stands in for the segmentation model: `encode` keeps the picture's size, and the decoders handed
// out afterwards answer masks of that size.
class ScriptedSegment : public SegmentRunner {
public:
    explicit ScriptedSegment(Counts& c) : counts_(c) {}
    std::expected<void, std::string> encode(std::span<const float>, std::uint32_t w,
                                            std::uint32_t h) override {
        ++counts_.encodes;
        // Needed by `decoder`: before the first `encode` the size is 0 x 0 and a mask would have
        // no values.
        width_ = w;
        height_ = h;
        return {};
    }
    // The decoder writes into `calls_`, so the runner must outlive it. No shares are set, so each
    // answer selects the whole picture.
    PromptDecoder decoder() const override { return recording(calls_, width_, height_); }

private:
    Counts& counts_;
    // Mutable because `decoder` is const while its calls are recorded here.
    mutable Recorded calls_;
    std::uint32_t width_ = 0, height_ = 0;
};

class ScriptedMatte : public MatteRunner {
public:
    explicit ScriptedMatte(Counts& c) : counts_(c) {}
    std::expected<std::vector<float>, std::string> run(std::span<const float>, std::uint32_t w,
                                                       std::uint32_t h) override {
        ++counts_.matte_runs;
        // The value is chosen by its rounding: 0.25 * 255 is 63.75, stored in 8 bits as 64, so a
        // mask that went through the PNG differs from one that did not.
        return std::vector<float>(std::size_t{w} * h, 0.25f);
    }

private:
    Counts& counts_;
};

// Bundles the installation check with the openers of the two models. All three refer to `c`, which
// must outlive the bundle, and each opening makes a new runner.
SmartMaskModels scripted(Counts& c) {
    return SmartMaskModels{
        [&c](const vision::ModelSource& s) { return c.installed.contains(s.id); },
        [&c](const vision::ModelSource&) -> std::expected<std::unique_ptr<MatteRunner>, std::string> {
            return std::make_unique<ScriptedMatte>(c);
        },
        [&c](const vision::ModelSource&) -> std::expected<std::unique_ptr<SegmentRunner>, std::string> {
            ++c.segment_opens;
            return std::make_unique<ScriptedSegment>(c);
        }};
}

PixelSource photo_of(Counts& c, std::uint64_t w, std::uint64_t h, bool fail = false) {
    return [&c, w, h, fail]() -> std::expected<engine::SharedImage, std::string> {
        // Counted before the failure is returned, so a test can tell that a failing source was
        // asked once and not again.
        ++c.pixels;
        if (fail) return std::unexpected(std::string("no pixels"));
        return std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(w, h));
    };
}

// Puts the source node in front, so the first node given is `nodes[1]`, which later tests rely on.
// The doubled braces are literal ones in the format string.
UiGraphWire graph_after_source(std::string_view nodes) {
    auto graph = read_ui_graph(fmt::format(
        R"({{"graph_id":"g","nodes":[{{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},{}],"connections":[]}})",
        nodes));
    // A function that returns a value cannot use ASSERT, so a graph that fails to read is reported
    // here and an empty one is returned.
    EXPECT_TRUE(graph) << nodes;
    return graph ? std::move(*graph) : UiGraphWire{};
}

// The params are inserted as raw JSON. Prompts are themselves JSON inside a string, hence the
// escaped quotes at the callers.
std::string node(std::string_view id, std::string_view type, std::string_view params) {
    return fmt::format(R"({{"id":"{}","type":"{}","enabled":true,"params":{}}})", id, type, params);
}

TEST(EnsureSmartMasks, AGraphWithoutVisionNodesNeverAsksForPixels) {
    TempDir dir("tervix-ensure");
    Counts c;
    // The only node besides the source has an empty prompt list, so there is nothing to compute
    // and the photo is not requested.
    const auto out = ensure_smart_masks(
        dir.path(), graph_after_source(node("sm", "tervix.smart_mask", R"({"prompts":"[]"})")),
        "img_a", photo_of(c, 10, 10), std::nullopt, scripted(c));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(c.pixels, 0);
}

TEST(EnsureSmartMasks, TwoPromptsShareOneEmbeddingAndTheirRastersAreStored) {
    TempDir dir("tervix-ensure");
    Counts c;
    c.installed = {"sam2_1_hiera_tiny"};
    // Nodes "a" and "b" name neither mode nor model and can be computed. The other three each have
    // one reason to be passed over, and none of them may stop the walk or cost another embedding.
    const UiGraphWire graph = graph_after_source(
        node("a", "tervix.smart_mask",
             R"({"prompts":"[{\"x\":0.5,\"y\":0.5,\"positive\":true}]"})") +
        "," +
        node("b", "tervix.smart_mask",
             R"({"prompts":"[{\"x\":0.1,\"y\":0.1,\"positive\":true}]"})") +
        "," + node("bad", "tervix.smart_mask", R"({"prompts":"[{\"x\":0.1}]"})") + "," +
        node("vm", "tervix.smart_mask", R"({"mode":"sky","model":"sam2_1_hiera_tiny+vitmatte"})") +
        "," + node("ms", "tervix.smart_mask", R"({"mode":"sky","model":"mobile_sam"})"));
    const auto out =
        ensure_smart_masks(dir.path(), graph, "img_a", photo_of(c, 4000, 3000), std::nullopt, scripted(c));
    EXPECT_EQ(c.segment_opens, 1);
    EXPECT_EQ(c.encodes, 1) << "one embedding serves both nodes";
    EXPECT_EQ(c.pixels, 1);
    ASSERT_TRUE(out.contains("a"));
    ASSERT_TRUE(out.contains("b"));
    EXPECT_FALSE(out.contains("bad")) << "prompts that do not read";
    EXPECT_FALSE(out.contains("vm")) << "refinements belong to the full-resolution matte";
    EXPECT_FALSE(out.contains("ms")) << "MobileSAM is not installed";
    // The photo is reduced before the model sees it: 4000 x 3000 times 0.4 is 1600 x 1200, and the
    // mask keeps that size.
    EXPECT_EQ(out.at("a").image->width, 1600u);
    EXPECT_EQ(out.at("a").image->height, 1200u);
    // The scripted decoder selects everything, so the mask is white, with its value in all three
    // colours and an alpha of 1.
    EXPECT_EQ(out.at("a").image->pixel(3, 3), (engine::RgbaPixel{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(fs::exists(smart_mask_path(dir.path(), out.at("a").key)));
    // The next pass reads the stored rasters and runs nothing, models or not.
    Counts again;
    // `again` has no model installed, so the two masks can come from the disk alone. Their keys
    // stay the same without the model.
    const auto read = ensure_smart_masks(dir.path(), graph, "img_a", photo_of(again, 4000, 3000),
                                         std::nullopt, scripted(again));
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(again.pixels, 0);
    EXPECT_EQ(read.at("a").key, out.at("a").key);
}

TEST(EnsureSmartMasks, SubjectMattesFallbacksAndEarlyEnds) {
    TempDir dir("tervix-ensure");
    Counts c;
    c.installed = {"birefnet_dynamic", "sam2_1_hiera_tiny"};
    const std::string subject = node("s", "tervix.smart_mask", R"({"mode":"subject"})");
    // Unlike the node without a model, this one is not served by the other installed matte model.
    const std::string named = node("n", "tervix.smart_mask", R"({"mode":"subject","model":"birefnet_lite"})");
    const auto out = ensure_smart_masks(dir.path(), graph_after_source(subject + "," + named),
                                        "img_a", photo_of(c, 1600, 900), std::nullopt, scripted(c));
    ASSERT_TRUE(out.contains("s"));
    EXPECT_FALSE(out.contains("n")) << "a named matte model that is not installed";
    EXPECT_EQ(c.matte_runs, 1);
    // The longer side is already 1600, so nothing is scaled.
    EXPECT_EQ(out.at("s").image->width, 1600u) << "used at its own size";
    // The key uses the id of the model that ran, though the node names none, and "[]" for the
    // prompts it leaves out. Another matte model would therefore get a raster of its own.
    EXPECT_EQ(out.at("s").key,
              smart_mask_key("img_a", "s", "subject", "[]", "", "birefnet_dynamic"));
    // Answered as its 8-bit PNG holds it (0.25 is stored as 64), so that this render sees the
    // mask every later render reads.
    EXPECT_NEAR(out.at("s").image->pixel(0, 0)[0], 64.0f / 255.0f, 1e-6);
    // Compares every value exactly: a mask answered straight from the model would hold 0.25 where
    // the file gives 64/255, about 0.251.
    const auto stored = read_stored_raster(dir.path(), out.at("s").key);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(std::ranges::equal((*stored)->data, out.at("s").image->data));
    // No matte model: the subject falls back to segmentation of the centre.
    Counts seg;
    seg.installed = {"sam2_1_hiera_tiny"};
    // The image id and node id are new, so the matte stored above in the same folder cannot answer
    // for this node.
    const auto fallback = ensure_smart_masks(
        dir.path(), graph_after_source(node("t", "tervix.smart_mask", R"({"mode":"subject"})")),
        "img_b", photo_of(seg, 100, 80), std::nullopt, scripted(seg));
    ASSERT_TRUE(fallback.contains("t"));
    EXPECT_EQ(seg.encodes, 1);
    // A stored inpaint fill comes back in linear light; pixels that cannot be had end the walk
    // but keep what was read.
    const UiNode fill =
        graph_after_source(node("ip", "tervix.inpaint", R"({"fill_id":"f"})")).nodes[1];
    // The fill is looked up by this fingerprint, so it has to be made from the same image id and
    // node as in the pass below.
    const std::uint64_t fp = mask_node_fingerprint("img_c", fill, DepthMapSettings{}, std::nullopt);
    engine::RgbaImage half = engine::RgbaImage::create(4, 4);
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 4; ++x) half.set_pixel(x, y, {0.5f, 0.5f, 0.5f, 1.0f});
    const auto png = io::encode_png16_display(half);
    ASSERT_TRUE(png);
    // The folder must exist before the file is written; one left by the passes above is no error.
    fs::create_directories(dir.path() / "smartmasks");
    ASSERT_TRUE(base::write_file_atomic(
        smart_mask_path(dir.path(), fp),
        std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    Counts ended;
    // With the model installed, the sky nodes get as far as asking for the photo, which then
    // fails.
    ended.installed = {"sam2_1_hiera_tiny"};
    const auto partial = ensure_smart_masks(
        dir.path(),
        graph_after_source(node("ip", "tervix.inpaint", R"({"fill_id":"f"})") + "," +
                           node("u", "tervix.smart_mask", R"({"mode":"sky"})") + "," +
                           node("v", "tervix.smart_mask", R"({"mode":"sky"})")),
        "img_c", photo_of(ended, 10, 10, true), std::nullopt, scripted(ended));
    ASSERT_TRUE(partial.contains("ip"));
    // The PNG holds the display value 0.5, and ((0.5 + 0.055) / 1.055) ^ 2.4 is 0.21404.
    EXPECT_NEAR(partial.at("ip").image->pixel(1, 1)[0], 0.21404f, 1e-4);
    EXPECT_EQ(partial.size(), 1u);
    // Node "v" would have asked a second time, so one request shows that it was not reached.
    EXPECT_EQ(ended.pixels, 1) << "the walk ended at the first failure";
}

TEST(EnsureSmartMasks, UnattendedRendersPlantWhatIsStored) {
    TempDir dir("tervix-ensure");
    const UiGraphWire graph =
        graph_after_source(node("sm", "tervix.smart_mask", R"({"mode":"sky"})") + "," +
                           node("none", "tervix.smart_mask", R"({"mode":"sky"})"));
    // Made for the first of two sky nodes. The other differs by its id alone, which is enough for
    // the stored raster not to serve it.
    const std::uint64_t fp =
        mask_node_fingerprint("img_a", graph.nodes[1], DepthMapSettings{}, std::nullopt);
    const auto png = io::encode_png8_display(engine::RgbaImage::create(8, 6));
    ASSERT_TRUE(png);
    // This raster lies among the inputs, in another folder than the computed masks, and the
    // unattended pass finds it there too.
    fs::create_directories(dir.path() / "smartinputs");
    ASSERT_TRUE(base::write_file_atomic(
        smart_input_path(dir.path(), fp),
        std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    const auto picture = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(16, 12));
    // Takes no scripted models: it looks in the given folder, where none is installed, so a node
    // without a stored raster is left out.
    const engine::SourceTable planted =
        unattended_smart_masks(dir.path(), graph, "img_a", picture, std::nullopt);
    ASSERT_EQ(planted.size(), 1u) << "no segmentation model is installed for the other";
    // The stamp is the fingerprint the raster was stored under, so a changed node would come with
    // another stamp.
    EXPECT_EQ(planted.at("sm").stamp, fp);
    // The stored raster is 8 wide and the picture 16, so the planted mask was read as stored and
    // not scaled to the picture.
    EXPECT_EQ(planted.at("sm").image->width, 8u);
}

}  // namespace
}  // namespace tervix::app
