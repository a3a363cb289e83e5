// The DNG tags the reader turns into frame fields: the directory each is read from (raw, IFD0, raw
// then IFD0, the first entry deciding), the checks made, and the defaults of missing tags.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dng_fixtures.h"
#include "rawdec/dng.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using rawgen::Bytes;
using rawgen::TiffDir;
using testing::drop;
using testing::small_dng_dir;
using testing::write_dng;

// Writes the directory out as a file and decodes it. A refusal is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and an empty frame goes back so that
// the caller's own comparisons still run and fail.
RawFrame read_ok(const TiffDir& ifd0, bool little_endian = true) {
    const auto frame = decode_dng(write_dng(ifd0, little_endian));
    EXPECT_TRUE(frame) << frame.error().message();
    return frame ? *frame : RawFrame{};
}

// Builds a fresh fixture directory on each call, so a tag set or dropped for one case cannot leak
// into the next.
RawFrame with(const std::function<void(TiffDir&)>& change) {
    TiffDir d = small_dng_dir();
    change(d);
    return read_ok(d);
}

// IFD0 an RGB preview holding `ifd0_change`, the raw image in a SubIFD holding `raw_change`.
RawFrame split(const std::function<void(TiffDir&)>& ifd0_change,
               const std::function<void(TiffDir&)>& raw_change) {
    TiffDir raw = small_dng_dir();
    // DNGVersion is taken out of the raw directory, so a version seen in the decoded frame has to
    // come from IFD0.
    drop(raw, 50706);
    raw_change(raw);
    TiffDir ifd0;
    // NewSubfileType 1 marks a reduced-resolution image and photometric 2 is RGB, so IFD0 does not
    // pass for the raw image and the SubIFD is the one chosen.
    ifd0.set(254, rawgen::kLong, {1});
    ifd0.set(262, rawgen::kShort, {2});
    ifd0.set(50706, rawgen::kByte, {1, 6, 0, 0});
    ifd0_change(ifd0);
    // The push stores a copy, so raw_change has to have run before this point; later edits of the
    // local would not reach the file.
    ifd0.sub_dirs.push_back(raw);
    return read_ok(ifd0);
}

// The call's parentheses keep the commas of a braced list from splitting the arguments of the
// EXPECT macros.
std::vector<double> v(std::initializer_list<double> values) {
    return values;
}

TEST(DngTags, CfaPatternGoesThroughThePlaneColours) {
    // Stored pattern entries are indices into the plane colours. With the colours 0, 1, 2 the
    // stored 0 1 1 2 comes out unchanged.
    EXPECT_EQ(with([](TiffDir&) {}).cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(with([](TiffDir& d) {
                  // Index 0 now stands for colour 2 and index 2 for colour 0, so 0 1 1 2 becomes 2
                  // 1 1 0.
                  d.set(50710, rawgen::kByte, {2, 1, 0});
              }).cfa_pattern,
              (std::vector<std::uint8_t>{2, 1, 1, 0}));
    EXPECT_EQ(with([](TiffDir& d) {
                  // The pattern is kept in bytes: 300 is held at 255 rather than wrapped to 44.
                  d.set(50710, rawgen::kShort, {300, 1, 2});
              }).cfa_pattern,
              (std::vector<std::uint8_t>{255, 1, 1, 2}));
    // Plane colours that do not read are the default ones.
    EXPECT_EQ(with([](TiffDir& d) { d.set_ascii(50710, "RGB"); }).cfa_pattern,
              (std::vector<std::uint8_t>{0, 1, 1, 2}));
    // Colour codes above 2 pass the reader; the develop judges them.
    EXPECT_EQ(with([](TiffDir& d) {
                  // A fourth plane makes index 3 of the pattern below valid; it maps to colour 3
                  // and is kept.
                  d.set(50710, rawgen::kByte, {0, 1, 2, 3});
                  d.set(33422, rawgen::kByte, {3, 1, 1, 2});
              }).cfa_pattern,
              (std::vector<std::uint8_t>{3, 1, 1, 2}));
    const RawFrame xtrans = with([](TiffDir& d) {
        d.set(33421, rawgen::kShort, {6, 6});
        std::vector<std::uint64_t> pattern(36);
        // Entry 4 is 4 % 3 = 1, the value checked at the end. The default plane colours map it to
        // itself.
        for (std::size_t i = 0; i < 36; ++i) pattern[i] = i % 3;
        d.set(33422, rawgen::kByte, pattern);
    });
    EXPECT_EQ(xtrans.cfa_rows, 6u);
    EXPECT_EQ(xtrans.cfa_cols, 6u);
    EXPECT_EQ(xtrans.cfa_pattern.size(), 36u);
    EXPECT_EQ(xtrans.cfa_pattern[4], 1);
}

TEST(DngTags, ActiveAreaIsReadWithExactlyFourValues) {
    EXPECT_EQ(with([](TiffDir& d) {
                  // The order is top, left, bottom, right with the last two exclusive: this is the
                  // single pixel at row 1, column 0 of the 2 x 2 image.
                  d.set(50829, rawgen::kLong, {1, 0, 2, 1});
              }).active_area,
              (std::array<std::uint64_t, 4>{1, 0, 2, 1}));
    EXPECT_EQ(with([](TiffDir& d) {
                  d.set(50829, rawgen::kShort, {0, 0, 2, 2});
              }).active_area,
              (std::array<std::uint64_t, 4>{0, 0, 2, 2}));
    EXPECT_EQ(with([](TiffDir& d) {
                  // A wrong count does not refuse the file: the entry is passed over and the area
                  // is the whole image.
                  d.set(50829, rawgen::kLong, {1, 1, 2});
              }).active_area,
              (std::array<std::uint64_t, 4>{0, 0, 2, 2}));
    // The area of a 6000 x 4000 frame (the strip keeps its few bytes: samples are not read).
    TiffDir big = testing::sized_dng_dir(6000, 4000);
    // Bottom 4000 and right 6000 equal the height and width, which is allowed because those edges
    // are exclusive.
    big.set(50829, rawgen::kLong, {0, 0, 4000, 6000});
    EXPECT_EQ(read_ok(big).active_area, (std::array<std::uint64_t, 4>{0, 0, 4000, 6000}));
    // One row past the image refuses the whole file, unlike the wrong count above, which falls
    // back to the default.
    big.set(50829, rawgen::kLong, {0, 0, 4001, 6000});
    const auto refused = decode_dng(write_dng(big));
    // Stops here if the file was accepted, as there would be no error to read the reason from.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, "ActiveArea");
}

TEST(DngTags, LevelsAndTheirDefaults) {
    const RawFrame plain = with([](TiffDir& d) {
        drop(d, 50714);
        drop(d, 50717);
        d.set(258, rawgen::kShort, {12});
    });
    EXPECT_EQ(plain.black_levels, v({0.0}));
    // With no WhiteLevel the level follows from the bit depth: 2^12 - 1 = 4095.
    EXPECT_EQ(plain.white_levels, v({4095.0}));
    EXPECT_EQ(plain.black_rows, 1u);
    EXPECT_EQ(plain.black_cols, 1u);
    EXPECT_TRUE(plain.black_deltas_h.empty());
    EXPECT_TRUE(plain.black_deltas_v.empty());
    EXPECT_FALSE(plain.linearization);

    const RawFrame stated = with([](TiffDir& d) {
        // The repeat size is rows, then columns; 2 x 2 calls for the four black levels that
        // follow.
        d.set(50713, rawgen::kShort, {2, 2});
        // Halves are exact in binary floating point, so these levels and the deltas below can be
        // compared for equality after the trip through rationals.
        d.set(50714, rawgen::kRational,
              rawgen::rationals(std::vector{512.5, 514.0, 513.0, 515.0}, 2));
        d.set(50715, rawgen::kSRational, rawgen::srationals(std::vector{-1.5, 2.0}, 2));
        d.set(50716, rawgen::kShort, {3});
        d.set(50717, rawgen::kLong, {16383});
        // The table is written as 32-bit values but kept as 16-bit ones, so 70000 is held at
        // 65535; plain narrowing would give 4464.
        d.set(50712, rawgen::kLong, {0, 1000, 70000});
    });
    EXPECT_EQ(stated.black_rows, 2u);
    EXPECT_EQ(stated.black_cols, 2u);
    EXPECT_EQ(stated.black_levels, v({512.5, 514.0, 513.0, 515.0}));
    EXPECT_EQ(stated.black_deltas_h, v({-1.5, 2.0}));
    EXPECT_EQ(stated.black_deltas_v, v({3.0}));
    EXPECT_EQ(stated.white_levels, v({16383.0}));
    EXPECT_EQ(stated.linearization, (std::vector<std::uint16_t>{0, 1000, 65535}));

    // One zero in the repeat size discards the pair: the valid 2 for the rows falls back to 1 as
    // well, so rows and columns keep describing the same pattern.
    EXPECT_EQ(with([](TiffDir& d) { d.set(50713, rawgen::kShort, {2, 0}); }).black_rows, 1u);
    EXPECT_EQ(with([](TiffDir& d) { d.set(50713, rawgen::kShort, {2, 0}); }).black_cols, 1u);
    // An entry that is present but has no values counts as missing, which gives the single level
    // 0.
    EXPECT_EQ(with([](TiffDir& d) { d.set(50714, rawgen::kLong, {}); }).black_levels, v({0.0}));
    // The default is 2^bits - 1 with the depth held at 32, so 40 bits give the same level as 32,
    // and 0 bits give 1 - 1 = 0.
    EXPECT_EQ(default_white_level(40), v({4294967295.0}));
    EXPECT_EQ(default_white_level(32), v({4294967295.0}));
    EXPECT_EQ(default_white_level(1), v({1.0}));
    EXPECT_EQ(default_white_level(0), v({0.0}));
}

TEST(DngTags, AsShotNeutralIsKeptOnlyWhenEveryValueIsPositive) {
    const auto neutral = [](std::vector<double> values) {
        // The doubles type lets zero and NaN reach the reader as they are, which a rational could
        // not do for every value.
        return with([&](TiffDir& d) { d.set(50728, rawgen::kDouble, rawgen::doubles(values)); })
            .as_shot_neutral;
    };
    EXPECT_FALSE(neutral({0.5, 1.0, 0.0}));
    // NaN is not greater than zero, but it is not less than or equal to zero either, so the check
    // has to ask for positive values rather than look for non-positive ones.
    EXPECT_FALSE(neutral({0.5, std::numeric_limits<double>::quiet_NaN(), 0.7}));
    EXPECT_EQ(neutral({0.5, 1.0, 0.7}), v({0.5, 1.0, 0.7}));
    // No value breaks the rule in an empty list, so the result is present and empty. That differs
    // from the missing tag below, which gives no list at all.
    EXPECT_EQ(neutral({}), v({}));
    EXPECT_FALSE(with([](TiffDir&) {}).as_shot_neutral);
}

TEST(DngTags, CalibrationIlluminantsAreClampedAndTruncated) {
    const auto illuminant = [](std::uint16_t type, std::vector<std::uint64_t> values) {
        return with([&](TiffDir& d) { d.set(50778, type, values); }).illuminants[0];
    };
    EXPECT_EQ(illuminant(rawgen::kShort, {21}), 21u);
    // The cast gives the 32-bit pattern of -3. Read as a signed type it is negative and held at 0;
    // read as unsigned it would be 4294967293.
    EXPECT_EQ(illuminant(rawgen::kSLong, {static_cast<std::uint32_t>(-3)}), 0u);
    // 5e9 is above the largest 32-bit value, 4294967295, and is held there.
    EXPECT_EQ(illuminant(rawgen::kDouble, rawgen::doubles(std::vector{5e9})), 4294967295u);
    EXPECT_EQ(illuminant(rawgen::kDouble, rawgen::doubles(std::vector{17.9})), 17u);
    // Converting NaN to an integer is undefined in C++, so the expected 0 has to be chosen before
    // any cast.
    EXPECT_EQ(illuminant(rawgen::kDouble,
                         rawgen::doubles(std::vector{std::numeric_limits<double>::quiet_NaN()})),
              0u);
    const RawFrame three = with([](TiffDir& d) {
        d.set(50778, rawgen::kShort, {21});
        d.set(50779, rawgen::kShort, {17});
        // The third illuminant's tag number does not follow on from the other two, so it cannot be
        // found by adding an index to the first tag.
        d.set(52529, rawgen::kShort, {23});
    });
    EXPECT_EQ(three.illuminants, (std::array<std::uint32_t, 3>{21, 17, 23}));
    EXPECT_EQ(with([](TiffDir& d) { drop(d, 50778); }).illuminants[0], 0u);
}

TEST(DngTags, ColourTagsAreReadFromTheRawDirectoryThenIfd0) {
    const std::vector<double> cm2 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Half the identity, so a matrix in the frame shows which directory it was read from.
    const std::vector<double> cm1_raw = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5};
    const RawFrame frame = split(
        [&](TiffDir& ifd0) {
            ifd0.set_ascii(271, "Split");
            ifd0.set(274, rawgen::kShort, {8});
            ifd0.set(50722, rawgen::kSRational, rawgen::srationals(cm2, 10000));
            // This tag is in both directories. The raw one is asked first, so the frame gets the
            // 0.5 matrix and not this one.
            ifd0.set(50721, rawgen::kSRational, rawgen::srationals(cm2, 10000));
            ifd0.set(50727, rawgen::kRational, rawgen::rationals(std::vector{1.0, 1.0, 1.0}, 1));
            ifd0.set(50730, rawgen::kSRational, rawgen::srationals(std::vector{-0.5}, 2));
            ifd0.set(50964, rawgen::kSRational, rawgen::srationals(cm2, 10000));
            ifd0.set(50714, rawgen::kLong, {64});          // raw-only tags in IFD0 are ignored
            ifd0.set(50717, rawgen::kLong, {1000});        // (BlackLevel, WhiteLevel)
            ifd0.set(50829, rawgen::kLong, {0, 0, 1, 1});  // (ActiveArea)
            ifd0.set_bytes(51009, rawgen::kUndefined, Bytes(16, 1));  // (OpcodeList2)
            ifd0.set(50982, rawgen::kLong, {0});  // ProfileLookTableData: only its presence
        },
        [&](TiffDir& raw) {
            // With Make and Orientation gone from the raw directory, the expected "Split" and 8
            // can come only from IFD0.
            drop(raw, 271);
            drop(raw, 274);
            raw.set_ascii(272, "raw-only model is not IFD0's");
            raw.set(50721, rawgen::kSRational, rawgen::srationals(cm1_raw, 10000));
            raw.set(50714, rawgen::kLong, {32});
        });
    EXPECT_EQ(frame.make, "Split");
    // The model is not looked up in the raw directory: IFD0 has none, so it stays empty although
    // the raw directory names one.
    EXPECT_EQ(frame.model, "");
    EXPECT_EQ(frame.unique_camera_model, "");
    EXPECT_EQ(frame.orientation, 8);
    // The version bytes 1, 6, 0, 0 are packed with the first one lowest: 1 + 6 * 256 = 0x601.
    EXPECT_EQ(frame.dng_version, 0x601u);
    EXPECT_EQ(frame.color_matrices[0], cm1_raw);
    EXPECT_EQ(frame.color_matrices[1], cm2);
    // The third matrix is in neither directory, which leaves its slot without a value rather than
    // with a default matrix.
    EXPECT_FALSE(frame.color_matrices[2]);
    EXPECT_EQ(frame.analog_balance, v({1.0, 1.0, 1.0}));
    EXPECT_EQ(frame.baseline_exposure, -0.5);
    EXPECT_EQ(frame.forward_matrices[0], cm2);
    EXPECT_EQ(frame.black_levels, v({32.0}));
    EXPECT_EQ(frame.white_levels, v({65535.0}));
    EXPECT_EQ(frame.active_area, (std::array<std::uint64_t, 4>{0, 0, 2, 2}));
    EXPECT_TRUE(frame.opcode_list2.empty());
    EXPECT_TRUE(frame.has_profile_maps);
}

TEST(DngTags, AnUnreadableRawEntryLeavesTheTagToIfd0AndHidesLaterRawEntries) {
    const std::vector<double> good = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const RawFrame frame = split(
        [&](TiffDir& ifd0) { ifd0.set(50723, rawgen::kDouble, rawgen::doubles(good)); },
        [&](TiffDir& raw) {
            raw.set_ascii(50723, "not numbers");
            // Appending to fields puts a second entry of the same tag after the text one, giving
            // the raw directory a readable duplicate.
            raw.fields.push_back({50723, rawgen::kDouble, rawgen::doubles(std::vector(9, 2.0))});
            raw.set_ascii(50724, "not numbers");
            raw.fields.push_back({50724, rawgen::kDouble, rawgen::doubles(std::vector(9, 2.0))});
        });
    // The first raw entry decides. As text it gives no numbers, so the search moves on to IFD0 and
    // the 2.0 matrix behind it is passed over.
    EXPECT_EQ(frame.camera_calibrations[0], good);
    // IFD0 has no such tag here, so the result is empty even though the second raw entry could be
    // read.
    EXPECT_FALSE(frame.camera_calibrations[1]);
}

TEST(DngTags, CropScaleWhiteXyAndOpcodeLists) {
    const RawFrame frame = with([](TiffDir& d) {
        d.set(50719, rawgen::kRational, rawgen::rationals(std::vector{0.5, 1.0}, 2));
        d.set(50720, rawgen::kLong, {1, 1});
        d.set(50718, rawgen::kRational, rawgen::rationals(std::vector{1.0, 2.0}, 1));
        // 3457 / 10000 rounds to the same double as the literal 0.3457, so exact comparison holds.
        d.set(50729, rawgen::kRational, rawgen::rationals(std::vector{0.3457, 0.3585}, 10000));
        d.set_bytes(51008, rawgen::kUndefined, Bytes{1, 2, 3});
        d.set_bytes(51009, rawgen::kUndefined, Bytes{4, 5});
        // Opcode lists are taken as the entry's bytes whatever its type: the little-endian short
        // 0x0607 lies in the file as 7, 6.
        d.set(51022, rawgen::kShort, {0x0607});
        d.set(50711, rawgen::kShort, {2});
    });
    // Origin and size come from two tags and are joined in that order.
    EXPECT_EQ(frame.default_crop, (std::array<double, 4>{0.5, 1.0, 1.0, 1.0}));
    EXPECT_EQ(frame.default_scale, (std::array<double, 2>{1.0, 2.0}));
    EXPECT_EQ(frame.as_shot_white_xy, (std::array<double, 2>{0.3457, 0.3585}));
    EXPECT_EQ(frame.opcode_list1, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(frame.opcode_list2, (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(frame.opcode_list3, (std::vector<std::uint8_t>{7, 6}));
    EXPECT_EQ(frame.cfa_layout, 2u);

    const RawFrame defaults = with([](TiffDir& d) {
        d.set(50719, rawgen::kLong, {1, 1});  // a crop origin without a size
        // Three values where two are needed: the scale falls back to 1, 1 rather than using the
        // first two.
        d.set(50718, rawgen::kLong, {1, 2, 3});
    });
    EXPECT_FALSE(defaults.default_crop);
    EXPECT_EQ(defaults.default_scale, (std::array<double, 2>{1.0, 1.0}));
    EXPECT_FALSE(defaults.as_shot_white_xy);
    EXPECT_EQ(defaults.baseline_exposure, 0.0);
    EXPECT_EQ(defaults.orientation, 1);
    EXPECT_EQ(defaults.cfa_layout, 1u);
    EXPECT_FALSE(defaults.has_profile_maps);

    // A baseline exposure of 0/0, as some camera writers store it, is no exposure at all.
    EXPECT_EQ(with([](TiffDir& d) {
                  // Dividing the pair would give NaN, which compares unequal to everything and
                  // would fail this check.
                  d.set(50730, rawgen::kSRational, {0, 0});
              }).baseline_exposure,
              0.0);
    EXPECT_EQ(with([](TiffDir& d) {
                  d.set(50730, rawgen::kSRational, rawgen::srationals(std::vector{-1.5}, 2));
              }).baseline_exposure,
              -1.5);
}

TEST(DngTags, TagHelpers) {
    EXPECT_EQ(first_u32_of(std::vector<std::uint32_t>{4, 5}), 4u);
    // An empty list and a missing one give the same answer, so a caller can pass on a tag's result
    // without telling the two apart.
    EXPECT_FALSE(first_u32_of(std::vector<std::uint32_t>{}));
    EXPECT_FALSE(first_u32_of(std::nullopt));
    EXPECT_EQ(first_f64_of(std::vector<double>{-2.5}), -2.5);
    EXPECT_FALSE(first_f64_of(std::vector<double>{}));
    EXPECT_EQ(default_plane_colors(), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(default_black_level(), v({0.0}));
}

}  // namespace
}  // namespace tervix::rawdec
