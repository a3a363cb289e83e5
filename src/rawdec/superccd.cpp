// SuperCCD grid placement and the upright turn.
#include "rawdec/superccd.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"
#include "rawdec/develop.h"

namespace tervix::rawdec {
namespace {

// Converting a double outside the integer's range is undefined, so the ends are handled first: NaN
// and anything not above 0 give 0, and too large a value saturates.
std::uint64_t truncated(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// A diagonal_width of 4 and a diagonal_height of 3 give a grid 7 cells wide and 6 high.
std::uint64_t superccd_grid_width(const coding::SuperCcdLayout& l) {
    return l.diagonal_width + l.diagonal_height;
}

std::uint64_t superccd_grid_height(const coding::SuperCcdLayout& l) {
    const std::uint64_t w = superccd_grid_width(l);
    return w == 0 ? 0 : w - 1;
}

void place_superccd_grid(std::span<const std::uint16_t> frame, const coding::SuperCcdLayout& l,
                         std::span<std::uint16_t> grid) {
    const std::uint64_t a = l.diagonal_width;
    const std::uint64_t b = l.diagonal_height;
    const bool rotated = l.rotated_layout != 0;
    // The upper bounds keep the doublings and the grid's width from overflowing, and the zero
    // tests keep the later division by dw defined.
    if (a == 0 || b == 0 || a > (UINT64_MAX >> 2) || b > (UINT64_MAX >> 2)) throw DevelopStop{};
    const std::uint64_t rows = rotated ? 2 * b : b;
    const std::uint64_t cols = rotated ? a : 2 * a;
    const std::uint64_t dw = superccd_grid_width(l);
    const std::uint64_t dh = superccd_grid_height(l);
    if (l.frame_width != 0 && frame.size() / l.frame_width < l.frame_height) throw DevelopStop{};
    // The separate tests of top and left catch an origin so large that its sum with the region's
    // size wraps. A frame width of 0 also ends here, as the region has at least one column.
    if (l.top + rows > l.frame_height || l.left + cols > l.frame_width || l.top > l.frame_height ||
        l.left > l.frame_width) {
        throw DevelopStop{};
    }
    if (grid.size() / dw < dh) throw DevelopStop{};
    for (std::uint64_t j = 0; j < rows; ++j) {
        const std::uint16_t* in = frame.data() + (l.top + j) * l.frame_width + l.left;
        for (std::uint64_t k = 0; k < cols; ++k) {
            // The subtraction never goes below zero, because k >> 1 (or k when rotated) is at most
            // a - 1. With a = 4, b = 3 and no rotation, j = 0, k = 7 lands on row 0, column 4, and
            // j = 2, k = 0 on row 5, column 2.
            const std::uint64_t r = rotated ? a - 1 + (j >> 1) - k : a - 1 + j - (k >> 1);
            const std::uint64_t c = rotated ? k + ((j + 1) >> 1) : j + ((k + 1) >> 1);
            grid[r * dw + c] = in[k];
        }
    }
}

void superccd_square_row(std::span<const std::uint16_t> rgb, const coding::SuperCcdLayout& l,
                         std::uint64_t y, std::span<std::uint16_t> row) {
    const std::uint64_t dw = superccd_grid_width(l);
    const std::uint64_t dh = superccd_grid_height(l);
    const double a0 = static_cast<double>(l.diagonal_width) - 1.0;
    const std::uint64_t wide = row.size() / 3;
    const auto cell = [&](std::uint64_t r, std::uint64_t c, std::uint64_t ch) {
        return static_cast<float>(rgb[(r * dw + c) * 3 + ch]);
    };
    // Pixels skipped below are never written, so the row must be cleared first.
    std::fill(row.begin(), row.end(), std::uint16_t{0});
    for (std::uint64_t x = 0; x < wide; ++x) {
        const double c = (static_cast<double>(y) + static_cast<double>(x)) * kSuperCcdDiagonal;
        const double r = (static_cast<double>(y) - static_cast<double>(x)) * kSuperCcdDiagonal + a0;
        // Negative positions have to leave before the casts to unsigned, which are undefined for
        // values of -1 or less.
        if (r < 0.0 || c < 0.0) continue;
        const auto rf = static_cast<float>(r);
        const auto cf = static_cast<float>(c);
        const auto ur = static_cast<std::uint64_t>(rf);
        const auto uc = static_cast<std::uint64_t>(cf);
        if (!(ur + 1 < dh && uc + 1 < dw)) continue;
        const float fr = rf - static_cast<float>(ur);
        const float fc = cf - static_cast<float>(uc);
        for (std::uint64_t ch = 0; ch < 3; ++ch) {
            // The fractions weight the four cells: at row 1.586, column 1.414, cell (2, 1) counts
            // 0.586 x 0.586, about 0.34, and cell (1, 2) about 0.17.
            const float v = (cell(ur + 1, uc + 1, ch) * fc + cell(ur + 1, uc, ch) * (1 - fc)) * fr +
                            (cell(ur, uc, ch) * (1 - fc) + cell(ur, uc + 1, ch) * fc) * (1 - fr);
            // The cast drops the fraction, so 99.9 is stored as 99.
            row[x * 3 + ch] = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f));
        }
    }
}

UprightImage superccd_to_square(std::span<const std::uint16_t> rgb,
                                const coding::SuperCcdLayout& l) {
    const std::uint64_t dw = superccd_grid_width(l);
    const std::uint64_t dh = superccd_grid_height(l);
    if (dw == 0 || rgb.size() / 3 / dw < dh) throw DevelopStop{};
    UprightImage out;
    out.wide = truncated((static_cast<double>(l.diagonal_width) - 1.0) / kSuperCcdDiagonal);
    out.high = truncated(static_cast<double>(l.diagonal_height) / kSuperCcdDiagonal);
    // A diagonal_width of 1 leaves no output columns and stops here.
    if (out.wide == 0) throw DevelopStop{};
    out.samples.assign(out.wide * out.high * 3, 0);
    const std::span<std::uint16_t> all(out.samples);
    // Each call writes only its own row's slice and merely reads the grid, so the rows need no
    // locking.
    engine::parallel_for_each_row(out.high, [&](std::uint64_t y) {
        superccd_square_row(rgb, l, y, all.subspan(y * out.wide * 3, out.wide * 3));
    });
    return out;
}

}  // namespace tervix::rawdec
