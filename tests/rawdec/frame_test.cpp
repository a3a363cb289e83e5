// The decoded-frame record: reader-kind names, orientation flags, piece bounds and the equality
// of codings and gain maps.
#include "rawdec/frame.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "frame_codings.h"

namespace tervix::rawdec {
namespace {

TEST(RawFormatNames, IndexTheNameTable) {
    const std::pair<RawFormat, std::string_view> cases[] = {
        {RawFormat::Dng, "DNG"},
        {RawFormat::Cr2, "CR2"},
        {RawFormat::Headerless, "headerless"},
        {RawFormat::Fr3, "3FR"},
        {RawFormat::KodakDcsTif, "TIF"},
        {RawFormat::CanonTif, "TIF"},
        {RawFormat::SmallNef, "sNEF"},
        {RawFormat::DngDct, "DNG DCT"},
    };
    for (const auto& [format, name] : cases) EXPECT_EQ(raw_format_name(format), name);
    // Sweeps the enumerators by number, so it also pins their positions: a format inserted ahead
    // of number 25 shifts the later ones and fails here, even when the names still match.
    for (std::size_t i = 0; i < kRawFormatCount; ++i) {
        const auto format = static_cast<RawFormat>(i);
        EXPECT_EQ(is_dng_format(format), i == 0 || i == 25) << i;
    }
}

TEST(FlipFromOrientation, MapsTheEightOrientationsAndNothingElse) {
    // Indexed by the orientation itself: 6 gives want[6] = 6 and 8 gives want[8] = 5. The values
    // outside 1 to 8 (here 0, 9 and 10) give 0, the same as upright orientation 1.
    const std::uint8_t want[] = {0, 0, 1, 3, 2, 4, 6, 7, 5, 0, 0};
    for (std::uint16_t o = 0; o < 11; ++o) EXPECT_EQ(flip_from_orientation(o), want[o]) << o;
    EXPECT_EQ(flip_from_orientation(65535), 0);
}

TEST(PieceInFile, EndingAtTheFileEndIsInsideOneByteMoreIsNot) {
    EXPECT_TRUE(piece_in_file({10, 90}, 100));
    EXPECT_FALSE(piece_in_file({10, 91}, 100));
    EXPECT_TRUE(piece_in_file({100, 0}, 100));
    // Offset plus length wraps to 1 in 64 bits, so a bounds check made on the plain sum would
    // accept this piece.
    EXPECT_FALSE(piece_in_file({UINT64_MAX, 2}, 100));
}

TEST(RawCodingEquality, PlainEqualsPlainAndDiffersFromEveryOtherVariant) {
    const auto all = one_of_each_coding();
    ASSERT_EQ(all.size(), kRawCodingCount);
    EXPECT_EQ(RawCoding{coding::Plain{}}, RawCoding{coding::Plain{}});
    // Starts at 1 because the list is in variant order and element 0 holds the plain coding, which
    // must differ from the rest.
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_NE(all[0], all[i]) << i;
        EXPECT_EQ(all[i], all[i]) << i;
    }
}

TEST(RawCodingEquality, ComparesPayloadsIncludingBoxedOnes) {
    const RawCoding slices{coding::CanonSlices{2, 1000, 1200}};
    const RawCoding other_slices{coding::CanonSlices{2, 1000, 1201}};
    EXPECT_NE(slices, other_slices);
    coding::HasselbladLayout a;
    a.masked_areas = {{0, 0, 10, 20}};
    coding::HasselbladLayout b = a;
    // The two layouts live in separate boxes with equal contents, so this fails if the comparison
    // looks at the box's address instead of what it holds.
    EXPECT_EQ(RawCoding{coding::HasselbladStream{a}}, RawCoding{coding::HasselbladStream{b}});
    b.masked_areas[0].right = 21;
    EXPECT_NE(RawCoding{coding::HasselbladStream{a}}, RawCoding{coding::HasselbladStream{b}});
    // Copies of a boxed payload are independent.
    coding::HasselbladStream original{a};
    coding::HasselbladStream copy = original;
    copy.layout->base = 256;
    EXPECT_EQ(original.layout->base, 0);
}

TEST(GainMapEquality, SpacingAndOriginCompareBitForBitGainsByValue) {
    GainMap a;
    a.gains = {1.0f, 0.0f};
    GainMap b = a;
    EXPECT_EQ(a, b);
    b.map_origin_h = -0.0;  // equal as numbers, different bits
    EXPECT_NE(a, b);
    // Starting again from a clears the earlier difference, so the next one is tested alone.
    b = a;
    b.gains[1] = -0.0f;  // gains compare as numbers
    EXPECT_EQ(a, b);
    b = a;
    // NaN differs from itself as a number, so the two maps can be equal here only if the spacing
    // is compared by its bits.
    a.map_spacing_v = b.map_spacing_v = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(a, b);
    b.top = 1;
    EXPECT_NE(a, b);
}

TEST(RawFrameDefaults, HoldTheStatedDefaults) {
    const RawFrame f;
    EXPECT_EQ(f.compression, 1u);
    EXPECT_EQ(f.sample_format, 1u);
    EXPECT_EQ(f.predictor, 1u);
    EXPECT_EQ(f.cfa_layout, 1u);
    EXPECT_EQ(f.orientation, 1);
    EXPECT_EQ(f.black_rows, 1u);
    EXPECT_EQ(f.black_cols, 1u);
    EXPECT_EQ(f.default_scale, (std::array<double, 2>{1.0, 1.0}));
    EXPECT_FALSE(f.default_crop);
    EXPECT_EQ(f.coding, RawCoding{coding::Plain{}});
    EXPECT_EQ(f.format, RawFormat::Dng);
    const PreparedRaw p;
    EXPECT_EQ(p.piece_threads, 1u);
    EXPECT_EQ(p.options, kDefaultDevelopOptions);
}

}  // namespace
}  // namespace tervix::rawdec
