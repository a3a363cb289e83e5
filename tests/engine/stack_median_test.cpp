// The median finish of a band row: the lane loops against the portable row, bit for bit (ties of
// +0 and -0 included), and both against a sorted reference, on rows of band slots and kept frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/stack_median.h"

namespace tervix::engine::test {
namespace {

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// n slot rows of `samples` values: few distinct values (ties, +0 and -0 among them), some rows
// with a NaN now and then so that some runs of 64 hold one and others none.
std::vector<std::vector<float>> slot_rows(std::uint64_t n, std::uint64_t samples,
                                          std::uint32_t seed) {
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<std::vector<float>> rows(n, std::vector<float>(samples));
    for (std::uint64_t f = 0; f < n; ++f)
        for (std::uint64_t s = 0; s < samples; ++s) {
            const std::uint32_t r = next();
            float v = static_cast<float>(r % 7) / 4.0f - 0.5f;
            if (r % 11 == 0) v = (r & 0x100) != 0 ? -0.0f : 0.0f;
            // The second run of every row and the last samples take a NaN now and then.
            if (((s >= 64 && s < 128) || s + 5 >= samples) && r % 13 == 0) v = kNone;
            rows[f][s] = v;
        }
    return rows;
}

std::vector<float> medians(vmath::LaneSet lanes, const std::vector<std::vector<float>>& rows,
                           std::uint64_t samples) {
    std::vector<StackSlotRow> slots;
    for (const auto& row : rows) slots.push_back({row.data(), 3});
    std::vector<float> out(samples, -1.0f);
    StackMedianScratch scratch;
    stack_median_row(lanes, slots, samples, scratch, out.data());
    return out;
}

float reference(const std::vector<std::vector<float>>& rows, std::uint64_t s) {
    std::vector<float> v;
    for (const auto& row : rows)
        if (!std::isnan(row[s])) v.push_back(row[s]);
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0.0f;
    const std::size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5f * v[m] + 0.5f * v[m - 1];
}

// Frame counts 1 to 20 (the lanes sort up to 16, select beyond) on rows whose length leaves a
// short last run and samples past the last group of eight.
TEST(StackMedianRow, LanesEqualThePortableRowBitForBit) {
    if (!vmath::lane_set_available(vmath::LaneSet::Avx2)) GTEST_SKIP() << "no AVX2";
    for (const std::uint64_t samples : {std::uint64_t{1}, std::uint64_t{21}, std::uint64_t{200}}) {
        for (std::uint64_t n = 1; n <= 20; ++n) {
            SCOPED_TRACE(::testing::Message() << n << " frames, " << samples << " samples");
            const auto rows = slot_rows(n, samples, static_cast<std::uint32_t>(97 * n + samples));
            const auto portable = medians(vmath::LaneSet::Portable, rows, samples);
            const auto lanes = medians(vmath::LaneSet::Avx2, rows, samples);
            for (std::uint64_t s = 0; s < samples; ++s) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(lanes[s]),
                          std::bit_cast<std::uint32_t>(portable[s]))
                    << s << ": " << lanes[s] << " against " << portable[s];
                ASSERT_EQ(portable[s], reference(rows, s)) << s;
            }
        }
    }
}

// Ties of +0 and -0 in a run without NaN take the sorting network's choice in every path; a run
// holding a NaN selects among the others, also in every path.
TEST(StackMedianRow, SignedZeroTiesAndNaNRunsTakeOneRoad) {
    struct Case {
        std::vector<float> values;  // one sample of each frame, repeated along the row
    };
    const Case cases[] = {
        {{0.0f, -0.0f, 1.0f}},  {{-0.0f, 0.0f, -1.0f}},  {{-0.0f, 0.0f}},
        {{0.0f, -0.0f, kNone}}, {{kNone, kNone, kNone}}, {{-0.0f, 0.0f, 0.0f, -0.0f}},
    };
    for (const Case& c : cases) {
        constexpr std::uint64_t kSamples = 75;
        std::vector<std::vector<float>> rows;
        for (float v : c.values) rows.emplace_back(kSamples, v);
        const auto portable = medians(vmath::LaneSet::Portable, rows, kSamples);
        for (std::uint64_t s = 0; s < kSamples; ++s)
            ASSERT_EQ(portable[s], reference(rows, s)) << s;
        if (!vmath::lane_set_available(vmath::LaneSet::Avx2)) continue;
        const auto lanes = medians(vmath::LaneSet::Avx2, rows, kSamples);
        for (std::uint64_t s = 0; s < kSamples; ++s)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(lanes[s]),
                      std::bit_cast<std::uint32_t>(portable[s]))
                << c.values.size() << " frames, sample " << s;
    }
}

// Kept frames' RGBA rows (samples that are not finite left out) give the medians of the same
// samples copied into band slots (the same values; a tie of +0 and -0 may come out either way, as
// the kept rows sort groups of two pixels and the slots runs of 64 samples), and alpha 1.
TEST(StackMedianRow, KeptFramesEqualTheirSlots) {
    constexpr std::uint64_t kWidth = 13;
    for (std::uint64_t n = 1; n <= 8; ++n) {
        const StackKeptMedianRow kept = stack_kept_median_row(n);
        if (kept == nullptr) GTEST_SKIP() << "no lanes for kept frames";
        SCOPED_TRACE(n);
        const auto rgb = slot_rows(n, 3 * kWidth, static_cast<std::uint32_t>(n));
        std::vector<std::vector<float>> rgba(n, std::vector<float>(4 * kWidth));
        std::vector<const float*> rows;
        for (std::uint64_t f = 0; f < n; ++f) {
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                for (std::uint64_t c = 0; c < 3; ++c) rgba[f][4 * x + c] = rgb[f][3 * x + c];
                rgba[f][4 * x + 3] = 0.25f;
            }
            if (f == 0) rgba[f][4 * 5 + 1] = std::numeric_limits<float>::infinity();
            rows.push_back(rgba[f].data());
        }
        std::vector<float> out(4 * kWidth);
        std::vector<float> values;
        kept(rows.data(), kWidth, out.data(), values);
        auto slots = rgb;
        slots[0][3 * 5 + 1] = kNone;  // the infinity, left out
        const auto want = medians(vmath::LaneSet::Portable, slots, 3 * kWidth);
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            for (std::uint64_t c = 0; c < 3; ++c)
                ASSERT_EQ(out[4 * x + c], want[3 * x + c]) << x << "," << c;
            ASSERT_EQ(out[4 * x + 3], 1.0f);
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
