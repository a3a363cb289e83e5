// The engine's orderings: ties, -0 and +0, NaN keys (every element kept, the sort finishing), the
// stack frames' three keys, the median offsets, the band-planning candidates, and the detail
// equaliser's neutral-gain test.
#include "engine/sort_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

namespace tervix::engine::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Bits of a float list, to compare -0, +0 and NaNs exactly.
std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
    std::vector<std::uint32_t> out;
    for (float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
    return out;
}

TEST(SortOrders, TotalOrderPlacesSignedZerosAndNaNs) {
    const float neg_nan = -kNaN;
    std::vector<float> v = {kNaN, 1.0f, 0.0f, -0.0f, -kInf, neg_nan, kInf, -2.0f};
    std::stable_sort(v.begin(), v.end(), noise_sample_less);
    EXPECT_EQ(bits_of(v), bits_of({neg_nan, -kInf, -2.0f, -0.0f, 0.0f, 1.0f, kInf, kNaN}));
    EXPECT_TRUE(total_order_less(-0.0, 0.0));
    EXPECT_FALSE(total_order_less(0.0, 0.0));
    EXPECT_TRUE(edge_top_less(-1e300, -0.0));
}

TEST(SortOrders, NumericOrderKeepsZerosTogetherAndNaNLast) {
    struct Stop {
        float pos;
        int tag;
    };
    std::vector<Stop> stops = {{kNaN, 0}, {0.0f, 1}, {50.0f, 2}, {-0.0f, 3},
                               {kNaN, 4}, {0.0f, 5}, {-5.0f, 6}};
    std::stable_sort(stops.begin(), stops.end(), gradient_stop_less<Stop>);
    std::vector<int> tags;
    for (const Stop& s : stops) tags.push_back(s.tag);
    EXPECT_EQ(tags, (std::vector<int>{6, 1, 3, 5, 2, 0, 4}));
}

TEST(SortOrders, EmptyAndSingleListsComeBackUnchanged) {
    std::vector<float> empty;
    std::stable_sort(empty.begin(), empty.end(), exposure_ratio_less);
    EXPECT_TRUE(empty.empty());
    std::vector<float> one = {kNaN};
    std::stable_sort(one.begin(), one.end(), exposure_ratio_less);
    EXPECT_TRUE(std::isnan(one[0]));
}

TEST(SortOrders, CurvePointsWithTheSameXKeepTheirOrder) {
    std::vector<std::array<float, 2>> points = {
        {0.5f, 1}, {0.0f, 2}, {0.5f, 3}, {-0.0f, 4}, {0.5f, 5}};
    std::stable_sort(points.begin(), points.end(),
                     CurvePointOrder{[](const std::array<float, 2>& p) { return p[0]; }});
    std::vector<float> tags;
    for (const auto& p : points) tags.push_back(p[1]);
    EXPECT_EQ(tags, (std::vector<float>{2, 4, 1, 3, 5}));  // numeric: -0 equals +0
    std::stable_sort(points.begin(), points.end(), tone_point_order);
    tags.clear();
    for (const auto& p : points) tags.push_back(p[1]);
    EXPECT_EQ(tags, (std::vector<float>{4, 2, 1, 3, 5}));  // total: -0 first
}

TEST(SortOrders, StackFramesByMedianMeanThenSamples) {
    const std::vector<std::array<float, 2>> keys = {{0.5f, 0.2f}, {0.5f, 0.2f}, {0.1f, 0.9f},
                                                    {0.5f, 0.1f}, {0.5f, 0.2f}, {-0.0f, 0.0f},
                                                    {0.0f, 0.0f}};
    const std::vector<std::vector<float>> samples = {{1, 2, 3}, {1, 2}, {}, {}, {1, 1, 9}, {}, {}};
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compare_stack_rows(a, b, keys, samples) < 0;
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{5, 6, 2, 3, 4, 1, 0}));
    EXPECT_EQ(compare_stack_rows(0, 0, keys, samples), std::strong_ordering::equal);
}

TEST(SortOrders, ToneStopsAndStackFramesAtTheirEdges) {
    // Tone-curve points by stop in total order: -0 before +0, equal stops in input order, a NaN
    // stop after every number.
    std::vector<std::array<float, 2>> points = {
        {kNaN, 0}, {0.0f, 1}, {-0.0f, 2}, {0.0f, 3}, {kInf, 4}};
    std::stable_sort(points.begin(), points.end(), tone_point_order);
    std::vector<float> tags;
    for (const auto& p : points) tags.push_back(p[1]);
    EXPECT_EQ(tags, (std::vector<float>{2, 1, 3, 4, 0}));
    // Stack frames: equal keys with [1, 2] and [1, 2, 0] put the shorter first; a NaN key sorts
    // after every number.
    const std::vector<std::array<float, 2>> keys = {
        {0.3f, 0.3f}, {0.3f, 0.3f}, {kNaN, 0.0f}, {kInf, 9.0f}};
    const std::vector<std::vector<float>> samples = {{1, 2, 0}, {1, 2}, {}, {}};
    std::vector<std::size_t> order = {0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compare_stack_rows(a, b, keys, samples) < 0;
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 0, 3, 2}));
}

TEST(SortOrders, BrightSpotsStrongestThenTopThenLeft) {
    struct Spot {
        float strength, x, y;
        int tag;
    };
    std::vector<Spot> spots = {
        {1, 5, 5, 0}, {2, 9, 9, 1}, {1, 3, 5, 2}, {1, 9, 1, 3}, {1, 3, 5, 4}};
    std::stable_sort(spots.begin(), spots.end(), bright_spot_before<Spot>);
    std::vector<int> tags;
    for (const Spot& s : spots) tags.push_back(s.tag);
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 2, 4, 0}));
    // NaN figures: the sort finishes and keeps every element.
    std::vector<Spot> odd = {
        {kNaN, 1, 1, 0}, {1, kNaN, 2, 1}, {2, 0, kNaN, 2}, {kNaN, kNaN, kNaN, 3}};
    std::stable_sort(odd.begin(), odd.end(), bright_spot_before<Spot>);
    tags.clear();
    for (const Spot& s : odd) tags.push_back(s.tag);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SortOrders, ChartResultsAndWhiteBalancePatchesDescending) {
    std::vector<std::pair<std::optional<double>, int>> results = {
        {std::nullopt, 0}, {0.5, 1},  {-1.0, 2},
        {std::nullopt, 3}, {-3.0, 4}, {std::numeric_limits<double>::quiet_NaN(), 5},
        {2.0, 6}};
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
        return chart_result_before(a.first, b.first);
    });
    std::vector<int> tags;
    for (const auto& r : results) tags.push_back(r.second);
    EXPECT_EQ(tags, (std::vector<int>{6, 1, 0, 2, 3, 4, 5}));

    std::vector<std::pair<int, double>> patches = {
        {0, 0.1}, {1, 0.7}, {2, 0.1}, {3, -0.0}, {4, 0.0}};
    std::stable_sort(patches.begin(), patches.end(), wb_patch_before<std::pair<int, double>>);
    tags.clear();
    for (const auto& p : patches) tags.push_back(p.first);
    EXPECT_EQ(tags, (std::vector<int>{1, 0, 2, 3, 4}));
}

TEST(SortOrders, MedianOffsetsNearestFirst) {
    std::vector<std::array<std::int64_t, 2>> offsets;
    for (std::int64_t b = -1; b <= 1; ++b)
        for (std::int64_t a = -1; a <= 1; ++a) offsets.push_back({a, b});
    std::reverse(offsets.begin(), offsets.end());
    std::stable_sort(offsets.begin(), offsets.end(), median_offset_less);
    const std::vector<std::array<std::int64_t, 2>> want = {
        {0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    EXPECT_EQ(offsets, want);
}

TEST(SortOrders, BandCandidatesLargestFigureThenNodeIdBytes) {
    std::vector<std::pair<std::uint64_t, std::string>> c = {
        {5, "blur"}, {9, "z"}, {5, "b"}, {5, "blur2"}, {5, "Blur"}, {5, "\xc3\xa9"}};
    std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) {
        return band_candidate_before(a.first, a.second, b.first, b.second);
    });
    std::vector<std::string> ids;
    for (const auto& p : c) ids.push_back(p.second);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "Blur", "b", "blur", "blur2", "\xc3\xa9"}));
}

TEST(SortOrders, ActiveEdgesAtTheMiddleHeight) {
    // x at m = 2 of edges (x_top, top, dx/dy): 0 + 2 x 1 = 2, 5 - 2 x 1 = 3, 4 + 0 = 4.
    EXPECT_EQ(active_edge_x(0.0, 0.0, 1.0, 2.0), 2.0);
    EXPECT_EQ(active_edge_x(5.0, 0.0, -1.0, 2.0), 3.0);
    EXPECT_TRUE(
        edge_top_less(active_edge_x(0.0, 0.0, 1.0, 2.0), active_edge_x(5.0, 0.0, -1.0, 2.0)));
}

TEST(SortOrders, NeutralGainWithinOneMillionth) {
    EXPECT_FALSE(differs_from_neutral_gain(1.0f));
    EXPECT_FALSE(differs_from_neutral_gain(100.00001f / 100.0f));
    EXPECT_TRUE(differs_from_neutral_gain(101.0f / 100.0f));
    EXPECT_TRUE(differs_from_neutral_gain(1.000002f));
    EXPECT_TRUE(differs_from_neutral_gain(kNaN));
}

}  // namespace
}  // namespace tervix::engine::test
