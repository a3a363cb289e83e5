// The Hasselblad 3FR reader and its coded stream, on rawgen files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "maker_fixtures.h"
#include "medium_format_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/hasselblad.h"
#include "rawgen/medium_format.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace hasselblad_cases {
namespace {

using rawgen::Bytes;
using rawgen::FrOptions;
using namespace testing;

// A small frame the reader accepts, the common start of the cases: each changes one thing, so a
// refusal can be put down to that change.
FrOptions small_3fr(bool compressed = true) {
    FrOptions o;
    o.width = 224;
    o.height = 160;
    o.compressed = compressed;
    return o;
}

// The mosaic takes its size from the options as they stand, so set width and height before calling
// this. A tag patched later changes only the size the file states.
std::vector<std::uint16_t> mosaic_for(const FrOptions& o) {
    return rawgen::make_mosaic(o.width, o.height, 16, 11);
}

Bytes file_of(const FrOptions& o) {
    return rawgen::make_3fr(mosaic_for(o), o);
}

// IFD0's entry with the tag given another inline first value.
void patch_tag(Bytes& file, std::uint16_t tag, std::uint32_t value) {
    // The bytes are moved out and the result assigned back, so the caller's own file changes in
    // place.
    file = with_value(std::move(file), tag, value);
}

// One case is a letter too long and one has the right length with a wrong letter, so neither a
// prefix match nor a length check would pass.
TEST(Hasselblad, MakeInAnyCaseOfExactlyTenLetters) {
    for (const auto& [make, expect] :
         {std::pair{"HASSELBLAD", true}, std::pair{"Hasselblad", true},
          std::pair{"hAsSeLbLaD", true}, std::pair{"Hasselblads", false},
          std::pair{"Hasselbkad", false}}) {
        FrOptions o = small_3fr();
        o.make = make;
        EXPECT_EQ(choose_raw_reader(file_of(o)) == RawReader::Fr3, expect) << make;
    }
}

TEST(Hasselblad, ReadsFrameFields) {
    FrOptions o = small_3fr();
    o.black_level = 300;
    o.orientation = 8;
    const auto f = decode_raw_file(file_of(o));
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->format, RawFormat::Fr3);
    // At this frame size the black level the file states is taken as it is; the large frame below
    // replaces it.
    EXPECT_EQ(f->black_levels, std::vector<double>{300.0});
    EXPECT_EQ(f->white_levels, std::vector<double>{65535.0});
    EXPECT_EQ(f->orientation, 8);
    EXPECT_EQ(f->compression, 7u);
    EXPECT_FALSE(f->needs_reframe);
    const auto& layout = *std::get<coding::HasselbladStream>(f->coding).layout;
    EXPECT_EQ(layout.base, 0);
    EXPECT_EQ(layout.compressed, 1);
    ASSERT_TRUE(f->stated_white);
    EXPECT_FLOAT_EQ((*f->stated_white)[0], 2.0F);
    // X1D: 104 rows and 56 columns of margin, 60 columns cut at the right.
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{104, 56, 160, 164}));
}

TEST(Hasselblad, BaseAndBlackOfTheLargeFrame) {
    // The sizes rewritten after writing: the reader never reads the samples.
    for (const bool compressed : {true, false}) {
        FrOptions o = small_3fr(compressed);
        o.black_level = 300;
        Bytes file = file_of(o);
        // 256 and 257 are TIFF's width and height tags, 279 the strip's byte count. The file keeps
        // its small strip and only claims the large size.
        patch_tag(file, 256, 9044);
        patch_tag(file, 257, 6732);
        // The stated count has to agree with the new size, 9044 x 6732 x 2 = 121,768,416 bytes,
        // for the reader to get as far as finding that the file does not hold them. A count below
        // the size's need is refused with another message, as ReaderRefusals shows.
        if (!compressed) patch_tag(file, 279, 9044 * 6732 * 2);
        const auto f = decode_3fr(file);
        if (!compressed) {
            EXPECT_EQ(reason(f), "damaged raw data: an uncompressed Hasselblad strip cut short");
            continue;
        }
        ASSERT_TRUE(f) << f.error().message();
        // The file states 300, but for this size the black level is the 256 added to the samples
        // as their base.
        EXPECT_EQ(f->black_levels, std::vector<double>{256.0});
        EXPECT_EQ((*std::get<coding::HasselbladStream>(f->coding).layout).base, 256);
    }
    FrOptions o = small_3fr();
    // Two areas of top, left, bottom and right. The second starts at column 9044, the frame's own
    // width, so it lies wholly outside and is dropped from the layout.
    o.masked_areas = {0, 0, 10, 9044, 0, 9044, 6732, 9060};
    Bytes file = file_of(o);
    patch_tag(file, 256, 9044);
    patch_tag(file, 257, 6732);
    const auto f = decode_3fr(file);
    ASSERT_TRUE(f) << f.error().message();
    // The 0 is not a level to develop with. With a masked area inside the frame the black is to be
    // measured from the samples, and needs_reframe says that this is still to be done.
    EXPECT_EQ(f->black_levels, std::vector<double>{0.0});
    EXPECT_TRUE(f->needs_reframe);
    const auto& layout = *std::get<coding::HasselbladStream>(f->coding).layout;
    EXPECT_EQ(layout.masked_areas, (std::vector<coding::MaskedArea>{{0, 0, 10, 9044}}));
    EXPECT_EQ(layout.base, 256);
}

TEST(Hasselblad, ReaderRefusals) {
    using Case = RefusalCase<FrOptions>;
    // The first function changes the options before the file is written, the second patches the
    // written bytes; an empty one changes nothing. The short plain strip needs both: an
    // uncompressed file, then a stated count one sample below 224 x 160 x 2 = 71,680 bytes.
    const std::vector<Case> cases = {
        {"odd width",
         {},
         [](Bytes& b) { patch_tag(b, 256, 223); },
         "not developed here: a Hasselblad frame of this size or depth"},
        {"12 bits",
         [](FrOptions& o) { o.bits = 12; },
         {},
         "not developed here: a Hasselblad frame of this size or depth"},
        {"strip past the end",
         {},
         [](Bytes& b) { patch_tag(b, 273, 1u << 30); },
         "damaged raw data: a Hasselblad strip past the end of the file"},
        {"compression 5",
         {},
         [](Bytes& b) { patch_tag(b, 259, 5); },
         "not developed here: a Hasselblad coding not read here"},
        {"short stated plain strip", [](FrOptions& o) { o.compressed = false; },
         [](Bytes& b) { patch_tag(b, 279, 224 * 160 * 2 - 2); },
         "not developed here: a Hasselblad coding not read here"},
        {"no neutral",
         [](FrOptions& o) { o.neutral.clear(); },
         {},
         "not developed here: no AsShotNeutral"},
        {"unknown body",
         [](FrOptions& o) { o.model = "Hasselblad Z9"; },
         {},
         "not developed here: a camera and frame size without geometry"},
        {"orientation 9",
         [](FrOptions& o) { o.orientation = 9; },
         {},
         "not developed here: an orientation tag outside 1 to 8"},
    };
    // The base options, the writer and the reader under test are handed over with the cases, so
    // each message is that of decode_3fr on a file differing from the accepted one in its case's
    // change.
    expect_refusals(cases, small_3fr(), file_of, decode_3fr);
}

TEST(Hasselblad, StreamAndPlainStripsGiveTheMosaic) {
    // Plain samples follow the file's byte order, so they are tried in both orders; the coded
    // stream is tried in a little-endian file.
    for (const auto& [compressed, little] :
         {std::pair{true, true}, std::pair{false, true}, std::pair{false, false}}) {
        FrOptions o = small_3fr(compressed);
        o.little_endian = little;
        const auto mosaic = mosaic_for(o);
        expect_window_matches(rawgen::make_3fr(mosaic, o), mosaic, o.width);
    }
}

TEST(Hasselblad, SecondTableWinsAndExtremeDifferences) {
    FrOptions o = small_3fr();
    o.two_tables = true;
    auto mosaic = mosaic_for(o);
    // Jumps of exactly -32768 (code length 16) and +32767 between same-colour neighbours.
    mosaic[2] = static_cast<std::uint16_t>(mosaic[0] - 32768);
    // The cast wraps modulo 65536: from a first sample of 1000 the next two of its colour are
    // 33768 and 999. The decoder has to wrap in the same way to give them back.
    mosaic[4] = static_cast<std::uint16_t>(mosaic[2] + 32767);
    // The same jump at an odd column of the second row tests the other sample of the pair, which
    // has its own prediction.
    mosaic[o.width + 3] = static_cast<std::uint16_t>(mosaic[o.width + 1] - 32768);
    const Bytes file = rawgen::make_3fr(mosaic, o);
    const auto f = decode_3fr(file);
    ASSERT_TRUE(f);
    const RawPiece piece = f->pieces[0];
    std::vector<std::uint16_t> out(o.width * o.height);
    const MosaicSink sink{out, 0, 0, o.width, o.height, {}};
    // The stream is decoded straight from the strip with a base of 0, so the output can be
    // compared with the written mosaic without an offset.
    ASSERT_TRUE(decode_hasselblad_stream(std::span(file).subspan(piece.offset, piece.length),
                                         o.width, o.height, 0, sink, nullptr));
    EXPECT_EQ(out, mosaic);
}

// The decoder takes its bits a word ahead of need; the stream is cut short only when a bit it
// used lies past the strip's end. Cutting whole words off the strip's tail (a partial word loses
// its first bits, its top byte): every strip still holding the used bits gives the same mosaic
// (rows placed straight or through a window), the first one that does not is cut short, and so
// is every shorter one.
TEST(Hasselblad, StreamCutShortOnlyPastItsLastUsedBit) {
    FrOptions o = small_3fr();
    const auto mosaic = mosaic_for(o);
    const Bytes file = rawgen::make_3fr(mosaic, o);
    const auto f = decode_3fr(file);
    ASSERT_TRUE(f);
    const auto strip = std::span(file).subspan(f->pieces[0].offset, f->pieces[0].length);
    // The expected window is 100 columns by 50 rows with its corner at row 7, column 3, copied
    // from the mosaic by hand so that it owes nothing to the decoder.
    std::vector<std::uint16_t> window(100 * 50);
    for (std::size_t y = 0; y < 50; ++y) {
        for (std::size_t x = 0; x < 100; ++x)
            window[y * 100 + x] = mosaic[(y + 7) * o.width + x + 3];
    }
    bool short_seen = false;
    // Sixteen strips, from the whole one to one 60 bytes shorter, a 32-bit word less each time.
    for (std::uint64_t cut = 0; cut < 64; cut += 4) {
        std::vector<std::uint16_t> whole(o.width * o.height);
        std::vector<std::uint16_t> part(window.size());
        const MosaicSink straight{whole, 0, 0, o.width, o.height, {}};
        // The sink's numbers are top, left, width and height. The whole stream is still decoded,
        // since each sample is predicted from earlier ones, but only the window is stored.
        const MosaicSink cropped{part, 7, 3, 100, 50, {}};
        const auto bytes = strip.first(strip.size() - cut);
        const auto done = decode_hasselblad_stream(bytes, o.width, o.height, 0, straight, nullptr);
        const auto again = decode_hasselblad_stream(bytes, o.width, o.height, 0, cropped, nullptr);
        // What is stored must not decide whether the stream counts as cut short, so both sinks
        // have to agree at every cut.
        ASSERT_EQ(done.has_value(), again.has_value()) << cut;
        if (done) {
            // Once one strip has been too short, no shorter one may succeed.
            ASSERT_FALSE(short_seen) << cut;
            EXPECT_EQ(whole, mosaic) << cut;
            EXPECT_EQ(part, window) << cut;
            continue;
        }
        short_seen = true;
        EXPECT_EQ(done.error().message(), "damaged raw data: a Hasselblad stream cut short") << cut;
    }
    // Without this the loop could pass with no failing strip at all and show nothing about the
    // limit.
    EXPECT_TRUE(short_seen);
}

// The reader accepts each of these files, because the trouble lies inside the strip it does not
// decode; the refusal has to come from the stream decoder.
TEST(Hasselblad, StreamRefusals) {
    struct Case {
        const char* name;
        std::function<void(FrOptions&)> change;
        std::uint64_t cut = 0;  // bytes dropped from the strip's end
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"scan before table", [](FrOptions& o) { o.table_first = false; }, 0,
         "damaged raw data: a scan before its table"},
        {"short frame header", [](FrOptions& o) { o.short_frame_header = true; }, 0,
         "damaged raw data: the Hasselblad stream's header"},
        {"fewer lines", [](FrOptions& o) { o.frame_lines = 100; }, 0,
         "not developed here: a Hasselblad frame unlike its TIFF's"},
        {"data cut short", [](FrOptions&) {}, 4000,
         "damaged raw data: a Hasselblad stream cut short"},
    };
    for (const Case& c : cases) {
        FrOptions o = small_3fr();
        c.change(o);
        const Bytes file = file_of(o);
        const auto f = decode_3fr(file);
        ASSERT_TRUE(f) << c.name;
        const RawPiece piece = f->pieces[0];
        std::vector<std::uint16_t> out(o.width * o.height);
        const MosaicSink sink{out, 0, 0, o.width, o.height, {}};
        // The cut is made on the view of the strip, so the file and the length it states stay
        // whole.
        const auto strip = std::span(file).subspan(piece.offset, piece.length - c.cut);
        const auto done = decode_hasselblad_stream(strip, o.width, o.height, 0, sink, nullptr);
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message(), c.expect) << c.name;
    }
    // 0xFF 0xD9 is JPEG's end marker where the start marker 0xFF 0xD8 has to stand.
    const Bytes no_soi = {0xFF, 0xD9};
    EXPECT_EQ(parse_hasselblad_jpeg(no_soi, 4, 4).error().message(),
              "damaged raw data: not a Hasselblad JPEG stream");
    // Extra 0xFF bytes before a marker are fill and are skipped, so this stream goes from its
    // start straight to its end marker.
    const Bytes eoi = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD9, 0, 2};
    EXPECT_EQ(parse_hasselblad_jpeg(eoi, 4, 4).error().message(),
              "damaged raw data: an image with no scan");
    // The table segment states 40 bytes, and the stream ends one byte after the length.
    const Bytes cut = {0xFF, 0xD8, 0xFF, 0xC4, 0, 40, 0};
    EXPECT_EQ(parse_hasselblad_jpeg(cut, 4, 4).error().message(),
              "damaged raw data: a short JPEG header");
    // A segment of 20 bytes: 2 for the length, 1 for the table's number, 16 counts and 1 value.
    // The second count is 1, so there is one code, of two bits, and its value 17 would be a
    // difference of 17 bits.
    Bytes big = {0xFF, 0xD8, 0xFF, 0xC4, 0, 20, 0, 0, 1};
    big.resize(big.size() + 14, 0);
    big.push_back(17);
    EXPECT_EQ(parse_hasselblad_jpeg(big, 4, 4).error().message(),
              "damaged raw data: a Huffman length past 16");
}

TEST(Hasselblad, AWrittenStreamDecodesByItsSteps) {
    // A 2 x 1 frame: the table's two codes of length 1 are 0 (difference length 16) and 1
    // (length 0). The pair reads both codes, then both differences: 16 bits of any value are
    // -32768, so the even sample falls from 32768 to 0 and the odd one stays 32768 (plus the base).
    const auto stream = [](std::array<std::uint8_t, 4> word) {
        // The start marker, then a lossless frame header: 16 bits, 1 line, 2 samples a line, one
        // component.
        Bytes s = {0xFF, 0xD8, 0xFF, 0xC3, 0, 8, 16, 0, 1, 0, 2, 1};
        // The length 21 is 2 + 1 + 16 + 2. The first of the sixteen counts is 2, for two codes of
        // one bit, and the last two bytes, 16 and 0, are their values.
        const Bytes table = {0xFF, 0xC4, 0, 21, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,
                             0,    0,    0, 0,  0, 0, 0, 16, 0};
        s.insert(s.end(), table.begin(), table.end());
        const Bytes scan = {0xFF, 0xDA, 0, 2};
        s.insert(s.end(), scan.begin(), scan.end());
        s.insert(s.end(), word.begin(), word.end());  // one little-endian 32-bit word
        return s;
    };
    // Bits 0, 1 and sixteen ones (0x7FFFC000), or sixteen zeros (0x40000000).
    for (const auto& word : {std::array<std::uint8_t, 4>{0x00, 0xC0, 0xFF, 0x7F},
                             std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0x40}}) {
        const Bytes strip = stream(word);
        // The fill of 7 is neither expected result, so a sample left unwritten would show.
        std::vector<std::uint16_t> out(2, 7);
        const MosaicSink sink{out, 0, 0, 2, 1, {}};
        ASSERT_TRUE(decode_hasselblad_stream(strip, 2, 1, 0, sink, nullptr));
        EXPECT_EQ(out, (std::vector<std::uint16_t>{0, 32768}));
        std::vector<std::uint16_t> based(2, 7);
        const MosaicSink based_sink{based, 0, 0, 2, 1, {}};
        // The base is added to the finished samples: 0 + 256 and 32768 + 256 = 33024.
        ASSERT_TRUE(decode_hasselblad_stream(strip, 2, 1, 256, based_sink, nullptr));
        EXPECT_EQ(based, (std::vector<std::uint16_t>{256, 33024}));
    }
}

TEST(Hasselblad, DevelopsToTheActiveSize) {
    FrOptions o = small_3fr();
    // The active area is rows 104 to 160 and columns 56 to 164, so 108 wide and 56 high.
    // Orientation 6 is a quarter turn, which swaps the sides.
    o.orientation = 6;
    expect_developed_size(file_of(o), 56, 108);
    // The masked border measured for the black level on the way.
    o.masked_areas = {0, 0, 104, 224};
    // The masked rows 0 to 104 end where the active area begins, so measuring them leaves the size
    // as it was.
    expect_developed_size(file_of(o), 56, 108);
}

}  // namespace
}  // namespace hasselblad_cases
}  // namespace tervix::rawdec
