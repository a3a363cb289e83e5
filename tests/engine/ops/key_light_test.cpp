// The key light: its cells and band halo, line kernels, prepared lights, the shading model, and
// what it makes of flat surfaces, normal images and a point light.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "depth_ops_fixtures.h"
#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/input_plane.h"
#include "engine/key_light.h"
#include "engine/memory.h"
#include "ops_test_util.h"

namespace tervix::engine::depth_ops_test {
namespace {

using test::num;
using test::Params;

// ---- key light ----

TEST(KeyLight, CellGeometryAndTheBandHaloThatCoversIt) {
    struct Case {
        float s;
        std::uint64_t a, b, n, r_med;
        float sigma;
    };
    const Case cases[] = {
        {1000, 20, 4, 5, 2, 2.5f}, {4000, 80, 14, 6, 6, 3.0f}, {50, 2, 1, 2, 2, 1.0f}};
    for (const Case& c : cases) {
        const OpFrame frame{0, 0, 1, 1, 0, c.s, c.s * 1.5f, c.s};
        const ReliefCells g = relief_cells(frame, 300, 200);
        EXPECT_EQ(g.a, c.a) << c.s;
        EXPECT_EQ(g.b, c.b) << c.s;
        EXPECT_EQ(g.n, c.n) << c.s;
        EXPECT_EQ(g.r_med, c.r_med) << c.s;
        EXPECT_FLOAT_EQ(g.sigma, c.sigma);
        EXPECT_EQ(g.cells_x, (300 + g.b - 1) / g.b);
        // The reach of the reconstruction plus twice the brightness radius.
        const auto r_b =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(std::round(c.s * 0.015f)), 1);
        const std::uint64_t reach = g.r_med + g.b * (4 * g.n + 3) + 1 + 2 * r_b;
        EXPECT_GE(key_light_halo_fraction(c.s) * c.s + 1e-3f, static_cast<float>(reach)) << c.s;
    }
    // The lattice stays fixed to the frame: a region and a band shift the offsets.
    const OpFrame region{0.25f, 0.5f, 0.5f, 0.5f, 0, 1000, 1000, 1000};
    EXPECT_EQ(relief_cells(region, 500, 500).ox, 250u % 4u);
    const OpFrame band{0, 0, 1, 1, 37, 1000, 1000, 1000};
    EXPECT_EQ(relief_cells(band, 1000, 16).oy, 37u % 4u);
}

TEST(KeyLight, LineKernels) {
    const std::vector<double> ones(100, 1.0);
    const auto rows = window_sum(ones, {10, 10, true}, 2);
    EXPECT_DOUBLE_EQ(rows[0], 3.0);
    EXPECT_DOUBLE_EQ(rows[5], 5.0);
    EXPECT_DOUBLE_EQ(window_sum(rows, {10, 10, false}, 2)[0], 9.0);

    const std::vector<float> line = {1, 9, 3, 7, 5, 5};
    EXPECT_FLOAT_EQ(line_median(line, {6, 1, true}, 3)[0], 7.0f);  // 1, 9, 3, 7: the upper middle
    EXPECT_FLOAT_EQ(line_median(line, {6, 1, true}, 1)[1], 3.0f);

    const std::vector<std::pair<float, float>> ranges = {{1, 2}, {0, 5}, {3, 3}};
    const auto r = window_range(ranges, {3, 1, true}, 1);
    EXPECT_EQ(r[0], (std::pair<float, float>{0, 5}));
    EXPECT_EQ(r[2], (std::pair<float, float>{0, 5}));

    // A constant line: the constant and no edge; across a big step the far side barely counts.
    const std::vector<float> flat(7, 0.4f);
    const BilateralLine bf = bilateral_line(flat, {7, 1, true}, 3, 1.5f, 0.05f);
    EXPECT_FLOAT_EQ(bf.value[3], 0.4f);
    EXPECT_NEAR(bf.edge[3], 0.0f, 1e-6f);
    const std::vector<float> step = {0, 0, 0, 0, 1, 1, 1};
    const BilateralLine bs = bilateral_line(step, {7, 1, true}, 3, 1.5f, 0.05f);
    EXPECT_NEAR(bs.value[3], 0.0f, 1e-6f);
    EXPECT_GT(bs.edge[3], 0.2f);

    // A ramp of 0.01 on a 3-row plane: 0.01 / h inside, halved at the ends; a jump is ignored.
    std::vector<float> ramp(3 * 8);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 8; ++x) ramp[y * 8 + x] = 0.01f * x + (x >= 5 ? 1.0f : 0.0f);
    const std::vector<float> no_edge(ramp.size(), 0.0f);
    const auto slope = edge_stopped_slope(ramp, no_edge, {8, 3, true}, 0.15f, 2.0f);
    EXPECT_NEAR(slope[8 + 2], 0.005f, 1e-6f);
    EXPECT_NEAR(slope[8 + 0], 0.0025f, 1e-6f);
    EXPECT_NEAR(slope[8 + 4], 0.005f, 1e-6f);  // the jump to its right is left out
    EXPECT_NEAR(slope[8 + 5], 0.005f, 1e-6f);
    EXPECT_EQ(edge_stopped_slope(ramp, no_edge, {8, 2, true}, 0.15f, 1.0f)[3], 0.0f);
    // Reach 0 leaves the slope as it is.
    EXPECT_EQ(slope_halo_suppress(ramp, slope, {8, 3, true}, 0, 0.15f), slope);
}

// Slopes beside a depth step, reach 2: the first step found within the reach, when the cell
// beyond it is higher, pulls the slope towards the one the reach away on the far side (behind
// for a step ahead, ahead for a step behind), by the step's strength and only in its direction;
// a lower cell beyond the first step ends the scan with no change.
TEST(KeyLight, SlopesBesideADepthStepTurnTowardsTheSlopeOnTheFarSide) {
    const std::vector<float> rising = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<float> falling = {8, 7, 6, 5, 4, 3, 2, 1};
    const std::vector<float> up = {0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f};
    const std::vector<float> down = {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0};
    // A step of 0.1125 has the strength 1/2 at the threshold 0.15.
    const std::vector<float> soft = {0, 0, 0, 0, 0.1125f, 0.1125f, 0.1125f, 0.1125f};
    struct Case {
        const char* what;
        const std::vector<float>* depth;
        const std::vector<float>* slope;
        std::vector<float> want;
    };
    const Case cases[] = {
        // Cells 2 and 3 see the higher side ahead: lowered to slopes 0 and 1; cell 4 sees a
        // lower cell behind the step.
        {"step up ahead", &up, &rising, {1, 2, 1, 2, 5, 6, 7, 8}},
        // A slope already below the one behind is not raised.
        {"step up ahead, smaller already", &up, &falling, {8, 7, 6, 5, 4, 3, 2, 1}},
        // Cells 4 and 5 see the higher side behind: raised to the slopes two ahead.
        {"step up behind", &down, &rising, {1, 2, 3, 4, 7, 8, 7, 8}},
        {"half a step", &soft, &rising, {1, 2, 2, 3, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        const auto got = slope_halo_suppress(*c.depth, *c.slope, {8, 1, true}, 2, 0.15f);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-5f) << c.what << ", cell " << i;
    }
}

KeyLightSpec light_of(std::string kind, float strength) {
    KeyLightSpec l;
    l.kind = std::move(kind);
    l.strength = strength;
    return l;
}

// ---- the estimated relief against its steps written out ----

namespace relief_reference {

float smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return (3.0f - 2.0f * t) * t * t;
}

struct Coord {
    std::uint64_t c0, c1;
    float f;
};
// ((p + offset + 0.5) / b - 0.5) held to 0 .. cells - 1: its floor, the next cell and the fraction.
Coord coord(std::uint64_t p, std::uint64_t offset, std::uint64_t b, std::uint64_t cells) {
    const float v =
        std::clamp((static_cast<float>(p + offset) + 0.5f) / static_cast<float>(b) - 0.5f, 0.0f,
                   static_cast<float>(cells - 1));
    const auto c0 = static_cast<std::uint64_t>(std::floor(v));
    return {c0, std::min(c0 + 1, cells - 1), v - std::floor(v)};
}

float bilinear(const std::vector<float>& g, std::uint64_t gw, const Coord& x, const Coord& y) {
    const float top = g[y.c0 * gw + x.c0] + (g[y.c0 * gw + x.c1] - g[y.c0 * gw + x.c0]) * x.f;
    const float bottom = g[y.c1 * gw + x.c0] + (g[y.c1 * gw + x.c1] - g[y.c1 * gw + x.c0]) * x.f;
    return top + (bottom - top) * y.f;
}

// The reconstruction step by step; the line kernels (each held by its own test) serve the
// bilateral pass, the median filter, the edge-stopped slopes and the step correction.
RgbaImage relief(std::span<const float> H, float R, const OpFrame& frame,
                 const KeyLightShading& ctx, const RgbaImage& in) {
    const std::uint64_t w = in.width, h = in.height;
    const ReliefCells g = relief_cells(frame, w, h);
    const std::uint64_t b = g.b, gw = g.cells_x, gh = g.cells_y, n = g.n, cells = gw * gh;
    const float s = frame.short_side;
    const auto cell_of = [&](std::uint64_t x, std::uint64_t y) {
        return ((y + g.oy) / b) * gw + (x + g.ox) / b;
    };
    // 1. Cell medians, the upper middle for an even count.
    std::vector<std::vector<float>> members(cells);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) members[cell_of(x, y)].push_back(H[y * w + x]);
    std::vector<float> c0(cells);
    for (std::uint64_t c = 0; c < cells; ++c) {
        std::sort(members[c].begin(), members[c].end());
        c0[c] = members[c][members[c].size() / 2];
    }
    // 2-3. Bilateral passes and the edge mask.
    const BilateralLine bx = bilateral_line(c0, {gw, gh, true}, n, g.sigma, 0.05f);
    const BilateralLine by = bilateral_line(bx.value, {gw, gh, false}, n, g.sigma, 0.05f);
    std::vector<float> M(cells);
    for (std::uint64_t c = 0; c < cells; ++c)
        M[c] = smooth((std::max(bx.edge[c], by.edge[c]) - 0.3f) / 0.3f);
    // 4-7. Median-filtered height, cell slopes, their step correction and damping.
    const std::vector<float> hmed =
        line_median(line_median(H, {w, h, true}, g.r_med), {w, h, false}, g.r_med);
    std::vector<float> gx = slope_halo_suppress(
        c0,
        edge_stopped_slope(by.value, M, {gw, gh, true}, g.step_threshold, static_cast<float>(b)),
        {gw, gh, true}, 2 * n, g.step_threshold);
    std::vector<float> gy = slope_halo_suppress(
        c0,
        edge_stopped_slope(by.value, M, {gw, gh, false}, g.step_threshold, static_cast<float>(b)),
        {gw, gh, false}, 2 * n, g.step_threshold);
    for (std::uint64_t c = 0; c < cells; ++c) {
        const float d = smooth((s * std::sqrt(gx[c] * gx[c] + gy[c] * gy[c]) - 0.35f) / 0.55f);
        gx[c] *= d;
        gy[c] *= d;
    }
    // 8. Per-pixel factors.
    std::vector<std::array<float, 3>> F(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const Coord cx = coord(x, g.ox, b, gw), cy = coord(y, g.oy, b, gh);
            F[y * w + x] = key_light_shade(ctx, x, y, bilinear(gx, gw, cx, cy) * R,
                                           bilinear(gy, gw, cx, cy) * R, hmed[y * w + x]);
        }
    // 9. Cell sums, and the extremes where the weight is positive.
    std::vector<std::array<double, 9>> sums(cells, std::array<double, 9>{});
    std::vector<std::array<float, 6>> ext(cells);
    for (auto& e : ext) e = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t c = cell_of(x, y);
            const double om = 1.0 - M[c], hv = hmed[y * w + x];
            const auto& f = F[y * w + x];
            const double add[9] = {
                om,        om * hv,        om * hv * hv,   om * f[0],     om * f[1],
                om * f[2], om * hv * f[0], om * hv * f[1], om * hv * f[2]};
            for (int k = 0; k < 9; ++k) sums[c][k] += add[k];
            if (om > 0.0)
                for (int k = 0; k < 3; ++k) {
                    ext[c][k] = std::min(ext[c][k], f[k]);
                    ext[c][3 + k] = std::max(ext[c][3 + k], f[k]);
                }
        }
    // 10-11. Window statistics over (2n + 1)^2 cells and the cell models.
    std::vector<std::array<float, 12>> model(cells);  // per channel: slope, intercept, min, max
    const auto lo = [&](std::uint64_t c) { return c > n ? c - n : 0; };
    for (std::uint64_t cy = 0; cy < gh; ++cy)
        for (std::uint64_t cx = 0; cx < gw; ++cx) {
            std::array<double, 9> S{};
            std::array<float, 6> E = {INFINITY,  INFINITY,  INFINITY,
                                      -INFINITY, -INFINITY, -INFINITY};
            for (std::uint64_t y = lo(cy); y <= std::min(cy + n, gh - 1); ++y)
                for (std::uint64_t x = lo(cx); x <= std::min(cx + n, gw - 1); ++x) {
                    for (int k = 0; k < 9; ++k) S[k] += sums[y * gw + x][k];
                    for (int k = 0; k < 3; ++k) {
                        E[k] = std::min(E[k], ext[y * gw + x][k]);
                        E[3 + k] = std::max(E[3 + k], ext[y * gw + x][3 + k]);
                    }
                }
            auto& m = model[cy * gw + cx];
            for (int k = 0; k < 3; ++k) {
                if (S[0] <= 1e-6) {
                    m[4 * k] = 0.0f, m[4 * k + 1] = 1.0f, m[4 * k + 2] = 1.0f, m[4 * k + 3] = 1.0f;
                    continue;
                }
                const double den = S[2] * S[0] - S[1] * S[1];
                const double slope =
                    den > 1e-6 * S[0] * S[0] ? (S[0] * S[6 + k] - S[1] * S[3 + k]) / den : 0.0;
                m[4 * k] = static_cast<float>(slope);
                m[4 * k + 1] = static_cast<float>((S[3 + k] - slope * S[1]) / S[0]);
                m[4 * k + 2] = E[k];
                m[4 * k + 3] = E[3 + k];
            }
        }
    // 12. The blend.
    RgbaImage out = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto at = [&](std::uint64_t xx, std::uint64_t yy) { return hmed[yy * w + xx]; };
            const float dx = (at(std::min(x + 1, w - 1), y) - at(x > 0 ? x - 1 : 0, y)) / 2.0f;
            const float dy = (at(x, std::min(y + 1, h - 1)) - at(x, y > 0 ? y - 1 : 0)) / 2.0f;
            const float edge = smooth((s * std::sqrt(dx * dx + dy * dy) - 20.0f) / 40.0f);
            const Coord cx = coord(x, g.ox, b, gw), cy = coord(y, g.oy, b, gh);
            const float G = std::max(edge, bilinear(M, gw, cx, cy));
            const float hv = at(x, y);
            for (int k = 0; k < 3; ++k) {
                const auto corner = [&](std::uint64_t c) {
                    const auto& m = model[c];
                    return std::clamp(m[4 * k] * hv + m[4 * k + 1], m[4 * k + 2], m[4 * k + 3]);
                };
                const float v00 = corner(cy.c0 * gw + cx.c0), v01 = corner(cy.c0 * gw + cx.c1);
                const float v10 = corner(cy.c1 * gw + cx.c0), v11 = corner(cy.c1 * gw + cx.c1);
                const float top = v00 + (v01 - v00) * cx.f, bottom = v10 + (v11 - v10) * cx.f;
                const float mk = top + (bottom - top) * cy.f;
                const float f = F[y * w + x][k];
                const float z = f + (mk - f) * G;
                out.row(y)[4 * x + k] = std::max(z, 0.0f) * in.row(y)[4 * x + k];
            }
            out.row(y)[4 * x + 3] = in.row(y)[4 * x + 3];
        }
    return out;
}

}  // namespace relief_reference

// The estimated relief of a ramp with a depth step, in a region and a band that shift the cell
// lattice, equals its steps written out one by one: the cell sums, the window statistics, the
// cell models and the blend.
TEST(KeyLight, TheEstimatedReliefFollowsItsStepsOneByOne) {
    const std::uint64_t w = 40, h = 30;
    std::vector<float> H(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            H[y * w + x] = 0.2f + 0.004f * x + 0.002f * y + (x >= 22 ? 0.4f : 0.0f);
    const SharedImage in = gradient_image(w, h);
    KeyLightShading ctx;
    ctx.width = w;
    ctx.height = h;
    ctx.k = 240.0f;
    ctx.first_row = 3;
    const KeyLightSpec one[] = {light_of("directional", 0.8f)};
    ctx.lights = key_light_setup(one, 400, 0.05f, 0, 100, 80, 240);
    struct Case {
        const char* what;
        OpFrame frame;
    };
    const Case cases[] = {
        // b = 2 with offsets 1 and 1; n = 4.
        {"short side 400", {0.05f, 0.0f, 1.0f, 1.0f, 3, 100.0f, 80.0f, 400.0f}},
        // b = 4, n = 5.
        {"short side 1000", {0.0f, 0.0f, 1.0f, 1.0f, 2, 100.0f, 80.0f, 1000.0f}},
    };
    for (const Case& c : cases) {
        const RgbaImage got = key_light_estimated_relief(H, 30.0f, c.frame, ctx, *in);
        const RgbaImage want = relief_reference::relief(H, 30.0f, c.frame, ctx, *in);
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        float moved = 0.0f;
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                for (int k = 0; k < 4; ++k) {
                    const float a = got.row(y)[4 * x + k], e = want.row(y)[4 * x + k];
                    ASSERT_NEAR(a, e, 1e-4f * std::max(1.0f, std::fabs(e)))
                        << c.what << ", pixel " << x << ", " << y << ", channel " << k;
                    moved = std::max(moved, std::fabs(a - in->row(y)[4 * x + k]));
                }
        EXPECT_GT(moved, 1e-3f) << c.what;  // the light does change the picture
    }
}

TEST(KeyLight, PreparedLights) {
    EXPECT_FLOAT_EQ(lit_key_lights(R"([{"power":10,"strength":80}])", {})[0].strength, 0.3f);
    EXPECT_FLOAT_EQ(lit_key_lights(R"([{"strength":80}])", {})[0].strength, 1.2f);
    EXPECT_TRUE(lit_key_lights(R"([{"strength":80,"on":false}])", {}).empty());

    KeyLightSpec spot = light_of("spot", 1.0f);
    spot.px = spot.tx = 0.3f;
    spot.py = spot.ty = 0.6f;
    spot.depth = 50.0f;
    spot.target_depth = 30.0f;
    spot.cone = 1.0f;
    spot.softness = 0.0f;
    KeyLightSpec point = light_of("point", 2.0f);
    point.range = 1.0f;
    const KeyLightSpec lights[] = {spot, point, light_of("directional", 1.0f)};
    const auto s = key_light_setup(lights, 200, 0.1f, 0.0f, 400, 200, 120);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].kind, LightKind::Spot);
    EXPECT_NEAR(s[0].aim[0], 0.0f, 1e-6f);
    EXPECT_NEAR(s[0].aim[2], -1.0f, 1e-6f);
    EXPECT_NEAR(s[0].cos_inner, std::cos(0.75f * 0.017453292f), 1e-6f);
    EXPECT_FLOAT_EQ(s[0].pos[0], (0.3f - 0.1f) * 400.0f);
    EXPECT_FLOAT_EQ(s[0].pos[2], 120.0f * 0.7f);
    EXPECT_FLOAT_EQ(s[1].reach_sq, 64.0f);  // at least 8 pixels
    EXPECT_NEAR(s[2].dir[0], 0.5f, 1e-6f);  // azimuth 45, elevation 45
    EXPECT_NEAR(s[2].dir[1], -0.5f, 1e-6f);
    EXPECT_FALSE(s[2].sun);

    const auto white = parse_light_color("#ffffff");
    EXPECT_FLOAT_EQ(white[0], 1.0f);
    const auto c = parse_light_color("##80zz");  // an unreadable pair counts as ff
    EXPECT_NEAR(c[0], 0.2158605f, 1e-6f);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
}

TEST(KeyLight, ShadingModel) {
    KeyLightShading ctx;
    ctx.ambient = 0.25f;
    ctx.width = ctx.height = 4;
    ctx.k = 10.0f;
    const KeyLightSpec one[] = {light_of("directional", 0.4f)};
    ctx.lights = key_light_setup(one, 4, 0, 0, 4, 4, 10);
    // Flat: ((1 - a) sin el + a) (0.65 h + 0.35) strength.
    const float g = ((0.75f) * std::sin(0.7853982f) + 0.25f) * (0.65f * 0.6f + 0.35f) * 0.4f;
    const auto f = key_light_shade(ctx, 1, 1, 0.0f, 0.0f, 0.6f);
    for (float v : f) EXPECT_NEAR(v, 1.0f + g, 1e-6f);

    // A negative strength darkens, held smoothly above 0 past the 0.2 floor.
    KeyLightSpec dark = light_of("directional", -3.0f);
    dark.color = "#ff0000";
    const KeyLightSpec neg[] = {dark};
    ctx.lights = key_light_setup(neg, 4, 0, 0, 4, 4, 10);
    ctx.ambient = 1.0f;
    const auto d = key_light_shade(ctx, 0, 0, 0.0f, 0.0f, 1.0f);
    // Red: 1 + g (1 - 1 + 0) keeps it; green and blue: 1 - 3 = -2 falls to 0.2 exp(-11).
    EXPECT_NEAR(d[0], 1.0f, 1e-5f);
    EXPECT_NEAR(d[1], 0.2f * std::exp((-2.0f - 0.2f) / 0.2f), 1e-9f);
    EXPECT_FLOAT_EQ(d[1], d[2]);
    for (float v : d) EXPECT_GT(v, 0.0f);

    // A mid-grey normal image falls back to the slope normal; a tilted one is used.
    ctx.lights = key_light_setup(one, 4, 0, 0, 4, 4, 10);
    ctx.ambient = 0.0f;
    const RgbaImage grey = RgbaImage::filled(2, 2, {0.5f, 0.5f, 0.5f, 1.0f});
    ctx.normal = &grey;
    EXPECT_EQ(key_light_shade(ctx, 2, 2, 0.3f, 0.0f, 0.5f),
              (ctx.normal = nullptr, key_light_shade(ctx, 2, 2, 0.3f, 0.0f, 0.5f)));
    const RgbaImage away = RgbaImage::filled(2, 2, {0.0f, 1.0f, 0.5f, 1.0f});  // (-1, 1, 0)
    ctx.normal = &away;
    for (float v : key_light_shade(ctx, 2, 2, 0.0f, 0.0f, 0.5f)) EXPECT_FLOAT_EQ(v, 1.0f);
}

// The falloff of a point light sums (2.5 dz)^2 + dx^2 + A + dy^2 and that of a spot
// (2.5 dz)^2 + dy^2 + dx^2 + A, each in that order: straight above a flat surface (the normal
// (0, 0, 1), no depth scale) a light's gain is 1 + A / sum x dz / dist x strength.
TEST(KeyLight, PointAndSpotFalloffsSumInTheirOrder) {
    KeyLightShading ctx;
    ctx.width = ctx.height = 1;
    for (const LightKind kind : {LightKind::Point, LightKind::Spot}) {
        SCOPED_TRACE(kind == LightKind::Point ? "point" : "spot");
        for (int i = 1; i <= 200; ++i) {
            LightSetup s;
            s.kind = kind;
            const float dx = static_cast<float>(i) * 0.37f;
            const float dy = static_cast<float>(i) * 0.53f + 1.0f;
            const float dz = 3.0f + static_cast<float>(i) * 0.11f;
            s.pos = {dx, dy, dz};
            s.reach_sq = 100.0f + static_cast<float>(i) * 7.3f;
            s.strength = 1000.0f;
            s.aim = {0.0f, 0.0f, -1.0f};  // the spot's cone passes every pixel below it
            s.cos_inner = -1.0f;
            s.cos_outer = -1.0f;
            ctx.lights = {s};
            const float a = s.reach_sq;
            const float t = (2.5f * dz) * (2.5f * dz);
            const float sum =
                kind == LightKind::Point ? t + dx * dx + a + dy * dy : t + dy * dy + dx * dx + a;
            const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            const float g = a / sum * std::max((0.0f * dx + 0.0f * dy + 1.0f * dz) / dist, 0.0f) *
                            1.0f * s.strength;
            EXPECT_EQ(key_light_shade(ctx, 0, 0, 0.0f, 0.0f, 0.0f)[0], 1.0f + g * 1.0f) << i;
        }
    }
}

// A spot's cone weight is (3 - 2t) t^2 with the square taken first. The light stands 4 pixels above
// the pixel with a falloff of exactly 0.5 and a strength of 2^30, so the factor 1 + g is g itself:
// 2^29 times the cone weight, to the bit.
TEST(KeyLight, ASpotsConeWeightTakesTheSquareFirst) {
    KeyLightShading ctx;
    ctx.width = ctx.height = 1;
    int apart = 0;
    for (int i = 0; i < 40; ++i) {
        LightSetup s;
        s.kind = LightKind::Spot;
        s.pos = {0.0f, 0.0f, 4.0f};
        s.reach_sq = 100.0f;  // 100 / ((2.5 x 4)^2 + 100)
        s.strength = 0x1p30f;
        s.cos_outer = 0.2f;
        s.cos_inner = 0.9f;
        const float q = 0.45f + static_cast<float>(i) * 0.011f;
        s.aim = {0.0f, 0.0f, -q};
        ctx.lights = {s};
        const volatile float t = (q - s.cos_outer) / (s.cos_inner - s.cos_outer);
        const volatile float square = t * t;
        const volatile float cone = (3.0f - 2.0f * t) * square;
        const volatile float other = (3.0f - 2.0f * t) * t * t;
        if (cone != other) ++apart;
        EXPECT_EQ(key_light_shade(ctx, 0, 0, 0.0f, 0.0f, 0.0f)[0], cone * 0x1p29f) << q;
    }
    EXPECT_GT(apart, 0);  // the cases tell the two orders apart
}

TEST(KeyLight, NothingChangesWithoutLightDepthOrSize) {
    const SharedImage in = gradient_image(12, 10);
    const SharedMask depth = plane_of(12, 10, [](auto x, auto) { return 0.05f * x; });
    const SharedImage narrow = gradient_image(2, 10);
    const SharedMask narrow_depth = plane_of(2, 10, [](auto, auto y) { return 0.1f * y; });
    EXPECT_TRUE(same_image(test::run_op("tervix.key_light", {}, with_depth(in, depth)), in));
    EXPECT_TRUE(same_image(
        test::run_op("tervix.key_light", {{"lights", test::text("[{]")}}, with_depth(in, depth)),
        in));
    EXPECT_TRUE(same_image(
        test::run_op("tervix.key_light", {{"strength", num(60)}}, test::in_only(in)), in));
    EXPECT_TRUE(same_image(
        test::run_op("tervix.key_light", {{"strength", num(60)}}, with_depth(narrow, narrow_depth)),
        narrow));
}

TEST(KeyLight, BothPathsLightAFlatSurfaceEvenly) {
    const SharedImage in = solid_image(40, 30);
    const SharedMask depth = plane_of(40, 30, [](auto, auto) { return 0.5f; });
    for (double measured : {0.0, 1.0}) {
        const auto r = test::run_op("tervix.key_light",
                                    {{"strength", num(60)}, {"depth_measured", num(measured)}},
                                    with_depth(in, depth));
        const RgbaImage& out = image_of(r);
        ASSERT_EQ(out.width, 40u);
        const float g =
            0.03f * 30.0f * (0.5f * std::sin(0.7853982f) + 0.5f) * (0.65f * 0.5f + 0.35f);
        for (std::uint64_t y = 0; y < 30; y += 7)
            for (std::uint64_t x = 0; x < 40; x += 9)
                EXPECT_NEAR(out.row(y)[4 * x + 1], 0.5f * (1.0f + g), 1e-5f) << measured;
    }
}

TEST(KeyLight, ANormalImageReplacesTheSlopes) {
    const SharedImage in = solid_image(30, 20);
    // A steep ramp: its slopes would tilt the surface away from the light.
    const SharedMask depth = plane_of(30, 20, [](auto x, auto) { return 0.03f * x; });
    const SharedImage up = test::solid(6, 4, {0.5f, 0.5f, 1.0f, 1.0f});
    for (double measured : {0.0, 1.0}) {
        GatheredInputs inputs = with_depth(in, depth);
        const Params p = {
            {"strength", num(60)}, {"azimuth", num(180)}, {"depth_measured", num(measured)}};
        const OpResult sloped = test::run_op("tervix.key_light", p, inputs);
        inputs.push_back({"normal", test::image_value(up)});
        const OpResult flat = test::run_op("tervix.key_light", p, inputs);
        const RgbaImage& a = image_of(sloped);
        const RgbaImage& b = image_of(flat);
        ASSERT_EQ(b.width, 30u);
        // Facing straight up: 1 + ((1 - a) sin el + a) (0.65 h + 0.35) x 0.9, h = 1 - depth.
        const float h = 1.0f - 0.03f * 15.0f;
        const float g = (0.5f * std::sin(0.7853982f) + 0.5f) * (0.65f * h + 0.35f) * 0.9f;
        if (measured > 0.5) {
            EXPECT_NEAR(b.row(10)[4 * 15], 0.5f * (1.0f + g), 1e-4f);
        }
        EXPECT_GT(std::fabs(a.row(10)[4 * 15] - b.row(10)[4 * 15]), 1e-3f) << measured;
    }
}

TEST(KeyLight, APointLightBrightensTheSideFacingIt) {
    const SharedImage in = solid_image(48, 32);
    // A ridge rising to the middle column.
    const SharedMask depth = plane_of(48, 32, [](auto x, auto) {
        return 0.3f + 0.02f * std::fabs(static_cast<float>(x) - 24.0f);
    });
    for (double measured : {0.0, 1.0}) {
        const auto r = test::run_op(
            "tervix.key_light",
            {{"lights",
              test::text(R"([{"kind":"point","px":0.0,"py":0.5,"strength":150,"depth":10}])")},
             {"depth_measured", num(measured)}},
            with_depth(in, depth));
        const RgbaImage& out = image_of(r);
        ASSERT_EQ(out.width, 48u);
        // The left flank faces the light, the right one turns away.
        EXPECT_GT(out.row(16)[4 * 16], out.row(16)[4 * 32]) << measured;
        EXPECT_GE(out.row(16)[4 * 32], 0.5f * 0.999f) << measured;
    }
}

}  // namespace
}  // namespace tervix::engine::depth_ops_test
