#include "stitch/kdtree.h"

#include <algorithm>
#include <cmath>

namespace tervix::stitch {

namespace {

struct BuildTask {
    std::uint64_t node;
    std::vector<std::uint32_t> points;
};

// Fills node `task.node`: a leaf, or a split whose two children are appended and queued.
void build_node(KdTree& tree, BuildTask task, std::vector<BuildTask>& stack) {
    const DescriptorRows& d = tree.descriptors;
    std::vector<std::uint32_t>& pts = task.points;
    const std::uint64_t n = pts.size();
    if (n <= kKdLeafSize || d.dimension == 0) {
        tree.nodes[task.node].points = std::move(pts);
        return;
    }
    double best_spread = -1;
    std::uint64_t best_dim = 0;
    for (std::uint64_t dim = 0; dim < d.dimension; ++dim) {
        float lo = 0;
        float hi = 0;
        bool any = false;
        for (std::uint32_t p : pts) {
            const float v = d.values[p * d.dimension + dim];
            if (std::isnan(v)) continue;
            if (!any) {
                lo = hi = v;
                any = true;
            } else {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        const double spread = any ? static_cast<double>(hi - lo) : -1.0;
        if (spread > best_spread) {
            best_spread = spread;
            best_dim = dim;
        }
    }
    if (!(best_spread > 0)) {
        tree.nodes[task.node].points = std::move(pts);
        return;
    }
    const auto key = [&](std::uint32_t p) { return d.values[p * d.dimension + best_dim]; };
    // Values that are not numbers sort after all others, which keeps the order strict.
    std::stable_sort(pts.begin(), pts.end(), [&](std::uint32_t a, std::uint32_t b) {
        const float ka = key(a);
        const float kb = key(b);
        return std::isnan(kb) ? !std::isnan(ka) : ka < kb;
    });
    const std::uint64_t mid = n / 2;
    KdNode& node = tree.nodes[task.node];
    node.kind = KdNode::Kind::Split;
    node.split_dimension = best_dim;
    node.split_value = key(pts[mid]);
    // Children are numbered when they are built, left subtree first; the right child's number is
    // known only after the whole left subtree exists, so it is patched in then.
    stack.push_back(
        {task.node | (1ull << 63), std::vector<std::uint32_t>(pts.begin() + mid, pts.end())});
    stack.push_back({task.node, std::vector<std::uint32_t>(pts.begin(), pts.begin() + mid)});
}

}  // namespace

KdTree KdTree::build(DescriptorRows descriptors) {
    KdTree tree;
    tree.descriptors = descriptors;
    tree.dimension = descriptors.count() == 0 ? 0 : descriptors.dimension;
    const std::uint64_t n = descriptors.count();
    std::vector<std::uint32_t> all(n);
    for (std::uint64_t i = 0; i < n; ++i) all[i] = static_cast<std::uint32_t>(i);
    tree.nodes.emplace_back();
    std::vector<BuildTask> stack;
    build_node(tree, {0, std::move(all)}, stack);
    // Each queued task names its parent (the top bit marks a right child); the child node is
    // appended when the task is taken, which keeps build order: node, left subtree, right subtree.
    while (!stack.empty()) {
        BuildTask task = std::move(stack.back());
        stack.pop_back();
        const bool right = (task.node >> 63) != 0;
        const std::uint64_t parent = task.node & ~(1ull << 63);
        const std::uint64_t child = tree.nodes.size();
        tree.nodes.emplace_back();
        if (right) {
            tree.nodes[parent].right = child;
        } else {
            tree.nodes[parent].left = child;
        }
        task.node = child;
        build_node(tree, std::move(task), stack);
    }
    return tree;
}

std::vector<KdNeighbour> KdTree::nearest(std::span<const float> query, std::uint64_t k,
                                         std::optional<std::uint64_t> exclude) const {
    std::vector<KdNeighbour> result;
    if (k == 0 || nodes.empty()) return result;
    result.reserve(k + 1);
    const DescriptorRows& d = descriptors;
    struct Pending {
        float key;
        std::uint64_t node;
    };
    std::vector<Pending> pending{{0.0f, 0}};
    std::uint64_t leaves = 0;
    const std::uint64_t len = std::min<std::uint64_t>(query.size(), d.dimension);
    while (!pending.empty()) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < pending.size(); ++i)
            if (pending[i].key < pending[best].key) best = i;
        const Pending branch = pending[best];
        pending[best] = pending.back();
        pending.pop_back();
        if (result.size() == k && branch.key > result.back().distance) continue;
        std::uint64_t at = branch.node;
        while (nodes[at].kind == KdNode::Kind::Split) {
            const KdNode& node = nodes[at];
            const float diff = query[node.split_dimension] - node.split_value;
            const bool go_left = diff < 0;
            pending.push_back({std::fabs(diff), go_left ? node.right : node.left});
            at = go_left ? node.left : node.right;
        }
        for (std::uint32_t p : nodes[at].points) {
            if (exclude && *exclude == p) continue;
            const float* row = d.values.data() + static_cast<std::uint64_t>(p) * d.dimension;
            // Once the list is full, a point whose partial sum already exceeds this bound cannot
            // come closer than the largest distance held (sums of squares only grow, and the
            // margin covers the rounding of the square and of the root), so it is left early.
            const bool full = result.size() == k;
            const float bound =
                full ? static_cast<float>(static_cast<double>(result.back().distance) *
                                          static_cast<double>(result.back().distance) * (1 + 1e-5))
                     : 0.0f;
            float sum = 0;
            bool beyond = false;
            for (std::uint64_t i = 0; i < len; ++i) {
                const float diff = query[i] - row[i];
                sum += diff * diff;
                if (full && (i & 15) == 15 && sum > bound) {
                    beyond = true;
                    break;
                }
            }
            if (beyond) continue;
            const float dist = std::sqrt(sum);
            if (result.size() < k || dist < result.back().distance) {
                auto pos =
                    std::upper_bound(result.begin(), result.end(), dist,
                                     [](float v, const KdNeighbour& e) { return v < e.distance; });
                result.insert(pos, {p, dist});
                if (result.size() > k) result.pop_back();
            }
        }
        if (++leaves >= kKdMaxLeaves) break;
    }
    return result;
}

}  // namespace tervix::stitch
