// The CRW reader (the CIFF walk and its limits, make and model, white balance, low bits, the
// Bayer and four-colour frames and their refusals) on rawgen files.
#include "rawdec/crw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "canon_fixtures.h"
#include "maker_fixtures.h"
#include "rawdec/crw_codec.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace crw_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using rawgen::CiffRecord;
using namespace testing;

// Low byte first, as CIFF stores its words: le16(0x0810) gives {0x10, 0x08}.
Bytes le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// The entry of a walked file with the tag (its position and length fields found again).
CiffEntry entry_of(const Bytes& file, std::uint16_t tag) {
    // The walk runs anew on each call, so the position returned belongs to the bytes as they are
    // now. EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
    // failed walk or a missing tag the caller gets an empty CiffEntry and the test goes on.
    const auto entries = parse_ciff_heap(file);
    EXPECT_TRUE(entries);
    const CiffEntry* e = entries ? find_ciff_entry(*entries, tag) : nullptr;
    return e ? *e : CiffEntry{};
}

// The root heap's record with the tag: its table position (the raw data and the properties).
std::uint8_t* root_record(Bytes& file, std::uint16_t tag) {
    // The root heap starts after the 26-byte header. The file's last four bytes give its table's
    // offset from that start, not from the start of the file.
    const std::uint64_t start = 26;
    const std::uint64_t table = start + le32_at(file, file.size() - 4);
    const std::uint32_t n = file[table] | file[table + 1] << 8;
    for (std::uint32_t k = 0; k < n; ++k) {
        // The table is a two-byte count followed by ten-byte records: tag at 0, length at 2, data
        // offset at 6. Record k = 2 thus starts at table + 22. Callers add 2 to the returned
        // pointer to patch the length.
        std::uint8_t* r = file.data() + table + 2 + 10 * k;
        // The whole 16-bit word is compared, storage bits included, while the walk masks them off.
        // Nested heaps are not searched, so a tag held in one of them gives nullptr. The pointer
        // aims into the caller's vector and dies when that vector reallocates.
        if ((r[0] | r[1] << 8) == tag) return r;
    }
    return nullptr;
}
// Writes four bytes low byte first with no bounds check, so the caller must point at a whole
// field.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------------------------
// The heap walk
// ---------------------------------------------------------------------------------------------

TEST(CiffHeap, NestingDepthAndOrder) {
    // The image-properties heap is depth 1 and its camera and shot heaps depth 2; each extra
    // level wraps them once more.
    for (const auto& [extra, ok] : {std::pair{6ull, true}, {7ull, false}}) {
        // Six extra levels put the inner heaps at depth 2 + 6 = 8, which is still walked; seven
        // put them at 9, and the whole walk fails rather than dropping the deepest records.
        rawgen::CrwOptions o = crw_options(64, 8);
        o.extra_depth = extra;
        const Bytes file = crw(o);
        EXPECT_EQ(parse_ciff_heap(file).has_value(), ok) << extra;
        if (!ok) {
            // The decoder does not tell a failed walk from a foreign file: both end in the same
            // refusal.
            EXPECT_EQ(decode_crw(file).error(), RawdecError::not_here("not a CRW"));
        }
    }
    // A nested heap's records come before the record that holds it.
    const auto entries = parse_ciff_heap(crw(crw_options(64, 8)));
    ASSERT_TRUE(entries);
    std::vector<std::uint16_t> tags;
    for (const CiffEntry& e : *entries) tags.push_back(e.tag);
    // The order shows the nesting: 0x3004 follows its own records, 0x300B follows those of the
    // second inner heap, and 0x300A, which holds both, comes last.
    EXPECT_EQ(tags, (std::vector<std::uint16_t>{0x2005, 0x1810, 0x080A, 0x3004, 0x10A9, 0x1031,
                                                0x1835, 0x1817, 0x300B, 0x300A}));
    const CiffEntry in_record = *find_ciff_entry(*entries, 0x1817);
    // A record stored in the table has no length of its own. It reports the eight bytes that the
    // length and offset fields would otherwise take.
    EXPECT_EQ(in_record.length, 8u);
}

TEST(CiffHeap, RecordAndHeapLimits) {
    // 2,000 records: the first 1,024 are read.
    std::vector<CiffRecord> many;
    // The value k makes the records differ, and all of them carry the same tag, so only the count
    // can set the limit off.
    for (std::uint16_t k = 0; k < 2000; ++k) many.push_back({0x0810, le16(k)});
    const auto entries = parse_ciff_heap(rawgen::write_ciff_file(rawgen::write_heap(many)));
    ASSERT_TRUE(entries);
    // Surplus records are dropped without an error, unlike surplus heaps or entries below, which
    // fail the walk.
    EXPECT_EQ(entries->size(), kCiffMaxRecords);
    // 4,096 heaps are walked; a 4,097th makes the file unreadable (four heaps of 1,023 empty
    // heaps each, and the root).
    for (const auto& [last, ok] : {std::pair{1022u, true}, {1023u, false}}) {
        // An empty heap is the cheapest thing that counts as a heap: it adds one to the heap count
        // and one entry to the list.
        const Bytes empty = rawgen::write_heap({});
        std::vector<CiffRecord> full(1023, CiffRecord{0x300A, empty});
        // The root, its four heaps and three full sets of 1,023 make 1 + 4 + 3,069 = 3,074. With
        // 1,022 more the count is 4,096, with 1,023 it is 4,097. No heap holds over 1,023 records,
        // so the 1,024-record cut stays out of play.
        std::vector<CiffRecord> fewer(last, CiffRecord{0x300A, empty});
        const Bytes a = rawgen::write_heap(full);
        const Bytes b = rawgen::write_heap(fewer);
        const Bytes root = rawgen::write_heap({{0x300A, a}, {0x300A, a}, {0x300A, a}, {0x300A, b}});
        EXPECT_EQ(parse_ciff_heap(rawgen::write_ciff_file(root)).has_value(), ok) << last;
    }
    // A heap is entered only while the list holds at most 65,536 entries (64 heaps of 1,023
    // records and their own records make 65,536; one more root record before a last heap makes
    // the file unreadable, one after it does not).
    struct Limit {
        std::uint32_t before_last_heap;
        std::uint32_t after_last_heap;
        bool ok;
    };
    // With nothing before the last heap the list holds 64 x 1,024 = 65,536 entries on entering it,
    // which is allowed. One plain record earlier makes that 65,537 and the walk fails. The third
    // case shows that a record after the heap does not rescue it.
    for (const Limit& c : {Limit{0, 1, true}, Limit{1, 0, false}, Limit{1, 1, false}}) {
        const Bytes heap = rawgen::write_heap(std::vector<CiffRecord>(1023, {0x0810, le16(1)}));
        std::vector<CiffRecord> root(64, CiffRecord{0x300A, heap});
        for (std::uint32_t k = 0; k < c.before_last_heap; ++k) root.push_back({0x0810, le16(2)});
        root.push_back({0x300A, rawgen::write_heap({{0x0810, le16(3)}})});
        for (std::uint32_t k = 0; k < c.after_last_heap; ++k) root.push_back({0x0810, le16(4)});
        const auto walked = parse_ciff_heap(rawgen::write_ciff_file(rawgen::write_heap(root)));
        EXPECT_EQ(walked.has_value(), c.ok) << c.before_last_heap << " " << c.after_last_heap;
        if (walked) {
            // The three beyond the limit are the last heap's one record, that heap's own record
            // and the plain record after it. The limit is tested on entering a heap, not on adding
            // an entry, so the list may end above it.
            EXPECT_EQ(walked->size(), kCiffMaxEntries + 3);
        }
    }
    // Storage bits 01 keep the eight bytes in the record; 00, 10 and 11 place them in the heap.
    // The tag keeps its low 14 bits.
    for (const std::uint16_t type : {0x0810, 0x4810, 0x8810, 0xC810}) {
        // Three bytes of data make the two storage forms tell themselves apart: a heap record
        // keeps its length of 3, and one kept in the table reports 8.
        const Bytes file = rawgen::write_ciff_file(rawgen::write_heap({{type, {7, 0, 0}}}));
        const auto walked = parse_ciff_heap(file);
        ASSERT_TRUE(walked) << type;
        ASSERT_EQ(walked->size(), 1u);
        EXPECT_EQ(walked->front().tag, 0x0810) << type;
        EXPECT_EQ(walked->front().length, (type & 0xC000) == 0x4000 ? 8u : 3u) << type;
        // The position is an offset into the whole file in both forms, so a reader of the data
        // need not know where the record was stored.
        EXPECT_EQ(file[walked->front().position], 7) << type;
    }
    // Headers that are not CIFF, a table past the file, a record cut by the end.
    Bytes file = rawgen::write_ciff_file(rawgen::write_heap({{0x0810, le16(1)}}));
    // The unedited file has to pass first; otherwise the refusals below could come from something
    // other than the one edit each copy carries.
    EXPECT_TRUE(parse_ciff_heap(file));
    Bytes mm = file;
    mm[0] = mm[1] = 'M';
    EXPECT_FALSE(parse_ciff_heap(mm));
    Bytes shifted = file;
    // Byte 6 follows the two byte-order letters and the four-byte header length, and is where the
    // CIFF signature begins.
    shifted[6] = 'X';
    EXPECT_FALSE(parse_ciff_heap(shifted));
    Bytes bad_table = file;
    // The last word is the root table's offset; 0xFFFFFF is about 16 million, far past this tiny
    // file.
    put32(bad_table.data() + bad_table.size() - 4, 0xFFFFFF);
    EXPECT_FALSE(parse_ciff_heap(bad_table));
    Bytes past = file;
    // The root table is the last thing before the final word, and it has one record. That record
    // therefore starts 4 + 10 bytes before the end, and its offset field is 6 bytes in.
    put32(past.data() + past.size() - 4 - 10 + 6, 0x7FFFFFF0);  // the record's offset field
    EXPECT_TRUE(parse_ciff_heap(past));  // a plain record's data is not checked by the walk
    Bytes heap_past =
        rawgen::write_ciff_file(rawgen::write_heap({{0x300A, rawgen::write_heap({})}}));
    put32(heap_past.data() + heap_past.size() - 4 - 10 + 2, 0x7FFFFFF0);  // its length
    // A heap record, unlike a plain one, must lie inside the file, because the walk has to read
    // its contents.
    EXPECT_FALSE(parse_ciff_heap(heap_past));
}

TEST(CiffHeap, MakeAndModel) {
    struct Case {
        Bytes record;
        std::optional<std::pair<std::string, std::string>> names;
    };
    // Takes a string_view so that zeros inside the text survive. The cases with a zero give their
    // length outright, since a view made from a bare literal would stop at the first one.
    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        {text(std::string_view("Canon\0Canon EOS D30\0\0\0\0", 24)),
         std::pair<std::string, std::string>{"Canon", "Canon EOS D30"}},
        {text(std::string_view("Canon\0", 6)), std::pair<std::string, std::string>{"Canon", ""}},
        {text(std::string_view(" Canon \0 EOS D30 X", 18)),
         std::pair<std::string, std::string>{"Canon", "EOS D30 X"}},
        {text("Canon EOS"), std::nullopt},
        {{}, std::nullopt},
    };
    // The cases cover trailing zeros, an empty model, spaces trimmed around both names, a text
    // with no zero between the names, and an empty record.
    for (const Case& c : cases) {
        // The second record with the same tag is well formed and would give "X" and "Y". The
        // expected results show that the first record decides even when it cannot be split: the
        // last two cases give nothing instead of falling through to the second.
        const Bytes file = rawgen::write_ciff_file(
            rawgen::write_heap({{0x080A, c.record}, {0x080A, text(std::string_view("X\0Y", 3))}}));
        EXPECT_EQ(ciff_make_model(file), c.names);
        EXPECT_EQ(crw_make_model(file), c.names);
    }
}

TEST(CiffHeap, WhiteBalanceAndOrientation) {
    const auto words = [](std::vector<std::uint16_t> v, std::size_t length) {
        Bytes out;
        for (const std::uint16_t w : v) {
            const Bytes b = le16(w);
            out.insert(out.end(), b.begin(), b.end());
        }
        // Cuts or zero-fills to the stated length, which lets a case make a record too short: five
        // words cut to 8 bytes lose the last one.
        out.resize(length, 0);
        return out;
    };
    Bytes color(128, 0);
    const auto put16 = [&](std::size_t at, std::uint16_t v) {
        color[at] = static_cast<std::uint8_t>(v);
        color[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // These four words are stored G, R, B, G, while the result is ordered red, green, green, blue:
    // {1900, 1024, 1000, 1500}. Four different values make a swapped pair visible.
    put16(100, 1024);  // G
    put16(102, 1900);  // R
    put16(104, 1500);  // B
    put16(106, 1000);  // second G
    Bytes alternate(128, 0);
    // Here the words at 100 to 106 stay zero and the balance stands at 120 to 126 in the order B,
    // G, R, G, so it comes back as {2100, 1030, 1010, 1400}.
    for (const auto& [at, v] : {std::pair{120, 1400}, {122, 1010}, {124, 2100}, {126, 1030}}) {
        alternate[at] = static_cast<std::uint8_t>(v);
        alternate[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    struct Case {
        std::vector<CiffRecord> records;
        std::optional<std::array<double, 4>> wb;
    };
    const Case cases[] = {
        {{{0x10A9, words({0, 1800, 1024, 1020, 1400}, 10)}},
         std::array<double, 4>{1800, 1024, 1020, 1400}},
        {{{0x10A9, words({0, 1800, 1024, 1020, 1400}, 8)}, {0x102C, color}},
         std::array<double, 4>{1900, 1024, 1000, 1500}},
        {{{0x102C, alternate}}, std::array<double, 4>{2100, 1030, 1010, 1400}},
        {{{0x102C, Bytes(120, 1)}}, std::nullopt},
        {{{0x10A9, words({0, 0, 512, 512, 512}, 10)}}, std::nullopt},
        {{{0x10A9, words({0, 16384, 512, 512, 512}, 10)}}, std::nullopt},
        {{}, std::nullopt},
    };
    // In the first case the balance is words 1 to 4 of 0x10A9, word 0 being skipped. In the
    // second, that record is two bytes too short, so 0x102C answers. A 120-byte 0x102C record
    // gives no balance though its words are non-zero, and a red of 0 or of 16384 is refused.
    for (const Case& c : cases) {
        const Bytes file = rawgen::write_ciff_file(rawgen::write_heap(c.records));
        EXPECT_EQ(crw_white_balance(file, *parse_ciff_heap(file)), c.wb);
    }
    // Quarter turns map to the EXIF orientations 8, 3 and 6. Any other angle tried here, such as
    // 45, is not an error but gives 1, the upright picture.
    for (const auto& [rotation, orientation] :
         {std::pair{270u, 8}, {180u, 3}, {90u, 6}, {45u, 1}, {0u, 1}}) {
        rawgen::CrwOptions o = crw_options(64, 8);
        o.rotation = rotation;
        const auto f = decode_crw(crw(o));
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->orientation, orientation) << rotation;
    }
}

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------

TEST(CrwReader, BayerFramesWithAndWithoutLowBits) {
    for (const bool low : {false, true}) {
        rawgen::CrwOptions o = crw_options(2224, 1456, low);
        // The table set changes together with the low bits, so the coding checked below cannot
        // pass with a fixed table number.
        o.table = low ? 1 : 0;
        const Bytes file = crw(o);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->format, RawFormat::Crw);
        EXPECT_EQ(f->coding, RawCoding(coding::CanonCrw{low ? 1u : 0u, 1456, low, 0}));
        EXPECT_EQ(f->bits_per_sample, low ? 12u : 10u);
        // White is the largest value of the depth: 2^10 - 1 = 1023, or 2^12 - 1 = 4095 once two
        // low bits are added to each sample.
        EXPECT_EQ(f->white_levels, std::vector<double>{low ? 4095.0 : 1023.0});
        // The order is top, left, bottom, right, with the last two exclusive. The area reaches the
        // right edge, 48 + 2176 = 2224, and leaves two rows below it, 1456 - 1454.
        EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{6, 48, 6 + 1448, 48 + 2176}));
        EXPECT_TRUE(f->needs_reframe);
        ASSERT_TRUE(f->as_shot_neutral);
        // The neutral is the inverse of the stated gain scaled to green: 1024 / 1800 is about
        // 0.569 for red.
        EXPECT_NEAR((*f->as_shot_neutral)[0], 1024.0 / 1800, 1e-12);
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{1800, 1024, 1400, 1024}));
    }
}

TEST(CrwReader, LowBitDetection) {
    const std::uint64_t w = 64;
    const std::uint64_t h = 8;
    // Two low bits per sample take a quarter byte each, so 64 x 8 samples need 128 bytes ahead of
    // the coded data. The detection looks at what follows those q bytes.
    const std::uint64_t q = w * h / 4;
    Bytes zeros(q + kCrwSkippedBytes + 1, 0);
    EXPECT_TRUE(crw_has_low_bits(zeros, w, h));
    Bytes jpeg = zeros;
    // Non-zero bytes at q, q + 1 and q + 300 do not change the answer, but a single one at q + 513
    // turns it to no.
    jpeg[q] = 0xFF;
    jpeg[q + 1] = 0xD8;
    jpeg[q + 300] = 7;
    EXPECT_TRUE(crw_has_low_bits(jpeg, w, h));
    Bytes other = zeros;
    other[q + 513] = 1;
    EXPECT_FALSE(crw_has_low_bits(other, w, h));
    // One byte shorter than the first buffer and just as zero, yet the answer is no: with too
    // little data to look at, low bits are not assumed.
    EXPECT_FALSE(crw_has_low_bits(Bytes(q + kCrwSkippedBytes, 0), w, h));
}

TEST(CrwReader, FourColourBodies) {
    rawgen::CrwOptions g1 = crw_options(2144, 1560);
    g1.model = "Canon PowerShot G1";
    // Without a sensor record the frame size can come only from the length of the sample data.
    g1.sensor_record = false;
    g1.wb = {1500, 1100, 1300, 1200};
    Samples mosaic;
    Bytes file = crw(g1, &mosaic);
    // Ten bits per sample, packed: 2144 x 1560 x 10 / 8 = 4,180,800 bytes. This length is what
    // identifies the sensor.
    EXPECT_EQ(entry_of(file, 0x2005).length, 4'180'800u);
    const auto f = decode_crw(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->width, 2144u);
    EXPECT_EQ(f->height, 1560u);
    // The colour pattern repeats after 8 rows and 2 columns, hence 16 entries rather than the four
    // of a Bayer frame. The matrix has 12 numbers because it relates four colours to three.
    EXPECT_EQ(f->cfa_rows, 8u);
    EXPECT_EQ(f->cfa_cols, 2u);
    EXPECT_EQ(f->cfa_pattern.size(), 16u);
    EXPECT_EQ(f->white_levels, std::vector<double>{1023});
    EXPECT_EQ(f->bits_per_sample, 10u);
    ASSERT_TRUE(f->color_matrices[0]);
    EXPECT_EQ(f->color_matrices[0]->size(), 12u);
    EXPECT_EQ(f->illuminants, (std::array<std::uint32_t, 3>{21, 0, 0}));
    // The record's four words in their own order, one per colour of the sensor.
    EXPECT_EQ(f->stated_white, (std::array<float, 4>{1500, 1100, 1300, 1200}));
    PreparedRaw p;
    // unpacked takes p by pointer and window reads it, so this call has to come first. A first
    // difference of -1 means that no sample differs.
    const Samples ours = unpacked(file, &p);
    EXPECT_EQ(first_difference(ours, window(mosaic, 2144, p)), -1) << ours.size();
    const auto developed = developed_of(file);
    ASSERT_TRUE(developed) << developed.error().message();
    EXPECT_EQ(developed->width, 2088u);
    EXPECT_EQ(developed->height, 1550u);
    // One byte more is no known sensor.
    put32(root_record(file, 0x2005) + 2, 4'180'801);
    EXPECT_EQ(decode_crw(file).error(), RawdecError::not_here("a CRW without its sensor's size"));
}

// A CRW of grey patches whose samples stand in proportions 0.5 : 1 : 0.8 and which states no
// balance, with a JPEG rendering that shows them grey: the develop takes the rendering's balance
// and its picture is grey too; the matrix's daylight would have tinted it. A file that states a
// balance keeps no rendering.
rawgen::CrwOptions rendered_d30(Samples& mosaic) {
    rawgen::CrwOptions o = crw_options(2224, 1456);
    // Both settings are needed: a stated balance would make the decoder drop the rendering.
    o.white_balance = false;
    o.rendered_area = std::array<std::uint16_t, 4>{56, 12, 2215, 1451};
    mosaic.assign(o.width * o.height, 0);
    const std::array<double, 3> proportion = {0.5, 1.0, 0.8};
    // Patches of 96 x 96 sensor pixels in nine levels from 0.08 to 0.78. The brightest green is
    // 900 x 0.78 = 702, below the 10-bit white of 1023, so clipping cannot disturb the
    // proportions.
    const auto level = [](std::uint64_t x, std::uint64_t y) {
        return 0.08 + 0.7 * static_cast<double>((x / 96 + y / 96) % 9) / 8.0;
    };
    for (std::uint64_t y = 0; y < o.height; ++y) {
        for (std::uint64_t x = 0; x < o.width; ++x) {
            // The sum serves as the colour index: 0 is red, 1 either green, 2 blue.
            const std::size_t c = (y % 2) + (x % 2);  // R G / G B
            mosaic[y * o.width + x] =
                static_cast<std::uint16_t>(std::lround(900.0 * level(x, y) * proportion[c]));
        }
    }
    // The rendering: 1440 x 960 over the area, each patch its level, grey.
    constexpr std::uint64_t kW = 1440;
    constexpr std::uint64_t kH = 960;
    std::vector<std::uint8_t> rgb(kW * kH * 3);
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < kW; ++x) {
            // Maps a rendering pixel back to sensor coordinates, 1.5 sensor pixels per step, so
            // both pictures take their level from the same patch. Pixel 64 lands on 56 + 96 = 152.
            // Multiplying before dividing keeps the integer arithmetic from losing the half steps.
            const double v = level(56 + x * 2160 / kW, 12 + y * 1440 / kH);
            // The sRGB curve, since a JPEG holds encoded values and the mosaic linear ones. The
            // darkest level, 0.08, becomes about 0.313, or 80 of 255.
            const double encoded =
                v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            for (int c = 0; c < 3; ++c) {
                rgb[(y * kW + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(encoded * 255));
            }
        }
    }
    o.rendering = rawgen::encode_rgb_jpeg(rgb, kW, kH);
    return o;
}

TEST(CrwReader, AFrameWithoutABalanceTakesItsRenderings) {
    Samples mosaic;
    const rawgen::CrwOptions o = rendered_d30(mosaic);
    const Bytes file = rawgen::make_crw(mosaic, o);
    const auto f = decode_crw(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_FALSE(f->as_shot_neutral);
    ASSERT_TRUE(f->rendering);
    // The options give left, top, right, bottom with the last two inclusive. The frame holds top,
    // left, bottom, right with exclusive ends, so 1451 and 2215 become 1452 and 2216.
    EXPECT_EQ(f->rendering->area, (std::array<std::uint64_t, 4>{12, 56, 1452, 2216}));
    // Develops the file and returns the mean red and blue relative to green; a grey picture gives
    // 1 and 1. The ratios cancel overall brightness, so exposure does not matter.
    const auto means = [&](bool camera_wb) {
        RawDevelopOptions options = kDefaultDevelopOptions;
        options.camera_wb = camera_wb;
        const auto p = prepare_develop(file, options);
        EXPECT_TRUE(p);
        const auto d = develop_raw(file, *p, p->options, nullptr, DevelopClock::now());
        EXPECT_TRUE(d);
        std::array<double, 3> sum{};
        for (std::size_t i = 0; i < d->samples.size(); ++i) sum[i % 3] += d->samples[i];
        return std::array<double, 2>{sum[0] / sum[1], sum[2] / sum[1]};
    };
    const auto rendered = means(true);
    EXPECT_NEAR(rendered[0], 1.0, 0.03);
    EXPECT_NEAR(rendered[1], 1.0, 0.03);
    const auto daylight = means(false);
    // The control: without the camera's balance the same samples come out tinted, so the grey
    // result above is owed to the rendering and not to the samples.
    EXPECT_GT(std::abs(daylight[0] - 1.0) + std::abs(daylight[1] - 1.0), 0.1);

    // Same mosaic and same JPEG with only the balance switched on, so nothing else can explain the
    // missing rendering.
    rawgen::CrwOptions balanced = o;
    balanced.white_balance = true;
    const auto g = decode_crw(rawgen::make_crw(mosaic, balanced));
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->rendering);
}

TEST(CrwReader, Refusals) {
    const auto base = [] { return crw(crw_options(64, 8)); };
    // Edits the first record with the tag (found through the walk's data position).
    const auto edit_data = [](Bytes f, std::uint16_t tag, auto&& change) {
        const CiffEntry e = entry_of(f, tag);
        change(f, e.position);
        return f;
    };
    struct Case {
        const char* name;
        Bytes file;
        RawdecError error;
    };
    Bytes unnamed = base();
    {
        const CiffEntry e = entry_of(unnamed, 0x080A);
        // Overwriting the whole record leaves no zero between the two names, which makes it
        // unreadable while the heap around it stays intact.
        std::fill_n(unnamed.begin() + static_cast<std::ptrdiff_t>(e.position), e.length, 'x');
    }
    Bytes no_samples = base();
    // Changes the low byte of the tag, 0x2005 to 0x2006; the data stays where it was.
    root_record(no_samples, 0x2005)[0] = 0x06;  // another plain record
    Bytes past = base();
    // A length equal to the whole file must run past its end, as the data does not start at zero.
    // The walk accepts that for a plain record, so the refusal comes from the decoder.
    put32(root_record(past, 0x2005) + 2, static_cast<std::uint32_t>(past.size()));
    rawgen::CrwOptions unknown = crw_options(64, 8);
    unknown.model = "Canon EOS Nothing";
    rawgen::CrwOptions no_sensor = crw_options(64, 8);
    no_sensor.sensor_record = false;
    const Case cases[] = {
        {"no make and model", unnamed, RawdecError::not_here("a CRW without Make and Model")},
        {"no samples", no_samples, RawdecError::not_here("a CRW without samples")},
        {"no sensor size", crw(no_sensor),
         RawdecError::not_here("a CRW without its sensor's size")},
        {"samples past the end", past,
         RawdecError::damaged("CRW samples past the end of the file")},
        {"table set 3", edit_data(base(), 0x1835, [](Bytes& f, std::uint64_t at) { f[at] = 3; }),
         RawdecError::not_here("a CRW frame or table set not read here")},
        {"2 x 31",
         edit_data(base(), 0x1031,
                   [](Bytes& f, std::uint64_t at) {
                       // Width is the word at offset 2 and height the word at 4, low byte first,
                       // so both bytes are set. The zero-width case below clears only the low
                       // byte, which is enough because the base width of 64 has a zero high byte.
                       f[at + 2] = 2;
                       f[at + 3] = 0;
                       f[at + 4] = 31;
                       f[at + 5] = 0;
                   }),
         RawdecError::not_here("a CRW frame or table set not read here")},
        {"zero width", edit_data(base(), 0x1031, [](Bytes& f, std::uint64_t at) { f[at + 2] = 0; }),
         RawdecError::not_here("a CRW frame or table set not read here")},
        {"no decoder table",
         edit_data(base(), 0x2005,
                   [](Bytes& f, std::uint64_t at) {
                       // The shot heap (after the samples) with its table's record renamed.
                       const std::uint64_t after = at + entry_of(f, 0x2005).length;
                       for (std::size_t i = after; i + 1 < f.size(); ++i) {
                           if (f[i] == 0x35 && f[i + 1] == 0x18) f[i] = 0x36;
                       }
                   }),
         RawdecError::not_here("a CRW frame or table set not read here")},
        {"unknown body", crw(unknown),
         RawdecError::not_here("a camera and frame size without geometry")},
        {"not CIFF", Bytes{'I', 'I', 0, 0}, RawdecError::not_here("not a CRW")},
    };
    for (const Case& c : cases) {
        const auto f = decode_crw(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
}

}  // namespace
}  // namespace crw_cases
}  // namespace tervix::rawdec
