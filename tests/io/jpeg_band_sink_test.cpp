// The compressing JPEG sink: bands compressed as they arrive, by a compressor thread beside the
// caller, give the bytes of the whole-image JPEG encoder for any band heights, hold what they
// say, refuse what does not fit and stop cleanly when dropped half-way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/band_sink.h"
#include "io/encode/jpeg_encode.h"
#include "io/stream_encode.h"

namespace tervix::io {
namespace {

class JpegBandSinkTest : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
};

// Shading with fine texture, values a little below 0 and above 1, and a translucent corner (the
// JPEG drops alpha).
engine::RgbaImage picture(std::uint64_t w, std::uint64_t h) {
    auto image = engine::RgbaImage::create(w, h);
    std::uint32_t seed = 99;
    for (std::uint64_t y = 0; y < h; ++y) {
        float* p = image.row(y);
        for (std::uint64_t x = 0; x < w; ++x, p += 4) {
            seed = seed * 1664525u + 1013904223u;
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            const float grain = static_cast<float>(seed >> 24) / 256.0f * 0.1f;
            p[0] = 1.1f * u - 0.05f + grain;
            p[1] = v * v + 0.5f * grain;
            p[2] = 0.5f * (u + v) * (1.0f - grain);
            p[3] = u * v > 0.8f ? 0.5f : 1.0f;
        }
    }
    return image;
}

engine::RgbaImage rows_of(const engine::RgbaImage& image, std::uint64_t first, std::uint64_t end) {
    auto band = engine::RgbaImage::create(image.width, end - first);
    std::memcpy(band.data.data(), image.row(first), image.width * (end - first) * 16);
    return band;
}

// The picture written through a compressing sink in bands of `band_rows` and finished.
EncodeResult streamed(const engine::RgbaImage& image, std::uint8_t quality,
                      std::uint64_t band_rows) {
    auto sink = new_jpeg_band_sink(image.width, image.height, quality);
    if (!sink) return std::unexpected(sink.error());
    for (std::uint64_t y = 0; y < image.height; y += band_rows) {
        const auto band = rows_of(image, y, std::min(image.height, y + band_rows));
        if (auto written = write_band(*sink, y, band); !written)
            return std::unexpected(written.error());
    }
    return encode_streamed(std::move(*sink), JpegStream{quality});
}

TEST_F(JpegBandSinkTest, BandsCompressedAsTheyArriveGiveTheWholeImageEncodersBytes) {
    struct Case {
        std::uint64_t w, h;
        std::uint8_t quality;
    };
    // Low pictures (packed rows: 1 and 63 rows) and planar ones (64 rows and up); widths off the
    // 8-pixel blocks; heights 1 past a block, a strip and the strips a queue holds.
    const Case cases[] = {{1, 1, 90},    {37, 63, 75},  {64, 64, 90},
                          {13, 65, 100}, {101, 257, 1}, {2600, 1201, 90}};
    const std::uint64_t band_heights[] = {1, 7, 32, 64, 300, 5000};
    for (const Case& c : cases) {
        const auto image = picture(c.w, c.h);
        const auto whole = encode_jpeg(image, c.quality);
        ASSERT_TRUE(whole) << whole.error().fmt();
        for (std::uint64_t rows : band_heights) {
            if (c.w * c.h > 1000000 && rows < 32) continue;  // the large case at real band sizes
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in bands of " +
                         std::to_string(rows));
            const auto file = streamed(image, c.quality, rows);
            ASSERT_TRUE(file) << file.error().fmt();
            EXPECT_TRUE(*file == *whole);
        }
    }
}

TEST_F(JpegBandSinkTest, RefusalsLeaveTheSinkAsItWasAndTheWrongQualityIsNotWritten) {
    const auto image = picture(40, 100);
    auto sink = new_jpeg_band_sink(40, 100, 90);
    ASSERT_TRUE(sink);
    ASSERT_TRUE(write_band(*sink, 0, rows_of(image, 0, 10)));
    struct Refused {
        std::uint64_t first, w, h;
        std::string text;
    };
    const Refused refusals[] = {
        {12, 40, 5,
         "unsupported: a band of 40 by 5 at row 12 does not follow row 10 of a 40 by "
         "100 frame"},
        {10, 41, 5,
         "unsupported: a band of 41 by 5 at row 10 does not follow row 10 of a 40 by "
         "100 frame"},
        {10, 40, 91,
         "unsupported: a band of 40 by 91 at row 10 does not follow row 10 of a 40 "
         "by 100 frame"},
    };
    for (const Refused& r : refusals) {
        const auto refused = write_band(*sink, r.first, engine::RgbaImage::create(r.w, r.h));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().fmt(), r.text);
        EXPECT_EQ(sink->rows_filled, 10u);
    }
    // The rest of the picture still gives the whole encoder's file.
    ASSERT_TRUE(write_band(*sink, 10, rows_of(image, 10, 100)));
    const auto file = encode_streamed(std::move(*sink), JpegStream{90});
    ASSERT_TRUE(file) << file.error().fmt();
    EXPECT_TRUE(*file == *encode_jpeg(image, 90));

    auto other = new_jpeg_band_sink(40, 100, 90);
    ASSERT_TRUE(other);
    ASSERT_TRUE(write_band(*other, 0, image));
    const auto wrong = encode_streamed(std::move(*other), JpegStream{80});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().fmt(),
              "unsupported: a Jpeg sink compressing at quality 90 cannot write quality 80");

    auto missing = new_jpeg_band_sink(40, 100, 90);
    ASSERT_TRUE(missing);
    ASSERT_TRUE(write_band(*missing, 0, rows_of(image, 0, 99)));
    const auto short_file = encode_streamed(std::move(*missing), JpegStream{90});
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error().fmt(), "unsupported: the frame has 99 of its 100 rows");
}

TEST_F(JpegBandSinkTest, SidesTheFormatCannotHoldAreRefusedBeforeAnythingIsHeld) {
    const auto zero = new_jpeg_band_sink(0, 10, 90);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().fmt(), "unsupported or unrecognized image format");
    const auto wide = new_jpeg_band_sink(65501, 10, 90);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().fmt(),
              "unsupported: a JPEG of 65501 by 10 pixels cannot be written; each side must be 1 "
              "to 65500 pixels");
}

TEST_F(JpegBandSinkTest, HoldsWhatItReservesAndReleasesEverythingWhenDroppedHalfWay) {
    const std::uint64_t w = 3000, h = 2000;
    const auto image = picture(w, h);
    const auto budget = engine::MemoryBudget::create(1ull << 30);
    engine::MemoryBudgetOverride use{budget};
    const auto bytes = jpeg_band_encoder_bytes(w, h, 90);
    ASSERT_TRUE(bytes);
    // Less than the 3-byte sample buffer and the finishing's output bound of a packing sink.
    EXPECT_LT(*bytes, w * h * 9);
    {
        auto sink = new_jpeg_band_sink(w, h, 90);
        ASSERT_TRUE(sink);
        EXPECT_TRUE(sink->bytes.empty());
        EXPECT_LE(budget->allocated_bytes(), *bytes);
        // Dropped with strips queued: the compressor thread stops and nothing stays charged.
        ASSERT_TRUE(write_band(*sink, 0, rows_of(image, 0, 1000)));
    }
    EXPECT_EQ(budget->allocated_bytes(), 0u);

    budget->reset_allocation_high_water();
    const auto file = streamed(image, 90, 256);
    ASSERT_TRUE(file) << file.error().fmt();
    // The encoder and the band being written (charged too) at most.
    EXPECT_LE(budget->allocation_high_water(), *bytes + w * 256 * 16 + 65536);
    EXPECT_EQ(budget->allocated_bytes(), 0u);
}

// Independent noise in every channel: at quality 90 its output passes what the encoder expects of
// a photograph, so the output grows while it is compressed.
engine::RgbaImage noise(std::uint64_t w, std::uint64_t h) {
    auto image = engine::RgbaImage::create(w, h);
    std::uint32_t seed = 7;
    for (float& v : image.data) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f;
    }
    for (std::uint64_t i = 3; i < image.data.size(); i += 4) image.data[i] = 1.0f;
    return image;
}

// Growing the output moves its bytes into a block twice the size while the old block still lives,
// so that block is reserved (and charged) while they move. Noise grows the output from the half
// byte a pixel expected to more than a byte a pixel, twice over: a room of the final capacity
// carries the growth itself but not the last move beside it, twice that room carries both.
TEST_F(JpegBandSinkTest, OutputGrowthPastTheExpectationIsReservedOrRefusedAsItHappens) {
    const std::uint64_t w = 1200, h = 800;
    const auto image = noise(w, h);
    const auto whole = encode_jpeg(image, 90);
    ASSERT_TRUE(whole) << whole.error().fmt();
    const auto bytes = jpeg_band_encoder_bytes(w, h, 90);
    ASSERT_TRUE(bytes);
    // Well past the half byte a pixel expected of a photograph at quality 90.
    ASSERT_GT(whole->size(), w * h);
    // Streamed under a budget of the encoder's reservation and `room` more: the file, and the
    // budget's allocation high water over it.
    const auto run = [&](std::uint64_t room) {
        SCOPED_TRACE(room);
        const auto budget = engine::MemoryBudget::create(*bytes + room);
        engine::MemoryBudgetOverride use{budget};
        std::optional<EncodeResult> file;
        {
            auto scope = engine::reserve_memory_scoped(*bytes, "streamed JPEG");
            EXPECT_TRUE(scope);
            file = streamed(image, 90, 64);
            if (!*file) {
                EXPECT_NE(file->error().fmt().find("not enough memory for the encoded image"),
                          std::string::npos)
                    << file->error().fmt();
            }
            // The growth's reservations end with the encoder: only the caller's is left.
            EXPECT_EQ(budget->reserved_bytes(), *bytes);
        }
        EXPECT_EQ(budget->reserved_bytes(), 0u);
        EXPECT_EQ(budget->allocated_bytes(), 0u);
        return std::pair{std::move(*file), budget->allocation_high_water()};
    };
    const auto [roomy, high_water] = run(64ull << 20);
    ASSERT_TRUE(roomy) << roomy.error().fmt();
    EXPECT_TRUE(*roomy == *whole);
    const std::uint64_t capacity = roomy->capacity();
    ASSERT_GE(capacity, 2 * w * h);
    // The last move held the final block and the one before it, half its size.
    EXPECT_GE(high_water, capacity + capacity / 2);
    struct Case {
        std::uint64_t room;
        bool completes;
    };
    const Case cases[] = {{64u << 10, false}, {capacity, false}, {2 * capacity, true}};
    for (const Case& c : cases) {
        const auto file = run(c.room).first;
        EXPECT_EQ(file.has_value(), c.completes) << c.room;
        if (file) {
            EXPECT_TRUE(*file == *whole) << c.room;
        }
    }
}

}  // namespace
}  // namespace tervix::io
