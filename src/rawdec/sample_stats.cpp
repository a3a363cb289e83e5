// Sample-level measures of raw data.
#include "rawdec/sample_stats.h"

namespace tervix::rawdec {
namespace {

// Averages the samples of 12-bit packed rows that lie outside the active columns, and separately
// puts four per-position values into colour order. The two functions share no state. Both number a
// 2 x 2 cell row by row from the top left, so the means of the first fit the second as they are.
constexpr std::uint8_t kStatsRed = 0;
constexpr std::uint8_t kStatsGreen = 1;
constexpr std::uint8_t kStatsBlue = 2;

}  // namespace

std::optional<std::array<std::uint32_t, 4>> measure_samsung_masked_black(
    std::span<const std::uint8_t> packed, std::uint64_t w, std::uint64_t top, std::uint64_t left,
    std::uint64_t width, std::uint64_t height) {
    if (top % 2 != 0 || left % 2 != 0 || left > w) return std::nullopt;
    // Since left > w is refused above, w - left cannot wrap, and a huge width is cut to w before
    // left + width could overflow.
    const std::uint64_t right = width <= w - left ? left + width : w;
    if (left == 0 && right >= w) return std::nullopt;
    const std::uint64_t row_bytes = w + w / 2;
    std::array<std::uint64_t, 4> sums{};
    std::array<std::uint64_t, 4> counts{};
    const auto measure = [&](std::uint64_t y, std::uint64_t h) {
        // Column 5 is the odd sample of pair 2: its triple starts at byte 6, and its value is the
        // low four bits of byte 7 above byte 8.
        const std::uint64_t q = y * row_bytes + (h / 2) * 3;
        if (q + 3 > packed.size()) return false;
        const std::uint32_t v = h % 2 == 0 ? packed[q] * 16u + packed[q + 1] / 16u
                                           : (packed[q + 1] & 15u) * 256u + packed[q + 2];
        const std::size_t bin = (y % 2) * 2 + (h % 2);
        sums[bin] += v;
        ++counts[bin];
        return true;
    };
    for (std::uint64_t y = top; y < top + height; ++y) {
        for (std::uint64_t h = 0; h < left; ++h) {
            if (!measure(y, h)) return std::nullopt;
        }
        for (std::uint64_t h = right; h < w; ++h) {
            if (!measure(y, h)) return std::nullopt;
        }
    }
    std::array<std::uint32_t, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
        // A position without samples gives 0: with left 0 and one masked column at the right, only
        // one column parity is counted.
        out[k] = counts[k] == 0 ? 0 : static_cast<std::uint32_t>(sums[k] / counts[k]);
    }
    return out;
}

std::array<std::uint32_t, 4> cfa_values_by_colour(const std::array<std::uint32_t, 4>& v,
                                                  const std::array<std::uint8_t, 4>& p) {
    const auto first_of = [&](std::uint8_t colour) -> std::uint32_t {
        for (std::size_t i = 0; i < 4; ++i) {
            if (p[i] == colour) return v[i];
        }
        return 0;
    };
    std::uint32_t red_row_green = 0;
    if (p[0] == kStatsGreen && p[1] == kStatsRed) {
        red_row_green = v[0];
    } else if (p[0] == kStatsRed && p[1] == kStatsGreen) {
        red_row_green = v[1];
    } else if (p[2] == kStatsGreen && p[3] == kStatsRed) {
        red_row_green = v[2];
    } else if (p[2] == kStatsRed && p[3] == kStatsGreen) {
        red_row_green = v[3];
    }
    std::uint32_t other_green = 0;
    if (p[0] == kStatsGreen && p[1] != kStatsRed) {
        other_green = v[0];
    } else if (p[1] == kStatsGreen && p[0] != kStatsRed) {
        other_green = v[1];
    } else if (p[2] == kStatsGreen && p[3] != kStatsRed) {
        other_green = v[2];
    } else if (p[3] == kStatsGreen && p[2] != kStatsRed) {
        other_green = v[3];
    }
    // The pattern {1, 2, 0, 1} returns {v[2], v[3], v[0], v[1]}.
    return {first_of(kStatsRed), red_row_green, other_green, first_of(kStatsBlue)};
}

}  // namespace tervix::rawdec
