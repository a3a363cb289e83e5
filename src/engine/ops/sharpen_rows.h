// The row loops of "tervix.sharpen": a colour channel of RGBA pixels display-encoded into a plane
// row, and a channel sharpened against its smoothed row. Each loop is compiled for each lane set
// in sharpen_rows_<set>.cpp; both give the floats of the one-value forms (the transfer functions'
// lane forms give the same bits for every lane type). Private to the detail operations.
#pragma once

#include <immintrin.h>

#include <array>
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
    // The sRGB pair's tables, by address: a call of transfer_tables() in a row loop tests whether
    // they are built and makes the loop rebuild its constants after it.
    const color::TransferTables* transfer = &color::transfer_tables();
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

// The three colour channels of n pixels at once, each pixel read once: planes[c][i] = the
// encoding of channel c of pixel i as encode_channel makes it.
void encode_pixels_avx2(const float* rgba, float* const* planes, std::uint64_t n);
void encode_pixels_portable(const float* rgba, float* const* planes, std::uint64_t n);

// The three colour channels of n pixels sharpened at once, channel c against smooth[c] as
// sharpen_channel sharpens it, and alpha copied: every value of out written once. With `stream`,
// where out is 16-byte aligned, its whole lane groups go with streaming stores (to memory,
// without reading the lines first nor keeping them in the caches), ordered before the caller's
// later stores: for an output far larger than the caches.
void sharpen_pixels_avx2(const float* in, float* out, const float* const* smooth, std::uint64_t n,
                         const SharpenMask& mask, bool stream);
void sharpen_pixels_portable(const float* in, float* out, const float* const* smooth,
                             std::uint64_t n, const SharpenMask& mask, bool stream);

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
    const color::TransferTables& t = color::transfer_tables();
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) {
        const F e = color::encode_by(t, vmath::max0(channel_lanes<F>(rgba + 4 * i, channel)));
        std::memcpy(out + i, &e, sizeof(F));
    }
    if (i < n) {
        float pad[4 * kN] = {};
        std::memcpy(pad, rgba + 4 * i, (n - i) * 4 * sizeof(float));
        const F e = color::encode_by(t, vmath::max0(channel_lanes<F>(pad, channel)));
        std::memcpy(out + i, &e, (n - i) * sizeof(float));
    }
}

template <class F>
TERVIX_LANE_INLINE F sharpened(F p, F smooth, const SharpenMask& mask) {
    const F d = p - color::decode_by(*mask.transfer, vmath::max0(smooth));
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

// The pixels go a lane group at a time through the whole-vector transposes of the lane kernels
// (engine/ops/pixel_kernels.h), the planes' values in the same lane order; a row's last pixels
// are padded to a whole group.
template <class F>
TERVIX_LANE_INLINE void encode_pixels(const float* rgba, float* const* planes, std::uint64_t n) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const color::TransferTables& t = color::transfer_tables();
    const auto group = [&](const float* px, float* const* to) {
        F v[4];
        detail::load_pixel_group(px, v[0], v[1], v[2], v[3]);
        for (int c = 0; c < 3; ++c)
            detail::store_plane_lanes(to[c], color::encode_by(t, vmath::max0(v[c])));
    };
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) {
        float* const to[3] = {planes[0] + i, planes[1] + i, planes[2] + i};
        group(rgba + 4 * i, to);
    }
    if (i < n) {
        float pad[4 * kN] = {};
        float done[3][kN];
        std::memcpy(pad, rgba + 4 * i, (n - i) * 4 * sizeof(float));
        float* const to[3] = {done[0], done[1], done[2]};
        group(pad, to);
        for (int c = 0; c < 3; ++c) std::memcpy(planes[c] + i, done[c], (n - i) * sizeof(float));
    }
}

template <class F>
TERVIX_LANE_INLINE void sharpen_pixels(const float* in, float* out, const float* const* smooth,
                                       std::uint64_t n, const SharpenMask& mask, bool streamed) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    const SharpenMask local = mask;
    // One group of pixels px against the smoothed values s[c], as four vectors of whole pixels.
    const auto group = [&](const float* px, const float* const* s) {
        F v[4];
        detail::load_pixel_group(px, v[0], v[1], v[2], v[3]);
        for (int c = 0; c < 3; ++c)
            v[c] = sharpened(v[c], detail::load_plane_lanes<F>(s[c]), local);
        detail::transpose_pixels(v[0], v[1], v[2], v[3]);
        return std::to_array(v);
    };
    const bool stream = streamed && reinterpret_cast<std::uintptr_t>(out) % 16 == 0;
    std::uint64_t i = 0;
    for (; i + kN <= n; i += kN) {
        const float* const s[3] = {smooth[0] + i, smooth[1] + i, smooth[2] + i};
        const std::array<F, 4> v = group(in + 4 * i, s);
        float* to = out + 4 * i;
        for (int k = 0; k < 4; ++k) {
            float lanes[kN];
            std::memcpy(lanes, &v[k], sizeof(F));
            for (std::uint64_t j = 0; j < kN; j += 4) {
                if (stream)
                    _mm_stream_ps(to + k * kN + j, _mm_loadu_ps(lanes + j));
                else
                    std::memcpy(to + k * kN + j, lanes + j, 4 * sizeof(float));
            }
        }
    }
    if (stream) _mm_sfence();
    if (i < n) {
        float pad[4 * kN] = {};
        float rest[3][kN] = {};
        float done[4 * kN];
        std::memcpy(pad, in + 4 * i, (n - i) * 4 * sizeof(float));
        for (int c = 0; c < 3; ++c) std::memcpy(rest[c], smooth[c] + i, (n - i) * sizeof(float));
        const float* const s[3] = {rest[0], rest[1], rest[2]};
        const std::array<F, 4> v = group(pad, s);
        for (int k = 0; k < 4; ++k) std::memcpy(done + k * kN, &v[k], sizeof(F));
        std::memcpy(out + 4 * i, done, (n - i) * 4 * sizeof(float));
    }
}

}  // namespace tervix::engine::sharpen_rows
