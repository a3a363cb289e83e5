// The Canon CR2 reader on rawgen files: the worked sizes and ColorData positions, every refusal in
// its words, and unpacks and develops through the front end's steps.
#include "rawdec/canon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "canon_fixtures.h"
#include "maker_fixtures.h"
#include "rawdec/camera_tables.h"
#include "rawdec/canon_tif.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/sraw.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace canon_cases {
namespace {

using namespace testing;

// The raw strip's SOF3 segment: lines at +5, samples per line at +7 (big-endian).
std::uint8_t* sof3(Bytes& f) {
    // The StripOffsets entry (tag 273) keeps its value 8 bytes into the 12-byte entry; subtracting
    // f.data() turns the pointer into a file offset for le32_at. The read is little-endian, so the
    // helper fits files of that byte order.
    const std::uint64_t strip = le32_at(f, entry_in(f, chain_dir(f, 3), 273) + 8 - f.data());
    // Starting at the strip keeps an FF C3 pair earlier in the file from matching, and the bound
    // on i + 1 keeps the two-byte test inside the file.
    for (std::uint64_t i = strip; i + 1 < f.size(); ++i) {
        if (f[i] == 0xFF && f[i + 1] == 0xC3) return f.data() + i;
    }
    return nullptr;
}
// Patches the four size bytes and leaves the coded samples alone, so the stream no longer matches
// the size it states. The high byte goes first: 2622 = 0x0A3E is stored as 0A 3E. The file must
// contain an SOF3 segment.
void set_frame_header(Bytes& f, std::uint32_t lines, std::uint32_t samples) {
    std::uint8_t* s = sof3(f);
    s[5] = static_cast<std::uint8_t>(lines >> 8);
    s[6] = static_cast<std::uint8_t>(lines);
    s[7] = static_cast<std::uint8_t>(samples >> 8);
    s[8] = static_cast<std::uint8_t>(samples);
}

// ---------------------------------------------------------------------------------------------
// CR2 frames
// ---------------------------------------------------------------------------------------------

TEST(Cr2Reader, SlicesGiveTheFrameSize) {
    // The stream header alone decides the size: a small stream whose header states another.
    struct Case {
        std::array<std::uint32_t, 3> slices;
        std::uint32_t x, c, y;
        const char* model;
        std::uint64_t width, height;
        bool sliced;
    };
    // The width is samples per line times components, 2680 x 2 = 5360, and the slices add up to
    // the same: 2 x 1728 + 1904 = 5360. A slice count of 0 must come out as plain coding.
    const Case cases[] = {
        {{2, 1728, 1904}, 2680, 2, 3516, "Canon EOS 7D", 5360, 3516, true},
        {{0, 0, 5184}, 2592, 2, 3456, kAnySize, 5184, 3456, false},
        {{}, 1974, 2, 2622, "Canon EOS 1000D", 3948, 2622, false},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(64, 16, c.model);
        o.components = 2;
        // The small stream first gets a slice entry that fits its 64 columns; the case's own
        // numbers are written over it once the file exists.
        if (c.slices != std::array<std::uint32_t, 3>{}) o.slices = {0, 0, 64};
        Bytes file = cr2(o);
        set_frame_header(file, c.y, c.x);
        if (c.slices != std::array<std::uint32_t, 3>{}) {
            std::uint8_t* e = entry_in(file, chain_dir(file, 3), kTagCanonSlices);
            // Three 16-bit values take 6 bytes, more than the entry's 4-byte field holds, so the
            // field is an offset that has to be followed.
            std::uint8_t* v = file.data() + le32_at(file, e + 8 - file.data());
            for (int k = 0; k < 3; ++k) {
                v[2 * k] = static_cast<std::uint8_t>(c.slices[k]);
                v[2 * k + 1] = static_cast<std::uint8_t>(c.slices[k] >> 8);
            }
        }
        const auto f = decode_cr2(file);
        ASSERT_TRUE(f) << c.model << ": " << f.error().message();
        EXPECT_EQ(f->width, c.width) << c.model;
        EXPECT_EQ(f->height, c.height) << c.model;
        if (c.sliced) {
            EXPECT_EQ(f->coding, RawCoding(coding::CanonSlices{2, 1728, 1904}));
        } else {
            EXPECT_TRUE(std::holds_alternative<coding::Plain>(f->coding)) << c.model;
        }
    }
}

TEST(Cr2Reader, FrameOfTheEos1000D) {
    rawgen::Cr2Options o = cr2_options(64, 16, "Canon EOS 1000D");
    Bytes file = cr2(o);
    set_frame_header(file, 2622, 1974);
    const auto f = decode_cr2(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->format, RawFormat::Cr2);
    // The order is top, left, bottom, right. The right edge, 42 + 3906 = 3948, is the full frame
    // width, while the bottom edge, 2620, stops two rows short of 2622.
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{18, 42, 18 + 2602, 42 + 3906}));
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(f->white_levels, std::vector<double>{3651});
    EXPECT_EQ(f->black_levels, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_TRUE(f->needs_reframe);  // the masked border gives the black level
    ASSERT_TRUE(f->as_shot_neutral);
    // The neutral is the inverse of the stated balance, scaled to green: 1024 / 2000 = 0.512 for
    // red and 1024 / 1500 for blue.
    EXPECT_NEAR((*f->as_shot_neutral)[0], 0.512, 1e-12);
    EXPECT_NEAR((*f->as_shot_neutral)[2], 1024.0 / 1500, 1e-12);
    EXPECT_EQ(f->stated_white, (std::array<float, 4>{2000, 1024, 1500, 1024}));
    EXPECT_EQ(f->bits_per_sample, 14u);
    EXPECT_EQ(f->compression, 7u);
    EXPECT_EQ(f->pieces.size(), 1u);
    EXPECT_TRUE(f->color_matrices[0] && f->color_matrices[1] && f->forward_matrices[0]);
    EXPECT_EQ(f->illuminants, (std::array<std::uint32_t, 3>{17, 21, 0}));
}

TEST(Cr2Reader, ColorDataPositionsAndBlackLevels) {
    EXPECT_EQ(cr2_white_balance_index(582), 25u);
    EXPECT_EQ(cr2_white_balance_index(653), 34u);
    EXPECT_EQ(cr2_white_balance_index(2560), 71u);
    EXPECT_EQ(cr2_white_balance_index(700), 63u);
    struct Case {
        std::uint32_t size;
        std::int16_t version;
        bool undefined;
        std::vector<double> black;  // empty: measured on the border
    };
    // At size 2560 the version decides: -4 and -3 must give the stated levels, while -5 must leave
    // zeros and ask for a measurement, as the other sizes here do.
    const Case cases[] = {
        {653, 3, false, {}},
        {2560, -4, false, {511, 512, 513, 514}},
        {2560, -3, true, {511, 512, 513, 514}},
        {2560, -5, false, {}},
        {700, 1, true, {}},
        {582, 1, false, {}},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(32, 8);
        o.color_data_size = c.size;
        o.color_data_version = c.version;
        o.color_data_undefined = c.undefined;
        o.wb = {1900, 1020, 1030, 1300};
        o.black = {511, 512, 513, 514};
        const auto f = decode_cr2(cr2(o));
        ASSERT_TRUE(f) << c.size << ": " << f.error().message();
        // The options list the balance as R G G B and the frame states it as R G B G, so 1030 and
        // 1300 change places. Four distinct values make a mix-up visible.
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{1900, 1020, 1300, 1030})) << c.size;
        // The body's pattern is G R / B G: each position takes its colour's level.
        if (c.black.empty()) {
            EXPECT_EQ(f->black_levels, (std::vector<double>{0, 0, 0, 0})) << c.size;
            EXPECT_TRUE(f->needs_reframe) << c.size;
        } else {
            // The levels are given as R 511, G 512, G 513, B 514. The top row G R therefore reads
            // 512, 511 and the bottom row B G reads 514, 513.
            EXPECT_EQ(f->black_levels, (std::vector<double>{512, 511, 514, 513})) << c.size;
            EXPECT_FALSE(f->needs_reframe) << c.size;
        }
    }
}

TEST(Cr2Reader, ShotInfoWhiteBalanceWithoutColorData) {
    // Record s of tag 0x0029 holds the balance times s + 1; index 5 reads slot 6, 9 slot 0.
    for (const auto& [index, slot] : {std::pair{5u, 6u}, {9u, 0u}, {14u, 5u}, {17u, 7u}}) {
        EXPECT_EQ(canon_wb_slot(index), slot);
        rawgen::Cr2Options o = cr2_options(32, 8);
        // Size 0 takes the ColorData balance away, so the expected levels can come from the
        // indexed record alone.
        o.color_data_size = 0;
        o.wb_index = index;
        const auto f = decode_cr2(cr2(o));
        ASSERT_TRUE(f) << index << ": " << f.error().message();
        // Each slot has its own factor, so a read from the wrong slot fails: index 5 gives slot 6
        // and factor 7, hence red 2000 x 7 = 14000.
        const float k = static_cast<float>(slot + 1);
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{2000 * k, 1024 * k, 1500 * k, 1024 * k}))
            << index;
    }
    EXPECT_EQ(canon_wb_slot(18), 0u);
}

TEST(Cr2Reader, UnpacksEverySliceLayout) {
    struct Case {
        const char* name;
        std::uint64_t w, h;
        std::array<std::uint32_t, 3> slices;
        std::uint32_t components;
        bool little_endian;
        std::uint32_t bits;
    };
    // Count times slice width plus the last slice must equal the frame width: 2 x 32 + 32 = 96, 3
    // x 24 + 28 = 100, 1 x 40 + 24 = 64.
    const Case cases[] = {
        {"two slices", 96, 40, {2, 32, 32}, 2, true, 14},
        {"uneven last slice", 100, 24, {3, 24, 28}, 4, true, 12},
        {"unsliced", 64, 30, {}, 2, true, 14},
        {"big-endian", 64, 30, {1, 40, 24}, 2, false, 14},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(c.w, c.h);
        o.slices = c.slices;
        o.components = c.components;
        o.little_endian = c.little_endian;
        o.bits = c.bits;
        Samples mosaic;
        const Bytes file = cr2(o, &mosaic);
        PreparedRaw p;
        // This call has to come before the comparison, because it fills p, which window needs to
        // pick the matching samples of the source mosaic.
        const Samples ours = unpacked(file, &p);
        EXPECT_TRUE(ours == window(mosaic, c.w, p)) << c.name;
    }
}

TEST(Cr2Reader, DevelopsToTheActiveSize) {
    // A body with a masked border, where the develop measures the black level.
    rawgen::Cr2Options o = cr2_options(2224, 1456, "Canon EOS D30");
    o.slices = {1, 1024, 1200};
    o.bits = 12;
    const Bytes file = cr2(o);
    const auto developed = developed_of(file);
    ASSERT_TRUE(developed) << developed.error().message();
    // The develop must drop the border: 2224 x 1456 coded samples leave 2176 x 1448, which is 48
    // columns and 8 rows fewer.
    EXPECT_EQ(developed->width, 2176u);
    EXPECT_EQ(developed->height, 1448u);
}

}  // namespace
}  // namespace canon_cases
}  // namespace tervix::rawdec
