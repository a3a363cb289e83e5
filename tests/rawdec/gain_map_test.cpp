// DNG gain maps and radial vignettes: the opcode walk and the parameter checks (the exact byte
// count of a map, compared as a count of gains so that a huge point count cannot wrap), the
// mosaic correction about the black level, and the per-pixel corrections of finished pixels.
#include "rawdec/gain_map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The shift runs from 24 down to 0, so the most significant byte goes first whatever the host's
// byte order.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// The double's own bits are written, not a converted value, again with the highest byte first.
void put64(Bytes& b, double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// The defaults make a valid map of one gain over an 8 x 8 area, so a test changes just the fields
// it is about. Nothing ties gains to the point counts: change both together unless the mismatch is
// the point of the test.
struct MapFields {
    std::uint32_t top = 0, left = 0, bottom = 8, right = 8;
    std::uint32_t plane = 0, planes = 1, row_pitch = 1, col_pitch = 1;
    std::uint32_t points_v = 1, points_h = 1;
    double spacing_v = 1.0, spacing_h = 1.0, origin_v = 0.0, origin_h = 0.0;
    std::uint32_t map_planes = 1;
    std::vector<float> gains = {2.0f};
};

// The field order here is the layout the parser reads. Ten words, four doubles and the count of
// map planes make 40 + 32 + 4 = 76 bytes, and each gain adds four.
Bytes map_parameters(const MapFields& m) {
    Bytes b;
    for (const std::uint32_t v : {m.top, m.left, m.bottom, m.right, m.plane, m.planes, m.row_pitch,
                                  m.col_pitch, m.points_v, m.points_h}) {
        put32(b, v);
    }
    for (const double d : {m.spacing_v, m.spacing_h, m.origin_v, m.origin_h}) put64(b, d);
    put32(b, m.map_planes);
    for (const float g : m.gains) put32(b, std::bit_cast<std::uint32_t>(g));
    return b;
}

// A list of (id, parameters), declaring `declared` opcodes (0: as many as given).
Bytes opcode_list(const std::vector<std::pair<std::uint32_t, Bytes>>& ops,
                  std::uint32_t declared = 0) {
    Bytes b;
    // A declared count above the number given makes a list that promises opcodes its bytes do not
    // hold.
    put32(b, declared != 0 ? declared : static_cast<std::uint32_t>(ops.size()));
    for (const auto& [id, params] : ops) {
        put32(b, id);
        put32(b, 0x01030000);
        put32(b, 0);
        // The parameter size lets the walk step over an opcode it does not take, so it must be the
        // true count of the bytes that follow.
        put32(b, static_cast<std::uint32_t>(params.size()));
        b.insert(b.end(), params.begin(), params.end());
    }
    return b;
}

// Seven doubles, 56 bytes: the five coefficients, then the centre as fractions of the picture.
Bytes radial_parameters(std::array<double, 5> k, double cx, double cy) {
    Bytes b;
    for (const double v : k) put64(b, v);
    put64(b, cx);
    put64(b, cy);
    return b;
}

TEST(GainMapParsing, ByteCountMustBeExactlyTheFixedPartAndFourBytesAGain) {
    MapFields fields;
    fields.points_v = 2;
    fields.points_h = 3;
    fields.gains.assign(6, 1.5f);
    const Bytes exact = map_parameters(fields);
    ASSERT_EQ(exact.size(), 76u + 24u);
    EXPECT_TRUE(parse_gain_map(exact));
    Bytes shorter(exact.begin(), exact.end() - 4);
    EXPECT_FALSE(parse_gain_map(shorter));
    // One gain too many is refused just as one too few is, so the count is compared for equality
    // and not as a minimum.
    Bytes longer = exact;
    put32(longer, 0);
    EXPECT_FALSE(parse_gain_map(longer));
    // 2^31 x 2^31 points: four bytes a gain wraps to 0 in 64 bits; the map still needs its gains.
    MapFields huge;
    huge.points_v = 1u << 31;
    huge.points_h = 1u << 31;
    // With no gains the parameters are just the 76 fixed bytes, the very size a wrapped product
    // would ask for.
    huge.gains.clear();
    EXPECT_FALSE(parse_gain_map(map_parameters(huge)));
    MapFields none;
    // No points and no gains agree in byte count, so this refusal has to come from the zero
    // itself.
    none.points_v = 0;
    none.gains.clear();
    EXPECT_FALSE(parse_gain_map(map_parameters(none)));
    MapFields nan;
    // The size is right here and in the next case; the values alone, a gain or a spacing that is
    // not finite, are refused.
    nan.gains = {std::numeric_limits<float>::quiet_NaN()};
    EXPECT_FALSE(parse_gain_map(map_parameters(nan)));
    MapFields spacing;
    spacing.spacing_h = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(parse_gain_map(map_parameters(spacing)));
    MapFields pitch;
    // A pitch of 0 is read as 1 instead of being refused, since a step of 0 would never leave the
    // first row.
    pitch.row_pitch = 0;
    const auto p = parse_gain_map(map_parameters(pitch));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->row_pitch, 1u);
}

TEST(GainMapParsing, ListsKeepTheAcceptedOpcodesInOrderAndStopAtACut) {
    MapFields a;
    a.gains = {1.25f};
    MapFields bad = a;
    bad.gains = {std::numeric_limits<float>::infinity()};
    MapFields b = a;
    b.gains = {3.0f};
    // Five opcodes are given and nine declared, so the walk has to end with the bytes. The
    // infinite gain drops its own map and not the ones after it.
    const Bytes list = opcode_list({{9, map_parameters(a)},
                                    {4, Bytes(8, 0)},
                                    {9, map_parameters(bad)},
                                    {3, radial_parameters({0.1, 0, 0, 0, 0}, 0.5, 0.5)},
                                    {9, map_parameters(b)}},
                                   9);
    const auto maps = collect_gain_maps(list);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].gains, std::vector<float>{1.25f});
    EXPECT_EQ(maps[1].gains, std::vector<float>{3.0f});
    // The two good maps and the vignette between them; opcode 4 and the bad map are passed over.
    EXPECT_EQ(collect_pixel_corrections(list).size(), 3u);
    Bytes cut = list;
    cut.resize(cut.size() - 3);  // the last map's parameters cut short
    EXPECT_EQ(collect_gain_maps(cut).size(), 1u);
    EXPECT_TRUE(collect_gain_maps(Bytes{0, 0}).empty());
    // 48 bytes are six doubles, one short of a vignette's seven.
    EXPECT_FALSE(parse_pixel_correction(3, Bytes(48, 0)));
}

TEST(GainMapMosaic, MapsScaleAboutTheBlackLevelOnTheirPlaneAndPitch) {
    std::vector<std::uint16_t> mosaic(4 * 4, 1000);
    // Index 5 is row 1, column 1. Doubled about 100, its 50 becomes 100 + 2 x (50 - 100) = 0,
    // while 1000 becomes 100 + 2 x 900 = 1900.
    mosaic[5] = 50;  // below the black level
    const std::vector<std::uint32_t> black = {100};
    const BlackPattern pattern{black, 1, 1};
    GainMap twice = *parse_gain_map(map_parameters(MapFields{}));
    // From top and left 1 in steps of 2 the map covers rows and columns 1 and 3. Its area still
    // ends at 8, past the 4 x 4 mosaic, and has to be held to the mosaic.
    twice.row_pitch = 2;
    twice.col_pitch = 2;
    twice.top = 1;
    twice.left = 1;
    GainMap other_plane = twice;
    other_plane.plane = 1;
    GainMap no_planes = twice;
    no_planes.planes = 0;
    const std::vector<GainMap> maps = {twice, other_plane, no_planes};
    // The returned count takes in just the first map. Had one of the others been applied too, the
    // covered samples would be 3700.
    EXPECT_EQ(apply_gain_maps(maps, mosaic, 4, 4, pattern), 1u);
    for (std::uint64_t y = 0; y < 4; ++y) {
        for (std::uint64_t x = 0; x < 4; ++x) {
            const bool covered = y % 2 == 1 && x % 2 == 1;
            const std::uint16_t expected = covered ? (y == 1 && x == 1 ? 0 : 1900) : 1000;
            EXPECT_EQ(mosaic[y * 4 + x], expected) << y << "," << x;
        }
    }
    std::vector<std::uint16_t> same(4, 777);
    GainMap unit = *parse_gain_map(map_parameters(MapFields{.gains = {1.0f}}));
    const std::vector<GainMap> units = {unit};
    apply_gain_maps(units, same, 2, 2, pattern);
    EXPECT_EQ(same, std::vector<std::uint16_t>(4, 777));
}

TEST(GainMapAxis, PositionsAreFractionsOfTheExtentAndSpacingBelowZeroPinsTheFirstPoint) {
    const auto middle = gain_map_axis(50, 100, 0.0, 0.25, 5);
    EXPECT_EQ(middle.index, 2u);
    EXPECT_DOUBLE_EQ(middle.fraction, 0.0);
    // 60 of 100 is 0.6 of the extent, and 0.6 / 0.25 = 2.4: point 2 and 0.4 of the way to point 3.
    const auto between = gain_map_axis(60, 100, 0.0, 0.25, 5);
    EXPECT_EQ(between.index, 2u);
    EXPECT_NEAR(between.fraction, 0.4, 1e-12);
    EXPECT_EQ(gain_map_axis(99, 100, 0.0, 0.0, 5).index, 0u);
    EXPECT_EQ(gain_map_axis(99, 100, 0.0, -1.0, 5).index, 0u);
    // 0.99 / 0.01 = 99 lies far past the last of five points, so the position is held at index 4
    // with no fraction left to reach for a sixth.
    const auto past = gain_map_axis(99, 100, 0.0, 0.01, 5);
    EXPECT_EQ(past.index, 4u);
    EXPECT_DOUBLE_EQ(past.fraction, 0.0);
}

TEST(PixelGains, VignetteCornerGainIsOnePlusTheCoefficientsAndTheCentreIsUntouched) {
    const std::array<double, 5> k = {0.1, 0.02, 0.003, 0.0004, 0.00005};
    const std::vector<PixelCorrection> list = {RadialVignette{k, 0.5, 0.5}};
    const auto prepared = prepare_pixel_corrections(list, 100, 60, 3);
    ASSERT_EQ(prepared.size(), 1u);
    std::array<std::uint16_t, 3> corner = {10000, 20000, 30000};
    // The corner is the farthest point from the centre, at distance 1, so every power of it is 1
    // and the coefficients simply add up to a gain of 1.12345.
    apply_pixel_gains(prepared, 0, 0, corner);
    const double g = 1.0 + 0.1 + 0.02 + 0.003 + 0.0004 + 0.00005;
    EXPECT_EQ(corner[0], static_cast<std::uint16_t>(std::lround(10000 * g)));
    EXPECT_EQ(corner[2], static_cast<std::uint16_t>(std::lround(30000 * g)));
    std::array<std::uint16_t, 3> centre = {10000, 20000, 30000};
    // The position is given as row, then column: 30 and 50 are the middle of a picture 100 wide
    // and 60 high.
    apply_pixel_gains(prepared, 30, 50, centre);
    EXPECT_EQ(centre, (std::array<std::uint16_t, 3>{10000, 20000, 30000}));
    const std::vector<PixelCorrection> zero = {RadialVignette{{}, 0.5, 0.5}};
    std::array<std::uint16_t, 3> same = {1, 2, 3};
    apply_pixel_gains(prepare_pixel_corrections(zero, 100, 60, 3), 0, 0, same);
    EXPECT_EQ(same, (std::array<std::uint16_t, 3>{1, 2, 3}));
}

TEST(PixelGains, MapsCorrectTheirPlanesOnly) {
    struct Case {
        std::uint32_t plane, planes, map_planes;
        std::array<std::uint16_t, 3> expected;
    };
    // With one map plane for three planes, its gain serves them all. With two map planes from
    // plane 1, channel 1 takes the first gain and channel 2 the second: 100, 200, 300.
    const std::vector<Case> cases = {
        {3, 1, 1, {100, 100, 100}},  // dropped on three channels
        {0, 1, 1, {200, 100, 100}},
        {0, 3, 1, {200, 200, 200}},
        {1, 2, 2, {100, 200, 300}},
    };
    for (const Case& c : cases) {
        MapFields fields;
        fields.plane = c.plane;
        fields.planes = c.planes;
        fields.map_planes = c.map_planes;
        // One point on each of two map planes needs two gains, or the parser would refuse the byte
        // count.
        fields.gains =
            c.map_planes == 2 ? std::vector<float>{2.0f, 3.0f} : std::vector<float>{2.0f};
        const std::vector<PixelCorrection> list = {*parse_gain_map(map_parameters(fields))};
        const auto prepared = prepare_pixel_corrections(list, 8, 8, 3);
        EXPECT_EQ(prepared.size(), c.plane >= 3 ? 0u : 1u);
        std::array<std::uint16_t, 3> v = {100, 100, 100};
        apply_pixel_gains(prepared, 2, 2, v);
        EXPECT_EQ(v, c.expected) << c.plane << " " << c.planes << " " << c.map_planes;
    }
}

}  // namespace
}  // namespace tervix::rawdec
