// The Phase One IIQ reader, its row decoders and the develop of its frames, on rawgen files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "medium_format_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/iiq.h"
#include "rawdec/iiq_cal.h"
#include "rawgen/medium_format.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace iiq_cases {
namespace {

using rawgen::Bytes;
using rawgen::IiqOptions;
using namespace testing;

std::vector<std::uint16_t> mosaic_of(std::uint64_t w, std::uint64_t h, std::uint32_t bits,
                                     std::uint64_t seed = 3) {
    return rawgen::make_mosaic(w, h, bits, seed);
}

IiqOptions small_iiq(std::uint32_t format) {
    IiqOptions o;
    o.width = 96;
    o.height = 80;
    o.format = format;
    return o;
}

Bytes iiq_file(const IiqOptions& o, std::vector<std::uint16_t>* read_back = nullptr) {
    auto m = mosaic_of(o.width, o.height, 16);
    Bytes file = rawgen::make_iiq(m, o);
    if (read_back) *read_back = m;
    return file;
}

// The main-directory entry with the tag: its size and value fields rewritten.
void patch_entry(Bytes& file, std::uint32_t tag, std::optional<std::uint32_t> size,
                 std::optional<std::uint32_t> value) {
    const auto u32 = [&](std::uint64_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    const std::uint64_t d = std::uint64_t{u32(16)} + 8;
    for (std::uint32_t i = 0; i < u32(d); ++i) {
        const std::uint64_t e = d + 8 + 16 * i;
        if (u32(e) != tag) continue;
        if (size) std::memcpy(file.data() + e + 8, &*size, 4);
        if (value) std::memcpy(file.data() + e + 12, &*value, 4);
        return;
    }
    FAIL() << "no entry " << tag;
}

// ---------------------------------------------------------------------------------------------
// Row decoders
// ---------------------------------------------------------------------------------------------

TEST(IiqRows, CodedRowsRoundTripForEveryWidth) {
    for (const std::uint64_t width : {1u, 7u, 8u, 10u, 17u, 64u, 333u}) {
        auto values = mosaic_of(width, 1, 16, width);
        for (std::size_t i = 0; i < values.size(); i += 9) values[i] = 0xFFFF - values[i];
        const Bytes row = rawgen::encode_iiq_row(values);
        std::vector<std::uint16_t> out(width, 1);
        decode_iiq_row(row, 0, out);
        EXPECT_EQ(out, values) << "width " << width;
    }
}

TEST(IiqRows, CodedRowShiftKeepsSixteenBits) {
    const std::vector<std::uint16_t> values = {0x3FFF, 1, 2, 3, 0x2000, 5, 6, 7, 0x3FFF, 9};
    std::vector<std::uint16_t> out(values.size());
    decode_iiq_row(rawgen::encode_iiq_row(values), 2, out);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(out[i], static_cast<std::uint16_t>(values[i] << 2)) << i;
    }
}

// The bits of a coded row written by hand: (value, length) fields most significant bit first,
// stored as the decoder reads them, in little-endian 32-bit words.
Bytes coded_row_bits(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> fields) {
    std::vector<std::uint8_t> msb;
    std::uint32_t acc = 0;
    std::uint32_t held = 0;
    const auto put = [&](std::uint32_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) {
            acc = acc << 1 | ((v >> i) & 1U);
            if (++held == 8) {
                msb.push_back(static_cast<std::uint8_t>(acc));
                held = 0;
                acc = 0;
            }
        }
    };
    for (const auto& [v, n] : fields) put(v, n);
    while (held != 0) put(0, 1);
    while (msb.size() % 4 != 0) msb.push_back(0);
    Bytes bits;
    for (std::size_t i = 0; i < msb.size(); i += 4) {
        bits.insert(bits.end(), {msb[i + 3], msb[i + 2], msb[i + 1], msb[i]});
    }
    return bits;
}

TEST(IiqRows, CodedRowTailAndFiveZeroCodes) {
    // Ten columns: one coded group, then columns 8 and 9 as raw 16-bit values. The group's two
    // codes are 00000 1 (length 13) and 00000 0 (length 14, raw values).
    const Bytes bits = coded_row_bits({{0b000001, 6},
                                       {0b000000, 6},
                                       {(1U << 12) + 4, 13},  // even column: + (4 + 1) each
                                       {1000, 16},            // odd column: raw
                                       {(1U << 12) + 4, 13},
                                       {1001, 16},
                                       {(1U << 12) + 4, 13},
                                       {1002, 16},
                                       {(1U << 12) + 4, 13},
                                       {1003, 16},
                                       {0xABCD, 16},
                                       {0x1234, 16}});
    std::vector<std::uint16_t> out(10);
    decode_iiq_row(bits, 0, out);
    EXPECT_EQ(out,
              (std::vector<std::uint16_t>{5, 1000, 10, 1001, 15, 1002, 20, 1003, 0xABCD, 0x1234}));
    // Bits past the end read as zero: the last two raw values vanish with the data.
    std::vector<std::uint16_t> cut(10);
    decode_iiq_row(std::span(bits).first(bits.size() - 4), 0, cut);
    EXPECT_EQ(cut[8], 0);
    EXPECT_EQ(cut[9], 0);
}

TEST(IiqRows, CodedRowLeadingOneKeepsTheLength) {
    // Sixteen columns, two groups. The first group's codes are 01 0 (one zero: length 8) and
    // 01 1 (length 7); the second group's are a single 1 each, keeping both lengths. An l-bit
    // field v adds v + 1 - 2^(l - 1): 132 in 8 bits adds 5, 66 in 7 bits adds 3.
    const Bytes bits = coded_row_bits({{0b010, 3}, {0b011, 3}, {132, 8}, {66, 7}, {132, 8},
                                       {66, 7},    {132, 8},   {66, 7},  {132, 8}, {66, 7},
                                       {0b1, 1},   {0b1, 1},   {132, 8}, {66, 7},  {132, 8},
                                       {66, 7},    {132, 8},   {66, 7},  {132, 8}, {66, 7}});
    std::vector<std::uint16_t> out(16);
    decode_iiq_row(bits, 0, out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{5, 3, 10, 6, 15, 9, 20, 12, 25, 15, 30, 18, 35, 21,
                                               40, 24}));
    // The bit shift moves every sample and keeps 16 bits: 40 << 2 = 160.
    decode_iiq_row(bits, 2, out);
    EXPECT_EQ(out[14], 160);
}

TEST(IiqRows, CompressedRowsRoundTrip) {
    for (const std::uint64_t width : {1u, 8u, 10u, 16u, 23u, 200u}) {
        auto values = mosaic_of(width, 1, 14, width + 1);
        if (width > 12) values[12] = 0x3FFF;  // a jump no difference width holds
        const Bytes row = rawgen::encode_iiq_compressed_row(values);
        std::vector<std::uint16_t> out(width);
        decode_iiq_compressed_row(row, out);
        for (std::uint64_t i = 0; i < width; ++i) {
            ASSERT_EQ(out[i], static_cast<std::uint16_t>(values[i] * 4)) << width << " " << i;
        }
    }
}

TEST(IiqRows, CompressedRowStartsWithLiterals) {
    // Eight 14-bit literals need no length code: bit 0 of the word at byte 4 is skipped, then
    // 14 bits per sample.
    const std::vector<std::uint16_t> values = {1, 2, 3, 0x3FFF, 0, 7, 8, 9};
    const Bytes row = rawgen::encode_iiq_compressed_row(values);
    ASSERT_EQ(row.size(), 4 + 16u);  // the unused word, then 1 + 8 x 14 = 113 bits
    std::vector<std::uint16_t> out(8);
    decode_iiq_compressed_row(row, out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{4, 8, 12, 0xFFFC, 0, 28, 32, 36}));
}

// A compressed row written bit by bit: four unused bytes, then little-endian 32-bit words taken
// from their top bit, the first bit unused.
struct IiqRowBits {
    std::string bits = "0";
    void put(std::string_view b) { bits += b; }
    void put(std::uint32_t value, std::uint32_t n) {
        for (std::uint32_t k = n; k-- > 0;) bits += (value >> k) & 1 ? '1' : '0';
    }
    Bytes bytes() const {
        Bytes out(4, 0);
        for (std::size_t w = 0; w * 32 < bits.size(); ++w) {
            std::uint32_t word = 0;
            for (std::size_t k = 0; k < 32; ++k) {
                const std::size_t i = w * 32 + k;
                word = word << 1 | (i < bits.size() && bits[i] == '1' ? 1u : 0u);
            }
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
        return out;
    }
};

TEST(IiqRows, CompressedRowLengthCodesFollowTheirTable) {
    // Samples 0 to 7 are 14-bit literals; at sample 8 the even columns' length becomes 8 (code
    // 0 0 1 0), the odd ones keep 14 (1 0), differences of 3 bits; at sample 16 the even length
    // takes the code under test from 8. A 3-bit difference of 5 (m = 1) then adds the table's
    // step plus one to the even predictor: 2^(L - 5) for lengths of 5 and more.
    struct Case {
        std::string_view code;
        std::optional<std::uint32_t> added;  // none: the new length is 14 or more, a literal
    };
    const Case cases[] = {
        {"10", 9},          // 8 stays
        {"11", 17},         // 9
        {"01", 5},          // 7
        {"0010", 9},        // 8
        {"0011", 5},        // 7
        {"00010", 3},       // 6
        {"00011", 17},      // 9
        {"000010", 65},     // 11
        {"000011", 33},     // 10
        {"0000010", 2},     // 5
        {"0000011", 129},   // 12
        {"0000000", {}},    // 14
        {"0000001", 257},   // 13
    };
    for (const Case& c : cases) {
        IiqRowBits row;
        for (int i = 0; i < 8; ++i) row.put(i % 2 == 0 ? 1000 : 2000, 14);
        row.put("0010");
        row.put("10");
        row.put("1");
        for (int i = 0; i < 8; ++i) row.put(i % 2 == 0 ? 5 : 2000, i % 2 == 0 ? 3 : 14);
        row.put(c.code);
        row.put("10");
        row.put("1");
        for (int i = 0; i < 8; ++i) {
            if (i % 2 == 1) {
                row.put(2000, 14);
            } else if (c.added) {
                row.put(5, 3);
            } else {
                row.put(3000 + i, 14);
            }
        }
        std::vector<std::uint16_t> out(24);
        decode_iiq_compressed_row(row.bytes(), out);
        for (std::size_t i = 0; i < 24; ++i) {
            std::uint32_t expected = 2000;
            if (i % 2 == 0) {
                expected = i < 8 ? 1000 : 1000 + 9 * ((i - 8) / 2 + 1);
                if (i >= 16) {
                    expected = c.added ? 1000 + 9 * 4 + *c.added * ((i - 16) / 2 + 1)
                                       : 3000 + static_cast<std::uint32_t>(i - 16);
                }
            }
            ASSERT_EQ(out[i], static_cast<std::uint16_t>(expected * 4)) << c.code << " " << i;
        }
    }
    // The difference width: 0 1 1 gives 7 bits, so at length 8 (l = 6) a value of 96 (m = 32)
    // is shifted right by one: 16, plus one.
    IiqRowBits row;
    for (int i = 0; i < 8; ++i) row.put(100, 14);
    row.put("0010");
    row.put("0010");
    row.put("011");
    for (int i = 0; i < 8; ++i) row.put(96, 7);
    std::vector<std::uint16_t> out(16);
    decode_iiq_compressed_row(row.bytes(), out);
    for (std::size_t i = 8; i < 16; ++i) {
        EXPECT_EQ(out[i], (100 + 17 * ((i - 8) / 2 + 1)) * 4) << i;
    }
    // Samples past the last whole group of eight are 14-bit literals with no code before them.
    IiqRowBits tail;
    for (std::uint32_t i = 0; i < 10; ++i) tail.put(10 + i, 14);
    std::vector<std::uint16_t> ten(10);
    decode_iiq_compressed_row(tail.bytes(), ten);
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(ten[i], (10 + i) * 4) << i;
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

TEST(IiqReader, ReadsFrameFields) {
    IiqOptions o = small_iiq(3);
    o.wb = {2.0F, 1.0F, 1.25F};
    const Bytes file = iiq_file(o);
    EXPECT_EQ(choose_raw_reader(file), RawReader::Iiq);
    const auto f = decode_raw_file(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->format, RawFormat::Iiq);
    EXPECT_EQ(f->make, "Phase One A/S");
    EXPECT_EQ(f->width, 96u);
    EXPECT_EQ(f->height, 80u);
    ASSERT_TRUE(f->as_shot_neutral);
    EXPECT_DOUBLE_EQ((*f->as_shot_neutral)[0], 0.5);
    EXPECT_DOUBLE_EQ((*f->as_shot_neutral)[2], static_cast<double>(1.0F / 1.25F));
    EXPECT_EQ(f->white_levels, std::vector<double>{16383.0});
    EXPECT_EQ(f->black_levels, (std::vector<double>{0, 0, 0, 0}));
    const auto& layout = *std::get<coding::PhaseOneCoded>(f->coding).layout;
    EXPECT_EQ(layout.row_offsets.size(), 80u);
    EXPECT_EQ(layout.shift, 2);
    EXPECT_FALSE(f->linearization);
    // IQ180: 16 rows and 42 columns of margin, 20 and 50 cut at the right and bottom.
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{16, 42, 30, 76}));
}

TEST(IiqReader, FormatsShiftAndCurve) {
    for (const auto& [format, shift, curve] :
         {std::tuple{3u, 2, false}, std::tuple{5u, 2, true}, std::tuple{6u, 2, false},
          std::tuple{8u, 0, false}, std::tuple{0u, 2, false}}) {
        const auto f = decode_iiq(iiq_file(small_iiq(format)));
        ASSERT_TRUE(f) << format << ": " << f.error().message();
        const auto& layout = *std::get<coding::PhaseOneCoded>(f->coding).layout;
        EXPECT_EQ(layout.kind, format);
        EXPECT_EQ(layout.shift, shift) << format;
        EXPECT_EQ(f->linearization.has_value(), curve) << format;
        EXPECT_EQ(layout.row_offsets.empty(), format == 0) << format;
    }
}

TEST(IiqReader, DirectorySizeLimit) {
    IiqOptions o = small_iiq(3);
    o.calibration_block = false;  // kept small: the entry count alone decides
    const Bytes plain = iiq_file(o);
    std::uint32_t d = 0;
    std::uint32_t base = 0;
    std::memcpy(&d, plain.data() + 16, 4);
    std::memcpy(&base, plain.data() + d + 8, 4);
    for (const auto& [count, expect] :
         {std::pair{4096u, "not developed here: a Phase One calibration not read here"},
          std::pair{4097u, "not developed here: not an IIQ"}}) {
        o.entry_padding = count - base;
        const Bytes file = iiq_file(o);
        EXPECT_EQ(reason(decode_iiq(file)), expect) << count;
        EXPECT_EQ(is_iiq(file), count == 4096);
    }
}

TEST(IiqReader, Refusals) {
    using Case = RefusalCase<IiqOptions>;
    const auto none = no_patch;
    const auto keep = no_change<IiqOptions>;
    const std::vector<Case> cases = {
        {"no TIFF header", [](IiqOptions& o) { o.tiff_header = false; }, none,
         "not developed here: not a TIFF"},
        {"format 4", keep, [](Bytes& b) { patch_entry(b, 270, {}, 4); },
         "not developed here: a Phase One coding not read here"},
        {"format 7", keep, [](Bytes& b) { patch_entry(b, 270, {}, 7); },
         "not developed here: a Phase One coding not read here"},
        {"zero width", keep, [](Bytes& b) { patch_entry(b, 264, {}, 0); },
         "not developed here: an IIQ frame of this size"},
        {"samples past the end", keep, [](Bytes& b) { patch_entry(b, 271, 1u << 30, {}); },
         "damaged raw data: IIQ samples past the end of the file"},
        {"offsets one byte short", keep, [](Bytes& b) { patch_entry(b, 540, 4 * 80 - 1, {}); },
         "damaged raw data: IIQ row offsets past the end of the file"},
        {"plain samples short", [](IiqOptions& o) { o.format = 0; },
         [](Bytes& b) { patch_entry(b, 271, 96 * 80 * 2 - 1, {}); },
         "damaged raw data: IIQ samples shorter than the frame"},
        {"no white balance", keep, [](Bytes& b) { patch_entry(b, 263, {}, 1u << 30); },
         "not developed here: no stated white balance"},
        {"zero green",
         [](IiqOptions& o) {
             o.wb = {2.0F, 0.0F, 1.0F};
         },
         none, "not developed here: no stated white balance"},
        {"orientation 2", [](IiqOptions& o) { o.orientation_code = 2; }, none,
         "not developed here: a Phase One orientation not read here"},
        {"unknown camera", [](IiqOptions& o) { o.model = "IQ999"; }, none,
         "not developed here: a camera and frame size without geometry"},
        {"no calibration block", [](IiqOptions& o) { o.calibration_block = false; }, none,
         "not developed here: a Phase One calibration not read here"},
    };
    expect_refusals(
        cases, small_iiq(3), [](const IiqOptions& o) { return iiq_file(o); }, decode_iiq);
}

TEST(IiqReader, RowOffsetAtTheSamplesEnd) {
    Bytes file = iiq_file(small_iiq(3));
    // The first row offset moved to the end of the samples.
    const auto f = decode_iiq(file);
    ASSERT_TRUE(f);
    const std::uint64_t samples = f->pieces[0].length;
    std::uint32_t table = 0;
    const std::uint64_t d = [&] {
        std::uint32_t v = 0;
        std::memcpy(&v, file.data() + 16, 4);
        return std::uint64_t{v} + 8;
    }();
    std::uint32_t count = 0;
    std::memcpy(&count, file.data() + d, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t tag = 0;
        std::memcpy(&tag, file.data() + d + 8 + 16 * i, 4);
        if (tag == 540) std::memcpy(&table, file.data() + d + 8 + 16 * i + 12, 4);
    }
    const auto end = static_cast<std::uint32_t>(samples);
    std::memcpy(file.data() + table + 8, &end, 4);
    EXPECT_EQ(reason(decode_iiq(file)), "damaged raw data: an IIQ row past its samples");
}

TEST(IiqReader, OrientationCodes) {
    for (const auto& [code, orientation] : {std::pair{0u, 1}, std::pair{1u, 6}}) {
        IiqOptions o = small_iiq(3);
        o.orientation_code = code;
        const auto f = decode_iiq(iiq_file(o));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->orientation, orientation);
    }
}

TEST(IiqReader, WhiteLevelBounds) {
    EXPECT_EQ(iiq_white_level(0, 1000), 64532u);
    EXPECT_EQ(iiq_white_level(0, 70000), 1u);
    EXPECT_EQ(iiq_white_level(16383, 1000), 16383u);
    EXPECT_EQ(iiq_white_level(65535, 0), 65532u);
}

// ---------------------------------------------------------------------------------------------
// Unpacking and the develop
// ---------------------------------------------------------------------------------------------

TEST(IiqUnpack, EveryFormatGivesTheEncodersMosaic) {
    for (const std::uint32_t format : {0u, 3u, 6u, 8u}) {
        SCOPED_TRACE(format);
        std::vector<std::uint16_t> expect;
        const Bytes file = iiq_file(small_iiq(format), &expect);
        expect_window_matches(file, expect, 96);
    }
}

TEST(IiqUnpack, RowsPastTheirOffsetsOrSamples) {
    const Bytes file = iiq_file(small_iiq(3));
    const auto f = decode_iiq(file);
    ASSERT_TRUE(f);
    coding::PhaseOneLayout layout = *std::get<coding::PhaseOneCoded>(f->coding).layout;
    std::vector<std::uint16_t> mosaic(96 * 80);
    const MosaicSink sink{mosaic, 0, 0, 96, 80, {}};
    const auto samples = std::span(file).subspan(f->pieces[0].offset, f->pieces[0].length);
    layout.row_offsets.resize(2);
    const auto short_table = unpack_iiq(samples, 96, 3, layout, sink, nullptr);
    ASSERT_FALSE(short_table);
    EXPECT_EQ(short_table.error().message(), "damaged raw data: an IIQ row past its offsets");
    // A row cut short decodes its missing bits as zeros and fails nothing.
    EXPECT_TRUE(unpack_iiq(samples.first(layout.row_offsets[1] + 3), 96, 2, layout, sink, nullptr));
    layout.row_offsets[1] = samples.size();
    const auto past = unpack_iiq(samples, 96, 2, layout, sink, nullptr);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "damaged raw data: an IIQ row past its samples");
}

// The calibrated unpack finishes each row as it is decoded and keeps only the window's part of
// it: the samples must be those of the whole frame unpacked, calibrated at once and cut, for every
// row format (format 5 through its curve), windows at either parity, and defects whose repairs
// read other rows, earlier repairs and the frame's edges.
TEST(IiqUnpack, CalibratedRowsEqualTheWholeFrameCalibratedThenCut) {
    rawgen::IiqCalibrationSpec spec = rawgen::sample_iiq_calibration(96, 80);
    const std::vector<std::array<std::uint16_t, 3>> more = {
        {20, 10, 129}, {22, 10, 129}, {20, 12, 129}, {24, 11, 137}, {24, 12, 129},
        {26, 0, 131},  {22, 11, 129}, {2, 2, 129},   {93, 77, 129}, {1, 40, 129},
        {3, 0, 131},   {92, 0, 131},  {50, 78, 129}, {50, 77, 129}, {20, 10, 129}};
    spec.defects.insert(spec.defects.end(), more.begin(), more.end());
    for (const std::uint32_t format : {0u, 3u, 5u, 6u}) {
        IiqOptions o = small_iiq(format);
        o.calibration = spec;
        const Bytes file = iiq_file(o);
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto& coded = std::get<coding::PhaseOneCoded>(prepared->frame.coding);
        for (const auto& [down, across] :
             {std::pair{0u, 0u}, std::pair{1u, 0u}, std::pair{1u, 1u}}) {
            SCOPED_TRACE(::testing::Message()
                         << "format " << format << " moved " << down << "," << across);
            PreparedRaw p = *prepared;
            p.crop_top += down;
            p.crop_left += across;
            PreparedRaw whole = p;
            whole.crop_top = 0;
            whole.crop_left = 0;
            whole.crop_width = 96;
            whole.crop_height = 80;
            auto frame = unpack_mosaic(file, whole, nullptr);
            ASSERT_TRUE(frame) << frame.error().message();
            // The window's 2 x 2 colours seen from the frame's origin.
            IiqPattern pattern{};
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint32_t from =
                    ((k >> 1) ^ (down & 1U)) * 2 + ((k & 1U) ^ (across & 1U));
                pattern[k] = static_cast<std::uint8_t>(p.bayer_colors >> (8 * from));
            }
            const std::span<std::uint16_t> samples(frame->data(), frame->size());
            ASSERT_TRUE(apply_iiq_calibration((*coded.layout).calibration, samples, 96, 80, pattern,
                                              nullptr));
            const auto want = cut_window(samples, 96, p);
            ASSERT_TRUE(want);
            const auto got = unpack_calibrated_mosaic(file, p, coded, nullptr);
            ASSERT_TRUE(got) << got.error().message();
            ASSERT_EQ(std::vector<std::uint16_t>(got->data(), got->data() + got->size()),
                      std::vector<std::uint16_t>(want->data(), want->data() + want->size()));
        }
    }
}

TEST(IiqUnpack, CalibratedRowsRefuseAsTheWholeFrameDoes) {
    IiqOptions o = small_iiq(3);
    o.calibration = rawgen::sample_iiq_calibration(96, 80);
    const Bytes file = iiq_file(o);
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared);
    // Rows below the window are still checked; a row past its offsets refuses.
    PreparedRaw p = *prepared;
    const auto& coded = std::get<coding::PhaseOneCoded>(p.frame.coding);
    std::vector<std::uint64_t>& offsets =
        (*std::get<coding::PhaseOneCoded>(p.frame.coding).layout).row_offsets;
    offsets.resize(79);
    const auto short_table = unpack_calibrated_mosaic(file, p, coded, nullptr);
    ASSERT_FALSE(short_table);
    EXPECT_EQ(short_table.error().message(), "damaged raw data: an IIQ row past its offsets");
    offsets.resize(80, 1u << 30);
    const auto past = unpack_calibrated_mosaic(file, p, coded, nullptr);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "damaged raw data: an IIQ row past its samples");
    PreparedRaw beyond = *prepared;
    beyond.crop_top = 80 - beyond.crop_height + 1;
    const auto outside = unpack_calibrated_mosaic(
        file, beyond, std::get<coding::PhaseOneCoded>(prepared->frame.coding), nullptr);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, RawdecError::Kind::Damaged);
}

TEST(IiqDevelop, CalibratedFrameDevelopsToTheActiveSize) {
    IiqOptions o = small_iiq(6);
    o.orientation_code = 1;
    o.calibration.black = 64;
    o.calibration.defects = {{50, 30, 129}, {60, 0, 131}};
    // The active area is 34 columns by 14 rows; orientation 6 turns it.
    expect_developed_size(iiq_file(o), 14, 34);
}

TEST(IiqDevelop, CancelStopsTheCalibration) {
    const Bytes file = iiq_file(small_iiq(3));
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared);
    const std::uint8_t cancel = 1;
    const auto developed =
        develop_raw(file, *prepared, prepared->options, &cancel, DevelopClock::now());
    ASSERT_FALSE(developed);
    EXPECT_EQ(developed.error().kind, RawdecError::Kind::Canceled);
}

}  // namespace
}  // namespace iiq_cases
}  // namespace tervix::rawdec
