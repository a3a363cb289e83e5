// The levels and frames Canon files state where the camera tables have none: CR2 and CR3 files
// of bodies whose geometry row holds no white level take the maker notes' specular level (the
// normal one failing that), a CR3 of a body without a geometry row takes the SensorInfo frame;
// the tables' rows win wherever they have a value, and the same files without the maker notes'
// values refuse in the readers' words.
#include "rawdec/canon_stated.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "canon_fixtures.h"
#include "rawdec/canon.h"
#include "rawdec/cr3.h"
#include "rawdec/develop.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace canon_stated_cases {
namespace {

using namespace testing;

// The CMP1 content of a CR3: frame width at 8, height at 12, tile width 16, tile height 20.
void set_cr3_frame(Bytes& f, std::uint32_t width, std::uint32_t height) {
    const char type[] = "CMP1";
    const auto at = std::search(f.begin(), f.end(), type, type + 4);
    ASSERT_NE(at, f.end());
    const auto put = [&](std::uint64_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) at[4 + off + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(8, width);
    put(16, width);
    put(12, height);
    put(20, height);
}

struct Body {
    const char* model;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t color_size;  // CR2 only
    std::int16_t version;
    std::array<std::uint32_t, 2> levels;  // normal, specular
    std::uint32_t white;                  // what the reader takes
};

// Each body's file with its ColorData levels reads with the level it should take; the same file
// without them is refused. `file` writes a body's file with or without the levels.
template <class File, class Decode>
void expect_stated_whites(std::span<const Body> bodies, File file, Decode decode,
                          const RawdecError& refusal) {
    for (const Body& b : bodies) {
        const auto row = find_geometry("Canon", b.model, b.width, b.height);
        ASSERT_TRUE(row) << b.model;
        ASSERT_EQ(row->white, 0u) << b.model;
        const auto f = decode(file(b, true));
        ASSERT_TRUE(f) << b.model << ": " << f.error().message();
        EXPECT_EQ(f->white_levels, std::vector<double>{static_cast<double>(b.white)}) << b.model;
        EXPECT_EQ(f->sources.white, ValueSource::File) << b.model;
        EXPECT_EQ(f->sources.area, ValueSource::Table) << b.model;
        const auto refused = decode(file(b, false));
        ASSERT_FALSE(refused) << b.model;
        EXPECT_EQ(refused.error(), refusal) << b.model;
    }
}

TEST(CanonStatedLevels, Cr2BodiesWithoutATableWhiteTakeTheSpecularLevel) {
    const Body bodies[] = {
        {"Canon EOS 5D Mark IV", 6880, 4544, 1592, 13, {15000, 16383}, 16383},
        {"Canon EOS 5DS R", 8896, 5920, 1560, 12, {15000, 15860}, 15860},
        {"Canon EOS 80D", 6288, 4056, 1592, 13, {14500, 15280}, 15280},
        {"Canon EOS 77D", 6288, 4056, 1602, 15, {13000, 15100}, 15100},
        {"Canon EOS 800D", 6288, 4056, 1602, 15, {13000, 15100}, 15100},
        {"Canon EOS 200D", 6288, 4056, 1602, 15, {13000, 15100}, 15100},
        {"Canon EOS 2000D", 6096, 4051, 1353, 14, {12000, 12279}, 12279},
        {"Canon EOS 4000D", 5344, 3516, 1353, 14, {12000, 12279}, 12279},
        {"Canon EOS M", 5280, 3528, 1312, 10, {13000, 13584}, 13584},
        {"Canon EOS M5", 6288, 4056, 2560, -4, {14000, 15000}, 15000},
        {"Canon EOS M6", 6288, 4056, 2560, -4, {14000, 15000}, 15000},
        {"Canon EOS M100", 6288, 4056, 2560, -4, {14000, 15000}, 15000},
        {"Canon PowerShot G1 X Mark III", 6288, 4056, 2560, -4, {14000, 15000}, 15000},
        // No specular level: the normal one.
        {"Canon EOS 90D", 7128, 4732, 1602, 15, {13500, 0}, 13500},
    };
    const auto file = [](const Body& b, bool levels) {
        rawgen::Cr2Options o = cr2_options(64, 16, b.model);
        o.color_data_size = b.color_size;
        o.color_data_version = b.version;
        if (levels) o.white_levels = b.levels;
        Bytes f = cr2(o);
        set_cr2_frame(f, b.height, b.width / 2);
        return f;
    };
    expect_stated_whites(bodies, file, decode_cr2,
                         RawdecError::not_here("a CR2 camera without a white level"));
}

TEST(CanonStatedLevels, TheLayoutThatKeepsNoWhiteTakesTheTopOfTheSamplesRange) {
    // ColorData version -3 of 2560 values keeps per-channel black levels but no white level: its
    // bodies clip at the top of their samples' range, the reader's rule. Another layout the
    // reader does not know still refuses.
    struct PowerShot {
        const char* model;
        std::uint32_t width, height, bits;
    };
    const PowerShot bodies[] = {
        {"Canon PowerShot G7 X", 5632, 3710, 12},   {"Canon PowerShot G5 X", 5632, 3710, 12},
        {"Canon PowerShot G1 X", 4496, 3366, 14},   {"Canon PowerShot G16", 4192, 3062, 12},
        {"Canon PowerShot S90", 3744, 2784, 12},    {"Canon PowerShot SX60 HS", 4768, 3516, 12},
        {"Canon PowerShot SX1 IS", 4152, 2772, 12}, {"Canon EOS M3", 6096, 4056, 14},
        {"Canon EOS M10", 5280, 3528, 14},
    };
    for (const PowerShot& b : bodies) {
        const auto row = find_geometry("Canon", b.model, b.width, b.height);
        ASSERT_TRUE(row) << b.model;
        ASSERT_EQ(row->white, 0u) << b.model;
        rawgen::Cr2Options o = cr2_options(64, 16, b.model);
        o.bits = b.bits;
        o.color_data_size = 2560;
        o.color_data_version = -3;
        Bytes file = cr2(o);
        set_cr2_frame(file, b.height, b.width / 2);
        const auto f = decode_cr2(file);
        ASSERT_TRUE(f) << b.model << ": " << f.error().message();
        EXPECT_EQ(f->white_levels, std::vector<double>{double((1u << b.bits) - 1)}) << b.model;
        EXPECT_EQ(f->sources.white, ValueSource::Reader) << b.model;
        o.color_data_version = -5;
        file = cr2(o);
        set_cr2_frame(file, b.height, b.width / 2);
        EXPECT_EQ(decode_cr2(file).error(),
                  RawdecError::not_here("a CR2 camera without a white level"))
            << b.model;
    }
    EXPECT_TRUE(canon_layout_without_white(2560, -3));
    EXPECT_FALSE(canon_layout_without_white(2560, -4));
    EXPECT_FALSE(canon_layout_without_white(2561, -3));
}

TEST(CanonStatedLevels, WhatCountsAsAStatedLevel) {
    // Version -3 (most PowerShot G and S bodies, the EOS M3 and M10) keeps no white level.
    EXPECT_FALSE(canon_white_level_index(2560, -3, false));
    EXPECT_EQ(canon_white_level_index(2560, -4, false), 0x569u);
    EXPECT_FALSE(canon_white_level_index(2561, -4, false));
    // Version 10 lies at another place in the 600D's layout than in the 5D Mark III's.
    EXPECT_EQ(canon_white_level_index(1273, 10, false), 0x1E3u);
    EXPECT_EQ(canon_white_level_index(1312, 10, false), 0x1FCu);
    EXPECT_EQ(canon_white_level_index(999, 66, true), 0x294u);
    EXPECT_FALSE(canon_white_level_index(1820, 16, false));

    struct Case {
        std::uint32_t normal, specular, bits, black;
        std::optional<std::uint32_t> white;
    };
    const Case cases[] = {
        {13035, 14338, 14, 2048, 14338},
        {13035, 0, 14, 2048, 13035},
        {13035, 16384, 14, 2048, 13035},       // past the samples' range
        {1500, 1900, 14, 2048, std::nullopt},  // at or below the black level
        {0, 0, 14, 0, std::nullopt},
        {15000, 16000, 12, 256, 4000},  // 14-bit scale on a 12-bit body
        {3800, 3900, 12, 256, 3900},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> color(10, 0);
        color[4] = c.normal;
        color[5] = c.specular;
        EXPECT_EQ(canon_stated_white(color, 4, c.bits, c.black), c.white)
            << c.normal << " " << c.specular << " " << c.bits;
    }
    EXPECT_FALSE(canon_stated_white(std::vector<std::uint32_t>(4, 9000), 4, 14, 0));
}

TEST(CanonStatedLevels, TheTablesWhiteLevelWins) {
    rawgen::Cr2Options o = cr2_options(64, 16, "Canon EOS 1000D");
    o.color_data_size = 1227;
    o.color_data_version = 5;
    o.white_levels = {15000, 15500};
    Bytes file = cr2(o);
    set_cr2_frame(file, 2622, 1974);
    const auto f = decode_cr2(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->white_levels, std::vector<double>{3651});
    EXPECT_EQ(f->sources.white, ValueSource::Table);
}

rawgen::Cr3Options cr3_options(const char* model, std::uint32_t version) {
    rawgen::Cr3Options o;
    o.width = 64;
    o.height = 32;
    o.wavelet = false;
    o.model = model;
    o.color_version = version;
    return o;
}

TEST(CanonStatedLevels, Cr3BodiesWithoutATableWhiteTakeTheSpecularLevel) {
    const Body bodies[] = {
        {"Canon EOS M50", 6288, 4056, 0, 16, {13035, 14338}, 14338},
        {"Canon EOS R", 6888, 4546, 0, 17, {14000, 15200}, 15200},
        {"Canon EOS RP", 6384, 4224, 0, 18, {14000, 15200}, 15200},
        {"Canon EOS 90D", 7128, 4732, 0, 19, {13500, 15000}, 15000},
        {"Canon EOS M6 Mark II", 7128, 4732, 0, 19, {13500, 15000}, 15000},
        {"Canon EOS R3", 6192, 4152, 0, 34, {14000, 15100}, 15100},
        {"Canon EOS R10", 6192, 4060, 0, 48, {14000, 15100}, 15100},
        {"Canon EOS R6m2", 6188, 4120, 0, 48, {14000, 15100}, 15100},
        {"Canon EOS R100", 6288, 4056, 0, 48, {14000, 15100}, 15100},
        {"Canon EOS R5m2", 8480, 5650, 0, 64, {14000, 16200}, 16200},
    };
    const auto file = [](const Body& b, bool levels) {
        rawgen::Cr3Options o = cr3_options(b.model, static_cast<std::uint32_t>(b.version));
        if (levels) o.white_levels = b.levels;
        Bytes f = cr3(o);
        set_cr3_frame(f, b.width, b.height);
        return f;
    };
    expect_stated_whites(bodies, file, decode_cr3,
                         RawdecError::not_here("a CR3 camera without a white level"));
}

TEST(CanonStatedFrame, AnEosR5TakesTheFrameItsMakerNotesState) {
    ASSERT_FALSE(find_geometry("Canon", "Canon EOS R5", 160, 112));
    struct Case {
        std::array<std::uint32_t, 4> area;  // left, top, right, bottom (inclusive)
        std::vector<std::uint8_t> cfa;      // at the area's origin
    };
    const Case cases[] = {
        {{12, 8, 147, 103}, {0, 1, 1, 2}},
        {{13, 8, 148, 103}, {1, 0, 2, 1}},
        {{12, 9, 147, 104}, {1, 2, 0, 1}},
        {{0, 0, 159, 111}, {0, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        rawgen::Cr3Options o = cr3_options("Canon EOS R5", 33);
        o.width = 160;
        o.height = 112;
        o.sensor_area = c.area;
        o.white_levels = {14500, 16000};
        Samples mosaic;
        const Bytes file = cr3(o, &mosaic);
        const auto f = decode_cr3(file);
        ASSERT_TRUE(f) << c.area[0] << ": " << f.error().message();
        EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{c.area[1], c.area[0], c.area[3] + 1,
                                                                c.area[2] + 1}));
        EXPECT_EQ(f->cfa_pattern, c.cfa) << c.area[0] << "," << c.area[1];
        EXPECT_EQ(f->white_levels, std::vector<double>{16000});
        EXPECT_EQ(f->sources, (ValueSources{ValueSource::File, ValueSource::File, ValueSource::File,
                                            ValueSource::File}));
        expect_unpacks_and_develops(file, mosaic, o.width, "R5 " + std::to_string(c.area[0]));
    }

    // Without the maker notes' frame, or with one that is not this frame's, or without the
    // level, the file is refused.
    const auto refusal = [](auto edit) {
        rawgen::Cr3Options o = cr3_options("Canon EOS R5", 33);
        o.width = 160;
        o.height = 112;
        o.sensor_area = std::array<std::uint32_t, 4>{12, 8, 147, 103};
        o.white_levels = {14500, 16000};
        edit(o);
        Bytes file = cr3(o);
        const auto f = decode_cr3(file);
        return f ? RawdecError{} : f.error();
    };
    const RawdecError no_geometry =
        RawdecError::not_here("a camera and frame size without geometry");
    EXPECT_EQ(refusal([](auto& o) { o.sensor_area.reset(); }), no_geometry);
    EXPECT_EQ(refusal([](auto& o) { o.sensor_area = {{12, 8, 160, 103}}; }), no_geometry);
    EXPECT_EQ(refusal([](auto& o) { o.sensor_area = {{20, 8, 19, 103}}; }), no_geometry);
    EXPECT_EQ(refusal([](auto& o) { o.white_levels = {}; }),
              RawdecError::not_here("a CR3 camera without a white level"));
}

TEST(CanonStatedFrame, TheTablesRowWinsOverTheStatedFrame) {
    rawgen::Cr3Options o = cr3_options("Canon EOS R", 17);
    o.sensor_area = std::array<std::uint32_t, 4>{100, 100, 6000, 4000};
    o.white_levels = {14000, 15200};
    Bytes file = cr3(o);
    set_cr3_frame(file, 6888, 4546);
    const auto f = decode_cr3(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{48, 146, 48 + 4498, 146 + 6742}));
    EXPECT_EQ(f->sources.area, ValueSource::Table);
    EXPECT_EQ(f->sources.white, ValueSource::File);
}

// The window of a file with a stated level unpacks to the written mosaic and develops at half
// size (the same levels, without the full demosaic's time).
void expect_window_and_half_develop(const Bytes& file, const Samples& mosaic, std::uint64_t width,
                                    std::uint32_t white, std::uint64_t crop_width) {
    PreparedRaw p;
    const Samples ours = unpacked(file, &p);
    EXPECT_EQ(p.white_level, white);
    EXPECT_EQ(p.crop_width, crop_width);
    EXPECT_TRUE(ours == window(mosaic, width, p));
    RawDevelopOptions half = p.options;
    half.half_size = true;
    const auto developed = develop_raw(file, p, half, nullptr, DevelopClock::now());
    ASSERT_TRUE(developed) << developed.error().message();
    EXPECT_EQ(developed->width, crop_width / 2);
}

TEST(CanonStatedLevels, StatedLevelsDevelop) {
    // A whole CR3 of a body with a white-less row, at the body's size (the RP's crop mode).
    rawgen::Cr3Options o = cr3_options("Canon EOS RP", 18);
    o.width = 4032;
    o.height = 2656;
    o.white_levels = {14000, 15200};
    Samples mosaic;
    const Bytes file = cr3(o, &mosaic);
    expect_window_and_half_develop(file, mosaic, o.width, 15200, 3910);

    // A whole CR2 of one (the EOS M: ColorData of 1312 values, version 10).
    rawgen::Cr2Options c = cr2_options(5280, 3528, "Canon EOS M");
    c.color_data_size = 1312;
    c.color_data_version = 10;
    c.white_levels = {13000, 13584};
    c.slices = {1, 2640, 2640};
    Samples cr2_mosaic;
    const Bytes cr2_file = cr2(c, &cr2_mosaic);
    expect_window_and_half_develop(cr2_file, cr2_mosaic, c.width, 13584, 5208);
}

}  // namespace
}  // namespace canon_stated_cases
}  // namespace tervix::rawdec
