#include "stitch/kdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace tervix::stitch {
namespace {

// n descriptors of dimension dim from a small linear congruential sequence.
std::vector<float> pseudo_random(std::uint64_t n, std::uint64_t dim, std::uint32_t seed) {
    std::vector<float> v(n * dim);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f;
    }
    return v;
}

std::vector<KdNeighbour> brute_force(const std::vector<float>& values, std::uint64_t dim,
                                     std::span<const float> q, std::uint64_t k) {
    std::vector<KdNeighbour> all;
    for (std::uint64_t i = 0; i < values.size() / dim; ++i) {
        float s = 0;
        for (std::uint64_t d = 0; d < dim; ++d)
            s += (q[d] - values[i * dim + d]) * (q[d] - values[i * dim + d]);
        all.push_back({i, std::sqrt(s)});
    }
    std::stable_sort(all.begin(), all.end(), [](const KdNeighbour& a, const KdNeighbour& b) {
        return a.distance < b.distance;
    });
    all.resize(std::min<std::size_t>(k, all.size()));
    return all;
}

TEST(KdTree, Shapes) {
    struct Case {
        const char* name;
        std::vector<float> values;
        std::uint64_t dim;
        std::uint64_t nodes;
        std::uint64_t left_points, right_points;  // of the root's children when split
    };
    std::vector<float> identical(17 * 3, 0.5f);
    const Case cases[] = {
        {"empty list", {}, 0, 1, 0, 0},
        {"sixteen points", pseudo_random(16, 3, 1), 3, 1, 0, 0},
        {"seventeen points", pseudo_random(17, 3, 2), 3, 3, 8, 9},
        {"seventeen identical", identical, 3, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const KdTree tree = KdTree::build({c.values, c.dim});
        ASSERT_EQ(tree.nodes.size(), c.nodes) << c.name;
        const KdNode& root = tree.nodes[0];
        if (c.nodes == 1) {
            EXPECT_EQ(root.kind, KdNode::Kind::Leaf) << c.name;
            EXPECT_EQ(root.points.size(), tree.descriptors.count()) << c.name;
            continue;
        }
        ASSERT_EQ(root.kind, KdNode::Kind::Split) << c.name;
        EXPECT_EQ(root.left, 1u);
        EXPECT_EQ(root.right, 2u);
        EXPECT_EQ(tree.nodes[1].points.size(), c.left_points) << c.name;
        EXPECT_EQ(tree.nodes[2].points.size(), c.right_points) << c.name;
        // The split dimension has the widest spread and the right side starts at the median.
        for (std::uint32_t p : tree.nodes[1].points)
            EXPECT_LE(c.values[p * c.dim + root.split_dimension], root.split_value);
        for (std::uint32_t p : tree.nodes[2].points)
            EXPECT_GE(c.values[p * c.dim + root.split_dimension], root.split_value);
    }
}

TEST(KdTree, BuildOrderIsPreorder) {
    const std::vector<float> values = pseudo_random(300, 4, 7);
    const KdTree tree = KdTree::build({values, 4});
    // Walking node, left subtree, right subtree visits the nodes in their index order, and every
    // point sits in exactly one leaf.
    std::vector<std::uint64_t> stack{0};
    std::uint64_t expected = 0;
    std::vector<int> seen(300, 0);
    while (!stack.empty()) {
        const std::uint64_t at = stack.back();
        stack.pop_back();
        EXPECT_EQ(at, expected++);
        const KdNode& n = tree.nodes[at];
        if (n.kind == KdNode::Kind::Split) {
            stack.push_back(n.right);
            stack.push_back(n.left);
        } else {
            EXPECT_LE(n.points.size(), kKdLeafSize);
            for (std::uint32_t p : n.points) ++seen[p];
        }
    }
    EXPECT_EQ(expected, tree.nodes.size());
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
}

TEST(KdTree, ValuesThatAreNotNumbersStillIndexEveryPoint) {
    std::vector<float> values = pseudo_random(60, 2, 11);
    for (std::size_t i = 0; i < values.size(); i += 7) values[i] = std::nanf("");
    const KdTree tree = KdTree::build({values, 2});
    std::vector<int> seen(60, 0);
    for (const KdNode& n : tree.nodes)
        for (std::uint32_t p : n.points) ++seen[p];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
    const std::vector<float> q = {0.5f, 0.5f};
    EXPECT_EQ(tree.nearest(q, 2).size(), 2u);
}

TEST(KdTree, NearestMatchesBruteForceOnSmallTrees) {
    // Under 200 leaves the search is exact.
    const std::vector<float> values = pseudo_random(500, 8, 3);
    const KdTree tree = KdTree::build({values, 8});
    const std::vector<float> queries = pseudo_random(40, 8, 99);
    for (std::uint64_t q = 0; q < 40; ++q) {
        const std::span<const float> query(queries.data() + q * 8, 8);
        EXPECT_EQ(tree.nearest(query, 3), brute_force(values, 8, query, 3)) << q;
    }
}

TEST(KdTree, NearestEdgeCases) {
    const std::vector<float> one = {1, 2};
    const KdTree single = KdTree::build({one, 2});
    const std::vector<float> q = {0, 0};
    const auto r = single.nearest(q, 2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(r[0].distance, std::sqrt(5.0f));
    EXPECT_TRUE(single.nearest(q, 0).empty());
    EXPECT_TRUE(single.nearest(q, 2, 0).empty());
    const KdTree empty = KdTree::build({{}, 0});
    EXPECT_TRUE(empty.nearest(q, 2).empty());
    // Equal distances keep the order in which the points were met.
    const std::vector<float> ties = {1, 0, -1, 0, 0, 1};
    const auto t = KdTree::build({ties, 2}).nearest(q, 3);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].index, 0u);
    EXPECT_EQ(t[1].index, 1u);
    EXPECT_EQ(t[2].index, 2u);
}

TEST(KdTree, LargeTreesStopAfterTwoHundredLeaves) {
    // 20000 points make well over 200 leaves; the answer is approximate but close and ordered.
    const std::vector<float> values = pseudo_random(20000, 16, 5);
    const KdTree tree = KdTree::build({values, 16});
    const std::vector<float> query = pseudo_random(1, 16, 1234);
    const auto r = tree.nearest(query, 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_LE(r[0].distance, r[1].distance);
    const auto exact = brute_force(values, 16, query, 1);
    EXPECT_GE(r[0].distance, exact[0].distance);
}

}  // namespace
}  // namespace tervix::stitch
