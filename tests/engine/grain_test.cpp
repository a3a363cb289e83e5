// The grain field: its sizing, the position-hashed noise, the normalised field and its cinema
// layer, the band path against the full frame, and the caches' first-in-first-out order.
#include "engine/grain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

#include "engine/band_state.h"
#include "engine/fifo_cache.h"

namespace tervix::engine::test {
namespace {

struct SizeCase {
    float size;
    const char* pattern;
    bool by_frame;
    float side;
    const char* format;
    float px;
    float amplitude;
};

TEST(GrainSize, FromSizePatternFrameAndFormat) {
    const SizeCase cases[] = {
        {25, "standard", false, 4000, "35mm", 0.9056f, 1.0f},
        {0, "standard", false, 4000, "35mm", 0.35f, 1.0f},
        {-10, "fine", false, 4000, "35mm", 0.175f, 1.0f},
        {0, "coarse", false, 4000, "35mm", 0.7f, 1.0f},
        {25, "Fine", false, 4000, "35mm", 0.9056f, 1.0f},   // case-sensitive: standard
        {25, " fine", false, 4000, "35mm", 0.9056f, 1.0f},  // untrimmed: standard
        {25, "cinema", false, 4000, "35mm", 0.9056f, 1.0f},
        // Without by_frame the frame and the format play no part.
        {25, "standard", false, 900, "4x5", 0.9056f, 1.0f},
        // Below one pixel the amplitude carries the grain size (as the downscale gain's
        // min(r, 1) does at full resolution); the grain is drawn at half a pixel at least.
        {25, "standard", true, 4000, "35mm", 0.9056f, 0.9056f},
        {25, "standard", true, 2000, "35mm", 0.5f, 0.4528f},
        {25, "standard", true, 4000, "6x7", 0.5f, 0.4528f},
        {25, "standard", true, 4000, "super8", 0.9056f, 0.9056f},
        {25, "standard", true, 4418, "35mm", 1.00019f, 1.0f},
        {25, "coarse", true, 8000, "35mm", 3.6222f, 1.0f},
        {25, "standard", true, 0, "35mm", 0.5f, 0.0002264f},  // the side counts as at least 1
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.side) + " " + c.format);
        const GrainSize g = grain_size_px(c.size, c.pattern, c.by_frame, c.side, c.format);
        EXPECT_NEAR(g.px, c.px, 1e-4f);
        EXPECT_NEAR(g.amplitude, c.amplitude, 1e-4f);
    }
}

TEST(GrainSize, FilmFormatFactorsNeedTheExactText) {
    const std::pair<const char*, float> cases[] = {
        {"35mm", 1.0f}, {"645", 0.62f}, {"6x6", 0.55f}, {"6x7", 0.5f},
        {"4x5", 0.28f}, {"4X5", 1.0f},  {"645 ", 1.0f}, {"", 1.0f},
    };
    for (const auto& [format, factor] : cases)
        EXPECT_EQ(film_format_scale(format), factor) << format;
}

TEST(GrainSize, HaloRowsCoverEveryLayersBlur) {
    EXPECT_EQ(grain_halo_rows(25, "cinema", false, 1000, "35mm"), 7.0f);
    EXPECT_EQ(grain_halo_rows(25, "standard", false, 1000, "35mm"), 4.0f);
    EXPECT_EQ(grain_halo_rows(25, "coarse", false, 1000, "35mm"), 6.0f);
    EXPECT_EQ(grain_halo_rows(25, "standard", true, 2000, "35mm"), 3.0f);  // drawn at 0.5 px
}

TEST(GrainSize, DownscaleGainKeepsTheVarianceThatSurvivesTheReduction) {
    // by_frame, 35mm, size 25 at px_scale 0.5 on a 2000-px frame: r = 0.9056, c = 2, box weights
    // (0.5, 0.5) in all phases: (1 + rho(1)) / 2 x 0.9056.
    const GrainSize g = grain_size_px(25, "standard", true, 2000, "35mm");
    const auto gain = grain_downscale_gain(g.px, g.amplitude, true, 0.5f);
    ASSERT_TRUE(gain);
    EXPECT_NEAR(*gain, 0.786f, 0.001f);
    EXPECT_FALSE(grain_downscale_gain(g.px, g.amplitude, true, 1.0f));
    EXPECT_FALSE(grain_downscale_gain(g.px, g.amplitude, false, 0.5f));
    // Grain much wider than the reduction's box keeps nearly all its variance; grain much
    // narrower than the box keeps little of it.
    const auto wide = grain_downscale_gain(0.9056f, 1.0f, true, 0.01f);
    ASSERT_TRUE(wide);
    EXPECT_GT(*wide, 0.9f);
    EXPECT_LE(*wide, 1.0f);
    const auto narrow = grain_downscale_gain(0.5f, 0.05f, true, 0.1f);
    ASSERT_TRUE(narrow);
    EXPECT_GT(*narrow, 0.0f);
    EXPECT_LT(*narrow, 0.2f);
}

TEST(GrainNoise, UniformsStayInsideTheOpenUnitIntervalAndDependOnEveryWord) {
    for (std::uint64_t x : {0ull, 1ull, 123456789ull, ~0ull}) {
        const double u = position_uniform(x, 7, 0);
        EXPECT_GT(u, 0.0);
        EXPECT_LE(u, 1.0);
        EXPECT_NE(u, position_uniform(x, 8, 0));
        EXPECT_NE(u, position_uniform(x, 7, 1));
    }
    // FNV-1a of 24 zero bytes, mapped.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 24; ++i) h *= 0x100000001B3ull;
    EXPECT_EQ(position_uniform(0, 0, 0), (static_cast<double>(h) + 0.5) * 0x1p-64);
}

TEST(GrainNoise, RowsGeneratedAtTheirOriginMatchTheFullFrameBeforeBlurring) {
    // sigma 0 leaves the noise unblurred.
    const RgbaImage full = render_grain_layer(64, 200, true, 0.0f, 5, 0, 0);
    const RgbaImage part = render_grain_layer(64, 100, true, 0.0f, 5, 0, 100);
    for (std::uint64_t y = 0; y < 100; ++y)
        for (std::uint64_t x = 0; x < 64; ++x)
            ASSERT_EQ(part.pixel(x, y), full.pixel(x, y + 100)) << x << ", " << y;
    float extreme = 0.0f;
    for (float v : full.values()) extreme = std::max(extreme, std::fabs(v));
    EXPECT_LE(extreme, 3.0f);
}

TEST(GrainNoise, MonochromeIsOneNoiseAndColourSharesItsRedChannel) {
    const RgbaImage mono = render_grain_layer(40, 30, false, 0.8f, 11, 3, 9);
    const RgbaImage colour = render_grain_layer(40, 30, true, 0.8f, 11, 3, 9);
    bool channels_differ = false;
    for (std::uint64_t y = 0; y < 30; ++y)
        for (std::uint64_t x = 0; x < 40; ++x) {
            const RgbaPixel m = mono.pixel(x, y);
            const RgbaPixel c = colour.pixel(x, y);
            ASSERT_EQ(m[0], m[1]);
            ASSERT_EQ(m[0], m[2]);
            ASSERT_EQ(m[3], 1.0f);
            ASSERT_EQ(c[0], m[0]);
            channels_differ = channels_differ || c[1] != c[0] || c[2] != c[0];
        }
    EXPECT_TRUE(channels_differ);
}

struct Moments {
    double mean = 0.0;
    double sd = 0.0;
};
Moments rgb_moments(const RgbaImage& img) {
    double s = 0.0, q = 0.0;
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double v = img.values()[4 * i + c];
            s += v;
            q += v * v;
        }
    const double n = 3.0 * static_cast<double>(img.pixel_count());
    return {s / n, std::sqrt(q / n - (s / n) * (s / n))};
}

TEST(GrainField, HasMeanZeroAndDeviationPointThreeFiveForEveryPattern) {
    for (const char* pattern : {"standard", "cinema"})
        for (bool colour : {false, true}) {
            SCOPED_TRACE(std::string(pattern) + (colour ? " colour" : " mono"));
            const SharedImage f = grain_field(97, 61, 1.3f, pattern, colour, 2, 0, 0);
            const Moments m = rgb_moments(*f);
            EXPECT_NEAR(m.mean, 0.0, 1e-6);
            EXPECT_NEAR(m.sd, 0.35, 1e-5);
        }
    EXPECT_NEAR(cinema_layer_weight(1.0f), 2.838f, 1e-5f);
}

// The field built step by step from whole RGBA layers: each layer less its channel means, the
// cinema layer's R, G and B added at its weight (alpha stays the fine layer's 1), scaled to 0.35
// over R, G and B. Every sum is one running 64-bit sum in pixel order.
RgbaImage stepwise_field(std::uint64_t w, std::uint64_t h, float sigma, bool cinema, bool colour,
                         std::uint64_t seed) {
    const auto centred = [&](float s, std::uint64_t k) {
        RgbaImage layer = render_grain_layer(w, h, colour, s, k, 0, 0);
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (std::uint64_t i = 0; i < layer.pixel_count(); ++i) sum += layer.data[4 * i + c];
            const auto mean = static_cast<float>(sum / static_cast<double>(w * h));
            for (std::uint64_t i = 0; i < layer.pixel_count(); ++i) layer.data[4 * i + c] -= mean;
        }
        return layer;
    };
    RgbaImage field = centred(sigma, seed);
    if (cinema) {
        const RgbaImage coarse = centred(2.6f * sigma, seed + 7);
        const float q = (2.6f * sigma * 1.6f + 1.0f) * 0.55f;
        for (std::uint64_t i = 0; i < field.pixel_count(); ++i)
            for (int c = 0; c < 3; ++c) field.data[4 * i + c] += q * coarse.data[4 * i + c];
    }
    double sum = 0.0, sum_sq = 0.0;
    for (std::uint64_t i = 0; i < field.pixel_count(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double v = field.data[4 * i + c];
            sum += v;
            sum_sq += v * v;
        }
    const double n = 3.0 * static_cast<double>(w * h);
    const double var = std::max(sum_sq / n - (sum / n) * (sum / n), 0.0);
    const float f = static_cast<float>(1.0 / std::sqrt(var)) * 0.35f;
    for (std::uint64_t i = 0; i < field.pixel_count(); ++i)
        for (int c = 0; c < 3; ++c) field.data[4 * i + c] *= f;
    return field;
}

TEST(GrainField, EqualsTheFieldBuiltStepByStepFromWholeLayersBitForBit) {
    // Colourless fields are built from one plane a layer; colour ones from RGBA layers.
    for (const char* pattern : {"standard", "cinema"})
        for (bool colour : {false, true})
            for (auto [w, h, sigma] :
                 {std::tuple{97ull, 61ull, 1.3f}, std::tuple{150ull, 7ull, 0.9f},
                  std::tuple{1ull, 40ull, 2.0f}, std::tuple{640ull, 480ull, 0.9056f},
                  std::tuple{333ull, 211ull, 3.1f}}) {
                SCOPED_TRACE(std::string(pattern) + (colour ? " colour " : " mono ") +
                             std::to_string(w) + " x " + std::to_string(h));
                const bool cinema = std::string(pattern) == "cinema";
                const SharedImage got = grain_field(w, h, sigma, pattern, colour, 3, 0, 0);
                const RgbaImage want = stepwise_field(w, h, sigma, cinema, colour, 3);
                for (std::uint64_t i = 0; i < want.values().size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got->values()[i]),
                              std::bit_cast<std::uint32_t>(want.values()[i]))
                        << "value " << i;
            }
}

TEST(GrainField, ImagesWithoutPixelsGiveAnEmptyField) {
    for (auto [w, h] : {std::pair{0ull, 17ull}, std::pair{17ull, 0ull}, std::pair{0ull, 0ull}}) {
        const SharedImage f = grain_field(w, h, 0.9f, "cinema", true, 0, 0, 0);
        EXPECT_EQ(f->width, w);
        EXPECT_EQ(f->height, h);
        BandFrameGuard band(BandFrame{w, h, 0, h});
        EXPECT_EQ(grain_field(w, h, 0.9f, "standard", false, 0, 0, 0)->pixel_count(), 0u);
    }
}

TEST(GrainField, ABandWithHaloRowsMatchesTheSameRowsOfTheFullFrame) {
    const std::uint64_t w = 83, h = 150;
    for (const char* pattern : {"standard", "cinema"}) {
        const float sigma = 1.1f;
        const SharedImage full = grain_field(w, h, sigma, pattern, true, 4, 0, 0);
        const float widest = std::string(pattern) == "cinema" ? 2.6f * sigma : sigma;
        const auto halo = static_cast<std::uint64_t>(std::ceil(2.5f * widest));
        // A band at the top (halo below only), one in the middle and one at the bottom.
        for (auto [first, end] :
             {std::pair{0ull, 40ull}, std::pair{60ull, 91ull}, std::pair{120ull, 150ull}}) {
            SCOPED_TRACE(std::string(pattern) + " rows " + std::to_string(first));
            const std::uint64_t top = first > halo ? first - halo : 0;
            const std::uint64_t bottom = std::min<std::uint64_t>(h, end + halo);
            BandFrameGuard band(BandFrame{w, h, top, bottom - top});
            const SharedImage part = grain_field(w, bottom - top, sigma, pattern, true, 4, 0, 0);
            for (std::uint64_t y = first; y < end; ++y)
                for (std::uint64_t x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(part->pixel(x, y - top)[c], full->pixel(x, y)[c], 1e-6f)
                            << x << ", " << y;
                    // The cinema layer adds to R, G and B only.
                    ASSERT_EQ(part->pixel(x, y - top)[3], 1.0f) << x << ", " << y;
                    ASSERT_EQ(full->pixel(x, y)[3], 1.0f) << x << ", " << y;
                }
        }
    }
}

TEST(GrainField, AFifthFieldEvictsTheFirstAndAHitDoesNotMoveIt) {
    // Sizes of their own, so no other test's fields share these keys.
    const auto field = [](std::uint64_t n) {
        return grain_field(31 + n, 7, 0.7f, "standard", false, 900 + n, 0, 0);
    };
    const SharedImage first = field(0);
    const SharedImage second = field(1);
    field(2);
    field(3);
    EXPECT_EQ(field(0), first);  // a hit, left where it is
    field(4);                    // evicts the first insertion
    EXPECT_EQ(field(1), second);
    EXPECT_NE(field(0), first);
}

struct ThrowsWhenCopied {
    bool armed = false;
    ThrowsWhenCopied() = default;
    ThrowsWhenCopied(const ThrowsWhenCopied& o) : armed(o.armed) {
        if (armed) throw std::runtime_error("copy refused");
    }
    ThrowsWhenCopied& operator=(const ThrowsWhenCopied&) = default;
};

TEST(FifoCache, KeepsFourEntriesInInsertionOrder) {
    FifoCache<int, int> cache;
    for (int k = 0; k < 5; ++k) cache.insert(k, 10 * k);
    EXPECT_FALSE(cache.find(0));
    EXPECT_EQ(cache.find(1), 10);
    cache.insert(1, 11);  // a re-insertion moves to the back
    cache.insert(5, 50);
    EXPECT_FALSE(cache.find(2));
    EXPECT_EQ(cache.find(1), 11);
}

TEST(FifoCache, AHolderThatThrowsMakesTheCacheUnusableAndLaterLookupsBypassIt) {
    FifoCache<int, ThrowsWhenCopied> cache;
    ThrowsWhenCopied armed;
    cache.insert(1, armed);
    armed.armed = true;
    cache.insert(2, armed);  // the copy throws inside the lock
    EXPECT_FALSE(cache.usable());
    EXPECT_FALSE(cache.find(1));
    cache.insert(3, ThrowsWhenCopied{});
    EXPECT_FALSE(cache.find(3));
}

}  // namespace
}  // namespace tervix::engine::test
