// The generic inverse-map solvers, written once over a field kind (engine/warp_field.h) so that
// each instance calls its kind's evaluator directly. engine/warp_invert.h names the instances;
// include this header only where a solver must inline into a per-pixel loop.
//
// For a target t the solvers look for the source s with s + D(s) = t, in the kind's frame. The
// residual is r(s) = s + D(s) - t and its size is residual_norm. They never allocate, never fail
// and always return a point; visitors are closures over values on the solver's stack.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/warp_field.h"

namespace tervix::engine {

// A solver's answer: the source point and the residual norm there.
struct InverseEstimate {
    float x = 0.0f;
    float y = 0.0f;
    float residual = 0.0f;
};

// std::fmax and std::fmin of two values, a NaN one ignored (NaN only when both are), without the
// library call: the solvers take them several times for every evaluation of the field. Equal
// values (the solvers compare no zeros of opposite signs) give that value.
inline float larger_of(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? b : a;
}
inline float smaller_of(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

// The larger of |rx| and |ry|, a NaN component ignored (NaN only when both are).
inline float residual_norm(float rx, float ry) {
    return larger_of(std::fabs(rx), std::fabs(ry));
}
// Neither +infinity nor NaN.
inline bool finite_norm(float norm) {
    return norm <= FLT_MAX;
}

namespace warp_solve {

inline constexpr float kConverged = 1e-6f;       // Newton stops below this (strictly)
inline constexpr float kGoodEnough = 4e-6f;      // an answer at most this far is accepted
inline constexpr float kJacobianStep = 1e-4f;    // forward-difference step
inline constexpr float kMinDeterminant = 1e-8f;  // below this |det| Newton stops
inline constexpr float kStepCap = 0.25f;         // largest component of one Newton step
inline constexpr float kTieMargin = 1e-6f;       // a later candidate must score this much more
inline constexpr float kChordConverged = 0.01f;  // pixels
inline constexpr int kMaxNewtonSteps = 20;
inline constexpr int kTrialSteps = 10;
inline constexpr int kFixedPointIterations = 6;
inline constexpr int kGuessSteps = 4;
inline constexpr int kChordSteps = 3;

template <class K>
WarpVec residual(const K& k, WarpVec t, WarpVec s) {
    const WarpVec d = k.displacement(s[0], s[1]);
    return {s[0] + d[0] - t[0], s[1] + d[1] - t[1]};
}

// J^-1 r for the Jacobian of s + D(s) at s by forward differences (r the stored residual at s);
// false when the determinant is not finite or below kMinDeterminant in magnitude.
template <class K>
bool newton_delta(const K& k, WarpVec t, WarpVec s, WarpVec r, WarpVec& delta) {
    const float h = kJacobianStep;
    const WarpVec rx = residual(k, t, {s[0] + h, s[1]});
    const WarpVec ry = residual(k, t, {s[0], s[1] + h});
    const float a = (rx[0] - r[0]) / h;
    const float c = (rx[1] - r[1]) / h;
    const float b = (ry[0] - r[0]) / h;
    const float d = (ry[1] - r[1]) / h;
    const float det = a * d - b * c;
    if (!std::isfinite(det) || std::fabs(det) < kMinDeterminant) return false;
    delta = {(d * r[0] - b * r[1]) / det, (a * r[1] - c * r[0]) / det};
    return true;
}

// Where Newton ended and the field's displacement there (what its residual was made of), so that
// a caller who needs D at the answer does not evaluate it again.
struct NewtonEnd {
    InverseEstimate estimate;
    WarpVec displacement{};
};

// Damped Newton from s with its residual r and the displacement d that r was made of (neither
// evaluated again).
template <class K>
NewtonEnd newton_tracked(const K& k, WarpVec t, WarpVec s, WarpVec r, WarpVec d) {
    float f = residual_norm(r[0], r[1]);
    for (int steps = 0; steps < kMaxNewtonSteps; ++steps) {
        if (f < kConverged) break;
        WarpVec delta{};
        if (!newton_delta(k, t, s, r, delta)) break;
        const float m = residual_norm(delta[0], delta[1]);
        float lambda = smaller_of(kStepCap / larger_of(m, 1e-6f), 1.0f);
        bool accepted = false;
        for (int trial = 0; trial < kTrialSteps; ++trial, lambda *= 0.5f) {
            const WarpVec next{s[0] - lambda * delta[0], s[1] - lambda * delta[1]};
            const WarpVec dn = k.displacement(next[0], next[1]);
            const WarpVec rn{next[0] + dn[0] - t[0], next[1] + dn[1] - t[1]};
            const float e = residual_norm(rn[0], rn[1]);
            if (finite_norm(e) && e < f) {
                s = next;
                r = rn;
                d = dn;
                f = e;
                accepted = true;
                break;
            }
        }
        if (!accepted) break;
    }
    return {{s[0], s[1], f}, d};
}

// Damped Newton from s with its residual r (not evaluated again).
template <class K>
InverseEstimate newton(const K& k, WarpVec t, WarpVec s, WarpVec r) {
    return newton_tracked(k, t, s, r, {}).estimate;
}

// Six plain iterations s <- t - D(s) from t, then Newton from the sixth iterate, or from t when
// the iterate's norm is not finite or worse than the identity guess's.
template <class K>
InverseEstimate fixed_point(const K& k, WarpVec t) {
    const WarpVec d0 = k.displacement(t[0], t[1]);
    WarpVec s{t[0] - d0[0], t[1] - d0[1]};
    for (int i = 1; i < kFixedPointIterations; ++i) {
        const WarpVec d = k.displacement(s[0], s[1]);
        s = {t[0] - d[0], t[1] - d[1]};
    }
    const WarpVec r6 = residual(k, t, s);
    const float e6 = residual_norm(r6[0], r6[1]);
    const WarpVec r0{t[0] + d0[0] - t[0], t[1] + d0[1] - t[1]};
    const float e0 = residual_norm(r0[0], r0[1]);
    if (!finite_norm(e6) || e6 > e0) return newton(k, t, t, r0);
    return newton(k, t, s, r6);
}

// A visitor that passes each candidate on to `inner` once: a start the visit already handed on
// (the same bits, as control points that share an offset propose it) is skipped, since the
// refinement from it ends where the earlier one ended and changes no visitor's answer. It
// remembers the first kDistinctCandidates starts and passes on every start after them.
inline constexpr int kDistinctCandidates = 32;
template <class V>
struct DistinctCandidates {
    V& inner;
    int seen = 0;
    std::array<std::uint64_t, kDistinctCandidates> starts{};
    bool operator()(float x, float y) {
        const std::uint64_t key = (std::uint64_t{std::bit_cast<std::uint32_t>(x)} << 32) |
                                  std::bit_cast<std::uint32_t>(y);
        for (int i = 0; i < seen; ++i)
            if (starts[static_cast<std::size_t>(i)] == key) return true;
        if (seen < kDistinctCandidates) starts[static_cast<std::size_t>(seen++)] = key;
        return inner(x, y);
    }
};

// The refine visitor: the first candidate whose Newton refinement reaches kGoodEnough.
template <class K>
struct FirstConverged {
    const K& kind;
    WarpVec target;
    bool found = false;
    WarpVec point{};
    bool operator()(float x, float y) {
        const WarpVec r = residual(kind, target, {x, y});
        if (!finite_norm(residual_norm(r[0], r[1]))) return true;
        const InverseEstimate e = newton(kind, target, {x, y}, r);
        if (!(e.residual <= kGoodEnough)) return true;
        found = true;
        point = {e.x, e.y};
        return false;
    }
};

// The fixed-point start; when it misses kGoodEnough, the first candidate that converges.
template <class K>
WarpVec refine(const K& k, WarpVec t) {
    const InverseEstimate est = fixed_point(k, t);
    if (est.residual > kGoodEnough) {
        FirstConverged<K> visitor{k, t};
        DistinctCandidates<FirstConverged<K>> distinct{visitor};
        k.visit_candidates(t[0], t[1], candidate_visitor(distinct));
        if (visitor.found) return visitor.point;
    }
    return {est.x, est.y};
}

// Score scales: one unit of (dx sx, dy sy) is the frame's short side.
inline WarpVec score_scales(float aspect) {
    return aspect >= 1.0f ? WarpVec{aspect, 1.0f} : WarpVec{1.0f, 1.0f / aspect};
}

// The candidates-first visitor: of the candidates that converge where the field may move, the
// one displaced farthest; a later one wins only by more than kTieMargin. Visits every candidate.
template <class K>
struct KeepLargestMove {
    const K& kind;
    WarpVec target;
    WarpVec scales;
    bool found = false;
    WarpVec point{};
    float score = 0.0f;
    bool operator()(float x, float y) {
        const WarpVec dc = kind.displacement(x, y);
        const WarpVec r{x + dc[0] - target[0], y + dc[1] - target[1]};
        if (!finite_norm(residual_norm(r[0], r[1]))) return true;
        // The score's displacement is the one Newton's last residual was made of: D at the answer.
        const NewtonEnd end = newton_tracked(kind, target, {x, y}, r, dc);
        const InverseEstimate& e = end.estimate;
        if (!(e.residual <= kGoodEnough) || !kind.may_move(e.x, e.y)) return true;
        const WarpVec& d = end.displacement;
        const float s = std::hypot(d[0] * scales[0], d[1] * scales[1]);
        if (!found || s > score + kTieMargin) {
            found = true;
            point = {e.x, e.y};
            score = s;
        }
        return true;
    }
};

// Every candidate refined, the farthest move winning; the fixed-point start when none qualifies.
template <class K>
WarpVec candidates_first(const K& k, WarpVec t, float aspect) {
    KeepLargestMove<K> visitor{k, t, score_scales(aspect)};
    DistinctCandidates<KeepLargestMove<K>> distinct{visitor};
    k.visit_candidates(t[0], t[1], candidate_visitor(distinct));
    if (visitor.found) return visitor.point;
    const InverseEstimate est = fixed_point(k, t);
    return {est.x, est.y};
}

// Up to four undamped Newton steps from a guess, then refine from scratch.
template <class K>
WarpVec from_guess(const K& k, WarpVec t, WarpVec g) {
    WarpVec r = residual(k, t, g);
    if (residual_norm(r[0], r[1]) < kConverged) return g;
    WarpVec s = g;
    for (int i = 0; i < kGuessSteps; ++i) {
        WarpVec delta{};
        if (!newton_delta(k, t, s, r, delta)) break;
        s = {s[0] - delta[0], s[1] - delta[1]};
        r = residual(k, t, s);
        if (residual_norm(r[0], r[1]) < kConverged) return s;
    }
    return refine(k, t);
}

// The caller's inverse Jacobian: (m0, m1) per pixel of target x, (m2, m3) per pixel of target y.
using InverseJacobian = std::array<float, 4>;

// Chord steps in pixels with the caller's inverse Jacobian, then the from-a-guess solver in
// normalised units. t and p in pixels of a width x height frame; returns pixels.
template <class K>
WarpVec pixel_chord(const K& k, WarpVec t, WarpVec p, const InverseJacobian& m, float width,
                    float height) {
    const auto pixel_residual = [&](WarpVec g) {
        const WarpVec d = k.displacement(g[0] / width, g[1] / height);
        return WarpVec{d[0] * width + g[0] - t[0], d[1] * height + g[1] - t[1]};
    };
    const auto corrected = [&](WarpVec g, WarpVec rp) {
        return WarpVec{g[0] - (rp[0] * m[0] + rp[1] * m[2]), g[1] - (rp[0] * m[1] + rp[1] * m[3])};
    };
    const auto finite = [](WarpVec g) { return std::isfinite(g[0]) && std::isfinite(g[1]); };
    WarpVec g = p;
    WarpVec rp = pixel_residual(g);
    if (residual_norm(rp[0], rp[1]) < kChordConverged) return g;
    WarpVec fallback = p;
    bool diverged = false;
    for (int i = 0; i < kChordSteps; ++i) {
        g = corrected(g, rp);
        if (!finite(g)) {
            diverged = true;
            break;
        }
        rp = pixel_residual(g);
        if (residual_norm(rp[0], rp[1]) < kChordConverged) return g;
    }
    if (!diverged) {
        const WarpVec last = corrected(g, rp);
        if (finite(last)) fallback = last;
    }
    const WarpVec s =
        from_guess(k, {t[0] / width, t[1] / height}, {fallback[0] / width, fallback[1] / height});
    return {s[0] * width, s[1] * height};
}

}  // namespace warp_solve

}  // namespace tervix::engine
