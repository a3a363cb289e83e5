// Finishing of demosaiced pixels: the matrix with truncation and clamps, the oriented store, the
// highlight blend, and the finishing sink behind a demosaic.
#include "rawdec/finish_pixel.h"

#include <limits>

#include <gtest/gtest.h>

#include "rawdec/develop.h"

#include "demosaic_sink.h"
#include "rawdec/ahd.h"

namespace tervix::rawdec {
namespace {

// Leaves samples as they are, so a test using it checks where pixels land and not what the matrix
// does.
constexpr std::array<float, 9> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The index counts pixels, not samples: pixel 5 is samples 15, 16 and 17.
std::array<std::uint16_t, 3> at(const std::vector<std::uint16_t>& out, std::uint64_t index) {
    return {out[index * 3], out[index * 3 + 1], out[index * 3 + 2]};
}

TEST(FinishPixelRun, MatrixResultsAreTruncatedAndClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 9> matrix;
        PackedRgb in;
        std::array<std::uint16_t, 3> out;
    };
    // Each matrix row gives one output channel. The second case truncates 0.99 to 0 and about
    // 65534.99 to 65534, where rounding would give 1 and 65535. The third turns -5 and NaN into 0
    // and holds 80000 at 65535. The last mixes channels: 50 + 2.5 + 7.75 = 60.25 gives 60.
    const std::vector<Case> cases = {
        {kIdentity, pack_rgb(1, 2, 3), {1, 2, 3}},
        {{0.99F, 0, 0, 0, 0.9999999F, 0, 0, 0, 1}, pack_rgb(1, 65535, 0), {0, 65534, 0}},
        {{-1, 0, 0, 0, nan, 0, 0, 0, 2}, pack_rgb(5, 5, 40000), {0, 0, 65535}},
        {{0.5F, 0.25F, 0.25F, 0, 1, 0, 0, 0, 1}, pack_rgb(100, 10, 31), {60, 10, 31}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> out(3);
        // The three zeros after the matrix are the highlight mode, the clip level and the
        // orientation flags, so neither a blend nor a flip takes part.
        const FinishContext ctx{c.matrix, 0, 0, 0, 1, 1, out, {}};
        const std::vector<PackedRgb> px = {c.in};
        finish_pixel_run(ctx, 0, 0, px);
        EXPECT_EQ(at(out, 0), c.out);
    }
}

TEST(FinishPixelRun, FlagsMirrorInTheSourceAndTransposeLast) {
    // Width and height differ, so an index built with the wrong one as row length misses the
    // expected place.
    const std::uint64_t w = 4;
    const std::uint64_t h = 3;
    const std::uint64_t y = 1;
    const std::uint64_t x = 0;
    struct Case {
        std::uint8_t flip;
        std::uint64_t index;
    };
    // Bit 1 mirrors columns, bit 2 mirrors rows and bit 4 transposes, after which an output row is
    // h pixels long. Flags 5 put x = 0, y = 1 at (4 - 1 - 0) * 3 + 1 = 10.
    const std::vector<Case> cases = {
        {0, y * w + x},           {1, y * w + (w - 1 - x)},
        {2, (h - 1 - y) * w + x}, {3, (h - 1 - y) * w + (w - 1 - x)},
        {4, x * h + y},           {5, (w - 1 - x) * h + y},
        {6, x * h + (h - 1 - y)}, {7, (w - 1 - x) * h + (h - 1 - y)},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> out(w * h * 3, 0);
        const FinishContext ctx{kIdentity, 0, 0, c.flip, w, h, out, {}};
        // The second pixel differs so that overwriting the first would show. Under flags 1 the
        // first lands at index 7 and the second at 6, as a mirrored run is stored backwards.
        const std::vector<PackedRgb> px = {pack_rgb(7, 8, 9), pack_rgb(1, 1, 1)};
        finish_pixel_run(ctx, y, x, px);
        EXPECT_EQ(at(out, c.index), (std::array<std::uint16_t, 3>{7, 8, 9})) << int{c.flip};
    }
}

TEST(FinishPixelRun, OnePixelEntriesFinishAsARunOfOne) {
    using Entry = void (*)(const FinishContext&, std::uint64_t, std::uint64_t, std::uint16_t,
                           std::uint16_t, std::uint16_t);
    struct Case {
        std::array<float, 9> matrix;
        std::uint8_t flip;
        std::array<std::uint16_t, 3> in;
        std::uint64_t index;  // of (row 1, column 2) in a 4 x 3 image
        std::array<std::uint16_t, 3> out;
    };
    // The second case gives 3 + 2 + 2.5 = 7.5, truncated to 7. The third, with flags 5, puts
    // column 2 of row 1 at (4 - 1 - 2) * 3 + 1 = 4.
    const std::vector<Case> cases = {
        {kIdentity, 0, {7, 8, 9}, 1 * 4 + 2, {7, 8, 9}},
        {{0.5F, 0.25F, 0.25F, 0, 1, 0, 0, 0, 1}, 0, {6, 8, 10}, 1 * 4 + 2, {7, 8, 10}},
        {kIdentity, 5, {7, 8, 9}, (4 - 1 - 2) * 3 + 1, {7, 8, 9}},
    };
    // Both entries share one signature and have to give the same results, so they run through the
    // same cases.
    for (const Entry entry : {Entry{gain_map_pixel}, Entry{finish_pixel_xtrans}}) {
        for (const Case& c : cases) {
            std::vector<std::uint16_t> out(4 * 3 * 3, 0);
            const FinishContext ctx{c.matrix, 0, 0, c.flip, 4, 3, out, {}};
            entry(ctx, 1, 2, c.in[0], c.in[1], c.in[2]);
            EXPECT_EQ(at(out, c.index), c.out) << int{c.flip};
        }
        std::vector<std::uint16_t> out(2 * 2 * 3);
        const FinishContext ctx{kIdentity, 0, 0, 0, 2, 2, out, {}};
        // Column 2 is one past the end of a two-pixel row; the single-pixel entries have to refuse
        // it just as a run does.
        EXPECT_THROW(entry(ctx, 0, 2, 1, 1, 1), DevelopStop);
    }
}

TEST(FinishPixelRun, PositionsOutsideTheImageStopTheDevelop) {
    std::vector<std::uint16_t> out(2 * 2 * 3);
    const FinishContext ctx{kIdentity, 0, 0, 0, 2, 2, out, {}};
    const std::vector<PackedRgb> two = {1, 2};
    // Row 2 does not exist in an image of two rows.
    EXPECT_THROW(finish_pixel_run(ctx, 2, 0, two), DevelopStop);
    // The start is inside the row but the second pixel would be column 2, so the check has to
    // cover the run's end as well as its start.
    EXPECT_THROW(finish_pixel_run(ctx, 0, 1, two), DevelopStop);
    // One sample short of 2 * 2 * 3 = 12. Row 0 alone needs 6, so the refusal depends on the size
    // of the whole image and not on the pixels being written.
    std::vector<std::uint16_t> short_out(11);
    const FinishContext short_ctx{kIdentity, 0, 0, 0, 2, 2, short_out, {}};
    EXPECT_THROW(finish_pixel_run(short_ctx, 0, 0, two), DevelopStop);
}

TEST(BlendHighlightPixel, LeavesPixelsAtOrBelowTheClipAndKeepsLightness) {
    // The largest channel equals the clip, and a pixel has to exceed it to be changed.
    EXPECT_EQ(blend_highlight_pixel(pack_rgb(100, 200, 300), 300), pack_rgb(100, 200, 300));
    // Without chroma the pixel keeps its own values.
    EXPECT_EQ(blend_highlight_pixel(pack_rgb(60000, 60000, 60000), 30000),
              pack_rgb(60000, 60000, 60000));
    // A clipped channel: the chroma shrinks to that of the clipped values, the sum stays.
    const PackedRgb in = pack_rgb(65535, 30000, 20000);
    // Clipping at 32767 changes just the first channel, which cuts the spread from 45535 to 12767;
    // the blended pixel takes on the smaller chroma.
    const PackedRgb out = blend_highlight_pixel(in, 32767);
    const int sum = packed_channel(out, 0) + packed_channel(out, 1) + packed_channel(out, 2);
    // The sum may be off by a few units because the three channels are converted to integers
    // separately.
    EXPECT_NEAR(sum, 65535 + 30000 + 20000, 3);
    // With the sum held, a smaller chroma pulls the high channel down and pushes the low one up.
    EXPECT_LT(packed_channel(out, 0), 65535);
    EXPECT_GT(packed_channel(out, 2), 20000);
}

// The blend of a run (eight pixels at a time in vector lanes, the rest one by one) gives each
// pixel's own blend: pixels at, just above and far above the clip, clipped grey without chroma,
// near-grey pixels of tiny chroma, pure primaries, zeros, and clip levels from below every sample
// to above them all.
TEST(BlendHighlightRun, GivesEachPixelsOwnBlend) {
    std::vector<PackedRgb> pixels = {pack_rgb(65535, 65534, 65535), pack_rgb(65535, 65535, 65534),
                                     pack_rgb(65534, 65535, 65535), pack_rgb(0, 0, 0),
                                     pack_rgb(65535, 65535, 65535), pack_rgb(65535, 0, 0),
                                     pack_rgb(0, 65535, 0),         pack_rgb(0, 0, 65535),
                                     pack_rgb(40001, 40000, 39999), pack_rgb(65535, 30000, 20000),
                                     pack_rgb(100, 200, 300),       pack_rgb(41000, 39000, 100),
                                     pack_rgb(50000, 52000, 65535), pack_rgb(39999, 40000, 1),
                                     pack_rgb(5, 60000, 7),         pack_rgb(65535, 65533, 65531),
                                     pack_rgb(60000, 60000, 60000), pack_rgb(40001, 0, 0)};
    // A fixed seed makes the sequence repeatable. The high 16 bits are used because the low bits
    // of such a generator repeat after short periods.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 16;
    };
    for (int i = 0; i < 200; ++i) {
        // About a quarter of the pixels peak at 65535 and the rest between 40000 and 65535. The
        // subtractions below therefore cannot wrap: the lowest second channel is 40000 - 4999 =
        // 35001.
        const std::uint32_t top = next() % 4 == 0 ? 65535 : 40000 + next() % 25536;
        pixels.push_back(pack_rgb(top - next() % 3, top - next() % 5000, next() % 65536));
    }
    // At -1 even black is above the clip, and at 70000 no sample can be.
    for (const std::int32_t clip : {-1, 0, 1, 16383, 40000, 65534, 65535, 70000}) {
        // Sized beforehand, since the run writes into existing elements. The 218 pixels are 27
        // groups of eight and 2 over, so both the lanes and the one-by-one rest are used.
        std::vector<PackedRgb> out(pixels.size());
        blend_highlight_run(pixels, clip, out);
        for (std::size_t k = 0; k < pixels.size(); ++k)
            ASSERT_EQ(out[k], blend_highlight_pixel(pixels[k], clip)) << k << " clip " << clip;
    }
}

// A row stored in place (the plain run's lanes and their ragged end; with the
// highlight blend, runs of unclipped pixels through the plain run, each clipped one blended first)
// gives the values of the pixel-by-pixel loop that a transposed store takes, at each pixel's
// place, with the columns in order and mirrored, for matrices that clamp at both ends or give NaN.
TEST(FinishPixelRun, RowsStoredInPlaceGiveThePixelByPixelValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first matrix can pass both ends: 1.6 * 65535 is above the range, and its negative terms
    // can bring a channel below zero. In the third, NaN spoils the whole first row, whatever the
    // pixel.
    const std::array<std::array<float, 9>, 3> matrices = {{
        {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.1f, -0.5f, 1.4f},
        {2.5f, 0.0f, 0.0f, -1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 1.0f},
        {nan, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    }};
    const std::int32_t clip = 40000;
    // Set against the clip of 40000, these put clipped and unclipped pixels side by side, with
    // 40000 itself counting as unclipped and 40001 as clipped.
    std::vector<PackedRgb> row = {
        pack_rgb(65535, 30000, 20000), pack_rgb(100, 200, 300),       pack_rgb(41000, 39000, 100),
        pack_rgb(50000, 52000, 65535), pack_rgb(39999, 40000, 1),     pack_rgb(5, 60000, 7),
        pack_rgb(3000, 2000, 1000),    pack_rgb(20000, 20000, 20000), pack_rgb(40001, 0, 0)};
    std::uint32_t state = 777;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 16;
    };
    while (row.size() < 9 + 40) row.push_back(pack_rgb(next(), next() % 40000, next()));
    // The row has 9 + 40 = 49 pixels, an odd number, so lanes of any even width leave a ragged
    // end.
    const std::uint64_t w = row.size(), h = 3, y = 1;
    for (const std::int32_t mode : {0, kHighlightBlend}) {
        for (const auto& matrix : matrices) {
            for (const std::uint8_t mirror : {std::uint8_t{0}, std::uint8_t{1}}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " mirror " << int{mirror}
                                                << " matrix " << matrix[0]);
                std::vector<std::uint16_t> stored(w * h * 3, 0), transposed(w * h * 3, 0);
                const FinishContext in_place{matrix, mode, clip, mirror, w, h, stored, {}};
                // Adding flag 4 keeps the same column mirroring but transposes the store, which
                // sends the row through the pixel-by-pixel loop.
                const FinishContext across{
                    matrix, mode, clip,       static_cast<std::uint8_t>(mirror | 4),
                    w,      h,    transposed, {}};
                finish_pixel_run(in_place, y, 0, row);
                finish_pixel_run(across, y, 0, row);
                for (std::uint64_t x = 0; x < w; ++x) {
                    const std::uint64_t col = mirror ? w - 1 - x : x;
                    // Both indices name one pixel. Mirrored, x = 0 has col = 48 and is at 1 * 49 +
                    // 48 = 97 in place and at 48 * 3 + 1 = 145 transposed.
                    ASSERT_EQ(at(stored, y * w + col), at(transposed, col * h + y)) << x;
                }
            }
        }
    }
}

TEST(FinishingSink, FinishesEveryPixelOfADemosaicInPlace) {
    const std::uint64_t w = 24;
    const std::uint64_t h = 20;
    std::vector<std::uint16_t> mosaic(w * h);
    for (std::uint64_t i = 0; i < mosaic.size(); ++i) {
        // A repeatable pattern in which neighbouring samples differ, so a pixel stored in the
        // wrong place is likely to show.
        mosaic[i] = static_cast<std::uint16_t>(i * 37 % 4000);
    }
    const MosaicView view{mosaic, w, h, {0, 1, 1, 2}};
    const LabSetup lab = build_ahd_lab_tables(kIdentity);
    test::Collected plain(w, h);
    // The first run collects the demosaiced pixels unfinished; the second sends the same mosaic
    // through the finishing sink. With the identity matrix the two may differ in position alone.
    ASSERT_TRUE(demosaic_bayer_ahd(nullptr, view, lab, plain.sink()));
    std::vector<std::uint16_t> out(w * h * 3);
    const FinishContext ctx{kIdentity, 0, 0, 6, w, h, out, {}};
    ASSERT_TRUE(demosaic_bayer_ahd(nullptr, view, lab, finishing_sink(ctx)));
    for (std::uint64_t r = 0; r < h; ++r) {
        for (std::uint64_t c = 0; c < w; ++c) {
            // The collected pixels are in plain row order. Row 0, column 1, for example, has to
            // turn up at 1 * 20 + 19 = 39 in the finished image.
            const PackedRgb p = plain.pixels[r * w + c];
            // Flags 6: rows mirrored, then transposed.
            EXPECT_EQ(at(out, c * h + (h - 1 - r)),
                      (std::array<std::uint16_t, 3>{packed_channel(p, 0), packed_channel(p, 1),
                                                    packed_channel(p, 2)}));
        }
    }
}

}  // namespace
}  // namespace tervix::rawdec
