// The four-colour develop on hand-made windows (border pixels, half size, highlight modes, flat
// fields, orientation) and on a maker frame with an 8 x 2 four-colour pattern through the
// preparation (thread-count independence, cancel).
#include "rawdec/four_color.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "develop_fixtures.h"

namespace tervix::rawdec {
namespace {

// Rows alternate (0, 1) and (2, 3).
constexpr std::array<std::uint8_t, 16> kPattern = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
// Red, green and blue are colours 0, 1 and 2.
constexpr std::array<float, 12> kPick = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Builds a prepared window without a file behind it. The crop is the full frame, and kPick copies
// colours 0, 1 and 2 to red, green and blue, so colour 3 influences an output only through the
// interpolation.
PreparedRaw four_color_window(std::uint64_t w, std::uint64_t h,
                              std::array<std::uint8_t, 16> pattern = kPattern) {
    PreparedRaw p;
    p.frame.width = w;
    p.frame.height = h;
    p.crop_width = w;
    p.crop_height = h;
    p.black_table = {0};
    // Black 0, white 65535 and equal multipliers leave samples unscaled, so tests can compare
    // output with mosaic values directly. This holds while the mosaic's maximum stays at or below
    // three quarters of the white, about 49151; a higher maximum would become the new white and
    // stretch the values, unless keep_white is set.
    p.white_level = 65535;
    p.wb_multipliers = {1, 1, 1, 1};
    p.four_color_matrix = Box<PreparedRaw::FourColorMatrix>({pattern, kPick});
    return p;
}

// The mosaic is taken by value, so a test can develop the same samples again or hand them to
// reference_pixel, whatever the develop does to its copy. The optional pointers receive the output
// width and the highlight ratio.
std::vector<std::uint16_t> develop(std::vector<std::uint16_t> m, const PreparedRaw& p,
                                   const RawDevelopOptions& options, std::uint64_t* w = nullptr,
                                   float* ratio = nullptr) {
    auto r = demosaic_four_color(m, p, options, nullptr);
    EXPECT_TRUE(r) << r.error().message();
    // EXPECT_TRUE has recorded the failure but does not stop the test, so an empty vector is
    // returned; callers that index the result check its size first or compare whole vectors.
    if (!r) return {};
    if (w != nullptr) *w = r->image.width;
    if (ratio != nullptr) *ratio = r->highlight_ratio;
    return {r->image.samples.begin(), r->image.samples.end()};
}

TEST(FourColorDevelop, ATwoByTwoMosaicIsAllBorderPixels) {
    // Each pixel finds one sample of each colour in the window, so all four pixels agree. The 40
    // belongs to colour 3, which kPick leaves out.
    const auto rgb = develop({10, 20, 30, 40}, four_color_window(2, 2), kDefaultDevelopOptions);
    EXPECT_EQ(rgb, (std::vector<std::uint16_t>{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));
}

TEST(FourColorDevelop, AFlatFieldStaysFlatInsideAndOnTheBorder) {
    // The window leaves an 8 x 6 interior inside a border two pixels wide, and its 10 rows run
    // past the 8-row pattern, so the pattern's wrap is covered too.
    constexpr std::uint64_t kW = 12;
    constexpr std::uint64_t kH = 10;
    constexpr std::array<std::uint16_t, 4> kLevel = {1000, 2000, 3000, 4000};
    std::vector<std::uint16_t> m(kW * kH);
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < kW; ++x)
            m[y * kW + x] = kLevel[kPattern[(y % 8) * 2 + (x & 1)]];
    }
    const auto rgb = develop(m, four_color_window(kW, kH), kDefaultDevelopOptions);
    ASSERT_EQ(rgb.size(), kW * kH * 3);
    for (std::uint64_t i = 0; i < kW * kH; ++i) {
        ASSERT_EQ(rgb[i * 3], 1000) << i;
        ASSERT_EQ(rgb[i * 3 + 1], 2000) << i;
        ASSERT_EQ(rgb[i * 3 + 2], 3000) << i;
    }
}

// The interpolation of one interior pixel read straight from the mosaic, direction by direction,
// without position tables or offsets.
std::array<std::int64_t, 4> reference_pixel(const std::vector<std::uint16_t>& m, std::int64_t w,
                                            const std::array<std::uint8_t, 16>& pattern,
                                            std::int64_t r, std::int64_t c) {
    // Negative coordinates would give a negative remainder and a bad index. The blocks below reach
    // two pixels from (r, c), so callers must keep r and c at least 2 away from each edge.
    const auto color = [&](std::int64_t y, std::int64_t x) { return pattern[(y % 8) * 2 + x % 2]; };
    const auto at = [&](std::int64_t y, std::int64_t x) {
        return static_cast<std::int64_t>(m[static_cast<std::size_t>(y * w + x)]);
    };
    // The steps are (dy, dx), clockwise from north. Even entries are axial and odd ones diagonal,
    // and entry d is entry d % 2 after d / 2 quarter turns, which is what lets two term lists
    // serve eight directions.
    constexpr std::array<std::array<std::int64_t, 2>, 8> kSteps = {
        {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}}};
    std::array<std::int64_t, 8> grad{};
    for (std::size_t d = 0; d < 8; ++d) {
        const auto terms = d % 2 == 0
                               ? std::vector<FourColorBaseTerm>(kFourColorAxialTerms.begin(),
                                                                kFourColorAxialTerms.end())
                               : std::vector<FourColorBaseTerm>(kFourColorDiagonalTerms.begin(),
                                                                kFourColorDiagonalTerms.end());
        for (FourColorBaseTerm t : terms) {
            // One clockwise quarter turn makes the old x the new y and the negated old y the new
            // x: (-2, 0), two rows up, becomes (0, 2), two columns right. East, direction 2, takes
            // one turn; north-west, direction 7, takes three.
            for (std::size_t q = 0; q < d / 2; ++q) t = {t.x1, -t.y1, t.x2, -t.y2, t.weight};
            // The difference of two samples of different colours says nothing about an edge, so
            // such a term adds nothing.
            if (color(r + t.y1, c + t.x1) != color(r + t.y2, c + t.x2)) continue;
            grad[d] += t.weight * std::abs(at(r + t.y2, c + t.x2) - at(r + t.y1, c + t.x1));
        }
    }
    const std::int64_t low = *std::min_element(grad.begin(), grad.end());
    const std::int64_t high = *std::max_element(grad.begin(), grad.end());
    const std::uint8_t k = color(r, c);
    std::array<std::int64_t, 4> total{};
    std::int64_t n = 0;
    for (std::size_t d = 0; d < 8; ++d) {
        // Directions that cross a strong edge are left out. With low 100 and high 1000 the limit
        // is 100 + 500 = 600. The smallest gradient is never above the limit, so at least one
        // direction counts and the division by n below is defined.
        if (grad[d] > low + high / 2) continue;
        ++n;
        const auto [dy, dx] = kSteps[d];
        // When the sample two steps away has the pixel's own colour, the own colour at the
        // neighbour between them is the mean of those two samples. Otherwise it is averaged from
        // the 3 x 3 block around the neighbour, like the other colours.
        const bool own_two_away = color(r + 2 * dy, c + 2 * dx) == k;
        for (std::uint8_t want = 0; want < 4; ++want) {
            std::int64_t sum = 0;
            std::int64_t weight = 0;
            for (std::int64_t y = -1; y <= 1; ++y) {
                for (std::int64_t x = -1; x <= 1; ++x) {
                    if (color(r + dy + y, c + dx + x) != want || (own_two_away && want == k)) {
                        continue;
                    }
                    // The weights are 4 at the block's centre, 2 at its sides and 1 at its
                    // corners.
                    sum += at(r + dy + y, c + dx + x) * (2 - std::abs(x)) * (2 - std::abs(y));
                    weight += (2 - std::abs(x)) * (2 - std::abs(y));
                }
            }
            if (own_two_away && want == k) {
                sum += at(r, c) + at(r + 2 * dy, c + 2 * dx);
                weight += 2;
            }
            // The division truncates once for each direction, before the sum over directions.
            // Adding first and dividing later would round differently and break the exact
            // comparison. A colour missing from the block adds nothing.
            if (weight != 0) total[want] += sum / weight;
        }
    }
    std::array<std::int64_t, 4> e{};
    for (std::uint8_t want = 0; want < 4; ++want) {
        // The pixel's own sample is shifted by the mean difference between the wanted colour and
        // its own. For a sample of 1000, two directions and totals of 2400 and 2000, the result is
        // 1000 + 400 / 2 = 1200. Signed 64-bit values are needed because the difference can be
        // negative.
        const std::int64_t v = at(r, c) + (total[want] - total[k]) / n;
        // The pixel's own colour stays as measured; the estimates are held to the 16-bit range.
        e[want] = want == k ? at(r, c) : std::clamp<std::int64_t>(v < 1 ? 0 : v, 0, 65535);
    }
    return e;
}

TEST(FourColorDevelop, InteriorPixelsFollowTheirGradients) {
    // The pattern above (two steps away is always the own colour) and one whose rows shift by a
    // column every two rows (never the own colour two rows away).
    constexpr std::array<std::uint8_t, 16> kShifting = {0, 1, 2, 3, 1, 0, 3, 2,
                                                        0, 1, 2, 3, 1, 0, 3, 2};
    // Neither side is a multiple of the pattern's 2 columns or 8 rows, so the window ends in the
    // middle of a repeat.
    constexpr std::int64_t kW = 23;
    constexpr std::int64_t kH = 21;
    std::vector<std::uint16_t> m(kW * kH);
    for (std::size_t i = 0; i < m.size(); ++i) {
        // Edges, ramps and noise, so that directions differ.
        const std::size_t y = i / kW;
        const std::size_t x = i % kW;
        // The largest possible value is 30000 + 20 x 300 + 1499 = 37499, which fits 16 bits and
        // stays under three quarters of 65535, so the white is not lowered and the reference needs
        // no scaling.
        m[i] = static_cast<std::uint16_t>((x > 11 ? 30000 : 2000) + y * 300 + (i * 7919) % 1500);
    }
    for (const auto& pattern : {kPattern, kShifting}) {
        const auto rgb = develop(m, four_color_window(kW, kH, pattern), kDefaultDevelopOptions);
        ASSERT_EQ(rgb.size(), static_cast<std::size_t>(kW * kH * 3));
        // The two outer rows and columns are left out because they are border pixels, filled by
        // another rule, and reference_pixel would read outside the mosaic there.
        for (std::int64_t r = 2; r + 2 < kH; ++r) {
            for (std::int64_t c = 2; c + 2 < kW; ++c) {
                const auto e = reference_pixel(m, kW, pattern, r, c);
                for (std::size_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(rgb[static_cast<std::size_t>(r * kW + c) * 3 + k],
                              std::min<std::int64_t>(e[k], 65535))
                        << r << "," << c << " channel " << k;
                }
            }
        }
    }
}

TEST(FourColorDevelop, HalfSizeBinsBlocksAndMeasuresTheEvenPart) {
    // Colours 0 and 1 only (rows repeat (0, 1)): blue, from colour 2, is 0 before the matrix.
    std::array<std::uint8_t, 16> two{};
    // Each row is (0, 1), so a 2 x 2 block holds two samples of colour 0 and two of colour 1.
    for (std::size_t i = 0; i < 16; ++i) two[i] = static_cast<std::uint8_t>(i & 1);
    PreparedRaw p = four_color_window(5, 3, two);
    p.white_level = 1000;
    // The even part's maximum 900 (above three quarters of 1000) becomes the white; the 1000s of
    // the last row and column do not count.
    const std::vector<std::uint16_t> m = {900, 450,  900,  450,  1000, 900,  450, 900,
                                          450, 1000, 1000, 1000, 1000, 1000, 1000};
    RawDevelopOptions options = kHalfSizeDevelopOptions;
    std::uint64_t w = 0;
    const auto rgb = develop(m, p, options, &w);
    // Five columns and three rows give two blocks across and one down; the odd last column and row
    // belong to no block.
    EXPECT_EQ(w, 2u);
    // With 900 as the white, colour 0 reaches 65535, and colour 1 gives 450 x 65535 / 900 =
    // 32767.5, cut to 32767.
    EXPECT_EQ(rgb, (std::vector<std::uint16_t>{65535, 32767, 0, 65535, 32767, 0}));
}

TEST(FourColorDevelop, HighlightModes) {
    // Multipliers (2, 1, 1, 1): clip mode scales colour 0 by 2 x 65535 / 4095 and clips at 65535;
    // blend mode scales it by 65535 / 4095, the others by half that, and clips at 32767.
    PreparedRaw p = four_color_window(4, 4);
    p.wb_multipliers = {2, 1, 1, 1};
    p.white_level = 4095;
    RawDevelopOptions options = kDefaultDevelopOptions;
    // The blend case below uses samples of 5000, above three quarters of 4095; without this the
    // measured maximum could replace the white and change the scale factors worked out above.
    options.keep_white = true;
    const auto field = [](std::uint16_t first, std::uint16_t others) {
        std::vector<std::uint16_t> m(16);
        for (std::uint64_t i = 0; i < 16; ++i) {
            // The row is i / 4 in this window of width 4, and since that width is even, the lowest
            // bit of i is also the parity of the column.
            m[i] = kPattern[((i / 4) % 8) * 2 + (i & 1)] == 0 ? first : others;
        }
        return m;
    };
    float ratio = 0.0F;
    // Colour 0 gives 1250 x 2 x 65535 / 4095 and the others 2500 x 65535 / 4095, both 40009 after
    // truncation, so all 16 x 3 outputs are equal. Clip mode reports a ratio of 1.
    EXPECT_EQ(develop(field(1250, 2500), p, options, nullptr, &ratio),
              std::vector<std::uint16_t>(48, 40009));
    EXPECT_EQ(ratio, 1.0F);
    // Every colour at 40009, above the blend's clip level: equal values have no chroma to pull
    // back and keep their level.
    options.highlights = 2;
    EXPECT_EQ(develop(field(2500, 5000), p, options, nullptr, &ratio),
              std::vector<std::uint16_t>(48, 40009));
    // Blend mode leaves the headroom above its clip level in the image and reports it as a ratio:
    // here 2, the multiplier 2 over the multiplier 1.
    EXPECT_EQ(ratio, 2.0F);
    // With equal multipliers both modes clip at 65535: below it blending changes nothing.
    p.wb_multipliers = {1, 1, 1, 1};
    std::vector<std::uint16_t> m(16);
    // The highest sample is 100 + 15 x 237 = 3655, which scales to about 58493. No sample reaches
    // 65535, so the two modes must agree exactly.
    for (std::uint64_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint16_t>(100 + i * 237);
    options.highlights = 0;
    const auto clip = develop(m, p, options);
    options.highlights = 2;
    EXPECT_EQ(develop(m, p, options), clip);
}

TEST(FourColorDevelop, OrientationMovesEveryPixel) {
    constexpr std::uint64_t kW = 6;
    constexpr std::uint64_t kH = 4;
    std::vector<std::uint16_t> m(kW * kH);
    // No two samples are equal and the window is not square, so a pixel put in the wrong place or
    // a width swapped with the height is likely to show.
    for (std::uint64_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint16_t>(100 + i * 37);
    const auto plain = develop(m, four_color_window(kW, kH), kDefaultDevelopOptions);
    for (std::uint8_t flip = 1; flip < 8; ++flip) {
        PreparedRaw p = four_color_window(kW, kH);
        p.flip = flip;
        std::uint64_t w = 0;
        const auto turned = develop(m, p, kDefaultDevelopOptions, &w);
        EXPECT_EQ(w, (flip & 4) != 0 ? kH : kW) << int{flip};
        for (std::uint64_t r = 0; r < kH; ++r) {
            for (std::uint64_t c = 0; c < kW; ++c) {
                // Bit 2 mirrors rows, bit 1 mirrors columns and bit 4 then swaps the axes. The
                // mirrors use the source's sizes, so they must come before the swap. With flip 6
                // the top-left pixel goes to row 3, column 0, then to row 0, column 3: the
                // top-right corner of an output 4 wide, a clockwise quarter turn.
                std::uint64_t rr = (flip & 2) != 0 ? kH - 1 - r : r;
                std::uint64_t cc = (flip & 1) != 0 ? kW - 1 - c : c;
                if ((flip & 4) != 0) std::swap(rr, cc);
                for (std::uint64_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(turned[(rr * w + cc) * 3 + k], plain[(r * kW + c) * 3 + k])
                        << int{flip} << " at " << r << "," << c;
                }
            }
        }
    }
}

TEST(FourColorDevelop, Refusals) {
    const PreparedRaw p = four_color_window(3, 3);
    // The 3 x 3 window needs 9 samples and gets 8.
    std::vector<std::uint16_t> short_mosaic(8, 0);
    auto r = demosaic_four_color(short_mosaic, p, kDefaultDevelopOptions, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, "a four-color mosaic of the wrong size");
    // One sample does match a 1 x 1 window, yet it is refused with the same message, whereas the 2
    // x 2 window above develops.
    std::vector<std::uint16_t> one(1, 0);
    r = demosaic_four_color(one, four_color_window(1, 1), kDefaultDevelopOptions, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, "a four-color mosaic of the wrong size");
    std::vector<std::uint16_t> m(9, 0);
    RawDevelopOptions options = kDefaultDevelopOptions;
    // Mode 0 clips and mode 2 blends; 1 is neither. The mosaic now has its 9 samples, so the mode
    // is what causes this refusal.
    options.highlights = 1;
    r = demosaic_four_color(m, p, options, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, "a highlight mode other than clip and blend");
}

TEST(FourColorTables, DirectionsAreQuarterTurnsOfNorthAndNorthEast) {
    // The second argument is the number of samples in a row, which turns a step of rows and
    // columns into one offset: two rows up is -2 x 100 = -200, and two columns right is 2 whatever
    // the row length. Entry 0 is the table for the pattern's first position, a pixel of colour 0.
    const auto tables = build_four_color_tables(kPattern, 100);
    const FourColorPositionTable& t = tables[0];
    // North's first axial term (-2, 0)-(0, 0) joins two samples of one colour; turned east it
    // reads (0, 2)-(0, 0).
    ASSERT_FALSE(t.gradients[0].empty());
    EXPECT_EQ(t.gradients[0][0].a, -200);
    EXPECT_EQ(t.gradients[0][0].b, 0);
    ASSERT_FALSE(t.gradients[2].empty());
    EXPECT_EQ(t.gradients[2][0].a, 2);
    EXPECT_EQ(t.gradients[2][0].b, 0);
    EXPECT_EQ(t.gradients[2][0].weight, 2u);
    // Two steps north is the own colour: its terms are the pixel and that sample.
    EXPECT_EQ(t.color_weight[0][0], 2);
    // The divisor 2 goes with these two terms, the same mean that reference_pixel takes when
    // own_two_away holds.
    ASSERT_EQ(t.color_terms[0][0].size(), 2u);
    EXPECT_EQ(t.color_terms[0][0][1].offset, -200);
}

// A maker frame whose CFA repeats 8 x 2 over four colours, with a 4 x 3 colour matrix: the samples
// of a rawgen DNG, the frame the DNG reader makes of it turned into a maker reader's frame.
struct MakerFrame {
    // The frame was decoded from these bytes, and prepare_frame and develop_raw take them again
    // beside it, so the two are kept together.
    std::vector<std::uint8_t> file;
    RawFrame frame;
};
MakerFrame four_color_frame(std::uint64_t w, std::uint64_t h) {
    rawgen::PlainDngOptions o = testing::develop_options(w, h);
    o.white = 16383;
    const rawgen::Bytes bytes = rawgen::make_plain_dng(rawgen::make_mosaic(w, h, 14, 9), o);
    MakerFrame m{{bytes.begin(), bytes.end()}, {}};
    auto frame = decode_dng(m.file);
    EXPECT_TRUE(frame);
    // After a failed decode the caller gets an empty frame, which the ASSERT on prepare_frame is
    // there to catch.
    if (!frame) return m;
    frame->format = RawFormat::Crw;
    // Rows times columns must equal the pattern's length: 8 x 2 = 16 entries, replacing what the
    // DNG reader set.
    frame->cfa_rows = 8;
    frame->cfa_cols = 2;
    frame->cfa_pattern.assign(kPattern.begin(), kPattern.end());
    frame->color_matrices[0] = std::vector<double>{0.70,  -0.20, -0.05, -0.40, 1.20, 0.20,
                                                   -0.08, 0.17,  0.61,  0.30,  0.50, 0.10};
    m.frame = std::move(*frame);
    return m;
}

TEST(FourColorDevelop, AMakerFrameDevelopsAlikeOnOneAndEightThreadsAndStopsWhenCanceled) {
    const MakerFrame maker = four_color_frame(90, 70);
    const std::vector<std::uint8_t>& file = maker.file;
    for (const bool half : {false, true}) {
        RawDevelopOptions options = kDefaultDevelopOptions;
        options.half_size = half;
        options.highlights = 2;
        // One preparation serves the runs on one and eight threads and the canceled run, so a
        // difference between them comes from the develop itself.
        auto prepared = prepare_frame(maker.frame, file, options);
        ASSERT_TRUE(prepared) << prepared.error().message();
        // Makes sure that the frame takes the four-colour path; without the matrix the comparison
        // below would test something else.
        ASSERT_TRUE(prepared->four_color_matrix);
        std::vector<std::vector<std::uint16_t>> results;
        for (const int threads : {1, 8}) {
            // The limit ends with each pass of the loop, so the cap of one thread does not carry
            // over to the run with eight.
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            const auto developed =
                develop_raw(file, *prepared, options, nullptr, DevelopClock::now());
            ASSERT_TRUE(developed) << developed.error().message();
            EXPECT_EQ(developed->width, half ? 45u : 90u);
            EXPECT_EQ(developed->height, half ? 35u : 70u);
            results.emplace_back(developed->samples.begin(), developed->samples.end());
        }
        // The samples must match exactly, so no result may depend on how the work was split or in
        // which order its parts finished.
        EXPECT_EQ(results[0], results[1]) << "half " << half;
        // The flag is set before the call, so the develop must return the cancel error and no
        // image.
        const std::uint8_t stop = 1;
        const auto canceled = develop_raw(file, *prepared, options, &stop, DevelopClock::now());
        ASSERT_FALSE(canceled);
        EXPECT_EQ(canceled.error().message(), "RAW develop canceled");
    }
}

}  // namespace
}  // namespace tervix::rawdec
