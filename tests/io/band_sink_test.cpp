// The band sink and the streamed encoders: bands packed in order into output-ready samples, refused
// bands leaving the sink as it was, and streamed files equal to the whole-image encoders' files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/band_sink.h"
#include "io/encode/dng_write.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/encode/tiff_encode.h"
#include "io/encode/webp_encode.h"
#include "io/stream_encode.h"
#include "output_support.h"

namespace tervix::io {
namespace {

using test::kNaN;
// Tests that loop over this array cover just the kinds listed here. A kind added to StreamKind
// also needs a case in request_of and whole_encode, or it falls through to their last return
// statements.
constexpr StreamKind kAllKinds[] = {StreamKind::Jpeg, StreamKind::Png8,   StreamKind::Png16,
                                    StreamKind::Webp, StreamKind::Tiff16, StreamKind::Dng};

class BandSinkTest : public ::testing::Test {
protected:
    // One GiB, in force from before the test body until after it. Tests that need a tighter or
    // separately measured budget put a second override on top inside the body, so the order of
    // declarations there decides which budget an allocation meets.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
    test::TempDir dir_;
};

// A colour ramp with values below 0 and above 1 (up to `top`) and an alpha that falls to `alpha`.
engine::RgbaImage ramp(std::uint64_t w, std::uint64_t h, float top = 1.2f, float alpha = 1.0f) {
    auto image = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // Pixel centres, so u and v stay strictly between 0 and 1. Red runs from just above
            // -0.05 to just below `top`: at width 61 and top 1.2 the first red is about -0.04.
            // Blue is the mean of u and v and stays in range. With alpha 1 the alpha term is
            // exactly 1 everywhere; otherwise it falls towards `alpha` at the last corner.
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            image.set_pixel(x, y,
                            {u * (top + 0.05f) - 0.05f, v * top, (u + v) * 0.5f,
                             1.0f - (1.0f - alpha) * u * v});
        }
    return image;
}

engine::RgbaImage rows_of(const engine::RgbaImage& image, std::uint64_t first, std::uint64_t end) {
    auto band = engine::RgbaImage::create(image.width, end - first);
    // One copy covers the whole band because rows lie back to back, four floats a pixel. The
    // caller must keep first < end <= image.height; nothing here checks it.
    std::memcpy(band.data.data(), image.row(first),
                image.width * (end - first) * 4 * sizeof(float));
    return band;
}

// The sink of the picture fed in bands of `band_rows`.
BandSink filled_sink(const engine::RgbaImage& image, StreamKind kind, std::uint64_t band_rows) {
    auto sink = new_band_sink(image.width, image.height, kind);
    EXPECT_TRUE(sink) << sink.error().fmt();
    for (std::uint64_t y = 0; y < image.height; y += band_rows) {
        // The last band is cut to the rows that remain: 37 rows in bands of 7 give five full bands
        // and one of 2 rows. Without the cut, rows_of would read past the picture and write_band
        // would refuse a band that overruns the frame.
        const std::uint64_t end = std::min(image.height, y + band_rows);
        const auto written = write_band(*sink, y, rows_of(image, y, end));
        EXPECT_TRUE(written) << written.error().fmt();
    }
    return std::move(*sink);
}

StreamEncoding request_of(StreamKind kind) {
    // The qualities 87 and 83 must match those in whole_encode, since the files are compared byte
    // for byte.
    switch (kind) {
        case StreamKind::Jpeg:
            return JpegStream{87};
        case StreamKind::Png8:
            return Png8Stream{};
        case StreamKind::Png16:
            return Png16Stream{};
        case StreamKind::Webp:
            return WebpStream{83};
        case StreamKind::Tiff16:
            return Tiff16Stream{};
        case StreamKind::Dng:
            return DngStream{};
    }
    return JpegStream{};
}

EncodeResult whole_encode(const engine::RgbaImage& image, StreamKind kind) {
    switch (kind) {
        case StreamKind::Jpeg:
            return encode_jpeg(image, 87);
        case StreamKind::Png8:
            return encode_png8(image);
        case StreamKind::Png16:
            return encode_png16(image);
        case StreamKind::Webp:
            return encode_webp(image, 83);
        case StreamKind::Tiff16:
            return encode_tiff16(image, Tiff16Options{});
        case StreamKind::Dng:
            return encode_linear_dng(image, DngOptions{});
    }
    // Reached only by a value outside the cases above; an error makes the caller's ASSERT_TRUE
    // fail instead of comparing against some other format's file.
    return std::unexpected(ImageIoError::unsupported());
}

// Turns both outcomes into text, so a band accepted by mistake shows up as "(success)" in a failed
// comparison. Calling error() on a result that holds a value would be undefined behaviour.
std::string error_text(const std::expected<void, ImageIoError>& result) {
    return result ? std::string("(success)") : result.error().fmt();
}

TEST_F(BandSinkTest, StreamedFilesEqualTheWholeImageEncodersFilesForEveryKind) {
    struct Case {
        std::uint64_t w, h;
        float top, alpha;
        std::uint64_t band_rows;
    };
    // Band heights that divide none of the heights; a picture tall enough for several JPEG
    // strips; translucent pictures (four-sample TIFF) and pictures above 1 (scaled DNG).
    const Case cases[] = {
        {61, 37, 1.2f, 1.0f, 7}, {64, 300, 4.0f, 0.6f, 33}, {9, 5, 0.8f, 1.0f, 1}};
    for (const Case& c : cases) {
        const auto image = ramp(c.w, c.h, c.top, c.alpha);
        for (StreamKind kind : kAllKinds) {
            SCOPED_TRACE(std::string(stream_kind_name(kind)) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h));
            const auto whole = whole_encode(image, kind);
            ASSERT_TRUE(whole) << whole.error().fmt();
            // The sink is a temporary handed straight to the encoder, so each kind starts from a
            // fresh one. The reference file comes from the same picture in one piece, which leaves
            // the banding as the difference under test.
            const auto streamed =
                encode_streamed(filled_sink(image, kind, c.band_rows), request_of(kind));
            ASSERT_TRUE(streamed) << streamed.error().fmt();
            EXPECT_TRUE(*whole == *streamed);
        }
    }
}

TEST_F(BandSinkTest, OutOfOrderWideOrOverflowingBandsAreRefusedAndLeaveTheSinkUnchanged) {
    struct Case {
        std::uint64_t first, band_w, band_h;
        std::string text;
    };
    // The sink already holds rows 0..2 of a 5 x 9 frame, except in the first case.
    const Case cases[] = {
        {2, 5, 3, "unsupported: a band of 5 by 3 at row 2 does not follow row 0 of a 5 by 9 frame"},
        {2, 5, 3, "unsupported: a band of 5 by 3 at row 2 does not follow row 3 of a 5 by 9 frame"},
        {3, 4, 3, "unsupported: a band of 4 by 3 at row 3 does not follow row 3 of a 5 by 9 frame"},
        {3, 5, 7, "unsupported: a band of 5 by 7 at row 3 does not follow row 3 of a 5 by 9 frame"},
    };
    for (StreamKind kind : kAllKinds) {
        // Reset for each kind, so the first case meets an empty sink every time. The cases then
        // break one rule each: a gap after row 0, an overlap with row 2 already held, a width of 4
        // instead of 5, and 3 + 7 = 10 rows in a frame of 9.
        bool first_case = true;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(stream_kind_name(kind)) + ": " + c.text);
            auto sink = new_band_sink(5, 9, kind);
            ASSERT_TRUE(sink);
            if (!first_case) {
                ASSERT_TRUE(write_band(*sink, 0, ramp(5, 3, 2.0f, 0.5f)));
            }
            first_case = false;
            // The buffers are copied into plain vectors, and `before` keeps its own two buffers
            // empty: it carries just the scalar fields for the comparison below.
            const std::vector<std::uint8_t> bytes(sink->bytes.begin(), sink->bytes.end());
            const std::vector<float> floats(sink->floats.begin(), sink->floats.end());
            const BandSink before{{},
                                  {},
                                  sink->width,
                                  sink->height,
                                  sink->rows_filled,
                                  sink->peak,
                                  sink->has_alpha,
                                  sink->kind};
            // The refused band is brighter (9 against 2) and more translucent (0.1 against 0.5)
            // than the rows already held. A write_band that updated peak or has_alpha before
            // checking the band would therefore be caught, the alpha flag in the case with the
            // empty sink.
            const auto refused = write_band(*sink, c.first, ramp(c.band_w, c.band_h, 9.0f, 0.1f));
            EXPECT_EQ(error_text(refused), c.text);
            EXPECT_EQ(sink->rows_filled, before.rows_filled);
            EXPECT_EQ(sink->peak, before.peak);
            EXPECT_EQ(sink->has_alpha, before.has_alpha);
            // The form with four iterators compares lengths as well, so a buffer that grew or
            // shrank fails too.
            EXPECT_TRUE(
                std::equal(bytes.begin(), bytes.end(), sink->bytes.begin(), sink->bytes.end()));
            // Bitwise: the floats may hold NaN.
            EXPECT_TRUE(std::equal(floats.begin(), floats.end(), sink->floats.begin(),
                                   sink->floats.end(), [](float a, float b) {
                                       return std::bit_cast<std::uint32_t>(a) ==
                                              std::bit_cast<std::uint32_t>(b);
                                   }));
        }
    }
}

TEST_F(BandSinkTest, FrameSidesOutsideTheRangeAreUnsupported) {
    // Zero on either side or both, then one past the limit on each side while the other side is a
    // valid 1, so each side's check is tried alone.
    const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
        {0, 9}, {9, 0}, {0, 0}, {kMaxSinkSide + 1, 1}, {1, kMaxSinkSide + 1}};
    for (StreamKind kind : kAllKinds)
        for (const auto& [w, h] : sizes) {
            const auto sink = new_band_sink(w, h, kind);
            ASSERT_FALSE(sink);
            EXPECT_EQ(sink.error().fmt(), "unsupported or unrecognized image format");
        }
    // A size the budget cannot hold is a memory error, not a format error.
    const auto huge = new_band_sink(kMaxSinkSide, kMaxSinkSide, StreamKind::Dng);
    // kMaxSinkSide itself is a permitted side, so this request passes the range check and fails on
    // its size against the fixture's 1 GiB.
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().memory_error() != nullptr) << huge.error().fmt();
}

TEST_F(BandSinkTest, SamplesOfTheKindsAtTheLimitsOfTheirRanges) {
    struct Case {
        engine::RgbaPixel pixel;
        std::vector<std::uint8_t> rgb8;     // Jpeg
        std::vector<std::uint16_t> rgba16;  // Png16 and Tiff16
        std::uint8_t alpha8;                // Png8 and Webp
    };
    // Colour is clamped to 0..1, then sRGB encoded, with NaN as 0: 0.5 becomes 0.7354, which is
    // 188 in eight bits and 48192 in sixteen. Alpha is clamped but stays linear, so 0.5 gives
    // 127.5, rounded up to 128. The red 0.0031308 sits at the join of the curve's linear part:
    // 12.92 times it is 0.04045, giving 10 and 2651.
    const Case cases[] = {
        {{-0.5f, 1.0f, 7.0f, 0.5f}, {0, 255, 255}, {0, 65535, 65535, 32768}, 128},
        {{kNaN, 0.0f, 1.5f, 1.0f}, {0, 0, 255}, {0, 0, 65535, 65535}, 255},
        {{0.0031308f, 0.5f, 0.2f, -1.0f}, {10, 188, 124}, {2651, 48192, 31754, 0}, 0},
    };
    for (const Case& c : cases) {
        auto band = engine::RgbaImage::filled(1, 1, c.pixel);
        for (StreamKind kind : kAllKinds) {
            // A Dng sink keeps its colours as floats, so it has no packed bytes to compare; the
            // peak test looks at those floats.
            if (kind == StreamKind::Dng) continue;
            SCOPED_TRACE(stream_kind_name(kind));
            auto sink = new_band_sink(1, 1, kind);
            ASSERT_TRUE(sink);
            ASSERT_TRUE(write_band(*sink, 0, band));
            const std::uint8_t* b = sink->bytes.data();
            if (kind == StreamKind::Jpeg) {
                EXPECT_EQ(std::vector<std::uint8_t>(b, b + 3), c.rgb8);
            } else if (kind == StreamKind::Png8 || kind == StreamKind::Webp) {
                EXPECT_EQ(std::vector<std::uint8_t>(b, b + 3), c.rgb8);
                EXPECT_EQ(b[3], c.alpha8);
            } else {
                std::vector<std::uint16_t> samples(4);
                // Eight bytes are four 16-bit samples in the machine's own byte order. Copying
                // them avoids reading a byte buffer through a pointer of another type.
                std::memcpy(samples.data(), b, 8);
                EXPECT_EQ(samples, c.rgba16);
            }
        }
    }
}

TEST_F(BandSinkTest, TiffAlphaFlagIsSetByOneTranslucentPixelAndNeverCleared) {
    struct Case {
        float alpha_of_one_pixel;
        bool has_alpha;
    };
    // 0.999 is close enough to 1 to round to 255 in eight bits, yet it must set the flag. NaN must
    // not count as translucent.
    for (const Case& c : {Case{1.0f, false}, Case{0.999f, true}, Case{kNaN, false}}) {
        auto sink = new_band_sink(40, 6, StreamKind::Tiff16);
        ASSERT_TRUE(sink);
        auto band = engine::RgbaImage::filled(40, 3, {0.2f, 0.3f, 0.4f, 1.0f});
        // The odd pixel lies in the band's last row, away from its first columns, so a scan that
        // stopped early would miss it.
        band.set_pixel(31, 2, {0.2f, 0.3f, 0.4f, c.alpha_of_one_pixel});
        ASSERT_TRUE(write_band(*sink, 0, band));
        EXPECT_EQ(sink->has_alpha, c.has_alpha);
        // This opaque band also completes the six rows, without which encode_streamed would refuse
        // the sink.
        ASSERT_TRUE(write_band(*sink, 3, engine::RgbaImage::filled(40, 3, {0, 0, 0, 1.0f})));
        EXPECT_EQ(sink->has_alpha, c.has_alpha);
        // The written file holds four samples exactly when the flag is set.
        const auto file = encode_streamed(std::move(*sink), Tiff16Stream{});
        ASSERT_TRUE(file) << file.error().fmt();
        const auto path = dir_.path() / "alpha.tif";
        test::write_bytes(path, *file);
        EXPECT_EQ(test::exiftool_value(path, "SamplesPerPixel"), c.has_alpha ? "4" : "3");
    }
}

TEST_F(BandSinkTest, DngPeakFollowsTheLargestColorAndIgnoresNaNAndAlpha) {
    struct Case {
        std::vector<engine::RgbaPixel> pixels;
        float peak;
    };
    // In turn: an alpha of 9 does not raise the peak; NaN in the first pixel does not stick;
    // colours all below zero leave the peak at 0; and a NaN right after 3.5 does not wipe out the
    // maximum.
    const Case cases[] = {
        {{{0.2f, 1.0f, 0.5f, 9.0f}, {0.9f, 0.1f, 0.3f, 1.0f}}, 1.0f},
        {{{kNaN, kNaN, kNaN, 1.0f}, {0.25f, kNaN, 0.1f, 1.0f}}, 0.25f},
        {{{-3.0f, -1.0f, -2.0f, 1.0f}}, 0.0f},
        {{{0.5f, 3.5f, kNaN, 1.0f}, {kNaN, 2.0f, 1.0f, 1.0f}}, 3.5f},
    };
    for (const Case& c : cases) {
        auto sink = new_band_sink(c.pixels.size(), 2, StreamKind::Dng);
        ASSERT_TRUE(sink);
        auto band = engine::RgbaImage::create(c.pixels.size(), 1);
        for (std::size_t x = 0; x < c.pixels.size(); ++x) band.set_pixel(x, 0, c.pixels[x]);
        ASSERT_TRUE(write_band(*sink, 0, band));
        ASSERT_TRUE(write_band(
            *sink, 1, engine::RgbaImage::filled(c.pixels.size(), 1, {kNaN, 0.0f, 0.0f, 1.0f})));
        EXPECT_EQ(sink->peak, c.peak);
        // Compared as bits because the second case starts with NaN, which is unequal to itself.
        // The third case shows that -3 is stored unclamped.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(sink->floats[0]),
                  std::bit_cast<std::uint32_t>(c.pixels[0][0]))
            << "colour kept as given";
    }
}

TEST_F(BandSinkTest, FinishingRefusesAnotherKindOrAMissingRowBeforeWritingAnything) {
    auto png8 = new_band_sink(3, 2, StreamKind::Png8);
    ASSERT_TRUE(png8);
    ASSERT_TRUE(write_band(*png8, 0, ramp(3, 2)));
    // The sink has all its rows, so the kind is the one thing left to refuse.
    const auto wrong = encode_streamed(std::move(*png8), JpegStream{90});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().fmt(), "unsupported: a Png8 sink cannot write a Jpeg");

    const auto jpeg_as_dng =
        encode_streamed(filled_sink(ramp(3, 2), StreamKind::Jpeg, 2), DngStream{});
    ASSERT_FALSE(jpeg_as_dng);
    EXPECT_EQ(jpeg_as_dng.error().fmt(), "unsupported: a Jpeg sink cannot write a Dng");

    for (StreamKind kind : kAllKinds) {
        auto sink = new_band_sink(4, 100, kind);
        ASSERT_TRUE(sink);
        // One row short of the frame, the smallest gap that must still be noticed.
        ASSERT_TRUE(write_band(*sink, 0, ramp(4, 99)));
        const auto missing = encode_streamed(std::move(*sink), request_of(kind));
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().fmt(), "unsupported: the frame has 99 of its 100 rows");
    }
}

TEST_F(BandSinkTest, FinishingRefusesWhenTheBudgetCannotHoldItsWorkingMemory) {
    // 64 x 64 x 48 bytes of Png16 working memory do not fit what is left after the sink.
    auto sink = new_band_sink(64, 64, StreamKind::Png16);
    ASSERT_TRUE(sink);
    ASSERT_TRUE(write_band(*sink, 0, ramp(64, 64)));
    // Installed after the sink is filled, so making and filling it run under the fixture's budget
    // and finishing alone meets the limit: 196608 bytes of working memory against 100000.
    engine::MemoryBudgetOverride small{engine::MemoryBudget::create(100000)};
    const auto refused = encode_streamed(std::move(*sink), Png16Stream{});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().memory_error() != nullptr);
    EXPECT_NE(refused.error().fmt().find("streamed image encoding and output"), std::string::npos)
        << refused.error().fmt();
}

TEST_F(BandSinkTest, JpegFinishingHoldsNoMoreThanItReservesEvenForNoiseAtFullQuality) {
    // Noise at quality 100 is the largest output the strip encoder writes; 4 rows past a strip
    // and 3 columns past a block exercise the padding.
    const std::uint64_t w = 515, h = 388;
    auto noise = engine::RgbaImage::create(w, h);
    std::uint32_t state = 12345;
    for (float& v : noise.data) {
        // Unsigned arithmetic wraps by definition, so the noise is the same on every run. The top
        // 24 bits fit a float exactly, and dividing by 2^24 keeps the values in 0 up to but not
        // including 1.
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
    // The loop above filled alpha with noise too; every fourth float is put back to 1 to make the
    // picture opaque.
    for (std::uint64_t i = 3; i < noise.data.size(); i += 4) noise.data[i] = 1.0f;
    // Created after the noise picture, whose memory therefore does not count in the figures read
    // from this budget below.
    const auto budget = engine::MemoryBudget::create(1ull << 30);
    engine::MemoryBudgetOverride use{budget};
    const auto whole = encode_jpeg(noise, 100);
    ASSERT_TRUE(whole) << whole.error().fmt();

    BandSink sink = filled_sink(noise, StreamKind::Jpeg, 50);
    // Read before the sink is moved into the encoder.
    const std::uint64_t sink_bytes = sink.bytes.size();
    const auto working = streamed_working_bytes(StreamKind::Jpeg, w, h);
    ASSERT_TRUE(working);
    // Drops the peak left by the whole-image encode and by filling the sink, so the figures below
    // describe finishing alone.
    budget->reset_allocation_high_water();
    const auto streamed = encode_streamed(std::move(sink), JpegStream{100});
    ASSERT_TRUE(streamed) << streamed.error().fmt();
    EXPECT_TRUE(*streamed == *whole);
    EXPECT_GT(streamed->size(), w * h * 2) << "noise compresses poorly";
    EXPECT_LE(streamed->size(), *working);
    EXPECT_LE(budget->allocation_high_water(), sink_bytes + *working + 65536);
    // The lower bound shows that the output is charged while the sink is still held. Without it,
    // memory missing from the budget's count would let the upper bound pass.
    EXPECT_GE(budget->allocation_high_water(), sink_bytes + streamed->size());
    // Both encoded files are still alive here, so a returned file carries no charge of its own.
    EXPECT_EQ(budget->allocated_bytes(), 0u) << "the sink and the output charge are released";

    // A budget that holds the sink but not the output bound refuses before encoding.
    BandSink again = filled_sink(noise, StreamKind::Jpeg, 50);
    engine::MemoryBudgetOverride small{engine::MemoryBudget::create(*working / 2)};
    const auto refused = encode_streamed(std::move(again), JpegStream{100});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().fmt().find("streamed image encoding and output"), std::string::npos)
        << refused.error().fmt();
}

TEST_F(BandSinkTest, DngAboveOneIsScaledByItsPeakAndRecordsTheExposure) {
    struct Case {
        std::vector<float> reds;
        std::vector<std::uint16_t> samples;
        std::string baseline_exposure;
    };
    // A peak of 4 divides the colours by 4: 2 becomes 0.5, or 32768 of 65535, and the recorded
    // exposure is log2(4) = 2 stops. A peak of 0.8 is not above 1, so nothing is scaled: 0.8 *
    // 65535 = 52428 and the exposure is 0. Negative values and NaN are written as 0.
    const Case cases[] = {
        {{4.0f, 2.0f, -1.0f, kNaN}, {65535, 32768, 0, 0}, "2"},
        {{0.8f, 0.4f, -0.5f, 0.0f}, {52428, 26214, 0, 0}, "0"},
    };
    for (const Case& c : cases) {
        auto band = engine::RgbaImage::create(c.reds.size(), 1);
        for (std::size_t x = 0; x < c.reds.size(); ++x)
            band.set_pixel(x, 0, {c.reds[x], 0.0f, 0.0f, 1.0f});
        auto sink = new_band_sink(c.reds.size(), 1, StreamKind::Dng);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(write_band(*sink, 0, band));
        const auto file = encode_streamed(std::move(*sink), DngStream{});
        ASSERT_TRUE(file) << file.error().fmt();
        const auto path = dir_.path() / "peak.dng";
        test::write_bytes(path, *file);
        EXPECT_EQ(test::exiftool_value(path, "BaselineExposure"), c.baseline_exposure);
        // The red samples, read back through the strip the writer points at.
        const auto offset = std::stoul(test::exiftool_value(path, "StripOffsets"));
        // A pixel is three 16-bit little-endian samples, 6 bytes with red first, so pixel 2 starts
        // 12 bytes into the strip. The picture has a single row, so x alone gives the position.
        for (std::size_t x = 0; x < c.reds.size(); ++x)
            EXPECT_EQ(test::le16(*file, offset + 6 * x), c.samples[x]) << "pixel " << x;
    }
}

}  // namespace
}  // namespace tervix::io
