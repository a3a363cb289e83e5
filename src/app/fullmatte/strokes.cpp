/*
 * Turns brush-stroke text into a plane of 0 and 1 in two separate stages. Parsing bounds the
 * input, removes non-finite data and keeps the paint strokes; rasterizing then walks each segment
 * and stamps discs into a row-major plane. The walk and the discs are both clipped to the frame,
 * so a distant coordinate adds no work.
 */
#include "app/fullmatte/strokes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fmt/format.h"

namespace tervix::app {
namespace {

bool finite_point(const StrokePoint& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

void stamp(std::vector<float>& plane, std::uint32_t width, std::uint32_t height, float cx, float cy,
           float r) {
    // Without this return, width - 1 would wrap to the largest 32-bit value and the loops would
    // index an empty plane.
    if (width == 0 || height == 0) return;
    const std::uint64_t last_x = width - 1;
    const std::uint64_t last_y = height - 1;
    // The lower bounds are not held to the last index: a disc wholly to the right has x0 > x1 and
    // its loop never runs. One wholly to the left still visits column 0, where the distance test
    // rejects it: cx = -5, r = 2 gives 25 > 4.
    const std::uint64_t x0 = saturating_index(std::floor(cx - r));
    const std::uint64_t x1 = std::min(saturating_index(std::ceil(cx + r)), last_x);
    const std::uint64_t y0 = saturating_index(std::floor(cy - r));
    const std::uint64_t y1 = std::min(saturating_index(std::ceil(cy + r)), last_y);
    const float r2 = r * r;
    for (std::uint64_t y = y0; y <= y1; ++y) {
        const float dy = static_cast<float>(y) - cy;
        for (std::uint64_t x = x0; x <= x1; ++x) {
            const float dx = static_cast<float>(x) - cx;
            if (dx * dx + dy * dy <= r2) plane[y * width + x] = 1.0f;
        }
    }
}

// The range of s in 0..n whose stamp centre lies within r + 1 of the frame along the segment
// from (ax, ay) to (bx, by) in pixels; an empty range has s0 > s1.
std::pair<std::uint64_t, std::uint64_t> stamps_near_frame(double ax, double ay, double bx,
                                                          double by, std::uint64_t n, double w,
                                                          double h, double r) {
    double t0 = 0.0;
    double t1 = 1.0;
    const double m = r + 1.0;
    // Narrows [t0, t1] to the part of the segment within [lo, hi] on one axis. Setting t1 to -1
    // marks it empty for good, as t0 never falls below 0 and t1 never rises. For w = 100, r = 2
    // and x from -128 to 128, the bounds are -3 and 102, so t runs from 125/256 to 230/256; with n
    // = 256 and y inside throughout, the result is steps 124 to 231.
    const auto clip = [&](double a, double b, double lo, double hi) {
        const double d = b - a;
        // Finite fractions can still overflow to infinity when scaled to pixels; such a segment is
        // left out whole.
        if (!std::isfinite(a) || !std::isfinite(b)) {
            t1 = -1.0;
            return;
        }
        // A segment that does not move on this axis is wholly inside or outside, and dividing by d
        // would be meaningless.
        if (d == 0.0) {
            if (a < lo || a > hi) t1 = -1.0;
            return;
        }
        double ta = (lo - a) / d;
        double tb = (hi - a) / d;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    };
    clip(ax, bx, -m, w - 1.0 + m);
    clip(ay, by, -m, h - 1.0 + m);
    if (!(t0 <= t1)) return {1, 0};
    const double nd = static_cast<double>(n);
    // One step of slack each side for the float rounding of the stamp positions.
    const double lo = std::max(0.0, std::floor(t0 * nd) - 1.0);
    const double hi = std::min(nd, std::ceil(t1 * nd) + 1.0);
    // A saturated n converts back to 2^64, which no 64-bit count holds: both ends compare with nd
    // before they are converted.
    if (!(lo < nd)) return {n, n};
    const auto s0 = static_cast<std::uint64_t>(lo);
    const std::uint64_t s1 = hi >= nd ? n : static_cast<std::uint64_t>(hi);
    return {s0, s1};
}

}  // namespace

std::uint64_t saturating_index(float v) {
    // The negated comparison catches NaN along with zero and negatives.
    if (!(v > 0.0f)) return 0;
    // Converting a float of 2^64 or more to the integer type is undefined, so the limit is tested
    // before the cast.
    if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::expected<std::vector<BandStroke>, std::string> parse_band_strokes(std::string_view text) {
    if (text.size() > kMaxStrokesTextBytes) {
        return std::unexpected(
            fmt::format("bad strokes: the text is longer than {} bytes", kMaxStrokesTextBytes));
    }
    auto read = read_band_strokes(text);
    if (!read) return std::unexpected("bad strokes: " + read.error().text());
    // Counted before any filtering, so points of strokes that are dropped later use up the limit
    // too.
    std::size_t points = 0;
    for (const BandStroke& stroke : *read) {
        points += stroke.points.size();
        if (points > kMaxStrokePoints) {
            return std::unexpected(
                fmt::format("bad strokes: more than {} points", kMaxStrokePoints));
        }
    }
    for (BandStroke& stroke : *read) {
        // Non-finite values are skipped: a stroke without a usable radius goes whole.
        if (!std::isfinite(stroke.radius)) stroke.points.clear();
        std::erase_if(stroke.points, [](const StrokePoint& p) { return !finite_point(p); });
    }
    // Must follow the clean-up above, which can leave a stroke with no points; this call is what
    // removes it.
    keep_paint_strokes(*read);
    return std::move(*read);
}

void keep_paint_strokes(std::vector<BandStroke>& strokes) {
    std::erase_if(strokes, [](const BandStroke& stroke) {
        return !is_band_stroke(stroke.mode, !stroke.points.empty());
    });
}

std::vector<float> rasterize_band_strokes(const std::vector<BandStroke>& strokes,
                                          std::uint32_t width, std::uint32_t height) {
    std::vector<float> plane(static_cast<std::size_t>(width) * height, 0.0f);
    if (plane.empty()) return plane;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float shorter = std::min(w, h);
    for (const BandStroke& stroke : strokes) {
        const float p = stroke.radius * shorter;
        // The disc never shrinks below one pixel, so a thin stroke inside the frame still leaves a
        // mark. On a 1000 x 500 frame, radius 0.02 gives discs of 10 pixels spaced 5 apart; radius
        // 0.001 gives p = 0.5, raised to a disc and spacing of 1.
        const float r = std::max(p, 1.0f);
        const auto& pts = stroke.points;
        if (pts.empty()) continue;
        // A lone point forms no segment, so the loop below would draw nothing for it.
        if (pts.size() == 1) {
            stamp(plane, width, height, pts[0][0] * w, pts[0][1] * h, r);
            continue;
        }
        const float spacing = std::max(p * 0.5f, 1.0f);
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
            const float x0 = pts[i][0], y0 = pts[i][1];
            const float x1 = pts[i + 1][0], y1 = pts[i + 1][1];
            const float length = std::hypot((x1 - x0) * w, (y1 - y0) * h);
            // n counts intervals, not stamps: 12 pixels at spacing 5 give n = 3 and stamps at s =
            // 0 to 3.
            std::uint64_t n = saturating_index(std::ceil(length / spacing));
            // Two equal points have length 0; n = 1 avoids 0/0 in t.
            if (n == 0) n = 1;
            // Only the stamps whose disc can reach the frame are visited, so a coordinate far
            // outside it cannot make the walk long.
            const auto [s0, s1] = stamps_near_frame(x0 * w, y0 * h, x1 * w, y1 * h, n, w, h, r);
            for (std::uint64_t s = s0; s <= s1; ++s) {
                const float t = static_cast<float>(s) / static_cast<float>(n);
                stamp(plane, width, height, (x0 + (x1 - x0) * t) * w, (y0 + (y1 - y0) * t) * h, r);
                // When s1 is the largest 64-bit value, s <= s1 always holds and ++s would wrap to
                // 0, so the loop has to end here.
                if (s == std::numeric_limits<std::uint64_t>::max()) break;
            }
        }
    }
    return plane;
}

}  // namespace tervix::app
