#include "stitch/bundle.h"

#include <gtest/gtest.h>

#include <cmath>

#include "stitch/radial.h"

namespace tervix::stitch {
namespace {

Mat3 yaw_pitch_roll(double yaw, double pitch, double roll) {
    const Mat3 ry = axis_angle_to_rotation({0, yaw, 0});
    const Mat3 rx = axis_angle_to_rotation({pitch, 0, 0});
    const Mat3 rz = axis_angle_to_rotation({0, 0, roll});
    return mul3(rz, mul3(rx, ry));
}

// An edge between two true cameras: a grid of world directions seen by both, and the homography
// K_b R_b R_a^T K_a^-1.
PairEdge synthetic_edge(std::uint64_t a, std::uint64_t b, const PanoCamera& ca,
                        const PanoCamera& cb) {
    PairEdge e;
    e.a = a;
    e.b = b;
    const Mat3 ka = {ca.focal, 0, 0, 0, ca.focal, 0, 0, 0, 1};
    const Mat3 kb_inv_t = {cb.focal, 0, 0, 0, cb.focal, 0, 0, 0, 1};
    const Mat3 ka_inv = *invert3(ka, 1e-14);
    e.homography = mul3(mul3(mul3(kb_inv_t, cb.rotation), transpose3(ca.rotation)), ka_inv);
    for (int i = -4; i <= 4; ++i)
        for (int j = -3; j <= 3; ++j) {
            const Vec3 q = apply3(e.homography, {40.0 * i, 40.0 * j, 1});
            e.inliers.push_back({40.0 * i, 40.0 * j, q[0] / q[2], q[1] / q[2]});
        }
    const double h8 = e.homography[8];
    for (double& v : e.homography) v /= h8;
    return e;
}

double angle_between(const Mat3& a, const Mat3& b) {
    const Vec3 v = rotation_to_axis_angle(mul3(a, transpose3(b)));
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

TEST(InitialFocals, MedianOfRatios) {
    const std::vector<FrameSize> sizes = {{1000, 800}, {500, 900}};
    EXPECT_EQ(initial_focals({}, sizes), (std::vector<double>{1000, 900}));
    // A true camera pair gives the focal back from the homography.
    const PanoCamera c0{700, kIdentity3};
    const PanoCamera c1{700, yaw_pitch_roll(0.2, 0.03, -0.02)};
    const PairEdge e = synthetic_edge(0, 1, c0, c1);
    const auto [fa, fb] = focals_from_homography(e.homography);
    ASSERT_TRUE(fa && fb);
    EXPECT_NEAR(*fa, 700, 15);
    EXPECT_NEAR(*fb, 700, 15);
    const std::vector<FrameSize> same = {{1000, 800}, {1000, 800}};
    const auto f = initial_focals(std::span(&e, 1), same);
    EXPECT_NEAR(f[0], 700, 15);
    // A camera index beyond the size table does not count.
    PairEdge far = e;
    far.a = 5;
    far.b = 6;
    EXPECT_EQ(initial_focals(std::span(&far, 1), same), (std::vector<double>{1000, 1000}));
}

TEST(InitialCameras, PassesFollowTheEdgeOrder) {
    const PanoCamera truth[] = {
        {600, kIdentity3}, {600, yaw_pitch_roll(0.15, 0, 0)}, {600, yaw_pitch_roll(0.3, 0, 0)}};
    PairEdge e12 = synthetic_edge(1, 2, truth[1], truth[2]);
    PairEdge e01 = synthetic_edge(0, 1, truth[0], truth[1]);
    const std::vector<double> focals = {600, 600, 600};
    // (0, 1) has more inliers: camera 2 is placed in the same pass through camera 1.
    e12.inliers.resize(10);
    const std::vector<PairEdge> edges = {e12, e01};
    const auto cams = initial_cameras(3, edges, focals);
    EXPECT_LT(angle_between(cams[1].rotation, truth[1].rotation), 1e-6);
    EXPECT_LT(angle_between(cams[2].rotation, truth[2].rotation), 1e-6);
    // An edge whose placed camera is b uses the inverse homography; a singular one places nothing.
    PairEdge e10 = synthetic_edge(1, 0, truth[1], truth[0]);
    const auto via_inverse = initial_cameras(2, std::span(&e10, 1), focals);
    EXPECT_LT(angle_between(via_inverse[1].rotation, truth[1].rotation), 1e-6);
    e10.homography = Mat3{};
    EXPECT_EQ(initial_cameras(2, std::span(&e10, 1), focals)[1].rotation, kIdentity3);
    EXPECT_TRUE(initial_cameras(0, edges, focals).empty());
}

TEST(BundleAdjust, RecoversTrueCamerasFromAPerturbedStart) {
    const PanoCamera truth[] = {{900, kIdentity3},
                                {900, yaw_pitch_roll(0.17, 0.02, 0.01)},
                                {900, yaw_pitch_roll(0.34, -0.015, 0.02)}};
    const std::vector<PairEdge> edges = {synthetic_edge(0, 1, truth[0], truth[1]),
                                         synthetic_edge(1, 2, truth[1], truth[2]),
                                         synthetic_edge(0, 2, truth[0], truth[2])};
    std::vector<PanoCamera> start = {
        {850, kIdentity3}, {850, yaw_pitch_roll(0.15, 0, 0)}, {850, yaw_pitch_roll(0.3, 0, 0)}};
    EXPECT_GT(reprojection_rms(start, edges), 5.0);
    const auto solved = bundle_adjust(start, edges);
    ASSERT_EQ(solved.size(), 3u);
    EXPECT_LT(reprojection_rms(solved, edges), 1e-3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(solved[i].focal, 900, 0.5) << i;
        EXPECT_LT(angle_between(solved[i].rotation, truth[i].rotation), 1e-5) << i;
    }
    // The reference rotation is held: exactly its input through a rotation vector and back.
    EXPECT_EQ(solved[0].rotation,
              axis_angle_to_rotation(rotation_to_axis_angle(start[0].rotation)));
    EXPECT_EQ(bundle_adjust(start, {}), start);
    EXPECT_TRUE(bundle_adjust({}, edges).empty());
    EXPECT_EQ(reprojection_rms(start, {}), 0.0);
}

TEST(CameraParams, FocalFloorAndRoundTrip) {
    const std::vector<PanoCamera> cams = {{512, yaw_pitch_roll(0.1, 0.2, 0.3)}, {0.25, kIdentity3}};
    const auto back = cameras_from_params(camera_params(cams));
    EXPECT_DOUBLE_EQ(back[0].focal, 512);
    EXPECT_EQ(back[1].focal, 1.0);
    EXPECT_LT(angle_between(back[0].rotation, cams[0].rotation), 1e-12);
}

TEST(LevenbergMarquardt, RejectedFirstIterationReturnsTheInput) {
    // A cost that no step can lower: the input comes back unchanged.
    const std::vector<double> x = {3, 4, 5};
    const std::uint64_t free[] = {0, 2};
    int calls = 0;
    const auto out = levenberg_marquardt(x, free, [&](const std::vector<double>& p) {
        ++calls;
        return std::vector<double>{std::fabs(p[0] - 3) + 1};
    });
    EXPECT_EQ(out, x);
    // A quadratic bowl is solved; entries outside the free list stay.
    const auto bowl = levenberg_marquardt(x, free, [](const std::vector<double>& p) {
        return std::vector<double>{p[0] - 1, 2 * (p[2] + 2), p[1]};
    });
    EXPECT_NEAR(bowl[0], 1, 1e-6);
    EXPECT_EQ(bowl[1], 4);
    EXPECT_NEAR(bowl[2], -2, 1e-6);
}

TEST(RadialTerm, Refusals) {
    const PanoCamera truth[] = {{900, kIdentity3}, {900, yaw_pitch_roll(0.17, 0.02, 0.01)}};
    const std::vector<PairEdge> edges = {synthetic_edge(0, 1, truth[0], truth[1])};
    const std::vector<FrameSize> sizes = {{1000, 800}, {1000, 800}};
    // Residuals all zero at the start: baseline 0, no result.
    PairEdge exact;
    exact.a = 0;
    exact.b = 1;
    exact.homography = kIdentity3;
    exact.inliers = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    const PanoCamera same[] = {{900, kIdentity3}, {900, kIdentity3}};
    EXPECT_FALSE(fit_radial_term(same, std::span(&exact, 1), sizes));
    EXPECT_FALSE(fit_radial_term(std::span(truth).first(1), edges, std::span(sizes).first(1)));
    EXPECT_FALSE(fit_radial_term(truth, {}, sizes));
    EXPECT_FALSE(fit_radial_term(truth, edges, std::span(sizes).first(1)));
    // Plausibility on a 1500 x 1000 frame (corner radius^2 3.25).
    const std::vector<FrameSize> wide = {{1500, 1000}};
    EXPECT_TRUE(radial_term_plausible(-0.1, wide));
    EXPECT_FALSE(radial_term_plausible(-0.11, wide));
    EXPECT_TRUE(radial_term_plausible(0.35, wide));
    EXPECT_FALSE(radial_term_plausible(std::nan(""), wide));
}

TEST(RadialTerm, RecoversASharedCoefficient) {
    // Observed points carry barrel distortion: the undistorted point is p (1 + k rho^2).
    const double k = -0.04;
    const PanoCamera truth[] = {{800, kIdentity3}, {800, yaw_pitch_roll(0.2, 0.01, 0.0)}};
    PairEdge e = synthetic_edge(0, 1, truth[0], truth[1]);
    const double half = 400;  // 1000 x 800 frames
    const auto distort = [&](double& x, double& y) {
        // Invert p (1 + k rho^2) by fixed-point iteration.
        const double ux = x, uy = y;
        for (int i = 0; i < 50; ++i) {
            const double rho2 = (x * x + y * y) / (half * half);
            x = ux / (1 + k * rho2);
            y = uy / (1 + k * rho2);
        }
    };
    for (PointMatch& p : e.inliers) {
        distort(p.xa, p.ya);
        distort(p.xb, p.yb);
    }
    const std::vector<FrameSize> sizes = {{1000, 800}, {1000, 800}};
    const auto plain = bundle_adjust(truth, std::span(&e, 1));
    const auto fit = fit_radial_term(plain, std::span(&e, 1), sizes);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->k, k, 0.005);
    EXPECT_LT(reprojection_rms_radial(fit->cameras, std::span(&e, 1), fit->k, sizes),
              reprojection_rms(plain, std::span(&e, 1)));
}

TEST(Straighten, LevelsTheRightAxes) {
    // Cameras of different yaw with exactly horizontal right axes need no straightening.
    const std::vector<PanoCamera> level = {
        {500, kIdentity3}, {500, yaw_pitch_roll(0.3, 0, 0)}, {500, yaw_pitch_roll(-0.4, 0, 0)}};
    const Mat3 w = straighten_rotation(level);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(w[i], kIdentity3[i], 1e-12);
    EXPECT_EQ(straighten_rotation(std::span(level).first(1)), kIdentity3);
    // A row of cameras whose world is tilted by a roll of 0.1: after straightening every right
    // axis lies in the horizontal plane again.
    const Mat3 tilt = axis_angle_to_rotation({0, 0, 0.1});
    std::vector<PanoCamera> tilted;
    for (const PanoCamera& c : level) tilted.push_back({c.focal, mul3(c.rotation, tilt)});
    const auto fixed = apply_straightening(tilted, straighten_rotation(tilted));
    for (const PanoCamera& c : fixed) {
        EXPECT_NEAR(c.rotation[1], 0.0, 1e-9);  // world y component of the right axis
        EXPECT_GT(c.rotation[4], 0.99);         // image-down stays down
    }
}

}  // namespace
}  // namespace tervix::stitch
