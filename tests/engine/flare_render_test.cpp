// The lens flare's row kernel: core glow, rays, the streak and its noise, occlusion, veil and the
// ghosts' placement, polygons and dispersion.
#include "engine/flare_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tervix::engine::test {
namespace {

// Only the core glow: no rays, streak, veil or ghosts.
FlareSettings core_only() {
    FlareSettings s;
    s.core_radius = 4.0f;
    s.falloff = 1.5f;
    s.veil = 0.0f;
    s.short_side = 100.0f;
    return s;
}

GradientTable white_streak() {
    return build_gradient_table({Stop{0, "#ffffff", 100, 50}, Stop{100, "#ffffff", 100, 50}});
}

// Row `row` of a w-pixel image of colour `in` with the flare of the sources added.
std::vector<float> render_row(const FlareSettings& s, std::span<const FlareSource> sources,
                              std::uint64_t w, std::uint64_t row, float in = 0.0f,
                              std::span<const float> depth = {}, std::uint64_t first_row = 0) {
    const GradientTable table = white_streak();
    std::vector<float> src(4 * w, in), out(4 * w, -7.0f);
    for (std::uint64_t x = 0; x < w; ++x) src[4 * x + 3] = 0.6f;
    flare_row(FlareRow{s, table, sources, depth, first_row, w}, row, out.data(), src.data());
    return out;
}

// Every part on: rays, a noisy tapered streak, occlusion and veil by depth, dispersed ghosts.
FlareSettings everything() {
    FlareSettings s = core_only();
    s.core_radius = 3.0f;
    s.ray_count = 5;
    s.ray_period = 2.0f * 3.14159265f / 5.0f;
    s.ray_half_width = 0.2f;
    s.ray_length = 20.0f;
    s.rotation = 0.3f;
    s.anamorphic = 0.6f;
    s.streak_cos = std::cos(0.4f);
    s.streak_sin = std::sin(0.4f);
    s.streak_length = 25.0f;
    s.streak_thickness = 1.5f;
    s.streak_taper = 0.3f;
    s.streak_noise = 0.4f;
    s.occlusion = 0.8f;
    s.half_transition = 0.15f;
    s.veil = 0.3f;
    s.veil_radius = 12.0f;
    s.veil_depth = 0.5f;
    s.ghost_count = 3;
    s.ghost_radius = 5.0f;
    s.ghost_opacity = 0.6f;
    s.dispersion = 0.5f;
    s.centre_x = 18.0f;
    s.centre_y = 9.0f;
    s.blades = 6;
    return s;
}

// Sources on a pixel centre (squared distance 0 lies below the fitted octaves), between pixels,
// off the frame and beyond the fitted octaves.
const FlareSource kSources[] = {
    {3.5f, 4.5f, 1.0f, 0.8f, 0.6f, 1.0f, 0.7f},
    {20.3f, 7.8f, 0.4f, 1.0f, 0.2f, 0.5f, 0.3f},
    {-6.0f, 30.0f, 0.9f, 0.9f, 1.0f, 0.8f, 1.0f},
    {-3e7f, 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
};

// A depth plane of w x 16 pixels that varies along and across the rows.
std::vector<float> depth_plane(std::uint64_t w) {
    std::vector<float> d(16 * w);
    for (std::uint64_t i = 0; i < d.size(); ++i)
        d[i] = 0.5f + 0.45f * std::sin(0.37f * static_cast<float>(i % w) + 0.9f * (i / w));
    return d;
}

// Row `row` of a w-pixel ramp through the lanes of `set`, the glow fitted when given.
std::vector<float> lane_row(const FlareSettings& s, std::span<const float> depth, std::uint64_t w,
                            std::uint64_t row, const FlareGlow* glow, vmath::LaneSet set) {
    const GradientTable table = build_gradient_table(
        {Stop{0, "#ffffff", 100, 50}, Stop{100, "#3060ff", 50, 50}});
    std::vector<float> src(4 * w), out(4 * w, -7.0f);
    for (std::uint64_t i = 0; i < src.size(); ++i) src[i] = 0.01f * static_cast<float>(i % 97);
    const std::span<const float> plane = depth.empty() ? depth : depth.subspan(0, 16 * w);
    flare_row(FlareRow{s, table, kSources, plane, 0, w, glow}, row, out.data(), src.data(), set);
    return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

TEST(FlareRow, BothLaneSetsGiveTheSameBitsWithAndWithoutTheFittedGlow) {
    if (!vmath::lane_set_available(vmath::LaneSet::Avx2)) GTEST_SKIP() << "no AVX2";
    FlareSettings plain = everything();
    plain.ray_count = 0;
    struct Case {
        const char* what;
        FlareSettings s;
        bool depth;
    };
    const Case cases[] = {{"everything", everything(), true},
                          {"no depth", everything(), false},
                          {"no rays, no depth (the glow's sum fitted)", plain, false}};
    // 37 columns: whole groups of four and eight and a tail of each.
    const std::vector<float> depth = depth_plane(37);
    for (const Case& c : cases) {
        const std::span<const float> d = c.depth ? std::span<const float>(depth) : std::span<const float>();
        const FlareGlow glow = flare_glow(c.s, c.depth);
        for (const FlareGlow* g : {static_cast<const FlareGlow*>(nullptr), &glow})
            for (std::uint64_t row : {0u, 4u, 7u, 15u})
                EXPECT_TRUE(same_bits(lane_row(c.s, d, 37, row, g, vmath::LaneSet::Portable),
                                      lane_row(c.s, d, 37, row, g, vmath::LaneSet::Avx2)))
                    << c.what << " row " << row << (g ? " fitted" : " computed");
    }
}

TEST(FlareRow, TheFittedGlowIsTheComputedGlowWithinAMillionth) {
    FlareSettings plain = everything();
    plain.ray_count = 0;
    plain.anamorphic = 0.0f;
    plain.ghost_count = 0;
    struct Case {
        const char* what;
        FlareSettings s;
        bool depth;
        bool combined;  // the core and the veil fitted as one sum
    };
    const Case cases[] = {{"glow and veil", plain, false, true},
                          {"glow and veil by depth", plain, true, false},
                          {"everything", everything(), true, false},
                          {"everything but depth", everything(), false, false}};
    const std::vector<float> depth = depth_plane(64);
    for (const Case& c : cases) {
        const std::span<const float> d =
            c.depth ? std::span<const float>(depth) : std::span<const float>();
        const FlareGlow glow = flare_glow(c.s, c.depth);
        EXPECT_EQ(glow.combined, c.combined) << c.what;
        for (std::uint64_t row = 0; row < 16; ++row) {
            const auto set = vmath::best_lane_set();
            const std::vector<float> computed = lane_row(c.s, d, 64, row, nullptr, set);
            const std::vector<float> fitted = lane_row(c.s, d, 64, row, &glow, set);
            for (std::size_t i = 0; i < computed.size(); ++i)
                ASSERT_NEAR(fitted[i], computed[i], 1e-6f) << c.what << " " << row << " " << i;
        }
    }
}

TEST(FlareRow, TheStreakIsDrawnWhereverItReachesAtEveryAngle) {
    // Only the streak (a black core, no taper, no noise): at column 40 + k of row 40 the pixel
    // lies k cos(angle) further along the axis than a point half the length out, and k sin(angle)
    // across it.
    for (const float degrees : {0.0f, 30.0f, 90.0f, 135.0f, 200.0f, 300.0f}) {
        FlareSettings s = core_only();
        s.core_radius = 0.5f;
        s.veil = 0.0f;
        s.anamorphic = 1.0f;
        const float angle = degrees * 3.14159265f / 180.0f;
        s.streak_cos = std::cos(angle);
        s.streak_sin = std::sin(angle);
        s.streak_length = 100.0f;
        s.streak_thickness = 3.0f;
        s.streak_offset = 5.0f;
        s.streak_shift = 2.0f;
        const float reach = 0.5f * s.streak_length + s.streak_offset;
        const float px = 40.5f, py = 40.5f;
        const FlareSource src{px - reach * s.streak_cos + s.streak_shift * s.streak_sin,
                              py - reach * s.streak_sin - s.streak_shift * s.streak_cos,
                              0.0f,
                              0.0f,
                              0.0f,
                              1.0f,
                              1.0f};
        const std::vector<float> out = render_row(s, {&src, 1}, 90, 40);
        for (int k = -12; k <= 12; ++k) {
            const float a = static_cast<float>(k) * s.streak_sin / s.streak_thickness;
            EXPECT_NEAR(out[4 * (40 + k)], 0.8f * std::exp(-(a * a)), 1e-5f)
                << degrees << " " << k;
        }
    }
}

TEST(FlareRow, APixelDoesNotDependOnHowWideItsRowIs) {
    // Ghosts and streaks that run past the narrow row's end are cut at the same columns.
    const FlareSettings s = everything();
    for (std::uint64_t row : {2u, 9u}) {
        const std::vector<float> wide = lane_row(s, {}, 300, row, nullptr, vmath::best_lane_set());
        const std::vector<float> narrow = lane_row(s, {}, 40, row, nullptr, vmath::best_lane_set());
        EXPECT_TRUE(same_bits(std::vector<float>(wide.begin(), wide.begin() + 160), narrow)) << row;
    }
}

TEST(FlareRow, AtTheSourcesPixelCentreTheCoreIsOneAndThereIsNoRay) {
    FlareSettings s = core_only();
    s.ray_count = 6;
    s.ray_period = 2.0f * 3.14159265f / 6.0f;
    s.ray_half_width = 0.1f;
    const FlareSource src{2.5f, 0.5f, 0.5f, 0.25f, 1.0f, 2.0f, 1.0f};
    const std::vector<float> out = render_row(s, {&src, 1}, 5, 0);
    EXPECT_FLOAT_EQ(out[8], 1.0f);
    EXPECT_FLOAT_EQ(out[9], 0.5f);
    EXPECT_FLOAT_EQ(out[10], 2.0f);
    EXPECT_FLOAT_EQ(out[11], 0.6f);  // alpha passes
}

TEST(FlareRow, WithEverythingElseOffOnlyTheCoreGlowIsDrawn) {
    const FlareSettings s = core_only();
    const FlareSource src{0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> out = render_row(s, {&src, 1}, 12, 0);
    for (std::uint64_t x = 0; x < 12; ++x)
        EXPECT_NEAR(out[4 * x], std::exp(-std::pow(static_cast<float>(x) / 4.0f, 1.5f)), 1e-6f)
            << x;
}

TEST(FlareRow, RaysLieAtTheRotationPlusWholePeriods) {
    FlareSettings s = core_only();
    s.core_radius = 0.5f;
    s.ray_count = 4;
    s.ray_period = 2.0f * 3.14159265f / 4.0f;
    s.ray_half_width = 0.05f;
    s.ray_length = 50.0f;
    const FlareSource src{0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> along = render_row(s, {&src, 1}, 30, 0);  // angle 0: on a ray
    const std::vector<float> off = render_row(s, {&src, 1}, 30, 20);   // angle ~ 45 degrees
    EXPECT_NEAR(along[4 * 20], 0.6f * std::exp(-20.0f / 50.0f), 1e-5f);
    EXPECT_LT(off[4 * 20], 1e-6f);
}

TEST(FlareRow, TheStreakEndsAtItsLengthAndIsFullUpToTwoThirdsOfIt) {
    FlareSettings s = core_only();
    s.core_radius = 0.5f;
    s.anamorphic = 1.0f;
    s.streak_length = 50.0f;
    s.streak_thickness = 2.0f;
    s.streak_taper = 0.3f;
    const FlareSource src{0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f};  // a black core
    const std::vector<float> out = render_row(s, {&src, 1}, 60, 0);
    EXPECT_NEAR(out[4 * 33], 0.8f, 1e-6f);  // |along| = 33 = 0.66 of the length
    EXPECT_LT(out[4 * 40], 0.8f);
    EXPECT_EQ(out[4 * 50], 0.0f);
    EXPECT_EQ(out[4 * 55], 0.0f);
}

TEST(FlareRow, StreakNoiseVariesAlongTheAxisOnlyAndRepeats) {
    FlareSettings s = core_only();
    s.core_radius = 0.5f;
    s.anamorphic = 1.0f;
    s.streak_length = 80.0f;
    s.streak_thickness = 3.0f;
    s.streak_noise = 1.0f;
    const FlareSource src{0.5f, 1.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    FlareSettings even = s;
    even.streak_noise = 0.0f;
    const std::vector<float> a = render_row(s, {&src, 1}, 60, 1);
    const std::vector<float> b = render_row(s, {&src, 1}, 60, 1);
    const std::vector<float> plain = render_row(even, {&src, 1}, 60, 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, plain);
    // On the axis the profile is 1: the streak's brightness there depends on |along| alone.
    for (std::uint64_t x = 0; x < 50; ++x) EXPECT_LE(a[4 * x], 0.8f + 1e-6f);
    // value_noise stays in [0, 1] and blends the two rows' hashes at the lattice points.
    for (float v : {-3.5f, -0.25f, 0.0f, 0.7f, 12.0f, 1e9f, -1e12f}) {
        const float n = value_noise(v, 1, 2, 0.3f);
        EXPECT_GE(n, 0.0f) << v;
        EXPECT_LE(n, 1.0f) << v;
    }
    EXPECT_FLOAT_EQ(value_noise(5.0f, 11, 22, 0.25f),
                    lattice_hash(5, 11) + (lattice_hash(5, 22) - lattice_hash(5, 11)) * 0.25f);
}

TEST(FlareRow, NearerSceneDepthHidesTheGlowButNotTheVeil) {
    FlareSettings s = core_only();
    s.occlusion = 1.0f;
    s.half_transition = 0.15f;
    const FlareSource src{0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f};
    const std::vector<float> near(4, 0.0f), far(4, 1.0f);
    EXPECT_EQ(render_row(s, {&src, 1}, 4, 0, 0.0f, near)[0], 0.0f);
    EXPECT_FLOAT_EQ(render_row(s, {&src, 1}, 4, 0, 0.0f, far)[0], 1.0f);
    s.veil = 1.0f;
    s.veil_radius = 10.0f;
    EXPECT_FLOAT_EQ(render_row(s, {&src, 1}, 4, 0, 0.0f, near)[0], 0.25f);
}

TEST(FlareRow, TheFirstOfFourGhostsSitsAQuarterOfTheWayToTheMirrorPoint) {
    FlareSettings s = core_only();
    s.ghost_count = 4;
    s.ghost_spacing = 1.0f;
    s.ghost_radius = 10.0f;
    s.centre_x = 50.0f;
    s.centre_y = 40.0f;
    const FlareSource src{10.0f, 20.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    const GhostPlace first = ghost_place(s, src, 1);
    EXPECT_FLOAT_EQ(first.x, 60.0f);
    EXPECT_FLOAT_EQ(first.y, 45.0f);
    EXPECT_FLOAT_EQ(first.radius, 8.5f);
    const GhostPlace last = ghost_place(s, src, 4);
    EXPECT_FLOAT_EQ(last.x, 90.0f);  // the mirror image of the source
    EXPECT_FLOAT_EQ(last.y, 60.0f);
}

TEST(FlareRow, DispersionPutsTheRedRimOutsideAndTheBlueRimInside) {
    FlareSettings s = core_only();
    s.core_radius = 0.01f;
    s.ghost_count = 1;
    s.ghost_radius = 20.0f;
    s.ghost_opacity = 1.0f;
    s.centre_x = 40.0f;
    s.centre_y = 0.5f;
    s.blades = 6;
    const FlareSource src{40.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // The ghost lies at (39.5, 0.5); coverage per channel is acc / (a (hue / 2 + 1 / 2)).
    const auto coverage = [](const std::vector<float>& row, std::uint64_t x) {
        const float h = std::fmod(47.0f + 200.0f, 360.0f) / 60.0f;  // sector 4: (X, 0, 1)
        const float hx = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
        const float a = 0.5f * 0.35f;
        const float hue[3] = {hx, 0.0f, 1.0f};
        std::array<float, 3> c{};
        for (int k = 0; k < 3; ++k) c[k] = row[4 * x + k] / (a * (0.5f * hue[k] + 0.5f));
        return c;
    };
    const std::vector<float> flat = render_row(s, {&src, 1}, 80, 0);
    for (std::uint64_t x = 0; x < 80; x += 3) {
        const auto c = coverage(flat, x);
        EXPECT_NEAR(c[0], c[1], 1e-5f) << x;
        EXPECT_NEAR(c[2], c[1], 1e-5f) << x;
    }
    s.dispersion = 1.0f;
    const std::vector<float> split = render_row(s, {&src, 1}, 80, 0);
    const std::uint64_t rim = 50;  // 11 px out: beyond green's fade, inside red's
    const auto c = coverage(split, rim);
    EXPECT_GT(c[0], c[1]);
    EXPECT_GE(c[1], c[2]);
}

// A ghost's coverage at each pixel is that of a regular polygon of `blades` sides whose apothem
// is the ghost's radius and whose corners lie at the rotation plus whole sectors: full up to 0.85
// of the apothem, gone from 1.15, and nothing beyond 1.4 apothems from its centre. Checked against
// the polygon written with its sector angle.
TEST(FlareRow, AGhostIsARegularPolygonWithItsCornersAtTheRotation) {
    struct Case {
        std::uint32_t blades;
        float rotation;
    };
    for (const Case c : {Case{3, 0.0f}, Case{5, 0.4f}, Case{6, -1.1f}, Case{12, 2.9f}}) {
        FlareSettings s = core_only();
        s.core_radius = 0.01f;  // the core is 0 at every pixel centre
        s.ghost_count = 1;
        s.ghost_spacing = 1.0f;
        s.ghost_radius = 25.0f;  // the one ghost has 0.4 of it: apothem 10
        s.ghost_opacity = 1.0f;
        s.centre_x = 30.0f;
        s.centre_y = 30.0f;
        s.blades = c.blades;
        s.rotation = c.rotation;
        const FlareSource src{30.25f, 30.25f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        const float gx = 29.75f, gy = 29.75f, apothem = 10.0f;
        // Green: the ghost's hue has none, so its tint is half the source's green.
        const float scale = 0.5f * 0.35f * 0.5f;
        const float p = 2.0f * 3.14159265f / static_cast<float>(c.blades);
        for (std::uint64_t row = 14; row < 46; row += 1) {
            const std::vector<float> out = render_row(s, {&src, 1}, 60, row);
            for (std::uint64_t x = 14; x < 46; ++x) {
                const float ex = static_cast<float>(x) + 0.5f - gx;
                const float ey = static_cast<float>(row) + 0.5f - gy;
                float m = std::fmod(std::atan2(ey, ex) - c.rotation, p);
                if (m < 0.0f) m += p;
                const float kappa = std::fmax(std::cos(m - p / 2.0f), 0.001f);
                const float e = std::clamp(
                    (std::sqrt(ex * ex + ey * ey) * kappa / apothem - 0.85f) / 0.3f, 0.0f, 1.0f);
                // Pixels beyond 1.4 apothems get nothing, though a corner may reach further.
                const bool near = !(ex * ex + ey * ey > (1.4f * apothem) * (1.4f * apothem));
                const float want = near ? 1.0f - e * e * (3.0f - 2.0f * e) : 0.0f;
                EXPECT_NEAR(out[4 * x + 1] / scale, want, 1e-4f)
                    << c.blades << " sides, pixel " << x << ", " << row;
            }
        }
    }
}

TEST(FlareRow, ColoursNeverGoBelowZeroAndThereIsNoUpperClamp) {
    FlareSettings s = core_only();
    s.core_radius = 1000.0f;
    const FlareSource src{0.5f, 0.5f, 0.3f, 5.0f, 0.3f, 1.0f, 1.0f};
    const std::vector<float> out = render_row(s, {&src, 1}, 1, 0, -1.0f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], 4.0f, 1e-4f);
    EXPECT_EQ(out[3], 0.6f);
}

TEST(FlareRow, ABandRowIsTheSameFrameRowOfTheFullFrame) {
    FlareSettings s = core_only();
    s.ghost_count = 3;
    s.ghost_radius = 6.0f;
    s.centre_x = 10.0f;
    s.centre_y = 10.0f;
    const FlareSource src{3.0f, 4.0f, 1.0f, 0.5f, 0.2f, 1.0f, 1.0f};
    EXPECT_EQ(render_row(s, {&src, 1}, 20, 13), render_row(s, {&src, 1}, 20, 3, 0.0f, {}, 10));
}

}  // namespace
}  // namespace tervix::engine::test
