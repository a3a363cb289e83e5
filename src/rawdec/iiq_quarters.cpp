// The quarter curves of a Phase One calibration: cubic splines through each quarter's response
// levels (or knot factors), tabulated once per file over the sample values -8192 .. 73727.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/byte_view.h"
#include "rawdec/iiq_cal.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint32_t kCalMultipliers = 1054;
// Four quarters of 16 levels at 4 bytes: 4 * 16 * 4 = 256.
constexpr std::uint64_t kLevelBytes = 256;
// The last multiplier is read at relative offset 72 and ends at 76, so this minimum length covers
// the four of them.
constexpr std::uint64_t kMultiplierBytes = 84;
// One below kTop, so that the interval from the last level to the top knot is never empty.
constexpr std::int32_t kLastLevel = 65534;
constexpr double kTop = 65535.0;
// The 16 levels plus the fixed end knots (0, 0) and (65535, 65535).
constexpr std::size_t kKnots = 18;

// floor(y + 0.5) saturated to the i32 range; NaN gives 0.
std::int32_t rounded_i32(double y) {
    // Halves go up: 2.5 gives 3 and -2.5 gives -2. The tests below come before the cast because
    // converting a NaN or an out-of-range double to an integer is undefined.
    const double r = std::floor(y + 0.5);
    if (std::isnan(r)) return 0;
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

// The cubic between knots b and b + 1 with second derivatives m.
double spline_piece(std::span<const double> x, std::span<const double> y, std::span<const double> m,
                    std::size_t b, double at) {
    const double h = x[b + 1] - x[b];
    // a and bb are linear weights that sum to 1. At either knot both cubic terms vanish, so the
    // piece passes exactly through y[b] and y[b + 1].
    const double a = (x[b + 1] - at) / h;
    const double bb = (at - x[b]) / h;
    return a * y[b] + bb * y[b + 1] +
           ((a * a * a - a) * m[b] + (bb * bb * bb - bb) * m[b + 1]) * h * h / 6.0;
}

}  // namespace

// Solves a tridiagonal system for the second derivatives at the knots, then tabulates the spline
// that maps this quarter's levels to the shared reference. The levels must rise strictly within
// 1..65534, which iiq_linearisation_curves checks first: equal ones would divide by zero, and the
// interval search needs sorted knots.
std::optional<IiqCurve> iiq_quarter_curve(const std::array<std::int32_t, 16>& levels,
                                          const std::array<double, 16>& reference,
                                          std::optional<float> multiplier) {
    if (!multiplier || !std::isfinite(*multiplier)) return std::nullopt;
    // The multiplier is an offset from 1, so 0 leaves the sample values unscaled.
    const float scale = 1.0F + *multiplier;
    std::array<double, kKnots> x{};
    std::array<double, kKnots> y{};
    // Index 0 is left out because zero initialisation already makes it the knot (0, 0).
    for (std::size_t i = 0; i < 16; ++i) {
        x[i + 1] = levels[i];
        y[i + 1] = reference[i];
    }
    x[kKnots - 1] = kTop;
    y[kKnots - 1] = kTop;
    // The natural start and a slope of 1 leaving the last knot.
    std::array<double, kKnots - 1> h{};
    std::array<double, kKnots - 1> slope{};
    for (std::size_t i = 0; i + 1 < kKnots; ++i) {
        h[i] = x[i + 1] - x[i];
        slope[i] = (y[i + 1] - y[i]) / h[i];
    }
    std::array<double, kKnots> sub{};
    std::array<double, kKnots> diag{};
    std::array<double, kKnots> super{};
    std::array<double, kKnots> rhs{};
    // With the rest of row 0 zero, this forces m[0] = 0, the natural start.
    diag[0] = 1.0;
    for (std::size_t i = 1; i + 1 < kKnots; ++i) {
        sub[i] = h[i - 1];
        diag[i] = 2.0 * (h[i - 1] + h[i]);
        super[i] = h[i];
        rhs[i] = 6.0 * (slope[i] - slope[i - 1]);
    }
    // The last row sets the end slope: h * m[16] + 2h * m[17] = 6 * (1 - slope[16]).
    sub[kKnots - 1] = h[kKnots - 2];
    diag[kKnots - 1] = 2.0 * h[kKnots - 2];
    rhs[kKnots - 1] = 6.0 * (1.0 - slope[kKnots - 2]);
    // Forward elimination without pivoting. Strictly rising knots make every h positive and the
    // rows diagonally dominant, so no divisor becomes zero.
    for (std::size_t i = 1; i < kKnots; ++i) {
        const double w = sub[i] / diag[i - 1];
        diag[i] -= super[i - 1] * w;
        rhs[i] -= w * rhs[i - 1];
    }
    std::array<double, kKnots> m{};
    m[kKnots - 1] = rhs[kKnots - 1] / diag[kKnots - 1];
    for (std::size_t i = kKnots - 1; i-- > 0;) m[i] = (rhs[i] - super[i] * m[i + 1]) / diag[i];

    IiqCurve curve(kIiqCurveEntries);
    for (std::size_t j = 0; j < kIiqCurveEntries; ++j) {
        const auto v = static_cast<float>(static_cast<std::int32_t>(j) + kIiqCurveFirst);
        // Scaled values outside 0..65535 take the end knots' outputs, so the table is flat there.
        // With multiplier 0.5, sample 1000 is looked up at 1500 and sample -20 at 0.
        const double at = std::clamp(std::floor(v * scale), 0.0F, 65535.0F);
        // The largest b in 0..16 with x[b] <= at (0 below x[1]).
        const auto it = std::upper_bound(x.begin() + 1, x.begin() + (kKnots - 1), at);
        // The search leaves out the first and last knots, so b + 1 is a valid index even at 65535.
        // An input equal to x[3] stops at x[4] and gives b = 3.
        const auto b = static_cast<std::size_t>(it - x.begin()) - 1;
        curve[j] = rounded_i32(spline_piece(x, y, m, b, at));
    }
    return curve;
}

std::optional<std::array<IiqCurve, 4>> iiq_linearisation_curves(
    std::span<const std::uint8_t> block, std::span<const CalibrationEntry> entries) {
    const CalibrationEntry* levels_entry = find_cal_entry(entries, kCalQuarterLevels);
    // Element 1 of the entry is its byte length and element 2 its data offset in the block.
    if (levels_entry == nullptr || (*levels_entry)[1] < kLevelBytes) return std::nullopt;
    const base::ByteView v{block, true};
    std::array<std::array<std::int32_t, 16>, 4> levels{};
    for (std::size_t q = 0; q < 4; ++q) {
        for (std::size_t i = 0; i < 16; ++i) {
            const auto word = v.u32(std::uint64_t{(*levels_entry)[2]} + 4 * (16 * q + i));
            if (!word) return std::nullopt;
            // A word above INT32_MAX turns negative here and is refused by the checks below.
            levels[q][i] = static_cast<std::int32_t>(*word);
        }
        const auto& l = levels[q];
        if (l[0] <= 0 || l[15] > kLastLevel) return std::nullopt;
        for (std::size_t i = 1; i < 16; ++i) {
            if (l[i] <= l[i - 1]) return std::nullopt;
        }
    }
    // Without a multiplier entry the four quarters use 0. An entry that is present but too short
    // refuses the whole set instead.
    std::array<std::optional<float>, 4> multipliers{0.0F, 0.0F, 0.0F, 0.0F};
    if (const CalibrationEntry* e = find_cal_entry(entries, kCalMultipliers)) {
        if ((*e)[1] < kMultiplierBytes) return std::nullopt;
        multipliers = read_four_f32(block, (*e)[2], {16, 40, 56, 72});
    }
    std::array<double, 16> reference{};
    for (std::size_t i = 0; i < 16; ++i) {
        // The added 2 makes the shift round the mean to nearest, halves up: 100, 101, 101 and 104
        // sum to 406, and 408 >> 2 = 102.
        const std::int64_t sum =
            std::int64_t{levels[0][i]} + levels[1][i] + levels[2][i] + levels[3][i] + 2;
        reference[i] = static_cast<double>(sum >> 2);
    }
    std::array<IiqCurve, 4> curves;
    for (std::size_t q = 0; q < 4; ++q) {
        auto curve = iiq_quarter_curve(levels[q], reference, multipliers[q]);
        // One unusable multiplier discards the curves of the other quarters too.
        if (!curve) return std::nullopt;
        curves[q] = std::move(*curve);
    }
    return curves;
}

// The values hold the knot inputs first, then a run of factors per quarter, so at least (quarter +
// 2) * knots of them are needed. With no knots the curve is the identity, negative samples
// included.
IiqCurve iiq_factor_curve(std::uint64_t knots, std::span<const std::uint32_t> values,
                          std::uint32_t quarter) {
    const std::size_t n = knots + 2;
    std::vector<double> x(n, 0.0);
    std::vector<double> y(n, 0.0);
    for (std::uint64_t k = 0; k < knots; ++k) {
        x[k + 1] = values[k];
        // Factors are in ten-thousandths: input 2000 with factor 10500 gives 2100.
        y[k + 1] = std::floor(values[(quarter + 1) * knots + k] * x[k + 1] / 10000.0);
    }
    x[n - 1] = kTop;
    y[n - 1] = kTop;
    // The natural spline through the knots as they come (neither sorted nor checked).
    std::vector<double> h(n - 1);
    std::vector<double> slope(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = x[i + 1] - x[i];
        slope[i] = (y[i + 1] - y[i]) / h[i];
    }
    std::vector<double> diag(n, 0.0);
    std::vector<double> rhs(n, 0.0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        diag[i] = 2.0 * (h[i - 1] + h[i]);
        rhs[i] = 6.0 * (slope[i] - slope[i - 1]);
    }
    // Starts at row 2 because m[0] is zero, which leaves row 1 nothing to eliminate.
    for (std::size_t i = 2; i + 1 < n; ++i) {
        const double w = h[i - 1] / diag[i - 1];
        diag[i] -= h[i - 1] * w;
        rhs[i] -= w * rhs[i - 1];
    }
    // The first and last entries stay zero, the natural condition at both ends.
    std::vector<double> m(n, 0.0);
    for (std::size_t i = n - 2; i >= 1; --i) m[i] = (rhs[i] - h[i] * m[i + 1]) / diag[i];

    // The interval of x is the last knot index with x[a] <= x (at most n - 2, 0 below every
    // knot); over increasing x that index never falls, so one sweep over the knots in order of
    // their inputs finds it for every table entry.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    IiqCurve curve(kIiqCurveEntries);
    std::size_t next = 0;
    std::size_t last = 0;
    bool any = false;
    for (std::size_t j = 0; j < kIiqCurveEntries; ++j) {
        const double at = static_cast<double>(static_cast<std::int64_t>(j) + kIiqCurveFirst);
        while (next < n && x[order[next]] <= at) {
            // The highest index wins, not the latest input. For inputs 0, 300, 200, 65535 the
            // sweep reaches index 2 at 200 and keeps it when index 1 arrives at 300.
            last = any ? std::max(last, order[next]) : order[next];
            any = true;
            ++next;
        }
        // Capped so that a + 1 stays a knot once the last one has been reached.
        const std::size_t a = any ? std::min(last, n - 2) : 0;
        const double ha = x[a + 1] - x[a];
        const double t = (y[a + 1] - y[a]) / ha;
        double value = 0.0;
        // Outside the interval the curve goes on as a straight line with the cubic's slope at the
        // nearer end. Negative samples take this branch from knot 0, where iiq_quarter_curve would
        // clamp them.
        if (at < x[a]) {
            value = y[a] + (at - x[a]) * (t - ha * (2.0 * m[a] + m[a + 1]) / 6.0);
        } else if (at > x[a + 1]) {
            value = y[a + 1] + (at - x[a + 1]) * (t + ha * (2.0 * m[a + 1] + m[a]) / 6.0);
        } else {
            value = spline_piece(x, y, m, a, at);
        }
        curve[j] = rounded_i32(value);
    }
    return curve;
}

}  // namespace tervix::rawdec
