#include "engine/stack.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/stack_stats.h"

namespace tervix::engine {

namespace {

constexpr std::string_view kModeNames[] = {"hdr", "mean", "median", "max", "min"};
constexpr std::uint64_t kOutputBytes = 16;        // per pixel
constexpr std::uint64_t kMedianSampleBytes = 12;  // per pixel and frame
constexpr std::uint64_t kRun = 64;                // samples per median run
constexpr float kMinRelative = 1.1754944e-38f;
constexpr float kKnee = 0.8f;
constexpr float kClip = 0.95f;
constexpr float kInf = std::numeric_limits<float>::infinity();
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

OwnedArray<float> band_buffer(std::uint64_t count, float value, std::string_view label) {
    return unwrap_or_throw(alloc_filled(count, value, label));
}

// The frame's sample at output pixel x of stack row y, channel k, or none.
struct FrameReader {
    const RgbaImage& frame;
    StackOffset offset;
    // The frame row that output row y reads, or null when it lies outside.
    const float* row(std::uint64_t y) const {
        const std::int64_t fy = static_cast<std::int64_t>(y) + offset.dy;
        if (fy < 0 || fy >= static_cast<std::int64_t>(frame.height)) return nullptr;
        return frame.row(static_cast<std::uint64_t>(fy));
    }
    // The pixel that output column x reads in that row, or null.
    const float* pixel(const float* row, std::uint64_t x) const {
        const std::int64_t fx = static_cast<std::int64_t>(x) + offset.dx;
        if (row == nullptr || fx < 0 || fx >= static_cast<std::int64_t>(frame.width))
            return nullptr;
        return row + 4 * fx;
    }
};

// The median of the finite values of the frames' slots at one sample: rank k / 2, and for an
// even count the mean with the largest of the lower half. `values` is reused scratch.
float median_of(std::vector<float>& values) {
    const std::size_t k = values.size();
    if (k == 0) return 0.0f;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(k / 2);
    std::nth_element(values.begin(), mid, values.end());
    if (k % 2 == 1) return *mid;
    const float lower = *std::max_element(values.begin(), mid);
    return 0.5f * *mid + 0.5f * lower;
}

}  // namespace

std::string_view stack_mode_name(StackMode mode) {
    return kModeNames[static_cast<std::size_t>(mode)];
}

std::optional<StackMode> stack_mode_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kModeNames); ++i)
        if (kModeNames[i] == name) return static_cast<StackMode>(i);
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

StackAccumulator StackAccumulator::create(const RgbaImage& first, StackMode mode, bool align,
                                          std::uint64_t frames, std::uint64_t median_budget) {
    StackAccumulator acc;
    acc.mode_ = mode;
    acc.width_ = first.width;
    acc.height_ = first.height;
    acc.frames_ = std::max<std::uint64_t>(frames, 1);
    if (align) {
        acc.levels_ = stack_pyramid_levels(first.width, first.height);
        acc.reference_ = build_stack_reference(first, acc.levels_);
    }
    acc.band_rows_ = stack_band_rows(acc.width_, acc.height_, mode, acc.frames_, median_budget);
    acc.out_ = RgbaImage::create(acc.width_, acc.height_);
    acc.begin_band(0);
    return acc;
}

std::uint64_t StackAccumulator::band_count() const {
    return std::max<std::uint64_t>((height_ + band_rows_ - 1) / band_rows_, 1);
}

void StackAccumulator::begin_band(std::uint64_t band) {
    band_start_ = std::min(height_, sat_mul(band, band_rows_));
    band_end_ = std::min(height_, sat_add(band_start_, band_rows_));
    first_ = {};
    second_ = {};
    third_ = {};
    const std::uint64_t n = sat_mul(sat_mul(band_end_ - band_start_, width_), 3);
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
            first_ = band_buffer(sat_mul(n, frames_), kNaN, "stack median band");
            break;
        case StackMode::Max:
            first_ = band_buffer(n, -kInf, "stack peaks");
            break;
        case StackMode::Min:
            first_ = band_buffer(n, kInf, "stack valleys");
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
    const FrameReader reader{frame, offset};
    const std::uint64_t row_samples = 3 * width_;
    const std::uint64_t band_samples = (band_end_ - band_start_) * row_samples;
    const float span = kClip - kKnee;
    parallel_rows(band_end_ - band_start_, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            const float* src = reader.row(band_start_ + r);
            const std::uint64_t base = r * row_samples;
            if (mode_ == StackMode::Median) {
                float* slot_row = first_.data() + slot * band_samples + base;
                for (std::uint64_t x = 0; x < width_; ++x) {
                    const float* p = reader.pixel(src, x);
                    for (std::uint64_t k = 0; k < 3; ++k)
                        slot_row[3 * x + k] = p && std::isfinite(p[k]) ? p[k] : kNaN;
                }
                continue;
            }
            for (std::uint64_t x = 0; x < width_; ++x) {
                const float* p = reader.pixel(src, x);
                if (p == nullptr) continue;
                for (std::uint64_t k = 0; k < 3; ++k) {
                    const float v = p[k];
                    if (!std::isfinite(v)) continue;
                    const std::uint64_t i = base + 3 * x + k;
                    switch (mode_) {
                        case StackMode::Hdr: {
                            const float s = std::clamp((v - kKnee) / span, 0.0f, 1.0f);
                            const float h = 1.0f - (3.0f - 2.0f * s) * s * s;
                            const float w =
                                h > 0.0f ? h * t * t / (2.5e-5f * std::fabs(v) + 5.625e-9f) : 0.0f;
                            first_[i] += (v / t) * w;
                            second_[i] += w;
                            third_[i] = std::max(third_[i], v / t);
                            break;
                        }
                        case StackMode::Mean:
                            first_[i] += v;
                            second_[i] += 1.0f;
                            break;
                        case StackMode::Max:
                            first_[i] = std::max(first_[i], v);
                            break;
                        case StackMode::Min:
                            first_[i] = std::min(first_[i], v);
                            break;
                        case StackMode::Median:
                            break;
                    }
                }
            }
        }
    });
}

void StackAccumulator::finish_band() {
    const float k = mode_ == StackMode::Hdr ? stack_exposure_scale(exposures_) : 1.0f;
    const std::uint64_t row_samples = 3 * width_;
    const std::uint64_t band_samples = (band_end_ - band_start_) * row_samples;
    parallel_rows(band_end_ - band_start_, [&](std::uint64_t r0, std::uint64_t r1) {
        std::vector<float> block;
        std::vector<float> values;
        std::vector<float> row(mode_ == StackMode::Median ? row_samples : 0);
        for (std::uint64_t r = r0; r < r1; ++r) {
            const std::uint64_t base = r * row_samples;
            float* o = out_.row(band_start_ + r);
            const auto value = [&](std::uint64_t i) {
                switch (mode_) {
                    case StackMode::Hdr:
                        return second_[i] > 0.0f ? k * first_[i] / second_[i] : k * third_[i];
                    case StackMode::Mean:
                        return second_[i] > 0.0f ? first_[i] / second_[i] : 0.0f;
                    case StackMode::Median:
                        return row[i - base];
                    default:
                        return std::isfinite(first_[i]) ? first_[i] : 0.0f;
                }
            };
            if (mode_ == StackMode::Median) {
                // Runs of 64 samples: every slot's run copied into a small block first, so each
                // sample gathers its values from contiguous memory.
                block.resize(frames_ * kRun);
                for (std::uint64_t s0 = 0; s0 < row_samples; s0 += kRun) {
                    const std::uint64_t len = std::min(kRun, row_samples - s0);
                    for (std::uint64_t f = 0; f < frames_; ++f)
                        std::copy_n(first_.data() + f * band_samples + base + s0, len,
                                    block.data() + f * kRun);
                    for (std::uint64_t j = 0; j < len; ++j) {
                        values.clear();
                        for (std::uint64_t f = 0; f < frames_; ++f) {
                            const float v = block[f * kRun + j];
                            if (!std::isnan(v)) values.push_back(v);
                        }
                        row[s0 + j] = median_of(values);
                    }
                }
            }
            for (std::uint64_t x = 0; x < width_; ++x) {
                for (std::uint64_t c = 0; c < 3; ++c) o[4 * x + c] = value(base + 3 * x + c);
                o[4 * x + 3] = 1.0f;
            }
        }
    });
}

RgbaImage StackAccumulator::output() && {
    first_ = {};
    second_ = {};
    third_ = {};
    reference_.reset();
    return std::move(out_);
}

}  // namespace tervix::engine
