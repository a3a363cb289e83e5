// Brush strokes of the full-resolution matte: the parse with its bounds, and the coverage stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "app/fullmatte/strokes.h"

namespace tervix::app {
namespace {

std::set<std::pair<int, int>> set_pixels(const std::vector<float>& plane, std::uint32_t width) {
    std::set<std::pair<int, int>> out;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        EXPECT_TRUE(plane[i] == 0.0f || plane[i] == 1.0f);
        if (plane[i] == 1.0f)
            out.insert({static_cast<int>(i % width), static_cast<int>(i / width)});
    }
    return out;
}

BandStroke stroke(std::vector<StrokePoint> points, float radius) {
    return BandStroke{std::move(points), radius, "matte"};
}

TEST(BandStrokes, UsableStrokesOnly) {
    const struct {
        const char* text;
        std::size_t kept;
    } cases[] = {
        {"[]", 0},
        {R"([{"points":[[0.1,0.2]],"radius":0.01,"mode":"matte"}])", 1},
        // Feather, foreground and background strokes, and strokes without points, are not band
        // strokes.
        {R"([{"points":[[0,0],[1,1],[0,0],[1,1],[0,0],[1,1],[0,0],[1,1],[0,0],[1,1]],"radius":0.01,"mode":"feather"}])",
         0},
        {R"([{"points":[[0.5,0.5]],"radius":0.01,"mode":"foreground"},{"points":[[0.5,0.5]],"radius":0.01,"mode":"background"}])",
         0},
        {R"([{"points":[],"radius":0.01,"mode":"matte"}])", 0},
        // The array form of a stroke.
        {R"([[[[0.5,0.5]],0.02,"add"]])", 1},
    };
    for (const auto& c : cases) {
        auto read = parse_band_strokes(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(read->size(), c.kept) << c.text;
    }
    auto one = parse_band_strokes(R"([{"points":[[0.1,0.2],[0.3,0.4]],"radius":0.05,"mode":"x"}])");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].points[1], (StrokePoint{0.3f, 0.4f}));
    EXPECT_FLOAT_EQ((*one)[0].radius, 0.05f);
}

TEST(BandStrokes, PaintStrokesKeepTheirOrder) {
    std::vector<BandStroke> strokes = {{{{0.1f, 0.1f}}, 0.1f, "Feather"},
                                       {{{0.2f, 0.2f}}, 0.1f, "feather"},
                                       {{}, 0.1f, "matte"},
                                       {{{0.3f, 0.3f}}, 0.1f, ""},
                                       {{{0.4f, 0.4f}}, 0.1f, "background"}};
    keep_paint_strokes(strokes);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].mode, "Feather");  // the comparison is exact
    EXPECT_EQ(strokes[1].points[0][0], 0.3f);
}

TEST(BandStrokes, BadTextsNameTheReader) {
    for (const char* text :
         {"", "{}", "[{\"radius\":1}]", "[1]", "[{\"points\":[[0,0]],\"radius\":\"a\"}]", "[] x"}) {
        auto read = parse_band_strokes(text);
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(read.error().starts_with("bad strokes: ")) << read.error();
        EXPECT_GT(read.error().size(), std::string("bad strokes: ").size()) << text;
    }
}

TEST(BandStrokes, BoundsOnTextAndPoints) {
    std::string big = "[";
    big.append(kMaxStrokesTextBytes, ' ');
    big += "]";
    auto too_long = parse_band_strokes(big);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "bad strokes: the text is longer than 16777216 bytes");

    // 1,000,001 points in two strokes.
    const auto points = [](std::size_t n) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += i ? ",[0,0]" : "[0,0]";
        return out + "]";
    };
    const std::string over = "[{\"points\":" + points(500'000) +
                             ",\"radius\":0.1},{\"points\":" + points(500'001) +
                             ",\"radius\":0.1}]";
    ASSERT_LT(over.size(), kMaxStrokesTextBytes);
    auto many = parse_band_strokes(over);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "bad strokes: more than 1000000 points");
    const std::string at = "[{\"points\":" + points(1'000'000) + ",\"radius\":0.1}]";
    EXPECT_TRUE(parse_band_strokes(at));
}

TEST(BandStrokes, NonFinitePointsAndRadiiAreSkipped) {
    // The JSON reader gives infinities for numbers past the float range.
    auto read = parse_band_strokes(R"([{"points":[[1e39,0.5],[0.5,0.5]],"radius":0.01,"mode":"m"},)"
                                   R"({"points":[[0.5,0.5]],"radius":1e39,"mode":"m"},)"
                                   R"({"points":[[0.2,-1e39]],"radius":0.01,"mode":"m"}])");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].points, (std::vector<StrokePoint>{{0.5f, 0.5f}}));
}

TEST(StrokeCoverage, TheStampIsNeverBelowOnePixel) {
    const auto plane = rasterize_band_strokes({stroke({{0.5f, 0.5f}}, 0.0f)}, 100, 100);
    const std::set<std::pair<int, int>> five = {{50, 50}, {49, 50}, {51, 50}, {50, 49}, {50, 51}};
    EXPECT_EQ(set_pixels(plane, 100), five);
}

TEST(StrokeCoverage, EmptyStrokesAndFrames) {
    EXPECT_EQ(set_pixels(rasterize_band_strokes({}, 20, 10), 20).size(), 0u);
    EXPECT_EQ(set_pixels(rasterize_band_strokes({stroke({}, 0.5f)}, 20, 10), 20).size(), 0u);
    EXPECT_TRUE(rasterize_band_strokes({stroke({{0.5f, 0.5f}}, 0.5f)}, 0, 10).empty());
    EXPECT_TRUE(rasterize_band_strokes({stroke({{0.5f, 0.5f}}, 0.5f)}, 10, 0).empty());
    // Two coinciding points stamp the same disc as one.
    EXPECT_EQ(rasterize_band_strokes({stroke({{0.5f, 0.5f}, {0.5f, 0.5f}}, 0.0f)}, 100, 100),
              rasterize_band_strokes({stroke({{0.5f, 0.5f}}, 0.0f)}, 100, 100));
}

TEST(StrokeCoverage, ASegmentFromFarOutsideEndsAtItsPoint) {
    // Its length over the spacing passes 2^64 stamps, so the count saturates: the walk still
    // visits only the stamps near the frame (the last one; float rounding of so long a segment
    // puts it on the left edge) and ends at once.
    const auto plane =
        rasterize_band_strokes({stroke({{2e36f, 0.0f}, {0.5f, 0.5f}}, 0.1f)}, 37, 23);
    const auto pixels = set_pixels(plane, 37);
    EXPECT_FALSE(pixels.empty());
    EXPECT_LE(pixels.size(), 25u);  // one disc of radius 2.3 at most
}

TEST(StrokeCoverage, ALineAlongRow250) {
    // p = 5, spacing 2.5, n = 400: 401 discs of radius 5 along row 250 cover every column.
    const auto plane =
        rasterize_band_strokes({stroke({{0.0f, 0.5f}, {1.0f, 0.5f}}, 0.01f)}, 1000, 500);
    const auto pixels = set_pixels(plane, 1000);
    for (int x = 0; x < 1000; ++x) {
        EXPECT_TRUE(pixels.contains({x, 250})) << x;
        EXPECT_TRUE(pixels.contains({x, 246})) << x;  // 4 rows off: inside every disc's reach
    }
    for (const auto& [x, y] : pixels) EXPECT_LE(std::abs(y - 250), 5);
    EXPECT_TRUE(pixels.contains({0, 245}));
    EXPECT_TRUE(pixels.contains({500, 255}));
    // The last disc is centred at x = 1000, one past the last column.
    EXPECT_FALSE(pixels.contains({999, 255}));
    EXPECT_FALSE(pixels.contains({500, 244}));
}

TEST(StrokeCoverage, StampsClipAtTheEdges) {
    // Centred left of the frame: only the part of the disc inside it.
    const auto left =
        set_pixels(rasterize_band_strokes({stroke({{-0.02f, 0.5f}}, 0.03f)}, 100, 100), 100);
    ASSERT_FALSE(left.empty());
    for (const auto& [x, y] : left) EXPECT_LE((x + 2) * (x + 2) + (y - 50) * (y - 50), 9);
    // Beyond the right or bottom edge by more than the radius: nothing.
    EXPECT_TRUE(
        set_pixels(rasterize_band_strokes({stroke({{1.1f, 0.5f}}, 0.03f)}, 100, 100), 100).empty());
    EXPECT_TRUE(
        set_pixels(rasterize_band_strokes({stroke({{0.5f, 1.1f}}, 0.03f)}, 100, 100), 100).empty());
}

TEST(StrokeCoverage, AFarSegmentStampsOnlyWhereItCrossesTheFrame) {
    // A segment two thousand frames long across the middle row: eight million stamps along it,
    // of which only those near the frame are visited (how few is BM_StrokeCoverageFarSegment in
    // bench/app/full_matte_waits_bench.cpp), and the part inside is covered.
    const auto far =
        rasterize_band_strokes({stroke({{-1000.0f, 0.5f}, {1000.0f, 0.5f}}, 0.05f)}, 100, 100);
    const auto pixels = set_pixels(far, 100);
    for (int x = 0; x < 100; ++x) EXPECT_TRUE(pixels.contains({x, 50})) << x;
    const auto beside =
        rasterize_band_strokes({stroke({{-1000.0f, 3.0f}, {1000.0f, 3.0f}}, 0.05f)}, 100, 100);
    EXPECT_TRUE(set_pixels(beside, 100).empty());
    // Coordinates past any frame, and a diagonal that misses it.
    EXPECT_TRUE(set_pixels(rasterize_band_strokes(
                               {stroke({{-1e30f, -1e30f}, {1e30f, -1e30f}}, 0.05f)}, 100, 100),
                           100)
                    .empty());
    EXPECT_TRUE(
        set_pixels(rasterize_band_strokes({stroke({{2.0f, 0.0f}, {0.0f, -2.0f}}, 0.01f)}, 100, 100),
                   100)
            .empty());
}

}  // namespace
}  // namespace tervix::app
