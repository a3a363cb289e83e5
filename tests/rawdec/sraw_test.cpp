// The small-RAW conversion on rawgen CR2 files: worked conversions, frame sizes, sliced streams
// of both samplings, the chroma neighbours at the edges, and develops through the front end.
#include "rawdec/sraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "canon_fixtures.h"
#include "maker_fixtures.h"
#include "rawdec/camera_tables.h"
#include "rawdec/canon.h"
#include "rawdec/canon_tif.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace sraw_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

// ---------------------------------------------------------------------------------------------
// sRAW
// ---------------------------------------------------------------------------------------------

// Where ColorData value k lies in a rawgen CR2 (little-endian; the maker notes in the EXIF
// directory).
std::uint64_t color_data_value_at(Bytes& f, std::uint64_t k) {
    // Each step takes the directory entry of a tag, skips 8 bytes (tag, type and count) to its
    // value field and reads the file offset held there: 34665 leads to the EXIF directory, 37500
    // to the maker notes, 0x4001 to the ColorData array.
    const std::uint64_t exif = le32_at(f, entry_in(f, chain_dir(f, 0), 34665) + 8 - f.data());
    const std::uint64_t notes = le32_at(f, entry_in(f, exif, 37500) + 8 - f.data());
    // ColorData values are 16 bits wide, so value k lies 2 * k bytes into the array; value 78 is
    // at byte 156.
    return le32_at(f, entry_in(f, notes, 0x4001) + 8 - f.data()) + 2 * k;
}

TEST(Sraw, WorkedConversions) {
    coding::CanonSrawLayout hue;
    hue.version = kSrawHue;
    hue.conversion = 16;
    // Both chroma samples sit at the bias, yet the channels differ from the luma by +22, -17 and
    // +28: the hue term alone moves them apart.
    EXPECT_EQ(sraw_pixel(hue, 1000, 16384, 16384), (std::array<std::int64_t, 3>{1022, 983, 1028}));
    coding::CanonSrawLayout offset;
    offset.version = kSrawLumaOffset;
    offset.conversion = 512;
    // 400 - 512 = -112 in all three channels. sraw_pixel hands back the negative value as it is,
    // and clamping is left to sraw_level.
    EXPECT_EQ(sraw_pixel(offset, 400, 16384, 16384),
              (std::array<std::int64_t, 3>{-112, -112, -112}));
    // A level of 1024 is a gain of one. The result is held to 16 bits: -112 becomes 0, 40000 *
    // 2048 / 1024 = 80000 becomes 65535, and 40000 * 1536 / 1024 = 60000 passes.
    EXPECT_EQ(sraw_level(-112, 1024), 0);
    EXPECT_EQ(sraw_level(40000, 2048), 65535);
    EXPECT_EQ(sraw_level(40000, 1024), 40000);
    EXPECT_EQ(sraw_level(40000, 1536), 60000);
    // The hue depends on the first argument and on the body. The same argument 2 gives a hue for
    // one body and an error for another, so an unknown body is refused rather than converted with
    // a default.
    EXPECT_EQ(sraw_hue_for_body(4, "Canon EOS 7D"), 16u);
    EXPECT_EQ(sraw_hue_for_body(2, "Canon EOS 60D"), 2u);
    EXPECT_EQ(sraw_hue_for_body(2, "Canon EOS 40D").error(),
              RawdecError::not_here("an sRAW of a body whose conversion is not known"));
}

TEST(Sraw, FrameSizes) {
    coding::CanonSrawLayout l;
    l.h_sampling = 2;
    l.v_sampling = 2;
    l.jpeg_width = 100;
    l.jpeg_height = 50;
    // Slices read as a count, the width of those slices and the width of the last: 1 * 240 + 360 =
    // 600 samples, which is one row of 100 MCUs at 6 samples each (4 luma, 2 chroma). The 30000
    // samples then make 50 MCU rows, hence 200 x 100 pixels.
    l.slices = {1, 240, 360};
    EXPECT_EQ(sraw_frame_size(l), (std::pair<std::uint64_t, std::uint64_t>{200, 100}));
    // A row of 601 samples is no whole number of 6-sample MCUs, so no frame size can be given.
    l.slices = {1, 240, 361};
    EXPECT_FALSE(sraw_frame_size(l));
    // Without slices the size comes straight from the JPEG frame: 100 * 2 by 50 * 2.
    l.slices = {};
    EXPECT_EQ(sraw_frame_size(l), (std::pair<std::uint64_t, std::uint64_t>{200, 100}));
}

// The conversion of one pixel from the MCUs of an un-sliced image, written from the rules.
std::array<std::uint16_t, 3> expected_pixel(const Samples& mcus, std::uint64_t cols,
                                            std::uint64_t rows_of_mcus, std::uint32_t h,
                                            std::uint32_t v, std::uint64_t ow, std::uint64_t oh,
                                            std::uint64_t y, std::uint64_t x,
                                            const coding::CanonSrawLayout& l) {
    // An MCU holds its h * v luma samples first, then two chroma samples.
    const std::uint32_t s = h * v + 2;
    // MCU columns and rows that reach the output, rounded up so that a partly used MCU counts.
    // They bound the chroma neighbours only; the stride through the samples stays cols, which may
    // be larger.
    const std::uint64_t jn = (ow + h - 1) / h;
    const std::uint64_t in = (oh + v - 1) / v;
    (void)rows_of_mcus;
    const std::uint64_t i = y / v;
    const std::uint64_t j = x / h;
    const std::uint64_t m = y % v;
    const std::uint64_t p = x % h;
    const auto at = [&](std::uint64_t ii, std::uint64_t jj, std::uint64_t k) -> std::int64_t {
        return mcus[(ii * cols + jj) * s + k];
    };
    // The mean rounds a half upwards: 3 and 4 give 4. Averaging down first and across second
    // therefore fixes the exact result, and another order could differ by one.
    const auto avg = [](std::int64_t a, std::int64_t b) { return (a + b + 1) >> 1; };
    // At the last column or row the neighbour is the MCU itself, so the average leaves its chroma
    // unchanged. With 48 columns and h = 2, pixel 47 has j = 23 and j2 = 23.
    const std::uint64_t j2 = std::min(j + 1, jn - 1);
    const std::uint64_t i2 = std::min(i + 1, in - 1);
    std::array<std::int64_t, 2> c{};
    for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t q = h * v + k;
        // Chroma is sited on the first row and column of an MCU. A pixel on the second row takes
        // the mean with the MCU below, and one on the second column the mean with the MCU to the
        // right.
        const std::int64_t left = m == 0 ? at(i, j, q) : avg(at(i, j, q), at(i2, j, q));
        const std::int64_t right = m == 0 ? at(i, j2, q) : avg(at(i, j2, q), at(i2, j2, q));
        c[k] = p == 0 ? left : avg(left, right);
    }
    // Luma is stored row by row inside the MCU: in a 2 x 2 MCU the pixel at m = 1, p = 0 is sample
    // 2.
    const auto rgb = sraw_pixel(l, at(i, j, m * h + p), c[0], c[1]);
    return {sraw_level(rgb[0], l.levels[0]), sraw_level(rgb[1], l.levels[1]),
            sraw_level(rgb[2], l.levels[2])};
}

TEST(Sraw, ConvertsSlicedStreamsOfBothSamplings) {
    struct Case {
        std::uint32_t v;
        std::array<std::uint32_t, 3> slices;  // in samples of the MCU rows
        std::int16_t version;
        std::uint32_t level_index;
    };
    // 2 x 1: 24 MCU columns of 4 samples (96 per row); 2 x 2: 6 samples (144).
    const Case cases[] = {
        {1, {2, 32, 32}, 3, 78},
        {2, {1, 72, 72}, 12, 128},
        {1, {}, 10, 123},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(48, 12, "Canon EOS 40D");
        o.sraw_h = 2;
        o.sraw_v = c.v;
        o.slices = c.slices;
        o.color_data_version = c.version;
        o.sraw_levels = {1500, 1024, 1024, 1800};
        Samples mcus;
        const Bytes file = cr2(o, &mcus);
        const auto f = decode_cr2(file);
        ASSERT_TRUE(f) << c.version << ": " << f.error().message();
        EXPECT_EQ(f->width, 48u);
        EXPECT_EQ(f->height, 12u);
        EXPECT_EQ(f->photometric, 34892u);
        EXPECT_EQ(f->samples_per_pixel, 3u);
        EXPECT_EQ(f->white_levels, std::vector<double>{16383});
        const auto& layout = *std::get<coding::CanonSraw>(f->coding).layout;
        EXPECT_EQ(layout.version, kSrawLumaOffset);
        EXPECT_EQ(layout.conversion, c.version == 3 ? 512u : 0u);
        // The file stores four levels with green twice; the layout keeps R, G and B in its first
        // three places, so 1800 moves from index 3 to index 2.
        EXPECT_EQ(layout.levels, (std::array<std::int32_t, 4>{1500, 1024, 1800, 0}));
        EXPECT_EQ(layout.output_width, 48u);  // the unmargined row: its active size
        {
            // The levels are the version's ColorData values: R and B at the index, G after it.
            Bytes edited = file;
            // The edit goes to a copy because the untouched file is converted further down. Byte
            // offsets 0 and 6 are values 0 and 3 of the group, little-endian: 0x0800 is 2048 and
            // 0x0258 is 600.
            const std::uint64_t at = color_data_value_at(edited, c.level_index);
            edited[at] = 0x00;  // R 2048
            edited[at + 1] = 0x08;
            edited[at + 6] = 0x58;  // B 600
            edited[at + 7] = 0x02;
            const auto g = decode_cr2(edited);
            ASSERT_TRUE(g) << g.error().message();
            EXPECT_EQ(std::get<coding::CanonSraw>(g->coding).layout->levels,
                      (std::array<std::int32_t, 4>{2048, 1024, 600, 0}))
                << c.version;
        }
        const RawPiece& piece = f->pieces.front();
        const auto rgb = convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout);
        ASSERT_TRUE(rgb) << rgb.error().message();
        ASSERT_EQ(rgb->size(), 48u * 12 * 3);
        // The points cover a pixel on its chroma site (0, 0), ones that need averages (1, 1 and 5,
        // 17), and the right and bottom edges, where the neighbours clamp. In 2 x 2 sampling pixel
        // (11, 47) clamps both ways.
        for (const auto& [y, x] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                                   {1, 1},
                                   {5, 17},
                                   {11, 47},
                                   {10, 46},
                                   {3, 46}}) {
            const auto want = expected_pixel(mcus, 24, 12 / c.v, 2, c.v, 48, 12, y, x, layout);
            const std::uint16_t* got = rgb->data() + (y * 48 + x) * 3;
            EXPECT_EQ((std::array<std::uint16_t, 3>{got[0], got[1], got[2]}), want)
                << c.version << " at " << y << ", " << x;
        }
    }
}

TEST(Sraw, UnslicesTheStreamInSliceOrder) {
    // 2 x 1 sampling, 3 MCU columns, 2 MCU rows, slices (2, 4, 4): E = 12, two rows; un-sliced
    // row 0 is stream samples 0-3, 8-11, 16-19 and row 1 is 4-7, 12-15, 20-23. The stream's luma
    // sample k is 1000 + k and every chroma sample the bias, so each pixel shows its luma.
    Samples stream(24);
    for (std::uint64_t k = 0; k < stream.size(); ++k) {
        // In each group of four the first two samples are luma and the last two chroma.
        stream[k] = k % 4 < 2 ? static_cast<std::uint16_t>(1000 + k) : 16384;
    }
    rawgen::LjpegOptions j;
    // The chroma bias 16384 is one more than 14 bits can hold, so the stream needs 15.
    j.precision = 15;
    j.components = 3;
    j.h_sampling = 2;
    j.v_sampling = 1;
    j.width = 6;
    j.height = 2;
    const Bytes coded = rawgen::write_ljpeg(rawgen::sraw_differences(stream, 3, 2, 4, 15), j);
    coding::CanonSrawLayout layout;
    layout.slices = {2, 4, 4};
    layout.h_sampling = 2;
    layout.v_sampling = 1;
    // The layout counts MCUs here, 3 across, while the frame written above is 6 wide;
    // sraw_frame_size multiplies by the sampling to get back to 6.
    layout.jpeg_width = 3;
    layout.jpeg_height = 2;
    layout.version = kSrawLumaOffset;
    // Unit levels in all three channels let the luma reach the output unscaled, so a misplaced
    // sample shows up directly as a wrong number.
    layout.levels = {1024, 1024, 1024, 0};
    ASSERT_EQ(sraw_frame_size(layout), (std::pair<std::uint64_t, std::uint64_t>{6, 2}));
    layout.output_width = 6;
    layout.output_height = 2;
    const auto rgb = convert_sraw(coded, layout);
    ASSERT_TRUE(rgb) << rgb.error().message();
    // The first slice is stream samples 0 to 7, four for each row, so row 1 starts at 1004 and row
    // 0 goes on in the second slice at 1008.
    const std::uint16_t want[2][6] = {{1000, 1001, 1008, 1009, 1016, 1017},
                                      {1004, 1005, 1012, 1013, 1020, 1021}};
    for (std::uint64_t y = 0; y < 2; ++y) {
        for (std::uint64_t x = 0; x < 6; ++x) {
            const std::uint16_t* px = rgb->data() + (y * 6 + x) * 3;
            EXPECT_EQ((std::array<std::uint16_t, 3>{px[0], px[1], px[2]}),
                      (std::array<std::uint16_t, 3>{want[y][x], want[y][x], want[y][x]}))
                << y << ", " << x;
        }
    }
}

TEST(Sraw, ChromaNeighboursClipToTheOutput) {
    // An output of 5 columns (H = 2): column 4 belongs to MCU column 2, the last that reaches the
    // output, and takes its chroma alone although the coded frame has more MCUs.
    rawgen::Cr2Options o = cr2_options(8, 2, "Canon EOS 40D");
    o.sraw_h = 2;
    o.sraw_v = 1;
    Samples mcus;
    const Bytes file = cr2(o, &mcus);
    const auto f = decode_cr2(file);
    ASSERT_TRUE(f) << f.error().message();
    // A copy, so the output size can be changed while the decoded frame keeps its own layout.
    coding::CanonSrawLayout layout = *std::get<coding::CanonSraw>(f->coding).layout;
    layout.output_width = 5;
    const RawPiece& piece = f->pieces.front();
    const auto rgb = convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout);
    ASSERT_TRUE(rgb) << rgb.error().message();
    for (std::uint64_t x = 0; x < 5; ++x) {
        // The stride stays at the 4 MCUs of the coded row, and only the output width drops to 5,
        // which gives (5 + 1) / 2 = 3 usable MCU columns.
        const auto want = expected_pixel(mcus, 4, 2, 2, 1, 5, 2, 0, x, layout);
        const std::uint16_t* got = rgb->data() + x * 3;
        EXPECT_EQ((std::array<std::uint16_t, 3>{got[0], got[1], got[2]}), want) << x;
    }
    // An empty output is refused with the same error as one that exceeds the frame.
    layout.output_width = 0;
    layout.output_height = 0;
    EXPECT_EQ(convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout).error(),
              RawdecError::damaged("an sRAW image larger than its frame"));
    // Ten columns exceed the 8 that the frame holds, although the height still fits.
    layout.output_width = 10;
    layout.output_height = 2;
    EXPECT_EQ(convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout).error(),
              RawdecError::damaged("an sRAW image larger than its frame"));
}

TEST(Sraw, DevelopsThroughTheThreeColourRoad) {
    for (const std::uint32_t v : {1u, 2u}) {
        rawgen::Cr2Options o = cr2_options(64, 32, "Canon EOS 40D");
        o.sraw_h = 2;
        o.sraw_v = v;
        const Bytes file = cr2(o);
        const auto developed = developed_of(file);
        ASSERT_TRUE(developed) << developed.error().message();
        EXPECT_EQ(developed->width, 64u);
        EXPECT_EQ(developed->height, 32u);
    }
    // A frame without its stream, or whose stream leaves the file, stops the develop as data it
    // could not read.
    rawgen::Cr2Options o = cr2_options(64, 32, "Canon EOS 40D");
    o.sraw_h = 2;
    o.sraw_v = 1;
    const Bytes sraw_file = cr2(o);
    const auto prepared = prepare_develop(sraw_file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    for (const bool empty : {true, false}) {
        // Each round damages a fresh copy, so the second case starts from a whole frame and not
        // from one whose pieces are already gone.
        PreparedRaw cut = *prepared;
        if (empty) {
            cut.frame.pieces.clear();
        } else {
            // The piece starts behind the file's headers, so a length equal to the whole file runs
            // past its end.
            cut.frame.pieces.front().length = sraw_file.size();
        }
        // Preparing succeeded above, so the failure arises in the develop itself, and both kinds
        // of damage must report the same error.
        const auto stopped = develop_raw(sraw_file, cut, cut.options, nullptr, DevelopClock::now());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(),
                  RawdecError::damaged("the develop stopped on data it could not read"));
    }
}

}  // namespace
}  // namespace sraw_cases
}  // namespace tervix::rawdec
