// Bright-spot detection: its options, the working size and its area weights, the regions and the
// ranking of the spots.
#include "engine/flare_spots.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

// A 640 x 640 picture (the working size itself, so the working picture is the picture) of a dim
// background with bright squares of the given corners and sides.
struct Square {
    // Corner and side are in pixels from the top left, and picture_with does no range check, so x
    // + side and y + side must stay within the picture.
    std::uint64_t x, y, side;
    // The red value; green gets half of it and blue a quarter.
    float value;
};
// Squares are written in list order, so a later one overwrites an earlier one where they overlap.
// They should cover far less than half of the picture, so that the median luminance stays that of
// the background.
RgbaImage picture_with(std::initializer_list<Square> squares, std::uint64_t w = 640,
                       std::uint64_t h = 640) {
    RgbaImage img = RgbaImage::filled(w, h, {0.01f, 0.01f, 0.01f, 1.0f});
    for (const Square& s : squares)
        for (std::uint64_t y = s.y; y < s.y + s.side; ++y)
            for (std::uint64_t x = s.x; x < s.x + s.side; ++x)
                img.set_pixel(x, y, {s.value, s.value * 0.5f, s.value * 0.25f, 1.0f});
    return img;
}

// Options that hide no small region: no lower size limit, and the count at 16, the top of its
// clamped range. The threshold keeps its default.
SpotOptions any_size() {
    SpotOptions o;
    o.min_size = 0.0f;
    o.count = 16;
    return o;
}

TEST(SpotOptions, ReadNumbersAndClampThem) {
    // Puts a single entry in the map, so the other options keep their defaults.
    const auto with = [](std::string name, ParamValue v) {
        graph::ParamMap p;
        p.insert_or_assign(std::move(name), std::move(v));
        return spot_options(p);
    };
    EXPECT_EQ(spot_options({}).count, 6u);
    EXPECT_EQ(spot_options({}).threshold, 5.0f);
    EXPECT_EQ(spot_options({}).min_size, 0.5f);
    EXPECT_EQ(with("spot_count", ParamValue::Number(0)).count, 1u);
    EXPECT_EQ(with("spot_count", ParamValue::Number(-4)).count, 1u);
    EXPECT_EQ(with("spot_count", ParamValue::Number(40)).count, 16u);
    // Fractions are rounded, not cut: 3.5 gives 4.
    EXPECT_EQ(with("spot_count", ParamValue::Number(3.5)).count, 4u);
    // A value of another type is not converted: the text "9" leaves the default 6, as the Bool
    // below leaves 0.5.
    EXPECT_EQ(with("spot_count", ParamValue::Text("9")).count, 6u);
    EXPECT_EQ(with("spot_threshold", ParamValue::Number(20)).threshold, 12.0f);
    EXPECT_EQ(with("spot_threshold", ParamValue::Number(-1)).threshold, 0.0f);
    EXPECT_EQ(with("spot_min_size", ParamValue::Number(11)).min_size, 10.0f);
    EXPECT_EQ(with("spot_min_size", ParamValue::Bool(true)).min_size, 0.5f);
}

TEST(SpotWorkingSize, TheLongSideBecomes640) {
    // Both directions scale by 640 over the long side: 2000 x 640 / 3000 = 426.67 rounds to 427.
    // Small pictures are enlarged, and a short side that would round to 0 (1 x 640 / 5000 = 0.128)
    // is held at 1.
    const std::pair<std::pair<std::uint64_t, std::uint64_t>,
                    std::pair<std::uint64_t, std::uint64_t>>
        cases[] = {
            {{3000, 2000}, {640, 427}}, {{2000, 3000}, {427, 640}}, {{100, 50}, {640, 320}},
            {{640, 640}, {640, 640}},   {{5000, 1}, {640, 1}},      {{1, 5000}, {1, 640}},
        };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(spot_working_size(in.first, in.second), out) << in.first << " x " << in.second;
}

// One target pixel at k source pixels per target pixel, with the source indices and weights
// expected for it. Target t covers the source from t x k to (t + 1) x k: at k = 2.5, target 3
// covers 7.5 to 10, so pixel 7 gives 0.5 / 2.5 = 0.2.
struct WeightsCase {
    double k;
    std::uint64_t target;
    std::vector<std::pair<std::uint64_t, float>> taps;
};

TEST(AreaWeightsScaled, ListTheOverlapsOverKWithoutRenormalising) {
    const WeightsCase cases[] = {
        {2.5, 0, {{0, 0.4f}, {1, 0.4f}, {2, 0.2f}}},
        {2.5, 3, {{7, 0.2f}, {8, 0.4f}, {9, 0.4f}}},
        {3.0, 3, {{9, 1.0f / 3.0f}}},  // the window 9 .. 12 passes the end
        {3.0, 4, {}},                  // starts beyond the source
        {0.5, 5, {{2, 1.0f}}},         // enlarging
    };
    for (const WeightsCase& c : cases) {
        // The filter is built for the range of this one target, so its taps are at position 0 of
        // the range, not at c.target.
        const AreaFilter f = area_weights_scaled(c.k, 10, c.target, c.target + 1);
        const auto taps = f.of(0);
        ASSERT_EQ(taps.size(), c.taps.size()) << c.k << " " << c.target;
        for (std::size_t i = 0; i < taps.size(); ++i) {
            EXPECT_EQ(taps[i].index, c.taps[i].first);
            EXPECT_NEAR(taps[i].weight, c.taps[i].second, 1e-6f);
        }
    }
    // The normalised variant of the box downscale agrees inside and sums to 1 at the edge.
    const AreaFilter normalised = area_filter(10, 4);
    EXPECT_NEAR(normalised.of(0)[0].weight, 0.4f, 1e-6f);
    EXPECT_NEAR(normalised.of(3)[2].weight, 0.4f, 1e-6f);
}

TEST(BrightSpots, NothingStandsOutInAnEvenOrDimlyLitPicture) {
    // With no squares the brightest luminance equals the median.
    EXPECT_TRUE(detect_bright_spots(picture_with({}), any_size()).empty());
    // The brightest luminance at most four times the median.
    EXPECT_TRUE(detect_bright_spots(picture_with({{100, 100, 20, 0.035f}}), any_size()).empty());
    // A picture without pixels gives an empty list.
    EXPECT_TRUE(detect_bright_spots(RgbaImage::create(0, 10), any_size()).empty());
}

TEST(BrightSpots, DiscsTouchingAtACornerFormOneRegion) {
    const auto spots =
        detect_bright_spots(picture_with({{100, 100, 10, 5.0f}, {110, 110, 10, 5.0f}}), any_size());
    // An ASSERT ends the test here, so a wrong count never leads to reading spots[0] of an empty
    // list.
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_NEAR(spots[0].x, 110.0f / 640.0f, 1e-4f);
    EXPECT_NEAR(spots[0].y, 110.0f / 640.0f, 1e-4f);
    EXPECT_EQ(spots[0].strength, 1.0f);
    // The colour is scaled until its largest channel, red here, is 1; green keeps its ratio of a
    // half.
    EXPECT_NEAR(spots[0].color[0], 1.0f, 1e-6f);
    EXPECT_NEAR(spots[0].color[1], 0.5f, 1e-4f);
    // The size is the diameter of the disc with the region's area, as a share of the long side:
    // 200 pixels give 15.96 / 640, about 0.025.
    EXPECT_NEAR(spots[0].size, 2.0f * std::sqrt(200.0f / 3.14159265f) / 640.0f, 1e-5f);
}

TEST(BrightSpots, StrengthIsTheRootOfTheShareOfTheStrongest) {
    // Same peak, a quarter of the area: a quarter of the raw strength.
    const auto spots =
        detect_bright_spots(picture_with({{400, 300, 2, 5.0f}, {100, 100, 4, 5.0f}}), any_size());
    // The areas are 4 and 16 pixels at one peak, so the smaller has a share of 0.25 and a strength
    // of sqrt(0.25) = 0.5.
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].strength, 1.0f);
    // Positions count from pixel edges: columns 100 to 103 have their centre at 102. This also
    // shows that the larger square, listed second, ranks first.
    EXPECT_NEAR(spots[0].x, 102.0f / 640.0f, 1e-5f);
    EXPECT_NEAR(spots[1].strength, 0.5f, 1e-6f);
}

TEST(BrightSpots, OfEqualStrengthsTheOneNearerTheTopComesFirst) {
    const auto spots =
        detect_bright_spots(picture_with({{300, 400, 5, 5.0f}, {500, 80, 5, 5.0f}}), any_size());
    ASSERT_EQ(spots.size(), 2u);
    // The square at y = 80 was listed last, so the order comes from the position and not from the
    // input.
    EXPECT_LT(spots[0].y, spots[1].y);
    EXPECT_EQ(spots[1].strength, 1.0f);
}

TEST(BrightSpots, TheCountAndTheSmallestSizeLimitTheList) {
    const RgbaImage many = picture_with(
        {{20, 20, 6, 5.0f}, {120, 20, 6, 4.0f}, {220, 20, 6, 3.0f}, {320, 20, 1, 6.0f}});
    SpotOptions o = any_size();
    EXPECT_EQ(detect_bright_spots(many, o).size(), 4u);
    o.count = 2;
    EXPECT_EQ(detect_bright_spots(many, o).size(), 2u);
    // A single pixel is 0.18 percent across: dropped at the default smallest size.
    o = SpotOptions{};
    const auto kept = detect_bright_spots(many, o);
    // The default count of 6 leaves room for all four, so the size alone removes one. The 6 x 6
    // squares are about 1.06 percent across and stay.
    EXPECT_EQ(kept.size(), 3u);
    // The option is in percent but the spot's size is a fraction, so 0.5 becomes 0.005.
    for (const BrightSpot& s : kept) EXPECT_GT(s.size, 0.005f);
}

TEST(BrightSpots, AtTheHighestThresholdTheLevelIsCappedBelowTheBrightest) {
    SpotOptions o = any_size();
    // The top of the option's clamped range.
    o.threshold = 12.0f;
    const auto spots = detect_bright_spots(picture_with({{200, 200, 8, 3.0f}}), o);
    ASSERT_EQ(spots.size(), 1u);
    EXPECT_NEAR(spots[0].x, 204.0f / 640.0f, 1e-4f);
}

TEST(BrightSpots, ALargePictureIsAnalysedAtTheWorkingSize) {
    // 3000 x 2000 with a lamp of 60 x 60 source pixels: 12.8 x 12.8 working pixels.
    RgbaImage big = RgbaImage::filled(3000, 2000, {0.02f, 0.02f, 0.02f, 1.0f});
    for (std::uint64_t y = 970; y < 1030; ++y)
        for (std::uint64_t x = 2170; x < 2230; ++x) big.set_pixel(x, y, {8.0f, 8.0f, 8.0f, 1.0f});
    const auto spots = detect_bright_spots(big, SpotOptions{});
    ASSERT_EQ(spots.size(), 1u);
    // The lamp's centre as a share of the source width. Its edges fall inside working pixels,
    // hence the wider tolerance of 0.002, about 1.3 working pixels across.
    EXPECT_NEAR(spots[0].x, 2200.0f / 3000.0f, 0.002f);
    EXPECT_NEAR(spots[0].y, 0.5f, 0.002f);
}

}  // namespace
}  // namespace tervix::engine::test
