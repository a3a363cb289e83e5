// The develop's mosaic steps on small hand-made frames (the worked tables), and whole develops of
// rawgen DNGs: cancel, thread-count independence and the memory high-water mark.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "develop_fixtures.h"
#include "rawdec/develop_raw.h"
#include "rawdec/finish_pixel.h"
#include "rawdec/mosaic_hand_off.h"

namespace tervix::rawdec {
namespace {

constexpr std::array<float, 9> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr std::array<std::uint8_t, 36> kXTrans = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0,
                                                  2, 0, 1, 0, 2, 1, 1, 1, 2, 1, 1, 0,
                                                  1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};

std::uint32_t cell(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return a | (b << 8) | (c << 16) | (static_cast<std::uint32_t>(d) << 24);
}

// A window of w x h with the given cell, identity matrix and no orientation.
PreparedRaw window(std::uint64_t w, std::uint64_t h, std::uint32_t bayer = cell(0, 1, 1, 2)) {
    PreparedRaw p;
    p.frame.width = w;
    p.frame.height = h;
    p.crop_width = w;
    p.crop_height = h;
    p.bayer_colors = bayer;
    p.camera_to_output = kIdentity;
    p.black_table = {0};
    return p;
}

std::vector<std::uint16_t> pixels(const DevelopedImage& image) {
    return {image.samples.begin(), image.samples.end()};
}

TEST(DevelopHalfSize, ABayerBlockGivesRedTheMeanGreenAndBlue) {
    const PreparedRaw p = window(2, 2);
    const std::vector<std::uint16_t> m = {100, 200, 300, 400};
    const auto image = develop_half_size(m, p, DevelopLevels{});
    ASSERT_TRUE(image);
    EXPECT_EQ(pixels(*image), (std::vector<std::uint16_t>{100, 250, 400}));
}

TEST(DevelopHalfSize, GridSizesByLayoutAndOrientation) {
    struct Case {
        bool xtrans;
        std::uint8_t flip;
        std::uint64_t width;
        std::uint64_t height;
    };
    const Case cases[] = {{false, 0, 2, 1}, {true, 0, 3, 2}, {false, 6, 1, 2}, {true, 5, 2, 3}};
    for (const Case& c : cases) {
        PreparedRaw p = window(5, 3);
        p.flip = c.flip;
        if (c.xtrans) p.xtrans_pattern = kXTrans;
        const auto image = develop_half_size(std::vector<std::uint16_t>(15, 7), p, DevelopLevels{});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width) << c.xtrans << " flip " << int(c.flip);
        EXPECT_EQ(image->height, c.height) << c.xtrans << " flip " << int(c.flip);
        EXPECT_EQ(image->samples.size(), c.width * c.height * 3);
    }
}

TEST(DevelopHalfSize, AllGreenXTransBlocksBorrowRedAndBlueInsideTheRow) {
    // Rows 0 and 1 of the pattern are G G R G G B / G G B G G R: blocks 0 and 3 (columns 0-1 and
    // 6-7) are all green; block 2 holds blue 60 and red 180, block 4 red 90 and blue 210.
    struct Case {
        std::uint64_t width;
        std::vector<std::uint16_t> block3;  // red, green, blue
    };
    const Case cases[] = {{12, {135, 200, 135}}, {8, {0, 200, 0}}};
    for (const Case& c : cases) {
        PreparedRaw p = window(c.width, 2);
        p.xtrans_pattern = kXTrans;
        std::vector<std::uint16_t> m(c.width * 2);
        for (std::uint64_t x = 0; x < c.width; ++x) {
            m[x] = static_cast<std::uint16_t>(10 * (x + 1));
            m[c.width + x] = static_cast<std::uint16_t>(10 * (x + 13));
        }
        const auto image = develop_half_size(m, p, DevelopLevels{});
        ASSERT_TRUE(image);
        const std::vector<std::uint16_t> out = pixels(*image);
        // Block 0 is all green at the first column: its own values, no red or blue.
        EXPECT_EQ(std::vector<std::uint16_t>(out.begin(), out.begin() + 3),
                  (std::vector<std::uint16_t>{0, 140, 0}));
        EXPECT_EQ(std::vector<std::uint16_t>(out.begin() + 9, out.begin() + 12), c.block3)
            << c.width;
    }
}

TEST(ScaleMosaic, GreensOfABlueRowUseTheFourthScale) {
    PreparedRaw p = window(2, 2);
    DevelopLevels levels;
    levels.scale = {2.0f, 3.0f, 5.0f, 7.0f};
    std::vector<std::uint16_t> m = {10, 10, 10, 10};
    scale_mosaic(m, p, levels);
    EXPECT_EQ(m, (std::vector<std::uint16_t>{20, 30, 70, 50}));
    levels.scale = {1.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f};
    m = {65535, 9, 9, 9};
    scale_mosaic(m, p, levels);
    EXPECT_EQ(m[0], 65535);
    EXPECT_EQ(m[1], 0);
}

TEST(SubtractBlack, APatternRowOfZerosLeavesItsRowAlone) {
    PreparedRaw p = window(2, 2);
    p.black_table = {0, 0, 50, 60};
    p.black_pattern_rows = 2;
    p.black_pattern_cols = 2;
    std::vector<std::uint16_t> m = {40, 1000, 40, 1000};
    EXPECT_EQ(subtract_black_and_maximum(m, p), 1000);
    EXPECT_EQ(m, (std::vector<std::uint16_t>{40, 1000, 0, 940}));
    EXPECT_EQ(subtract_black_and_maximum({}, window(0, 0)), std::nullopt);
}

TEST(RepairZeroPixels, DeadSamplesTakeTheirSameColourNeighbours) {
    PreparedRaw p = window(3, 3);
    p.frame.format = RawFormat::Rw2;
    std::vector<std::uint16_t> m = {0, 5, 30, 5, 5, 5, 60, 5, 90};
    repair_zero_pixels(m, p);
    EXPECT_EQ(m[0], (30 + 60 + 90) / 3);
    std::vector<std::uint16_t> dead = {0, 5, 0, 5, 5, 5, 0, 5, 0};
    repair_zero_pixels(dead, p);
    EXPECT_EQ(dead[0], 0);
    p.frame.format = RawFormat::Dng;
    std::vector<std::uint16_t> dng = {0, 5, 30, 5, 5, 5, 60, 5, 90};
    repair_zero_pixels(dng, p);
    EXPECT_EQ(dng[0], 0);
}

DevelopedImage numbered(std::uint64_t w, std::uint64_t h) {
    auto samples = engine::alloc_filled<std::uint16_t>(w * h * 3, 0, "test");
    for (std::uint64_t i = 0; i < w * h; ++i) {
        for (std::uint64_t c = 0; c < 3; ++c) (*samples)[i * 3 + c] = static_cast<std::uint16_t>(i);
    }
    return {std::move(*samples), w, h};
}

std::vector<std::uint16_t> first_channel(const DevelopedImage& image) {
    std::vector<std::uint16_t> out;
    for (std::uint64_t i = 0; i < image.width * image.height; ++i) {
        out.push_back(image.samples[i * 3]);
    }
    return out;
}

TEST(PixelAspect, DoubleAndWideStretches) {
    auto tall = stretch_aspect_double(numbered(3, 2), false);
    ASSERT_TRUE(tall);
    EXPECT_EQ(first_channel(*tall),
              (std::vector<std::uint16_t>{0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5}));
    auto side = stretch_aspect_double(numbered(3, 2), true);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->width, 6u);
    EXPECT_EQ(first_channel(*side),
              (std::vector<std::uint16_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    auto wide = stretch_aspect_wide(numbered(159, 1), false);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 244u);
    EXPECT_EQ(first_channel(*wide).back(), 158);
    auto one = stretch_aspect_wide(numbered(1, 2), false);
    ASSERT_TRUE(one);
    EXPECT_EQ(first_channel(*one), (std::vector<std::uint16_t>{0, 0, 1, 1}));
    auto turned = stretch_aspect_wide(numbered(2, 159), true);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->height, 244u);
}

TEST(HalfSizeFallback, AveragesBlocksAndDropsTheOddEdge) {
    const std::vector<std::uint16_t> big(4001 * 3001 * 3, 9);
    EXPECT_EQ(average_half_size(big, 4001, 3001).size(), 2000u * 1500u * 3u);
    // Rounded mean of 1, 2, 3, 5 = (11 + 2) >> 2 = 3; the odd last column is dropped.
    const std::vector<std::uint16_t> s = {1, 1, 1, 2, 2, 2, 7, 7, 7, 3, 3, 3, 5, 5, 5, 7, 7, 7};
    EXPECT_EQ(average_half_size(s, 3, 2), (std::vector<std::uint16_t>{3, 3, 3}));
    EXPECT_TRUE(average_half_size(s, 1, 2).empty());
}

TEST(FinishPixelRun, OutputStageGainsComeBeforeTheMatrix) {
    GainMap map;
    map.gains = {2.0f};
    map.bottom = 1;
    map.right = 2;
    map.planes = 3;
    map.map_planes = 1;
    const std::vector<PixelCorrection> corrections = {map};
    const std::vector<PreparedCorrection> gains = prepare_pixel_corrections(corrections, 2, 1, 3);
    ASSERT_EQ(gains.size(), 1u);
    std::vector<std::uint16_t> out(6, 0);
    const std::array<float, 9> half = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    const FinishContext ctx{half, 0, 0, 0, 2, 1, out, gains};
    const std::array<PackedRgb, 2> px = {pack_rgb(100, 200, 300), pack_rgb(7, 8, 9)};
    finish_pixel_run(ctx, 0, 0, px);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{100, 200, 300, 7, 8, 9}));
}

// Whole develops of a rawgen DNG through the preparation.
struct DngCase {
    std::vector<std::uint8_t> file;
    PreparedRaw prepared;
};
DngCase dng_case(std::uint64_t w, std::uint64_t h, std::uint16_t orientation) {
    rawgen::PlainDngOptions o = testing::develop_options(w, h);
    o.orientation = orientation;
    o.white = 16383;
    const rawgen::Bytes file = rawgen::make_plain_dng(rawgen::make_mosaic(w, h, 14, 3), o);
    DngCase c{{file.begin(), file.end()}, {}};
    auto p = prepare_develop(c.file, kDefaultDevelopOptions);
    if (p) c.prepared = std::move(*p);
    return c;
}

TEST(DevelopRaw, ACancelFlagStopsEveryRoad) {
    const DngCase c = dng_case(64, 48, 1);
    const std::uint8_t stop = 1;
    const auto developed =
        develop_raw(c.file, c.prepared, kDefaultDevelopOptions, &stop, DevelopClock::now());
    ASSERT_FALSE(developed);
    EXPECT_EQ(developed.error().message(), "RAW develop canceled");
}

TEST(DevelopRaw, OneThreadEqualsEightAndStaysWithinItsWorkingBytes) {
    const DngCase c = dng_case(300, 277, 6);
    for (const bool half : {false, true}) {
        RawDevelopOptions options = kDefaultDevelopOptions;
        options.half_size = half;
        std::vector<std::vector<std::uint16_t>> results;
        for (const int threads : {1, 8}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            const auto budget = engine::MemoryBudget::create(std::uint64_t{1} << 30);
            std::optional<engine::MemoryBudgetOverride> use(budget);
            const auto developed =
                develop_raw(c.file, c.prepared, options, nullptr, DevelopClock::now());
            ASSERT_TRUE(developed) << developed.error().message();
            EXPECT_EQ(developed->width, half ? 138u : 277u);
            EXPECT_EQ(developed->height, half ? 150u : 300u);
            const auto limit_bytes = working_buffer_bytes(c.prepared, half);
            ASSERT_TRUE(limit_bytes);
            EXPECT_LE(budget->allocation_high_water(), *limit_bytes) << "half " << half;
            results.emplace_back(developed->samples.begin(), developed->samples.end());
        }
        EXPECT_EQ(results[0], results[1]) << "half " << half;
    }
}

// A clip develop lends the blend develop running beside it its unpacked mosaic: the blend develop
// takes a copy instead of unpacking, and both give the samples they give alone; a borrower that
// would unpack otherwise declines the loan, and one whose lender lends nothing unpacks its own.
TEST(MosaicHandOff, ABorrowedMosaicGivesTheBorrowersOwnDevelop) {
    const DngCase c = dng_case(300, 277, 6);
    struct Case {
        const char* name;
        bool borrower_own_balance;  // the borrower asks for another white balance
        bool half_lender;           // the lender develops at half size (lends nothing)
        bool copied;
    };
    const Case cases[] = {
        {"alike", false, false, true},
        {"another balance", true, false, false},
        {"half-size lender", false, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawDevelopOptions clip = kDefaultDevelopOptions;
        clip.half_size = k.half_lender;
        RawDevelopOptions blend = kDefaultDevelopOptions;
        blend.highlights = kHighlightBlend;
        blend.camera_wb = !k.borrower_own_balance;
        auto clip_prepared = prepare_develop(c.file, clip);
        auto blend_prepared = prepare_develop(c.file, blend);
        ASSERT_TRUE(clip_prepared && blend_prepared);
        const auto alone = [&](const PreparedRaw& p, const RawDevelopOptions& o) {
            auto d = develop_raw(c.file, p, o, nullptr, DevelopClock::now());
            EXPECT_TRUE(d) << d.error().message();
            return d ? std::vector<std::uint16_t>(d->samples.begin(), d->samples.end())
                     : std::vector<std::uint16_t>{};
        };
        const auto clip_alone = alone(*clip_prepared, clip);
        const auto blend_alone = alone(*blend_prepared, blend);
        ASSERT_NE(clip_alone, blend_alone);

        MosaicHandOff hand_off;
        RawDevelopOptions lender = clip;
        lender.lend_to = &hand_off;
        RawDevelopOptions borrower = blend;
        borrower.borrow_from = &hand_off;
        hand_off.open_borrower();  // its thread is started below
        auto borrowed = std::async(std::launch::async, [&] {
            auto d = develop_raw(c.file, *blend_prepared, borrower, nullptr, DevelopClock::now());
            hand_off.close_borrower();
            return d;
        });
        auto lent = develop_raw(c.file, *clip_prepared, lender, nullptr, DevelopClock::now());
        hand_off.close_lender();
        ASSERT_EQ(borrowed.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        auto b = borrowed.get();
        ASSERT_TRUE(lent && b);
        EXPECT_EQ(std::vector<std::uint16_t>(lent->samples.begin(), lent->samples.end()),
                  clip_alone);
        EXPECT_EQ(std::vector<std::uint16_t>(b->samples.begin(), b->samples.end()), blend_alone);
        EXPECT_EQ(hand_off.copied(), k.copied);
    }
}

// Neither side waits for the other once that one has closed its part: a lender whose borrower is
// gone goes on, and a borrower whose lender is gone gets no loan. Nor does a lender wait for a
// borrower that has not opened its part (one still waiting for a thread to run on).
TEST(MosaicHandOff, AClosedSideNeverHoldsTheOtherUp) {
    const std::vector<std::uint16_t> samples(6, 7);
    const PreparedRaw p;
    {
        MosaicHandOff hand_off;
        hand_off.open_borrower();
        auto lending = std::async(std::launch::async, [&] {
            hand_off.lend({samples, &p, &p, std::nullopt});
        });
        hand_off.close_borrower();
        EXPECT_EQ(lending.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_FALSE(hand_off.copied());
    }
    {
        MosaicHandOff hand_off;
        auto borrowing = std::async(std::launch::async, [&] { return hand_off.borrow(); });
        hand_off.close_lender();
        ASSERT_EQ(borrowing.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_EQ(borrowing.get(), nullptr);
        // A lend after the close lends nothing and returns at once.
        hand_off.lend({samples, &p, &p, std::nullopt});
        EXPECT_EQ(hand_off.borrow(), nullptr);
    }
    {
        // Lent before the borrower opened: nothing is lent, the lender returns at once, and the
        // borrower, opening late, gets no loan instead of waiting for the lender's develop to end.
        MosaicHandOff hand_off;
        hand_off.lend({samples, &p, &p, std::nullopt});
        hand_off.open_borrower();
        auto borrowing = std::async(std::launch::async, [&] { return hand_off.borrow(); });
        ASSERT_EQ(borrowing.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_EQ(borrowing.get(), nullptr);
        EXPECT_FALSE(hand_off.copied());
    }
    {
        // A loan is seen as lent, its samples the lender's, until it is given back.
        MosaicHandOff hand_off;
        hand_off.open_borrower();
        auto lending = std::async(std::launch::async, [&] {
            hand_off.lend({samples, &p, &p, std::uint16_t{9}});
        });
        const MosaicHandOff::Loan* loan = hand_off.borrow();
        ASSERT_NE(loan, nullptr);
        EXPECT_EQ(loan->mosaic.data(), samples.data());
        EXPECT_EQ(loan->maximum, std::uint16_t{9});
        hand_off.give_back();
        EXPECT_EQ(lending.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_TRUE(hand_off.copied());
    }
}

}  // namespace
}  // namespace tervix::rawdec
