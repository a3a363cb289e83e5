#include "engine/node_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tervix::engine::test {
namespace {

using Rows = std::vector<std::pair<std::string, int>>;

Rows rows_of(const NodeStats<int>& stats) {
    return Rows(stats.begin(), stats.end());
}

TEST(NodeStats, IdsStayInByteOrderWhateverTheInsertionOrder) {
    NodeStats<int> stats;
    for (const char* id : {"n2", "n10", "B", "n1", "a", "n2"}) stats[id] += 1;
    EXPECT_EQ(rows_of(stats), (Rows{{"B", 1}, {"a", 1}, {"n1", 1}, {"n10", 1}, {"n2", 2}}));
    ASSERT_NE(stats.find("n10"), stats.end());
    EXPECT_EQ(stats.find("n10")->second, 1);
    EXPECT_EQ(stats.find("n3"), stats.end());
    EXPECT_EQ(std::as_const(stats).find("zz"), std::as_const(stats).end());
    stats.clear();
    EXPECT_TRUE(stats.empty());
}

TEST(NodeStats, FoldAddsHeldIdsAndInsertsNewOnesInOrder) {
    struct Case {
        const char* name;
        Rows held;
        Rows folded;
        Rows expected;
    };
    const Case cases[] = {
        {"into empty", {}, {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
        {"nothing folded", {{"a", 1}}, {}, {{"a", 1}}},
        {"all held", {{"a", 1}, {"b", 2}}, {{"a", 10}, {"b", 20}}, {{"a", 11}, {"b", 22}}},
        {"interleaved",
         {{"b", 1}, {"d", 1}},
         {{"a", 5}, {"b", 5}, {"c", 5}, {"e", 5}},
         {{"a", 5}, {"b", 6}, {"c", 5}, {"d", 1}, {"e", 5}}},
        {"all before", {{"x", 1}}, {{"a", 2}, {"b", 3}}, {{"a", 2}, {"b", 3}, {"x", 1}}},
        {"all after", {{"a", 1}}, {{"x", 2}, {"y", 3}}, {{"a", 1}, {"x", 2}, {"y", 3}}},
        {"prefix ids",
         {{"n1", 1}},
         {{"n", 1}, {"n1", 1}, {"n10", 1}},
         {{"n", 1}, {"n1", 2}, {"n10", 1}}},
    };
    for (const Case& c : cases) {
        NodeStats<int> stats;
        for (const auto& [id, v] : c.held) stats[id] = v;
        stats.fold_sorted(
            c.folded.size(),
            [&](std::size_t i) {
                return std::pair{std::string_view(c.folded[i].first), c.folded[i].second};
            },
            [](int& held, int more) { held += more; });
        EXPECT_EQ(rows_of(stats), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tervix::engine::test
