// The metadata inspector's value texts and names: numbers, rationals as shutter speeds and
// apertures, enumerated values, GPS coordinates, the Flash sentence and the Panasonic maker-note
// and RW2 rules, each read from a directory entry built for the case.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "io/metadata/metadata.h"
#include "io/metadata/metadata_names.h"
#include "tiff_block_builder.h"

namespace tervix::io {
namespace {

using test::BlockEntry;
using test::TiffBlock;

// The value text of one entry in a directory of the given kind, or none when it gives no row.
std::optional<std::string> entry_text(DirectoryKind kind, const BlockEntry& entry,
                                      bool little_endian = true) {
    // The entry's value bytes are stored as given, so the block that built them must have the same
    // byte order as this one. The callers in this file use little-endian blocks, which matches the
    // default.
    TiffBlock block(little_endian);
    const std::uint32_t dir = block.add_directory({entry});
    std::vector<MetadataRow> rows;
    read_ifd_rows({block.bytes(), little_endian}, dir, kind, rows);
    if (rows.empty()) return std::nullopt;
    return rows.front().value;
}

std::optional<std::string> exif_text(const BlockEntry& entry) {
    return entry_text(DirectoryKind::Exif, entry);
}

TEST(NumberText, WholeNumbersAsIntegersOthersWithFourDecimalsTrimmed) {
    struct Case {
        double x;
        const char* text;
    };
    // Rounding comes before trimming: 2.50004 becomes 2.5000 and then 2.5, and 3.0000000001
    // becomes a plain 3. Large whole numbers are written without an exponent.
    for (const Case c :
         {Case{6000, "6000"}, Case{-2, "-2"}, Case{2.50004, "2.5"}, Case{1e12, "1000000000000"},
          Case{3.0000000001, "3"}, Case{0.333333, "0.3333"}, Case{-0.66666, "-0.6667"},
          Case{130.6118326, "130.6118"}, Case{INFINITY, "inf"}, Case{-INFINITY, "-inf"},
          Case{NAN, "NaN"}, Case{std::copysign(NAN, -1.0), "NaN"}})
        EXPECT_EQ(number_text(c.x), c.text) << c.x;
}

// Texts with a fixed number of decimals write a NaN of either sign as "NaN", as number_text does,
// and infinities as "inf" and "-inf".
TEST(ValueTexts, GpsSecondsThatAreNotFinite) {
    TiffBlock b(true);
    // The bytes are copied in the host's order, so these cases count on a little-endian host to
    // match the little-endian block. The entries below use type 12, DOUBLE, because a rational has
    // no way to store a NaN with a sign.
    const auto doubles = [](std::initializer_list<double> values) {
        std::vector<std::uint8_t> bytes;
        for (const double v : values) {
            std::uint8_t raw[8];
            std::memcpy(raw, &v, 8);
            bytes.insert(bytes.end(), raw, raw + 8);
        }
        return bytes;
    };
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case c : {Case{NAN, "51 deg 30' NaN\""},
                         Case{std::copysign(NAN, -1.0), "51 deg 30' NaN\""},
                         Case{INFINITY, "51 deg 30' inf\""}, Case{-INFINITY, "51 deg 30' -inf\""},
                         Case{26.456, "51 deg 30' 26.46\""}})
        EXPECT_EQ(entry_text(DirectoryKind::Gps, BlockEntry{2, 12, 3, doubles({51, 30, c.seconds})}),
                  c.text)
            << c.seconds;
}

TEST(ExifValueNames, DescribeTheFlashBits) {
    struct Case {
        std::uint8_t bits;
        const char* text;
    };
    // The bits are read in groups. 0x5F is 0x40 + 0x18 + 0x06 + 0x01: red-eye reduction, auto
    // mode, return detected, fired. 0x0D is 0x08 + 0x04 + 0x01: mode on, return not detected,
    // fired. The mode is written first, whatever its place in the byte.
    for (const Case c :
         {Case{0x00, "Did not fire"}, Case{0x01, "Fired"}, Case{0x10, "Off, Did not fire"},
          Case{0x19, "Auto, Fired"}, Case{0x20, "Did not fire, No flash function"},
          Case{0x5F, "Auto, Fired, Return detected, Red-eye reduction"},
          Case{0x0D, "On, Fired, Return not detected"}})
        EXPECT_EQ(describe_flash(c.bits), c.text) << int(c.bits);
}

TEST(ExifValueNames, NameListedPairsOnly) {
    EXPECT_EQ(exif_value_name(274, 6), "Rotate 90 CW");
    EXPECT_EQ(exif_value_name(41994, 2), "High");
    // A value that is not listed gives nullopt and no invented name. The caller then writes the
    // number, as metering mode 255 shows further down.
    EXPECT_EQ(exif_value_name(274, 9), std::nullopt);
    EXPECT_EQ(exif_value_name(37383, 255), std::nullopt);
    EXPECT_EQ(exif_value_name(259, 2), std::nullopt);
}

TEST(ExifValueNames, FirstRationalMustLieInsideTheData) {
    TiffBlock block(true);
    const std::uint32_t dir = block.add_directory({block.rational(0x829A, 1, 250)});
    const base::ByteView view{block.bytes(), true};
    // The entry begins after the two-byte count, at dir + 2. The last two arguments are its type
    // and count, with 5 for RATIONAL.
    EXPECT_EQ(read_first_rational(view, dir + 2, 5, 1),
              (std::pair<std::uint32_t, std::uint32_t>{1, 250}));
    TiffBlock cut(true);
    const std::uint32_t entry = cut.add_directory({cut.longs(0x829A, {0})}) + 2;
    // The entry's offset field is its last four bytes, at entry + 8. It is set to four bytes
    // before the end, but a rational needs eight, so the read is refused.
    cut.patch_u32(entry + 8, static_cast<std::uint32_t>(cut.bytes().size() - 4));
    EXPECT_EQ(read_first_rational({cut.bytes(), true}, entry, 5, 1), std::nullopt);
    // The stored bytes are the same valid rational, yet with type 4, LONG, they are refused.
    EXPECT_EQ(read_first_rational(view, dir + 2, 4, 1), std::nullopt);
}

TEST(ValueTexts, ExposureApertureAndFocalLength) {
    TiffBlock b(true);
    EXPECT_EQ(exif_text(b.rational(0x829A, 1, 250)), "1/250");
    EXPECT_EQ(exif_text(b.rational(0x829A, 10, 1)), "10");
    EXPECT_EQ(exif_text(b.rational(0x829A, 0, 1)), "0");
    // Exposure time must be a rational; a SHORT gives no row instead of a raw number.
    EXPECT_EQ(exif_text(b.shorts(0x829A, {250})), std::nullopt);
    EXPECT_EQ(exif_text(b.rational(0x829D, 28, 10)), "2.8");
    // This tag holds a base-2 logarithmic value, so the f-number is 2 to the power 3/2, about
    // 2.83. Shutter speed works the same way with the sign reversed: 8 gives 1/256 of a second and
    // -1 gives 2 seconds.
    EXPECT_EQ(exif_text(b.rational(0x9202, 3, 1)), "2.8");
    EXPECT_EQ(exif_text(b.srational(0x9201, 8, 1)), "1/256");
    EXPECT_EQ(exif_text(b.srational(0x9201, -1, 1)), "2");
    // Exposure compensation carries an explicit plus sign when positive; zero has none.
    EXPECT_EQ(exif_text(b.srational(0x9204, 3333, 10000)), "+0.3333");
    EXPECT_EQ(exif_text(b.srational(0x9204, -2, 3)), "-0.6667");
    EXPECT_EQ(exif_text(b.srational(0x9204, 0, 1)), "0");
    EXPECT_EQ(exif_text(b.rational(0x920A, 2405, 100)), "24.1 mm");
    EXPECT_EQ(exif_text(b.rational(0x920A, 425, 100)), "4.3 mm");  // half away from zero
    EXPECT_EQ(exif_text(b.shorts(0xA405, {36})), "36 mm");
    EXPECT_EQ(exif_text(b.rational(0x9206, 5, 2)), "2.5 m");
}

TEST(ValueTexts, EnumeratedVersionAndComponentValues) {
    TiffBlock b(true);
    EXPECT_EQ(exif_text(b.shorts(0x9209, {0x10})), "Off, Did not fire");
    EXPECT_EQ(exif_text(b.shorts(0x9207, {5})), "Multi-segment");
    EXPECT_EQ(exif_text(b.shorts(0x9207, {255})), "255");
    const std::uint8_t components[] = {1, 2, 3, 0};
    EXPECT_EQ(exif_text(b.undefined(0x9101, components)), "Y, Cb, Cr, -");
    const std::uint8_t version[] = {'0', '2', '3', '2'};
    EXPECT_EQ(exif_text(b.undefined(0x9000, version)), "0232");
    const std::uint8_t not_digits[] = {'0', '2', 'x', '2'};
    // A version must consist of digits to be shown as text; otherwise the row gives the size.
    EXPECT_EQ(exif_text(b.undefined(0x9000, not_digits)), "(4 bytes)");
    const std::uint8_t source[] = {3};
    EXPECT_EQ(exif_text(b.undefined(0xA300, source)), "Digital Camera");
    // The four rationals are the shortest and longest focal length and the f-number at each end:
    // 4.25, 6, 1.8 and 2.4.
    EXPECT_EQ(
        exif_text(BlockEntry{0xA432, 5, 4, b.rationals({{425, 100}, {6, 1}, {18, 10}, {24, 10}})}),
        "4.25-6mm f/1.8-2.4");
}

TEST(ValueTexts, UserCommentsAndMakerNotes) {
    TiffBlock b(true);
    // The first eight bytes name the character set and are not part of the comment; the two NULs
    // after the text are dropped.
    const auto comment = test::text_bytes(std::string_view("ASCII\0\0\0hello\0\0", 15));
    EXPECT_EQ(exif_text(b.undefined(0x9286, comment)), "hello");
    const std::vector<std::uint8_t> zeros(12, 0);
    EXPECT_EQ(exif_text(b.undefined(0x9286, zeros)), std::nullopt);
    auto note = test::text_bytes(std::string_view("Apple iOS\0\0\x01MM", 14));
    // The note is padded to 40 bytes to show that the label ends at the first NUL while the size
    // counts the whole note. A note that begins with a NUL has no label and shows its size alone.
    note.resize(40, 7);
    EXPECT_EQ(exif_text(b.undefined(0x927C, note)), "Apple iOS (40 bytes)");
    EXPECT_EQ(exif_text(b.undefined(0x927C, zeros)), "(12 bytes)");
}

TEST(ValueTexts, LongListsShowSixteenValuesAndTheCount) {
    TiffBlock b(true);
    BlockEntry forty{0x0111, 3, 40, {}};
    for (int i = 0; i < 40; ++i) forty.value.insert(forty.value.end(), {std::uint8_t(i), 0});
    // Sixteen values are written out, and the count in brackets is the full stored count, not the
    // number left out.
    EXPECT_EQ(entry_text(DirectoryKind::Main, forty),
              "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ... (40 values)");
    BlockEntry hundred{0x0111, 4, 100, std::vector<std::uint8_t>(400, 0)};
    EXPECT_EQ(entry_text(DirectoryKind::Main, hundred),
              "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ... (100 values)");
    const std::vector<std::uint8_t> blob(17, 1);
    EXPECT_EQ(entry_text(DirectoryKind::Main, BlockEntry{0x0111, 1, 17, blob}), "(17 bytes)");
}

TEST(ValueTexts, GpsCoordinatesAndReferences) {
    TiffBlock b(true);
    const auto gps = [](const BlockEntry& e) { return entry_text(DirectoryKind::Gps, e); };
    // The fraction of a minute is carried into the seconds: 30441/1000 is 30.441 minutes, and
    // 0.441 x 60 is 26.46 seconds.
    EXPECT_EQ(gps(BlockEntry{2, 5, 3, b.rationals({{51, 1}, {30441, 1000}, {0, 1}})}),
              "51 deg 30' 26.46\"");
    EXPECT_EQ(gps(BlockEntry{2, 5, 3, b.rationals({{55, 1}, {43, 1}, {5287, 100}})}),
              "55 deg 43' 52.87\"");
    EXPECT_EQ(gps(BlockEntry{2, 5, 0, {}}), std::nullopt);
    EXPECT_EQ(gps(BlockEntry{5, 1, 1, {1}}), "Below Sea Level");
    // The same letter depends on its tag: K is a speed under tag 12 and a distance under tag 25. A
    // letter without a name, like the X below, is shown as stored.
    EXPECT_EQ(gps(b.ascii(12, "K")), "km/h");
    EXPECT_EQ(gps(b.ascii(25, "K")), "Kilometers");
    EXPECT_EQ(gps(b.ascii(1, "N")), "North");
    EXPECT_EQ(gps(b.ascii(1, "X")), "X");
    EXPECT_EQ(gps(b.rational(6, 1306118326, 10000000)), "130.6118 m");
    // 95/2 is 47.5 seconds and shows as 47, so the fraction is cut off and not rounded.
    EXPECT_EQ(gps(BlockEntry{7, 5, 3, b.rationals({{13, 1}, {5, 1}, {95, 2}})}), "13:05:47");
    EXPECT_EQ(gps(BlockEntry{0, 1, 4, {2, 3, 0, 0}}), "2.3.0.0");
}

TEST(ValueTexts, PanasonicMakerNoteRules) {
    TiffBlock b(true);
    const auto note = [](const BlockEntry& e) {
        return entry_text(DirectoryKind::PanasonicNote, e);
    };
    // The value is read as a signed 16-bit number, 65533 - 65536 = -3, and divided by 3. The next
    // two tags are stored in tenths, the second with its sign reversed.
    EXPECT_EQ(note(b.shorts(0x0023, {65533})), "-1");
    EXPECT_EQ(note(b.shorts(0x0090, {125})), "12.5");
    EXPECT_EQ(note(b.shorts(0x0091, {30})), "-3");
    // The time is stored in hundredths of a second: 36,000,000 is 360,000 seconds, or 100 hours.
    // The hours are not turned into days.
    EXPECT_EQ(note(b.longs(0x0029, {36000000})), "100:00:00.00");
    const std::vector<std::uint8_t> zeros(8, 0);
    EXPECT_EQ(note(b.undefined(0x0051, zeros)), "(empty)");
    const std::uint8_t firmware[] = {0, 1, 2, 3};
    // Four raw bytes are joined with dots, while the version tag below holds ASCII digits and is
    // shown as text.
    EXPECT_EQ(note(b.undefined(0x0002, firmware)), "0.1.2.3");
    const std::uint8_t version[] = {'0', '4', '0', '0'};
    EXPECT_EQ(note(b.undefined(0x0026, version)), "0400");
    EXPECT_EQ(note(b.shorts(0x0003, {13})), "Kelvin");
    EXPECT_EQ(note(b.shorts(0x003C, {65535})), "n/a");
    EXPECT_EQ(note(b.shorts(0x001F, {7})), "7");
    const std::vector<std::uint8_t> dump(9, 1);
    EXPECT_EQ(note(b.undefined(0x0021, dump)), "(9 bytes)");
}

TEST(ValueTexts, PanasonicRawRules) {
    TiffBlock b(true);
    const auto raw = [](const BlockEntry& e) { return entry_text(DirectoryKind::PanasonicRaw, e); };
    // Balance values are stored in units of 1/256, so 512 is 2. The gamma value below is stored in
    // hundredths, so 220 is 2.2.
    EXPECT_EQ(raw(b.shorts(0x0011, {512})), "2");
    EXPECT_EQ(raw(b.shorts(0x000B, {34826})), "Panasonic RAW 2");
    EXPECT_EQ(raw(b.shorts(0x011C, {220})), "2.2");
    EXPECT_EQ(raw(b.shorts(0x0112, {8})), "Rotate 270 CW");
    EXPECT_EQ(raw(b.shorts(0x0009, {2})), "[Green,Red][Blue,Green]");
}

TEST(TagNames, EachKindHasItsTable) {
    EXPECT_EQ(exif_tag_name(0x0110), "Camera Model Name");
    EXPECT_EQ(exif_tag_name(0xC71B), "Preview Date Time");
    EXPECT_EQ(gps_tag_name(31), "GPS Horizontal Positioning Error");
    EXPECT_EQ(gps_tag_name(32), std::nullopt);
    EXPECT_EQ(interop_tag_name(2), "Interop Version");
    EXPECT_EQ(panasonic_raw_tag_name(0x0037), "ISO");
    // 0x002E is tag 46, the embedded JPEG preview. It is read for its own rows and so has no name
    // here.
    EXPECT_EQ(panasonic_raw_tag_name(0x002E), std::nullopt);
    EXPECT_EQ(panasonic_note_tag_name(0x8012), "Transform");
}

}  // namespace
}  // namespace tervix::io
