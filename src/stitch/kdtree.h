// The feature kd-tree: splits at the median of the widest dimension, leaves of at most 16
// descriptors, and a best-bin-first search that examines at most 200 leaves, so a query's cost is
// bounded whatever the tree's size and its answer approximate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tervix::stitch {

inline constexpr std::uint64_t kKdLeafSize = 16;
inline constexpr std::uint64_t kKdMaxLeaves = 200;

// A list of equally long descriptors stored row after row. Borrowed: the owner keeps the values
// alive while a tree refers to them.
struct DescriptorRows {
    std::span<const float> values;
    std::uint64_t dimension = 0;
    std::uint64_t count() const { return dimension == 0 ? 0 : values.size() / dimension; }
    std::span<const float> row(std::uint64_t i) const {
        return values.subspan(i * dimension, dimension);
    }
};

struct KdNode {
    enum class Kind : std::uint8_t { Leaf = 0, Split = 1 };
    Kind kind = Kind::Leaf;
    std::uint64_t split_dimension = 0;
    float split_value = 0;
    std::vector<std::uint32_t> points;  // leaves only
    std::uint64_t left = 0;
    std::uint64_t right = 0;
};

struct KdNeighbour {
    std::uint64_t index = 0;
    float distance = 0;
    bool operator==(const KdNeighbour&) const = default;
};

// Nodes in build order (a node, its left subtree, then its right subtree); node 0 is the root.
// Searches only read the tree, so one tree serves any number of threads.
struct KdTree {
    std::vector<KdNode> nodes;
    DescriptorRows descriptors;
    std::uint64_t dimension = 0;  // the descriptors' length (0 for an empty list)

    // The tree over every descriptor (an empty list gives one empty leaf). The build walks an
    // explicit stack, so its depth costs no call stack.
    static KdTree build(DescriptorRows descriptors);
    // At most k nearest stored descriptors of the query, ascending by Euclidean distance (equal
    // distances in the order met); `exclude` leaves one index out.
    std::vector<KdNeighbour> nearest(std::span<const float> query, std::uint64_t k,
                                     std::optional<std::uint64_t> exclude = {}) const;
};

}  // namespace tervix::stitch
