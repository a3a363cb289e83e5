// The metadata inspector over whole blocks and files: the directory walker and its bounds, the
// driver's queue and thumbnail, container recognition, the finishing step, ICC and XMP rows, and
// a real iPhone JPEG read against exiftool.
#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "io/metadata/metadata.h"
#include "output_support.h"
#include "tiff_block_builder.h"

namespace tervix::io {
namespace {

using test::BlockEntry;
using test::JpegSegment;
using test::TiffBlock;

// Returns a pointer into the caller's vector, or null when no row matches. With duplicates the
// first row wins. The pointer is valid only while the vector lives and its rows stay in place, so
// it must not be kept across a later read.
const MetadataRow* find(const std::vector<MetadataRow>& rows, std::string_view group,
                        std::string_view name) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const MetadataRow& r) {
        return r.group == group && r.name == name;
    });
    return it == rows.end() ? nullptr : &*it;
}

// The text is copied out of the row, so this may be called on a temporary vector, as the mluc case
// does with the direct result of read_icc_header_rows. A missing row gives nullopt, which stays
// distinct from a row whose text is empty.
std::optional<std::string> value(const std::vector<MetadataRow>& rows, std::string_view group,
                                 std::string_view name) {
    const MetadataRow* row = find(rows, group, name);
    if (!row) return std::nullopt;
    return row->value;
}

// A count shows rows that were added twice or left over, which a lookup by name would hide because
// find stops at the first match.
std::size_t count_group(const std::vector<MetadataRow>& rows, std::string_view group) {
    return static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [&](const MetadataRow& r) { return r.group == group; }));
}

// ---- Directory walker ---------------------------------------------------------------------------

TEST(DirectoryWalker, CapsTheEntryCountAt512) {
    TiffBlock b(true);
    std::vector<BlockEntry> entries;
    // The same unnamed tag is stored 600 times and the walker does not merge repeats, so the
    // number of rows shows directly where reading stops.
    for (int i = 0; i < 600; ++i) entries.push_back(b.shorts(0xC000, {std::uint16_t(i)}));
    const std::uint32_t dir = b.add_directory(entries);
    std::vector<MetadataRow> rows;
    read_ifd_rows({b.bytes(), true}, dir, DirectoryKind::Main, rows);
    EXPECT_EQ(rows.size(), 512u);
    EXPECT_EQ(rows.front().name, "Tag 0xc000");
}

TEST(DirectoryWalker, PointersBecomeChildrenNotRows) {
    TiffBlock b(true);
    const std::uint32_t dir = b.add_directory({
        b.shorts(34665, {100}),           // SHORT pointer: neither row nor child
        b.longs(34853, {200, 300, 400}),  // three GPS children, as stored
        b.longs(330, {500}),              // SubIFD pointer in a main directory
        b.longs(0xB001, {3}),             // unnamed tag
    });
    std::vector<MetadataRow> rows;
    const auto children = read_ifd_rows({b.bytes(), true}, dir, DirectoryKind::Main, rows);
    // Three GPS offsets and one SubIFD offset make four children in stored order: 200, 300, 400,
    // 500. Index 2 is therefore the last GPS offset and index 3 the SubIFD. Had the SHORT pointer
    // been accepted, its 100 would stand at index 0.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].offset, 200u);
    EXPECT_EQ(children[2].kind, DirectoryKind::Gps);
    EXPECT_EQ(children[3].kind, DirectoryKind::SubIfd);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Tag 0xb001");
    EXPECT_EQ(rows[0].value, "3");

    // An EXIF pointer inside a GPS directory is still a pointer; 330 there is an entry.
    TiffBlock g(true);
    const std::uint32_t gps = g.add_directory({g.longs(34665, {40}), g.longs(330, {9})});
    // The vector is reused, so the rows of the first read are dropped; the size and index checks
    // below then speak for the GPS directory alone.
    rows.clear();
    const auto from_gps = read_ifd_rows({g.bytes(), true}, gps, DirectoryKind::Gps, rows);
    ASSERT_EQ(from_gps.size(), 1u);
    EXPECT_EQ(from_gps[0].kind, DirectoryKind::Exif);
    // Tag 330 was a child in the main directory above but is an ordinary entry here. It has no
    // name in a GPS directory, so the row falls back to the tag in lower-case hex, padded to four
    // digits.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Tag 0x014a");
}

TEST(DirectoryWalker, SizesAndFocalLengthsCarryTheirNumberInMainAndExifOnly) {
    TiffBlock b(true);
    const std::uint32_t dir = b.add_directory({b.longs(256, {6000}), b.shorts(0x0103, {1})});
    // One directory is read as two kinds. Both give the name Image Width and differ in the number
    // field: 6000 for Main, none for SubIfd.
    for (const auto kind : {DirectoryKind::Main, DirectoryKind::SubIfd}) {
        std::vector<MetadataRow> rows;
        read_ifd_rows({b.bytes(), true}, dir, kind, rows);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].name, "Image Width");
        EXPECT_EQ(rows[0].number,
                  kind == DirectoryKind::Main ? std::optional(6000.0) : std::nullopt);
        // The stored 1 is a code with a name, not a quantity, so the row has a text and no number
        // under either kind.
        EXPECT_EQ(rows[1].number, std::nullopt);
        EXPECT_EQ(rows[1].value, "Uncompressed");
    }
}

TEST(DirectoryWalker, FollowsXmpPacketsAndPanasonicMakerNotes) {
    TiffBlock b(false);
    const std::string xmp = R"(<x:xmpmeta><rdf:RDF><rdf:Description xmp:Rating="4"/>)"
                            R"(</rdf:RDF></x:xmpmeta>)";
    // A Panasonic maker note: its header, then a directory of one inline entry.
    std::vector<std::uint8_t> maker = test::text_bytes(std::string_view("Panasonic\0\0\0", 12));
    // These bytes are big-endian, like the block built with false. The value 13 is a SHORT, so it
    // fills the first two bytes of its four-byte field. The closing four zeros are the offset of a
    // next directory, and zero means there is none.
    const std::vector<std::uint8_t> note_entries = {0x00, 0x01,  // one entry
                                                    0x00, 0x03, 0x00, 0x03,
                                                    0x00, 0x00, 0x00, 0x01,  // 0x0003 SHORT 1
                                                    0x00, 0x0D, 0x00, 0x00,  // White Balance 13
                                                    0x00, 0x00, 0x00, 0x00};
    maker.insert(maker.end(), note_entries.begin(), note_entries.end());
    const std::uint32_t dir = b.add_directory({
        BlockEntry{700, 1, static_cast<std::uint32_t>(xmp.size()), test::text_bytes(xmp)},
        b.undefined(37500, maker),
        b.shorts(0x0112, {6}),
    });
    std::vector<MetadataRow> rows;
    read_ifd_rows({b.bytes(), false}, dir, DirectoryKind::Exif, rows);
    // The XMP and maker-note entries are replaced in place by the rows found inside them, so the
    // orientation, stored last, still comes last.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], metadata_row("XMP", "Rating", "4"));
    EXPECT_EQ(rows[1], metadata_row("Panasonic", "White Balance", "Kelvin"));
    EXPECT_EQ(rows[2], metadata_row("EXIF", "Orientation", "Rotate 90 CW"));
    // In a main directory the same maker note is a plain row.
    rows.clear();
    read_ifd_rows({b.bytes(), false}, dir, DirectoryKind::Main, rows);
    EXPECT_EQ(value(rows, "EXIF", "Maker Note"), "Panasonic (30 bytes)");
}

// ---- TIFF-structured blocks ---------------------------------------------------------------------

TEST(TiffBlockRows, WalksChildrenOnceAndTheThumbnailLast) {
    TiffBlock b(true);
    // Directories are added from the innermost outwards, because a pointer entry needs the offset
    // of its target and add_directory returns that offset only once the target is written.
    const std::uint32_t gps = b.add_directory({b.ascii(1, "N")});
    const std::uint32_t exif = b.add_directory({b.rational(0x829D, 4, 1), b.longs(34853, {gps})});
    // IFD0 points to EXIF twice and links to itself as its "thumbnail".
    const std::uint32_t ifd0 =
        b.add_directory({b.ascii(0x010F, "Maker"), b.longs(34665, {exif}), b.longs(330, {exif})});
    // The link to the next directory follows the two-byte entry count and the three 12-byte
    // entries, at ifd0 + 2 + 36 = ifd0 + 38. If entries are added to or removed from IFD0, the 3
    // must change too, or the patch lands on the wrong bytes.
    b.patch_u32(ifd0 + 2 + 3 * 12, ifd0);
    b.set_first_directory(ifd0);
    const auto rows = read_tiff_block_rows(b.bytes());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], metadata_row("EXIF", "Exif Byte Order", "Little-endian (Intel, II)"));
    EXPECT_EQ(rows[1], metadata_row("EXIF", "Make", "Maker"));
    EXPECT_EQ(rows[2], metadata_row("EXIF", "F Number", "4"));
    EXPECT_EQ(rows[3], metadata_row("GPS", "GPS Latitude Ref", "North"));
    // The link back to IFD0 is followed once as the thumbnail, which gives Make again under
    // another group. The EXIF pointers met on that second pass add nothing, since that directory
    // was already read, so the total stays at five.
    EXPECT_EQ(rows[4], metadata_row("Thumbnail", "Make", "Maker"));
    EXPECT_EQ(rows.size(), 5u);
}

TEST(TiffBlockRows, AFirstDirectoryOutsideTheBlockGivesNoRowsAtAll) {
    TiffBlock b(false);
    b.add_directory({b.ascii(0x010F, "Maker")});
    // Offset 4 lies inside the eight-byte header, and the offset tried next equals the block's
    // size, the first position past its end. Both also suppress the byte order row, although the
    // header itself could be read.
    b.set_first_directory(4);
    EXPECT_TRUE(read_tiff_block_rows(b.bytes()).empty());
    b.set_first_directory(static_cast<std::uint32_t>(b.bytes().size()));
    EXPECT_TRUE(read_tiff_block_rows(b.bytes()).empty());
}

TEST(TiffBlockRows, AnRw2FirstDirectoryIsPanasonicAndItsPreviewIsRead) {
    // The preview's block is big-endian and the outer file little-endian. The camera model can
    // only come out right if the preview is read in its own byte order, with offsets counted from
    // its own start.
    TiffBlock inner(false);
    inner.set_first_directory(inner.add_directory({inner.ascii(0x0110, "DMC-GH5")}));
    auto exif = test::text_bytes(std::string_view("Exif\0\0", 6));
    exif.insert(exif.end(), inner.bytes().begin(), inner.bytes().end());
    const auto preview = test::jpeg_with_segments({{0xE1, exif}});
    TiffBlock rw2(true, 0x55);
    const std::uint32_t dir = rw2.add_directory(
        {rw2.shorts(0x0011, {512}), rw2.undefined(46, preview), rw2.shorts(0x0017, {200})});
    rw2.set_first_directory(dir);
    const auto rows = read_metadata_rows(rw2.bytes());
    ASSERT_GE(rows.size(), 5u);
    // The stored 512 is divided by 256, giving 2. The preview's rows stand where tag 46 is stored,
    // between Red Balance and ISO, so entries are taken in stored order even though 46 is greater
    // than 0x0017.
    EXPECT_EQ(rows[1], metadata_row("Panasonic", "Red Balance", "2"));
    EXPECT_EQ(rows[2].name, "Exif Byte Order");
    EXPECT_EQ(rows[3], metadata_row("EXIF", "Camera Model Name", "DMC-GH5"));
    EXPECT_EQ(rows[4], metadata_row("Panasonic", "ISO", "200"));
}

TEST(TiffBlockRows, NestedPreviewsAreReadToABoundedDepth) {
    std::vector<std::uint8_t> file;
    // Each pass puts the file built so far into a JPEG preview inside a new RW2 block, so level 0
    // ends up innermost and level 49 outermost. Storing the level as the value keeps the rows
    // distinct, so the removal of repeated rows cannot lower the count.
    for (int level = 0; level < 50; ++level) {
        TiffBlock rw2(true, 0x55);
        std::vector<BlockEntry> entries = {rw2.shorts(0x0017, {std::uint16_t(level)})};
        if (!file.empty()) {
            auto exif = test::text_bytes(std::string_view("Exif\0\0", 6));
            exif.insert(exif.end(), file.begin(), file.end());
            entries.push_back(rw2.undefined(46, test::jpeg_with_segments({{0xE1, exif}})));
        }
        rw2.set_first_directory(rw2.add_directory(entries));
        file = rw2.bytes();
    }
    const auto rows = read_metadata_rows(file);
    // Each level that is read adds one row to this group, and the outermost file is depth 0, so a
    // limit of n gives n + 1 rows. That sum must stay below the 50 levels built above, or the test
    // no longer shows that reading stops.
    EXPECT_EQ(count_group(rows, "Panasonic"), std::size_t(kMetadataMaxNesting) + 1);
}

// ---- Files --------------------------------------------------------------------------------------

std::vector<std::uint8_t> exif_payload(const TiffBlock& block) {
    // The prefix is six bytes, including two NULs that the explicit length preserves. Offsets in
    // the block count from the byte after it, so the block is copied unchanged.
    auto payload = test::text_bytes(std::string_view("Exif\0\0", 6));
    payload.insert(payload.end(), block.bytes().begin(), block.bytes().end());
    return payload;
}

// Builds a profile with one tag: a 128-byte header, the tag count at 128, one 12-byte tag record
// at 132, and the tag's data at 144 with its text at 156. "Display P3" has 10 characters, so that
// profile is 132 + 12 + 12 + 10 = 166 bytes. Tests rely on these offsets when they cut or patch
// the result.
std::vector<std::uint8_t> icc_profile(std::string_view description, std::uint32_t intent = 0) {
    std::vector<std::uint8_t> p(132 + 12 + 12 + description.size(), 0);
    // Writes over bytes that already exist and checks no bounds, so the vector must have its full
    // size before the first call.
    const auto put = [&](std::size_t at, std::string_view text) {
        std::copy(text.begin(), text.end(), p.begin() + at);
    };
    // ICC numbers are big-endian: the shifts run 24, 16, 8, 0, so 144 is written as 00 00 00 90.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, static_cast<std::uint32_t>(p.size()));
    // The major version is a whole byte and the next byte holds two digits, one in each half, so 2
    // and 0x10 read as 2.1.0.
    p[8] = 2;
    p[9] = 0x10;
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    // The reader needs this signature at byte 36; with one letter of it changed it returns no rows
    // at all.
    put(36, "acsp");
    put32(64, intent);
    put32(128, 1);
    put(132, "desc");
    // The record's offset points to the data at 144, and its size covers the 12 bytes before the
    // text as well as the text. Both must agree with the layout, or the description cannot be
    // found.
    put32(136, 144);
    put32(140, static_cast<std::uint32_t>(12 + description.size()));
    put(144, "desc");
    put32(152, static_cast<std::uint32_t>(description.size()));
    put(156, description);
    return p;
}

// Wraps part of a profile as a JPEG segment payload: a 12-byte identifier with its NUL, the
// chunk's number counted from 1, the number of chunks, then the profile bytes from payload byte 14
// on.
std::vector<std::uint8_t> icc_chunk(std::uint8_t number, std::uint8_t total,
                                    std::span<const std::uint8_t> part) {
    auto payload = test::text_bytes(std::string_view("ICC_PROFILE\0", 12));
    payload.push_back(number);
    payload.push_back(total);
    payload.insert(payload.end(), part.begin(), part.end());
    return payload;
}

TEST(MetadataRows, ShapesThatAreNotReadGiveNoRows) {
    EXPECT_TRUE(read_metadata_rows({}).empty());
    // The first segment is a start of scan. Image data follows it instead of more header segments,
    // so the walk ends there without rows.
    const std::uint8_t sos_first[] = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    EXPECT_TRUE(read_metadata_rows(sos_first).empty());
    // The byte after the start-of-image marker is 0x00 instead of 0xFF, so no segment begins
    // there, even though the next byte is the number of an EXIF segment.
    const std::uint8_t no_marker[] = {0xFF, 0xD8, 0x00, 0xE1, 0x00, 0x02};
    EXPECT_TRUE(read_metadata_rows(no_marker).empty());
    const auto webp = test::text_bytes("RIFF\x10\0\0\0WEBPVP8 ");
    EXPECT_TRUE(read_metadata_rows(webp).empty());
}

TEST(MetadataRows, JpegSegmentsInOrderWithRepeatsRemoved) {
    // The EXIF block is big-endian and the MPF block below little-endian, so neither can be read
    // with the byte order of the other.
    TiffBlock exif(false);
    exif.set_first_directory(exif.add_directory({exif.ascii(0x010F, "Apple")}));
    TiffBlock mpf(true);
    // Tag 0xB000 gives no row here, and neither does this block's byte order. Tag 0xB001, unnamed
    // in a main directory, becomes Number Of Images in the File group.
    mpf.set_first_directory(
        mpf.add_directory({mpf.longs(0xB000, {0x30313030}), mpf.longs(0xB001, {3})}));
    auto mpf_payload = test::text_bytes(std::string_view("MPF\0", 4));
    mpf_payload.insert(mpf_payload.end(), mpf.bytes().begin(), mpf.bytes().end());
    auto xmp = test::text_bytes(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
    const auto packet = test::text_bytes(R"(<rdf:Description dc:format="image/jpeg"/>)");
    xmp.insert(xmp.end(), packet.begin(), packet.end());
    const auto profile = icc_profile("Display P3");
    // The cut at 150 leaves the header and the tag record, which end at 144, in the first part,
    // while the description text at 156 falls in the second.
    const auto first = std::span(profile).first(150);
    const auto rest = std::span(profile).subspan(150);
    // The EXIF segment is stored twice, yet its two rows come back once. The profile chunk is
    // number 2 of 2 with no first chunk beside it, so it adds nothing. The other rows keep the
    // order of their segments.
    const auto jpeg = test::jpeg_with_segments({
        {0xE0, test::text_bytes(std::string_view("JFIF\0\x01\x02", 7))},
        {0xE1, exif_payload(exif)},
        {0xE1, exif_payload(exif)},
        {0xE1, xmp},
        {0xE2, icc_chunk(2, 2, rest)},
        {0xE2, mpf_payload},
    });
    auto rows = read_metadata_rows(jpeg);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], metadata_row("File", "JFIF Version", "1.02"));
    EXPECT_EQ(rows[1], metadata_row("EXIF", "Exif Byte Order", "Big-endian (Motorola, MM)"));
    EXPECT_EQ(rows[2], metadata_row("EXIF", "Make", "Apple"));
    EXPECT_EQ(rows[3], metadata_row("XMP", "Format", "image/jpeg"));
    EXPECT_EQ(rows[4], metadata_row("File", "Number Of Images", "3"));

    // Only the first chunk of a split profile is read: its tags lie past it here.
    rows = read_metadata_rows(test::jpeg_with_segments({{0xE2, icc_chunk(1, 2, first)}}));
    EXPECT_EQ(value(rows, "ICC Profile", "Profile Class"), "Display Device Profile");
    // The tag's data runs from 144 to 166, past the 150 bytes in this chunk. Only the description
    // is lost; the rows from the header remain.
    EXPECT_EQ(value(rows, "ICC Profile", "Profile Description"), std::nullopt);
    rows = read_metadata_rows(test::jpeg_with_segments({{0xE2, icc_chunk(1, 1, profile)}}));
    EXPECT_EQ(value(rows, "ICC Profile", "Profile Description"), "Display P3");
}

TEST(MetadataRows, RafEmbeddedJpegRowsAreFinishedOnce) {
    TiffBlock exif(true);
    exif.set_first_directory(exif.add_directory(
        {exif.longs(0xA002, {6000}), exif.longs(0xA003, {4000}), exif.ascii(0x010F, "FUJIFILM")}));
    const auto jpeg = test::jpeg_with_segments({{0xE1, exif_payload(exif)}});
    // The header is 100 bytes long, so the JPEG appended below starts at offset 100. Its offset
    // and length are stored at 84 and 88 in big-endian order, whatever the byte order of the EXIF
    // block inside the JPEG.
    std::vector<std::uint8_t> raf(100, 0);
    const std::string_view magic = "FUJIFILMCCD-RAW ";
    std::copy(magic.begin(), magic.end(), raf.begin());
    const auto put_be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) raf[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put_be32(84, 100);
    put_be32(88, static_cast<std::uint32_t>(jpeg.size()));
    raf.insert(raf.end(), jpeg.begin(), jpeg.end());
    const auto rows = read_metadata_rows(raf);
    EXPECT_EQ(value(rows, "EXIF", "Make"), "FUJIFILM");
    // The two rows are Image Size and Megapixels. The embedded JPEG and the file around it must
    // not both add derived rows, which a higher count would show.
    EXPECT_EQ(count_group(rows, "Derived"), 2u);
    EXPECT_EQ(value(rows, "Derived", "Image Size"), "6000x4000");
    // A JPEG past the bytes falls through to a TIFF reading of the header: no rows.
    put_be32(84, static_cast<std::uint32_t>(raf.size() + 10));
    EXPECT_TRUE(read_metadata_rows(raf).empty());
}

TEST(MetadataRows, PngExifChunkThenXmp) {
    TiffBlock exif(true);
    exif.set_first_directory(exif.add_directory({exif.ascii(0x0110, "Cam")}));
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends one chunk: a big-endian length that counts the data alone, the four-letter type, the
    // data and a four-byte checksum. The checksum is left as zeros and the rows are still read, so
    // the reader does not depend on it.
    const auto chunk = [&](std::string_view type, std::span<const std::uint8_t> data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        png.insert(png.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                               std::uint8_t(n)});
        png.insert(png.end(), type.begin(), type.end());
        png.insert(png.end(), data.begin(), data.end());
        png.insert(png.end(), 4, 0);
    };
    // Here the TIFF block is stored bare, without the six-byte prefix that a JPEG segment needs.
    chunk("eXIf", exif.bytes());
    // The 22 bytes are the 17-letter keyword and five zeros: the keyword's end, the compression
    // flag and method, and the ends of an empty language tag and an empty translated keyword. The
    // packet follows directly, uncompressed.
    auto itxt = test::text_bytes(std::string_view("XML:com.adobe.xmp\0\0\0\0\0", 22));
    const auto packet = test::text_bytes(R"(<rdf:Description xmp:Label="Red"/>)");
    itxt.insert(itxt.end(), packet.begin(), packet.end());
    chunk("iTXt", itxt);
    chunk("IEND", {});
    const auto rows = read_metadata_rows(png);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], metadata_row("EXIF", "Camera Model Name", "Cam"));
    EXPECT_EQ(rows[2], metadata_row("XMP", "Label", "Red"));
}

// ---- Finishing ----------------------------------------------------------------------------------

MetadataRow numbered(std::string_view group, std::string_view name, std::string_view text,
                     std::optional<double> number) {
    // The number is set apart from the text, so a case can let the two differ, as with "? mm" and
    // NaN below, and show which of them a derived row is made from.
    MetadataRow row = metadata_row(group, name, text);
    row.number = number;
    return row;
}

TEST(FinishRows, DerivesSizeFocalScaleAndPosition) {
    auto rows = finish_metadata_rows({
        metadata_row("EXIF", "Image Width", "6000"),
        metadata_row("EXIF", "Image Height", "4000"),
        numbered("EXIF", "Focal Length", "50 mm", 50),
        numbered("EXIF", "Focal Length In 35mm Format", "75 mm", 75),
        metadata_row("GPS", "GPS Latitude", "51 deg 30' 26.46\""),
        metadata_row("GPS", "GPS Longitude", "0 deg 7' 39.00\""),
        metadata_row("GPS", "GPS Longitude Ref", "West"),
        metadata_row("EXIF", "Image Width", "6000"),
    });
    // Five EXIF rows go in, and the repeated width is removed.
    EXPECT_EQ(count_group(rows, "EXIF"), 4u);
    EXPECT_EQ(value(rows, "Derived", "Image Size"), "6000x4000");
    // 6000 x 4000 is 24,000,000 pixels, written in millions with one decimal. The scale factor
    // below is 75 / 50 = 1.5.
    EXPECT_EQ(value(rows, "Derived", "Megapixels"), "24.0");
    EXPECT_EQ(value(rows, "Derived", "Focal Length 35mm Equiv"), "50 mm (35 mm equivalent: 75 mm)");
    EXPECT_EQ(value(rows, "Derived", "Scale Factor To 35 mm Equivalent"), "1.5");
    // No latitude reference: its letter is empty, which leaves a space before the comma.
    EXPECT_EQ(value(rows, "Derived", "GPS Position"), "51 deg 30' 26.46\" , 0 deg 7' 39.00\" W");
    EXPECT_EQ(rows.back().group, "Derived");
}

// "Exif Image Width" is preferred to "Image Width". Its text cannot be read as a number, and there
// is no fall back to the readable 6000, so both size rows are left out.
TEST(FinishRows, UnreadableInputsLeaveTheirDerivedRowsOut) {
    const auto rows = finish_metadata_rows({
        metadata_row("EXIF", "Exif Image Width", "wide"),
        metadata_row("EXIF", "Image Width", "6000"),
        metadata_row("EXIF", "Image Height", "4000"),
        numbered("EXIF", "Focal Length", "0 mm", 0),
        numbered("EXIF", "Focal Length In 35mm Format", "75 mm", 75),
        metadata_row("GPS", "GPS Latitude Ref", "North"),
        metadata_row("GPS", "GPS Latitude", "1 deg 0' 0.00\""),
        metadata_row("GPS", "GPS Longitude", "2 deg 0' 0.00\""),
    });
    EXPECT_EQ(value(rows, "Derived", "Image Size"), std::nullopt);
    EXPECT_EQ(value(rows, "Derived", "Megapixels"), std::nullopt);
    // This row joins the two texts, so a focal length of 0 does no harm. The scale factor would
    // divide 75 by 0 and is left out.
    EXPECT_EQ(value(rows, "Derived", "Focal Length 35mm Equiv"), "0 mm (35 mm equivalent: 75 mm)");
    EXPECT_EQ(value(rows, "Derived", "Scale Factor To 35 mm Equivalent"), std::nullopt);
    // A missing longitude reference leaves no trailing space, whereas a missing latitude reference
    // leaves one before the comma.
    EXPECT_EQ(value(rows, "Derived", "GPS Position"), "1 deg 0' 0.00\" N, 2 deg 0' 0.00\"");
}

// A width, height or 35 mm focal length that reads as NaN (a FLOAT or DOUBLE entry holding it, or
// an infinite width times a height of 0) gives derived texts of "NaN", as number_text writes it.
TEST(FinishRows, DerivedNumbersThatAreNotFinite) {
    struct Case {
        const char* width;
        const char* height;
        double focal35;
        const char* size;
        const char* megapixels;
        const char* scale;
    };
    // The size row repeats the texts as given, while megapixels and scale are calculated. NaN
    // times 4000 stays NaN, infinity times 0 is NaN, and infinity times 2 stays infinite. The
    // scale divides the 35 mm value by 50, and a negative NaN must lose its sign in the text.
    for (const Case c : {Case{"NaN", "4000", 75, "NaNx4000", "NaN", "1.5"},
                         Case{"inf", "0", std::copysign(NAN, -1.0), "infx0", "NaN", "NaN"},
                         Case{"inf", "2", INFINITY, "infx2", "inf", "inf"}}) {
        const auto rows = finish_metadata_rows({
            metadata_row("EXIF", "Image Width", c.width),
            metadata_row("EXIF", "Image Height", c.height),
            numbered("EXIF", "Focal Length", "50 mm", 50),
            numbered("EXIF", "Focal Length In 35mm Format", "? mm", c.focal35),
        });
        EXPECT_EQ(value(rows, "Derived", "Image Size"), c.size) << c.width;
        EXPECT_EQ(value(rows, "Derived", "Megapixels"), c.megapixels) << c.width;
        EXPECT_EQ(value(rows, "Derived", "Scale Factor To 35 mm Equivalent"), c.scale) << c.width;
    }
}

TEST(FinishRows, GpsReferenceLetters) {
    // The first argument must equal one of the two names exactly, including case, and the result
    // is its first letter. Other text gives an empty string and not a guess.
    EXPECT_EQ(gps_ref_letter("South", "North", "South"), "S");
    EXPECT_EQ(gps_ref_letter("North", "North", "South"), "N");
    EXPECT_EQ(gps_ref_letter("north", "North", "South"), "");
    EXPECT_EQ(gps_ref_letter("", "East", "West"), "");
}

// ---- ICC profile header -------------------------------------------------------------------------

TEST(IccHeaderRows, ReadsTheHeaderAndTextTags) {
    auto p = icc_profile("  Display P3\0\0");
    auto rows = read_icc_header_rows(p);
    // The date and manufacturer fields are zero in this profile and give no rows; the next test
    // sets them.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], metadata_row("ICC Profile", "Profile Version", "2.1.0"));
    EXPECT_EQ(rows[1], metadata_row("ICC Profile", "Profile Class", "Display Device Profile"));
    EXPECT_EQ(rows[2], metadata_row("ICC Profile", "Color Space Data", "RGB"));
    EXPECT_EQ(rows[3], metadata_row("ICC Profile", "Profile Connection Space", "XYZ"));
    EXPECT_EQ(rows[4], metadata_row("ICC Profile", "Rendering Intent", "Perceptual"));
    EXPECT_EQ(rows[5], metadata_row("ICC Profile", "Profile Description", "Display P3"));
    // The description consists of NULs and a space, so nothing is left after trimming and the row
    // is omitted. Intent 7 lies outside the four defined values, 0 to 3, and reads as Unknown.
    rows = read_icc_header_rows(icc_profile(std::string_view("\0 \0", 3), 7));
    EXPECT_EQ(value(rows, "ICC Profile", "Rendering Intent"), "Unknown");
    EXPECT_EQ(value(rows, "ICC Profile", "Profile Description"), std::nullopt);
    p[37] = 'x';
    EXPECT_TRUE(read_icc_header_rows(p).empty());
    const auto whole = icc_profile("x");
    // 131 bytes is one short of the header plus the tag count, so nothing is read, not even the
    // header fields.
    EXPECT_TRUE(read_icc_header_rows(std::span(whole).first(131)).empty());
}

TEST(IccHeaderRows, MlucGivesItsFirstRecordOnly) {
    auto p = icc_profile("");
    // Drops the 12-byte data element but keeps the tag record, whose offset 144 then points at the
    // bytes appended next.
    p.resize(144);
    // mluc with two records: en "P3", de "Ä" (UTF-16BE), each record 12 bytes.
    const std::vector<std::uint8_t> mluc = {'m', 'l', 'u', 'c', 0,   0,   0,   0,   0, 0,   0, 2,
                                            0,   0,   0,   12,  'e', 'n', 'U', 'S', 0, 0,   0, 4,
                                            0,   0,   0,   40,  'd', 'e', 'D', 'E', 0, 0,   0, 2,
                                            0,   0,   0,   44,  0,   'P', 0,   '3', 0, 0xC4};
    p.insert(p.end(), mluc.begin(), mluc.end());
    // The tag's size must follow the new data: 46 bytes instead of 12. The profile's own size
    // becomes 144 + 46 = 190. Both fit in one byte, so setting the low bytes of the two big-endian
    // fields is enough.
    p[142] = 0;
    p[143] = static_cast<std::uint8_t>(mluc.size());
    p[2] = 0;
    p[3] = static_cast<std::uint8_t>(p.size());
    EXPECT_EQ(value(read_icc_header_rows(p), "ICC Profile", "Profile Description"), "P3");
    // Date and device fields when present.
    p[24] = 0x07;
    p[25] = 0xE1;
    p[27] = 7;
    p[29] = 7;
    std::copy_n("APPL", 4, p.begin() + 48);
    const auto rows = read_icc_header_rows(p);
    EXPECT_EQ(value(rows, "ICC Profile", "Profile Date Time"), "2017:07:07 00:00:00");
    EXPECT_EQ(value(rows, "ICC Profile", "Device Manufacturer"), "APPL");
}

// ---- XMP packets --------------------------------------------------------------------------------

TEST(XmpRows, DescriptionAttributesComeFirst) {
    const auto rows = read_xmp_rows(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF>
      <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"
          xmp:Label='' photoshop:Credit='AT&amp;T' exif:FNumber="28/10">
        <dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li> b </rdf:li></rdf:Bag></dc:subject>
        <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Title &amp;lt;</rdf:li></rdf:Alt></dc:title>
      </rdf:Description></rdf:RDF></x:xmpmeta>)");
    // The rdf:about and xmlns attributes and the empty Label give no rows. Both quote styles are
    // accepted, the fraction 28/10 is kept as text, list items are trimmed and joined with a
    // comma, and entities are replaced once, so &amp;lt; ends as &lt;.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], metadata_row("XMP", "Rating", "3"));
    EXPECT_EQ(rows[1], metadata_row("XMP", "Credit", "AT&T"));
    EXPECT_EQ(rows[2], metadata_row("XMP", "F Number", "28/10"));
    EXPECT_EQ(rows[3], metadata_row("XMP", "Subject", "a, b"));
    EXPECT_EQ(rows[4], metadata_row("XMP", "Title", "Title &lt;"));
}

TEST(XmpRows, StructuredListsCountTheirItemsAfterTheirFields) {
    // The three entries show three ways to write a structure: fields directly in the item, fields
    // inside a nested rdf:Description, and an attribute on the item. The count row comes last,
    // because the number of items is known only when the list ends.
    const auto rows = read_xmp_rows(R"(<rdf:Description><xmpMM:History><rdf:Seq>
        <rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action></rdf:li>
        <rdf:li><rdf:Description><stEvt:action>converted</stEvt:action></rdf:Description></rdf:li>
        <rdf:li stEvt:action="derived"/>
      </rdf:Seq></xmpMM:History></rdf:Description>)");
    // The third entry's attribute is not on an rdf:Description tag, so it gives no row.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], metadata_row("XMP", "Action", "saved"));
    EXPECT_EQ(rows[1], metadata_row("XMP", "Action", "converted"));
    EXPECT_EQ(rows[2], metadata_row("XMP", "History", "(3 items)"));
}

TEST(XmpRows, TheElementWalkIsBounded) {
    std::string many = R"(<rdf:Description xmp:Rating="5"/>)";
    // The elements are numbered from 0, so a stop after 4096 of them leaves 4095 as the last
    // value. The Rating attribute comes on top of that limit, hence 1 + 4096 rows.
    for (int i = 0; i < 4100; ++i) many += "<dc:n>" + std::to_string(i) + "</dc:n>";
    auto rows = read_xmp_rows(many);
    ASSERT_EQ(rows.size(), 1u + 4096u);
    EXPECT_EQ(rows.back().value, "4095");

    // The first element is closed before the nesting begins, so its row is kept. The inner one
    // lies under 65 elements that are still open, which is past the depth limit, and gives none.
    std::string deep = "<dc:top>x</dc:top>";
    for (int i = 0; i < 65; ++i) deep += "<a:e>";
    deep += "<dc:inner>y</dc:inner>";
    rows = read_xmp_rows(deep);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Top");
}

TEST(XmpRows, PropertyLabelsAndEntities) {
    struct Case {
        const char* name;
        const char* label;
    };
    // The prefix is cut at the last colon, as "a:b:cD" shows. A run of capitals stays together
    // except for its last letter when a lower-case letter follows, so ISOSpeed splits as "ISO
    // Speed". The accented case needs capitals recognised beyond ASCII.
    for (const Case c :
         {Case{"exif:FNumber", "F Number"}, Case{"tiff:XResolution", "X Resolution"},
          Case{"exif:ISOSpeedRatings", "ISO Speed Ratings"},
          Case{"exif:PixelXDimension", "Pixel X Dimension"}, Case{"dc:title", "Title"},
          Case{"a:b:cD", "C D"},
          Case{"x:\xC3\xA9t\xC3\xA9\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9 \xC3\x89t\xC3\xA9"}})
        EXPECT_EQ(xmp_property_label(c.name), c.label) << c.name;
    // Five named entities are replaced in a single pass, so &amp;amp; becomes &amp; and is not
    // read again. Numeric references and an unfinished entity stay as they are.
    EXPECT_EQ(unescape_xml_entities("&lt;&gt;&quot;&apos;&amp;amp;&#65;&x"), "<>\"'&amp;&#65;&x");
}

// ---- A real file against exiftool ---------------------------------------------------------------

class IphoneJpeg : public ::testing::Test {
protected:
    // The file is read once for the suite and the tests share the rows, so they must not change
    // them. No more than kMetadataLeadingBytes is passed on, so everything checked below has to be
    // found within that leading part.
    static void SetUpTestSuite() {
        const auto bytes = test::read_bytes(path());
        const auto leading = std::span(bytes).first(std::min(bytes.size(), kMetadataLeadingBytes));
        rows_ = new std::vector<MetadataRow>(read_metadata_rows(leading));
    }
    static void TearDownTestSuite() {
        delete rows_;
        rows_ = nullptr;
    }
    static std::filesystem::path path() {
        return std::filesystem::path(TERVIX_TESTDATA_DIR) / "io" / "jpg_iphone_p3_o6.jpg";
    }
    // Dereferences without a check, so it may be called only between the suite's set-up and
    // tear-down.
    static const std::vector<MetadataRow>& rows() { return *rows_; }

private:
    static inline std::vector<MetadataRow>* rows_ = nullptr;
};

TEST_F(IphoneJpeg, RowsReadAsExiftoolPrintsThem) {
    struct Case {
        const char* group;
        const char* name;
        const char* exiftool_tag;
    };
    // The latitude is requested from the EXIF group by name, because exiftool also has a composite
    // tag of the same name that adds the hemisphere.
    const Case cases[] = {
        {"EXIF", "Make", "Make"},
        {"EXIF", "Camera Model Name", "Model"},
        {"EXIF", "Orientation", "Orientation"},
        {"EXIF", "Exposure Time", "ExposureTime"},
        {"EXIF", "F Number", "FNumber"},
        {"EXIF", "ISO", "ISO"},
        {"EXIF", "Exif Version", "ExifVersion"},
        {"EXIF", "Components Configuration", "ComponentsConfiguration"},
        {"EXIF", "Shutter Speed Value", "ShutterSpeedValue"},
        {"EXIF", "Flash", "Flash"},
        {"EXIF", "Lens Info", "LensInfo"},
        {"EXIF", "Metering Mode", "MeteringMode"},
        {"GPS", "GPS Latitude", "EXIF:GPSLatitude"},
        {"ICC Profile", "Profile Version", "ProfileVersion"},
        {"ICC Profile", "Profile Class", "ProfileClass"},
        {"ICC Profile", "Profile Description", "ProfileDescription"},
        {"ICC Profile", "Profile Copyright", "ProfileCopyright"},
        {"Derived", "Image Size", "ImageSize"},
        {"Derived", "Megapixels", "Megapixels"},
        {"Derived", "Scale Factor To 35 mm Equivalent", "ScaleFactor35efl"},
        {"Derived", "GPS Position", "GPSPosition"},
    };
    for (const Case& c : cases) {
        // The -s3 option prints the bare value without its tag name. The trailing newline is
        // removed below, since the rows have none.
        auto printed =
            test::run_tool({"exiftool", "-s3", std::string("-") + c.exiftool_tag, path().string()})
                .output;
        while (!printed.empty() && printed.back() == '\n') printed.pop_back();
        // An empty result means that the tool or the tag is missing, so the test stops here with
        // that message instead of reporting a text mismatch.
        ASSERT_FALSE(printed.empty()) << "exiftool printed nothing for " << c.exiftool_tag;
        EXPECT_EQ(value(rows(), c.group, c.name), printed) << c.name;
    }
}

TEST_F(IphoneJpeg, RowsWhoseTextDiffersFromExiftool) {
    EXPECT_EQ(value(rows(), "EXIF", "Focal Length"), "4.3 mm");
    EXPECT_EQ(value(rows(), "GPS", "GPS Altitude"), "130.6118 m");
    EXPECT_EQ(value(rows(), "EXIF", "Brightness Value"), "8.9482");
    EXPECT_EQ(value(rows(), "EXIF", "Maker Note"), "Apple iOS (1110 bytes)");
    EXPECT_EQ(value(rows(), "Derived", "Focal Length 35mm Equiv"),
              "4.3 mm (35 mm equivalent: 26 mm)");
    EXPECT_EQ(value(rows(), "Thumbnail", "Compression"), "JPEG (old-style)");
    EXPECT_EQ(rows().front(), metadata_row("EXIF", "Exif Byte Order", "Big-endian (Motorola, MM)"));
    // The derived rows are added last, and the position is the last of them.
    EXPECT_EQ(rows().back().name, "GPS Position");
}

}  // namespace
}  // namespace tervix::io
