// Chart sampling under a quad and the calibration fit.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/charts.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

// Fewer pixels than this in a patch's disc: the patch is not sampled.
constexpr std::uint64_t kMinPatchPixels = 8;

// The disc is measured in four quarters about its centre. Glare or a shadow across a patch moves
// the quarters' means apart and a clipped channel holds them at the clip level, while pixel noise,
// which grows with the resolution and swamps a dark patch's extremes, averages out within each
// quarter.
struct PatchAccumulator {
    // Quarter index: bit 0 is set for the right half of the disc, bit 1 for the lower half. The
    // quarter counts add up to count, and the quarter sums to sum.
    std::uint64_t count = 0;
    std::array<double, 3> sum{};
    std::array<std::array<double, 3>, 4> quarter_sum{};
    std::array<std::uint64_t, 4> quarter_count{};
};

// ds and dt: the pixel's offset from the disc's centre in cell units.
void accumulate_patch_pixel(PatchAccumulator& acc, const std::array<double, 3>& rgb, double ds,
                            double dt) {
    ++acc.count;
    // An offset of exactly zero belongs to the right or lower half, so a pixel on the centre lands
    // in quarter 3. For example ds = 0.1, dt = -0.2 gives 1 + 0 = quarter 1.
    const std::size_t q = (ds < 0.0 ? 0 : 1) + (dt < 0.0 ? 0 : 2);
    ++acc.quarter_count[q];
    for (int c = 0; c < 3; ++c) {
        acc.sum[c] += rgb[c];
        acc.quarter_sum[q][c] += rgb[c];
    }
}

// Turns the running sums into means. The pixel minimum is tested first, so the division by the
// count below cannot be by zero and at least one quarter holds pixels, which replaces the infinite
// start values of lo and hi.
PatchSample finish_patch_sample(const PatchAccumulator& acc) {
    if (acc.count < kMinPatchPixels) return std::nullopt;
    PatchStats stats;
    const double n = static_cast<double>(acc.count);
    for (int c = 0; c < 3; ++c) stats.mean[c] = acc.sum[c] / n;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q < 4; ++q) {
        // A disc cut off by the picture's edge can leave a quarter without pixels. Dividing by its
        // zero count would put NaN into the maxima and the spread.
        if (acc.quarter_count[q] == 0) continue;
        std::array<double, 3> mean{};
        for (int c = 0; c < 3; ++c) {
            mean[c] = acc.quarter_sum[q][c] / static_cast<double>(acc.quarter_count[q]);
            // stats.max starts at zero, so a channel whose quarter means are negative reports 0
            // here while stats.mean keeps its sign.
            stats.max[c] = std::max(stats.max[c], mean[c]);
        }
        lo = std::min(lo, chart_luminance(mean));
        hi = std::max(hi, chart_luminance(mean));
    }
    stats.luma_spread = hi - lo;
    stats.pixels = acc.count;
    return stats;
}

// Projective mapping with the ninth coefficient fixed at 1, as chart_homography solves it. A point
// whose denominator is almost zero has no finite image, so it is returned unmapped instead of
// being divided.
std::array<double, 2> map_point(const std::array<double, 8>& h, double x, double y) {
    const double w = h[6] * x + h[7] * y + 1.0;
    if (std::fabs(w) < 1e-12) return {x, y};
    return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
}

bool contains(std::span<const std::uint64_t> list, std::uint64_t i) {
    return std::find(list.begin(), list.end(), i) != list.end();
}

// The index is not checked here, so callers must test it first. A patch without a reference has
// zero RGB and therefore luminance 0, which also keeps it below the 0.5 limit for a white
// reference.
double reference_luminance(const ChartSpec& chart, std::uint64_t i) {
    return chart_luminance(chart.patches[i].rgb);
}

// The white reference patch: the first qualifying neutral, then the last of the brightest.
std::optional<std::uint64_t> white_reference(const ChartSpec& chart,
                                             std::span<const PatchSample> samples) {
    const std::span<const std::uint64_t> neutrals = chart.neutrals;
    // This loop finds a valid starting patch, because brightest_neutral_patch compares against its
    // start value without checking it. The remaining neutrals are then handed over. With no
    // qualifying neutral the result is empty and patch_flag leaves out its clip test.
    for (std::size_t k = 0; k < neutrals.size(); ++k) {
        const std::uint64_t i = neutrals[k];
        if (i >= samples.size() || i >= chart.patches.size() || !samples[i]) continue;
        if (!(reference_luminance(chart, i) >= 0.5)) continue;
        return brightest_neutral_patch(neutrals.subspan(k + 1), i, samples, chart);
    }
    return std::nullopt;
}

enum class PatchFlag : std::uint8_t { None, Clip, Glare };

// Clip is tested before glare, so a patch that shows both is reported as clipped. When white is
// set, its sample must be present, since it is dereferenced unchecked; white_reference returns
// just such patches.
PatchFlag patch_flag(const PatchStats& s, std::uint64_t i, std::optional<std::uint64_t> white,
                     std::span<const PatchSample> samples) {
    // The white patch is left out of the clip test because its own quarter means would normally
    // exceed 95 percent of its own mean. For another patch, a white mean of 0.8 in a channel sets
    // the limit at 0.76.
    if (white && i != *white) {
        const PatchStats& w = *samples[*white];
        for (int c = 0; c < 3; ++c)
            if (s.max[c] > 0.95 * w.mean[c]) return PatchFlag::Clip;
    }
    // The limit is relative to the patch's brightness: at a mean luminance of 0.4, quarters more
    // than 0.1 apart count as glare. The floor of 1e-6 keeps the limit positive for a patch that
    // measures zero or below.
    if (s.luma_spread > 0.25 * std::max(chart_luminance(s.mean), 1e-6)) return PatchFlag::Glare;
    return PatchFlag::None;
}

std::array<double, 3> row_times(const std::array<double, 9>& m, const std::array<double, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The gains times the channel factors that bring the neutrals, balanced by the gains, to grey:
// G over R and G over B of their summed means, so the bright neutrals, measured with the least
// noise and flare, weigh the most. Gains that already balance them give factors of 1.
std::array<double, 3> residual_neutral_balance(std::span<const std::uint64_t> neutrals,
                                               std::span<const PatchSample> samples,
                                               const std::array<double, 3>& gains) {
    // The samples are dereferenced unchecked, so the list must hold sampled patches only. Balanced
    // sums of 1.2, 1.5 and 1.0 multiply the red gain by 1.25 and the blue gain by 1.5; green is
    // the anchor and keeps its gain.
    std::array<double, 3> sum{};
    for (std::uint64_t i : neutrals)
        for (int c = 0; c < 3; ++c) sum[c] += gains[c] * samples[i]->mean[c];
    std::array<double, 3> out = gains;
    // A channel that sums to almost nothing keeps its gain, since the quotient would be huge or
    // undefined.
    if (sum[0] > 1e-8) out[0] *= sum[1] / sum[0];
    if (sum[2] > 1e-8) out[2] *= sum[1] / sum[2];
    return out;
}

}  // namespace

// ---- sampling ----

std::optional<std::array<double, 8>> chart_homography(const ChartQuad& quad) {
    static constexpr double kTargets[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Eight equations for h0..h7, with the right-hand side in the ninth column.
    double a[8][9] = {};
    for (int k = 0; k < 4; ++k) {
        const double x = quad[k][0], y = quad[k][1];
        const double u = kTargets[k][0], v = kTargets[k][1];
        double* r0 = a[2 * k];
        double* r1 = a[2 * k + 1];
        // Each corner gives two linear equations. u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1),
        // multiplied out, becomes h0 x + h1 y + h2 - u x h6 - u y h7 = u; the second row is the
        // same for v with h3..h5.
        const double row0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double row1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(row0, row0 + 9, r0);
        std::copy(row1, row1 + 9, r1);
    }
    // Gauss-Jordan elimination with partial pivoting: each column is cleared above and below its
    // pivot, so the last column ends up as the solution with no back substitution.
    for (int j = 0; j < 8; ++j) {
        int pivot = j;
        for (int r = j + 1; r < 8; ++r)
            if (std::fabs(a[r][j]) > std::fabs(a[pivot][j])) pivot = r;
        // The comparison is negated so that a NaN pivot, from a non-finite corner, is rejected
        // along with one that is too small.
        if (!(std::fabs(a[pivot][j]) >= 1e-12)) return std::nullopt;
        if (pivot != j) std::swap(a[pivot], a[j]);
        // The pivot is copied first because the loop overwrites a[j][j] in its first step. The
        // factor f below is copied for the same reason.
        const double p = a[j][j];
        for (int c = j; c < 9; ++c) a[j][c] /= p;
        for (int r = 0; r < 8; ++r) {
            if (r == j || a[r][j] == 0.0) continue;
            const double f = a[r][j];
            for (int c = j; c < 9; ++c) a[r][c] -= f * a[j][c];
        }
    }
    std::array<double, 8> h{};
    for (int j = 0; j < 8; ++j) {
        h[j] = a[j][8];
        if (!std::isfinite(h[j])) return std::nullopt;
    }
    return h;
}

// Walks over the picture once, maps each pixel into chart space and adds it to the discs it falls
// in. Discs are round in cell units, so in the picture they follow the perspective of the quad.
std::expected<std::vector<PatchSample>, std::string> sample_chart(const ChartSpec& chart,
                                                                  const RgbaImage& image,
                                                                  const ChartQuad& quad,
                                                                  const PatchNudges& nudges,
                                                                  double sample_size) {
    const std::uint64_t n = chart.patches.size();
    // Nudges are checked before anything else, so a bad index is refused even when the chart has
    // no patches or the quad is degenerate. It also makes the unchecked writes to nudged and acc
    // by these indices valid.
    for (const auto& [index, point] : nudges) {
        if (index >= n)
            return std::unexpected(
                fmt::format("patch {} is not on chart {} of {} patches", index, chart.id, n));
    }
    std::vector<PatchSample> out(n);
    if (n == 0) return out;
    const auto h = chart_homography(quad);
    if (!h) return out;

    // The percentage is a diameter and rho a radius in cell units, hence 200: a size of 40 gives
    // 0.2. The upper limit of 0.45 keeps a disc at its cell's centre clear of the cell's borders.
    double rho = std::clamp(sample_size / 200.0, 0.05, 0.45);
    // NaN passes through the clamp, so it is replaced here by the radius of a 40 percent disc.
    if (!std::isfinite(rho)) rho = 0.2;
    const double rho2 = rho * rho;
    const double cols = static_cast<double>(chart.cols);
    const double rows = static_cast<double>(chart.rows);

    // Nudged patches, their flags and centres in chart space.
    std::vector<char> nudged(n, 0);
    std::vector<std::pair<std::uint64_t, std::array<double, 2>>> centres;
    centres.reserve(nudges.size());
    for (const auto& [index, point] : nudges) {
        nudged[index] = 1;
        // The dragged centre goes through the same homography as the pixels, so the two can be
        // subtracted in chart space.
        centres.emplace_back(index, map_point(*h, point[0], point[1]));
    }

    std::vector<PatchAccumulator> acc(n);
    // For an empty image this is infinite, but the loops below then add no pixels and every patch
    // ends up not sampled.
    const double inv_w = 1.0 / static_cast<double>(image.width);
    const double inv_h = 1.0 / static_cast<double>(image.height);
    for (std::uint64_t y = 0; y < image.height; ++y) {
        const float* row = image.row(y);
        const double py = (static_cast<double>(y) + 0.5) * inv_h;
        for (std::uint64_t x = 0; x < image.width; ++x) {
            // The half moves to the pixel's centre: in a picture 100 pixels wide, pixel 0 lies at
            // 0.005.
            const double px = (static_cast<double>(x) + 0.5) * inv_w;
            const auto [s, t] = map_point(*h, px, py);
            const float* p = row + 4 * x;
            const std::array<double, 3> rgb{p[0], p[1], p[2]};
            // The upper bounds are exclusive because s = 1 would give a column equal to cols,
            // which the row-major index would read as the first patch of the next row.
            if (s >= 0.0 && s < 1.0 && t >= 0.0 && t < 1.0) {
                const double cs = std::floor(cols * s);
                const double rt = std::floor(rows * t);
                const auto k =
                    static_cast<std::uint64_t>(rt) * chart.cols + static_cast<std::uint64_t>(cs);
                // Offset from the cell's centre, from -0.5 up to 0.5. With 6 columns, s = 0.3
                // gives 1.8, so column 1 and ds = 0.3, which is outside a disc of radius 0.2.
                const double ds = cols * s - cs - 0.5;
                const double dt = rows * t - rt - 0.5;
                // The bound on k must come before nudged[k] is read. A nudged patch takes no
                // pixels at its grid position, or its sample would mix two places.
                if (k < n && !nudged[k] && ds * ds + dt * dt <= rho2)
                    accumulate_patch_pixel(acc[k], rgb, ds, dt);
            }
            // Nudged discs are tested outside the bounds check above, so a centre dragged beyond
            // the quad still collects pixels. A pixel can count for several patches where discs
            // overlap.
            for (const auto& [index, centre] : centres) {
                const double ds = cols * (s - centre[0]);
                const double dt = rows * (t - centre[1]);
                if (ds * ds + dt * dt <= rho2) accumulate_patch_pixel(acc[index], rgb, ds, dt);
            }
        }
    }
    for (std::uint64_t i = 0; i < n; ++i) out[i] = finish_patch_sample(acc[i]);
    return out;
}

// ---- the fit ----

std::string_view illuminant_of(double temperature) {
    // The upper limits are exclusive: 5400 is already "overcast", as is the default of 6500.
    if (temperature < 3400.0) return "tungsten";
    if (temperature < 4300.0) return "fluorescent";
    if (temperature < 5400.0) return "daylight";
    if (temperature < 7000.0) return "overcast";
    return "shade";
}

std::uint64_t brightest_neutral_patch(std::span<const std::uint64_t> indices, std::uint64_t best,
                                      std::span<const PatchSample> samples,
                                      const ChartSpec& chart) {
    for (std::uint64_t i : indices) {
        if (i >= samples.size() || i >= chart.patches.size() || !samples[i]) continue;
        const double y = reference_luminance(chart, i);
        if (!(y >= 0.5)) continue;
        // Replacing on equality as well makes the later of two equally bright patches win. The
        // start value is compared without checks, so it must be a valid patch index.
        if (!(reference_luminance(chart, best) > y)) best = i;
    }
    return best;
}

// The steps build on each other: flags decide the usable patches, the neutrals among them give the
// white balance, the balanced neutrals give the exposure, and the matrix is solved on means with
// both applied.
std::expected<ChartFit, std::string> fit_white_balance(const ChartSpec& chart,
                                                       std::span<const PatchSample> samples,
                                                       bool wb_in_matrix) {
    const std::uint64_t n = chart.patches.size();
    if (samples.size() != n)
        return std::unexpected(
            fmt::format("chart {} has {} patches but {} samples", chart.id, n, samples.size()));

    ChartFit fit;
    fit.wb_in_matrix = wb_in_matrix;
    // The white patch has to be chosen before any flag is set, because the clip test measures the
    // other patches against it. It can still be flagged itself, for glare.
    const auto white = white_reference(chart, samples);
    std::vector<char> flagged(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!chart.patches[i].has_reference || !samples[i]) continue;
        if (patch_flag(*samples[i], i, white, samples) != PatchFlag::None) {
            flagged[i] = 1;
            fit.flagged.push_back(i);
        }
    }
    const auto usable = [&](std::uint64_t i) {
        // The range test comes first, since the neutral list is passed in here without a check of
        // its own.
        return i < n && chart.patches[i].has_reference && samples[i] && !flagged[i];
    };

    // White balance from the neutral patches.
    std::vector<std::uint64_t> neutral_set;
    for (std::uint64_t i : chart.neutrals)
        if (usable(i)) neutral_set.push_back(i);
    if (neutral_set.empty())
        return std::unexpected(std::string("no usable neutral patches: cannot fit white balance"));
    double sum_gr = 0.0, sum_gb = 0.0;
    std::uint64_t passed = 0, n_gr = 0, n_gb = 0;
    for (std::uint64_t i : neutral_set) {
        const auto& m = samples[i]->mean;
        // Without green both ratios would be close to zero and drag the averages down, so the
        // patch is left out. Red and blue are counted separately below, because one of them can be
        // too dark while the other is usable.
        if (!(m[1] > 1e-6)) continue;
        ++passed;
        if (m[0] > 1e-6) sum_gr += m[1] / m[0], ++n_gr;
        if (m[2] > 1e-6) sum_gb += m[1] / m[2], ++n_gb;
    }
    if (passed == 0 || n_gr == 0 || n_gb == 0)
        return std::unexpected(
            std::string("neutral patches sample to zero: cannot fit white balance"));
    // The neutrals' mean colour relative to green: (R, G, B) = (1 / mean G/R, 1, 1 / mean G/B).
    const double a = sum_gr / static_cast<double>(n_gr);
    const double b = sum_gb / static_cast<double>(n_gb);
    // If either average is too small to invert, temperature and tint keep their defaults of 6500
    // and 0. Otherwise averages of 1.25 and 2, for example, describe a neutral of (0.8, 1, 0.5).
    if (a > 1e-6 && b > 1e-6) {
        const WbSetting wb = wb_neutralising(1.0 / a, 1.0, 1.0 / b);
        fit.temperature = wb.temperature;
        fit.tint = wb.tint;
    }
    // The gains are taken back from the fitted setting, not from the ratios, so exposure and
    // matrix are fitted on what that setting really yields. residual_records derives them in the
    // same way.
    const std::array<float, 3> gf = wb_gains(fit.temperature, fit.tint);
    const std::array<double, 3> g{gf[0], gf[1], gf[2]};

    // The patches the colour matrix can use.
    std::vector<std::uint64_t> fit_set;
    std::uint64_t chromatic = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!usable(i)) continue;
        fit_set.push_back(i);
        if (!contains(chart.neutrals, i)) ++chromatic;
    }
    fit.fitted = fit_set.size();
    // Each matrix row has two free coefficients, its sum being fixed, so a few coloured patches
    // are needed to determine it. Skin patches count as chromatic unless they are also listed as
    // neutral.
    const bool fit_matrix = fit.fitted >= 4 && chromatic >= 3;

    // The matrix's rows keep a grey grey, so the picture it is fitted on must already be grey on
    // the neutrals. The white-balance gains reach only so far (a strong cast holds the
    // temperature at its limit); what they leave is balanced here and folded into the matrix.
    const std::array<double, 3> e =
        fit_matrix ? residual_neutral_balance(neutral_set, samples, g) : g;

    // Exposure: the upper median of the neutral luminance ratios.
    std::vector<double> ratios = neutral_exposure_ratios(neutral_set, samples, chart, e);
    std::stable_sort(ratios.begin(), ratios.end(), numeric_less<double>);
    // Four ratios give the third smallest. The neutral set is not empty at this point, so the
    // element exists, and the floor keeps the logarithm finite. A scale of 2 is an exposure of 1
    // EV.
    const double scale = std::max(ratios[ratios.size() / 2], 1e-8);
    fit.exposure = std::log2(scale);

    // The colour matrix over every usable patch.
    if (fit_matrix) {
        std::array<double, 9> m{};
        for (int l = 0; l < 3; ++l) {
            // The sum each row must have. If the gains are applied after the matrix, the row sums
            // to 1 / gain, so a grey p leaves the matrix as p / gain and the gain brings it back
            // to p. With white balance in the matrix the sum is 1.
            const double qf = wb_in_matrix ? 1.0 : 1.0 / g[l];
            double sa = 0, sb = 0, sc = 0, sd = 0, se = 0;
            for (std::uint64_t i : fit_set) {
                // Neutral and skin patches pull twice as hard on the fit; a patch in both lists
                // still weighs 2.
                const double w = contains(chart.neutrals, i) || contains(chart.skin, i) ? 2.0 : 1.0;
                const auto& mean = samples[i]->mean;
                const std::array<double, 3> p{scale * e[0] * mean[0], scale * e[1] * mean[1],
                                              scale * e[2] * mean[2]};
                // The fixed sum removes the third unknown: the output is qf p2 + ca (p0 - p2) + cb
                // (p1 - p2). Moving qf p2 to the target side leaves a weighted least-squares
                // problem in ca and cb, and the sums below are its normal equations.
                const double x1 = p[0] - p[2], x2 = p[1] - p[2];
                const double y = qf * chart.patches[i].rgb[l] - qf * p[2];
                sa += w * x1 * x1;
                sb += w * x2 * x2;
                sc += w * x1 * x2;
                sd += w * x1 * y;
                se += w * x2 * y;
            }
            const double det = sa * sb - sc * sc;
            // The determinant vanishes when the two differences are proportional over the patches,
            // for example when they are all grey. The row then falls back to a diagonal entry of
            // qf, which has the same sum.
            if (std::fabs(det) > 1e-12) {
                const double ca = (sb * sd - sc * se) / det;
                const double cb = (sa * se - sc * sd) / det;
                m[3 * l] = ca;
                m[3 * l + 1] = cb;
                // The third coefficient restores the row sum: with qf = 1, ca = 1.5 and cb = -0.3
                // it is -0.2.
                m[3 * l + 2] = qf - ca - cb;
            } else {
                m[3 * l + l] = qf;
            }
        }
        // The rows were solved for balanced means, so the balance is multiplied into the columns
        // and the finished matrix takes raw sample means. The exposure scale stays outside, in
        // fit.exposure.
        for (int l = 0; l < 3; ++l)
            for (int c = 0; c < 3; ++c) m[3 * l + c] *= e[c];
        fit.matrix = m;
        fit.matrix_is_identity = false;
        fit.note = fmt::format("fitted on {} patches", fit.fitted);
    } else {
        fit.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        fit.matrix_is_identity = true;
        if (wb_in_matrix) {
            // With white balance in the matrix the gains are not applied separately, so even
            // without a colour fit they must sit on the diagonal or the balance would be lost.
            fit.matrix = {g[0], 0, 0, 0, g[1], 0, 0, 0, g[2]};
            fit.matrix_is_identity = g[0] == 1.0 && g[1] == 1.0 && g[2] == 1.0;
        }
        fit.note = fmt::format(
            "only {} usable patches ({} chromatic): fitted white balance and exposure, color "
            "correction left at identity",
            fit.fitted, chromatic);
    }

    // Residuals of every fitted patch.
    const std::array<double, 3> h = wb_in_matrix ? std::array<double, 3>{1, 1, 1} : g;
    fit.residuals = patch_color_errors(fit_set, samples, chart, h, scale, fit.matrix);
    double sum_de = 0.0;
    for (const PatchResidual& r : fit.residuals) sum_de += r.de;
    std::stable_sort(fit.residuals.begin(), fit.residuals.end(),
                     [](const PatchResidual& a, const PatchResidual& b) {
                         return wb_patch_before(std::pair{a.index, a.de}, std::pair{b.index, b.de});
                     });
    fit.mean_de = fit.residuals.empty() ? 0.0 : sum_de / static_cast<double>(fit.residuals.size());
    fit.illuminant = std::string(illuminant_of(fit.temperature));
    return fit;
}

std::vector<double> neutral_exposure_ratios(std::span<const std::uint64_t> indices,
                                            std::span<const PatchSample> samples,
                                            const ChartSpec& chart,
                                            const std::array<double, 3>& gains) {
    std::vector<double> out;
    out.reserve(indices.size());
    for (std::uint64_t i : indices) {
        const auto& m = samples[i]->mean;
        // Each channel weighted by its luminance coefficient, then by its gain.
        const double ls = 0.2126 * m[0] * gains[0] + 0.7152 * m[1] * gains[1] +
                          0.0722 * m[2] * gains[2];
        // A reference of 0.9 over a measured 0.45 gives 2. The fallback of 1 keeps the list as
        // long as the indices and stands for no change in exposure.
        out.push_back(ls > 1e-8 ? reference_luminance(chart, i) / ls : 1.0);
    }
    return out;
}

std::vector<PatchResidual> patch_color_errors(std::span<const std::uint64_t> indices,
                                              std::span<const PatchSample> samples,
                                              const ChartSpec& chart,
                                              const std::array<double, 3>& gains, double scale,
                                              const std::array<double, 9>& matrix) {
    std::vector<PatchResidual> out;
    out.reserve(indices.size());
    for (std::uint64_t i : indices) {
        // The matrix works on the raw mean, with gains and scale following per channel. The result
        // is not clamped, so an error beyond the display range still counts in full.
        const std::array<double, 3> r = row_times(matrix, samples[i]->mean);
        const std::array<double, 3> c{scale * (gains[0] * r[0]), scale * (gains[1] * r[1]),
                                      scale * (gains[2] * r[2])};
        out.push_back({i, ciede2000(linear_rgb_to_lab(c), chart.patches[i].lab)});
    }
    return out;
}

// Flags are worked out again from the samples instead of being read from the fit, since the fit's
// list does not say which kind of flag it was. The samples must therefore be the ones the fit was
// made from.
std::vector<ResidualRecord> residual_records(const ChartSpec& chart,
                                             std::span<const PatchSample> samples,
                                             const ChartFit& fit) {
    std::vector<ResidualRecord> out;
    const std::uint64_t n = std::min<std::uint64_t>(chart.patches.size(), samples.size());
    const auto white = white_reference(chart, samples.first(n));
    const std::array<float, 3> gf = wb_gains(fit.temperature, fit.tint);
    const std::array<double, 3> h = fit.wb_in_matrix ? std::array<double, 3>{1, 1, 1}
                                                     : std::array<double, 3>{gf[0], gf[1], gf[2]};
    // Undoes the logarithm in fit_white_balance: an exposure of 1 EV is a factor of 2.
    const double scale = std::exp2(fit.exposure);
    const auto encode = [](const std::array<double, 3>& c) {
        return std::array<float, 3>{static_cast<float>(srgb_encode(c[0])),
                                    static_cast<float>(srgb_encode(c[1])),
                                    static_cast<float>(srgb_encode(c[2]))};
    };
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!chart.patches[i].has_reference || !samples[i]) continue;
        const PatchStats& s = *samples[i];
        ResidualRecord record;
        record.index = i;
        record.name = chart.patches[i].name;
        switch (patch_flag(s, i, white, samples)) {
            case PatchFlag::Clip:
                record.flag = "clip";
                break;
            case PatchFlag::Glare:
                record.flag = "glare";
                break;
            case PatchFlag::None:
                break;
        }
        // The raw mean without gains or exposure, so before and after differ by the whole
        // correction.
        record.before = encode(s.mean);
        const std::array<double, 3> r = row_times(fit.matrix, s.mean);
        record.after = encode({h[0] * scale * r[0], h[1] * scale * r[1], h[2] * scale * r[2]});
        // Flagged patches were kept out of the fit and have no residual. Their record still
        // appears, with an empty de.
        for (const PatchResidual& res : fit.residuals)
            if (res.index == i) record.de = res.de;
        out.push_back(std::move(record));
    }
    std::stable_sort(out.begin(), out.end(), [](const ResidualRecord& a, const ResidualRecord& b) {
        return chart_result_before(a.de, b.de);
    });
    return out;
}

}  // namespace tervix::engine
