// Pairwise frame matching: tentative matches by a ratio test on descriptor distances, a robust
// homography over them, and the acceptance rule that decides whether two frames overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "stitch/features.h"
#include "stitch/kdtree.h"
#include "stitch/linalg.h"

namespace tervix::stitch {

inline constexpr float kMatchRatio = 0.8f;
inline constexpr std::uint64_t kMinTentativeMatches = 4;

using MatchIndices = std::pair<std::uint64_t, std::uint64_t>;  // (index in A, index in B)

struct PairMatch {
    std::vector<MatchIndices> inliers;  // in tentative order
    Mat3 homography{};                  // A's working-plane pixels to B's
    std::uint64_t tentative = 0;
    bool accepted = false;
};

// A frame's descriptors stored row after row (the kd-tree refers to them) and its tree. Build it
// once per frame; any number of threads may search it.
struct FrameIndex {
    FrameIndex() = default;
    FrameIndex(FrameIndex&&) = default;
    FrameIndex& operator=(FrameIndex&&) = default;
    FrameIndex(const FrameIndex&) = delete;  // the tree refers to `values` by address
    FrameIndex& operator=(const FrameIndex&) = delete;

    std::vector<float> values;
    KdTree tree;
};
FrameIndex build_frame_index(std::span<const Keypoint> keypoints);

// (i, nearest) for every keypoint i of A whose two nearest descriptors of B satisfy
// d2 > 1e-12 and d1 / d2 < 0.8. Queries run on the pool; the list stays in A's order.
std::vector<MatchIndices> ratio_test_matches(std::span<const Keypoint> a, const FrameIndex& b);
std::vector<MatchIndices> ratio_test_matches(std::span<const Keypoint> a,
                                             std::span<const Keypoint> b);
// Nothing below four tentative matches or without a homography; else the verified match.
std::optional<PairMatch> match_frame_pair(std::span<const Keypoint> a, std::span<const Keypoint> b,
                                          const FrameIndex& b_index, std::uint64_t width_b,
                                          std::uint64_t height_b);
std::optional<PairMatch> match_frame_pair(std::span<const Keypoint> a, std::span<const Keypoint> b,
                                          std::uint64_t width_b, std::uint64_t height_b);
// inliers > 8 + 0.3 * overlap, strictly.
bool pair_accepted(std::uint64_t inliers, std::uint64_t overlap);

}  // namespace tervix::stitch
