// The inverse-map solvers: the thresholds of Newton, the fixed-point start, refine and candidates
// first, the from-a-guess and pixel-chord solvers, through scripted fields that count their
// evaluations; and the invariant on random smooth meshes and shape lists, and on a folding mesh
// against a dense double-precision scan of its pre-images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/warp_field.h"
#include "engine/warp_invert.h"
#include "non_finite.h"

namespace tervix::engine::test {
namespace {

// A field scripted by the test: a displacement function, fixed candidates and a move test, with
// a record of every evaluation and visit (single-threaded use only).
struct ScriptField {
    WarpVec (*d)(const ScriptField&, float, float) = nullptr;
    float c = 0.0f;
    WarpVec target{};
    std::vector<WarpVec> candidates;
    std::vector<WarpVec> no_move;  // points where may_move answers false
    mutable std::vector<WarpVec> evaluated;
    mutable int visits = 0;
};

const ScriptField& script(const void* f) {
    return *static_cast<const ScriptField*>(f);
}

constexpr WarpFieldOps kScriptOps{
    [](const void* f, float x, float y, float) {
        script(f).evaluated.push_back({x, y});
        return script(f).d(script(f), x, y);
    },
    [](const void*) { return false; },
    [](const void*, std::uint64_t, std::uint64_t) { return std::vector<WarpRect>{}; },
    [](const void*, float) { return std::vector<WarpRect>{}; },
    [](const void* f, float x, float y, float) {
        const auto& no = script(f).no_move;
        return std::none_of(no.begin(), no.end(),
                            [&](const WarpVec& p) { return p[0] == x && p[1] == y; });
    },
    [](const void* f, float, float, float, CandidateVisitor v) {
        ++script(f).visits;
        for (const WarpVec& c : script(f).candidates)
            if (!v(c[0], c[1])) return;
    },
};

struct Scripted {
    std::shared_ptr<ScriptField> data = std::make_shared<ScriptField>();
    WarpField field{&kScriptOps, data};
    ScriptField& operator*() { return *data; }
    ScriptField* operator->() { return data.get(); }
};

WarpVec zero(const ScriptField&, float, float) {
    return {0.0f, 0.0f};
}
WarpVec nan_field(const ScriptField&, float, float) {
    return {kNaN, kNaN};
}
WarpVec constant(const ScriptField& f, float, float) {
    return {f.c, 0.0f};
}
// Moves every point onto the script's target: every point is a pre-image, displaced by t - s.
WarpVec onto_target(const ScriptField& f, float x, float y) {
    return {f.target[0] - x, f.target[1] - y};
}
// (c, 0) at x = 0 exactly and NaN elsewhere: the fixed-point iterates turn NaN, so the solver
// restarts from the target, where the residual is exactly c and the Jacobian is unusable.
WarpVec c_at_origin_only(const ScriptField& f, float x, float) {
    return x == 0.0f ? WarpVec{f.c, 0.0f} : WarpVec{kNaN, kNaN};
}

// ---- Newton, fixed point, refine ----

TEST(WarpInvert, ResidualNormIgnoresANaNComponent) {
    struct Case {
        float x, y, want;
    };
    const Case cases[] = {{-3e-6f, 2e-6f, 3e-6f}, {kNaN, 5e-7f, 5e-7f}, {2.0f, kNaN, 2.0f}};
    for (const Case& c : cases) EXPECT_EQ(residual_norm(c.x, c.y), c.want);
    EXPECT_TRUE(std::isnan(residual_norm(kNaN, kNaN)));
    EXPECT_FALSE(finite_norm(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(finite_norm(kNaN));
    EXPECT_TRUE(finite_norm(std::numeric_limits<float>::max()));
}

TEST(WarpInvert, ZeroFieldReturnsTheTargetWithoutCandidates) {
    Scripted s;
    s->d = zero;
    s->candidates = {{0.1f, 0.1f}};
    const WarpVec t{0.3f, 0.7f};
    const InverseEstimate e = invert_field_fixed_point(s.field, t, 1.5f);
    EXPECT_EQ(e.x, t[0]);
    EXPECT_EQ(e.y, t[1]);
    EXPECT_EQ(e.residual, 0.0f);
    EXPECT_EQ(invert_field_refine(s.field, t, 1.5f), t);
    EXPECT_EQ(s->visits, 0);
    // Twice (fixed point and refine) six iterates and the residual at the sixth (the identity
    // guess reuses the first iterate's displacement); Newton stops at once.
    EXPECT_EQ(s->evaluated.size(), 2u * 7u);
    const WarpMesh still = identity_warp_mesh(4, 3);
    EXPECT_EQ(invert_mesh_candidates_first(still, t, 1.5f), t);
    EXPECT_EQ(invert_mesh_refine(still, t, 1.5f), t);
}

TEST(WarpInvert, NewtonRunsFromAStartAtExactlyTheConvergenceThreshold) {
    struct Case {
        float residual;
        bool runs;
    };
    const Case cases[] = {
        {1e-6f, true},
        {std::nextafter(1e-6f, 0.0f), false},
        {0.0f, false},
        {kNaN, true},  // a NaN norm never stops it early, nor is it ever improved on
    };
    for (const Case& c : cases) {
        Scripted s;
        s->d = zero;
        const bool nan = std::isnan(c.residual);
        const WarpVec start{0.5f + (nan ? 0.0f : c.residual), 0.5f};
        const InverseEstimate e = invert_field_newton(s.field, {0.5f, 0.5f}, 1.0f, start,
                                                      {c.residual, nan ? kNaN : 0.0f});
        EXPECT_EQ(!s->evaluated.empty(), c.runs) << c.residual;
        if (!c.runs || std::isnan(c.residual)) {
            EXPECT_EQ(e.x, start[0]);
            EXPECT_EQ(e.y, start[1]);
        }
        if (std::isnan(c.residual)) {
            EXPECT_TRUE(std::isnan(e.residual));
        }
    }
}

TEST(WarpInvert, NewtonStepsAreCappedAndStopAfterTwenty) {
    // Each step costs two evaluations for the Jacobian and one for the accepted trial; the
    // forward differences are not exact in floats, so a step may leave a little to mop up.
    struct Case {
        float distance;
        float want_residual;
        std::size_t min_evaluations, max_evaluations;
    };
    const Case cases[] = {
        {2.0f, 0.0f, 8 * 3, 10 * 3},   // at least eight steps of 0.25
        {6.0f, 1.0f, 20 * 3, 20 * 3},  // twenty steps of 0.25, then it gives up
        {0.1f, 0.0f, 1 * 3, 3 * 3},    // a whole step
    };
    for (const Case& c : cases) {
        Scripted s;
        s->d = zero;
        const WarpVec t{0.5f, 0.5f};
        const InverseEstimate e =
            invert_field_newton(s.field, t, 1.0f, {t[0] + c.distance, t[1]}, {c.distance, 0.0f});
        EXPECT_NEAR(e.residual, c.want_residual, 1e-4f) << c.distance;
        EXPECT_NEAR(e.x, t[0] + c.want_residual, 1e-4f);
        if (c.want_residual == 0.0f) {
            EXPECT_LT(e.residual, 1e-6f);
        }
        EXPECT_GE(s->evaluated.size(), c.min_evaluations) << c.distance;
        EXPECT_LE(s->evaluated.size(), c.max_evaluations) << c.distance;
    }
}

TEST(WarpInvert, NewtonStopsWhereTheJacobianIsSingularOrNoTrialImproves) {
    // A field that takes every point onto one target: the Jacobian of s + D(s) is zero.
    Scripted s;
    s->d = onto_target;
    s->target = {0.25f, 0.25f};
    // Values whose differences are exact, so the finite differences are exactly zero.
    const InverseEstimate e =
        invert_field_newton(s.field, {0.5f, 0.5f}, 1.0f, {0.125f, 0.25f}, {-0.25f, -0.25f});
    EXPECT_EQ(e.x, 0.125f);
    EXPECT_EQ(e.y, 0.25f);
    EXPECT_EQ(e.residual, 0.25f);
    EXPECT_EQ(s->evaluated.size(), 2u);
}

TEST(WarpInvert, ANaNFieldReturnsTheTargetWithoutVisiting) {
    Scripted s;
    s->d = nan_field;
    s->candidates = {{0.2f, 0.2f}};
    const WarpVec t{0.4f, 0.6f};
    const InverseEstimate e = invert_field_fixed_point(s.field, t, 1.0f);
    EXPECT_EQ(e.x, t[0]);
    EXPECT_EQ(e.y, t[1]);
    EXPECT_TRUE(std::isnan(e.residual));
    EXPECT_EQ(invert_field_refine(s.field, t, 1.0f), t);
    EXPECT_EQ(s->visits, 0);
    // Candidates first visits, accepts none (their residuals are NaN) and keeps the target.
    EXPECT_EQ(invert_field_candidates_first(s.field, t, 1.0f), t);
    EXPECT_EQ(s->visits, 1);
}

TEST(WarpInvert, RefineAcceptsAResidualOfExactlyTheTolerance) {
    struct Case {
        float c;
        int want_visits;
    };
    const Case cases[] = {{4e-6f, 0}, {std::nextafter(4e-6f, 1.0f), 1}};
    for (const Case& c : cases) {
        Scripted s;
        s->d = c_at_origin_only;
        s->c = c.c;
        const InverseEstimate e = invert_field_fixed_point(s.field, {0.0f, 0.0f}, 1.0f);
        EXPECT_EQ(e.residual, c.c);
        EXPECT_EQ(invert_field_refine(s.field, {0.0f, 0.0f}, 1.0f), (WarpVec{0.0f, 0.0f}));
        EXPECT_EQ(s->visits, c.want_visits) << c.c;
    }
}

TEST(WarpInvert, TheVisitorsAcceptACandidateAtExactlyTheTolerance) {
    // The candidate (0, 0) comes out of Newton with residual exactly c (the Jacobian there is
    // unusable); for candidates first it moves by c, more than the target, which does not move.
    for (const float c : {4e-6f, std::nextafter(4e-6f, 1.0f)}) {
        Scripted s;
        s->d = c_at_origin_only;
        s->c = c;
        s->candidates = {{0.0f, 0.0f}};
        const bool accepted = c <= 4e-6f;
        const WarpVec t{0.0f, 0.0f};
        const WarpVec got = invert_field_candidates_first(s.field, t, 1.0f);
        EXPECT_EQ(got, t);  // the candidate is the target itself either way
        EXPECT_EQ(s->visits, 1);
        // Accepted: its residual, the Jacobian's two evaluations and its move. Refused: the
        // fixed-point start follows (seven more evaluations and a Newton attempt).
        const std::size_t evals = s->evaluated.size();
        EXPECT_EQ(evals <= 4u, accepted) << c << " evaluations " << evals;
    }
}

// ---- candidates first ----

// Under onto_target every point is a pre-image of the target; a candidate c moves by t - c. On a
// 100 x 100 frame these move 3, 5 and (twice) 4 pixels.
constexpr WarpVec kMovesTarget{0.5f, 0.5f};
constexpr WarpVec kMoveThree{0.47f, 0.5f};
constexpr WarpVec kMoveFive{0.5f, 0.45f};
constexpr WarpVec kMoveFourLeft{0.46f, 0.5f};
constexpr WarpVec kMoveFourRight{0.54f, 0.5f};

TEST(WarpInvert, CandidatesFirstKeepsTheLargestMove) {
    const WarpVec t = kMovesTarget;
    const WarpVec three = kMoveThree;
    const WarpVec five = kMoveFive;
    const WarpVec four_left = kMoveFourLeft;
    const WarpVec four_right = kMoveFourRight;
    struct Case {
        std::vector<WarpVec> candidates;
        std::vector<WarpVec> no_move;
        WarpVec want;
    };
    const Case cases[] = {
        {{three, five}, {}, five},
        {{five, three}, {}, five},
        {{four_left, four_right}, {}, four_left},  // equal moves: the first stays
        {{four_right, four_left}, {}, four_right},
        {{three, five}, {five}, three},  // the field does not move the farther one
        {{}, {}, t},                     // no candidate: the fixed-point start
    };
    for (const Case& c : cases) {
        Scripted s;
        s->d = onto_target;
        s->target = t;
        s->candidates = c.candidates;
        s->no_move = c.no_move;
        const WarpVec got = invert_field_candidates_first(s.field, t, 1.0f);
        EXPECT_NEAR(got[0], c.want[0], 1e-7f);
        EXPECT_NEAR(got[1], c.want[1], 1e-7f);
    }
}

// A start proposed again (control points that share an offset propose the same one) is refined
// once: the answers are those of the distinct starts alone, and so are the field's evaluations.
TEST(WarpInvert, ARepeatedCandidateIsRefinedOnce) {
    const WarpVec t = kMovesTarget;
    struct Case {
        std::vector<WarpVec> repeated;
        std::vector<WarpVec> distinct;
    };
    const Case cases[] = {
        {{kMoveThree, kMoveFive, kMoveThree, kMoveFive, kMoveFive}, {kMoveThree, kMoveFive}},
        {{kMoveFourLeft, kMoveFourLeft, kMoveFourRight, kMoveFourLeft},
         {kMoveFourLeft, kMoveFourRight}},
        {{kMoveFourRight, kMoveFourRight, kMoveFourLeft}, {kMoveFourRight, kMoveFourLeft}},
    };
    for (const Case& c : cases) {
        Scripted once;
        once->d = onto_target;
        once->target = t;
        once->candidates = c.distinct;
        const WarpVec want = invert_field_candidates_first(once.field, t, 1.0f);
        Scripted again;
        again->d = onto_target;
        again->target = t;
        again->candidates = c.repeated;
        EXPECT_EQ(invert_field_candidates_first(again.field, t, 1.0f), want);
        EXPECT_EQ(again->evaluated, once->evaluated);
    }
    // Refine: a start that did not converge is not tried again; the next distinct one is.
    Scripted refine;
    refine->d = c_at_origin_only;
    refine->c = 1e-3f;
    refine->candidates = {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    (void)invert_field_refine(refine.field, {0.0f, 0.0f}, 1.0f);
    Scripted single;
    single->d = c_at_origin_only;
    single->c = 1e-3f;
    single->candidates = {{0.0f, 0.0f}};
    (void)invert_field_refine(single.field, {0.0f, 0.0f}, 1.0f);
    EXPECT_EQ(refine->evaluated.size(), single->evaluated.size());  // NaN points among them
}

TEST(WarpInvert, CandidatesFirstMeasuresMovesInShortSideUnits) {
    // On a 2:1 frame a normalised x move counts twice: 0.03 across beats 0.05 down.
    Scripted s;
    s->d = onto_target;
    s->target = {0.5f, 0.5f};
    s->candidates = {{0.5f, 0.45f}, {0.47f, 0.5f}};
    EXPECT_EQ(invert_field_candidates_first(s.field, s->target, 2.0f), (WarpVec{0.47f, 0.5f}));
    EXPECT_EQ(invert_field_candidates_first(s.field, s->target, 0.5f), (WarpVec{0.5f, 0.45f}));
}

TEST(WarpInvert, MeshMovesOnlyInsideTheFrame) {
    struct Case {
        float x, y;
        bool want;
    };
    const Case cases[] = {{0.0f, 0.0f, true},    {1.0f, 1.0f, true},  {1.0000001f, 0.5f, false},
                          {0.5f, -1e-7f, false}, {kNaN, 0.5f, false}, {0.5f, 0.5f, true}};
    for (const Case& c : cases) EXPECT_EQ(mesh_may_move(c.x, c.y), c.want) << c.x << "," << c.y;
    // The framed mesh tests the point taken into the picture: the margin never moves.
    const WarpMesh mesh = identity_warp_mesh(1, 1);
    const FramedMesh framed{&mesh, {100.0f, 100.0f}, {50.0f, 50.0f}, true};
    const FramedMeshKind kind{framed};
    EXPECT_TRUE(kind.may_move(0.25f, 0.75f));
    EXPECT_FALSE(kind.may_move(0.2f, 0.5f));
}

// ---- the framed kinds ----

// A mesh that moves everything by (0.1, 0) of the picture.
WarpMesh uniform_shift_mesh() {
    WarpMesh m = identity_warp_mesh(1, 1);
    for (WarpVec& o : m.offsets) o = {0.1f, 0.0f};
    return m;
}

TEST(WarpInvert, FramedMeshCandidatesInTheMarginNeverWin) {
    // A 100 x 100 picture with 50 pixels of room on each side: canvas 0.25 .. 0.75 is the
    // picture, and the picture's shift of 0.1 is 0.05 of the canvas.
    const WarpMesh mesh = uniform_shift_mesh();
    const FramedMesh framed{&mesh, {100.0f, 100.0f}, {50.0f, 50.0f}, false};
    struct Case {
        WarpVec target;
        bool found;
    };
    const Case cases[] = {
        {{0.5f, 0.5f}, true},    // pre-image 0.45, inside the picture
        {{0.27f, 0.5f}, false},  // pre-image 0.22, in the margin
        {{0.3f, 0.5f}, true},    // pre-image 0.25, the picture's edge
    };
    for (const Case& c : cases) {
        const FramedMeshKind kind{framed};
        warp_solve::KeepLargestMove<FramedMeshKind> visitor{kind, c.target, {1.0f, 1.0f}};
        kind.visit_candidates(c.target[0], c.target[1], candidate_visitor(visitor));
        EXPECT_EQ(visitor.found, c.found) << c.target[0];
        if (visitor.found) {
            EXPECT_NEAR(visitor.point[0], c.target[0] - 0.05f, 1e-6f);
        }
        // Without a winner the fixed-point start still finds the pre-image, margin or not.
        const WarpVec got = invert_mesh_framed_candidates_first(framed, c.target, 1.0f);
        EXPECT_NEAR(got[0], c.target[0] - 0.05f, 1e-6f);
    }
}

TEST(WarpInvert, AClampedFrameSeesTheEdgeInTheMarginButMaySolveIntoIt) {
    // The shift grows from 0 at the picture's left edge to 0.2 at its right edge.
    WarpMesh mesh = identity_warp_mesh(1, 1);
    mesh.offsets = {{0.0f, 0.0f}, {0.2f, 0.0f}, {0.0f, 0.0f}, {0.2f, 0.0f}};
    const FramedMesh framed{&mesh, {100.0f, 100.0f}, {50.0f, 50.0f}, true};
    // Everything right of the picture moves as its right edge does: 0.2 x 100 / 200 of the canvas.
    for (const float x : {0.75f, 0.8f, 0.95f}) {
        const WarpVec d = framed.displacement(x, 0.5f);
        EXPECT_NEAR(d[0], 0.1f, 1e-6f) << x;
    }
    // A target in the right margin comes from 0.1 to its left, still in the margin.
    const WarpVec got = invert_mesh_framed_refine(framed, {0.95f, 0.5f}, 1.0f);
    EXPECT_NEAR(got[0], 0.85f, 1e-5f);
    EXPECT_NEAR(got[1], 0.5f, 1e-6f);
    // Without room the framed solvers agree with the mesh's own.
    const FramedMesh bare{&mesh, {100.0f, 100.0f}, {0.0f, 0.0f}, false};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int n = 0; n < 200; ++n) {
        const WarpVec t{unit(rng), unit(rng)};
        const WarpVec a = invert_mesh_framed_refine(bare, t, 1.0f);
        const WarpVec b = invert_mesh_refine(mesh, t, 1.0f);
        EXPECT_NEAR(a[0], b[0], 1e-5f);
        EXPECT_NEAR(a[1], b[1], 1e-5f);
    }
    // The framed shapes the same way.
    const WarpShapes shapes = {[] {
        WarpShape s;
        s.scale = s.scale_y = 1.2f;
        s.feather = 1.0f;
        return s;
    }()};
    const FramedShapes bare_shapes{&shapes, {150.0f, 100.0f}, {0.0f, 0.0f}, false};
    for (int n = 0; n < 200; ++n) {
        const WarpVec t{unit(rng), unit(rng)};
        const WarpVec a = invert_shapes_framed_refine(bare_shapes, t, 1.5f);
        const WarpVec b = invert_shapes_refine(shapes, t, 1.5f);
        EXPECT_NEAR(a[0], b[0], 1e-5f);
        EXPECT_NEAR(a[1], b[1], 1e-5f);
    }
}

// ---- from a guess and the pixel chord ----

TEST(WarpInvert, FromAGuessReturnsAConvergedGuessAtOnce) {
    Scripted s;
    s->d = constant;
    s->c = 0.01f;
    const WarpVec t{0.5f, 0.5f};
    const WarpVec guess{t[0] - 0.01f, t[1]};
    const WarpVec got = invert_field_from_guess(s.field, t, 1.0f, guess);
    EXPECT_EQ(got, guess);
    EXPECT_EQ(s->evaluated.size(), 1u);
    // A guess farther away: whole Newton steps (three evaluations each), no refine from scratch
    // (which alone would take eight).
    s->evaluated.clear();
    const WarpVec far = invert_field_from_guess(s.field, t, 1.0f, {0.3f, 0.6f});
    EXPECT_NEAR(far[0], 0.49f, 1e-6f);
    EXPECT_NEAR(far[1], 0.5f, 1e-6f);
    EXPECT_LE(s->evaluated.size(), 1u + 3u * 3u);
}

TEST(WarpInvert, PixelChordWithAZeroInverseJacobianFallsBackFromThePrediction) {
    Scripted s;
    s->d = constant;
    s->c = 0.01f;  // one pixel on a 100 x 100 frame
    const WarpVec t{50.0f, 50.0f};
    const WarpVec predicted{50.0f, 50.0f};
    const WarpVec got = invert_field_pixel_chord(s.field, t, predicted, {0, 0, 0, 0}, 100, 100);
    EXPECT_NEAR(got[0], 49.0f, 1e-3f);
    EXPECT_NEAR(got[1], 50.0f, 1e-3f);
    // The prediction four times (once and after three corrections that do not move it), then the
    // from-a-guess solver starts from it too.
    ASSERT_GE(s->evaluated.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s->evaluated[i], (WarpVec{0.5f, 0.5f})) << i;
    EXPECT_NE(s->evaluated[5], (WarpVec{0.5f, 0.5f}));
}

TEST(WarpInvert, PixelChordStepsWithTheCallersJacobian) {
    struct Case {
        WarpVec predicted;
        InverseJacobian m;
        std::size_t want_evaluations;
    };
    const Case cases[] = {
        {{49.005f, 50.0f}, {1, 0, 0, 1}, 1},  // within 0.01 pixel: returned as it is
        {{52.0f, 50.0f}, {1, 0, 0, 1}, 2},    // one exact chord step
        // A correction that overflows: the fallback starts from the prediction.
        {{52.0f, 50.0f}, {std::numeric_limits<float>::max(), 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        Scripted s;
        s->d = constant;
        s->c = 0.01f;
        const WarpVec got =
            invert_field_pixel_chord(s.field, {50.0f, 50.0f}, c.predicted, c.m, 100.0f, 100.0f);
        EXPECT_NEAR(got[0], 49.0f, 0.01f);
        EXPECT_NEAR(got[1], 50.0f, 0.01f);
        if (c.want_evaluations > 0) {
            EXPECT_EQ(s->evaluated.size(), c.want_evaluations);
        } else {
            // One evaluation of the prediction, the overflowing correction is not evaluated, and
            // the from-a-guess solver starts from the prediction.
            ASSERT_GE(s->evaluated.size(), 2u);
            EXPECT_EQ(s->evaluated[1], (WarpVec{0.52f, 0.5f}));
        }
    }
}

// ---- the invariant on random fields ----

// A smooth mesh: offsets from two low sinusoids per axis, at most 0.1, so the forward map
// never folds.
WarpMesh random_smooth_mesh(std::mt19937& rng) {
    std::uniform_int_distribution<int> cols(1, 8), rows(1, 6);
    std::uniform_real_distribution<float> amp(0.0f, 0.05f), phase(0.0f, 6.2831853f),
        freq(0.25f, 0.8f);
    WarpMesh m = identity_warp_mesh(static_cast<std::uint64_t>(cols(rng)),
                                    static_cast<std::uint64_t>(rows(rng)));
    const float ax = amp(rng), bx = amp(rng), ay = amp(rng), by = amp(rng);
    const float px = phase(rng), py = phase(rng), fx = freq(rng), fy = freq(rng);
    for (std::uint64_t r = 0; r <= m.rows; ++r)
        for (std::uint64_t k = 0; k <= m.cols; ++k) {
            const float u = m.cols_u[k] * 6.2831853f, v = m.rows_v[r] * 6.2831853f;
            m.offsets[r * (m.cols + 1) + k] = {
                ax * std::sin(fx * u + px) + bx * std::cos(fy * v + py),
                ay * std::sin(fy * v + py) + by * std::cos(fx * u + px)};
        }
    return m;
}

WarpShapes random_shapes(std::mt19937& rng) {
    std::uniform_real_distribution<float> pos(0.2f, 0.8f), radius(0.08f, 0.25f),
        move(-0.05f, 0.05f), scale(0.8f, 1.25f), angle(-20.0f, 20.0f), unit(0.0f, 1.0f);
    WarpShapes shapes(1 + rng() % 3);
    for (WarpShape& s : shapes) {
        s.cx = pos(rng);
        s.cy = pos(rng);
        s.radius = radius(rng);
        s.dx = move(rng);
        s.dy = move(rng);
        s.scale = scale(rng);
        s.scale_y = scale(rng);
        s.angle = angle(rng);
        s.feather = 0.3f + 0.5f * unit(rng);
        s.kind = static_cast<WarpShapeKind>(rng() % 7);
    }
    return shapes;
}

template <class Residual, class Solve>
double converged_share(std::mt19937& rng, int targets, Solve solve, Residual residual) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int good = 0;
    for (int n = 0; n < targets; ++n) {
        const WarpVec t{unit(rng), unit(rng)};
        const WarpVec s = solve(t);
        const WarpVec r = residual(s, t);
        if (residual_norm(r[0], r[1]) <= 4e-6f) ++good;
    }
    return static_cast<double>(good) / targets;
}

TEST(WarpInvert, RefineConvergesOnRandomSmoothMeshes) {
    std::mt19937 rng(20261219);
    for (int m = 0; m < 10; ++m) {
        const WarpMesh mesh = random_smooth_mesh(rng);
        const double share = converged_share(
            rng, 1000, [&](WarpVec t) { return invert_mesh_refine(mesh, t, 1.5f); },
            [&](WarpVec s, WarpVec t) {
                const WarpVec d = mesh.displacement(s[0], s[1]);
                return WarpVec{s[0] + d[0] - t[0], s[1] + d[1] - t[1]};
            });
        EXPECT_GE(share, 0.999) << "mesh " << m << " " << mesh.cols << "x" << mesh.rows;
    }
}

TEST(WarpInvert, RefineConvergesOnRandomShapeLists) {
    std::mt19937 rng(7);
    const float aspect = 1.5f;
    for (int m = 0; m < 10; ++m) {
        const WarpShapes shapes = random_shapes(rng);
        const double share = converged_share(
            rng, 1000, [&](WarpVec t) { return invert_shapes_refine(shapes, t, aspect); },
            [&](WarpVec s, WarpVec t) {
                const WarpVec d = shape_warp_displacement(shapes, s[0], s[1], aspect);
                return WarpVec{s[0] + d[0] - t[0], s[1] + d[1] - t[1]};
            });
        EXPECT_GE(share, 0.999) << "shape list " << m;
    }
}

// The pre-images of t on a mesh that moves points along x only: the roots in x of
// x + Dx(x, t.y) - t.x, found by a dense scan in double precision and bisection.
std::vector<double> preimages_along_x(const WarpMesh& mesh, WarpVec t) {
    const auto g = [&](double x) {
        return x + static_cast<double>(mesh.displacement(static_cast<float>(x), t[1])[0]) -
               static_cast<double>(t[0]);
    };
    std::vector<double> roots;
    constexpr int kSamples = 20000;
    double prev_x = -0.5, prev = g(prev_x);
    for (int i = 1; i <= kSamples; ++i) {
        const double x = -0.5 + 2.0 * i / kSamples;
        const double v = g(x);
        if ((v < 0) != (prev < 0)) {
            double lo = prev_x, hi = x;
            for (int k = 0; k < 60; ++k) {
                const double mid = 0.5 * (lo + hi);
                ((g(mid) < 0) == (prev < 0) ? lo : hi) = mid;
            }
            roots.push_back(0.5 * (lo + hi));
        }
        prev_x = x;
        prev = v;
    }
    return roots;
}

TEST(WarpInvert, CandidatesFirstFindsTheFarthestPreImageOfAFold) {
    // A 4 x 4 mesh whose centre point moves 0.45 to the right: along the middle rows the forward
    // map rises to 0.95 at x = 0.5, falls back to 0.75 at x = 0.75 and rises again to 1, so
    // targets in between have three pre-images inside the frame.
    WarpMesh mesh = identity_warp_mesh(4, 4);
    mesh.offsets[2 * 5 + 2] = {0.45f, 0.0f};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> ux(0.76f, 0.94f), uy(0.45f, 0.55f);
    int folded = 0;
    for (int n = 0; n < 200; ++n) {
        const WarpVec t{ux(rng), uy(rng)};
        std::vector<double> roots = preimages_along_x(mesh, t);
        std::erase_if(roots, [](double x) { return x < 0.0 || x > 1.0; });
        if (roots.size() < 2) continue;
        ++folded;
        double want = roots.front();
        double best = -1.0;
        for (const double x : roots) {
            const double move =
                std::fabs(static_cast<double>(mesh.displacement(static_cast<float>(x), t[1])[0]));
            if (move > best) best = move, want = x;
        }
        const WarpVec got = invert_mesh_candidates_first(mesh, t, 1.0f);
        EXPECT_NEAR(got[0], want, 1e-4) << "target " << t[0] << "," << t[1];
        EXPECT_NEAR(got[1], t[1], 1e-5);
    }
    EXPECT_GT(folded, 50);
}

// A mesh folded everywhere (the control offsets alternate between (0.3, 0.3) and (-0.3, -0.3), so
// half the control points propose one start and half the other): candidates first gives exactly
// what its rule gives when every candidate the mesh proposes is refined in turn.
TEST(WarpInvert, CandidatesFirstOnAMeshFoldedEverywhereFollowsItsRule) {
    std::string text = "[";
    for (int i = 0; i < 10; ++i) text += i ? ", 0.3, 0.3, -0.3, -0.3" : "0.3, 0.3, -0.3, -0.3";
    text += "]";
    const WarpMesh mesh = build_warp_mesh(4.0f, 3.0f, "", "", text);
    const float aspect = 4.0f / 3.0f;
    int accepted = 0;
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 16; ++i) {
            const WarpVec t{(static_cast<float>(i) + 0.5f) / 16.0f,
                            (static_cast<float>(j) + 0.5f) / 12.0f};
            bool found = false;
            WarpVec want{};
            float best = 0.0f;
            struct Visit {
                std::vector<WarpVec> starts;
                bool operator()(float x, float y) {
                    starts.push_back({x, y});
                    return true;
                }
            } visit;
            mesh.visit_near(t[0], t[1], candidate_visitor(visit));
            for (const WarpVec& c : visit.starts) {
                const WarpVec d = mesh.displacement(c[0], c[1]);
                const WarpVec r{c[0] + d[0] - t[0], c[1] + d[1] - t[1]};
                if (!(residual_norm(r[0], r[1]) <= std::numeric_limits<float>::max())) continue;
                const InverseEstimate e = invert_mesh_newton(mesh, t, c, r);
                if (!(e.residual <= 4e-6f) || e.x < 0.0f || e.x > 1.0f || e.y < 0.0f || e.y > 1.0f)
                    continue;
                const WarpVec m = mesh.displacement(e.x, e.y);
                const float score = std::hypot(m[0] * aspect, m[1]);
                if (!found || score > best + 1e-6f) {
                    found = true;
                    want = {e.x, e.y};
                    best = score;
                }
            }
            if (found) {
                ++accepted;
            } else {
                const InverseEstimate e = invert_mesh_fixed_point(mesh, t);
                want = {e.x, e.y};
            }
            EXPECT_EQ(invert_mesh_candidates_first(mesh, t, aspect), want)
                << "target " << t[0] << "," << t[1];
        }
    EXPECT_GT(accepted, 50);
}

}  // namespace
}  // namespace tervix::engine::test
