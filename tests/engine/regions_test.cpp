// The region rasteriser and its exact-area kernels: polygons and ellipses against independent
// oracles (the polygon clipped to each pixel square; the ellipse's chord integrated finely), the
// even-odd rule on self-intersecting outlines against a supersampled reference, and the region
// rules (corner cutting, combine ops, marquee extension, keys, channel windows).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/regions.h"

namespace tervix::engine {
namespace {

using Poly = std::vector<std::array<double, 2>>;

// Sutherland-Hodgman clip of a polygon (frame pixels) to one axis half-plane.
Poly clip(const Poly& in, int axis, double bound, bool keep_above) {
    Poly out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto& a = in[i];
        const auto& b = in[(i + 1) % in.size()];
        const bool ia = keep_above ? a[axis] >= bound : a[axis] <= bound;
        const bool ib = keep_above ? b[axis] >= bound : b[axis] <= bound;
        if (ia) out.push_back(a);
        if (ia != ib) {
            const double t = (bound - a[axis]) / (b[axis] - a[axis]);
            out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
        }
    }
    return out;
}

double shoelace(const Poly& p) {
    double s = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[i];
        const auto& b = p[(i + 1) % p.size()];
        s += a[0] * b[1] - b[0] * a[1];
    }
    return std::fabs(s) * 0.5;
}

// Exact coverage of pixel (x, y) by a simple (convex or not) polygon in frame pixels.
double pixel_area(const Poly& poly, double x, double y) {
    Poly p = clip(poly, 0, x, true);
    p = clip(p, 0, x + 1.0, false);
    p = clip(p, 1, y, true);
    p = clip(p, 1, y + 1.0, false);
    return p.size() < 3 ? 0.0 : shoelace(p);
}

std::vector<float> polygon_plane(const std::vector<PointF>& pts, std::uint64_t w, std::uint64_t h,
                                 const FrameGeometry& frame) {
    std::vector<float> plane(w * h, -1.0f);
    fill_polygon_coverage(pts, w, h, plane, frame);
    return plane;
}

struct PolygonCase {
    const char* name;
    std::vector<PointF> points;  // frame fractions of a 40 x 30 frame
    FrameGeometry frame;         // window of 40 x 30 (or smaller) pixels
};

TEST(PolygonCoverage, SimplePolygonsMatchTheClippedAreaOfEveryPixel) {
    const std::vector<PolygonCase> cases = {
        {"pixel-aligned rectangle",
         {{0.25f, 0.2f}, {0.75f, 0.2f}, {0.75f, 0.8f}, {0.25f, 0.8f}},
         {40, 30, 0, 0}},
        {"triangle", {{0.11f, 0.13f}, {0.93f, 0.37f}, {0.41f, 0.97f}}, {40, 30, 0, 0}},
        {"concave arrow", {{0.1f, 0.1f}, {0.9f, 0.5f}, {0.1f, 0.9f}, {0.4f, 0.5f}}, {40, 30, 0, 0}},
        {"steep sliver", {{0.5f, 0.01f}, {0.52f, 0.99f}, {0.49f, 0.6f}}, {40, 30, 0, 0}},
        {"partly left of the window", {{-0.3f, 0.1f}, {0.6f, 0.3f}, {0.2f, 0.9f}}, {40, 30, 7, 0}},
        {"band window",
         {{0.05f, 0.05f}, {0.95f, 0.15f}, {0.7f, 0.95f}, {0.2f, 0.7f}},
         {40, 30, 0, 11}},
    };
    for (const PolygonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t w = 40 - static_cast<std::uint64_t>(c.frame.x0);
        const std::uint64_t h = 30 - static_cast<std::uint64_t>(c.frame.y0);
        Poly poly;
        for (const PointF& p : c.points)
            poly.push_back({static_cast<double>(p[0]) * 40.0, static_cast<double>(p[1]) * 30.0});
        const std::vector<float> plane = polygon_plane(c.points, w, h, c.frame);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                ASSERT_NEAR(plane[y * w + x],
                            pixel_area(poly, static_cast<double>(x + c.frame.x0),
                                       static_cast<double>(y + c.frame.y0)),
                            1e-6)
                    << "pixel " << x << ", " << y;
    }
}

// Even-odd coverage of pixel (x, y) sampled on a 64 x 64 grid.
double supersampled(const std::vector<std::array<double, 2>>& poly, double x, double y) {
    int inside = 0;
    for (int j = 0; j < 64; ++j) {
        for (int i = 0; i < 64; ++i) {
            const double px = x + (i + 0.5) / 64.0, py = y + (j + 0.5) / 64.0;
            bool in = false;
            for (std::size_t k = 0; k < poly.size(); ++k) {
                const auto& a = poly[k];
                const auto& b = poly[(k + 1) % poly.size()];
                if ((a[1] > py) != (b[1] > py) &&
                    px < a[0] + (py - a[1]) * (b[0] - a[0]) / (b[1] - a[1]))
                    in = !in;
            }
            inside += in ? 1 : 0;
        }
    }
    return inside / 4096.0;
}

TEST(PolygonCoverage, SelfIntersectingOutlinesFollowTheEvenOddRule) {
    const std::vector<std::pair<const char*, std::vector<PointF>>> cases = {
        {"bow-tie", {{0.1f, 0.1f}, {0.9f, 0.9f}, {0.9f, 0.1f}, {0.1f, 0.9f}}},
        {"pentagram",
         {{0.5f, 0.05f}, {0.78f, 0.93f}, {0.04f, 0.4f}, {0.96f, 0.4f}, {0.22f, 0.93f}}},
        {"overlapping loops",
         {{0.1f, 0.2f},
          {0.7f, 0.2f},
          {0.7f, 0.8f},
          {0.3f, 0.8f},
          {0.3f, 0.4f},
          {0.9f, 0.4f},
          {0.9f, 0.6f},
          {0.1f, 0.6f}}},
    };
    for (const auto& [name, points] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::array<double, 2>> poly;
        // Edges parallel to an axis lie on pixel boundaries and no edge runs through the sample
        // points, so the 64 x 64 samples carry no quantisation error of their own there.
        for (const PointF& p : points) poly.push_back({p[0] * 20.0, p[1] * 10.0});
        const std::vector<float> plane = polygon_plane(points, 20, 10, {20, 10, 0, 0});
        for (std::uint64_t y = 0; y < 10; ++y)
            for (std::uint64_t x = 0; x < 20; ++x)
                ASSERT_NEAR(plane[y * 20 + x], supersampled(poly, x, y), 2e-3)
                    << "pixel " << x << ", " << y;
    }
}

TEST(PolygonCoverage, BowTieCoversBothLobesAndADoubledLoopNothing) {
    const std::vector<float> bow = polygon_plane(
        {{0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}}, 20, 20, {20, 20, 0, 0});
    EXPECT_FLOAT_EQ(bow[10 * 20 + 1], 1.0f);   // left lobe
    EXPECT_FLOAT_EQ(bow[10 * 20 + 18], 1.0f);  // right lobe
    EXPECT_FLOAT_EQ(bow[1 * 20 + 10], 0.0f);   // above the crossing
    const std::vector<PointF> square = {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.8f, 0.8f}, {0.2f, 0.8f}};
    std::vector<PointF> twice = square;
    twice.insert(twice.end(), square.begin(), square.end());
    for (float v : polygon_plane(twice, 20, 20, {20, 20, 0, 0})) ASSERT_NEAR(v, 0.0f, 1e-9);
}

TEST(PolygonCoverage, FewerThanThreePointsOrAnEmptyPlaneDrawNothing) {
    std::vector<float> plane(16, -1.0f);
    fill_polygon_coverage(std::vector<PointF>{{0.0f, 0.0f}, {1.0f, 1.0f}}, 4, 4, plane,
                          {4, 4, 0, 0});
    for (float v : plane) EXPECT_EQ(v, -1.0f);
    fill_polygon_coverage(std::vector<PointF>{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}}, 0, 4,
                          plane, {4, 4, 0, 0});
    for (float v : plane) EXPECT_EQ(v, -1.0f);
    // A non-finite point drops its two edges; what remains still fills without a fault.
    const float inf = std::numeric_limits<float>::infinity();
    fill_polygon_coverage(
        std::vector<PointF>{{0.0f, 0.0f}, {inf, 0.5f}, {1.0f, 1.0f}, {0.0f, 1.0f}}, 4, 4, plane,
        {4, 4, 0, 0});
    for (float v : plane) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
}

// The ellipse's exact coverage of pixel (x, y), by fine integration of its chord.
double ellipse_pixel(double cx, double cy, double rx, double ry, double x, double y) {
    constexpr int kSteps = 40000;
    double area = 0.0;
    for (int k = 0; k < kSteps; ++k) {
        const double px = x + (k + 0.5) / kSteps;
        const double u = (px - cx) / rx;
        if (std::fabs(u) >= 1.0) continue;
        const double half = ry * std::sqrt(1.0 - u * u);
        const double top = std::max(y, cy - half), bottom = std::min(y + 1.0, cy + half);
        if (bottom > top) area += (bottom - top) / kSteps;
    }
    return area;
}

TEST(MarqueeCoverage, EllipseMatchesItsAreaInEveryPixel) {
    const MarqueeShape s{3.3f, 17.9f, 2.6f, 11.1f, true};
    const double cx = (3.3 + 17.9) / 2, cy = (2.6 + 11.1) / 2;
    const double rx = (17.9 - 3.3) / 2, ry = (11.1 - 2.6) / 2;
    double total = 0.0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 21; ++x) {
            const float v = marquee_pixel_coverage(s, x, y);
            total += v;
            ASSERT_NEAR(v, ellipse_pixel(cx, cy, rx, ry, x, y), 1e-6) << x << ", " << y;
        }
    EXPECT_NEAR(total, std::numbers::pi * rx * ry, 1e-4);
}

TEST(MarqueeCoverage, EdgeCases) {
    // A box from 10.25 to 10.75 covers column 10 by half.
    EXPECT_FLOAT_EQ(marquee_pixel_coverage({10.25f, 10.75f, 0.0f, 5.0f, false}, 10, 2), 0.5f);
    EXPECT_FLOAT_EQ(marquee_pixel_coverage({10.25f, 10.75f, 0.0f, 5.0f, false}, 11, 2), 0.0f);
    // An ellipse inside one pixel gives that pixel its area.
    const float tiny = marquee_pixel_coverage({4.2f, 4.8f, 7.1f, 7.5f, true}, 4, 7);
    EXPECT_NEAR(tiny, std::numbers::pi * 0.3 * 0.2, 1e-6);
    EXPECT_NEAR(disc_rect_area(-1.0, 1.0, -1.0, 1.0), std::numbers::pi, 1e-12);
    EXPECT_NEAR(disc_rect_area(0.0, 1.0, 0.0, 1.0), std::numbers::pi / 4.0, 1e-12);
    EXPECT_EQ(disc_rect_area(1.5, 2.0, 0.0, 1.0), 0.0);
}

TEST(Outlines, CornerCuttingPassesAndBezierSegments) {
    const std::vector<PointF> tri = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
    struct Case {
        float smooth;
        std::size_t points;
    };
    for (const Case c : {Case{0.0f, 3}, Case{0.1f, 3}, Case{0.2f, 6}, Case{0.5f, 12},
                         Case{1.0f, 24}, Case{5.0f, 24}, Case{-1.0f, 3}})
        EXPECT_EQ(corner_cut_path(tri, c.smooth).size(), c.points) << c.smooth;
    const std::vector<PointF> cut = corner_cut_path(tri, 0.2f);
    EXPECT_FLOAT_EQ(cut[0][0], 0.25f);
    EXPECT_FLOAT_EQ(cut[1][0], 0.75f);
    EXPECT_EQ(corner_cut_path(std::vector<PointF>{{0.0f, 0.0f}, {1.0f, 1.0f}}, 1.0f).size(), 2u);

    const std::vector<AnchorF> plain = {{0.1f, 0.1f, 0, 0}, {0.9f, 0.1f, 0, 0}, {0.5f, 0.9f, 0, 0}};
    EXPECT_EQ(bezier_outline(plain),
              (std::vector<PointF>{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}}));
    std::vector<AnchorF> curved = plain;
    curved[1][2] = 0.1f;  // anchors 0 -> 1 and 1 -> 2 curve, 2 -> 0 stays a corner
    EXPECT_EQ(bezier_outline(curved).size(), 16u + 16u + 1u);
    EXPECT_EQ(bezier_outline(std::vector<AnchorF>{{0.3f, 0.4f, 1, 1}}).size(), 1u);
    EXPECT_TRUE(bezier_outline({}).empty());
}

// ---- the rasteriser through region texts ----

std::vector<float> raster(std::string_view json, std::uint64_t w, std::uint64_t h,
                          const FrameGeometry& frame, std::vector<float> start = {},
                          const RgbaImage* image = nullptr) {
    auto regions = parse_regions_json(json);
    EXPECT_TRUE(regions) << json;
    if (start.empty()) start.assign(w * h, 0.0f);
    RgbaImage blank = RgbaImage::create(w, h);
    rasterize_regions(start, regions ? *regions : std::vector<Region>{}, image ? *image : blank,
                      nullptr, w, h, frame);
    return start;
}

TEST(RasterizeRegions, CombineOpsInListOrder) {
    const FrameGeometry f{10, 10, 0, 0};
    constexpr std::string_view kBox = R"({"kind":"marquee","x0":0,"y0":0,"x1":0.5,"y1":1)";
    struct Case {
        std::string json;
        float at_left;   // pixel (2, 5)
        float at_right;  // pixel (7, 5)
    };
    const std::vector<Case> cases = {
        {"[" + std::string(kBox) + "}]", 1.0f, 0.0f},
        {"[" + std::string(kBox) + R"(,"op":"intersect"}])", 0.0f, 0.0f},
        {"[" + std::string(kBox) +
             R"(},{"kind":"marquee","x0":0.5,"y0":0,"x1":1,"y1":1,"op":"replace"}])",
         0.0f, 1.0f},
        {"[" + std::string(kBox) +
             R"(},{"kind":"marquee","x0":0,"y0":0,"x1":0,"y1":0,"op":"replace"}])",
         0.0f, 0.0f},
        {"[" + std::string(kBox) +
             R"(},{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1,"op":"subtract"}])",
         0.0f, 0.0f},
        {"[" + std::string(kBox) +
             R"(},{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1,"op":"add"}])",
         1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const std::vector<float> p = raster(c.json, 10, 10, f);
        EXPECT_FLOAT_EQ(p[5 * 10 + 2], c.at_left) << c.json;
        EXPECT_FLOAT_EQ(p[5 * 10 + 7], c.at_right) << c.json;
    }
    // An empty list leaves the plane as it was.
    EXPECT_EQ(raster("[]", 2, 1, f, {0.3f, 0.7f}), (std::vector<float>{0.3f, 0.7f}));
}

TEST(RasterizeRegions, MarqueesBeyondTheFrame) {
    // A 200 x 100 window at (-50, -20) of a 100 x 60 frame.
    const FrameGeometry f{100, 60, -50, -20};
    const std::string box = R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1}])";
    const std::string ellipse =
        R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1,"shape":"ellipse"}])";
    auto plain = parse_regions_json(box);
    ASSERT_TRUE(plain);
    const std::vector<Region> extended = extend_edge_marquees(*plain);
    std::vector<float> p(200 * 100, 0.0f);
    RgbaImage img = RgbaImage::create(200, 100);
    rasterize_regions(p, extended, img, nullptr, 200, 100, f);
    for (float v : p) ASSERT_EQ(v, 1.0f);
    const std::vector<float> e = raster(ellipse, 200, 100, f);
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_EQ(e[50 * 200 + 100], 1.0f);  // the frame's centre
    // Unextended, the box stops at the frame.
    const std::vector<float> b = raster(box, 200, 100, f);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_EQ(b[20 * 200 + 50], 1.0f);
}

TEST(RasterizeRegions, ExtendEdgeMarquees) {
    auto regions =
        parse_regions_json(R"([{"kind":"marquee","x0":0.6,"y0":1,"x1":0,"y1":0.2},)"
                           R"({"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1,"shape":"ellipse"},)"
                           R"({"kind":"marquee","x0":0.2,"y0":0.3,"x1":0.4,"y1":0.5}])");
    ASSERT_TRUE(regions);
    const std::vector<Region> out = extend_edge_marquees(*regions);
    const auto& a = std::get<MarqueeRegion>(out[0]);
    EXPECT_EQ((std::array{a.x0, a.y0, a.x1, a.y1}), (std::array{-4.0f, 0.2f, 0.6f, 5.0f}));
    EXPECT_EQ(out[1], (*regions)[1]);
    const auto& c = std::get<MarqueeRegion>(out[2]);
    EXPECT_EQ((std::array{c.x0, c.y0, c.x1, c.y1}), (std::array{0.2f, 0.3f, 0.4f, 0.5f}));
}

RgbaImage two_tone(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float* p = img.row(y) + 4 * x;
            const float v = x < w / 2 ? 0.2f : 0.8f;
            p[0] = v, p[1] = v * 0.5f, p[2] = 0.1f, p[3] = 1.0f;
        }
    return img;
}

TEST(RasterizeRegions, ColourKeysAndChannelWindows) {
    const RgbaImage img = two_tone(8, 4);
    const FrameGeometry f{8, 4, 0, 0};
    struct Case {
        const char* json;
        float left;
        float right;
    };
    const Case cases[] = {
        {R"([{"kind":"key","x":0.1,"y":0.5,"tolerance":0.05}])", 1.0f, 0.0f},
        {R"([{"kind":"key","x":0.9,"y":0.5,"tolerance":0.05,"space":"luma"}])", 0.0f, 1.0f},
        {R"([{"kind":"samples","points":[[0.1,0.1],[0.9,0.9]],"tolerance":0.01}])", 1.0f, 1.0f},
        // lo 0.8 / hi 0.2 is the window [0.2, 0.8] of the encoded red channel.
        {R"([{"kind":"range","channel":"red","lo":0.95,"hi":0.6}])", 0.0f, 1.0f},
        {R"([{"kind":"range","channel":"red","lo":0.8,"hi":0.2}])", 1.0f, 0.0f},
        {R"([{"kind":"range","channel":"depth","lo":0,"hi":1}])", 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const std::vector<float> p = raster(c.json, 8, 4, f, {}, &img);
        EXPECT_FLOAT_EQ(p[1 * 8 + 1], c.left) << c.json;
        EXPECT_FLOAT_EQ(p[1 * 8 + 6], c.right) << c.json;
    }
    // A picture smaller than the plane gives no coverage beyond its pixels.
    const RgbaImage small = two_tone(4, 2);
    std::vector<float> plane(8 * 4, 0.0f);
    auto key = parse_regions_json(R"([{"kind":"key","x":0.1,"y":0.1,"tolerance":0.05}])");
    ASSERT_TRUE(key);
    rasterize_regions(plane, *key, small, nullptr, 8, 4, f);
    EXPECT_FLOAT_EQ(plane[0], 1.0f);
    for (std::size_t i = 8; i < plane.size(); ++i) EXPECT_EQ(plane[i], 0.0f) << i;
}

TEST(RasterizeRegions, SampleColourClampsIntoTheImage) {
    const RgbaImage img = two_tone(8, 4);
    EXPECT_EQ(sample_color_at(img, 1.0f, 1.0f, {8, 4, 0, 0})[0], 0.8f);
    EXPECT_EQ(sample_color_at(img, -3.0f, 0.5f, {8, 4, 0, 0})[0], 0.2f);
    // The window starts at frame column 4: frame point 0.6 is window column 0 (clamped).
    EXPECT_EQ(sample_color_at(img, 0.1f, 0.5f, {16, 4, 4, 0})[0], 0.2f);
    EXPECT_EQ(sample_color_at(RgbaImage::create(0, 0), 0.5f, 0.5f, {8, 4, 0, 0}),
              (Rgb{0.0f, 0.0f, 0.0f}));
}

TEST(RasterizeRegions, BrushTrailAndBandWindows) {
    constexpr std::string_view kRegions =
        R"([{"kind":"brush","points":[[0.1,0.2],[0.8,0.7]],"radius":0.08},)"
        R"({"kind":"path","points":[[0.5,0.05],[0.95,0.5],[0.5,0.95],[0.05,0.5]],"smooth":0.5,"op":"subtract"},)"
        R"({"kind":"bezier","points":[[0.2,0.2,0.1,0],[0.8,0.3,0,0.1],[0.4,0.9,0,0]],"op":"add"}])";
    const std::vector<float> full = raster(kRegions, 50, 40, {50, 40, 0, 0});
    EXPECT_GT(full[static_cast<std::size_t>(8 * 50 + 5)], 0.9f);  // on the brush trail
    // Rows 13..29 as a band of the same frame: the same values bit for bit.
    const std::vector<float> band = raster(kRegions, 50, 17, {50, 40, 0, 13});
    for (std::uint64_t i = 0; i < band.size(); ++i) ASSERT_EQ(band[i], full[13 * 50 + i]) << i;
}

TEST(RasterizeRegions, NeedsPixelsOnlyForKeysAndSamples) {
    EXPECT_TRUE(regions_need_pixels(R"([{"kind":"key","x":0,"y":0,"tolerance":0.1}])"));
    EXPECT_TRUE(regions_need_pixels(R"([{"kind":"samples","points":[],"tolerance":0.1}])"));
    EXPECT_FALSE(regions_need_pixels(R"([{"kind":"range","lo":0,"hi":1}])"));
    EXPECT_FALSE(regions_need_pixels("not json"));
}

}  // namespace
}  // namespace tervix::engine
