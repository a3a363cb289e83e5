// Locators of maker-note directories, the Pentax Huffman table and the best of several
// directories.
#include "rawdec/makernote.h"

#include <gtest/gtest.h>

#include "tiff_builder.h"

namespace tervix::rawdec {
namespace {

using testing::TiffBuilder;

using testing::kLong, testing::kShort, testing::kUndefined;

// A little-endian file whose IFD0 holds one MakerNote of `size` bytes at 100 (the note's bytes are
// written by the caller) and a second MakerNote entry after it.
TiffBuilder file_with_note(std::uint32_t size) {
    // Both entries sit in one directory, which takes 2 + 2 * 12 + 4 = 30 bytes from offset 8 and
    // so ends at 38, well before the note at 100.
    TiffBuilder t;
    t.ifd(8, {{kTagMakerNote, kUndefined, size, 100}, {kTagMakerNote, kUndefined, 40, 400}});
    // The file ends where the first note ends (160 for a size of 60), so the second entry's 40
    // bytes at 400 lie outside it until a caller grows the file.
    t.resize(100 + size);
    return t;
}

std::vector<Ifd> walk(const TiffBuilder& t) {
    return TiffReader::collect_ifds(t.view());
}

TEST(FindPentaxMakernote, AocNoteIsReadInItsOwnOrderWithFileOffsets) {
    auto t = file_with_note(60);
    // The length is given because the signature holds a NUL, at which a string_view made from the
    // bare literal would stop.
    t.text(100, std::string_view("AOC\0MM", 6));
    // The note's directory at 106, big-endian: one SHORT entry 0x0005 = 7.
    const std::uint8_t dir[] = {0, 1, 0, 5, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0};
    // The 18 bytes are a 2-byte count, one 12-byte entry and a 4-byte next offset. The big-endian
    // SHORT 7 fills the first two bytes of the 4-byte value field.
    for (std::size_t i = 0; i < sizeof dir; ++i) t.u8(106 + i, dir[i]);
    const auto note = find_pentax_makernote(t.view(), walk(t));
    ASSERT_TRUE(note);
    // The file itself is little-endian, so this order can only come from the MM in the note.
    EXPECT_FALSE(note->view.little_endian);
    EXPECT_EQ(note->view.size(), t.bytes().size());  // offsets count from the start of the file
    EXPECT_EQ(note->ifd.offset, 106u);
    ASSERT_EQ(note->ifd.entries.size(), 1u);
    EXPECT_EQ(note->ifd.entries[0].tag, 5);
    EXPECT_EQ(note->ifd.entries[0].first_u32(note->view), 7u);
}

TEST(FindPentaxMakernote, PentaxNoteIsReadWithNoteRelativeOffsets) {
    TiffBuilder t(false);  // a big-endian file with a little-endian note
    t.ifd(8, {{kTagMakerNote, kUndefined, 60, 100}});
    t.resize(160);
    // The signature, its NUL and the byte order take 10 bytes, so the directory starts at 100 + 10
    // = 110 in the file.
    t.text(100, std::string_view("PENTAX \0II", 10));
    // Directory at note offset 10: one LONG entry (tag 0x0220 count 2) whose data is at note
    // offset 40.
    const std::uint8_t dir[] = {1, 0, 0x20, 0x02, 4, 0, 2, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < sizeof dir; ++i) t.u8(110 + i, dir[i]);
    const auto note = find_pentax_makernote(t.view(), walk(t));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->view.little_endian);
    // The view is cut to the note, since its offsets count from the note's first byte. The two
    // LONGs need 8 bytes, too many for the value field, so the entry holds offset 40, which is 140
    // in the file.
    EXPECT_EQ(note->view.size(), 60u);
    EXPECT_EQ(note->ifd.offset, 10u);
    ASSERT_EQ(note->ifd.entries.size(), 1u);
    EXPECT_EQ(note->ifd.entries[0].data_offset, 40u);
}

TEST(FindPentaxMakernote, OnlyTheFirstMakerNoteIsExamined) {
    auto t = file_with_note(60);
    t.text(100, "NIKON\0\0\0");
    // Grown to 440 so that the second entry's 40 bytes lie inside the file; the refusal then comes
    // from the first note's signature and not from a second note out of reach.
    t.resize(440);
    t.text(400, std::string_view("AOC\0II", 6));  // a valid note in the second entry
    EXPECT_FALSE(find_pentax_makernote(t.view(), walk(t)));
}

TEST(FindPentaxMakernote, ShortOrMalformedNotesGiveNothing) {
    struct Case {
        std::string_view bytes;
        std::uint32_t size;
    };
    const Case cases[] = {
        {std::string_view("AOC", 3), 3},             // fewer than 4 bytes
        {std::string_view("AOC\0I", 5), 5},          // no room for the byte order
        {std::string_view("AOC\0XX", 6), 6},         // no byte order
        {std::string_view("PENTAX \0I", 9), 9},      // fewer than 10 bytes
        {std::string_view("PENTAX \0IM", 10), 10},   // no byte order
        {std::string_view("PENTAX\0\0II", 10), 10},  // wrong signature
    };
    for (const Case& c : cases) {
        // The note's last byte is also the file's last, so a reader that went past a short note
        // would leave the data.
        auto t = file_with_note(c.size);
        t.text(100, c.bytes);
        EXPECT_FALSE(find_pentax_makernote(t.view(), walk(t))) << c.bytes;
    }
}

// A little-endian note view holding a 0x0220 entry whose data is `data` at offset 64.
struct HuffmanNote {
    TiffBuilder t;
    std::vector<TiffEntry> entries;
    explicit HuffmanNote(const std::vector<std::uint8_t>& data) {
        for (std::size_t i = 0; i < data.size(); ++i) t.u8(64 + i, data[i]);
        // UNDEFINED elements are one byte each, so the count is the table's length in bytes.
        entries = {
            TiffEntry{64, static_cast<std::uint32_t>(data.size()), kTagPentaxHuffman, kUndefined}};
    }
};

// Table bytes for k: the count, 12 bytes of padding, n codes, n lengths.
std::vector<std::uint8_t> huffman_bytes(std::uint16_t k, const std::vector<std::uint16_t>& codes,
                                        const std::vector<std::uint8_t>& lengths) {
    // The table has n = k + 12 codes, and callers must pass that many codes and lengths, as
    // nothing here checks it. The whole takes 14 + 3n bytes: 50 for k = 0, 65 for k = 5.
    std::vector<std::uint8_t> out(14, 0);
    out[0] = static_cast<std::uint8_t>(k);
    out[1] = static_cast<std::uint8_t>(k >> 8);
    for (std::uint16_t c : codes) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.insert(out.end(), lengths.begin(), lengths.end());
    return out;
}

TEST(ReadPentaxHuffmanTable, ReadsLengthsAndRightAlignedCodes) {
    std::vector<std::uint16_t> codes(12);
    std::vector<std::uint8_t> lengths(12);
    for (std::uint16_t i = 0; i < 12; ++i) {
        // Codes run from 0x100 to 0xC00, so even the last one fits in 12 bits.
        codes[i] = static_cast<std::uint16_t>((i + 1) << 8);  // left-aligned in 12 bits
        lengths[i] = static_cast<std::uint8_t>(i + 1);
    }
    const HuffmanNote note(huffman_bytes(0, codes, lengths));
    const auto table = read_pentax_huffman_table(note.t.view(), note.entries);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->codes.size(), 12u);
    // A code is shifted right by 12 minus its length. Length 1 turns 0x100 into 0, length 8 turns
    // 0x800 into 0x80, and length 12 leaves 0xC00 as it is.
    EXPECT_EQ(table->codes[0], (coding::PentaxCode{1, 0x100u >> 11}));
    EXPECT_EQ(table->codes[7], (coding::PentaxCode{8, 0x800u >> 4}));
    EXPECT_EQ(table->codes[11], (coding::PentaxCode{12, 0xC00u}));
}

TEST(ReadPentaxHuffmanTable, RefusesLongTablesBadLengthsAndShortData) {
    // k = 5 gives 17 codes, the most that are accepted. They are all 0 with length 1, so repeated
    // codes are no reason for a refusal.
    const HuffmanNote longest(
        huffman_bytes(5, std::vector<std::uint16_t>(17), std::vector<std::uint8_t>(17, 1)));
    EXPECT_TRUE(read_pentax_huffman_table(longest.t.view(), longest.entries));
    const HuffmanNote six(
        huffman_bytes(6, std::vector<std::uint16_t>(18), std::vector<std::uint8_t>(18, 1)));
    // All 14 + 3 * 18 = 68 bytes are present, so it is the number of codes that is refused and not
    // missing data.
    EXPECT_FALSE(read_pentax_huffman_table(six.t.view(), six.entries));
    // 0 and 13 lie just outside the accepted lengths of 1 to 12, and one such length among twelve
    // refuses the whole table.
    for (const std::uint8_t bad : {0, 13}) {
        std::vector<std::uint8_t> lengths(12, 4);
        lengths[5] = bad;
        const HuffmanNote note(huffman_bytes(0, std::vector<std::uint16_t>(12), lengths));
        EXPECT_FALSE(read_pentax_huffman_table(note.t.view(), note.entries)) << int(bad);
    }
    auto bytes = huffman_bytes(0, std::vector<std::uint16_t>(12), std::vector<std::uint8_t>(12, 4));
    // Leaves 49 of the 50 bytes, so only the last code's length is missing.
    bytes.pop_back();  // 3n + 14 - 1 bytes
    const HuffmanNote short_note(bytes);
    EXPECT_FALSE(read_pentax_huffman_table(short_note.t.view(), short_note.entries));
    EXPECT_FALSE(read_pentax_huffman_table(short_note.t.view(), {}));
}

TEST(ReadPentaxHuffmanTable, TheFirstEntryOfTheTagInsideTheNoteIsRead) {
    std::vector<std::uint16_t> codes(12);
    std::vector<std::uint8_t> lengths(12, 4);
    HuffmanNote note(huffman_bytes(0, codes, lengths));
    const TiffEntry good = note.entries.front();
    // A first entry whose values run past the view is passed over for a good second one.
    TiffEntry past = good;
    // The values would start at the very end of the view, so none of their 50 bytes are inside it.
    past.data_offset = note.t.view().size();
    note.entries = {past, good};
    EXPECT_TRUE(read_pentax_huffman_table(note.t.view(), note.entries));
    // The good entry is found in either order, so an unusable one neither ends the search nor
    // spoils a table already found.
    note.entries = {good, past};
    EXPECT_TRUE(read_pentax_huffman_table(note.t.view(), note.entries));
    note.entries = {past};
    EXPECT_FALSE(read_pentax_huffman_table(note.t.view(), note.entries));
}

TEST(FindSamsungMakernote, ReadsTheNoteFromItsDataToTheEnd) {
    TiffBuilder t;
    t.ifd(8, {{kTagMakerNote, kUndefined, 30, 100}});
    // Directory at note offset 0 with one SHORT entry.
    const std::uint8_t dir[] = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < sizeof dir; ++i) t.u8(100 + i, dir[i]);
    // The entry declares 30 bytes, but the file goes on to 150. The view runs from 100 to the end
    // of the file, hence 50 bytes and not 30.
    t.resize(150);
    const auto note = find_samsung_makernote(t.view(), walk(t));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->view.size(), 50u);
    EXPECT_EQ(note->ifd.offset, 0u);
    EXPECT_EQ(note->ifd.entries.at(0).first_u32(note->view), 9u);

    TiffBuilder past;
    // The note's offset lies past the end of this small file, so there is nothing to view.
    past.ifd(8, {{kTagMakerNote, kUndefined, 30, 1000}});
    EXPECT_FALSE(find_samsung_makernote(past.view(), walk(past)));
    TiffBuilder none;
    none.ifd(8, {{256, kShort, 1, 1}});
    EXPECT_FALSE(find_samsung_makernote(none.view(), walk(none)));
}

TEST(WidestSubIfd, ChoosesTheWidestQualifyingOneLaterOnTies) {
    TiffBuilder t;
    // 100: qualifies, width 3000; 200: qualifies, width 3000 (later: wins); 300: width 5000 but no
    // tag 65001; 400: compression 1.
    t.ifd(100, {{256, kLong, 1, 3000}, {259, kLong, 1, 65000}, {65001, kLong, 1, 1}});
    // Compression is a SHORT here and a LONG at 100; both types qualify.
    t.ifd(200, {{256, kLong, 1, 3000}, {259, kShort, 1, 65000}, {65001, kLong, 1, 2}});
    t.ifd(300, {{256, kLong, 1, 5000}, {259, kLong, 1, 65000}});
    t.ifd(400, {{256, kLong, 1, 9000}, {259, kLong, 1, 1}, {65001, kLong, 1, 3}});
    // No directory was written at 5000; such an offset is passed over and does not fail the
    // search.
    const std::uint32_t offsets[] = {100, 200, 300, 400, 5000};
    const auto chosen = widest_listed_sub_ifd(t.view(), offsets, is_dcr_raw_ifd);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->ifd.offset, 200u);
    EXPECT_EQ(chosen->measure, 3000u);
    const std::uint32_t none[] = {300, 400};
    EXPECT_FALSE(widest_listed_sub_ifd(t.view(), none, is_dcr_raw_ifd));

    // 500: qualifies without ImageWidth (width 0); 600: qualifies, width 2000.
    t.ifd(500, {{259, kLong, 1, 65000}, {65001, kLong, 1, 4}});
    t.ifd(600, {{256, kLong, 1, 2000}, {259, kLong, 1, 65000}, {65001, kLong, 1, 5}});
    struct Case {
        std::vector<std::uint32_t> offsets;
        std::uint64_t chosen;
        std::uint64_t width;
    };
    // A later directory wins only on equal widths: 100 keeps its place before the narrower 600. A
    // missing width counts as 0, which loses to 600 in either order yet is still chosen when it
    // stands alone.
    for (const Case& c :
         {Case{{100, 600}, 100, 3000}, Case{{500, 600}, 600, 2000}, Case{{600, 500}, 600, 2000},
          Case{{500}, 500, 0}, Case{{0xFFFFFF00, 5000, 600}, 600, 2000}}) {
        const auto picked = widest_listed_sub_ifd(t.view(), c.offsets, is_dcr_raw_ifd);
        ASSERT_TRUE(picked) << c.chosen;
        EXPECT_EQ(picked->ifd.offset, c.chosen);
        EXPECT_EQ(picked->measure, c.width);
    }

    // Through IFD0's first SubIFDs entry: none without one.
    t.ifd(8, {{330, kLong, 1, 200}, {330, kLong, 1, 100}});
    t.ifd(40, {{256, kLong, 1, 1}});
    const auto ifds = walk(t);
    ASSERT_FALSE(ifds.empty());
    const auto found = find_dcr_raw_ifd(t.view(), ifds.front());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ifd.offset, 200u);
    // No other directory points to 40, so this one is parsed by its offset.
    auto ifd40 = TiffReader::parse_ifd(t.view(), 40);
    ASSERT_TRUE(ifd40);
    EXPECT_FALSE(find_dcr_raw_ifd(t.view(), ifd40->ifd));
}

TEST(FindLargestRgbIfd, ChoosesTheLargestProductLaterOnTies) {
    TiffBuilder t;
    // The last argument links the next directory, making the chain 8, 100, 200. Sizes of 2000 x
    // 3000 and 3000 x 2000 both give 6,000,000, so the choice between them rests on order alone.
    t.ifd(8,
          {{256, kLong, 1, 2000},
           {257, kLong, 1, 3000},
           {262, kShort, 1, 2},
           {273, kLong, 1, 0},
           {277, kShort, 1, 3}},
          100);
    t.ifd(100,
          {{256, kLong, 1, 3000},
           {257, kLong, 1, 2000},
           {262, kShort, 1, 2},
           {273, kLong, 1, 0},
           {277, kShort, 1, 3}},
          200);
    // Larger, but a CFA image.
    t.ifd(200, {{256, kLong, 1, 9000},
                {257, kLong, 1, 9000},
                {262, kShort, 1, 32803},
                {273, kLong, 1, 0},
                {277, kShort, 1, 3}});
    const auto chosen = find_largest_rgb_ifd(t.view(), walk(t));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->ifd.offset, 100u);
    EXPECT_EQ(chosen->measure, 6'000'000u);

    // The directory has no StripOffsets (273) but is RGB with 3 samples like the ones above. Those
    // hold a 273 of value 0 and qualify, so the tag's presence counts and not its value.
    TiffBuilder no_strips;
    no_strips.ifd(
        8, {{256, kLong, 1, 10}, {257, kLong, 1, 10}, {262, kShort, 1, 2}, {277, kShort, 1, 3}});
    EXPECT_FALSE(find_largest_rgb_ifd(no_strips.view(), walk(no_strips)));
}

}  // namespace
}  // namespace tervix::rawdec
