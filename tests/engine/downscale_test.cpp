// Downscaling by area averaging and cutting the visible part of an image.
#include "engine/downscale.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/cut.h"
#include "four_pool_threads.h"

namespace tervix::engine {
namespace {

constexpr std::uint64_t MiB = kMiB;

RgbaImage gradient(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {float(x) * 0.01f, float(y) * 0.02f, float((x * 7 + y * 3) % 11),
                           0.5f + float(x % 3) * 0.25f});
    return img;
}

bool same_bits(const RgbaImage& a, const RgbaImage& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

struct FitCase {
    std::uint64_t w, h, target, ew, eh;
};

class FitDims : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitDims, LongerSideBecomesTheTarget) {
    const auto& c = GetParam();
    EXPECT_EQ(fit_dims(c.w, c.h, c.target), std::make_pair(c.ew, c.eh));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitDims,
    ::testing::Values(FitCase{4000, 3000, 1000, 1000, 750}, FitCase{3000, 1, 1000, 1000, 1},
                      FitCase{800, 600, 1000, 800, 600}, FitCase{800, 600, 0, 800, 600},
                      FitCase{800, 600, 800, 800, 600}, FitCase{3000, 4000, 1000, 750, 1000},
                      FitCase{3, 2, 2, 2, 1},    // 1.333 rounds to 1
                      FitCase{5, 3, 2, 2, 1},    // 1.2 rounds to 1
                      FitCase{4, 2, 3, 3, 2}));  // 1.5 rounds up

TEST(AreaFilter, ThreeToTwo) {
    const AreaFilter f = area_filter(3, 2);
    ASSERT_EQ(f.offsets.size(), 3u);
    const auto a = f.of(0), b = f.of(1);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].index, 0u);
    EXPECT_EQ(a[1].index, 1u);
    EXPECT_FLOAT_EQ(a[0].weight, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(a[1].weight, 1.0f / 3.0f);
    EXPECT_EQ(b[0].index, 1u);
    EXPECT_EQ(b[1].index, 2u);
    EXPECT_FLOAT_EQ(b[0].weight, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(b[1].weight, 2.0f / 3.0f);
}

TEST(AreaFilter, WeightsOfEveryOutputAddUpToOne) {
    for (auto [n, m] :
         {std::pair{7ull, 3ull}, {1000ull, 999ull}, {6000ull, 2048ull}, {5ull, 5ull}}) {
        const AreaFilter f = area_filter(n, m);
        std::uint64_t covered = 0;
        for (std::uint64_t i = 0; i < m; ++i) {
            double sum = 0;
            for (const auto& t : f.of(i)) {
                sum += t.weight;
                EXPECT_LT(t.index, n);
            }
            EXPECT_NEAR(sum, 1.0, 1e-6);
            covered += f.of(i).size();
        }
        EXPECT_GE(covered, n);
    }
}

TEST(ResizeRgba, ThreePixelsToTwo) {
    RgbaImage img = RgbaImage::create(3, 1);
    for (int x = 0; x < 3; ++x) img.set_pixel(x, 0, {3.0f * x, 3.0f * x, 3.0f * x, 1.0f});
    const RgbaImage out = resize_rgba(img, 2, 1);
    ASSERT_EQ(out.width, 2u);
    EXPECT_FLOAT_EQ(out.pixel(0, 0)[0], 1.0f);
    EXPECT_FLOAT_EQ(out.pixel(1, 0)[0], 5.0f);
    EXPECT_FLOAT_EQ(out.pixel(1, 0)[3], 1.0f);
}

TEST(ResizeRgba, HalvingAveragesBlocksInBothAxes) {
    const RgbaImage img = gradient(6, 4);
    const RgbaImage out = resize_rgba(img, 3, 2);
    for (std::uint64_t y = 0; y < 2; ++y)
        for (std::uint64_t x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c) {
                const float mean =
                    (img.pixel(2 * x, 2 * y)[c] + img.pixel(2 * x + 1, 2 * y)[c] +
                     img.pixel(2 * x, 2 * y + 1)[c] + img.pixel(2 * x + 1, 2 * y + 1)[c]) /
                    4.0f;
                EXPECT_NEAR(out.pixel(x, y)[c], mean, 1e-5f) << x << "," << y << " c" << c;
            }
}

TEST(ResizeRgba, NeverEnlargesAndZeroCountsAsOne) {
    const RgbaImage img = gradient(5, 4);
    const RgbaImage same = resize_rgba(img, 50, 40);
    EXPECT_TRUE(same_bits(same, img));
    EXPECT_NE(same.data.data(), img.data.data());
    const RgbaImage one = resize_rgba(img, 0, 0);
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.height, 1u);
    // An empty image stays empty: the size does not change, so the result is a copy.
    const RgbaImage empty = fit_to_long_side(RgbaImage::create(0, 0), 10);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.height, 0u);
    const RgbaImage no_rows = resize_rgba(RgbaImage::create(5, 0), 2, 2);
    EXPECT_EQ(no_rows.width, 2u);
    EXPECT_EQ(no_rows.height, 1u);
    EXPECT_EQ(no_rows.pixel(1, 0), (RgbaPixel{0, 0, 0, 0}));
    const RgbaImage no_columns = resize_rgba(RgbaImage::create(0, 5), 2, 2);
    EXPECT_EQ(no_columns.width, 1u);
    EXPECT_EQ(no_columns.height, 2u);
    const RgbaImage col = fit_to_long_side(img, 2);
    EXPECT_EQ(col.width, 2u);
    EXPECT_EQ(col.height, 2u);
}

TEST(ResizeRgba, OneThreadEqualsManyThreads) {
    const RgbaImage img = gradient(601, 389);
    RgbaImage one, many;
    tbb::task_arena(1).execute([&] { one = fit_to_long_side(img, 173); });
    tbb::task_arena(4).execute([&] { many = fit_to_long_side(img, 173); });
    EXPECT_EQ(one.width, 173u);
    EXPECT_EQ(one.height, 112u);
    EXPECT_TRUE(same_bits(one, many));
}

// Each output is its taps summed in tap order from 0, across and then down, whatever the widths:
// outputs side by side with tap lists of different lengths, and the outputs past the last whole
// group of them, against the sums taken one product at a time.
TEST(ResizeRgba, EachOutputIsItsTapsSummedInOrder) {
    const RgbaImage img = gradient(47, 13);
    for (const std::uint64_t tw : {1u, 3u, 4u, 5u, 9u, 17u, 20u, 46u}) {
        SCOPED_TRACE(tw);
        const std::uint64_t th = 5;
        const AreaFilter fx = area_filter(img.width, tw);
        const AreaFilter fy = area_filter(img.height, th);
        std::vector<float> across(img.height * tw * 4);
        for (std::uint64_t y = 0; y < img.height; ++y)
            for (std::uint64_t i = 0; i < tw; ++i)
                for (int c = 0; c < 4; ++c) {
                    float sum = 0.0f;
                    for (const AreaTap& t : fx.of(i)) sum += img.row(y)[t.index * 4 + c] * t.weight;
                    across[(y * tw + i) * 4 + c] = sum;
                }
        RgbaImage expected = RgbaImage::create(tw, th);
        for (std::uint64_t j = 0; j < th; ++j)
            for (std::uint64_t v = 0; v < tw * 4; ++v) {
                float sum = 0.0f;
                for (const AreaTap& t : fy.of(j)) sum += across[t.index * tw * 4 + v] * t.weight;
                expected.row(j)[v] = sum;
            }
        EXPECT_TRUE(same_bits(resize_rgba(img, tw, th), expected));
    }
}

// Rows top .. top + count - 1 of the image.
RgbaImage rows_of(const RgbaImage& image, std::uint64_t top, std::uint64_t count) {
    RgbaImage band = RgbaImage::create(image.width, count);
    std::memcpy(band.data.data(), image.row(top), count * image.width * 4 * sizeof(float));
    return band;
}

TEST(StreamedFit, BandByBandGivesTheBitsOfTheWholeFit) {
    struct Case {
        std::uint64_t w, h, target, band;
    };
    const Case cases[] = {
        {601, 389, 173, 16},  // wider than high
        {389, 601, 173, 1},   // higher than wide, one row at a time
        {601, 389, 600, 64},  // barely smaller: one or two taps a row
        {601, 389, 7, 100},   // many rows a tap window
        {601, 389, 1, 389},   // one band, one pixel
        {50, 3000, 19, 97},   // bands that end inside a tap window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.w << "x" << c.h << " to " << c.target << " by " << c.band);
        const RgbaImage img = gradient(c.w, c.h);
        const RgbaImage whole = fit_to_long_side(img, c.target);
        StreamedFit fit(c.w, c.h, c.target);
        ASSERT_EQ(fit.out_width(), whole.width);
        ASSERT_EQ(fit.out_height(), whole.height);
        RgbaImage streamed = RgbaImage::create(whole.width, whole.height);
        for (std::uint64_t top = 0; top < c.h; top += c.band) {
            const std::uint64_t first = fit.made();
            const RgbaImage out = fit.push(rows_of(img, top, std::min(c.band, c.h - top)));
            ASSERT_EQ(out.width, whole.width);
            ASSERT_LE(first + out.height, whole.height);
            if (out.height != 0) {
                std::memcpy(streamed.row(first), out.data.data(), out.data.size() * sizeof(float));
            }
        }
        EXPECT_EQ(fit.made(), whole.height);
        EXPECT_TRUE(same_bits(streamed, whole));
    }
    // A band that does not continue the picture is refused.
    StreamedFit fit(10, 10, 5);
    EXPECT_THROW((void)fit.push(gradient(9, 2)), std::invalid_argument);
    (void)fit.push(gradient(10, 8));
    EXPECT_THROW((void)fit.push(gradient(10, 3)), std::invalid_argument);
}

// Bands of changing heights (the first and last band of a render differ from the rest): rows
// kept from one band stay in front of the next one's however much room it needs.
TEST(StreamedFit, BandsOfChangingHeightsGiveTheBitsOfTheWholeFit) {
    struct Case {
        std::uint64_t w, h, target;
        std::vector<std::uint64_t> bands;  // repeated until the picture ends
    };
    const Case cases[] = {
        {601, 389, 173, {1, 37, 5, 64, 2}},
        {50, 3000, 19, {3, 400, 1, 158}},  // a tap window of about 160 rows
        {389, 601, 388, {90, 1, 1, 7}},    // nearly the same size: rows go as they come
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.target);
        const RgbaImage img = gradient(c.w, c.h);
        const RgbaImage whole = fit_to_long_side(img, c.target);
        StreamedFit fit(c.w, c.h, c.target);
        RgbaImage streamed = RgbaImage::create(whole.width, whole.height);
        std::size_t k = 0;
        for (std::uint64_t top = 0; top < c.h; ++k) {
            const std::uint64_t rows = std::min(c.bands[k % c.bands.size()], c.h - top);
            const std::uint64_t first = fit.made();
            const RgbaImage out = fit.push(rows_of(img, top, rows));
            if (out.height != 0) {
                std::memcpy(streamed.row(first), out.data.data(), out.data.size() * sizeof(float));
            }
            top += rows;
        }
        EXPECT_EQ(fit.made(), whole.height);
        EXPECT_TRUE(same_bits(streamed, whole));
    }
}

TEST(ResizeRgba, OutputIsChargedAsAnRgbaImage) {
    const RgbaImage img = gradient(512, 512);
    auto budget = MemoryBudget::create(64 * MiB);
    MemoryBudgetOverride use(budget);
    ASSERT_TRUE(reserve_memory(MiB / 2, "preview"));
    try {
        (void)fit_to_long_side(img, 256);  // 1 MiB output over a 0.5 MiB reservation
        ADD_FAILURE() << "expected a MemoryError";
    } catch (const MemoryError& e) {
        EXPECT_EQ(e.label, "RGBA image");
    }
    leave_memory_scope();
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

std::array<float, 256> linear_table() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = float(i) / 255.0f * float(i) / 255.0f;
    return t;
}

TEST(DownscaleRgb, WithoutResizeEveryByteGoesThroughTheTable) {
    const auto table = linear_table();
    const std::vector<std::uint8_t> rgb{0, 128, 255, 10, 20, 30};
    const RgbaImage out = downscale_rgb(rgb, 2, 1, table, 0);
    EXPECT_EQ(out.pixel(0, 0), (RgbaPixel{table[0], table[128], table[255], 1.0f}));
    EXPECT_EQ(out.pixel(1, 0), (RgbaPixel{table[10], table[20], table[30], 1.0f}));
}

TEST(DownscaleRgb, EqualsResizingTheConvertedImage) {
    const auto table = linear_table();
    const std::uint64_t w = 97, h = 61;
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t((i * 37) % 251);
    const RgbaImage converted = downscale_rgb(rgb, w, h, table, 0);
    const RgbaImage direct = downscale_rgb(rgb, w, h, table, 40);
    const RgbaImage via = fit_to_long_side(converted, 40);
    EXPECT_EQ(direct.width, 40u);
    EXPECT_EQ(direct.height, 25u);
    EXPECT_TRUE(same_bits(direct, via));
    for (std::uint64_t i = 0; i < direct.pixel_count(); ++i)
        EXPECT_NEAR(direct.data[i * 4 + 3], 1.0f, 1e-6f);
}

TEST(DownscaleRgb, BufferShorterThanItsSizeIsRefused) {
    const std::vector<std::uint8_t> rgb(11);
    EXPECT_THROW((void)downscale_rgb(rgb, 2, 2, linear_table(), 1), std::invalid_argument);
    RgbaImage img = RgbaImage::create(4, 4);
    img.height = 5;
    EXPECT_THROW((void)resize_rgba(img, 2, 2), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// cut_visible

std::shared_ptr<RgbaImage> transparent(std::uint64_t w, std::uint64_t h) {
    return std::make_shared<RgbaImage>(RgbaImage::filled(w, h, {0.2f, 0.4f, 0.6f, 0.0f}));
}

TEST(CutVisible, SingleVisiblePixel) {
    auto img = transparent(10, 12);
    img->set_pixel(5, 7, {1, 2, 3, 0.5f});
    const auto cut = cut_visible(img, std::nullopt, true, kLayerCutThreshold);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->x0, 5u);
    EXPECT_EQ(cut->y0, 7u);
    EXPECT_EQ(cut->image.width, 1u);
    EXPECT_EQ(cut->image.height, 1u);
    EXPECT_EQ(cut->image.pixel(0, 0), (RgbaPixel{1, 2, 3, 0.5f}));
}

TEST(CutVisible, RectangleIsTheUnionOverRows) {
    auto img = transparent(10, 8);
    img->set_pixel(2, 1, {1, 1, 1, 1});
    img->set_pixel(6, 4, {1, 1, 1, 3.0f});
    img->set_pixel(4, 3, {1, 1, 1, 1e-6f});  // below the threshold: not visible
    const auto cut = cut_visible(img, std::nullopt, true, kLayerCutThreshold);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->x0, 2u);
    EXPECT_EQ(cut->y0, 1u);
    EXPECT_EQ(cut->image.width, 5u);
    EXPECT_EQ(cut->image.height, 4u);
    EXPECT_EQ(cut->image.pixel(4, 3), (RgbaPixel{1, 1, 1, 1.0f}));  // alpha clamped
    EXPECT_EQ(cut->image.pixel(1, 1), (RgbaPixel{0.2f, 0.4f, 0.6f, 0.0f}));
}

TEST(CutVisible, NothingForInvisibleEmptyOrInconsistentInput) {
    EXPECT_FALSE(cut_visible(transparent(4, 4), std::nullopt, true, kLayerCutThreshold));
    EXPECT_FALSE(cut_visible(std::make_shared<RgbaImage>(), std::nullopt, true, 0.0f));
    auto img = transparent(4, 4);
    img->set_pixel(1, 1, {1, 1, 1, 1});
    const std::vector<float> short_mask(15, 1.0f);
    EXPECT_FALSE(cut_visible(img, short_mask, true, kLayerCutThreshold));
    auto broken = transparent(4, 4);
    broken->height = 5;  // data no longer matches the size
    EXPECT_FALSE(cut_visible(broken, std::nullopt, true, 0.0f));
}

struct CutAlphaCase {
    float alpha;
    std::optional<float> mask;
    bool clamp_alpha;
    float expected;
};

TEST(CutVisible, NewAlphaRules) {
    const CutAlphaCase cases[] = {
        {2.0f, 0.5f, false, 1.0f},
        {2.0f, 0.5f, true, 0.5f},
        {0.5f, 2.0f, true, 0.5f},
        {-1.0f, 1.0f, false, 0.0f},
        {0.7f, std::nullopt, false, 0.7f},
        {1.5f, std::nullopt, true, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), std::nullopt, true, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_alpha(c.alpha, c.mask ? &*c.mask : nullptr, c.clamp_alpha), c.expected)
            << c.alpha;
        auto img = std::make_shared<RgbaImage>(RgbaImage::filled(1, 1, {1, 1, 1, c.alpha}));
        const std::vector<float> mask{c.mask.value_or(0.0f)};
        const auto cut =
            cut_visible(img, c.mask ? std::optional<std::span<const float>>(mask) : std::nullopt,
                        c.clamp_alpha, 0.0f);
        ASSERT_TRUE(cut);  // a threshold of 0 makes every pixel visible
        EXPECT_EQ(cut->image.pixel(0, 0)[3], c.expected);
    }
}

TEST(CutVisible, WholeImageReusesTheOnlyReference) {
    auto img = std::make_shared<RgbaImage>(RgbaImage::filled(3, 2, {1, 1, 1, 2.0f}));
    const float* buffer = img->data.data();
    const auto cut = cut_visible(std::move(img), std::nullopt, true, 0.5f);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->image.data.data(), buffer);
    EXPECT_EQ(cut->image.pixel(2, 1)[3], 1.0f);

    auto shared = std::make_shared<RgbaImage>(RgbaImage::filled(3, 2, {1, 1, 1, 2.0f}));
    const std::vector<float> mask(6, 0.25f);
    const auto copy = cut_visible(shared, mask, true, 0.1f);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->image.data.data(), shared->data.data());
    EXPECT_EQ(shared->pixel(0, 0)[3], 2.0f);  // the other holder's image is untouched
    EXPECT_EQ(copy->image.pixel(0, 0)[3], 0.25f);
}

}  // namespace
}  // namespace tervix::engine
