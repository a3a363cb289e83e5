#include "stitch/matching.h"

#include <cmath>

#include "engine/parallel.h"
#include "stitch/homography.h"

namespace tervix::stitch {

FrameIndex build_frame_index(std::span<const Keypoint> keypoints) {
    FrameIndex index;
    index.values.reserve(keypoints.size() * kDescriptorLength);
    for (const Keypoint& k : keypoints)
        index.values.insert(index.values.end(), k.descriptor.begin(), k.descriptor.end());
    index.tree = KdTree::build({index.values, keypoints.empty() ? 0 : kDescriptorLength});
    return index;
}

std::vector<MatchIndices> ratio_test_matches(std::span<const Keypoint> a, const FrameIndex& b) {
    std::vector<MatchIndices> out;
    if (a.empty() || b.tree.descriptors.count() == 0) return out;
    constexpr std::uint64_t kNone = ~0ull;
    std::vector<std::uint64_t> nearest(a.size(), kNone);
    engine::parallel_rows(a.size(), 32, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const auto nn = b.tree.nearest(a[i].descriptor, 2);
            if (nn.size() < 2) continue;
            const float d1 = nn[0].distance;
            const float d2 = nn[1].distance;
            if (d2 > 1e-12f && d1 / d2 < kMatchRatio) nearest[i] = nn[0].index;
        }
    });
    for (std::uint64_t i = 0; i < a.size(); ++i)
        if (nearest[i] != kNone) out.emplace_back(i, nearest[i]);
    return out;
}

std::vector<MatchIndices> ratio_test_matches(std::span<const Keypoint> a,
                                             std::span<const Keypoint> b) {
    if (a.empty() || b.empty()) return {};
    return ratio_test_matches(a, build_frame_index(b));
}

bool pair_accepted(std::uint64_t inliers, std::uint64_t overlap) {
    return static_cast<double>(inliers) > 8.0 + 0.3 * static_cast<double>(overlap);
}

std::optional<PairMatch> match_frame_pair(std::span<const Keypoint> a, std::span<const Keypoint> b,
                                          const FrameIndex& b_index, std::uint64_t width_b,
                                          std::uint64_t height_b) {
    if (a.empty() || b.empty()) return std::nullopt;
    const std::vector<MatchIndices> tentative = ratio_test_matches(a, b_index);
    if (tentative.size() < kMinTentativeMatches) return std::nullopt;
    std::vector<Point2> pa;
    std::vector<Point2> pb;
    pa.reserve(tentative.size());
    pb.reserve(tentative.size());
    for (const auto& [ia, ib] : tentative) {
        pa.push_back({static_cast<double>(a[ia].x), static_cast<double>(a[ia].y)});
        pb.push_back({static_cast<double>(b[ib].x), static_cast<double>(b[ib].y)});
    }
    const auto fit = fit_homography_ransac(pa, pb);
    if (!fit) return std::nullopt;
    const Mat3& h = fit->homography;
    const double wb = static_cast<double>(width_b);
    const double hb = static_cast<double>(height_b);
    std::uint64_t overlap = 0;
    for (const Keypoint& k : a) {
        const double x = k.x;
        const double y = k.y;
        const double w = h[6] * x + h[7] * y + h[8];
        if (!(std::fabs(w) >= 1e-12)) continue;
        const double px = (h[0] * x + h[1] * y + h[2]) / w;
        const double py = (h[3] * x + h[4] * y + h[5]) / w;
        if (px >= 0 && px < wb && py >= 0 && py < hb) ++overlap;
    }
    PairMatch out;
    out.homography = h;
    out.tentative = tentative.size();
    out.inliers.reserve(fit->inliers.size());
    for (std::uint64_t i : fit->inliers) out.inliers.push_back(tentative[i]);
    out.accepted = pair_accepted(out.inliers.size(), overlap);
    return out;
}

std::optional<PairMatch> match_frame_pair(std::span<const Keypoint> a, std::span<const Keypoint> b,
                                          std::uint64_t width_b, std::uint64_t height_b) {
    if (a.empty() || b.empty()) return std::nullopt;
    return match_frame_pair(a, b, build_frame_index(b), width_b, height_b);
}

}  // namespace tervix::stitch
