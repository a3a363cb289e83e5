// Plane helpers, click segmentation and the stack statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/plane_helpers.h"
#include "engine/segment.h"
#include "engine/stack_stats.h"

namespace tervix::engine {
namespace {

TEST(PlaneHelpers, BoxMeanClipsAtTheBorders) {
    const std::vector<float> flat(12, 0.25f);
    for (float v : box_mean_plane(flat, 4, 3, 9)) EXPECT_FLOAT_EQ(v, 0.25f);
    // 1 x 5 at radius 1: the columns pass averages 2 samples at the ends, 3 inside.
    const std::vector<float> col{3, 0, 0, 0, 6};
    EXPECT_EQ(box_mean_plane(col, 1, 5, 1), (std::vector<float>{1.5f, 1.0f, 0.0f, 2.0f, 3.0f}));
    const std::vector<float> p{1, 2, 3, 4};
    EXPECT_EQ(box_mean_plane(p, 2, 2, 0), p);
}

TEST(PlaneHelpers, EdgeAwareSlope) {
    const std::vector<float> ramp{0, 1, 2, 3, 4};
    struct Case {
        std::vector<float> plane;
        std::uint64_t index;
        float threshold;
        float want;
    };
    const Case cases[] = {
        {ramp, 2, 10.0f, 1.0f},           {ramp, 0, 10.0f, 1.0f}, {ramp, 4, 10.0f, 1.0f},
        {{0, 1, 9, 3, 4}, 1, 2.0f, 1.0f},  // the step on the right is refused
        {{0, 9, 1, 9, 4}, 2, 2.0f, 0.0f},  // steps on both sides
        {{2, 2, 2}, 1, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(edge_aware_slope(c.plane, c.plane.size(), 1, c.index, true, c.threshold),
                        c.want);
    // Along y on a 1-wide column.
    EXPECT_FLOAT_EQ(edge_aware_slope(ramp, 1, 5, 2, false, 10.0f), 1.0f);
}

TEST(PlaneHelpers, OklabGuide) {
    const float white[3] = {1, 1, 1};
    float l = 0, a = 0, b = 0;
    oklab_guide_pixel(white, l, a, b);
    EXPECT_NEAR(l, 1.0f, 1e-4);
    EXPECT_NEAR(a, 0.0f, 1e-3);
    EXPECT_NEAR(b, 0.0f, 1e-3);
    const float below[3] = {-1, 0, 0};
    oklab_guide_pixel(below, l, a, b);
    EXPECT_EQ(l, 0.0f);
}

TEST(PlaneHelpers, RasterRows) {
    RgbaImage src = RgbaImage::create(2, 1);
    const float values[] = {0, 0, 0, 1, 1, 2, 3, 1};
    std::copy(std::begin(values), std::end(values), src.data.begin());
    float row[4];
    resample_row_plane({&src, 0, 4, 1}, 0, row);
    EXPECT_EQ(std::vector<float>(row, row + 4), (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
    float rgba[16];
    resample_row_rgba({&src, 0, 4, 1}, 0, rgba);
    EXPECT_FLOAT_EQ(rgba[4 * 1 + 2], 0.75f);
    EXPECT_FLOAT_EQ(rgba[4 * 3 + 3], 1.0f);
    // In a band from frame row 100 of a 1000-row output, band row 0 is frame row 100.
    RgbaImage tall = RgbaImage::create(1, 10);
    for (std::uint64_t y = 0; y < 10; ++y) tall.data[4 * y] = static_cast<float>(y);
    float band_row = 0, full_row = 0;
    resample_row_plane({&tall, 100, 1, 1000}, 0, &band_row);
    resample_row_plane({&tall, 0, 1, 1000}, 100, &full_row);
    EXPECT_EQ(band_row, full_row);
}

RgbaImage blocks(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float* p = img.row(y) + 4 * x;
            p[0] = static_cast<float>(x / 10 + 10 * (y / 10));
            p[3] = 1.0f;
        }
    return img;
}

TEST(Segment, DownscaleAveragesBlocks) {
    const RgbaImage img = blocks(100, 50);
    const RgbaImage same = segment_downscale(img, 200);
    EXPECT_TRUE(std::equal(same.data.begin(), same.data.end(), img.data.begin(), img.data.end()));
    const RgbaImage small = segment_downscale(img, 10);
    ASSERT_EQ(small.width, 10u);
    ASSERT_EQ(small.height, 5u);
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 10; ++x)
            EXPECT_FLOAT_EQ(small.row(y)[4 * x], static_cast<float>(x + 10 * y));
    const RgbaImage line = segment_downscale(RgbaImage::create(1000, 1), 320);
    EXPECT_EQ(line.width, 320u);
    EXPECT_EQ(line.height, 1u);
}

TEST(Segment, GraphLabels) {
    const RgbaImage uniform = RgbaImage::filled(30, 20, {0.3f, 0.3f, 0.3f, 1.0f});
    EXPECT_EQ(label_count(segment_graph(uniform, 0.05f, 24)), 1u);
    EXPECT_TRUE(segment_graph(RgbaImage::create(0, 5), 1.0f, 1).empty());
    // Four flat blocks of distinct colours stay four regions; k = 0 merges only equal pixels,
    // and a minimum size above a block merges blocks.
    const RgbaImage four = blocks(20, 20);
    EXPECT_EQ(label_count(segment_graph(four, 0.05f, 1)), 4u);
    EXPECT_EQ(label_count(segment_graph(four, 0.0f, 1)), 4u);
    EXPECT_LT(label_count(segment_graph(four, 0.0f, 150)), 4u);
    // Two equal pixels: the root is the first end of the edge.
    const RgbaImage pair = RgbaImage::filled(2, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    EXPECT_EQ(segment_graph(pair, 1.0f, 1), (std::vector<std::uint32_t>{0, 0}));
}

TEST(Segment, LabelsMatchAStableSortOfTheEdges) {
    // A picture with many equal and near-equal weights: the labels equal those of the plain
    // algorithm over a stable sort by weight.
    RgbaImage img = RgbaImage::create(23, 17);
    std::uint32_t seed = 7;
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        img.data[4 * i] = static_cast<float>((seed >> 20) % 4) * 0.25f;
        img.data[4 * i + 1] = static_cast<float>((seed >> 12) % 3) * 0.1f;
        img.data[4 * i + 3] = 1.0f;
    }
    struct E {
        float weight;
        std::uint32_t a, b;
    };
    std::vector<E> edges;
    const std::uint64_t w = img.width, h = img.height;
    const auto dist = [&](std::uint64_t p, std::uint64_t q) {
        const float* u = img.data.data() + 4 * p;
        const float* v = img.data.data() + 4 * q;
        const float dr = u[0] - v[0], dg = u[1] - v[1], db = u[2] - v[2];
        return std::sqrt(dr * dr + dg * dg + db * db);
    };
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto i = static_cast<std::uint32_t>(y * w + x);
            if (x + 1 < w) edges.push_back({dist(i, i + 1), i, i + 1});
            if (y + 1 < h) edges.push_back({dist(i, i + w), i, static_cast<std::uint32_t>(i + w)});
        }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const E& p, const E& q) { return p.weight < q.weight; });
    const float k = 0.3f;
    SegmentForest f;
    for (std::uint32_t i = 0; i < w * h; ++i) f.parent.push_back(i);
    f.size.assign(w * h, 1);
    f.threshold.assign(w * h, k);
    for (const E& e : edges) {
        const auto ra = find_segment(f, e.a), rb = find_segment(f, e.b);
        if (ra == rb || !(e.weight <= std::min(f.threshold[ra], f.threshold[rb]))) continue;
        const auto root = union_segments(f, ra, rb);
        f.threshold[root] = e.weight + k / static_cast<float>(f.size[root]);
    }
    for (const E& e : edges) {
        const auto ra = find_segment(f, e.a), rb = find_segment(f, e.b);
        if (ra != rb && (f.size[ra] < 5 || f.size[rb] < 5)) union_segments(f, ra, rb);
    }
    std::vector<std::uint32_t> want;
    for (std::uint32_t i = 0; i < w * h; ++i) want.push_back(find_segment(f, i));
    EXPECT_EQ(segment_graph(img, k, 5), want);
}

TEST(Segment, UnionBySizeKeepsTheFirstRootOnTies) {
    SegmentForest f{{0, 1, 2}, {1, 1, 3}, {}};
    EXPECT_EQ(union_segments(f, 0, 1), 0u);
    EXPECT_EQ(f.size[0], 2u);
    EXPECT_EQ(union_segments(f, 0, 2), 2u);  // the larger survives
    EXPECT_EQ(f.size[2], 5u);
    EXPECT_EQ(find_segment(f, 1), 2u);
}

TEST(Segment, CoverageGrid) {
    // Left half label 0, right half label 5, on 4 x 2.
    const std::vector<std::uint32_t> labels{0, 0, 5, 5, 0, 0, 5, 5};
    EXPECT_EQ(region_coverage_grid(labels, 4, 2, 0.1f, 0.5f, 2),
              (std::vector<std::uint8_t>{255, 0, 255, 0}));
    // A click at x = 1.0 uses the last column.
    EXPECT_EQ(region_coverage_grid(labels, 4, 2, 1.0f, 0.0f, 1), (std::vector<std::uint8_t>{127}));
    EXPECT_EQ(region_coverage_grid(labels, 4, 2, std::nanf(""), -3.0f, 1),
              (std::vector<std::uint8_t>{127}));
    // More cells than pixels: the cells without pixels stay 0.
    const auto big = region_coverage_grid(labels, 4, 2, 0.0f, 0.0f, 8);
    EXPECT_EQ(big.size(), 64u);
    EXPECT_EQ(big[0], 255);
    EXPECT_EQ(big[1], 0);
    EXPECT_EQ(region_coverage_grid(labels, 3, 2, 0.0f, 0.0f, 2), std::vector<std::uint8_t>(4, 0));
}

TEST(Segment, UncoveredCellsTakeTheirNeighbours) {
    // On 4 x 2 with 8 cells a side, only rows 0 and 4 and even columns receive pixels: filled, the
    // left region covers the left half of every row.
    const std::vector<std::uint32_t> labels{0, 0, 5, 5, 0, 0, 5, 5};
    auto grid = region_coverage_grid(labels, 4, 2, 0.0f, 0.0f, 8);
    fill_uncovered_cells(grid, 4, 2, 8);
    for (std::size_t row = 0; row < 8; ++row)
        EXPECT_EQ(std::vector<std::uint8_t>(grid.begin() + row * 8, grid.begin() + row * 8 + 8),
                  (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 0}))
            << "row " << row;
    // A 3:2 picture segmented at 320 x 213 asked for 224 cells: no stripe of empty rows.
    const std::vector<std::uint32_t> uniform(320 * 213, 7);
    auto whole = region_coverage_grid(uniform, 320, 213, 0.5f, 0.5f, 224);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), 0), 11 * 224);
    fill_uncovered_cells(whole, 320, 213, 224);
    EXPECT_EQ(whole, std::vector<std::uint8_t>(224 * 224, 255));
    // A map at least as large as the grid on both axes is left as it is; a wrong size is ignored.
    auto coarse = region_coverage_grid(labels, 4, 2, 0.0f, 0.0f, 2);
    fill_uncovered_cells(coarse, 4, 2, 2);
    EXPECT_EQ(coarse, (std::vector<std::uint8_t>{255, 0, 255, 0}));
    std::vector<std::uint8_t> odd(5, 9);
    fill_uncovered_cells(odd, 4, 2, 2);
    EXPECT_EQ(odd, std::vector<std::uint8_t>(5, 9));
}

TEST(StackStats, RatiosPositiveValuesAndRoots) {
    EXPECT_EQ(exposure_ratio_samples(std::vector<float>{0.25f, 0.5f, 0.01f},
                                     std::vector<float>{0.5f, 0.95f, 0.5f}),
              (std::vector<float>{2.0f}));
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(relative_positive_values(std::vector<float>{2, -1, 0, 4, inf}, 2.0),
              (std::vector<float>{1.0f, 2.0f}));
    std::vector<std::uint32_t> parents{0, 0, 1, 2};
    EXPECT_EQ(union_find_roots(parents, 0, 4), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    std::vector<std::uint32_t> again{0, 0, 1, 2};
    EXPECT_EQ(union_find_roots(again, 3, 4), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(again, (std::vector<std::uint32_t>{0, 0, 1, 1}));
}

}  // namespace
}  // namespace tervix::engine
