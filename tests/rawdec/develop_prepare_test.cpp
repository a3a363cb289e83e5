// The develop's preparation: every refusal phrase from a DNG variant written by rawgen (or a frame
// the readers would give, for the maker roads and the reader-guarded fields), the Bayer cell
// table, white and black levels, the window of odd active areas, and the output sizes and memory
// estimates that follow from a prepared frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "develop_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/dng.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace develop_prepare_cases {
namespace {

using namespace testing;
using rawgen::TiffDir;

// Sample i is i times 37 cut to the mask, so neighbouring samples differ and the values wrap: with
// the default 12-bit mask sample 110 is 4070 and sample 111, 4107 before the mask, becomes 11.
std::vector<std::uint16_t> ramp(std::uint64_t n, std::uint16_t mask = 0x0FFF) {
    std::vector<std::uint16_t> out(n);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>((i * 37) & mask);
    return out;
}

// A developable 16 x 8 uncompressed DNG's raw directory.
TiffDir base_dir() {
    const auto mosaic = ramp(16 * 8);
    return packed_dng_dir(mosaic, develop_options(16, 8), 16);
}

// Folds both results into one string, so a table row can check the error's kind and its exact
// wording in a single comparison. Any kind other than Damaged gets the "not here: " prefix.
std::string outcome(const std::expected<PreparedRaw, RawdecError>& p) {
    if (p) return "prepared";
    const char* kind = p.error().kind == RawdecError::Kind::Damaged ? "damaged: " : "not here: ";
    return kind + std::string(p.error().reason);
}

// The whole road from a file: the directory is written out as bytes, which are then parsed again.
// Use it for what a tag can express; a state that must be forced on a frame goes through
// prepare_frame_alone.
std::expected<PreparedRaw, RawdecError> prepare_dir(TiffDir dir, const RawDevelopOptions& o = {}) {
    const auto bytes = write_one(std::move(dir), true);
    return prepare_develop(bytes, o);
}

// The default argument is evaluated on each call, so every test gets its own frame and can
// overwrite its fields without touching another case.
RawFrame decoded(TiffDir dir = base_dir()) {
    const auto bytes = write_one(std::move(dir), true);
    auto frame = decode_dng(bytes);
    EXPECT_TRUE(frame) << frame.error().message();
    return std::move(*frame);
}

// Passes an empty span of file bytes, so only frames whose checks need no compressed data can be
// prepared this way. Taking the frame by value lets a test pass an lvalue, change it afterwards
// and prepare it again.
std::expected<PreparedRaw, RawdecError> prepare_frame_alone(RawFrame f,
                                                            const RawDevelopOptions& o = {}) {
    return prepare_frame(std::move(f), {}, o);
}

TEST(DevelopPreparation, PlainDngIsPreparedWithItsWindowLevelsAndOrientation) {
    TiffDir dir = base_dir();
    // Orientation 6 asks for a quarter turn. The crop expected below stays 16 x 8, because the
    // turn is kept in flip and not applied to the window.
    dir.set(274, rawgen::kShort, {6});
    const auto p = prepare_dir(std::move(dir));
    ASSERT_TRUE(p) << outcome(p);
    EXPECT_EQ(p->crop_width, 16u);
    EXPECT_EQ(p->crop_height, 8u);
    // Four cell colours packed one per byte with the first cell lowest: reading 0x02010100 from
    // the low end gives 0, 1, 1, 2, which is red, green, green, blue.
    EXPECT_EQ(p->bayer_colors, 0x02010100u);
    EXPECT_EQ(p->white_level, 65535u);
    EXPECT_EQ(p->black_pattern_rows, 2u);
    EXPECT_EQ(p->black_pattern_cols, 2u);
    EXPECT_EQ(p->flip, 6);
    // The balance is scaled so that both greens, entries 1 and 3, are 1.
    EXPECT_FLOAT_EQ(p->wb_multipliers[0], 2.0f);
    EXPECT_FLOAT_EQ(p->wb_multipliers[1], 1.0f);
    EXPECT_FLOAT_EQ(p->wb_multipliers[3], 1.0f);
    // The output matrix keeps white: every row sums to 1.
    for (int r = 0; r < 3; ++r) {
        // The matrix is stored row by row, so output row r starts at entry 3 * r.
        const auto* m = &p->camera_to_output[3 * r];
        EXPECT_NEAR(m[0] + m[1] + m[2], 1.0f, 1e-5f);
    }
}

// Each refusal phrase from a file a reader accepts.
TEST(DevelopPreparation, RefusesDngVariantsWithTheReasonAPhotographerReads) {
    // Each change is applied to a fresh copy of the base directory, so a refusal comes from that
    // change alone.
    struct Case {
        const char* name;
        std::function<void(TiffDir&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"LZW samples", [](TiffDir& d) { d.set(259, rawgen::kShort, {5}); },
         "not here: a sample format, depth or compression not read here"},
        {"signed samples", [](TiffDir& d) { d.set(339, rawgen::kShort, {2}); },
         "not here: a sample format, depth or compression not read here"},
        {"float without predictor set to 1 but deflate 2",
         [](TiffDir& d) {
             // Float samples (339), Deflate (259) and the horizontal predictor (317) are set
             // together: it is this combination that the case expects to be refused.
             d.set(339, rawgen::kShort, {3});
             d.set(259, rawgen::kShort, {8});
             d.set(317, rawgen::kShort, {2});
         },
         "not here: a sample format, depth or compression not read here"},
        {"staggered CFA layout", [](TiffDir& d) { d.set(50711, rawgen::kShort, {2}); },
         "not here: not a one-sample 2 by 2 Bayer mosaic"},
        {"greens side by side",
         [](TiffDir& d) {
             // Cells run left to right, then down, so this is green, green over red, blue: the
             // right colours, but with the greens sharing a row instead of a diagonal.
             d.set(33422, rawgen::kByte, {1, 1, 0, 2});
         },
         "not here: not a Bayer arrangement"},
        {"two reds",
         [](TiffDir& d) {
             // Two reds leave room for only one green.
             d.set(33422, rawgen::kByte, {0, 0, 1, 2});
         },
         "not here: not a Bayer arrangement"},
        {"a cyan cell",
         [](TiffDir& d) {
             // The fourth plane has to be declared in CFAPlaneColor (50710) before the pattern can
             // use it. The refusal then names the color, not the arrangement, although this
             // pattern also lacks a blue.
             d.set(50710, rawgen::kByte, {0, 1, 2, 3});
             d.set(33422, rawgen::kByte, {0, 1, 1, 3});
         },
         "not here: a CFA color other than red, green or blue"},
        {"black level delta",
         [](TiffDir& d) {
             // BlackLevelDeltaH holds one value per column, hence 16 for the 16-pixel width. A
             // single nonzero delta, in column 3, is enough for the refusal.
             std::vector<double> deltas(16, 0.0);
             deltas[3] = 2.0;
             d.set(50715, rawgen::kSRational, rawgen::srationals(deltas, 1));
         },
         "not here: black level deltas"},
        {"black repeat 128 x 64",
         [](TiffDir& d) {
             // The level count has to match the repeat, 128 x 64 = 8192. All the levels are equal,
             // so it is the size of the pattern that is refused and not its content.
             d.set(50713, rawgen::kShort, {128, 64});
             d.set(50714, rawgen::kLong, std::vector<std::uint64_t>(128 * 64, 10));
         },
         "not here: a black level pattern this large"},
        {"no colour matrix",
         [](TiffDir& d) { std::erase_if(d.fields, [](const auto& f) { return f.tag == 50721; }); },
         "not here: no usable color matrix"},
        {"DefaultScale 1 2",
         [](TiffDir& d) {
             // Rationals are given as numerator and denominator pairs: 1/1 horizontally and 2/1
             // vertically. A maker frame with the same scale is accepted in
             // MakerFramesFollowTheirOwnRoads.
             d.set(50718, rawgen::kRational, {1, 1, 2, 1});
         },
         "not here: non-square pixels"},
    };
    for (const Case& c : cases) {
        TiffDir dir = base_dir();
        c.change(dir);
        EXPECT_EQ(outcome(prepare_dir(std::move(dir))), c.expected) << c.name;
    }
}

TEST(DevelopPreparation, BayerCellsMustHoldOneRedTwoDiagonalGreensAndOneBlue) {
    struct Cell {
        std::array<std::uint8_t, 4> colors;
        bool accepted;
    };
    // The accepted row holds the four arrangements with greens in cells 1 and 2 or in cells 0 and
    // 3. The refused row has greens sharing a row, greens sharing a column, a doubled red, and
    // greens sharing the other column.
    const std::vector<Cell> cells = {
        {{0, 1, 1, 2}, true},  {{1, 0, 2, 1}, true},  {{2, 1, 1, 0}, true},  {{1, 2, 0, 1}, true},
        {{1, 1, 0, 2}, false}, {{0, 1, 2, 1}, false}, {{0, 0, 1, 2}, false}, {{1, 0, 1, 2}, false},
    };
    for (const Cell& c : cells) {
        RawFrame f = decoded();
        f.cfa_pattern.assign(c.colors.begin(), c.colors.end());
        const auto p = prepare_frame_alone(std::move(f));
        EXPECT_EQ(outcome(p), c.accepted ? "prepared" : "not here: not a Bayer arrangement")
            << int(c.colors[0]) << int(c.colors[1]) << int(c.colors[2]) << int(c.colors[3]);
        if (p) {
            // Same packing as the file case: {1, 0, 2, 1} gives 0x01020001. The uint32_t on the
            // last cell makes the whole expression unsigned, like the field it is compared with.
            EXPECT_EQ(p->bayer_colors, c.colors[0] | c.colors[1] << 8 | c.colors[2] << 16 |
                                           std::uint32_t{c.colors[3]} << 24);
        }
    }
}

TEST(DevelopPreparation, WhiteLevelIsCappedTruncatedOrRefusedBelowOne) {
    struct Case {
        std::vector<double> whites;
        std::string expected;
        std::uint32_t white;
    };
    // The fraction is dropped before the lower bound is checked, so 0.5 becomes 0 and is refused,
    // while 4095.9 becomes 4095. A frame that states no white level is not refused but gets 65535.
    const std::vector<Case> cases = {
        {{70000.0}, "prepared", 65535},
        {{0.5}, "not here: no white level", 0},
        {{}, "prepared", 65535},
        {{4095.9}, "prepared", 4095},
    };
    for (const Case& c : cases) {
        RawFrame f = decoded();
        f.white_levels = c.whites;
        const auto p = prepare_frame_alone(std::move(f));
        ASSERT_EQ(outcome(p), c.expected);
        if (p) {
            EXPECT_EQ(p->white_level, c.white);
        }
    }
}

TEST(DevelopPreparation, DngWindowStartsOnEvenRowAndColumnMakerWindowAsStated) {
    RawFrame dng = decoded();
    // The area is top, left, bottom, right. For a DNG the top and left round up to even, 1 to 2
    // and 3 to 4, while bottom and right stay, leaving 16 - 4 = 12 columns and 8 - 2 = 6 rows.
    dng.active_area = {1, 3, 8, 16};
    const auto p = prepare_frame_alone(dng);
    ASSERT_TRUE(p) << outcome(p);
    EXPECT_EQ((std::array{p->crop_top, p->crop_left, p->crop_width, p->crop_height}),
              (std::array<std::uint64_t, 4>{2, 4, 12, 6}));
    RawFrame maker = dng;
    // Only the format differs from the DNG frame, so the format alone decides whether the corner
    // is rounded. As stated, the window is 16 - 3 = 13 by 8 - 1 = 7.
    maker.format = RawFormat::Nef;
    const auto m = prepare_frame_alone(maker);
    ASSERT_TRUE(m) << outcome(m);
    EXPECT_EQ((std::array{m->crop_top, m->crop_left, m->crop_width, m->crop_height}),
              (std::array<std::uint64_t, 4>{1, 3, 13, 7}));
    RawFrame empty = decoded();
    empty.active_area = {7, 0, 8, 16};  // rounded up to row 8: nothing left
    EXPECT_EQ(outcome(prepare_frame_alone(empty)), "damaged: ActiveArea");
}

TEST(DevelopPreparation, BlackRepeatWidensToTheCellPeriod) {
    RawFrame f = decoded();
    // The table must repeat in step with both the black pattern and the 2 x 2 color cell, so each
    // side grows to the least common multiple with 2: 3 rows become 6 and 5 columns become 10.
    f.black_rows = 3;
    f.black_cols = 5;
    f.black_levels.clear();
    // Levels 100 to 114, stored row by row, make each table entry show which source level it came
    // from.
    for (int i = 0; i < 15; ++i) f.black_levels.push_back(100.0 + i);
    const auto p = prepare_frame_alone(f);
    ASSERT_TRUE(p) << outcome(p);
    EXPECT_EQ(p->black_pattern_rows, 6u);
    EXPECT_EQ(p->black_pattern_cols, 10u);
    // Cell (4, 7) repeats level (4 mod 3) x 5 + (7 mod 5) = 7.
    EXPECT_EQ(p->black_table[4 * 10 + 7], 107u);
    // Levels outside the 32-bit unsigned range are clamped, not wrapped: -5 becomes 0 and 5e9
    // becomes 4294967295.
    f.black_levels[0] = -5.0;
    f.black_levels[1] = 5e9;
    const auto clamped = prepare_frame_alone(f);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->black_table[0], 0u);
    EXPECT_EQ(clamped->black_table[1], 4294967295u);
}

TEST(DevelopPreparation, MakerFramesFollowTheirOwnRoads) {
    struct Case {
        const char* name;
        std::function<void(RawFrame&)> change;
        RawDevelopOptions options;
        std::string expected;
    };
    // A complete four-color frame: an 8 x 2 pattern using colors 0 to 3, and a matrix of twelve
    // values, three for each color. The later cases call this first and then spoil one part of it.
    const auto four_color = [](RawFrame& f) {
        f.format = RawFormat::Crw;
        f.cfa_rows = 8;
        f.cfa_cols = 2;
        f.cfa_pattern = {0, 1, 3, 2, 1, 0, 2, 3, 0, 1, 3, 2, 1, 0, 2, 3};
        f.color_matrices[0] =
            std::vector<double>{0.9, -0.2, -0.1, -0.3, 1.2, 0.1, -0.1, 0.2, 0.8, 0.2, 0.7, 0.1};
    };
    const std::vector<Case> cases = {
        {"SuperCCD at half size",
         [](RawFrame& f) {
             f.format = RawFormat::Raf;
             f.coding = coding::SuperCcd{};
         },
         kHalfSizeDevelopOptions, "not here: a SuperCCD half-size develop"},
        {"maker DefaultScale 1 2",
         [](RawFrame& f) {
             // Taller pixels pass on a maker frame, while the next case, with wider ones, is
             // refused. The order of the two numbers therefore matters.
             f.format = RawFormat::Nef;
             f.default_scale = {1.0, 2.0};
         },
         {},
         "prepared"},
        {"maker DefaultScale 2 1",
         [](RawFrame& f) {
             f.format = RawFormat::Nef;
             f.default_scale = {2.0, 1.0};
         },
         {},
         "not here: non-square pixels"},
        {"four colours", four_color, {}, "prepared"},
        {"four colours, one missing",
         [&](RawFrame& f) {
             // These four cells are all the places where four_color puts color 3, so the pattern
             // is left with colors 0, 1 and 2 only. Changing the pattern above means changing
             // these indices too.
             four_color(f);
             f.cfa_pattern[2] = 1;
             f.cfa_pattern[7] = 1;
             f.cfa_pattern[10] = 1;
             f.cfa_pattern[15] = 1;
         },
         {},
         "not here: not a pattern of four colors"},
        {"four colours without a matrix",
         [&](RawFrame& f) {
             // A four-color frame cannot do without a matrix, unlike the three-color maker frame
             // further down, which falls back to identity.
             four_color(f);
             f.color_matrices[0].reset();
         },
         {},
         "not here: no color matrix"},
        {"four colours, singular matrix",
         [&](RawFrame& f) {
             four_color(f);
             // The matrix is present and has the right size, but all zeros cannot be inverted, so
             // it gets a phrase of its own.
             f.color_matrices[0] = std::vector<double>(12, 0.0);
         },
         {},
         "not here: a singular color matrix"},
        {"monochrome deflate",
         [](RawFrame& f) {
             // Photometric 34892 is LinearRaw. With the single sample per pixel kept from the
             // decoded frame, it is handled as monochrome.
             f.photometric = 34892;
             f.compression = 8;
         },
         {},
         "not here: a monochrome frame's compression not read here"},
        {"monochrome with two levels for one cell",
         [](RawFrame& f) {
             // Only the list of levels changes; the repeat dimensions stay as decoded and so no
             // longer agree with it.
             f.photometric = 34892;
             f.black_levels = {1.0, 2.0};
         },
         {},
         "not here: a black level pattern not read here"},
        {"three-sample LinearRaw with a black repeat",
         [](RawFrame& f) {
             f.photometric = 34892;
             f.samples_per_pixel = 3;
             f.black_rows = 2;
             f.black_levels = {1.0, 2.0};
         },
         {},
         "not here: a three-color image with a black level"},
        {"three-sample LinearRaw deflate",
         [](RawFrame& f) {
             // Deflate is refused here with another phrase than in the monochrome case: the number
             // of samples decides which checks a LinearRaw frame meets.
             f.photometric = 34892;
             f.samples_per_pixel = 3;
             f.compression = 8;
         },
         {},
         "not here: not a CFA image"},
        // Without the camera's balance, a maker frame of three colours takes the neutral asked
        // for (its matrix's, or none) as a DNG does.
        {"maker three colours without the camera's balance",
         [](RawFrame& f) {
             f.format = RawFormat::SmallNef;
             f.coding = coding::NikonSmall{};
         },
         RawDevelopOptions{0, -1, false, false, false, true}, "prepared"},
        {"DCT tiles outside the file",
         [](RawFrame& f) {
             // prepare_frame_alone hands over no file bytes, so every tile the frame lists lies
             // past the end. This is the one case in the table that is reported as damaged.
             f.format = RawFormat::DngDct;
             f.compression = 7;
         },
         {},
         "damaged: a tile past the end of the file"},
        {"neutral with a zero",
         [](RawFrame& f) {
             // A zero component has no finite reciprocal to serve as a multiplier, so the neutral
             // is reported as if it were absent.
             f.as_shot_neutral = std::vector<double>{0.5, 1.0, 0.0};
         },
         {},
         "not here: no AsShotNeutral"},
        {"maker stated white without neutral",
         [](RawFrame& f) {
             // The camera's stated white does not stand in for the missing neutral under default
             // options, while the color matrix is still there.
             f.format = RawFormat::Nef;
             f.as_shot_neutral.reset();
             f.stated_white = std::array<float, 4>{2.0f, 1.0f, 1.5f, 1.0f};
         },
         {},
         "not here: no AsShotNeutral"},
    };
    for (const Case& c : cases) {
        RawFrame f = decoded();
        c.change(f);
        EXPECT_EQ(outcome(prepare_frame_alone(std::move(f), c.options)), c.expected) << c.name;
    }
}

TEST(DevelopPreparation, MakerFrameWithoutColourDataGetsUnitBalanceAndIdentity) {
    RawFrame f = decoded();
    f.format = RawFormat::Nef;
    // The neutral and all the matrices are removed together. With neither left, a maker frame is
    // still prepared, its colors passing through unchanged.
    f.as_shot_neutral.reset();
    f.color_matrices = {};
    const auto p = prepare_frame_alone(std::move(f));
    ASSERT_TRUE(p) << outcome(p);
    EXPECT_EQ(p->wb_multipliers, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(p->camera_to_output, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(DevelopPreparation, LosslessJpegTilesAreCheckedAgainstTheirFrames) {
    // Two components of 16 samples per line in a 32-pixel tile of a 64-pixel frame.
    const auto mosaic = rawgen::make_mosaic(64, 64, 14, 3);
    rawgen::DngOptions o;
    o.width = 64;
    o.height = 64;
    o.tile = 32;
    // The file is valid lossless JPEG, but its component split makes the layout one that is
    // refused.
    o.components = 2;
    const auto two = rawgen::make_ljpeg_dng(mosaic, o);
    EXPECT_EQ(outcome(prepare_develop(two, {})),
              "not here: a tile layout LibRaw reads its own way");
    o.components = 1;
    const auto one = rawgen::make_ljpeg_dng(mosaic, o);
    auto frame = developable_frame(one);
    ASSERT_TRUE(frame);
    RawFrame wrong_size = *frame;
    // The frame now claims tiles 16 lines high while the JPEG data in the same bytes still
    // describes 32. The check compares the two, which is why the file's bytes are passed along
    // here.
    wrong_size.piece_height = 16;
    EXPECT_EQ(outcome(prepare_frame(std::move(wrong_size), one, {})),
              "not here: a tile's JPEG frame is not the tile's size");
    const auto good = prepare_frame(*frame, one, {});
    ASSERT_TRUE(good) << outcome(good);
    EXPECT_EQ(good->piece_threads, 1u);
}

TEST(DevelopPreparation, OldDngLosslessJpegWithSixteenBitDifferencesIsRefused) {
    // Samples alternating 0 and 32768 code differences of 32768 (the 16-bit category).
    std::vector<std::uint16_t> mosaic(32 * 32);
    // The width is even, so every row starts at 0 and the alternation holds across the row ends as
    // well. A step of 32768 is the one difference that needs category 16 in lossless JPEG.
    for (std::size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = (i % 2) ? 32768 : 0;
    rawgen::DngOptions o;
    o.width = 32;
    o.height = 32;
    o.tile = 32;
    o.bits = 16;
    o.components = 1;
    const auto bytes = rawgen::make_ljpeg_dng(mosaic, o);
    auto frame = developable_frame(bytes);
    ASSERT_TRUE(frame);
    RawFrame old = *frame;
    old.dng_version = 0x00000001;  // 1.0.0.0
    EXPECT_EQ(outcome(prepare_frame(std::move(old), bytes, {})),
              "not here: a DNG 1.0 lossless JPEG with 16-bit differences");
    // The same bytes pass under the version they were written with, so the refusal depends on the
    // version together with the differences.
    EXPECT_EQ(outcome(prepare_frame(*frame, bytes, {})), "prepared");  // 1.4
}

// ---------------------------------------------------------------------------------------------
// Sizes and memory estimates
// ---------------------------------------------------------------------------------------------

PreparedRaw window(std::uint64_t w, std::uint64_t h, std::uint16_t orientation = 1) {
    // Builds by hand just the fields that the size and memory functions are tested on, with no
    // decoding: a one-sample CFA frame (32803) whose window covers all of it.
    PreparedRaw p;
    p.frame.width = w;
    p.frame.height = h;
    p.frame.photometric = 32803;
    p.frame.samples_per_pixel = 1;
    p.crop_width = w;
    p.crop_height = h;
    p.flip = flip_from_orientation(orientation);
    return p;
}

TEST(DevelopSizes, OrientationAndHalfSizeShapeTheOutput) {
    const PreparedRaw turned = window(6000, 4000, 6);
    EXPECT_EQ(raw_output_size(turned, false), (SizeWh{4000, 6000}));
    // Halving gives 3000 x 2000, and the turn then swaps the sides.
    EXPECT_EQ(raw_output_size(turned, true), (SizeWh{2000, 3000}));
    EXPECT_EQ(develop_image_size(turned), (SizeWh{4000, 6000}));
    PreparedRaw xtrans = window(6001, 4001);
    // The presence of a pattern is what marks the frame as X-Trans, whatever its content. Odd
    // sides then round up at half size, 6001 to 3001, where the Bayer frame below rounds down to
    // 3000.
    xtrans.xtrans_pattern.emplace();
    EXPECT_EQ(raw_output_size(xtrans, true), (SizeWh{3001, 2001}));
    EXPECT_EQ(raw_output_size(window(6001, 4001), true), (SizeWh{3000, 2000}));
    PreparedRaw linear = window(600, 400);
    linear.frame.photometric = 34892;
    linear.frame.samples_per_pixel = 3;
    // With three samples in each pixel there is no mosaic cell to merge, so the half-size request
    // leaves the size alone.
    EXPECT_EQ(raw_output_size(linear, true), (SizeWh{600, 400}));
}

TEST(DevelopSizes, PixelAspectStretchesTheOutput) {
    struct Case {
        std::array<double, 2> scale;
        std::uint64_t width;
        SizeWh expected;
    };
    // A scale of {1, 2} doubles the height, 10 to 20, whereas {2, 1} is expected to leave the size
    // unchanged.
    const std::vector<Case> cases = {
        {{kWideAspect, 1.0}, 159, {244, 10}},
        {{kWideAspect, 1.0}, 100, {153, 10}},
        {{1.0, 2.0}, 100, {100, 20}},
        {{2.0, 1.0}, 100, {100, 10}},
    };
    for (const Case& c : cases) {
        PreparedRaw p = window(c.width, 10);
        p.frame.default_scale = c.scale;
        EXPECT_EQ(raw_output_size(p, false), c.expected) << c.scale[0] << " " << c.width;
        // The developed image keeps the window's own size; only the final output is stretched.
        // Buffers sized from one must not be used for the other.
        EXPECT_EQ(develop_image_size(p), (SizeWh{c.width, 10}));
    }
}

TEST(DevelopSizes, ScratchAndWorkingBuffersFollowTheWindowAndThreads) {
    const PreparedRaw p = window(4000, 3000);
    EXPECT_EQ(demosaic_scratch_bytes(p, 8), 4334016u);
    PreparedRaw x = p;
    x.xtrans_pattern.emplace();
    // X-Trans scratch grows with the threads: 571320 bytes for each of the eight, plus 24576 more.
    EXPECT_EQ(demosaic_scratch_bytes(x, 8), 8u * 571320 + 32 * 24 * 32);
    const auto total = working_buffer_bytes(p, false, 8);
    ASSERT_TRUE(total);
    // Two bytes for each mosaic sample and six for each output pixel (three 16-bit values), then
    // the demosaic scratch from above and a further 397312 bytes.
    EXPECT_EQ(*total, 4000u * 3000 * 2 + 4000u * 3000 * 6 + 4334016 + 397312);
    const auto half = working_buffer_bytes(p, true, 8);
    ASSERT_TRUE(half);
    // At half size the image has a quarter of the pixels and the demosaic scratch drops out, while
    // the mosaic is still held in full.
    EXPECT_EQ(*half, 4000u * 3000 * 2 + 2000u * 1500 * 6 + 397312);
    // Width times height passes 64 bits here. The estimate has to return an error, since a wrapped
    // product could look like a small, affordable buffer.
    const auto huge = working_buffer_bytes(window(UINT64_MAX / 2, 4), false, 8);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, engine::MemoryError::Kind::TooLarge);
}

TEST(DevelopSizes, PixelGainsCostTheirTables) {
    PreparedRaw p = window(100, 50);
    RadialVignette centred;
    centred.cx = 0.5;
    centred.cy = 0.5;
    GainMap map;
    map.planes = 3;
    map.map_points_h = 12;
    map.gains.assign(12, 1.0f);
    GainMap missing = map;
    // Colors are planes 0 to 2, so a map starting at plane 3 touches none of them. It is dropped
    // from the plan and adds nothing to the bytes.
    missing.plane = 3;
    p.pixel_gains = {centred, map, missing};
    // The vignette costs 8 bytes for each of the 100 columns, 800 in all. The map costs 24 bytes
    // for each of the 100 + 50 columns and rows, plus its 12 gains of 4 bytes: 3600 + 48.
    EXPECT_EQ(pixel_gain_bytes(p, false), 8u * 100 + (150u * 24 + 48));
    EXPECT_EQ(plan_pixel_gains(p, false).size(), 2u);
}

}  // namespace
}  // namespace develop_prepare_cases
}  // namespace tervix::rawdec
