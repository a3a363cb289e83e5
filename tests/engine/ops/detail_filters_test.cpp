// The sharpen on its edge-preserving reference, hot-pixel removal and the luma / colour split and
// join.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/ops/detail.h"
#include "engine/vmath.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

// Small synthetic pictures go through the operations, and the results are held against values
// worked out in the tests. Sharpening is checked twice: its formula against a slow
// double-precision filter within a tolerance, then its strip-wise code bit for bit against the
// plain form built on smoothed_reference. Hot-pixel removal is checked on patterns whose neighbour
// medians can be counted by hand, and the luma and colour parts by a round trip. Comparing two
// SharedImage values compares pointers, which is how the tests tell a handed-back input from an
// equal copy.
SharedImage image_of(RgbaImage img) {
    return std::make_shared<const RgbaImage>(std::move(img));
}

// ---- sharpen ----

TEST(Sharpen, AmountZeroHandsBackTheInputAndFlatStays) {
    const SharedImage in = textured_picture(15, 11);
    // An absent amount, zero, text and NaN all count as nothing to do, and the very same image
    // object must come back.
    for (const Params& p : {Params{}, Params{{"amount", num(0)}}, Params{{"amount", text("80")}},
                            Params{{"amount", num(std::nan(""))}}}) {
        auto out = run_op("tervix.sharpen", p, in_only(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(*as_image(*out), in);
    }
    // Smoothing a constant picture gives the constant back, so the difference to amplify is zero;
    // the tolerance leaves room for rounding in the encode and decode steps.
    const SharedImage flat = solid(16, 12, {0.3f, 0.05f, 0.8f, 0.4f});
    const SharedImage out = run_image(
        bare_node("tervix.sharpen", {{"amount", num(150)}, {"radius", num(2)}}), in_only(flat));
    for (std::uint64_t i = 0; i < flat->data.size(); ++i)
        EXPECT_NEAR(out->data[i], flat->data[i], 1e-6f) << i;
}

// The reference is each channel's encoding smoothed by the self-guided filter at the radius's
// box radii (floor and the next, blended by the fraction) and decoded; the output is the input
// plus the amount times its difference from the reference.
TEST(Sharpen, UnsharpMaskOnTheSelfGuidedReference) {
    constexpr std::uint64_t kW = 23, kH = 19;
    const SharedImage in = textured_picture(kW, kH);
    const float radius = 1.3f;
    // The radius times the square root of 3 gives the box radius: 1.3 becomes about 2.252, so k is
    // 2 and f about 0.252, and the reference is roughly 75 % of the radius 2 result and 25 % of
    // the radius 3 result.
    const float rf = radius * 1.7320508f;
    const auto k = static_cast<std::uint64_t>(std::floor(rf));
    const double f = rf - static_cast<float>(k);
    std::vector<std::vector<double>> reference(3);
    for (int c = 0; c < 3; ++c) {
        std::vector<double> plane(kW * kH);
        for (std::uint64_t i = 0; i < plane.size(); ++i)
            plane[i] = enc(std::max(in->data[4 * i + c], 0.0f));
        const auto lo = slow_self_guided(plane, kW, kH, k, 0.005);
        const auto hi = slow_self_guided(plane, kW, kH, k + 1, 0.005);
        reference[c].resize(plane.size());
        // The blend is done on encoded values and decoded afterwards; decoding is not linear, so
        // the other order would give a different reference.
        for (std::uint64_t i = 0; i < plane.size(); ++i)
            reference[c][i] = dec(static_cast<float>((1 - f) * lo[i] + f * hi[i]));
    }
    // A negative amount pulls towards the reference: at -60 the result is 0.4 of the input plus
    // 0.6 of the reference.
    for (double amount : {120.0, -60.0}) {
        SCOPED_TRACE(amount);
        const SharedImage out = run_image(
            bare_node("tervix.sharpen", {{"amount", num(amount)}, {"radius", num(radius)}}),
            in_only(in));
        for (std::uint64_t i = 0; i < kW * kH; ++i) {
            for (int c = 0; c < 3; ++c) {
                const double s = in->data[4 * i + c];
                EXPECT_NEAR(out->data[4 * i + c], s + (s - reference[c][i]) * amount / 100, 2e-4)
                    << i << " channel " << c;
            }
            EXPECT_EQ(out->data[4 * i + 3], in->data[4 * i + 3]);
        }
    }
}

TEST(Sharpen, ThresholdRadiusFloorAndNegativeInput) {
    const SharedImage in = textured_picture(20, 16);
    // Threshold 255 is 1 in linear units: every difference here is smaller, nothing changes.
    const SharedImage kept = run_image(
        bare_node("tervix.sharpen", {{"amount", num(200)}, {"threshold", num(255)}}), in_only(in));
    EXPECT_EQ(kept->data.size(), in->data.size());
    for (std::uint64_t i = 0; i < in->data.size(); ++i) EXPECT_EQ(kept->data[i], in->data[i]) << i;
    const SharedImage sharpened =
        run_image(bare_node("tervix.sharpen", {{"amount", num(200)}}), in_only(in));
    std::uint64_t changed = 0;
    for (std::uint64_t i = 0; i < in->data.size(); ++i)
        changed += sharpened->data[i] != in->data[i] ? 1 : 0;
    // Alpha is a quarter of the floats and does not change, so more than half of all floats means
    // more than two thirds of the colour values.
    EXPECT_GT(changed, in->data.size() / 2);

    // Radii below 0.1 act as 0.1, px_scale multiplies the radius.
    const auto run = [&](Params p) {
        p.emplace_back("amount", num(100));
        return run_image(bare_node("tervix.sharpen", p), in_only(in));
    };
    const SharedImage floor = run({{"radius", num(0.1)}});
    const SharedImage below = run({{"radius", num(0.001)}});
    // 0.2 x 0.5 is the same floating-point number as 0.1, since halving is exact, so the results
    // can be compared without a tolerance.
    const SharedImage scaled = run({{"radius", num(0.2)}, {"px_scale", num(0.5)}});
    for (std::uint64_t i = 0; i < in->data.size(); ++i) {
        EXPECT_EQ(below->data[i], floor->data[i]) << i;
        EXPECT_EQ(scaled->data[i], floor->data[i]) << i;
    }

    // A negative channel counts as 0 in the reference, the output still starts from it.
    RgbaImage neg = RgbaImage::filled(9, 9, {0.2f, 0.2f, 0.2f, 1});
    neg.set_pixel(4, 4, {-0.5f, 0.2f, 0.2f, 1});
    // The operation below is given no radius, so this comparison also holds its default radius to
    // 1.
    const SharedImage reference = image_of(smoothed_reference(neg, 1.0f, 0.005f));
    const SharedImage out = run_image(bare_node("tervix.sharpen", {{"amount", num(50)}}),
                                      in_only(image_of(neg.clone())));
    const float r = reference->pixel(4, 4)[0];
    EXPECT_GE(r, 0.0f);
    // With r at or above 0 the expected value is -0.75 or lower, so a result clamped at 0 would
    // fail.
    EXPECT_NEAR(out->pixel(4, 4)[0], -0.5f + (-0.5f - r) * 0.5f, 1e-6f);
}

// The sharpen as run (a whole picture in strips, the rows of each channel encoded and sharpened
// on the way) gives exactly the floats of the plain form: the reference image of
// smoothed_reference, then input + d x amount where |d| > threshold, on pictures of one pixel,
// one column and several strips, at radii with one box radius, two blended and the first 0, a
// threshold, negative and non-finite inputs, either lane set and one thread or eight.
TEST(Sharpen, RowsGiveTheFloatsOfTheReferenceImage) {
    RgbaImage odd = textured_picture(301, 203, 7)->clone();
    odd.set_pixel(17, 40, {-0.3f, 0.2f, 2.5f, 0.7f});
    odd.set_pixel(200, 150, {std::nanf(""), std::numeric_limits<float>::infinity(), 0.4f, 1});
    // A width of 301 leaves 5 pixels over after groups of eight, and the one-pixel and one-column
    // pictures have no full group at all.
    const SharedImage pictures[] = {image_of(std::move(odd)), textured_picture(1, 1),
                                    textured_picture(1, 37, 2), textured_picture(64, 5, 3),
                                    textured_picture(9, 600, 4)};
    struct Case {
        float sigma;
        float amount;
        float threshold;
    };
    // Times the square root of 3 these sigmas give box radii of about 1.73, 2, 0.52, 4.33 and
    // almost 0.
    const Case cases[] = {{1.0f, 1.0f, 0.0f},
                          {1.1547005f, 1.5f, 0.0f},
                          {0.3f, -0.7f, 0.0f},
                          {2.5f, 2.0f, 3.0f / 255.0f},
                          {1e-5f, 1.0f, 0.0f}};
    // The AVX2 set is added only where the machine has it; elsewhere the portable set is tested
    // alone.
    std::vector<vmath::LaneSet> sets = {vmath::LaneSet::Portable};
    if (vmath::lane_set_available(vmath::LaneSet::Avx2)) sets.push_back(vmath::LaneSet::Avx2);
    for (const SharedImage& in : pictures)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(in->width) + " x " + std::to_string(in->height) +
                         " sigma " + std::to_string(c.sigma));
            const RgbaImage reference = smoothed_reference(*in, c.sigma, 0.005f);
            RgbaImage want = in->clone();
            for (std::uint64_t i = 0; i < want.data.size(); ++i) {
                if (i % 4 == 3) continue;
                const float d = in->data[i] - reference.data[i];
                // The comparison is strict and false for a NaN difference, so such a value keeps
                // its input, just as one exactly at the threshold does.
                if (std::fabs(d) > c.threshold) want.data[i] += d * c.amount;
            }
            for (const vmath::LaneSet set : sets)
                for (const int threads : {1, 8}) {
                    // The arena caps the number of threads at work, so a result that depended on
                    // how the strips are shared out would show up between 1 and 8.
                    tbb::task_arena arena(threads);
                    const RgbaImage got = arena.execute(
                        [&] { return sharpen_image(*in, c.sigma, c.amount, c.threshold, set); });
                    bool same = true;
                    // Comparing bits tells 0 from -0, which a float comparison would not. Two NaNs
                    // count as equal whatever their bits, because only their being NaN matters
                    // here.
                    for (std::uint64_t i = 0; i < want.data.size() && same; ++i)
                        same = std::bit_cast<std::uint32_t>(got.data[i]) ==
                                   std::bit_cast<std::uint32_t>(want.data[i]) ||
                               (std::isnan(got.data[i]) && std::isnan(want.data[i]));
                    EXPECT_TRUE(same) << "lane set " << static_cast<int>(set) << " on " << threads;
                }
        }
}

// A picture whose output is a mapping of its own (above the allocator's threshold), its pages
// mapped on a task beside the channels while they write their rows: the same floats as the
// plain form.
TEST(Sharpen, OutputMappedWhileTheChannelsWriteIt) {
    // At 16 bytes a pixel this picture takes 34,078,720 bytes, or 32.5 MiB.
    const SharedImage in = textured_picture(2048, 1040, 5);
    const RgbaImage reference = smoothed_reference(*in, 1.0f, 0.005f);
    tbb::task_arena arena(8);
    const RgbaImage got = arena.execute(
        [&] { return sharpen_image(*in, 1.0f, 1.5f, 0.0f, vmath::best_lane_set()); });
    // Mismatches are counted and checked once at the end, as a failure message for each of about
    // 8.5 million floats would be unusable.
    std::uint64_t differ = 0;
    for (std::uint64_t i = 0; i < got.data.size(); ++i) {
        const float d = in->data[i] - reference.data[i];
        // The threshold is 0 here, so for finite values d != 0 is the same condition as |d| >
        // threshold.
        const float want = i % 4 != 3 && d != 0.0f ? in->data[i] + d * 1.5f : in->data[i];
        differ += std::bit_cast<std::uint32_t>(got.data[i]) != std::bit_cast<std::uint32_t>(want);
    }
    EXPECT_EQ(differ, 0u);
}

// ---- hot pixels ----

struct HotCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hot;      // set to 0.9 in red
    // A pixel listed as hot but not here must keep its 0.9.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> removed;  // expected back at 0.2
};

TEST(HotPixel, IsolatedPixelsAndSmallBlocksAreRemoved) {
    // A pixel is compared with the median of its eight neighbours. In the 2 x 2 block each pixel
    // has three hot neighbours, so the 4th and 5th in order are 0.2 and it is removed. In the 3 x
    // 3 block a corner also has three, but an edge pixel has five, its median is 0.9 and it stays.
    // The medians have to come from the input: with the corners already replaced, the edge pixels
    // would lose hot neighbours and be removed too.
    const HotCase cases[] = {
        {"one pixel", {{4, 4}}, {{4, 4}}},
        {"a 2 x 2 block", {{3, 3}, {4, 3}, {3, 4}, {4, 4}}, {{3, 3}, {4, 3}, {3, 4}, {4, 4}}},
        {"a 3 x 3 block: the corners only",
         {{3, 3}, {4, 3}, {5, 3}, {3, 4}, {4, 4}, {5, 4}, {3, 5}, {4, 5}, {5, 5}},
         {{3, 3}, {5, 3}, {3, 5}, {5, 5}}},
        {"on the border: kept", {{0, 4}, {8, 0}}, {}},
    };
    for (const HotCase& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage img = RgbaImage::filled(9, 9, {0.2f, 0.3f, 0.4f, 0.8f});
        for (const auto& [x, y] : c.hot) img.set_pixel(x, y, {0.9f, 0.3f, 0.4f, 0.8f});
        // The input is a clone, so img can be turned into the expected picture below without
        // touching it.
        const SharedImage in = image_of(img.clone());
        const SharedImage out = run_image(bare_node("tervix.hot_pixel", {}), in_only(in));
        for (const auto& [x, y] : c.removed) img.set_pixel(x, y, {0.2f, 0.3f, 0.4f, 0.8f});
        for (std::uint64_t y = 0; y < 9; ++y)
            for (std::uint64_t x = 0; x < 9; ++x)
                EXPECT_EQ(out->pixel(x, y), img.pixel(x, y)) << x << "," << y;
    }
}

TEST(HotPixel, ThresholdFallsWithSensitivity) {
    struct Case {
        double sensitivity;
        float offset;
        bool removed;
    };
    // Sensitivity 50 gives 0.1, 100 gives 0.02, near 0 almost 0.5.
    const Case cases[] = {{50, 0.15f, true},    {50, 0.08f, false}, {100, 0.03f, true},
                          {100, 0.015f, false}, {1, 0.45f, false},  {1, 0.6f, true}};
    for (const Case& c : cases) {
        RgbaImage img = RgbaImage::filled(5, 5, {0.2f, 0.2f, 0.2f, 1});
        // Green carries the deviation under test, while blue moves by only 0.3 of it, at most
        // 0.18. Green may be replaced while blue stays, which shows that channels are judged one
        // by one.
        img.set_pixel(2, 2, {0.2f, 0.2f + c.offset, 0.2f - c.offset * 0.3f, 1});
        const SharedImage in = image_of(img.clone());
        const SharedImage out = run_image(
            bare_node("tervix.hot_pixel", {{"sensitivity", num(c.sensitivity)}}), in_only(in));
        const float want = c.removed ? 0.2f : 0.2f + c.offset;
        EXPECT_EQ(out->pixel(2, 2)[1], want) << c.sensitivity << " " << c.offset;
        EXPECT_EQ(out->pixel(2, 2)[2], 0.2f - c.offset * 0.3f);  // blue stays below threshold
    }
    // The median is the mean of the 4th and 5th neighbours in total order.
    RgbaImage ranks = RgbaImage::filled(3, 3, {0, 0, 0, 1});
    const float values[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    // The eight values go around the centre in row order, skipping index 4. The centre is the only
    // pixel with a full set of neighbours, and its 5.0 lies far above the median, so it must
    // become 0.45; taking just one of the two middle values would give 0.4 or 0.5.
    for (std::uint64_t i = 0, j = 0; i < 9; ++i)
        if (i != 4) ranks.set_pixel(i % 3, i / 3, {values[j++], 0, 0, 1});
    ranks.set_pixel(1, 1, {5.0f, 0, 0, 1});
    const SharedImage ranked =
        run_image(bare_node("tervix.hot_pixel", {}), in_only(image_of(std::move(ranks))));
    EXPECT_EQ(ranked->pixel(1, 1)[0], (0.4f + 0.5f) / 2.0f);
}

TEST(HotPixel, SensitivityZeroAndTinyPictures) {
    const SharedImage in = textured_picture(6, 6);
    // Zero and negative sensitivity switch the removal off, and the input object itself is handed
    // back.
    for (double s : {0.0, -20.0}) {
        auto out = run_op("tervix.hot_pixel", {{"sensitivity", num(s)}}, in_only(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(*as_image(*out), in);
    }
    // With a side below 3 no pixel has eight neighbours. The operation still runs, so the result
    // is a new image with the same floats, unlike the handed-back input above.
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{2, 9}, {9, 2}, {1, 1}}) {
        const SharedImage tiny = textured_picture(w, h);
        const SharedImage out = run_image(bare_node("tervix.hot_pixel", {}), in_only(tiny));
        EXPECT_NE(out, tiny);
        EXPECT_EQ(out->data.size(), tiny->data.size());
        for (std::uint64_t i = 0; i < tiny->data.size(); ++i)
            EXPECT_EQ(out->data[i], tiny->data[i]);
    }
}

// ---- luma and colour ----

TEST(LumaChroma, SplitIntoColourThenJoinGivesTheInputBack) {
    RgbaImage pic = textured_picture(13, 7)->clone();
    // A negative channel, one above 1 and a partial alpha would each expose a clamp in the split
    // or the join.
    pic.set_pixel(2, 2, {-0.3f, 1.7f, 0.0f, 0.25f});
    const SharedImage in = image_of(std::move(pic));
    const SharedImage colour =
        run_image(bare_node("tervix.luma_chroma_split", {{"part", text("color")}}), in_only(in));
    // The join gets the original picture, not a separate luma part: it takes the luma from "in"
    // itself and adds the colour to it.
    const SharedImage joined =
        run_image(bare_node("tervix.luma_chroma_join", {}),
                  {{"in", image_value(in)}, {"chroma", image_value(colour)}});
    for (std::uint64_t i = 0; i < in->data.size(); ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(joined->data[i], in->data[i]);
        } else {
            EXPECT_NEAR(joined->data[i], in->data[i], 1e-6f) << i;
        }
    }
    // The colour part keeps its sign; nothing is clamped.
    const RgbaPixel c = colour->pixel(2, 2);
    EXPECT_LT(c[0], 0.0f);
    EXPECT_GT(c[1], 0.0f);
}

TEST(LumaChroma, PartTextIsExactAndJoinWithoutColourIsGrey) {
    const SharedImage in = solid(4, 3, {0.5f, 0.2f, 0.1f, 0.6f});
    // About 0.25656. The outputs are compared exactly, so the operations must arrive at this very
    // float.
    const float y = 0.2126f * 0.5f + 0.7152f * 0.2f + 0.0722f * 0.1f;
    // Only the exact text "color" selects the colour part; an absent part, other capitals or
    // another spelling give the luma.
    for (const Params& p : {Params{}, Params{{"part", text("luma")}},
                            Params{{"part", text("Color")}}, Params{{"part", text("colour")}}}) {
        const SharedImage out = run_image(bare_node("tervix.luma_chroma_split", p), in_only(in));
        EXPECT_EQ(out->pixel(1, 1), (RgbaPixel{y, y, y, 0.6f}));
    }
    // A mask connected as chroma is treated like no chroma at all and gives grey rather than an
    // error.
    const GatheredInputs without[] = {
        in_only(in),
        {{"in", image_value(in)},
         {"chroma", mask_value(std::make_shared<const MaskPlane>(MaskPlane::create(4, 3)))}}};
    for (const GatheredInputs& inputs : without) {
        const SharedImage out = run_image(bare_node("tervix.luma_chroma_join", {}), inputs);
        EXPECT_EQ(out->pixel(3, 2), (RgbaPixel{y, y, y, 0.6f}));
    }
    // A colour image of another size, here 5 x 3 against 4 x 3, is an error and not ignored like
    // the mask.
    auto other = run_op("tervix.luma_chroma_join", {},
                        {{"in", image_value(in)}, {"chroma", image_value(solid(5, 3, {}))}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, EngineError::Kind::MismatchedDimensions);
    auto missing = run_op("tervix.luma_chroma_split", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::InputNotConnected);
}

}  // namespace
}  // namespace tervix::engine::test
