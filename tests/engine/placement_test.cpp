// Placement of a layer into the frame: the readers of the box and quad, the aspect adjustment,
// the fit rules, "place" with padding, windows of rows against the whole frame, the clip
// placement text, masks of another size, and what the band planner asks.
#include "engine/placement.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "engine/band_state.h"
#include "ops/ops_test_util.h"

namespace tervix::engine::test {
namespace {

// Without a fit text the "fit" key stays absent, which the placement code treats differently from
// a text it does not know. A repeated key keeps its last value.
graph::ParamMap params_of(std::initializer_list<std::pair<const char*, double>> numbers,
                          const char* fit = nullptr) {
    graph::ParamMap p;
    for (const auto& [k, v] : numbers) p.insert_or_assign(k, graph::ParamValue::Number(v));
    if (fit) p.insert_or_assign("fit", graph::ParamValue::Text(fit));
    return p;
}

// A layer whose pixel (x, y) tells where it came from, alpha 1.
SharedImage coded_layer(std::uint64_t w, std::uint64_t h) {
    // Red is x / w and green is y / h, so in a layer 20 wide a red of 0.25 means column 5.
    // Resampled values can then be turned back into source positions.
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            img.set_pixel(x, y, {static_cast<float>(x) / w, static_cast<float>(y) / h, 0.5f, 1.0f});
    return std::make_shared<const RgbaImage>(std::move(img));
}

// Shared images compare by pointer, so tests that mean equal pixels compare these copies instead.
std::vector<float> values(const SharedImage& img) {
    return {img->data.begin(), img->data.end()};
}

TEST(PlacementReaders, BoxAloneIsNoQuad) {
    const auto box =
        params_of({{"warp_bx", 10}, {"warp_by", 20}, {"warp_bw", 100}, {"warp_bh", 50}});
    EXPECT_FALSE(read_warp_placement(box));
    const auto place = read_place_placement(box);
    ASSERT_TRUE(place);
    // Corners run clockwise from the top left: top left, top right, bottom right, bottom left.
    // They are derived from the box: 10 + 100 = 110 and 20 + 50 = 70.
    EXPECT_EQ(place->corners[0], (PointF{10, 20}));
    EXPECT_EQ(place->corners[1], (PointF{110, 20}));
    EXPECT_EQ(place->corners[2], (PointF{110, 70}));
    EXPECT_EQ(place->corners[3], (PointF{10, 70}));

    auto nudged = box;
    // This corner is 0.00005 from its box corner and is within the tolerance, so there is still no
    // quad. The move to 112 below is a real one.
    nudged.insert_or_assign("warp_x2", graph::ParamValue::Number(110.00005));
    EXPECT_FALSE(read_warp_placement(nudged));
    nudged.insert_or_assign("warp_x2", graph::ParamValue::Number(112));
    const auto quad = read_warp_placement(nudged);
    ASSERT_TRUE(quad);
    // Only x2 was given; the missing y2 falls back to the box's bottom edge.
    EXPECT_EQ(quad->corners[2], (PointF{112, 70}));

    // Eight zero corners count as unset rather than as a quad collapsed to a point, so the box
    // alone decides.
    auto zero = box;
    for (const char* k :
         {"warp_x0", "warp_x1", "warp_x2", "warp_x3", "warp_y0", "warp_y1", "warp_y2", "warp_y3"})
        zero.insert_or_assign(k, graph::ParamValue::Number(0));
    EXPECT_FALSE(read_warp_placement(zero));
    ASSERT_TRUE(read_place_placement(zero));
    EXPECT_EQ(read_place_placement(zero)->corners[2], (PointF{110, 70}));

    // A box needs a positive width and height, both stored as numbers. A zero height, a missing
    // width and a width held as text each leave no placement.
    EXPECT_FALSE(read_place_placement(params_of({{"warp_bw", 100}, {"warp_bh", 0}})));
    EXPECT_FALSE(read_place_placement(params_of({{"warp_bh", 10}})));
    auto text_width = box;
    text_width.insert_or_assign("warp_bw", graph::ParamValue::Text("100"));
    EXPECT_FALSE(read_place_placement(text_width));
}

TEST(PlacementReaders, CornersAtTheirBoxCornersAreNoQuadWhateverTheyRoundTo) {
    // Boxes whose right or bottom edge, rounded to a 32-bit float from the 64-bit sum, is not the
    // sum of the rounded left edge and width: a corner left at its box corner, or written as it,
    // is still no quad; one moved past the tolerance is.
    struct Case {
        double bx, by, bw, bh;
    };
    // Near 1442.6 neighbouring floats are about 0.00012 apart, and near 2992.7 about 0.00024. Both
    // exceed the 0.00005 nudge accepted above, so a single rounding step between sum and corner
    // could pass for a moved corner if the comparison were made carelessly.
    const Case cases[] = {{203.154, 20, 1239.442, 50},
                          {726.851, 1077.885, 2265.861, 1769.525},
                          {10, 203.154, 100, 1239.442}};
    for (const Case& c : cases) {
        const auto box =
            params_of({{"warp_bx", c.bx}, {"warp_by", c.by}, {"warp_bw", c.bw}, {"warp_bh", c.bh}});
        EXPECT_FALSE(read_warp_placement(box)) << c.bx << " " << c.bw;
        auto written = box;
        // The corners are summed in double, as a writer of the parameters would do it, and not
        // from rounded parts.
        const double xs[4] = {c.bx, c.bx + c.bw, c.bx + c.bw, c.bx};
        const double ys[4] = {c.by, c.by, c.by + c.bh, c.by + c.bh};
        for (int k = 0; k < 4; ++k) {
            written.insert_or_assign(fmt::format("warp_x{}", k), graph::ParamValue::Number(xs[k]));
            written.insert_or_assign(fmt::format("warp_y{}", k), graph::ParamValue::Number(ys[k]));
        }
        EXPECT_FALSE(read_warp_placement(written)) << c.bx << " " << c.bw;
        auto moved = written;
        // 0.001 spans several float steps even at the largest of these coordinates, so the move
        // survives rounding and must be recognised.
        moved.insert_or_assign("warp_y2", graph::ParamValue::Number(ys[2] + 0.001));
        EXPECT_TRUE(read_warp_placement(moved)) << c.bx << " " << c.bw;
    }
}

TEST(PlacementReaders, ExpandMovesTheCornersByThePerspective) {
    QuadPlacement p;
    p.box_x = 0.2f;
    p.box_y = 0.3f;
    p.box_w = 0.5f;
    p.box_h = 0.4f;
    p.corners = {PointF{0.2f, 0.3f}, PointF{0.7f, 0.3f}, PointF{0.7f, 0.7f}, PointF{0.2f, 0.7f}};
    const auto same = expand_warp_placement(p, 0.0f, 0.0f);
    ASSERT_TRUE(same);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(same->corners[k][0], p.corners[k][0], 1e-6f);
        EXPECT_NEAR(same->corners[k][1], p.corners[k][1], 1e-6f);
    }
    const auto grown = expand_warp_placement(p, 0.1f, 0.0f);
    ASSERT_TRUE(grown);
    // The expansion is the total growth, split between both sides: 0.2 - 0.05 = 0.15 on the left,
    // 0.7 + 0.05 = 0.75 on the right, and a width of 0.5 + 0.1 = 0.6.
    EXPECT_NEAR(grown->corners[0][0], 0.15f, 1e-6f);
    EXPECT_NEAR(grown->corners[1][0], 0.75f, 1e-6f);
    EXPECT_NEAR(grown->box_w, 0.6f, 1e-6f);
    // Three corners now coincide, so no invertible mapping from the box exists and the result is
    // empty instead of holding infinite coordinates.
    p.corners[2] = p.corners[1];  // degenerate: no perspective
    p.corners[3] = p.corners[1];
    EXPECT_FALSE(expand_warp_placement(p, 0.1f, 0.1f));
}

TEST(PlacementReaders, InnerSizeForPadding) {
    // The padding is a percentage of the content size, added on each side. The function works
    // backwards from the padded size to the content.
    EXPECT_EQ(inner_size_for_padding(120, 10), 100u);  // 100 + 2 x 10
    EXPECT_EQ(inner_size_for_padding(100, 0), 100u);
    EXPECT_EQ(inner_size_for_padding(300, 100), 100u);
    EXPECT_EQ(inner_size_for_padding(300, 250), 100u);         // clamped to 100
    EXPECT_EQ(inner_size_for_padding(121, 50), std::nullopt);  // n + 2 round(n / 2) is even
}

TEST(AspectAdjustment, KeepsTheBoxProportionsOnAnotherFrame) {
    // Drawn on a 3:2 frame, rendered on a square one: sx = 1.5, sy = 1 about the centre.
    const auto p = params_of({{"warp_aspect", 1.5},
                              {"warp_bx", 0.4},
                              {"warp_by", 0.25},
                              {"warp_bw", 0.2},
                              {"warp_bh", 0.5}});
    // The recorded aspect 1.5 over the frame's 1 gives a horizontal factor of 1.5: the width
    // becomes 0.2 x 1.5 = 0.3 and the left edge 0.5 + (0.4 - 0.5) x 1.5 = 0.35.
    const auto a = aspect_adjusted_params(p, 500, 500);
    const auto n = [&](const char* k) { return *a.at(k).as_number(); };
    EXPECT_NEAR(n("warp_bw"), 0.3, 1e-12);
    EXPECT_NEAR(n("warp_bh"), 0.5, 1e-12);
    EXPECT_NEAR(n("warp_bx"), 0.35, 1e-12);
    EXPECT_NEAR(n("warp_by"), 0.25, 1e-12);
    // The input had no corners, yet the result carries them: 0.5 + (0.6 - 0.5) x 1.5 = 0.65.
    EXPECT_NEAR(n("warp_x2"), 0.65, 1e-12);
    // The recorded aspect is replaced by the aspect of the frame adjusted to. Without this a
    // second call would stretch the box again.
    EXPECT_EQ(n("warp_aspect"), 1.0);
    EXPECT_EQ(aspect_adjusted_params(a, 500, 500), a);  // a second time changes nothing
    EXPECT_EQ(aspect_adjusted_params(p, 600, 400), p);  // the same aspect
    auto unrecorded = p;
    // An aspect of 0 means none was recorded, so there is nothing to adjust from and the
    // parameters come back as they were.
    unrecorded.insert_or_assign("warp_aspect", graph::ParamValue::Number(0));
    EXPECT_EQ(aspect_adjusted_params(unrecorded, 500, 500), unrecorded);
}

TEST(FitIntoFrame, SameSizeLayerIsShared) {
    const SharedImage layer = coded_layer(40, 30);
    // Pointers are compared here: a layer that already has the frame's size is handed back itself,
    // without a copy. That holds for a window too when it covers all the rows.
    EXPECT_EQ(place_in_frame_whole({}, layer, 40, 30), layer);
    EXPECT_EQ(fit_into_frame(layer, 40, 30, "fill", 0, 30), layer);
    // The last two arguments are the first row and the number of rows, so row 0 of this window is
    // row 10 of the layer.
    const SharedImage window = fit_into_frame(layer, 40, 30, "fill", 10, 5);
    EXPECT_EQ(window->height, 5u);
    EXPECT_EQ(window->pixel(3, 0), layer->pixel(3, 10));
}

TEST(FitIntoFrame, OneByOneLayerWithNoneLandsOnTheCentrePixel) {
    const SharedImage layer = solid(1, 1, {0.2f, 0.4f, 0.6f, 1.0f});
    // An odd and an even frame. With even sides no pixel is the exact centre, and the one before
    // the middle is taken: in 8 by 6 that is (3, 2).
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{7, 5}, {8, 6}}) {
        const SharedImage out = place_in_frame_whole(params_of({}, "none"), layer, w, h);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                const bool centre = x == (w - 1) / 2 && y == (h - 1) / 2;
                EXPECT_EQ(out->pixel(x, y), centre ? layer->pixel(0, 0) : RgbaPixel{})
                    << x << "," << y;
            }
    }
}

TEST(FitIntoFrame, FitRules) {
    const SharedImage layer = coded_layer(20, 10);
    // "fit": 40 x 20 in a 40 x 40 frame, transparent bands above and below.
    const SharedImage fit = place_in_frame_whole(params_of({}, "fit"), layer, 40, 40);
    // The scale is the smaller of 40 / 20 and 40 / 10, so 2. The 20 rows of content start at (40 -
    // 20) / 2 = 10 and end at row 29.
    EXPECT_EQ(fit->pixel(20, 9)[3], 0.0f);
    EXPECT_EQ(fit->pixel(20, 10)[3], 1.0f);
    EXPECT_EQ(fit->pixel(20, 29)[3], 1.0f);
    EXPECT_EQ(fit->pixel(20, 30)[3], 0.0f);
    // Any other text behaves as "fit".
    EXPECT_EQ(values(place_in_frame_whole(params_of({}, "Fit"), layer, 40, 40)), values(fit));
    // "fill": 80 x 40, cropped 20 columns on each side; column 0 samples the layer at 5.125.
    const SharedImage fill = place_in_frame_whole(params_of({}, "fill"), layer, 40, 40);
    EXPECT_EQ(fill->pixel(0, 0)[3], 1.0f);
    EXPECT_EQ(fill->pixel(39, 39)[3], 1.0f);
    // The scale is 4, so the centre of output column 0 lies at (20 + 0.5) / 4 = 5.125. Pixel
    // centres sit at halves, so this is 4.625 in column numbers, and the blend of columns 4 and 5
    // has red 4.625 / 20 = 0.23125.
    EXPECT_NEAR(fill->pixel(0, 0)[0], 0.23125f, 1e-6f);
    // Absent, or not a text: stretched over the whole frame.
    const graph::ParamMap numeric{{"fit", graph::ParamValue::Number(1)}};
    const SharedImage stretched = place_in_frame_whole({}, layer, 40, 40);
    EXPECT_EQ(values(place_in_frame_whole(numeric, layer, 40, 40)), values(stretched));
    EXPECT_EQ(stretched->pixel(0, 0)[3], 1.0f);
    EXPECT_EQ(stretched->pixel(39, 39)[3], 1.0f);
    // "place" without a box: stretched too.
    const auto no_box = params_of({{"warp_bw", 0}, {"warp_bh", 0.5}}, "place");
    EXPECT_EQ(values(place_in_frame_whole(no_box, layer, 40, 40)), values(stretched));
}

// A window of rows is exactly those rows of the whole frame, for every way of placing.
TEST(PlaceInFrame, WindowsAreRowsOfTheWholeFrame) {
    const SharedImage layer = coded_layer(23, 17);
    // The box ends at 0.7 in both directions, while x1 and y2 are 0.8, so these corners form a
    // true quad and not a box written out.
    const auto quad = [](const char* fit) {
        auto p = params_of({{"warp_bx", 0.1},
                            {"warp_by", 0.2},
                            {"warp_bw", 0.6},
                            {"warp_bh", 0.5},
                            {"warp_x1", 0.8},
                            {"warp_y2", 0.8}});
        p.insert_or_assign("fit", graph::ParamValue::Text(fit));
        return p;
    };
    const graph::ParamMap cases[] = {
        params_of({}),
        params_of({}, "fit"),
        params_of({}, "fill"),
        params_of({}, "none"),
        quad("place"),
        quad("fit"),
        quad("stretch"),
        params_of({{"warp_bx", 0.1},
                   {"warp_by", 0.1},
                   {"warp_bw", 0.5},
                   {"warp_bh", 0.5},
                   {"place_pad", 10}},
                  "place"),
    };
    // Neither side is a multiple of the layer's 23 by 17, so sampling positions fall between
    // pixels, where an error in a window's row offset would show.
    constexpr std::uint64_t kW = 61, kH = 47;
    for (const graph::ParamMap& p : cases) {
        const SharedImage whole = place_in_frame_whole(p, layer, kW, kH);
        ASSERT_EQ(whole->width, kW);
        ASSERT_EQ(whole->height, kH);
        // The three windows join without gap or overlap: rows 0 to 6, 7 to 39 and 40 to 46. The
        // middle one starts off any power of two.
        for (auto [r0, n] : {std::pair<std::uint64_t, std::uint64_t>{0, 7}, {7, 33}, {40, 7}}) {
            const SharedImage part = place_in_frame(p, layer, kW, kH, r0, n);
            ASSERT_EQ(part->height, n);
            // The comparison runs straight through all n rows, since rows lie one after another
            // without padding in memory.
            EXPECT_TRUE(std::equal(part->row(0), part->row(0) + n * kW * 4, whole->row(r0)))
                << "rows from " << r0;
        }
    }
}

TEST(PlaceInFrame, PaddingIsGrownAwaySoTheContentFillsTheBox) {
    // A 12 x 12 layer with 1 pixel of transparent padding around 10 x 10 of content.
    RgbaImage padded = RgbaImage::create(12, 12);
    for (std::uint64_t y = 1; y < 11; ++y)
        for (std::uint64_t x = 1; x < 11; ++x) padded.set_pixel(x, y, {1, 1, 1, 1});
    const SharedImage layer = std::make_shared<const RgbaImage>(std::move(padded));
    const auto p = params_of({{"warp_bx", 0.25},
                              {"warp_by", 0.25},
                              {"warp_bw", 0.5},
                              {"warp_bh", 0.5},
                              {"place_pad", 10}},
                             "place");
    // The 10 pixels of content fill the 20-pixel box, a scale of 2, so the whole layer takes 24
    // pixels, 8 to 31. Were the padded layer fitted into the box instead, content would begin near
    // 10 + 20 / 12 = 11.7 and pixel 11 would be partly transparent.
    const SharedImage out = place_in_frame_whole(p, layer, 40, 40);
    // The box covers pixels 10 .. 29: the content reaches into its edge pixels.
    EXPECT_EQ(out->pixel(11, 20)[3], 1.0f);
    EXPECT_EQ(out->pixel(28, 20)[3], 1.0f);
    // Pixels 7 and 32 are the first ones outside the grown layer on either side.
    EXPECT_EQ(out->pixel(7, 20)[3], 0.0f);
    EXPECT_EQ(out->pixel(32, 20)[3], 0.0f);
}

TEST(ClipPlacement, FitThenTwelveToFourteenNumbers) {
    const auto clip = [](const char* text) {
        // The parameter hides the helper function of the same name, so the helper has to be called
        // with its full qualification.
        return clip_place_params(
            type_node("tervix.blend", {{"clip_place", ::tervix::engine::test::text(text)}}));
    };
    const auto twelve = clip(" fill ; 0.1, 0.2 ,0.3,0.4,0.1,0.2,0.4,0.2,0.4,0.6,0.1,0.6 ");
    ASSERT_TRUE(twelve);
    // Twelve numbers plus the fit text. The numbers are the box as x, y, width and height, then
    // the four corners as x, y pairs. Spaces around the parts are ignored.
    EXPECT_EQ(twelve->size(), 13u);
    EXPECT_EQ(*twelve->at("fit").as_text(), "fill");
    EXPECT_EQ(*twelve->at("warp_by").as_number(), 0.2);
    EXPECT_EQ(*twelve->at("warp_y3").as_number(), 0.6);
    const auto fourteen = clip("place;0,0,1,1,0,0,1,0,1,1,0,1,1.5,10");
    ASSERT_TRUE(fourteen);
    // The fourteenth number is the padding; the text with twelve above shows that the last two may
    // be left out.
    EXPECT_EQ(*fourteen->at("place_pad").as_number(), 10.0);
    // A malformed text is refused as a whole, never read in part: eleven numbers, no semicolon, a
    // word in place of a number, fifteen numbers, and an empty thirteenth after the last comma.
    EXPECT_FALSE(clip("fill;0.1,0.2,0.3,0.4,0.1,0.2,0.4,0.2,0.4,0.6,0.1"));
    EXPECT_FALSE(clip("fill 0.1,0.2,0.3,0.4,0.1,0.2,0.4,0.2,0.4,0.6,0.1,0.6"));
    EXPECT_FALSE(clip("fill;0.1,0.2,0.3,0.4,0.1,0.2,0.4,0.2,0.4,0.6,0.1,x"));
    EXPECT_FALSE(clip("fill;0,0,1,1,0,0,1,0,1,1,0,1,1.5,10,3"));
    EXPECT_FALSE(clip("fill;0,0,1,1,0,0,1,0,1,1,0,1,"));
    EXPECT_FALSE(clip_place_params(type_node("tervix.blend")));
}

TEST(MaskForFrame, AMaskOfAnotherSizeAppliesNowhereWithOneNote) {
    (void)take_render_notes();
    // The notes collected so far were taken and dropped just above, because the list is shared and
    // the final comparison expects exactly one entry.
    const SharedMask fits = std::make_shared<const MaskPlane>(MaskPlane::create(1000, 500));
    EXPECT_EQ(mask_for_frame("m", fits, 1000, 500), fits);
    MaskPlane big = MaskPlane::create(2000, 1000);
    // The mask is filled with ones so that the zeros expected below cannot have come from its own
    // values. It has the frame's proportions, and is still not scaled to fit.
    std::fill(big.data.begin(), big.data.end(), 1.0f);
    const SharedMask other = std::make_shared<const MaskPlane>(std::move(big));
    // The second pass repeats the same mismatch, and the list checked at the end must still hold
    // one note, not two.
    for (int render = 0; render < 2; ++render) {
        const SharedMask placed = mask_for_frame("m", other, 1000, 500);
        EXPECT_EQ(placed->width, 1000u);
        EXPECT_EQ(placed->height, 500u);
        EXPECT_TRUE(std::all_of(placed->data.begin(), placed->data.end(),
                                [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(take_render_notes(),
              std::vector<std::string>{"\nMask into m is 2000 by 1000 on a 1000 by 500 frame; the "
                                       "mask cannot be placed, so the node applies nowhere"});
}

TEST(PlacementQuestions, QuadWarpIsNeededOnlyForATrueQuadOfAnotherSize) {
    // The box ends at 0.1 + 0.5 = 0.6, and the top right corner is at 0.7, so this is a true quad.
    auto p = params_of(
        {{"warp_bx", 0.1}, {"warp_by", 0.1}, {"warp_bw", 0.5}, {"warp_bh", 0.5}, {"warp_x1", 0.7}});
    EXPECT_TRUE(placement_needs_quad_warp(p, 20, 10, 40, 30));
    // A layer that already has the frame's size needs no warp even with a quad.
    EXPECT_FALSE(placement_needs_quad_warp(p, 40, 30, 40, 30));
    p.insert_or_assign("fit", graph::ParamValue::Text("place"));
    // With "place" the box is used and the corners are left aside, so no quad warp is asked for.
    EXPECT_FALSE(placement_needs_quad_warp(p, 20, 10, 40, 30));
    EXPECT_FALSE(
        placement_needs_quad_warp(params_of({{"warp_bw", 0.5}, {"warp_bh", 0.5}}), 20, 10, 40, 30));

    MaskPlane m = MaskPlane::create(20, 20);
    std::fill(m.data.begin(), m.data.end(), 1.0f);
    // A plain box is no quad, so the result is empty and not a copy of the mask.
    EXPECT_FALSE(warp_mask_by_placement(params_of({{"warp_bw", 0.5}, {"warp_bh", 0.5}}), m));
    // Both right-hand corners move to 0.5, which squeezes the mask into the left half of its
    // plane.
    const auto warped = warp_mask_by_placement(
        params_of({{"warp_bw", 1}, {"warp_bh", 1}, {"warp_x1", 0.5}, {"warp_x2", 0.5}}), m);
    ASSERT_TRUE(warped);
    EXPECT_EQ(warped->height, 20u);
    // Column 2 has its centre at 2.5 / 20 = 0.125, inside the squeezed mask; column 17 is at
    // 0.875, outside it, where the result is 0.
    EXPECT_EQ(warped->row(10)[2], 1.0f);
    EXPECT_EQ(warped->row(10)[17], 0.0f);
}

}  // namespace
}  // namespace tervix::engine::test
