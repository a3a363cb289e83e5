#include "engine/downscale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/vmath.h"

namespace tervix::engine {

namespace {

// Label of the scratch planes when the system allocator itself refuses them.
constexpr std::string_view kScratchLabel = "downscale working rows";
// Each parallel task produces enough output rows to cover about this many input rows, so the rows
// shared by two neighbouring tasks (computed by both) stay a small fraction of the work.
constexpr std::uint64_t kInputRowsPerTask = 32;
// Rows of a band a task of the streamed fit reduces across. The rows share nothing, and a band of
// a streamed export holds a few dozen rows: small tasks keep the pool busy on them.
constexpr std::uint64_t kFitRowsPerTask = 2;

std::uint64_t clamp_target(std::uint64_t target, std::uint64_t input) {
    if (target == 0) return 1;
    return std::min(target, std::max<std::uint64_t>(input, 1));
}

// One tap added to an output pixel's four channel sums: the pixel's channels times the tap's
// weight.
template <class Read>
inline void add_tap(vmath::F4& sum, const AreaTap& t, Read& read) {
    const auto p = read(t.index);
    vmath::F4 v;
    std::memcpy(&v, &p[0], sizeof v);
    sum += v * t.weight;
}

// Horizontal pass of one row: out (target width x 4) = taps of fx over the pixels that read(k)
// yields as four floats. Four output pixels are summed side by side, their taps in step as far as
// the shortest list goes and then each one's rest: each pixel's sums see the same additions in
// the same order as alone, and the four chains of additions overlap in the processor, where one
// pixel at a time waited on each addition before the next.
template <class Read>
inline void horizontal_row(const AreaFilter& fx, std::uint64_t out_width, Read&& read, float* out) {
    std::uint64_t i = 0;
    for (; i + 4 <= out_width; i += 4) {
        const std::span<const AreaTap> t0 = fx.of(i), t1 = fx.of(i + 1), t2 = fx.of(i + 2),
                                       t3 = fx.of(i + 3);
        const std::size_t common = std::min({t0.size(), t1.size(), t2.size(), t3.size()});
        vmath::F4 s0{}, s1{}, s2{}, s3{};
        for (std::size_t t = 0; t < common; ++t) {
            add_tap(s0, t0[t], read);
            add_tap(s1, t1[t], read);
            add_tap(s2, t2[t], read);
            add_tap(s3, t3[t], read);
        }
        for (std::size_t t = common; t < t0.size(); ++t) add_tap(s0, t0[t], read);
        for (std::size_t t = common; t < t1.size(); ++t) add_tap(s1, t1[t], read);
        for (std::size_t t = common; t < t2.size(); ++t) add_tap(s2, t2[t], read);
        for (std::size_t t = common; t < t3.size(); ++t) add_tap(s3, t3[t], read);
        std::memcpy(out + i * 4, &s0, sizeof s0);
        std::memcpy(out + i * 4 + 4, &s1, sizeof s1);
        std::memcpy(out + i * 4 + 8, &s2, sizeof s2);
        std::memcpy(out + i * 4 + 12, &s3, sizeof s3);
    }
    for (; i < out_width; ++i) {
        vmath::F4 sum{};
        for (const AreaTap& t : fx.of(i)) add_tap(sum, t, read);
        std::memcpy(out + i * 4, &sum, sizeof sum);
    }
}

// Vertical pass of one output row: dst (row_values floats) = the taps over the reduced rows of
// `block`, whose row 0 is input row `top`. Accumulated in tap order from 0; the first tap writes
// the row (0 + v w, the same bits as adding to a zeroed row, signed zeros included).
inline void vertical_row(std::span<const AreaTap> taps, const float* block, std::uint64_t top,
                         std::uint64_t row_values, float* dst) {
    if (taps.empty()) {
        std::fill_n(dst, row_values, 0.0f);
        return;
    }
    const float* src = block + (taps[0].index - top) * row_values;
    const float w0 = taps[0].weight;
    for (std::uint64_t x = 0; x < row_values; ++x) dst[x] = 0.0f + src[x] * w0;
    for (const AreaTap& t : taps.subspan(1)) {
        src = block + (t.index - top) * row_values;
        const float w = t.weight;
        for (std::uint64_t x = 0; x < row_values; ++x) dst[x] += src[x] * w;
    }
}

// Both passes, for output rows first .. first + count - 1 of an out_width x out_height picture
// (an image count rows high). Output rows are processed in parallel chunks; each chunk runs the
// horizontal pass over the input rows its vertical taps touch into a scratch block, then the
// vertical pass. The sums are the same as with one whole intermediate plane: every value is
// accumulated in tap order, starting from 0. An output row is written by its first tap (0 + v w,
// the same bits as adding to a zeroed row, signed zeros included) rather than zeroed first, so its
// pages are written once instead of being read in as zeros and copied on the first write.
template <class ReadRow>
RgbaImage resample(std::uint64_t in_width, std::uint64_t in_height, std::uint64_t out_width,
                   std::uint64_t out_height, std::uint64_t first, std::uint64_t count,
                   ReadRow&& read_row) {
    const AreaFilter fx = area_filter(in_width, out_width);
    const AreaFilter fy = area_filter(in_height, out_height);
    RgbaImage out = RgbaImage::create_uninit(out_width, count);
    if (out_width == 0 || count == 0) return out;
    const std::uint64_t row_values = out_width * 4;
    const double scale = static_cast<double>(in_height) / static_cast<double>(out_height);
    const std::uint64_t chunk = std::max<std::uint64_t>(
        1, saturating_cast<std::uint64_t>(static_cast<double>(kInputRowsPerTask) / scale));

    parallel_rows(count, chunk, [&](std::uint64_t j0, std::uint64_t j1) {
        // Input rows touched by output rows j0 .. j1 - 1 (taps of one output are consecutive).
        std::uint64_t top = std::numeric_limits<std::uint64_t>::max(), bottom = 0;
        for (std::uint64_t j = j0; j < j1; ++j) {
            for (const AreaTap& t : fy.of(first + j)) {
                top = std::min(top, t.index);
                bottom = std::max(bottom, t.index);
            }
        }
        if (top > bottom) {  // no input rows (an empty input): the output is 0
            for (std::uint64_t j = j0; j < j1; ++j) std::fill_n(out.row(j), row_values, 0.0f);
            return;
        }
        const std::uint64_t rows = bottom - top + 1;
        auto block = alloc_unbudgeted<float>(rows * row_values, 0.0f);
        if (!block) throw MemoryError::alloc_failed(kScratchLabel);
        for (std::uint64_t k = 0; k < rows; ++k) {
            horizontal_row(fx, out_width, read_row(top + k), block->data() + k * row_values);
        }
        for (std::uint64_t j = j0; j < j1; ++j) {
            vertical_row(fy.of(first + j), block->data(), top, row_values, out.row(j));
        }
    });
    return out;
}

// A buffer whose storage does not match its size is a programming error; refuse it rather than
// read past its end.
void require_length(std::uint64_t have, std::uint64_t width, std::uint64_t height,
                    std::uint64_t channels) {
    const auto need = checked_mul(width, height);
    if (!need || !checked_mul(*need, channels) || have != *need * channels) {
        throw std::invalid_argument("pixel buffer length does not match its size");
    }
}

RgbaImage resize_checked(const RgbaImage& image, std::uint64_t tw, std::uint64_t th) {
    require_length(image.data.size(), image.width, image.height, 4);
    if (tw == image.width && th == image.height) return image.clone();
    return resample(image.width, image.height, tw, th, 0, th, [&image](std::uint64_t y) {
        const float* row = image.row(y);
        return [row](std::uint64_t x) { return row + x * 4; };
    });
}

}  // namespace

AreaFilter area_filter(std::uint64_t n, std::uint64_t m) {
    AreaFilter f;
    f.offsets.reserve(m + 1);
    f.offsets.push_back(0);
    if (m == 0) return f;
    const double s = static_cast<double>(n) / static_cast<double>(m);
    const double nd = static_cast<double>(n);
    std::vector<double> overlaps;
    for (std::uint64_t i = 0; i < m; ++i) {
        const double start = static_cast<double>(i) * s;
        const double end = std::min(static_cast<double>(i + 1) * s, nd);
        const std::size_t first_tap = f.taps.size();
        double sum = 0.0;
        overlaps.clear();
        for (std::uint64_t k = saturating_cast<std::uint64_t>(std::floor(start));
             k < n && end > static_cast<double>(k); ++k) {
            const double kd = static_cast<double>(k);
            const double overlap = std::min(end, kd + 1.0) - std::max(start, kd);
            if (!(overlap > 0.0)) continue;
            f.taps.push_back({k, 0.0f});
            overlaps.push_back(overlap);
            sum += overlap;
        }
        for (std::size_t t = 0; t < overlaps.size(); ++t) {
            f.taps[first_tap + t].weight = static_cast<float>(overlaps[t] / sum);
        }
        f.offsets.push_back(f.taps.size());
    }
    return f;
}

std::pair<std::uint64_t, std::uint64_t> fit_dims(std::uint64_t width, std::uint64_t height,
                                                 std::uint64_t target) {
    const std::uint64_t longer = std::max(width, height);
    if (target == 0 || target >= longer) return {width, height};
    const double f = static_cast<double>(target) / static_cast<double>(longer);
    const auto side = [f](std::uint64_t v) {
        return std::max<std::uint64_t>(1,
                                       saturating_round<std::uint64_t>(static_cast<double>(v) * f));
    };
    return {side(width), side(height)};
}

RgbaImage fit_to_long_side(const RgbaImage& image, std::uint64_t target) {
    const auto [w, h] = fit_dims(image.width, image.height, target);
    if (w == image.width && h == image.height) {
        require_length(image.data.size(), image.width, image.height, 4);
        return image.clone();
    }
    return resize_rgba(image, w, h);
}

RgbaImage resize_rgba(const RgbaImage& image, std::uint64_t target_width,
                      std::uint64_t target_height) {
    return resize_checked(image, clamp_target(target_width, image.width),
                          clamp_target(target_height, image.height));
}

RgbaImage downscale_rgb(std::span<const std::uint8_t> rgb, std::uint64_t width,
                        std::uint64_t height, const std::array<float, 256>& to_linear,
                        std::uint64_t target) {
    require_length(rgb.size(), width, height, 3);
    const auto [tw, th] = fit_dims(width, height, target);
    if (tw == width && th == height) {
        RgbaImage out = RgbaImage::create(width, height);
        parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* src = rgb.data() + y * width * 3;
                float* dst = out.row(y);
                for (std::uint64_t x = 0; x < width; ++x) {
                    dst[x * 4 + 0] = to_linear[src[x * 3 + 0]];
                    dst[x * 4 + 1] = to_linear[src[x * 3 + 1]];
                    dst[x * 4 + 2] = to_linear[src[x * 3 + 2]];
                    dst[x * 4 + 3] = 1.0f;
                }
            }
        });
        return out;
    }
    return resample(width, height, tw, th, 0, th, [&](std::uint64_t y) {
        const std::uint8_t* row = rgb.data() + y * width * 3;
        return [row, &to_linear](std::uint64_t x) {
            const std::uint8_t* p = row + x * 3;
            return std::array<float, 4>{to_linear[p[0]], to_linear[p[1]], to_linear[p[2]], 1.0f};
        };
    });
}

RgbaImage downscale_rgb16(std::span<const std::uint16_t> rgb, std::uint64_t width,
                          std::uint64_t height, float scale, std::uint64_t target) {
    return downscale_rgb16_rows(rgb, width, height, scale, target, 0,
                                fit_dims(width, height, target).second);
}

RgbaImage downscale_rgb16_rows(std::span<const std::uint16_t> rgb, std::uint64_t width,
                               std::uint64_t height, float scale, std::uint64_t target,
                               std::uint64_t first, std::uint64_t count) {
    require_length(rgb.size(), width, height, 3);
    const auto [tw, th] = fit_dims(width, height, target);
    if (first > th || count > th - first) {
        throw std::invalid_argument("rows past the bottom of the fitted picture");
    }
    if (tw == width && th == height) {
        RgbaImage out = RgbaImage::create_uninit(tw, count);
        parallel_rows(count, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint16_t* src = rgb.data() + (first + y) * width * 3;
                float* dst = out.row(y);
                for (std::uint64_t x = 0; x < width; ++x) {
                    rgb16_to_rgba(src + x * 3, scale, dst + x * 4);
                }
            }
        });
        return out;
    }
    return resample(width, height, tw, th, first, count, [&](std::uint64_t y) {
        const std::uint16_t* row = rgb.data() + y * width * 3;
        return [row, scale](std::uint64_t x) {
            std::array<float, 4> p;
            rgb16_to_rgba(row + x * 3, scale, p.data());
            return p;
        };
    });
}

StreamedFit::StreamedFit(std::uint64_t width, std::uint64_t height, std::uint64_t target)
    : in_width_(width), in_height_(height) {
    const auto [tw, th] = fit_dims(width, height, target);
    out_width_ = tw;
    out_height_ = th;
    fx_ = area_filter(width, tw);
    fy_ = area_filter(height, th);
}

RgbaImage StreamedFit::push(const RgbaImage& band) {
    require_length(band.data.size(), band.width, band.height, 4);
    if (band.width != in_width_ || band.height > in_height_ - received_) {
        throw std::invalid_argument("a band that does not continue the picture");
    }
    const std::uint64_t row_values = out_width_ * 4;
    // Across: the band's rows reduced onto the end of the window, which grows only when a band
    // needs more room than any before it.
    const std::uint64_t kept = received_ - window_top_;
    if (kept + band.height > room_rows_) {
        const std::uint64_t rows = kept + band.height;
        auto room = std::make_unique_for_overwrite<float[]>(rows * row_values);
        if (kept != 0) std::memcpy(room.get(), window_.get(), kept * row_values * sizeof(float));
        window_ = std::move(room);
        room_rows_ = rows;
    }
    float* window = window_.get();
    parallel_rows(band.height, kFitRowsPerTask, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* row = band.row(y);
            horizontal_row(
                fx_, out_width_, [row](std::uint64_t x) { return row + x * 4; },
                window + (kept + y) * row_values);
        }
    });
    received_ += band.height;
    // Down: every output row whose last input row has arrived (taps run in increasing order).
    std::uint64_t end = made_;
    while (end < out_height_) {
        const auto taps = fy_.of(end);
        if (!taps.empty() && taps.back().index >= received_) break;
        ++end;
    }
    RgbaImage out = RgbaImage::create_uninit(out_width_, end - made_);
    const std::uint64_t first = made_;
    parallel_rows(end - first, 1, [&](std::uint64_t j0, std::uint64_t j1) {
        for (std::uint64_t j = j0; j < j1; ++j) {
            vertical_row(fy_.of(first + j), window, window_top_, row_values, out.row(j));
        }
    });
    made_ = end;
    // The rows no later output reads leave the window; the rest move to its start.
    std::uint64_t needed = received_;
    if (made_ < out_height_ && !fy_.of(made_).empty()) needed = fy_.of(made_).front().index;
    if (needed > window_top_) {
        const std::uint64_t drop = std::min(needed, received_) - window_top_;
        const std::uint64_t left = received_ - window_top_ - drop;
        if (left != 0) {
            std::memmove(window, window + drop * row_values, left * row_values * sizeof(float));
        }
        window_top_ += drop;
    }
    return out;
}

}  // namespace tervix::engine
