// The Sony ARW reader and its codings: the tone curve, the compressed blocks and their rows, the
// SR2 cipher, the version 1 stream; the reader's codings, levels and balance from rawgen files of
// every kind, each refusal in its words, and every coding unpacked and developed through the
// front end's steps.
#include "rawdec/sony.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "maker_develop.h"
#include "maker_fixtures.h"
#include "rawdec/arw1.h"
#include "rawdec/camera_tables.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/sony_codec.h"
#include "rawdec/sony_ycc.h"
#include "rawgen/rawgen.h"
#include "rawgen/sony.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace sony_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using rawgen::ArwCoding;
using rawgen::ArwLevels;
using namespace testing;

// ---------------------------------------------------------------------------------------------
// Tone curve
// ---------------------------------------------------------------------------------------------

TEST(SonyToneCurve, EmptySegmentsGiveTheSteepestSlopeFromZero) {
    const auto curve = build_sony_tone_curve({0, 0, 0, 0});
    ASSERT_EQ(curve.size(), kSonyToneCurveSize);
    for (std::size_t i = 0; i < curve.size(); ++i) ASSERT_EQ(curve[i], 32 * i) << i;
    EXPECT_EQ(curve.back(), 65504);
}

TEST(SonyToneCurve, AgreesWithAnIndependentCurveAlsoWhenKnotsFall) {
    // Falling knots make the segment sums wrap modulo 2^32 before they saturate.
    for (const std::array<std::uint32_t, 4> knots :
         {std::array<std::uint32_t, 4>{8000, 10400, 12900, 14100}, {4000, 4000, 16000, 16000},
          {12000, 2000, 9000, 400}, {65535, 65535, 65535, 65535}}) {
        EXPECT_EQ(build_sony_tone_curve(knots), rawgen::sony_tone_curve(knots)) << knots[0];
    }
    // The first segment has slope 1: entry i is 2i up to the first knot.
    const auto curve = build_sony_tone_curve({8000, 10400, 12900, 14100});
    EXPECT_EQ(curve[1000], 2000);
    EXPECT_EQ(curve[1001], 2000 + 2 * 2);
    EXPECT_EQ(expand_tone_curve({0, 2000, 2600, 3225, 3525, UINT32_MAX}, 1000, 1002),
              (Samples{2000, 2004}));
}

// ---------------------------------------------------------------------------------------------
// Compressed blocks and rows
// ---------------------------------------------------------------------------------------------

// A block from its header fields and up to fifteen 7-bit fields from bit 30 on (bits past 127
// are dropped: the decoder reads them from the block's low bits).
Bytes block(std::uint32_t max, std::uint32_t min, std::uint32_t imax, std::uint32_t imin,
            std::span<const std::uint32_t> fields) {
    unsigned __int128 b = max | min << 11 | imax << 22 | imin << 26;
    std::uint32_t p = 30;
    for (const std::uint32_t f : fields) {
        if (p < 128) b |= static_cast<unsigned __int128>(f & 0x7F) << p;
        p += 7;
    }
    Bytes out(16);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(b >> (8 * i));
    return out;
}

TEST(SonyBlocks, HeaderCasesDecodeAsTheLayoutSays) {
    struct Case {
        std::string name;
        std::uint32_t max, min, imax, imin;
        std::vector<std::uint32_t> fields;
        Samples expected;  // the block's 16 samples in order
    };
    const std::vector<std::uint32_t> ones(14, 1);
    const std::vector<std::uint32_t> tops(14, 127);
    const Case cases[] = {
        // Equal indices: fifteen fields, the last from bits 0-6 (1000 & 127 = 104).
        {"equal indices", 1000, 900, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         {901, 902, 903, 1000, 904, 905, 906, 907, 908, 909, 910, 911, 912, 913, 914, 1004}},
        // max below min: shift 0, offsets from min.
        {"max below min", 100, 500, 0, 1, tops,
         {100, 500, 627, 627, 627, 627, 627, 627, 627, 627, 627, 627, 627, 627, 627, 627}},
        // A spread of 1024 or more shifts by 4 and caps at 2047.
        {"shift 4 capped", 2047, 1000, 15, 0, tops,
         {1000, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047,
          2047, 2047}},
        // A spread of 200 shifts by 1.
        {"shift 1", 400, 200, 0, 15, ones,
         {400, 202, 202, 202, 202, 202, 202, 202, 202, 202, 202, 202, 202, 202, 202, 200}},
    };
    for (const Case& c : cases) {
        const Bytes coded = block(c.max, c.min, c.imax, c.imin, c.fields);
        Samples row(32, 0xFFFF);
        decode_arw2_row(coded, std::span(row).first(16));
        // One block fills the even positions 0, 2, ..., 14 of a 16-sample row.
        for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(row[2 * j], c.expected[j]) << c.name << j;
        decode_arw2_row(coded, row);
        for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(row[2 * j], c.expected[j]) << c.name << j;
        for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(row[2 * j + 1], 0xFFFF) << c.name << j;
    }
}

// Pairs of blocks that fill 32 samples take a road of their own; a last block with only its even
// positions in the row is decoded on its own. Both agree on every header: equal and distinct
// positions at either end, max below min, spreads at each shift's bounds, fields at 0 and 127,
// random bytes.
TEST(SonyBlocks, WholePairsDecodeAsBlockByBlock) {
    std::uint32_t seed = 99;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<Bytes> blocks;
    const std::vector<std::uint32_t> zeros(15, 0);
    const std::vector<std::uint32_t> tops(15, 127);
    for (const std::uint32_t imax : {0u, 1u, 7u, 14u, 15u}) {
        for (const std::uint32_t imin : {0u, 1u, 8u, 15u}) {
            for (const auto& [max, min] :
                 {std::pair{1000u, 900u}, std::pair{100u, 500u}, std::pair{127u, 0u},
                  std::pair{128u, 0u}, std::pair{1151u, 128u}, std::pair{2047u, 1023u},
                  std::pair{2047u, 0u}, std::pair{1200u, 1200u}}) {
                std::vector<std::uint32_t> fields(15);
                for (auto& f : fields) f = next() & 0x7F;
                blocks.push_back(block(max, min, imax, imin, fields));
                blocks.push_back(block(max, min, imax, imin, zeros));
                blocks.push_back(block(max, min, imax, imin, tops));
            }
        }
    }
    for (int i = 0; i < 64; ++i) {
        Bytes b(16);
        for (auto& x : b) x = static_cast<std::uint8_t>(next());
        blocks.push_back(b);
    }
    // In a row of 63 samples, blocks 0 and 1 fill 0-31 as a pair and block 2 fills the even
    // positions 32-62 on its own.
    const auto row_of = [](const Bytes& first, const Bytes& second) {
        Bytes coded = first;
        coded.insert(coded.end(), second.begin(), second.end());
        coded.insert(coded.end(), first.begin(), first.end());
        Samples row(63, 0xFFFF);
        decode_arw2_row(coded, row);
        return row;
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Bytes& x = blocks[i];
        const Bytes& y = blocks[(i * 7 + 3) % blocks.size()];
        const Samples xyx = row_of(x, y);
        const Samples yxy = row_of(y, x);
        for (std::size_t j = 0; j < 16; ++j) {
            EXPECT_EQ(xyx[2 * j], xyx[32 + 2 * j]) << "block " << i << " sample " << j;
            EXPECT_EQ(xyx[2 * j + 1], yxy[32 + 2 * j]) << "block " << i << " sample " << j;
        }
    }
}

TEST(SonyBlocks, RoundTripAnEncodedFrame) {
    Samples codes = rawgen::make_mosaic(96, 6, 11, 4);
    const Bytes coded = rawgen::encode_arw_blocks(codes, 96, 6);
    Samples out(96 * 6, 0);
    std::mutex lock;
    decode_arw2(coded, 96, 6, [&](std::uint64_t r, std::span<const std::uint16_t> s) {
        std::lock_guard guard(lock);
        std::copy(s.begin(), s.end(), out.begin() + static_cast<std::ptrdiff_t>(r * 96));
    });
    EXPECT_EQ(out, codes);
}

TEST(SonyRows, RowsPastTheDataAndUncoveredPositions) {
    struct Case {
        std::uint64_t width, height, bytes;
        std::vector<std::uint64_t> rows;  // rows the sink sees
    };
    for (const Case& c : {Case{64, 4, 160, {0, 1}}, Case{64, 4, 256, {0, 1, 2, 3}},
                          Case{48, 3, 144, {0, 1, 2}}, Case{40, 2, 80, {0, 1}},
                          Case{64, 0, 256, {}}}) {
        const Bytes coded(c.bytes, 0xA7);
        std::vector<std::atomic<int>> seen(c.height);
        std::vector<Samples> rows(c.height);
        decode_arw2(coded, c.width, c.height, [&](std::uint64_t r, std::span<const std::uint16_t> s) {
            seen[r].fetch_add(1);
            rows[r].assign(s.begin(), s.end());
        });
        std::vector<std::uint64_t> got;
        for (std::uint64_t r = 0; r < c.height; ++r) {
            EXPECT_LE(seen[r].load(), 1);
            if (seen[r].load() == 1) got.push_back(r);
        }
        EXPECT_EQ(got, c.rows) << c.width << " " << c.bytes;
        for (const std::uint64_t r : got) {
            ASSERT_EQ(rows[r].size(), c.width);
            for (std::uint64_t x = 0; x < c.width; ++x) {
                // Width 48: the odd positions past 32 have no block; width 40: none past 31.
                const bool uncovered = (c.width == 48 && x > 32 && x % 2 == 1) ||
                                       (c.width == 40 && x >= 32);
                if (uncovered) {
                    EXPECT_EQ(rows[r][x], 0) << x;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// SR2 cipher
// ---------------------------------------------------------------------------------------------

TEST(Sr2Cipher, UndoesTheCameraCipherAndLeavesTrailingBytes) {
    Bytes plain(37);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    for (const std::uint32_t key : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        Bytes data = plain;
        rawgen::encipher_sr2(data, key);
        EXPECT_NE(Bytes(data.begin(), data.begin() + 36), Bytes(plain.begin(), plain.begin() + 36));
        EXPECT_EQ(data[36], plain[36]);
        decipher_sr2(data, key);
        EXPECT_EQ(data, plain) << key;
    }
    Bytes other = plain;
    rawgen::encipher_sr2(other, 5);
    decipher_sr2(other, 6);
    EXPECT_NE(other, plain);
}

// ---------------------------------------------------------------------------------------------
// Version 1 stream
// ---------------------------------------------------------------------------------------------

TEST(Arw1Stream, AllOnesRiseByOneDownTheColumnsRightToLeft) {
    // 3 x 4: twelve samples of code "11" and one bit "1": 36 bits.
    Samples out(12, 0);
    ASSERT_TRUE(decode_arw1(Bytes(5, 0xFF), 3, 4, 4, out));
    // Column 2 first, rows 0, 2, 1, 3; then column 1, then column 0.
    EXPECT_EQ(out, (Samples{9, 5, 1, 11, 7, 3, 10, 6, 2, 12, 8, 4}));
    Samples kept(12, 0);
    ASSERT_TRUE(decode_arw1(Bytes(5, 0xFF), 3, 4, 3, kept));
    EXPECT_EQ(kept, (Samples{9, 5, 1, 11, 7, 3, 10, 6, 2, 0, 0, 0}));
}

TEST(Arw1Stream, ErrorsInTheDecodersWords) {
    Samples out(16, 0);
    EXPECT_EQ(decode_arw1(Bytes(16, 0), 4, 4, 4, out).error(), kArw1LongDifference);
    EXPECT_EQ(decode_arw1(Bytes(16, 0xFF), 0, 4, 4, out).error(), kArw1EmptyFrame);
    EXPECT_EQ(decode_arw1(Bytes(16, 0xFF), 5, 4, 4, out).error(), kArw1EmptyFrame);
    // "011" adds nothing: a stream of 011 011 ... keeps every sum at 0.
    Bytes zeros_diff;
    for (int i = 0; i < 8; ++i) zeros_diff.push_back(i % 3 == 0 ? 0x6D : i % 3 == 1 ? 0xB6 : 0xDB);
    Samples flat(16, 7);
    ASSERT_TRUE(decode_arw1(zeros_diff, 4, 4, 4, flat));
    EXPECT_EQ(flat, Samples(16, 0));
}

TEST(Arw1Stream, RoundTripsTheEncoderAcrossColumns) {
    const Samples mosaic = rawgen::make_mosaic(33, 9, 12, 2);
    const Bytes coded = rawgen::encode_arw1(mosaic, 33, 9);
    Samples out(33 * 9, 0);
    ASSERT_TRUE(decode_arw1(coded, 33, 9, 9, out));
    EXPECT_EQ(out, mosaic);
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

rawgen::ArwOptions options(ArwCoding coding, std::uint64_t w = 128, std::uint64_t h = 64) {
    rawgen::ArwOptions o;
    o.width = w;
    o.height = h;
    o.coding = coding;
    o.tile = 32;
    return o;
}

std::uint32_t mosaic_bits(ArwCoding c) {
    return c == ArwCoding::Compressed ? 11 : c == ArwCoding::Plain16 || c == ArwCoding::Lossless
                                                 ? 14
                                                 : 12;
}

Bytes arw(const rawgen::ArwOptions& o, Samples* written = nullptr) {
    const std::uint64_t rows = o.coding == ArwCoding::Version1 ? o.height + 8 : o.height;
    Samples mosaic = rawgen::make_mosaic(o.width, rows, mosaic_bits(o.coding), 17);
    Bytes file = rawgen::make_arw(mosaic, o);
    if (written) *written = std::move(mosaic);
    return file;
}

TEST(ArwReader, CodingsUnpackAndDevelopToTheWrittenMosaic) {
    struct Case {
        ArwCoding coding;
        ArwLevels levels;
        std::size_t variant;  // of RawCoding
        std::uint32_t bits, compression;
        std::uint64_t height;
    };
    const Case cases[] = {
        {ArwCoding::Compressed, ArwLevels::Sr2, 5, 16, 32767, 64},
        {ArwCoding::Version1, ArwLevels::RawDirectory, 6, 12, 32767, 72},
        {ArwCoding::Packed12, ArwLevels::Sr2Ordered, 8, 12, 1, 64},
        {ArwCoding::Plain16, ArwLevels::RawDirectory, 0, 16, 1, 64},
        {ArwCoding::Lossless, ArwLevels::Sr2, 7, 14, 7, 64},
    };
    for (const Case& c : cases) {
        auto o = options(c.coding);
        o.levels = c.levels;
        Samples mosaic;
        const Bytes file = arw(o, &mosaic);
        ASSERT_EQ(choose_raw_reader(file), RawReader::Arw);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->coding.index(), c.variant);
        EXPECT_EQ(f->bits_per_sample, c.bits);
        EXPECT_EQ(f->compression, c.compression);
        EXPECT_EQ(f->height, c.height);
        EXPECT_EQ(f->piece_height, c.coding == ArwCoding::Lossless ? 32 : c.height);
        EXPECT_EQ(f->format, RawFormat::Arw);
        EXPECT_EQ(f->linearization.has_value(), c.coding == ArwCoding::Compressed);
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{2400, 1024, 1800, 1024}));
        EXPECT_EQ(f->as_shot_neutral, (std::vector<double>{1024.0 / 2400, 1.0, 1024.0 / 1800}));

        expect_unpacks_and_develops(file, mosaic, o.width, std::to_string(static_cast<int>(c.coding)));
    }
}

TEST(ArwReader, BlackLevelsByWhereTheyAreStated) {
    struct Case {
        ArwCoding coding;
        ArwLevels levels;
        std::vector<double> black;  // by CFA position (the ILCE-7M3's RGGB pattern)
    };
    const Case cases[] = {
        {ArwCoding::Packed12, ArwLevels::Sr2, {128, 129, 130, 131}},  // quartered
        {ArwCoding::Packed12, ArwLevels::RawDirectory, {512, 516, 520, 524}},
        {ArwCoding::Compressed, ArwLevels::Sr2, {512, 516, 520, 524}},
        {ArwCoding::Compressed, ArwLevels::Sr2Ordered, {512, 516, 520, 524}},
    };
    for (const Case& c : cases) {
        auto o = options(c.coding);
        o.levels = c.levels;
        o.black = {512, 516, 520, 524};
        const auto f = decode_arw(arw(o));
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->black_levels, c.black) << static_cast<int>(c.levels);
        EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    }
}

TEST(ArwReader, RefusesInItsOwnWords) {
    const auto with = [](ArwCoding coding, auto edit) {
        auto o = options(coding);
        edit(o);
        return arw(o);
    };
    using O = rawgen::ArwOptions;
    struct Case {
        std::string name;
        Bytes file;
        RawdecError error;
    };
    const auto not_here = [](RawdecReason r) { return RawdecError::not_here(r); };
    const Case cases[] = {
        {"raw directory of a preview", with(ArwCoding::Compressed, [](O& o) {
             o.raw_subfile_type = 1;
         }),
         not_here("no CFA raw frame")},
        {"raw data in IFD0", with(ArwCoding::Compressed, [](O& o) { o.raw_in_ifd0 = true; }),
         not_here("no CFA raw frame")},
        {"three knots", with(ArwCoding::Compressed, [](O& o) { o.knot_count = 3; }),
         not_here("no tone curve")},
        {"five knots", with(ArwCoding::Compressed, [](O& o) { o.knot_count = 5; }),
         not_here("no tone curve")},
        {"width not a multiple of 32", with(ArwCoding::Plain16, [](O& o) {
             o.width = 100;
             o.compression = 32767;
         }),
         not_here("a Sony coding not read here")},
        {"plain strip too short", with(ArwCoding::Packed12, [](O& o) { o.compression = 1; }),
         not_here("a Sony coding not read here")},
        {"unknown compression", with(ArwCoding::Plain16, [](O& o) { o.compression = 5; }),
         not_here("a Sony coding not read here")},
        {"missing tiles", with(ArwCoding::Lossless, [](O& o) { o.dropped_pieces = 1; }),
         RawdecError::damaged("the tile or strip layout")},
        {"no levels", with(ArwCoding::Compressed, [](O& o) { o.levels = ArwLevels::None; }),
         not_here("no stated black level")},
        {"a zero in the balance", with(ArwCoding::Compressed, [](O& o) { o.wb[1] = 0; }),
         not_here("no stated white balance")},
        {"a zero in the ordered balance", with(ArwCoding::Compressed, [](O& o) {
             o.levels = ArwLevels::Sr2Ordered;
             o.wb[3] = 0;
         }),
         not_here("no stated white balance")},
        {"unknown camera stating no pattern", with(ArwCoding::Compressed,
                                                   [](O& o) {
                                                       o.model = "ILCE-0";
                                                       o.cfa_tag = false;
                                                   }),
         not_here("a camera and frame size without geometry")},
        // Its stated frame is taken; the level is then what it lacks.
        {"unknown camera", with(ArwCoding::Compressed, [](O& o) { o.model = "ILCE-0"; }),
         not_here("no white level")},
        {"orientation 0", with(ArwCoding::Compressed, [](O& o) { o.orientation = 0; }),
         not_here("an orientation tag outside 1 to 8")},
        {"orientation 9", with(ArwCoding::Compressed, [](O& o) { o.orientation = 9; }),
         not_here("an orientation tag outside 1 to 8")},
        {"not a TIFF", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}, not_here("not a TIFF")},
    };
    for (const Case& c : cases) {
        const auto f = decode_arw(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
}

TEST(ArwReader, CodingChoicesAtTheirBoundaries) {
    // One byte more than a packed frame falls through to the compressed blocks.
    auto o = options(ArwCoding::Packed12);
    o.extra_bytes = 1;
    const auto padded = decode_arw(arw(o));
    ASSERT_TRUE(padded) << padded.error().message();
    EXPECT_TRUE(std::holds_alternative<coding::SonyArw2>(padded->coding));
    // Packed size but 14 bits stated: the compressed blocks too.
    o = options(ArwCoding::Packed12);
    o.bits = 14;
    const auto deep = decode_arw(arw(o));
    ASSERT_TRUE(deep);
    EXPECT_TRUE(std::holds_alternative<coding::SonyArw2>(deep->coding));
    // Version 1 is chosen by its kind tag whatever the data size, 8 rows taller.
    o = options(ArwCoding::Version1);
    const auto v1 = decode_arw(arw(o));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->height, 72);
    EXPECT_EQ(v1->active_area[2], 72);
    // A raw directory without NewSubfileType is taken.
    o = options(ArwCoding::Compressed);
    o.raw_subfile_type.reset();
    EXPECT_TRUE(decode_arw(arw(o)));
    // "DSC-R1" reads its 16-bit words big-endian.
    o = options(ArwCoding::Plain16);
    o.model = "DSC-R1";
    const auto r1 = decode_arw(arw(o));
    ASSERT_TRUE(r1) << r1.error().message();
    EXPECT_TRUE(std::holds_alternative<coding::Packed14>(r1->coding));
}

// A one-directory DSLR-A100 file: IFD0 points with SubIFDs to its stream and with DNGPrivateData
// to a block of the given bytes at the end of the file.
Bytes a100_file(const Bytes& block) {
    const auto write = [&](std::uint64_t at) {
        rawgen::TiffDir ifd0;
        ifd0.set_ascii(271, "SONY");
        ifd0.set_ascii(272, "DSLR-A100");
        ifd0.set(330, rawgen::kLong, {at});
        ifd0.set(50740, rawgen::kLong, {at});
        return rawgen::write_tiff(std::span(&ifd0, 1), true);
    };
    Bytes file = write(write(0).size());
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

// An MRI block holding an unrelated sub-block, then WBG with R, G, G2, B at its content + 4.
Bytes mri_block(std::array<std::uint16_t, 4> wb) {
    Bytes b = {0, 'M', 'R', 'I', 0, 0, 0, 0, 0, 'P', 'R', 'D', 2, 0, 0, 0, 9, 9,
               0, 'W', 'B', 'G', 12, 0, 0, 0, 1, 2, 3, 4};
    for (const std::uint16_t v : wb) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    b[4] = static_cast<std::uint8_t>(b.size() - 8);
    return b;
}

TEST(ArwReader, TheA100BalanceBlock) {
    // A WBG sub-block of four non-zero values passes the balance step; the table's size-free
    // row then gives no frame size. A zero value, or a block not marked MRI, has no balance.
    EXPECT_EQ(decode_arw(a100_file(mri_block({500, 256, 256, 400}))).error(),
              RawdecError::not_here("a camera and frame size without geometry"));
    EXPECT_EQ(decode_arw(a100_file(mri_block({500, 256, 0, 400}))).error(),
              RawdecError::not_here("no stated white balance"));
    Bytes unmarked = mri_block({500, 256, 256, 400});
    unmarked[1] = 'N';
    EXPECT_EQ(decode_arw(a100_file(unmarked)).error(),
              RawdecError::not_here("no stated white balance"));
    // Another model with one directory has no raw frame.
    Bytes other = a100_file(mri_block({500, 256, 256, 400}));
    const std::string_view model = "DSLR-A100";
    std::search(other.begin(), other.end(), model.begin(), model.end())[8] = '9';
    EXPECT_EQ(decode_arw(other).error(), RawdecError::not_here("no CFA raw frame"));
}

TEST(ArwReader, RecognitionFoldsTheMakersCase) {
    struct Case {
        std::string make;
        std::uint32_t compression;
        bool dng;
        bool arw;
    };
    for (const Case& c : {Case{"SONY", 0, false, true}, Case{"Sony", 0, false, true},
                          Case{"sony", 0, false, true}, Case{"SONY CORP", 0, false, false},
                          Case{"SONY", 0, true, false}, Case{"Hasselblad", 0, false, true},
                          Case{"HASSELBLAD", 0, true, false}}) {
        auto o = options(ArwCoding::Compressed);
        o.make = c.make;
        o.dng_version = c.dng;
        EXPECT_EQ(choose_raw_reader(arw(o)) == RawReader::Arw, c.arw) << c.make << c.dng;
    }
    // A Hasselblad body whose raw directory is not Sony-compressed is not an ARW.
    auto o = options(ArwCoding::Plain16);
    o.make = "Hasselblad";
    EXPECT_NE(choose_raw_reader(arw(o)), RawReader::Arw);
    // Table lookups do not fold case: "Sony" has no geometry row (and this file states no
    // pattern).
    o = options(ArwCoding::Compressed);
    o.make = "Sony";
    o.cfa_tag = false;
    EXPECT_EQ(decode_arw(arw(o)).error(),
              RawdecError::not_here("a camera and frame size without geometry"));
}

// ---------------------------------------------------------------------------------------------
// YCbCr frames
// ---------------------------------------------------------------------------------------------

// Luma of w x h, then Cb and Cr of w / 2 x h / v: gentle gradients around the neutral chroma.
Samples ycc_planes(std::uint64_t w, std::uint64_t h, std::uint32_t v) {
    Samples planes = rawgen::make_mosaic(w, h, 14, 9);
    const std::uint64_t n = (w / 2) * (h / v);
    for (std::uint64_t i = 0; i < n; ++i) planes.push_back(static_cast<std::uint16_t>(15383 + i % 2000));
    for (std::uint64_t i = 0; i < n; ++i) planes.push_back(static_cast<std::uint16_t>(17383 - i % 1500));
    return planes;
}

std::array<std::uint16_t, 3> ycc_to_rgb(std::uint16_t y, std::uint16_t cb16, std::uint16_t cr16) {
    const auto cb = static_cast<float>(static_cast<int>(cb16) - 16383);
    const auto cr = static_cast<float>(static_cast<int>(cr16) - 16383);
    const auto yf = static_cast<float>(y);
    const float r = std::floor(std::fma(cr, 1.402f, yf));
    const float g = std::floor(std::fma(cr, -0.71414f, std::fma(cb, -0.34414f, yf)));
    const float b = std::floor(std::fma(cb, 1.772f, yf));
    const auto out = [](float v) {
        return static_cast<std::uint16_t>(std::clamp(static_cast<double>(v) - 1024.0, 0.0, 65535.0));
    };
    return {out(r), out(g), out(b)};
}

rawgen::ArwOptions ycc_options(std::uint32_t v) {
    auto o = options(ArwCoding::Ycc, 96, 64);
    o.ycc_v = v;
    o.image_width = 80;  // the crop ends inside the last tile column and row
    o.image_height = 56;
    return o;
}

TEST(SonyYcc, TilesConvertAndAssembleToTheCrop) {
    for (const std::uint32_t v : {1u, 2u}) {
        const auto o = ycc_options(v);
        Samples planes = ycc_planes(o.width, o.height, v);
        const Bytes file = rawgen::make_arw(planes, o);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << f.error().message();
        const auto* ycc = std::get_if<coding::SonyYcc>(&f->coding);
        ASSERT_NE(ycc, nullptr);
        EXPECT_EQ(ycc->layout->params,
                  (std::array<std::uint64_t, 7>{32, 32, 2, v, 96, 80, 56}));
        EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{0, 0, 56, 80}));
        EXPECT_EQ(f->white_levels, std::vector<double>{16512.0});
        EXPECT_EQ(f->black_levels, std::vector<double>{0.0});
        EXPECT_TRUE(f->cfa_pattern.empty());
        const auto rgb = convert_sony_ycc(file, *ycc->layout);
        ASSERT_TRUE(rgb) << rgb.error().message();
        ASSERT_EQ(rgb->size(), 80u * 56 * 3);
        const std::uint16_t* luma = planes.data();
        const std::uint16_t* cb = luma + 96 * 64;
        const std::uint16_t* cr = cb + 48 * (64 / v);
        for (std::uint64_t y = 0; y < 56; ++y) {
            for (std::uint64_t x = 0; x < 80; ++x) {
                const std::uint64_t c = (y / v) * 48 + x / 2;
                const auto want = ycc_to_rgb(luma[y * 96 + x], cb[c], cr[c]);
                for (std::size_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(rgb->data()[(y * 80 + x) * 3 + k], want[k]) << v << " " << y << " " << x;
                }
            }
        }
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << developed.error().message();
        EXPECT_EQ(developed->width, 80);
        EXPECT_EQ(developed->height, 56);
    }
}

TEST(SonyYcc, WorkedValuesOfTheConversion) {
    EXPECT_EQ(ycc_to_rgb(1024, 16383, 16383), (std::array<std::uint16_t, 3>{0, 0, 0}));
    // The decoder agrees on flat tiles: black at Y 1024, 16383 at Y 17407, 0 below the offset.
    for (const auto& [y, want] : {std::pair{1024, 0}, std::pair{17407, 16383}, std::pair{0, 0}}) {
        // Two tiles: a YCbCr frame of one image-wide tile is not one the reader takes.
        auto o = options(ArwCoding::Ycc, 64, 32);
        o.image_width = 64;
        o.image_height = 32;
        Samples planes(64 * 32, static_cast<std::uint16_t>(y));
        planes.resize(planes.size() + 2 * 32 * 16, 16383);
        const Bytes file = rawgen::make_arw(planes, o);
        const auto f = decode_arw(file);
        ASSERT_TRUE(f) << f.error().message();
        const auto rgb = convert_sony_ycc(file, *std::get<coding::SonyYcc>(f->coding).layout);
        ASSERT_TRUE(rgb);
        EXPECT_EQ(*std::max_element(rgb->data(), rgb->data() + rgb->size()), want) << y;
        EXPECT_EQ(*std::min_element(rgb->data(), rgb->data() + rgb->size()), want) << y;
    }
}

// A 2 x 2 sampled YCbCr file of 3 x 2 tiles and the layout its reader gives.
struct YccFile {
    Bytes file;
    coding::SonyYccLayout layout;
};
YccFile ycc_file() {
    const auto o = ycc_options(2);
    Samples planes = ycc_planes(o.width, o.height, 2);
    YccFile out{rawgen::make_arw(planes, o), {}};
    const auto f = decode_arw(out.file);
    EXPECT_TRUE(f);
    if (f) out.layout = *std::get<coding::SonyYcc>(f->coding).layout;
    return out;
}

TEST(SonyYcc, TheLowestFailingTileIsReported) {
    auto [file, layout] = ycc_file();
    ASSERT_FALSE(layout.tiles.empty());
    layout.tiles[4].first = file.size();  // past the end
    EXPECT_EQ(convert_sony_ycc(file, layout).error(),
              RawdecError::damaged("a tile past the end of the file"));
    layout.tiles[1].second = 4;  // a stream cut to nothing: the decoder's own refusal first
    const auto first = convert_sony_ycc(file, layout);
    ASSERT_FALSE(first);
    EXPECT_NE(first.error(), RawdecError::damaged("a tile past the end of the file"));
}

// A tile whose origin lies past the crop shows nothing, but its stream is still decoded: a
// damaged one fails the frame as a visible one does.
TEST(SonyYcc, TilesPastTheCropStillDecode) {
    auto [file, layout] = ycc_file();
    ASSERT_FALSE(layout.tiles.empty());
    layout.params[5] = 60;  // the crop ends before the third tile column (x0 64)
    const auto whole = convert_sony_ycc(file, layout);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->size(), 60u * 56 * 3);
    for (const std::size_t past : {std::size_t{2}, std::size_t{5}}) {
        coding::SonyYccLayout cut = layout;
        cut.tiles[past].second = 4;  // a stream cut to nothing
        const auto done = convert_sony_ycc(file, cut);
        ASSERT_FALSE(done) << past;
        EXPECT_NE(done.error(), RawdecError::damaged("a tile past the end of the file")) << past;
    }
}

TEST(SonyYcc, ReaderRefusals) {
    struct Case {
        std::string name;
        rawgen::ArwOptions options;
        RawdecError error;
    };
    auto sampled = ycc_options(2);
    sampled.ycc_h = 4;
    auto wide = ycc_options(2);
    wide.image_width = 97;
    auto none = ycc_options(2);
    none.image_width = 0;
    for (const Case& c : {Case{"4 x 2", sampled, RawdecError::not_here("a YCbCr frame sampled otherwise")},
                          Case{"wider than the image", wide,
                               RawdecError::not_here("an M or S size without its image's size")},
                          Case{"no image size", none,
                               RawdecError::not_here("an M or S size without its image's size")}}) {
        Samples planes = ycc_planes(c.options.width, c.options.height, 2);
        const auto f = decode_arw(rawgen::make_arw(planes, c.options));
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name;
    }
}

TEST(ArwReader, SizedCameraRowsCutTheActiveArea) {
    const auto g = find_geometry("SONY", "ILCE-7RM4", 9600, 6376);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->active_width, 9568);
    EXPECT_EQ(g->active_height, 6376);
}

}  // namespace
}  // namespace sony_cases
}  // namespace tervix::rawdec
