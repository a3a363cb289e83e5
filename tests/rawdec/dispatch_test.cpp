// The decoder dispatch: each recognition test reaches its reader, in the table's order, from a
// minimal file written by rawgen (or the few signature bytes of the non-TIFF formats); readers not
// built yet refuse with a phrase naming their format and the DNG reader is never tried instead.
#include "rawdec/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dng_fixtures.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/dng.h"
#include "rawgen/rawgen.h"
#include "rawgen/sony.h"

namespace tervix::rawdec {
namespace {

using namespace std::string_view_literals;
using rawgen::Bytes;
using rawgen::TiffDir;
using Samples = std::vector<std::uint16_t>;

// Copies the characters and then pads with zeros up to size; a size smaller than the text leaves
// the text whole, as nothing is ever cut. Text holding a NUL has to come in as a sv literal:
// "MM\0*" as a plain literal would be measured up to its first NUL and give 2 bytes instead of 4.
Bytes text_bytes(std::string_view s, std::size_t size = 0) {
    Bytes out(s.begin(), s.end());
    if (out.size() < size) out.resize(size, 0);
    return out;
}

// The directory becomes the one member of the top-level chain, so other directories reach the file
// through its sub_dirs or links.
Bytes tiff(TiffDir ifd0, bool little_endian = true) {
    const std::vector<TiffDir> chain{std::move(ifd0)};
    return rawgen::write_tiff(chain, little_endian);
}

// An empty model leaves tag 272 out altogether instead of writing an empty text. The directory
// states a width but no height, strips or coding; a caller adds whatever further marks its reader
// is recognised by.
TiffDir with_make(std::string_view make, std::string_view model = "") {
    TiffDir d;
    d.set_ascii(271, std::string(make));
    if (!model.empty()) d.set_ascii(272, std::string(model));
    d.set(256, rawgen::kLong, {16});
    return d;
}

// A CFA strip directory of 12-bit samples with one strip.
TiffDir cfa_strip(std::uint32_t compression, std::uint32_t bits = 12) {
    // The 64 bytes are filler, and neither width nor height is stated. The directory carries just
    // what recognition looks at: the CFA photometric value, the sample depth, the compression and
    // a single strip.
    TiffDir d;
    d.set(262, rawgen::kShort, {32803});
    d.set(258, rawgen::kShort, {bits});
    d.set(259, rawgen::kShort, {compression});
    d.pieces.push_back(Bytes(64, 1));
    return d;
}

// A Pentax maker note of the "AOC\0" kind: byte order and an empty directory.
Bytes pentax_note() {
    // After the four signature bytes and "MM" come a zero entry count and a zero next-directory
    // offset, 12 bytes in all.
    return Bytes{'A', 'O', 'C', 0, 'M', 'M', 0, 0, 0, 0, 0, 0};
}

// A Raspberry Pi capture: a JPEG start, then the raw block of `rows` rows.
Bytes rpi_capture(std::uint64_t rows, std::string_view mode = "full") {
    // The JPEG is nothing but its start and end markers, so the raw block begins at byte 4.
    Bytes out = {0xFF, 0xD8, 0xFF, 0xD9};
    const std::size_t block = out.size();
    // The row count is written nowhere in the file: it shows only in how many bytes follow the
    // block's header. The length must therefore be exact, and a change of rows by one is enough to
    // turn a recognised capture into an unrecognised one.
    out.resize(block + kRpiHeaderBytes + rows * kRpiRowBytes, 0);
    std::memcpy(out.data() + block, "BRCM", 4);
    std::memcpy(out.data() + block + 16, "imx219", 6);
    // The mode is copied without a terminator. The zero fill behind it supplies the NUL that ends
    // "full", while "full2 " brings its own closing space and "fullx" has a letter where neither
    // stands.
    std::memcpy(out.data() + block + 176, mode.data(), mode.size());
    return out;
}

// The value at byte 16 is counted from byte 8, the start of the inner header, so 32 puts the
// directory at byte 40. It states one entry, and the 64 bytes leave 16 for it after byte 48.
Bytes iiq() {
    Bytes out = text_bytes("II*\0\0\0\0\0IIII"sv, 64);
    out[16] = 32;  // D: the directory count at D + 8 = 40, entries from 48
    out[40] = 1;
    return out;
}

// The same two marks, photometric 32892 with four samples per pixel, go either into IFD0 or into a
// sub-directory. The place decides the reader: in a sub-directory they lead to Arq, in IFD0 the
// file stays with Arw.
Bytes sony_pixel_shift(bool in_ifd0) {
    TiffDir ifd0 = with_make("SONY", "ILCE-7RM4");
    TiffDir shift;
    shift.set(262, rawgen::kShort, {32892});
    shift.set(277, rawgen::kShort, {4});
    if (in_ifd0) {
        ifd0.set(262, rawgen::kShort, {32892});
        ifd0.set(277, rawgen::kShort, {4});
    } else {
        ifd0.sub_dirs.push_back(shift);
    }
    return tiff(ifd0);
}

// The mark is a directory linked from IFD0 by tag 65024 that holds tag 64019. The make is in
// capitals here and in mixed case in dc120, so the two files also cover both spellings.
Bytes kdc() {
    TiffDir ifd0 = with_make("EASTMAN KODAK COMPANY");
    TiffDir kodak;
    kodak.set(64019, rawgen::kLong, {1});
    ifd0.link(65024, kodak);
    return tiff(ifd0);
}

// The maker is the one of the kdc file, but there is no directory linked by 65024. The model text
// and a CFA strip of compression 7 stand in its place.
Bytes dc120() {
    TiffDir ifd0 = with_make("Eastman Kodak Company", "Kodak DC120 ZOOM Digital Camera");
    ifd0.sub_dirs.push_back(cfa_strip(7));
    return tiff(ifd0);
}

// Tag 33424 links a real directory holding tag 1020 here, whereas dcs can store plain SHORT values
// under the same number. The raw directory adds compression 65000 and tag 65001 and has no strip.
Bytes dcr() {
    TiffDir ifd0 = with_make("Kodak", "DCS Pro 14N");
    TiffDir maker;
    maker.set(1020, rawgen::kLong, {0});
    ifd0.link(33424, maker);
    TiffDir raw;
    raw.set(259, rawgen::kShort, {65000});
    raw.set(65001, rawgen::kLong, {0});
    ifd0.sub_dirs.push_back(raw);
    return tiff(ifd0);
}

// Uncompressed 16-bit CFA data as in the fr3 file, but marked as tiled and under another make.
Bytes sti() {
    TiffDir ifd0 = with_make("Sinar AG", "Sinarback eMotion 75");
    TiffDir raw = cfa_strip(1, 16);
    raw.tiled = true;
    ifd0.sub_dirs.push_back(raw);
    return tiff(ifd0);
}

// A Canon EOS-1D TIFF: the Exif directory's maker note is a directory whose tag 0x0081 points at
// a JPEG start. The JPEG's position is known after a first layout; the second writes it in.
Bytes canon_tif() {
    // Lays out the whole file for a given JPEG position and returns it with the position the JPEG
    // really got. The JPEG is the single piece added to any directory here, which is why the first
    // placed piece is the one to read.
    const auto build = [](std::uint32_t jpeg_at) {
        TiffDir ifd0 = with_make("Canon", "Canon EOS-1D");
        ifd0.pieces.push_back({0xFF, 0xD8, 0xFF, 0xD9});
        // The maker note: one LONG entry 0x0081 with the value inline, in little-endian order.
        Bytes note = {1, 0, 0x81, 0, 4, 0, 1, 0, 0, 0};
        // Lowest byte first, to agree with the little-endian file: a position of 0x0102 is written
        // as 02 01 00 00.
        for (int i = 0; i < 4; ++i) note.push_back(static_cast<std::uint8_t>(jpeg_at >> (8 * i)));
        // The zero offset of a next directory closes the note at 18 bytes.
        note.insert(note.end(), {0, 0, 0, 0});
        TiffDir exif;
        exif.set_bytes(37500, rawgen::kUndefined, note);
        ifd0.link(34665, exif);
        std::vector<rawgen::PlacedPiece> placed;
        const std::vector<TiffDir> chain{ifd0};
        Bytes file = rawgen::write_tiff(chain, true, &placed);
        return std::pair{file, static_cast<std::uint32_t>(placed.front().offset)};
    };
    // The first build serves just to learn the position. The note is 18 bytes long whatever value
    // it holds, so the second build has the same layout and the position written into it is still
    // right.
    const auto [first, jpeg_at] = build(0);
    return build(jpeg_at).first;
}

// The raw directory leaves out Compression on purpose of the recognition rule: a DCS image that
// states Compression 1 goes to the DNG reader instead. It also has exactly one strip, since two
// strips are turned away as well.
Bytes dcs(std::string_view make, std::string_view model, std::uint16_t curve_tag) {
    TiffDir ifd0 = with_make(make, model);
    ifd0.set(curve_tag, rawgen::kShort, {0, 1});
    TiffDir raw;
    raw.set(262, rawgen::kShort, {1});
    raw.set(258, rawgen::kShort, {8});
    raw.pieces.push_back(Bytes(64, 0));
    ifd0.sub_dirs.push_back(raw);
    return tiff(ifd0);
}

// Two makers share one reader, each with its own coding: 32769 for Epson and 1 for Mamiya. The
// pair has to fit, as a Mamiya file with 32769 is not recognised.
Bytes erf_mef(std::string_view make, std::uint32_t compression) {
    TiffDir ifd0 = with_make(make);
    ifd0.sub_dirs.push_back(cfa_strip(compression));
    return tiff(ifd0);
}

// IFD0 is itself the tiled raw image here, with no sub-directory. The block under tag 34310 is
// known by its opening "PKTS"; the rest of its 32 bytes is zero.
Bytes mos() {
    TiffDir ifd0 = with_make("Leaf", "Aptus 75");
    ifd0.set_bytes(34310, rawgen::kUndefined, text_bytes("PKTS"sv, 32));
    ifd0.tiled = true;
    ifd0.pieces.push_back(Bytes(32, 0));
    return tiff(ifd0);
}

// Only the make differs from the plain fixture; width and height in the options would be
// overwritten by small_dng_dir with 2 x 2.
Bytes a_dng(std::string_view make) {
    rawgen::PlainDngOptions o;
    o.make = std::string(make);
    return testing::write_dng(testing::small_dng_dir(o));
}

// With DNGVersion in IFD0 and the maker's own marks, so that only the DNGVersion rule keeps the
// file from the maker's reader.
Bytes maker_dng(std::string_view make, const std::function<void(TiffDir&)>& mark) {
    // The mark runs after the DNG identity tags are in the directory, so the maker's tags join a
    // finished DNG and DNGVersion is present whatever the mark adds.
    rawgen::PlainDngOptions o;
    o.make = std::string(make);
    TiffDir raw = testing::small_dng_dir(o);
    mark(raw);
    return testing::write_dng(raw);
}

// The file is held as a builder, not as bytes. The shared table thus stays small although some
// files run to millions of bytes, and each loop builds one file at a time.
struct Route {
    std::string name;
    std::function<Bytes()> file;
    RawReader reader;
};

// Built once, on the first call, and shared by the tests that loop over it. A reader may have
// several rows, one for each way of being recognised, and the name serves to label a failure.
const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        {"cr3",
         [] {
             // The literal is split after \x18 because a hexadecimal escape takes in every hex
             // digit that follows: joined up, the f of "ftyp" would become part of the number.
             // 0x18 is 24, the size of the box and of the padded file.
             return text_bytes(
                 "\0\0\0\x18"
                 "ftypcrx "sv,
                 24);
         },
         RawReader::Cr3},
        {"cr2",
         [] {
             // Offset 16 for IFD0 leaves room for the CR2 mark at byte 8, right after the TIFF
             // header.
             Bytes b = text_bytes("II*\0\x10\0\0\0CR\x02\0"sv, 32);
             return b;
         },
         RawReader::Cr2},
        {"cr2_big_endian",
         [] {
             // With 17 bytes this is one byte longer than the 16-byte header that
             // TestsNeedTheirExactConditions expects to be turned away. The literal is split
             // because the C of "CR" is a hex digit and would be drawn into \x10.
             return text_bytes(
                 "MM\0*\0\0\0\x10"
                 "CR\x02"sv,
                 17);
         },
         RawReader::Cr2},
        {"arq", [] { return sony_pixel_shift(false); }, RawReader::Arq},
        {"arw", [] { return tiff(with_make("SONY", "ILCE-7M3")); }, RawReader::Arw},
        {"arw_pixel_shift_in_ifd0", [] { return sony_pixel_shift(true); }, RawReader::Arw},
        {"arw_sony_any_case", [] { return tiff(with_make("sOnY")); }, RawReader::Arw},
        {"arw_hasselblad_sony_body",
         [] {
             // Compression 32767 is what parts this file from the fr3 one, which has the same
             // maker but an uncompressed 16-bit strip.
             TiffDir d = with_make("HASSELBLAD", "Lunar");
             d.sub_dirs.push_back(cfa_strip(32767));
             return tiff(d);
         },
         RawReader::Arw},
        {"coolscan_nef", [] { return tiff(with_make("Nikon", "Nikon SUPER COOLSCAN 5000 ED")); },
         RawReader::CoolscanNef},
        {"nef", [] { return tiff(with_make("NIKON CORPORATION", "NIKON D850")); }, RawReader::Nef},
        {"nef_lower_case_make", [] { return tiff(with_make("Nikon")); }, RawReader::Nef},
        {"rw2", [] { return text_bytes("IIU\0"sv, 64); }, RawReader::Rw2},
        {"orf", [] { return text_bytes("IIRO", 64); }, RawReader::Orf},
        {"orf_big_endian", [] { return text_bytes("MMSR", 64); }, RawReader::Orf},
        {"pef",
         [] {
             // The make alone is not enough for this reader: a Pentax file whose note starts with
             // other letters goes to the DNG reader.
             TiffDir d = with_make("PENTAX Corporation", "PENTAX K10D");
             d.set_bytes(37500, rawgen::kUndefined, pentax_note());
             return tiff(d);
         },
         RawReader::Pef},
        {"pef_samsung_gx1",
         [] {
             // The file carries tag 33421, the mark that leads a Samsung file to the SRW reader,
             // as well as a Pentax note. The note wins, which fixes the order of the two tests.
             TiffDir d = with_make("SAMSUNG TECHWIN", "GX-1S");
             d.set_bytes(37500, rawgen::kUndefined, pentax_note());
             d.set(33421, rawgen::kShort, {2, 2});
             return tiff(d);
         },
         RawReader::Pef},
        {"srw",
         [] {
             // Tag 33421 in a sub-directory is what counts; the same make and model without it
             // reach the DNG reader.
             TiffDir d = with_make("SAMSUNG", "NX1");
             TiffDir raw;
             raw.set(33421, rawgen::kShort, {2, 2});
             d.sub_dirs.push_back(raw);
             return tiff(d);
         },
         RawReader::Srw},
        {"mrw", [] { return text_bytes("\0MRM"sv, 64); }, RawReader::Mrw},
        {"iiq", iiq, RawReader::Iiq},
        {"crw", [] { return text_bytes("II\x1a\0\0\0HEAPCCDR"sv, 64); }, RawReader::Crw},
        {"raf", [] { return text_bytes("FUJIFILMCCD-RAW 0201FF393", 64); }, RawReader::Raf},
        {"headerless_size", [] { return Bytes(5'869'568, 0); }, RawReader::Headerless},
        {"headerless_kodak", [] { return Bytes(2'247'168, 0); }, RawReader::Headerless},
        {"rpi", [] { return rpi_capture(2464); }, RawReader::Rpi},
        {"rpi_full2_last_row_count", [] { return rpi_capture(2496, "full2 "); }, RawReader::Rpi},
        {"fr3",
         [] {
             // Neither make nor model suffices: without a CFA strip a Hasselblad file falls to the
             // DNG reader.
             TiffDir d = with_make("Hasselblad", "H6D-100c");
             d.sub_dirs.push_back(cfa_strip(1, 16));
             return tiff(d);
         },
         RawReader::Fr3},
        {"mos", mos, RawReader::Mos},
        {"kdc", kdc, RawReader::Kdc},
        {"dc120", dc120, RawReader::Dc120},
        {"dcr", dcr, RawReader::Dcr},
        {"sti", sti, RawReader::Sti},
        {"canon_tif", canon_tif, RawReader::CanonTif},
        {"dcs", [] { return dcs("Kodak", "DCS520C", 291); }, RawReader::Dcs},
        {"dcs_canon_badged", [] { return dcs("Canon", "EOS D2000C", 33424); }, RawReader::Dcs},
        {"erf", [] { return erf_mef("SEIKO EPSON CORP.", 32769); }, RawReader::ErfMef},
        {"mef", [] { return erf_mef("Mamiya-OP Co.,Ltd.", 1); }, RawReader::ErfMef},
        {"dng", [] { return a_dng("Rawgen"); }, RawReader::Dng},
        {"empty", [] { return Bytes{}; }, RawReader::Dng},
    };
    return table;
}

// Names are compared instead of enum values so that a failure prints the two readers in words.
TEST(DecoderDispatch, EachRecognitionTestReachesItsReader) {
    for (const Route& route : routes()) {
        const Bytes file = route.file();
        EXPECT_EQ(raw_reader_name(choose_raw_reader(file)), raw_reader_name(route.reader))
            << route.name;
    }
}

TEST(DecoderDispatch, EveryReaderOfTheTableIsReachedBySomeFile) {
    // The reader's enum value is used as an index, so the values have to run from 0 to
    // kRawReaderCount - 1 without gaps. A reader added to the enum without a row in routes()
    // leaves its flag false and fails here.
    std::vector<bool> reached(kRawReaderCount, false);
    for (const Route& route : routes()) reached[static_cast<std::size_t>(route.reader)] = true;
    for (std::size_t i = 0; i < kRawReaderCount; ++i) {
        EXPECT_TRUE(reached[i]) << raw_reader_name(static_cast<RawReader>(i));
    }
}

// The medium-format readers built so far.
bool medium_format_reader(RawReader reader) {
    // Together with kodak_reader this feeds the built flag of the next test. A reader in neither
    // list nor in that test's own conditions is held to the "not read yet" wording.
    return reader == RawReader::Iiq || reader == RawReader::Fr3 || reader == RawReader::Sti ||
           reader == RawReader::ErfMef || reader == RawReader::Mos;
}

// The Kodak, headerless and Raspberry Pi readers.
bool kodak_reader(RawReader reader) {
    // Headerless and Rpi count here as well, although their files are known by size and by the
    // block mark instead of by a make.
    return reader == RawReader::Kdc || reader == RawReader::Dc120 || reader == RawReader::Dcr ||
           reader == RawReader::Dcs || reader == RawReader::Headerless || reader == RawReader::Rpi;
}

TEST(DecoderDispatch, ReadersNotBuiltYetRefuseNamingTheirFormatAndNeverFallThrough) {
    for (const Route& route : routes()) {
        // This passes over the empty file too, whose route is the DNG reader.
        if (route.reader == RawReader::Dng) continue;
        const auto frame = decode_raw_file(route.file());
        // A file of a headerless size is a whole frame.
        if (route.reader == RawReader::Headerless && frame) continue;
        // An assertion that ends the test is needed, since the lines below read frame.error(),
        // which exists only when decoding was refused.
        ASSERT_FALSE(frame) << route.name;
        // The built readers refuse these header-only files in their own words (a PEF without
        // its ImageWidth is damaged).
        const bool canon = route.reader == RawReader::Cr3 || route.reader == RawReader::Cr2 ||
                           route.reader == RawReader::Crw || route.reader == RawReader::CanonTif;
        const bool built = route.reader == RawReader::Orf || route.reader == RawReader::Rw2 ||
                           route.reader == RawReader::Nef || route.reader == RawReader::Pef ||
                           route.reader == RawReader::CoolscanNef ||
                           route.reader == RawReader::Raf || route.reader == RawReader::Arw ||
                           route.reader == RawReader::Srw || route.reader == RawReader::Mrw ||
                           route.reader == RawReader::Arq || canon || kodak_reader(route.reader) ||
                           medium_format_reader(route.reader);
        if (!built) {
            EXPECT_EQ(frame.error().kind, RawdecError::Kind::NotHere) << route.name;
        }
        // The check works both ways: a built reader must not use the "not read yet" ending, and
        // one not built must. A reader that gets built therefore has to be added to the conditions
        // above at the same time.
        EXPECT_EQ(frame.error().reason.ends_with(", not read yet"), !built) << frame.error().reason;
    }
}

// Each file would suit a maker's own reader by its make, and several by their marks too, yet
// DNGVersion has to win. Decoding afterwards shows that the choice leads to a real frame and that
// the make survives.
TEST(DecoderDispatch, DngFilesOfMakersWithReadersOfTheirOwnReachTheDngReader) {
    struct Case {
        std::string make;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"NIKON CORPORATION", a_dng("NIKON CORPORATION")},
        {"SONY", a_dng("SONY")},
        {"SONY", maker_dng("SONY",
                           [](TiffDir& d) {
                               // The marks that lead a Sony file without DNGVersion to the Arq
                               // reader.
                               TiffDir shift;
                               shift.set(262, rawgen::kShort, {32892});
                               shift.set(277, rawgen::kShort, {4});
                               d.sub_dirs.push_back(shift);
                           })},
        {"PENTAX",
         maker_dng("PENTAX",
                   [](TiffDir& d) { d.set_bytes(37500, rawgen::kUndefined, pentax_note()); })},
        {"SAMSUNG", maker_dng("SAMSUNG", [](TiffDir&) {})},
        {"Hasselblad", maker_dng("Hasselblad", [](TiffDir&) {})},
        {"Kodak", maker_dng("Kodak",
                            [](TiffDir& d) {
                                // The same tags that dcs writes, a curve in IFD0 and an 8-bit
                                // greyscale strip, which otherwise mean the Dcs reader.
                                d.set(291, rawgen::kShort, {0, 1});
                                TiffDir raw;
                                raw.set(262, rawgen::kShort, {1});
                                raw.set(258, rawgen::kShort, {8});
                                raw.pieces.push_back(Bytes(64, 0));
                                d.sub_dirs.push_back(raw);
                            })},
        {"SEIKO EPSON", maker_dng("SEIKO EPSON",
                                  [](TiffDir& d) {
                                      // The depth and coding of the erf file are stated in IFD0
                                      // itself, while the strip keeps the eight bytes written for
                                      // the plain mosaic.
                                      d.set(258, rawgen::kShort, {12});
                                      d.set(259, rawgen::kShort, {32769});
                                  })},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_raw_reader(c.file), RawReader::Dng) << c.make;
        const auto frame = decode_raw_file(c.file);
        // The test stops here on a refusal because the next two lines look into the frame.
        ASSERT_TRUE(frame) << c.make << ": " << frame.error().message();
        EXPECT_EQ(frame->make, c.make);
        EXPECT_EQ(frame->format, RawFormat::Dng);
    }
}

TEST(DecoderDispatch, ALittleEndianTiffOfAHeaderlessSizeNeverReachesTheHeaderlessReader) {
    for (const std::uint64_t size : {std::uint64_t{5'869'568}, std::uint64_t{6'573'120}}) {
        // A small valid TIFF is zero-padded to exactly the headerless size, so length and
        // signature point to different readers and the signature has to decide.
        Bytes file = tiff(with_make("Nobody"));
        // Makes sure the resize below lengthens the file; shortening it could cut into the
        // directory and change what is tested.
        ASSERT_LT(file.size(), size);
        file.resize(size, 0);
        EXPECT_EQ(choose_raw_reader(file), RawReader::Dng);
        const auto frame = decode_raw_file(file);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().message(), "not developed here: not a DNG");
    }
    // The same sizes without a TIFF header are headerless; so are files shorter than 4 bytes when
    // a Kodak row matches (none does), which simply reach the DNG reader.
    EXPECT_EQ(choose_raw_reader(Bytes(6'573'120, 0x49)), RawReader::Headerless);
    // Three bytes are too few for a signature of four, and the choice must still come back with an
    // answer.
    EXPECT_EQ(choose_raw_reader(Bytes(3, 0)), RawReader::Dng);
}

TEST(DecoderDispatch, KodakHeaderlessSizesFollowTheirPrefixRule) {
    // The 15 letters are followed by zeros up to the exact size, so size and prefix both hold.
    Bytes with_prefix = text_bytes("KodakCommonInfo", 6'166'488);
    EXPECT_EQ(choose_raw_reader(with_prefix), RawReader::Headerless);
    // One letter in the wrong case is enough to break the prefix, while the size still fits.
    with_prefix[0] = 'k';
    EXPECT_EQ(choose_raw_reader(with_prefix), RawReader::Dng);
    // This size follows the opposite rule: zeros of the same length are headerless in routes(),
    // but with the prefix the file is not.
    EXPECT_EQ(choose_raw_reader(text_bytes("KodakCommonInfo", 2'247'168)), RawReader::Dng);
}

TEST(DecoderDispatch, AJpegWithoutTheRaspberryPiBlockIsRefusedAsAJpeg) {
    // Starts from a capture that is recognised as it is, so the one spoiled letter is the sole
    // reason for the refusal.
    Bytes jpeg = rpi_capture(2464);
    std::memcpy(jpeg.data() + 4, "BRCX", 4);  // the block's mark spoiled
    EXPECT_EQ(choose_raw_reader(jpeg), RawReader::Dng);
    const auto frame = decode_raw_file(jpeg);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().message(), "not developed here: a JPEG picture, not a RAW file");

    // The row count must be one of 2,464 to 2,496 and the mode word must end in a NUL or space.
    EXPECT_EQ(choose_raw_reader(rpi_capture(2463)), RawReader::Dng);
    // With the line above, this sits one row outside each end of the range; routes() has 2,464 and
    // 2,496 themselves on the accepted side.
    EXPECT_EQ(choose_raw_reader(rpi_capture(2497)), RawReader::Dng);
    // 2,470 rows lie within the range, so the letter after "full" is what turns the file away.
    EXPECT_EQ(choose_raw_reader(rpi_capture(2470, "fullx")), RawReader::Dng);
}

// A file no test claims is refused in the words of what its first bytes show: a signature the
// file ends inside, a TIFF whose first directory lies past its end, a camera's TIFF of a kind no
// reader here reads; a plain TIFF and bytes of no known kind keep the DNG reader's words.
TEST(DecoderDispatch, RefusalsNameWhatTheSignatureShows) {
    rawgen::Cr2Options cr2;
    cr2.width = 64;
    cr2.height = 16;
    cr2.model = "Canon EOS-1D";
    const Bytes whole_cr2 = rawgen::make_cr2(rawgen::make_mosaic(64, 16, 14, 2), cr2);
    // Takes the first n bytes; n must not exceed the file's size, as nothing checks it.
    const auto head = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    TiffDir camera = with_make("Nobody", "Cam 1");
    // The CFA directory hangs from tag 330, SubIFDs. That and the make are what set this camera's
    // TIFF apart from the plain TIFF case below, which has an empty directory.
    camera.link(330, cfa_strip(1));
    Bytes cut_tiff = tiff(with_make("Nobody"));
    // Byte 4 is the lowest byte of the little-endian IFD0 offset, so the offset becomes at least
    // 240. This relies on the tiny file being shorter than that.
    cut_tiff[4] = 0xF0;  // IFD0 past the end
    struct Case {
        const char* name;
        Bytes file;
        RawdecError error;
    };
    // The expected errors carry a kind as well as words: damaged for a known format that ends too
    // early, not_here for a file that is whole but has no reader.
    const Case cases[] = {
        {"a CR2's first 128 bytes", head(whole_cr2, 128), RawdecError::damaged("a CR2 cut short")},
        {"a CR2's first 12 bytes", head(whole_cr2, 12), RawdecError::damaged("a CR2 cut short")},
        {"a CR3's first 10 bytes",
         text_bytes("\0\0\0\x18"
                    "ftypcr"sv),
         RawdecError::damaged("a CR3 cut short")},
        {"a RAF's first 9 bytes", text_bytes("FUJIFILMC"), RawdecError::damaged("a RAF cut short")},
        {"another Fujifilm file", text_bytes("FUJIFILMCCD-RAWX", 64),
         RawdecError::not_here("a Fujifilm file of a layout not read here")},
        {"a TIFF cut short", cut_tiff, RawdecError::damaged("a TIFF cut short")},
        {"a camera's TIFF", tiff(std::move(camera)),
         RawdecError::not_here("a camera's TIFF of a kind not read here")},
        {"a plain TIFF", tiff(TiffDir{}), RawdecError::not_here("not a DNG")},
        {"text", text_bytes("hello, world"), RawdecError::not_here("not a TIFF")},
        // Formats no reader here reads, named by their signatures.
        {"a Sigma X3F", text_bytes("FOVb", 64),
         RawdecError::not_here("a Sigma X3F file, not read here")},
        {"a Kyocera file",
         [] {
             // The mark stands at byte 25, not at the start, so the leading zeros must not be
             // taken for an unknown kind before it is looked for.
             Bytes b(64, 0);
             std::memcpy(b.data() + 0x19, "ARECOYK", 7);
             return b;
         }(),
         RawdecError::not_here("a Kyocera RAW file, not read here")},
        {"a JPEG named .nef", text_bytes("\xFF\xD8\xFF\xE0\0\x10JFIF"sv, 64),
         RawdecError::not_here("a JPEG picture, not a RAW file")},
        {"a PNG", text_bytes("\x89PNG\r\n\x1A\n"sv, 64),
         RawdecError::not_here("a PNG picture, not a RAW file")},
    };
    for (const Case& c : cases) {
        const auto f = decode_raw_file(c.file);
        ASSERT_FALSE(f) << c.name;
        // The whole error is compared, not just its text, and the message is printed to explain a
        // mismatch.
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
}

// Maker files cut short, of every reader whose refusal of what it cannot find used to stand for
// them: each reader's own files named cut short, or the samples found past the end.
TEST(DecoderDispatch, MakerFilesCutShortAreDamaged) {
    const auto head = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // Each mosaic has to be made at the size its options state: 640 x 480 for most of them, but
    // 644 x 480 for RW2.
    Samples mosaic = rawgen::make_mosaic(640, 480, 12, 3);
    rawgen::OrfOptions orf;
    orf.width = 640;
    orf.height = 480;
    rawgen::Rw2Options rw2;
    rw2.width = 644;
    rw2.height = 480;
    rawgen::ArwOptions arw;
    arw.width = 640;
    arw.height = 480;
    Samples rw2_mosaic = rawgen::make_mosaic(644, 480, 12, 3);
    Samples arw_mosaic = rawgen::make_mosaic(640, 480, 11, 3);
    rawgen::Cr3Options cr3;
    cr3.width = 640;
    cr3.height = 480;
    cr3.model = "Canon EOS-1D";  // a size-free geometry row
    Samples cr3_mosaic = rawgen::make_mosaic(640, 480, 14, 3);
    struct Case {
        const char* name;
        Bytes file;
        // How much of the file is kept. It must be below the size of the whole file, because head
        // does not check.
        std::size_t first_bytes;
        RawdecError error;
    };
    // Two depths of cut give two kinds of answer. At 128 bytes the refusal names the file as cut
    // short; at 4,096 the layout can be read, and the refusal names the strip, piece or track that
    // runs past the end.
    const Case cases[] = {
        {"ORF", rawgen::make_orf(mosaic, orf), 128, RawdecError::damaged("an ORF cut short")},
        {"ORF", rawgen::make_orf(mosaic, orf), 4096,
         RawdecError::damaged("a raw strip past the end of the file")},
        {"RW2", rawgen::make_rw2(rw2_mosaic, rw2), 128, RawdecError::damaged("an RW2 cut short")},
        {"ARW", rawgen::make_arw(arw_mosaic, arw), 128, RawdecError::damaged("an ARW cut short")},
        {"ARW", rawgen::make_arw(arw_mosaic, arw), 4096,
         RawdecError::damaged("a raw piece past the end of the file")},
        {"CR3", rawgen::make_cr3(cr3_mosaic, cr3), 128, RawdecError::damaged("a CR3 cut short")},
        {"CR3", rawgen::make_cr3(cr3_mosaic, cr3), 4096,
         RawdecError::damaged("a raw track past the end of the file")},
    };
    for (const Case& c : cases) {
        const auto whole = decode_raw_file(c.file);
        // The whole file must decode first. Without this, a generator that writes a broken file
        // would pass as a refusal caused by the cut.
        ASSERT_TRUE(whole) << c.name << ": " << whole.error().message();
        const auto f = decode_raw_file(head(c.file, c.first_bytes));
        ASSERT_FALSE(f) << c.name << " " << c.first_bytes;
        EXPECT_EQ(f.error(), c.error)
            << c.name << " " << c.first_bytes << ": " << f.error().message();
    }
}

// Near misses: most files here break a single condition of a recognition test and have to go
// elsewhere, and a few show a difference that must not matter.
TEST(DecoderDispatch, TestsNeedTheirExactConditions) {
    struct Case {
        std::string name;
        Bytes file;
        RawReader reader;
    };
    TiffDir sony_shift_secondary = with_make("SONY");
    {
        TiffDir shift;
        shift.set(262, rawgen::kShort, {32892});
        shift.set(277, rawgen::kShort, {4});
        // Bit 0 of NewSubfileType marks a reduced or secondary image. The pixel-shift marks then
        // no longer count, and the make alone takes the file to Arw.
        shift.set(254, rawgen::kLong, {1});
        sony_shift_secondary.sub_dirs.push_back(shift);
    }
    TiffDir samsung_without_cfa = with_make("SAMSUNG", "NX1");
    TiffDir hasselblad_without_strips = with_make("Hasselblad");
    // Photometric CFA is stated, but no strip follows it.
    hasselblad_without_strips.set(262, rawgen::kShort, {32803});
    TiffDir pentax_bad_note = with_make("PENTAX");
    // Same length and layout as pentax_note; the first letter is the difference that matters.
    pentax_bad_note.set_bytes(37500, rawgen::kUndefined, text_bytes("XOC\0MM"sv, 12));
    TiffDir dcs_compressed_1 = with_make("Kodak", "DCS560C");
    // The curve tag and the make fit; the strip's stated compression is what breaks the rule.
    dcs_compressed_1.set(291, rawgen::kShort, {0});
    dcs_compressed_1.sub_dirs.push_back(cfa_strip(1));
    TiffDir dcs_two_strips = with_make("Kodak", "DCS560C");
    dcs_two_strips.set(33424, rawgen::kLong, {8});
    {
        TiffDir raw = cfa_strip(7);
        // A second piece makes two strips, while compression 7 avoids the Compression 1 that the
        // case above is about.
        raw.pieces.push_back(Bytes(8, 0));
        dcs_two_strips.sub_dirs.push_back(raw);
    }
    TiffDir mamiya_epson_coding = with_make("MAMIYA");
    // The coding belongs to the other maker of the shared reader, so make and compression do not
    // fit together.
    mamiya_epson_coding.sub_dirs.push_back(cfa_strip(32769));
    TiffDir sony_five_letters = with_make("SONY ");  // trimmed by the text reader: still "SONY"
    TiffDir sonya = with_make("SONYA");
    // One byte shorter than the big-endian CR2 of routes(), with the signature complete.
    Bytes cr2_short = text_bytes("II*\0\x10\0\0\0CR\x02"sv, 16);
    Bytes iiq_too_many = iiq();
    iiq_too_many[41] = 0x10;  // 4,097 entries
    // A Leaf block whose stated length runs far past the end of the file: only its first four
    // bytes decide, so the MOS reader gets it (and words the refusal).
    Bytes mos_block_past_end = mos();
    {
        // The written file is parsed again to find where the entry lies, since the generator
        // decides its place.
        const auto view = TiffHeader::parse(mos_block_past_end);
        const auto ifd0 = TiffReader::parse_ifd(*view, *view->u32(4));
        for (std::size_t k = 0; k < ifd0->ifd.entries.size(); ++k) {
            if (ifd0->ifd.entries[k].tag != 34310) continue;
            // A TIFF directory is a 2-byte entry count followed by 12-byte entries, each holding
            // tag, type, count and value; the count is at byte 4. For k = 1 that is offset + 18.
            // The sum holds as long as the parsed entries keep their order in the file.
            const std::size_t count_at = ifd0->ifd.offset + 2 + 12 * k + 4;
            // This is the highest byte of the little-endian count, so 32 becomes 0x7F000020, about
            // 2.1 thousand million bytes. The position of the block is left alone, and "PKTS" can
            // still be read.
            mos_block_past_end[count_at + 3] = 0x7F;
        }
    }
    const std::vector<Case> cases = {
        {"a secondary pixel-shift image is not ARQ", tiff(sony_shift_secondary), RawReader::Arw},
        {"Samsung without CFARepeatPatternDim", tiff(samsung_without_cfa), RawReader::Dng},
        {"Hasselblad without a CFA strip", tiff(hasselblad_without_strips), RawReader::Dng},
        {"a Pentax note of another kind", tiff(pentax_bad_note), RawReader::Dng},
        {"a DCS raw image stating Compression 1", tiff(dcs_compressed_1), RawReader::Dng},
        {"a DCS raw image with two strips", tiff(dcs_two_strips), RawReader::Dng},
        {"Mamiya with the Epson coding", tiff(mamiya_epson_coding), RawReader::Dng},
        {"a trailing blank of Make", tiff(sony_five_letters), RawReader::Arw},
        {"a longer Make", tiff(sonya), RawReader::Dng},
        {"a CR2 header of 16 bytes", cr2_short, RawReader::Dng},
        {"an IIQ directory of 4,097 entries", iiq_too_many, RawReader::Dng},
        {"a Leaf block past the end of the file", mos_block_past_end, RawReader::Mos},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw_reader_name(choose_raw_reader(c.file)), raw_reader_name(c.reader)) << c.name;
    }
}

// The same bytes are read twice, once by the DNG reader directly and once through the dispatch, so
// any difference between the areas comes from the dispatch.
TEST(DecoderDispatch, TheDngReadersFrameGoesThroughTheGeometryFix) {
    rawgen::PlainDngOptions o;
    o.make = "PENTAX";
    o.model = "PENTAX K-5";
    // The pattern has to be this one: a K-5 frame with another pattern is left as it is.
    o.cfa = {2, 1, 1, 0};
    const Bytes file = testing::write_dng(testing::sized_dng_dir(4992, 3284, o));
    const auto direct = decode_dng(file);
    ASSERT_TRUE(direct) << direct.error().message();
    // The area runs top, left, bottom, right. Read directly, it is the full frame as the file
    // states it, so callers of decode_dng do not get the corrected one.
    EXPECT_EQ(direct->active_area, (std::array<std::uint64_t, 4>{0, 0, 3284, 4992}));
    const auto dispatched = decode_raw_file(file);
    ASSERT_TRUE(dispatched) << dispatched.error().message();
    // Columns 10 to 4960 leave 4,950 of the 4,992; the rows stay as they were.
    EXPECT_EQ(dispatched->active_area, (std::array<std::uint64_t, 4>{0, 10, 3284, 4960}));
}

}  // namespace
}  // namespace tervix::rawdec
