// Band sinks and band pixel access.
#include "engine/band_sinks.h"

#include <gtest/gtest.h>

#include "engine/band_state.h"

namespace tervix::engine {
namespace {

// The alpha stays at 1 whatever the value, so a check on channel 3 can tell a pixel copied from a
// band from one the frame still holds as zeros.
NodeValue image_band(std::uint64_t w, std::uint64_t rows, float value) {
    return make_image_value(RgbaImage::filled(w, rows, {value, value, value, 1.0f}));
}

NodeValue mask_band(std::uint64_t w, std::uint64_t rows, float value) {
    MaskPlane m = MaskPlane::create(w, rows);
    for (float& v : m.values()) v = value;
    return make_mask_value(std::move(m));
}

// The total handed to the hook is the 25 given to sink_with_progress. Output 0 comes in bands of
// 10, 10 and 5 rows, and the done count is the band's first row plus its rows: 0 + 10, 10 + 10, 20
// + 5.
TEST(SinkWithProgress, ReportsAfterEachBandOfTheFirstOutputOnly) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    BandProgressGuard hook([&](std::uint64_t done, std::uint64_t total) {
        seen.emplace_back(done, total);
        return true;
    });
    std::vector<std::uint64_t> delivered;
    BandSink sink = sink_with_progress(
        [&](std::uint64_t output, std::uint64_t first,
            const NodeValue&) -> std::expected<void, EngineError> {
            // Output and first row share one number, so 1000 means output 1 at row 0. This stays
            // unambiguous while first rows are below 1000.
            delivered.push_back(output * 1000 + first);
            return {};
        },
        25);
    ASSERT_TRUE(sink(0, 0, image_band(4, 10, 1)));
    // The band of output 1 has to reach the inner sink but add no entry to seen; counting it too
    // would report the same rows twice.
    ASSERT_TRUE(sink(1, 0, image_band(4, 10, 1)));
    ASSERT_TRUE(sink(0, 10, image_band(4, 10, 1)));
    ASSERT_TRUE(sink(0, 20, image_band(4, 5, 1)));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {10, 25}, {20, 25}, {25, 25}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(delivered, (std::vector<std::uint64_t>{0, 1000, 10, 20}));
}

TEST(SinkWithProgress, AFalseAnswerCancelsAfterTheBandWasTaken) {
    BandProgressGuard hook([](std::uint64_t, std::uint64_t) { return false; });
    int taken = 0;
    BandSink sink = sink_with_progress(
        [&](std::uint64_t, std::uint64_t, const NodeValue&) -> std::expected<void, EngineError> {
            ++taken;
            return {};
        },
        10);
    // The inner sink runs first and the hook is asked afterwards, so the call fails although taken
    // has already gone up to 1.
    auto r = sink(0, 0, image_band(4, 10, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "render canceled");
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(sink(1, 0, image_band(4, 10, 1)));  // later outputs never ask
}

TEST(SinkWithProgress, TheInnerSinksErrorPassesUnchanged) {
    int asked = 0;
    BandProgressGuard hook([&](std::uint64_t, std::uint64_t) {
        ++asked;
        return true;
    });
    BandSink sink = sink_with_progress(
        [](std::uint64_t, std::uint64_t, const NodeValue&) -> std::expected<void, EngineError> {
            // The failure is on output 0, the one output that reports progress, so asked staying
            // at 0 shows that an error returns before the hook is reached.
            return std::unexpected(EngineError::node_not_found("writer"));
        },
        10);
    auto r = sink(0, 0, image_band(4, 10, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::node_not_found("writer"));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(discard_band_sink()(0, 0, image_band(1, 1, 0)));
}

// The image band covers frame rows 2 and 3, the mask band rows 4 and 5. Image row 4 staying 0
// shows that the mask's 7 went to the mask buffer and not to both.
TEST(CopyBandIntoFrame, BandsGoToTheFrameOfTheirKindAtTheirRow) {
    BandFrameBuffers frames{std::make_shared<RgbaImage>(RgbaImage::create(3, 6)),
                            std::make_shared<MaskPlane>(MaskPlane::create(3, 6))};
    BandSink sink = copy_band_into_frame(frames, "n");
    ASSERT_TRUE(sink(0, 2, image_band(3, 2, 5.0f)));
    ASSERT_TRUE(sink(0, 4, mask_band(3, 2, 7.0f)));
    EXPECT_EQ(frames.image->pixel(0, 1)[0], 0.0f);
    EXPECT_EQ(frames.image->pixel(2, 2)[0], 5.0f);
    EXPECT_EQ(frames.image->pixel(2, 3)[3], 1.0f);
    EXPECT_EQ(frames.image->pixel(0, 4)[0], 0.0f);
    // The mask holds one float per pixel, row after row, so index 3 * 4 is the first pixel of row
    // 4 and 3 * 3 the first of row 3, just above the band.
    EXPECT_EQ(frames.mask->data[3 * 4], 7.0f);
    EXPECT_EQ(frames.mask->data[3 * 3], 0.0f);
}

TEST(CopyBandIntoFrame, RefusesABandOfAnotherKindWidthOrBeyondTheFrame) {
    // With no mask buffer, a mask band has no frame to go to, which is the refusal by kind.
    BandFrameBuffers image_only{std::make_shared<RgbaImage>(RgbaImage::create(3, 6)), nullptr};
    BandSink sink = copy_band_into_frame(image_only, "n7");
    auto kind = sink(0, 0, mask_band(3, 2, 1.0f));
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().message(),
              "the banded render cannot follow this graph: 'n7' made bands of another kind than "
              "its frame");
    auto width = sink(0, 0, image_band(4, 2, 1.0f));
    ASSERT_FALSE(width);
    EXPECT_EQ(width.error().message(),
              "the banded render cannot follow this graph: 'n7' made a 4 by 2 band at row 0 for "
              "a 3 by 6 frame");
    // Row 5 is inside the frame but the band's second row would be row 6 of 6. The band is refused
    // whole, not clipped: row 5 still holds 0 afterwards.
    auto below = sink(0, 5, image_band(3, 2, 1.0f));
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().message(),
              "the banded render cannot follow this graph: 'n7' made a 3 by 2 band at row 5 for "
              "a 3 by 6 frame");
    EXPECT_EQ(image_only.image->pixel(0, 5)[0], 0.0f);
}

TEST(BandPixelAt, ReadsFramePixelsTheBandHolds) {
    RgbaImage band = RgbaImage::create(2, 3);
    band.set_pixel(1, 2, {1, 2, 3, 4});
    // Band row 0 stands for frame row 40, so the pixel set at band row 2 is read back at frame row
    // 42. Rows 39 and 43 lie just outside the three rows held, and column 2 just outside the width
    // of 2; each gives an empty answer.
    const BandPixels pixels = band_pixels_of(band, 40);
    EXPECT_EQ(band_pixel_at(pixels, 1, 42), (RgbaPixel{1, 2, 3, 4}));
    EXPECT_FALSE(band_pixel_at(pixels, 1, 39));
    EXPECT_FALSE(band_pixel_at(pixels, 1, 43));
    EXPECT_FALSE(band_pixel_at(pixels, 2, 41));
}

}  // namespace
}  // namespace tervix::engine
