// The RAW develops the decode drives, with synthetic develops: the develop as an image, the blend
// mask of clipped highlights, and the clip-and-blend develop on one or two threads.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/downscale.h"
#include "engine/frame_pool.h"
#include "engine/memory.h"
#include "fake_raw.h"
#include "io/encode/jpeg_encode.h"
#include "io/raw_develop.h"
#include "output_support.h"

namespace tervix::io {
namespace {

using test::FakeDevelop;
using test::FakeRawFrontEnd;

class RawDevelopTest : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
};

RawDevelop develop_of(const FakeDevelop& d, std::int32_t highlights = 0) {
    RawDevelopOptions options;
    options.highlights = highlights;
    return test::fake_develop_output(d, options);
}

// A develop with a copy of the samples (the conversion to an image takes its develop whole).
RawDevelop copy_of(const RawDevelop& develop) {
    RawDevelop copy;
    copy.samples = *engine::alloc_unbudgeted<std::uint16_t>(develop.samples.size(), 0);
    std::copy(develop.samples.begin(), develop.samples.end(), copy.samples.begin());
    copy.width = develop.width;
    copy.height = develop.height;
    copy.highlight_gain = develop.highlight_gain;
    copy.mosaic = develop.mosaic;
    return copy;
}

TEST_F(RawDevelopTest, DevelopToImageScalesBySampleAndValueScale) {
    struct Case {
        float gain, factor;
    };
    for (const Case c : {Case{0.5f, 1.0f}, Case{1.0f, 1.0f}, Case{2.0f, 2.0f}}) {
        FakeDevelop d;
        d.gain = c.gain;
        RawDevelop develop = develop_of(d);
        const std::uint16_t sample = develop.samples[3 * 5];
        const engine::RgbaImage image = raw_develop_to_rgba(std::move(develop));
        ASSERT_EQ(image.width, d.width);
        EXPECT_EQ(image.pixel(5, 0)[0], static_cast<float>(sample) / 65535.0f * c.factor);
        EXPECT_EQ(image.pixel(5, 0)[3], 1.0f);
    }
}

// The composite of one row equals c + m x (s x b - c) per channel (c, b the samples over 65535, m
// the mask byte over 255, each a division) at blend scales of 1 and above, and the clip values for
// a row without blend values; alpha 1.
void expect_composite_row(const std::vector<std::uint16_t>& clip,
                          const std::vector<std::uint16_t>& blend,
                          const std::vector<std::uint8_t>& mask) {
    const std::uint64_t width = mask.size();
    for (const float scale : {1.0f, 2.5f, 7.25f}) {
        for (const bool with_blend : {true, false}) {
            SCOPED_TRACE(testing::Message() << width << " wide, scale " << scale
                                            << (with_blend ? "" : ", no blend row"));
            // The widths 1000 to 1003 start their rows at each of the four pixel places of a
            // 64-byte line.
            const std::uint64_t lead = width % 4;
            std::vector<float> row(4 * (width + 3), -1.0f);
            float* const got = row.data() + 4 * lead;
            composite_row_to_rgba(clip.data(), with_blend ? blend.data() : nullptr, mask.data(),
                                  scale, got, width);
            // The same values as three planes.
            std::vector<float> planes(3 * width, -1.0f);
            composite_row_to_planes(clip.data(), with_blend ? blend.data() : nullptr, mask.data(),
                                    scale, planes.data(), planes.data() + width,
                                    planes.data() + 2 * width, width);
            for (std::uint64_t x = 0; x < width; ++x) {
                const float m = static_cast<float>(mask[x]) / 255.0f;
                for (int ch = 0; ch < 3; ++ch) {
                    const float c = static_cast<float>(clip[3 * x + ch]) / 65535.0f;
                    const float b = static_cast<float>(blend[3 * x + ch]) / 65535.0f;
                    const float want = with_blend ? c + m * (scale * b - c) : c;
                    ASSERT_EQ(got[4 * x + ch], want) << "pixel " << x << " channel " << ch;
                    ASSERT_EQ(planes[ch * width + x], want) << "plane " << ch << " pixel " << x;
                }
                ASSERT_EQ(got[4 * x + 3], 1.0f) << "pixel " << x;
            }
        }
    }
}

TEST(DevelopRow, ThePlanesHoldTheRgbaRowsChannels) {
    for (const std::uint64_t width : {1u, 15u, 16u, 17u, 203u}) {
        std::vector<std::uint16_t> samples(3 * width);
        for (std::uint64_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint16_t>((i * 7919) % 65536);
        for (const float scale : {1.0f, 3.5f}) {
            std::vector<float> rgba(4 * width), planes(3 * width);
            develop_row_to_rgba(samples.data(), scale, rgba.data(), width);
            develop_row_to_planes(samples.data(), scale, planes.data(), planes.data() + width,
                                  planes.data() + 2 * width, width);
            for (std::uint64_t x = 0; x < width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(planes[ch * width + x], rgba[4 * x + ch])
                        << width << " wide, scale " << scale << ", pixel " << x;
        }
    }
}

TEST(CompositeRow, EachPixelIsTheClipValueBlendedTowardsTheScaledBlendValue) {
    // Rows longer and shorter than a lane group, with ragged ends, masks of 0, 255 and between,
    // samples over the whole range.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const std::uint64_t width : {1u, 7u, 16u, 37u, 1000u, 1001u, 1002u, 1003u}) {
        std::vector<std::uint16_t> clip(3 * width), blend(3 * width);
        std::vector<std::uint8_t> mask(width);
        for (auto& v : clip) v = static_cast<std::uint16_t>(next());
        for (auto& v : blend) v = static_cast<std::uint16_t>(next());
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint32_t pick = next() % 4;
            mask[x] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<std::uint8_t>(next());
        }
        expect_composite_row(clip, blend, mask);
    }
}

// Every 16-bit sample value, clip and blend, and every mask byte, through the lanes and the
// ragged end: lanes that compute the quotients other than by dividing must round them alike.
TEST(CompositeRow, EverySampleAndMaskValueGivesTheDividedValues) {
    const std::uint64_t width = 65536 / 3 + 6;  // 3 x width samples past 65535; 11 past the lanes
    std::vector<std::uint16_t> clip(3 * width), blend(3 * width);
    std::vector<std::uint8_t> mask(width);
    for (std::uint64_t i = 0; i < 3 * width; ++i) {
        clip[i] = static_cast<std::uint16_t>(i);
        blend[i] = static_cast<std::uint16_t>(i * 7);  // 7 is odd: every value within 65536
    }
    for (std::uint64_t x = 0; x < width; ++x) mask[x] = static_cast<std::uint8_t>(x * 3);
    expect_composite_row(clip, blend, mask);
}

// The fitted picture straight from the 16-bit samples is the converted picture fitted, bit for
// bit, at every highlight gain the conversion treats differently and with or without a resize.
TEST_F(RawDevelopTest, FittingFromSamplesEqualsFittingTheConvertedImage) {
    struct Case {
        std::uint64_t width, height, long_side;
        float gain;
    };
    const Case cases[] = {{97, 61, 40, 1.0f}, {61, 97, 33, 2.5f}, {50, 30, 7, 0.5f},
                          {50, 30, 0, 1.5f},  {50, 30, 50, 1.0f}, {300, 200, 1, 1.0f},
                          {1, 300, 2, 3.0f},  {0, 5, 3, 1.0f}};
    for (const Case& c : cases) {
        FakeDevelop d;
        d.width = c.width;
        d.height = c.height;
        d.gain = c.gain;
        RawDevelop develop = develop_of(d);
        for (std::size_t i = 0; i < develop.samples.size(); ++i) {
            develop.samples[i] = static_cast<std::uint16_t>((i * 7919) % 65536);
        }
        const engine::RgbaImage direct =
            engine::downscale_rgb16(develop.samples, develop.width, develop.height,
                                    std::max(develop.highlight_gain, 1.0f), c.long_side);
        const engine::RgbaImage via =
            engine::fit_to_long_side(raw_develop_to_rgba(copy_of(develop)), c.long_side);
        ASSERT_EQ(direct.width, via.width) << c.long_side;
        ASSERT_EQ(direct.height, via.height) << c.long_side;
        EXPECT_EQ(std::memcmp(direct.data.data(), via.data.data(), via.data.size() * 4), 0)
            << c.width << " x " << c.height << " to " << c.long_side;
        // Band by band, 7 rows at a time (the last band shorter), the same values.
        for (std::uint64_t first = 0; first < via.height; first += 7) {
            const std::uint64_t rows = std::min<std::uint64_t>(7, via.height - first);
            const engine::RgbaImage band = engine::downscale_rgb16_rows(
                develop.samples, develop.width, develop.height,
                std::max(develop.highlight_gain, 1.0f), c.long_side, first, rows);
            ASSERT_EQ(band.height, rows);
            EXPECT_EQ(std::memcmp(band.data.data(), via.row(first), band.data.size() * 4), 0)
                << c.width << " x " << c.height << " to " << c.long_side << " from " << first;
        }
        EXPECT_THROW(
            (void)engine::downscale_rgb16_rows(develop.samples, develop.width, develop.height, 1.0f,
                                               c.long_side, via.height, 1),
            std::invalid_argument);
    }
    EXPECT_THROW((void)engine::downscale_rgb16(std::vector<std::uint16_t>(11), 2, 2, 1.0f, 1),
                 std::invalid_argument);
}

// The developer command's fitted JPEG: bands of the reduction handed to the band encoder give the
// bytes of the whole converted, fitted and encoded picture.
TEST_F(RawDevelopTest, FittedBandsThroughTheBandEncoderGiveTheWholePicturesJpeg) {
    FakeDevelop d;
    d.width = 600;  // fitted to 267 x 400: many strips of the encoder, bands not aligned to them
    d.height = 900;
    d.gain = 1.5f;
    RawDevelop develop = develop_of(d);
    for (std::size_t i = 0; i < develop.samples.size(); ++i) {
        develop.samples[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 16);
    }
    constexpr std::uint64_t kLongSide = 400;
    constexpr std::uint8_t kQuality = 90;
    const auto whole = encode_jpeg(
        engine::fit_to_long_side(raw_develop_to_rgba(copy_of(develop)), kLongSide), kQuality);
    ASSERT_TRUE(whole);
    const auto [w, h] = engine::fit_dims(d.width, d.height, kLongSide);
    const auto bytes = jpeg_band_encoder_bytes(w, h, kQuality);
    ASSERT_TRUE(bytes);
    auto scope = engine::reserve_memory_scoped(*bytes, "fitted JPEG");
    ASSERT_TRUE(scope);
    auto encoder = JpegBandEncoder::start(w, h, kQuality);
    ASSERT_TRUE(encoder);
    for (std::uint64_t first = 0; first < h; first += 37) {
        const std::uint64_t rows = std::min<std::uint64_t>(37, h - first);
        ASSERT_TRUE((*encoder)->write_rows(engine::downscale_rgb16_rows(
            develop.samples, develop.width, develop.height, 1.5f, kLongSide, first, rows)));
    }
    const auto banded = (*encoder)->finish();
    ASSERT_TRUE(banded);
    EXPECT_EQ(*banded, *whole);
}

TEST_F(RawDevelopTest, SixtyFourClippedPixelsMakeAMaskSixtyThreeDoNot) {
    for (const auto& [clipped, mask] : {std::pair{63u, false}, std::pair{64u, true}}) {
        FakeDevelop d;
        d.clipped = clipped;
        EXPECT_EQ(blend_mask(develop_of(d)).has_value(), mask) << clipped;
    }
    // 64223 is not clipped, 64224 is.
    FakeDevelop d;
    RawDevelop develop = develop_of(d);
    for (std::size_t i = 0; i < 64; ++i) develop.samples[3 * i + 1] = 64223;
    EXPECT_FALSE(blend_mask(develop));
    for (std::size_t i = 0; i < 64; ++i) develop.samples[3 * i + 1] = 64224;
    EXPECT_TRUE(blend_mask(develop));
}

// The mask as the dilation of the clipped pixels, then two box means in floats (rows, then
// columns, each sum over seven clamped neighbours divided by seven) rounded to bytes: the values
// the mask's integer sums stand for.
std::vector<std::uint8_t> mask_in_floats(const RawDevelop& develop) {
    const auto w = static_cast<std::int64_t>(develop.width);
    const auto h = static_cast<std::int64_t>(develop.height);
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(w * h)), wide(marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i)
        marks[i] = std::max({develop.samples[3 * i], develop.samples[3 * i + 1],
                             develop.samples[3 * i + 2]}) > kClipLevel;
    const auto any_near = [&](const std::vector<std::uint8_t>& in, std::int64_t x, std::int64_t y,
                              bool along_rows) {
        for (std::int64_t d = -kMaskDilation; d <= kMaskDilation; ++d) {
            const std::int64_t cx = along_rows ? x + d : x, cy = along_rows ? y : y + d;
            if (cx >= 0 && cx < w && cy >= 0 && cy < h && in[cy * w + cx]) return true;
        }
        return false;
    };
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) wide[y * w + x] = any_near(marks, x, y, true);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) marks[y * w + x] = any_near(wide, x, y, false);
    std::vector<float> plane(marks.begin(), marks.end()), mean(plane.size());
    const auto box = [&](const std::vector<float>& in, std::vector<float>& out, bool along_rows) {
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                float sum = 0.0f;
                for (std::int64_t d = -kMaskFeather; d <= kMaskFeather; ++d) {
                    const std::int64_t cx =
                        along_rows ? std::clamp<std::int64_t>(x + d, 0, w - 1) : x;
                    const std::int64_t cy =
                        along_rows ? y : std::clamp<std::int64_t>(y + d, 0, h - 1);
                    sum += in[cy * w + cx];
                }
                out[y * w + x] = sum / static_cast<float>(2 * kMaskFeather + 1);
            }
    };
    box(plane, mean, true);
    box(mean, plane, false);
    std::vector<std::uint8_t> bytes(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i)
        bytes[i] =
            static_cast<std::uint8_t>(std::clamp(std::round(plane[i] * 255.0f), 0.0f, 255.0f));
    return bytes;
}

// A develop of width x height whose first 64 pixels (the start of row 0) are clipped.
RawDevelop clipped_at_start(std::uint64_t width, std::uint64_t height) {
    FakeDevelop d;
    d.width = width;
    d.height = height;
    d.clipped = 64;
    return develop_of(d);
}

// Frames narrower than the feather, of one strip of columns and of several (the strips' seams
// and the frame's edges).
TEST_F(RawDevelopTest, MaskBytesAreTheFeatheredMeansOfTheDilatedClip) {
    struct Frame {
        std::uint64_t width, height, partial;  // partial: feathered values the fixture reaches
    };
    for (const auto& [width, height, reached] :
         {Frame{97, 61, 500}, Frame{700, 40, 2000}, Frame{5, 70, 100}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        RawDevelop develop = clipped_at_start(width, height);
        // Scattered channels at the clip level itself (not clipped), scattered clipped
        // channels, pairs closer than the dilation, a block, and the last corner.
        for (std::uint64_t i = 0; i < width * height; ++i)
            if ((i * 104729) % 173 == 0) develop.samples[3 * i + (i / 3) % 3] = kClipLevel;
        for (std::uint64_t i = 0; i < width * height; ++i)
            if ((i * 7919) % 211 == 0) develop.samples[3 * i + i % 3] = 65535;
        for (std::uint64_t y = 20; y < 27; ++y)
            for (std::uint64_t x = 30; x < std::min<std::uint64_t>(41, width); ++x)
                develop.samples[3 * (y * width + x) + 1] = 64224;
        develop.samples[develop.samples.size() - 1] = 65535;
        const auto mask = blend_mask(develop);
        ASSERT_TRUE(mask);
        const std::vector<std::uint8_t> expected = mask_in_floats(develop);
        ASSERT_EQ(mask->values.size(), expected.size());
        std::size_t different = 0, partial = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            different += mask->values[i] != expected[i];
            partial += expected[i] > 0 && expected[i] < 255;
        }
        EXPECT_EQ(different, 0u);
        EXPECT_GT(partial, reached);
    }
}

// The mask and its working plane take one block of two bytes a pixel, the size of the frame's
// mosaic: the one a develop has just left in the frame pool serves it, and nothing of what that
// block held shows in the mask.
TEST_F(RawDevelopTest, TheMaskTakesTheMosaicAFinishedDevelopLeftInTheFramePool) {
    constexpr std::uint64_t kSide = 2048;
    RawDevelop develop = clipped_at_start(kSide, kSide);
    const std::uint64_t lone = 1500 * kSide + 1700;
    develop.samples[3 * lone + 2] = 65535;
    engine::release_frame_pool();
    const auto fresh = blend_mask(develop);
    ASSERT_TRUE(fresh);
    engine::release_frame_pool();
    const std::size_t mosaic = 2 * kSide * kSide;
    void* old = std::malloc(mosaic);
    ASSERT_NE(old, nullptr);
    std::memset(old, 0xA5, mosaic);
    ASSERT_TRUE(engine::keep_pooled_frame(old, mosaic));
    const engine::FramePoolStats before = engine::frame_pool_stats();
    const auto mask = blend_mask(develop);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->values.size(), kSide * kSide);
    EXPECT_EQ(engine::frame_pool_stats().reused, before.reused + 1);
    EXPECT_EQ(mask->values[0], 255);
    EXPECT_TRUE(std::equal(mask->values.begin(), mask->values.end(), fresh->values.begin()));
    engine::release_frame_pool();
}

TEST_F(RawDevelopTest, MaskOfALonePixelIsFeatheredSevenPixelsOut) {
    RawDevelop develop = clipped_at_start(200, 60);
    const std::uint64_t lone = 40 * 200 + 150;  // (150, 40)
    develop.samples[3 * lone] = 65535;
    const auto mask = blend_mask(develop);
    ASSERT_TRUE(mask);
    auto at = [&](std::int64_t x, std::int64_t y) { return mask->values[y * 200 + x]; };
    struct Case {
        std::int64_t dx, dy;
        int expect;  // 255, > 0 (1), or 0
    };
    const Case cases[] = {{0, 0, 255}, {1, 1, 255}, {-1, 1, 255}, {7, 0, 1},  {0, -7, 1},
                          {7, 7, 1},   {8, 0, 0},   {0, 8, 0},    {-8, 0, 0}, {2, 2, 1}};
    for (const Case& c : cases) {
        const int v = at(150 + c.dx, 40 + c.dy);
        if (c.expect == 1) {
            EXPECT_GT(v, 0) << c.dx << "," << c.dy;
            EXPECT_LT(v, 255) << c.dx << "," << c.dy;
        } else {
            EXPECT_EQ(v, c.expect) << c.dx << "," << c.dy;
        }
    }
    EXPECT_EQ(at(158, 40), 0);
    EXPECT_EQ(at(0, 0), 255);
}

TEST_F(RawDevelopTest, ClipAndBlendRunsTheBlendDevelopOnlyWhenNeeded) {
    struct Case {
        const char* what;
        FakeDevelop develop;
        bool mask;
        int develops, blend_develops, stopped;
    };
    FakeDevelop unestimated;  // no working-bytes estimate: one develop after the other
    unestimated.memory_bytes.reset();
    FakeDevelop too_large;  // two develops do not fit the 1 GiB budget: one after the other
    too_large.clipped = 100;
    too_large.memory_bytes = 2ull << 30;
    FakeDevelop unclipped;  // paired; the blend develop runs until it is told to stop
    unclipped.wait_for_stop = true;
    FakeDevelop clipped;  // paired, both develops needed
    clipped.clipped = 100;
    const Case cases[] = {
        {"sequential without clipping", unestimated, false, 1, 0, 0},
        {"sequential with clipping", too_large, true, 2, 1, 0},
        {"paired without clipping", unclipped, false, 2, 1, 1},
        {"paired with clipping", clipped, true, 2, 1, 0},
    };
    for (const Case& c : cases) {
        FakeRawFrontEnd fake(c.develop);
        auto result =
            develop_clip_and_blend({}, RawDevelopOptions{2, -1, false, false, true, true});
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->mask.has_value(), c.mask) << c.what;
        EXPECT_EQ(result->blend.has_value(), c.mask) << c.what;
        EXPECT_EQ(fake.calls().develops, c.develops) << c.what;
        EXPECT_EQ(fake.calls().blend_develops, c.blend_develops) << c.what;
        EXPECT_EQ(fake.calls().stopped, c.stopped) << c.what;
    }
}

TEST_F(RawDevelopTest, PairedDevelopsCompositeThroughTheMask) {
    FakeDevelop d;
    d.clipped = 100;
    d.gain = 0.5f;  // a value scale below 1 counts as 1
    FakeRawFrontEnd fake(d);
    auto result = develop_clip_and_blend({}, RawDevelopOptions{2, -1, false, false, true, true});
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->mask);
    ASSERT_TRUE(result->blend);
    EXPECT_EQ(fake.calls().develops, 2);
    const std::uint64_t far = 40 * d.width + 60;
    const std::uint16_t far_clip = result->clip.samples[3 * far + 1];
    const engine::RgbaImage image = composite_clip_and_blend(std::move(*result));
    // Deep inside the clipped area the mask is 255: the blend develop's value.
    EXPECT_EQ(image.pixel(10, 0)[0], static_cast<float>(d.blend_value) / 65535.0f);
    // Far away the mask is 0: the clip develop's value exactly.
    EXPECT_EQ(image.pixel(60, 40)[1], static_cast<float>(far_clip) / 65535.0f);
    EXPECT_EQ(image.pixel(60, 40)[3], 1.0f);
}

// The blend develop is pool work beside the clip develop. On a pool of one thread nothing takes it
// while the clip develop runs, so the clip develop lends it nothing (instead of waiting for it
// for ever) and the caller runs it afterwards: the pair ends, and is the pair a wider pool gives.
TEST_F(RawDevelopTest, APairOnAOneThreadPoolEndsAndEqualsThePairOfAWiderPool) {
    const std::vector<std::uint8_t> bytes = test::read_bytes(
        std::filesystem::path(TERVIX_TESTDATA_DIR) / "rawdec/dng_uncompressed_colorchart.dng");
    ASSERT_GT(bytes.size(), 1000u);
    const RawDevelopOptions blend_options{2, -1, false, false, true, true};
    const auto samples = [](const ClipAndBlend& p) {
        std::vector<std::vector<std::uint16_t>> s{{p.clip.samples.begin(), p.clip.samples.end()}};
        if (p.blend) s.emplace_back(p.blend->samples.begin(), p.blend->samples.end());
        if (p.mask) s.emplace_back(p.mask->values.begin(), p.mask->values.end());
        return s;
    };
    const auto wide = develop_clip_and_blend(bytes, blend_options);
    ASSERT_TRUE(wide) << wide.error().message();
    // On a thread of its own, so that a pairing that never ends fails here instead of hanging.
    auto narrow = std::make_shared<std::promise<std::expected<ClipAndBlend, raw::RawError>>>();
    auto ended = narrow->get_future();
    std::thread([narrow, &bytes, blend_options] {
        const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        narrow->set_value(develop_clip_and_blend(bytes, blend_options));
    }).detach();
    if (ended.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the paired develops on a one-thread pool did not end";
        std::_Exit(1);
    }
    const auto one = ended.get();
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(samples(*one), samples(*wide));
}

TEST_F(RawDevelopTest, ExceptionOfTheBlendDevelopReachesTheCaller) {
    FakeDevelop d;
    d.clipped = 100;
    d.throw_when_stoppable = true;
    FakeRawFrontEnd fake(d);
    EXPECT_THROW(
        (void)develop_clip_and_blend({}, RawDevelopOptions{2, -1, false, false, true, true}),
        std::runtime_error);
}

}  // namespace
}  // namespace tervix::io
