#include "engine/stack.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/frame_pool.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/stack_median.h"
#include "engine/stack_stats.h"

namespace tervix::engine {

namespace {

constexpr std::string_view kStackModeNames[] = {"hdr", "mean", "median", "max", "min"};
constexpr std::uint64_t kOutputBytes = 16;        // per pixel
constexpr std::uint64_t kMedianSampleBytes = 12;  // per pixel and frame
constexpr float kMinRelative = 1.1754944e-38f;
constexpr float kKnee = 0.8f;
constexpr float kClip = 0.95f;
constexpr float kStackInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint64_t mode_state_bytes(StackMode mode) {
    switch (mode) {
        case StackMode::Hdr:
            return 36;
        case StackMode::Mean:
            return 24;
        default:
            return 12;
    }
}

// A charged band buffer whose samples the caller writes before reading them.
OwnedArray<float> uninit_band_buffer(std::uint64_t count, std::string_view label) {
    auto raw = unwrap_or_throw(detail::budgeted_raw_alloc(count, sizeof(float), false, label));
    return OwnedArray<float>::adopt_charged(
        static_cast<float*>(raw.ptr), static_cast<std::size_t>(count), std::move(raw.account));
}

// A band buffer of count samples. Zero comes as the allocator's zero pages, faulted in by writes
// on the pool before the first frame is added: the frames' rows read each sample before they
// write it, and a page first read maps the shared zero page, whose replacement at the write then
// flushes the mapping on every core the pool runs on (a third of an hdr merge's time went there).
// Any other fill is written by the pool, so the first touch of a large band is spread over the
// cores too.
OwnedArray<float> band_buffer(std::uint64_t count, float value, std::string_view label) {
    if (value == 0.0f && !std::signbit(value)) {
        OwnedArray<float> band = unwrap_or_throw(alloc_filled(count, value, label));
        fault_in_zeroed(band.data(), band.size() * sizeof(float));
        return band;
    }
    OwnedArray<float> band = uninit_band_buffer(count, label);
    float* p = band.data();
    constexpr std::uint64_t kChunk = 1u << 16;
    parallel_rows((count + kChunk - 1) / kChunk, [&](std::uint64_t c0, std::uint64_t c1) {
        const std::uint64_t end = std::min(count, c1 * kChunk);
        std::fill(p + c0 * kChunk, p + end, value);
    });
    return band;
}

// A sample the merge takes: finite (NaN and the infinities are left out). The comparison form
// keeps the row loops free of calls so they compile to vector lanes.
inline bool usable(float v) { return std::fabs(v) <= std::numeric_limits<float>::max(); }

// The output columns [x0, x1) whose frame column x + dx lies inside a frame of the width.
struct ColumnSpan {
    std::uint64_t x0 = 0;
    std::uint64_t x1 = 0;
};
ColumnSpan frame_columns(std::uint64_t width, std::int64_t dx) {
    const auto w = static_cast<std::int64_t>(width);
    const std::int64_t x0 = std::clamp<std::int64_t>(-dx, 0, w);
    const std::int64_t x1 = std::clamp<std::int64_t>(w - dx, x0, w);
    return {static_cast<std::uint64_t>(x0), static_cast<std::uint64_t>(x1)};
}

// The frame row that output row y reads, or null when it lies outside.
const float* frame_row(const RgbaImage& frame, std::int64_t dy, std::uint64_t y) {
    const std::int64_t fy = static_cast<std::int64_t>(y) + dy;
    if (fy < 0 || fy >= static_cast<std::int64_t>(frame.height)) return nullptr;
    return frame.row(static_cast<std::uint64_t>(fy));
}

// The running state of one band row at its first covered pixel: `src` is RGBA, the sums are RGB.
struct AddRow {
    const float* src;
    float* a;
    float* b;
    float* c;
    std::uint64_t pixels;
};

// One mode's add pass over a row, branch-free per sample: a left-out sample adds nothing (zero to
// a sum, which never holds -0, or the identity of max and min).
template <StackMode M>
void add_row(const AddRow& r, float t) {
    const float span = kClip - kKnee;
    const float* __restrict src = r.src;
    float* __restrict a = r.a;
    float* __restrict b = r.b;
    float* __restrict c = r.c;
    const std::uint64_t n = 3 * r.pixels;
    for (std::uint64_t i = 0, j = 0; i < n; i += 3, j += 4) {
        for (std::uint64_t k = 0; k < 3; ++k) {
            const float v = src[j + k];
            const bool f = usable(v);
            if constexpr (M == StackMode::Hdr) {
                const float q = (v - kKnee) / span;
                const float s = q < 0.0f ? 0.0f : (1.0f < q ? 1.0f : q);
                const float h = 1.0f - (3.0f - 2.0f * s) * s * s;
                const float w = h > 0.0f ? h * t * t / (2.5e-5f * std::fabs(v) + 5.625e-9f) : 0.0f;
                const float vt = v / t;
                a[i + k] += f ? vt * w : 0.0f;
                b[i + k] += f ? w : 0.0f;
                const float m = f ? vt : -kStackInfinity;
                c[i + k] = c[i + k] < m ? m : c[i + k];
            } else if constexpr (M == StackMode::Mean) {
                a[i + k] += f ? v : 0.0f;
                b[i + k] += f ? 1.0f : 0.0f;
            } else if constexpr (M == StackMode::Max) {
                const float m = f ? v : -kStackInfinity;
                a[i + k] = a[i + k] < m ? m : a[i + k];
            } else if constexpr (M == StackMode::Min) {
                const float m = f ? v : kStackInfinity;
                a[i + k] = m < a[i + k] ? m : a[i + k];
            } else {
                a[i + k] = f ? v : kNaN;
            }
        }
    }
}

#if defined(__SSE2__)
// The sum, count, peak and valley passes four lanes a pixel: the RGBA sample against the RGB
// state read four wide, whose fourth lane (the next pixel's red) is masked out and written back
// unchanged. The row's last pixel, whose fourth lane belongs to the next row, goes through
// add_row. Selects keep std::max and std::min's choice on equal values (+0 against -0).
template <StackMode M>
void add_row_lanes(const AddRow& r) {
    const __m128 limit = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 rgb = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 fill = _mm_set1_ps(M == StackMode::Min ? kStackInfinity : -kStackInfinity);
    const std::uint64_t n = r.pixels - 1;
    for (std::uint64_t x = 0; x < n; ++x) {
        const __m128 v = _mm_loadu_ps(r.src + 4 * x);
        const __m128 f = _mm_and_ps(_mm_cmple_ps(_mm_andnot_ps(sign, v), limit), rgb);
        float* pa = r.a + 3 * x;
        const __m128 a = _mm_loadu_ps(pa);
        if constexpr (M == StackMode::Mean) {
            float* pb = r.b + 3 * x;
            _mm_storeu_ps(pa, _mm_add_ps(a, _mm_and_ps(f, v)));
            _mm_storeu_ps(pb, _mm_add_ps(_mm_loadu_ps(pb), _mm_and_ps(f, one)));
        } else {
            const __m128 m = _mm_or_ps(_mm_and_ps(f, v), _mm_andnot_ps(f, fill));
            const __m128 take = M == StackMode::Max ? _mm_cmplt_ps(a, m) : _mm_cmplt_ps(m, a);
            _mm_storeu_ps(pa, _mm_or_ps(_mm_and_ps(take, m), _mm_andnot_ps(take, a)));
        }
    }
    const AddRow last{r.src + 4 * n, r.a + 3 * n, r.b ? r.b + 3 * n : nullptr, nullptr, 1};
    add_row<M>(last, 1.0f);
}

// The median's slot copy, four lanes a pixel: the RGBA sample, NaN where it is not finite, stored
// over the slot's RGB; its fourth lane (the next pixel's red) is written again by the next pixel.
// The row's last pixel goes through add_row.
void add_median_lanes(const AddRow& r) {
    const __m128 limit = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 nan = _mm_set1_ps(kNaN);
    const std::uint64_t n = r.pixels - 1;
    for (std::uint64_t x = 0; x < n; ++x) {
        const __m128 v = _mm_loadu_ps(r.src + 4 * x);
        const __m128 f = _mm_cmple_ps(_mm_andnot_ps(sign, v), limit);
        _mm_storeu_ps(r.a + 3 * x, _mm_or_ps(_mm_and_ps(f, v), _mm_andnot_ps(f, nan)));
    }
    const AddRow last{r.src + 4 * n, r.a + 3 * n, nullptr, nullptr, 1};
    add_row<StackMode::Median>(last, 1.0f);
}
#endif

// One mode's add pass over a covered row span.
template <StackMode M>
void add_span(const AddRow& r, float t) {
#if defined(__SSE2__)
    if constexpr (M == StackMode::Mean || M == StackMode::Max || M == StackMode::Min) {
        add_row_lanes<M>(r);
        return;
    }
    if constexpr (M == StackMode::Median) {
        add_median_lanes(r);
        return;
    }
#endif
    add_row<M>(r, t);
}

// The add pass over the band's rows [r0, r1) for one mode. `a`, `b`, `c` are the band's buffers
// (for "median", `a` is the frame's slot); columns and rows the frame does not cover are left as
// they are, except "median", whose slot gets NaN there.
template <StackMode M>
void add_frame_rows(const RgbaImage& frame, StackOffset offset, std::uint64_t width,
                    std::uint64_t band_start, float* a, float* b, float* c, float t,
                    std::uint64_t r0, std::uint64_t r1) {
    const std::uint64_t row_samples = 3 * width;
    const ColumnSpan cols = frame_columns(width, offset.dx);
    for (std::uint64_t r = r0; r < r1; ++r) {
        const float* src = frame_row(frame, offset.dy, band_start + r);
        const std::uint64_t base = r * row_samples;
        if constexpr (M == StackMode::Median) {
            float* row = a + base;
            if (src == nullptr) {
                std::fill_n(row, row_samples, kNaN);
                continue;
            }
            std::fill_n(row, 3 * cols.x0, kNaN);
            std::fill(row + 3 * cols.x1, row + row_samples, kNaN);
        }
        if (src == nullptr || cols.x0 == cols.x1) continue;
        const std::uint64_t at = base + 3 * cols.x0;
        const auto dx = static_cast<std::int64_t>(cols.x0) + offset.dx;
        const AddRow row{src + 4 * dx, a + at, b ? b + at : nullptr, c ? c + at : nullptr,
                         cols.x1 - cols.x0};
        add_span<M>(row, t);
    }
}

// One mode's output row from a band row's buffers ("median" passes its merged row as `a`).
template <StackMode M>
void finish_row(const float* a, const float* b, const float* c, float k, std::uint64_t width,
                float* o) {
    for (std::uint64_t x = 0; x < width; ++x) {
        for (std::uint64_t ch = 0; ch < 3; ++ch) {
            const std::uint64_t i = 3 * x + ch;
            float v;
            if constexpr (M == StackMode::Hdr) {
                v = b[i] > 0.0f ? k * a[i] / b[i] : k * c[i];
            } else if constexpr (M == StackMode::Mean) {
                v = b[i] > 0.0f ? a[i] / b[i] : 0.0f;
            } else if constexpr (M == StackMode::Median) {
                v = a[i];
            } else {
                v = usable(a[i]) ? a[i] : 0.0f;
            }
            o[4 * x + ch] = v;
        }
        o[4 * x + 3] = 1.0f;
    }
}

// Runs body.template operator()<M>() for the mode: each mode's row loops are compiled apart.
template <class Body>
void with_mode(StackMode mode, const Body& body) {
    switch (mode) {
        case StackMode::Hdr:
            return body.template operator()<StackMode::Hdr>();
        case StackMode::Mean:
            return body.template operator()<StackMode::Mean>();
        case StackMode::Median:
            return body.template operator()<StackMode::Median>();
        case StackMode::Max:
            return body.template operator()<StackMode::Max>();
        case StackMode::Min:
            return body.template operator()<StackMode::Min>();
    }
}

}  // namespace

std::string_view stack_mode_name(StackMode mode) {
    return kStackModeNames[static_cast<std::size_t>(mode)];
}

std::optional<StackMode> stack_mode_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kStackModeNames); ++i)
        if (kStackModeNames[i] == name) return static_cast<StackMode>(i);
    return std::nullopt;
}

std::uint64_t stack_band_rows(std::uint64_t width, std::uint64_t height, StackMode mode,
                              std::uint64_t frames, std::uint64_t median_budget) {
    const std::uint64_t all = std::max<std::uint64_t>(height, 1);
    if (mode != StackMode::Median) return all;
    const std::uint64_t d =
        std::max<std::uint64_t>(sat_mul(sat_mul(kMedianSampleBytes, width), frames), 1);
    if (d > median_budget) return 1;
    return std::clamp<std::uint64_t>(median_budget / d, 1, all);
}

std::uint64_t stack_memory_estimate(std::uint64_t width, std::uint64_t height, StackMode mode,
                                    std::uint64_t frames, std::uint64_t median_budget) {
    const std::uint64_t p = sat_mul(width, height);
    const std::uint64_t out = sat_mul(kOutputBytes, p);
    if (mode != StackMode::Median) return sat_add(out, sat_mul(mode_state_bytes(mode), p));
    const std::uint64_t rows = stack_band_rows(width, height, mode, frames, median_budget);
    return sat_add(out, sat_mul(sat_mul(sat_mul(kMedianSampleBytes, width), rows),
                                std::max<std::uint64_t>(frames, 1)));
}

float stack_exposure_scale(const std::vector<float>& exposures) {
    const float first = exposures.empty() ? 1.0f : exposures.front();
    const double base = first > 0.0f && std::isfinite(first) ? first : 1.0;
    std::vector<float> relative = relative_positive_values(exposures, base);
    if (relative.empty()) return 1.0f;
    std::sort(relative.begin(), relative.end());
    const std::size_t n = relative.size();
    if (n % 2 == 1) return relative[n / 2];
    return static_cast<float>(
        std::sqrt(static_cast<double>(relative[n / 2 - 1]) * static_cast<double>(relative[n / 2])));
}

void StackAccumulator::start(StackMode mode, std::uint64_t width, std::uint64_t height,
                             std::uint64_t frames, std::uint64_t median_budget, bool hold_output,
                             bool frames_kept) {
    mode_ = mode;
    width_ = width;
    height_ = height;
    frames_ = std::max<std::uint64_t>(frames, 1);
    hold_output_ = hold_output;
    band_rows_ = stack_band_rows(width_, height_, mode, frames_, median_budget);
    // Every row is written when its band is finished; output() clears the rows of any band that
    // was not. Its pages are faulted in on the pool first, small ones (a huge page's first touch
    // compacts memory under the kernel's zone lock, on which the band's threads would wait),
    // unless a median of one band may hand the output to a frame it keeps, which never touches
    // them.
    if (hold_output_) {
        const bool taken_by_frame = frames_kept && mode == StackMode::Median && band_rows_ >= height_;
        out_ = taken_by_frame ? RgbaImage::create_uninit(width_, height_)
                              : RgbaImage::create_faulted(width_, height_);
    }
    finished_.assign(band_count(), false);
    begin_band(0);
}

StackAccumulator StackAccumulator::create(const RgbaImage& first, StackMode mode, bool align,
                                          std::uint64_t frames, std::uint64_t median_budget) {
    StackAccumulator acc;
    if (align) {
        acc.levels_ = stack_pyramid_levels(first.width, first.height);
        acc.reference_ = build_stack_reference(first, acc.levels_);
    }
    acc.start(mode, first.width, first.height, frames, median_budget, true, true);
    return acc;
}

StackAccumulator StackAccumulator::create_unaligned(std::uint64_t width, std::uint64_t height,
                                                    StackMode mode, std::uint64_t frames,
                                                    std::uint64_t median_budget,
                                                    StackOutput output) {
    StackAccumulator acc;
    acc.start(mode, width, height, frames, median_budget, output == StackOutput::Held, false);
    return acc;
}

std::uint64_t StackAccumulator::band_count() const {
    return std::max<std::uint64_t>((height_ + band_rows_ - 1) / band_rows_, 1);
}

void StackAccumulator::begin_band(std::uint64_t band) {
    band_start_ = std::min(height_, sat_mul(band, band_rows_));
    band_end_ = std::min(height_, sat_add(band_start_, band_rows_));
    const std::uint64_t n = sat_mul(sat_mul(band_end_ - band_start_, width_), 3);
    // The median's band buffer serves every band it holds (the next band is never larger): its
    // pages stay mapped instead of being given back and faulted in again, cleared, band by band.
    const bool reuse = mode_ == StackMode::Median && first_.size() >= sat_mul(n, frames_);
    if (!reuse) first_ = {};
    second_ = {};
    third_ = {};
    kept_.clear();
    switch (mode_) {
        case StackMode::Hdr:
            first_ = band_buffer(n, 0.0f, "stack radiance");
            second_ = band_buffer(n, 0.0f, "stack weights");
            third_ = band_buffer(n, 0.0f, "stack highlights");
            break;
        case StackMode::Mean:
            first_ = band_buffer(n, 0.0f, "stack sums");
            second_ = band_buffer(n, 0.0f, "stack counts");
            break;
        case StackMode::Median:
            // Each added frame writes its whole slot (NaN where it does not cover); the slots of
            // frames never added are never read.
            if (!reuse) first_ = uninit_band_buffer(sat_mul(n, frames_), "stack median band");
            slot_written_.assign(frames_, false);
            kept_.resize(frames_);
            break;
        case StackMode::Max:
            first_ = band_buffer(n, -kStackInfinity, "stack peaks");
            break;
        case StackMode::Min:
            first_ = band_buffer(n, kStackInfinity, "stack valleys");
            break;
    }
}

std::optional<StackOffset> StackAccumulator::frame_offset(const RgbaImage& frame) const {
    if (frame.width != width_ || frame.height != height_) return std::nullopt;
    if (!reference_) return StackOffset{};
    return align_stack_frame(*reference_, frame, levels_);
}

void StackAccumulator::add_frame(std::uint64_t slot, const RgbaImage& frame, StackOffset offset,
                                 std::optional<float> exposure) {
    if (frame.width != width_ || frame.height != height_) return;
    if (mode_ == StackMode::Median && slot >= frames_) return;
    float t = 1.0f;
    if (mode_ == StackMode::Hdr) {
        const float e = exposure && std::isfinite(*exposure) && *exposure > 0.0f ? *exposure : 1.0f;
        exposures_.push_back(e);
        const auto rel = static_cast<float>(static_cast<double>(e) / exposures_.front());
        t = rel >= kMinRelative ? rel : kMinRelative;
    }
    const std::uint64_t band_samples = (band_end_ - band_start_) * 3 * width_;
    float* a = mode_ == StackMode::Median ? first_.data() + slot * band_samples : first_.data();
    if (mode_ == StackMode::Median) {
        slot_written_[slot] = true;
        kept_[slot].reset();
    }
    float* b = second_.data();
    float* c = third_.data();
    parallel_rows(band_end_ - band_start_, [&](std::uint64_t r0, std::uint64_t r1) {
        with_mode(mode_, [&]<StackMode M>() {
            add_frame_rows<M>(frame, offset, width_, band_start_, a, b, c, t, r0, r1);
        });
    });
}

void StackAccumulator::add_frame(std::uint64_t slot, RgbaImage&& frame, StackOffset offset,
                                 std::optional<float> exposure) {
    const bool whole_band = band_start_ == 0 && band_end_ == height_;
    const bool fits = mode_ == StackMode::Median && hold_output_ && slot < frames_ && whole_band &&
                      offset == StackOffset{} && frame.width == width_ && frame.height == height_ &&
                      frame.data.size() == 4 * width_ * height_;
    if (fits) {
        // Each kept frame holds 4 bytes a pixel more than its slot of the band would; the merge's
        // memory plan has room for two more pictures of 16 bytes a pixel beyond the band.
        const auto kept = static_cast<std::uint64_t>(
            std::ranges::count_if(kept_, [](const auto& k) { return k.has_value(); }));
        if (!kept_[slot] && 4 * (kept + 1) > 2 * kOutputBytes) {
            add_frame(slot, static_cast<const RgbaImage&>(frame), offset, exposure);
            return;
        }
        slot_written_[slot] = true;
        kept_[slot] = std::move(frame);
        return;
    }
    add_frame(slot, static_cast<const RgbaImage&>(frame), offset, exposure);
}

void StackAccumulator::add_median_rows(std::uint64_t slot, const RgbaImage& rows,
                                       std::uint64_t first_row) {
    if (mode_ != StackMode::Median || reference_ || slot >= frames_ || rows.width != width_) return;
    // The band rows these frame rows reach.
    const std::uint64_t r0 = std::max(first_row, band_start_);
    const std::uint64_t r1 = std::min({first_row + rows.height, band_end_, height_});
    if (r0 >= r1) return;
    const std::uint64_t band_samples = (band_end_ - band_start_) * 3 * width_;
    float* a = first_.data() + slot * band_samples;
    for (std::uint64_t y = r0; y < r1; ++y) {
        const AddRow row{rows.row(y - first_row), a + (y - band_start_) * 3 * width_, nullptr,
                         nullptr, width_};
        add_span<StackMode::Median>(row, 1.0f);
    }
}

void StackAccumulator::take_median_slot(std::uint64_t slot) {
    if (mode_ != StackMode::Median || slot >= frames_) return;
    slot_written_[slot] = true;
    kept_[slot].reset();
}

void StackAccumulator::finish_rows(std::uint64_t r0, std::uint64_t r1, RgbaImage& into,
                                   std::int64_t row) {
    const float k = mode_ == StackMode::Hdr ? stack_exposure_scale(exposures_) : 1.0f;
    const std::uint64_t row_samples = 3 * width_;
    const std::uint64_t band_samples = (band_end_ - band_start_) * row_samples;
    std::vector<std::uint64_t> live;  // the median's slots that hold a frame, in slot order
    for (std::uint64_t f = 0; f < slot_written_.size(); ++f)
        if (slot_written_[f]) live.push_back(f);
    // Every live slot a kept frame: the medians come straight from the frames' pixels.
    const bool all_kept =
        mode_ == StackMode::Median && !live.empty() &&
        std::ranges::all_of(live, [&](std::uint64_t f) { return kept_[f].has_value(); });
    const StackKeptMedianRow kept_row = all_kept ? stack_kept_median_row(live.size()) : nullptr;
    const vmath::LaneSet lanes = vmath::best_lane_set();
    parallel_rows(r1 - r0, [&](std::uint64_t q0, std::uint64_t q1) {
        StackMedianScratch scratch;
        std::vector<float> merged(mode_ == StackMode::Median && !kept_row ? row_samples : 0);
        std::vector<StackSlotRow> slots(live.size());
        std::vector<const float*> kept_rows(kept_row ? live.size() : 0);
        for (std::uint64_t r = r0 + q0; r < r0 + q1; ++r) {
            const std::uint64_t base = r * row_samples;
            float* o = into.row(static_cast<std::uint64_t>(row + static_cast<std::int64_t>(r)));
            if (kept_row) {
                for (std::size_t f = 0; f < live.size(); ++f)
                    kept_rows[f] = kept_[live[f]]->row(band_start_ + r);
                kept_row(kept_rows.data(), width_, o, scratch.values);
                continue;
            }
            const float* a = first_.data() + base;
            const float* b = second_.data() ? second_.data() + base : nullptr;
            const float* c = third_.data() ? third_.data() + base : nullptr;
            if (mode_ == StackMode::Median) {
                for (std::size_t f = 0; f < live.size(); ++f) {
                    const std::optional<RgbaImage>& frame = kept_[live[f]];
                    slots[f] = frame
                                   ? StackSlotRow{frame->row(band_start_ + r), 4}
                                   : StackSlotRow{first_.data() + live[f] * band_samples + base, 3};
                }
                stack_median_row(lanes, slots, row_samples, scratch, merged.data());
                a = merged.data();
            }
            with_mode(mode_, [&]<StackMode M>() { finish_row<M>(a, b, c, k, width_, o); });
        }
    });
}

void StackAccumulator::finish_band() {
    // The output rows go into the first kept frame: each output row is written only once every
    // slot's row has been read, and depends on nothing else, so the frame's pages (faulted in
    // already) take the picture and the output's own are never touched.
    std::optional<std::uint64_t> into;
    for (std::uint64_t f = 0; f < slot_written_.size(); ++f) {
        if (slot_written_[f] && kept_[f]) {
            into = f;
            break;
        }
    }
    RgbaImage& target = into ? *kept_[*into] : out_;
    if (hold_output_ || into)
        finish_rows(0, band_end_ - band_start_, target, static_cast<std::int64_t>(band_start_));
    if (const std::uint64_t band = band_start_ / band_rows_; band < finished_.size())
        finished_[band] = true;
    if (into) {
        out_ = std::move(*kept_[*into]);
        kept_[*into].reset();
        slot_written_[*into] = false;
    }
}

void StackAccumulator::finish_band(const StackRowSink& sink) {
    // Pieces small beside the band, tall enough for every thread to take rows of each.
    constexpr std::uint64_t kPieceRows = 64;
    const std::uint64_t rows = band_end_ - band_start_;
    RgbaImage piece;
    for (std::uint64_t p0 = 0; p0 < rows; p0 += kPieceRows) {
        const std::uint64_t p1 = std::min(rows, p0 + kPieceRows);
        if (piece.height != p1 - p0) piece = RgbaImage::create_uninit(width_, p1 - p0);
        finish_rows(p0, p1, piece, -static_cast<std::int64_t>(p0));
        if (hold_output_)
            std::copy_n(piece.data.data(), piece.data.size(), out_.row(band_start_ + p0));
        sink(band_start_ + p0, piece);
    }
    if (const std::uint64_t band = band_start_ / band_rows_; band < finished_.size())
        finished_[band] = true;
}

void StackAccumulator::finish_band_into(RgbaImage& picture) {
    if (picture.width == width_ && picture.height == height_)
        finish_rows(0, band_end_ - band_start_, picture, static_cast<std::int64_t>(band_start_));
    if (const std::uint64_t band = band_start_ / band_rows_; band < finished_.size())
        finished_[band] = true;
}

RgbaImage StackAccumulator::output() && {
    kept_.clear();
    first_ = {};
    second_ = {};
    third_ = {};
    reference_.reset();
    if (!hold_output_) return {};
    for (std::uint64_t band = 0; band < finished_.size(); ++band) {
        const std::uint64_t y0 = std::min(height_, sat_mul(band, band_rows_));
        const std::uint64_t y1 = std::min(height_, sat_add(y0, band_rows_));
        if (finished_[band] || y1 == y0) continue;
        std::fill(out_.row(y0), out_.row(y0) + 4 * width_ * (y1 - y0), 0.0f);
    }
    return std::move(out_);
}

}  // namespace tervix::engine
