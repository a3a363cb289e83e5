// Paint and clone through the dispatch: colour strokes and their coverage, erase, clone and heal
// from an offset, blur and blend strokes, the output frame of a region render and the rows of
// context a band needs.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/fnv.h"
#include "engine/band_state.h"
#include "engine/masks/brush_tip.h"
#include "engine/ops/masks.h"
#include "engine/ops/retouch.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::flag;
using test::num;
using test::text;
using test::type_node;

// A picture whose colour changes with position: r = x / w, g = y / h, b = 0.3, opaque.
SharedImage ramp(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {static_cast<float>(x) / static_cast<float>(w),
                           static_cast<float>(y) / static_cast<float>(h), 0.3f, 1.0f});
    return std::make_shared<const RgbaImage>(std::move(img));
}

RgbaImage paint(const std::string& strokes, SharedImage in, const test::Params& extra = {},
                std::string_view type = "tervix.paint") {
    test::Params p = extra;
    p.emplace_back("strokes", text(strokes));
    auto out = dispatch_op(type_node(type, p), test::in_only(std::move(in)));
    if (!out) throw std::runtime_error(out.error().message());
    return (*as_image(*out))->clone();
}

// A stroke over the middle of the frame wide enough to cover all of a small picture, hard.
std::string covering(const std::string& fields) {
    return R"({"points":[[0.5,0.5]],"radius":3,"hardness":1)" + fields + "}";
}

TEST(PaintClone, ColourStrokesCompositeByCoverage) {
    struct Case {
        std::string strokes;
        RgbaPixel want;
    };
    const Case cases[] = {
        {"[" + covering(R"(,"color":"#ff0000")") + "]", {1, 0, 0, 1}},
        {"[" + covering(R"(,"color":"#ff0000","flow":0.5)") + "]", {1, 0, 0, 0.5f}},
        {"[" + covering(R"(,"color":"#ff0000","flow":0.5)") + "," +
             covering(R"(,"color":"#ff0000","flow":0.5)") + "]",
         {1, 0, 0, 0.75f}},
        // A colour name is no colour: black.
        {"[" + covering(R"(,"color":"red")") + "]", {0, 0, 0, 1}},
        // A hash sign with four digits is no colour either.
        {"[" + covering(R"(,"color":"#ffff")") + "]", {0, 0, 0, 1}},
        // Seven bytes holding a multi-byte character read as no colour, not as a failure.
        {"[" + covering(R"(,"color":"#ff\u00e900")") + "]", {0, 0, 0, 1}},
        // Blend with erase erases: painted, then erased to nothing.
        {"[" + covering(R"(,"color":"#00ff00")") + "," + covering(R"(,"blend":true,"erase":true)") +
             "]",
         {0, 1, 0, 0}},
        // Half a coat of blue over full red: straight colour, alpha 1.
        {"[" + covering(R"(,"color":"#ff0000")") + "," +
             covering(R"(,"color":"#0000ff","flow":0.5)") + "]",
         {0.5f, 0, 0.5f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strokes);
        const RgbaImage out = paint(c.strokes, test::solid(6, 5, {0.2f, 0.4f, 0.6f, 1}));
        ASSERT_EQ(out.width, 6u);
        for (const auto& [x, y] : {std::pair{0, 0}, {5, 4}, {3, 2}}) {
            const RgbaPixel px = out.pixel(x, y);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[k], c.want[k], 1e-6f) << k;
        }
    }
}

TEST(PaintClone, EraseWinsOverBlurAndHealAndAHealNeedsAnOffset) {
    // Over a coat of full red: the second stroke's flags decide what happens to it.
    struct Case {
        const char* second;
        test::Params node;
        RgbaPixel want;
    };
    const Case cases[] = {
        // Heal without a source offset does nothing, with erase it erases; a colour stroke in a
        // healing node still paints.
        {R"("heal":true)", {}, {1, 0, 0, 1}},
        {R"("color":"#0000ff")", {{"heal", flag(true)}}, {0, 0, 1, 1}},
        {R"("heal":true,"erase":true)", {}, {1, 0, 0, 0}},
        {R"("blur":true,"erase":true)", {}, {1, 0, 0, 0}},
        // A blur of the opaque input at half flow without build keeps the coat's alpha.
        {R"("blur":true,"flow":0.5)", {}, {0.6f, 0.2f, 0.3f, 1}},
        // The node heals, the stroke's own flag says no: it clones the flat input.
        {R"("src_dx":0.1,"heal":false)", {{"heal", flag(true)}}, {0.2f, 0.4f, 0.6f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string strokes = "[" + covering(R"(,"color":"#ff0000")") + "," +
                                    covering(std::string(",") + c.second) + "]";
        const RgbaImage out = paint(strokes, test::solid(6, 5, {0.2f, 0.4f, 0.6f, 1}), c.node);
        const RgbaPixel px = out.pixel(2, 2);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[k], c.want[k], 1e-5f) << k;
    }
    // A blur without build on an empty layer raises alpha to its weight and no further.
    const RgbaImage blurred = paint("[" + covering(R"(,"blur":true,"flow":0.5)") + "]",
                                    test::solid(6, 5, {0.2f, 0.4f, 0.6f, 1}));
    EXPECT_NEAR(blurred.pixel(2, 2)[3], 0.5f, 1e-5f);
}

TEST(PaintClone, EachStrokeCoversWhatItsDabsReachAndNoMore) {
    // One stroke of full flow on an empty layer leaves alpha = its coverage: the layer's alpha
    // against the stroke drawn into a whole-frame plane, for tips whose corners reach furthest.
    const std::string tips[] = {
        R"("brush":"square","hardness":0.2)",
        R"("hardness":0.0)",
        R"("brush":"texture","hardness":0.5)",
    };
    const SharedImage in = test::solid(160, 120, {0.2f, 0.4f, 0.6f, 1});
    for (const std::string& tip : tips) {
        SCOPED_TRACE(tip);
        const std::string strokes = R"([{"points":[[0.2,0.1],[0.6,0.35],[0.55,0.9]],)"
                                    R"("radius":0.12,"color":"#ff0000",)" +
                                    tip + "}]";
        const RgbaImage out = paint(strokes, in);
        const auto setup = read_paint_strokes(type_node("tervix.paint", {{"strokes", text(strokes)}}));
        ASSERT_TRUE(setup);
        const FrameGeometry frame = paint_frame(*setup, 160, 120);
        const Stroke& s = setup->strokes.at(0);
        MaskPlane cov = MaskPlane::create(160, 120);
        draw_stroke_dabs(cov, ops::stroke_pixels(s, frame), ops::stroke_dab(s, frame), 0, 0);
        int covered = 0;
        for (std::uint64_t y = 0; y < 120; ++y)
            for (std::uint64_t x = 0; x < 160; ++x) {
                const float q = std::clamp(cov.row(y)[x], 0.0f, 1.0f);
                covered += q > 0.0f;
                ASSERT_EQ(out.pixel(x, y)[3], q > 0.0f ? q : 0.0f) << x << "," << y;
            }
        EXPECT_GT(covered, 2000);
    }
    // Two strokes side by side on the same rows: the second paints only its own pixels.
    const RgbaImage two = paint(R"([{"points":[[0.2,0.5]],"radius":0.1,"hardness":1,)"
                                R"("color":"#ff0000"},{"points":[[0.8,0.5]],"radius":0.1,)"
                                R"("hardness":1,"color":"#0000ff"}])",
                                in);
    EXPECT_EQ(two.pixel(32, 60), (RgbaPixel{1, 0, 0, 1}));
    EXPECT_EQ(two.pixel(128, 60), (RgbaPixel{0, 0, 1, 1}));
    EXPECT_EQ(two.pixel(80, 60)[3], 0.0f);
}

TEST(PaintClone, StrokesDrawnTogetherGiveTheBitsOfStrokesOverAWrittenLayer) {
    // Twelve short strokes of every kind, overlapping in pairs, down a tall picture: their
    // coverages are drawn a few at a time. The same strokes after an erase that covers the whole
    // (still empty) layer give the same bits, although every row is then read before it is
    // written and all coverages fit in one turn.
    const SharedImage in = ramp(120, 400);
    const char* kinds[] = {
        R"("color":"#ff8040","flow":0.7)",
        R"("color":"#2060ff","flow":0.5,"hardness":0.3)",
        R"("src_dx":0.1,"src_dy":0.05)",
        R"("erase":true,"flow":0.6)",
        R"("blur":true,"blur_strength":0.3,"blur_build":true)",
        R"("src_dx":-0.2,"heal":true)",
    };
    std::string strokes;
    for (int i = 0; i < 12; ++i) {
        const double y = 0.05 + 0.075 * i;
        strokes += std::string(i ? "," : "") + R"({"points":[[0.1,)" + std::to_string(y) +
                   "],[0.9," + std::to_string(y + 0.05) + R"(]],"radius":0.06,)" +
                   kinds[i % 6] + "}";
    }
    const std::string wipe = R"({"points":[[0.5,0.5]],"radius":5,"hardness":1,"erase":true})";
    const RgbaImage drawn = paint("[" + strokes + "]", in);
    const RgbaImage over_written = paint("[" + wipe + "," + strokes + "]", in);
    ASSERT_EQ(drawn.data.size(), over_written.data.size());
    for (std::size_t i = 0; i < drawn.data.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(drawn.data[i]),
                  std::bit_cast<std::uint32_t>(over_written.data[i]))
            << "pixel " << i / 4 << " channel " << i % 4;
    // The first stroke's centre: its colour at its flow; the last stroke's rows are painted.
    const RgbaPixel first = drawn.pixel(60, static_cast<std::uint64_t>(400 * 0.075));
    EXPECT_NEAR(first[0], 1.0f, 1e-5f);
    EXPECT_NEAR(first[3], 0.7f, 1e-5f);
    int painted = 0;
    for (std::uint64_t x = 0; x < 120; ++x) painted += drawn.pixel(x, 360)[3] > 0.0f;
    EXPECT_GT(painted, 20);
}

TEST(PaintClone, NoStrokesGiveATransparentLayerAndBadJsonIsAnError) {
    const RgbaImage out = paint("[]", test::solid(4, 3, {1, 1, 1, 1}));
    for (float v : out.data) EXPECT_EQ(v, 0.0f);
    auto bad = dispatch_op(type_node("tervix.clone", {{"strokes", text("[{")}}),
                           test::in_only(test::solid(4, 3, {1, 1, 1, 1})));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("bad stroke JSON"), std::string::npos);
}

TEST(PaintClone, CloneCopiesTheSourceAtTheOffset) {
    // 8 pixels right and 4 down on a 100 x 50 picture; coverage 1 near the stroke's centre.
    const SharedImage in = ramp(100, 50);
    const RgbaImage out = paint(
        R"([{"points":[[0.3,0.4]],"radius":0.2,"hardness":1,"src_dx":0.08,"src_dy":0.08}])", in);
    for (const auto& [x, y] : {std::pair{30, 20}, {28, 18}, {33, 22}}) {
        const RgbaPixel got = out.pixel(x, y), want = in->pixel(x + 8, y + 4);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << x << "," << y;
    }
    // Far from the stroke the layer stays transparent.
    EXPECT_EQ(out.pixel(95, 45)[3], 0.0f);
    // Sampling off the picture leaves the pixel alone.
    const RgbaImage off =
        paint(R"([{"points":[[0.5,0.5]],"radius":0.05,"hardness":1,"src_dx":0.9}])", in);
    EXPECT_EQ(off.pixel(50, 25)[3], 0.0f);
}

TEST(PaintClone, HealRebuildsTheHoleFromTheSourceTexture) {
    // A flat picture with a dark blot: healing it from a clean area brings back the flat colour.
    RgbaImage img = RgbaImage::filled(60, 40, {0.5f, 0.4f, 0.3f, 1});
    for (std::uint64_t y = 18; y < 22; ++y)
        for (std::uint64_t x = 28; x < 32; ++x) img.set_pixel(x, y, {0.05f, 0.05f, 0.05f, 1});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    const std::string stroke =
        R"([{"points":[[0.5,0.5]],"radius":0.2,"hardness":1,"src_dx":0.4,"heal":true}])";
    const RgbaImage healed = paint(stroke, in);
    for (const auto& [x, y] : {std::pair{29, 19}, {30, 20}})
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(healed.pixel(x, y)[k], in->pixel(0, 0)[k], 2e-3f);
    // The node's "heal" decides for a stroke without its own.
    const RgbaImage by_node =
        paint(R"([{"points":[[0.5,0.5]],"radius":0.2,"hardness":1,"src_dx":0.4}])", in,
              {{"heal", flag(true)}}, "tervix.clone");
    EXPECT_TRUE(std::equal(by_node.data.begin(), by_node.data.end(), healed.data.begin()));
}

// FNV-1a over the bytes of a layer.
std::uint64_t layer_hash(const RgbaImage& img) {
    return base::fnv1a64(std::string_view(reinterpret_cast<const char*>(img.data.data()),
                                          img.data.size() * sizeof(float)));
}

TEST(PaintClone, HealStrokeBitsStayFixed) {
    // A heal stroke works on its own box: its hole marks are drawn for the box alone, placed in
    // frame pixels. Soft and square tips, boxes cut by the picture's edges and a region render
    // (whose frame starts away from the picture) give these layers.
    RgbaImage img = RgbaImage::create(90, 70);
    for (std::uint64_t y = 0; y < 70; ++y)
        for (std::uint64_t x = 0; x < 90; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            img.set_pixel(x, y,
                          {0.5f + 0.4f * std::sin(0.45f * fx), 0.5f + 0.4f * std::cos(0.3f * fy),
                           fx / 90.0f * (fy / 70.0f), 1.0f});
        }
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    struct Case {
        const char* name;
        std::string strokes;
        test::Params extra;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"soft, off centre",
         R"([{"points":[[0.6,0.55],[0.7,0.62]],"radius":0.12,"hardness":0.4,"src_dx":-0.35,)"
         R"("src_dy":-0.2,"heal":true}])",
         {},
         0xccc3885a0f8f2eb6ull},
        {"square tip",
         R"([{"points":[[0.4,0.6]],"radius":0.1,"hardness":0.8,"brush":"square","src_dx":0.3,)"
         R"("heal":true}])",
         {},
         0x38a45a7adc51076cull},
        {"cut by the left and top edges",
         R"([{"points":[[0.05,0.08]],"radius":0.15,"hardness":0.6,"src_dx":0.5,"src_dy":0.45,)"
         R"("heal":true}])",
         {},
         0xad012f89152ce05dull},
        {"region render",
         R"([{"points":[[0.55,0.6]],"radius":0.08,"hardness":0.5,"src_dx":-0.12,"heal":true}])",
         {{"roi_x", num(0.3)}, {"roi_y", num(0.35)}, {"roi_w", num(0.5)}, {"roi_h", num(0.5)}},
         0x15f499ce0b3811e5ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layer_hash(paint(c.strokes, in, c.extra)), c.hash);
    }
}

TEST(PaintClone, HealRemovesANotANumberPixelInsteadOfSpreadingIt) {
    // A 96 x 64 picture with one NaN pixel: under the hole it is rebuilt like any other pixel
    // (the heal equals the heal of the same picture with a finite value there, up to the
    // solver's tolerance), and in the source area it gives no guidance rather than a NaN one.
    // A small stroke takes the direct solve, a large one the pyramid (its source lies far enough
    // to the right that no cell of the box samples the NaN pixel).
    struct Case {
        const char* name;
        float radius;
        float src_dx;
        std::uint64_t nan_x;
    };
    const Case cases[] = {
        {"in a small hole", 0.1f, 0.2f, 48},
        {"in a large hole", 0.45f, 0.7f, 48},
        {"in the source area", 0.1f, 0.2f, 48 + 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedImage clean = ramp(96, 64);
        RgbaImage bad = clean->clone();
        bad.set_pixel(c.nan_x, 32, {std::nanf(""), std::nanf(""), std::nanf(""), 1.0f});
        const std::string stroke = R"([{"points":[[0.5,0.5]],"radius":)" +
                                   std::to_string(c.radius) + R"(,"hardness":1.0,"src_dx":)" +
                                   std::to_string(c.src_dx) + R"(,"src_dy":0.0,"heal":true}])";
        const RgbaImage healed =
            paint(stroke, std::make_shared<const RgbaImage>(std::move(bad)), {}, "tervix.clone");
        const RgbaImage reference = paint(stroke, clean, {}, "tervix.clone");
        std::uint64_t covered = 0;
        for (std::uint64_t y = 0; y < 64; ++y)
            for (std::uint64_t x = 0; x < 96; ++x) {
                const RgbaPixel got = healed.pixel(x, y), want = reference.pixel(x, y);
                if (!(want[3] > 0.0f)) continue;
                ++covered;
                for (int k = 0; k < 3; ++k) {
                    ASSERT_TRUE(std::isfinite(got[k])) << x << "," << y;
                    // The source area's guidance is missing only around its NaN pixel.
                    const float tolerance = c.nan_x == 48 ? 2e-3f : 0.1f;
                    EXPECT_NEAR(got[k], want[k], tolerance) << x << "," << y;
                }
            }
        EXPECT_GT(covered, 100u);
    }
}

TEST(PaintClone, BlurStrokeSoftensTheInputUnderTheBrush) {
    // A hard vertical edge blurred: values between the two sides next to the edge, alpha 1.
    RgbaImage img = RgbaImage::create(40, 20);
    for (std::uint64_t y = 0; y < 20; ++y)
        for (std::uint64_t x = 0; x < 40; ++x)
            img.set_pixel(x, y, x < 20 ? RgbaPixel{0, 0, 0, 1} : RgbaPixel{1, 1, 1, 1});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    const RgbaImage out = paint(
        R"([{"points":[[0.5,0.5]],"radius":0.8,"hardness":1,"blur":true,"blur_strength":0.2}])",
        in);
    const RgbaPixel left = out.pixel(19, 10), right = out.pixel(20, 10);
    EXPECT_GT(left[0], 0.1f);
    EXPECT_LT(right[0], 0.9f);
    EXPECT_NEAR(left[3], 1.0f, 1e-5f);
    // Far from the edge the blurred picture is the picture.
    EXPECT_NEAR(out.pixel(2, 10)[0], 0.0f, 1e-4f);
}

TEST(PaintClone, RegionRenderTakesItsFrameFromTheRoi) {
    PaintSetup s;
    s.roi_x = s.roi_y = 0.25f;
    s.roi_w = s.roi_h = 0.5f;
    EXPECT_EQ(paint_frame(s, 1000, 800), (FrameGeometry{2000, 1600, 500, 400}));
    EXPECT_EQ(paint_frame(PaintSetup{}, 1000, 800), (FrameGeometry{1000, 800, 0, 0}));
    // Inside a band of the window's size the band frame gives the height and first row.
    BandFrameGuard band(BandFrame{1000, 3000, 700, 800});
    EXPECT_EQ(paint_frame(PaintSetup{}, 1000, 800), (FrameGeometry{1000, 3000, 0, 700}));
    EXPECT_EQ(paint_frame(PaintSetup{}, 1000, 799), (FrameGeometry{1000, 799, 0, 0}));
}

TEST(PaintClone, BandRowsOfCloneBlurAndHealStrokes) {
    struct Case {
        std::string strokes;
        std::optional<std::uint64_t> rows;
    };
    const Case cases[] = {
        {R"([{"points":[[0.5,0.5]],"radius":0.1,"src_dy":0.1}])", 202},
        {R"([{"points":[[0.5,0.5]],"radius":0.1,"src_dy":-0.1},)"
         R"({"points":[[0.5,0.5]],"radius":0.1,"color":"#ffffff"}])",
         202},
        {R"([{"points":[[0.5,0.5]],"radius":0.1,"src_dx":0.1,"heal":true}])", std::nullopt},
        // Blur: 3 sigma with sigma = 0.01 x 1000 x 0.5.
        {R"([{"points":[[0.5,0.5]],"radius":0.01,"blur":true,"blur_strength":0.5}])", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strokes);
        EXPECT_EQ(
            paint_clone_halo(type_node("tervix.paint", {{"strokes", text(c.strokes)}}), 1000, 2000),
            c.rows);
    }
    // A region render renders whole.
    EXPECT_EQ(paint_clone_halo(type_node("tervix.paint", {{"roi_w", num(0.5)}}), 1000, 2000),
              std::nullopt);
}

}  // namespace
}  // namespace tervix::engine
