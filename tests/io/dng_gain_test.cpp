// DNG profile gain tables: reading the table, the tone curve, the baseline exposure and the
// orientation from DNG bytes, applying them to a picture or one row of it, and the two questions
// asked of DNG files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/memory.h"
#include "input_support.h"
#include "io/dng_gain.h"

namespace tervix::io {
namespace {

using test::Bytes;

// Builds small DNG files in memory, feeds them to the gain table code and compares pixels or flags
// with values worked out by hand. A Table turns its fields into the bytes of tag 52525, and a Dng
// wraps those bytes in a TIFF directory with an orientation and an optional exposure and tone
// curve. The pixel cases then change a float picture in place through apply_dng_gain_map, while
// the probe cases write the bytes to a temporary folder first, because the probes take a path.
// Cases that need a directory Dng cannot express, such as several SubIFDs or an orientation of
// another type, use the TIFF builder directly.
class DngGain : public ::testing::Test {
protected:
    // As a fixture member, the 1 GiB budget is in place before a test body creates its first
    // picture and outlives the pictures local to that body.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
};

// Tag 52525's data in one byte order.
struct Table {
    // The defaults describe the smallest table, one grid point with gain 1, which leaves pixels as
    // they are; a test changes only the fields it is about.
    std::uint32_t v = 1, h = 1, n = 1;
    double spacing_v = 0.0, spacing_h = 0.0, origin_v = 0.0, origin_h = 0.0;
    // Weights of R, G, B, the minimum and the maximum, which pick a gain along the n axis. With n
    // = 1 there is a single gain per grid point, so zeros are enough.
    std::array<float, 5> weights{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Must hold v * h * n values, row by row with the columns inside a row: 2 x 2 x 1 takes four,
    // 3 x 4 x 2 takes 24. Nothing here checks the count.
    std::vector<float> gains{1.0f};
    bool little = true;
    // Zero bytes put after the last gain, so that the data is longer than its counts say.
    std::size_t extra_bytes = 0;

    Bytes bytes() const {
        Bytes out;
        auto put = [&](std::uint64_t value, int size) {
            for (int i = 0; i < size; ++i) {
                // Picks which byte of the value goes out next. For the 4-byte value 1,
                // little-endian shifts by 0, 8, 16, 24 and gives 1 0 0 0; big-endian shifts by 24,
                // 16, 8, 0 and gives 0 0 0 1.
                const int shift = little ? 8 * i : 8 * (size - 1 - i);
                out.push_back(static_cast<std::uint8_t>(value >> shift));
            }
        };
        // The order of the puts is the layout of the tag: 4 + 4 bytes of counts, 32 of spacings
        // and origins, 4 for n and 20 of weights make a 64-byte header, then 4 bytes a gain. The
        // default table is 68 bytes.
        put(v, 4);
        put(h, 4);
        for (double d : {spacing_v, spacing_h, origin_v, origin_h})
            put(std::bit_cast<std::uint64_t>(d), 8);
        put(n, 4);
        for (float w : weights) put(std::bit_cast<std::uint32_t>(w), 4);
        for (float g : gains) put(std::bit_cast<std::uint32_t>(g), 4);
        out.resize(out.size() + extra_bytes, 0);
        return out;
    }
};

// Lays the floats out low byte first whatever the host's order, to match the little-endian files
// the values go into.
Bytes floats_le(std::initializer_list<float> values) {
    Bytes out;
    for (float f : values) {
        const auto u = std::bit_cast<std::uint32_t>(f);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    return out;
}

// A little-endian DNG with the table in IFD0 (or, with preview_sub, only in a SubIFD flagged as a
// preview), an orientation, a baseline exposure and optionally a tone curve.
struct Dng {
    Table table;
    std::uint16_t orientation = 1;
    std::optional<std::pair<std::int32_t, std::int32_t>> exposure;
    std::optional<test::TiffBuilder::Entry> tone_curve;
    bool preview_sub = false;

    // Leaves the members untouched, so a test may call it twice on one Dng and get the same file.
    Bytes bytes() const {
        test::TiffBuilder b;
        const auto ifd0 = b.add_ifd();
        b.add_long(ifd0, 254, 0);
        b.add_short(ifd0, 274, orientation);
        const Bytes data = table.bytes();
        if (preview_sub) {
            const auto sub = b.add_ifd();
            // Bit 0 of tag 254 marks a reduced-resolution picture; IFD0 carries 0 there, the
            // full-size one.
            b.add_long(sub, 254, 1);
            b.add_bytes(sub, kProfileGainTableMapTag, 7, data);
            b.add_sub_ifds(ifd0, {sub});
        } else {
            b.add_bytes(ifd0, kProfileGainTableMapTag, 7, data);
        }
        if (exposure) {
            // Type 10 is a signed rational. The casts keep the bits of a negative numerator or
            // denominator.
            b.add_rational(ifd0, kBaselineExposureTag, 10,
                           static_cast<std::uint32_t>(exposure->first),
                           static_cast<std::uint32_t>(exposure->second));
        }
        if (tone_curve) b.add(ifd0, *tone_curve);
        return b.build();
    }
};

// The count is given apart from the value, so the caller keeps them in step: 6 FLOATs need 24
// bytes, 6 DOUBLEs need 48.
test::TiffBuilder::Entry curve_entry(std::uint16_t type, std::uint32_t count, Bytes value) {
    return {kProfileToneCurveTag, type, count, std::move(value), {}, {}};
}

// Alpha is 0.5 rather than 1 so that a gain wrongly applied to it would show.
engine::RgbaImage flat_image(std::uint64_t w, std::uint64_t h, float v) {
    return engine::RgbaImage::filled(w, h, {v, v, v, 0.5f});
}

TEST_F(DngGain, TablesAndExposuresScaleThePixels) {
    struct Case {
        const char* what;
        Dng dng;
        float in, out;
    };
    Dng gain2;
    gain2.table.gains = {2.0f};
    Dng exposure1;
    // An exposure of 1/1 is one stop, a factor of 2 on top of the table's gain of 1: 0.2 becomes
    // 0.4.
    exposure1.exposure = std::pair{1, 1};
    Dng big_endian_table;
    big_endian_table.table.gains = {3.0f};
    // Only the table's own data turns big-endian; the directory around it stays little-endian.
    big_endian_table.table.little = false;
    Dng too_long;
    too_long.table.gains = {2.0f};
    // 69 bytes where the counts call for 68: the whole table is ignored and the pixel stays 0.2.
    too_long.table.extra_bytes = 1;
    Dng preview_only;
    preview_only.table.gains = {0.5f};
    preview_only.preview_sub = true;
    const Case cases[] = {
        {"a 1x1x1 table with gain 2", gain2, 0.2f, 0.4f},
        {"all gains 1 with BaselineExposure 1", exposure1, 0.2f, 0.4f},
        {"a big-endian table in a little-endian file", big_endian_table, 0.1f, 0.3f},
        {"a table one byte too long", too_long, 0.2f, 0.2f},
        {"a table only in a preview SubIFD", preview_only, 0.2f, 0.1f},
    };
    for (const Case& c : cases) {
        engine::RgbaImage image = flat_image(5, 4, c.in);
        apply_dng_gain_map(image, c.dng.bytes());
        for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(image.pixel(2, 3)[ch], c.out) << c.what;
        EXPECT_EQ(image.pixel(2, 3)[3], 0.5f) << c.what;
    }
}

TEST_F(DngGain, GainsAreCleanedAndAFlatAxisPlaysNoPart) {
    Table t;
    t.v = 2;
    t.spacing_v = 0.0;  // no vertical spacing: only row 0 counts
    // Row 0 holds the two values to clean, a negative that becomes 0 and a NaN that becomes 1. Row
    // 1 holds 5s, which would brighten the lower rows if the vertical axis were used.
    t.gains = {-1.5f, std::nanf(""), 5.0f, 5.0f};
    t.h = 2;
    t.spacing_h = 1.0;
    const auto parsed = parse_profile_gain_table(t.bytes(), true);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->gains[0], 0.0f);
    EXPECT_EQ(parsed->gains[1], 1.0f);
    Dng dng;
    dng.table = t;
    engine::RgbaImage image = flat_image(2, 10, 0.5f);
    apply_dng_gain_map(image, dng.bytes());
    // Column 0 sits at u = 0.25: 0.75 x gain 0 + 0.25 x gain 1 on every row.
    for (std::uint64_t y : {0u, 9u}) EXPECT_FLOAT_EQ(image.pixel(0, y)[0], 0.5f * 0.25f);
}

TEST_F(DngGain, OrientationSixTurnsTheStoredLeftThirdToTheTop) {
    Dng dng;
    dng.orientation = 6;
    dng.table.h = 3;
    dng.table.spacing_h = 0.5;  // columns at 0, 0.5 and 1 of the stored width
    dng.table.gains = {0.25f, 1.0f, 1.0f};
    // A displayed 30 x 60 picture (stored 60 x 30).
    engine::RgbaImage image = flat_image(30, 60, 0.8f);
    apply_dng_gain_map(image, dng.bytes());
    // Row 1 of 60 has its centre at 1.5 / 60 = 0.025 of the stored width, 5% of the way from
    // column 0 to column 1. The gain is 0.25 + 0.05 x 0.75 = 0.2875, and 0.8 becomes 0.23.
    EXPECT_LT(image.pixel(15, 1)[0], 0.3f);                        // top: darkened
    EXPECT_FLOAT_EQ(image.pixel(15, 59)[0], 0.8f);                 // bottom: unchanged
    EXPECT_FLOAT_EQ(image.pixel(0, 1)[0], image.pixel(29, 1)[0]);  // across a row: the same
}

TEST_F(DngGain, AnOrientationIsElementZeroClampedAndOneWhenUnreadable) {
    struct Case {
        const char* what;
        std::uint16_t type;
        Bytes value;
        std::uint16_t orientation;
    };
    const Case cases[] = {
        {"a SHORT 6", 3, {6, 0}, 6},
        {"a FLOAT 8", 11, floats_le({8.0f}), 8},
        {"a FLOAT below 0", 11, floats_le({-3.0f}), 0},
        {"a FLOAT past 65535", 11, floats_le({1e9f}), 65535},
        {"a FLOAT NaN", 11, floats_le({std::nanf("")}), 1},
    };
    for (const Case& c : cases) {
        Dng dng;
        // Built by hand because Dng writes the orientation as a SHORT, and these cases need other
        // types; dng only lends its default table.
        test::TiffBuilder b;
        const auto ifd0 = b.add_ifd();
        b.add_long(ifd0, 254, 0);
        b.add(ifd0, {274, c.type, 1, c.value, {}, {}});
        b.add_bytes(ifd0, kProfileGainTableMapTag, 7, dng.table.bytes());
        const auto render = read_dng_gain_table(b.build());
        ASSERT_TRUE(render) << c.what;
        EXPECT_EQ(render->orientation, c.orientation) << c.what;
    }
}

TEST_F(DngGain, ABandGetsTheRowsOfTheWholeImage) {
    Dng dng;
    dng.table.v = 3;
    dng.table.h = 4;
    // Two gains per grid point make the gain depend on the pixel's own value as well as its place,
    // so the band has to match in both.
    dng.table.n = 2;
    dng.table.spacing_v = 0.5;
    dng.table.spacing_h = 1.0 / 3.0;
    dng.table.weights = {0.3f, 0.5f, 0.2f, 0.0f, 0.0f};
    dng.table.gains.clear();
    for (int i = 0; i < 24; ++i) dng.table.gains.push_back(0.5f + 0.05f * static_cast<float>(i));
    const Bytes bytes = dng.bytes();
    engine::RgbaImage whole = engine::RgbaImage::create(16, 4000);
    // 97 shares no factor with the 64 floats of a row, so neighbouring rows differ and a row taken
    // from the wrong place shows.
    for (std::size_t i = 0; i < whole.data.size(); ++i)
        whole.data[i] = static_cast<float>(i % 97) / 97.0f;
    // The gain map is applied in place, so the bands need a copy of the values from before it.
    const engine::RgbaImage original = whole.clone();
    apply_dng_gain_map(whole, bytes);
    const auto render = read_dng_gain_table(bytes);
    ASSERT_TRUE(render);
    for (std::uint64_t row = 1000; row < 1010; ++row) {
        std::vector<float> band(original.row(row), original.row(row) + 64);
        // The band holds one row, but its place in the grid comes from its row number and the full
        // 4000 rows. Numbered from 0 instead, it would get the gains of the top edge.
        apply_gain_table_row(*render, band, row, 16, 4000, 1.0f, 2.0f);
        EXPECT_EQ(std::memcmp(band.data(), whole.row(row), 64 * sizeof(float)), 0) << row;
    }
}

TEST_F(DngGain, ToneCurvesAreUsedOnlyWhenWellFormed) {
    const Bytes points = floats_le({0.0f, 0.0f, 0.5f, 0.8f, 1.0f, 1.0f});
    struct Case {
        const char* what;
        test::TiffBuilder::Entry entry;
        bool used;
    };
    Bytes decreasing = floats_le({0.0f, 0.0f, 0.6f, 0.8f, 0.5f, 1.0f});
    // 48 bytes are the right length for six DOUBLEs, so the type alone is what rules this curve
    // out.
    Bytes doubles(48, 0);
    const Case cases[] = {
        {"FLOAT pairs", curve_entry(11, 6, points), true},
        {"DOUBLE values", curve_entry(12, 6, doubles), false},
        {"three values", curve_entry(11, 3, floats_le({0.0f, 0.0f, 1.0f})), false},
        {"x decreasing", curve_entry(11, 6, decreasing), false},
    };
    for (const Case& c : cases) {
        Dng dng;
        dng.tone_curve = c.entry;
        // Grey after the gain: all three channels take the curve's value at R.
        engine::RgbaImage image = flat_image(3, 3, 0.5f);
        apply_dng_gain_map(image, dng.bytes());
        EXPECT_FLOAT_EQ(image.pixel(1, 1)[1], c.used ? 0.8f : 0.5f) << c.what;
        // Asks the curve reader as well, so that a curve it turns down is also one that the
        // picture does not get.
        EXPECT_EQ(dng_profile_tone_curve(dng.bytes()).has_value(), c.used) << c.what;
    }
    // A DNG camera profile (magic 17234) carries its curve too.
    Dng profile;
    profile.tone_curve = curve_entry(11, 6, points);
    Bytes bytes = profile.bytes();
    // Bytes 2 and 3 are the TIFF magic number; 0x52 0x43 read little-endian is 0x4352 = 17234, in
    // place of the usual 42.
    bytes[2] = 0x52;
    bytes[3] = 0x43;
    const auto curve = dng_profile_tone_curve(bytes);
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->size(), 3u);
    EXPECT_EQ((*curve)[1], std::make_pair(0.5f, 0.8f));
    // A colourful pixel keeps its hue: the curve maps the extremes, the middle follows.
    Dng dng;
    dng.tone_curve = curve_entry(11, 6, points);
    engine::RgbaImage image = engine::RgbaImage::filled(1, 1, {0.5f, 0.25f, 0.0f, 1.0f});
    apply_dng_gain_map(image, dng.bytes());
    EXPECT_FLOAT_EQ(image.pixel(0, 0)[0], 0.8f);
    // The middle channel keeps its relative place between the extremes: 0.25 is halfway from 0 to
    // 0.5, so it lands halfway from 0 to 0.8.
    EXPECT_FLOAT_EQ(image.pixel(0, 0)[1], 0.4f);
    EXPECT_FLOAT_EQ(image.pixel(0, 0)[2], 0.0f);
}

TEST_F(DngGain, ProbeReadsOnlyTheDirectories) {
    test::TempDir dir;
    Dng both;
    both.tone_curve = curve_entry(11, 6, floats_le({0.0f, 0.0f, 0.5f, 0.8f, 1.0f, 1.0f}));
    Dng table_in_sub;
    table_in_sub.preview_sub = true;
    struct Case {
        const char* name;
        Bytes bytes;
        // First whether a gain table was found, in IFD0 or a SubIFD, then whether there is a
        // usable tone curve.
        std::pair<bool, bool> flags;
    };
    const Case cases[] = {
        {"both.dng", both.bytes(), {true, true}},
        {"sub.dng", table_in_sub.bytes(), {true, false}},
        {"none.dng", test::text_bytes("II*\0 not a directory"), {false, false}},
    };
    for (const Case& c : cases) {
        test::write_bytes(dir / c.name, c.bytes);
        EXPECT_EQ(probe_dng_gain_table(dir / c.name), c.flags) << c.name;
    }
    EXPECT_TRUE(dng_has_gain_table_and_tone_curve(dir / "both.dng"));
    EXPECT_FALSE(dng_has_gain_table_and_tone_curve(dir / "sub.dng"));
    // A file that cannot be opened answers no to both questions instead of giving an error.
    EXPECT_EQ(probe_dng_gain_table(dir / "missing.dng"), std::make_pair(false, false));
}

// IFD0 with `subs` SubIFDs, the gain table only in the one at `table_at`, and the given
// ProfileToneCurve entries of IFD0 in order.
Bytes probe_file(std::size_t subs, std::size_t table_at,
                 std::vector<test::TiffBuilder::Entry> curves = {}) {
    test::TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    std::vector<std::size_t> children;
    for (std::size_t i = 0; i < subs; ++i) {
        const auto sub = b.add_ifd();
        b.add_long(sub, 254, 1);
        // table_at counts from 0 and must be below subs, or no directory gets the table.
        if (i == table_at) b.add_bytes(sub, kProfileGainTableMapTag, 7, Table{}.bytes());
        children.push_back(sub);
    }
    b.add_sub_ifds(ifd0, children);
    // Entries with the same tag are added one after another, which is how a test gets two tone
    // curves into IFD0.
    for (auto& curve : curves) b.add(ifd0, std::move(curve));
    return b.build();
}

TEST_F(DngGain, ProbeFollowsSubIfdListsAndCurveCounts) {
    // Two points, the shortest curve that counts; the cases with three values or two fall below
    // it.
    const Bytes four = floats_le({0.0f, 0.0f, 1.0f, 1.0f});
    struct Case {
        const char* name;
        Bytes bytes;
        std::pair<bool, bool> flags;
    };
    const Case cases[] = {
        {"third_of_three.dng", probe_file(3, 2), {true, false}},
        {"last_of_sixteen.dng", probe_file(16, 15), {true, false}},
        // A list longer than 16 gives no SubIFD to look in.
        {"first_of_seventeen.dng", probe_file(17, 0), {false, false}},
        {"three_values.dng",
         probe_file(1, 0, {curve_entry(11, 3, floats_le({0.0f, 0.0f, 1.0f}))}),
         {true, false}},
        {"four_values.dng", probe_file(1, 0, {curve_entry(11, 4, four)}), {true, true}},
        // The last ProfileToneCurve entry decides.
        {"long_then_short.dng",
         probe_file(1, 0, {curve_entry(11, 4, four), curve_entry(11, 2, floats_le({0.0f, 1.0f}))}),
         {true, false}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        test::write_bytes(dir / c.name, c.bytes);
        EXPECT_EQ(probe_dng_gain_table(dir / c.name), c.flags) << c.name;
    }
}

}  // namespace
}  // namespace tervix::io
