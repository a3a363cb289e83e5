// The Sony ARQ pixel-shift reader: the frame of the active area, levels and balance, every
// refusal in its words, the rows to three and four values a pixel, and rawgen files developed
// with and without the highlight blend.
#include "rawdec/arq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawgen/rawgen.h"
#include "rawgen/sony.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// A stored frame of one row of pixels at offset 0, the active area the whole row.
struct OneRow {
    Bytes file;
    ArqLayout layout;
    // Each sample is written low byte first, so a pixel takes 8 bytes: 1000 is stored as 0xE8,
    // 0x03.
    explicit OneRow(const std::vector<std::array<std::uint16_t, 4>>& pixels) {
        for (const auto& p : pixels) {
            for (const std::uint16_t s : p) {
                file.push_back(static_cast<std::uint8_t>(s));
                file.push_back(static_cast<std::uint8_t>(s >> 8));
            }
        }
        layout.width = layout.active_width = pixels.size();
        layout.height = layout.active_height = 1;
    }
};

// The stored order is red, green, second green, blue. The returned maximum covers all four
// samples: 65535 - 100 = 65435 comes from a second green that the RGB row does not hold. A sample
// below black, 50 - 100, becomes 0 instead of wrapping.
TEST(PixelShiftRows, SubtractBlackAndKeepTheSecondGreenOutOfTheRgb) {
    const OneRow row({{1000, 2000, 3000, 4000}, {50, 2000, 65535, 300}});
    const std::array<std::uint16_t, 4> black{100, 100, 100, 100};
    Samples rgb(6, 0xFFFF);
    EXPECT_EQ(pixel_shift_row_to_rgb(row.file, row.layout, black, 0, rgb), 65435);
    EXPECT_EQ(rgb, (Samples{900, 1900, 3900, 0, 1900, 200}));
    Samples first(3, 0);
    const OneRow single({{1000, 2000, 3000, 4000}});
    EXPECT_EQ(arq_row_rgb(single.file, single.layout, black, 0, first), 3900);
    EXPECT_EQ(first, (Samples{900, 1900, 3900}));
    // A row of fewer values than three a pixel converts only its whole pixels.
    Samples short_row(5, 7);
    pixel_shift_row_to_rgb(row.file, row.layout, black, 0, short_row);
    EXPECT_EQ(short_row, (Samples{900, 1900, 3900, 7, 7}));
    // Four values a pixel: red, green, blue, second green.
    Samples four(8, 0);
    // The second green moves from third place in the file to last in the output, so the first
    // three values match those of the RGB row.
    EXPECT_EQ(arq_row_four_channel(row.file, row.layout, black, 0, four), 65435);
    EXPECT_EQ(four, (Samples{900, 1900, 3900, 2900, 0, 1900, 200, 65435}));
}

TEST(PixelShiftRows, RealsClampToU32) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Negative numbers and NaN become 0, 1e10 exceeds 4294967295 and becomes the largest value,
    // and 3.9 loses its fraction.
    const std::vector<double> v = {-1.0, nan, 1e10, 3.9};
    EXPECT_EQ(clamp_reals_to_u32(v), (std::array<std::uint32_t, 4>{0, 0, UINT32_MAX, 3}));
}

rawgen::ArqOptions options(std::uint64_t w = 64, std::uint64_t h = 32) {
    rawgen::ArqOptions o;
    o.width = w;
    o.height = h;
    return o;
}

// Each pixel has four samples, so the mosaic is four times as wide as the frame. If a pointer is
// given, it receives the samples as generated, before encoding, for a test to work out expected
// values from.
Bytes arq(const rawgen::ArqOptions& o, Samples* written = nullptr) {
    const Samples samples = rawgen::make_mosaic(o.width * 4, o.height, 14, 5);
    if (written) *written = samples;
    return rawgen::make_arq(samples, o);
}

TEST(ArqReader, TheFrameOfTheActiveArea) {
    auto o = options();
    // Four different black levels, so that a swapped or shared level would show.
    o.black = {512, 600, 700, 800};
    const Bytes file = arq(o);
    ASSERT_EQ(choose_raw_reader(file), RawReader::Arq);
    const auto f = decode_raw_file(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->format, RawFormat::Arq);
    EXPECT_TRUE(f->pieces.empty());
    EXPECT_EQ(f->width, 64);
    EXPECT_EQ(f->height, 32);
    // Black is reported as 0 because unpacking the rows already subtracts it. The real levels
    // travel in the layout checked below, and white drops by 512, the smallest of the four.
    EXPECT_EQ(f->black_levels, std::vector<double>{0.0});
    EXPECT_EQ(f->white_levels, std::vector<double>{16383 - 512});  // 15871
    EXPECT_EQ(f->stated_white, (std::array<float, 4>{2400, 1024, 1800, 1024}));
    // The neutral is green over each channel's stated balance, so a red multiplier of 2400 against
    // 1024 gives about 0.427 and green gives 1.
    EXPECT_EQ(f->as_shot_neutral, (std::vector<double>{1024.0 / 2400, 1.0, 1024.0 / 1800}));
    EXPECT_EQ(f->photometric, 34892);
    // Three, although the file stores four samples a pixel: the second green is not part of the
    // RGB frame.
    EXPECT_EQ(f->samples_per_pixel, 3);
    const ArqLayout l = arq_layout_of(std::get<coding::SonyPixelShift>(f->coding));
    EXPECT_EQ(l.black, (std::array<std::uint32_t, 4>{512, 600, 700, 800}));
    EXPECT_EQ(l.make, "SONY");
    EXPECT_EQ(l.model, "ILCE-7M3");
}

TEST(ArqReader, RefusesInItsOwnWords) {
    using O = rawgen::ArqOptions;
    // Makes one edit to otherwise valid options, so each refusal below has a single cause.
    const auto with = [](auto edit) {
        auto o = options();
        edit(o);
        return arq(o);
    };
    const auto not_here = [](RawdecReason r) { return RawdecError::not_here(r); };
    struct Case {
        std::string name;
        Bytes file;
        RawdecError error;
    };
    const Case cases[] = {
        {"big-endian", with([](O& o) { o.big_endian = true; }), not_here("a big-endian ARQ")},
        {"compressed", with([](O& o) { o.compression = 7; }), not_here("a compressed ARQ")},
        {"planes", with([](O& o) { o.planar = 2; }), not_here("an ARQ in planes")},
        {"10 bits", with([](O& o) { o.bits = 10; }), not_here("an ARQ of this depth")},
        {"planes in another order", with([](O& o) { o.plane_colors = {0, 1, 2, 1}; }),
         not_here("an ARQ's planes in another order")},
        {"unknown camera", with([](O& o) { o.model = "ILCE-0"; }),
         not_here("a camera and frame size without geometry")},
        {"no white level", with([](O& o) { o.white_tag = false; }), not_here("no white level")},
        {"white below black", with([](O& o) { o.white = 500; }), not_here("no white level")},
        {"a zero in the balance", with([](O& o) { o.wb[2] = 0; }),
         not_here("no stated white balance")},
        {"orientation 9", with([](O& o) { o.orientation = 9; }),
         not_here("an orientation tag outside 1 to 8")},
    };
    for (const Case& c : cases) {
        const auto f = decode_arq(c.file);
        ASSERT_FALSE(f) << c.name;
        // The whole error is compared, kind and wording, so rewording a reason in the reader means
        // changing it here too.
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // No CFAPlaneColor is no objection; a frame cut short is damaged.
    EXPECT_TRUE(decode_arq(with([](O& o) { o.plane_colors.clear(); })));
    Bytes cut = arq(options());
    // One missing byte is enough. The error is a damaged file, unlike the refusals above, which
    // report a valid form that is not handled.
    cut.resize(cut.size() - 1);
    const auto f = decode_arq(cut);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), RawdecError::damaged("a frame past the end of the file"));
}

TEST(ArqReader, UnpacksAndDevelopsWithAndWithoutTheBlend) {
    auto o = options();
    // A different black for each plane makes an error in plane order visible in the subtracted
    // values.
    o.black = {100, 200, 300, 400};
    Samples written;
    const Bytes file = arq(o, &written);
    const auto f = decode_arq(file);
    ASSERT_TRUE(f);
    const ArqLayout l = arq_layout_of(std::get<coding::SonyPixelShift>(f->coding));
    const auto rgb = unpack_arq_rgb(file, l);
    const auto four = unpack_arq_four_channel(file, l);
    // Both results are dereferenced in the loop below, so the test has to end here if either
    // failed.
    ASSERT_TRUE(rgb && four);
    std::uint16_t largest = 0;
    for (std::size_t p = 0; p < 64 * 32; ++p) {
        std::array<std::uint16_t, 4> t{};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint16_t s = written[4 * p + i];
            // Stops at 0 where the sample is not above black: with a black of 300 in the third
            // plane, 250 gives 0 and 450 gives 150.
            t[i] = s > o.black[i] ? static_cast<std::uint16_t>(s - o.black[i]) : 0;
            // Taken over all four planes, so the maximum expected of the RGB result can come from
            // a second green it does not contain.
            largest = std::max(largest, t[i]);
        }
        ASSERT_EQ(rgb->samples.data()[3 * p], t[0]) << p;
        ASSERT_EQ(rgb->samples.data()[3 * p + 1], t[1]) << p;
        // Blue is the fourth stored sample but third in the RGB row, while the third stored
        // sample, the second green, goes last in the four-value row.
        ASSERT_EQ(rgb->samples.data()[3 * p + 2], t[3]) << p;
        ASSERT_EQ(four->samples.data()[4 * p + 3], t[2]) << p;
    }
    EXPECT_EQ(rgb->largest, largest);
    EXPECT_EQ(four->largest, largest);
    for (const std::int32_t highlights : {0, 2}) {
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        // A copy, so the highlight setting changes for this run only and the prepared options stay
        // as they were.
        RawDevelopOptions options = prepared->options;
        options.highlights = highlights;
        const auto developed = develop_raw(file, *prepared, options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << developed.error().message();
        EXPECT_EQ(developed->width, 64);
        EXPECT_EQ(developed->height, 32);
        // The comparison works both ways: the gain must be exactly 1 without the blend and must
        // differ from 1 with it.
        EXPECT_EQ(developed->highlight_gain == 1.0F, highlights == 0);
        const std::uint8_t cancel = 1;
        // The same inputs that just succeeded are run again with the flag already set, so the
        // cancel is the only reason for the error.
        EXPECT_EQ(develop_raw(file, *prepared, options, &cancel, DevelopClock::now()).error(),
                  RawdecError::canceled());
    }
}

}  // namespace
}  // namespace tervix::rawdec
