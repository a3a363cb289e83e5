// Bright-spot detection on a working picture of at most 640 x 640 pixels.
#include "engine/flare_spots.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

// A missing key, a value that is not a number and a NaN or infinity all end as nullopt, so
// spot_options keeps its default for that setting.
std::optional<float> finite_param(const graph::ParamMap& p, std::string_view name) {
    auto it = p.find(name);
    if (it == p.end()) return std::nullopt;
    const double* n = it->second.as_number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return static_cast<float>(*n);
}

// Scales one side in proportion to the long side. The lower bound of 1 keeps very thin pictures
// from losing a dimension: with a working side of 640, a 6400 x 3 picture gives 0.3, which rounds
// to 0 and becomes 1.
std::uint64_t scaled_side(std::uint64_t side, std::uint64_t long_side) {
    const double v = std::round(static_cast<double>(side) * static_cast<double>(kSpotWorkingSide) /
                                static_cast<double>(long_side));
    return std::max<std::uint64_t>(saturating_cast<std::uint64_t>(v), 1);
}

// One connected bright region while it is collected.
struct SpotRegion {
    std::uint64_t area = 0;
    float peak = 0.0f;
    // Sum of luminance above the detection level; it is also the divisor that turns sum_x and
    // sum_y into a centroid.
    double excess = 0.0;
    double sum_x = 0.0;
    double sum_y = 0.0;
    // Plain colour sums, not weighted by the excess, since only their ratios are used.
    double r = 0.0, g = 0.0, b = 0.0;
};

// The working picture: R, G, B (each clamped below at 0) area-averaged to w x h, rows first.
std::vector<float> working_picture(const RgbaImage& src, std::uint64_t w, std::uint64_t h) {
    // The filter's step is source pixels per working pixel. It drops below 1 when the picture is
    // smaller than the working size, which then enlarges it.
    const AreaFilter fx = area_weights_scaled(
        static_cast<double>(src.width) / static_cast<double>(w), src.width, 0, w);
    const AreaFilter fy = area_weights_scaled(
        static_cast<double>(src.height) / static_cast<double>(h), src.height, 0, h);
    // The horizontal pass keeps every source row, so the vertical pass can weight whole rows. Each
    // task writes only its own rows in both passes.
    std::vector<float> rows(src.height * w * 3, 0.0f);
    parallel_rows(src.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* in = src.row(y);
            float* out = rows.data() + y * w * 3;
            for (std::uint64_t i = 0; i < w; ++i) {
                float acc[3] = {0.0f, 0.0f, 0.0f};
                for (const AreaTap& t : fx.of(i))
                    for (int c = 0; c < 3; ++c) acc[c] += max0(in[4 * t.index + c]) * t.weight;
                std::copy_n(acc, 3, out + 3 * i);
            }
        }
    });
    std::vector<float> out(w * h * 3, 0.0f);
    parallel_rows(h, 8, [&](std::uint64_t j0, std::uint64_t j1) {
        for (std::uint64_t j = j0; j < j1; ++j) {
            float* o = out.data() + j * w * 3;
            for (const AreaTap& t : fy.of(j)) {
                const float* r = rows.data() + t.index * w * 3;
                for (std::uint64_t i = 0; i < 3 * w; ++i) o[i] += r[i] * t.weight;
            }
        }
    });
    return out;
}

}  // namespace

SpotOptions spot_options(const graph::ParamMap& params) {
    SpotOptions o;
    if (auto v = finite_param(params, "spot_threshold")) o.threshold = std::clamp(*v, 0.0f, 12.0f);
    if (auto v = finite_param(params, "spot_count")) {
        // Range checks happen on the float, so only values above 0 and up to 16 reach the integer
        // cast: 2.6 gives 3, -4 gives 1 and 40 gives 16.
        const float r = std::round(*v);
        o.count = r <= 0.0f ? 1u : (r > 16.0f ? 16u : static_cast<std::uint32_t>(r));
    }
    if (auto v = finite_param(params, "spot_min_size")) o.min_size = std::clamp(*v, 0.0f, 10.0f);
    return o;
}

// The longer side becomes the working side, so 1920 x 1080 gives 640 x 360 for a side of 640. The
// longer side must not be 0, because it is the divisor.
std::pair<std::uint64_t, std::uint64_t> spot_working_size(std::uint64_t width,
                                                          std::uint64_t height) {
    if (height > width) return {scaled_side(width, height), kSpotWorkingSide};
    return {kSpotWorkingSide, scaled_side(height, width)};
}

// Output i covers the source interval [i k, (i + 1) k), and each tap's weight is its overlap
// divided by k. With k = 2.5, output 1 covers [2.5, 5) and takes pixels 2, 3 and 4 with weights
// 0.2, 0.4 and 0.4.
AreaFilter area_weights_scaled(double k, std::uint64_t n, std::uint64_t i0, std::uint64_t i1) {
    AreaFilter f;
    // The leading 0 gives one more offset than outputs, so the taps of the m-th output from i0 lie
    // between offsets m and m + 1.
    f.offsets.push_back(0);
    for (std::uint64_t i = i0; i < i1; ++i) {
        const double start = static_cast<double>(i) * k;
        const double end = static_cast<double>(i + 1) * k;
        for (auto j = saturating_cast<std::uint64_t>(std::floor(start));
             static_cast<double>(j) < end && j < n; ++j) {
            const double lo = std::max(start, static_cast<double>(j));
            const double hi = std::min(end, static_cast<double>(j + 1));
            if (hi > lo) f.taps.push_back({j, static_cast<float>((hi - lo) / k)});
        }
        f.offsets.push_back(f.taps.size());
    }
    return f;
}

std::vector<BrightSpot> detect_bright_spots(const RgbaImage& picture, const SpotOptions& options) {
    if (picture.width == 0 || picture.height == 0) return {};
    const auto [w, h] = spot_working_size(picture.width, picture.height);
    const std::vector<float> rgb = working_picture(picture, w, h);
    const std::uint64_t n = w * h;
    std::vector<float> lum(n);
    for (std::uint64_t i = 0; i < n; ++i)
        lum[i] = 0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2];

    // nth_element reorders its input, so it works on a copy; lum must stay indexed by position for
    // the region search.
    std::vector<float> order = lum;
    auto mid = order.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(order.begin(), mid, order.end(), numeric_less<float>);
    // The floor keeps the later division by the median finite when at least half the picture is
    // black.
    const float median = std::max(*mid, 0.00001f);
    float lmax = lum[0];
    for (float v : lum) lmax = std::max(lmax, v);
    if (4.0f * median >= lmax) return {};
    // With median 0.1 and maximum 10, a threshold of 5 gives 3.2, 8 is capped from 25.6 to 9.5,
    // and 1 is raised from 0.2 to 0.4. After the return above, the level stays below the maximum,
    // so at least one pixel exceeds it.
    const float level =
        std::max(std::min(median * std::exp2(options.threshold), 0.95f * lmax), 4.0f * median);

    // Eight-connected regions of pixels above the level, grown with an explicit stack.
    std::vector<std::uint8_t> taken(n, 0);
    std::vector<std::uint64_t> stack;
    std::vector<SpotRegion> regions;
    for (std::uint64_t start = 0; start < n; ++start) {
        if (taken[start] || !(lum[start] > level)) continue;
        SpotRegion reg;
        // Pixels are marked when pushed, not when popped, so none enters the stack twice or counts
        // in two regions.
        taken[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::uint64_t i = stack.back();
            stack.pop_back();
            const std::uint64_t c = i % w, r = i / w;
            const float l = lum[i];
            const double e = static_cast<double>(l) - static_cast<double>(level);
            ++reg.area;
            reg.peak = std::max(reg.peak, l);
            reg.excess += e;
            reg.sum_x += (static_cast<double>(c) + 0.5) * e;
            reg.sum_y += (static_cast<double>(r) + 0.5) * e;
            reg.r += rgb[3 * i];
            reg.g += rgb[3 * i + 1];
            reg.b += rgb[3 * i + 2];
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    if (dr == 0 && dc == 0) continue;
                    if ((dr < 0 && r == 0) || (dr > 0 && r + 1 >= h)) continue;
                    if ((dc < 0 && c == 0) || (dc > 0 && c + 1 >= w)) continue;
                    // A step of -1 wraps in unsigned arithmetic to the previous row or column; the
                    // border tests above must come first.
                    const std::uint64_t j = (r + dr) * w + (c + dc);
                    if (taken[j] || !(lum[j] > level)) continue;
                    taken[j] = 1;
                    stack.push_back(j);
                }
        }
        regions.push_back(reg);
    }

    const double fw = static_cast<double>(w), fh = static_cast<double>(h);
    const double short_side = std::min(fw, fh);
    std::vector<BrightSpot> spots;
    for (const SpotRegion& reg : regions) {
        const double area = static_cast<double>(reg.area);
        // Diameter of the circle with the region's area, as a fraction of the short side. 100
        // pixels at 640 x 360 give about 11.3 / 360 = 0.031, compared with min_size as 3.1
        // percent.
        const double d = 2.0 * std::sqrt(area / 3.14159265358979323846) / short_side;
        if (d * 100.0 < options.min_size || !(reg.excess > 0.0)) continue;
        BrightSpot s;
        s.strength = static_cast<float>(area / (fw * fh) * (reg.peak / median));
        // Positions are fractions of the picture's sides, independent of the working size.
        s.x = static_cast<float>(reg.sum_x / reg.excess / fw);
        s.y = static_cast<float>(reg.sum_y / reg.excess / fh);
        const double top = std::max({reg.r, reg.g, reg.b, 0.000000001});
        s.color = {static_cast<float>(reg.r / top), static_cast<float>(reg.g / top),
                   static_cast<float>(reg.b / top)};
        s.size = static_cast<float>(d);
        spots.push_back(s);
    }
    // Spots that compare equal keep the scan order of their regions, which makes the cut to
    // options.count repeatable.
    std::stable_sort(spots.begin(), spots.end(), bright_spot_before<BrightSpot>);
    if (spots.size() > options.count) spots.resize(options.count);
    if (!spots.empty()) {
        // Copied before the loop overwrites the front spot's strength. The front spot ends at 1,
        // and one with a quarter of its raw strength at 0.5.
        const float first = std::max(spots.front().strength, 0.000000000001f);
        for (BrightSpot& s : spots) s.strength = std::sqrt(s.strength / first);
    }
    return spots;
}

}  // namespace tervix::engine
