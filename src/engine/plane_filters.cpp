#include "engine/plane_filters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/band_state.h"
#include "engine/flatten.h"
#include "engine/guided_strips.h"
#include "engine/line_pass.h"
#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "engine/parallel.h"
#include "engine/strip_smooth.h"
#include "engine/vmath.h"

namespace tervix::engine {

WorkPlane unset_work_plane(std::uint64_t count) {
    return unwrap_or_throw(unset_working_floats(count));
}

WorkPlane work_plane(std::uint64_t count) {
    return unwrap_or_throw(alloc_filled(count, 0.0f, kWorkingBuffersLabel));
}

namespace {

// Columns handed to one pool task at least, and columns whose running sums one strip carries
// down the plane (a strip's rows stay in the cache between the add and the subtract of a row).
constexpr std::uint64_t kFilterColumnGrain = 64;
constexpr std::uint64_t kFilterStripColumns = 512;

// Rows filtered together: four running sums in flight about halve the time of one.
constexpr std::uint64_t kRowGroup = 4;

template <bool Counted, int G>
void line_group(const float* in, float* out, std::uint64_t n, std::uint64_t r) {
    if constexpr (Counted)
        detail::counted_lines<G>(in, out, n, r);
    else
        detail::edge_clamp_lines<G>(in, out, n, r);
}

// Replicate-edge rows in vector lanes (engine/line_pass.h), in a buffer of the thread's own, with
// plain or compensated sums.
template <class F>
TERVIX_LANE_INLINE void edge_clamp_rows(const float* in, float* out, std::uint64_t lines,
                                        std::uint64_t n, std::uint64_t r, bool compensated) {
    thread_local std::vector<float> groups;
    const std::uint64_t need = 4 * (sizeof(F) / sizeof(float)) * n;
    if (groups.size() < need) groups.resize(need);
    if (compensated)
        detail::edge_clamp_lines_lanes<F, true>(in, out, lines, n, r, groups.data());
    else
        detail::edge_clamp_lines_lanes<F, false>(in, out, lines, n, r, groups.data());
}
TERVIX_FLATTEN __attribute__((target("avx2"))) void edge_clamp_rows_avx2(
    const float* in, float* out, std::uint64_t lines, std::uint64_t n, std::uint64_t r,
    bool compensated) {
    edge_clamp_rows<vmath::F8>(in, out, lines, n, r, compensated);
}
TERVIX_FLATTEN void edge_clamp_rows_portable(const float* in, float* out, std::uint64_t lines,
                                             std::uint64_t n, std::uint64_t r, bool compensated) {
    edge_clamp_rows<vmath::F4>(in, out, lines, n, r, compensated);
}

template <bool Counted>
void horizontal_rows(const float* in, float* out, std::uint64_t lines, std::uint64_t n,
                     std::uint64_t r, bool compensated) {
    if constexpr (!Counted) {
        const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
        parallel_rows(lines, avx2 ? 8 : 4, [&](std::uint64_t y0, std::uint64_t y1) {
            if (avx2)
                edge_clamp_rows_avx2(in + y0 * n, out + y0 * n, y1 - y0, n, r, compensated);
            else
                edge_clamp_rows_portable(in + y0 * n, out + y0 * n, y1 - y0, n, r, compensated);
        });
        return;
    }
    parallel_rows(lines, kRowGroup, [&](std::uint64_t y0, std::uint64_t y1) {
        std::uint64_t y = y0;
        for (; y + kRowGroup <= y1; y += kRowGroup)
            line_group<Counted, kRowGroup>(in + y * n, out + y * n, n, r);
        for (; y < y1; ++y) line_group<Counted, 1>(in + y * n, out + y * n, n, r);
    });
}

// The vertical pass of a whole plane: in (w x h) to out, one running sum per column in `sums`
// (w values) and, for compensated replicate-edge sums, their carries (else null), strips of
// columns in parallel.
template <bool Counted>
void vertical_rows(const float* in, float* out, std::uint64_t w, std::uint64_t h, std::uint64_t r,
                   float* sums, float* carries) {
    parallel_rows(w, kFilterColumnGrain, [&](std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t s0 = c0; s0 < c1; s0 += kFilterStripColumns) {
            const std::uint64_t s1 = std::min(c1, s0 + kFilterStripColumns);
            if constexpr (Counted) {
                detail::counted_start_columns(in, w, h, r, s0, s1, sums);
                detail::counted_run_columns(in, out, w, 0, h, r, 0, h, s0, s1, sums);
            } else {
                detail::edge_clamp_start_columns(in, w, h, r, s0, s1, sums, carries);
                detail::edge_clamp_run_columns(in, out, w, 0, h, r, 0, h, s0, s1, sums, carries);
            }
        }
    });
}

void copy_plane(const float* from, float* to, std::uint64_t count) {
    parallel_rows(count, 1 << 16, [&](std::uint64_t i0, std::uint64_t i1) {
        std::copy(from + i0, from + i1, to + i0);
    });
}

// Where a caller reads a banded pass's answer: from row `first_row` of the plane down, and the
// rows below those the pass finishes (zeros) or none of them (they hold anything); and whether the
// horizontally filtered rows the next band reads again are kept for it.
struct AnswerReads {
    std::uint64_t first_row = 0;
    bool unfinished_rows = true;
    bool keep_input_rows = false;
    std::uint64_t hand_on_from = 0;  // buffer row
};

template <bool Counted>
std::uint64_t filter(std::span<float> a_span, std::span<float> b_span, std::uint64_t w,
                     std::uint64_t h, std::uint64_t r, std::uint64_t lag, bool compensated,
                     AnswerReads reads = {}) {
    float* A = a_span.data();
    float* B = b_span.data();
    const std::uint64_t count = w * h;

    // The band frame is read here, on the evaluating thread.
    const auto frame = band_frame_copy();
    const bool banded = frame && (Counted || frame->height >= 2);
    // The column sums of the full-frame vertical pass, made before any loop runs.
    std::vector<float> sums(banded || h < 2 ? 0 : w);
    std::vector<float> carries(banded || h < 2 || !compensated ? 0 : w);

    // Horizontal pass into B: in a band whose column sums go on from the previous band, the rows
    // above those the column pass reads are left out, and in a band that is not the frame's last
    // the `lag` rows at the bottom too (the passes before left them unfinished, and this pass
    // stops its columns `lag` + radius rows above the band's end); B's rows there are never read.
    const std::uint64_t rv = banded ? (Counted ? r : std::min(r, frame->height - 1)) : 0;
    const std::uint64_t unread = banded ? running_sum_unread_rows(frame->row_offset, h, rv) : 0;
    const std::uint64_t read_end =
        banded && frame->row_offset + h < frame->height ? sub_floor0(h, lag) : h;
    if (w < 2)
        copy_plane(A, B, count);
    else if (read_end > unread)
        horizontal_rows<Counted>(A + unread * w, B + unread * w, read_end - unread, w,
                                 Counted ? r : std::min(r, w - 1), compensated);

    if (banded) {
        const std::uint64_t fh = frame->height;
        const std::uint64_t band_end = frame->row_offset + h;
        const bool bottom = band_end >= fh;
        const std::uint64_t next_start = bottom ? fh : sub_floor0(band_end, sat_add(lag, rv));
        RunningSumRequest req;
        req.first_row = frame->row_offset;
        req.next_start = next_start;
        req.radius = rv;
        req.width = w;
        req.plane = a_span.first(count);
        req.scratch = b_span.first(count);
        req.kernel = Counted ? ColumnKernel::Counted : ColumnKernel::EdgeClamp;
        req.compensated = compensated;
        req.frame_height = fh;
        req.read_from = reads.first_row;
        req.zero_unfinished = reads.unfinished_rows;
        req.keep_input_rows = reads.keep_input_rows;
        req.hand_on_from = reads.hand_on_from;
        running_sum_rows(req);
        return bottom ? 0 : sat_add(lag, rv);
    }

    if (h < 2) {
        copy_plane(B, A, count);
        return lag;
    }
    vertical_rows<Counted>(B, A, w, h, Counted ? r : std::min(r, h - 1), sums.data(),
                           carries.empty() ? nullptr : carries.data());
    return lag;
}

// ---- guided filter ----

// The working planes of the plane-at-a-time guided filter: the scratch plane, the guide's three
// means and six moments, the target's mean and its three moments with the guide.
constexpr std::uint64_t kGuidedWorkingPlanes = 14;

// out[i] = a[i] * b[i] for i below out's length.
void product_into(const float* a, const float* b, WorkPlane& out) {
    float* o = out.data();
    parallel_rows(out.size(), 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) o[i] = a[i] * b[i];
    });
}

// The guided filter's box means: one filter, one shared scratch plane.
struct BoxMeans {
    BoxFilter filter;
    std::span<float> scratch;

    // Filters the plane in place, started with `lag`; returns the lag.
    std::uint64_t apply(WorkPlane& plane, std::uint64_t lag) const {
        return box_filter_plane(filter, span_of(plane), scratch, lag);
    }
    // The box mean of a copy of the values, in `into` (as long as the values), started with lag
    // 0; the largest lag so far is kept.
    void of_copy(std::span<const float> values, WorkPlane& into, std::uint64_t& largest_lag) const {
        copy_plane(values.data(), into.data(), values.size());
        largest_lag = std::max(largest_lag, apply(into, 0));
    }
};

// The samples (offsets into a width x height band plane) where a banded self-guided smoothing's
// stages begin: the first pass (I and I x I) and the second (slopes and offsets) from the first
// row their column sums read, the answer over the rows the caller keeps.
struct SmoothRows {
    std::uint64_t first_pass = 0;
    std::uint64_t second_pass = 0;
    std::uint64_t answer_first = 0;
    std::uint64_t answer_end = 0;
    // Where the next band's answer begins: after the rows this band keeps when the frame names
    // them, else anywhere.
    std::uint64_t next_answer_first = 0;
};

// The running-sum calls of one banded self-guided smoothing.
constexpr std::uint64_t kSmoothRunningSums = 4;

// Read on the evaluating thread, before the smoothing's first box sum; `ahead` running-sum calls
// come before it.
SmoothRows banded_smooth_rows(std::uint64_t width, std::uint64_t height, std::uint64_t radius,
                              std::uint64_t ahead = 0) {
    const auto frame = band_frame_copy();
    const BufferRows kept = band_kept_rows(height);
    SmoothRows s{0, 0, kept.first * width, (kept.first + kept.rows) * width, 0};
    if (frame && frame->kept_rows != 0 && kept.rows != height) s.next_answer_first = s.answer_end;
    // A frame of one row is filtered whole (no sums carried).
    if (!frame || frame->height < 2) return s;
    const std::uint64_t rv = std::min(radius, frame->height - 1);
    const auto unread = [&](std::uint64_t call) {
        return running_sum_unread_rows(frame->row_offset, height, rv, sat_add(ahead, call));
    };
    // The four box sums in call order: mean and mean square, then slope and offset.
    s.first_pass = std::min(unread(0), unread(1)) * width;
    s.second_pass = std::min(unread(2), unread(3)) * width;
    return s;
}

}  // namespace

std::uint64_t box_blur_plane(std::span<float> plane, std::span<float> scratch, std::uint64_t width,
                             std::uint64_t height, std::uint64_t radius, std::uint64_t lag,
                             bool compensated) {
    if (radius == 0 || width == 0 || height == 0) return lag;
    return filter<false>(plane, scratch, width, height, radius, lag, compensated);
}

std::uint64_t box_filter_plane(const BoxFilter& f, std::span<float> plane, std::span<float> scratch,
                               std::uint64_t lag) {
    if (!f.normalised) return box_blur_plane(plane, scratch, f.width, f.height, f.radius, lag);
    if (f.width == 0 || f.height == 0 || f.radius == 0) return lag;
    return filter<true>(plane, scratch, f.width, f.height, f.radius, lag, false);
}

std::array<WorkPlane, 6> guide_channel_products(std::span<const float> red,
                                                std::span<const float> green,
                                                std::span<const float> blue) {
    const float* channel[3] = {red.data(), green.data(), blue.data()};
    const std::size_t length[3] = {red.size(), green.size(), blue.size()};
    constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    std::array<WorkPlane, 6> out;
    for (int k = 0; k < 6; ++k) {
        const int i = kPairs[k][0];
        const int j = kPairs[k][1];
        out[k] = work_plane(std::min(length[i], length[j]));
        product_into(channel[i], channel[j], out[k]);
    }
    return out;
}

GuidedCoefficients guided_filter_coefficients(const float mean[3], const float corr[6],
                                              float mean_p, const float corr_p[3], float epsilon) {
    float out[4];
    guided_coefficient_lanes<float>(mean, corr, mean_p, corr_p, epsilon, out);
    return {out[0], out[1], out[2], out[3]};
}

void guided_filter_plane(std::span<const std::span<float>> targets, std::span<const float> red,
                         std::span<const float> green, std::span<const float> blue,
                         std::uint64_t width, std::uint64_t height, std::uint64_t radius,
                         float epsilon, bool normalised) {
    const std::uint64_t count = width * height;
    const bool self_guided = targets.size() == 3 && targets[0].data() == red.data() &&
                             targets[1].data() == green.data() && targets[2].data() == blue.data();
    // A whole plane goes a strip at a time (the same floats) unless its rings would outgrow the
    // working planes below (a plane of few rows); a band carries its box sums through the band
    // state.
    GuidedStrips strips;
    strips.width = width;
    strips.height = height;
    strips.radius = radius;
    strips.epsilon = epsilon;
    strips.normalised = normalised;
    strips.self_guided = self_guided;
    if (radius > 0 && !band_frame_copy() &&
        guided_strip_values(strips, targets.size()) <= kGuidedWorkingPlanes * count) {
        guided_filter_strips(strips, targets, red.data(), green.data(), blue.data());
        return;
    }
    // The plane-at-a-time filter writes each target before it reads the guide for the next.
    std::array<WorkPlane, 3> guide_copies;
    if (self_guided) {
        for (int c = 0; c < 3; ++c) {
            guide_copies[c] = work_plane(count);
            copy_plane(targets[c].data(), guide_copies[c].data(), count);
        }
        red = {guide_copies[0].data(), count};
        green = {guide_copies[1].data(), count};
        blue = {guide_copies[2].data(), count};
    }
    WorkPlane scratch = work_plane(count);
    const BoxMeans box{{normalised, width, height, radius}, span_of(scratch)};
    const float* guide[3] = {red.data(), green.data(), blue.data()};

    // First stage: the guide's means and second moments, started with lag 0.
    std::uint64_t first_lag = 0;
    std::array<WorkPlane, 3> mean;
    for (int c = 0; c < 3; ++c) {
        mean[c] = work_plane(count);
        box.of_copy({guide[c], count}, mean[c], first_lag);
    }
    std::array<WorkPlane, 6> corr = guide_channel_products(red, green, blue);
    for (WorkPlane& p : corr) first_lag = std::max(first_lag, box.apply(p, 0));
    if (targets.empty()) return;

    // The target's mean and its three products with the guide: made once, used by every target
    // (fresh pages cost more than the arithmetic).
    WorkPlane mean_p = work_plane(count);
    std::array<WorkPlane, 3> corr_p = {work_plane(count), work_plane(count), work_plane(count)};
    for (const std::span<float> target : targets) {
        box.of_copy(target, mean_p, first_lag);
        for (int c = 0; c < 3; ++c) {
            product_into(guide[c], target.data(), corr_p[c]);
            first_lag = std::max(first_lag, box.apply(corr_p[c], 0));
        }

        // The slopes replace the products and the offset replaces the target's mean.
        float* m[3] = {mean[0].data(), mean[1].data(), mean[2].data()};
        float* k[6] = {corr[0].data(), corr[1].data(), corr[2].data(),
                       corr[3].data(), corr[4].data(), corr[5].data()};
        float* cp[3] = {corr_p[0].data(), corr_p[1].data(), corr_p[2].data()};
        float* mp = mean_p.data();
        parallel_rows(count, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) {
                const float means[3] = {m[0][i], m[1][i], m[2][i]};
                const float corrs[6] = {k[0][i], k[1][i], k[2][i], k[3][i], k[4][i], k[5][i]};
                const float corr_target[3] = {cp[0][i], cp[1][i], cp[2][i]};
                const GuidedCoefficients g =
                    guided_filter_coefficients(means, corrs, mp[i], corr_target, epsilon);
                cp[0][i] = g.a_red;
                cp[1][i] = g.a_green;
                cp[2][i] = g.a_blue;
                mp[i] = g.b;
            }
        });

        // Second stage: the means of the slopes and the offset, started with the largest lag of
        // the first stage.
        for (WorkPlane& p : corr_p) box.apply(p, first_lag);
        box.apply(mean_p, first_lag);

        float* out = target.data();
        parallel_rows(count, 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i)
                out[i] = cp[0][i] * guide[0][i] + cp[1][i] * guide[1][i] + cp[2][i] * guide[2][i] +
                         mp[i];
        });
    }
}

void self_guided_smooth(std::span<const float> plane, std::span<float> out, std::uint64_t width,
                        std::uint64_t height, std::uint64_t radius, float epsilon,
                        bool compensated) {
    const std::uint64_t count = width * height;
    const float* in = plane.data();
    float* m = out.data();
    if (radius == 0 || count == 0) {
        copy_plane(in, m, count);
        return;
    }
    // A whole plane goes a strip at a time (the same floats); a band carries its box sums
    // through the band state.
    if (!band_frame_copy()) {
        StripSmooth strips = single_radius_strips(width, height, radius, epsilon, true);
        strips.compensated = compensated;
        strip_smooth_plane(strips, in, m);
        return;
    }
    // The box sums go on from the previous band: each pass starts at the first row its column
    // sums read, and the answer is made for the rows the caller keeps. The rows left out are
    // overwritten by the column passes before anything reads them.
    const SmoothRows rows = banded_smooth_rows(width, height, radius);
    WorkPlane squares = unset_work_plane(count);
    WorkPlane scratch = unset_work_plane(count);
    float* q = squares.data();
    constexpr std::uint64_t kGrain = 1 << 14;
    parallel_rows(count - rows.first_pass, kGrain,
                  [&, from = rows.first_pass](std::uint64_t i0, std::uint64_t i1) {
                      for (std::uint64_t i = from + i0; i < from + i1; ++i) {
                          m[i] = in[i];
                          q[i] = in[i] * in[i];
                      }
                  });
    // Each mean is read from the first row of the stage after it (the slopes and offsets, then
    // the answer) down to the last row it finishes.
    const std::span<float> means = out.first(count);
    // Every pass keeps the filtered rows the next band reads again in its ring. The second
    // passes start with the lag of the first and keep their input rows from where the first
    // passes stop, so the next band reads no finished row of the first passes.
    const auto mean = [&](std::span<float> p, std::uint64_t lag, std::uint64_t read_from,
                          std::uint64_t hand_on_from) {
        return filter<false>(p, span_of(scratch), width, height, radius, lag, compensated,
                             {read_from / width, false, true, hand_on_from / width});
    };
    const std::uint64_t lag = mean(means, 0, rows.second_pass, count);
    mean(span_of(squares), 0, rows.second_pass, count);
    // The slope replaces the mean and the offset the mean square, down to the rows the first
    // sums finished (the second sums read no further).
    const std::uint64_t second_end = sub_floor0(height, lag) * width;
    parallel_rows(sub_floor0(second_end, rows.second_pass), kGrain,
                  [&, from = rows.second_pass](std::uint64_t i0, std::uint64_t i1) {
                      for (std::uint64_t i = from + i0; i < from + i1; ++i) {
                          const float mean = m[i];
                          const float var = max0(q[i] - mean * mean);
                          const float a = var / (var + epsilon);
                          m[i] = a;
                          q[i] = (1.0f - a) * mean;
                      }
                  });
    mean(means, lag, rows.answer_first, rows.next_answer_first);
    mean(span_of(squares), lag, rows.answer_first, rows.next_answer_first);
    parallel_rows(rows.answer_end - rows.answer_first, kGrain,
                  [&, from = rows.answer_first](std::uint64_t i0, std::uint64_t i1) {
                      for (std::uint64_t i = from + i0; i < from + i1; ++i)
                          m[i] = m[i] * in[i] + q[i];
                  });
}

std::uint64_t self_guided_unread_rows(std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius, std::uint64_t smoothings_before) {
    if (radius == 0 || width == 0 || height == 0 || !band_frame_copy()) return 0;
    const SmoothRows rows =
        banded_smooth_rows(width, height, radius, sat_mul(smoothings_before, kSmoothRunningSums));
    return std::min(rows.first_pass, rows.answer_first) / width;
}

std::vector<float> gaussian_weights(float sigma, std::int64_t lo, std::int64_t hi) {
    std::vector<float> out;
    if (hi < lo) return out;
    out.reserve(static_cast<std::size_t>(hi - lo) + 1);
    for (std::int64_t i = lo; i <= hi; ++i)
        out.push_back(std::exp(-static_cast<float>(i * i) / (sigma * 2.0f * sigma)));
    return out;
}

std::vector<std::uint64_t> disk_row_extents(std::uint64_t radius, std::int64_t lo,
                                            std::int64_t hi) {
    std::vector<std::uint64_t> out;
    if (hi < lo) return out;
    out.reserve(static_cast<std::size_t>(hi - lo) + 1);
    const auto rr = static_cast<__int128>(radius) * radius;
    for (std::int64_t dy = lo; dy <= hi; ++dy) {
        const __int128 rest = rr - static_cast<__int128>(dy) * dy;
        const double half = std::floor(std::sqrt(std::fmax(static_cast<double>(rest), 0.0)) + 1e-9);
        out.push_back(saturating_cast<std::uint64_t>(half));
    }
    return out;
}

std::vector<float> unit_positions(std::uint64_t n, std::uint64_t lo, std::uint64_t hi) {
    std::vector<float> out;
    if (hi < lo) return out;
    out.reserve(static_cast<std::size_t>(hi - lo) + 1);
    for (std::uint64_t i = lo;; ++i) {
        out.push_back(static_cast<float>(i) / static_cast<float>(n));
        if (i == hi) break;
    }
    return out;
}

void luma_into_plane(std::span<const float> rgba, std::span<float> plane) {
    const float* p = rgba.data();
    float* out = plane.data();
    parallel_rows(std::min(plane.size(), rgba.size() / 4), 1 << 14,
                  [&](std::uint64_t i0, std::uint64_t i1) {
                      for (std::uint64_t i = i0; i < i1; ++i)
                          out[i] = color::luma(p[4 * i], p[4 * i + 1], p[4 * i + 2]);
                  });
}

float pixel_distance_sq(const RgbaImage& image, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                        std::int64_t y2) {
    const auto w = static_cast<std::int64_t>(image.width);
    const auto h = static_cast<std::int64_t>(image.height);
    const float* a = image.data.data() + 4 * (std::clamp<std::int64_t>(y1, 0, h - 1) * w +
                                              std::clamp<std::int64_t>(x1, 0, w - 1));
    const float* b = image.data.data() + 4 * (std::clamp<std::int64_t>(y2, 0, h - 1) * w +
                                              std::clamp<std::int64_t>(x2, 0, w - 1));
    return pixel_distance_sq(a, b);
}

void pixel_shift_distance_map(const RgbaImage& image, std::int64_t dx, std::int64_t dy,
                              std::span<float> map, std::uint64_t map_width) {
    if (map_width == 0 || image.pixel_count() == 0) return;
    const std::uint64_t rows = map.size() / map_width;
    float* out = map.data();
    const auto w = static_cast<std::int64_t>(image.width);
    const auto h = static_cast<std::int64_t>(image.height);
    const auto column = [w](std::int64_t x) { return 4 * std::clamp<std::int64_t>(x, 0, w - 1); };
    parallel_rows(rows, 4, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const auto sy = static_cast<std::int64_t>(y) - 2;
            const float* a =
                image.row(static_cast<std::uint64_t>(std::clamp<std::int64_t>(sy, 0, h - 1)));
            const float* b =
                image.row(static_cast<std::uint64_t>(std::clamp<std::int64_t>(sy + dy, 0, h - 1)));
            float* o = out + y * map_width;
            for (std::uint64_t x = 0; x < map_width; ++x) {
                const auto sx = static_cast<std::int64_t>(x) - 2;
                o[x] = pixel_distance_sq(a + column(sx), b + column(sx + dx));
            }
        }
    });
}

RgbaImage mix_by_mask(const RgbaImage& base, const RgbaImage& top, const MaskPlane& mask) {
    RgbaImage out = top.clone();
    const std::uint64_t w = out.width;
    const float* b = base.data.data();
    const float* m = mask.data.data();
    float* o = out.data.data();
    parallel_rows(out.height, 4, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * w; i < y1 * w; ++i) {
            const float k = clamp01(m[i]);
            for (int c = 0; c < 4; ++c) {
                const float bv = b[i * 4 + c];
                o[i * 4 + c] = bv + (o[i * 4 + c] - bv) * k;
            }
        }
    });
    return out;
}

}  // namespace tervix::engine
