/*
 * Turns a coarse matte into a refined one by marking doubtful pixels in a trimap, letting a model
 * decide them and cleaning up the answer. Both entry points, automatic and hinted, build a trimap,
 * pass it to refine_unknown_region, which crops, scales and calls the RefineRunner, and end in
 * finish_refined_matte. The automatic path also loops: the last answer decides where background
 * turns unknown, and the model runs again from the same coarse matte. Planes are row-major, index
 * y * width + x, and 0.5 divides foreground from background. Model failures travel back as the
 * error of a VisionResult.
 */
#include "vision/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "vision/runner.h"

namespace tervix::vision {

namespace {

constexpr std::uint32_t kPadQuantum = 32;
// Start value of non-source pixels in chamfer_distance. Floats hold whole numbers exactly up to
// 2^24, so adding 3 or 4 stays exact. A plane without a source answers 1e7 / 3, about 3.3 million
// pixels.
constexpr float kFar = 1e7f;
constexpr float kGrowFrom = 0.12f;
constexpr int kGrowthPasses = 2;

// Rounds up by integer division: 33 gives 64 / 32 * 32 = 64, while 64 gives 95 / 32 = 2 quanta and
// stays 64.
std::uint32_t pad_to_quantum(std::uint32_t n) {
    return (n + kPadQuantum - 1) / kPadQuantum * kPadQuantum;
}

bool is_background(float t) {
    return t < 0.25f;
}

// Marks, depth-first over an explicit stack, every 8-connected neighbour of a marked pixel that
// `enters` accepts; `added` receives the pixels it marked (the seeds are not listed).
template <class Enters>
void grow(std::vector<std::uint8_t>& marked, std::uint32_t width, std::uint32_t height,
          const Enters& enters, std::vector<std::size_t>* added) {
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (marked[i]) stack.push_back(i);
    while (!stack.empty()) {
        const std::size_t at = stack.back();
        stack.pop_back();
        const auto x = static_cast<std::int64_t>(at % width);
        const auto y = static_cast<std::int64_t>(at / width);
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height)
                    continue;
                const auto n = static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
                if (marked[n] || !enters(n)) continue;
                // Marking before the push puts a pixel on the stack at most once, so the loop ends
                // and `added` holds no duplicates.
                marked[n] = 1;
                if (added) added->push_back(n);
                stack.push_back(n);
            }
        }
    }
}

// The exact squared Euclidean distance along one line to the nearest source (f = 0 at sources,
// infinite elsewhere), by the lower envelope of parabolas.
void squared_distance_line(const double* f, double* d, std::size_t n, std::vector<std::size_t>& v,
                           std::vector<double>& z) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // v holds the positions of the parabolas on the envelope, z the borders between them: v[k] is
    // lowest from z[k] to z[k + 1], hence the extra element.
    v.resize(n);
    z.resize(n + 1);
    std::size_t k = 0;
    bool any = false;
    for (std::size_t q = 0; q < n; ++q) {
        // Infinite samples can't be the nearest source, and two of them in the formula below would
        // give infinity minus infinity, a NaN.
        if (f[q] == kInf) continue;
        if (!any) {
            v[0] = q;
            z[0] = -kInf;
            z[1] = kInf;
            any = true;
            continue;
        }
        const auto dq = static_cast<double>(q);
        // z[0] is minus infinity, so the first parabola is never dropped.
        double s = 0;
        while (true) {
            const auto dv = static_cast<double>(v[k]);
            // Where the parabolas of v[k] and q cross. Sources at 2 and 6 with f = 0 give (36 - 4)
            // / (12 - 4) = 4, the midpoint.
            s = ((f[q] + dq * dq) - (f[v[k]] + dv * dv)) / (2 * dq - 2 * dv);
            // A crossing at or left of z[k] means the new parabola is lower over the whole stretch
            // of v[k], so v[k] is dropped.
            if (s > z[k]) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = kInf;
    }
    if (!any) {
        std::fill(d, d + n, kInf);
        return;
    }
    // Read back in rising q, so k only moves forward. f is still read after parts of d are
    // written, so the two must not overlap.
    k = 0;
    for (std::size_t q = 0; q < n; ++q) {
        const auto dq = static_cast<double>(q);
        while (z[k + 1] < dq) ++k;
        const double dv = dq - static_cast<double>(v[k]);
        d[q] = dv * dv + f[v[k]];
    }
}

// Squared Euclidean distances of every pixel to the nearest marked one.
std::vector<double> squared_distances(const std::vector<std::uint8_t>& sources, std::uint32_t width,
                                      std::uint32_t height) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> grid(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) grid[i] = sources[i] ? 0.0 : kInf;
    std::vector<std::size_t> v;
    std::vector<double> z;
    std::vector<double> line(std::max(width, height)), out(std::max(width, height));
    // Columns first, then rows over the column results: squared distances add, so two
    // one-dimensional passes minimise dx^2 + dy^2 exactly. A source 3 across and 4 down gives 16
    // in its own column after the first pass and 9 + 16 = 25 after the second.
    for (std::uint32_t x = 0; x < width; ++x) {
        for (std::uint32_t y = 0; y < height; ++y) line[y] = grid[std::size_t{y} * width + x];
        squared_distance_line(line.data(), out.data(), height, v, z);
        for (std::uint32_t y = 0; y < height; ++y) grid[std::size_t{y} * width + x] = out[y];
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        double* row = grid.data() + std::size_t{y} * width;
        std::copy_n(row, width, line.data());
        squared_distance_line(line.data(), row, width, v, z);
    }
    return grid;
}

// The minimum over the (2r + 1)^2 square, clipped: a horizontal pass, then a vertical one.
std::vector<float> square_minimum(std::span<const float> plane, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t r) {
    std::vector<float> rows(plane.size()), out(plane.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* in = plane.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t x0 = x > r ? x - r : 0, x1 = std::min(width - 1, x + r);
            rows[std::size_t{y} * width + x] = *std::min_element(in + x0, in + x1 + 1);
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t y0 = y > r ? y - r : 0, y1 = std::min(height - 1, y + r);
        for (std::uint32_t x = 0; x < width; ++x) {
            float m = rows[std::size_t{y0} * width + x];
            for (std::uint32_t yy = y0 + 1; yy <= y1; ++yy)
                m = std::min(m, rows[std::size_t{yy} * width + x]);
            out[std::size_t{y} * width + x] = m;
        }
    }
    return out;
}

// Keeps a scaled side from vanishing: a crop of 4000 x 1 scaled by 0.256 still gets a height of 1.
std::uint32_t rounded_at_least_one(float v) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, round_half_away(v)));
}

}  // namespace

bool trimap_unknown(float t) {
    return std::abs(t - 0.5f) < 0.25f;
}

VisionResult<RefineModel> load_refine_model(const std::filesystem::path& base,
                                            const ModelSource& source) {
    auto session = open_model_file(base, source, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    return RefineModel{std::move(*session)};
}

VisionResult<FloatPlane> run_refine_model(const RefineModel& model, std::span<const float> pixels,
                                          std::span<const float> trimap, std::uint32_t width,
                                          std::uint32_t height) {
    require(pixels.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    require(trimap.size() == std::size_t{width} * height, kTrimapPlaneExpected);
    const std::uint32_t wp = pad_to_quantum(width), hp = pad_to_quantum(height);
    const std::size_t plane = std::size_t{wp} * hp;
    // Four planes one after another, red, green, blue and trimap, while the pixels come
    // interleaved. The scaling below maps 0 to -1 and 255 to 1, so the zero padding to the right
    // and below is mid-grey in colour and sure background in the trimap.
    std::vector<float> input(4 * plane, 0.0f);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t{y} * wp + x;
            const std::size_t from = std::size_t{y} * width + x;
            for (std::size_t c = 0; c < 3; ++c)
                input[c * plane + at] = (pixels[from * 3 + c] / 255.0f - 0.5f) * 2.0f;
            input[3 * plane + at] = trimap[from];
        }
    }
    auto outputs =
        run_inputs(model.session,
                   std::pair{"pixel_values", model_input_f32({1, 4, hp, wp}, std::move(input))});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto alphas = output_planes(*outputs, "alphas", 2, 3, 1);
    if (!alphas) return std::unexpected(std::move(alphas.error()));
    FloatPlane result{std::vector<float>(std::size_t{width} * height, 0.0f), width, height};
    // Only the part common to both sizes is copied; where a smaller answer has no value, the alpha
    // stays 0.
    const std::uint64_t rows = std::min<std::uint64_t>(alphas->height, height);
    const std::uint64_t columns = std::min<std::uint64_t>(alphas->width, width);
    for (std::uint64_t y = 0; y < rows; ++y)
        for (std::uint64_t x = 0; x < columns; ++x)
            result.values[y * width + x] =
                std::clamp(alphas->values[y * alphas->width + x], 0.0f, 1.0f);
    return result;
}

// The runner holds a reference, not a copy: the model must outlive it and stay at its address.
RefineRunner refine_runner(const RefineModel& model) {
    return [&model](std::span<const float> pixels, std::span<const float> trimap,
                    std::uint32_t width, std::uint32_t height) {
        return run_refine_model(model, pixels, trimap, width, height);
    };
}

// For 1000 x 800 the short side 800 gives band 176, erosion 16, radius 88 and margin 104. For 100
// x 100 the lower limits hold: band 48, erosion 4, radius 24, margin 40.
RefineBand refine_band(std::uint32_t width, std::uint32_t height) {
    const auto short_side = static_cast<float>(std::min(width, height));
    RefineBand b;
    b.band = std::max(0.22f * short_side, 48.0f);
    b.erosion = std::max(0.02f * short_side, 4.0f);
    b.radius = static_cast<std::uint32_t>(b.band * 0.5f);
    b.margin = b.radius + 16;
    return b;
}

// Works in thirds of a pixel: 3 for a straight step, 4 for a diagonal one, divided by 3 at the
// end. Two across and one down costs 3 + 4 = 7, or 2.33 pixels against a true 2.24.
std::vector<float> chamfer_distance(std::span<const float> plane, std::uint32_t width,
                                    std::uint32_t height, bool inside) {
    require(plane.size() == std::size_t{width} * height, kSinglePlaneExpected);
    std::vector<float> d(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i) {
        // Sources are the pixels of the other side, so a foreground pixel at the edge has an
        // inside distance of 1, not 0.
        const bool source = inside ? plane[i] < 0.5f : plane[i] >= 0.5f;
        d[i] = source ? 0.0f : kFar;
    }
    auto at = [&](std::uint32_t x, std::uint32_t y) -> float& {
        return d[std::size_t{y} * width + x];
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float v = at(x, y);
            if (x > 0) v = std::min(v, at(x - 1, y) + 3);
            if (y > 0) {
                if (x > 0) v = std::min(v, at(x - 1, y - 1) + 4);
                v = std::min(v, at(x, y - 1) + 3);
                if (x + 1 < width) v = std::min(v, at(x + 1, y - 1) + 4);
            }
            at(x, y) = v;
        }
    }
    // The forward sweep carried distances right and down; this one carries them left and up
    // through the opposite neighbours. It must start from the forward result.
    for (std::uint32_t y = height; y-- > 0;) {
        for (std::uint32_t x = width; x-- > 0;) {
            float v = at(x, y);
            if (x + 1 < width) v = std::min(v, at(x + 1, y) + 3);
            if (y + 1 < height) {
                if (x + 1 < width) v = std::min(v, at(x + 1, y + 1) + 4);
                v = std::min(v, at(x, y + 1) + 3);
                if (x > 0) v = std::min(v, at(x - 1, y + 1) + 4);
            }
            at(x, y) = v;
        }
    }
    for (float& v : d) v /= 3.0f;
    return d;
}

std::vector<float> band_trimap(std::span<const float> coarse, std::uint32_t width,
                               std::uint32_t height, float erosion, float band) {
    const std::vector<float> inside = chamfer_distance(coarse, width, height, true);
    const std::vector<float> outside = chamfer_distance(coarse, width, height, false);
    std::vector<float> t(coarse.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (coarse[i] >= 0.5f) {
            // With erosion 4, foreground up to distance 4 from the background is unknown and
            // deeper pixels are sure; the band outside works likewise. A matte with no edge has
            // distances of about 3.3 million, so with a shorter band nothing becomes unknown.
            t[i] = erosion < inside[i] ? 1.0f : 0.5f;
        } else {
            t[i] = band < outside[i] ? 0.0f : 0.5f;
        }
    }
    return t;
}

std::vector<float> hint_trimap(std::span<const float> coarse, std::span<const float> hint,
                               std::uint32_t width, std::uint32_t height, float radius) {
    require(coarse.size() == std::size_t{width} * height, kSinglePlaneExpected);
    require(hint.size() == coarse.size(), kSinglePlaneExpected);
    // Stays empty for radius 0, so the test `radius > 0` below must come before reach[i] is read.
    std::vector<float> reach;
    if (radius > 0) reach = chamfer_distance(hint, width, height, false);
    std::vector<float> t(coarse.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Paint makes a pixel unknown even in the foreground; the radius widens that over coarse
        // background alone, so unpainted foreground stays sure.
        if (hint[i] > 0.5f) {
            t[i] = 0.5f;
        } else if (radius > 0 && coarse[i] < 0.5f && reach[i] <= radius) {
            t[i] = 0.5f;
        } else {
            t[i] = coarse[i] >= 0.5f ? 1.0f : 0.0f;
        }
    }
    return t;
}

VisionResult<FloatPlane> refine_unknown_region(const RefineRunner& runner,
                                               std::span<const float> pixels,
                                               std::span<const float> coarse,
                                               std::span<const float> trimap, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t margin,
                                               std::uint32_t longest_side) {
    require(pixels.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    require(coarse.size() == std::size_t{width} * height, kSinglePlaneExpected);
    require(trimap.size() == coarse.size(), kTrimapPlaneExpected);
    FloatPlane result{std::vector<float>(coarse.begin(), coarse.end()), width, height};
    std::uint32_t left = width, right = 0, top = height, bottom = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (!trimap_unknown(trimap[std::size_t{y} * width + x])) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (left > right) return result;
    // Compared before subtracting, since the unsigned difference would wrap below 0; the upper
    // sums use 64 bits likewise.
    const std::uint32_t x0 = left > margin ? left - margin : 0;
    const std::uint32_t y0 = top > margin ? top - margin : 0;
    const auto x1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{right} + margin, width - 1));
    const auto y1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{bottom} + margin, height - 1));
    const std::uint32_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    CroppedPair cut = crop_rgb_and_plane(pixels, trimap, width, x0, y0, cw, ch);
    std::vector<float>& crop_pixels = cut.pixels;
    std::vector<float>& crop_trimap = cut.plane;
    // Capped at 1, so a small crop is never enlarged. A crop of 2048 x 1000 with longest_side 1024
    // gets 0.5 and runs as 1024 x 500.
    const float s =
        std::min(static_cast<float>(longest_side) / static_cast<float>(std::max(cw, ch)), 1.0f);
    std::uint32_t nw = cw, nh = ch;
    if (s < 1.0f) {
        nw = rounded_at_least_one(static_cast<float>(cw) * s);
        nh = rounded_at_least_one(static_cast<float>(ch) * s);
        crop_pixels = resize_rgb_hwc(crop_pixels, cw, ch, nw, nh);
        crop_trimap = resize_plane(crop_trimap, cw, ch, nw, nh);
        // Resizing may blend the three levels, so they are restored: 0.75 between foreground and
        // unknown becomes 0.5, and only values close to 0 or 1 stay sure.
        for (float& t : crop_trimap) t = t > 0.85f ? 1.0f : t < 0.15f ? 0.0f : 0.5f;
    }
    auto alpha = runner(crop_pixels, crop_trimap, nw, nh);
    if (!alpha) return std::unexpected(std::move(alpha.error()));
    if (alpha->values.size() != std::size_t{nw} * nh)
        return std::unexpected(inference_error("the refinement answered a plane of another size"));
    std::vector<float> back = std::move(alpha->values);
    if (nw != cw || nh != ch) back = resize_plane(back, nw, nh, cw, ch);
    for (std::uint32_t y = 0; y < ch; ++y) {
        for (std::uint32_t x = 0; x < cw; ++x) {
            const std::size_t at = std::size_t{y0 + y} * width + x0 + x;
            // Tested on the full-size trimap, not the resized one, so sure pixels keep their
            // coarse value exactly.
            if (trimap_unknown(trimap[at])) result.values[at] = back[std::size_t{y} * cw + x];
        }
    }
    return result;
}

// Subtracts a local floor and stretches the rest back to 0..1. Even haze of 0.4 far out has floor
// 0.4 and ends at 0. A detached hair of 0.4 with a fully clear pixel within the radius has floor 0
// and keeps 0.4.
std::vector<float> finish_refined_matte(std::span<const float> refined,
                                        std::span<const float> coarse, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t radius) {
    require(refined.size() == std::size_t{width} * height, kSinglePlaneExpected);
    require(coarse.size() == refined.size(), kSinglePlaneExpected);
    std::vector<std::uint8_t> keep(coarse.size());
    for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = coarse[i] >= 0.5f;
    grow(
        keep, width, height, [&](std::size_t n) { return refined[n] >= 0.5f; }, nullptr);
    const std::vector<float> eroded = square_minimum(refined, width, height, radius);
    const std::vector<float> outside = chamfer_distance(coarse, width, height, false);
    // At least 1, since it divides below. Radius 0 shrinks the window to the pixel itself, so
    // detached alpha below 0.999999 falls to 0.
    const float reach = static_cast<float>(std::max<std::uint32_t>(radius, 1));
    std::vector<float> out(refined.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float a = refined[i], c = coarse[i];
        if (c >= 0.5f || keep[i] || std::abs(a - c) < 1e-6f) {
            out[i] = a;
            continue;
        }
        // The floor fades in with distance from the coarse foreground. Haze of 0.4, 1 pixel out
        // with reach 4, has floor 0.1 and ends at 0.3 / 0.9 = 0.33.
        const float floor = std::min(eroded[i], a) * std::clamp(outside[i] / reach, 0.0f, 1.0f);
        out[i] = floor < 0.999999f ? std::clamp((a - floor) / (1.0f - floor), 0.0f, 1.0f) : a;
    }
    return out;
}

std::vector<float> finish_hinted_matte(std::span<const float> trimap,
                                       std::span<const float> refined,
                                       std::span<const float> coarse, std::span<const float> hint,
                                       std::uint32_t width, std::uint32_t height, float radius,
                                       std::uint32_t finish_radius) {
    const std::size_t n = std::size_t{width} * height;
    require(trimap.size() == n, kTrimapPlaneExpected);
    require(refined.size() == n && coarse.size() == n && hint.size() == n, kSinglePlaneExpected);
    std::vector<std::uint8_t> reached(n);
    for (std::size_t i = 0; i < n; ++i) reached[i] = hint[i] > 0.5f;
    if (radius > 0) {
        std::vector<std::size_t> added;
        // Spreads from the paint through unknown pixels of refined alpha 0.5 or more, so a patch
        // not joined to the paint that way stays coarse. The exact comparison works because
        // hint_trimap writes 0.5 itself.
        grow(
            reached, width, height,
            [&](std::size_t i) { return trimap[i] == 0.5f && refined[i] >= 0.5f; }, &added);
        // A ring of one pixel around the added ones takes in their soft edge below 0.5. It runs
        // after the growth, over `added` alone, so the ring doesn't spread further.
        for (const std::size_t at : added) {
            const auto x = static_cast<std::int64_t>(at % width);
            const auto y = static_cast<std::int64_t>(at / width);
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const auto i =
                        static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
                    if (trimap[i] == 0.5f) reached[i] = 1;
                }
        }
    }
    // Depth is measured from the edge of the paint. Paint covering the whole picture has no edge:
    // depth and deepest are then equal, the ratio below is 4 before clamping, and the refinement
    // counts fully.
    const std::vector<float> depth = chamfer_distance(hint, width, height, true);
    float deepest = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (hint[i] > 0.5f) deepest = std::max(deepest, depth[i]);
    // The ramp takes a quarter of the greatest depth. With deepest 20 it is 5 pixels: at depth 1 a
    // coarse 1 and a refined 0.5 give 1 - 0.5 * 0.2 = 0.9. The limit of 2 keeps the divisor above
    // 0 when nothing is painted.
    const float ramp = std::max(deepest * 0.25f, 2.0f);
    std::vector<float> blended(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!reached[i]) {
            blended[i] = coarse[i];
        } else if (hint[i] > 0.5f && coarse[i] >= 0.5f) {
            blended[i] =
                coarse[i] + (refined[i] - coarse[i]) * std::clamp(depth[i] / ramp, 0.0f, 1.0f);
        } else {
            blended[i] = refined[i];
        }
    }
    return finish_refined_matte(blended, coarse, width, height, finish_radius);
}

VisionResult<FloatPlane> refine_matte_edges(const RefineRunner& runner,
                                            std::span<const float> pixels,
                                            std::span<const float> coarse, std::uint32_t width,
                                            std::uint32_t height) {
    const RefineBand b = refine_band(width, height);
    std::vector<float> trimap = band_trimap(coarse, width, height, b.erosion, b.band);
    auto refined = refine_unknown_region(runner, pixels, coarse, trimap, width, height, b.margin,
                                         kRefineLongestSide);
    if (!refined) return refined;
    // 40 percent of the picture, multiplied first in 64 bits: 1000 x 1000 gives 400000. The limit
    // is tested before a pass grows, so one pass may end above it.
    const std::uint64_t most = std::uint64_t{2} * width * height / 5;
    const double reach2 = static_cast<double>(b.radius) * b.radius;
    for (int pass = 0; pass < kGrowthPasses; ++pass) {
        const auto unknown =
            static_cast<std::uint64_t>(std::count_if(trimap.begin(), trimap.end(), trimap_unknown));
        if (unknown > most) break;
        // Edge pixels: unknown, refined to some opacity, beside sure background.
        std::vector<std::uint8_t> edges(trimap.size(), 0);
        bool any = false;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::size_t i = std::size_t{y} * width + x;
                if (!trimap_unknown(trimap[i]) || refined->values[i] < kGrowFrom) continue;
                const bool beside = (x > 0 && is_background(trimap[i - 1])) ||
                                    (x + 1 < width && is_background(trimap[i + 1])) ||
                                    (y > 0 && is_background(trimap[i - width])) ||
                                    (y + 1 < height && is_background(trimap[i + width]));
                if (beside) edges[i] = any = true;
            }
        }
        if (!any) break;
        // Background within the growth radius of an edge pixel (exact Euclidean distance)
        // becomes unknown.
        const std::vector<double> d2 = squared_distances(edges, width, height);
        bool changed = false;
        for (std::size_t i = 0; i < trimap.size(); ++i) {
            // Only background changes, so sure foreground stays and the unknown region can only
            // grow. Pixels at exactly the radius are included.
            if (is_background(trimap[i]) && d2[i] <= reach2) {
                trimap[i] = 0.5f;
                changed = true;
            }
        }
        if (!changed) break;
        // Starts again from the coarse matte with the wider trimap; the answer replaces the
        // earlier one and doesn't build on it.
        refined = refine_unknown_region(runner, pixels, coarse, trimap, width, height, b.margin,
                                        kRefineLongestSide);
        if (!refined) return refined;
    }
    return FloatPlane{finish_refined_matte(refined->values, coarse, width, height, kFinishRadius),
                      width, height};
}

VisionResult<FloatPlane> refine_hinted(const RefineRunner& runner, std::span<const float> pixels,
                                       std::span<const float> coarse, std::span<const float> hint,
                                       std::uint32_t width, std::uint32_t height, float radius,
                                       std::uint32_t longest_side) {
    radius = std::max(radius, 0.0f);
    const std::vector<float> trimap = hint_trimap(coarse, hint, width, height, radius);
    // The cap comes before the cast, because a float too large for 32 bits has no defined
    // conversion. Radius 40.7 gives 40 + 16 = 56, radius 0 gives 16 + 16 = 32.
    const auto margin =
        std::max<std::uint32_t>(static_cast<std::uint32_t>(std::min(radius, 1e9f)), 16) + 16;
    auto refined =
        refine_unknown_region(runner, pixels, coarse, trimap, width, height, margin, longest_side);
    if (!refined) return refined;
    return FloatPlane{finish_hinted_matte(trimap, refined->values, coarse, hint, width, height,
                                          radius, kFinishRadius),
                      width, height};
}

}  // namespace tervix::vision
