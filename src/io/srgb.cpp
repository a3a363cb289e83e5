/*
 * Converts between linear floats and sRGB bytes, by formula and through tables filled from those
 * same formulas. The encode builder bisects each bucket with srgb_encode_value, so that function
 * must never decrease as v grows, or the lookup would stop agreeing with it. The accessors build
 * their table on the first call and return the same instance afterwards.
 */
#include "io/srgb.h"

#include <cmath>
#include <limits>
#include <memory>

namespace tervix::io {

namespace {

float float_of_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace

std::uint8_t srgb_encode_value(float v) {
    constexpr float kExponent = 0.41666666f;  // the float nearest 1/2.4
    float l;
    if (v <= 0.0031308f) {
        l = v * 12.92f;
    } else {
        const float p = std::pow(v, kExponent);
        const float m = 1.055f * p;
        l = m + -0.055f;
    }
    // std::clamp would keep a NaN; the comparisons below send it to 0.
    l = (l > 0.0f) ? (l < 1.0f ? l : 1.0f) : 0.0f;
    // Adding 0.5 before the truncating cast rounds to nearest; l = 1 gives 255.5, which the next
    // clamp lowers to 255.
    float y = l * 255.0f + 0.5f;
    y = (y > 0.0f) ? (y < 255.0f ? y : 255.0f) : 0.0f;
    return static_cast<std::uint8_t>(y);
}

void build_srgb_encode_table(SrgbEncodeTable& table) {
    for (std::uint32_t k = 0; k < kSrgbEncodeBuckets; ++k) {
        std::uint32_t lo = k << kSrgbBucketShift;
        std::uint32_t hi = lo + ((1u << kSrgbBucketShift) - 1);
        const std::uint8_t base = srgb_encode_value(float_of_bits(lo));
        table.base[k] = base;
        table.step_at[k] = std::numeric_limits<float>::infinity();
        if (srgb_encode_value(float_of_bits(hi)) <= base) continue;
        // Positive floats sort like their bit patterns, so the patterns can be bisected. lo keeps
        // a byte of at most base and hi a larger one; once they are neighbours, hi is the step. A
        // gap of 16383 needs at most 14 halvings.
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (srgb_encode_value(float_of_bits(mid)) <= base) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        table.step_at[k] = float_of_bits(hi);
    }
}

const SrgbEncodeTable& srgb_encode_table() {
    static const std::unique_ptr<const SrgbEncodeTable> table = [] {
        auto t = std::make_unique<SrgbEncodeTable>();
        build_srgb_encode_table(*t);
        return std::unique_ptr<const SrgbEncodeTable>(std::move(t));
    }();
    return *table;
}

float srgb_decode_value(float v) {
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

void build_srgb_decode_table(SrgbDecodeTable& table) {
    for (int c = 0; c < 256; ++c) {
        table.value[c] = srgb_decode_value(static_cast<float>(c) / 255.0f);
    }
}

const SrgbDecodeTable& srgb_decode_table() {
    static const SrgbDecodeTable table = [] {
        SrgbDecodeTable t{};
        build_srgb_decode_table(t);
        return t;
    }();
    return table;
}

}  // namespace tervix::io
