// The strip-at-a-time guided filter against the plane-at-a-time filter written out here from the
// box means and the coefficient solve: the same floats for both lane sets, for planes narrower or
// lower than the radius, one-row and one-column planes, several steps of rows, separate and
// self-guided colour, replicated-edge and normalised means, and a flat guide whose covariance is
// singular.
#include "engine/guided_strips.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/plane_filters.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

using Plane = std::vector<float>;

// The generator relies on 32-bit wrap-around, so a seed gives the same plane on every run. The
// values go from -0.2 to about 1.3, which puts some samples below 0 and some above 1.
Plane noise(std::uint64_t count, std::uint32_t seed) {
    Plane p(count);
    for (float& v : p) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, at most 16777215, which a float holds exactly, so the division
        // gives a fraction in [0, 1) before scaling.
        v = static_cast<float>(seed >> 8) / 16777216.0f * 1.5f - 0.2f;
    }
    return p;
}

// The filter one plane at a time: box means of the guide, its products, each target and its
// products with the guide, the coefficients, the box means of those, and mean(a) . I + mean(b).
std::vector<Plane> plane_reference(std::vector<Plane> targets, const std::array<Plane, 3>& guide,
                                   std::uint64_t w, std::uint64_t h, std::uint64_t r, float eps,
                                   bool normalised) {
    const BoxFilter f{normalised, w, h, r};
    Plane scratch(w * h);
    // The plane is taken by value because box_filter_plane works in place: the guide and the
    // targets passed in stay unfiltered. The one scratch plane serves each call in turn.
    const auto box = [&](Plane p) {
        box_filter_plane(f, p, scratch, 0);
        return p;
    };
    const auto product = [&](const Plane& a, const Plane& b) {
        Plane p(a.size());
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = a[i] * b[i];
        return p;
    };
    std::array<Plane, 3> mean;
    for (int c = 0; c < 3; ++c) mean[c] = box(guide[c]);
    // The matrix of guide products is symmetric, so its upper triangle row by row is enough. The
    // solve receives the six means in this order: k = 4 is pair {1, 2}, the mean of guide[1] *
    // guide[2].
    constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    std::array<Plane, 6> corr;
    for (int k = 0; k < 6; ++k) corr[k] = box(product(guide[kPairs[k][0]], guide[kPairs[k][1]]));
    // Each target is overwritten only at the end of its turn, and the guide is a separate constant
    // copy. A target that equals a guide plane therefore never changes what later targets are
    // filtered with.
    for (Plane& t : targets) {
        const Plane mean_p = box(t);
        std::array<Plane, 3> corr_p;
        for (int c = 0; c < 3; ++c) corr_p[c] = box(product(guide[c], t));
        std::array<Plane, 4> ab;
        for (Plane& p : ab) p.resize(w * h);
        for (std::uint64_t i = 0; i < w * h; ++i) {
            const float m[3] = {mean[0][i], mean[1][i], mean[2][i]};
            const float k[6] = {corr[0][i], corr[1][i], corr[2][i],
                                corr[3][i], corr[4][i], corr[5][i]};
            const float cp[3] = {corr_p[0][i], corr_p[1][i], corr_p[2][i]};
            // The solve is the engine's own one-pixel function, so this reference pins the
            // arrangement of the passes around it. CoefficientLanesMatchOnePixel ties the lane
            // version to the same function.
            const GuidedCoefficients g = guided_filter_coefficients(m, k, mean_p[i], cp, eps);
            ab[0][i] = g.a_red;
            ab[1][i] = g.a_green;
            ab[2][i] = g.a_blue;
            ab[3][i] = g.b;
        }
        // The coefficients are averaged only once the loop above has filled all w * h pixels,
        // because each mean reads neighbours on both sides and in the rows below.
        for (Plane& p : ab) p = box(p);
        // The sum runs red, green, blue, then b. Float addition is not associative, so another
        // order could change the last bits and fail the bitwise comparison.
        for (std::uint64_t i = 0; i < w * h; ++i)
            t[i] =
                ab[0][i] * guide[0][i] + ab[1][i] * guide[1][i] + ab[2][i] * guide[2][i] + ab[3][i];
    }
    return targets;
}

// Comparing bytes is stricter than comparing values: 0.0 and -0.0 differ here, and a NaN matches
// only a NaN of the same bits. The size is checked first, so memcmp never reads past the shorter
// plane.
bool same_bits(const Plane& a, const Plane& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct StripCase {
    const char* name;
    std::uint64_t w, h, r;
    int targets;  // -1: the guide's own three planes
    bool normalised;
    float eps;
    bool flat_left;  // the guide is flat over the left half
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the struct's raw bytes.
void PrintTo(const StripCase& c, std::ostream* os) {
    *os << c.name;
}

class GuidedStripCases : public ::testing::TestWithParam<StripCase> {};

TEST_P(GuidedStripCases, GiveThePlaneFiltersFloats) {
    const StripCase& c = GetParam();
    ScopedTestBudget budget;
    const std::uint64_t n = c.w * c.h;
    std::array<Plane, 3> guide = {noise(n, 1), noise(n, 2), noise(n, 3)};
    // i % w is the column, so with w = 40 columns 0 to 19 become 0.25 in all three planes. At
    // radius 3 the windows centred on columns 0 to 16 see nothing but the flat part, where the
    // guide has no variance.
    if (c.flat_left)
        for (std::uint64_t i = 0; i < n; ++i)
            if (i % c.w < c.w / 2)
                for (Plane& g : guide) g[i] = 0.25f;
    const bool self = c.targets < 0;
    std::vector<Plane> targets;
    if (self)
        targets.assign(guide.begin(), guide.end());
    else
        for (int t = 0; t < c.targets; ++t) targets.push_back(noise(n, 10 + t));
    // The reference takes the targets by value, so the originals remain as input for each lane set
    // below.
    const auto want = plane_reference(targets, guide, c.w, c.h, c.r, c.eps, c.normalised);

    for (vmath::LaneSet lanes : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
        // A lane set the machine cannot run is skipped, so the test passes there on the remaining
        // one.
        if (!vmath::lane_set_available(lanes)) continue;
        // A fresh copy for each lane set is needed because a self-guided run writes its result
        // into the guide planes.
        std::array<Plane, 3> g = guide;
        std::vector<Plane> got = self ? std::vector<Plane>(g.begin(), g.end()) : targets;
        std::vector<std::span<float>> spans;
        // In the self-guided case the spans point into g, the same memory that is passed as the
        // guide. A row written while later rows still need its old values would show up as a
        // differing float.
        if (self)
            for (Plane& p : g) spans.emplace_back(p);
        else
            for (Plane& p : got) spans.emplace_back(p);
        GuidedStrips s;
        s.width = c.w;
        s.height = c.h;
        s.radius = c.r;
        s.epsilon = c.eps;
        s.normalised = c.normalised;
        s.self_guided = self;
        s.lanes = lanes;
        guided_filter_strips(s, spans, g[0].data(), g[1].data(), g[2].data());
        // The self-guided result lies in g; until here got held only the unfiltered copy.
        if (self) got.assign(g.begin(), g.end());
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t t = 0; t < want.size(); ++t)
            EXPECT_TRUE(same_bits(got[t], want[t]))
                << "target " << t << " lanes " << static_cast<int>(lanes);
    }
}

// The shapes include windows larger than the plane: radius 9 spans 19 samples over a 6 x 5 plane.
// GoogleTest builds the test names from the name field, so each must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Shapes, GuidedStripCases,
    ::testing::Values(StripCase{"OneTarget", 37, 29, 3, 1, false, 0.01f, false},
                      StripCase{"ThreeTargets", 41, 23, 2, 3, false, 0.002f, false},
                      StripCase{"SelfGuided", 45, 31, 4, -1, false, 0.01f, false},
                      StripCase{"SelfGuidedManySteps", 131, 203, 8, -1, false, 0.01f, false},
                      StripCase{"SeparateManySteps", 67, 150, 5, 2, false, 0.001f, false},
                      StripCase{"Normalised", 39, 95, 6, 2, true, 0.005f, false},
                      StripCase{"NormalisedSelfGuided", 33, 70, 3, -1, true, 0.01f, false},
                      StripCase{"RadiusBeyondBothSides", 6, 5, 9, 1, false, 0.01f, false},
                      StripCase{"NormalisedRadiusBeyond", 6, 5, 9, 2, true, 0.01f, false},
                      StripCase{"OneRow", 50, 1, 3, 2, false, 0.01f, false},
                      StripCase{"OneColumn", 1, 60, 3, -1, false, 0.01f, false},
                      StripCase{"OnePixel", 1, 1, 2, 1, true, 0.01f, false},
                      StripCase{"FlatGuideNoEpsilon", 40, 44, 3, 2, false, 0.0f, true},
                      StripCase{"RadiusOne", 17, 120, 1, -1, false, 0.01f, false}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// guided_filter_plane takes the strips for a tall plane and its planes for a low one (whose rings
// would outgrow them); both give the reference's floats, the colour guiding itself included.
TEST(GuidedFilterPlane, WholePlanesGiveTheReferenceFloats) {
    struct Case {
        std::uint64_t w, h;
        bool self;
    };
    for (const Case& c :
         {Case{30, 400, false}, Case{30, 400, true}, Case{50, 12, false}, Case{50, 12, true}}) {
        ScopedTestBudget budget;
        const std::uint64_t n = c.w * c.h;
        std::array<Plane, 3> guide = {noise(n, 21), noise(n, 22), noise(n, 23)};
        std::vector<Plane> targets;
        if (c.self)
            targets.assign(guide.begin(), guide.end());
        else
            targets = {noise(n, 24), noise(n, 25)};
        // The reference has to be computed before the call below, which in the self case
        // overwrites the guide planes it reads.
        const auto want = plane_reference(targets, guide, c.w, c.h, 4, 0.004f, false);
        std::vector<std::span<float>> spans;
        if (c.self)
            for (Plane& p : guide) spans.emplace_back(p);
        else
            for (Plane& p : targets) spans.emplace_back(p);
        guided_filter_plane(spans, guide[0], guide[1], guide[2], c.w, c.h, 4, 0.004f, false);
        for (std::size_t t = 0; t < want.size(); ++t)
            EXPECT_TRUE(same_bits(c.self ? guide[t] : targets[t], want[t]))
                << c.w << " x " << c.h << " self " << c.self << " target " << t;
    }
}

// Targets that are some of the guide's own planes (from any first plane, one to three of them)
// share the guide's means and give the floats of the same planes filtered as separate copies.
TEST(GuidedStrips, GuidePlaneTargetsGiveTheFloatsOfCopies) {
    struct Case {
        std::uint64_t w, h, r, first, count;
        bool normalised;
    };
    for (const Case& c :
         {Case{37, 80, 4, 1, 2, false}, Case{41, 70, 3, 2, 1, false}, Case{29, 66, 5, 0, 2, true},
          Case{33, 90, 2, 1, 2, true}, Case{45, 31, 4, 0, 1, false}}) {
        ScopedTestBudget budget;
        const std::uint64_t n = c.w * c.h;
        const std::array<Plane, 3> guide = {noise(n, 31), noise(n, 32), noise(n, 33)};
        // first + count must not exceed 3, the number of guide planes. First 1 with count 2 copies
        // planes 1 and 2.
        std::vector<Plane> copies(guide.begin() + c.first, guide.begin() + c.first + c.count);
        const auto want = plane_reference(copies, guide, c.w, c.h, c.r, 0.004f, c.normalised);
        for (vmath::LaneSet lanes : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
            if (!vmath::lane_set_available(lanes)) continue;
            std::array<Plane, 3> g = guide;
            std::vector<std::span<float>> spans;
            for (std::uint64_t t = 0; t < c.count; ++t) spans.emplace_back(g[c.first + t]);
            GuidedStrips s;
            s.width = c.w;
            s.height = c.h;
            s.radius = c.r;
            s.epsilon = 0.004f;
            s.normalised = c.normalised;
            s.self_guided = true;
            // This tells the filter which guide plane the first span is; the spans after it follow
            // in plane order, as the loop above builds them.
            s.first_guide_target = c.first;
            s.lanes = lanes;
            guided_filter_strips(s, spans, g[0].data(), g[1].data(), g[2].data());
            for (std::uint64_t t = 0; t < c.count; ++t)
                EXPECT_TRUE(same_bits(g[c.first + t], want[t]))
                    << c.w << " x " << c.h << " first " << c.first << " target " << t << " lanes "
                    << static_cast<int>(lanes);
            // Guide planes that are not targets must keep their bits. With first 2 and count 1,
            // planes 0 and 1 are checked here.
            for (std::uint64_t k = 0; k < 3; ++k) {
                if (k < c.first || k >= c.first + c.count) {
                    EXPECT_TRUE(same_bits(g[k], guide[k])) << "guide plane " << k << " changed";
                }
            }
        }
    }
}

TEST(GuidedStrips, NothingToDoLeavesTheTargets) {
    Plane t = noise(12, 4);
    const Plane before = t;
    const std::array<Plane, 3> g = {noise(12, 5), noise(12, 6), noise(12, 7)};
    const std::span<float> one[] = {t};
    GuidedStrips s;
    s.width = 4;
    s.height = 3;
    // The zero radius is what makes this a call with nothing to do; width and height match the 12
    // samples of each plane.
    s.radius = 0;
    guided_filter_strips(s, one, g[0].data(), g[1].data(), g[2].data());
    EXPECT_EQ(t, before);
}

TEST(GuidedStrips, CoefficientLanesMatchOnePixel) {
    // Eight pixels in one lane group give the floats of each pixel alone, a singular one included.
    vmath::F8 mean[3], corr[6], mean_p, corr_p[3], out[4];
    // The one-pixel inputs are indexed pixel first, the lane inputs channel first, so the chained
    // assignments below store each value in both layouts.
    float m1[8][3], k1[8][6], p1[8], c1[8][3];
    std::uint32_t seed = 99;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    // The values are drawn independently, so corr need not be a possible product mean for these
    // means. That does not matter, as the two solves are only compared with each other.
    for (int l = 0; l < 8; ++l) {
        for (int c = 0; c < 3; ++c) mean[c][l] = m1[l][c] = next();
        for (int k = 0; k < 6; ++k) corr[k][l] = k1[l][k] = next();
        mean_p[l] = p1[l] = next();
        for (int c = 0; c < 3; ++c) corr_p[c][l] = c1[l][c] = next();
    }
    // Lane 3: a flat guide, singular without epsilon.
    for (int c = 0; c < 3; ++c) mean[c][3] = m1[3][c] = 0.5f;
    // 0.25 is exactly 0.5 * 0.5, so product mean minus product of means is exactly 0 for all six
    // pairs, and with epsilon 0 nothing lifts the matrix off singular.
    for (int k = 0; k < 6; ++k) corr[k][3] = k1[3][k] = 0.25f;
    guided_coefficient_lanes<vmath::F8>(mean, corr, mean_p, corr_p, 0.0f, out);
    // EXPECT_EQ on floats allows no tolerance, so the lanes have to follow the one-pixel
    // arithmetic exactly.
    for (int l = 0; l < 8; ++l) {
        const GuidedCoefficients g = guided_filter_coefficients(m1[l], k1[l], p1[l], c1[l], 0.0f);
        EXPECT_EQ(out[0][l], g.a_red) << l;
        EXPECT_EQ(out[1][l], g.a_green) << l;
        EXPECT_EQ(out[2][l], g.a_blue) << l;
        EXPECT_EQ(out[3][l], g.b) << l;
    }
    // The singular pixel is also checked against fixed values: the red coefficient is zero and b
    // is the target's mean, so the pixel falls back to a plain box mean instead of a division by
    // zero.
    EXPECT_EQ(out[0][3], 0.0f);
    EXPECT_EQ(out[3][3], p1[3]);
}

}  // namespace
}  // namespace tervix::engine::test
