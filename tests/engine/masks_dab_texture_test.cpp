// Tip kinds, the texture record of the textured tips, the value noise and the dab texture sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/masks/dab_texture.h"
#include "engine/masks/dab_texture_kernels.h"

namespace tervix::engine {
namespace {

struct KindCase {
    const char* name;
    TipKind kind;
};

class TipKindNames : public ::testing::TestWithParam<KindCase> {};

TEST_P(TipKindNames, MatchTheWholeTextExactly) {
    // The brackets in the message make a leading or trailing blank in the name visible.
    EXPECT_EQ(brush_tip_kind(GetParam().name), GetParam().kind) << "[" << GetParam().name << "]";
}

// A name that matches no kind exactly falls back to Round, as the empty text, other capitalisation
// and added blanks show. No case expects an error.
INSTANTIATE_TEST_SUITE_P(
    Masks, TipKindNames,
    ::testing::Values(KindCase{"", TipKind::Round}, KindCase{"round", TipKind::Round},
                      KindCase{"circle", TipKind::Round}, KindCase{"square", TipKind::Square},
                      KindCase{"Square", TipKind::Round}, KindCase{"SQUARE", TipKind::Round},
                      KindCase{"square ", TipKind::Round}, KindCase{" square", TipKind::Round},
                      KindCase{"texture", TipKind::Texture},
                      KindCase{"splatter", TipKind::Splatter}, KindCase{"dry", TipKind::Dry},
                      KindCase{"Dry", TipKind::Round}, KindCase{"crosshatch", TipKind::Crosshatch},
                      KindCase{"cross hatch", TipKind::Round}));

// ---- the texture record ----

struct GridCase {
    const char* label;
    TipKind kind;
    float scale;
    float radius;
    float angle;
    // Expected cells_x, cells_y, coarse_x and coarse_y, in that order. In the table the coarse
    // counts are half the fine ones, with x rounded down and y rounded up: 7 and 7 give 3 and 4.
    std::uint64_t gx, gy, kx, ky;
    // Noise cells per pixel. The table's values follow 1 / (0.35 * scale * radius) after the scale
    // is limited to 0.02 through 2: scale 0.5 at radius 40 gives 1/7, and scale 5 acts as 2 and
    // gives 1/28.
    float density;
};

class TextureGrids : public ::testing::TestWithParam<GridCase> {};

TEST_P(TextureGrids, FollowTheRotatedCellShapeAndScale) {
    const GridCase& c = GetParam();
    DabParams dab;
    dab.kind = c.kind;
    dab.radius = c.radius;
    dab.texture_scale = c.scale;
    dab.texture_angle = c.angle;
    const DabTexture tex = make_dab_texture(dab);
    EXPECT_EQ(tex.cells_x, c.gx) << c.label;
    EXPECT_EQ(tex.cells_y, c.gy) << c.label;
    EXPECT_EQ(tex.coarse_x, c.kx) << c.label;
    EXPECT_EQ(tex.coarse_y, c.ky) << c.label;
    EXPECT_FLOAT_EQ(tex.density, c.density) << c.label;
    // Any angle other than exactly zero sets the flag; an angle of 0 leaves the texture unrotated.
    EXPECT_EQ(tex.rotated, c.angle != 0.0f) << c.label;
    EXPECT_EQ(tex.kind, c.kind) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, TextureGrids,
    ::testing::Values(
        GridCase{"texture r40", TipKind::Texture, 0.5f, 40.0f, 0.0f, 4, 4, 2, 2, 1.0f / 7.0f},
        GridCase{"dry 0 deg", TipKind::Dry, 0.5f, 40.0f, 0.0f, 2, 24, 1, 12, 1.0f / 7.0f},
        // At 90 degrees the cell's extents swap, so the grid turns with the texture.
        GridCase{"dry 90 deg", TipKind::Dry, 0.5f, 40.0f, 90.0f, 21, 2, 10, 1, 1.0f / 7.0f},
        GridCase{"splatter", TipKind::Splatter, 0.5f, 40.0f, 0.0f, 7, 7, 3, 4, 1.0f / 7.0f},
        GridCase{"crosshatch", TipKind::Crosshatch, 1.0f, 10.0f, 0.0f, 7, 7, 3, 4, 1.0f / 3.5f},
        GridCase{"scale above 2 acts as 2", TipKind::Texture, 5.0f, 40.0f, 0.0f, 4, 4, 2, 2,
                 1.0f / 28.0f},
        GridCase{"scale below 0.02 acts as 0.02", TipKind::Texture, 0.001f, 40.0f, 0.0f, 4, 4, 2, 2,
                 1.0f / 0.28f}));

struct FlowCase {
    TipKind kind;
    float depth;
    float flow;
    float dab_flow;
    // The depth after limiting to 0 through 1: an input of 3 is stored as 1, and -1 as 0.
    float stored_depth;
};

class TextureFlows : public ::testing::TestWithParam<FlowCase> {};

TEST_P(TextureFlows, MixTheTipFactorByDepth) {
    const FlowCase& c = GetParam();
    DabParams dab;
    dab.kind = c.kind;
    dab.radius = 20.0f;
    dab.texture_depth = c.depth;
    dab.flow = c.flow;
    const DabTexture tex = make_dab_texture(dab);
    // The expected values follow flow * (1 - depth * (1 - factor)), with one factor per kind. For
    // Splatter the factor is 0.19342, so depth 0.5 at flow 1 gives 1 - 0.5 * 0.80658 = 0.59671.
    // Depth 0 leaves the plain flow.
    EXPECT_NEAR(tex.dab_flow, c.dab_flow, 1e-6f);
    EXPECT_EQ(tex.depth, c.stored_depth);
    // The record keeps the unmixed flow next to dab_flow, so the tip factor must not be folded
    // into this field.
    EXPECT_EQ(tex.flow, c.flow);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, TextureFlows,
    ::testing::Values(FlowCase{TipKind::Splatter, 1.0f, 1.0f, 0.19342f, 1.0f},
                      FlowCase{TipKind::Splatter, 0.5f, 1.0f, 0.59671f, 0.5f},
                      FlowCase{TipKind::Splatter, 1.0f, 0.5f, 0.09671f, 1.0f},
                      FlowCase{TipKind::Texture, 1.0f, 1.0f, 0.5f, 1.0f},
                      FlowCase{TipKind::Dry, 0.0f, 0.8f, 0.8f, 0.0f},
                      FlowCase{TipKind::Crosshatch, 1.0f, 1.0f, 0.84716f, 1.0f},
                      FlowCase{TipKind::Crosshatch, 3.0f, 1.0f, 0.84716f, 1.0f},
                      FlowCase{TipKind::Texture, -1.0f, 1.0f, 1.0f, 0.0f}));

TEST(TextureFades, FadeToTheFlowWhenCellsAreSmallerThanPixels) {
    DabParams big;
    big.kind = TipKind::Texture;
    big.radius = 40.0f;
    const DabTexture coarse = make_dab_texture(big);
    // 1/28 cells per pixel: both sample grids are averaged, neither fades.
    EXPECT_EQ(coarse.fine_fade, 0.0f);
    EXPECT_EQ(coarse.coarse_fade, 0.0f);

    // Copies the kind and changes radius and scale. By the relation in the grid table the density
    // becomes 1 / (0.35 * 0.1 * 0.2), about 143 cells per pixel, far too fine for a pixel to
    // resolve.
    DabParams tiny = big;
    tiny.radius = 0.2f;
    tiny.texture_scale = 0.1f;
    const DabTexture fine = make_dab_texture(tiny);
    // Hundreds of cells per pixel: the texture averages out to the flow.
    EXPECT_EQ(fine.fine_fade, 1.0f);
    EXPECT_EQ(fine.coarse_fade, 1.0f);
}

// ---- value noise ----

struct CornerCase {
    float x, y;
    float value;  // the lattice hash worked out by hand from its definition
};

class NoiseCorners : public ::testing::TestWithParam<CornerCase> {};

TEST_P(NoiseCorners, AtIntegerPointsGiveTheCornerValue) {
    NoiseCell cell;
    // At an integer point both fractions are zero, so the interpolation reduces to the first
    // corner's hash.
    EXPECT_FLOAT_EQ(value_noise(cell, GetParam().x, GetParam().y), GetParam().value);
    EXPECT_TRUE(cell.valid);
    // The second call asks for the same cell, now marked valid, and must return exactly the stored
    // corner.
    EXPECT_EQ(cell.corners[0], value_noise(cell, GetParam().x, GetParam().y));
}

// Negative coordinates are included, so the hash has to give the same defined result for lattice
// indices below zero.
INSTANTIATE_TEST_SUITE_P(
    Masks, NoiseCorners,
    ::testing::Values(CornerCase{0, 0, 0.0f}, CornerCase{1, 0, 0.10028064848665288f},
                      CornerCase{0, 1, 0.37725200517487556f}, CornerCase{1, 1, 0.6914593989526867f},
                      CornerCase{3, 5, 0.9134765811846602f}, CornerCase{-2, 7, 0.58628330148955f},
                      CornerCase{100000, -3, 0.19310398060703163f}));

TEST(ValueNoise, CellCentreIsTheMeanOfItsCorners) {
    for (const auto& [ix, iy] :
         {std::pair{0, 0}, std::pair{3, 5}, std::pair{-7, 2}, std::pair{40, -9}}) {
        NoiseCell cell;
        const float mid = value_noise(cell, ix + 0.5f, iy + 0.5f);
        // Halfway along both axes the four corners weigh the same, so the value is their plain
        // mean.
        const float mean =
            (cell.corners[0] + cell.corners[1] + cell.corners[2] + cell.corners[3]) / 4;
        EXPECT_NEAR(mid, mean, 1e-6f) << ix << "," << iy;
        NoiseCell right;
        // Corner 1 lies one step to the right and is also the first corner of the neighbouring
        // cell. Sharing it is what lets the noise join without a seam.
        EXPECT_FLOAT_EQ(cell.corners[1], value_noise(right, ix + 1.0f, static_cast<float>(iy)));
    }
}

TEST(ValueNoise, IsContinuousAcrossCellsAndStaysInRange) {
    NoiseCell a;
    NoiseCell b;
    // The steps 0.37 and 0.29 place samples at varied fractions inside the cells, on both sides of
    // zero.
    for (float y = -3.0f; y < 3.0f; y += 0.37f) {
        // Approaching the cell edge x = 2 from the left meets the right cell's value.
        EXPECT_NEAR(value_noise(a, 1.99999f, y), value_noise(b, 2.0f, y), 1e-4f) << y;
        for (float x = -5.0f; x < 5.0f; x += 0.29f) {
            const float v = value_noise(a, x, y);
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

TEST(ValueNoise, ExtremeCoordinatesSaturateInsteadOfOverflowing) {
    NoiseCell cell;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so the cell index
    // must be settled first: NaN becomes 0, and huge values stop at the ends of the 32-bit range.
    // The checks look at the index and ignore the returned noise.
    value_noise(cell, nan, 0.5f);
    EXPECT_EQ(cell.ix, 0);
    value_noise(cell, 1e30f, -1e30f);
    EXPECT_EQ(cell.ix, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(cell.iy, std::numeric_limits<std::int32_t>::min());
}

TEST(ValueNoise, WarmCacheGivesTheColdCacheValue) {
    // Kept across the whole sweep, while cold starts empty for each sample. A step of 0.07 puts
    // about 14 samples in a cell before x leaves it, so both reuse and refill are exercised. The
    // cache may save work but must not change a single bit.
    NoiseCell warm;
    for (float y = -2.0f; y < 2.0f; y += 0.13f) {
        for (float x = -2.0f; x < 2.0f; x += 0.07f) {
            NoiseCell cold;
            EXPECT_EQ(value_noise(warm, x, y), value_noise(cold, x, y)) << x << "," << y;
        }
    }
}

// ---- dab texture sample ----

DabTexture texture_of(TipKind kind, float depth, float flow = 1.0f, float angle = 0.0f) {
    // Radius 12 at scale 0.5 gives a density of 1 / 2.1, so a noise cell spans about 2.1 pixels.
    // The tests below rely on this when they step less than a pixel at a time.
    DabParams dab;
    dab.kind = kind;
    dab.radius = 12.0f;
    dab.texture_scale = 0.5f;
    dab.texture_depth = depth;
    dab.texture_angle = angle;
    dab.flow = flow;
    return make_dab_texture(dab);
}

class TexturedKinds : public ::testing::TestWithParam<TipKind> {};

TEST_P(TexturedKinds, DepthZeroGivesTheFlowEverywhere) {
    const DabTexture tex = texture_of(GetParam(), 0.0f, 0.7f, 30.0f);
    TextureCache cache;
    for (float y = -20.0f; y < 20.0f; y += 1.7f) {
        for (float x = -20.0f; x < 20.0f; x += 1.3f) {
            // Compared exactly: at depth zero the sample has to be the flow itself, with no
            // rounding left over from mixing in the texture.
            EXPECT_EQ(dab_texture_sample(tex, cache, x, y), 0.7f) << x << "," << y;
        }
    }
}

TEST_P(TexturedKinds, SamplesStayWithinZeroAndTheFlowAndVary) {
    const DabTexture tex = texture_of(GetParam(), 1.0f, 0.6f);
    TextureCache cache;
    float lo = 1.0f;
    float hi = 0.0f;
    for (float y = 0.0f; y < 80.0f; y += 0.9f) {
        for (float x = 0.0f; x < 80.0f; x += 0.7f) {
            const float v = dab_texture_sample(tex, cache, x, y);
            ASSERT_GE(v, 0.0f);
            // The flow is the ceiling, because the texture can only take paint away from it.
            ASSERT_LE(v, 0.6f);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // A constant sample such as 0.3 would pass both bounds above, so the spread is checked
    // separately.
    EXPECT_GT(hi - lo, 0.1f) << "a full-depth texture is not flat";
}

TEST_P(TexturedKinds, WarmCacheGivesTheColdCacheValue) {
    const DabTexture tex = texture_of(GetParam(), 0.8f, 1.0f, 25.0f);
    TextureCache warm;
    for (float y = 3.0f; y < 30.0f; y += 0.31f) {
        for (float x = 5.0f; x < 30.0f; x += 0.23f) {
            TextureCache cold;
            // The order matters: the first call may have to refill the warm cache, the cold call
            // gives the reference, and the last call repeats the point with its cells already
            // loaded. All three must agree exactly.
            const float first = dab_texture_sample(tex, warm, x, y);
            EXPECT_EQ(first, dab_texture_sample(tex, cold, x, y)) << x << "," << y;
            EXPECT_EQ(first, dab_texture_sample(tex, warm, x, y)) << x << "," << y;
        }
    }
}

TEST_P(TexturedKinds, FourAtOnceGiveTheFourSingleSamples) {
    // Covers both the unrotated and the rotated coordinates.
    for (const float angle : {0.0f, 33.0f}) {
        const DabTexture tex = texture_of(GetParam(), 0.85f, 0.9f, angle);
        // Shared by the groups in turn, so cells left by one group, including saturated ones, must
        // not leak into the results of the next.
        TextureCache batch_cache;
        // Runs of nearby points (shared cells), scattered points, and points so far out that the
        // cell index saturates.
        const float groups[][2][4] = {
            {{10.0f, 10.25f, 10.5f, 10.75f}, {3.0f, 3.0f, 3.5f, 3.5f}},
            {{10.1f, 10.3f, 10.6f, 10.8f}, {3.1f, 3.2f, 3.6f, 3.7f}},
            {{-250.0f, 7.0f, 1e4f, 33.3f}, {90.0f, -1e4f, 0.5f, -2.0f}},
            {{1e12f, -1e12f, 5.0f, 6.0f}, {2.0f, 3.0f, 1e13f, -4e12f}},
            {{std::nanf(""), 1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        };
        for (const auto& g : groups) {
            float out[4];
            dab_texture_sample4(tex, batch_cache, g[0], g[1], out);
            for (int i = 0; i < 4; ++i) {
                TextureCache cold;
                const float single = dab_texture_sample(tex, cold, g[0][i], g[1][i]);
                // NaN never equals itself, so a NaN reference is matched by testing the batch
                // result for NaN rather than with EXPECT_EQ.
                if (std::isnan(single)) {
                    EXPECT_TRUE(std::isnan(out[i]));
                } else {
                    EXPECT_EQ(out[i], single) << g[0][i] << "," << g[1][i] << " angle " << angle;
                }
            }
        }
    }
}

// Round and Square are left out: they return the plain flow, so the test that samples vary could
// not hold for them.
INSTANTIATE_TEST_SUITE_P(Masks, TexturedKinds,
                         ::testing::Values(TipKind::Texture, TipKind::Splatter, TipKind::Dry,
                                           TipKind::Crosshatch));

TEST(DabTextureSample, PlainKindsGiveTheFlow) {
    for (const TipKind kind : {TipKind::Round, TipKind::Square}) {
        DabTexture tex = texture_of(TipKind::Texture, 1.0f, 0.4f);
        // The kind is replaced after the record is built, so depth and density remain those of a
        // full-depth texture. The sampler has to decide by kind to return the bare flow.
        tex.kind = kind;
        TextureCache cache;
        EXPECT_EQ(dab_texture_sample(tex, cache, 3.3f, 7.1f), 0.4f);
    }
}

TEST(DabTextureSample, TextureTipIsTheFlowTimesTheTwoLayerNoise) {
    const DabTexture tex = texture_of(TipKind::Texture, 1.0f, 0.5f);
    TextureCache cache;
    // Two caches, because the layers read different cells at the same pixel. At x = 17 the base
    // coordinate is 17 / 2.1 = 8.10 and the detail coordinate is 2.17 * 8.10 + 11.3, about 28.9.
    NoiseCell base;
    NoiseCell detail;
    for (const auto& [x, y] :
         {std::pair{1.5f, 2.5f}, std::pair{17.0f, -4.25f}, std::pair{60.2f, 33.3f}}) {
        const float u = x * tex.density;
        const float v = y * tex.density;
        // The weights add up to 1, which keeps the sum within 0 and 1 like each layer. At depth 1
        // and angle 0 no other mixing or rotation enters, so the sample is the flow times this
        // sum.
        const float n = 0.65f * value_noise(base, u, v) +
                        0.35f * value_noise(detail, 2.17f * u + 11.3f, 2.17f * v - 7.1f);
        EXPECT_FLOAT_EQ(dab_texture_sample(tex, cache, x, y), 0.5f * n);
    }
}

TEST(DabTextureSample, CrosshatchIsEmptyWhereBothGratingsCross) {
    const DabTexture tex = texture_of(TipKind::Crosshatch, 1.0f);
    TextureCache cache;
    // The origin lies on a line of both gratings whatever the density, so the full-depth sample is
    // exactly zero there.
    EXPECT_EQ(dab_texture_sample(tex, cache, 0.0f, 0.0f), 0.0f);
}

TEST(DabTextureSample, AQuarterTurnTurnsTheStreaks) {
    const DabTexture turned = texture_of(TipKind::Dry, 1.0f, 1.0f, 90.0f);
    const DabTexture straight = texture_of(TipKind::Dry, 1.0f);
    ASSERT_TRUE(turned.rotated);
    // Each record gets a cache of its own, since the two are sampled at different places.
    TextureCache a;
    TextureCache b;
    for (float t = 1.0f; t < 40.0f; t += 3.0f) {
        // (t, 0) turned by 90 degrees is (0, t) in texture space.
        EXPECT_NEAR(dab_texture_sample(turned, a, t, 0.0f),
                    dab_texture_sample(straight, b, 0.0f, t), 1e-4f)
            << t;
    }
}

}  // namespace
}  // namespace tervix::engine
