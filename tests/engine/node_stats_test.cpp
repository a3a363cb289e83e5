/*
 * Checks a table of figures by node id that keeps its rows in byte order, and the fold that adds a
 * sorted run of figures to it. The fold takes a count, a function giving the id and figure at an
 * index, and a function that joins a new figure to a held one. The folded rows are listed in
 * ascending id order throughout. One test starts from a hundred rows and folds in a few, the other
 * uses tiny tables and compares them whole.
 */
#include "engine/node_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tervix::engine::test {
namespace {

using Rows = std::vector<std::pair<std::string, int>>;

// Copies the rows in iteration order, so comparing the result with a list checks order and values
// at once.
Rows rows_of(const NodeStats<int>& stats) {
    return Rows(stats.begin(), stats.end());
}

TEST(NodeStats, IdsStayInByteOrderWhateverTheInsertionOrder) {
    NodeStats<int> stats;
    // Bytes decide the order, not case or number: "B" sorts before "a", and "n10" before "n2"
    // because '1' is below '2'. "n2" occurs twice and ends at 2, since a new row starts from 0.
    for (const char* id : {"n2", "n10", "B", "n1", "a", "n2"}) stats[id] += 1;
    EXPECT_EQ(rows_of(stats), (Rows{{"B", 1}, {"a", 1}, {"n1", 1}, {"n10", 1}, {"n2", 2}}));
    ASSERT_NE(stats.find("n10"), stats.end());
    EXPECT_EQ(stats.find("n10")->second, 1);
    EXPECT_EQ(stats.find("n3"), stats.end());
    EXPECT_EQ(std::as_const(stats).find("zz"), std::as_const(stats).end());
    stats.clear();
    EXPECT_TRUE(stats.empty());
}

// Rows "k000" .. "k<count - 1>" each at 1.
NodeStats<int> many_rows(int count) {
    NodeStats<int> stats;
    for (int i = 0; i < count; ++i) {
        std::string id = std::to_string(i);
        // Padding to three digits makes byte order follow the number, 7 becoming "k007". It needs
        // a count of at most 1000, as 3 - id.size() is unsigned.
        stats["k" + std::string(3 - id.size(), '0') + id] = 1;
    }
    return stats;
}

TEST(NodeStats, AFewFiguresIntoALargeTableAddInPlaceOrMergeWhenOneIsNew) {
    struct Case {
        const char* name;
        Rows folded;
        std::size_t size;
        Rows checked;  // rows looked at after the fold
    };
    // A longer id sorts after its own prefix, so "k0105" falls between "k010" and "k011". Ids
    // already held leave the size at 100, and one new id makes it 101. Rows such as "k001" and
    // "k011" are not folded and must keep their 1.
    const Case cases[] = {
        {"all held",
         {{"k000", 5}, {"k050", 6}, {"k099", 7}},
         100,
         {{"k000", 6}, {"k001", 1}, {"k050", 7}, {"k099", 8}}},
        {"one new in the middle",
         {{"k010", 2}, {"k0105", 3}, {"k020", 4}},
         101,
         {{"k010", 3}, {"k0105", 3}, {"k011", 1}, {"k020", 5}}},
        {"one new first", {{"a", 2}, {"k000", 2}}, 101, {{"a", 2}, {"k000", 3}}},
        {"one new last", {{"k099", 2}, {"z", 2}}, 101, {{"k099", 3}, {"z", 2}}},
    };
    for (const Case& c : cases) {
        NodeStats<int> stats = many_rows(100);
        stats.fold_sorted(
            c.folded.size(),
            [&](std::size_t i) {
                // The view points into the case's own strings, which outlive the fold.
                return std::pair{std::string_view(c.folded[i].first), c.folded[i].second};
            },
            [](int& held, int more) { held += more; });
        EXPECT_EQ(stats.size(), c.size) << c.name;
        EXPECT_TRUE(std::is_sorted(stats.begin(), stats.end())) << c.name;
        for (const auto& [id, value] : c.checked) {
            ASSERT_NE(stats.find(id), stats.end()) << c.name << " " << id;
            EXPECT_EQ(stats.find(id)->second, value) << c.name << " " << id;
        }
    }
}

TEST(NodeStats, FoldAddsHeldIdsAndInsertsNewOnesInOrder) {
    struct Case {
        const char* name;
        Rows held;
        Rows folded;
        Rows expected;
    };
    // In "interleaved", "b" is held and goes from 1 to 6, "d" is passed over, and the other three
    // are inserted around them. In "prefix ids", "n" and "n10" must not be taken for the held
    // "n1", which alone adds up to 2.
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
