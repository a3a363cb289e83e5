// Capture sharpening's lane kernels (engine/capture_sharpen.h): the perceptual luma of RGBA rows
// and the per-pixel step, written once over a lane type (engine/ops/pixel_kernels.h has the lane
// rules) and compiled for each lane set: capture_sharpen.cpp builds the portable and AVX2 loops,
// capture_sharpen_lanes_avx512.cpp the sixteen-lane ones (this header after the instruction set is
// turned on, see engine/ops/lane_rows_avx512.h). Every set gives the same bits. Private to the
// engine.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/vmath.h"

namespace tervix::engine::sharpen_kernels {

// The encoded luma, from the transfer tables `t` (color::transfer_tables()): the loops hold the
// tables' address, as a call of transfer_tables() in them tests whether the tables are built and
// makes the loop rebuild its constants after it.
template <class F>
TERVIX_LANE_INLINE F perceptual_luma(const color::TransferTables& t, F r, F g, F b) {
    return color::encode_by(t, vmath::max0(color::luma(r, g, b)));
}

// The step's amount and squared gate, with the gain's bounds and the luma below which pixels keep
// their values (capture_sharpen.h's kSharpenMinGain, kSharpenMaxGain and kSharpenMinLuma).
struct StepSettings {
    float amount = 0.0f;
    float gate_sq = 0.0f;
    float min_gain = 0.0f;
    float max_gain = 0.0f;
    float min_luma = 0.0f;
    const color::TransferTables* transfer = &color::transfer_tables();  // see perceptual_luma
};

// One gain on R, G and B: the shaped detail added to the encoded luma, decoded, over the linear
// luma, held to [min_gain, max_gain]; pixels of luma at most min_luma keep their values.
template <class F>
TERVIX_LANE_INLINE void sharpen_step(const StepSettings& s, F& r, F& g, F& b, F y, F smooth) {
    const F luma = vmath::max0(color::luma(r, g, b));
    const F d = y - smooth;
    const F shaped = s.amount * d * d * d / (d * d + s.gate_sq);
    const F ratio = color::decode_by(*s.transfer, vmath::max0(y + shaped)) / luma;
    const F low = vmath::splat<F>(s.min_gain);
    const F high = vmath::splat<F>(s.max_gain);
    const F gain = ratio < s.min_gain ? low : (ratio > s.max_gain ? high : ratio);
    const auto on = luma > s.min_luma;
    r = on ? r * gain : r;
    g = on ? g * gain : g;
    b = on ? b * gain : b;
}

// Pixel groups and plane values go in and out in the lane order of engine/ops/pixel_kernels.h
// (load_pixel_group, store_pixel_group, load_plane_lanes and store_plane_lanes).

// Pixels [i0, i1): luma of each; a last partial group goes through a padded copy.
template <class F>
TERVIX_LANE_INLINE void luma_lanes(const float* rgba, float* luma, std::uint64_t i0,
                                   std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const color::TransferTables& t = color::transfer_tables();
    const auto group = [&t](const float* px, float* out) __attribute__((always_inline)) {
        F r, g, b, a;
        detail::load_pixel_group(px, r, g, b, a);
        detail::store_plane_lanes(out, perceptual_luma(t, r, g, b));
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN) group(rgba + 4 * i, luma + i);
    if (i < i1) {
        float pad[4 * kN] = {};
        float out[kN];
        std::memcpy(pad, rgba + 4 * i, (i1 - i) * 4 * sizeof(float));
        group(pad, out);
        std::memcpy(luma + i, out, (i1 - i) * sizeof(float));
    }
}

// Pixels [0, n) given as three planes: the luma of each, the values luma_lanes gives the same
// pixels' RGBA.
template <class F>
TERVIX_LANE_INLINE void planar_luma_lanes(const float* r, const float* g, const float* b,
                                          float* luma, std::uint64_t n) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const color::TransferTables& t = color::transfer_tables();
    const auto group = [&t](const float* rp, const float* gp, const float* bp, float* out)
        __attribute__((always_inline)) {
        F rv, gv, bv;
        std::memcpy(&rv, rp, sizeof(F));
        std::memcpy(&gv, gp, sizeof(F));
        std::memcpy(&bv, bp, sizeof(F));
        const F y = perceptual_luma(t, rv, gv, bv);
        std::memcpy(out, &y, sizeof(F));
    };
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) group(r + i, g + i, b + i, luma + i);
    if (i < n) {
        float pad[3][kN] = {};
        float out[kN];
        std::memcpy(pad[0], r + i, (n - i) * sizeof(float));
        std::memcpy(pad[1], g + i, (n - i) * sizeof(float));
        std::memcpy(pad[2], b + i, (n - i) * sizeof(float));
        group(pad[0], pad[1], pad[2], out);
        std::memcpy(luma + i, out, (n - i) * sizeof(float));
    }
}

// Pixels [i0, i1) of `in` sharpened into `out` (which may be `in`) and, when not null, also into
// `also` (each group copied there as it is stored).
template <class F>
TERVIX_LANE_INLINE void sharpen_lanes(const StepSettings& settings, const float* in, float* out,
                                      float* also, const float* luma, const float* smooth,
                                      std::uint64_t i0, std::uint64_t i1) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const StepSettings s = settings;
    const auto group = [&s](const float* px, float* to, float* to_also, const float* y_in,
                            const float* s_in) __attribute__((always_inline)) {
        F r, g, b, a;
        detail::load_pixel_group(px, r, g, b, a);
        sharpen_step(s, r, g, b, detail::load_plane_lanes<F>(y_in),
                     detail::load_plane_lanes<F>(s_in));
        detail::store_pixel_group(to, r, g, b, a, false);
        if (to_also != nullptr) std::memcpy(to_also, to, 4 * sizeof(F));
    };
    std::uint64_t i = i0;
    for (; i + kN <= i1; i += kN)
        group(in + 4 * i, out + 4 * i, also == nullptr ? nullptr : also + 4 * i, luma + i,
              smooth + i);
    if (i < i1) {
        const std::uint64_t n = i1 - i;
        float pad[4 * kN] = {};
        float y[kN] = {};
        float sm[kN] = {};
        std::memcpy(pad, in + 4 * i, n * 4 * sizeof(float));
        std::memcpy(y, luma + i, n * sizeof(float));
        std::memcpy(sm, smooth + i, n * sizeof(float));
        group(pad, pad, nullptr, y, sm);
        std::memcpy(out + 4 * i, pad, n * 4 * sizeof(float));
        if (also != nullptr) std::memcpy(also + 4 * i, pad, n * 4 * sizeof(float));
    }
}

// The loops of each lane set: luma of pixels [i0, i1), and pixels [i0, i1) of `in` sharpened into
// `out` (which may be `in`) and, when not null, also into `also`. The AVX2 and AVX-512 ones only
// where the processor has the set.
#define TERVIX_SHARPEN_LOOPS(set)                                                        \
    void luma_##set(const float* rgba, float* luma, std::uint64_t i0, std::uint64_t i1); \
    void planar_luma_##set(const float* r, const float* g, const float* b, float* luma,  \
                           std::uint64_t n);                                             \
    void sharpen_##set(const StepSettings& s, const float* in, float* out, float* also,  \
                       const float* luma, const float* smooth, std::uint64_t i0, std::uint64_t i1)
TERVIX_SHARPEN_LOOPS(portable);
TERVIX_SHARPEN_LOOPS(avx2);
TERVIX_SHARPEN_LOOPS(avx512);
#undef TERVIX_SHARPEN_LOOPS

}  // namespace tervix::engine::sharpen_kernels
