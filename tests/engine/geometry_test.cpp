// The geometry operations and their building blocks: quarter turns and flips, the crop's clamps
// and pixel rectangle, plain, rotated and stretched crops, crops at a reference size; perspective
// and transform with their whole-frame rows in a band and their refusal without a whole input;
// the crop rows of the banded renderer and the band rows of a stored picture against the node;
// saturating conversions of absurd parameters; and empty pictures through every routine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "banded_fixtures.h"
#include "engine/band_eval.h"
#include "engine/band_plan.h"
#include "engine/band_requirements.h"
#include "engine/band_source_rows.h"
#include "engine/band_state.h"
#include "engine/capture_sharpen.h"
#include "engine/crop_geometry.h"
#include "engine/detail_helpers.h"
#include "engine/dispatch.h"
#include "engine/estimate.h"
#include "engine/quad.h"
#include "engine/sample.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

// gtest builds a new fixture for each test, so each one starts with its own `budget_`, held until
// the test body has finished.
class Geometry : public ::testing::Test {
protected:
    ScopedTestBudget budget_{512ull << 20};
};

// Gives the pixels to a shared, read-only picture. Comparing two SharedImage values with EXPECT_EQ
// compares pointers, which is how the tests below tell "the same picture came back" from "an equal
// copy was made".
SharedImage shared(RgbaImage img) {
    return std::make_shared<const RgbaImage>(std::move(img));
}

// The node's result over one input.
OpResult run_op(std::string_view type, graph::ParamMap params, SharedImage in) {
    // The node id "op" shows up in the refusal message that BandedRowsEqualTheWholeFrameRows
    // checks word for word.
    const graph::Node node = node_of(type, "op", std::move(params));
    return dispatch_op(node, {{"in", NodeValue{std::in_place_index<0>, std::move(in)}}});
}

// Builds a parameter of the wrong type, to see that text is not read as a number.
graph::ParamMap with_text_param(std::string name, std::string text) {
    graph::ParamMap p;
    p.emplace(std::move(name), ParamValue::Text(std::move(text)));
    return p;
}

// Null stands both for a failed run and for a result that is no image, so one ASSERT_TRUE at the
// caller covers the two.
SharedImage image_of(const OpResult& r) {
    if (!r) return nullptr;
    const SharedImage* img = as_image(*r);
    return img ? *img : nullptr;
}

// Bitwise comparison of `rows` rows. Only the widths are checked; the caller must know that both
// pictures hold the rows asked for, since memcmp would otherwise read past the end.
bool same_rows(const RgbaImage& a, std::uint64_t a_row, const RgbaImage& b, std::uint64_t b_row,
               std::uint64_t rows) {
    return a.width == b.width &&
           std::memcmp(a.row(a_row), b.row(b_row), rows * a.width * 4 * sizeof(float)) == 0;
}

// ---- quarter turns and flips ----

TEST_F(Geometry, QuarterTurnsExchangeTheSides) {
    // The expectations in this file read channel 0 of a coordinate image as the column and channel
    // 1 as the row, so a pixel tells where it came from.
    const SharedImage in = shared(coordinate_image(4, 2));
    // One turn is clockwise: output (x, y) reads input (y, 1 - x) here. So (0, 0) reads (0, 1),
    // (1, 0) reads (0, 0) and (0, 3) reads (3, 1).
    const SharedImage one = image_of(run_op("tervix.crop_rotate", params_of({{"turn", 1}}), in));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width, 2u);
    EXPECT_EQ(one->height, 4u);
    EXPECT_EQ(one->pixel(0, 0), in->pixel(0, 1));  // the bottom-left pixel at the top left
    EXPECT_EQ(one->pixel(1, 0), in->pixel(0, 0));
    EXPECT_EQ(one->pixel(0, 3), in->pixel(3, 1));
    const auto three = image_of(run_op("tervix.crop_rotate", params_of({{"turn", 3}}), in));
    // Turn counts are rounded and then wrapped to 0 to 3, and all four land on 3: -1 + 4, 2.5
    // rounded up, 7 - 4 and -5 + 8.
    for (double t : {-1.0, 2.5, 7.0, -5.0}) {
        const auto other = image_of(run_op("tervix.crop_rotate", params_of({{"turn", t}}), in));
        ASSERT_TRUE(other) << t;
        EXPECT_TRUE(same_rows(*other, 0, *three, 0, 4)) << t;
    }
    // A half turn keeps the sides and swaps opposite corners, so (0, 0) reads (3, 1) of the 4 by 2
    // input.
    const auto two = image_of(run_op("tervix.crop_rotate", params_of({{"turn", 2}}), in));
    EXPECT_EQ(two->pixel(0, 0), in->pixel(3, 1));
    // The largest signed integer ends in binary 11, hence 3; the smallest ends in 00, hence 0 on
    // the next line.
    EXPECT_EQ(read_quarter_turns(params_of({{"turn", 1e40}})), 3u);  // saturated, low bits
    EXPECT_EQ(read_quarter_turns(params_of({{"turn", -1e40}})), 0u);
    // A text value counts as no value: the result is the default 0, not the 1 that parsing would
    // give.
    EXPECT_EQ(read_quarter_turns(with_text_param("turn", "1")), 0u);
}

TEST_F(Geometry, FlipsTakeHalfAsOnAndBooleansAsOff) {
    const SharedImage in = shared(coordinate_image(5, 3));
    // The switch is numeric with its threshold at 0.5, which itself counts as on. In a width of 5,
    // column 0 then reads column 4 and the row stays.
    const auto mirrored = image_of(run_op("tervix.crop_rotate", params_of({{"flip_h", 0.5}}), in));
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->pixel(0, 1), in->pixel(4, 1));
    const auto kept = image_of(run_op("tervix.crop_rotate", params_of({{"flip_h", 0.49}}), in));
    EXPECT_EQ(kept, in);  // nothing changes: the same picture
    graph::ParamMap boolean;
    // A boolean is not taken as a number, so even `true` leaves the flip off and the input pointer
    // comes back.
    boolean.emplace("flip_h", ParamValue::Bool(true));
    EXPECT_EQ(image_of(run_op("tervix.crop_rotate", boolean, in)), in);
    // Both flips together read the opposite corner, (4, 2) in a 5 by 3 picture. With neither flip
    // the helper returns its input pointer and makes no copy.
    const auto both = flip_rgba(in, true, true);
    EXPECT_EQ(both->pixel(0, 0), in->pixel(4, 2));
    EXPECT_EQ(flip_rgba(in, false, false), in);
}

// ---- the crop rectangle ----

TEST_F(Geometry, CropClampsAndPixelRectangles) {
    // The two rectangles list their fields in different orders: `crop` is x, y, width, height as
    // fractions, while `want` is width, height, x, y in pixels.
    struct Case {
        const char* name;
        std::uint64_t w, h;
        CropRect crop;
        CropPixels want;
    };
    const float nan = std::nanf("");
    // In the first case x is 0.25 x 10 = 2.5, rounded up to 3, and the width is 5. In the second,
    // x stops at 0.95 and leaves a width of 0.05, so 5 columns start at 95. An empty picture still
    // yields a 1 by 1 rectangle, so a caller must test for emptiness itself before it reads
    // pixels.
    const Case cases[] = {
        {"x 0.25, w 0.5 of 10", 10, 10, {0.25f, 0, 0.5f, 1}, {5, 10, 3, 0}},
        {"x 0.99 acts as 0.95", 100, 10, {0.99f, 0, 1, 1}, {5, 10, 95, 0}},
        {"w 0 acts as 0.05", 100, 10, {0, 0, 0, 1}, {5, 10, 0, 0}},
        {"pulled back to fit", 10, 10, {0.5f, 0.5f, 0.5f, 0.5f}, {5, 5, 5, 5}},
        {"NaN takes the low end", 100, 100, {nan, nan, nan, nan}, {5, 5, 0, 0}},
        {"far beyond", 100, 100, {1e30f, -1e30f, 1e30f, 1e30f}, {5, 100, 95, 0}},
        {"an empty picture", 0, 0, {0, 0, 1, 1}, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(crop_rect_pixels(c.w, c.h, c.crop), c.want) << c.name;
    // The width is written as 1.0f - 0.95f because that float differs slightly from 0.05f, and the
    // comparison is exact. The height 0 is raised to the minimum of 0.05.
    EXPECT_EQ(clamp_crop({0.99f, 0.0f, 1.0f, 0.0f}), (CropRect{0.95f, 0.0f, 1.0f - 0.95f, 0.05f}));
}

TEST_F(Geometry, APlainCropCopiesItsRectangle) {
    // Column 0.25 x 10 = 2.5 rounds to 3, which is the offset in the loop below; the width is 0.5
    // x 10 = 5. The values must match exactly, so a plain crop may not resample.
    const SharedImage in = shared(coordinate_image(10, 6));
    const auto out =
        image_of(run_op("tervix.crop_rotate", params_of({{"crop_x", 0.25}, {"crop_w", 0.5}}), in));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 5u);
    EXPECT_EQ(out->height, 6u);
    for (std::uint64_t y = 0; y < 6; ++y)
        for (std::uint64_t x = 0; x < 5; ++x) EXPECT_EQ(out->pixel(x, y), in->pixel(x + 3, y));
    // All defaults: the same picture, also with parameters given at their defaults.
    EXPECT_EQ(image_of(run_op("tervix.crop_rotate", {}, in)), in);
    EXPECT_EQ(image_of(run_op("tervix.crop_rotate", params_of({{"angle", 0}, {"crop_w", 1}}), in)),
              in);
}

TEST_F(Geometry, RotationAndStretchResampleAndLeaveTheUncoveredTransparent) {
    // A single opaque colour makes alpha the only sign of coverage: 1 inside the picture, 0 where
    // the rotation reads outside it.
    RgbaImage src = RgbaImage::filled(4, 2, {0.5f, 0.5f, 0.5f, 1.0f});
    const SharedImage in = shared(std::move(src));
    // The frame stays 4 by 2, with its centre at (2, 1). Output pixel (0, 0) lies 1.5 columns from
    // the centre, which becomes 1.5 rows in the source, outside the 1 row available on either
    // side. Pixel (1, 0) is only 0.5 away and stays inside.
    const auto turned = image_of(run_op("tervix.crop_rotate", params_of({{"angle", 90}}), in));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 4u);
    EXPECT_EQ(turned->height, 2u);
    EXPECT_EQ(turned->pixel(0, 0), RgbaPixel{});  // a corner the rotation brings in from outside
    EXPECT_EQ(turned->pixel(1, 0)[3], 1.0f);      // the picture, turned about the centre

    // "aspect" 100 stretches vertically by 2 about the crop's centre: rows come from the middle.
    const SharedImage rows = shared(coordinate_image(3, 8));
    const auto stretched =
        image_of(run_op("tervix.crop_rotate", params_of({{"aspect", 100}}), rows));
    ASSERT_TRUE(stretched);
    EXPECT_EQ(stretched->height, 8u);
    // Row 0 has its centre at 0.5, 3.5 above the middle at 4. Halved, that is 1.75, so position
    // 2.25 is read; as a row index that is 2.25 - 0.5 = 1.75. Row 7 gives 4 + 1.75 - 0.5 = 5.25 in
    // the same way.
    EXPECT_FLOAT_EQ(stretched->pixel(1, 0)[1], 1.75f);  // y 0.5 -> 2.25 of the source
    EXPECT_FLOAT_EQ(stretched->pixel(1, 7)[1], 5.25f);  // y 7.5 -> 5.75
}

TEST_F(Geometry, CropAtAReferenceSize) {
    const SharedImage raster = shared(coordinate_image(1500, 1000));
    // The crop is measured in the 6000 by 4000 reference, not in the raster, so the result has
    // 3000 by 2000 pixels although the raster is a quarter of that size on each side. The last
    // column would read 5999.5 x 0.25 - 0.5 = 1499.375, beyond column 1499, hence the clamp
    // checked below.
    const SharedImage out = crop_at_reference_size(raster, 6000, 4000, {0.5f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(out->width, 3000u);
    EXPECT_EQ(out->height, 2000u);
    // Output (0, 0) reads (3000.5 x 0.25 - 0.5, 2000.5 x 0.25 - 0.5) of the raster.
    EXPECT_FLOAT_EQ(out->pixel(0, 0)[0], 749.625f);
    EXPECT_FLOAT_EQ(out->pixel(0, 0)[1], 499.625f);
    // The last column is clamped to the raster's edge.
    EXPECT_FLOAT_EQ(out->pixel(2999, 1999)[0], 1499.0f);
    // The same size is the plain crop.
    const SharedImage same = crop_at_reference_size(raster, 1500, 1000, {0.5f, 0.5f, 0.5f, 0.5f});
    // With the reference equal to the raster nothing is scaled: the crop starts at 0.5 x 1500 =
    // 750 and 0.5 x 1000 = 500, and the pixel is equal to the last bit.
    EXPECT_EQ(same->width, 750u);
    EXPECT_EQ(same->pixel(0, 0), raster->pixel(750, 500));
    // A reference side of 0 gives no scale to work with, so the input pointer itself comes back.
    EXPECT_EQ(crop_at_reference_size(raster, 0, 4000, {}), raster);
}

// ---- the crop's three callers ----

struct CropCase {
    // The name repeats for each quarter turn; the test that uses the case adds the turn to its
    // message.
    const char* name;
    graph::ParamMap params;
};

// Seven parameter sets for each of the four turns, 28 in all. They cover turns and flips alone, a
// plain crop, and resampling by angle, by stretch and by both, so a mistake in the order of turn,
// flip, crop and rotation shows up in at least one combination.
std::vector<CropCase> crop_cases() {
    std::vector<CropCase> cases;
    for (double turn : {0.0, 1.0, 2.0, 3.0}) {
        const std::string t = "turn " + std::to_string(int(turn));
        cases.push_back({"plain", params_of({{"turn", turn}})});
        cases.push_back({"flip h", params_of({{"turn", turn}, {"flip_h", 1}})});
        cases.push_back({"flip v", params_of({{"turn", turn}, {"flip_v", 1}})});
        cases.push_back({"crop", params_of({{"turn", turn},
                                            {"crop_x", 0.1},
                                            {"crop_y", 0.3},
                                            {"crop_w", 0.6},
                                            {"crop_h", 0.5}})});
        cases.push_back({"3 degrees and a crop", params_of({{"turn", turn},
                                                            {"angle", 3},
                                                            {"flip_v", 1},
                                                            {"crop_x", 0.05},
                                                            {"crop_y", 0.1},
                                                            {"crop_w", 0.9},
                                                            {"crop_h", 0.8}})});
        cases.push_back(
            {"-3 degrees stretched",
             params_of({{"turn", turn}, {"angle", -3}, {"aspect", -40}, {"flip_h", 1}})});
        cases.push_back({"stretch only", params_of({{"turn", turn}, {"aspect", 30}})});
    }
    return cases;
}

TEST_F(Geometry, CropRowsAndStoredSourceRowsEqualTheNode) {
    // The sides are unequal, so exchanging width and height for an odd turn cannot go unnoticed,
    // and 37 is no multiple of the 7-row step: an uncropped, unturned picture ends in a band of 2
    // rows.
    const SharedImage in = synthetic_image(53, 37);
    for (const CropCase& c : crop_cases()) {
        const std::string what =
            std::string(c.name) + ", turn " + std::to_string(read_quarter_turns(c.params));
        const auto node = image_of(run_op("tervix.crop_rotate", c.params, in));
        ASSERT_TRUE(node) << what;
        // Checked before any rows are compared, because the planner needs the output size without
        // rendering.
        EXPECT_EQ(crop_rotate_size(c.params, 53, 37), (Size2{node->width, node->height})) << what;

        const CropMap crop = crop_map_of(c.params, 53, 37);
        const BandPixels whole = band_pixels_of(*in, 0);
        // The banded renderer's crop rows, a band at a time.
        for (std::uint64_t first = 0; first < node->height; first += 7) {
            const std::uint64_t end = std::min(first + 7, node->height);
            // The input rows the planner gives the band (all of them for odd turns).
            BandPixels band = whole;
            // The three fields have to change together: `data` points at the row that `top` names,
            // and `rows` counts from there. `top` stays in whole-picture rows, so the crop map is
            // used unchanged. When no range comes back, the band keeps the whole picture.
            if (const auto rows = crop_row_map(crop, first, end)) {
                band.top = rows->first;
                band.rows = rows->rows();
                band.data = in->row(rows->first);
            }
            const auto rows = crop_band(crop, first, end, band);
            ASSERT_TRUE(rows) << what << " rows " << first;
            EXPECT_TRUE(same_rows(*rows, 0, *node, first, end - first)) << what << " " << first;
        }
        // The band rows of the stored picture.
        const auto stored = band_source_rows(band_source_view(crop), 5, node->height - 5, whole);
        // The request starts at row 5, so an implementation that ignored its first row would fail.
        // The third argument is a count: for a height of 37 it asks for 32 rows, 5 to 36.
        ASSERT_TRUE(stored) << what;
        EXPECT_TRUE(same_rows(*stored, 0, *node, 5, node->height - 5)) << what;
    }
}

TEST_F(Geometry, StoredSourceRowsReportRowsTheyWereNotGiven) {
    const SharedImage in = synthetic_image(20, 30);
    const CropMap crop = crop_map_of(params_of({{"angle", 3}}), 20, 30);
    BandPixels some = band_pixels_of(*in, 0);
    // Only the count is lowered: the view now claims source rows 0 to 9.
    some.rows = 10;
    // Output rows 20 to 24 at 3 degrees read source rows near 20, far outside the 10 on offer. The
    // call has to report that and not read beyond the view.
    EXPECT_FALSE(band_source_rows(band_source_view(crop), 20, 5, some));
    // The kernel follows from the crop map: an angle needs the rotated one, default parameters
    // need only the oriented one, and a smaller rectangle without an angle takes the cropped one.
    EXPECT_EQ(band_source_kernel(band_source_view(crop)), BandSourceKernel::Rotated);
    EXPECT_EQ(band_source_kernel(band_source_view(crop_map_of({}, 20, 30))),
              BandSourceKernel::Oriented);
    EXPECT_EQ(
        band_source_kernel(band_source_view(crop_map_of(params_of({{"crop_w", 0.5}}), 20, 30))),
        BandSourceKernel::Cropped);
}

TEST_F(Geometry, AbsurdParametersSaturateAndNeverCrash) {
    const SharedImage in = synthetic_image(16, 12);
    // Well beyond the largest float, about 3.4e38, and beyond any integer type. Converting such a
    // value without clamping it first is undefined behaviour in C++.
    const double huge = 1e40;
    const graph::ParamMap cases[] = {
        params_of({{"angle", huge}}),
        params_of({{"angle", -huge}, {"crop_x", huge}}),
        params_of({{"aspect", huge}}),
        params_of({{"aspect", -huge}, {"turn", huge}}),
        params_of({{"crop_w", huge}, {"crop_h", -huge}, {"turn", 2.5}}),
        params_of({{"crop_x", -huge}, {"crop_y", huge}, {"angle", 1e-30}}),
    };
    for (const graph::ParamMap& p : cases) {
        const auto out = image_of(run_op("tervix.crop_rotate", p, in));
        ASSERT_TRUE(out);
        // The predicted size and the rendered one must saturate in the same way, or a banded
        // render would plan for a picture of another size.
        EXPECT_EQ(crop_rotate_size(p, 16, 12), (Size2{out->width, out->height}));
    }
    // All six names go to both operations with both signs, 24 runs in all, so each operation also
    // receives names that the other tests give only to its counterpart.
    for (const char* type : {"tervix.perspective", "tervix.transform"})
        for (const char* name : {"vertical", "horizontal", "zoom", "move_x", "size", "rotate"})
            for (double v : {huge, -huge}) {
                const auto out = image_of(run_op(type, params_of({{name, v}}), in));
                ASSERT_TRUE(out) << type << " " << name;
                // Neither operation changes the frame: whatever the parameter, the output keeps
                // the 16 by 12 of the input.
                EXPECT_EQ(out->width, 16u);
                EXPECT_EQ(out->height, 12u);
            }
}

// ---- perspective and transform ----

TEST_F(Geometry, PerspectiveMovesTheCornersAndZooms) {
    // With one opaque colour, resampling inside the picture gives that colour back, so a pixel can
    // be compared exactly and alpha shows whether it was covered.
    const SharedImage in = shared(RgbaImage::filled(40, 30, {0.2f, 0.4f, 0.6f, 1.0f}));
    // Default parameters, and a zoom given at its neutral 0, return the input pointer without
    // resampling.
    EXPECT_EQ(image_of(run_op("tervix.perspective", {}, in)), in);
    EXPECT_EQ(image_of(run_op("tervix.perspective", params_of({{"zoom", 0}}), in)), in);
    // Zoom -100: half size in the middle, a transparent border.
    const auto small = image_of(run_op("tervix.perspective", params_of({{"zoom", -100}}), in));
    ASSERT_TRUE(small);
    // At half size the 40 by 30 picture covers columns 10 to 30 and rows 7.5 to 22.5, so (2, 2) is
    // border and (20, 15) lies inside.
    EXPECT_EQ(small->pixel(2, 2), RgbaPixel{});
    EXPECT_EQ(small->pixel(20, 15), in->pixel(20, 15));
    // Zoom 100: enlarged 1.5 times; every pixel still inside.
    const auto big = image_of(run_op("tervix.perspective", params_of({{"zoom", 100}}), in));
    EXPECT_EQ(big->pixel(0, 0)[3], 1.0f);
    // Vertical -100: the top widens beyond the frame, the bottom keeps its corners.
    const SharedImage ramp = shared(coordinate_image(40, 30));
    const auto keystone =
        image_of(run_op("tervix.perspective", params_of({{"vertical", -100}}), ramp));
    // Channel 0 is the source column. The widened top pushes the left edge out of the frame, so
    // output column 0 reads a column further in; at the bottom it still reads column 0 to within
    // 0.3.
    EXPECT_GT(keystone->pixel(0, 0)[0], 0.5f);  // the top row reads inside the picture
    EXPECT_NEAR(keystone->pixel(0, 29)[0], ramp->pixel(0, 29)[0], 0.3f);
    // Zoom -200 collapses the quad: the picture comes back unchanged.
    const auto collapsed =
        image_of(run_op("tervix.perspective", params_of({{"zoom", -200}}), ramp));
    // A collapsed quad cannot be inverted to find source positions. Here the content is compared,
    // not the pointer, so a copy would be accepted too.
    EXPECT_TRUE(same_rows(*collapsed, 0, *ramp, 0, 30));
}

TEST_F(Geometry, TransformMovesScalesAndTurnsAboutThePivot) {
    const SharedImage in = shared(coordinate_image(100, 4));
    // A pivot matters only once something turns or scales about it; on its own it returns the
    // input pointer.
    EXPECT_EQ(image_of(run_op("tervix.transform", params_of({{"pivot_x", 10}}), in)), in);
    const auto moved = image_of(run_op("tervix.transform", params_of({{"move_x", 50}}), in));
    ASSERT_TRUE(moved);
    // The shift is a whole 50 columns, so each output pixel falls on a source pixel and the values
    // match exactly: 60 reads 10 and 50 reads 0. The columns left of 50 have no source and stay
    // transparent.
    EXPECT_EQ(moved->pixel(60, 1), in->pixel(10, 1));
    EXPECT_EQ(moved->pixel(50, 1), in->pixel(0, 1));
    for (std::uint64_t x = 0; x < 50; ++x) EXPECT_EQ(moved->pixel(x, 2), RgbaPixel{}) << x;
    // Size 0 acts as 0.01 %: a speck at the pivot, the rest transparent.
    const auto speck = image_of(run_op("tervix.transform", params_of({{"size", 0}}), in));
    EXPECT_EQ(speck->pixel(10, 1), RgbaPixel{});
    EXPECT_EQ(speck->pixel(90, 3), RgbaPixel{});
    // Rotate 90 about the centre of a 4 x 2 picture: the size stays, the top row lands as a
    // column right of the centre.
    const SharedImage small = shared(coordinate_image(4, 2));
    const auto turned = image_of(run_op("tervix.transform", params_of({{"rotate", 90}}), small));
    EXPECT_EQ(turned->width, 4u);
    EXPECT_EQ(turned->height, 2u);
    // The centre is (2, 1). Both pixels of column 2 lie 0.5 right of it, which the turn maps to
    // 0.5 above it in the source, the middle of row 0. The tolerance absorbs the rounding of sine
    // and cosine at 90 degrees.
    EXPECT_NEAR(turned->pixel(2, 0)[1], 0.0f, 1e-6f);  // source row 0
    EXPECT_NEAR(turned->pixel(2, 1)[1], 0.0f, 1e-6f);
}

// In a band, perspective and transform give those rows of the whole-frame result; without the
// whole frame as input they refuse.
TEST_F(Geometry, BandedRowsEqualTheWholeFrameRows) {
    // The frame is several bands high, so both cases can ask for 256 rows that start well below
    // the top.
    const SharedImage in = synthetic_image(64, 1024);
    struct Case {
        std::string_view type;
        graph::ParamMap params;
        std::uint64_t first, rows;
    };
    const Case cases[] = {
        {"tervix.perspective", params_of({{"vertical", -40}, {"horizontal", 25}, {"zoom", 10}}),
         512, 256},
        {"tervix.transform",
         params_of({{"move_x", 7}, {"move_y", -12}, {"size", 80}, {"rotate", 17}}), 256, 256},
    };
    for (const Case& c : cases) {
        const auto whole = image_of(run_op(c.type, c.params, in));
        ASSERT_TRUE(whole);
        // Declared outside the inner block so that the result outlives the guard, which must be
        // gone before the next one is set up further down.
        OpResult band;
        {
            // run_op has no argument for the band; the guard's scope is what makes the operation
            // return `c.rows` rows from `c.first` on. The input stays the whole frame, because a
            // warped row may read from rows far away.
            const BandFrameGuard frame(BandFrame{64, 1024, c.first, c.rows, false, false});
            band = run_op(c.type, c.params, in);
        }
        ASSERT_TRUE(band) << c.type;
        const auto rows = image_of(band);
        // Must stop the test on failure: same_rows looks only at the widths and would read past a
        // shorter picture.
        ASSERT_EQ(rows->height, c.rows);
        EXPECT_TRUE(same_rows(*rows, 0, *whole, c.first, c.rows)) << c.type;

        // As many rows as the band has, but not the 1024 of the frame. Taking it for the whole
        // input would give wrong pixels without any sign, so an error is expected.
        const SharedImage part = synthetic_image(64, 256);
        const BandFrameGuard frame(BandFrame{64, 1024, c.first, c.rows, false, false});
        const auto refused = run_op(c.type, c.params, part);
        ASSERT_FALSE(refused);
        // The kind marks the failure as one of banded rendering; the message must name the node
        // and both sizes.
        EXPECT_EQ(refused.error().kind, EngineError::Kind::Banded);
        EXPECT_EQ(refused.error().message(),
                  "the banded render cannot follow this graph: 'op' needs its whole input frame "
                  "in a band: the input is 64 by 256, the frame 64 by 1024");
    }
}

// ---- empty pictures ----

TEST_F(Geometry, EmptyPicturesPassEveryRoutine) {
    using Routine = std::function<void(const SharedImage&)>;
    // Wraps a node run as a routine. Type and parameters are captured by value because the closure
    // outlives this call. A failed ASSERT inside it leaves only the closure, so the remaining
    // routines still run.
    const auto op = [](std::string_view type, graph::ParamMap p) {
        return [type, p](const SharedImage& in) { ASSERT_TRUE(run_op(type, p, in)) << type; };
    };
    // Most entries discard their result: they pass if the call returns at all on a picture without
    // pixels. The nodes and the banded sharpening must also report success.
    const std::pair<const char*, Routine> routines[] = {
        {"flip", [](const SharedImage& in) { (void)flip_rgba(in, true, true); }},
        {"turn", [](const SharedImage& in) { (void)turn_rgba_quarters(in, 1); }},
        {"rotate",
         [](const SharedImage& in) {
             (void)rotate_crop_rgba(in, 3, 20, {0.1f, 0, 0.5f, 1});
         }},
        {"plain crop",
         [](const SharedImage& in) {
             (void)rotate_crop_rgba(in, 0, 0, {0.5f, 0, 0.5f, 1});
         }},
        {"reference crop",
         [](const SharedImage& in) { (void)crop_at_reference_size(in, 40, 30, {}); }},
        {"crop node",
         op("tervix.crop_rotate", params_of({{"turn", 1}, {"angle", 3}, {"crop_w", 0.5}}))},
        {"perspective node", op("tervix.perspective", params_of({{"vertical", 30}}))},
        {"transform node", op("tervix.transform", params_of({{"rotate", 30}}))},
        {"quad warp",
         [](const SharedImage& in) { (void)warp_rgba_to_quad(*in, {}, 0, in->height); }},
        {"samplers",
         [](const SharedImage& in) {
             (void)sample_rgba(*in, 0.0f, 0.0f, true, 1.0f);
             (void)sample_bilinear(*in, 0.0f, 0.0f);
         }},
        {"capture sharpening",
         [](const SharedImage& in) {
             // Sharpening works in place and the shared input is const, so it gets its own copy.
             RgbaImage copy = in->clone();
             capture_sharpen_image(copy, 1.0f, 0.8f);
         }},
        {"banded sharpening",
         [](const SharedImage& in) {
             // An uncopied picture of the requested size is enough here: one side is 0, so there
             // are no pixels to fill in.
             const SharpenRowSource rows = [&in](std::uint64_t a, std::uint64_t b) {
                 return std::expected<RgbaImage, EngineError>(RgbaImage::create(in->width, b - a));
             };
             // Setting up the state and asking for all rows are separate steps, and each has to
             // accept a side of 0.
             auto state = capture_sharpen_gate_banded(1.0f, 0.8f, in->width, in->height, rows);
             ASSERT_TRUE(state);
             ASSERT_TRUE(capture_sharpen_banded(*state, 0, in->height, rows));
         }},
        {"smoothing",
         [](const SharedImage& in) {
             (void)guided_smooth_sigma(std::vector<float>(in->pixel_count()), in->width, in->height,
                                       2.0f, kGuidedSmoothEps);
         }},
        {"visible bounds",
         [](const SharedImage& in) {
             (void)visible_bounds_rows({}, 0, in->height,
                                       {in->width, in->values(), {}, false, 0.5f});
         }},
        {"stored rows",
         [](const SharedImage& in) {
             // Angle 0 avoids resampling and angle 3 selects the rotated kernel, so both ways of
             // reading rows meet the empty picture.
             for (double angle : {0.0, 3.0}) {
                 const CropMap c =
                     crop_map_of(params_of({{"angle", angle}}), in->width, in->height);
                 (void)band_source_rows(band_source_view(c), 0, in->height, band_pixels_of(*in, 0));
             }
         }},
    };
    // The three shapes fail differently: 0 by 5 still has rows to loop over, each without pixels,
    // 5 by 0 has a row length but no rows, and 0 by 0 has neither. The first pair spells out its
    // type so that the braced list can be deduced.
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 5}, {5, 0}, {0, 0}}) {
        const SharedImage empty = shared(RgbaImage::create(w, h));
        for (const auto& [name, routine] : routines) {
            // Failures inside a routine are reported at the line of its closure, which is the same
            // for all shapes; the trace adds the routine's name and the size.
            SCOPED_TRACE(std::string(name) + " on " + std::to_string(w) + " x " +
                         std::to_string(h));
            routine(empty);
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
