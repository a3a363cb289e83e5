// The mosaic unpacking of lossless-JPEG tiles, DCT tiles, slices, alternating rows, 16-bit strips,
// MIPI rows, CFA planes and linear RGB pieces.
#include "develop_unpack_fixtures.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace develop_unpack_tiles_cases {
namespace {

using namespace unpack_test;

// The 200 x 150 frame fits in one tile of 256, needs four of 128 and twelve of 64. In the smaller
// sizes the window therefore crosses tile borders, and the right and bottom tiles reach past the
// frame.
TEST(LosslessJpegTiles, OneAndTwoComponentTilesLandInTheWindow) {
    struct Case {
        std::uint32_t components;
        std::uint64_t tile;
        std::uint32_t predictor;
    };
    // One tile (decoded one after another with parallel decoders) and many tiles (one per task).
    const std::vector<Case> cases = {{1, 256, 1}, {2, 256, 1}, {1, 64, 6},
                                     {2, 64, 1},  {1, 128, 1}, {2, 128, 1}};
    for (const Case& c : cases) {
        const auto mosaic = rawgen::make_mosaic(200, 150, 14, c.tile);
        rawgen::DngOptions o;
        o.width = 200;
        o.height = 150;
        o.tile = c.tile;
        o.components = c.components;
        o.predictor = c.predictor;
        const auto bytes = rawgen::make_ljpeg_dng(mosaic, o);
        auto frame = developable_frame(bytes);
        ASSERT_TRUE(frame);
        // The area has to be set before prepare_frame, which lays out the window from it. The odd
        // origin (7, 9) is expected to become (8, 10), while the ends 149 and 197 stay.
        frame->active_area = {7, 9, 149, 197};
        const auto p = prepare_frame(std::move(*frame), bytes, {});
        ASSERT_TRUE(p) << p.error().message();
        const auto m = unpack_mosaic(bytes, *p, nullptr);
        ASSERT_TRUE(m) << failure(m);
        EXPECT_EQ(to_vector(*m), cut(mosaic, 200, 8, 10, 149, 197))
            << c.components << " components, tile " << c.tile;
    }
}

// The DCT loses detail, so the expected frame is built from decode_dng_dct's own output and not
// from the source mosaic. What is tested is where the tiles land, not how exact the decoding is.
TEST(DctTiles, TilesDecodeIntoTheirPlaces) {
    const std::uint64_t tile = 16;
    const auto mosaic = rawgen::make_mosaic(40, 32, 12, 5);
    std::array<std::uint16_t, 64> q{};
    q.fill(1);
    HandFrame h = hand_frame(40, 32, 12, coding::Plain{}, {});
    h.p.frame.format = RawFormat::DngDct;
    h.p.frame.compression = 7;
    h.p.frame.piece_width = tile;
    h.p.frame.piece_height = tile;
    // The empty piece made by hand_frame is dropped; otherwise it would stand as the first tile
    // and shift the others by one place.
    h.p.frame.pieces.clear();
    Samples expected(40 * 32, 0);
    for (std::uint64_t ty = 0; ty < 2; ++ty) {
        for (std::uint64_t tx = 0; tx < 3; ++tx) {
            Samples t(tile * tile, 0);
            for (std::uint64_t y = 0; y < tile; ++y) {
                // Three tiles of 16 columns span 48, and the frame has 40. The third tile carries
                // 8 real columns, and the rest stay 0 and are left out of the expected frame too.
                for (std::uint64_t x = 0; x < tile && tx * tile + x < 40; ++x) {
                    t[y * tile + x] = mosaic[(ty * tile + y) * 40 + tx * tile + x];
                }
            }
            const auto stream = rawgen::encode_dct_tile(t, tile, tile, q);
            const auto decoded = decode_dng_dct(stream, tile, tile);
            ASSERT_TRUE(decoded);
            for (std::uint64_t y = 0; y < tile; ++y) {
                for (std::uint64_t x = 0; x < tile && tx * tile + x < 40; ++x) {
                    expected[(ty * tile + y) * 40 + tx * tile + x] = (*decoded)[y * tile + x];
                }
            }
            // The offset is the file size before the stream is appended, so this line has to come
            // before the insert. Tiles are listed row by row, left to right.
            h.p.frame.pieces.push_back({h.file.size(), stream.size()});
            h.file.insert(h.file.end(), stream.begin(), stream.end());
        }
    }
    EXPECT_EQ(unpack_hand(h), expected);
    // Tile 4 is the middle one of the second row. A length equal to the whole file, counted from
    // an offset above zero, must run past the end.
    h.p.frame.pieces[4].length = h.file.size();
    EXPECT_EQ(failure(unpack_mosaic(h.file, h.p, nullptr)),
              "damaged: a tile past the end of the file");
}

TEST(Vc5Frames, PieceEndingPastTheFileIsRefused) {
    HandFrame h = hand_frame(64, 64, 16, coding::Plain{}, rawgen::Bytes(100, 0));
    h.p.frame.compression = 9;
    // The piece holds 100 bytes from offset 4 in a file of 104. One byte more makes it end at 105,
    // the smallest overrun.
    h.p.frame.pieces[0].length += 1;
    EXPECT_EQ(failure(unpack_mosaic(h.file, h.p, nullptr)),
              "damaged: a tile past the end of the file");
}

// ---------------------------------------------------------------------------------------------
// In-house maker layouts
// ---------------------------------------------------------------------------------------------

// A one-component lossless JPEG carrying the samples in stream order.
rawgen::Bytes stream_of(const Samples& samples, std::uint64_t line) {
    // The sample count should be a multiple of the line, since the height is a whole division.
    // Precision 16 lets any 16-bit sample through, whatever depth the frame states.
    rawgen::LjpegOptions o;
    o.precision = 16;
    o.width = line;
    o.height = samples.size() / line;
    return rawgen::encode_ljpeg(samples, o);
}

// Two slices of 1728 and a last one of 1904 make up the 5360 columns. The stream gives both rows
// of a slice before the next slice begins.
TEST(CanonSlices, SlicesLandSideBySide) {
    const std::uint64_t width = 5360;
    const std::uint64_t height = 2;
    Samples stream(width * height);
    // Each sample holds its own stream position, so a wrong place shows up as a wrong value. There
    // are 10720 samples, which fit in 16 bits without repeating.
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint16_t>(i);
    HandFrame h = hand_frame(width, height, 14, coding::CanonSlices{2, 1728, 1904},
                             stream_of(stream, width), false);
    h.p.frame.format = RawFormat::Cr2;
    h.p.frame.compression = 7;
    const Samples m = unpack_hand(h);
    ASSERT_EQ(m.size(), width * height);
    for (std::uint64_t r = 0; r < height; ++r) {
        // The checks fall on slice edges. For row 1, column 1728 holds 3456 + 1728 = 5184, column
        // 3456 holds 6912 + 1904 = 8816, and the last column holds 10719, the end of the stream.
        EXPECT_EQ(m[r * width + 0], r * 1728);
        EXPECT_EQ(m[r * width + 1727], r * 1728 + 1727);
        EXPECT_EQ(m[r * width + 1728], 1728 * height + r * 1728);
        EXPECT_EQ(m[r * width + 3456], 3456 * height + r * 1904);
        EXPECT_EQ(m[r * width + 5359], 3456 * height + r * 1904 + 1903);
    }
}

TEST(CanonSlices, FrameOf3984ColumnsIsShiftedByTwoSamples) {
    const std::uint64_t width = 3984;
    const std::uint64_t height = 3;
    Samples stream(width * height);
    // Counting from 1 keeps 0 out of the stream, so the zeros expected at the end of the frame
    // cannot be mistaken for samples.
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint16_t>(i + 1);
    // One slice of the whole width (count 0): the unsliced frame is the stream.
    HandFrame h = hand_frame(width, height, 14, coding::CanonSlices{0, width, width},
                             stream_of(stream, width), false);
    h.p.frame.format = RawFormat::Cr2;
    h.p.frame.compression = 7;
    const Samples m = unpack_hand(h);
    ASSERT_EQ(m.size(), width * height);
    // The shift runs through the whole frame and not row by row: the last two columns of a row
    // hold the first two samples of the next. Nothing is left for the final two places, which are
    // 0.
    for (std::uint64_t i = 0; i + 2 < m.size(); ++i) ASSERT_EQ(m[i], stream[i + 2]) << i;
    EXPECT_EQ(m[m.size() - 2], 0);
    EXPECT_EQ(m[m.size() - 1], 0);
}

TEST(CanonSlices, SlicesWiderThanTheFrameStopTheDevelop) {
    const Samples stream(16, 1);
    // One slice of 6 and a last one of 6 cover 12 columns where the frame has 8. The stream itself
    // holds the full 16 samples, so the refusal is due to the slice widths.
    HandFrame h = hand_frame(8, 2, 14, coding::CanonSlices{1, 6, 6}, stream_of(stream, 8));
    h.p.frame.compression = 7;
    EXPECT_EQ(failure(unpack_mosaic(h.file, h.p, nullptr)),
              "damaged: " + std::string(kPieceOutsideFile.text()));
}

TEST(BlockTiles, EachJpegLineFillsTwoFullRowsOfTheTile) {
    // Tiles 3 samples wide: a JPEG line of 6 samples is (a, b, c, d) of columns 0 and 1 and the
    // upper pair of column 2; the lower row's column 2 holds 0, through the table like the rest.
    const Samples stream = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
    HandFrame h = hand_frame(3, 4, 14, coding::SonyLossless{}, stream_of(stream, 6));
    h.p.frame.compression = 7;
    // The first line gives 1, 2 and 5 to the upper row and 3 and 4 to the lower. Its sixth sample
    // has no column in a tile 3 wide and is dropped, as is 16 in the second line.
    EXPECT_EQ(unpack_hand(h), (Samples{1, 2, 5, 3, 4, 0, 11, 12, 15, 13, 14, 0}));
    // With 32 entries the table covers the largest sample, 16, so no value is clamped. The
    // filled-in 0 maps to 100, which shows that it passes through the table as well.
    Samples table(32);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(100 + i);
    h.p.frame.linearization = table;
    EXPECT_EQ(unpack_hand(h),
              (Samples{101, 102, 105, 103, 104, 100, 111, 112, 115, 113, 114, 100}));
}

// Decoded row 0 goes to the top, row 1 to the bottom, row 2 to the second place and row 3 to the
// third. With the coding's value at 0 the rows keep their decoded order.
TEST(LeafRows, AlternatingRowsFillFromTopAndBottom) {
    const Samples stream = {0, 0, 1, 1, 2, 2, 3, 3};  // decoded rows 0..3
    HandFrame h = hand_frame(2, 4, 14, coding::LeafJpeg{1}, stream_of(stream, 2));
    h.p.frame.compression = 7;
    EXPECT_EQ(unpack_hand(h), (Samples{0, 0, 2, 2, 3, 3, 1, 1}));
    h.p.frame.coding = coding::LeafJpeg{0};
    EXPECT_EQ(unpack_hand(h), stream);
}

TEST(HasselbladStrips, SixteenBitRowsInTheRecordsByteOrder) {
    coding::HasselbladLayout layout;
    // The file keeps its MM mark in both halves of the test, so the change from 0x0201 to 0x0102
    // comes from the layout's flag alone.
    layout.little_endian = 1;
    HandFrame h = hand_frame(2, 2, 16, coding::HasselbladStream{layout},
                             {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    h.p.frame.compression = 7;
    EXPECT_EQ(unpack_hand(h), (Samples{0x0201, 0x0403, 0x0605, 0x0807}));
    layout.little_endian = 0;
    h.p.frame.coding = coding::HasselbladStream{layout};
    EXPECT_EQ(unpack_hand(h), (Samples{0x0102, 0x0304, 0x0506, 0x0708}));
    // Two rows of two 16-bit samples need 8 bytes; one byte less is refused instead of being
    // filled up.
    h.p.frame.pieces[0].length = 7;
    EXPECT_EQ(failure(unpack_mosaic(h.file, h.p, nullptr)),
              "damaged: a Hasselblad strip shorter than its frame");
}

TEST(MipiRows, TenBitGroupsOfFiveBytes) {
    // A group is four high bytes and a fifth with the low pairs, first sample lowest. 0xE4 is 11
    // 10 01 00, so bytes 1, 2, 3, 4 become 4, 9, 14 and 19. The pitch of 6 leaves one padding byte
    // per row; the 0xFF there must not reach a sample.
    HandFrame h =
        hand_frame(4, 2, 10, coding::RaspberryPi{6},
                   {0x01, 0x02, 0x03, 0x04, 0xE4, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00});
    EXPECT_EQ(unpack_hand(h), (Samples{4, 9, 14, 19, 3, 0, 0, 0}));
    // At a pitch of 7 two rows take 14 bytes, and 12 follow the header. The second row's five
    // sample bytes alone would still fit, so the refusal shows that its padding is counted.
    h.p.frame.coding = coding::RaspberryPi{7};
    EXPECT_EQ(failure(unpack_mosaic(h.file, h.p, nullptr)),
              "damaged: a raw frame past the end of the file");
}

TEST(CfaPlanes, FourPlanesInterleaveIntoTheWindow) {
    const Samples p0 = {1, 2, 3, 4}, p1 = {11, 12, 13, 14}, p2 = {21, 22, 23, 24},
                  p3 = {31, 32, 33, 34};
    const std::array<std::span<const std::uint16_t>, 4> planes = {p0, p1, p2, p3};
    Samples mosaic(3 * 3, 0);
    // The planes make a stored frame of 4 x 4. Starting the window at an odd row and column makes
    // its first sample come from plane 3, so a mix-up of window and stored coordinates would pick
    // the wrong planes.
    const MosaicSink sink{mosaic, 1, 1, 3, 3, {}};  // stored rows 1..3, columns 1..3
    // The plane is twice the row's parity plus the column's, and the place within it is the halved
    // row and column. Stored (2, 3) is therefore plane 1, row 1, column 1, which holds 14.
    place_cfa_planes(sink, planes, 2, 2);
    // Stored (1, 1) is plane 3's first sample, (1, 2) plane 2's second, (2, 1) plane 1's third.
    EXPECT_EQ(mosaic, (Samples{31, 22, 32, 13, 4, 14, 33, 24, 34}));
}

// ---------------------------------------------------------------------------------------------
// Three-sample LinearRaw pieces, packed samples and level kernels
// ---------------------------------------------------------------------------------------------

TEST(LinearRgbPieces, UncompressedAndLosslessJpegPiecesFillTheFrame) {
    // A 3 x 2 frame in tiles of 2 x 2: the right column of tiles holds one pixel of its two.
    const Samples rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Cuts the tile that starts at column x0 and leaves 0 where it passes the frame's right edge.
    // For x0 = 2 the rows are 7, 8, 9, 0, 0, 0 and 16, 17, 18, 0, 0, 0; those zeros must not
    // appear in the result.
    const auto tile_of = [&](std::uint64_t x0) {
        Samples t(2 * 2 * 3, 0);
        for (std::uint64_t y = 0; y < 2; ++y) {
            for (std::uint64_t x = 0; x < 2 && x0 + x < 3; ++x) {
                for (int c = 0; c < 3; ++c) t[(y * 2 + x) * 3 + c] = rgb[(y * 3 + x0 + x) * 3 + c];
            }
        }
        return t;
    };
    for (const std::uint32_t compression : {1u, 7u}) {
        HandFrame h = hand_frame(3, 2, 16, coding::Plain{}, {});
        h.p.frame.samples_per_pixel = 3;
        h.p.frame.photometric = 34892;
        h.p.frame.compression = compression;
        h.p.frame.piece_width = 2;
        h.p.frame.piece_height = 2;
        h.p.frame.pieces.clear();
        for (const std::uint64_t x0 : {0u, 2u}) {
            const Samples t = tile_of(x0);
            rawgen::Bytes bytes;
            if (compression == 1) {
                // A packed row counts samples, 2 pixels of 3, hence 6. The JPEG below states its
                // width in pixels and the 3 as components.
                bytes = pack_rows(t, 6, 16, false);
            } else {
                rawgen::LjpegOptions o;
                o.precision = 16;
                o.components = 3;
                o.width = 2;
                o.height = 2;
                bytes = rawgen::encode_ljpeg(t, o);
            }
            h.p.frame.pieces.push_back({h.file.size(), bytes.size()});
            h.file.insert(h.file.end(), bytes.begin(), bytes.end());
        }
        const auto frame = read_linear_rgb_pieces(h.file, h.p);
        ASSERT_TRUE(frame) << failure(frame);
        EXPECT_EQ(to_vector(*frame), rgb) << compression;
        // The second piece now starts exactly at the end of the file, so not one of its bytes can
        // be read. The call has to name the piece instead of returning a half-filled frame.
        h.p.frame.pieces[1].offset = h.file.size();
        EXPECT_EQ(failure(read_linear_rgb_pieces(h.file, h.p)),
                  "damaged: a piece past the end of the file");
    }
}

}  // namespace
}  // namespace develop_unpack_tiles_cases
}  // namespace tervix::rawdec
