#include "engine/stack_median.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tervix::engine {

namespace {

constexpr std::uint64_t kRun = 64;  // samples per median run
constexpr float kLeftOut = std::numeric_limits<float>::quiet_NaN();

// A sample the merge takes: finite (NaN and the infinities are left out).
inline bool taken_sample(float v) {
    return std::fabs(v) <= std::numeric_limits<float>::max();
}

// The median of the values (none NaN): rank k / 2, and for an even count the mean with the
// largest of the lower half. `values` is reused scratch.
float median_of(std::vector<float>& values) {
    const std::size_t k = values.size();
    if (k == 0) return 0.0f;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(k / 2);
    std::nth_element(values.begin(), mid, values.end());
    if (k % 2 == 1) return *mid;
    const float lower = *std::max_element(values.begin(), mid);
    return 0.5f * *mid + 0.5f * lower;
}

// The mid value of n sorted values (`mid` at rank n / 2, `lower` the one below), as every path
// takes it.
inline float sorted_median(float mid, float lower, std::uint64_t n) {
    return n % 2 == 1 ? mid : 0.5f * mid + 0.5f * lower;
}

// Frame counts up to this sort a run of samples in lanes; larger stacks select per sample.
constexpr std::uint64_t kLaneSortFrames = 16;

// Sorts each of the `len` columns of the n rows (kRun apart) in place, odd-even transposition:
// n rounds of compare-exchange between neighbouring rows, four lanes at a time. The values hold
// no NaN.
void sort_run_columns(float* block, std::uint64_t n, std::uint64_t len) {
    for (std::uint64_t round = 0; round < n; ++round) {
        for (std::uint64_t p = round & 1; p + 1 < n; p += 2) {
            float* lo = block + p * kRun;
            float* hi = lo + kRun;
            std::uint64_t j = 0;
#if defined(__SSE2__)
            // The same choice as the loop below, equal values included: min(b, a) and max(a, b).
            for (; j + 4 <= len; j += 4) {
                const __m128 a = _mm_loadu_ps(lo + j);
                const __m128 b = _mm_loadu_ps(hi + j);
                _mm_storeu_ps(lo + j, _mm_min_ps(b, a));
                _mm_storeu_ps(hi + j, _mm_max_ps(a, b));
            }
#endif
            for (; j < len; ++j) {
                const float a = lo[j];
                const float b = hi[j];
                lo[j] = b < a ? b : a;
                hi[j] = b < a ? a : b;
            }
        }
    }
}

bool run_has_nan(const float* block, std::uint64_t n, std::uint64_t len) {
    bool nan = false;
    for (std::uint64_t f = 0; f < n; ++f)
        for (std::uint64_t j = 0; j < len; ++j) nan |= std::isnan(block[f * kRun + j]);
    return nan;
}

// Copies the `len` samples of a slot's row from sample s0 into `to`.
void gather_run(const StackSlotRow& slot, std::uint64_t s0, std::uint64_t len, float* to) {
    if (slot.pixel_floats == 3) {
        std::copy_n(slot.data + s0, len, to);
        return;
    }
    std::uint64_t p = s0 / 3;
    std::uint64_t c = s0 % 3;
    for (std::uint64_t j = 0; j < len; ++j) {
        const float v = slot.data[slot.pixel_floats * p + c];
        to[j] = taken_sample(v) ? v : kLeftOut;
        if (++c == 3) {
            c = 0;
            ++p;
        }
    }
}

// The medians of a run's `len` samples, sample by sample with NaN left out: value j of frame f is
// at(f, j).
template <class At>
void select_run(std::uint64_t n, std::uint64_t len, std::vector<float>& values, const At& at,
                float* out) {
    for (std::uint64_t j = 0; j < len; ++j) {
        values.clear();
        for (std::uint64_t f = 0; f < n; ++f) {
            const float v = at(f, j);
            if (!std::isnan(v)) values.push_back(v);
        }
        out[j] = median_of(values);
    }
}

// The portable row: runs of 64 samples; each slot's run is copied into the block first, so a
// sample's values lie close together; a run without NaN is sorted in lanes, any other selected.
void median_row_portable(std::span<const StackSlotRow> slots, std::uint64_t row_samples,
                         StackMedianScratch& scratch, float* out) {
    const std::uint64_t n = slots.size();
    std::vector<float>& block = scratch.block;
    block.resize(std::max<std::uint64_t>(n, 1) * kRun);
    for (std::uint64_t s0 = 0; s0 < row_samples; s0 += kRun) {
        const std::uint64_t len = std::min(kRun, row_samples - s0);
        for (std::uint64_t f = 0; f < n; ++f)
            gather_run(slots[f], s0, len, block.data() + f * kRun);
        if (n > 0 && n <= kLaneSortFrames && !run_has_nan(block.data(), n, len)) {
            sort_run_columns(block.data(), n, len);
            const float* mid = block.data() + (n / 2) * kRun;
            const float* lower = n % 2 == 1 ? mid : mid - kRun;
            for (std::uint64_t j = 0; j < len; ++j)
                out[s0 + j] = sorted_median(mid[j], lower[j], n);
            continue;
        }
        select_run(
            n, len, scratch.values,
            [&](std::uint64_t f, std::uint64_t j) { return block[f * kRun + j]; }, out + s0);
    }
}

// The median of the usable channel samples of pixel x of the n RGBA rows into o, alpha 1.
void median_pixel(const float* const* rows, std::uint64_t n, std::uint64_t x,
                  std::vector<float>& values, float* o) {
    for (std::uint64_t c = 0; c < 3; ++c) {
        values.clear();
        for (std::uint64_t f = 0; f < n; ++f) {
            const float v = rows[f][4 * x + c];
            if (taken_sample(v)) values.push_back(v);
        }
        o[4 * x + c] = median_of(values);
    }
    o[4 * x + 3] = 1.0f;
}

#if defined(__x86_64__)
// The odd-even transposition of sort_run_columns over N values in registers, with its operand
// order: v[p] = min(v[p + 1], v[p]) and v[p + 1] = max(v[p], v[p + 1]).
template <std::size_t N>
__attribute__((target("avx2"))) inline void sort_lanes(__m256 (&v)[N]) {
    for (std::size_t round = 0; round < N; ++round) {
        for (std::size_t p = round & 1; p + 1 < N; p += 2) {
            const __m256 a = v[p];
            const __m256 b = v[p + 1];
            v[p] = _mm256_min_ps(b, a);
            v[p + 1] = _mm256_max_ps(a, b);
        }
    }
}

// The sorted lanes' median, as sorted_median takes it.
template <std::size_t N>
__attribute__((target("avx2"))) inline __m256 sorted_lanes_median(const __m256 (&v)[N]) {
    if constexpr (N % 2 == 1) {
        return v[N / 2];
    } else {
        const __m256 half = _mm256_set1_ps(0.5f);
        return _mm256_add_ps(_mm256_mul_ps(half, v[N / 2]), _mm256_mul_ps(half, v[N / 2 - 1]));
    }
}

// N band slots (three floats a pixel): each run of 64 samples is checked for NaN across the
// slots and, without one, sorted eight samples at a time straight from the slots' rows (the last
// samples of a run one at a time, with the same compare-exchanges); a run holding a NaN is
// selected as the portable row selects it. So every sample takes the portable row's road.
template <std::size_t N>
__attribute__((target("avx2"))) void slot_median_row_avx2(std::span<const StackSlotRow> slots,
                                                          std::uint64_t row_samples,
                                                          StackMedianScratch& scratch, float* out) {
    const float* rows[N];
    for (std::size_t f = 0; f < N; ++f) rows[f] = slots[f].data;
    for (std::uint64_t s0 = 0; s0 < row_samples; s0 += kRun) {
        const std::uint64_t len = std::min(kRun, row_samples - s0);
        __m256 unordered = _mm256_setzero_ps();
        bool nan = false;
        for (std::size_t f = 0; f < N; ++f) {
            const float* r = rows[f] + s0;
            std::uint64_t j = 0;
            for (; j + 8 <= len; j += 8) {
                const __m256 v = _mm256_loadu_ps(r + j);
                unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
            }
            for (; j < len; ++j) nan |= std::isnan(r[j]);
        }
        if (nan || _mm256_movemask_ps(unordered) != 0) {
            select_run(
                N, len, scratch.values,
                [&](std::uint64_t f, std::uint64_t j) { return rows[f][s0 + j]; }, out + s0);
            continue;
        }
        std::uint64_t j = 0;
        for (; j + 8 <= len; j += 8) {
            __m256 v[N];
            for (std::size_t f = 0; f < N; ++f) v[f] = _mm256_loadu_ps(rows[f] + s0 + j);
            sort_lanes<N>(v);
            _mm256_storeu_ps(out + s0 + j, sorted_lanes_median<N>(v));
        }
        for (; j < len; ++j) {
            float v[N];
            for (std::size_t f = 0; f < N; ++f) v[f] = rows[f][s0 + j];
            for (std::size_t round = 0; round < N; ++round) {
                for (std::size_t p = round & 1; p + 1 < N; p += 2) {
                    const float a = v[p];
                    const float b = v[p + 1];
                    v[p] = b < a ? b : a;
                    v[p + 1] = b < a ? a : b;
                }
            }
            out[s0 + j] = sorted_median(v[N / 2], v[N % 2 == 1 ? N / 2 : N / 2 - 1], N);
        }
    }
}

using SlotMedianRow = void (*)(std::span<const StackSlotRow> slots, std::uint64_t row_samples,
                               StackMedianScratch& scratch, float* out);
template <std::size_t... I>
constexpr std::array<SlotMedianRow, sizeof...(I)> slot_median_rows(std::index_sequence<I...>) {
    return {&slot_median_row_avx2<I + 1>...};
}
constexpr auto kSlotMedianRows = slot_median_rows(std::make_index_sequence<kLaneSortFrames>());

// Kept frames, eight floats (two pixels) at a time: each group is sorted across the frames in
// registers; a group with a colour sample that is not finite, and a last odd pixel, take
// median_pixel.
template <std::size_t N>
__attribute__((target("avx2"))) void kept_median_row_avx2(const float* const* rows,
                                                          std::uint64_t width, float* o,
                                                          std::vector<float>& values) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
    const __m256 one = _mm256_set1_ps(1.0f);
    constexpr int kColour = 0x77;  // the R, G and B lanes of both pixels
    std::uint64_t x = 0;
    for (; x + 2 <= width; x += 2) {
        const std::uint64_t i = 4 * x;
        __m256 v[N];
        __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        for (std::size_t f = 0; f < N; ++f) {
            v[f] = _mm256_loadu_ps(rows[f] + i);
            const __m256 m = _mm256_and_ps(v[f], magnitude);
            ok = _mm256_and_ps(ok, _mm256_cmp_ps(m, largest, _CMP_LE_OQ));
        }
        if ((_mm256_movemask_ps(ok) & kColour) != kColour) {
            median_pixel(rows, N, x, values, o);
            median_pixel(rows, N, x + 1, values, o);
            continue;
        }
        sort_lanes<N>(v);
        _mm256_storeu_ps(o + i, _mm256_blend_ps(sorted_lanes_median<N>(v), one, 0x88));
    }
    if (x < width) median_pixel(rows, N, x, values, o);
}

template <std::size_t... I>
constexpr std::array<StackKeptMedianRow, sizeof...(I)> kept_median_rows(std::index_sequence<I...>) {
    return {&kept_median_row_avx2<I + 1>...};
}
constexpr auto kKeptMedianRows = kept_median_rows(std::make_index_sequence<8>());
#endif

}  // namespace

void stack_median_row(vmath::LaneSet lanes, std::span<const StackSlotRow> slots,
                      std::uint64_t row_samples, StackMedianScratch& scratch, float* out) {
#if defined(__x86_64__)
    const std::uint64_t n = slots.size();
    const bool band_slots =
        std::ranges::all_of(slots, [](const StackSlotRow& slot) { return slot.pixel_floats == 3; });
    if (lanes == vmath::LaneSet::Avx2 && n >= 1 && n <= kSlotMedianRows.size() && band_slots) {
        kSlotMedianRows[n - 1](slots, row_samples, scratch, out);
        return;
    }
#endif
    (void)lanes;
    median_row_portable(slots, row_samples, scratch, out);
}

StackKeptMedianRow stack_kept_median_row(std::uint64_t n) {
#if defined(__x86_64__)
    if (n >= 1 && n <= kKeptMedianRows.size() && vmath::best_lane_set() == vmath::LaneSet::Avx2)
        return kKeptMedianRows[n - 1];
#endif
    (void)n;
    return nullptr;
}

}  // namespace tervix::engine
