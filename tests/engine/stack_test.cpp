// The stack merge: each mode on small stacks, offsets, band heights and the memory estimate; the
// alignment pyramid and its offsets; the exposure samples and estimates.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "engine/stack.h"
#include "engine/stack_align.h"
#include "engine/stack_stats.h"

namespace tervix::engine::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr StackMode kModes[] = {StackMode::Hdr, StackMode::Mean, StackMode::Median, StackMode::Max,
                                StackMode::Min};

// A frame of w x h whose channel k at (x, y) is f(x, y, k); alpha 0.5.
template <class F>
RgbaImage frame_of(std::uint64_t w, std::uint64_t h, F f) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float* p = img.row(y) + 4 * x;
            for (std::uint64_t k = 0; k < 3; ++k) p[k] = f(x, y, k);
            p[3] = 0.5f;
        }
    return img;
}

RgbaImage merge(const std::vector<const RgbaImage*>& frames, StackMode mode,
                std::vector<StackOffset> offsets = {}, std::vector<std::optional<float>> e = {},
                std::uint64_t budget = 1ull << 30) {
    StackAccumulator acc = StackAccumulator::create(*frames[0], mode, false, frames.size(), budget);
    offsets.resize(frames.size());
    e.resize(frames.size());
    for (std::uint64_t b = 0; b < acc.band_count(); ++b) {
        if (b > 0) acc.begin_band(b);
        for (std::size_t i = 0; i < frames.size(); ++i)
            acc.add_frame(i, *frames[i], offsets[i], e[i]);
        acc.finish_band();
    }
    return std::move(acc).output();
}

TEST(StackMerge, OneFrameComesBackInEveryMode) {
    const RgbaImage frame = frame_of(7, 5, [](std::uint64_t x, std::uint64_t y, std::uint64_t k) {
        if (x == 2 && y == 1) return k == 0 ? kNaN : kInf;  // non-finite samples become 0
        return 0.15f * static_cast<float>(x) + 0.1f * static_cast<float>(y) + 0.01f * k;
    });
    for (StackMode mode : kModes) {
        SCOPED_TRACE(std::string(stack_mode_name(mode)));
        const RgbaImage out = merge({&frame}, mode, {}, {std::optional<float>(3.0f)});
        for (std::uint64_t y = 0; y < 5; ++y)
            for (std::uint64_t x = 0; x < 7; ++x) {
                const RgbaPixel got = out.pixel(x, y);
                const RgbaPixel in = frame.pixel(x, y);
                for (int k = 0; k < 3; ++k) {
                    const float want = std::isfinite(in[k]) ? in[k] : 0.0f;
                    EXPECT_NEAR(got[k], want, 2e-6f * std::max(1.0f, want)) << x << "," << y;
                }
                EXPECT_EQ(got[3], 1.0f);
            }
    }
}

TEST(StackMerge, MedianOfTwoThreeAndWithANaN) {
    struct Case {
        std::vector<float> values;
        float want;
    };
    const Case cases[] = {
        {{0.2f, 0.6f}, 0.4f}, {{0.9f, 0.1f, 0.5f}, 0.5f},       {{0.3f, kNaN, 0.7f}, 0.5f},
        {{kNaN, kNaN}, 0.0f}, {{0.4f, 0.1f, 0.8f, 0.2f}, 0.3f}, {{-1.0f, kInf, 2.0f}, 0.5f},
    };
    for (const Case& c : cases) {
        std::vector<RgbaImage> frames;
        for (float v : c.values) frames.push_back(RgbaImage::filled(3, 2, {v, v, v, 1}));
        std::vector<const RgbaImage*> ptrs;
        for (const RgbaImage& f : frames) ptrs.push_back(&f);
        const RgbaImage out = merge(ptrs, StackMode::Median);
        EXPECT_FLOAT_EQ(out.pixel(1, 1)[2], c.want) << c.values.size() << " values";
    }
}

// Stacks of 1 to 20 frames with random samples, some runs holding NaN (left out) and some slots
// never given a frame: every output sample is the median of its usable values, bit for bit —
// rank k / 2, and for an even count its mean with the largest of the lower half. The width
// leaves a short last run in every row; 16 frames and fewer sort runs in lanes, more select.
TEST(StackMerge, MediansOfLargeStacksMatchASortedReference) {
    constexpr std::uint64_t kW = 70;
    constexpr std::uint64_t kH = 3;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (std::uint64_t n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        std::vector<RgbaImage> frames;
        for (std::uint64_t f = 0; f < n; ++f) {
            frames.push_back(frame_of(kW, kH, [&](std::uint64_t x, std::uint64_t y, std::uint64_t) {
                // Row 1 leaves a sample out now and then; values repeat, so ties occur.
                if (y == 1 && (x + f) % 9 == 0) return kNaN;
                return std::floor(next() * 50.0f) / 50.0f;
            }));
        }
        // Two more slots than frames; frames go to every slot but the second and the last.
        const std::uint64_t slots = n + 2;
        StackAccumulator acc =
            StackAccumulator::create(frames[0], StackMode::Median, false, slots, 1ull << 30);
        for (std::uint64_t f = 0; f < n; ++f) acc.add_frame(f < 1 ? f : f + 1, frames[f], {}, {});
        acc.finish_band();
        const RgbaImage out = std::move(acc).output();
        for (std::uint64_t y = 0; y < kH; ++y)
            for (std::uint64_t x = 0; x < kW; ++x)
                for (std::uint64_t k = 0; k < 3; ++k) {
                    std::vector<float> v;
                    for (const RgbaImage& f : frames)
                        if (!std::isnan(f.row(y)[4 * x + k])) v.push_back(f.row(y)[4 * x + k]);
                    std::sort(v.begin(), v.end());
                    const std::size_t m = v.size() / 2;
                    const float want = v.empty()      ? 0.0f
                                       : v.size() % 2 ? v[m]
                                                      : 0.5f * v[m] + 0.5f * v[m - 1];
                    ASSERT_EQ(out.row(y)[4 * x + k], want) << x << "," << y << "," << k;
                }
    }
}

// Modes over three frames; one frame shifted so that its source leaves the picture at the left.
TEST(StackMerge, ModesAndOffsets) {
    const RgbaImage a = RgbaImage::filled(4, 3, {0.2f, 0.2f, 0.2f, 1});
    const RgbaImage b = RgbaImage::filled(4, 3, {0.4f, 0.4f, 0.4f, 1});
    const RgbaImage c = RgbaImage::filled(4, 3, {0.9f, 0.9f, 0.9f, 1});
    const std::vector<const RgbaImage*> frames = {&a, &b, &c};
    const std::vector<StackOffset> offsets = {{0, 0}, {0, 0}, {-2, 0}};  // c covers x >= 2
    struct Case {
        StackMode mode;
        float covered;  // x >= 2: all three frames
        float partly;   // x < 2: a and b only
    };
    const Case cases[] = {{StackMode::Mean, (0.2f + 0.4f + 0.9f) / 3, 0.3f},
                          {StackMode::Median, 0.4f, 0.3f},
                          {StackMode::Max, 0.9f, 0.4f},
                          {StackMode::Min, 0.2f, 0.2f}};
    for (const Case& m : cases) {
        const RgbaImage out = merge(frames, m.mode, offsets);
        EXPECT_FLOAT_EQ(out.pixel(3, 1)[0], m.covered) << stack_mode_name(m.mode);
        EXPECT_FLOAT_EQ(out.pixel(0, 2)[1], m.partly) << stack_mode_name(m.mode);
    }
    // A pixel that no frame covers is 0 in every mode.
    for (StackMode mode : kModes) {
        const RgbaImage out = merge({&a}, mode, {{0, 5}});
        EXPECT_EQ(out.pixel(1, 1), (RgbaPixel{0, 0, 0, 1})) << stack_mode_name(mode);
    }
}

// "hdr": frames at exposures 1, 2 and 4 of one scene come back as the scene at the median
// exposure; clipped samples fall back on the brighter relative values; bad exposures count as 1.
TEST(StackMerge, HdrBracketsGiveTheSceneAtTheMedianExposure) {
    const float scene[] = {0.01f, 0.05f, 0.1f, 0.2f, 0.3f, 0.5f};
    const float exposures[] = {1, 2, 4};
    std::vector<RgbaImage> frames;
    for (float e : exposures)
        frames.push_back(frame_of(6, 1, [&](std::uint64_t x, std::uint64_t, std::uint64_t) {
            return std::min(scene[x] * e, 1.0f);
        }));
    const RgbaImage out =
        merge({&frames[0], &frames[1], &frames[2]}, StackMode::Hdr, {}, {1.0f, 2.0f, 4.0f});
    for (std::uint64_t x = 0; x < 6; ++x)
        EXPECT_NEAR(out.pixel(x, 0)[0], 2.0f * scene[x], 2e-5f + 1e-5f * scene[x]) << x;

    // The same frame twice with an absent and a negative exposure: both count as 1.
    const RgbaImage f = RgbaImage::filled(2, 2, {0.97f, 0.5f, 0.3f, 1});
    const RgbaImage twice =
        merge({&f, &f}, StackMode::Hdr, {}, {std::nullopt, std::optional<float>(-3.0f)});
    EXPECT_FLOAT_EQ(twice.pixel(1, 1)[0], 0.97f);  // at or above 0.95: the highlight
    EXPECT_NEAR(twice.pixel(1, 1)[1], 0.5f, 1e-6f);
}

TEST(StackMerge, ExposureScaleIsTheMedianRelativeExposure) {
    struct Case {
        std::vector<float> exposures;
        float want;
    };
    const Case cases[] = {
        {{1, 2, 4}, 2.0f},       {{1, 4}, 2.0f}, {{1, 2, 4, 8}, std::sqrt(8.0f)},
        {{0, -1, kNaN}, 1.0f},   {{}, 1.0f},     {{0, 2, 6}, std::sqrt(12.0f)},
        {{2, 1, kInf, 8}, 1.0f},
    };
    for (const Case& c : cases) {
        std::string text;
        for (float e : c.exposures) text += std::to_string(e) + " ";
        EXPECT_NEAR(stack_exposure_scale(c.exposures), c.want, 1e-6f * c.want) << text;
    }
}

TEST(StackMerge, MedianBandsFollowTheBudget) {
    // 12 x width x frames bytes a row: with 4 frames of 10 pixels, 480 bytes.
    struct Case {
        std::uint64_t height;
        std::uint64_t budget;
        std::uint64_t rows;
        std::uint64_t bands;
    };
    const Case cases[] = {
        {9, 480 * 4, 4, 3}, {9, 100, 1, 9}, {9, 1ull << 40, 9, 1}, {1000, 480 * 256, 256, 4}};
    for (const Case& c : cases) {
        const RgbaImage first = RgbaImage::create(10, c.height);
        const StackAccumulator acc =
            StackAccumulator::create(first, StackMode::Median, false, 4, c.budget);
        EXPECT_EQ(acc.band_rows(), c.rows) << c.budget;
        EXPECT_EQ(acc.band_count(), c.bands) << c.budget;
    }
    EXPECT_EQ(stack_band_rows(10, 9, StackMode::Mean, 4, 1), 9u);
    // One row a band gives the same picture as one band for everything.
    std::vector<RgbaImage> frames;
    for (std::uint32_t s = 0; s < 5; ++s)
        frames.push_back(frame_of(6, 7, [&](std::uint64_t x, std::uint64_t y, std::uint64_t k) {
            return static_cast<float>((x * 7 + y * 3 + k + s * 5) % 11) / 10.0f;
        }));
    std::vector<const RgbaImage*> ptrs;
    for (const RgbaImage& f : frames) ptrs.push_back(&f);
    const std::vector<StackOffset> offsets = {{0, 0}, {1, -1}, {0, 2}, {-1, 0}, {0, 0}};
    const RgbaImage whole = merge(ptrs, StackMode::Median, offsets, {}, 1ull << 30);
    const RgbaImage rows = merge(ptrs, StackMode::Median, offsets, {}, 1);
    for (std::uint64_t i = 0; i < whole.data.size(); ++i) EXPECT_EQ(rows.data[i], whole.data[i]);
}

// Frames handed over to a median merge are kept as their slots while there is room (at most
// eight; the rest are copied into the band) and only when unshifted in a band of the whole
// picture: the result is the copying merge's, bit for bit, with NaN and infinities left out,
// for odd and even counts, a shifted frame, a slot given twice and bands of fewer rows. Stacks of
// kept frames only, with a rare sample that is not finite, odd and even widths and one to eight
// frames, take the lane loop for most pixel pairs and the per-sample selection for the others.
TEST(StackMerge, MedianOfHandedOverFramesEqualsTheCopyingMerge) {
    const auto sample = [](std::uint64_t x, std::uint64_t y, std::uint64_t k, std::uint64_t s,
                           bool rare) {
        const std::uint64_t h = (x * 73 + y * 151 + k * 31 + s * 17) % 29;
        const bool odd = rare ? (x * 7 + y * 5 + k + s * 3) % 61 == 0 : h == 3 || h == 5;
        if (odd && (rare ? (x + s) % 3 == 0 : h == 3)) return kNaN;
        if (odd) return s % 2 ? kInf : -kInf;
        return static_cast<float>(h) / 28.0f - 0.25f;
    };
    struct Case {
        std::uint64_t frames;
        std::uint64_t budget;   // band bytes
        std::size_t shifted;    // frame given an offset; frames when none
        bool twice;             // frame 1 given again (the second copy replaces the first)
        std::uint64_t width = 13;
        bool rare = false;  // samples that are not finite only here and there
    };
    const Case cases[] = {
        {7, 1ull << 30, 7, false},          {4, 1ull << 30, 4, false},
        {11, 1ull << 30, 11, false},        {6, 1ull << 30, 2, false},
        {5, 1ull << 30, 5, true},           {5, 12 * 13 * 5 * 3, 5, false},
        {7, 1ull << 30, 7, false, 37, true}, {8, 1ull << 30, 8, false, 40, true},
        {1, 1ull << 30, 1, false, 37, true}, {2, 1ull << 30, 2, false, 38, true},
        {3, 1ull << 30, 3, false, 41, true},
    };
    for (const Case& c : cases) {
        std::vector<RgbaImage> frames;
        for (std::uint64_t f = 0; f < c.frames; ++f)
            frames.push_back(frame_of(c.width, 9, [&](auto x, auto y, auto k) {
                return sample(x, y, k, f, c.rare);
            }));
        std::vector<StackOffset> offsets(c.frames);
        if (c.shifted < c.frames) offsets[c.shifted] = {1, -2};
        const auto run = [&](bool hand_over) {
            StackAccumulator acc =
                StackAccumulator::create(frames[0], StackMode::Median, false, c.frames, c.budget);
            for (std::uint64_t b = 0; b < acc.band_count(); ++b) {
                if (b > 0) acc.begin_band(b);
                for (std::size_t i = 0; i < frames.size(); ++i) {
                    const std::size_t given = c.twice && i == 2 ? 1 : i;
                    RgbaImage copy = frames[i].clone();
                    if (hand_over) {
                        acc.add_frame(given, std::move(copy), offsets[i], std::nullopt);
                    } else {
                        acc.add_frame(given, copy, offsets[i], std::nullopt);
                    }
                }
                acc.finish_band();
            }
            return std::move(acc).output();
        };
        const RgbaImage copied = run(false);
        const RgbaImage handed = run(true);
        ASSERT_EQ(handed.data.size(), copied.data.size());
        std::uint64_t differ = 0;
        for (std::size_t i = 0; i < copied.data.size(); ++i) {
            const bool same = std::isnan(copied.data[i])
                                  ? std::isnan(handed.data[i])
                                  : std::bit_cast<std::uint32_t>(handed.data[i]) ==
                                        std::bit_cast<std::uint32_t>(copied.data[i]);
            differ += same ? 0 : 1;
        }
        EXPECT_EQ(differ, 0u) << c.frames << " frames, budget " << c.budget;
    }
}

// The median fed frame rows in pieces, its output handed over band by band, against the same
// frames added whole to an accumulator holding its output: the same bits for any band height and
// any piece height, non-finite samples included, every row handed over once and in order.
TEST(StackMerge, MedianFedByRowsAndHandedOverEqualsTheWholeFrameMerge) {
    constexpr std::uint64_t kW = 13;
    constexpr std::uint64_t kH = 37;
    std::vector<RgbaImage> frames;
    for (std::uint64_t f = 0; f < 5; ++f) {
        frames.push_back(frame_of(kW, kH, [f](std::uint64_t x, std::uint64_t y, std::uint64_t k) {
            if ((x * 7 + y * 3 + f) % 29 == 0) return k == 1 ? kNaN : -kInf;
            return static_cast<float>((x * 31 + y * 17 + k * 5 + f * 11) % 23) / 7.0f;
        }));
    }
    std::vector<const RgbaImage*> all;
    for (const RgbaImage& frame : frames) all.push_back(&frame);
    struct Case {
        std::uint64_t band_rows;
        std::uint64_t piece_rows;
    };
    for (const Case c : {Case{1, 1}, Case{4, 3}, Case{10, 32}, Case{36, 5}, Case{kH, 7}}) {
        SCOPED_TRACE(std::to_string(c.band_rows) + " rows a band, pieces of " +
                     std::to_string(c.piece_rows));
        const std::uint64_t budget = 12 * kW * frames.size() * c.band_rows;
        const RgbaImage whole = merge(all, StackMode::Median, {}, {}, budget);
        for (const StackOutput output : {StackOutput::Held, StackOutput::Handed}) {
            StackAccumulator acc = StackAccumulator::create_unaligned(
                kW, kH, StackMode::Median, frames.size(), budget, output);
            ASSERT_EQ(acc.band_rows(), c.band_rows);
            RgbaImage handed = RgbaImage::create(kW, kH);
            std::uint64_t next_row = 0;
            const StackRowSink sink = [&](std::uint64_t first, const RgbaImage& rows) {
                ASSERT_EQ(first, next_row);
                ASSERT_EQ(rows.width, kW);
                std::copy_n(rows.data.data(), rows.data.size(), handed.row(first));
                next_row = first + rows.height;
            };
            for (std::uint64_t b = 0; b < acc.band_count(); ++b) {
                if (b > 0) acc.begin_band(b);
                for (std::uint64_t f = 0; f < frames.size(); ++f) {
                    // The frame's rows in pieces, some wholly outside the band.
                    for (std::uint64_t r0 = 0; r0 < kH; r0 += c.piece_rows) {
                        const std::uint64_t n = std::min(c.piece_rows, kH - r0);
                        RgbaImage piece = RgbaImage::create(kW, n);
                        std::copy_n(frames[f].row(r0), 4 * kW * n, piece.row(0));
                        acc.add_median_rows(f, piece, r0);
                    }
                    acc.take_median_slot(f);
                }
                acc.finish_band(sink);
            }
            EXPECT_EQ(next_row, kH);
            const RgbaImage out = std::move(acc).output();
            for (std::uint64_t y = 0; y < kH; ++y) {
                for (std::uint64_t i = 0; i < 4 * kW; ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(handed.row(y)[i]),
                              std::bit_cast<std::uint32_t>(whole.row(y)[i]))
                        << "row " << y << " sample " << i;
                    if (output == StackOutput::Held) {
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.row(y)[i]),
                                  std::bit_cast<std::uint32_t>(whole.row(y)[i]));
                    }
                }
            }
            EXPECT_EQ(out.data.size(), output == StackOutput::Held ? 4 * kW * kH : 0u);
        }
    }
}

// A slot that was fed rows but not taken is no frame of the median.
TEST(StackMerge, MedianSlotFedButNotTakenIsLeftOut) {
    const RgbaImage a = frame_of(4, 6, [](auto, auto, auto) { return 0.25f; });
    const RgbaImage b = frame_of(4, 6, [](auto, auto, auto) { return 0.75f; });
    StackAccumulator acc = StackAccumulator::create_unaligned(4, 6, StackMode::Median, 2,
                                                              12 * 4 * 2 * 2, StackOutput::Held);
    for (std::uint64_t band = 0; band < acc.band_count(); ++band) {
        if (band > 0) acc.begin_band(band);
        acc.add_median_rows(0, a, 0);
        acc.take_median_slot(0);
        acc.add_median_rows(1, b, 0);
        acc.finish_band();
    }
    const RgbaImage out = std::move(acc).output();
    for (std::uint64_t y = 0; y < 6; ++y) EXPECT_EQ(out.pixel(3, y)[0], 0.25f) << y;
}

TEST(StackMerge, RowsOfABandNeverFinishedComeOutZero) {
    const RgbaImage frame = RgbaImage::filled(10, 9, {0.4f, 0.5f, 0.6f, 1});
    // 480 bytes a row of four frames: a budget of four rows gives bands of 4, 4 and 1 rows.
    StackAccumulator acc = StackAccumulator::create(frame, StackMode::Median, false, 4, 480 * 4);
    ASSERT_EQ(acc.band_count(), 3u);
    acc.add_frame(0, frame, {}, std::nullopt);
    acc.finish_band();
    acc.begin_band(2);
    acc.add_frame(0, frame, {}, std::nullopt);
    acc.finish_band();
    const RgbaImage out = std::move(acc).output();
    for (std::uint64_t y = 0; y < 9; ++y) {
        const bool merged = y < 4 || y == 8;
        for (std::uint64_t i = 0; i < 40; ++i) {
            const float want = !merged ? 0.0f : (i % 4 == 3 ? 1.0f : 0.4f + 0.1f * (i % 4));
            EXPECT_FLOAT_EQ(out.row(y)[i], want) << y << " " << i;
        }
    }
}

TEST(StackMerge, EqualPeaksAndValleysKeepTheFirstFrameAcrossWidths) {
    // -0 then +0: max and min both keep the first, sign and all, at every column of rows of
    // any width (the last column of a row takes another path than the others).
    for (std::uint64_t w : {1u, 2u, 3u, 5u, 8u}) {
        const RgbaImage neg = RgbaImage::filled(w, 3, {-0.0f, -0.0f, -0.0f, 1});
        const RgbaImage pos = RgbaImage::filled(w, 3, {0.0f, 0.0f, 0.0f, 1});
        for (StackMode mode : {StackMode::Max, StackMode::Min}) {
            SCOPED_TRACE(std::string(stack_mode_name(mode)) + " width " + std::to_string(w));
            const RgbaImage first_neg = merge({&neg, &pos}, mode);
            const RgbaImage first_pos = merge({&pos, &neg}, mode);
            for (std::uint64_t y = 0; y < 3; ++y)
                for (std::uint64_t x = 0; x < w; ++x)
                    for (std::uint64_t k = 0; k < 3; ++k) {
                        EXPECT_TRUE(std::signbit(first_neg.row(y)[4 * x + k])) << x;
                        EXPECT_FALSE(std::signbit(first_pos.row(y)[4 * x + k])) << x;
                    }
        }
    }
}

TEST(StackMerge, MemoryEstimatePerModeSaturates) {
    const std::uint64_t p = 100 * 50;
    EXPECT_EQ(stack_memory_estimate(100, 50, StackMode::Hdr, 3, 0), 52 * p);
    EXPECT_EQ(stack_memory_estimate(100, 50, StackMode::Mean, 3, 0), 40 * p);
    EXPECT_EQ(stack_memory_estimate(100, 50, StackMode::Max, 3, 0), 28 * p);
    EXPECT_EQ(stack_memory_estimate(100, 50, StackMode::Min, 3, 0), 28 * p);
    // Median: 12 x 100 x 3 = 3600 bytes a row; a budget of 10 rows.
    EXPECT_EQ(stack_memory_estimate(100, 50, StackMode::Median, 3, 36000), 16 * p + 36000);
    EXPECT_EQ(stack_memory_estimate(100, 50, StackMode::Median, 0, 1), 16 * p + 1200);
    for (StackMode mode : kModes)
        EXPECT_EQ(stack_memory_estimate(1ull << 40, 1ull << 40, mode, 1ull << 40, UINT64_MAX),
                  UINT64_MAX);
}

TEST(StackMerge, BandBuffersCarryTheirLabels) {
    // Four frames: the median band holds 48 bytes a pixel, the output 16.
    const RgbaImage first = RgbaImage::create(64, 64);
    {
        auto budget = MemoryBudget::create(64 * 64 * 20);
        MemoryBudgetOverride use(budget);
        try {
            (void)StackAccumulator::create(first, StackMode::Median, false, 4, 1ull << 30);
            ADD_FAILURE() << "the median band fit";
        } catch (const MemoryError& e) {
            EXPECT_EQ(e.label, "stack median band");
        }
        // A budget of one row a band fits.
        StackAccumulator acc =
            StackAccumulator::create(first, StackMode::Median, false, 4, 12 * 64 * 4);
        EXPECT_EQ(acc.band_rows(), 1u);
    }
    EXPECT_EQ(stack_mode_from_name("median"), StackMode::Median);
    EXPECT_EQ(stack_mode_from_name("Median"), std::nullopt);
    for (StackMode mode : kModes) EXPECT_EQ(stack_mode_from_name(stack_mode_name(mode)), mode);
}

TEST(StackMerge, FramesOfAnotherSizeAreIgnored) {
    const RgbaImage a = RgbaImage::filled(4, 4, {0.3f, 0.3f, 0.3f, 1});
    const RgbaImage odd = RgbaImage::filled(5, 4, {0.9f, 0.9f, 0.9f, 1});
    StackAccumulator acc = StackAccumulator::create(a, StackMode::Hdr, false, 2, 0);
    EXPECT_EQ(acc.frame_offset(odd), std::nullopt);
    EXPECT_EQ(acc.frame_offset(a), StackOffset{});
    acc.add_frame(0, a, {}, 1.0f);
    acc.add_frame(1, odd, {}, 2.0f);
    EXPECT_EQ(acc.exposures().size(), 1u);
    acc.finish_band();
    EXPECT_NEAR(std::move(acc).output().pixel(2, 2)[0], 0.3f, 1e-6f);
}

// ---- alignment ----

// Soft blobs of texture: every level of the pyramid keeps structure.
float texture(std::int64_t x, std::int64_t y) {
    const double u = static_cast<double>(x), v = static_cast<double>(y);
    return static_cast<float>(0.45 + 0.2 * std::sin(u * 0.21 + std::cos(v * 0.13) * 2.0) +
                              0.15 * std::cos(v * 0.17 - u * 0.05) + 0.1 * std::sin((u + v) * 0.6));
}

RgbaImage shifted_texture(std::uint64_t w, std::uint64_t h, std::int64_t sx, std::int64_t sy) {
    return frame_of(w, h, [&](std::uint64_t x, std::uint64_t y, std::uint64_t) {
        return texture(static_cast<std::int64_t>(x) - sx, static_cast<std::int64_t>(y) - sy);
    });
}

TEST(StackAlign, FindsWholePixelShifts) {
    constexpr std::uint64_t kW = 160, kH = 120;
    const RgbaImage first = shifted_texture(kW, kH, 0, 0);
    const std::uint32_t levels = stack_pyramid_levels(kW, kH);
    const StackReference ref = build_stack_reference(first, levels);
    struct Case {
        std::int64_t sx, sy;
        StackOffset want;
    };
    const Case cases[] = {{0, 0, {0, 0}}, {3, 0, {3, 0}}, {-5, 2, {-5, 2}}, {1, -3, {1, -3}}};
    for (const Case& c : cases)
        EXPECT_EQ(align_stack_frame(ref, shifted_texture(kW, kH, c.sx, c.sy), levels), c.want)
            << c.sx << "," << c.sy;
    // A flat frame has every pixel excluded: the offset stays (0, 0).
    const RgbaImage flat = RgbaImage::filled(kW, kH, {0.4f, 0.4f, 0.4f, 1});
    EXPECT_EQ(align_stack_frame(ref, flat, levels), StackOffset{});
    // Through the accumulator.
    const StackAccumulator acc = StackAccumulator::create(first, StackMode::Mean, true, 2, 0);
    EXPECT_EQ(acc.frame_offset(shifted_texture(kW, kH, 3, 0)), (StackOffset{3, 0}));
}

TEST(StackAlign, PyramidLevelsAndHalving) {
    EXPECT_EQ(stack_pyramid_levels(31, 31), 2u);
    EXPECT_EQ(stack_pyramid_levels(160, 120), 3u);    // max(4, 5) = 5: ceil(log2 5)
    EXPECT_EQ(stack_pyramid_levels(6000, 4000), 8u);  // 187
    const std::vector<RgbaImage> p = build_stack_pyramid(RgbaImage::create(31, 31), 2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].width, 15u);
    EXPECT_EQ(p[1].height, 15u);
    // An odd width: the last output column averages the last source column with itself.
    RgbaImage src = RgbaImage::create(3, 1);
    src.set_pixel(0, 0, {1, 1, 1, 1});
    src.set_pixel(1, 0, {3, 3, 3, 3});
    src.set_pixel(2, 0, {8, 8, 8, 8});
    std::vector<float> row(4);
    half_size_row(src, 0, row);
    EXPECT_EQ(row[0], 2.0f);
    const StackLevelBits bits = stack_level_bitmaps(src);
    EXPECT_EQ(bits.threshold[2], 1);  // above the median 3
    EXPECT_EQ(bits.exclusion[1], 1);  // the median itself
}

// ---- exposures ----

TEST(StackExposures, SampleGridAndBytes) {
    EXPECT_EQ(stack_luma_samples(RgbaImage::create(256, 256)).size(), 65536u);
    EXPECT_EQ(stack_luma_samples(RgbaImage::create(257, 256)).size(), 129u * 128u);
    EXPECT_TRUE(stack_luma_samples(RgbaImage::create(0, 0)).empty());
    // Positions stay inside the frame: the last cells read the last row and column.
    const RgbaImage ramp = frame_of(257, 3, [](std::uint64_t x, std::uint64_t, std::uint64_t) {
        return static_cast<float>(x);
    });
    for (float v : stack_luma_samples(ramp)) EXPECT_LE(v, 256.0f * 1.0001f);
    EXPECT_EQ(*hdr_sample_bytes(256, 256, 3), 65536u * 4 * 4 + 3 * 128);
    auto over = hdr_sample_bytes(1ull << 40, 1ull << 40, 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, MemoryError::Kind::TooLarge);
    EXPECT_FALSE(hdr_sample_bytes(1000, 1000, 1ull << 60));
}

TEST(StackExposures, RatiosToTheNearestDarkerFrame) {
    const auto none = [] { return false; };
    std::vector<std::string> messages;
    const auto note = [&](std::string_view m) { messages.emplace_back(m); };
    std::vector<float> dark, bright;
    for (int i = 0; i < 200; ++i) {
        dark.push_back(0.005f + 0.004f * static_cast<float>(i));  // 0.005 .. 0.8
        bright.push_back(std::min(2.0f * dark.back(), 1.0f));
    }
    for (bool swapped : {false, true}) {
        std::vector<std::vector<float>> s = {dark, bright};
        if (swapped) std::swap(s[0], s[1]);
        const auto e = estimate_stack_exposures(s, note, none);
        ASSERT_TRUE(e);
        EXPECT_FLOAT_EQ((*e)[swapped ? 1 : 0], 1.0f);
        EXPECT_FLOAT_EQ((*e)[swapped ? 0 : 1], 2.0f);
    }
    EXPECT_TRUE(messages.empty());
    // Blown-out frames share no range: every later frame keeps the estimate just darker, 1.
    const std::vector<std::vector<float>> blown = {
        std::vector<float>(50, 1.0f), std::vector<float>(50, 1.0f), std::vector<float>(50, 1.0f)};
    const auto e = estimate_stack_exposures(blown, note, none);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(messages.size(), 2u);
    // The median ratio of the well-exposed samples, darkest first.
    const std::vector<std::vector<float>> tiny = {std::vector<float>(10, 0.5f),
                                                  std::vector<float>(10, 0.9f)};
    EXPECT_EQ(*estimate_stack_exposures(tiny, note, none), (std::vector<float>{1.0f, 1.8f}));
    int calls = 0;
    EXPECT_FALSE(estimate_stack_exposures(tiny, note, [&] { return ++calls > 2; }));
    EXPECT_TRUE(estimate_stack_exposures({}, note, none)->empty());
}

// The noise floor: bins of more than three values give their 10th percentile, the floor is the
// mean of the two smallest of those.
TEST(NoiseFloor, TenthPercentilesOfTheFullerBins) {
    using Bins = std::vector<std::vector<float>>;
    struct Case {
        const char* name;
        Bins bins;
        float want;
    };
    const Case cases[] = {
        {"bins of 2, 3 and 10 values: the third only",
         {{0.001f, 0.002f}, {0.0f, 0.0f, 0.0f}, {9, 1, 8, 2, 7, 3, 6, 4, 5, 10}},
         2.0f},
        {"none", {}, 0.0f},
        {"only small bins", {{1, 2, 3}, {4}}, 0.0f},
        // Four and five values: rank round(0.3) = round(0.4) = 0.
        {"two smallest of three",
         {{5, 6, 7, 8}, {0.5f, 0.4f, 0.3f, 0.2f}, {3, 3, 3, 3, 3}},
         (0.2f + 3.0f) / 2.0f},
        {"a NaN sorts after the numbers", {{kNaN, 1, 2, 3}, {4, 5, 6, 7}}, (1.0f + 4.0f) / 2.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(robust_noise_floor(c.bins), c.want) << c.name;
}

}  // namespace
}  // namespace tervix::engine::test
