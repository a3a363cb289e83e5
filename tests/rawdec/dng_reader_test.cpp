// The DNG reader's structure: which directory holds the raw image, the frame size, the strip and
// tile layout with its checks, the DCT probe of the first tile, and every refusal with its text,
// on DNG files written by rawgen in both byte orders.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dng_fixtures.h"
#include "rawdec/dng.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace dng_reader_cases {
namespace {

using namespace std::string_view_literals;
using rawgen::Bytes;
using rawgen::TiffDir;
using testing::drop;
using testing::small_dng_dir;
using testing::write_dng;

// A second entry with the tag after the first (the writer keeps equal tags in insertion order).
void add_duplicate(TiffDir& d, std::uint16_t tag, std::uint16_t type,
                   std::vector<std::uint64_t> values) {
    // Appending to the field list directly leaves the first entry in place, which lets a case show
    // which of the two the reader uses.
    d.fields.push_back({tag, type, std::move(values)});
}

// The raw directory in strips of `rows` rows of a width x height frame of 16-bit samples.
TiffDir strips_dir(std::uint64_t width, std::uint64_t height, std::uint64_t rows) {
    // One directory carries both the raw image and the identity, so it can serve as IFD0 by
    // itself. A frame of 6 x 4 with 2 rows per strip gives two strips of 6 * 2 * 2 = 24 bytes.
    rawgen::PlainDngOptions o;
    o.width = width;
    o.height = height;
    o.rows_per_strip = rows;
    const std::vector<std::uint16_t> mosaic(width * height, 7);
    TiffDir raw = rawgen::plain_dng_raw_dir(mosaic, o);
    rawgen::add_plain_dng_identity(raw, o);
    return raw;
}

// The same frame cut into square tiles with sides of `tile` samples: 4 x 4 with a tile of 2 needs
// four tiles, 6 x 2 needs three in one row.
TiffDir tiles_dir(std::uint64_t width, std::uint64_t height, std::uint64_t tile) {
    rawgen::PlainDngOptions o;
    o.width = width;
    o.height = height;
    o.tile = tile;
    const std::vector<std::uint16_t> mosaic(width * height, 7);
    TiffDir raw = rawgen::plain_dng_raw_dir(mosaic, o);
    rawgen::add_plain_dng_identity(raw, o);
    return raw;
}

// Writes the directory and decodes the bytes in memory; the directory is taken by value, so a
// caller can pass a temporary or keep its own copy for later changes.
std::expected<RawFrame, RawdecError> read(TiffDir ifd0, bool little_endian = true) {
    return decode_dng(write_dng(std::move(ifd0), little_endian));
}

// A case holds a function and not the bytes, so its file is built when the case runs. The reason
// views a string literal, which outlives the table.
struct Refusal {
    std::string name;
    std::function<Bytes()> file;
    RawdecError::Kind kind;
    std::string_view reason;
};

// Starts from a new small directory on each call, so one case's change cannot leak into another.
// That directory decodes when left alone, which ties the refusal to the change.
Bytes changed(const std::function<void(TiffDir&)>& change) {
    TiffDir d = small_dng_dir();
    change(d);
    return write_dng(d);
}

// NotHere covers input that is no TIFF, no DNG or has no raw image; Damaged covers a DNG whose
// entries contradict each other, are absent or do not read. The table is built on the first call
// and lives until the program ends.
const std::vector<Refusal>& refusals() {
    using Kind = RawdecError::Kind;
    static const std::vector<Refusal> table = {
        {"empty file", [] { return Bytes{}; }, Kind::NotHere, "not a TIFF"},
        {"one byte", [] { return Bytes{'I'}; }, Kind::NotHere, "not a TIFF"},
        {"mixed order mark", [] { return Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}; }, Kind::NotHere,
         "not a TIFF"},
        {"BigTIFF", [] { return Bytes{'I', 'I', 43, 0, 8, 0, 8, 0, 16, 0, 0, 0, 0, 0, 0, 0}; },
         Kind::NotHere, "not a TIFF"},
        {"IFD0 outside the file", [] { return Bytes{'M', 'M', 0, 42, 0, 0, 1, 0}; }, Kind::NotHere,
         "no directory"},
        {"no DNGVersion", [] { return changed([](TiffDir& d) { drop(d, 50706); }); }, Kind::NotHere,
         "not a DNG"},
        {"DNGVersion only in a SubIFD",
         [] {
             // Everything else in the file is in order, so the refusal shows that a version in a
             // SubIFD does not stand in for one in IFD0.
             TiffDir ifd0 = small_dng_dir();
             drop(ifd0, 50706);
             TiffDir sub;
             sub.set(50706, rawgen::kByte, {1, 4, 0, 0});
             ifd0.sub_dirs.push_back(sub);
             return write_dng(ifd0);
         },
         Kind::NotHere, "not a DNG"},
        {"DNGVersion as text",
         [] { return changed([](TiffDir& d) { d.set_ascii(50706, "1.4"); }); }, Kind::NotHere,
         "not a DNG"},
        {"DNGVersion with three values",
         [] { return changed([](TiffDir& d) {
                  // A version in the right type but with three values in place of four still marks
                  // the file as a DNG, so this is Damaged, whereas the text version above is
                  // NotHere.
                  d.set(50706, rawgen::kByte, {1, 4, 0});
              }); },
         Kind::Damaged, "DNGVersion"},
        {"an RGB image only",
         [] { return changed([](TiffDir& d) { d.set(262, rawgen::kShort, {2}); }); }, Kind::NotHere,
         "no raw image"},
        {"the CFA image marked as a preview",
         [] { return changed([](TiffDir& d) { d.set(254, rawgen::kLong, {1}); }); }, Kind::NotHere,
         "no raw image"},
        {"no ImageWidth", [] { return changed([](TiffDir& d) { drop(d, 256); }); }, Kind::Damaged,
         "ImageWidth"},
        {"ImageWidth without a value",
         [] { return changed([](TiffDir& d) { d.set(256, rawgen::kLong, {}); }); }, Kind::Damaged,
         "ImageWidth"},
        {"no ImageLength", [] { return changed([](TiffDir& d) { drop(d, 257); }); }, Kind::Damaged,
         "ImageLength"},
        {"tiled without TileOffsets",
         [] {
             return changed([](TiffDir& d) {
                 // The pieces are cleared so that the offsets and byte counts are just the entries
                 // set by hand here. A 2 x 2 tile of 16-bit samples takes the 8 bytes stated.
                 d.pieces.clear();
                 d.set(322, rawgen::kLong, {2});
                 d.set(323, rawgen::kLong, {2});
                 d.set(325, rawgen::kLong, {8});
             });
         },
         Kind::Damaged, "TileOffsets"},
        {"tiled with TileOffsets as text",
         [] {
             return changed([](TiffDir& d) {
                 d.pieces.clear();
                 d.set(322, rawgen::kLong, {2});
                 d.set(323, rawgen::kLong, {2});
                 // Text that looks like a number is not taken for one.
                 d.set_ascii(324, "8");
                 d.set(325, rawgen::kLong, {8});
             });
         },
         Kind::Damaged, "TileOffsets"},
        {"tiled without TileByteCounts",
         [] {
             return changed([](TiffDir& d) {
                 d.pieces.clear();
                 d.set(322, rawgen::kLong, {2});
                 d.set(323, rawgen::kLong, {2});
                 d.set(324, rawgen::kLong, {8});
             });
         },
         Kind::Damaged, "TileByteCounts"},
        {"no StripOffsets",
         [] {
             return changed([](TiffDir& d) {
                 // With no pieces and a byte count alone, the offsets are the one thing absent;
                 // the next case swaps the two.
                 d.pieces.clear();
                 d.set(279, rawgen::kLong, {8});
             });
         },
         Kind::Damaged, "StripOffsets"},
        {"no StripByteCounts",
         [] {
             return changed([](TiffDir& d) {
                 d.pieces.clear();
                 d.set(273, rawgen::kLong, {8});
             });
         },
         Kind::Damaged, "StripByteCounts"},
        {"a tile width of 0",
         [] {
             TiffDir d = tiles_dir(4, 4, 2);
             // A width of 0 allows no count of tiles across the frame, so it has to be refused
             // before any division by it.
             d.set(322, rawgen::kLong, {0});
             return write_dng(d);
         },
         Kind::Damaged, "the tile or strip layout"},
        {"four tiles for a 2 x 2 tile image with three byte counts",
         [] {
             TiffDir d = tiles_dir(4, 4, 2);
             d.pieces.clear();
             d.set(324, rawgen::kLong, {8, 8, 8, 8});
             // Four offsets and three counts pair up to three pieces, one fewer than the four
             // tiles the frame needs.
             d.set(325, rawgen::kLong, {1, 1, 1});
             return write_dng(d);
         },
         Kind::Damaged, "the tile or strip layout"},
        {"a strip too few",
         [] {
             TiffDir d = strips_dir(4, 4, 1);
             // One row per strip makes four strips for four rows; taking one away leaves the last
             // row without data.
             d.pieces.pop_back();
             return write_dng(d);
         },
         Kind::Damaged, "the tile or strip layout"},
        {"a zero-width frame",
         [] { return changed([](TiffDir& d) { d.set(256, rawgen::kLong, {0}); }); }, Kind::Damaged,
         "the tile or strip layout"},
        {"a tile past the end of the file",
         [] {
             TiffDir d = tiles_dir(4, 4, 2);
             d.pieces.clear();
             // The last tile would end at 0xFFFFFFF0 + 0x20 = 0x100000010. In 32 bits that sum
             // wraps to 0x10, which lies inside the file, so the range check must not be done in
             // 32 bits.
             d.set(324, rawgen::kLong, {8, 8, 8, 0xFFFFFFF0});
             d.set(325, rawgen::kLong, {1, 1, 1, 0x20});
             return write_dng(d);
         },
         Kind::Damaged, "a tile or strip past the end of the file"},
        {"no CFARepeatPatternDim", [] { return changed([](TiffDir& d) { drop(d, 33421); }); },
         Kind::Damaged, "CFARepeatPatternDim"},
        {"CFARepeatPatternDim with three values",
         [] { return changed([](TiffDir& d) {
                  d.set(33421, rawgen::kShort, {2, 2, 2});
              }); },
         Kind::Damaged, "CFARepeatPatternDim"},
        {"no CFAPattern", [] { return changed([](TiffDir& d) { drop(d, 33422); }); }, Kind::Damaged,
         "CFAPattern"},
        {"CFAPattern as rationals",
         [] {
             return changed([](TiffDir& d) {
                 // The pairs 0/1, 1/1, 1/1 and 2/1 spell a valid pattern, so it is the type that
                 // is refused and not the values.
                 d.set(33422, rawgen::kRational, {0, 1, 1, 1, 1, 1, 2, 1});
             });
         },
         Kind::Damaged, "CFAPattern"},
        {"a first CFAPattern entry that does not read before a good one",
         [] {
             return changed([](TiffDir& d) {
                 // The text entry must come first: the case shows that the reader goes by the
                 // first entry and does not search on for one that reads.
                 d.set_ascii(33422, "RGGB");
                 add_duplicate(d, 33422, rawgen::kByte, {0, 1, 1, 2});
             });
         },
         Kind::Damaged, "CFAPattern"},
        {"CFAPattern shorter than the repeat",
         [] { return changed([](TiffDir& d) {
                  // A repeat of 2 x 2 needs four values.
                  d.set(33422, rawgen::kByte, {0, 1, 1});
              }); },
         Kind::Damaged, "CFAPattern"},
        {"a repeat of 0 x 2",
         [] {
             return changed([](TiffDir& d) {
                 // The empty pattern has the 0 * 2 = 0 values the repeat asks for, so a comparison
                 // of lengths alone would accept it.
                 d.set(33421, rawgen::kShort, {0, 2});
                 d.set(33422, rawgen::kByte, {});
             });
         },
         Kind::Damaged, "CFAPattern"},
        {"a pattern value past the plane colours",
         [] { return changed([](TiffDir& d) {
                  // With three plane colours the valid codes are 0 to 2.
                  d.set(33422, rawgen::kByte, {0, 1, 1, 3});
              }); },
         Kind::Damaged, "CFAPattern"},
        {"an active area taller than the frame",
         [] { return changed([](TiffDir& d) {
                  // The order is top, left, bottom, right; the bottom of 3 passes the frame's two
                  // rows.
                  d.set(50829, rawgen::kLong, {0, 0, 3, 2});
              }); },
         Kind::Damaged, "ActiveArea"},
        {"an empty active area",
         [] { return changed([](TiffDir& d) {
                  // Top and bottom are both 1, which leaves no rows although each edge lies inside
                  // the frame.
                  d.set(50829, rawgen::kLong, {1, 0, 1, 2});
              }); },
         Kind::Damaged, "ActiveArea"},
    };
    return table;
}

// The reason is compared as a whole text, so a changed wording in the reader needs the same change
// in the table.
TEST(DngReader, EveryRefusalCarriesItsKindAndReason) {
    for (const Refusal& r : refusals()) {
        const auto frame = decode_dng(r.file());
        ASSERT_FALSE(frame) << r.name;
        EXPECT_EQ(frame.error().kind, r.kind) << r.name;
        EXPECT_EQ(frame.error().reason, r.reason) << r.name;
    }
}

TEST(DngReader, ReadsTheFrameInBothByteOrders) {
    for (const bool little : {true, false}) {
        const auto frame = read(strips_dir(6, 4, 2), little);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->width, 6u);
        EXPECT_EQ(frame->height, 4u);
        EXPECT_EQ(frame->photometric, 32803u);
        EXPECT_EQ(frame->bits_per_sample, 16u);
        EXPECT_EQ(frame->samples_per_pixel, 1u);
        EXPECT_EQ(frame->compression, 1u);
        EXPECT_EQ(frame->format, RawFormat::Dng);
        // The version's first byte sits lowest: 1, 4, 0, 0 packs to 1 + 4 * 256 = 0x401, whichever
        // byte order the file has.
        EXPECT_EQ(frame->dng_version, 0x401u);
        EXPECT_EQ(frame->piece_width, 6u);
        EXPECT_EQ(frame->piece_height, 2u);
        ASSERT_EQ(frame->pieces.size(), 2u);
        EXPECT_EQ(frame->pieces[0].length, 24u);
        // The strips lie back to back. The first offset is left open, as it depends on how the
        // writer arranges the file.
        EXPECT_EQ(frame->pieces[1].offset, frame->pieces[0].offset + 24);
        EXPECT_EQ(frame->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
        // With no ActiveArea entry the area is the whole frame, as top, left, bottom, right.
        EXPECT_EQ(frame->active_area, (std::array<std::uint64_t, 4>{0, 0, 4, 6}));
        EXPECT_EQ(frame->make, "Rawgen");
        EXPECT_EQ(frame->unique_camera_model, "Rawgen Plain Mosaic");
        EXPECT_TRUE(std::holds_alternative<coding::Plain>(frame->coding));
        // A white level the file does not state stays empty and is not filled in from the bit
        // depth.
        EXPECT_FALSE(frame->stated_white);
    }
}

TEST(DngReader, APreviewInIfd0LeavesTheRawImageToTheSubIfdAndIfd0ItsIdentity) {
    rawgen::PlainDngOptions o;
    o.width = 4;
    o.height = 2;
    o.in_sub_ifd = true;
    // A value other than the usual 1, so a reader that falls back to a default would be noticed.
    o.orientation = 6;
    o.make = "Maker";
    const std::vector<std::uint16_t> mosaic(8, 1);
    for (const bool little : {true, false}) {
        o.little_endian = little;
        const auto frame = decode_dng(rawgen::make_plain_dng(mosaic, o));
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->width, 4u);
        EXPECT_EQ(frame->height, 2u);
        EXPECT_EQ(frame->make, "Maker");
        EXPECT_EQ(frame->model, "Plain Mosaic");
        EXPECT_EQ(frame->unique_camera_model, "Maker Plain Mosaic");
        EXPECT_EQ(frame->orientation, 6);
        EXPECT_EQ(frame->dng_version, 0x401u);
        ASSERT_EQ(frame->pieces.size(), 1u);
        // One strip holds the frame: 4 * 2 samples of 2 bytes.
        EXPECT_EQ(frame->pieces[0].length, 16u);
    }
}

TEST(DngReader, TheRawDirectoryRuleSkipsSecondaryImagesOnly) {
    // A NewSubfileType without a value does not make a directory secondary.
    TiffDir no_value = small_dng_dir();
    no_value.set(254, rawgen::kLong, {});
    EXPECT_TRUE(read(no_value));
    // A LinearRaw directory is a raw image too.
    TiffDir linear = small_dng_dir();
    linear.set(262, rawgen::kShort, {34892});
    const auto frame = read(linear);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->photometric, 34892u);
    // The CFA entries of the small directory are still there, but a LinearRaw image does not take
    // them over.
    EXPECT_TRUE(frame->cfa_pattern.empty());
    EXPECT_EQ(frame->cfa_rows, 0u);
    EXPECT_EQ(frame->cfa_cols, 0u);
    // A large RGB image in IFD0 is passed over for a small CFA SubIFD.
    TiffDir rgb = small_dng_dir();
    rgb.set(262, rawgen::kShort, {2});
    rgb.set(256, rawgen::kLong, {2});
    TiffDir cfa = strips_dir(6, 2, 2);
    // The copy in rgb keeps its DNGVersion, so the file still counts as a DNG while its first
    // directory no longer qualifies as raw.
    rgb.sub_dirs.push_back(cfa);
    const auto sub = read(rgb);
    ASSERT_TRUE(sub) << sub.error().message();
    // The width tells which directory was chosen, 2 for IFD0 and 6 for the SubIFD.
    EXPECT_EQ(sub->width, 6u);
}

TEST(DngReader, RowsPerStripBeyondTheFrameGiveOneStripOfTheFrame) {
    for (const std::optional<std::uint64_t> rows :
         {std::optional<std::uint64_t>{100}, std::optional<std::uint64_t>{}}) {
        // The data is one strip of three rows in both rounds, and only the RowsPerStrip entry
        // differs: 100 or absent. The piece height must come out as the frame's 3 either way.
        TiffDir d = strips_dir(4, 3, 3);
        if (rows) {
            d.set(278, rawgen::kLong, {*rows});
        } else {
            drop(d, 278);
        }
        const auto frame = read(d);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->piece_height, 3u);
        EXPECT_EQ(frame->pieces.size(), 1u);
    }
}

TEST(DngReader, AShortSingleUncompressedStripIsReadInFullWhenTheFileHoldsIt) {
    // 4 x 2 samples of 16 bits need 16 bytes; the strip states 10 and is the file's last piece.
    TiffDir d = strips_dir(4, 2, 2);
    // Shortening the piece also shortens the byte count the writer states for it.
    d.pieces[0].resize(10);
    const Bytes written = write_dng(d);
    Bytes file = written;
    // Six more bytes bring what follows the strip's start to 10 + 6 = 16, just enough for the
    // whole frame.
    file.resize(written.size() + 6);
    auto frame = decode_dng(file);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->pieces[0].length, 16u);
    // The computed range would pass the end of the file by one byte: the stated length stays.
    file.pop_back();
    frame = decode_dng(file);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->pieces[0].length, 10u);
    // A compressed strip, or one without a Compression entry, keeps its stated length.
    for (const bool compressed : {true, false}) {
        if (compressed) {
            d.set(259, rawgen::kShort, {8});
        } else {
            drop(d, 259);
        }
        file = write_dng(d);
        // The room for 16 bytes is there again, so the Compression entry is what decides that the
        // length stays 10.
        file.resize(file.size() + 6);
        frame = decode_dng(file);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->pieces[0].length, 10u);
    }
}

TEST(DngReader, FourTileOffsetsWithThreeCountsGiveThreePieces) {
    // Three tiles across one row: the fourth offset has no count and is dropped.
    TiffDir d = tiles_dir(6, 2, 2);
    d.pieces.clear();
    d.set(324, rawgen::kLong, {8, 16, 24, 32});
    d.set(325, rawgen::kLong, {4, 4, 4});
    const auto frame = read(d);
    ASSERT_TRUE(frame) << frame.error().message();
    // A full 2 x 2 tile would take 8 bytes, yet the stated 4 stay: the lengthening of a short
    // single strip does not extend to tiles.
    EXPECT_EQ(frame->pieces, (std::vector<RawPiece>{{8, 4}, {16, 4}, {24, 4}}));
    EXPECT_EQ(frame->piece_width, 2u);
    EXPECT_EQ(frame->piece_height, 2u);
}

TEST(DngReader, APieceMayEndExactlyAtTheEndOfTheFile) {
    Bytes file = write_dng(strips_dir(2, 2, 2));
    const auto frame = decode_dng(file);
    ASSERT_TRUE(frame) << frame.error().message();
    const RawPiece piece = frame->pieces[0];
    // Cuts off whatever may follow the strip, so its last byte is the file's last. The strip
    // states its full 2 * 2 * 2 = 8 bytes, so no lengthening plays a part.
    file.resize(piece.offset + piece.length);
    EXPECT_TRUE(decode_dng(file));
    // One byte less puts the strip's end past the file.
    file.pop_back();
    const auto cut = decode_dng(file);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().reason, "a tile or strip past the end of the file");
}

TEST(DngReader, TheFirstJpegTileOfACfaImageDecidesBetweenDngAndDngDct) {
    const std::vector<std::uint16_t> tile(16 * 16, 1000);
    rawgen::LjpegOptions lossless;
    lossless.precision = 12;
    lossless.width = 16;
    lossless.height = 16;
    std::array<std::uint16_t, 64> quantizer{};
    quantizer.fill(4);
    struct Case {
        std::string name;
        Bytes first_tile;
        std::uint32_t photometric;
        RawFormat format;
    };
    // A DCT stream changes the format in a CFA image alone; in a LinearRaw image it stays Dng.
    // Bytes that are no JPEG are not refused here but leave the format at Dng.
    const std::vector<Case> cases = {
        {"lossless", rawgen::encode_ljpeg(tile, lossless), 32803, RawFormat::Dng},
        {"DCT", rawgen::encode_dct_tile(tile, 16, 16, quantizer), 32803, RawFormat::DngDct},
        {"DCT in a LinearRaw image", rawgen::encode_dct_tile(tile, 16, 16, quantizer), 34892,
         RawFormat::Dng},
        {"not a JPEG", Bytes(32, 0), 32803, RawFormat::Dng},
    };
    for (const Case& c : cases) {
        TiffDir d = tiles_dir(16, 16, 16);
        // The compression must say JPEG, as the probe is about JPEG tiles. The tile side equals
        // the frame's, so the single piece set below is the complete layout.
        d.set(259, rawgen::kShort, {7});
        d.set(262, rawgen::kShort, {c.photometric});
        d.pieces = {c.first_tile};
        const auto frame = read(d);
        ASSERT_TRUE(frame) << c.name << ": " << frame.error().message();
        EXPECT_EQ(frame->format, c.format) << c.name;
    }
    // The DCT stream's frame marker is 0xC1 (extended sequential); a baseline 0xC0 one counts too.
    Bytes baseline = rawgen::encode_dct_tile(tile, 16, 16, quantizer);
    // Comparing i + 1 with the size keeps the second byte of the pair in range and avoids
    // subtracting from an unsigned size. The loop stops after the first match, so one marker
    // changes.
    for (std::size_t i = 0; i + 1 < baseline.size(); ++i) {
        if (baseline[i] == 0xFF && baseline[i + 1] == 0xC1) {
            baseline[i + 1] = 0xC0;
            break;
        }
    }
    TiffDir d = tiles_dir(16, 16, 16);
    d.set(259, rawgen::kShort, {7});
    d.pieces = {baseline};
    const auto frame = read(d);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format, RawFormat::DngDct);
}

TEST(DngReader, CodingsTheDevelopDecidesOnAreRecordedNotJudged) {
    // Reading succeeds for each of these codes because the reader checks the layout and passes
    // compression, predictor and sample format on as stated.
    for (const std::uint32_t compression : {8u, 9u, 34892u, 65535u}) {
        TiffDir d = small_dng_dir();
        d.set(259, rawgen::kShort, {compression});
        d.set(317, rawgen::kShort, {34894});
        d.set(339, rawgen::kShort, {3});
        const auto frame = read(d);
        ASSERT_TRUE(frame) << compression;
        EXPECT_EQ(frame->compression, compression);
        EXPECT_EQ(frame->predictor, 34894u);
        EXPECT_EQ(frame->sample_format, 3u);
    }
}

TEST(DngReader, PieceListBuilders) {
    const std::vector<std::uint32_t> offsets = {10, 20, 30, 40};
    const std::vector<std::uint32_t> counts = {1, 2, 3};
    // The shorter list sets the number of pieces, so the offset 40 without a count is dropped.
    EXPECT_EQ(zip_pieces(offsets, counts), (std::vector<RawPiece>{{10, 1}, {20, 2}, {30, 3}}));
    // The last two arguments are a first index and an end index that is not included: pieces 2 and
    // 3 start at 100 + 2 * 8 = 116 and 100 + 3 * 8 = 124.
    EXPECT_EQ(uniform_pieces(100, 8, 2, 4), (std::vector<RawPiece>{{116, 8}, {124, 8}}));
    // A first index past the end gives an empty list and not a count that wraps around.
    EXPECT_TRUE(uniform_pieces(100, 8, 4, 2).empty());
    EXPECT_EQ(fixed_length_pieces(offsets, 5),
              (std::vector<RawPiece>{{10, 5}, {20, 5}, {30, 5}, {40, 5}}));
    const std::vector<coding::PanasonicBlock> blocks = {{7, 70}, {8, 80}};
    // The two numbers of each block become a piece's offset and length, in the same order.
    EXPECT_EQ(segment_pieces(std::span<const coding::PanasonicBlock>(blocks)),
              (std::vector<RawPiece>{{7, 70}, {8, 80}}));
}

}  // namespace
}  // namespace dng_reader_cases
}  // namespace tervix::rawdec
