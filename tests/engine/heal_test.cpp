// The heal patch and its solver: the inside sampler at the picture's edges, the box limit, the
// fixed cells, the constant and guided fills of both solvers and where one hands over to the other.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "base/fnv.h"
#include "base/fs.h"
#include "engine/heal.h"
#include "engine/masks/brush_tip.h"
#include "engine/sample.h"
#include "engine/vmath.h"

namespace tervix::engine {
namespace {

RgbaImage ramp_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            img.set_pixel(
                x, y, {0.1f * static_cast<float>(x), 0.05f * static_cast<float>(y), 0.5f, 1.0f});
    return img;
}

TEST(SampleRgbaInside, RightAndBottomBordersAreOutside) {
    const RgbaImage img = ramp_image(4, 3);
    EXPECT_EQ(sample_rgba_inside(img, 0.5f, 0.5f), img.pixel(0, 0));
    EXPECT_EQ(sample_rgba_inside(img, 4.0f, 0.5f), (RgbaPixel{0, 0, 0, 0}));
    EXPECT_EQ(sample_rgba_inside(img, 0.5f, 3.0f), (RgbaPixel{0, 0, 0, 0}));
    EXPECT_EQ(sample_rgba_inside(img, -0.01f, 0.5f), (RgbaPixel{0, 0, 0, 0}));
    EXPECT_EQ(sample_rgba_inside(img, 3.75f, 0.5f), img.pixel(3, 0));
    // Between two centres: the mean.
    const RgbaPixel mid = sample_rgba_inside(img, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(mid[0], 0.05f);
    // The picture sampler counts the border itself as inside.
    EXPECT_EQ(sample_bilinear(img, 4.0f, 0.5f), img.pixel(3, 0));
}

MaskPlane filled_plane(std::uint64_t w, std::uint64_t h, float v) {
    MaskPlane m = MaskPlane::create(w, h);
    std::fill(m.data.begin(), m.data.end(), v);
    return m;
}

TEST(HealPatch, EmptyCoverageAndTheBoxLimit) {
    const RgbaImage small = ramp_image(5, 5);
    EXPECT_FALSE(build_heal_patch(small, filled_plane(5, 5, 0), filled_plane(5, 5, 1), 1, 0, 0, 0));
    // 2,000,000 pixels are healed (nothing to rebuild: the picture comes back), one more is not.
    for (const auto& [w, h] : {std::pair{2000, 1000}, {3, 666667}}) {
        const std::uint64_t pw = static_cast<std::uint64_t>(w), ph = static_cast<std::uint64_t>(h);
        const RgbaImage img = RgbaImage::filled(pw, ph, {0.25f, 2.0f, -1.0f, 1.0f});
        const bool at_limit = pw * ph == kHealMaxPixels;
        const auto patch =
            build_heal_patch(img, filled_plane(pw, ph, 1), filled_plane(pw, ph, 0), 0, 0, 0, 0);
        ASSERT_EQ(patch.has_value(), at_limit) << w << " x " << h;
        if (patch) {
            EXPECT_EQ(patch->width * patch->height, kHealMaxPixels);
            // Values are clamped even where nothing was rebuilt.
            EXPECT_EQ(patch->rgb[0], 0.25f);
            EXPECT_EQ(patch->rgb[1], 1.0f);
            EXPECT_EQ(patch->rgb[2], 0.0f);
        }
    }
}

TEST(HealPatch, CellsOutsideTheHoleComeBackAsThePicture) {
    const RgbaImage img = ramp_image(9, 7);
    MaskPlane cov = MaskPlane::create(9, 7), hole = MaskPlane::create(9, 7);
    for (std::uint64_t y = 1; y < 6; ++y)
        for (std::uint64_t x = 2; x < 8; ++x) cov.row(y)[x] = 1.0f;
    for (std::uint64_t y = 2; y < 5; ++y)
        for (std::uint64_t x = 3; x < 7; ++x) hole.row(y)[x] = 1.0f;
    const auto patch = build_heal_patch(img, cov, hole, -2.0f, 0.0f, 0, 0);
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->x0, 2u);
    EXPECT_EQ(patch->y0, 1u);
    ASSERT_EQ(patch->width, 6u);
    ASSERT_EQ(patch->height, 5u);
    for (std::uint64_t j = 0; j < 5; ++j)
        for (std::uint64_t i = 0; i < 6; ++i) {
            const RgbaPixel px = img.pixel(2 + i, 1 + j);
            for (int k = 0; k < 3; ++k) {
                const float got = patch->rgb[3 * (j * 6 + i) + k];
                // A ramp guided by a shifted copy of itself is the ramp again.
                EXPECT_NEAR(got, std::clamp(px[k], 0.0f, 1.0f), 2e-3f) << i << "," << j;
                if (hole.row(1 + j)[2 + i] <= 0.5f) {
                    EXPECT_EQ(got, std::clamp(px[k], 0.0f, 1.0f));
                }
            }
        }
}

TEST(HealPatch, ASearchRectangleHoldingTheCoverageGivesTheSamePatch) {
    const RgbaImage img = ramp_image(12, 10);
    MaskPlane cov = MaskPlane::create(12, 10), hole = MaskPlane::create(12, 10);
    for (std::uint64_t y = 2; y < 8; ++y)
        for (std::uint64_t x = 3; x < 10; ++x) {
            // A ragged coverage: the box's corners come from different rows.
            cov.row(y)[x] = (x + y) % 3 == 0 ? 0.0f : 0.7f;
            if (y > 2 && y < 7 && x > 3 && x < 9) hole.row(y)[x] = 1.0f;
        }
    cov.row(5)[5] = std::numeric_limits<float>::quiet_NaN();
    const auto whole = build_heal_patch(img, cov, hole, 2.0f, -1.0f, 4, 3);
    ASSERT_TRUE(whole);
    struct Case {
        PixelRect within;
        const char* what;
    };
    const Case cases[] = {
        {{whole->x0, whole->y0, whole->x0 + whole->width - 1, whole->y0 + whole->height - 1},
         "the extent itself"},
        {{0, 0, 11, 9}, "the whole plane"},
        {{1, 1, 50, 40}, "a rectangle running past the plane"},
    };
    for (const Case& c : cases) {
        const auto got = build_heal_patch(img, cov, hole, 2.0f, -1.0f, 4, 3, c.within);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->x0, whole->x0) << c.what;
        EXPECT_EQ(got->y0, whole->y0) << c.what;
        EXPECT_EQ(got->width, whole->width) << c.what;
        EXPECT_EQ(got->height, whole->height) << c.what;
        EXPECT_EQ(got->rgb, whole->rgb) << c.what;
    }
    // A rectangle without coverage, and one off the plane, give none.
    EXPECT_FALSE(build_heal_patch(img, cov, hole, 2.0f, -1.0f, 4, 3, PixelRect{0, 0, 11, 1}));
    EXPECT_FALSE(build_heal_patch(img, cov, hole, 2.0f, -1.0f, 4, 3, PixelRect{12, 0, 20, 9}));
}

TEST(HealPatch, MarksOfTheBoxAloneGiveThePatchOfMarksOverThePicture) {
    // The hole marks drawn for the box alone (a stroke's box) against the same marks in a plane
    // the size of the picture; the box touches the picture's right and bottom edges.
    const RgbaImage img = ramp_image(12, 10);
    const PixelRect box{4, 3, 11, 9};
    const std::uint64_t bw = 8, bh = 7;
    MaskPlane cov = MaskPlane::create(12, 10), hole = MaskPlane::create(12, 10);
    MaskPlane marks = MaskPlane::create(bw, bh);
    for (std::uint64_t y = box.first_row; y <= box.last_row; ++y)
        for (std::uint64_t x = box.first_col; x <= box.last_col; ++x) {
            cov.row(y)[x] = 1.0f;
            const float m = (x * 7 + y * 3) % 5 < 3 ? 0.9f : 0.2f;
            hole.row(y)[x] = m;
            marks.row(y - box.first_row)[x - box.first_col] = m;
        }
    const auto over_picture = build_heal_patch(img, cov, hole, -3.0f, -2.0f, 4, 3);
    const auto of_box = build_heal_patch_in_box(img, box, marks, -3.0f, -2.0f, 4, 3);
    ASSERT_TRUE(over_picture);
    ASSERT_TRUE(of_box);
    EXPECT_EQ(of_box->x0, 4u);
    EXPECT_EQ(of_box->y0, 3u);
    EXPECT_EQ(of_box->width, bw);
    EXPECT_EQ(of_box->height, bh);
    EXPECT_EQ(of_box->rgb, over_picture->rgb);
    // Marks of another size rebuild nothing: the box comes back as the picture.
    const auto unmarked = build_heal_patch_in_box(img, box, MaskPlane::create(bw, bh + 1), -3.0f,
                                                  -2.0f, 4, 3);
    ASSERT_TRUE(unmarked);
    EXPECT_EQ(unmarked->rgb[0], img.pixel(4, 3)[0]);
    EXPECT_NE(unmarked->rgb, over_picture->rgb);
    // An empty box, one running past the picture and one above the limit give none.
    EXPECT_FALSE(build_heal_patch_in_box(img, PixelRect{5, 3, 4, 9}, marks, 0, 0, 0, 0));
    EXPECT_FALSE(build_heal_patch_in_box(img, PixelRect{4, 3, 12, 9}, marks, 0, 0, 0, 0));
    const RgbaImage wide = RgbaImage::filled(2001, 1000, {0.5f, 0.5f, 0.5f, 1.0f});
    EXPECT_FALSE(build_heal_patch_in_box(wide, PixelRect{0, 0, 2000, 999},
                                         MaskPlane::create(2001, 1000), 0, 0, 0, 0));
}

// A square problem of the side: boundary colour c on every cell, hole cells starting at 0, no
// source (a membrane fill) unless `guide` gives a source colour per cell.
HealProblem square_problem(std::uint64_t n, float c) {
    HealProblem p = make_heal_problem(n, n);
    for (std::uint64_t y = 0; y < n + 2; ++y)
        for (std::uint64_t x = 0; x < n + 2; ++x) {
            const std::uint64_t i = y * (n + 2) + x;
            p.inside[i] = 1;
            const bool hole = x >= 1 && x <= n && y >= 1 && y <= n;
            p.hole[i] = hole;
            for (int k = 0; k < 3; ++k) p.dst[3 * i + k] = hole ? 0.0f : c;
        }
    return p;
}

// The largest |Laplacian(x) - Laplacian(guidance)| over the hole cells.
double poisson_residual(const HealProblem& p, const std::vector<float>& x) {
    const std::uint64_t pw = p.width + 2;
    double worst = 0.0;
    for (std::uint64_t c = 0; c < p.hole.size(); ++c) {
        if (!p.hole[c]) continue;
        for (int k = 0; k < 3; ++k) {
            double lap = 0.0;
            for (const std::int64_t step :
                 {std::int64_t{1}, std::int64_t{-1}, static_cast<std::int64_t>(pw),
                  -static_cast<std::int64_t>(pw)}) {
                const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(c) + step);
                if (!p.inside[n]) continue;
                double g = 0.0;
                if (p.has_src[c] && p.has_src[n]) g = p.src[3 * c + k] - p.src[3 * n + k];
                lap += x[3 * c + k] - x[3 * n + k] - g;
            }
            worst = std::max(worst, std::fabs(lap));
        }
    }
    return worst;
}

TEST(HealSolver, ConstantBoundaryFillsWithTheConstantAcrossTheSolverSwitch) {
    // 48 cells a side take the direct sweeps (converged to their change limit), 49 the
    // preconditioned conjugate gradients (converged far below it).
    for (const std::uint64_t n :
         {std::uint64_t{8}, kHealDirectMaxSide, kHealDirectMaxSide + 1, std::uint64_t{130}}) {
        SCOPED_TRACE(n);
        const HealProblem p = square_problem(n, 0.6f);
        const std::vector<float> x = solve_heal(p);
        for (std::uint64_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], 0.6f, 5e-3f) << i;
        const double residual = poisson_residual(p, x);
        if (n > kHealDirectMaxSide) {
            EXPECT_LT(residual, 1e-5);
        } else if (n == kHealDirectMaxSide) {
            EXPECT_GT(residual, 1e-5);
        }
    }
}

TEST(HealSolver, GuidedFillKeepsTheSourceTextureOnTheBoundaryColour) {
    // The source is a checkerboard of +-0.1 around 0.3; the boundary is 0.5: the fill is the
    // checkerboard lifted onto the boundary (0.5 +- 0.1 offsets up to the fill's smooth part).
    for (const std::uint64_t n : {std::uint64_t{20}, std::uint64_t{70}}) {
        SCOPED_TRACE(n);
        HealProblem p = square_problem(n, 0.5f);
        for (std::uint64_t y = 0; y < n + 2; ++y)
            for (std::uint64_t x = 0; x < n + 2; ++x) {
                const std::uint64_t i = y * (n + 2) + x;
                p.has_src[i] = 1;
                for (int k = 0; k < 3; ++k) p.src[3 * i + k] = (x + y) % 2 ? 0.4f : 0.2f;
            }
        const std::vector<float> x = solve_heal(p);
        EXPECT_LT(poisson_residual(p, x), n > kHealDirectMaxSide ? 1e-5 : 5e-3);
        // Neighbours in the middle differ by the source's step.
        const std::uint64_t m = (n / 2) * (n + 2) + n / 2;
        EXPECT_NEAR(std::fabs(x[3 * m] - x[3 * (m + 1)]), 0.2f, 2e-2f);
    }
}

// A reference file of tests/data/engine/heal as `count` values of T.
template <class T>
std::vector<T> heal_ref(const std::string& name, std::size_t count) {
    const auto bytes =
        base::read_file(std::filesystem::path(TERVIX_TESTDATA_DIR) / "engine/heal" / name);
    std::vector<T> out(count);
    if (!bytes || bytes->size() != count * sizeof(T)) {
        ADD_FAILURE() << name << " is missing or does not hold " << count << " values";
        return out;
    }
    std::memcpy(out.data(), bytes->data(), bytes->size());
    return out;
}

TEST(HealSolver, MatchesAnExactSparseSolveOfTheSameFillOnAPhotograph) {
    // SciPy's direct solve of the guided fill of an elliptic hole in crops of the flower
    // photograph (tests/data/engine/heal/make_heal_refs.py): one grid for the direct sweeps, one
    // for the conjugate gradients.
    struct Case {
        const char* name;
        std::uint64_t w, h;
    };
    for (const Case& c : {Case{"small", 40, 30}, Case{"large", 90, 70}}) {
        SCOPED_TRACE(c.name);
        const std::size_t cells = (c.w + 2) * (c.h + 2);
        HealProblem p = make_heal_problem(c.w, c.h);
        p.dst = heal_ref<float>(std::string(c.name) + "_dst.f32", 3 * cells);
        p.src = heal_ref<float>(std::string(c.name) + "_src.f32", 3 * cells);
        p.hole = heal_ref<std::uint8_t>(std::string(c.name) + "_hole.u8", cells);
        std::fill(p.inside.begin(), p.inside.end(), 1);
        std::fill(p.has_src.begin(), p.has_src.end(), 1);
        const std::vector<float> want =
            heal_ref<float>(std::string(c.name) + "_fill.f32", 3 * cells);
        const std::vector<float> got = solve_heal(p);
        std::uint64_t holes = 0;
        for (std::size_t i = 0; i < cells; ++i) {
            holes += p.hole[i];
            for (int k = 0; k < 3; ++k) {
                if (p.hole[i]) {
                    ASSERT_NEAR(got[3 * i + k], want[3 * i + k], 2.0f / 255.0f) << i;
                } else {
                    ASSERT_EQ(got[3 * i + k], p.dst[3 * i + k]) << i;
                }
            }
        }
        EXPECT_GT(holes, c.w * c.h / 2);
        EXPECT_LT(poisson_residual(p, got), c.w > kHealDirectMaxSide ? 1e-5 : 5e-3);
    }
}

TEST(HealSolver, DownsampleAveragesInsideCellsAndRoundsSidesUp) {
    HealProblem p = square_problem(5, 1.0f);
    p.inside[0] = 0;  // a corner off the picture does not count
    p.dst[0] = 100.0f;
    const HealProblem c = downsample_heal_problem(p);
    EXPECT_EQ(c.width, 3u);
    EXPECT_EQ(c.height, 3u);
    // Coarse (0, 0) covers only fine (0, 0): off the picture.
    EXPECT_EQ(c.inside[0], 0);
    // Coarse (1, 1) covers fine (1..2, 1..2): all hole cells of dst 0.
    EXPECT_EQ(c.hole[1 * 5 + 1], 1);
    EXPECT_EQ(c.dst[3 * (1 * 5 + 1)], 0.0f);
    // Coarse (1, 0) covers fine (1..2, 0): boundary, not hole.
    EXPECT_EQ(c.hole[1], 0);
    EXPECT_EQ(c.dst[3 * 1], 1.0f);
}

// An irregular guided problem: a disc-and-notch hole, a corner off the picture, source colours
// on most cells, values from a fixed pseudo-random sequence.
HealProblem blob_problem(std::uint64_t w, std::uint64_t h) {
    HealProblem p = make_heal_problem(w, h);
    const std::uint64_t pw = w + 2;
    std::uint32_t state = 2463534242u;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (std::uint64_t y = 0; y < h + 2; ++y)
        for (std::uint64_t x = 0; x < pw; ++x) {
            const std::uint64_t c = y * pw + x;
            p.inside[c] = !(x < 4 && y < 3);
            for (int k = 0; k < 3; ++k) {
                p.dst[3 * c + k] = next();
                p.src[3 * c + k] = next();
            }
            p.has_src[c] = (x * 7 + y * 3) % 11 != 0;
            const double dx = static_cast<double>(x) - 0.45 * static_cast<double>(w);
            const double dy = static_cast<double>(y) - 0.5 * static_cast<double>(h);
            const bool disc = dx * dx + dy * dy < 0.16 * static_cast<double>(w * w);
            const bool notch = x > w / 2 && y > h / 3 && y < h / 2;
            if (x >= 1 && x <= w && y >= 1 && y <= h && disc && !notch) p.hole[c] = 1;
        }
    return p;
}

// One V-cycle written out step by step from the public sweeps and residual: two forward sweeps,
// the residual summed into the coarse cells, the coarse cycle, its correction added back and two
// backward sweeps; the coarsest level 20 forward-and-backward pairs.
void stepwise_vcycle(std::span<const HealLevel> levels, std::size_t k, std::vector<double>& x,
                     const std::vector<double>& b) {
    const HealLevel& fine = levels[k];
    if (k + 1 == levels.size()) {
        for (int i = 0; i < 20; ++i) {
            heal_sweep_forward(fine, x, b, 1);
            heal_sweep_backward(fine, x, b, 1);
        }
        return;
    }
    const HealLevel& coarse = levels[k + 1];
    heal_sweep_forward(fine, x, b, 2);
    const std::vector<double> r = heal_residual(fine, x, b);
    std::vector<double> rc(3 * coarse.hole.size(), 0.0), ec(rc.size(), 0.0);
    const std::uint64_t pw = fine.width + 2, cpw = coarse.width + 2;
    const auto coarse_of = [&](std::uint64_t c) {
        return ((c / pw + 1) >> 1) * cpw + ((c % pw + 1) >> 1);
    };
    for (std::uint64_t c = 0; c < fine.hole.size(); ++c)
        if (fine.hole[c])
            for (int ch = 0; ch < 3; ++ch) rc[3 * coarse_of(c) + ch] += r[3 * c + ch];
    stepwise_vcycle(levels, k + 1, ec, rc);
    for (std::uint64_t c = 0; c < fine.hole.size(); ++c)
        if (fine.hole[c])
            for (int ch = 0; ch < 3; ++ch) x[3 * c + ch] += ec[3 * coarse_of(c) + ch];
    heal_sweep_backward(fine, x, b, 2);
}

TEST(HealSolver, VcycleGivesTheBitsOfItsStepsOneAfterAnother) {
    // The cycle works through each level a row at a time, several steps in one pass; that must
    // not change a bit of what the steps give one after another.
    std::vector<HealProblem> chain{blob_problem(90, 67)};
    while (std::max(chain.back().width, chain.back().height) > 16)
        chain.push_back(downsample_heal_problem(chain.back()));
    ASSERT_GE(chain.size(), 3u);
    std::vector<HealLevel> levels;
    for (const HealProblem& p : chain) levels.push_back(heal_level(p));
    std::vector<double> b(3 * levels[0].hole.size(), 0.0);
    for (std::uint64_t c = 0; c < levels[0].hole.size(); ++c)
        if (levels[0].hole[c])
            for (int k = 0; k < 3; ++k)
                b[3 * c + k] = static_cast<double>(chain[0].src[3 * c + k]) - 0.5;
    std::vector<double> got(b.size(), 0.0), want(b.size(), 0.0);
    heal_vcycle(levels, 0, got, b);
    stepwise_vcycle(levels, 0, want, b);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
    std::size_t moved = 0;
    for (const double v : got) moved += v != 0.0;
    EXPECT_GT(moved, got.size() / 4);
}

// A guided problem whose hole is ragged: the blob with every cell of a fixed pseudo-random
// eighth taken out, so rows break into short runs, single cells and one-cell gaps.
HealProblem ragged_problem(std::uint64_t w, std::uint64_t h) {
    HealProblem p = blob_problem(w, h);
    std::uint32_t state = 88172645u;
    for (std::uint8_t& hole : p.hole) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (state % 8 == 0) hole = 0;
    }
    return p;
}

// FNV-1a over the bytes of a solution.
std::uint64_t solution_hash(const std::vector<float>& x) {
    return base::fnv1a64(
        std::string_view(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(float)));
}

TEST(HealSolver, SolutionBitsStayFixed) {
    // The solver's passes are arranged for speed (several steps in one pass down the rows, buffers
    // shared by the levels, sums without tests at interior cells), never at the cost of a bit:
    // these are the solutions of the steps one after another in the plain order (dot products
    // summed per channel cell by cell, r . z over the rows bottom to top), on both lane sets.
    struct Case {
        const char* name;
        HealProblem problem;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"blob 130 x 97", blob_problem(130, 97), 0x3998afdefb4c92d3ull},
        {"blob 301 x 203", blob_problem(301, 203), 0xad6cd9cfb5d7b5f1ull},
        {"ragged 180 x 149", ragged_problem(180, 149), 0xf2033456c41a2389ull},
        // Vectors large enough for huge pages.
        {"blob 600 x 450", blob_problem(600, 450), 0x45a3f4b22dd0a26full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const vmath::LaneSet lanes : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
            const std::vector<float> x = solve_heal(c.problem, lanes);
            EXPECT_EQ(solution_hash(x), c.hash);
            EXPECT_LT(poisson_residual(c.problem, x), 1e-5);
        }
    }
}

TEST(HealSolver, LaneSetsGiveTheSameBits) {
    // The conjugate gradients run in four-double vectors, compiled once per lane set.
    const HealProblem p = blob_problem(130, 97);
    const std::vector<float> portable = solve_heal(p, vmath::LaneSet::Portable);
    const std::vector<float> best = solve_heal(p, vmath::LaneSet::Avx2);
    ASSERT_EQ(portable.size(), best.size());
    EXPECT_EQ(std::memcmp(portable.data(), best.data(), best.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(solve_heal(p).data(), best.data(), best.size() * sizeof(float)), 0);
    EXPECT_LT(poisson_residual(p, best), 1e-5);
}

}  // namespace
}  // namespace tervix::engine
