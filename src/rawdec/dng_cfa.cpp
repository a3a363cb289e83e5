// CFA colour and black-level lookups on a frame: direct index arithmetic in unsigned 64-bit
// numbers, with the pattern's origin at the active area's corner.
#include <algorithm>
#include <cmath>

#include "rawdec/dng.h"

namespace tervix::rawdec {
namespace {

// 2^32 - 1, the largest value the cast in limit_black can hold. A double stores it exactly, so
// clamping to it never lets 2^32 through.
constexpr double kMaxBlack = 4294967295.0;

// 0..4294967295, NaN 0, then truncated (the caller has rounded when it wants rounding).
std::uint32_t limit_black(double value) {
    // std::clamp would hand a NaN back unchanged, and converting a NaN to an integer is undefined,
    // so this test must come before the cast.
    if (std::isnan(value)) return 0;
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, kMaxBlack));
}

template <std::size_t Rows, std::size_t Cols>
std::array<std::uint8_t, Rows * Cols> cfa_block(const RawFrame& frame, std::uint64_t row,
                                                std::uint64_t column) {
    std::array<std::uint8_t, Rows * Cols> out{};
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t c = 0; c < Cols; ++c) {
            out[r * Cols + c] = cfa_color_at(frame, row + r, column + c);
        }
    }
    return out;
}

}  // namespace

std::uint8_t cfa_color_at(const RawFrame& frame, std::uint64_t row, std::uint64_t column) {
    const std::uint64_t rows = frame.cfa_rows;
    const std::uint64_t cols = frame.cfa_cols;
    // The remainder is below rows, so adding rows before subtracting it keeps the unsigned
    // difference from wrapping. Positions above or left of the active area therefore work too:
    // with rows 2 and the area's top at 3, row 0 gives (0 + 2 - 1) mod 2 = 1 and row 3 gives 0.
    const std::uint64_t pr = (row + rows - frame.active_area[0] % rows) % rows;
    const std::uint64_t pc = (column + cols - frame.active_area[1] % cols) % cols;
    return frame.cfa_pattern[pr * cols + pc];
}

std::array<std::uint8_t, 16> cfa_block_8x2(const RawFrame& frame, std::uint64_t row,
                                           std::uint64_t column) {
    return cfa_block<8, 2>(frame, row, column);
}

std::array<std::uint8_t, 36> cfa_block_6x6(const RawFrame& frame, std::uint64_t row,
                                           std::uint64_t column) {
    return cfa_block<6, 6>(frame, row, column);
}

std::vector<std::uint8_t> cfa_color_pairs(const RawFrame& frame, std::uint64_t top,
                                          std::uint64_t left, std::uint64_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        // For a count of 4 this visits the 2 x 2 block row by row, the same order as a 2 x 2
        // cfa_pattern, which lets fix_dng_geometry store the result as the new pattern.
        out.push_back(cfa_color_at(frame, top + k / 2, left + k % 2));
    }
    return out;
}

std::uint32_t black_level_at(const RawFrame& frame, std::uint64_t row, std::uint64_t column) {
    const std::uint64_t index =
        (row % frame.black_rows) * frame.black_cols + column % frame.black_cols;
    // The tag step does not compare the number of levels with the repeat size, so a 2 x 2 repeat
    // with a single level is possible: index 3 then takes the first level.
    double value =
        index < frame.black_levels.size() ? frame.black_levels[index] : frame.black_levels.front();
    // A missing or short delta list adds nothing. The sum is limited only at the end, so level 2
    // with deltas -5 and 8 gives 5, not 8.
    if (column < frame.black_deltas_h.size()) value += frame.black_deltas_h[column];
    if (row < frame.black_deltas_v.size()) value += frame.black_deltas_v[row];
    return limit_black(value);
}

std::vector<std::uint32_t> black_level_grid(const RawFrame& frame, std::uint64_t first_row,
                                            std::uint64_t end_row, std::uint64_t columns) {
    std::vector<std::uint32_t> out;
    // Without this return, end_row - first_row could wrap to a huge unsigned number in the reserve
    // below.
    if (end_row <= first_row || columns == 0) return out;
    out.reserve((end_row - first_row) * columns);
    for (std::uint64_t row = first_row; row < end_row; ++row) {
        for (std::uint64_t column = 0; column < columns; ++column) {
            out.push_back(black_level_at(frame, row, column));
        }
    }
    return out;
}

std::vector<std::uint32_t> expand_black_pattern(std::span<const double> levels, std::uint64_t rows,
                                                std::uint64_t columns, std::uint64_t top,
                                                std::uint64_t left) {
    std::vector<std::uint32_t> out(rows * columns);
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        const std::uint64_t r = i / columns;
        const std::uint64_t c = i % columns;
        // The offsets rotate the pattern: for 2 x 2 levels with top 1 and left 0, cell 0 reads
        // levels[2] and cell 2 reads levels[0].
        const double level = levels[((r + top) % rows) * columns + (c + left) % columns];
        // limit_black truncates, so the rounding has to come first: 511.6 becomes 512 here, while
        // black_level_at would give 511.
        out[i] = limit_black(std::round(level));
    }
    return out;
}

bool calibrations_diagonal(const std::array<std::optional<std::vector<double>>, 3>& matrices) {
    // The row-major indices of a 3 x 3 matrix other than its diagonal 0, 4 and 8.
    constexpr std::array<std::size_t, 6> kOffDiagonal = {1, 2, 3, 5, 6, 7};
    return std::all_of(matrices.begin(), matrices.end(), [&](const auto& m) {
        // An absent matrix passes, so three absent ones give true. The size is tested first, which
        // keeps the indexing below inside the list.
        return !m || (m->size() == 9 && std::all_of(kOffDiagonal.begin(), kOffDiagonal.end(),
                                                    [&](std::size_t i) { return (*m)[i] == 0.0; }));
    });
}

std::array<double, 3> unit_neutral() {
    return {1.0, 1.0, 1.0};
}

}  // namespace tervix::rawdec
