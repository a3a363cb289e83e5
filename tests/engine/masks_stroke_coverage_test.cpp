// Brush stroke coverage: segments, the per-pixel estimator against a brute-force reference, the
// merge by maximum, band windows and thread counts.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/masks/dab_texture_kernels.h"
#include "engine/masks/stroke_coverage.h"
#include "four_pool_threads.h"

namespace tervix::engine {
namespace {

using Points = std::vector<std::array<float, 2>>;

// A plane of width x height values, all `fill`.
struct Plane {
    std::uint64_t width;
    std::uint64_t height;
    std::vector<float> values;

    Plane(std::uint64_t w, std::uint64_t h, float fill = 0.0f)
        : width(w), height(h), values(w * h, fill) {}
    CoverWindow window(std::int64_t ox = 0, std::int64_t oy = 0) {
        return {values, width, height, ox, oy};
    }
    float at(std::uint64_t x, std::uint64_t y) const { return values[y * width + x]; }
    double sum() const {
        double s = 0.0;
        for (float v : values) s += v;
        return s;
    }
};

// ---- segments ----

TEST(StrokeSegments, DropPointsWithinAQuarterRadiusAndEndAtTheLastPoint) {
    const float r = 8.0f;
    auto one = build_stroke_segments(Points{{0, 0}, {r / 8, 0}, {r, 0}}, r);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].sx, 0.0f);
    EXPECT_EQ(one[0].dx, r);
    EXPECT_EQ(one[0].length, r);
    EXPECT_EQ(one[0].ux, 1.0f);

    // A short tail past the last emitted point still ends the chain at the last point.
    auto tail = build_stroke_segments(Points{{0, 0}, {10, 0}, {10.5f, 0}}, r);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[1].sx, 10.0f);
    EXPECT_EQ(tail[1].sx + tail[1].dx, 10.5f);

    for (const Points& dot : {Points{{3, 4}}, Points{{3, 4}, {3, 4}, {3, 4}}}) {
        auto seg = build_stroke_segments(dot, r);
        ASSERT_EQ(seg.size(), 1u);
        EXPECT_EQ(seg[0].length, 0.0f);
        EXPECT_EQ(seg[0].inv_len2, 0.0f);
        EXPECT_EQ(seg[0].ux, 0.0f);
    }
    EXPECT_TRUE(build_stroke_segments(Points{}, r).empty());

    // The chain joins: each segment starts where the previous one ended.
    auto chain = build_stroke_segments(Points{{0, 0}, {5, 1}, {9, 7}, {2, 12}, {2.2f, 12}}, 4.0f);
    for (std::size_t k = 1; k < chain.size(); ++k) {
        EXPECT_EQ(chain[k].sx, chain[k - 1].sx + chain[k - 1].dx);
        EXPECT_EQ(chain[k].sy, chain[k - 1].sy + chain[k - 1].dy);
    }
}

// ---- profile footprint ----

struct FootprintCase {
    float r0, f, d, a, b;
    float expected;
    float tolerance;
};

class Footprints : public ::testing::TestWithParam<FootprintCase> {};

TEST_P(Footprints, AverageTheProfile) {
    const auto& c = GetParam();
    EXPECT_NEAR(brush_footprint_coverage(c.r0, c.f, c.d, c.a, c.b), c.expected, c.tolerance)
        << c.r0 << " " << c.f << " " << c.d << " " << c.a << " " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Footprints,
    ::testing::Values(
        FootprintCase{5, 2, 3, 1, 0.5f, 1.0f, 0.0f},      // wholly inside the core
        FootprintCase{5, 2, 8, 1, 0.5f, 0.0f, 0.0f},      // wholly beyond the rim
        FootprintCase{5, 2, 6, 0, 0, 0.5f, 1e-6f},        // no width: the profile at d
        FootprintCase{5, 0, 5, 1, 0, 0.5f, 1e-6f},        // hard edge through the middle of a box
        FootprintCase{5, 0, 4.75f, 1, 0, 0.75f, 1e-6f},   // a quarter of the box beyond the edge
        FootprintCase{5, 0, 5, 0.8f, 0.6f, 0.5f, 1e-6f},  // a slanted square cut in half
        FootprintCase{5, 0, 5.5f, 0.70710677f, 0.70710677f, 0.042893219f, 1e-5f},  // a corner
        FootprintCase{5, 4, 7, 1, 0, 0.5f, 1e-6f},  // the middle of the ramp is odd-symmetric
        FootprintCase{0, 4, 0, 1, 0, 0.98535156f, 1e-6f}));  // across the centre line, soft tip

TEST(ProfileFootprint, StaysWithinZeroAndOne) {
    for (float d = 0.0f; d < 12.0f; d += 0.173f) {
        for (float a = 0.0f; a <= 1.5f; a += 0.25f) {
            for (float b = 0.0f; b <= a; b += 0.25f) {
                const float v = brush_footprint_coverage(2.0f, 5.0f, d, a, b);
                ASSERT_GE(v, 0.0f);
                ASSERT_LE(v, 1.0f);
            }
        }
    }
}

// ---- coverage against a brute-force reference ----

// Mean over n x n sub-samples of the pixel of the profile at the nearest segment's metric.
Plane reference_coverage(std::uint64_t w, std::uint64_t h, const Points& points, float radius,
                         float hardness, bool square, int n = 24) {
    const auto segments = build_stroke_segments(points, radius);
    const TipProfile p = tip_profile(radius, hardness);
    Plane out(w, h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const float sx = static_cast<float>(x) + (j + 0.5f) / n;
                    const float sy = static_cast<float>(y) + (i + 0.5f) / n;
                    float best = std::numeric_limits<float>::infinity();
                    for (std::uint32_t k = 0; k < segments.size(); ++k) {
                        const auto c = closest_on_segment(segments[k], k, sx, sy, square);
                        best = std::min(best, candidate_distance(c, square));
                    }
                    sum += profile_value(p, best);
                }
            }
            out.values[y * w + x] = static_cast<float>(sum / (n * n));
        }
    }
    return out;
}

struct ReferenceCase {
    const char* label;
    Points points;
    float radius;
    float hardness;
    bool square;
    float tolerance;
};

class AgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AgainstReference, EveryPixelIsTheMeanOfTheProfileOverIt) {
    const auto& c = GetParam();
    Plane plane(48, 40);
    cover_stroke(plane.window(), {c.points, c.radius, c.hardness, c.square});
    const Plane ref = reference_coverage(48, 40, c.points, c.radius, c.hardness, c.square);
    double worst = 0.0;
    for (std::uint64_t y = 0; y < 40; ++y) {
        for (std::uint64_t x = 0; x < 48; ++x) {
            const float v = plane.at(x, y);
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
            worst = std::max(worst, std::fabs(static_cast<double>(v) - ref.at(x, y)));
        }
    }
    EXPECT_LT(worst, c.tolerance) << c.label;
    EXPECT_NEAR(plane.sum(), ref.sum(), ref.sum() * 0.01) << c.label;
}

const Points kBent{{6, 8}, {20, 10}, {30, 24}, {12, 30}, {40, 33}};

INSTANTIATE_TEST_SUITE_P(
    Masks, AgainstReference,
    ::testing::Values(ReferenceCase{"hard round dot", {{24.3f, 19.6f}}, 9.0f, 1.0f, false, 0.03f},
                      ReferenceCase{"soft round dot", {{24.3f, 19.6f}}, 14.0f, 0.0f, false, 0.03f},
                      ReferenceCase{"hard square dot", {{24.3f, 19.6f}}, 9.0f, 1.0f, true, 0.03f},
                      ReferenceCase{"soft square dot", {{24.3f, 19.6f}}, 12.0f, 0.3f, true, 0.03f},
                      ReferenceCase{"hard bent round", kBent, 4.5f, 1.0f, false, 0.04f},
                      ReferenceCase{"soft bent round", kBent, 6.0f, 0.2f, false, 0.04f},
                      ReferenceCase{"wide rim bent", kBent, 11.0f, 0.1f, false, 0.04f},
                      ReferenceCase{"hard bent square", kBent, 4.5f, 1.0f, true, 0.04f},
                      ReferenceCase{"soft bent square", kBent, 6.0f, 0.5f, true, 0.04f},
                      ReferenceCase{"tiny brush", {{5, 5}, {30, 20}}, 0.4f, 1.0f, false, 0.03f},
                      ReferenceCase{"tiny square", {{5, 5}, {30, 20}}, 0.45f, 0.5f, true, 0.03f}));

TEST(StrokeCoverage, DotsCoverTheirArea) {
    const float r = 10.0f;
    Plane hard(64, 64);
    cover_stroke(hard.window(), {Points{{32, 32}}, r, 1.0f, false});
    EXPECT_NEAR(hard.sum(), std::numbers::pi * r * r, std::numbers::pi * r * r * 0.002);
    EXPECT_EQ(hard.at(32, 32), 1.0f);
    EXPECT_EQ(hard.at(32, 44), 0.0f);

    // Hardness 0: a profile falling from the centre; its integral is 0.3 pi r^2.
    Plane soft(64, 64);
    cover_stroke(soft.window(), {Points{{32, 32}}, r, 0.0f, false});
    EXPECT_NEAR(soft.sum(), 0.3 * std::numbers::pi * r * r, std::numbers::pi * r * r * 0.003);
    for (std::uint64_t x = 33; x < 44; ++x) EXPECT_LE(soft.at(x, 32), soft.at(x - 1, 32)) << x;

    // A square tip: an axis-aligned square of half-side r.
    Plane square(64, 64);
    cover_stroke(square.window(), {Points{{32, 32}}, r, 1.0f, true});
    EXPECT_NEAR(square.sum(), 4 * r * r, 0.5);
    EXPECT_NEAR(square.at(32 + 9, 32 + 9), 1.0f, 1e-5f);
    EXPECT_EQ(square.at(32 + 10, 32), 0.0f);
}

TEST(StrokeCoverage, HardEdgeBesideAStraightStrokeIsTheExactArea) {
    // Edges at y = 26.75 and y = 37.25: a quarter of rows 26 and 37 is inside.
    Plane plane(64, 64);
    cover_stroke(plane.window(), {Points{{4, 32}, {60, 32}}, 5.25f, 1.0f, false});
    for (std::uint64_t x = 20; x < 44; ++x) {
        EXPECT_NEAR(plane.at(x, 26), 0.25f, 1e-5f) << x;
        EXPECT_NEAR(plane.at(x, 37), 0.25f, 1e-5f) << x;
        EXPECT_EQ(plane.at(x, 25), 0.0f) << x;
        EXPECT_EQ(plane.at(x, 30), 1.0f) << x;
    }
}

// Two segments whose nearest point to the pixel is the vertex they share: the normals towards
// them, each the vector divided by its length, differ by rounding alone, and that divergence,
// small but not zero, sends the pixel to 4 x 4 sub-cells rather than the cap's 2 x 2.
TEST(PixelCoverage, TheNormalsAreTheVectorsDividedByTheirLengths) {
    const Points points{{18.8781471f, 30.6420765f}, {64.3357697f, 10.0098257f},
                        {44.327816f, 77.9012375f},  {11.3170385f, 55.3099823f},
                        {42.4019127f, 41.9593582f}, {72.9652863f, 63.4108238f},
                        {24.8706436f, 76.8218994f}};
    const auto segments = build_stroke_segments(points, 16.4752922f);
    const TipProfile profile = tip_profile(16.4752922f, 0.631673872f);
    const float px = 70.5f, py = 1.5f;
    std::vector<CoverCandidate> candidates;
    std::size_t best = 0;
    for (std::uint32_t k = 0; k < segments.size(); ++k) {
        candidates.push_back(closest_on_segment(segments[k], k, px, py, false));
        if (candidates.back().metric < candidates[best].metric) best = candidates.size() - 1;
    }
    const CoverCandidate& b = candidates[best];
    const float dmin = std::sqrt(b.metric);
    float divergence = 0.0f;
    for (const CoverCandidate& c : candidates) {
        if (c.index == b.index || !(c.metric <= (dmin + kDiagonal) * (dmin + kDiagonal))) continue;
        const float dist = std::sqrt(c.metric);
        divergence =
            std::max(divergence, std::hypot(c.vx / dist - b.vx / dmin, c.vy / dist - b.vy / dmin));
    }
    ASSERT_GT(divergence, 0.0f);
    ASSERT_LE(divergence, 0.35f);
    std::vector<std::uint32_t> near;
    const float coverage =
        pixel_coverage(segments, candidates, false, profile, px, py, dmin, b.index, b.at_end, near);
    EXPECT_EQ(coverage, subsample_coverage(segments, near, false, profile, px, py, 4));
}

TEST(StrokeCoverage, MergesByMaximumAndLeavesUnreachedPixelsAlone) {
    const StrokeShape stroke{kBent, 5.0f, 0.5f, false};
    Plane fresh(48, 40);
    cover_stroke(fresh.window(), stroke);
    Plane half(48, 40, 0.5f);
    cover_stroke(half.window(), stroke);
    for (std::size_t i = 0; i < fresh.values.size(); ++i) {
        ASSERT_EQ(half.values[i], std::max(0.5f, fresh.values[i])) << i;
    }
    // Drawing the same stroke again changes nothing: parts of one stroke never build up.
    Plane again = fresh;
    cover_stroke(again.window(), stroke);
    EXPECT_EQ(again.values, fresh.values);

    // Flow scales the coverage; flow 0 leaves the plane as it was.
    Plane flowed(48, 40);
    cover_stroke_flow(flowed.window(), stroke, 0.5f);
    for (std::size_t i = 0; i < fresh.values.size(); ++i)
        ASSERT_EQ(flowed.values[i], fresh.values[i] * 0.5f);
    Plane none(48, 40, 0.125f);
    cover_stroke_flow(none.window(), stroke, 0.0f);
    EXPECT_EQ(none.values, std::vector<float>(48 * 40, 0.125f));
}

TEST(StrokeCoverage, NothingIsDrawnOutsideTheWindowOrWithoutPoints) {
    const std::vector<float> untouched(32 * 16, 0.25f);
    struct Case {
        const char* label;
        Points points;
        std::int64_t ox, oy;
    };
    for (const Case& c : {Case{"left of the window", {{-40, 8}, {-20, 9}}, 0, 0},
                          Case{"below a band", {{10, 5}, {20, 6}}, 0, 100},
                          Case{"far away", {{1e7f, 1e7f}}, 0, 0}, Case{"no points", {}, 0, 0}}) {
        Plane plane(32, 16, 0.25f);
        cover_stroke(plane.window(c.ox, c.oy), {c.points, 6.0f, 0.5f, false});
        EXPECT_EQ(plane.values, untouched) << c.label;
    }
    std::vector<float> empty;
    cover_stroke({empty, 0, 16, 0, 0}, {Points{{4, 4}}, 6.0f, 0.5f, false});
    cover_stroke({empty, 16, 0, 0, 0}, {Points{{4, 4}}, 6.0f, 0.5f, false});
    // A plane shorter than its window's width x height is never written past its end.
    std::vector<float> short_plane(10, 0.25f);
    cover_stroke({short_plane, 32, 16, 0, 0}, {Points{{4, 4}}, 6.0f, 0.5f, false});
    EXPECT_EQ(short_plane, std::vector<float>(10, 0.25f));
}

// ---- windows and threads ----

DabTexture test_texture(TipKind kind, float radius) {
    DabParams dab;
    dab.kind = kind;
    dab.radius = radius;
    dab.texture_scale = 0.3f;
    dab.texture_depth = 0.9f;
    dab.texture_angle = 20.0f;
    dab.flow = 0.8f;
    return make_dab_texture(dab);
}

enum class Rule { Plain, Square, Textured };

void draw(Rule rule, const CoverWindow& window, const Points& points, float radius,
          float hardness) {
    switch (rule) {
        case Rule::Plain:
            return cover_stroke(window, {points, radius, hardness, false});
        case Rule::Square:
            return cover_stroke(window, {points, radius, hardness, true});
        case Rule::Textured:
            return cover_stroke_textured(window, {points, radius, hardness, false},
                                         test_texture(TipKind::Splatter, radius));
    }
}

class Windows : public ::testing::TestWithParam<Rule> {};

TEST_P(Windows, ABandGivesExactlyTheFullFrameRows) {
    const Points points{{-3, 10}, {30, 18}, {52, 44}, {20, 60}, {70, 66}};
    const float radius = 9.0f;
    Plane full(80, 72);
    draw(GetParam(), full.window(), points, radius, 0.4f);
    struct Band {
        std::int64_t x0, y0;
        std::uint64_t w, h;
    };
    for (const Band b : {Band{0, 13, 80, 20}, Band{0, 0, 80, 7}, Band{0, 65, 80, 7},
                         Band{17, 29, 41, 23}, Band{3, 1, 77, 71}}) {
        Plane band(b.w, b.h);
        draw(GetParam(), band.window(b.x0, b.y0), points, radius, 0.4f);
        for (std::uint64_t y = 0; y < b.h; ++y) {
            for (std::uint64_t x = 0; x < b.w; ++x) {
                ASSERT_EQ(band.at(x, y), full.at(x + b.x0, y + b.y0))
                    << "band at " << b.x0 << "," << b.y0 << " pixel " << x << "," << y;
            }
        }
    }
}

TEST_P(Windows, OneThreadGivesTheSamePixelsAsMany) {
    const Points points{{10, 10}, {200, 40}, {120, 180}, {230, 230}};
    const float radius = 26.0f;
    auto run = [&] {
        Plane plane(256, 256);
        draw(GetParam(), plane.window(), points, radius, 0.3f);
        return plane.values;
    };
    std::vector<float> one;
    std::vector<float> many;
    tbb::task_arena(1).execute([&] { one = run(); });
    tbb::task_arena(4).execute([&] { many = run(); });
    EXPECT_EQ(one, many);
}

INSTANTIATE_TEST_SUITE_P(Masks, Windows,
                         ::testing::Values(Rule::Plain, Rule::Square, Rule::Textured));

// ---- textured shading ----

TEST(TexturedCoverage, FadedTextureShadesByTheDabFlowAlone) {
    DabTexture tex = test_texture(TipKind::Splatter, 10.0f);
    tex.coarse_fade = 1.0f;
    tex.dab_flow = 0.375f;
    Plane textured(40, 40);
    cover_stroke_textured(textured.window(), {Points{{20, 20}}, 10.0f, 0.7f, false}, tex);
    Plane plain(40, 40);
    cover_stroke_flow(plain.window(), {Points{{20, 20}}, 10.0f, 0.7f, false}, 0.375f);
    EXPECT_EQ(textured.values, plain.values);
}

TEST(TexturedCoverage, CorePixelsTakeThePlainTextureMean) {
    DabTexture tex = test_texture(TipKind::Dry, 30.0f);
    tex.fine_fade = 0.0f;
    tex.coarse_fade = 0.0f;
    Plane plane(64, 64);
    cover_stroke_textured(plane.window(), {Points{{32, 32}}, 30.0f, 0.9f, false}, tex);
    for (const auto& [x, y] : {std::pair{32, 32}, std::pair{20, 41}, std::pair{45, 28}}) {
        TextureCache cache;
        double sum = 0.0;
        for (std::uint64_t i = 0; i < tex.coarse_y; ++i) {
            for (std::uint64_t j = 0; j < tex.coarse_x; ++j) {
                sum += dab_texture_sample(tex, cache, x + (j + 0.5f) / tex.coarse_x,
                                          y + (i + 0.5f) / tex.coarse_y);
            }
        }
        EXPECT_NEAR(plane.at(x, y), sum / (tex.coarse_x * tex.coarse_y), 1e-6) << x << "," << y;
    }
}

TEST(TexturedCoverage, SubSamplesSitAtTheirFractionOfThePixel) {
    // Grids of 3 and 7 columns and 5 rows: (j + 0.5) / 3 is not (j + 0.5) x (1 / 3) in floats.
    const DabTexture tex = test_texture(TipKind::Dry, 30.0f);
    const std::vector<StrokeSegment> segments{make_segment(10.0f, 10.0f, 50.0f, 30.0f)};
    const std::uint32_t near[] = {0};
    for (const auto& [cols, rows] : {std::pair<std::uint64_t, std::uint64_t>{3, 5}, {7, 5}}) {
        for (const auto& [px, py] :
             {std::pair{0.5f, 0.5f}, std::pair{1.5f, 0.5f}, std::pair{0.5f, 2.5f}}) {
            TextureCache cache;
            TextureContext ctx;
            ctx.px = px;
            ctx.py = py;
            ctx.deep = true;
            ctx.segments = segments;
            ctx.near = near;
            ctx.profile = tip_profile(30.0f, 0.9f);
            ctx.texture = &tex;
            ctx.cache = &cache;
            TextureCache own;
            double sum = 0.0;
            for (std::uint64_t i = 0; i < rows; ++i)
                for (std::uint64_t j = 0; j < cols; ++j)
                    sum += dab_texture_sample(
                        tex, own,
                        px - 0.5f + (static_cast<float>(j) + 0.5f) / static_cast<float>(cols),
                        py - 0.5f + (static_cast<float>(i) + 0.5f) / static_cast<float>(rows));
            EXPECT_EQ(stroke_pixel_supersample(ctx, cols, rows),
                      sum / static_cast<double>(cols * rows))
                << cols << " x " << rows << " at " << px << "," << py;
        }
    }
}

TEST(TexturedCoverage, TextureOnlyLowersThePlainCoverage) {
    for (const TipKind kind :
         {TipKind::Texture, TipKind::Splatter, TipKind::Dry, TipKind::Crosshatch}) {
        const DabTexture tex = test_texture(kind, 12.0f);
        Plane textured(48, 40);
        cover_stroke_textured(textured.window(), {kBent, 12.0f, 0.5f, false}, tex);
        Plane plain(48, 40);
        cover_stroke(plain.window(), {kBent, 12.0f, 0.5f, false});
        bool varies = false;
        for (std::size_t i = 0; i < plain.values.size(); ++i) {
            ASSERT_LE(textured.values[i], plain.values[i] * tex.flow + 1e-6f) << i;
            ASSERT_GE(textured.values[i], 0.0f);
            varies = varies || (plain.values[i] == 1.0f && textured.values[i] < 0.9f * tex.flow);
        }
        EXPECT_TRUE(varies) << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace tervix::engine
