// What the develop and the dispatch do with a DNG frame: the geometry fix of fourteen camera
// models, the CFA colour and black-level lookups, and the lossy-DNG value maps of OpcodeList2.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "rawdec/dng.h"

namespace tervix::rawdec {
namespace {

// The area is top, left, bottom, right, with the last two exclusive, and the pattern is row by row
// from the area's corner. The remaining fields keep their defaults, so there are no black deltas
// unless a test adds them.
RawFrame bayer(std::vector<std::uint8_t> pattern, std::array<std::uint64_t, 4> area,
               std::uint64_t width, std::uint64_t height) {
    RawFrame f;
    f.cfa_pattern = std::move(pattern);
    f.cfa_rows = 2;
    f.cfa_cols = 2;
    f.active_area = area;
    f.width = width;
    f.height = height;
    return f;
}

// The area covers the whole frame. With the pattern 2 1 1 0 the frame meets every condition of its
// table row, and the tests below break one condition at a time from there.
RawFrame k5(std::vector<std::uint8_t> pattern) {
    RawFrame f = bayer(std::move(pattern), {0, 0, 3284, 4992}, 4992, 3284);
    f.make = "PENTAX";
    f.model = "PENTAX K-5";
    return f;
}

// ---------------------------------------------------------------------------------------------
// Geometry fix
// ---------------------------------------------------------------------------------------------

TEST(DngGeometryFix, ThePentaxK5GetsItsActiveAreaWhenThePatternIsTheRowsOne) {
    const RawFrame fixed = fix_dng_geometry(k5({2, 1, 1, 0}));
    EXPECT_EQ(fixed.active_area, (std::array<std::uint64_t, 4>{0, 10, 3284, 4960}));
    // The corner moves by 10 columns, an even number, so the pattern seen from the new corner is
    // the old one.
    EXPECT_EQ(fixed.cfa_pattern, (std::vector<std::uint8_t>{2, 1, 1, 0}));
}

// Each case changes a matching K-5 frame in one respect and expects the complete frame back
// unaltered, not just its area.
TEST(DngGeometryFix, LeavesFramesThatDoNotMatchUnchanged) {
    struct Case {
        std::string name;
        RawFrame frame;
    };
    std::vector<Case> cases;
    cases.push_back({"another pattern", k5({0, 1, 1, 2})});
    RawFrame deltas = k5({2, 1, 1, 0});
    deltas.black_deltas_h = {1.0};
    cases.push_back({"black deltas across", deltas});
    RawFrame deltas_v = k5({2, 1, 1, 0});
    // The deltas are zeros and would change no black level; having them at all is enough to leave
    // the frame alone.
    deltas_v.black_deltas_v = {0.0, 0.0};
    cases.push_back({"black deltas down", deltas_v});
    RawFrame letter_case = k5({2, 1, 1, 0});
    letter_case.make = "Pentax";
    cases.push_back({"a make in another letter case", letter_case});
    RawFrame size = k5({2, 1, 1, 0});
    size.width = 4990;
    // The area shrinks with the width so that the frame stays consistent and its size is the
    // reason for the mismatch.
    size.active_area[3] = 4990;
    cases.push_back({"another frame size", size});
    RawFrame odd_left = k5({2, 1, 1, 0});
    // The pattern now starts at column 1. Column 10 is 9 columns further, an odd number, so the
    // colours there would read 1 2 0 1 instead of 2 1 1 0.
    odd_left.active_area[1] = 1;
    cases.push_back({"an active area starting on an odd column", odd_left});
    RawFrame narrow = k5({2, 1, 1, 0});
    // The row's area ends at column 4960, which would reach outside an area that ends at 4950.
    narrow.active_area[3] = 4950;
    cases.push_back({"a file's area narrower than the row's", narrow});
    RawFrame late = k5({2, 1, 1, 0});
    // The row's area starts at column 10, to the left of what the file calls active.
    late.active_area[1] = 12;
    cases.push_back({"a file's area starting right of the row's", late});
    RawFrame x_trans = k5({2, 1, 1, 0});
    x_trans.cfa_rows = 6;
    x_trans.cfa_cols = 6;
    // Rows, columns and the 36 entries change together, since the pattern's length has to be their
    // product.
    x_trans.cfa_pattern.assign(36, 1);
    cases.push_back({"a 6 x 6 pattern", x_trans});
    for (const Case& c : cases) {
        // Comparing whole frames also catches a change to the pattern, the levels or the size.
        EXPECT_EQ(fix_dng_geometry(c.frame), c.frame) << c.name;
    }
}

TEST(DngGeometryFix, ReadsTheFramesColoursFromItsOwnActiveAreaCorner) {
    // K-7: the row's area starts on row 2. A file area from row 0 with pattern 2 1 1 0 at its
    // corner has the same colours at row 2 (same parity).
    RawFrame k7 = bayer({2, 1, 1, 0}, {0, 0, 3136, 4736}, 4736, 3136);
    k7.make = "PENTAX";
    k7.model = "PENTAX K-7";
    EXPECT_EQ(fix_dng_geometry(k7).active_area, (std::array<std::uint64_t, 4>{2, 0, 3124, 4684}));
    // Every row of the table applies to a frame of its own size and pattern.
    for (const DngGeometryRow& row : dng_geometry_table()) {
        // The full frame serves as the area, so the colours at the row's corner follow from the
        // parity of its top and left.
        RawFrame f = bayer({row.cfa.begin(), row.cfa.end()}, {0, 0, row.height, row.width},
                           row.width, row.height);
        f.make = std::string(row.make);
        f.model = std::string(row.model);
        // With an odd top or left the colours at the row's corner would differ from row.cfa, and
        // this frame, which has row.cfa at its own corner, would rightly not match.
        if (row.top % 2 != 0 || row.left % 2 != 0) continue;  // the corner keeps the pattern
        const RawFrame fixed = fix_dng_geometry(f);
        // The table keeps a height and a width where the frame keeps a bottom and a right edge.
        // For the K-5, left 10 and width 4,950 give the right edge 4960.
        EXPECT_EQ(fixed.active_area,
                  (std::array<std::uint64_t, 4>{row.top, row.left, row.top + row.active_height,
                                                row.left + row.active_width}))
            << row.model;
    }
    // The count also keeps the loop above from passing over a table that has lost rows.
    EXPECT_EQ(dng_geometry_table().size(), 14u);
}

// ---------------------------------------------------------------------------------------------
// CFA and black-level lookups
// ---------------------------------------------------------------------------------------------

TEST(CfaLookups, ThePatternStartsAtTheActiveAreaCorner) {
    const RawFrame f = bayer({2, 1, 1, 0}, {1, 0, 5, 4}, 4, 5);
    EXPECT_EQ(cfa_color_at(f, 1, 0), 2);
    // Row 0 lies above the area, which starts at row 1. The pattern has to wrap upwards: one row
    // before its first is its second, whose first colour is 1. A plain unsigned subtraction
    // followed by other steps could go wrong here.
    EXPECT_EQ(cfa_color_at(f, 0, 0), 1);
    // One row and one column from the corner gives the last entry, 0.
    EXPECT_EQ(cfa_color_at(f, 2, 1), 0);

    const RawFrame rggb = bayer({0, 1, 1, 2}, {0, 0, 8, 8}, 8, 8);
    // The block is row by row with two columns, so row r has its colours at 2r and 2r + 1, and the
    // 2 x 2 pattern repeats four times downwards.
    const auto block = cfa_block_8x2(rggb, 0, 0);
    for (std::size_t r = 0; r < 8; ++r) {
        const std::array<std::uint8_t, 2> expected =
            r % 2 == 0 ? std::array<std::uint8_t, 2>{0, 1} : std::array<std::uint8_t, 2>{1, 2};
        EXPECT_EQ(block[2 * r], expected[0]);
        EXPECT_EQ(block[2 * r + 1], expected[1]);
    }
    const RawFrame bggr = bayer({2, 1, 1, 0}, {0, 0, 4, 20}, 20, 4);
    // Column 10 is an even distance from the corner, so the pairs start in step with the pattern:
    // 2 1, then 1 0.
    EXPECT_EQ(cfa_color_pairs(bggr, 0, 10, 4), (std::vector<std::uint8_t>{2, 1, 1, 0}));

    RawFrame xtrans;
    xtrans.cfa_rows = 6;
    xtrans.cfa_cols = 6;
    // The entries are their own positions instead of colours, so that any shift or swap of rows
    // and columns shows.
    for (std::uint8_t i = 0; i < 36; ++i) xtrans.cfa_pattern.push_back(i);
    xtrans.active_area = {2, 3, 20, 20};
    const auto six = cfa_block_6x6(xtrans, 2, 3);
    for (std::uint8_t i = 0; i < 36; ++i) EXPECT_EQ(six[i], i);
    // One row below the corner starts at the second row of the pattern, entry 6.
    EXPECT_EQ(cfa_block_6x6(xtrans, 3, 3)[0], 6);
}

// The levels are row by row, and their number is not checked against rows x cols; one test passes
// two levels for a 2 x 2 pattern to reach the fallback.
RawFrame black_frame(std::vector<double> levels, std::uint64_t rows, std::uint64_t cols) {
    RawFrame f;
    f.black_levels = std::move(levels);
    f.black_rows = rows;
    f.black_cols = cols;
    return f;
}

TEST(BlackLookups, RepeatPatternDeltasAndLimits) {
    const RawFrame pattern = black_frame({512, 514, 513, 515}, 2, 2);
    // Row 3 falls on pattern row 1 and column 2 on pattern column 0, which is entry 2.
    EXPECT_EQ(black_level_at(pattern, 3, 2), 513u);
    EXPECT_EQ(black_level_grid(pattern, 0, 2, 2), (std::vector<std::uint32_t>{512, 514, 513, 515}));
    EXPECT_TRUE(black_level_grid(pattern, 2, 2, 2).empty());
    EXPECT_TRUE(black_level_grid(pattern, 0, 2, 0).empty());

    RawFrame deltas = black_frame({600}, 1, 1);
    // 600 - 700 is below zero and comes out as 0. Column 1 has no delta of its own, so the level
    // there stays at 600.
    deltas.black_deltas_h = {-700};
    EXPECT_EQ(black_level_at(deltas, 0, 0), 0u);
    EXPECT_EQ(black_level_at(deltas, 0, 1), 600u);
    // The deltas down belong to rows: row 0 gets 600.75, and row 1 gets a sum beyond 32 bits,
    // which is held at 4294967295.
    deltas.black_deltas_v = {0.75, 5e12};
    EXPECT_EQ(black_level_at(deltas, 0, 1), 600u);  // 600.75 truncated
    EXPECT_EQ(black_level_at(deltas, 1, 1), 4294967295u);

    // An index past the levels falls back to the first; NaN gives 0.
    EXPECT_EQ(black_level_at(black_frame({100, 200}, 2, 2), 1, 1), 100u);
    EXPECT_EQ(black_level_at(black_frame({std::numeric_limits<double>::quiet_NaN()}, 1, 1), 0, 0),
              0u);
}

// Rounds to the nearest whole number, where black_level_at truncates: 100.5 becomes 101. Starting
// on row 1 brings the second row, 300 400, to the front.
TEST(BlackLookups, ExpandBlackPatternRoundsFromTheActiveCorner) {
    const std::vector<double> levels = {100.5, 200, 300, 400};
    EXPECT_EQ(expand_black_pattern(levels, 2, 2, 1, 0),
              (std::vector<std::uint32_t>{300, 400, 101, 200}));
    // Starting at column 1, 2.5 rounds to 3, NaN gives 0, 1e11 is held at the 32-bit maximum, and
    // -0.5 comes round last as 0.
    const std::vector<double> odd = {-0.5, 2.5, std::numeric_limits<double>::quiet_NaN(), 1e11};
    EXPECT_EQ(expand_black_pattern(odd, 1, 4, 0, 1),
              (std::vector<std::uint32_t>{3, 0, 4294967295u, 0}));
}

TEST(ColourLookups, CalibrationsDiagonalAndTheUnitNeutral) {
    using Matrices = std::array<std::optional<std::vector<double>>, 3>;
    // A missing matrix counts as diagonal, so three empty slots pass. A matrix that is present
    // must have nine entries: eight zeros are refused for their number.
    const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(calibrations_diagonal(Matrices{identity, std::nullopt, std::nullopt}));
    EXPECT_TRUE(calibrations_diagonal(Matrices{}));
    EXPECT_FALSE(
        calibrations_diagonal(Matrices{std::vector<double>(8, 0.0), std::nullopt, std::nullopt}));
    std::vector<double> off = identity;
    // Entry 5 is row 1, column 2. One such value in the second matrix is enough, although the
    // first is the identity.
    off[5] = 0.01;
    EXPECT_FALSE(calibrations_diagonal(Matrices{identity, off, std::nullopt}));
    std::vector<double> nan = identity;
    // A NaN off the diagonal must count as a value there, not slip through a comparison.
    nan[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(calibrations_diagonal(Matrices{std::nullopt, std::nullopt, nan}));
    EXPECT_EQ(unit_neutral(), (std::array<double, 3>{1.0, 1.0, 1.0}));
}

// ---------------------------------------------------------------------------------------------
// Lossy-DNG value maps
// ---------------------------------------------------------------------------------------------

// An opcode list written big-endian.
class OpcodeList {
public:
    // The highest byte goes first whatever the machine's own order, so 0x01030000 gives 01 03 00
    // 00. Returning the list lets calls be chained in file order.
    OpcodeList& u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    // The bit pattern is written as two words, upper half first, which makes the eight bytes
    // big-endian.
    OpcodeList& f64(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        u32(static_cast<std::uint32_t>(bits >> 32));
        return u32(static_cast<std::uint32_t>(bits));
    }
    // One MapPolynomial over a width x height plane; extra parameter bytes on request.
    OpcodeList& polynomial(std::uint32_t plane, std::vector<double> c, std::uint32_t width = 8,
                           std::uint32_t height = 6, std::uint32_t extra_bytes = 0,
                           std::array<std::uint32_t, 4> pitches_and_planes = {1, 1, 1, 0}) {
        // The coefficients run from the constant upwards, so {0, 1} is degree 1. There has to be
        // at least one, or the subtraction wraps round.
        const auto degree = static_cast<std::uint32_t>(c.size() - 1);
        // Opcode number, version, flags and parameter size. The size is nine 4-byte fields plus 8
        // bytes a coefficient: 52 for {0, 1}. Extra bytes are counted too, so the list stays well
        // formed while the size no longer fits the degree.
        u32(8)
            .u32(0x01030000)
            .u32(0)
            .u32(36 + 8 * static_cast<std::uint32_t>(c.size()) + extra_bytes);
        // The array holds Planes, RowPitch, ColPitch and Top in that order. Top is its last
        // element but the first field written, ahead of Left, Bottom and Right.
        u32(pitches_and_planes[3]).u32(0).u32(height).u32(width);
        u32(plane).u32(pitches_and_planes[0]).u32(pitches_and_planes[1]);
        u32(pitches_and_planes[2]).u32(degree);
        for (const double v : c) f64(v);
        bytes.insert(bytes.end(), extra_bytes, 0);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// The count is written as given and not derived from the body, which lets tests state more or
// fewer opcodes than there are.
std::vector<std::uint8_t> list_of(std::uint32_t count, const OpcodeList& body) {
    OpcodeList out;
    out.u32(count);
    out.bytes.insert(out.bytes.end(), body.bytes.begin(), body.bytes.end());
    return out.bytes;
}

// An accepted list turns into a word that equals no expected reason, so a missing refusal shows up
// as a readable mismatch.
std::string_view refusal(const std::expected<std::vector<PlaneTable>, RawdecError>& r) {
    return r ? std::string_view("accepted") : r.error().reason;
}

TEST(LossyDngMaps, LinearPolynomialsGive257TimesTheValue) {
    OpcodeList body;
    // The planes come as 2, 0, 1, because a map belongs to the plane its opcode names and not to
    // its place in the list.
    body.polynomial(2, {0.0, 1.0}).polynomial(0, {0.0, 1.0}).polynomial(1, {0.0, 1.0});
    const auto maps = apply_opcode_lists(list_of(3, body), 8, 6, 3);
    ASSERT_TRUE(maps) << maps.error().message();
    ASSERT_EQ(maps->size(), 3u);
    for (const PlaneTable& map : *maps) {
        // An input k stands for k / 255, and 65535 / 255 is 257, so the straight line must give
        // exactly 257 k, up to 65535 at 255.
        for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(map[k], 257 * k);
    }
}

TEST(LossyDngMaps, HornersRuleOverTheHighestCoefficientFirst) {
    OpcodeList body;
    body.polynomial(0, {0.25, 0.0, 0.5});  // 0.25 + x^2 / 2
    const auto maps = apply_opcode_lists(list_of(1, body), 8, 6, 1);
    ASSERT_TRUE(maps);
    EXPECT_EQ((*maps)[0][0], 16383);  // floor(65535 x 0.25)
    // At 255 the input is 1, the value 0.75, and 49151.25 is cut to 49151.
    EXPECT_EQ((*maps)[0][255], 49151);
    // The expected value is worked out by the same nested steps as the rule under test, since
    // another order of floating-point operations might round differently.
    EXPECT_EQ((*maps)[0][128],
              static_cast<std::uint16_t>(
                  std::floor(65535.0 * (0.25 + (128.0 / 255.0) * (0.0 + (128.0 / 255.0) * 0.5)))));
    OpcodeList degree8;
    // Nine coefficients make degree 8, the highest accepted; EveryRefusal has degree 9 on the
    // other side of the limit.
    degree8.polynomial(0, {0, 0, 0, 0, 0, 0, 0, 0, 1.0});
    EXPECT_TRUE(apply_opcode_lists(list_of(1, degree8), 8, 6, 1));
}

TEST(LossyDngMaps, EveryRefusal) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> list;
        std::uint64_t planes;
        std::string_view reason;
    };
    const auto one = [](OpcodeList body) { return list_of(1, body); };
    OpcodeList linear;
    linear.polynomial(0, {0, 1});
    std::vector<std::uint8_t> truncated = one(linear);
    // Removes half of the last coefficient while the stated parameter size stays, so the opcode
    // claims more than the list holds.
    truncated.resize(truncated.size() - 4);
    OpcodeList warp;
    // The flag that marks the opcode as optional does not help: it is refused, not skipped.
    warp.u32(1).u32(0x01030000).u32(1).u32(0);  // WarpRectilinear, optional, no parameters
    OpcodeList two_for_plane_1;
    two_for_plane_1.polynomial(1, {0, 1}).polynomial(1, {0, 1}).polynomial(0, {0, 1});
    std::vector<std::uint8_t> past_end = one(linear);
    // The list's count takes bytes 0 to 3, then number, version and flags, so the parameter size
    // is in bytes 16 to 19. Its low byte goes from 52 to 60 without a carry.
    past_end[19] += 8;  // the low byte of the parameter byte count
    // The range is judged on the scaled value: 1.0001 gives about 65541.6 at the top input, and
    // -0.0001 about -6.6 at input 0. Several cases share one reason, so the name is what tells
    // them apart.
    const std::vector<Case> cases = {
        {"an empty list with three planes", {}, 3, "a lossy DNG plane without a polynomial"},
        {"a count of 0 with one plane", {0, 0, 0, 0}, 1, "a lossy DNG plane without a polynomial"},
        {"a list of 3 bytes", {0, 0, 0}, 0, "an opcode list cut short"},
        {"coefficients cut off", truncated, 1, "an opcode past its list's end"},
        {"(0, 1.0001)", one(OpcodeList().polynomial(0, {0, 1.0001})), 1,
         "a lossy DNG's polynomial outside 0 to 65535"},
        {"(-0.0001, 1)", one(OpcodeList().polynomial(0, {-0.0001, 1})), 1,
         "a lossy DNG's polynomial outside 0 to 65535"},
        {"a NaN coefficient",
         one(OpcodeList().polynomial(0, {std::numeric_limits<double>::quiet_NaN()})), 1,
         "a lossy DNG's polynomial outside 0 to 65535"},
        {"degree 9", one(OpcodeList().polynomial(0, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0})), 1,
         "a lossy DNG polynomial not over one whole plane"},
        {"Bottom = height - 1", one(OpcodeList().polynomial(0, {0, 1}, 8, 5)), 1,
         "a lossy DNG polynomial not over one whole plane"},
        {"RowPitch 2", one(OpcodeList().polynomial(0, {0, 1}, 8, 6, 0, {1, 2, 1, 0})), 1,
         "a lossy DNG polynomial not over one whole plane"},
        {"Planes 2", one(OpcodeList().polynomial(0, {0, 1}, 8, 6, 0, {2, 1, 1, 0})), 1,
         "a lossy DNG polynomial not over one whole plane"},
        {"Top 1", one(OpcodeList().polynomial(0, {0, 1}, 8, 6, 0, {1, 1, 1, 1})), 1,
         "a lossy DNG polynomial not over one whole plane"},
        {"a plane past the planes", one(OpcodeList().polynomial(1, {0, 1})), 1,
         "a lossy DNG polynomial not over one whole plane"},
        {"8 spare parameter bytes", one(OpcodeList().polynomial(0, {0, 1}, 8, 6, 8)), 1,
         "a MapPolynomial"},
        {"parameter bytes past the list", past_end, 1, "an opcode past its list's end"},
        {"another opcode", list_of(1, warp), 1, "a lossy DNG opcode other than MapPolynomial"},
        {"two maps for plane 1", list_of(3, two_for_plane_1), 3, "a MapPolynomial"},
        {"a plane left without a map", one(linear), 2, "a lossy DNG plane without a polynomial"},
    };
    for (const Case& c : cases) {
        // The plane is 8 x 6 to agree with the defaults of polynomial; a case that passes other
        // measures is meant to miss it.
        EXPECT_EQ(refusal(apply_opcode_lists(c.list, 8, 6, c.planes)), c.reason) << c.name;
    }
}

TEST(LossyDngMaps, EmptyListsCountsAndTrailingBytes) {
    // With no planes to map, an empty list and a list with a count of 0 are both accepted and give
    // no tables. With planes, EveryRefusal expects the same lists to be refused.
    EXPECT_TRUE(apply_opcode_lists({}, 8, 6, 0)->empty());
    EXPECT_TRUE(apply_opcode_lists(std::vector<std::uint8_t>{0, 0, 0, 0}, 8, 6, 0)->empty());
    // Opcodes past the count and bytes after the last opcode are not read.
    OpcodeList body;
    // The eight bytes after the polynomial look like the start of another opcode, but the count of
    // 1 ends the reading before them.
    body.polynomial(0, {0, 1}).u32(99).u32(1);
    EXPECT_TRUE(apply_opcode_lists(list_of(1, body), 8, 6, 1));
    // A count far beyond the opcodes present ends with the list cut short.
    EXPECT_EQ(refusal(apply_opcode_lists(list_of(2, OpcodeList().polynomial(0, {0, 1})), 8, 6, 2)),
              "an opcode list cut short");
    // A huge plane count costs nothing before the maps are there.
    EXPECT_EQ(refusal(apply_opcode_lists(list_of(1, OpcodeList().polynomial(0, {0, 1})), 8, 6,
                                         std::uint64_t{1} << 40)),
              "a lossy DNG plane without a polynomial");
}

}  // namespace
}  // namespace tervix::rawdec
