// The colour-guided filter of whole planes (engine/plane_filters.h's guided_filter_plane outside
// banded renders) computed a strip of rows at a time. Every step reads a few input rows, runs
// their horizontal box passes, moves the column running sums of the first box means on, solves
// the coefficients of the rows that became ready, runs the horizontal passes of those
// coefficient rows and moves the second column sums on to the output. Rows live in small rings
// instead of whole working planes, and the products of the guide and the target are made row by
// row when they are needed. Every horizontal line and every column sees the operations of the
// plane-at-a-time filter in their order (the column sums run from the first row to the last), so
// the results are the same floats. Internal to the engine.
#pragma once

#include <cstdint>
#include <span>

#include "engine/vmath.h"

namespace tervix::engine {

struct GuidedStrips {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t radius = 0;  // at least 1
    float epsilon = 0.0f;
    // Box means over the window's samples inside the plane (else replicated edges, the radius
    // capped per direction at the line length - 1).
    bool normalised = false;
    // Every target is a plane of the guide, target k being guide plane first_guide_target + k
    // (three targets from 0: the colour guides itself): the targets' means and products are the
    // guide's own, made once.
    bool self_guided = false;
    std::uint64_t first_guide_target = 0;
    // The vector lanes of the passes: AVX2 where the processor has it (else the portable set
    // whatever this says); both give the same floats.
    vmath::LaneSet lanes = vmath::LaneSet::Avx2;
};

// Replaces every target by its guided filtering: the floats of the plane-at-a-time filter run
// without a band frame. A zero width, height or radius, or no target, changes nothing. The rings
// are charged to the thread's memory cap as working buffers (MemoryError thrown on a refusal).
// Preconditions: every plane holds width x height values; with self_guided the targets are the
// guide's planes from first_guide_target on, in order, and no more than there are (a row is read
// before its output is written), else no target overlaps the guide.
void guided_filter_strips(const GuidedStrips& settings, std::span<const std::span<float>> targets,
                          const float* red, const float* green, const float* blue);

// The floats of the rings guided_filter_strips charges for `targets` targets: a few dozen rows
// of each line at most, the plane's height at least.
std::uint64_t guided_strip_values(const GuidedStrips& settings, std::uint64_t targets);

// The guide's part of one pixel's (or one lane group's) coefficient solve, shared by every target
// of that guide: the covariance with epsilon on its diagonal, its adjugate and its determinant.
template <class L>
struct GuideSolve {
    L s_rr, s_rg, s_rb, s_gg, s_gb, s_bb;
    L i_rr, i_rg, i_rb, i_gg, i_gb, i_bb;
    L det;
};

template <class L>
TERVIX_LANE_INLINE GuideSolve<L> guide_solve_lanes(const L mean[3], const L corr[6],
                                                   float epsilon) {
    GuideSolve<L> g;
    g.s_rr = corr[0] - mean[0] * mean[0] + epsilon;
    g.s_rg = corr[1] - mean[0] * mean[1];
    g.s_rb = corr[2] - mean[0] * mean[2];
    g.s_gg = corr[3] - mean[1] * mean[1] + epsilon;
    g.s_gb = corr[4] - mean[1] * mean[2];
    g.s_bb = corr[5] - mean[2] * mean[2] + epsilon;
    // The adjugate of the symmetric covariance.
    g.i_rr = g.s_gg * g.s_bb - g.s_gb * g.s_gb;
    g.i_rg = g.s_rb * g.s_gb - g.s_rg * g.s_bb;
    g.i_rb = g.s_rg * g.s_gb - g.s_rb * g.s_gg;
    g.i_gg = g.s_rr * g.s_bb - g.s_rb * g.s_rb;
    g.i_gb = g.s_rg * g.s_rb - g.s_rr * g.s_gb;
    g.i_bb = g.s_rr * g.s_gg - g.s_rg * g.s_rg;
    g.det = g.s_rr * g.i_rr + g.s_rg * g.i_rg + g.s_rb * g.i_rb;
    return g;
}

// One target's slopes a and offset b from the guide's solve, the guide's box means (mean[3]), the
// target's box mean (mean_p) and the box means of the guide x target products (corr_p[3]): slopes
// 0 where the determinant's magnitude is at most 1e-20. out = {a red, a green, a blue, b}.
template <class L>
TERVIX_LANE_INLINE void target_coefficient_lanes(const GuideSolve<L>& g, const L mean[3], L mean_p,
                                                 const L corr_p[3], L out[4]) {
    const L cov_r = corr_p[0] - mean[0] * mean_p;
    const L cov_g = corr_p[1] - mean[1] * mean_p;
    const L cov_b = corr_p[2] - mean[2] * mean_p;
    const auto solvable = vmath::abs(g.det) > 1e-20f;
    const L zero = vmath::splat<L>(0.0f);
    out[0] = solvable ? (g.i_rr * cov_r + g.i_rg * cov_g + g.i_rb * cov_b) / g.det : zero;
    out[1] = solvable ? (g.i_rg * cov_r + g.i_gg * cov_g + g.i_gb * cov_b) / g.det : zero;
    out[2] = solvable ? (g.i_rb * cov_r + g.i_gb * cov_g + g.i_bb * cov_b) / g.det : zero;
    out[3] = mean_p - out[0] * mean[0] - out[1] * mean[1] - out[2] * mean[2];
}

// One pixel's (or one lane group's) slopes a and offset b of the guided filter from the box
// means of the guide (mean[3]), of its products RR, RG, RB, GG, GB, BB (corr[6]), of the target
// (mean_p) and of the guide x target products (corr_p[3]): epsilon on the covariance's diagonal,
// Cramer's rule through the adjugate, slopes 0 where the determinant's magnitude is at most 1e-20.
// out = {a red, a green, a blue, b}. The same operations in the same order for every lane type.
template <class L>
TERVIX_LANE_INLINE void guided_coefficient_lanes(const L mean[3], const L corr[6], L mean_p,
                                                 const L corr_p[3], float epsilon, L out[4]) {
    target_coefficient_lanes<L>(guide_solve_lanes<L>(mean, corr, epsilon), mean, mean_p, corr_p,
                                out);
}

}  // namespace tervix::engine
