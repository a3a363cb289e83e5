// The TIFF structure reader: header recognition, directory parsing, the bounded directory walk and
// the entry value readers, on small hand-built layouts.
#include "rawdec/tiff.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "engine/memory.h"
#include "rawdec/list_budget.h"
#include "tiff_builder.h"

namespace tervix::rawdec {
namespace {

using testing::EntrySpec;
using testing::TiffBuilder;

using testing::kAscii, testing::kByte, testing::kDouble, testing::kFloat, testing::kIfdType,
    testing::kLong, testing::kRational, testing::kSbyte, testing::kShort, testing::kSlong,
    testing::kSrational, testing::kSshort, testing::kUndefined;

// Reduces a walk to its directory offsets in visit order, so one comparison checks which
// directories were found, their order and that none appears twice.
std::vector<std::uint64_t> offsets_of(const std::vector<Ifd>& ifds) {
    std::vector<std::uint64_t> out;
    for (const Ifd& ifd : ifds) out.push_back(ifd.offset);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------------------------

TEST(TiffHeader, AcceptsClassicTiffInEitherByteOrderOnly) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool accepted;
        // Compared just for the rows that yield a view; in the refused rows its value has no
        // effect.
        bool little;
    };
    const Case cases[] = {
        {{'I', 'I', 42, 0}, true, true},
        {{'M', 'M', 0, 42}, true, false},
        {{'I', 'I', 43, 0}, false, false},  // BigTIFF
        {{'M', 'M', 0, 43}, false, false},
        {{'I', 'M', 42, 0}, false, false},
        {{'I', 'I', 0, 42}, false, false},  // 42 in the wrong order
        {{'I', 'I', 42}, false, false},     // too short
        {{'I'}, false, false},
        {{}, false, false},
    };
    // The two accepted rows are four bytes long, so parse asks for the byte order mark and the
    // magic number but not for the offset of the first directory that follows them.
    for (const Case& c : cases) {
        const auto view = TiffHeader::parse(c.bytes);
        EXPECT_EQ(view.has_value(), c.accepted) << c.bytes.size();
        if (view) {
            EXPECT_EQ(view->little_endian, c.little);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------------------------

TEST(TiffReaderParseIfd, ShortsOfFourBytesStayInlineLongerOnesPointAway) {
    TiffBuilder t;
    t.ifd(8, {{258, kShort, 2, 0x00100010}, {259, kShort, 3, 100}, {271, kAscii, 4, 0x41424300}},
          0x1234);
    const auto parsed = TiffReader::parse_ifd(t.view(), 8);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->ifd.entries.size(), 3u);
    // Entries are 12 bytes and start after the 2-byte count, so the first one begins at 10 and its
    // value field, 8 bytes in, at 18. data_offset is a position in the file in both the inline and
    // the indirect case, which lets the value readers treat them alike.
    EXPECT_EQ(parsed->ifd.entries[0].data_offset, 8u + 2 + 8);  // inline: entry start + 8
    // The built file ends at byte 50, so offset 100 points at nothing. Parsing still succeeds: an
    // entry's data range is checked when the entry is read, not when the directory is parsed.
    EXPECT_EQ(parsed->ifd.entries[1].data_offset, 100u);        // 6 bytes: the stored offset
    EXPECT_EQ(parsed->ifd.entries[2].data_offset, 8u + 2 + 24 + 8);
    EXPECT_EQ(parsed->ifd.offset, 8u);
    // The next pointer comes back as stored, although 0x1234 lies past the end; parse_ifd does not
    // follow it, and judging the target is left to whoever does.
    EXPECT_EQ(parsed->next_offset, 0x1234u);
}

TEST(TiffReaderParseIfd, ACutLastEntryFailsTheDirectoryACutInlineValueDoesNot) {
    TiffBuilder t;
    // The count lies at 8, the entries at 10 and 22, and the next pointer at 34, which makes 38
    // bytes in all. The cuts below are measured from this layout.
    t.ifd(8, {{256, kLong, 1, 640}, {257, kLong, 1, 480}});
    // Cut inside the last entry's count field: the directory is unreadable.
    auto cut = t.bytes();
    // 29 bytes: the second entry's count field covers bytes 26 to 29, so its last byte is missing.
    cut.resize(8 + 2 + 12 + 7);
    EXPECT_FALSE(TiffReader::parse_ifd(TiffView{cut, true}, 8));
    // Cut inside the last entry's inline value: it parses, the entry reads as nothing, and the
    // missing next pointer reads 0.
    cut = t.bytes();
    // 32 bytes: the second entry's value field covers bytes 30 to 33, so type and count are whole
    // and half of the value is left.
    cut.resize(8 + 2 + 12 + 10);
    const TiffView view{cut, true};
    const auto parsed = TiffReader::parse_ifd(view, 8);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->next_offset, 0u);
    // The first entry is complete and keeps its value; the damage stays with the entry that was
    // cut.
    EXPECT_EQ(parsed->ifd.entries[0].first_u32(view), 640u);
    EXPECT_FALSE(parsed->ifd.entries[1].first_u32(view));
    EXPECT_FALSE(parsed->ifd.entries[1].data(view));
}

TEST(TiffReaderParseIfd, ACutIndirectOffsetFailsTheDirectory) {
    TiffBuilder t;
    // Four LONGs take 16 bytes, so the value field holds an offset. Parsing needs that offset to
    // set data_offset, which is why a cut here fails the directory while a cut inline value does
    // not.
    t.ifd(8, {{273, kLong, 4, 200}});
    auto cut = t.bytes();
    // 20 bytes: the value field covers bytes 18 to 21, so two of its four bytes remain.
    cut.resize(8 + 2 + 10);  // the offset field of the only (last) entry is cut
    EXPECT_FALSE(TiffReader::parse_ifd(TiffView{cut, true}, 8));
    EXPECT_FALSE(TiffReader::parse_ifd(t.view(), t.bytes().size() - 1));  // no room for a count
}

TEST(TiffReaderParseIfd, HugeOffsetsNeverWrap) {
    TiffBuilder t;
    t.ifd(8, {{256, kLong, 1, 1}});
    const TiffView view = t.view();
    // Adding the 2 bytes of the entry count to these offsets in 64 bits would wrap to 1 and to 0,
    // both of which look like positions inside the file. The range check has to refuse them
    // without relying on such a sum.
    EXPECT_FALSE(TiffReader::parse_ifd(view, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(TiffReader::parse_ifd(view, std::numeric_limits<std::uint64_t>::max() - 1));
}

TEST(IfdFind, TheFirstEntryWithATagDecides) {
    TiffBuilder t;
    t.ifd(8, {{256, kLong, 1, 100}, {256, kLong, 1, 200}});
    const auto parsed = TiffReader::parse_ifd(t.view(), 8);
    ASSERT_TRUE(parsed);
    // find gives a pointer that is null for a missing tag, so it may be dereferenced here just
    // because the tag is known to be present. find_u32 searches the bare entry list and must
    // settle a duplicate the same way.
    EXPECT_EQ(parsed->ifd.find(256)->first_u32(t.view()), 100u);
    EXPECT_EQ(TiffEntry::find_u32(parsed->ifd.entries, 256, t.view()), 100u);
    EXPECT_EQ(parsed->ifd.find(257), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------------------------

TEST(TiffReaderCollectIfds, VisitsSubIfdsInOrderThenExifThenTheChain) {
    // IFD0 (8) -> next IFD1 (300); IFD0 has SubIFDs 100, 150 and Exif 200; SubIFD 100 chains to
    // 120 and has its own SubIFD 250.
    TiffBuilder t;
    // Two LONG offsets take 8 bytes and do not fit the value field, so the list lies at 400 and
    // 404. The single offsets below fit inline and are given as the value itself.
    t.u32(400, 100);
    t.u32(404, 150);
    t.ifd(8, {{kTagSubIfds, kLong, 2, 400}, {kTagExifIfd, kLong, 1, 200}}, 300);
    // This child list has type IFD instead of LONG; the walk takes offsets of both types.
    t.ifd(100, {{kTagSubIfds, kIfdType, 1, 250}}, 120);
    t.ifd(120, {{256, kShort, 1, 1}});
    t.ifd(150, {{256, kShort, 1, 2}});
    t.ifd(200, {{256, kShort, 1, 3}});
    t.ifd(250, {{256, kShort, 1, 4}});
    t.ifd(300, {{256, kShort, 1, 5}});
    // Each directory is followed by all it leads to before its own next pointer is taken. From 8
    // the walk enters 100, then that one's SubIFD 250, then its chain 120; after that come 150 and
    // Exif 200, and IFD0's next directory 300 is last. Callers that index into the result depend
    // on this order.
    EXPECT_EQ(offsets_of(TiffReader::collect_ifds(t.view())),
              (std::vector<std::uint64_t>{8, 100, 250, 120, 150, 200, 300}));
}

TEST(TiffReaderCollectIfds, CyclesEndAtTheVisitedSet) {
    TiffBuilder self;
    // The next pointer names the directory itself, the shortest possible cycle.
    self.ifd(8, {{256, kShort, 1, 1}}, 8);
    EXPECT_EQ(offsets_of(TiffReader::collect_ifds(self.view())), (std::vector<std::uint64_t>{8}));

    TiffBuilder pair;
    pair.ifd(8, {{256, kShort, 1, 1}}, 40);
    pair.ifd(40, {{256, kShort, 1, 2}}, 8);
    EXPECT_EQ(offsets_of(TiffReader::collect_ifds(pair.view())),
              (std::vector<std::uint64_t>{8, 40}));

    // A SubIFD that names its parent adds nothing more.
    TiffBuilder child;
    child.ifd(8, {{kTagSubIfds, kLong, 1, 60}});
    child.ifd(60, {{kTagSubIfds, kLong, 1, 8}});
    EXPECT_EQ(offsets_of(TiffReader::collect_ifds(child.view())),
              (std::vector<std::uint64_t>{8, 60}));
}

TEST(TiffReaderCollectIfds, TwoHundredSubIfdsYieldAtMost128Directories) {
    TiffBuilder t;
    // The 200 directories end at 40 + 20 * 199 + 18 = 4038, so a list at 8000 overlaps none of
    // them.
    const std::uint32_t list = 8000;
    t.ifd(8, {{kTagSubIfds, kLong, 200, list}});
    for (std::uint32_t i = 0; i < 200; ++i) {
        const std::uint32_t at = 40 + 20 * i;  // 18-byte directories, 20 apart
        t.u32(list + 4 * i, at);
        t.ifd(at, {{256, kShort, 1, i}});
    }
    const auto ifds = TiffReader::collect_ifds(t.view());
    // The bound counts IFD0 as well, which leaves room for 127 of the 200 children. The last one
    // kept is therefore child 126 counted from 0, at 40 + 20 * 126 = 2560.
    ASSERT_EQ(ifds.size(), kMaxCollectedIfds);
    EXPECT_EQ(ifds[1].offset, 40u);
    EXPECT_EQ(ifds.back().offset, 40u + 20 * 126);
}

TEST(TiffReaderCollectIfds, DepthFiveIsSkipped) {
    // A nest of SubIFDs, each one level deeper: depths 0..6.
    TiffBuilder t;
    for (std::uint32_t d = 0; d < 7; ++d) {
        // Each directory takes 18 bytes, so steps of 40 keep them apart. The deepest one, at 248,
        // names 288, where nothing was written.
        t.ifd(8 + 40 * d, {{kTagSubIfds, kLong, 1, 8 + 40 * (d + 1)}});
    }
    // Offsets 8 to 168 are depths 0 to 4. The directory at 208 would be depth 5 and is left out,
    // and with it the one at 248 that is reachable just through it.
    EXPECT_EQ(offsets_of(TiffReader::collect_ifds(t.view())),
              (std::vector<std::uint64_t>{8, 48, 88, 128, 168}));
}

TEST(TiffReaderCollectIfds, AnEightByteFileOrALowOffsetYieldsNothing) {
    // Offsets below 8 point into the header itself. At 2, for example, the magic number 42 would
    // be taken as a count of 42 entries.
    for (std::uint32_t ifd0 = 0; ifd0 < 8; ++ifd0) {
        TiffBuilder t(true, 42, ifd0);
        t.resize(8);
        EXPECT_TRUE(TiffReader::collect_ifds(t.view()).empty()) << ifd0;
    }
    // An offset at or beyond 8 can also miss the file: here the bytes end at 8 and the directory
    // is said to be at 64.
    TiffBuilder past(true, 42, 64);
    EXPECT_TRUE(TiffReader::collect_ifds(past.view()).empty());
}

TEST(TiffReaderCollectIfds, UnparsableChildrenAreSkippedAndUnreadableListsAddNothing) {
    TiffBuilder t;
    // SubIFDs of type RATIONAL cannot be read as offsets; Exif points past the end.
    t.ifd(8, {{kTagSubIfds, kRational, 1, 100}, {kTagExifIfd, kLong, 1, 5000}}, 60);
    t.ifd(60, {{256, kShort, 1, 1}});
    // The RATIONAL's data is really there, 60 over 1, so the list is unreadable because of its
    // type and not because its bytes are missing.
    t.u32(100, 60);
    t.u32(104, 1);
    // A child that fails to parse does not end the walk: after the Exif offset 5000 is dropped,
    // IFD0's next pointer is still followed to 60.
    EXPECT_EQ(offsets_of(TiffReader::collect_ifds(t.view())), (std::vector<std::uint64_t>{8, 60}));
}

TEST(TiffReaderCollectIfds, ABigEndianFileWalksTheSame) {
    TiffBuilder t(false);
    t.ifd(8, {{kTagExifIfd, kLong, 1, 40}}, 80);
    // An inline SHORT fills the first two bytes of the value field. In big-endian order that is
    // the upper half of the 32-bit number, so 7 must be written as 0x00070000; the plain number
    // would read back as 0. LONG offsets such as 40 need no shift.
    t.ifd(40, {{256, kShort, 1, t.short_field(7)}});
    t.ifd(80, {{256, kShort, 1, t.short_field(9)}});
    const auto ifds = TiffReader::collect_ifds(t.view());
    ASSERT_EQ(offsets_of(ifds), (std::vector<std::uint64_t>{8, 40, 80}));
    EXPECT_EQ(ifds[1].find(256)->first_u32(t.view()), 7u);
    EXPECT_EQ(ifds[2].find(256)->first_u32(t.view()), 9u);
}

// ---------------------------------------------------------------------------------------------
// Entry values
// ---------------------------------------------------------------------------------------------

// One entry of the given type and count whose values are the given bytes at offset 64.
struct OneEntry {
    TiffBuilder t;
    TiffEntry entry;
    // The entry is made directly, without a directory or parse_ifd, so types and counts can be
    // tried that need not fit the data.
    OneEntry(bool little, std::uint16_t type, std::uint32_t count,
             std::initializer_list<std::uint8_t> data)
        : t(little) {
        // The file ends with the last given byte, so a count that asks for more runs past the end.
        // With no data at all nothing is written at 64, and the file stays at its 8 header bytes.
        std::uint64_t p = 64;
        for (std::uint8_t b : data) t.u8(p++, b);
        // The fields are data offset, count, tag and type. The data offset is 64 even for values
        // that would fit inline; the tag plays no part in reading a value.
        entry = TiffEntry{64, count, 1, type};
    }
    TiffView view() const { return t.view(); }
};

TEST(TiffEntryValueF64At, ReadsEachFieldTypeAsItsKind) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool little;
        std::uint16_t type;
        // The list refers to an array that lives as long as the cases array, because the rows are
        // initialized in place. A row copied out of this scope would be left pointing at a dead
        // array.
        std::initializer_list<std::uint8_t> data;
        double want;
    };
    // A zero denominator is not an error: the division is done in reals and gives an infinity with
    // the numerator's sign. Rows with equal bits and different types, such as BYTE and SBYTE 0x80,
    // show that the type alone decides the sign.
    const Case cases[] = {
        {"RATIONAL 1/3", true, kRational, {1, 0, 0, 0, 3, 0, 0, 0}, 1.0 / 3.0},
        {"RATIONAL 5/0", true, kRational, {5, 0, 0, 0, 0, 0, 0, 0}, inf},
        {"SRATIONAL -1/2", true, kSrational, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}, -0.5},
        {"SRATIONAL -1/0", true, kSrational, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, -inf},
        {"LONG all ones", true, kLong, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"SLONG all ones", true, kSlong, {0xFF, 0xFF, 0xFF, 0xFF}, -1.0},
        {"IFD", true, kIfdType, {0x10, 0, 0, 0}, 16.0},
        {"SHORT FFFF", true, kShort, {0xFF, 0xFF}, 65535.0},
        {"SSHORT FFFF", true, kSshort, {0xFF, 0xFF}, -1.0},
        {"BYTE 0x80", true, kByte, {0x80}, 128.0},
        {"UNDEFINED 0x80", true, kUndefined, {0x80}, 128.0},
        {"SBYTE 0x80", true, kSbyte, {0x80}, -128.0},
        {"FLOAT 1.5", true, kFloat, {0x00, 0x00, 0xC0, 0x3F}, 1.5},
        {"FLOAT 1.5 big-endian", false, kFloat, {0x3F, 0xC0, 0x00, 0x00}, 1.5},
        {"DOUBLE 2.5 big-endian", false, kDouble, {0x40, 0x04, 0, 0, 0, 0, 0, 0}, 2.5},
        {"DOUBLE 2.5 little-endian", true, kDouble, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 2.5},
        {"SHORT big-endian", false, kShort, {0x01, 0x02}, 258.0},
    };
    for (const Case& c : cases) {
        const OneEntry e(c.little, c.type, 1, c.data);
        const auto v = e.entry.value_f64_at(e.view(), 0);
        ASSERT_TRUE(v) << c.name;
        // Exact comparison holds because the expected values are exact in binary, apart from 1/3,
        // which is the result of the same division of doubles.
        EXPECT_EQ(*v, c.want) << c.name;
    }
    // 0/0 stands outside the table because NaN compares unequal to everything, itself included.
    // The reader still returns a value here, not none.
    const OneEntry nan(true, kRational, 1, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(std::isnan(*nan.entry.value_f64_at(nan.view(), 0)));
}

TEST(TiffEntryValueF64At, RefusesTextUnknownTypesAndIndicesPastTheCountOrData) {
    const OneEntry ascii(true, kAscii, 2, {'4', 0});
    EXPECT_FALSE(ascii.entry.value_f64_at(ascii.view(), 0));
    // Types 0 and 14 lie just outside the known types 1 to 13, one on each side.
    const OneEntry zero(true, 0, 1, {1});
    EXPECT_FALSE(zero.entry.value_f64_at(zero.view(), 0));
    const OneEntry above(true, 14, 1, {1, 2, 3, 4});
    EXPECT_FALSE(above.entry.value_f64_at(above.view(), 0));
    const OneEntry two(true, kShort, 2, {1, 0, 2, 0});
    EXPECT_EQ(two.entry.value_f64_at(two.view(), 1), 2.0);
    // The data also ends here, but index 2 equals the count and is already out of range for that
    // reason.
    EXPECT_FALSE(two.entry.value_f64_at(two.view(), 2));
    const OneEntry cut(true, kLong, 2, {1, 0, 0, 0, 2, 0});  // the second value is cut
    // Reading by index checks just the value asked for, so the first one survives a cut in the
    // second. The list readers refuse the whole list in that situation.
    EXPECT_EQ(cut.entry.value_f64_at(cut.view(), 0), 1.0);
    EXPECT_FALSE(cut.entry.value_f64_at(cut.view(), 1));
}

TEST(TiffEntryValues, RationalsAreRealsNotIntegersAndTextIsNeitherNumber) {
    const OneEntry rational(true, kRational, 2, {1, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0});
    EXPECT_FALSE(rational.entry.values_u32(rational.view()));
    EXPECT_EQ(rational.entry.values_f64(rational.view()), (std::vector<double>{0.25, 1.5}));
    const OneEntry ascii(true, kAscii, 3, {'a', 'b', 0});
    EXPECT_FALSE(ascii.entry.values_f64(ascii.view()));
    EXPECT_FALSE(ascii.entry.values_u32(ascii.view()));
    // A list with a value past the data is none as a whole.
    const OneEntry cut(true, kShort, 3, {1, 0, 2, 0, 3});
    EXPECT_FALSE(cut.entry.values_f64(cut.view()));
    EXPECT_FALSE(cut.entry.values_u32(cut.view()));
}

TEST(TiffEntryValues, UnsignedIntegersAreWidened) {
    const OneEntry bytes(true, kUndefined, 3, {1, 2, 255});
    EXPECT_EQ(bytes.entry.values_u32(bytes.view()), (std::vector<std::uint32_t>{1, 2, 255}));
    const OneEntry shorts(false, kShort, 2, {1, 2, 0xFF, 0xFE});
    EXPECT_EQ(shorts.entry.values_u32(shorts.view()), (std::vector<std::uint32_t>{258, 65534}));
    EXPECT_EQ(shorts.entry.first_u32(shorts.view()), 258u);
    // The value 1 would fit an unsigned integer; the signed type is what refuses it.
    const OneEntry sshort(true, kSshort, 1, {1, 0});
    EXPECT_FALSE(sshort.entry.values_u32(sshort.view()));
}

TEST(TiffEntryValues, ACountOfZeroIsAnEmptyListOfRealsForEveryType) {
    // The range takes in ASCII and the unknown types 0, 14 and 15, which give no reals when they
    // hold values. The entry's offset 64 is past the 8-byte file too, so an empty list depends on
    // neither the type nor the position.
    for (std::uint16_t type = 0; type < 16; ++type) {
        const OneEntry e(true, type, 0, {});
        const auto reals = e.entry.values_f64(e.view());
        ASSERT_TRUE(reals) << type;
        EXPECT_TRUE(reals->empty());
        EXPECT_FALSE(e.entry.first_u32(e.view()));
    }
}

TEST(TiffEntryValues, ValueListsLongerThanTheBoundReadAsNone) {
    // A BYTE entry whose data lies inside the file but holds more values than any tag can.
    std::vector<std::uint8_t> big(kMaxEntryValues + 64, 7);
    const TiffView view{big, true};
    // The data runs from 16 to kMaxEntryValues + 17, inside a file of kMaxEntryValues + 64 bytes,
    // so the bound on the number of values is the one thing that can refuse it.
    const TiffEntry entry{16, static_cast<std::uint32_t>(kMaxEntryValues + 1), 1, kByte};
    // The bound belongs to the readers that build a list. The raw bytes stay available, and
    // first_u32 below reads a single value and is not held to it either.
    EXPECT_TRUE(entry.data(view));
    EXPECT_FALSE(entry.values_f64(view));
    EXPECT_FALSE(entry.values_u32(view));
    EXPECT_EQ(entry.first_u32(view), 7u);
}

TEST(TiffEntryValues, ValueListsAreChargedToTheMemoryAllowance) {
    // 2^20 BYTE values become 8 MiB of doubles, more than a 1 MiB budget allows.
    std::vector<std::uint8_t> bytes(std::size_t{1} << 20, 1);
    const TiffView view{bytes, true};
    // The count must stay within kMaxEntryValues; otherwise the list would read as none and no
    // memory would be asked for.
    const TiffEntry entry{0, 1u << 20, 1, kByte};
    // Set after the input bytes are built, so the limit meets just the list of doubles; it ends
    // with this scope.
    const engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1u << 20));
    // A try block instead of EXPECT_THROW, because the error's kind and label are checked as well.
    try {
        (void)entry.values_f64(view);
        FAIL() << "the list was allowed";
    } catch (const engine::MemoryError& e) {
        EXPECT_EQ(e.kind, engine::MemoryError::Kind::NotEnough);
        EXPECT_EQ(e.label, kTagValuesLabel);
    }
}

TEST(TiffEntryAscii, StopsAtTheFirstZeroAndTrimsWhiteSpace) {
    TiffBuilder t;
    // The length is given because a view made from the literal alone would end at the first zero.
    // It counts 17 letters and spaces, two zeros and two spaces.
    t.text(64, std::string_view("NIKON CORPORATION\0\0  ", 21));
    const TiffEntry make{64, 21, 271, kAscii};
    EXPECT_EQ(make.ascii(t.view()), "NIKON CORPORATION");
    t.text(100, " \t Canon EOS 5D \n");
    EXPECT_EQ((TiffEntry{100, 17, 272, kAscii}.ascii(t.view())), "Canon EOS 5D");
    // Any type reads as text: a LONG entry's four bytes.
    t.text(120, "ABCD");
    // The length in bytes is the count times the size of the type: one LONG gives four characters.
    EXPECT_EQ((TiffEntry{120, 1, 1, kLong}.ascii(t.view())), "ABCD");
    // Invalid UTF-8 becomes U+FFFD.
    t.u8(130, 'A');
    t.u8(131, 0xFF);
    EXPECT_EQ((TiffEntry{130, 2, 1, kAscii}.ascii(t.view())), "A\xEF\xBF\xBD");
    // Data past the end is none.
    EXPECT_FALSE((TiffEntry{130, 100, 1, kAscii}.ascii(t.view())));
}

TEST(TiffEntryData, OverflowingRangesAreNone) {
    TiffBuilder t;
    // The start is 2^64 - 4, so adding the 8 bytes wraps to 4, an end that seems to lie inside the
    // 8-byte file.
    const TiffEntry e{std::numeric_limits<std::uint64_t>::max() - 3, 8, 1, kByte};
    EXPECT_FALSE(e.data(t.view()));
    EXPECT_FALSE(e.values_f64(t.view()));
    // Index 7 is within the count, and its position wraps to 3, so the reader must catch the
    // overflow for a single value too.
    EXPECT_FALSE(e.value_f64_at(t.view(), 7));
}

// ---------------------------------------------------------------------------------------------
// Small readers over a directory
// ---------------------------------------------------------------------------------------------

TEST(CopyTagBytes, CopiesTheFirstEntrysDataOrNothing) {
    TiffBuilder t;
    t.text(200, "opcodes!");
    // Tag 51009 appears twice, and the second entry holds two inline bytes; the first one has to
    // win, as it does in find.
    t.ifd(8, {{51009, kUndefined, 8, 200},
              {51009, kUndefined, 2, 0x0000BBAA},
              {51022, kUndefined, 100, 5000}});
    const auto parsed = TiffReader::parse_ifd(t.view(), 8);
    ASSERT_TRUE(parsed);
    // The lists come back by position, for tags 51008, 51009 and 51022.
    const auto lists = read_opcode_lists(parsed->ifd, t.view());
    EXPECT_TRUE(lists[0].empty());  // absent
    EXPECT_EQ(std::string(lists[1].begin(), lists[1].end()), "opcodes!");
    // An entry whose data is out of reach gives the same empty result as an absent tag, so a
    // caller cannot tell the two apart.
    EXPECT_TRUE(lists[2].empty());  // past the end
    EXPECT_TRUE(copy_tag_bytes(t.view(), parsed->ifd, 51008).empty());
}

TEST(ReadTagU32s, GivesTheFirstValueOfEachTagOrNone) {
    TiffBuilder t;
    t.ifd(8, {{256, kShort, 1, 640}, {257, kLong, 0, 0}, {258, kRational, 1, 100}});
    const auto parsed = TiffReader::parse_ifd(t.view(), 8);
    ASSERT_TRUE(parsed);
    // Results keep the order of the tags asked for, not the order of the entries.
    const auto values = read_tag_u32s({256, 257, 259}, parsed->ifd.entries, t.view());
    EXPECT_EQ(values[0], 640u);
    EXPECT_FALSE(values[1]);                                                     // empty
    EXPECT_FALSE(values[2]);                                                     // missing
    // The zeros fill the two places that are not looked at, since the call takes three tags.
    EXPECT_FALSE(read_tag_u32s({258, 0, 0}, parsed->ifd.entries, t.view())[0]);  // unreadable
}

// ---------------------------------------------------------------------------------------------
// A real file
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> read_test_file(const char* name) {
    // Binary mode keeps line-end translation from changing the bytes. A file that cannot be opened
    // gives an empty vector, which the caller has to check for.
    std::ifstream in(std::string(TERVIX_TESTDATA_DIR) + "/rawdec/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TiffRealFile, WalksAPhoneDngAsTheReferenceToolsListIt) {
    // exiftool -v2: IFD0 with 52 entries, a SubIFD with 22, an Exif directory with 11.
    const auto bytes = read_test_file("dng_lossy_linear_1mp.dng");
    // Stops at once if the file is missing or differs, since the offsets and counts below hold for
    // these exact bytes.
    ASSERT_EQ(bytes.size(), 87116u);
    const auto view = TiffHeader::parse(bytes);
    ASSERT_TRUE(view);
    const auto ifds = TiffReader::collect_ifds(*view);
    ASSERT_EQ(offsets_of(ifds), (std::vector<std::uint64_t>{8, 12236, 12894}));
    EXPECT_EQ(ifds[0].entries.size(), 52u);
    EXPECT_EQ(ifds[1].entries.size(), 22u);
    EXPECT_EQ(ifds[2].entries.size(), 11u);
    // Values as tiffdump prints them.
    const Ifd& ifd0 = ifds[0];
    EXPECT_EQ(ifd0.find(271)->ascii(*view), "LG Mobile");
    EXPECT_EQ(ifd0.find(50708)->ascii(*view), "LG-H815");
    EXPECT_EQ(ifd0.find(258)->values_u32(*view), (std::vector<std::uint32_t>{8, 8, 8}));
    EXPECT_EQ(ifd0.find(50706)->values_u32(*view), (std::vector<std::uint32_t>{1, 4, 0, 0}));
    // These compare exactly because 0.515625 is 33/64 and 0.65625 is 21/32, both exact in binary.
    EXPECT_EQ(ifd0.find(50728)->values_f64(*view), (std::vector<double>{0.515625, 1.0, 0.65625}));
    const auto cm1 = ifd0.find(50721)->values_f64(*view);
    ASSERT_TRUE(cm1);
    ASSERT_EQ(cm1->size(), 9u);
    // The expected numbers are rounded to four decimals, so the tolerance is half a unit of the
    // last one.
    EXPECT_NEAR((*cm1)[0], 0.6013, 5e-5);
    EXPECT_NEAR((*cm1)[2], -0.1283, 5e-5);
    EXPECT_NEAR((*cm1)[8], 0.4008, 5e-5);
    EXPECT_EQ(ifd0.find(51089)->values_u32(*view), (std::vector<std::uint32_t>{5312, 2988}));
    EXPECT_EQ(copy_tag_bytes(*view, ifd0, 700).size(), 10773u);  // the XMP packet
}

}  // namespace
}  // namespace tervix::rawdec
