#include "stitch/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tervix::stitch {
namespace {

TEST(SolveLinearSystem, PivotsAndRefusals) {
    struct Case {
        const char* name;
        std::uint64_t n;
        std::vector<double> a, b;
        std::optional<std::vector<double>> x;
    };
    const Case cases[] = {
        {"row exchange", 2, {0, 1, 1, 0}, {2, 3}, std::vector<double>{3, 2}},
        {"tie keeps upper row", 2, {1, 2, -1, 3}, {5, 5}, std::vector<double>{1, 2}},
        {"zero first column", 2, {0, 1, 0, 1}, {1, 1}, std::nullopt},
        {"pivot 1e-13", 1, {1e-13}, {1}, std::nullopt},
        {"empty system", 0, {}, {}, std::vector<double>{}},
        {"wrong matrix size", 2, {1, 0, 0}, {1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto x = solve_linear_system(c.n, c.a, c.b);
        ASSERT_EQ(x.has_value(), c.x.has_value()) << c.name;
        if (!x) continue;
        ASSERT_EQ(x->size(), c.x->size()) << c.name;
        for (std::size_t i = 0; i < x->size(); ++i)
            EXPECT_NEAR((*x)[i], (*c.x)[i], 1e-12) << c.name;
    }
}

TEST(SymmetricEigen3, DiagonalAndGeneralMatrices) {
    const auto diag = symmetric_eigen3({3, 0, 0, 0, 1, 0, 0, 0, 2});
    EXPECT_EQ(diag.values, (Vec3{1, 2, 3}));
    EXPECT_EQ(diag.vectors, (Mat3{0, 0, 1, 1, 0, 0, 0, 1, 0}));
    const auto id = symmetric_eigen3(kIdentity3);
    EXPECT_EQ(id.values, (Vec3{1, 1, 1}));
    EXPECT_EQ(id.vectors, kIdentity3);
    // A general symmetric matrix: A v = lambda v for every returned pair, ascending values.
    const Mat3 m = {4, 1, -2, 1, 2, 0.5, -2, 0.5, 3};
    const auto e = symmetric_eigen3(m);
    EXPECT_LE(e.values[0], e.values[1]);
    EXPECT_LE(e.values[1], e.values[2]);
    for (int c = 0; c < 3; ++c) {
        const Vec3 v{e.vectors[c], e.vectors[3 + c], e.vectors[6 + c]};
        const Vec3 av = apply3(m, v);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(av[i], e.values[c] * v[i], 1e-10);
    }
}

TEST(RotationToAxisAngle, Table) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* name;
        Mat3 r;
        Vec3 v;
    };
    const Case cases[] = {
        {"identity", kIdentity3, {0, 0, 0}},
        {"quarter turn about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, pi / 2}},
        {"half turn about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {pi, 0, 0}},
        {"trace above 3 by rounding", {1 + 1e-15, 0, 0, 0, 1 + 1e-15, 0, 0, 0, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Vec3 v = rotation_to_axis_angle(c.r);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.v[i], 1e-12) << c.name;
    }
}

TEST(RotationToAxisAngle, ExponentialRoundTrip) {
    const Vec3 vs[] = {{0.1, -0.2, 0.3}, {1.0, 2.0, -0.5}, {0, 3.1, 0}, {-1e-6, 0, 2e-6}};
    for (const Vec3& v : vs) {
        const Vec3 back = rotation_to_axis_angle(axis_angle_to_rotation(v));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], v[i], 1e-9);
    }
    EXPECT_EQ(axis_angle_to_rotation({1e-13, 0, 0}), kIdentity3);
}

}  // namespace
}  // namespace tervix::stitch
