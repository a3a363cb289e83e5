// The row loops of "tervix.sharpen": a colour channel of RGBA pixels display-encoded into a plane
// row, and a channel sharpened against its smoothed row; and the same for the three colour
// channels at once, each pixel read once and written once, whole vectors of pixels at a time.
// Each loop is compiled for each lane set in sharpen_rows_<set>.cpp; all give the floats of the
// one-value forms (the transfer functions' lane forms give the same bits for every lane type).
// Private to the detail operations.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/ops/color_math.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/vmath.h"

namespace tervix::engine::sharpen_rows {

// The unsharp mask's settings: the amount a and the threshold t (linear units).
struct SharpenMask {
    float amount = 0.0f;
    float threshold = 0.0f;
};

// out[i] = the sRGB encoding of max(channel `channel` of pixel i, 0), for n pixels.
void encode_channel_avx2(const float* rgba, int channel, float* out, std::uint64_t n);
void encode_channel_portable(const float* rgba, int channel, float* out, std::uint64_t n);

// Channel `channel` of n pixels: with r the decoding of max(smooth[i], 0) and d = input - r, the
// output is input + d a when |d| > t, else the input. Other channels of out are left alone.
void sharpen_channel_avx2(const float* in, float* out, int channel, const float* smooth,
                          std::uint64_t n, const SharpenMask& mask);
void sharpen_channel_portable(const float* in, float* out, int channel, const float* smooth,
                              std::uint64_t n, const SharpenMask& mask);

// out[c][i] = the sRGB encoding of max(channel c of pixel i, 0) for c of R, G, B, n pixels.
void encode_pixels_avx2(const float* rgba, float* const* out, std::uint64_t n);
void encode_pixels_portable(const float* rgba, float* const* out, std::uint64_t n);

// sharpen_channel for R, G and B of n pixels against smooth[0..3), alpha copied: every channel of
// out written.
void sharpen_pixels_avx2(const float* in, float* out, const float* const* smooth, std::uint64_t n,
                         const SharpenMask& mask);
void sharpen_pixels_portable(const float* in, float* out, const float* const* smooth,
                             std::uint64_t n, const SharpenMask& mask);

// ---- the lane loops ----

template <class F>
TERVIX_LANE_INLINE F channel_lanes(const float* rgba, int channel) {
    F v;
    for (int k = 0; k < vmath::LaneTraits<F>::kLanes; ++k) v[k] = rgba[4 * k + channel];
    return v;
}

template <class F>
TERVIX_LANE_INLINE void encode_channel(const float* rgba, int channel, float* out,
                                       std::uint64_t n) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) {
        const F e = color::encode(vmath::max0(channel_lanes<F>(rgba + 4 * i, channel)));
        std::memcpy(out + i, &e, sizeof(F));
    }
    if (i < n) {
        float pad[4 * kN] = {};
        std::memcpy(pad, rgba + 4 * i, (n - i) * 4 * sizeof(float));
        const F e = color::encode(vmath::max0(channel_lanes<F>(pad, channel)));
        std::memcpy(out + i, &e, (n - i) * sizeof(float));
    }
}

template <class F>
TERVIX_LANE_INLINE F sharpened(F p, F smooth, const SharpenMask& mask) {
    const F d = p - color::decode(vmath::max0(smooth));
    return vmath::abs(d) > mask.threshold ? p + d * mask.amount : p;
}

template <class F>
TERVIX_LANE_INLINE void sharpen_channel(const float* in, float* out, int channel,
                                        const float* smooth, std::uint64_t n,
                                        const SharpenMask& mask) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const SharpenMask local = mask;
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) {
        F s;
        std::memcpy(&s, smooth + i, sizeof(F));
        const F v = sharpened(channel_lanes<F>(in + 4 * i, channel), s, local);
        for (std::uint64_t k = 0; k < kN; ++k) out[4 * (i + k) + channel] = v[k];
    }
    if (i < n) {
        float pad[4 * kN] = {};
        F s{};
        std::memcpy(pad, in + 4 * i, (n - i) * 4 * sizeof(float));
        std::memcpy(&s, smooth + i, (n - i) * sizeof(float));
        const F v = sharpened(channel_lanes<F>(pad, channel), s, local);
        for (std::uint64_t k = 0; k < n - i; ++k) out[4 * (i + k) + channel] = v[k];
    }
}

// The three colour channels of one group of pixels encoded into the planes' rows at i.
template <class F>
TERVIX_LANE_INLINE void encode_group(const float* rgba, float* const* out, std::uint64_t i) {
    F r, g, b, a;
    detail::load_pixel_group(rgba, r, g, b, a);
    detail::store_plane_lanes(out[0] + i, color::encode(vmath::max0(r)));
    detail::store_plane_lanes(out[1] + i, color::encode(vmath::max0(g)));
    detail::store_plane_lanes(out[2] + i, color::encode(vmath::max0(b)));
}

template <class F>
TERVIX_LANE_INLINE void encode_pixels(const float* rgba, float* const* out, std::uint64_t n) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) encode_group<F>(rgba + 4 * i, out, i);
    if (i < n) {
        float pad[4 * kN] = {};
        float rows[3][kN];
        float* to[3] = {rows[0], rows[1], rows[2]};
        std::memcpy(pad, rgba + 4 * i, (n - i) * 4 * sizeof(float));
        encode_group<F>(pad, to, 0);
        for (int c = 0; c < 3; ++c) std::memcpy(out[c] + i, rows[c], (n - i) * sizeof(float));
    }
}

// One group of pixels' smoothed rows and the mask, as the settings of a lane kernel.
struct SharpenGroup {
    SharpenMask mask;
    const float* smooth[3];
};
struct SharpenKernel {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const SharpenGroup& s, F& r, F& g, F& b, F&) const {
        r = sharpened(r, detail::load_plane_lanes<F>(s.smooth[0]), s.mask);
        g = sharpened(g, detail::load_plane_lanes<F>(s.smooth[1]), s.mask);
        b = sharpened(b, detail::load_plane_lanes<F>(s.smooth[2]), s.mask);
    }
};

template <class F>
TERVIX_LANE_INLINE void sharpen_pixels(const float* in, float* out, const float* const* smooth,
                                       std::uint64_t n, const SharpenMask& mask) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const SharpenMask local = mask;
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN)
        detail::lane_group<F>(in + 4 * i, out + 4 * i,
                              SharpenGroup{local, {smooth[0] + i, smooth[1] + i, smooth[2] + i}},
                              SharpenKernel{});
    if (i < n) {
        float pad[4 * kN] = {};
        float rows[3][kN] = {};
        std::memcpy(pad, in + 4 * i, (n - i) * 4 * sizeof(float));
        for (int c = 0; c < 3; ++c) std::memcpy(rows[c], smooth[c] + i, (n - i) * sizeof(float));
        detail::lane_group<F>(pad, pad, SharpenGroup{local, {rows[0], rows[1], rows[2]}},
                              SharpenKernel{});
        std::memcpy(out + 4 * i, pad, (n - i) * 4 * sizeof(float));
    }
}

}  // namespace tervix::engine::sharpen_rows
