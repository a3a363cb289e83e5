// Byte-level readers of TIFF structures: orientation, the embedded JPEG finder, directory reading,
// the largest-image probes, entry value readers and the XMP locator.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "input_support.h"
#include "output_support.h"
#include "io/codecs/fast_jpeg.h"
#include "io/orientation.h"
#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_probe.h"
#include "io/tiff/tiff_values.h"

namespace tervix::io {
namespace {

using test::Bytes;
using test::TiffBuilder;

// A fake JPEG stream of n bytes: SOI, filler, EOI.
Bytes fake_jpeg(std::size_t n) {
    // The filler 0x11 contains no 0xFF, so the only markers are the ones set below. n must be at
    // least 5 to keep the three opening bytes and the two closing bytes apart.
    Bytes j(n, 0x11);
    j[0] = 0xFF;
    j[1] = 0xD8;
    j[2] = 0xFF;
    j[n - 2] = 0xFF;
    j[n - 1] = 0xD9;
    return j;
}

// --- orientation
// -----------------------------------------------------------------------------------

TEST(TiffOrientation, ChainsAndValues) {
    // The tag stands only in the second directory here, so the search has to follow the chain when
    // the first one lacks it. The builder writes big-endian.
    TiffBuilder big(false);
    const auto ifd0 = big.add_ifd();
    const auto ifd1 = big.add_ifd();
    big.add_long(ifd0, 256, 100);
    big.add_short(ifd1, 274, 6);
    big.link(ifd0, ifd1);
    EXPECT_EQ(tiff_orientation(big.build()), 6);

    struct Case {
        std::uint16_t value;
        std::optional<std::uint16_t> expected;
    };
    // The first directory that has the tag decides, even with a value outside 1..8: for 0 and 9
    // the valid 3 in the second directory is not used as a fallback.
    for (const Case c : {Case{1, 1}, Case{8, 8}, Case{0, std::nullopt}, Case{9, std::nullopt}}) {
        TiffBuilder b;
        const auto i0 = b.add_ifd();
        const auto i1 = b.add_ifd();
        b.add_short(i0, 274, c.value);
        b.add_short(i1, 274, 3);
        b.link(i0, i1);
        EXPECT_EQ(tiff_orientation(b.build()), c.expected) << c.value;
    }
    // Past the eighth directory of the chain the tag is not looked for.
    TiffBuilder long_chain;
    // Nine directories, with the tag in the ninth only, one step beyond the limit.
    std::vector<std::size_t> ifds;
    for (int i = 0; i < 9; ++i) ifds.push_back(long_chain.add_ifd());
    for (int i = 0; i < 8; ++i) long_chain.link(ifds[i], ifds[i + 1]);
    long_chain.add_short(ifds[8], 274, 5);
    EXPECT_EQ(tiff_orientation(long_chain.build()), std::nullopt);
    // A chain that loops ends after eight directories.
    TiffBuilder loop;
    const auto a = loop.add_ifd();
    const auto b2 = loop.add_ifd();
    loop.add_long(a, 256, 1);
    loop.link(a, b2);
    loop.link(b2, a);
    EXPECT_EQ(tiff_orientation(loop.build()), std::nullopt);
    // A first-directory offset of 0 means there is no directory to read.
    EXPECT_EQ(tiff_orientation(Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}), std::nullopt);
}

// An Exif segment is an APP1 segment (0xE1) whose payload is "Exif", two zero bytes and then a
// complete TIFF, whose offsets count from its own first byte.
Bytes exif_app1(const Bytes& tiff) {
    return test::jpeg_segment(0xE1, test::concat({test::text_bytes("Exif"), {0, 0}, tiff}));
}

// The value is written as given and not checked, and the single entry makes this a complete TIFF
// of its own.
Bytes orientation_tiff(std::uint16_t o) {
    TiffBuilder b;
    b.add_short(b.add_ifd(), 274, o);
    return b.build();
}

TEST(JpegOrientation, Segments) {
    const Bytes soi = {0xFF, 0xD8};
    // A start-of-scan segment with length 2, which counts just the length field itself, so it has
    // no payload.
    const Bytes sos = {0xFF, 0xDA, 0, 2};
    const Bytes xmp =
        test::jpeg_segment(0xE1, test::text_bytes("http://ns.adobe.com/xap/1.0/\0<x/>"));
    // XMP uses APP1 as well, so the marker alone does not identify Exif: the search must pass over
    // a segment with another identifier and go on.
    EXPECT_EQ(jpeg_exif_orientation(test::concat({soi, xmp, exif_app1(orientation_tiff(6)), sos})),
              6);
    // The search ends at the start of scan, because compressed image data follows it; an Exif
    // segment placed after that point is not found.
    EXPECT_EQ(jpeg_exif_orientation(test::concat({soi, sos, exif_app1(orientation_tiff(6))})),
              std::nullopt);
    Bytes cut = test::concat({soi, exif_app1(orientation_tiff(6))});
    // Only three bytes are lost, but the segment's stated length now reaches past the data, and
    // the segment is refused as a whole.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(jpeg_exif_orientation(cut), std::nullopt);
    // Unlike the two functions above, image_orientation gives a plain number and falls back to 1
    // when no tag is found. It takes JPEG and TIFF bytes alike.
    EXPECT_EQ(image_orientation(test::concat({soi, sos})), 1);
    EXPECT_EQ(image_orientation(orientation_tiff(7)), 7);
}

// --- embedded JPEG finder
// -------------------------------------------------------------------------

TEST(EmbeddedJpeg, LargestThroughTheDirectoryTree) {
    // Two ways of pointing at a JPEG meet here: the offset and length pair 513/514 in the chained
    // directory, and a strip (273/279) with compression 7 in the SubIFD. The larger one, 9,000
    // bytes, must win, so both the chain and the SubIFDs have to be walked.
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    const auto ifd1 = b.add_ifd();
    const auto sub = b.add_ifd();
    b.link(ifd0, ifd1);
    const auto thumb = b.add_blob(fake_jpeg(3000));
    const auto preview = b.add_blob(fake_jpeg(9000));
    // A blob's position is known only once the file is laid out, so the builder fills in the
    // offset; the length is entered by hand and must match the blob.
    b.add_blob_offset(ifd1, 513, thumb);
    b.add_long(ifd1, 514, 3000);
    b.add_sub_ifds(ifd0, {sub});
    b.add_short(sub, 259, 7);
    b.add_short(sub, 262, 6);
    b.add_blob_offset(sub, 273, preview);
    b.add_long(sub, 279, 9000);
    const Bytes file = b.build();
    const auto found = find_embedded_jpeg(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 9000u);
    EXPECT_EQ((*found)[0], 0xFF);
}

TEST(EmbeddedJpeg, RawDirectoriesAndTies) {
    // Compression 7 with one of these photometric values marks JPEG-coded raw samples and not a
    // picture to show, so the strip is passed over although it starts and ends like a JPEG.
    for (std::uint16_t photometric : {32803, 34892}) {
        TiffBuilder b;
        const auto ifd0 = b.add_ifd();
        b.add_short(ifd0, 259, 7);
        b.add_short(ifd0, 262, photometric);
        // 500 bytes keep the stream under the byte scan's minimum; a longer one would be found by
        // the scan and hide what the directory walk did.
        b.add_blob_offset(ifd0, 273, b.add_blob(fake_jpeg(500)));
        b.add_long(ifd0, 279, 500);
        // Not taken from the directory; the byte scan needs 1,024 bytes or more.
        EXPECT_FALSE(find_embedded_jpeg(b.build())) << photometric;
    }
    TiffBuilder tie;
    const auto i0 = tie.add_ifd();
    const auto i1 = tie.add_ifd();
    tie.link(i0, i1);
    // Both streams have the same bytes and the same length, so only their position in the file can
    // tell which one was returned.
    const auto first = tie.add_blob(fake_jpeg(2000));
    const auto second = tie.add_blob(fake_jpeg(2000));
    tie.add_blob_offset(i0, 513, first);
    tie.add_long(i0, 514, 2000);
    tie.add_blob_offset(i1, 513, second);
    tie.add_long(i1, 514, 2000);
    const Bytes file = tie.build();
    const auto found = find_embedded_jpeg(file);
    ASSERT_TRUE(found);
    // The second blob is the last thing in the file, so it starts 2,000 bytes before the end. This
    // holds as long as the walk replaces its best find on an equal size too.
    EXPECT_EQ(found->data() - file.data(),
              static_cast<std::ptrdiff_t>(file.size() - 2000));  // found later wins
    // A directory chain that loops back is visited once.
    TiffBuilder loop;
    const auto l0 = loop.add_ifd();
    loop.add_long(l0, 256, 1);
    // The directory links to itself. Without a record of the directories already visited the walk
    // would not end.
    loop.link(l0, l0);
    EXPECT_FALSE(find_embedded_jpeg(loop.build()));
}

TEST(EmbeddedJpeg, ByteScan) {
    // These bytes do not begin with a TIFF header, so there is no directory to walk and the scan
    // alone can find the stream.
    const Bytes head = test::text_bytes("RIFFxxxxjunkjunkjunk");
    const auto found =
        find_embedded_jpeg(test::concat({head, fake_jpeg(2000), test::text_bytes("tail")}));
    ASSERT_TRUE(found);
    // The result stops at the end marker: the 20 bytes before the stream and the "tail" after it
    // are not part of it.
    EXPECT_EQ(found->size(), 2000u);
    // 1,000 bytes fall short of the scan's minimum of 1,024, though the stream is complete.
    EXPECT_FALSE(find_embedded_jpeg(test::concat({head, fake_jpeg(1000)})));
}

// --- directory reading
// -----------------------------------------------------------------------------

TEST(TiffDirectory, ReadsOrRefusesWhole) {
    // The directory at 8 is just a count of zero at the end of the data. The missing
    // next-directory offset does not make it unreadable.
    Bytes tail = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    const base::TiffBytes empty_dir{tail, true};
    auto empty = read_tiff_ifd(empty_dir, 8);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    // Now the count claims one entry whose 12 bytes are not there, and the directory is refused.
    tail[8] = 1;
    EXPECT_FALSE(read_tiff_ifd(base::TiffBytes{tail, true}, 8));

    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    // Two SHORTs take 4 bytes and fit in the entry's value field; three take 6 and are stored
    // elsewhere, with the field holding their offset. The pair covers both places a value can
    // stand.
    const std::uint16_t two[] = {7, 9};
    const std::uint16_t three[] = {1, 2, 3};
    b.add_shorts(ifd0, 258, two);
    b.add_shorts(ifd0, 259, three);
    const Bytes file = b.build();
    const base::TiffBytes tiff{file, true};
    auto dir = read_tiff_ifd(tiff, 8);
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->entries.size(), 2u);
    // 8 header bytes, 2 for the count, then 8 for the entry's tag, type and count give position
    // 18.
    EXPECT_EQ(dir->entries[0].value_position, 8u + 2 + 8);  // inline: the entry's own value field
    EXPECT_EQ(read_entry_numbers(tiff, dir->entries[0]), (std::vector<double>{7, 9}));
    EXPECT_EQ(read_entry_numbers(tiff, dir->entries[1]), (std::vector<double>{1, 2, 3}));

    // One value area outside the data makes the whole directory unreadable.
    Bytes cut = file;
    // The lost bytes belong to the values of the second entry. The first entry is still whole, yet
    // the caller gets no partial directory.
    cut.resize(cut.size() - 2);
    EXPECT_FALSE(read_tiff_ifd(base::TiffBytes{cut, true}, 8));
}

TEST(TiffDirectory, SubIfdsAndNumbers) {
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    const auto s1 = b.add_ifd();
    const auto s2 = b.add_ifd();
    b.add_sub_ifds(ifd0, {s1, s2});
    // Four numbers make two rationals, 1/2 and 3/0. The one with a zero denominator has no value,
    // so reading the entry gives just 0.5.
    Bytes rationals = b.u32(1);
    for (auto v : {2u, 3u, 0u}) {
        const Bytes x = b.u32(v);
        rationals.insert(rationals.end(), x.begin(), x.end());
    }
    b.add(ifd0, {50000, 5, 2, rationals, {}, {}});
    b.add(ifd0, {50001, 13, 1, b.u32(8), {}, {}});  // an IFD-typed entry is skipped
    const Bytes file = b.build();
    const base::TiffBytes tiff{file, true};
    auto dir = read_tiff_ifd(tiff, 8);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->sub_ifds.size(), 2u);
    // The two entries are the SubIFD list, which is kept as an entry as well as in sub_ifds, and
    // tag 50000.
    EXPECT_EQ(dir->entries.size(), 2u);
    const DirEntry* r = find_entry(*dir, 50000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(read_entry_numbers(tiff, *r), (std::vector<double>{0.5}));
    // Indices start at 0, so with a count of 2 the index 2 is one past the last value.
    EXPECT_EQ(entry_number(tiff, *r, 2), std::nullopt);

    TiffBuilder typed;
    const auto t0 = typed.add_ifd();
    // Tag 330 written with type 13 is skipped like any other entry of that type, so its
    // directories are not followed either.
    typed.add(t0, {330, 13, 1, typed.u32(8), {}, {}});
    const Bytes typed_file = typed.build();
    auto typed_dir = read_tiff_ifd(base::TiffBytes{typed_file, true}, 8);
    ASSERT_TRUE(typed_dir);
    EXPECT_TRUE(typed_dir->sub_ifds.empty());
}

TEST(TiffDirectory, EntryNumberTypes) {
    Bytes data(64, 0);
    const base::TiffBytes tiff{data, true};
    struct Case {
        std::uint16_t type;
        Bytes value;
        std::optional<double> expected;
    };
    // Each case is a type, its little-endian bytes and the number expected. Types 2, 6 and 14 give
    // no number, while 7 reads like an unsigned byte. Type 10 is a signed fraction: -1 over 4 is
    // -0.25.
    const Case cases[] = {
        {1, {200}, 200},
        {2, {'a'}, std::nullopt},
        {3, {0x34, 0x12}, 0x1234},
        {6, {0xFF}, std::nullopt},
        {7, {9}, 9},
        {8, {0xFE, 0xFF}, -2},
        {9, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {10, {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0}, -0.25},
        {11, {0, 0, 0xC0, 0x3F}, 1.5},
        {12, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5},
        {14, {1}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Only the first bytes are replaced and those of earlier cases stay behind them, so a
        // reader that took more than its type's width would pick up leftovers.
        std::copy(c.value.begin(), c.value.end(), data.begin());
        EXPECT_EQ(entry_number(tiff, DirEntry{1, c.type, 1, 0}, 0), c.expected) << c.type;
    }
    // A LONG at 62 would need bytes 62 to 65, but the data ends after 63.
    EXPECT_EQ(entry_number(tiff, DirEntry{1, 4, 1, 62}, 0), std::nullopt);
}

// --- size probes
// -----------------------------------------------------------------------------------

Bytes dng_like(std::uint32_t subfile0, std::vector<std::pair<std::uint32_t, std::uint32_t>> subs,
               bool loop = false) {
    // Builds IFD0 at 256 x 171 with one SubIFD for each size in subs. subfile0 is IFD0's
    // NewSubfileType, where 1 marks a reduced image; the SubIFDs are marked 0, as full images.
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    b.add_long(ifd0, 254, subfile0);
    b.add_long(ifd0, 256, 256);
    b.add_long(ifd0, 257, 171);
    std::vector<std::size_t> children;
    for (const auto& [w, h] : subs) {
        const auto s = b.add_ifd();
        b.add_long(s, 254, 0);
        b.add_long(s, 256, w);
        b.add_long(s, 257, h);
        children.push_back(s);
    }
    // IFD0 is listed as its own SubIFD, so a probe that does not remember visited directories
    // would come back to it.
    if (loop) children.push_back(ifd0);
    b.add_sub_ifds(ifd0, children);
    return b.build();
}

TEST(TiffSizeProbe, LargestImages) {
    // Both probes agree here because IFD0 is marked as reduced and the larger image is a full one.
    const Bytes dng = dng_like(1, {{6000, 4000}}, true);
    EXPECT_EQ(declared_image_size(dng), (ImageSize{6000, 4000}));
    EXPECT_EQ(full_size_behind_reduced_ifd0(dng), (ImageSize{6000, 4000}));
    const Bytes main0 = dng_like(0, {{6000, 4000}});
    // IFD0 is not reduced, so nothing stands behind a thumbnail and there is no answer, even with
    // a larger SubIFD. The declared size does not depend on that mark.
    EXPECT_EQ(full_size_behind_reduced_ifd0(main0), std::nullopt);
    EXPECT_EQ(declared_image_size(main0), (ImageSize{6000, 4000}));
    // Equal areas: the SubIFD listed last is visited first and kept.
    EXPECT_EQ(declared_image_size(dng_like(1, {{4000, 3000}, {3000, 4000}})),
              (ImageSize{3000, 4000}));
    // 10,000,000 pixels are far more than IFD0's 43,776, but a size of 1000000 x 10 is not counted
    // and IFD0 remains the answer.
    EXPECT_EQ(declared_image_size(dng_like(1, {{1000000, 10}})), (ImageSize{256, 171}));
    EXPECT_EQ(declared_image_size(test::text_bytes("not a tiff at all")), std::nullopt);
    // A bare BigTIFF header, with its first directory at 16, exactly where the data ends, gives no
    // size.
    Bytes bigtiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(declared_image_size(bigtiff), std::nullopt);
}

// One directory of w x h pixels, with a NewSubfileType entry unless `subfile` is none.
std::size_t add_image(TiffBuilder& b, std::optional<std::uint32_t> subfile, std::uint32_t w,
                      std::uint32_t h) {
    // The returned number is the builder's handle for the directory, used to link it or list it as
    // a SubIFD; it is not a file offset.
    const auto ifd = b.add_ifd();
    if (subfile) b.add_long(ifd, 254, *subfile);
    b.add_long(ifd, 256, w);
    b.add_long(ifd, 257, h);
    return ifd;
}

// Depth of the walk: IFD0 (256 x 171, reduced) -> a SubIFD -> its SubIFD -> a third level, each
// larger than the one above; the third level's SubIFDs are never walked. A reduced SubIFD larger
// than the main image counts for the declared size only.
TEST(TiffSizeProbe, WalksTwoLevelsOfSubIfdsAndSkipsReducedOnesForTheFullSize) {
    // The areas grow from 800,000 (level1) through 1,080,000 (preview) and 3,000,000 (level2) to
    // 54,000,000 (level3). level2 beats the reduced preview, so both probes agree; 9000 x 6000
    // would mean that the walk went one level too deep.
    TiffBuilder b;
    const auto ifd0 = add_image(b, 1, 256, 171);
    const auto level1 = add_image(b, 0, 1000, 800);
    const auto preview = add_image(b, 1, 1200, 900);
    const auto level2 = add_image(b, std::nullopt, 2000, 1500);
    const auto level3 = add_image(b, std::nullopt, 9000, 6000);
    b.add_sub_ifds(ifd0, {level1, preview});
    b.add_sub_ifds(level1, {level2});
    b.add_sub_ifds(level2, {level3});
    const Bytes tree = b.build();
    EXPECT_EQ(declared_image_size(tree), (ImageSize{2000, 1500}));
    EXPECT_EQ(full_size_behind_reduced_ifd0(tree), (ImageSize{2000, 1500}));

    // With no deeper level, the reduced preview is the largest image and the two probes part. The
    // main image has no NewSubfileType at all, which counts as a full image.
    TiffBuilder flat;
    const auto top = add_image(flat, 1, 256, 171);
    const auto main = add_image(flat, std::nullopt, 1000, 800);
    const auto big_preview = add_image(flat, 1, 1200, 900);
    flat.add_sub_ifds(top, {main, big_preview});
    const Bytes file = flat.build();
    EXPECT_EQ(declared_image_size(file), (ImageSize{1200, 900}));
    EXPECT_EQ(full_size_behind_reduced_ifd0(file), (ImageSize{1000, 800}));
}

// At most 64 distinct directories are read: with 70 SubIFDs, IFD0 and the last 63 listed (visited
// last first) are read, so the seven listed first never count, however large.
TEST(TiffSizeProbe, ReadsAtMostSixtyFourDirectories) {
    TiffBuilder b;
    const auto ifd0 = add_image(b, std::nullopt, 10, 10);
    std::vector<std::size_t> subs;
    for (std::uint32_t i = 0; i < 70; ++i) {
        // The unread ones are the largest; among the read ones, SubIFD 7 is.
        const std::uint32_t side = i < 7 ? 5000 - i : (i == 7 ? 900 : 100 + i);
        subs.push_back(add_image(b, std::nullopt, side, side));
    }
    b.add_sub_ifds(ifd0, subs);
    // 900 fixes the limit from both sides. One directory more would bring in SubIFD 6 with side
    // 4994, and one fewer would leave out SubIFD 7, so that the answer would be 169, the side of
    // the last one.
    EXPECT_EQ(declared_image_size(b.build()), (ImageSize{900, 900}));
}

// Real DNG-structured files: a main image in IFD0, and a 256 x 144 thumbnail in IFD0 with the
// 600 x 338 image in its SubIFD.
TEST(TiffSizeProbe, RealDngFiles) {
    // behind_thumbnail stays empty where IFD0 itself is the main image, and equals declared where
    // IFD0 holds a thumbnail.
    struct Case {
        const char* name;
        std::optional<ImageSize> declared;
        std::optional<ImageSize> behind_thumbnail;
    };
    const Case cases[] = {
        {"dng_uncompressed_colorchart.dng", ImageSize{1888, 1182}, std::nullopt},
        {"dng_lossy_linear_1mp.dng", ImageSize{600, 338}, ImageSize{600, 338}},
        {"gpr_vc5_hero6.gpr", ImageSize{4000, 3000}, std::nullopt},
    };
    const std::filesystem::path dir = std::filesystem::path(TERVIX_TESTDATA_DIR) / "rawdec";
    for (const Case& c : cases) {
        const Bytes bytes = test::read_bytes(dir / c.name);
        // Stops at a file that could not be read, since the size checks after it would only report
        // a missing size and not the reason.
        ASSERT_FALSE(bytes.empty()) << c.name;
        EXPECT_EQ(declared_image_size(bytes), c.declared) << c.name;
        EXPECT_EQ(full_size_behind_reduced_ifd0(bytes), c.behind_thumbnail) << c.name;
    }
}

// --- entry value readers and the XMP locator
// -------------------------------------------------------

TEST(TiffValues, EntryReaders) {
    // Entry at position 0 of a block; values at 16..
    auto block = [](std::uint16_t type, std::uint32_t count, Bytes field, Bytes tail) {
        // The tag is left at 0, as the readers are given the type and count as arguments. The
        // entry takes 12 bytes and is padded to 16, so a field of {16, 0, 0, 0} is an offset to
        // the first byte of tail.
        Bytes b = {0, 0, static_cast<std::uint8_t>(type), 0};
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
        field.resize(4);
        b.insert(b.end(), field.begin(), field.end());
        b.resize(16, 0);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // Two SHORTs fit in the field itself, and the integer reader returns the first of the values.
    const Bytes shorts2 = block(3, 2, {5, 0, 6, 0}, {});
    EXPECT_EQ(read_entry_integer(base::TiffBytes{shorts2, true}, 0, 3, 2), 5u);
    // Three SHORTs need 6 bytes, so the field is now an offset, and the first value at 16 is 7.
    const Bytes shorts3 = block(3, 3, {16, 0, 0, 0}, {7, 0, 8, 0, 9, 0});
    EXPECT_EQ(read_entry_integer(base::TiffBytes{shorts3, true}, 0, 3, 3), 7u);
    // Two LONGs at 18 would end at 26, but the block is only 20 bytes long.
    const Bytes long_cut = block(4, 2, {18, 0, 0, 0}, {1, 2, 3, 4});
    EXPECT_EQ(read_entry_integer(base::TiffBytes{long_cut, true}, 0, 4, 2), std::nullopt);
    // The text ends at the first NUL, so the "c" behind it is dropped although the count includes
    // it.
    const Bytes ascii = block(2, 4, {'a', 'b', 0, 'c'}, {});
    EXPECT_EQ(read_entry_ascii(base::TiffBytes{ascii, true}, 0, 2, 4), "ab");
    // Only spaces and NULs: the value is treated as absent and not returned as an empty or blank
    // text.
    const Bytes blank = block(2, 6, {16, 0, 0, 0}, {' ', 0, ' ', ' ', 0, ' '});
    EXPECT_EQ(read_entry_ascii(base::TiffBytes{blank, true}, 0, 2, 6), std::nullopt);
    const Bytes invalid = block(2, 2, {0xFF, 'A'}, {});
    // 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split because
    // an A straight after \xBD would be read as another hex digit.
    EXPECT_EQ(read_entry_ascii(base::TiffBytes{invalid, true}, 0, 2, 2),
              "\xEF\xBF\xBD"
              "A");
    const Bytes rational = block(10, 1, {16, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0});
    EXPECT_EQ(read_entry_rational(base::TiffBytes{rational, true}, 0, 10, 1),
              (std::pair<std::int64_t, std::int64_t>{-1, 3}));
    // The same bytes read as type 5 are unsigned, so the numerator is 4294967295 and not -1. The
    // type argument decides, not the type stored in the block.
    EXPECT_EQ(read_entry_rational(base::TiffBytes{rational, true}, 0, 5, 1),
              (std::pair<std::int64_t, std::int64_t>{4294967295, 3}));
    // None of the readers accepts type 0 or type 13, and the value's offset is not given either.
    for (std::uint16_t type : {0, 13}) {
        EXPECT_EQ(read_entry_integer(base::TiffBytes{shorts2, true}, 0, type, 1), std::nullopt);
        EXPECT_EQ(read_entry_rational(base::TiffBytes{shorts2, true}, 0, type, 1), std::nullopt);
        EXPECT_EQ(read_entry_ascii(base::TiffBytes{shorts2, true}, 0, type, 1), std::nullopt);
        EXPECT_EQ(entry_value_offset(base::TiffBytes{shorts2, true}, 0, type, 1), std::nullopt);
    }
    // The block is 16 bytes long, so four bytes from 13 would reach one byte past the end.
    EXPECT_EQ(read_u32_at(base::TiffBytes{shorts2, true}, shorts2.size() - 3), std::nullopt);
}

TEST(TiffValues, XmpLocator) {
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    b.add_long(ifd0, 256, 1);
    b.add_bytes(ifd0, 700, 7, test::text_bytes("<x/>"));
    const Bytes file = b.build();
    // The result is a pair of position and length in the file, not a copy of the packet.
    const auto found = find_tiff_xmp_packet(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, 4u);
    EXPECT_EQ(found->first, 8u + 2 + 12 + 8);  // inline in the second entry

    TiffBuilder three;
    three.add_bytes(three.add_ifd(), 700, 7, Bytes{1, 2, 3});
    EXPECT_EQ(find_tiff_xmp_packet(three.build()),
              (std::pair<std::uint64_t, std::uint64_t>{8 + 2 + 8, 3}));
    // An entry with a count of 0 is treated as no packet, not as one of length 0.
    TiffBuilder zero;
    zero.add_bytes(zero.add_ifd(), 700, 7, Bytes{});
    EXPECT_EQ(find_tiff_xmp_packet(zero.build()), std::nullopt);

    TiffBuilder many;
    const auto m0 = many.add_ifd();
    // With the XMP entry the directory has 600 entries. That is more than the locator accepts, so
    // the packet is not reported although it is in the file.
    for (int i = 0; i < 599; ++i) many.add_short(m0, static_cast<std::uint16_t>(1000 + i), 1);
    many.add_bytes(m0, 700, 7, Bytes{1, 2, 3});
    EXPECT_EQ(find_tiff_xmp_packet(many.build()), std::nullopt);

    EXPECT_EQ(find_tiff_xmp_packet(Bytes{'I', 'I', 42, 0, 4, 0, 0, 0, 1, 0}), std::nullopt);
    EXPECT_EQ(find_tiff_xmp_packet(Bytes{'M', 'M', 0, 42, 0, 0, 0, 9, 1, 0}), std::nullopt);
    EXPECT_EQ(find_tiff_xmp_packet(Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 1, 0}), std::nullopt);
}

// --- the program's own bakes
// ------------------------------------------------------------------------

Bytes bake_dng(const std::string& model, std::int32_t num, std::int32_t den) {
    TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    b.add_long(ifd0, 256, 16);
    b.add_ascii(ifd0, 50708, model);
    // Type 10 is a signed fraction. The casts keep the bit pattern, so -1 is stored as 0xFFFFFFFF
    // and reads back as -1.
    b.add_rational(ifd0, 50730, 10, static_cast<std::uint32_t>(num),
                   static_cast<std::uint32_t>(den));
    return b.build();
}

TEST(BakeExposure, OnlyTheProgramsOwnBakes) {
    // The model text is what identifies a bake, with or without the trailing number. The exposure
    // is the fraction's value: -1/1 is -1 and 3/2 is 1.5.
    EXPECT_EQ(bake_baseline_exposure(bake_dng("Tervix Bake 2", -1, 1)), -1.0f);
    EXPECT_EQ(bake_baseline_exposure(bake_dng("Tervix Bake", 3, 2)), 1.5f);
    EXPECT_EQ(bake_baseline_exposure(bake_dng("Canon EOS R5", -1, 1)), std::nullopt);
    // The model matches, but a zero denominator gives no exposure, and the result is empty instead
    // of infinite.
    EXPECT_EQ(bake_baseline_exposure(bake_dng("Tervix Bake 2", 5, 0)), std::nullopt);
    Bytes cut = bake_dng("Tervix Bake 2", -1, 1);
    cut.resize(20);
    EXPECT_EQ(bake_baseline_exposure(cut), std::nullopt);
}

// A little-endian TIFF whose two values (the model text at 8, the exposure at 20) stand before its
// first directory (at 28), so that cutting the directory short leaves both values whole.
Bytes bake_before_directory(const std::vector<std::array<std::uint32_t, 3>>& entries) {
    Bytes b{'I', 'I', 42, 0, 28, 0, 0, 0};
    // Length 12 takes in the literal's closing NUL after its 11 characters, which makes the
    // exposure start at 20 and the directory at 28. Another text length would break the offsets
    // the tests pass in.
    for (char c : std::string_view("Tervix Bake", 12)) b.push_back(static_cast<std::uint8_t>(c));
    // Numerator and denominator, low byte first: 0xFFFFFFFF read as signed is -1, so the exposure
    // is -1/1.
    for (std::uint32_t v : {std::uint32_t{0xFFFFFFFF}, std::uint32_t{1}})
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    // The count's high byte is always 0 here, so at most 255 entries can be described.
    b.push_back(static_cast<std::uint8_t>(entries.size()));
    b.push_back(0);
    for (const auto& [tag, count, offset] : entries) {
        const std::uint16_t type = tag == 50708 ? 2 : 10;
        // In little-endian order the low half of the first word is the tag and the high half the
        // type, so three 32-bit words make up one 12-byte entry. No next-directory offset follows,
        // so the file ends with its last entry.
        for (std::uint32_t v : {tag | std::uint32_t{type} << 16, count, offset})
            for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    return b;
}

TEST(BakeExposure, AnEntryOrValueTheBytesCutOffMakesTheFileNoBake) {
    const std::array<std::uint32_t, 3> model{50708, 12, 8};
    const std::array<std::uint32_t, 3> exposure{50730, 1, 20};
    const Bytes whole = bake_before_directory({model, exposure});
    // The uncut file must be accepted first; otherwise the empty results below could come from the
    // way the file is built and would prove nothing about the cuts.
    ASSERT_EQ(bake_baseline_exposure(whole), -1.0f);

    Bytes third_cut = bake_before_directory({model, exposure, {254, 1, 0}});
    // An entry is 12 bytes, so taking off 6 leaves half of it. The model and exposure entries and
    // their values are untouched, yet the file is refused.
    third_cut.resize(third_cut.size() - 6);  // the count claims three entries, the third is cut
    Bytes third_missing = bake_before_directory({model, exposure, {254, 1, 0}});
    third_missing.resize(third_missing.size() - 12);
    // In the last two cases offset 4000 lies far past the end, and a good entry with the same tag
    // follows. The reader must not pass over the bad entry and take the good one.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"the directory's third entry cut in half", third_cut},
        {"the directory's third entry missing", third_missing},
        {"an exposure past the end before a whole one",
         bake_before_directory({model, {50730, 1, 4000}, exposure})},
        {"a model past the end before a whole one",
         bake_before_directory({{50708, 12, 4000}, model, exposure})},
    };
    for (const auto& c : cases) EXPECT_EQ(bake_baseline_exposure(c.bytes), std::nullopt) << c.name;
}

}  // namespace
}  // namespace tervix::io
