// Cryptomatte picks and mattes, channel planes, the size probe and pass normalisation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "exr_support.h"
#include "input_support.h"
#include "io/exr/exr_decode.h"
#include "io/exr/exr_planes.h"
#include "support/temp_dir.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";
// Built from kData, so it must stay below it: namespace-scope objects in one source file are
// initialised in the order they are defined.
const fs::path kCrypto = kData / "exr_layers_crypto.exr";

// After a failed inspection the test continues with an empty layout, and the recorded failure
// carries the error text.
ExrPassLayout layout_of(const fs::path& path) {
    auto layout = inspect_exr_passes(path);
    EXPECT_TRUE(layout) << layout.error().fmt();
    return layout ? std::move(*layout) : ExrPassLayout{};
}

TEST(ExrPlanes, PickNamesTheObjectUnderThePixel) {
    const ExrPassLayout layout = layout_of(kCrypto);
    // The result has three outcomes, checked in turn below: a name, success without a name, and an
    // error for an unknown layer.
    const auto set = pick_cryptomatte_name(kCrypto, layout, "uCryptoAsset", 16, 16);
    ASSERT_TRUE(set) << set.error().fmt();
    EXPECT_EQ(*set, "set");
    // The rank-0 id there is the manifest's id of "set".
    const auto ids = decode_exr_part(kCrypto, 0, std::vector<std::string>{"uCryptoAsset00.red"});
    ASSERT_TRUE(ids);
    // Planes are stored row by row, so pixel (16, 16) of the 32-wide picture is sample 16 * 32 +
    // 16 = 528. The id is a bit pattern kept in a float channel, which is why the bits are
    // compared and not the float value.
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*ids)[0].data()[16 * 32 + 16]), 0x5ecc6fe8u);
    // Outside the picture: no name.
    const auto outside = pick_cryptomatte_name(kCrypto, layout, "uCryptoAsset", 32, 0);
    ASSERT_TRUE(outside);
    EXPECT_FALSE(*outside);
    const auto unknown = pick_cryptomatte_name(kCrypto, layout, "Foo", 1, 1);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().fmt(), "unsupported: no Cryptomatte layer Foo in the file");
    // Fractions of the picture, clamped.
    EXPECT_EQ(exr_pick_pixel(layout, 0.5, 0.5), (std::pair<std::uint64_t, std::uint64_t>{16, 16}));
    // 1.0 * 32 would be column 32, one past the end, so it is clamped to 31; -3.0 is clamped to
    // row 0.
    EXPECT_EQ(exr_pick_pixel(layout, 1.0, -3.0), (std::pair<std::uint64_t, std::uint64_t>{31, 0}));
}

TEST(ExrPlanes, MatteSumsTheWantedObjectsCoverage) {
    const ExrPassLayout layout = layout_of(kCrypto);
    const CryptomatteLayer& layer = layout.cryptomattes.at(0);
    const auto matte =
        read_exr_plane(kCrypto, layout, ExrMatteSelector{"uCryptoAsset", {"set", "not-there"}});
    ASSERT_TRUE(matte) << matte.error().fmt();
    ASSERT_EQ(matte->size(), 32u * 32u);
    // The expectation from the rank planes themselves.
    std::vector<std::string> names;
    // Ids go to even positions and coverages to the odd position after them. The summing loop
    // below steps by two and relies on this pairing.
    for (const CryptomatteRank& r : layer.ranks) {
        names.push_back(r.id_channel);
        names.push_back(r.coverage_channel);
    }
    const auto planes = decode_exr_part(kCrypto, 0, names);
    ASSERT_TRUE(planes);
    std::size_t covered = 0;
    for (std::size_t i = 0; i < matte->size(); ++i) {
        float sum = 0;
        for (std::size_t r = 0; r < planes->size(); r += 2) {
            if (std::bit_cast<std::uint32_t>((*planes)[r].data()[i]) == 0x5ecc6fe8u)
                sum += (*planes)[r + 1].data()[i];
        }
        // The comparison is exact, not approximate: coverages are added in rank order and the sum
        // is clamped to 0..1 only at the end.
        ASSERT_EQ((*matte)[i], std::clamp(sum, 0.0f, 1.0f)) << i;
        covered += (*matte)[i] > 0;
    }
    // Guards against an empty comparison, since a matte and an expectation that are both zero
    // everywhere would also agree.
    EXPECT_GT(covered, 0u);
    // No wanted object: all zero. Unknown layer: refused.
    const auto none = read_exr_plane(kCrypto, layout, ExrMatteSelector{"uCryptoAsset", {"x"}});
    ASSERT_TRUE(none);
    EXPECT_EQ(std::count(none->begin(), none->end(), 0.0f), 1024);
    EXPECT_EQ(read_exr_plane(kCrypto, layout, ExrMatteSelector{"Foo", {}}).error().fmt(),
              "unsupported: no Cryptomatte layer Foo in the file");
}

TEST(ExrPlanes, ChannelPlaneIsClampedToUnit) {
    test_support::TempDir dir("tervix-exr-plane");
    test::ExrTestPart part =
        test::channel_part("mask", 5, 1, Imf::FLOAT, [](int, int) { return 0; });
    // Replaces the zeros from the generator. The count must stay at five, one sample for each
    // pixel of the 5 by 1 part.
    part.channels[0].values = {-0.5f, 0.25f, 3.0f, NAN, INFINITY};
    test::write_test_exr(dir / "mask.exr", {part});
    const ExrPassLayout layout = layout_of(dir / "mask.exr");
    const auto plane = read_exr_plane(dir / "mask.exr", layout, ExrChannelSelector{"mask"});
    ASSERT_TRUE(plane) << plane.error().fmt();
    // -0.5 is raised to 0 and 3 is lowered to 1, but infinity becomes 0 like NaN: non-finite
    // samples are dropped, not clamped to the near end.
    EXPECT_EQ(*plane, (std::vector<float>{0, 0.25f, 1, 0, 0}));
}

TEST(ExrPlanes, DisplaySizeProbe) {
    EXPECT_EQ(exr_display_size(test::read_bytes(kData / "exr_multipart_beachball.exr")),
              (std::pair<std::uint32_t, std::uint32_t>{2048, 1556}));
    // Magic number, damaged header: none, not a failure.
    EXPECT_FALSE(exr_display_size(test::read_bytes(kData / "exr_piz_short.exr")));
    EXPECT_FALSE(exr_display_size(test::Bytes{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}));
}

TEST(ExrPlanes, NormalisedPasses) {
    struct Case {
        std::vector<float> in;
        bool distance;
        std::vector<float> out;
    };
    // Distances are scaled by their reciprocals, nearest to 0 and farthest to 1: for 1, 2, 4 the
    // middle one gives (1 - 0.5) / (1 - 0.25) = 0.667. A range without spread gives 1. Infinity,
    // 1e10, -1 and NaN stay out of the range and also give 1, so 1 and 2 alone span it in the
    // fourth case. Non-distance values are just clamped, with NaN again going to 1.
    const Case cases[] = {
        {{1, 2, 4}, true, {0, 0.6666667f, 1}},
        {{5, 5, 5}, true, {1, 1, 1}},
        {{0, 0}, true, {1, 1}},
        {{1, 2, INFINITY, 1e10f, -1, NAN}, true, {0, 1, 1, 1, 1, 1}},
        {{-0.5f, 1.5f, NAN, 0.25f}, false, {0, 1, 1, 0.25f}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        const auto out = normalize_pass_plane(c.in, c.distance);
        // Stops before the loop indexes both vectors; for the empty input this is the whole check.
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6) << i;
    }
}

}  // namespace
}  // namespace tervix::io
