#include "stitch/features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/parallel.h"

namespace tervix::stitch {

namespace {

constexpr float kGamma = 0.45454544f;
constexpr float kBaseSigma = 1.5198685f;
constexpr float kSigma = 1.6f;
constexpr float kPreThreshold = 0.0065f;
constexpr int kRefineAttempts = 5;
constexpr float kSingularHessian = 1e-12f;
constexpr float kMaxRefineStep = 1e6f;
constexpr float kContrastThreshold = 0.013f;
constexpr float kEdgeThreshold = 12.1f;
constexpr int kHistBins = 36;
constexpr float kPeakRatio = 0.8f;
constexpr float kDescClamp = 0.2f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

int round_half_away(float v) {
    return static_cast<int>(std::lround(v));
}

struct Octave {
    std::vector<GrayPlane> gauss;  // G0 .. G5
    std::vector<GrayPlane> dog;    // D0 .. D4
};

struct Candidate {
    int x, y, layer;
    float off[3];
    float value;
};

// Refines an extremum at (x, y, l); false when it is rejected.
bool refine(const Octave& oct, int x, int y, int l, Candidate& out) {
    const std::uint64_t w = oct.dog[0].width;
    const std::uint64_t h = oct.dog[0].height;
    float g[3];
    float hs[9];
    float off[3] = {0, 0, 0};
    bool converged = false;
    for (int attempt = 0; attempt < kRefineAttempts; ++attempt) {
        const GrayPlane& d0 = oct.dog[l - 1];
        const GrayPlane& d1 = oct.dog[l];
        const GrayPlane& d2 = oct.dog[l + 1];
        const auto D = [&](const GrayPlane& p, int xx, int yy) {
            return p.samples[static_cast<std::uint64_t>(yy) * w + static_cast<std::uint64_t>(xx)];
        };
        const float v = D(d1, x, y);
        g[0] = (D(d1, x + 1, y) - D(d1, x - 1, y)) * 0.5f;
        g[1] = (D(d1, x, y + 1) - D(d1, x, y - 1)) * 0.5f;
        g[2] = (D(d2, x, y) - D(d0, x, y)) * 0.5f;
        const float dxx = D(d1, x + 1, y) + D(d1, x - 1, y) - 2 * v;
        const float dyy = D(d1, x, y + 1) + D(d1, x, y - 1) - 2 * v;
        const float dss = D(d2, x, y) + D(d0, x, y) - 2 * v;
        const float dxy = (D(d1, x + 1, y + 1) - D(d1, x - 1, y + 1) - D(d1, x + 1, y - 1) +
                           D(d1, x - 1, y - 1)) *
                          0.25f;
        const float dxs =
            (D(d2, x + 1, y) - D(d2, x - 1, y) - D(d0, x + 1, y) + D(d0, x - 1, y)) * 0.25f;
        const float dys =
            (D(d2, x, y + 1) - D(d2, x, y - 1) - D(d0, x, y + 1) + D(d0, x, y - 1)) * 0.25f;
        const float hm[9] = {dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss};
        std::copy(hm, hm + 9, hs);
        const float det = hm[0] * (hm[4] * hm[8] - hm[5] * hm[7]) -
                          hm[1] * (hm[3] * hm[8] - hm[5] * hm[6]) +
                          hm[2] * (hm[3] * hm[7] - hm[4] * hm[6]);
        if (!(std::fabs(det) >= kSingularHessian)) return false;
        const float inv[9] = {
            (hm[4] * hm[8] - hm[5] * hm[7]) / det, (hm[2] * hm[7] - hm[1] * hm[8]) / det,
            (hm[1] * hm[5] - hm[2] * hm[4]) / det, (hm[5] * hm[6] - hm[3] * hm[8]) / det,
            (hm[0] * hm[8] - hm[2] * hm[6]) / det, (hm[2] * hm[3] - hm[0] * hm[5]) / det,
            (hm[3] * hm[7] - hm[4] * hm[6]) / det, (hm[1] * hm[6] - hm[0] * hm[7]) / det,
            (hm[0] * hm[4] - hm[1] * hm[3]) / det};
        for (int i = 0; i < 3; ++i)
            off[i] = -(inv[i * 3] * g[0] + inv[i * 3 + 1] * g[1] + inv[i * 3 + 2] * g[2]);
        if (std::fabs(off[0]) < 0.5f && std::fabs(off[1]) < 0.5f && std::fabs(off[2]) < 0.5f) {
            out.value = v;
            converged = true;
            break;
        }
        // A step this long leaves the octave whatever its sign; it also keeps the rounding
        // below within the integers.
        if (!(std::fabs(off[0]) < kMaxRefineStep && std::fabs(off[1]) < kMaxRefineStep &&
              std::fabs(off[2]) < kMaxRefineStep))
            return false;
        x += round_half_away(off[0]);
        y += round_half_away(off[1]);
        l += round_half_away(off[2]);
        if (l < 1 || l > 3 || x < 1 || x > static_cast<int>(w) - 2 || y < 1 ||
            y > static_cast<int>(h) - 2)
            return false;
    }
    if (!converged) return false;
    const float refined = out.value + 0.5f * (g[0] * off[0] + g[1] * off[1] + g[2] * off[2]);
    if (!(std::fabs(refined) >= kContrastThreshold)) return false;
    const float det2 = hs[0] * hs[4] - hs[1] * hs[1];
    const float tr = hs[0] + hs[4];
    if (!(det2 > 0) || tr * tr / det2 >= kEdgeThreshold) return false;
    out.x = x;
    out.y = y;
    out.layer = l;
    std::copy(off, off + 3, out.off);
    out.value = refined;
    return true;
}

bool strict_extremum(const Octave& oct, int l, std::uint64_t x, std::uint64_t y) {
    const std::uint64_t w = oct.dog[0].width;
    const float v = oct.dog[l].samples[y * w + x];
    bool greater = true;
    bool smaller = true;
    for (int dl = -1; dl <= 1; ++dl) {
        const float* p = oct.dog[l + dl].samples.data();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dl == 0 && dy == 0 && dx == 0) continue;
                const float n = p[(y + dy) * w + (x + dx)];
                greater = greater && v > n;
                smaller = smaller && v < n;
            }
        if (!greater && !smaller) return false;
    }
    return greater || smaller;
}

}  // namespace

std::vector<float> dominant_orientations(const GrayPlane& g, int cx, int cy, float sigma) {
    float hist[kHistBins] = {};
    const int radius = round_half_away(4.5f * sigma);
    const float ws = 1.5f * sigma;
    const int w = static_cast<int>(g.width);
    const int h = static_cast<int>(g.height);
    for (int dy = -radius; dy <= radius; ++dy) {
        const int yy = cy + dy;
        if (yy < 1 || yy > h - 2) continue;
        for (int dx = -radius; dx <= radius; ++dx) {
            const int xx = cx + dx;
            if (xx < 1 || xx > w - 2) continue;
            const float gx = g.at(xx + 1, yy) - g.at(xx - 1, yy);
            const float gy = g.at(xx, yy + 1) - g.at(xx, yy - 1);
            int bin = round_half_away(std::atan2(gy, gx) / kTwoPi * kHistBins) % kHistBins;
            if (bin < 0) bin += kHistBins;
            const float weight =
                std::exp(-static_cast<float>(dx * dx + dy * dy) / (2.0f * ws * ws));
            hist[bin] += weight * std::sqrt(gx * gx + gy * gy);
        }
    }
    for (int pass = 0; pass < 6; ++pass) {
        float prev[kHistBins];
        std::copy(hist, hist + kHistBins, prev);
        for (int i = 0; i < kHistBins; ++i)
            hist[i] = 0.25f * prev[(i + kHistBins - 1) % kHistBins] + 0.5f * prev[i] +
                      0.25f * prev[(i + 1) % kHistBins];
    }
    float peak = 0;
    for (float v : hist) peak = std::max(peak, v);
    std::vector<float> out;
    if (!(peak > 0)) return {0.0f};
    for (int i = 0; i < kHistBins; ++i) {
        const float v = hist[i];
        const float left = hist[(i + kHistBins - 1) % kHistBins];
        const float right = hist[(i + 1) % kHistBins];
        if (!(v >= kPeakRatio * peak && v > left && v > right)) continue;
        const float denom = left - 2 * v + right;
        const float d = std::fabs(denom) < 1e-12f ? 0.0f : 0.5f * (left - right) / denom;
        out.push_back((static_cast<float>(i) + d) / kHistBins * kTwoPi);
    }
    if (out.empty()) out.push_back(0.0f);
    return out;
}

namespace {

void describe(const GrayPlane& g, int cx, int cy, float sigma, float theta,
              std::array<float, kDescriptorLength>& desc) {
    desc.fill(0.0f);
    const float bin_width = 3.0f * sigma;
    const int radius = round_half_away(3.0f * sigma * std::numbers::sqrt2_v<float> * 5.0f * 0.5f);
    const float ct = std::cos(theta);
    const float st = std::sin(theta);
    const int w = static_cast<int>(g.width);
    const int h = static_cast<int>(g.height);
    for (int dy = -radius; dy <= radius; ++dy) {
        const int yy = cy + dy;
        for (int dx = -radius; dx <= radius; ++dx) {
            const int xx = cx + dx;
            const float rx =
                (static_cast<float>(dx) * ct + static_cast<float>(dy) * st) / bin_width;
            const float ry =
                (static_cast<float>(dy) * ct - static_cast<float>(dx) * st) / bin_width;
            const float c = rx + 1.5f;
            const float r = ry + 1.5f;
            if (!(c > -1 && c < 4 && r > -1 && r < 4)) continue;
            if (xx < 1 || xx > w - 2 || yy < 1 || yy > h - 2) continue;
            const float gx = g.at(xx + 1, yy) - g.at(xx - 1, yy);
            const float gy = g.at(xx, yy + 1) - g.at(xx, yy - 1);
            float angle = std::fmod(std::atan2(gy, gx) - theta, kTwoPi);
            if (angle < 0) angle += kTwoPi;
            if (angle >= kTwoPi) angle -= kTwoPi;
            const float o = angle / kTwoPi * 8.0f;
            const float value =
                std::sqrt(gx * gx + gy * gy) * std::exp(-(rx * rx + ry * ry) / 8.0f);
            const float r0 = std::floor(r);
            const float c0 = std::floor(c);
            const float o0 = std::floor(o);
            const float fr = r - r0;
            const float fc = c - c0;
            const float fo = o - o0;
            for (int ir = 0; ir < 2; ++ir) {
                const int rb = static_cast<int>(r0) + ir;
                if (rb < 0 || rb > 3) continue;
                const float wr = ir == 0 ? 1 - fr : fr;
                for (int ic = 0; ic < 2; ++ic) {
                    const int cb = static_cast<int>(c0) + ic;
                    if (cb < 0 || cb > 3) continue;
                    const float wc = ic == 0 ? 1 - fc : fc;
                    for (int io = 0; io < 2; ++io) {
                        const int ob = (static_cast<int>(o0) + io) % 8;
                        const float wo = io == 0 ? 1 - fo : fo;
                        desc[rb * 32 + cb * 8 + ob] += value * wr * wc * wo;
                    }
                }
            }
        }
    }
    const auto normalise = [&] {
        float sum = 0;
        for (float v : desc) sum += v * v;
        const float len = std::sqrt(sum);
        if (len > 1e-12f)
            for (float& v : desc) v /= len;
    };
    normalise();
    for (float& v : desc) v = std::min(v, kDescClamp);
    normalise();
}

}  // namespace

std::uint64_t octave_count(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t m = std::min(width, height);
    if (m < 16) return 1;
    const auto octaves =
        static_cast<std::uint64_t>(std::floor(std::log2(static_cast<float>(m) / 16.0f))) + 1;
    return std::min(octaves, kMaxOctaves);
}

std::uint64_t feature_working_bytes(std::uint64_t width, std::uint64_t height,
                                    std::uint64_t limit) {
    // Per octave 6 Gaussian and 5 difference planes plus one blur intermediate; the gamma and
    // base planes once; the octaves' areas sum to under 4/3 of the first.
    const long double area = static_cast<long double>(width) * static_cast<long double>(height);
    const long double planes = area * 4.0L * (14.0L * 4.0L / 3.0L + 2.0L);
    const long double keypoints = static_cast<long double>(limit) * 4.0L * sizeof(Keypoint);
    const long double total = planes + keypoints;
    return total >= 9.0e18L ? (1ull << 63) : static_cast<std::uint64_t>(total);
}

std::vector<Keypoint> detect_features(const GrayPlane& plane, std::uint64_t limit) {
    const CancelCheck never{};
    GrayPlane gamma = new_gray_plane(plane.width, plane.height);
    map_samples(plane, gamma, [](float v) { return std::pow(std::max(v, 0.0f), kGamma); });
    const std::uint64_t n_oct = octave_count(plane.width, plane.height);
    std::optional<GrayPlane> base = gaussian_blur_plane(gamma, kBaseSigma, never);
    gamma = GrayPlane{};
    std::vector<Octave> octaves(n_oct);
    for (std::uint64_t o = 0; o < n_oct; ++o) {
        Octave& oct = octaves[o];
        oct.gauss.push_back(clone_plane(*base));
        for (int l = 1; l <= 5; ++l) {
            const float s1 = kSigma * std::pow(2.0f, static_cast<float>(l) / 3.0f);
            const float s0 = kSigma * std::pow(2.0f, static_cast<float>(l - 1) / 3.0f);
            const float s = std::sqrt(std::max(s1 * s1 - s0 * s0, 0.0f));
            oct.gauss.push_back(std::move(*gaussian_blur_plane(oct.gauss.back(), s, never)));
        }
        if (o + 1 < n_oct) base = decimate_plane(oct.gauss[3]);
        for (int l = 0; l < 5; ++l) {
            GrayPlane d = new_gray_plane(oct.gauss[0].width, oct.gauss[0].height);
            const GrayPlane& a = oct.gauss[l];
            const GrayPlane& b = oct.gauss[l + 1];
            const std::uint64_t w = d.width;
            engine::parallel_rows(d.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
                for (std::uint64_t i = y0 * w; i < y1 * w; ++i)
                    d.samples[i] = b.samples[i] - a.samples[i];
            });
            oct.dog.push_back(std::move(d));
        }
    }
    base.reset();

    // Keypoints are found first without descriptors, ordered and cut to the limit, and only the
    // kept ones are described: the descriptor plays no part in the order.
    struct Found {
        Keypoint point;          // descriptor still empty
        const GrayPlane* gauss;  // the plane the descriptor samples
        int cx, cy;              // its centre sample in octave pixels
        float octave_sigma;      // sigma in octave pixels
    };
    std::vector<Found> found;
    for (std::uint64_t o = 0; o < n_oct; ++o) {
        const Octave& oct = octaves[o];
        const std::uint64_t w = oct.dog[0].width;
        const std::uint64_t h = oct.dog[0].height;
        if (w < 4 || h < 4) continue;
        const float octave_scale = std::ldexp(1.0f, static_cast<int>(o));
        for (int l = 1; l <= 3; ++l) {
            // Rows are searched in parallel; each row's keypoints are kept apart and joined in
            // row order, so the result does not depend on the schedule.
            std::vector<std::vector<Found>> rows(h);
            engine::parallel_rows(h - 2, 4, [&](std::uint64_t r0, std::uint64_t r1) {
                for (std::uint64_t y = r0 + 1; y < r1 + 1; ++y) {
                    const float* row = oct.dog[l].samples.data() + y * w;
                    for (std::uint64_t x = 1; x + 1 < w; ++x) {
                        if (!(std::fabs(row[x]) >= kPreThreshold)) continue;
                        if (!strict_extremum(oct, l, x, y)) continue;
                        Candidate c{};
                        if (!refine(oct, static_cast<int>(x), static_cast<int>(y), l, c)) continue;
                        const float layer = static_cast<float>(c.layer) + c.off[2];
                        const float sigma = kSigma * std::pow(2.0f, layer / 3.0f);
                        const int gi = std::min(round_half_away(layer), 5);
                        const GrayPlane& g = oct.gauss[static_cast<std::size_t>(std::max(gi, 0))];
                        const float fx = static_cast<float>(c.x) + c.off[0];
                        const float fy = static_cast<float>(c.y) + c.off[1];
                        const int cx = round_half_away(fx);
                        const int cy = round_half_away(fy);
                        for (float theta : dominant_orientations(g, cx, cy, sigma)) {
                            Found f{{}, &g, cx, cy, sigma};
                            f.point.x = fx * octave_scale;
                            f.point.y = fy * octave_scale;
                            f.point.scale = sigma * octave_scale;
                            f.point.orientation = theta;
                            f.point.response = std::fabs(c.value);
                            rows[y].push_back(f);
                        }
                    }
                }
            });
            for (auto& r : rows) found.insert(found.end(), r.begin(), r.end());
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.point.response > b.point.response;
    });
    if (found.size() > limit) found.resize(limit);
    std::vector<Keypoint> out(found.size());
    engine::parallel_rows(found.size(), 8, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const Found& f = found[i];
            out[i] = f.point;
            describe(*f.gauss, f.cx, f.cy, f.octave_sigma, f.point.orientation, out[i].descriptor);
        }
    });
    return out;
}

}  // namespace tervix::stitch
