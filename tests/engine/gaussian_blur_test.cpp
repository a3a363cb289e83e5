// The Gaussian blur: the kernel, the exact blur's edges and alpha, the choice between the exact
// and the reduced form, the reduced form's partial blocks, the halo rows, and the band step: bands
// collected into a slot over a prepass and then upsampled give the full frame's pixels bit for bit.
#include "engine/gaussian_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "banded_fixtures.h"
#include "engine/band_state.h"
#include "engine/memory.h"

namespace tervix::engine::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

RgbaImage pattern(std::uint64_t w, std::uint64_t h) {
    return synthetic_image(w, h)->clone();
}

bool same_bits(const RgbaImage& a, const RgbaImage& b) {
    return a.width == b.width && a.height == b.height &&
           (a.data.empty() ||
            std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0);
}

// Rows [first, first + rows) of an image as a new image.
RgbaImage rows_of(const RgbaImage& img, std::uint64_t first, std::uint64_t rows) {
    RgbaImage out = RgbaImage::create_uninit(img.width, rows);
    if (rows > 0)
        std::memcpy(out.data.data(), img.row(first), rows * img.width * 4 * sizeof(float));
    return out;
}

TEST(GaussianKernel, NormalisedSymmetricAndOfRadiusCeilTwoAndAHalfSigma) {
    for (float sigma : {0.3f, 1.0f, 2.5f, 8.0f}) {
        const std::vector<float> w = gaussian_kernel(sigma);
        const auto r = static_cast<std::size_t>(std::ceil(2.5f * sigma));
        ASSERT_EQ(w.size(), 2 * r + 1) << sigma;
        float sum = 0.0f;
        for (std::size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i], w[w.size() - 1 - i]);
            sum += w[i];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        EXPECT_GT(w[r], w[r - 1]);
    }
}

TEST(GaussianKernel, TooWideAKernelIsAMemoryErrorNotACrash) {
    EXPECT_THROW(gaussian_kernel(1e12f), MemoryError);
    EXPECT_THROW(gaussian_kernel(std::numeric_limits<float>::infinity()), MemoryError);
    const RgbaImage img = pattern(4, 4);
    EXPECT_THROW(gaussian_blur_rgba(img, 1e30f, true), MemoryError);
}

TEST(GaussianBlur, NoSigmaGivesACopy) {
    const RgbaImage img = pattern(9, 5);
    for (float sigma : {0.0f, -3.0f, kNaN}) {
        const RgbaImage out = gaussian_blur_rgba(img, sigma, true);
        EXPECT_TRUE(same_bits(out, img));
        EXPECT_NE(out.data.data(), img.data.data());
    }
}

TEST(GaussianBlur, ConstantStaysConstantWhateverTheKernelWidth) {
    // 2r > width and height: every tap is clamped.
    const RgbaImage flat = RgbaImage::filled(5, 4, {0.25f, 0.5f, 2.0f, 0.75f});
    for (float sigma : {0.7f, 3.0f, 10.0f}) {
        const RgbaImage out = gaussian_blur_rgba(flat, sigma, true);
        for (std::uint64_t i = 0; i < out.pixel_count(); ++i) {
            EXPECT_NEAR(out.data[4 * i], 0.25f, 1e-6f);
            EXPECT_NEAR(out.data[4 * i + 2], 2.0f, 1e-5f);
            EXPECT_NEAR(out.data[4 * i + 3], 0.75f, 1e-6f);
        }
    }
}

TEST(GaussianBlur, MatchesTheSeparableSumAndRepeatsEdges) {
    // A single bright pixel at the left edge: the horizontal pass folds the clamped taps into it.
    RgbaImage img = RgbaImage::filled(6, 1, {0.0f, 0.0f, 0.0f, 1.0f});
    img.set_pixel(0, 0, {1.0f, 0.0f, 0.0f, 1.0f});
    const float sigma = 1.0f;
    const std::vector<float> w = gaussian_kernel(sigma);  // r = 3
    const RgbaImage out = gaussian_blur_rgba(img, sigma, false);
    for (std::int64_t x = 0; x < 6; ++x) {
        float want = 0.0f;
        for (std::int64_t t = 0; t < 7; ++t)
            if (std::max<std::int64_t>(x + t - 3, 0) == 0) want += w[static_cast<std::size_t>(t)];
        EXPECT_NEAR(out.pixel(static_cast<std::uint64_t>(x), 0)[0], want, 1e-6f) << x;
    }
}

// The exact blur written out plainly, one pass after the other: the taps that land past an end
// of the line all read the end pixel, so each end's taps are summed first into one weight, from
// the farthest tap inward; the output is that first pixel's weight times it, then the pixels in
// between in tap order, then the last pixel's weight times it. The fast row and column code must
// give these bits, on frames with whole and partial blocks, narrower than the kernel, one pixel
// wide, and with alpha kept or blurred.
float folded_line_sum(const std::vector<float>& w, std::int64_t x, std::int64_t n,
                      const std::function<float(std::int64_t)>& pixel) {
    const auto r = static_cast<std::int64_t>(w.size() / 2);
    const auto tap = [&](std::int64_t t) { return w[static_cast<std::size_t>(t)]; };
    float acc = 0.0f;
    if (x <= r) {
        float left = 0.0f;
        for (std::int64_t t = 0; t <= r - x; ++t) left += tap(t);
        acc += left * pixel(0);
    }
    for (std::int64_t j = std::max<std::int64_t>(1, x - r); j <= std::min(n - 2, x + r); ++j)
        acc += tap(j + r - x) * pixel(j);
    const std::int64_t first_right = std::max(n - 1 + r - x, x <= r ? r - x + 1 : 0);
    if (first_right <= 2 * r) {
        float right = 0.0f;
        for (std::int64_t t = 2 * r; t >= first_right; --t) right += tap(t);
        acc += right * pixel(n - 1);
    }
    return acc;
}

RgbaImage folded_blur(const RgbaImage& src, float sigma, bool blur_alpha) {
    const std::vector<float> w = gaussian_kernel(sigma);
    const auto width = static_cast<std::int64_t>(src.width);
    const auto height = static_cast<std::int64_t>(src.height);
    const auto at = [&](std::int64_t x, std::int64_t y, int c) {
        return 4 * static_cast<std::size_t>(x + y * width) + static_cast<std::size_t>(c);
    };
    RgbaImage mid = RgbaImage::create(src.width, src.height);
    RgbaImage out = RgbaImage::create(src.width, src.height);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                mid.data[at(x, y, c)] = folded_line_sum(
                    w, x, width, [&](std::int64_t j) { return src.data[at(j, y, c)]; });
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                const float v = folded_line_sum(
                    w, y, height, [&](std::int64_t j) { return mid.data[at(x, j, c)]; });
                out.data[at(x, y, c)] = c == 3 && !blur_alpha ? src.data[at(x, y, c)] : v;
            }
    return out;
}

TEST(GaussianBlur, EqualsTheFoldedTapSumBitForBit) {
    const struct {
        std::uint64_t width, height;
        float sigma;
    } cases[] = {{61, 37, 3.0f},
                 {100, 50, 8.0f},
                 {20, 9, 8.0f},
                 {33, 70, 1.5f},
                 {117, 19, 0.6f},
                 {1, 9, 2.0f},
                 {7, 1, 12.0f},
                 {2, 2, 40.0f},
                 // Rows too few to keep the pool busy: the vertical pass also splits the columns.
                 {700, 2, 2.0f},
                 {333, 3, 1.0f},
                 {1000, 1, 3.0f}};
    for (const auto& c : cases) {
        const RgbaImage img = pattern(c.width, c.height);
        for (const bool alpha : {false, true}) {
            EXPECT_TRUE(same_bits(gaussian_blur_rgba(img, c.sigma, alpha),
                                  folded_blur(img, c.sigma, alpha)))
                << c.width << "x" << c.height << " sigma " << c.sigma << " alpha " << alpha;
        }
    }
}

// A picture for the premultiplied blur: alpha 0, faint, partial and 1 in turn and a NaN colour
// now and then; or, `opaque`, alpha 1 everywhere but for one row (the rows of alpha 1 are read
// without being multiplied), with NaN, negative and infinite colours.
RgbaImage premultiplied_case(std::uint64_t width, std::uint64_t height, bool opaque) {
    RgbaImage img = pattern(width, height);
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
        float* p = img.data.data() + 4 * i;
        const float alphas[] = {1.0f, 0.0f, 1e-7f, 0.3f, 0.8f, 1.0f};
        p[3] = opaque ? (i / width == height / 2 && i % 5 == 2 ? 0.5f : 1.0f)
                      : alphas[i % std::size(alphas)];
        if (i % 23 == 5) p[1] = kNaN;
        if (opaque && i % 31 == 7) p[0] = -0.25f;
        if (opaque && i % 97 == 11) p[2] = std::numeric_limits<float>::infinity();
    }
    return img;
}

// The premultiplied blur with its multiplication and division inside the passes gives the bits of
// a copy multiplied by alpha, blurred with alpha and divided again: on pictures with alpha 0,
// faint, partial and 1, opaque pictures, NaN colour, lines shorter than the kernel, and no sigma.
TEST(GaussianBlur, PremultipliedInsideThePassesEqualsThePassesAroundACopy) {
    const struct {
        std::uint64_t width, height;
        float sigma;
        bool opaque;
    } cases[] = {{61, 37, 3.0f, false},  {300, 40, 5.0f, false}, {20, 9, 8.0f, false},
                 {117, 19, 0.6f, false}, {1, 9, 2.0f, false},    {7, 1, 12.0f, false},
                 {9, 5, 0.0f, false},    {700, 2, 2.0f, false},  {300, 40, 5.0f, true},
                 {133, 70, 2.5f, true},  {5, 31, 9.0f, true}};
    for (const auto& c : cases) {
        const RgbaImage img = premultiplied_case(c.width, c.height, c.opaque);
        RgbaImage around = img.clone();
        for (std::uint64_t i = 0; i < around.pixel_count(); ++i)
            for (int k = 0; k < 3; ++k) around.data[4 * i + k] *= around.data[4 * i + 3];
        around = c.sigma > 0.0f ? gaussian_blur_rgba(around, c.sigma, true) : around.clone();
        for (std::uint64_t i = 0; i < around.pixel_count(); ++i)
            unpremultiply_pixel(around.data.data() + 4 * i);
        EXPECT_TRUE(same_bits(gaussian_blur_rgba_premultiplied(img, c.sigma), around))
            << c.width << "x" << c.height << " sigma " << c.sigma << " opaque " << c.opaque;
    }
}

// Some rows of the premultiplied blur alone are those rows of the whole answer bit for bit: rows
// at the top, inside, at the bottom, all of them, rows past the end (clamped), none, and no sigma.
TEST(GaussianBlur, PremultipliedRowsAloneAreTheWholeAnswersRows) {
    const struct {
        std::uint64_t width, height;
        float sigma;
        std::uint64_t first, rows;
    } cases[] = {{300, 69, 5.0f, 13, 43},  {300, 69, 5.0f, 0, 20}, {300, 69, 5.0f, 50, 19},
                 {61, 37, 3.0f, 0, 37},    {61, 37, 3.0f, 30, 40}, {61, 37, 3.0f, 36, 1},
                 {130, 260, 1.5f, 5, 250}, {40, 12, 9.0f, 4, 3},   {9, 5, 0.0f, 1, 3},
                 {61, 37, 3.0f, 10, 0}};
    for (const bool opaque : {false, true}) {
        for (const auto& c : cases) {
            const RgbaImage img = premultiplied_case(c.width, c.height, opaque);
            const RgbaImage whole = gaussian_blur_rgba_premultiplied(img, c.sigma);
            const std::uint64_t rows = std::min(c.rows, c.height - c.first);
            EXPECT_TRUE(same_bits(gaussian_blur_rgba_premultiplied(img, c.sigma, c.first, c.rows),
                                  rows_of(whole, c.first, rows)))
                << c.width << "x" << c.height << " sigma " << c.sigma << " rows " << c.first << " +"
                << c.rows << " opaque " << opaque;
        }
    }
}

TEST(GaussianBlur, APlaneBlursAsAColourChannelHoldingItBitForBit) {
    // Widths with and without whole blocks of sixty-four values, lines shorter than the kernel,
    // single rows and columns, a NaN.
    const struct {
        std::uint64_t width, height;
        float sigma;
    } cases[] = {{61, 37, 3.0f}, {200, 50, 8.0f}, {130, 9, 0.9f}, {1, 9, 2.0f},  {7, 1, 12.0f},
                 {2, 2, 40.0f},  {65, 70, 2.4f},  {33, 5, 0.0f},  {900, 2, 1.7f}};
    for (const auto& c : cases) {
        const RgbaImage img = pattern(c.width, c.height);
        MaskPlane plane = MaskPlane::create(c.width, c.height);
        RgbaImage held = RgbaImage::create(c.width, c.height);
        for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
            plane.data[i] = i == 5 ? kNaN : img.data[4 * i + 1];
            for (int k = 0; k < 3; ++k) held.data[4 * i + k] = plane.data[i];
            held.data[4 * i + 3] = 1.0f;
        }
        const MaskPlane got = gaussian_blur_plane(plane, c.sigma);
        const RgbaImage want = gaussian_blur_rgba(held, c.sigma, false);
        ASSERT_EQ(got.width, c.width);
        ASSERT_EQ(got.height, c.height);
        for (std::uint64_t i = 0; i < img.pixel_count(); ++i)
            ASSERT_EQ(std::memcmp(&got.data[i], &want.data[4 * i], sizeof(float)), 0)
                << c.width << "x" << c.height << " sigma " << c.sigma << " value " << i;
    }
}

TEST(GaussianBlur, KernelFarWiderThanTheFrameFoldsIntoTheFrame) {
    // Five million taps a side on a 6 x 6 picture (a blur radius of 10,000 at a scale of 200):
    // every pixel's taps fold into the edge pixels, about half a line's weight each, so the
    // picture comes out flat. (That it costs the frame, not the kernel, is
    // BM_GaussianBlurKernelFarWiderThanTheFrame in bench/engine/core_bench.cpp.)
    const RgbaImage img = pattern(6, 6);
    const RgbaImage out = gaussian_blur_rgba(img, 2.0e6f, true);
    for (int c = 0; c < 4; ++c)
        for (std::uint64_t y = 0; y < 6; ++y)
            for (std::uint64_t x = 0; x < 6; ++x)
                EXPECT_NEAR(out.pixel(x, y)[c], out.pixel(0, 0)[c], 1e-5f)
                    << x << "," << y << " c" << c;
}

TEST(GaussianBlur, AlphaKeptBitForBitUnlessBlurred) {
    const RgbaImage img = pattern(40, 30);
    const RgbaImage kept = gaussian_blur_rgba(img, 2.0f, false);
    const RgbaImage blurred = gaussian_blur_rgba(img, 2.0f, true);
    bool alpha_changed = false;
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
        EXPECT_EQ(kept.data[4 * i + 3], img.data[4 * i + 3]);
        EXPECT_EQ(kept.data[4 * i], blurred.data[4 * i]);
        alpha_changed = alpha_changed || blurred.data[4 * i + 3] != img.data[4 * i + 3];
    }
    EXPECT_TRUE(alpha_changed);
    // The reduced form never blurs alpha either.
    const RgbaImage fast = gaussian_blur_rgba_fast(img, 13.0f, 0);
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i)
        EXPECT_EQ(fast.data[4 * i + 3], img.data[4 * i + 3]);
}

TEST(GaussianBlur, ReducedOnlyAboveTwelveWithRoomForFourBlocks) {
    struct Case {
        float sigma;
        std::uint64_t w, h;
        bool reduced;
    };
    const Case cases[] = {
        {12.0f, 64, 64, false},  // the test is strictly greater
        {12.5f, 7, 64, false},   // 7 < 4 x 2
        {12.5f, 64, 7, false},  {12.5f, 64, 64, true}, {30.0f, 19, 40, false},  // f = 5 needs 20
        {30.0f, 20, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sigma << " on " << c.w << " x " << c.h);
        EXPECT_EQ(gaussian_blur_reduces(c.sigma, c.w, c.h), c.reduced);
        const RgbaImage img = pattern(c.w, c.h);
        const RgbaImage fast = gaussian_blur_rgba_fast(img, c.sigma, 0);
        EXPECT_EQ(same_bits(fast, gaussian_blur_rgba(img, c.sigma, false)), !c.reduced);
    }
}

TEST(GaussianBlur, ReducedPartialBlocksDivideByTheirTrueCount) {
    // 50 x 47 at f = 4: the last block column holds 2 pixels and the last block row 3.
    const RgbaImage flat = RgbaImage::filled(50, 47, {0.3f, 0.6f, 0.9f, 0.5f});
    const RgbaImage out = gaussian_blur_rgba_fast(flat, 25.0f, 0);
    for (std::uint64_t i = 0; i < out.pixel_count(); ++i) {
        EXPECT_NEAR(out.data[4 * i], 0.3f, 1e-5f);
        EXPECT_NEAR(out.data[4 * i + 2], 0.9f, 1e-5f);
        EXPECT_EQ(out.data[4 * i + 3], 0.5f);
    }
}

TEST(GaussianBlur, HaloRows) {
    struct Case {
        float sigma;
        std::uint64_t w, h, rows;
    };
    const Case cases[] = {
        {0.0f, 100, 100, 0},  {-1.0f, 100, 100, 0},  {kNaN, 100, 100, 0},
        {1.0f, 100, 100, 3},  {12.0f, 100, 100, 30}, {12.5f, 7, 100, 32},
        {12.5f, 100, 100, 3}, {40.0f, 100, 100, 7},  {40.0f, 23, 100, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gaussian_blur_halo_rows(c.sigma, c.w, c.h), c.rows)
            << c.sigma << " on " << c.w << " x " << c.h;
}

TEST(GaussianBlurBands, ShortBandWithoutAWholeReducedRowTakesTheExactBlur) {
    const RgbaImage band = pattern(64, 3);
    BandFrameGuard frame(BandFrame{64, 120, 41, 3});
    EXPECT_TRUE(
        same_bits(gaussian_blur_rgba_fast(band, 30.0f, 0), gaussian_blur_rgba(band, 30.0f, false)));
}

// Bands of a 64 x 121 frame cut at `cuts`, each read with `halo` rows of context: a collection
// pass fills the slot (placeholders out), a rendering pass upsamples; the computed rows equal the
// full frame's.
void expect_bands_equal_full(std::vector<std::uint64_t> cuts, std::uint64_t halo,
                             std::uint64_t halo_arg) {
    const std::uint64_t W = 64, H = 121;
    const float sigma = 30.0f;  // f = 5
    const RgbaImage full_img = pattern(W, H);
    const RgbaImage full = gaussian_blur_rgba_fast(full_img, sigma, 0);
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(H);
    struct Band {
        std::uint64_t first, rows, compute_first, compute_end;
    };
    std::vector<Band> bands;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::uint64_t first = cuts[k] > halo ? cuts[k] - halo : 0;
        const std::uint64_t end = std::min(cuts[k + 1] + halo, H);
        bands.push_back({first, end - first, cuts[k], cuts[k + 1]});
    }
    BandScratchState state;
    state.active = true;
    install_band_scratch(std::move(state));
    for (const Band& b : bands) {
        installed_band_scratch()->calls = 0;
        BandFrameGuard frame(BandFrame{W, H, b.first, b.rows});
        const RgbaImage out =
            gaussian_blur_rgba_fast(rows_of(full_img, b.first, b.rows), sigma, halo_arg);
        EXPECT_EQ(out.height, b.rows);
    }
    BandScratchState* st = installed_band_scratch();
    ASSERT_EQ(st->slots.size(), 1u);
    EXPECT_TRUE(st->slots[0].filled);
    EXPECT_EQ(leading_filled_slots(*st), 1u);
    st->active = false;
    for (const Band& b : bands) {
        installed_band_scratch()->calls = 0;
        BandFrameGuard frame(BandFrame{W, H, b.first, b.rows});
        const RgbaImage out =
            gaussian_blur_rgba_fast(rows_of(full_img, b.first, b.rows), sigma, halo_arg);
        const std::uint64_t n = b.compute_end - b.compute_first;
        EXPECT_TRUE(same_bits(rows_of(out, b.compute_first - b.first, n),
                              rows_of(full, b.compute_first, n)))
            << "band from row " << b.compute_first;
    }
    restore_band_scratch(std::nullopt);
}

TEST(GaussianBlurBands, CollectedBandsGiveTheFullFramesPixels) {
    // Cuts inside and on block boundaries; the planner's halo of f + 1 rows passed or not.
    expect_bands_equal_full({7, 33, 50, 51, 100}, 6, 0);
    expect_bands_equal_full({40, 80}, 6, 0);
    expect_bands_equal_full({13, 64, 97}, 12, 6);
}

TEST(GaussianBlurBands, UnfinishedSlotGivesZerosAndAnotherCallsSlotIsLeftAlone) {
    const RgbaImage band = pattern(64, 40);
    BandScratchSlot slot;
    const RgbaImage other =
        blur_reduced_in_band(band, 30.0f, 5, 121, 0, 6, slot, BandScratchFlag::Unmarked);
    EXPECT_FALSE(slot.reduced);
    const RgbaImage first =
        blur_reduced_in_band(band, 30.0f, 5, 121, 0, 6, slot, BandScratchFlag::Marked);
    ASSERT_TRUE(slot.reduced);
    EXPECT_FALSE(slot.filled);
    for (const RgbaImage* img : {&other, &first}) {
        EXPECT_EQ(img->height, 40u);
        for (float v : img->values()) EXPECT_EQ(v, 0.0f);
    }
}

}  // namespace
}  // namespace tervix::engine::test
