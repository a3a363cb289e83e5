// The masked-column black of 12-bit packed frames and the colour order of 2 x 2 values.
#include <gtest/gtest.h>

#include <vector>

#include "rawdec/sample_stats.h"

namespace tervix::rawdec {
namespace {

using Values = std::array<std::uint32_t, 4>;

TEST(CfaValuesByColour, Patterns) {
    const Values v{10, 20, 30, 40};
    const std::vector<std::pair<std::array<std::uint8_t, 4>, Values>> cases = {
        {{0, 1, 1, 2}, {10, 20, 30, 40}},  // RGGB
        {{1, 0, 2, 1}, {20, 10, 40, 30}},  // GRBG
        {{2, 1, 1, 0}, {40, 30, 20, 10}},  // BGGR
        {{1, 2, 0, 1}, {30, 40, 10, 20}},  // GBRG
        {{1, 1, 1, 1}, {0, 0, 10, 0}},     // no red, no blue: only the other-row green
    };
    for (const auto& [pattern, want] : cases) EXPECT_EQ(cfa_values_by_colour(v, pattern), want);
}

// A packed frame of w x rows 12-bit samples, each sample's value given by the function.
template <class Value>
std::vector<std::uint8_t> packed(std::uint64_t w, std::uint64_t rows, Value value) {
    std::vector<std::uint8_t> out;
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < w; x += 2) {
            const std::uint32_t a = value(y, x);
            const std::uint32_t b = x + 1 < w ? value(y, x + 1) : 0;
            out.push_back(static_cast<std::uint8_t>(a >> 4));
            out.push_back(static_cast<std::uint8_t>((a & 15) << 4 | b >> 8));
            if (x + 1 < w) out.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return out;
}

TEST(SamsungMaskedBlack, MeansPerPosition) {
    // 12 columns, the active area columns 4 .. 9: the masked columns 0..3 and 10, 11.
    const auto data = packed(12, 6, [](std::uint64_t y, std::uint64_t x) -> std::uint32_t {
        if (x >= 4 && x < 10) return 4000;
        return 100 + 10 * ((y % 2) * 2 + x % 2) + (x == 0 ? 6 : 0);
    });
    EXPECT_EQ(measure_samsung_masked_black(data, 12, 2, 4, 6, 4),
              (Values{102, 110, 122, 130}));  // (100 x 2 + 106) / 3 at position 0
    EXPECT_FALSE(measure_samsung_masked_black(data, 12, 2, 0, 12, 4));  // nothing masked
    EXPECT_FALSE(measure_samsung_masked_black(data, 12, 1, 4, 6, 4));   // odd top
    EXPECT_FALSE(measure_samsung_masked_black(data, 12, 2, 3, 6, 4));   // odd left
    EXPECT_FALSE(measure_samsung_masked_black(std::span(data).first(40), 12, 2, 4, 6, 4));
}

}  // namespace
}  // namespace tervix::rawdec
