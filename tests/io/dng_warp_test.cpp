// DNG lens warp parameters read from crafted DNG directory trees in both byte orders.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "input_support.h"
#include "io/dng_warp.h"

namespace tervix::io {
namespace {

using test::Bytes;
using test::TiffBuilder;

// The shifts 24, 16, 8, 0 emit the most significant byte first whatever the host's order: 600
// becomes 00 00 02 58.
void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// bit_cast keeps the exact bit pattern, so the NaN centre used below reaches the reader as a NaN.
void put_be64(Bytes& out, double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

struct Opcode {
    std::uint32_t id = 1;
    Bytes params;
};

// WarpRectilinear parameters; byte_count overrides the length the header states.
Bytes warp_params(const std::vector<WarpPlane>& planes, double cx, double cy,
                  std::optional<std::uint32_t> planes_field = std::nullopt) {
    // A block holds the plane count, six doubles a plane and the centre, so n planes take 4 + 48n
    // + 16 bytes: 68 for one plane, 164 for three.
    Bytes p;
    // planes_field replaces only the stated count. The planes written still follow the vector,
    // which lets a test make the two disagree.
    put_be32(p, planes_field.value_or(static_cast<std::uint32_t>(planes.size())));
    for (const WarpPlane& w : planes) {
        for (double v : {w.kr0, w.kr1, w.kr2, w.kr3, w.kt0, w.kt1}) put_be64(p, v);
    }
    put_be64(p, cx);
    put_be64(p, cy);
    return p;
}

// An OpcodeList3 (big-endian whatever the file's order).
Bytes opcode_list(const std::vector<Opcode>& ops) {
    Bytes out;
    put_be32(out, static_cast<std::uint32_t>(ops.size()));
    for (const Opcode& op : ops) {
        put_be32(out, op.id);
        put_be32(out, 0x01030000);
        put_be32(out, 0);
        // The size comes from the actual parameter bytes, so every opcode can be stepped over
        // correctly even when its contents are malformed.
        put_be32(out, static_cast<std::uint32_t>(op.params.size()));
        out.insert(out.end(), op.params.begin(), op.params.end());
    }
    return out;
}

// kt0 and kt1 differ in value, so a swap and a sign change can be told apart in the orientation
// tests.
const WarpPlane kPlane{1.0, -0.02, 0.003, 0.0, 0.01, 0.02};

// IFD0 the main image with the list (and an orientation when given).
Bytes main_image_dng(bool little, const Bytes& list, std::uint16_t orientation = 0) {
    TiffBuilder b(little);
    const auto i0 = b.add_ifd();
    b.add_long(i0, 254, 0);
    b.add_long(i0, 256, 600);
    b.add_long(i0, 257, 400);
    // Orientation 0 stands for no tag at all, not for a tag with the value 0.
    if (orientation) b.add_short(i0, 274, orientation);
    // The list goes in as type 7, opaque bytes, so it stays big-endian even when the directory
    // around it is little-endian.
    b.add_bytes(i0, 51022, 7, list);
    return b.build();
}

TEST(DngWarp, ReadsTheOpcodeBigEndianInEitherFileOrder) {
    const Bytes list = opcode_list({{1, warp_params({kPlane}, 0.4, 0.5)}});
    for (bool little : {true, false}) {
        const auto warp = read_dng_warp_rectilinear(main_image_dng(little, list));
        ASSERT_TRUE(warp.has_value()) << little;
        EXPECT_EQ(*warp, (WarpRectilinear{{kPlane}, 0.4, 0.5}));
    }
}

TEST(DngWarp, OrientationTurnsCentreAndTangentialTerms) {
    // Two planes are given so that a turn applied to the first one only would fail the loop below.
    const Bytes list = opcode_list({{1, warp_params({kPlane, kPlane}, 0.4, 0.5)}});
    // Orientation 6 maps the centre (x, y) to (1 - y, x), so (0.4, 0.5) becomes (0.5, 0.4). The
    // tangential pair (0.01, 0.02) becomes (0.02, -0.01).
    const auto warp = read_dng_warp_rectilinear(main_image_dng(true, list, 6));
    ASSERT_TRUE(warp.has_value());
    EXPECT_DOUBLE_EQ(warp->cx, 0.5);
    EXPECT_DOUBLE_EQ(warp->cy, 0.4);
    ASSERT_EQ(warp->planes.size(), 2u);
    for (const WarpPlane& p : warp->planes) {
        EXPECT_DOUBLE_EQ(p.kt0, 0.02);
        EXPECT_DOUBLE_EQ(p.kt1, -0.01);
        EXPECT_DOUBLE_EQ(p.kr1, -0.02);  // radial terms stay
    }

    // Mirroring x negates kt1 and mirroring y negates kt0; orientations 5 to 8 also swap the pair.
    // As cy is 0.5, a vertical flip leaves the centre alone and shows only in the sign of kt0.
    // Value 9 is outside the valid range and acts like 1.
    struct Case {
        std::uint16_t o;
        double cx, cy, kt0, kt1;
    };
    const Case cases[] = {
        {1, 0.4, 0.5, 0.01, 0.02},   {2, 0.6, 0.5, 0.01, -0.02}, {3, 0.6, 0.5, -0.01, -0.02},
        {4, 0.4, 0.5, -0.01, 0.02},  {5, 0.5, 0.4, 0.02, 0.01},  {6, 0.5, 0.4, 0.02, -0.01},
        {7, 0.5, 0.6, -0.02, -0.01}, {8, 0.5, 0.6, -0.02, 0.01}, {9, 0.4, 0.5, 0.01, 0.02},
    };
    for (const Case& c : cases) {
        const auto turned = orient_warp({{kPlane}, 0.4, 0.5}, c.o);
        EXPECT_NEAR(turned.cx, c.cx, 1e-12) << c.o;
        EXPECT_NEAR(turned.cy, c.cy, 1e-12) << c.o;
        EXPECT_DOUBLE_EQ(turned.planes[0].kt0, c.kt0) << c.o;
        EXPECT_DOUBLE_EQ(turned.planes[0].kt1, c.kt1) << c.o;
    }
}

TEST(DngWarp, FindsTheWarpAfterOtherOpcodes) {
    Bytes fix_bad(8, 0);  // FixBadPixelsConstant parameters
    // The third entry is another warp with no planes. Getting one plane back shows that the first
    // warp is the one used.
    const Bytes list = opcode_list(
        {{4, fix_bad}, {1, warp_params({kPlane}, 0.5, 0.5)}, {1, warp_params({}, 0, 0)}});
    const auto warp = read_dng_warp_rectilinear(main_image_dng(true, list));
    ASSERT_TRUE(warp.has_value());
    EXPECT_EQ(warp->planes.size(), 1u);
}

TEST(DngWarp, MalformedOrIdentityWarpsGiveNone) {
    const WarpPlane identity{};
    Bytes short_params = warp_params({kPlane, kPlane, kPlane}, 0.5, 0.5);
    // This leaves 156 of the 164 bytes: the last 8, which hold cy, are gone while the count still
    // says three planes.
    short_params.resize(48 * 3 + 12);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The identity case has an off-centre point, which does not make it a warp worth returning.
    // The last entry is shorter than the list's own four-byte count.
    const Bytes cases[] = {
        opcode_list({{1, warp_params({kPlane, kPlane, kPlane, kPlane, kPlane}, 0.5, 0.5)}}),
        opcode_list({{1, short_params}}),
        opcode_list({{1, warp_params({identity, identity}, 0.3, 0.7)}}),
        opcode_list({{1, warp_params({kPlane}, nan, 0.5)}}),
        opcode_list({{1, warp_params({kPlane}, 0.5, 0.5, 0)}}),
        opcode_list({{4, Bytes(8, 0)}}),
        opcode_list({}),
        Bytes{0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(read_dng_warp_rectilinear(main_image_dng(true, cases[i])).has_value()) << i;
    // The header has 43 where classic TIFF has 42.
    EXPECT_FALSE(read_dng_warp_rectilinear(Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}).has_value());
    EXPECT_FALSE(read_dng_warp_rectilinear(Bytes{}).has_value());
}

TEST(DngWarp, MainImageIsTheLargestNonReducedDirectory) {
    const Bytes list = opcode_list({{1, warp_params({kPlane}, 0.25, 0.5)}});
    {
        // IFD0 a thumbnail, the full-size image in a SubIFD with the list.
        TiffBuilder b;
        const auto i0 = b.add_ifd();
        const auto sub = b.add_ifd();
        b.add_long(i0, 254, 1);
        b.add_long(i0, 256, 160);
        b.add_long(i0, 257, 120);
        b.add_sub_ifds(i0, {sub});
        b.add_long(sub, 254, 0);
        b.add_long(sub, 256, 6000);
        b.add_long(sub, 257, 4000);
        b.add_bytes(sub, 51022, 7, list);
        const auto warp = read_dng_warp_rectilinear(b.build());
        ASSERT_TRUE(warp.has_value());
        EXPECT_DOUBLE_EQ(warp->cx, 0.25);
    }
    {
        // Two main images of equal area, only the one found second with a warp: none.
        TiffBuilder b;
        const auto i0 = b.add_ifd();
        const auto sub = b.add_ifd();
        // Both areas are 240000 pixels. IFD0, found first, keeps the tie, and the reader does not
        // fall back to the SubIFD's list.
        b.add_long(i0, 256, 600);
        b.add_long(i0, 257, 400);
        b.add_sub_ifds(i0, {sub});
        b.add_long(sub, 256, 400);
        b.add_long(sub, 257, 600);
        b.add_bytes(sub, 51022, 7, list);
        EXPECT_FALSE(read_dng_warp_rectilinear(b.build()).has_value());
    }
}

}  // namespace
}  // namespace tervix::io
